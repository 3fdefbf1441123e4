#include "VEX/objects/geObjectPersist.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>
#include <vector>

#include "MOR/core/crDebug.h"
#include "MOR/math/crEasing.h"
#include "MOR/memory/crAlloc.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/objects/luaGameObjectAnimData.h"
#include "VEX/entities/geEntity.h"
#include "VEX/entities/luaEntity.h"
#include "VEX/objects/HandleRegistry.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"
#include "MOR/sound/geSound.h"

namespace VEX {

extern LuaInt DontPersistGameFlags; // "const.DontPersistGameFlags"

namespace {

using MOR::PersistReadStream;
using MOR::PersistWriteStream;

// Longest sound name a stream may give.
constexpr uint32_t kMaxSoundNameLength = 2147348478;

// The objects of the top-level reference being read. Their attach links
// come from the stream: they are checked, and the work that walks them
// (attach scales, created-object callbacks) runs, once the whole reference
// is read, so a damaged stream cannot make a walk loop.
struct ReadBatch {
	int depth = 0;
	std::vector<GameObject*> objects; // in read order
	std::vector<GameObject*> touched; // chain members whose sibling link was set
};
thread_local ReadBatch t_read;

// Empties a set for its next use; one grown by a large reference is let go,
// as emptying it would cost each small one after it its whole room.
void ResetSet(ObjectSet& set)
{
	if (set.Capacity() > 64)
		set = ObjectSet();
	else if (!set.Empty())
		set.Clear();
}

// A set of the objects of one reference's checks. Most references are a
// parent and a child or two: their few objects are kept in an array and
// found by a scan; the hash set takes over once the array is full.
class CheckSet {
public:
	void Reset()
	{
		if (m_count > kInline)
			ResetSet(m_set);
		m_count = 0;
	}
	bool Contains(GameObject* object) const
	{
		return m_count <= kInline ? std::find(m_first, m_first + m_count, object) != m_first + m_count
								  : m_set.Contains(object);
	}
	void Insert(GameObject* object)
	{
		if (m_count <= kInline) {
			if (std::find(m_first, m_first + m_count, object) != m_first + m_count)
				return;
			if (m_count < kInline) {
				m_first[m_count++] = object;
				return;
			}
			for (GameObject* held : m_first)
				m_set.Emplace(held);
			m_count = kInline + 1;
		}
		m_set.Emplace(object);
	}

private:
	static constexpr size_t kInline = 16;
	GameObject* m_first[kInline];
	size_t m_count = 0; // objects in m_first; past kInline, all are in m_set
	ObjectSet m_set;
};

// Room the checks of a finished reference reuse for the next one: most
// references with links are a parent and a child or two.
struct ReadScratch {
	std::vector<GameObject*> all, path;
	CheckSet rooted, batch;
};
thread_local ReadScratch t_scratch;

// The class of the last record's class name. Classes are never removed and
// keep their index, so a name once found names the same class for good;
// records of a save mostly repeat a few class names.
struct LastClass {
	uint32_t name = 0;
	uint32_t index = 0;
	CStaticClass* cls = nullptr;
};
thread_local LastClass t_lastClass;

// The class index named (0 when there is none) and its class.
uint32_t FindClass(MOR::StrID name, CStaticClass*& cls)
{
	if (t_lastClass.index && t_lastClass.name == name.m_id) {
		cls = t_lastClass.cls;
		return t_lastClass.index;
	}
	const uint32_t index = CStaticClass::IndexOf(name);
	cls = CStaticClass::FromIndex(index);
	if (index)
		t_lastClass = {name.m_id, index, cls};
	return index;
}

// Every write of a record goes on only while the ones before succeeded.
#define PERSIST(expr)                                \
	do {                                             \
		if (const char* persistError_ = (expr))      \
			return persistError_;                    \
	} while (0)

bool HasVersion(const PersistReadStream& stream, int version) { return stream.m_version >= version; }

// A record's run of fixed-width fields goes through the stream in one
// transfer: the fields' bytes in order, without padding, as single writes
// (reads) of each would give. Where the stream's buffer has the room (holds
// the bytes) each field is copied there (from there) directly, by moves of
// its own width: a copy of the whole odd-sized run through a local array
// costs a string move and stalls the loads that read it back.
template <class... T>
const char* WriteFields(PersistWriteStream& stream, const T&... fields)
{
	static_assert(((std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>) && ...));
	constexpr size_t kBytes = (sizeof(T) + ...);
	if (uint8_t* at = stream.TakeRoom(kBytes)) {
		((std::memcpy(at, &fields, sizeof fields), at += sizeof fields), ...);
		return nullptr;
	}
	uint8_t bytes[kBytes];
	uint8_t* at = bytes;
	((std::memcpy(at, &fields, sizeof fields), at += sizeof fields), ...);
	return stream.WriteBytes(bytes, sizeof bytes);
}

template <class... T>
const char* ReadFields(PersistReadStream& stream, T&... fields)
{
	static_assert(((std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>) && ...));
	constexpr size_t kBytes = (sizeof(T) + ...);
	const uint8_t* at = stream.TakeBytes(kBytes);
	uint8_t bytes[kBytes];
	if (!at) {
		PERSIST(stream.ReadBytes(bytes, sizeof bytes));
		at = bytes;
	}
	((std::memcpy(&fields, at, sizeof fields), at += sizeof fields), ...);
	return nullptr;
}

const char* WriteStateName(PersistWriteStream& stream, int32_t state)
{
	return stream.WriteStrID(GetStateName(state < 0 || state >= int32_t(InvalidState) ? -1 : state));
}

template <class T>
const char* ReadStateName(PersistReadStream& stream, T& state)
{
	MOR::StrID name;
	PERSIST(stream.ReadStrID(name));
	state = T(StateIdxFromName(name));
	return nullptr;
}

const char* WritePoints(PersistWriteStream& stream, const std::vector<MOR::Point>& points)
{
	return stream.WriteArray32(points);
}

// A count the rest of the stream cannot hold is damage: refused before
// anything is allocated.
const char* ReadPoints(PersistReadStream& stream, std::vector<MOR::Point>& points)
{
	uint32_t count = 0;
	PERSIST(stream.Read(count));
	PERSIST(stream.CheckCount(count, sizeof(MOR::Point)));
	points.resize(count);
	return count ? stream.ReadBytes(points.data(), size_t(count) * sizeof(MOR::Point)) : nullptr;
}

// A reference inside a record: the null one (its zero tag alone), the most
// common there, is taken from the buffer in place; any other through
// ReadObjectRef.
const char* ReadInnerRef(PersistReadStream& stream, GameObject*& object)
{
	if (const uint8_t* at = stream.PeekBytes(1); at && *at == 0) {
		stream.Resume(at + 1);
		object = nullptr;
		return nullptr;
	}
	return ReadObjectRef(stream, object);
}

// --- Attach ------------------------------------------------------------------------------------

ComponentAttach* AttachRecord(uint32_t offset)
{
	GameObject* object = ObjectArena::FromOffset<GameObject>(offset);
	return object ? object->GetComponentAttach() : nullptr;
}

// The spot as the parent's current state names it: type name, ordinal among
// the same-named spots of that type, spot name. False when it cannot be
// named (no entity or no such spot).
bool DescribeSpot(GameObject* parent, int32_t spot, MOR::StrID& typeName, int16_t& ordinal, MOR::StrID& spotName)
{
	const Entity* entity = parent ? parent->GetEntity() : nullptr;
	const Entity::Attach* record = entity ? entity->GetSpot(spot) : nullptr;
	if (!record)
		return false;
	const EntityTables& tables = GetEntityTables();
	const int32_t state = parent->GetState() == InvalidState ? -1 : int32_t(parent->GetState());
	for (int32_t type = 0; type < tables.m_spotTypeCount; ++type) {
		int32_t first = 0, end = 0;
		entity->FindSpotRange(state, kSpotTypeBase + type, first, end);
		if (first < 0 || spot < first || spot >= end)
			continue;
		int32_t matches = 0;
		for (int32_t i = first; i <= spot; ++i)
			if (const Entity::Attach* other = entity->GetSpot(i); other && other->m_name == record->m_name)
				++matches;
		typeName = size_t(type) < tables.m_spotTypeNames.size() ? tables.m_spotTypeNames[type] : MOR::StrID::empty;
		spotName = record->m_name < tables.m_spotNames.size() ? tables.m_spotNames[record->m_name] : MOR::StrID::empty;
		ordinal = int16_t(matches - 1);
		return true;
	}
	return false;
}

// The spot of the parent as loaded that the saved description names.
int32_t ResolveSpot(GameObject* parent, MOR::StrID typeName, int16_t ordinal, MOR::StrID spotName)
{
	if (ordinal < 0)
		return -1;
	const Entity* entity = parent ? parent->GetEntity() : nullptr;
	if (!entity)
		return -1;
	int32_t type = SpotTypeFromName(typeName);
	if (type < 0) {
		type = kSpotTypeBase;
		ordinal = 0;
	}
	const int32_t state = parent->GetState() == InvalidState ? -1 : int32_t(parent->GetState());
	int32_t first = 0, end = 0;
	entity->FindSpotRange(state, type, first, end);
	if (first >= end)
		return -1;
	const auto& names = GetEntityTables().m_spotNames;
	int32_t found = -1, matches = 0;
	for (int32_t i = first; i < end; ++i) {
		const Entity::Attach* record = entity->GetSpot(i);
		if (!record || record->m_name >= names.size() || names[record->m_name] != spotName)
			continue;
		found = i;
		if (matches++ == ordinal)
			return i;
	}
	return found >= 0 ? found : std::min(first + ordinal, end - 1);
}

const char* WriteAttach(PersistWriteStream& stream, void* record, GameObject*)
{
	const ComponentAttach* attach = static_cast<ComponentAttach*>(record);
	GameObject* parent = ObjectArena::FromOffset<GameObject>(attach->m_parent);
	PERSIST(WriteObjectRef(stream, parent));
	PERSIST(WriteObjectRef(stream, ObjectArena::FromOffset<GameObject>(attach->m_firstChild)));
	for (uint32_t child = attach->m_firstChild; child;) {
		const ComponentAttach* link = AttachRecord(child);
		child = link ? link->m_nextSibling : 0;
		PERSIST(WriteObjectRef(stream, ObjectArena::FromOffset<GameObject>(child)));
	}
	MOR::StrID typeName, spotName;
	int16_t ordinal = -1;
	if (attach->m_spot >= 0 && !DescribeSpot(parent, attach->m_spot, typeName, ordinal, spotName))
		ordinal = -1;
	PERSIST(stream.WriteStrID(typeName));
	PERSIST(stream.Write(ordinal));
	PERSIST(stream.WriteStrID(spotName));
	const AttachOffset* block = ObjectArena::FromOffset<AttachOffset>(attach->m_offsetBlock);
	PERSIST(stream.Write(uint8_t(block != nullptr)));
	return block ? stream.Write(*block) : nullptr;
}

// The children after the first one: each child's sibling link. A chain
// that comes back to a child it holds would never end. The first children
// (most chains have one or two) are compared in place, the set takes over
// past them.
[[gnu::noinline]] const char* ReadSiblingChain(PersistReadStream& stream, GameObject* object, GameObject* child)
{
	GameObject* first[8];
	size_t firstCount = 0;
	ObjectSet chain;
	auto repeats = [&](GameObject* o) {
		if (firstCount == std::size(first))
			return !chain.Emplace(o).second;
		if (std::find(first, first + firstCount, o) != first + firstCount)
			return true;
		first[firstCount++] = o;
		if (firstCount == std::size(first))
			for (GameObject* seen : first)
				chain.Emplace(seen);
		return false;
	};
	while (child) {
		if (child == object || repeats(child))
			return stream.FailFormat();
		GameObject* next = nullptr;
		PERSIST(ReadInnerRef(stream, next));
		if (ComponentAttach* link = child->GetComponentAttach()) {
			link->m_nextSibling = ObjectArena::ToOffset(next);
			t_read.touched.push_back(child);
		}
		child = next;
	}
	return nullptr;
}

// The spot's description and the offset flag after the links.
struct AttachTail {
	MOR::StrID typeName, spotName;
	int16_t ordinal = -1;
	uint8_t hasOffset = 0;
};

// The tail's longest form but for new strings: two back references, the
// ordinal and the flag.
constexpr size_t kAttachTailBytes = 2 * 5 + sizeof(int16_t) + sizeof(uint8_t);

// The tail through a cursor over the stream's buffer, as TakeRecordHead
// takes a record's head: false, with nothing read, when the buffer may not
// hold it whole or a name is not one the buffer gives itself.
bool TakeAttachTail(PersistReadStream& stream, AttachTail& tail)
{
	const uint8_t* at = stream.PeekBytes(kAttachTailBytes);
	if (!at || !stream.TakeStrID(at, tail.typeName))
		return false;
	std::memcpy(&tail.ordinal, at, sizeof tail.ordinal);
	at += sizeof tail.ordinal;
	if (!stream.TakeStrID(at, tail.spotName))
		return false;
	tail.hasOffset = *at++;
	stream.Resume(at);
	return true;
}

const char* ReadAttach(PersistReadStream& stream, void* record, GameObject* object)
{
	ComponentAttach* attach = static_cast<ComponentAttach*>(record);
	GameObject* parent = nullptr;
	GameObject* child = nullptr;
	PERSIST(ReadInnerRef(stream, parent));
	attach->m_parent = ObjectArena::ToOffset(parent);
	PERSIST(ReadInnerRef(stream, child));
	attach->m_firstChild = ObjectArena::ToOffset(child);
	if (child)
		PERSIST(ReadSiblingChain(stream, object, child));
	AttachTail tail;
	const bool taken = TakeAttachTail(stream, tail);
	if (!taken) {
		PERSIST(stream.ReadStrID(tail.typeName));
		PERSIST(stream.Read(tail.ordinal));
		PERSIST(stream.ReadStrID(tail.spotName));
	}
	attach->m_spot = int16_t(ResolveSpot(parent, tail.typeName, tail.ordinal, tail.spotName));
	if (!taken)
		PERSIST(stream.Read(tail.hasOffset));
	if (tail.hasOffset) {
		AttachOffset offset;
		PERSIST(stream.Read(offset));
		void* memory = MOR::ObjectPoolAlloc(sizeof(AttachOffset), 8);
		if (!memory)
			return MOR::kAllocationError;
		MOR::ObjectPoolFree(ObjectArena::FromOffset<AttachOffset>(attach->m_offsetBlock));
		attach->m_offsetBlock = ObjectArena::ToOffset(new (memory) AttachOffset(offset));
	}
	if (!HasVersion(stream, 8)) {
		uint32_t skipped;
		PERSIST(stream.Read(skipped));
	}
	return nullptr;
}

// --- CustomData, ColorizationMaterial ----------------------------------------------------------

const char* WriteCustomData(PersistWriteStream& stream, void* record, GameObject*)
{
	const ComponentCustomData* data = static_cast<ComponentCustomData*>(record);
	PERSIST(stream.WriteStrID(data->m_string));
	uint32_t values[15];
	for (int i = 0; i < 15; ++i)
		values[i] = data->m_kinds >> (16 + i) & 1 ? 0 : data->m_dwCustom[i]; // references mean nothing in a save
	return stream.Write(values);
}

const char* ReadCustomData(PersistReadStream& stream, void* record, GameObject*)
{
	ComponentCustomData* data = static_cast<ComponentCustomData*>(record);
	PERSIST(stream.ReadStrID(data->m_string));
	data->m_kinds = 0;
	return stream.Read(data->m_dwCustom);
}

const char* WriteColorizationMaterial(PersistWriteStream& stream, void* record, GameObject*)
{
	const ComponentColorizationMaterial* material = static_cast<ComponentColorizationMaterial*>(record);
	PERSIST(stream.Write(material->m_colors));
	PERSIST(stream.Write(material->m_metallic));
	PERSIST(stream.Write(uint8_t(material->m_modes & 7)));
	PERSIST(stream.Write(uint8_t(material->m_modes >> 3 & 3)));
	return stream.WriteStrID(material->m_palette);
}

const char* ReadColorizationMaterial(PersistReadStream& stream, void* record, GameObject*)
{
	ComponentColorizationMaterial* material = static_cast<ComponentColorizationMaterial*>(record);
	if (HasVersion(stream, 9)) {
		PERSIST(stream.Read(material->m_colors));
		PERSIST(stream.Read(material->m_metallic));
	} else {
		uint32_t packed[3];
		PERSIST(stream.Read(packed));
		for (int i = 0; i < 3; ++i)
			ConvertColorizationV8(packed[i], material->m_colors[i], material->m_metallic[i]);
	}
	uint8_t mode = 0;
	PERSIST(stream.Read(mode));
	material->m_modes = uint8_t((material->m_modes & ~7) | (mode & 7));
	if (HasVersion(stream, 12)) {
		PERSIST(stream.Read(mode));
		material->m_modes = uint8_t((material->m_modes & ~0x18) | (mode & 3) << 3);
	}
	return HasVersion(stream, 19) ? stream.ReadStrID(material->m_palette) : nullptr;
}

// --- Path ----------------------------------------------------------------------------------------

const char* WritePath(PersistWriteStream& stream, void* record, GameObject*)
{
	ComponentPath* path = static_cast<ComponentPath*>(record);
	path->WaitSearch();
	PERSIST(WriteObjectRef(stream, path->m_destlock));
	PERSIST(stream.Write(path->m_flags));
	PERSIST(stream.Write(path->LoadResult()));
	PERSIST(stream.Write(path->m_start));
	PERSIST(stream.Write(path->m_restrictCentre));
	PERSIST(stream.Write(path->m_restrictRadius));
	PERSIST(WritePoints(stream, path->m_dests));
	PERSIST(WritePoints(stream, path->m_path));
	PERSIST(stream.Write(path->m_maxRange));
	PERSIST(stream.Write(path->m_minRange));
	PERSIST(WriteStateName(stream, path->m_moveAnim));
	PERSIST(WriteStateName(stream, path->m_waitAnim));
	const int32_t parameters[7] = {path->m_rotation,      path->m_stepLen,      path->m_speed,
								   path->m_moveAnimSpeed, path->m_nextStepTime, path->m_collisionRadius,
								   path->m_destlockRadius};
	PERSIST(stream.Write(parameters));
	PERSIST(WriteStateName(stream, path->m_turnAnimNeg));
	PERSIST(WriteStateName(stream, path->m_turnAnimPos));
	return stream.Write(path->m_groundOrientOffsets);
}

const char* ReadPath(PersistReadStream& stream, void* record, GameObject* object)
{
	ComponentPath* path = static_cast<ComponentPath*>(record);
	PERSIST(ReadInnerRef(stream, path->m_destlock));
	PERSIST(stream.Read(path->m_flags));
	PERSIST(stream.Read(path->m_result));
	// A search still queued does not survive the save: nobody would end it.
	// A finished one is adopted by the next request.
	if ((path->m_result & (pfrQueued | pfrDone)) == pfrQueued)
		path->m_result &= ~pfrQueued;
	PERSIST(stream.Read(path->m_start));
	PERSIST(stream.Read(path->m_restrictCentre));
	PERSIST(stream.Read(path->m_restrictRadius));
	PERSIST(ReadPoints(stream, path->m_dests));
	PERSIST(ReadPoints(stream, path->m_path));
	PERSIST(stream.Read(path->m_maxRange));
	PERSIST(stream.Read(path->m_minRange));
	PERSIST(ReadStateName(stream, path->m_moveAnim));
	PERSIST(ReadStateName(stream, path->m_waitAnim));
	int32_t parameters[7];
	PERSIST(stream.Read(parameters));
	path->m_rotation = parameters[0];
	path->m_stepLen = parameters[1];
	path->m_speed = parameters[2];
	path->m_moveAnimSpeed = parameters[3];
	path->m_nextStepTime = parameters[4];
	path->m_collisionRadius = parameters[5];
	path->m_destlockRadius = parameters[6];
	PERSIST(ReadStateName(stream, path->m_turnAnimNeg));
	PERSIST(ReadStateName(stream, path->m_turnAnimPos));
	if (HasVersion(stream, 15))
		PERSIST(stream.Read(path->m_groundOrientOffsets));
	// The watch registration is the live game's: register afresh.
	if (path->m_flags & pfWatched) {
		path->m_flags &= ~pfWatched;
		if (path->m_flags & pfStraightPath)
			ObjectAreaMaps().RemoveCachedAreaMap(object);
		else
			ComponentPath::UpdatePathWatch(object, path, true);
	}
	return nullptr;
}

// --- Sound -------------------------------------------------------------------------------------

// Banks and types are written by name once per stream, then by index.
template <class Record>
const char* WriteSoundRef(PersistWriteStream& stream, const Record* record)
{
	if (!record)
		return stream.Write(uint8_t(0));
	if (const int32_t index = stream.FindOrAddNamedRecord(record); index >= 0) {
		PERSIST(stream.Write(uint8_t(1)));
		return stream.Write(uint32_t(index));
	}
	PERSIST(stream.Write(uint8_t(2)));
	return stream.WriteArray32(record->m_name.data(), uint32_t(record->m_name.size()));
}

template <class Record>
const char* ReadSoundRef(PersistReadStream& stream, Record*& record, Record* (*find)(const char*), const char* kind)
{
	record = nullptr;
	uint8_t tag = 0;
	PERSIST(stream.Read(tag));
	if (tag == 0)
		return nullptr;
	if (tag == 1) {
		uint32_t index = 0;
		PERSIST(stream.Read(index));
		record = static_cast<Record*>(stream.FindNamedRecord(index));
		return nullptr;
	}
	std::vector<char> name;
	PERSIST(stream.ReadArray32(name));
	name.push_back(0);
	record = find(name.data());
	if (!record && MOR::LogPersist.m_enabled)
		MOR::LogPersist.PrintError("Trying to load unexisting %s %s", kind, name.data());
	stream.AddNamedRecord(record);
	return nullptr;
}

const char* WriteSound(PersistWriteStream& stream, void* record, GameObject*)
{
	const ComponentSound* sound = static_cast<ComponentSound*>(record);
	const bool bank = sound->m_flags & ComponentSound::kBankReference;
	const uint8_t kind = uint8_t((sound->m_name ? 1 : 0) | (bank ? 2 : 0));
	PERSIST(stream.Write(kind));
	if (!kind)
		return nullptr;
	if (sound->m_name)
		PERSIST(stream.WriteArray32(sound->m_name, uint32_t(std::strlen(sound->m_name))));
	if (bank)
		PERSIST(WriteSoundRef(stream, static_cast<const SoundBank*>(sound->m_reference)));
	else
		PERSIST(WriteSoundRef(stream, static_cast<const SoundType*>(sound->m_reference)));
	PERSIST(stream.Write(sound->m_startTime));
	PERSIST(stream.Write(sound->m_fadeTime));
	PERSIST(stream.Write(sound->m_length));
	PERSIST(stream.Write(sound->m_volume));
	PERSIST(stream.Write(sound->m_radius2));
	return stream.Write(sound->m_flags);
}

const char* ReadSound(PersistReadStream& stream, void* record, GameObject*)
{
	ComponentSound* sound = static_cast<ComponentSound*>(record);
	ResetComponentSound(sound, false);
	uint8_t kind = 0;
	PERSIST(stream.Read(kind));
	if (!HasVersion(stream, 23))
		kind = kind == 0 ? 1 : 0;
	if (!kind)
		return nullptr;
	std::string name;
	if (kind & 1) {
		uint32_t length = 0;
		PERSIST(stream.Read(length));
		if (length > kMaxSoundNameLength)
			return stream.FailFormat();
		PERSIST(stream.CheckCount(length, 1));
		name.resize(length);
		PERSIST(stream.ReadBytes(name.data(), length));
	}
	const bool bank = kind & 2;
	if (bank) {
		SoundBank* found = nullptr;
		PERSIST(ReadSoundRef(stream, found, FindSoundBank, "SoundBank"));
		sound->m_reference = found;
	} else {
		SoundType* found = nullptr;
		PERSIST(ReadSoundRef(stream, found, FindSoundType, "SoundType"));
		sound->m_reference = found;
	}
	PERSIST(stream.Read(sound->m_startTime));
	PERSIST(stream.Read(sound->m_fadeTime));
	PERSIST(stream.Read(sound->m_length));
	PERSIST(stream.Read(sound->m_volume));
	PERSIST(stream.Read(sound->m_radius2));
	PERSIST(stream.Read(sound->m_flags));
	// The record owns only the name made here, and the reference is the
	// kind the stream wrote, whatever the stored flags say.
	sound->m_flags &= ~(ComponentSound::kOwnsName | ComponentSound::kBankReference);
	if (bank)
		sound->m_flags |= ComponentSound::kBankReference;
	if (kind & 1) {
		char* copy = static_cast<char*>(MorMalloc(name.size() + 1));
		if (!copy)
			return MOR::kAllocationError;
		std::memcpy(copy, name.c_str(), name.size() + 1);
		sound->m_name = copy;
		sound->m_flags |= ComponentSound::kOwnsName;
	}
	if (!HasVersion(stream, 23) && (sound->m_flags & 0x8000)) {
		sound->m_reference = FindSoundBank(name.c_str());
		sound->m_flags |= ComponentSound::kBankReference;
	}
	return nullptr;
}

// --- Interpolation -------------------------------------------------------------------------------

const char* WriteInterpolation(PersistWriteStream& stream, void* record, GameObject* object)
{
	ComponentInterpolation copy = *static_cast<ComponentInterpolation*>(record);
	const int32_t now = object->GetObjectTime();
	auto ended = [&](int channel) {
		return copy.m_duration[channel] == 0 || copy.m_start[channel] + copy.m_duration[channel] <= now;
	};
	auto finish = [&](int channel) { copy.m_start[channel] = copy.m_duration[channel] = 0; };
	using I = ComponentInterpolation;
	if (ended(I::Pos)) {
		copy.m_fromPos = {};
		finish(I::Pos);
	}
	if (ended(I::Angle)) {
		copy.m_fromAngle = 0;
		finish(I::Angle);
	}
	if (ended(I::Axis)) {
		std::memset(copy.m_fromAxis, 0, sizeof copy.m_fromAxis);
		finish(I::Axis);
	}
	if (ended(I::Color)) {
		copy.m_fromColor &= 0xFF000000u;
		copy.m_fromColorExt[0] = copy.m_fromColorExt[1] = 0;
		finish(I::Color);
	}
	if (ended(I::Opacity) || (object->m_gameFlags & gofSolidShadow)) {
		copy.m_fromColor &= 0xFFFFFFu;
		finish(I::Opacity);
	}
	if (ended(I::Scale)) {
		copy.m_fromScale = 0;
		finish(I::Scale);
	}
	const int32_t colour[4] = {copy.m_start[I::Color], copy.m_duration[I::Color], copy.m_start[I::Opacity],
							   copy.m_duration[I::Opacity]};
	const int32_t starts[3] = {copy.m_start[I::Pos], copy.m_start[I::Angle], copy.m_start[I::Axis]};
	const int32_t durations[3] = {copy.m_duration[I::Pos], copy.m_duration[I::Angle], copy.m_duration[I::Axis]};
	return WriteFields(stream, copy.m_fromPos, copy.m_fromAxis, copy.m_fromAngle, colour, copy.m_fromColor,
					   copy.m_fromColorExt, starts, durations, copy.m_fromScale, copy.m_start[I::Scale],
					   copy.m_duration[I::Scale]);
}

const char* ReadInterpolation(PersistReadStream& stream, void* record, GameObject*)
{
	ComponentInterpolation* in = static_cast<ComponentInterpolation*>(record);
	using I = ComponentInterpolation;
	int32_t colour[4], starts[3], durations[3];
	PERSIST(ReadFields(stream, in->m_fromPos, in->m_fromAxis, in->m_fromAngle, colour, in->m_fromColor,
					   in->m_fromColorExt, starts, durations));
	// Each channel by name: a loop over the channels would go through a
	// list in memory, loads behind the stores just made.
	in->m_start[I::Color] = colour[0];
	in->m_duration[I::Color] = colour[1];
	in->m_start[I::Opacity] = colour[2];
	in->m_duration[I::Opacity] = colour[3];
	in->m_start[I::Pos] = starts[0];
	in->m_start[I::Angle] = starts[1];
	in->m_start[I::Axis] = starts[2];
	in->m_duration[I::Pos] = durations[0];
	in->m_duration[I::Angle] = durations[1];
	in->m_duration[I::Axis] = durations[2];
	if (!HasVersion(stream, 14))
		return nullptr;
	return ReadFields(stream, in->m_fromScale, in->m_start[I::Scale], in->m_duration[I::Scale]);
}

// --- Anim --------------------------------------------------------------------------------------

const char* WriteAnimChannel(PersistWriteStream& stream, const AnimChannel& channel)
{
	PERSIST(WriteStateName(stream, channel.m_anim));
	const int16_t weights[4] = {int16_t(channel.m_animFlags), channel.m_weight, channel.m_weightDelta,
								channel.m_weightEasing};
	PERSIST(stream.Write(weights));
	PERSIST(stream.Write(channel.m_weightStart));
	PERSIST(stream.Write(channel.m_weightDuration));
	const int16_t speeds[3] = {channel.m_speed, channel.m_speedDelta, channel.m_speedEasing};
	PERSIST(stream.Write(speeds));
	PERSIST(stream.Write(channel.m_speedStart));
	PERSIST(stream.Write(channel.m_speedDuration));
	PERSIST(stream.Write(channel.m_basePhase));
	PERSIST(stream.Write(channel.m_crossfade));
	return WriteAnimTargets(stream, channel.m_targets);
}

const char* ReadEasing(PersistReadStream& stream, int16_t& easing)
{
	PERSIST(stream.Read(easing));
	if (easing < 0 || easing >= MOR::kEasingCount)
		return stream.FailFormat();
	return nullptr;
}

const char* ReadAnimChannel(PersistReadStream& stream, AnimChannel& channel, GameObject* owner, int32_t index)
{
	PERSIST(ReadStateName(stream, channel.m_anim));
	int16_t flags = 0;
	PERSIST(stream.Read(flags));
	channel.m_animFlags = uint16_t(flags);
	PERSIST(stream.Read(channel.m_weight));
	PERSIST(stream.Read(channel.m_weightDelta));
	if (HasVersion(stream, 13))
		PERSIST(ReadEasing(stream, channel.m_weightEasing));
	PERSIST(stream.Read(channel.m_weightStart));
	PERSIST(stream.Read(channel.m_weightDuration));
	PERSIST(stream.Read(channel.m_speed));
	PERSIST(stream.Read(channel.m_speedDelta));
	if (HasVersion(stream, 13))
		PERSIST(ReadEasing(stream, channel.m_speedEasing));
	PERSIST(stream.Read(channel.m_speedStart));
	PERSIST(stream.Read(channel.m_speedDuration));
	PERSIST(stream.Read(channel.m_basePhase));
	if (HasVersion(stream, 22))
		PERSIST(stream.Read(channel.m_crossfade));
	else
		channel.m_crossfade = channel.m_animFlags & 0x102 ? 0 : std::max<int32_t>(0, int32_t(ObjAnimDefaultCrossfadeTime.m_value));
	for (auto& target : channel.m_targets)
		target.reset();
	if (HasVersion(stream, 21))
		return ReadAnimTargets(stream, channel.m_targets, owner, index);
	uint8_t skipped[24];
	return stream.ReadBytes(skipped, HasVersion(stream, 20) ? 24 : 12);
}

const char* WriteAnim(PersistWriteStream& stream, void* record, GameObject*)
{
	const ComponentAnim* anim = static_cast<ComponentAnim*>(record);
	PERSIST(stream.Write(anim->m_moveStartPhase));
	PERSIST(stream.Write(anim->m_timeScale));
	PERSIST(stream.Write(anim->m_changeBits));
	PERSIST(WriteAnimChannel(stream, anim->m_main));
	const auto* extra = ObjectArena::FromOffset<AnimExtraChannels>(anim->m_extraChannels);
	PERSIST(stream.Write(uint8_t(extra != nullptr)));
	if (extra)
		for (const auto& entry : extra->m_entries)
			PERSIST(WriteAnimChannel(stream, entry.m_channel));
	return nullptr;
}

const char* ReadAnim(PersistReadStream& stream, void* record, GameObject* object)
{
	ComponentAnim* anim = static_cast<ComponentAnim*>(record);
	if (HasVersion(stream, 17))
		PERSIST(stream.Read(anim->m_moveStartPhase));
	PERSIST(stream.Read(anim->m_timeScale));
	PERSIST(stream.Read(anim->m_changeBits));
	PERSIST(ReadAnimChannel(stream, anim->m_main, object, 0));
	uint8_t hasExtra = 0;
	PERSIST(stream.Read(hasExtra));
	if (!hasExtra)
		return nullptr;
	if (!object->GetAnimChannel(1, true))
		return MOR::kAllocationError;
	auto* extra = ObjectArena::FromOffset<AnimExtraChannels>(anim->m_extraChannels);
	for (int32_t c = 0; c < 4; ++c)
		PERSIST(ReadAnimChannel(stream, extra->m_entries[c].m_channel, object, c + 1));
	return nullptr;
}

// --- The plain records ---------------------------------------------------------------------------

const char* WriteExtraTransform(PersistWriteStream& stream, void* record, GameObject*)
{
	const ComponentExtraTransform* extra = static_cast<ComponentExtraTransform*>(record);
	PERSIST(stream.Write(extra->m_clipPlane));
	PERSIST(stream.Write(extra->m_specialOrientation));
	PERSIST(stream.Write(extra->m_skewX));
	return stream.Write(extra->m_skewY);
}

const char* ReadExtraTransform(PersistReadStream& stream, void* record, GameObject*)
{
	ComponentExtraTransform* extra = static_cast<ComponentExtraTransform*>(record);
	PERSIST(stream.Read(extra->m_clipPlane));
	PERSIST(stream.Read(extra->m_specialOrientation));
	PERSIST(stream.Read(extra->m_skewX));
	return stream.Read(extra->m_skewY);
}

const char* WriteVolume(PersistWriteStream& stream, void* record, GameObject*)
{
	return stream.Write(static_cast<ComponentVolume*>(record)->m_box);
}

// The reverb index is not saved: scripts set it again after a load.
const char* ReadVolume(PersistReadStream& stream, void* record, GameObject*)
{
	static_cast<ComponentVolume*>(record)->m_reverbIndex = 0;
	return stream.Read(static_cast<ComponentVolume*>(record)->m_box);
}

const char* WriteInstancing(PersistWriteStream& stream, void* record, GameObject*)
{
	const ComponentInstancing* instancing = static_cast<ComponentInstancing*>(record);
	PERSIST(stream.WriteStrID(instancing->m_name));
	PERSIST(stream.Write(instancing->m_box));
	PERSIST(stream.Write(instancing->m_sphereCenter));
	return stream.Write(instancing->m_sphereRadius);
}

const char* ReadInstancing(PersistReadStream& stream, void* record, GameObject*)
{
	ComponentInstancing* instancing = static_cast<ComponentInstancing*>(record);
	MOR::StrID name;
	PERSIST(stream.ReadStrID(name));
	ComponentInstancing::Bind(instancing, name);
	PERSIST(stream.Read(instancing->m_box));
	PERSIST(stream.Read(instancing->m_sphereCenter));
	return stream.Read(instancing->m_sphereRadius);
}

const char* WriteCurvature(PersistWriteStream& stream, void* record, GameObject*)
{
	return stream.Write(*static_cast<ComponentCurvature*>(record));
}

const char* ReadCurvature(PersistReadStream& stream, void* record, GameObject*)
{
	return stream.Read(*static_cast<ComponentCurvature*>(record));
}

const char* WriteRandomMap(PersistWriteStream& stream, void* record, GameObject*)
{
	return stream.Write(static_cast<ComponentRandomMap*>(record)->m_flags);
}

const char* ReadRandomMap(PersistReadStream& stream, void* record, GameObject*)
{
	return stream.Read(static_cast<ComponentRandomMap*>(record)->m_flags);
}

// --- The object record ---------------------------------------------------------------------------

const char* PersistObject(GameObject* object, PersistWriteStream& stream)
{
	if (!object->IsAlive())
		return kInvalidObjectPersist;
	PERSIST(stream.Write(object->m_componentMask));
	PERSIST(stream.WriteStrID(object->GetClassName()));
	const CStaticClass* cls = object->GetStaticClass();
	const Entity* entity = object->GetEntity();
	PERSIST(stream.WriteStrID(entity && !(cls && cls->m_entity == entity) ? entity->m_name : MOR::StrID::empty));
	// The record's fields are copied out of the packed object first: none
	// is bound by reference where it may be misaligned.
	const uint64_t gameFlags = object->m_gameFlags & ~uint64_t(DontPersistGameFlags.m_value);
	const uint32_t enumFlags = object->m_enumFlags;
	const MOR::Point pos = object->m_pos;
	const int16_t orientation[4] = {object->m_axis[0], object->m_axis[1], object->m_axis[2], object->m_angle};
	const int32_t radius = object->m_radius;
	PERSIST(WriteFields(stream, gameFlags, enumFlags, pos, orientation, radius, uint16_t(object->GetCollectionIndex()),
						uint16_t(object->GetScale()), uint8_t(object->GetSIModulation())));
	const uint32_t state = object->GetState();
	PERSIST(stream.WriteStrID(GetStateName(state == InvalidState ? -1 : int32_t(state))));
	// A solid shadow is drawn opaque whatever the opacity.
	const uint32_t color = object->m_gameFlags & gofSolidShadow ? object->m_color | 0xFF000000u : object->m_color;
	PERSIST(WriteFields(stream, color, uint16_t(object->m_stateWord), kObjectRecordMarker));
	const ObjectComponentDesc& table = ObjectComponents();
	for (uint32_t bits = object->m_componentMask; bits; bits &= bits - 1) {
		const int bit = __builtin_ctz(bits);
		if (table.write[bit])
			if (void* record = object->FindComponent(bit))
				PERSIST(table.write[bit](stream, record, object));
	}
	return nullptr;
}

// The fixed head of an object record: its class, entity and state names
// and the two runs of fields around the state. The record packs its fields
// to 4 bytes: they are read into these locals, never through a reference to
// a member that may be misaligned.
struct RecordHead {
	MOR::StrID className, entityName, stateName;
	uint64_t gameFlags = 0;
	uint32_t enumFlags = 0;
	MOR::Point pos;
	int16_t orientation[4] = {};
	int32_t radius = 0;
	uint16_t collection = 0, scale = 0;
	uint8_t modulation = 0;
	uint32_t color = 0, marker = 0;
	uint16_t extension = 0;
};

// The head's bytes when its three names are back references, its longest
// form but for new strings.
constexpr size_t kRecordHeadBytes = 3 * 5 + sizeof(uint64_t) + sizeof(uint32_t) + sizeof(MOR::Point) +
	4 * sizeof(int16_t) + sizeof(int32_t) + 2 * sizeof(uint16_t) + sizeof(uint8_t) + 2 * sizeof(uint32_t) +
	sizeof(uint16_t);

template <class... T>
void TakeFields(const uint8_t*& at, T&... fields)
{
	((std::memcpy(&fields, at, sizeof fields), at += sizeof fields), ...);
}

// Reads the head through a cursor of its own over the stream's buffer, with
// one bound check for all of it, and moves the stream past it. False, with
// nothing read, when the buffer may not hold the head whole or a name is not
// one the buffer gives itself (a new string, damage): the record is then
// read by the stream's own transfers.
bool TakeRecordHead(PersistReadStream& stream, RecordHead& head)
{
	const uint8_t* at = stream.PeekBytes(kRecordHeadBytes);
	if (!at)
		return false;
	if (!stream.TakeStrID(at, head.className) || !stream.TakeStrID(at, head.entityName))
		return false;
	TakeFields(at, head.gameFlags, head.enumFlags, head.pos, head.orientation, head.radius, head.collection,
			   head.scale, head.modulation);
	if (!stream.TakeStrID(at, head.stateName))
		return false;
	TakeFields(at, head.color, head.extension, head.marker);
	stream.Resume(at);
	return true;
}

// The setters of the head's parts are inline in both of UnpersistObject's
// paths: the fields go from the record's bytes to the object without calls.
[[gnu::always_inline]] inline void SetRecordClass(GameObject* object, MOR::StrID className, CStaticClass*& cls)
{
	uint32_t index = FindClass(className, cls);
	if (!index || !cls->IsValid()) {
		index = CStaticClass::IndexOf(MOR::StrID(kMissingClassName));
		cls = CStaticClass::FromIndex(index);
	}
	// Without the scripts' stand-in class the object keeps no class.
	object->m_classIndex = uint16_t(index);
}

[[gnu::always_inline]] inline void SetRecordEntity(GameObject* object, MOR::StrID entityName, const CStaticClass* cls)
{
	if (entityName.IsEmpty()) {
		Entity* entity = cls ? cls->m_entity : nullptr;
		// No entity for a record that has none yet, in state 0: nothing to
		// change (the common case of classes without an entity).
		if (!entity && !object->m_entity && object->GetState() == 0)
			return;
		object->SetEntityAndState(entity, InvalidState);
	} else
		object->SetEntityByName(entityName);
}

[[gnu::always_inline]] inline void SetRecordFields(GameObject* object, const RecordHead& head)
{
	object->m_gameFlags = head.gameFlags;
	object->m_enumFlags = head.enumFlags;
	object->SetStoredPos(head.pos);
	std::memcpy(object->m_axis, head.orientation, sizeof object->m_axis);
	object->m_angle = head.orientation[3];
	object->m_radius = head.radius;
	object->m_collectionWord =
		(head.collection & 0xFFFu) | (head.scale & 0x3FFu) << 12 | uint32_t(head.modulation) << 22;
}

[[gnu::always_inline]] inline void SetRecordState(GameObject* object, MOR::StrID stateName)
{
	const int32_t state = StateIdxFromName(stateName);
	object->SetStateField(state < 0 || state > int32_t(GameObjectMaxState) ? InvalidState : uint32_t(state));
}

[[gnu::always_inline]] inline void SetRecordColor(GameObject* object, const RecordHead& head)
{
	object->m_color = head.color;
	object->m_stateWord = (object->m_stateWord & 0xFFFF0000u) | head.extension;
}

const char* UnpersistObject(GameObject* object, PersistReadStream& stream)
{
	RecordHead head;
	CStaticClass* cls = nullptr;
	if (TakeRecordHead(stream, head)) {
		SetRecordClass(object, head.className, cls);
		SetRecordEntity(object, head.entityName, cls);
		SetRecordFields(object, head);
		SetRecordState(object, head.stateName);
		SetRecordColor(object, head);
	} else {
		// Each part is set as soon as it is read, so a record that breaks
		// off leaves the object as far as it was read.
		PERSIST(stream.ReadStrID(head.className));
		SetRecordClass(object, head.className, cls);
		PERSIST(stream.ReadStrID(head.entityName));
		SetRecordEntity(object, head.entityName, cls);
		PERSIST(ReadFields(stream, head.gameFlags, head.enumFlags, head.pos, head.orientation, head.radius,
						   head.collection, head.scale, head.modulation));
		SetRecordFields(object, head);
		PERSIST(stream.ReadStrID(head.stateName));
		SetRecordState(object, head.stateName);
		PERSIST(ReadFields(stream, head.color, head.extension, head.marker));
		SetRecordColor(object, head);
	}
	const ObjectComponentDesc& table = ObjectComponents();
	const char* error = nullptr;
	object->ForEachComponent([&](int bit, void* record) {
		if (!error && table.read[bit])
			error = table.read[bit](stream, record, object);
	});
	PERSIST(error);
	object->SetGameFlags(gofDirtyVisuals | gofDirtyTransform);
	if ((object->m_gameFlags & gofOnTerrain) && object->IsOnMap())
		object->SetStoredZ(MOR::nInvalidZ);
	if (object->m_gameFlags & gofAlwaysRenderable)
		AlwaysRenderableList().Append(object);
	if (object->m_gameFlags & gofAlwaysAudible)
		AlwaysAudibleList().Append(object);
	// Released, not fenced: the object reaches other threads only once it is
	// in its cell.
	std::atomic_ref<uint32_t>(object->m_renderObject).store(0, std::memory_order_release);
	return nullptr;
}

// Whether the links among the objects read form trees: every parent walk
// ends, and every chain of children ends and holds only children that name
// their owner as parent. limit bounds a walk (more steps than objects).
bool AttachLinksHold(const std::vector<GameObject*>& objects, size_t limit)
{
	CheckSet& rooted = t_scratch.rooted;
	std::vector<GameObject*>& path = t_scratch.path;
	rooted.Reset();
	for (GameObject* object : objects) {
		path.clear();
		for (GameObject* o = object; o && !rooted.Contains(o); o = o->GetParent()) {
			if (path.size() > limit)
				return false;
			path.push_back(o);
		}
		for (GameObject* o : path)
			rooted.Insert(o);
		const ComponentAttach* attach = object->GetComponentAttach();
		size_t steps = 0;
		for (uint32_t child = attach ? attach->m_firstChild : 0; child;) {
			GameObject* o = ObjectArena::FromOffset<GameObject>(child);
			const ComponentAttach* link = o->GetComponentAttach();
			if (++steps > limit || (link && link->m_parent != ObjectArena::ToOffset(object)))
				return false;
			child = link ? link->m_nextSibling : 0;
		}
	}
	return true;
}

// Ends the top-level reference: checks the links, then refreshes the attach
// scales from the roots down and tells the created-object callbacks. Links
// that do not hold are all cut, and the stream is damaged.
const char* FinishReadBatch(PersistReadStream& stream, const char* error)
{
	// Most batches are one object without links: nothing to check or order,
	// and the batch's lists keep their room for the next one.
	if (t_read.objects.size() == 1 && t_read.touched.empty()) {
		GameObject* object = t_read.objects[0];
		ComponentAttach* attach = object->GetComponentAttach();
		if (!attach || (!attach->m_parent && !attach->m_firstChild)) {
			t_read.objects.clear();
			if (error)
				return error;
			// A root without children: its attach scale is its own scale.
			if (attach)
				attach->m_cachedScale = uint16_t(std::min<int64_t>(object->GetScale(), 0xFFFF));
			ObjectCreatedCallbacks.Fire(object);
			return nullptr;
		}
	}
	// The lists are taken out (a callback may read objects itself) and
	// their room handed back for the next reference.
	std::vector<GameObject*> objects, touched;
	objects.swap(t_read.objects);
	touched.swap(t_read.touched);
	struct GiveBack {
		std::vector<GameObject*>& taken;
		std::vector<GameObject*>& owner;
		~GiveBack()
		{
			taken.clear();
			if (owner.empty())
				owner.swap(taken);
		}
	} giveObjects{objects, t_read.objects}, giveTouched{touched, t_read.touched};
	std::vector<GameObject*>& all = t_scratch.all;
	all.assign(objects.begin(), objects.end());
	all.insert(all.end(), touched.begin(), touched.end());
	if (!AttachLinksHold(all, stream.ReferenceCount() + 1)) {
		for (GameObject* object : all)
			if (ComponentAttach* attach = object->GetComponentAttach())
				attach->m_parent = attach->m_firstChild = attach->m_nextSibling = 0;
		return error ? error : stream.FailFormat();
	}
	if (error)
		return error;
	// A batch of one object needs no set: its parent lies outside.
	CheckSet& batch = t_scratch.batch;
	batch.Reset();
	if (objects.size() > 1)
		for (GameObject* object : objects)
			batch.Insert(object);
	for (GameObject* object : objects)
		if (GameObject* parent = object->GetParent(); !parent || !batch.Contains(parent))
			object->UpdateAttachScale();
	for (GameObject* object : objects)
		ObjectCreatedCallbacks.Fire(object);
	return nullptr;
}

} // namespace

void ConvertColorizationV8(uint32_t c, uint8_t rgbr[4], uint8_t& metallic)
{
	rgbr[0] = uint8_t((c & 0x7F) * 2);
	rgbr[1] = uint8_t((c >> 7 & 0x7F) * 2);
	rgbr[2] = uint8_t((c >> 14 & 0x7F) * 2);
	rgbr[3] = uint8_t((c >> 21 & 0x3F) * 4);
	metallic = uint8_t((c >> 27 & 0x1F) * 8);
}

const char* WriteObjectRef(PersistWriteStream& stream, GameObject* object)
{
	if (!object)
		return stream.Write(uint8_t(0));
	if (const int32_t index = stream.FindOrAddObjectIndex(object); index != -1)
		return WriteFields(stream, uint8_t(1), uint32_t(index));
	PERSIST(stream.Write(uint8_t(2)));
	PERSIST(stream.EnterNested());
	const char* error = PersistObject(object, stream);
	stream.LeaveNested();
	return error;
}

namespace {

// A record after its tag: allocated, entered in the reference table and
// read. Out of line: most references inside records are null or back
// references, whose reads then pay for none of its frame.
[[gnu::noinline]] const char* ReadObjectRecord(PersistReadStream& stream, GameObject*& object, uint64_t* index)
{
	uint32_t mask = 0;
	PERSIST(stream.Read(mask));
	// Bits without a component would give a record of the wrong size.
	if (mask & ~kComponentMaskAll)
		return stream.FailFormat();
	PERSIST(stream.EnterNested());
	GameObject* created = AllocateObjectRecord(mask);
	if (!created) {
		stream.LeaveNested();
		return MOR::kAllocationError;
	}
	created->m_collectionWord = 100u << 22;
	created->m_color = 0;
	InitComponents(created);
	if (index)
		*index = stream.ReferenceCount();
	stream.AddNativeObject(created);
	object = created;
	++t_read.depth;
	t_read.objects.push_back(created);
	const char* error = UnpersistObject(created, stream);
	stream.LeaveNested();
	return --t_read.depth == 0 ? FinishReadBatch(stream, error) : error;
}

} // namespace

const char* ReadObjectRef(PersistReadStream& stream, GameObject*& object, uint64_t* index)
{
	object = nullptr;
	uint8_t tag = 0;
	PERSIST(stream.Read(tag));
	switch (tag) {
	case 0:
		return nullptr;
	case 1: {
		uint32_t entry = 0;
		PERSIST(stream.Read(entry));
		object = static_cast<GameObject*>(stream.FindNativeObject(entry));
		if (index)
			*index = entry;
		return nullptr;
	}
	case 2:
		return ReadObjectRecord(stream, object, index);
	default:
		return stream.FailFormat();
	}
}

const char* WriteObjectHandle(PersistWriteStream& stream, uint32_t handle)
{
	const auto* record = ObjectArena::FromOffset<HandleRecord>(handle);
	GameObject* object = record ? ObjectArena::FromOffset<GameObject>(std::atomic_ref<uint32_t>(
									  const_cast<uint32_t&>(record->m_target)).load())
								: nullptr;
	return WriteObjectRef(stream, object && object->IsAlive() ? object : nullptr);
}

const char* ReadObjectHandle(PersistReadStream& stream, ObjectHandle& handle)
{
	GameObject* object = nullptr;
	const char* error = ReadObjectRef(stream, object);
	handle = HandleRegistry::Instance().Acquire(object);
	return error;
}

// Component reads and writes, by bit.
ComponentReadFn ComponentReader(int bit)
{
	static constexpr ComponentReadFn readers[kComponentSlots] = {
		ReadAttach, ReadCustomData,     ReadColorizationMaterial, ReadPath,      ReadSound,
		ReadInterpolation, ReadAnim,    ReadExtraTransform,       ReadVolume,    nullptr,
		nullptr,    ReadInstancing,     ReadCurvature,            ReadRandomMap};
	return bit >= 0 && bit < kComponentSlots ? readers[bit] : nullptr;
}

ComponentWriteFn ComponentWriter(int bit)
{
	static constexpr ComponentWriteFn writers[kComponentSlots] = {
		WriteAttach, WriteCustomData,     WriteColorizationMaterial, WritePath,      WriteSound,
		WriteInterpolation, WriteAnim,    WriteExtraTransform,       WriteVolume,    nullptr,
		nullptr,     WriteInstancing,     WriteCurvature,            WriteRandomMap};
	return bit >= 0 && bit < kComponentSlots ? writers[bit] : nullptr;
}

} // namespace VEX
