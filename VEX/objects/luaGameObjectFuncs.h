// The bindings of the object script module (luaGameObject.h) and what they
// share: the failure results they return after a report, and the argument
// kinds of their own. Each binding reads its arguments with the shared
// readers (luaArgs.h, luaGameValues.h), reports a bad call as "%s: %s" with
// its qualified name ("VEX::l_" + its native name) and returns the failure
// result fixed for it.
#pragma once
#include <cstdint>

#include "VEX/script/luaArgs.h"
#include "lua.hpp"

namespace VEX {

class CStaticClass;

// What a binding returns after it reported a bad call.
enum class EFailResult { Nothing, Nil, False, Zero, ZeroPoint };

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
// A class: an object's (alive or not) or the class of a name.
const char* LuaReadArg(lua_State* L, int index, CStaticClass*& out);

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

// Walks over the direct attaches (luaGameObjectAttach.cpp).
int l_DestroyAttaches(lua_State* L);
int l_CountAttaches(lua_State* L);
int l_ForEachAttach(lua_State* L);

} // namespace VEX
