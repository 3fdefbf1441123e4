// The temporal upscaler's script functions in the table `bt`.
#include <string>

#include "BT/device/reRenderDevice.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/lighting/btTemporalUpscaler.h"
#include "MOR/core/appRegistry.h"
#include "MOR/streams/crTypeInfo.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaState.h"
#include "VEX/serial/luaPStr.h"
#include "lua.hpp"

namespace BT {

namespace {

// The one name argument; false after reporting. The first argument is read
// before the count is checked.
bool TemporalNameArg(lua_State* L, const char* qualifiedName, std::string& name)
{
	const int count = lua_gettop(L);
	const char* error = nullptr;
	size_t length = 0;
	const char* text = count >= 1 ? VEX::LuaToStringOrPStr(L, 1, &length) : nullptr;
	if (count < 1)
		error = VEX::ErrInvalidArgCount;
	else if (!text)
		error = "Expected string";
	else if (count != 1)
		error = VEX::ErrInvalidArgCount;
	if (error) {
		VEX::LuaReportArgError(L, qualifiedName, error, 1);
		return false;
	}
	name.assign(text, length);
	return true;
}

int l_TemporalIsTypeSupported(lua_State* L)
{
	std::string name;
	if (!TemporalNameArg(L, "BT::l_TemporalIsTypeSupported", name))
		return 0;
	// The support tests need the device.
	if (!g_RenderDevice.load())
		return 0;
	lua_pushboolean(L, IsTemporalUpscalerSupported(MOR::FindType(name.c_str())));
	return 1;
}

int l_TemporalGetType(lua_State* L)
{
	const MOR::TypeInfo* type = SelectTemporalUpscaler();
	lua_pushstring(L, type ? type->m_id.Text() : "none");
	return 1;
}

int l_TemporalReset(lua_State*)
{
	if (RenderEngine* engine = g_RenderEngine.load())
		if (TemporalUpscaler* upscaler = engine->m_upscaler.get())
			upscaler->m_reset.store(1);
	return 0;
}

int l_IsTemporalResolutionUpscale(lua_State* L)
{
	std::string name;
	if (!TemporalNameArg(L, "BT::l_IsTemporalResolutionUpscale", name))
		return 0;
	// Any registered type answers: the question is only whether the name
	// is a temporal choice at all, not whether it runs here.
	lua_pushboolean(L, MOR::FindType(name.c_str()) != nullptr);
	return 1;
}

} // namespace

void RegisterTemporalLua(lua_State* L)
{
	VEX::LuaGetGlobalTable(L, "bt");
	const luaL_Reg functions[] = {
		{"TemporalIsTypeSupported", l_TemporalIsTypeSupported},
		{"TemporalGetType", l_TemporalGetType},
		{"TemporalReset", l_TemporalReset},
		{"IsTemporalResolutionUpscale", l_IsTemporalResolutionUpscale},
	};
	for (const luaL_Reg& function : functions) {
		lua_pushcfunction(L, function.func);
		lua_setfield(L, -2, function.name);
	}
	lua_pop(L, 1);
}

namespace {
VEX::LuaModuleRegistration s_temporalLuaModule("luaTemporal", RegisterTemporalLua);
} // namespace

} // namespace BT
