-- A script renderer in a run: its clip, solid, text and satellite-view line
-- records reach the published stream, and text measures with the system's
-- fonts.
local check = ScriptChecks("uildraw")

-- Small per-frame buffers keep the null GPU's frames quick.
SetEngineVar("config.", "BonesMemory", 65536)
SetEngineVar("config.", "CBChunkSize", 65536)
InitRenderEngine()

function DrawTestUI()
	UIL.PushClipRect(box(0, 0, 200, 100))
	UIL.DrawSolidRect(box(10, 10, 110, 40), 0xFF336699)
	UIL.DrawText("Hello world", point(20, 15), "DejaVu Sans, 12")
	-- One unmarked sector of the satellite view: its four edges.
	UILDrawSatelliteViewLines(box(120, 50, 180, 90), point(1, 1), {}, 0xFF00FF00, 0xFF0000FF, 2)
	UIL.PopClipRect()
end

function Msg(m)
	if m ~= "Autorun" then return end
	CreateRealTimeThread(function()
		local ok, err = pcall(function()
			UIL.Register("DrawTestUI")
			local mark = UIL.GetBuildMark()
			UIL.Invalidate()
			WaitUntil(function() return UIL.GetBuildMark() ~= mark end)
			local target = GetRenderFrame() + 10
			while GetRenderFrame() < target do Sleep(5) end
			check(UIL.GetBuildMark() == mark + 1, "one rebuild")
			DebugPrint(NativeUILRecords(mark + 1))
			local w, h = UIL.MeasureText("Hello world", "DejaVu Sans, 12")
			-- The font's own metrics give the width, to the pixel.
			local reference = NativeStbWidth("DejaVuSans.ttf", "Hello world", 12)
			check(w > 0 and w - reference <= 1 and reference - w <= 1, "width " .. w .. " where the font gives " .. reference)
			DebugPrint(string.format("measured the face's width and %d\n", h))
		end)
		check(ok, tostring(err))
		DebugPrint("uil draw run done\n")
		quit()
	end)
end
