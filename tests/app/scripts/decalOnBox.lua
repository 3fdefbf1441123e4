-- A decal lays its material over the surface beneath it in the G-buffer,
-- before the lighting. An engine run through the default post-process graph
-- places a grey 1 m box ("Units/Crate.ent") in the middle of a small map at
-- noon and, just above its top, a red square decal of 0.6 m ("Units/Mark.ent",
-- a material of special type "Decal" that writes the base colour only) at
-- half opacity, and looks down on them from the south. The box's top turns
-- red under the decal, lit as the top is (its normal stays the box's), and
-- only half way to the decal's red; the top beside the decal keeps its grey.
-- The run then writes a 320 x 180 screenshot as ShotPath. Each failed check
-- prints "decal check failed: <what>"; the run prints "decal ok" when none
-- failed and quits whatever happens.
local check = ScriptChecks("decal")

function IsCameraLocked() return false end

SetEngineVar("config.", "Width", 320)
SetEngineVar("config.", "Height", 180)
InitRenderEngine()

local function Redness(color)
	return ((color >> 16) & 0xFF) - ((color >> 8) & 0xFF)
end

local kMsPerHour = 60000

-- The pixel at pos once it differs from `before` by more than 8, or the last
-- one read: a placed object draws once its mesh and material load.
local function ChangedPixelAt(pos, before)
	local now
	for _ = 1, 100 do
		now = PixelAt(pos)
		if ColorDistance(now, before) > 8 then break end
	end
	return now
end

local function run()
	LoadRendererAssets()
	for _, name in ipairs { "Crate", "Mark" } do
		ReloadEntity("Units/" .. name .. ".ent", "")
		ReloadStaticClass(name, {})
		DefineObjectClass(name)
	end
	OpenMapInScene("Maps/Decal")
	WaitFrames(2)
	__cobjectToCObject = {}

	PauseGame()
	SetSceneParam("UseTimeOfDay", 1)
	SetTimeOfDay(12 * 60 * 1000, kMsPerHour)

	local centre = point(10000, 10000, terrain.GetHeight(point(10000, 10000)))
	local top, topCorner = centre + point(0, 0, 1000), centre + point(400, 400, 1000)
	cameraMax.Activate(1)
	cameraMax.SetCamera(centre + point(0, -3000, 6000), top)
	WaitFrames(4)
	local ground = PixelAt(top)

	local crate = PlaceVisibleObject("Crate", centre)
	if not crate then return end
	local plain = ChangedPixelAt(top, ground)
	check(ColorDistance(plain, ground) > 8, string.format("the box %08x shows on the ground %08x", plain, ground))
	local corner = PixelAt(topCorner)

	local mark = PlaceVisibleObject("Mark", top + point(0, 0, 5))
	if not mark then return end
	mark:SetColorModifier(0xFFFF0000)
	mark:SetOpacity(50)
	local marked = ChangedPixelAt(top, plain)
	check(Redness(marked) > Redness(plain) + 20,
		string.format("the decal %08x reddens the box's top %08x", marked, plain))
	check(((marked >> 8) & 0xFF) > 10,
		string.format("the top shows through the half-opaque decal: %08x", marked))
	local cornerAfter = PixelAt(topCorner)
	check(ColorDistance(cornerAfter, corner) <= 4,
		string.format("the top beside the decal keeps its colour: %08x, was %08x", cornerAfter, corner))
	WriteShotAndWait(320, 180)
end

RunChecksOnThread(run, "decal ok")
