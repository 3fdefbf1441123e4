-- What the game draws over the map for the player: the selected unit's
-- reach outlined (the contour module's ribbons around the places its action
-- points pay for), the hovered path with its cost, the line of fire to a
-- hovered enemy, a ring under each enemy in sight and, at a hovered place, a
-- bar on each side that covers it from a visible enemy. All are procedural
-- meshes in world space, drawn after the lighting over the scene.
--
--   Game.Overlay(kind)        the mesh object of a kind ("area", "path", ...)
--   Game.RefreshOverlays()    redraws them from the game's state
--   Game.CursorPlace()        the place under the cursor: a floor slab the
--                             cursor's ray meets first, else the ground

local kLift = 120 -- mm above what they lie on
local kColours = {
	-- The outline's ribbons are white; the mesh's colour modifier (100 is
	-- full) tints them.
	area = RGB(35, 80, 100),
	path = RGBA(255, 235, 120, 255),
	pathFar = RGBA(255, 120, 90, 255),
	fire = RGBA(255, 70, 50, 255),
	sight = RGBA(255, 80, 60, 230),
	cover = { [1] = RGBA(255, 210, 60, 255), [2] = RGBA(90, 255, 120, 255) },
}

-- The rules are registered before the renderer starts, once per run.
local kRibbons = { shaderid = "ProceduralMesh.fx", pass_type = 2, topology = 0, cull_mode = 0, blend_mode = 1 }
local kLines = { shaderid = "ProceduralMesh.fx", pass_type = 2, topology = 2, blend_mode = 1 }
RegisterProceduralMeshRules({ kRibbons, kLines })

if not g_Classes.Mesh then
	DefineClass("Mesh", { flags = const.cfCodeRenderable, components = const.cofComponentCustomData })
end
DefineClass("MirtOverlay", { ancestors = { "Mesh" } })

-- The meshes by kind, in the Game table: a saved game brings them back with
-- the objects they are.
Game.Overlays = Game.Overlays or {}

function Game.Overlay(kind)
	local mesh = Game.Overlays[kind]
	if not IsValid(mesh) then
		mesh = PlaceObj("MirtOverlay", MirtMapCentre())
		if not mesh then
			return nil
		end
		-- Its vertices lie anywhere on the map, not about where the object
		-- stands: the renderer takes it whatever part of the map is in view,
		-- and the vertices' bounds decide.
		mesh:SetGameFlags(const.gofAlwaysRenderable)
		Game.Overlays[kind] = mesh
	end
	return mesh
end

-- Shows vertices (a pstr, or nil to hide) on the kind's mesh.
local function Show(kind, vertices, rule)
	local mesh = Game.Overlay(kind)
	if not mesh then
		return
	end
	if not vertices or #vertices == 0 then
		mesh:ClearEnumFlags(const.efVisible)
		mesh.shown, mesh.vertices = false, nil
		return
	end
	-- The object holds the buffer too, for as long as the renderer reads it.
	mesh.vertices = vertices
	_SetCustomData(mesh, 0, vertices)
	_SetCustomData(mesh, 1, rule.ref_id)
	_SetCustomData(mesh, 3, const.mfWorldSpace)
	CodeRenderableWriteChecksum(mesh)
	mesh:SetEnumFlags(const.efVisible)
	mesh.shown = true
end

-- Takes the meshes off the map (a saved game need not keep them: they are
-- drawn anew from the game's state).
function Game.DropOverlays()
	for kind, mesh in pairs(Game.Overlays) do
		if IsValid(mesh) then
			__cobjectToCObject[mesh[true]] = nil
			__DestroyObject(mesh)
		end
		Game.Overlays[kind] = nil
	end
end

-- Whether the kind's mesh is on screen now.
function Game.OverlayShown(kind)
	local mesh = Game.Overlays[kind]
	return IsValid(mesh) and mesh.shown == true
end

local function Lifted(p, mm)
	local z = p:IsValidZ() and p:z() or terrain.GetHeight(p)
	return point(p:x(), p:y(), z + (mm or kLift))
end

local function Segment(vertices, a, b, colour)
	vertices:AppendVertex(a, colour)
	vertices:AppendVertex(b, colour)
end

-- A ring of radius mm around pos on the ground.
local function Ring(vertices, pos, radius, colour)
	local centre, previous = Lifted(pos), nil
	for i = 0, 16 do
		local angle = i * 21600 // 16
		local p = centre + point(cos(angle) * radius // 4096, sin(angle) * radius // 4096, 0)
		if previous then
			Segment(vertices, previous, p, colour)
		end
		previous = p
	end
end

-- The reach of the selected unit, when it may move: the outline around the
-- places of its move area, each run of the outline one ribbon.
local drawnArea, drawnVertices
local function DrawArea(unit)
	local area = unit and Game.moveArea
	if not (area and area.unit == unit and unit.state == "idle" and unit.side == Game.Side and not Game.Winner) then
		Show("area", nil)
		drawnArea = nil
		return
	end
	-- The outline is traced once per move area; its buffer is handed to the
	-- mesh on every refresh, which also covers a mesh whose render object
	-- came after the first hand-over.
	if area == drawnArea then
		Show("area", drawnVertices, kRibbons)
		return
	end
	drawnArea = area
	local keys = {}
	for key in pairs(area.reached) do
		keys[#keys + 1] = key
	end
	table.sort(keys)
	local runs = #keys > 1 and GetContoursPStr(keys) or {}
	local all = pstr("", 4096)
	for _, run in ipairs(runs) do
		all:append(run)
	end
	Game.AreaRuns = #runs
	drawnVertices = all
	Show("area", all, kRibbons)
	local mesh = Game.Overlay("area")
	if mesh then
		mesh:SetColorModifier(kColours.area)
	end
end

-- The hovered move's path from the unit to the place, in the path's colour
-- while the unit's action points pay for it.
local function DrawPath(unit)
	local hover = Game.Hover
	if not (hover and unit and unit.state == "idle") then
		Show("path", nil)
		return
	end
	local vertices = pstr("", 1024)
	local previous = Lifted(unit:GetVisualPos())
	for _, p in ipairs(hover.points) do
		local at = Lifted(p)
		Segment(vertices, previous, at, hover.ap <= unit.ap and kColours.path or kColours.pathFar)
		previous = at
	end
	Ring(vertices, hover.points[#hover.points] or unit:GetPos(), 300, kColours.path)
	Show("path", vertices, kLines)
end

-- The line of fire to the hovered enemy: from the muzzle to the spot the
-- line of fire aims at.
local function DrawFire(unit)
	local target = Game.HoverTarget
	if not (target and target.chance and unit) then
		Show("fire", nil)
		return
	end
	local line = target.lof and target.lof.lof and target.lof.lof[1]
	local aim = line and line.target_pos or Lifted(target.unit:GetVisualPos(), 1200)
	local vertices = pstr("", 256)
	Segment(vertices, Game.Muzzle(unit, aim), aim, kColours.fire)
	Ring(vertices, target.unit:GetVisualPos(), 550, kColours.fire)
	Show("fire", vertices, kLines)
end

-- Rings under the enemies the selected unit sees, and bars on the sides of
-- the hovered place that give it cover against them.
local function DrawSight(unit)
	local seen = unit and Game.Side == unit.side and Game.VisibleEnemies(unit) or {}
	Game.SeenEnemies = seen
	local vertices = pstr("", 1024)
	for _, enemy in ipairs(seen) do
		Ring(vertices, enemy:GetVisualPos(), 450, kColours.sight)
	end
	local hover = Game.Hover
	local place = hover and hover.points[#hover.points]
	Game.HoverCover = {}
	if place then
		for _, enemy in ipairs(seen) do
			local level, percent = Game.CoverAgainst(place, enemy)
			Game.HoverCover[#Game.HoverCover + 1] = { enemy = enemy, level = level, percent = percent }
			if level > 0 then
				-- A bar across the tile's side toward the enemy.
				local toward = enemy:GetVisualPos() - place
				local len = Max(toward:Len2D(), 1)
				local dx, dy = toward:x() * 600 // len, toward:y() * 600 // len
				local edge = Lifted(place, 450) + point(dx, dy, 0)
				local across = point(-dy, dx, 0)
				Segment(vertices, edge - across, edge + across, kColours.cover[level])
				Segment(vertices, edge - across + point(0, 0, 150), edge + across + point(0, 0, 150), kColours.cover[level])
			end
		end
	end
	Show("sight", vertices, kLines)
end

function Game.RefreshOverlays()
	-- Only the player's units show what they reach and see.
	local unit = Units and Units.Selected
	if not IsValid(unit) or unit.side ~= 1 then
		unit = nil
	end
	if unit and unit.state == "idle" and unit.side == Game.Side then
		local area = Game.moveArea
		if not (area and area.unit == unit and area.ap == unit.ap and area.from == unit:GetPos()) then
			Game.moveArea = Game.MoveArea(unit)
		end
	end
	DrawArea(unit)
	DrawPath(unit)
	DrawFire(unit)
	DrawSight(unit)
end

-- The scene's first frames: the meshes' render objects are there to take
-- what the start gave them.
OnMessage("MirtStarted", function()
	CreateRealTimeThread(function()
		MirtWaitFrames(2)
		Game.RefreshOverlays()
	end)
end)

for _, message in ipairs({ "UnitSelected", "UnitMoved", "UnitAttacked", "UnitDown", "TurnStarted", "NewGame",
	"GameOver" }) do
	OnMessage(message, function()
		if Game.Started then
			Game.RefreshOverlays()
		end
	end)
end

-- The floor levels the cursor's ray may meet before the ground, highest
-- first: every storey of the building above its base.
local function FloorLevels()
	local base, storey = Building and Building.Base, BuildingStorey
	if not (base and storey) then
		return {}
	end
	return { base + 2 * storey, base + storey }
end

-- The place on the ray from eye to ground (a point on the terrain): the
-- floor slabs where the ray crosses a floor level, highest first; the first
-- of them in area's reach (the selected unit's move area), else the first
-- of them, else the ground.
function Game.PlaceOnRay(eye, ground, area)
	ground = Lifted(ground, 0)
	local first
	for _, level in ipairs(FloorLevels()) do
		if eye:z() > level and ground:z() < level then
			local t = (eye:z() - level) * 1000 // (eye:z() - ground:z())
			local at = eye + (ground - eye) * t / 1000
			local slab = GetPassSlab(point(at:x(), at:y(), level + 100))
			if slab and slab:IsValidZ() and abs(slab:z() - level) < 350 then
				if area and area.reached[point_pack(slab)] then
					return slab
				end
				first = first or slab
			end
		end
	end
	return first or ground
end

-- The place under the cursor: its ray runs from the camera's eye through
-- the ground under the cursor.
function Game.CursorPlace()
	local ground = GetTerrainCursor()
	local eye = cameraTac.IsActive() and cameraTac.GetPosLookAt() or nil
	if not (ground and eye and eye:IsValidZ()) then
		return ground
	end
	return Game.PlaceOnRay(eye, ground, Game.moveArea)
end

-- The enemy under the cursor while a unit of the side in turn is selected:
-- Game.HoverTarget = { unit, chance, lof } (chance nil without a line of
-- fire), or nil.
function Game.HoverTargetAt(enemy)
	local unit = Units and Units.Selected
	if not (IsValid(unit) and IsValid(enemy) and enemy.side ~= unit.side and enemy.state ~= "down" and
		unit.side == 1 and Game.Side == 1 and not Game.Winner) then
		Game.HoverTarget = nil
		return nil
	end
	local chance, lof = Game.HitChance(unit, enemy)
	Game.HoverTarget = { unit = enemy, chance = chance, lof = lof }
	return Game.HoverTarget
end

local kCoverNames = { [0] = "none", "low", "high" }

-- The status line's part for fire and cover: the hovered enemy's chance to
-- hit, or the hovered place's cover against each enemy in sight.
function Game.CombatStatus(unit)
	local target = Game.HoverTarget
	if target and IsValid(target.unit) then
		if target.chance then
			return string.format(" | shoot %s: %d %%", target.unit.name, target.chance)
		end
		return string.format(" | no line of fire to %s", target.unit.name)
	end
	local cover = Game.Hover and Game.HoverCover
	if cover and #cover > 0 then
		local parts = {}
		for _, c in ipairs(cover) do
			parts[#parts + 1] = c.level > 0 and string.format("%s %s %d %%", c.enemy.name, kCoverNames[c.level], c.percent)
				or string.format("%s %s", c.enemy.name, kCoverNames[0])
		end
		return " | cover: " .. table.concat(parts, ", ")
	end
	return ""
end
