-- Materials the lit scene draws after the deferred lighting, placed by a
-- script on a small map and seen through the default post-process graph:
-- a blended pane of glass ("Units/Pane.ent") 1.5 m above a red crate
-- ("Units/Crate.ent", opaque), and a water surface ("Units/Pool.ent") just
-- above the ground. Through the blue-tinted pane the crate still shows, so
-- its pixel lies between the crate's and the pane's colours; the water draws
-- over the ground in a water colour. Each failed check prints "forward check
-- failed: <what>"; the run prints "forward ok" when none failed and quits
-- whatever happens.
local check = ScriptChecks("forward")

function IsCameraLocked() return false end

SetEngineVar("config.", "Width", 320)
SetEngineVar("config.", "Height", 180)
InitRenderEngine()

local function Channel(color, shift) return (color >> shift) & 0xFF end
local function Red(color) return Channel(color, 16) end
local function Blue(color) return Channel(color, 0) end

-- The pixel at pos once it differs from `before` by more than 20, or the
-- last one read: a placed object draws once its mesh and material load.
local function ChangedPixelAt(pos, before)
	local now
	for _ = 1, 100 do
		now = PixelAt(pos)
		if ColorDistance(now, before) > 20 then break end
	end
	return now
end

local function run()
	LoadRendererAssets()
	for _, name in ipairs { "Crate", "Pane", "Pool" } do
		ReloadEntity("Units/" .. name .. ".ent", "")
		ReloadStaticClass(name, {})
		DefineObjectClass(name)
	end
	OpenMapInScene("Maps/Forward")
	WaitFrames(2)
	__cobjectToCObject = {}

	local centre = point(10000, 10000, terrain.GetHeight(point(10000, 10000)))
	cameraMax.Activate(1)
	cameraMax.SetCamera(centre + point(0, -4000, 7000), centre + point(1500, 0, 0))
	WaitFrames(3)
	-- The crate's side toward the camera.
	local crateSide = centre + point(0, -500, 500)
	local besideCrate = centre + point(1000, 0, 0)
	local poolSurface = centre + point(4500, 0, 200)
	local ground, poolGround = PixelAt(besideCrate), PixelAt(poolSurface)

	local crate = PlaceVisibleObject("Crate", centre)
	if not crate then return end
	crate:SetColorModifier(0xFFC81E1E)
	local crateColor = ChangedPixelAt(crateSide, ground)
	check(ColorDistance(crateColor, ground) > 40 and Red(crateColor) > Channel(crateColor, 8) + 40,
		string.format("the red crate %08x shows on the ground %08x", crateColor, ground))

	local pane = PlaceVisibleObject("Pane", centre + point(0, 0, 1500))
	if not pane then return end
	pane:SetColorModifier(0xFF3060FF)
	pane:SetOpacity(50)
	local paneOverGround = ChangedPixelAt(besideCrate, ground)
	check(Blue(paneOverGround) > Blue(ground) + 20,
		string.format("the pane %08x tints the ground %08x blue", paneOverGround, ground))
	local paneOverCrate = PixelAt(crateSide)
	check(Blue(paneOverCrate) > Blue(crateColor) + 20,
		string.format("the pane %08x tints the crate %08x blue", paneOverCrate, crateColor))
	-- Through the pane the crate keeps more red over green than the grey ground.
	local function Redness(color) return Red(color) - Channel(color, 8) end
	check(ColorDistance(paneOverCrate, paneOverGround) > 20 and Redness(paneOverCrate) > Redness(paneOverGround) + 20,
		string.format("the crate shows through the pane: %08x beside %08x", paneOverCrate, paneOverGround))

	local pool = PlaceVisibleObject("Pool", centre + point(4500, 0, 200))
	if not pool then return end
	local water = ChangedPixelAt(poolSurface, poolGround)
	check(ColorDistance(water, poolGround) > 20 and Blue(water) > Red(water),
		string.format("the water %08x draws over the ground %08x in a water colour", water, poolGround))
end

RunChecksOnThread(run, "forward ok")
