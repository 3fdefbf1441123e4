-- Editor mode makes no sky: a map that sets no light model is still lit by
-- the scene parameters' default sun. An engine run in editor mode looks
-- down on a small map; the ground at the middle of the view must be lit,
-- and the run then writes a 320 x 180 screenshot as ShotPath. Each failed
-- check prints "editor check failed: <what>"; the run prints "editor ok"
-- when none failed and quits whatever happens.
local check = ScriptChecks("editor")

function IsCameraLocked() return false end

SetEngineVar("config.", "Width", 320)
SetEngineVar("config.", "Height", 180)
InitRenderEngine()

local function run()
	LoadRendererAssets()
	OpenMapInScene("Maps/EditorSun")
	local centre = point(10000, 10000, terrain.GetHeight(point(10000, 10000)))
	cameraMax.Activate(1)
	cameraMax.SetCamera(centre + point(0, -6000, 9000), centre)
	local lit = 0
	for _ = 1, 100 do
		WaitFrames(1)
		lit = PixelAt(centre)
		if Brightness(lit) > 60 then break end
	end
	check(Brightness(lit) > 60, string.format("the ground is lit by the default sun: %08x", lit))
	WriteShotAndWait(320, 180)
end

RunChecksOnThread(run, "editor ok")
