// The stream walk into UI vertices: vertex layout and order, clips, the
// modifiers applied on the way, and the counts each record type yields.
#include "BT/ui/btUILWalker.h"

#include "BT/device/reSubmissionQueue.h"
#include "BT/ui/btUILModifiers.h"
#include "BT/ui/btUILTexture.h"
#include "VEX/objects/geObject.h"

#include <gtest/gtest.h>

namespace {

using namespace BT::UIL;

// Appends records to a stream of its own, runs BuildUIVertices over it, and checks both UIVertices
// and the results the walk writes back into the records. The offset returned by Append is the key
// to a record: Range reads from it which vertices the record gave. Solids and pictures are placed
// in pixels, clips and rectangle modifiers in 1/256 pixel, and the vertices come out from -1 to 1.
// Several tests walk one stream, so the order of the records decides the vertex indices they
// expect.
constexpr int32_t kNoZ = MOR::nInvalidZ;
constexpr int32_t kWalkW = 1000, kWalkH = 500;

class UILWalkerTest : public ::testing::Test {
protected:
	// Can be called again on the same stream: each walk starts UIVertices afresh and overwrites
	// the ranges in the records.
	void Walk() { BuildUIVertices(m_queue, m_stream, kWalkW, kWalkH); }

	int32_t AddSolid(const MOR::Box& pixels, std::array<uint32_t, 4> colors, uint8_t desaturation = 0)
	{
		Solid item;
		item.rect = pixels;
		std::copy(colors.begin(), colors.end(), item.colors);
		item.desaturation = desaturation;
		return m_stream.Append(rtSolid, item);
	}
	int32_t AddSolid(const MOR::Box& pixels, uint32_t color = 0xFF112233)
	{
		return AddSolid(pixels, {color, color, color, color});
	}
	// Takes 1/256 pixel, unlike AddSolid: 25600 here is 100 pixels.
	int32_t AddClip(const MOR::Box& units, bool intersect)
	{
		UILClipRect item;
		item.clip = units;
		item.intersect = intersect;
		return m_stream.Append(rtClipRect, item);
	}
	// Reads the start of the record as a VertexRange, so it works only for record types that begin
	// with those fields.
	VertexRange Range(int32_t offset) const { return m_stream.Read<VertexRange>(offset); }
	// Output x of vertex i back in pixels.
	static float PixelX(size_t i) { return (UIVertices[i].x + 1.0f) * kWalkW / 2.0f; }
	// Neither axis is flipped: -1 is the left or top edge, and y grows downwards like the pixel
	// rows.
	static float PixelY(size_t i) { return (UIVertices[i].y + 1.0f) * kWalkH / 2.0f; }

	BT::D3D12SubmissionQueue m_queue;
	DrawStream m_stream;
};

MOR::Box PixelBox(int32_t x1, int32_t y1, int32_t x2, int32_t y2) { return {{x1, y1, kNoZ}, {x2, y2, kNoZ}}; }

TEST_F(UILWalkerTest, EmptyStreamAndUnbalancedPopsDrawNothing)
{
	// Leftover vertices, to show that even a walk over an empty stream clears them.
	UIVertices.assign(3, TUILVertex{});
	Walk();
	EXPECT_TRUE(UIVertices.empty());
	m_stream.Append(rtClipRectPop, UILClipRectPop{});
	m_stream.Append(rtModifierPop, UILModifierPop{});
	// The two pops had nothing to close; the solid after them must still draw in full.
	const int32_t solid = AddSolid(PixelBox(0, 0, 10, 10));
	Walk();
	EXPECT_EQ(Range(solid).count, 6u);
}

TEST_F(UILWalkerTest, AQuadIsSixCornersWithSwappedColours)
{
	// Takes vertices 0 to 5, so that the tested quad starts at 6 and a wrong base index would
	// show.
	AddSolid(PixelBox(0, 0, 5, 5));
	const int32_t solid = AddSolid(PixelBox(100, 50, 200, 150), 0x80112233);
	Walk();
	ASSERT_EQ(UIVertices.size(), 12u);
	EXPECT_EQ(Range(solid).first, 6u);
	EXPECT_EQ(Range(solid).count, 6u);
	const float xs[4] = {100, 200, 100, 200}, ys[4] = {50, 50, 150, 150};
	// Corners are numbered top left 0, top right 1, bottom left 2, bottom right 3. The triangles
	// are 2-1-3 and 2-1-0, so in a quad vertex 5 is corner 0, vertex 2 is corner 3 and vertex 0 is
	// corner 2; later tests rely on this.
	const int order[6] = {2, 1, 3, 2, 1, 0};
	for (size_t i = 0; i < 6; ++i) {
		EXPECT_NEAR(PixelX(6 + i), xs[order[i]], 1e-3f) << i;
		EXPECT_NEAR(PixelY(6 + i), ys[order[i]], 1e-3f) << i;
		// Red and blue change places while alpha and green stay: 0x80112233 becomes 0x80332211.
		EXPECT_EQ(UIVertices[6 + i].color, 0x80332211u);
		EXPECT_EQ(UIVertices[6 + i].sdf, 0u);
	}
}

TEST_F(UILWalkerTest, CornerColoursChooseQuadOrGrid)
{
	const int32_t grid = AddSolid(PixelBox(0, 0, 100, 100), {0xFF000000, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF});
	// A blend along one axis comes out right from two triangles, so columns and rows stay a single
	// quad.
	const int32_t columns = AddSolid(PixelBox(0, 0, 100, 100), {0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF});
	const int32_t rows = AddSolid(PixelBox(0, 0, 100, 100), {0xFF000000, 0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF});
	// One differing corner is no blend along a single axis, so this needs a grid too: 24 vertices
	// are four quads, and the 54 of the larger one are nine.
	const int32_t threeSame = AddSolid(PixelBox(0, 0, 10, 10), {0xFF000000, 0xFF000000, 0xFF000000, 0xFFFFFFFF});
	Walk();
	EXPECT_EQ(Range(grid).count, 54u);
	EXPECT_EQ(Range(columns).count, 6u);
	EXPECT_EQ(Range(rows).count, 6u);
	EXPECT_EQ(Range(threeSame).count, 24u);
	// The grid's first triangle starts at corner 0 with its own colour.
	EXPECT_EQ(UIVertices[0].color, 0xFF000000u);
	EXPECT_NEAR(PixelX(0), 0.0f, 1e-3f);
}

TEST_F(UILWalkerTest, ClipsNestReplaceAndRestore)
{
	// Touching the clip's edge draws; one unit beyond drops.
	AddClip({{0, 0, kNoZ}, {25600, 25600, kNoZ}}, false);
	// The solid starts at pixel 100, which is 25600 units and exactly the clip's right edge.
	const int32_t touching = AddSolid(PixelBox(100, 0, 150, 50));
	// Replaces the outer clip instead of narrowing it. Its edge is 25599, one unit short of the
	// solid.
	AddClip({{0, 0, kNoZ}, {25599, 25599, kNoZ}}, false);
	const int32_t beyond = AddSolid(PixelBox(100, 0, 150, 50));
	m_stream.Append(rtClipRectPop, UILClipRectPop{});
	// 50 to 200 pixels cut with the outer 0 to 100 leaves 50 to 100. That the outer clip counts
	// again shows the pop before restored it.
	AddClip({{12800, 12800, kNoZ}, {51200, 51200, kNoZ}}, true);
	const int32_t intersected = AddSolid(PixelBox(0, 0, 1000, 500));
	m_stream.Append(rtClipRectPop, UILClipRectPop{});
	const int32_t outer = AddSolid(PixelBox(0, 0, 1000, 500));
	m_stream.Append(rtClipRectPop, UILClipRectPop{});
	Walk();
	EXPECT_EQ(Range(touching).count, 6u);
	EXPECT_EQ(Range(beyond).count, 0u);
	ASSERT_EQ(Range(intersected).count, 6u);
	const size_t i = Range(intersected).first;
	EXPECT_NEAR(PixelX(i + 5), 50.0f, 1e-3f); // corner 0
	EXPECT_NEAR(PixelY(i + 5), 50.0f, 1e-3f);
	EXPECT_NEAR(PixelX(i + 2), 100.0f, 1e-3f); // corner 3
	EXPECT_NEAR(PixelY(i + 2), 100.0f, 1e-3f);
	const size_t o = Range(outer).first;
	// After the pop the full 0 to 100 is back, no longer cut at 50.
	EXPECT_NEAR(PixelX(o + 2), 100.0f, 1e-3f);
	EXPECT_NEAR(PixelX(o + 5), 0.0f, 1e-3f);
}

TEST_F(UILWalkerTest, LinesClipAndAntialiasedOnesCarryTheirSize)
{
	AddClip({{0, 0, kNoZ}, {25600, 25600, kNoZ}}, false);
	Line line;
	// The line runs from -100 to 300 pixels, across both sides of the clip, and is shortened to 0
	// to 100.
	line.ax = -100;
	line.ay = 50;
	line.bx = 300;
	line.by = 50;
	const int32_t plain = m_stream.Append(rtLine, line);
	Line point;
	// Both ends coincide, so the line has no direction to be widened along.
	point.ax = point.bx = 20;
	point.ay = point.by = 30;
	point.aWidth = point.bWidth = 2;
	const int32_t aa = m_stream.Append(rtAALine, point);
	Line outside = line;
	// Row 200 lies below the clip's bottom edge at 100.
	outside.ay = outside.by = 200;
	const int32_t gone = m_stream.Append(rtLine, outside);
	Walk();
	ASSERT_EQ(Range(plain).count, 2u);
	// Minimum and maximum are taken so that the check does not depend on which end is written
	// first.
	EXPECT_NEAR(std::min(PixelX(0), PixelX(1)), 0.0f, 1e-3f);
	EXPECT_NEAR(std::max(PixelX(0), PixelX(1)), 100.0f, 1e-3f);
	EXPECT_FLOAT_EQ(UIVertices[0].u, 1.0f / 2048.0f);
	ASSERT_EQ(Range(aa).count, 6u);
	// The antialiased line follows the plain one's 2 vertices. All six corners stay on the point
	// itself and carry the size in u and v, so the walk does not widen the quad.
	for (size_t i = 2; i < 8; ++i) {
		EXPECT_NEAR(PixelX(i), 20.0f, 1e-3f);
		EXPECT_FLOAT_EQ(UIVertices[i].u, 3.0f);
		EXPECT_FLOAT_EQ(UIVertices[i].v, 3.0f);
	}
	EXPECT_EQ(Range(gone).count, 0u);
}

TEST_F(UILWalkerTest, BackBufferRectsAlwaysGiveTwelveVertices)
{
	// A clip of one pixel that the rectangle lies wholly outside; the count stays twelve all the
	// same.
	AddClip({{0, 0, kNoZ}, {256, 256, kNoZ}}, false);
	UILBackBufferRect item;
	item.rect = PixelBox(100, 100, 200, 150);
	item.color = 0xFF0000FF;
	item.desaturation = 255;
	item.margin = 4;
	const int32_t rect = m_stream.Append(rtBackBufferRect, item);
	Walk();
	const UILBackBufferRect walked = m_stream.Read<UILBackBufferRect>(rect);
	EXPECT_EQ(walked.firstVertex, 0);
	EXPECT_EQ(walked.screen, PixelBox(100, 100, 200, 150));
	ASSERT_EQ(UIVertices.size(), 12u);
	// The first six vertices carry the item's own colour and desaturation, 255 becoming 1.0. Their
	// u is the place on screen: 100 of 1000 pixels is 0.1.
	EXPECT_EQ(UIVertices[0].color, 0xFFFF0000u);
	EXPECT_FLOAT_EQ(UIVertices[0].desaturation, 1.0f);
	EXPECT_FLOAT_EQ(UIVertices[0].u, 0.1f);
	// The other six are plain white and grown by the margin: the left edge is 100 - 4 = 96.
	EXPECT_EQ(UIVertices[6].color, 0xFFFFFFFFu);
	EXPECT_FLOAT_EQ(UIVertices[6].desaturation, 0.0f);
	EXPECT_NEAR(PixelX(6), 96.0f, 1e-3f);
}

TEST_F(UILWalkerTest, ModifiersApplyUntilPoppedAndUnresolvedPositionsDrop)
{
	UILInterpolation alpha;
	alpha.kind = 3;
	// from equals to, so the result does not depend on the time of the walk. The value is about
	// half: alpha 255 comes out as 127, or 0x7F.
	alpha.from[0] = alpha.to[0] = 32640;
	alpha.duration = 0;
	m_stream.Append(rtInterpolation, alpha);
	const int32_t faded = AddSolid(PixelBox(0, 0, 10, 10), 0xFF000000);
	DynamicPosModifier dead;
	// No target is set for this mode, so there is no position to draw at, and what lies under the
	// modifier is dropped.
	dead.mode = 5;
	m_stream.Append(rtDynamicPos, dead);
	const int32_t dropped = AddSolid(PixelBox(0, 0, 10, 10));
	// The first pop closes the dynamic position, the second the alpha; after both the last solid
	// has its full colour.
	m_stream.Append(rtModifierPop, UILModifierPop{});
	m_stream.Append(rtModifierPop, UILModifierPop{});
	const int32_t plain = AddSolid(PixelBox(0, 0, 10, 10), 0xFF000000);
	Walk();
	ASSERT_EQ(Range(faded).count, 6u);
	EXPECT_EQ(UIVertices[Range(faded).first].color, 0x7F000000u);
	EXPECT_EQ(Range(dropped).count, 0u);
	ASSERT_EQ(Range(plain).count, 6u);
	EXPECT_EQ(UIVertices[Range(plain).first].color, 0xFF000000u);
}

// The walk applies a stack's rectangles and colours its own quicker way
// (moves summed once per stack, colours remembered); every corner must still
// come out as the modifiers give it record by record.
TEST_F(UILWalkerTest, StackedModifiersGiveWhatTheChainGives)
{
	// Each side is x, y, width and height in 1/256 pixel. In the first stack x moves by 0x7FFFFF00
	// and then by 0x80000100, which sum to 2^32 and so wrap to 0, while y moves by 512 - 256, one
	// pixel.
	struct Rect {
		int32_t from[4], to[4];
	};
	// Two moves that wrap past int32 and back; a move and a scale; a move
	// from a rectangle without width.
	const std::vector<std::vector<Rect>> stacks = {
		{{{0, 0, 25600, 25600}, {0x7FFFFF00, 512, 25600, 25600}},
			{{0, 0, 25600, 25600}, {int32_t(0x80000100u), -256, 25600, 25600}}},
		{{{0, 0, 25600, 25600}, {2560, 0, 25600, 25600}}, {{0, 0, 25600, 25600}, {0, 0, 51200, 12800}}},
		{{{0, 0, 25600, 25600}, {2560, 1280, 25600, 25600}}, {{0, 0, 0, 25600}, {7680, 0, 0, 25600}}},
	};
	// The first and the fifth colour are equal, so a remembered colour is used again and must
	// still be right.
	const uint32_t colours[6] = {0xFF102030, 0x80FFFFFF, 0xFF000000, 0x40A0B0C0, 0xFF102030, 0x11223344};
	for (const auto& stack : stacks) {
		ClearStream(m_stream);
		// Clearing made the old offsets invalid, so the chain starts again from -1.
		int32_t top = -1;
		for (const Rect& rect : stack) {
			UILInterpolation item;
			// Each record names the one before it. The direct calls below follow these links, so a
			// wrong link would leave a modifier out of the expected values.
			item.prevModifier = top;
			item.kind = 1;
			std::copy_n(rect.from, 4, item.from);
			std::copy_n(rect.to, 4, item.to);
			top = m_stream.Append(rtInterpolation, item);
		}
		UILInterpolation scale;
		scale.prevModifier = top;
		scale.kind = 5;
		for (int i = 0; i < 4; ++i)
			scale.from[i] = scale.to[i] = 40000 + 9000 * i; // the last channels wrap
		top = m_stream.Append(rtInterpolation, scale);
		std::vector<int32_t> solids;
		// The top corners take colour i and the bottom ones the next, so neighbouring solids share
		// a colour and each stays one quad of 6 vertices.
		for (int i = 0; i < 6; ++i)
			solids.push_back(AddSolid(PixelBox(10 * i, 20, 10 * i + 40, 60),
				{colours[i], colours[i], colours[(i + 1) % 6], colours[(i + 1) % 6]}));
		Walk();
		DrawState state;
		ResetDrawState(state);
		// The colour function finds the chain through the state, while the rectangle function gets
		// its top as an argument.
		state.modifierTop = top;
		for (int i = 0; i < 6; ++i) {
			// The same rectangle as the solid's, turned into 1/256 pixel by hand, since the
			// modifiers work in those units.
			MOR::Box box{{10 * i * 256, 20 * 256, kNoZ}, {(10 * i + 40) * 256, 60 * 256, kNoZ}};
			ApplyRectModifiers(m_stream, box, top);
			uint32_t top0 = colours[i], bottom = colours[(i + 1) % 6];
			ApplyColourModifiers(state, m_stream, top0);
			ApplyColourModifiers(state, m_stream, bottom);
			ASSERT_EQ(Range(solids[size_t(i)]).count, 6u) << i;
			const TUILVertex& corner0 = UIVertices[Range(solids[size_t(i)]).first + 5];
			const TUILVertex& corner2 = UIVertices[Range(solids[size_t(i)]).first];
			// Compared exactly and not within a tolerance, so the walk's scale and offset must
			// round just as this expression does.
			EXPECT_EQ(corner0.x, float(box.min.x) * (2.0f / (float(kWalkW) * 256.0f)) - 1.0f) << i;
			EXPECT_EQ(corner0.y, float(box.min.y) * (2.0f / (float(kWalkH) * 256.0f)) - 1.0f) << i;
			EXPECT_EQ(corner2.y, float(box.max.y) * (2.0f / (float(kWalkH) * 256.0f)) - 1.0f) << i;
			const auto swapped = [](uint32_t c) { return (c & 0xFF00FF00u) | ((c >> 16) & 0xFFu) | ((c & 0xFFu) << 16); };
			EXPECT_EQ(corner0.color, swapped(top0)) << i;
			EXPECT_EQ(corner2.color, swapped(bottom)) << i;
		}
	}
}

TEST_F(UILWalkerTest, PicturesPickMipsAndRotatedOnesAreNotClipped)
{
	const int64_t maxLevel = UILMipMaxLevel.m_value;
	// A setting shared with other tests. The checks below do not return early, so the last line of
	// the test puts it back.
	UILMipMaxLevel.m_value = 3;
	AddClip({{0, 0, kNoZ}, {2560, 2560, kNoZ}}, false);
	Picture flat;
	// No width, so source over destination gives no usable ratio. The level expected then is 14,
	// although the setting is 3.
	flat.dest = PixelBox(0, 0, 0, 10);
	flat.source = PixelBox(0, 0, 64, 64);
	const int32_t flatPicture = m_stream.Append(rtPicture, flat);
	Picture turned;
	turned.dest = PixelBox(200, 200, 300, 300);
	turned.source = PixelBox(0, 0, 64, 64);
	// Far outside the 10 by 10 pixel clip, yet all six vertices remain because of the rotation;
	// the copy below with rotation 0 is dropped.
	turned.rotation = 0.5f;
	const int32_t turnedPicture = m_stream.Append(rtPicture, turned);
	Picture outside = turned;
	outside.rotation = 0;
	const int32_t clipped = m_stream.Append(rtPicture, outside);
	Walk();
	EXPECT_EQ(m_stream.Read<Picture>(flatPicture).mipLevel, 14);
	EXPECT_EQ(Range(turnedPicture).count, 6u);
	EXPECT_EQ(Range(clipped).count, 0u);
	UILMipMaxLevel.m_value = maxLevel;
}

TEST_F(UILWalkerTest, VideosShowTheirFrameLessMarginsAndNeedAFrameSize)
{
	// Only its address is used, as a player that is not null; the queries set below ignore it.
	int player = 0;
	Video item;
	item.player = &player;
	item.dest = PixelBox(0, 0, 100, 50);
	item.color = 0xFFFFFFFF;
	const int32_t whole = m_stream.Append(rtVideo, item);
	const VideoFrameQuery saved = QueryVideoFrame; // the player's own, restored below
	QueryVideoFrame = [](void*, int32_t& width, int32_t& height, MOR::Box&) { width = height = 0; };
	Walk();
	EXPECT_EQ(Range(whole).count, 0u); // no frame size yet
	QueryVideoFrame = [](void*, int32_t& width, int32_t& height, MOR::Box& margins) {
		width = 200;
		height = 100;
		margins = {{10, 20, kNoZ}, {30, 40, kNoZ}};
	};
	// The same record is walked again, and its count goes from 0 to 4.
	Walk();
	// Put back before the ASSERT, which could leave the test with the replacement still in place.
	QueryVideoFrame = saved;
	ASSERT_EQ(Range(whole).count, 4u);
	// The margins cut the 200 by 100 frame on each side: u runs from 10 to 200 - 30 = 170, v from
	// 20 to 100 - 40 = 60.
	EXPECT_FLOAT_EQ(UIVertices[0].u, 10.0f / 200.0f);
	EXPECT_FLOAT_EQ(UIVertices[0].v, 20.0f / 100.0f);
	EXPECT_FLOAT_EQ(UIVertices[3].u, 170.0f / 200.0f);
	EXPECT_FLOAT_EQ(UIVertices[3].v, 60.0f / 100.0f);
	// Vertex 1 is already at the bottom edge: the four corners come in another order than those of
	// a solid.
	EXPECT_NEAR(PixelY(1), 50.0f, 1e-3f);
}

TEST_F(UILWalkerTest, ShaderTextureCountsComeBackAfterTheWalk)
{
	MOR::RCPtr<UILTexture> image(new UILTexture());
	UILShaderModifier shader;
	shader.textures[0] = image.get();
	image->AddRef(); // the record's own count
	m_stream.Append(rtShaderModifier, shader);
	// A second modifier without textures on top of the first, so the walk replaces the textures it
	// holds.
	m_stream.Append(rtShaderModifier, UILShaderModifier{});
	const int32_t before = image->RefCount();
	Walk(); // both pushes left open
	// No pop follows the pushes, so the walk itself has to release the counts it took when it
	// ends.
	EXPECT_EQ(image->RefCount(), before);
	ClearStream(m_stream);
	// This releases the record's own count, which the walk must not have touched.
	EXPECT_EQ(image->RefCount(), before - 1);
}

} // namespace

namespace {

// A map picture around a fixed world point, centred on its centre object,
// fills the minimap rectangle; a marker that is not a minimap object clears
// the centre and draws nothing; a background without a centre is skipped.
TEST_F(UILWalkerTest, MinimapBackgroundsFillTheirRectangleAndForeignMarkersDrawNothing)
{
	VEX::GameObject centre{}, marker{};
	centre.m_enumFlags = marker.m_enumFlags = VEX::efAlive;
	// The same point as the map's world centre, so the picture sits in the middle and is not
	// shifted.
	centre.m_pos = {5000, 5000, 0};
	marker.m_pos = {5100, 5000, 0};
	MinimapObject map;
	map.centre = &centre;
	map.screen = {{100, 100, 5000}, {200, 200, 5000}}; // z: the map's world centre
	map.source = {{0, 0, 5000}, {64, 64, 0}};          // z: radius, clamp length
	map.color = 0xFFFFFFFF;
	const int32_t background = m_stream.Append(rtMinimapObject, map);
	MinimapObject icon = map;
	// A live object, but a plain one that is not a minimap object, 100 world units from the
	// centre.
	icon.marker = &marker;
	const int32_t foreign = m_stream.Append(rtMinimapObject, icon);
	MinimapObject orphan = map;
	orphan.centre = nullptr;
	const int32_t skipped = m_stream.Append(rtMinimapObject, orphan);
	Walk();
	ASSERT_EQ(Range(background).count, 6u);
	const float xs[4] = {100, 200, 100, 200}, ys[4] = {100, 100, 200, 200};
	const int order[6] = {2, 1, 3, 2, 1, 0};
	for (size_t i = 0; i < 6; ++i) {
		EXPECT_NEAR(PixelX(i), xs[order[i]], 1e-2f) << i;
		EXPECT_NEAR(PixelY(i), ys[order[i]], 1e-2f) << i;
	}
	EXPECT_EQ(Range(foreign).count, 0u);
	// The walk writes the cleared centre back into the stream, so a later walk over the same
	// record finds it null too.
	EXPECT_EQ(m_stream.Read<MinimapObject>(foreign).centre, nullptr);
	EXPECT_EQ(Range(skipped).count, 0u);
}

} // namespace
