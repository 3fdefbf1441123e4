// Prefab object placements: a prefab stores its objects relative to an
// origin, and map generation places it at many positions and angles. These
// functions turn a stored placement into a world one (turned with the
// prefab, lifted above the ground, aligned with the ground's normal) and
// apply placements to objects.
//
// A stored axis or normal is kept as (x, y, z - 4096), so that "up" is
// (0, 0, 0).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <utility>
#include <vector>

#include "MOR/math/crRotate.h"
#include "MOR/math/crTrig.h"
#include "MOR/math/crVector.h"
#include "VEX/entities/geEntity.h"
#include "VEX/entities/luaEntity.h"
#include "VEX/grids/luaGrid.h"
#include "VEX/objects/geObject.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geTerrain.h"
#include "VEX/terrain/luaRandomMap.h"

namespace VEX {

namespace {

using PrefabMarkGrid = MOR::ComputeGrid<MOR::uint16>;

constexpr char kListPrefabName[] = "VEX::lua_ListPrefabObjProps";
constexpr char kGetPrefabName[] = "VEX::lua_GetPrefabObjPos";
constexpr char kSetPrefabName[] = "VEX::lua_SetPrefabObjPos";
constexpr char kAdjustPrefabName[] = "VEX::lua_AdjustPrefabObj";

constexpr char kPrefabPosValid[] = "ptPos.IsValid()";
constexpr char kPrefabMarkKind[] = "!gGrid || gGrid->GetPersistID() == MOR::ComputeGrid<MOR::uint16>::PersistID";
constexpr char kPrefabMaxSlope[] = "nMaxSlopeCos >= 0 && nMaxSlopeCos <= 4096";
constexpr char kPrefabNoObject[] = "pObj";
constexpr char kPrefabNormalValid[] = "ptNormalOrig.IsValid() && ptNormalOrig.IsValidZ()";

constexpr int32_t kPrefabUnit = 4096;
// Marks a coordinate that holds no position. The functions below test for it before they
// calculate, because a difference taken with the lowest int32 can overflow.
constexpr int32_t kPrefabInvalid = int32_t(0x80000000);
constexpr uint32_t kPrefabNeutralColor = 0xFF646464;
// Random-map flags of a listed object.
constexpr uint8_t kPrefabNoHeight = 2;
constexpr uint8_t kPrefabListNormal = 4;

// Returns the result count 0, so that a caller can end with one return statement and the script
// receives no values.
int ReportPrefabNothing(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	return 0;
}

// v / 4096 rounded half away from zero.
int64_t PrefabNearest(int64_t v) { return (v >= 0 ? v + 2048 : v - 2048) / kPrefabUnit; }

// The angle whose cosine is k / 4096 (k < 4096), in arc-minutes.
int32_t PrefabArcCos(int64_t k)
{
	// Rounding can bring k to -4096 or slightly past it, where the arcsine has no value, so this
	// end is answered directly with a half turn, 10800 minutes.
	if (k < -4095)
		return 10800;
	// The arcsine is taken of the absolute value and the sign is put back below. For k = 2048 it
	// gives 1800 minutes and the result is 5400 - 1800 = 3600 (60 degrees); for k = -2048 it is
	// 5400 + 1800 = 7200.
	const double minutes = std::asin(double(k < 0 ? -k : k) / kPrefabUnit) * (10800.0 / std::numbers::pi);
	const int32_t as = int32_t(std::lround(minutes));
	return 5400 - (k < 0 ? -as : as);
}

// The axis that turns n onto the ground normal t.
MOR::Point PrefabTurnAxis(const MOR::Point& t, const MOR::Point& n)
{
	// This is the cross product n x t, scaled back to 4096 units. With n = (0, 0, 4096) and t =
	// (4096, 0, 0) it is (0, 4096, 0). Parallel vectors give a zero axis, so callers first test
	// that the cosine is below 4096.
	return {int32_t((int64_t(t.z) * n.y - int64_t(n.z) * t.y) / kPrefabUnit),
			int32_t((int64_t(n.z) * t.x - int64_t(t.z) * n.x) / kPrefabUnit),
			int32_t((int64_t(t.y) * n.x - int64_t(t.x) * n.y) / kPrefabUnit)};
}

// The remainder of a negative number is negative in C++, hence the added turn: -90 becomes 21510.
// The 64-bit parameter lets callers negate an int32 angle without overflow.
int32_t PrefabWrapAngle(int64_t a) { return int32_t(((a % 21600) + 21600) % 21600); }

bool PrefabIsUp(const MOR::Point& a) { return a.x == 0 && a.y == 0 && a.z > 0; }

// Optional arguments of GetPrefabObjPos: another kind keeps the default.
bool PrefabPointAt(lua_State* L, int index, MOR::Point& out)
{
	return lua_gettop(L) >= index && !LuaReadArg(L, index, out);
}
bool PrefabIntAt(lua_State* L, int index, int32_t& out)
{
	// The type test keeps out strings that look like numbers, and it also fails for an absent
	// index, so no count check is needed here.
	return lua_type(L, index) == LUA_TNUMBER && !LuaReadArg(L, index, out);
}

// The mark cell under a world position, map-scaled; 0 off the grid.
uint16_t PrefabMarkAt(const PrefabMarkGrid& g, const Terrain& terrain, const MOR::Point& p)
{
	// The 64-bit product avoids overflow. On a grid 1000 cells wide over a world 600000 wide, x =
	// 1500 falls in cell 1000 * 1500 / 600000 = 2.
	const int64_t cx = int64_t(g.m_width) * p.x / terrain.m_worldWidth;
	const int64_t cy = int64_t(g.m_height) * p.y / terrain.m_worldHeight;
	if (cx < 0 || cy < 0 || cx >= g.m_width || cy >= g.m_height)
		return 0;
	return g.m_data[size_t(cy) * g.m_width + size_t(cx)];
}

// The object as a prefab places it: turned by angle about axis, scaled,
// maybe mirrored, at pos.
struct PrefabPlacement {
	MOR::Point pos;
	MOR::Point axis;
	// In arc-minutes; at 0 the axis is not used.
	int32_t angle = 0;
	// In percent, so 100 leaves the size as it is.
	int32_t scale = 100;
	bool mirrored = false;
};

// The mark a large entity stands on most: each of its state-0 ground
// triangles, placed, votes for the mark under its centre with its
// levelness (5400 for level, less as it steepens). Equal votes go to the
// smaller mark unless the mark under the origin leads. 0 when no triangle
// lies on a mark.
uint16_t PrefabMarkBySurfaces(const Entity& entity, const PrefabPlacement& at, const PrefabMarkGrid& marks,
	const Terrain& terrain, uint16_t markAtOrigin)
{
	int16_t s16 = 0, c16 = kPrefabUnit;
	if (at.angle != 0)
		MOR::SinCos(PrefabWrapAngle(at.angle), s16, c16);
	// Mirrors, scales and turns a vector, in that order; changing the order would change the
	// result. The position is not added, so that the same steps serve for normals, which pass
	// scaled = false because only their direction matters.
	const auto place = [&](MOR::Point v, bool scaled) {
		if (at.mirrored)
			v.y = -v.y;
		if (scaled && at.scale != 100) {
			v.x = int32_t(int64_t(v.x) * at.scale / 100);
			v.y = int32_t(int64_t(v.y) * at.scale / 100);
			// The missing-z marker is not a length, and scaling it would turn it into an ordinary
			// height.
			if (v.z != MOR::nInvalidZ)
				v.z = int32_t(int64_t(v.z) * at.scale / 100);
		}
		if (at.angle != 0)
			v = MOR::RotateAxisFixed(v, at.axis, s16, c16);
		return v;
	};
	std::vector<std::pair<uint16_t, int64_t>> sums; // by mark, few distinct marks
	entity.EnumStateSurfaces(0, 0, [&](const MOR::Point& a, const MOR::Point& b, const MOR::Point& c) {
		MOR::Point centre{int32_t((int64_t(a.x) + b.x + c.x) / 3), int32_t((int64_t(a.y) + b.y + c.y) / 3),
						  int32_t((int64_t(a.z) + b.z + c.z) / 3)};
		centre = place(centre, true);
		// The mark lookup reads x and y alone, so z is left relative.
		centre.x += at.pos.x;
		centre.y += at.pos.y;
		const uint16_t mark = PrefabMarkAt(marks, terrain, centre);
		if (mark == 0)
			return true;
		// Two edges give the triangle's normal. Its length grows with the triangle's area, but the
		// weight below uses only the ratio of its parts, so a small triangle votes as strongly as
		// a large one of the same slope.
		const MOR::Point ca{c.x - a.x, c.y - a.y, c.z - a.z}, ba{b.x - a.x, b.y - a.y, b.z - a.z};
		const MOR::Point normal = place(MOR::Cross(ca, ba), false);
		// An upright or degenerate triangle carries no levelness and casts no vote.
		if (normal.z == 0)
			return true;
		const uint64_t flat = uint64_t(int64_t(normal.x) * normal.x) + uint64_t(int64_t(normal.y) * normal.y);
		// The absolute z makes the winding irrelevant, which matters because mirroring reverses
		// it.
		const int32_t weight = MOR::Atan2(normal.z < 0 ? -int64_t(normal.z) : normal.z, int64_t(MOR::ISqrt64(flat)));
		auto it = sums.begin();
		while (it != sums.end() && it->first != mark)
			++it;
		if (it == sums.end())
			sums.emplace_back(mark, weight);
		else
			it->second += weight;
		return true;
	});
	// Sorting puts the marks in ascending order, so on equal sums the smaller one is met first and
	// stays: marks 3 and 7 with 9000 each give 3.
	std::sort(sums.begin(), sums.end());
	uint16_t chosen = 0;
	int64_t best = 0;
	for (const auto& [mark, sum] : sums)
		if (sum > best || (sum == best && mark < chosen && chosen != markAtOrigin))
			chosen = mark, best = sum;
	return chosen;
}

// Pushes v, or false when it holds the default.
void PrefabPushOrFalse(lua_State* L, int64_t v, int64_t byDefault)
{
	if (v == byDefault)
		lua_pushboolean(L, false);
	else
		lua_pushinteger(L, v);
}

} // namespace

// --- ListPrefabObjProps --------------------------------------------------------------------------

// ListPrefabObjProps(obj, origin, default flags, class [, unused]): the
// object's placement and look relative to the origin, false for each
// property at its default, so that stored prefabs stay small.
int lua_ListPrefabObjProps(lua_State* L)
{
	GameObject* object = nullptr;
	MOR::Point origin{};
	uint8_t defaultFlags = 0;
	const char* defaultClass = nullptr;
	bool unused = false;
	LuaArgsStatus status;
	if (!LuaReadArgRange<1>(L, status, 5, 4, object, origin, defaultFlags, defaultClass, unused))
		return ReportPrefabNothing(L, kListPrefabName, status.Text());
	// On the ground (gofOnTerrain), the stored z does not count.
	const MOR::Point pos = object->GetSurfacePos();
	// This must come before the subtraction below, which would turn the marker into a plausible
	// offset.
	if (pos.x == kPrefabInvalid || pos.y == kPrefabInvalid || pos.z == kPrefabInvalid)
		return ReportPrefabNothing(L, kListPrefabName, kPrefabPosValid);
	const int32_t time = object->GetObjectTime();
	// If either height is missing there is no meaningful difference, so the marker itself is
	// stored as z.
	const bool noZ = pos.z == MOR::nInvalidZ || origin.z == MOR::nInvalidZ;
	LuaPushPoint(L, {pos.x - origin.x, pos.y - origin.y, noZ ? MOR::nInvalidZ : pos.z - origin.z});

	const int32_t angle = object->GetAngle();
	PrefabPushOrFalse(L, angle, 0);
	const MOR::Point axis = object->GetFinalAxis();
	if (PrefabIsUp(axis))
		lua_pushboolean(L, false);
	else
		LuaPushPoint(L, {axis.x, axis.y, axis.z - kPrefabUnit});
	PrefabPushOrFalse(L, object->GetCollectionIndex(), 0);
	PrefabPushOrFalse(L, object->GetAttachedOrOwnScale(), 100);
	// The cast keeps the low 32 bits as an unsigned number. A sign-extended colour would never
	// equal the neutral constant.
	PrefabPushOrFalse(L, uint32_t(object->GetColorModifier(time)), kPrefabNeutralColor);
	const MOR::StrID className = object->GetClassName();
	// An empty class is pushed as an empty string, because false already means the default class.
	if (className == MOR::StrID::empty)
		lua_pushliteral(L, "");
	else if (std::strcmp(className.Text(), defaultClass) == 0)
		lua_pushboolean(L, false);
	else
		lua_pushstring(L, className.Text());
	lua_pushboolean(L, (object->m_gameFlags & gofMirrored) != 0);
	// The ninth result is a fixed false; it holds the place before flags, height and normal, which
	// callers read as results 10 to 12.
	lua_pushboolean(L, false);
	const ComponentRandomMap* record = object->GetComponentRandomMap();
	const uint8_t flags = record ? record->m_flags : defaultFlags;
	PrefabPushOrFalse(L, flags, defaultFlags);

	const Terrain* terrain = GetTerrain();
	// A height of 0 is pushed as a number and not as false: GetPrefabObjPos takes any number in
	// its seventh argument as an order to set z from the ground.
	if (pos.z == MOR::nInvalidZ || (flags & kPrefabNoHeight) || !terrain)
		lua_pushboolean(L, false);
	else
		lua_pushinteger(L, pos.z - terrain->GetHeight(pos));
	if (!(flags & kPrefabListNormal) || !terrain) {
		lua_pushboolean(L, false);
		return 12;
	}
	MOR::Point normal = terrain->GetScaledNormal(pos, kPrefabUnit);
	// Turning the ground normal back by the object's own rotation expresses it in the unturned
	// object's frame. GetPrefabObjPos turns it forward again before comparing it with the ground
	// at the new place.
	if (angle != 0) {
		float s, c;
		MOR::SinCosF(PrefabWrapAngle(-int64_t(angle)), s, c);
		normal = MOR::RotateAxisSinCos(normal, axis, s, c);
	}
	// A normal without x and y is shortened to one integer, 0 for level ground. GetPrefabObjPos
	// accepts both forms as argument 8.
	if (normal.x == 0 && normal.y == 0)
		lua_pushinteger(L, normal.z - kPrefabUnit);
	else
		LuaPushPoint(L, {normal.x, normal.y, normal.z - kPrefabUnit});
	return 12;
}

// --- GetPrefabObjPos -----------------------------------------------------------------------------

int lua_GetPrefabObjPos(lua_State* L)
{
	// The invalid z in the default normal means that no alignment was asked for.
	MOR::Point rel{0, 0, 0}, axis{0, 0, 0}, origin{0, 0, 0}, normal{0, 0, MOR::nInvalidZ};
	int32_t angle = 0, allowance = 0, prefabAngle = 0, height = 0, required = 0, maxSlope = 0;
	PrefabPointAt(L, 1, rel);
	PrefabIntAt(L, 2, angle);
	PrefabPointAt(L, 3, axis);
	PrefabIntAt(L, 4, allowance);
	PrefabPointAt(L, 5, origin);
	PrefabIntAt(L, 6, prefabAngle);
	// Whether a height was given is kept apart from its value, since 0 is a valid height.
	const bool lifted = PrefabIntAt(L, 7, height);
	if (!PrefabPointAt(L, 8, normal)) {
		int32_t nz = 0;
		if (PrefabIntAt(L, 8, nz))
			normal = {0, 0, nz};
	}
	LuaGrid* marks = nullptr;
	if (lua_gettop(L) >= 9 && LuaCheckGrid(L, 9, marks))
		marks = nullptr;
	PrefabIntAt(L, 10, required);
	const bool bySurfaces = lua_type(L, 11) == LUA_TBOOLEAN && lua_toboolean(L, 11);
	const char* entityName = lua_type(L, 12) == LUA_TSTRING ? lua_tostring(L, 12) : "";
	int32_t scale = 100;
	PrefabIntAt(L, 13, scale);
	const bool mirrored = lua_type(L, 14) == LUA_TBOOLEAN && lua_toboolean(L, 14);
	// Despite its name this is the least z the ground normal may have: 4096 admits level ground
	// only, 2048 slopes up to 60 degrees, and 0 turns the test off.
	PrefabIntAt(L, 15, maxSlope);

	if (rel.x == kPrefabInvalid || rel.y == kPrefabInvalid || rel.z == kPrefabInvalid)
		return ReportPrefabNothing(L, kGetPrefabName, kPrefabPosValid);
	// The cast to PrefabMarkGrid further down relies on this check.
	if (marks && marks->GetPersistID() != PrefabMarkGrid::PersistID)
		return ReportPrefabNothing(L, kGetPrefabName, kPrefabMarkKind);
	if (maxSlope < 0 || maxSlope > kPrefabUnit)
		return ReportPrefabNothing(L, kGetPrefabName, kPrefabMaxSlope);
	const Terrain* terrain = GetTerrain();
	if (!terrain)
		return ReportPrefabNothing(L, kGetPrefabName, kNoMapP);

	int64_t x = rel.x, y = rel.y;
	// Turns the offset about the vertical with sines scaled by 4096. For rel = (100, 0) and a
	// quarter turn, s = 4096 and c = 0, which gives (0, 100).
	if (prefabAngle != 0) {
		int16_t s, c;
		MOR::SinCos(prefabAngle, s, c);
		x = PrefabNearest(int64_t(c) * rel.x - int64_t(s) * rel.y);
		y = PrefabNearest(int64_t(s) * rel.x + int64_t(c) * rel.y);
	}
	const bool noZ = rel.z == MOR::nInvalidZ || origin.z == MOR::nInvalidZ;
	MOR::Point P{int32_t(x + origin.x), int32_t(y + origin.y), noZ ? MOR::nInvalidZ : rel.z + origin.z};

	const int64_t B = terrain->m_passOrigin;
	// The border strip that is refused shrinks by 1000 per unit of allowance. With B = 10000 an
	// allowance of 3 leaves 7000, and 10 or more leaves 0. An allowance of 0 or less also gives 0,
	// so the whole map is open.
	const int64_t inset = allowance > 0 && 1000 * int64_t(allowance) < B ? B - 1000 * int64_t(allowance) : 0;
	// A refused place returns no values and reports no error, as do the slope and mark tests
	// below.
	if (P.x < inset || P.x >= terrain->m_worldWidth - inset || P.y < inset || P.y >= terrain->m_worldHeight - inset)
		return 0;
	if (maxSlope > 0 && terrain->GetScaledNormal(P, kPrefabUnit).z < maxSlope)
		return 0;

	// Undoes the stored form; the default (0, 0, 0) becomes straight up.
	MOR::Point A{axis.x, axis.y, axis.z + kPrefabUnit};
	// Two turns about the vertical simply add up. The sum is not wrapped, so D can exceed a full
	// turn. A tilted axis needs the composition below instead.
	int32_t D = angle + prefabAngle;
	if (!PrefabIsUp(A)) {
		const MOR::Quaternion q = MOR::ComposeRotations(angle, A, prefabAngle, MOR::Point{0, 0, kPrefabUnit});
		D = q.angle, A = q.axis;
	}
	// Replaces any z from the prefab, including the missing-z marker.
	if (lifted)
		P.z = height + terrain->GetHeight(P);
	if (normal.z != MOR::nInvalidZ) {
		MOR::Point N{normal.x, normal.y, normal.z + kPrefabUnit};
		if (D != 0) {
			float s, c;
			MOR::SinCosF(PrefabWrapAngle(D), s, c);
			N = MOR::RotateAxisSinCos(N, A, s, c);
		}
		const MOR::Point T = terrain->GetScaledNormal(P, kPrefabUnit);
		// The dot product of two normals of length 4096, scaled back, is 4096 times the cosine
		// between them. At 4096 or above they already agree and no turn is added.
		const int64_t k = PrefabNearest(int64_t(T.z) * N.z + int64_t(T.x) * N.x + int64_t(T.y) * N.y);
		if (k < kPrefabUnit) {
			const MOR::Quaternion q = MOR::ComposeRotations(D, A, PrefabArcCos(k), PrefabTurnAxis(T, N));
			D = q.angle, A = q.axis;
		}
	}
	uint16_t mark = 0;
	if (marks) {
		const auto& g = static_cast<const PrefabMarkGrid&>(*marks);
		// This mark stands unless the entity is large: radius times scale must exceed 100000, so a
		// radius above 1000 at scale 100, or above 500 at scale 200.
		mark = PrefabMarkAt(g, *terrain, P);
		// A large entity takes the mark most of its ground lies on.
		if (bySurfaces && *entityName)
			if (const Entity* entity = FindEntity(MOR::StrID(entityName));
				entity && (entity->m_entityFlag & 1) && int64_t(entity->CalcStateRadius(0)) * scale > 100000)
				mark = PrefabMarkBySurfaces(*entity, {P, A, D, scale, mirrored}, g, *terrain, mark);
	}
	// Without a grid the mark is 0, so a nonzero requirement then refuses the place.
	if (required != 0 && mark != required)
		return 0;
	LuaPushPoint(L, P);
	lua_pushinteger(L, D);
	// The axis goes out in full, not in the stored form with 4096 taken off z; nil stands for up.
	if (PrefabIsUp(A))
		lua_pushnil(L);
	else
		LuaPushPoint(L, A);
	lua_pushinteger(L, mark);
	return 4;
}

// --- SetPrefabObjPos, AdjustPrefabObj ------------------------------------------------------------

int lua_SetPrefabObjPos(lua_State* L)
{
	GameObject* object = nullptr;
	MOR::Point pos{};
	int32_t angle = 0;
	LuaArgsStatus status;
	if (!LuaReadArgRange<1>(L, status, 7, 3, object, pos, angle))
		return ReportPrefabNothing(L, kSetPrefabName, status.Text());
	const int count = LuaCountArgs(L);
	// One time is read for all the changes, so they take effect together.
	const int32_t time = object->GetObjectTime();
	MOR::Point axis{};
	if (count >= 4 && !LuaReadArg(L, 4, axis))
		object->SetAxis(axis, time, 0);
	object->SetAngle(angle, time, 0);
	int32_t scale = 0;
	// An absent or non-numeric scale leaves the object's scale untouched; the colour below follows
	// the same rule.
	if (count >= 5 && lua_type(L, 5) == LUA_TNUMBER && !LuaReadArg(L, 5, scale))
		object->SetScale(scale, 0);
	int64_t color = 0;
	if (count >= 6 && lua_type(L, 6) == LUA_TNUMBER && !LuaReadArg(L, 6, color))
		object->SetColorModifier(uint64_t(color), time, 0);
	if (count >= 7 && (lua_isboolean(L, 7) || lua_isnil(L, 7)))
		object->SetMirrored(lua_toboolean(L, 7));
	object->SetPos(pos, time, 0);
	return 0;
}

int lua_AdjustPrefabObj(lua_State* L)
{
	GameObject* object = nullptr;
	if (lua_gettop(L) < 1 || LuaReadArg(L, 1, object))
		return ReportPrefabNothing(L, kAdjustPrefabName, kPrefabNoObject);
	MOR::Point P = object->GetPos();
	// An object without a valid position is left alone, with no error reported.
	if (P.x == kPrefabInvalid || P.y == kPrefabInvalid || P.z == kPrefabInvalid)
		return 0;
	const Terrain* terrain = GetTerrain();
	if (!terrain)
		return ReportPrefabNothing(L, kAdjustPrefabName, kNoMapP);
	const int32_t time = object->GetObjectTime();
	MOR::Point N{};
	// This normal is used as given: nothing is added to z and it is not turned with the object,
	// unlike in GetPrefabObjPos.
	if (lua_gettop(L) >= 2 && !LuaReadArg(L, 2, N)) {
		if (N.x == kPrefabInvalid || N.y == kPrefabInvalid || N.z == MOR::nInvalidZ || N.z == kPrefabInvalid)
			return ReportPrefabNothing(L, kAdjustPrefabName, kPrefabNormalValid);
		const MOR::Point T = terrain->GetScaledNormal(P, kPrefabUnit);
		const int64_t k = PrefabNearest(int64_t(T.x) * N.x + int64_t(N.z) * T.z + int64_t(T.y) * N.y);
		// The turn is applied on top of the object's present orientation.
		if (k < kPrefabUnit)
			object->Rotate(PrefabTurnAxis(T, N), PrefabArcCos(k), time, 0);
	}
	int32_t height = 0;
	if (lua_type(L, 3) == LUA_TNUMBER && !LuaReadArg(L, 3, height)) {
		// Only z changes; x and y are those read at the start.
		P.z = height + terrain->GetHeight(P);
		object->SetPos(P, time, 0);
	}
	return 0;
}

} // namespace VEX
