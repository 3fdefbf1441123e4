-- Plane geometry through the engine: the convex hull of 1,000 random points
-- against a hull built here in Lua, and circles and crossings at their edges.
-- Prints "geometry ok" when every check held, else one "geometry check
-- failed" line per failure.

local failures = 0
local function check(ok, what)
	if not ok then
		failures = failures + 1
		DebugPrint("geometry check failed: " .. what .. "\n")
	end
end

-- A fixed-seed generator, so that every run draws the same points.
local seed = 12345
local function rand(n)
	seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
	return seed % n
end

-- Gift wrapping as the engine documents it: from the largest y (then the
-- smallest x), each next vertex leaving every point on its right; on a
-- line, the farthest point wins.
local function LuaHull(pts)
	local start = pts[1]
	for _, p in ipairs(pts) do
		if p:y() > start:y() or (p:y() == start:y() and p:x() < start:x()) then
			start = p
		end
	end
	local hull, cur = { start }, start
	while true do
		local cand
		for _, p in ipairs(pts) do
			if p:x() ~= cur:x() or p:y() ~= cur:y() then
				if not cand then
					cand = p
				else
					local ux, uy = cand:x() - cur:x(), cand:y() - cur:y()
					local vx, vy = p:x() - cur:x(), p:y() - cur:y()
					local cross = ux * vy - uy * vx
					if cross > 0 or (cross == 0 and vx * vx + vy * vy > ux * ux + uy * uy) then
						cand = p
					end
				end
			end
		end
		if not cand or (cand:x() == start:x() and cand:y() == start:y()) then
			return hull
		end
		hull[#hull + 1] = cand
		cur = cand
	end
end

local function run()
	local pts = {}
	for i = 1, 1000 do
		pts[i] = point(rand(200001) - 100000, rand(200001) - 100000)
	end
	local hull, expected = ConvexHull2D(pts), LuaHull(pts)
	check(#hull == #expected and #hull >= 3, "hull size " .. #hull .. " against " .. #expected)
	for i = 1, #expected do
		check(hull[i] == expected[i], "hull vertex " .. i)
	end
	check(GetPolyOrientation2D(hull) == -1, "hull orientation")
	local inside = 0
	for _, p in ipairs(pts) do
		if IsPointInsidePoly2D(p, hull) then
			inside = inside + 1
		end
	end
	check(inside >= 1000 - 2 * #hull, "points inside their hull: " .. inside)

	-- Circles: a tangent misses, one end inside gives one point, identical
	-- circles give nothing.
	check(IntersectLineWithCircle2D(point(-10, 5), point(10, 5), point(0, 0), 5) == false, "a tangent line")
	local p, q = IntersectSegmentWithCircle2D(point(0, 0), point(10, 0), point(0, 0), 5)
	check(p == point(5, 0) and q == nil, "one end inside")
	check(IntersectCircleWithCircle2D(point(0, 0), 5, point(0, 0), 5) == nil, "identical circles")
	check(IntersectCircleWithCircle2D(3, 4, 5, 3, 4, 5) == nil, "identical circles by numbers")

	-- Crossings: parallel segments, an end touching, halves away from zero,
	-- a ray without direction, a target abreast, the box maximum.
	local ok, x = IntersectSegmentWithSegment2D(point(0, 0), point(10, 0), point(0, 5), point(10, 5))
	check(ok == false and x == point(0, 0), "parallel segments")
	local r = { IntersectSegmentWithSegment2D(0, 0, 10, 0, 0, 5, 10, 5) }
	check(#r == 3 and r[1] == false and r[2] == 0 and r[3] == 0, "parallel segments by numbers")
	check(IntersectSegmentWithSegment2D(point(0, 0), point(10, 0), point(10, 0), point(10, 9)) == point(10, 0), "touching")
	check(IntersectLineWithLine2D(point(0, 0), point(10, 0), point(2, -1), point(3, 1)) == point(3, 0), "2.5 rounds to 3")
	check(IntersectLineWithLine2D(point(0, 0), point(10, 0), point(-2, -1), point(-3, 1)) == point(-3, 0), "-2.5 to -3")
	r = { IntersectRayWithSegment2D(point(0, 0), point(0, 0), point(5, -5), point(5, 5)) }
	check(#r == 1 and r[1] == false, "a ray without direction")
	check(IsBehind2D(point(0, 0), point(1, 0), point(0, 5)) == false, "abreast")
	local n = BoundSegmentInBox(point(50, 50), point(100, 50), box(0, 0, 100, 100))
	check(n == point(100, 50), "the box maximum is outside")

	if failures == 0 then
		DebugPrint("geometry ok\n")
	end
end

function Msg(m)
	if m ~= "Autorun" then
		return
	end
	run()
	quit()
end
