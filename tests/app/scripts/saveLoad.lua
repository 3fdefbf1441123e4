-- A game's road through a save and a load, headless: a unit walks on a map
-- of height and type grids, the game is saved, loaded and the unit walks on.
-- The test prepends SaveFolder (a writable folder ending in "/"), MapFolder
-- (the map's) and Mode: "play" changes to the map, walks, saves, loads in the
-- same run and walks again; "fresh" loads what "play" saved with params,
-- walks again, then tries the saves that the test damaged ("cut.sav",
-- "damaged.sav") and a missing one, after each of which the running game
-- goes on, saves to "" and into a folder that is not there ("gone/"), and
-- saves a game whose data holds a destroyed object's handle ("data.gone"). Failed checks print "saveload check failed" lines; "saveload ok"
-- ends a good run.
local check = ScriptChecks("saveload")

pathfind_pass_types = { "land" }
pathfind = { { land = 10, depth = 4000, min_depth = 4000, task_sleep = 50 } }

local here, there = point(1800, 1800), point(24000, 18000)

local function DefineClasses()
	__cobjectToCObject = {}
	__componentflags = { Walker = const.cofComponentPath | const.cofComponentInterpolation }
	ReloadStaticClass("Walker", {})
	DefineObjectClass("Walker")
end

local savePermanents = setmetatable({}, { __index = __indexSavePermanents })
local loadPermanents = setmetatable({}, { __index = __indexLoadPermanents })
local game, loaded = {}, nil
-- What a coroutine suspended inside sprocall holds that no save can write:
-- the globals (its functions' environment), the native functions on its
-- stack and sprocall's continuation.
for name, value in pairs { _G = _G, yield = coroutine.yield, sprocall = sprocall,
	__procall_errorhandler = __procall_errorhandler, __finish_sprocall = __finish_sprocall } do
	rawset(savePermanents, value, name)
	rawset(loadPermanents, name, value)
end
function GetLuaSaveGameData() return savePermanents, game end
function GetLuaLoadGamePermanents() return loadPermanents end
function LuaLoadGameData(data) loaded = data end
local loadNote
function Msg(message, params)
	if message == "LoadGameObjectsUnpersisted" then loadNote = params and params.note end
end

-- Steps u to dest on a game-time thread while this real-time thread moves the
-- game clock; the step's last answer (-1 on arrival).
local function Walk(u, dest)
	local result
	CreateGameTimeThread(function()
		for _ = 1, 10000 do
			local r = pf.Step(u, dest)
			if r <= 0 then
				result = r
				return
			end
			Sleep(r)
		end
		result = "still walking"
	end)
	for _ = 1, 20000 do
		if result then break end
		AdvanceGameTime(GameTime() + 50)
		Sleep(1)
	end
	return result
end

-- The loaded game: its pass grids as saved, its unit walks.
local function CheckLoaded(err, what)
	check(err == false, what .. " loads: " .. tostring(err))
	if not check(loaded and loaded.unit, what .. " brings the game's data back") then return end
	check(terrain.HashPassability() == loaded.hash, what .. ": the pass grids are those saved")
	check(terrain.IsPassable(here), what .. ": the ground is passable")
	local r = Walk(loaded.unit, here)
	check(r == -1, what .. ": the unit walks back, answer " .. tostring(r))
	check(pf.GetLinearDist(loaded.unit, here) == 0, what .. ": the unit arrived")
	game = loaded
end

local function Play()
	check(__PlaceObject("Walker", 0, 1800, 1800) == false, "no object is placed before a map is loaded")
	EngineChangeMap(MapFolder, { Width = 65, Height = 65 })
	check(terrain.GetHeight(here) == 2 * 1100, "the map's heights are read: " .. terrain.GetHeight(here))
	local unit = PlaceVisibleObject("Walker", here)
	unit:SetGameFlags(const.gofOnTerrain)
	pf.SetSpeed(unit, 2000)
	ResumePassEdits()
	check(terrain.IsPassable(here), "the new map is passable")
	local r = Walk(unit, there)
	check(r == -1, "the unit walks, answer " .. tostring(r))

	game.unit, game.hash = unit, terrain.HashPassability()
	check(EngineSaveGame(SaveFolder .. "walk.sav") == false, "the game saves")
	CheckLoaded(EngineLoadGame(SaveFolder .. "walk.sav"), "the same run")
	-- The unit's way out again for the fresh run.
	check(Walk(loaded.unit, there) == -1, "the unit walks out again")
	check(EngineSaveGame(SaveFolder .. "walk.sav") == false, "the game saves again")

	-- The pass id is the pass change counter: a rebuild and a cleared box
	-- move it.
	local id = terrain.GetPassId()
	terrain.RebuildPassability(box(0, 0, 6000, 6000))
	local rebuilt = terrain.GetPassId()
	check(rebuilt > id, "a rebuild moves the pass id: " .. id .. " then " .. rebuilt)
	terrain.ClearPassabilityBox(box(600, 600, 1800, 1800))
	check(terrain.GetPassId() > rebuilt, "a cleared box moves the pass id")
end

RunChecksOnThread(function()
	DefineClasses()
	if Mode == "play" then
		Play()
	else
		CheckLoaded(EngineLoadGame(SaveFolder .. "walk.sav", { note = "given" }), "a fresh run")
		check(loadNote == "given", "the load's message reads its params: " .. tostring(loadNote))
		local map, unit = GetMapPath(), loaded.unit
		for _, name in ipairs { "missing.sav", "cut.sav", "damaged.sav" } do
			local err = EngineLoadGame(SaveFolder .. name)
			check(type(err) == "string", name .. " is refused")
			check(name ~= "cut.sav" or err == "Invalid Format", "a save cut short is refused as damaged: " .. tostring(err))
			check(GetMapPath() == map and terrain.HashPassability() == loaded.hash,
				name .. ": the running map stays, map " .. GetMapPath())
			check(IsValid(unit) and loaded.unit == unit, name .. ": the running game's unit stays")
		end
		check(Walk(unit, there) == -1, "the running game's unit walks on")
		-- A path that names no file writes nothing; a missing folder of the
		-- saves is made again.
		check(EngineSaveGame("") == "Invalid Parameter", "an empty save path is refused")
		check(EngineSaveGame(SaveFolder .. "gone/again.sav") == false, "a save into a folder that is gone")
		-- A destroyed object's handle kept in the game's data fails the save,
		-- which says where the handle is (the test reads the log).
		local gone = PlaceVisibleObject("Walker", here)
		game.gone = gone
		__DestroyObject(gone)
		check(EngineSaveGame(SaveFolder .. "kept.sav") == "invalid permanent", "a save that keeps a destroyed object")
		game.gone = nil
		-- A coroutine suspended inside pcall could not go on after a load:
		-- the save fails and says where the coroutine is.
		game.waiting = coroutine.create(function() pcall(coroutine.yield) end)
		coroutine.resume(game.waiting)
		check(EngineSaveGame(SaveFolder .. "kept.sav") == "Can't persist a coroutine suspended in a native call",
			"a save that keeps a coroutine suspended inside pcall")
		game.waiting = nil
		-- Inside sprocall it goes on through the continuation the
		-- permanents name: saved, loaded, it goes on.
		game.waiting = coroutine.create(function() local _, woke = sprocall(coroutine.yield) return woke end)
		coroutine.resume(game.waiting)
		check(EngineSaveGame(SaveFolder .. "kept.sav") == false, "a save that keeps a coroutine suspended inside sprocall")
		loaded = nil
		check(EngineLoadGame(SaveFolder .. "kept.sav") == false and loaded, "the game of that coroutine loads")
		local ok, woke = coroutine.resume(loaded and loaded.waiting, "woke")
		check(ok and woke == "woke", "the coroutine goes on after the load: " .. tostring(woke))
	end
end, "saveload ok")
