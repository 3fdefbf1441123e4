// Weapon spots, aimed spot positions, the attack script hooks and the
// registration of the "Weapons" module.
#include "game/tactics/Weapons.h"

#include <cstdlib>
#include <span>

#include "MOR/core/appRegistry.h"
#include "MOR/math/crRotate.h"
#include "MOR/math/crTrig.h"
#include "VEX/entities/geEntity.h"
#include "VEX/entities/luaEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObjectAnimData.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectFuncs.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaCall.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/script/luaState.h"
#include "VEX/values/luaValueTypes.h"
#include "game/passability/PassSlab.h"
#include "game/passability/PassSlabLua.h"
#include "game/tactics/GameSpecificUnits.h"
#include "game/tactics/Visibility.h"
#include "lua.hpp"

namespace VEX {

using MOR::nInvalidZ;
using MOR::Point;

namespace {

const MOR::StrID s_spotMuzzle("Muzzle");
const MOR::StrID s_spotBipod("Bipod");
const MOR::StrID s_spotHandGrip("Hand_l_grip");
const MOR::StrID s_mountBarrel[] = {MOR::StrID("Barrel")};
// The order is a ranking: FindWeaponSpotObject prefers an attachment on an earlier mount to one on
// a later mount.
const MOR::StrID s_mountGrip[] = {MOR::StrID("Handguard"), MOR::StrID("Under"), MOR::StrID("Grenadelauncher")};
const MOR::StrID s_noteVert("Vert");
const MOR::StrID s_classAttachmentVisual("AttachmentVisual");

// The target position of the spot item in the slot of the unit's channel-0
// "AimIK" component, once it is set.
bool AnimationAimIKTarget(GameObject* unit, int32_t, Point& target)
{
	const int32_t component = FindAnimComponent(unit, 0, AimIKName());
	if (component < 0)
		return false;
	const std::shared_ptr<BT::AnimDataItem> item = unit->LoadAnimComponentTarget(0, component);
	// The cast gives null both for an empty slot and for an item of another type, so one test
	// covers the two.
	const auto* spot = dynamic_cast<const BT::AnimSpotData*>(item.get());
	if (!spot || spot->m_targetPos == BT::kUnsetPoint)
		return false;
	target = spot->m_targetPos;
	return true;
}

// GetUnitAimTarget calls through this pointer without checking it, so it must not be null;
// SetAimIKTargetService sees to that.
AimIKTargetFn s_aimIKTarget = AnimationAimIKTarget;

// Puts the Lua stack back to its height at construction on every way out of the scope. The helpers
// below leave handlers, tables and results behind on failure and rely on their caller holding one
// of these. Anything wanted from the stack must be read before it is destroyed.
class WeaponStackTop {
public:
	explicit WeaponStackTop(lua_State* L) : m_L(L), m_top(lua_gettop(L)) {}
	~WeaponStackTop() { lua_settop(m_L, m_top); }
	WeaponStackTop(const WeaponStackTop&) = delete;
	WeaponStackTop& operator=(const WeaponStackTop&) = delete;

private:
	lua_State* m_L;
	int m_top;
};

// The name of a spot type id, empty when it is none.
MOR::StrID SpotTypeName(int32_t spotType)
{
	const EntityTables& tables = GetEntityTables();
	// Spot type ids start at kSpotTypeBase, so the base is taken off to get the index. It is done
	// in 64 bits so that an extreme id cannot wrap into the valid range.
	const int64_t index = int64_t(spotType) - kSpotTypeBase;
	if (index < 0 || index >= tables.m_spotTypeCount || size_t(index) >= tables.m_spotTypeNames.size())
		return {};
	return tables.m_spotTypeNames[size_t(index)];
}

// The name and note of an entity spot (indices into the shared tables).
MOR::StrID SpotName(const Entity* entity, int32_t spot)
{
	const Entity::Attach* a = entity ? entity->GetSpot(spot) : nullptr;
	const std::vector<MOR::StrID>& names = GetEntityTables().m_spotNames;
	return a && a->m_name < names.size() ? names[a->m_name] : MOR::StrID();
}

MOR::StrID SpotNote(const Entity* entity, int32_t spot)
{
	const Entity::Attach* a = entity ? entity->GetSpot(spot) : nullptr;
	const std::vector<MOR::StrID>& notes = GetEntityTables().m_spotNotes;
	return a && a->m_note < notes.size() ? notes[a->m_note] : MOR::StrID();
}

// The object's phase of channel 0 at its clock.
int32_t ChannelZeroPhase(const GameObject* object)
{
	int32_t duration = 0;
	return object->GetAnimPhase(0, object->GetObjectTime(), duration);
}

// The spot of type on o relative to base (o being base or attached below
// it), for base's current state and phase; false when o lacks the spot.
bool RelativeSpot(GameObject* base, GameObject* o, int32_t spotType, Point& out)
{
	// On both false returns out is left untouched, which lets a caller preset a fallback.
	const int32_t spot = FirstSpotOfType(o ? o->GetEntity() : nullptr, o ? o->GetStateIndex() : -1, spotType);
	if (spot < 0)
		return false;
	GameObject::SpotLoc loc;
	if (!base->GetRelativeAttachSpotLoc(base->GetStateIndex(), ChannelZeroPhase(base), o, spot, loc, true))
		return false;
	out = loc.pos;
	return true;
}

// The weapon and spot arguments; false after reporting under name.
bool ReadWeaponArgs(lua_State* L, const char* name, GameObject*& weapon, int32_t& spotType, bool report)
{
	LuaArgsStatus status;
	SpotArg spot;
	LuaCheckArgs(status, L, weapon, spot);
	if (!status.ok) {
		if (report)
			LuaReportArgs(L, name, status);
		return false;
	}
	spotType = spot.spotId;
	return true;
}

int l_GetWeaponSpotObject(lua_State* L)
{
	GameObject* weapon = nullptr;
	int32_t spot = 0;
	// Bad arguments are passed over silently here, while the two position functions report them.
	if (!ReadWeaponArgs(L, "VEX::l_GetWeaponSpotObject", weapon, spot, false))
		return 0;
	PushCObject(L, FindWeaponSpotObject(weapon, spot));
	return 1;
}

int l_GetWeaponRelativeSpotPos(lua_State* L)
{
	GameObject* weapon = nullptr;
	int32_t spot = 0;
	if (!ReadWeaponArgs(L, "VEX::l_GetWeaponRelativeSpotPos", weapon, spot, true))
		return 0;
	Point relative;
	if (!RelativeSpot(weapon, FindWeaponSpotObject(weapon, spot), spot, relative))
		return 0;
	LuaPushPoint(L, relative);
	return 1;
}

int l_GetWeaponSpotPos(lua_State* L)
{
	constexpr char kName[] = "VEX::l_GetWeaponSpotPos";
	GameObject* weapon = nullptr;
	int32_t spot = 0;
	if (!ReadWeaponArgs(L, kName, weapon, spot, true))
		return 0;
	if (!weapon->GetPos().IsValid()) {
		LuaReportArgError(L, kName, kWeaponPosInvalid, 1);
		return 0;
	}
	GameObject* parent = weapon->GetParent();
	GameObject* holder = weapon;
	// A weapon attached to a parent is measured from that parent, so that the parent's orientation
	// and aim apply to the spot. Units and objects flagged efRoot are measured from themselves.
	if (!IsObjKindOf(weapon, g_ClassUnit) && parent && !(weapon->m_enumFlags & efRoot))
		holder = parent;
	Point relative{0, 0, 0};
	// The result is ignored on purpose of the preset: when the spot is missing, relative stays at
	// zero, the holder's own origin.
	RelativeSpot(holder, FindWeaponSpotObject(weapon, spot), spot, relative);
	const Point visual = holder->GetVisualPos(holder->GetObjectTime());
	Point aim;
	// Aiming applies only when the holder is the parent and has an aim target. The spot then
	// follows the line to that target instead of the plain rotation below.
	if (holder != weapon && holder == parent && GetUnitAimTarget(holder, aim)) {
		Point up;
		int32_t heading = 0;
		holder->GetVisualOrientation(up, heading);
		LuaPushPoint(L, CalcAimedSpotPos(visual, heading, aim, relative));
		return 1;
	}
	const int32_t angle = holder->GetAngle();
	if (angle != 0) {
		float sine = 0, cosine = 1;
		MOR::SinCosF(angle, sine, cosine);
		relative = MOR::RotateAxisSinCos(relative, ObjectWorldAxis(holder), sine, cosine);
	}
	// An invalid z is a marker and not a height. Added to an offset it would pass for a real
	// coordinate, so the sum is skipped and the marker handed on.
	const bool flat = !visual.IsValidZ() || !relative.IsValidZ();
	LuaPushPoint(L, {visual.x + relative.x, visual.y + relative.y, flat ? nInvalidZ : visual.z + relative.z});
	return 1;
}

// Pushes the object's method and its table, with the error handler below
// them; false, with the stack to be restored, when it has no such method.
bool PushWeaponMethod(lua_State* L, GameObject* object, const char* method)
{
	LuaPushErrorHandler(L);
	PushCObject(L, object);
	if (!lua_istable(L, -1))
		return false;
	lua_getfield(L, -1, method);
	if (!lua_isfunction(L, -1))
		return false;
	// The stack holds handler, object, method at this point. The swap makes it handler, method,
	// object, so the object becomes the first argument of the call.
	lua_insert(L, -2);
	return true;
}

// Calls the method of the script table on the stack top with it and one
// more argument (nil when none); leaves its one result; false on failure.
bool CallTableMethod(lua_State* L, const char* method, int argument)
{
	// Absolute indices are taken because each push below shifts the relative ones. For the same
	// reason argument must be an absolute index, with 0 meaning none.
	const int table = lua_gettop(L);
	LuaPushErrorHandler(L);
	const int handler = lua_gettop(L);
	lua_getfield(L, table, method);
	if (!lua_isfunction(L, -1))
		return false;
	lua_pushvalue(L, table);
	if (argument)
		lua_pushvalue(L, argument);
	return LuaCallFunction(L, method, argument ? 2 : 1, 1, handler) == LUA_OK;
}

constexpr luaL_Reg kWeaponsFunctions[] = {
	{"GetWeaponSpotObject", l_GetWeaponSpotObject},
	{"GetWeaponSpotPos", l_GetWeaponSpotPos},
	{"GetWeaponRelativeSpotPos", l_GetWeaponRelativeSpotPos},
	{"CalcBounceParabolaTrajectory", l_CalcBounceParabolaTrajectory},
};

void RegisterWeapons(lua_State* L)
{
	// Each function becomes a Lua global under its own name, not a field of a module table.
	for (const luaL_Reg& f : kWeaponsFunctions)
		lua_register(L, f.name, f.func);
}

LuaModuleRegistration s_weaponsRegistration("Weapons", RegisterWeapons);

} // namespace

GameObject* FindWeaponSpotObject(GameObject* weapon, int32_t spotType)
{
	if (!weapon)
		return nullptr;
	const Entity* entity = weapon->GetEntity();
	if (!entity)
		return weapon;
	const MOR::StrID name = SpotTypeName(spotType);
	std::span<const MOR::StrID> mounts;
	// Only these three spots are looked for on attachments. For other spot types mounts stays
	// empty and the weapon itself is the answer.
	if (name == s_spotMuzzle || name == s_spotBipod)
		mounts = s_mountBarrel;
	else if (name == s_spotHandGrip)
		mounts = s_mountGrip;
	if (mounts.empty())
		return weapon;
	GameObject* best = nullptr;
	// Starts one past the last rank, so the first attachment on a listed mount is accepted,
	// whatever its rank.
	size_t bestRank = mounts.size();
	weapon->ForEachChild([&](GameObject* a) {
		const Entity* own = a->GetEntity();
		if (!own || !IsObjKindOf(a, s_classAttachmentVisual))
			return;
		const int32_t spot = FirstSpotOfType(own, a->GetStateIndex(), spotType);
		if (spot < 0)
			return;
		// For the hand grip, an attachment whose spot carries the "Vert" note is passed over even
		// if its mount ranks first.
		if (name == s_spotHandGrip && SpotNote(own, spot) == s_noteVert)
			return;
		const ComponentAttach* attach = a->GetComponentAttach();
		const MOR::StrID mount = SpotName(entity, attach ? attach->m_spot : -1);
		// Only ranks below the current best are compared, so a later attachment must be strictly
		// better to win. After "Under" (rank 1), "Handguard" (rank 0) replaces it, but
		// "Grenadelauncher" (rank 2) or a second "Under" does not.
		for (size_t i = 0; i < bestRank; ++i)
			if (mounts[i] == mount) {
				best = a;
				bestRank = i;
				break;
			}
	});
	return best ? best : weapon;
}

// With a valid target, the sideways part of offset is turned by heading and its forward part is
// laid along the line to the target. With origin 0, heading 0, offset (100, 20, 30) and target
// (1000, 20, 30), base is (0, 20, 30), d is (1000, 0, 0) cut to length 100, and the result is
// (100, 20, 30).
Point CalcAimedSpotPos(const Point& origin, int32_t heading, const Point& aimTarget, const Point& offset)
{
	// A missing height on either side makes the sum missing too, so the marker value is not used
	// in arithmetic.
	auto sumZ = [](int32_t a, int32_t b) { return a == nInvalidZ || b == nInvalidZ ? nInvalidZ : a + b; };
	if (!aimTarget.IsValid()) {
		const Point r = MOR::RotatePoint2D(offset, heading);
		return {origin.x + r.x, origin.y + r.y, sumZ(origin.z, offset.z)};
	}
	// The sine and cosine are scaled by 4096, and dividing by it brings the product back to
	// position units.
	const int32_t dx = int32_t(MOR::MulDivRound(-offset.y, MOR::Sin(heading), 4096));
	const int32_t dy = int32_t(MOR::MulDivRound(offset.y, MOR::Cos(heading), 4096));
	const Point base{origin.x + dx, origin.y + dy, sumZ(origin.z, offset.z)};
	const bool flat = !aimTarget.IsValidZ() || !base.IsValidZ();
	Point d{aimTarget.x - base.x, aimTarget.y - base.y, flat ? nInvalidZ : aimTarget.z - base.z};
	d.SetLen(std::abs(offset.x));
	return {base.x + d.x, base.y + d.y, sumZ(base.z, d.z)};
}

// Passing null restores the animation lookup, so the pointer stays callable.
void SetAimIKTargetService(AimIKTargetFn fn) { s_aimIKTarget = fn ? fn : AnimationAimIKTarget; }

bool GetUnitAimTarget(GameObject* unit, Point& target)
{
	// The service is asked only when channel 0 has a positive metadata record; without a unit the
	// record is 0 and the answer is false.
	const int32_t record = unit ? unit->GetAnimMetaData(0) : 0;
	return record > 0 && s_aimIKTarget(unit, record, target);
}

int32_t GetAttackAnim(lua_State* L, GameObject* unit, int32_t stance, MOR::StrID actionId)
{
	if (!L || !IsObjKindOf(unit, g_ClassUnit))
		return -1;
	passslab::AssertGameThread();
	WeaponStackTop top(L);
	// PushWeaponMethod pushes the error handler first, so its slot is known before the call.
	const int handler = lua_gettop(L) + 1;
	if (!PushWeaponMethod(L, unit, "GetAttackAnim"))
		return -1;
	lua_pushstring(L, actionId.Text());
	// A stance outside 0 to 3, such as -1 or 4, is sent as the first stance name, so StanceIDs is
	// not read out of bounds.
	lua_pushstring(L, StanceIDs[stance >= 0 && stance < 4 ? stance : 0].Text());
	if (LuaCallFunction(L, "GetAttackAnim", 3, 1, handler) != LUA_OK)
		return -1;
	StateIdx state;
	// LuaReadValue returns non-zero when the value does not read as a state, and the caller then
	// gets the same -1 as for a failed call.
	return LuaReadValue(L, -1, state) ? -1 : state.value;
}

Point GetAttackRelativePos(lua_State* L, GameObject* unit, int32_t anim, GameObject* weapon)
{
	if (!L || !IsObjKindOf(unit, g_ClassUnit))
		return MOR::InvalidPoint;
	passslab::AssertGameThread();
	WeaponStackTop top(L);
	LuaGetFunction(L, nullptr, "GetAttackRelativePos");
	if (!lua_isfunction(L, -1))
		return MOR::InvalidPoint;
	PushCObject(L, unit);
	lua_pushinteger(L, anim);
	// The nil holds the place of the third argument so that the weapon arrives as the fourth.
	lua_pushnil(L);
	PushCObject(L, weapon); // nil for none
	if (LuaCallFunction(L, "GetAttackRelativePos", 4, 1, 0) != LUA_OK)
		return MOR::InvalidPoint;
	const Point* p = LuaToPoint(L, -1);
	// The point is copied into the return value before top is destroyed and clears the stack it
	// was read from.
	return p ? *p : MOR::InvalidPoint;
}

GameObject* GetAttackWeaponVisual(lua_State* L, GameObject* unit, MOR::StrID actionId)
{
	if (!L || !IsObjKindOf(unit, g_ClassUnit))
		return nullptr;
	passslab::AssertGameThread();
	WeaponStackTop top(L);
	// Without an action the unit is asked for its active weapons; with one, the action's entry in
	// CombatActions is asked and given the unit. Both ways leave one result on the stack top for
	// the step they share below.
	if (actionId == MOR::StrID()) {
		PushCObject(L, unit);
		if (!lua_istable(L, -1) || !CallTableMethod(L, "GetActiveWeapons", 0))
			return nullptr;
	} else {
		PushCObject(L, unit);
		// Kept as an absolute index because CombatActions and the action are pushed above the unit
		// before it is passed on.
		const int unitTable = lua_gettop(L);
		if (RawGetGlobal(L, "CombatActions") != LUA_TTABLE)
			return nullptr;
		lua_getfield(L, -1, actionId.Text());
		if (!lua_istable(L, -1) || !CallTableMethod(L, "GetAttackWeapons", unitTable))
			return nullptr;
	}
	// CallTableMethod keeps one result, so if the script returns several weapons only the first is
	// asked for its visual object. A result that is not a table, such as nil for no weapon, ends
	// in null.
	if (!lua_istable(L, -1) || !CallTableMethod(L, "GetVisualObj", 0))
		return nullptr;
	return LuaToGameObjectArg(L, -1);
}

} // namespace VEX
