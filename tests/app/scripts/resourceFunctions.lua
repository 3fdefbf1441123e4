-- The resource functions of the scripts in one headless run. The test's
-- natives give the four kinds over the working folder (every file resolves
-- and loads), start the request thread and register NativeChangedPaths(),
-- the count of changed paths reported so far, and a resource report that
-- adds 7 and 8. Each step after the first starts from the previous
-- operation's AsyncOpDone. Prints "resource functions ok" when every check
-- held, else one "resource check failed" line per failure; the run ends
-- with quit().

local failures = 0
local function check(ok, what)
	if not ok then
		failures = failures + 1
		DebugPrint("resource check failed: " .. what .. "\n")
	end
end

local RM = ResourceManager

-- The run goes on from one operation's AsyncOpDone to the next.
local next_step = {}
local function Finish()
	if failures == 0 then
		DebugPrint("resource functions ok\n")
	end
	quit()
end
local function Then(op, step)
	if type(op) ~= "number" then
		check(false, "an operation id: " .. tostring(op))
		return Finish()
	end
	next_step[op] = step
end
function AsyncOpDone(id, ...)
	local step = next_step[id]
	next_step[id] = nil
	if not step then return end
	local ok, err = pcall(step, ...)
	if not ok then
		check(false, tostring(err))
		Finish()
	end
end

local function Ids()
	check(RM.GetResourceID("") == 0, "an empty path")
	check(RM.GetResourceID("Textures/Nothing.png") == 0, "a missing file")
	local foo, bar = RM.GetResourceID("Textures/Foo.png"), RM.GetResourceID("Textures/Bar.dds")
	local crate = RM.GetResourceID("Meshes/Crate.qdm")
	check(foo ~= 0 and bar ~= 0 and crate ~= 0, "files resolve")
	check(RM.GetResourceID("Textures/Foo.tga") == foo, "one resource under another image extension")
	check(RM.GetResourceIDAsString(foo) == "Textures/Foo.dds", "the canonical name")
	check(RM.GetResourceIDAsString(const.InvalidResourceID) == "", "the invalid id")
	check(RM.GetResourceIDAsString(0x12345678) == "", "an id outside the string pages")
	check(RM.GetResourcePath(foo) == "Textures/Foo.png", "the file: " .. RM.GetResourcePath(foo))
	check(RM.GetResourcePath(12345) == "", "no file without an entry")

	local pngs = RM.GetAllResourceIDs("png")
	check(#pngs == 1 and pngs[1] == foo, "only the .png resource")
	check(#RM.GetAllResourceIDs() == 3 and #RM.GetAllResourceIDs(nil) == 3, "every resource")
	check(#RM.GetAllResourceIDs("xyz") == 3, "an unknown extension filters nothing")

	local expected = {"Textures/Foo.dds", "Textures/Foo.tga", "Textures/Foo.jpg", "Textures/Foo.hdr",
		"Textures/Foo.png", "Textures/Foo.cube", "Textures/Foo.qdm", "BinAssets/Materials/Textures#Foo.mtlbin",
		"Textures/Foo.mtl", "Textures/Foo.qdacl"}
	local paths = RM.GetResourcePossiblePaths("Textures/Foo", 1)
	check(#paths == #expected, "ten candidates: " .. #paths)
	for i, path in ipairs(expected) do
		check(paths[i] == path, "candidate " .. i .. ": " .. tostring(paths[i]))
	end
	local byId = RM.GetResourcePossiblePaths(foo, 1)
	check(#byId == 6 and byId[5] == "Textures/Foo.png", "an id lists its kind's files")
	check(select("#", RM.GetResourcePossiblePaths("a")) == 0, "a missing platform")

	check(RM.GetMetadata(foo).ResourceFormat == "png", "the metadata's format")
	local ok, format = pcall(coroutine.wrap(function() return RM.GetMetadata(foo).ResourceFormat end))
	check(ok and format == "png", "the metadata read on a script thread: " .. tostring(format))
	check(next(RM.GetMetadata(12345)) == nil, "no metadata without an entry")
	check(RM.GetResource(crate) == nil and RM.GetResource(0) == nil, "nothing loaded yet")
	check(RM.GetResource(4242) == nil, "an id without entry")
	check(RM.HasRunningRequests() == false, "nothing requested")

	check(const.InvalidResourceID == 0 and const.PrecacheDontCheck == 0 and const.PrecacheCheckExists == 1
		and const.PrecacheCheckUpToDate == 2, "the constants")
	local reported = RM.ReportResources()
	-- The splash image's reporter ("SplashScreen") comes first by name.
	local splash = RM.GetResourceID("UI/SplashScreen.dds")
	check(splash ~= 0 and #reported == 3 and reported[1] == splash and reported[2] == 7 and reported[3] == 8,
		"the reported ids")
	RM.OnFileChanged("Textures/Foo.png")
	RM.OnFileChanged("Textures/Foo.png")
	check(NativeChangedPaths() == 1, "a changed path once")
	check(RM.LoadPrecacheMetadata("missing.bin", const.PrecacheDontCheck) == "File Not Found", "no precache file")
end

local function Saved(err)
	check(err == nil, "a precache file written: " .. tostring(err))
	check(RM.LoadPrecacheMetadata("precache.bin", const.PrecacheDontCheck) == nil, "and read")
	Finish()
end

local function GotZero(...)
	check(select("#", ...) == 1 and (...) == nil, "id 0 is done at once, without a handle")
	local bar = async.AsyncGetResource(nil, RM.GetResourceID("Textures/Bar.dds"))
	check(type(bar) == "userdata" and bar:GetID() ~= 0, "a synchronous load")
	bar:ReleaseRef()
	Then(async.AsyncSaveResourceMetadata(true, "precache.bin", 1, {"Textures/Foo.dds", 5}), Saved)
end

local function GotHandle(handle)
	local crate = RM.GetResourceID("Meshes/Crate.qdm")
	check(type(handle) == "userdata", "a handle")
	local meta = getmetatable(handle)
	check(meta and meta.__index == meta and meta.GetID and meta.GetMetadata and meta.ReleaseRef and not meta.__gc,
		"the Resource metatable")
	check(handle:GetID() == crate, "the handle's id")
	check(handle:GetMetadata().ResourceFormat == "qdm", "the handle's metadata")
	local ok, format = pcall(coroutine.wrap(function() return handle:GetMetadata().ResourceFormat end))
	check(ok and format == "qdm", "the handle's metadata read on a script thread: " .. tostring(format))
	local again = RM.GetResource(crate)
	check(again and getmetatable(again) == meta and again:GetID() == crate, "a loaded resource's handle")
	handle:ReleaseRef()
	check(handle:GetID() == 0, "a released handle")
	check(handle:GetMetadata() == nil, "a released handle has no metadata")
	again:ReleaseRef()
	Then(async.AsyncGetResource(true, 0), GotZero)
end

function Msg(m)
	if m ~= "Autorun" then return end
	local ok, err = pcall(Ids)
	check(ok, tostring(err))
	Then(async.AsyncGetResource(true, RM.GetResourceID("Meshes/Crate.qdm")), GotHandle)
end
