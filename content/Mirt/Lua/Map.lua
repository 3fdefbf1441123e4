Map = {}

function Map.Init()
end

function Map.OnMapLoaded(map)
end

function Map.OnStart()
end
