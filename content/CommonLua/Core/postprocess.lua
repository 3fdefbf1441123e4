-- The default post-process graph. The renderer asks for it once it has
-- started, and again when a setting it depends on changes.
--
-- With bt.EnableObjectMarking the marked objects are drawn in their styles
-- into a target of their own, with a depth buffer of their own so that a
-- mark shows through what stands in front of it, and laid over the lit
-- scene. The objects drawn after the lighting (text labels among them) come
-- next, tested against the scene's depth. The result reaches the back
-- buffer through a copy, or through the edge-adaptive upscale and the
-- sharpening when the scene renders below the back buffer's size.
function PP_Rebuild()
	PostProc_DefinePasses({
		{ shader = "PostProcess.fx", name = "Copy" },
		{ name = "BlurH" },
		{ name = "BlurV" },
		{ name = "Upscale" },
		{ name = "Sharpen" },
		{ name = "Overlay" },
	})
	local registers = {
		{ name = "upscaled", size_div = 1, register_flags = const.rfBackbufferBaseSize },
	}
	local stages = {}
	if (GetEngineVar("bt.", "EnableObjectMarking") or 0) ~= 0 then
		table.insert(registers, { name = "marking", size_div = 1, format = const.fmt_unorm8_c4 })
		-- Depth-stencil only (resource flag 0x08), cleared to the far plane of
		-- the reversed depth.
		table.insert(registers, { name = "marking depth", size_div = 1, format = const.fmt_unorm_r24_uint_g8,
			resource_flags = 0x08, clear_color = "(0,0)" })
		table.insert(stages, { name = "marking", custom = "Object Marking", outputs = { "marking", "marking depth" } })
		table.insert(stages, { name = "marking overlay", pass = "Overlay", inputs = "marking", outputs = "#screen" })
	end
	table.insert(stages, { name = "objects", custom = "Post Lighting Objects", outputs = { "#depth", "#screen" } })
	if (GetEngineVar("bt.", "ResolutionPercent") or 100) < 100 then
		table.insert(stages, { name = "upscale", pass = "Upscale", inputs = "#screen", outputs = "upscaled" })
		table.insert(stages, { name = "sharpen", pass = "Sharpen", inputs = "upscaled", outputs = "#BackBuffer" })
	else
		table.insert(stages, { name = "copy", pass = "Copy", inputs = "#screen", outputs = "#BackBuffer" })
	end
	PostProc_SetRegistersAndStages(registers, stages)
end
