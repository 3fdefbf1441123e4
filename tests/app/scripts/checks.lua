-- Checks for the test scripts an engine run executes. A script takes its
-- check function from ScriptChecks(label): each failed check prints
-- "<label> check failed: <what>" and the check returns whether it held. It
-- ends with RunChecksOnAutorun(run, okText) or RunChecksOnThread(run,
-- okText): run() runs on the "Autorun" message or on a real-time thread, an
-- error counts as a failed check, okText is printed when none failed, and the
-- engine quits whatever happens.
local failed, failLabel = 0, "script"

local function check(ok, what)
	if not ok then
		failed = failed + 1
		DebugPrint(failLabel .. " check failed: " .. what .. "\n")
	end
	return ok
end

function ScriptChecks(label)
	failLabel = label
	return check
end

function RunChecksOnAutorun(run, okText)
	function Msg(m)
		if m ~= "Autorun" then return end
		local ok, err = pcall(run)
		check(ok, tostring(err))
		if failed == 0 then DebugPrint(okText .. "\n") end
		quit()
	end
end

function RunChecksOnThread(run, okText)
	CreateRealTimeThread(function()
		local ok, err = pcall(run)
		check(ok, tostring(err))
		if failed == 0 then DebugPrint(okText .. "\n") end
		quit()
	end)
end

-- Waits, on a real-time thread, until n more frames have been drawn.
function WaitFrames(n)
	local first = GetRenderFrame()
	while GetRenderFrame() - first < n do Sleep(5) end
end

-- Waits, on a real-time thread, until ready() holds, for up to 20 s: what
-- another thread does shows up at its own frame, which a loaded machine
-- holds back. The caller checks the outcome.
function WaitUntil(ready)
	for _ = 1, 2000 do
		if ready() then return end
		Sleep(10)
	end
end

-- The game clock of a run that steps it itself: after PauseGame() the
-- session no longer advances the game time, and this moves it to time and
-- waits until the frames draw at it (a paused frame shows the game time as
-- it is).
function DrawAtGameTime(time)
	AdvanceGameTime(time)
	for _ = 1, 500 do
		if GetEngineVar("bt.", "GameTimePresented") == time then break end
		WaitFrames(1)
	end
	check(GetEngineVar("bt.", "GameTimePresented") == time, "frames at game time " .. time)
	WaitFrames(2)
end

-- The colour word of the back buffer's pixel under a world point; an error
-- when there is none.
function PixelAt(pos)
	local inFront, pixel = GameToScreen(pos)
	assert(inFront, "in front of the camera: " .. tostring(pos))
	RequestPixel(pixel)
	for _ = 1, 1000 do
		WaitFrames(1)
		local value = ReturnPixel()
		if value then return value end
	end
	error("no read-back for " .. tostring(pixel))
end

-- The sum of a colour word's red, green and blue.
function Brightness(color)
	return ((color >> 16) & 0xFF) + ((color >> 8) & 0xFF) + (color & 0xFF)
end

-- How far apart two colour words are: the largest difference of red, green
-- and blue.
function ColorDistance(a, b)
	local largest = 0
	for shift = 0, 16, 8 do
		local d = ((a >> shift) & 0xFF) - ((b >> shift) & 0xFF)
		if d < 0 then d = -d end
		if d > largest then largest = d end
	end
	return largest
end

-- Runs that draw over the lit scene and need nothing else of the default
-- graph: the post-lighting stage draws into the scene colour before its copy
-- to the back buffer.
function UsePostLightingGraph()
	function PP_Rebuild()
		PostProc_DefinePasses({ { shader = "PostProcess.fx", name = "Copy" } })
		PostProc_SetRegistersAndStages({}, {
			{ name = "objects", custom = "Post Lighting Objects", inputs = {}, outputs = { "#depth", "#screen" } },
			{ name = "copy", pass = "Copy", inputs = "#screen", outputs = "#BackBuffer" },
		})
	end
end

-- The first assets load completes the renderer's start-up: the sky, the
-- system textures and the lighting's shared meshes and constants.
function LoadRendererAssets()
	LoadBinAssets("")
	WaitFrames(2)
	for _ = 1, 500 do
		if not AreBinAssetsLoading() then break end
		WaitFrames(1)
	end
end

-- Opens a fresh 65 x 65 map of the name in scene mode and draws its first
-- frame.
function OpenMapInScene(map)
	EngineChangeMap(map, { Width = 65, Height = 65 })
	SetRenderMode("scene")
	RenderFrame()
end

-- The screen box (x0, y0, x1, y1) of the game points, each of which must lie
-- in front of the camera.
function ScreenBoxOf(points)
	local x0, y0, x1, y1 = 1000000, 1000000, -1000000, -1000000
	for _, p in ipairs(points) do
		local front, x, y = GameToScreenXY(p)
		check(front, "a corner lies in front of the camera")
		if x < x0 then x0 = x end
		if y < y0 then y0 = y end
		if x > x1 then x1 = x end
		if y > y1 then y1 = y end
	end
	return x0, y0, x1, y1
end

-- Loads the renderer's assets and the scripts' particle systems, then opens
-- the particle map in scene mode and draws two frames. With `objectClass`,
-- first makes that particle-object class for PlaceVisibleObject. Returns
-- whether the system `systemId` is defined.
function OpenParticleRun(systemId, objectClass)
	LoadRendererAssets()
	ParticlesReload()
	if objectClass then
		__classflags = { [objectClass] = const.cfParticles }
		__componentflags = { [objectClass] = const.cofComponentCustomData }
		ReloadStaticClass(objectClass, {})
		DefineObjectClass(objectClass)
	end
	OpenMapInScene("Maps/Particles")
	WaitFrames(2)
	__cobjectToCObject = {}
	return IsParticleSystem(systemId)
end

-- A script class of the name over the engine's class of that name.
function DefineObjectClass(name)
	local class = setmetatable({}, { __index = g_CObjectFuncs })
	class.__index = class
	_G[name] = class
	return class
end

-- A visible object of the class at pos, or nil.
function PlaceVisibleObject(name, pos)
	local record = __PlaceObject(name, 0, pos:x(), pos:y(), pos:z())
	if not check(record, "the " .. name .. " object is placed") then return nil end
	local object = setmetatable({[true] = record}, _G[name])
	__cobjectToCObject[record] = object
	object:SetEnumFlags(const.efVisible)
	return object
end

-- A code-built object of the class `name` on the ground at (x, y) of a fresh
-- 65 x 65 map, under a camera that looks steeply down to keep the sky, whose
-- first frames vary, out of the picture. Returns the object, or nil.
function PlaceCodeBuiltObjectInView(name, map, x, y)
	__classflags = { [name] = const.cfCodeRenderable }
	__componentflags = { [name] = const.cofComponentCustomData }
	ReloadStaticClass(name, {})
	DefineObjectClass(name)

	EngineChangeMap(map, { Width = 65, Height = 65 })
	SetRenderMode("scene")
	RenderFrame()
	WaitFrames(2)

	__cobjectToCObject = {}
	local centre = point(x, y, terrain.GetHeight(point(x, y)))
	local object = PlaceVisibleObject(name, centre)
	if not object then return nil end
	cameraMax.Activate(1)
	cameraMax.SetCamera(centre + point(0, -2000, 4000), centre)
	return object
end

-- Asks for a width x height screenshot written as path (ShotPath when nil)
-- and waits for it.
function WriteShotAndWait(width, height, path)
	check(WriteScreenshot(path or ShotPath, width, height), "the screenshot is asked for")
	for _ = 1, 500 do
		if ScreenshotWritten() then break end
		WaitFrames(1)
	end
	check(ScreenshotWritten(), "the screenshot is written")
end
