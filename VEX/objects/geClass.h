// Static classes: the native mirrors of the script classes whose objects
// have native records. A mirror holds what object creation needs without
// asking the script: the class's entity and radius, the flags every new
// object starts with and the names of its ancestors.
//
// The scripts build the mirrors through ReloadStaticClass (module
// "geClass"). Objects name their class by a 1-based u16 index that stays
// valid for the whole run: mirrors are rebuilt in place and never removed.
// Everything here runs on the game thread under the game lock.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <span>

#include "MOR/core/crStrID.h"
#include "lua.hpp"

namespace VEX {

class Entity;

// Class flags.
constexpr uint32_t cfLuaObject = 0x100;
constexpr uint32_t cfNoHeightSurfs = 0x800;
constexpr uint32_t cfParticles = 0x2000;
constexpr uint32_t cfCodeRenderable = 0x8000;
constexpr uint32_t cfLight = 0x10000;
constexpr uint32_t cfGrass = 0x20000;
constexpr uint32_t cfEditorSnappable = 0x40000;
constexpr uint32_t cfBlockPass = 0x100000;
constexpr uint32_t cfTerrainNormalOnPlace = 0x200000;
constexpr uint32_t cfNoOrientation = 0x400000;
constexpr uint32_t cfDecal = 0x800000;
constexpr uint32_t cfConstructible = 0x1000000;
constexpr uint32_t cfSkewAlign = 0x2000000;
constexpr uint32_t cfAlignObj = 0x4000000;
constexpr uint32_t cfCursorTransparent = 0x8000000;
constexpr uint32_t cfEditorCallback = 0x10000000;
constexpr uint32_t cfWaterObj = 0x20000000;
constexpr uint32_t cfSmokeObj = 0x40000000;

// The record, allocated in the object arena; all zero but its name when new.
class CStaticClass {
public:
	Entity* m_entity;           // null when no entity was found
	MOR::StrID m_name;
	uint16_t m_ancestorsBegin;  // run of the ancestor pool: [begin, end)
	uint16_t m_ancestorsEnd;
	int32_t m_radius;           // 0: the entity's
	uint32_t m_enumFlags;       // bit 0 (valid) and efRoot are set by every build
	uint64_t m_gameFlags;
	uint32_t m_classFlags;
	uint32_t m_componentFlags;  // components every object of the class carries

	// The class of that name; null when there is none.
	static CStaticClass* Get(MOR::StrID name);
	// The 1-based index of the class of that name; 0 when there is none.
	static uint32_t IndexOf(MOR::StrID name);
	// The class of a 1-based index; null for 0, an index past the classes
	// or an empty slot.
	static CStaticClass* FromIndex(uint32_t index);
	static uint32_t Count();

	// Built since the last ClearStaticClasses; objects are created only of
	// valid classes.
	bool IsValid() const { return m_enumFlags & 1; }
	// Whether the class's own name or one of its ancestors' is in the list.
	bool IsKindOf(std::span<const MOR::StrID> names) const;
	bool IsKindOf(std::initializer_list<MOR::StrID> names) const { return IsKindOf(std::span(names.begin(), names.size())); }
	std::span<const MOR::StrID> Ancestors() const;

	// Rebuilds the record from the class table on top of the script stack
	// (defaults when the top is not a table); the stack is left as it was.
	// False, with an error line, when the ancestor pool would outgrow its
	// 16-bit indices; the record is then unchanged.
	bool Build(lua_State* L);
};
static_assert(sizeof(CStaticClass) == 40);

// Calls fn for every class in index order.
template <class Fn>
void ForEachStaticClass(Fn&& fn)
{
	for (uint32_t i = 1, n = CStaticClass::Count(); i <= n; ++i)
		if (CStaticClass* cls = CStaticClass::FromIndex(i))
			fn(cls);
}

// The integer stored at global tableName[className]: integers as they are,
// floats floored when in the int64 range, strings converted as script
// numbers; 0 otherwise.
int64_t ReadClassFlags(lua_State* L, const char* tableName, MOR::StrID className);

// Re-resolves every class's entity from the global g_Classes of the state
// (null: the state native code calls scripts on).
void ReloadStaticClassEntities(lua_State* L = nullptr);

// The script functions of module "geClass".
int l_ClearStaticClasses(lua_State* L);
int l_ReloadStaticClass(lua_State* L);
int l_ReloadClassEntities(lua_State* L);

} // namespace VEX
