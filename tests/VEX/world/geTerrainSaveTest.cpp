#include "VEX/world/geTerrain.h"

#include "MOR/core/crDebug.h"
#include "fuzz/geTerrainSaveExercise.h"
#include "tests/VEX/world/terrainTestSupport.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>

namespace {

using GrassGrid = MOR::HierarchicalGrid<16, 8>;
using ColorGrid = MOR::HierarchicalGrid<16, 32>;

TEST(TerrainHeightCoding, BandsCodeAndDecodeExactly)
{
	// One band of 3 x 2: the second row's last two values become residuals 1
	// and 9, and the byte exchange moves the low bytes to the end.
	const uint16_t rows[6] = {10, 12, 15, 11, 13, 20};
	uint16_t band[6];
	VEX::EncodeHeightBand(rows, 3, 2, band);
	const uint8_t expected[12] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0b, 0x0f, 0x01, 0x0c, 0x09, 0x0a};
	EXPECT_EQ(memcmp(band, expected, 12), 0);
	VEX::DecodeHeightBand(band, 3, 2);
	EXPECT_EQ(std::vector<uint16_t>(band, band + 6), std::vector<uint16_t>(rows, rows + 6));

	// An odd count keeps its middle value.
	const uint16_t odd[3] = {0x1234, 0xABCD, 0x5678};
	uint16_t coded[3];
	VEX::EncodeHeightBand(odd, 3, 1, coded);
	EXPECT_EQ(coded[1], 0xABCD);
	EXPECT_EQ(coded[0], 0x1256);

	// Residuals that wrap 16 bits (0 next to 65535) and random fields of
	// several widths and band heights come back exactly.
	std::mt19937 random(68);
	for (int32_t w : {1, 2, 5, 64}) {
		for (int32_t count : {1, 2, 7, 64}) {
			std::vector<uint16_t> heights(size_t(w) * count);
			for (size_t i = 0; i < heights.size(); ++i)
				heights[i] = i % 3 == 0 ? uint16_t(random()) : i % 3 == 1 ? 0xFFFF : 0;
			std::vector<uint16_t> code(heights.size());
			VEX::EncodeHeightBand(heights.data(), w, count, code.data());
			VEX::DecodeHeightBand(code.data(), w, count);
			EXPECT_EQ(code, heights) << w << " x " << count;
		}
	}
}

class TerrainSaveTest : public test::MapFolderTest {
protected:
	void SetUp() override
	{
		MapFolderTest::SetUp();
		m_debug = MOR::LogDebug.m_enabled;
		MOR::LogDebug.m_enabled = 1;
	}
	void TearDown() override
	{
		MOR::LogDebug.m_enabled = m_debug;
		VEX::BaseMapFolder.Set("");
		MapFolderTest::TearDown();
	}

	std::string Path(const std::string& name) const { return m_dir / name; }

	// A terrain of 130 x 67 vertices (three bands, the last of 2 rows) with
	// varied heights, types, grass and colorization.
	void MakeTerrain(VEX::Terrain& terrain, uint32_t seed)
	{
		m_dir.Put("map/.keep", "");
		m_dir.Put("base/.keep", "");
		std::string folder = Path("map");
		VEX::MapParams params;
		params.m_width = 130;
		params.m_height = 67;
		params.m_passBorder = 1200;
		terrain.Load(folder, params);
		std::mt19937 random(seed);
		for (int32_t i = 0; i < terrain.m_width * terrain.m_height; ++i)
			terrain.m_heights[i] = uint16_t(5000 + i % 97 * 30 + random() % 8);
		for (int32_t i = 0; i < terrain.m_typeWidth * terrain.m_typeHeight; ++i)
			terrain.m_types[i] = uint8_t(random() % 5);
		terrain.m_grass->SetValue(3, 4, 200);
		terrain.m_colorization->SetValue(9, 10, 0x80112233);
		Console();
	}

	struct Snapshot {
		std::vector<uint16_t> heights;
		std::vector<uint8_t> types;
		uint64_t grass, colorization;
	};
	static Snapshot Take(const VEX::Terrain& terrain)
	{
		return {{terrain.m_heights, terrain.m_heights + terrain.m_width * terrain.m_height},
				{terrain.m_types, terrain.m_types + terrain.m_typeWidth * terrain.m_typeHeight},
				terrain.m_grass->GetHash(),
				terrain.m_colorization->GetHash()};
	}
	static void ExpectEqual(const Snapshot& a, const Snapshot& b)
	{
		EXPECT_TRUE(a.heights == b.heights);
		EXPECT_TRUE(a.types == b.types);
		EXPECT_EQ(a.grass, b.grass);
		EXPECT_EQ(a.colorization, b.colorization);
	}

	template <class Body>
	static MOR::RCPtr<MOR::CMemBlock> Write(Body&& body)
	{
		MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
		MOR::RCPtr<MOR::PersistWriteStream> out;
		EXPECT_EQ(MOR::OpenPersistWrite(out, block, MOR::kRawStreamTag, 1, 0x1000, 0), nullptr);
		body(*out);
		out->Finish();
		return block;
	}
	// The header and the side file of a terrain.
	struct Saved {
		MOR::RCPtr<MOR::CMemBlock> header, side;
		std::string error;
	};
	static Saved Save(VEX::Terrain& terrain)
	{
		Saved saved;
		saved.header = Write([&](MOR::PersistWriteStream& out) { EXPECT_EQ(terrain.PersistHeader(out), nullptr); });
		saved.side = Write([&](MOR::PersistWriteStream& out) {
			const char* error = terrain.WriteSaveData(out);
			saved.error = error ? error : "ok";
		});
		return saved;
	}
	// Loads into a new terrain after scrambling the shared buffers.
	static std::string Load(const Saved& saved, VEX::Terrain& terrain)
	{
		MOR::RCPtr<MOR::PersistReadStream> in;
		EXPECT_EQ(MOR::OpenPersistRead(in, saved.header.get(), MOR::kRawStreamTag, 0x1000, 0), nullptr);
		EXPECT_EQ(terrain.PersistHeader(*in), nullptr);
		std::fill_n(terrain.m_heights, terrain.m_width * terrain.m_height, uint16_t(0xEEEE));
		std::fill_n(terrain.m_types, terrain.m_typeWidth * terrain.m_typeHeight, uint8_t(0xEE));
		EXPECT_EQ(MOR::OpenPersistRead(in, saved.side.get(), MOR::kRawStreamTag, 0x1000, 0), nullptr);
		const char* error = terrain.ReadSaveData(*in);
		return error ? error : "ok";
	}
	static std::string Bytes(MOR::CMemBlock* block) { return test::Content(block); }

	uint8_t m_debug = 1;
};

TEST_F(TerrainSaveTest, WithoutABaseFolderTheTerrainIsStoredInFull)
{
	VEX::Terrain terrain;
	MakeTerrain(terrain, 1);
	const Snapshot before = Take(terrain);
	const Saved saved = Save(terrain);
	ASSERT_EQ(saved.error, "ok");
	// The folder string, then the coded heights of every vertex.
	const std::string side = Bytes(saved.side.get());
	EXPECT_EQ(side.substr(0, 4), std::string(4, '\0'));
	EXPECT_GT(side.size(), size_t(4 + 130 * 67 * 2 + 129 * 66));

	// A base folder configured at load time does not matter to a full save.
	for (const char* configured : {"", "elsewhere/"}) {
		VEX::BaseMapFolder.Set(configured);
		VEX::Terrain loaded;
		EXPECT_EQ(Load(saved, loaded), "ok");
		ExpectEqual(Take(loaded), before);
		EXPECT_NE(loaded.m_water, nullptr);
	}
	EXPECT_EQ(Console(), std::vector<std::string>{});
}

TEST_F(TerrainSaveTest, WithABaseFolderOnlyDifferencesAreStored)
{
	VEX::Terrain terrain;
	MakeTerrain(terrain, 2);
	terrain.Save(Path("base"));
	VEX::BaseMapFolder.Set(Path("base/"));

	// Equal to its base: zero deltas, uniform 0 grids.
	const Saved same = Save(terrain);
	ASSERT_EQ(same.error, "ok");
	{
		MOR::RCPtr<MOR::PersistReadStream> in;
		ASSERT_EQ(MOR::OpenPersistRead(in, same.side.get(), MOR::kRawStreamTag, 0x1000, 0), nullptr);
		std::string folder;
		EXPECT_EQ(in->ReadString(folder), nullptr);
		EXPECT_EQ(folder, Path("base/"));
		std::vector<uint8_t> deltas(130 * 67 * 2 + 129 * 66, 0xFF);
		EXPECT_EQ(in->ReadBytes(deltas.data(), deltas.size()), nullptr);
		EXPECT_TRUE(std::all_of(deltas.begin(), deltas.end(), [](uint8_t b) { return b == 0; }));
		for (int i = 0; i < 2; ++i) {
			MOR::IPersistent* object = nullptr;
			EXPECT_EQ(in->ReadObject(object), nullptr);
			std::unique_ptr<MOR::IPersistent> owned(object);
			auto* grid = dynamic_cast<MOR::Grid*>(object);
			ASSERT_NE(grid, nullptr);
			EXPECT_TRUE(grid->IsFilledWith(0));
			// Both are uniform tiles: nothing but the tile table was stored.
			if (auto* grass = dynamic_cast<GrassGrid*>(grid)) {
				EXPECT_TRUE(std::all_of(grass->m_tiles, grass->m_tiles + grass->TileCount(),
										[](int32_t e) { return e == 0; }));
			}
		}
	}

	// Changed, saved and loaded with the config empty: the stored folder is
	// the base.
	terrain.m_heights[77] ^= 0x0101;
	terrain.m_types[5] = 4;
	terrain.m_grass->SetValue(0, 0, 9);
	terrain.m_colorization->Fill(0x7FC8C8C8);
	const Snapshot changed = Take(terrain);
	const Saved saved = Save(terrain);
	ASSERT_EQ(saved.error, "ok");
	VEX::BaseMapFolder.Set("");
	VEX::Terrain loaded;
	EXPECT_EQ(Load(saved, loaded), "ok");
	ExpectEqual(Take(loaded), changed);

	// A configured folder wins over the stored one.
	std::filesystem::rename(Path("base"), Path("moved"));
	VEX::BaseMapFolder.Set(Path("moved/"));
	VEX::Terrain again;
	EXPECT_EQ(Load(saved, again), "ok");
	ExpectEqual(Take(again), changed);
	EXPECT_EQ(Console(), std::vector<std::string>{});
}

TEST_F(TerrainSaveTest, GridBasesOfAnotherSizeOrMissingAreStoredInFull)
{
	VEX::Terrain terrain;
	MakeTerrain(terrain, 3);
	terrain.Save(Path("base"));
	VEX::BaseMapFolder.Set(Path("base/"));
	GrassGrid small(5, 5, 1);
	ASSERT_EQ(VEX::SaveGridFile(&small, Path("base/grass.grid").c_str()), nullptr);
	std::filesystem::remove(Path("base/colorize.grid"));
	const Snapshot before = Take(terrain);

	const Saved saved = Save(terrain);
	ASSERT_EQ(saved.error, "ok");
	EXPECT_EQ(Console(), (std::vector<std::string>{
							 "Delta grid has different size for " + Path("base/grass.grid"),
							 "File Not Found error while loading " + Path("base/colorize.grid"),
						 }));
	VEX::Terrain loaded;
	EXPECT_EQ(Load(saved, loaded), "ok");
	ExpectEqual(Take(loaded), before);
	EXPECT_EQ(Console().size(), 2u);

	// A base that was there at save time but is gone at load time: the
	// stored delta is taken as the grid, at the terrain's size, and the load
	// still succeeds.
	std::filesystem::remove(Path("base/grass.grid"));
	terrain.Save(Path("base"));
	const Saved delta = Save(terrain);
	ASSERT_EQ(delta.error, "ok");
	std::filesystem::remove(Path("base/grass.grid"));
	VEX::Terrain fallback;
	EXPECT_EQ(Load(delta, fallback), "ok");
	EXPECT_EQ(fallback.m_grass->m_width, terrain.m_grassWidth);
	Console();
}

TEST_F(TerrainSaveTest, MissingOrDamagedInputFailsWithItsError)
{
	VEX::Terrain terrain;
	MakeTerrain(terrain, 4);
	terrain.Save(Path("base"));
	const Saved full = Save(terrain);
	VEX::BaseMapFolder.Set(Path("base/"));
	const Saved delta = Save(terrain);

	// The height and type bases are needed, logged on the debug channel.
	struct Case {
		const char* remove;
		const char* put; // replaces the file with bytes of another size
		const char* error;
	} cases[] = {
		{"base/height.grid", nullptr, "File Not Found"},
		{nullptr, "base/type.grid", "size"},
	};
	for (const Case& c : cases) {
		terrain.Save(Path("base"));
		if (c.remove)
			std::filesystem::remove(Path(c.remove));
		if (c.put)
			m_dir.Put(c.put, "abc");
		test::LogCapture log;
		EXPECT_EQ(Save(terrain).error, c.error);
		VEX::Terrain loaded;
		EXPECT_EQ(Load(delta, loaded), c.error);
		const std::string lines = log.Take();
		EXPECT_NE(lines.find(std::string("[ERROR] ") + c.error), std::string::npos) << lines;
	}
	Console();

	// Every cut of a side file fails cleanly, or (past the grids' bytes, which
	// never fail a delta read) succeeds.
	for (const Saved* saved : {&full, &delta}) {
		const std::string bytes = Bytes(saved->side.get());
		for (size_t cut = 0; cut < bytes.size(); cut += 1 + cut / 3) {
			Saved damaged{saved->header, new MOR::CMemBlock(), ""};
			damaged.side->SetSize(cut);
			damaged.side->Write(0, bytes.data(), cut);
			VEX::Terrain loaded;
			if (Load(damaged, loaded) == "ok") {
				EXPECT_EQ(loaded.m_grass->m_width, terrain.m_grassWidth);
				EXPECT_EQ(loaded.m_colorization->m_height, terrain.m_colorHeight);
			}
		}
	}
	Console();

	// Without the header's sizes there is nothing to read into.
	VEX::Terrain empty;
	MOR::RCPtr<MOR::PersistReadStream> in;
	ASSERT_EQ(MOR::OpenPersistRead(in, full.side.get(), MOR::kRawStreamTag, 0x1000, 0), nullptr);
	EXPECT_STREQ(empty.ReadSaveData(*in), "Invalid Format");
}

TEST_F(TerrainSaveTest, DamagedSideFilesNeverReadOutOfBounds)
{
	// The fuzz target's driver over byte patches of a valid side file.
	const std::string valid = fuzz::ValidSideFile();
	ASSERT_FALSE(valid.empty());
	std::mt19937 random(68);
	for (int round = 0; round < 300; ++round) {
		std::string input = valid;
		for (int patch = 0; patch < 1 + round % 4; ++patch)
			input[random() % input.size()] = char(random());
		if (round % 5 == 0)
			input.resize(random() % input.size());
		fuzz::ExerciseSideFile(reinterpret_cast<const uint8_t*>(input.data()), input.size());
	}
	Console();
}

TEST_F(TerrainSaveTest, RawGridRowsReadOneRowOfAnExactFile)
{
	m_dir.Put("g.grid", std::string("\1\0\2\0\3\0\4\0\5\0\6\0", 12));
	VEX::RawGridRows rows;
	EXPECT_EQ(rows.Open(Path("g.grid").c_str(), 3, 2, 2), nullptr);
	uint16_t row[3] = {};
	EXPECT_EQ(rows.ReadRow(row, 1), nullptr);
	EXPECT_EQ(std::vector<uint16_t>(row, row + 3), (std::vector<uint16_t>{4, 5, 6}));
	EXPECT_STREQ(rows.ReadRow(row, 2), "Invalid Parameter");
	EXPECT_STREQ(rows.ReadRow(row, -1), "Invalid Parameter");

	struct Case {
		int32_t width, height, cellBytes;
		const char* error;
	} cases[] = {{6, 2, 1, nullptr}, {2, 2, 2, "size"}, {0, 2, 2, "Invalid Parameter"}, {3, -1, 2, "Invalid Parameter"}};
	for (const Case& c : cases)
		EXPECT_STREQ(rows.Open(Path("g.grid").c_str(), c.width, c.height, c.cellBytes), c.error) << c.width;
	EXPECT_STREQ(rows.Open(Path("none.grid").c_str(), 3, 2, 2), "File Not Found");
	EXPECT_STREQ(rows.ReadRow(row, 0), "Invalid Parameter");
}

} // namespace
