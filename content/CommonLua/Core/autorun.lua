-- The first script the engine runs, the entry of the game: it answers the
-- callbacks the engine makes into the scripts, loads the common scripts and
-- then the game (Mirt/Lua/main.lua), which opens the window and starts the
-- skirmish. The areas of the game may redefine any callback below; those that
-- handle input chain to the handler they replace.

-- The engine's messages: "Autorun" once the start-up has finished loading,
-- "Autodone" when the application ends, "OnRender" once per frame, and the
-- modules' own. Scripts listen with OnMessage(message, handler), called with
-- the message's arguments in the order they registered.
MirtMessageHandlers = {}

function OnMessage(message, handler)
	local list = MirtMessageHandlers[message]
	if not list then
		list = {}
		MirtMessageHandlers[message] = list
	end
	list[#list + 1] = handler
end

function Msg(message, ...)
	local list = MirtMessageHandlers[message]
	if list then
		for _, handler in ipairs(list) do
			handler(...)
		end
	end
end

-- The start-up splash (outside tool mode), drawn while the engine loads.
function DrawSplashScreen()
end

function ShowConsoleLog(show)
end

function DestroyConsole()
end

function OnApplicationQuitting()
	DebugPrint("Quitting\n")
end

-- Closing the window ends the run.
function OnApplicationQuit()
	return true
end

-- The renderer reports each program it compiles at run time; its log already
-- holds the line.
function ReportShaderCompilation(text)
end

-- The renderer's checks of materials and meshes: what they find is an error
-- of the content.
function GameTestsError(kind, text)
	DebugPrint("[ERROR] " .. tostring(text) .. "\n")
end

-- Whether the camera ignores the player's input.
function IsCameraLocked()
	return false
end

-- The colour a terrain type's definition gives colourised terrain.
function EnvColorizedTerrainColor(definition)
	return 0
end

-- The particle systems' definitions (none of the engine's own).
function GetParticleSystemList()
	return {}
end

-- The farthest any unit sees, in mm.
function GetMaxSightRadius()
	return 0
end

-- Saved games: what a save writes, the values a load takes as they are, and
-- what it brings back.
MirtSavePermanents = setmetatable({}, { __index = __indexSavePermanents })
MirtLoadPermanents = setmetatable({}, { __index = __indexLoadPermanents })
MirtSaveData = {}

function GetLuaSaveGameData()
	return MirtSavePermanents, MirtSaveData
end

function GetLuaLoadGamePermanents()
	return MirtLoadPermanents
end

function LuaLoadGameData(data)
	MirtSaveData = data
end

-- The window's input. Key presses go to the log, which shows what reached
-- the scripts.
function terminal.KeyboardEvent(name, char, vkey, isRepeat, time)
	if name == "OnKbdKeyDown" then
		DebugPrint("Key down: " .. tostring(vkey) .. " " .. tostring(char) .. "\n")
	end
end

function terminal.MouseEvent(name, pos, button, time, latest)
end

function terminal.SysEvent(name, size)
end

function terminal.FileEvent(name, path)
end

-- The default post-process graph (PP_Rebuild).
dofile("CommonLua/Core/postprocess.lua")

-- The classes of the engine's own objects.
dofile("CommonLua/Core/uiparticles.lua")
OnMessage("Autorun", DefineUIParticleClass)

dofile("Mirt/Lua/main.lua")
