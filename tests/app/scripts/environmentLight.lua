-- The ambient light of an environment the scripts set: an engine run
-- through the default post-process graph turns the sun off and sets the
-- exterior environment ("Env/Grey", a flat grey cube) twice, each time with
-- no transition, first with irradiance that comes from above, then with the
-- same irradiance coming from below. The flat ground, which faces up, must
-- be lit by the first and darker under the second. Each failed check prints
-- "environment check failed: <what>"; the run prints "environment ok" when
-- none failed and quits whatever happens.
local check = ScriptChecks("environment")

function IsCameraLocked() return false end

SetEngineVar("config.", "Width", 320)
SetEngineVar("config.", "Height", 180)
InitRenderEngine()

-- Nine RGB coefficients: a constant term and a vertical one of the given
-- sign (positive: light from above), grey.
local function VerticalSH(strength, sign)
	local sh = {}
	for i = 0, 8 do
		local c = i == 0 and strength or i == 2 and sign * strength or 0
		sh[#sh + 1], sh[#sh + 2], sh[#sh + 3] = c, c, c
	end
	return string.pack("<" .. string.rep("f", 27), table.unpack(sh))
end

local function run()
	LoadRendererAssets()
	OpenMapInScene("Maps/Environment")
	WaitFrames(2)
	SetSceneParam("SunIntensity", 0)
	__cobjectToCObject = {}

	local centre = point(10000, 10000, terrain.GetHeight(point(10000, 10000)))
	cameraMax.Activate(1)
	cameraMax.SetCamera(centre + point(0, -6000, 9000), centre)
	WaitFrames(3)
	local dark = PixelAt(centre)

	check(SetCubemap(0, "Env/Grey", VerticalSH(2, 1), 0, 0, 0) == nil, "the environment from above is set")
	local above
	for _ = 1, 100 do
		above = PixelAt(centre)
		if Brightness(above) > Brightness(dark) + 60 then break end
	end
	check(Brightness(above) > Brightness(dark) + 60,
		string.format("light from above lights the ground: %08x (no environment %08x)", above, dark))

	check(SetCubemap(0, "Env/Grey", VerticalSH(2, -1), 0, 0, 0) == nil, "the environment from below is set")
	local below
	for _ = 1, 100 do
		below = PixelAt(centre)
		if Brightness(below) + 60 < Brightness(above) then break end
	end
	check(Brightness(below) + 60 < Brightness(above),
		string.format("light from below leaves the ground darker: %08x (from above %08x)", below, above))
end

RunChecksOnThread(run, "environment ok")
