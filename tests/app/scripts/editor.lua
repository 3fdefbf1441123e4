-- The editor's height brushes from the scripts of an engine run, on the
-- 101 x 101 vertex map that NativeRealmMap(MapFolder) makes: a snapshot, a
-- mask stroke, a height blended through the mask, and the original and new
-- heights read back. Each failed check prints "editor check failed: <what>";
-- the run prints "editor ok" when none failed, and quits whatever happens.
pathfind_pass_types = {'land'}
pathfind = {{ land = 10, depth = 4000, min_depth = 4000 }}

local check = ScriptChecks("editor")

local function run()
	check(editor.GetOriginalHeight(point(0, 0)) == false, "no snapshot without a map")
	NativeRealmMap(MapFolder)
	local centre = point(6000, 6000)
	local before = terrain.GetHeight(centre)
	editor.StoreOriginalHeightGrid()
	local mask = NewComputeGrid(101, 101, 'f', 0)
	local stroke = editor.DrawMaskSegment(mask, centre, centre, 600, 1200, "max")
	check(stroke == box(4800, 4800, 7800, 7800), "the stroke's box")
	check(editor.SetHeightWithMask(1500, mask, stroke) == true, "SetHeightWithMask")
	check(terrain.GetHeight(centre) == 3000, "the blended height")
	check(terrain.GetHeight(point(6000, 7800)) == before, "beyond the stroke")
	check(editor.GetOriginalHeight(centre) == before, "the original height")
end

RunChecksOnAutorun(run, "editor ok")
