-- Float arithmetic and the math library.
local x, s = 0.5, 0.0
for i = 1, 3000000 do
	x = x * 1.0000001 + 0.25
	s = s + math.sin(i * 0.001) * math.sqrt(i) / x
end
assert(s == s)
