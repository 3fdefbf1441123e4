-- The tactical camera: the player's view of the skirmish. The engine's
-- camera takes the keys itself (the "bt.CameraTac*" bindings below), so the
-- other areas leave them alone:
--   W A S D or the arrows   pan          Q / E          turn
--   mouse wheel, T / G      zoom         middle drag    turn
--   Page Up / Page Down     floor up / down
-- The camera stays over the map and starts behind side 1, looking over it at
-- the scene.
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

-- The opening view frames side 1 and the scene it faces (the house, or the
-- map's centre): the eye stands behind side 1 and above it, and looks at a
-- point part of the way towards the scene; each a share of the way from
-- side 1 to the scene, in percent. With the camera's field of view side 1
-- stands in the lower part of the screen and the house near the top, the
-- fire and the lamps between.
local kStartBack, kStartUp, kStartAhead = 31, 36, 36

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

-- What side 1 faces at the start: the house, else the map's centre.
local function SceneCentre(widthMm, heightMm)
	local b = Building and Building.Box
	if b then
		return point((b:minx() + b:maxx()) // 2, (b:miny() + b:maxy()) // 2)
	end
	return point(widthMm // 2, heightMm // 2)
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
	-- The units stand by now: Units and Building load before Camera.
	Camera.SideOne = SideOneStart(width, height)
	Camera.Scene = SceneCentre(width, height)
	local toward = Camera.Scene - Camera.SideOne
	local function Share(percent)
		return point(toward:x() * percent // 100, toward:y() * percent // 100)
	end
	Camera.Start = Camera.SideOne + Share(kStartAhead)
	Camera.StartEye = Camera.SideOne - Share(kStartBack)
	Camera.StartUp = toward:Len2D() * kStartUp // 100
end

function Camera.OnStart()
	local at = Camera.Start or point(0, 0)
	at = point(at:x(), at:y(), terrain.GetHeight(at))
	local eye = Camera.StartEye or at - point(0, 10000)
	local ground = terrain.GetHeight(Camera.SideOne or at)
	cameraTac.Activate(1)
	cameraTac.SetCamera(point(eye:x(), eye:y(), ground + Max(Camera.StartUp or 0, 10000)), at)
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
	-- The opening view holds side 1, the scene it faces and the fire.
	local size = UIL.GetScreenSize()
	local function InView(what, p)
		local inFront, x, y = false, 0, 0
		if p then
			inFront, x, y = GameToScreenXY(point(p:x(), p:y(), terrain.GetHeight(p)))
		end
		report(inFront and x >= 0 and x < size:x() and y >= 0 and y < size:y(),
			"camera: " .. what .. " is in view, " .. tostring(p) .. " at " .. tostring(x) .. ", " .. tostring(y))
	end
	InView("side 1", side)
	InView("the scene side 1 faces", Camera.Scene)
	if Fx and Fx.Fire and IsValid(Fx.Fire) then
		InView("the fire", Fx.Fire:GetPos())
	end
	local unbound = {}
	for name, key in pairs(kKeys) do
		if GetEngineVar("bt.", name) ~= key then
			unbound[#unbound + 1] = name
		end
	end
	report(#unbound == 0, "camera: the arrows and the floor keys are bound " .. table.concat(unbound, " "))
end
