-- The skirmish map: its terrain types, grass and water, and the places the
-- other areas build on. The map folder (heights, painted types, grass
-- density) and the types' textures are written by tools/content/mapAssets.h,
-- whose places are the ones below: the checks read them back from the loaded
-- map. Lengths are in mm; x runs east, y north.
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

function Map.Init()
	TerrainTexturesLoad(Map.TerrainTypes)
	SetEngineVar("const.", "MaxPassableTerrainSlope", Map.MaxSlope)
end

-- The water fills the dip's cells whose ground lies below its level. A
-- saved game does not hold the water: it fills the dip again after a load.
local function FillWater()
	local dip, r = Map.Dip, Map.Dip.radius
	terrain.MarkWaterArea(box(dip.x - r, dip.y - r, Map.WaterZ, dip.x + r, dip.y + r, Map.WaterZ + 1000), 1)
end

function Map.OnMapLoaded(map)
	FillWater()
end

function Map.OnGameLoaded()
	FillWater()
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

function Map.Check(report)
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
