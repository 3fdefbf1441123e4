-- The game's rules: two sides taking turns, side 1 the player's and side 2
-- the other's; each unit's health, action points and state; selection by
-- clicking; the end of the game when a side has no unit standing, and a new
-- game that puts every unit back where it started.
--
--   Game.Turn              the round, from 1; a round is side 1's turn, then side 2's
--   Game.Side              whose turn it is (1 or 2)
--   Game.Winner            the side that won, or nil while the game runs
--   Game.EndTurn()         ends the turn of the side in turn
--   Game.Select(unit)      selects a standing unit of the side in turn
--   Game.SpendAP(unit, n)  spends n action points if the unit has them
--   Game.Damage(unit, n)   takes health; a unit at zero is down
--   Game.MoveTo(unit, pos) walks the unit to a place it reaches, for its path's cost
--   Game.NewGame()         starts again from the first turn
--   Game.StatusLine()      the line the HUD shows
--   unit.health, unit.ap, unit.state ("idle", "moving", "attacking", "down")
--
-- What takes time (the other side's turn, walking) runs on game-time
-- threads, which stop with the game and are saved with it.
Game = {
	Turn = 1,
	Side = 1,
	Winner = nil,
	Sides = { "player", "other side" },
	Rules = {
		Health = 100,
		AP = 10,
		AttackAP = 4, -- an attack's fixed part of a turn
		-- The other side's turn, while no script plays it, is a pause of
		-- this much game time before the turn passes back.
		PassTurnMs = 1500,
	},
	-- Plays side's turn on a game-time thread: Game.TurnPlayers[side](side)
	-- runs and the turn ends when it returns. A side without one is the
	-- player's, whose turn ends with Game.EndTurn().
	TurnPlayers = {},
	Starts = {},
}

dofile("Mirt/Lua/Game/move.lua")
dofile("Mirt/Lua/Game/combat.lua")
dofile("Mirt/Lua/Game/shot.lua")
dofile("Mirt/Lua/Game/outline.lua")
dofile("Mirt/Lua/Game/input.lua")
dofile("Mirt/Lua/Game/save.lua")
dofile("Mirt/Lua/Game/ai.lua")
dofile("Mirt/Lua/Game/autoplay.lua")
dofile("Mirt/Lua/Game/check.lua")
dofile("Mirt/Lua/Game/combatCheck.lua")

local function Standing(unit)
	return IsValid(unit) and unit.state ~= "down"
end

function Game.StandingUnits(side)
	local list = {}
	for _, unit in ipairs(Units and Units.OfSide and Units.OfSide(side) or {}) do
		if Standing(unit) then
			list[#list + 1] = unit
		end
	end
	return list
end

local function ResetUnit(unit)
	unit.health, unit.ap, unit.state = Game.Rules.Health, Game.Rules.AP, "idle"
end

-- Side's units get their action points for the turn.
local function GiveTurn(side)
	for _, unit in ipairs(Game.StandingUnits(side)) do
		unit.ap = Game.Rules.AP
	end
end

local function StopTurnThread()
	if Game.turnThread then
		if Game.turnThread ~= CurrentThread() then
			DeleteThread(Game.turnThread)
		end
		Game.turnThread = nil
	end
end

-- The turn of side begins: its units' action points, its first standing
-- unit selected (the player's), and its play when a script plays it.
local function StartTurn(side)
	Game.Side = side
	GiveTurn(side)
	local selected = Units and Units.Selected
	if not (Standing(selected) and selected.side == side) then
		local first = Game.StandingUnits(side)[1]
		if Units and Units.Select then
			Units.Select(first)
		end
	end
	Msg("TurnStarted", Game.Turn, side)
	if side == 1 and not Game.TurnPlayers[side] then
		return
	end
	Game.turnThread = CreateGameTimeThread(function()
		local play = Game.TurnPlayers[side]
		if play then
			play(side)
		else
			Sleep(Game.Rules.PassTurnMs)
		end
		if Game.turnThread == CurrentThread() and Game.Side == side and not Game.Winner then
			Game.turnThread = nil
			Game.EndTurn()
		end
	end)
end

function Game.EndTurn()
	if Game.Winner then
		return false
	end
	StopTurnThread()
	if Game.Side == 2 then
		Game.Turn = Game.Turn + 1
	end
	StartTurn(3 - Game.Side)
	return true
end

-- Only a standing unit of the player's side is selected, on the player's
-- turn; nil clears the selection.
function Game.Select(unit)
	if unit ~= nil and not (Standing(unit) and unit.side == 1 and Game.Side == 1 and not Game.Winner) then
		return false
	end
	Units.Select(unit)
	return true
end

-- The next standing unit of the player's side after the selected one.
function Game.SelectNext()
	local list = Game.StandingUnits(1)
	local at = 0
	for i, unit in ipairs(list) do
		if unit == Units.Selected then
			at = i
		end
	end
	return #list > 0 and Game.Select(list[at % #list + 1])
end

function Game.SpendAP(unit, ap)
	if not Standing(unit) or ap < 0 or unit.ap < ap then
		return false
	end
	unit.ap = unit.ap - ap
	return true
end

-- Sets what the unit is doing: "idle", "moving" or "attacking" (a down unit
-- stays down).
function Game.SetState(unit, state)
	if Standing(unit) then
		unit.state = state
	end
end

-- The side whose units are all down loses.
local function CheckEnd()
	for side = 1, 2 do
		if #Game.StandingUnits(side) == 0 then
			Game.Winner = 3 - side
			StopTurnThread()
			Msg("GameOver", Game.Winner)
			return
		end
	end
end

function Game.Damage(unit, amount)
	if not Standing(unit) or amount <= 0 then
		return false
	end
	unit.health = Max(unit.health - amount, 0)
	if unit.health == 0 then
		if Units.StopWalking then
			Units.StopWalking(unit)
		end
		unit.state, unit.ap = "down", 0
		if unit == Units.Selected then
			Units.Select(nil)
		end
		Msg("UnitDown", unit)
		CheckEnd()
	end
	return true
end

-- Every unit back where it stood at the start, with its health and action
-- points, and side 1 to play the first turn.
function Game.NewGame()
	StopTurnThread()
	for _, unit in ipairs(Units and Units.All or {}) do
		if IsValid(unit) then
			if Units.StopWalking then
				Units.StopWalking(unit)
			end
			local start = Game.Starts[unit]
			if start then
				unit:SetPos(start.pos)
				unit:SetAngle(start.angle)
			end
			unit:SetState("idle")
			ResetUnit(unit)
		end
	end
	Game.Turn, Game.Winner = 1, nil
	if Units and Units.Select then
		Units.Select(nil)
	end
	StartTurn(1)
	Msg("NewGame")
end

function Game.StatusLine()
	local line
	if Game.Winner then
		line = string.format("Turn %d: the %s won. N: new game", Game.Turn, Game.Sides[Game.Winner])
	else
		line = string.format("Turn %d: %s", Game.Turn, Game.Side == 1 and "your turn" or "the other side's turn")
	end
	local unit = Units and Units.Selected
	if IsValid(unit) then
		line = line .. string.format(" | %s: health %d, AP %d/%d, %s", unit.name, unit.health or 0, unit.ap or 0,
			Game.Rules.AP, unit.state or "idle")
		local hover = Game.Hover
		if hover and unit.state == "idle" and not Game.HoverTarget then
			line = line .. string.format(" | move here: %d AP", hover.ap)
		end
		line = line .. Game.CombatStatus(unit)
	end
	return line
end

function Game.Init()
	Game.LoadShotAssets()
end

function Game.OnMapLoaded(map)
end

function Game.OnStart()
	Game.SetUpBodies()
	Game.Starts = {}
	for _, unit in ipairs(Units and Units.All or {}) do
		if IsValid(unit) then
			-- The precise selection under the cursor sees selectable objects only.
			unit:SetEnumFlags(const.efSelectable)
			Game.Starts[unit] = { pos = unit:GetPos(), angle = unit:GetAngle() }
		end
	end
	Game.Started = true
	Game.NewGame()
end
