-- The game's own input: a left click on one of the player's units selects
-- it, on an enemy shoots at it with the selected unit, elsewhere moves the
-- selected unit there (the ground, or a floor under the cursor) when it
-- reaches the place; the hovered place shows its path, cost and cover, the
-- hovered enemy the line of fire and the chance to hit; Enter ends the player's turn, N starts a new game once
-- one side has won. Each handler
-- passes every event on to the one it replaces first.

local kEnter, kN = 13, string.byte("N")

-- The unit drawn under the cursor: a click on a unit's label is a click on
-- the unit it is attached to.
function Game.UnitUnderCursor()
	local object = GetPreciseCursorObj()
	if IsValid(object) and object.side == nil then
		object = object:GetTopmostParent()
	end
	return IsValid(object) and object.side ~= nil and object or nil
end

local previousMouse = terminal.MouseEvent
function terminal.MouseEvent(name, pos, button, ...)
	local answer = previousMouse and previousMouse(name, pos, button, ...)
	-- The pointer moves over the window while the map still loads.
	if answer == "break" or not Game.Started then
		return answer
	end
	if name == "OnMouseButtonDown" and button == "L" then
		local unit = Game.UnitUnderCursor()
		local selected = Units.Selected
		if selected and selected.side ~= 1 then
			selected = nil -- the other side's unit, selected on its turn
		end
		if unit and selected and unit.side ~= selected.side then
			Game.Attack(selected, unit)
		elseif unit then
			Game.Select(unit)
		elseif selected and Game.Side == 1 then
			Game.MoveTo(selected, Game.CursorPlace(), Game.moveArea)
		end
	elseif name == "OnMousePos" then
		local unit = Game.UnitUnderCursor()
		Game.HoverTargetAt(unit)
		Game.HoverAt(not unit and Game.CursorPlace() or nil)
		Game.RefreshOverlays()
	end
	return answer
end

local previousKeyboard = terminal.KeyboardEvent
function terminal.KeyboardEvent(name, char, vkey, isRepeat, ...)
	local answer = previousKeyboard and previousKeyboard(name, char, vkey, isRepeat, ...)
	if answer ~= "break" and name == "OnKbdKeyDown" and not isRepeat then
		if vkey == kEnter and Game.Side == 1 and not Game.Winner then
			Game.EndTurn()
		elseif vkey == kN and Game.Winner then
			Game.NewGame()
		end
	end
	return answer
end
