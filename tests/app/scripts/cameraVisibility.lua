-- IsVisibleFromCamera without an eye in an engine run rendered headless: the
-- eye is the current view's camera and its projection the on-screen test.
-- The max camera looks along +y and down onto a small flat map; of three
-- objects of the entity "Crate" (no obscure spots are set, so each is aimed
-- at 20 cm above its position) the one ahead is seen, and the one behind the
-- camera and the one off the screen's left edge are not, though with the eye
-- given (no on-screen test) all three are. The run defines MapFolder,
-- NativeMakeMap(folder), NativeHandOver() (the map's terrain to the
-- renderer, as a map change does) and NativeCrate(x, y, z) (a visible object
-- of the class "Crate"). Each failed check prints "visibility check failed:
-- <what>"; the run prints "visibility ok" when none failed and quits
-- whatever happens.
local check = ScriptChecks("visibility")

function IsCameraLocked() return false end

InitRenderEngine()

local function run()
	ReloadEntity("Entities/Crate.ent", "")
	ReloadStaticClass("Crate", {})
	Crate = setmetatable({}, { __index = g_CObjectFuncs })
	Crate.__index = Crate
	NativeMakeMap(MapFolder)
	NativeHandOver()
	SetRenderMode("scene")
	WaitUntil(function() return GetRenderMode() == "scene" end)

	local ground = terrain.GetHeight(point(19200, 19200))
	local centre = point(19200, 19200, ground)
	local eye = point(19200, 9200, ground + 6000)
	cameraMax.Activate(1)
	cameraMax.SetCamera(eye, centre)
	-- The view's camera takes the placement at a frame of its own.
	local placed = GameToScreenFromView(eye, centre, centre)
	WaitUntil(function()
		local _, x, y = GameToScreenXY(centre)
		return x == placed:x() and y == placed:y()
	end)
	local _, x, y = GameToScreenXY(centre)
	check(x == placed:x() and y == placed:y(), "the view camera never took its placement")

	local ahead = NativeCrate(19200, 19200, ground)
	local behind = NativeCrate(19200, 3000, ground)
	local left = NativeCrate(37400, 12000, ground)
	check(ahead:GetEntity() == "Crate" and left:GetEntity() == "Crate", "the objects have the entity")
	local leftInFront, leftX = GameToScreenXY(left:GetVisualPos())
	check(leftInFront and leftX < 0, "the left object projects left of the screen: " .. tostring(leftX))
	check(not GameToScreenXY(behind:GetVisualPos()), "the object behind the camera projects behind it")

	check(IsVisibleFromCamera(ahead) == true, "the object ahead is seen")
	check(IsVisibleFromCamera(behind) == false, "the object behind the camera is not seen")
	check(IsVisibleFromCamera(left) == false, "the object off the screen is not seen")
	local answers = IsVisibleFromCamera({ ahead, behind, left })
	check(answers[1] == true and answers[2] == false and answers[3] == false,
		"the list: " .. tostring(answers[1]) .. " " .. tostring(answers[2]) .. " " .. tostring(answers[3]))
	answers = IsVisibleFromCamera({ ahead, behind, left }, false, eye)
	check(answers[1] and answers[2] and answers[3], "with the eye given all three are seen")
end

function Msg(m)
	if m == "Autorun" then RunChecksOnThread(run, "visibility ok") end
end
