// The UI record stream: writers, copies, the rebuild, the hand-over to the
// render side, object purges and the UI parameters.
#include "BT/ui/btUIL.h"

#include "BT/ui/btUILTexture.h"
#include "MOR/core/appRegistry.h"
#include "VEX/objects/geObject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

using namespace BT::UIL;

// Follows a UI build along its path: writers append records to BuildStream, UpdateDrawStream runs
// the registered renderers and publishes the result, and TakePublishedStream moves it on to
// RenderStream. Records hold counts on images and plain pointers to game objects, so the tests
// also check who releases or clears them at each step. The streams, WriterState and UILBuild are
// globals, which is why the fixture drains and clears them before and after each test. UI
// parameters are evaluated on their own, without a stream.
constexpr int32_t kNoZ = MOR::nInvalidZ;

// Counts its calls and runs an optional callback inside Render, the moment at which a test may
// append to BuildStream during a rebuild.
class UILTestRenderer : public BT::IUILRenderer {
public:
	explicit UILTestRenderer(std::function<void()> draw = {}) : m_draw(std::move(draw)) {}
	void Render() override
	{
		++m_calls;
		if (m_draw)
			m_draw();
	}
	int m_calls = 0;
	std::function<void()> m_draw;
};

// A counted image; ready when it has a GPU texture of its own.
MOR::RCPtr<UILTexture> UILTestImage(bool ready)
{
	// The returned pointer holds the only count, so the reference counts in the tests start from
	// 1.
	MOR::RCPtr<UILTexture> image(new UILTexture());
	// Without a texture of its own the image counts as still loading, and a build that uses it
	// cannot be taken.
	if (ready)
		image->m_ownTexture = new BT::GFXResource(BT::GFXResourceDesc{});
	return image;
}

// A Picture record of the build stream holding its own count of the image.
void AppendTestPicture(UILTexture* image)
{
	Picture item;
	item.image = image;
	// The record stores a bare pointer, so the count is taken by hand; clearing the stream gives
	// it back.
	image->AddRef();
	BuildStream.Append(rtPicture, item);
}

// Calls just the callback registered under the name "btUIL", as the object system would, and
// leaves other entries of the list alone.
template <class Fn>
void CallRegistered(VEX::CallbackList<Fn>& list, VEX::GameObject* a, VEX::GameObject* b = nullptr)
{
	for (int32_t i = 0; i < list.m_count; ++i)
		if (std::strcmp(list.m_names[i], "btUIL") == 0) {
			// The two callback types take one and two objects, so the call that does not fit must
			// not even be compiled.
			if constexpr (std::is_same_v<Fn, VEX::ObjectCallback>)
				list.m_callbacks[i](a);
			else
				list.m_callbacks[i](a, b);
		}
}

// Steps from header to header with Next, which needs no knowledge of the record types and so
// passes over unknown ones.
std::vector<uint16_t> RecordTypes(const DrawStream& stream)
{
	std::vector<uint16_t> types;
	for (int32_t offset = 0; offset < stream.Size(); offset = stream.Next(offset))
		types.push_back(stream.Header(offset).type);
	return types;
}

class UILStreamTest : public testing::Test {
protected:
	void SetUp() override
	{
		// Another suite may leave a rebuild asked for: run it, so each test starts with none.
		UILBuild.m_value = 1;
		// This must run with UILBuild at 1, because at 0 the request would stay pending. The
		// streams are cleared afterwards, since the rebuild itself publishes records.
		UpdateDrawStream();
		ClearStream(BuildStream);
		ClearStream(RenderStream);
		ClearStream(PublishedStream);
		ResetDrawState(WriterState);
		UILBuild.m_value = 1;
	}
	void TearDown() override
	{
		// The renderers were locals of the test body and are gone by now. They are taken off the
		// list by address before SetUp's update could call one.
		for (BT::IUILRenderer* renderer : m_registered)
			RemoveRenderer(renderer);
		SetUp();
	}
	// A rebuild with one renderer that draws what draw appends.
	void Rebuild(std::function<void()> draw = {})
	{
		// The renderer lives only as long as this call, so it has to be removed again before
		// returning.
		UILTestRenderer renderer(std::move(draw));
		RegisterRenderer(&renderer, 0);
		// Without this the update below would find nothing to do and draw would not run.
		Invalidate();
		UpdateDrawStream();
		RemoveRenderer(&renderer);
	}
	// For renderers that stay registered until the test ends; TearDown removes them through
	// m_registered.
	void Register(BT::IUILRenderer* renderer, int32_t order)
	{
		RegisterRenderer(renderer, order);
		m_registered.push_back(renderer);
	}
	std::vector<BT::IUILRenderer*> m_registered;
};

// --- Records and writers ----------------------------------------------------------------------

TEST_F(UILStreamTest, RecordsFollowEachOtherAtFourByteStepsAndUnknownTypesAreSkipped)
{
	AppendClipRectPop();
	BuildStream.AppendRecord(8, 6); // a type no reader knows, size rounded to 8
	// The width picks the record type: -1 gives a plain line, 3 an antialiased one with that width
	// at both ends.
	AppendLine({1, 2, 0}, {3, 4, 0}, 0xFF000000, 7, -1);
	AppendLine({1, 2, 0}, {3, 4, 0}, 0xFF000000, 7, 3);
	EXPECT_EQ(RecordTypes(BuildStream), (std::vector<uint16_t>{rtClipRectPop, 8, rtLine, rtAALine}));
	EXPECT_EQ(BuildStream.Header(0).size, 0);
	EXPECT_EQ(BuildStream.Header(4).size, 8);
	// A header takes 4 bytes: the empty pop ends at 4, and the unknown record there spans 4 + 8
	// bytes, up to 16.
	EXPECT_EQ(BuildStream.Next(4), 16);
	const Line line = BuildStream.Read<Line>(BuildStream.Next(16));
	EXPECT_EQ(line.aWidth, 3);
	EXPECT_EQ(line.bWidth, 3);
	EXPECT_EQ(BuildStream.Read<Line>(16).aWidth, -1);
	ClearStream(BuildStream);
	EXPECT_TRUE(BuildStream.Empty());
}

TEST_F(UILStreamTest, SolidsWithoutAreaAreNotAppended)
{
	const uint32_t colors[4] = {1, 2, 3, 4};
	const float uv[4] = {};
	const MOR::Box rects[] = {
		{{10, 0, kNoZ}, {10, 5, kNoZ}}, // x1 = x2
		{{0, 5, kNoZ}, {10, 4, kNoZ}},  // y1 > y2
		{{0, 0, 3}, {10, 5, 3}},        // both z set, z1 = z2
	};
	for (const MOR::Box& rect : rects)
		AppendSolid(rect, colors, 0, uv);
	EXPECT_TRUE(BuildStream.Empty());
	// Here z1 equals z2 as well, but both are unset, so depth is not compared and the solid is
	// kept.
	AppendSolid({{0, 0, kNoZ}, {10, 5, kNoZ}}, colors, 9, uv);
	ASSERT_EQ(RecordTypes(BuildStream), std::vector<uint16_t>{rtSolid});
	EXPECT_EQ(BuildStream.Read<Solid>(0).colors[3], 4u);
}

TEST_F(UILStreamTest, ClipRectsStackAndAPopWithoutOneChangesNothing)
{
	// The pop changes no state but still writes its 4-byte header, which is why the first clip
	// lands at offset 4.
	AppendClipRectPop();
	EXPECT_EQ(WriterState.clipTop, -1);
	AppendClipRect(kNoBox, false);
	const int32_t inner = BuildStream.Size();
	AppendClipRect(kNoBox, true);
	// clipTop is the stream offset of the innermost open clip, with -1 for none. Each clip stores
	// the offset of the one around it, and a pop goes back to that.
	EXPECT_EQ(WriterState.clipTop, inner);
	EXPECT_EQ(BuildStream.Read<UILClipRect>(inner).prevClip, 4);
	AppendClipRectPop();
	EXPECT_EQ(WriterState.clipTop, 4);
	AppendClipRectPop();
	EXPECT_EQ(WriterState.clipTop, -1);
}

TEST_F(UILStreamTest, CopiesTakeImageCountsAndReopenClipRects)
{
	MOR::RCPtr<UILTexture> image = UILTestImage(true);
	DrawStream source;
	// The writers know only BuildStream, so it is swapped out, filled, and swapped back; source
	// then owns the records.
	source.Swap(BuildStream);
	AppendClipRect({{0, 0, kNoZ}, {256, 256, kNoZ}}, false); // open at the end of the range
	AppendTestPicture(image);
	source.Swap(BuildStream);
	EXPECT_EQ(image->RefCount(), 2);
	// clipTop still holds an offset into the records that now belong to source, so it is reset
	// before the copy.
	ResetDrawState(WriterState);

	CopyRecords(source, 0, source.Size());
	EXPECT_EQ(RecordTypes(BuildStream), (std::vector<uint16_t>{rtClipRect, rtPicture}));
	// One count each for the test, the source record and the copied record. Each stream later
	// gives back just its own.
	EXPECT_EQ(image->RefCount(), 3);
	EXPECT_EQ(WriterState.clipTop, 0); // left open by the copy
	AppendClipRectPop();
	EXPECT_EQ(WriterState.clipTop, -1);

	ClearStream(source);
	EXPECT_EQ(image->RefCount(), 2);
	ClearStream(BuildStream);
	EXPECT_EQ(image->RefCount(), 1);
}

TEST_F(UILStreamTest, CopiesTakeOnlyTheRecordsThatStartInTheRange)
{
	DrawStream source;
	source.Swap(BuildStream);
	AppendLine({}, {}, 1, 0, -1);
	const int32_t second = BuildStream.Size();
	AppendLine({}, {}, 2, 0, -1);
	AppendLine({}, {}, 3, 0, -1);
	source.Swap(BuildStream);
	// The range begins 2 bytes before the second record and ends 1 byte into the third. The first
	// record starts too early and is left out; the third starts inside and is copied whole.
	CopyRecords(source, second - 2, source.Next(second) + 1);
	ASSERT_EQ(RecordTypes(BuildStream), (std::vector<uint16_t>{rtLine, rtLine}));
	EXPECT_EQ(BuildStream.Read<Line>(0).color, 2u);
	EXPECT_EQ(BuildStream.Read<Line>(BuildStream.Next(0)).color, 3u);
}

// --- Rebuild --------------------------------------------------------------------------------

TEST_F(UILStreamTest, RebuildsRunOnlyWhenInvalidatedAndEnabled)
{
	UILTestRenderer renderer;
	Register(&renderer, 5);
	const int32_t mark = BuildStream.m_buildMark;

	UpdateDrawStream(); // not invalidated
	// With building off the request is neither served nor lost: the flag stays set until an update
	// runs with the setting at 1.
	UILBuild.m_value = 0;
	Invalidate();
	UpdateDrawStream();
	EXPECT_EQ(renderer.m_calls, 0);
	EXPECT_EQ(BuildStream.m_buildMark, mark);
	EXPECT_TRUE(IsInvalidated());

	UILBuild.m_value = 1;
	UpdateDrawStream();
	UpdateDrawStream();
	// The second update found the request already served.
	EXPECT_EQ(renderer.m_calls, 1);
	EXPECT_EQ(BuildStream.m_buildMark, mark + 1);
	EXPECT_EQ(PublishedStream.m_buildMark, mark + 1);
	EXPECT_FALSE(IsInvalidated());
}

TEST_F(UILStreamTest, RenderersRunInOrderAndReRegisteringMovesOne)
{
	std::vector<int> calls;
	UILTestRenderer a([&] { calls.push_back(1); }), b([&] { calls.push_back(2); });
	Register(&a, 10);
	Register(&b, 20);
	// Registering again changes the order of the existing entry. A second entry would have made
	// three calls.
	Register(&a, 30);
	EXPECT_EQ(RendererOrder(&a), 30);
	Invalidate();
	UpdateDrawStream();
	EXPECT_EQ(calls, (std::vector<int>{2, 1}));
}

TEST_F(UILStreamTest, AnEmptyBuildPublishesOneEmptyClipRectAndTheNextStartsAtZero)
{
	Rebuild();
	ASSERT_EQ(RecordTypes(PublishedStream), std::vector<uint16_t>{rtClipRect});
	const UILClipRect clip = PublishedStream.Read<UILClipRect>(0);
	EXPECT_EQ(clip.clip, kNoBox);
	EXPECT_EQ(clip.clip.max.z, kNoZ);
	EXPECT_FALSE(clip.intersect);
	// Stays -1 if the callback never runs, so the check cannot pass by accident.
	int32_t offsetAtStart = -1;
	Rebuild([&] { offsetAtStart = BuildStream.Size(); });
	// Publishing moved the earlier records out of BuildStream, so offsets start from 0 again in
	// each build.
	EXPECT_EQ(offsetAtStart, 0);
}

TEST_F(UILStreamTest, ABuildRebuiltBeforeTheTakeIsDroppedWithItsImages)
{
	MOR::RCPtr<UILTexture> first = UILTestImage(true), second = UILTestImage(true);
	Rebuild([&] { AppendTestPicture(first); });
	EXPECT_EQ(first->RefCount(), 2);
	Rebuild([&] { AppendTestPicture(second); });
	// The second publish replaced a build nobody had taken and released the count its picture
	// held.
	EXPECT_EQ(first->RefCount(), 1);
	ASSERT_TRUE(TakePublishedStream());
	// BuildStream keeps its mark after its records are handed over, so equal marks mean the render
	// side has the latest build.
	EXPECT_EQ(RenderStream.m_buildMark, BuildStream.m_buildMark);
	EXPECT_EQ(RenderStream.Read<Picture>(0).image, second.get());
	EXPECT_TRUE(PublishedStream.Empty());
	EXPECT_FALSE(TakePublishedStream());
}

TEST_F(UILStreamTest, ABuildWithAnImageStillLoadingIsTakenOnceItHasLoaded)
{
	Rebuild();
	ASSERT_TRUE(TakePublishedStream());
	const int32_t shown = RenderStream.m_buildMark;
	MOR::RCPtr<UILTexture> loading = UILTestImage(false);
	Rebuild([&] { AppendTestPicture(loading); });
	EXPECT_FALSE(TakePublishedStream());
	// A refused take leaves the previous build in RenderStream, so the UI goes on showing it.
	EXPECT_EQ(RenderStream.m_buildMark, shown);
	loading->m_ownTexture = new BT::GFXResource(BT::GFXResourceDesc{});
	// The waiting build is taken without another rebuild, hence a mark just one higher.
	EXPECT_TRUE(TakePublishedStream());
	EXPECT_EQ(RenderStream.m_buildMark, shown + 1);
}

// --- Objects named by records ------------------------------------------------------------------

TEST_F(UILStreamTest, ADeadDynamicPositionTargetIsUnresolvedAtTheTake)
{
	VEX::GameObject dead{}, alive{};
	alive.m_enumFlags = VEX::efAlive;
	Rebuild([&] {
		for (VEX::GameObject* target : {&dead, &alive}) {
			DynamicPosModifier item;
			item.mode = 5;
			item.target = target;
			BuildStream.Append(rtDynamicPos, item);
		}
	});
	ASSERT_TRUE(TakePublishedStream());
	// The record stays in the stream, but its mode falls from 5 to 1 because the target lacks
	// efAlive.
	EXPECT_EQ(RenderStream.Read<DynamicPosModifier>(0).mode, 1);
	EXPECT_EQ(RenderStream.Read<DynamicPosModifier>(RenderStream.Next(0)).mode, 5);
}

TEST_F(UILStreamTest, DestroyedOrReplacedObjectsAreDroppedFromThePublishedAndRenderStreams)
{
	VEX::GameObject marker{}, centre{}, other{};
	// The purge looks only at objects carrying this flag, so both need it to be found.
	marker.m_gameFlags = centre.m_gameFlags = VEX::gofUILReferenced;
	const auto draw = [&] {
		MinimapObject item;
		item.marker = &marker;
		item.centre = &centre;
		BuildStream.Append(rtMinimapObject, item);
	};
	Rebuild(draw);
	ASSERT_TRUE(TakePublishedStream());
	// The second build is not taken, so RenderStream and PublishedStream now both name the
	// objects.
	Rebuild(draw);

	CallRegistered(VEX::ObjectDoneCallbacks, &marker);
	// A destroyed object becomes null in the records, while a replaced one is exchanged for its
	// successor.
	CallRegistered(VEX::ObjectReplaceHandlers, &centre, &other);
	for (const DrawStream* stream : {&RenderStream, &PublishedStream}) {
		const MinimapObject item = stream->Read<MinimapObject>(0);
		EXPECT_EQ(item.marker, nullptr);
		EXPECT_EQ(item.centre, &other);
	}
}

TEST_F(UILStreamTest, ObjectsWithoutTheReferencedFlagAreLeftAlone)
{
	VEX::GameObject target{};
	Rebuild([&] {
		DynamicPosModifier item;
		item.target = &target;
		BuildStream.Append(rtDynamicPos, item);
	});
	CallRegistered(VEX::ObjectDoneCallbacks, &target);
	// The record keeps its pointer: an object has to be flagged before its end for the purge to
	// reach it.
	EXPECT_EQ(PublishedStream.Read<DynamicPosModifier>(0).target, &target);
}

// --- UI parameters -------------------------------------------------------------------------------

TEST(UILParamTest, EvaluationFollowsTheFlags)
{
	// Moves from 0 to 100 by 50 pixels, in units of 1/256, over times 100 to 1100, and returns
	// whole pixels.
	const auto at = [](int32_t flags, int32_t time) {
		UIParam param;
		param.from = {0, 0, kNoZ};
		param.to = {25600, 12800, kNoZ};
		param.duration = 1000;
		param.flags = flags;
		param.start = 100;
		// The last two arguments are other clocks, both far past 1100, so a parameter read on one
		// of them has reached its end.
		const MOR::Point p = EvaluateUIParam(param, time, 50000, 70000);
		return std::pair{p.x / 256, p.y / 256};
	};
	using P = std::pair<int32_t, int32_t>;
	// (600 - 100) / 1000 is half the way. Times before the start or past the end are held at the
	// end points.
	EXPECT_EQ(at(0, 600), P(50, 25));
	EXPECT_EQ(at(0, 100), P(0, 0));
	EXPECT_EQ(at(0, 50), P(0, 0));
	EXPECT_EQ(at(0, 1100), P(100, 50));
	EXPECT_EQ(at(0, 5000), P(100, 50));
	// 250 and 1250 into a duration of 1000 are the same point of the loop.
	EXPECT_EQ(at(intfLooping, 350), at(intfLooping, 1350));
	// One duration holds the way there and back: 250 is halfway out, 750 halfway home, and both
	// give half the distance.
	EXPECT_EQ(at(intfPingPong, 350), at(intfPingPong, 850));
	EXPECT_EQ(at(intfPingPong, 350), P(50, 25));
	EXPECT_EQ(at(intfBackToStart, 1100), P(100, 50));
	// The jump back comes only after the end: at exactly 1100 the end value still holds.
	EXPECT_EQ(at(intfBackToStart, 1101), P(0, 0));
	EXPECT_EQ(at(intfInverse, 600), P(50, 25));
	EXPECT_EQ(at(intfInverse, 1100), P(0, 0));
	EXPECT_EQ(at(intfGameTime, 600), P(100, 50)); // read on the game clock
}

} // namespace
