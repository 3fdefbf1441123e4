// Volumes: the list their records keep, and the script functions that
// enumerate, test and walk them, on the small flat path map.
#include "VEX/world/geVolume.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/objects/luaGameObject.h"
#include "tests/VEX/pathfinding/pathMapTestSupport.h"
#include "tests/VEX/script/scriptLibTestSupport.h"
#include "tests/VEX/world/mapTestConstants.h"

namespace {

using namespace VEX;
using MOR::Box;
using test::RunIn;
using test::Z;
constexpr uint32_t kVolumeMask = 1u << ComponentBit::Volume;

// Fixture that adds classes and an emptied g_VolumeList to the base's map and script state, so
// each test enumerates just the volumes it makes. Test objects are reachable both by pointer and
// as script globals.
class Volumes : public test::PathMapTest {
protected:
	void SetUp() override
	{
		PathMapTest::SetUp();
		// Volumes another test left behind stay out of these enumerations.
		m_others = std::exchange(g_VolumeList, {});
		// Hall and 1200 have Room as an ancestor, so a search for Room finds volumes of all three.
		// The class named by digits is there because EnumVolumes also takes a number as a class
		// name.
		m_room = MakeClass("Room");
		m_hall = MakeClass("Hall", "{__ancestors = {Room = true}}");
		m_thing = MakeClass("Thing");
		m_numbered = MakeClass("1200", "{__ancestors = {Room = true}}");
	}
	void TearDown() override
	{
		// The script globals go before the base tears down the objects they refer to.
		test::RunIn(L, "a, b, c, w, seen = nil");
		PathMapTest::TearDown();
		// The base's teardown must have released every volume of the test. This has to be checked
		// before the saved handles return, since they would make the list non-empty again.
		EXPECT_TRUE(g_VolumeList.empty());
		g_VolumeList = std::move(m_others);
	}

	// An object of the class at pos, bound to the script global name.
	GameObject* Object(const char* name, uint16_t cls, uint32_t mask, const MOR::Point& pos = {600, 600, Z})
	{
		GameObject* object = GameObject::Create(cls, pos, mask);
		EXPECT_NE(object, nullptr);
		PushObjectTable(L, object);
		lua_setglobal(L, name);
		return object;
	}
	GameObject* Volume(const char* name, const Box& box, uint16_t cls = 0)
	{
		// Class 0 stands for Room. The box is written straight into the component, not through
		// SetVolumeBox.
		GameObject* object = Object(name, cls ? cls : m_room, kVolumeMask);
		object->GetComponentVolume()->m_box = box;
		return object;
	}
	static void FreeDestroyed()
	{
		// The tests rely on the records of destroyed objects having left the list once these four
		// passes are done.
		for (int i = 0; i < 4; ++i)
			FreeDestroyedObjects();
	}
	// The listed objects in list order, each handle turned from an arena offset into a pointer.
	// Nothing is filtered, so a destroyed object stays in the result until its record is freed.
	std::vector<GameObject*> List() const
	{
		std::vector<GameObject*> objects;
		for (uint32_t handle : g_VolumeList)
			objects.push_back(ObjectArena::FromOffset<GameObject>(handle));
		return objects;
	}
	// Runs each script and compares its log with the expected report; an empty report means that
	// no script error may be logged. A reported error does not end the script, so RunIn must
	// return an empty string either way, and a check around the failing call still sees how many
	// values came back.
	void RunCases(std::initializer_list<test::ScriptCase> cases)
	{
		for (const test::ScriptCase& c : cases) {
			SCOPED_TRACE(c.code);
			// Drops what earlier cases logged, so that an old error cannot satisfy or spoil this
			// one.
			m_log.Take();
			EXPECT_EQ(test::RunIn(L, c.code), "");
			const std::string out = m_log.TakeLines();
			// The line break after the report makes the message match to its end, not just as a
			// prefix.
			if (*c.report)
				EXPECT_NE(out.find(std::string("[LUA ERROR] ") + c.report + "\n"), std::string::npos) << out;
			else
				EXPECT_EQ(out.find("[LUA ERROR]"), std::string::npos) << out;
		}
	}

	test::LogCapture m_log;
	uint16_t m_room = 0, m_hall = 0, m_thing = 0, m_numbered = 0;

private:
	std::vector<uint32_t> m_others;
};

TEST_F(Volumes, TheListHoldsEachRecordFromInitToReleaseAndFillsAGapWithTheLast)
{
	GameObject* a = Volume("a", {{0, 0, 0}, {1200, 1200, 700}});
	GameObject* b = Volume("b", {{0, 0, 0}, {1200, 1200, 700}});
	GameObject* c = Volume("c", {{0, 0, 0}, {1200, 1200, 700}});
	ASSERT_EQ(List(), (std::vector<GameObject*>{a, b, c}));

	// A fresh record is empty, without z.
	GameObject* fresh = Object("w", m_room, kVolumeMask);
	EXPECT_EQ(fresh->GetComponentVolume()->m_box, (Box{{0, 0, Z}, {0, 0, Z}}));
	EXPECT_EQ(fresh->GetComponentVolume()->m_reverbIndex, 0);
	fresh->Destroy(false);

	// A destroyed volume is skipped at once and leaves the list when its
	// record is freed.
	a->Destroy(false);
	ASSERT_EQ(RunIn(L, "check(#EnumVolumes() == 2)"), "");
	FreeDestroyed();
	// The list was a, b, c, fresh, with a and fresh to go. If a goes first, fresh fills its place
	// and c then replaces fresh; if fresh goes first, c moves straight into a's place. Both orders
	// end as c, b.
	EXPECT_EQ(List(), (std::vector<GameObject*>{c, b}));

	// A new record of other components takes the box, the reverb index and
	// the old record's place; a new record without the component leaves the
	// list with the old one.
	c->GetComponentVolume()->m_reverbIndex = 7;
	// The change returns another object, and the checks go on with that one. It must stand in c's
	// old slot at once, before the old record is freed.
	GameObject* moved = c->ChangeComponents(kVolumeMask | 1u << ComponentBit::CustomData);
	EXPECT_EQ(List(), (std::vector<GameObject*>{moved, b}));
	EXPECT_EQ(moved->GetComponentVolume()->m_box, (Box{{0, 0, 0}, {1200, 1200, 700}}));
	EXPECT_EQ(moved->GetComponentVolume()->m_reverbIndex, 7);
	EXPECT_EQ(b->ChangeComponents(0)->GetComponentVolume(), nullptr);
	// Enumeration leaves b out right after the change, although its old record goes only with the
	// freeing below.
	ASSERT_EQ(RunIn(L, "check(#EnumVolumes() == 1)"), "");
	FreeDestroyed();
	EXPECT_EQ(List(), (std::vector<GameObject*>{moved}));
}

TEST_F(Volumes, PointsAndBoxesAreInsideByTheHalfOpenBox)
{
	// The slab area counts whole 1200 by 1200 slabs: b has 2 * 3 = 6, while c is one unit too
	// narrow and has 0. With Z as both its bottom and top, b has no z range.
	Volume("a", {{0, 0, 0}, {1200, 1200, 700}});
	Volume("b", {{0, 0, Z}, {2400, 3600, Z}});
	Volume("c", {{0, 0, 0}, {1199, 1200, 700}});
	Object("w", m_room, 0);
	// Lower bounds are inside and upper bounds outside, so x = 0 is in a and x = 1200 is not. A
	// point without z passes a's z range, but a box without z does not. A rejected call returns no
	// values, which select('#') counts as 0, and the 2D variants report errors under the name of
	// the plain function.
	RunCases({
		{"check(IsPointInVolume(a, point(0, 0, 0)) and not IsPointInVolume(a, point(1200, 0, 0)))", ""},
		{"check(not IsPointInVolume(a, 600, 600, 700) and IsPointInVolume(a, 600, 600))", ""},
		{"check(IsPointInVolume(b, 600, 600, 5000) and not IsPointInVolume(b, -1, 0))", ""}, // b has no z range
		{"check(IsPointInVolume2D(a, point(600, 600, 9999)) and not IsPointInVolume2D(a, 600, 1200))", ""},
		{"check(IsPointInVolume(a, w))", ""}, // an object's position
		{"check(not IsBoxInVolume2D(a, box(1200, 0, 2400, 1200)) and IsBoxInVolume2D(a, box(1199, 0, 2400, 1200)))", ""},
		{"check(IsBoxInVolume(a, box(-100, -100, -100, 100, 100, 100)) and IsBoxInVolume(a, box(1, 1, 1, 2, 2, 2)))", ""},
		{"check(not IsBoxInVolume(a, box(0, 0, 700, 1200, 1200, 1400)) and not IsBoxInVolume(a, box(0, 0, 1200, 1200)))", ""},
		{"check(GetVolumeSlabArea(b) == 6 and GetVolumeSlabArea(c) == 0)", ""},
		{"check(GetVolumeBox(a) == box(0, 0, 0, 1200, 1200, 700) and GetVolumeSubdiv(a, 5) == GetVolumeBox(a))", ""},
		{"check(GetVolumeSubdivCount(a) == 1)", ""},
		{"SetVolumeBox(c, box(0, 0, 1200, 1200)) check(GetVolumeSlabArea(c) == 1)", ""},
		{"check(select('#', IsPointInVolume(w, 0, 0)) == 0)", "VEX::l_IsPointInVolume: Expected luaGameObject component"},
		{"check(select('#', IsPointInVolume2D(a, 1, 2, 3)) == 0)", "VEX::l_IsPointInVolume: Invalid Number of Arguments"},
		{"IsPointInVolume(a, 'x')", "VEX::l_IsPointInVolume: Expected point"},
		{"IsBoxInVolume2D(a, point(0, 0))", "VEX::l_IsBoxInVolume: Expected box"},
		{"GetVolumeSlabArea({})", "VEX::l_GetVolumeSlabArea: Expected luaGameObject"},
		{"GetVolumeBox(a, 1)", "VEX::l_get: Invalid Number of Arguments"},
		{"SetVolumeBox(a, 1)", "VEX::l_set: Expected box"},
		{"SetVolumeReverbIndex(a, 'x')", "VEX::l_set: Expected number"},
		{"GetVolumeSubdiv(a)", "VEX::l_GetVolumeSubdiv: Invalid Number of Arguments"},
	});
	// The index wraps instead of saturating: 2^32 + 5 is stored as 5.
	ASSERT_EQ(RunIn(L, "SetVolumeReverbIndex(a, 2^32 + 5)"), "");
	// The comma operator pushes the global before the conversion reads the top of the stack; the
	// pop below removes it.
	GameObject* a = LuaToLiveGameObject((lua_getglobal(L, "a"), LuaToCObject(L, -1)));
	lua_pop(L, 1);
	EXPECT_EQ(a->GetComponentVolume()->m_reverbIndex, 5);
}

TEST_F(Volumes, EnumerationFindsVolumesByLocationClassAndCallback)
{
	// In ground area a is four slabs, b and c one each. b lies inside a, and c begins at x = 2400,
	// where both of them end, so a point at exactly 2400 belongs to c alone.
	Volume("a", {{0, 0, 0}, {2400, 2400, 700}});
	GameObject* b = Volume("b", {{1200, 0, 0}, {2400, 1200, 700}}, m_hall);
	Volume("c", {{2400, 0, 0}, {3600, 1200, 700}}, m_numbered);
	// Only b carries this flag, so only b passes the 'sync' filter.
	b->SetGameFlags(gofSyncObject);
	// w stands on the wall line x = 2400 between b and c.
	GameObject* wall = Object("w", m_thing, 0, {2400, 600, Z});
	wall->SetGameFlags(gofOnTerrain);
	// Turns a result into text: the letter for a single volume, the letters in order for a list,
	// 'nil' for nothing. Single volumes are compared first because a volume is itself a table and
	// would otherwise be walked as a list.
	ASSERT_EQ(RunIn(L, "function names(r) "
					   "  local function n(v) return v == a and 'a' or v == b and 'b' or v == c and 'c' or '?' end "
					   "  if r == nil or r == a or r == b or r == c then return r and n(r) or 'nil' end "
					   "  local t = {} for i, v in ipairs(r) do t[i] = n(v) end return table.concat(t, ' ') "
					   "end"),
			  "");
	// The segment from (600, 1800) to (3000, 600) falls one unit for every two along x. It is at y
	// 1200 where x is 1800, then runs through b, and enters c at y 900. The triangle stays at y
	// 1800 and above, beyond b's end at 1200, so it meets a alone.
	struct Case {
		const char* call;
		const char* seen;
	} cases[] = {
		{"EnumVolumes()", "a b c"},
		{"EnumVolumes(point(1800, 600))", "nil"}, // a point without z meets no z range
		{"EnumVolumes(point(1800, 600, 0))", "a b"},
		{"EnumVolumes(point(2400, 600, 699))", "c"},
		{"EnumVolumes('Room', 1800, 600, 0)", "a b"},
		{"EnumVolumes('Hall', 1800, 600, 0)", "b"},
		{"EnumVolumes(1200, 3000, 600, 0)", "c"}, // the class "1200", then a point
		{"EnumVolumes(1200, 1800, 600, 0)", "nil"},
		{"EnumVolumes(point(1800, 600, 0), 'sync')", "b"},
		{"EnumVolumes(box(0, 0, 0, 1300, 100, 1))", "a b"},
		{"EnumVolumes(box(0, 0, 1300, 100))", "nil"},        // no z range
		{"EnumVolumes(box(-5, -5, 19200, 19300))", "a b c"}, // covers the map
		{"EnumVolumes(w)", "a b"},                           // looked up at x = 2100
		{"EnumVolumes(w, 10800)", "c"},                      // at x = 2700
		{"EnumVolumes(w, -10800)", "c"},
		{"EnumVolumes(point(600, 1800), point(3000, 600))", "a b c"},               // a segment
		{"EnumVolumes(point(600, 1800), 1300, 1900, point(600, 2300))", "a"},      // a triangle
		{"EnumVolumes(point(1800, 600, 0), function(v) return v ~= a end)", "b"},
		{"EnumVolumes(function(v, x) return v == x end, c)", "c"},
		{"EnumVolumes(function(v) if v == a then return v.none.none end end)", "a"}, // a failed call keeps it
		{"EnumVolumes(point(1800, 600, 0), 'smallest')", "b"},
		{"EnumVolumes('Room', 'smallest')", "b"}, // c's area equals b's: the earlier
		{"EnumVolumes('Room', 'smallest', function(v) return v ~= b end)", "c"},
		{"EnumVolumes('Room', 'smallest', function() end)", "nil"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.call);
		ASSERT_EQ(RunIn(L, (std::string("seen = names(") + c.call + ")").c_str()), "");
		lua_getglobal(L, "seen");
		EXPECT_STREQ(lua_tostring(L, -1), c.seen);
		lua_pop(L, 1);
	}
	// names() cannot tell a missing result from a nil one, so these cases count the values: a
	// search without a hit returns none, while 'smallest' without a hit returns one nil.
	RunCases({
		{"check(select('#', EnumVolumes(function() return false end)) == 0)", ""},
		{"check(select('#', EnumVolumes(point(1800, 600))) == 0)", ""},
		{"check(select('#', EnumVolumes('Room', 'smallest', function() end)) == 1)", ""},
		{"check(select('#', EnumVolumes('Room', 1, 'x')) == 0)", "VEX::l_EnumVolumes: !\"Expected box, point or coordinates\""},
		{"EnumVolumes(point(0, 0), 5, {})", "VEX::l_EnumVolumes: !\"Expected box, point or coordinates\""},
		{"EnumVolumes(point(0, 0), 'largest')", "VEX::l_EnumVolumes: strcmp(pOne, \"smallest\") == 0"},
		{"EnumVolumes(point(0, 0), 'sync', 'smallest', {})", "VEX::l_EnumVolumes: !\"Expected a callback\""},
		{"EnumVolumes({}, nil, nil)", "VEX::l_EnumVolumes: !\"Expected a callback\""},
	});
	// TearDown does not clear this helper, so it is removed here.
	test::RunIn(L, "names = nil");
}

TEST_F(Volumes, DeletingVolumesInsideACallbackLeavesThemOut)
{
	Volume("a", {{0, 0, 0}, {1200, 1200, 700}});
	Volume("b", {{0, 0, 0}, {2400, 1200, 700}});
	// Lets a script destroy an object in the middle of an enumeration.
	lua_register(L, "Delete", [](lua_State* state) {
		LuaToLiveGameObject(LuaToCObject(state, 1))->Destroy(false);
		return 0;
	});
	// The callback accepts both volumes, but its call for a destroys b. b must then be missing
	// from the result, or the script would receive a dead object.
	ASSERT_EQ(RunIn(L, "local r = EnumVolumes(function(v) if v == a then Delete(b) end return true end) "
					   "check(#r == 1 and r[1] == a)"),
			  "");
	lua_pushnil(L);
	lua_setglobal(L, "Delete");
}

TEST_F(Volumes, WalksVisitSlabCentresPassCellsAndTheBox)
{
	Volume("a", {{0, 0, 700}, {2400, 1200, 1400}});
	Volume("b", {{0, 0, Z}, {1800, 1200, Z}});
	Block(0, 0, 0, 10); // pass column 0: x 300 .. 900
	// Level 1 gets a single passable cell. Pass cell n is centred at 600 + 600 * n, so (2, 0) is
	// the point (1800, 600).
	m_realm.m_terrain->GetPassLevelGrid(1)->SetValue(2, 0, 1);
	// A true result from the callback ends the walk and is returned; arguments after the callback
	// are handed to it behind the coordinates. A voxel walk that runs to its end returns false,
	// while the box and pass walks return no values. The pass walk takes cells the box reaches
	// into: column 2 spans 1500 to 2100 and is visited for b, though its centre, 1800, is on b's
	// excluded edge.
	RunCases({
		{"seen = {} check(ForEachVolumeVoxel(a, function(x, y, z, t) t[#t + 1] = x .. ',' .. y .. ',' .. z end, seen) == false) "
		 "check(table.concat(seen, ' ') == '600,600,700 1800,600,700')",
			""},
		{"check(ForEachVolumeVoxel(a, function(x) return x == 1800 end))", ""},
		{"check(ForEachVolumeVoxel(b, function(x, y, z) return z == 2147483647 end))", ""},
		{"check(ForEachVolumeBox(a, function(...) return table.concat({...}, ',') == '0,0,700,2400,1200,1400,9' end, 9))", ""},
		{"check(select('#', ForEachVolumeBox(a, function() return false end)) == 0)", ""},
		// b lies on the ground grid: cells 0 .. 2 by 0 .. 1 of 600 from 300, column 0 blocked.
		{"seen = {} check(select('#', ForEachVolumePassPos(b, 0, function(x, y) seen[#seen + 1] = x .. ',' .. y end)) == 0) "
		 "check(table.concat(seen, ' ') == '1200,600 1800,600 1200,1200 1800,1200')",
			""},
		{"check(ForEachVolumePassPos(b, 0, function(x, y) return y == 1200 end))", ""},
		// a's floor is level 1, whose grid has the one cell (2, 0); level 2 has no grid.
		{"seen = {} ForEachVolumePassPos(a, 0, function(x, y, z) seen[#seen + 1] = x .. ',' .. y .. ',' .. z end) "
		 "check(table.concat(seen, ' ') == '1800,600,700')",
			""},
		{"SetVolumeBox(a, box(0, 0, 1400, 2400, 1200, 2100)) "
		 "check(select('#', ForEachVolumePassPos(a, 0, function() return true end)) == 0)",
			""},
		{"ForEachVolumePassPos(a, 1, print)", "VEX::l_ForEachVolumePassPos: pPFContext"},
		{"ForEachVolumePassPos(w, 0, print)", "VEX::l_ForEachVolumePassPos: Expected luaGameObject"},
		{"ForEachVolumeVoxel(a, 5)", "VEX::l_ForEachVolumeVoxel: Expected function"},
		{"ForEachVolumeBox(a)", "VEX::l_ForEachVolumeBox: Invalid Number of Arguments"},
	});
	// Until here w was nil and failed as no object at all. Now it is an object without the volume
	// component, which fails at a later check with another message.
	Object("w", m_room, 0);
	RunCases({{"ForEachVolumePassPos(w, 0, print)", "VEX::l_ForEachVolumePassPos: pVolume"}});
}

} // namespace
