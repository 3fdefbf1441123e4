-- Thirty scene frames of a map: the presented times the frames publish
-- advance, and the presented clock is set.
local check = ScriptChecks("presented times")
local failures = 0
local function expect(ok, what)
	if not ok then failures = failures + 1 end
	check(ok, what)
end

local function presented(name) return GetEngineVar("bt.", name) end

-- Small per-frame buffers keep the null GPU's frames quick.
SetEngineVar("config.", "BonesMemory", 65536)
SetEngineVar("config.", "CBChunkSize", 65536)
check(InitRenderEngine() == true, "the engine runs headless")

local function run()
	EngineChangeMap("Maps/T", {Width = 65, Height = 65})
	SetRenderMode("scene")
	RenderFrame()
	RenderFrame()
	expect(GetRenderMode() == "scene", "scene mode")
	local game, anim = presented("GameTimePresented"), presented("AnimTimePresented")
	local first = GetRenderFrame()
	while GetRenderFrame() - first < 30 do Sleep(5) end
	expect(presented("GameTimePresented") > game,
		string.format("game time %d after %d", presented("GameTimePresented"), game))
	expect(presented("AnimTimePresented") > anim,
		string.format("animation time %d after %d", presented("AnimTimePresented"), anim))
	expect(presented("PreciseTicksPresented") ~= 0, "the presented clock is set")
	SetRenderMode("ui")
	RenderFrame()
end

-- RenderFrame waits for the main loop, which runs once the autorun is over;
-- the game thread advances the clocks while the script sleeps. A script
-- error ends its thread: the watchdog then ends the run.
function Msg(m)
	if m ~= "Autorun" then return end
	CreateRealTimeThread(function()
		run()
		if failures == 0 then DebugPrint("presented times ok\n") end
		quit()
	end)
	CreateRealTimeThread(function()
		Sleep(60000)
		expect(false, "the run ended in time")
		quit()
	end)
end
