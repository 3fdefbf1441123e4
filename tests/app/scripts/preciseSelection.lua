-- Precise selection in an engine run on a small flat map: the max camera
-- looks straight down on a box of the entity "Ball" placed at the screen's
-- centre, where the selection reads (bt.GamepadPreciseSelectionPos), and
-- the frames' read-backs make the box the object of slot 0. The run loads
-- "Sel/Ball.ent" and defines MapFolder, NativeMakeMap(folder),
-- NativeHandOver() (the map's terrain to the renderer, as a map change does)
-- and NativeBall(x, y, z) (a visible, selectable object of the class "Ball").
-- Each failed check prints "selection check failed: <what>"; the run prints
-- "selection ok" when none failed and quits whatever happens.
local failures = 0
local scriptCheck = ScriptChecks("selection")
local function check(ok, what)
	if not ok then failures = failures + 1 end
	scriptCheck(ok, what)
end

function PP_Rebuild() end
function ReportShaderCompilation() end
function DrawSplashScreen() end
function ShowConsoleLog() end
function IsCameraLocked() return false end

SetEngineVar("config.", "Width", 640)
SetEngineVar("config.", "Height", 360)
InitRenderEngine()

local function WaitFrames(n)
	for _ = 1, n do Sleep(20) end
end

local function run()
	-- The first assets load completes the renderer's start-up (its material
	-- manager among the rest) before the entity's mesh loads.
	LoadBinAssets("")
	WaitFrames(2)
	for _ = 1, 500 do
		if not AreBinAssetsLoading() then break end
		WaitFrames(1)
	end
	ReloadEntity("Sel/Ball.ent", "")
	ReloadStaticClass("Ball", {})
	Ball = setmetatable({}, { __index = g_CObjectFuncs })
	Ball.__index = Ball
	NativeMakeMap(MapFolder)
	NativeHandOver()
	SetRenderMode("scene")
	for _ = 1, 500 do
		if GetRenderMode() == "scene" then break end
		WaitFrames(1)
	end
	SetEngineVar("bt.", "GamepadPreciseSelectionPos", 1)
	cameraMax.Activate(1)
	-- The box stands on the ground, which is above z = 0 on this map.
	local ground = terrain.GetHeight(point(19200, 19200))
	cameraMax.SetCamera(point(19200, 19100, ground + 40000), point(19200, 19200, ground))
	local ball = NativeBall(19200, 19200, ground)
	check(ball, "the box is placed")
	-- The mesh loads and the read-backs lag the frames: slow runs (the
	-- sanitizers on a loaded machine) take minutes to get there.
	local selected
	for _ = 1, 12000 do
		WaitFrames(1)
		selected = GetPreciseCursorObj()
		if selected == ball then break end
	end
	check(selected == ball, "the box in slot 0: " .. tostring(selected))
	local objects, distances, counts = GetPreciseCursorObjsArea()
	local found
	for i, o in ipairs(objects or {}) do
		if o == ball then found = i end
	end
	check(found and distances[found] == 0 and counts[found] > 0, "the box in the area of slot 0 at the centre")
end

function Msg(m)
	if m ~= "Autorun" then return end
	CreateRealTimeThread(function()
		local ok, err = pcall(run)
		check(ok, tostring(err))
		if failures == 0 then DebugPrint("selection ok\n") end
		DebugPrint("selection run done\n")
		quit()
	end)
end
