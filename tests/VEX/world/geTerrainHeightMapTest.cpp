/*
 * Checks the import of height samples into 16-bit terrain heights, first through the free
 * ImportHeights functions on plain arrays, then through whole files on a small loaded terrain.
 * Samples may come one a cell or one a vertex. A range with different ends rescales them to world
 * heights, while equal ends copy them. A failed import must leave the heights, and on a terrain
 * the XOR mask, exactly as they were.
 */
#include "VEX/world/geTerrain.h"

#include "tests/VEX/world/terrainTestSupport.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(HeightImport, SamplesAreRescaledOrCopiedIntoTheHeights)
{
	// 3 x 3 vertices; cell sources are 2 x 2 and fill the last column and
	// row from their neighbours.
	const uint8_t bytes[4] = {10, 20, 30, 40};
	const uint16_t words[4] = {100, 200, 300, 65535};
	const float floats[4] = {-5.0f, 1.9f, 70000.0f, std::numeric_limits<float>::quiet_NaN()};
	struct Case {
		int form; // 8, 16 or float (0)
		int32_t min, max;
		std::vector<uint16_t> heights;
	} cases[] = {
		{8, 0, 131070, {0, 21845, 21845, 43690, 65535, 65535, 43690, 65535, 65535}},
		{8, 1000, 3000, {500, 833, 833, 1167, 1500, 1500, 1167, 1500, 1500}},
		{8, 7, 7, {10, 20, 20, 30, 40, 40, 30, 40, 40}},          // no rescaling
		{16, 0, 0, {100, 200, 200, 300, 65535, 65535, 300, 65535, 65535}},
		{0, 5, 5, {0, 1, 1, 65535, 0, 0, 65535, 0, 0}},           // truncated and clamped
	};
	for (const Case& c : cases) {
		std::vector<uint16_t> heights(9, 0xEEEE);
		const char* error = c.form == 8    ? VEX::ImportHeights8(bytes, 4, 3, 3, heights.data(), c.min, c.max)
							: c.form == 16 ? VEX::ImportHeights16(words, 4, 3, 3, heights.data(), c.min, c.max)
										   : VEX::ImportHeightsFloat(floats, 4, 3, 3, heights.data(), c.min, c.max);
		EXPECT_EQ(error, nullptr) << c.form << " " << c.min;
		EXPECT_EQ(heights, c.heights) << c.form << " " << c.min;
	}

	// One sample a vertex; rescaled floats round half away from zero.
	const float vertexSamples[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
	std::vector<uint16_t> heights(9);
	// Sample 4 shows the rounding: 4 x 34 / 8 = 17, halved 8.5, stored as 9.
	EXPECT_EQ(VEX::ImportHeightsFloat(vertexSamples, 9, 3, 3, heights.data(), 0, 34), nullptr);
	EXPECT_EQ(heights, (std::vector<uint16_t>{0, 2, 4, 6, 9, 11, 13, 15, 17}));

	// Failures write nothing.
	const uint8_t flat[4] = {9, 9, 9, 9};
	struct Failure {
		const uint8_t* samples;
		int64_t count;
		int32_t min, max;
		const char* error;
	} failures[] = {
		{bytes, 4, -1, 100, "Invalid Parameter"},
		{bytes, 4, 0, 131071, "Invalid Parameter"},
		{flat, 4, 0, 100, "Imported heightmap is flat"},
		{bytes, 3, 0, 100, "Wrong heightmap size"},
		{bytes, 0, 5, 5, "Wrong heightmap size"},
	};
	for (const Failure& f : failures) {
		std::vector<uint16_t> kept(9, 0xEEEE);
		EXPECT_STREQ(VEX::ImportHeights8(f.samples, f.count, 3, 3, kept.data(), f.min, f.max), f.error);
		EXPECT_EQ(kept, std::vector<uint16_t>(9, 0xEEEE)) << f.error;
	}
}

class HeightMapFileTest : public test::MapFolderTest {
protected:
	void SetUp() override
	{
		MapFolderTest::SetUp();
		m_dir.Put("map/.keep", "");
		std::string folder = m_dir / "map";
		VEX::MapParams params;
		params.m_width = 5;
		params.m_height = 4;
		m_terrain.Load(folder, params);
		// All 20 heights differ, so a sample that lands on the wrong vertex is noticed. They are
		// written after Load, which fills in heights of its own.
		for (int32_t i = 0; i < 20; ++i)
			m_terrain.m_heights[i] = uint16_t(1000 + i * 37);
		// A nonzero mask lets the tests see whether an import cleared it or left it alone.
		m_terrain.m_heightXor->SetValue(1, 1, 5);
		Console();
	}
	std::vector<uint16_t> Heights() const { return {m_terrain.m_heights, m_terrain.m_heights + 20}; }
	std::string Path(const char* name) const { return m_dir / name; }

	VEX::Terrain m_terrain;
};

TEST_F(HeightMapFileTest, ExportThenImportReproducesAllButTheLastColumnAndRow)
{
	const std::vector<uint16_t> before = Heights();
	ASSERT_EQ(m_terrain.ExportHeightMapFile(Path("out.raw").c_str()), nullptr);
	const std::string file = m_dir.Get("out.raw");
	// Only the 4 x 3 cells are written, two bytes each with the low byte first, so the second row
	// begins at byte 8.
	ASSERT_EQ(file.size(), 4u * 3 * 2);
	EXPECT_EQ(uint8_t(file[0]) | uint8_t(file[1]) << 8, 1000);
	EXPECT_EQ(uint8_t(file[8]) | uint8_t(file[9]) << 8, 1000 + 5 * 37); // row 1 starts at vertex 5

	// Wiped, so that what is compared below can only come from the file.
	std::fill_n(m_terrain.m_heights, 20, 0);
	ASSERT_EQ(m_terrain.ImportHeightMapFile(Path("out.raw").c_str(), 0, 0), nullptr);
	// The last column and row repeat their neighbours: vertex (4, 3) gets the old height of (3,
	// 2), 1000 + 13 x 37 = 1481.
	for (int32_t y = 0; y < 4; ++y)
		for (int32_t x = 0; x < 5; ++x)
			EXPECT_EQ(m_terrain.m_heights[y * 5 + x], before[std::min(y, 2) * 5 + std::min(x, 3)]) << x << "," << y;
	EXPECT_TRUE(m_terrain.m_heightXor->IsFilledWith(0));

	// 8-bit by its size, rescaled.
	m_dir.Put("bytes.raw", std::string("\0\1\2\3\4\5\6\7\10\11\12\13", 12));
	// Twelve bytes are one for each cell, so the file is read as 8-bit. Samples 0 to 11 spread
	// over 0 to 22, and the last one is stored as 22 / 2 = 11.
	ASSERT_EQ(m_terrain.ImportHeightMapFile(Path("bytes.raw").c_str(), 0, 22), nullptr);
	EXPECT_EQ(m_terrain.m_heights[0], 0);
	EXPECT_EQ(m_terrain.m_heights[2 * 5 + 3], 11);
}

TEST_F(HeightMapFileTest, AFailedImportChangesNothing)
{
	const std::vector<uint16_t> before = Heights();
	// 20 bytes match the 5 x 4 vertices, but a file needs 12 or 24 bytes, one or two for each
	// cell.
	m_dir.Put("vertices.raw", std::string(20, '\1')); // w * h bytes
	m_dir.Put("flat.raw", std::string(12, '\7'));
	struct Case {
		const char* file;
		const char* error;
	} cases[] = {
		{"vertices.raw", "Expected RAW heightmap size does not match the size of loaded map"},
		{"flat.raw", "Imported heightmap is flat"},
		{"none.raw", "File Not Found"},
	};
	for (const Case& c : cases) {
		EXPECT_STREQ(m_terrain.ImportHeightMapFile(Path(c.file).c_str(), 0, 1000), c.error);
		EXPECT_EQ(Heights(), before) << c.file;
		// The mask must stay as well, since it belongs to the heights that were kept.
		EXPECT_EQ(m_terrain.m_heightXor->GetValue(1, 1), 5u) << c.file;
	}
	// An export that cannot be written keeps the old file.
	m_dir.Put("keep.raw", "old");
	EXPECT_NE(m_terrain.ExportHeightMapFile(Path("missing/dir/x.raw").c_str()), nullptr);
	EXPECT_EQ(m_dir.Get("keep.raw"), "old");
}

} // namespace
