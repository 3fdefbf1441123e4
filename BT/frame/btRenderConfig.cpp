/*
 * Defines the renderer's settings as named script variables with their defaults, together with the
 * handlers that some of them call on a change. The handlers that act on the engine do nothing
 * while there is none; the others update a global or another setting directly. The automatic
 * field-of-view limits are also kept in radians, which makes the order of those definitions
 * matter. A registration object sets up the script table and the display functions for a Lua
 * state.
 */
#include "BT/frame/btRenderConfig.h"

#include <algorithm>

#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/shaders/btShaderCache.h"
#include "MOR/core/appRegistry.h"
#include "VEX/script/luaState.h"
#include "lua.hpp"

namespace BT {

namespace {

// Degrees to radians in double precision, stored as float.
float RenderConfigDegreesToRadians(int64_t degrees) { return float(double(degrees) * 0.017453292519943295); }

// Clamps in 64 bits before narrowing. A script value of 5000000000 with a high of 1440 becomes
// 1440; narrowed first, it would wrap to 705032704. Negative values become 0.
int32_t ClampRenderConfigSunSetting(const VEX::LuaInt& var, int32_t high)
{
	return int32_t(std::clamp<int64_t>(var.m_value, 0, high));
}

// Makes the global table "bt" that the render settings' script side lives
// in, and the display and video-mode globals.
void RegisterRenderConfig(lua_State* L)
{
	VEX::LuaGetGlobalTable(L, "bt");
	// The table stays reachable as a global; the pop only restores the stack.
	lua_pop(L, 1);
	RegisterDisplayFunctions(L);
}

// Constructed during static initialization and given the function that sets up a Lua state.
VEX::LuaModuleRegistration s_renderConfigRegistration("btRenderConfig", RegisterRenderConfig);

} // namespace

// Used by settings that existing render objects would not pick up by themselves. Destroying them
// all makes the object visit create new ones when it next needs them, so each such change costs a
// full rebuild. Without an engine the call is skipped and the variable simply holds its value.
void OnRenderObjectConfigChanged(VEX::LuaVar*)
{
	if (g_RenderEngine.load())
		g_FrameFeatures.m_destroyAllRenderObjs();
}

// Recomputes the sun model from the settings as they stand, whichever of them changed.
void OnTimeOfDayConfigChanged(VEX::LuaVar*)
{
	if (RenderEngine* engine = g_RenderEngine.load())
		g_FrameFeatures.m_updateSunModel(*engine);
}

void OnWireframeChanged(VEX::LuaVar*)
{
	// Needs the shader cache as well as the engine, since either may be absent. The reload covers
	// every shader in the cache, not only those a wireframe view would use.
	if (RenderEngine* engine = g_RenderEngine.load(); engine && engine->m_shaderCache)
		engine->m_shaderCache->RequestReloadAll();
}

void OnResolutionUpscaleChanged(VEX::LuaVar*)
{
	// Marks only the upscaler's change bits, so the engine is told what to redo instead of being
	// rebuilt from here.
	if (RenderEngine* engine = g_RenderEngine.load())
		engine->Invalidate(kUpscalerChangeBits);
}

void OnFovAngleAutoMinYChanged(VEX::LuaVar* var)
{
	// The downcast holds only while this handler is attached to a LuaInt, so it must not be given
	// to a LuaFloat or LuaStr. It needs no engine because it writes a global: 40 degrees are
	// stored as about 0.698.
	g_FovAngleAutoMinYRad = RenderConfigDegreesToRadians(static_cast<VEX::LuaInt*>(var)->m_value);
}

void OnFovAngleAutoMaxYChanged(VEX::LuaVar* var)
{
	// Same cast and same condition as for the minimum: 60 degrees are stored as about 1.047.
	// Neither handler compares the two limits.
	g_FovAngleAutoMaxYRad = RenderConfigDegreesToRadians(static_cast<VEX::LuaInt*>(var)->m_value);
}

// Choosing a target also switches its display on. To keep a name set but hidden, a script must set
// bt.ShowRTEnable to 0 after the name, not before it.
void OnShowRTChanged(VEX::LuaVar*) { ShowRTEnable.Set(1); }

SunPathSettings ReadSunPathSettings()
{
	// The values must stay in the order of the structure's members. Five are clamped, so an
	// azimuth of 30000 is read as 21600 and not wrapped around; the minimum shadow altitude is
	// only narrowed to 32 bits. The script variables keep what was set, as the clamping affects
	// only this copy.
	return {ClampRenderConfigSunSetting(TODSunriseTime, 1440), ClampRenderConfigSunSetting(TODSunriseAzi, 21600),
			ClampRenderConfigSunSetting(TODSunsetTime, 1440), ClampRenderConfigSunSetting(TODSunsetAzi, 21600),
			ClampRenderConfigSunSetting(TODSunMaxElevation, 5400), int32_t(TODSunShadowMinAltitude.m_value)};
}

using VEX::CachedLuaInt;
using VEX::LuaFloat;
using VEX::LuaInt;
using VEX::LuaStr;

// Each definition gives the script-side name, the default and, where a change needs immediate
// action, a handler. A setting without a handler takes effect only where its value is read.
LuaInt Shadowmap("bt.Shadowmap", 0);
LuaInt ShadowmapSize("bt.ShadowmapSize", 0);
// Changing this or LightShadows destroys all render objects, unlike the other shadow settings in
// this group.
LuaInt ShadowFromTransparent("bt.ShadowFromTransparent", 1, OnRenderObjectConfigChanged);
LuaInt ShadowPCFSize("bt.ShadowPCFSize", 0);
LuaInt LightShadows("bt.LightShadows", 1, OnRenderObjectConfigChanged);
LuaFloat ShadowSpheresMul("bt.ShadowSpheresMul", 3.0f);
LuaInt DeferMode("bt.DeferMode", 0);
LuaInt DeferFlags("bt.DeferFlags", 0);
LuaInt EnableSubsurfaceScattering("bt.EnableSubsurfaceScattering", 1);
LuaInt EnableCloudsShadow("bt.EnableCloudsShadow", 0);
LuaInt EnableThreePointLighting("bt.EnableThreePointLighting", 0);
LuaInt HeightFog("bt.HeightFog", 1);
LuaInt HeightFogThreshold("bt.HeightFogThreshold", 5);
LuaInt ClearAllRenderTargets("bt.ClearAllRenderTargets", 0);

// No setting in this group has a handler, so switching one leaves the existing render objects in
// place.
LuaInt RenderIce("bt.RenderIce", 0);
LuaInt RenderMirage("bt.RenderMirage", 0);
LuaInt RenderOutsiders("bt.RenderOutsiders", 1);
LuaInt RenderRain("bt.RenderRain", 1);
LuaInt RenderTerrain("bt.RenderTerrain", 1);
LuaInt RenderTerrainShadows("bt.RenderTerrainShadows", 1);
LuaInt RenderBillboards("bt.RenderBillboards", 1);
LuaInt RenderBillboardShadows("bt.RenderBillboardShadows", 1);
LuaInt RenderDecals("bt.RenderDecals", 1);
LuaInt RenderSkinned("bt.RenderSkinned", 1);
LuaInt RenderUnskinned("bt.RenderUnskinned", 1);
LuaInt RenderCodeRenderables("bt.RenderCodeRenderables", 1);
LuaInt RenderLights("bt.RenderLights", 1);
LuaInt RenderSky("bt.RenderSky", 1);
LuaInt RenderParticles("bt.RenderParticles", 1);
LuaInt SimulateParticles("bt.SimulateParticles", 1);
LuaInt MapRenderObjects("bt.MapRenderObjects", 1);
LuaInt ObjectCull("bt.ObjectCull", 1);
LuaInt SortPatches("bt.SortPatches", 1);
LuaInt BuildSSO("bt.BuildSSO", 0);
LuaInt UseSSO("bt.UseSSO", 1);
LuaInt ShowSSO("bt.ShowSSO", 0);

LuaInt TerrainTexture("bt.TerrainTexture", 1);
LuaInt TerrainDebugDraw("bt.TerrainDebugDraw", 0);
LuaInt TerrainDebug3DDraw("bt.TerrainDebug3DDraw", 0);
LuaInt TerrainDebugAlphaPerc("bt.TerrainDebugAlphaPerc", 60);
// The minimum and maximum are independent variables and nothing here keeps them in order, so code
// that uses the range must cope with a minimum above the maximum.
LuaInt TerrainDistortedMinNormalRange("bt.TerrainDistortedMinNormalRange", 100);
LuaInt TerrainDistortedMaxNormalRange("bt.TerrainDistortedMaxNormalRange", 10000);
LuaInt MaxVisHeight("bt.MaxVisHeight", 5);

LuaInt RenderBSpheres("bt.RenderBSpheres", 0);
LuaInt RenderOBBs("bt.RenderOBBs", 0);
LuaInt ShowSurfaces("bt.ShowSurfaces", 0);
LuaStr ShowSurfacesType("bt.ShowSurfacesType", "blockpass");
LuaInt ShowSurfacesDepthTest("bt.ShowSurfacesDepthTest", 1);
LuaInt ShowSurfacesZFightingBias("bt.ShowSurfacesZFightingBias", 1);
LuaFloat ShowSurfacesRange("bt.ShowSurfacesRange", 0.0f);
LuaInt ShowBlockPass("bt.ShowBlockPass", 0);
LuaInt ShowWalk("bt.ShowWalk", 0);
LuaInt ShowBuildSurfaces("bt.ShowBuildSurfaces", 0);
LuaInt ShowCollisionSurfaces("bt.ShowCollisionSurfaces", 0);
LuaInt ShowColliders("bt.ShowColliders", 0);
LuaFloat ShowCollidersRange("bt.ShowCollidersRange", 64.0f);
LuaInt ShowSelectionCollisions("bt.ShowSelectionCollisions", 0);
LuaInt ShowSpots("bt.ShowSpots", 0);
LuaInt ParticlesRenderBSpheres("bt.ParticlesRenderBSpheres", 0);
LuaInt DecalsRenderBoxes("bt.DecalsRenderBoxes", 0);
// Each change asks for a reload of all shaders, so this is not a setting to toggle every frame.
LuaInt Wireframe("bt.Wireframe", 0, OnWireframeChanged);
LuaStr ShowRT("bt.ShowRT", "", OnShowRTChanged);
LuaInt ShowRTSize("bt.ShowRTSize", 0);
// Raised by the handler of ShowRT. It has no handler itself, so clearing it leaves the chosen name
// in place and the handler's Set does not trigger another one.
LuaInt ShowRTEnable("bt.ShowRTEnable", 0);
LuaInt DebugPixelDensity("bt.DebugPixelDensity", 0);
LuaInt FadeCullRadiusDebug("bt.FadeCullRadiusDebug", 0);
LuaInt LightsClusterWireframe("bt.LightsClusterWireframe", 0);
LuaStr LightsClusterDebug("bt.LightsClusterDebug", "");

// This and the next five settings share one handler, so a script that changes several of them may
// have the sun model updated once for each. The defaults lie inside the ranges that
// ReadSunPathSettings clamps to, so they pass through unchanged.
LuaInt TODSunriseTime("bt.TODSunriseTime", 360, OnTimeOfDayConfigChanged);
LuaInt TODSunriseAzi("bt.TODSunriseAzi", 3720, OnTimeOfDayConfigChanged);
LuaInt TODSunsetTime("bt.TODSunsetTime", 1247, OnTimeOfDayConfigChanged);
LuaInt TODSunsetAzi("bt.TODSunsetAzi", 17880, OnTimeOfDayConfigChanged);
LuaInt TODSunMaxElevation("bt.TODSunMaxElevation", 4020, OnTimeOfDayConfigChanged);
LuaInt TODSunShadowMinAltitude("bt.TODSunShadowMinAltitude", 900, OnTimeOfDayConfigChanged);
// Has no handler, so a change here does not by itself update the sun model.
LuaInt TODNorthRotation("bt.TODNorthRotation", 0);
LuaInt TODForceTime("bt.TODForceTime", -1);

CachedLuaInt EnablePostprocess("bt.EnablePostprocess", 1);
LuaInt EnablePostProcAA("bt.EnablePostProcAA", 1);
LuaInt EnablePostProcBloom("bt.EnablePostProcBloom", 1);
LuaInt EnablePostProcDOF("bt.EnablePostProcDOF", 0);
LuaInt EnablePostProcDistanceBlur("bt.EnablePostProcDistanceBlur", 0);
LuaInt EnablePostProcRadialBlur("bt.EnablePostProcRadialBlur", 0);
LuaInt EnablePostProcVignette("bt.EnablePostProcVignette", 1);
LuaInt EnablePostProcExposureSplit("bt.EnablePostProcExposureSplit", 0);
LuaInt EnablePostProcScreenBlur("bt.EnablePostProcScreenBlur", 0);
LuaInt EnableObjectMarking("bt.EnableObjectMarking", 1);
LuaInt EnableContourInner("bt.EnableContourInner", 1);
LuaInt EnableContourOuter("bt.EnableContourOuter", 1);
// The only setting in this group with a handler: another upscaler name invalidates the engine's
// upscaler state.
LuaStr ResolutionUpscale("bt.ResolutionUpscale", "fsr", OnResolutionUpscaleChanged);
// Changing the percentage does not go through the upscaler's handler, so whatever depends on it
// must read the value itself.
LuaInt ResolutionPercent("bt.ResolutionPercent", 100);
LuaFloat Sharpness("bt.Sharpness", 0.0f);
LuaFloat PostProcMotionReactivity("bt.PostProcMotionReactivity", 0.65f);
LuaFloat UIMotionReactivity("bt.UIMotionReactivity", 0.07f);
LuaInt MipmapLodBias("bt.MipmapLodBias", 0);
LuaInt Anisotropy("bt.Anisotropy", 0);

// Switching LOD use or moving either cap rebuilds all render objects, while the tolerance and the
// distance modifiers do not go through that handler.
LuaInt UseObjectLOD("bt.UseObjectLOD", 1, OnRenderObjectConfigChanged);
LuaInt LODToleranceObjects("bt.LODToleranceObjects", 10);
// The caps are not checked against each other here, and changing both may destroy the render
// objects twice.
LuaInt ObjectLODCapMin("bt.ObjectLODCapMin", 0, OnRenderObjectConfigChanged);
LuaInt ObjectLODCapMax("bt.ObjectLODCapMax", 100, OnRenderObjectConfigChanged);
LuaInt LODDistanceModifier("bt.LODDistanceModifier", 100);
LuaInt DistanceModifier("bt.DistanceModifier", 100);
LuaInt BillboardDistanceModifier("bt.BillboardDistanceModifier", 12, OnBillboardDistanceModifierChanged);
LuaInt AutoFadeDistance("bt.AutoFadeDistance", 192);
LuaInt MinAutoFadeDistance("bt.MinAutoFadeDistance", 10);
LuaInt FadeNeverRadius("bt.FadeNeverRadius", 1500);
LuaInt FadeCullRadius("bt.FadeCullRadius", 175);
LuaInt FXDetailThreshold("bt.FXDetailThreshold", 0);
LuaInt RefractionRenderTargetSize("bt.RefractionRenderTargetSize", 50);
LuaInt MaxTextures("bt.MaxTextures", 25000);

// By default 2000 below MaxParticles. Nothing here enforces that gap, so a script that lowers the
// maximum should lower the target with it.
LuaInt TargetParticles("bt.TargetParticles", 14000);
LuaInt MaxParticles("bt.MaxParticles", 16000);
LuaInt MaxDecalParticles("bt.MaxDecalParticles", 1000);
LuaInt ParticlesGameTime("bt.ParticlesGameTime", 0);

LuaInt SkyCelestialPoleRightAscension("bt.SkyCelestialPoleRightAscension", 0);
LuaInt SkyCelestialPoleDeclination("bt.SkyCelestialPoleDeclination", 324000);
LuaInt SkyCelestialPoleDebug("bt.SkyCelestialPoleDebug", 0);
LuaInt HDRCubemapMipCount("bt.HDRCubemapMipCount", 10);

// The near and far values are stored as the script gives them, with no check here that near is
// above 0 or below far.
LuaInt NearZ("bt.NearZ", 100);
LuaInt FarZ("bt.FarZ", 700000);
LuaInt FovAngle("bt.FovAngle", 5400);
LuaInt FovAngleAutoLimits("bt.FovAngleAutoLimits", 0);
// An integer setting, so the limit can be moved only in whole degrees.
LuaInt FovAngleAutoMinY("bt.FovAngleAutoMinY", 40, OnFovAngleAutoMinYChanged);
// Must follow the definition of FovAngleAutoMinY: variables in one source file are initialized
// from top to bottom, and placed above it this would read the setting before its constructor had
// run. Afterwards the change handler keeps the two in step.
float g_FovAngleAutoMinYRad = RenderConfigDegreesToRadians(FovAngleAutoMinY.m_value);
LuaInt FovAngleAutoMaxY("bt.FovAngleAutoMaxY", 60, OnFovAngleAutoMaxYChanged);
// Tied to the line above in the same way, and starts at about 1.047 for 60 degrees. Code that
// changes the limit should go through the script variable, as writing this global alone leaves the
// two apart.
float g_FovAngleAutoMaxYRad = RenderConfigDegreesToRadians(FovAngleAutoMaxY.m_value);
LuaInt Ortho("bt.Ortho", 0);
LuaInt OrthoX("bt.OrthoX", 512000);
LuaInt OrthoYScale("bt.OrthoYScale", 1000);

LuaInt InterfaceInScreenshot("bt.InterfaceInScreenshot", 0);
// The script name has an underscore that the C++ name lacks, here and in the next setting, so a
// search for one does not find the other.
LuaInt UILNumVertices("bt.UIL_NumVertices", 1024);
LuaInt UILDoGrow("bt.UIL_DoGrow", 1);
LuaInt FpsCounter("bt.FpsCounter", 0);
LuaInt FpsCounterPos("bt.FpsCounterPos", 1);
LuaInt UtilizationBar("bt.UtilizationBar", 1);
LuaInt CRProgressBarDistance("bt.CRProgressBarDistance", 10000);
LuaInt MaxTimers("bt.MaxTimers", 0);

LuaInt RenderStatsSmoothing("bt.RenderStatsSmoothing", 10);
LuaInt RenderStatsFrameTimeCPU("bt.RenderStatsFrameTimeCPU", 0);
LuaInt RenderStatsFrameTimeGPU("bt.RenderStatsFrameTimeGPU", 0);
LuaInt RenderStatsExecuteTimeGPUScene("bt.RenderStatsExecuteTimeGPUScene", 0);
LuaInt RenderStatsExecuteTimeGPUShadowMaps("bt.RenderStatsExecuteTimeGPUShadowMaps", 0);
LuaInt EnableGPUProfiler("bt.EnableGPUProfiler", 0);

LuaInt LightsCull("bt.LightsCull", 1);
LuaInt LightsRadiusModifier("bt.LightsRadiusModifier", 100);
LuaInt LightsClusterNearZ("bt.LightsClusterNearZ", 20);
// The two far limits are separate settings without handlers, and their order is not enforced here.
LuaInt LightsClusterFarZMin("bt.LightsClusterFarZMin", 100);
LuaInt LightsClusterFarZMax("bt.LightsClusterFarZMax", 500);
LuaInt LightsDistantTileThreshold("bt.LightsDistantTileThreshold", 100);

} // namespace BT
