-- Calls, returns, comparisons and table reads of the interpreter loop: the
-- short paths it takes for the common cases give what the general ones give.

-- Argument and result counts of script and native callees.
local function three(a, b, c) return a, b, c end
local function none() end
local function all(...) return ... end
local function count(...) return select("#", ...) end
assert(count(three(1)) == 3 and select(2, three(1)) == nil)
assert(count(three(1, 2, 3, 4)) == 3)
assert(count(none()) == 0 and none() == nil)
local a, b, c, d = three(1, 2)
assert(a == 1 and b == 2 and c == nil and d == nil)
assert(count(all(1, nil, 3, nil)) == 4)
assert(#{string.byte("abcd", 1, -1)} == 4 and count(string.byte("", 1)) == 0)
local x, y = string.byte("a")
assert(x == 97 and y == nil)
local function tail(n) if n == 0 then return string.byte("xyz", 1, 3) end return tail(n - 1) end
assert(count(tail(50)) == 3)
local callable = setmetatable({}, {__call = function(self, v) return v * 2 end})
assert(callable(21) == 42)

-- Recursion deep enough to grow the stack many times, through script and
-- native frames.
local function depth(n) if n == 0 then return 0 end return 1 + depth(n - 1) end
assert(depth(50000) == 50000)
local function viaNative(n) if n == 0 then return "end" end return select(2, pcall(viaNative, n - 1)) end
assert(viaNative(150) == "end")
local ok, e = pcall(function() local function down() return 1 + down() end return down() end)
assert(not ok and e:find("stack overflow"), e)

-- Call and return hooks see every call and return, script and native.
local events = {}
debug.sethook(function(e) events[#events + 1] = e end, "cr")
three(math.abs(-1))
debug.sethook()
assert(table.concat(events, " ") == "return call return call return call", table.concat(events, " "))

-- Order and equality: integers, floats, both mixed, strings and metamethods.
local nan = 0 / 0
local big = math.maxinteger
local lessThan = {
	{1, 2, true}, {2, 1, false}, {2, 2, false}, {-1.5, 1.5, true}, {2.5, 2.5, false}, {1, 1.5, true}, {2.0, 1, false},
	{big, 2.0 ^ 63, true}, {big - 1, big + 0.0, true}, {nan, 1, false}, {1, nan, false}, {nan, nan, false},
	{"a", "b", true}, {"b", "a", false}, {"a\0b", "a\0c", true},
}
for _, case in ipairs(lessThan) do
	local l, r, want = case[1], case[2], case[3]
	assert((l < r) == want and (r > l) == want, tostring(l) .. " < " .. tostring(r))
	local equal = l == r
	assert((l <= r) == (want or equal) and (r >= l) == (want or equal), tostring(l) .. " <= " .. tostring(r))
end
assert(1 == 1.0 and 2 ~= 3.0 and big ~= 2.0 ^ 63 and nan ~= nan and "1" ~= 1)
local order = {__lt = function(p, q) return p.v < q.v end, __le = function(p, q) return p.v <= q.v end,
	__eq = function(p, q) return p.v == q.v end}
local p, q, r = setmetatable({v = 1}, order), setmetatable({v = 2}, order), setmetatable({v = 1}, order)
assert(p < q and p <= r and not (q <= p) and p == r and p ~= q)
for _, bad in ipairs({function() return 1 < "2" end, function() return {} <= 1 end, function() return nil < 1 end}) do
	local ok2, message = pcall(bad)
	assert(not ok2 and message:find("attempt to compare"), message)
end

-- Table reads by integer, float and string keys, in and out of the array part.
local t = {10, 20, 30, [0] = "zero", [-1] = "minus", [2 ^ 53] = "far", key = "k", [3.5] = "float"}
for _, case in ipairs({{1, 10}, {3, 30}, {3.0, 30}, {4, nil}, {0, "zero"}, {-1, "minus"}, {2 ^ 53, "far"},
	{math.tointeger(2 ^ 53), "far"}, {"key", "k"}, {3.5, "float"}, {"1", nil}}) do
	assert(t[case[1]] == case[2], tostring(case[1]))
end
local long = string.rep("L", 60)
t[long] = "long"
assert(t[string.rep("L", 60)] == "long")
local fallback = setmetatable({}, {__index = function(_, k) return k end})
assert(fallback[7] == 7 and fallback.name == "name")

-- Arithmetic that converts an integer operand to a float.
assert(3 * 0.5 == 1.5 and 0.5 + 1 == 1.5 and 1 / 2 == 0.5 and "10" * 2 == 20 and math.type(2 * 1.0) == "float")
print("calls ok")
