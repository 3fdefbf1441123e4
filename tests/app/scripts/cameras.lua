-- The camera controller tables from the scripts of an engine run on a flat
-- 65 x 65 vertex map: each camera is activated and placed, then read back a
-- tick later. The run defines MapFolder and NativeMakeMap(folder). Each
-- failed check prints "cameras check failed: <what>"; the run prints
-- "cameras ok" when none failed, and quits whatever happens.
local check = ScriptChecks("cameras")
local failures = 0
local function expect(ok, what)
	if not ok then failures = failures + 1 end
	check(ok, what)
end

local function near(a, b) return a - b < 1e-5 and b - a < 1e-5 end
function IsCameraLocked() return false end

local function run()
	NativeMakeMap(MapFolder)
	cameraRTS.Activate(1)
	expect(cameraRTS.IsActive(), "the RTS camera is active")
	cameraRTS.SetZoom(0.8)
	Sleep(20)
	expect(near(cameraRTS.GetZoom(), 0.8), "zoom 0.8: " .. tostring(cameraRTS.GetZoom()))
	expect(cameraRTS.GetBorder() == 107, "border 107: " .. tostring(cameraRTS.GetBorder()))
	local lo, hi = cameraRTS.GetPitchInterval()
	expect(lo == 20 and hi == 60, "pitch interval 20, 60: " .. tostring(lo) .. ", " .. tostring(hi))

	cameraMax.Activate(1)
	cameraMax.SetCamera(point(10000, 10000, 20000), point(10000, 20000, 20000))
	Sleep(20)
	local eye, lookAt = cameraMax.GetPosLookAt()
	expect(eye == point(10000, 10000, 20000), "max eye: " .. tostring(eye))
	expect(lookAt == point(10000, 15000, 20000), "max look-at 5 m along the view: " .. tostring(lookAt))

	cameraFly.Activate(1)
	expect(cameraFly.IsActive(), "the fly camera is active")
	cameraFly.SetCamera(point(5000, 5000, 30000), point(5000, 15000, 30000))
	Sleep(20)
	expect(camera.GetPos() == point(5000, 5000, 30000), "fly eye: " .. tostring(camera.GetPos()))
	local dir = camera.GetDirection()
	expect(dir:x() == 0 and dir:y() == 1024, "fly looks along +y: " .. tostring(dir))
end

function Msg(m)
	if m ~= "Autorun" then return end
	CreateRealTimeThread(function()
		local ok, err = pcall(run)
		expect(ok, tostring(err))
		if failures == 0 then DebugPrint("cameras ok\n") end
		quit()
	end)
end
