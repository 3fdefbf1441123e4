-- Closures: shared upvalues, fresh upvalues per loop iteration, varargs.
local function counter()
	local n = 0
	return function() n = n + 1 return n end, function() return n end
end
local inc, get = counter()
inc() inc()
assert(get() == 2)

local fs = {}
for i = 1, 3 do fs[i] = function() return i end end
assert(fs[1]() == 1 and fs[3]() == 3)

local function pack(...) return select("#", ...), {...} end
local n, t = pack(1, nil, 3)
assert(n == 3 and t[3] == 3)

local function fib(k) if k < 2 then return k end return fib(k - 1) + fib(k - 2) end
assert(fib(20) == 6765)

-- Functions survive a dump and reload (through the engine's chunk format).
local f = load(string.dump(function(x) return x * 3 end))
assert(f(14) == 42)
local g = load(string.dump(function(...) return select("#", ...) end), "g", "b")
assert(g(1, 2, 3) == 3)
print("closures ok")
