// Copies of the height and type maps as script grids, and the restore
// deltas: each vertex or cell keeps the XOR of its current and its baseline
// value (0: unchanged), so that recorded edits can be taken back span by
// span, or forgotten by making the current values the baseline.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "MOR/grids/crComputeGrid.h"
#include "VEX/grids/luaGrid.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/terrain/luaTerrainFuncs.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geTerrain.h"
#include "lua.hpp"

namespace VEX {

using MOR::Box;
using MOR::nInvalidZ;

namespace {

// Gives scripts access to the terrain's height and type arrays and to the deltas that undo edits.
// Each function fetches the current terrain first or right after its arguments, and without a map
// it reports an error. The restoring functions turn a box into a span of rows and columns, restore
// row by row and then invalidate the area unless told not to. Zeroing a delta grid makes the
// present values the new baseline, which the clear functions and the hole filler rely on.
constexpr char kGetHeightGridName[] = "VEX::l_GetHeightGrid";
constexpr char kGetTypeGridName[] = "VEX::l_GetTypeGrid";
constexpr char kRestoreHeightName[] = "VEX::lua_RestoreHeight";
constexpr char kRestoreTypeName[] = "VEX::lua_RestoreType";
constexpr char kClearHeightRestoreName[] = "VEX::lua_ClearHeightRestore";
constexpr char kClearTypeRestoreName[] = "VEX::lua_ClearTypeRestore";
constexpr char kIsHeightChangedName[] = "VEX::lua_IsHeightChanged";
constexpr char kFindAndFillTypeHolesName[] = "VEX::l_FindAndFillTypeHoles";

constexpr char kHeightGridNotSquare[] = "pTerrain->GetHMapHeight() == pTerrain->GetHMapWidth()";

// The three report helpers differ only in what the script receives after the error: no value, nil
// or false.
int RestoreReport(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	return 0;
}

int RestoreReportNil(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	lua_pushnil(L);
	return 1;
}

int RestoreReportFalse(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	lua_pushboolean(L, false);
	return 1;
}

// The box of argument 1, when it is one, and the flag of argument 2.
const Box* RestoreArgs(lua_State* L, bool& dontInvalidate)
{
	// Anything but a box in argument 1 gives null, which the callers take as the whole map.
	dontInvalidate = lua_toboolean(L, 2);
	return LuaToBox(L, 1);
}

// The vertices or cells a box covers, in units of 600: rows and columns from
// the minimum (at least 0) up to the rounded-up maximum (at most the count).
struct RestoreSpan {
	int32_t x0, x1, y0, y1; // x1 and y1 exclusive
};
// For a box from 500 to 1300, x0 is 0 and x1 is 1899 / 600 = 3, so columns 0 to 2 are covered; a
// maximum of exactly 1200 gives 2 and leaves column 2 out. The sum is taken in 64 bits so that a
// maximum near the 32-bit limit cannot overflow.
RestoreSpan RestoreSpanOf(const Box& box, int32_t columns, int32_t rows)
{
	return {std::max(0, box.min.x / 600), int32_t(std::min<int64_t>(columns, (int64_t(box.max.x) + 599) / 600)),
			std::max(0, box.min.y / 600), int32_t(std::min<int64_t>(rows, (int64_t(box.max.y) + 599) / 600))};
}

} // namespace

int l_GetHeightGrid(lua_State* L)
{
	const Terrain* t = GetTerrain();
	if (!t)
		return RestoreReportFalse(L, kGetHeightGridName, kTerrainNoMapP);
	if (t->m_width != t->m_height)
		return RestoreReportFalse(L, kGetHeightGridName, kHeightGridNotSquare);
	MOR::ComputeGrid<MOR::uint16>* grid = LuaNewComputeGridU16(L, t->m_width, t->m_height);
	// Heights are two bytes each and stored row after row, so a single copy moves them all.
	if (grid->m_data)
		std::memcpy(grid->m_data, t->m_heights, size_t(t->m_width) * size_t(t->m_height) * 2);
	return 1;
}

// Without a grid argument a new copy is returned; otherwise the given grid is filled and true is
// returned. Arguments are read before the map is checked, so a bad argument is reported first.
int l_GetTypeGrid(lua_State* L)
{
	const Terrain* t = GetTerrain();
	const int count = lua_gettop(L);
	LuaGrid* grid = nullptr;
	int32_t step = 1;
	if (count > 0) {
		LuaArgsStatus status;
		if (!LuaReadArgRange<1>(L, status, 2, 1, grid, step))
			return RestoreReportFalse(L, kGetTypeGridName, status.Text());
	}
	if (!t)
		return RestoreReport(L, kGetTypeGridName, kTerrainNoMapP);
	const int32_t tw = t->m_typeWidth, th = t->m_typeHeight;
	if (!grid) {
		MOR::ComputeGrid<MOR::uint8>* copy = LuaNewComputeGridU8(L, tw, th);
		if (copy->m_data)
			std::memcpy(copy->m_data, t->m_types, size_t(tw) * size_t(th));
		return 1;
	}
	auto type = [t, tw](int32_t cx, int32_t cy) { return t->m_types[size_t(cy) * size_t(tw) + size_t(cx)]; };
	// Equal sizes with step 1 mean a cell-for-cell copy. In the other branch the step is in world
	// units, where 1 would read almost the same cell everywhere.
	if (step == 1 && grid->m_width == tw && grid->m_height == th) {
		for (int32_t j = 0; j < th; ++j)
			for (int32_t i = 0; i < tw; ++i)
				grid->SetValue(i, j, type(i, j));
	} else {
		for (int32_t j = 0; j < grid->m_height; ++j) {
			// Positions past the map are held at its last unit, so the edge cells repeat. With
			// step 300, index 3 samples position 900, which is cell 1.
			const int64_t y = std::clamp<int64_t>(int64_t(j) * step, 0, t->m_worldHeight - 1);
			for (int32_t i = 0; i < grid->m_width; ++i) {
				const int64_t x = std::clamp<int64_t>(int64_t(i) * step, 0, t->m_worldWidth - 1);
				grid->SetValue(i, j, type(int32_t(x / 600), int32_t(y / 600)));
			}
		}
	}
	lua_pushboolean(L, true);
	return 1;
}

int l_RestoreHeight(lua_State* L)
{
	Terrain* t = GetTerrain();
	if (!t)
		return RestoreReportNil(L, kRestoreHeightName, kTerrainNoMapP);
	bool dontInvalidate;
	const Box* box = RestoreArgs(L, dontInvalidate);
	if (!box) {
		// The row call takes an inclusive last column, hence the minus one here and in the box
		// case.
		for (int32_t y = 0; y < t->m_height; ++y)
			t->RestoreHeightRow(y, 0, t->m_width - 1);
		// The deltas are zeroed only after the rows are restored, since they hold what is needed
		// to get the baseline back.
		if (t->m_heightXor)
			t->m_heightXor->Fill(0);
		if (!dontInvalidate)
			t->InvalidateHeightAll();
		return 0;
	}
	const RestoreSpan span = RestoreSpanOf(*box, t->m_width, t->m_height);
	for (int32_t y = span.y0; y < span.y1; ++y)
		t->RestoreHeightRow(y, span.x0, span.x1 - 1);
	// An empty box has no area to announce. With the flag set, invalidation is left to the script,
	// which can then group several restores.
	if (!dontInvalidate && !box->IsEmpty())
		t->InvalidateHeight(*box);
	return 0;
}

int l_RestoreType(lua_State* L)
{
	Terrain* t = GetTerrain();
	if (!t)
		return RestoreReport(L, kRestoreTypeName, kTerrainNoMapP);
	bool dontInvalidate;
	const Box* box = RestoreArgs(L, dontInvalidate);
	if (!box) {
		for (int32_t y = 0; y < t->m_typeHeight; ++y)
			t->RestoreTypeRow(y, 0, t->m_typeWidth - 1);
		if (t->m_typeXor)
			t->m_typeXor->Fill(0);
		// The type map has no call for everything here, so the box spans the whole world.
		if (!dontInvalidate)
			t->InvalidateType({{0, 0, nInvalidZ}, {t->m_worldWidth, t->m_worldHeight, nInvalidZ}});
		return 0;
	}
	const RestoreSpan span = RestoreSpanOf(*box, t->m_typeWidth, t->m_typeHeight);
	for (int32_t y = span.y0; y < span.y1; ++y)
		t->RestoreTypeRow(y, span.x0, span.x1 - 1);
	if (!dontInvalidate && !box->IsEmpty())
		t->InvalidateType(*box);
	return 0;
}

// The heights themselves stay as they are, so nothing is invalidated; earlier edits can no longer
// be taken back.
int l_ClearHeightRestore(lua_State* L)
{
	Terrain* t = GetTerrain();
	if (!t)
		return RestoreReportNil(L, kClearHeightRestoreName, kTerrainNoMapP);
	if (t->m_heightXor)
		t->m_heightXor->Fill(0);
	return 0;
}

int l_ClearTypeRestore(lua_State* L)
{
	Terrain* t = GetTerrain();
	if (!t)
		return RestoreReportNil(L, kClearTypeRestoreName, kTerrainNoMapP);
	if (t->m_typeXor)
		t->m_typeXor->Fill(0);
	return 0;
}

int l_IsHeightChanged(lua_State* L)
{
	const Terrain* t = GetTerrain();
	if (!t)
		return RestoreReportFalse(L, kIsHeightChangedName, kTerrainNoMapP);
	// Compares values, not history: a vertex edited and then set back has delta 0 and counts as
	// unchanged. Without a delta grid the answer is false.
	lua_pushboolean(L, t->m_heightXor && !t->m_heightXor->IsFilledWith(0));
	return 1;
}

// Replaces single cells whose type differs from all eight neighbours. The outermost rows and
// columns are left out because they lack some neighbours, so a map under three cells in either
// direction is not changed.
int l_FindAndFillTypeHoles(lua_State* L)
{
	Terrain* t = GetTerrain();
	if (!t)
		return RestoreReport(L, kFindAndFillTypeHolesName, kTerrainNoMapP);
	const int32_t tw = t->m_typeWidth, th = t->m_typeHeight;
	uint8_t* types = t->m_types;
	Box changed{{0, 0, nInvalidZ}, {0, 0, nInvalidZ}};
	for (int32_t j = 1; j < th - 1; ++j) {
		const uint8_t* above = types + size_t(j - 1) * size_t(tw);
		uint8_t* row = types + size_t(j) * size_t(tw);
		const uint8_t* below = types + size_t(j + 1) * size_t(tw);
		for (int32_t i = 1; i < tw - 1; ++i) {
			const uint8_t v = row[i];
			if (v == row[i - 1] || v == row[i + 1] || v == above[i - 1] || v == above[i] || v == above[i + 1] ||
				v == below[i - 1] || v == below[i] || v == below[i + 1])
				continue;
			// The left neighbour's type is taken, so 5 9 5 between rows of 5 becomes 5 5 5.
			// Writing in place means the cells that follow are compared with the filled value.
			row[i] = row[i - 1];
			changed.AddPoint(i, j, nInvalidZ);
		}
	}
	// Runs even when no hole was found, so any earlier type edits become part of the baseline too.
	if (t->m_typeXor)
		t->m_typeXor->Fill(0);
	// The box was gathered in cell indices and is scaled by 600 to world units.
	if (!changed.IsEmpty())
		t->InvalidateType({{changed.min.x * 600, changed.min.y * 600, nInvalidZ},
						   {changed.max.x * 600, changed.max.y * 600, nInvalidZ}});
	lua_pushboolean(L, true);
	return 1;
}

} // namespace VEX
