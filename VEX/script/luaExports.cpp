// The engine's general script functions (module "luaExports"): the table of
// rows registered as globals, the table "const" and the frame they share.
#include "VEX/script/luaExports.h"

#include "BT/frame/btRenderEngine.h"
#include "MOR/core/appRegistry.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaState.h"
#include "lua.hpp"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <iterator>

namespace VEX {

// Serves rows whose scripts expect a number, such as "VirtualKeyboardHeight" and
// "GetAvailablePhysicalMemory": a caller can add or compare the answer, which the empty result of
// LuaNoResults would not allow.
int LuaReturnZero(lua_State* L)
{
	lua_pushinteger(L, 0);
	// This is the number of results, not the result: Lua takes that many values from the top of
	// the stack, here the 0 just pushed.
	return 1;
}

namespace {

// One named integer for the table "const". Plain data without a constructor, so the array below is
// laid out as constant data and needs no code at start-up.
struct LuaExportConstant {
	const char* name;
	// Signed and 64 bits wide so that -1 reaches scripts as an integer with every bit set, which
	// "wf_all" depends on.
	int64_t value;
};

// Two kinds of value share this list. The blend entries are consecutive choices from 0 to 8, of
// which one applies at a time. The wf_ entries are separate bits to be joined: wf_object with
// wf_decal is 1 + 8 = 9. wf_all is -1, so masking 9 with it gives 9 again, and a further flag,
// which would take the next free bit 32, is covered without changing it.
const LuaExportConstant kExportConstants[] = {
	{"blendNone", 0},
	{"blendNormal", 1},
	{"blendAdditive", 2},
	{"blendAdditiveLight", 3},
	{"blendPremultiplied", 4},
	{"blendGlass", 5},
	{"blendOverlay", 6},
	{"blendExposed", 7},
	{"blendSkyObject", 8},
	{"wf_object", 1},
	{"wf_terrain", 2},
	{"wf_particle", 4},
	{"wf_decal", 8},
	{"wf_billboard", 16},
	{"wf_all", -1},
};

// The module's second table: one row.
const LuaExportRow kFolderRows[] = {
	{"IsFolder", l_IsFolder},
};

// Stores each function under its name as a field of the global table. Names are not checked for
// duplicates: of two rows with one name, the later replaces the earlier. A count of zero changes
// nothing, and the stack ends at the height it started with.
void StoreExportRows(lua_State* L, const LuaExportRow* rows, size_t count)
{
	// The null name asks for the table of globals itself, where RegisterLuaExports below passes
	// "const" to get a named table. The table stays on the stack for the whole loop.
	LuaGetGlobalTable(L, nullptr);
	for (size_t i = 0; i < count; ++i) {
		// Pushed without upvalues, so a row's function can keep no private state in Lua and has to
		// find what it needs through its arguments or the engine. The pointer must not be null,
		// because a script could then call it.
		lua_pushcfunction(L, rows[i].function);
		// With the function on top the table is at -2. lua_setfield pops the function, which
		// brings the table back to the top for the next row; pushing anything else in the loop
		// without popping it would make -2 name the wrong value.
		lua_setfield(L, -2, rows[i].name);
	}
	lua_pop(L, 1);
}

// Fills one Lua state with everything this module offers: first the main rows, then the folder
// row, then the constants. It reads constant tables and keeps nothing between calls, so a call for
// another state gives that state the same names, and a repeated call stores the same values again.
void RegisterLuaExports(lua_State* L)
{
	// The array is defined further down and is known here just by the header's declaration, which
	// has no size. std::size would not compile on it, so the count comes from a variable; the
	// folder table is complete at this point and can be measured directly.
	StoreExportRows(L, LuaExportRows, LuaExportRowCount);
	StoreExportRows(L, kFolderRows, std::size(kFolderRows));
	// From here the table "const" takes the place on the stack that the globals had in
	// StoreExportRows, so the loop uses the same -2 index. Scripts read an entry as
	// const.blendAdditive, and the names do not become globals.
	LuaGetGlobalTable(L, "const");
	for (const LuaExportConstant& constant : kExportConstants) {
		// Pushed as an integer and not as a float, so the wf_ values can be combined and tested
		// with Lua's bitwise operators and print without a fraction.
		lua_pushinteger(L, constant.value);
		lua_setfield(L, -2, constant.name);
	}
	// Drops the table "const"; together with the pop in StoreExportRows this leaves the caller's
	// stack as it was found.
	lua_pop(L, 1);
}

// Constructed with the program's static objects, it passes on the module name and the function
// without calling for a Lua state here. The tables the function reads are constant-initialised,
// hence ready before such constructors run, so their place later in the file does not matter.
// Nothing else in the file refers to this object; removing it as unused would take away the one
// mention of RegisterLuaExports.
LuaModuleRegistration s_luaExportsRegistration("luaExports", RegisterLuaExports);

} // namespace

// --- Routines shared with other modules ------------------------------------------------

int32_t GameObject::GetRadius() const
{
	// The path task reads and writes a lock's radius off the game thread.
	if (m_enumFlags & efDestlock)
		if (const ComponentCustomData* data = GetComponentCustomData())
			return int32_t(
				std::atomic_ref<uint32_t>(const_cast<uint32_t&>(data->m_dwCustom[0])).load(std::memory_order_relaxed));
	// Reached by ordinary objects and also by a destlock that has no custom data. A path component
	// takes precedence over the object's own radius, whatever it holds: with a collision radius of
	// 50 and an m_radius of 120 the answer is 50, and a collision radius of 0 is returned as 0 and
	// does not fall through.
	if (const ComponentPath* path = GetComponentPath())
		return path->m_collisionRadius;
	// The last resort, for an object with neither a usable destlock value nor a path component.
	return m_radius;
}

// --- The table -----------------------------------------------------------------------------

// LuaNoResults rows do nothing and return nothing; LuaReturnZero rows
// return 0. "tco" and "GetTerrainCursorObj" are two names of one function.
const LuaExportRow LuaExportRows[] = {
	{"GetComputerName", l_GetComputerName},
	{"GetMemoryInfo", l_GetMemoryInfo},
	{"GetLuaMemoryInfo", l_GetLuaMemoryInfo},
	{"GetDate", l_GetDate},
	{"GetOSName", l_GetOSName},
	{"GameToScreen", l_GameToScreen},
	{"GameToScreenXY", l_GameToScreenXY},
	{"GameToScreenFromView", l_GameToScreenFromView},
	{"ScreenToGame", l_ScreenToGame},
	{"GameToCamera", l_GameToCamera},
	{"CameraPosLastRenderedFrame", l_CameraPosLastRenderedFrame},
	{"__InternalLuaAssertTest", LuaNoResults},
	{"GetRenderFrame", l_GetRenderFrame},
	{"GetFrameMark", l_GetFrameMark},
	{"ResetMemStats", l_ResetMemStats},
	{"GetGameObjectStats", LuaReturnZero},
	{"GetMaxStrIDMemoryStats", l_GetMaxStrIDMemoryStats},
	{"IsFocused", l_IsFocused},
	{"SetUIMouseCursor", l_SetUIMouseCursor},
	{"SetAppMouseCursor", l_SetAppMouseCursor},
	{"GetMouseCursor", l_GetMouseCursor},
	{"HideMouseCursor", l_HideMouseCursor},
	{"ShowMouseCursor", l_ShowMouseCursor},
	{"IsMouseCursorHidden", l_IsMouseCursorHidden},
	{"SetMouseDeltaMode", l_SetMouseDeltaMode},
	{"GetMouseDelta", l_GetMouseDelta},
	{"ShowVirtualKeyboard", l_ShowVirtualKeyboard},
	{"VirtualKeyboardHeight", LuaReturnZero},
	{"FullscreenMode", l_FullscreenMode},
	{"GetRefreshRate", l_GetRefreshRate},
	{"IsVsync", l_IsVsync},
	{"GetMapPath", l_GetMapPath},
	{"InitRenderEngine", BT::l_InitRenderEngine},
	{"UpdateRenderEngineTime", l_UpdateRenderEngineTime},
	{"SystemMessageBox", l_SystemMessageBox},
	{"OpenBrowseDialog", l_OpenBrowseDialog},
	{"CopyToClipboard", l_CopyToClipboard},
	{"GetFromClipboard", l_GetFromClipboard},
	{"SignExtend", l_SignExtend},
	{"IntersectRayWithBox", l_IntersectRayWithBox},
	{"IntersectSegmentCylinder", l_IntersectSegmentCylinder},
	{"IntersectSegmentWithObjects", l_IntersectSegmentWithObjects},
	{"IntersectSegmentWithAnyObj", l_IntersectSegmentWithAnyObj},
	{"IntersectSegmentWithClosestObj", l_IntersectSegmentWithClosestObj},
	{"IntersectRayMesh", l_IntersectRayMesh},
	{"IntersectParabolaTri", l_IntersectParabolaTri},
	{"GetNextObjectAtScreenPos", l_GetNextObjectAtScreenPos},
	{"ProjectPointOnPlane", l_ProjectPointOnPlane},
	{"ProjectPointOnLine", l_ProjectPointOnLine},
	{"IsPointInFrontOfPlane", l_IsPointInFrontOfPlane},
	{"GetAxisVectors", l_GetAxisVectors},
	{"DistSegmentToPt2D2", l_DistSegmentToPt2D2},
	{"DistSegmentToPt2D", l_DistSegmentToPt2D},
	{"DistSegmentToPt2", l_DistSegmentToPt2},
	{"DistSegmentToPt", l_DistSegmentToPt},
	{"DistParabolaToPt", l_DistParabolaToPt},
	{"ClosestPtPointRay", l_ClosestPtPointRay},
	{"ClosestPtPointSegment", l_ClosestPtPointSegment},
	{"IntersectRayPlane", l_IntersectRayPlane},
	{"ComposeRotation", l_ComposeRotation},
	{"IsBehind2D", l_IsBehind2D},
	{"OrientationToAxisAngle", l_OrientationToAxisAngle},
	{"OrientationFromAxisAngle", l_OrientationFromAxisAngle},
	{"OrientAxisToVector", l_OrientAxisToVector},
	{"OrientAxisToVectorXYZ", l_OrientAxisToVectorXYZ},
	{"OrientAxisToObjAxis", l_OrientAxisToObjAxis},
	{"OrientAxisToObjAxis2D", l_OrientAxisToObjAxis2D},
	{"OrientAxisToObjAxisXYZ", l_OrientAxisToObjAxisXYZ},
	{"OrientAxisToObjAxis2DXYZ", l_OrientAxisToObjAxis2DXYZ},
	{"IntersectLineWithLine2D", l_IntersectLineWithLine2D},
	{"IntersectSegmentWithSegment2D", l_IntersectSegmentWithSegment2D},
	{"DistPtToSegment2D", l_DistPtToSegment2D},
	{"DistSegmentToSegment2D", l_DistSegmentToSegment2D},
	{"DistSegmentToSegment2", l_DistSegmentToSegment2},
	{"ProjectPointOnLine2D", l_ProjectPointOnLine2D},
	{"DistPtToLine2D", l_DistPtToLine2D},
	{"IntersectRayWithSegment2D", l_IntersectRayWithSegment2D},
	{"IntersectLineWithCircle2D", l_IntersectLineWithCircle2D},
	{"IntersectSegmentWithCircle2D", l_IntersectSegmentWithCircle2D},
	{"IntersectPolyWithCircle2D", l_IntersectPolyWithCircle2D},
	{"IntersectCircleWithCircle2D", l_IntersectCircleWithCircle2D},
	{"IntersectPolyWithPoly2D", l_IntersectPolyWithPoly2D},
	{"IntersectPolyWithSpline2D", l_IntersectPolyWithSpline2D},
	{"GetPolyOrientation2D", l_GetPolyOrientation2D},
	{"CalcTimeToClosestPos", l_CalcTimeToClosestPos},
	{"ToBBox", l_ToBBox},
	{"GetCameraLH", l_GetCameraLH},
	{"BoundSegmentInBox", l_BoundSegmentInBox},
	{"EngineSaveGame", l_EngineSaveGame},
	{"EngineLoadGame", l_EngineLoadGame},
	{"GetLoadGameVersion", l_GetLoadGameVersion},
	{"LoadBinAssets", l_LoadBinAssets},
	{"AreBinAssetsLoading", l_AreBinAssetsLoading},
	{"OpenAddress", l_OpenAddress},
	{"IsRenderModeChanging", l_IsRenderModeChanging},
	{"SetRenderMode", l_SetRenderMode},
	{"GetRenderMode", l_GetRenderMode},
	{"RenderFrame", l_RenderFrame},
	{"EngineChangeMap", l_EngineChangeMap},
	{"quit", l_quit},
	{"IsQuitInProcess", l_IsQuitInProcess},
	{"GetUsername", l_GetUsername},
	{"gettablesizes", l_gettablesizes},
	{"dbgMemoryAllocationTest", LuaNoResults},
	{"RequestPixel", l_RequestPixel},
	{"ReturnPixel", l_ReturnPixel},
	{"RequestPixelWorldPos", l_RequestPixelWorldPos},
	{"ReturnPixelWorldPos", l_ReturnPixelWorldPos},
	{"RebuildFileRevision", LuaNoResults},
	{"GetAssetFileRevision", l_GetAssetFileRevision},
	{"GetAssetFileModificationTime", l_GetAssetFileModificationTime},
	{"IsDebuggerPresent", l_IsDebuggerPresent},
	{"PgoAutoSweep", LuaNoResults},
	{"GetLuaLoadPct", LuaReturnZero},
	{"DumpMemStats", LuaNoResults},
	{"AllocALot", LuaNoResults},
	{"LogOnlyPrint", l_LogOnlyPrint},
	{"GetRenderPerformanceStats", l_GetRenderPerformanceStats},
	{"PerformanceMarker", l_PerformanceMarker},
	{"GetPerformanceMarkerElapsedTime", l_GetPerformanceMarkerElapsedTime},
	{"CalcBrightnessFromSliderPos", l_CalcBrightnessFromSliderPos},
	{"CalcSliderPosFromBrightness", l_CalcSliderPosFromBrightness},
	{"ColorSRGB2Lin", l_ColorSRGB2Lin},
	{"ColorLin2SRGB", l_ColorLin2SRGB},
	{"ReloadEntities", l_ReloadEntities},
	{"ForceReloadBinAssets", l_ForceReloadBinAssets},
	{"RecreateRenderObjects", l_RecreateRenderObjects},
	{"RotateObjectsAroundCenter", l_RotateObjectsAroundCenter},
	{"GetRotationBetweenObjects", l_GetRotationBetweenObjects},
	{"CenterOfMasses", l_CenterOfMasses},
	{"RotateObject", l_RotateObject},
	{"TrimParticleTexture", l_TrimParticleTexture},
	{"GetTextureBoundingBox", l_GetTextureBoundingBox},
	{"GetSystemDPI", l_GetSystemDPI},
	{"GetSystemDarkModeSetting", l_GetSystemDarkModeSetting},
	{"MemorySavegameCreateEmpty", l_MemorySavegameCreateEmpty},
	{"MemorySavegameCreate", l_MemorySavegameCreate},
	{"SaveFromMemory_Desktop", l_SaveFromMemory_Desktop},
	{"LoadToMemory_Desktop", l_LoadToMemory_Desktop},
	{"MountToMemory_Desktop", l_MountToMemory_Desktop},
	{"UnmountMemory_Desktop", l_UnmountMemory_Desktop},
	{"MemorySaveGameSize", l_MemorySaveGameSize},
	{"MemorySaveGameVersion", l_MemorySaveGameVersion},
	{"MemorySaveGamePStr", l_MemorySaveGamePStr},
	{"GetSummonPt", l_GetSummonPt},
	{"GetAllEntities", l_GetAllEntities},
	{"GetInheritedEntities", l_GetInheritedEntities},
	{"GetAnimEntity", l_GetAnimEntity},
	{"IsValidEntity", l_IsValidEntity},
	{"IsEntityStateInherited", l_IsEntityStateInherited},
	{"GetEntityBoundingBox", l_GetEntityBoundingBox},
	{"GetEntityBoundingSphere", l_GetEntityBoundingSphere},
	{"GetEntityCenter", l_GetEntityCenter},
	{"GetEntitySize", l_GetEntitySize},
	{"GetEntityMaxSurfacesBox", l_GetEntityMaxSurfacesBox},
	{"GetEntityMaxSurfacesRadius", l_GetEntityMaxSurfacesRadius},
	{"GetEntityNumSurfaces", l_GetEntityNumSurfaces},
	{"HasMeshWithCollisionMask", l_HasMeshWithCollisionMask},
	{"GetStateName", l_GetStateName},
	{"GetStateIdx", l_GetStateIdx},
	{"GetStateSpeedModifier", l_GetStateSpeedModifier},
	{"SetStateSpeedModifier", l_SetStateSpeedModifier},
	{"SetStateStepModifier", l_SetStateStepModifier},
	{"GetStateStepModifier", l_GetStateStepModifier},
	{"GetSpotNameByType", l_GetSpotNameByType},
	{"SetCameraOffset", l_SetCameraOffset},
	{"GetTerrainGamepadCursor", l_GetTerrainGamepadCursor},
	{"GetTerrainCursor", l_GetTerrainCursor},
	{"GetTerrainCursorXY", l_GetTerrainCursorXY},
	{"PauseTerrainCursorUpdate", l_PauseTerrainCursorUpdate},
	{"ResumeTerrainCursorUpdate", l_ResumeTerrainCursorUpdate},
	{"GetClosestSurfHitPoint", l_GetClosestSurfHitPoint},
	{"GetClosestWalkSurfHitPoint", l_GetClosestWalkSurfHitPoint},
	{"GetSurfaceCursorFanPt", l_GetSurfaceCursorFanPt},
	{"tco", l_GetTerrainCursorObj},
	{"GetTerrainCursorObj", l_GetTerrainCursorObj},
	{"GetPreciseCursorObj", l_GetPreciseCursorObj},
	{"GetPreciseCursorObjsArea", l_GetPreciseCursorObjsArea},
	{"GetTerrainCursorObjSel", l_GetTerrainCursorObjSel},
	{"GetCursorObjSel", l_GetCursorObjSel},
	{"DebugSetBlockPassPos", l_DebugSetBlockPassPos},
	{"IsFileNewerThan", LuaNoResults},
	{"ReloadShadowBias", l_ReloadShadowBias},
	{"GetWalkableObject", l_GetWalkableObject},
	{"GetWalkableZ", l_GetWalkableZ},
	{"GetWalkableZInRadius", l_GetWalkableZInRadius},
	{"GetStepZ", l_GetStepZ},
	{"PassabilityConvexHull", l_PassabilityConvexHull},
	{"CompTables", l_CompTables},
	{"SetOrientationTo", l_SetOrientationTo},
	{"CompDistances", l_CompDistances},
	{"ConvexHull2D", l_ConvexHull2D},
	{"IsPointInsidePoly2D", l_IsPointInsidePoly2D},
	{"IsPointInsideObject2D", l_IsPointInsideObject2D},
	{"OffsetConvexPoly2D", l_OffsetConvexPoly2D},
	{"Poly2DGetCenter", l_Poly2DGetCenter},
	{"Poly2DBoundingCircle", l_Poly2DBoundingCircle},
	{"Poly2DBoundingBox", l_Poly2DBoundingBox},
	{"Poly2DCenter", l_Poly2DCenter},
	{"Poly2DTransform", l_Poly2DTransform},
	{"MapCollectGC", l_MapCollectGC},
	{"ThousandsSeparator", l_ThousandsSeparator},
	{"DumpStrIDs", LuaNoResults},
	{"BreadthFirstSearch", l_BreadthFirstSearch},
	{"ExeChecksumAndTimestamp", l_ExeChecksumAndTimestamp},
	{"StringToNumber", l_StringToNumber},
	{"NumberToString", l_NumberToString},
	{"RasterizeLine", l_RasterizeLine},
	{"AngleDiff", l_AngleDiff},
	{"GetSunPos", l_GetSunPos},
	{"SetTimeOfDay", l_SetTimeOfDay},
	{"GetAvailablePhysicalMemory", LuaReturnZero},
	{"SetDOFParams", l_SetDOFParams},
	{"GetDOFParams", l_GetDOFParams},
	{"SetFuncDebugInfo", l_SetFuncDebugInfo},
	{"ClipSegmentWithBox3D", l_ClipSegmentWithBox3D},
	{"CompareImages", l_CompareImages},
	{"SplitImages", l_SplitImages},
	{"HideFloorsAboveC", l_HideFloorsAboveC},
	{"IntersectObjectsOnSegment", l_IntersectObjectsOnSegment},
	{"IntersectObjectsSphereCast", l_IntersectObjectsSphereCast},
	{"ForEachVolumeOnSegment", l_ForEachVolumeOnSegment},
	{"HideVolumeBuilding", l_HideVolumeBuilding},
	{"ShowVolumeBuilding", l_ShowVolumeBuilding},
	{"HideShowRoom", l_HideShowRoom},
	{"OverlayLines", l_OverlayLines},
	{"PlaneFromPoints", l_PlaneFromPoints},
	{"ParabolaToPointArcLength", l_ParabolaToPointArcLength},
	{"CatenaryToPointArcLength", l_CatenaryToPointArcLength},
	{"CatenaryValueAt", l_CatenaryValueAt},
	{"ParabolaValueAt", l_ParabolaValueAt},
	{"GetMapMaxObjRadius", l_GetMapMaxObjRadius},
	{"SetMapMaxObjRadius", l_SetMapMaxObjRadius},
	{"ForEachPass", l_ForEachPass},
	{"PackCurveParams", l_PackCurveParams},
	{"UnpackCurveParams", l_UnpackCurveParams},
	{"CurveParamsSample", l_CurveParamsSample},
	{"LerpRandRange", l_LerpRandRange},
	{"GetEntityAsLuaTable", l_GetEntityAsLuaTable},
	{"FindDebrisObjectsToDestroy", l_FindDebrisObjectsToDestroy},
	{"ResaveEntityXMLs", l_ResaveEntityXMLs},
	{"GetEntityResources", l_GetEntityResources},
	{"GetPosHash", l_GetPosHash},
};
// Measured from the array, so a row added or removed above is counted without an edit here. It has
// to stand after the definition, where the size is known. The header's extern declaration gives
// this constant external linkage; a const at namespace scope would otherwise be private to this
// source file and other modules could not link to it.
const size_t LuaExportRowCount = std::size(LuaExportRows);

} // namespace VEX
