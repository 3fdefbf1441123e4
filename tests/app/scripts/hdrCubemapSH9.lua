-- The HDR cubemap tools through the engine: the frames show a uniform sky
-- (TestUniformSky, a native of the run, clears the scene colour to one
-- radiance before the tools' operation), six CaptureInFace operations fill
-- the capture cube, one a frame, and ExportEnvSH9 hands ExportEnvSH9Callback
-- the coefficients: 4 pi Y0 = 3.5449 times the radiance, and nothing more.
local check = ScriptChecks("sh9")

SetEngineVar("config.", "Width", 160)
SetEngineVar("config.", "Height", 90)
InitRenderEngine()

local text
function ExportEnvSH9Callback(t) text = t end

-- Asks for the operation and waits for the frame that records it.
local function RunOp(name)
	SetEngineVar("bt.", "HDRCubemapProcess", HDRCubemapOps[name])
	for _ = 1, 300 do
		if GetEngineVar("bt.", "HDRCubemapProcess") == -1 then return true end
		WaitFrames(1)
	end
	return check(false, name .. " is recorded")
end

RunChecksOnThread(function()
	LoadRendererAssets()
	OpenMapInScene("Maps/T")
	local sky = { 0.25, 0.5, 1.0 }
	TestUniformSky(sky[1], sky[2], sky[3])
	WaitFrames(2)
	for face = 0, 5 do
		RunOp("CaptureInFace" .. face)
	end
	RunOp("ExportEnvSH9")
	for _ = 1, 300 do
		if text then break end
		WaitFrames(1)
	end
	if not check(text and #text == 145, "the SH9 text arrives: " .. tostring(text and #text)) then return end
	local sh = TestDecodeSH9(text)
	local function abs(x) return x < 0 and -x or x end
	for c = 1, 3 do
		local expected = 4 * 3.14159265 * 0.282095 * sky[c]
		check(abs(sh[c] - expected) <= 1e-3 * expected,
			"coefficient 0 channel " .. c .. ": " .. sh[c] .. ", not " .. expected)
		for k = 1, 8 do
			check(abs(sh[k * 3 + c]) <= 1e-3, "coefficient " .. k .. " channel " .. c .. ": " .. sh[k * 3 + c])
		end
	end
	SetRenderMode("ui")
	RenderFrame()
end, "sh9 ok")
