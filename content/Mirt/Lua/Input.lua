-- The player's keys and mouse besides the camera's (Camera.lua: the engine's
-- camera reads its own keys, which pass through here untouched):
--   Tab     the player's next unit          R     rain on and off
--   F3      the frame-rate overlay         Esc   quit
-- A click of the left button plays the interface's click.
Input = {}

local kTab, kR, kF3, kEscape, kEnter = 9, 82, 114, 27, 13

-- The units of a side, in the order Units lists them; nil-safe while
-- Units has none.
local function SideUnits(side)
	local list = {}
	for _, unit in ipairs(Units and Units.OfSide and Units.OfSide(side) or {}) do
		if IsValid(unit) then
			list[#list + 1] = unit
		end
	end
	return list
end

-- Selects the unit after the selected one among side 1's (the first when
-- none of them is selected); the unit selected, or nil. With the game's
-- rules loaded the game chooses: the player's standing units, on the
-- player's turn.
function Input.SelectNextUnit()
	if Game and Game.SelectNext then
		local selected = Game.SelectNext() and Units.Selected or nil
		if Hud then
			Hud.Refresh()
		end
		return selected
	end
	local units = SideUnits(1)
	if #units == 0 then
		return nil
	end
	local next = units[1]
	for i, unit in ipairs(units) do
		if unit == Units.Selected then
			next = units[i % #units + 1]
			break
		end
	end
	if Units.Select then
		Units.Select(next)
	else
		Units.Selected = next
	end
	if Hud then
		Hud.Refresh()
	end
	return next
end

function Input.ToggleFrameRate()
	local on = GetEngineVar("bt.", "FpsCounter") ~= 0
	SetEngineVar("bt.", "FpsCounter", on and 0 or 1)
	return not on
end

-- The keys this area answers, by virtual key; each returns whether it took
-- the key.
local kKeyActions = {
	[kTab] = function()
		return Input.SelectNextUnit() ~= nil
	end,
	[kR] = function()
		if Fx and Fx.ToggleRain then
			Fx.ToggleRain()
			return true
		end
		return false
	end,
	[kF3] = function()
		Input.ToggleFrameRate()
		return true
	end,
	[kEscape] = function()
		quit()
		return true
	end,
}

local previousKeyboard = terminal.KeyboardEvent
local previousMouse = terminal.MouseEvent

function terminal.KeyboardEvent(name, char, vkey, isRepeat, time, text)
	if previousKeyboard and previousKeyboard(name, char, vkey, isRepeat, time, text) == "break" then
		return "break"
	end
	local action = name == "OnKbdKeyDown" and not isRepeat and kKeyActions[vkey]
	if action and action() then
		return "break"
	end
end

function terminal.MouseEvent(name, pos, button, time, latest)
	if previousMouse and previousMouse(name, pos, button, time, latest) == "break" then
		return "break"
	end
	if name == "OnMouseButtonDown" and button == "L" and Audio and Audio.Click then
		Audio.Click()
	end
end

-- Tab through the scripts' keyboard handler, as the window delivers it:
-- another unit of side 1 is selected and the HUD shows it (the selection is
-- put back after); the handlers chained behind this area's still act; F3
-- twice leaves the overlay as it was.
function Input.Check(report)
	local units = SideUnits(1)
	if #units > 0 then
		local selectedBefore = Units.Selected
		terminal.KeyboardEvent("OnKbdKeyDown", "", kTab, false, RealTime())
		local selected = Units.Selected
		report(selected ~= nil and (#units == 1 or selected ~= selectedBefore) and selected.side == 1 and
			selected.state ~= "down", "input: Tab selects another standing unit of side 1")
		local shows = function()
			local line = Hud and Hud.ShownSelection or ""
			return selected ~= nil and line:sub(1, #selected.name) == selected.name
		end
		for _ = 1, 300 do
			if shows() then
				break
			end
			Sleep(10)
		end
		report(shows(), "input: the HUD shows the selected unit: " .. tostring(Hud and Hud.ShownSelection))
		terminal.KeyboardEvent("OnKbdKeyDown", "", kTab, false, RealTime())
		report(#units == 1 or Units.Selected ~= selected, "input: Tab again selects the next one")
		Units.Select(selectedBefore)
	end
	-- The handlers replaced here still get every event: the game's hover on
	-- a mouse move, its end of the turn on Enter.
	if Game and Game.HoverAt and Game.EndTurn then
		local hoverAt, endTurn = Game.HoverAt, Game.EndTurn
		local hovered, ended = false, false
		Game.HoverAt = function() hovered = true end
		Game.EndTurn = function() ended = true return true end
		local playersTurn = Game.Side == 1 and not Game.Winner
		MirtProtectedCall("Input.Check", function()
			terminal.MouseEvent("OnMousePos", point(640, 360), "", RealTime(), true)
			terminal.KeyboardEvent("OnKbdKeyDown", "", kEnter, false, RealTime())
		end)
		Game.HoverAt, Game.EndTurn = hoverAt, endTurn
		report(hovered and (ended or not playersTurn), "input: the game's handlers still get the mouse and Enter")
	end
	local before = GetEngineVar("bt.", "FpsCounter")
	for _ = 1, 2 do
		terminal.KeyboardEvent("OnKbdKeyDown", "", kF3, false, RealTime())
	end
	report(GetEngineVar("bt.", "FpsCounter") == before, "input: F3 turns the frame rate on and off")
end

function Input.Init()
end

function Input.OnMapLoaded(map)
end

function Input.OnStart()
end
