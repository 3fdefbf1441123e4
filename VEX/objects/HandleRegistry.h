// Object handles: 32-bit references to game objects that never dangle.
//
// Records that refer to an object across frames (animation targets, camera
// targets, render and collision records) hold a handle in place of a
// pointer, because objects are reallocated when their components change and
// freed frames after they are destroyed. A handle is the arena offset of a
// small reference-counted HandleRecord that holds the object's current
// offset: the registry retargets it when the object is reallocated and clears
// it when the object is released, so a handle yields the object while its
// record exists and null afterwards.
//
// The registry lock guards the map from objects to their records and every
// change of a record's target. Reference counts are atomic, so holders on any
// thread copy and drop handles without the lock; a count reaches 0 only under
// the lock, so Acquire never hands out a record that is being freed.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace VEX {

class GameObject;

// Allocated from the object pool.
struct HandleRecord {
	uint32_t m_target; // arena offset of the object, 0 = gone
	uint32_t m_count;  // atomic
};

class ObjectHandle;

class HandleRegistry {
public:
	// The registry, made on first use.
	static HandleRegistry& Instance();

	// The object's record, made when missing ({target, count 0}); 0 when the
	// arena has no room. Adds no reference. The caller holds Lock().
	uint32_t GetHandle(GameObject* object);
	// A handle to the object holding one reference; an empty handle for null
	// (or when the arena has no room).
	ObjectHandle Acquire(GameObject* object);
	// Drops one reference of the record and returns the count left; the
	// record is freed when that is 0.
	uint32_t Release(uint32_t record);
	// The old object's record (if any) follows the replacement, or is
	// cleared when the replacement is null.
	void OnObjectReplaced(GameObject* old, GameObject* replacement);

	std::mutex& Lock() { return m_lock; }
	// Objects that have a record.
	size_t Count();

	HandleRegistry() = default;
	HandleRegistry(const HandleRegistry&) = delete;
	HandleRegistry& operator=(const HandleRegistry&) = delete;

	// Reads 0 while no object has a record: replacing or releasing an object
	// then has nothing to do here.
	const std::atomic<size_t>* RecordCountGate() const { return &m_published; }

private:
	// Open addressing with linear probing, at most half full; key 0 marks an
	// empty slot (no object lies at offset 0).
	struct Slot {
		uint32_t object, record;
	};
	Slot* Find(uint32_t object);
	void Insert(uint32_t object, uint32_t record);
	void Erase(Slot* slot);
	void Grow();

	std::mutex m_lock;
	std::vector<Slot> m_slots;
	size_t m_count = 0;
	// m_count as read outside the lock: releasing an object while no object
	// has a record takes no lock.
	std::atomic<size_t> m_published{0};
};

// A handle held by value: copying adds a reference, moving hands it over,
// destruction drops it.
class ObjectHandle {
public:
	ObjectHandle() = default;
	ObjectHandle(const ObjectHandle& other);
	ObjectHandle(ObjectHandle&& other) noexcept : m_record(other.m_record) { other.m_record = 0; }
	ObjectHandle& operator=(ObjectHandle other) noexcept
	{
		std::swap(m_record, other.m_record);
		return *this;
	}
	~ObjectHandle()
	{
		if (m_record)
			HandleRegistry::Instance().Release(m_record);
	}

	// Takes over a reference of a record (from Detach).
	static ObjectHandle Adopt(uint32_t record)
	{
		ObjectHandle handle;
		handle.m_record = record;
		return handle;
	}
	// Gives up the reference without dropping it.
	uint32_t Detach() { return std::exchange(m_record, 0); }

	uint32_t Record() const { return m_record; }
	explicit operator bool() const { return m_record != 0; }
	// The object, null for an empty handle or a released object. The object
	// may be destroyed: holders that need a live one use GetAlive.
	GameObject* Get() const;
	GameObject* GetAlive() const;

private:
	uint32_t m_record = 0;
};
static_assert(sizeof(ObjectHandle) == 4);

} // namespace VEX
