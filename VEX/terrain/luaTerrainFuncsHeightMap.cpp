// Whole height maps for scripts: RAW files and script grids in and out, the
// map folder's grid files, the outer ring of vertices repaired, every
// height scaled, and the sizes of the terrain's grids. Imports leave the
// announcement to the script, which invalidates the heights itself.
#include <algorithm>
#include <cstdint>
#include <string>

#include "MOR/grids/crComputeGrid.h"
#include "VEX/grids/luaGrid.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/terrain/luaTerrainFuncs.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "lua.hpp"

namespace VEX {

using MOR::Box;

namespace {

// Moves whole height fields between the terrain and files or script grids, and rewrites them in
// place. The functions that need the realm's terrain obtain it through HeightMapTerrain, which has
// already reported and pushed nil when it returns null, so they simply return one value. Code that
// writes the height array directly does so while a Terrain::HeightWrite object is in scope.
// Imports and scaling also zero the restore deltas in m_heightXor, since those describe the
// heights just replaced.
constexpr char kExportHeightMapName[] = "VEX::l_ExportHeightMap";
constexpr char kImportHeightMapName[] = "VEX::l_ImportHeightMap";
constexpr char kSaveName[] = "VEX::l_Save";
constexpr char kFixHeightBorderName[] = "VEX::l_FixHeightBorder";
constexpr char kScaleHeightName[] = "VEX::l_ScaleHeight";
constexpr char kHeightMapSizeName[] = "VEX::l_HeightMapSize";
constexpr char kTypeMapSizeName[] = "VEX::l_TypeMapSize";
constexpr char kPassMapSizeName[] = "VEX::l_PassMapSize";
constexpr char kWaterMapSizeName[] = "VEX::l_WaterMapSize";

constexpr char kHeightMapNoRealm[] = "pRealm != 0";
constexpr char kHeightMapNoTerrain[] = "pTerrain != 0";
constexpr char kMinHeightRange[] = "nMinHeight >= 0";
constexpr char kMaxHeightRange[] = "nMaxHeight <= Terrain::MAX_HEIGHT_SCALED";
constexpr char kImportGridKind[] = "grid->GetPersistID() == MOR::ComputeGrid<MOR::uint16>::PersistID || "
								   "grid->GetPersistID() == MOR::ComputeGrid<float>::PersistID";
constexpr char kImportGridSquare[] = "grid->m_width == grid->m_height";
constexpr char kBorderTooSmall[] = "w > 2 && h > 2";
constexpr char kScaleDivisorZero[] = "nDiv != 0";

int HeightMapReport(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	return 0;
}

int HeightMapReportNil(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	lua_pushnil(L);
	return 1;
}

// The realm's terrain, or null after reporting its absence.
Terrain* HeightMapTerrain(lua_State* L, const char* name)
{
	// The comma expression pushes nil before yielding null, so a caller must return 1 and push
	// nothing more.
	if (!g_Realm)
		return HeightMapReportNil(L, name, kHeightMapNoRealm), nullptr;
	if (!g_Realm->m_terrain)
		return HeightMapReportNil(L, name, kHeightMapNoTerrain), nullptr;
	return g_Realm->m_terrain.get();
}

int PushImportResult(lua_State* L, const char* error)
{
	// True alone on success, false followed by the message on failure. Exports use this too.
	lua_pushboolean(L, !error);
	if (!error)
		return 1;
	lua_pushstring(L, error);
	return 2;
}

// Null, or the range's message.
const char* CheckHeightRange(int32_t minHeight, int32_t maxHeight)
{
	// The two limits are checked independently and not against each other. The importers' default
	// maximum of -1 passes.
	if (minHeight < 0)
		return kMinHeightRange;
	if (maxHeight > Terrain::MAX_HEIGHT_SCALED)
		return kMaxHeightRange;
	return nullptr;
}

// The member pointers choose which pair of sizes is read, so one body serves several grids.
// Without a terrain a single 0 is returned rather than two.
int PushMapSize(lua_State* L, const char* name, int32_t Terrain::*width, int32_t Terrain::*height)
{
	const Terrain* t = GetTerrain();
	if (!t) {
		LuaReportArgError(L, name, kTerrainNoMapP, 1);
		lua_pushinteger(L, 0);
		return 1;
	}
	lua_pushinteger(L, t->*width);
	lua_pushinteger(L, t->*height);
	return 2;
}

} // namespace

int l_ExportHeightMap(lua_State* L)
{
	Terrain* t = HeightMapTerrain(L, kExportHeightMapName);
	if (!t)
		return 1;
	const char* path = nullptr;
	if (const char* error = LuaGetExactArgs(L, path))
		return HeightMapReportNil(L, kExportHeightMapName, error);
	return PushImportResult(L, t->ExportHeightMapFile(path));
}

int l_ImportHeightMap(lua_State* L)
{
	Terrain* t = HeightMapTerrain(L, kImportHeightMapName);
	if (!t)
		return 1;
	// These stay in force when the script leaves the range out.
	int32_t minHeight = 0, maxHeight = -1;
	// A string selects the file form; any other first argument is read as a grid.
	if (lua_type(L, 1) == LUA_TSTRING) {
		const char* path = nullptr;
		if (const char* error = LuaGetExactArgs(L, path, minHeight, maxHeight))
			return HeightMapReportNil(L, kImportHeightMapName, error);
		if (const char* error = CheckHeightRange(minHeight, maxHeight))
			return HeightMapReportNil(L, kImportHeightMapName, error);
		return PushImportResult(L, t->ImportHeightMapFile(path, minHeight, maxHeight));
	}
	LuaArgsStatus status;
	LuaGrid* grid = nullptr;
	if (!LuaReadArgRange<1>(L, status, 3, 1, grid, minHeight, maxHeight))
		return HeightMapReportNil(L, kImportHeightMapName, status.Text());
	if (const char* error = CheckHeightRange(minHeight, maxHeight))
		return HeightMapReportNil(L, kImportHeightMapName, error);
	// The kind must be settled before the static_casts below, which reinterpret the grid by it
	// without any check of their own.
	const uint32_t kind = grid->GetPersistID();
	if (kind != MOR::ComputeGrid<MOR::uint16>::PersistID && kind != MOR::ComputeGrid<float>::PersistID)
		return HeightMapReportNil(L, kImportHeightMapName, kImportGridKind);
	if (grid->m_width != grid->m_height)
		return HeightMapReportNil(L, kImportHeightMapName, kImportGridSquare);
	const int64_t count = int64_t(grid->m_width) * grid->m_height;
	// Stays in scope until the function returns, so it spans both the import and the reset of the
	// deltas.
	Terrain::HeightWrite write;
	const char* error =
		kind == MOR::ComputeGrid<float>::PersistID
			? ImportHeightsFloat(static_cast<const MOR::ComputeGrid<float>*>(grid)->m_data, count, t->m_width,
								 t->m_height, t->m_heights, minHeight, maxHeight)
			: ImportHeights16(static_cast<const MOR::ComputeGrid<MOR::uint16>*>(grid)->m_data, count, t->m_width,
							  t->m_height, t->m_heights, minHeight, maxHeight);
	// The restore deltas belong to the old heights: they go only with them.
	if (!error && t->m_heightXor)
		t->m_heightXor->Fill(0);
	return PushImportResult(L, error);
}

int l_TerrainSave(lua_State* L)
{
	Terrain* t = HeightMapTerrain(L, kSaveName);
	if (!t)
		return 1;
	std::string folder;
	if (const char* error = LuaGetExactArgs(L, folder))
		return HeightMapReportNil(L, kSaveName, error);
	// Success returns no value at all, while the failures above return nil.
	t->Save(folder);
	return 0;
}

int l_FixHeightBorder(lua_State* L)
{
	Terrain* t = HeightMapTerrain(L, kFixHeightBorderName);
	if (!t)
		return 1;
	const int32_t W = t->m_width, H = t->m_height;
	// Each border vertex is computed from the two next ones inward, so three per side is the least
	// that works.
	if (W <= 2 || H <= 2)
		return HeightMapReportNil(L, kFixHeightBorderName, kBorderTooSmall);
	int32_t i0 = 0, i1 = W, j0 = 0, j1 = H;
	if (const Box* box = LuaToBox(L, 1)) {
		// Converts the box to vertex indices with a margin of half a cell, the end being
		// exclusive: x from 600 to 1800 gives i0 = 0 and i1 = 3, so columns 0 to 2. Without a box
		// the whole ring is repaired.
		i0 = (box->min.x - 300) / 600, i1 = int32_t((int64_t(box->max.x) + 300) / 600);
		j0 = (box->min.y - 300) / 600, j1 = int32_t((int64_t(box->max.y) + 300) / 600);
	}
	Terrain::HeightWrite write;
	uint16_t* h = t->m_heights;
	// Returns a signed 64-bit value so that the extrapolation can go below zero before it is
	// clamped.
	auto at = [h, W](int32_t i, int32_t j) -> int64_t { return h[size_t(j) * size_t(W) + size_t(i)]; };
	// Vertex (i, j) extrapolated from the two next ones inward, a step of
	// (di, dj).
	auto fix = [&](int32_t i, int32_t j, int32_t di, int32_t dj) {
		// Vertices outside the requested range keep their heights, though they may still be read
		// as neighbours.
		if (i < i0 || i >= i1 || j < j0 || j >= j1)
			return;
		// Continues the line through the two inner vertices: 100 and then 130 give 2 * 100 - 130 =
		// 70. Neighbours 10 and 50 would give -30, which is stored as 0.
		h[size_t(j) * size_t(W) + size_t(i)] =
			uint16_t(std::clamp<int64_t>(2 * at(i + di, j + dj) - at(i + 2 * di, j + 2 * dj), 0, 0xFFFF));
	};
	// One walk around the ring, corners along their diagonals and edges straight inward. With at
	// least four vertices per side only inner vertices are read and the order does not matter.
	// With three, the second one read lies on the opposite border and may already be rewritten.
	fix(0, 0, 1, 1);
	for (int32_t i = 1; i < W - 1; ++i)
		fix(i, 0, 0, 1);
	fix(W - 1, 0, -1, 1);
	for (int32_t j = 1; j < H - 1; ++j)
		fix(W - 1, j, -1, 0);
	fix(W - 1, H - 1, -1, -1);
	for (int32_t i = W - 2; i >= 1; --i)
		fix(i, H - 1, 0, -1);
	fix(0, H - 1, 1, -1);
	for (int32_t j = H - 2; j >= 1; --j)
		fix(0, j, 1, 0);
	lua_pushboolean(L, true);
	return 1;
}

int l_ScaleHeight(lua_State* L)
{
	int64_t multiplier = 0, divisor = 0;
	if (const char* error = LuaGetExactArgs(L, multiplier, divisor))
		return HeightMapReportNil(L, kScaleHeightName, error);
	Terrain* t = GetTerrain();
	if (!t)
		return 0;
	// Checked before any height is touched, so a refused call leaves the terrain as it was.
	if (divisor == 0)
		return HeightMapReport(L, kScaleHeightName, kScaleDivisorZero);
	const size_t count = size_t(t->m_width) * size_t(t->m_height);
	// Any 64-bit multiplier times a 16-bit height fits 128 bits; results
	// saturate instead of wrapping.
	{
		// The inner braces end this object's life before the deltas are reset and the change is
		// announced.
		Terrain::HeightWrite write;
		for (size_t k = 0; k < count; ++k) {
			// Multiplying first keeps the precision: 101 times 3 / 2 is 303 / 2 = 151. A negative
			// ratio turns every height into 0.
			const __int128 scaled = __int128(multiplier) * t->m_heights[k] / divisor;
			t->m_heights[k] = uint16_t(scaled < 0 ? 0 : scaled > 0xFFFF ? 0xFFFF : int32_t(scaled));
		}
	}
	if (t->m_heightXor)
		t->m_heightXor->Fill(0);
	// Unlike the imports, scaling announces the change itself, and must do so after the last
	// height is written.
	t->InvalidateHeightAll();
	return 0;
}

int l_HeightMapSize(lua_State* L) { return PushMapSize(L, kHeightMapSizeName, &Terrain::m_width, &Terrain::m_height); }

int l_TypeMapSize(lua_State* L)
{
	return PushMapSize(L, kTypeMapSizeName, &Terrain::m_typeWidth, &Terrain::m_typeHeight);
}

int l_PassMapSize(lua_State* L)
{
	return PushMapSize(L, kPassMapSizeName, &Terrain::m_passWidth, &Terrain::m_passHeight);
}

int l_WaterMapSize(lua_State* L)
{
	const Terrain* t = GetTerrain();
	// Without a water grid the size comes from the terrain's own fields, and PushMapSize also
	// deals with a missing terrain. Otherwise the grid's actual dimensions are the answer.
	if (!t || !t->m_water)
		return PushMapSize(L, kWaterMapSizeName, &Terrain::m_waterWidth, &Terrain::m_waterHeight);
	lua_pushinteger(L, t->m_water->m_width);
	lua_pushinteger(L, t->m_water->m_height);
	return 2;
}

} // namespace VEX
