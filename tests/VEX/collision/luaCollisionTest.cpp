/*
 * Drives the collision functions open to scripts by running Lua chunks on the main state, and
 * compares their results, logged reports and debug drawing with expected values. The fixture gives
 * each scripted test a map with a collision world and its own object class. Global places objects
 * under script names, so that chunks can attach colliders to them and query them. Background
 * batches deliver their callbacks only while the test pumps the dispatch, so asynchronous tests
 * wait through DispatchUntil. Names that a chunk sets stay in the shared Lua state until TearDown
 * or the test itself clears them.
 */
#include "VEX/collision/luaCollision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BT/debug/btDelayedRenderer.h"
#include "MOR/tasks/crTask.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/values/luaValueTypes.h"
#include "fuzz/geEntityFileExercise.h"
#include "tests/VEX/objects/geMapTestSupport.h"

namespace {

using VEX::CollisionWorld;

// The largest int32, which stands for "no upper limit" in a box corner or in the map height.
constexpr int32_t kUnbounded = 0x7FFFFFFF;

// Boxes hold integer units with an exclusive maximum, and descriptors hold thousandths of them as
// floats. On x, 1000 to 3001 covers 1000 to 3000, hence centre 2.0 and extent 1.0. On y, 2000 to
// 2001 is a single unit, hence extent 0. On z the exclusive 1001 gives a top of 1.0. The unbounded
// top lands at the int32 limit divided by 1000.
TEST(CollisionBoxShape, TheMaximumIsExclusiveAndAnOpenTopStaysOpen)
{
	VEX::ColliderDesc d;
	VEX::BoxToColliderDesc({{1000, 2000, 0}, {3001, 2001, 1001}}, d);
	EXPECT_EQ(d.kind, uint32_t(VEX::ckBox));
	EXPECT_NEAR(d.centre.x, 2.0f, 1e-6f);
	EXPECT_NEAR(d.extent.x, 1.0f, 1e-6f);
	EXPECT_NEAR(d.extent.y, 0.0f, 1e-6f);
	EXPECT_NEAR(d.centre.z + d.extent.z, 1.0f, 1e-6f);
	VEX::BoxToColliderDesc({{0, 0, 0}, {1, 1, kUnbounded}}, d);
	EXPECT_FLOAT_EQ(d.centre.z + d.extent.z, 2147483.647f);
}

// Scripts on the main state over a map with its collision world and the real
// collider update; "unit" objects carry the sample entity "Unit", whose
// oriented box (slot 1) is an obstruction.
class CollisionScriptTest : public test::ObjectMapTest {
protected:
	void SetUp() override
	{
		// The base comes first because the registrations below need its Lua state.
		ObjectMapTest::SetUp();
		VEX::SetObjectGeometry(nullptr);
		fuzz::BuildSampleEntities();
		VEX::RegisterLuaModules(L);
		VEX::RegisterAsyncLuaOps(L);
		VEX::GameTaskThreads.Set(2);
		m_class = MakeClass("CollisionTestUnit");
		// A map without a height limit, as Activate(true) reads it.
		VEX::detail::g_mapGrid.size.z = kUnbounded;
		// The world takes its size from the map grid, so the height must be set before this call.
		VEX::CollisionWorld::Create(VEX::GetMapGrid().size);
		// AsyncCollide keeps its callbacks in this global table and fails with an index error when
		// it is nil.
		ASSERT_EQ(Run("_AsyncCollideCallbacks = {}"), "");
		// The guard is released when SetUp returns, so test bodies can take the same lock in
		// Colours.
		std::lock_guard lock(BT::DelayedRenderer::Lock());
		BT::DelayedRenderer::Instance().m_entries.clear();
	}
	void TearDown() override
	{
		// Order matters here: background work ends first, then one dispatch hands over the
		// finished results while the callback table and the script functions still exist. The
		// condition "true" holds at once, so DispatchUntil makes a single pass.
		VEX::WaitForMapTasks();
		DispatchUntil("true");
		// The state is shared with other tests: the tables go as they came.
		Run("obj, other, got, AsyncOpDone, _AsyncCollideCallbacks, collision, async.AsyncCollide = nil");
		VEX::GameTaskThreads.Set(0);
		VEX::CollisionWorld::OnMapDone();
		ObjectMapTest::TearDown();
		// Objects made by Global may hold an offset to a sample entity, so the entities go only
		// after the base teardown.
		fuzz::ResetEntities();
		std::lock_guard lock(BT::DelayedRenderer::Lock());
		BT::DelayedRenderer::Instance().m_entries.clear();
	}

	std::string Run(const char* code) { return test::RunIn(L, code); }
	// Runs the chunk and checks the one report it logs ("" for none).
	void Expect(const char* code, const char* report)
	{
		// Drops what earlier steps logged, so that only the output of this chunk is examined.
		log.Take();
		// Even a chunk that expects a report has to finish normally: a refused call logs its
		// report and returns to the script instead of raising an error.
		EXPECT_EQ(Run(code), "") << code;
		const std::string out = log.TakeLines();
		// The prefix and the closing newline pin the whole end of the line, so a longer message
		// that merely starts with the report does not match. Without an expected report, a single
		// error line fails the check.
		if (*report)
			EXPECT_NE(out.find(std::string("[LUA ERROR] ") + report + "\n"), std::string::npos) << code << "\n" << out;
		else
			EXPECT_EQ(out.find("[LUA ERROR]"), std::string::npos) << code << "\n" << out;
	}
	// A live object of the test class as the script global name; with an
	// entity, its colliders are built.
	VEX::GameObject* Global(const char* name, const MOR::Point& pos, const char* entity = nullptr)
	{
		// The component bit is chosen at allocation, and InitComponents then prepares the
		// component. Class, position, entity and state are filled in before the object enters the
		// map, and the colliders are built last because they depend on all of these.
		VEX::GameObject* object = VEX::AllocateObjectRecord(1u << VEX::ComponentBit::Collider);
		object->m_enumFlags = VEX::efAlive;
		VEX::InitComponents(object);
		object->m_classIndex = m_class;
		object->SetStoredPos(pos);
		if (entity)
			object->m_entity = VEX::ObjectArena::ToOffset(VEX::FindEntity(MOR::StrID(entity)));
		object->SetStateField(0);
		// An EXPECT, because the fatal ASSERT macros cannot be used in a function that returns a
		// value.
		EXPECT_TRUE(VEX::MapInsertObject(object));
		VEX::UpdateObjectColliders(object, -1);
		VEX::PushCObject(L, object);
		lua_setglobal(L, name);
		return object;
	}
	// The dispatch of the game thread until the script condition holds.
	bool DispatchUntil(const char* condition)
	{
		// The condition is a Lua expression. It is evaluated in a chunk of its own and therefore
		// sees globals but no locals of earlier chunks.
		const std::string code = std::string("return ") + condition;
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		while (std::chrono::steady_clock::now() < deadline) {
			// Runs before the condition is tested, so at least one dispatch happens even if the
			// condition already holds.
			VEX::ProcessDoneAsyncOps(L);
			const int top = lua_gettop(L);
			// A condition that raises an error counts as not yet true, so a misspelt one shows up
			// as a timeout after 20 seconds.
			const bool done = luaL_dostring(L, code.c_str()) == LUA_OK && lua_toboolean(L, -1);
			// Drops the result or the error message, whichever the chunk left, so the stack does
			// not grow while polling.
			lua_settop(L, top);
			if (done)
				return true;
			std::this_thread::yield();
		}
		return false;
	}
	// Gives the distinct colours of the queued debug entries, copied under the lock. How many
	// entries share a colour is lost, so callers can only test which colours occur.
	static std::set<uint32_t> Colours()
	{
		std::lock_guard lock(BT::DelayedRenderer::Lock());
		std::set<uint32_t> colours;
		for (const auto& e : BT::DelayedRenderer::Instance().m_entries)
			colours.insert(e.m_color);
		return colours;
	}

	uint16_t m_class = 0;
	test::LogCapture log;
};

TEST_F(CollisionScriptTest, TheTablesHoldTheFunctionsAndConstantsBesideWhatWasThere)
{
	// Markers placed before the registration show that it adds to const and async instead of
	// replacing them. The chunk below removes them again.
	ASSERT_EQ(Run("const.keptConst, async.KeptOp = 1, 2"), "");
	VEX::RegisterLuaCollision(L);
	// The count of 12 together with the 12 names rules out any extra entry in collision. The
	// tostring comparison tells the integer 512 from a float, which would print as 512.0. The
	// default object mask is 2 + 4 + 8 + 256 + 512 = 782.
	EXPECT_EQ(Run("local n = 0 for k, v in pairs(collision) do n = n + 1 check(type(v) == 'function', k) end\n"
				  "check(n == 12, n)\n"
				  "for _, name in ipairs{'Show', 'Collide', 'SetCollider', 'GetAllowedMask', 'SetAllowedMask',\n"
				  "  'GetCollisionMask', 'SetCollisionMask', 'GetFirstCollisionMask', 'SetPenetratingDefense',\n"
				  "  'GetPenetratingDefense', 'Activate', 'GetVersion'} do check(collision[name], name) end\n"
				  "check(const.cqfSingleResult == 1 and const.cqfSorted == 2 and const.cqfFrontAndBack == 4)\n"
				  "check(const.cqfResultIfStartInside == 8 and const.cmTerrain == 1 and const.cmPassability == 2)\n"
				  "check(const.cmVisibility == 4 and const.cmObstruction == 8 and const.cmDynInvisible == 16)\n"
				  "check(const.cmCameraMask == 32 and const.cmSeenByCMT == 64 and const.cmActionCamera == 128)\n"
				  "check(const.cmInteraction == 256 and const.cmCoverMask == 512 and const.cmDefaultObject == 782)\n"
				  "check(const.maxCollidersPerObject == 4 and tostring(const.cmCoverMask) == '512')\n"
				  "check(const.keptConst == 1 and async.KeptOp == 2 and async.AsyncCollide)\n"
				  "const.keptConst, async.KeptOp = nil, nil"),
		"");
}

// The leading arguments choose the shape: box, box with quaternion, point with radius, two points
// with radius, or a lone point. Sweep, flags, two masks and the callback follow. An accepted call
// returns its hit count, here 0, while a refused one returns false and logs a report. The first
// case fits no form because of its extra point.
TEST_F(CollisionScriptTest, CollideReadsItsFiveFormsAndReportsUnderItsName)
{
	Global("obj", {10000, 10000, 0});
	struct Case {
		const char* code;
		const char* report;
	};
	for (const Case& c : std::initializer_list<Case>{
			 {"check(collision.Collide(box(0, 0, 0, 10, 10, 10), point(0, 0, 0), point(0, 0, 0), 1, 0, -1, print) == false)",
				 "VEX::l_Collide: Invalid Number of Arguments"},
			 {"check(collision.Collide(box(0, 0, 0, 10, 10, 10), point(0, 0, 0), 1, 0, -1, print) == 0)", ""},
			 {"check(collision.Collide(box(0, 0, 0, 10, 10, 10), quaternion(), point(0, 0, 0), 1, 0, -1, print) == 0)",
				 ""},
			 {"check(collision.Collide(point(0, 0, 0), 100, point(0, 0, 0), 1, 0, -1, print) == 0)", ""},
			 {"check(collision.Collide(point(0, 0, 0), point(0, 0, 100), 100, point(0, 0, 0), 1, 0, -1, print) == 0)", ""},
			 {"check(collision.Collide(point(0, 0, 0), point(0, 0, 0), 1, 0, -1, 'f') == false)",
				 "VEX::l_Collide: Expected function"},
			 {"check(collision.Collide(obj, point(0, 0, 0), 1, 0, -1, print) == false)", "VEX::l_Collide: Expected point"},
			 {"check(collision.Collide() == false)", "VEX::l_Collide: Invalid Number of Arguments"},
		 })
		Expect(c.code, c.report);
	// Without a world, Collide returns no value at all, not even 0, and logs nothing. TearDown
	// calls OnMapDone a second time, so it has to cope with a world that is already gone.
	VEX::CollisionWorld::OnMapDone();
	Expect("check(select('#', collision.Collide(point(0, 0, 0), point(0, 0, 0), 1, 0, -1, print)) == 0)", "");
}

TEST_F(CollisionScriptTest, ARayOntoABoxRoofReportsThePointAndTheUpNormal)
{
	// This object has no entity, so the box set below is the only collider a query can meet.
	Global("obj", {10000, 10000, 0});
	ASSERT_EQ(Run("collision.SetCollider(obj, 0, const.cmObstruction, box(9000, 9000, 0, 11001, 11001, 2001))"), "");
	// The ray falls from 5000 and meets the roof at 2000, one below the exclusive 2001; the normal
	// is scaled so that 4096 means length 1. The sphere of radius 1000 touches once its centre
	// reaches 3000, which is (6000 - 3000) / 4000 = 0.75 of its sweep. With cqfFrontAndBack the
	// ray also reports the floor, which makes two hits.
	EXPECT_EQ(Run("got = {}\n"
				  "local n = collision.Collide(point(10000, 10500, 5000), point(0, 0, -10000), const.cqfSingleResult,\n"
				  "  0, -1, function(...) got[#got + 1] = {...} end)\n"
				  "check(n == 1 and #got == 1, n)\n"
				  "local o, i, x, y, z, nx, ny, nz = table.unpack(got[1])\n"
				  "check(o == obj and i == 0, tostring(o) .. ' ' .. tostring(i))\n"
				  "check(x == 10000 and y == 10500 and z == 2000, x .. ' ' .. y .. ' ' .. z)\n"
				  "check(nx == 0 and ny == 0 and nz == 4096)"),
		"");
	// A sphere hit reports its sweep fraction; a callback answering true at
	// the first of two hits ends the walk, and the count stays whole.
	EXPECT_EQ(Run("got = {}\n"
				  "local n = collision.Collide(point(10000, 10000, 6000), 1000, point(0, 0, -4000), const.cqfSorted,\n"
				  "  0, -1, function(o, i, t) got[#got + 1] = t return true end)\n"
				  "check(n == 1 and #got == 1 and got[1] > 0.749 and got[1] < 0.751, got[1])\n"
				  "got = 0\n"
				  "n = collision.Collide(point(10000, 10500, 5000), point(0, 0, -10000), const.cqfFrontAndBack,\n"
				  "  0, -1, function() got = got + 1 return true end)\n"
				  "check(n == 2 and got == 1, n)"),
		"");
}

TEST_F(CollisionScriptTest, ObjectSlotsMasksAndDefense)
{
	Global("obj", {10000, 10000, 0}, "Unit");
	// Built by hand because Global would give it the collider component. Its absence is what
	// several cases below rely on.
	VEX::GameObject* bare = VEX::AllocateObjectRecord(0);
	bare->m_enumFlags = VEX::efAlive;
	bare->m_classIndex = m_class;
	bare->SetStoredPos({20000, 20000, 0});
	ASSERT_TRUE(VEX::MapInsertObject(bare));
	VEX::PushCObject(L, bare);
	lua_setglobal(L, "other");

	struct Case {
		const char* code;
		const char* report;
	};
	// The cases run in order and build on each other. GetPenetratingDefense on "other" reports a
	// missing collider only until SetPenetratingDefense has stored -7 there. The last case
	// confirms that the refused calls before it left slot 1 at 0x48, which is cmObstruction (8)
	// plus cmSeenByCMT (64). The allowed mask 0xFFFFFFEF is every bit except cmDynInvisible (16).
	for (const Case& c : std::initializer_list<Case>{
			 {"check(collision.GetCollisionMask(obj, 7) == 0 and collision.GetCollisionMask(obj, 1) == 0x48)", ""},
			 {"local m, i = collision.GetFirstCollisionMask(obj) check(m == 0x42 and i == 0)", ""},
			 {"check(select('#', collision.GetFirstCollisionMask(other)) == 0)", ""},
			 {"check(select('#', collision.GetFirstCollisionMask(5)) == 0)",
				 "VEX::l_GetFirstCollisionMask: Expected luaGameObject"},
			 {"check(collision.GetAllowedMask(obj) == 0xFFFFFFEF and collision.GetAllowedMask(other) == 0)", ""},
			 {"check(collision.GetAllowedMask(obj, 1) == false)", "VEX::l_GetObjectCollisionMask: Invalid Number of Arguments"},
			 {"check(collision.GetPenetratingDefense({}) == nil)", "VEX::l_GetPenetratingDefense: obj"},
			 {"check(collision.GetPenetratingDefense(other) == nil)", "VEX::l_GetPenetratingDefense: collider"},
			 {"check(collision.GetPenetratingDefense(obj) == -1)", ""},
			 {"collision.SetPenetratingDefense(other, -7) check(collision.GetPenetratingDefense(other) == -7)", ""},
			 {"check(collision.SetPenetratingDefense(other) == nil)",
				 "VEX::l_SetPenetratingDefense: Invalid Number of Arguments"},
			 {"check(collision.SetCollider(obj, 4, 8, box(0, 0, 0, 10, 10, 10)) == false)",
				 "VEX::l_SetCollider: Expected collider index 0 to 3"},
			 {"check(collision.SetCollider(obj, 1, 8, point(0, 0, 0), 'r') == false)", "VEX::l_SetCollider: Expected number"},
			 {"check(collision.SetCollisionMask(obj, 0) == false)",
				 "VEX::l_SetObjectColliderMask: Invalid Number of Arguments"},
			 {"check(collision.GetCollisionMask(obj, 1) == 0x48)", ""},
		 })
		Expect(c.code, c.report);

	// A mask of 0 hides the collider from a query and restoring it shows it.
	const char* hits = "return collision.Collide(point(10100, 10200, 5000), point(0, 0, -10000), 1, 0, "
					   "const.cmObstruction, function() end)";
	// Calls luaL_dostring directly because the returned number is needed. The query asks for a
	// single result, so the count is 0 or 1. Clearing the whole stack is fine here since the test
	// keeps nothing on it.
	auto count = [&] {
		lua_settop(L, 0);
		EXPECT_EQ(luaL_dostring(L, hits), LUA_OK);
		const lua_Integer n = lua_tointeger(L, -1);
		lua_settop(L, 0);
		return n;
	};
	EXPECT_EQ(count(), 1);
	ASSERT_EQ(Run("collision.SetCollisionMask(obj, 1, 0)"), "");
	EXPECT_EQ(count(), 0);
	// Puts back the exact mask read in the cases above, as the setter replaces the mask rather
	// than adding bits.
	ASSERT_EQ(Run("collision.SetCollisionMask(obj, 1, 0x48)"), "");
	EXPECT_EQ(count(), 1);

	// The allowed mask rebuilds the colliders; SetCollider gives an object
	// the component and a collider of the asked shape.
	ASSERT_EQ(Run("collision.SetAllowedMask(obj, 0x2) check(collision.GetAllowedMask(obj) == 2)"), "");
	// The query wants cmObstruction (8), which lies outside the allowed 0x2, so no collider of the
	// unit answers any more.
	EXPECT_EQ(count(), 0);
	EXPECT_EQ(Run("collision.SetCollider(other, 3, 0x8, point(20000, 20000, 1000), point(0, 0, 500), 300)\n"
				  "check(collision.GetCollisionMask(other, 3) == 8)"),
		"");
}

TEST_F(CollisionScriptTest, ActivateSwitchesTheWorldAndRebuildsTheObjects)
{
	VEX::GameObject* unit = Global("obj", {10000, 10000, 0}, "Unit");
	// Holding this pointer keeps the first world alive after it is switched off. A later world
	// therefore cannot reuse its address, which makes the inequality check further down
	// meaningful.
	const std::shared_ptr<CollisionWorld> first = VEX::GetCollisionWorld();
	Expect("collision.Activate(true) collision.Activate(true)", "");
	EXPECT_EQ(VEX::GetCollisionWorld(), first) << "a world that exists is kept";
	// Equal text with and without "| 0" shows that the version is an integer, since a float would
	// print with ".0".
	ASSERT_EQ(Run("version = collision.GetVersion() check(tostring(version) == tostring(version | 0) and version > 0)"), "");

	Expect("collision.Activate(false)", "");
	EXPECT_FALSE(VEX::GetCollisionWorld());
	// The component stays on the object when collision goes off; only its slots lose their
	// colliders.
	EXPECT_EQ(unit->GetComponentCollider()->m_slots[1].m_collider, nullptr);
	Expect("check(select('#', collision.GetVersion()) == 0) collision.Activate(nil)", "");
	// With no world these calls pass without a report, create no collider and draw nothing.
	Expect("collision.SetCollider(obj, 0, 8, box(0, 0, 0, 10, 10, 10)) collision.SetCollisionMask(obj, 1, 0)\n"
		   "collision.Show(100)",
		"");
	EXPECT_EQ(unit->GetComponentCollider()->m_slots[0].m_collider, nullptr);
	EXPECT_TRUE(Colours().empty());

	Expect("collision.Activate(true)", "");
	ASSERT_TRUE(VEX::GetCollisionWorld());
	EXPECT_NE(VEX::GetCollisionWorld(), first);
	// The unit's own mask 0x48 is back, so the SetCollisionMask call made without a world left no
	// trace. The query shows that the rebuilt colliders are in the new world.
	EXPECT_EQ(Run("check(collision.GetCollisionMask(obj, 1) == 0x48 and collision.GetVersion() > 0)\n"
				  "check(collision.Collide(point(10100, 10200, 5000), point(0, 0, -10000), 1, 0, const.cmObstruction,\n"
				  "  function() end) == 1)"),
		"");
	Expect("check(collision.Activate(1) == false)", "VEX::l_Activate: Expected boolean or nil");
	// TearDown does not clear this global, so the test does.
	Run("version = nil");
}

TEST_F(CollisionScriptTest, ShowDrawsBoundsCellsAndEachShapeInItsColour)
{
	Global("obj", {10000, 10000, 0}, "Unit"); // mesh, oriented box, capsule
	Global("other", {30000, 30000, 0});
	// Fills the four slots with an axis-aligned box, a sphere, an oriented box and a capsule. With
	// the unit's mesh, all five kinds of shape are on the map.
	ASSERT_EQ(Run("collision.SetCollider(other, 0, 8, box(29000, 29000, 0, 31000, 31000, 1000))\n"
				  "collision.SetCollider(other, 1, 8, point(30000, 30000, 2000), 500)\n"
				  "collision.SetCollider(other, 2, 8, box(29000, 29000, 3000, 31000, 31000, 4000), quaternion())\n"
				  "collision.SetCollider(other, 3, 8, point(30000, 30000, 5000), point(0, 0, 500), 300)"),
		"");
	Expect("collision.Show(100, other, 7)", "");
	EXPECT_TRUE(Colours().empty()) << "an index above 3 selects no slot";
	Expect("collision.Show(100, other, 1)", "");
	// Slot 1 is the sphere: its own red, plus the grey that accompanies a drawn collider.
	EXPECT_EQ(Colours(), (std::set<uint32_t>{0xFF808080, 0xFFFF0000}));
	Expect("collision.Show(100, other) collision.Show(100, obj, nil)", "");
	// Grey and one colour for each of the five kinds of shape. A nil slot argument works like a
	// missing one and selects all slots.
	EXPECT_EQ(Colours(),
		(std::set<uint32_t>{0xFF808080, 0xFFFF0000, 0xFFFFFF00, 0xFF00FF00, 0xFF00FFFF, 0xFF8080FF}));
	{
		// Emptied because yellow is already among the colours, and the check after the next call
		// would pass without anything new being drawn. The block ends the guard before Colours
		// takes the lock again.
		std::lock_guard lock(BT::DelayedRenderer::Lock());
		BT::DelayedRenderer::Instance().m_entries.clear();
	}
	Expect("collision.Show(100, box(0, 0, 0, 96000, 48000, 10000))", "");
	EXPECT_TRUE(Colours().count(0xFFFF00FF)) << "cells";
	EXPECT_TRUE(Colours().count(0xFFFFFF00)) << "the colliders in them";
	Expect("check(collision.Show(100, 'x') == false)", "VEX::l_CollisionShow: Expected box");
}

TEST_F(CollisionScriptTest, AsyncCollideRunsBatchesAndReportsEveryHit)
{
	Global("obj", {10000, 10000, 0});
	// The callback gets query number, request number, object and slot; a point request adds
	// position and normal, ten values in all. Numbers count only what was accepted: with the
	// sphere dropped, the ray is request 1, and with the unreadable query skipped, the
	// cqfFrontAndBack one is query 2. The terrain query is number 3 and hits nothing, so the last
	// lines carry 4. The oriented box with orientation 5 still counts as a request.
	ASSERT_EQ(Run("collision.SetCollider(obj, 2, const.cmObstruction, box(9000, 9000, 0, 11001, 11001, 2001))"), "");
	// Synchronous: the callback has run when the call returns. The array
	// wins over "requests"; the sphere with a text radius is dropped, the
	// query of unreadable requests is skipped, and a true answer ends only
	// its own query.
	EXPECT_EQ(Run("got = {}\n"
				  "local down = point(0, 0, -10000)\n"
				  "local batch = {\n"
				  "  requests = {{kind = 'point', center = point(0, 0, 100)}},\n"
				  "  {requests = {{kind = 'sphere', center = point(10000, 10000, 500), radius = '100'},\n"
				  "               {kind = 'point', center = point(10000, 10500, 5000), sweep_dir = down}}},\n"
				  "  {requests = {{kind = 'cube', center = point(0, 0, 0)}, {kind = 'box', center = point(0, 0, 0)}}},\n"
				  "  {flags = const.cqfFrontAndBack, requests = {{kind = 'point', center = point(10000, 10500, 5000),\n"
				  "    sweep_dir = down}}},\n"
				  "  {mask_any = const.cmTerrain, requests = {{kind = 'point', center = point(10000, 10500, 5000),\n"
				  "    sweep_dir = down}}},\n"
				  "  {requests = {{kind = 'obb', center = point(10000, 10000, 6000), half_extent = point(100, 100, 100),\n"
				  "    orientation = 5, sweep_dir = down}, {kind = 'capsule', center = point(10000, 10000, 500),\n"
				  "    half_extent = point(0, 0, 100), radius = 50}}},\n"
				  "}\n"
				  "local results = table.pack(async.AsyncCollide(nil, batch, function(...)\n"
				  "  got[#got + 1] = table.concat({...}, ' ', 1, 2) .. (select(3, ...) == obj and ' obj ' or ' ? ') ..\n"
				  "    table.concat({...}, ' ', 4, 4) .. (select('#', ...) == 10 and ' ' .. table.concat({...}, ' ', 5) or '')\n"
				  "  return select(1, ...) == 2\n"
				  "end))\n"
				  "check(results.n == 0, results.n)\n"
				  "local text = table.concat(got, '|')\n"
				  "check(text == '1 1 obj 2 10000 10500 2000 0 0 4096|2 1 obj 2 10000 10500 2000 0 0 4096|4 1 obj 2|4 2 obj 2',\n"
				  "  text)"),
		"");

	// Asynchronous: ids in sequence, each entry cleared when the results are
	// pushed before AsyncOpDone.
	const int32_t first = VEX::NextAsyncCollideCallbackId();
	// The ids go into globals because the conditions given to DispatchUntil run as separate
	// chunks. AsyncOpDone stores how many values follow the id, and 0 is expected since the hits
	// went to the callback.
	ASSERT_EQ(Run("got = {}\n"
				  "function AsyncOpDone(id, ...) got[id] = select('#', ...) end\n"
				  "local q = {requests = {{kind = 'point', center = point(10000, 10500, 5000), sweep_dir = point(0, 0, -10000)}}}\n"
				  "a = async.AsyncCollide(true, q, function() got.hits = (got.hits or 0) + 1 end)\n"
				  "b = async.AsyncCollide(true, q, function() got.hits = (got.hits or 0) + 1 end)\n"
				  "check(tostring(a) == tostring(a | 0) and b ~= a)"),
		"");
	// Asking for the next id does not use it up, so the difference is exactly the two calls made.
	EXPECT_EQ(VEX::NextAsyncCollideCallbackId(), first + 2);
	ASSERT_TRUE(DispatchUntil("got[a] and got[b]"));
	EXPECT_EQ(Run(("check(got.hits == 2 and got[a] == 0 and got[b] == 0)\n"
				   "check(_AsyncCollideCallbacks[" + std::to_string(first) + "] == nil and _AsyncCollideCallbacks[" +
				   std::to_string(first + 1) + "] == nil)\n"
				   "a, b = nil, nil")
					  .c_str()),
		"");

	struct Case {
		const char* code;
		const char* report;
	};
	// The case that removes the callback table must stay last, because later calls would fail on
	// the missing table instead of on their arguments.
	for (const Case& c : std::initializer_list<Case>{
			 {"check(async.AsyncCollide() == false)", "VEX::AsyncCollide::ReadParams: Invalid Number of Arguments"},
			 {"check(async.AsyncCollide(nil, 5, print) == false)", "VEX::AsyncCollide::ReadParams: Expected table"},
			 {"check(async.AsyncCollide(true, 5) == false)", "VEX::AsyncCollide::ReadParams: Invalid Number of Arguments"},
			 {"check(async.AsyncCollide(true, {}, 5) == false)", "VEX::AsyncCollide::ReadParams: Expected function"},
			 {"_AsyncCollideCallbacks = nil check(async.AsyncCollide(nil, {}, print) == false)",
				 "attempt to index a nil value (global '_AsyncCollideCallbacks')"},
		 })
		Expect(c.code, c.report);
	EXPECT_EQ(VEX::NextAsyncCollideCallbackId(), first + 2) << "no id for a failed read";
}

// Each round starts 8 operations of 50 queries with 32 requests, 12800 rays in all, to keep work
// in flight while the world and the objects disappear. Callbacks have to arrive for every
// operation regardless, but must not hand out an object that no longer exists.
TEST_F(CollisionScriptTest, BatchesInFlightOutliveTheWorldAndTheirObjects)
{
	VEX::GameObject* object = Global("obj", {10000, 10000, 0});
	ASSERT_EQ(Run("collision.SetCollider(obj, 0, const.cmObstruction, box(9000, 9000, 0, 11001, 11001, 2001))\n"
				  "got = {}\n"
				  "function AsyncOpDone(id) got[id] = true end\n"
				  "local requests = {}\n"
				  "for i = 1, 32 do requests[i] = {kind = 'point', center = point(10000, 10500, 5000),\n"
				  "  sweep_dir = point(0, 0, -10000)} end\n"
				  "batch = {}\n"
				  "for i = 1, 50 do batch[i] = {requests = requests} end\n"
				  "got.hits = 0\n"
				  "got.objects = 0\n"
				  "function cb(q, r, o) got.hits = got.hits + 1 if o then got.objects = got.objects + 1 end end\n"
				  "ids = {}\n"
				  "for i = 1, 8 do ids[i] = async.AsyncCollide(true, batch, cb) end"),
		"");
	// Collision off and the object gone while the batches may still run.
	ASSERT_EQ(Run("collision.Activate(false)"), "");
	// The object is destroyed and its record freed before the first dispatch, so no callback can
	// have seen it alive.
	object->Destroy(true, L);
	VEX::FreeDestroyedObjects();
	ASSERT_TRUE(DispatchUntil("(function() for _, id in ipairs(ids) do if not got[id] then return false end end "
							  "return true end)()"));
	// Hits may still be reported, but with nil in place of the object. Their number depends on how
	// far the batches got and is left unchecked.
	EXPECT_EQ(Run("check(got.objects == 0, got.objects)"), "");

	// The same across a map change.
	ASSERT_EQ(Run("collision.Activate(true)"), "");
	// The second round reuses the global batch, cb and ids. Its wait relies on new operation ids,
	// as got still holds true for the old ones.
	Global("other", {10000, 10000, 0});
	ASSERT_EQ(Run("collision.SetCollider(other, 0, const.cmObstruction, box(9000, 9000, 0, 11001, 11001, 2001))\n"
				  "for i = 1, 8 do ids[i] = async.AsyncCollide(true, batch, cb) end"),
		"");
	// The map is replaced while the batches are pending. A new one is set up at once, so the
	// dispatch and TearDown again have a map to work with.
	realm.MapDone();
	VEX::MapInit(kMapSize);
	ASSERT_TRUE(DispatchUntil("(function() for _, id in ipairs(ids) do if not got[id] then return false end end "
							  "return true end)()"));
	// These globals are not in the list that TearDown clears.
	EXPECT_EQ(Run("ids, batch, cb = nil"), "");
}

} // namespace
