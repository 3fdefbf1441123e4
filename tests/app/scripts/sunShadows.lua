-- The time-of-day sun casts its cascaded shadows once the scripts turn them
-- on. An engine run through the default post-process graph sets the day
-- clock to late afternoon (the sun low in the west), places a 1 m wide,
-- 3 m high block in the middle of a small map and looks down on it. With
-- bt.Shadowmap off the ground 2 m down-sun of the block is as bright as the
-- ground 2 m up-sun of it; with bt.Shadowmap on and a 1024 texel shadow map
-- the first is darker, though not black (the sky still lights it), and the
-- second is not darker; the run then writes a
-- 320 x 180 screenshot as ShotPath. The run loads "Units/Block.ent". Each
-- failed check prints "shadow check failed: <what>"; the run prints
-- "shadow ok" when none failed and quits whatever happens.
local check = ScriptChecks("shadow")

function IsCameraLocked() return false end

SetEngineVar("config.", "Width", 320)
SetEngineVar("config.", "Height", 180)
InitRenderEngine()

local function Near(a, b, within)
	return a - b <= within and b - a <= within
end

local kMsPerHour = 60000
local kLateAfternoon = 17 * 60 * 1000 -- minutes of the day, times 1000

local function run()
	LoadRendererAssets()
	ReloadEntity("Units/Block.ent", "")
	ReloadStaticClass("Block", {})
	DefineObjectClass("Block")
	OpenMapInScene("Maps/Shadows")
	WaitFrames(2)
	__cobjectToCObject = {}

	PauseGame()
	SetSceneParam("UseTimeOfDay", 1)
	SetTimeOfDay(kLateAfternoon, kMsPerHour)
	local azimuth, elevation = GetSunPos(kLateAfternoon)
	check(elevation > 10 * 60 and elevation < 40 * 60, "a low afternoon sun: elevation " .. elevation)

	local centre = point(10000, 10000, terrain.GetHeight(point(10000, 10000)))
	local block = PlaceVisibleObject("Block", centre)
	if not block then return end
	-- The cascades gather only objects marked as casting the sun's shadows.
	block:SetEnumFlags(const.efShadow | const.efSunShadow)
	-- Over the ground the sun's light travels a quarter turn from its
	-- azimuth (minutes of arc).
	local shaded = RotateRadius(2000, azimuth + 90 * 60, centre)
	local lit = RotateRadius(2000, azimuth - 90 * 60, centre)
	cameraMax.Activate(1)
	cameraMax.SetCamera(centre + point(0, -3000, 12000), centre)
	WaitFrames(4)

	-- The block shows once its mesh has loaded; until then both sides match.
	local offShaded, offLit
	for _ = 1, 100 do
		offShaded, offLit = PixelAt(shaded), PixelAt(lit)
		if Brightness(offShaded) > 60 then break end
	end
	check(Near(Brightness(offShaded), Brightness(offLit), 12),
		string.format("without shadows both sides match: %08x, %08x", offShaded, offLit))

	SetEngineVar("bt.", "ShadowmapSize", 1024)
	SetEngineVar("bt.", "Shadowmap", 1)
	local onShaded
	for _ = 1, 100 do
		onShaded = PixelAt(shaded)
		if Brightness(onShaded) * 4 < Brightness(offShaded) * 3 then break end
	end
	-- The sky, which the block hides little of, keeps the shadow more than
	-- half as bright as the ground beside it under this low sun.
	check(Brightness(onShaded) * 4 < Brightness(offShaded) * 3,
		string.format("the block's shadow darkens the ground: %08x (unshadowed %08x)", onShaded, offShaded))
	check(Brightness(onShaded) > 12,
		string.format("the sky lights the shadow: %08x (unshadowed %08x)", onShaded, offShaded))
	local onLit = PixelAt(lit)
	check(Near(Brightness(onLit), Brightness(offLit), 12),
		string.format("the ground up-sun stays lit: %08x (unshadowed %08x)", onLit, offLit))
	WriteShotAndWait(320, 180)
end

RunChecksOnThread(run, "shadow ok")
