-- Volume functions on a small map: two volume objects, a wall of impassable
-- pass cells and a wall piece standing on a slab line. Natives of the test:
-- NativeMakeMap(folder), NativeWall(column), NativeVolume(class),
-- NativePiece(x, y, angle), NativeDelete(object) (which also frees the
-- record, as the frames after a deletion do). Prints "volumes ok" when
-- every check held, else one "volume check failed" line per failure.

local failures = 0
local function check(ok, what)
	if not ok then
		failures = failures + 1
		DebugPrint("volume check failed: " .. what .. "\n")
	end
end

local function count(...) return select("#", ...) end

local function names(r, map)
	if r == nil then return "nil" end
	for k, v in pairs(map) do
		if r == v then return k end
	end
	local t = {}
	for i, v in ipairs(r) do
		local name = "?"
		for k, w in pairs(map) do
			if v == w then name = k end
		end
		t[i] = name
	end
	return table.concat(t, " ")
end

local function run(folder)
	ReloadStaticClass("Room", {})
	ReloadStaticClass("1200", { __ancestors = { Room = true } })
	ReloadStaticClass("WallPiece", {})
	NativeMakeMap(folder)
	NativeWall(1)

	local v1, v2 = NativeVolume("Room"), NativeVolume("1200")
	local map = { v1 = v1, v2 = v2 }
	SetVolumeBox(v1, box(0, 0, 0, 1200, 1200, 700))
	SetVolumeBox(v2, box(0, 0, 700, 2400, 1200, 1400))

	-- Points and boxes.
	check(IsPointInVolume(v1, point(0, 0, 0)) == true, "(0, 0, 0) inside")
	check(IsPointInVolume(v1, point(1200, 0, 0)) == false, "(1200, 0, 0) outside")
	check(IsPointInVolume(v1, point(600, 600, 700)) == false, "(600, 600, 700) outside")
	check(IsPointInVolume(v1, point(600, 600)) == true, "(600, 600) without z inside")
	check(IsBoxInVolume2D(v1, box(1200, 0, 2400, 1200)) == false, "a box touching at an edge")
	check(IsBoxInVolume2D(v1, box(1199, 0, 2400, 1200)) == true, "a box overlapping by one")

	-- Measures and walks.
	local seen = {}
	check(ForEachVolumeVoxel(v2, function(x, y, z) seen[#seen + 1] = x .. "," .. y .. "," .. z end) == false,
		"voxel walk answers false")
	check(table.concat(seen, " ") == "600,600,700 1800,600,700", "voxel walk order: " .. table.concat(seen, " "))
	SetVolumeBox(v2, box(0, 0, 700, 2400, 3600, 1400))
	check(GetVolumeSlabArea(v2) == 6, "2400 x 3600 is 6 slabs")
	SetVolumeBox(v2, box(0, 0, 700, 1199, 1200, 1400))
	check(GetVolumeSlabArea(v2) == 0, "1199 x 1200 is no slab")
	seen = {}
	SetVolumeBox(v2, box(0, 0, 1800, 1200))
	ForEachVolumePassPos(v2, 0, function(x, y) seen[#seen + 1] = x .. "," .. y end)
	check(table.concat(seen, " ") == "600,600 1800,600 600,1200 1800,1200",
		"pass positions beside the wall: " .. table.concat(seen, " "))

	-- Enumeration.
	SetVolumeBox(v2, box(0, 0, 700, 2400, 1200, 1400))
	check(count(EnumVolumes(600, 600)) == 0, "the class 600 and a lone number")
	check(count(EnumVolumes(point(600, 600))) == 0, "a point value without z finds nothing")
	check(names(EnumVolumes(point(600, 600, 700)), map) == "v2", "a point with z")
	check(count(EnumVolumes(1200, 2400, 700)) == 0, "1200 is the class")
	check(names(EnumVolumes(1200, 600, 600, 700), map) == "v2", "the class 1200, then a point")
	check(count(EnumVolumes(function() return false end)) == 0, "a callback rejecting all")
	local n, smallest = count(EnumVolumes("Room", "smallest", function() return false end)),
		EnumVolumes("Room", "smallest", function() return false end)
	check(n == 1 and smallest == nil, "smallest with a rejecting callback is nil")
	check(EnumVolumes("Room", "smallest") == v1, "the smallest")
	SetVolumeBox(v2, box(0, 0, 700, 1200, 1200, 1400))
	check(EnumVolumes("Room", "smallest") == v1, "equal areas keep the earlier")
	-- The piece is looked up at the ground's height, whatever the map's is.
	SetVolumeBox(v2, box(2400, 0, -100000, 3600, 1200, 100000))
	SetVolumeBox(v1, box(1200, 0, -100000, 2400, 1200, 100000))
	local piece = NativePiece(2400, 600, 0)
	check(names(EnumVolumes(piece), map) == "v1", "facing 0 the piece is looked up at 2100")
	check(names(EnumVolumes(piece, 10800), map) == "v2", "turned by 10800 at 2700")
	check(count(EnumVolumes("Room", 5, "x")) == 0, "a number without y")

	-- Deleting the first of three moves the third into its place.
	local v3 = NativeVolume("Room")
	map.v3 = v3
	check(names(EnumVolumes(), map) == "v1 v2 v3", "list order")
	NativeDelete(v1)
	check(names(EnumVolumes(), map) == "v3 v2", "after deleting the first: " .. names(EnumVolumes(), map))

	if failures == 0 then
		DebugPrint("volumes ok\n")
	end
end

function Msg(m)
	if m == "Autorun" then
		run(VolumeMapFolder)
		quit()
	end
end
