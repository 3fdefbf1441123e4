-- Every native function of the script state, called with hostile numbers in
-- every argument position, on a small flat map with one object on it; the
-- methods of a value kind also with a value of that kind first. The
-- run defines MapFolder, SweepFrom (the name to start at; empty for all),
-- SweepSkip (names to leave out, a comma after each) and the natives NativeMakeMap(folder),
-- SweepNowUs() (a steady clock in microseconds), SweepResidentKiB() (the
-- process's peak resident size) and SweepMark(name) (names the function
-- about to be swept, for a trace). Each call must come back, by a result or a
-- script error, within a second, and the peak resident size must stay under
-- 2 GiB. Prints "sweep check failed: <what>" per failure, one "sweep: ..."
-- line of figures, then "sweep ok" when nothing failed.
local check = ScriptChecks("sweep")

-- The numbers a hostile script passes: beyond 32 bits, beyond 64 bits,
-- negative, the smallest integer, not a number and both infinities.
local hostile = { 2^31, 1e12, 1e300, -1, -1e12, -0x7FFFFFFFFFFFFFFF - 1, 0/0, 1/0, -1/0 }
local hostileText = { "2^31", "1e12", "1e300", "-1", "-1e12", "mininteger", "nan", "inf", "-inf" }
local kMaxArgs = 4

-- Functions left out, each for its reason: what they do is what they are
-- for (ending or restarting the run, crashing or exhausting the memory,
-- stopping in a debugger,
-- waiting, reading the standard input, reloading the scripts, running a
-- program or a desktop dialog), not a bound a hostile number could break.
local skipFunctions = {
	quit = "ends the run", exit = "ends the run", SetExitCode = "sets the code the run ends with",
	Debug_Crash = "crashes on purpose",
	Debug_Leak = "exhausts the memory on purpose",
	DebuggerBreakExecution = "stops in the debugger", DebuggerAddBreakpoint = "stops in the debugger",
	Sleep = "waits as long as asked", sleep = "waits as long as asked", sockProcess = "waits as long as asked",
	WaitMsg = "waits", WaitWakeup = "waits",
	read = "reads the standard input", lines = "reads the standard input",
	ReloadLua = "reloads the scripts", OpenAddress = "opens a browser", OpenBrowseDialog = "opens a dialog",
	AsyncExec = "runs a program", execute = "runs a program", exec = "runs a program", popen = "runs a program",
	CreateRealTimeThread = "runs a function", CreateGameTimeThread = "runs a function",
	SweepNowUs = "the sweep's clock", SweepResidentKiB = "the sweep's meter", SweepMark = "the sweep's trace",
	NativeMakeMap = "the run's own map", NativeWall = "the run's own map",
}

for name in (SweepSkip or ""):gmatch("([^,]+),") do
	skipFunctions[name] = "left out of this run"
end

-- The core's own functions and the libraries opened beside it are not the
-- engine's: their tables are taken as seen, their functions as skipped. The
-- engine adds functions of its own to string and table, and owns os, io and
-- utf8.
local seenFunctions, seenTables = {}, {}
for _, name in ipairs{ "coroutine", "package", "debug", "lpeg", "lfs" } do
	local t = rawget(_G, name)
	if type(t) == "table" then
		seenTables[t] = true
	end
end
-- The metatables those libraries keep in the registry.
for _, name in ipairs{ "directory metatable", "lock metatable", "lpeg-pattern", "FILE*" } do
	local t = debug.getregistry()[name]
	if type(t) == "table" then
		seenTables[t] = true
	end
end
local core = {
	_G = { "assert", "collectgarbage", "dofile", "error", "getmetatable", "ipairs", "load", "loadfile", "next",
		"pairs", "pcall", "print", "rawequal", "rawget", "rawlen", "rawset", "require", "select", "setmetatable",
		"tonumber", "tostring", "type", "xpcall" },
	string = { "byte", "char", "dump", "find", "format", "gmatch", "gsub", "len", "lower", "match", "rep", "reverse",
		"sub", "upper", "pack", "packsize", "unpack" },
	table = { "concat", "insert", "move", "pack", "remove", "sort", "unpack" },
}
for library, list in pairs(core) do
	local t = library == "_G" and _G or rawget(_G, library)
	for _, name in ipairs(list) do
		local f = type(t) == "table" and rawget(t, name)
		if f then seenFunctions[f] = true end
	end
end

-- name -> function, every native reached from the globals, the registry's
-- metatables and the engine's tables, each once; name -> the value that a
-- method of its table takes first (selfFor: table -> value).
local functions, names, selfOf, selfFor = {}, {}, {}, {}
local function collect(t, prefix, depth)
	if seenTables[t] or depth > 3 then return end
	seenTables[t] = true
	local keys = {}
	for k in pairs(t) do
		if type(k) == "string" then keys[#keys + 1] = k end
	end
	table.sort(keys)
	for _, k in ipairs(keys) do
		local v = rawget(t, k)
		local name = prefix .. k
		if type(v) == "function" then
			if not seenFunctions[v] and not skipFunctions[k] and not skipFunctions[name]
				and debug.getinfo(v, "S").what == "C" then
				seenFunctions[v] = true
				functions[name] = v
				selfOf[name] = selfFor[t]
				names[#names + 1] = name
			end
		elseif type(v) == "table" and k ~= "__index" then
			collect(v, name .. ".", depth + 1)
		end
	end
	local meta = getmetatable(t)
	if type(meta) == "table" and type(meta.__index) == "table" then
		collect(meta.__index, prefix, depth + 1)
	end
end

local function argsText(self, count, at, value)
	local t = {}
	for i = 1, count do
		t[i] = i == at and hostileText[value] or "1"
	end
	return (self and "<" .. type(self) .. "> " or "") .. table.concat(t, ", ")
end

local function run()
	NativeMakeMap(MapFolder)
	__classflags = { SweepCrate = 0 }
	ReloadStaticClass("SweepCrate", {})
	local record = __PlaceObject("SweepCrate", 0, 1000, 1000, 500)
	-- A value of each of the engine's own kinds for the methods of its
	-- metatable, and the object for the object methods.
	for _, value in ipairs{ point(1000, 1000, 500), box(0, 0, 3000, 3000), NewComputeGrid(4, 4, "f", 0),
		pstr("sweep") } do
		local meta = getmetatable(value)
		if type(meta) == "table" then
			selfFor[meta] = value
			if type(meta.__index) == "table" then selfFor[meta.__index] = value end
		end
	end
	if record and type(g_CObjectFuncs) == "table" then
		selfFor[g_CObjectFuncs] = setmetatable({ [true] = record }, { __index = g_CObjectFuncs })
	end

	collect(_G, "", 0)
	collect(debug.getregistry(), "registry.", 1)
	table.sort(names)
	local from = 1
	while names[from] and names[from] < (SweepFrom or "") do from = from + 1 end
	table.move(names, from, #names, 1)
	for i = #names - from + 2, #names do names[i] = nil end

	local calls, slowest, slowestCall, overLimit = 0, 0, "", false
	local startPeak = SweepResidentKiB()
	for _, name in ipairs(names) do
		local f = functions[name]
		SweepMark(name)
		-- Every function is called as a plain function; a method also with
		-- its own kind of value first.
		for _, self in ipairs{ false, selfOf[name] } do
			local first = self and 2 or 1
			for count = first, kMaxArgs do
				for at = first, count do
					for value = 1, #hostile do
						local args = {}
						if self then args[1] = self end
						for i = first, count do
							args[i] = i == at and hostile[value] or 1
						end
						local t0 = SweepNowUs()
						pcall(f, table.unpack(args, 1, count))
						local us = SweepNowUs() - t0
						calls = calls + 1
						if us > slowest then
							slowest, slowestCall = us, name .. "(" .. argsText(self, count, at, value) .. ")"
						end
						check(us < 1000000, name .. "(" .. argsText(self, count, at, value) .. ") took "
							.. us // 1000 .. " ms")
					end
				end
			end
		end
		-- The peak only grows: the first function past the limit is named.
		if not overLimit and SweepResidentKiB() >= 2 * 1024 * 1024 then
			overLimit = true
			check(false, "after " .. name .. " the process held " .. SweepResidentKiB() // 1024 .. " MiB")
		end
	end
	DebugPrint(string.format("sweep: %d functions, %d calls, slowest %s at %d ms, peak resident %d MiB (%d at the start)\n",
		#names, calls, slowestCall, slowest // 1000, SweepResidentKiB() // 1024, startPeak // 1024))
end

RunChecksOnAutorun(run, "sweep ok")
