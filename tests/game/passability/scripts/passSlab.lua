-- The "PassSlab" functions from the scripts of an engine run, on the slab
-- fixture map (tests/game/slabMapRunSupport.h): the block's floor at 2100
-- and roof at 4200 over tiles (10..12, 10..12), the stair's step at 1050 on
-- tile (8, 11), the wall row blocking tile columns 4 and 5 for tile rows
-- 2..8, the ladder over it from tile (3, 5) to tile (6, 5). The run defines
-- MapFolder and NativeSlabMap(folder). Each failed check prints "passslab
-- check failed: <what>"; the run prints "passslab ok" when none failed, and
-- quits whatever happens. Refused calls are reported in the log, where the
-- run's caller looks for them.
pathfind_pass_types = {'land'}
pathfind = {{ land = 10, depth = 4000, min_depth = 4000 }}
__cobjectToCObject = {}

local check = ScriptChecks("passslab")
local function count(...) return select('#', ...) end
local function S(i) return i * 1200 + 600 end -- tile i's centre
local function T(v) return (v - 600) // 1200 end -- the tile of a centre
local NZ = 2147483647

local function run()
	ForEachPassSlab("map", print) -- no map yet: reported
	local ladder = NativeSlabMap(MapFolder)

	-- Where a unit stands.
	local roof = point(S(12), S(12), 4200)
	check(rawequal(GetPassSlab(roof), roof), "a slab position is its own slab")
	check(GetPassSlab(S(11) + 500, S(11) - 500, 3600) == point(S(11), S(11), 4200), "the roof from the level below")
	check(GetPassSlab(point(S(10), S(10), 2200)) == point(S(10), S(10), 2100), "the floor")
	check(GetPassSlab(point(S(10), S(10), 100)) == point(S(10), S(10)), "the ground under the block")
	check(count(GetPassSlabXYZ(S(11), S(11))) == 2 and count(GetPassSlabXYZ(S(11), S(11), 2100)) == 3, "2 or 3 values")
	local x, y, z = GetPassSlabXYZ(S(8), S(11), 700)
	check(x == S(8) and y == S(11) and z == 1050, "the stair's step")
	x, y, z = GetPassSlabXYZ(S(8), S(11))
	check(z == 1050, "a 2D point on the stair, the ground under it gone")
	check(GetPassSlab(S(4), S(5)) == nil, "beside the wall")
	check(IsPassSlab(point(S(10), S(10), 2100)) and not IsPassSlab(point(S(10), S(10), 2100), -1), "IsPassSlab")
	check(IsPassSlab(point(-2147483648, 0)) == false, "an invalid coordinate")

	-- The walks.
	local levels, entrance = {}, 0
	ForEachPassSlab("map", function(x, y, z, e)
		check(e == "e", "the extra argument")
		levels[#levels + 1] = z and z // 700 or "g"
		if x == S(3) and y == S(5) then entrance = entrance + 1 end
		return true
	end, "e")
	local text = table.concat(levels, " ")
	check(text:sub(1, 40) == "1 3 3 3 3 3 3 3 3 3 6 6 6 6 6 6 6 6 6 g ", "levels, then the ground: " .. text:sub(1, 60))
	-- The ground's 30 x 30 slabs less the wall's 2 x 9 and the one under the stair.
	check(#levels == 19 + 30 * 30 - 2 * 9 - 1, "every slab: " .. #levels)
	check(entrance == 1, "the ladder's entrance on open ground, once")
	local borders = {}
	ForEachPassSlabBorder(box(S(2) - 600, S(2) - 600, S(6) + 600, S(6) + 600), function(x, y, z, dx, dy)
		check(z == nil, "borders on the ground")
		borders[#borders + 1] = string.format("%d,%d:%d,%d", T(x), T(y), dx, dy)
	end)
	check(table.concat(borders, " ") == "3,2:1,0 6,2:-1,0 3,3:1,0 6,3:-1,0 3,4:1,0 6,4:-1,0 3,5:1,0 6,5:-1,0 3,6:1,0 6,6:-1,0",
		"borders by the wall, none on the box's west edge: " .. table.concat(borders, " "))
	local near = GetPassSlabsInSphere(point(S(11), S(11), 2100), 2500)
	check(#near == 5, "the five ground slabs within 2500 of the floor: " .. #near)
	for _, p in ipairs(near) do check(p:z() == nil, "no floor or roof in the sphere") end
	local column = GetPassSlabsInBox(box(S(11) - 600, S(11) - 600, 0, S(11) + 600, S(11) + 600, 5000))
	check(#column == 3 and column[1] == point(S(11), S(11), 2100) and column[2] == point(S(11), S(11), 4200)
		and column[3] == point(S(11), S(11)), "a column of the block")
	local step, by = IsPassSlabStep(point(S(3), S(5)), point(S(6), S(5)))
	check(step == true and by == ladder, "over the wall by the ladder")
	check(IsPassSlabStep(point(S(3), S(6)), point(S(6), S(6))) == false, "over the wall without one")
	check(count(IsPassSlabStep(point(S(1), S(5)), point(S(2), S(5)))) == 1, "on open ground")
	check(IsPassSlabStep(point(S(11), S(11)), point(S(11), S(11), 2100)) == false, "up without a tunnel")

	-- Snapping.
	check(SnapToPassSlab(S(15) + 1, S(15), nil, 0, 0) == nil, "one unit off, radius 0")
	check(SnapToPassSlab(point(S(15) + 1, S(15))) == point(S(15), S(15)), "one unit off, radius 900")
	check(SnapToPassSlabSegment(point(S(15) + 300, S(15)), point(S(18), S(15))) == point(S(15), S(15)), "300 behind")
	check(SnapToPassSlabSegment(point(S(15) + 301, S(15)), point(S(18), S(15))) == point(S(16), S(15)), "301 behind")
	check(SnapToPassSlabSegment(point(0, 0), point(1, 1), 0, -1) == nil, "class -1")

	-- The spheroid: the tile sizes only at a centre.
	SetEngineVar("const.", "passVoxelTileSpheroidWidth", 3200)
	check(CollidePassSpheroid(S(3), S(5), 0) == true, "the wide tile spheroid reaches the wall")
	check(CollidePassSpheroid(S(3) + 1, S(5), 0) == false, "one unit off: the general one does not")
	SetEngineVar("const.", "passVoxelTileSpheroidWidth", 1500)
	check(CollidePassSpheroid(point(S(4), S(5), 0)) == true and CollidePassSpheroid(point(S(2), S(5), 0)) == false,
		"by the wall and away from it")
	check(CollidePassSpheroid(point(S(2), S(5))) == true, "a 2D point")

	-- Segments.
	local calls = 0
	check(RasterizeSegmentPassSlabs(point(S(15) + 10, S(15)), point(S(15) + 300, S(15) + 200),
		function() calls = calls + 1 end) == nil and calls == 1, "one tile: at most one call")
	local seen = {}
	local taken = RasterizeSegmentPassSlabs(point(S(1), S(14)), point(S(8), S(14)), function(x, y, z, e)
		check(z == NZ and e == "e", "the slab's z as an integer, then the extra")
		seen[#seen + 1] = T(x)
		return #seen == 3
	end, "e")
	check(taken == point(S(3), S(14)) and #seen == 3, "the third slab taken")
	seen = {}
	check(RasterizeSegmentPassSlabs(point(S(1), S(7)), point(S(8), S(7)), function(x) seen[#seen + 1] = T(x) end) == nil
		and table.concat(seen, ",") == "1,2,3", "the wall ends the walk: " .. table.concat(seen, ","))
	seen = {}
	RasterizeSegmentPassSlabs(point(S(1), S(5)), point(S(8), S(5)), function(x) seen[#seen + 1] = T(x) end)
	check(table.concat(seen, ",") == "1,2,3,6,7,8", "over the ladder: " .. table.concat(seen, ","))
	-- Through the corner of tiles (11, 1) and (12, 2), nearly along x: x first.
	seen = {}
	RasterizeSegmentPassSlabs(point(13799, 2398), point(17999, 2405), function(x, y) seen[#seen + 1] = T(x) .. "," .. T(y) end)
	check(table.concat(seen, " ") == "11,1 12,1 12,2 13,2 14,2", "a corner steps in x first: " .. table.concat(seen, " "))
end

RunChecksOnAutorun(run, "passslab ok")
