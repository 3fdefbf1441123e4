-- The slab tunnel rebuild from the scripts of an engine run, on the slab
-- fixture map (tests/game/slabMapRunSupport.h): the two-storey block over
-- tiles (10..12, 10..12) and the stair on tile (8, 11). The run defines
-- MapFolder and NativeSlabMap(folder). Each failed check prints
-- "passtunnel check failed: <what>"; the run prints "passtunnel ok" when
-- none failed, and quits whatever happens.
pathfind_pass_types = {'land'}
pathfind = {{ land = 10, depth = 4000, min_depth = 4000 }}
__cobjectToCObject = {}

local check = ScriptChecks("passtunnel")
local function S(i) return i * 1200 + 600 end -- tile i's centre

local costs = { Walk = 10, Drop1 = 2, Climb1 = 4, Drop3 = 6, Climb3 = 8 }
function GetSpecialMoveAPCost(name) return costs[name] or 1 end
function GetTunnelBuildQueueLength() return 4096 end
local placed = {}
function PlaceSlabTunnelFromC(class, from, to, cost, modifier, extra)
	placed[#placed + 1] = { class = class, from = from, to = to, cost = cost }
end
local added
function AddTunnelObjectPassability(box) added = box end

-- How many placed tunnels of the class join from to to, at the cost.
local function count(class, from, to, cost)
	local n = 0
	for _, t in ipairs(placed) do
		if t.class == class and t.from == from and t.to == to and t.cost == cost then n = n + 1 end
	end
	return n
end

local function run()
	NativeSlabMap(MapFolder)
	RebuildSlabTunnels()
	-- The block's floor at 2100 is three levels above the ground around it:
	-- each of its twelve edge slabs drops to the slab ahead, each corner
	-- also diagonally, and the ground climbs back.
	local edge, ground = point(S(10), S(11), 2100), point(S(9), S(11))
	check(count("SlabTunnelDrop3", edge, ground, 6) == 1, "a drop from the block's edge")
	check(count("SlabTunnelClimb3", ground, edge, 8) == 1, "the climb back")
	check(count("SlabTunnelDrop3", point(S(10), S(10), 2100), point(S(9), S(9)), 6) == 1, "a corner's diagonal drop")
	local drops = 0
	for _, t in ipairs(placed) do
		if t.class == "SlabTunnelDrop3" then drops = drops + 1 end
	end
	check(drops == 16, "sixteen drops from the block: " .. drops)
	-- The stair (step 1050 on tile (8, 11)): a stair from the ground slab
	-- it faces, a level drop to the slabs beside it and a climb back.
	local stair = point(S(8), S(11), 1050)
	check(count("SlabTunnelStairs", point(S(8), S(10)), stair, 10) == 1, "onto the stair")
	check(count("SlabTunnelStairs", stair, point(S(8), S(10)), 10) == 1, "off the stair")
	check(count("SlabTunnelDrop1", stair, point(S(7), S(11)), 2) == 1, "a drop beside the stair")
	check(count("SlabTunnelClimb1", point(S(7), S(11)), stair, 4) == 1, "the climb onto the stair")
	check(added == box(0, 0, 38400, 38400), "AddTunnelObjectPassability gets the map: " .. tostring(added))
	-- The grid passes the stair's own slab, so the rebuild keeps no slab
	-- pass data for it.
	check(IsPassSlab(point(S(8), S(11), 1050)), "the stair's slab passes")
	check(select('#', GetSlabPassC(point(S(8), S(11), 700))) == 0, "no slab pass data for a passing stair")
end

RunChecksOnAutorun(run, "passtunnel ok")
