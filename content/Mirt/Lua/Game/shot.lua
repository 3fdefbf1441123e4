-- The shot seen and heard: a flash and the report at the muzzle, a tracer
-- that flies the weapon module's trajectory to the target or, on a miss,
-- past it until it strikes something, a spray and a sound where it ends,
-- and the fall of a unit that goes down.
--
-- Where the shot goes depends on the world only, never on a roll: the
-- attack's time is the same in every run of the same game.

local kSpeed = 90000 -- mm/s
local kGravity = 9807 -- mm/s^2
local kStep = 20 -- ms between the trajectory's points
local kMissWide = 900 -- mm beside the target's body
local kFlameTexture = "Textures/Fx/Flame.dds"
local kSmokeTexture = "Textures/Fx/Smoke.dds"

DefineClass("MirtShotFx", { flags = const.cfParticles, components = const.cofComponentCustomData })

local function Emitter(bin, props)
	props.class, props.bins, props.enabled, props.world_space = "ParticleEmitter", { [bin] = true }, true, true
	props.emit_fade = props.emit_fade or { from = 0, to = 200 }
	return props
end

local function Spray(bin, spread, min, max)
	return { class = "ParticleBehaviorRandomSpeedSpray", bins = { [bin] = true }, direction = point(0, 0, 1000),
		spread_angle = spread, vel_min = min, vel_max = max }
end

local function Fade(bin)
	return { class = "ParticleBehaviorFadeInOut", bins = { [bin] = true }, fade_curve = { point(0, 0),
		point(100, 1000), point(500, 700), point(1000, 0), scale = 1000 } }
end

local function System(id, ...)
	local system = { id = id, GetId = function(self) return self.id end, simul_fps = 30, ... }
	return system
end

-- The shot's particle systems: the muzzle's flash, the tracer's streak
-- (sparks dropped along the way it flies), a hit's burst of sparks and a
-- miss's puff of dust with grit.
local function ShotSystems()
	return {
		System("MirtMuzzleFlash",
			Emitter("A", { shader = "Add", texture = kFlameTexture, parts_per_sec = 40000, max_live_count = 10,
				lifetime_min = 60, lifetime_max = 110, size_min = 250, size_max = 420, alpha = { from = 230, to = 255 } }),
			Spray("A", 5400, 300, 900), Fade("A")),
		System("MirtTracer",
			Emitter("A", { shader = "Add", texture = kFlameTexture, parts_per_meter = 1800, max_live_count = 400,
				lifetime_min = 120, lifetime_max = 220, size_min = 70, size_max = 130, alpha = { from = 220, to = 255 } }),
			Fade("A")),
		System("MirtHitSparks",
			Emitter("A", { shader = "Add", texture = kFlameTexture, parts_per_sec = 60000, max_live_count = 24,
				lifetime_min = 150, lifetime_max = 350, size_min = 80, size_max = 180, alpha = { from = 200, to = 255 } }),
			Spray("A", 6000, 1500, 3500), Fade("A")),
		System("MirtMissDust",
			Emitter("A", { shader = "Blend", texture = kSmokeTexture, parts_per_sec = 30000, max_live_count = 14,
				lifetime_min = 600, lifetime_max = 1200, size_min = 250, size_max = 600, alpha = { from = 120, to = 170 } }),
			Spray("A", 3000, 600, 1400), Fade("A"),
			Emitter("B", { shader = "Add", texture = kFlameTexture, parts_per_sec = 30000, max_live_count = 8,
				lifetime_min = 80, lifetime_max = 200, size_min = 60, size_max = 120, alpha = { from = 200, to = 255 } }),
			Spray("B", 4000, 2000, 4000), Fade("B")),
	}
end

local kTypes = {
	{ id = "MirtShots", enable = true, channels = 8, volume = 100, positional = true, reverb = true },
}
local kBanks = {
	{ id = "MirtShot", type = "MirtShots", { file = "Sounds/shot", frequency = 100 } },
	{ id = "MirtBodyHit", type = "MirtShots", { file = "Sounds/hit_body", frequency = 100 } },
	{ id = "MirtRicochet", type = "MirtShots", { file = "Sounds/ricochet", frequency = 100 } },
}
local kHeard = 60 -- m

-- The shot's particle systems join the others' when the particles load.
function Game.LoadShotAssets()
	local others = GetParticleSystemList
	function GetParticleSystemList()
		local list = others and others() or {}
		for _, system in ipairs(ShotSystems()) do
			list[#list + 1] = system
		end
		return list
	end
	Game.ShotSoundsLoaded = LoadSoundTypes(kTypes) == nil and LoadSoundBanks(kBanks) == nil
end

local function Remove(object)
	if IsValid(object) then
		__cobjectToCObject[object[true]] = nil
		__DestroyObject(object)
	end
end

-- A particle system at pos that emits for emitMs, then dies out and goes.
local function Burst(name, pos, emitMs, lifeMs)
	local fx = PlaceObj("MirtShotFx", pos)
	if not fx then
		return
	end
	fx:SetParticlesName(name)
	CreateGameTimeThread(function()
		Sleep(emitMs)
		fx:StopEmitters()
		Sleep(lifeMs)
		Remove(fx)
	end)
end

local function Raised(unit, mm)
	local pos = unit:GetVisualPos()
	local z = pos:IsValidZ() and pos:z() or terrain.GetHeight(pos)
	return point(pos:x(), pos:y(), z + mm)
end

-- Where the shot leaves the weapon: at eye height, half a metre toward the
-- target (outside the shooter's own body).
function Game.Muzzle(attacker, toward)
	local eye = Raised(attacker, Game.Rules.EyeHeight - 100)
	local dir = toward - eye
	local len = Max(dir:Len2D(), 1)
	return eye + point(dir:x() * 500 // len, dir:y() * 500 // len, 0)
end

-- Where the shot aims: the spot the line of fire chose on a hit; on a miss
-- past the target, to one side of its body.
local function AimPoint(attacker, target, hit, lof)
	local line = lof and lof.lof and lof.lof[1]
	local aim = line and line.target_pos or Raised(target, 1200)
	if hit then
		return aim
	end
	local from = Raised(attacker, 0)
	local dir = aim - from
	local len = Max(dir:Len2D(), 1)
	local side = (Game.Turn + attacker.ap) % 2 == 0 and 1 or -1
	return aim + point(-dir:y() * kMissWide * side // len, dir:x() * kMissWide * side // len, 0)
end

-- The flight from from to aim: the trajectory's points, aimed so that the
-- parabola passes through aim; it stops at what it meets, or (on a hit)
-- at the target. Returns the points and where the flight ended.
function Game.ShotTrajectory(from, aim, hit)
	local dist = Max(from:Dist(aim), 1)
	local flightMs = Max(dist * 1000 // kSpeed, kStep)
	local dir = aim - from
	local lift = kGravity * flightMs // 2000
	local velocity = point(dir:x() * kSpeed // dist, dir:y() * kSpeed // dist, dir:z() * kSpeed // dist + lift)
	local points = CalcBounceParabolaTrajectory(from, velocity, kGravity, hit and flightMs or 3 * flightMs, kStep, 0)
	if not points or #points == 0 then
		return { { pos = from, t = 0 }, { pos = aim, t = flightMs } }
	end
	return points
end

-- The tracer along the points, on the attack's thread: it returns when the
-- shot has arrived.
local function Fly(points)
	local tracer = PlaceObj("MirtShotFx", points[1].pos)
	if tracer then
		tracer:SetParticlesName("MirtTracer")
	end
	for i = 2, #points do
		local dt = points[i].t - points[i - 1].t
		if tracer then
			tracer:SetPos(points[i].pos, dt)
		end
		Sleep(dt)
	end
	if tracer then
		tracer:StopEmitters()
		CreateGameTimeThread(function()
			Sleep(300)
			Remove(tracer)
		end)
	end
end

function Game.PlayShot(attacker, target, hit, lof)
	local aim = AimPoint(attacker, target, hit, lof)
	local from = Game.Muzzle(attacker, aim)
	Sleep(200) -- turning to the target
	Burst("MirtMuzzleFlash", from, 60, 200)
	PlaySound("MirtShot", 900, 0, false, from, kHeard)
	local points = Game.ShotTrajectory(from, aim, hit)
	Game.LastShot = { from = from, aim = aim, points = points, hit = hit }
	Fly(points)
	local last = points[#points].pos
	if hit then
		Burst("MirtHitSparks", last, 80, 400)
		PlaySound("MirtBodyHit", 900, 0, false, last, kHeard)
	else
		Burst("MirtMissDust", last, 80, 1300)
		PlaySound("MirtRicochet", 800, 0, false, last, kHeard)
	end
	Sleep(150)
end

-- A unit that goes down falls, and stays on the ground.
OnMessage("UnitDown", function(unit)
	if IsValid(unit) and unit:HasState("die") then
		unit:SetState("die")
	end
end)
