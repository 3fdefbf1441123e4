-- Saving and loading: F5 saves the game to the user's saves folder, F9 loads
-- the latest save; the HUD says how it went.
--
--   Game.SaveGame([path])  false, or the error's text
--   Game.LoadGame([path])  false, or the error's text; a failed load keeps the running game
--
-- A save holds the engine's world (map, objects, their paths and clips) and
-- the scripts' game: every area's table (MirtAreas) and every object's
-- table, by value, with the game clock and the game-time threads (the turn,
-- the walks, the AI's), which go on where they were after a load. Functions
-- and the engine's tables are not written but named by where they are
-- reachable from the globals, so that a load, in this run or a later one,
-- takes the running ones. State kept in a file's local variables is not
-- saved: an area keeps what must survive a load in its table or on its
-- objects. After a load the message "GameLoaded" goes out.

Game.SavePath = "saves:/Skirmish.sav"
Game.Rules.SaveMessageMs = 3000

local kSaveVersion = 1
-- The last save's and load's times, ms: not game state, which a load replaces.
local times = { save = nil, load = nil }

function Game.SaveLoadTimes()
	return times.save, times.load
end
local kGameTimeThread = 0x00004000 -- the thread flag of game-time threads

-- The engine's value types, whose metatables a saved point or box names.
local function ValueMetatables()
	return {
		["meta:point"] = getmetatable(point(0, 0)),
		["meta:box"] = getmetatable(box(0, 0, 1, 1)),
		["meta:pstr"] = getmetatable(pstr("")),
	}
end

-- Whether a global of this name is saved by value: the areas' tables and
-- the save's own data.
local function SavedByValue(name)
	if name == "MirtSaveData" then
		return true
	end
	for _, area in ipairs(MirtAreas) do
		if area == name then
			return true
		end
	end
	return false
end

-- Of two paths to one value, the one a save names it by: the shallower (a
-- function's own name, Game.AIPlayTurn, not where the game holds it now,
-- Game.TurnPlayers.1, which another run that loads the save may not hold),
-- then the shorter, then the first in byte order, so that every run picks
-- the same whatever the order of its tables' walks.
local function Depth(path)
	local _, dots = path:gsub("%.", "")
	return dots
end

local function Preferred(a, b)
	local da, db = Depth(a), Depth(b)
	if da ~= db then
		return da < db
	end
	if #a ~= #b then
		return #a < #b
	end
	return a < b
end

-- Names every value a save must not write: each global (tables other than
-- the areas', functions, userdata), each function of a global table, and
-- each function inside an area's tables, by its path from the globals.
-- save maps values to a name (the preferred path), load every path to its
-- value.
local function NamePermanents(save, load)
	local function Name(value, name)
		local named = rawget(save, value)
		if named == nil or Preferred(name, named) then
			rawset(save, value, name)
		end
		rawset(load, name, value)
	end
	for name, value in pairs(ValueMetatables()) do
		Name(value, name)
	end
	-- A thread that waits inside an ipairs loop (the AI's turn, over its
	-- units) holds the loop's iterator, a C function no global names.
	Name((ipairs({})), "meta:ipairs")
	local function Functions(table, path, depth, seen)
		if seen[table] then
			return
		end
		seen[table] = true
		for key, value in pairs(table) do
			local kind = type(value)
			if type(key) == "string" or type(key) == "number" then
				local name = path .. "." .. tostring(key)
				if kind == "function" then
					Name(value, name)
				elseif kind == "table" and depth > 1 and getmetatable(value) == nil then
					Functions(value, name, depth - 1, seen)
				end
			end
		end
	end
	for name, value in pairs(_G) do
		if type(name) == "string" then
			local kind = type(value)
			if kind == "function" or kind == "userdata" or kind == "thread" or
				(kind == "table" and not SavedByValue(name)) then
				Name(value, name)
			end
			if kind == "table" and name ~= "MirtSaveData" then
				-- The areas' tables hold their functions a few levels down.
				Functions(value, name, SavedByValue(name) and 4 or 1, {})
			end
		end
	end
end

-- A load meets a name its game does not have: the load fails with the name.
-- Lookups while that error unwinds (a traceback reading fields of the
-- permanents' table) find nothing.
local missingName = nil
function LoadMissingPermanent(_, name)
	if missingName == nil then
		missingName = tostring(name)
		error("the save names a value this game does not have: " .. missingName, 0)
	end
	return nil
end

-- The game-time threads running now, but the calling one.
function Game.GameTimeThreads()
	local list, threads = ThreadsPersistSave(), {}
	local i = 1
	while i < #list do
		local thread, flags = list[i], list[i + 1]
		i = i + 2
		if type(flags) == "number" then
			if flags & 0x00080000 ~= 0 then -- a source text follows
				i = i + 1
			end
			if flags & 0x00010000 ~= 0 then -- the time left follows
				i = i + 1
			end
			if flags & kGameTimeThread ~= 0 and thread ~= CurrentThread() then
				threads[#threads + 1] = thread
			end
		end
	end
	return threads
end

-- Every object's table the scripts made whose object the save writes, by
-- the object's record. Which objects go into a save is the engine's choice
-- (the map's save filters leave out the clutter's): it writes them before
-- the scripts' state, so the tables are picked as that state is written,
-- by the save stream's own index of the objects in it.
local function ObjectTables()
	local function Pick()
		local objects = {}
		for record, object in pairs(__cobjectToCObject) do
			if IsValid(object) and object[true] == record and
				type(__indexSavePermanents(nil, record)) == "number" then
				objects[record] = object
			end
		end
		return function() return objects end
	end
	return setmetatable({}, { __persist = Pick })
end

local function Tell(text)
	MirtSay("mirt: " .. text)
	if Hud and Hud.Message then
		Hud.Message(text, Game.Rules.SaveMessageMs)
	end
end

-- The places of things the game works out again as it goes.
local function DropCaches()
	Game.moveArea, Game.Hover = nil, nil
end

function Game.SaveGame(path)
	path = path or Game.SavePath
	DropCaches()
	local areas = {}
	for _, area in ipairs(MirtAreas) do
		areas[area] = _G[area]
	end
	MirtSaveData = {
		version = kSaveVersion,
		gameTime = GameTime(),
		threads = ThreadsPersistSave(),
		areas = areas,
		objects = ObjectTables(),
		camera = { cameraTac.GetPosLookAt() },
	}
	MirtSavePermanents = setmetatable({}, { __index = __indexSavePermanents })
	MirtLoadPermanents = setmetatable({}, { __index = __indexLoadPermanents })
	NamePermanents(MirtSavePermanents, MirtLoadPermanents)
	__error_table__ = {}
	local start = GetPreciseTicks()
	local err = EngineSaveGame(path)
	times.save = GetPreciseTicks() - start
	-- What the save had to leave out would be missing after a load.
	for _, record in ipairs(__error_table__) do
		DebugPrint("[ERROR] the save left a value out: " .. tostring(record.error) .. "\n")
		err = err or "a value could not be saved"
	end
	__error_table__ = nil
	MirtSaveData = {}
	if err then
		Tell("The game could not be saved: " .. tostring(err))
	else
		Tell("Game saved")
	end
	Msg("GameSaved", path, err)
	return err
end

-- The loaded game takes over: the objects' tables, the areas', the clock and
-- the threads. The old game's threads end.
local function TakeOver(data, oldThreads)
	for record in pairs(__cobjectToCObject) do
		__cobjectToCObject[record] = nil
	end
	for record, object in pairs(data.objects or {}) do
		__cobjectToCObject[record] = object
	end
	for _, thread in ipairs(oldThreads) do
		DeleteThread(thread)
	end
	for area, saved in pairs(data.areas or {}) do
		local live = _G[area]
		if type(live) == "table" and type(saved) == "table" and live ~= saved then
			for key in pairs(live) do
				if saved[key] == nil then
					live[key] = nil
				end
			end
			for key, value in pairs(saved) do
				live[key] = value
			end
		end
	end
	-- The view the game was saved with (the engine's own record of the
	-- tactical camera comes back without its look-at's height).
	local eye, lookAt = table.unpack(data.camera or {})
	if eye and lookAt and cameraTac.IsActive() then
		cameraTac.SetCamera(eye, lookAt)
	end
	ResetGameTime(data.gameTime or GameTime())
	ThreadsPersistLoad(data.threads or {})
end

local pending -- the running load's old threads, until its message
OnMessage("LoadGameObjectsUnpersisted", function()
	local data = MirtSaveData
	if pending and type(data) == "table" and data.version == kSaveVersion then
		TakeOver(data, pending)
		pending = nil
	end
end)

function Game.LoadGame(path)
	path = path or Game.SavePath
	MirtSavePermanents = setmetatable({}, { __index = __indexSavePermanents })
	MirtLoadPermanents = setmetatable({}, { __index = __indexLoadPermanents })
	NamePermanents(MirtSavePermanents, MirtLoadPermanents)
	pending = Game.GameTimeThreads()
	missingName = nil
	local start = GetPreciseTicks()
	local err = EngineLoadGame(path)
	times.load = GetPreciseTicks() - start
	if not err and pending then
		-- The save was not one of this game's.
		err = "not a saved game of this version"
	end
	pending = nil
	MirtSaveData = {}
	if err then
		Tell("The game could not be loaded: " .. tostring(err))
	else
		MirtCallAreas("OnGameLoaded")
		Tell("Game loaded")
		Msg("GameLoaded", path)
	end
	return err
end

-- F5 and F9. The save and the load run on a real-time thread of their own:
-- no game-time thread is running while the game's threads are written, and
-- the load may replace the world under any other.
local kF5, kF9 = 116, 120
local previousKeyboard = terminal.KeyboardEvent
function terminal.KeyboardEvent(name, char, vkey, isRepeat, ...)
	local answer = previousKeyboard and previousKeyboard(name, char, vkey, isRepeat, ...)
	if answer ~= "break" and name == "OnKbdKeyDown" and not isRepeat and (vkey == kF5 or vkey == kF9) then
		CreateRealTimeThread(vkey == kF5 and Game.SaveGame or Game.LoadGame)
		return "break"
	end
	return answer
end

-- The checks (-check): a save and a load in this run while a unit walks and
-- the other side's turn runs on; refused loads keep the running game.
local function UnitNamed(name)
	for _, unit in ipairs(Units.All) do
		if unit.name == name then
			return unit
		end
	end
end

-- The screen as three grids (red, green, blue) from a screenshot, or nil.
local function ScreenGrids(name)
	local path = "TmpData/" .. name
	if not MirtWriteScreenshot(path) then
		return nil
	end
	local red, green, blue = ImageToGrids(path)
	return blue and { red, green, blue } or nil
end

-- Per unit whose label is in view, how many pixels round the label change
-- when labels are not drawn; the game is held still meanwhile.
local function LabelPixels(units, tag)
	local kCheckPause = 0x400 -- this check's bit of the game's pause
	PauseGame(kCheckPause)
	MirtWaitFrames(4)
	local shown = ScreenGrids("mirt-check-" .. tag .. "-labels.png")
	SetEngineVar("bt.", "RenderCodeRenderables", 0)
	MirtWaitFrames(4)
	local hidden = ScreenGrids("mirt-check-" .. tag .. "-nolabels.png")
	SetEngineVar("bt.", "RenderCodeRenderables", 1)
	ResumeGame(kCheckPause)
	local counts = {}
	for _, unit in ipairs(shown and hidden and units or {}) do
		local front, at = GameToScreen(unit:GetVisualPos() + point(0, 0, Units.LabelHeight))
		local x, y = at:x(), at:y()
		if front and x >= 0 and y >= 0 and x < 1280 and y < 720 then
			local count = 0
			for py = Max(y - 12, 0), Min(y + 12, 719) do
				for px = Max(x - 40, 0), Min(x + 40, 1279) do
					local change = 0
					for c = 1, 3 do
						change = change + abs(GridGet(shown[c], px, py) - GridGet(hidden[c], px, py))
					end
					count = count + (change > 90 and 1 or 0)
				end
			end
			counts[#counts + 1] = count
		end
	end
	return counts
end

-- A save after a script took the grass's patch objects, which the save
-- leaves out: their tables stay out too, and the grass grows again.
local function CheckSaveWithClutter(report)
	local path = "saves:/SkirmishClutterCheck.sav"
	local class = Map and Map.Grass and Map.Grass.class
	local patches = class and MapGet("map", class) or {}
	if #patches == 0 then
		return
	end
	local err = Game.SaveGame(path)
	report(err == false, "save: the game saves after a script took the grass's " .. #patches ..
		" patch objects (" .. tostring(err) .. ")")
	if err == false then
		err = Game.LoadGame(path)
	end
	MirtWaitFrames(1)
	report(err == false and MapCount("map", class) == #patches, string.format(
		"save: that game loads with the grass grown again (%s, %d patch objects)", tostring(err), MapCount("map", class)))
end

function Game.CheckSaveLoad(report)
	CheckSaveWithClutter(report)
	local path = "saves:/SkirmishCheck.sav"
	Game.NewGame()
	local walker = Game.StandingUnits(1)[1]
	if not walker then
		return
	end
	local from = walker:GetPos()
	local toward = Units.MapCentre - from
	local ahead = from + point(toward:x() * 6000 // toward:Len2D(), toward:y() * 6000 // toward:Len2D())
	local points = Game.PathTo(Game.MoveArea(walker), ahead)
	if not report(points and Game.MoveTo(walker, ahead), "save: a unit sets off before the save") then
		return
	end
	local dest = points[#points]
	local function Reach(unit)
		local count = 0
		for _ in pairs(Game.MoveArea(unit).reached) do
			count = count + 1
		end
		return count
	end
	MirtWaitGame(1500, function() return walker:GetPos():Dist2D(from) > 1200 end)
	Game.SpendAP(Game.StandingUnits(1)[2], 3)
	local still = Game.StandingUnits(1)[2]
	local reach = Reach(still)
	-- What the units that stand still see of the other side, and of the
	-- places round the house.
	local function Sight()
		local seen = {}
		for i, unit in ipairs(Game.StandingUnits(1)) do
			if i > 1 then
				local _, list = CheckLOS(Game.StandingUnits(2), unit, -1, "Standing", -1, nil, false)
				for j = 1, #Game.StandingUnits(2) do
					seen[#seen + 1] = list and list[j] and "1" or "0"
				end
			end
		end
		local area = Map.BuildingArea
		if area then
			local corners = { point(area:minx(), area:miny(), 6000), point(area:maxx(), area:maxy(), 6000),
				point(area:minx(), area:maxy(), 6000), point(area:maxx(), area:miny(), 6000) }
			for k = 1, 2 do
				seen[#seen + 1] = CheckLOS(corners[2 * k], corners[2 * k - 1], -1) and "1" or "0"
			end
		end
		return table.concat(seen)
	end
	local sight = Sight()
	-- The selected unit's label shows (the others show under the pointer).
	local labelsBefore = LabelPixels({ Units.Selected }, "saved")
	local objects = MapCount("map")
	local saved = { turn = Game.Turn, side = Game.Side, ap = walker.ap, time = GameTime(), name = walker.name,
		pos = walker:GetPos(), second = Game.StandingUnits(1)[2].ap }
	report(Game.SaveGame(path) == false, "save: the game saves while a unit walks (" .. tostring(times.save) ..
		" ms)")
	report(Game.LoadGame(path) == false, "save: the game loads in the same run (" .. tostring(times.load) .. " ms)")
	local loaded = UnitNamed(saved.name)
	report(loaded and loaded ~= walker and IsValid(loaded) and loaded:GetPos() == saved.pos and
		GameTime() == saved.time, string.format("save: the loaded unit stands where it was saved, at the saved time " ..
		"(%s at %d, saved %s at %d)", tostring(loaded and loaded:GetPos()), GameTime(), tostring(saved.pos), saved.time))
	report(loaded and Game.Turn == saved.turn and Game.Side == saved.side and loaded.ap == saved.ap and
		loaded.state == "moving" and Game.StandingUnits(1)[2].ap == saved.second and Units.Selected ~= nil and
		IsValid(Units.Selected), "save: turn, side, action points, state and selection are those saved")
	local after = UnitNamed(still.name)
	report(after and Reach(after) == reach, string.format("save: a loaded unit reaches the %d places it reached (%s)",
		reach, tostring(after and Reach(after))))
	MirtWaitGame(200, function() return false end)
	report(MapCount("map") == objects, string.format("save: the loaded map holds the %d objects saved (%d), no more",
		objects, MapCount("map")))
	report(Sight() == sight, "save: the units see after a load what they saw (" .. sight .. ", " .. Sight() .. ")")
	report(Map.Dip == nil or terrain.GetWaterHeight(point(Map.Dip.x, Map.Dip.y)) == Map.WaterZ,
		"save: the dip holds its water after a load")
	report(Fx.Fire == nil or (IsValid(Fx.Fire) and (terrain.GetWindStrength(Fx.Fire:GetPos()) or 0) > 0),
		"save: the wind blows over the fire after a load")
	local unnamed = {}
	for _, unit in ipairs(Units.All) do
		if not IsValid(unit.label) or _GetCustomData(unit.label, 3) ~= unit.name then
			unnamed[#unnamed + 1] = unit.name
		end
	end
	report(#unnamed == 0, "save: the units' labels show their names after a load (" ..
		(#unnamed == 0 and "all" or "not " .. table.concat(unnamed, ", ")) .. ")")
	-- A label shows a few hundred pixels; fewer than 20 is none.
	local labelsAfter = LabelPixels({ Units.Selected }, "loaded")
	local function Drawn(counts)
		local drawn = 0
		for _, count in ipairs(counts) do
			drawn = drawn + (count >= 20 and 1 or 0)
		end
		return drawn
	end
	report(#labelsBefore > 0 and Drawn(labelsBefore) == #labelsBefore and Drawn(labelsAfter) == #labelsBefore,
		string.format("save: the selected unit's label is drawn after a load (its pixels: saved %s, loaded %s)",
		table.concat(labelsBefore, " "), table.concat(labelsAfter, " ")))
	local arrived = loaded and MirtWaitGame(20000, function() return loaded.state ~= "moving" end)
	report(arrived and loaded.state == "idle" and loaded:GetPos():Dist2D(dest) == 0, string.format(
		"save: the loaded unit walks on to where it was going (%s mm short)",
		tostring(loaded and loaded:GetPos():Dist2D(dest))))

	-- The other side's turn goes on after a load and passes back (a pause
	-- of known length stands for its play here).
	local player = Game.TurnPlayers[2]
	Game.TurnPlayers[2] = nil
	Game.EndTurn()
	MirtWaitGame(300, function() return false end)
	report(Game.SaveGame(path) == false and Game.LoadGame(path) == false and Game.Side == 2,
		"save: a game saved on the other side's turn loads on it")
	report(MirtWaitGame(Game.Rules.PassTurnMs + 5000, function() return Game.Side == 1 end) and Game.Turn == saved.turn + 1,
		"save: the loaded turn thread passes the turn back")
	Game.TurnPlayers[2] = player

	-- Loads that are refused leave the running game as it was.
	local file = io.open(ConvertToOSPath("saves:/") .. "SkirmishDamaged.sav", "wb")
	if file then
		file:write(string.rep("not a saved game ", 64))
		file:close()
	end
	local before = Units.All[1]
	for _, name in ipairs({ "saves:/SkirmishMissing.sav", "saves:/SkirmishDamaged.sav" }) do
		local err = Game.LoadGame(name)
		report(type(err) == "string" and Units.All[1] == before and IsValid(before) and GetMap() == MirtMap.folder,
			"save: a refused load (" .. name .. ": " .. tostring(err) .. ") keeps the running game")
	end
	Game.NewGame()
end
