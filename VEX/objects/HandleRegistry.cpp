/*
 * Keeps one small counted record for each referenced object, through which handles find that
 * object. An open-addressed table maps the object's arena offset to the record's offset. Acquire
 * finds or makes the record, and the last Release erases its entry and frees it. The callbacks for
 * replaced and freed objects retarget or clear the record, so the handles themselves need no
 * update.
 */
#include "VEX/objects/HandleRegistry.h"

#include "MOR/memory/crObjectPool.h"
#include "VEX/objects/geObject.h"

#include <atomic>

namespace VEX {
namespace {

HandleRecord* RecordAt(uint32_t offset) { return ObjectArena::FromOffset<HandleRecord>(offset); }
std::atomic_ref<uint32_t> CountOf(HandleRecord* record) { return std::atomic_ref<uint32_t>(record->m_count); }
std::atomic_ref<uint32_t> TargetOf(HandleRecord* record) { return std::atomic_ref<uint32_t>(record->m_target); }

// The mask stands in for a modulus only because the table size is a power of two.
size_t Hash(uint32_t key, size_t mask) { return size_t((uint64_t(key) * 0x9E3779B97F4A7C15ull) >> 32) & mask; }

void OnReplaced(GameObject* old, GameObject* replacement) { HandleRegistry::Instance().OnObjectReplaced(old, replacement); }
void OnFreed(GameObject* object) { HandleRegistry::Instance().OnObjectReplaced(object, nullptr); }

const bool s_registered = [] {
	const std::atomic<size_t>* gate = HandleRegistry::Instance().RecordCountGate();
	RegisterObjectReplaceHandler("HandleRegistry", OnReplaced, gate);
	ObjectReleasedCallbacks.Add("HandleRegistry", OnFreed, gate);
	return true;
}();

} // namespace

HandleRegistry& HandleRegistry::Instance()
{
	static HandleRegistry registry;
	return registry;
}

// --- The map ---------------------------------------------------------------------------------

HandleRegistry::Slot* HandleRegistry::Find(uint32_t object)
{
	// Key 0 marks empty slots, so a search for it would return one as a match. Release can ask for
	// 0 when the object is already gone.
	if (m_slots.empty() || !object)
		return nullptr;
	const size_t mask = m_slots.size() - 1;
	// Ends because the table is at most half full, so an empty slot is always reached.
	for (size_t i = Hash(object, mask);; i = (i + 1) & mask) {
		if (m_slots[i].object == object)
			return &m_slots[i];
		if (!m_slots[i].object)
			return nullptr;
	}
}

// Does not look for an existing entry: the caller holds the lock and has made sure that the object
// has none.
void HandleRegistry::Insert(uint32_t object, uint32_t record)
{
	// With 64 slots the 33rd entry gives 66 > 64 and doubles the table; with no slots the first
	// entry makes 64.
	if ((m_count + 1) * 2 > m_slots.size())
		Grow();
	const size_t mask = m_slots.size() - 1;
	size_t i = Hash(object, mask);
	while (m_slots[i].object)
		i = (i + 1) & mask;
	m_slots[i] = {object, record};
	m_published.store(++m_count, std::memory_order_release);
}

// Backward-shift deletion keeps every probe chain unbroken without
// tombstones.
void HandleRegistry::Erase(Slot* slot)
{
	const size_t mask = m_slots.size() - 1;
	size_t hole = size_t(slot - m_slots.data());
	for (size_t i = (hole + 1) & mask; m_slots[i].object; i = (i + 1) & mask) {
		// With mask 63, a hole at 5 and an entry at 7: home 4 gives 3 >= 2, so it moves; home 6
		// gives 1 < 2 and it stays, because a probe from 6 would never reach slot 5.
		const size_t home = Hash(m_slots[i].object, mask);
		// Moves back unless its home lies cyclically in (hole, i].
		if (((i - home) & mask) >= ((i - hole) & mask)) {
			m_slots[hole] = m_slots[i];
			hole = i;
		}
	}
	m_slots[hole] = {0, 0};
	m_published.store(--m_count, std::memory_order_release);
}

void HandleRegistry::Grow()
{
	std::vector<Slot> old = std::move(m_slots);
	m_slots.assign(old.empty() ? 64 : old.size() * 2, Slot{0, 0});
	// Insert counts every entry again while rehashing.
	m_count = 0;
	for (const Slot& slot : old)
		if (slot.object)
			Insert(slot.object, slot.record);
}

size_t HandleRegistry::Count()
{
	std::lock_guard lock(m_lock);
	return m_count;
}

// --- Records ---------------------------------------------------------------------------------

uint32_t HandleRegistry::GetHandle(GameObject* object)
{
	const uint32_t offset = ObjectArena::ToOffset(object);
	if (Slot* slot = Find(offset))
		return slot->record;
	auto* record = static_cast<HandleRecord*>(MOR::ObjectPoolAlloc(sizeof(HandleRecord), 8));
	if (!record)
		return 0;
	record->m_target = offset;
	record->m_count = 0;
	const uint32_t recordOffset = ObjectArena::ToOffset(record);
	Insert(offset, recordOffset);
	return recordOffset;
}

ObjectHandle HandleRegistry::Acquire(GameObject* object)
{
	if (!object)
		return {};
	std::lock_guard lock(m_lock);
	const uint32_t record = GetHandle(object);
	// Counted before the lock is dropped; otherwise another thread's last Release could free the
	// record first.
	if (record)
		CountOf(RecordAt(record)).fetch_add(1);
	return ObjectHandle::Adopt(record);
}

uint32_t HandleRegistry::Release(uint32_t offset)
{
	HandleRecord* record = RecordAt(offset);
	std::atomic_ref<uint32_t> count = CountOf(record);
	// Above 1 the count cannot reach 0 here: drop the reference without the
	// lock.
	for (uint32_t c = count.load(); c > 1;)
		if (count.compare_exchange_weak(c, c - 1))
			return c - 1;
	std::lock_guard lock(m_lock);
	// Another thread may have added a reference since the loop saw 1, so only this result decides
	// whether the record goes.
	const uint32_t left = count.fetch_sub(1) - 1;
	if (left == 0) {
		if (Slot* slot = Find(record->m_target); slot && slot->record == offset)
			Erase(slot);
		MOR::ObjectPoolFree(record);
	}
	return left;
}

void HandleRegistry::OnObjectReplaced(GameObject* old, GameObject* replacement)
{
	if (m_published.load(std::memory_order_acquire) == 0)
		return;
	std::lock_guard lock(m_lock);
	Slot* slot = Find(ObjectArena::ToOffset(old));
	if (!slot)
		return;
	const uint32_t recordOffset = slot->record;
	// Erase shifts slots and Insert may reallocate them, so slot is not used after this; the
	// record offset was saved first.
	Erase(slot);
	HandleRecord* record = RecordAt(recordOffset);
	if (replacement) {
		TargetOf(record).store(ObjectArena::ToOffset(replacement));
		Insert(ObjectArena::ToOffset(replacement), recordOffset);
	} else {
		// The record stays allocated, outside the map, until its last handle drops it.
		TargetOf(record).store(0);
	}
}

// --- Handles ---------------------------------------------------------------------------------

ObjectHandle::ObjectHandle(const ObjectHandle& other) : m_record(other.m_record)
{
	// The other handle's reference keeps the count at 1 or more, so no lock is needed.
	if (m_record)
		CountOf(RecordAt(m_record)).fetch_add(1);
}

GameObject* ObjectHandle::Get() const
{
	if (!m_record)
		return nullptr;
	return ObjectArena::FromOffset<GameObject>(TargetOf(RecordAt(m_record)).load());
}

GameObject* ObjectHandle::GetAlive() const
{
	GameObject* object = Get();
	return object && object->IsAlive() ? object : nullptr;
}

} // namespace VEX
