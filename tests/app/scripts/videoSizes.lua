-- A video whose frame size changes from frame to frame plays in a run's UI:
-- "Movies/sizes.ivf" alternates large and small key frames, one a
-- millisecond, so every frame the UI draws uploads one size while the next
-- decode makes the other. The run plays it to its end and prints "video ok"
-- when no check failed.
local check = ScriptChecks("video")

SetEngineVar("config.", "Width", 320)
SetEngineVar("config.", "Height", 180)
InitRenderEngine()

local player, ended
function videoOnEnd(p) if p == player then ended = true end end

function DrawVideoUI()
	if player then UIL.videoDraw(player, box(0, 0, 320, 180), 0) end
end

local function run()
	player = UIL.videoNew("Movies/sizes.ivf")
	if not check(type(player) == "userdata", "the video opens: " .. tostring(player)) then return end
	UIL.Register("DrawVideoUI")
	UIL.Invalidate()
	WaitFrames(2)
	UIL.videoPlay(player)
	for _ = 1, 2000 do
		if ended then break end
		UIL.Invalidate()
		WaitFrames(1)
	end
	check(ended, "the video plays to its end")
	check(UIL.videoGetCurrentFrame(player) > 0, "frames are shown")
	UIL.videoDestroy(player)
	player = nil
	WaitFrames(2)
end

RunChecksOnThread(run, "video ok")
