-- The building and the cover as a list of objects on the 1.2 m slab grid.
--
-- The building covers BuildingTilesX x BuildingTilesY tiles from its corner
-- tile (i0, j0); its storeys are 2100 mm (three 700 mm levels) from the base
-- level B, the level nearest the ground there:
--   - ground floor: the ground itself, under a thin floor of tiles;
--   - walls: wall pieces one level high on the tile edges of its outline,
--     three to a storey; windows take a wall's middle level, the door a
--     whole storey of one edge; pillars close the corners;
--   - stair: three pieces along the west wall (tile column i0, rows j0 + 1
--     to j0 + 3), each rising one level toward +y; the upper floor's slabs
--     cover every tile but the stair's, the roof's every tile.
-- BuildingLayout returns the rows { class, x, y, z, angle } (z nil: on the
-- ground) and the facts the other areas read.

BuildingTilesX, BuildingTilesY = 10, 8
BuildingStorey = 2100
BuildingLevel = 700

local kTile = 1200

-- The centre of tile i.
local function T(i) return i * kTile + kTile // 2 end

-- The edges of the outline that hold a window on each storey, and the one
-- the door takes (ground floor only): { side, tile along the side }.
local kWindows = {
	{ "south", 2 }, { "south", 8 }, { "north", 2 }, { "north", 5 }, { "north", 8 },
	{ "east", 2 }, { "east", 5 }, { "west", 6 },
}
local kDoor = { "south", 5 }

-- Low walls (a run of pieces along x from tile (i, j)'s south edge when
-- dir is "x", along y from its west edge when "y") and crates on tile
-- centres, as tile offsets from the map's centre tile.
local kLowWalls = {
	{ -6, -4, "x", 3 }, { 2, -7, "x", 2 }, { -1, 3, "y", 3 }, { -9, 5, "x", 2 }, { 5, 0, "y", 2 },
	{ -3, -12, "x", 3 }, { 8, -5, "x", 2 },
}
local kCrates = {
	{ -4, -2 }, { -3, -2 }, { 4, -4 }, { -8, 2 }, { 1, 6 }, { 6, 4 }, { -2, -9 }, { 9, -2 }, { 10, -2 },
}

function BuildingLayout(i0, j0, B, groundZ)
	local rows = {}
	local function add(class, x, y, z, angle)
		rows[#rows + 1] = { class, x, y, z, angle or 0 }
	end
	local nx, ny = BuildingTilesX, BuildingTilesY
	local x0, y0, x1, y1 = i0 * kTile, j0 * kTile, (i0 + nx) * kTile, (j0 + ny) * kTile

	-- The openings by side and tile along it.
	local windows, door = {}, kDoor[1] .. kDoor[2]
	for _, w in ipairs(kWindows) do windows[w[1] .. w[2]] = true end

	-- One storey of the outline from level z; a side's pieces stand on its
	-- edge, turned to lie along it.
	local function storey(z, ground)
		local sides = {
			{ "south", nx, function(k) return T(i0 + k), y0 end, 5400 },
			{ "north", nx, function(k) return T(i0 + k), y1 end, 5400 },
			{ "west", ny, function(k) return x0, T(j0 + k) end, 0 },
			{ "east", ny, function(k) return x1, T(j0 + k) end, 0 },
		}
		for _, s in ipairs(sides) do
			local name, count, at, angle = s[1], s[2], s[3], s[4]
			for k = 0, count - 1 do
				local x, y = at(k)
				local key = name .. k
				if ground and key == door then
					-- The doorway's leaf opens inward, toward +y.
					add("SlabWallDoor", x, y, z, angle)
				else
					add("WallSlab", x, y, z, angle)
					add(windows[key] and "SlabWallWindow" or "WallSlab", x, y, z + BuildingLevel, angle)
					add("WallSlab", x, y, z + 2 * BuildingLevel, angle)
				end
			end
		end
	end
	storey(B, true)
	storey(B + BuildingStorey, false)
	for _, c in ipairs({ { x0, y0 }, { x1, y0 }, { x0, y1 }, { x1, y1 } }) do
		add("BuildingPillar", c[1], c[2], B)
	end

	-- Floors, stair and roof.
	local stair = {}
	for k = 1, 3 do
		stair[j0 + k] = true
		-- A stair piece's position lies half a level above the floor of
		-- the level its top reaches.
		add("StairSlab", T(i0), T(j0 + k), B + k * BuildingLevel + BuildingLevel // 2, 0)
	end
	-- The banister along the stair's opening upstairs, on its east side
	-- (across its south end it would stand in the way of a unit stepping
	-- onto the stair below).
	for k = 1, 3 do
		add("WallSlab", x0 + kTile, T(j0 + k), B + BuildingStorey, 0)
	end
	for j = j0, j0 + ny - 1 do
		for i = i0, i0 + nx - 1 do
			add("GroundFloorSlab", T(i), T(j), groundZ(T(i), T(j)))
			if not (i == i0 and stair[j]) then
				add("FloorSlab", T(i), T(j), B + BuildingStorey)
			end
			add("RoofPlaneSlab", T(i), T(j), B + 2 * BuildingStorey)
		end
	end

	-- Cover around the map's centre, on the ground.
	local c = 54 // 2
	for _, w in ipairs(kLowWalls) do
		local i, j, dir, n = c + w[1], c + w[2], w[3], w[4]
		for k = 0, n - 1 do
			if dir == "x" then
				add("LowWall", T(i + k), j * kTile, nil, 5400)
			else
				add("LowWall", i * kTile, T(j + k), nil, 0)
			end
		end
	end
	for _, p in ipairs(kCrates) do
		add("Crate", T(c + p[1]), T(c + p[2]))
	end

	-- Lamp posts: beside the door, at the far corners and among the cover,
	-- each a little off its tile's centre so that it blocks no tile.
	local posts = {
		{ T(i0 + kDoor[2]) + 900, y0 - 900 }, { x0 - 900, y1 + 900 }, { x1 + 900, y0 - 900 },
		{ T(c - 5) + 450, T(c - 6) }, { T(c + 3) + 450, T(c + 2) }, { T(c - 7) + 450, T(c + 7) },
	}
	for _, p in ipairs(posts) do
		add("LampPost", p[1], p[2])
	end

	local facts = {
		door = { x = T(i0 + kDoor[2]), y = y0 },
		stair = { T(i0), T(j0 + 1), T(j0 + 3) },
		posts = posts,
		box = box(x0, y0, B, x1, y1, B + 2 * BuildingStorey),
	}
	return rows, facts
end
