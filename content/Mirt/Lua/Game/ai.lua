-- The other side's play, on the queries the player's own moves and shots
-- use: each standing unit of the side in turn moves to the place within its
-- reach (the combat path search) with the best cover against the enemies
-- that still sees one of them, keeping the action points of a shot, then
-- fires at the enemy it has the best chance to hit while its action points
-- last. A unit that sees no enemy from any place it reaches closes in on the
-- nearest one instead. Everything the AI decides follows from the game's
-- state, in a fixed order: the same game plays the same way, saved and
-- loaded or not.
--
--   Game.AIPlace(unit)      the place unit moves to, or nil to stay
--   Game.AIPlayUnit(unit)   moves and fires, on a game-time thread
--   Game.AIPlayTurn(side)   plays every standing unit of side
--
-- Game.TurnPlayers[2] is the AI; autoplay sets side 1's too.

-- The game thread's time the AI takes (its choices, not the walks and shots
-- it waits for), kept for the run's report; a load does not take it back.
local timing = { units = 0, us = 0, searchUs = 0 }

local function Ticks()
	return GetPreciseTicks(1000000)
end

local function Since(start)
	return (Ticks() - start) % 0x100000000
end

-- Microseconds of the AI per unit played, and of the path search in them.
function Game.AITiming()
	local units = Max(timing.units, 1)
	return timing.us / units, timing.searchUs / units, timing.units
end

Game.Rules.AISightCandidates = 48 -- the best covered places whose sight is tested
Game.Rules.AIStepMs = 50 -- how often a waiting unit looks whether its walk is over

local function Enemies(unit)
	return Game.StandingUnits(3 - unit.side)
end

-- A place of the search as a point on the ground or on its slab level.
local function Place(key)
	local x, y, z = point_unpack(key)
	if not z or z == terrain.GetHeight(point(x, y)) then
		return point(x, y, terrain.GetHeight(point(x, y)))
	end
	return point(x, y, z)
end

-- The cover a place has against every enemy: the sum of the cover levels
-- facing each (the level counts before the part it hides).
local function CoverScore(pos, enemies)
	if not Game.CoverAgainst then
		return 0
	end
	local score = 0
	for _, enemy in ipairs(enemies) do
		local level, percent = Game.CoverAgainst(pos, enemy)
		score = score + (level or 0) * 1000 + (percent or 0)
	end
	return score
end

-- Of places (in order), the first from which a standing unit sees one of
-- enemies: the line-of-sight module answers every place and enemy pair in
-- one call.
local function FirstSeeing(places, enemies)
	if #places == 0 or #enemies == 0 then
		return nil
	end
	local observers, targets = {}, {}
	for _, place in ipairs(places) do
		for _, enemy in ipairs(enemies) do
			observers[#observers + 1] = place.pos
			targets[#targets + 1] = enemy
		end
	end
	local _, seen = CheckLOS(targets, observers, Game.Rules.SightRange or -1, "Standing", -1, nil, false)
	for i, place in ipairs(places) do
		for j = 1, #enemies do
			if seen and seen[(i - 1) * #enemies + j] then
				return place
			end
		end
	end
	return nil
end

-- The reached place nearest to the nearest enemy.
local function Closest(places, enemies)
	local best, bestDist
	for _, place in ipairs(places) do
		for _, enemy in ipairs(enemies) do
			local dist = place.pos:Dist2D(enemy:GetPos())
			if not bestDist or dist < bestDist then
				best, bestDist = place, dist
			end
		end
	end
	return best
end

function Game.AIPlace(unit)
	local enemies = Enemies(unit)
	if #enemies == 0 then
		return nil
	end
	local searchStart = Ticks()
	local area = Game.MoveArea(unit)
	timing.searchUs = timing.searchUs + Since(searchStart)
	-- The search's places in the order of their keys: the tables' own order
	-- may differ between runs.
	local keys = {}
	for key in pairs(area.reached) do
		keys[#keys + 1] = key
	end
	table.sort(keys)
	local keepForShot = Max(unit.ap - (Game.Rules.AttackAP or 0), 0) * Game.Rules.MoveCostPerAP
	local all, inShotReach = {}, {}
	for _, key in ipairs(keys) do
		local place = { key = key, pos = Place(key), cost = area.costs[key] or 0 }
		all[#all + 1] = place
		if place.cost <= keepForShot then
			place.cover = CoverScore(place.pos, enemies)
			inShotReach[#inShotReach + 1] = place
		end
	end
	table.sort(inShotReach, function(a, b)
		if a.cover ~= b.cover then
			return a.cover > b.cover
		end
		if a.cost ~= b.cost then
			return a.cost < b.cost
		end
		return a.key < b.key
	end)
	local candidates = {}
	for i = 1, Min(#inShotReach, Game.Rules.AISightCandidates) do
		candidates[i] = inShotReach[i]
	end
	local place = FirstSeeing(candidates, enemies) or Closest(all, enemies)
	return place and place.pos, area
end

local function WaitIdle(unit)
	while IsValid(unit) and unit.state ~= "idle" and unit.state ~= "down" do
		Sleep(Game.Rules.AIStepMs)
	end
end

-- The enemy unit has the best chance to hit, and the chance.
local function BestTarget(unit)
	if not (Game.VisibleEnemies and Game.HitChance) then
		return nil
	end
	local best, bestChance
	for _, enemy in ipairs(Game.VisibleEnemies(unit)) do
		local chance = Game.HitChance(unit, enemy)
		if chance and (not bestChance or chance > bestChance) then
			best, bestChance = enemy, chance
		end
	end
	return best, bestChance
end

function Game.AIPlayUnit(unit)
	if not (IsValid(unit) and unit.state == "idle") or Game.Winner then
		return
	end
	local start = Ticks()
	local pos, area = Game.AIPlace(unit)
	timing.units = timing.units + 1
	timing.us = timing.us + Since(start)
	if pos and pos:Dist2D(unit:GetPos()) > 0 and Game.MoveTo(unit, pos, area) then
		WaitIdle(unit)
	end
	while not Game.Winner and IsValid(unit) and unit.state == "idle" and Game.Attack and
		unit.ap >= (Game.Rules.AttackAP or 0) do
		local choice = Ticks()
		local target = BestTarget(unit)
		timing.us = timing.us + Since(choice)
		if not (target and Game.Attack(unit, target)) then
			break
		end
		WaitIdle(unit)
	end
end

function Game.AIPlayTurn(side)
	for _, unit in ipairs(Game.StandingUnits(side)) do
		if Game.Winner or Game.Side ~= side then
			return
		end
		Game.AIPlayUnit(unit)
	end
end

Game.TurnPlayers[2] = Game.AIPlayTurn
