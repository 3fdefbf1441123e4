-- The table UIL in a run: its names and constants, the start-up splash, and
-- rebuilds over the frames only after an invalidation.
local check = ScriptChecks("uil")

function DrawSplashScreen() splashCalls = (splashCalls or 0) + 1 end
-- Small per-frame buffers keep the null GPU's frames quick.
SetEngineVar("config.", "BonesMemory", 65536)
SetEngineVar("config.", "CBChunkSize", 65536)
InitRenderEngine()

local names = {
	"l_dbgLoad", "l_dbgSlotDesc", "l_dbgSlotCount", "l_dbgListUsedSlots", "l_dbgDrawSlots",
	"GetDynamicPosZoomScale", "ModifiersGetTop", "ModifiersSetTop", "SetSunDir", "DrawBackBufferRect",
	"DrawParticles", "DrawImage", "DrawImageFit", "DrawXImage", "DrawFrame", "DrawSolidRect", "DrawBorderRect",
	"DrawLine", "DrawLineAntialised", "Invalidate", "Register", "MeasureImage", "SetColor", "GetColor",
	"SetDesaturation", "GetDesaturation", "GetScreenSize", "GetOSScreenSize", "GetSafeArea", "PushClipRect",
	"PopClipRect", "SetBlendMode", "GetBlendMode", "MeasureText", "MeasureToCharStart", "TrimText", "DrawText",
	"StretchTextSDF", "StretchText", "StretchTextOutline", "StretchTextShadow", "GetFontID", "GetFontDescription",
	"GetAllFontNames", "LoadFontFileList", "SetFont", "GetFont", "AreGlyphsValid", "RGBtoHSV", "HSVtoRGB",
	"DrawMinimapGameObjects", "DrawMinimapArrows", "RequestImage", "UnloadImage", "ReloadImage", "IsImageReady",
	"IsImageUnloaded", "GetDrawStreamOffset", "CopyDrawStream", "PlaceUIParticles", "DeleteUIParticles",
	"HasUIParticles", "ShouldWaitForHasUIParticles", "StopUIParticlesEmitter", "UIParticleSetCustomDataString",
	"SetParam", "GetParam", "GetImageCacheUsage", "GetBuildMark", "GetRenderMark", "DbgForceRebuild",
	"PushModifier",
	-- The video functions
	"videoNew", "videoDestroy", "videoPlay", "videoPause", "videoStop", "videoDraw", "videoGetSize",
	"videoGetCurrentFrame", "videoGetDuration", "videoGetFrameCount",
}

-- Waits until n more frames have been presented.
local function WaitFrames(n)
	local target = GetRenderFrame() + n
	while GetRenderFrame() < target do Sleep(5) end
end

function Msg(m)
	if m ~= "Autorun" then return end
	DebugPrint("splash before autorun: " .. tostring(splashCalls) .. "\n")
	local expected = {}
	for _, name in ipairs(names) do expected[name] = true end
	local count = 0
	for k in pairs(UIL) do
		count = count + 1
		check(expected[k], "unexpected " .. tostring(k))
	end
	check(count == #names, "UIL has " .. count .. " entries")
	DebugPrint(string.format("consts %d %d %d %d\n", const.MaxUILParams, const.intfLuaTime, const.badgeNoRotate,
		const.msfMakedFX))
	CreateRealTimeThread(function()
		local ok, err = pcall(function()
			NativeRegisterUILRenderer()
			WaitFrames(5)
			local mark = UIL.GetBuildMark()
			WaitFrames(10)
			check(UIL.GetBuildMark() == mark, "no rebuild without an invalidation")
			UIL.Invalidate()
			WaitUntil(function() return UIL.GetBuildMark() ~= mark end)
			WaitFrames(10)
			check(UIL.GetBuildMark() == mark + 1, "one rebuild after one invalidation: " .. UIL.GetBuildMark() - mark)
			DebugPrint("native renderer calls " .. NativeUILRendererCalls() .. "\n")
			DebugPrint("splash after rebuild: " .. tostring(splashCalls) .. "\n")
		end)
		check(ok, tostring(err))
		DebugPrint("uil run done\n")
		quit()
	end)
end
