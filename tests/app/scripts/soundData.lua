-- Sound types and banks loaded as data in a headless engine run: the batch
-- loaders, a bad element's report, the volume constants.
local check = ScriptChecks("sound data")

RunChecksOnAutorun(function()
	check(const.MaxVolume == 1000 and const.VolumeScale == 10, "volume constants")
	check(LoadSoundTypes({
		{ id = "Ambience", enable = true, channels = 4, volume = 100 },
		{ id = "Voices", enable = true, channels = 2, replace = true },
	}) == nil, "types load")
	check(LoadSoundTypes({ { id = "Steps" }, 5, { id = "Never" } }) == true, "a bad type element stops the batch")
	check(LoadSoundBanks({
		{ id = "Wind", type = "Ambience", { file = "Sounds/wind", frequency = 10 } },
		{ id = "Orphan", type = "Nobody" },
	}) == nil, "banks load")
	check(LoadSoundBanks({ { id = "Rain", type = "Ambience" }, "end" }) == true, "a bad bank element stops the batch")
	check(select("#", LoadSoundMetadata("Sounds/none.meta")) == 0, "a missing metadata file")
end, "sound data ok")
