-- Maps that are not square draw whole: a 129 x 65 and a 65 x 129 map, each
-- seen from high above its middle, must show ground at both ends of the
-- longer side and nothing but the sky past its edges. The run writes each
-- view, 320 x 180, as "wide.png" and "tall.png". Each failed
-- check prints "shapes check failed: <what>"; the run prints "shapes ok" when
-- none failed and quits whatever happens.
local check = ScriptChecks("shapes")

function IsCameraLocked() return false end

SetEngineVar("config.", "Width", 320)
SetEngineVar("config.", "Height", 180)
InitRenderEngine()

local function Shape(name, width, height)
	EngineChangeMap("Maps/" .. name, { Width = width, Height = height })
	SetRenderMode("scene")
	RenderFrame()
	WaitFrames(2)
	local w, h = (width - 1) * 600, (height - 1) * 600
	local long = w > h
	local centre = point(w // 2, h // 2, 0)
	-- The longer side runs across the screen.
	if long then
		cameraMax.SetCamera(centre + point(0, -30000, 60000), centre)
	else
		cameraMax.SetCamera(centre + point(30000, 0, 60000), centre)
	end
	WaitFrames(3)
	local near = long and point(3000, h // 2, 0) or point(w // 2, 3000, 0)
	local far = long and point(w - 3000, h // 2, 0) or point(w // 2, h - 3000, 0)
	local a, b = PixelAt(near), PixelAt(far)
	check(ColorDistance(a, b) < 24, string.format("%s: the ground at both ends looks alike: %08x %08x", name, a, b))
	local past = long and point(w // 2, h + 12000, 0) or point(w + 12000, h // 2, 0)
	local beyond = PixelAt(past)
	check(ColorDistance(beyond, a) > 24, string.format("%s: no ground past the shorter side: %08x", name, beyond))
	WaitFrames(3)
	WriteShotAndWait(320, 180, name .. ".png")
end

local function run()
	LoadRendererAssets()
	cameraMax.Activate(1)
	Shape("wide", 129, 65)
	Shape("tall", 65, 129)
end

RunChecksOnThread(run, "shapes ok")
