-- The ground ends where the map ends, and holes near its edges lie where the
-- hole grid puts them. A 65 x 65 map (flat, at the default height) is seen
-- from above its corner at (0, 0): just past its x = 0 and y = 0 edges there
-- must be no ground (a skirt hanging out there shows stretched ground), and
-- two holes of 3 x 3 cells, one on each of those edges (TestSetTerrainHoles,
-- vertices from 0 to 3 across the edge), must show no ground in their cell
-- farthest from the edge. Each failed check prints "edges check failed:
-- <what>"; the run prints "edges ok" when none failed and quits whatever
-- happens.
local check = ScriptChecks("edges")

function IsCameraLocked() return false end

SetEngineVar("config.", "Width", 320)
SetEngineVar("config.", "Height", 180)
InitRenderEngine()

local function run()
	LoadRendererAssets()
	EngineChangeMap("Maps/corner", { Width = 65, Height = 65 })
	SetRenderMode("scene")
	RenderFrame()
	WaitFrames(2)
	local z = terrain.GetHeight(point(9000, 9000))
	-- Vertices 0-3 across each edge, 24-27 along it: in roots that meet only
	-- that edge.
	TestSetTerrainHoles(0, 24, 3, 27)
	TestSetTerrainHoles(24, 0, 27, 3)
	cameraMax.Activate(1)
	cameraMax.SetCamera(point(12000, 12000, z + 16000), point(6000, 6000, z))
	WaitFrames(5)
	local ground = PixelAt(point(9000, 9000, z))
	check(ColorDistance(ground, PixelAt(point(4200, 10800, z))) < 24,
		string.format("the ground near the edge looks like the ground: %08x", ground))
	for _, past in ipairs{ point(-300, 9000, z), point(9000, -300, z) } do
		local beyond = PixelAt(past)
		check(ColorDistance(beyond, ground) > 24, string.format("no ground at %s past the edge: %08x", tostring(past), beyond))
	end
	-- The holes' cells 2 (1200-1800 mm from the edge) and the cells beside
	-- the holes.
	for _, at in ipairs{ point(1500, 15300, z), point(15300, 1500, z) } do
		local hole = PixelAt(at)
		check(ColorDistance(hole, ground) > 24, string.format("no ground in the hole at %s: %08x", tostring(at), hole))
	end
	for _, at in ipairs{ point(2100, 15300, z), point(15300, 2100, z) } do
		local beside = PixelAt(at)
		check(ColorDistance(beside, ground) < 24, string.format("ground beside the hole at %s: %08x", tostring(at), beside))
	end
end

RunChecksOnThread(run, "edges ok")
