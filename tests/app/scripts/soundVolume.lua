-- The volume chain in a headless engine run whose output plays to SDL2's
-- dummy driver: a group's volume set and read back through its type.
local check = ScriptChecks("sound volume")

RunChecksOnAutorun(function()
	check(LoadSoundType({ id = "Music", enable = true, channels = 2, volume = 100, group = "g" }) == nil, "type loads")
	SetGroupVolume("g", 500)
	check(GetGroupVolume("g") == 500, "group volume")
	local volume, chain = GetTypeVolume("Music")
	check(volume == 1000 and chain == 500, "type volume and chain")
end, "sound volume ok")
