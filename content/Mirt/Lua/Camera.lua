Camera = {}

function Camera.Init()
end

function Camera.OnMapLoaded(map)
end

function Camera.OnStart()
end
