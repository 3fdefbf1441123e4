-- Scene parameters from the scripts of a headless run: values read back at
-- once in every form, definitions give defaults, and a refused call is
-- reported and stores nothing. The run prints "scene params ok" and quits
-- whatever happens, so a failure never leaves it waiting.
function Msg() end -- the run answers no engine messages

local function float(id, i)
	return (string.unpack("<f", string.pack("<i4", GetSceneParamVector(id, i or 0))))
end

local ok, err = pcall(function()
	SetSceneParam("Shadow", 500)
	assert(GetSceneParam("Shadow") == 500, "a built-in parameter")
	SetSceneParam(1, "Shadow", 600)
	assert(GetSceneParam(1, "Shadow") == 600, "a set's parameter")
	assert(GetSceneParam("script.never") == 0, "an unknown parameter")

	SetSceneParamFloat("script.f", 1000, 250)
	assert(float("script.f") == 0.25, "a scaled float")
	SetSceneParamVector("script.v", 2, 9, 0, 0)
	assert(GetSceneParamVector("script.v", 2) == 9 and GetSceneParamVector("script.v", 0) == 0, "a vector")
	assert(GetSceneParamVector("script.v", 3) == 0, "past the vector's end")

	EngineDefineSceneParam({id = "script.red", type = "float", elements = 3}, 0xFFFF0000)
	assert(float("script.red", 0) == 1 and float("script.red", 1) == 0, "a colour default")
	EngineDefineSceneParam({id = "script.i3", type = "int", elements = 3}, {5, nil, 7})
	assert(GetSceneParamVector("script.i3", 2) == 7, "a table default")

	assert(SetCubemap(1, "sky", string.rep("\0", 108), 1, 0, 0) == nil and GetCubemap(1, 1) == "sky", "a cubemap")
	print("scene params read back")

	SetSceneParamVector("script.v", -1, 5, 0, 0)
	assert(GetSceneParamVector("script.v", 2) == 9, "a refused index stores nothing")
end)
print(ok and "scene params ok" or "scene params failed: " .. tostring(err))
quit()
