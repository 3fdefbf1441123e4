-- The game's checks (the engine's switch -check): the turn order, action
-- points given back at a turn's start, selection of the player's units only
-- and by a click, a move paid by its path's cost, and a side with all units
-- down losing. The game starts anew at the end.

local function UnitsOf(side)
	return Units.OfSide and Units.OfSide(side) or {}
end

local function AllUnits(side, test)
	for _, unit in ipairs(UnitsOf(side)) do
		if not test(unit) then
			return false
		end
	end
	return true
end

-- For the checks: centres the camera on the unit, waits until the selection
-- under the screen's centre (bt.GamepadPreciseSelectionPos) reads it, clicks
-- there and runs `clicked`; the camera and the setting are put back. Answers
-- whether the unit was under the cursor.
function Game.CheckClickOn(unit, clicked)
	local eye, lookAt = cameraTac.GetPosLookAt()
	local centred = GetEngineVar("bt.", "GamepadPreciseSelectionPos")
	SetEngineVar("bt.", "GamepadPreciseSelectionPos", 1)
	local ground = unit:GetPos()
	local at = point(ground:x(), ground:y(), terrain.GetHeight(ground) + 1000)
	cameraTac.SetCamera(at + point(0, -4000, 3000), at)
	-- The read-backs lag the frames, which come slowly on a loaded machine.
	local found = MirtWaitGame(60000, function() return Game.UnitUnderCursor() == unit end)
	if found then
		terminal.MouseEvent("OnMouseButtonDown", point(640, 360), "L", GetPreciseTicks(), false)
		terminal.MouseEvent("OnMouseButtonUp", point(640, 360), "L", GetPreciseTicks(), false)
		if clicked then
			clicked()
		end
	end
	SetEngineVar("bt.", "GamepadPreciseSelectionPos", centred)
	if eye and lookAt then
		cameraTac.SetCamera(eye, lookAt)
	end
	return found
end

-- A click on a unit selects it.
local function CheckClick(report, unit)
	local found = Game.CheckClickOn(unit)
	report(found and Units.Selected == unit, string.format("game: a click on %s selects it (under the cursor: %s)",
		unit.name, tostring(Game.UnitUnderCursor() and Game.UnitUnderCursor().name)))
end

-- A unit's reach and a move: a place 3.6 m away costs its path's cost in
-- action points, rounded up, and the unit walks there; a place beyond its
-- action points is out of reach.
local function CheckMove(report, unit)
	local area = Game.MoveArea(unit)
	local count = 0
	for _ in pairs(area.reached) do
		count = count + 1
	end
	local from = unit:GetPos()
	local toward = Units.MapCentre and Units.MapCentre - from or point(1, 0)
	local length = Max(toward:Len2D(), 1)
	local function Ahead(mm)
		return point(from:x() + toward:x() * mm // length, from:y() + toward:y() * mm // length)
	end
	local points, ap = Game.PathTo(area, Ahead(3600))
	local slab = SnapToPassSlab(Ahead(3600))
	local cost = slab and area.costs[point_pack(slab)]
	report(count > 1 and points and cost and ap == Game.MoveAP(cost) and ap >= 3 and ap <= 5, string.format(
		"game: a place 3.6 m away is in reach for its path's cost (%d places, cost %s, %s AP)", count,
		tostring(cost), tostring(ap)))
	report(Game.PathTo(area, Ahead(20000)) == nil, "game: a place 20 m away is out of reach of 10 AP")
	if not (points and Units.WalkTo) then
		return
	end
	local dest, before = points[#points], unit.ap
	report(Game.MoveTo(unit, Ahead(3600)) and unit.state == "moving" and unit.ap == before - ap,
		"game: a move spends its action points and the unit sets off")
	MirtWaitGame(15000, function() return unit.state ~= "moving" end)
	report(unit.state == "idle" and unit:GetPos():Dist2D(dest) == 0, string.format(
		"game: the unit walks its path to the place (%d mm short)", unit:GetPos():Dist2D(dest)))
end

function Game.Check(report)
	-- The turn order's checks pass the other side's turns: no AI plays them.
	local players = Game.TurnPlayers
	Game.TurnPlayers = {}
	Game.NewGame()
	report(Game.Turn == 1 and Game.Side == 1 and Game.Winner == nil, "game: the first turn is the player's")
	local mine, theirs = UnitsOf(1), UnitsOf(2)
	local full = function(unit)
		return unit.health == Game.Rules.Health and unit.ap == Game.Rules.AP and unit.state == "idle"
	end
	if #mine > 0 and #theirs > 0 then
		report(AllUnits(1, full) and AllUnits(2, full), "game: every unit starts with full health and action points")
		report(Units.Selected == mine[1], "game: the player's first unit is selected at the start")
		local second = mine[2] or mine[1]
		report(Game.Select(second) and Units.Selected == second and not Game.Select(theirs[1]) and
			Units.Selected == second, "game: the player selects the player's units and not the other side's")
		report(Game.StatusLine():find(second.name .. ": health 100, AP 10/10, idle", 1, true) ~= nil,
			"game: the status line shows the selected unit: " .. Game.StatusLine())
		report(Game.SpendAP(second, 4) and second.ap == 6 and not Game.SpendAP(second, 7) and second.ap == 6,
			"game: action points are spent while there are enough")
		CheckClick(report, mine[1])
		CheckMove(report, mine[1])
	end

	report(Game.EndTurn() and Game.Side == 2 and Game.Turn == 1, "game: ending the player's turn gives the other side the turn")
	report(#mine == 0 or not Game.Select(mine[1]), "game: no unit is selected on the other side's turn")
	local back = MirtWaitGame(Game.Rules.PassTurnMs + 5000, function() return Game.Side == 1 end)
	report(back and Game.Turn == 2, "game: the other side's turn passes back to the player in the next round")
	report(AllUnits(1, full), "game: action points are given back at the turn's start")

	if #theirs > 0 then
		for _, unit in ipairs(theirs) do
			Game.Damage(unit, Game.Rules.Health)
		end
		report(Game.Winner == 1 and AllUnits(2, function(unit) return unit.state == "down" and unit.health == 0 end)
			and not Game.EndTurn(), "game: a side with all its units down loses")
		report(Game.StatusLine():find("won", 1, true) ~= nil, "game: the status line says who won")
		local start = theirs[1]:GetPos()
		theirs[1]:SetPos(start + point(2400, 0))
		Game.NewGame()
		report(Game.Winner == nil and Game.Turn == 1 and Game.Side == 1 and AllUnits(1, full) and AllUnits(2, full),
			"game: a new game puts every unit back up")
		report(theirs[1]:GetPos() == start, "game: a new game puts the units where they started")
	end
	Game.CheckCombat(report)
	Game.TurnPlayers = players
	Game.NewGame()
end
