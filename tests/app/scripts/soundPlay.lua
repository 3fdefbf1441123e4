-- A positional sound in a headless engine run on a small map whose output
-- plays to SDL2's dummy driver: played at a point, heard as playing, stopped
-- and gone on the next tick. The run defines MapFolder and
-- NativeMakeMap(folder), and puts a mono wave at "Sounds/tone.wav". Each
-- failed check prints "sound play check failed: <what>"; the run prints
-- "sound play ok" when none failed and quits whatever happens.
local failures = 0
local scriptCheck = ScriptChecks("sound play")
local function check(ok, what)
	if not ok then failures = failures + 1 end
	scriptCheck(ok, what)
end

local function run()
	-- The sound output and the listener start once the autorun has ended.
	for _ = 1, 500 do
		if GetListenerPos() then break end
		Sleep(10)
	end
	check(GetListenerPos() == point(0, 0, 0), "the ear before any camera: " .. tostring(GetListenerPos()))
	NativeMakeMap(MapFolder)
	check(LoadSoundType({ id = "Fx", enable = true, channels = 4, positional = true }) == nil, "type loads")
	local handle, err = PlaySound("Sounds/tone", "Fx", 1000, 0, true, point(1000, 1000, 0))
	check(type(handle) == "number", "a positional sound: " .. tostring(handle) .. " " .. tostring(err))
	check(IsSoundPlaying(handle), "playing")
	StopSound(handle)
	Sleep(1)
	check(not IsSoundPlaying(handle), "stopped by the next tick")
end

function Msg(m)
	if m ~= "Autorun" then return end
	CreateRealTimeThread(function()
		local ok, err = pcall(run)
		check(ok, tostring(err))
		if failures == 0 then DebugPrint("sound play ok\n") end
		quit()
	end)
end
