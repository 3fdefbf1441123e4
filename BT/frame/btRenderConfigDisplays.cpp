// The display, video-mode and adapter functions of "btRenderConfig": what
// the scripts list and read of displays, modes, graphics interfaces and
// adapters, and the video-mode request that the next rendered frame applies.
#include <strings.h>

#include <string>
#include <vector>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reSwapchain-d3d12.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "MOR/core/appStartup.h"
#include "VEX/input/appMonitor.h"
#include "VEX/input/appWindow.h"
#include "VEX/script/luaArgs.h"
#include "lua.hpp"

namespace BT {

namespace {

// The device kind a script's interface name stands for (any case); -1 for
// a name that is none.
int32_t DisplaysApiKind(const char* name)
{
	// Kinds are tried in ascending order and the first name that matches wins. The result is
	// signed so that -1 can stand beside the valid kinds, which start at 0.
	for (uint32_t kind = 0; kind < kDeviceKindCount; ++kind)
		if (strcasecmp(DeviceKindName(kind), name) == 0)
			return int32_t(kind);
	return -1;
}

// The adapter list of the named interface; null when it has none.
const std::vector<TAdapterDesc>* DisplaysAdapterList(const char* name)
{
	// The negative result has to be caught before the cast, because -1 as uint32_t would become
	// 4294967295 and be passed on as a kind.
	const int32_t kind = DisplaysApiKind(name);
	RenderDeviceCreator* creator = kind < 0 ? nullptr : GetRenderDeviceAdapters(uint32_t(kind));
	// The pointer leads into the creator's own vector, not to a copy, so callers only read through
	// it and must not free it.
	return creator ? &creator->m_adapters : nullptr;
}

// A numeric field of the table, 0 when missing or not a number.
uint64_t DisplaysNumberField(lua_State* L, int table, const char* name)
{
	// lua_getfield pushes one value and the pop below removes it, so the stack is level again and
	// the function can be called several times within one expression.
	lua_getfield(L, table, name);
	lua_Integer value = 0;
	if (!VEX::LuaToIntegerIfNumber(L, -1, value))
		value = 0;
	lua_pop(L, 1);
	// A negative script number wraps to its unsigned bit pattern, which restores a 64-bit local id
	// that l_GetRenderDeviceAdapterData handed out as a signed integer.
	return uint64_t(value);
}

void DisplaysSetInt(lua_State* L, const char* key, lua_Integer value)
{
	// The table must be on top of the stack when this is called. The pushed value moves it to -2,
	// and lua_setfield pops the value, leaving the table on top for the next field.
	lua_pushinteger(L, value);
	lua_setfield(L, -2, key);
}

// The one display-index argument; false, having reported and pushed nil,
// when it does not read.
bool DisplaysReadIndex(lua_State* L, const char* name, int32_t& index)
{
	VEX::LuaArgsStatus status;
	VEX::LuaCheckArgs(status, L, index);
	if (status.ok)
		return true;
	// After a failure exactly one value, the nil, is on the stack, which is why callers return 1
	// straight away.
	VEX::LuaReportArgs(L, name, status);
	lua_pushnil(L);
	return false;
}

int l_GetMainWindowDisplayIndex(lua_State* L)
{
	lua_pushinteger(L, VEX::GetWindowDisplayIndex(VEX::g_MainWindow.load()));
	return 1;
}

int l_GetDisplayName(lua_State* L)
{
	int32_t index = 0;
	if (!DisplaysReadIndex(L, "BT::l_GetDisplayName", index))
		return 1;
	VEX::DisplayDevice device;
	// The sign is tested before the cast to size_t. An index outside the monitor list skips the
	// query, and the name then comes from the device as it was constructed.
	if (index >= 0 && size_t(index) < VEX::GetMonitorList().size())
		VEX::GetDisplayDevice(index, &device);
	lua_pushstring(L, device.monitorName);
	return 1;
}

int l_GetVideoModes(lua_State* L)
{
	VEX::LuaArgsStatus status;
	int32_t index = 0, minWidth = 0, minHeight = 0;
	VEX::LuaCheckArgs(status, L, index, minWidth, minHeight);
	if (!status.ok) {
		VEX::LuaReportArgs(L, "BT::l_GetVideoModes", status);
		lua_pushnil(L);
		return 1;
	}
	// The table is made before the index is checked, so an unknown display or a failed enumeration
	// gives an empty table, while unreadable arguments give nil.
	lua_newtable(L);
	// The list is held in a local so that the bounds check and the handle lookup use the same set
	// of monitors.
	const std::vector<platform::MonitorInfo> monitors = VEX::GetMonitorList();
	std::vector<platform::ListedDisplayMode> modes;
	if (index < 0 || size_t(index) >= monitors.size() || !platform::EnumDisplayModes(monitors[index].handle, &modes))
		return 1;
	lua_Integer n = 0;
	for (const platform::ListedDisplayMode& listed : modes) {
		// With minimums of 1280 and 720, a mode of 1280x720 stays and one of 1920x600 is dropped.
		// Minimums of 0 drop nothing by size.
		if (listed.bytesPerPixel != 4 || listed.mode.width < minWidth || listed.mode.height < minHeight)
			continue;
		lua_createtable(L, 0, 3);
		DisplaysSetInt(L, "Width", listed.mode.width);
		DisplaysSetInt(L, "Height", listed.mode.height);
		DisplaysSetInt(L, "RefreshRate", uint16_t(listed.mode.refresh));
		// The counter advances just for modes that were kept, so the Lua array runs from 1 without
		// holes. The call also pops the mode's table, leaving the result on top.
		lua_rawseti(L, -2, ++n);
	}
	return 1;
}

int l_ChangeVideoMode(lua_State* L)
{
	VEX::LuaArgsStatus status;
	int32_t width = 0, height = 0, fullscreen = 0, refresh = 0;
	bool vsync = false, keepSize = false;
	if (!VEX::LuaReadArgRange<1>(L, status, 6, 5, width, height, fullscreen, vsync, keepSize, refresh)) {
		VEX::LuaReportArgs(L, "BT::l_ChangeVideoMode", status);
		lua_pushnil(L);
		return 1;
	}
	// The refresh rate is the script's last argument but the third one here. It and its neighbours
	// are all int32_t, so a mix-up would still compile. Success returns no value, in contrast to
	// the nil for bad arguments.
	RequestVideoModeChange(width, height, refresh, fullscreen, vsync, keepSize);
	return 0;
}

int l_GetVideoModeChangeStatus(lua_State* L)
{
	lua_pushinteger(L, GetVideoModeChangeState());
	return 1;
}

int l_GetNumRenderDeviceAdapters(lua_State* L)
{
	VEX::LuaArgsStatus status;
	const char* api = nullptr;
	VEX::LuaCheckArgs(status, L, api);
	if (!status.ok) {
		VEX::LuaReportArgs(L, "BT::l_GetNumRenderDeviceAdapters", status);
		// Bad arguments yield 0 instead of nil, so a script can use the result as a loop bound in
		// every case.
		lua_pushinteger(L, 0);
		return 1;
	}
	const std::vector<TAdapterDesc>* adapters = DisplaysAdapterList(api);
	lua_pushinteger(L, adapters ? lua_Integer(adapters->size()) : 0);
	return 1;
}

int l_GetRenderDeviceAdapterData(lua_State* L)
{
	VEX::LuaArgsStatus status;
	const char* api = nullptr;
	int32_t index = 0;
	VEX::LuaCheckArgs(status, L, api, index);
	if (!status.ok) {
		VEX::LuaReportArgs(L, "BT::l_GetRenderDeviceAdapterData", status);
		lua_pushnil(L);
		return 1;
	}
	const std::vector<TAdapterDesc>* adapters = DisplaysAdapterList(api);
	// Indices start at 0: with two adapters, 0 and 1 are accepted and 2 returns no values at all.
	if (!adapters || index < 0 || size_t(index) >= adapters->size())
		return 0;
	const TAdapterDesc& adapter = (*adapters)[size_t(index)];
	lua_createtable(L, 0, 6);
	lua_pushstring(L, adapter.m_name.c_str());
	lua_setfield(L, -2, "name");
	DisplaysSetInt(L, "vendorId", adapter.m_vendorId);
	DisplaysSetInt(L, "deviceId", adapter.m_deviceId);
	// An id with its top bit set shows up as a negative number in Lua. The bits are unchanged, so
	// scripts can store it and pass it back to l_GetRenderDeviceAdapterIndex.
	DisplaysSetInt(L, "localId", lua_Integer(adapter.m_luid));
	DisplaysSetInt(L, "videoRam", lua_Integer(adapter.m_videoMemory));
	lua_pushboolean(L, adapter.m_lowMemory);
	lua_setfield(L, -2, "isIntegrated");
	return 1;
}

int l_GetRenderDeviceAdapterIndex(lua_State* L)
{
	VEX::LuaArgsStatus status;
	const char* api = nullptr;
	VEX::LuaTable table;
	VEX::LuaCheckArgs(status, L, api, table);
	if (!status.ok) {
		VEX::LuaReportArgs(L, "BT::l_GetRenderDeviceAdapterIndex", status);
		lua_pushnil(L);
		return 1;
	}
	const std::vector<TAdapterDesc>* adapters = DisplaysAdapterList(api);
	// An interface without a list gives the same -1 as one whose list is empty, so scripts have
	// one value to test.
	if (!adapters) {
		lua_pushinteger(L, -1);
		return 1;
	}
	// A missing field counts as 0 in the comparison. The result is zero-based, as
	// l_GetRenderDeviceAdapterData expects.
	lua_pushinteger(L, FindRenderDeviceAdapter(*adapters, uint32_t(DisplaysNumberField(L, table.index, "vendorId")),
											   uint32_t(DisplaysNumberField(L, table.index, "deviceId")),
											   DisplaysNumberField(L, table.index, "localId")));
	return 1;
}

int l_GetDefaultGraphicsApi(lua_State* L)
{
	const std::vector<const char*> apis = GetSupportedGraphicsApis();
	// The default is the first entry of the narrowed list, so a supported name on the command line
	// changes it too.
	lua_pushstring(L, apis.empty() ? "" : apis.front());
	return 1;
}

int l_GetSupportedGraphicsApis(lua_State* L)
{
	const std::vector<const char*> apis = GetSupportedGraphicsApis();
	lua_createtable(L, int(apis.size()), 0);
	for (size_t i = 0; i < apis.size(); ++i) {
		lua_pushstring(L, apis[i]);
		lua_rawseti(L, -2, lua_Integer(i + 1));
	}
	return 1;
}

int l_GetNumDisplays(lua_State* L)
{
	lua_pushinteger(L, lua_Integer(VEX::GetMonitorList().size()));
	return 1;
}

int l_GetDisplayMode(lua_State* L)
{
	int32_t index = 0;
	if (!DisplaysReadIndex(L, "BT::l_GetDisplayMode", index))
		return 1;
	// These start at 0, so a value the query leaves unset is reported as 0.
	int32_t width = 0, height = 0, refresh = 0;
	VEX::GetDisplayMode(index, &width, &height, &refresh);
	lua_createtable(L, 0, 3);
	DisplaysSetInt(L, "displayWidth", width);
	DisplaysSetInt(L, "displayHeight", height);
	DisplaysSetInt(L, "displayRefreshRate", refresh);
	return 1;
}

// Before the render engine exists there is no swap chain: 0, 0.
int l_GetResolution(lua_State* L)
{
	// The pointer is loaded once, so the null test and both reads concern the same engine.
	RenderEngine* engine = g_RenderEngine.load();
	lua_pushinteger(L, engine ? engine->m_swapChain.m_width.load() : 0);
	lua_pushinteger(L, engine ? engine->m_swapChain.m_height.load() : 0);
	return 2;
}

int l_GetMainWindowSize(lua_State* L)
{
	uint32_t width = 0, height = 0;
	if (const VEX::AppWindow* window = VEX::g_MainWindow.load())
		GetSwapchainWindowSize(window, &width, &height);
	lua_pushinteger(L, width);
	lua_pushinteger(L, height);
	return 2;
}

} // namespace

int32_t FindRenderDeviceAdapter(const std::vector<TAdapterDesc>& adapters, uint32_t vendorId, uint32_t deviceId,
								uint64_t localId)
{
	// The loop reads adapters[best] with best at 0, so an empty list must leave here.
	if (adapters.empty())
		return -1;
	const auto sameDevice = [&](const TAdapterDesc& a) { return a.m_vendorId == vendorId && a.m_deviceId == deviceId; };
	size_t best = 0;
	for (size_t j = 0; j < adapters.size(); ++j) {
		// The choice only improves: any adapter, then the first of the same device, then the one
		// whose local id also fits. Take (vendor, device, id) entries (1,2,5), (3,4,7), (3,4,9).
		// Searching for (3,4,9) moves best from 0 to 1 to 2; (3,4,8) stops at 1, and (6,6,9) stays
		// at 0, since an id alone counts for nothing.
		if (!sameDevice(adapters[best])) {
			if (sameDevice(adapters[j]))
				best = j;
		} else if (adapters[best].m_luid != localId && sameDevice(adapters[j]) && adapters[j].m_luid == localId) {
			best = j;
		}
	}
	return int32_t(best);
}

std::vector<const char*> GetSupportedGraphicsApis()
{
	std::vector<const char*> apis;
	for (uint32_t kind = 0; kind < kDeviceKindCount; ++kind)
		if (RenderDeviceCreator* creator = GetRenderDeviceAdapters(kind); creator && !creator->m_adapters.empty())
			apis.push_back(DeviceKindName(kind));
	const VEX::CommandLine& args = VEX::CommandLineArgs;
	// The bound keeps argv[i + 1] inside the array, so a switch that is the last argument, with no
	// name after it, is ignored.
	for (int i = 0; i + 1 < args.argc; ++i) {
		if (strcasecmp(args.argv[i], "-graphicsapi") != 0)
			continue;
		// The returned pointer is the device kind's own name, not the command-line text, so its
		// spelling stays uniform whatever case was typed.
		for (const char* api : apis)
			if (strcasecmp(api, args.argv[i + 1]) == 0)
				return {api};
		// The first switch decides. If its name is not in the list, later ones are not looked at
		// and the full list is returned.
		break;
	}
	return apis;
}

void RegisterDisplayFunctions(lua_State* L)
{
	static const luaL_Reg kFunctions[] = {
		{"GetMainWindowDisplayIndex", l_GetMainWindowDisplayIndex},
		{"GetDisplayName", l_GetDisplayName},
		{"GetVideoModes", l_GetVideoModes},
		{"ChangeVideoMode", l_ChangeVideoMode},
		{"GetVideoModeChangeStatus", l_GetVideoModeChangeStatus},
		{"GetNumRenderDeviceAdapters", l_GetNumRenderDeviceAdapters},
		{"GetRenderDeviceAdapterData", l_GetRenderDeviceAdapterData},
		{"GetRenderDeviceAdapterIndex", l_GetRenderDeviceAdapterIndex},
		{"GetDefaultGraphicsApi", l_GetDefaultGraphicsApi},
		{"GetSupportedGraphicsApis", l_GetSupportedGraphicsApis},
		{"GetNumDisplays", l_GetNumDisplays},
		{"GetDisplayMode", l_GetDisplayMode},
		{"GetResolution", l_GetResolution},
		{"GetMainWindowSize", l_GetMainWindowSize},
	};
	// lua_register stores each function as a global under its plain name, not as a field of a
	// table, and leaves the stack as it was.
	for (const luaL_Reg& function : kFunctions)
		lua_register(L, function.name, function.func);
}

} // namespace BT
