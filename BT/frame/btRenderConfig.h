// The renderer's general settings: the "bt." variables that scripts set by
// name and engine code reads directly, with their change callbacks, and the
// script module "btRenderConfig" that makes the global table "bt".
//
// A handful of "bt." variables live with the one module that reads them (the
// frame-rate cap in btRenderEngine.cpp, the shader settings with the shader
// cache, the animation cross-fade and deposition with the game objects, the
// field-of-view easing with the scene settings); every other one is here.
// Each name is defined once. Callbacks that act on the render engine do
// nothing while it does not exist: the value waits for the engine to read it.
#pragma once
#include <cstdint>
#include <vector>

#include "MOR/core/appConfig.h"

struct lua_State;

namespace BT {

struct TAdapterDesc;

// The display, video-mode and adapter script globals (btRenderConfigDisplays.cpp).
void RegisterDisplayFunctions(lua_State* L);
// The adapter that matches best: the same vendor, device and local id, else
// the first with the same vendor and device, else 0; -1 for an empty list.
int32_t FindRenderDeviceAdapter(const std::vector<TAdapterDesc>& adapters, uint32_t vendorId, uint32_t deviceId,
								uint64_t localId);
// The interface names with at least one adapter, in kind order; a
// "-graphicsapi" name on the command line that is among them narrows the list
// to it.
std::vector<const char*> GetSupportedGraphicsApis();

// "bt.FovAngleAutoMinY" and "bt.FovAngleAutoMaxY" in radians: the vertical
// clamp of the automatic field of view (TCameraFov::Update).
extern float g_FovAngleAutoMinYRad;
extern float g_FovAngleAutoMaxYRad;

// The change callbacks.
// Every map object gets its render object anew when it is next drawn.
void OnRenderObjectConfigChanged(VEX::LuaVar* var);
// The sun path is recomputed from the time-of-day settings.
void OnTimeOfDayConfigChanged(VEX::LuaVar* var);
// The shader cache reloads every shader.
void OnWireframeChanged(VEX::LuaVar* var);
// The next frame rebuilds what depends on the upscaler.
void OnResolutionUpscaleChanged(VEX::LuaVar* var);
void OnFovAngleAutoMinYChanged(VEX::LuaVar* var);
void OnFovAngleAutoMaxYChanged(VEX::LuaVar* var);
// Naming a render target to show switches the display on.
void OnShowRTChanged(VEX::LuaVar* var);

// What the sun path takes of the time-of-day settings: the two times clamped
// to 0..1440 minutes of the day, the two azimuths to 0..21600 minutes of arc,
// the highest elevation to 0..5400; the lowest shadow altitude as it is.
struct SunPathSettings {
	int32_t m_sunriseTime, m_sunriseAzimuth;
	int32_t m_sunsetTime, m_sunsetAzimuth;
	int32_t m_maxElevation;
	int32_t m_shadowMinAltitude;
};
SunPathSettings ReadSunPathSettings();

// The pending-change bits the upscaler choice raises: all of the second
// 16-bit group but its top bit.
inline constexpr uint64_t kUpscalerChangeBits = uint64_t(0x7FFF) << 16;
// Shadows and shading.
extern VEX::LuaInt Shadowmap;                  // "bt.Shadowmap"
extern VEX::LuaInt ShadowmapSize;              // "bt.ShadowmapSize"
extern VEX::LuaInt ShadowFromTransparent;      // "bt.ShadowFromTransparent"
extern VEX::LuaInt ShadowPCFSize;              // "bt.ShadowPCFSize"
extern VEX::LuaInt LightShadows;               // "bt.LightShadows"
extern VEX::LuaFloat ShadowSpheresMul;         // "bt.ShadowSpheresMul"
extern VEX::LuaInt DeferMode;                  // "bt.DeferMode"
extern VEX::LuaInt DeferFlags;                 // "bt.DeferFlags"
extern VEX::LuaInt EnableSubsurfaceScattering; // "bt.EnableSubsurfaceScattering"
extern VEX::LuaInt EnableCloudsShadow;         // "bt.EnableCloudsShadow"
extern VEX::LuaInt EnableThreePointLighting;   // "bt.EnableThreePointLighting"
extern VEX::LuaInt HeightFog;                  // "bt.HeightFog"
extern VEX::LuaInt HeightFogThreshold;         // "bt.HeightFogThreshold"
extern VEX::LuaInt ClearAllRenderTargets;      // "bt.ClearAllRenderTargets"

// Scene content switches: 0 leaves the content out.
extern VEX::LuaInt RenderIce;              // "bt.RenderIce"
extern VEX::LuaInt RenderMirage;           // "bt.RenderMirage"
extern VEX::LuaInt RenderOutsiders;        // "bt.RenderOutsiders"
extern VEX::LuaInt RenderRain;             // "bt.RenderRain"
extern VEX::LuaInt RenderTerrain;          // "bt.RenderTerrain"
extern VEX::LuaInt RenderTerrainShadows;   // "bt.RenderTerrainShadows"
extern VEX::LuaInt RenderBillboards;       // "bt.RenderBillboards"
extern VEX::LuaInt RenderBillboardShadows; // "bt.RenderBillboardShadows"
extern VEX::LuaInt RenderDecals;           // "bt.RenderDecals"
extern VEX::LuaInt RenderSkinned;          // "bt.RenderSkinned"
extern VEX::LuaInt RenderUnskinned;        // "bt.RenderUnskinned"
extern VEX::LuaInt RenderCodeRenderables;  // "bt.RenderCodeRenderables"
extern VEX::LuaInt RenderLights;           // "bt.RenderLights"
extern VEX::LuaInt RenderSky;              // "bt.RenderSky"
extern VEX::LuaInt RenderParticles;        // "bt.RenderParticles"
extern VEX::LuaInt SimulateParticles;      // "bt.SimulateParticles"
extern VEX::LuaInt MapRenderObjects;       // "bt.MapRenderObjects"
extern VEX::LuaInt ObjectCull;             // "bt.ObjectCull"
extern VEX::LuaInt SortPatches;            // "bt.SortPatches"
extern VEX::LuaInt BuildSSO;               // "bt.BuildSSO"
extern VEX::LuaInt UseSSO;                 // "bt.UseSSO"
extern VEX::LuaInt ShowSSO;                // "bt.ShowSSO"

// Terrain.
extern VEX::LuaInt TerrainTexture;                 // "bt.TerrainTexture"
extern VEX::LuaInt TerrainDebugDraw;               // "bt.TerrainDebugDraw"
extern VEX::LuaInt TerrainDebug3DDraw;             // "bt.TerrainDebug3DDraw"
extern VEX::LuaInt TerrainDebugAlphaPerc;          // "bt.TerrainDebugAlphaPerc"
extern VEX::LuaInt TerrainDistortedMinNormalRange; // "bt.TerrainDistortedMinNormalRange"
extern VEX::LuaInt TerrainDistortedMaxNormalRange; // "bt.TerrainDistortedMaxNormalRange"
extern VEX::LuaInt MaxVisHeight;                   // "bt.MaxVisHeight"

// Debug views.
extern VEX::LuaInt RenderBSpheres;            // "bt.RenderBSpheres"
extern VEX::LuaInt RenderOBBs;                // "bt.RenderOBBs"
extern VEX::LuaInt ShowSurfaces;              // "bt.ShowSurfaces"
extern VEX::LuaStr ShowSurfacesType;          // "bt.ShowSurfacesType"
extern VEX::LuaInt ShowSurfacesDepthTest;     // "bt.ShowSurfacesDepthTest"
extern VEX::LuaInt ShowSurfacesZFightingBias; // "bt.ShowSurfacesZFightingBias"
extern VEX::LuaFloat ShowSurfacesRange;       // "bt.ShowSurfacesRange"
extern VEX::LuaInt ShowBlockPass;             // "bt.ShowBlockPass"
extern VEX::LuaInt ShowWalk;                  // "bt.ShowWalk"
extern VEX::LuaInt ShowBuildSurfaces;         // "bt.ShowBuildSurfaces"
extern VEX::LuaInt ShowCollisionSurfaces;     // "bt.ShowCollisionSurfaces"
extern VEX::LuaInt ShowColliders;             // "bt.ShowColliders"
extern VEX::LuaFloat ShowCollidersRange;      // "bt.ShowCollidersRange"
extern VEX::LuaInt ShowSelectionCollisions;   // "bt.ShowSelectionCollisions"
extern VEX::LuaInt ShowSpots;                 // "bt.ShowSpots"
extern VEX::LuaInt ParticlesRenderBSpheres;   // "bt.ParticlesRenderBSpheres"
extern VEX::LuaInt DecalsRenderBoxes;         // "bt.DecalsRenderBoxes"
extern VEX::LuaInt Wireframe;                 // "bt.Wireframe"
extern VEX::LuaStr ShowRT;                    // "bt.ShowRT"
extern VEX::LuaInt ShowRTSize;                // "bt.ShowRTSize"
extern VEX::LuaInt ShowRTEnable;              // "bt.ShowRTEnable"
extern VEX::LuaInt DebugPixelDensity;         // "bt.DebugPixelDensity"
extern VEX::LuaInt FadeCullRadiusDebug;       // "bt.FadeCullRadiusDebug"
extern VEX::LuaInt LightsClusterWireframe;    // "bt.LightsClusterWireframe"
extern VEX::LuaStr LightsClusterDebug;        // "bt.LightsClusterDebug"

// Time of day: times in minutes of the day, angles in minutes of arc. The sun path clamps what it reads.
extern VEX::LuaInt TODSunriseTime;          // "bt.TODSunriseTime"
extern VEX::LuaInt TODSunriseAzi;           // "bt.TODSunriseAzi"
extern VEX::LuaInt TODSunsetTime;           // "bt.TODSunsetTime"
extern VEX::LuaInt TODSunsetAzi;            // "bt.TODSunsetAzi"
extern VEX::LuaInt TODSunMaxElevation;      // "bt.TODSunMaxElevation"
extern VEX::LuaInt TODSunShadowMinAltitude; // "bt.TODSunShadowMinAltitude"
extern VEX::LuaInt TODNorthRotation;        // "bt.TODNorthRotation"
extern VEX::LuaInt TODForceTime;            // "bt.TODForceTime"

// Post-processing and upscaling; the post-process module asks the scripts to
// rebuild its graph when most of these change.
extern VEX::CachedLuaInt EnablePostprocess;     // "bt.EnablePostprocess"
extern VEX::LuaInt EnablePostProcAA;            // "bt.EnablePostProcAA"
extern VEX::LuaInt EnablePostProcBloom;         // "bt.EnablePostProcBloom"
extern VEX::LuaInt EnablePostProcDOF;           // "bt.EnablePostProcDOF"
extern VEX::LuaInt EnablePostProcDistanceBlur;  // "bt.EnablePostProcDistanceBlur"
extern VEX::LuaInt EnablePostProcRadialBlur;    // "bt.EnablePostProcRadialBlur"
extern VEX::LuaInt EnablePostProcVignette;      // "bt.EnablePostProcVignette"
extern VEX::LuaInt EnablePostProcExposureSplit; // "bt.EnablePostProcExposureSplit"
extern VEX::LuaInt EnablePostProcScreenBlur;    // "bt.EnablePostProcScreenBlur"
extern VEX::LuaInt EnableObjectMarking;         // "bt.EnableObjectMarking"
extern VEX::LuaInt EnableContourInner;          // "bt.EnableContourInner"
extern VEX::LuaInt EnableContourOuter;          // "bt.EnableContourOuter"
// The depth prepass: on, its pixel threshold, terrain in it; the frame copies
// them. They belong to the DLSS module (btDlss.cpp).
extern VEX::LuaInt DepthPrepass;                // "bt.DepthPrepass"
extern VEX::LuaInt DepthPrepassPixelThreshold;  // "bt.DepthPrepassPixelThreshold"
extern VEX::LuaInt DepthPrepassTerrain;         // "bt.DepthPrepassTerrain"
extern VEX::LuaStr ResolutionUpscale;           // "bt.ResolutionUpscale"
extern VEX::LuaInt ResolutionPercent;           // "bt.ResolutionPercent"
extern VEX::LuaFloat Sharpness;                 // "bt.Sharpness"
extern VEX::LuaFloat PostProcMotionReactivity;  // "bt.PostProcMotionReactivity"
extern VEX::LuaFloat UIMotionReactivity;        // "bt.UIMotionReactivity"
extern VEX::LuaInt MipmapLodBias;               // "bt.MipmapLodBias"
extern VEX::LuaInt Anisotropy;                  // "bt.Anisotropy"

// Level of detail, distances and fading; modifiers in percent.
extern VEX::LuaInt UseObjectLOD;               // "bt.UseObjectLOD"
extern VEX::LuaInt LODToleranceObjects;        // "bt.LODToleranceObjects"
extern VEX::LuaInt ObjectLODCapMin;            // "bt.ObjectLODCapMin"
extern VEX::LuaInt ObjectLODCapMax;            // "bt.ObjectLODCapMax"
extern VEX::LuaInt LODDistanceModifier;        // "bt.LODDistanceModifier"
extern VEX::LuaInt DistanceModifier;           // "bt.DistanceModifier"
extern VEX::LuaInt BillboardDistanceModifier;  // "bt.BillboardDistanceModifier"
extern VEX::LuaInt AutoFadeDistance;           // "bt.AutoFadeDistance"
extern VEX::LuaInt MinAutoFadeDistance;        // "bt.MinAutoFadeDistance"
extern VEX::LuaInt FadeNeverRadius;            // "bt.FadeNeverRadius"
extern VEX::LuaInt FadeCullRadius;             // "bt.FadeCullRadius"
extern VEX::LuaInt FXDetailThreshold;          // "bt.FXDetailThreshold"
extern VEX::LuaInt RefractionRenderTargetSize; // "bt.RefractionRenderTargetSize"
extern VEX::LuaInt MaxTextures;                // "bt.MaxTextures"

// Particles.
extern VEX::LuaInt TargetParticles;   // "bt.TargetParticles"
extern VEX::LuaInt MaxParticles;      // "bt.MaxParticles"
extern VEX::LuaInt MaxDecalParticles; // "bt.MaxDecalParticles"
extern VEX::LuaInt ParticlesGameTime; // "bt.ParticlesGameTime"

// Sky and environment.
extern VEX::LuaInt SkyCelestialPoleRightAscension; // "bt.SkyCelestialPoleRightAscension"
extern VEX::LuaInt SkyCelestialPoleDeclination;    // "bt.SkyCelestialPoleDeclination"
extern VEX::LuaInt SkyCelestialPoleDebug;          // "bt.SkyCelestialPoleDebug"
extern VEX::LuaInt HDRCubemapMipCount;             // "bt.HDRCubemapMipCount"

// Camera projection: distances in millimetres, "bt.FovAngle" in minutes of arc, the automatic limits in degrees.
extern VEX::LuaInt NearZ;              // "bt.NearZ"
extern VEX::LuaInt FarZ;               // "bt.FarZ"
extern VEX::LuaInt FovAngle;           // "bt.FovAngle"
extern VEX::LuaInt FovAngleAutoLimits; // "bt.FovAngleAutoLimits"
extern VEX::LuaInt FovAngleAutoMinY;   // "bt.FovAngleAutoMinY"
extern VEX::LuaInt FovAngleAutoMaxY;   // "bt.FovAngleAutoMaxY"
extern VEX::LuaInt Ortho;              // "bt.Ortho"
extern VEX::LuaInt OrthoX;             // "bt.OrthoX"
extern VEX::LuaInt OrthoYScale;        // "bt.OrthoYScale"

// Interface, overlays and frame pacing.
extern VEX::LuaInt InterfaceInScreenshot; // "bt.InterfaceInScreenshot"
extern VEX::LuaInt UILNumVertices;        // "bt.UIL_NumVertices"
extern VEX::LuaInt UILDoGrow;             // "bt.UIL_DoGrow"
extern VEX::LuaInt FpsCounter;            // "bt.FpsCounter"
extern VEX::LuaInt FpsCounterPos;         // "bt.FpsCounterPos"
extern VEX::LuaInt UtilizationBar;        // "bt.UtilizationBar"
extern VEX::LuaInt CRProgressBarDistance; // "bt.CRProgressBarDistance"
extern VEX::LuaInt MaxTimers;             // "bt.MaxTimers"

// Render statistics: outputs of the frame loop, averaged over "bt.RenderStatsSmoothing" frames.
extern VEX::LuaInt RenderStatsSmoothing;                // "bt.RenderStatsSmoothing"
extern VEX::LuaInt RenderStatsFrameTimeCPU;             // "bt.RenderStatsFrameTimeCPU"
extern VEX::LuaInt RenderStatsFrameTimeGPU;             // "bt.RenderStatsFrameTimeGPU"
extern VEX::LuaInt RenderStatsExecuteTimeGPUScene;      // "bt.RenderStatsExecuteTimeGPUScene"
extern VEX::LuaInt RenderStatsExecuteTimeGPUShadowMaps; // "bt.RenderStatsExecuteTimeGPUShadowMaps"
extern VEX::LuaInt EnableGPUProfiler;                   // "bt.EnableGPUProfiler"

// Clustered lights.
extern VEX::LuaInt LightsCull;                 // "bt.LightsCull"
extern VEX::LuaInt LightsRadiusModifier;       // "bt.LightsRadiusModifier"
extern VEX::LuaInt LightsClusterNearZ;         // "bt.LightsClusterNearZ"
extern VEX::LuaInt LightsClusterFarZMin;       // "bt.LightsClusterFarZMin"
extern VEX::LuaInt LightsClusterFarZMax;       // "bt.LightsClusterFarZMax"
extern VEX::LuaInt LightsDistantTileThreshold; // "bt.LightsDistantTileThreshold"

} // namespace BT
