-- The GameSpecific start-up from the scripts of an engine run: every row of
-- the table is a global, the constants and the config variable are set, and
-- Platform.trailer follows the beta branch (the run defines ExpectTrailer).
-- Each failed check prints "gamespecific check failed: <what>"; the run
-- prints "gamespecific ok" when none failed, and quits whatever happens.
local check = ScriptChecks("gamespecific")

local rows = {
	"stance_pos_pack", "stance_pos_unpack", "stance_pos_dist", "sector_pack", "sector_unpack",
	"CollideSegmentsNearest", "CollideSegmentsObjs", "AppendVerticesAOETilesMesh", "AppendVerticesAOETilesWithDF",
	"AppendVerticesUnionCirclesMesh", "ACVisibilityBatchTest", "C_GetActionCameraTargetPos", "GetClosestRayObj",
	"GetClosestVisibleRayObj", "GetConeBBox", "GetBoxRenderingStats", "DebugGetVoxelStealthParams",
	"GetVoxelStealthParams", "ResetVoxelStealthParamsCache", "ForEachStealthParamVoxel",
	"GetVisualStateHashForDestroyedObj", "IsLightSetupToAffectStealth", "GetLightOrientation",
	"IsVoxelIlluminatedByObjects", "ReloadCMTTargets", "C_CMT_Thread_Func", "C_CCMT_Thread_Func", "C_CCMT_Hide",
	"C_CCMT_Reset", "C_CMT_Reset", "C_CCMT_ShowAllAndReset", "C_CCMT_GetObjCMTState", "C_CCMT_SetObjOpacityOneMode",
	"C_ShouldHideObj", "C_HideShowObjects", "UILDrawSatelliteViewMap", "UILDrawSatelliteViewLines",
	"Destruction_CheckForHangingObjs", "GetReverbIndex",
}

local function run()
	check(#rows == 39, "39 rows")
	for _, name in ipairs(rows) do
		check(type(_G[name]) == "function", name)
	end
	check(const.cmtHidden == 2, "cmtHidden")
	check(const.efVsSpotLight == 0x2000000, "efVsSpotLight")
	check(const.gofUnitLighting == 536870912, "gofUnitLighting")
	check(GetEngineVar("bt.", "UseNewCircleUnionImpl") == 1, "bt.UseNewCircleUnionImpl")
	check(type(Platform) == "table" and Platform.trailer == ExpectTrailer, "Platform.trailer " .. tostring(Platform.trailer))
end

RunChecksOnAutorun(run, "gamespecific ok")
