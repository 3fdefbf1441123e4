-- Integer and float conversions. The core floors floats that it converts to
-- integers, where stock Lua only accepts floats with an exact integer value.
assert(math.type(1) == "integer" and math.type(1.0) == "float")
assert(3 // 2 == 1 and -3 // 2 == -2 and 3.0 // 2 == 1.0)
assert(7 % -3 == -2 and -7 % 3 == 2)
assert(math.maxinteger + 1 == math.mininteger)
assert(1 / 0 == math.huge and -1 / 0 == -math.huge)
assert(0x10 == 16 and 0xA.8p0 == 10.5)
assert(math.tointeger(3.0) == 3)
assert(2^2 == 4.0 and math.type(2^2) == "float")

-- Flooring: 2.7 reads as 2 and -2.5 as -3 wherever an integer is needed.
assert(string.rep("x", 2.7) == "xx" and math.tointeger(-2.5) == -3)
assert(("abcdef"):sub(2.9, 4.5) == "bcd")
assert(3.7 | 0 == 3 and -2.5 | 0 == -3)
assert(string.format("%d", 2.7) == "2")
assert(({10, 20, 30})[2.0] == 20)
assert(select(-1.5, "a", "b") == "a")
local t = {} for i = 1.5, 3 do t[#t + 1] = i end
assert(#t == 2 and t[1] == 1.5)

-- Only conversions floor: an integer and a float are equal when they are
-- the same number, so keys that floor alike stay apart and a walk of their
-- table ends.
assert(0.5 ~= 0 and -0.5 ~= -1 and 1e-300 ~= 0 and 1.0 == 1 and -3.0 == -3 and 2^53 == 1 << 53)
assert(not rawequal(0.5, 0) and rawequal(2.0, 2) and 2^63 ~= math.mininteger)
local keys, count = {}, 0
for i = -40, 0 do keys[i] = i keys[i + 0.5] = i + 0.5 keys[i + 1e-9] = -i end
for i = -40, 0 do assert(keys[i] == i and keys[i + 0.5] == i + 0.5 and keys[i + 1e-9] == -i) end
for _ in pairs(keys) do count = count + 1 if count > 123 then break end end
assert(count == 123)

-- Integers as text: tostring, concatenation and the plain and modified
-- formats agree on every digit count and sign, the extremes included.
for _, case in ipairs({
  {0, "0"}, {7, "7"}, {-7, "-7"}, {10, "10"}, {99, "99"}, {-100, "-100"},
  {123456789, "123456789"}, {1000000000000, "1000000000000"},
  {math.maxinteger, "9223372036854775807"}, {math.mininteger, "-9223372036854775808"},
}) do
  local n, text = case[1], case[2]
  assert(tostring(n) == text and "" .. n == text and n .. "|" == text .. "|")
  assert(string.format("%d", n) == text and string.format("%i", n) == text)
  assert(string.format("<%25d>", n) == "<" .. (" "):rep(25 - #text) .. text .. ">")
end
assert(string.format("%5d|%-3d|%x|%c", 42, 7, 255, 65) == "   42|7  |ff|A")

local ok = pcall(function() return 1 | 2^63 end)
assert(not ok) -- out of the integer range
print("numbers ok")
