-- Standing places from the scripts of an engine run, on the slab fixture map
-- (tests/game/slabMapRunSupport.h): the block's floor at 2100 and roof at
-- 4200 over tiles (10..12, 10..12), the stair (a "Slab" spot, no "Step"
-- spot) at 1050 on tile (8, 11), the wall row blocking tile columns 4 and 5
-- for tile rows 2..8. The run defines MapFolder, NativeSlabMap(folder) and
-- NativeSlabObject(class, entity, x, y, z, angle, mirrored). Each failed
-- check prints "places check failed: <what>"; the run prints "places ok"
-- when none failed, and quits whatever happens.
pathfind_pass_types = {'land'}
pathfind = {{ land = 10, depth = 4000, min_depth = 4000 }}
__cobjectToCObject = {}

local check = ScriptChecks("places")
local function S(i) return i * 1200 + 600 end -- tile i's centre
local function K(i, j) return point_pack(point(S(i), S(j))) end
local function count(...) return select('#', ...) end

local function run()
	NativeSlabMap(MapFolder)

	-- Step positions: a floor slab and the ground under it; the stair's
	-- tile centre at its floor - 175.
	local p, o = GetStepPositionsInArea(point(S(11), S(11), 2100), 0)
	check(#p == 2 and #o == 2, "the floor and the ground: " .. #p)
	for i, q in ipairs(p) do
		check(q == point(S(11), S(11), 2100) and o[i] ~= false or q == point(S(11), S(11)) and o[i] == false,
			"the floor's object, none for the ground: " .. tostring(q))
	end
	p, o = GetStepPositionsInArea(point(S(8), S(11), 1050), 0)
	local stair = GetStairs(S(8), S(11), 1050)
	local found = false
	for i, q in ipairs(p) do found = found or q == point(S(8), S(11), 525) and o[i] == stair end
	check(stair and found, "the stair's step")

	-- Stairs and corners: facing 0 the -y corners lie a level lower.
	check(GetStairs(point(S(8), S(11), 2800)) == nil, "two levels above its floor")
	local h = {GetVoxelCornersHeight(point(S(8), S(11), 1050))}
	check(h[1] == 0 and h[2] == 0 and h[3] == 700 and h[4] == 700, "the stair's corners: " .. table.concat(h, " "))
	local mirrored = NativeSlabObject("StairSlab", "SlabStair", S(20), S(25), 1050, 0, true)
	check(GetStairs(mirrored) == mirrored, "an object's position")
	h = {GetVoxelCornersHeight(S(20), S(25), 1050)}
	check(h[1] == 700 and h[2] == 700 and h[3] == 0 and h[4] == 0, "mirrored: " .. table.concat(h, " "))
	check(GetStairs(5) == false, "x alone")

	-- Interaction positions: around a door, a wall in front of the second
	-- unless the scripts map the wall back to it.
	function ResolveInteractableVisualObjects(obj) return {} end
	local wall
	function ResolveInteractableObject(obj) return obj, {obj} end
	local door = NativeSlabObject("Door", "SlabWall", S(20), S(20), nil, 0)
	local door2 = NativeSlabObject("Door", "SlabWall", S(24), S(20), nil, 0)
	wall = NativeSlabObject("Wall", "SlabWall", S(23), S(20), nil, 0)
	p = GetInteractablePos(door)
	check(#p == 9, "the door's tile and the eight around it: " .. #p)
	local l = GetInteractablePos({door, door2})
	check(#l == 2 and #l[1] == 9 and #l[2] == 8, "the wall in front of one: " .. #l[2])
	for _, q in ipairs(l[2]) do check(q ~= point(S(23), S(20)), "not behind the wall") end
	function ResolveInteractableObject(obj) return obj, {obj == wall and door2 or obj} end
	check(#GetInteractablePos(door2) == 9, "the wall a part of the door")

	-- A unit beside the wall row lies down away from it; around a target
	-- there, the ring without the blocked column.
	local u = NativeSlabObject("Unit", "SlabLadder", S(3), S(3), nil, 0)
	check(FindProneAngle(u, nil, 0) == 0 and FindProneAngle(u, nil, 10800) == 5400, "legs away from the wall")
	local ring = GetMeleeRangePositionsC(nil, u)
	check(#ring == 5 and ring[1] == K(2, 2) and ring[5] == K(3, 4), "the ring west of the wall: " .. #ring)
	check(GetClosestMeleeRangePosC(nil, u) == point(S(2), S(2)), "the first")
end

RunChecksOnAutorun(run, "places ok")
