/*
 * Defines the script-visible settings of the scene modules, each with its script name and default.
 * All but one are plain values without a callback. The field-of-view easing is the exception: its
 * change callback turns the curve name into a table index and keeps that in an atomic, which the
 * getter returns without touching the string.
 */
#include "BT/frame/btSceneVars.h"

#include <atomic>

#include "MOR/math/crEasing.h"

namespace BT {

namespace {

// Atomic so that the callback and the readers may run on different threads. It stays 0 until the
// callback first stores an index.
std::atomic<uint8_t> s_cameraFovEasing{0};

// The cast holds because this callback is attached to a LuaStr below; on a setting of another type
// it would be undefined behaviour.
void OnCameraFovEasingChanged(VEX::LuaVar* var)
{
	s_cameraFovEasing.store(MOR::GetEasingIndex(static_cast<VEX::LuaStr*>(var)->m_value.c_str()));
}

} // namespace

using VEX::LuaBool;
using VEX::LuaFloat;
using VEX::LuaInt;
using VEX::LuaStr;

LuaInt LightShadowsSize("bt.LightShadowsSize", 4096);
LuaFloat LightShadowsNearZ("bt.LightShadowsNearZ", 0.05f);
LuaInt LightShadowsHighQuality("bt.LightShadowsHighQuality", 8);
LuaInt LightShadowsLowQuality("bt.LightShadowsLowQuality", 128);
LuaInt LightShadowsMaxRenderedEveryFrame("bt.LightShadowsMaxRenderedEveryFrame", 16);
LuaInt LightShadowsContribFadeNormDist("bt.LightShadowsContribFadeNormDist", 4);
LuaInt LightShadowsMinContribDistance("bt.LightShadowsMinContribDistance", 50);
LuaInt LightShadowsOutdoorContribFadeNormDist("bt.LightShadowsOutdoorContribFadeNormDist", 3);
LuaInt LightShadowsDetailLevel("bt.LightShadowsDetailLevel", 3);
LuaInt LightShadowsGOStatistics("bt.LightShadowsGOStatistics", 0);
LuaInt LightShadowsStaticMaps("bt.LightShadowsStaticMaps", 1);
LuaInt LightShadowsStaticObjThreshold("bt.LightShadowsStaticObjThreshold", 60);
LuaInt LightShadowsGatherGranularity("bt.LightShadowsGatherGranularity", 4);
LuaInt LightShadowsBorderPixels("bt.LightShadowsBorderPixels", 6);
LuaInt LightShadowSkipFaces("bt.LightShadowSkipFaces", 1);

LuaInt RenderMapObjects("bt.RenderMapObjects", 1);
LuaInt RenderAlwaysRenderableObjects("bt.RenderAlwaysRenderableObjects", 1);

LuaStr CameraFovEasing("bt.CameraFovEasing", "Linear", OnCameraFovEasingChanged);

// Relaxed order is enough, since the byte stands alone and no other data is published with it.
uint8_t GetCameraFovEasingIndex() { return s_cameraFovEasing.load(std::memory_order_relaxed); }

LuaInt ShowSkinnedDecalSpace("bt.ShowSkinnedDecalSpace", 0);
LuaFloat WindFadeDistanceMultiplier("bt.WindFadeDistanceMultiplier", 2.0f);

LuaInt MinPreprocessInstances("bt.MinPreprocessInstances", 256);
LuaInt RopsPerRecordTask("bt.RopsPerRecordTask", 500);
LuaInt UpdatedInstancesBudget("bt.UpdatedInstancesBudget", -1);
LuaInt MaxUpdatedInstances("bt.MaxUpdatedInstances", 0);

// Zero leaves the range to the scene parameter; other values are thousandths, so 50000 gives a
// range of 50.
LuaInt ShadowRangeOverride("bt.ShadowRangeOverride", 0);
LuaInt ShadowRangeModifier("bt.ShadowRangeModifier", 100);
LuaInt ShadowFadeOutRangePercent("bt.ShadowFadeOutRangePercent", 100);
LuaInt ShadowFrustumExtrude("bt.ShadowFrustumExtrude", 3000);
LuaInt ShadowReceiversRatio("bt.ShadowReceiversRatio", 100);
LuaBool ShadowSDSMEnable("bt.ShadowSDSMEnable", true);
LuaInt ShadowSDSMReadbackLatency("bt.ShadowSDSMReadbackLatency", 2);
LuaInt ShadowSDSMUpdateDelay("bt.ShadowSDSMUpdateDelay", 500);
LuaFloat ShadowSDSMMinDepthMultiple("bt.ShadowSDSMMinDepthMultiple", 0.2f);
LuaFloat ShadowSDSMMaxDepthMultiple("bt.ShadowSDSMMaxDepthMultiple", 10.0f);
LuaInt ShadowCSMCascades("bt.ShadowCSMCascades", 4);
// A comma-separated list of redraw intervals in milliseconds, one per cascade; the last entry also
// serves the cascades after it.
LuaStr ShadowCSMUpdateFrequency("bt.ShadowCSMUpdateFrequency", "0");
LuaInt ShadowCSMRangeMultiplier("bt.ShadowCSMRangeMultiplier", 250);
LuaInt ShadowCSMRangeOverlap("bt.ShadowCSMRangeOverlap", 10);
LuaInt ShadowCSMRangeMinimum("bt.ShadowCSMRangeMinimum", 0);
LuaInt ShadowCSMCenterZ("bt.ShadowCSMCenterZ", 100);
LuaInt ShadowCSMProjectionFit("bt.ShadowCSMProjectionFit", 0);
LuaInt ShadowCSMScissorEnable("bt.ShadowCSMScissorEnable", 1);
// Zero keeps the full size, 50 halves it, and -20 steers shadow time towards 20% of the scene's
// GPU time.
LuaInt ShadowCSMResolutionPercent("bt.ShadowCSMResolutionPercent", 0);
LuaInt ShadowCSMResolutionMinSize("bt.ShadowCSMResolutionMinSize", 1024);
LuaInt ShadowCSMResolutionAdjustFrames("bt.ShadowCSMResolutionAdjustFrames", 15);
LuaInt SunDirSnapping("bt.SunDirSnapping", 0);

} // namespace BT
