-- The units: two sides of four soldiers. Each side's soldiers are of its own
-- class over "Unit", named as the side's entity (Entities/Units/), whose mesh
-- and texture the content tool writes; every soldier has a name label above
-- its head, stands in its idle state and walks with Units.WalkTo. One unit
-- at a time is the selected one, marked on screen. The names show over the
-- selected unit and the one under the pointer (a side standing in a row
-- would print its names over each other), and what stands in front of a
-- label hides it.
--
--   Units.All             every unit, side 1's first
--   Units.OfSide(side)    the units of side 1 or 2
--   Units.Selected        the selected unit or nil; Units.Select(unit)
--   Units.Hovered         the unit under the pointer or nil
--   Units.WalkTo(unit, pos, arrived)  walks on a game-time thread
--   unit.name, unit.side
Units = {
	All = {},
	Selected = nil,
	Sides = {
		{ class = "UnitBlue", label = 0xFFB8D0FF, names = { "Harlan", "Vesk", "Moreau", "Ibsen" } },
		{ class = "UnitRed", label = 0xFFFFC0A8, names = { "Brask", "Ostrin", "Vela", "Corin" } },
	},
	-- Where each side stands when the map has no spawn areas: the
	-- south-west and the north-east of the map. Units face the map's centre.
	DefaultSpawns = { point(9000, 9000), point(55800, 55800) },
	Spacing = 1800, -- between soldiers, mm
	LabelHeight = 2050, -- the label above the feet, mm
	LabelFont = "DejaVu Sans, 14",
	MarkStyle = 1,
}

dofile("Mirt/Lua/Units/walk.lua")
dofile("Mirt/Lua/Units/check.lua")

-- The path module's one layer: every unit walks on land. Paths are searched
-- on the game thread (task_sleep 0), not on a worker: a walk then takes the
-- same game time in every run, which the sync hash and saved games need.
pathfind_pass_types = pathfind_pass_types or { "land" }
pathfind = pathfind or { { land = 10, depth = 4000, min_depth = 4000, task_sleep = 0 } }

-- Units stand on the ground (the path module then takes no height from
-- them) unless they walk onto a slab.
-- Units have bodies that shots hit (the game's body colliders by species).
DefineClass("HittableObject", {})
DefineClass("Unit", {
	ancestors = { "HittableObject" },
	species = "Human",
	components = const.cofComponentPath | const.cofComponentInterpolation | const.cofComponentAnim,
	game_flags = const.gofOnTerrain,
	enum_flags = const.efShadow | const.efSunShadow, -- casts the sun's shadows
	name = "",
	side = 0,
})
for _, side in ipairs(Units.Sides) do
	DefineClass(side.class, { ancestors = { "Unit" } })
end
-- The engine draws a code-built text label for an object of a class that
-- is, or descends from, "Text".
if not g_Classes.Text then
	DefineClass("Text", { flags = const.cfCodeRenderable, components = const.cofComponentCustomData })
end

-- The selection mark: see-through yellow over the unit with lighter rows and
-- a rim light at its feet and head.
local kMarkStyles = {
	[Units.MarkStyle] = { color = 0x90E8D040, interlaced_color = 0x90FFF0A0, rim_light_color = 0x80FFFFFF },
}

-- Where a side's soldiers stand: in a row across the line to the map's
-- centre, through the middle of the side's spawn area (a box of the map's,
-- or a point here when the map has none).
local function SpawnPoints(side, count)
	local area = Map and Map.SpawnAreas and Map.SpawnAreas[side]
	local centre = area and IsBox(area) and area:Center() or Units.DefaultSpawns[side]
	centre = point(centre:x(), centre:y())
	local toward = Units.MapCentre - centre
	local length = toward:Len2D()
	local across = length > 0 and point(-toward:y() * Units.Spacing // length, toward:x() * Units.Spacing // length)
		or point(Units.Spacing, 0)
	local points = {}
	for i = 1, count do
		points[i] = centre + across * (2 * i - count - 1) / 2
	end
	return points
end

local function PlaceLabel(unit, colour)
	local label = PlaceObj("Text", unit:GetPos())
	if not label then
		return nil
	end
	_SetCustomData(label, 0, colour)
	_SetCustomData(label, 1, 0xC0000000)
	_SetCustomData(label, 2, 3) -- centred, depth tested
	_SetCustomData(label, 3, unit.name)
	_SetCustomData(label, 4, UIL.GetFontID(Units.LabelFont))
	_SetCustomData(label, 5, 1)
	_SetCustomData(label, 6, 0) -- hidden at once
	unit:Attach(label)
	label:SetAttachOffset(point(0, 0, Units.LabelHeight))
	return label
end

function Units.OnMapLoaded(map)
	for _, side in ipairs(Units.Sides) do
		ReloadEntity("Entities/Units/" .. side.class .. ".ent", "")
	end
	Units.All, Units.Selected, Units.Hovered = {}, nil, nil
	Units.MapCentre = point((map.Width - 1) * 300, (map.Height - 1) * 300)
	for index, side in ipairs(Units.Sides) do
		local spots = SpawnPoints(index, #side.names)
		for i, name in ipairs(side.names) do
			-- A point without a height stands on the terrain.
			local at = point(spots[i]:x(), spots[i]:y())
			local unit = PlaceObj(side.class, at)
			if unit then
				unit.name, unit.side = name, index
				unit:SetAngle(CalcOrientation(at, Units.MapCentre))
				unit:SetState("idle")
				-- Each soldier's idle starts at its own phase, so that a side
				-- does not breathe as one.
				unit:SetAnimPhase(1, (i * 613) % unit:GetAnimDuration("idle"))
				unit.label = PlaceLabel(unit, side.label)
				Units.All[#Units.All + 1] = unit
			end
		end
	end
	SetObjectMarkingParams(0, 0, 0, 0, kMarkStyles)
end

function Units.OnStart()
	Units.Select(Units.OfSide(1)[1])
end

-- A save keeps no script strings in custom data: each label is given its
-- unit's name again. A loaded label's animations start again only when
-- their slots are written: each is shown or hidden anew.
function Units.OnGameLoaded()
	for _, unit in ipairs(Units.All) do
		if IsValid(unit.label) then
			_SetCustomData(unit.label, 3, unit.name)
		end
		unit.labelShown = nil
	end
	Units.RefreshLabels()
end

-- Shows or hides the unit's label at once: the label's alpha animation
-- jumps (no times) to 100 or 0 %, the end and the middle value of its word.
-- A fade would follow game time, which stands while the game is paused.
local function ShowLabel(unit, shown)
	if IsValid(unit.label) and unit.labelShown ~= shown then
		unit.labelShown = shown
		local alpha = shown and 100 or 0
		_SetCustomData(unit.label, 6, alpha << 16 | alpha << 23)
	end
end

function Units.RefreshLabels()
	for _, unit in ipairs(Units.All) do
		ShowLabel(unit, unit == Units.Selected or unit == Units.Hovered)
	end
end

-- The unit under the pointer (a part of one stands for it).
local previousMouse = terminal.MouseEvent
function terminal.MouseEvent(name, ...)
	local answer = previousMouse and previousMouse(name, ...)
	if name == "OnMousePos" then
		local object = GetPreciseCursorObj()
		if IsValid(object) and object.side == nil then
			object = object:GetTopmostParent()
		end
		local unit = IsValid(object) and object.side ~= nil and object or nil
		if unit ~= Units.Hovered then
			Units.Hovered = unit
			Units.RefreshLabels()
		end
	end
	return answer
end

function Units.OfSide(side)
	local list = {}
	for _, unit in ipairs(Units.All) do
		if unit.side == side then
			list[#list + 1] = unit
		end
	end
	return list
end

-- Makes unit (or nobody, with nil) the selected one; the mark moves to it.
function Units.Select(unit)
	if Units.Selected then
		Units.Selected:SetObjectMarking(0)
	end
	Units.Selected = unit
	if unit then
		unit:SetObjectMarking(Units.MarkStyle)
	end
	Units.RefreshLabels()
	Msg("UnitSelected", unit)
end
