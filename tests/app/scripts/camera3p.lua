-- The third-person camera from the scripts of an engine run rendered
-- headless on the flat map NativeMakeMap(MapFolder) makes: an object made by NativeObject(x, y) is
-- attached, the camera activated, and on the next ticks its follow position
-- and look-at follow the object as NativeMove(object, x, y) moves it. Each
-- failed check prints "camera3p check failed: <what>"; the run prints
-- "camera3p ok" when none failed, and quits whatever happens.
local check = ScriptChecks("camera3p")
function IsCameraLocked() return false end

InitRenderEngine()

-- Waits for the follow position to reach x and the look-at to follow it;
-- the camera moves at frames, which a loaded machine may space seconds apart.
local function followAt(x)
	for i = 1, 2000 do
		local f, at = camera3p.GetFollowPos(), camera3p.GetLookAt()
		if f and f:x() == x and at and at:x() == x then return f end
		Sleep(10)
	end
	return camera3p.GetFollowPos()
end

local function run()
	ReloadStaticClass("Cam3pUnit", {})
	NativeMakeMap(MapFolder)
	SetRenderMode("scene")
	for _ = 1, 500 do -- the mode changes at a frame; slow builds take a while
		if GetRenderMode() == "scene" then break end
		Sleep(20)
	end
	check(select("#", camera3p.GetFollowPos()) == 0, "no follow position with nothing attached")
	local unit = NativeObject(10000, 12000)
	camera3p.AttachObject(unit)
	check(camera3p.IsAttachedToObject(unit), "attached")
	camera3p.Activate(1)
	check(camera3p.IsActive(), "active")
	local f = followAt(10000)
	check(f == point(10000, 12000, 0), "follow " .. tostring(f))
	check(camera3p.GetLookAt() == point(10000, 12000, 1800), "look-at " .. tostring(camera3p.GetLookAt()))

	NativeMove(unit, 15000, 12000)
	f = followAt(15000)
	check(f == point(15000, 12000, 0), "follow after the move " .. tostring(f))
	check(camera3p.GetLookAt() == point(15000, 12000, 1800), "look-at after the move " .. tostring(camera3p.GetLookAt()))
	-- The view takes the new eye at a later frame.
	WaitUntil(function()
		local eye = camera.GetPos()
		return eye:x() < 15000 and eye:z() > 1800
	end)
	local eye = camera.GetPos()
	check(eye:x() < 15000 and eye:z() > 1800, "the eye behind and above: " .. tostring(eye))
	camera3p.DetachObjects()
end

function Msg(m)
	if m ~= "Autorun" then return end
	CreateRealTimeThread(function()
		local ok, err = pcall(run)
		check(ok, tostring(err))
		DebugPrint("camera3p done\n")
		quit()
	end)
end
