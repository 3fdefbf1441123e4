-- Checks for the test scripts an engine run executes. A script takes its
-- check function from ScriptChecks(label): each failed check prints
-- "<label> check failed: <what>". It ends with RunChecksOnAutorun(run,
-- okText): on the "Autorun" message run() runs, an error counts as a failed
-- check, okText is printed when none failed, and the engine quits whatever
-- happens.
local failed, failLabel = 0, "script"

local function check(ok, what)
	if not ok then
		failed = failed + 1
		DebugPrint(failLabel .. " check failed: " .. what .. "\n")
	end
end

function ScriptChecks(label)
	failLabel = label
	return check
end

function RunChecksOnAutorun(run, okText)
	function Msg(m)
		if m ~= "Autorun" then return end
		local ok, err = pcall(run)
		check(ok, tostring(err))
		if failed == 0 then DebugPrint(okText .. "\n") end
		quit()
	end
end
