-- Map queries from the scripts of an engine run, on a flat 65 x 65 vertex
-- map (38400 units a side) with 200 objects: MapCount, MapGet and
-- MapFindNearest against brute-force loops over the same objects, with and
-- without classes and filters, and MapFindShortestPath around a wall. The
-- run defines MapFolder, NativeMakeMap(folder) and NativeWall(column). Each
-- failed check prints "query check failed: <what>"; the run prints
-- "query ok" when none failed, and quits whatever happens.
pathfind_pass_types = {'land'}
pathfind = {{ land = 10, depth = 20000, min_depth = 20000 }}
__cobjectToCObject = {}

local check = ScriptChecks("query")

-- Each class with the classes it is a kind of.
local kinds = {Crate = {Crate = true}, BigCrate = {BigCrate = true, Crate = true}, Barrel = {Barrel = true},
	Target = {Target = true}}

local function Place(class, x, y)
	local record = __PlaceObject(class, 0, x, y)
	local o = setmetatable({[true] = record, class = class}, _G[class])
	__cobjectToCObject[record] = o
	return o
end

local seed = 12345
local function rand(n)
	seed = (seed * 1103515245 + 12345) % 2147483648
	return seed // 65536 % n
end

-- The engine's scripts have no math library.
local function isqrt(n)
	local root, bit = 0, 1 << 62
	while bit > n do bit = bit >> 2 end
	while bit ~= 0 do
		if n >= root + bit then
			n, root = n - root - bit, (root >> 1) + bit
		else
			root = root >> 1
		end
		bit = bit >> 2
	end
	return root
end

local function dist2(o, x, y)
	local ox, oy = o:GetPosXYZ()
	return (ox - x) * (ox - x) + (oy - y) * (oy - y)
end

local function run()
	ReloadStaticClass('Crate', {})
	ReloadStaticClass('BigCrate', {__ancestors = {Crate = true}})
	ReloadStaticClass('Barrel', {})
	ReloadStaticClass('Target', {})
	for name in pairs(kinds) do
		local class = setmetatable({}, {__index = g_CObjectFuncs})
		class.__index = class
		_G[name] = class
	end
	NativeMakeMap(MapFolder)

	local classes, objects = {'Crate', 'BigCrate', 'Barrel'}, {}
	for i = 1, 200 do
		local o = Place(classes[rand(3) + 1], rand(38400), rand(38400))
		o.weight = rand(10)
		objects[i] = o
	end
	local function heavy(o) return o.weight > 5 end

	local centres = {{0, 0}, {19200, 19200}, {5000, 30000}, {38000, 100}, {12345, 23456}}
	for _, c in ipairs(centres) do
		local x, y = c[1], c[2]
		for _, class in ipairs({false, 'Crate', 'Barrel'}) do
			for _, filter in ipairs({false, heavy}) do
				local what = string.format("(%d, %d) %s %s", x, y, tostring(class), filter and "filter" or "")
				local function passes(o) return (not class or kinds[o.class][class]) and (not filter or filter(o)) end
				local function query(...)
					local args = {...}
					if class then args[#args + 1] = class end
					if filter then args[#args + 1] = filter end
					return table.unpack(args)
				end
				for _, r in ipairs({1, 3000, 9000, 20000, 60000}) do
					local expected, n = {}, 0
					for _, o in ipairs(objects) do
						if dist2(o, x, y) <= r * r and passes(o) then
							expected[o], n = true, n + 1
						end
					end
					check(MapCount(query(x, y, r)) == n, "MapCount " .. what .. " " .. r)
					local got = MapGet(query(x, y, r)) or {}
					local same = #got == n
					for _, o in ipairs(got) do same = same and expected[o] end
					check(same, "MapGet " .. what .. " " .. r)
				end
				local best
				for _, o in ipairs(objects) do
					if passes(o) and (not best or dist2(o, x, y) < best) then best = dist2(o, x, y) end
				end
				local o, dist = MapFindNearest(query(point(x, y), 'map'))
				check(o and dist2(o, x, y) == best and dist == isqrt(best), "MapFindNearest " .. what)
			end
		end
	end

	-- The wall closes the nearer target off: the path goes to the other.
	NativeWall(20)
	local near, far = Place('Target', 15000, 6000), Place('Target', 6000, 18000)
	local from = point(6000, 6000)
	check(MapFindNearest(from, from, 20000, 'Target') == near, "the nearest target")
	check(MapFindShortestPath(from, from, 20000, 'Target') == far, "the reachable target")
	-- With the other filtered out, no path reaches a target: nothing.
	check(MapFindShortestPath(from, from, 20000, 'Target', function(o) return o ~= far end) == nil,
		"no reachable target left")
end

RunChecksOnAutorun(run, "query ok")
