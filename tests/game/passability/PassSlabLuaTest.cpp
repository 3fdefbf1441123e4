// The "PassSlab" script functions: argument forms, results and reports.
#include <gtest/gtest.h>

#include <string>

#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/objects/luaGameObject.h"
#include "tests/game/passability/passSlabTestSupport.h"

namespace {

using MOR::Point;
using test::kGround;
using test::SlabAt;
// The mark of a point without z, meaning the terrain. SetUp gives scripts the same mark under the
// same name.
constexpr int32_t NZ = MOR::nInvalidZ;

// Three classes: 0 and 1 alike, 2 without tunnels; the globals S(i) (slab
// i's centre), NZ and count(...).
class PassSlabScripts : public test::PassSlabMapTest {
protected:
	// Lua counts the pathfind entries from 1 and the classes count from 0, so the third entry,
	// with its empty tunnel mask, is class 2. Valid classes here are 0 to 2, which is why the
	// tests use -1, 3, 7 and 9 as bad ones.
	void SetUp() override
	{
		PassSlabMapTest::SetUp();
		ASSERT_EQ(test::RunIn(L, "pathfind = {{ land = 10 }, { land = 10 }, { land = 10, tunnel_mask = 0 }} "
								 "function S(i) return i * 1200 + 600 end NZ = 2147483647 "
								 "function count(...) return select('#', ...) end"),
				  "");
		// The table has to exist before it is read, and the contexts are bound to this map's grids
		// after that.
		VEX::ReadPathfindConfig(L);
		for (VEX::PathContext& context : VEX::g_PathContext)
			context.BindPassGrids(m_realm.m_terrain.get());
		m_unitClass = MakeClass("SlabUnit");
	}
	void TearDown() override
	{
		// Runs before the base class's TearDown because it still needs the Lua state. It also
		// drops the script references to the units made by the tests.
		test::RunIn(L, "S, NZ, count, u, ladder, seen = nil");
		PassSlabMapTest::TearDown();
	}

	// A unit of the class at pos, on the ground (2D) when pos has no z, as
	// the script global name.
	VEX::GameObject* Unit(const char* name, const Point& pos, uint32_t pfClass = 0)
	{
		VEX::GameObject* unit = VEX::GameObject::Create(m_unitClass, pos, 1u << VEX::ComponentBit::Path);
		EXPECT_NE(unit, nullptr);
		// The class sits in the low byte of the path flags. The byte is cleared first so that the
		// new class replaces the old one instead of mixing with it; pfClass has to stay below 256
		// or it would spill into the other flags.
		unit->GetComponentPath()->m_flags = (unit->GetComponentPath()->m_flags & ~0xFFu) | pfClass;
		if (pos.z == NZ)
			unit->m_gameFlags |= VEX::gofOnTerrain;
		// Pushes one value, which lua_setglobal pops again, so the Lua stack ends as it began.
		VEX::PushObjectTable(L, unit);
		lua_setglobal(L, name);
		return unit;
	}
	// Runs the chunk: it must raise nothing, and report log (nothing when
	// empty).
	void Expect(const char* code, const char* log = "")
	{
		const std::string raised = test::RunIn(L, code);
		// Taking the lines also empties the capture, so a report expected by one call does not
		// fail the next call, which may expect silence.
		const std::string reported = m_log.TakeLines();
		EXPECT_EQ(raised, "") << code;
		// An expected report only has to occur somewhere in the log, whereas with no report
		// expected the log must be empty.
		if (*log)
			EXPECT_NE(reported.find(log), std::string::npos) << code << "\n" << reported;
		else
			EXPECT_EQ(reported, "") << code;
	}

	test::LogCapture m_log;
	uint16_t m_unitClass = 0;
};

TEST_F(PassSlabScripts, PositionsArePointsObjectsOrNumbersWithTheClassAfterThem)
{
	// Slab 3 has its centre at 4200 and its cell ends 300 further on: 4499 still belongs to the
	// open cell 6, while 4500 falls in the closed cell 7. At (4800, 4800) the terrain is closed
	// and only the tunnel entrance makes a slab, so class 2, which uses no tunnels, gets false
	// there.
	const int32_t c = SlabAt(3);
	Cells(kGround, 7, 6, 7, 6, 0);             // right of slab 3's cell
	Tunnel({c + 600, c + 600, NZ}, {c, c, NZ}, 1); // in cell (7, 7), blocked
	Cells(kGround, 7, 7, 7, 7, 0);
	// A floor at 1400 over slab 3. It lets the checks below tell a result with z from one on the
	// terrain, which has none: GetPassSlabXYZ returns three values for the first and two for the
	// second.
	Cells(2, 6, 6, 6, 6, 1);
	Unit("u", {c + 100, c, NZ});
	Expect("check(IsPassSlab(point(S(3) + 300, S(3))) == false) "
		   "check(IsPassSlab(S(3) + 299, S(3)) == true) "
		   "check(IsPassSlab(S(3) + 600, S(3) + 600) == true and IsPassSlab(S(3) + 600, S(3) + 600, nil, '2') == false) "
		   "check(IsPassSlab(point(S(3), S(3)), -1) == false and IsPassSlab(point(S(3), S(3)), 3) == false) "
		   "check(IsPassSlab(u) == true)");
	// The slab of a point that is one already is that very point.
	Expect("local p = point(S(3), S(3), 1400) check(rawequal(GetPassSlab(p), p)) "
		   "local q = GetPassSlab(point(S(3) + 50, S(3) - 50, 1450)) check(q == p and not rawequal(q, p)) "
		   "check(GetPassSlab(u) == point(S(3), S(3))) "
		   "check(GetPassSlab(S(3), S(3), 1400, 7) == nil) "
		   "check(count(GetPassSlabXYZ(S(3), S(3))) == 2 and count(GetPassSlabXYZ(S(3), S(3), 1400)) == 3) "
		   "local x, y, z = GetPassSlabXYZ(u) check(x == S(3) and y == S(3) and z == nil)");
	Expect("check(IsPassSlab(point(-2147483648, 0, 0)) == false)", "VEX::l_IsPassSlab: pt.IsValid()");
	// The same bad point that IsPassSlab reports gives nil here without a report.
	Expect("check(GetPassSlab(point(-2147483648, 0, 0)) == nil)");
	Expect("check(IsPassSlab() == false)", "VEX::l_IsPassSlab: Invalid Number of Arguments");
	Expect("check(IsPassSlab('x', 1) == false)", "VEX::l_IsPassSlab: Expected number");
	Expect("check(count(GetPassSlabXYZ(1)) == 0)", "VEX::l_GetPassSlabXYZ: Invalid Number of Arguments");
}

TEST_F(PassSlabScripts, AnObjectBringsItsOwnClassExceptToSnapping)
{
	const int32_t c = SlabAt(3);
	Cells(kGround, 6, 6, 6, 6, 0);
	// With the terrain closed, this entrance alone makes slab 3 passable. The unit's own class 2
	// therefore finds nothing, while class 0 or 1 given explicitly does. Snapping still finds the
	// slab, which shows that it does not take the class from the unit.
	Tunnel({c, c, NZ}, {c, SlabAt(4), NZ}, 1); // usable by classes 0 and 1 only
	Unit("u", {c, c, NZ}, 2);
	Expect("check(IsPassSlab(u) == false and IsPassSlab(u, 0) == true) "
		   "check(GetPassSlab(u) == nil and GetPassSlab(u, 1) == point(S(3), S(3))) "
		   "check(SnapToPassSlab(u) == point(S(3), S(3)))");
}

TEST_F(PassSlabScripts, SnappingKeepsThePointGivenWhenItIsTheSlab)
{
	// On the segment, a start 300 from the centre of slab 3 still yields that slab, while one 301
	// away yields slab 4, the next towards the end point.
	Expect("local p = point(S(3), S(3)) check(rawequal(SnapToPassSlab(p), p)) "
		   "check(SnapToPassSlab(S(3) + 1, S(3), nil, 0, 0) == nil) "
		   "check(SnapToPassSlab(S(3) + 1, S(3)) == p) "
		   "check(SnapToPassSlab(point(S(3) + 1, S(3)), 9) == nil) "
		   "local a = point(S(3) + 301, S(3)) "
		   "check(SnapToPassSlabSegment(a, point(S(6), S(3))) == point(S(4), S(3))) "
		   "check(SnapToPassSlabSegment(point(S(3) + 300, S(3)), point(S(6), S(3)), 0, 1) == p)");
	// A bad class is reported here, whereas SnapToPassSlab above returns nil for class 9 without a
	// word.
	Expect("check(SnapToPassSlabSegment(point(0, 0), point(1, 1), 0, -1) == nil)",
		   "VEX::l_SnapToPassSlabSegment: pPFContext");
	Expect("check(SnapToPassSlabSegment(point(0, 0)) == nil)",
		   "VEX::l_SnapToPassSlabSegment: Invalid Number of Arguments");
	Expect("check(SnapToPassSlabSegment(1, point(0, 0)) == nil)", "VEX::l_SnapToPassSlabSegment: Expected point");
	Expect("check(SnapToPassSlabSegment(point(0, 0), point(-2147483648, 0)) == nil)",
		   "VEX::l_SnapToPassSlabSegment: pos2.IsValid()");
	Expect("check(SnapToPassSlab() == nil)", "VEX::l_SnapToPassSlab: Invalid Number of Arguments");
}

TEST_F(PassSlabScripts, TheMapWalkCoversEveryLevelThenTheTerrainAndGoesOnWhateverTheCallbackSays)
{
	// Leaves one slab of each kind: the terrain at slab 1, level 186 at slab 2 and level 0 at slab
	// 3, all in row 1.
	Cells(kGround, 0, 0, 30, 30, 0);
	Cells(kGround, 2, 2, 2, 2, 1);
	Cells(186, 4, 2, 4, 2, 1);
	Cells(0, 6, 2, 6, 2, 1);
	// This entrance lies on a slab the grid already has, so the walk must not list it twice. The
	// next one, at 1400 with no floor under it, is listed last, after the terrain.
	Tunnel({SlabAt(1), SlabAt(1), NZ}, {SlabAt(2), SlabAt(1), NZ}, 1); // on the grid
	Tunnel({SlabAt(5), SlabAt(1), 1400}, {SlabAt(2), SlabAt(1), NZ}, 1);
	Expect("seen = {} "
		   "ForEachPassSlab('map', function(x, y, z, a, b) seen[#seen + 1] = string.format('%d %d %s %s %s', x, y, "
		   "tostring(z), a, b) return true end, 'a', 'b') "
		   "check(table.concat(seen, '|') == string.format('%d %d 0 a b|%d %d %d a b|%d %d nil a b|%d %d 1400 a b', "
		   "S(3), S(1), S(2), S(1), 186 * 700, S(1), S(1), S(5), S(1)), table.concat(seen, '|'))");
	// A box without width and an argument that is no box both visit nothing, and neither is
	// reported.
	Expect("seen = 0 ForEachPassSlab(box(S(1), 0, S(1), 9000), function() seen = seen + 1 end) "
		   "ForEachPassSlab(7, function() seen = seen + 1 end) check(seen == 0)");
	// Border calls carry a direction, and just +y and then +x are expected. The callback does not
	// record x and y, so the check says nothing about which slabs they come from.
	Expect("seen = {} "
		   "ForEachPassSlabBorder(box(0, 0, 19200, 19200), function(x, y, z, dx, dy, a) "
		   "seen[#seen + 1] = string.format('%s %s %s %s', tostring(z), dx, dy, a) end, 'a') "
		   "check(table.concat(seen, '|') == 'nil 0 1 a|nil 1 0 a', table.concat(seen, '|'))");
	VEX::Realm* realm = VEX::g_Realm;
	// Without a realm the two walks report the missing terrain, while the two table functions
	// return empty tables silently. The realm is put back below, before TearDown; Expect uses
	// non-fatal checks, so a failure does not skip that.
	VEX::g_Realm = nullptr;
	Expect("ForEachPassSlab('map', print)", "VEX::l_ForEachPassSlab: terrain");
	Expect("ForEachPassSlabBorder('map', print)", "VEX::l_ForEachPassSlabBorder: terrain");
	Expect("check(#GetPassSlabsInBox(box(0, 0, 9000, 9000)) == 0 and #GetPassSlabsInSphere(point(0, 0), 9000) == 0)");
	VEX::g_Realm = realm;
}

TEST_F(PassSlabScripts, StepsAndTablesOfSlabs)
{
	const int32_t c = SlabAt(3);
	Cells(kGround, 7, 0, 7, 30, 0); // a wall east of slab 3
	Cells(2, 6, 6, 6, 6, 1);        // a roof on slab 3
	VEX::GameObject* ladder = Unit("ladder", {c, c + 600, NZ});
	// The wall leaves the tunnel as the only way from slab 3 to slab 4. A step through it returns
	// the tunnel's object as a second value, and with a tunnel mask of 0 the step fails.
	Tunnel({c, c, NZ}, {SlabAt(4), c, NZ}, 1, ladder);
	Expect("local a, b = IsPassSlabStep(point(S(3), S(3)), point(S(4), S(3))) check(a == true and b == ladder) "
		   "check(count(IsPassSlabStep(point(S(3), S(3)), point(S(2), S(3)))) == 1) "
		   "check(IsPassSlabStep(point(S(3), S(3)), point(S(4), S(3)), 0) == false) "
		   "check(IsPassSlabStep(point(S(3), S(3)), 'x') == false)");
	// Straight neighbours come before diagonal ones and tunnel exits come last. The wall removes
	// the three eastern neighbours, leaving five steps and the tunnel; the second walk has mask 0
	// and counts the five alone.
	Expect("seen = {} "
		   "ForEachPassSlabStep(point(S(3), S(3)), 1, function(x, y, z, o, e) "
		   "seen[#seen + 1] = string.format('%d %d %s %s', x, y, tostring(z), o == ladder and 'ladder' or tostring(o)) "
		   "check(e == 'e') end, 'e') "
		   "check(table.concat(seen, '|') == string.format('%d %d nil nil|%d %d nil nil|%d %d nil nil|%d %d nil nil|"
		   "%d %d nil nil|%d %d nil ladder', S(2), S(3), S(3), S(2), S(3), S(4), S(2), S(2), S(2), S(4), S(4), S(3)), "
		   "table.concat(seen, '|')) "
		   "seen = 0 ForEachPassSlabStep(S(3), S(3), nil, 0, function(x, y, z, o) seen = seen + 1 end) check(seen == 5)");
	// The sphere is measured on the terrain: of slab 3 only the tunnel
	// entrance counts, not the roof.
	Cells(kGround, 6, 6, 6, 6, 0);
	// Within 1200 lie the four straight neighbours, since a diagonal one is about 1697 away, plus
	// the tunnel entrance at the centre, listed last. The box has a height range up to 2100, so it
	// finds the roof at 1400 as well, ahead of the entrance.
	Expect("local t = GetPassSlabsInSphere(point(S(3), S(3)), 1200) check(#t == 5, #t) "
		   "for _, p in ipairs(t) do check(p:z() == nil) end check(t[5] == point(S(3), S(3))) "
		   "local s = GetPassSlabsInBox(box(S(3) - 600, S(3) - 600, 0, S(3) + 600, S(3) + 600, 2100)) "
		   "check(#s == 2 and s[1] == point(S(3), S(3), 1400) and s[2] == point(S(3), S(3)))");
	Expect("check(GetPassSlabsInBox() == nil)", "VEX::l_GetPassSlabsInBox: Invalid Number of Arguments");
	Expect("check(GetPassSlabsInSphere(point(0, 0)) == nil)", "VEX::l_GetPassSlabsInSphere: Invalid Number of Arguments");
	Expect("check(GetPassSlabsInSphere(0, 0) == nil)", "VEX::l_GetPassSlabsInSphere: Expected point");
}

TEST_F(PassSlabScripts, TheSpheroidAnswersBlockedAfterAReportAndRasterisingPassesTheExtras)
{
	// Bad arguments count as a collision, so a script that ignores the report sees a blocked
	// place, not a free one. A point without z is among them.
	Expect("check(CollidePassSpheroid(point(S(3), S(3))) == true)", "VEX::l_CollidePassSpheroid: pt.IsValidZ()");
	Expect("check(CollidePassSpheroid(1, 2) == true)", "VEX::l_CollidePassSpheroid: Invalid Number of Arguments");
	Expect("check(CollidePassSpheroid('a', 2, 3) == true)", "VEX::l_CollidePassSpheroid: Expected number");
	Expect("check(CollidePassSpheroid(point(1, 2, 3), 'x') == true)", "VEX::l_CollidePassSpheroid: Expected number");
	Expect("check(CollidePassSpheroid(S(3), S(3), 0, 1) == false and CollidePassSpheroid(point(1, 2, 3)) == false)");
	// Returning true from the callback stops the walk, and the slab it stopped at is returned:
	// slabs 1, 2, 3 here. The callback gets NZ for a missing z, where the ForEach walks pass nil.
	Expect("seen = {} "
		   "local p = RasterizeSegmentPassSlabs(point(S(1), S(2)), point(S(6), S(2)), function(x, y, z, e) "
		   "seen[#seen + 1] = x check(z == NZ and e == 'e') return #seen == 3 end, 'e') "
		   "check(p == point(S(3), S(2)) and #seen == 3)");
	// The callback is required, so two points alone are too few arguments.
	Expect("check(RasterizeSegmentPassSlabs(point(0, 0), point(1, 1)) == nil)",
		   "VEX::l_RasterizeSegmentPassSlabs: Invalid Number of Arguments");
	Expect("check(RasterizeSegmentPassSlabs(point(0, 0), point(1, 1), 3) == nil)",
		   "VEX::l_RasterizeSegmentPassSlabs: Expected function");
}

} // namespace
