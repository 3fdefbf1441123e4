// Volumes: axis-aligned boxes carried by objects with the Volume record,
// marking rooms, floors and areas of a map. The volume list holds the handle
// of every object from its record's init to its release; scripts enumerate
// and test volumes through the functions of module "geVolume", the sound
// environment and the tactical code read the list and the records directly.
// Everything here runs on the game thread under the game lock.
#pragma once
#include <cstdint>
#include <vector>

#include "MOR/math/crBox.h"
#include "VEX/objects/geEnumeration.h"
#include "VEX/objects/geObject.h"
#include "lua.hpp"

namespace VEX {

// Arena handles of the objects with a Volume record. Appends keep order; a
// removal moves the last entry into the freed place.
extern std::vector<uint32_t> g_VolumeList;

// The list's side of the record's lifetime (the object module's volume
// service): entering and leaving the list. Leaving is a no-op for an object
// not in it.
void AddVolumeObject(GameObject* object);
void RemoveVolumeObject(GameObject* object);

// The object of a list entry when it is alive and still has its record.
inline GameObject* LiveVolumeObject(uint32_t handle)
{
	GameObject* object = ObjectArena::FromOffset<GameObject>(handle);
	return object && object->IsAlive() && object->GetComponentVolume() ? object : nullptr;
}

// Calls fn(object, record) for every live volume, in list order, whose box
// intersects the query box (MOR::Box::Intersect, z compared as plain
// numbers: a box without z range meets none). 0 when fn stopped the walk.
template <class Fn>
int EnumVolumesInBox(const MOR::Box& box, Fn&& fn)
{
	// Indexed: fn may add volumes (new ones are walked too).
	for (size_t i = 0; i < g_VolumeList.size(); ++i) {
		GameObject* object = LiveVolumeObject(g_VolumeList[i]);
		if (!object)
			continue;
		ComponentVolume* volume = object->GetComponentVolume();
		if (box.Intersect(volume->m_box) != MOR::irOutside && fn(object, volume) == esStop)
			return 0;
	}
	return 1;
}

// The Volume record of the object at argument 1: null with the message in
// error when it is no live object with a class ("Expected luaGameObject") or
// has no Volume record ("Expected luaGameObject component").
ComponentVolume* ReadVolumeArg(lua_State* L, const char*& error);

} // namespace VEX
