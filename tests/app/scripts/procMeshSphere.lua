-- A procedural mesh drawn by an engine run: a script registers a line rule,
-- builds the wire sphere on a code-built object, writes its checksum and,
-- two frames later, writes a 320 x 180 screenshot as ShotPath, drawn through
-- a post-lighting stage. Each failed check prints "procmesh check failed:
-- <what>"; the run prints "procmesh ok" when none failed and quits whatever
-- happens.
local check = ScriptChecks("procmesh")

function IsCameraLocked() return false end
UsePostLightingGraph()

SetEngineVar("config.", "Width", 320)
SetEngineVar("config.", "Height", 180)
InitRenderEngine()

local function run()
	LoadRendererAssets()
	-- Lines, no depth test: the post-lighting queue without depth writes.
	local rules = { { shaderid = "ProceduralMesh.fx", pass_type = 2, topology = 2 } }
	RegisterProceduralMeshRules(rules)
	local mesh = PlaceCodeBuiltObjectInView("Mesh", "Maps/Sphere", 10000, 10000)
	if not mesh then return end
	local sphere = CreateSphereVertices()
	check(#sphere > 0 and #sphere % const.pstrVertexSize == 0, "the sphere's vertices: " .. #sphere)
	_SetCustomData(mesh, 0, sphere)
	_SetCustomData(mesh, 1, rules[1].ref_id)
	CodeRenderableWriteChecksum(mesh)
	WaitFrames(2)
	WriteShotAndWait(320, 180)
end

RunChecksOnThread(run, "procmesh ok")
