-- ReloadEntity and ReloadEntityResource, run by appReloadScriptRunTest.cpp:
-- "x/y/Barrel.ent" draws A.qdm, "x/y/Barrel.old.ent" the same entity with
-- B.qdm.
local check = ScriptChecks("reload")

local function run()
	check(select("#", ReloadEntity("x/y/Barrel.ent", "")) == 0, "a reload returns nothing")
	check(NativeLevel0Mesh("Barrel") == "x/y/A.qdm", "built: " .. tostring(NativeLevel0Mesh("Barrel")))
	-- The name is cut at the first '.': the edited file replaces Barrel and
	-- its states are built anew at once.
	ReloadEntity("x/y/Barrel.old.ent", "")
	check(NativeLevel0Mesh("Barrel") == "x/y/B.qdm", "rebuilt: " .. tostring(NativeLevel0Mesh("Barrel")))
	check(NativeLevel0Mesh("old") == nil, "no entity named after the rest of the name")

	local result = table.pack(ReloadEntity("a"))
	check(result.n == 1 and result[1] == nil, "one argument answers nil")

	-- A name starting with '.' reads no file, yet the classes' entities are
	-- resolved again.
	g_Classes = {}
	ReloadStaticClass("Crate", {})
	check(NativeClassEntity("Crate") == nil, "no entity Crate")
	g_Classes.Crate = {entity = "Barrel"}
	ReloadEntity("x/y/.ent", "")
	check(NativeClassEntity("Crate") == "Barrel", "re-resolved: " .. tostring(NativeClassEntity("Crate")))
	check(NativeLevel0Mesh("Barrel") == "x/y/B.qdm", "Barrel kept")

	check(select("#", ReloadEntityResource("Meshes/Changed.qdm", "")) == 0, "a resource returns nothing")
	ReloadEntityResource("Meshes/Changed.qdm", "")
	check(NativeChangedPathCount("Meshes/Changed.qdm") == 1, "listed once")
	result = table.pack(ReloadEntityResource(5, ""))
	check(result.n == 1 and result[1] == nil, "a number answers nil")
end

RunChecksOnAutorun(run, "reload functions ok")
