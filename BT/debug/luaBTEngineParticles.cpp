// The particle-definition functions of "luaBTEngine": tests for a
// definition, rebuilds from the scripts' particle systems, 'prtc' stream
// files, and a definition's parameters and flags. Each works on the registry
// (BT/particles/btParticles.h) under its lock.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "BT/debug/luaBTEngine.h"
#include "BT/particles/btParticles.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"

namespace BT {

int l_IsParticleSystem(lua_State* L)
{
	VEX::LuaArgsStatus status;
	MOR::StrID id;
	VEX::LuaCheckArgs(status, L, id);
	if (!status.ok) {
		VEX::LuaReportArgError(L, "BT::l_IsParticleSystem", status.Text(), 1);
		lua_pushnil(L);
		return 1;
	}
	lua_pushboolean(L, FindParticleSystemDef(id) != nullptr);
	return 1;
}

// A string or number as argument 1 selects one definition by name; otherwise argument 2 alone
// decides whether the whole registry is emptied first. The defaults differ: a named call removes
// the old definition unless argument 2 says false, while an unnamed call without argument 2
// removes nothing. The result is an array with the names of the added definitions.
int l_ParticlesReload(lua_State* L)
{
	std::string name;
	bool named = false, reload = false;
	const int first = lua_type(L, 1);
	if (first == LUA_TSTRING || first == LUA_TNUMBER) {
		VEX::LuaArgsStatus status;
		VEX::LuaText text;
		// Set before the read, so a call with the name alone keeps true.
		reload = true;
		const int count = status.Begin(L, 2, 1);
		if (!VEX::LuaReadArgsAt<1>(status, std::min(count, 2), L, text, reload)) {
			VEX::LuaReportArgError(L, "BT::l_ParReload", status.message, 1);
			lua_pushnil(L);
			return 1;
		}
		name.assign(text.text, text.length);
		named = true;
	} else {
		reload = lua_toboolean(L, 2) != 0;
	}

	std::vector<MOR::StrID> added;
	{
		// Removal and rebuild share one lock scope, so no other holder of this lock finds the
		// registry between the two steps. The result table is built after the release, from the
		// ids collected in added.
		std::lock_guard guard(GetParticleSystemDefsLock());
		if (named) {
			if (reload)
				RemoveParticleSystemDef(MOR::StrID(name.c_str(), int64_t(name.size())));
			ReloadParticleSystemDefs(L, "GetParticleSystemForReloading", name.c_str(), !reload, &added);
		} else {
			if (reload)
				ClearParticleSystemDefs();
			ReloadParticleSystemDefs(L, "GetParticleSystemList", nullptr, !reload, &added);
		}
	}
	lua_createtable(L, int(added.size()), 0);
	lua_Integer index = 0;
	for (MOR::StrID id : added) {
		lua_pushstring(L, id.Text());
		lua_rawseti(L, -2, ++index);
	}
	return 1;
}

int l_ParticlesLoadFromStream(lua_State* L)
{
	VEX::LuaArgsStatus status;
	VEX::LuaText path;
	VEX::LuaCheckArgs(status, L, path);
	if (!status.ok) {
		VEX::LuaReportArgError(L, "BT::l_ParLoadFromStream", status.Text(), 1);
		lua_pushinteger(L, 0);
		return 1;
	}
	int32_t count = 0;
	// Success returns false and the count, failure returns the error text and 0. A rejected
	// argument returns a single 0 instead of a pair.
	if (const char* error = LoadParticleSystemDefs(std::string(path.text, path.length).c_str(), count)) {
		lua_pushstring(L, error);
		count = 0;
	} else {
		lua_pushboolean(L, 0);
	}
	lua_pushinteger(L, count);
	return 2;
}

int l_ParticlesSaveToStream(lua_State* L)
{
	VEX::LuaArgsStatus status;
	VEX::LuaText path;
	MOR::StrID id;
	// Gives the optional third argument a place to be read into; its value goes no further.
	bool unused = false;
	const int count = status.Begin(L, 3, 1);
	const bool read = count >= 1 && VEX::LuaReadArgsAt<1>(status, std::min(count, 3), L, path, id, unused);
	if (!read) {
		// With no argument the read is skipped, so status.message holds no read error and the
		// count message is reported instead.
		VEX::LuaReportArgError(L, "BT::l_ParSaveToStream", count < 1 ? VEX::ErrInvalidArgCount : status.message, 1);
		lua_pushinteger(L, 0);
		return 1;
	}
	int32_t written = 0;
	const char* error = SaveParticleSystemDefs(std::string(path.text, path.length).c_str(), id, written);
	// The number comes first here, the reverse of l_ParticlesLoadFromStream, and a second result
	// follows only on failure.
	lua_pushinteger(L, error ? 0 : written);
	if (!error)
		return 1;
	lua_pushstring(L, error);
	return 2;
}

int l_ParticlesGetDynamicParams(lua_State* L)
{
	VEX::LuaArgsStatus status;
	MOR::StrID id;
	VEX::LuaCheckArgs(status, L, id);
	if (!status.ok) {
		VEX::LuaReportArgError(L, "BT::l_ParGetDynamicParams", status.Text(), 1);
		lua_pushnil(L);
		return 1;
	}
	// Held until the function returns, because def points to a registry entry and the listing runs
	// through it. An unknown id yields no results, whereas a bad argument yields nil.
	std::lock_guard guard(GetParticleSystemDefsLock());
	const ParticleSystemDef* def = FindParticleSystemDef(id);
	return def ? def->ListDynamicParams(L) : 0;
}

int l_ParticlesGetBehaviorFlags(lua_State* L)
{
	VEX::LuaArgsStatus status;
	MOR::StrID id;
	int64_t index = 0;
	VEX::LuaCheckArgs(status, L, id, index);
	if (!status.ok) {
		VEX::LuaReportArgError(L, "BT::l_ParGetBehaviorFlags", status.Text(), 1);
		lua_pushnil(L);
		return 1;
	}
	// A false return means no result for the script, not nil.
	return PushParticleBehaviorFlags(L, id, index) ? 1 : 0;
}

// Stream checks are not made here: the arguments are taken and nothing
// happens.
int l_ParticlesTestStream(lua_State*) { return 0; }

} // namespace BT
