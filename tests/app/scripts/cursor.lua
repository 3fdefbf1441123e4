-- The cursor functions in an engine run on a small flat map rendered
-- headless: the max camera looks down on the map, the frames store the
-- terrain point under the mouse, and that point lands back on the mouse's
-- pixel; an object placed there is the object under the cursor. The run
-- defines MapFolder, NativeMakeMap(folder), NativeHandOver() (the map's
-- terrain to the renderer, as a map change does) and NativeBox(x, y) (an object
-- whose every ray through its 3 x 3 x 20 m box hits). Each failed check
-- prints "cursor check failed: <what>"; the run prints "cursor ok" when none
-- failed and quits whatever happens.
local failures = 0
local scriptCheck = ScriptChecks("cursor")
local function check(ok, what)
	if not ok then failures = failures + 1 end
	scriptCheck(ok, what)
end

function IsCameraLocked() return false end
function CollideLuaObjectGetBBox() return box(-1500, -1500, 0, 1500, 1500, 20000) end
function CollideLuaObjectTestRay() return true end

InitRenderEngine()

local function run()
	check(GetTerrainCursor() == nil, "no terrain cursor without a map")
	ReloadStaticClass("CollideLuaObject", {})
	CollideLuaObject = setmetatable({}, { __index = g_CObjectFuncs })
	CollideLuaObject.__index = CollideLuaObject
	NativeMakeMap(MapFolder)
	NativeHandOver()
	SetRenderMode("scene")
	WaitUntil(function() return GetRenderMode() == "scene" end)
	terminal.SetMousePos(point(600, 400))
	local eye, lookAt = point(19200, 17200, 40000), point(19200, 19200, 0)
	cameraMax.Activate(1)
	cameraMax.SetCamera(eye, lookAt)
	-- The view's camera takes the placement at a frame of its own, and a
	-- frame after that one stores the cursor it sees under the mouse.
	local placed = GameToScreenFromView(eye, lookAt, lookAt)
	WaitUntil(function()
		local _, x, y = GameToScreenXY(lookAt)
		return x == placed:x() and y == placed:y()
	end)
	WaitFrames(2)

	local mouse = terminal.GetMousePos()
	local cursor = GetTerrainCursor()
	check(cursor ~= nil, "a terrain cursor on the map")
	local inFront, pixel = GameToScreen(cursor)
	check(inFront, "the cursor point is in front of the camera")
	local function near(a, b) return a - b <= 1 and b - a <= 1 end
	check(pixel and near(pixel:x(), mouse:x()) and near(pixel:y(), mouse:y()),
		"the cursor point lands on the mouse: " .. tostring(pixel) .. " " .. tostring(mouse))

	-- A script-collided object is a candidate through g_CollideLuaObjects,
	-- whatever the realm's largest object radius.
	local object = NativeBox(cursor:x(), cursor:y())
	g_CollideLuaObjects = { object }
	check(GetTerrainCursorObj() == object, "the object under the cursor: " .. tostring(GetTerrainCursorObj()))
end

function Msg(m)
	if m ~= "Autorun" then return end
	CreateRealTimeThread(function()
		local ok, err = pcall(run)
		check(ok, tostring(err))
		if failures == 0 then DebugPrint("cursor ok\n") end
		DebugPrint("cursor run done\n")
		quit()
	end)
end
