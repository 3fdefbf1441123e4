-- The first chunks the terrain renderer bakes after it is built hold the
-- ground's materials. Two terrain types, one over a red and one over a blue
-- terrain material (Materials/SplitRed.mtl, Materials/SplitBlue.mtl), are
-- loaded before the assets; the map "Maps/Split/" holds the first type on
-- its western half and the second on its eastern half. The camera looks at
-- the middle of the map from close by before the map loads, so that the
-- renderer's first update bakes fine chunks for that view; then the scripts
-- ask for the renderer to be built again (bt.TR_ForceReloadNoTextures) and
-- the first update after that bakes them anew. Each time, every probed
-- pixel of the ground must be red on the western half and blue on the
-- eastern one: neither the grey of a bake that found no material nor the
-- black of one that drew nothing. Each failed check prints "firstbake check
-- failed: <what>"; the run prints "firstbake ok" when none failed and quits
-- whatever happens.
local check = ScriptChecks("firstbake")

function IsCameraLocked() return false end
-- A neutral tint: the bake multiplies each material by its type's colour.
function EnvColorizedTerrainColor() return 0x646464 end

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

-- The map's middle at its height (the test's grid holds 1000 everywhere).
local kSide = 256 * 600
local kMiddle = point(kSide / 2, kSide / 2)

-- Probes a row of ground points across the middle: each must be red (west)
-- or blue (east).
local function CheckGround(when)
	local z = terrain.GetHeight(kMiddle)
	for k = -4, 4 do
		local at = point(kMiddle:x() + k * 1500 + 700, kMiddle:y() + 2000, z)
		local color = PixelAt(at)
		local r, _, b = Channels(color)
		local west = at:x() < kMiddle:x()
		check(west and r > b + 40 or not west and b > r + 40,
			string.format("%s: the ground at %s is %s, not grey: %08x", when, tostring(at),
				west and "red" or "blue", color))
	end
end

local function run()
	LoadRendererAssets()
	cameraMax.Activate(1)
	cameraMax.SetCamera(kMiddle + point(0, -4000, 4000), kMiddle + point(0, 3000, 0))
	EngineChangeMap("Maps/Split/", { Width = 257, Height = 257 })
	SetRenderMode("scene")
	RenderFrame()
	cameraMax.SetCamera(kMiddle + point(0, -4000, 4000), kMiddle + point(0, 3000, 0))
	WaitFrames(6)
	CheckGround("after the map loads")

	SetEngineVar("bt.", "TR_ForceReloadNoTextures", 1)
	WaitFrames(2)
	-- The ground shows again once the new renderer has baked its chunks.
	for _ = 1, 100 do
		if Brightness(PixelAt(kMiddle + point(700, 2000, terrain.GetHeight(kMiddle)))) > 30 then break end
	end
	CheckGround("after the renderer is built again")
end

RunChecksOnThread(run, "firstbake ok")
