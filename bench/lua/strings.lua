-- String building, formatting and pattern matching.
local parts = {}
for i = 1, 200000 do parts[#parts + 1] = string.format("%d:%s;", i, ("x"):rep(i % 7)) end
local text = table.concat(parts)
local count = 0
for n, xs in text:gmatch("(%d+):(x*);") do count = count + #xs end
assert(count > 0)
local upper = text:sub(1, 100000):upper():gsub("X", "y")
assert(#upper == 100000)
