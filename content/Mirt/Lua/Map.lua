-- The skirmish map: its terrain types, grass and water, and the places the
-- other areas build on. The map folder (heights, painted types, grass
-- density), the types' textures and the grass tuft's mesh are written by
-- tools/content/mapAssets.h, whose places are the ones below: the checks read
-- them back from the loaded map. Lengths are in mm; x runs east, y north.
Map = {
	Folder = "Maps/Skirmish/",
	Vertices = 109, -- per side, 600 mm apart
	Width = 64800,
	Height = 64800,
	PlainZ = 5000,
	Hill = { x = 13200, y = 49200, radius = 13000, height = 3000 },
	Dip = { x = 45600, y = 16800, radius = 9000 },
	-- The dip holds water up to this level (the water grid keeps multiples
	-- of 8 mm).
	WaterZ = 4400,
	-- Flat and clear (boxes): the building's lot, and where each side's units
	-- start.
	BuildingArea = box(40800, 42000, 55200, 54000),
	SpawnAreas = {
		box(2400, 2400, 12000, 9600), -- south-west
		box(56400, 55200, 62400, 62400), -- north-east
	},
	-- The steepest ground a unit walks up, in arc-minutes: the hill's flanks
	-- rise at under 21 degrees.
	MaxSlope = 30 * 60,
}

-- The painted types; their rank by idx is the value the type grid stores
-- (grass 0, dirt 1, rock 2, sand 3, wet sand 4). Sizes are the metres one
-- texture covers; blur_radius softens the borders between types (cells).
Map.TerrainTypes = {
	{ id = "Grass", idx = 1, size = 6000, blur_radius = 1000 },
	{ id = "Dirt", idx = 2, size = 3000, blur_radius = 1000 },
	{ id = "Rock", idx = 3, size = 5000, blur_radius = 700 },
	{ id = "Sand", idx = 4, size = 4000, blur_radius = 2000 },
	-- The dip's bottom under the water: nothing draws a water surface on the
	-- terrain, so the ground there is sand soaked dark and glossy.
	{ id = "WetSand", idx = 5, size = 4000, blur_radius = 3000 },
}
for _, type in ipairs(Map.TerrainTypes) do
	type.material_name = "Materials/Terrain" .. type.id .. ".mtl"
end

-- Every type keeps its textures' own colour: 100 in a channel is 1.
function EnvColorizedTerrainColor(def)
	return def.color or 0x646464
end

function Map.GroundZ(x, y)
	return terrain.GetHeight(point(x, y))
end

-- Tufts of grass, a hand high, grow on the grass type wherever the map's
-- grass grid lets them (its density scales their number: the lot has none).
-- Coverage 120 is about one tuft a square metre on the full meadow; each
-- copy takes a green between the two colours (the tuft has no texture) and a
-- size between the two percentages, and leans with the ground. The engine
-- grows them around the camera, one object per class and 38.4 m patch, and
-- saves none of them.
Map.Grass = {
	class = "GrassTuft",
	type = 0, -- the type grid's value of "Grass"
	coverage = 120,
	colors = { 0xFF5A8C30, 0xFF8C9C44 },
	scale = { 70, 130 },
}

function Map.Init()
	TerrainTexturesLoad(Map.TerrainTypes)
	SetEngineVar("const.", "MaxPassableTerrainSlope", Map.MaxSlope)
	-- The engine makes the clutter's objects itself: visible from the start.
	DefineClass(Map.Grass.class, { enum_flags = const.efVisible })
end

-- The rule takes the tuft's footprint from its entity, which loads with the
-- map (after the renderer's assets); rules outlive maps, so the old one goes.
local function GrowGrass()
	local grass = Map.Grass
	ReloadEntity("Entities/Map/" .. grass.class .. ".ent", "")
	clutter.ClearObjectDefs()
	clutter.AddTerrainType(grass.type, grass.coverage)
	clutter.AddObjectDef(grass.class, grass.type, 100, 0, true, false, grass.scale[1], grass.scale[2],
		grass.colors[1], grass.colors[2])
	clutter.Activate(true)
end

-- The water fills the dip's cells whose ground lies below its level. A
-- saved game does not hold the water: it fills the dip again after a load.
local function FillWater()
	local dip, r = Map.Dip, Map.Dip.radius
	terrain.MarkWaterArea(box(dip.x - r, dip.y - r, Map.WaterZ, dip.x + r, dip.y + r, Map.WaterZ + 1000), 1)
end

function Map.OnMapLoaded(map)
	FillWater()
	GrowGrass()
end

-- A load replaces the world, the grass's patch objects with it: they grow
-- again around the camera.
function Map.OnGameLoaded()
	FillWater()
	clutter.Regenerate()
end

function Map.OnStart()
end

-- Points where each painted type must lie, and a point on the hill's flank
-- where the slope is steepest.
Map.Samples = {
	{ "Grass", 0, 30000, 6000 },
	{ "Dirt", 1, 27600, 28200 },
	{ "Rock", 2, Map.Hill.x, Map.Hill.y },
	{ "Sand", 3, Map.Dip.x + 7200, Map.Dip.y },
}

-- The world point drawn at the screen point of pos: the ground there, or
-- whatever stands in front of it; nil when pos is off the screen.
local function SeenAt(pos)
	local front, pixel = GameToScreen(pos)
	if not front then
		return nil
	end
	RequestPixelWorldPos(pixel)
	for _ = 1, 500 do
		MirtWaitFrames(1)
		local seen = ReturnPixelWorldPos()
		if seen then
			return seen
		end
	end
end

-- How many of the points show a tuft: what is drawn there stands well above
-- the ground under it (the depth read back puts the bare ground up to some
-- 60 mm high at this distance; a tuft's middle stands 100 mm or more).
local function TuftsSeen(points)
	local tufts = 0
	for _, p in ipairs(points) do
		local seen = SeenAt(p)
		if seen and seen:z() > Map.GroundZ(seen:x(), seen:y()) + 90 then
			tufts = tufts + 1
		end
	end
	return tufts
end

-- Up to n points of a type inside the circle (x, y, r), spread over a grid
-- of step mm; those where keep(point) holds when it is given.
local function PointsOfType(type, x, y, r, step, n, keep)
	local all = {}
	for py = y - r, y + r, step do
		for px = x - r, x + r, step do
			local p = point(px, py, Map.GroundZ(px, py))
			if (px - x) ^ 2 + (py - y) ^ 2 <= r * r and terrain.GetTerrainType(p) == type and (not keep or keep(p)) then
				all[#all + 1] = p
			end
		end
	end
	local points, count = {}, n < #all and n or #all
	for i = 1, count do
		points[i] = all[1 + (i - 1) * #all // count]
	end
	return points
end

-- The grass grows where it is painted, and nowhere on the hill's rock, the
-- sand round the dip or the dip's wet bottom under the water: the patch
-- objects hold copies, and the bare grounds, looked at in the opening view
-- (from far enough that a pixel covers a few cm), show none. Every pixel read
-- waits for a frame: a few points each.
local function CheckGrass(report)
	local grass = Map.Grass
	-- One object a patch: the map's 2 x 2 patches all hold grass. (A script
	-- table made for one would go into a save, which holds none of them.)
	local patches = MapCount("map", grass.class)
	local copies = GetEngineVar("bt.", "MaxUpdatedInstances")
	report(clutter.IsActive() and patches == 4 and copies > 1000,
		string.format("map: the grass grows as %d patch objects of %d copies", patches, copies))
	local hill, dip = Map.Hill, Map.Dip
	for _, bare in ipairs({
		{ "rock", PointsOfType(2, hill.x, hill.y, 3000, 1000, 4) },
		{ "sand", PointsOfType(3, dip.x, dip.y, 6900, 1500, 4) },
		{ "wet sand", PointsOfType(4, dip.x, dip.y, 4000, 1300, 4) },
	}) do
		local name, points = bare[1], bare[2]
		local seen = TuftsSeen(points)
		report(#points == 4 and seen == 0, string.format("map: no tufts on the %s (%d of %d points)", name, seen, #points))
	end
end

function Map.Check(report)
	CheckGrass(report)
	for _, s in ipairs(Map.Samples) do
		local found = terrain.GetTerrainType(point(s[3], s[4]))
		report(found == s[2], string.format("map: %s at (%d, %d) (type %s)", s[1], s[3], s[4], tostring(found)))
	end
	local meadow, lot = terrain.GetGrassDensity(point(30000, 6000)), terrain.GetGrassDensity(Map.BuildingArea:Center())
	report(meadow > 50 and lot == 0, string.format("map: grass density %d on the plain, %d on the lot", meadow, lot))
	local dip = point(Map.Dip.x, Map.Dip.y)
	local water = terrain.GetWaterHeight(dip)
	report(water == Map.WaterZ and Map.GroundZ(Map.Dip.x, Map.Dip.y) < water,
		string.format("map: water at %s mm over the dip's bottom at %d", tostring(water), Map.GroundZ(Map.Dip.x, Map.Dip.y)))
	local top, plain = Map.GroundZ(Map.Hill.x, Map.Hill.y), Map.GroundZ(30000, 6000)
	report(top > plain + 2000, string.format("map: the hill top (%d) above the plain (%d)", top, plain))
	local flank = { Map.Hill.x + Map.Hill.radius // 2, Map.Hill.y }
	report(terrain.IsPassable(flank[1], flank[2]), string.format("map: the hill's flank at (%d, %d) passable", flank[1], flank[2]))
	for i, area in ipairs({ Map.BuildingArea, Map.SpawnAreas[1], Map.SpawnAreas[2] }) do
		local low, high = Map.GroundZ(area:minx(), area:miny()), Map.GroundZ(area:maxx(), area:maxy())
		local x, y = (area:minx() + area:maxx()) // 2, (area:miny() + area:maxy()) // 2
		report(low == Map.PlainZ and high == Map.PlainZ and terrain.IsPassable(x, y),
			string.format("map: area %d flat at %d and passable (%d, %d)", i, Map.PlainZ, low, high))
	end
end
