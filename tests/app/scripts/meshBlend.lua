-- Mesh blending through the engine on the processor driver: entities A (a
-- square of half side 1 m) and B (half side 3 m) share their texture
-- coordinates; Dst starts as A's copy and stands on a flat map under a
-- camera looking down. async.AsyncMeshBlend with weights 1 and 3 makes Dst
-- a square of half side 0.25 * 1 + 0.75 * 3 = 2.5 m: after it a pixel 2.3 m
-- out from the centre shows the square's colour and one 2.7 m out the
-- ground's, where before both showed the ground. The run defines MapFolder,
-- NativeMakeMap(folder), NativeHandOver() and NativePlace(class, x, y, z).
local check = ScriptChecks("mesh blend")

function IsCameraLocked() return false end

-- The lit frame reaches the back buffer through a copy.
function PP_Rebuild()
	PostProc_DefinePasses({ { shader = "PostProcess.fx", name = "Copy" } })
	PostProc_SetRegistersAndStages({}, {
		{ name = "copy", pass = "Copy", inputs = "#screen", outputs = "#BackBuffer" },
	})
end

SetEngineVar("config.", "Width", 320)
SetEngineVar("config.", "Height", 180)
InitRenderEngine()

local done = {}
function AsyncOpDone(id, err)
	done[id] = err or false
end

local function WaitFrames(n)
	for _ = 1, n do Sleep(20) end
end

local function run()
	-- The first assets load completes the renderer's start-up (its material
	-- manager among the rest) before the entities' meshes load.
	LoadBinAssets("")
	WaitFrames(2)
	for _ = 1, 500 do
		if not AreBinAssetsLoading() then break end
		WaitFrames(1)
	end
	for _, name in ipairs{"A", "B", "Dst"} do
		ReloadEntity("Meshes/" .. name .. ".ent", "")
		ReloadStaticClass(name, {})
		_G[name] = setmetatable({}, { __index = g_CObjectFuncs })
		_G[name].__index = _G[name]
	end
	NativeMakeMap(MapFolder)
	NativeHandOver()
	SetRenderMode("scene")
	for _ = 1, 500 do
		if GetRenderMode() == "scene" then break end
		WaitFrames(1)
	end
	-- Game units are millimetres; the squares stand 0.5 m above the ground.
	-- Objects are gathered through the terrain patches in view, so they
	-- stand on the ground and the camera looks down at it.
	local centre = point(19200, 19200, terrain.GetHeight(point(19200, 19200)))
	local middle = centre + point(0, 0, 500)
	local inside = centre + point(2300, 0, 500)
	local outside = centre + point(2700, 0, 500)
	local ground = centre + point(4500, 4500, 0)
	-- The sources stand in view away from the points read: drawn meshes load.
	local a = NativePlace("A", centre:x() - 10000, centre:y(), centre:z())
	local b = NativePlace("B", centre:x() - 10000, centre:y() + 9000, centre:z())
	local dst = NativePlace("Dst", centre:x(), centre:y(), centre:z())
	dst:SetColorModifier(0xFFC81E1E)
	cameraMax.Activate(1)
	cameraMax.SetCamera(centre + point(0, -100, 25000), centre)
	for _ = 1, 500 do
		if GameToScreen(middle) then break end
		WaitFrames(1)
	end
	-- Render objects come with the first frames that see the objects.
	local function AllDrawn()
		return a:HasRenderObject() and b:HasRenderObject() and dst:HasRenderObject()
	end
	for _ = 1, 1500 do
		if AllDrawn() then break end
		WaitFrames(1)
	end
	check(AllDrawn(), "the three objects have render objects")

	-- The square is drawn once its mesh and material have loaded.
	local square, field
	for _ = 1, 30 do
		square, field = PixelAt(middle), PixelAt(ground)
		if ColorDistance(square, field) > 40 then break end
	end
	DebugPrint(string.format("mesh blend colours: square %08x, ground %08x\n", square, field))
	check(ColorDistance(square, field) > 40, "the square shows against the ground")
	local function IsSquare(value) return ColorDistance(value, square) < ColorDistance(value, field) end
	check(not IsSquare(PixelAt(inside)), "before the blend 2.3 m out lies on the ground")

	-- A blend before the sources have loaded refuses them: it is asked again.
	local err = "not started"
	for _ = 1, 30 do
		local id = async.AsyncMeshBlend(true, "Dst", 0, "A", 1, "B", 3)
		err = "refused"
		if id then
			for _ = 1, 500 do
				if done[id] ~= nil then break end
				WaitFrames(1)
			end
			err = done[id]
			if err == nil then err = "no answer" end
		end
		if not err then break end
		WaitFrames(5)
	end
	check(not err, "the blend ends without an error: " .. tostring(err))
	WaitFrames(3)

	local value = PixelAt(inside)
	check(IsSquare(value), string.format("2.3 m out lies on the blended square: %08x", value))
	value = PixelAt(outside)
	check(not IsSquare(value), string.format("2.7 m out lies on the ground: %08x", value))
end

function Msg(m)
	if m ~= "Autorun" then return end
	CreateRealTimeThread(function()
		local ok, err = pcall(run)
		check(ok, tostring(err))
		DebugPrint("mesh blend run done\n")
		quit()
	end)
end
