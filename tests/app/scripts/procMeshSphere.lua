-- A procedural mesh drawn by an engine run: a script registers a line rule,
-- builds the wire sphere on a code-built object, writes its checksum and,
-- two frames later, writes a 320 x 180 screenshot as ShotPath. The default
-- graph has no post-lighting stage, so the run gives the graph one that
-- draws into the scene colour before its copy to the back buffer. Each
-- failed check prints "procmesh check failed: <what>"; the run prints
-- "procmesh ok" when none failed and quits whatever happens.
local failures = 0
local scriptCheck = ScriptChecks("procmesh")
local function check(ok, what)
	if not ok then failures = failures + 1 end
	scriptCheck(ok, what)
	return ok
end

function IsCameraLocked() return false end

function PP_Rebuild()
	PostProc_DefinePasses({ { shader = "PostProcess.fx", name = "Copy" } })
	PostProc_SetRegistersAndStages({}, {
		{ name = "objects", custom = "Post Lighting Objects", inputs = {}, outputs = { "#depth", "#screen" } },
		{ name = "copy", pass = "Copy", inputs = "#screen", outputs = "#BackBuffer" },
	})
end

SetEngineVar("config.", "Width", 320)
SetEngineVar("config.", "Height", 180)
InitRenderEngine()

local function frames(n)
	local first = GetRenderFrame()
	while GetRenderFrame() - first < n do Sleep(5) end
end

local function run()
	-- The first assets load completes the renderer's start-up: the sky,
	-- the system textures and the lighting's shared meshes and constants.
	LoadBinAssets("")
	frames(2)
	for _ = 1, 500 do
		if not AreBinAssetsLoading() then break end
		frames(1)
	end
	__classflags = { Mesh = const.cfCodeRenderable }
	__componentflags = { Mesh = const.cofComponentCustomData }
	ReloadStaticClass("Mesh", {})
	Mesh = setmetatable({}, { __index = g_CObjectFuncs })
	Mesh.__index = Mesh

	EngineChangeMap("Maps/Sphere", { Width = 65, Height = 65 })
	SetRenderMode("scene")
	RenderFrame()
	frames(2)

	-- Lines, no depth test: the post-lighting queue without depth writes.
	local rules = { { shaderid = "ProceduralMesh.fx", pass_type = 2, topology = 2 } }
	RegisterProceduralMeshRules(rules)
	__cobjectToCObject = {}
	-- Objects are gathered through the terrain patches in view: the object
	-- stands on the ground and the camera looks down at it, steeply enough
	-- to keep the sky, whose first frames vary, out of the picture.
	local centre = point(10000, 10000, terrain.GetHeight(point(10000, 10000)))
	local record = __PlaceObject("Mesh", 0, centre:x(), centre:y(), centre:z())
	if not check(record, "the object is placed") then return end
	local mesh = setmetatable({[true] = record}, Mesh)
	__cobjectToCObject[record] = mesh
	mesh:SetEnumFlags(const.efVisible)
	cameraMax.Activate(1)
	cameraMax.SetCamera(centre + point(0, -2000, 4000), centre)
	local sphere = CreateSphereVertices()
	check(#sphere > 0 and #sphere % const.pstrVertexSize == 0, "the sphere's vertices: " .. #sphere)
	_SetCustomData(mesh, 0, sphere)
	_SetCustomData(mesh, 1, rules[1].ref_id)
	CodeRenderableWriteChecksum(mesh)
	frames(2)
	check(WriteScreenshot(ShotPath, 320, 180), "the screenshot is asked for")
	for _ = 1, 500 do
		if ScreenshotWritten() then break end
		frames(1)
	end
	check(ScreenshotWritten(), "the screenshot is written")
end

CreateRealTimeThread(function()
	local ok, err = pcall(run)
	check(ok, tostring(err))
	if failures == 0 then DebugPrint("procmesh ok\n") end
	quit()
end)
