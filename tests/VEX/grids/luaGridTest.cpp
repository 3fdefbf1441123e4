// Grid values as scripts use them, on the engine's main script state: the
// kinds and their constructors, references, the methods, and the grid
// streams as strings, Base64, files, script code and saved games.
#include "VEX/grids/luaGrid.h"

#include "MOR/core/appRegistry.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/memory/crObjectPool.h"
#include "MOR/streams/crPageCompress.h"
#include "VEX/serial/luaPStr.h"
#include "fuzz/luaPersistExercise.h"
#include "tests/MOR/fs/fsTestSupport.h"
#include "tests/VEX/script/scriptLibTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Test bindings: references to a grid value's grid (not owned) and to a new
// owned 3 x 2 uint8 grid, and a pstr's bytes as a string.
int RefTo(lua_State* L)
{
	VEX::LuaGrid* grid = nullptr;
	// LuaCheckGrid returns null when the argument is a grid and an error text otherwise, so a
	// non-null result is the failure.
	if (VEX::LuaCheckGrid(L, 1, grid))
		return luaL_error(L, "grid expected");
	// The reference holds the grid by pointer and takes no share in it, so the script has to keep
	// the grid value itself alive while it uses the reference.
	VEX::LuaPushGridRef(L, grid, false);
	return 1;
}

int NewOwnedRef(lua_State* L)
{
	auto* grid = new MOR::ComputeGrid<MOR::uint8>();
	grid->Init(3, 2, 7);
	// Passing true hands the grid to the reference, so nothing here deletes it. It goes when a
	// script frees the reference or the collector takes it.
	VEX::LuaPushGridRef(L, grid, true);
	return 1;
}

int PStrText(lua_State* L)
{
	const VEX::LuaPStr* p = VEX::lua_topstr(L, 1);
	// The length is passed on its own because grid streams hold zero bytes, at which a C string
	// would end.
	lua_pushlstring(L, p->m_pData, size_t(p->m_nLength));
	return 1;
}

// Runs on the engine's main script state, which outlives the test. Globals made in SetUp are
// therefore cleared in TearDown, and a test that adds more has to clear them itself.
class ScriptGrids : public test::ScriptLibTest {
protected:
	// Fills the global table kinds, whose order the tests rely on: 1 to 6 are untiled grids of 1
	// to 32 bits, 7 to 10 have 64-cell tiles, 11 to 13 have 16-cell tiles, and 14 to 16 are
	// compute grids of uint8, uint16 and float. Adding a kind in the middle shifts the indices
	// used below.
	void SetUp() override
	{
		VEX::RegisterLuaModules(L);
		// Grid streams are LZ4 compressed unless a script asks for raw ones, so reading them back
		// needs this codec in the table.
		MOR::BlockCodecTable.Register(MOR::kSignatureLZ4, MOR::OpenLZ4Block);
		// Tiled grids keep their blocks in the object pool.
		MOR::CreateObjectPool();
		lua_register(L, "RefTo", RefTo);
		lua_register(L, "NewOwnedRef", NewOwnedRef);
		lua_register(L, "PStrText", PStrText);
		// One grid of each kind scripts make, with a few cells set.
		ASSERT_EQ(test::RunIn(L, R"(
			kinds = {}
			for _, k in ipairs{{1, 1}, {1, 2}, {1, 4}, {1, 8}, {1, 16}, {1, 32}, {64, 1}, {64, 8}, {64, 16}, {64, 32},
			                   {16, 8}, {16, 16}, {16, 32}} do
				kinds[#kinds + 1] = NewHierarchicalGrid(70, 33, k[1], k[2], 1)
			end
			kinds[#kinds + 1] = NewComputeGrid(70, 33, 'u', 8, 3)
			kinds[#kinds + 1] = NewComputeGrid(70, 33, 'u', 16, 3)
			kinds[#kinds + 1] = NewComputeGrid(70, 33, 'f', 0, 3)
			for _, g in ipairs(kinds) do g:set(0, 0, 0) g:set(69, 32, 0) g:set(5, 20, 0) end
		)"),
				  "");
	}
	void TearDown() override
	{
		// One nil clears all four globals, as Lua fills the missing values with nil. The
		// collection then releases the grids at once instead of during some later test.
		EXPECT_EQ(test::RunIn(L, "kinds, RefTo, NewOwnedRef, PStrText = nil collectgarbage()"), "");
	}
};

// A refused constructor raises no Lua error: it returns nil and leaves a report, the second part
// of the case. The list of kind codes also pins the order of kinds.
TEST_F(ScriptGrids, ConstructorsMakeEachKindWithItsStorageSize)
{
	// A cell keeps the low bits of a value, but a read outside the grid gives the value whole: 19
	// in 4 bits is 19 - 16 = 3 inside and 19 outside. Plain grids pad rows to 4 bytes, so 10 cells
	// of 1 bit take 4 bytes and 10 rows take 40, while 8-bit rows take 12 and give 120. Compute
	// grids have no padding: 10 * 10 * 2 = 200. A 100 x 100 grid with 64-cell tiles has 2 x 2
	// tiles, and uniform ones cost 4 bytes each, 16 in all.
	RunCases({
		{"local g = NewGrid(10, 10, 4, 19) check(g:get(1, 1) == 3 and g:get(-1, 0) == 19 and g:get(10, 0) == 19)", ""},
		{"check(GridGetSizeInBytes(NewGrid(10, 10, 1)) == 40 and GridGetSizeInBytes(NewGrid(10, 10, 8)) == 120)", ""},
		{"check(GridGetSizeInBytes(NewComputeGrid(10, 10, 'u', 16)) == 200)", ""},
		{"local g = NewGrid(0, 0, 1) check(g:size() == 0 and GridGetSizeInBytes(g) == 0)", ""},
		{"local g = NewHierarchicalGrid(100, 100, 64, 1) check(GridGetPID(g) == 'QDC1' and GridGetSizeInBytes(g) == 16)",
		 ""},
		{"check(GridGetPID(NewHierarchicalGrid(8, 8, 1, 8)) == 'BGR8' and GridGetPID(NewComputeGrid(1, 1)) == 'CGFB')", ""},
		{"local pids = {} for i, g in ipairs(kinds) do pids[i] = GridGetPID(g) end\n"
		 "check(table.concat(pids, ' ') == 'BGR1 BGR2 BGR4 BGR8 BGRA BGRB QDC1 QDC8 QDCA QDCB QDA8 QDAA QDAB CGU8 CGUA CGFB')",
		 ""},
		{"check(NewGrid(5, 5) == nil)", "VEX::l_GridNew: Invalid Number of Arguments"},
		{"check(NewGrid(5, 5, 'x') == nil)", "VEX::l_GridNew: Expected number"},
		// No kind has 3 bits or 4-bit tiles; sizes are never negative.
		{"check(NewGrid(5, 5, 3) == nil)", "VEX::l_GridNew: Invalid Parameter"},
		{"check(NewGrid(-1, 5, 8) == nil)", "VEX::l_GridNew: Invalid Parameter"},
		{"check(NewGrid(2 ^ 31, 5, 8) == nil)", "VEX::l_GridNew: Invalid Parameter"},
		{"check(NewHierarchicalGrid(8, 8, 64, 4) == nil)", "VEX::l_GridNewHierarchical: Invalid Parameter"},
		{"check(NewHierarchicalGrid(8, 8, 16) == nil)", "VEX::l_GridNewHierarchical: Invalid Number of Arguments"},
		// 2^40 cells, and storage the memory cannot give: refused, never a
		// grid of another size.
		{"check(NewGrid(2 ^ 20, 2 ^ 20, 1) == nil)", "VEX::l_GridNew: Grid Too Large"},
		{"check(NewHierarchicalGrid(2 ^ 20, 2 ^ 20, 64, 32) == nil)", "VEX::l_GridNewHierarchical: Grid Too Large"},
		{"check(NewHierarchicalGrid(2 ^ 20, 2 ^ 20, 1, 32) == nil)", "VEX::l_GridNewHierarchical: Grid Too Large"},
		{"check(NewHierarchicalGrid(4096, 4096, 16, 32, -1) == nil)", "VEX::l_GridNewHierarchical: Allocation Error"},
		{"local g = NewHierarchicalGrid(256, 256, 16, 32, -1) check(g:equals(0xFFFFFFFF) and g:get(255, 255) == 0xFFFFFFFF)",
		 ""},
		{"check(GridGetPID(5) == '')", "VEX::l_GridGetPID: Grid expected"},
		{"check(GridGetSizeInBytes() == 0)", "VEX::l_GridGetSizeInBytes: Invalid Number of Arguments"},
		{"check(not IsGrid(nil) and not IsGrid({}) and not IsGrid() and IsGrid(kinds[1]))", ""},
		{"local a, b = GridStatsAlive(), GridStatsUsage() check(next(a) == nil and a ~= GridStatsAlive() and b ~= a)",
		 ""},
	});
}

// A reference answers the same methods as a grid value, but free differs: a freed reference stops
// being a grid, while a freed grid value stays one with no cells.
TEST_F(ScriptGrids, ReferencesActAsTheirGridUntilFreed)
{
	// Cloning a reference copies the grid behind it, so the clone still reads 9 after the original
	// cell becomes 1. Freeing an owning reference twice has to be harmless, since the collector
	// also visits it after the script's own free.
	RunCases({
		{"local g = NewComputeGrid(2, 2, 'u', 8, 9) local r = RefTo(g)\n"
		 "check(GridGetPID(r) == 'CGU8' and r:get(1, 1) == 9 and IsGrid(r))\n"
		 "local c = r:clone() r:set(0, 0, 1) check(c:get(0, 0) == 9 and GridGetPID(c) == 'CGU8' and g:get(0, 0) == 1)\n"
		 // A reference that does not own its grid leaves it alive.
		 "r:free() check(not IsGrid(r) and g:get(0, 0) == 1 and g:size() == 2)",
		 ""},
		{"local r = NewOwnedRef() check(r:hash() == r:clone():hash() and r:get(2, 1) == 7)\n"
		 "r:free() r:free() check(not IsGrid(r)) collectgarbage()",
		 ""},
		{"local r = NewOwnedRef() r:free() check(r:size() == nil)", "VEX::l_GridSize: Grid expected"},
		// Collected while owning: the grid goes with it (a leak shows under the sanitizer).
		{"NewOwnedRef() collectgarbage()", ""},
	});
}

// On bad arguments the methods report and return a result of their own kind: get gives nil, bits
// and clone give 0, and floodfill gives no values at all, which is why that case counts them with
// select.
TEST_F(ScriptGrids, MethodsReadAndChangeCells)
{
	// Values are cut to the cell's bits: 18 in 4 bits reads 2, and 300 in 8 bits reads 44 while
	// outside cells read 300. Column 2^32 must not wrap to column 0, which would read 2 instead of
	// 0. Resizing a tiled grid to its own size keeps the cells and changes the outside value, but
	// a plain grid is refilled. The overlapping copyrect turns 1 2 3 4 into 1 1 2 3; a
	// cell-by-cell copy from the left would smear the 1 to 1 1 1 1.
	RunCases({
		{"local g = NewComputeGrid(2, 1) g:set(0, 0, 7) check(g:get(0, 0) == 7)", ""},
		{"local g = NewGrid(3, 3, 4) g:set(0, 0, 18) g:set(3, 0, 5) g:set(point(1, 2), 9)\n"
		 "check(g:get(0, 0) == 2 and g:get(point(1, 2)) == 9 and g:get(2 ^ 32, 0) == 0)",
		 ""},
		{"local g = NewGrid(4, 4, 8) g:clear(300) check(g:equals(44) and not g:equals(45) and g:get(9, 9) == 300)", ""},
		{"local g = NewComputeGrid(3, 3, 'u', 8) local n, b = g:floodfill(1, 1, 1)\n"
		 "check(n == 9 and g:equals(1) and IsBox(b) and g:floodfill(1, 1, 1) == 0)",
		 ""},
		{"local n, b = NewComputeGrid(3, 3, 'u', 8):floodfill(5, 1, 1) check(n == 0 and b:IsEmpty())", ""},
		{"local g = NewHierarchicalGrid(8, 8, 16, 8) g:set(1, 1, 3) g:resize(8, 8, 5)\n"
		 "check(g:get(1, 1) == 3 and g:get(2, 2) == 0 and g:get(8, 0) == 5)\n"
		 "g = NewGrid(8, 8, 8) g:set(1, 1, 3) g:resize(8, 8, 5) check(g:equals(5))",
		 ""},
		{"local s = NewComputeGrid(2, 1, 'u', 16) s:set(0, 0, 3) s:set(1, 0, 6) local d = NewGrid(1, 1, 1)\n"
		 "d:copy(s) check(d:get(0, 0) == 1 and d:get(1, 0) == 0 and d:size() == 2)",
		 ""},
		{"local g = NewComputeGrid(4, 1, 'u', 8) for i = 0, 3 do g:set(i, 0, i + 1) end\n"
		 "g:copyrect(g, box(0, 0, 3, 1), point(1, 0))\n"
		 "check(g:get(0, 0) == 1 and g:get(1, 0) == 1 and g:get(2, 0) == 2 and g:get(3, 0) == 3)",
		 ""},
		{"local g = NewGrid(5, 3, 2, 1) local n = g:new_instance() local m = g:new_instance(2, 0, 3)\n"
		 "check(n:size() == 5 and GridGetPID(m) == 'BGR2' and m:get(1, 2) == 3 and g:bits() == 2)",
		 ""},
		{"local g = NewGrid(2, 2, 8) g:free() check(g:size() == 0 and g:get(0, 0) == 0) g:resize(1, 1, 4) check(g:equals(4))",
		 ""},
		{"check(kinds[1]:get(1, 2, 3) == nil)", "VEX::l_GridGet: Invalid Number of Arguments"},
		{"check(kinds[1]:get('x') == nil)", "VEX::l_GridGet: Expected point"},
		{"check(kinds[1]:resize(-1, 2) == nil)", "VEX::l_GridResize: Invalid Parameter"},
		{"check(kinds[1]:new_instance(-1) == nil)", "VEX::l_GridNewInstance: Invalid Parameter"},
		{"check(select('#', kinds[1]:floodfill(1, 1, 1, 1)) == 0)", "VEX::l_GridFloodfill: Invalid Number of Arguments"},
		{"check(kinds[1]:bits(1) == 0)", "VEX::l_GridBits: Invalid Number of Arguments"},
		{"check(kinds[1].clone(5) == 0)", "VEX::l_GridClone: Grid expected"},
		{"check(kinds[1]:copyrect(kinds[1], 1, point(0, 0)) == nil)", "VEX::l_GridCopyRect: Expected box"},
	});
}

TEST_F(ScriptGrids, FloatCellsReadAsUnsigned32BitIntegers)
{
	lua_getglobal(L, "kinds");
	// Entry 16 has to be the float compute grid, because the static_cast below does not check the
	// cell type.
	lua_rawgeti(L, -1, 16);
	VEX::LuaGrid* grid = nullptr;
	ASSERT_EQ(VEX::LuaCheckGrid(L, -1, grid), nullptr);
	float* cells = static_cast<MOR::ComputeGrid<float>*>(grid)->m_data;
	// Cells are written directly to get fractions, a negative and NaN into them. Reading drops the
	// fraction and wraps: -3.5 becomes -3, then 2^32 - 3 = 4294967293. 2.9 becomes 2, and NaN
	// reads as 0.
	cells[0] = -3.5f;
	cells[1] = 2.9f;
	cells[2] = NAN;
	// Takes the grid and the table off the stack. The global kinds still holds the grid, so the
	// cells remain for the script to read.
	lua_pop(L, 2);
	RunCases({{"local g = kinds[16] check(g:get(0, 0) == 4294967293 and g:get(1, 0) == 2 and g:get(2, 0) == 0)", ""}});
}

// GridWriteStr takes the grid, a Base64 flag, an optional pstr to append to and a raw flag. The
// reader needs just the Base64 flag, as it tells compressed and raw streams apart itself.
TEST_F(ScriptGrids, StreamsRoundTripEveryKindInEachForm)
{
	// A raw stream has 8 leading bytes, the kind code in bytes 9 to 12, then width and height as 4
	// little-endian bytes each, 4 more bytes and the cells. Swapping bytes 9 to 12 thus gives an
	// unknown kind, and cutting after byte 20 ends the data right behind the height. Damaged data
	// returns nil and a message, whereas wrong arguments return nothing and leave a report. Base64
	// text is broken by a space after 76 characters.
	RunCases({
		{"local g = NewComputeGrid(2, 1, 'u', 8) g:set(0, 0, 5) g:set(1, 0, 6)\n"
		 "local raw = GridWriteStr(g, false, nil, true)\n"
		 "check(raw == '\\0\\0\\0\\0\\0\\0\\1\\0CGU8\\2\\0\\0\\0\\1\\0\\0\\0\\0\\0\\0\\0\\5\\6')\n"
		 "check(GridWriteStr(g):sub(1, 4) == 'LZ4 ' and GridReadStr(raw):get(1, 0) == 6)",
		 ""},
		{"for i, g in ipairs(kinds) do\n"
		 "  for _, form in ipairs{{false, true}, {false, false}, {true, false}, {true, true}} do\n"
		 "    local s = GridWriteStr(g, form[1], nil, form[2])\n"
		 "    local r = GridReadStr(s, form[1])\n"
		 "    check(GridGetPID(r) == GridGetPID(g) and r:hash() == g:hash() and r:get(5, 20) == 0, i)\n"
		 "  end\n"
		 "end",
		 ""},
		{"local text = GridWriteStr(kinds[16], true) check(#text > 77 and text:sub(77, 77) == ' ' and\n"
		 "  not text:sub(1, 76):find(' '))",
		 ""},
		{"local p = pstr('x') check(GridWriteStr(kinds[14], true, p) == p and\n"
		 "  GridReadStr(PStrText(p):sub(2), true):hash() == kinds[14]:hash())",
		 ""},
		{"local raw = GridWriteStr(kinds[14], false, nil, true)\n"
		 "for _, pid in ipairs{'QDC2', 'ABCD'} do\n"
		 "  local g, e = GridReadStr(raw:sub(1, 8) .. pid .. raw:sub(13)) check(g == nil and e == 'Unknown grid type')\n"
		 "end\n"
		 "for _, cut in ipairs{raw:sub(1, 20), raw:sub(1, #raw - 1), GridWriteStr(kinds[14]):sub(1, 40)} do\n"
		 "  local n, g, e = select('#', GridReadStr(cut)), GridReadStr(cut)\n"
		 "  check(n == 2 and g == nil and type(e) == 'string', e)\n"
		 "end\n"
		 "check(select(2, GridReadStr(raw:sub(1, 20))) == 'End of stream')",
		 ""},
		{"check(select('#', GridReadStr('')) == 0)", "VEX::l_GridReadStr: data.m_uLen > 0"},
		{"check(select('#', GridReadStr(5)) == 0)", "VEX::l_GridReadStr: Expected string"},
		{"check(select('#', GridWriteStr()) == 0)", "VEX::l_GridWriteStr: Invalid Number of Arguments"},
		{"check(select('#', GridWriteStr({})) == 0)", "VEX::l_GridWriteStr: Grid expected"},
	});
}

TEST_F(ScriptGrids, ScriptCodeRebuildsTheGrid)
{
	// The code is a GridReadStr call on Base64 text, and its closing true selects that form. With
	// a pstr the code is appended, so one starting with 'return ' becomes a chunk that load can
	// run. A freed reference gives the literal false, which keeps the surrounding code loadable.
	RunCases({
		{"local g = kinds[11] local code = getmetatable(g).__toluacode(g, '')\n"
		 "check(code:sub(1, 13) == 'GridReadStr(\"' and code:sub(-8) == '\", true)')\n"
		 "local p = pstr('return ') check(getmetatable(g).__toluacode(g, '', p) == p)\n"
		 "check(load(PStrText(p))():hash() == g:hash() and load('return ' .. code)():hash() == g:hash())",
		 ""},
		{"local r = NewOwnedRef() r:free() local p = pstr()\n"
		 "check(getmetatable(r).__toluacode(r, '') == 'false' and PStrText(getmetatable(r).__toluacode(r, '', p)) == 'false')",
		 ""},
	});
}

// The metamethods take only the stream of the save or load running now.
TEST_F(ScriptGrids, SaveStreamsAreTheOnlyOnesTheMetamethodsTake)
{
	// The number 5 comes with no stream either, yet pGrid is reported, so __write checks the grid
	// first. A table in the stream's place is refused like a missing one.
	RunCases({
		{"local mt = getmetatable(kinds[1]) check(mt.__write(kinds[1], mt) == false)", "VEX::l_GridWrite: pStream"},
		{"check(getmetatable(kinds[1]).__write(5) == false)", "VEX::l_GridWrite: pGrid"},
		{"check(getmetatable(kinds[1]).__read(nil, kinds[1]) == false)", "VEX::l_GridRead: pStream"},
	});
}

TEST_F(ScriptGrids, GridsInASavedScriptStateLoadWithTheirContent)
{
	ASSERT_EQ(test::RunIn(L, fuzz::kPersistScriptSide), "");
	// Metatables are saved by name and not by content: savePermanents maps each one to a name and
	// loadPermanents maps the name back, so loaded grids get the live metatable. Grid values and
	// references have different metatables, and both need an entry. The key again repeats kinds[3]
	// to show that one grid saved twice loads as one grid.
	ASSERT_EQ(test::RunIn(L, "local mt, refmt = getmetatable(kinds[1]), getmetatable(RefTo(kinds[1]))\n"
							 "savePermanents[mt], loadPermanents.grid = 'grid', mt\n"
							 "savePermanents[refmt], loadPermanents.gridref = 'gridref', refmt\n"
							 "data = {kinds = kinds, ref = RefTo(kinds[2]), again = kinds[3]}"),
			  "");
	const std::vector<uint8_t> section = fuzz::SaveSection(L);
	ASSERT_EQ(fuzz::LoadSection(L, section.data(), section.size()), "");
	RunCases({
		{"for i, g in ipairs(kinds) do\n"
		 "  check(GridGetPID(loaded.kinds[i]) == GridGetPID(g) and loaded.kinds[i]:hash() == g:hash() and loaded.kinds[i] ~= g)\n"
		 "end\n"
		 "check(loaded.again == loaded.kinds[3] and loaded.ref:hash() == kinds[2]:hash() and GridGetPID(loaded.ref) == 'BGR2')",
		 ""},
	});
	// A damaged grid in the section is the load's error; nothing half-made stays.
	std::vector<uint8_t> cut(section.begin(), section.begin() + ptrdiff_t(section.size() / 2));
	// Half of the section has to end in an error text, which LoadSection returns; an empty text
	// means success.
	EXPECT_NE(fuzz::LoadSection(L, cut.data(), cut.size()), "");
	// These globals come from the persist script and would stay in the shared script state for
	// later tests.
	EXPECT_EQ(test::RunIn(L, "savePermanents, loadPermanents, data, loaded = nil\n"
							 "GetLuaSaveGameData, GetLuaLoadGamePermanents, LuaLoadGameData = nil"),
			  "");
}

// Checks grid files through the engine's mount table, with a temporary folder as the writable
// mount, so the scripts can use bare names such as 'a.grid'.
class ScriptGridFiles : public test::MountTableTest {
protected:
	void SetUp() override
	{
		// The base prepares the mount table first; mounting the folder before that would put it in
		// a table not yet set up.
		MountTableTest::SetUp();
		VEX::RegisterLuaModules(L);
		MOR::BlockCodecTable.Register(MOR::kSignatureLZ4, MOR::OpenLZ4Block);
		FS::Mount("", FS::mfWrite, "grids", m_fs, m_dir.Path().c_str());
	}
	// Grid cells live outside the script heap: what the test made goes now.
	void TearDown() override
	{
		EXPECT_EQ(test::RunIn(L, "collectgarbage()"), "");
		MountTableTest::TearDown();
	}

	test::LogCapture log;
	test::TempFolder m_dir;
	MOR::RCPtr<FS::CWinFS> m_fs = new FS::CWinFS();
	lua_State* L = test::MainLuaState();
};

TEST_F(ScriptGridFiles, FilesHoldTheStreamAndReportOpenErrors)
{
	// A file that cannot be opened gives nil and a message to the script. Wrong arguments give nil
	// and a report in the log, which is checked afterwards. The third argument of GridWriteFile
	// asks for an uncompressed file.
	EXPECT_EQ(test::RunIn(L, "local g = NewGrid(40, 9, 16, 1234) g:set(3, 3, 9)\n"
							 "check(GridWriteFile(g, 'a.grid') == true and GridWriteFile(g, 'raw.grid', true) == true)\n"
							 "check(GridReadFile('a.grid'):hash() == g:hash() and GridReadFile('raw.grid'):get(3, 3) == 9)\n"
							 "local ok, e = GridWriteFile(g, 'no/such/x.grid') check(ok == nil and e == 'Path Not Found', e)\n"
							 "local r, e2 = GridReadFile('missing.grid') check(r == nil and e2 == 'File Not Found', e2)\n"
							 "check(GridReadFile(5) == nil and GridReadFile('a.grid', 1) == nil)"),
			  "");
	const std::string reports = log.TakeLines();
	EXPECT_NE(reports.find("VEX::l_GridReadFile: Expected string"), std::string::npos) << reports;
	EXPECT_NE(reports.find("VEX::l_GridReadFile: Invalid Number of Arguments"), std::string::npos) << reports;
	// The kind code can be read at offset 8 because this file was written raw; a compressed one
	// starts with the codec's signature.
	EXPECT_EQ(m_dir.Get("raw.grid").substr(8, 4), "BGRA");
}

} // namespace
