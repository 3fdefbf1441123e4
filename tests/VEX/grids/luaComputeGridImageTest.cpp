// Compute grids to and from image files through the script functions, on a
// scratch folder mounted as the root. Pictures are checked by reading them
// back: PNG and TGA are lossless.
#include "MOR/fs/fsWinFS.h"
#include "MOR/images/crDataFormat.h"
#include "MOR/images/crImageSave.h"
#include "tests/MOR/fs/fsTestSupport.h"
#include "tests/VEX/grids/computeGridTestSupport.h"

namespace {

// Gives each test its own folder and file system object. Both are members, so they outlive
// TearDown, where the mount that uses them is removed.
class ComputeGridImage : public test::ComputeGridScript {
protected:
	void SetUp() override
	{
		ComputeGridScript::SetUp();
		// Mounts are global to FS, so any left from before are dropped first; otherwise a file
		// name could resolve somewhere other than the scratch folder.
		FS::UnmountAll();
		// The empty mount point lets the scripts use plain names such as 'u8.png', and mfWrite is
		// needed because GridToImage creates files there.
		FS::Mount("", FS::mfWrite, "images", m_fs, m_dir.Path().c_str());
	}
	void TearDown() override
	{
		ComputeGridScript::TearDown();
		// Unmounting has to happen here, before the members are destroyed, so that no mount refers
		// to a deleted folder.
		FS::UnmountAll();
	}

	test::TempFolder m_dir;
	// The reference-counted pointer owns the file system for the whole test. It is declared after
	// m_dir and so is released before the folder goes.
	MOR::RCPtr<FS::CWinFS> m_fs = new FS::CWinFS();
};

// GridToImage returns false on success and an error string on failure, so the scripts compare with
// false explicitly. The extension is matched without regard to case, and a dot in a folder name,
// as in 'a.b/out', does not count as one.
TEST_F(ComputeGridImage, GridToImageChoosesTheWriterByExtension)
{
	// JPEG is lossy, so just its size is compared. 16-bit cells are reduced to 8 bits, 65535
	// reading back as 255. Bad formats, grid types and paths come back as the returned string
	// alone, whereas a missing extension or an empty path is also reported as an error.
	RunCases({
		{"local g = UGrid(8, {1, 2, 3, 40, 50, 60}, 3)\n"
		 "check(GridToImage('u8.TGA', g) == false and GridToImage('u8.png', g) == false)\n"
		 "check(Cells(ImageToGrids('u8.TGA')) == '1,2,3,40,50,60' and Cells(ImageToGrids('u8.png')) == Cells(g))\n"
		 "check(GridToImage('u8.jpg', g) == false) local jw, jh = ImageToGrids('u8.jpg'):size() check(jw == 3 and jh == 2)\n"
		 "check(GridToImage('wide.png', UGrid(16, {0, 65535, 65535, 0, 0, 0}, 2)) == false)\n"
		 "check(Cells(ImageToGrids('wide.png')) == '0,255,255,0,0,0')",
		 ""},
		{"check(GridToImage('a.b/out', UGrid(8, {1})) == 'Invalid Parameter')", "VEX::lua_GridToImage: pchExt"},
		{"check(GridToImage('noext', UGrid(8, {1})) == 'Invalid Parameter')", "VEX::lua_GridToImage: pchExt"},
		{"check(GridToImage('', UGrid(8, {1})) == 'Invalid Parameter')",
		 "VEX::lua_GridToImage: pchFilepath && *pchFilepath"},
		{"check(GridToImage('a.bmp', UGrid(8, {1})) == 'Invalid Format')", ""},
		{"check(GridToImage('a.tga', NewGrid(2, 2, 1)) == 'Grid Type Not Supported')", ""},
		{"check(GridToImage('no/such/a.tga', UGrid(8, {1})) == 'Path Not Found')", ""},
		{"check(GridToImage('a.tga', UGrid(8, {}, 0)) == 'Invalid Parameter')", ""},
		{"check(select('#', GridToImage('a.tga', nil)) == 0)", "VEX::lua_GridToImage: Grid expected"},
		{"check(select('#', GridToImage('a.tga')) == 0)", "VEX::lua_GridToImage: Invalid Number of Arguments"},
		{"check(select('#', GridToImage({}, UGrid(8, {1}))) == 0)", "VEX::lua_GridToImage: Expected string"},
	});
	// A refused write must not leave an empty or partial file behind.
	EXPECT_FALSE(m_dir.Has("a.bmp"));
	EXPECT_FALSE(m_dir.Has("a.tga"));
}

// The arguments after the grid are the mode, a value to ignore and the scaling flag. Scaled gray
// rounds, so 5 in 0 to 10 gives 127.5 and then 128, while GRAY24 truncates to 127. Unscaled values
// wrap: 300 becomes 44, and -2 becomes 255, as adding a half and truncating gives -1. The ignored
// value is left out of the range: with 7 ignored, 20, 7, 10, 15 scale over 10 to 20, and 7 falls
// below it to 0. In colour mode an ignored value outside the range is black.
TEST_F(ComputeGridImage, FloatGridsScaleIntoEightBits)
{
	// Each case writes the grid with the arguments given and reads back the
	// pixels of the first channel (all channels match for the gray modes).
	RunCases({
		{"function Written(g, ...) check(GridToImage('f.png', g, ...) == false) return Cells(ImageToGrids('f.png')) end\n"
		 "local range = FGrid({0, 5, 10, 2.5})\n"
		 "check(Written(range, nil, nil, true) == '0,128,255,64')\n"
		 "check(Written(range, 'GRAY24', nil, true) == '0,127,255,63')\n"
		 "check(Written(FGrid({256, 300, -2, 255.4})) == '0,44,255,255')\n"
		 "check(Written(FGrid({7, 7}), nil, nil, true) == '255,255')\n"
		 "check(Written(FGrid({7, 7}), nil, 7, true) == '7,7')\n"
		 "check(Written(FGrid({20, 7, 10, 15}), 'gray', 7, true) == '255,0,0,128')\n"
		 "check(Written(FGrid({7, 9, 9}), nil, 7, true) == '0,255,255')",
		 ""},
		// The ramp runs from blue (lowest) to red (highest); an ignored value
		// inside the range is drawn.
		{"check(GridToImage('c.png', FGrid({0, 10, 5}), 'Color', 5, true) == false)\n"
		 "local r, g, b = ImageToGrids('c.png')\n"
		 "check(Cells(r) == '0,255,0' and Cells(g) == '0,0,255' and Cells(b) == '255,0,0')\n"
		 "check(GridToImage('c.png', FGrid({0, 10, 20}), 'color', 20, true) == false)\n"
		 "r, g, b = ImageToGrids('c.png') check(Cells(r) == '0,255,0' and Cells(g) == '0,0,0' and Cells(b) == '255,0,0')",
		 ""},
	});
	// Written is a global in the script state, so it would outlive the case that defines it.
	EXPECT_EQ(test::RunIn(L, "Written = nil"), "");
}

TEST_F(ComputeGridImage, ImageToGridsReadsChannelsAndRawSquares)
{
	// A raw square is 256 x 256 cells of two bytes, 131072 bytes in all, without a header.
	std::string raw(131072, '\0');
	raw[2] = 1, raw[3] = 2; // cell (1, 0) = 0x0201
	// These are the last two bytes, cell (255, 255), which shows that the whole file is read.
	raw[131070] = '\xFF', raw[131071] = '\xFF';
	m_dir.Put("square.raw", raw);
	// Two bytes short, so the size no longer matches a full square.
	m_dir.Put("short.raw", raw.substr(2));
	// The PNG signature is right but no picture follows, so the failure comes from decoding and
	// not from recognising the format.
	m_dir.Put("junk.png", "\x89PNG\r\n\x1a\n not a picture");
	const uint8_t rgba[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	// A null result means success. The assertions stop the test here, since the script below would
	// otherwise fail on a missing file.
	ASSERT_EQ(MOR::SaveImagePNG("rgba.png", rgba, 2, 1, 8, MOR::fmt_unorm8_c4, 0), nullptr);
	// The same eight bytes now form two rows of two gray-alpha pixels, four bytes a row.
	ASSERT_EQ(MOR::SaveImagePNG("graya.png", rgba, 2, 2, 4, MOR::fmt_unorm8_c2, 0), nullptr);
	// A raw read gives one 16-bit grid and an RGBA picture gives one grid per channel. Failures
	// return exactly nil and a message, which the failure helper checks by counting the results.
	// The true flag is what selects raw reading: without it, square.raw is treated as a damaged
	// picture.
	RunCases({
		{"local g = ImageToGrids('square.raw', true) local w, h = g:size()\n"
		 "check(w == 256 and h == 256 and GridGet(g, 1, 0) == 513 and GridGet(g, 255, 255) == 65535)\n"
		 "check(select('#', ImageToGrids('square.raw', true)) == 1 and IsComputeGrid(g))\n"
		 "local r, g2, b, a = ImageToGrids('rgba.png') check(Cells(r) == '1,5' and Cells(b) == '3,7' and Cells(a) == '4,8')\n"
		 "local function failure(...) local n, x, e = select('#', ...), ... return n == 2 and x == nil and e end\n"
		 "check(failure(ImageToGrids('short.raw', true)) == 'Corrupted Raw Image')\n"
		 "check(failure(ImageToGrids('graya.png')) == 'Unsupported Format')\n"
		 "check(failure(ImageToGrids('junk.png')) == 'Corrupted Image')\n"
		 "check(failure(ImageToGrids('square.raw')) == 'Corrupted Image')\n"
		 "check(failure(ImageToGrids('missing.png')) == 'File Not Found')",
		 ""},
		{"check(ImageToGrids() == nil)", "VEX::lua_ImageToGrids: Invalid Number of Arguments"},
		{"check(ImageToGrids(5) == nil)", "VEX::lua_ImageToGrids: Expected string"},
		{"check(ImageToGrids('square.raw', 1) == nil)", "VEX::lua_ImageToGrids: Expected boolean or nil"},
	});
}

} // namespace
