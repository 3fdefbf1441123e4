-- Moving: the places a unit reaches with its action points (the combat path
-- module's search from where it stands), the path to one of them and its
-- cost, and the walk along that path on the unit's walk clip, in game time.
-- A move costs its path's cost in action points, rounded up.

-- A straight step of one slab tile (1.2 m) on open ground costs the search
-- 100 at full percentage: one action point.
Game.Rules.MoveCostPerAP = 100
Game.Rules.MoveCostPercent = 100

-- Every place unit reaches with its action points: { reached, costs,
-- parents }, keyed by packed positions (the search's own tables).
function Game.MoveArea(unit)
	local reached, costs, parents = GetCombatPathPositions(unit, nil, unit.ap * Game.Rules.MoveCostPerAP,
		Game.Rules.MoveCostPercent)
	return { unit = unit, ap = unit.ap, from = unit:GetPos(), reached = reached or {}, costs = costs or {},
		parents = parents or {} }
end

-- Whether area is still unit's: same place, same action points.
local function Fresh(area, unit)
	return area and area.unit == unit and area.ap == unit.ap and area.from == unit:GetPos()
end

function Game.MoveAP(cost)
	return (cost + Game.Rules.MoveCostPerAP - 1) // Game.Rules.MoveCostPerAP
end

-- A search's position as the path module walks to it: on the ground a point
-- without height, on a slab level with it.
local function WalkPoint(key)
	local x, y, z = point_unpack(key)
	if not z or z == terrain.GetHeight(point(x, y)) then
		return point(x, y)
	end
	return point(x, y, z)
end

-- The path from the unit to the reached place at pos, from its first point
-- after the start to pos, and its cost in action points; nil when pos is out
-- of the unit's reach.
function Game.PathTo(area, pos)
	local slab = pos and SnapToPassSlab(pos)
	local key = slab and point_pack(slab)
	if not key or not area.reached[key] then
		return nil
	end
	local ap, keys = Game.MoveAP(area.costs[key]), {}
	while key do
		table.insert(keys, 1, key)
		key = area.parents[key]
	end
	local points = {}
	for i = 2, #keys do
		points[#points + 1] = WalkPoint(keys[i])
	end
	return points, ap
end

-- The points where the path turns, and its end: a straight run is walked
-- in one go.
local function Corners(from, points)
	local corners, previous = {}, from
	for i, p in ipairs(points) do
		local nextPoint = points[i + 1]
		if not nextPoint or CalcOrientation(previous, p) ~= CalcOrientation(p, nextPoint) or p:IsValidZ() ~= nextPoint:IsValidZ() then
			corners[#corners + 1] = p
		end
		previous = p
	end
	return corners
end

-- Walks unit along points, one after another, turning toward each where
-- the path turns, then calls done(unit, ok).
local kTurnMs = 150
local function WalkAlong(unit, points, done)
	points = Corners(unit:GetPos(), points)
	local function From(i)
		if i > #points then
			done(unit, true)
			return
		end
		unit:SetAngle(CalcOrientation(unit:GetPos(), points[i]), kTurnMs)
		Units.WalkTo(unit, points[i], function(_, answer)
			if answer == -1 then
				From(i + 1)
			else
				done(unit, false)
			end
		end)
	end
	From(1)
end

-- Moves unit to the reached place at pos when its action points pay for the
-- path; whether it set off.
function Game.MoveTo(unit, pos, area)
	if not (IsValid(unit) and unit.side == Game.Side and unit.state == "idle" and not Game.Winner) then
		return false
	end
	if not Fresh(area, unit) then
		area = Game.MoveArea(unit)
	end
	local points, ap = Game.PathTo(area, pos)
	if not points or #points == 0 or not Game.SpendAP(unit, ap) then
		return false
	end
	Game.SetState(unit, "moving")
	Game.Hover = nil
	WalkAlong(unit, points, function()
		Game.SetState(unit, "idle")
		Msg("UnitMoved", unit)
	end)
	return true
end

-- The hovered place of the selected unit's move: Game.Hover = { pos, points,
-- ap } or nil, kept as the cursor moves over the ground.
function Game.HoverAt(pos)
	local unit = Units and Units.Selected
	if not (pos and IsValid(unit) and unit.side == Game.Side and unit.state == "idle" and not Game.Winner) then
		Game.Hover = nil
		return nil
	end
	local area = Game.moveArea
	if not Fresh(area, unit) then
		area = Game.MoveArea(unit)
		Game.moveArea = area
	end
	local points, ap = Game.PathTo(area, pos)
	Game.Hover = points and { pos = pos, points = points, ap = ap } or nil
	return Game.Hover
end
