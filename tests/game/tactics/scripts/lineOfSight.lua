-- Line of sight from the scripts of an engine run, on the slab fixture map
-- (tests/game/slabMapRunSupport.h). The run defines MapFolder,
-- NativeSlabMap(folder) and NativeLOSUnits(), which places two crouching
-- units three tiles apart in the open and returns them. Each failed check
-- prints "line of sight check failed: <what>"; the run prints "line of sight
-- ok" when none failed, and quits whatever happens.
pathfind_pass_types = {'land'}
pathfind = {{ land = 10, depth = 4000, min_depth = 4000 }}
__cobjectToCObject = {}

local check = ScriptChecks("line of sight")
local function S(i) return i * 1200 + 600 end -- tile i's centre

local function run()
	NativeSlabMap(MapFolder)
	local target, observer = NativeLOSUnits()
	local seen, list = CheckLOS(target, observer)
	check(seen == 2 and type(list) == "table" and #list == 1 and list[1] == 2, "a unit seen: " .. tostring(seen))
	check(select('#', CheckLOS(point(S(14), S(20)), observer)) == 1, "a point: the first result only")
	local inRange, flags = CheckLOSRange({target, point(S(30), S(30))}, observer, 2400)
	check(inRange == false and flags[1] == false and flags[2] == false, "out of range")

	-- The observer's own tile (17, 20) on the ground, seen.
	local own = 17 | (20 << 9) | (4095 << 18)
	local found
	for _, v in ipairs(GetLOSVoxelsInRadius(observer, 2400) or {}) do
		if v & 0x3FFFFFFF == own then found = v >> 30 end
	end
	check(found == 2, "the own slab: " .. tostring(found))
	local p = ProfileLOSInRadius(observer, 2400)
	check(p and p.slabs > 1 and p.segments >= 0 and p["segments per slab"] ~= nil, "profile")

	check(IsVisibleFromCamera(target, false, point(S(14), S(25), 3000)) == true, "seen from an explicit eye")
	SetCameraObscureSpots({})
	SetEntityObstructionMasks({"SlabWall"}, {})
end

RunChecksOnAutorun(run, "line of sight ok")
