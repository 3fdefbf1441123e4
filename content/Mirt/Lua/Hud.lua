-- The HUD: the turn, the selected unit's name and state, a line of help
-- with the keys and a minimap of the ground with the units and the camera,
-- drawn by one UI renderer over the scene. F3 shows the engine's frame-rate
-- overlay (Input.lua turns it on and off).
--
-- With the game's rules loaded the panel shows Game.StatusLine(), one line
-- for each of its " | " parts: the turn and whose it is, the selected unit,
-- the hovered move's cost.
--
-- What the other areas use:
--   Hud.Turn        the turn shown while no game counts turns
--   Hud.Refresh()   draws the HUD anew at once (a selection, a new turn)
--   Hud.Message(text [, ms])  a line under the panel for ms of real time
--                   (default 3000); a newer message replaces it
--   Hud.ShownSelection  the selection's line as last drawn
--   Hud.ShownMessage    the message as last drawn, or nil
Hud = { Turn = 1 }

local kFont = "DejaVu Sans, 16"
local kSmallFont = "DejaVu Sans, 13"
local kTitleFont = "DejaVu Sans, 18, bold"
local kText, kDim = 0xFFF2F2E8, 0xFFB8BCC0
local kPanel, kEdge = 0xB0101418, 0xFF5A646E
local kSideColors = { 0xFF3C8CFF, 0xFFFF5A46 }
local kCameraColor = 0xFFFFE070

Hud.HelpLine = "click select, move, shoot   Tab next unit   Enter end turn   W A S D pan   wheel zoom   " ..
	"Q E turn   PgUp PgDn floor   F5 save   F9 load   R rain   F3 frame rate   Esc quit"

-- The minimap: the ground in cells of kCell mm, each coloured once by its
-- terrain type and height.
local kCell = 1800
local kMinimapSize = 216
local kTypeColors = { 0xFF5E8C3A, 0xFF8A6A44, 0xFF8C8C88, 0xFFC8B47A, 0xFF4E7A34, 0xFF6E5A40 }
local kWaterColor = 0xFF3A6A9A

local minimap -- { cells = { {x, y, colour}, ... }, columns, rows, width, height }
local message, messageUntil

local function min(a, b) return a < b and a or b end
local function max(a, b) return a > b and a or b end

-- Scales the colour's channels by k percent.
local function Shade(color, k)
	local r = min(255, ((color >> 16) & 0xFF) * k // 100)
	local g = min(255, ((color >> 8) & 0xFF) * k // 100)
	local b = min(255, (color & 0xFF) * k // 100)
	return (color & 0xFF000000) | (r << 16) | (g << 8) | b
end

local function BuildMinimap(width, height)
	local columns, rows = width // kCell, height // kCell
	local low, high = nil, nil
	local samples = {}
	for row = 0, rows - 1 do
		for column = 0, columns - 1 do
			local p = point(column * kCell + kCell // 2, row * kCell + kCell // 2)
			local ground = terrain.GetHeight(p)
			local water = terrain.GetWaterHeight and terrain.GetWaterHeight(p) or 0
			samples[#samples + 1] = { column, row, ground, water > ground, terrain.GetTerrainType(p) or 0 }
			low = low and min(low, ground) or ground
			high = high and max(high, ground) or ground
		end
	end
	local cells = {}
	local span = max(1, (high or 0) - (low or 0))
	for i, s in ipairs(samples) do
		local color = s[4] and kWaterColor or kTypeColors[(s[5] % #kTypeColors) + 1]
		-- Higher ground is lighter: 80% at the lowest, 120% at the highest.
		cells[i] = { s[1], s[2], Shade(color, 80 + 40 * (s[3] - low) // span) }
	end
	minimap = { cells = cells, columns = columns, rows = rows, width = width, height = height }
end

-- The minimap's screen box at the top right.
local function MinimapBox()
	local w = UIL.GetScreenSize():x()
	return box(w - kMinimapSize - 16, 16, w - 16, 16 + kMinimapSize)
end

-- A world point's place on the minimap, as the engine places its minimap
-- objects: +x to the right and +y down, the ground as the camera shows it
-- looking along -y.
local function OnMinimap(b, p)
	local x = b:minx() + (p:x() * b:sizex()) // minimap.width
	local y = b:miny() + (p:y() * b:sizey()) // minimap.height
	return point(x, y)
end

-- The selected unit's name and state, nil-safe while no unit exists.
local function SelectedText()
	local unit = Units and Units.Selected
	if not unit then
		return "No unit selected"
	end
	local name = unit.name ~= "" and unit.name or "Unit"
	return tostring(name) .. " - " .. (unit.walking and "walking" or "standing")
end

-- The panel's lines: the game's status line cut at its " | " parts, or the
-- turn and the selection while no game runs.
local function PanelLines()
	if not (Game and Game.StatusLine) then
		return { "Turn " .. tostring(Hud.Turn), SelectedText() }
	end
	local lines = {}
	for part in (Game.StatusLine() .. " | "):gmatch("(.-) | ") do
		lines[#lines + 1] = part
	end
	if #lines < 2 then
		lines[2] = "No unit selected"
	end
	return lines
end

local kLineHeight = 26

local function DrawPanel()
	local lines = PanelLines()
	Hud.ShownTurn, Hud.ShownSelection = lines[1], lines[2]
	local shown = message and RealTime() < messageUntil and message or nil
	Hud.ShownMessage = shown
	local width = UIL.MeasureText(lines[1], kTitleFont)
	for i = 2, #lines do
		width = max(width, (UIL.MeasureText(lines[i], kFont)))
	end
	local bottom = 24 + kLineHeight * #lines
	UIL.DrawSolidRect(box(12, 12, 36 + width, bottom), kPanel)
	UIL.DrawBorderRect(box(12, 12, 36 + width, bottom), 1, 1, kEdge)
	UIL.DrawText(lines[1], point(24, 18), kTitleFont, kText)
	for i = 2, #lines do
		UIL.DrawText(lines[i], point(24, 20 + kLineHeight * (i - 1)), kFont, kDim)
	end
	if shown then
		local w = UIL.MeasureText(shown, kFont)
		UIL.DrawSolidRect(box(12, bottom + 6, 36 + w, bottom + 6 + kLineHeight + 4), kPanel)
		UIL.DrawText(shown, point(24, bottom + 10), kFont, kText)
	end
end

local function DrawHelp()
	local size = UIL.GetScreenSize()
	local w = UIL.MeasureText(Hud.HelpLine, kSmallFont)
	local x = (size:x() - w) // 2
	UIL.DrawSolidRect(box(x - 12, size:y() - 34, x + w + 12, size:y() - 8), kPanel)
	UIL.DrawText(Hud.HelpLine, point(x, size:y() - 30), kSmallFont, kText)
end

local function DrawMinimap()
	if not minimap then
		return
	end
	local b = MinimapBox()
	local columns, rows, w, h = minimap.columns, minimap.rows, b:sizex(), b:sizey()
	UIL.DrawSolidRect(box(b:minx() - 3, b:miny() - 3, b:maxx() + 3, b:maxy() + 3), kPanel)
	for _, c in ipairs(minimap.cells) do
		local x0, x1 = b:minx() + c[1] * w // columns, b:minx() + (c[1] + 1) * w // columns
		local y0, y1 = b:miny() + c[2] * h // rows, b:miny() + (c[2] + 1) * h // rows
		UIL.DrawSolidRect(box(x0, y0, x1, y1), c[3])
	end
	if Building and Building.Box then
		local bb = Building.Box
		local p0, p1 = OnMinimap(b, point(bb:minx(), bb:miny())), OnMinimap(b, point(bb:maxx(), bb:maxy()))
		UIL.DrawSolidRect(box(p0:x(), p0:y(), p1:x(), p1:y()), 0xFF4A4440)
		UIL.DrawBorderRect(box(p0:x(), p0:y(), p1:x(), p1:y()), 1, 1, 0xFFD0C8B8)
	end
	UIL.PushClipRect(b)
	-- The units' markers: the engine's minimap objects placed by Hud over
	-- each unit, drawn about the map's centre.
	if Hud.MinimapCentre then
		-- The engine spans the box it is given with the radius; the radius
		-- reaches past the map's sides, so that box is larger than the map's.
		local cx, cy = (b:minx() + b:maxx()) // 2, (b:miny() + b:maxy()) // 2
		local hx = b:sizex() * Hud.MinimapRadius // minimap.width
		local hy = b:sizey() * Hud.MinimapRadius // minimap.height
		UIL.DrawMinimapGameObjects(Hud.MinimapCentre, box(cx - hx, cy - hy, cx + hx, cy + hy), Hud.MinimapRadius, "")
	end
	-- The camera: where it looks and which way.
	local eye, lookAt = cameraTac.GetPosLookAt()
	if lookAt and eye then
		local at = OnMinimap(b, lookAt)
		local dx, dy = lookAt:x() - eye:x(), lookAt:y() - eye:y()
		local length = max(1, sqrt(dx * dx + dy * dy))
		local tip = point(at:x() + 14 * dx // length, at:y() + 14 * dy // length)
		UIL.DrawLine(at, tip, kCameraColor)
		UIL.DrawSolidRect(box(at:x() - 3, at:y() - 3, at:x() + 3, at:y() + 3), kCameraColor)
	end
	UIL.PopClipRect()
	UIL.DrawBorderRect(b, 1, 1, kEdge)
end

function HudDraw()
	DrawPanel()
	DrawHelp()
	DrawMinimap()
end

function Hud.Refresh()
	UIL.Invalidate()
end

function Hud.Message(text, ms)
	message, messageUntil = tostring(text), RealTime() + (ms or 3000)
	Hud.Refresh()
	-- Drawn anew when it runs out, not only at the next periodic redraw.
	local ends = messageUntil
	CreateRealTimeThread(function()
		Sleep(Max(ends - RealTime(), 0) + 1)
		if messageUntil == ends then
			Hud.Refresh()
		end
	end)
end

-- The minimap's markers: one object of the engine's minimap kind per unit,
-- kept on its unit.
DefineClass("MinimapObject", {})
DefineClass("HudUnitMarker", {
	ancestors = { "MinimapObject" },
	minimap_icon = "Textures/Hud/unit_mark.dds",
	minimap_icon_color = 0xFFFFFFFF,
	minimap_icon_flags = 0,
	minimap_icon_zorder = 0,
})
DefineClass("HudMinimapCentre", {})

-- Each unit keeps its marker (unit.hudMarker), so that a saved game brings
-- the two back together.
local function KeepMarkers()
	for _, unit in ipairs(Units and Units.All or {}) do
		local marker = unit.hudMarker
		if not marker and IsValid(unit) then
			marker = PlaceObj("HudUnitMarker", unit:GetPos())
			if marker then
				marker:ClearEnumFlags(const.efVisible)
				marker.minimap_icon_color = kSideColors[unit.side] or 0xFFFFFFFF
				unit.hudMarker = marker
			end
		end
		if marker and IsValid(unit) then
			marker:SetPos(unit:GetVisualPos())
		end
	end
end

function Hud.Init()
end

function Hud.OnMapLoaded(map)
	local width, height = map.Width * 600 - 600, map.Height * 600 - 600
	BuildMinimap(width, height)
	Hud.MinimapCentre = PlaceObj("HudMinimapCentre", point(width // 2, height // 2))
	if Hud.MinimapCentre then
		Hud.MinimapCentre:ClearEnumFlags(const.efVisible)
	end
	-- The engine draws the markers within this radius of the centre: half
	-- the map's diagonal reaches its corners, where the sides start.
	Hud.MinimapRadius = point(width // 2, height // 2):Len2D() + 1
end

OnMessage("UnitSelected", function()
	Hud.Refresh()
end)

function Hud.OnStart()
	UIL.Register("HudDraw")
	Hud.Registered = true
	-- Units move and the camera turns: the HUD is drawn anew four times a
	-- second.
	CreateRealTimeThread(function()
		while true do
			KeepMarkers()
			UIL.Invalidate()
			Sleep(250)
		end
	end)
end

-- Waits until a draw of the HUD makes shown() true (up to 10 s: frames come
-- slowly on a loaded machine).
local function WaitDrawn(shown)
	for _ = 1, 1000 do
		if shown() then
			return true
		end
		Sleep(10)
	end
	return shown()
end

function Hud.Check(report)
	report(Hud.Registered == true, "hud: the renderer is registered")
	report(minimap ~= nil and #minimap.cells == minimap.columns * minimap.rows and #minimap.cells > 0,
		"hud: the minimap holds the ground")
	local mark = UIL.GetBuildMark()
	Hud.Refresh()
	-- The next frame draws it; frames come slowly on a loaded machine.
	local start = RealTime()
	while UIL.GetBuildMark() == mark and RealTime() - start < 30000 do
		Sleep(10)
	end
	report(UIL.GetBuildMark() ~= mark, "hud: a refresh draws it anew")
	if Game and Game.StatusLine then
		local status = Game.StatusLine()
		local turn = status:match("^(.-) | ") or status
		report(WaitDrawn(function() return Hud.ShownTurn == turn end),
			"hud: the panel shows the game's status: " .. tostring(Hud.ShownTurn))
	end
	local outside = {}
	for _, unit in ipairs(Units and Units.All or {}) do
		if IsValid(unit) and Hud.MinimapCentre and
			unit:GetVisualPos():Dist2D(Hud.MinimapCentre:GetPos()) > Hud.MinimapRadius then
			outside[#outside + 1] = unit.name
		end
	end
	report(#outside == 0, "hud: the minimap reaches every unit's marker " .. table.concat(outside, " "))
	-- A message shows at once and stays for its time, then goes. The time
	-- spans several frames even when they come slowly (a loaded machine
	-- draws one in a second or two), so that a frame does show it.
	local sent, lasts = RealTime(), 5000
	Hud.Message("Hud check", lasts)
	local shown = WaitDrawn(function() return Hud.ShownMessage == "Hud check" end)
	local gone = WaitDrawn(function() return Hud.ShownMessage == nil end)
	report(shown and gone and RealTime() - sent >= lasts,
		string.format("hud: a message shows for its time (gone after %d ms)", RealTime() - sent))
end
