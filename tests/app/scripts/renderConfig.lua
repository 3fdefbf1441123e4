-- The render settings from the scripts of a headless run: a change reaches
-- the native side through its callback, defaults read back, and the table
-- "bt" exists; the temporal upscaler functions know the vendor names and
-- answer nothing before the render device exists.
local check = ScriptChecks("render config")

RunChecksOnAutorun(function()
	check(type(bt) == "table", "the table bt")
	check(GetEngineVar("bt.", "FarZ") == 700000, "bt.FarZ")
	check(GetEngineVar("bt.", "ResolutionUpscale") == "fsr", "bt.ResolutionUpscale")
	check(GetEngineVar("bt.", "PostProcMotionReactivity") > 0.649, "bt.PostProcMotionReactivity")
	check(SetEngineVar("bt.", "FovAngleAutoMinY", 90), "bt.FovAngleAutoMinY set")
	check(GetEngineVar("bt.", "FovAngleAutoMinY") == 90, "bt.FovAngleAutoMinY read back")
	check(string.format("%.7f", NativeFovAngleAutoMinYRad()) == "1.5707964", "the clamp's lower bound")
	-- The vendor upscalers are known by name; whether one is supported is
	-- only answered once the render device exists.
	check(bt.IsTemporalResolutionUpscale("dlss") and not bt.IsTemporalResolutionUpscale("fsr"), "upscaler names")
	check(select("#", bt.TemporalIsTypeSupported("dlss")) == 0, "no answer before the device")
end, "render config ok")
