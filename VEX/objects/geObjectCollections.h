// Collections group map objects, and parent collections group collections.
// The collections are script objects in the global table Collections, keyed
// by index 1..4095; an object's collection index is in its header, and a
// collection object's own collection index is its parent collection.
#pragma once
#include <cstdint>
#include <vector>

struct lua_State;

namespace VEX {

// The walks stop after this many steps: the scripts keep the collections a
// tree, and a cycle would not end otherwise.
inline constexpr int32_t kMaxCollectionSteps = 4096;

// Appends every collection below a, depth first (the order among siblings
// is the table's), from the Collections table at stack index table.
void CollectSubCollections(lua_State* L, uint32_t a, std::vector<uint32_t>& list, int table);
// The same from the global Collections of the main script state; nothing
// for a = 0.
void GetSubCollections(uint32_t a, std::vector<uint32_t>& list);

class GameObject;
// The index of the object's top-most collection below the editor's locked
// collection: its own collection's parents followed up the global
// Collections of the main script state to one without a parent or whose
// parent is the locked one; 0 for an object in no collection or directly in
// the locked one.
uint32_t GetRootCollectionIdx(const GameObject* object);

} // namespace VEX
