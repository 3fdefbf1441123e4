-- Entity and image tools in one headless run. The test prepends ImageFolder
-- (a writable folder, ending in "/") holding a.png and same.png (equal
-- 4 x 2 images), off.png (a.png with the red of pixel (1, 0) 10 higher),
-- tall.png (4 x 3) and band1..3.png (6 x 2, red, green and blue), and puts
-- the entity file "Data/entities.dat" (Crate, Unit and Child) with Crate's
-- definition file "Entities/Crate.ent" in the source tree. The test reads
-- the written diff and split images back.

local check = ScriptChecks("entity tools")

local function run()
	-- Reloading: a missing file or folder leaves the old set.
	check(ReloadEntities("no/such/folder/entities.dat") == "Path Not Found", "missing folder")
	check(ReloadEntities("Data/missing.dat") == "File Not Found", "missing file")
	check(ReloadEntities("Data/entities.dat") == nil, "reload")
	local all = GetAllEntities()
	check(all.Crate and all.Unit and all.Child, "entities listed")
	check(ReloadEntities("Data/missing.dat") == "File Not Found" and GetAllEntities().Unit, "old set kept")

	-- States.
	check(GetStateIdx("idle") == 0 and GetStateName(0) == "idle", "idle is state 0")
	check(GetStateName(-1) == "--invalid state--", "state -1")
	check(GetStateSpeedModifier("Nope", 0) == 1000 and GetStateStepModifier("Nope", 0) == 100, "defaults")
	check(IsEntityStateInherited("Child", GetStateIdx("walk")), "walk inherited")
	check(not IsEntityStateInherited("Child", 100000), "outside the map")

	-- The definition file as tables.
	local t = GetEntityAsLuaTable("Crate")
	check(t and t.name == "Crate", "table")
	local idle = t and t.states.idle
	check(idle and tostring(idle.anim.looping) == "1", "looping is the integer 1")
	local attaches = t and t.meshes.crate.attaches
	check(attaches and attaches.LEFTHAND == nil and attaches.Lefthand.spot_pos == point(1500, 0, -2147483648),
		"attach")
	check(next(GetEntityResources("Crate")) == nil, "no render data, no resources")

	-- Images.
	local dir = ImageFolder
	local err, value = CompareImages(dir .. "a.png", dir .. "same.png", dir .. "same_diff.png")
	check(err == nil and value == 1 / 0, "identical images")
	err, value = CompareImages(dir .. "a.png", dir .. "off.png", dir .. "off_diff.png")
	check(err == nil and value > 0 and value < 1 / 0, "different images")
	check(CompareImages(dir .. "a.png", dir .. "tall.png", dir .. "x.png") == "images are different size", "size")
	check(SplitImages({dir .. "band1.png", dir .. "band2.png", dir .. "band3.png"}, dir .. "split.png") == nil,
		"split")
	check(SplitImages({dir .. "band1.png"}, dir .. "x.png") == "Images need to be 2 or more.", "one image")
end

RunChecksOnAutorun(run, "entity tools ok")
