// What the script runtime needs of the game-object model: the object record
// behind a script table and the facts the argument readers and the locals
// dump show of a live game object.
#pragma once
#include <cstdint>

#include "lua.hpp"

namespace VEX {

class GameObject;

// The object record of a table: its [true] field read raw, a light
// userdata's pointer or a full userdata's payload; null for anything else.
void* LuaToCObject(lua_State* L, int index);

// The record as a live game object (game-object flag set, class registered),
// or null.
GameObject* LuaToLiveGameObject(void* record);

// What the locals dump shows of a record with the game-object flag set;
// false for any other record.
struct GameObjectSummary {
	const char* className; // empty when the class index names no class
	int32_t x, y, z;       // the stored position
	bool noHeight;         // flagged as a 2D position (and not the invalid one)
};
bool SummarizeGameObject(const void* record, GameObjectSummary& out);

} // namespace VEX

namespace VEX {
// Pushes the object's table (nil for a dead or classless object).
void PushCObject(lua_State* L, GameObject* object);
} // namespace VEX
