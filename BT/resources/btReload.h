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

// Makes the render data of every state of a reloaded entity anew. The states'
// render data is not kept in this build, so there is nothing to redo yet.
void RebuildEntityRenderData(VEX::Entity& entity);

} // namespace BT
