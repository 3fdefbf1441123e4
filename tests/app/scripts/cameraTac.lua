-- The tactical camera from the scripts of an engine run, on the flat map
-- NativeMakeMap(MapFolder) makes: activated, zoomed and moved to floor 2, it
-- reads back the zoom and the floor on a later tick, and the floor message
-- reaches Msg. Prints "cameraTac ok" when no check failed, and quits.
local check = ScriptChecks("cameraTac")
local floorsHeard = {}

function Msg(m, value)
	if m == "TacCamFloorChange" then
		floorsHeard[#floorsHeard + 1] = value
		return
	end
	if m ~= "Autorun" then return end
	NativeMakeMap(MapFolder)
	cameraTac.Activate()
	check(cameraTac.IsActive(), "active")
	cameraTac.SetZoom(5000)
	cameraTac.SetFloor(2)
	CreateRealTimeThread(function()
		local ok, err = pcall(function()
			for i = 1, 100 do
				if #floorsHeard > 0 then break end
				Sleep(10)
			end
			check(cameraTac.GetZoom() == 2000, "zoom " .. tostring(cameraTac.GetZoom()))
			check(cameraTac.GetFloor() == 2, "floor")
			check(#floorsHeard == 1 and floorsHeard[1] == 2, "floor message " .. tostring(floorsHeard[1]))
		end)
		check(ok, tostring(err))
		DebugPrint("cameraTac done\n")
		quit()
	end)
end
