// What the object methods share: the argument readers' failures (text,
// argument index and the type found there) on the forms of the methods, the
// triangle walks over an entity state's surfaces and colliders with a script
// function, animation mask names, and the arrays pushed for scripts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObjectFuncs.h"
#include "tests/VEX/entities/entitySurfaceTestSupport.h"
#include "tests/VEX/objects/luaGameObjectTestSupport.h"

namespace {

using namespace VEX;
using MOR::Point;

LuaArgsStatus s_status;

// Reader probes, called from scripts with the arguments under test.
int ContourOuterIdForm(lua_State* L) // object, boolean-or-nil, byte
{
	GameObject* object;
	bool on;
	LuaU8 id;
	LuaCheckArgs(s_status, L, object, on, id);
	return 0;
}
int TailForm(lua_State* L) // object, integer, integer within a count of 3
{
	GameObject* object;
	int32_t x = 0, y = 0;
	s_status = {};
	s_status.ok = LuaReadArgsAt<1>(s_status, 3, L, object, x, y);
	return 0;
}
int NearestSpotForm(lua_State* L) // object, state, spot type, point or object position
{
	GameObject* object;
	StateIdx state;
	SpotArg spot;
	PointOrObj p;
	LuaReadArgRange<1>(L, s_status, 4, 1, object, state, spot, p);
	return 0;
}
int SpotDataForm(lua_State* L) // entity, integer, state, integer, boolean-or-nil
{
	Entity* entity;
	int32_t a = 0, b = 0;
	StateIdx state;
	bool flag = false;
	LuaReadArgRange<1>(L, s_status, 5, 1, entity, a, state, b, flag);
	return 0;
}
int AttachesForm(lua_State* L) // object, class list
{
	GameObject* object;
	LuaClassList classes;
	LuaCheckArgs(s_status, L, object, classes);
	return 0;
}
int AnimSpeedForm(lua_State* L) // object, three integers, easing
{
	GameObject* object;
	int32_t channel = 0, speed = 0, time = 0;
	Easing easing;
	LuaReadArgRange<1>(L, s_status, 5, 1, object, channel, speed, time, easing);
	return 0;
}

class ObjectSupportTest : public test::ObjectScriptTest {
protected:
	void SetUp() override
	{
		ObjectScriptTest::SetUp();
		ScriptClass("Crate");
		for (const char* name : {"a", "gone", "probe", "seen", "EntityStates", "EntitySpots"})
			Global(name);
		ASSERT_EQ(test::RunIn(L, "a = Place('Crate', 0, 1000, 1000, 0) gone = Place('Crate', 0) "
								 "EntityStates = {} EntitySpots = {}"),
				  "");
	}
	// The triangles the walk hands to a script function that notes its
	// arguments (with the extra one) and returns the answer.
	std::vector<std::string> Walk(const Entity& entity, int32_t type, const std::string& answer = "false")
	{
		EXPECT_EQ(test::RunIn(L, ("seen = {} probe = function(a, b, c, extra) seen[#seen + 1] = "
								  "string.format('%d %d %d / %d %d %d / %d %d %d %s', a:x(), a:y(), a:z(), b:x(), "
								  "b:y(), b:z(), c:x(), c:y(), c:z(), tostring(extra)) return " +
								  answer + " end")
									 .c_str()),
				  "");
		const int top = lua_gettop(L);
		lua_getglobal(L, "probe");
		lua_pushstring(L, "x");
		ForEachEntitySurfaceTriangle(entity, 0, type, LuaFunction{L, top + 1, top + 2});
		EXPECT_EQ(lua_gettop(L), top + 2);
		lua_settop(L, top);
		std::vector<std::string> seen;
		lua_getglobal(L, "seen");
		for (lua_Integer i = 1; lua_rawgeti(L, -1, i) == LUA_TSTRING; ++i) {
			seen.push_back(lua_tostring(L, -1));
			lua_pop(L, 1);
		}
		lua_settop(L, top);
		return seen;
	}
};

TEST_F(ObjectSupportTest, ReadersRecordTheFirstFailureWithItsIndexAndType)
{
	struct Case {
		lua_CFunction reader;
		const char* args;
		bool ok;
		const char* text;
		int32_t index;
		const char* typeName;
	} cases[] = {
		{ContourOuterIdForm, "a, true, 255", true, "", -1, ""},
		{ContourOuterIdForm, "a, true, 300", false, "Expected 8 bit unsigned integer", 3, "number"},
		{ContourOuterIdForm, "a, nil, -1", false, "Expected 8 bit unsigned integer", 3, "number"},
		{ContourOuterIdForm, "a, 1, 0", false, "Expected boolean or nil", 2, "number"},
		{ContourOuterIdForm, "gone, true, 1", false, "Expected luaGameObject", 1, "table"},
		{ContourOuterIdForm, "a, true", false, "Invalid Number of Arguments", -1, ""},
		{TailForm, "a, 1", false, "Expected number", 3, "no value"},
		{NearestSpotForm, "a, 0, 'Muzzle'", false, "Invalid spot", 3, "string"},
		{NearestSpotForm, "a, {}, 0", false, "Expected string or number", 2, "table"},
		{NearestSpotForm, "a, 0, nil, nil", true, "", -1, ""},
		{NearestSpotForm, "a, 0, 1, 'x'", false, "Invalid spot type", 3, "number"},
		{SpotDataForm, "5, 1", false, "Expected string or object", 1, "number"},
		{SpotDataForm, "a, 1", false, "The object given has no entity", 1, "table"},
		{AttachesForm, "a, {'Crate', {}}", false, "Expected vector<string>", 2, "table"},
		{AnimSpeedForm, "a, 1, 2, 3, true", false, "Integer or string easing expected", 5, "boolean"},
	};
	// A destroyed object no longer reads as an object.
	Obj("gone")->Destroy(false);
	for (const Case& c : cases) {
		lua_register(L, "probe", c.reader);
		ASSERT_EQ(test::RunIn(L, (std::string("probe(") + c.args + ")").c_str()), "") << c.args;
		EXPECT_EQ(s_status.ok, c.ok) << c.args;
		EXPECT_STREQ(s_status.Text(), c.text) << c.args;
		EXPECT_EQ(s_status.index, c.index) << c.args;
		EXPECT_STREQ(s_status.typeName, c.typeName) << c.args;
	}
}

TEST_F(ObjectSupportTest, SurfaceWalksHandTrianglesToTheFunctionUntilItAnswersTrue)
{
	const test::Triangle t1{{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}}, t2{{{0, 0, 5}, {10, 0, 5}, {0, 10, 5}}};
	const test::Triangle walk{{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}};
	Entity* entity = KeepEntity(test::MakeEntity({{0, {t1, t2}}, {2, {walk}}}));
	// A box collider from -0.0004 to 0.0015 metres on each axis: its corners
	// come to 0 and 1 world units.
	test::AddBoxCollider(entity, {0.00095f, 0.00095f, 0.00095f});
	entity->m_meshes[0].m_colliders[0].m_desc.centre = {0.00055f, 0.00055f, 0.00055f};

	EXPECT_EQ(Walk(*entity, 2), (std::vector<std::string>{"1 2 3 / 4 5 6 / 7 8 9 x"}));
	const std::vector<std::string> all = Walk(*entity, 0);
	ASSERT_EQ(all.size(), 2u + 12u); // the two triangles, then the box's twelve faces
	EXPECT_EQ(all[0], "0 0 0 / 10 0 0 / 0 10 0 x");
	for (size_t i = 2; i < all.size(); ++i)
		for (char ch : all[i])
			EXPECT_TRUE(ch == '0' || ch == '1' || ch == ' ' || ch == '/' || ch == 'x') << all[i];
	// A true answer ends the mesh walk; the colliders are still walked. A
	// function that raises is reported and the walk goes on.
	EXPECT_EQ(Walk(*entity, 0, "true").size(), 2u);
	log.Take();
	EXPECT_EQ(Walk(*entity, 2, "error('broken')").size(), 1u);
	EXPECT_NE(log.TakeLines().find("broken"), std::string::npos);
	EXPECT_TRUE(Walk(*entity, 11).empty());
	EXPECT_TRUE(Walk(*entity, -1).empty());

	// The plane walk: type 0 alone, until the accumulator answers false.
	int calls = 0;
	ForEachEntityPlaneTriangle(*entity, 0, [&](const Point&, const Point&, const Point& c) {
		++calls;
		return !(c == Point{0, 10, 5});
	});
	EXPECT_EQ(calls, 2 + 12);
	calls = 0;
	ForEachEntityPlaneTriangle(*entity, 3, [&](const Point&, const Point&, const Point&) {
		++calls;
		return true;
	});
	EXPECT_EQ(calls, 0) << "a state the entity lacks";
}

TEST_F(ObjectSupportTest, MaskNamesOfTheEntityThenItsParentsAndTheArraysPushed)
{
	Entity* parent = KeepEntity(test::MakeEntity({}));
	Entity* entity = KeepEntity(test::MakeEntity({}));
	const std::vector<Entity::BoneWeight> bones(1);
	parent->m_animMasks = {{MOR::StrID("upper"), bones}};
	entity->m_animMasks = {{MOR::StrID("upper"), bones}, {MOR::StrID(""), bones}, {MOR::StrID("empty"), {}},
						   {MOR::StrID("legs"), bones}};
	entity->m_parents[1].m_entity = parent;
	std::vector<const char*> names{"kept"};
	CollectAnimMaskNames(*entity, names);
	ASSERT_EQ(names.size(), 4u);
	EXPECT_STREQ(names[1], "upper");
	EXPECT_STREQ(names[2], "legs");
	EXPECT_STREQ(names[3], "upper");

	EXPECT_EQ(PushStringArray(L, {"a", nullptr, "c"}), 1);
	lua_setglobal(L, "seen");
	RunCases({{"check(seen[1] == 'a' and seen[2] == nil and seen[3] == 'c')", ""}});
	GameObject* dead = Obj("gone");
	dead->Destroy(false);
	EXPECT_EQ(PushObjectTableArray(L, {Obj("a"), dead, nullptr, Obj("a")}), 1);
	lua_setglobal(L, "seen");
	RunCases({{"check(seen[1] == a and seen[2] == nil and seen[3] == nil and seen[4] == a)", ""}});
}

} // namespace
