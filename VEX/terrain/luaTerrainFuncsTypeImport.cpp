// Type maps written from the grids map generation computes: SetTypes maps
// grid values to types through a table, ImportTypeDithered paints one type
// with a probability read from a float grid, dithered by a seeded sequence
// so that a seed always paints the same cells.
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "MOR/grids/crComputeGrid.h"
#include "MOR/math/crRandom.h"
#include "VEX/grids/luaGrid.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/terrain/luaTerrainFuncs.h"
#include "VEX/world/geTerrain.h"
#include "lua.hpp"

namespace VEX {

using MOR::nInvalidZ;

namespace {

// Two Lua bindings write straight into the terrain's type map. l_SetTypes stretches a grid over
// the map by integer scaling and looks each value up in a table, while l_ImportTypeDithered
// demands a float grid of the map's own size and hands both arrays to ImportTypesDithered. Both
// finish their checks before the first write, so a rejected call leaves the map as it was.
// Rejection gives the script nil from l_SetTypes and false from l_ImportTypeDithered.
constexpr char kSetTypesName[] = "VEX::l_SetTerrainTypes";
constexpr char kImportTypeDitheredName[] = "VEX::l_ImportTerrainTypeDithered";

constexpr char kTypeImportIntMap[] = "Expected map<int, int>";
constexpr char kTypesGridEmpty[] = "gTypes->m_width > 0";
constexpr char kTypesMapEmpty[] = "vLevelToType.size() > 0";
constexpr char kDitherGridRequired[] = "params.Get(\"grid\", pGrid)";
constexpr char kDitherGridKind[] = "pGrid->GetPersistID() == MOR::ComputeGrid<float>::PersistID";
constexpr char kDitherGridSize[] =
	"pGrid->m_width == pTerrain->GetTMapWidth() && pGrid->m_height == pTerrain->GetTMapHeight()";
constexpr char kDitherType[] = "nTypeParam >= 0";
constexpr char kDitherGammaMul[] = "nGammaMul != 0";
constexpr char kDitherGammaDiv[] = "nGammaDiv > 0";
constexpr char kDitherAlphaMul[] = "nAlphaMul >= 0 && nAlphaMul <= nAlphaDiv";
constexpr char kDitherAlphaDiv[] = "nAlphaDiv > 0";
constexpr char kDitherRange[] = "fMin < fMax";

int TypeImportReportNil(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	lua_pushnil(L);
	return 1;
}

int TypeImportReportFalse(lua_State* L, const char* message)
{
	LuaReportArgError(L, kImportTypeDitheredName, message, 1);
	lua_pushboolean(L, false);
	return 1;
}

// An integer key of the table at 1; another kind keeps the default.
int64_t DitherInteger(lua_State* L, const char* key, int64_t fallback)
{
	lua_getfield(L, 1, key);
	lua_Integer n;
	const int64_t value = LuaToIntegerIfNumber(L, -1, n) ? n : fallback;
	lua_pop(L, 1);
	return value;
}

float DitherFloat(lua_State* L, const char* key, float fallback)
{
	lua_getfield(L, 1, key);
	// The type test keeps numeric strings out, which lua_tonumber alone would convert; they get
	// the fallback.
	const float value = lua_type(L, -1) == LUA_TNUMBER ? float(lua_tonumber(L, -1)) : fallback;
	lua_pop(L, 1);
	return value;
}

} // namespace

// Needs gridMin < gridMax and a nonzero gammaDiv and alphaDiv, since it divides by all three;
// l_ImportTypeDithered checks this beforehand.
void ImportTypesDithered(const float* values, uint8_t* types, size_t count, const TypeDitherParams& params)
{
	const float range = params.gridMax - params.gridMin;
	const float gamma = float(params.gammaMul) / float(params.gammaDiv);
	const float alpha = float(params.alphaMul) / float(params.alphaDiv);
	const bool linear = params.gammaMul == params.gammaDiv;
	int64_t state = params.seed;
	for (size_t k = 0; k < count; ++k) {
		const float v = (values[k] - params.gridMin) / range;
		if (v <= 0)
			continue;
		// Values at or above gridMax are painted without a draw, and alpha does not thin them.
		if (v >= 1) {
			types[k] = params.type;
			continue;
		}
		// The sequence advances only for cells strictly between the limits, so a value that moves
		// into or out of that range shifts the draws of every later cell.
		state = MOR::AsyncRandStep(state);
		const int64_t r = state & 1023;
		// The chance in 1024ths, compared with a draw of 0 to 1023. For v = 0.5, gamma 2 and alpha
		// 1, p is 256, so draws 0 to 255 paint the cell.
		const float p = (linear ? v : std::pow(v, gamma)) * alpha * 1024;
		if (p > float(r))
			types[k] = params.type;
	}
}

int l_SetTypes(lua_State* L)
{
	if (LuaCountArgs(L) < 2)
		return TypeImportReportNil(L, kSetTypesName, ErrInvalidArgCount);
	LuaGrid* grid = nullptr;
	if (const char* error = LuaCheckGrid(L, 1, grid))
		return TypeImportReportNil(L, kSetTypesName, error);
	std::unordered_map<int32_t, int32_t> levelToType;
	if (!LuaReadIntMap(L, 2, levelToType))
		return TypeImportReportNil(L, kSetTypesName, kTypeImportIntMap);
	if (grid->m_width <= 0)
		return TypeImportReportNil(L, kSetTypesName, kTypesGridEmpty);
	if (levelToType.empty())
		return TypeImportReportNil(L, kSetTypesName, kTypesMapEmpty);
	Terrain* t = GetTerrain();
	if (!t)
		return TypeImportReportNil(L, kSetTypesName, kTerrainNoMapP);
	const int32_t W = t->m_typeWidth, H = t->m_typeHeight;
	for (int32_t y = 0; y < H; ++y) {
		// Scales down to the grid row, with a 64-bit product so that large maps cannot overflow.
		// With 100 grid rows over 400 map rows, y = 399 gives 39900 / 400 = 99, the last row.
		const int32_t gy = int32_t(int64_t(y) * grid->m_height / H);
		for (int32_t x = 0; x < W; ++x) {
			const int32_t gx = int32_t(int64_t(x) * grid->m_width / W);
			const uint32_t value = grid->IsInside(gx, gy) ? grid->GetValue(gx, gy) : grid->m_default;
			// The cast lets large unsigned grid values meet negative keys: 0xFFFFFFFF is found
			// under -1. A value without a key leaves its cell alone.
			const auto found = levelToType.find(int32_t(value));
			if (found == levelToType.end())
				continue;
			if (t->m_typeXor)
				t->m_typeXor->SetValue(x, y, 0);
			t->m_types[size_t(y) * size_t(W) + size_t(x)] = uint8_t(found->second);
		}
	}
	t->InvalidateType({{0, 0, nInvalidZ}, {t->m_worldWidth, t->m_worldHeight, nInvalidZ}});
	return 0;
}

int l_ImportTypeDithered(lua_State* L)
{
	LuaTable table;
	if (const char* error = LuaGetExactArgs(L, table))
		return TypeImportReportFalse(L, error);
	Terrain* t = GetTerrain();
	if (!t)
		return TypeImportReportFalse(L, kTerrainNoMapP);
	lua_getfield(L, 1, "grid");
	LuaGrid* grid = nullptr;
	// LuaCheckGrid answers null on success, hence the negation.
	const bool isGrid = !LuaCheckGrid(L, -1, grid);
	lua_pop(L, 1); // the table keeps the grid
	if (!isGrid)
		return TypeImportReportFalse(L, kDitherGridRequired);
	// This check is what makes the static_cast to a float grid below valid.
	if (grid->GetPersistID() != MOR::ComputeGrid<float>::PersistID)
		return TypeImportReportFalse(L, kDitherGridKind);
	// ImportTypesDithered walks both arrays with one index, so the dimensions must match exactly.
	if (grid->m_width != t->m_typeWidth || grid->m_height != t->m_typeHeight)
		return TypeImportReportFalse(L, kDitherGridSize);
	const auto& values = static_cast<const MOR::ComputeGrid<float>&>(*grid);

	TypeDitherParams p;
	const int64_t type = DitherInteger(L, "type", 0);
	if (type < 0)
		return TypeImportReportFalse(L, kDitherType);
	p.type = uint8_t(type);
	p.gammaMul = DitherInteger(L, "gamma_mul", 1);
	if (p.gammaMul == 0)
		return TypeImportReportFalse(L, kDitherGammaMul);
	p.gammaDiv = DitherInteger(L, "gamma_div", 1);
	if (p.gammaDiv <= 0)
		return TypeImportReportFalse(L, kDitherGammaDiv);
	p.alphaMul = DitherInteger(L, "alpha_mul", 1);
	p.alphaDiv = DitherInteger(L, "alpha_div", 1);
	// A negative alpha_div fails here as well, because no alpha_mul >= 0 can be at or below it;
	// only 0 / 0 reaches the next check.
	if (p.alphaMul < 0 || p.alphaMul > p.alphaDiv)
		return TypeImportReportFalse(L, kDitherAlphaMul);
	if (p.alphaDiv <= 0)
		return TypeImportReportFalse(L, kDitherAlphaDiv);
	p.seed = DitherInteger(L, "seed", 0);
	p.gridMin = DitherFloat(L, "grid_min", 0);
	// The defaults 0 and -1 are deliberately out of order: a minimum above the maximum asks for
	// the grid's own range, replacing both limits.
	p.gridMax = DitherFloat(L, "grid_max", -1);
	if (p.gridMin > p.gridMax)
		values.GetMinMax(p.gridMin, p.gridMax);
	// Written as a negation so that NaN limits fail too. A grid with one uniform value also stops
	// here when its own range is used, before it could cause a division by zero.
	if (!(p.gridMin < p.gridMax))
		return TypeImportReportFalse(L, kDitherRange);
	ImportTypesDithered(values.m_data, t->m_types, size_t(values.CellCount()), p);
	lua_pushinteger(L, 1);
	return 1;
}

} // namespace VEX
