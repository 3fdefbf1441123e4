-- The satellite view of an engine run: over a dark solid, a script renderer
-- draws a flat picture ("UI/Satellite.png") through the corner masks of a
-- 3 x 2 grid (the masks "UI/SatelliteView/Mask0.noexpand.png" to
-- "Mask5.noexpand.png"), of which the sectors 1, 5 and 6 are marked, over
-- box(40, 30, 280, 150): the picture must show in the marked sectors only.
-- The test writes the images. The run waits for a frame to take the stream
-- (its images loaded), then writes the view (with the interface) as
-- ShotPath. Each failed check prints "uilsat check failed: <what>"; the run
-- prints "uilsat ok" when none failed and quits whatever happens.
local check = ScriptChecks("uilsat")

SetEngineVar("config.", "Width", 320)
SetEngineVar("config.", "Height", 180)
SetEngineVar("bt.", "InterfaceInScreenshot", 1)
InitRenderEngine()

local drawn
function DrawSatelliteUI()
	drawn = true
	UIL.DrawSolidRect(box(0, 0, 320, 180), 0xFF102030)
	UILDrawSatelliteViewMap("UI/Satellite.png", 0xFFFFFFFF, box(40, 30, 280, 150), box(0, 0, 96, 64), point(3, 2),
		{ true, false, false, false, true, true }, pstr("satellite"))
end

local function run()
	UIL.Register("DrawSatelliteUI")
	local mark = UIL.GetBuildMark()
	UIL.Invalidate()
	WaitUntil(function() return UIL.GetBuildMark() ~= mark end)
	local built = UIL.GetBuildMark()
	check(drawn and built ~= mark, "the UI renderer ran")
	WaitUntil(function() return UIL.GetRenderMark() >= built end)
	check(UIL.GetRenderMark() >= built, "a frame takes the stream with its pictures")
	WaitFrames(2)
	WriteShotAndWait(320, 180)
end

RunChecksOnThread(run, "uilsat ok")
