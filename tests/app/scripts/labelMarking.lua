-- A text label and a marked unit drawn by an engine run through the default
-- post-process graph (the run puts content/CommonLua/Core/postprocess.lua
-- before this script), on a game clock the script steps itself: with the
-- game paused only AdvanceGameTime moves the time the frames draw at.
-- A "Text" object shows "Test" fading in (its opacity from 0 to 100 % over
-- 500 ms) above a box of the class "Soldier" marked with style 1. The box
-- shows its mark in a pixel read back, and the run writes a 320 x 180
-- screenshot at 0, 250 and 1000 ms of the fade, as ShotPath .. "0.png",
-- "250.png" and "1000.png". The run loads "Units/Soldier.ent". Each failed
-- check prints "marking check failed: <what>"; the run prints "marking ok"
-- when none failed and quits whatever happens.
local check = ScriptChecks("marking")

function IsCameraLocked() return false end

SetEngineVar("config.", "Width", 320)
SetEngineVar("config.", "Height", 180)
InitRenderEngine()

-- Alpha animation words: straight to 0, and from there to 100 % over
-- 500 ms (t1 = t2 = 50 units of 10 ms).
local kAlphaZero = 0
local kFadeIn = (100 << 23) | (100 << 16) | (50 << 8) | 50

-- Style 1: red, every other row a lighter red, a yellow rim light at the
-- ends of the marked height; no blinking and no scanline, which would
-- follow the animation clock.
local kStyles = { [1] = { color = 0xFFD02020, interlaced_color = 0xFFF06060, rim_light_color = 0x80F0F020 } }

local function run()
	LoadRendererAssets()
	ReloadEntity("Units/Soldier.ent", "")
	local label = PlaceCodeBuiltObjectInView("Text", "Maps/Marking", 10000, 10000)
	if not label then return end
	ReloadStaticClass("Soldier", {})
	DefineObjectClass("Soldier")
	local foot = point(10000, 10600, terrain.GetHeight(point(10000, 10600)))
	local soldier = PlaceVisibleObject("Soldier", foot)
	if not soldier then return end
	-- Half way up the side facing the camera: the style's own colours, away
	-- from the rim light at the ends of the range.
	local side = foot + point(0, -400, 800)

	PauseGame()
	local start = GameTime()
	DrawAtGameTime(start)
	local font = UIL.GetFontID("DejaVu Sans, 24")
	check(font and font >= 0, "the font: " .. tostring(font))
	_SetCustomData(label, 0, 0xFFFFFFFF)
	_SetCustomData(label, 1, 0xFF000000)
	_SetCustomData(label, 2, 2)
	_SetCustomData(label, 3, "Test")
	_SetCustomData(label, 4, font)
	_SetCustomData(label, 5, 2)
	_SetCustomData(label, 6, kAlphaZero)

	-- The box is drawn once its mesh has loaded: its side then differs from
	-- the ground beside it.
	local ground = foot + point(1500, 0, 0)
	local unmarked, field
	for _ = 1, 100 do
		unmarked, field = PixelAt(side), PixelAt(ground)
		if ColorDistance(unmarked, field) > 40 then break end
	end
	check(ColorDistance(unmarked, field) > 40, string.format("the box %08x shows on the ground %08x", unmarked, field))

	SetObjectMarkingParams(0, 0, 0, 0, kStyles)
	soldier:SetObjectMarking(1)
	local marked
	for _ = 1, 100 do
		marked = PixelAt(side)
		if ColorDistance(marked, unmarked) > 40 then break end
	end
	local red, green = (marked >> 16) & 0xFF, (marked >> 8) & 0xFF
	check(red > 150 and green < red - 60, string.format("the box %08x shows the red mark (unmarked %08x)", marked, unmarked))

	-- The fade starts at the frames' current time, which stands still.
	_SetCustomData(label, 6, kFadeIn)
	WaitFrames(3)
	WriteShotAndWait(320, 180, ShotPath .. "0.png")
	DrawAtGameTime(start + 250)
	WriteShotAndWait(320, 180, ShotPath .. "250.png")
	DrawAtGameTime(start + 1000)
	WriteShotAndWait(320, 180, ShotPath .. "1000.png")
end

RunChecksOnThread(run, "marking ok")
