/*
 * Tests how a mouse cursor is made from an image file, cached and handed to the window. Small
 * Targa images are built in memory and written to a temporary folder, which is the one mount while
 * a test runs. Setting a cursor stores it in the window as current and as pending, and pumping
 * messages takes the pending one. The tests read those two fields to tell a new cursor from a
 * cached, failed or held-back one.
 */
#include "tests/VEX/input/windowTestSupport.h"

#include "MOR/fs/fsWinFS.h"

#include <cstring>
#include <filesystem>
#include "VEX/input/appCursor.h"
#include "tests/MOR/fs/fsTestSupport.h"
#include "testSupport.h"

namespace {

// An uncompressed 32-bit Targa image, top row first; pixels are given as
// (x, y) of the opaque ones on a transparent ground.
std::string Tga(int w, int h, std::initializer_list<std::pair<int, int>> opaque)
{
	std::string t(18, '\0');
	t[2] = 2;
	t[12] = char(w), t[13] = char(w >> 8);
	t[14] = char(h), t[15] = char(h >> 8);
	t[16] = 32;
	t[17] = 0x28; // top-left origin, 8 alpha bits
	// Pixels are 4 bytes with alpha last, so the zero fill makes them transparent and setting byte
	// 3 makes one opaque.
	std::string pixels(size_t(w) * h * 4, '\0');
	for (auto [x, y] : opaque)
		pixels[(size_t(y) * w + x) * 4 + 3] = char(0xFF);
	return t + pixels;
}

class CursorTest : public test::WindowTest {
protected:
	void SetUp() override
	{
		test::WindowTest::SetUp();
		// Mounts left by the base setup go first, so paths resolve through this test's file system
		// alone.
		FS::UnmountAll();
		ASSERT_EQ(FS::Mount("", 0, "test", m_fs.get()), nullptr);
	}
	void TearDown() override
	{
		FS::UnmountAll();
		test::WindowTest::TearDown();
	}
	std::string Path(const std::string& name) { return m_folder / name; }

	test::TempFolder m_folder;
	MOR::RCPtr<FS::CWinFS> m_fs = new FS::CWinFS();
};

TEST_F(CursorTest, HotSpotIsTheMeanOfTheVisiblePixels)
{
	struct Case {
		std::initializer_list<std::pair<int, int>> opaque;
		int x, y;
	};
	// The mean is cut to whole pixels: (0, 0) and (5, 9) give 5 / 2 = 2 and 9 / 2 = 4. With no
	// visible pixel the result is 0, 0.
	const Case cases[] = {{{{3, 7}}, 3, 7}, {{{0, 0}, {5, 9}}, 2, 4}, {{}, 0, 0}};
	for (const Case& c : cases) {
		// The hot spot is read from a side file whose .hotspot replaces the image's extension.
		m_folder.Put("ui/arrow.hotspot", Tga(16, 16, c.opaque));
		int32_t x = -1, y = -1;
		VEX::ReadCursorHotspot(Path("ui/arrow.tga").c_str(), &x, &y);
		EXPECT_EQ(x, c.x);
		EXPECT_EQ(y, c.y);
	}
	int32_t x = -1, y = -1;
	VEX::ReadCursorHotspot(Path("ui/missing.tga").c_str(), &x, &y);
	EXPECT_EQ(x, 0);
	EXPECT_EQ(y, 0);
	// A path without a known extension is its own side file.
	m_folder.Put("ui/pointer.png.x", Tga(8, 8, {{6, 1}}));
	VEX::ReadCursorHotspot(Path("ui/pointer.png.x").c_str(), &x, &y);
	EXPECT_EQ(x, 6);
	EXPECT_EQ(y, 1);
}

TEST_F(CursorTest, CacheLoadsOnceAndKeepsFailures)
{
	m_folder.Put("ui/arrow.tga", Tga(8, 8, {{1, 1}}));
	VEX::CursorCache cache;
	test::LogCapture log;
	VEX::SetCursorFromFile(cache, Path("ui/arrow.tga").c_str());
	platform::Cursor* arrow = window.m_cursor.load();
	ASSERT_NE(arrow, nullptr);
	EXPECT_EQ(window.m_pendingCursor.load(), arrow);
	EXPECT_NE(window.m_deltaCursor.load(), nullptr) << "the invisible cursor comes with the first";
	Pump();
	EXPECT_EQ(window.m_pendingCursor.load(), nullptr);

	// With the file gone, the second set can succeed only from the cache.
	std::filesystem::remove(Path("ui/arrow.tga"));
	VEX::SetCursorFromFile(cache, Path("ui/arrow.tga").c_str());
	EXPECT_EQ(window.m_cursor.load(), arrow) << "the second set comes from the cache";

	for (int i = 0; i < 2; ++i)
		VEX::SetCursorFromFile(cache, Path("ui/none.tga").c_str());
	EXPECT_EQ(window.m_cursor.load(), arrow) << "a missing file keeps the cursor shown";
	const std::string text = log.TakeLines();
	const std::string message = "Could not create cursor from file: " + Path("ui/none.tga");
	EXPECT_NE(text.find(message), std::string::npos);
	EXPECT_EQ(text.find(message), text.rfind(message)) << "logged once";

	VEX::SetCursorFromFile(cache, "");
	EXPECT_EQ(window.m_cursor.load(), nullptr);
	EXPECT_EQ(cache.m_current, arrow) << "the empty path leaves the cache alone";
}

TEST_F(CursorTest, DeltaModeStoresTheCursorUntilItEnds)
{
	m_folder.Put("a.tga", Tga(4, 4, {{0, 0}}));
	m_folder.Put("b.dds", "not an image");
	VEX::CursorCache cache;
	VEX::SetCursorFromFile(cache, Path("a.tga").c_str());
	Pump();
	window.SetMouseDeltaMode(true);
	// The exchange also empties the pending slot, so the null check below proves that setting a
	// cursor in delta mode hands nothing to the window.
	EXPECT_EQ(window.m_pendingCursor.exchange(nullptr), window.m_deltaCursor.load());
	m_folder.Put("c.tga", Tga(4, 4, {{1, 1}}));
	VEX::SetCursorFromFile(cache, Path("c.tga").c_str());
	EXPECT_EQ(window.m_pendingCursor.load(), nullptr);
	window.SetMouseDeltaMode(false);
	EXPECT_EQ(window.m_pendingCursor.load(), window.m_cursor.load());
	EXPECT_NE(window.m_cursor.load(), nullptr);
}

} // namespace
