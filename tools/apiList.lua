-- The engine's script API as a list, written by a run of the engine whose
-- autorun this file is (tools/api-list makes the tree and runs it).
-- Once the start-up has finished ("Autorun": the object arena and the classes
-- exist by then) it writes "api-list.md" in the working folder: every global
-- function, every global table with its functions (or its values), the other
-- globals and the names of `const`, each sorted. The names that Lua 5.3's own libraries define are left out;
-- what the engine adds to those libraries (string.starts_with, io.listfiles)
-- is listed with its table.

-- Lua 5.3's own globals and the members of its own libraries.
local luaOwn = {
	_G = {
		"_G", "_VERSION", "assert", "collectgarbage", "dofile", "error", "getmetatable", "ipairs", "load",
		"loadfile", "next", "pairs", "pcall", "print", "rawequal", "rawget", "rawlen", "rawset", "require",
		"select", "setmetatable", "tonumber", "tostring", "type", "xpcall",
	},
	coroutine = { "create", "isyieldable", "resume", "running", "status", "wrap", "yield" },
	debug = {
		"debug", "gethook", "getinfo", "getlocal", "getmetatable", "getregistry", "getupvalue", "getuservalue",
		"sethook", "setlocal", "setmetatable", "setupvalue", "setuservalue", "traceback", "upvalueid",
		"upvaluejoin",
	},
	io = { "close", "flush", "input", "lines", "open", "output", "popen", "read", "stderr", "stdin", "stdout",
		"tmpfile", "type", "write" },
	math = { "abs", "acos", "asin", "atan", "ceil", "cos", "deg", "exp", "floor", "fmod", "huge", "log", "max",
		"maxinteger", "min", "mininteger", "modf", "pi", "rad", "random", "randomseed", "sin", "sqrt", "tointeger",
		"type", "ult" },
	os = { "clock", "date", "difftime", "execute", "exit", "getenv", "remove", "rename", "setlocale", "time",
		"tmpname" },
	package = { "config", "cpath", "loaded", "loadlib", "path", "preload", "searchers", "searchpath" },
	string = { "byte", "char", "dump", "find", "format", "gmatch", "gsub", "len", "lower", "match", "pack",
		"packsize", "rep", "reverse", "sub", "unpack", "upper" },
	table = { "concat", "insert", "move", "pack", "remove", "sort", "unpack" },
	utf8 = { "char", "charpattern", "codepoint", "codes", "len", "offset" },
}
local isLuaOwn = {}
for library, names in pairs(luaOwn) do
	local set = {}
	for _, name in ipairs(names) do
		set[name] = true
	end
	isLuaOwn[library] = set
end

-- The globals this file defines itself.
local ours = { Msg = true }

local function SortedNames(t, keep)
	local names = {}
	for name, value in next, t do
		if type(name) == "string" and keep(name, value) then
			names[#names + 1] = name
		end
	end
	-- Without regard to case, so that each letter's names stand together.
	table.sort(names, function(a, b)
		local la, lb = a:lower(), b:lower()
		if la ~= lb then
			return la < lb
		end
		return a < b
	end)
	return names
end

-- Names as one line per first letter, each in backticks.
local function ByLetter(names, out)
	local line, letter = nil, nil
	for _, name in ipairs(names) do
		local first = name:sub(1, 1):upper()
		if first ~= letter then
			if line then
				out[#out + 1] = table.concat(line, " ")
			end
			letter, line = first, { "- **" .. first .. "**" }
		end
		line[#line + 1] = "`" .. name .. "`"
	end
	if line then
		out[#out + 1] = table.concat(line, " ")
	end
end

local function Backticked(line, names)
	for _, name in ipairs(names) do
		line[#line + 1] = "`" .. name .. "`"
	end
	return table.concat(line, " ")
end

local function ApiList()
	local functions = SortedNames(_G, function(name, value)
		return type(value) == "function" and not isLuaOwn._G[name] and not ours[name]
	end)
	local values = SortedNames(_G, function(name, value)
		return type(value) ~= "function" and type(value) ~= "table" and not isLuaOwn._G[name]
	end)
	local withFunctions, withValues = {}, {}
	local functionCount = 0
	for _, name in ipairs(SortedNames(_G, function(name, value) return type(value) == "table" and name ~= "_G" and name ~= "const" end)) do
		local own = isLuaOwn[name] or {}
		local members = SortedNames(_G[name], function(member, value) return type(value) == "function" and not own[member] end)
		local fields = SortedNames(_G[name], function(member, value) return type(value) ~= "function" and not own[member] end)
		if #members > 0 then
			withFunctions[#withFunctions + 1] = { name, members, fields }
			functionCount = functionCount + #members
		elseif not isLuaOwn[name] then
			withValues[#withValues + 1] = { name, fields }
		end
	end
	local constants = SortedNames(const, function() return true end)

	local out = {
		string.format("%d global functions, %d tables with %d functions, %d tables of values, %d constants.",
			#functions, #withFunctions, functionCount, #withValues, #constants),
		"",
		"### Global functions",
		"",
	}
	ByLetter(functions, out)
	out[#out + 1] = ""
	out[#out + 1] = "### Tables of functions"
	out[#out + 1] = ""
	for _, t in ipairs(withFunctions) do
		local line = Backticked({ "- `" .. t[1] .. "`:" }, t[2])
		if #t[3] > 0 then
			line = Backticked({ line, "; values:" }, t[3])
		end
		out[#out + 1] = line
	end
	out[#out + 1] = ""
	out[#out + 1] = "### Tables of values and other globals"
	out[#out + 1] = ""
	for _, t in ipairs(withValues) do
		out[#out + 1] = #t[2] > 0 and Backticked({ "- `" .. t[1] .. "`:" }, t[2]) or ("- `" .. t[1] .. "`: empty at start")
	end
	out[#out + 1] = Backticked({ "- globals:" }, values)
	out[#out + 1] = ""
	out[#out + 1] = "### Constants (`const.`)"
	out[#out + 1] = ""
	ByLetter(constants, out)
	return table.concat(out, "\n") .. "\n"
end

function Msg(message)
	if message ~= "Autorun" then
		return
	end
	local file, err = io.open("api-list.md", "w")
	if not file then
		print("api list: " .. tostring(err))
		SetExitCode(1)
	else
		file:write(ApiList())
		file:close()
		print("api list: written")
	end
	quit()
end
