-- The sound of the skirmish: the wind over the map, footsteps while units
-- walk, the interface's click, and reverb inside the building.
--
-- The listener has two reverb slots: a sound in a room volume takes slot 1
-- (the room's reverb index, 1 and above), any other slot 0. Slot 0 holds the
-- open air's set; slot 1 the set of the room a sound was last played in, by
-- its index (Audio.RoomReverb). Both sets keep the same dry gain, because
-- the output has one dry level, which the slot written last sets.
--
-- What the other areas use:
--   Audio.Footstep(unit)   a step where the unit stands (walking units get
--                          them by themselves; a unit's own calls take over)
--   Audio.Click()          the interface's click
Audio = {}

local kOpenAir = { DryGain = 100, WetDryMix = 12, ReflectionsDelay = 20, ReverbDelay = 30, EarlyDiffusion = 15,
	LateDiffusion = 15, LowEQGain = 8, LowEQCutoff = 4, HighEQGain = 6, HighEQCutoff = 6, RoomFilterFreq = 5000,
	RoomFilterMain = 0, RoomFilterHF = 0, ReflectionsGain = -6, ReverbGain = -10, DecayTime = 1, Density = 60,
	RoomSize = 100 }

-- The sets of the rooms by reverb index: a plastered ground floor and a
-- timbered upper floor under the roof.
Audio.RoomReverb = {
	[1] = { DryGain = 100, WetDryMix = 45, ReflectionsDelay = 5, ReverbDelay = 8, EarlyDiffusion = 8,
		LateDiffusion = 8, LowEQGain = 8, LowEQCutoff = 4, HighEQGain = 8, HighEQCutoff = 4, RoomFilterFreq = 5000,
		RoomFilterMain = 0, RoomFilterHF = 0, ReflectionsGain = 0, ReverbGain = 0, DecayTime = 1, Density = 100,
		RoomSize = 40 },
	[2] = { DryGain = 100, WetDryMix = 35, ReflectionsDelay = 8, ReverbDelay = 12, EarlyDiffusion = 12,
		LateDiffusion = 12, LowEQGain = 10, LowEQCutoff = 3, HighEQGain = 5, HighEQCutoff = 5, RoomFilterFreq = 3500,
		RoomFilterMain = 0, RoomFilterHF = -4, ReflectionsGain = -2, ReverbGain = -2, DecayTime = 2, Density = 90,
		RoomSize = 60 },
}

local kTypes = {
	{ id = "MirtAmbience", enable = true, channels = 2, volume = 100 },
	{ id = "MirtSteps", enable = true, channels = 8, volume = 100, positional = true, reverb = true },
	{ id = "MirtInterface", enable = true, channels = 4, volume = 100 },
}

local kBanks = {
	{ id = "MirtWind", type = "MirtAmbience", { file = "Sounds/ambient_wind", frequency = 100 } },
	{ id = "MirtFootstep", type = "MirtSteps",
		{ file = "Sounds/footstep_1", frequency = 100 }, { file = "Sounds/footstep_2", frequency = 100 }, { file = "Sounds/footstep_3", frequency = 100 } },
	{ id = "MirtClick", type = "MirtInterface", { file = "Sounds/ui_click", frequency = 100 } },
}

-- A walking unit steps this often (ms); a step is heard up to this far (m).
local kStepInterval = 450
local kStepDistance = 25

local lastStep = setmetatable({}, { __mode = "k" }) -- unit -> RealTime of its last step
local roomInSlot -- the reverb index whose set slot 1 holds

function Audio.UseRoomReverb(index)
	local set = Audio.RoomReverb[index]
	if set and index ~= roomInSlot then
		SetReverbParameters(set, 0, 1)
		roomInSlot = index
	end
end

function Audio.Footstep(unit)
	if not IsValid(unit) then
		return
	end
	lastStep[unit] = RealTime()
	local index = GetReverbIndex(unit)
	if index and index > 0 then
		Audio.UseRoomReverb(index)
	end
	PlaySound("MirtFootstep", 700, 0, false, unit, kStepDistance)
end

function Audio.Click()
	PlaySound("MirtClick", 800)
end

-- Steps for the walking units (Units marks a unit walking while its walk
-- runs) that were not given one by their own calls lately.
local function StepWalkers()
	local now = RealTime()
	for _, unit in ipairs(Units and Units.All or {}) do
		if unit.walking and IsValid(unit) and now - (lastStep[unit] or 0) >= kStepInterval then
			Audio.Footstep(unit)
		end
	end
end

function Audio.Init()
	Audio.TypesLoaded = LoadSoundTypes(kTypes) == nil
	Audio.BanksLoaded = LoadSoundBanks(kBanks) == nil
end

function Audio.OnMapLoaded(map)
end

function Audio.OnStart()
	SetReverbParameters(kOpenAir, 0, 0)
	Audio.UseRoomReverb(1)
	Audio.Ambient, Audio.AmbientError = PlaySound("MirtWind", 600, 2000, true)
	CreateRealTimeThread(function()
		while true do
			StepWalkers()
			Sleep(100)
		end
	end)
end

function Audio.Check(report)
	report(Audio.TypesLoaded and Audio.BanksLoaded, "audio: the sound types and banks load")
	local ambient = Audio.Ambient
	report(type(ambient) == "number" and IsSoundPlaying(ambient), "audio: the ambient loop plays" .. (Audio.AmbientError and ": " .. tostring(Audio.AmbientError) or ""))
	report(GetReverbParameters(1).WetDryMix == Audio.RoomReverb[roomInSlot or 1].WetDryMix,
		"audio: slot 1 holds a room's reverb")
end
