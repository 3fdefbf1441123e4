-- Table construction, hashing, sorting and the collector.
local t = {}
for i = 1, 300000 do t[i] = {id = i, key = (i * 7919) % 300007, name = "n" .. i} end
table.sort(t, function(a, b) return a.key < b.key end)
local index = {}
for _, v in ipairs(t) do index[v.name] = v end
local sum = 0
for i = 1, 300000, 3 do sum = sum + index["n" .. i].key end
assert(sum > 0)
