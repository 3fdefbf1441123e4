// Script functions for editing content while the game runs: reloading one
// entity from its XML file.
#pragma once

struct lua_State;

namespace VEX {
class Entity;
}

namespace BT {

// ReloadEntity(path, unused): rebuilds the entity of an XML file from it and
// has its states' render data made anew.
int l_ReloadEntity(lua_State* L);

// ReloadEntityResource(path, unused): has the asset reload refresh path.
int l_ReloadEntityResource(lua_State* L);

// Builds the render data of every state the entity has anew: the non-zero
// entries of its own-state map, or state 0 when it has none.
void RebuildEntityRenderData(VEX::Entity& entity);

} // namespace BT
