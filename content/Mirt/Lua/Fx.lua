-- Fire, smoke, wind and rain.
--
-- A camp fire burns on the open ground south-west of the map's centre: one
-- particle object plays "MirtCampFire" (flames and the smoke above them,
-- both carried by the wind of the map's wind grid) and a point light beside
-- it flickers warm. A steady breeze blows over the whole map, with a gust
-- modifier around the fire for what the renderer sways (grass). Rain falls
-- while Fx.ToggleRain() has turned it on: the scene's rain parameters, and
-- the "Rain Streaks" step the graph gains over the lit scene.
Fx = {
	-- Where the fire burns, from the map's centre (mm).
	FireOffset = point(-12900, -9300),
	-- The breeze over the map: x and y of the wind grid (4096 is full
	-- strength, 1 m/s before bt.WindScale).
	Wind = point(2600, 900),
	-- The rain when it falls.
	Rain = { DropsCount = 6, DropRadius = 2500, GroundWetness = 70 },
	RainOn = false,
	Fire = nil,
	FireLight = nil,
}

local kFlameTexture = "Textures/Fx/Flame.dds"
local kSmokeTexture = "Textures/Fx/Smoke.dds"

-- The camp fire: short-lived flames that rise fast and shrink, and puffs of
-- smoke that rise slowly, grow and fade, the smoke more in the wind's hold.
local function CampFire()
	return {
		id = "MirtCampFire", GetId = function(self) return self.id end, simul_fps = 30,
		{
			class = "ParticleEmitter", bins = { A = true }, enabled = true, shader = "Add",
			texture = kFlameTexture, world_space = true, emit_fade = { from = 0, to = 200 },
			parts_per_sec = 3600, max_live_count = 48, lifetime_min = 500, lifetime_max = 900,
			size_min = 450, size_max = 800, alpha = { from = 200, to = 255 }, angle = { from = -20, to = 20 },
			position = point(0, 0, 150),
		},
		{ class = "ParticleBehaviorRandomSpeedSpray", bins = { A = true }, direction = point(0, 0, 1000),
			spread_angle = 2500, vel_min = 900, vel_max = 1700 },
		{ class = "ParticleBehaviorWind", bins = { A = true }, wind_mode = "windfield_per_obj",
			multiplier = 600, friction = 1500 },
		{ class = "ParticleBehaviorFadeInOut", bins = { A = true }, fade_curve = { point(0, 0),
			point(150, 1000), point(600, 800), point(1000, 0), scale = 1000 } },
		{
			class = "ParticleEmitter", bins = { B = true }, enabled = true, shader = "Blend",
			texture = kSmokeTexture, world_space = true, emit_fade = { from = 0, to = 200 },
			parts_per_sec = 450, max_live_count = 40, lifetime_min = 4000, lifetime_max = 6500,
			size_min = 700, size_max = 1200, alpha = { from = 90, to = 140 },
			position = point(0, 0, 900),
		},
		{ class = "ParticleBehaviorRandomSpeedSpray", bins = { B = true }, direction = point(0, 0, 1000),
			spread_angle = 3000, vel_min = 400, vel_max = 800 },
		{ class = "ParticleBehaviorWind", bins = { B = true }, wind_mode = "windfield_per_obj",
			multiplier = 1500, friction = 600 },
		{ class = "ParticleBehaviorFadeInOut", bins = { B = true }, fade_curve = { point(0, 0),
			point(200, 1000), point(700, 600), point(1000, 0), scale = 1000 } },
	}
end

function GetParticleSystemList()
	return { CampFire() }
end

DefineClass("MirtFire", { flags = const.cfParticles, components = const.cofComponentCustomData })

-- The rain's step: streaks drawn over the lit scene, before the objects
-- drawn after the lighting and the copy to the back buffer. The default
-- graph stays as it is; its stages gain this one when it is rebuilt.
local kRainStage = { name = "rain", custom = "Rain Streaks", inputs = "#depth", outputs = "#screen" }
local DefaultRebuild = PP_Rebuild
function PP_Rebuild()
	local SetStages = PostProc_SetRegistersAndStages
	PostProc_SetRegistersAndStages = function(registers, stages)
		local withRain = { kRainStage }
		for _, stage in ipairs(stages) do
			withRain[#withRain + 1] = stage
		end
		return SetStages(registers, withRain)
	end
	local ok, err = pcall(DefaultRebuild)
	PostProc_SetRegistersAndStages = SetStages
	if not ok then
		error(err, 0)
	end
end

-- Turns the rain on or off; whether it falls now.
function Fx.ToggleRain()
	Fx.SetRain(not Fx.RainOn)
	return Fx.RainOn
end

function Fx.SetRain(on)
	Fx.RainOn = on and true or false
	SetSceneParam("RainDropsCount", Fx.Rain.DropsCount)
	SetSceneParam("RainDropRadius", Fx.Rain.DropRadius)
	SetSceneParam("RainGroundWetness", Fx.RainOn and Fx.Rain.GroundWetness or 0)
	SetSceneParam("RainEnable", Fx.RainOn and 1 or 0)
end

function Fx.Init()
end

-- The breeze, and a gust around the fire that sways what the renderer bends.
-- A saved game does not hold the terrain's wind: it blows again after a load.
function Fx.Blow()
	terrain.SetWindStrength(Fx.Wind, 100)
	if Fx.Fire and IsValid(Fx.Fire) then
		terrain.SetWindModifier(Fx.Fire:GetPos(), 2000, 3000, 9000, 600, 4000, 2500, 9000, 300, 3000)
	end
end

function Fx.OnGameLoaded()
	Fx.Blow()
end

function Fx.OnMapLoaded(map)
	ParticlesReload()
	local centre = point(map.Width * 300, map.Height * 300)
	local at = centre + Fx.FireOffset
	at = point(at:x(), at:y(), terrain.GetHeight(at))
	Fx.Fire = PlaceObj("MirtFire", at)
	if Fx.Fire then
		Fx.Fire:SetParticlesName("MirtCampFire")
	end
	Fx.Blow()
	Fx.FireLight = Lighting.PlaceFireLight(at + point(0, 0, 700))
	Fx.SetRain(false)
end

function Fx.OnStart()
end

function Fx.Check(report)
	report(Fx.Fire ~= nil and IsValid(Fx.Fire) and Fx.Fire:GetParticlesName() == "MirtCampFire",
		"the camp fire plays its particle system")
	local alive = false
	for _ = 1, 200 do
		if Fx.Fire and Fx.Fire:GetNumParticles() > 0 then
			alive = true
			break
		end
		MirtWaitFrames(1)
	end
	report(alive, "the camp fire's particles are alive")
	report(Fx.FireLight ~= nil and IsValid(Fx.FireLight), "the camp fire has its light")
	local strength = terrain.GetWindStrength(Fx.Fire and Fx.Fire:GetPos() or point(0, 0))
	report(strength and strength > 0, "the wind blows over the fire")
	local was = Fx.RainOn
	local on = Fx.ToggleRain()
	local raining = GetSceneParam("RainEnable")
	Fx.ToggleRain()
	report(on ~= was and raining == (on and 1 or 0) and GetSceneParam("RainEnable") == (was and 1 or 0),
		"rain toggles the scene's rain switch")
end
