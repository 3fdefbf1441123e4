-- A scene whose only light is a point light a script places: an engine run
-- through the default post-process graph turns the sun off, so the ground
-- is dark but for the pool of the light, a warm 4 m point light 1.5 m above
-- the middle of a small map. The ground under the light must be lit and the
-- ground 8 m away must not be; the run then writes a 320 x 180 screenshot as
-- ShotPath. The run loads "Units/Lamp" as a light class. Each failed check
-- prints "light check failed: <what>"; the run prints "light ok" when none
-- failed and quits whatever happens.
local check = ScriptChecks("light")

function IsCameraLocked() return false end

SetEngineVar("config.", "Width", 320)
SetEngineVar("config.", "Height", 180)
InitRenderEngine()

local function run()
	LoadRendererAssets()
	__classflags = { Lamp = const.cfLight }
	__componentflags = { Lamp = const.cofComponentCustomData }
	ReloadStaticClass("Lamp", {})
	DefineObjectClass("Lamp")
	OpenMapInScene("Maps/PointLight")
	WaitFrames(2)
	SetSceneParam("SunIntensity", 0)
	__cobjectToCObject = {}

	local centre = point(10000, 10000, terrain.GetHeight(point(10000, 10000)))
	local far = centre + point(8000, 0, 0)
	cameraMax.Activate(1)
	cameraMax.SetCamera(centre + point(0, -6000, 9000), centre)
	WaitFrames(3)
	local darkCentre, darkFar = PixelAt(centre), PixelAt(far)
	check(Brightness(darkCentre) < 30, string.format("the ground without the sun is dark: %08x", darkCentre))

	local lamp = PlaceVisibleObject("Lamp", centre + point(0, 0, 1500))
	if not lamp then return end
	_SetCustomData(lamp, 0, 0xFFFFD8A0) -- full intensity, warm white
	_SetCustomData(lamp, 3, 100) -- size, mm
	_SetCustomData(lamp, 4, 4000) -- radius, mm
	_SetCustomData(lamp, 9, const.eLightTypePoint | const.elfInterior | const.elfExterior)

	local lit
	for _ = 1, 100 do
		lit = PixelAt(centre)
		if Brightness(lit) > Brightness(darkCentre) + 90 then break end
	end
	check(Brightness(lit) > Brightness(darkCentre) + 90,
		string.format("the ground under the light is lit: %08x (unlit %08x)", lit, darkCentre))
	local stillDark = PixelAt(far)
	check(Brightness(stillDark) <= Brightness(darkFar) + 6,
		string.format("the ground beyond its radius stays dark: %08x (unlit %08x)", stillDark, darkFar))
	WaitFrames(3)
	WriteShotAndWait(320, 180)
end

RunChecksOnThread(run, "light ok")
