-- The post-process graph through the engine: the start-up asks for the graph
-- once; a changed watched setting asks again once, and a raw-output path set
-- by the scripts lasts exactly one rebuild (emptying it asks once more).
local check = ScriptChecks("post-process rebuild")
local failures = 0
local function expect(ok, what)
	if not ok then failures = failures + 1 end
	check(ok, what)
end

SetEngineVar("config.", "BonesMemory", 65536)
SetEngineVar("config.", "CBChunkSize", 65536)

local rebuilds = 0
function PP_Rebuild()
	rebuilds = rebuilds + 1
	PostProc_DefinePasses({ { shader = "PostProcess.fx", name = "Copy" }, { name = "BlurH" } })
	PostProc_SetRegistersAndStages({ { name = "R", size_div = 1 } }, {
		{ name = "blur", pass = "BlurH", inputs = "#screen", outputs = "R" },
		{ name = "again", pass = "BlurH", inputs = "R", outputs = "R", predicates = "slow" },
		{ name = "copy", pass = "Copy", inputs = "R", outputs = "#BackBuffer" },
	})
	SetPostProcPredicate("slow", true)
	SetPostProcPredicateMaxFps("slow", 10)
end

check(InitRenderEngine() == true, "the engine runs headless")

local function frames(n)
	local first = GetRenderFrame()
	while GetRenderFrame() - first < n do Sleep(5) end
end

-- The graph is built by scene frames.
local function run()
	EngineChangeMap("Maps/T", { Width = 65, Height = 65 })
	SetRenderMode("scene")
	RenderFrame()
	frames(5)
	expect(rebuilds == 1, "the start-up asks once, not " .. rebuilds)
	expect(GetPostProcPredicate("slow") and GetPostProcPredicateMaxFps("slow") == 10, "the predicate")
	SetEngineVar("bt.", "EnablePostProcBloom", 0)
	frames(5)
	expect(rebuilds == 2, "a changed setting asks once, not " .. (rebuilds - 1))
	SetEngineVar("bt.", "PostProcRAWOutputPath", "raw")
	frames(8)
	expect(rebuilds == 4, "the path and its emptying ask once each, not " .. (rebuilds - 2))
	expect(GetEngineVar("bt.", "PostProcRAWOutputPath") == "", "the path lasts one rebuild")
	SetRenderMode("ui")
	RenderFrame()
end

function Msg(m)
	if m ~= "Autorun" then return end
	CreateRealTimeThread(function()
		run()
		if failures == 0 then DebugPrint("post-process rebuild ok\n") end
		quit()
	end)
	CreateRealTimeThread(function()
		Sleep(60000)
		expect(false, "the run ended in time")
		quit()
	end)
end
