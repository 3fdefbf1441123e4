// Raw grid files: the cell memory of a square grid, side from the length.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "MOR/core/appRegistry.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/grids/crBitGrid.h"
#include "MOR/grids/crComputeGrid.h"
#include "MOR/streams/crBlock.h"
#include "VEX/terrain/luaRandomMap.h"
#include "tests/MOR/fs/fsTestSupport.h"
#include "tests/VEX/script/scriptLibTestSupport.h"

namespace {

// The cell count is length * 8 / bits, and the side is its exact square root: 524288 * 8 / 16 =
// 262144 = 512 * 512.
TEST(RawGridSide, TheLengthMustMakeASquareOfWholeCells)
{
	struct Case {
		uint64_t length;
		int32_t bits;
		int64_t side;
	};
	// -1 marks a refused length: 3 bytes do not make whole 16-bit cells, and 524288 8-bit cells
	// make no square. Zero bytes give side 0, a valid empty grid. Side 16383 passes while 16384 is
	// refused, and UINT64_MAX must fail although its bit count does not fit 64 bits.
	const Case cases[] = {
		{524288, 16, 512}, {1048576, 32, 512}, {524288, 8, -1}, {0, 8, 0}, {9, 8, 3},
		{10, 8, -1},       {3, 16, -1},        {16383ull * 16383, 8, 16383}, {16384ull * 16384, 8, -1},
		{UINT64_MAX, 8, -1},
	};
	for (const Case& c : cases)
		EXPECT_EQ(VEX::RawGridSide(c.length, c.bits), c.side) << c.length << " " << c.bits;
}

TEST(RawGridLoad, ABadLengthOrPaddedBitsLeaveTheReasonAndAGoodOneFills)
{
	uint8_t bytes[10];
	for (int i = 0; i < 10; ++i)
		bytes[i] = uint8_t(i);
	const char* check = nullptr;

	MOR::ComputeGrid<MOR::uint16> u16;
	// An odd 5 x 7 shape makes a refused load visible: the width must still be 5 afterwards.
	u16.Init(5, 7, 1);
	MOR::RCPtr<MOR::CStaticMemBlock> block = new MOR::CStaticMemBlock(bytes, 10);
	// Ten bytes are five 16-bit cells, no square. A format refusal is only the returned reason;
	// check stays null.
	EXPECT_STREQ(VEX::LoadRawGrid(*block, u16, check), "Invalid Format");
	EXPECT_EQ(check, nullptr);
	EXPECT_EQ(u16.m_width, 5);

	// Eight bytes are four cells, so the grid shrinks to 2 x 2. Cell (1, 1) is the last one, bytes
	// 6 and 7, read low byte first as 0x0706.
	block = new MOR::CStaticMemBlock(bytes, 8);
	EXPECT_EQ(VEX::LoadRawGrid(*block, u16, check), nullptr);
	ASSERT_EQ(u16.m_width, 2);
	EXPECT_EQ(u16.GetValue(1, 1), 0x0706u);

	// A 3 x 3 grid of 8-bit cells packs into three words, not nine bytes.
	MOR::BitGrid<8> bits;
	block = new MOR::CStaticMemBlock(bytes, 9);
	EXPECT_NE(VEX::LoadRawGrid(*block, bits, check), nullptr);
	EXPECT_STREQ(check, "gGrid->GetSizeInBytes() == uBlockSize");
}

class RawGridFiles : public test::MountTableTest {
protected:
	void SetUp() override
	{
		MountTableTest::SetUp();
		VEX::RegisterLuaModules(L);
		FS::Mount("", FS::mfWrite, "raw", m_fs, m_dir.Path().c_str());
	}
	void TearDown() override
	{
		// Collects dropped script grids while the mounts and file system of the fixture still
		// exist.
		EXPECT_EQ(test::RunIn(L, "collectgarbage()"), "");
		MountTableTest::TearDown();
	}
	std::filesystem::path File(const char* name) const { return std::filesystem::path(m_dir.Path()) / name; }

	test::LogCapture log;
	test::TempFolder m_dir;
	MOR::RCPtr<FS::CWinFS> m_fs = new FS::CWinFS();
	lua_State* L = test::MainLuaState();
};

TEST_F(RawGridFiles, SquareGridsRoundTripAndBadFilesLeaveTheGrid)
{
	// Read as 8-bit cells the same 524288 bytes make no square, so b keeps its size; a missing
	// file leaves h alone too.
	EXPECT_EQ(test::RunIn(L, "local g = NewComputeGrid(512, 512, 'u', 16, 3) g:set(511, 7, 60000)\n"
							 "check(GridSaveRaw('a.raw', g) == nil)\n"
							 "local h = NewComputeGrid(1, 1, 'u', 16) check(GridLoadRaw('a.raw', h) == nil)\n"
							 "check(h:size() == 512 and h:hash() == g:hash())\n"
							 "local b = NewComputeGrid(9, 9, 'u', 8)\n"
							 "check(GridLoadRaw('a.raw', b) == 'Invalid Format' and b:size() == 9)\n"
							 "check(GridLoadRaw('missing.raw', h) == 'File Not Found' and h:size() == 512)\n"),
			  "");
	EXPECT_EQ(std::filesystem::file_size(File("a.raw")), 524288u);
	EXPECT_TRUE(log.Take().empty());

	{
		std::ofstream(File("empty.raw"), std::ios::binary).flush();
	}
	EXPECT_EQ(test::RunIn(L, "local g = NewComputeGrid(4, 4, 'u', 8) check(GridLoadRaw('empty.raw', g) == nil)\n"
							 "check(g:size() == 0)\n"),
			  "");
}

TEST_F(RawGridFiles, WrongArgumentsAndShapesAreReported)
{
	struct Case {
		const char* call;
		const char* report;
	};
	// a.raw does not exist here, so the load case with {} shows that arguments are checked before
	// the file is looked up.
	const Case cases[] = {
		{"GridSaveRaw('r.raw', NewComputeGrid(300, 200, 'u', 8))",
		 "VEX::lua_GridSaveRaw: gGrid->m_width == gGrid->m_height"},
		{"GridSaveRaw('r.raw', NewHierarchicalGrid(64, 64, 64, 16))", "VEX::lua_GridSaveRaw: pData"},
		{"GridSaveRaw('r.raw')", "VEX::lua_GridSaveRaw: Invalid Number of Arguments"},
		{"GridLoadRaw('a.raw', {})", "VEX::lua_GridLoadRaw: Grid expected"},
		{"GridLoadRaw({}, NewComputeGrid(1, 1, 'u', 8))", "VEX::lua_GridLoadRaw: Expected string"},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(test::RunIn(L, (std::string("check(") + c.call + " == 'Invalid Parameter')").c_str()), "")
			<< c.call;
		const std::string logged = log.Take();
		EXPECT_NE(logged.find(c.report), std::string::npos) << c.call << "\n" << logged;
	}
	// The refused saves must fail before the output file is created.
	EXPECT_FALSE(std::filesystem::exists(File("r.raw")));
}

} // namespace
