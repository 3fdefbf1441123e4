-- Debug drawing through the engine: on a fresh map, a script adds an arrow,
-- a terrain circle, a box and the text "hello", and writes 320 x 180
-- screenshots before them ("empty.png"), with them ("drawn.png") and after
-- DbgClearVectors() and DbgClearTexts() ("cleared.png"). The text must reach
-- the UI layer as one picture centred on its world point's pixel
-- (DebugTextPictures, a native of the test). Each failed check prints
-- "dbgdraw check failed: <what>"; the run prints "dbgdraw ok" when none
-- failed and quits whatever happens.
local check = ScriptChecks("dbgdraw")

function IsCameraLocked() return false end
UsePostLightingGraph()

SetEngineVar("config.", "Width", 320)
SetEngineVar("config.", "Height", 180)
-- The texts are UI items: the shots are taken after the UI.
SetEngineVar("bt.", "InterfaceInScreenshot", 1)
InitRenderEngine()

local function run()
	LoadRendererAssets()
	EngineChangeMap("Maps/Dbg", { Width = 65, Height = 65 })
	SetRenderMode("scene")
	RenderFrame()
	WaitFrames(2)
	local x, y = 10000, 10000
	local centre = point(x, y, terrain.GetHeight(point(x, y)))
	cameraMax.Activate(1)
	cameraMax.SetCamera(centre + point(0, -2000, 4000), centre)
	WaitFrames(3)
	WriteShotAndWait(320, 180, "empty.png")

	DbgAddVector(point(x - 1500, y), 1500, 0xFFFF2020)
	DbgAddCircle(point(x + 900, y + 500), 700, 0xFF20FF20)
	DbgAddBox(point(x, y + 900, centre:z() + 300), 600, 0xFF4060FF)
	local at = point(x, y - 700)
	DbgAddText("hello", at)
	-- Rasterised, uploaded and drawn.
	WaitFrames(3)
	local count, cx, cy = DebugTextPictures()
	local inFront, pixel = GameToScreen(point(x, y - 700, terrain.GetHeight(at)))
	check(inFront, "the text's point is in front of the camera")
	check(count == 1, "one text picture: " .. tostring(count))
	local function near(a, b) return a and a - b <= 1 and b - a <= 1 end
	check(near(cx, pixel:x()) and near(cy, pixel:y()),
		"the picture's centre " .. tostring(cx) .. ", " .. tostring(cy) .. " at the text's pixel " .. tostring(pixel))
	WriteShotAndWait(320, 180, "drawn.png")

	DbgClearVectors()
	DbgClearTexts()
	WaitFrames(3)
	count = DebugTextPictures()
	check(count == 0, "no text picture once cleared: " .. tostring(count))
	WriteShotAndWait(320, 180, "cleared.png")
end

RunChecksOnThread(run, "dbgdraw ok")
