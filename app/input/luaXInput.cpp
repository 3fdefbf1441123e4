// The scripts' gamepad table "XInput" over the engine's gamepad object.
#include "app/input/luaXInput.h"

#include "MOR/core/appRegistry.h"
#include "VEX/script/luaArgs.h"
#include "VEX/values/luaValueTypes.h"
#include "app/input/appXInput.h"
#include "app/input/hidPad.h"

namespace VEX {

using MOR::g_XInput;

namespace {

// Keys of a state table, bound to __GetState as its upvalues in this order.
struct ButtonKey {
	const char* name;
	uint16_t bit;
};
// The order counts: entry i becomes upvalue i + 1 of __GetState, so "DPadLeft" is upvalue 1 and
// "TouchPadClick" upvalue 15.
constexpr ButtonKey kButtonKeys[] = {
	{"DPadLeft", platform::kXInputDPadLeft},
	{"DPadRight", platform::kXInputDPadRight},
	{"DPadUp", platform::kXInputDPadUp},
	{"DPadDown", platform::kXInputDPadDown},
	{"ButtonA", platform::kXInputA},
	{"ButtonB", platform::kXInputB},
	{"ButtonX", platform::kXInputX},
	{"ButtonY", platform::kXInputY},
	{"LeftThumbClick", platform::kXInputLeftThumb},
	{"RightThumbClick", platform::kXInputRightThumb},
	{"Start", platform::kXInputStart},
	{"Back", platform::kXInputBack},
	{"LeftShoulder", platform::kXInputLeftShoulder},
	{"RightShoulder", platform::kXInputRightShoulder},
	{"TouchPadClick", platform::kXInputTouchPadClick},
};
constexpr int kButtonCount = int(std::size(kButtonKeys));
// These follow the button names as upvalues 16 to 21, so their order must match the enum below.
const char* const kOtherKeys[] = {"LeftTrigger", "RightTrigger", "LeftThumb", "RightThumb", "ControllerType",
								  "disconnected"};
enum : int {
	kKeyLeftTrigger = kButtonCount + 1,
	kKeyRightTrigger,
	kKeyLeftThumb,
	kKeyRightThumb,
	kKeyControllerType,
	kKeyDisconnected,
	kKeyCount = kKeyDisconnected,
};
static_assert(kKeyCount == 21);

// The script runtime's integer conversion: integral numbers and numeric
// strings; anything else is 0.
uint32_t PadArgument(lua_State* L)
{
	// A missing argument also counts as pad 0. Other integers keep their low 32 bits: -1 becomes
	// 4294967295, which l_GetControllerType turns away as above 7.
	int isNumber = 0;
	const lua_Integer pad = lua_tointegerx(L, 1, &isNumber);
	return isNumber ? uint32_t(uint64_t(pad)) : 0;
}

// Works only inside a call of the __GetState closure, since the keys are read from the running
// function's upvalues. Leaves one new table on the stack.
void PushStateTable(lua_State* L, const platform::XInputState& state, uint32_t pad)
{
	const platform::XInputGamepad& g = state.gamepad;
	lua_createtable(L, 0, 8);
	// Only pressed buttons get a key, so a released one reads as nil in the script, not false.
	for (int i = 0; i < kButtonCount; ++i)
		if (g.buttons & kButtonKeys[i].bit) {
			lua_pushvalue(L, lua_upvalueindex(i + 1));
			lua_pushboolean(L, 1);
			lua_rawset(L, -3);
		}
	// Takes the value on top of the stack, moves the key under it (table, value becomes table,
	// key, value) and stores the pair, which leaves the table on top for the next key.
	auto set = [&](int key) {
		lua_pushvalue(L, lua_upvalueindex(key));
		lua_insert(L, -2);
		lua_rawset(L, -3);
	};
	lua_pushinteger(L, g.leftTrigger);
	set(kKeyLeftTrigger);
	lua_pushinteger(L, g.rightTrigger);
	set(kKeyRightTrigger);
	LuaPushPoint(L, {g.thumbLX, g.thumbLY, MOR::nInvalidZ});
	set(kKeyLeftThumb);
	LuaPushPoint(L, {g.thumbRX, g.thumbRY, MOR::nInvalidZ});
	set(kKeyRightThumb);
	// The type here is coarser than in l_GetControllerType, which asks the HID reader for the
	// model.
	if (pad < 4)
		lua_pushliteral(L, "xbox");
	else
		lua_pushliteral(L, "ps");
	set(kKeyControllerType);
}

} // namespace

int l_MaxControllers(lua_State* L)
{
	lua_pushinteger(L, g_XInput ? g_XInput->GetMaxControllers() : 0);
	return 1;
}

int l_IsControllerConnected(lua_State* L)
{
	LuaArgsStatus status;
	int32_t pad = 0;
	LuaCheckArgs(status, L, pad);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_IsControllerConnected", status);
		lua_pushboolean(L, 0);
		return 1;
	}
	lua_pushboolean(L, g_XInput && g_XInput->IsConnected(uint32_t(pad)));
	return 1;
}

int l_ControllerEnable(lua_State* L)
{
	LuaArgsStatus status;
	int32_t pad = 0;
	bool on = false;
	LuaCheckArgs(status, L, pad, on);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_ControllerEnable", status);
		lua_pushboolean(L, 0);
		return 1;
	}
	// Without a gamepad object the call does nothing and still returns no value; only bad
	// arguments give false.
	if (g_XInput)
		g_XInput->SetEnabled(uint32_t(pad), on);
	return 0;
}

int l_SetRumble(lua_State* L)
{
	LuaArgsStatus status;
	int32_t pad = 0, left = 0, right = 0;
	LuaCheckArgs(status, L, pad, left, right);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_SetRumble", status);
		lua_pushnil(L);
		return 1;
	}
	// The strengths keep their low 16 bits: 65535 passes unchanged, 65536 becomes 0.
	if (g_XInput)
		g_XInput->SetVibration(uint32_t(pad), uint16_t(left), uint16_t(right));
	return 0;
}

int l_IsEnabled(lua_State* L)
{
	// Tells whether the gamepad object exists, whatever l_ControllerEnable has set for a pad.
	lua_pushboolean(L, g_XInput != nullptr);
	return 1;
}

int l_GetControllerType(lua_State* L)
{
	const uint32_t pad = PadArgument(L);
	// The bound of 7 also guards the index into g_SonyPads below.
	if (pad > 7 || !g_XInput || !g_XInput->IsConnected(pad))
		return 0;
	// The platform has no input service that names pads: slots 0-3 are the
	// system's gamepads, 4-7 ask the HID reader.
	if (pad < 4) {
		lua_pushliteral(L, "xbox");
		return 1;
	}
	int32_t type = 0;
	// Slot 5 reads entry 1. A failed query gives nil, while a bad slot or an unconnected pad gives
	// no result at all.
	if (MOR::HidPadGetType(MOR::g_SonyPads[pad - 4].handle, &type) != 0) {
		lua_pushnil(L);
		return 1;
	}
	if (type == 2)
		lua_pushliteral(L, "ps5");
	else if (type == 1)
		lua_pushliteral(L, "ps4");
	else
		lua_pushliteral(L, "unknown");
	return 1;
}

int l___GetState(lua_State* L)
{
	const uint32_t pad = PadArgument(L);
	if (!g_XInput)
		return 0;
	platform::XInputState accumulated, current;
	switch (g_XInput->GetState(pad, &accumulated, &current)) {
	case MOR::kPadStateNew:
		PushStateTable(L, accumulated, pad);
		PushStateTable(L, current, pad);
		return 2;
	case MOR::kPadStateDisconnected:
		// Both results are the string "disconnected", so a script has to test for it before
		// indexing a result as a table.
		lua_pushvalue(L, lua_upvalueindex(kKeyDisconnected));
		lua_pushvalue(L, -1);
		return 2;
	default:
		return 0;
	}
}

void RegisterXInputFunctions(lua_State* L)
{
	static const luaL_Reg functions[] = {
		{"MaxControllers", l_MaxControllers},
		{"IsControllerConnected", l_IsControllerConnected},
		{"ControllerEnable", l_ControllerEnable},
		{"SetRumble", l_SetRumble},
		{"IsEnabled", l_IsEnabled},
		{"GetControllerType", l_GetControllerType},
		{nullptr, nullptr},
	};
	lua_newtable(L);
	luaL_setfuncs(L, functions, 0);
	// The state tables' keys are made once and bound to __GetState.
	for (const ButtonKey& key : kButtonKeys)
		lua_pushstring(L, key.name);
	for (const char* key : kOtherKeys)
		lua_pushstring(L, key);
	// The closure takes the 21 strings off the stack, which leaves the "XInput" table on top for
	// lua_setfield.
	lua_pushcclosure(L, l___GetState, kKeyCount);
	lua_setfield(L, -2, "__GetState");
	lua_setglobal(L, "XInput");
}

namespace {
// Constructing this static object registers the module; nothing else in this source calls
// RegisterXInputFunctions.
LuaModuleRegistration s_luaXInputRegistration("luaXInput", RegisterXInputFunctions);
}

} // namespace VEX
