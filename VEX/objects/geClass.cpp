/*
 * Keeps the registry of class records, which are allocated once and then rebuilt in place.
 * ReloadStaticClass finds a record by name or appends a new one, and Build fills it from the class
 * table, the global flag tables and the entity lookup. Ancestor names sit in one shared pool, of
 * which each record stores only a range. ClearStaticClasses empties the pool and marks the records
 * invalid, and rebuilding a class makes it valid again. ReloadStaticClassEntities refreshes the
 * entities alone.
 */
#include "VEX/objects/geClass.h"

#include "MOR/core/appRegistry.h"
#include "MOR/core/crDebug.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/entities/luaEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/script/luaState.h"
#include "VEX/script/luaThreads.h"
#include "VEX/serial/luaPStr.h"
#include "lua/luaCore.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace VEX {
namespace {

// Class indices and ancestor runs are 16-bit.
constexpr size_t kMaxClasses = 0xFFFF;
constexpr size_t kMaxAncestorNames = 0xFFFF;

// The registry: class index i lives in slot i - 1 of the class list.
struct ClassRegistry {
	std::vector<uint32_t> classes; // arena offsets
	std::unordered_map<uint32_t, uint32_t> byName; // name id -> class index
	std::vector<MOR::StrID> ancestors;             // the shared ancestor pool
};

ClassRegistry& Registry()
{
	static ClassRegistry registry;
	return registry;
}

// The text at index, read without disturbing the stack (a number is
// converted on a copy); empty for anything that is not text.
MOR::StrID TextIdAt(lua_State* L, int index)
{
	// Build passes the live key of a lua_next traversal; converting that key to a string in place
	// would confuse the next step.
	lua_pushvalue(L, index);
	size_t length = 0;
	const char* text = LuaToStringOrPStr(L, -1, &length);
	const MOR::StrID id = text ? MOR::StrID(text, int64_t(length)) : MOR::StrID::empty;
	lua_pop(L, 1);
	return id;
}

bool ByteOrder(MOR::StrID a, MOR::StrID b) { return strcmp(a.Text(), b.Text()) < 0; }

// The start of a run of the pool equal to names, the first one found.
int64_t FindRun(const std::vector<MOR::StrID>& pool, const std::vector<MOR::StrID>& names)
{
	if (pool.size() < names.size())
		return -1;
	// A match may span the names of several classes: after {A, B} and then {C} were added, the
	// pool is A, B, C and the names B, C are found at 1.
	for (size_t start = 0; start + names.size() <= pool.size(); ++start)
		if (std::equal(names.begin(), names.end(), pool.begin() + int64_t(start)))
			return int64_t(start);
	return -1;
}

// The entity named, and the ColorizationMaterial component when it has
// colorization materials (added, never removed).
void ResolveEntity(CStaticClass* cls, MOR::StrID entityName)
{
	cls->m_entity = FindEntity(entityName);
	if (cls->m_entity && GetColorizationMaterialCount(cls->m_entity) > 0)
		cls->m_componentFlags |= 1u << ComponentBit::ColorizationMaterial;
}

} // namespace

// --- Lookups ---------------------------------------------------------------------------------

uint32_t CStaticClass::Count() { return uint32_t(Registry().classes.size()); }

CStaticClass* CStaticClass::FromIndex(uint32_t index)
{
	// Index 1 reads element 0; index 0 is the "no class" value and has no element.
	const std::vector<uint32_t>& classes = Registry().classes;
	if (index == 0 || index > classes.size())
		return nullptr;
	return ObjectArena::FromOffset<CStaticClass>(classes[index - 1]);
}

CStaticClass* CStaticClass::Get(MOR::StrID name)
{
	const ClassRegistry& registry = Registry();
	auto it = registry.byName.find(name.m_id);
	return it == registry.byName.end() ? nullptr : FromIndex(it->second);
}

uint32_t CStaticClass::IndexOf(MOR::StrID name)
{
	const ClassRegistry& registry = Registry();
	auto it = registry.byName.find(name.m_id);
	return it == registry.byName.end() || !FromIndex(it->second) ? 0 : uint32_t(it->second);
}

std::span<const MOR::StrID> CStaticClass::Ancestors() const
{
	const std::vector<MOR::StrID>& pool = Registry().ancestors;
	// The end is clamped first and the begin against it, so the subtraction cannot wrap. In a pool
	// of 10 names, the range [8, 12) yields [8, 10).
	const size_t end = std::min<size_t>(m_ancestorsEnd, pool.size());
	const size_t begin = std::min<size_t>(m_ancestorsBegin, end);
	return std::span(pool.data() + begin, end - begin);
}

bool CStaticClass::IsKindOf(std::span<const MOR::StrID> names) const
{
	const std::span<const MOR::StrID> ancestors = Ancestors();
	// One match is enough, and an empty list matches nothing.
	for (MOR::StrID name : names)
		if (name == m_name || std::find(ancestors.begin(), ancestors.end(), name) != ancestors.end())
			return true;
	return false;
}

// --- Building --------------------------------------------------------------------------------

int64_t ReadClassFlags(lua_State* L, const char* tableName, MOR::StrID className)
{
	int64_t value = 0;
	lua_getglobal(L, tableName);
	if (lua_type(L, -1) == LUA_TTABLE) {
		lua_getfield(L, -1, className.Text());
		if (lua_type(L, -1) == LUA_TSTRING) {
			size_t length = 0;
			const char* text = lua_tolstring(L, -1, &length);
			// On success the number is pushed and the text length plus one returned: "0x10" has
			// length 4, returns 5 and reads as 16.
			if (lua_stringtonumber(L, text) != length + 1)
				lua_pushnil(L); // not a number: reads as 0 below
			lua_replace(L, -2);
		}
		lua_Integer number;
		if (LuaToIntegerIfNumber(L, -1, number))
			value = number;
		lua_pop(L, 1);
	}
	lua_pop(L, 1);
	return value;
}

bool CStaticClass::Build(lua_State* L)
{
	// An absolute index, so the class table can still be reached while other values are pushed
	// above it.
	const int top = lua_gettop(L);
	const int table = top;
	const bool hasTable = top > 0 && lua_type(L, table) == LUA_TTABLE;

	std::vector<MOR::StrID> names;
	if (hasTable) {
		lua_getfield(L, table, "__ancestors");
		if (lua_type(L, -1) == LUA_TTABLE) {
			lua_pushnil(L);
			while (lua_next(L, -2)) {
				// The ancestor names are the keys of __ancestors; the values are ignored.
				lua_pop(L, 1);
				const MOR::StrID name = TextIdAt(L, -1);
				// A key that is not text gives the empty id and is left out.
				if (!name.IsEmpty() || lua_type(L, -1) == LUA_TSTRING)
					names.push_back(name);
			}
		}
		lua_pop(L, 1);
	}
	// lua_next has no fixed order. Sorting gives equal sets of names the same sequence, so that
	// FindRun can reuse a run already in the pool.
	std::sort(names.begin(), names.end(), ByteOrder);

	ClassRegistry& registry = Registry();
	// A class without ancestors needs no run and takes the empty range [0, 0).
	int64_t start = names.empty() ? 0 : FindRun(registry.ancestors, names);
	if (start < 0) {
		// The end of the range must fit 16 bits: with 65530 names used, 5 more fit and 6 are
		// refused. The test comes before the first write to the record, which is why a refused
		// build leaves it unchanged.
		if (registry.ancestors.size() + names.size() > kMaxAncestorNames) {
			MOR::LogGameObject.PrintError("ReloadStaticClass: class \"%s\" not built: its %zu ancestor names do not "
										  "fit the ancestor pool (%zu of 65535 names used)",
										  m_name.Text(), names.size(), registry.ancestors.size());
			lua_settop(L, top);
			return false;
		}
		start = int64_t(registry.ancestors.size());
		registry.ancestors.insert(registry.ancestors.end(), names.begin(), names.end());
	}
	m_ancestorsBegin = uint16_t(start);
	m_ancestorsEnd = uint16_t(start + int64_t(names.size()));

	// efAlive is added whatever the flag table says, which undoes the clearing by
	// ClearStaticClasses.
	m_enumFlags = uint32_t(ReadClassFlags(L, "__enumflags", m_name)) | efAlive | efRoot;
	m_gameFlags = uint64_t(ReadClassFlags(L, "__gameflags", m_name));
	m_classFlags = uint32_t(ReadClassFlags(L, "__classflags", m_name));
	m_componentFlags = uint32_t(ReadClassFlags(L, "__componentflags", m_name));

	m_radius = 0;
	MOR::StrID entityName = m_name;
	if (hasTable) {
		lua_getfield(L, table, "radius");
		lua_Integer radius;
		// The type test comes first so that a radius given as text, such as "5", is ignored and
		// stays 0.
		if (lua_type(L, -1) == LUA_TNUMBER && LuaToIntegerIfNumber(L, -1, radius))
			m_radius = int32_t(uint32_t(uint64_t(radius)));
		lua_pop(L, 1);
		// Without a text in "entity", the class's own name serves as the entity name.
		lua_getfield(L, table, "entity");
		size_t length = 0;
		if (const char* text = LuaToStringOrPStr(L, -1, &length))
			entityName = MOR::StrID(text, int64_t(length));
		lua_pop(L, 1);
	}
	// Has to follow the assignment of m_componentFlags, which would otherwise wipe the material
	// bit set here.
	ResolveEntity(this, entityName);
	lua_settop(L, top);
	return true;
}

void ReloadStaticClassEntities(lua_State* L)
{
	if (!L)
		L = GetCurrentScriptState();
	if (!L)
		return;
	const int top = lua_gettop(L);
	lua_getglobal(L, "g_Classes");
	const bool haveClasses = lua_type(L, -1) == LUA_TTABLE;
	ForEachStaticClass([&](CStaticClass* cls) {
		// Without a g_Classes table every class keeps the entity it has.
		if (!haveClasses)
			return;
		lua_getfield(L, -1, cls->m_name.Text());
		// A class that g_Classes does not list keeps its entity too.
		if (lua_isnil(L, -1)) {
			lua_pop(L, 1);
			return;
		}
		// Any other value than nil resolves the entity again, by the class name unless the value
		// is a table with an "entity" text.
		MOR::StrID entityName = cls->m_name;
		if (lua_type(L, -1) == LUA_TTABLE) {
			lua_getfield(L, -1, "entity");
			size_t length = 0;
			if (const char* text = LuaToStringOrPStr(L, -1, &length))
				entityName = MOR::StrID(text, int64_t(length));
			lua_pop(L, 1);
		}
		ResolveEntity(cls, entityName);
		// Leaves g_Classes on top again, where the lookup for the next class expects it at -1.
		lua_pop(L, 1);
	});
	lua_settop(L, top);
}

// --- Script functions ------------------------------------------------------------------------

int l_ClearStaticClasses(lua_State*)
{
	Registry().ancestors.clear();
	ForEachStaticClass([](CStaticClass* cls) {
		// The records and their indices stay, so objects can still reach their class, but IsValid
		// fails until the next Build.
		cls->m_enumFlags &= ~efAlive;
		// The pool is refilled from 0, so an old range would soon cover the names of other
		// classes.
		cls->m_ancestorsBegin = cls->m_ancestorsEnd = 0;
	});
	return 0;
}

int l_ReloadStaticClass(lua_State* L)
{
	lua_settop(L, 2); // the class table (or nil) on top
	const MOR::StrID name = TextIdAt(L, 1);
	if (name.IsEmpty())
		return 0;
	// A known name keeps its record and index; only its contents are rebuilt.
	CStaticClass* cls = CStaticClass::Get(name);
	if (!cls) {
		ClassRegistry& registry = Registry();
		// The last class gets index 65535, the highest that 16 bits hold.
		if (registry.classes.size() >= kMaxClasses) {
			MOR::LogGameObject.PrintError("ReloadStaticClass: class \"%s\" not created: 65535 classes exist",
										  name.Text());
			return 0;
		}
		cls = static_cast<CStaticClass*>(MOR::ObjectPoolAlloc(sizeof(CStaticClass), 8));
		if (!cls) {
			MOR::LogGameObject.PrintError("ReloadStaticClass: class \"%s\" not created: no room in the object pool",
										  name.Text());
			return 0;
		}
		// Zeroed flags keep a new class invalid if Build then refuses it.
		std::memset(static_cast<void*>(cls), 0, sizeof(CStaticClass));
		cls->m_name = name;
		registry.classes.push_back(ObjectArena::ToOffset(cls));
		// Read after the push, so the new size is the 1-based index: the first class gets 1.
		registry.byName[name.m_id] = uint32_t(registry.classes.size());
	}
	cls->Build(L);
	return 0;
}

int l_ReloadClassEntities(lua_State* L)
{
	ReloadStaticClassEntities(L);
	return 0;
}

namespace {

struct ClassFlagName {
	const char* name;
	uint32_t value;
};
constexpr ClassFlagName kClassFlags[] = {
	{"cfLuaObject", cfLuaObject},
	{"cfNoHeightSurfs", cfNoHeightSurfs},
	{"cfParticles", cfParticles},
	{"cfCodeRenderable", cfCodeRenderable},
	{"cfLight", cfLight},
	{"cfGrass", cfGrass},
	{"cfEditorSnappable", cfEditorSnappable},
	{"cfBlockPass", cfBlockPass},
	{"cfTerrainNormalOnPlace", cfTerrainNormalOnPlace},
	{"cfNoOrientation", cfNoOrientation},
	{"cfDecal", cfDecal},
	{"cfConstructible", cfConstructible},
	{"cfSkewAlign", cfSkewAlign},
	{"cfAlignObj", cfAlignObj},
	{"cfCursorTransparent", cfCursorTransparent},
	{"cfEditorCallback", cfEditorCallback},
	{"cfWaterObj", cfWaterObj},
	{"cfSmokeObj", cfSmokeObj},
};

void RegisterClassFunctions(lua_State* L)
{
	lua_register(L, "ClearStaticClasses", l_ClearStaticClasses);
	lua_register(L, "ReloadStaticClass", l_ReloadStaticClass);
	lua_register(L, "ReloadClassEntities", l_ReloadClassEntities);
	LuaGetGlobalTable(L, "const");
	for (const ClassFlagName& flag : kClassFlags) {
		// Published in the global table "const", so that scripts use the same values as the native
		// code.
		lua_pushinteger(L, flag.value);
		lua_setfield(L, -2, flag.name);
	}
	lua_pop(L, 1);
}

LuaModuleRegistration s_geClassRegistration("geClass", RegisterClassFunctions);

} // namespace

} // namespace VEX
