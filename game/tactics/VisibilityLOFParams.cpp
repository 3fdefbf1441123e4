// Line-of-fire parameters read from scripts, the target list of a query and
// the attacker's candidate attack positions.
#include <cmath>

#include "MOR/math/crTrig.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaCall.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geWalkable.h"
#include "game/passability/PassSlab.h"
#include "game/passability/PassSlabLua.h"
#include "game/tactics/Covers.h"
#include "game/tactics/GameSpecificUnits.h"
#include "game/tactics/VisibilityLOF.h"
#include "game/tactics/VisibilityLOS.h"
#include "game/tactics/Weapons.h"
#include "lua.hpp"
#include "lua/luaCore.h"

namespace VEX {

using MOR::nInvalidZ;
using MOR::Point;

namespace {

const MOR::StrID s_lofLargeAnimal("Large animal");

// Restores the stack top on leaving.
class LOFStackTop {
public:
	// Remembers the height at construction, so a function with many early returns can leave its
	// pushed values behind. Values pushed before this object was made are kept.
	explicit LOFStackTop(lua_State* L) : m_L(L), m_top(lua_gettop(L)) {}
	~LOFStackTop() { lua_settop(m_L, m_top); }
	LOFStackTop(const LOFStackTop&) = delete;
	LOFStackTop& operator=(const LOFStackTop&) = delete;

private:
	lua_State* m_L;
	int m_top;
};

// Looks at x and y alone, so a point without a height still passes. INT32_MIN in either one marks
// a missing coordinate.
bool LOFHasXY(const Point& p) { return p.x != INT32_MIN && p.y != INT32_MIN; }

// A packed point (a number) or a point value; false for anything else.
bool LOFReadPoint(lua_State* L, int index, Point& out)
{
	// out is written just on success; on false it keeps its old value, and the callers supply
	// their own fallback.
	lua_Integer packed = 0;
	if (LuaToIntegerOrText(L, index, packed)) {
		out = MOR::UnpackPoint(packed);
		return true;
	}
	if (const Point* p = LuaToPoint(L, index)) {
		out = *p;
		return true;
	}
	return false;
}

// The head spot of the attacker in the anim at phase 0, placed at the origin
// unturned; invalid when it cannot be placed.
Point LOFHeadOffset(GameObject* attacker, int32_t anim)
{
	// Looked up once, on the first call, and reused. If the name has no spot type then, later
	// calls return the invalid point too.
	static const int32_t head = SpotTypeFromName(MOR::StrID("Head"));
	Point out = MOR::InvalidPoint;
	if (attacker && head >= 0)
		CalcObjectSpotsWorld(attacker, anim, 0, {0, 0, 0}, 0, &head, 1, &out);
	return out;
}

// A boolean field: the boolean when it is one, else fallback.
bool LOFBool(lua_State* L, int index, bool fallback)
{
	// No Lua truthiness is applied: nil, 0 or a text gives the fallback, not true or false.
	return lua_type(L, index) == LUA_TBOOLEAN ? lua_toboolean(L, index) != 0 : fallback;
}

// The weapon's answer to one of its penetration methods, when it gives a
// number.
bool AskWeapon(lua_State* L, GameObject* weaponVisual, const char* method, int32_t& out)
{
	// Each failure below returns before out is touched, so the caller's default survives a weapon
	// that has no such method or gives no number.
	if (!weaponVisual)
		return false;
	LOFStackTop top(L);
	PushCObject(L, weaponVisual);
	if (!lua_istable(L, -1))
		return false;
	lua_getfield(L, -1, "weapon");
	if (!lua_istable(L, -1))
		return false;
	// Kept as an absolute index, because the method pushed next shifts the relative ones.
	const int weapon = lua_gettop(L);
	lua_getfield(L, weapon, method);
	if (!lua_isfunction(L, -1))
		return false;
	// The weapon table is passed as the single argument, the way a Lua method call passes self.
	lua_pushvalue(L, weapon);
	if (LuaCallFunction(L, method, 1, 1, 0) != LUA_OK)
		return false;
	lua_Integer value = 0;
	if (!LuaToIntegerIfNumber(L, -1, value))
		return false;
	out = int32_t(value);
	return true;
}

// Takes one object or an array of them and appends to out. Entries that are not game objects are
// skipped.
void ReadLOFObjectList(lua_State* L, int index, LOFObjectList& out)
{
	if (lua_type(L, index) != LUA_TTABLE)
		return;
	// Tried before the array reading, because a game object is a Lua table too and would otherwise
	// be walked as a list.
	if (GameObject* object = LuaToGameObjectArg(L, index)) {
		out.push_back(object);
		return;
	}
	const lua_Integer n = lua_Integer(lua_rawlen(L, index));
	for (lua_Integer i = 1; i <= n; ++i) {
		lua_rawgeti(L, index, i);
		if (GameObject* object = LuaToGameObjectArg(L, -1))
			out.push_back(object);
		lua_pop(L, 1);
	}
}

void ComputeStanceCaches(lua_State* L, LOFParams& lp, int32_t stance)
{
	// The animation has to come first: the weapon offset and the head offset are both worked out
	// from it.
	lp.attackAnim[stance] = GetAttackAnim(L, lp.obj, stance, lp.actionId);
	lp.relativeAttackPos[stance] = GetAttackRelativePos(L, lp.obj, lp.attackAnim[stance], lp.weaponVisual);
	lp.headPos[stance] = LOFHeadOffset(lp.obj, lp.attackAnim[stance]);
}

// Out-of-range values become 0 rather than the nearest stance, so 5 gives 0 and not 3. The results
// index the per-stance caches.
int32_t ClampStance(int32_t stance) { return stance >= 0 && stance < 4 ? stance : 0; }

// The short form of the parameters, where a script passes just the attacker. Fields not set here
// keep the values LOFParams began with.
void ReadLOFParamsOfObject(lua_State* L, GameObject* object, LOFParams& lp)
{
	lp.obj = object;
	lp.species = GetUnitSpecies(L, object);
	lp.bodyType = GetUnitBodyType(L, object);
	lp.weaponVisual = GetAttackWeaponVisual(L, object, MOR::StrID());
	lp.stance = lp.losStance = ClampStance(GetUnitStanceIndex(L, object));
	const Point pos = StoredSlabPos(object);
	const Point slab = LOFHasXY(pos) ? GetPassSlabPos(pos, nullptr) : MOR::InvalidPoint;
	// Prefers the passable slab under the unit and falls back to the unit's own position.
	// occupiedPos takes the slab alone, so it is invalid when none is found.
	lp.stepPos = slab.IsValid() ? slab : pos;
	lp.occupiedPos = slab;
	lp.objAngle = object->GetAngle();
	ComputeStanceCaches(L, lp, lp.stance);
	lp.attackArea.Init(lp.stepPos, ParamValue(MaxLOFRange), -1, lp.objAngle, MOR::InvalidPoint, 0);
}

} // namespace

// Fills lp from an attacker object or from a table of named fields. The reading order matters: the
// weapon needs the attacker and action, the stance caches need the weapon and stance, and the
// attack area needs the step position.
void ReadLOFParams(lua_State* L, int index, LOFParams& lp)
{
	index = lua_absindex(L, index);
	if (GameObject* object = LuaToGameObjectArg(L, index)) {
		ReadLOFParamsOfObject(L, object, lp);
		return;
	}
	if (lua_type(L, index) != LUA_TTABLE)
		return;
	LOFStackTop top(L);
	// Each key is pushed in turn onto the same stack slot.
	const int v = lua_gettop(L) + 1;
	// Dropping the previous value first makes each field land in slot v. What was read there is
	// gone after the next call, so it must be used before then.
	auto key = [&](const char* name) {
		lua_settop(L, v - 1);
		lua_getfield(L, index, name);
		return lua_type(L, v);
	};
	lua_Integer number = 0;
	// Also stores the value in number, which is meaningful just after a true answer.
	auto isNumber = [&] { return LuaToIntegerOrText(L, v, number); };

	key("attack_pos");
	if (!LOFReadPoint(L, v, lp.attackPos))
		lp.attackPos = MOR::InvalidPoint;
	// A flat origin is put on the walkable surface, so that later validity checks and distances
	// have a height to work with.
	if (LOFHasXY(lp.attackPos) && lp.attackPos.z == nInvalidZ)
		lp.attackPos.z = GetWalkableSurfaceZ(lp.attackPos);

	key("obj");
	lp.obj = LuaToGameObjectArg(L, v);
	lp.species = lp.obj ? GetUnitSpecies(L, lp.obj) : MOR::StrID();
	lp.bodyType = lp.obj ? GetUnitBodyType(L, lp.obj) : MOR::StrID();

	if (key("action_id") == LUA_TSTRING) {
		size_t length = 0;
		const char* text = lua_tolstring(L, v, &length);
		lp.actionId = MOR::StrID(text, int64_t(length));
	}

	const int weaponType = key("weapon_visual");
	// An absent field asks the attacker for its weapon, while a table names one. Other types, such
	// as false, leave the field as it was.
	if (weaponType == LUA_TNIL)
		lp.weaponVisual = GetAttackWeaponVisual(L, lp.obj, lp.actionId);
	else if (weaponType == LUA_TTABLE)
		lp.weaponVisual = LuaToGameObjectArg(L, v);

	// Without an attacker to ask, a shot from an explicit origin stands.
	if (key("stance") != LUA_TNIL || lp.obj)
		lp.stance = ClampStance(ReadStanceArg(L, v, lp.obj));
	key("los_stance");
	lp.losStance = ClampStance(ReadStanceArg(L, v, nullptr));
	// Stance 0 here stands for no separate sight stance, whether it was given, missing or out of
	// range, so the firing stance is used.
	if (lp.losStance == 0)
		lp.losStance = lp.stance;

	struct Penetration {
		const char* key;
		const char* method;
		int32_t& field;
	} penetration[] = {
		{"penetration_class", "GetPenetrationClass", lp.penetrationClass},
		{"max_pierced_objects", "GetMaxPiercedObjects", lp.maxPiercedObjects},
		{"max_penetration_range", "GetMaxPenetrationRange", lp.maxPenetrationRange},
	};
	// A number in the table wins. Otherwise the weapon is asked, and when it gives no number the
	// field keeps its default.
	for (Penetration& p : penetration) {
		key(p.key);
		if (isNumber())
			p.field = int32_t(number);
		else
			AskWeapon(L, lp.weaponVisual, p.method, p.field);
	}

	key("can_stuck_on_unit");
	// On by default: just an explicit false turns it off. aimIK, can_use_covers and group_spots
	// follow the same rule.
	lp.canStuckOnUnit = !(lua_type(L, v) == LUA_TBOOLEAN && !lua_toboolean(L, v));

	// -1 marks an animation not looked up yet; AddAttackPosition tests for it and fills the entry
	// on first use. The reset must come before the caches are computed, or it would wipe them.
	for (int32_t& anim : lp.attackAnim)
		anim = -1;
	// With an explicit origin the shot does not start from the weapon in the attacker's hands, so
	// this work is skipped.
	if (!lp.attackPos.IsValid())
		ComputeStanceCaches(L, lp, lp.stance);

	const Point objectPos = lp.obj ? StoredSlabPos(lp.obj) : MOR::InvalidPoint;
	key("step_pos");
	if (!LOFReadPoint(L, v, lp.stepPos)) {
		if (lp.obj) {
			const Point slab = LOFHasXY(objectPos) ? GetPassSlabPos(objectPos, nullptr) : MOR::InvalidPoint;
			lp.stepPos = slab.IsValid() ? slab : objectPos;
		} else {
			// Without an attacker to stand somewhere, an explicit origin is
			// where the shot is fired from.
			lp.stepPos = lp.attackPos;
		}
	}
	key("occupied_pos");
	// Accepts a point value but not a packed number, unlike step_pos. Without one, the slab at the
	// step position is used, then the step position itself.
	if (const Point* p = LuaToPoint(L, v)) {
		lp.occupiedPos = *p;
	} else {
		const Point slab = lp.stepPos.IsValid() ? GetPassSlabPos(lp.stepPos, nullptr) : MOR::InvalidPoint;
		lp.occupiedPos = slab.IsValid() ? slab : lp.stepPos;
	}

	key("obj_angle");
	// The given number comes first, then the attacker's own facing, then 0.
	lp.objAngle = isNumber() ? int32_t(number) : lp.obj ? lp.obj->GetAngle() : 0;

	key("aimIK");
	lp.aimIK = !(lua_type(L, v) == LUA_TBOOLEAN && !lua_toboolean(L, v));
	if (key("target_spot_group") == LUA_TSTRING) {
		size_t length = 0;
		const char* text = lua_tolstring(L, v, &length);
		lp.targetSpotGroup = MOR::StrID(text, int64_t(length));
	}
	key("can_use_covers");
	lp.canUseCovers = !(lua_type(L, v) == LUA_TBOOLEAN && !lua_toboolean(L, v));
	key("prediction");
	lp.prediction = lua_type(L, v) == LUA_TBOOLEAN && lua_toboolean(L, v);
	key("group_spots");
	lp.groupSpots = !(lua_type(L, v) == LUA_TBOOLEAN && !lua_toboolean(L, v));
	key("output_collisions");
	lp.outputCollisions = lua_type(L, v) == LUA_TBOOLEAN && lua_toboolean(L, v);
	key("output_collisions_norm");
	// Reads prediction, so it must follow that key: normals are on by default for real shots and
	// off for predicted ones.
	lp.outputCollisionsNorm = LOFBool(L, v, !lp.prediction);

	struct Flag {
		const char* key;
		bool& field;
	} flags[] = {
		{"output_ignored_hits", lp.outputIgnoredHits},
		{"output_all_segments", lp.outputAllSegments},
		{"fire_relative_point_attack", lp.fireRelativePointAttack},
		{"clamp_to_target", lp.clampToTarget},
		{"emplacement_weapon", lp.emplacementWeapon},
		{"force_hit_seen_target", lp.forceHitSeenTarget},
		{"inside_attack_area_check", lp.insideAttackAreaCheck},
	};
	for (Flag& f : flags) {
		key(f.key);
		// The current value is its own fallback, so an absent flag keeps the default set in
		// LOFParams.
		f.field = LOFBool(L, v, f.field);
	}

	int32_t range = ParamValue(MaxLOFRange);
	key("range");
	if (isNumber())
		range = number < 0 ? ParamValue(MaxLOFRange) : number > INT32_MAX ? 0 : int32_t(number);
	key("min_range_2d");
	const int32_t minRange = isNumber() ? int32_t(number) : 0;
	key("angle");
	const int32_t angle = isNumber() ? int32_t(number) : 0;
	key("cone_angle");
	const int32_t coneAngle = isNumber() ? int32_t(number) : -1;
	// Centred on the step position, so it has to come after step_pos is settled. A cone of -1 is
	// passed when the table names none.
	lp.attackArea.Init(lp.stepPos, range, coneAngle, angle, MOR::InvalidPoint, minRange);

	key("ignore_colliders");
	ReadLOFObjectList(L, v, lp.ignoreColliders);
	key("additional_colliders");
	ReadLOFObjectList(L, v, lp.additionalColliders);

	key("require_los");
	lp.requireLOS = LOFBool(L, v, lp.requireLOS);
	key("ignore_los");
	lp.ignoreLOS = LOFBool(L, v, lp.ignoreLOS);
	key("forced_hit_on_eye_contact");
	lp.forcedHitOnEyeContact = LOFBool(L, v, lp.forcedHitOnEyeContact);
	// An absent key gives false even if the field was preset, while a value of another type keeps
	// the preset.
	lp.ignoreSmoke = key("ignore_smoke") == LUA_TNIL ? false : LOFBool(L, v, lp.ignoreSmoke);

	key("seed");
	lp.seed = isNumber() ? int64_t(number) : 0;
}

// Appends the targets found at index and returns true when they came as a list. The slot ties each
// body to its place in the script's list.
bool ReadLOFTargets(lua_State* L, int index, TargetBodyList& bodies, int32_t slot)
{
	index = lua_absindex(L, index);
	if (const Point* p = LuaToPoint(L, index)) {
		TargetBody& body = bodies.emplace_back();
		body.InitFromPoint(*p);
		body.resultSlot = slot;
		return false;
	}
	if (lua_type(L, index) != LUA_TTABLE)
		return false;
	// A game object counts as one target even if its table has an array part, so its length is not
	// asked.
	const lua_Integer n = LuaToGameObjectArg(L, index) ? 0 : lua_Integer(lua_rawlen(L, index));
	// An object, or a table without array entries, is read as a single target body.
	if (n <= 0) {
		TargetBody& body = bodies.emplace_back();
		ReadTargetBody(L, index, body);
		body.resultSlot = slot;
		return false;
	}
	bodies.reserve(bodies.size() + size_t(n));
	for (lua_Integer i = 1; i <= n; ++i) {
		lua_rawgeti(L, index, i);
		// Each entry goes through the same reading with its zero-based place as slot. An entry
		// that is neither point nor table adds no body, so {A, false, C} fills slots 0 and 2 and
		// leaves slot 1 without a target.
		ReadLOFTargets(L, -1, bodies, int32_t(i - 1));
		lua_pop(L, 1);
	}
	return true;
}

// --- Attack positions -----------------------------------------------------------------------

namespace {

// What the calls for one attacker share. lp and out are references, so caches and positions reach
// the caller; aimIK is a copy, so it can be turned off without changing lp.
struct AttackPositionBuild {
	lua_State* L;
	LOFParams& lp;
	AttackPositionList& out;
	bool aimIK;
};

// Appends one position and completes the stance caches of lp on the way. The returned reference
// points into out and may dangle after the next addition, so use it at once.
AttackPosition& AddAttackPosition(AttackPositionBuild& b, int32_t stance, const Point& p, int32_t coneAngle,
	int32_t direction)
{
	LOFParams& lp = b.lp;
	b.out.push_back({});
	AttackPosition& a = b.out.back();
	a.attackPos = lp.attackPos;
	a.attacker = lp.obj;
	a.weaponVisual = lp.weaponVisual;
	a.stance = stance;
	// slabPos is snapped to the grid while pos keeps the exact point, with a height added when it
	// has none.
	a.slabPos = SnapToPassSlab(p);
	a.pos = p;
	if (a.pos.z == nInvalidZ)
		a.pos.z = GetWalkableSurfaceZ(p);
	a.coneAngle = coneAngle;
	a.direction = direction;
	a.aimIK = b.aimIK;
	a.requiresLOS = lp.requireLOS;
	const int32_t s = ClampStance(stance);
	// Stances other than the attacker's own get their animation here on first need; later
	// positions in that stance reuse it.
	if (lp.obj && lp.attackAnim[s] == -1)
		lp.attackAnim[s] = GetAttackAnim(b.L, lp.obj, s, lp.actionId);
	a.anim = lp.attackAnim[s];
	// An explicit attack position needs no weapon offset from the attacker, so none is looked up.
	if (!lp.attackPos.IsValid() && lp.obj) {
		if (!lp.relativeAttackPos[s].IsValid())
			lp.relativeAttackPos[s] = GetAttackRelativePos(b.L, lp.obj, a.anim, lp.weaponVisual);
		// Without an answer the weapon sits at the attacker's origin.
		if (lp.relativeAttackPos[s].IsValid())
			a.relativeAttackPos = lp.relativeAttackPos[s];
	}
	// Every position sees with the head of the attacker's own stance.
	if (!lp.headPos[s].IsValid())
		lp.headPos[s] = LOFHeadOffset(lp.obj, lp.attackAnim[ClampStance(lp.stance)]);
	a.headOffset = lp.headPos[s];
	return a;
}

} // namespace

// Appends the places and stances the attacker may fire from, its own position first. Later ones
// depend on body type, stance and cover.
void BuildAttackPositions(lua_State* L, LOFParams& lp, AttackPositionList& out)
{
	AttackPositionBuild b{L, lp, out, lp.aimIK};
	const Point p = lp.stepPos;
	if (lp.bodyType == s_lofLargeAnimal) {
		b.aimIK = false;
		AddAttackPosition(b, 0, p, -1, -1);
		Point P = p;
		SlabPointList body;
		GetLargeAnimalPositions(P, lp.objAngle, body);
		// Starts at 1, since the animal's own position was added above and stands in for entry 0.
		for (size_t i = 1; i < body.size(); ++i)
			AddAttackPosition(b, 0, body[i], -1, -1);
		return;
	}
	// Kept as an index because the additions below may move the array's storage.
	const size_t own = out.size();
	AddAttackPosition(b, lp.stance, p, -1, -1);
	if (lp.emplacementWeapon)
		return;
	if (lp.stance == 3) {
		uint8_t h = 0;
		if (p.IsValid())
			ForEachProneRoomDirection(p, uint32_t(ParamValue(TunnelMaskWalkFlat)), [&h](int32_t angle) {
				// Rounds a direction to one of eight sectors of 2700 units, shifted by four. Angle
				// 0 sets bit 4; angle 5400 gives 6750 / 2700 = 2, plus 4, and sets bit 6.
				h |= uint8_t(1u << ((MOR::NormalizeAngle(angle) + 1350) / 2700 + 4) % 8);
			});
		// With room in all eight sectors the one position is enough. Otherwise the sectors are
		// split: for h = 0x30 the stance 3 position keeps those two, and a stance 2 position at
		// the same point takes the other six, 0xCF.
		if (h != 255) {
			out[own].sectorMask = h;
			AddAttackPosition(b, 2, p, -1, -1).sectorMask = uint8_t(~h);
		}
	}
	if (lp.canUseCovers && (lp.stance == 1 || lp.stance == 2)) {
		uint8_t levels = 255;
		CoverMap::GetCoverLevels(p, levels);
		bool high = false;
		// Each side has two bits in the packed byte, side 0 lowest: 0x24 holds level 1 for side 1
		// and level 2 for side 2. One high side is enough.
		for (int32_t side = 0; side < 4; ++side)
			high = high || ((levels >> (2 * side)) & 3) == CoverHigh;
		if (high) {
			Point steps[4];
			int32_t headings[4];
			const int32_t n = FindStepOutPositions(L, lp.obj, p, steps, headings);
			// Stepping out is done in stance 1, whatever the attacker's stance, and is limited to
			// a cone around the heading of that step.
			for (int32_t i = 0; i < n; ++i)
				AddAttackPosition(b, 1, steps[i], ParamValue(LOSCoverMaxConeAngle), headings[i]);
		}
	}
	// From stance 2 the attacker may also rise to stance 1 on the spot, but this position requires
	// line of sight even when the parameters do not ask for it.
	if (lp.stance == 2)
		AddAttackPosition(b, 1, p, -1, -1).requiresLOS = true;
}

} // namespace VEX
