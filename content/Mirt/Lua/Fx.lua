Fx = {}

function Fx.Init()
end

function Fx.OnMapLoaded(map)
end

function Fx.OnStart()
end
