-- A map's objects saved by __DumpObjPropsForSave from the scripts of an
-- engine run, in both forms, and placed again on fresh maps, where they must
-- be what they were: the packed form through PlaceAndInitBin, the script
-- form by running it. Once with the built-in flag tables, once with lists in
-- config. The run defines StreamMapFolder and the natives NativeMakeMap(folder),
-- NativeUnloadMap(), NativeMapObjects() and NativeFacts(object). Each failed
-- check prints "stream check failed: <what>"; the run prints "object stream
-- ok" when none failed, and quits whatever happens.

local check = ScriptChecks("stream")

-- The game's own switches around a script-form map; nothing to do here.
function DisablePersistFlagOverrides() end
function RestorePersistFlagOverrides() end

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
	NativeMakeMap(StreamMapFolder .. folders .. "/")
end

local function place()
	local p = PlaceAndInit_v4
	p("Crate", 3000, 6000, 250, 1234, 150, 0xFF102030, 0x1234, 0, 2896, 2896,
		0x1 | 0x200000 | 0x4 | 0x8 | 0x100000 | 0x10)
	p("Crate", 3000, 6000, 250, 600, 0x1 | 0x200000)       -- one place, another angle
	p("Crate", 4000, 6000, 2, 1 | 8, 7, 0x40 | 0x80 | 0x100) -- mirrored, flags, collection
	p("Crate", 5000, 6000, "walk", 50, 0x20 | 0x400)        -- a state by name, opacity
	p("Barrel", 5000, 7000, 0)
	p("Barrel", 1000, 2000, -300, 0x1)
end

local function roundTrip(what)
	freshMap()
	place()
	local placed = facts()
	local objects = NativeMapObjects()
	check(#objects == 6, what .. ": six objects placed: " .. #objects)
	local packed, err = __DumpObjPropsForSave(nil, objects, true, nil, nil, nil, nil, true)
	check(type(packed) == "string" and packed ~= "", what .. ": the packed form: " .. tostring(err))
	local script = __DumpObjPropsForSave(nil, objects)

	freshMap()
	local list = {}
	check(PlaceAndInitBin(packed, nil, list) == false, what .. ": the packed form reads")
	check(#list == 6, what .. ": six objects back")
	check(facts() == placed, what .. ": from the packed form:\n" .. facts() .. "\nwanted\n" .. placed)

	freshMap()
	local chunk, loadErr = load(script)
	check(chunk, what .. ": the script form loads: " .. tostring(loadErr))
	if chunk then chunk() end
	check(facts() == placed, what .. ": from the script form:\n" .. facts() .. "\nwanted\n" .. placed)
end

local function run()
	for _, name in ipairs{"Crate", "Barrel"} do
		ReloadStaticClass(name, {})
		_G[name] = setmetatable({}, {__index = g_CObjectFuncs})
		_G[name].__index = _G[name]
	end
	config = {}
	roundTrip("built-in tables")
	-- The enum list names the flags of the placement above in another order.
	config = {MapSavedGameFlags = {0x800000, 0}, MapSavedEnumFlags = {0x8, 0x4000}}
	roundTrip("loaded tables")
	NativeUnloadMap()
end

RunChecksOnAutorun(run, "object stream ok")
