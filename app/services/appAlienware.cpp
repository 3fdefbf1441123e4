/*
 * Drives AlienFX lighting for scripts through a LightFX library loaded at run time. Scripts load
 * the library, initialize it and then call thin wrappers over its entries, each of which tests its
 * entry for null first. User colors take another path: l_AlienwareSetUserColor keeps one blend per
 * location mask, and a periodic task sends the interpolated colors until no fade is running. The
 * blend list, the schedule flag and the task's use of the entries are guarded by s_blendLock.
 * AlienwareDone releases the library, frees it and drops the blends.
 */
#include "app/services/appAlienware.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "MOR/core/appRegistry.h"
#include "MOR/core/crDebug.h"
#include "MOR/core/crSystem.h"
#include "MOR/tasks/crTask.h"
#include "MOR/tasks/crThread.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "platform/lightfx.h"
#include "platform/module.h"

namespace VEX {

using namespace platform;

namespace {

// The loaded library and its entries (null when not exported).
struct LightFx {
	ModuleHandle module = nullptr;
	LfxInitializeFn initialize = nullptr;
	LfxReleaseFn release = nullptr;
	LfxResetFn reset = nullptr;
	LfxUpdateFn update = nullptr;
	LfxUpdateDefaultFn updateDefault = nullptr;
	LfxGetNumDevicesFn getNumDevices = nullptr;
	LfxGetDeviceDescriptionFn getDeviceDescription = nullptr;
	LfxGetNumLightsFn getNumLights = nullptr;
	LfxGetLightDescriptionFn getLightDescription = nullptr;
	LfxGetLightLocationFn getLightLocation = nullptr;
	LfxGetLightColorFn getLightColor = nullptr;
	LfxSetLightColorFn setLightColor = nullptr;
	LfxLightFn light = nullptr;
	LfxGetVersionFn getVersion = nullptr;
};
LightFx s_fx;
// Set by a successful initialize and cleared by a successful release, so a failed release can be
// tried again.
bool s_initialized = false;
LfxResult s_lastResult = kLfxSuccess;

// Guards the blends and the fade task's schedule; recursive because a fade
// without duration runs the task on the caller, inside the lock.
std::recursive_mutex s_blendLock;
// Holds one entry per distinct mask; entries stay after their fade ends, so the next fade can
// start from the color reached, and go only in AlienwareDone.
std::vector<AlienwareBlend> s_blends;
// True while the fade task is registered as a periodic task.
bool s_scheduled = false;

// Milliseconds since the process start. The subtraction is unsigned, so a counter that wraps still
// gives the right distance: 0x00000010 minus 0xFFFFFFF0 is 32.
int32_t NowMs() { return int32_t(uint32_t(MOR::GetPreciseTicks(1000)) - uint32_t(MOR::ProcessStartTime())); }

void PrintDebug(const char* text)
{
	// The text goes through "%s", so a percent sign in it is not read as a format.
	if (MOR::LogDebug.m_enabled)
		MOR::LogDebug.Print("%s", text);
}

// The format must hold exactly one conversion for the result; the callers here use %x.
void PrintFailure(const char* format, LfxResult result)
{
	if (MOR::LogDebug.m_enabled)
		MOR::LogDebug.Print(format, result);
}

// A call of an entry without arguments; true on success, logging failures
// with the format.
bool CallPlain(LfxResult (*entry)(), const char* failureFormat)
{
	// A missing entry fails quietly: nothing is logged and s_lastResult keeps its earlier value.
	if (!entry)
		return false;
	s_lastResult = entry();
	if (s_lastResult != kLfxSuccess) {
		PrintFailure(failureFormat, s_lastResult);
		return false;
	}
	return true;
}

// Brightness takes the top byte: red 16, green 32, blue 48 at brightness 255 give 0xFF102030.
uint32_t PackColor(const LfxColor& c)
{
	return uint32_t(c.brightness) << 24 | uint32_t(c.red) << 16 | uint32_t(c.green) << 8 | c.blue;
}

// The inverse of PackColor: 0xFF102030 gives 16, 32, 48 and 255, in the order red, green, blue,
// brightness.
LfxColor UnpackColor(uint32_t color)
{
	return {uint8_t(color >> 16), uint8_t(color >> 8), uint8_t(color), uint8_t(color >> 24)};
}

class AlienwareColorBlend final : public MOR::Task {
public:
	void Run() override
	{
		// Read before the lock, so a blend restarted while this waits may start later than now.
		// AlienwareBlend::Value clamps the time, and the blend then shows its starting color.
		const int32_t now = NowMs();
		std::lock_guard lock(s_blendLock);
		bool lit = false, running = false;
		for (const AlienwareBlend& blend : s_blends) {
			// Channel 0 can stand for the whole blend because Restart gives all four channels the
			// same start and end.
			const AlienwareBlend::Channel& c = blend.channels[0];
			const bool fading = c.end > now;
			running |= fading;
			// A blend without duration has start == end and is lit on each run; a timed one is lit
			// only while its end lies ahead.
			if (c.start != c.end && !fading)
				continue;
			if (s_fx.light)
				s_fx.light(blend.mask, blend.ColorAt(now));
			lit = true;
		}
		// One update after the loop submits the colors of all the blends lit in this run together.
		if (lit && s_fx.light && s_fx.update)
			s_fx.update();
		// With no fade left the task takes itself off the schedule. In a direct run from
		// l_AlienwareSetUserColor the flag is already false, so there is nothing to remove.
		if (!running && s_scheduled) {
			MOR::RemovePeriodicTask(this, false);
			s_scheduled = false;
		}
	}
};
// Created by the first l_AlienwareSetUserColor and then reused, also after AlienwareDone.
AlienwareColorBlend* s_blendTask = nullptr;

// Reports an argument error with the function's name.
bool ArgsOk(lua_State* L, const char* name, const LuaArgsStatus& status)
{
	if (!status.ok)
		LuaReportArgs(L, name, status);
	return status.ok;
}

int l_AlienwareLoadLibrary(lua_State* L)
{
	// A repeated load answers true without loading again, so a single FreeLibrary matches it.
	if (s_fx.module) {
		PrintDebug("[ALIENWARE] l_AlienwareLoadLibrary: already loaded\n");
		lua_pushboolean(L, true);
		return 1;
	}
	ModuleHandle module = LoadSystemModule(kLightFxLibrary);
	if (!module) {
		PrintDebug("[ALIENWARE] l_AlienwareLoadLibrary: not loaded\n");
		lua_pushboolean(L, false);
		return 1;
	}
	// Held while the entries change, because a fade run reads light and update from s_fx under the
	// same lock.
	std::lock_guard lock(s_blendLock);
	auto find = [module](auto& entry, const char* name) {
		entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(GetModuleProc(module, name));
	};
	s_fx.module = module;
	find(s_fx.initialize, "LFX_Initialize");
	find(s_fx.release, "LFX_Release");
	find(s_fx.reset, "LFX_Reset");
	find(s_fx.update, "LFX_Update");
	find(s_fx.updateDefault, "LFX_UpdateDefault");
	find(s_fx.getNumDevices, "LFX_GetNumDevices");
	find(s_fx.getDeviceDescription, "LFX_GetDeviceDescription");
	find(s_fx.getNumLights, "LFX_GetNumLights");
	find(s_fx.getLightDescription, "LFX_GetLightDescription");
	find(s_fx.getLightLocation, "LFX_GetLightLocation");
	find(s_fx.getLightColor, "LFX_GetLightColor");
	find(s_fx.setLightColor, "LFX_SetLightColor");
	find(s_fx.light, "LFX_Light");
	find(s_fx.getVersion, "LFX_GetVersion");
	// True means that the library was loaded; single entries may still be null.
	lua_pushboolean(L, true);
	return 1;
}

// Forgets the entries and frees the library; false when none was loaded.
bool FreeLibrary()
{
	std::lock_guard lock(s_blendLock); // the fade task reads the entries
	if (!s_fx.module)
		return false;
	// The handle is saved first because clearing s_fx wipes it. The entries are gone before the
	// module is freed, so a fade run that gets the lock later finds null and calls nothing.
	ModuleHandle module = s_fx.module;
	s_fx = LightFx{};
	FreeSystemModule(module);
	return true;
}

int l_AlienwareFreeLibrary(lua_State* L)
{
	lua_pushboolean(L, FreeLibrary());
	return 1;
}

int l_AlienwareInitialize(lua_State* L)
{
	bool ok = false;
	if (s_initialized) {
		PrintDebug("[ALIENWARE] l_AlienwareInitialize: already initialized\n");
		ok = true;
	} else if (s_fx.initialize) {
		s_lastResult = s_fx.initialize();
		// Success is stored and returned in one step; without the initialize entry the answer
		// stays false and nothing is logged.
		ok = s_initialized = s_lastResult == kLfxSuccess;
		if (ok)
			PrintDebug("[ALIENWARE] l_AlienwareInitialize: initialized successfully\n");
		else
			PrintFailure("[ALIENWARE] l_AlienwareInitialize failed: %x\n", s_lastResult);
	}
	lua_pushboolean(L, ok);
	return 1;
}

int l_IsAlienwareAvailable(lua_State* L)
{
	// Reports a successful initialize, which is more than a loaded library.
	lua_pushboolean(L, s_initialized);
	return 1;
}

int l_AlienwareRelease(lua_State* L)
{
	bool ok = false;
	if (s_initialized && s_fx.release) {
		s_lastResult = s_fx.release();
		ok = s_lastResult == kLfxSuccess;
		if (ok)
			s_initialized = false;
	}
	lua_pushboolean(L, ok);
	return 1;
}

int l_AlienwareReset(lua_State* L)
{
	lua_pushboolean(L, CallPlain(s_fx.reset, "[ALIENWARE] l_AlienwareReset failed: %x\n"));
	return 1;
}

int l_AlienwareUpdate(lua_State* L)
{
	lua_pushboolean(L, CallPlain(s_fx.update, "[ALIENWARE] l_AlienwareUpdate failed: %x\n"));
	return 1;
}

int l_AlienwareUpdateDefault(lua_State* L)
{
	lua_pushboolean(L, CallPlain(s_fx.updateDefault, "[ALIENWARE] l_AlienwareUpdateDefault failed: %x\n"));
	return 1;
}

// Stores a call's result; false after logging a failure.
bool Succeeded(LfxResult result, const char* failureFormat)
{
	// Stored on success too, so s_lastResult is the result of the latest call that went through
	// here or through CallPlain.
	s_lastResult = result;
	if (result == kLfxSuccess)
		return true;
	PrintFailure(failureFormat, result);
	return false;
}

int l_AlienwareGetNumDevices(lua_State* L)
{
	uint32_t count = 0;
	// The null test comes first, so a missing entry ends the call without a log line. The script
	// gets no value in either case, which differs from a count of 0.
	if (!s_fx.getNumDevices ||
		!Succeeded(s_fx.getNumDevices(&count), "[ALIENWARE] l_AlienwareGetNumDevices failed: %x\n"))
		return 0;
	lua_pushinteger(L, count);
	return 1;
}

int l_AlienwareGetDeviceDescription(lua_State* L)
{
	uint32_t device = 0;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, device);
	// Bad arguments return nil, while a failed or missing entry returns no value; the other
	// getters with arguments do the same.
	if (!ArgsOk(L, "VEX::l_AlienwareGetDeviceDescription", status)) {
		lua_pushnil(L);
		return 1;
	}
	// The buffer is zeroed and the entry is told 255 of its 256 bytes, so the text stays
	// terminated even if all 255 are filled.
	char text[256] = {};
	uint8_t type = 0;
	if (!s_fx.getDeviceDescription ||
		!Succeeded(s_fx.getDeviceDescription(device, text, sizeof text - 1, &type),
				   "[ALIENWARE] l_AlienwareGetDeviceDescription failed: %x\n"))
		return 0;
	lua_pushstring(L, text);
	lua_pushinteger(L, type);
	return 2;
}

int l_AlienwareGetNumLights(lua_State* L)
{
	uint32_t device = 0;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, device);
	if (!ArgsOk(L, "VEX::l_AlienwareGetNumLights", status)) {
		lua_pushnil(L);
		return 1;
	}
	uint32_t count = 0;
	if (!s_fx.getNumLights ||
		!Succeeded(s_fx.getNumLights(device, &count), "[ALIENWARE] l_AlienwareGetNumLights failed: %x\n"))
		return 0;
	lua_pushinteger(L, count);
	return 1;
}

int l_AlienwareGetLightDescription(lua_State* L)
{
	uint32_t device = 0, light = 0;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, device, light);
	if (!ArgsOk(L, "VEX::l_AlienwareGetLightDescription", status)) {
		lua_pushnil(L);
		return 1;
	}
	char text[256] = {};
	if (!s_fx.getLightDescription ||
		!Succeeded(s_fx.getLightDescription(device, light, text, sizeof text - 1),
				   "[ALIENWARE] l_AlienwareGetLightDescription failed: %x\n"))
		return 0;
	lua_pushstring(L, text);
	return 1;
}

int l_AlienwareGetLightLocation(lua_State* L)
{
	uint32_t device = 0, light = 0;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, device, light);
	if (!ArgsOk(L, "VEX::l_AlienwareGetLightLocation", status)) {
		lua_pushnil(L);
		return 1;
	}
	LfxPosition at{};
	if (!s_fx.getLightLocation ||
		!Succeeded(s_fx.getLightLocation(device, light, &at), "[ALIENWARE] l_AlienwareGetLightLocation failed: %x\n"))
		return 0;
	lua_pushinteger(L, at.x);
	lua_pushinteger(L, at.y);
	lua_pushinteger(L, at.z);
	return 3;
}

int l_AlienwareGetLightColor(lua_State* L)
{
	uint32_t device = 0, light = 0;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, device, light);
	if (!ArgsOk(L, "VEX::l_AlienwareGetLightColor", status)) {
		lua_pushnil(L);
		return 1;
	}
	LfxColor color{};
	if (!s_fx.getLightColor ||
		!Succeeded(s_fx.getLightColor(device, light, &color), "[ALIENWARE] l_AlienwareGetLightColor failed: %x\n"))
		return 0;
	// Widened from an unsigned value, so a high brightness does not turn the number negative:
	// 0xFF102030 arrives as 4279246896.
	lua_pushinteger(L, lua_Integer(PackColor(color)));
	return 1;
}

int l_AlienwareSetLightColor(lua_State* L)
{
	uint32_t device = 0, light = 0, color = 0;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, device, light, color);
	if (!ArgsOk(L, "VEX::l_AlienwareSetLightColor", status)) {
		lua_pushnil(L);
		return 1;
	}
	// Scripts pass the same packed form that l_AlienwareGetLightColor returns, so a color read can
	// be written back unchanged.
	const LfxColor c = UnpackColor(color);
	lua_pushboolean(L, s_fx.setLightColor && Succeeded(s_fx.setLightColor(device, light, &c),
													   "[ALIENWARE] l_AlienwareSetLightColor failed: %x\n"));
	return 1;
}

int l_AlienwareLight(lua_State* L)
{
	uint32_t mask = 0, color = 0;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, mask, color);
	if (!ArgsOk(L, "VEX::l_AlienwareLight", status)) {
		lua_pushnil(L);
		return 1;
	}
	// Takes a location mask instead of a device and light, and passes the packed color on without
	// unpacking it.
	lua_pushboolean(L, s_fx.light && Succeeded(s_fx.light(mask, color), "[ALIENWARE] l_AlienwareLight failed: %x\n"));
	return 1;
}

int l_AlienwareGetVersion(lua_State* L)
{
	char text[256] = {};
	if (!s_fx.getVersion ||
		!Succeeded(s_fx.getVersion(text, sizeof text - 1), "[ALIENWARE] l_AlienwareGetVersion failed: %x\n"))
		return 0;
	lua_pushstring(L, text);
	return 1;
}

// Starts the fade of a blend from where it is now (or from the target when
// it has no duration).
void Restart(AlienwareBlend& blend, uint32_t color, int32_t now, int32_t duration)
{
	// The order red, green, blue, brightness is the one AlienwareBlend::ColorAt expects.
	const int32_t targets[4] = {int32_t((color >> 16) & 0xFF), int32_t((color >> 8) & 0xFF), int32_t(color & 0xFF),
								int32_t(color >> 24)};
	for (int i = 0; i < 4; ++i) {
		AlienwareBlend::Channel& c = blend.channels[i];
		// Must come before the other fields are overwritten, since Value reads them. A red fade
		// from 0 to 200 over 1000 to 2000, restarted at 1500, goes on from 100. Without a
		// duration, start equals end and Value returns from, so from has to be the target.
		c.from = duration == 0 ? targets[i] : AlienwareBlend::Value(c, now);
		c.to = targets[i];
		c.start = now;
		// Added as unsigned, which avoids signed overflow.
		c.end = int32_t(uint32_t(now) + uint32_t(duration));
	}
}

// A result means that the color was not taken: true for bad arguments, a text for a bad mask. An
// accepted color returns nothing.
int l_AlienwareSetUserColor(lua_State* L)
{
	uint32_t mask = 0, color = 0;
	int32_t duration = 0;
	LuaArgsStatus status;
	if (!LuaReadArgRange<1>(L, status, 3, 2, mask, color, duration)) {
		LuaReportArgs(L, "VEX::l_AlienwareSetUserColor", status);
		lua_pushboolean(L, true);
		return 1;
	}
	// Only the low 27 bits may be set, so 0x8000000 is the first mask refused.
	if (mask > 0x7FFFFFF) {
		lua_pushstring(L, "bad location mask");
		return 1;
	}
	std::lock_guard lock(s_blendLock);
	if (!s_blendTask)
		s_blendTask = new AlienwareColorBlend();
	// Read before the flag is cleared, because it decides below whether the task goes back on the
	// schedule.
	const bool wasScheduled = s_scheduled;
	// Removing the task first means that the AddPeriodicTask below cannot register it a second
	// time.
	MOR::RemovePeriodicTask(s_blendTask, false);
	s_scheduled = false;
	const int32_t now = NowMs();
	// Masks must match exactly; overlapping masks are separate blends, lit in the order in which
	// they were first used.
	auto it = std::find_if(s_blends.begin(), s_blends.end(), [mask](const AlienwareBlend& b) { return b.mask == mask; });
	if (it == s_blends.end()) {
		AlienwareBlend blend{};
		// With start and end both 0, Value returns 255 for each channel, so the first fade of a
		// mask begins at white with full brightness.
		for (AlienwareBlend::Channel& c : blend.channels)
			c = {255, 255, 0, 0};
		blend.mask = mask;
		it = s_blends.insert(s_blends.end(), blend);
	}
	Restart(*it, color, now, duration);
	// A color without duration also goes through the schedule if fades were running; the next run
	// lights it along with them.
	if (wasScheduled || duration != 0) {
		s_scheduled = true;
		MOR::AddPeriodicTask(s_blendTask, 16);
	} else {
		// Nothing is fading, so one run on this thread is enough. It takes s_blendLock again,
		// which the recursive mutex allows.
		s_blendTask->Run();
	}
	return 0;
}

} // namespace

int32_t AlienwareBlend::Value(const Channel& c, int32_t t)
{
	// Also keeps the division below from dividing by zero.
	if (c.start == c.end)
		return c.from;
	// Outside the fade the time sticks to the nearer end, and min and max keep the bounds ordered
	// if end lies before start. From 0 to 200 over 1000 to 2000, time 1250 gives 200 * 250 / 1000
	// = 50 and time 3000 gives 200.
	const int64_t at = std::clamp(t, std::min(c.start, c.end), std::max(c.start, c.end));
	// The product is taken in 64 bits, because a color step times a long fade can exceed 32: 255 *
	// 10000000 already does.
	return int32_t(c.from + int64_t(c.to - c.from) * (at - c.start) / (int64_t(c.end) - c.start));
}

uint32_t AlienwareBlend::ColorAt(int32_t t) const
{
	// Clamped to a byte so that no channel can spill into its neighbor when the four are joined in
	// PackColor's layout.
	auto channel = [&](int i) { return uint32_t(std::clamp(Value(channels[i], t), 0, 255)); };
	return channel(3) << 24 | channel(0) << 16 | channel(1) << 8 | channel(2);
}

bool IsAlienwareBlendScheduled()
{
	std::lock_guard lock(s_blendLock);
	return s_scheduled;
}

void AlienwareDone()
{
	// The release has to come before FreeLibrary, which clears the entry it calls.
	if (s_initialized && s_fx.release && s_fx.release() == kLfxSuccess)
		s_initialized = false;
	FreeLibrary();
	// No fade outlives the library's users.
	if (s_blendTask)
		MOR::RemovePeriodicTask(s_blendTask, true);
	// Taken only after the task is removed: Run needs this lock, so holding it during the removal
	// would block a run in progress.
	std::lock_guard lock(s_blendLock);
	s_scheduled = false;
	s_blends.clear();
}

void RegisterAlienwareFunctions(lua_State* L)
{
	static const luaL_Reg functions[] = {
		{"AlienwareLoadLibrary", l_AlienwareLoadLibrary},
		{"AlienwareFreeLibrary", l_AlienwareFreeLibrary},
		{"AlienwareInitialize", l_AlienwareInitialize},
		{"IsAlienwareAvailable", l_IsAlienwareAvailable},
		{"AlienwareRelease", l_AlienwareRelease},
		{"AlienwareReset", l_AlienwareReset},
		{"AlienwareUpdate", l_AlienwareUpdate},
		{"AlienwareUpdateDefault", l_AlienwareUpdateDefault},
		{"AlienwareGetNumDevices", l_AlienwareGetNumDevices},
		{"AlienwareGetDeviceDescription", l_AlienwareGetDeviceDescription},
		{"AlienwareGetNumLights", l_AlienwareGetNumLights},
		{"AlienwareGetLightDescription", l_AlienwareGetLightDescription},
		{"AlienwareGetLightLocation", l_AlienwareGetLightLocation},
		{"AlienwareGetLightColor", l_AlienwareGetLightColor},
		{"AlienwareSetLightColor", l_AlienwareSetLightColor},
		{"AlienwareLight", l_AlienwareLight},
		{"AlienwareSetUserColor", l_AlienwareSetUserColor},
		{"AlienwareGetVersion", l_AlienwareGetVersion},
	};
	// The functions become plain globals, not fields of a module table. The loop knows the array's
	// size, so the list needs no null entry at its end.
	for (const luaL_Reg& f : functions) {
		lua_pushcfunction(L, f.func);
		lua_setglobal(L, f.name);
	}
}

// Constructing this static object hands RegisterAlienwareFunctions to the module registration
// under the name "appAlienware".
static LuaModuleRegistration s_alienwareModule("appAlienware", RegisterAlienwareFunctions);
// Runs in the done list just before the Steam service stops.
static CallbackRegistration<VoidCallback> s_done(DoneCallbacks, "appLighting", AlienwareDone);

} // namespace VEX
