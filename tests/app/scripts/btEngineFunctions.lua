-- The renderer's script module as an engine run sees it, run by
-- appBTEngineScriptRunTest.cpp: its globals, the object table's entries, the
-- constant and the functions that keep a place without doing anything.
local check = ScriptChecks("bt engine")

local names = {
	"LogUnit", "LogUnitDraw", "IsErrorState", "DestroyAllRenderObjs", "IsParticleSystem", "ParticlesReload",
	"ParticlesLoadFromStream", "ParticlesSaveToStream", "ParticlesGetDynamicParams", "ParticlesGetBehaviorFlags",
	"ParticlesTestStream", "DbgSetVectorOffset", "DbgGetVectorOffset", "DbgSetVectorZTest", "DbgClearVectors",
	"DbgClearTexts", "DbgAddVector", "DbgAddSegment", "DbgAddSpline", "DbgAddPoly", "DbgAddTerrainRect",
	"DbgAddBox", "DbgAddCircle", "DbgAddTriangle", "DbgDrawCutCone", "DbgAddText", "DbgSetTerrainOverlay",
	"DbgSetTerrainOverlay3D", "DbgGetTerrainOverlay", "DbgSuspendOverlayUpdates", "ProfilerHUD_BeginEvent",
	"ProfilerHUD_EndEvent", "ProfilerHUD_AssignColor", "GetStateMeshFile", "GetStateAnimFile", "GetEntityFile",
	"GetStateLODCount", "GetStateLODDistance", "GetStateMaterial", "GetMaterialProperties",
	"SetMaterialProperties", "GetNumSubMaterials", "IsMultiMaterial", "SaveMaterials",
	"CollectMtlReferencedTextures", "ResaveMaterialsXML", "PrintFpsOffenders", "CancelRendering",
	"CancelRenderingSkipFrames", "ResumeRendering", "UpdateDustMaterial", "UpdateDepositionMaterialLUT",
}

local function run()
	check(#names == 52, "52 names")
	for _, name in ipairs(names) do
		check(type(rawget(_G, name)) == "function", name)
	end
	check(g_CObjectFuncs.IsErrorState == IsErrorState, "one IsErrorState")
	check(type(g_CObjectFuncs.GetNumVertices) == "function" and type(g_CObjectFuncs.GetNumTris) == "function",
		"the mesh counters")
	check(const.SplineRange == 4096, "SplineRange " .. tostring(const.SplineRange))
	check(select("#", PrintFpsOffenders(1, 2, 3)) == 0, "PrintFpsOffenders returns nothing")
	check(PrintFpsOffenders == UpdateDustMaterial and PrintFpsOffenders == DbgGetTerrainOverlay, "one empty function")
	check(select("#", ProfilerHUD_BeginEvent("frame")) == 0, "an event returns nothing")
	check(ProfilerHUD_AssignColor("frame") == nil, "a colour needs its value")
	check(IsErrorState() == true, "a bad call is an error state")
end

RunChecksOnAutorun(run, "bt engine functions ok")
