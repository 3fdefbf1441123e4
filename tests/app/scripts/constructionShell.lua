-- An object under construction is drawn as a see-through shell in its
-- stage's colour. An engine run through the default post-process graph
-- places a 1 m wide, 3 m high block ("Units/Block.ent") in the middle of a
-- small map at noon and looks down on it from the south. Solid, the block's
-- top hides the ground behind it; once the scripts mark it as under
-- construction (gofUnderConstruction) the ground shows through there again,
-- tinted by the first stage's colour, which the checks set to a strong
-- red; the run then writes a 320 x 180 screenshot as ShotPath. Each failed
-- check prints "construction check failed: <what>"; the run prints
-- "construction ok" when none failed and quits whatever happens.
local check = ScriptChecks("construction")

function IsCameraLocked() return false end

SetEngineVar("config.", "Width", 320)
SetEngineVar("config.", "Height", 180)
SetEngineVar("ShadingConst.", "ConstructionStage0Color", 0x80FF2000)
InitRenderEngine()

local function Channels(color)
	return (color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF
end

local kMsPerHour = 60000

local function run()
	LoadRendererAssets()
	ReloadEntity("Units/Block.ent", "")
	ReloadStaticClass("Block", {})
	DefineObjectClass("Block")
	OpenMapInScene("Maps/Construction")
	WaitFrames(2)
	__cobjectToCObject = {}

	PauseGame()
	SetSceneParam("UseTimeOfDay", 1)
	SetTimeOfDay(12 * 60 * 1000, kMsPerHour)

	local centre = point(10000, 10000, terrain.GetHeight(point(10000, 10000)))
	local top = centre + point(0, 0, 3000)
	local ground = centre + point(3000, 0, 0)
	cameraMax.Activate(1)
	cameraMax.SetCamera(centre + point(0, -4000, 12000), centre)
	WaitFrames(4)
	local bare = PixelAt(top)

	local block = PlaceVisibleObject("Block", centre)
	if not block then return end
	-- The block shows once its mesh has loaded.
	local solid
	for _ = 1, 100 do
		solid = PixelAt(top)
		if solid ~= bare then break end
	end
	check(solid ~= bare, string.format("the solid block hides the ground: %08x", solid))

	block:SetGameFlags(const.gofUnderConstruction)
	local shell
	for _ = 1, 100 do
		shell = PixelAt(top)
		if shell ~= solid then break end
	end
	local r, g, b = Channels(shell)
	local br, bg, bb = Channels(bare)
	check(r > br + 20 and g < bg and b < bb,
		string.format("the shell tints the ground red: %08x (ground %08x, solid %08x)", shell, bare, solid))
	check(g > 10 and b > 10,
		string.format("the ground shows through the shell: %08x (ground %08x)", shell, bare))
	local beside = PixelAt(ground)
	check(Brightness(beside) > 60, string.format("the ground beside is lit: %08x", beside))
	WriteShotAndWait(320, 180)
end

RunChecksOnThread(run, "construction ok")
