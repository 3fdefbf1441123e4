-- Sight, cover and fire: which enemies a unit sees (the visibility module's
-- rays, all enemies in one batch), the cover a place has against an enemy
-- (the cover map), the chance to hit from the line of fire, the distance
-- and the target's cover, and the attack itself, rolled on the game's own
-- seeded random, whose state is part of the game and is saved with it.
--
--   Game.VisibleEnemies(unit)       the standing enemies unit sees
--   Game.CoverAgainst(pos, enemy)   cover level toward enemy (0 none, 1 low,
--                                   2 high) and the percent of pos it hides
--   Game.HitChance(attacker, target)  percent, or nil without a line of fire
--   Game.Attack(attacker, target)   spends AttackAP, shoots, damages
--   Game.Random(n)                  the game's next roll in 0 .. n - 1
--   Msg "UnitAttacked" (attacker, target, hit, damage)

local Rules = Game.Rules
Rules.SightRange = 40000 -- mm; the map is 65 m across
Rules.HitBest = 95 -- percent, at point-blank range in the open
Rules.HitWorst = 5
Rules.HitLossPerMetre = 2 -- beyond HitFullRange
Rules.HitFullRange = 4000
-- Cover hides the part of the target it covers: at 100 percent a low wall
-- takes this much off the chance, a high wall more.
Rules.CoverHitLoss = { [1] = 25, [2] = 45 }
Rules.DamageMin, Rules.DamageMax = 30, 50
Rules.EyeHeight = 1300 -- where a standing unit's shot starts, above its feet
Rules.RandomSeed = 20261230

-- The bodies that shots hit, between the units' spots, and where shots aim:
-- each body part at its own spot. The engine keeps them once built.
UnitColliders = {
	Human = {
		BodyParts = {
			{ id = "Head", TargetSpots = { "Head" },
				Colliders = { { Type = "Sphere", Spot = "Head", Radius = 140, TargetSpot = "Head" } } },
			{ id = "Torso", TargetSpots = { "Torso" },
				Colliders = { { Type = "Capsule", Spot1 = "Torso", Spot2 = "Legs", Radius = 230, TargetSpot = "Torso" } } },
			{ id = "Arms", TargetSpots = { "Arms" },
				Colliders = { { Type = "Sphere", Spot = "Arms", Radius = 130, TargetSpot = "Arms" } } },
			{ id = "Legs", TargetSpots = { "Legs" },
				Colliders = { { Type = "Sphere", Spot = "Legs", Radius = 200, TargetSpot = "Legs" } } },
		},
	},
}

-- Builds the bodies once the units' entities (and so their spots) are in.
function Game.SetUpBodies()
	const.DefaultTargetSpots = { "Torso", "Head" }
	UpdateUnitColliders()
end

-- The game's random: BraidRandom stepped from the game's seed. The state
-- lives in Game.RandomState, so that a saved game rolls on as it would have.
function Game.SeedRandom(seed)
	Game.RandomState = seed or Rules.RandomSeed
end

function Game.Random(n)
	local value
	value, Game.RandomState = BraidRandom(Game.RandomState or Rules.RandomSeed, n)
	-- BraidRandom's signed remainder can fall below zero.
	return value < 0 and value + n or value
end

local function Standing(unit)
	return IsValid(unit) and unit.state ~= "down"
end

local function Enemies(unit)
	return Game.StandingUnits(3 - unit.side)
end

-- Where unit's feet are, with the height of the ground it stands on.
local function Feet(unit)
	local pos = unit:GetVisualPos()
	if not pos:IsValidZ() then
		pos = point(pos:x(), pos:y(), terrain.GetHeight(pos))
	end
	return pos
end

function Game.VisibleEnemies(unit)
	if not Standing(unit) then
		return {}
	end
	local enemies = Enemies(unit)
	if #enemies == 0 then
		return {}
	end
	local _, seen = CheckLOS(enemies, unit, Rules.SightRange, "Standing", -1, nil, false)
	local visible = {}
	for i, enemy in ipairs(enemies) do
		if seen and seen[i] then
			visible[#visible + 1] = enemy
		end
	end
	return visible
end

-- Whether unit sees enemy.
function Game.Sees(unit, enemy)
	return Standing(unit) and Standing(enemy) and
		CheckLOS(enemy, unit, Rules.SightRange, "Standing", -1, nil, false) ~= false
end

-- The cover of the place at pos against an enemy (a unit or a place): the
-- level of the covers that face the enemy and the percent of the place they
-- hide from it; 0, 0 where the place has no cover (or no cover entry).
function Game.CoverAgainst(pos, enemy)
	local facing, _, percent = PosGetCoverPercentageFrom(pos, enemy)
	if not facing or facing == 0 then
		return 0, 0
	end
	return facing, percent
end

-- The line of fire from attacker to target: CheckLOF's result for the shot
-- from the attacker's eyes, or nil when no line reaches the target.
function Game.LineOfFire(attacker, target)
	if not (Standing(attacker) and Standing(target)) or attacker == target then
		return nil
	end
	local from = Feet(attacker) + point(0, 0, Rules.EyeHeight)
	local result = CheckLOF(target, { obj = attacker, attack_pos = from, can_use_covers = false,
		ignore_colliders = { attacker }, range = Rules.SightRange })
	if not result or result.stuck or not result.lof then
		return nil
	end
	return result
end

function Game.HitChance(attacker, target)
	local lof = Game.LineOfFire(attacker, target)
	if not lof then
		return nil
	end
	local chance = Rules.HitBest
	local dist = Feet(attacker):Dist(Feet(target))
	if dist > Rules.HitFullRange then
		chance = chance - Rules.HitLossPerMetre * (dist - Rules.HitFullRange) // 1000
	end
	local level, percent = Game.CoverAgainst(target, attacker)
	if level > 0 then
		chance = chance - (Rules.CoverHitLoss[level] or 0) * percent // 100
	end
	return Clamp(chance, Rules.HitWorst, Rules.HitBest), lof
end

-- Whether attacker may shoot at target now (its side's turn, idle, with the
-- action points and a line of fire); the chance and the line when it may.
function Game.CanAttack(attacker, target)
	if Game.Winner or not (Standing(attacker) and Standing(target)) or attacker.side ~= Game.Side or
		target.side == attacker.side or attacker.state ~= "idle" or attacker.ap < Rules.AttackAP then
		return false
	end
	local chance, lof = Game.HitChance(attacker, target)
	if not chance then
		return false
	end
	return true, chance, lof
end

-- The attack, on the calling game-time thread: the unit turns to the target,
-- shoots, and the target takes the damage of a hit.
local function Resolve(attacker, target, chance, lof)
	Game.SetState(attacker, "attacking")
	attacker:SetAngle(CalcOrientation(attacker:GetPos(), target:GetPos()), 200)
	local hit = Game.Random(100) < chance
	local damage = hit and Rules.DamageMin + Game.Random(Rules.DamageMax - Rules.DamageMin + 1) or 0
	Game.PlayShot(attacker, target, hit, lof)
	if hit then
		Game.Damage(target, damage)
	end
	Game.SetState(attacker, "idle")
	Msg("UnitAttacked", attacker, target, hit, damage)
	return hit, damage
end

-- Shoots at target: false when the attack cannot be made; otherwise the
-- action points are spent and the shot is resolved. On a game-time thread
-- the call returns once it is (true, hit, damage); elsewhere the shot runs
-- on a game-time thread of its own and the call returns true at once (the
-- outcome comes with "UnitAttacked").
function Game.Attack(attacker, target)
	local ok, chance, lof = Game.CanAttack(attacker, target)
	if not ok or not Game.SpendAP(attacker, Rules.AttackAP) then
		return false
	end
	Game.Hover = nil
	if IsGameTimeThread() then
		return true, Resolve(attacker, target, chance, lof)
	end
	Game.SetState(attacker, "attacking")
	CreateGameTimeThread(Resolve, attacker, target, chance, lof)
	return true
end

-- A new game rolls from the game's seed again.
OnMessage("NewGame", function()
	Game.SeedRandom(Game.Seed)
end)
