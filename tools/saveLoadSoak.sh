#!/bin/sh
# A long headless game for reading the engine's memory over time: units walk,
# objects come and go, the terrain changes, the game is saved (every other
# save fails: its data keeps a destroyed object's handle, or its path names
# no file) and loaded back, over and over. Every 30 s the run prints the
# script heap and this script prints the process's anonymous resident memory.
# Usage: tools/saveLoadSoak.sh <engine executable> <minutes> <output file>
set -eu
exe=$1 minutes=$2 out=$3
root=$(cd "$(dirname "$0")/.." && pwd)
home=$(mktemp -d "${TMPDIR:-/tmp}/mirt-soak-XXXXXX")
mkdir -p "$home/src/a/b" "$home/src/CommonLua/Core" "$home/Maps/Soak" "$home/saves"
echo "-- a developer's tree" > "$home/src/a/b/developer.lua"
# 65 x 65 vertices at the stored height 1100; 64 x 64 cells of type 0.
python3 -c "import sys; sys.stdout.buffer.write(b'\x4c\x04' * 65 * 65)" > "$home/Maps/Soak/height.grid"
head -c 4096 /dev/zero > "$home/Maps/Soak/type.grid"
{
	cat "$root/tests/app/scripts/checks.lua"
	echo "SaveFolder = '$home/saves/'"
	echo "MapFolder = '$home/Maps/Soak/'"
	echo "ReportFile = '$home/report'"
	echo "StopFile = '$home/stop'"
	cat <<'LUA'
local check = ScriptChecks("soak")
pathfind_pass_types = { "land" }
pathfind = { { land = 10, depth = 4000, min_depth = 4000, task_sleep = 50 } }

local savePermanents = setmetatable({}, { __index = __indexSavePermanents })
local loadPermanents = setmetatable({}, { __index = __indexLoadPermanents })
local game, loaded = { units = {}, props = {} }, nil
function GetLuaSaveGameData() return savePermanents, game end
function GetLuaLoadGamePermanents() return loadPermanents end
function LuaLoadGameData(data) loaded = data end

local counts = { saves = 0, failed = 0, loads = 0, walks = 0, answers = {} }
local seed = 1
local function Random(n)
	seed = (seed * 1103515245 + 12345) % 2147483648
	return seed % n
end
local function Spot() return point(1200 + Random(28000), 1200 + Random(28000)) end

-- Steps each unit toward a spot of its own while this thread moves the game
-- clock; at most a few seconds of game time.
local function Walk(units)
	local left = #units
	for _, u in ipairs(units) do
		local dest = Spot()
		CreateGameTimeThread(function()
			for _ = 1, 200 do
				local r = pf.Step(u, dest)
				if r <= 0 then
					counts.answers[r] = (counts.answers[r] or 0) + 1
					break
				end
				Sleep(r)
			end
			left = left - 1
		end)
	end
	for _ = 1, 400 do
		if left == 0 then break end
		AdvanceGameTime(GameTime() + 50)
		Sleep(1)
	end
	counts.walks = counts.walks + 1
end

local function Answers()
	local text = ""
	for r, n in pairs(counts.answers) do text = text .. r .. ":" .. n .. " " end
	return text
end
local function Report()
	local regions = GetLuaMemoryInfo()
	DebugPrint(string.format("soak script=%.0f regions=%d saves=%d failed=%d loads=%d walks=%d answers=%s\n",
		collectgarbage("count") * 1024 // 1, regions,
		counts.saves, counts.failed, counts.loads, counts.walks, Answers()))
end

RunChecksOnThread(function()
	__cobjectToCObject = {}
	__componentflags = { Walker = const.cofComponentPath | const.cofComponentInterpolation }
	ReloadStaticClass("Walker", {})
	DefineObjectClass("Walker")
	EngineChangeMap(MapFolder, { Width = 65, Height = 65 })
	ResumePassEdits()
	for i = 1, 8 do
		local u = PlaceVisibleObject("Walker", Spot())
		u:SetGameFlags(const.gofOnTerrain)
		pf.SetSpeed(u, 3000)
		game.units[i] = u
	end
	local round = 0
	while not io.exists(StopFile) do
		round = round + 1
		Walk(game.units)
		-- Props come and go; the ground changes under them.
		for _ = 1, 10 do game.props[#game.props + 1] = PlaceVisibleObject("Walker", Spot()) end
		while #game.props > 30 do __DestroyObject(table.remove(game.props, 1)) end
		local p = Spot()
		terrain.SetHeight(p:x(), p:y(), 2200 + Random(40))
		terrain.RebuildPassability(box(p:x() - 1200, p:y() - 1200, p:x() + 1200, p:y() + 1200))
		check(EngineSaveGame(SaveFolder .. "soak.sav") == false, "the game saves")
		counts.saves = counts.saves + 1
		-- Failing saves: a destroyed object's handle in the data, and a path
		-- that names no file.
		local gone = PlaceVisibleObject("Walker", Spot())
		game.gone = gone
		__DestroyObject(gone)
		check(EngineSaveGame(SaveFolder .. "bad.sav") == "invalid permanent", "a save that keeps a destroyed object fails")
		game.gone = nil
		check(EngineSaveGame("") == "Invalid Parameter", "an empty save path is refused")
		counts.failed = counts.failed + 2
		if round % 2 == 0 then
			loaded = nil
			check(EngineLoadGame(SaveFolder .. "soak.sav") == false and loaded ~= nil, "the game loads")
			if loaded then game = loaded end
			counts.loads = counts.loads + 1
		end
		if io.exists(ReportFile) then
			os.remove(ReportFile)
			Report()
		end
	end
	Report()
end, "soak ok")
LUA
} > "$home/src/CommonLua/Core/autorun.lua"
cd "$home/src"
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_DATA_HOME="$home/data" nice -n 10 "$exe" -stdout > "$home/run.txt" 2>&1 &
pid=$!
begin=$(date +%s)
: > "$out"
# Each 30 s: the process's anonymous memory here, the script heap from the
# run (it prints its line on its next round).
while kill -0 "$pid" 2>/dev/null; do
	t=$(($(date +%s) - begin))
	[ "$t" -ge $((minutes * 60)) ] && : > "$home/stop"
	anon=$(awk '/^RssAnon/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
	echo "rss t=$t s anon=${anon:-?} kB" >> "$out"
	: > "$home/report"
	sleep 30
done
wait "$pid" && code=0 || code=$?
grep -a "^soak" "$home/run.txt" >> "$out" || true
echo "run ended with $code; its output: $home/run.txt" >> "$out"
