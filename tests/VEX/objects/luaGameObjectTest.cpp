/*
 * Checks the link between engine object records and the Lua tables that stand for them, in both
 * directions, and the script hooks called through that link. PushCObject turns a record into its
 * table, LuaToCObject reads the record back, and the Call functions pass such tables to global Lua
 * functions and convert the answers. The fixture clears its script globals after each test and
 * notes the stack height, against which the tests check what a call leaves behind.
 */
#include "VEX/objects/luaGameObject.h"

#include "VEX/objects/geObject.h"
#include "tests/VEX/objects/geMapTestSupport.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace VEX;
using test::ObjectMapTest;

class ScriptLinkTest : public ObjectMapTest {
protected:
	void SetUp() override
	{
		ObjectMapTest::SetUp();
		// Taken after the base set-up, so values it may have left on the stack stay below the
		// mark.
		m_top = lua_gettop(L);
		crate = MakeClass("LinkCrate");
		// Must exist before objects are pushed: it is the metatable their tables are expected to
		// carry.
		ASSERT_EQ(test::RunIn(L, "LinkCrate = {}"), "");
	}
	void TearDown() override
	{
		lua_settop(L, m_top);
		test::RunIn(L, "LinkCrate, CreateLuaObject, CCopyProperties, GetPlaceHolderParticle, ChangeClassMeta, calls = nil");
		ObjectMapTest::TearDown();
	}
	// Runs code with the object's table as the global obj.
	std::string RunWith(GameObject* object, const char* code)
	{
		// lua_setglobal pops the pushed table, so the stack height is unchanged afterwards.
		PushCObject(L, object);
		lua_setglobal(L, "obj");
		const std::string error = test::RunIn(L, code);
		test::RunIn(L, "obj = nil");
		return error;
	}

	uint16_t crate = 0;
	int m_top = 0;
};

TEST_F(ScriptLinkTest, ARecordHasOneTableWhileItLives)
{
	GameObject* object = GameObject::Create(crate, {100, 100, 0});
	PushCObject(L, object);
	PushCObject(L, object);
	ASSERT_EQ(lua_gettop(L), m_top + 2);
	EXPECT_TRUE(lua_rawequal(L, -1, -2));
	EXPECT_EQ(LuaToCObject(L, -1), object);
	lua_settop(L, m_top);
	// The table keeps its record under the key true, and __cobjectToCObject maps that record back
	// to the same table.
	EXPECT_EQ(RunWith(object, "check(getmetatable(obj) == LinkCrate and __cobjectToCObject[obj[true]] == obj)"), "");

	object->Destroy(false);
	PushCObject(L, object); // the entry is still there, the record is dead
	EXPECT_TRUE(lua_isnil(L, -1));
	PushCObject(L, nullptr);
	EXPECT_TRUE(lua_isnil(L, -1));
	lua_settop(L, m_top);

	// Without __cobjectToCObject, or with something else in its place: nil.
	GameObject* other = GameObject::Create(crate, {100, 100, 0});
	for (const char* map : {"__cobjectToCObject = nil", "__cobjectToCObject = 7"}) {
		ASSERT_EQ(test::RunIn(L, map), "");
		PushCObject(L, other);
		EXPECT_TRUE(lua_isnil(L, -1)) << map;
		EXPECT_EQ(lua_gettop(L), m_top + 1) << map;
		lua_settop(L, m_top);
	}
}

TEST_F(ScriptLinkTest, OnlyUserdataUnderTrueMakesATableAnObject)
{
	// The order matters: the last case leaves value holding the light userdata, which is read
	// again after the loop.
	struct Case {
		const char* value;
		bool object;
	} cases[] = {
		{"{[true] = 5}", false}, {"{}", false}, {"'text'", false}, {"{[true] = full}", true}, {"{[true] = light}", true},
	};
	int payload = 0;
	// The block itself stores null, so a non-null result shows that the block's address is
	// returned, not the pointer kept in it.
	auto* full = static_cast<void**>(lua_newuserdata(L, sizeof(void*)));
	*full = nullptr;
	lua_setglobal(L, "full");
	lua_pushlightuserdata(L, &payload);
	lua_setglobal(L, "light");
	for (const Case& c : cases) {
		ASSERT_EQ(test::RunIn(L, (std::string("value = ") + c.value).c_str()), "");
		lua_getglobal(L, "value");
		void* record = LuaToCObject(L, -1);
		EXPECT_EQ(record != nullptr, c.object) << c.value;
		lua_pop(L, 1);
	}
	lua_getglobal(L, "value");
	EXPECT_EQ(LuaToCObject(L, -1), &payload);
	ASSERT_EQ(test::RunIn(L, "value = {[true] = full}"), "");
	lua_getglobal(L, "value");
	EXPECT_EQ(LuaToCObject(L, -1), full); // a full userdata's payload
	lua_settop(L, m_top);
	test::RunIn(L, "value, full, light = nil");
}

TEST_F(ScriptLinkTest, HooksGetTablesAndOnlyLiveObjectsComeBack)
{
	// Set before the objects are created, since creation is what runs CreateLuaObject: three
	// objects, three entries in calls.
	Class(crate)->m_classFlags = cfLuaObject;
	// Both answering hooks read the global answer when called, so each case below only has to set
	// that variable.
	ASSERT_EQ(test::RunIn(L, "calls = {}\n"
							 "function CreateLuaObject(obj) calls[#calls + 1] = getmetatable(obj) == LinkCrate end\n"
							 "function CCopyProperties(into, from) return answer end\n"
							 "function GetPlaceHolderParticle(obj) return answer end\n"
							 "function ChangeClassMeta(obj, name) calls[#calls + 1] = tostring(name) end"),
			  "");
	GameObject* source = GameObject::Create(crate, {100, 100, 0});
	GameObject* copy = GameObject::Create(crate, {100, 100, 0});
	GameObject* dead = GameObject::Create(crate, {100, 100, 0});
	ASSERT_EQ(test::RunIn(L, "check(calls[1] == true and #calls == 3)"), "");
	dead->Destroy(false);

	struct Case {
		const char* answer;
		// Only a live object replaces the preset result; nil, a number and a dead object's table
		// leave copy in place.
		GameObject* result;
	} cases[] = {{"nil", copy}, {"5", copy}, {"dead", copy}, {"source", source}};
	for (const Case& c : cases) {
		PushCObject(L, source);
		lua_setglobal(L, "source");
		// Built by hand because PushCObject gives nil for a dead record.
		lua_createtable(L, 0, 1); // a table of the dead record, as scripts may still hold
		lua_pushboolean(L, 1);
		lua_pushlightuserdata(L, dead);
		lua_rawset(L, -3);
		lua_setglobal(L, "dead");
		ASSERT_EQ(test::RunIn(L, (std::string("answer = ") + c.answer).c_str()), "");
		GameObject* result = copy;
		// True means the hook ran without an error, even when its answer was unusable.
		EXPECT_TRUE(CallCCopyProperties(L, result, source)) << c.answer;
		EXPECT_EQ(result, c.result) << c.answer;
		GameObject* particle = copy;
		// With a null state the hook defined through L is still found.
		EXPECT_TRUE(CallGetPlaceHolderParticle(nullptr, particle, source)) << c.answer;
		EXPECT_EQ(particle, c.result) << c.answer;
	}
	EXPECT_EQ(lua_gettop(L), m_top);

	ASSERT_EQ(test::RunIn(L, "calls = {}"), "");
	EXPECT_TRUE(CallChangeClassMeta(L, source, MOR::StrID("Barrel")));
	// The empty name reaches the script as nil, hence "Barrel nil" in the check below.
	EXPECT_TRUE(CallChangeClassMeta(L, source, MOR::StrID::empty));
	Class(crate)->m_classFlags = 0; // not a script-object class: no call
	EXPECT_TRUE(CallChangeClassMeta(L, source, MOR::StrID("Barrel")));
	EXPECT_EQ(test::RunIn(L, "check(table.concat(calls, ' ') == 'Barrel nil', table.concat(calls, ' '))"), "");

	// A failing hook is logged and answered false.
	test::LogCapture log;
	ASSERT_EQ(test::RunIn(L, "function CCopyProperties() raise('broken', 0) end"), "");
	GameObject* result = copy;
	EXPECT_FALSE(CallCCopyProperties(L, result, source));
	EXPECT_EQ(result, copy);
	EXPECT_NE(log.TakeLines().find("Error calling Lua function \"CCopyProperties\" from C: broken"), std::string::npos);
	test::RunIn(L, "answer, source, dead = nil");
}

} // namespace
