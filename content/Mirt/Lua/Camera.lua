-- The tactical camera: the player's view of the skirmish. The engine's
-- camera takes the keys itself (the "bt.CameraTac*" bindings below), so the
-- other areas leave them alone:
--   W A S D or the arrows   pan          Q / E          turn
--   mouse wheel, T / G      zoom         middle drag    turn
--   Page Up / Page Down     floor up / down
-- The camera stays over the map and starts over side 1.
--
-- What the other areas read:
--   Camera.LookAt()       the point the camera looks at (mm)
--   Camera.Bounds         box of the ground the camera may look at
Camera = {}

local kKeys = {
	CameraTacKeyPanUpAlt = 38, -- up arrow
	CameraTacKeyPanDownAlt = 40, -- down arrow
	CameraTacKeyPanLeftAlt = 37, -- left arrow
	CameraTacKeyPanRightAlt = 39, -- right arrow
	CameraTacFloorUp = 33, -- page up
	CameraTacFloorDown = 34, -- page down
}

-- A slab tile, the unit of the camera's border, and a storey (mm).
local kTile = 1200
local kFloors = 2 -- the ground, the upper floor and the roof

-- The eye above and behind the point it looks at when the game starts (mm).
local kStartBack, kStartUp = 10000, 11000

-- The camera obeys the player unless a script has locked it.
Camera.Locked = false

function IsCameraLocked()
	return Camera.Locked
end

function Camera.Init()
	for name, key in pairs(kKeys) do
		SetEngineVar("bt.", name, key)
	end
	SetEngineVar("bt.", "CameraTacMinFloor", 0)
	SetEngineVar("bt.", "CameraTacMaxFloor", kFloors)
end

-- Where side 1 starts: the middle of the spawn area the map names, else the
-- middle of side 1's units, else the south-west quarter of the map.
local function SideOneStart(widthMm, heightMm)
	local area = Map and Map.SpawnAreas and Map.SpawnAreas[1]
	if IsBox(area) then
		return area:Center()
	elseif IsPoint(area) then
		return area
	end
	local units = Units and Units.OfSide and Units.OfSide(1) or {}
	if #units > 0 then
		local x, y = 0, 0
		for _, unit in ipairs(units) do
			local p = unit:GetPos()
			x, y = x + p:x(), y + p:y()
		end
		return point(x // #units, y // #units)
	end
	return point(widthMm // 4, heightMm // 4)
end

function Camera.OnMapLoaded(map)
	-- The border is counted in whole tiles about the map's centre.
	local width, height = map.Width * 600 - 600, map.Height * 600 - 600
	local tilesX, tilesY = width // kTile, height // kTile
	SetEngineVar("bt.", "CameraTacUseVoxelBorder", true)
	SetEngineVar("bt.", "CameraTacVoxelBorderCenterX", width // 2)
	SetEngineVar("bt.", "CameraTacVoxelBorderCenterY", height // 2)
	SetEngineVar("bt.", "CameraTacVoxelBorderWidth", tilesX)
	SetEngineVar("bt.", "CameraTacVoxelBorderHeight", tilesY)
	local halfX, halfY = tilesX // 2 * kTile, tilesY // 2 * kTile
	Camera.Bounds = box(width // 2 - halfX, height // 2 - halfY, width // 2 + halfX, height // 2 + halfY)
	-- The units stand by now: Units loads before Camera. The camera looks a
	-- little way from side 1 towards the map's centre, so that the eye
	-- behind it stays over the map.
	Camera.SideOne = SideOneStart(width, height)
	local centre = point(width // 2, height // 2)
	Camera.Start = Camera.SideOne + (centre - Camera.SideOne) / 8
end

function Camera.OnStart()
	local at = Camera.Start or point(0, 0)
	at = point(at:x(), at:y(), terrain.GetHeight(at))
	-- The eye behind the look-at, on the side away from the map's centre.
	local centre = point(Camera.Bounds:Center():x(), Camera.Bounds:Center():y())
	local away = at - centre
	local length = away:Len2D()
	local back = length > 0 and point(away:x() * kStartBack // length, away:y() * kStartBack // length)
		or point(0, -kStartBack)
	cameraTac.Activate(1)
	cameraTac.SetCamera(at + point(back:x(), back:y(), kStartUp), at)
end

function Camera.LookAt()
	local _, lookAt = cameraTac.GetPosLookAt()
	return lookAt
end

function Camera.Check(report)
	report(cameraTac.IsActive(), "camera: the tactical camera is active")
	local lookAt = Camera.LookAt()
	local b = Camera.Bounds
	report(b and lookAt and lookAt:x() >= b:minx() and lookAt:x() <= b:maxx() and lookAt:y() >= b:miny() and
		lookAt:y() <= b:maxy(), "camera: looks at the map, " .. tostring(lookAt))
	local start, side = Camera.Start, Camera.SideOne
	report(start and lookAt and abs(lookAt:x() - start:x()) <= 2 * kTile and abs(lookAt:y() - start:y()) <= 2 * kTile,
		"camera: looks where it starts " .. tostring(start))
	local inFront, x, y = false, 0, 0
	if side then
		inFront, x, y = GameToScreenXY(point(side:x(), side:y(), terrain.GetHeight(side)))
	end
	local size = UIL.GetScreenSize()
	report(inFront and x >= 0 and x < size:x() and y >= 0 and y < size:y(),
		"camera: side 1 is in view, " .. tostring(side) .. " at " .. tostring(x) .. ", " .. tostring(y))
	local unbound = {}
	for name, key in pairs(kKeys) do
		if GetEngineVar("bt.", name) ~= key then
			unbound[#unbound + 1] = name
		end
	end
	report(#unbound == 0, "camera: the arrows and the floor keys are bound " .. table.concat(unbound, " "))
end
