-- Hiding floors, rooms and volume buildings on a small map. Natives of the
-- test: NativeMakeMap(FloorsMapFolder), NativeObject(class, x, y) (an object on the
-- terrain with its script table), NativeHidden(object) (true when its
-- opacity is 0 and it carries gofSolidShadow), and FloorsMapFolder. Each
-- failed check prints "floor check failed: <what>"; the run prints "floors
-- ok" when none failed, and quits whatever happens.

__cobjectToCObject = {}

local check = ScriptChecks("floor")

local function hiddenFloors(objects, first, last)
	local t = {}
	for i = first, last do
		if NativeHidden(objects[i]) then t[#t + 1] = tostring(i) end
	end
	return table.concat(t, " ")
end

local function run()
	ReloadStaticClass("HideOnFloorChange", {})
	ReloadStaticClass("FloorWall", { __ancestors = { HideOnFloorChange = true } })
	ReloadStaticClass("Piece", {})
	ReloadStaticClass("Volume", {})
	ReloadStaticClass("RoomVolume", { __ancestors = { Volume = true } })
	NativeMakeMap(FloorsMapFolder)
	CMT_Hidden, CMT_ToHide, CMT_ToUnhide = {}, {}, {}

	-- Floor-sensitive objects on floors 0 .. 3.
	local walls = {}
	for f = 0, 3 do
		walls[f] = NativeObject("FloorWall", 3000 + f * 600, 3000)
		walls[f].floor = f
	end
	HideFloorsAboveC()
	check(hiddenFloors(walls, 0, 3) == "", "the default floor 100 hides nothing")
	CMT_ToUnhide[walls[3]] = true
	CMT_Hidden[walls[0]] = true
	HideFloorsAboveC(1)
	check(hiddenFloors(walls, 0, 3) == "2 3", "above floor 1: " .. hiddenFloors(walls, 0, 3))
	check(CMT_ToUnhide[walls[3]] == nil and CMT_Hidden[walls[0]] == nil, "the scripts' tables lose their keys")
	walls[3].invisible_reasons = { cutscene = true }
	HideFloorsAboveC(3)
	check(hiddenFloors(walls, 0, 3) == "", "floor 3 shows a busy object too")
	HideFloorsAboveC(2)
	check(hiddenFloors(walls, 0, 3) == "", "a busy object above is left alone")
	local seen = {}
	HideFloorsAboveC(2, function(o, hide, tag) seen[#seen + 1] = o.floor .. tostring(hide) .. tag end, "!")
	table.sort(seen)
	check(table.concat(seen, " ") == "0false! 1false! 2false!", "callback calls: " .. table.concat(seen, " "))

	-- Rooms and a building of three floors.
	local function room()
		return {
			spawned_walls = { North = { NativeObject("Piece", 600, 600) }, South = {} },
			spawned_floors = { NativeObject("Piece", 600, 600) },
			roof_objs = { NativeObject("Piece", 600, 600) },
		}
	end
	local r = room()
	HideShowRoom(r)
	check(NativeHidden(r.spawned_walls.North[1]) and NativeHidden(r.spawned_floors[1]) and NativeHidden(r.roof_objs[1]),
		"a room hides by default")
	check(r.is_roof_visible == false, "a hidden room's roof is not visible")
	HideShowRoom(r, false)
	check(not NativeHidden(r.spawned_floors[1]) and r.is_roof_visible == true, "the room shown again")
	local building = { [1] = { room() }, [2] = { room() }, [3] = { room() } }
	HideVolumeBuilding(building, 1)
	ShowVolumeBuilding(building, 1, 3)
	local function shown(f) return not NativeHidden(building[f][1].roof_objs[1]) end
	check(shown(1) and shown(2) and not shown(3), "floors 1 and 2 shown")
	check(building[2][1].is_roof_visible == true and building[3][1].is_roof_visible == false, "roof flags")
	HideVolumeBuilding(building, 2)
	check(shown(1) and not shown(2) and not shown(3), "floors 2 and above hidden")

	-- A segment through a volume's box and its roof box.
	local v = NativeObject("RoomVolume", 600, 600)
	v.box = box(0, 0, 0, 1200, 1200, 700)
	v.roof_box = box(600, 0, 600, 1800, 1200, 800)
	local calls = {}
	ForEachVolumeOnSegment(point(-600, 600, 650), point(1800, 600, 650), function(t, b, p1, p2)
		calls[#calls + 1] = { t = t, b = b, p1 = p1, p2 = p2 }
	end, 1000)
	check(#calls == 2, "two calls: " .. #calls)
	if #calls == 2 then
		check(calls[1].t == v and calls[1].b == v.box and calls[2].b == v.box, "the volume and its box")
		check(calls[1].p1 == point(0, 600, 650) and calls[1].p2 == point(1200, 600, 650), "the part in the box")
		check(calls[2].p1 == point(600, 600, 650) and calls[2].p2 == point(1200, 600, 650), "the shared part")
	end
	calls = {}
	ForEachVolumeOnSegment(point(-600, 600, 2000), point(1800, 600, 2000), function() calls[#calls + 1] = 1 end, 1000)
	check(#calls == 0, "a segment above both boxes")
end

RunChecksOnAutorun(run, "floors ok")
