-- One additive particle emitter drawn by an engine run: a 1 m white
-- particle, drawn after lighting, hangs 1 m above the middle of a small map.
-- The run writes the view without it as "background.png"; four frames after
-- the object shows the system it writes
-- a 320 x 180 screenshot named "bounds_x0_y0_x1_y1.png" after the screen
-- box (pixels) of a 1.6 m cube around the particle. Each failed
-- check prints "particles check failed: <what>"; the run prints
-- "particles ok" when none failed and quits whatever happens.
-- An emitter emits only with bins, "enabled" and an "emit_fade" band that
-- holds the camera distance; absent, each of them silences it.
local check = ScriptChecks("particles")

function IsCameraLocked() return false end
UsePostLightingGraph()

function GetParticleSystemList()
	return {
		{
			id = "AdditiveTest", GetId = function(self) return self.id end, post_lighting = true, simul_fps = 30,
			{
				class = "ParticleEmitter", bins = { A = true }, enabled = true, shader = "Add",
				parts_per_sec = 100000, max_live_count = 1, emit_fade = { from = 0, to = 30000 },
				size_min = 1000, size_max = 1000, alpha = { from = 255, to = 255 },
			},
		},
	}
end

SetEngineVar("config.", "Width", 320)
SetEngineVar("config.", "Height", 180)
InitRenderEngine()

local function run()
	check(OpenParticleRun("AdditiveTest", "ParTest"), "the system is defined")
	local ground = point(10000, 10000, terrain.GetHeight(point(10000, 10000)))
	local centre = ground + point(0, 0, 1000)
	local object = PlaceVisibleObject("ParTest", centre)
	if not object then return end
	cameraMax.Activate(1)
	cameraMax.SetCamera(centre + point(0, -4000, 2000), centre)
	WaitFrames(4)
	WriteShotAndWait(320, 180, "background.png")
	check(object:SetParticlesName("AdditiveTest"), "the object shows the system")
	WaitFrames(4)
	check(object:GetNumParticles() == 1, "the emitter made its one particle")
	local x0, y0, x1, y1 = ScreenBoxOf{
		centre + point(-800, -800, -800),
		centre + point(800, -800, -800),
		centre + point(-800, 800, -800),
		centre + point(800, 800, -800),
		centre + point(-800, -800, 800),
		centre + point(800, -800, 800),
		centre + point(-800, 800, 800),
		centre + point(800, 800, 800),
	}
	WriteShotAndWait(320, 180, string.format("bounds_%d_%d_%d_%d.png", x0, y0, x1, y1))
end

RunChecksOnThread(run, "particles ok")
