-- Closures, upvalues, varargs and coroutines.
local function counter() local n = 0 return function(d) n = n + (d or 1) return n end end
local total = 0
for i = 1, 200000 do local c = counter() c() total = total + c(i) end
local function sum(...) local s = 0 for i = 1, select("#", ...) do s = s + select(i, ...) end return s end
for i = 1, 100000 do total = total + sum(i, 1, 2, 3) end
local co = coroutine.wrap(function() for i = 1, 200000 do coroutine.yield(i) end end)
for i = 1, 200000 do total = total + co() end
assert(total > 0)
