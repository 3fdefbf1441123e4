-- Terrain types that the scripts define paint the ground with their
-- materials' textures: two types, one over a red and one over a blue
-- terrain material (Materials/SplitRed.mtl, Materials/SplitBlue.mtl, each
-- with its three maps), are loaded before the assets, as a game loads them;
-- the map "Maps/Split/" holds the first type on its western half and the
-- second on its eastern half. Seen from above, the ground must be red in the
-- west and blue in the east, and no material may be reported. Each failed
-- check prints "types check failed: <what>"; the run prints "types ok" when
-- none failed and quits whatever happens.
local check = ScriptChecks("types")

function IsCameraLocked() return false end
-- A neutral tint: the bake multiplies each material by its type's colour.
function EnvColorizedTerrainColor() return 0x646464 end
function GameTestsError(_, text) check(false, "a material is reported: " .. tostring(text)) end

SetEngineVar("config.", "Width", 320)
SetEngineVar("config.", "Height", 180)
InitRenderEngine()

TerrainTexturesLoad({
	{ id = "Red", idx = 1, material_name = "Materials/SplitRed.mtl", size = 4000 },
	{ id = "Blue", idx = 2, material_name = "Materials/SplitBlue.mtl", size = 4000 },
})

local function Channels(color)
	return (color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF
end

local function run()
	LoadRendererAssets()
	EngineChangeMap("Maps/Split/", { Width = 65, Height = 65 })
	SetRenderMode("scene")
	RenderFrame()
	WaitFrames(2)
	local west, east = point(9600, 19200), point(28800, 19200)
	check(terrain.GetTerrainType(west) == 0 and terrain.GetTerrainType(east) == 1, "the map holds the two types")
	local centre = point(19200, 19200, terrain.GetHeight(point(19200, 19200)))
	cameraMax.Activate(1)
	cameraMax.SetCamera(centre + point(0, -15000, 30000), centre)
	WaitFrames(5)
	local z = centre:z()
	local a, b = PixelAt(point(9600, 19200, z)), PixelAt(point(28800, 19200, z))
	local ar, _, ab = Channels(a)
	local br, _, bb = Channels(b)
	check(ar > ab + 60, string.format("the western ground is red: %08x", a))
	check(bb > br + 60, string.format("the eastern ground is blue: %08x", b))
end

RunChecksOnThread(run, "types ok")
