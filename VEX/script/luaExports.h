// The engine's general script functions (module "luaExports"): one table of
// rows registered as globals, the constants of the table "const", and the
// functions shared with other modules.
//
// Every function reads its arguments with the shared readers; a bad call is
// reported as "%s: %s" with the function's qualified name ("VEX::l_" and
// its script name, with a few exceptions) and answered with the function's
// failure result (nil unless stated otherwise), never raised.
#pragma once
#include <cstddef>
#include <cstdint>

struct lua_State;

namespace VEX {

// Returns the integer 0 and reads no arguments; registered under several
// names, here and by other modules.
int LuaReturnZero(lua_State* L);

// The rows of the table, in registration order.
struct LuaExportRow {
	const char* name;
	int (*function)(lua_State*);
};
extern const LuaExportRow LuaExportRows[];
extern const size_t LuaExportRowCount; // 243

// Saving, loading, map changes, quitting, the binary assets
// (luaExportsGame.cpp).
int l_EngineSaveGame(lua_State* L);
int l_EngineLoadGame(lua_State* L);
int l_GetLoadGameVersion(lua_State* L);
int l_EngineChangeMap(lua_State* L);
int l_quit(lua_State* L);
int l_IsQuitInProcess(lua_State* L);
int l_LoadBinAssets(lua_State* L);
int l_AreBinAssetsLoading(lua_State* L);
int l_ForceReloadBinAssets(lua_State* L);
int l_MapCollectGC(lua_State* L);
int l_GetMapPath(lua_State* L);
int l_ResaveEntityXMLs(lua_State* L);

// The render engine and its modes (luaExportsRender.cpp).
int l_UpdateRenderEngineTime(lua_State* L);
int l_SetRenderMode(lua_State* L);
int l_GetRenderMode(lua_State* L);
int l_IsRenderModeChanging(lua_State* L);
int l_RenderFrame(lua_State* L);
int l_GetRenderFrame(lua_State* L);
int l_GetFrameMark(lua_State* L);
int l_RecreateRenderObjects(lua_State* L);
int l_ReloadShadowBias(lua_State* L);
int l_GetRenderPerformanceStats(lua_State* L);

// The mouse cursor, the window and the display (luaExportsWindow.cpp).
int l_SetAppMouseCursor(lua_State* L);
int l_SetUIMouseCursor(lua_State* L);
int l_GetMouseCursor(lua_State* L);
int l_HideMouseCursor(lua_State* L);
int l_ShowMouseCursor(lua_State* L);
int l_IsMouseCursorHidden(lua_State* L);
int l_SetMouseDeltaMode(lua_State* L);
int l_GetMouseDelta(lua_State* L);
int l_ShowVirtualKeyboard(lua_State* L);
int l_IsFocused(lua_State* L);
int l_FullscreenMode(lua_State* L);
int l_GetRefreshRate(lua_State* L);
int l_IsVsync(lua_State* L);
int l_GetSystemDPI(lua_State* L);
int l_GetSystemDarkModeSetting(lua_State* L);

// Geometry on the map plane: lines, segments, hulls, circles, polygons
// (luaExportsPlane.cpp).
int l_IntersectLineWithLine2D(lua_State* L);
int l_IntersectSegmentWithSegment2D(lua_State* L);
int l_IntersectRayWithSegment2D(lua_State* L);
int l_ProjectPointOnLine2D(lua_State* L);
int l_DistPtToLine2D(lua_State* L);
int l_DistPtToSegment2D(lua_State* L);
int l_DistSegmentToSegment2D(lua_State* L);
int l_DistSegmentToSegment2(lua_State* L);
int l_IsBehind2D(lua_State* L);
int l_BoundSegmentInBox(lua_State* L);
int l_CompDistances(lua_State* L);
int l_ConvexHull2D(lua_State* L);
int l_OffsetConvexPoly2D(lua_State* L);
int l_GetPolyOrientation2D(lua_State* L);
int l_IsPointInsidePoly2D(lua_State* L);
int l_IntersectLineWithCircle2D(lua_State* L);
int l_IntersectSegmentWithCircle2D(lua_State* L);
int l_IntersectCircleWithCircle2D(lua_State* L);
int l_DistSegmentToPt2D2(lua_State* L);
int l_DistSegmentToPt2D(lua_State* L);
int l_DistSegmentToPt2(lua_State* L);
int l_DistSegmentToPt(lua_State* L);
int l_Poly2DGetCenter(lua_State* L);
int l_Poly2DCenter(lua_State* L);
int l_Poly2DBoundingCircle(lua_State* L);
int l_Poly2DBoundingBox(lua_State* L);
int l_Poly2DTransform(lua_State* L);
int l_IntersectPolyWithCircle2D(lua_State* L);
int l_IntersectPolyWithPoly2D(lua_State* L);
int l_IntersectPolyWithSpline2D(lua_State* L);

// Vectors, planes, rays and orientations (luaExportsVector.cpp).
int l_SignExtend(lua_State* L);
int l_IntersectRayWithBox(lua_State* L);
int l_GetAxisVectors(lua_State* L);
int l_ProjectPointOnPlane(lua_State* L);
int l_ProjectPointOnLine(lua_State* L);
int l_IsPointInFrontOfPlane(lua_State* L);
int l_ClosestPtPointRay(lua_State* L);
int l_ClosestPtPointSegment(lua_State* L);
int l_IntersectRayPlane(lua_State* L);
int l_PlaneFromPoints(lua_State* L);
int l_ComposeRotation(lua_State* L);
int l_OrientationToAxisAngle(lua_State* L);
int l_OrientationFromAxisAngle(lua_State* L);
int l_OrientAxisToVector(lua_State* L);
int l_OrientAxisToVectorXYZ(lua_State* L);
int l_OrientAxisToObjAxis(lua_State* L);
int l_OrientAxisToObjAxisXYZ(lua_State* L);
int l_OrientAxisToObjAxis2D(lua_State* L);
int l_OrientAxisToObjAxis2DXYZ(lua_State* L);
int l_GetRotationBetweenObjects(lua_State* L);
int l_RotateObject(lua_State* L);
int l_RotateObjectsAroundCenter(lua_State* L);
int l_CenterOfMasses(lua_State* L);

// Parabolas, catenaries and packed curves (luaExportsCurves.cpp).
int l_DistParabolaToPt(lua_State* L);
int l_ParabolaToPointArcLength(lua_State* L);
int l_CatenaryToPointArcLength(lua_State* L);
int l_ParabolaValueAt(lua_State* L);
int l_CatenaryValueAt(lua_State* L);
int l_PackCurveParams(lua_State* L);
int l_UnpackCurveParams(lua_State* L);
int l_CurveParamsSample(lua_State* L);
int l_LerpRandRange(lua_State* L);

// Memory savegames (luaExportsMemSave.cpp).
int l_MemorySavegameCreateEmpty(lua_State* L);
int l_MemorySavegameCreate(lua_State* L);
int l_SaveFromMemory_Desktop(lua_State* L);
int l_LoadToMemory_Desktop(lua_State* L);
int l_MountToMemory_Desktop(lua_State* L);
int l_UnmountMemory_Desktop(lua_State* L);
int l_MemorySaveGameSize(lua_State* L);
int l_MemorySaveGameVersion(lua_State* L);
int l_MemorySaveGamePStr(lua_State* L);

// The pickers, the message box, the clipboard, the opener and the folder
// test (luaExportsDesktop.cpp).
int l_OpenBrowseDialog(lua_State* L);
int l_SystemMessageBox(lua_State* L);
int l_CopyToClipboard(lua_State* L);
int l_GetFromClipboard(lua_State* L);
int l_OpenAddress(lua_State* L);
int l_IsFolder(lua_State* L);
// The bytes of the longest whole-character prefix of a UTF-8 text that
// takes at most maxUnits UTF-16 units (two for a character above U+FFFF).
size_t Utf8PrefixOfUnits(const char* text, size_t length, size_t maxUnits);

// Facts about the machine, the user, the executable and the engine's memory
// (luaExportsSystem.cpp).
int l_GetComputerName(lua_State* L);
int l_GetUsername(lua_State* L);
int l_GetOSName(lua_State* L);
int l_GetDate(lua_State* L);
int l_GetMemoryInfo(lua_State* L);
int l_GetLuaMemoryInfo(lua_State* L);
int l_GetMaxStrIDMemoryStats(lua_State* L);
int l_ResetMemStats(lua_State* L);
int l_gettablesizes(lua_State* L);
int l_IsDebuggerPresent(lua_State* L);
int l_ExeChecksumAndTimestamp(lua_State* L);
int l_GetAssetFileRevision(lua_State* L);
int l_GetAssetFileModificationTime(lua_State* L);
// The executable's checksum: its 16-bit little-endian words (an odd last
// byte alone) summed with every carry folded back into 16 bits, plus its
// size in bytes.
uint32_t ImageChecksum(const void* data, size_t size);
// Bytes rounded up to whole MiB.
int64_t BytesToWholeMiB(uint64_t bytes);

// Conversions (luaExportsConvert.cpp).
int l_NumberToString(lua_State* L);
int l_StringToNumber(lua_State* L);
int l_ThousandsSeparator(lua_State* L);
int l_LogOnlyPrint(lua_State* L);
int l_AngleDiff(lua_State* L);
int l_ColorSRGB2Lin(lua_State* L);
int l_ColorLin2SRGB(lua_State* L);
int l_CalcBrightnessFromSliderPos(lua_State* L);
int l_CalcSliderPosFromBrightness(lua_State* L);
// a - b in arc-minutes, brought into -10799..10800.
int32_t AngleDiff(int32_t a, int32_t b);

// Line walking, performance markers, object order, function debug
// information and the breadth-first search (luaExportsUtil.cpp).
int l_RasterizeLine(lua_State* L);
int l_PerformanceMarker(lua_State* L);
int l_GetPerformanceMarkerElapsedTime(lua_State* L);
int l_CompTables(lua_State* L);
int l_SetFuncDebugInfo(lua_State* L);
int l_BreadthFirstSearch(lua_State* L);

// Plane functions on game objects (luaExportsObjectPlane.cpp).
int l_IsPointInsideObject2D(lua_State* L);
int l_SetOrientationTo(lua_State* L);
int l_CalcTimeToClosestPos(lua_State* L);
int l_ToBBox(lua_State* L);

// Walkable and step heights, summon points, passable positions, the map's
// object radii and the passable outline (luaExportsPass.cpp). SetStepZ is
// the point method installed in g_LuaPointSetStepZ.
int l_GetWalkableObject(lua_State* L);
int l_GetWalkableZ(lua_State* L);
int l_GetWalkableZInRadius(lua_State* L);
int l_GetStepZ(lua_State* L);
int l_SetStepZ(lua_State* L);
int l_GetSummonPt(lua_State* L);
int l_ForEachPass(lua_State* L);
int l_GetMapMaxObjRadius(lua_State* L);
int l_SetMapMaxObjRadius(lua_State* L);
int l_PassabilityConvexHull(lua_State* L);

// Segments and swept spheres against objects; segments, rays and arcs
// against cylinders, meshes, triangles and boxes (luaExportsSegment.cpp).
int l_IntersectSegmentWithObjects(lua_State* L);
int l_IntersectSegmentWithAnyObj(lua_State* L);
int l_IntersectSegmentWithClosestObj(lua_State* L);
int l_IntersectObjectsOnSegment(lua_State* L);
int l_IntersectObjectsSphereCast(lua_State* L);
int l_IntersectSegmentCylinder(lua_State* L);
int l_IntersectRayMesh(lua_State* L);
int l_IntersectParabolaTri(lua_State* L);
int l_ClipSegmentWithBox3D(lua_State* L);

// The terrain cursor, objects and surfaces under the cursor, precise
// selection and the cycling through stacked objects (luaExportsCursor.cpp).
int l_GetTerrainCursor(lua_State* L);
int l_GetTerrainGamepadCursor(lua_State* L);
int l_GetTerrainCursorXY(lua_State* L);
int l_PauseTerrainCursorUpdate(lua_State* L);
int l_ResumeTerrainCursorUpdate(lua_State* L);
int l_GetClosestSurfHitPoint(lua_State* L);
int l_GetClosestWalkSurfHitPoint(lua_State* L);
int l_GetSurfaceCursorFanPt(lua_State* L);
int l_GetTerrainCursorObj(lua_State* L); // also "tco"
int l_GetTerrainCursorObjSel(lua_State* L);
int l_GetCursorObjSel(lua_State* L);
int l_DebugSetBlockPassPos(lua_State* L);
int l_GetPreciseCursorObj(lua_State* L);
int l_GetPreciseCursorObjsArea(lua_State* L);
int l_GetNextObjectAtScreenPos(lua_State* L);

// Screen, camera and game coordinates, the pixel read-back requests
// (luaExportsScreen.cpp).
int l_GameToScreen(lua_State* L);
int l_GameToScreenXY(lua_State* L);
int l_GameToScreenFromView(lua_State* L);
int l_ScreenToGame(lua_State* L);
int l_GameToCamera(lua_State* L);
int l_CameraPosLastRenderedFrame(lua_State* L);
int l_GetPosHash(lua_State* L);
int l_SetCameraOffset(lua_State* L);
int l_GetCameraLH(lua_State* L);
int l_RequestPixel(lua_State* L);
int l_ReturnPixel(lua_State* L);
int l_RequestPixelWorldPos(lua_State* L);
int l_ReturnPixelWorldPos(lua_State* L);

// The sun, the day clock and depth of field (luaExportsSun.cpp). Without a
// render engine there is no sun: GetSunPos answers nil and SetTimeOfDay
// does nothing.
int l_GetSunPos(lua_State* L);
int l_SetTimeOfDay(lua_State* L);
int l_SetDOFParams(lua_State* L);
int l_GetDOFParams(lua_State* L);

// Hiding floors, rooms and volume buildings (luaExportsFloors.cpp).
int l_HideFloorsAboveC(lua_State* L);
int l_HideShowRoom(lua_State* L);
int l_ShowVolumeBuilding(lua_State* L);
int l_HideVolumeBuilding(lua_State* L);
int l_ForEachVolumeOnSegment(lua_State* L);

// Entity queries (luaExportsEntity.cpp).
int l_GetAllEntities(lua_State* L);
int l_GetInheritedEntities(lua_State* L);
int l_GetAnimEntity(lua_State* L);
int l_IsValidEntity(lua_State* L);
int l_IsEntityStateInherited(lua_State* L);
int l_GetEntityBoundingBox(lua_State* L);
int l_GetEntityBoundingSphere(lua_State* L);
int l_GetEntityCenter(lua_State* L);
int l_GetEntitySize(lua_State* L);
int l_GetEntityMaxSurfacesBox(lua_State* L);
int l_GetEntityMaxSurfacesRadius(lua_State* L);
int l_GetEntityNumSurfaces(lua_State* L);
int l_HasMeshWithCollisionMask(lua_State* L);
int l_GetStateName(lua_State* L);
int l_GetStateIdx(lua_State* L);
int l_GetStateSpeedModifier(lua_State* L);
int l_SetStateSpeedModifier(lua_State* L);
int l_GetStateStepModifier(lua_State* L);
int l_SetStateStepModifier(lua_State* L);
int l_GetSpotNameByType(lua_State* L);
// An entity's definition file as a table, and the resources its render
// data uses (luaExportsEntityTable.cpp).
int l_GetEntityAsLuaTable(lua_State* L);
int l_GetEntityResources(lua_State* L);
// Permanent objects under debris boxes, chosen by a script filter
// (luaExportsDebris.cpp).
int l_FindDebrisObjectsToDestroy(lua_State* L);

// Comparing, splitting and drawing lines into image files
// (luaExportsImages.cpp).
int l_CompareImages(lua_State* L);
int l_SplitImages(lua_State* L);
int l_OverlayLines(lua_State* L);

// Particle texture outlines and texture bounds (luaExportsTexture.cpp).
int l_TrimParticleTexture(lua_State* L);
int l_GetTextureBoundingBox(lua_State* L);

} // namespace VEX
