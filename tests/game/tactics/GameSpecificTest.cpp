// The GameSpecific script table: packing, cone boxes, rays and segment
// batches against the collision world, area-attack meshes, destruction
// checks, the reverb index and the start-up registrations.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BT/shaders/btShaderRegistry.h"
#include "BT/shaders/reShaderLib.h"
#include "BT/ui/btUIL.h"
#include "BT/ui/btUILTexture.h"
#include "MOR/core/appRegistry.h"
#include "MOR/core/crHash.h"
#include "VEX/collision/geCollision.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/serial/luaPStr.h"
#include "VEX/sound/soundEnvironment.h"
#include "game/passability/Contour.h"
#include "game/tactics/GameSpecific.h"
#include "tests/VEX/entities/entityRenderTestSupport.h"
#include "tests/VEX/entities/entitySurfaceTestSupport.h"
#include "tests/game/tactics/fadeTestSupport.h"
#include "tests/platform/steamFake.h"
#include "tests/testSupport.h"

namespace {

using test::SlabAt;
using MOR::Point;

// Runs the natives of the script table through Lua snippets and, for a few, through direct C++
// calls, and compares results and logged reports. The fixture adds solids to the collision world
// of its base, and the tests hand objects to scripts as one-letter Lua globals. Expect demands
// that a snippet passes with an empty log; ExpectReport demands that it passes while a given text
// is logged. Mesh natives append raw vertices to a Lua string buffer, which Mesh copies back for
// checks in C++. Drawing natives are checked through the records they leave in the UI build
// stream, which TakeSatelliteRecords reads and empties. Tests that lend a stack object to global
// state must take it back before they return.
class GameSpecificTest : public test::FadeMapTest {
protected:
	void SetUp() override
	{
		FadeMapTest::SetUp();
		// The class is registered with the engine side and given a Lua table of the same name that
		// is its own __index, so lookups on stair objects fall back to that table.
		MakeClass("StairSlab");
		ASSERT_EQ(test::RunIn(L, "StairSlab = {} StairSlab.__index = StairSlab"), "");
	}
	void TearDown() override
	{
		// One nil serves the whole list, because Lua fills missing values in an assignment with
		// nil. This drops the globals the tests' scripts leave behind, so no later test sees an
		// object of this one. It uses L, so it runs before the base tears down.
		test::RunIn(L, "StairSlab, a, b, c, d, found, mesh, calls = nil");
		FadeMapTest::TearDown();
	}

	// A box collider from a to b (world units) owned by a new object of the
	// class with the enum flags.
	VEX::GameObject* Solid(const Point& a, const Point& b, uint32_t flags, const char* cls = "Thing",
						   uint32_t mask = VEX::cmDefaultObject)
	{
		// The owner stands at the middle of the box in x and y but at its bottom in z. From (5000,
		// 4000, 0) to (5400, 6000, 3000) that is (5200, 5000, 0).
		VEX::GameObject* owner = Make(cls, {(a.x + b.x) / 2, (a.y + b.y) / 2, a.z}, flags);
		VEX::ColliderDesc d;
		d.kind = VEX::ckBox;
		// The factor 0.0005 halves and converts from world units to metres in one step. For x from
		// 5000 to 5400 the centre is 10400 * 0.0005 = 5.2 and the extent, a half size, is 400 *
		// 0.0005 = 0.2.
		d.centre = glm::vec3(a.x + b.x, a.y + b.y, a.z + b.z) * 0.0005f;
		d.extent = glm::vec3(b.x - a.x, b.y - a.y, b.z - a.z) * 0.0005f;
		VEX::Collider* collider = VEX::MakeCollider(VEX::ckBox, mask);
		collider->Init(d);
		collider->SetOwner(owner);
		m_colliders.push_back({collider, 0});
		m_world->AddCollider(collider, m_colliders.back().second);
		return owner;
	}
	// Runs the checks, which must pass and log nothing.
	void Expect(const char* code)
	{
		// RunIn returns an error text, empty when the code ran and its checks held. Taking the log
		// afterwards also empties it for the next call.
		EXPECT_EQ(test::RunIn(L, code), "") << code;
		EXPECT_EQ(m_log.TakeLines(), "") << code;
	}
	// Runs code that must report exactly the text (and pass its checks).
	void ExpectReport(const char* code, const char* report)
	{
		// The snippet itself must end without an error: the native logs its complaint and still
		// returns to the script. The report is searched for as a substring, so the log may hold
		// other text around it.
		EXPECT_EQ(test::RunIn(L, code), "") << code;
		const std::string log = m_log.TakeLines();
		EXPECT_NE(log.find(report), std::string::npos) << code << "\n" << log;
	}
	// The vertices the script global mesh holds.
	std::vector<VEX::MeshVertex> Mesh()
	{
		lua_getglobal(L, "mesh");
		const VEX::LuaPStr* pstr = VEX::lua_topstr(L, -1);
		std::vector<VEX::MeshVertex> out;
		// A global that is not a string buffer gives null here and so an empty vector, which the
		// size checks of the callers then catch.
		if (pstr) {
			out.resize(size_t(pstr->m_nLength) / sizeof(VEX::MeshVertex));
			// The bytes are copied before the pop, so the result does not depend on Lua keeping
			// the buffer alive, for instance when a test assigns a new one to mesh.
			std::memcpy(out.data(), pstr->m_pData, out.size() * sizeof(VEX::MeshVertex));
		}
		lua_pop(L, 1);
		return out;
	}

	test::LogCapture m_log;
};

TEST_F(GameSpecificTest, StancePositionsAndSectorsPackAndUnpack)
{
	// Positions snap to the centre of a 1200 wide tile: x 1300 lies in tile 1, giving 1 * 1200 +
	// 600 = 1800, and y 2500 in tile 2, giving 3000. Height sits in 12 bits from bit 18 in steps
	// of 175, with 4095 meaning no height, and the stance starts at bit 30. A distance drops the
	// height when one side has none, hence 2400 rather than a longer slant, and two points on one
	// tile are 0 apart.
	Expect("local v = stance_pos_pack(1800, 3000)\n"
		   "local x, y, z, s = stance_pos_unpack(v)\n"
		   "check(x == 1800 and y == 3000 and z == nil and s == 0)\n"
		   "check((v >> 18) & 0xFFF == 4095)\n"
		   "local p = stance_pos_pack(point(1300, 2500, 700), 2)\n"
		   "x, y, z, s = stance_pos_unpack(p)\n"
		   "check(x == 1800 and y == 3000 and z == 700 and s == 2)\n"
		   "local prone = stance_pos_pack(600, 600, nil, 3)\n"
		   "check(prone >= 3 * 2^30 and select(4, stance_pos_unpack(prone)) == 3)\n"
		   "check(stance_pos_dist(stance_pos_pack(600, 600), stance_pos_pack(700, 800)) == 0)\n"
		   "check(stance_pos_dist(stance_pos_pack(600, 600, 350), stance_pos_pack(600, 600, 1050)) == 700)\n"
		   "check(stance_pos_dist(stance_pos_pack(600, 600, 350), stance_pos_pack(3000, 600)) == 2400)\n"
		   "check(sector_pack(1, 5) == 'A5')\n"
		   "local n, m = sector_unpack('A5') check(n == 1 and m == 5)\n"
		   "check(sector_unpack('A') == nil)\n"
		   "n, m = sector_unpack('Ax') check(n == 1 and m == 0)\n"
		   "n, m = sector_unpack('B -12') check(n == 2 and m == -12)\n");
	// The farthest corners with the largest height difference stay in 32 bits.
	const uint32_t low = VEX::PackStancePos({600, 600, 0}, 0);
	// 511 is the last tile index on each axis and 4094 the last height step, since 4095 means
	// none. The axes differ by 613200, 613200 and 716450, about 1125000 in all. The flat part
	// alone is about 867000, so passing 900000 shows that the height counted too. The squares add
	// up to some 1.27e12, far beyond 32 bits, though the root fits.
	const uint32_t high = VEX::PackStancePos({511 * 1200 + 600, 511 * 1200 + 600, 4094 * 175}, 0);
	EXPECT_GT(VEX::StancePosDist(low, high), 900000);

	ExpectReport("check(stance_pos_unpack('x') == 'packed stance expected!')",
				 "VEX::l_StancePosUnpack: lua_isnumber(L, 1)");
	ExpectReport("check(stance_pos_dist(1, {}) == 'packed stance expected!')", "VEX::l_StancePosDist: lua_isnumber(L, 2)");
	ExpectReport("check(stance_pos_pack(1) == nil)", "VEX::l_StancePosPack: Invalid Number of Arguments");
	// -2147483648 in x marks a point as invalid, so the native reports it and returns nil instead
	// of packing it.
	ExpectReport("check(stance_pos_pack(point(-2147483648, 0, 0)) == nil)", "VEX::l_StancePosPack: pt.IsValid()");
	ExpectReport("check(sector_pack(1) == false)", "VEX::l_SectorPack: Invalid Number of Arguments");
	ExpectReport("check(sector_unpack({}) == false)", "VEX::l_SectorUnpack: Expected string");
}

TEST(GameSpecificCone, TheFootprintBoxCoversTheEdgesAndTheAxesWithinTheSpread)
{
	// Angles are in minutes, 10800 being half a turn, and the spread opens to both sides of the
	// yaw. The upper corner lies one past the largest point. With spread 5400 the edges end at (0,
	// -1000) and (0, 1000), which alone would give an x range of 0 to 1; the +x axis lies between
	// them and pushes it to 1001. With 10800 the cone is a full circle and reaches all four axes.
	struct Case {
		int32_t range, spread, yaw, pitch;
		MOR::Box box;
	} cases[] = {
		{1000, 0, 0, 0, {{0, 0, 0}, {1001, 1, 1}}},
		{1000, 5400, 0, 0, {{0, -1000, 0}, {1001, 1001, 1}}},
		{1000, 0, 10800, 0, {{-1000, 0, 0}, {1, 1, 1}}},
		{1000, 10800, 0, 0, {{-1000, -1000, 0}, {1001, 1001, 1}}},
	};
	for (const Case& c : cases)
		EXPECT_EQ(VEX::CalcConeBBox(c.range, c.spread, c.yaw, c.pitch), c.box)
			<< c.range << " " << c.spread << " " << c.yaw << " " << c.pitch;
}

TEST_F(GameSpecificTest, ConeBoxesMoveToTheirApex)
{
	// The apex is added to both corners of the box around the origin: 100 + 1001 = 1101, 200 + 1 =
	// 201 and 300 + 1 = 301.
	Expect("local b = GetConeBBox(point(100, 200, 300), 1000, 0, 0, 0)\n"
		   "check(b == box(100, 200, 300, 1101, 201, 301))");
	ExpectReport("GetConeBBox(point(0, 0), 1, 2, 3)", "VEX::l_GetConeBBox: Invalid Number of Arguments");
	ExpectReport("GetConeBBox('x', 1, 2, 3, 4)", "VEX::l_GetConeBBox: Expected point");
}

// The wall stands in front of the unit on one line, so whichever object comes back tells which
// rule picked it. For the sight segments, starts and ends pair up by index: the first pair runs
// through both solids at y 5000, the second passes at y 9000 beside them, so every hit must carry
// index 1. The wall's face is 4000 from the start, while the distance handed to the callback is
// about 3900, checked to within 2.
TEST_F(GameSpecificTest, RaysTakeTheFirstObjectThatPassesFlagsAndFilter)
{
	VEX::GameObject* wall = Solid({5000, 4000, 0}, {5400, 6000, 3000}, VEX::efVisible, "Thing");
	VEX::GameObject* unit = Solid({7000, 4000, 0}, {7400, 6000, 3000}, VEX::efVisible | VEX::efUnit, "Unit");
	lua_settop(L, 0);
	// PushObjectTable leaves the object's Lua table on the stack, and lua_setglobal pops it into
	// the name the scripts use.
	VEX::PushObjectTable(L, wall);
	lua_setglobal(L, "a");
	VEX::PushObjectTable(L, unit);
	lua_setglobal(L, "b");
	// The normal points back along the ray, at a scale where a full unit is about 4096. Asking for
	// efUnit passes over the nearer wall. A filter that refuses everything is called 4 times for
	// two solids, so a solid can be offered more than once. An end point without z gives nil,
	// although the same line with a height hits.
	Expect("local o, p, n = GetClosestRayObj(point(1000, 5000, 1000), point(10000, 5000, 1000))\n"
		   "check(o == a and p:x() == 5000 and n:x() == -4095)\n"
		   "o = GetClosestRayObj(point(1000, 5000, 1000), point(10000, 5000, 1000), const.efUnit)\n"
		   "check(o == b)\n"
		   "calls = 0\n"
		   "o = GetClosestRayObj(point(1000, 5000, 1000), point(10000, 5000, 1000), 0, 0, "
		   "function(obj, x, y, z, extra) calls = calls + 1 check(extra == 0) return false end, 0)\n"
		   "check(o == nil and calls == 4)\n"
		   "check(GetClosestRayObj(point(1000, 5000, 1000), point(10000, 5000)) == nil)\n"
		   "o = GetClosestVisibleRayObj(point(1000, 5000, 1000), point(10000, 5000, 1000))\n"
		   "check(o == a)");
	// Without the visible flag the wall still collides, but the visible variant looks past it to
	// the unit behind.
	wall->ClearEnumFlags(VEX::efVisible);
	Expect("check(GetClosestVisibleRayObj(point(1000, 5000, 1000), point(10000, 5000, 1000)) == b)");
	ExpectReport("GetClosestRayObj(point(0, 0, 0))", "VEX::l_GetClosestRayObj: Invalid Number of Arguments");
	ExpectReport("GetClosestRayObj(point(0, 0, 0), point(1, 1, 1), 0, 0, 5)", "VEX::l_GetClosestRayObj: Expected function");

	// Sight segments: every hit of every segment, with its index and distance.
	Expect("found = {}\n"
		   "ACVisibilityBatchTest({point(1000, 5000, 1000), point(1000, 9000, 1000)}, "
		   "{point(10000, 5000, 1000), point(10000, 9000, 1000)}, "
		   "function(obj, i, p, dist, tag) found[#found + 1] = {obj, i, dist, tag} end, 'tag')\n"
		   "check(#found >= 2 and found[1][1] == a and found[1][2] == 1 and found[1][4] == 'tag')\n"
		   "check(found[1][3] >= 3898 and found[1][3] <= 3902)\n"
		   "for _, f in ipairs(found) do check(f[2] == 1) end");
	ExpectReport("ACVisibilityBatchTest({}, {})", "VEX::l_ACVisibilityBatchTest: Invalid Number of Arguments");
	ExpectReport("ACVisibilityBatchTest({1}, {}, print)", "VEX::l_ACVisibilityBatchTest: Expected point");
}

TEST_F(GameSpecificTest, SegmentBatchesReportEachSegmentsHitAndObject)
{
	VEX::GameObject* wall = Solid({5000, 4000, 0}, {5400, 6000, 3000}, VEX::efVisible);
	lua_settop(L, 0);
	VEX::PushObjectTable(L, wall);
	lua_setglobal(L, "a");
	// The first segment passes at y 1000, outside the wall's 4000 to 6000, and the second hits its
	// face at x 5000. A miss is stored as false rather than nil, so results keep the index of
	// their segment. If no segment hits, the call returns false. Plain numbers are taken six to a
	// segment; the trailing 7 and 8 do not make another one and are ignored.
	Expect("local hit, hits, objs = CollideSegmentsObjs(point(1000, 1000, 1000), point(9000, 1000, 1000), "
		   "point(1000, 5000, 1000), point(9000, 5000, 1000))\n"

		   "check(hit == true and hits[1] == false and hits[2]:x() == 5000 and objs[1] == false and objs[2] == a)\n"
		   "hit, hits = CollideSegmentsNearest({point(1000, 5000, 1000), point(9000, 5000, 1000)})\n"
		   "check(hit and hits[1]:x() == 5000)\n"
		   "check(CollideSegmentsNearest(point(1000, 1000, 1000), point(9000, 1000, 1000)) == false)\n"
		   "hit, hits = CollideSegmentsNearest(1000, 5000, 1000, 9000, 5000, 1000, 7, 8)\n"
		   "check(hit and #hits == 1)");
	// Two points make a segment, so an odd count is refused with a report.
	ExpectReport("check(CollideSegmentsNearest(point(0, 0, 0), point(1, 1, 1), point(2, 2, 2)) == 0)",
				 "VEX::LuaCollideSegmentsHelper: segments_points >= 2 && segments_points % 2 == 0");
}

TEST_F(GameSpecificTest, TileMeshesFollowTheirFloorStairsAndEdges)
{
	// One flat tile at 1000, raised by 10, kind 1.
	Expect("mesh = pstr('')\n"
		   "local x, y = AppendVerticesAOETilesMesh(mesh, {point(1800, 3000, 1000)}, nil, {1}, 0xFF00FF00, 10)\n"
		   "check(x == 1800 and y == 3000)");
	std::vector<VEX::MeshVertex> mesh = Mesh();
	ASSERT_EQ(mesh.size(), 24u);
	// The tile around (1800, 3000) spans 600 to each side, so x stays in 1200 to 2400 and y in
	// 2400 to 3600. The height is the point's 1000 plus the raise of 10, the colour passes through
	// unchanged, and the normal points straight up.
	for (const VEX::MeshVertex& v : mesh) {
		EXPECT_EQ(v.z, 1010);
		EXPECT_EQ(v.v, 50);
		EXPECT_EQ(v.u, 0);
		EXPECT_EQ(v.colour, 0xFF00FF00u);
		EXPECT_EQ(v.nz, 4096);
		EXPECT_TRUE(v.x >= 1200 && v.x <= 2400 && v.y >= 2400 && v.y <= 3600);
	}

	// A stair facing angle 0 rises 700 across its tile toward +y.
	VEX::GameObject* stair = Make("StairSlab", {SlabAt(4), SlabAt(4), 2100}, VEX::efVisible, 0, "a");
	ASSERT_NE(stair, nullptr);
	Expect("mesh = pstr('')\n"
		   "AppendVerticesAOETilesMesh(mesh, {point(5400, 5400, 2100)}, {a}, nil, 0, 0)");
	mesh = Mesh();
	ASSERT_EQ(mesh.size(), 24u);
	// At the low edge, y 4800, this gives 2100 - 350 - 350 = 1400, and at the high edge, y 6000,
	// 2100. The slab's own z is therefore the height of its upper edge, and the middle of the tile
	// lies at 1750.
	for (const VEX::MeshVertex& v : mesh)
		EXPECT_EQ(v.z, 2100 - 350 + (v.y - 5400) * 700 / 1200) << v.x << " " << v.y;

	// An isolated tile: its edge at 0, its centre 0.6 m in.
	Expect("mesh = pstr('')\n"
		   "local x, y = AppendVerticesAOETilesWithDF(mesh, {point(1800, 3000)}, nil, nil, 0, 0)\n"
		   "check(x == 1800 and y == 3000)");
	mesh = Mesh();
	ASSERT_EQ(mesh.size(), 16u * 12u);
	int maxV = 0;
	for (const VEX::MeshVertex& v : mesh) {
		maxV = std::max(maxV, int(v.v));
		// These are the four borders of the tile. With no neighbouring tile each of them is an
		// outer edge, so the distance stored in v must be 0 there.
		if (v.x == 1200 || v.x == 2400 || v.y == 2400 || v.y == 3600) {
			EXPECT_EQ(v.v, 0);
		}
	}
	// The centre is 600 units from the nearest border and v counts in steps of 10 units, so the
	// largest value is 60.
	EXPECT_EQ(maxV, 60);
	ExpectReport("AppendVerticesAOETilesMesh(pstr(''), {point(0, 0)}, nil, nil, 0)",
				 "VEX::l_AppendVerticesAOETilesMesh: Invalid Number of Arguments");
	ExpectReport("AppendVerticesAOETilesWithDF({}, {}, nil, nil, 0, 0)", "VEX::l_AppendVerticesAOETilesWithDF: 'pstr' expected");
}

TEST_F(GameSpecificTest, RingMeshesOutlineTheUnionOfCircles)
{
	for (int64_t builder : {1, 0}) {
		// The switch is global and outlasts the test. The loop ends with 0, and the value is put
		// back to 1 below, which is also what the start-up test expects to find.
		VEX::UseNewCircleUnionImpl.m_value = builder;
		// A lone circle of 8 segments on flat ground: 8 band segments.
		Expect("mesh = pstr('')\n"
			   "AppendVerticesUnionCirclesMesh(mesh, {point(10000, 10000)}, {3000}, 8, 400, 10, 0, 0xFFFFFFFF)");
		// 8 segments of 6 vertices each, two triangles to a segment, make 48.
		EXPECT_EQ(Mesh().size(), 48u) << builder;
		// A circle inside another adds no band.
		Expect("mesh = pstr('')\n"
			   "AppendVerticesUnionCirclesMesh(mesh, {point(10000, 10000), point(10500, 10000)}, {4000, 1000}, 8, 400, "
			   "10, 0, 0xFFFFFFFF)");
		// The small circle reaches at most 500 + 1000 = 1500 from the big one's centre, well
		// within 4000, so the mesh must be as large as for a lone circle.
		const size_t inside = Mesh().size();
		EXPECT_EQ(inside, 48u) << builder;
	}
	// Two overlapping circles: no band segment lies inside the other circle.
	VEX::UseNewCircleUnionImpl.m_value = 1;
	Expect("mesh = pstr('')\n"
		   "AppendVerticesUnionCirclesMesh(mesh, {point(10000, 10000), point(14500, 10000)}, {3000, 3000}, 32, 200, 10, "
		   "0, 0)");
	const std::vector<VEX::MeshVertex> mesh = Mesh();
	EXPECT_GT(mesh.size(), 0u);
	// Two full rings would take 2 * 32 * 6 = 384 vertices. The centres are 4500 apart with radii
	// of 3000, so the circles overlap and some segments must have been dropped.
	EXPECT_LT(mesh.size(), 2u * 32u * 6u);
	for (size_t i = 0; i < mesh.size(); ++i) {
		const VEX::MeshVertex& v = mesh[i];
		// 12250 is halfway between the two centres, so a vertex left of it is measured against the
		// right-hand circle and the others against the left-hand one.
		const Point centre = v.x < 12250 ? Point{14500, 10000, 0} : Point{10000, 10000, 0};
		const int64_t dx = v.x - centre.x, dy = v.y - centre.y;
		if (v.v == 0) { // inner edge points of the band stay out of the other circle
			// The limit is 2900 instead of 3000 because a chord of a 32-sided ring already cuts
			// about 14 units inside the true circle, and the cut ends need some slack.
			EXPECT_GE(dx * dx + dy * dy, int64_t(2900) * 2900) << v.x << " " << v.y;
		}
	}
	ExpectReport("AppendVerticesUnionCirclesMesh(pstr(''), {point(0, 0)}, {1}, 8)",
				 "VEX::l_AppendVerticesUnionCirclesMeshNew: Invalid Number of Arguments");
}

TEST_F(GameSpecificTest, HangingObjectsAreThoseNothingHoldsUp)
{
	// A shelf, a crate resting on it and one floating beside it; the crates'
	// probes come from their state's box.
	Solid({4000, 4000, 0}, {6000, 6000, 1000}, VEX::efVisible);
	std::unique_ptr<VEX::Entity> crate(test::MakeEntity({}));
	// The box starts at z 0, so a crate placed at 1000 touches the shelf's top, also at 1000. The
	// other one spans 8000 to 9000 in x and y, outside the shelf's 4000 to 6000.
	crate->m_states[0].m_box = {{-500, -500, 0}, {500, 500, 500}};
	VEX::GameObject* resting = Make("Thing", {5000, 5000, 1000}, VEX::efVisible, 0, "a");
	VEX::GameObject* floating = Make("Thing", {8500, 8500, 2000}, VEX::efVisible, 0, "b");
	for (VEX::GameObject* object : {resting, floating}) {
		// The object stores its entity as an arena offset and does not own it; the unique_ptr
		// does. State 0 is then selected, since that is the state whose box was filled in.
		object->m_entity = VEX::ObjectArena::ToOffset(crate.get());
		object->SetStateField(0);
	}
	// When nothing hangs the native returns no value at all, not an empty table, which is why the
	// second check counts the results with select.
	Expect("local hanging = Destruction_CheckForHangingObjs({a, b})\n"
		   "check(#hanging == 1 and hanging[1] == b)\n"
		   "check(select('#', Destruction_CheckForHangingObjs({a})) == 0)");
	ExpectReport("Destruction_CheckForHangingObjs({a}, 1)",
				 "VEX::l_Destruction_CheckForHangingObjs: Invalid Number of Arguments");
	resting->m_entity = floating->m_entity = 0; // the entity goes with the test
}

TEST_F(GameSpecificTest, TheVisualStateHashCoversTheLookAndTheLeadingNumber)
{
	VEX::GameObject* thing = Make("Thing", {3000, 4000, 500}, VEX::efVisible, 0, "a");
	ASSERT_NE(thing, nullptr);
	MOR::HashXXH64 expected;
	// The hash runs over these 32 bytes in this order, so moving or widening a field changes the
	// result.
	const int32_t fields[] = {int32_t(thing->GetScale()), thing->GetAngle(), 3000, 4000, 500,
							  thing->GetStoredAxis().x, thing->GetStoredAxis().y, thing->GetStoredAxis().z};
	expected.Update(fields, sizeof fields);
	// Without a second argument a single zero byte follows the fields. The type matters: a 32-bit
	// zero would feed four bytes and give another digest.
	expected.UpdateValue(uint8_t(0));
	EXPECT_EQ(VEX::GetVisualStateHashForDestroyedObj(thing, nullptr), expected.Digest());
	// Only a number at the start of the second argument counts. 'x' has none and hashes like a
	// missing argument, while 7 and '7' hash alike.
	Expect("check(GetVisualStateHashForDestroyedObj(a) == GetVisualStateHashForDestroyedObj(a, 'x'))\n"
		   "check(GetVisualStateHashForDestroyedObj(a, 7) == GetVisualStateHashForDestroyedObj(a, '7'))\n"
		   "check(GetVisualStateHashForDestroyedObj(a, 7) ~= GetVisualStateHashForDestroyedObj(a))");
	ExpectReport("check(GetVisualStateHashForDestroyedObj(1) == false)",
				 "VEX::l_GetVisualStateHashForDestroyedObj: Expected luaGameObject");
}

// The records the UI build stream holds, taken: the stream is cleared.
struct SatelliteRecords {
	// types holds every record in stream order, whereas the lists below hold only their own kind,
	// so an index into one is not an index into another. payloads runs parallel to modifiers.
	std::vector<uint16_t> types;
	std::vector<BT::UIL::Line> lines;
	std::vector<BT::UIL::Picture> pictures;
	std::vector<BT::UIL::UILShaderModifier> modifiers;
	std::vector<std::string> payloads;

	int Count(uint16_t type) const { return int(std::count(types.begin(), types.end(), type)); }
};

SatelliteRecords TakeSatelliteRecords()
{
	namespace UIL = BT::UIL;
	SatelliteRecords out;
	// Next steps from one record's offset to the following one, whatever its size, so records of
	// unlisted types are still counted in types.
	for (int32_t offset = 0; offset < UIL::BuildStream.Size(); offset = UIL::BuildStream.Next(offset)) {
		const uint16_t type = UIL::BuildStream.Header(offset).type;
		out.types.push_back(type);
		if (type == UIL::rtAALine || type == UIL::rtLine)
			out.lines.push_back(UIL::BuildStream.Read<UIL::Line>(offset));
		else if (type == UIL::rtPicture)
			out.pictures.push_back(UIL::BuildStream.Read<UIL::Picture>(offset));
		else if (type == UIL::rtShaderModifier) {
			const UIL::UILShaderModifier modifier = UIL::BuildStream.Read<UIL::UILShaderModifier>(offset);
			out.modifiers.push_back(modifier);
			// A modifier's payload lies directly behind its fixed part in the same record. It is
			// copied into a string here because the stream is cleared before the function returns.
			out.payloads.emplace_back(
				reinterpret_cast<const char*>(UIL::BuildStream.ItemBytes(offset)) + sizeof(UIL::UILShaderModifier),
				size_t(modifier.payloadSize));
		}
	}
	// The stream and the writer's state are global. Resetting both lets each drawing be counted on
	// its own, starting from the same state.
	UIL::ClearStream(UIL::BuildStream);
	UIL::ResetDrawState(UIL::WriterState);
	return out;
}

// The satellite view writes the UI build stream: pictures between the
// push and pop of their mask modifiers, lines and plus pictures.
TEST_F(GameSpecificTest, TheSatelliteViewMasksTheMarkedSectorsAndDrawsTheGrid)
{
	namespace UIL = BT::UIL;
	// Throws away whatever is already in the stream, so that the first count covers only the
	// drawing below.
	TakeSatelliteRecords();
	MOR::RCPtr<UIL::UILTexture> plus(new UIL::UILTexture), picture(new UIL::UILTexture);
	plus->m_width = plus->m_height = 16;
	picture->m_width = 300, picture->m_height = 200;
	// 3 x 2 sectors: none marked, then all.
	const MOR::Box area{{0, 0, MOR::nInvalidZ}, {300, 200, MOR::nInvalidZ}};
	// One bit marks one sector, so all of the 3 * 2 sectors together are six set bits, 0x3F.
	const uint32_t none = 0, all = 0x3F;
	VEX::DrawSatelliteViewLines(plus.get(), area, 3, 2, &none, 0xFF00FF00, 0xFF0000FF, 2);
	SatelliteRecords records = TakeSatelliteRecords();
	EXPECT_EQ(records.Count(UIL::rtPicture), 12) << "a plus at every vertex";
	// The lines are cut at the vertices: 3 horizontal ones of 3 pieces and 4 vertical ones of 2
	// pieces, 17 in all.
	EXPECT_EQ(records.Count(UIL::rtAALine), 3 * 3 + 4 * 2);
	for (const UIL::Line& line : records.lines) {
		EXPECT_EQ(line.color, 0xFF0000FFu);
		EXPECT_EQ(line.aWidth, 2);
	}
	// The corner pluses are cut at the box: the top-left one keeps its
	// lower-right quarter.
	EXPECT_EQ(records.pictures[0].dest, (MOR::Box{{0, 0, MOR::nInvalidZ}, {8, 8, MOR::nInvalidZ}}));
	// The 16 wide plus centred on (0, 0) would span -8 to 8. Cutting the target to 0 to 8 must cut
	// the source to 8 to 16 as well, or the quarter would show the whole picture squeezed.
	EXPECT_EQ(records.pictures[0].source, (MOR::Box{{8, 8, MOR::nInvalidZ}, {16, 16, MOR::nInvalidZ}}));
	VEX::DrawSatelliteViewLines(plus.get(), area, 3, 2, &all, 1, 2, 2);
	// A vertex whose four sectors are all marked gets no plus. In a 3 x 2 grid those are (3 - 1) *
	// (2 - 1) = 2 of the 12 vertices.
	EXPECT_EQ(TakeSatelliteRecords().Count(UIL::rtPicture), 10) << "no plus at the two inner vertices";

	// The map: nothing marked draws nothing; fully marked, every vertex gets
	// its corner piece, the inner ones the full mask with no contour.
	VEX::DrawSatelliteViewMap(picture.get(), 1, area, area, 3, 2, &none, "m", 1);
	EXPECT_TRUE(TakeSatelliteRecords().types.empty());
	VEX::DrawSatelliteViewMap(picture.get(), 0xFFFFFFFF, area, area, 3, 2, &all, "m", 1);
	records = TakeSatelliteRecords();
	// Each of the 4 * 3 vertices writes three records in a row: the mask modifier, the picture,
	// and the pop that ends the mask before the next vertex.
	ASSERT_EQ(records.types.size(), 3u * 12u);
	ASSERT_EQ(records.modifiers.size(), 12u);
	ASSERT_EQ(records.pictures.size(), 12u);
	for (size_t vertex = 0; vertex < 12; ++vertex) {
		EXPECT_EQ(records.types[vertex * 3], UIL::rtShaderModifier);
		EXPECT_EQ(records.types[vertex * 3 + 1], UIL::rtPicture);
		EXPECT_EQ(records.types[vertex * 3 + 2], UIL::rtModifierPop);
		EXPECT_EQ(records.payloads[vertex], "m");
		EXPECT_EQ(records.modifiers[vertex].shaderFlags, 512);
		EXPECT_EQ(records.pictures[vertex].image, picture.get());
		EXPECT_EQ(records.pictures[vertex].colors[0], 0xFFFFFFFFu);
	}
	// Copies the modifier's second parameter block out as four floats, so that whole blocks can be
	// compared at once.
	auto numbers = [&](int vertex) {
		std::array<float, 4> out;
		std::memcpy(out.data(), records.modifiers[size_t(vertex)].paramsB, sizeof out);
		return out;
	};
	// Vertex (0, 0) starts region 1, whose length it carries.
	EXPECT_EQ(numbers(0)[1], 0.0f);
	EXPECT_GT(numbers(0)[2], 0.0f);
	// Vertices are numbered row by row, 4 to a row, so 5 is (1, 1) and 6 is (2, 1). With sectors
	// 100 wide, vertex 5 lies at (100, 100) and its square runs from 50 to 150.
	for (int inner : {5, 6})
		EXPECT_EQ(numbers(inner), (std::array<float, 4>{0, 0, 0, 0})) << inner;
	// The picture's squares centre on the vertices, one sector wide.
	EXPECT_EQ(records.pictures[5].dest, (MOR::Box{{50, 50, MOR::nInvalidZ}, {150, 150, MOR::nInvalidZ}}));

	// The map drawing needs the picture as a resource; a missing one draws nothing.
	EXPECT_EQ(test::RunIn(L, "UILDrawSatelliteViewMap('UI/None.png', -1, box(0, 0, 300, 200), box(0, 0, 300, 200), "
							 "point(3, 2), {true}, pstr('m'))"),
			  "");
	// Drops anything logged about the missing picture, since only the absence of drawing records
	// matters here.
	m_log.TakeLines();
	EXPECT_TRUE(TakeSatelliteRecords().types.empty());
	ExpectReport("UILDrawSatelliteViewLines(box(0, 0, 1, 1), point(1, 1), {1}, 1, 2, 3)",
				 "VEX::l_UILDrawSatelliteViewLines: Expected boolean or nil");
	ExpectReport("UILDrawSatelliteViewMap('x', 1, box(0, 0, 1, 1), box(0, 0, 1, 1), point(1, 1), {})",
				 "VEX::l_UILDrawSatelliteViewMap: Invalid Number of Arguments");
}

// The sphere of radius 1000 around x 10000 covers 9000 to 11000, and the box ends at 10000, so
// half of the 500 triangles count as inside: 250. The light is 500 away with a reach of 2000, and
// results 7 to 9 come out as three times results 1 to 3. Listing the class 'Thing' in the second
// argument leaves the object out, so its counts fall to 0.
TEST_F(GameSpecificTest, BoxStatisticsCountTheFootprintInsideAndTheLightsInReach)
{
	// A thing of 1000 vertices and 500 triangles in a sphere of radius 1000.
	std::unique_ptr<VEX::Entity> entity(test::MakeEntity({}));
	VEX::Entity::State& state = entity->m_states[0];
	state.m_bsphereCenter = {0, 0, 0};
	state.m_bsphereRadius = 1000;
	auto* data = new BT::StateRenderData;
	data->m_lods.resize(1);
	test::Refer(data->m_lods[0].m_mesh, "statsTest/thing.mesh");
	// The counts are written straight into the mesh resource, which the render data exposes only
	// as const.
	auto* mesh = const_cast<BT::BTMesh*>(data->m_lods[0].m_mesh.Get());
	ASSERT_NE(mesh, nullptr);
	mesh->m_numVertices = 1000;
	mesh->m_numTriangles = 500;
	state.m_renderData.Reset(data);
	VEX::GameObject* thing = Make("Thing", {10000, 10000, 0}, VEX::efVisible | VEX::efSunShadow);
	thing->m_entity = VEX::ObjectArena::ToOffset(entity.get());
	thing->SetStateField(0);
	MakeClass("PointLight");
	// The custom data component must be asked for at creation, because the next line writes
	// through it without a null check.
	VEX::GameObject* light = Make("PointLight", {9500, 10000, 0}, VEX::efVisible, 1u << VEX::ComponentBit::CustomData);
	light->GetComponentCustomData()->m_dwCustom[4] = 2000;

	// The box ends at the thing's centre: half its footprint is inside.
	Expect("local s = {GetBoxRenderingStats(box(0, 0, 10000, 20000))}\n"
		   "check(#s == 12)\n"
		   "check(s[1] == 1 and s[2] == 500 and s[3] == 250 and s[4] == 1 and s[5] == 500 and s[6] == 250)\n"
		   "check(s[7] == 3 and s[8] == 1500 and s[9] == 750 and s[10] == 0)\n"
		   "s = {GetBoxRenderingStats(box(0, 0, 10000, 20000), {'Thing'})}\n"
		   "check(s[1] == 0 and s[7] == 0)");
	ExpectReport("check(GetBoxRenderingStats(1) == false)", "VEX::l_GetBoxRenderingStats: Expected box");
	thing->m_entity = 0; // the entity goes with the test
}

// An environment whose reverb slot is the position's x.
class XReverb final : public VEX::SoundEnvironment {
public:
	// Returning x makes the queried position visible in the result, so each way of passing a
	// position can be told apart.
	int32_t GetReverbSlot(const Point& p) override { return p.x; }
};

TEST_F(GameSpecificTest, TheReverbIndexComesFromTheListenersEnvironment)
{
	// The listener's environment is set as a plain pointer to this local, so it has to be cleared
	// before the test returns.
	XReverb environment;
	VEX::SetListenerSoundEnvironment(&environment);
	Make("Thing", {3000, 4000, 500}, VEX::efVisible, 0, "a");
	// A position may come as a point, as two numbers or as an object, which gives its own x of
	// 3000. A third argument that is not a number does not spoil the two before it.
	Expect("check(GetReverbIndex(point(7, 8, 9)) == 7 and GetReverbIndex(11, 12) == 11 and "
		   "GetReverbIndex(13, 14, 'z') == 13 and GetReverbIndex(a) == 3000)");
	ExpectReport("GetReverbIndex(point(-2147483648, 0, 0))", "VEX::l_GetReverbIndex: pt.IsValid()");
	ExpectReport("GetReverbIndex(1)", "VEX::l_GetReverbIndex: Invalid Number of Arguments");
	VEX::SetListenerSoundEnvironment(nullptr);
	// With no environment set the index falls back to 0.
	Expect("check(GetReverbIndex(point(7, 8, 9)) == 0)");
}

TEST_F(GameSpecificTest, StartUpRegistersTheTableConstantsAndTrailerFlag)
{
	const char* const rows[] = {
		"stance_pos_pack", "stance_pos_unpack", "stance_pos_dist", "sector_pack", "sector_unpack",
		"CollideSegmentsNearest", "CollideSegmentsObjs", "AppendVerticesAOETilesMesh", "AppendVerticesAOETilesWithDF",
		"AppendVerticesUnionCirclesMesh", "ACVisibilityBatchTest", "C_GetActionCameraTargetPos", "GetClosestRayObj",
		"GetClosestVisibleRayObj", "GetConeBBox", "GetBoxRenderingStats", "DebugGetVoxelStealthParams", "GetVoxelStealthParams",
		"ResetVoxelStealthParamsCache", "ForEachStealthParamVoxel", "GetVisualStateHashForDestroyedObj",
		"IsLightSetupToAffectStealth", "GetLightOrientation", "IsVoxelIlluminatedByObjects", "ReloadCMTTargets",
		"C_CMT_Thread_Func", "C_CCMT_Thread_Func", "C_CCMT_Hide", "C_CCMT_Reset", "C_CMT_Reset",
		"C_CCMT_ShowAllAndReset", "C_CCMT_GetObjCMTState", "C_CCMT_SetObjOpacityOneMode", "C_ShouldHideObj",
		"C_HideShowObjects", "UILDrawSatelliteViewMap", "UILDrawSatelliteViewLines", "Destruction_CheckForHangingObjs",
		"GetReverbIndex"};
	for (const char* row : rows) {
		lua_getglobal(L, row);
		// This proves only that each name is bound to a function; the pop keeps the Lua stack
		// level from one turn to the next.
		EXPECT_TRUE(lua_isfunction(L, -1)) << row;
		lua_pop(L, 1);
	}
	Expect("check(const.cmtHidden == 2 and const.efVsSpotLight == 0x2000000 and const.gofUnitLighting == 536870912)\n"
		   "check(const.gofUnitLighting == const.gofGameSpecific0)");
	EXPECT_EQ(VEX::UseNewCircleUnionImpl.m_value, 1);

	// The unit-lighting feature sits before the closing entry once the
	// material library has bound its list.
	BT::BindMaterialDefines(BT::GetShaderRegistry());
	const std::vector<BT::ShaderDefine>& features = BT::GetDefaultProgramStates();
	bool unit = false;
	// The last entry has a null name and closes the list. Stopping one short of it shows that the
	// feature was put before the end, where a reader that stops at the null name still finds it.
	for (size_t i = 0; i + 1 < features.size(); ++i)
		unit = unit || (features[i].name && !std::strcmp(features[i].name, "UNIT") &&
						features[i].mask[0] == 0x10000000u && features[i].match[0] == 0x10000000u);
	EXPECT_TRUE(unit);
	EXPECT_EQ(features.back().name, nullptr);

	// Platform.trailer follows the beta branch's name.
	auto registerGameSpecific = [&] {
		// Finds the module's callback by name and runs it again on the same Lua state, so the
		// start-up can be repeated under different Steam answers.
		for (int32_t i = 0; i < VEX::g_LuaModules.m_count; ++i)
			if (!std::strcmp(VEX::g_LuaModules.m_names[i], "GameSpecific"))
				VEX::g_LuaModules.m_callbacks[i](L);
	};
	// The state's own Platform table comes back at the end.
	ASSERT_EQ(test::RunIn(L, "SavedPlatform = Platform"), "");
	test::FakeSteam fake;
	platform::SetSteamBackend(&fake);
	// The fake is installed before this call, so that initialisation already goes to it.
	ASSERT_TRUE(platform::SteamAPI_Init());
	// Both rounds report being on a beta, so only the name can make the difference: "public" must
	// leave the flag unset.
	for (const char* beta : {"public", "public-trailer-2"}) {
		fake.onBeta = true;
		fake.betaName = beta;
		// The start-up may set the flag but is expected to leave it nil otherwise, so each round
		// needs a fresh table to rule out a value from before.
		ASSERT_EQ(test::RunIn(L, "Platform = {}"), "");
		registerGameSpecific();
		Expect(std::strstr(beta, "trailer") ? "check(Platform.trailer == true)" : "check(Platform.trailer == nil)");
	}
	// The backend is a pointer to the local fake and must be gone before that leaves scope. The
	// last registration also shows that the flag stays unset without Steam.
	platform::SetSteamBackend(nullptr);
	ASSERT_EQ(test::RunIn(L, "Platform = {}"), "");
	registerGameSpecific();
	// Lua evaluates the right side first, so the saved table returns to Platform and the helper
	// global is cleared in one statement.
	Expect("check(Platform.trailer == nil) Platform, SavedPlatform = SavedPlatform, nil");
}

} // namespace
