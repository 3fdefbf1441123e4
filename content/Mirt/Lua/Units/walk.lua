-- Walking: a unit walks to a point on its walk clip, stepped by the path
-- module on a game-time thread, and stands in its idle state on arrival.

-- Starts unit walking to pos, a point on the ground (no height) or on a
-- slab level; a new walk replaces the one under way. Calls
-- arrived(unit, answer) at the end: answer -1 on arrival, another negative
-- number when the path module gave up. Returns the thread.
function Units.WalkTo(unit, pos, arrived)
	Units.StopWalking(unit)
	pf.SetMoveAnim(unit, "walk")
	local thread = CreateGameTimeThread(function()
		local answer
		repeat
			answer = pf.Step(unit, pos)
			if answer > 0 then
				Sleep(answer)
			end
		until answer <= 0
		if unit.walking == CurrentThread() then
			unit.walking = nil
		end
		unit:SetState("idle")
		if arrived then
			arrived(unit, answer)
		end
	end)
	unit.walking = thread
	return thread
end

-- Stops a walk under way where the unit is.
function Units.StopWalking(unit)
	if unit.walking then
		DeleteThread(unit.walking)
		unit.walking = nil
		pf.Stop(unit)
		unit:SetState("idle")
	end
end
