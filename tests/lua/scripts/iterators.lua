-- Generic for over native iterators: results, stack growth, errors, yields,
-- hooks and the C-stack limit.

-- Fewer results than loop variables give nils; more are dropped; none ends
-- the loop.
local function collect(f, s, c)
	local seen = {}
	for a, b, d in f, s, c do
		seen[#seen + 1] = tostring(a) .. "," .. tostring(b) .. "," .. tostring(d)
	end
	return table.concat(seen, ";")
end
assert(collect(next, {10}) == "1,10,nil")
assert(collect(table.unpack, {5, 6, 7, 8}) == "5,6,7")
assert(collect(ipairs({"x", "y"})) == "1,x,nil;2,y,nil")

-- An iterator that grows the stack while it runs: the frame's locals and the
-- loop's values stay where they belong.
local big = {}
for i = 1, 10000 do big[i] = i end
local before = "kept"
for a, b in table.unpack, big do
	assert(a == 1 and b == 2 and before == "kept")
	break
end

-- A loop of one variable takes the first result and ends on none, also
-- after an iterator that grew the stack.
local function first(f, s, c)
	local seen = {}
	for a in f, s, c do
		seen[#seen + 1] = tostring(a)
		if #seen == 3 then break end
	end
	return table.concat(seen, ";")
end
assert(first(string.gmatch("ab cd", "%a+")) == "ab;cd")
assert(first(ipairs({"x", "y"})) == "1;2")
assert(first(table.unpack, big) == "1;1;1")
assert(first(next, {}) == "")

-- An error inside the iterator reaches the caller's pcall, and the state
-- goes on working.
for _ = 1, 3 do
	local ok, e = pcall(function()
		for _ in error, "boom" do end
	end)
	assert(not ok and e:find("boom$"), e)
end
assert(collect(next, {1}) == "1,1,nil")

-- An iterator that yields: the resumed values become the loop's values.
local co = coroutine.wrap(function()
	local seen = {}
	for v in coroutine.yield, "s" do seen[#seen + 1] = v end
	return table.concat(seen, ",")
end)
assert(co() == "s")
assert(select(2, co("a")) == "a")
co("b")
assert(co(nil) == "a,b")

-- Call and return hooks see every call of the iterator, and a return hook
-- that the iterator itself sets sees its return.
local events = {}
debug.sethook(function(e) events[#events + 1] = e end, "cr")
for _ in next, {1, 2, 3} do end
debug.sethook()
assert(table.concat(events, " ") == "return call return call return call return call return call", table.concat(events, " "))
local returns = 0
for _ in debug.sethook, function() returns = returns + 1 end, "r" do end
debug.sethook()
assert(returns == 1, returns)

-- Each native iterator call counts once against the C-stack limit.
local depth, message = 0, nil
local function dive()
	depth = depth + 1
	for _, e in pcall, dive do
		message = message or e
		break
	end
end
dive()
assert(message:find("C stack overflow") and depth == 99, depth)
print("iterators ok")
