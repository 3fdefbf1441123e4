Building = {}

function Building.Init()
end

function Building.OnMapLoaded(map)
end

function Building.OnStart()
end
