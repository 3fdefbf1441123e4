-- Every copy of a clutter object is drawn in the colour the clutter gives it.
-- An engine run through the default post-process graph loads
-- "Units/Tuft.ent" (a small box), fills a flat map's grass grid, lets the
-- class grow on its one terrain type with colours from red to blue, looks
-- steeply down on the middle of the map and writes a 320 x 180 screenshot as
-- ShotPath, in which the caller looks for red and blue copies. Each failed
-- check prints "tint check failed: <what>"; the run prints "tint ok" when none
-- failed and quits whatever happens.
local check = ScriptChecks("tint")

function IsCameraLocked() return false end

SetEngineVar("config.", "Width", 320)
SetEngineVar("config.", "Height", 180)
InitRenderEngine()

local function run()
	LoadRendererAssets()
	ReloadEntity("Units/Tuft.ent", "")
	-- The engine makes the clutter's objects itself: visible from the start.
	__enumflags = { Tuft = const.efVisible }
	ReloadStaticClass("Tuft", {})
	DefineObjectClass("Tuft")
	OpenMapInScene("Maps/Tufts")
	WaitFrames(2)
	__cobjectToCObject = {}
	check(terrain.ClearGrassGrid(100), "the grass grid is filled")

	local centre = point(19200, 19200, terrain.GetHeight(point(19200, 19200)))
	cameraMax.Activate(1)
	cameraMax.SetCamera(centre + point(0, -2000, 12000), centre)
	WaitFrames(2)
	clutter.AddTerrainType(0, 150)
	clutter.AddObjectDef("Tuft", 0, 100, 0, nil, nil, 100, 100, 0xFFE02020, 0xFF2020E0)
	clutter.Activate(true)
	local tufts
	WaitUntil(function()
		tufts = MapCount("map", "Tuft")
		return tufts > 0
	end)
	check(tufts > 0, "the clutter grows a patch object")
	WaitFrames(6)
	WriteShotAndWait(320, 180)
end

RunChecksOnThread(run, "tint ok")
