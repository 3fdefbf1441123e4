-- Rain that the scripts turn on through the scene parameters. An engine
-- run, whose graph draws the "Rain Streaks" step over the lit scene before
-- the copy to the back buffer, looks down on a small map and writes
-- 320 x 180 screenshots: "dry.png" before the rain, "wet.png" some frames
-- after "RainEnable" is set, and "dried.png" after it is cleared again. The
-- run links the generated streak images in as CommonAssets/RainStreaks.
-- Each failed check prints "rain check failed: <what>"; the run prints
-- "rain ok" when none failed and quits whatever happens.
local check = ScriptChecks("rain")

function IsCameraLocked() return false end

function PP_Rebuild()
	PostProc_DefinePasses({ { shader = "PostProcess.fx", name = "Copy" } })
	PostProc_SetRegistersAndStages({}, {
		{ name = "objects", custom = "Post Lighting Objects", outputs = { "#depth", "#screen" } },
		{ name = "rain", custom = "Rain Streaks", inputs = "#depth", outputs = "#screen" },
		{ name = "copy", pass = "Copy", inputs = "#screen", outputs = "#BackBuffer" },
	})
end

SetEngineVar("config.", "Width", 320)
SetEngineVar("config.", "Height", 180)
InitRenderEngine()

local function run()
	LoadRendererAssets()
	OpenMapInScene("Maps/Rain")
	WaitFrames(2)
	PauseGame()
	local centre = point(10000, 10000, terrain.GetHeight(point(10000, 10000)))
	cameraMax.Activate(1)
	cameraMax.SetCamera(centre + point(0, -4000, 6000), centre)
	WaitFrames(8)
	WriteShotAndWait(320, 180, "dry.png")

	SetSceneParam("RainEnable", 1)
	SetSceneParam("RainDropsCount", 8)
	SetSceneParam("RainDropRadius", 3000)
	SetSceneParam("RainGroundWetness", 60)
	check(GetSceneParam("RainEnable") == 1, "the scene holds the rain switch")
	-- The streaks start falling once their images have loaded.
	WaitFrames(30)
	WriteShotAndWait(320, 180, "wet.png")

	SetSceneParam("RainEnable", 0)
	WaitFrames(8)
	WriteShotAndWait(320, 180, "dried.png")
end

RunChecksOnThread(run, "rain ok")
