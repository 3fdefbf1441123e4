// async.AsyncLoadAdditionalEntities: definition tables read into entity
// definitions, registered, taken up by the map objects using their names,
// and their render data rebuilt on the main thread.
#include "VEX/serial/asyncEntityOp.h"

#include <chrono>

#include "MOR/memory/crObjectPool.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/values/luaValueTypes.h"
#include "fuzz/geEntityFileExercise.h"
#include "tests/VEX/objects/geMapTestSupport.h"
#include "tests/VEX/serial/asyncTestSupport.h"

namespace {

using Vec3 = VEX::EntityPersist::Point;

// Base of the tests that need no map. Entities and the queue of render requests are shared by the
// process, so both are emptied before and after a test.
class AsyncEntityOps : public test::AsyncOpsTest {
protected:
	void SetUp() override
	{
		AsyncOpsTest::SetUp();
		// Entities live in the object pool, which a test before may have
		// released.
		ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
		// The definitions the tests read hold point and box values.
		VEX::RegisterLuaPoint(L);
		VEX::RegisterLuaBox(L);
		fuzz::ResetEntities();
		VEX::ProcessAdditionalAssetRequests(nullptr); // what other suites left
	}
	void TearDown() override
	{
		// A request still queued here would otherwise be taken by the first frame of some later
		// test.
		VEX::ProcessAdditionalAssetRequests(nullptr);
		fuzz::ResetEntities();
		AsyncOpsTest::TearDown();
	}

	// Reads the definition table of the Lua expression; the reason it was
	// refused, or "".
	std::string Read(const char* table, VEX::EntityPersist& out)
	{
		// The chunk leaves either the table or an error message on the stack. Going back to the
		// remembered top removes it in both cases, so Read can be called any number of times.
		const int top = lua_gettop(L);
		EXPECT_EQ(luaL_dostring(L, (std::string("return ") + table).c_str()), LUA_OK) << table << "\n" << lua_tostring(L, -1);
		const char* reason = VEX::LuaReadEntityDefinition(L, -1, out);
		lua_settop(L, top);
		return reason ? reason : "";
	}
};

TEST_F(AsyncEntityOps, DefinitionTablesFillTheDefinitionRecord)
{
	// One large table covers the conversion rules. Positions and lengths in world units are
	// divided by 10, so 1000 becomes 100. Most integer fields ignore a float and keep their
	// default, and flags such as looping go by the presence of the key, not by its value.
	VEX::EntityPersist def;
	ASSERT_EQ(Read("{name = 'N', path = 'p.ent', ignored = 1,\n"
				   " states = {walk = {mesh_ref = 'm', src = 3,\n"
				   "   anim = {file_dir = 'a/', file = 'w.anim', looping = false, duration = 500, action_moment = 2.5},\n"
				   "   moments = {{id = 'hit', time = 300}}, step = {length = 2.5, vector = point(1000, 0, 0)},\n"
				   "   bsphere = {center = point(10, 20), radius = 1500}, box = box(0, 0, 0, 100, 200, 300)},\n"
				   "  idle = {default = false}},\n"
				   " meshes = {m = {attaches = {spot = {spot_scale = 50.0}, OTHER = {spot_scale = 50,\n"
				   "     spot_rot = {axis = point(0, 0, 4096), angle = 90000}}},\n"
				   "   colliders = {{kind = 'AABB', center = point(1000, 0, 0)},\n"
				   "     {kind = 'mesh', collider_tris = {{points = {point(1000, 0, 0)}}, {points = {point(0, 1000, 0)}},\n"
				   "       {points = {point(0, 0, 1000)}}}}},\n"
				   "   lods = {{mesh_dir = 'd/', mesh = 'm.msh', idx = 1, distance = 2.0}},\n"
				   "   surfaces = {{type_id = 3, name = 'top', points = {point(10, 20, 30), x = point(0, 0, 0)}}}}},\n"
				   " inherits = {{entity = 'Base', mesh_ref = 'm'}},\n"
				   " anim_masks = {upper = {bones = {{id = 'spine', weight = 50.7}}}}}",
				   def),
			  "");
	EXPECT_EQ(def.m_name, "N");
	EXPECT_EQ(def.m_path, "p.ent");
	// Two states are given, but the one with a default key goes to m_root, which leaves walk alone
	// in the list.
	ASSERT_EQ(def.m_states.size(), 1u);
	EXPECT_EQ(def.m_root.m_id, "idle") << "default = false counts: presence does";
	const VEX::EntityPersist::StateDef& walk = def.m_states[0];
	EXPECT_EQ(walk.m_id, "walk");
	// A number is accepted where a string belongs and is kept as its text.
	EXPECT_EQ(walk.m_src, "3");
	EXPECT_EQ(walk.m_animFile, "a/w.anim");
	EXPECT_TRUE(walk.m_looping);
	EXPECT_EQ(walk.m_duration, 500);
	EXPECT_EQ(walk.m_actionMoment, -1) << "a float is no integer";
	ASSERT_EQ(walk.m_moments.size(), 1u);
	EXPECT_EQ(walk.m_moments[0].m_id, "hit");
	EXPECT_EQ(walk.m_moments[0].m_time, 300);
	// Unlike the action moment above, the step length is a real number and keeps its fraction,
	// without any conversion of units.
	EXPECT_FLOAT_EQ(walk.m_stepLength, 2.5f);
	EXPECT_EQ(walk.m_stepVector, Vec3(100, 0, 0)) << "world units to centimetres";
	// A point of two coordinates is marked with kNoZ, which keeps it apart from one that lies at
	// height 0.
	EXPECT_EQ(walk.m_bsphereCenter, Vec3(1, 2, VEX::kNoZ));
	EXPECT_FLOAT_EQ(walk.m_bsphereRadius, 150.0f);
	EXPECT_EQ(walk.m_boxMax, Vec3(10, 20, 30));
	EXPECT_TRUE(walk.m_flags & VEX::EntityPersist::sfBSphere);

	ASSERT_EQ(def.m_meshes.size(), 1u);
	const VEX::EntityPersist::MeshDef& mesh = def.m_meshes[0];
	ASSERT_EQ(mesh.m_attaches.size(), 2u);
	// Lua walks string keys in no fixed order, so the attaches are told apart by name and not by
	// index. Their names come out with a capital first letter and the rest in lower case: 'spot'
	// gives "Spot" and 'OTHER' gives "Other".
	for (const VEX::EntityPersist::AttachDef& attach : mesh.m_attaches) {
		if (attach.m_name == "Spot") {
			EXPECT_EQ(attach.m_scale, 100) << "50.0 is no integer";
		} else {
			EXPECT_EQ(attach.m_name, "Other");
			EXPECT_EQ(attach.m_scale, 50);
			// Axis and angle are divided by 1000: 4096 becomes 4.096 and 90000 becomes 90.
			EXPECT_FLOAT_EQ(attach.m_rot.z, 4.096f);
			EXPECT_FLOAT_EQ(attach.m_rot.w, 90.0f);
		}
	}
	ASSERT_EQ(mesh.m_colliders.size(), 2u);
	EXPECT_EQ(mesh.m_colliders[0].m_kind, 0) << "names match exactly";
	EXPECT_EQ(mesh.m_colliders[0].m_center, Vec3(0)) << "no shape keys for an unknown kind";
	EXPECT_EQ(mesh.m_colliders[1].m_kind, 5);
	// The three triangle tables hold one point apiece, and their points are joined in order into a
	// single flat list.
	EXPECT_EQ(mesh.m_colliders[1].m_triPoints,
			  (std::vector<Vec3>{Vec3(100, 0, 0), Vec3(0, 100, 0), Vec3(0, 0, 100)}));
	ASSERT_EQ(mesh.m_lods.size(), 1u);
	EXPECT_EQ(mesh.m_lods[0].m_mesh, "d/m.msh");
	EXPECT_EQ(mesh.m_lods[0].m_idx, 1);
	// The distance was given as 2.0, a float, so the default of 0 remains.
	EXPECT_EQ(mesh.m_lods[0].m_distance, 0);
	ASSERT_EQ(mesh.m_surfaces.size(), 1u);
	EXPECT_EQ(mesh.m_surfaces[0].m_type, 3);
	EXPECT_EQ(mesh.m_surfaces[0].m_name, "top");
	// The stray key x adds no point and does no harm here, whereas such a key in the surfaces list
	// itself gets the definition refused, as the next test shows.
	EXPECT_EQ(mesh.m_surfaces[0].m_points, std::vector<Vec3>{Vec3(1, 2, 3)});
	ASSERT_EQ(def.m_inherits.size(), 1u);
	EXPECT_EQ(def.m_inherits[0].m_entity, "Base");
	ASSERT_EQ(def.m_animMasks.size(), 1u);
	EXPECT_EQ(def.m_animMasks[0].m_id, "upper");
	ASSERT_EQ(def.m_animMasks[0].m_bones.size(), 1u);
	// The weight does take a float and cuts off the fraction, so 50.7 becomes 50.
	EXPECT_EQ(def.m_animMasks[0].m_bones[0].m_weight, 50);
}

TEST_F(AsyncEntityOps, ListsThatAreNoTablesAndIndicesOutsideTheirListsAreRefused)
{
	struct Case {
		const char* table;
		const char* reason;
	};
	// In the cases refused for their index, a key is not a whole number from 1 to the number of
	// entries: {[2] = {}} has one entry, so 2 is too high, and x is no number at all. The last
	// case shows that a triangle with a single point is still accepted.
	for (const Case& c : std::initializer_list<Case>{
			 {"{states = 5}", "Expected table"},
			 {"{states = {s = 'text'}}", "Expected table"},
			 {"{meshes = {m = {lods = true}}}", "Expected table"},
			 {"{meshes = {m = {surfaces = {{points = 1}}}}}", "Expected table"},
			 {"{meshes = {m = {surfaces = {[2] = {}}}}}", "index out of range"},
			 {"{meshes = {m = {surfaces = {{}, x = {}}}}}", "index out of range"},
			 {"{states = {s = {moments = {[0] = {}}}}}", "index out of range"},
			 {"{meshes = {m = {colliders = {{kind = 'mesh', collider_tris = {{points = {[2] = point(0, 0, 0)}}}}}}}}",
				 "index out of range"},
			 {"{meshes = {m = {colliders = {{kind = 'mesh', collider_tris = {{points = {point(0, 0, 0)}}}}}}}}", ""},
		 }) {
		// A new record for every case, so that none sees what a refused table left behind.
		VEX::EntityPersist def;
		EXPECT_EQ(Read(c.table, def), c.reason) << c.table;
	}
	// Values of the wrong kind where a point, box or quaternion belongs raise.
	EXPECT_EQ(Run("local ok, e = pcall(async.AsyncLoadAdditionalEntities, nil, {X = {states = {s = {bsphere = "
				  "{center = 5}}}}})\n"
				  "check(not ok and e:find(\"'point' expected\"), e)\n"
				  "ok, e = pcall(async.AsyncLoadAdditionalEntities, nil, {X = {meshes = {m = {colliders = "
				  "{{kind = 'obb', rot = point(0, 0, 0)}}}}}})\n"
				  "check(not ok and e:find(\"'quaternion' expected\"), e)\n"
				  "check(async.AsyncLoadAdditionalEntities(nil, 'text') == 'bad params')\n"
				  "check(async.AsyncLoadAdditionalEntities(nil, {X = {states = {s = {moments = {[3] = {}}}}}}) == "
				  "'bad params')"),
			  "");
	// The script merely gets 'bad params'; the precise reason is found in the log.
	EXPECT_NE(log.TakeLines().find("VEX::AsyncLoadAdditionalEntities::ReadParams: index out of range"),
			  std::string::npos);
	// Neither the calls that raised nor those that were refused may have registered X.
	EXPECT_EQ(VEX::FindEntity(MOR::StrID("X")), nullptr);
}

TEST_F(AsyncEntityOps, DefinitionsRegisterUnderTheirKeysAndQueueARenderRequest)
{
	// A successful synchronous load returns no values at all. The key of the outer table decides
	// the name: K is registered in spite of its own name 'Other', and the two entries without a
	// key get 1 and 2.
	EXPECT_EQ(Run("check(select('#', async.AsyncLoadAdditionalEntities(nil, {\n"
				  "  K = {name = 'Other', path = 'k.ent', states = {idle = {}}},\n"
				  "  {name = 'Listed', path = 'l.ent'},\n"
				  "  {name = 'NoPath'}})) == 0)"),
			  "");
	VEX::Entity* k = VEX::FindEntity(MOR::StrID("K"));
	ASSERT_NE(k, nullptr);
	EXPECT_EQ(VEX::FindEntity(MOR::StrID("Other")), nullptr);
	EXPECT_EQ(VEX::FindEntity(MOR::StrID("NoPath")), nullptr) << "a definition without path is not registered";
	// Integer keys name their definitions too.
	EXPECT_EQ(VEX::FindEntity(MOR::StrID("Listed")), nullptr);
	EXPECT_NE(VEX::FindEntity(MOR::StrID("1")), nullptr);

	// The render data built so far goes at the next frame, once.
	struct Noted : VEX::Entity::StateRenderData {
		// Counts its destructions in a variable of the test, as the object itself is gone by the
		// time the count is read.
		explicit Noted(int& gone) : m_gone(gone) {}
		~Noted() override { ++m_gone; }
		int& m_gone;
	};
	int gone = 0;
	k->m_states[0].m_renderData.Reset(new Noted(gone));
	// Stands for the next frame: the queued request is carried out and drops the render data that
	// was just put in.
	VEX::ProcessAdditionalAssetRequests(nullptr);
	EXPECT_EQ(gone, 1);
	k->m_states[0].m_renderData.Reset(new Noted(gone));
	VEX::ProcessAdditionalAssetRequests(nullptr);
	EXPECT_EQ(gone, 1) << "the request was taken";
	// No request is left to drop this second object, and its destructor writes to the local
	// variable gone. It has to go before the test returns, not when TearDown resets the entities.
	k->m_states[0].m_renderData.Reset();
}

// --- On a map ----------------------------------------------------------------------------------

class AsyncEntityMapOps : public test::ObjectMapTest {
protected:
	void SetUp() override
	{
		test::ObjectMapTest::SetUp();
		fuzz::ResetEntities();
		VEX::RegisterAsyncLuaOps(L);
		// The background load needs worker threads; TearDown sets the number back to 0.
		VEX::IOTaskThreads.Set(2);
	}
	void TearDown() override
	{
		// Finished ops are delivered while the script's AsyncOpDone still exists, and the global
		// is cleared after that.
		VEX::ProcessDoneAsyncOps(L);
		test::RunIn(L, "got, AsyncOpDone = nil");
		VEX::IOTaskThreads.Set(0);
		test::ObjectMapTest::TearDown();
		VEX::ProcessAdditionalAssetRequests(nullptr);
		// The map objects point to entities, so the entities are reset after the map has been torn
		// down.
		fuzz::ResetEntities();
	}
};

TEST_F(AsyncEntityMapOps, ObjectsUsingAReloadedNameTakeUpTheNewDefinition)
{
	ASSERT_EQ(test::RunIn(L, "async.AsyncLoadAdditionalEntities(nil, {Crate = {path = 'c.ent', states = {idle = {}}},\n"
							 "  Barrel = {path = 'b.ent', states = {idle = {}}}})"),
			  "");
	VEX::Entity* crate = VEX::FindEntity(MOR::StrID("Crate"));
	VEX::Entity* barrel = VEX::FindEntity(MOR::StrID("Barrel"));
	ASSERT_TRUE(crate && barrel);
	VEX::GameObject* user = Put({1000, 1000, 0});
	user->SetEntityAndState(crate, 0);
	VEX::GameObject* other = Put({2000, 1000, 0});
	other->SetEntityAndState(barrel, 0);

	// table.pack records the number of arguments in n, so the test can tell a callback with the id
	// alone, which means success, from one with an error after it.
	ASSERT_EQ(test::RunIn(L, "got = {}\n"
							 "function AsyncOpDone(...) got[#got + 1] = table.pack(...) end\n"
							 "id = async.AsyncLoadAdditionalEntities(true, {Crate = {path = 'c2.ent', states = {idle = "
							 "{}}}})"),
			  "");
	// The callback runs from ProcessDoneAsyncOps on this thread, so the loop has to keep calling
	// it and cannot just sleep. The deadline turns an op that never finishes into a failed check
	// instead of a hang.
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	while (test::RunIn(L, "check(#got == 1)") != "" && std::chrono::steady_clock::now() < deadline)
		VEX::ProcessDoneAsyncOps(L);
	EXPECT_EQ(test::RunIn(L, "check(#got == 1 and got[1].n == 1 and got[1][1] == id) id = nil"), "");
	VEX::Entity* reloaded = VEX::FindEntity(MOR::StrID("Crate"));
	// Reloading a name makes a new Entity and does not fill in the old one. From here on the old
	// pointer is good for comparison alone and must not be followed.
	EXPECT_NE(reloaded, crate);
	EXPECT_EQ(user->GetEntity(), reloaded);
	// Objects whose entity was not in the loaded table keep the one they have.
	EXPECT_EQ(other->GetEntity(), barrel);
	EXPECT_FALSE(realm.suspended) << "pass edits resume";
}

} // namespace
