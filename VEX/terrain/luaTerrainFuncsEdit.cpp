// The terrain functions that edit the height map and control when the rest
// of the engine hears of terrain changes. An edit writes the heights in
// place and makes them the new unedited heights (their restore deltas
// become 0); the circle edits then ask the realm to rebuild the pass grids of
// the changed box. Scripts batch announcements with eight independent
// suspension bits of the terrain.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "VEX/objects/geGameSession.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/terrain/luaTerrainFuncs.h"
#include "VEX/terrain/luaTerrainRead.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "lua.hpp"

namespace VEX {

using MOR::Box;
using MOR::nInvalidZ;
using MOR::Point;

// The text is the reported message for a world height outside its limits. SetHeightFromTable
// reports it for an unscaled height too, although the limit tested there is 0xFFFF.
const char* const kTerrainHeightRange = "nHeight >= 0 && nHeight <= Terrain::MAX_HEIGHT_SCALED";

namespace {

constexpr char kChangeHeightName[] = "VEX::l_TerrainChangeHeight";
constexpr char kSetHeightName[] = "VEX::l_SetTerrainHeight";
constexpr char kSetHeightCircleName[] = "VEX::l_SetTerrainHeightCircle";
constexpr char kSmoothHeightCircleName[] = "VEX::l_SmoothTerrainHeightCircle";
constexpr char kChangeHeightCircleName[] = "VEX::l_ChangeTerrainHeightCircle";
constexpr char kInvalidateHeightName[] = "VEX::l_TerrainInvalidateHeight";
constexpr char kInvalidateTypeName[] = "VEX::l_TerrainInvalidateType";
constexpr char kSuspendInvalidationName[] = "VEX::l_TerrainSuspendInvalidation";
constexpr char kResumeInvalidationName[] = "VEX::l_TerrainResumeInvalidation";

constexpr char kHeightEditNoRealm[] = "pRealm";
constexpr char kHeightParamRequired[] = "params.Get(\"height\", nHeight)";
constexpr char kSuspendBitRange[] = "n >= 0 && n < 8";
constexpr char kSmoothOperationInvalid[] =
	"Invalid value specified for SmoothTerrainHeightCircle operation - must be 'min' or 'max'.";

// The rebuild that follows a height edit: passability, walkable surfaces
// and roads of the box.
constexpr int32_t kHeightEditRebuild = 0x411;

// Reports the message under the given function name and leaves the script with no results.
// ReportEditNil differs in answering nil, so choosing between the two decides what a failed call
// returns.
int ReportEdit(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	return 0;
}

int ReportEditNil(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	lua_pushnil(L);
	return 1;
}

// Under the caller's Terrain::HeightWrite.
void SetEditedHeight(Terrain& t, int32_t i, int32_t j, uint16_t value)
{
	// Heights are stored row by row, so vertex (3, 2) on a map 100 wide is element 203. No bounds
	// are tested here: callers must pass i and j inside the map.
	t.m_heights[size_t(j) * size_t(t.m_width) + size_t(i)] = value;
	if (t.m_heightXor)
		t.m_heightXor->SetValue(i, j, 0);
}

// The circle edit and the rebuild of what it changed; pushes the changed box.
int EditHeightCircle(lua_State* L, Terrain& t, const Point& c, int32_t r1, int32_t r2, int64_t height, int32_t mode)
{
	// The height arrives in 64 bits because a caller may add a delta to an average. It is clamped
	// rather than wrapped, so a huge sum stays huge with its sign instead of turning into an
	// opposite height.
	const Box box = t.SetHeightCircle(c, r1, r2, int32_t(std::clamp<int64_t>(height, INT32_MIN, INT32_MAX)), mode);
	if (!box.IsEmpty() && g_Realm)
		g_Realm->RebuildGrids(box, kHeightEditRebuild, false);
	// The box is pushed even when it is empty or there is no realm, so a caller that returns this
	// function's 1 always hands the script a box.
	LuaPushBox(L, box);
	return 1;
}

// Keeps the average of the three values that GetAreaHeight fills in. The circle edits call it
// before they write, so it measures the ground as it was before the edit.
int32_t AreaAverageHeight(const Terrain& t, const Point& c, int32_t radius)
{
	int32_t mn, mx, avg;
	t.GetAreaHeight(c, radius, mn, mx, avg);
	return avg;
}

// The parameter table of SetHeight. Keys of another type keep their defaults.
struct SetHeightParams {
	bool hasHeight = false;
	// In world units, or in stored units when unscaled is set. A stored unit is two world units.
	int64_t height = 0;
	bool dontInvalidate = false;
	// True when just the vertices holding invalidHeight are to be replaced. ReadSetHeightParams
	// sets it if apply_operation is "invalid" and invalid_height is not negative.
	bool invalidMode = false;
	// The default of -1 stands for "not given" and keeps invalidMode off.
	int64_t invalidHeight = -1;
	bool unscaled = false;
};

// Leaves the Lua stack as it found it. Each of the five fields is pushed and stays there until the
// common pop at the end, while the table remains reachable at index 1. Adding a field means
// raising the pop count too.
void ReadSetHeightParams(lua_State* L, SetHeightParams& params)
{
	lua_Integer n;
	lua_getfield(L, 1, "height");
	params.hasHeight = LuaToIntegerIfNumber(L, -1, n);
	params.height = params.hasHeight ? n : 0;
	lua_getfield(L, 1, "dont_invalidate");
	params.dontInvalidate = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
	lua_getfield(L, 1, "apply_operation");
	// The type test comes first because lua_tostring answers null for a nil or boolean field,
	// which strcmp can't take.
	const bool invalidOperation = lua_type(L, -1) == LUA_TSTRING && strcmp(lua_tostring(L, -1), "invalid") == 0;
	lua_getfield(L, 1, "invalid_height");
	if (LuaToIntegerIfNumber(L, -1, n))
		params.invalidHeight = n;
	lua_getfield(L, 1, "unscaled");
	params.unscaled = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
	lua_pop(L, 5);
	// Needs both fields. With "invalid" but no usable invalid_height the mode stays off, and the
	// edit then covers the whole map.
	params.invalidMode = invalidOperation && params.invalidHeight >= 0;
}

// Sets all vertices, or in invalid mode the matching ones, to one height. The script gets true on
// success, false for a height out of range, and nothing when the height is missing.
int SetHeightFromTable(lua_State* L, Terrain& t)
{
	SetHeightParams params;
	ReadSetHeightParams(L, params);
	if (!params.hasHeight)
		return ReportEdit(L, kSetHeightName, kHeightParamRequired);
	// An unscaled height is a stored value: one beyond 16 bits is as out of
	// range as a world height beyond the largest.
	const int64_t highest = params.unscaled ? 0xFFFF : Terrain::MAX_HEIGHT_SCALED;
	if (params.height < 0 || params.height > highest) {
		LuaReportArgError(L, kSetHeightName, kTerrainHeightRange, 1);
		lua_pushboolean(L, false);
		return 1;
	}
	// World heights are halved for storage: 1001 is stored as 500, while an unscaled 1001 is
	// stored as 1001. The range test above makes the narrowing to 16 bits lossless.
	const uint16_t target = uint16_t(params.unscaled ? params.height : params.height / 2);
	// Converted the same way as the target so that it compares with stored values: invalid_height
	// 200 matches vertices storing 100. It stays in 64 bits, so a value above 65535 matches no
	// vertex instead of wrapping onto one.
	const int64_t match = params.unscaled ? params.invalidHeight : params.invalidHeight / 2;
	{
		// The inner block ends the write scope before the invalidation that follows.
		Terrain::HeightWrite write;
		for (int32_t j = 0; j < t.m_height; ++j)
			for (int32_t i = 0; i < t.m_width; ++i)
				if (!params.invalidMode || t.m_heights[size_t(j) * size_t(t.m_width) + size_t(i)] == match)
					SetEditedHeight(t, i, j, target);
	}
	// With dont_invalidate the heights change without an announcement, which lets a script make
	// several edits and call TerrainInvalidateHeight once at the end.
	if (!params.dontInvalidate)
		t.InvalidateHeightAll();
	lua_pushboolean(L, true);
	return 1;
}

// The bit of SuspendInvalidation and ResumeInvalidation, 1 by default. On
// a failure it reports and leaves the results to return: none after a bad
// argument, nil after a bit out of range or without a map.
bool ReadSuspendBit(lua_State* L, const char* name, Terrain*& t, int32_t& bit, int& results)
{
	LuaArgsStatus status;
	// The 1 is what remains when the script passes no bit.
	LuaOptInt value{1};
	LuaCheckArgs(status, 0, L, value);
	results = 0;
	if (!status.ok) {
		LuaReportArgs(L, name, status);
		return false;
	}
	t = GetTerrain();
	// The range is tested before the map, so bit 8 without a map gives the range message. Once
	// this passes, t is not null and bit is from 0 to 7, which both callers rely on.
	const char* error = value.value < 0 || value.value >= 8 ? kSuspendBitRange : !t ? kTerrainNoGameTerrain : nullptr;
	if (error) {
		results = ReportEditNil(L, name, error);
		return false;
	}
	bit = value.value;
	return true;
}

} // namespace

// Shifts the whole map by one step and answers the shift really applied, in world units. The step
// is cut so that the lowest and highest vertices stay in range, which keeps the relief intact
// where clamping each vertex would flatten it.
int l_TerrainChangeHeight(lua_State* L)
{
	int64_t delta = 0;
	lua_settop(L, LuaCountArgs(L));
	if (const char* error = LuaGetExactArgs(L, delta))
		return ReportEdit(L, kChangeHeightName, error);
	// Stored heights are half world heights, and the division truncates toward zero. A delta of 1
	// or -1 therefore becomes 0 and the call ends without touching the map.
	const int64_t half = delta / 2;
	if (half == 0) {
		lua_pushinteger(L, 0);
		return 1;
	}
	Terrain* t = GetTerrain();
	if (!t) {
		LuaReportArgError(L, kChangeHeightName, kTerrainNoMapP, 1);
		lua_pushinteger(L, 0);
		return 1;
	}
	// Zero deltas make the shifted heights the unedited ones for the whole map, as SetEditedHeight
	// does for one vertex.
	if (t->m_heightXor)
		t->m_heightXor->Fill(0);
	const size_t count = size_t(t->m_width) * size_t(t->m_height);
	Terrain::HeightWrite write;
	const auto [lo, hi] = std::minmax_element(t->m_heights, t->m_heights + count);
	// No vertex leaves 0 .. 65535.
	const int64_t step = count == 0 ? 0 : half < -int64_t(*lo) ? -int64_t(*lo) : std::min<int64_t>(0xFFFF - *hi, half);
	for (size_t i = 0; i < count; ++i)
		t->m_heights[i] = uint16_t(t->m_heights[i] + step);
	lua_pushinteger(L, step * 2);
	return 1;
}

// Takes either one parameter table, which edits the whole map, or a place and a height, which
// edits one vertex. The place is a point or separate x and y, told apart by the argument count.
int l_SetTerrainHeight(lua_State* L)
{
	Terrain* t = GetTerrain();
	if (!t)
		return ReportEdit(L, kSetHeightName, kTerrainNoMapP);
	const int count = LuaCountArgs(L);
	lua_settop(L, count);
	if (count == 1) {
		LuaTable table;
		if (const char* error = LuaReadArg(L, 1, table))
			return ReportEdit(L, kSetHeightName, error);
		return SetHeightFromTable(L, *t);
	}
	Point p{0, 0, nInvalidZ};
	int32_t height = 0;
	const char* error = count == 3 ? LuaGetExactArgs(L, p.x, p.y, height)
					  : count == 2 ? LuaGetExactArgs(L, p, height)
								   : ErrInvalidArgCount;
	if (error)
		return ReportEdit(L, kSetHeightName, error);
	// A place off the map is ignored without a report. The test must precede the write, since
	// SetEditedHeight checks no index.
	if (p.x < 0 || p.y < 0 || p.x >= t->m_worldWidth || p.y >= t->m_worldHeight)
		return 0;
	{
		Terrain::HeightWrite write;
		SetEditedHeight(*t, p.x / Terrain::kCellSize, p.y / Terrain::kCellSize, uint16_t(height / 2));
	}
	// Announces 600 units around the point, cut to the map. For x 100 the box runs from 0 to 700.
	t->InvalidateHeight({{std::max(0, p.x - 600), std::max(0, p.y - 600), nInvalidZ},
						 {std::min(p.x + 600, t->m_worldWidth), std::min(p.y + 600, t->m_worldHeight), nInvalidZ}});
	return 0;
}

// Flattening is requested with an inner and an outer radius, and mode is 0 when left out. Only the
// height range failure answers nil; the other failures answer nothing, and success answers the
// changed box.
int l_SetTerrainHeightCircle(lua_State* L)
{
	Point c;
	int32_t r1 = 0, r2 = 0, height = 0, mode = 0;
	const int count = lua_gettop(L);
	const char* error = count == 4   ? LuaGetExactArgs(L, c, r1, r2, height)
						: count == 5 ? LuaGetExactArgs(L, c, r1, r2, height, mode)
									 : ErrInvalidArgCount;
	if (error)
		return ReportEdit(L, kSetHeightCircleName, error);
	if (height < 0 || height > Terrain::MAX_HEIGHT_SCALED)
		return ReportEditNil(L, kSetHeightCircleName, kTerrainHeightRange);
	Terrain* t = GetTerrain();
	if (!t)
		return ReportEdit(L, kSetHeightCircleName, kTerrainNoMapP);
	// The height is passed on in world units, without the halving done for direct writes to the
	// height array.
	return EditHeightCircle(L, *t, c, r1, r2, height, mode);
}

// Levels a circle toward its own average height, with inner radius 0. The third argument picks
// mode 1 for "min" and 2 for "max"; leaving it out or passing an empty string gives mode 0.
int l_SmoothTerrainHeightCircle(lua_State* L)
{
	Point c;
	int32_t radius = 0;
	const int count = LuaCountArgs(L);
	if (const char* error = LuaGetArgs(2, count, L, 1, c, radius))
		return ReportEdit(L, kSmoothHeightCircleName, error);
	int32_t mode = 0;
	// A number is accepted here because lua_tostring converts it, but its text equals neither
	// word, so it ends in the report below. Other types are passed over silently.
	if (count >= 3 && (lua_type(L, 3) == LUA_TSTRING || lua_type(L, 3) == LUA_TNUMBER)) {
		const char* operation = lua_tostring(L, 3);
		if (strcmp(operation, "min") == 0)
			mode = 1;
		else if (strcmp(operation, "max") == 0)
			mode = 2;
		else if (*operation)
			LuaReportError(L, kSmoothOperationInvalid, 1);
	}
	Terrain* t = GetTerrain();
	if (!t)
		return ReportEdit(L, kSmoothHeightCircleName, kTerrainNoMapP);
	return EditHeightCircle(L, *t, c, 0, radius, AreaAverageHeight(*t, c, radius), mode);
}

int l_ChangeTerrainHeightCircle(lua_State* L)
{
	Point c;
	int32_t r1 = 0, r2 = 0, delta = 0;
	if (const char* error = LuaGetExactArgs(L, c, r1, r2, delta))
		return ReportEdit(L, kChangeHeightCircleName, error);
	Terrain* t = GetTerrain();
	if (!t)
		return ReportEdit(L, kChangeHeightCircleName, kTerrainNoMapP);
	// The target is a single height for the circle, the average within r1 plus delta: an average
	// of 5000 and a delta of 300 ask for 5300. The sum is done in 64 bits and clamped by
	// EditHeightCircle.
	EditHeightCircle(L, *t, c, r1, r2, int64_t(AreaAverageHeight(*t, c, r1)) + delta, 0);
	// Returning 0 makes Lua discard the box that EditHeightCircle pushed.
	return 0;
}

int l_TerrainInvalidateHeight(lua_State* L)
{
	Terrain* t = GetTerrain();
	if (!t)
		return ReportEdit(L, kInvalidateHeightName, kTerrainNoMap);
	// A first argument that is not a box, or none at all, announces the whole map.
	if (const Box* box = LuaToBox(L, 1))
		t->InvalidateHeight(*box);
	else
		t->InvalidateHeightAll();
	return 0;
}

int l_TerrainInvalidateType(lua_State* L)
{
	const Terrain* t = GetTerrain();
	if (!t)
		return ReportEdit(L, kInvalidateTypeName, kHeightEditNoRealm);
	// The box starts with zero size and grows to the whole map just when the call has no
	// arguments. An argument that is not a box leaves it as it is.
	Box box{{0, 0, nInvalidZ}, {0, 0, nInvalidZ}};
	if (LuaCountArgs(L) == 0)
		box.max = {t->m_worldWidth, t->m_worldHeight, nInvalidZ};
	else if (const Box* given = LuaToBox(L, 1))
		box = *given;
	if (!box.IsEmpty())
		g_Realm->RebuildGrids(box, esTerrain, false);
	return 0;
}

int l_TerrainSuspendInvalidation(lua_State* L)
{
	Terrain* t = nullptr;
	int32_t bit = 0;
	int results = 0;
	if (!ReadSuspendBit(L, kSuspendInvalidationName, t, bit, results))
		return results;
	t->SuspendInvalidation(bit);
	return 0;
}

int l_TerrainResumeInvalidation(lua_State* L)
{
	Terrain* t = nullptr;
	int32_t bit = 0;
	int results = 0;
	if (!ReadSuspendBit(L, kResumeInvalidationName, t, bit, results))
		return results;
	// With no bit set there is nothing to resume, so the flushes are skipped as well.
	if (t->GetSuspendInvalidation() == 0)
		return 0;
	// The bit has to be given back before the flushes, because a flush holds its box while a bit
	// is set.
	t->ResumeInvalidation(bit);
	// Each flush keeps its box pending while another bit is still set.
	t->FlushHeightInvalidation();
	t->FlushTypeInvalidation();
	t->FlushColorizationInvalidation();
	return 0;
}

} // namespace VEX
