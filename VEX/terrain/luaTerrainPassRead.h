// What the pass functions of the table `terrain` share: a unit's class,
// flags and lock radius from its path component, its positions, the class
// read with a position, and the pass cells as world points.
#pragma once
#include <cstdint>

#include "MOR/math/crPoint.h"
#include "VEX/grids/luaGrid.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/pathfinding/pfPathContext.h"
#include "VEX/pathfinding/pfPathFlags.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaGameValues.h"
#include "lua.hpp"

namespace VEX {

extern const char* const kPassNoContext; // "pPFContext"
extern const char* const kPassPointValid; // "pt.IsValid()"

// A unit's pathfinding data: the class (low byte of the path flags), the
// flag word and the destination-lock radius; false without a path component.
struct PassUnitData {
	int32_t pfClass = 0;
	uint32_t flags = 0;
	int32_t destlockRadius = 0;
};
inline bool ReadPassUnitData(GameObject* object, PassUnitData& out)
{
	const ComponentPath* path = object ? object->GetComponentPath() : nullptr;
	if (!path)
		return false;
	out.pfClass = int32_t(path->m_flags & pfClassMask);
	out.flags = path->m_flags;
	out.destlockRadius = path->m_destlockRadius;
	return true;
}

// The class's context; null for a class that was not read (any number a
// script passes).
inline const PathContext* PassContextOf(int32_t pfClass)
{
	return pfClass >= 0 && size_t(pfClass) < g_PathContext.size() ? &g_PathContext[size_t(pfClass)] : nullptr;
}

// The stored position, without z when the object's z follows the ground.
inline MOR::Point PassObjectStoredPos(GameObject* object)
{
	bool noHeight = false;
	MOR::Point p = GetGameObjectModel().GetStoredPos(object, noHeight);
	if (noHeight && !(p == MOR::InvalidPoint))
		p.z = MOR::nInvalidZ;
	return p;
}
// The visual position now, without z when the object's z follows the
// ground.
inline MOR::Point PassObjectVisualPos(GameObject* object)
{
	MOR::Point p = GetGameObjectModel().GetVisualPos(object);
	bool noHeight = false;
	GetGameObjectModel().GetStoredPos(object, noHeight);
	if (noHeight)
		p.z = MOR::nInvalidZ;
	return p;
}

// The live game object at index, or null.
inline GameObject* PassObjectAt(lua_State* L, int index)
{
	return lua_type(L, index) == LUA_TTABLE ? LuaToLiveGameObject(LuaToCObject(L, index)) : nullptr;
}

// A position and a class: numbers x, y, z, class (exactly four; z may be
// nil), numbers x, y [, class], a game object (its stored position; the
// class of its path component by default) [, class], or a point [, class].
// Null, or the reader's message.
const char* LuaReadPassPos(lua_State* L, MOR::Point& p, int32_t& pfClass, GameObject*& object);

// The cell centre of a voxel (z level x 700, none on the ground).
inline MOR::Point PassCellCentre(int32_t x, int32_t y, int32_t level)
{
	return PassVoxelToWorld({int16_t(x), int16_t(y), int16_t(level)});
}

// The voxel of a point (truncating divisions, 16-bit fields).
inline PassVoxel PassVoxelOf(const MOR::Point& p)
{
	PassVoxel v;
	return WorldToPassVoxel(v, p);
}

} // namespace VEX
