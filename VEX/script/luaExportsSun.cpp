// The engine's script functions of the sky and the lens: where the sun stands
// at a time of day, the day clock, and the six depth-of-field scene
// parameters, set directly, from two focus distances or from a physical
// camera's aperture and focus.
#include <array>
#include <cmath>
#include <mutex>

#include "BT/frame/btRenderEngine.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaExports.h"
#include "VEX/script/luaExportsGeometry.h"
#include "VEX/script/luaThreads.h"
#include "VEX/world/geSceneParams.h"
#include "VEX/world/geViews.h"
#include "lua.hpp"

namespace VEX {

namespace {

constexpr char kGetSunPosName[] = "VEX::l_GetSunPos";
constexpr char kSetTimeOfDayName[] = "VEX::l_SetTimeOfDay";
constexpr char kSetDOFParamsName[] = "VEX::l_SetDOFParams";

// In the order of the 7-argument form and of GetDOFParams.
constexpr const char* kDofParamNames[6] = {"NearDefocusStrength", "NearDefocusDistance", "NearFocusDistance",
	"FarDefocusStrength", "FarFocusDistance", "FarDefocusDistance"};

using DofValues = std::array<int32_t, 6>;

// Radians to whole minutes of arc, the product formed in single precision.
lua_Integer SunArcMinutes(float radians) { return GeoTrunc(double(radians * 60.0f) / 0.017453292519943295); }

// The physical camera of the active view: blend b and strength s in percent.
DofValues PhysicalCameraDof(int32_t b, int32_t s)
{
	BT::TCamera camera;
	if (ViewSet* set = g_ViewSet) {
		std::lock_guard<std::recursive_mutex> guard(g_CameraLock);
		camera = set->View(-1).m_camera;
	}
	const float nearMm = camera.m_near * 1000.0f;
	const float f = 0.0345f / std::tan(camera.m_fovX * 0.5f) * 1000.0f;
	const float sf = float(s) / 100.0f, bf = float(b) / 100.0f;
	const float aperture = f / (1.0f + 254.0f * sf * sf) * 0.059f;
	const float hyperfocal = f * f / aperture + f;
	const float t = bf * bf * (hyperfocal - nearMm) + nearMm;
	if (hyperfocal > t) {
		const float nearD = t * hyperfocal / (t + hyperfocal);
		const float farD = t * hyperfocal / (hyperfocal - t);
		return {s, GeoTrunc(nearD), GeoTrunc((nearD + t) * 0.5f), s, GeoTrunc((farD + t) * 0.5f), GeoTrunc(farD)};
	}
	const float half = hyperfocal * 0.5f;
	const int32_t farMm = GeoTrunc(camera.m_far * 1000.0f);
	return {s, GeoTrunc(half), GeoTrunc((half + t) * 0.5f), 0, farMm, farMm};
}

} // namespace

int l_GetSunPos(lua_State* L)
{
	int32_t t = -1;
	if (lua_gettop(L) == 1)
		if (const char* error = LuaReadArg(L, 1, t))
			return LuaFailNil(L, kGetSunPosName, error);
	const BT::RenderEngine* engine = BT::g_RenderEngine.load(std::memory_order_acquire);
	if (!engine) {
		lua_pushnil(L);
		return 1;
	}
	float azimuth = 0, elevation = 0;
	engine->GetSunPosition(float(t) / 1000.0f, azimuth, elevation);
	lua_pushinteger(L, SunArcMinutes(azimuth));
	lua_pushinteger(L, SunArcMinutes(elevation));
	return 2;
}

int l_SetTimeOfDay(lua_State* L)
{
	LuaArgsStatus status;
	int32_t t = 0, hour = 0;
	LuaCheckArgs(status, L, t, hour);
	if (!status.ok)
		return LuaFailNil(L, kSetTimeOfDayName, status.Text());
	// The day clock divides by the hour length.
	if (hour <= 0)
		return LuaFailNil(L, kSetTimeOfDayName, ErrInvalidParameter);
	BT::RenderEngine* engine = BT::g_RenderEngine.load(std::memory_order_acquire);
	if (!engine)
		return 0;
	const float sinceDayStart = float(t) / 1000.0f / 60.0f * float(hour);
	engine->m_msPerHour.store(hour, std::memory_order_relaxed);
	engine->m_dayStart.store(GameTime() - GeoTrunc(sinceDayStart), std::memory_order_relaxed);
	return 0;
}

int l_SetDOFParams(lua_State* L)
{
	g_SceneParamsDirty = true;
	const int n = lua_gettop(L);
	if (n != 3 && n != 4 && n != 7)
		return 0;
	int32_t args[7] = {};
	for (int i = 0; i < n; ++i)
		if (const char* error = LuaReadArg(L, i + 1, args[i]))
			return LuaFailNil(L, kSetDOFParamsName, error);
	DofValues values;
	if (n == 3) {
		values = PhysicalCameraDof(args[0], args[1]);
	} else if (n == 4) {
		const int32_t d = args[0], e = args[1], s = args[2];
		values = {s, d / 3, d, int32_t(int64_t(s) * 2 / 3), e, int32_t(uint32_t(e) * 3u)};
	} else {
		std::copy(args, args + 6, values.begin());
	}
	const int32_t time = int32_t(uint32_t(GameTime()) + uint32_t(args[n - 1]));
	for (size_t i = 0; i < values.size(); ++i)
		g_ScriptSceneParams.SetComponent(MOR::StrID(kDofParamNames[i]), 0, values[i], time, 0);
	return 0;
}

int l_GetDOFParams(lua_State* L)
{
	for (const char* name : kDofParamNames) {
		const TSceneParamHandle* handle = FindBuiltinSceneParamHandle(name);
		lua_pushinteger(L, handle ? g_ScriptSceneParams.GetParamComponent(*handle, 0, 0) : 0);
	}
	return 6;
}

} // namespace VEX
