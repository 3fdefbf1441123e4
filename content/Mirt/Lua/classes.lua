-- The game's object classes over the engine's.
--
--   DefineClass(name, {
--     ancestors = { "Name", ... },  -- script classes whose members, flags and
--                                   -- engine kinds this one takes on
--     flags = const.cf...,          -- class flags (ORed with the ancestors')
--     components = const.cof...,    -- component flags (likewise)
--     enum_flags = const.ef...,     -- enum flags every object of it starts with
--     game_flags = const.gof...,    -- game flags likewise
--     entity = "Name",              -- the entity drawn (default: the class name)
--     radius = mm,
--     ...                           -- every other field: a method or default
--   })
--
-- makes the global table `name`: objects of the class look up their members
-- in it, then in its ancestors' in order, then in the engine's object methods
-- (g_CObjectFuncs); object:IsKindOf(name) holds for the class and every
-- ancestor, engine kinds named there included. The engine's class of the
-- name (ReloadStaticClass) can only be made once the object arena exists,
-- after the autorun script: a class defined before that is made by
-- MirtBuildClasses(), which main.lua calls on "Autorun", and one defined
-- later at once. Ancestors are resolved then, so they may be defined in any
-- order before it.
--
--   PlaceObj(class, pos, angle) -> object or nil
--
-- places a visible object of a class on the loaded map; a pos without a
-- height stands on the terrain.

g_Classes = {}
__classflags = __classflags or {}
__componentflags = __componentflags or {}
__enumflags = __enumflags or {}
__gameflags = __gameflags or {}
__cobjectToCObject = {}

-- Definition fields that say what the class is rather than what it holds.
local kClassFields = { ancestors = true, flags = true, components = true, enum_flags = true, game_flags = true }
local definitions, order = {}, {}
local classesBuilt = false

-- Every ancestor of a definition, its ancestors' first, each once.
local function AllAncestors(name, into, seen)
	into, seen = into or {}, seen or {}
	local def = definitions[name]
	for _, ancestor in ipairs(def and def.ancestors or {}) do
		if not seen[ancestor] then
			seen[ancestor] = true
			AllAncestors(ancestor, into, seen)
			into[#into + 1] = ancestor
		end
	end
	return into
end

local function BuildEngineClass(name)
	local def = definitions[name]
	local flags = { flags = def.flags or 0, components = def.components or 0, enum_flags = def.enum_flags or 0,
		game_flags = def.game_flags or 0 }
	-- The engine takes the ancestors' names as the keys of a set.
	local ancestorSet = {}
	for _, ancestor in ipairs(AllAncestors(name)) do
		ancestorSet[ancestor] = true
		for field, value in pairs(flags) do
			flags[field] = value | (definitions[ancestor] and definitions[ancestor][field] or 0)
		end
	end
	__classflags[name] = flags.flags
	__componentflags[name] = flags.components
	__enumflags[name] = flags.enum_flags
	__gameflags[name] = flags.game_flags
	ReloadStaticClass(name, { __ancestors = ancestorSet, entity = def.entity, radius = def.radius })
	-- IsKindOf(object, name) reads the same set from the class's table.
	_G[name].__ancestors = ancestorSet
end

-- Looks a member up along the direct ancestors, in order, then in the
-- engine's methods.
local function InheritedMember(class, key)
	for _, ancestor in ipairs(class.__ancestorList) do
		local value = _G[ancestor] and _G[ancestor][key]
		if value ~= nil then
			return value
		end
	end
	return g_CObjectFuncs[key]
end

local classMeta = { __index = InheritedMember }

function DefineClass(name, def)
	assert(type(name) == "string" and name ~= "", "DefineClass: a class needs a name")
	def = def or {}
	if not definitions[name] then
		order[#order + 1] = name
	end
	definitions[name] = def
	local class = _G[name] or {}
	for key, value in pairs(def) do
		if not kClassFields[key] then
			class[key] = value
		end
	end
	class.class = name
	class.__index = class
	if rawget(class, "IsKindOf") == nil then
		class.IsKindOf = IsKindOf
	end
	class.__ancestorList = def.ancestors or {}
	_G[name] = setmetatable(class, classMeta)
	g_Classes[name] = class
	if classesBuilt then
		BuildEngineClass(name)
	end
	return class
end

-- Makes the engine's classes of every class defined so far.
function MirtBuildClasses()
	classesBuilt = true
	for _, name in ipairs(order) do
		BuildEngineClass(name)
	end
end

-- The engine calls it when an object changes class: it takes on the new
-- class's members.
function ChangeClassMeta(object, name)
	if name and g_Classes[name] then
		setmetatable(object, g_Classes[name])
	end
end

function PlaceObj(class, pos, angle)
	local record
	if pos:IsValidZ() then
		record = __PlaceObject(class, 0, pos:x(), pos:y(), pos:z())
	else
		record = __PlaceObject(class, 0, pos:x(), pos:y())
	end
	if not record then
		return nil
	end
	local object = setmetatable({ [true] = record }, g_Classes[class])
	__cobjectToCObject[record] = object
	object:SetEnumFlags(const.efVisible)
	if angle then
		object:SetAngle(angle)
	end
	return object
end

-- The engine's collision world makes one object of this class for the
-- terrain on the first height it reads.
DefineClass("TerrainCollision", {})
