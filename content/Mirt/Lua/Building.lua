-- The building and the cover: a two-storey house of slab pieces with a
-- stair, a door and windows, low walls and crates about the map, lamp posts
-- and the house's two rooms. The object list is in Building/layout.lua.
--
-- What the other areas read once the map is in:
--   Building.Rooms          { { name =, box =, reverb_index = }, ... }
--   Building.LampPositions  { point, ... }: the lamp heads (mm)
--   Building.Box            the house's box, ground to roof
Building = {}

dofile("Mirt/Lua/Building/layout.lua")

-- The entities, each drawn by a mesh of its own name.
local kEntities = {
	"Building/FloorSlab", "Building/GroundFloorSlab", "Building/RoofPlaneSlab", "Building/WallSlab",
	"Building/SlabWallWindow", "Building/SlabWallDoor", "Building/StairSlab", "Building/BuildingPillar",
	"Props/LowWall", "Props/Crate", "Props/LampPost",
}

-- Enum flags by what a piece is to the pass and collision grids: a floor
-- a unit stands on, a stair, a solid piece that blocks and covers, or a
-- piece that only shows.
local kFloor = const.efVisible | const.efPathSlab | const.efApplyToGrids
-- A stair piece's body, the level below its treads, blocks what lies under it.
local kStair = kFloor | const.efInclinedSlab | const.efCollision
local kSolid = const.efVisible | const.efApplyToGrids | const.efCollision
local kShown = const.efVisible

local kPieceFlags = {
	FloorSlab = kFloor, RoofPlaneSlab = kFloor, StairSlab = kStair, GroundFloorSlab = kShown,
	WallSlab = kSolid, SlabWallWindow = kShown, SlabWallDoor = kShown, BuildingPillar = kSolid,
	LowWall = kSolid, Crate = kSolid, LampPost = kShown,
}

-- The rooms' reverb indices, which the sound's reverb sets are keyed by.
Building.ReverbGroundFloor = 1
Building.ReverbUpperFloor = 2

-- A lamp head's height above the post's foot.
local kLampHeadZ = 3000

-- The house's corner tile when the map names no area for it: a tile in from
-- the corner of the flat lot the map keeps in its north-east (x 40800 to
-- 55200, y 42000 to 54000).
local kCornerTile = { 35, 36 }

-- The moves between slabs and what each costs, in the units of a step to the
-- next tile on one level (100); a kind's modifier is added to its cost.
-- Each kind with its bit in the tunnel types, as the tunnel rebuild and the
-- path classes' masks read them.
local kTunnelKinds = {
	{ "Walk", 0x1 }, { "Stairs", 0x2 }, { "Drop1", 0x8 }, { "Drop2", 0x10 }, { "Drop3", 0x20 }, { "Drop4", 0x40 },
	{ "Climb1", 0x80 }, { "Climb2", 0x100 }, { "Climb3", 0x200 }, { "Climb4", 0x400 },
	{ "JumpOver1", 0x800 }, { "JumpOver2", 0x1000 }, { "JumpAcross1", 0x2000 }, { "JumpAcross2", 0x4000 },
}
local kTunnelTypes = {}
for _, kind in ipairs(kTunnelKinds) do
	kTunnelTypes["SlabTunnel" .. kind[1]] = kind[2]
end
local kMoveCosts = {
	Walk = 100, StairsModifier = 50, DifficultTerrainModifier = 0,
	Drop1 = 100, Drop2 = 150, Drop3 = 200, Drop4 = 250,
	Climb1 = 200, Climb2 = 300, Climb3 = 400, Climb4 = 500,
	JumpOver1 = 300, JumpOver2 = 400, JumpAcross1 = 300, JumpAcross2 = 400,
}

function GetSpecialMoveAPCost(name)
	return kMoveCosts[name] or 0
end

-- How many tunnels one rebuild may place.
function GetTunnelBuildQueueLength()
	return 16384
end

-- The rebuild's tunnels become objects of the kind's class at their
-- entrance, owning their link in the tunnel map.
function PlaceSlabTunnelFromC(class, from, to, cost, modifier, extra)
	local tunnel = PlaceObj(class, from)
	if not tunnel then
		return
	end
	tunnel:ClearEnumFlags(const.efVisible)
	pf.AddTunnel(tunnel, from, to, cost + modifier, kTunnelTypes[class] or 0, extra)
end

-- Called after a tunnel rebuild with its box: the tunnels are in the map
-- already, and nothing else here follows them.
function AddTunnelObjectPassability(box)
end

function Building.Init()
	-- The pass grids of one land unit class, unless the map's area has
	-- defined them; the map's load builds the grids from them.
	if not pathfind then
		pathfind_pass_types = { "land" }
		pathfind = { { land = 10, depth = 4000, min_depth = 4000 } }
	end
	-- The pass rebuild marks floor slabs within this radius of a slab
	-- spot; a unit's pass shape is narrow enough that a wall on a tile
	-- edge blocks the step across it but not the tiles on either side.
	SetEngineVar("const.", "FloorSlabMaxRadius", 2000)
	SetEngineVar("const.", "passSpheroidWidth", 600)
	SetEngineVar("const.", "passVoxelTileSpheroidWidth", 600)
	-- Below a storey, so that the wall above a doorway leaves it open.
	SetEngineVar("const.", "passSpheroidHeight", 1700)
	SetEngineVar("const.", "passVoxelTileSpheroidHeight", 1700)

	-- Every piece casts the sun's shadows from the moment it is made.
	local casts = const.efShadow | const.efSunShadow
	DefineClass("Slab", { enum_flags = casts })
	for _, name in ipairs({ "FloorSlab", "RoofPlaneSlab", "SlabWallWindow", "SlabWallDoor" }) do
		DefineClass(name, { ancestors = { "Slab" } })
	end
	for _, name in ipairs({ "WallSlab", "StairSlab" }) do
		DefineClass(name, { ancestors = { "Slab" }, components = const.cofComponentCollider })
	end
	DefineClass("GroundFloorSlab", { enum_flags = casts })
	for _, name in ipairs({ "BuildingPillar", "LowWall", "Crate" }) do
		DefineClass(name, { components = const.cofComponentCollider, enum_flags = casts })
	end
	DefineClass("LampPost", { enum_flags = casts })
	-- A room: a volume with its reverb index.
	DefineClass("Volume", {})
	DefineClass("BuildingRoom", { ancestors = { "Volume" }, components = const.cofComponentVolume, entity = "" })
	-- The slab tunnels: the links between slabs a walk on one level does
	-- not make (the stair's steps, drops, climbs, jumps), one object each.
	DefineClass("SlabTunnel", { entity = "" })
	for _, kind in ipairs(kTunnelKinds) do
		DefineClass("SlabTunnel" .. kind[1], { ancestors = { "SlabTunnel" }, entity = "" })
	end
	-- The checks' walker, which only asks for paths.
	DefineClass("BuildingProbe", { components = const.cofComponentPath, entity = "" })
end

-- The ground's height at (x, y), as the map gives it.
local function GroundZ(x, y)
	if Map and Map.GroundZ then
		return Map.GroundZ(x, y)
	end
	return terrain.GetHeight(point(x, y))
end

-- The house's corner tile: centred on the map's area for it when it names
-- one (a box).
local function CornerTile()
	local area = Map and Map.BuildingArea
	if area then
		return (area:minx() + area:maxx()) // 2400 - BuildingTilesX // 2,
			(area:miny() + area:maxy()) // 2400 - BuildingTilesY // 2
	end
	return kCornerTile[1], kCornerTile[2]
end

function Building.OnMapLoaded(map)
	-- The entities load once the renderer has its assets, which their
	-- meshes are built with.
	for _, name in ipairs(kEntities) do
		ReloadEntity("Entities/" .. name .. ".ent", "")
	end
	local i0, j0 = CornerTile()
	local cx = (i0 + BuildingTilesX // 2) * 1200
	local cy = (j0 + BuildingTilesY // 2) * 1200
	-- The base level nearest the ground at the house's centre.
	local B = (GroundZ(cx, cy) + BuildingLevel // 2) // BuildingLevel * BuildingLevel
	local rows, facts = BuildingLayout(i0, j0, B, GroundZ)
	Building.Objects = {}
	for _, r in ipairs(rows) do
		local class, x, y, z, angle = r[1], r[2], r[3], r[4], r[5]
		local object = PlaceObj(class, point(x, y, z or GroundZ(x, y)), angle)
		if object then
			object:SetEnumFlags(kPieceFlags[class])
			Building.Objects[#Building.Objects + 1] = object
		end
	end

	Building.Base = B
	Building.Box = facts.box
	Building.Door = facts.door
	Building.Stair = facts.stair
	Building.LampPositions = {}
	for _, p in ipairs(facts.posts) do
		Building.LampPositions[#Building.LampPositions + 1] = point(p[1], p[2], GroundZ(p[1], p[2]) + kLampHeadZ)
	end

	-- The rooms: the ground floor up to the upper floor's slabs, the upper
	-- floor up to the roof.
	local b = facts.box
	Building.Rooms = {
		{ name = "ground floor", box = box(b:minx(), b:miny(), B, b:maxx(), b:maxy(), B + BuildingStorey),
		  reverb_index = Building.ReverbGroundFloor },
		{ name = "upper floor", box = box(b:minx(), b:miny(), B + BuildingStorey, b:maxx(), b:maxy(), B + 2 * BuildingStorey),
		  reverb_index = Building.ReverbUpperFloor },
	}
	for _, room in ipairs(Building.Rooms) do
		local c = room.box:Center()
		room.volume = PlaceObj("BuildingRoom", c)
		if room.volume then
			room.volume:ClearEnumFlags(const.efVisible)
			SetVolumeBox(room.volume, room.box)
			SetVolumeReverbIndex(room.volume, room.reverb_index)
		end
	end
end

function Building.OnStart()
	-- The moves between levels and over obstacles, then the cover of every
	-- slab edge, both from the pass grids just rebuilt.
	RebuildSlabTunnels()
	RebuildCovers()
end

-- A saved game does not hold the cover map: it is worked out again from the
-- loaded building (the tunnels are objects, saved with it).
function Building.OnGameLoaded()
	RebuildCovers()
end

-- The content's checks of the building: floors to stand on, a way up the
-- stair, cover behind a low wall, a room around a point inside.
function Building.Check(report)
	local B, b = Building.Base, Building.Box
	if not (B and b) then
		report(false, "building placed")
		return
	end
	local inside = point(b:minx() + 3 * 1200 + 600, b:miny() + 3 * 1200 + 600)
	local ground = GetPassSlab(inside)
	report(ground ~= nil, "building: a unit stands on the ground floor")
	local upper = GetPassSlab(point(inside:x(), inside:y(), B + BuildingStorey + 100))
	report(upper ~= nil and upper:z() == B + BuildingStorey, "building: a unit stands on the upper floor")

	-- From outside the door, up the stair to the upper floor.
	local probe = PlaceObj("BuildingProbe", point(Building.Door.x, Building.Door.y - 1800))
	local path = {}
	if probe then
		FindCombatPath(probe, upper or inside)
		path = pf.GetPath(probe) or {}
		__cobjectToCObject[probe[true]] = nil
		__DestroyObject(probe)
	end
	-- The path (goal first) takes each stair piece on its way, at the
	-- floors of the levels the pieces rise through.
	local stairTiles = {}
	for _, p in ipairs(path) do
		if p:x() == Building.Stair[1] and p:IsValidZ() and p:z() > B and p:z() <= B + BuildingStorey then
			stairTiles[p:y()] = true
		end
	end
	local steps = 0
	for y = Building.Stair[2], Building.Stair[3], 1200 do
		steps = steps + (stairTiles[y] and 1 or 0)
	end
	report(#path > 0 and path[1] == upper and steps == 3, "building: a path from outside up the stair")
	-- Nobody walks inside the stair's body.
	local under = GetPassSlab(point(Building.Stair[1], Building.Stair[3]))
	report(not under or under:IsValidZ(), "building: no ground under the stair")

	-- The tile south of the first low wall: covered toward +y.
	local wall
	for _, o in ipairs(Building.Objects) do
		if o.class == "LowWall" then wall = o break end
	end
	local covered = false
	if wall then
		local at = wall:GetPos()
		local _, _, plusY = GetCover(at:x(), at:y() - 600)
		covered = plusY == const.CoverLow or plusY == const.CoverHigh
	end
	report(covered, "building: cover behind a low wall")

	local found = EnumVolumes("BuildingRoom", point(inside:x(), inside:y(), B + 1000))
	report(found and #found == 1 and found[1] == Building.Rooms[1].volume, "building: the ground floor's room holds a point inside")
end
