-- A textured fire emitter that the terrain's wind carries, drawn by an
-- engine run through the default post-process graph (the run puts
-- content/CommonLua/Core/postprocess.lua before this script) with the sun
-- off, so that the ground is dark. Both systems draw additive 0.8 m
-- particles with the generated flame texture ("Textures/Fx/Flame.dds",
-- which the run copies in) from an emitter 1 m above the middle of a small
-- map. "FlameSprite" holds one particle: over the emitter it adds more red
-- than blue, the flame's orange. "WindFire" makes particles that live 2 s
-- in world space, and a wind behaviour pulls them towards the wind of the
-- emitter's cell. In still air they stay over the emitter and the ground
-- 2.5 m to either side stays as it was; once the scripts blow a wind of
-- 3 m/s along +x over the map, the ground 2.5 m downwind brightens and the
-- ground upwind does not. Each failed check prints "wind check failed:
-- <what>"; the run prints "wind ok" when none failed and quits whatever
-- happens.
local check = ScriptChecks("wind")

function IsCameraLocked() return false end

local function Flame(more)
	local emitter = {
		class = "ParticleEmitter", bins = { A = true }, enabled = true, shader = "Add",
		texture = "Textures/Fx/Flame.dds", world_space = true, emit_fade = { from = 0, to = 30000 },
		size_min = 800, size_max = 800,
	}
	for key, value in pairs(more) do
		emitter[key] = value
	end
	return emitter
end

function GetParticleSystemList()
	return {
		{
			id = "FlameSprite", GetId = function(self) return self.id end, simul_fps = 30,
			Flame{ parts_per_sec = 100000, max_live_count = 1, alpha = { from = 160, to = 160 } },
		},
		{
			id = "WindFire", GetId = function(self) return self.id end, simul_fps = 30,
			Flame{ parts_per_sec = 3000, max_live_count = 200, lifetime_min = 2000, lifetime_max = 2000,
				alpha = { from = 255, to = 255 } },
			{ class = "ParticleBehaviorWind", bins = { A = true }, wind_mode = "windfield_per_obj",
				multiplier = 3000, friction = 4000 },
		},
	}
end

SetEngineVar("config.", "Width", 320)
SetEngineVar("config.", "Height", 180)
InitRenderEngine()

local function Gain(now, before, shift)
	return ((now >> shift) & 0xFF) - ((before >> shift) & 0xFF)
end

local function run()
	check(OpenParticleRun("WindFire", "ParTest"), "the system is defined")
	SetSceneParam("SunIntensity", 0)
	local ground = point(10000, 10000, terrain.GetHeight(point(10000, 10000)))
	local centre = ground + point(0, 0, 1000)
	local downwind, upwind = centre + point(2500, 0, 0), centre - point(2500, 0, 0)
	local object = PlaceVisibleObject("ParTest", centre)
	if not object then return end
	cameraMax.Activate(1)
	cameraMax.SetCamera(centre + point(0, -3000, 9000), centre)
	WaitFrames(4)
	local bgCentre, bgDown, bgUp = PixelAt(centre), PixelAt(downwind), PixelAt(upwind)

	check(object:SetParticlesName("FlameSprite"), "the object shows the sprite")
	local sprite
	for _ = 1, 100 do
		sprite = PixelAt(centre)
		if Gain(sprite, bgCentre, 16) > 60 then break end
	end
	check(Gain(sprite, bgCentre, 16) > 60 and Gain(sprite, bgCentre, 16) > Gain(sprite, bgCentre, 0) + 30,
		string.format("the flame's orange shows over the emitter: %08x (ground %08x)", sprite, bgCentre))

	check(object:SetParticlesName("WindFire"), "the object shows the fire")
	WaitUntil(function() return object:GetNumParticles() >= 30 end)
	check(object:GetNumParticles() >= 30, "the emitter keeps its particles alive: " .. object:GetNumParticles())
	check(ColorDistance(PixelAt(downwind), bgDown) <= 6, "in still air the ground downwind stays as it was")

	terrain.SetWindStrength(point(4096, 0), 100)
	local blown
	for _ = 1, 100 do
		blown = PixelAt(downwind)
		if ColorDistance(blown, bgDown) > 30 then break end
	end
	check(ColorDistance(blown, bgDown) > 30,
		string.format("the wind carries the flames downwind: %08x (ground %08x)", blown, bgDown))
	local upwindNow = PixelAt(upwind)
	check(ColorDistance(upwindNow, bgUp) <= 6,
		string.format("no flame goes upwind: %08x (ground %08x)", upwindNow, bgUp))
end

RunChecksOnThread(run, "wind ok")
