-- A text label drawn by an engine run: a script places a "Text" object with
-- the text "Test" in DejaVu Sans, white over a black shadow, and, three
-- frames later (rasterised, uploaded, drawn), writes a 320 x 180 screenshot
-- as ShotPath. The default graph has no post-lighting stage, so the run gives
-- the graph one that draws into the scene colour before its copy to the back
-- buffer. Each failed check prints "label check failed: <what>"; the run
-- prints "label ok" when none failed and quits whatever happens.
local failures = 0
local scriptCheck = ScriptChecks("label")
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
	LoadBinAssets("")
	frames(2)
	for _ = 1, 500 do
		if not AreBinAssetsLoading() then break end
		frames(1)
	end
	__classflags = { Text = const.cfCodeRenderable }
	__componentflags = { Text = const.cofComponentCustomData }
	ReloadStaticClass("Text", {})
	Text = setmetatable({}, { __index = g_CObjectFuncs })
	Text.__index = Text

	EngineChangeMap("Maps/Label", { Width = 65, Height = 65 })
	SetRenderMode("scene")
	RenderFrame()
	frames(2)

	__cobjectToCObject = {}
	-- The label stands on the ground under a camera that looks steeply down,
	-- keeping the sky out of the picture.
	local centre = point(10000, 10000, terrain.GetHeight(point(10000, 10000)))
	local record = __PlaceObject("Text", 0, centre:x(), centre:y(), centre:z())
	if not check(record, "the label is placed") then return end
	local label = setmetatable({[true] = record}, Text)
	__cobjectToCObject[record] = label
	label:SetEnumFlags(const.efVisible)
	cameraMax.Activate(1)
	cameraMax.SetCamera(centre + point(0, -2000, 4000), centre)
	local font = UIL.GetFontID("DejaVu Sans, 24")
	check(font and font >= 0, "the font: " .. tostring(font))
	_SetCustomData(label, 0, 0xFFFFFFFF)
	_SetCustomData(label, 1, 0xFF000000)
	_SetCustomData(label, 2, 2)
	_SetCustomData(label, 3, "Test")
	_SetCustomData(label, 4, font)
	_SetCustomData(label, 5, 2)
	frames(3)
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
	if failures == 0 then DebugPrint("label ok\n") end
	quit()
end)
