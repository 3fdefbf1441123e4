-- The default content: a small skirmish on the tactical modules.
-- Each area of the game keeps its own file and table; this file owns the
-- order in which they load, the hooks every area answers and the start:
--   Init()            before the map loads (classes, definitions, settings)
--   OnMapLoaded(map)  the map is in, pass edits suspended: place objects
--   OnStart()         passability rebuilt; the game begins
--   OnGameLoaded()    a saved game has replaced the world: restore what a
--                     save does not hold (the terrain's water and wind,
--                     the cover map)
--   Check(report)     with -check, once the game has drawn a few frames:
--                     report(ok, what) for each thing the area checks
--
-- The run ends by itself without a display, after -seconds N of game time
-- (default 5), with -check or with -still MS: it writes a screenshot, prints
-- a summary line and quits, with exit code 1 when a check failed or the log
-- holds an error. The summary ends with the frames' times: the median of the
-- engine's frame time on the processor (building, gathering, recording a
-- frame) and of its GPU time, from the engine's own frame statistics.
-- -still MS seeds the random draws and holds the game at MS ms of game time
-- for the screenshot, so that every run draws the same first look.
-- With -autoplay N, and without a display when none of -seconds, -check and
-- -still is given, the engine then plays N turns by itself (a few by default;
-- -seed S seeds the game, -nosave leaves out the save and load in the
-- middle, -hashlog FILE writes the sync hash log, -load [FILE] plays on from
-- an autoplay run's save) and prints the autoplay's summary.
dofile("Mirt/Lua/classes.lua")

MirtAreas = { "Map", "Building", "Units", "Game", "Lighting", "Fx", "Camera", "Hud", "Input", "Audio" }

-- Runs fn(...) and logs its error with the stack as a script error; whether
-- it ran through. One area's fault leaves the others running, and the summary
-- counts it.
function MirtProtectedCall(what, fn, ...)
	local ok, err = xpcall(fn, debug.traceback, ...)
	if not ok then
		DebugPrint("[LUA ERROR] " .. what .. ": " .. tostring(err) .. "\n")
	end
	return ok
end

-- The engine's callbacks with one owner each: an area that replaced one
-- would silence the others, so it is put back and the area's fault logged.
local kSharedCallbacks = { "Msg" }

for _, area in ipairs(MirtAreas) do
	local shared = {}
	for _, name in ipairs(kSharedCallbacks) do
		shared[name] = _G[name]
	end
	MirtProtectedCall("loading " .. area, dofile, "Mirt/Lua/" .. area .. ".lua")
	for name, fn in pairs(shared) do
		if _G[name] ~= fn then
			DebugPrint("[ERROR] Mirt/Lua/" .. area .. ".lua replaced " .. name ..
				"; listen with OnMessage(message, handler)\n")
			_G[name] = fn
		end
	end
end

-- Calls hook on every area in load order, passing its arguments.
function MirtCallAreas(hook, ...)
	for _, area in ipairs(MirtAreas) do
		local fn = _G[area] and _G[area][hook]
		if fn then
			MirtProtectedCall(area .. "." .. hook, fn, ...)
		end
	end
end

-- The skirmish map: the folder the asset tool writes and its parameters
-- (vertices, 600 mm apart).
MirtMap = { folder = "Maps/Skirmish/", Width = 109, Height = 109 }

-- The map's centre on the ground.
function MirtMapCentre()
	local centre = point((MirtMap.Width - 1) * 300, (MirtMap.Height - 1) * 300)
	return point(centre:x(), centre:y(), terrain.GetHeight(centre))
end

-- The log's lines that count as errors in the summary (patterns): the
-- modules' errors, their channels' ("[Debug Error] "), script errors and the
-- validation layer's reports.
local kErrorMarkers = { "%[ERROR%]", "%[%w+ Error%] ", "%[LUA ERROR%]", "^vulkan validation: " }

-- A line for the user: on the terminal and in the log (which -stdout echoes
-- to the terminal already).
local echoed = HasAppCmdParam("-stdout")
function MirtSay(line)
	DebugPrint(line .. "\n")
	if not echoed then
		print(line)
	end
end

-- The switches: "-seconds N", "-check", "-still MS", "-autoplay N", "-seed S",
-- "-nosave", "-hashlog FILE" and "-load [FILE]" (the game goes on from the
-- save FILE, by default the latest, F9's; with -autoplay the autoplay plays
-- on from it).
local function CommandLine()
	local params, options = GetAppCmdParams(), { seconds = nil, check = false, still = nil, autoplay = nil,
		save = true }
	for i = 0, #params do
		local arg = params[i]
		if arg == "-check" then
			options.check = true
		elseif arg == "-autoplay" then
			local turns = tonumber(params[i + 1])
			options.autoplay = turns and turns >= 1 and turns // 1 or nil
			if not options.autoplay then
				MirtSay("mirt: -autoplay needs a number of turns, not " .. tostring(params[i + 1]))
				options.autoplay = MirtDefaultAutoplayTurns
			end
		elseif arg == "-seed" then
			options.seed = tonumber(params[i + 1])
		elseif arg == "-nosave" then
			options.save = false
		elseif arg == "-hashlog" then
			options.hashLog = params[i + 1]
		elseif arg == "-load" then
			local file = params[i + 1]
			options.load = file and file:sub(1, 1) ~= "-" and file or true
		elseif arg == "-seconds" then
			options.seconds = tonumber(params[i + 1])
			if not options.seconds or options.seconds < 0 then
				MirtSay("mirt: -seconds needs a number of seconds, not " .. tostring(params[i + 1]))
				options.seconds = 5
			end
		elseif arg == "-still" then
			local ms = tonumber(params[i + 1])
			options.still = ms and ms // 1
			if not options.still or options.still < 0 then
				MirtSay("mirt: -still needs a game time in ms, not " .. tostring(params[i + 1]))
				options.still = 1000
			end
		end
	end
	return options
end
-- The turns a run without a display plays after its first look.
MirtDefaultAutoplayTurns = 2
MirtOptions = CommandLine()

-- Waits, on a real-time thread, until n more frames have been drawn.
function MirtWaitFrames(n)
	local first = GetRenderFrame()
	while GetRenderFrame() - first < n do
		Sleep(5)
	end
end

-- Waits on a real-time thread until ready() holds or gameMs of game time
-- have passed (real time bounds the wait when the game is held up), and
-- answers whether it holds.
function MirtWaitGame(gameMs, ready)
	local game, real = GameTime(), RealTime()
	while not ready() and GameTime() - game < gameMs and RealTime() - real < gameMs + 30000 do
		Sleep(20)
	end
	return ready()
end

-- The folder screenshots go to: the user's pictures folder, else TmpData/.
function MirtPicturesFolder()
	return MountsByPath("AppPictures/") > 0 and "AppPictures/" or "TmpData/"
end

-- Writes a 1280 x 720 screenshot to path and waits, up to 500 frames, for it
-- to be written; answers whether the screenshot was taken.
function MirtWriteScreenshot(path)
	if not WriteScreenshot(path, 1280, 720) then
		return false
	end
	for _ = 1, 500 do
		if ScreenshotWritten() then
			break
		end
		MirtWaitFrames(1)
	end
	return true
end

-- The error lines of the log so far.
function MirtCountLogErrors()
	FlushLogFile()
	local file = io.open(GetLogFile(), "r")
	if not file then
		return 0
	end
	local errors = 0
	for line in file:lines() do
		for _, marker in ipairs(kErrorMarkers) do
			if line:find(marker) then
				errors = errors + 1
				break
			end
		end
	end
	file:close()
	return errors
end

-- The content's own checks, and every area's.
local function CheckStart(report)
	report(GetGpuDescription() ~= nil, "render device present")
	report(GetMap() == MirtMap.folder, "map " .. MirtMap.folder .. " loaded")
	report(GetRenderMode() == "scene", "render mode scene")
	report(MapCount("map") > 0, "objects on the map")
end

-- The class layer on the engine's objects: a class's members, its
-- ancestors' and the engine's; its kinds seen by the scripts and by the
-- engine's queries.
local function CheckClasses(report)
	DefineClass("MirtProbeBase", { Kind = "base", Answer = function(self) return "base " .. self.Kind end })
	DefineClass("MirtProbe", { ancestors = { "MirtProbeBase", "CombatObject" }, Kind = "probe" })
	local object = PlaceObj("MirtProbe", MirtMapCentre(), 3600)
	if not report(object ~= nil and IsValid(object), "classes: an object of a defined class is placed") then
		return
	end
	report(object:Answer() == "base probe", "classes: members come from the class, then from its ancestors")
	report(object:IsKindOf("MirtProbeBase") and object:IsKindOf("CombatObject") and
		not object:IsKindOf("TerrainCollision"), "classes: an object is of its ancestors' kinds")
	report(object:GetAngle() == 3600 and MapCount("map", "MirtProbeBase") == 1,
		"classes: the engine's methods and queries know the object and its ancestors")
	__DestroyObject(object)
end

local function RunChecks()
	local passed, failed = 0, 0
	local function report(ok, what)
		if ok then
			passed = passed + 1
		else
			failed = failed + 1
		end
		MirtSay("content check: " .. what .. ": " .. (ok and "ok" or "FAILED"))
		return ok
	end
	local function guarded(name, fn)
		local ok, err = pcall(fn, report)
		if not ok then
			report(false, name .. " raised " .. tostring(err))
		end
	end
	guarded("start", CheckStart)
	guarded("classes", CheckClasses)
	for _, area in ipairs(MirtAreas) do
		local fn = _G[area] and _G[area].Check
		if fn then
			guarded(area, fn)
		end
	end
	-- Last: a load replaces the world the other checks look at.
	if Game and Game.CheckSaveLoad then
		guarded("save", Game.CheckSaveLoad)
	end
	MirtSay(string.format("content checks: %d passed, %d failed", passed, failed))
	return failed
end

-- The tactical camera over the map's centre, for when no area placed one.
local function DefaultCamera()
	if cameraTac.IsActive() or cameraMax.IsActive() or cameraRTS.IsActive() or camera3p.IsActive() or
		cameraFly.IsActive() then
		return
	end
	local centre = MirtMapCentre()
	cameraTac.Activate(1)
	cameraTac.SetCamera(centre + point(0, -24000, 18000), centre)
end

-- The engine's frame statistics (bt.RenderStatsFrameTimeCPU, the time a
-- frame takes on the processor from one present to the next frame's end,
-- and bt.RenderStatsExecuteTimeGPUScene, its GPU time between the frame's
-- timestamps: each the mean of bt.RenderStatsSmoothing frames, in 1/100 ms)
-- read once a frame.
local frameSamples = { cpu = {}, gpu = {} }
local function SampleFrameTimes()
	while true do
		MirtWaitFrames(1)
		local cpu = GetEngineVar("bt.", "RenderStatsFrameTimeCPU")
		local gpu = GetEngineVar("bt.", "RenderStatsExecuteTimeGPUScene")
		if cpu > 0 then
			frameSamples.cpu[#frameSamples.cpu + 1] = cpu
		end
		if gpu > 0 then
			frameSamples.gpu[#frameSamples.gpu + 1] = gpu
		end
	end
end

-- The median of a list of samples in 1/100 ms, in ms; 0 for none.
local function MedianMs(samples)
	if #samples == 0 then
		return 0
	end
	local sorted = table.move(samples, 1, #samples, 1, {})
	table.sort(sorted)
	local middle = #sorted // 2
	local median = #sorted % 2 == 1 and sorted[middle + 1] or (sorted[middle] + sorted[middle + 1]) / 2
	return median / 100
end

-- Holds the game at time ms and waits until a few frames have shown it.
local function HoldStill(ms)
	PauseGame()
	if GameTime() < ms then
		AdvanceGameTime(ms)
	end
	local presented = GetEngineVar("bt.", "GameTimePresented")
	for _ = 1, 1000 do
		if presented == GameTime() then
			break
		end
		MirtWaitFrames(1)
		presented = GetEngineVar("bt.", "GameTimePresented")
	end
	-- The frames' history (temporal filters) settles on the still view.
	MirtWaitFrames(8)
end

-- The end of a run that ends by itself: the screenshot, the summary and the
-- exit code.
local function FinishRun(failedChecks, loadMs)
	SetEngineVar("bt.", "InterfaceInScreenshot", 1)
	local shot = MirtPicturesFolder() .. "mirt-first-look.png"
	local path = MirtWriteScreenshot(shot) and ConvertToOSPath(shot) or ""
	MirtSay("mirt: screenshot " .. (path ~= "" and path or "not written"))
	local errors = MirtCountLogErrors()
	MirtSay(string.format("mirt: frames %d, objects %d, errors %d, load %d ms, frame cpu %.2f ms, gpu %.2f ms " ..
		"(medians of %d frames)", GetRenderFrame(), MapCount("map"), errors, loadMs, MedianMs(frameSamples.cpu),
		MedianMs(frameSamples.gpu), #frameSamples.cpu))
	local code = (failedChecks > 0 or errors > 0 or path == "") and 1 or 0
	if MirtOptions.autoplay and Game and Game.RunAutoplay then
		code = Max(code, Game.RunAutoplay(MirtOptions.autoplay, MirtOptions))
	end
	SetExitCode(code)
	quit()
end

-- Loads the renderer's assets, the map and the areas' objects, then starts
-- the game. Runs on a real-time thread.
local function StartGame(endsByItself)
	MirtBuildClasses()
	MirtCallAreas("Init")
	LoadBinAssets("")
	MirtWaitFrames(2)
	while AreBinAssetsLoading() do
		MirtWaitFrames(1)
	end

	if MirtOptions.still then
		AsyncSetSeed(1)
	end
	local loadStart = GetPreciseTicks()
	EngineChangeMap(MirtMap.folder, MirtMap)
	SuspendPassEdits()
	MirtCallAreas("OnMapLoaded", MirtMap)
	ResumePassEdits()
	local loadMs = GetPreciseTicks() - loadStart
	MirtCallAreas("OnStart")
	SetRenderMode("scene")
	DefaultCamera()
	Msg("MirtStarted")
	if MirtOptions.load and not MirtOptions.autoplay and Game and Game.LoadGame then
		Game.LoadGame(MirtOptions.load ~= true and MirtOptions.load or nil)
	end
	if not endsByItself then
		return
	end

	local startGame, startReal = GameTime(), RealTime()
	MirtWaitFrames(5)
	CreateRealTimeThread(SampleFrameTimes)
	local failedChecks = MirtOptions.check and RunChecks() or 0
	if not (MirtOptions.autoplay or MirtOptions.seconds or MirtOptions.check or MirtOptions.still) then
		MirtOptions.autoplay = MirtDefaultAutoplayTurns
	end
	if MirtOptions.still then
		HoldStill(MirtOptions.still)
	else
		-- Game time stands still while the game is paused: real time bounds the wait.
		local seconds = MirtOptions.seconds or (MirtOptions.autoplay and 1 or 5)
		while GameTime() - startGame < seconds * 1000 and RealTime() - startReal < seconds * 1000 + 60000 do
			Sleep(20)
		end
	end
	FinishRun(failedChecks, loadMs)
end

-- The window at 1280 x 720. Without a render device nothing can be shown:
-- the run ends at once.
SetEngineVar("config.", "Width", 1280)
SetEngineVar("config.", "Height", 720)
local noDisplay = InitRenderEngine()
if not GetGpuDescription() then
	MirtSay("mirt: no render device (Vulkan)")
	SetExitCode(1)
	quit()
else
	SetExitCode(0)
	local endsByItself = noDisplay or MirtOptions.seconds ~= nil or MirtOptions.check or MirtOptions.still ~= nil or
		MirtOptions.autoplay ~= nil
	OnMessage("Autorun", function()
		CreateRealTimeThread(function()
			if not MirtProtectedCall("the start", StartGame, endsByItself) and endsByItself then
				MirtSay("mirt: the start failed; see the log " .. GetLogFile())
				SetExitCode(1)
				quit()
			end
		end)
	end)
end
