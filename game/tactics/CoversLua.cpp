// The "Covers" module's script functions: the cover map's queries and
// rebuild, the visibility field, stance positions and point collapsing, and
// the cover levels of the "const" table. Bad arguments are reported as
// "VEX::l_<name>: <message>" by the functions the module names so; the
// others answer nothing. The rebuilds and the walk refuse to run from a
// ForEachCover callback, whose walk they would change under it.
#include <algorithm>
#include <vector>

#include "MOR/core/appRegistry.h"
#include "MOR/math/crTrig.h"
#include "VEX/objects/geObject.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/script/luaState.h"
#include "VEX/values/luaValueTypes.h"
#include "game/passability/PassSlab.h"
#include "game/passability/PassSlabLua.h"
#include "game/tactics/Covers.h"
#include "game/tactics/VisField.h"

namespace VEX {

using MOR::nInvalidZ;
using MOR::Point;

namespace {

// Each script function reads its arguments off the Lua stack, passes points, packed stance
// positions or boxes to CoverMap, VisField or the slab helpers, and pushes the answer back. A
// slab's cover travels as one byte holding four 2-bit levels, which Level takes apart and
// PushLevels turns into four script results. The percentage query also follows the cover from slab
// to neighbouring slab and measures it across the attacker's line. The functions share
// s_coverCallbacks, which is raised while ForEachCover runs script code. RegisterCovers publishes
// the functions as globals and the level values in "const".
constexpr char kCoversReentered[] = "not allowed from a ForEachCover callback";
constexpr char kExpectedNumbers[] = "Expected vector<number>";
constexpr char kNotNumber1[] = "lua_isnumber(L, 1)";
constexpr char kNotNumber2[] = "lua_isnumber(L, 2)";
constexpr int32_t kSnapRadius = 900;
constexpr int32_t kBadCoordinate = int32_t(0x80000000);

// ForEachCover callbacks running.
int s_coverCallbacks = 0;

bool RefusedInCallback(lua_State* L, const char* name)
{
	if (s_coverCallbacks == 0)
		return false;
	// The error is reported here, so a caller that gets true only has to return no results.
	LuaReportArgError(L, name, kCoversReentered, 1);
	return true;
}

// The shift binds tighter than the mask, so this is (cover >> 2k) & 3. A byte of 0xE4 gives levels
// 0, 1, 2 and 3 for k = 0 to 3.
int Level(uint8_t cover, int k) { return cover >> 2 * k & 3; }

// The four levels in script order: -y, +x, +y, -x.
void PushLevels(lua_State* L, uint8_t cover)
{
	for (int k = 0; k < 4; ++k)
		lua_pushinteger(L, Level(cover, k));
}

bool ToInteger(lua_State* L, int index, lua_Integer& out)
{
	// The type is tested first because Lua's own number checks also accept text holding digits,
	// which must not pass here.
	return lua_type(L, index) == LUA_TNUMBER && LuaToIntegerIfNumber(L, index, out);
}

// --- Cover map ----------------------------------------------------------------------------------

int l_GetCover(lua_State* L)
{
	Point pos;
	if (const Point* p = LuaToPoint(L, 1)) {
		pos = *p;
	} else if (GameObject* object = LuaToGameObjectArg(L, 1)) {
		pos = StoredSlabPos(object);
	} else {
		// Neither a point nor an object: loose x, y and an optional z. Without a z the position
		// keeps nInvalidZ, which stands for the terrain.
		lua_Integer x, y, z;
		if (!ToInteger(L, 1, x) || !ToInteger(L, 2, y))
			return 0;
		pos = {int32_t(x), int32_t(y), nInvalidZ};
		// Text holding an integer also counts as a z. One outside 32 bits becomes 0 instead of
		// wrapping round to an unrelated height.
		if (LuaToIntegerOrText(L, 3, z))
			pos.z = z >= INT32_MIN && z <= INT32_MAX ? int32_t(z) : 0;
		else if (lua_isnumber(L, 3))
			pos.z = 0; // a number that no integer holds
	}
	if (pos.x == kBadCoordinate || pos.y == kBadCoordinate || pos.z == kBadCoordinate)
		return 0;
	// Covers are stored per slab, so the position is first brought to its slab. A place with no
	// slab, or a slab with no entry, answers nothing, which differs from four CoverNone levels.
	const Point slab = GetPassSlabPos(pos, nullptr);
	uint8_t cover = 0xFF;
	if (!slab.IsValid() || !CoverMap::GetCover(slab, cover))
		return 0;
	PushLevels(L, cover);
	return 4;
}

int l_GetCoverFrom(lua_State* L)
{
	if (lua_gettop(L) < 2)
		return 0;
	Point a, b;
	lua_Integer packedA, packedB;
	// The packed form is taken only when both arguments are integers; otherwise both are read as
	// points.
	if (ToInteger(L, 1, packedA) && ToInteger(L, 2, packedB)) {
		a = UnpackStancePos(uint32_t(packedA));
		b = UnpackStancePos(uint32_t(packedB));
	} else if (LuaReadValue(L, 1, a) != nullptr || LuaReadValue(L, 2, b) != nullptr) {
		return 0;
	}
	lua_pushinteger(L, CoverMap::GetCoverLevelFrom(a, b));
	return 1;
}

int l_ForEachCover(lua_State* L)
{
	constexpr char kName[] = "VEX::l_ForEachCover";
	if (RefusedInCallback(L, kName))
		return 0;
	const char* error = lua_gettop(L) != 3 ? ErrInvalidArgCount : nullptr;
	const MOR::Box* box = nullptr;
	lua_Integer filter = 0;
	LuaFunction f;
	if (!error)
		error = LuaReadArg(L, 1, box);
	if (!error && !lua_isnil(L, 2) && !LuaToIntegerIfNumber(L, 2, filter))
		error = ErrExpectedNumber;
	if (!error)
		error = LuaReadValue(L, 3, f);
	if (error) {
		LuaReportArgError(L, kName, error, 1);
		return 0;
	}
	struct Found {
		Point at;
		uint8_t cover;
	};
	// The matching slabs are gathered before the first callback, so no script runs while the slabs
	// are being walked.
	std::vector<Found> found;
	ForEachPassSlabInBox(*box, [&](const Point& slab, const TunnelRecord* tunnel) {
		uint8_t cover = 0xFF;
		if (!CoverMap::GetCover(slab, cover))
			return;
		// Only CoverLow and CoverHigh filter, and one side at exactly that level is enough. With
		// another filter value every slab that has an entry is kept.
		if (filter == CoverLow || filter == CoverHigh) {
			bool has = false;
			for (int k = 0; k < 4; ++k)
				has = has || Level(cover, k) == filter;
			if (!has)
				return;
		}
		Point at = slab;
		// Slabs without a tunnel are reported at their step height. Those without a valid z keep
		// it invalid and reach the script as a nil z.
		if (!tunnel && at.IsValidZ())
			at.z = FindVoxelStepZ(at, nullptr, false);
		found.push_back({at, cover});
	});
	// The count has to come down again on the way out, also after the break below; if it stayed
	// raised, later rebuilds and walks would be refused.
	++s_coverCallbacks;
	for (const Found& item : found) {
		// Nine slots go to the error handler, the function, x, y, z and the four levels, plus one
		// for each extra argument; the rest is spare.
		if (!lua_checkstack(L, f.last - f.index + 12))
			break;
		LuaPushErrorHandler(L);
		lua_pushvalue(L, f.index);
		lua_pushinteger(L, item.at.x);
		lua_pushinteger(L, item.at.y);
		if (item.at.IsValidZ())
			lua_pushinteger(L, item.at.z);
		else
			lua_pushnil(L);
		PushLevels(L, item.cover);
		// Seven arguments are already pushed. The count must grow with each extra value, since the
		// call takes its arguments by this number.
		int n = 7;
		for (int i = f.index + 1; i <= f.last; ++i, ++n)
			lua_pushvalue(L, i);
		// The callback's result is dropped, so a script can't end the walk by returning something.
		LuaBoolOrName ignored;
		f.CallAndReadResults(n, ignored);
	}
	--s_coverCallbacks;
	return 0;
}

int l_RebuildCovers(lua_State* L)
{
	if (RefusedInCallback(L, "VEX::l_RebuildCovers"))
		return 0;
	const Terrain* terrain = GetTerrain();
	if (!g_Realm || !terrain)
		return 0;
	// The default is the whole map less one 600-unit cell on each side: with origin 0 and a pass
	// width of 100, x runs from 600 to 59400.
	const int32_t origin = terrain->m_passOrigin;
	MOR::Box box{{origin + 600, origin + 600, nInvalidZ},
				 {origin + terrain->m_passWidth * 600 - 600, origin + terrain->m_passHeight * 600 - 600, nInvalidZ}};
	if (lua_gettop(L) >= 1)
		LuaReadBox(L, 1, box);
	// One missing height replaces both, so a box with only one valid z loses it.
	if (box.min.z == nInvalidZ || box.max.z == nInvalidZ)
		box.min.z = origin, box.max.z = origin + 112200;
	CoverMap::Rebuild(box);
	// The script gets back the box that was used, with the defaults filled in.
	LuaPushBox(L, box);
	return 1;
}

int l_GetCoverObjects(lua_State* L)
{
	Point pos;
	lua_Integer packed;
	if (ToInteger(L, 1, packed))
		pos = UnpackStancePos(uint32_t(packed));
	else if (LuaReadValue(L, 1, pos) != nullptr)
		return 0;
	// Bit k selects direction k in the order of the levels: 15 asks for all four sides, 5 only for
	// -y and +y.
	lua_Integer mask = 15;
	if (lua_gettop(L) >= 2 && !lua_isnil(L, 2) && !ToInteger(L, 2, mask))
		return 0;
	std::vector<GameObject*> objects;
	CoverMap::GetCoverObjects(objects, pos, uint32_t(mask));
	return LuaPushObjectArray(L, objects);
}

int64_t RoundDiv(int64_t num, int64_t den)
{
	// Rounds to nearest with halves away from zero, for a positive den: 5 / 2 gives 3 and -5 / 2
	// gives -3. Plain integer division would truncate toward zero and skew the two signs
	// differently.
	return num >= 0 ? (2 * num + den) / (2 * den) : -((-2 * num + den) / (2 * den));
}

// The facing and the best cover level of the slab at pos, and the share of
// pos's width that the facing covers hide from the attacker, in percent.
struct CoverPercentage {
	int32_t facing = 0, best = 0, percent = 0;
};
// Works by projecting both the covering wall and the width of pos onto an axis square to the
// attacker's line, then comparing the two ranges. Returns false when no slab with a cover entry is
// found near pos; true with percent 0 means there is an entry but nothing hides pos from that
// side.
bool GetCoverPercentageFrom(const Point& pos, const Point& attacker, CoverPercentage& out)
{
	const PathContext* context = passslab::FirstContext();
	const Point S = SnapPosToPassSlab(pos, context, kSnapRadius);
	uint8_t cover = 0xFF;
	if (!S.IsValid() || !CoverMap::GetCover(S, cover))
		return false;
	const int64_t h = int64_t(pos.x) - attacker.x, l = int64_t(pos.y) - attacker.y;
	// At least 1, so that equal positions don't divide by zero.
	const int64_t m = std::max<int64_t>(int64_t(MOR::ISqrt64(uint64_t(h * h + l * l))), 1);
	// The line from attacker to pos turned by a quarter, scaled to about 1000. For an attacker
	// straight along +x, cy is -1000 and cx is 0, so only y matters in project.
	const int64_t cy = RoundDiv(h * 1000, m), cx = RoundDiv(-l * 1000, m);
	auto project = [&](int64_t x, int64_t y) { return cy * y + cx * x; };
	// Sides are judged in whole tiles: an attacker in the same tile column is beyond neither the
	// +x nor the -x side, and one on a diagonal is beyond two sides.
	const int32_t tx = attacker.x / kSlabTile - pos.x / kSlabTile, ty = attacker.y / kSlabTile - pos.y / kSlabTile;
	int64_t lo = INT32_MAX, hi = INT32_MIN;
	// Per direction: its step, the axis the wall runs along (stepped first
	// one way, then the other) and whether the attacker lies beyond it.
	struct Side {
		int32_t nx, ny;  // outward normal
		int32_t ax, ay;  // first stepping direction along the side
		bool beyond;
	};
	// The order must match the levels in the cover byte, because k indexes both.
	const Side sides[4] = {
		{0, -1, -1, 0, ty <= -1},
		{1, 0, 0, 1, tx >= 1},
		{0, 1, 1, 0, ty >= 1},
		{-1, 0, 0, -1, tx <= -1},
	};
	for (int k = 0; k < 4; ++k) {
		const int level = Level(cover, k);
		if (level != CoverLow && level != CoverHigh)
			continue;
		// The best level counts all four sides, while facing below counts only those the attacker
		// lies beyond.
		out.best = std::max(out.best, level);
		const Side& s = sides[k];
		int32_t reach[2] = {0, 0};
		for (int way = 0; way < 2; ++way) {
			const int32_t sign = way == 0 ? 1 : -1;
			// Follows the wall up to five tiles each way and stops at the first tile without low
			// or high cover on the same side, so a gap ends the wall even if it resumes further
			// on.
			for (int32_t c = 1; c <= 5; ++c) {
				const Point tile{S.x + sign * s.ax * kSlabTile * c, S.y + sign * s.ay * kSlabTile * c, S.z};
				const Point slab = SnapPosToPassSlab(tile, context, kSnapRadius);
				uint8_t next = 0xFF;
				if (!slab.IsValid() || !CoverMap::GetCover(slab, next) ||
					(Level(next, k) != CoverLow && Level(next, k) != CoverHigh))
					break;
				reach[way] = c;
			}
		}
		if (!s.beyond)
			continue;
		out.facing = std::max(out.facing, level);
		// The wall along the tile edge on that side, over the covered tiles.
		const int64_t ex = int64_t(S.x) + s.nx * 600, ey = int64_t(S.y) + s.ny * 600;
		// The slab's own edge reaches 600 to each side of its centre, and the followed tiles
		// extend it. A reach of {2, 1} runs from -600 less one tile to 600 plus two tiles.
		const int64_t from = -600 - int64_t(kSlabTile) * reach[1], to = 600 + int64_t(kSlabTile) * reach[0];
		for (const int64_t t : {from, to}) {
			const int64_t p = project(ex + s.ax * t, ey + s.ay * t);
			lo = std::min(lo, p), hi = std::max(hi, p);
		}
	}
	// lo starts above hi, so this holds only once a facing side has added its wall; otherwise
	// percent stays 0. Two facing sides are merged into one range.
	if (lo <= hi) {
		int64_t M = INT64_MAX, O = INT64_MIN;
		for (const auto& [dx, dy] : {std::pair{600, 0}, std::pair{-600, 0}, std::pair{0, 600}, std::pair{0, -600}}) {
			const int64_t p = project(int64_t(pos.x) + dx, int64_t(pos.y) + dy);
			M = std::min(M, p), O = std::max(O, p);
		}
		const int64_t F = lo, E = hi;
		// Full containment is 100. With the width at 0 to 1200000 and a wall starting at 300000
		// and reaching past its end, the hidden part is 900000, or 75 percent.
		if (F <= M && O <= E)
			out.percent = 100;
		else if (M < E && F < O)
			out.percent = O == M ? 100 : int32_t(RoundDiv(100 * (M < F ? O - F : E - M), O - M));
	}
	return true;
}

int l_PosGetCoverPercentageFrom(lua_State* L)
{
	constexpr char kName[] = "VEX::l_PosGetCoverPercentageFrom";
	Point pos, attacker;
	const char* error = lua_gettop(L) != 2 ? ErrInvalidArgCount : LuaReadValue(L, 1, pos);
	if (!error)
		error = LuaReadValue(L, 2, attacker);
	if (error) {
		LuaReportArgError(L, kName, error, 1);
		return 0;
	}
	CoverPercentage result;
	if (!GetCoverPercentageFrom(pos, attacker, result))
		return 0;
	lua_pushinteger(L, result.facing);
	lua_pushinteger(L, result.best);
	lua_pushinteger(L, result.percent);
	return 3;
}

int l_GetCoversVoxelPatchAlignedTaskBox(lua_State* L)
{
	const MOR::Box* box = nullptr;
	const char* error = lua_gettop(L) != 1 ? ErrInvalidArgCount : LuaReadArg(L, 1, box);
	if (error) {
		LuaReportArgError(L, "VEX::l_GetCoversVoxelPatchAlignedTaskBox", error, 1);
		return 0;
	}
	// Unclipped, the box grows to whole patches of 16 tiles: tiles 5 to 20 become 0 to 32.
	// CoverMap::Rebuild clips the same patches to its box.
	LuaPushBox(L, GetCoverPatchBox(*box, false));
	return 1;
}

// --- Visibility field -------------------------------------------------------------------------

int l_RebuildVisField(lua_State* L)
{
	constexpr char kName[] = "VEX::l_RebuildVisField";
	if (RefusedInCallback(L, kName))
		return 0;
	const MOR::Box* box = nullptr;
	if (const char* error = lua_gettop(L) != 1 ? ErrInvalidArgCount : LuaReadArg(L, 1, box)) {
		LuaReportArgError(L, kName, error, 1);
		return 0;
	}
	VisField::Rebuild(*box);
	return 0;
}

int l_GetPosStanding(lua_State* L)
{
	const Point* p = lua_gettop(L) == 1 ? LuaToPoint(L, 1) : nullptr;
	// A missing or unusable argument isn't reported; the query then runs for the terrain at 0, 0,
	// so the script still gets a number.
	const Point pos = p ? *p : Point{0, 0, nInvalidZ};
	lua_pushinteger(L, VisField::Get(PackStancePos(pos, 0)));
	return 1;
}

// A packed stance position argument; false after reporting.
bool ReadPacked(lua_State* L, int index, const char* name, const char* message, uint32_t& out)
{
	lua_Integer value;
	if (!LuaToIntegerOrText(L, index, value)) {
		LuaReportArgError(L, name, message, 1);
		return false;
	}
	// Keeps the low 32 bits, so a packed value that arrives as a negative number still unpacks
	// correctly: -1 becomes 0xFFFFFFFF.
	out = uint32_t(value);
	return true;
}

int l_GetStanceHeadPosition(lua_State* L)
{
	uint32_t packed;
	if (!ReadPacked(L, 1, "VEX::l_GetStanceHeadPosition", kNotNumber1, packed)) {
		lua_pushboolean(L, 0);
		return 1;
	}
	int32_t stance = 0;
	const Point at = UnpackStancePos(packed, &stance);
	// The packed height is replaced by the step height there, and the stance's height is added on
	// top.
	LuaPushPoint(L, {at.x, at.y, FindVoxelStepZ(at, nullptr, false) + kStanceHeights[stance]});
	return 1;
}

int l_StancePosVisibility(lua_State* L)
{
	constexpr char kName[] = "VEX::l_StancePosVisibility";
	uint32_t observer, target;
	// The second argument is read only if the first is good, so at most one error is reported.
	if (!ReadPacked(L, 1, kName, kNotNumber1, observer) || !ReadPacked(L, 2, kName, kNotNumber2, target)) {
		lua_pushboolean(L, 0);
		return 1;
	}
	int32_t observerStance = 0, targetStance = 0;
	const Point a = UnpackStancePos(observer, &observerStance), b = UnpackStancePos(target, &targetStance);
	// One bit for each pair of the four stances: observer 1 and target 2 give bit 6. Only that
	// pair is asked for.
	const uint32_t bit = 1u << (observerStance * 4 + targetStance);
	lua_pushboolean(L, (StancePairVisibility(a, b, bit) & bit) != 0);
	return 1;
}

int l_CollapsePoints(lua_State* L)
{
	constexpr char kName[] = "VEX::l_CollapsePoints";
	std::vector<uint32_t> points;
	lua_Integer passes = 0;
	const char* error = lua_gettop(L) != 2 ? ErrInvalidArgCount : nullptr;
	// The reader finds the current element on top of the stack. One element that isn't an integer
	// rejects the whole list.
	if (!error && !LuaReadElements(L, 1, points, [L](uint32_t& out) {
			lua_Integer v;
			if (!ToInteger(L, -1, v))
				return false;
			out = uint32_t(v);
			return true;
		}))
		error = kExpectedNumbers;
	if (!error && !ToInteger(L, 2, passes))
		error = ErrExpectedNumber;
	if (error) {
		LuaReportArgError(L, kName, error, 1);
		return 0;
	}
	const std::vector<uint32_t> result =
		CollapsePointsToBest(points, int32_t(std::clamp<lua_Integer>(passes, INT32_MIN, INT32_MAX)));
	// An empty result answers nothing rather than an empty table.
	if (result.empty())
		return 0;
	lua_createtable(L, int(result.size()), 0);
	for (size_t i = 0; i < result.size(); ++i) {
		lua_pushinteger(L, result[i]);
		// lua_rawseti pops the number, which leaves the table on top for the next round. Script
		// arrays start at 1.
		lua_rawseti(L, -2, lua_Integer(i + 1));
	}
	return 1;
}

constexpr luaL_Reg kCoversFunctions[] = {
	{"GetCover", l_GetCover},
	{"ForEachCover", l_ForEachCover},
	{"RebuildCovers", l_RebuildCovers},
	{"GetCoverFrom", l_GetCoverFrom},
	{"GetCoverObjects", l_GetCoverObjects},
	{"PosGetCoverPercentageFrom", l_PosGetCoverPercentageFrom},
	{"GetCoversVoxelPatchAlignedTaskBox", l_GetCoversVoxelPatchAlignedTaskBox},
	{"stance_pos_visibility", l_StancePosVisibility},
	{"stance_head_pos", l_GetStanceHeadPosition},
	{"RebuildVisField", l_RebuildVisField},
	{"GetPosStanding", l_GetPosStanding},
	{"CollapsePoints", l_CollapsePoints},
};

void RegisterCovers(lua_State* L)
{
	for (const luaL_Reg& f : kCoversFunctions)
		lua_register(L, f.name, f.func);
	LuaGetGlobalTable(L, "const");
	for (const auto& [name, level] : {std::pair{"CoverPass", CoverPass}, std::pair{"CoverLow", CoverLow},
									  std::pair{"CoverHigh", CoverHigh}, std::pair{"CoverNone", CoverNone}}) {
		lua_pushinteger(L, level);
		lua_setfield(L, -2, name);
	}
	// Takes "const" off again, so registration leaves the stack as it found it.
	lua_pop(L, 1);
}

LuaModuleRegistration s_coversRegistration("Covers", RegisterCovers);

} // namespace

} // namespace VEX
