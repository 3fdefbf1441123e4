-- A text label drawn by an engine run: a script places a "Text" object with
-- the text "Test" in DejaVu Sans, white over a black shadow, and, three
-- frames later (rasterised, uploaded, drawn), writes a 320 x 180 screenshot
-- as ShotPath, drawn through a post-lighting stage. Each failed check prints
-- "label check failed: <what>"; the run prints "label ok" when none failed
-- and quits whatever happens.
local check = ScriptChecks("label")

function IsCameraLocked() return false end
UsePostLightingGraph()

SetEngineVar("config.", "Width", 320)
SetEngineVar("config.", "Height", 180)
InitRenderEngine()

local function run()
	LoadRendererAssets()
	local label = PlaceCodeBuiltObjectInView("Text", "Maps/Label", 10000, 10000)
	if not label then return end
	local font = UIL.GetFontID("DejaVu Sans, 24")
	check(font and font >= 0, "the font: " .. tostring(font))
	_SetCustomData(label, 0, 0xFFFFFFFF)
	_SetCustomData(label, 1, 0xFF000000)
	_SetCustomData(label, 2, 2)
	_SetCustomData(label, 3, "Test")
	_SetCustomData(label, 4, font)
	_SetCustomData(label, 5, 2)
	WaitFrames(3)
	WriteShotAndWait(320, 180)
end

RunChecksOnThread(run, "label ok")
