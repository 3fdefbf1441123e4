Input = {}

function Input.Init()
end

function Input.OnMapLoaded(map)
end

function Input.OnStart()
end
