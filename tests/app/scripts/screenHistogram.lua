-- The screen colour histogram through the engine: the post-process graph
-- fills the back buffer with one grey (linear 0.2158605 encodes to the sRGB
-- byte 128), and async.AsyncBuildHistogram counts every pixel of a frame
-- into bin 127 of each histogram.
local check = ScriptChecks("histogram")

function PP_Rebuild()
	PostProc_DefinePasses({ { shader = "PostProcess.fx", name = "Copy" } })
	PostProc_SetRegistersAndStages({
		{ name = "Grey", size_div = 1, format = 16, clear_color = "(0.2158605,0.2158605,0.2158605,1)" },
	}, {
		{ name = "copy", pass = "Copy", inputs = "Grey", outputs = "#BackBuffer" },
	})
end

SetEngineVar("config.", "Width", 320)
SetEngineVar("config.", "Height", 180)
InitRenderEngine()

local pending, results
function AsyncOpDone(id, ...)
	if id == pending then results = table.pack(...) end
end

RunChecksOnThread(function()
	LoadRendererAssets()
	OpenMapInScene("Maps/T")
	WaitFrames(5)
	pending = async.AsyncBuildHistogram(true)
	check(type(pending) == "number", "the request is an operation")
	for _ = 1, 300 do
		if results then break end
		WaitFrames(1)
	end
	if not check(results and results.n == 4, "four histograms arrive") then return end
	for c = 1, 4 do
		local t = results[c]
		check(t.pixels == 320 * 180 and t[128] == t.pixels and t.mean == 127,
			"histogram " .. c .. ": bin 127 holds " .. tostring(t[128]) .. " of " .. tostring(t.pixels))
	end
	SetRenderMode("ui")
	RenderFrame()
end, "histogram ok")
