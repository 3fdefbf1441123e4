-- The "Covers" functions from the scripts of an engine run, on the slab
-- fixture map (tests/game/slabMapRunSupport.h) with two wall slabs stacked
-- on the +x edge of ground tile (3, 6), beside the tiles the wall row
-- blocks. The run defines MapFolder, NativeSlabMap(folder) and
-- NativeCoverWallSlabs(). Each failed check prints "covers check failed:
-- <what>"; the run prints "covers ok" when none failed, and quits whatever
-- happens.
pathfind_pass_types = {'land'}
pathfind = {{ land = 10, depth = 4000, min_depth = 4000 }}
__cobjectToCObject = {}

local check = ScriptChecks("covers")
local function S(i) return i * 1200 + 600 end -- tile i's centre
-- A packed stance position: tiles i, j, the z code (a quarter level), stance 0.
local function pack(i, j, code) return i | (j << 9) | (code << 18) end

local function run()
	check(RebuildCovers() == nil, "no map, no rebuild")
	NativeSlabMap(MapFolder)
	NativeCoverWallSlabs()
	local b = RebuildCovers()
	check(b and b:minz() == 300 and b:maxz() == 300 + 112200, "the rebuilt box")
	local minusY, plusX, plusY, minusX = GetCover(S(3), S(6))
	check(plusX == const.CoverHigh, "high cover from the wall slabs: " .. tostring(plusX))
	check(minusY == const.CoverPass and minusX == const.CoverPass, "open ways")
	check(select(2, GetCover(S(3), S(6), 0)) == const.CoverHigh, "the terrain tile under its level")

	RebuildVisField(box(0, 0, 0, 38400, 38400, 130900))
	check(GetPosStanding(point(S(3), S(6), 0)) > 0, "a rated place")
	check(GetPosStanding(point(S(3), S(6), 175)) == 0, "another z code")
	-- The stair's slab is rated at its step height, which the tasks took from
	-- the heights gathered before them.
	check(GetPosStanding(point(S(8), S(11), 1050)) > 0, "the stair at its step")
	check(GetPosStanding(point(S(8), S(11), 700)) == 0, "not at the level floor")
	local floor = { pack(10, 10, 12), pack(11, 10, 12), pack(11, 11, 12) }
	local out = CollapsePoints(floor, 2)
	check(out and #out >= 1 and #out <= 3, "collapsed")
	for _, v in ipairs(out or {}) do
		check(v == floor[1] or v == floor[2] or v == floor[3], "onto the candidates")
	end
end

RunChecksOnAutorun(run, "covers ok")
