-- The default content's soldier (a figure of boxes on thirteen bones, its
-- entity "Entities/Units/UnitBlue.ent" with the idle and walk clips), placed
-- by a script on the flat map "Maps/Units" (its grids from the test) and seen
-- from its left side, on a game clock the script steps itself (the game
-- paused, AdvanceGameTime).
-- In its walk state the legs swing: a point ahead of the hips at shin
-- height shows the ground while the legs pass each other (phases 0 and 1/2)
-- and a leg at the strides (1/4 and 3/4), while the head stays where it is.
-- Marked (style 1, red), its chest shows the mark's colour. Then the path
-- module walks it 5 m on its move animation: it is in the walk state on the
-- way, its phase runs, and it arrives. Each failed check prints
-- "unitwalk check failed: <what>"; the run prints "unitwalk ok" when none
-- failed and quits whatever happens.
local check = ScriptChecks("unitwalk")

function IsCameraLocked() return false end
pathfind_pass_types = { "land" }
pathfind = { { land = 10, depth = 4000, min_depth = 4000, task_sleep = 50 } }

SetEngineVar("config.", "Width", 320)
SetEngineVar("config.", "Height", 180)
InitRenderEngine()

local kCycle = 1000 -- the walk clip's length in ms

-- Steps unit to dest on a game-time thread while this real-time thread moves
-- the game clock 50 ms at a time; during returns nothing to go on or calls
-- during(elapsed) after each move. The step's last answer (-1 on arrival).
local function Walk(unit, dest, during)
	local result
	CreateGameTimeThread(function()
		for _ = 1, 10000 do
			local r = pf.Step(unit, dest)
			if r <= 0 then
				result = r
				return
			end
			Sleep(r)
		end
		result = "still walking"
	end)
	local start = GameTime()
	for _ = 1, 20000 do
		if result then break end
		AdvanceGameTime(GameTime() + 50)
		Sleep(1)
		if during then during(GameTime() - start) end
	end
	return result
end

local function run()
	LoadRendererAssets()
	ReloadEntity("Entities/Units/UnitBlue.ent", "")
	check(IsValidEntity("UnitBlue"), "the entity loads")
	__componentflags = { Unit = const.cofComponentPath | const.cofComponentInterpolation | const.cofComponentAnim }
	ReloadStaticClass("Unit", {})
	DefineObjectClass("Unit")
	OpenMapInScene("Maps/Units")
	WaitFrames(2)
	__cobjectToCObject = {}

	local foot = point(10000, 10000, terrain.GetHeight(point(10000, 10000)))
	local unit = PlaceVisibleObject("Unit", foot)
	if not unit then return end
	unit:ChangeEntity("UnitBlue")
	-- On the ground, not on a slab level: the path module takes no height.
	unit:SetGameFlags(const.gofOnTerrain)
	ResumePassEdits()
	check(unit:HasState("walk") and unit:GetAnimDuration("walk") == kCycle, "the walk state and its length")
	cameraMax.Activate(1)
	cameraMax.SetCamera(foot + point(0, -3500, 1500), foot + point(0, 0, 800))

	PauseGame()
	unit:SetState("walk")
	local start = GameTime()
	-- Past the crossfade from the idle state: the walk alone.
	local t0 = start + 2 * kCycle
	local ahead, head = foot + point(340, 100, 300), foot + point(0, 0, 1620)
	local ground = foot + point(1500, 1500, 0)
	DrawAtGameTime(t0)
	local field = PixelAt(ground)
	local headAtRest = PixelAt(head)
	check(ColorDistance(headAtRest, field) > 40, string.format("the head %08x shows on the ground %08x", headAtRest, field))
	for _, case in ipairs { { 0, false }, { 250, true }, { 500, false }, { 750, true } } do
		local phase, covered = case[1], case[2]
		DrawAtGameTime(t0 + phase)
		local seen, top = PixelAt(ahead), PixelAt(head)
		local onLeg = ColorDistance(seen, field) > 40
		check(onLeg == covered, string.format("at %d ms of the cycle a leg %s the point ahead (%08x, ground %08x)",
			phase, covered and "covers" or "clears", seen, field))
		check(ColorDistance(top, headAtRest) <= 40, string.format("at %d ms the head stays (%08x, %08x)", phase, top, headAtRest))
	end

	-- The mark follows the skinned mesh: the chest's side facing the camera.
	local chest = foot + point(0, -200, 1250)
	local unmarked = PixelAt(chest)
	SetObjectMarkingParams(0, 0, 0, 0, { [1] = { color = 0xFFD02020, interlaced_color = 0xFFF06060 } })
	unit:SetObjectMarking(1)
	-- The object gains the component the mark is kept in, and its render
	-- object is made again: the mark shows a few frames on.
	local marked, red, green
	for _ = 1, 100 do
		marked = PixelAt(chest)
		red, green = (marked >> 16) & 0xFF, (marked >> 8) & 0xFF
		if red > 150 and green < red - 60 then break end
	end
	check(red > 150 and green < red - 60, string.format("the chest %08x shows the red mark (unmarked %08x)", marked, unmarked))
	unit:SetObjectMarking(0)

	-- Walking on the move animation: the path module puts the unit in its
	-- walk state and runs the clip at the speed the step gives.
	unit:SetState("idle")
	pf.SetMoveAnim(unit, "walk")
	check(pf.GetStepLen(unit) == 1400, "the step length of the walk: " .. tostring(pf.GetStepLen(unit)))
	local dest = point(foot:x() + 5000, foot:y())
	local phases, walking = {}, false
	local r = Walk(unit, dest, function(elapsed)
		if elapsed >= 500 and #phases < 2 then
			walking = GetStateName(unit:GetState()) == "walk"
			phases[#phases + 1] = unit:GetAnimPhase(1)
		end
	end)
	check(r == -1, "the walk ends on arrival: " .. tostring(r))
	check(walking, "the unit walks in its walk state")
	check(#phases == 2 and phases[1] ~= phases[2], "the walk clip runs: " .. table.concat(phases, ", "))
	check(unit:GetPos():Dist2D(dest) == 0, "the unit arrived: " .. tostring(unit:GetPos()))
end

RunChecksOnThread(run, "unitwalk ok")
