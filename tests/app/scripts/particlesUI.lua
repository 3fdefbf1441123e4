-- UI particles drawn by an engine run between two UI solids: a dark blue
-- solid fills the view, an additive system placed in the UI is drawn at the
-- centre, then a dark green solid covers the right half. The run writes the
-- view (with the interface) as "ui.png" once the particle lives. Each failed
-- check prints "uipar check failed: <what>"; the run prints "uipar ok" when
-- none failed and quits whatever happens.
local check = ScriptChecks("uipar")

function IsCameraLocked() return false end

function GetParticleSystemList()
	return {
		{
			id = "UITest", GetId = function(self) return self.id end, simul_fps = 30,
			{
				class = "ParticleEmitter", bins = { A = true }, enabled = true, shader = "Add",
				parts_per_sec = 100000, max_live_count = 1, emit_fade = { from = 0, to = 30000 },
				size_min = 40000, size_max = 40000, alpha = { from = 255, to = 255 },
			},
		},
	}
end

SetEngineVar("config.", "Width", 320)
SetEngineVar("config.", "Height", 180)
SetEngineVar("bt.", "InterfaceInScreenshot", 1)
InitRenderEngine()

local system, drawn
function DrawParticlesUI()
	drawn = true
	UIL.DrawSolidRect(box(0, 0, 320, 180), 0xFF000060)
	if system then UIL.DrawParticles(system, point(160, 90)) end
	UIL.DrawSolidRect(box(160, 0, 320, 180), 0xFF006000)
end

local function run()
	DefineUIParticleClass()
	check(OpenParticleRun("UITest"), "the system is defined")
	UIL.Register("DrawParticlesUI")
	system = UIL.PlaceUIParticles("UITest")
	UIL.Invalidate()
	for _ = 1, 100 do
		if UIL.HasUIParticles(system) then break end
		UIL.Invalidate()
		WaitFrames(1)
	end
	check(drawn, "the UI renderer ran")
	check(system, "the system is placed")
	check(UIL.ShouldWaitForHasUIParticles(system), "the system has its render object")
	check(UIL.HasUIParticles(system), "the system has its particle")
	UIL.Invalidate()
	WaitFrames(4)
	WriteShotAndWait(320, 180, "ui.png")
end

RunChecksOnThread(run, "uipar ok")
