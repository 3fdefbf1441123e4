/*
 * Gives scripts the functions and constants of a source-control interface with no controller
 * behind it. Constructing the static registration object ties the module name to
 * RegisterSourceControl, which fills the globals table first and then "const". The functions share
 * no state; they differ in how they check their arguments and in the shape of the answer.
 */
#include "VEX/script/fsSourceControl.h"

#include "MOR/core/appRegistry.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaState.h"

namespace MOR {

namespace {

constexpr char kSourceControlError[] = "Source Control Error";

// The file states a controller would tell apart ("StatusModifed" is the
// name scripts use).
constexpr struct {
	const char* m_name;
	int m_value;
} kStatuses[] = {
	{"StatusInvalid", 0}, {"StatusNotUnderControl", 1}, {"StatusUnderControl", 2}, {"StatusMissing", 3},
	{"StatusModifed", 4}, {"StatusDeleted", 5},         {"StatusAdded", 6},
};

// GetSourceInfo(path [, a [, b]]) -> false, error
int l_GetSourceInfo(lua_State* L)
{
	lua_pushboolean(L, 0);
	lua_pushstring(L, kSourceControlError);
	return 2;
}

// PrepareSourceFolder(folder [, bool|nil [, bool|nil]]) -> error
int l_PrepareSourceFolder(lua_State* L)
{
	VEX::LuaArgsStatus status;
	const int count = status.Begin(L, 3, 0); // trailing nils do not count
	const char* folder = nullptr;
	bool first = false, second = false;
	// The count leaves out trailing nils: a call with just nil has count 0 and fails here, while
	// ("a", nil, true) keeps count 3, its middle nil left for the bool reader.
	const char* error = count < 1 ? VEX::ErrInvalidArgCount : nullptr;
	if (!error && !VEX::LuaReadArgsAt<1>(status, count, L, folder, first, second))
		error = status.message;
	if (error) {
		VEX::LuaReportArgError(L, "MOR::l_PrepareSourceFolder", error, 1);
		// Bad arguments give nil and good ones the error text, so nil does not mean that the
		// folder was prepared.
		lua_pushnil(L);
		return 1;
	}
	lua_pushstring(L, kSourceControlError);
	return 1;
}

// GetSourceStatus(path) -> const.StatusInvalid
int l_GetSourceStatus(lua_State* L)
{
	VEX::LuaArgsStatus status;
	const char* path = nullptr;
	VEX::LuaCheckArgs(status, L, path);
	if (!status.ok) {
		VEX::LuaReportArgs(L, "MOR::l_GetSourceStatus", status);
		return 0;
	}
	lua_pushinteger(L, 0);
	return 1;
}

int l_InitSourceController(lua_State*) { return 0; }

VEX::LuaModuleRegistration s_fsSourceControlRegistration("fsSourceControl", RegisterSourceControl);

} // namespace

void RegisterSourceControl(lua_State* L)
{
	VEX::LuaGetGlobalTable(L, nullptr);
	static const luaL_Reg functions[] = {
		{"GetSourceInfo", l_GetSourceInfo},
		{"PrepareSourceFolder", l_PrepareSourceFolder},
		{"GetSourceStatus", l_GetSourceStatus},
		{"InitSourceController", l_InitSourceController},
		{nullptr, nullptr},
	};
	// luaL_setfuncs leaves the table on the stack, hence the pop.
	luaL_setfuncs(L, functions, 0);
	lua_pop(L, 1);
	VEX::LuaGetGlobalTable(L, "const");
	for (const auto& status : kStatuses) {
		lua_pushinteger(L, status.m_value);
		lua_setfield(L, -2, status.m_name);
	}
	lua_pop(L, 1);
}

} // namespace MOR
