-- The first script the engine runs: it reports what the engine offers so far
-- through the engine's log, answers the engine's messages, and asks to quit.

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

-- The engine's messages: "Autorun" once the start-up has finished loading,
-- "Autodone" when the application ends.
function Msg(message)
	log("Message:", message)
end

function ShowConsoleLog(show)
	log("Console log shown:", tostring(show))
end

function DestroyConsole()
end

SetExitCode(0)
quit()
