-- Object queries on a small map: turns, distances and material slots read
-- through the object methods. Natives of the test: NativeMakeMap(folder),
-- NativeCrate(x, y) (an object of the class "QueryCrate" on the ground) and
-- NativeSetOrientation(object, angle, x, y, z) (its stored angle and axis).
-- Prints "object queries ok" when every check held, else one
-- "object query check failed" line per failure.

local failures = 0
local function check(ok, what)
	if not ok then
		failures = failures + 1
		DebugPrint("object query check failed: " .. what .. "\n")
	end
end

local function run(folder)
	ReloadStaticClass("QueryCrate", {})
	QueryCrate = setmetatable({}, { __index = g_CObjectFuncs })
	QueryCrate.__index = QueryCrate
	NativeMakeMap(folder)
	local a, b = NativeCrate(1000, 1000), NativeCrate(101001, 1000)

	-- Turns: stored angles in signed form, a zero axis, bad calls.
	for _, c in ipairs({ { 10800, 10800 }, { 10801, -10799 }, { 21599, -1 } }) do
		NativeSetOrientation(a, c[1], 0, 0, 4096)
		check(a:GetAngle() == c[1] and a:GetAngleLocal() == c[2], "local angle of " .. c[1])
	end
	NativeSetOrientation(a, 0, 0, 0, 0)
	check(a:GetAxisLocal() == point(4096, 0, 0), "a zero axis renormalised")
	check(a:GetVisualAxisLocal() == point(0, 0, 0), "a zero axis as stored")
	check(a:GetVisualAngle("5") == 0, "a string as time offset")
	check(g_CObjectFuncs.GetAxis() == point(0, 0, 4096), "the axis of no object")
	NativeSetOrientation(a, 0, 0, 0, 4096)

	-- Distances: wide squares, invalid points, nearness and bad calls.
	check(a:GetDist(b) == 100000, "100001 apart")
	check(a:GetDist(point(-2147483648, 0, 0)) == 2147483647, "an invalid point")
	check(a:GetDist(box(0, 0, 0, 2000, 2000, 100)) == 0, "inside a box")
	check(a:IsCloser(b) and not a:IsCloser(b, 0) and not a:IsCloser(b, 100001) and a:IsCloser(b, 100002), "nearness")
	check(a:IsCloser(b, -1) == false, "a negative limit")
	check(a:GetDist(5) == 0, "a single number")
	check(a:IsEqualPos2D(1000, 1000) and not a:IsEqualPos(1000, 1000, 0), "equal positions on the ground")

	-- Material slots and the network hash.
	a:SetMetallic3(200)
	check(a:GetMetallic3() == -56, "metallic 200")
	a:SetColor1(0xFF0000)
	check(a:GetColor1() == 4294901760, "red")
	b:SetColor2(0x808080)
	check(b:GetColor2() == 0 and b:GetComponentFlags() == a:GetComponentFlags() - 4, "the neutral colour")
	b:SetRoughness1(5)
	check(b:GetColor3() == 0xFFC8C8C8 and b:GetRoughness1() == 5, "roughness 5")
	check(select("#", a:NetUpdateHash(1, 2)) == 0, "a hash without gofSyncObject")

	if failures == 0 then
		DebugPrint("object queries ok\n")
	end
end

function Msg(m)
	if m ~= "Autorun" then
		return
	end
	run(QueryMapFolder)
	quit()
end
