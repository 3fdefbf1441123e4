Audio = {}

function Audio.Init()
end

function Audio.OnMapLoaded(map)
end

function Audio.OnStart()
end
