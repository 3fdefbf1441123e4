-- The units' checks (the engine's switch -check): every unit drawn with its
-- entity and both clips, and one walking 5 m on its walk clip. The walker
-- is put back where it stood.

function Units.Check(report)
	local count = 0
	for _, side in ipairs(Units.Sides) do
		count = count + #side.names
	end
	report(#Units.All == count, string.format("%d units placed (of %d)", #Units.All, count))
	for _, unit in ipairs(Units.All) do
		local entity = unit:GetEntity()
		local ok = IsValidEntity(entity) and unit:HasState("idle") and unit:HasState("walk") and
			unit:GetAnimDuration("idle") > 0 and unit:GetAnimDuration("walk") > 0
		report(ok, string.format("unit %s (side %d, entity %s) has its idle and walk clips", unit.name, unit.side,
			tostring(entity)))
	end

	local unit = Units.All[1]
	if not unit then
		return
	end
	-- 5 m toward the middle of the map, on the ground.
	local from, angle = unit:GetPos(), unit:GetAngle()
	local toward = Units.MapCentre - from
	local length = toward:Len2D()
	local dest = length > 0 and point(from:x() + toward:x() * 5000 // length, from:y() + toward:y() * 5000 // length)
		or point(from:x() + 5000, from:y())
	local answer
	Units.WalkTo(unit, dest, function(_, a) answer = a end)
	MirtWaitGame(1000, function() return answer ~= nil end)
	report(answer == -1 or GetStateName(unit:GetState()) == "walk",
		"a unit told to walk is in its walk state after a second")
	MirtWaitGame(10000, function() return answer ~= nil end)
	report(answer == -1 and unit:GetPos():Dist2D(dest) == 0,
		string.format("a unit told to walk 5 m arrives (answer %s, %d mm short)", tostring(answer),
			unit:GetPos():Dist2D(dest)))
	Units.StopWalking(unit)
	unit:SetPos(from)
	unit:SetAngle(angle)
	unit:SetState("idle")
end
