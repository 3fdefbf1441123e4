-- One decal emitter drawn by an engine run: a 2 m square decal, facing up,
-- hangs 0.4 m above the flat middle of a small map inside a 1 m deep box, so
-- it lands on the ground below it. The run writes the view without it as
-- "background.png", then, once the particle lives, a 320 x 180 screenshot
-- named "decal_x0_y0_x1_y1.png" after the screen box (pixels) of the 2 m
-- square on the ground, then the same decal drawn in the transparent queue
-- as "forward_x0_y0_x1_y1.png". Each failed check prints "decal check failed:
-- <what>"; the run prints "decal ok" when none failed and quits whatever
-- happens.
local check = ScriptChecks("decal")

function IsCameraLocked() return false end
UsePostLightingGraph()

-- The same decal drawn after the lighting ("DecalTest") and in the
-- transparent queue ("DecalForward").
local function DecalSystem(id, postLighting)
	return {
		id = id, GetId = function(self) return self.id end, post_lighting = postLighting, simul_fps = 30,
		{
			class = "ParticleEmitter", bins = { A = true }, enabled = true, shader = "Blend",
			geometry_building = "Decal", decal_depth = 1000,
			parts_per_sec = 100000, max_live_count = 1, emit_fade = { from = 0, to = 30000 },
			size_min = 2000, size_max = 2000, alpha = { from = 255, to = 255 },
		},
		{ class = "FaceDirection", bins = { A = true }, direction = point(0, 0, 1000) },
	}
end

function GetParticleSystemList()
	return { DecalSystem("DecalTest", true), DecalSystem("DecalForward", false) }
end

SetEngineVar("config.", "Width", 320)
SetEngineVar("config.", "Height", 180)
InitRenderEngine()

local function run()
	check(OpenParticleRun("DecalTest", "ParTest"), "the system is defined")
	local ground = point(10000, 10000, terrain.GetHeight(point(10000, 10000)))
	local object = PlaceVisibleObject("ParTest", ground + point(0, 0, 400))
	if not object then return end
	cameraMax.Activate(1)
	cameraMax.SetCamera(ground + point(0, -4000, 3000), ground)
	WaitFrames(4)
	WriteShotAndWait(320, 180, "background.png")
	check(object:SetParticlesName("DecalTest"), "the object shows the system")
	WaitFrames(4)
	check(object:GetNumParticles() == 1, "the emitter made its one particle")
	local x0, y0, x1, y1 = ScreenBoxOf{
		ground + point(-1000, -1000, 0),
		ground + point(1000, -1000, 0),
		ground + point(-1000, 1000, 0),
		ground + point(1000, 1000, 0),
	}
	WriteShotAndWait(320, 180, string.format("decal_%d_%d_%d_%d.png", x0, y0, x1, y1))
	check(object:SetParticlesName("DecalForward"), "the object shows the transparent-queue system")
	WaitFrames(4)
	check(object:GetNumParticles() == 1, "the transparent-queue emitter made its one particle")
	WriteShotAndWait(320, 180, string.format("forward_%d_%d_%d_%d.png", x0, y0, x1, y1))
end

RunChecksOnThread(run, "decal ok")
