/*
 * Gives scripts two functions for reloading content in the running game. ReloadEntity rebuilds an
 * entity from its file, takes over the animated flag of its parents and then rebuilds its render
 * data, while ReloadEntityResource only records the path as changed. Bad arguments are reported
 * and answered with nil, good ones with no value.
 */
#include "BT/resources/btReload.h"

#include "BT/resources/crResourceLua.h"
#include "VEX/entities/geEntityRender.h"

#include "VEX/objects/geClass.h"
#include "MOR/core/appRegistry.h"
#include "VEX/entities/geEntity.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaState.h"
#include "lua.hpp"

namespace BT {

void RebuildEntityRenderData(VEX::Entity& entity)
{
	if (entity.m_ownStateMap.empty()) {
		BuildStateRenderData(entity, 0, true, true);
		return;
	}
	// The index is the state: a map of 0, 5, 0, 7 rebuilds states 1 and 3.
	for (size_t i = 0; i < entity.m_ownStateMap.size(); ++i)
		if (entity.m_ownStateMap[i] != 0)
			BuildStateRenderData(entity, int32_t(i), true, true);
}

int l_ReloadEntity(lua_State* L)
{
	VEX::LuaArgsStatus status;
	const char* path = nullptr;
	const char* unused = nullptr;
	VEX::LuaCheckArgs(status, L, path, unused);
	if (!status.ok) {
		VEX::LuaReportArgs(L, "BT::l_ReloadEntity", status);
		lua_pushnil(L);
		return 1;
	}
	if (VEX::Entity* entity = VEX::ReloadEntityFile(path)) {
		// The render data of a child follows its parents' animation.
		for (const VEX::Entity::Parent& parent : entity->m_parents)
			if (parent.m_entity && parent.m_entity->m_renderFacts.m_animated)
				entity->m_renderFacts.m_animated = 1;
		// Has to follow the loop above, so that the render data is built with the final animated
		// flag.
		RebuildEntityRenderData(*entity);
	}
	// Runs even when the file gave no entity.
	VEX::ReloadStaticClassEntities();
	return 0;
}

int l_ReloadEntityResource(lua_State* L)
{
	VEX::LuaArgsStatus status;
	const char* path = nullptr;
	const char* unused = nullptr;
	VEX::LuaCheckArgs(status, L, path, unused);
	if (!status.ok) {
		VEX::LuaReportArgs(L, "BT::l_ReloadEntityResource", status);
		lua_pushnil(L);
		return 1;
	}
	RecordChangedAssetPath(path);
	return 0;
}

namespace {

void RegisterReloadFunctions(lua_State* L)
{
	lua_register(L, "ReloadEntity", l_ReloadEntity);
	lua_register(L, "ReloadEntityResource", l_ReloadEntityResource);
}

VEX::LuaModuleRegistration s_btReloadRegistration("btReload", RegisterReloadFunctions);

} // namespace

} // namespace BT
