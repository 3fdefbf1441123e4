// The settings of the scene modules: local-light shadows, object gathering,
// code-built renderables, entity-mesh render objects, render queues and sun
// shadows. Each exists with its default from static initialisation on;
// scripts read and change them by name. Only "bt.CameraFovEasing" has a
// change callback.
#pragma once
#include "MOR/core/appConfig.h"

namespace BT {

// Local-light shadows.
extern VEX::LuaInt LightShadowsSize;                      // "bt.LightShadowsSize": atlas side in texels, 0 none
extern VEX::LuaFloat LightShadowsNearZ;                   // "bt.LightShadowsNearZ", metres
extern VEX::LuaInt LightShadowsHighQuality;               // "bt.LightShadowsHighQuality": tile budget
extern VEX::LuaInt LightShadowsLowQuality;                // "bt.LightShadowsLowQuality": tile budget
extern VEX::LuaInt LightShadowsMaxRenderedEveryFrame;     // "bt.LightShadowsMaxRenderedEveryFrame"
extern VEX::LuaInt LightShadowsContribFadeNormDist;       // "bt.LightShadowsContribFadeNormDist", light ranges
extern VEX::LuaInt LightShadowsMinContribDistance;        // "bt.LightShadowsMinContribDistance", metres
extern VEX::LuaInt LightShadowsOutdoorContribFadeNormDist; // "bt.LightShadowsOutdoorContribFadeNormDist"
extern VEX::LuaInt LightShadowsDetailLevel;               // "bt.LightShadowsDetailLevel"
extern VEX::LuaInt LightShadowsGOStatistics;              // "bt.LightShadowsGOStatistics"
extern VEX::LuaInt LightShadowsStaticMaps;                // "bt.LightShadowsStaticMaps"
extern VEX::LuaInt LightShadowsStaticObjThreshold;        // "bt.LightShadowsStaticObjThreshold", frames
extern VEX::LuaInt LightShadowsGatherGranularity;         // "bt.LightShadowsGatherGranularity"
extern VEX::LuaInt LightShadowsBorderPixels;              // "bt.LightShadowsBorderPixels", texels
extern VEX::LuaInt LightShadowSkipFaces;                  // "bt.LightShadowSkipFaces"

// Object gathering.
extern VEX::LuaInt RenderMapObjects;              // "bt.RenderMapObjects"
extern VEX::LuaInt RenderAlwaysRenderableObjects; // "bt.RenderAlwaysRenderableObjects"

// Code-built renderables: the field-of-view easing curve, and its index in
// the easing table that the change callback keeps.
extern VEX::LuaStr CameraFovEasing; // "bt.CameraFovEasing"
uint8_t GetCameraFovEasingIndex();

// Entity-mesh render objects.
extern VEX::LuaInt ShowSkinnedDecalSpace;         // "bt.ShowSkinnedDecalSpace"
extern VEX::LuaFloat WindFadeDistanceMultiplier;  // "bt.WindFadeDistanceMultiplier"

// Render queues and instances.
extern VEX::LuaInt MinPreprocessInstances; // "bt.MinPreprocessInstances"
extern VEX::LuaInt RopsPerRecordTask;      // "bt.RopsPerRecordTask"
extern VEX::LuaInt UpdatedInstancesBudget; // "bt.UpdatedInstancesBudget": 0 or less, unlimited
extern VEX::LuaInt MaxUpdatedInstances;    // "bt.MaxUpdatedInstances": the largest count seen

// Sun shadows.
extern VEX::LuaInt ShadowRangeOverride;              // "bt.ShadowRangeOverride"
extern VEX::LuaInt ShadowRangeModifier;              // "bt.ShadowRangeModifier", percent
extern VEX::LuaInt ShadowFadeOutRangePercent;        // "bt.ShadowFadeOutRangePercent"
extern VEX::LuaInt ShadowFrustumExtrude;             // "bt.ShadowFrustumExtrude"
extern VEX::LuaInt ShadowReceiversRatio;             // "bt.ShadowReceiversRatio", percent
extern VEX::LuaBool ShadowSDSMEnable;                // "bt.ShadowSDSMEnable"
extern VEX::LuaInt ShadowSDSMReadbackLatency;        // "bt.ShadowSDSMReadbackLatency", frames
extern VEX::LuaInt ShadowSDSMUpdateDelay;            // "bt.ShadowSDSMUpdateDelay", ms
extern VEX::LuaFloat ShadowSDSMMinDepthMultiple;     // "bt.ShadowSDSMMinDepthMultiple"
extern VEX::LuaFloat ShadowSDSMMaxDepthMultiple;     // "bt.ShadowSDSMMaxDepthMultiple"
extern VEX::LuaInt ShadowCSMCascades;                // "bt.ShadowCSMCascades"
extern VEX::LuaStr ShadowCSMUpdateFrequency;         // "bt.ShadowCSMUpdateFrequency"
extern VEX::LuaInt ShadowCSMRangeMultiplier;         // "bt.ShadowCSMRangeMultiplier", percent
extern VEX::LuaInt ShadowCSMRangeOverlap;            // "bt.ShadowCSMRangeOverlap", percent
extern VEX::LuaInt ShadowCSMRangeMinimum;            // "bt.ShadowCSMRangeMinimum"
extern VEX::LuaInt ShadowCSMCenterZ;                 // "bt.ShadowCSMCenterZ", x 0.01
extern VEX::LuaInt ShadowCSMProjectionFit;           // "bt.ShadowCSMProjectionFit"
extern VEX::LuaInt ShadowCSMScissorEnable;           // "bt.ShadowCSMScissorEnable"
extern VEX::LuaInt ShadowCSMResolutionPercent;       // "bt.ShadowCSMResolutionPercent", x 0.01
extern VEX::LuaInt ShadowCSMResolutionMinSize;       // "bt.ShadowCSMResolutionMinSize", texels
extern VEX::LuaInt ShadowCSMResolutionAdjustFrames;  // "bt.ShadowCSMResolutionAdjustFrames"
extern VEX::LuaInt SunDirSnapping;                   // "bt.SunDirSnapping"

} // namespace BT
