-- The editor's grid tools from the scripts of an engine run on a flat
-- 65 x 65 vertex map: the asynchronous blur, started on the workers and run
-- at once, and a height grid fetched and written back. The run defines
-- MapFolder and NativeMakeMap(folder). Each failed check prints "editor
-- check failed: <what>"; the run prints "editor ok" when none failed, and
-- quits whatever happens.
local check = ScriptChecks("editor")

-- An impulse of 1000 in the middle of a 9 x 9 float grid (scripts read
-- cells truncated to integers).
local function Impulse()
	local g = NewComputeGrid(9, 9, "f", 0)
	g:set(4, 4, 1000)
	return g
end

-- What AsyncOpDone was called with, by operation id: its count of values.
local finished = {}
function AsyncOpDone(id, ...)
	finished[id] = select("#", ...)
end

local function run()
	NativeMakeMap(MapFolder)
	local h = editor.GetGrid("height")
	local w, hh = h:size()
	check(w == 65 and hh == 65, "the height grid is the map's: " .. tostring(w) .. " x " .. tostring(hh))

	-- The nil mode runs at once: the impulse spreads.
	local now = Impulse()
	local results = select("#", async.AsyncBlurGrid(nil, now, 1))
	check(results == 0, "no results from a run at once: " .. results)
	check(now:get(4, 4) < 1000 and now:get(3, 3) > 0, "blurred at once")

	local queued = Impulse()
	local id = async.AsyncBlurGrid(true, queued, 2)
	check(type(id) == "number", "an operation id: " .. tostring(id))
	-- The operation ends on a worker, and the game thread's dispatch calls
	-- its AsyncOpDone. A wait on a real-time thread leaves the workers free,
	-- however few they are.
	WaitUntil(function() return finished[id] end)
	check(finished[id] == 0, "AsyncOpDone without values: " .. tostring(finished[id]))
	check(queued:get(2, 2) > 0 and queued:get(4, 4) < 1000, "blurred by the workers")
end

RunChecksOnThread(run, "editor ok")
