-- The combat path functions from the scripts of an engine run, on the slab
-- fixture map (tests/game/slabMapRunSupport.h): open ground around tile
-- (15, 15), the ladder over the wall from tile (3, 5) to tile (6, 5). The
-- run defines MapFolder, NativeSlabMap(folder) and NativeSlabUnit(x, y).
-- Each failed check prints "combatpath check failed: <what>"; the run prints
-- "combatpath ok" when none failed, and quits whatever happens.
pathfind_pass_types = {'land'}
pathfind = {{ land = 10, depth = 4000, min_depth = 4000 }}
__cobjectToCObject = {}

local check = ScriptChecks("combatpath")
local function S(i) return i * 1200 + 600 end -- tile i's centre
local function K(i, j) return point_pack(point(S(i), S(j))) end

local function run()
	NativeSlabMap(MapFolder)
	local u = NativeSlabUnit(S(15), S(15))
	local reached, costs, parents, free = GetCombatPathPositions(u, nil, 1000, 100)
	check(free == K(15, 15) and costs[K(15, 15)] == 0 and parents[K(15, 15)] == false, "the root")
	check(costs[K(16, 15)] == 100 and costs[K(15, 14)] == 100, "open steps cost 100")
	check(costs[K(16, 16)] == 141 and costs[K(14, 14)] == 141, "diagonals cost 141")
	check(costs[K(25, 15)] == 1000 and costs[K(26, 15)] == nil, "the budget")
	local n = 0
	for key, cost in pairs(costs) do
		n = n + 1
		check(reached[key] == true and cost <= 1000, "reached within the budget")
		-- Each parent is cheaper and the chain ends at the root.
		local at, steps = key, 0
		while parents[at] and steps < 100 do
			check(costs[parents[at]] < costs[at], "a parent is cheaper")
			at, steps = parents[at], steps + 1
		end
		check(at == K(15, 15), "the chain ends at the root")
	end
	check(n > 250, "many slabs: " .. n)
	-- The outline of the reached slabs: whole triangles, each strip closed
	-- (its last triangle ends on its first section).
	local keys = {}
	for key in pairs(reached) do keys[#keys + 1] = key end
	local strips = GetContoursPStr(keys)
	check(#strips >= 1, "outline runs")
	for _, strip in ipairs(strips) do
		local bytes = strip:str()
		check(#bytes > 0 and #bytes % 96 == 0, "whole triangles")
		local function at(i) return string.pack("<i4i4i4", string.unpack("<i4i4i4", bytes, 32 * i + 1)) end
		local last = #bytes // 32 - 3
		local tail = { [at(last)] = true, [at(last + 1)] = true, [at(last + 2)] = true }
		check(tail[at(0)] and tail[at(1)], "a closed strip")
	end
	FindCombatPath(u, point(S(18), S(15)))
	local dests = GetCombatPathDestinations(u, nil, 0, 100)
	check(#dests == 1 and dests[1] == K(15, 15), "a budget of 0")
end

RunChecksOnAutorun(run, "combatpath ok")
