-- Sounds placed at points in a headless engine run whose output goes to
-- SDL2's disk driver: what the ear hears follows the camera, and a sound of
-- a reverb type is heard with its reverb. The run defines MapFolder,
-- NativeMakeMap(folder) and DiskAudioMark(name), which notes how much the
-- driver has written so far under a name; the test reads the output between
-- the marks. "Sounds/tone.wav" is a mono 440 Hz tone, "Sounds/burst.wav" a
-- 0.1 s one.
--
-- Placement: a looping tone 2 m to the side of the ear ("first" .. "first
-- end"; "shown left" or "shown right" tells on which side of the screen a
-- point just ahead of it lies), the camera turned round ("turned" ..
-- "turned end"), then moved to 16 m from the tone ("far" .. "far end").
-- Reverb: a burst of a dry type
-- and then of a reverb type, each with the second after it ("dry", "wet"),
-- the reverb's decay at 3 s.
-- Rooms: with reverb slot 0 dry and slot 1 the long reverb, a burst of the
-- reverb type 2 m to one side, outside every room ("outside"), then 2 m to
-- the other side, inside a room of reverb index 1 ("inside").
--
-- Each failed check prints "placement check failed: <what>"; the run prints
-- "placement ok" when none failed and quits whatever happens.
local failures = 0
local scriptCheck = ScriptChecks("placement")
local function check(ok, what)
	if not ok then failures = failures + 1 end
	scriptCheck(ok, what)
end

function IsCameraLocked() return false end

InitRenderEngine()

local kEar = point(20000, 20000, 1500)

-- Places the camera and waits until the ear has followed it (the listener
-- updates every 20 ms).
local function PlaceEar(eye, lookAt)
	cameraMax.SetCamera(eye, lookAt)
	for _ = 1, 500 do
		if GetListenerPos() == eye then break end
		Sleep(10)
	end
	check(GetListenerPos() == eye, "the ear at " .. tostring(eye) .. ": " .. tostring(GetListenerPos()))
	Sleep(200)
end

local function Hear(name, ms)
	DiskAudioMark(name)
	Sleep(ms)
	DiskAudioMark(name .. " end")
end

local kReverb = { DryGain = 100, WetDryMix = 100, ReflectionsDelay = 5, ReverbDelay = 5, EarlyDiffusion = 8,
	LateDiffusion = 8, LowEQGain = 8, LowEQCutoff = 4, HighEQGain = 8, HighEQCutoff = 4, RoomFilterFreq = 5000,
	RoomFilterMain = 0, RoomFilterHF = 0, ReflectionsGain = 0, ReverbGain = 0, DecayTime = 3, Density = 100,
	RoomSize = 100 }

local function run()
	for _ = 1, 500 do
		if GetListenerPos() then break end
		Sleep(10)
	end
	NativeMakeMap(MapFolder)
	SetRenderMode("scene")
	cameraMax.Activate(1)
	check(LoadSoundType({ id = "Dry", enable = true, channels = 4, volume = 100, positional = true }) == nil, "the dry type loads")
	check(LoadSoundType({ id = "Wet", enable = true, channels = 4, volume = 100, positional = true, reverb = true }) == nil,
		"the reverb type loads")
	SetReverbParameters(kReverb, 0, 0)

	-- Looking along +y, so -x is on the left.
	PlaceEar(kEar, kEar + point(0, 10000, 0))
	local tone = point(kEar:x() - 2000, kEar:y(), kEar:z())
	local handle, err = PlaySound("Sounds/tone", "Dry", 1000, 0, true, tone, 2)
	check(type(handle) == "number", "the tone plays: " .. tostring(handle) .. " " .. tostring(err))
	Sleep(100)
	-- The side of the screen the tone's place lies on names the channel
	-- that must be the louder.
	local front, x = GameToScreenXY(tone + point(0, 5000, 0))
	local width = GetEngineVar("config.", "Width")
	check(front, "ahead of the tone is in front of the camera")
	DiskAudioMark(x < width / 2 and "shown left" or "shown right")
	Hear("first", 400)
	-- A step of 10 mm as well, so that the ear is seen to have followed.
	local turned = kEar + point(0, 10, 0)
	PlaceEar(turned, turned + point(0, -10000, 0))
	Hear("turned", 400)
	local far = point(tone:x() + 16000, tone:y(), tone:z())
	PlaceEar(far, far + point(0, 10000, 0))
	Hear("far", 400)
	StopSound(handle)
	PlaceEar(kEar, kEar + point(0, 10000, 0))
	Sleep(300)

	for _, kind in ipairs({ "Dry", "Wet" }) do
		local burst = PlaySound("Sounds/burst", kind, 1000, 0, false, tone, 2)
		check(type(burst) == "number", "the " .. kind .. " burst plays")
		Hear(kind == "Dry" and "dry" or "wet", 1000)
	end

	local dry = {}
	for key, value in pairs(kReverb) do dry[key] = value end
	dry.WetDryMix = 0
	SetReverbParameters(dry, 0, 0)
	SetReverbParameters(kReverb, 0, 1)
	__componentflags = { Room = const.cofComponentVolume }
	ReloadStaticClass("Room", {})
	DefineObjectClass("Room")
	__cobjectToCObject = {}
	-- The ear stands outside the room, whose wall lies 1 m from it.
	local room = PlaceVisibleObject("Room", point(kEar:x() - 3000, kEar:y(), 0))
	if not room then return end
	SetVolumeBox(room, box(kEar:x() - 5000, kEar:y() - 2000, 0, kEar:x() - 1000, kEar:y() + 2000, 4000))
	SetVolumeReverbIndex(room, 1)
	local inside = point(kEar:x() - 2000, kEar:y(), kEar:z())
	local outside = point(kEar:x() + 2000, kEar:y(), kEar:z())
	check(GetReverbIndex(inside) == 1 and GetReverbIndex(outside) == 0,
		"the room's reverb index inside it and none outside")
	Sleep(300)
	for _, where in ipairs({ { "outside", outside }, { "inside", inside } }) do
		local burst = PlaySound("Sounds/burst", "Wet", 1000, 0, false, where[2], 2)
		check(type(burst) == "number", "the burst " .. where[1] .. " plays")
		Hear(where[1], 1000)
	end
end

function Msg(m)
	if m ~= "Autorun" then return end
	CreateRealTimeThread(function()
		local ok, err = pcall(run)
		check(ok, tostring(err))
		if failures == 0 then DebugPrint("placement ok\n") end
		quit()
	end)
end
