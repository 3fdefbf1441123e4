-- A saved map's objects from the scripts of an engine run: objects placed
-- with PlaceAndInit_v4 over every field are written as script lines and as
-- a binary stream, and each form is placed again on a fresh map, where the
-- objects must be what they were. The run defines RecordMapFolder and the
-- natives NativeMakeMap(folder), NativeUnloadMap(), NativeMapObjects(),
-- NativeWriteText(objects), NativeWriteStream(objects, values, points),
-- NativeReadStream(stream, offset, objects, values, points, noClamp) and
-- NativeFacts(object). Each failed check prints "record check failed:
-- <what>"; the run prints "object records ok" when none failed, and quits
-- whatever happens.

local check = ScriptChecks("record")

local function flagsLoaded() return GetEngineVar("config.", "PersistLuaFlagsLoaded") end

-- What placing reproduces of the map's objects, one line each, by position.
local function facts()
	local lines = {}
	for i, object in ipairs(NativeMapObjects()) do
		lines[i] = NativeFacts(object)
	end
	return table.concat(lines, "\n")
end

local folders = 0
local function freshMap()
	if folders > 0 then NativeUnloadMap() end
	folders = folders + 1
	NativeMakeMap(RecordMapFolder .. folders .. "/")
end

local function place()
	local p = PlaceAndInit_v4
	-- Every field a script line carries, in list order.
	p("Painted", 3000, 6000,
		250,                                      -- z
		1234,                                     -- angle, minutes of arc
		150,                                      -- scale
		0xFF102030, 0x1234,                       -- colour modifier
		0, 2896, 2896,                            -- axis
		"walk",                                   -- a state no entity has
		2, 1 | 8,                                 -- game and enum differences
		7,                                        -- collection
		50,                                       -- opacity
		0x8044332A, 0x00C8C8C8, 0x80C8C8C9,       -- colours
		0x0080FF80,                               -- metallic
		"",                                       -- palette: its own colours
		2, 1,                                     -- sort priority, under construction
		50,                                       -- SI modulation
		500,                                      -- animation speed
		"Moss", 33, -20, 30, 5, 6, 7, 8, 9, 3, 4, -- deposition with noise
		5, -7,                                    -- skew
		3,                                        -- random-map flags
		0x1 | 0x200000 | 0x4 | 0x8 | 0x100000 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x400 | 0x200 | 0x800 |
			0x1000 | 0x2000 | 0x40000000 | 0x4000000 | 0x20000000 | 0x4000 | 0x8000 | 0x20000 | 0x800000 |
			0x40000 | 0x8000000)
	p("Sparks", 3000, 6100, 111, 222, 0xDEADBEEF, 0x2005, "Embers", 0x2000000 | 0x10000000)
	p("Painted", 3000, 6200, 'Rust "quoted"\n', 0x40000000)
	p("Crate", 1000, 2000, 0)
	p("Crate", 2000, 2000, nil, 1)
end

local function run()
	__classflags = {Sparks = const.cfParticles | 0x20000000}
	__componentflags = {Sparks = const.cofComponentCustomData, Painted = const.cofComponentColorizationMaterial}
	for _, name in ipairs{"Crate", "Painted", "Sparks"} do
		ReloadStaticClass(name, {})
		_G[name] = setmetatable({}, {__index = g_CObjectFuncs})
		_G[name].__index = _G[name]
	end

	freshMap()
	place()
	local placed = facts()
	local objects = NativeMapObjects()
	check(#objects == 5, "five objects placed: " .. #objects)
	local text = NativeWriteText(objects)
	local values, points = {}, {}
	values[objects[1]] = 42
	points[objects[2]] = point(1, -2, 3)
	local stream = NativeWriteStream(objects, values, points)

	-- The script lines on a fresh map.
	freshMap()
	local chunk, err = load("local p = PlaceAndInit_v4\n" .. text)
	check(chunk, "the lines load: " .. tostring(err))
	if chunk then chunk() end
	check(facts() == placed, "from the lines:\n" .. facts() .. "\nwanted\n" .. placed)
	check(NativeWriteText(NativeMapObjects()) == text, "the lines written again")

	-- The stream on a fresh map; its header's flag byte holds while it is read.
	freshMap()
	check(flagsLoaded() == false, "the tables are not loaded before")
	local seen = {}
	local list = setmetatable({}, {__newindex = function(t, k, v)
		seen[#seen + 1] = flagsLoaded()
		rawset(t, k, v)
	end})
	local readValues, readPoints = {}, {}
	check(NativeReadStream(stream, nil, list, readValues, readPoints) == false, "the stream reads")
	check(#list == 5 and #seen == 5 and seen[1] == true and seen[5] == true, "the stream's flag byte during the read")
	check(flagsLoaded() == false, "the variable's own value after the read")
	check(facts() == placed, "from the stream:\n" .. facts() .. "\nwanted\n" .. placed)
	local read = NativeMapObjects()
	check(readValues[read[1]] == 42 and readPoints[read[2]] == point(1, -2, 3), "the side tables")
	check(NativeWriteStream(read, readValues, readPoints) == stream, "the stream written again")

	-- A damaged stream names its fault and changes nothing further.
	check(NativeReadStream("NIX " .. stream:sub(5)) == "invalid binary stream", "a bad magic")
	check(NativeReadStream(stream:sub(1, #stream - 3)) == "object reading failed", "a cut stream")
	check(flagsLoaded() == false, "the variable after a failed read")
	NativeUnloadMap()
end

RunChecksOnAutorun(run, "object records ok")
