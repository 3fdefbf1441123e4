/*
 * Answers questions about the collection tree by reading the script table Collections. Upward
 * walks look up the collection object under an index and take its own collection index as the
 * parent. Downward walks scan the whole table for entries whose parent matches, and recurse. Both
 * are bounded by kMaxCollectionSteps and leave the Lua stack as they found it.
 */
#include "VEX/objects/geObjectCollections.h"

#include "VEX/editor/EditorExports.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaState.h"
#include "lua.hpp"

#include <cmath>

namespace VEX {

namespace {

// The collection index of the script object at the stack index; -1 without
// a native object.
int32_t CollectionOf(lua_State* L, int index)
{
	void* record = LuaToCObject(L, index);
	return IsArenaRecord(record) ? int32_t(static_cast<GameObject*>(record)->GetCollectionIndex()) : -1;
}

// A table key as an integer: integers as they are, floats floored within the
// 64-bit range, numeric strings converted; anything else 0.
int64_t KeyOf(lua_State* L, int index)
{
	// lua_stringtonumber pushes the number as a new value, so the key itself stays a string, as
	// lua_next needs.
	if (lua_type(L, index) == LUA_TSTRING) {
		if (!lua_stringtonumber(L, lua_tostring(L, index)))
			return 0;
		const int64_t key = KeyOf(L, -1);
		lua_pop(L, 1);
		return key;
	}
	if (lua_type(L, index) != LUA_TNUMBER)
		return 0;
	if (lua_isinteger(L, index))
		return lua_tointeger(L, index);
	const double v = std::floor(lua_tonumber(L, index));
	// The range is tested before the cast, which is undefined outside it. NaN fails both
	// comparisons and gives 0.
	return v >= -9223372036854775808.0 && v < 9223372036854775808.0 ? int64_t(v) : 0;
}

void Collect(lua_State* L, uint32_t a, std::vector<uint32_t>& list, int table, int32_t& steps)
{
	// Each level of the recursion leaves its key on the stack while the next one runs.
	if (!lua_checkstack(L, 4))
		return;
	lua_pushnil(L);
	while (lua_next(L, table)) {
		const int64_t key = KeyOf(L, -2);
		const int32_t parent = CollectionOf(L, -1);
		// Pops the value; the key stays for the next lua_next.
		lua_pop(L, 1);
		if (key == 0 || parent < 0 || uint16_t(parent) != uint16_t(a))
			continue;
		// The count is shared by all levels, so the list grows by at most 4096 entries. The pop
		// removes the key of the unfinished walk.
		if (++steps > kMaxCollectionSteps) {
			lua_pop(L, 1);
			return;
		}
		list.push_back(uint32_t(key));
		Collect(L, uint32_t(key), list, table, steps);
	}
}

} // namespace

// Returns 1 when b is the object's own collection, 2 when b lies above it or is 0, and otherwise
// 0, also for an object in no collection.
int32_t GameObject::GetCollectionRelation(uint32_t b) const
{
	uint32_t c = GetCollectionIndex();
	if (c == 0)
		return 0;
	if (uint16_t(c) == uint16_t(b))
		return 1;
	if (b == 0)
		return 2;
	lua_State* L = GetMainLuaState();
	const int top = lua_gettop(L);
	lua_getglobal(L, "Collections");
	int32_t result = 0;
	for (int32_t step = 0; step < kMaxCollectionSteps && lua_istable(L, -1); ++step) {
		lua_rawgeti(L, top + 1, lua_Integer(c));
		const int32_t parent = CollectionOf(L, -1);
		lua_pop(L, 1);
		if (parent <= 0)
			break;
		c = uint32_t(parent);
		if (uint16_t(c) == uint16_t(b)) {
			result = 2;
			break;
		}
	}
	lua_settop(L, top);
	return result;
}

void CollectSubCollections(lua_State* L, uint32_t a, std::vector<uint32_t>& list, int table)
{
	// Made absolute because the pushes during the walk would shift a relative index.
	table = lua_absindex(L, table);
	if (!lua_istable(L, table))
		return;
	int32_t steps = 0;
	Collect(L, a, list, table, steps);
}

void GetSubCollections(uint32_t a, std::vector<uint32_t>& list)
{
	if (a == 0)
		return;
	lua_State* L = GetMainLuaState();
	lua_getglobal(L, "Collections");
	CollectSubCollections(L, a, list, -1);
	lua_pop(L, 1);
}

uint32_t GetRootCollectionIdx(const GameObject* object)
{
	const uint32_t locked = EDIT::GetLockedCollectionIdx();
	uint32_t c = object ? object->GetCollectionIndex() : 0;
	if (c == 0 || c == locked)
		return 0;
	lua_State* L = GetMainLuaState();
	const int top = lua_gettop(L);
	lua_getglobal(L, "Collections");
	for (int32_t step = 0; step < kMaxCollectionSteps && lua_istable(L, top + 1); ++step) {
		lua_rawgeti(L, top + 1, lua_Integer(c));
		const int32_t parent = CollectionOf(L, -1);
		lua_pop(L, 1);
		// With 7 in 5 and 5 in the locked 2, the walk from 7 stops here with c at 5.
		if (parent <= 0 || uint32_t(parent) == locked)
			break;
		c = uint32_t(parent);
	}
	lua_settop(L, top);
	return c;
}

} // namespace VEX
