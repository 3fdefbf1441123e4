-- A game saved over and over, for a test that kills the run at a random
-- moment and starts the next run on what the kill left. The test prepends
-- SaveFolder (a writable folder ending in "/"), MapFolder, Record (a file
-- this script appends its lines to), Round (the run's number) and Mode:
-- "first" starts on the map,
-- "next" loads the save first, "last" only loads it. Each game carries its
-- generation in the script data and in the terrain (the height of one
-- vertex), so a load tells the pair of one save from a mix of two.
-- Record lines: "begin <round>", "loaded <generation> whole|mixed",
-- "refused <error>",
-- "saved <generation>" once a save has returned; "looping" on the standard
-- output once the saves begin.
local savePermanents = setmetatable({}, { __index = __indexSavePermanents })
local loadPermanents = setmetatable({}, { __index = __indexLoadPermanents })
local game, loaded = { generation = 0 }, nil
function GetLuaSaveGameData() return savePermanents, game end
function GetLuaLoadGamePermanents() return loadPermanents end
function LuaLoadGameData(data) loaded = data end

local path = SaveFolder .. "loop.sav"
local spotX, spotY = 6000, 6000

local function HeightOf(generation) return 2000 + 2 * (generation % 10000) end

local function Note(line)
	local f = io.open(Record, "a")
	f:write(line, "\n")
	f:close()
end

local function Load()
	local err = EngineLoadGame(path)
	if err or not loaded then
		Note("refused " .. tostring(err))
		return false
	end
	game = loaded
	local whole = terrain.GetHeight(spotX, spotY) == HeightOf(game.generation)
	Note("loaded " .. game.generation .. (whole and " whole" or " mixed"))
	return true
end

CreateRealTimeThread(function()
	Note("begin " .. Round)
	if Mode == "first" then
		EngineChangeMap(MapFolder, { Width = 65, Height = 65 })
	elseif not Load() or Mode == "last" then
		quit()
		return
	end
	DebugPrint("looping\n")
	while true do
		game.generation = game.generation + 1
		terrain.SetHeight(spotX, spotY, HeightOf(game.generation))
		local err = EngineSaveGame(path)
		if err then
			Note("failed " .. tostring(err))
			quit()
			return
		end
		Note("saved " .. game.generation)
		Sleep(1)
	end
end)
