-- The checks of sight, cover and fire (the engine's switch -check), on units
-- put where each case needs them: an enemy in the open in sight and in line
-- of fire, the far ones out of sight, one behind the building's wall out of
-- both; a low wall's cover against an enemy across it and none against one
-- behind; an attack's action points, roll, damage and message, the same
-- rolls again from the same seed. Every unit goes back at the end.

local function Has(list, unit)
	for _, item in ipairs(list) do
		if item == unit then
			return true
		end
	end
	return false
end

local lastAttack
OnMessage("UnitAttacked", function(attacker, target, hit, damage)
	lastAttack = { attacker = attacker, target = target, hit = hit, damage = damage }
end)

-- Game.Attack on a game-time thread, as the game's turns call it; its
-- answers once the shot is resolved.
local function AttackOnThread(attacker, target)
	local answers
	CreateGameTimeThread(function()
		answers = table.pack(Game.Attack(attacker, target))
	end)
	MirtWaitGame(10000, function() return answers ~= nil end)
	return table.unpack(answers or {})
end

local function Ground(p)
	return point(p:x(), p:y())
end

local function CheckSightAndFire(report, shooter, enemy, others)
	local from = Ground(shooter:GetPos())
	local toward = Units.MapCentre - from
	local function Ahead(mm)
		return from + toward * mm / Max(toward:Len2D(), 1)
	end
	enemy:SetPos(Ahead(8000))
	local visible = Game.VisibleEnemies(shooter)
	local far = false
	for _, other in ipairs(others) do
		far = far or Has(visible, other)
	end
	report(Has(visible, enemy) and not far, string.format(
		"game: an enemy 8 m away in the open is in sight, those across the map are not (%d seen)", #visible))
	local near = Game.HitChance(shooter, enemy)
	enemy:SetPos(Ahead(16000))
	local farther = Game.HitChance(shooter, enemy)
	report(near and farther and near > farther and near <= Game.Rules.HitBest and farther >= Game.Rules.HitWorst,
		string.format("game: the chance to hit falls with the distance (8 m: %s %%, 16 m: %s %%)", tostring(near),
			tostring(farther)))

	local b = Building and Building.Box
	if b then
		local inside = point(b:minx() + 3 * 1200 + 600, b:miny() + 3 * 1200 + 600)
		shooter:SetPos(point(inside:x(), b:miny() - 3000))
		enemy:SetPos(inside)
		report(not Game.Sees(shooter, enemy) and Game.HitChance(shooter, enemy) == nil,
			"game: an enemy behind the building's wall is out of sight and out of the line of fire")
	end
end

local function CheckCover(report, shooter, enemy)
	local wall
	for _, o in ipairs(Building and Building.Objects or {}) do
		if o.class == "LowWall" then
			wall = o
			break
		end
	end
	if not wall then
		report(false, "game: a low wall to take cover behind")
		return
	end
	-- The tile south of the wall, covered toward +y; shooters 7.2 m north
	-- across the wall and 7.2 m south with the wall behind the target.
	local w = wall:GetPos()
	local behind = point(w:x(), w:y() - 600)
	local north, south = point(behind:x(), behind:y() + 7200), point(behind:x(), behind:y() - 7200)
	local level, percent = Game.CoverAgainst(behind, north)
	local none = Game.CoverAgainst(behind, south)
	report(level > 0 and percent > 0 and none == 0, string.format(
		"game: a place behind a low wall has cover against an enemy across it (level %d, %d %%), none against one behind it",
		level, percent))
	enemy:SetPos(behind)
	shooter:SetPos(north)
	local covered = Game.HitChance(shooter, enemy)
	shooter:SetPos(south)
	local open = Game.HitChance(shooter, enemy)
	report(covered and open and covered < open, string.format(
		"game: cover lowers the chance to hit (across the wall %s %%, from behind %s %%)", tostring(covered), tostring(open)))
end

local function CheckAttack(report, shooter, enemy)
	local from = Ground(shooter:GetPos())
	local toward = Units.MapCentre - from
	enemy:SetPos(from + toward * 6000 / Max(toward:Len2D(), 1))
	local chance = Game.HitChance(shooter, enemy)

	Game.SeedRandom(7)
	lastAttack = nil
	local ok, hit, damage = AttackOnThread(shooter, enemy)
	local health = enemy.health
	report(ok and shooter.ap == Game.Rules.AP - Game.Rules.AttackAP and shooter.state == "idle" and
		health == Game.Rules.Health - damage and (damage > 0) == hit, string.format(
		"game: an attack spends its action points and a hit takes health (%s %%: %s, damage %s)", tostring(chance),
		tostring(hit), tostring(damage)))
	report(lastAttack and lastAttack.attacker == shooter and lastAttack.target == enemy and lastAttack.hit == hit and
		lastAttack.damage == damage, "game: an attack sends UnitAttacked with its outcome")

	-- The same seed rolls the same shots.
	local state = Game.RandomState
	shooter.ap, enemy.health = Game.Rules.AP, Game.Rules.Health
	Game.SeedRandom(7)
	local _, again, againDamage = AttackOnThread(shooter, enemy)
	report(again == hit and againDamage == damage and Game.RandomState == state,
		"game: the same seed rolls the same attack")

	shooter.ap = Game.Rules.AttackAP - 1
	report(not Game.Attack(shooter, enemy) and shooter.ap == Game.Rules.AttackAP - 1,
		"game: no attack without its action points")

	-- Called off a game-time thread, the shot runs on one of its own.
	enemy.health = 1
	local hits = 0
	for _ = 1, 8 do
		shooter.ap, lastAttack = Game.Rules.AP, nil
		local started = Game.Attack(shooter, enemy)
		local attacking = shooter.state == "attacking"
		MirtWaitGame(10000, function() return lastAttack ~= nil end)
		if not (started and attacking and lastAttack) then
			break
		end
		if lastAttack.hit then
			hits = hits + 1
			break
		end
	end
	report(hits == 1 and enemy.state == "down" and enemy.health == 0, string.format(
		"game: a hit at 1 health puts the target down (%s, health %d)", tostring(enemy.state), enemy.health))
	-- It falls on its clip, played once, and stays down at its end.
	local fall = enemy:GetAnimDuration("die")
	MirtWaitGame(fall + 300, function() return false end)
	report(fall > 0 and enemy:GetAnimPhase(1) >= fall - 1, string.format(
		"game: the unit falls and stays down (phase %d of %d ms)", enemy:GetAnimPhase(1), fall))
end

-- The shot's flight, on a game-time thread as an attack plays it: to the
-- target's body on a hit, past it on a miss; its particles go with it.
local function CheckShot(report, shooter, enemy)
	local from = Ground(shooter:GetPos())
	local toward = Units.MapCentre - from
	enemy:SetPos(from + toward * 10000 / Max(toward:Len2D(), 1))
	local _, lof = Game.HitChance(shooter, enemy)
	local function Play(hit)
		local done, fx
		CreateGameTimeThread(function()
			Game.PlayShot(shooter, enemy, hit, lof)
			fx = MapCount("map", "MirtShotFx")
			done = true
		end)
		MirtWaitGame(10000, function() return done end)
		local shot = Game.LastShot
		return shot and shot.points[#shot.points].pos:Dist2D(enemy:GetPos()), fx or 0, shot
	end
	local hitEnd, fx = Play(true)
	local missEnd, _, shot = Play(false)
	report(hitEnd and hitEnd <= 400 and missEnd and missEnd >= 800 and fx > 0, string.format(
		"game: a shot flies to the target's body on a hit (ends %s mm away), past it on a miss (%s mm), with its particles (%d)",
		tostring(hitEnd), tostring(missEnd), fx))
	MirtWaitGame(3000, function() return MapCount("map", "MirtShotFx") == 0 end)
	report(MapCount("map", "MirtShotFx") == 0 and Game.ShotSoundsLoaded and shot and #shot.points > 2,
		"game: the shot's particles go once they have died out; its sounds are loaded")
end

-- What the player sees: the reach outlined, the hovered path, an enemy in
-- sight marked, the chance to hit on the status line as the cursor is over
-- it, a hovered place's cover against it, and a click on it that shoots.
local function CheckHover(report, shooter, enemy)
	Game.Select(shooter)
	Game.RefreshOverlays()
	report(Game.OverlayShown("area") and (Game.AreaRuns or 0) >= 1,
		string.format("game: the selected unit's reach is outlined (%d runs)", Game.AreaRuns or 0))
	local from = Ground(shooter:GetPos())
	local toward = Units.MapCentre - from
	local function Ahead(mm)
		return from + toward * mm / Max(toward:Len2D(), 1)
	end
	Game.HoverAt(Ahead(3600))
	Game.RefreshOverlays()
	report(Game.OverlayShown("path") and Game.StatusLine():find("| move here: %d+ AP") ~= nil,
		"game: the hovered path is drawn with its cost: " .. Game.StatusLine())
	enemy:SetPos(Ahead(9000))
	Game.HoverAt(nil)
	Game.HoverTargetAt(enemy)
	Game.RefreshOverlays()
	local chance = Game.HitChance(shooter, enemy)
	report(Game.OverlayShown("sight") and Has(Game.SeenEnemies or {}, enemy) and Game.OverlayShown("fire") and
		Game.StatusLine():find(string.format("| shoot %s: %d %%", enemy.name, chance or -1), 1, true) ~= nil,
		"game: an enemy in sight is marked, and hovering it shows the line of fire and the chance: " .. Game.StatusLine())
	Game.HoverTargetAt(nil)
	Game.HoverAt(Ahead(2400))
	Game.RefreshOverlays()
	report(Game.StatusLine():find("| cover: " .. enemy.name, 1, true) ~= nil,
		"game: a hovered place shows its cover against the enemies in sight: " .. Game.StatusLine())
	Game.HoverAt(nil)

	-- A click on the enemy shoots at it.
	lastAttack = nil
	local found = Game.CheckClickOn(enemy, function() MirtWaitGame(10000, function() return lastAttack ~= nil end) end)
	report(found and lastAttack and lastAttack.attacker == shooter and lastAttack.target == enemy and
		Units.Selected == shooter, "game: a click on an enemy shoots at it with the selected unit")

	-- The overlays taken off the map come back at the next refresh.
	Game.DropOverlays()
	local dropped = MapCount("map", "MirtOverlay")
	Game.RefreshOverlays()
	report(dropped == 0 and Game.OverlayShown("area"), string.format(
		"game: the overlays taken off the map (%d left) are drawn anew", dropped))
end

-- The cursor's ray over the building meets its roof first, then its upper
-- floor, then the ground: it picks the floor the unit reaches, else the
-- first it meets.
local function CheckFloorPick(report)
	local B, b = Building and Building.Base, Building and Building.Box
	if not (B and b) then
		return
	end
	local inside = point(b:minx() + 3 * 1200 + 600, b:miny() + 3 * 1200 + 600)
	local ground = point(inside:x(), inside:y(), terrain.GetHeight(inside))
	local eye = ground + point(0, -300, 15000)
	local upper = GetPassSlab(point(inside:x(), inside:y(), B + BuildingStorey + 100))
	local first = Game.PlaceOnRay(eye, ground, { reached = {} })
	local reached = upper and Game.PlaceOnRay(eye, ground, { reached = { [point_pack(upper)] = true } })
	report(upper and first:IsValidZ() and first:z() > upper:z() and reached == upper, string.format(
		"game: the cursor over the building picks the floor in reach (%s), else the first it meets (%s)",
		tostring(reached), tostring(first)))
end

function Game.CheckCombat(report)
	local mine, theirs = Units.OfSide(1), Units.OfSide(2)
	if #mine == 0 or #theirs < 2 then
		return
	end
	Game.NewGame()
	local shooter, enemy = mine[1], theirs[1]
	local others = { table.unpack(theirs, 2) }
	CheckSightAndFire(report, shooter, enemy, others)
	Game.NewGame()
	CheckCover(report, shooter, enemy)
	Game.NewGame()
	CheckShot(report, shooter, enemy)
	Game.NewGame()
	CheckHover(report, shooter, enemy)
	CheckFloorPick(report)
	Game.NewGame()
	CheckAttack(report, shooter, enemy)
	Game.NewGame()
end
