/*
 * Checks how a terrain's grids travel between memory and a map folder, and how a saved game header
 * restores its sizes and forced-passability grids. Raw arrays of heights and types are covered
 * apart from grids stored as objects, and Terrain::Load and Save then handle a whole folder.
 * Several tests call Load on an almost empty folder just to get a sized terrain, then drain
 * Console() so that only later messages are compared. Error lines depend on the global debug
 * channel, which the fixture switches on and puts back. Bad input is expected to yield a short
 * error string, and a refused grid file leaves the terrain's grid as it was.
 */
#include "VEX/world/geTerrain.h"

#include "MOR/core/appRegistry.h"
#include "VEX/world/geRealm.h"

#include "MOR/core/crDebug.h"
#include "fuzz/geTerrainFilesExercise.h"
#include "tests/VEX/world/terrainTestSupport.h"
#include "testSupport.h"
#include "tests/VEX/world/mapTestConstants.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <regex>

namespace {

using test::Z;

// Maps started meanwhile.
int s_terrainMapInits;
void CountTerrainMapInit(const MOR::Point*) { ++s_terrainMapInits; }
// Registered for the whole run, so a test sets the counter to 0 just before the step it watches.
VEX::CallbackRegistration<VEX::MapInitCallback> s_terrainMapInit(VEX::MapInitCallbacks, "zzTerrainFilesTest", CountTerrainMapInit);

class TerrainFilesTest : public test::MapFolderTest {
protected:
	void SetUp() override
	{
		MapFolderTest::SetUp();
		m_debug = MOR::LogDebug.m_enabled;
		// Load reports unreadable files only while this channel is on, and the tests below look
		// for those reports.
		MOR::LogDebug.m_enabled = 1;
	}
	void TearDown() override
	{
		MOR::LogDebug.m_enabled = m_debug;
		// These settings are global. Tests change them, so they are put back here even when a test
		// stops at a failed ASSERT.
		VEX::DefaultTerrainHeight.Set(10000);
		VEX::NoTerrainTypes.Set(0);
		MapFolderTest::TearDown();
	}
	std::string Map(const std::string& name = "map") const { return m_dir / name; }
	// An empty map folder.
	void MakeMapFolder() const { m_dir.Put("map/.keep", ""); }

	// The bytes of a file as the mounts deliver them (decompressed).
	static std::string Decompressed(const std::string& path)
	{
		// If the file cannot be opened, the error text is returned as the content, so the caller's
		// comparison fails and shows the reason.
		MOR::RCPtr<MOR::IBlock> file;
		if (const char* error = FS::OpenFile(file, path.c_str(), FS::ofRead))
			return error;
		return test::Content(file);
	}

	uint8_t m_debug = 1;
};

TEST_F(TerrainFilesTest, FileNamesFollowTheFolder)
{
	const char* files[] = {"height.grid",   "height_xor.grid", "type.grid",     "grass.grid",
						   "colorize.grid", "type_xor.grid",   "passable_land.grid", "road.grid",
						   "passable.grid", "impassable.grid", "water.grid"};
	struct Case {
		const char* folder;
		const char* prefix;
	} cases[] = {{"Maps/Alpha", "Maps/Alpha/"}, {"Maps/Alpha/", "Maps/Alpha/"}, {"", ""}};
	for (const Case& c : cases) {
		// BuildFileNames changes its argument, adding a slash where one is missing, so each case
		// needs a string of its own. An empty folder stays empty, since a slash would turn the
		// names into absolute paths.
		std::string folder = c.folder;
		VEX::TerrainFileNames names;
		VEX::Terrain::BuildFileNames(folder, names);
		EXPECT_EQ(folder, c.prefix);
		// Must keep the order of files above, because the two arrays are compared index by index.
		const std::string* got[] = {&names.m_height,   &names.m_heightXor,    &names.m_type, &names.m_grass,
									&names.m_colorize, &names.m_typeXor,      &names.m_passableLand,
									&names.m_road,     &names.m_passable,     &names.m_impassable,
									&names.m_water};
		for (size_t i = 0; i < std::size(files); ++i)
			EXPECT_EQ(*got[i], std::string(c.prefix) + files[i]);
	}
}

TEST_F(TerrainFilesTest, RawGridsOfOtherSizesAreTakenAsSquares)
{
	// Marks cells that were not written: a refused file must leave all six as they were.
	const uint16_t E = 0xEEEE;
	struct Case {
		std::vector<uint16_t> file;
		const char* error;
		std::vector<uint16_t> grid; // 3 x 2
		bool message;
	} cases[] = {
		{{1, 2, 3, 4, 5, 6}, nullptr, {1, 2, 3, 4, 5, 6}, false},
		{{1, 2, 3, 4}, nullptr, {1, 2, 2, 3, 4, 4}, true},                                 // stretched
		{{9}, nullptr, {9, 9, 9, 9, 9, 9}, true},                                          // one cell
		{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, nullptr, {1, 2, 3, 5, 6, 7}, true}, // cut
		{{1, 2, 3, 4, 5}, "size", {E, E, E, E, E, E}, true},                                // no square
		{{}, "size", {E, E, E, E, E, E}, true},                                             // empty
	};
	// A file with the exact count is taken row by row. Otherwise the count must be a square, whose
	// last column and row repeat when it is too small: {1, 2, 3, 4} is 2 x 2 and fills rows of
	// three as 1 2 2 and 3 4 4. With 16 samples the rows are 4 long, so the second row starts at
	// 5.
	for (const Case& c : cases) {
		m_dir.Put("h.grid", Bytes(c.file));
		std::vector<uint16_t> grid(6, E);
		const char* error = VEX::LoadRawGrid16(grid.data(), 3, 2, Map("h.grid").c_str());
		EXPECT_STREQ(error, c.error) << c.file.size();
		EXPECT_EQ(grid, c.grid) << c.file.size();
		const std::vector<std::string> expected = {"Loaded grid differs in size: " + Map("h.grid")};
		// The size message comes with success and failure alike, and each Console() call returns
		// only what was added since the last one.
		EXPECT_EQ(Console(), c.message ? expected : std::vector<std::string>{}) << c.file.size();
	}

	// Bytes, and a compressed file as the terrain writes it.
	EXPECT_EQ(VEX::SaveRawGrid("\1\2\3\4", 4, Map("t.grid").c_str()), nullptr);
	EXPECT_EQ(Decompressed(Map("t.grid")), "\1\2\3\4");
	// Get reads the file as it lies on disk, where it is packed, while the line above went through
	// the mounts and saw the plain bytes.
	EXPECT_EQ(m_dir.Get("t.grid").substr(0, 4), "LZ4 ");
	std::vector<uint8_t> types(9, 0xEE);
	EXPECT_EQ(VEX::LoadRawGrid8(types.data(), 3, 3, Map("t.grid").c_str()), nullptr);
	// Four bytes make a 2 x 2 square, stretched to 3 x 3 by repeating its last column and row.
	EXPECT_EQ(types, (std::vector<uint8_t>{1, 2, 2, 3, 4, 4, 3, 4, 4}));

	EXPECT_STREQ(VEX::LoadRawGrid8(types.data(), 3, 3, Map("none.grid").c_str()), "File Not Found");
	EXPECT_STREQ(VEX::LoadRawGrid8(types.data(), 3, 3, ""), "file");
	EXPECT_STREQ(VEX::LoadRawGrid8(nullptr, 3, 3, Map("t.grid").c_str()), "data");
	EXPECT_STREQ(VEX::SaveRawGrid(nullptr, 3, Map("t.grid").c_str()), "data");
	EXPECT_STREQ(VEX::SaveRawGrid("x", 1, ""), "file");
	Console();
}

TEST_F(TerrainFilesTest, AMapWithoutGridFilesIsFlatAtTheDefaultHeight)
{
	test::LogCapture log;
	// 9 x 9 vertices have 8 x 8 cells, so index 63 below is the last type.
	m_dir.Put("map/type.grid", std::string(8 * 8, '\7'));
	VEX::MapParams params;
	params.m_width = params.m_height = 9;
	params.m_baseLayer = 3;
	struct Case {
		const char* height; // the height.grid, or null for none
		int64_t configured;
		// Half the configured height, rounded down and limited to 16 bits: 3001 gives 1500, and
		// 1000000 would give 500000, so it ends at 0xFFFF.
		uint16_t stored;
		const char* logged;
	} cases[] = {
		{nullptr, 10000, 5000, "File Not Found"},
		{"abcde", 3001, 1500, "size"},
		{nullptr, -7, 0, "File Not Found"},      // heights are never below 0
		{nullptr, 1000000, 0xFFFF, "File Not Found"}, // nor above the largest
	};
	for (const Case& c : cases) {
		// An earlier case may have left its height.grid behind, which would hide the missing file
		// this case needs.
		std::filesystem::remove(Map("map/height.grid"));
		if (c.height)
			m_dir.Put("map/height.grid", c.height);
		VEX::DefaultTerrainHeight.Set(c.configured);
		VEX::Terrain terrain;
		std::string folder = Map("map");
		// A missing or malformed height file does not stop the load: the heights fall back to the
		// default, and type.grid and the base layer are still taken over.
		terrain.Load(folder, params);
		EXPECT_EQ(folder, Map("map/"));
		for (int32_t i = 0; i < 81; ++i)
			ASSERT_EQ(terrain.m_heights[i], c.stored) << i;
		EXPECT_EQ(terrain.m_types[63], 7);
		EXPECT_EQ(terrain.m_baseLayer, 3);
		EXPECT_EQ(terrain.m_params.m_width, 9);
		const std::string lines = log.TakeLines();
		// The number in parentheses is matched loosely, so the pattern does not depend on where
		// the message is raised.
		EXPECT_TRUE(std::regex_search(lines, std::regex("VEX/geTerrain\\(\\d+\\): \\[ERROR\\] " + std::string(c.logged))))
			<< lines;
	}
	Console();

	// Only while the "Debug" channel is on.
	MOR::LogDebug.m_enabled = 0;
	VEX::NoTerrainTypes.Set(1);
	VEX::Terrain terrain;
	std::string folder = Map("map");
	// height.grid is still the one from the last case, that is, absent, so this load would log an
	// error if the channel were on.
	terrain.Load(folder, params);
	EXPECT_EQ(log.TakeLines().find("[ERROR]"), std::string::npos);
	EXPECT_EQ(terrain.m_types[63], 0) << "config.NoTerrainTypes leaves type.grid unread";
	Console();
}

TEST_F(TerrainFilesTest, SavedGridsLoadBackEqual)
{
	VEX::MapParams params;
	params.m_width = 97;
	params.m_height = 65;
	params.m_passBorder = 1200;
	MakeMapFolder();
	VEX::Terrain saved;
	std::string folder = Map("map");
	// The folder holds no grids, so this only sizes the terrain and fills in defaults; the
	// messages about absent files are dropped by the next line.
	saved.Load(folder, params);
	Console();
	// A fixed seed gives the same heights on every run.
	std::mt19937 random(7);
	for (int32_t i = 0; i < 97 * 65; ++i)
		saved.m_heights[i] = uint16_t(random());
	for (int32_t i = 0; i < 96 * 64; ++i)
		saved.m_types[i] = uint8_t(i % 5);
	// One distinct cell per grid, some at the far edge such as (96, 64), is enough for the hashes
	// below to tell a lost or swapped grid.
	saved.m_grass->SetValue(3, 4, 200);
	saved.m_colorization->SetValue(30, 20, 0xFF102030);
	saved.m_heightXor->SetValue(96, 64, 0x1234);
	saved.m_typeXor->SetValue(1, 2, 9);
	saved.m_forcedPassable->SetValue(10, 11, 1);
	saved.m_forcedImpassable->SetValue(50, 30, 1);
	saved.Save(Map("map"));
	EXPECT_EQ(Console(), std::vector<std::string>{});

	// The persisted grids: "drgt", version 4, format 1, in LZ4 pages of 0x20000.
	const std::string stored = m_dir.Get("map/grass.grid");
	ASSERT_GE(stored.size(), 12u);
	uint32_t pageSize;
	memcpy(&pageSize, stored.data() + 8, 4);
	EXPECT_EQ(stored.substr(0, 4), "LZ4 ");
	// The low eight bits are left out of the comparison; only the rest has to equal the page size.
	EXPECT_EQ(pageSize & ~0xFFu, 0x20000u);
	// The length is given because the text contains zero bytes, at which a plain literal would
	// end.
	EXPECT_EQ(Decompressed(Map("map/grass.grid")).substr(0, 8), std::string("drgt\4\0\1\0", 8));
	for (const auto& entry : std::filesystem::directory_iterator(Map("map")))
		EXPECT_TRUE(entry.path().extension() == ".grid" || entry.path().filename() == ".keep")
			<< "no temporary file is left: " << entry.path();

	VEX::Terrain loaded;
	std::string again = Map("map");
	loaded.Load(again, params);
	EXPECT_TRUE(std::equal(saved.m_heights, saved.m_heights + 97 * 65, loaded.m_heights));
	EXPECT_TRUE(std::equal(saved.m_types, saved.m_types + 96 * 64, loaded.m_types));
	const std::pair<MOR::Grid*, MOR::Grid*> grids[] = {
		{saved.m_grass.get(), loaded.m_grass.get()},
		{saved.m_colorization.get(), loaded.m_colorization.get()},
		{saved.m_heightXor.get(), loaded.m_heightXor.get()},
		{saved.m_typeXor.get(), loaded.m_typeXor.get()},
		{saved.m_forcedPassable.get(), loaded.m_forcedPassable.get()},
		{saved.m_forcedImpassable.get(), loaded.m_forcedImpassable.get()},
	};
	for (const auto& [a, b] : grids)
		EXPECT_EQ(a->GetHash(), b->GetHash()) << a->GetPersistID();
	EXPECT_EQ(Console(), std::vector<std::string>{});

	// Each file that cannot be written is reported on its own.
	test::LogCapture log;
	// The folder does not exist, so all eight writes fail: heights, types and the six grids
	// compared above. A save that stopped at the first failure would report one.
	saved.Save(Map("missing/folder"));
	const std::string lines = log.TakeLines();
	size_t reports = 0;
	for (size_t at = lines.find("[ERROR]"); at != std::string::npos; at = lines.find("[ERROR]", at + 1))
		++reports;
	EXPECT_EQ(reports, 8u) << lines;
}

TEST_F(TerrainFilesTest, GridFilesOfAnotherTagSizeOrKind)
{
	VEX::MapParams params;
	params.m_width = params.m_height = 65;
	MakeMapFolder();
	VEX::Terrain terrain;
	std::string folder = Map("map");
	terrain.Load(folder, params);
	Console();

	// Another tag: "StreamMagic", and the grid stays as it was.
	MOR::HierarchicalGrid<16, 8> grass(terrain.m_grassWidth, terrain.m_grassHeight, 5);
	MOR::RCPtr<MOR::PersistWriteStream> out;
	ASSERT_EQ(MOR::OpenPersistWriteFile(out, Map("map/grass.grid").c_str(), MOR::FourCC("xgrd"), 4, 0x20000, 1),
			  nullptr);
	out->WriteObject(&grass);
	// Finish completes the file and reset releases the stream before the same path is opened for
	// reading.
	ASSERT_EQ(out->Finish(), nullptr);
	out.reset();
	EXPECT_STREQ(VEX::LoadGridFile(terrain.m_grass, Map("map/grass.grid").c_str()), "StreamMagic");
	EXPECT_EQ(terrain.m_grass->GetValue(0, 0), 0u);

	// Another size: cut or padded into the terrain's own grid.
	MOR::HierarchicalGrid<64, 1> passable(10, 100);
	passable.SetValue(9, 5, 1);
	passable.SetValue(9, 90, 1);
	ASSERT_EQ(VEX::SaveGridFile(&passable, Map("map/passable.grid").c_str()), nullptr);
	// Lies beyond the file's 10 columns. It must read 0 after the load, which shows that the file
	// replaces the old cells and pads with 0 instead of merging.
	terrain.m_forcedPassable->SetValue(20, 20, 1);
	EXPECT_EQ(VEX::LoadGridFile(terrain.m_forcedPassable, Map("map/passable.grid").c_str()), nullptr);
	EXPECT_EQ(Console(), std::vector<std::string>{"Loaded grid differs in size: " + Map("map/passable.grid")});
	EXPECT_EQ(terrain.m_forcedPassable->m_width, terrain.m_passWidth);
	EXPECT_EQ(terrain.m_forcedPassable->GetValue(9, 5), 1u);
	EXPECT_EQ(terrain.m_forcedPassable->GetValue(20, 20), 0u);

	// Another kind: converted cell by cell; no grid at all: "Invalid Format".
	MOR::HierarchicalGrid<64, 16> wide(terrain.m_typeWidth, terrain.m_typeHeight);
	// The target keeps 8 bits a cell, so only the low byte 0x07 of 0x1207 arrives.
	wide.SetValue(3, 3, 0x1207);
	ASSERT_EQ(VEX::SaveGridFile(&wide, Map("map/type_xor.grid").c_str()), nullptr);
	EXPECT_EQ(VEX::LoadGridFile(terrain.m_typeXor, Map("map/type_xor.grid").c_str()), nullptr);
	EXPECT_EQ(terrain.m_typeXor->GetValue(3, 3), 0x07u);
	// A null object still makes a well-formed file; it is the load that refuses it, and the 0x07
	// from the step before stays.
	ASSERT_EQ(VEX::SaveGridFile(nullptr, Map("map/type_xor.grid").c_str()), nullptr);
	EXPECT_STREQ(VEX::LoadGridFile(terrain.m_typeXor, Map("map/type_xor.grid").c_str()), "Invalid Format");
	EXPECT_EQ(terrain.m_typeXor->GetValue(3, 3), 0x07u);

	// An object of another class is refused unread: a realm in a grid file
	// would start a map of its own.
	ASSERT_EQ(MOR::OpenPersistWriteFile(out, Map("map/type_xor.grid").c_str(), VEX::kGridFileTag, 4, 0x20000, 1),
			  nullptr);
	// The tag and version are those of a real grid file, so only the class identifier can give it
	// away. Eleven sizes and two pass grids follow, ordered as in the header test below: 3 x 3
	// vertices, 2 x 2 cells, 1200 x 1200 units.
	out->Write(VEX::Realm::PersistID);
	for (int32_t size : {3, 3, 2, 2, 2, 2, 1200, 1200, 0, 0, 0})
		out->Write(size);
	VEX::PassGrid forcedA(2, 2), forcedB(2, 2);
	out->WriteObject(&forcedA);
	out->WriteObject(&forcedB);
	ASSERT_EQ(out->Finish(), nullptr);
	out.reset();
	s_terrainMapInits = 0;
	EXPECT_STREQ(VEX::LoadGridFile(terrain.m_typeXor, Map("map/type_xor.grid").c_str()), "Invalid Format");
	// Still 0, so the refusal came before any realm was set up.
	EXPECT_EQ(s_terrainMapInits, 0);
	EXPECT_EQ(terrain.m_typeXor->GetValue(3, 3), 0x07u);
}

TEST_F(TerrainFilesTest, DamagedGridFilesGiveErrorsNotCrashes)
{
	// Every reader over random bytes, byte patches of valid files and
	// truncations; the fuzz target runs the same driver.
	std::mt19937 random(26);
	// The first byte of the input selects the reader and the mode; what follows is its data.
	auto run = [](const std::string& input) {
		fuzz::ExerciseTerrainFile(reinterpret_cast<const uint8_t*>(input.data()), input.size());
	};
	for (int kind = 0; kind < 7; ++kind)
		for (int flags : {0x00, 0x40, 0x80, 0xC0})
			for (int valid = 0; valid < (flags & 0x80 ? 5 : 1); ++valid) {
				// Bits 0 to 2 hold the kind, bits 3 to 5 the number of a valid file and bits 6 and
				// 7 the flags: 0x80 with file 2 and kind 1 gives 0x91. Files 1 to 4 are tried only
				// with the 0x80 bit.
				const char mode = char(flags | valid << 3 | kind);
				run(std::string(1, mode));
				for (int round = 0; round < 2; ++round) {
					std::string patch(1 + random() % 24, '\0');
					for (char& ch : patch)
						ch = char(random());
					run(mode + patch);
				}
			}
	const std::string valid = fuzz::ValidGridFile<MOR::HierarchicalGrid<64, 16>>();
	// The steps grow with the position: 0, 1, 2, 3, 4, 6, 8, 11 and so on. Cuts are dense in the
	// header and sparse in the long body. The mode 0x46 is flag 0x40 with kind 6.
	for (size_t cut = 0; cut < valid.size(); cut += 1 + cut / 4)
		run(std::string(1, char(0x46)) + valid.substr(0, cut));
	Console();
}

TEST_F(TerrainFilesTest, TheSavedGameHeaderSizesTheTerrain)
{
	VEX::MapParams params;
	params.m_width = 97;
	params.m_height = 65;
	// Comes out as a pass origin of 1500 below, the next position on the raster 300 + 600 i.
	params.m_passBorder = 1300;
	VEX::Terrain saved;
	std::string folder = Map("map");
	saved.Load(folder, params);
	Console();
	saved.m_forcedImpassable->SetValue(7, 8, 1);

	// Runs body on a stream over a new memory block. Finish has to come before the block is handed
	// out, or the reader could meet an incomplete stream.
	auto write = [](auto&& body) {
		MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
		MOR::RCPtr<MOR::PersistWriteStream> out;
		EXPECT_EQ(MOR::OpenPersistWrite(out, block, MOR::kRawStreamTag, 1, 0x1000, 0), nullptr);
		body(*out);
		EXPECT_EQ(out->Finish(), nullptr);
		return block;
	};
	// Turns a null result into "ok", so success and errors compare as plain strings.
	auto read = [](MOR::CMemBlock* block, VEX::Terrain& terrain) -> std::string {
		MOR::RCPtr<MOR::PersistReadStream> in;
		EXPECT_EQ(MOR::OpenPersistRead(in, block, MOR::kRawStreamTag, 0x1000, 0), nullptr);
		const char* error = terrain.PersistHeader(*in);
		return error ? error : "ok";
	};

	auto good = write([&](MOR::PersistWriteStream& out) { EXPECT_EQ(saved.PersistHeader(out), nullptr); });
	VEX::Terrain loaded;
	EXPECT_EQ(read(good, loaded), "ok");
	EXPECT_EQ(std::make_tuple(loaded.m_width, loaded.m_height, loaded.m_passOrigin, loaded.m_passWidth),
			  std::make_tuple(97, 65, 1500, saved.m_passWidth));
	// The forced grids travel inside the header, behind the sizes.
	EXPECT_EQ(loaded.m_forcedImpassable->GetValue(7, 8), 1u);
	EXPECT_EQ(loaded.m_passGround->m_width, saved.m_passWidth);
	// Loading copies the contents but not the identity: each terrain keeps a serial of its own.
	EXPECT_NE(loaded.m_serial, saved.m_serial);
	EXPECT_EQ(VEX::g_PlayableBox.min.x, 1500);

	// Sizes that do not belong together, grids of another kind or shared
	// between the two slots: the stream is damaged.
	const int32_t sizes[11] = {97, 65, 96, 64, saved.m_passWidth, saved.m_passHeight, 57600, 38400, 1500, 24, 16};
	struct Case {
		int field;
		int32_t value;
	} damage[] = {{0, 7000}, {0, 1}, {2, 97}, {6, 57000}, {8, 900}, {8, 1200 * 1000}, {4, 0}, {9, 23}};
	for (const Case& c : damage) {
		auto block = write([&](MOR::PersistWriteStream& out) {
			for (int i = 0; i < 11; ++i)
				out.Write(i == c.field ? c.value : sizes[i]);
			// The impassable grid comes first, then the passable one.
			out.WriteObject(saved.m_forcedImpassable.get());
			out.WriteObject(saved.m_forcedPassable.get());
		});
		VEX::Terrain terrain;
		EXPECT_EQ(read(block, terrain), "Invalid Format") << c.field << " " << c.value;
	}
	// Has the right size, so only its kind can be the reason for refusal.
	MOR::HierarchicalGrid<64, 8> bytes(saved.m_passWidth, saved.m_passHeight);
	MOR::IPersistent* wrongKind[2] = {&bytes, saved.m_forcedPassable.get()};
	// One object in both slots would make every later change to one grid change the other too.
	MOR::IPersistent* shared[2] = {saved.m_forcedImpassable.get(), saved.m_forcedImpassable.get()};
	for (MOR::IPersistent** grids : {wrongKind, shared}) {
		auto block = write([&](MOR::PersistWriteStream& out) {
			for (int32_t size : sizes)
				out.Write(size);
			out.WriteObject(grids[0]);
			out.WriteObject(grids[1]);
		});
		VEX::Terrain terrain;
		EXPECT_EQ(read(block, terrain), "Invalid Format");
	}
}

} // namespace
