// The picture, text and frame builders and the script drawing, text and
// font functions of UIL, on the null GPU with DejaVu fonts and small DDS
// images.
#include "BT/ui/btUILBuilders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BT/frame/btExecDelayed.h"
#include "BT/resources/crResource.h"
#include "BT/resources/reTexture.h"
#include "BT/ui/btFontFace.h"
#include "BT/ui/btFontRegistry.h"
#include "BT/ui/btUILImageCache.h"
#include "BT/ui/luaUILDraw.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/images/crImageDDS.h"
#include "MOR/tasks/crTask.h"
#include "MOR/core/appRegistry.h"
#include "tests/BT/device/deviceTestSupport.h"
#include "tests/BT/ui/fontTestSupport.h"
#include "testSupport.h"

namespace {

using namespace BT::UIL;

// Stands in the third coordinate of flat points and boxes. The crop test shows that a real z
// counts: a box whose z runs from 5 to 4 is rejected like any other inverted box, so flat boxes
// need this marker instead of an arbitrary number.
constexpr int32_t kNoZ = MOR::nInvalidZ;

// Takes two corners, not an origin and a size. The tests also use it for margins, where the four
// numbers read left, top, right, bottom, and for offsets of the four edges.
MOR::Box BuilderBox(int32_t x1, int32_t y1, int32_t x2, int32_t y2) { return {{x1, y1, kNoZ}, {x2, y2, kNoZ}}; }

// Walks the records of the build stream from offset 0, letting Next step over each one whatever
// its type, and copies out the pictures in stream order. The copies take no reference on their
// image (the crop test counts them), so use the image pointer only while the stream or the cache
// still holds the texture.
std::vector<Picture> StreamPictures()
{
	std::vector<Picture> out;
	for (int32_t offset = 0; offset < BuildStream.Size(); offset = BuildStream.Next(offset))
		if (BuildStream.Header(offset).type == rtPicture)
			out.push_back(BuildStream.Read<Picture>(offset));
	return out;
}
// Keeps the types of all records, clip rects included, so a test can compare the exact sequence a
// call emitted and not just its pictures.
std::vector<uint16_t> StreamTypes()
{
	std::vector<uint16_t> out;
	for (int32_t offset = 0; offset < BuildStream.Size(); offset = BuildStream.Next(offset))
		out.push_back(BuildStream.Header(offset).type);
	return out;
}
// The caller has to pair T with the matching record type, such as Solid with rtSolid. Nothing here
// checks the pairing, and a wrong one would read the record's bytes as another struct.
template <class T>
std::vector<T> StreamItems(uint16_t type)
{
	std::vector<T> out;
	for (int32_t offset = 0; offset < BuildStream.Size(); offset = BuildStream.Next(offset))
		if (BuildStream.Header(offset).type == type)
			out.push_back(BuildStream.Read<T>(offset));
	return out;
}

// A null device (text pictures upload through it), a resource manager over a
// folder of DDS images, the DejaVu fonts and the script state with UIL.
class UILBuilderTest : public test::DeviceTest {
protected:
	// Runs once for the whole suite because the Lua state is shared by its tests. Script globals
	// therefore survive from one test to the next unless TearDown clears them.
	static void SetUpTestSuite() { VEX::RegisterLuaModules(test::MainLuaState()); }
	void SetUp() override
	{
		DeviceTest::SetUp();
		// Delayed work left by an earlier test must not run against the device made on the next
		// line.
		BT::DropExecDelayed();
		ASSERT_NE(MakeDevice(), nullptr);
		// TearDown flushes the delayed work through this queue, so it has to point at the graph of
		// the device just made.
		m_queue.m_graph = m_device->m_graph.get();
		FS::UnmountAll();
		// The writable root mount is where PutTexture saves its images by relative path. Mount
		// returns null on success, hence the comparison with nullptr.
		ASSERT_EQ(FS::Mount("", FS::mfWrite, "textures", new FS::CWinFS(m_root.Path().c_str())), nullptr);
		ASSERT_EQ(FS::Mount("Fonts/", 0, "fonts", new FS::CWinFS(m_fonts.Path().c_str())), nullptr);
		// The font folder is a temporary one filled with links, so the registry sees just this
		// list of fonts and not whatever the machine has installed. The links must exist before
		// RunFontStartup, and the lookup by description works only after it.
		for (const std::string& name : test::kDejaVuCore)
			std::filesystem::create_symlink(test::kDejaVuFolder + name, m_fonts / name);
		BT::ReleaseFontsForTests();
		BT::RunFontStartup();
		m_font = BT::GetFontID("DejaVu Sans, 12");
		ASSERT_GE(m_font, 0);
		// Both globals are remembered here and put back in TearDown. The loader is read before the
		// manager is built, so the value restored is the one from before this test.
		m_previousLoader = BT::g_TextureResourceLoader.load();
		m_manager = std::make_unique<MOR::ResourceManager>();
		m_previous = MOR::g_ResourceManager.exchange(m_manager.get());
		ClearStream(BuildStream);
		// The reset comes first and the font second, since calls such as UIL.DrawText without a
		// font argument draw with the font of the writer state.
		ResetDrawState(WriterState);
		WriterState.font = m_font;
		ClearImageCache();
		// Discards what the setup itself logged. Many tests expect an empty log after a call, and
		// a start-up message would fail them.
		m_log.Take();
	}
	void TearDown() override
	{
		// A script renderer left registered would be called by the next rebuild in another test,
		// after its Lua globals are gone.
		VEX::ReleaseScriptRenderers();
		// These four are the globals the test scripts assign to. The state outlives the test, so a
		// stale value could satisfy a later check.
		test::RunIn(L, "a, b, c, d = nil");
		// The stream and the cache let go of their textures while the device still exists. The
		// loop below then deals with the work already started for them.
		ClearStream(BuildStream);
		ClearImageCache();
		// Text pictures' tasks finish and hand over before the device goes.
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		// Leaves when there is nothing left to run or hand over, or at the latest when the
		// deadline has passed, so a stuck task cannot hang the test program.
		while (std::chrono::steady_clock::now() < deadline) {
			const bool ran = MOR::RenderTasks.RunOne();
			// Read before the flush on purpose: a flushed callback may queue more work, and a
			// pending one seen here forces another round even if the queue is empty afterwards.
			const bool pending = BT::ExecDelayedPending();
			BT::FlushExecDelayed(&m_queue);
			// The second RunOne is not just a test, as it runs a task that arrived since the first
			// call. In that case the loop goes on, because the task may have left delayed work
			// behind.
			if (!ran && !pending && MOR::RenderTasks.RunOne() == false)
				break;
		}
		// Covers the exit by deadline, where the last round may have left callbacks waiting.
		BT::FlushExecDelayed(&m_queue);
		// Queue items may refer to device resources, so they go before the manager and the device.
		m_queue.m_items.clear();
		// The global pointer is switched back before the manager is destroyed, so it never points
		// at a dead object.
		MOR::g_ResourceManager.store(m_previous);
		m_manager.reset();
		BT::g_TextureResourceLoader.store(m_previousLoader);
		BT::ReleaseFontsForTests();
		FS::UnmountAll();
		DeviceTest::TearDown();
	}

	// A BC7 DDS of width x height, one level; its resource id.
	MOR::HResourceID PutTexture(const std::string& path, uint32_t width, uint32_t height)
	{
		MOR::TImageHeader header;
		header.m_width = width;
		header.m_height = height;
		header.m_format = MOR::fmt_srgb_bc7;
		header.m_levels = 1;
		// BC7 stores 4 x 4 pixels in 16 bytes. The division rounds down, so pass sizes that are
		// multiples of 4, as the tests do: 100 x 100 gives 25 x 25 blocks, or 10000 bytes. The
		// lower bound of 1 keeps tiny images from having no block at all.
		const uint32_t blocksX = std::max<uint32_t>(width / 4, 1), blocksY = std::max<uint32_t>(height / 4, 1);
		std::string pixels(size_t(blocksX) * blocksY * 16, '\x40');
		// The level only points into the string, which must stay alive until the image is saved.
		// The second value is the pitch of a row of blocks, 400 bytes for a width of 100.
		MOR::TImageLevel level{reinterpret_cast<uint8_t*>(pixels.data()), blocksX * 16};
		// The folder is made on disk directly, while the save below goes through the mount. The
		// path needs a folder part: without a slash, rfind returns npos and the whole path would
		// become a directory that blocks the file.
		std::filesystem::create_directories(m_root.Path() + "/" + path.substr(0, path.rfind('/')));
		EXPECT_EQ(MOR::SaveImageDDS(path.c_str(), header, &level), nullptr) << path;
		return m_manager->GetResourceID(path.c_str());
	}
	static MOR::RCPtr<UILTexture> Image(int32_t width, int32_t height)
	{
		// The texture has a size and no pixels. That is enough for the picture builder, which
		// needs the size to crop the source.
		MOR::RCPtr<UILTexture> image(new UILTexture());
		image->m_width = width;
		image->m_height = height;
		return image;
	}
	// (width, left overhang) of a word in the test font.
	MOR::Point Word(const char* text) const
	{
		// The third coordinate of the result carries the text height, so a word drawn at pen (x,
		// y) is expected to cover x + .y to x + .y + .x across and y to y + .z down.
		int32_t left = 0, right = 0;
		const MOR::Point size = BT::GetFontFace(m_font)->Measure(text, 0x7FFFFFFF, &left, &right);
		return {size.x, left, size.y};
	}
	// Returns the script's error text, so an empty string means that the code ran and every check
	// in it held.
	std::string Run(const std::string& code) { return test::RunIn(L, code.c_str()); }

	BT::D3D12SubmissionQueue m_queue;
	test::TempFolder m_root, m_fonts;
	std::unique_ptr<MOR::ResourceManager> m_manager;
	MOR::ResourceManager* m_previous = nullptr;
	BT::TTextureResourceLoader* m_previousLoader = nullptr;
	int32_t m_font = -1;
	lua_State* L = test::MainLuaState();
	test::LogCapture m_log;
};

// --- Pictures -----------------------------------------------------------------------------------

TEST_F(UILBuilderTest, PicturesCropTheirSourceToTheImageAndShortenTheDestination)
{
	const MOR::RCPtr<UILTexture> image = Image(100, 100);
	// The destination shrinks in proportion to the source cut away. In the first case a source 100
	// wide fills 200 pixels, a scale of 2; its 10 columns left of the image are cut, so the
	// destination starts at 20. In the third, half the source lies beyond the right edge and 300
	// becomes 150. A source that starts at the edge, or that is inverted on some axis, z included,
	// gives no picture.
	const struct {
		MOR::Box source, dest;
		bool appended;
		MOR::Box wantDest, wantSource;
	} cases[] = {
		{BuilderBox(-10, 0, 90, 100), BuilderBox(0, 0, 200, 100), true, BuilderBox(20, 0, 200, 100),
		 BuilderBox(0, 0, 90, 100)},
		{kWholeImage, BuilderBox(0, 0, 50, 50), true, BuilderBox(0, 0, 50, 50), BuilderBox(0, 0, 100, 100)},
		{BuilderBox(50, 0, 150, 100), BuilderBox(0, 0, 300, 100), true, BuilderBox(0, 0, 150, 100),
		 BuilderBox(50, 0, 100, 100)},
		{BuilderBox(0, -50, 100, 50), BuilderBox(0, 0, 10, 100), true, BuilderBox(0, 50, 10, 100),
		 BuilderBox(0, 0, 100, 50)},
		{BuilderBox(10, 10, 10, 20), BuilderBox(0, 0, 10, 10), true, BuilderBox(0, 0, 10, 10),
		 BuilderBox(10, 10, 10, 20)},
		{BuilderBox(100, 0, 120, 100), BuilderBox(0, 0, 10, 10), false, {}, {}},
		{BuilderBox(0, 0, 100, 0), BuilderBox(0, 0, 10, 10), false, {}, {}},
		{BuilderBox(60, 0, 50, 100), BuilderBox(0, 0, 10, 10), false, {}, {}},
		{{{0, 0, 5}, {10, 10, 4}}, BuilderBox(0, 0, 10, 10), false, {}, {}},
	};
	const uint32_t colours[4] = {1, 2, 3, 4};
	// Spread, offset and sharpness travel in one integer. The picture must hand them back as 32, 3
	// and 300, which shows that they do not spill into each other.
	const int32_t sdf = PackSdfParams(32, 3, 300);
	for (const auto& c : cases) {
		ClearStream(BuildStream);
		// Counted after the stream was cleared, so the picture of the previous case does not
		// distort the difference.
		const int32_t refs = image->RefCount();
		EXPECT_EQ(AppendPicture(image.get(), c.dest, c.source, colours, 7, 0.5f, {1, 2, kNoZ}, 1, 0, 1, &sdf),
				  c.appended);
		const std::vector<Picture> pictures = StreamPictures();
		ASSERT_EQ(pictures.size(), c.appended ? 1u : 0u);
		// An appended picture holds one reference on its image and a refused one holds none. A
		// leak on the refusal path would show up here.
		EXPECT_EQ(image->RefCount(), refs + (c.appended ? 1 : 0));
		if (!c.appended)
			continue;
		const Picture& p = pictures[0];
		EXPECT_EQ(p.dest, c.wantDest);
		EXPECT_EQ(p.source, c.wantSource);
		EXPECT_EQ(p.image, image.get());
		EXPECT_EQ(p.colors[3], 4u);
		EXPECT_EQ(p.sdfSpread, 32);
		EXPECT_EQ(p.sdfOffset, 3);
		EXPECT_EQ(p.sdfSharpness, 300);
		EXPECT_EQ(p.flipX, 1);
		EXPECT_EQ(p.keepOutOfAtlas, 1);
	}
}

// --- Text ---------------------------------------------------------------------------------------

TEST_F(UILBuilderTest, WordsArePicturesAtTheirPenPositions)
{
	// Each measurement is a point: x is the width, y the left overhang and z the height.
	const MOR::Point a = Word("a"), space = Word(" "), b = Word("b");
	// A box without extent serves as a pen position, and the words keep their measured size. The
	// two spaces split the text into "a", an empty run and "b", so the second word starts after
	// the width of "a" plus twice the width of a space.
	AppendText("a  b", BuilderBox(10, 20, 10, 20), m_font, 0xFF00FF00, 5, 0.0f);
	std::vector<Picture> pictures = StreamPictures();
	ASSERT_EQ(pictures.size(), 2u) << "a and b; the empty run draws nothing";
	EXPECT_EQ(pictures[0].dest, BuilderBox(10 + a.y, 20, 10 + a.y + a.x, 20 + a.z));
	EXPECT_EQ(pictures[1].dest.min.x, 10 + a.x + 2 * space.x + b.y);
	EXPECT_EQ(pictures[1].colors[2], 0xFF00FF00u);
	EXPECT_EQ(pictures[1].desaturation, 5);
	EXPECT_EQ(pictures[1].sdfSpread, 0);

	// A stretched box gives each word its height; an angle makes one run.
	ClearStream(BuildStream);
	AppendText("a b", BuilderBox(0, 0, 300, 40), m_font, 0, 0, 0.25f);
	pictures = StreamPictures();
	ASSERT_EQ(pictures.size(), 1u);
	// The width is the measured one although the box is 300 wide: only the height of the box
	// stretches the text. The space is part of the run because rotated text is not split into
	// words.
	EXPECT_EQ(pictures[0].dest.max.x - pictures[0].dest.min.x, Word("a b").x);
	EXPECT_EQ(pictures[0].dest.max.y, 40);
	EXPECT_FLOAT_EQ(pictures[0].rotation, 0.25f);
	// Colour 0 is taken literally as transparent and not replaced by a default.
	EXPECT_EQ(pictures[0].colors[0], 0u);

	// Fonts without a face, and texts too long or empty, draw nothing.
	ClearStream(BuildStream);
	for (int32_t font : {-1, 999})
		AppendText("a", BuilderBox(0, 0, 0, 0), font, 1, 0, 0.0f);
	AppendText(std::string(65536, 'a'), BuilderBox(0, 0, 0, 0), m_font, 1, 0, 0, nullptr, 0);
	AppendText("", BuilderBox(0, 0, 0, 0), m_font, 1, 0, 0.0f);
	// With an angle the text is not split, so this lone space reaches the builder as a whole run
	// and still must not produce a picture.
	AppendText(" ", BuilderBox(0, 0, 0, 0), m_font, 1, 0, 0.5f);
	AppendTextEffect("a", BuilderBox(0, 0, 0, 0), -1, 1, kTextOutline, 2, 2, {0, 0, kNoZ}, 0, 0);
	TSdfTextParams params;
	// A glow makes the text consist of several pieces, so the check covers each of them for a font
	// without a face.
	params.glowSize = 5000;
	AppendTextSDF("a", BuilderBox(0, 0, 0, 0), -1, params);
	AppendTextSDF("a", BuilderBox(0, 0, 0, 0), 999, params);
	EXPECT_TRUE(StreamPictures().empty());
}

// Two things are remembered per word: the picture in the cache, and the shortcut by which a
// repeated word finds it again. The shortcut must stop working once the cache has dropped the
// picture, or the stream would receive a stale texture.
TEST_F(UILBuilderTest, RepeatedWordsReuseTheirPictureWhileTheCacheHoldsIt)
{
	// The mark belongs to the global stream, so the test saves it here and puts it back at the end
	// for the tests that follow.
	const int32_t mark = BuildStream.m_buildMark;
	BuildStream.m_buildMark = 5;
	AppendText("Hi Hi", BuilderBox(0, 0, 0, 0), m_font, 1, 0, 0.0f);
	EXPECT_EQ(ImageCacheSize(), 1u);
	// A different mark imitates a later build. The word drawn in it must carry the new mark, or it
	// would look unused since build 5.
	BuildStream.m_buildMark = 6;
	AppendText("Hi", BuilderBox(0, 0, 0, 0), m_font, 1, 0, 0.0f);
	std::vector<Picture> pictures = StreamPictures();
	// Two pictures come from "Hi Hi" and one from the later "Hi", all three from a single cache
	// entry.
	ASSERT_EQ(pictures.size(), 3u);
	EXPECT_EQ(pictures[0].image, pictures[2].image);
	EXPECT_EQ(pictures[2].image->m_lastUseMark, 6) << "marked used by the build, as a request would";
	EXPECT_EQ(ImageCacheSize(), 1u);

	// Once the cache has let go, the word is requested again.
	ClearStream(BuildStream);
	ClearImageCache();
	AppendText("Hi", BuilderBox(0, 0, 0, 0), m_font, 1, 0, 0.0f);
	EXPECT_EQ(ImageCacheSize(), 1u);
	pictures = StreamPictures();
	ASSERT_EQ(pictures.size(), 1u);
	// Asking with the same text, font and plain style yields the existing cache entry. Equal
	// pointers therefore prove that the stream uses the current entry and not one remembered from
	// before the clear.
	EXPECT_EQ(GetTextTexture("Hi", m_font, kTextPlain, {0, 0, kNoZ}, 0, 0).get(), pictures[0].image)
		<< "the cache's new picture";
	BuildStream.m_buildMark = mark;
}

TEST_F(UILBuilderTest, OutlinesAndShadowsAreDrawnBeforeTheWord)
{
	const MOR::Point w = Word("Hi");
	// An outline of 2 grows the box by 2 on each side. A drop shadow of 3 in direction (1, -1)
	// keeps its size and moves by (3, -3). A long shadow of 4 towards (1, 1) stays attached to the
	// word and reaches 4 further at the right and bottom only. The last two kinds are not effects,
	// and for them not even the word is drawn.
	const struct {
		int32_t kind, size;
		MOR::Point direction;
		MOR::Box effect; // relative to the word's picture: min and max offsets
		size_t pictures;
	} cases[] = {
		{kTextOutline, 2, {0, 0, kNoZ}, BuilderBox(-2, -2, 2, 2), 2},
		{kTextDropShadow, 3, {1, -1, kNoZ}, BuilderBox(3, -3, 3, -3), 2},
		{kTextLongShadow, 4, {1, 1, kNoZ}, BuilderBox(0, 0, 4, 4), 2},
		{kTextSDF, 4, {0, 0, kNoZ}, {}, 0},
		{kTextPlain, 4, {0, 0, kNoZ}, {}, 0},
	};
	for (const auto& c : cases) {
		ClearStream(BuildStream);
		AppendTextEffect("Hi", BuilderBox(50, 60, 50, 60), m_font, 0xFFFFFFFF, c.kind, 0xFF000000, c.size,
						 c.direction, 0, 0.0f);
		const std::vector<Picture> pictures = StreamPictures();
		ASSERT_EQ(pictures.size(), c.pictures) << c.kind;
		if (!c.pictures)
			continue;
		// The effect has to come first in the stream, otherwise it would cover the word. The word
		// itself sits exactly where plain text would put it, so adding an effect does not shift
		// the text.
		const Picture &effect = pictures[0], &word = pictures[1];
		EXPECT_EQ(word.dest, BuilderBox(50 + w.y, 60, 50 + w.y + w.x, 60 + w.z)) << c.kind;
		EXPECT_EQ(effect.colors[0], 0xFF000000u);
		EXPECT_EQ(word.colors[0], 0xFFFFFFFFu);
		EXPECT_EQ(effect.dest.min.x - word.dest.min.x, c.effect.min.x) << c.kind;
		EXPECT_EQ(effect.dest.min.y - word.dest.min.y, c.effect.min.y) << c.kind;
		EXPECT_EQ(effect.dest.max.x - word.dest.max.x, c.effect.max.x) << c.kind;
		EXPECT_EQ(effect.dest.max.y - word.dest.max.y, c.effect.max.y) << c.kind;
		EXPECT_EQ(effect.image->m_width, effect.source.max.x) << "the picture holds the whole effect";
	}
}

TEST_F(UILBuilderTest, DistanceFieldTextBordersAndPieces)
{
	// Glow sizes are in thousandths of a pixel, and the border is the smallest of the steps 4, 8,
	// 16 and 32 that covers them: 4000 still fits in 4 while 4001 needs 8. Anything above 16000
	// gets 32, and so does a negative size. Zero needs no border.
	const struct {
		int32_t glow, border;
	} borders[] = {{0, 0}, {1, 4}, {4000, 4}, {4001, 8}, {5000, 8}, {16000, 16}, {16001, 32}, {40000, 32}, {-5, 32}};
	for (const auto& c : borders)
		EXPECT_EQ(SdfTextBorder(c.glow), c.border) << c.glow;

	const MOR::Point w = Word("Hi");
	// The pieces are the glow, the text and the outline, in that order, and without a glow only
	// the text remains, even with an outline width. The sharpness values equal the size divided by
	// 20: a glow of 5000 gives 250, an outline of 2000 gives 100. The last case shows that only
	// the low 16 bits count there, as 0x10000 + 400 gives 20.
	const struct {
		int32_t glow, outline;
		std::vector<uint16_t> sharpness; // per piece, in order
	} cases[] = {
		{0, 2000, {0}},
		{5000, 2000, {250, 0, 100}},
		{5000, 0, {250, 0}},
		{0x10000 + 400, 0, {20, 0}},
	};
	for (const auto& c : cases) {
		ClearStream(BuildStream);
		TSdfTextParams params;
		params.glowSize = c.glow;
		params.outlineWidth = c.outline;
		params.glowOffset = {2, 3, kNoZ};
		params.glowColour = 0xFF0000FF;
		// Too large for the picture's field on purpose; it has to arrive as 0xFF.
		params.desaturation = 0x1FF;
		AppendTextSDF("Hi", BuilderBox(0, 0, 0, 0), m_font, params);
		const std::vector<Picture> pictures = StreamPictures();
		ASSERT_EQ(pictures.size(), c.sharpness.size()) << c.glow;
		const int32_t border = SdfTextBorder(c.glow);
		for (size_t i = 0; i < pictures.size(); ++i) {
			EXPECT_EQ(pictures[i].sdfSpread, 32);
			EXPECT_EQ(pictures[i].sdfOffset, 0);
			EXPECT_EQ(pictures[i].sdfSharpness, c.sharpness[i]) << c.glow << " piece " << i;
			EXPECT_EQ(pictures[i].desaturation, 0xFF);
		}
		// With a glow the text is the second picture, without one the first.
		const Picture& base = pictures[c.glow ? 1 : 0];
		// The border widens the quad on all four sides, so the glow has room while the letters
		// stay in place. For a glow of 5000 it is 8.
		EXPECT_EQ(base.dest, BuilderBox(w.y - border, -border, w.y + w.x + border, w.z + border));
		EXPECT_EQ(base.colors[0], 0xFF000000u);
		if (c.glow) {
			// The glow offset moves only the glow; the text keeps its position.
			EXPECT_EQ(pictures[0].dest.min.x - base.dest.min.x, 2);
			EXPECT_EQ(pictures[0].dest.min.y - base.dest.min.y, 3);
			EXPECT_EQ(pictures[0].colors[0], 0xFF0000FFu);
		}
	}
}

// --- Images, tiles and frames -----------------------------------------------------------------

TEST_F(UILBuilderTest, TilesRepeatInMilliPixelsWithAPartialLastTile)
{
	const MOR::HResourceID id = PutTexture("UI/Tile.dds", 100, 100);
	// Scales are in thousandths, so 1000 is natural size. A 100-pixel tile fills 250 pixels as
	// 100, 100 and a cut tile of 50. Mirrored, the cut tile takes the source from 50 to 100,
	// because a flipped image shows its right part first. At 500 a tile is 50 wide, and stretching
	// in y squeezes the full source height into 35 pixels. Neither a zero scale nor a tile far
	// below a pixel draws anything.
	const struct {
		MOR::Box dest;
		int32_t scale;
		bool flipX, stretchY;
		std::vector<MOR::Box> dests, sources;
	} cases[] = {
		{BuilderBox(0, 0, 250, 100), 1000, false, false,
		 {BuilderBox(0, 0, 100, 100), BuilderBox(100, 0, 200, 100), BuilderBox(200, 0, 250, 100)},
		 {BuilderBox(0, 0, 100, 100), BuilderBox(0, 0, 100, 100), BuilderBox(0, 0, 50, 100)}},
		{BuilderBox(0, 0, 250, 100), 1000, true, false,
		 {BuilderBox(0, 0, 100, 100), BuilderBox(100, 0, 200, 100), BuilderBox(200, 0, 250, 100)},
		 {BuilderBox(0, 0, 100, 100), BuilderBox(0, 0, 100, 100), BuilderBox(50, 0, 100, 100)}},
		{BuilderBox(0, 0, 100, 70), 1000, false, false, {BuilderBox(0, 0, 100, 70)}, {BuilderBox(0, 0, 100, 70)}},
		{BuilderBox(0, 0, 150, 35), 500, false, true,
		 {BuilderBox(0, 0, 50, 35), BuilderBox(50, 0, 100, 35), BuilderBox(100, 0, 150, 35)},
		 {BuilderBox(0, 0, 100, 100), BuilderBox(0, 0, 100, 100), BuilderBox(0, 0, 100, 100)}},
		{BuilderBox(0, 0, 100, 100), 0, false, false, {}, {}},
		{BuilderBox(0, 0, 1000, 1000), 1, false, false, {}, {}}, // a million tiles of 1/10 pixel
	};
	for (const auto& c : cases) {
		ClearStream(BuildStream);
		AppendTiledImage(id, false, c.stretchY, c.dest, BuilderBox(0, 0, 100, 100), c.scale, c.scale, 0xFF112233, 4,
						 c.flipX, false);
		const std::vector<Picture> pictures = StreamPictures();
		ASSERT_EQ(pictures.size(), c.dests.size());
		for (size_t i = 0; i < pictures.size(); ++i) {
			EXPECT_EQ(pictures[i].dest, c.dests[i]) << i;
			EXPECT_EQ(pictures[i].source, c.sources[i]) << i;
			EXPECT_EQ(pictures[i].flipX, c.flipX ? 1 : 0);
			EXPECT_EQ(pictures[i].colors[1], 0xFF112233u);
		}
	}
}

TEST_F(UILBuilderTest, FramesCutNineSlicesAndSkipEmptyOnes)
{
	// Two columns make cells of 32 x 32 pixels.
	const MOR::HResourceID id = PutTexture("UI/Frame.dds", 64, 32);
	// Frames take no colour argument. All four corners come from the first colour of the writer
	// state, and the desaturation comes from there too.
	WriterState.colors[0] = 0x80FFFFFF;
	WriterState.desaturation = 9;
	// Rows and columns count from 1. The expected lists also fix the order of the slices: the four
	// corners, the centre, left, right, top, bottom. In the flipped case the margins are 4 left
	// and 12 right, so the slice drawn at the left is 12 wide and shows source 20 to 32. Zero top
	// and bottom margins leave just the middle row, and a grid with 0 rows draws nothing.
	const struct {
		MOR::Box dest, margins;
		int32_t rows, columns, row, column;
		bool flipX;
		std::vector<MOR::Box> dests, sources;
	} cases[] = {
		// Cell (1, 2) of a 1 x 2 grid: x 32-64; margins 8 on every side.
		{BuilderBox(0, 0, 48, 48), BuilderBox(8, 8, 8, 8), 1, 2, 1, 2, false,
		 {BuilderBox(0, 0, 8, 8), BuilderBox(40, 0, 48, 8), BuilderBox(0, 40, 8, 48), BuilderBox(40, 40, 48, 48),
		  BuilderBox(8, 8, 40, 40), BuilderBox(0, 8, 8, 40), BuilderBox(40, 8, 48, 40), BuilderBox(8, 0, 40, 8),
		  BuilderBox(8, 40, 40, 48)},
		 {BuilderBox(32, 0, 40, 8), BuilderBox(56, 0, 64, 8), BuilderBox(32, 24, 40, 32), BuilderBox(56, 24, 64, 32),
		  BuilderBox(40, 8, 56, 24), BuilderBox(32, 8, 40, 24), BuilderBox(56, 8, 64, 24), BuilderBox(40, 0, 56, 8),
		  BuilderBox(40, 24, 56, 32)}},
		// Margins larger than the box: the inner cuts clamp, the centre and
		// the edges are empty.
		{BuilderBox(0, 0, 12, 12), BuilderBox(8, 8, 8, 8), 1, 2, 1, 1, false,
		 {BuilderBox(0, 0, 8, 8), BuilderBox(8, 0, 12, 8), BuilderBox(0, 8, 8, 12), BuilderBox(8, 8, 12, 12)},
		 {BuilderBox(0, 0, 8, 8), BuilderBox(24, 0, 32, 8), BuilderBox(0, 24, 8, 32), BuilderBox(24, 24, 32, 32)}},
		// A flip exchanges the left and right slices and their widths.
		{BuilderBox(0, 0, 32, 32), BuilderBox(4, 0, 12, 0), 1, 2, 1, 1, true,
		 {BuilderBox(12, 0, 28, 32), BuilderBox(0, 0, 12, 32), BuilderBox(28, 0, 32, 32)},
		 {BuilderBox(4, 0, 20, 32), BuilderBox(20, 0, 32, 32), BuilderBox(0, 0, 4, 32)}},
		{BuilderBox(0, 0, 32, 32), BuilderBox(4, 4, 4, 4), 0, 2, 1, 1, false, {}, {}},
	};
	for (const auto& c : cases) {
		ClearStream(BuildStream);
		AppendFrame(id, c.dest, c.rows, c.columns, c.row, c.column, c.margins, true, false, 1000, 1000, c.flipX,
					false);
		const std::vector<Picture> pictures = StreamPictures();
		ASSERT_EQ(pictures.size(), c.dests.size());
		for (size_t i = 0; i < pictures.size(); ++i) {
			EXPECT_EQ(pictures[i].dest, c.dests[i]) << i;
			EXPECT_EQ(pictures[i].source, c.sources[i]) << i;
			EXPECT_EQ(pictures[i].colors[3], 0x80FFFFFFu);
			EXPECT_EQ(pictures[i].desaturation, 9);
		}
	}
	// Tiled slices (no stretch): the 16-px centre of a 40-px-wide cut repeats.
	ClearStream(BuildStream);
	AppendFrame(id, BuilderBox(0, 0, 56, 32), 1, 2, 1, 2, BuilderBox(8, 8, 8, 8), false, true, 1000, 1000, false,
				false);
	// Between the 8-pixel margins the sides are 16 high, exactly one tile each. The top and bottom
	// are 40 wide, and 40 / 16 = 2.5 means two full tiles and a cut one. The sum of 12 contains no
	// centre slice.
	EXPECT_EQ(StreamPictures().size(), 4u + 1 + 1 + 3 + 3) << "corners, one tile down each side, 2.5 across";
	ClearStream(BuildStream);
	AppendFrame(12345, BuilderBox(0, 0, 56, 32), 1, 1, 1, 1, BuilderBox(8, 8, 8, 8), true, false, 1000, 1000, false,
				false);
	EXPECT_TRUE(StreamPictures().empty()) << "a resource without an entry";
}

TEST_F(UILBuilderTest, TheSimpleRendererLetterboxesItsImage)
{
	const MOR::HResourceID id = PutTexture("UI/Splash.dds", 200, 100);
	// The image keeps its 2:1 shape and is centred. In 400 x 400 it is scaled by 2 to 400 x 200,
	// which leaves 100 above and below; in 400 x 100 the height limits it to 200 x 100, with 100
	// free at each side.
	const struct {
		int32_t width, height;
		MOR::Box dest;
	} cases[] = {{400, 400, BuilderBox(0, 100, 400, 300)}, {400, 100, BuilderBox(100, 0, 300, 100)}};
	for (const auto& c : cases) {
		ClearStream(BuildStream);
		SimpleImgRenderer renderer(id);
		renderer.m_outputWidth = c.width, renderer.m_outputHeight = c.height;
		renderer.Render();
		const std::vector<Picture> pictures = StreamPictures();
		ASSERT_EQ(pictures.size(), 1u);
		EXPECT_EQ(pictures[0].dest, c.dest);
		EXPECT_EQ(pictures[0].source, BuilderBox(0, 0, 200, 100));
	}
	ClearStream(BuildStream);
	// A renderer without an image, here id 0, is legal and draws nothing.
	SimpleImgRenderer none(0);
	none.m_outputWidth = none.m_outputHeight = 100;
	none.Render();
	EXPECT_TRUE(StreamPictures().empty());
}

// --- Script drawing functions ---------------------------------------------------------------------

TEST_F(UILBuilderTest, DrawingFunctionsReportTheirArgumentErrors)
{
	PutTexture("UI/Icon.dds", 16, 16);
	// This list has 21 arguments, one fewer than the working calls in the next test. The first
	// case is therefore one short, and the second, with two more, is one too many.
	const std::string args21 = "'UI/Icon.dds', box(0,0,10,10), 4, 4, box(0,0,16,16), 1, 2, 3, 4, 0, 0, false, false, "
							   "'none', 0, 0, true, 5, 1, 1, 1";
	// Besides the message, each case fixes how many values the function returns after an error.
	// Scripts can tell no value from one value, so 0 and 1 are not interchangeable. The last two
	// cases draw nothing yet stay silent: a missing image and a fit without a source box.
	const struct {
		std::string call;
		const char* report; // null: none
		int results;
	} cases[] = {
		{"UIL.DrawXImage(" + args21 + ")", "VEX::l_uilDrawXImage: Invalid Number of Arguments", 0},
		{"UIL.DrawXImage(" + args21 + ", 1, 1)", "VEX::l_uilDrawXImage: Invalid Number of Arguments", 0},
		{"UIL.DrawFrame(true, box(0,0,1,1), 1, 1, 1, 1, box(0,0,0,0), true, false, 1000, 1000)",
		 "VEX::l_uilDrawFrame: Invalid Parameter", 1},
		{"UIL.DrawFrame()", "VEX::l_uilDrawFrame: Invalid Parameter", 1},
		{"UIL.DrawSolidRect(box(0,0,1,1), 1, 2, point(0,0))", "VEX::l_uilDrawSolidRect: Invalid Number of Arguments",
		 1},
		{"UIL.DrawSolidRect('x')", "VEX::l_uilDrawSolidRect: Expected box", 1},
		{"UIL.DrawImage('UI/Icon.dds')", "VEX::l_uilDrawImage: Invalid Number of Arguments", 1},
		{"UIL.DrawImage('UI/Icon.dds', nil, nil, nil, nil, nil, nil)",
		 "VEX::l_uilDrawImage: Invalid Number of Arguments", 1},
		{"UIL.DrawImage(1, box(0,0,1,1))", "VEX::l_uilDrawImage: Expected string", 1},
		{"UIL.DrawLine(point(0,0), 3)", "VEX::l_uilDrawLine: Expected point", 1},
		{"UIL.DrawLineAntialised(point(0,0), point(1,1), point(2,2))",
		 "VEX::l_uilDrawLineAntialiased: Expected number", 1},
		{"UIL.DrawBorderRect(box(0,0,1,1), 1)", "VEX::l_uilDrawBorderRect: Invalid Number of Arguments", 1},
		{"UIL.DrawBackBufferRect(box(0,0,1,1))", "VEX::l_uilDrawBackBufferRect: Invalid Number of Arguments", 0},
		{"UIL.DrawImageFit('UI/Icon.dds', box(0,0,1,1), 'x', 1)", "VEX::l_uilDrawImageFit: Expected number", 1},
		{"UIL.DrawImage('UI/Missing.dds', box(0,0,1,1))", nullptr, 0},
		{"UIL.DrawImageFit('UI/Icon.dds', box(0,0,10,10), 4, 4)", nullptr, 0},
	};
	for (const auto& c : cases) {
		ClearStream(BuildStream);
		// select('#', ...) counts the returned values including nils, which a plain comparison
		// with nil could not do.
		EXPECT_EQ(Run("check(select('#', " + c.call + ") == " + std::to_string(c.results) + ")"), "") << c.call;
		const std::string log = m_log.Take();
		if (c.report) {
			EXPECT_NE(log.find(c.report), std::string::npos) << c.call << "\n" << log;
		}
		else {
			EXPECT_EQ(log, "") << c.call;
		}
		// A refused call must leave no record at all, not even the opening half of a clip pair.
		EXPECT_TRUE(BuildStream.Empty()) << c.call;
	}
}

TEST_F(UILBuilderTest, ImagesColoursAndEffectsOfTheDrawingFunctions)
{
	PutTexture("UI/Icon.dds", 16, 16);
	// Different values in the first and last corner show whether a call takes each corner from the
	// state or spreads one colour over all of them.
	WriterState.colors[0] = 11, WriterState.colors[3] = 44;
	// Colour -1 means the state's colours, here 11 to 44, while 0 is a real colour. DrawFrame uses
	// 11 for every corner. DrawXImage draws nine slices, or 18 with an effect, whose nine come
	// first in the effect colour 7. A glow of 3 becomes sharpness 300, an outline of 3 becomes
	// offset 3. Without an effect the first slice is the top left corner, running from border
	// colour 5 to the inner colour 1.
	const struct {
		std::string call;
		std::vector<uint16_t> types;
		uint32_t first, last; // corners of the first picture
		uint8_t spread, offset;
		uint16_t sharpness; // of the first picture
	} cases[] = {
		{"UIL.DrawImage('UI/Icon.dds', box(0,0,16,16), box(0,0,16,16), 0)", {rtPicture}, 0, 0, 0, 0, 0},
		{"UIL.DrawImage('UI/Icon.dds', box(0,0,16,16), box(0,0,16,16), -1)", {rtPicture}, 11, 44, 0, 0, 0},
		{"UIL.DrawImage('UI/Icon.dds', box(0,0,16,16), box(0,0,16,16), 0x7F00FF00)", {rtPicture}, 0x7F00FF00, 0x7F00FF00, 0, 0, 0},
		{"UIL.DrawImageFit('UI/Icon.dds', box(0,0,16,16), 8, 8, box(0,0,16,16), -1, 0, 0, false, false, 'glow', 1, 0)",
		 {rtClipRect, rtPicture, rtPicture, rtPicture, rtClipRectPop}, 0, 0, 0, 0, 0},
		{"UIL.DrawXImage('UI/Icon.dds', box(0,0,16,16), 16, 16, box(0,0,16,16), 1, 2, 3, 4, 0, 0, false, false, "
		 "'glow', 3, 7, false, 5, 4, 4, 4, 4)",
		 std::vector<uint16_t>(18, rtPicture), 7, 7, 32, 0, 300},
		{"UIL.DrawXImage('UI/Icon.dds', box(0,0,16,16), 16, 16, box(0,0,16,16), 1, 2, 3, 4, 0, 0, false, false, "
		 "'outline', 3, 7, true, 5, 4, 4, 4, 4)",
		 [] {
			 // The clip flag is true in this call, so the same 18 pictures are enclosed in a clip
			 // rect and its pop.
			 std::vector<uint16_t> t(18, rtPicture);
			 t.insert(t.begin(), rtClipRect);
			 t.push_back(rtClipRectPop);
			 return t;
		 }(),
		 7, 7, 32, 3, 0},
		{"UIL.DrawXImage('UI/Icon.dds', box(0,0,16,16), 16, 16, box(0,0,16,16), 1, 2, 3, 4, 0, 0, false, false, "
		 "'none', 3, 7, false, 5, 4, 4, 4, 4)",
		 std::vector<uint16_t>(9, rtPicture), 5, 1, 0, 0, 0},
		{"UIL.DrawLineAntialised(-1, point(0,0), point(5,5))", {rtLine}, 0, 0, 0, 0, 0},
		{"UIL.DrawLineAntialised(3, point(0,0), point(5,5))", {rtAALine}, 0, 0, 0, 0, 0},
		{"UIL.DrawSolidRect(box(0,0,5,5), 0)", {rtSolid}, 0, 0, 0, 0, 0},
		{"UIL.DrawFrame('UI/Icon.dds', box(0,0,16,16), 1, 1, 1, 1, box(4,4,4,4), true, false, 1000, 1000)",
		 std::vector<uint16_t>(9, rtPicture), 11, 11, 0, 0, 0},
	};
	for (const auto& c : cases) {
		ClearStream(BuildStream);
		EXPECT_EQ(Run(c.call), "") << c.call;
		EXPECT_EQ(m_log.Take(), "") << c.call;
		EXPECT_EQ(StreamTypes(), c.types) << c.call;
		const std::vector<Picture> pictures = StreamPictures();
		// Lines and solids leave no picture, and their sequence of types was already compared.
		if (pictures.empty())
			continue;
		EXPECT_EQ(pictures[0].colors[0], c.first) << c.call;
		EXPECT_EQ(pictures[0].colors[3], c.last) << c.call;
		EXPECT_EQ(pictures[0].sdfSpread, c.spread) << c.call;
		EXPECT_EQ(pictures[0].sdfOffset, c.offset) << c.call;
		EXPECT_EQ(pictures[0].sdfSharpness, c.sharpness) << c.call;
	}
	// The nine-patch's inner corners take the inner colours.
	ClearStream(BuildStream);
	Run("UIL.DrawXImage('UI/Icon.dds', box(0,0,16,16), 16, 16, box(0,0,16,16), 1, 2, 3, 4, 0, 0, false, false, "
		"'none', 0, 0, false, 5, 4, 4, 4, 4)");
	// Index 4 is the centre slice: margins of 4 on a 16-pixel box leave 4 to 12.
	const Picture centre = StreamPictures().at(4);
	EXPECT_EQ(centre.dest, BuilderBox(4, 4, 12, 12));
	EXPECT_EQ(std::vector<uint32_t>(std::begin(centre.colors), std::end(centre.colors)),
			  (std::vector<uint32_t>{1, 2, 3, 4}));
}

TEST_F(UILBuilderTest, BorderRectStripsAndShadows)
{
	// T is R with its alpha set to zero and the same colour channels, so the shadow fades out
	// without changing its hue.
	const uint32_t R = 0x80102030, T = 0x00102030;
	// Corners run top left, top right, bottom left, bottom right. The first call gives the fill
	// and then four border strips. In the second, the border and the fill have zero alpha and
	// vanish, leaving eight shadow pieces around the box that are opaque towards it: the top left
	// piece has R only in its last corner. A shadow colour of -1 turns the shadow off.
	const struct {
		std::string call;
		std::vector<std::vector<uint32_t>> strips; // corner colours of each solid
	} cases[] = {
		{"UIL.DrawBorderRect(box(10,10,50,50), 2, 3, 0xFF0000FF, 0x40FFFFFF)",
		 {{0x40FFFFFF, 0x40FFFFFF, 0x40FFFFFF, 0x40FFFFFF},
		  {0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF},
		  {0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF},
		  {0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF},
		  {0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF}}},
		{"UIL.DrawBorderRect(box(10,10,50,50), 2, 3, 0x00FFFFFF, 0, 4, 0x80102030)",
		 {{T, T, T, R}, {T, T, R, R}, {T, T, R, T}, {T, R, T, R}, {R, T, R, T}, {T, R, T, T}, {R, R, T, T},
		  {R, T, T, T}}},
		{"UIL.DrawBorderRect(box(10,10,50,50), 2, 3, 0x00FFFFFF, 0, 4, -1)", {}},
	};
	for (const auto& c : cases) {
		ClearStream(BuildStream);
		EXPECT_EQ(Run(c.call), "");
		const std::vector<Solid> solids = StreamItems<Solid>(rtSolid);
		ASSERT_EQ(solids.size(), c.strips.size()) << c.call;
		for (size_t i = 0; i < solids.size(); ++i)
			EXPECT_EQ(std::vector<uint32_t>(std::begin(solids[i].colors), std::end(solids[i].colors)), c.strips[i])
				<< c.call << " strip " << i;
	}
	const std::vector<Solid> shadow = [&] {
		ClearStream(BuildStream);
		Run("UIL.DrawBorderRect(box(10,10,50,50), 2, 3, 0x00FFFFFF, 0, 4, 0x80102030)");
		return StreamItems<Solid>(rtSolid);
	}();
	// The shadow lies outside the box, so a size of 4 around 10 to 50 reaches from 6 to 54.
	EXPECT_EQ(shadow[0].rect, BuilderBox(6, 6, 10, 10));
	EXPECT_EQ(shadow[7].rect, BuilderBox(50, 50, 54, 54));
}

TEST_F(UILBuilderTest, BackBufferRectsAndTheNinePatchSplit)
{
	MOR::Box sources[9], dests[9];
	ASSERT_TRUE(VEX::SplitNinePatch(BuilderBox(0, 0, 200, 100), BuilderBox(0, 0, 100, 50), 10, 5, 20, 10, true, false, 0,
									0, sources, dests));
	// Scales of 0 make the split use the ratio of destination to source, here 200 / 100 = 2. With
	// the flip the right margin of 20 comes first and becomes 40 wide, and the left margin of 10
	// ends the centre at 200 - 20 = 180. Vertically the margins 5 and 10 put the centre between 10
	// and 80.
	EXPECT_EQ(sources[0], BuilderBox(80, 0, 100, 5)) << "flipX: the right column at the left";
	EXPECT_EQ(dests[0], BuilderBox(0, 0, 40, 10)) << "with the right margin's scaled width";
	EXPECT_EQ(dests[4], BuilderBox(40, 10, 180, 80));
	EXPECT_FALSE(VEX::SplitNinePatch(BuilderBox(0, 0, 200, 100), BuilderBox(0, 0, 0, 50), 0, 0, 0, 0, false, false,
									 1000, 1000, sources, dests));

	// Has to exist before the script runs, since the rects are expected to carry a texture.
	PutTexture("CommonAssets/System/white.dds", 4, 4);
	EXPECT_EQ(Run("UIL.DrawBackBufferRect(box(0,0,40,40), box(0,0,40,40), 3, 0xFF00FF00, '', point(1000,1000), 4, 4, "
				  "4, 4)\n"
				  "UIL.DrawBackBufferRect(box(0,0,40,40), box(0,0,0,40), 3, 0xFF00FF00, '', point(1000,1000), 4, 4, "
				  "4, 4)"),
			  "");
	const std::vector<UILBackBufferRect> rects = StreamItems<UILBackBufferRect>(rtBackBufferRect);
	// The first call gives the nine slices. The second has a source of zero width, which the split
	// refuses, and adds none.
	ASSERT_EQ(rects.size(), 9u) << "a source without width draws nothing";
	EXPECT_EQ(rects[4].rect, BuilderBox(4, 4, 36, 36));
	EXPECT_EQ(rects[4].margin, 3);
	EXPECT_EQ(rects[4].color, 0xFF00FF00u);
	EXPECT_NE(rects[4].texture, nullptr) << "the white texture";
}

// --- Script text and font functions -------------------------------------------------------------

TEST_F(UILBuilderTest, TrimmingKeepsWhatFitsAndReadsTags)
{
	PutTexture("UI/Coin.dds", 64, 64);
	// Limits are built from measured widths and not from fixed numbers, so the cases hold for
	// whatever sizes the font yields.
	const auto width = [&](const char* text) { return BT::MeasureText(text, text + std::strlen(text), m_font).x; };
	const int32_t full = width("Hello world"), dots = width("...");
	const std::string f = std::to_string(m_font);
	// Text that fits comes back unchanged, tags included. Otherwise the dots must fit as well,
	// which is why most limits add their width. A single trailing mark that does not fit is
	// dropped without dots. Images count with their scaled width, 64 and then 32 at 50 percent,
	// and a missing image counts nothing. In the trimmed results the font tag is gone while the
	// tags of existing images stay, and an unfinished tag ends the text.
	const struct {
		std::string text;
		int32_t maxWidth;
		std::string want;
	} cases[] = {
		{"Hello world", full, "Hello world"},
		{"Hello <b>world", 100000, "Hello <b>world"},
		{"Hello world.", full, "Hello world"},
		{"Hello world", width("Hello wo") + dots, "Hello wo..."},
		{"Hello <font x>world and more", width("Hello world an") + dots, "Hello world an..."},
		{"Hi <b", width("Hi ") + dots, "Hi "},
		{"<image UI/Coin.dds> <imagescale 50><image UI/Coin.dds>x y z w",
		 64 + width(" ") + 32 + dots + 2, "<image UI/Coin.dds> <imagescale 50><image UI/Coin.dds>..."},
		{"<image UI/None.dds>Hello world!", full, "Hello world"},
	};
	for (const auto& c : cases)
		EXPECT_EQ(VEX::TrimTextToWidth(c.text, m_font, c.maxWidth, 0, "..."), c.want) << c.text;
	// Without a usable font nothing can be measured, and the result is three dots whatever suffix
	// was passed.
	EXPECT_EQ(VEX::TrimTextToWidth("Hello world", -1, 1000, 0, "~"), "...");

	// The end is the index just behind the closing bracket, or where reading stopped. Words are
	// split at single spaces, so two spaces give an empty argument, and only the second word is
	// kept as the argument. An opening bracket inside a word belongs to it, but one at the start
	// of a word ends the tag unclosed: "<a <b>" stops at index 3.
	const struct {
		const char* text;
		bool closed;
		int32_t words;
		const char* name;
		const char* argument;
		size_t end;
	} tags[] = {
		{"<b>", true, 1, "b", "", 3},        {"<b >", true, 1, "b", "", 4},
		{"<scale 200>x", true, 2, "scale", "200", 11}, {"<image  x>", true, 2, "image", "", 10},
		{"<a b c>", true, 2, "a", "b", 7},   {"<b", false, 1, "b", "", 2},
		{"<b<c>", true, 1, "b<c", "", 5},   {"<>", true, 0, "", "", 2},
		{"<a <b>", false, 1, "a", "", 3},
	};
	for (const auto& t : tags) {
		const VEX::TextTag tag = VEX::ParseTextTag(t.text, 0);
		EXPECT_EQ(tag.closed, t.closed) << t.text;
		EXPECT_EQ(tag.words, t.words) << t.text;
		EXPECT_EQ(tag.name, t.name) << t.text;
		EXPECT_EQ(tag.argument, t.argument) << t.text;
		EXPECT_EQ(tag.end, t.end) << t.text;
	}
}

TEST_F(UILBuilderTest, TextAndFontFunctionsReportTheirErrors)
{
	const std::string f = std::to_string(m_font);
	// A null report demands an empty log. The byte string in the two measuring cases is one
	// character of two bytes, so a start or an end between them is refused. A number given as a
	// string is not accepted as a font id, whereas a fractional id is cut down, 7.9 to 7.
	const struct {
		std::string code; // checked script
		const char* report;
	} cases[] = {
		{"a = UIL.TrimText('x', 1, 2) check(a == 'Missing params')", "VEX::l_uilTrimText: nargs >= 4"},
		{"check(UIL.TrimText('Hello', 999, 5, 0, '~') == '...')", nullptr},
		{"check(UIL.TrimText('Hello', 'DejaVu Sans, 12', 100000, 0) == 'Hello')", nullptr},
		{"check(select('#', UIL.TrimText('Hello', '3', 1, 0)) == 0)", "Expected number"},
		{"check(select('#', UIL.MeasureText('\\xC3\\xA9', 0, 2)) == 0)", "Not a proper leading starting byte."},
		{"check(select('#', UIL.MeasureText('\\xC3\\xA9', 0, 1, 1)) == 0)", "Not a proper leading ending byte."},
		{"check(select('#', UIL.MeasureText('a', -1)) == 0)", "Invalid font id"},
		{"check(select('#', UIL.MeasureText('a', '3')) == 0)", "Expected number"},
		{"check(select('#', UIL.MeasureToCharStart('abc', 0)) == 0)", "Positive char index expected"},
		{"a, b = UIL.MeasureToCharStart('abc', 1) check(a == 0)", nullptr},
		{"check(UIL.GetFontID(7.9) == 7)", nullptr},
		{"check(UIL.GetFontID('DejaVu Sans, 12') == " + f + ")", nullptr},
		{"check(select('#', UIL.GetFontID()) == 0)", "VEX::l_uilGetFontID: Invalid Number of Arguments"},
		{"check(UIL.GetFontDescription(" + f + ") == 'DejaVu Sans, 12' and UIL.GetFontDescription(999) == '')",
		 nullptr},
		{"UIL.SetFont('DejaVu Sans, 12') check(UIL.GetFont() == 'DejaVu Sans, 12') UIL.SetFont('') "
		 "check(UIL.GetFont() == '')",
		 nullptr},
		{"UIL.SetFont(1, 2)", "VEX::l_uilSetFont: Invalid Number of Arguments"},
		{"check(UIL.AreGlyphsValid(" + f + ", 'abc') == true and UIL.AreGlyphsValid(999, 'abc') == false)", nullptr},
		{"check(#UIL.GetAllFontNames() == 6)", nullptr},
		{"check(select('#', UIL.LoadFontFileList('x')) == 0)", "VEX::l_uilLoadFontFileList: Expected vector<string>"},
		{"UIL.DrawText('x')", "VEX::l_uilDrawText: Invalid Number of Arguments"},
		{"UIL.StretchText('x')", "VEX::l_uilStretchText: Invalid Number of Arguments"},
		{"UIL.StretchTextSDF('x')", "VEX::l_uilStretchTextSDF: Invalid Number of Arguments"},
		{"UIL.DrawText('x', box(0,0,1,1))", "Expected point"},
		{"UIL.DrawText('x', point(0,0), -2)", "Invalid font"},
		{"UIL.StretchTextOutline('x', box(0,0,1,1), 1)", "VEX::l_uilStretchTextOutline: Invalid Number of Arguments"},
		{"check(UIL.StretchTextOutline('x', 'y', 1, 2) == nil)", "VEX::l_uilStretchTextOutline: Expected box"},
		{"UIL.StretchTextShadow('x', box(0,0,1,1), 1, 2)", "VEX::l_uilStretchTextShadow: Invalid Number of Arguments"},
		{"UIL.StretchTextShadow(string.rep('a', 70000), box(0,0,1,1), 1, 2, point(1,1))", "Text too long"},
		{"UIL.StretchTextShadow('a', box(0,0,1,1), 0, 1, 1, 2, point(1,1), 0, 3)", "Expected boolean or nil"},
		{"UIL.StretchTextSDF('a', box(0,0,1,1), '')", "Invalid font"},
	};
	for (const auto& c : cases) {
		ClearStream(BuildStream);
		EXPECT_EQ(Run(c.code), "") << c.code;
		const std::string log = m_log.Take();
		if (c.report) {
			EXPECT_NE(log.find(c.report), std::string::npos) << c.code << "\n" << log;
		}
		else {
			EXPECT_EQ(log, "") << c.code;
		}
		// Only the failing calls are required to leave the stream empty.
		EXPECT_TRUE(!c.report || BuildStream.Empty()) << c.code;
	}
	// The image tag width in TrimText and the measured sizes.
	EXPECT_EQ(Run("a, b = UIL.MeasureText('Hello world', 'DejaVu Sans, 12')\n"
				  "c, d = UIL.MeasureText('Hello world', " + f + ", 1, 5)\n"
				  "check(b == 17 and d == 17 and c < a and c > 0)"),
			  "");
}

TEST_F(UILBuilderTest, TextDrawingFunctionsAppendTheirPieces)
{
	const std::string f = std::to_string(m_font);
	// Plain text gives one picture per word, and an outline or shadow doubles that, so "Hello
	// world" yields 2 or 4. For distance field text the count shows which options were read: an
	// unknown name is skipped together with its value, and the pairs after it still apply.
	const struct {
		std::string call;
		size_t pictures;
		const char* report;
	} cases[] = {
		{"UIL.DrawText('Hello world', point(10, 10))", 2, nullptr},
		{"UIL.StretchText('Hello world', box(0, 0, 100, 40), 'DejaVu Sans, 12', 0xFF00FF00, 0, 3)", 2, nullptr},
		{"UIL.StretchTextOutline('Hello world', box(0, 0, 100, 40), 0xFF000000, 2)", 4, nullptr},
		{"UIL.StretchTextShadow('Hello world', box(0, 0, 100, 40), 0xFF000000, 2, point(1, 1))", 4, nullptr},
		{"UIL.StretchTextShadow('Hi', box(0, 0, 100, 40), " + f + ", 1, 1, 2, point(1, 1), 0, true)", 2, nullptr},
		{"UIL.StretchTextSDF('Hi', box(0, 0, 100, 40), " + f + ", 'glow_size', 5000, 'bad', 1, 'outline_width', 100)",
		 3, "Invalid field name."},
		{"UIL.StretchTextSDF('Hi', box(0, 0, 100, 40), " + f + ", {}, 1, 'glow_size', 5000)", 2,
		 "Invalid field name."},
	};
	for (const auto& c : cases) {
		ClearStream(BuildStream);
		EXPECT_EQ(Run(c.call), "") << c.call;
		const std::string log = m_log.Take();
		if (c.report) {
			const size_t at = log.find(c.report);
			EXPECT_NE(at, std::string::npos) << c.call << "\n" << log;
			// One bad name must lead to one message, even when several pieces are drawn from the
			// same options.
			EXPECT_EQ(log.find(c.report, at + 1), std::string::npos) << "reported once";
		}
		else {
			EXPECT_EQ(log, "") << c.call;
		}
		EXPECT_EQ(StreamPictures().size(), c.pictures) << c.call;
	}
	// "angle" 5400 is a quarter turn, a negative one the other way.
	for (const int32_t angle : {5400, -5400}) {
		ClearStream(BuildStream);
		// The script angle is in minutes of arc: 5400 / 60 = 90 degrees, which the picture stores
		// as pi / 2 radians.
		Run("UIL.StretchTextSDF('Hi', box(0, 0, 100, 40), " + f + ", 'angle', " + std::to_string(angle) + ")");
		ASSERT_EQ(StreamPictures().size(), 1u);
		EXPECT_FLOAT_EQ(StreamPictures()[0].rotation, float(angle > 0 ? M_PI / 2 : -M_PI / 2));
	}
}

TEST_F(UILBuilderTest, ScriptRenderersRunOnEveryRebuild)
{
	// The function counts its own calls. Registering the name twice makes two renderers, while the
	// table is not a name and adds none, so one rebuild has to raise the counter to 2.
	EXPECT_EQ(Run("a = 0 function UILBuilderTestDraw() a = a + 1 end\n"
				  "UIL.Register('UILBuilderTestDraw') UIL.Register('UILBuilderTestDraw', 3) UIL.Register({})"),
			  "");
	// The update is meant to rebuild the stream only when something has changed, so each round
	// first marks it as outdated.
	Invalidate();
	UpdateDrawStream();
	EXPECT_EQ(Run("check(a == 2, a)"), "") << "two renderers of one name";
	// After the release another rebuild must leave the counter at 2, which shows that neither
	// registration survived.
	VEX::ReleaseScriptRenderers();
	Invalidate();
	UpdateDrawStream();
	EXPECT_EQ(Run("check(a == 2, a)"), "");
}

} // namespace
