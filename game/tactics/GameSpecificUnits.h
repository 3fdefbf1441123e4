// Unit queries: the facts native tactical code asks the scripts about units,
// target dummies and destructible objects, each read from the object's
// script table (fields, and methods found through its metatable) and turned
// into a native value with a fixed default. Methods are called in protected
// mode: a missing method or a failed call (logged as "Error calling Lua
// function ...") gives the default, never an error of the caller. Every query
// leaves the script stack as it found it and runs on the game thread.
//
// Stance indices: 0 none, 1 "Standing", 2 "Crouch", 3 "Prone".
#pragma once
#include <cstdint>

#include "MOR/core/crStrID.h"
#include "MOR/math/crPoint.h"

struct lua_State;

namespace VEX {

class GameObject;

// Class names of the queries, interned at start-up ("Unit" and
// "TargetDummy" are the pass slabs' g_ClassUnit and g_ClassTargetDummy).
extern const MOR::StrID g_ClassCombatObject; // "CombatObject"
extern const MOR::StrID g_ClassDestroyable;  // "Destroyable"
// The stance names by index, index 0 the empty name.
extern const MOR::StrID StanceIDs[4];

// Whether the object's static class, or one of its ancestors, has the name;
// false for a null object or one without class.
bool IsObjKindOf(const GameObject* object, MOR::StrID name);

// False outside combat (global "g_Combat" nil or false); else a Unit's
// "IsAware" answer.
bool IsUnitAware(lua_State* L, GameObject* unit);
// A CombatObject's "IsDead" answer (alive when it fails), else a
// Destroyable's field "is_destroyed", else false.
bool IsObjDead(lua_State* L, GameObject* object);
// The object's "IsInvulnerable" answer.
bool IsObjInvulnerable(lua_State* L, GameObject* object);
// A Unit's "GetSightRadius"(other) as an integer; 0 for other objects or a
// failed call.
int32_t GetUnitSightRadius(lua_State* L, GameObject* unit, GameObject* other);
// The global "GetMaxSightRadius"() as an integer, 0 on failure.
int32_t GetMaxSightRadius(lua_State* L);
// A Unit's or TargetDummy's field "stance" by name (a number read as its
// text; 0 for an unknown name); 1 when the field is no text or number, and
// for any other object.
int32_t GetUnitStance(lua_State* L, GameObject* object);
// A stance argument: a number 0..3 (floats floored; others 0), a stance
// name (unknown: 0), else GetUnitStance of the object, or 0 without one.
int32_t LuaGetStanceArg(lua_State* L, int index, GameObject* object);
// A Unit's field "species" or "body_type" interned; the empty name for other
// objects or fields that are no string.
MOR::StrID GetUnitSpecies(lua_State* L, GameObject* object);
MOR::StrID GetUnitBodyType(lua_State* L, GameObject* object);
// Whether the body type is "Large animal".
bool IsLargeAnimal(lua_State* L, GameObject* object);
// A position with a stance: a packed stance position (a number or numeric
// text), a point (stance 0), or a game object (its stored position, without
// z when it follows the ground, and its stance). False, ptInvalidPos and
// stance 0 for anything else.
bool LuaGetStancePosArg(lua_State* L, int index, MOR::Point& out, int32_t& stance);
// A Unit's field "target_dummy"; for other objects TargetDummies[object];
// null when there is none.
GameObject* GetTargetDummy(lua_State* L, GameObject* object);

// Calls the object's script method in protected mode with the object and,
// when argIndex is not 0, the value at that stack index, leaving its one
// result on top; false when the method is no function or the call failed
// (logged as "Error calling Lua function \"<logName>\" ..."). The caller
// restores the stack top either way.
bool LuaCallObjectMethod(lua_State* L, GameObject* object, const char* method, const char* logName, int argIndex);

// The names other modules know these by.
inline int32_t GetUnitStanceIndex(lua_State* L, GameObject* object) { return GetUnitStance(L, object); }
inline int32_t ReadStanceArg(lua_State* L, int index, GameObject* object) { return LuaGetStanceArg(L, index, object); }
inline bool ReadStancePos(lua_State* L, int index, MOR::Point& out, int32_t& stance)
{
	return LuaGetStancePosArg(L, index, out, stance);
}
inline bool IsDeadOrDestroyed(lua_State* L, GameObject* object) { return IsObjDead(L, object); }
inline bool IsInvulnerable(lua_State* L, GameObject* object) { return IsObjInvulnerable(L, object); }
inline int32_t GetSightRadius(lua_State* L, GameObject* unit, GameObject* other)
{
	return GetUnitSightRadius(L, unit, other);
}

} // namespace VEX
