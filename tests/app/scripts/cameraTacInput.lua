-- The tactical camera driven as a player drives it, on the flat map
-- NativeMakeMap(MapFolder) makes. The run's natives post the window
-- system's messages to the headless main window: WindowKey(vkey, down)
-- (and holds the key in the live key state the frame reads),
-- WindowWheel(notches), WindowButton(button, down) (2 the middle one) and
-- WindowRawMouse(dx, dy). Each goes the whole way a typed key goes: the
-- window procedure, the terminal, the scripts' handler (which sees it and
-- passes it on) and the camera.
--
-- Checked: W and the up arrow (the alternative binding) pan forward, D and
-- the left arrow pan sideways as the screen shows them, holding Q turns, a middle-button drag turns, the wheel zooms in and
-- out, page up and page down change the floor, and a long pan stops at the
-- voxel border. Each failed check prints "cameraTac input check failed:
-- <what>"; the run prints "cameraTac input ok" when none failed and quits.
local check = ScriptChecks("cameraTac input")
local keysSeen = {}

function IsCameraLocked() return false end

terminal = terminal or {}
function terminal.KeyboardEvent(event, char, vkey)
	if event == "OnKbdKeyDown" then keysSeen[vkey] = true end
end
function terminal.MouseEvent() end

SetEngineVar("config.", "Width", 320)
SetEngineVar("config.", "Height", 180)
InitRenderEngine()

local kCentre = point(19200, 19200, 0)
local kUp, kDown, kLeft, kRight = 38, 40, 37, 39

local function Within(condition, ms)
	for _ = 1, ms // 10 do
		if condition() then return true end
		Sleep(10)
	end
	return condition()
end

-- The camera over the centre looking north, settled.
local function Recentre()
	cameraTac.SetCamera(kCentre + point(0, -10000, 10000), kCentre)
	Sleep(100)
end

local function Planar(p) return p:x(), p:y() end

local function LookAt()
	local _, lookAt = cameraTac.GetPosLookAt()
	return lookAt
end

-- The direction the eye looks in, arc-minutes about the vertical.
local function Yaw()
	local eye, lookAt = cameraTac.GetPosLookAt()
	return atan(lookAt:y() - eye:y(), lookAt:x() - eye:x())
end

-- How far apart two yaws are, arc-minutes, the short way round.
local function Turned(a, b)
	local d = abs(a - b) % (360 * 60)
	return d > 180 * 60 and 360 * 60 - d or d
end

local function Hold(vkey, ms)
	WindowKey(vkey, true)
	check(Within(function() return keysSeen[vkey] end, 2000), "the scripts' handler sees key " .. vkey)
	Sleep(ms)
	WindowKey(vkey, false)
	Sleep(100)
end

-- Where the map's centre lies on the screen, drawn.
local function CentreOnScreen()
	WaitFrames(2)
	local front, x, y = GameToScreenXY(kCentre)
	check(front, "the centre is in front of the camera")
	return x, y
end

-- How far the map's centre moves on the screen (pixels, y down) while the
-- key is held.
local function ShiftOf(vkey)
	Recentre()
	local x0, y0 = CentreOnScreen()
	Hold(vkey, 200)
	local x1, y1 = CentreOnScreen()
	return x1 - x0, y1 - y0
end

local function run()
	NativeMakeMap(MapFolder)
	SetRenderMode("scene")
	SetEngineVar("bt.", "CameraTacKeyPanUpAlt", kUp)
	SetEngineVar("bt.", "CameraTacKeyPanDownAlt", kDown)
	SetEngineVar("bt.", "CameraTacKeyPanLeftAlt", kLeft)
	SetEngineVar("bt.", "CameraTacKeyPanRightAlt", kRight)
	SetEngineVar("bt.", "CameraTacFloorUp", 33)
	SetEngineVar("bt.", "CameraTacFloorDown", 34)
	-- 20 tiles of 1.2 m about the map's centre.
	SetEngineVar("bt.", "CameraTacUseVoxelBorder", true)
	SetEngineVar("bt.", "CameraTacVoxelBorderWidth", 20)
	SetEngineVar("bt.", "CameraTacVoxelBorderHeight", 20)
	cameraTac.Activate()
	check(cameraTac.IsActive(), "active")
	WaitFrames(2)

	-- Moving the camera right moves what it sees to the left of the screen.
	for _, case in ipairs({ { "W", 87, "forward" }, { "up arrow", kUp, "forward" }, { "D", 68, "right" },
		{ "left arrow", kLeft, "left" } }) do
		local dx, dy = ShiftOf(case[2])
		local shift = { forward = dy, right = -dx, left = dx }
		local across = case[3] == "forward" and dx or dy
		check(shift[case[3]] > 10 and abs(across) < shift[case[3]] / 5,
			string.format("%s pans %s: the centre moves %d, %d on the screen", case[1], case[3], dx, dy))
	end

	Recentre()
	local yaw = Yaw()
	Hold(81, 300)
	check(Within(function() return Turned(Yaw(), yaw) > 300 end, 1000),
		string.format("Q turns: yaw %d then %d", yaw, Yaw()))

	yaw = Yaw()
	WindowButton(2, true)
	for _ = 1, 10 do
		WindowRawMouse(20, 0)
		Sleep(20)
	end
	WindowButton(2, false)
	check(Within(function() return Turned(Yaw(), yaw) > 60 end, 1000),
		string.format("a middle-button drag turns: yaw %d then %d", yaw, Yaw()))

	local zoom = cameraTac.GetZoom()
	WindowWheel(1)
	check(Within(function() return cameraTac.GetZoom() < zoom end, 2000),
		string.format("the wheel forward zooms in: %d then %d", zoom, cameraTac.GetZoom()))
	zoom = cameraTac.GetZoom()
	WindowWheel(-1)
	check(Within(function() return cameraTac.GetZoom() > zoom end, 2000),
		string.format("the wheel back zooms out: %d then %d", zoom, cameraTac.GetZoom()))

	WindowKey(33, true)
	WindowKey(33, false)
	check(Within(function() return cameraTac.GetFloor() == 1 end, 2000),
		"page up goes a floor up: " .. cameraTac.GetFloor())
	WindowKey(34, true)
	WindowKey(34, false)
	check(Within(function() return cameraTac.GetFloor() == 0 end, 2000),
		"page down goes a floor down: " .. cameraTac.GetFloor())

	Recentre()
	Hold(kLeft, 1500)
	local x, y = Planar(LookAt())
	check(abs(abs(x - kCentre:x()) - 12000) <= 1 and abs(y - kCentre:y()) < 1200,
		string.format("a long pan left stops at the border, 12 m from the centre: %d, %d", x, y))
end

function Msg(m)
	if m == "Autorun" then RunChecksOnThread(run, "cameraTac input ok") end
end
