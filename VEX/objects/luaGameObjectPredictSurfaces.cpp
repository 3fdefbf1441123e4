// Which surfaces an object or an entity has, for scripts: the kinds present,
// how far the surfaces reach and whether there are colliders. A script
// table as argument 1 is an object; anything else names an entity.
#include <cstdint>

#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectSurfaces.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectFuncs.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geTerrain.h"

namespace VEX {

namespace {

constexpr char kSurfacesRadiusName[] = "VEX::l_GetSurfacesRadius";
constexpr char kSurfacesRadius2DName[] = "VEX::l_GetSurfacesRadius2D";
constexpr char kMaxSurfacesRadius2DName[] = "VEX::l_GetMaxSurfacesRadius2D";
constexpr char kHasAnySurfacesName[] = "VEX::l_HasAnySurfaces";
constexpr char kHasAllSurfacesName[] = "VEX::l_HasAllSurfaces";
constexpr char kSurfacesMaskName[] = "VEX::l_GetSurfacesMask";
constexpr char kHasCollidersName[] = "VEX::l_HasColliders";
constexpr char kGetStatesName[] = "VEX::l_GetStates";
constexpr char kSetSurfacesTerrainTypeName[] = "VEX::l_SetSurfacesTerrainType";
constexpr char kRestoreTerrainTextureName[] = "VEX::l_RestoreTerrainTexture";
constexpr char kApplySurfacesName[] = "VEX::l_ApplySurfaces";
// How a state without a name is listed.
constexpr char kDefaultStateName[] = "default";

// Every surface kind.
constexpr int32_t kAllSurfaces = -1;
// The Terrain kind, which terrain painting defaults to.
constexpr int64_t kTerrainSurfaces = 512;
// A negative terrain type puts back the types that were painted over.
constexpr int32_t kRestoreTerrainType = -1;

// A missing argument is not a table either, so it goes to the entity form and is reported by that
// form's argument check.
bool IsObjectForm(lua_State* L) { return lua_type(L, 1) == LUA_TTABLE; }

// A null entity is an ordinary case that counts as having no colliders. The search stops at the
// first mesh that has some.
bool EntityHasColliders(const Entity* entity)
{
	if (!entity)
		return false;
	for (const Entity::Mesh& mesh : entity->m_meshes)
		if (mesh.GetColliders())
			return true;
	return false;
}

} // namespace

int l_GetSurfacesRadius(lua_State* L)
{
	GameObject* object = nullptr;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kSurfacesRadiusName, status, EFailResult::Zero);
	// The radius comes from the object alone: there is no surface mask and no entity form, unlike
	// in the 2D version.
	lua_pushinteger(L, object->GetStateRadius());
	return 1;
}

int l_GetSurfacesRadius2D(lua_State* L)
{
	LuaArgsStatus status;
	int32_t mask = kAllSurfaces;
	if (IsObjectForm(L)) {
		GameObject* object = nullptr;
		if (!LuaReadArgRange<1>(L, status, 2, 1, object, mask))
			return LuaFailWith(L, kSurfacesRadius2DName, status, EFailResult::Zero);
		lua_pushinteger(L, object->GetSurfacesRadius2D(mask));
		return 1;
	}
	Entity* entity = nullptr;
	StateIdx state;
	// In the entity form the state comes before the mask, so a script must give a state to give a
	// mask. Both may be left out: state then keeps its default value, and mask means every kind.
	if (!LuaReadArgRange<1>(L, status, 3, 1, entity, state, mask))
		return LuaFailWith(L, kSurfacesRadius2DName, status, EFailResult::Zero);
	lua_pushinteger(L, entity->CalcSurfacesRadius2D(state.value, mask));
	return 1;
}

int l_GetMaxSurfacesRadius2D(lua_State* L)
{
	LuaArgsStatus status;
	if (IsObjectForm(L)) {
		GameObject* object = nullptr;
		LuaCheckArgs(status, L, object);
		if (!status.ok)
			return LuaFailWith(L, kMaxSurfacesRadius2DName, status, EFailResult::Zero);
		lua_pushinteger(L, object->GetMaxSurfacesRadius2D());
		return 1;
	}
	Entity* entity = nullptr;
	LuaCheckArgs(status, L, entity);
	if (!status.ok)
		return LuaFailWith(L, kMaxSurfacesRadius2DName, status, EFailResult::Zero);
	// Neither form takes a mask or a state here; a script that wants to narrow the surfaces has to
	// use l_GetSurfacesRadius2D.
	lua_pushinteger(L, entity->CalcMaxSurfacesRadius2D());
	return 1;
}

int l_HasAnySurfaces(lua_State* L)
{
	LuaArgsStatus status;
	int32_t mask = kAllSurfaces;
	if (IsObjectForm(L)) {
		GameObject* object = nullptr;
		bool attaches = false;
		// Only the object form has the attaches flag, false by default. The entity form accepts at
		// most two arguments.
		if (!LuaReadArgRange<1>(L, status, 3, 1, object, mask, attaches))
			return LuaFailWith(L, kHasAnySurfacesName, status, EFailResult::Nothing);
		lua_pushboolean(L, object->HasAnySurfaces(mask, attaches));
		return 1;
	}
	Entity* entity = nullptr;
	if (!LuaReadArgRange<1>(L, status, 2, 1, entity, mask))
		return LuaFailWith(L, kHasAnySurfacesName, status, EFailResult::Nothing);
	// One shared bit is enough: types 5 and mask 6 share bit 4, so the answer is true. With the
	// default mask this asks whether the entity has any surface kind, and mask 0 always gives
	// false.
	lua_pushboolean(L, (entity->m_surfaceTypes & mask) != 0);
	return 1;
}

int l_HasAllSurfaces(lua_State* L)
{
	LuaArgsStatus status;
	int32_t mask = 0;
	if (IsObjectForm(L)) {
		GameObject* object = nullptr;
		bool attaches = false;
		// The mask is required here, unlike in l_HasAnySurfaces, where leaving it out means every
		// kind.
		if (!LuaReadArgRange<1>(L, status, 3, 2, object, mask, attaches))
			return LuaFailWith(L, kHasAllSurfacesName, status, EFailResult::False);
		lua_pushboolean(L, object->HasAllSurfaces(mask, attaches));
		return 1;
	}
	Entity* entity = nullptr;
	LuaCheckArgs(status, L, entity, mask);
	if (!status.ok)
		return LuaFailWith(L, kHasAllSurfacesName, status, EFailResult::False);
	// Every bit of the mask must be present: types 5 and mask 6 leave only 4, so the answer is
	// false. An empty mask asks for nothing and gives true.
	lua_pushboolean(L, (entity->m_surfaceTypes & mask) == mask);
	return 1;
}

int l_GetSurfacesMask(lua_State* L)
{
	LuaArgsStatus status;
	if (IsObjectForm(L)) {
		GameObject* object = nullptr;
		bool attaches = false;
		if (!LuaReadArgRange<1>(L, status, 2, 1, object, attaches))
			return LuaFailWith(L, kSurfacesMaskName, status, EFailResult::Zero);
		lua_pushinteger(L, object->GetSurfacesMask(attaches));
		return 1;
	}
	Entity* entity = nullptr;
	LuaCheckArgs(status, L, entity);
	if (!status.ok)
		return LuaFailWith(L, kSurfacesMaskName, status, EFailResult::Zero);
	lua_pushinteger(L, entity->m_surfaceTypes);
	return 1;
}

int l_HasColliders(lua_State* L)
{
	LuaArgsStatus status;
	Entity* entity = nullptr;
	if (IsObjectForm(L)) {
		GameObject* object = nullptr;
		LuaCheckArgs(status, L, object);
		// The object may be used only after its argument check succeeded, since it starts out
		// null. Both forms then share the one failure test below.
		if (status.ok)
			entity = object->GetEntity();
	} else {
		LuaCheckArgs(status, L, entity);
	}
	if (!status.ok)
		return LuaFailWith(L, kHasCollidersName, status, EFailResult::False);
	lua_pushboolean(L, EntityHasColliders(entity));
	return 1;
}

int l_GetStates(lua_State* L)
{
	Entity* entity = nullptr;
	LuaArgsStatus status;
	if (IsObjectForm(L)) {
		// An object without an entity has no states; that is no error.
		GameObject* object = nullptr;
		LuaCheckArgs(status, L, object);
		if (status.ok)
			entity = object->GetEntity();
	} else {
		LuaCheckArgs(status, L, entity);
	}
	if (!status.ok)
		LuaFailWith(L, kGetStatesName, status, EFailResult::Nothing);
	if (!entity) {
		lua_newtable(L);
		return 1;
	}
	// The state count only reserves room in the table; the loop runs over the whole index range,
	// which may have gaps.
	lua_createtable(L, entity->m_numStates, 0);
	lua_Integer next = 1;
	for (int32_t idx = 0; idx < entity->m_stateMapSize; ++idx) {
		// The index is tested before the state is fetched, so gaps in the map are skipped.
		const Entity::State* state = entity->HasStateIdx(idx) ? entity->GetState(idx, true) : nullptr;
		if (!state)
			continue;
		lua_pushstring(L, state->m_name.IsEmpty() ? kDefaultStateName : state->m_name.Text());
		// Stores the string and pops it, leaving the table on top. Because next advances only for
		// listed states, the Lua array has no holes: states at indices 0, 2 and 5 land at 1, 2 and
		// 3.
		lua_rawseti(L, -2, next++);
	}
	return 1;
}

// SetSurfacesTerrainType(obj, type [, option = 512]): paints the terrain type
// under the object's surfaces (a negative type restores what was there) and
// returns the world box of those surfaces.
int l_SetSurfacesTerrainType(lua_State* L)
{
	GameObject* object = nullptr;
	int64_t type = 0, option = kTerrainSurfaces;
	LuaArgsStatus status;
	if (!LuaReadArgRange<1>(L, status, 3, 2, object, type, option))
		return LuaFailWith(L, kSetSurfacesTerrainTypeName, status, EFailResult::Nil);
	// Both numbers are read as 64-bit integers and narrowed to 32 bits only for this call.
	LuaPushBox(L, object->PaintSurfacesTerrainType(int32_t(type), int32_t(option)));
	return 1;
}

// RestoreTerrainTexture(obj): the terrain types under the object's surfaces
// as they were before it painted them.
int l_RestoreTerrainTexture(lua_State* L)
{
	GameObject* object = nullptr;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kRestoreTerrainTextureName, status, EFailResult::Nil);
	// The kind is fixed to kTerrainSurfaces whatever option the painting used. The returned box is
	// dropped, so scripts get no result, unlike from l_SetSurfacesTerrainType.
	object->PaintSurfacesTerrainType(kRestoreTerrainType, int32_t(kTerrainSurfaces));
	return 0;
}

// ApplySurfaces(obj [, mask = -1]): the object's surfaces of the mask's kinds
// applied to the grids anywhere on the map.
int l_ApplySurfaces(lua_State* L)
{
	GameObject* object = nullptr;
	int32_t mask = kAllSurfaces;
	LuaArgsStatus status;
	if (!LuaReadArgRange<1>(L, status, 2, 1, object, mask))
		return LuaFailWith(L, kApplySurfacesName, status, EFailResult::False);
	// Without a terrain there are no grid sizes to build the targets from, so the call ends with
	// no result and no report.
	const Terrain* terrain = GetTerrain();
	if (!terrain)
		return 0;
	// The box covers the whole map in world units and leaves z invalid, as the box is meant for
	// the ground plane only.
	const MOR::Box world{{0, 0, MOR::nInvalidZ}, {terrain->m_worldWidth, terrain->m_worldHeight, MOR::nInvalidZ}};
	// Three boxes that cover the same full map, each in its own grid's units; the last is
	// converted from the world box. A change to one extent must keep the others in step.
	const SurfaceTargets targets{{{0, 0, MOR::nInvalidZ}, {terrain->m_width, terrain->m_height, MOR::nInvalidZ}},
		{{0, 0, MOR::nInvalidZ}, {terrain->m_typeWidth, terrain->m_typeHeight, MOR::nInvalidZ}},
		terrain->WorldBoxToPassBox(world)};
	// The lists live only for this call and are discarded afterwards; the script receives nothing
	// from them.
	SurfaceLists lists;
	object->ApplySurfaces(targets, lists, mask);
	return 0;
}

} // namespace VEX
