Lighting = {}

function Lighting.Init()
end

function Lighting.OnMapLoaded(map)
end

function Lighting.OnStart()
end
