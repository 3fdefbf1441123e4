-- Method calls on objects: a class through its metatable's __index, and a
-- derived class that reaches the base class's methods one __index further.
local Point = {}
Point.__index = Point
function Point.new(x, y) return setmetatable({x = x, y = y}, Point) end
function Point:add(o) return Point.new(self.x + o.x, self.y + o.y) end
function Point:len2() return self.x * self.x + self.y * self.y end

local Walker = setmetatable({}, {__index = Point})
Walker.__index = Walker
function Walker.new() local w = Point.new(0, 0); w.steps = 0; return setmetatable(w, Walker) end
function Walker:step(d) self.steps = self.steps + 1; self.x = self.x + d; return self end

local p, w, sum = Point.new(1, 2), Walker.new(), 0
for i = 1, 2000000 do
  sum = sum + p:len2() + w:len2()
  w:step(1):step(-1)
  if i % 16 == 0 then p = p:add(Point.new(1, 1)) end
end
assert(w.steps == 4000000 and sum > 0)
