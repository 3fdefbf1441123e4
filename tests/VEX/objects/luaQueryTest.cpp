// Map object queries from scripts: the areas and their errors, the options,
// classes, flag masks and random share, filter callbacks that change the map
// while a query runs, the finders and the actions.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "VEX/objects/geObject.h"
#include "tests/VEX/entities/entitySurfaceTestSupport.h"
#include "tests/VEX/objects/luaGameObjectTestSupport.h"

namespace {

using namespace VEX;

// names(list): the objects' names sorted, "" for none; order(list): in list
// order. Each object has its global's name.
constexpr char kQueryPrelude[] = R"(
function names(list)
	if list == nil then return nil end
	local t = {}
	for i, o in ipairs(list) do t[i] = o.name end
	table.sort(t)
	return table.concat(t, ' ')
end
function order(list)
	local t = {}
	for i, o in ipairs(list or {}) do t[i] = o.name end
	return table.concat(t, ' ')
end
CObject = {delete = function() end}
function Named(name, ...)
	local o = Place(...)
	o.name = name
	_G[name] = o
	return o
end
)";

struct QueryCase {
	const char* code;
	std::vector<std::string> reports; // the first lines of the reports, in order
};

// A map with crates a, b (a Crate), c (a BigCrate, derived from Crate) and a
// barrel d in the first cell, a crate e with an attached crate g in another,
// and a detached crate f.
class QueryScriptTest : public test::ObjectScriptTest {
protected:
	void SetUp() override
	{
		ObjectScriptTest::SetUp();
		crate = ScriptClass("Crate");
		ScriptClass("BigCrate", "{__ancestors = {Crate = true}}");
		barrel = ScriptClass("Barrel");
		for (const char* name : {"names", "order", "Named", "CObject", "a", "b", "c", "d", "e", "f", "g", "all", "seen"})
			Global(name);
		ASSERT_EQ(test::RunIn(L, kQueryPrelude), "");
		ASSERT_EQ(test::RunIn(L, "Named('a', 'Crate', 0, 1000, 1000) Named('b', 'Crate', 0, 3000, 1000)"
								 "Named('c', 'BigCrate', 0, 5000, 1000) Named('d', 'Barrel', 0, 1000, 5000)"
								 "Named('e', 'Crate', 1, 20000, 20000) Named('f', 'Crate', 0)"
								 "Named('g', 'Crate', 1, 20000, 20000)"),
				  "");
		Attach(Obj("e"), {Obj("g")});
	}

	// Runs each chunk and compares the first lines of what it reported
	// (script errors and failed callbacks) with the case's.
	void RunQueryCases(std::initializer_list<QueryCase> cases)
	{
		for (const QueryCase& c : cases) {
			log.Take();
			EXPECT_EQ(test::RunIn(L, c.code), "") << c.code;
			std::vector<std::string> reports;
			const std::string out = log.TakeLines();
			std::istringstream lines(out);
			for (std::string line; std::getline(lines, line);)
				for (const char* prefix : {"[LUA ERROR] ", "[Console Error] "})
					if (line.rfind(prefix, 0) == 0)
						reports.push_back(line.substr(strlen(prefix)));
			EXPECT_EQ(reports, c.reports) << c.code << "\n" << out;
		}
	}

	uint16_t crate = 0, barrel = 0;
};

TEST_F(QueryScriptTest, AreasSelectByPositionAndReportBadParameters)
{
	RunQueryCases({
		{"check(select('#', MapGet()) == 0)", {}},
		// Nothing read as area: the whole map, not the detached objects.
		{"check(names(MapGet(nil)) == 'a b c d e g')", {"Invalid Area parameter: area parameter is not specified!"}},
		{"check(names(MapGet(false)) == 'a b c d e g')", {"Invalid Area parameter: 'false' is not supported!"}},
		{"check(names(MapGet('map')) == 'a b c d e g' and names(MapGet('detached')) == 'f')", {}},
		{"check(names(MapGet(true)) == 'a b c d e f g')", {}},
		// Circles: x, y, r; x, y, z, r; a point or an object as centre; z is ignored.
		{"check(names(MapGet(1000, 1000, 2000)) == 'a b' and names(MapGet(1000, 1000, 9, 1999)) == 'a')", {}},
		{"check(names(MapGet(point(1000, 1000, 99999), 2000)) == 'a b' and names(MapGet(b, 2000)) == 'a b c')", {}},
		// Radius 0: the whole 9600-unit cell that holds the centre.
		{"check(names(MapGet(9000, 9000, 0)) == 'a b c d' and names(MapGet(19300, 19300, -5)) == 'e g')", {}},
		{"check(names(MapGet(box(0, 0, 3001, 2000))) == 'a b' and names(MapGet(box(0, 0, 3000, 2000))) == 'a')", {}},
		{"check(names(MapGet(point(0, 1000), point(6000, 1000), 10)) == 'a b c')", {}},
		{"check(names(MapGet(a, d, 0)) == 'a d')", {}},
		{"check(select('#', MapGet(a, 'hex', 50000)) == 0)", {}},
		{"check(names(MapGet('nowhere')) == 'a b c d e g')",
		 {"Invalid Area parameter: string parameter should be 'map' , 'detached'!",
		  "VEX::LuaQueryReadClass: Invalid class 'nowhere' given to query at index 1!"}},
		{"check(#MapGet({}) == 6)", {"Invalid area params: first parameter type is not supported!"}},
		{"check(#MapGet(a) == 6)", {"Invalid area params: second parameter is not specified!"}},
		{"check(#MapGet(a, 'hex') == 6)", {"Invalid area params: radius is not specified!"}},
		{"check(#MapGet(a, b) == 6)", {"Invalid area params: radius is not specified!"}},
		{"check(#MapGet(a, {}) == 6)", {"Invalid area params: second param must be either point or game object!"}},
		{"check(#MapGet(a, 'far') == 6)",
		 {"Invalid area parameter: second parameter is not valid! ",
		  "VEX::LuaQueryReadClass: Invalid class 'far' given to query at index 2!"}},
		{"check(names(MapGet(a, 1, 'object_circles')) == 'a')", {"Invalid object_cirle parameter!"}},
	});
}

TEST_F(QueryScriptTest, OptionsClassesAndFlagMasksNarrowTheSelection)
{
	// Collection 5 lies in collection 3; a is in 3, b in 5.
	Global("Collections");
	ASSERT_EQ(test::RunIn(L, "local c3, c5 = Place('Barrel', 0), Place('Barrel', 0) c5:SetCollectionIndex(3) "
							 "Collections = {[3] = c3, [5] = c5} a:SetCollectionIndex(3) b:SetCollectionIndex(5)"),
			  "");
	Class(barrel)->m_classFlags = cfLight;
	RunQueryCases({
		{"check(names(MapGet('map', 'collection', 3)) == 'a' and names(MapGet('map', 'collection', 3, true)) == 'a b')",
		 {}},
		{"check(names(MapGet('map', 'collection', {5, 7})) == 'b' and names(MapGet('map', 'collection', {3}, true)) == "
		 "'a b')",
		 {}},
		{"check(names(MapGet('map', 'collection', 3, 'collection', 5)) == 'b')",
		 {"Only one collection argument set supported."}},
		{"check(#MapGet('map', 'collection', 0) == 6)",
		 {"Collection index should be non zero! Use 'collected' param to specify not collected objects only."}},
		{"check(select('#', MapGet('map', 'collection', {})) == 0)", {"Empty collection index table!"}},
		{"check(names(MapGet('map', 'collection', {0, 3})) == 'a')", {"Collection index out of bounds!"}},
		{"check(#MapGet('map', 'collection', 'x') == 6)",
		 {"Collection parameter is not specified!", "VEX::LuaQueryReadClass: Invalid class 'x' given to query at index 3!"}},
		{"check(names(MapGet('map', 'collected', true)) == 'a b' and names(MapGet('map', 'collected', false)) == 'c d e g')",
		 {}},
		{"check(names(MapGet('map', 'attached', true)) == 'g' and names(MapGet(e, 1, 'attached', false)) == 'e')", {}},
		{"check(names(MapGet('map', 'attached', false, 'collected', true)) == 'a b')", {}},
		{"check(#MapGet('map', 'attached', 1) == 6)", {"Attached parameter is not specified!"}},
		{"check(#MapGet('map', 'shuffle') == 6)", {"Shuffle seed required!"}},
		// Classes: derived ones count, "CObject" is any class, unknown names
		// are left out.
		{"check(names(MapGet('map', 'Crate')) == 'a b c e g' and names(MapGet('map', {'Barrel', 'BigCrate'})) == 'c d')",
		 {}},
		{"check(names(MapGet('map', 'Barrel', 'BigCrate')) == 'c d' and #MapGet('map', {'CObject'}) == 6)", {}},
		{"check(#MapGet('map', 'CObject') == 6)", {}},
		// Followed by another name, "CObject" is read as a class name.
		{"check(names(MapGet('map', 'CObject', 'Barrel')) == 'd')",
		 {"VEX::LuaQueryReadClass: Invalid class 'CObject' given to query at index 2!"}},
		{"check(names(MapGet('map', 'Nope', 'Barrel')) == 'd')",
		 {"VEX::LuaQueryReadClass: Invalid class 'Nope' given to query at index 2!"}},
		{"check(#MapGet('map', {5}) == 6)", {"VEX::LuaQueryReadClass: Non string class given to query at index 2"}},
		// Enum all, enum any, game all, game any, class all, class any.
		{"d:SetEnumFlags(const.efVisible) a:SetGameFlags(const.gofPermanent | const.gofMirrored)", {}},
		{"check(names(MapGet('map', const.efVisible)) == 'd' and names(MapGet('map', 0, const.efVisible | const.efUnit)) == "
		 "'d')",
		 {}},
		{"check(names(MapGet('map', nil, nil, const.gofPermanent | const.gofMirrored)) == 'a')", {}},
		{"check(names(MapGet('map', nil, nil, nil, const.gofMirrored | const.gofWarped)) == 'a')", {}},
		// A game "any" of 0 (or true) matches nothing; nil and false test nothing.
		{"check(select('#', MapGet('map', nil, nil, nil, 0)) == 0 and select('#', MapGet('map', nil, nil, nil, true)) == 0)",
		 {}},
		{"check(#MapGet('map', nil, nil, false, false) == 6)", {}},
		{"check(names(MapGet('map', nil, nil, nil, nil, 0x10000)) == 'd' and #MapGet('map', nil, nil, nil, nil, 0) == 6)",
		 {}},
		{"check(names(MapGet('map', nil, nil, nil, nil, nil, 0x10000 | 0x20000)) == 'd')", {}},
	});
}

TEST_F(QueryScriptTest, RandomShareAndShuffleFollowTheirSeeds)
{
	RunQueryCases({
		{"check(order(MapGet('map', 'shuffle', 7)) == order(MapGet('map', 'shuffle', 7)))", {}},
		{"check(names(MapGet('map', 'shuffle', 7)) == 'a b c d e g')", {}},
		{"check(order(MapGet('map', 'rand', 50, 9)) == order(MapGet('map', 'rand', 50, 9)))", {}},
		{"check(#MapGet('map', 'rand', 100, 3) == 6 and #MapGet('map', 'rand', 0, 3) == 6)", {}},
		{"check(#MapGet('map', 'rand', 5) == 6)", {"Invalid rand parameters: random #x is not set!"}},
		// The share as 16-bit fraction against the low bits of each step of the
		// engine's generator, one step per object in enumeration order.
		{R"(check(BraidRandom(0) == 0x21F5A9B2BCD060C4)
			for seed = 1, 20 do
				local expected, s = {}, seed
				for _, o in ipairs(MapGet('map')) do
					s = BraidRandom(s)
					if s & 0xFFFF <= 19661 then expected[#expected + 1] = o.name end
				end
				check(order(MapGet('map', 'rand', 30, seed)) == table.concat(expected, ' '))
			end)",
		 {}},
	});
}

TEST_F(QueryScriptTest, NumbersBeyond32BitsHoldAtTheirEnd)
{
	RunQueryCases({
		{"local all = MapCount(1000, 1000, 2147483647) check(all == 6) "
		 "check(MapCount(1000, 1000, 3e9) == all and MapCount(1000, 1000, 1e300) == all and MapCount(a, 2^40) == all)",
		 {}},
		{"check(MapCount(1000 + 2^32, 1000, 1000) == 0 and MapCount(1000, 1000, -3e9) == MapCount(1000, 1000, 0))", {}},
	});
}

TEST_F(QueryScriptTest, ObjectCirclesTestEachObjectsOwnRadiusAndDrawTheShareOnce)
{
	Obj("b")->m_radius = 1500;
	Obj("c")->m_radius = 100;
	RunQueryCases({
		{"check(names(MapGet(1000, 1000, 1000)) == 'a')", {}},
		{"check(names(MapGet(1000, 1000, 1000, 'object_circles', 5000)) == 'a b')", {}},
		{"check(MapCount(1000, 1000, 1000, 'object_circles', 5000) == 2)", {}},
		{"check(names(MapGet(point(1000, 3500), point(5000, 3500), 1000, 'object_circles', 2000)) == 'b')", {}},
		// Every candidate draws once, so the share falls as it does without the option.
		{"for seed = 1, 20 do check(order(MapGet(3000, 1000, 2100, 'object_circles', 2, 'rand', 50, seed)) == "
		 "order(MapGet(3000, 1000, 2100, 'rand', 50, seed))) end",
		 {}},
		{"check(MapDelete(1000, 1000, 1000, 'object_circles', 5000) == 2 and IsValid(c) and not IsValid(b))", {}},
	});
	// A box meets each object's own bounding box.
	Entity* entity = KeepEntity(test::MakeEntity({}));
	entity->m_states[0].m_box = {{-600, -600, 0}, {600, 600, 100}};
	SetEntity(Obj("d"), entity);
	RunQueryCases({{"check(names(MapGet(box(1500, 5000, 3000, 6000), 'object_circles', 1000)) == 'd')", {}}});
}

TEST_F(QueryScriptTest, FiltersStopAndSurviveChangesToTheMap)
{
	RunQueryCases({
		{"check(select('#', MapGet('map', function() return false end)) == 0)", {}},
		{"local r = MapFilter({a, b}, 'map', function() end) check(type(r) == 'table' and #r == 0)", {}},
		{"check(names(MapFilter({a, b, d, f}, 'map', 'Crate')) == 'a b f' and names(MapFilter({a, d}, a, 2000)) == 'a')",
		 {}},
		{"check(select('#', MapFilter(5, 'map')) == 0)", {"Expected table of objects"}},
		// A number answer accepts; "break" at the third object keeps the
		// accepted among the first two.
		{"check(#MapGet('map', function() return 0 end) == 6)", {}},
		{R"(all = MapGet('map') seen = 0
			local r = MapGet('map', function(o) seen = seen + 1 if seen == 3 then return 'break' end return o ~= all[2] end)
			check(order(r) == all[1].name and seen == 3))",
		 {}},
		{"check(MapForEach('map', function() return 'break' end) == 6)", {}},
		{"seen = {} check(MapForEach('map', 'Barrel', function(o, x, y) seen = {o, x, y} end, 1, 'two') == 1) "
		 "check(seen[1] == d and seen[2] == 1 and seen[3] == 'two')",
		 {}},
		// A query inside a filter runs on a record of its own.
		{"check(names(MapGet('map', 'Crate', function(o) return MapCount(o, 2000, 'Crate') > 1 end)) == 'a b c e g')",
		 {}},
		{"check(names(MapGet(a, 2000, function(o) return #MapGet(o, 2000) == 2 end)) == 'a')", {}},
		// A filter that destroys the next object, or re-creates it with a new
		// component: the query skips the one and follows the other.
		{R"(all = MapGet(a, 5000, 'Crate') seen = {}
			local r = MapGet(a, 5000, 'Crate', function(o) seen[#seen + 1] = o if o == all[1] then __DestroyObject(all[2]) end return true end)
			check(#all == 3 and #r == 2 and #seen == 2 and seen[2] == all[3]))",
		 {}},
		{R"(all = MapGet('map', 'Barrel', 'BigCrate') seen = {}
			local r = MapGet('map', 'Barrel', 'BigCrate', function(o)
				if o == all[1] then all[2]:AddComponentFlags(2) end
				seen[#seen + 1] = o:GetComponentFlags()
				return true end)
			check(order(r) == order(all) and seen[2] & 2 == 2))",
		 {}},
	});
	// A failing filter keeps its object uncounted; MapGetFirst takes it.
	RunQueryCases({
		{"check(MapCount('map', 'Barrel', function() raise('no', 0) end) == 0)",
		 {"no", "Error calling Lua function \"Filter\" from C: no"}},
		{"check(MapGetFirst('map', 'Barrel', function() raise('no', 0) end) == d)",
		 {"no", "Error calling Lua function \"Filter\" from C: no"}},
	});
}

TEST_F(QueryScriptTest, FindersPickTheFirstOfEqualsAndActionsChangeTheSelection)
{
	RunQueryCases({
		{"check(MapGetFirst('map', 'Barrel') == d and MapGetFirst('detached') == f and MapGetFirst() == nil)", {}},
		{"all = MapGet('map') check(MapGetFirst('map', function(o) return o ~= all[1] end) == all[2])", {}},
		// Ties go to the object met first; only nearer ones cost a callback.
		{R"(all = MapGet(point(2000, 1000), 1000)
			local o, dist = MapFindNearest(point(2000, 1000), 'map', 'Crate')
			check(#all == 2 and o == all[1] and dist == 1000)
			seen = 0
			o = MapFindNearest(point(2000, 1000), 'map', function() seen = seen + 1 return true end)
			check(o == all[1] and seen < 6))",
		 {}},
		{"local o, dist = MapFindNearest(a, a, 5000, function(o) return o ~= a end) check(o == b and dist == 2000)", {}},
		{"local o, dist = MapFindNearest(true, d, 100000, 'Crate') check(o == a and dist == 4000)", {}},
		{"check(select('#', MapFindNearest(5, 'map')) == 0)", {"GameObject or Point expected"}},
		// 2.7 reads as 2, which the later 2 does not beat.
		{R"(all = MapGet('map', 'Crate')
			local o, v = MapFindMin('map', 'Crate', function(o) if o == all[1] then return 2.7 elseif o == all[2] then return 2 end return '7' end)
			check(o == all[1] and v == 2))",
		 {}},
		{"check(select('#', MapFindMin('map')) == 0 and MapFindMin('map', function(o, k) return o == d and k end, -3) == d)",
		 {}},
		{"check(select('#', MapFindShortestPath(a, box(0, 0, 10, 10))) == 0)",
		 {"FindShortestPath must be used with area/arearadius parameters"}},
		{"check(next(MapFindShortestPath()) == nil)", {}},
		// Flags: all 64 bits of game flags, nothing for no bits.
		{"check(MapClearGameFlags(const.gofOnTerrain, 'map') == 6 and a:GetGameFlags() & const.gofOnTerrain == 0) "
		 "local before = a:GetGameFlags() "
		 "check(MapSetGameFlags(const.gofOnTerrain, a, 1) == 1 and a:GetGameFlags() == before | const.gofOnTerrain)",
		 {}},
		{"check(select('#', MapSetEnumFlags(0, 'map')) == 0 and select('#', MapSetGameFlags(nil, 'map')) == 0)",
		 {"GameFlags not specified!"}},
		{"check(MapSetEnumFlags('8', b, 1) == 1 and b:GetEnumFlags(const.efVisible) == const.efVisible)",
		 {"EnumFlags not specified!"}},
		{"check(MapClearEnumFlags(const.efVisible, 'map') == 6 and b:GetEnumFlags(const.efVisible) == 0)", {}},
		{"check(MapSetHierarchyEnumFlags(const.efVisible, e, 1, 'attached', false) == 1 and g:GetEnumFlags(8) == 8)", {}},
		{"check(MapClearHierarchyEnumFlags(const.efVisible, e, 1, 'attached', false) == 1 and g:GetEnumFlags(8) == 0)", {}},
		{"check(MapSetCollectionIndex(5000, a, 1) == 1 and a:GetCollectionIndex() == 4095)", {}},
		{"check(MapSetCollectionIndex(-1, a, 1) == 1 and a:GetCollectionIndex() == 0)", {}},
		{"a:SetCollectionIndex(7) check(MapSetCollectionIndex('x', a, 1) == 1 and a:GetCollectionIndex() == 0)",
		 {"Collection index not specified!"}},
		// A filter that raises makes its object safe from the action.
		{"check(MapDelete('map', 'Barrel', function() raise('no', 0) end) == 0 and IsValid(d))",
		 {"no", "Error calling Lua function \"filter\" from C: no"}},
		{"check(MapSetEnumFlags(const.efVisible, 'map', function(o) if o == d then raise('no', 0) end return o == a end) == 1)",
		 {"no", "Error calling Lua function \"filter\" from C: no"}},
		{"check(a:GetEnumFlags(8) == 8 and d:GetEnumFlags(8) == 0)", {}},
		{"check(MapDelete('map', 'Crate', function(o) return o == a or o == e end) == 2 and not IsValid(g))", {}},
		{"check(MapDelete('map') == 3 and #MapGet(true) == 1)", {}},
	});
}

} // namespace
