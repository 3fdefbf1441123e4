// The bindings of the object script module (luaGameObject.h) and what they
// share: the failure results they return after a report, and the argument
// kinds of their own. Each binding reads its arguments with the shared
// readers (luaArgs.h, luaGameValues.h), reports a bad call as "%s: %s" with
// its qualified name ("VEX::l_" + its native name) and returns the failure
// result fixed for it.
#pragma once
#include <cstdint>
#include <vector>

#include "MOR/math/crPoint.h"
#include "MOR/tasks/crFunctionRef.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaGameValues.h"
#include "lua.hpp"

namespace VEX {

class CStaticClass;
class Entity;
class GameObject;

// What a binding returns after it reported a bad call: nothing, nil, false,
// 0, the point (0, 0, 0) or the upward axis (0, 0, 4096).
enum class EFailResult { Nothing, Nil, False, Zero, ZeroPoint, UpAxis };

// Reports "%s: %s" with the name and the text at level 1 and pushes the
// failure result; returns the result count.
int LuaFailWith(lua_State* L, const char* qualifiedName, const char* text, EFailResult result);
// The same with a failed status's text.
inline int LuaFailWith(lua_State* L, const char* qualifiedName, const LuaArgsStatus& status, EFailResult result)
{
	return LuaFailWith(L, qualifiedName, status.Text(), result);
}

// A number 0 .. 65535 ("Expected 16 bit unsigned integer" outside).
struct LuaU16 {
	uint16_t value = 0;
};
const char* LuaReadArg(lua_State* L, int index, LuaU16& out);
// A number 0 .. 255 ("Expected 8 bit unsigned integer" outside).
struct LuaU8 {
	uint8_t value = 0;
};
const char* LuaReadArg(lua_State* L, int index, LuaU8& out);
// A class: an object's (alive or not) or the class of a name.
const char* LuaReadArg(lua_State* L, int index, CStaticClass*& out);
// Class names (a table of strings), interned.
struct LuaClassList {
	std::vector<MOR::StrID> names;
};
// The game values of the methods' forms, read as luaGameValues.h reads them.
inline const char* LuaReadArg(lua_State* L, int index, LuaClassList& out) { return LuaReadValue(L, index, out.names); }
inline const char* LuaReadArg(lua_State* L, int index, StateIdx& out) { return LuaReadValue(L, index, out); }
inline const char* LuaReadArg(lua_State* L, int index, SpotArg& out) { return LuaReadValue(L, index, out); }
inline const char* LuaReadArg(lua_State* L, int index, Angle& out) { return LuaReadValue(L, index, out); }
inline const char* LuaReadArg(lua_State* L, int index, Easing& out) { return LuaReadValue(L, index, out); }
inline const char* LuaReadArg(lua_State* L, int index, GameObjectOrNil& out) { return LuaReadValue(L, index, out); }
inline const char* LuaReadArg(lua_State* L, int index, Entity*& out) { return LuaReadValue(L, index, out); }

// --- Support routines of the methods (luaGameObjectSupport.cpp)

// Calls the script function with three new point values holding the corners
// and then its extra arguments, protected (a failure is logged); true when
// it ran and returned a true value, which ends a walk.
bool LuaCallTriangleFunction(const LuaFunction& fn, const MOR::Point& a, const MOR::Point& b, const MOR::Point& c);
// The triangles of the state mesh's surfaces of the type (0 .. 10) in entity
// coordinates, each handed to the script function until it returns true; for
// type 0 then those of the colliders that stand for the surfaces, corners in
// world units (trunc(metres x 1000 + 0.1)), even when the mesh walk stopped.
void ForEachEntitySurfaceTriangle(const Entity& entity, int32_t state, int32_t type, const LuaFunction& fn);
// The same two walks for type 0, each triangle handed to the accumulator,
// which answers true to go on.
using TriangleAccumulator = MOR::FunctionRef<bool(const MOR::Point&, const MOR::Point&, const MOR::Point&)>;
void ForEachEntityPlaneTriangle(const Entity& entity, int32_t state, TriangleAccumulator accumulator);
// Appends the names of the entity's animation masks that have a name and
// members, then those of its parents (slot order, recursively); a name met
// twice is listed twice.
void CollectAnimMaskNames(const Entity& entity, std::vector<const char*>& names);
// Push a new array of the texts (nil for a null one) or of the objects'
// tables (nil for a null, dead or classless one), every entry at its own
// position; return 1.
int PushStringArray(lua_State* L, const std::vector<const char*>& texts);
int PushObjectTableArray(lua_State* L, const std::vector<GameObject*>& objects);

// The frame (luaGameObject.cpp).
int l_PlaceObject(lua_State* L);   // __PlaceObject
int l_DestroyObject(lua_State* L); // __DestroyObject

// Validity, hierarchy and ordering (luaGameObjectOrder.cpp).
int l_IsValid(lua_State* L);
int l_AllValid(lua_State* L);
int l_AnyValid(lua_State* L);
int l_GetTopmostParent(lua_State* L);
int l_MortonXYPosCompare(lua_State* L);
int l_ObjectCompare(lua_State* L);
int l_Clone(lua_State* L);
int l_ChangeClass(lua_State* L);
int l_ObjEssentialCheck(lua_State* L);
int l_HideObjectsByDetailClass(lua_State* L);

// Flags, classes and collections (luaGameObjectFlags.cpp).
int l_GetGameFlags(lua_State* L);
int l_SetFlags(lua_State* L);             // SetGameFlags
int l_SetHierarchyFlags(lua_State* L);    // SetHierarchyGameFlags
int l_ClearFlags(lua_State* L);           // ClearGameFlags
int l_ClearHierarchyFlags(lua_State* L);  // ClearHierarchyGameFlags
int l_GetEnumFlags(lua_State* L);
int l_SetEnumFlags(lua_State* L);
int l_SetHierarchyEnumFlags(lua_State* L);
int l_ClearEnumFlags(lua_State* L);
int l_ClearHierarchyEnumFlags(lua_State* L);
int l_RestoreHierarchyEnumFlags(lua_State* L);
int l_RestoreSurfaceEnumFlags(lua_State* L);
int l_GetClassFlags(lua_State* L);
int l_GetComponentFlags(lua_State* L);
int l_AddComponentFlags(lua_State* L);
int l_GetEntity(lua_State* L);
int l_InvalidateSurfaces(lua_State* L);
int l_SetCollectionIndex(lua_State* L);
int l_GetCollectionIndex(lua_State* L);
int l_GetCollectionRelation(lua_State* L);
int l_GetClassClassFlags(lua_State* L);
int l_GetClassComponentFlags(lua_State* L);
int l_GetClassGameFlags(lua_State* L);
int l_GetClassEnumFlags(lua_State* L);

// Positions, rotation angles, visual hash and hierarchy bounds
// (luaGameObjectPos.cpp).
int l_GetPos(lua_State* L);
int l_GetPosXYZ(lua_State* L);
int l_GetZ(lua_State* L);
int l_GetVisualPos(lua_State* L);
int l_GetVisualPosXYZ(lua_State* L);
int l_GetVisualZ(lua_State* L);
int l_GetVisualPos2D(lua_State* L);
int l_GetVisualPosPrecise(lua_State* L);
int l_SetRollPitchYaw(lua_State* L);
int l_GetRollPitchYaw(lua_State* L);
int l_GetVisualStateHash(lua_State* L);
int l_ObjectHierarchyBBox(lua_State* L);
int l_ObjectHierarchyBSphere(lua_State* L);

// Orientation (luaGameObjectOrient.cpp).
int l_GetAngle(lua_State* L);
int l_GetAngleLocal(lua_State* L);
int l_GetVisualAngle(lua_State* L);
int l_GetVisualAngleLocal(lua_State* L);
int l_GetAxis(lua_State* L);
int l_GetAxisLocal(lua_State* L);
int l_GetVisualAxis(lua_State* L);
int l_GetVisualAxisLocal(lua_State* L);

// Spot locations, velocity, relative points and step rotation
// (luaGameObjectSpots.cpp).
int l_GetSpotLoc(lua_State* L);
int l_GetSpotLocXYZ(lua_State* L);
int l_GetSpotLocPos(lua_State* L);
int l_GetSpotLocPosXYZ(lua_State* L);
int l_GetVelocityVector(lua_State* L);
int l_GetVelocityVectorXYZ(lua_State* L);
int l_GetRelativePoint(lua_State* L);
int l_GetRelativePointXYZ(lua_State* L);
int l_GetLocalPoint(lua_State* L);
int l_GetLocalPointXYZ(lua_State* L);
int l_GetStepAxisAngle(lua_State* L);
int l_GetStepAngle(lua_State* L);

// Distances and position comparison (luaGameObjectDist.cpp).
int l_GetDist(lua_State* L);
int l_GetVisualDist(lua_State* L);
int l_GetDist2D(lua_State* L);
int l_GetVisualDist2D(lua_State* L);
int l_IsCloser(lua_State* L);
int l_IsCloser2D(lua_State* L);
int l_IsEqualPos(lua_State* L);
int l_IsEqualPos2D(lua_State* L);
int l_IsEqualVisualPos(lua_State* L);
int l_IsEqualVisualPos2D(lua_State* L);

// Material slots, deposition noise and the network hash
// (luaGameObjectMaterial.cpp).
int l_SetColor1(lua_State* L);
int l_SetColor2(lua_State* L);
int l_SetColor3(lua_State* L);
int l_SetRoughness1(lua_State* L);
int l_SetRoughness2(lua_State* L);
int l_SetRoughness3(lua_State* L);
int l_SetMetallic1(lua_State* L);
int l_SetMetallic2(lua_State* L);
int l_SetMetallic3(lua_State* L);
int l_GetColor1(lua_State* L);
int l_GetColor2(lua_State* L);
int l_GetColor3(lua_State* L);
int l_GetRoughness1(lua_State* L);
int l_GetRoughness2(lua_State* L);
int l_GetRoughness3(lua_State* L);
int l_GetMetallic1(lua_State* L);
int l_GetMetallic2(lua_State* L);
int l_GetMetallic3(lua_State* L);
int l_SetDepositionNoiseGamma(lua_State* L);
int l_SetDepositionNoiseFreq(lua_State* L);
int l_GetDepositionNoiseGamma(lua_State* L);
int l_GetDepositionNoiseFreq(lua_State* L);
int l_NetUpdateObjectHash(lua_State* L);        // NetUpdateHash
int l_NetUpdateObjectHashNoStack(lua_State* L); // NetUpdateHashNoStack

// Walks over the direct attaches (luaGameObjectAttach.cpp).
int l_DestroyAttaches(lua_State* L);
int l_CountAttaches(lua_State* L);
int l_ForEachAttach(lua_State* L);

} // namespace VEX
