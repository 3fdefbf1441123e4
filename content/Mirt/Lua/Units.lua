Units = {}

function Units.Init()
end

function Units.OnMapLoaded(map)
end

function Units.OnStart()
end
