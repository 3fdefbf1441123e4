-- String building: concatenation of numbers and pieces, tostring, a string
-- grown one piece at a time, and joining with table.concat.
local lines = {}
for i = 1, 100000 do
  lines[#lines + 1] = "item " .. i .. ": " .. (i * 3) .. "/" .. tostring(i % 17) .. "."
end
local text = table.concat(lines, "\n")
local grown = ""
for i = 1, 20000 do grown = grown .. (i % 10) end
assert(#grown == 20000 and #text > 1000000)
