/*
 * Checks how Lua values turn into engine values through the LuaRead functions, and how object
 * lists go back. FakeObject records stand in for game objects: their addresses are stored in Lua
 * tables, and the readers learn about them by asking the FakeModels that SetUp installs. A test
 * usually runs a small chunk, hands its return values to a reader, and checks the message or
 * result, the output and the stack height. The models and the point metatable reference are
 * process globals, so SetUp must run before a read and TearDown resets them. The packing test at
 * the end needs no script state.
 */
#include "VEX/script/luaGameValues.h"

#include "tests/MOR/math/mathPrint.h"
#include "VEX/entities/luaEntity.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/serial/luaPStr.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using MOR::nInvalidZ;
using MOR::Point;
using VEX::CStaticClass;
using VEX::Entity;
using VEX::GameObject;

// Class and entity records are opaque to the readers: any distinct address.
int s_classRecord, s_entityRecord;
// These are identities to compare, not usable records: behind the pointers lies only an int, so no
// test or fake may read through them.
CStaticClass* const kClass = reinterpret_cast<CStaticClass*>(&s_classRecord);
Entity* const kEntity = reinterpret_cast<Entity*>(&s_entityRecord);

struct FakeObject {
	bool isObject = true;
	CStaticClass* cls = kClass;
	Entity* entity = nullptr;
	Point stored, visual;
	bool noHeight = false;
	int32_t angle = 0;
};

class FakeModels : public VEX::IGameObjectModel, public VEX::IEntityModel {
public:
	// Valid only for pointers that began as a FakeObject's address; it undoes the casts to
	// GameObject pointers and light userdata.
	static FakeObject& Of(const void* record) { return *static_cast<FakeObject*>(const_cast<void*>(record)); }
	bool IsGameObject(const void* record) override { return Of(record).isObject; }
	CStaticClass* GetClass(const void* record) override { return Of(record).cls; }
	CStaticClass* FindClass(MOR::StrID name) override { return name == MOR::StrID("Unit") ? kClass : nullptr; }
	Entity* GetEntity(GameObject* object) override { return Of(object).entity; }
	Point GetVisualPos(GameObject* object) override { return Of(object).visual; }
	Point GetStoredPos(GameObject* object, bool& noHeight) override
	{
		// The stored z goes out untouched beside the flag, so dropping the height is the reader's
		// task: flat's {5, 6, 7} must be read as {5, 6, nInvalidZ}.
		noHeight = Of(object).noHeight;
		return Of(object).stored;
	}
	int32_t GetAngle(void* record) override { return Of(record).angle; }
	void PushObject(lua_State* L, GameObject* object) override { lua_pushlightuserdata(L, object); }
	bool Summarize(const void*, VEX::GameObjectSummary&) override { return false; }

	Entity* FindEntity(MOR::StrID name) override { return name == MOR::StrID("Crate") ? kEntity : nullptr; }
	int32_t GetColorizationMaterialCount(Entity*) override { return 0; }
	int32_t GetSpotTypeCount() override { return 3; }
};

// A script state with point values, the fake models, and globals: unit (a
// live object with an entity and a visual position), flat (a live object
// flagged without height), ghost (a record without the game-object flag),
// classless, plain (a table without record), p(x, y, z) making points.
class GameValues : public ::testing::Test {
protected:
	void SetUp() override
	{
		m_savedPointRef = VEX::g_LuaPointMetaRef;
		luaL_newmetatable(L, "point");
		// luaL_ref pops the metatable and returns a number that has meaning only in this fixture's
		// state, which is why the old reference is saved above and put back in TearDown.
		VEX::g_LuaPointMetaRef = luaL_ref(L, LUA_REGISTRYINDEX);
		VEX::SetGameObjectModel(&m_models);
		VEX::SetEntityModel(&m_models);
		m_unit.entity = kEntity;
		m_unit.visual = {10, 20, 30};
		m_unit.stored = {1, 2, 3};
		m_unit.angle = 7200;
		m_flat.stored = {5, 6, 7};
		m_flat.noHeight = true;
		m_ghost.isObject = false;
		m_classless.cls = nullptr;
		SetObject("unit", &m_unit);
		SetObject("flat", &m_flat);
		SetObject("ghost", &m_ghost);
		SetObject("classless", &m_classless);
		lua_newtable(L);
		lua_setglobal(L, "plain");
		// Without a third argument z becomes nInvalidZ, not 0, so p(4, 5) is a point without
		// height.
		lua_register(L, "p", [](lua_State* L) {
			VEX::LuaPushPoint(L, {int32_t(lua_tointeger(L, 1)), int32_t(lua_tointeger(L, 2)),
				lua_isnoneornil(L, 3) ? nInvalidZ : int32_t(lua_tointeger(L, 3))});
			return 1;
		});
	}
	void TearDown() override
	{
		VEX::SetGameObjectModel(nullptr);
		VEX::SetEntityModel(nullptr);
		VEX::g_LuaPointMetaRef = m_savedPointRef;
	}
	void SetObject(const char* name, FakeObject* object)
	{
		lua_newtable(L);
		// The record sits under the key true, set raw; a table without that entry, such as plain,
		// is not taken for an object.
		lua_pushboolean(L, 1);
		lua_pushlightuserdata(L, object);
		lua_rawset(L, -3);
		lua_setglobal(L, name);
	}
	// The stack holds only the values the chunk returns.
	void Push(const char* code)
	{
		lua_settop(L, 0);
		ASSERT_EQ(luaL_loadstring(L, code), LUA_OK) << code;
		// The call is not protected, so a chunk that raises an error would end the test program;
		// the chunks themselves must run without one.
		lua_call(L, 0, LUA_MULTRET);
	}
	// Reads argument 1 of the values code returns; the stack must stay as it was.
	template <class T>
	const char* Read(const char* code, T& out)
	{
		Push(code);
		const int top = lua_gettop(L);
		const char* message = VEX::LuaReadValue(L, 1, out);
		EXPECT_EQ(lua_gettop(L), top) << code;
		return message;
	}

	test::LogCapture log;
	test::LuaState L;
	FakeModels m_models;
	FakeObject m_unit, m_flat, m_ghost, m_classless;
	int m_savedPointRef = LUA_NOREF;
};

TEST_F(GameValues, ObjectsClassesAndEntities)
{
	GameObject* object = nullptr;
	EXPECT_EQ(Read("return unit", object), nullptr);
	EXPECT_EQ(object, reinterpret_cast<GameObject*>(&m_unit));
	for (const char* code : {"return ghost", "return classless", "return plain", "return 5"})
		EXPECT_STREQ(Read(code, object), "Expected luaGameObject") << code;
	// The plain argument reader and the game-value reader agree.
	VEX::LuaArgsStatus status;
	Push("return unit");
	VEX::LuaCheckArgs(status, L, object);
	EXPECT_TRUE(status.ok);

	// Starts out holding flat, so the nil read has to clear it. false is accepted as well as nil,
	// but a number is not.
	VEX::GameObjectOrNil maybe{reinterpret_cast<GameObject*>(&m_flat)};
	EXPECT_EQ(Read("return nil", maybe), nullptr);
	EXPECT_EQ(maybe.object, nullptr);
	EXPECT_EQ(Read("return false", maybe), nullptr);
	EXPECT_EQ(Read("return unit", maybe), nullptr);
	EXPECT_EQ(maybe.object, reinterpret_cast<GameObject*>(&m_unit));
	EXPECT_STREQ(Read("return 1", maybe), "Expected luaGameObject");

	// classless is a live object whose class is null, so it gives the message for an unknown class
	// rather than the one for a wrong type.
	struct ClassCase {
		const char* code;
		const char* message;
	} classes[] = {
		{"return unit", nullptr}, {"return 'Unit'", nullptr}, {"return classless", "No such class"},
		{"return 'Nope'", "No such class"}, {"return 4", "Expected string"},
	};
	for (const ClassCase& c : classes) {
		CStaticClass* cls = nullptr;
		EXPECT_STREQ(Read(c.code, cls), c.message) << c.code;
		EXPECT_EQ(cls, c.message ? nullptr : kClass) << c.code;
	}

	// flat is a live object without an entity and gets its own message; ghost is not a game object
	// at all, so it is refused like the number 12.
	struct EntityCase {
		const char* code;
		const char* message;
	} entities[] = {
		{"return 'Crate'", nullptr},
		{"return unit", nullptr},
		{"return 'Barrel'", "No such entity"},
		{"return flat", "The object given has no entity"},
		{"return 12", "Expected string or object"},
		{"return ghost", "Expected string or object"},
	};
	for (const EntityCase& c : entities) {
		Entity* entity = nullptr;
		EXPECT_STREQ(Read(c.code, entity), c.message) << c.code;
		EXPECT_EQ(entity, c.message ? nullptr : kEntity) << c.code;
	}
	EXPECT_EQ(log.TakeLines(), "No such entity \"Barrel\"\n");
}

TEST_F(GameValues, StatesAndSpotsByNumberOrName)
{
	ASSERT_EQ(test::RunIn(L, "EntityStates = {walk = 4, odd = 'x'} EntitySpots = {Head = 0x100002}"), "");
	struct StateCase {
		const char* code;
		const char* message;
		int32_t value;
	} states[] = {
		{"return 9.5", nullptr, 9},
		{"return 'walk'", nullptr, 4},
		{"return 'fly'", "Invalid state", -1},
		{"return 'odd'", "Invalid state", -1},
		{"return {}", "Expected string or number", -1},
	};
	for (const StateCase& c : states) {
		VEX::StateIdx state{-1};
		EXPECT_STREQ(Read(c.code, state), c.message) << c.code;
		EXPECT_EQ(state.value, c.value) << c.code;
	}
	EXPECT_EQ(log.TakeLines(), "Invalid state \"fly\"\nInvalid state \"odd\"\n");

	// A numeric id is refused at 0xFFFFF, one below 0x100000, and again at 0x100003. With
	// acceptNamesNotFound, 'Tail' reads without a message yet has id -1 and valid 0, so success
	// alone doesn't mean that a spot was found.
	struct SpotCase {
		const char* code;
		uint8_t acceptNamesNotFound, namesOnly;
		const char* message;
		int32_t id;
		uint8_t valid;
		const char* name;
	} spots[] = {
		{"return 0x100002", 0, 0, nullptr, 0x100002, 1, nullptr},
		{"return 0x100003", 0, 0, "Invalid spot type", -1, 0, nullptr}, // the spot type count is 3
		{"return 0xFFFFF", 0, 0, "Invalid spot type", -1, 0, nullptr},
		{"return 0x100000", 0, 1, "Expected string", -1, 0, nullptr},
		{"return true", 0, 0, "Expected string or number", -1, 0, nullptr},
		{"return 'Head'", 0, 0, nullptr, 0x100002, 1, "Head"},
		{"return 'Tail'", 1, 0, nullptr, -1, 0, "Tail"},
		{"return 'Tail'", 0, 0, "Invalid spot", -1, 0, "Tail"},
	};
	for (const SpotCase& c : spots) {
		// valid starts at 1, so the rows that expect 0 prove that the reader clears it.
		VEX::SpotArg spot{-1, nullptr, c.acceptNamesNotFound, c.namesOnly, 1};
		EXPECT_STREQ(Read(c.code, spot), c.message) << c.code;
		EXPECT_EQ(spot.spotId, c.id) << c.code;
		EXPECT_EQ(spot.valid, c.valid) << c.code;
		EXPECT_STREQ(spot.name, c.name) << c.code;
	}

	// Without the entity module's tables the core's indexing error is raised.
	ASSERT_EQ(test::RunIn(L, "EntityStates = nil"), "");
	lua_settop(L, 0);
	// The error is raised, not returned as a message. Outside a protected call it would abort the
	// process, so the read runs in a C function under lua_pcall.
	lua_pushcfunction(L, [](lua_State* L) {
		VEX::StateIdx state;
		lua_pushstring(L, "walk");
		VEX::LuaReadValue(L, -1, state);
		return 0;
	});
	EXPECT_NE(lua_pcall(L, 0, 0, 0), LUA_OK);
}

TEST_F(GameValues, PositionsAnglesAndEasings)
{
	Point p;
	EXPECT_EQ(Read("return p(1, 2, 3)", p), nullptr);
	EXPECT_EQ(p, (Point{1, 2, 3}));
	EXPECT_EQ(Read("return unit", p), nullptr);
	EXPECT_EQ(p, (Point{10, 20, 30})); // the visual position
	EXPECT_STREQ(Read("return plain", p), "Expected luaGameObject");
	EXPECT_STREQ(Read("return 5", p), "Expected point");

	VEX::ObjPos pos;
	EXPECT_EQ(Read("return unit", pos), nullptr);
	EXPECT_EQ(Point(pos), (Point{1, 2, 3})); // the stored position
	EXPECT_EQ(Read("return flat", pos), nullptr);
	EXPECT_EQ(Point(pos), (Point{5, 6, nInvalidZ}));
	m_flat.stored = MOR::InvalidPoint;
	EXPECT_EQ(Read("return flat", pos), nullptr);
	EXPECT_EQ(Point(pos), MOR::InvalidPoint);
	EXPECT_EQ(Read("return p(4, 5)", pos), nullptr);
	EXPECT_EQ(Point(pos), (Point{4, 5, nInvalidZ}));
	EXPECT_STREQ(Read("return 'x'", pos), "Expected point");

	// Numbers are cut, 5400.7 to 5400, and names step by 5400 from East at 0 to North at 16200. In
	// this table -1 marks a refused value, which the loop uses to choose the expected message.
	struct AngleCase {
		const char* code;
		int32_t value;
	} angles[] = {
		{"return 5400.7", 5400}, {"return 'East'", 0}, {"return 'S'", 5400}, {"return 'West'", 10800},
		{"return 'North'", 16200}, {"return unit", 7200}, {"return ghost", 0}, // any record: no live test
		{"return 'x'", -1}, {"return ''", -1}, {"return plain", -1}, {"return true", -1}, {"return", -1},
	};
	for (const AngleCase& c : angles) {
		VEX::Angle angle{-1};
		const char* message = Read(c.code, angle);
		if (c.value < 0)
			EXPECT_STREQ(message, "Expected angle, obj or E, S, W, N") << c.code;
		else
			EXPECT_EQ(message, nullptr) << c.code;
		EXPECT_EQ(angle.value, c.value) << c.code;
	}

	VEX::Easing easing;
	EXPECT_EQ(Read("return 'cubic IN/OUT'", easing), nullptr);
	EXPECT_EQ(easing.value, 3);
	// An unknown name is no error: the read succeeds and writes 0 over the 3 left from before.
	EXPECT_EQ(Read("return 'no such curve'", easing), nullptr);
	EXPECT_EQ(easing.value, 0);
	EXPECT_EQ(Read("return 17", easing), nullptr);
	EXPECT_EQ(easing.value, 17);
	EXPECT_STREQ(Read("return {}", easing), "Integer or string easing expected");
}

TEST_F(GameValues, ElementTables)
{
	std::vector<int> ints{9};
	EXPECT_EQ(Read("return {1, 2.5, 3}", ints), nullptr);
	EXPECT_EQ(ints, (std::vector<int>{1, 2, 3}));
	// The string '2' is refused although Lua could convert it, and the failed read still replaces
	// what ints held.
	EXPECT_STREQ(Read("return {1, '2', 3}", ints), "Expected vector<number>");
	EXPECT_EQ(ints, (std::vector<int>{1, 0, 0})); // the length, the rest at their default
	EXPECT_STREQ(Read("return 1", ints), "Expected vector<number>");
	EXPECT_TRUE(ints.empty());

	std::vector<MOR::StrID> ids;
	EXPECT_EQ(Read("return {'a', 'bc'}", ids), nullptr);
	ASSERT_EQ(ids.size(), 2u);
	EXPECT_STREQ(ids[1].Text(), "bc");
	EXPECT_STREQ(Read("return {'a', 7}", ids), "Expected vector<string>");

	MOR::fat_vector<Point, 2> points;
	EXPECT_EQ(Read("return {p(1, 2, 3), p(4, 5), p(7, 8, 9)}", points), nullptr);
	ASSERT_EQ(points.size(), 3u);
	EXPECT_EQ(points[2], (Point{7, 8, 9}));
	EXPECT_STREQ(Read("return {p(1, 2, 3), {}}", points), "Expected fat_vector<MOR::Point>");
	EXPECT_EQ(points.size(), 2u);
	EXPECT_EQ(points[1], (Point{}));

	std::vector<Point> list;
	Push("return {p(1, 2, 3), p(4, 5)}");
	EXPECT_TRUE(VEX::LuaReadPointArray(L, 1, list));
	EXPECT_EQ(list, (std::vector<Point>{{1, 2, 3}, {4, 5, nInvalidZ}}));
	Push("return {p(1, 2, 3), 5}");
	EXPECT_FALSE(VEX::LuaReadPointArray(L, 1, list));
	EXPECT_EQ(lua_gettop(L), 1);
}

TEST_F(GameValues, ObjectLists)
{
	std::vector<GameObject*> objects{nullptr};
	// Elements are read with metamethods; tables without a record are skipped.
	EXPECT_EQ(Read("return setmetatable({unit, plain}, {__index = function(t, i) return i == 3 and ghost or nil end})",
				  objects),
		nullptr);
	// Element 3 comes from __index and is ghost, dropped because it lacks the game-object flag;
	// element 4 is nil. The null that the vector started with is gone too.
	EXPECT_EQ(objects, (std::vector<GameObject*>{reinterpret_cast<GameObject*>(&m_unit)}));
	EXPECT_STREQ(Read("return {unit, 5, flat}", objects), "Expected table of objects");
	// Reading stops at the 5: unit stays in the output and flat is not reached.
	EXPECT_EQ(objects.size(), 1u);
	EXPECT_STREQ(Read("return 'x'", objects), "Expected table of objects");

	// Pushing skips null records and records without the game-object flag.
	lua_settop(L, 0);
	EXPECT_EQ(VEX::LuaPushObjectArray(L, {reinterpret_cast<GameObject*>(&m_unit), nullptr,
		reinterpret_cast<GameObject*>(&m_ghost), reinterpret_cast<GameObject*>(&m_flat)}), 1);
	ASSERT_EQ(lua_gettop(L), 1);
	EXPECT_EQ(lua_rawlen(L, 1), 2u);
	lua_rawgeti(L, 1, 2);
	EXPECT_EQ(lua_touserdata(L, -1), &m_flat);
}

TEST_F(GameValues, SegmentPoints)
{
	Point out[VEX::kMaxSegmentPoints];
	int count = -1;
	// In a list of points an 'x' is skipped, while two numbers don't fill a triple and fail. 387
	// numbers make 129 triples, one more than the 128 that fit, so like 129 points they fail with
	// a count of 128. The count is written on failure too.
	struct Case {
		const char* code;
		bool ok;
		int count;
	} cases[] = {
		{"return {}", true, 0},
		{"return {p(1, 2, 3), 'x', p(4, 5, 6)}", true, 2},
		{"return {'x'}", false, 0},
		{"return {1, 2}", false, 0},
		{"return {1, 2, 3, '4', 5.9, 6, 7}", true, 2}, // a trailing partial triple is ignored
		{"return {1, 2, 'x'}", false, 0},
		{"local t = {} for i = 1, 128 do t[i] = p(i, 0, 0) end return t", true, 128},
		{"local t = {} for i = 1, 129 do t[i] = p(i, 0, 0) end return t", false, 128},
		{"local t = {} for i = 1, 387 do t[i] = i end return t", false, 128},
		{"return 5", false, 0},
	};
	for (const Case& c : cases) {
		Push(c.code);
		EXPECT_EQ(VEX::LuaReadSegmentPoints(L, out, count), c.ok) << c.code;
		EXPECT_EQ(count, c.count) << c.code;
		EXPECT_EQ(lua_gettop(L), 1) << c.code;
	}
	Push("return {1, 2, 3, '4', 5.9, 6}");
	ASSERT_TRUE(VEX::LuaReadSegmentPoints(L, out, count));
	EXPECT_EQ(out[1], (Point{4, 5, 6}));
}

TEST_F(GameValues, Maps)
{
	std::unordered_map<int32_t, int32_t> ints;
	// Keys are cut as well as values: the 2 under 7.5 lands under 7, and 4.9 becomes 4. So 7 and
	// 7.5 in one table would meet under one key.
	Push("return {[1] = 10, [7.5] = 2, [-3] = 4.9}");
	EXPECT_TRUE(VEX::LuaReadIntMap(L, 1, ints));
	EXPECT_EQ(ints, (std::unordered_map<int32_t, int32_t>{{1, 10}, {7, 2}, {-3, 4}}));
	Push("return {[1] = 10, x = 2}");
	EXPECT_FALSE(VEX::LuaReadIntMap(L, 1, ints));
	EXPECT_EQ(lua_gettop(L), 1);

	std::unordered_map<int32_t, bool> flags;
	// LuaReadIntBoolMap takes no index; the 0 fills the first place because the map is expected
	// second.
	Push("return 0, {[2] = true, [3] = false}");
	EXPECT_TRUE(VEX::LuaReadIntBoolMap(L, flags));
	EXPECT_EQ(flags, (std::unordered_map<int32_t, bool>{{2, true}, {3, false}}));
	Push("return 0, {[2] = 1}");
	EXPECT_FALSE(VEX::LuaReadIntBoolMap(L, flags));

	std::unordered_map<std::string, int32_t> named;
	Push("return {a = 1, bc = 2}");
	EXPECT_TRUE(VEX::LuaReadStringIntMap(L, named));
	EXPECT_EQ(named, (std::unordered_map<std::string, int32_t>{{"a", 1}, {"bc", 2}}));
	Push("return {a = 1, [5] = 2}");
	EXPECT_FALSE(VEX::LuaReadStringIntMap(L, named));
	EXPECT_EQ(lua_gettop(L), 1);
	Push("return 3");
	EXPECT_FALSE(VEX::LuaReadStringIntMap(L, named));
}

TEST_F(GameValues, IntArrays)
{
	int32_t data[256] = {};
	VEX::LuaIntArray array{data, 256, 0, 0};
	// The ten elements don't fill the room for 256, so the read goes on to element 11 and returns
	// a message, yet the ten values and the count are filled in; 10.5 is cut to 10.
	Push("return {1, 2, 3, 4, 5, 6, 7, 8, 9, 10.5}");
	EXPECT_STREQ(VEX::LuaReadIntArray(L, 1, array), "\narg 1, table element 11 - Expected number");
	EXPECT_EQ(array.count, 10);
	EXPECT_EQ(data[9], 10);
	// With room for four the read ends there successfully, and the remaining six elements are
	// ignored.
	array = {data, 4, 0, 0};
	EXPECT_EQ(VEX::LuaReadIntArray(L, 1, array), nullptr);
	EXPECT_EQ(array.count, 4);
	array = {data, 4, 12, 0};
	EXPECT_STREQ(VEX::LuaReadIntArray(L, 1, array), "\narg 1, 12 table elements expected, found 10");
	Push("return 1");
	EXPECT_STREQ(VEX::LuaReadIntArray(L, 1, array), "Expected table");
	EXPECT_EQ(lua_gettop(L), 1);
}

TEST_F(GameValues, RequestParameters)
{
	std::vector<std::pair<std::string, std::string>> pairs;
	// Success doesn't mean that everything was taken: the empty string and the number key are
	// dropped silently, the table value with a log line, and 42.7 becomes the text 42.
	Push("return {a = 'x', n = 42.7, empty = '', [3] = 'skipped', t = {}}");
	EXPECT_EQ(VEX::LuaReadStringPairs(L, 1, pairs), nullptr);
	std::map<std::string, std::string> sorted(pairs.begin(), pairs.end());
	EXPECT_EQ(sorted, (std::map<std::string, std::string>{{"a", "x"}, {"n", "42"}}));
	EXPECT_EQ(log.TakeLines(), "Invalid var 't' value type 'no value'\n");
	Push("return 'x'");
	EXPECT_STREQ(VEX::LuaReadStringPairs(L, 1, pairs), "Expected table");

	std::vector<VEX::LuaFilePart> parts;
	// A lone string is the path; a table gives path, content type and open mode. A missing or
	// empty type becomes binary and a missing mode becomes r. An empty path or a number key drops
	// the entry.
	Push("return {doc = 'a.txt', img = {'b.png', 'image/png'}, raw = {'c.bin', '', 'rb'}, none = {''}, [1] = 'x'}");
	EXPECT_EQ(VEX::LuaReadFileParts(L, 1, parts), nullptr);
	EXPECT_EQ(lua_gettop(L), 1);
	std::map<std::string, std::string> described;
	for (const VEX::LuaFilePart& p : parts)
		described[p.name] = p.path + " " + p.contentType + " " + p.openMode;
	EXPECT_EQ(described, (std::map<std::string, std::string>{
							 {"doc", "a.txt binary r"}, {"img", "b.png image/png r"}, {"raw", "c.bin binary rb"}}));
}

TEST_F(GameValues, CurvePoints)
{
	VEX::CurvePointsStatic<4> curve;
	// A marker that shows whether a table of the wrong length touches the curve. Three points for
	// four slots still return null; only the log tells.
	curve.m_points[0] = {9, 9, 9};
	Push("return {p(0, 0), p(100, 3000), p(200, 1000, 500)}");
	EXPECT_EQ(VEX::LuaReadValue(L, 1, curve), nullptr);
	EXPECT_EQ(curve.m_points[0], (Point{9, 9, 9})); // unchanged
	EXPECT_NE(log.TakeLines().find("Points in lua table not equal to point slots in CurvePoints"), std::string::npos);

	Push("return {p(0, 0), p(100, 3000), p(200, 1000, 500), p(400, 0)}");
	EXPECT_EQ(VEX::LuaReadValue(L, 1, curve), nullptr);
	EXPECT_EQ(curve.m_points[2], (Point{200, 1000, 500}));
	float normalized[4][3];
	// For x, 100 / 400 = 0.25. The 1000.9 is cut to 1000 first, or 3000 / 1000.9 would not give
	// exactly 3.
	curve.GetNormalized(normalized, 0, 1000.9f); // x over the last x, y over 1000
	EXPECT_EQ(normalized[1][0], 0.25f);
	EXPECT_EQ(normalized[1][1], 3);
	EXPECT_EQ(normalized[1][2], 3); // no height: y
	EXPECT_EQ(normalized[2][2], 0.5f);
	// A last x of 0 can't be divided by, so 1000 is used and 100 becomes 0.1.
	curve.m_points[3].x = 0;
	curve.GetNormalized(normalized, 0, 1000);
	EXPECT_EQ(normalized[1][0], 0.1f); // over 1000

	// A non-point element raises a script error.
	lua_settop(L, 0);
	lua_pushcfunction(L, [](lua_State* L) {
		VEX::CurvePointsStatic<2> two;
		VEX::LuaReadValue(L, 1, two);
		return 0;
	});
	// Two elements for two slots: the length matches, so the read gets as far as the 'x'. The
	// chunk runs first and leaves its table as the argument of the function pushed above.
	luaL_loadstring(L, "return {p(1, 2), 'x'}");
	lua_call(L, 0, 1);
	ASSERT_NE(lua_pcall(L, 1, 0, 0), LUA_OK);
	EXPECT_NE(std::string(lua_tostring(L, -1)).find("'point' expected"), std::string::npos);
}

TEST(CurvePacking, PacksToBytesOfTheMaximum)
{
	const VEX::FloatCurve curve{0, 0, 0.25f, 3, 0.75f, 1.5f, 1, 0, 3};
	// From the top, 0x001E comes back as the maximum 3; 3F and BF are x1 and x2, 0.25 and 0.75
	// times 255 cut to 63 and 191; 00 FF 7F 00 are the four y values over the maximum, with 1.5 /
	// 3 * 255 cut to 127.
	EXPECT_EQ(VEX::PackCurvePoints(curve), 0x001E3FBF00FF7F00u);
	VEX::FloatCurve back;
	VEX::UnpackCurvePoints(back, 0x001E3FBF00FF7F00u);
	EXPECT_FLOAT_EQ(back.maximum, 3);
	// Packing loses precision: 0.25 returns as 63 / 255, about 0.247. x0 and x3 have no byte of
	// their own and come back as 0 and 1.
	EXPECT_FLOAT_EQ(back.x1, 63.0f / 255);
	EXPECT_FLOAT_EQ(back.y1, 3);
	EXPECT_FLOAT_EQ(back.y2, 127.0f / 255 * 3);
	EXPECT_EQ(back.x0, 0);
	EXPECT_EQ(back.x3, 1);
	// A zero maximum packs its y bytes as 0.
	EXPECT_EQ(VEX::PackCurvePoints({0, 1, 0.5f, 1, 0.5f, 1, 1, 1, 0}), 0x00007F7F00000000u);
}

} // namespace
