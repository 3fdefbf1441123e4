-- The default content: a small skirmish on the tactical modules.
-- Each area of the game keeps its own file and table; this file owns the
-- order in which they load and the hooks every area answers:
--   Init()            before the map loads (classes, definitions, settings)
--   OnMapLoaded(map)  the map is in, pass edits suspended: place objects
--   OnStart()         passability rebuilt; the game begins
MirtAreas = { "Map", "Building", "Units", "Lighting", "Fx", "Camera", "Hud", "Input", "Audio" }

for _, area in ipairs(MirtAreas) do
	dofile("Mirt/Lua/" .. area .. ".lua")
end

-- Calls hook on every area in load order, passing its arguments.
function MirtCallAreas(hook, ...)
	for _, area in ipairs(MirtAreas) do
		local fn = _G[area][hook]
		if fn then
			fn(...)
		end
	end
end
