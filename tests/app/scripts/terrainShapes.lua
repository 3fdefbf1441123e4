-- Maps that are not square draw whole: a 129 x 65 and a 65 x 129 map, each
-- seen from high above its middle, must show ground at both ends of the
-- longer side and nothing but the sky past its edges. The run writes each
-- view, 320 x 180, as "wide.png" and "tall.png". A 109 x 109 map shows no
-- ground past its far edges either. Each failed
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

-- A square map whose cells are no whole number of the renderer's roots
-- (108 cells in roots of 32): the last roots reach past the map, and what
-- they cover there is no ground.
local function Edges(name, size)
	EngineChangeMap("Maps/" .. name, { Width = size, Height = size })
	SetRenderMode("scene")
	RenderFrame()
	WaitFrames(2)
	local w = (size - 1) * 600
	local centre = point(w // 2, w // 2, 0)
	cameraMax.SetCamera(centre + point(-20000, -20000, 90000), centre)
	WaitFrames(3)
	local ground = PixelAt(point(w - 3000, w - 3000, 0))
	check(ColorDistance(ground, PixelAt(point(3000, 3000, 0))) < 24,
		string.format("%s: the ground at both corners looks alike: %08x", name, ground))
	-- At the height of the ground (the default of a map without heights),
	-- 8 m into the 12 m that the roots reach past the map.
	local z = 10000
	for _, past in ipairs{ point(w + 8000, w // 2, z), point(w // 2, w + 8000, z) } do
		local beyond = PixelAt(past)
		check(ColorDistance(beyond, ground) > 24,
			string.format("%s: no ground at %s past the edge: %08x", name, tostring(past), beyond))
	end
end

local function run()
	LoadRendererAssets()
	cameraMax.Activate(1)
	Shape("wide", 129, 65)
	Shape("tall", 65, 129)
	Edges("edges", 109)
end

RunChecksOnThread(run, "shapes ok")
