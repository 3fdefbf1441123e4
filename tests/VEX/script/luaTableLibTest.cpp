// The engine's table functions and the class-system fast paths as scripts
// use them: sorts and nearest searches, counting and searching, weighted
// choice, maintenance, comparisons, key paths and property objects.
#include "MOR/math/crRandom.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "MOR/core/appRegistry.h"
#include "tests/VEX/objects/geMapTestSupport.h"
#include "testSupport.h"
#include "tests/VEX/script/scriptLibTestSupport.h"

#include <gtest/gtest.h>

namespace {

class TableLib : public test::ScriptLibTest {
protected:
	void SetUp() override
	{
		VEX::RegisterLuaModules(L);
		// Held until TearDown puts it back, so that draws made by these scripts do not change the
		// random sequence of later tests.
		m_seed = MOR::AsyncGetSeed();
	}
	void TearDown() override { MOR::AsyncSetSeed(m_seed); }

	int64_t m_seed = 0;
};

TEST_F(TableLib, SortsByFieldPathAndByDistance)
{
	// The names after the table form a path, so 'p', 'v' sorts by t[i].p.v. The 300 keys (919,
	// 838, 757, ...) are all distinct and out of order. Height separates the two distance sorts:
	// from the origin, point(0, 0, 500) is 0 away in 2D and 500 in 3D, so it comes before point(0,
	// 300, 0) in the one and after it in the other. Arguments are checked even for an empty table,
	// and a nil that is passed explicitly counts as an argument.
	RunCases({
		{"local t = {{a = 2}, {a = 1}, {a = 3}} table.sortby_field(t, 'a') check(t[1].a == 1 and t[2].a == 2 and t[3].a == 3) "
		 "table.sortby_field_descending(t, 'a') check(t[1].a == 3 and t[3].a == 1)",
			""},
		{"local t = {} for i = 1, 300 do t[i] = {p = {v = (i * 7919) % 1000}} end table.sortby_field(t, 'p', 'v') "
		 "for i = 2, 300 do check(t[i - 1].p.v <= t[i].p.v) end",
			""},
		{"local t = {{a = 1}} table.sortby_field(t, 'a') table.sortby_field({}, 'a') check(t[1].a == 1)", ""},
		{"table.sortby_field({}, nil)", "VEX::l_table_sortby: lua_type(L, 2) != LUA_TNIL"},
		{"local t = {point(5000, 0), point(0, 10), point(0, 0, 100), point(-300, 0)} table.sortby_dist(t, point(0, 0, 0)) "
		 "check(t[1] == point(0, 10) and t[2] == point(0, 0, 100) and t[3] == point(-300, 0) and t[4] == point(5000, 0))",
			""},
		{"local t = {point(0, 0, 500), point(0, 300, 0)} table.sortby_dist2D(t, point(0, 0, 0)) check(t[1] == point(0, 0, 500)) "
		 "table.sortby_dist(t, point(0, 0, 0)) check(t[1] == point(0, 300, 0))",
			""},
		{"local t = {point(1, 1), point(9, 9), point(1, 1)} table.sortby_dist(t, point(0, 0)) "
		 "check(table.sortby_dist_err(t) == 2) check(table.sortby_dist_err({point(1, 1), point(2, 2)}) == nil)",
			""},
		{"table.sortby_dist({}, point(0, 0), 5)", "VEX::l_table_sortby_dist: Expected boolean or nil"},
		{"table.sortby_dist({}, nil)", "VEX::l_table_sortby_dist: Expected point"},
		{"table.sortby_dist({})", "VEX::l_table_sortby_dist: Invalid Number of Arguments"},
		{"table.sortby_dist({point(1, 1)}, InvalidPos())", "VEX::l_table_sortby_dist: pt.IsValid()"},
		{"table.sortby_dist_err({}, nil)", "VEX::l_table_sortby_dist_err: Invalid Number of Arguments"},
	});
	// An element without the field is not reported like a bad argument: Lua's own comparison
	// raises, and the error reaches the caller.
	ExpectRaises({
		{"table.sortby_field({{a = 1}, {}, {a = 2}}, 'a')", "attempt to compare nil with number"},
	});
}

TEST_F(TableLib, NearestAndFarthestKeepTheLowestIndexOnTies)
{
	// Entries that have no position, here 'x' and the invalid point, are passed over but still
	// count in the index. From the origin, the point at (300, 400) is 500 away and wins in 3D at
	// index 3, while the one at height 1000 wins in 2D with distance 0. With nothing to measure no
	// values come back at all. A nil after two coordinates stands for a missing height, but after
	// a point it is one argument too many.
	RunCases({
		{"local t = {point(5, 0), point(-5, 0)} local e, i, d = table.closest(t, 0, 0) check(e == t[1] and i == 1 and d == 5) "
		 "local f, j = table.farthest(t, 0, 0) check(f == t[1] and j == 1)",
			""},
		{"local t = {'x', point(0, 0, 1000), point(300, 400, 0), InvalidPos()} "
		 "local _, i, d = table.closest(t, point(0, 0, 0)) check(i == 3 and d == 500) "
		 "local _, j, d2 = table.closest2D(t, point(0, 0, 0)) check(j == 2 and d2 == 0) "
		 "local _, k = table.farthest2D(t, 0, 0, 0) check(k == 3)",
			""},
		{"check(select('#', table.closest({'a', 1}, 0, 0)) == 0 and select('#', table.closest(nil, point(0, 0))) == 0) "
		 "check(table.closest({point(1, 1)}, 0, 0, nil) ~= nil)",
			""},
		{"table.closest({point(1, 1)}, point(0, 0), nil)", "VEX::l_table_dist: Invalid Number of Arguments"},
		{"table.closest({point(1, 1)}, 0)", "VEX::l_table_dist: Invalid Number of Arguments"},
		{"table.closest({point(1, 1)}, 0, 'y')", "VEX::l_table_dist: Expected number"},
	});
}

TEST_F(TableLib, CountsAndSearches)
{
	// The i variants look at the array part only: in {1, 2, 2, x = 2} count finds three 2s and
	// icount two. Arguments after a callback are handed on to it, so with a limit of 1 the entries
	// with k = 1 and k = 2 count and the empty one does not. A non-table entry ends a field count
	// with a report, keeping the 1 reached so far. ifind matches the leading array values of each
	// entry and skips booleans; without any values it takes the first table, here at index 2.
	RunCases({
		{"local t = {1, 2, 2, x = 2} check(table.count(t) == 4 and table.icount(t) == 3 and table.count(t, 2) == 3 "
		 "and table.icount(t, 2) == 2 and table.count(nil) == 0)",
			""},
		{"local t = {{k = 1}, {k = 2}, {}} check(table.icount(t, 'k', 1) == 1 and table.count(t, 'k', nil, 1) == 1) "
		 "check(table.count(t, function(i, v, lim) return (v.k or 0) >= lim end, 1) == 2)",
			""},
		{"check(table.icount({{k = 1}, 5, {k = 1}}, 'k', 1) == 1)", "Table expected"},
		{"local t = {10, 20, 30} check(table.findfirst(t, function(i, v, min) return v > min end, 15) == 2) "
		 "check(table.find(t, 30) == 3 and table.find(t, 5) == nil and table.find(nil, 1) == nil)",
			""},
		{"local t = {true, {k = 'a'}, {k = 'b'}} check(table.find(t, 'k', 'b') == 3)", ""},
		{"check(table.find({{k = 1}, 5}, 'k', 2) == nil)",
			"table.find: Table must only contain other tables (or bools which are ignored)"},
		{"check(table.find({1}) == nil)", "VEX::l_table_find: lua_gettop(L) >= 2"},
		{"local t = {false, {1, 'a'}, {2, 'b'}} local e, i = table.ifind(t, 2) check(e == t[3] and i == 3) "
		 "local f, j = table.ifind(t) check(j == 2) check(table.ifind(t, 2, 'c') == nil)",
			""},
		{"check(table.ifind({7}) == nil)", "table.ifind: Table must only contain other tables (or bools which are ignored)"},
		{"check(table.findfirst({}, 5) == nil)", "VEX::l_table_findfirst: lua_type(L, 2) == LUA_TFUNCTION"},
	});
}

TEST_F(TableLib, FgetWalksPathsAndCallsMethodsSafely)
{
	// '()' calls the field just reached as a method of the table it came from; '(' starts an
	// argument list, whose ')' may be left out when the call is the last step. The g example gives
	// 3 + 1 + 2 = 6 in field v. A path that breaks off, or a method that fails, yields no values
	// rather than nil, which is why select('#') is checked; the failure itself is logged.
	RunCases({
		{"local o = {a = {b = 5}} check(table.fget(o, 'a', 'b') == 5 and table.fget(o, 'x', 'b') == nil "
		 "and rawequal(table.fget(o), o) and select('#', table.fget(o, 'x', 'b')) == 0)",
			""},
		{"local o = {n = 3, f = function(self) return self.n * 2 end, g = function(self, a, b) return {v = self.n + a + b} end} "
		 "check(table.fget(o, 'f', '()') == 6 and table.fget(o, 'g', '(', 1, 2, ')', 'v') == 6 "
		 "and table.fget(o, 'g', '(', 1, 2).v == 6)",
			""},
		{"local o = {f = function() local x x.y = 1 end} check(select('#', table.fget(o, 'f', '()')) == 0)",
			"[string \"local o = {f = function() local x x.y = 1 end...\"]:1: attempt to index a nil value (local 'x')"},
	});
}

TEST_F(TableLib, WeightedChoiceIsReproducibleFromItsSeed)
{
	// The results are the element, its index and the seed to go on with. A lone candidate needs no
	// draw, so seed 7 comes back unchanged, while a draw among ten moves 99 on. Zero weights are
	// never chosen, and a total of zero chooses nothing. The negative weight is reported and then
	// counts for nothing, which leaves 2 as the one possible result. In Lua 0 is true, so the
	// weight function does return 0 for 3.
	RunCases({
		{"local e, i, s = table.weighted_rand({5}) check(e == 5 and i == 1 and s == nil)", ""},
		{"local e = {w = 3} local a, i, s = table.weighted_rand({e}, 'w', 7) check(a == e and i == 1 and s == 7)", ""},
		{"local a, i, s = table.weighted_rand({0, 0}) check(a == nil and i == nil and s == nil)", ""},
		{"local t = {} for i = 1, 10 do t[i] = {w = i} end local a, i, s = table.weighted_rand(t, 'w', 99) "
		 "local b, j, s2 = table.weighted_rand(t, 'w', 99) check(a == b and i == j and s == s2 and s ~= 99)",
			""},
		{"for n = 1, 100 do local e = table.weighted_rand({1, 0, 5}) check(e == 1 or e == 5) end "
		 "for n = 1, 50 do local e = table.weighted_rand({3, 4}, function(v) return v == 3 and 0 or 2 end) check(e == 4) end",
			""},
		{"check(table.weighted_rand({-5, 2}) == 2)", "Weight must be a positive number!"},
		{"check(table.weighted_rand({1}, function() return 'x' end) == nil)", "Weight function must return a number!"},
		{"local t = {} for i = 1, 4097 do t[i] = 1 end check(table.weighted_rand(t) == nil)",
			"VEX::l_table_weighted_rand: #t <= 4096"},
		{"check(table.weighted_rand({1}, nil, 'x') == nil)",
			"VEX::l_table_weighted_rand: nTop < 3 || lua_type(L, 3) == LUA_TNUMBER"},
	});
	// Both elements are reported, one line each.
	log.Take();
	// An explicit nil weight is not the same as leaving it out: the elements are then expected to
	// be tables. Neither number qualifies, so nothing is chosen and seed 11 comes back unused.
	EXPECT_EQ(test::RunIn(L, "local a, i, s = table.weighted_rand({1, 2}, nil, 11) check(a == nil and i == nil and s == 11)"), "");
	const std::string out = log.TakeLines();
	const std::string line = "[LUA ERROR] Table elements should be tables!\n";
	const size_t first = out.find(line);
	ASSERT_EQ(first, 0u) << out;
	const size_t second = out.find(line, first + 1);
	ASSERT_NE(second, std::string::npos) << out;
	// After the two expected lines no further error of any kind may follow.
	EXPECT_EQ(out.find("[LUA ERROR]", second + 1), std::string::npos) << out;
}

TEST_F(TableLib, MaintenanceCopiesAndComparisons)
{
	// The third argument of equal_values is how many levels of nested tables are compared by
	// content: at 0 they must be the same table, at -1 there is no limit, so tables that contain
	// themselves end in a report and nil. Its fourth argument tolerates keys that only the first
	// table has. append keeps existing keys unless told to overwrite. set_values goes through
	// __newindex and rawset_values does not, so the log holds one entry while b lands in p itself.
	// iclear removes from the given index to the end and takes -5 as the start.
	RunCases({
		{"local t = setmetatable({a = 1, 2}, {}) table.clear(t) check(next(t) == nil and getmetatable(t)) "
		 "local u = {1, 2, x = 3} table.clear(u, true) check(next(u) == nil)",
			""},
		{"local t = {1, 2, 3, 4} table.iclear(t, 3) check(#t == 2) table.iclear(t, -5) check(#t == 0)", ""},
		{"check(table.iequal({1, 2}, {1, 2}) == true and select('#', table.iequal({1}, {1, 2})) == 0 "
		 "and select('#', table.iequal({1}, {2})) == 0)",
			""},
		{"check(table.equal_values({{1}}, {{1}}) == false and table.equal_values({{1}}, {{1}}, 1) "
		 "and table.equal_values({{1}}, {{1}}, -1) and table.equal_values(nil, false)) "
		 "check(table.equal_values({a = 1, b = 2}, {a = 1}, 0, true) and not table.equal_values({a = 1, b = 2}, {a = 1}))",
			""},
		{"local a, b = {}, {} a.s = a b.s = b check(table.equal_values(a, b, -1) == nil)",
			"table.equal_values: tables nested too deeply"},
		{"local t = table.append({a = 1}, {a = 2, b = 3}) check(t.a == 1 and t.b == 3) "
		 "local u = table.append({a = 1}, {a = 2, b = 3}, true) check(u.a == 2 and u.b == 3) "
		 "check(table.overwrite({a = 1}, {a = 5}).a == 5 and table.append(7, {}) == 7)",
			""},
		{"local s = {1, {2, {3}}, x = 1} local c = table.icopy(s) check(c[2] == s[2] and c.x == nil) "
		 "local d = table.icopy(s, true) check(d[2] ~= s[2] and d[2][2][1] == 3 and d[2][2] ~= s[2][2])",
			""},
		{"local r = table.invert({'x', 'y'}) check(r.x == 1 and r.y == 2 and next(table.invert(5)) == nil)", ""},
		{"local k = table.keys({c = 1, a = 2, b = 3, [1] = 0}, true) check(#k == 4 and k[1] == 1 and k[2] == 'a' and k[4] == 'c') "
		 "check(#table.keys({}) == 0)",
			""},
		{"local d, s = {}, {a = 1, b = 2, c = 3} table.set_values(d, s, 'a', 'c') check(d.a == 1 and d.b == nil and d.c == 3) "
		 "local log = {} local p = setmetatable({}, {__newindex = function(t, k, v) log[#log + 1] = k end}) "
		 "table.set_values(p, s, 'a') table.rawset_values(p, s, 'b') check(#log == 1 and rawget(p, 'b') == 2)",
			""},
		{"table.set_values({}, 1, 'a')",
			"VEX::l_table_set_values: lua_type(L, 1) == LUA_TTABLE && lua_type(L, 2) == LUA_TTABLE"},
		{"local t = {1, 'a'} check(rawequal(table.validate(t), t) and #t == 0 and table.validate(5) == 5)", ""},
	});
}

TEST_F(TableLib, CompareComputeAndArrayHelpers)
{
	// compare goes into nested tables without being asked and also wants equal metatables, unless
	// the fourth argument waives that. compute follows keys; on meeting a function it calls it
	// with the value reached and the remaining arguments, 4 + 1 + 2 = 7, and passes on all its
	// results. A table used as a step is indexed with the value, so 'k' becomes 3. SetArray does
	// not shorten a longer target. Light userdata share one metatable in Lua, so the result is
	// stored and the metatable removed before the check can raise.
	RunCases({
		{"check(compare({1, {2}}, {1, {3}}) == false and compare({1, {2}}, {1, {3}}, 2) and compare({1}, {2}, 1)) "
		 "local t = {} check(compare(t, t) and compare({a = {b = {1}}}, {a = {b = {1}}}))",
			""},
		{"local m1, m2 = {}, {} local a, b = setmetatable({1}, m1), setmetatable({1}, m2) "
		 "check(not compare(a, b) and compare(a, b, nil, true) and not compare({1, 2}, {1}))",
			""},
		{"local a, b = {}, {} a.s = a b.s = b check(compare(a, b) == nil)", "VEX::l_compare: tables refer back to themselves"},
		{"local t = {a = {b = 4}} check(compute(t, 'a', 'b') == 4 and compute({a = 5}, 'a', 'b') == nil "
		 "and compute(t, 'a', function(v, x, y) return v.b + x + y, 9 end, 1, 2) == 7) "
		 "check(select(2, compute(t, 'a', function() return 1, 9 end)) == 9 and compute(5) == 5 and compute('k', {k = 3}) == 3)",
			""},
		{"local seen = {} for i, v in ripairs({'a', 'b', 'c'}) do seen[#seen + 1] = i .. v end "
		 "check(table.concat(seen, ',') == '3c,2b,1a') for _ in ripairs(nil) do check(false) end",
			""},
		{"local d = {9, 9, 9} SetArray(d, {1, 2}) check(d[1] == 1 and d[2] == 2 and d[3] == 9)", ""},
		{"check(GetObjPtr(point(7, 0)) == 7 and GetObjPtr(LightUserData(12345)) == 0 and GetObjPtr({}) == 0)", ""},
		{"check(GetObjPtr() == 0)", "VEX::l_GetObjPtr: lua_gettop(L) == 1"},
		{"check(LightUserDataValue(LightUserData(12345)) == 12345 and LightUserData('x') == nil "
		 "and LightUserDataValue(5) == nil) LightUserDataSetMetatable({__index = {answer = 42}}) "
		 "local ok = LightUserData(1).answer == 42 LightUserDataSetMetatable(nil) check(ok)",
			""},
		{"LightUserDataSetMetatable(5) check(getmetatable(LightUserData(1)) == nil)",
			"VEX::l_LightUserDataSetMetatable: lua_istable(L, 1) || lua_isnil(L, 1)"},
	});
	ExpectRaises({{"for _ in ripairs(5) do end", "table expected, got number)"}});
}

TEST_F(TableLib, PropertyObjectsWalkTheClassChain)
{
	// obj finds its members through Derived and then Base. Its __newindex raises, so a property
	// write succeeds only through the raw sets in SetProperty and SetSize. The names are globals
	// because each case is a chunk of its own and would not see another chunk's locals.
	const char* classes =
		"Base = {class = 'Base', GetName = function(self) return 'got ' .. self.name end, "
		"  SetSize = function(self, v) rawset(self, 'size2', v * 2) end, SetProperty = function(self, k, v) rawset(self, k, v) end} "
		"Derived = setmetatable({class = 'Derived', __ancestors = {Base = true}}, {__index = Base}) "
		"obj = setmetatable({name = 'x'}, {__index = Derived, __newindex = function() error('no') end}) ";
	ASSERT_EQ(test::RunIn(L, classes), "");
	// A name listed in PropertyGetMethod or PropertySetMethod is routed to that method: setting
	// Size to 4 stores 8 in size2 and never writes Size. Other names go through the class chain,
	// and writes through the object's SetProperty. The cases remove their entries again, as both
	// tables are shared. IsKindOf accepts the object's own class and the names in __ancestors.
	// FindFirstIsKindOf passes over entries that are no objects but stops at the first nil. A
	// chain that leads back to itself is cut off with a report instead of being followed forever.
	RunCases({
		{"PropertyGetMethod.Name = 'GetName' check(PropObjGetProperty(obj, 'Name') == 'got x') PropertyGetMethod.Name = nil "
		 "check(PropObjGetProperty(obj, 'class') == 'Derived' and select('#', PropObjGetProperty(obj, 'nothing')) == 0)",
			""},
		{"PropObjSetProperty(obj, 'foo', 5) check(rawget(obj, 'foo') == 5) PropertySetMethod.Size = 'SetSize' "
		 "PropObjSetProperty(obj, 'Size', 4) PropertySetMethod.Size = nil check(rawget(obj, 'size2') == 8 and rawget(obj, 'Size') == nil)",
			""},
		{"check(PropObjHasMember(obj, 'GetName') and PropObjHasMember(obj, 'name') and PropObjHasMember(obj, 'nope') == nil)", ""},
		{"check(PropObjGetProperty(5, 'a') == nil)", "VEX::l_PropObjGetProperty: lua_istable(L, 1) && lua_isstring(L, 2)"},
		{"check(PropObjHasMember(obj, {}) == nil)",
			"VEX::l_PropObjHasMember: lua_istable(L, 1) && (lua_isstring(L, 2) || lua_isboolean(L, 2))"},
		{"check(IsKindOf(obj, 'Derived') and IsKindOf(obj, 'Base') and IsKindOf(obj, 'Other') == nil "
		 "and select('#', IsKindOf(obj, 'Derived', 1)) == 0 and ObjectClass(obj) == 'Derived' and ObjectClass(5) == nil)",
			""},
		{"check(FindFirstIsKindOf({5, {}, obj}, 'Base') == obj and FindFirstIsKindOf({5, nil, obj}, 'Base') == nil)", ""},
		{"local o = setmetatable({}, {__index = Derived}) SetObjPropertyList(o, {'a', 1, 'b'}) check(rawget(o, 'a') == 1)", ""},
		// Globals: the report's dump of locals would index the looping chain.
		{"LoopA = {} LoopMT = {__index = LoopA} setmetatable(LoopA, LoopMT) "
		 "check(PropObjGetProperty(setmetatable({}, LoopMT), 'x') == nil) LoopA, LoopMT = nil",
			"VEX::l_PropObjGetProperty: class chain loops"},
	});
	test::RunIn(L, "Base, Derived, obj = nil");
}

// Game objects count as their positions, and validate keeps the live ones.
class TableLibObjects : public test::ObjectMapTest {
protected:
	void SetUp() override
	{
		// This override hides the base version, which therefore has to be called by hand, before L
		// is used.
		ObjectMapTest::SetUp();
		VEX::RegisterLuaModules(L); // point(), whichever suites ran before
	}
};

TEST_F(TableLibObjects, ObjectsAreMeasuredAtTheirPositionsAndDeadOnesDropOut)
{
	const uint16_t crate = MakeClass("TableCrate");
	VEX::GameObject* near = VEX::GameObject::Create(crate, {1000, 1000, 0});
	VEX::GameObject* far = VEX::GameObject::Create(crate, {9000, 1000, 0});
	VEX::GameObject* dead = VEX::GameObject::Create(crate, {2000, 1000, 0});
	const char* names[] = {"Near", "Far", "Dead"};
	VEX::GameObject* objects[] = {near, far, dead};
	for (int i = 0; i < 3; ++i) {
		VEX::PushCObject(L, objects[i]);
		lua_setglobal(L, names[i]);
	}
	// The list is filled while all three objects live, so that after the Destroy below it still
	// holds an entry for a dead one.
	ASSERT_EQ(test::RunIn(L, "Objects = {Far, point(5000, 1000), Near, Dead}"), "");
	dead->Destroy(false);
	// From (0, 1000) Near is 1000 away and the plain point 5000. An object can also be the centre
	// of a sort: from Near the point is 4000 away and Far 8000, so Far comes last of the four
	// entries. The sort leaves the dead entry in the array; validate drops it together with the 5,
	// keeping the order of the rest.
	EXPECT_EQ(test::RunIn(L, "local e, i, d = table.closest(Objects, point(0, 1000)) check(e == Near and i == 3 and d == 1000) "
							 "table.sortby_dist(Objects, Near) check(Objects[1] == Near and Objects[4] == Far) "
							 "local t = table.validate({Far, 5, Dead, Near}) check(#t == 2 and t[1] == Far and t[2] == Near)"),
		"");
	test::RunIn(L, "Objects, Near, Far, Dead, TableCrate = nil");
}

} // namespace
