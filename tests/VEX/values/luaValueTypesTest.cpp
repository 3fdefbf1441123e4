// The value types' registration: each value is recognised by its own
// metatable only, and registering again keeps the references.
#include "VEX/values/luaValueTypes.h"

#include "MOR/core/appRegistry.h"
#include "VEX/serial/luaPStr.h"
#include "testSupport.h"

#include <gtest/gtest.h>

namespace {

// Pushes one value of each type and a plain table, then asks each recogniser about each of them,
// so exactly the matching pairs may succeed. Registration runs twice first, since a changed
// reference would no longer name the metatable that earlier values carry.
TEST(ValueTypes, EachValueIsRecognisedByItsOwnMetatableOnly)
{
	lua_State* L = test::MainLuaState();
	VEX::RegisterLuaModules(L);
	const int refs[] = {VEX::g_LuaPointMetaRef, VEX::g_LuaBoxMetaRef, VEX::g_LuaQuaternionMetaRef};
	VEX::RegisterLuaModules(L);
	EXPECT_EQ(VEX::g_LuaPointMetaRef, refs[0]);
	EXPECT_EQ(VEX::g_LuaBoxMetaRef, refs[1]);
	EXPECT_EQ(VEX::g_LuaQuaternionMetaRef, refs[2]);

	// Slots count from the current top, as the shared state may already hold values.
	const int top = lua_gettop(L);
	VEX::LuaPushPoint(L, {1, 2, 3});
	VEX::LuaPushBox(L, {{1, 2, 3}, {4, 5, 6}});
	VEX::LuaPushQuaternion(L, {0, 0, 0, 1});
	VEX::LuaPStr::Create(L, "x", 1, 0, 0);
	lua_newtable(L);
	// The plain table in the fifth slot must match no recogniser.
	for (int i = 1; i <= 5; ++i) {
		const int at = top + i;
		EXPECT_EQ(VEX::LuaToPoint(L, at) != nullptr, i == 1) << i;
		EXPECT_EQ(VEX::LuaToBox(L, at) != nullptr, i == 2) << i;
		EXPECT_EQ(VEX::LuaToQuaternion(L, at) != nullptr, i == 3) << i;
		EXPECT_EQ(VEX::lua_topstr(L, at) != nullptr, i == 4) << i;
	}
	EXPECT_EQ(VEX::LuaToQuaternion(L, top + 3)->w, 1.0f);
	// With five values pushed, -4 is slot top + 2, the box.
	EXPECT_EQ(VEX::LuaToBox(L, -4)->max.z, 6); // negative indices too
	EXPECT_EQ(VEX::LuaToPoint(L, top + 6), nullptr); // past the top
	lua_getmetatable(L, top + 3);
	lua_getfield(L, -1, "__name");
	EXPECT_STREQ(lua_tostring(L, -1), "VEX.Quaternion");
	// The name string now lies on top, so the metatable is at -2.
	lua_getfield(L, -2, "__persist");
	EXPECT_TRUE(lua_toboolean(L, -1));
	lua_settop(L, top);
}

} // namespace
