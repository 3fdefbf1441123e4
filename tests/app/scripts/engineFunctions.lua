-- The engine's general functions in one headless run: registration, render
-- modes, the cursor, the gamepad pointer, saving and loading, map changes
-- and the binary assets. The test prepends SaveFolder (a writable folder,
-- ending in "/") and registers NativeMapParams() (width, height, game logic
-- and base layer of the loaded realm), NativeGamepadScales() and
-- NativeLoadingGame(). Each failed check prints one "engine check failed"
-- line; the run ends with quit() and the exit code 1 when any failed.

local failures = 0
local function check(ok, what)
	if not ok then
		failures = failures + 1
		DebugPrint("engine check failed: " .. what .. "\n")
	end
end

local function count(...) return select("#", ...) end
-- An integer prints without a decimal point.
local function isInteger(v) return type(v) == "number" and not tostring(v):find("[.en]") end

-- Registration, before the game session and the render engine exist.
check(type(tco) == "function" and rawequal(tco, GetTerrainCursorObj), "tco is GetTerrainCursorObj")
check(isInteger(const.wf_all) and const.wf_all == -1, "const.wf_all")
check(const.blendSkyObject == 8 and const.wf_billboard == 16, "const blend and wf rows")
check(const.cmDefaultObject == 782, "an earlier const field is kept")
check(tostring(GetGameObjectStats()) == "0", "GetGameObjectStats is the integer 0")
check(count(DumpMemStats()) == 0, "DumpMemStats returns nothing")
check(ReloadEntities("missing.dat") == "File Not Found", "ReloadEntities is the entity reload")
check(type(IsFolder) == "function" and type(GetPreciseTicks) == "function", "IsFolder and GetPreciseTicks exist")
check(isInteger(GetPreciseTicks()) and IsShuttingDown() == false, "clock and shutdown flag")

-- Without a render engine the engine calls do nothing and read 0.
check(GetRenderFrame() == 0 and GetFrameMark() == 0, "counters without a render engine")
RenderFrame()
check(GamepadMouseGetPos() == point(0, 0), "no swap chain: the pointer at (0, 0)")

-- Render modes.
check(GetRenderMode() == "ui" and not IsRenderModeChanging(), "the mode starts as ui")
check(count(SetRenderMode({})) == 1, "a bad argument answers nil")
SetRenderMode(1)
SetRenderMode("scene")
check(GetRenderMode() == "ui" and not IsRenderModeChanging(), "refused modes change nothing")
SetRenderMode("ui")
check(not IsRenderModeChanging(), "the current mode is no change")
SetRenderMode("SCENE")
check(IsRenderModeChanging(), "SCENE is a change without a map")

-- The cursor paths.
SetUIMouseCursor("a.tga")
check(GetMouseCursor() == "a.tga", "the UI cursor shows")
SetAppMouseCursor("b.tga")
check(GetMouseCursor() == "a.tga", "the application cursor waits behind the UI's")
SetUIMouseCursor()
check(GetMouseCursor() == "b.tga", "without a UI cursor the application's shows")

-- The render engine on a 1920 x 1080 screen.
SetEngineVar("config.", "Width", 1920)
SetEngineVar("config.", "Height", 1080)
SetEngineVar("config.", "FullscreenMode", 1)
SetEngineVar("config.", "Vsync", false)
InitRenderEngine()
check(GamepadMouseGetPos() == point(960, 540), "the pointer starts at the centre: " .. tostring(GamepadMouseGetPos()))
GamepadMouseSetPos(point(5000, -3))
check(GamepadMouseGetPos() == point(1920, 0), "the pointer stays on the swap chain")
SetEngineVar("bt.", "GamepadMouseSensitivity", 200)
local sx, sy = NativeGamepadScales()
check(sx == 2.0 and sy > 3.5555555 and sy < 3.5555557, "sensitivity 200 scales " .. sx .. " " .. sy)
GetMouseDelta()
local delta = GetMouseDelta()
check(delta == point(0, 0) and not delta:IsValidZ(), "a second delta is (0, 0) without z")
check(isInteger(GetSystemDPI()) and type(GetSystemDarkModeSetting()) == "boolean", "display queries")
check(FullscreenMode() == 1 and GetRefreshRate() > 0 and IsVsync() == false,
	string.format("fullscreen %d at %d Hz without vsync", FullscreenMode(), GetRefreshRate()))

-- Saved games.
function GetLuaSaveGameData() return {}, {note = "kept"} end
function GetLuaLoadGamePermanents() return {} end
function LuaLoadGameData(value) loaded = value end

local unpersisted
-- RenderFrame returns once the counter moves, which the frame in flight at
-- the call may do before it reads a new request; the second frame began
-- after the request.
local function FrameAfterRequest()
	RenderFrame()
	RenderFrame()
end

local function SessionChecks()
	-- The main thread takes a requested mode at its next frame.
	FrameAfterRequest()
	check(GetRenderMode() == "scene" and not IsRenderModeChanging(), "SCENE selected the scene mode")
	SetRenderMode("ui")
	FrameAfterRequest()
	check(GetRenderMode() == "ui", "back to ui")

	check(EngineSaveGame("s") == "No map loaded", "saving without a map")
	check(count(EngineLoadGame("")) == 1 and EngineLoadGame("") == "Invalid Parameter", "an empty path")
	check(count(GetLoadGameVersion()) == 0, "no version before a load")
	local err, version = EngineLoadGame(SaveFolder .. "missing.sav")
	check(type(err) == "string" and version == -1, "a failed load: " .. tostring(err) .. " " .. tostring(version))
	check(NativeLoadingGame() == false, "a failed load clears the loading flag")

	-- Maps.
	EngineChangeMap("Maps/T", {Width = "x", Height = 65, GameLogic = 1})
	local width, height, logic, layer = NativeMapParams()
	check(width == 513 and height == 65 and logic == false and layer == -1,
		string.format("map params %s %s %s %s", tostring(width), tostring(height), tostring(logic), tostring(layer)))
	check(GetMapPath() == "Maps/T/", "the map path: " .. GetMapPath())

	SetRenderMode("scene")
	local frame = GetRenderFrame()
	FrameAfterRequest()
	check(GetRenderFrame() ~= frame and GetRenderMode() == "scene", "a frame was drawn in scene mode")
	check(GetFrameMark() > 0, "built frames are marked")

	check(EngineSaveGame(SaveFolder .. "s.sav") == false, "saving the map")
	err, version = EngineLoadGame(SaveFolder .. "s.sav", nil)
	check(err == false and isInteger(version) and version >= 0, "a good load: " .. tostring(err))
	check(unpersisted and unpersisted.n == 2 and unpersisted[1] == nil and unpersisted[2] == version,
		"the load's message")
	check(GetLoadGameVersion() == version and NativeLoadingGame() == false, "the version loaded")
	check(GetMapPath() == "Maps/T/" and loaded and loaded.note == "kept", "the loaded map and data")

	SetRenderMode("ui")
	EngineChangeMap("")
	check(GetMapPath() == "", "no map after an empty name")

	-- The binary assets: the request holds until the game thread has served
	-- it after a tick.
	local function served()
		for _ = 1, 200 do
			if not AreBinAssetsLoading() then return true end
			Sleep(5)
		end
	end
	LoadBinAssets("Missing")
	check(AreBinAssetsLoading(), "a request is pending")
	check(served(), "the game thread served the request")
	LoadBinAssets("missing") -- the same folder: no reload
	check(served(), "a second request of the folder")
	ForceReloadBinAssets()
	LoadBinAssets("Missing")
	check(served(), "a forced request")
	MapCollectGC()
	check(IsQuitInProcess() == false, "not quitting yet")

	DebugPrint(failures == 0 and "engine functions ok\n" or "engine functions failed\n")
	SetExitCode(failures == 0 and 0 or 1)
	quit()
end

function Msg(message, ...)
	if message == "LoadGameObjectsUnpersisted" then
		unpersisted = table.pack(...)
	elseif message == "Autorun" then
		CreateRealTimeThread(SessionChecks)
	end
end

function OnApplicationQuitting() end
function OnApplicationQuit() return true end
function ShowConsoleLog() end
function DestroyConsole() end
function terminal.SysEvent() end
function terminal.MouseEvent() end
function terminal.KeyboardEvent() end
