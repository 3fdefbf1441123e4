-- The interface of an engine run as the game draws it: a script renderer
-- draws a picture of a texture file ("UI/Tiles.png", which the test writes)
-- at its own size and stretched, text in two faces of the system's fonts and
-- an outlined text over a dark solid. Text pictures are rasterised by tasks
-- and the render side takes a stream only when all its images are ready, so
-- the run waits for the fonts, then for the frame's stream to be the one
-- that holds the records, before it writes the view (with the interface) as
-- ShotPath. Each failed check prints "uilgolden check failed: <what>"; the
-- run prints "uilgolden ok" when none failed and quits whatever happens.
local check = ScriptChecks("uilgolden")

SetEngineVar("config.", "Width", 320)
SetEngineVar("config.", "Height", 180)
SetEngineVar("bt.", "InterfaceInScreenshot", 1)
InitRenderEngine()

local drawn
function DrawGoldenUI()
	drawn = true
	UIL.DrawSolidRect(box(0, 0, 320, 180), 0xFF203040)
	UIL.DrawImage("UI/Tiles.png", box(16, 16, 48, 48))
	UIL.DrawImage("UI/Tiles.png", box(16, 64, 112, 160), box(0, 0, 32, 32), 0xFFFFFFFF)
	UIL.DrawText("Hello world", point(128, 20), "DejaVu Sans, 12", 0xFFFFFFFF)
	UIL.DrawText("Mirt 0123", point(128, 44), "DejaVu Serif, 20, bold", 0xFFFFD040)
	UIL.StretchTextOutline("Outlined", box(128, 90, 300, 130), "DejaVu Sans, 24, bold", 0xFF60C0FF, 0xFF000000, 2)
end

local function run()
	-- The fonts come from a start-up task: text measures once they are in.
	WaitUntil(function() return UIL.MeasureText("Hello world", "DejaVu Sans, 12") > 0 end)
	check(UIL.MeasureText("Hello world", "DejaVu Sans, 12") > 0, "the fonts are loaded")
	UIL.Register("DrawGoldenUI")
	local mark = UIL.GetBuildMark()
	UIL.Invalidate()
	WaitUntil(function() return UIL.GetBuildMark() ~= mark end)
	local built = UIL.GetBuildMark()
	check(drawn and built ~= mark, "the UI renderer ran")
	-- The frames take the stream once its picture has loaded and its text
	-- pictures are rasterised.
	WaitUntil(function() return UIL.GetRenderMark() >= built end)
	check(UIL.GetRenderMark() >= built, "a frame takes the stream with the text and the picture")
	WaitFrames(2)
	WriteShotAndWait(320, 180)
end

RunChecksOnThread(run, "uilgolden ok")
