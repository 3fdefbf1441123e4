-- The engine's memory savegames, desktop, system, conversion and utility
-- functions in one headless run. The test prepends SaveFolder (a writable
-- folder, ending in "/") and registers NativeSetPick(paths or nil), which
-- answers the next picker, NativeLastPick(), a table of what that picker
-- was asked, and NativeOpened(), the addresses handed to the desktop.
-- Prints "system functions ok" when every check held, else one "system
-- check failed" line per failure; the run ends with quit().

local failures = 0
local function check(ok, what)
	if not ok then
		failures = failures + 1
		DebugPrint("system check failed: " .. what .. "\n")
	end
end

local function count(...) return select("#", ...) end
-- An integer prints without a decimal point.
local function isInteger(v) return type(v) == "number" and not tostring(v):find("[.en]") end
local function abs(v) return v < 0 and -v or v end

local function ReadAll(path)
	local f = io.open(path, "rb")
	if not f then return nil end
	local text = f:read("*a")
	f:close()
	return text
end

local function WriteAll(path, text)
	local f = io.open(path, "wb")
	if not f then return false end
	f:write(text)
	f:close()
	return true
end

local function MemorySavegames()
	local err, path = MemorySavegameCreateEmpty()
	check(err == "Allocation Error" and path == "", "no size yet: " .. tostring(err) .. " " .. tostring(path))
	check(MemorySaveGameSize() == 0 and count(MemorySaveGamePStr(0, 10)) == 0, "no block: size 0, no pstr")
	SetEngineVar("config.", "MemorySavegameSize", 0)
	SetEngineVar("config.", "MemorySavegameSize", -5)
	check(MemorySavegameCreateEmpty() == "Invalid Parameter", "a size below 1 is refused")

	SetEngineVar("config.", "MemorySavegameSize", 256 * 1024)
	err, path = MemorySavegameCreateEmpty()
	check(err == false and path == "memorysave0/", "first mount: " .. tostring(err) .. " " .. tostring(path))
	err, path = MemorySavegameCreateEmpty()
	check(err == false and path == "memorysave1/" and MemorySaveGameVersion() == 2, "second mount")

	-- A file written under the mount survives the trip to disk and back.
	local content = string.rep("savegame bytes ", 500)
	check(WriteAll(path .. "game.sav", content), "writing through the mount")
	check(ReadAll(path .. "game.sav") == content, "reading through the mount")
	local size = MemorySaveGameSize()
	check(size > #content, "the block holds the file: " .. size)
	local before = MemorySaveGamePStr(0, size)
	check(SaveFromMemory_Desktop(SaveFolder .. "mem/one.dat", "") == false, "saving the block")
	check(UnmountMemory_Desktop() == false and UnmountMemory_Desktop() == false, "unmounting twice")
	err, path = LoadToMemory_Desktop(SaveFolder .. "mem/one.dat")
	check(err == false and path == "memorysave2/", "loading: " .. tostring(err) .. " " .. tostring(path))
	check(ReadAll(path .. "game.sav") == content, "the loaded file reads the same")
	check(not WriteAll(path .. "other.sav", "x"), "a loaded savegame is read-only")
	err, path = MountToMemory_Desktop(SaveFolder .. "mem/one.dat")
	check(err == false and path == "memorysave3/" and ReadAll(path .. "game.sav") == content, "mounting the file")

	-- A pstr taken before the block changes keeps its bytes.
	check(#before == size, "the pstr has the block's size")
	local head = tostring(before):sub(1, 16)
	check(MemorySavegameCreateEmpty() == false and MemorySaveGameSize() < size, "the block was emptied")
	check(#before == size and tostring(before):sub(1, 16) == head, "the pstr outlives the change")
	check(#MemorySaveGamePStr(size * 10, 5) == 0 and #MemorySaveGamePStr(-3, 4) == 4, "offsets are clamped")

	-- Data as a savegame.
	err, path = MemorySavegameCreate(before)
	check(err == false and path == "memorysave5/" and ReadAll(path .. "game.sav") == content, "data from a pstr")
	check(MemorySavegameCreate({}) == "data", "a table is no data")
	check(MemorySavegameCreate(string.rep("x", 300 * 1024)) ~= false, "data over the size")
	err, path = MemorySavegameCreate("not a pool")
	check(type(err) == "string" and path == "memorysave6/", "data that is no pool: " .. tostring(err) .. " " .. path)
	check(WriteAll(path .. "new.sav", "y"), "after bad data an empty writable savegame is mounted")
	err, path = LoadToMemory_Desktop(SaveFolder .. "missing/none.dat")
	check(err == "Path Not Found" and path == "memorysave6/", "a missing folder: " .. tostring(err))
	check(LoadToMemory_Desktop(SaveFolder .. "none.dat") == "File Not Found", "a missing file")
	-- Loading over a savegame with unflushed writes keeps the loaded data whole.
	err, path = LoadToMemory_Desktop(SaveFolder .. "mem/one.dat")
	check(err == false and ReadAll(path .. "game.sav") == content, "loading over unflushed writes")
	local _, fresh = MemorySavegameCreateEmpty()
	check(WriteAll(fresh .. "w.sav", "w"), "writing into a fresh savegame")
	err, path = MemorySavegameCreate(before)
	check(err == false and ReadAll(path .. "game.sav") == content, "data over unflushed writes")
end

local function Desktop()
	CopyToClipboard("abcdef")
	check(GetFromClipboard(3) == "abc" and GetFromClipboard() == "abcdef", "clipboard limits")
	CopyToClipboard(string.rep("\u{e9}", 2000))
	check(GetFromClipboard() == string.rep("\u{e9}", 1024), "the default limit is 1024 units")

	NativeSetPick({"/home/u/a.b"})
	check(OpenBrowseDialog("/home/u", "A|*.a|B|*.b") == "/home/u/a.b", "a single file")
	local asked = NativeLastPick()
	check(asked.fileName == "*.a" and asked.filters == 2 and asked.mustExist and not asked.multiSelect,
		"the first pattern is proposed: " .. tostring(asked.fileName))
	NativeSetPick({"x"})
	OpenBrowseDialog("/home/u", "A|*.a", nil, nil, "name.txt")
	asked = NativeLastPick()
	check(asked.fileName == "name.txt" and not asked.mustExist, "an explicit nil is false before a further argument")
	NativeSetPick({"\\\\srv\\a\\b"})
	check(OpenBrowseDialog("/", "*.*") == "\\\\srv/a/b", "a network path keeps its two backslashes")
	NativeSetPick({"/d/one", "/d/two", "/d/three"})
	local picked = OpenBrowseDialog("/d", "All|*.*", true, true)
	check(type(picked) == "table" and #picked == 3 and picked[3] == "/d/three", "a multi-select table")
	NativeSetPick(nil)
	check(count(OpenBrowseDialog("/d", "All|*.*")) == 0, "a cancelled picker returns nothing")
	NativeSetPick({"/chosen"})
	check(OpenBrowseDialog("/start", "folder") == "/chosen" and NativeLastPick().folder, "the folder picker")
	check(NativeLastPick().start == "/start", "the folder picker opens on the folder")
	local nothing, overflow = OpenBrowseDialog("/d", "A|*.a", true, false, string.rep("n", 5000))
	check(nothing == nil and overflow == "UTF8 buffer overflow", "a name over the buffer")
	check(count(OpenBrowseDialog("/d")) == 1, "too few arguments answer nil")

	SystemMessageBox("Caption", "100%s done")
	OpenAddress("https://example.com/a")
	OpenAddress("file:///etc/passwd")
	OpenAddress("http://example.com/b")
	local opened = NativeOpened()
	check(#opened == 2 and opened[1] == "https://example.com/a" and opened[2] == "http://example.com/b",
		"only web addresses are opened")

	check(MountFolder("layered/", "lower") == false and MountFolder("layered/", "upper", "priority:high,seethrough") == false,
		"mounting the layers")
	check(IsFolder("layered/only") == true, "a folder of the lower mount only")
	check(IsFolder("layered/only/file.txt") == false and IsFolder("layered/none") == false, "files and missing paths")
	check(IsFolder() == false, "IsFolder without a path")
end

local function System()
	local date = GetDate()
	check(#date == 24 and date:match("%d%d%d%d$") and not date:find("\n"), "GetDate: " .. date)
	local memory = GetMemoryInfo()
	check(isInteger(memory.total) and memory.total > 0 and memory.used >= 0 and memory.used <= 100, "GetMemoryInfo")
	local a, b, c = gettablesizes({})
	check(a == 22 and b == 0 and c == 1, "sizes of {}: " .. tostring(a) .. " " .. tostring(b) .. " " .. tostring(c))
	a, b, c = gettablesizes({1, 2, 3, 4})
	check(a == 58 and b == 4 and c == 1, "sizes of {1, 2, 3, 4}")
	check(count(gettablesizes(7)) == 0, "sizes of a number: nothing")
	check(GetAssetFileRevision("a.txt") == 0 and GetAssetFileModificationTime("a.txt") == 0, "asset revisions")
	check(GetAssetFileRevision() == nil, "GetAssetFileRevision without a path")
	check(GetOSName():sub(1, 6) == "Linux ", "GetOSName: " .. tostring(GetOSName()))
	check(type(GetComputerName()) == "string" and #GetUsername() > 0, "computer and user")
	local heap, range = GetLuaMemoryInfo()
	check(heap > 0 and range == 4294967296, "script heap")
	check(GetMaxStrIDMemoryStats() > 0 and count(ResetMemStats()) == 0, "string pages")
	check(type(IsDebuggerPresent()) == "boolean", "debugger")
	local sum, stamp = ExeChecksumAndTimestamp()
	check(isInteger(sum) and sum > 0 and isInteger(stamp), "checksum and time stamp")
end

local function Conversions()
	local cases = {
		{NumberToString(1500, 1000, "%.1f"), "1.5"},
		{NumberToString("12abc", 1, "%.0f"), "12"},
		{NumberToString(16777217), "16777216.000000"},
		{NumberToString(5, nil, nil), "5.000000"},
		{NumberToString(7, 0), "0"},
		{NumberToString(7, 1, "%s"), "0"},
		{NumberToString(7, 1, "%f %f"), "0"},
		{NumberToString(7, 1, "%5.2f%%"), " 7.00%"},
		{NumberToString({}), "0"},
		{StringToNumber("1.5", 1000), 1500},
		{StringToNumber("-0.0019", 1000), -1},
		{StringToNumber(7, 3), 21},
		{StringToNumber("1e30", 1000), 2147483647},
		{AngleDiff(0, 21599), 1},
		{AngleDiff(10800, 0), 10800},
		{AngleDiff(0, 10800), 10800},
		{AngleDiff(100, 43300), 0},
		{AngleDiff(1), 0},
		{ColorSRGB2Lin(0xFF808080), -13158601},
		{ColorLin2SRGB(), 0},
		{ColorSRGB2Lin(0x00FFFFFF, 255, 1000000000), 0x00FFFFFF},
		{ColorSRGB2Lin(0x00808080, 0), 0},
		{CalcBrightnessFromSliderPos(0), 1000},
		{CalcBrightnessFromSliderPos(1000), 500},
		{CalcSliderPosFromBrightness(1000), 0},
		{CalcSliderPosFromBrightness(500), 999}, -- single precision
	}
	for i, case in ipairs(cases) do
		check(case[1] == case[2], "conversion " .. i .. ": " .. tostring(case[1]) .. " for " .. tostring(case[2]))
	end
	check(ColorSRGB2Lin("x") == nil, "a colour that is no number")
	check(type(ThousandsSeparator()) == "string", "ThousandsSeparator")
	check(not pcall(LogOnlyPrint, {}), "LogOnlyPrint raises for a table")
	LogOnlyPrint(42)
end

local function Utilities()
	local cells = {}
	RasterizeLine(point(0, 0), point(3, 1), function(p) cells[#cells + 1] = tostring(p) end)
	check(table.concat(cells, " ") == "(1, 0) (2, 1) (3, 1)", "a flat line: " .. table.concat(cells, " "))
	cells = {}
	RasterizeLine(point(0, 0), point(0, -2), function(p) cells[#cells + 1] = tostring(p) end)
	check(table.concat(cells, " ") == "(0, -1) (0, -2)", "a vertical line")
	local calls = 0
	RasterizeLine(point(0, 0), point(9, 9), function() calls = calls + 1 return false end)
	RasterizeLine(point(4, 4), point(4, 4), function() calls = calls + 1 end)
	check(calls == 1, "false stops the walk and a point walks nowhere")
	check(RasterizeLine(point(0, 0), point(1, 1), 5) == false, "no function")

	check(PerformanceMarker(0) == false and PerformanceMarker(129) == false, "markers out of range")
	check(count(PerformanceMarker(128)) == 0, "a marker is set")
	local elapsed = GetPerformanceMarkerElapsedTime(128)
	check(isInteger(elapsed) and elapsed >= 0 and elapsed < 10000, "elapsed time " .. tostring(elapsed))

	local f = load("\n\n\n\n\n\n\n\n\nreturn function()\n  error('here')\nend", "=orig")()
	check(SetFuncDebugInfo("moved.lua", 100, f) == f, "SetFuncDebugInfo returns f")
	pcall(f) -- the report of its error names moved.lua at line 101
	check(debug.getinfo(f, "S").linedefined == 100, "linedefined moved")
	check(count(SetFuncDebugInfo("x", 1)) == 0 and SetFuncDebugInfo("x", 1, print) == print, "native functions")

	local seen, depths, parentsOk = 0, {}, true
	BreadthFirstSearch(point(1, 1), 3, 3, function(x, y, depth, px, py)
		seen = seen + 1
		depths[depth] = (depths[depth] or 0) + 1
		if depth > 0 and abs(x - px) + abs(y - py) ~= 1 then parentsOk = false end
		if depth == 0 and (px ~= 1 or py ~= 1) then parentsOk = false end
		return true
	end)
	check(seen == 9 and depths[0] == 1 and depths[1] == 4 and depths[2] == 4 and parentsOk, "a 3 x 3 flood")
	local one = 0
	BreadthFirstSearch(point(1, 1), 3, 3, function() one = one + 1 end)
	BreadthFirstSearch(point(1, 1), 3, 3, function() one = one + 1 return "break" end)
	BreadthFirstSearch(point(7, 1), 3, 3, function() one = one + 1 end)
	check(one == 2, "a refused or break start is one call, a start off the grid none")
	local far = 0
	BreadthFirstSearch(point(0, 0), 40, 40, function(x, y) if y >= 32 then far = far + 1 end return true end)
	check(far == 40 * 8, "rows past the first strip: " .. far)
	local offered = {}
	BreadthFirstSearch(point(0, 0), 2, 2, function(x, y)
		local key = x .. "," .. y
		check(not offered[key], "offered twice: " .. key)
		offered[key] = true
		return x == 0 and y == 0
	end)
	check(BreadthFirstSearch(point(0, 0), 0, 3, print) == nil, "width 0 is refused")
	check(BreadthFirstSearch(point(0, 0), 3) == nil, "too few arguments")
end

function Msg(m)
	if m ~= "Autorun" then return end
	for _, part in ipairs{MemorySavegames, Desktop, System, Conversions, Utilities} do
		local ok, err = pcall(part)
		check(ok, tostring(err))
	end
	if failures == 0 then
		DebugPrint("system functions ok\n")
	end
	quit()
end
