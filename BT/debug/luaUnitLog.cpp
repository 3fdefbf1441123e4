/*
 * Records where game objects have been and draws the trail on request, and also reports repeated
 * animation updates. Logging binds an object to a slot of a fixed pool and appends to that slot's
 * ring; drawing only looks the slot up and joins neighbouring entries with vectors. The pool is
 * shared by the functions here and takes no lock. UnitLogObjectDone has to run before an object's
 * address can be reused, since the map is keyed by pointer.
 */
#include "BT/debug/luaUnitLog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "BT/debug/btDebugRenderables.h"
#include "BT/debug/luaDebugDraw.h"
#include "MOR/core/crDebug.h"
#include "MOR/math/crIntMath.h"
#include "MOR/core/crFlatHashMap.h"
#include "VEX/objects/geObject.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaCallback.h"
#include "VEX/script/luaError.h"

namespace BT {

VEX::LuaInt EnableUnitLog("bt.EnableUnitLog", 0);
VEX::LuaInt LogDrawHeight("bt.LogDrawHeight", 1200);

namespace {

constexpr char kDoubleUpdatePrefix[] = "  DoubleUpdate!  ";
// Excludes the terminating zero that sizeof counts. The length is also the offset at which the
// script's copy of the line starts.
constexpr size_t kDoubleUpdatePrefixLength = sizeof kDoubleUpdatePrefix - 1;
static_assert(kDoubleUpdatePrefixLength == 17);

struct alignas(32) UnitLogSlot {
	std::vector<UnitLogEntry> m_ring;
	int32_t m_write = 0;     // the next entry to write
	int32_t m_highWater = 0; // the largest write position reached
	bool m_inUse = false;
};

// The fixed pool and the map from objects to their slots; game thread only.
struct UnitLog {
	std::unique_ptr<UnitLogSlot[]> m_slots{new UnitLogSlot[kUnitLogSlots]};
	MOR::FlatHashMap<const VEX::GameObject*, int32_t> m_objects;

	// The object's slot, taking the lowest free one; null when all are taken.
	UnitLogSlot* Bind(const VEX::GameObject* object)
	{
		// An object that is already bound keeps its slot, so repeated logging continues the same
		// trail.
		if (const int32_t* index = m_objects.Find(object))
			return &m_slots[size_t(*index)];
		for (int32_t i = 0; i < kUnitLogSlots; ++i) {
			UnitLogSlot& slot = m_slots[size_t(i)];
			if (slot.m_inUse)
				continue;
			slot.m_inUse = true;
			slot.m_write = slot.m_highWater = 0;
			// Only the first use of a slot allocates; later the size already matches. Old entries
			// remain in memory, but the two positions reset above keep them from being drawn.
			slot.m_ring.resize(kUnitLogRing); // entries already there stay
			m_objects.Emplace(object, i);
			return &slot;
		}
		return nullptr;
	}
	UnitLogSlot* Find(const VEX::GameObject* object)
	{
		const int32_t* index = m_objects.Find(object);
		return index ? &m_slots[size_t(*index)] : nullptr;
	}
};

UnitLog& UnitLogPool()
{
	// Built on first use, so an object that ends before any logging also creates the pool.
	static UnitLog log;
	return log;
}

using MOR::WrapAdd;
using MOR::WrapSub;

// The same place: within 1 m in the plane and less than 5 s later.
bool UnitLogCloseToPrevious(const UnitLogEntry& previous, const UnitLogEntry& entry)
{
	const int64_t dx = WrapSub(entry.x, previous.x), dy = WrapSub(entry.y, previous.y);
	// Each square can reach 2^62, so the sum can reach 2^63, which fits uint64_t but not int64_t.
	// The bound is strict: dx = 600 and dy = 800 give exactly 1000000, which is not close. Height
	// and value are not compared.
	const uint64_t d = uint64_t(dx * dx) + uint64_t(dy * dy);
	return d < 1000000 && WrapSub(entry.time, previous.time) < 5000;
}

} // namespace

int l_LogUnit(lua_State* L)
{
	VEX::LuaArgsStatus status;
	VEX::GameObject* object = nullptr;
	MOR::Point pos;
	int32_t value = 0;
	VEX::LuaCheckArgs(status, L, object, pos, value);
	if (!status.ok) {
		VEX::LuaReportArgs(L, "BT::l_LogUnit", status);
		lua_pushnil(L);
		return 1;
	}
	UnitLogSlot* slot = UnitLogPool().Bind(object);
	// With every slot taken the object is left unlogged, and the script gets no error.
	if (!slot)
		return 0;
	const UnitLogEntry entry{pos.x, pos.y, pos.z, value, object->GetObjectTime()};
	const int32_t w = slot->m_write;
	// At position 0 there is no index w - 1, so that entry is stored without a comparison, also
	// after a wrap.
	if (w > 0 && UnitLogCloseToPrevious(slot->m_ring[size_t(w - 1)], entry))
		return 0;
	slot->m_ring[size_t(w)] = entry;
	slot->m_write = (w + 1) % kUnitLogRing;
	// Must follow the wrap of m_write. The highest value is kUnitLogRing - 1, and a write position
	// below this mark tells l_LogUnitDraw that the ring has wrapped.
	slot->m_highWater = std::max(slot->m_highWater, slot->m_write);
	return 0;
}

int l_LogUnitDraw(lua_State* L)
{
	VEX::LuaArgsStatus status;
	VEX::GameObject* object = nullptr;
	VEX::LuaCheckArgs(status, L, object);
	if (!status.ok) {
		VEX::LuaReportArgs(L, "BT::l_LogUnitDraw", status);
		lua_pushnil(L);
		return 1;
	}
	const UnitLogSlot* slot = UnitLogPool().Find(object);
	if (!slot)
		return 0;
	const int32_t w = slot->m_write;
	// With a ring of 4, four writes leave w = 0 and a high water of 3. Drawing then starts at 1,
	// joins 1 to 2 and 2 to 3, and stops at 0. Since w is below the mark, w + 1 stays inside the
	// ring.
	const int32_t start = w < slot->m_highWater ? w + 1 : 0; // past the write position once wrapped
	const int32_t h = int32_t(LogDrawHeight.m_value);
	for (int32_t i = start, previous = -1; i != w; previous = i, i = (i + 1) % kUnitLogRing) {
		// The first pass only supplies the start of the first vector, so a single entry draws
		// nothing.
		if (previous < 0)
			continue;
		const UnitLogEntry& p = slot->m_ring[size_t(previous)];
		const UnitLogEntry& c = slot->m_ring[size_t(i)];
		const bool heights = p.z != MOR::nInvalidZ && c.z != MOR::nInvalidZ;
		const MOR::Point origin{WrapAdd(p.x, h), WrapAdd(p.y, h), p.z == MOR::nInvalidZ ? p.z : WrapAdd(p.z, h)};
		const MOR::Point vector{WrapSub(c.x, p.x), WrapSub(c.y, p.y), heights ? WrapSub(c.z, p.z) : MOR::nInvalidZ};
		// The value logged with the later entry is the colour of the line that leads to it.
		DbgVectorsRenderable::Add(origin, vector, uint32_t(c.value));
	}
	return 0;
}

void UnitLogObjectDone(VEX::GameObject* object)
{
	UnitLog& log = UnitLogPool();
	// An object that was never logged has no entry and is ignored. The ring keeps its memory for
	// the next object bound to the slot.
	if (const int32_t* index = log.m_objects.Find(object)) {
		log.m_slots[size_t(*index)].m_inUse = false;
		log.m_objects.Erase(object);
	}
}

void ReportAnimDoubleUpdate(VEX::GameObject* object, const char* text, int32_t a, int32_t b, int32_t c)
{
	const MOR::Point pos = object->GetPos();
	char position[48];
	// The height is left out for an object on the terrain with a valid position, and for a
	// position without a height.
	if (((object->m_gameFlags & VEX::gofOnTerrain) && !(pos == MOR::InvalidPoint)) || !pos.IsValidZ())
		snprintf(position, sizeof position, "(%d, %d)", pos.x, pos.y);
	else
		snprintf(position, sizeof position, "(%d, %d, %d)", pos.x, pos.y, pos.z);
	const char* parentClass = "";
	if (!(object->m_enumFlags & VEX::efRoot))
		if (const VEX::GameObject* parent = object->GetParent(); parent && parent->IsAlive())
			parentClass = parent->GetClassName().Text();
	char line[1024];
	const int length = snprintf(line, sizeof line, "%s%s, %s, %s, %s, %d, %d, %d", kDoubleUpdatePrefix,
								object->GetClassName().Text(), parentClass, text ? text : "", position, a, b, c);
	if (MOR::LogDebug.m_enabled)
		MOR::LogDebug.Print("%s", line);
	// snprintf returns the length the full text would have had. For 1500 the buffer holds 1023
	// characters, and the callback gets the 1006 after the prefix.
	const size_t written = std::min(size_t(std::max(length, 0)), sizeof line - 1);
	VEX::LuaCallWriter("ReportAnimDoubleUpdate")
		.String(line + kDoubleUpdatePrefixLength, written - kDoubleUpdatePrefixLength);
}

} // namespace BT
