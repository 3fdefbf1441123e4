// The functions of the table "pf" that set how a unit moves: its speeds, move
// and turn animations, rotation, ground orientation, pathfinding class,
// restricted area, destination lock radius and debug switch.
#include <algorithm>
#include <cstdlib>

#include "MOR/core/crDebug.h"
#include "MOR/math/crTrig.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geNetHashLog.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/pathfinding/luaPFExec.h"
#include "VEX/pathfinding/luaPFTable.h"
#include "VEX/pathfinding/pfPathContext.h"
#include "VEX/pathfinding/pfUnitPath.h"
#include "VEX/values/luaValueTypes.h"

namespace VEX {

using MOR::nInvalidZ;
using MOR::Point;

namespace {

constexpr int64_t kNoCycle = 999999999; // the cycle of a zero divisor: the unit barely moves
constexpr int32_t kMaxMoveAnimSpeed = 10000;

// An entity state by index or by name (-1 for an unknown name). Its reader
// is found by the argument readers' lookup of the argument kind, and only
// there: a namespace of its own keeps it from hiding the engine's readers
// from other code of the unit.
namespace state_arg {
// The default of -1 stays when an optional argument is absent, and HasState rejects it like an
// unknown name. SetMoveTurnAnim relies on this: a call with the unit alone reads two states of -1.
struct StateArg {
	int32_t value = -1;
};

// PathCall::Read calls this unqualified, so argument-dependent lookup finds it through the
// namespace of StateArg. As with the other readers, null means success and a text means failure.
const char* LuaReadArg(lua_State* L, int index, StateArg& out)
{
	// The test is for the exact string type, so a numeric string such as "12" is looked up as a
	// state name and not taken as index 12. An unknown name still counts as a successful read; the
	// caller has to check the value.
	if (lua_type(L, index) == LUA_TSTRING) {
		out.value = StateIdxFromName(MOR::StrID(lua_tostring(L, index)));
		return nullptr;
	}
	// The qualification is needed: unqualified, this function's own name would hide the engine's
	// int reader in the enclosing namespace.
	return VEX::LuaReadArg(L, index, out.value);
}
} // namespace state_arg
using state_arg::StateArg;

// False covers three cases alike: no entity, a negative index, and a state the entity lacks. The
// index is tested first so that a negative one never reaches the entity.
bool HasState(const GameObject* unit, int32_t state)
{
	const Entity* entity = unit->GetEntity();
	return entity && state >= 0 && entity->HasStateIdx(state);
}

// The quantities the speeds follow: the move state's cycle base d * 1000 / s
// in ms (-1 for an animation speed of 0, which never completes a cycle) and
// the speed c of the unit's animation channel 0.
int64_t CycleBase(const GameObject* unit, int32_t state)
{
	const Entity* entity = unit->GetEntity();
	const Entity::State* record = entity && state >= 0 ? entity->GetState(state, true) : nullptr;
	// A base of 0 means the state has no record. Cycle then also yields 0, which the callers treat
	// as a cycle of 1000 ms.
	if (!record)
		return 0;
	// A duration of 800 at animation speed 1000 gives 800; at speed 500 it gives 1600. The product
	// is formed in 64 bits before the division.
	return record->m_speed == 0 ? -1 : int64_t(record->m_duration) * 1000 / record->m_speed;
}

// f * 1,000,000 / divisor ms, kNoCycle for a zero divisor or speed.
int64_t Cycle(int64_t base, int64_t divisor)
{
	// The negative base is CycleBase's mark for an animation speed of 0, so it must be caught
	// before the formula turns it into a negative cycle.
	if (base < 0 || divisor == 0)
		return kNoCycle;
	// The divisor is the channel speed times the move animation speed, both in thousandths. Base
	// 800 with 1000 * 1000 stays 800 ms; with a move animation speed of 2000 it becomes 400 ms. A
	// large divisor can round the result down to 0.
	return base * 1000000 / divisor;
}

// Speed is the step length covered per 1000 ms: a step of 1200 in a cycle of 800 ms gives 1500.
// The cycle must not be 0 here, since it is the divisor; callers deal with that value first. With
// kNoCycle, a step length below 1,000,000 rounds down to speed 0.
int32_t SpeedOf(int64_t stepLen, int64_t cycle)
{
	return cycle < 0 ? 0 : int32_t(std::clamp<int64_t>(stepLen * 1000 / cycle, INT32_MIN, INT32_MAX));
}

// Used for log texts; a unit without an entity gives an empty text instead of a null pointer for
// the %s.
const char* EntityName(const GameObject* unit)
{
	const Entity* entity = unit->GetEntity();
	return entity ? entity->m_name.Text() : "";
}

// A state whose name is empty is shown as "default", both in the log and in the answer of
// GetMoveAnimText.
const char* StateName(int32_t state)
{
	const MOR::StrID name = GetStateName(state);
	return name.Text()[0] ? name.Text() : "default";
}

// Gives the unit an animation component when it has none; the path
// component moves with the record.
void EnsureAnim(PathCall& call)
{
	if (call.unit->GetComponentAnim())
		return;
	// ChangeComponents returns the unit to go on with, so both pointers in the call are replaced.
	// A path or unit pointer copied out of the call before EnsureAnim must not be used after it.
	call.unit = call.unit->ChangeComponents(call.unit->m_componentMask | 1u << ComponentBit::Anim);
	call.path = call.unit->GetComponentPath();
}

// --- Step, speed and animations -------------------------------------------------------------

// GetStepLen, GetSpeed, GetMoveSpeed, GetWaitAnim, GetCollisionRadius,
// GetMoveAnim: one field, or the answer after an error.
template <int32_t ComponentPath::*Field>
int GetInt(lua_State* L, const char* name, PathOnError onError)
{
	// Begin has already reported the error when it returns false, so only the answer is left to
	// push. Fail would report a second time. The other functions here follow the same pattern.
	PathCall call(L, name, onError);
	if (!call.Begin(1, 1))
		return call.Failed();
	lua_pushinteger(L, call.path->*Field);
	return 1;
}

int l_GetStepLen(lua_State* L) { return GetInt<&ComponentPath::m_stepLen>(L, "VEX::l_GetStepLen", PathOnError::False); }
int l_GetSpeed(lua_State* L) { return GetInt<&ComponentPath::m_speed>(L, "VEX::l_GetSpeed", PathOnError::False); }
int l_GetMoveSpeed(lua_State* L)
{
	return GetInt<&ComponentPath::m_moveAnimSpeed>(L, "VEX::l_GetMoveSpeed", PathOnError::False);
}
int l_GetCollisionRadius(lua_State* L)
{
	return GetInt<&ComponentPath::m_collisionRadius>(L, "VEX::l_GetCollisionRadius", PathOnError::Zero);
}

// Changes the step and lets the speed follow; the move animation speed stays as it is. Lengths
// above 1,000,000 are capped before the comparison, so repeating an oversized value is also
// recognised as no change.
int l_SetStepLen(lua_State* L)
{
	PathCall call(L, "VEX::l_SetStepLen", PathOnError::Nil);
	int32_t n = 0;
	if (!call.Begin(2, 2) || !call.Read(2, n))
		return call.Failed();
	if (n <= 0)
		return call.Fail("n > 0");
	n = std::min(n, 1000000);
	ComponentPath* path = call.path;
	if (n == path->m_stepLen)
		return 0;
	path->m_flags |= pfDirty;
	path->m_stepLen = n;
	int64_t cycle = Cycle(CycleBase(call.unit, path->m_moveAnim),
						  int64_t(call.unit->GetAnimSpeed(0)) * path->m_moveAnimSpeed);
	// No state record, or a cycle rounded down to 0, counts as one second, which makes the speed
	// equal to the step length and avoids a division by zero.
	if (cycle == 0)
		cycle = 1000;
	path->m_speed = SpeedOf(n, cycle);
	return 0;
}

// Works the other way round from SetStepLen and SetMoveSpeed: the speed is given, and the move
// animation speed is derived so that the steps fit it. The step length is not touched.
int l_SetSpeed(lua_State* L)
{
	PathCall call(L, "VEX::l_SetSpeed", PathOnError::Nil);
	int32_t speed = 0;
	if (!call.Begin(2, 2) || !call.Read(2, speed))
		return call.Failed();
	if (speed == 0)
		return call.Fail("speed != 0");
	// Values below -1 all become -1; 0 was refused above.
	speed = std::max(speed, -1);
	ComponentPath* path = call.path;
	if (speed != path->m_speed) {
		path->m_speed = speed;
		int64_t base = CycleBase(call.unit, path->m_moveAnim);
		if (base <= 0)
			base = 1000;
		// Inverts the speed formula. Base 800, speed 1500 and step 1200 give 800 * 1000 * 1500 /
		// 1,200,000 = 1000. A step length below 1 would make the divisor unusable, so the result
		// is then 0.
		int64_t a = path->m_stepLen < 1 ? 0 : base * 1000 * speed / (int64_t(path->m_stepLen) * 1000);
		if (a > 0 && call.unit->GetComponentAnim()) {
			const int32_t c = call.unit->GetAnimSpeed(0);
			// The channel speed is divided out because Cycle multiplies it in again: 1000 at
			// channel speed 500 becomes 2000. A stopped channel has no finite answer and takes the
			// maximum.
			a = c == 0 ? kMaxMoveAnimSpeed : a * 1000 / c;
		}
		path->m_moveAnimSpeed = int32_t(std::min<int64_t>(a, kMaxMoveAnimSpeed));
	}
	path->m_flags |= pfDirty;
	return 0;
}

// Sets the move animation speed and derives the speed from it, with the step length fixed. A
// negative or too large value is not an error; it selects the maximum of 10000.
int l_SetMoveSpeed(lua_State* L)
{
	PathCall call(L, "VEX::l_SetMoveSpeed", PathOnError::Nil);
	int32_t n = 0;
	if (!call.Begin(2, 2) || !call.Read(2, n))
		return call.Failed();
	if (n < 0 || n > kMaxMoveAnimSpeed)
		n = kMaxMoveAnimSpeed;
	ComponentPath* path = call.path;
	if (n == path->m_moveAnimSpeed)
		return 0;
	path->m_moveAnimSpeed = n;
	const int64_t divisor = int64_t(n) * call.unit->GetAnimSpeed(0);
	const int64_t cycle = Cycle(CycleBase(call.unit, path->m_moveAnim), divisor);
	// A cycle of 0 is handled here instead of in SpeedOf, with the same result as the 1000 ms used
	// elsewhere: the speed equals the step length.
	path->m_speed = cycle == 0 ? path->m_stepLen : SpeedOf(path->m_stepLen, cycle);
	path->m_flags |= pfDirty;
	return 0;
}

int l_GetMoveAnim(lua_State* L)
{
	PathCall call(L, "VEX::l_GetMoveAnim", PathOnError::Zero);
	if (!call.Begin(1, 1))
		return call.Failed();
	lua_pushinteger(L, call.path->m_moveAnim);
	return 1;
}

// Has three answers apart from the name: an error text and an empty string when the unit has no
// entity, an empty string without error when no move animation is set (-1), and nil when the
// entity lacks the stored state.
int l_GetMoveAnimText(lua_State* L)
{
	PathCall call(L, "VEX::l_GetMoveAnimText", PathOnError::EmptyString);
	if (!call.Begin(1, 1))
		return call.Failed();
	if (!call.unit->GetEntity())
		return call.Fail("pGO->GetEntity()");
	const int32_t state = call.path->m_moveAnim;
	if (state == -1) {
		lua_pushliteral(L, "");
		return 1;
	}
	if (!HasState(call.unit, state)) {
		lua_pushnil(L);
		return 1;
	}
	lua_pushstring(L, StateName(state));
	return 1;
}

// Makes the state the move animation and takes step length and speed from it, replacing what
// SetStepLen or SetSpeed stored. The move animation speed is kept and enters the new speed.
// Setting the current state again does nothing, so earlier manual values then survive.
int l_SetMoveAnim(lua_State* L)
{
	PathCall call(L, "VEX::l_SetMoveAnim", PathOnError::Nothing);
	StateArg state;
	if (!call.Begin(2, 2) || !call.Read(2, state))
		return call.Failed();
	if (state.value == call.path->m_moveAnim)
		return 0;
	// State 0 is accepted without asking the entity and stops the movement values: step length and
	// speed both become 0.
	if (state.value == 0) {
		call.path->m_moveAnim = 0;
		call.path->m_stepLen = 0;
		call.path->m_speed = 0;
		call.path->m_flags |= pfDirty;
		return 0;
	}
	// A missing state is logged, not reported as a script error, and the unit keeps its former
	// animation and speeds.
	if (!HasState(call.unit, state.value)) {
		if (MOR::LogEntity.m_enabled)
			MOR::LogEntity.Print("Move anim %s.%s not found!", EntityName(call.unit), GetStateName(state.value).Text());
		return 0;
	}
	// This must come before the local pointers are taken, since adding the component can replace
	// both unit and path. It also comes after the checks, so a refused state adds no component.
	EnsureAnim(call);
	ComponentPath* path = call.path;
	GameObject* unit = call.unit;
	path->m_moveAnim = int16_t(state.value);
	const Point step = unit->GetStepVector(state.value, 0, 0, -1, 100);
	// The length includes z. Each factor is widened first because the square of a 32-bit
	// coordinate can exceed 32 bits.
	const int64_t stepLen = int64_t(MOR::ISqrt64(uint64_t(int64_t(step.x) * step.x + int64_t(step.y) * step.y +
														   int64_t(step.z) * step.z)));
	const Entity::State* record = unit->GetEntity()->GetState(state.value, true);
	int64_t cycle = Cycle(CycleBase(unit, state.value), int64_t(unit->GetAnimSpeed(0)) * path->m_moveAnimSpeed);
	// This is decided on the measured length, before the replacement by 1000 below. An animation
	// without a step of its own therefore never gets pfAnimStep, and a flag left by the previous
	// animation is cleared.
	if (record && record->m_compensation == 2 && stepLen != 0)
		path->m_flags |= pfAnimStep;
	else
		path->m_flags &= ~pfAnimStep;
	path->m_stepLen = int32_t(std::min<int64_t>(stepLen, INT32_MAX));
	if (stepLen == 0) {
		if (MOR::LogEntity.m_enabled)
			MOR::LogEntity.Print("Move anim %s.%s has 0 step length!", EntityName(unit), StateName(state.value));
		// A replacement step keeps the unit able to move. With the 1000 ms replacement cycle as
		// well, the speed comes out as 1000.
		path->m_stepLen = 1000;
	}
	if (cycle == 0) {
		if (MOR::LogEntity.m_enabled)
			MOR::LogEntity.Print("Move anim %s.%s has 0 duration!", EntityName(unit), StateName(state.value));
		cycle = 1000;
	}
	path->m_speed = SpeedOf(path->m_stepLen, cycle);
	path->m_flags |= pfDirty;
	return 0;
}

int l_GetWaitAnim(lua_State* L)
{
	PathCall call(L, "VEX::l_GetWaitAnim", PathOnError::False);
	if (!call.Begin(1, 1))
		return call.Failed();
	lua_pushinteger(L, call.path->m_waitAnim);
	return 1;
}

// Unlike SetMoveAnim, a state the entity lacks is an error here, which also covers an unknown name
// and -1. ClearMoveAnim is what sets the field back to -1.
int l_SetWaitAnim(lua_State* L)
{
	PathCall call(L, "VEX::l_SetWaitAnim", PathOnError::False);
	StateArg state;
	if (!call.Begin(2, 2) || !call.Read(2, state))
		return call.Failed();
	if (!HasState(call.unit, state.value))
		return call.Fail("pEntity && pEntity->IsStateValid(n.value)");
	call.path->m_waitAnim = int16_t(state.value);
	return 0;
}

int l_ClearMoveAnim(lua_State* L)
{
	PathCall call(L, "VEX::l_ClearMoveAnim", PathOnError::False);
	if (!call.Begin(1, 1))
		return call.Failed();
	ComponentPath* path = call.path;
	path->m_waitAnim = -1;
	if (path->m_moveAnim != -1) {
		path->m_moveAnim = -1;
		// Without a state there is no record to measure, so a base of 1000 stands in. Channel
		// speed 1000 and move animation speed 2000 give a cycle of 500 ms, so the speed is twice
		// the step length. The step length itself is kept.
		int64_t cycle = Cycle(1000, int64_t(call.unit->GetAnimSpeed(0)) * path->m_moveAnimSpeed);
		if (cycle == 0)
			cycle = 1000;
		path->m_speed = SpeedOf(path->m_stepLen, cycle);
	}
	path->m_flags |= pfDirty;
	return 0;
}

// The two turn animations are stored as a pair or not at all. If either is absent, unknown or has
// a duration of 0, both fields become -1, so calling with the unit alone clears them.
int l_SetMoveTurnAnim(lua_State* L)
{
	PathCall call(L, "VEX::l_SetMoveTurnAnim", PathOnError::Nothing);
	StateArg negative, positive;
	if (!call.Begin(1, 3) || !call.Opt(2, negative) || !call.Opt(3, positive))
		return call.Failed();
	if (negative.value == call.path->m_turnAnimNeg && positive.value == call.path->m_turnAnimPos)
		return 0;
	// The call is captured by reference, so after EnsureAnim the same function reads from the
	// replaced unit.
	auto duration = [&call](int32_t state) {
		return HasState(call.unit, state) ? call.unit->GetAnimDuration(state, false) : 0;
	};
	if (duration(negative.value) != 0 && duration(positive.value) != 0) {
		EnsureAnim(call);
		call.path->m_turnAnimNeg = int16_t(negative.value);
		call.path->m_turnAnimPos = int16_t(positive.value);
		const int32_t move = call.path->m_moveAnim;
		// A differing duration is only logged; the pair stays stored.
		if (MOR::LogEntity.m_enabled)
			for (const int32_t turn : {negative.value, positive.value})
				if (duration(turn) != duration(move))
					MOR::LogEntity.Print("Turn anim %s.%s duration doesn't match the move anim %s", EntityName(call.unit),
										 StateName(turn), StateName(move));
	} else
		call.path->m_turnAnimNeg = call.path->m_turnAnimPos = -1;
	call.path->m_flags |= pfDirty;
	return 0;
}

int l_GetMoveTurnAnim(lua_State* L)
{
	PathCall call(L, "VEX::l_GetMoveTurnAnim", PathOnError::False);
	if (!call.Begin(1, 1))
		return call.Failed();
	lua_pushinteger(L, call.path->m_turnAnimNeg);
	lua_pushinteger(L, call.path->m_turnAnimPos);
	return 2;
}

// --- Rotation, ground orientation, time and distance ----------------------------------------

// GetRotationTime (sign 1) and GetRotationSpeed (sign -1): the rotation when
// it is of that kind.
int GetRotation(lua_State* L, const char* name, int32_t sign)
{
	PathCall call(L, name, PathOnError::False);
	if (!call.Begin(1, 1))
		return call.Failed();
	const int32_t rotation = call.path->m_rotation;
	// One field holds both kinds: a value of 0 or more is a time, a negative one is a speed with
	// its sign turned. A stored -300 makes GetRotationSpeed return 300 and GetRotationTime return
	// nothing.
	if (sign > 0 ? rotation < 0 : rotation >= 0)
		return 0;
	// Widened before the sign is applied, because negating the lowest 32-bit value would overflow.
	lua_pushinteger(L, int64_t(rotation) * sign);
	return 1;
}
int l_GetRotationTime(lua_State* L) { return GetRotation(L, "VEX::l_GetRotationTime", 1); }
int l_GetRotationSpeed(lua_State* L) { return GetRotation(L, "VEX::l_GetRotationSpeed", -1); }

// Time and speed share the field, so setting one replaces the other. The check for a negative n
// keeps the sign free to tell the kinds apart.
int SetRotation(lua_State* L, const char* name, int32_t sign)
{
	PathCall call(L, name, PathOnError::False);
	int32_t n = 0;
	if (!call.Begin(2, 2) || !call.Read(2, n))
		return call.Failed();
	if (n < 0)
		return call.Fail("n >= 0");
	call.path->m_rotation = n * sign;
	return 0;
}
int l_SetRotationTime(lua_State* L) { return SetRotation(L, "VEX::l_SetRotationTime", 1); }
int l_SetRotationSpeed(lua_State* L) { return SetRotation(L, "VEX::l_SetRotationSpeed", -1); }

int l_GetGroundOrientOffsets(lua_State* L)
{
	PathCall call(L, "VEX::l_GetGroundOrientOffsets", PathOnError::Nothing);
	if (!call.Begin(1, 1, "path"))
		return call.Failed();
	for (const Point& p : call.path->m_groundOrientOffsets)
		LuaPushPoint(L, p);
	return 3;
}

int l_SetGroundOrientOffsets(lua_State* L)
{
	PathCall call(L, "VEX::l_SetGroundOrientOffsets", PathOnError::Nothing);
	Point offsets[3];
	// The raw stack size is checked before Begin, which drops trailing nils from its count; a call
	// with an extra nil at the end is thus refused too.
	if (lua_gettop(L) != 4)
		return call.Fail(ErrInvalidArgCount);
	if (!call.Begin(4, 4) || !call.Read(2, offsets[0]) || !call.Read(3, offsets[1]) || !call.Read(4, offsets[2]))
		return call.Failed();
	// Copied only after all three points were read, so a bad argument leaves the old offsets
	// complete.
	std::copy(std::begin(offsets), std::end(offsets), call.path->m_groundOrientOffsets);
	return 0;
}

int l_GetMoveTime(lua_State* L)
{
	PathCall call(L, "VEX::l_GetMoveTime", PathOnError::Nothing);
	int32_t distance = 0;
	if (!call.Begin(2, 2) || !call.Read(2, distance))
		return call.Failed();
	lua_pushinteger(L, ComponentPath::TimeForDistance(call.unit, call.path, distance));
	return 1;
}

// Measures from the unit to a target given as x, y and optional z, as a point value, or as an
// object. For an object a spot type name may follow, with two optional z bounds; the answer is
// then two numbers, the nearest and the farthest spot.
int l_GetLinearDist(lua_State* L)
{
	PathCall call(L, "VEX::l_GetLinearDist", PathOnError::Zero);
	if (!call.Count(2, 6))
		return call.Failed();
	if (LuaReadArg(L, 1, call.unit))
		return call.Fail("pGO");
	call.path = call.unit->GetComponentPath();
	if (!call.path)
		return call.Fail("pPath");
	Point target;
	GameObject* object = nullptr;
	int next = 3;
	if (lua_type(L, 2) == LUA_TNUMBER) {
		// An omitted z stays marked as missing and does not become height 0.
		target.z = nInvalidZ;
		if (!call.Read(2, target.x) || !call.Read(3, target.y) || !call.Opt(4, target.z))
			return call.Failed();
		// Beyond the largest argument count of 6, so the coordinate form can never enter the spot
		// branch below.
		next = 7;
	} else if (const Point* p = LuaToPoint(L, 2))
		target = *p;
	else if (!LuaReadArg(L, 2, object))
		target = object->GetVisualPos(object->GetObjectTime());
	else
		return call.Fail("pTarget");
	const Point pos = PathUnitPosition(call.unit);
	if (object && call.count >= next && lua_type(L, next) == LUA_TSTRING) {
		int32_t zLow = 0, zHigh = 0;
		if (!call.Opt(next + 1, zLow) || !call.Opt(next + 2, zHigh))
			return call.Failed();
		std::vector<Point> spots;
		const int32_t type = SpotTypeFromName(MOR::StrID(lua_tostring(L, next)));
		// When no spots can be placed, control falls through to the plain distance to the object,
		// and the script gets one number instead of two.
		if (PlaceSpots(call.unit, object, type, zLow, zHigh, spots)) {
			int64_t nearest = 4294901760, farthest = 0;
			for (const Point& s : spots) {
				// Spots at distances 300, 500 and 700 answer 300 and 700. The start value for the
				// nearest is high so that the first spot replaces it.
				const int64_t d = RoundedLength(PathDist2(pos, s));
				nearest = std::min(nearest, d), farthest = std::max(farthest, d);
			}
			lua_pushinteger(L, nearest);
			lua_pushinteger(L, farthest);
			return 2;
		}
	}
	lua_pushinteger(L, RoundedLength(PathDist2(pos, target)));
	return 1;
}

// --- Class, area, locks and debugging -------------------------------------------------------

int l_GetPfClass(lua_State* L)
{
	PathCall call(L, "VEX::l_GetPfClass", PathOnError::False);
	if (!call.Begin(1, 1))
		return call.Failed();
	lua_pushinteger(L, call.path->m_flags & pfClassMask);
	return 1;
}

int l_SetPfClass(lua_State* L)
{
	PathCall call(L, "VEX::l_SetPfClass", PathOnError::False);
	int32_t pfClass = 0;
	if (!call.Begin(2, 2) || !call.Read(2, pfClass))
		return call.Failed();
	if (pfClass < 0)
		return call.Fail("pfClass >= 0");
	// The cast to unsigned is sound only because negative numbers were refused just above.
	if (size_t(pfClass) >= g_PathContext.size())
		return call.Fail(kErrNoSuchPfClass);
	ComponentPath* path = call.path;
	if (uint32_t(pfClass) == (path->m_flags & pfClassMask))
		return 0;
	// A running search is waited for before the path is reset and the class changed. Setting the
	// class the unit already has returns earlier and keeps its path.
	path->WaitSearch();
	if (PathSyncLogged(call.unit)) {
		NetHashLogLine line;
		line.AddString("SetPfClass");
		line.AddObject(call.unit);
		line.AddSigned(pfClass);
		line.Commit();
	}
	path->Reset();
	ComponentPath::UpdatePathWatch(call.unit, path, false);
	ComponentPath::UpdateDestlock(call.unit, path);
	path->m_start = MOR::InvalidPoint;
	// The class number occupies the bits of pfClassMask unshifted, so the other flags have to be
	// masked out and kept. The path, its watch and the destination lock were brought up to date
	// before this switch.
	path->m_flags = (path->m_flags & ~pfClassMask) | uint32_t(pfClass);
	return 0;
}

int l_RestrictArea(lua_State* L)
{
	PathCall call(L, "VEX::l_RestrictArea", PathOnError::Nothing);
	int32_t radius = 0;
	if (!call.Begin(2, 6) || !call.Read(2, radius))
		return call.Failed();
	Point centre = MOR::InvalidPoint;
	// The position of the last, boolean argument depends on how the centre is given: 3 without a
	// centre, 4 after a point, 6 after x, y and z. When it is true, the call changes nothing.
	int ignoreAt = 3;
	if (call.count >= 3 && lua_type(L, 3) == LUA_TNUMBER) {
		centre.z = nInvalidZ;
		if (!call.Read(3, centre.x) || !call.Read(4, centre.y) || !call.Opt(5, centre.z))
			return call.Failed();
		ignoreAt = 6;
	} else if (call.count >= 3 && LuaToPoint(L, 3)) {
		centre = *LuaToPoint(L, 3);
		if (!centre.IsValid())
			return call.Fail("ptParam != ptInvalidPos");
		ignoreAt = 4;
	}
	bool ignore = false;
	if (!call.Opt(ignoreAt, ignore))
		return call.Failed();
	if (ignore)
		return 0;
	// Radius 0 gets one fixed centre, so clearing the area a second time compares equal below and
	// does not throw away the current path.
	if (radius == 0)
		centre = {0, 0, 0};
	ComponentPath* path = call.path;
	if (centre == path->m_restrictCentre && radius == path->m_restrictRadius)
		return 0;
	// The path is dropped before the new area is stored, so no path made under the old area
	// remains. An unchanged area returned above and costs the unit nothing.
	path->WaitSearch();
	path->Reset();
	ComponentPath::UpdatePathWatch(call.unit, path, false);
	ComponentPath::UpdateDestlock(call.unit, path);
	path->m_restrictCentre = centre;
	path->m_restrictRadius = radius;
	return 0;
}

// The number of results tells the script what is stored: the radius alone when it is 0 or there is
// no centre, radius, x and y when the centre has no z, and all four otherwise.
int l_GetRestrictArea(lua_State* L)
{
	PathCall call(L, "VEX::l_GetRestrictArea", PathOnError::Zero);
	if (!call.Begin(1, 1))
		return call.Failed();
	const ComponentPath* path = call.path;
	lua_pushinteger(L, path->m_restrictRadius);
	const Point& c = path->m_restrictCentre;
	if (path->m_restrictRadius == 0 || !c.IsValid())
		return 1;
	lua_pushinteger(L, c.x);
	lua_pushinteger(L, c.y);
	if (!c.IsValidZ())
		return 3;
	lua_pushinteger(L, c.z);
	return 4;
}

// The lock record of the unit's destination lock, or null.
ComponentCustomData* LockRecord(const ComponentPath* path)
{
	// The flag is checked before the custom data is used, because the slots have their lock
	// meaning only on a destination lock object.
	GameObject* lock = path->m_destlock;
	return lock && (lock->m_enumFlags & efDestlock) ? lock->GetComponentCustomData() : nullptr;
}

int l_GetDestlockRadius(lua_State* L)
{
	PathCall call(L, "VEX::l_GetDestlockRadius", PathOnError::Zero);
	GameObject* object = nullptr;
	// Count is used instead of Begin because the object may be a destination lock itself, which
	// needs no path component.
	if (!call.Count(1, 1) || !call.Read(1, object))
		return call.Failed();
	int32_t radius = 0;
	// A lock answers with the radius in its own slot 0, a unit with the radius of its path
	// component, and an object with neither gives 0.
	if (const ComponentCustomData* data = object->GetComponentCustomData(); data && (object->m_enumFlags & efDestlock))
		radius = int32_t(data->m_dwCustom[0]);
	else if (const ComponentPath* path = object->GetComponentPath())
		radius = path->m_destlockRadius;
	lua_pushinteger(L, radius);
	return 1;
}

int l_SetDestlockRadius(lua_State* L)
{
	PathCall call(L, "VEX::l_SetDestlockRadius", PathOnError::Nothing);
	int32_t n = 0;
	if (!call.Begin(2, 2) || !call.Read(2, n))
		return call.Failed();
	if (n > PathMaxUnitRadius.m_value)
		return call.Fail("n <= s_PathMaxUnitRadius");
	call.path->m_destlockRadius = n;
	// An existing lock carries its own copy of the radius, so it is updated together with the
	// component; otherwise GetDestlockRadius would answer differently for the unit and its lock.
	if (ComponentCustomData* data = LockRecord(call.path))
		data->m_dwCustom[0] = uint32_t(n);
	return 0;
}

int l_GetDestlock(lua_State* L)
{
	PathCall call(L, "VEX::l_GetDestlock", PathOnError::Zero);
	if (!call.Begin(1, 1))
		return call.Failed();
	// A unit without a lock returns no value at all, while an error answers with 0.
	if (!call.path->m_destlock)
		return 0;
	PushCObject(L, call.path->m_destlock);
	return 1;
}

int l_SetCollisionRadius(lua_State* L)
{
	PathCall call(L, "VEX::l_SetCollisionRadius", PathOnError::False);
	int32_t n = 0;
	if (!call.Begin(2, 2) || !call.Read(2, n))
		return call.Failed();
	call.path->m_collisionRadius = n;
	return 0;
}

int l_GetDebugEnabled(lua_State* L)
{
	PathCall call(L, "VEX::l_GetDebugEnabled", PathOnError::False);
	if (!call.Begin(1, 1))
		return call.Failed();
	lua_pushboolean(L, call.path->m_flags & pfDebug);
	return 1;
}

int l_SetDebugEnabled(lua_State* L)
{
	PathCall call(L, "VEX::l_SetDebugEnabled", PathOnError::False);
	bool on = false;
	if (!call.Begin(2, 2) || !call.Read(2, on))
		return call.Failed();
	// The flag word is changed only once a running search has finished. The switch is then copied
	// to slot 3 of the unit's lock, if there is one.
	call.path->WaitSearch();
	if (on)
		call.path->m_flags |= pfDebug;
	else
		call.path->m_flags &= ~pfDebug;
	if (ComponentCustomData* data = LockRecord(call.path))
		data->m_dwCustom[3] = on ? 1 : 0;
	return 0;
}

// A function becomes callable from scripts only through an entry here. The array has no closing
// null entry, so it cannot be handed to luaL_setfuncs as it stands.
constexpr luaL_Reg kMoveFunctions[] = {
	{"GetStepLen", l_GetStepLen},
	{"SetStepLen", l_SetStepLen},
	{"GetSpeed", l_GetSpeed},
	{"SetSpeed", l_SetSpeed},
	{"GetMoveSpeed", l_GetMoveSpeed},
	{"SetMoveSpeed", l_SetMoveSpeed},
	{"GetMoveAnim", l_GetMoveAnim},
	{"GetMoveAnimText", l_GetMoveAnimText},
	{"SetMoveAnim", l_SetMoveAnim},
	{"GetWaitAnim", l_GetWaitAnim},
	{"SetWaitAnim", l_SetWaitAnim},
	{"ClearMoveAnim", l_ClearMoveAnim},
	{"SetMoveTurnAnim", l_SetMoveTurnAnim},
	{"GetMoveTurnAnim", l_GetMoveTurnAnim},
	{"GetRotationTime", l_GetRotationTime},
	{"SetRotationTime", l_SetRotationTime},
	{"GetRotationSpeed", l_GetRotationSpeed},
	{"SetRotationSpeed", l_SetRotationSpeed},
	{"GetGroundOrientOffsets", l_GetGroundOrientOffsets},
	{"SetGroundOrientOffsets", l_SetGroundOrientOffsets},
	{"GetMoveTime", l_GetMoveTime},
	{"GetLinearDist", l_GetLinearDist},
	{"GetPfClass", l_GetPfClass},
	{"SetPfClass", l_SetPfClass},
	{"RestrictArea", l_RestrictArea},
	{"GetRestrictArea", l_GetRestrictArea},
	{"GetDestlockRadius", l_GetDestlockRadius},
	{"SetDestlockRadius", l_SetDestlockRadius},
	{"GetDestlock", l_GetDestlock},
	{"GetCollisionRadius", l_GetCollisionRadius},
	{"SetCollisionRadius", l_SetCollisionRadius},
	{"GetDebugEnabled", l_GetDebugEnabled},
	{"SetDebugEnabled", l_SetDebugEnabled},
};

} // namespace

void RegisterPathMoveFunctions(lua_State* L) { RegisterPathFunctions(L, kMoveFunctions); }

} // namespace VEX
