-- Line of fire from the scripts of an engine run, on the slab fixture map
-- (tests/game/slabMapRunSupport.h), away from its walls: a shot from an
-- explicit origin at a point, first in the open and then through a box wall
-- whose near face stands at x 3000. The run defines MapFolder and
-- NativeSlabMap(folder). Each failed check prints "line of fire check
-- failed: <what>"; the run prints "line of fire ok" when none failed, and
-- quits whatever happens.
pathfind_pass_types = {'land'}
pathfind = {{ land = 10, depth = 4000, min_depth = 4000 }}
__cobjectToCObject = {}

local check = ScriptChecks("line of fire")

local function run()
	NativeSlabMap(MapFolder)
	local target = point(6600, 600, 1500)
	local params = {attack_pos = point(600, 600, 1500), clamp_to_target = true}

	local open = CheckLOF(target, params)
	local line = open and open.lof and open.lof[1]
	check(line and open.stuck == false and line.stuck == false and line.stuck_pos == nil, "the open shot")
	check(line and line.distance == 6000 and line.max_distance == 6000, "its distances")

	ReloadStaticClass('LOFWall', {})
	local record = __PlaceObject('LOFWall', 0, 3100, 600)
	local wall = setmetatable({[true] = record}, {})
	__cobjectToCObject[record] = wall
	collision.SetCollider(wall, 0, const.cmObstruction, box(3000, 0, 0, 3200, 1200, 3000))

	local blocked = CheckLOF(target, params)
	line = blocked and blocked.lof and blocked.lof[1]
	check(blocked and blocked.stuck == true and line and line.stuck == true, "the wall stops the shot")
	check(line and line.stuck_pos == point(3000, 600, 1500), "stuck at the wall: " .. tostring(line and line.stuck_pos))
	check(line and line.distance == 2400 and line.max_distance == 6000, "the distances to the wall")
	check(line and line.target_hit_idx == false and blocked.clear_attacks == 0, "no clear attack")

	local rays = DebugLOS(target, point(600, 600, 1500))
	local crossing = 0
	for _, ray in ipairs(rays) do
		if ray.hits and ray.hits[1].obj == wall then crossing = crossing + 1 end
	end
	check(#rays > 0 and crossing > 0, "the debug rays meet the wall")
end

RunChecksOnAutorun(run, "line of fire ok")
