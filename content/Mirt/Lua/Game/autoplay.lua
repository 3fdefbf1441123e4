-- Autoplay: the engine plays the skirmish by itself, both sides on the AI,
-- for a number of rounds, with a save and a load in the middle; a
-- screenshot at each turn's start (the user's pictures folder) and a
-- summary line at the end:
--   "mirt autoplay: turns T, moves M, shots S, hits H, standing A/B, saves X, loads Y, frames F, errors E"
--
--   Game.RunAutoplay(turns, options)  on a real-time thread; the run's exit code
--     options.seed      the game's random seed
--     options.save      false: no save and load in the middle
--     options.hashLog   a file the sync hash log is written to
--     options.load      a save of an autoplay run (true: the latest, F9's),
--                       which this run loads and plays on from instead of
--                       starting a game
--
-- The game is held on the game clock itself: a game-time thread pauses the
-- game and stops the clock's advance where it stands, so the save, the load
-- and the end fall at the same game moment whatever the frame rate. The save
-- in the middle falls inside a turn, while a unit walks and the AI's thread
-- waits on it. The sync hash (NetUpdateHash) takes every turn's start, move
-- and shot: runs of the same seed give the same log, loaded or not, and a
-- run that loads the save gives the rest of it.

Game.Rules.AutoplayTimeFactor = 4000 -- game time runs this much faster (1000 = real time)
Game.Rules.AutoplayRealMsPerTurn = 120000 -- a bound on each round's real time
Game.Rules.AutoplayMiddleMs = 500 -- the middle save comes no sooner into its turn

local kHoldBit = 0x100 -- autoplay's bit of the game's pause

-- Not saved: the load must not take them back.
local pendingShots, saves, loads = {}, 0, 0

local function Play()
	return Game.Autoplay
end

local function HashUnits(event, ...)
	local values = { event, ... }
	for _, unit in ipairs(Units.All) do
		values[#values + 1] = unit.name
		values[#values + 1] = unit:GetPos()
		values[#values + 1] = unit.health
		values[#values + 1] = unit.ap
	end
	NetUpdateHashNoStack(table.unpack(values))
end

local function Stop()
	PauseGame(kHoldBit)
	InterruptAdvance()
end

-- Holds the game at this game moment: the clock stops here until
-- ResumeGame(kHoldBit).
local function Hold(reason)
	Play().hold = reason
	CreateGameTimeThread(Stop)
end

local function Walking(side)
	local count = 0
	for _, unit in ipairs(Game.StandingUnits(side)) do
		if unit.state == "moving" then
			count = count + 1
		end
	end
	return count
end

-- Holds the game inside side's turn: at the first step of the clock, once
-- the turn is AutoplayMiddleMs old, at which one of its units walks (or
-- when the turn ends without a walk).
local function HoldWhileWalking(side, turn)
	CreateGameTimeThread(function()
		Sleep(Game.Rules.AutoplayMiddleMs)
		while Walking(side) == 0 and Game.Side == side and Game.Turn == turn and not Game.Winner do
			Sleep(Game.Rules.AIStepMs)
		end
		local play = Play()
		play.hold = "middle"
		play.heldAt = { turn = Game.Turn, side = Game.Side, ms = GameTime(), walking = Walking(Game.Side) }
		Stop()
	end)
end

OnMessage("TurnStarted", function(turn, side)
	local play = Play()
	if not play then
		return
	end
	HashUnits("TurnStarted", turn, side)
	pendingShots[#pendingShots + 1] = { turn = turn, side = side }
	if turn > play.turns then
		Hold("end")
	elseif turn == play.middle and side == 1 and not play.middleHeld then
		play.middleHeld = true
		HoldWhileWalking(side, turn)
	end
end)

OnMessage("GameOver", function(winner)
	if Play() then
		HashUnits("GameOver", winner)
		Hold("end")
	end
end)

OnMessage("UnitMoved", function(unit)
	local play = Play()
	if play then
		play.moves = play.moves + 1
		NetUpdateHashNoStack("UnitMoved", unit.name, unit:GetPos(), unit.ap)
	end
end)

OnMessage("UnitAttacked", function(attacker, target, hit, damage)
	local play = Play()
	if play then
		play.shots = play.shots + 1
		play.hits = play.hits + (hit and 1 or 0)
		NetUpdateHashNoStack("UnitAttacked", attacker.name, target.name, hit, damage, target.health)
	end
end)

local function Screenshot(turn, side)
	MirtWriteScreenshot(MirtPicturesFolder() .. string.format("mirt-autoplay-turn-%d-side-%d.png", turn, side))
end

-- Appends the hash log's new lines to the file.
local function DrainHashLog(file)
	local text = pstr("")
	NetGetHashLog(text)
	if file then
		file:write(tostring(text))
		file:flush()
	end
end

-- Ends every game-time thread: the autoplay game starts from a clock at 0.
local function ClearGameTime()
	for _, thread in ipairs(Game.GameTimeThreads()) do
		DeleteThread(thread)
	end
	ResetGameTime(0)
end

-- Loads an autoplay run's save: the hash goes on from the save's, and
-- the log lines the load itself makes are no moves of the game.
local function Load(path)
	if Game.LoadGame(path) then
		return false
	end
	loads = loads + 1
	DrainHashLog(nil)
	SetEngineVar("", "NetHashValue", Play() and Play().hash or 1)
	return true
end

-- The save and the load in the middle; the save keeps the hash, for a run
-- that loads it.
local function SaveAndLoad(file, path)
	DrainHashLog(file)
	local play = Play()
	play.hash = GetEngineVar("", "NetHashValue")
	local at = play.heldAt
	if at then
		MirtSay(string.format("mirt autoplay: saved in turn %d of side %d at %d ms of game time, %d units walking",
			at.turn, at.side, at.ms, at.walking))
	end
	if Game.SaveGame(path) then
		return false
	end
	saves = saves + 1
	return Load(path)
end

function Game.RunAutoplay(turns, options)
	options = options or {}
	local file = options.hashLog and io.open(options.hashLog, "w")
	if options.hashLog and not file then
		MirtSay("mirt autoplay: the hash log " .. options.hashLog .. " cannot be written")
	end
	PauseGame(kHoldBit)
	ClearGameTime()
	SetTimeFactor(Game.Rules.AutoplayTimeFactor)
	NetResetHashLog(16)
	SetEngineVar("", "NetHashValue", 1)
	SetEngineVar("", "NetEnableUpdateHash", true)
	Game.Seed = options.seed or Game.Rules.RandomSeed
	Game.TurnPlayers[1], Game.TurnPlayers[2] = Game.AIPlayTurn, Game.AIPlayTurn
	Game.Autoplay = { turns = turns, middle = turns // 2 + 1, moves = 0, shots = 0, hits = 0 }
	local firstFrame = GetRenderFrame()
	local failed = false
	if options.load then
		-- The loaded game is held where it was saved: the loop lets it go.
		-- A save that is not an autoplay run's has no Game.Autoplay.
		local play, path = Play(), options.load ~= true and options.load or nil
		failed = not (Load(path) and Play() ~= play and Play())
		if failed then
			DebugPrint("[ERROR] autoplay: " .. (path or Game.SavePath) .. " is no autoplay save to play on from\n")
			Game.Autoplay = Play() or play
			Play().hold = "end"
		end
		turns = Play().turns
	else
		Game.NewGame()
		ResumeGame(kHoldBit)
	end
	local start = RealTime()
	while true do
		while #pendingShots > 0 do
			local shot = table.remove(pendingShots, 1)
			Screenshot(shot.turn, shot.side)
		end
		DrainHashLog(file)
		local play = Play()
		if (GetGamePause() or 0) & kHoldBit ~= 0 and play.hold then
			local hold = play.hold
			if options.save ~= false and not options.load and saves == 0 and (hold == "middle" or hold == "end") then
				failed = not SaveAndLoad(file, "saves:/Autoplay.sav") or failed
				play = Play()
			end
			if hold == "end" then
				break
			end
			play.hold = nil
			ResumeGame(kHoldBit)
		end
		if RealTime() - start > Game.Rules.AutoplayRealMsPerTurn * (turns + 1) then
			DebugPrint("[ERROR] autoplay: the game did not reach its end in time\n")
			break
		end
		Sleep(10)
	end
	DrainHashLog(file)
	if file then
		file:close()
	end
	SetEngineVar("", "NetEnableUpdateHash", false)
	local play = Play()
	Game.Autoplay = nil
	local realMs = RealTime() - start
	local frames = GetRenderFrame() - firstFrame
	local aiUs, searchUs, units = Game.AITiming()
	local saveMs, loadMs = Game.SaveLoadTimes()
	MirtSay(string.format("mirt autoplay: AI %.2f ms per unit (%d units), of it the path search %.2f ms; " ..
		"save %d ms, load %d ms; frame %.1f ms", aiUs / 1000, units, searchUs / 1000, saveMs or 0,
		loadMs or 0, realMs / Max(frames, 1)))
	local errors = MirtCountLogErrors()
	MirtSay(string.format("mirt autoplay: turns %d, moves %d, shots %d, hits %d, standing %d/%d, saves %d, loads %d, " ..
		"frames %d, errors %d", Game.Winner and Game.Turn or Min(Game.Turn - 1, turns), play.moves, play.shots,
		play.hits, #Game.StandingUnits(1), #Game.StandingUnits(2), saves, loads, frames, errors))
	return (errors > 0 or failed) and 1 or 0
end
