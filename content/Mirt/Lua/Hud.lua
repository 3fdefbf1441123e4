Hud = {}

function Hud.Init()
end

function Hud.OnMapLoaded(map)
end

function Hud.OnStart()
end
