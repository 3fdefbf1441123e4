-- The camera tables in an engine run on a small map rendered headless: two
-- views, the lock of view 1's controller, and a field of view that the
-- frames keep. The run defines MapFolder and NativeMakeMap(folder). Each
-- failed check prints "camera check failed: <what>"; the run prints
-- "camera ok" when none failed and quits whatever happens.
local failures = 0
local scriptCheck = ScriptChecks("camera")
local function check(ok, what)
	if not ok then failures = failures + 1 end
	scriptCheck(ok, what)
end

function IsCameraLocked() return false end

InitRenderEngine()

-- Frames are presented about every 16 ms: waits of a few frames.
local function WaitFrames(n)
	for _ = 1, n do Sleep(20) end
end

local function run()
	check(camera.GetViewArea() == nil, "no view area without a map")
	NativeMakeMap(MapFolder)
	SetRenderMode("scene")
	for _ = 1, 500 do -- the mode changes at a frame; slow builds take a while
		if GetRenderMode() == "scene" then break end
		WaitFrames(1)
	end
	check(GetRenderMode() == "scene", "scene mode: " .. GetRenderMode())

	camera.SetViewCount(2)
	check(camera.GetViewCount() == 2, "two views")
	cameraRTS.Activate()
	check(cameraRTS.IsActive(), "the RTS camera is active")
	camera.Lock(1)
	check(camera.IsLocked(1), "view 1 locked")
	check(not camera.IsLocked(2), "view 2 unlocked")

	-- The frame makes each view current as it renders it: the view is named.
	camera.SetFovX(4000, 0, 1)
	WaitFrames(3)
	check(camera.GetFovX(1) == 4000, "the field of view after frames: " .. camera.GetFovX(1))
	check(camera.IsLocked(1), "still locked after frames")
end

function Msg(m)
	if m ~= "Autorun" then return end
	CreateRealTimeThread(function()
		local ok, err = pcall(run)
		check(ok, tostring(err))
		if failures == 0 then DebugPrint("camera ok\n") end
		DebugPrint("camera run done\n")
		quit()
	end)
end
