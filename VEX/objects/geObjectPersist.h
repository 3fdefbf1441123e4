// Game objects in persist streams: object references, object records and the
// records of their components.
//
// Object reference (u8 tag): 0 null; 1, u32 index of an object registered
// earlier in the stream; 2, a new object record. Game objects draw their
// indices from the stream's shared reference table (the one of persistent
// objects and strings), and a new object is registered before its record, so
// references to it inside its own record are back-references.
//
// Object record: u32 component mask, class name, entity name (empty: the
// class's entity), u64 game flags (less const.DontPersistGameFlags), u32 enum
// flags, position, axis and angle (4 x i16), i32 radius, u16 collection, u16
// scale, u8 self-illumination modulation, state name, u32 colour and opacity,
// u16 colour-modifier extension, u32 marker 0x80808080, then the record of
// each component in ascending bit order.
#pragma once
#include <cstdint>

#include "MOR/core/crFlatHashMap.h"
#include "MOR/streams/crPersist.h"
#include "VEX/objects/geObjectComponents.h"

namespace VEX {

class GameObject;
class ObjectHandle;

// The stream version of saved games.
inline constexpr uint16_t kSaveGameVersion = 33;
inline constexpr uint32_t kObjectRecordMarker = 0x80808080;
inline constexpr char kInvalidObjectPersist[] = "Trying to persist an invalid object!";
inline constexpr char kMissingClassName[] = "UnpersistedMissingClass";

// Null or an error text. A record read half-way leaves its object allocated
// and registered in the stream; the caller abandons the stream.
const char* WriteObjectRef(MOR::PersistWriteStream& stream, GameObject* object);
// index, when given, receives the object's entry in the stream's reference
// table (one entry per object, whether the read made it or referred back).
const char* ReadObjectRef(MOR::PersistReadStream& stream, GameObject*& object, uint64_t* index = nullptr);

// A set of objects for the checks of a read (one array, no node per entry).
struct ObjectPointerHash {
	uint64_t operator()(GameObject* object) const
	{
		return uint64_t(reinterpret_cast<uintptr_t>(object)) * 0x9E3779B97F4A7C15ull;
	}
};
using ObjectSet = MOR::FlatHashMap<GameObject*, uint8_t, ObjectPointerHash>;

// A handle as a reference to the object it resolves to (null when it is
// empty, stale or the object is dead); read back as a handle holding one
// reference (empty for null).
const char* WriteObjectHandle(MOR::PersistWriteStream& stream, uint32_t handle);
const char* ReadObjectHandle(MOR::PersistReadStream& stream, ObjectHandle& handle);

// The component table's read and write of a bit (null for the bits whose
// owners register their own, and for bits without a component).
ComponentReadFn ComponentReader(int bit);
ComponentWriteFn ComponentWriter(int bit);

// The colorization colour of streams up to version 8: 7-bit red, green and
// blue, 6-bit roughness, 5-bit metallic, into bytes.
void ConvertColorizationV8(uint32_t packed, uint8_t rgbr[4], uint8_t& metallic);

} // namespace VEX
