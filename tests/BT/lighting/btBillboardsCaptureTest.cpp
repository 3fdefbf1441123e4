// Billboard capture: grid directions, one cell's atlas texels and borders,
// and the files written by the task that completes the grid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

#include "BT/lighting/btBillboards.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "tests/MOR/fs/fsTestSupport.h"
#include "tests/VEX/script/scriptLibTestSupport.h"

namespace {

// The middle of the grid looks straight up and the middle of a side lies on the horizon: x = n, y
// = n / 2 gives (0.7071, 0.7071, 0) times d. Results are truncated, so d = 1000 expects 707 and d
// = 4096 expects 2896.
TEST(BillboardCapture, GridPositionsMapToHemisphereDirections)
{
	struct Case {
		float x, y, n;
		int32_t d;
		int32_t out[3];
	} const cases[] = {
		{8, 8, 16, 1000, {0, 0, 1000}},
		{16, 8, 16, 1000, {int32_t(0.7071068 * 1000), int32_t(0.7071068 * 1000), 0}},
		{64, 32, 64, 4096, {int32_t(0.7071068 * 4096), int32_t(0.7071068 * 4096), 0}},
		{8, 16, 16, 1000, {707, -707, 0}},
		{0, 0, 0, 1000, {0, 0, 0}}, // n = 0 has no direction
	};
	for (const Case& c : cases) {
		// Left unset, so the n = 0 row passes only if the function writes the zeros itself.
		int32_t out[3];
		BT::BillboardMapDirection(c.x, c.y, c.n, c.d, out);
		for (int i = 0; i < 3; ++i)
			EXPECT_EQ(out[i], c.out[i]) << c.x << " " << c.y << " " << i;
	}
}

// A capture of S = 128 on a W x W grid and its tasks, run here.
class BillboardCaptureCells : public test::ScriptLibTest {
protected:
	// S = 128 and W = 2 give four cells, 0 to 3, in atlases 256 texels a side. The settings are
	// globals, so their old values are kept for the destructor to put back.
	BillboardCaptureCells()
	{
		BT::RegisterBillboardsLua(L);
		m_size = BT::BillboardScreenshotCaptureSize.m_value;
		m_grid = BT::BillboardScreenshotGridWidth.m_value;
		BT::BillboardScreenshotCaptureSize.m_value = 128;
		BT::BillboardScreenshotGridWidth.m_value = 2;
	}
	~BillboardCaptureCells() override
	{
		// Whoever takes the pending tasks owns them. This frees those a test made but never ran,
		// for instance after a failed ASSERT.
		for (BT::BillboardFrameCaptureTask* task : BT::TakePendingBillboardCaptures())
			delete task;
		BT::CurrentBillboardCapture.reset();
		BT::BillboardScreenshotCaptureSize.m_value = m_size;
		BT::BillboardScreenshotGridWidth.m_value = m_grid;
		// Lua pads a short value list with nil, so the single nil clears all three globals.
		test::RunIn(L, "BillboardMap, BeginCaptureBillboardEntity, CaptureBillboardFrame = nil");
	}
	static void SetDepth(BT::BillboardFrameCaptureTask& task, int32_t row, int32_t column, float z)
	{
		// Rows are m_pitch bytes apart, which need not equal the width times 4. A depth is one
		// 4-byte float.
		std::memcpy(task.m_inputs[3].m_pixels + size_t(row) * task.m_inputs[3].m_pitch + size_t(column) * 4, &z, 4);
	}
	// Runs the tasks CaptureBillboardFrame made, with their inputs as given.
	void RunPending(void (*fill)(BT::BillboardFrameCaptureTask&) = nullptr)
	{
		// Taking the tasks empties the pending list, so a later call runs just those captured
		// since.
		for (BT::BillboardFrameCaptureTask* task : BT::TakePendingBillboardCaptures()) {
			if (fill)
				fill(*task);
			task->Run();
			delete task;
		}
	}
	int64_t m_size, m_grid;
};

TEST_F(BillboardCaptureCells, ScriptFunctionsAndTheirRefusals)
{
	// These cases need to come before any successful BeginCaptureBillboardEntity, since one of
	// them expects the refusal given when no capture exists.
	RunCases({
		{"local x, y, z = BillboardMap(8, 8, 16, 1000) check(x == 0 and y == 0 and z == 1000 and isint(z))",
		 ""},
		{"check(select('#', BillboardMap(1, 2)) == 0)", "BT::l_BillboardMap: Invalid Number of Arguments"},
		{"CaptureBillboardFrame(0, 0)", "BT::l_CaptureBillboardFrame: No capture started"},
		{"BeginCaptureBillboardEntity('a', 'b', 'c', 'd', 'e', {})", "BT::l_BeginCaptureBillboardEntity: Expected string"},
	});
	BT::BillboardScreenshotGridWidth.m_value = 100; // 12800 texels a side
	RunCases({{"BeginCaptureBillboardEntity()", "BT::l_BeginCaptureBillboardEntity: Invalid capture size"}});
	EXPECT_FALSE(BT::CurrentBillboardCapture);
	BT::BillboardScreenshotGridWidth.m_value = 2;
	RunCases({
		{"BeginCaptureBillboardEntity()", ""},
		{"CaptureBillboardFrame(0, 4)", "BT::l_CaptureBillboardFrame: Invalid cell"},
		{"CaptureBillboardFrame(0, -1)", "BT::l_CaptureBillboardFrame: Invalid cell"},
		{"CaptureBillboardFrame(0, 'x')", "BT::l_CaptureBillboardFrame: Expected number"},
		{"CaptureBillboardFrame(7, 3)", ""},
	});
	ASSERT_TRUE(BT::CurrentBillboardCapture);
	EXPECT_TRUE(BT::CurrentBillboardCapture->m_paths[0].empty()) << "no six paths: empty ones";
	// Of the four CaptureBillboardFrame calls above, the three refused ones must queue nothing.
	const std::vector<BT::BillboardFrameCaptureTask*> tasks = BT::TakePendingBillboardCaptures();
	ASSERT_EQ(tasks.size(), 1u);
	EXPECT_EQ(tasks[0]->m_a, 7);
	EXPECT_EQ(tasks[0]->m_cell, 3);
	delete tasks[0];
}

TEST_F(BillboardCaptureCells, ACellGetsItsTexelsAlphaAndBorders)
{
	RunCases({{"BeginCaptureBillboardEntity() CaptureBillboardFrame(0, 0) CaptureBillboardFrame(0, 3)", ""}});
	// Cell 3 sees geometry in rows 32 .. 95 and columns 48 .. 79.
	RunPending([](BT::BillboardFrameCaptureTask& task) {
		// Cell 0 keeps its inputs as created and serves as the empty cell in the checks below.
		if (task.m_cell != 3)
			return;
		for (int32_t i = 32; i < 96; ++i)
			for (int32_t j = 48; j < 80; ++j) {
				SetDepth(task, i, j, 0.5f);
				uint8_t* colour = task.m_inputs[1].m_pixels + size_t(i) * task.m_inputs[1].m_pitch + size_t(j) * 4;
				colour[0] = 200, colour[1] = 100, colour[2] = 50;
			}
	});
	const BT::BillboardCapture& capture = *BT::CurrentBillboardCapture;
	const uint8_t* empty = &capture.m_borders[0];
	EXPECT_EQ((std::vector<int>{empty[0], empty[1], empty[2], empty[3]}), (std::vector<int>{255, 251, 255, 251}));
	// Each cell has four border bytes, so cell 3 starts at byte 12. Columns 48 to 79 leave 48
	// texels on both sides, rows 32 to 95 leave 32. 48 / 64 x 255 = 191.25 gives 191, and 32 / 64
	// x 255 = 127.5 gives 128: rounded, unlike the truncated alpha below.
	const uint8_t* covered = &capture.m_borders[12];
	// Margins 48, 48, 32, 32 of half of 128.
	EXPECT_EQ((std::vector<int>{covered[0], covered[1], covered[2], covered[3]}),
			  (std::vector<int>{191, 191, 128, 128}));

	// Atlas 0: cell 3 starts at row 128, column 128 of the 256-wide atlas.
	const auto texel = [&](int32_t atlas, int32_t row, int32_t column) {
		return &capture.m_atlases[atlas][(size_t(row) * 256 + size_t(column)) * 4];
	};
	EXPECT_EQ(texel(0, 128 + 40, 128 + 60)[0], 200);
	EXPECT_EQ(texel(0, 128 + 40, 128 + 60)[3], 255) << "covered";
	// Alpha outside the cover falls with distance and reaches 0 at S / 4 = 32 texels. The nearest
	// geometry to this corner is at row 32, column 48, about 58 texels away; column 40 below is 8
	// away, and 8 / 32 = 0.25.
	EXPECT_EQ(texel(0, 128 + 0, 128 + 0)[3], 0) << "no geometry within S / 4";
	EXPECT_EQ(texel(0, 128 + 40, 128 + 40)[3], 191) << "8 texels from the cover: trunc(255 - 0.25 x 255)";
	EXPECT_EQ(texel(0, 128 + 40, 128 + 40)[0], 200) << "filled from the visible texels";
	// The empty cell counts as done too.
	EXPECT_EQ(capture.m_framesDone.load(), 2);
}

TEST_F(BillboardCaptureCells, TheTaskCompletingTheGridWritesTheFilesOnce)
{
	test::TempFolder folder;
	FS::UnmountAll();
	// Mount returns null on success. With an empty mount path, the bare file names given to the
	// script land in the temporary folder.
	ASSERT_EQ(FS::Mount("", FS::mfWrite, "capture", new FS::CWinFS(folder.Path().c_str())), nullptr);
	RunCases({{"BeginCaptureBillboardEntity('a0.tga', 'a1.tga', 'a2.tga', 'a3.tga', 'a4.tga', 'borders.dds')\n"
			   "for f = 0, 2 do CaptureBillboardFrame(0, f) end",
			   ""}});
	RunPending();
	EXPECT_FALSE(std::filesystem::exists(folder / "borders.dds")) << "three of four cells";
	RunCases({{"CaptureBillboardFrame(0, 3)", ""}});
	RunPending();
	for (const char* name : {"a0.tga", "a1.tga", "a2.tga", "a3.tga", "a4.tga", "borders.dds"})
		EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
	// With the file gone, a second write by the extra task would show as its return.
	std::filesystem::remove(folder / "borders.dds");
	// A fifth task (a cell captured twice) neither writes again nor touches
	// freed memory.
	RunCases({{"CaptureBillboardFrame(0, 1)", ""}});
	RunPending();
	EXPECT_FALSE(std::filesystem::exists(folder / "borders.dds"));
	FS::UnmountAll();
}

} // namespace
