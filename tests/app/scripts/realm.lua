-- The realm's script functions from the scripts of an engine run, on a
-- 60000 x 60000 map whose pass column 10 is a wall. The run defines
-- MapFolder, NativeRealmMap(folder) (makes the map, returns the pass
-- origin) and NativeWall(column). Each failed check prints "realm check
-- failed: <what>"; the run prints "realm ok" when none failed, and quits
-- whatever happens. Refused calls are reported in the log, where the run's
-- caller looks for them.
pathfind_pass_types = {'land'}
pathfind = {{ land = 10, depth = 4000, min_depth = 4000 }}

local check = ScriptChecks("realm")
local function count(...) return select('#', ...) end

local function run()
	check(GetMap() == "", "GetMap without a realm")
	check(RebuildGrids(box(0, 0, 600, 600)) == false, "RebuildGrids without a realm")

	local origin = NativeRealmMap(MapFolder)
	NativeWall(10)
	local function C(i) return i * 600 + origin + 300 end -- pass cell i's centre

	check(GetMap() == MapFolder, "GetMap")
	check(GetMapBox(600) == box(600, 600, 59400, 59400), "GetMapBox(600)")
	check(count(TestSuperCells(1, "two", {}, nil)) == 0, "TestSuperCells")

	-- Nearby: the start itself, the first passable cell in ring order, a
	-- clamped start, and an empty ring.
	local x, y = GetPassablePointNearby(C(3) + 17, C(3) - 5)
	check(x == C(3) + 17 and y == C(3) - 5, "a passable start")
	x, y = GetPassablePointNearby(C(10), C(5))
	check(x == C(9) and y == C(4), "off the wall")
	x, y = GetPassablePointNearby(-5000, C(3))
	check(x == origin and y == C(3), "a clamped start")
	check(count(GetPassablePointNearby(C(10), C(5), 0, 1199, 1200)) == 0, "min 1200, max 1199")
	local p = point(C(3), C(3), 700)
	check(rawequal(GetPassablePointNearby(p, 0), p), "the point itself")
	check(GetPassablePointNearby(point(C(10), C(5)), 0) == point(C(9), C(4)), "a new point")
	x, y = GetPassablePointNearby(C(10), C(5), 0, -1, -1, function(x, y, min) return x > min end, C(10))
	check(x == C(11) and y == C(4), "a filter with an extra argument")
	check(GetPassablePointNearby(C(3), C(3), 7) == nil, "an unknown class")

	-- Random: the seed decides, the centre must be valid.
	check(GetRandomPassablePoint(point(C(5), C(5))) == nil, "a point alone")
	local a, b = GetRandomPassablePoint(point(C(30), C(30)), 6000, 0, 99)
	local c, d = GetRandomPassablePoint(point(C(30), C(30)), 6000, 0, 99)
	check(a and a == c and b == d, "the same seed")
	check(a and (a - C(30)) ^ 2 + (b - C(30)) ^ 2 <= 6000 ^ 2, "within the ring")
	check(GetRandomPassablePoint(point(-2147483648, -2147483648, -2147483648), 6000) == nil, "an invalid centre")
	a, b = GetRandomPassablePoint()
	check(type(a) == "number" and type(b) == "number", "the whole map")
	check(GetRandomPassablePoint(C(9), C(9), 600, 0, 5, 0, function(x) return x == C(10) end) == nil, "a refusing filter")

	-- Cones.
	local points = {}
	ForeachPointInCone(point(C(3), C(3)), point(1, 0), 0, 1000, 3000, 1000, function(q) points[#points + 1] = q end)
	check(#points == 3 and points[1] == point(C(3) + 1000, C(3)) and points[3] == point(C(3) + 3000, C(3)),
		"three points on the line")
	local calls = 0
	ForeachPointInCone(point(0, 0), point(1, 0), 0, 1000, 3000, 1000, function() calls = calls + 1 return false end)
	check(calls == 1, "false stops")
	calls = 0
	ForeachPointInCone(point(0, 0), point(1, 0), 0, 1000, 3000, 1000, function() calls = calls + 1 return nil end)
	check(calls == 3, "nil goes on")
	check(ForeachPointInCone(point(0, 0), point(1, 0), 0, 1000, 3000, 1000, 5) == false, "no function")
	check(ForeachPointInCone(point(0, 0), point(1, 0), 0, 1000, 3000, 0, print) == false, "step 0")

	-- Pass edits: a full rebuild at resume ignores the box and clears the
	-- wall; two boxes only resume.
	SuspendPassEdits(true)
	local suspended, full = IsPassEditSuspended()
	check(suspended == true and full == true, "suspended with a full rebuild")
	ResumePassEdits(box(C(1), C(1), C(2), C(2)))
	x, y = GetPassablePointNearby(C(10), C(5))
	check(x == C(10) and y == C(5), "the whole map rebuilt")
	NativeWall(10)
	SuspendPassEdits()
	ResumePassEdits(box(C(9), C(0), C(12), C(20)), box(C(9), C(0), C(12), C(20)))
	suspended, full = IsPassEditSuspended()
	check(suspended == false and full == false, "resumed")
	x, y = GetPassablePointNearby(C(10), C(5))
	check(x == C(9), "two boxes rebuild nothing")

	-- Locks without units.
	check(CanDestlock(point(C(3), C(3)), 300) == true, "a free spot")
	check(count(CanDestlock(point(C(3), C(3)), 300, 5)) == 0, "the last form's message")
	check(GetDestlockablePointNearby(point(C(3), C(3)), 300) == point(C(3), C(3)), "a lockable start")
	check(GetDestlockablePointNearby(point(C(10), C(3)), 300, true) == point(C(9), C(2)), "passable only")
	check(GetDestlockablePointNearby(point(2000000000, C(3)), 300) == nil, "a cell no voxel holds")
end

RunChecksOnAutorun(run, "realm ok")
