-- The first script the engine runs: it reports what the engine offers so far
-- through the engine's log, answers the engine's messages, opens the window when
-- there is a display and asks to quit when there is none.

local function log(...)
	DebugPrint(...)
	DebugPrint("\n")
end

local function var(prefix, name)
	return tostring(GetEngineVar(prefix, name))
end

log("*** Mirt autorun")
log("Project:", const.ProjectName, "on", _VERSION)
log("Executable time stamp:", GetExeTimestamp(), "build version:", table.concat({GetExeBuildVersion()}, "."))
log("Log file:", GetLogFile())
log("Tool mode:", tostring(Platform.tup or false), "developer:", tostring(Platform.developer))
log("Worker threads: render", var("config.", "RenderTaskThreads"), "game", var("config.", "GameTaskThreads"),
	"io", var("config.", "IOTaskThreads"), "audio", var("config.", "AudioTaskThreads"))
log("Object pool:", var("config.", "ObjectPoolMem"), "KiB")

-- The libraries the script state opens.
local digits = lpeg.match(lpeg.C(lpeg.R("09") ^ 1), "2024")
log("lpeg:", digits, "lfs:", lfs and "yes" or "no")

-- The start-up splash (outside tool mode): called while the UI is built once
-- before the autorun; there is nothing of ours to show yet.
function DrawSplashScreen()
end

-- The engine's messages: "Autorun" once the start-up has finished loading,
-- "Autodone" when the application ends.
function Msg(message)
	if message == "Autorun" then
		DefineUIParticleClass()
	end
	if message ~= "OnRender" then -- once per frame
		log("Message:", message)
	end
end

function ShowConsoleLog(show)
	log("Console log shown:", tostring(show))
end

function DestroyConsole()
end

function OnApplicationQuitting()
	log("Quitting")
end

function OnApplicationQuit()
	return true
end

-- The renderer reports each program it compiles at run time; its log already
-- holds the line.
function ReportShaderCompilation(text)
end

-- The default post-process graph (PP_Rebuild).
dofile("CommonLua/Core/postprocess.lua")

-- The classes of the engine's own objects.
dofile("CommonLua/Core/uiparticles.lua")

-- The window: with a display it opens and the engine runs until it is closed,
-- logging the keys pressed in it; without one the run ends here.
SetEngineVar("config.", "Width", 1024)
SetEngineVar("config.", "Height", 720)
local noDisplay = InitRenderEngine()
log("Display:", noDisplay and "none" or "window open")

function terminal.KeyboardEvent(name, char, vkey, isRepeat, time)
	if name == "OnKbdKeyDown" then
		log("Key down:", vkey, char)
	end
end

function terminal.MouseEvent(name, pos, button, time, latest)
end

function terminal.SysEvent(name, size)
end

function terminal.FileEvent(name, path)
end

-- Script threads run on the real-time and game-time clocks, which the game
-- session advances once per game-thread tick.
CreateRealTimeThread(function()
	local start = RealTime()
	Sleep(100)
	log("A real-time thread slept", RealTime() - start, "ms; game time", GameTime())
	if noDisplay then
		quit()
	end
end)

SetExitCode(0)
