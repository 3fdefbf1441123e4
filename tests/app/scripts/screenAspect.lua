-- GameToScreen projects with the aspect of the screen from the first frame
-- a freshly placed view camera draws: a point of a fresh map, seen by the
-- max camera, lands where GameToScreenFromView (which takes the back
-- buffer's aspect) puts it, from the first frame whose camera has taken the
-- placement (the look-at point at the screen's centre) on. Each failed
-- check prints "aspect check failed: <what>"; the run prints "aspect ok"
-- when none failed and quits whatever happens.
local check = ScriptChecks("aspect")

function IsCameraLocked() return false end

SetEngineVar("config.", "Width", 320)
SetEngineVar("config.", "Height", 180)
InitRenderEngine()

local function near(a, b) return a - b <= 2 and b - a <= 2 end

local function run()
	EngineChangeMap("Maps/Aspect", { Width = 65, Height = 65 })
	SetRenderMode("scene")
	local centre = point(19200, 19200, 0)
	local eye = centre + point(0, -20000, 20000)
	cameraMax.Activate(1)
	cameraMax.SetCamera(eye, centre)
	local placed = false
	for _ = 1, 10 do
		WaitFrames(1)
		local _, x, y = GameToScreenXY(centre)
		if near(x, 160) and near(y, 90) then
			placed = true
			break
		end
	end
	check(placed, "the camera never took its placement")
	local p = centre + point(6000, 6000, 0)
	for frame = 1, 3 do
		local _, x, y = GameToScreenXY(p)
		local expected = GameToScreenFromView(eye, centre, p)
		check(expected and near(x, expected:x()) and near(y, expected:y()),
			string.format("frame %d: (%d, %d) where the view puts (%s)", frame, x, y, tostring(expected)))
		WaitFrames(1)
	end
end

RunChecksOnThread(run, "aspect ok")
