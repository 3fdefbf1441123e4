/*
 * Follows a VEX::Realm from load to teardown: what loading sets up, how rebuild requests queue
 * while pass edits are suspended, how saved realms are written and read back, damaged ones
 * included, and how destruction waits for map tasks. The fixture loads maps from a folder and
 * builds save streams in memory, either through the realm's own writer or field by field. Two
 * callbacks note map starts and teardowns in file-level lists, which SetUp empties. Tests that set
 * g_Realm and g_GameSession must unload the realm and clear the session pointer before their local
 * session dies.
 */
#include "VEX/world/geRealm.h"

#include "MOR/tasks/crTask.h"
#include "MOR/fs/fsMountOps.h"
#include "VEX/serial/asyncLuaOp.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/world/geWalkable.h"
#include "VEX/entities/luaEntity.h"
#include "VEX/pathfinding/pfPathfinder.h"
#include "VEX/pathfinding/pfTunnels.h"
#include "app/appGameApp.h"
#include "MOR/core/appRegistry.h"
#include "tests/VEX/world/terrainTestSupport.h"
#include "testSupport.h"
#include "tests/VEX/world/mapTestConstants.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>
#include <thread>

namespace {

using test::Z;

// The sizes the map-init list was fired with.
std::vector<MOR::Point> s_mapInits;
void NoteMapInit(const MOR::Point* size) { s_mapInits.push_back(*size); }
// Registered during static initialisation and for the rest of the program, so maps started by
// other tests add to the list too; hence the clearing in SetUp.
VEX::CallbackRegistration<VEX::MapInitCallback> s_mapInit(VEX::MapInitCallbacks, "zzRealmTest", NoteMapInit);
// What the objects were told of the teardown while the map-done list ran.
std::vector<bool> s_tearingDown;
// Asks while the list is running, since the answer is false again once the unload is over. One
// entry per run lets a test check the flag and the number of teardowns together.
void NoteMapDone() { s_tearingDown.push_back(VEX::ObjectRealm().IsTearingDown()); }
VEX::CallbackRegistration<VEX::VoidCallback> s_mapDone(VEX::MapDoneCallbacks, "zzRealmTest", NoteMapDone);

class RealmTest : public test::MapFolderTest {
protected:
	void SetUp() override
	{
		MapFolderTest::SetUp();
		s_mapInits.clear();
		s_tearingDown.clear();
		// 65 by 33 gives a world of 38400 by 19200, that is 64 and 32 steps of 600, one fewer than
		// the count on each axis. The tests below use these world sizes as literals, so changing
		// the numbers here breaks them.
		m_params.m_width = 65;
		m_params.m_height = 33;
		m_params.m_maxObjRadius = 4000;
		m_params.m_maxSurfRadius2D = 900;
	}
	void TearDown() override
	{
		// Both settings outlive a test, and a failed ASSERT leaves the body early, so they are put
		// back here whatever the body did.
		VEX::NoPassability.Set(0);
		VEX::PartialPassEdits.Set(false);
		MapFolderTest::TearDown();
	}

	std::unique_ptr<VEX::Realm> Loaded()
	{
		// Uses m_params as they are at the time of the call, so a test that wants other parameters
		// has to change them first.
		auto realm = std::make_unique<VEX::Realm>();
		realm->Load((m_dir / "map").c_str(), m_params);
		return realm;
	}
	static MOR::Box WorldBox(const VEX::Realm& realm)
	{
		return {{0, 0, Z}, {realm.m_terrain->m_worldWidth, realm.m_terrain->m_worldHeight, Z}};
	}

	// A saved game holding the realm: a stream of the given version.
	static MOR::RCPtr<MOR::CMemBlock> Save(VEX::Realm& realm, uint16_t version)
	{
		MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
		// The block is complete only after Finish, so it is returned last. The stream code, 0x1000
		// and 0 must match those in Read; the version travels in the stream, as Read is not told
		// it.
		MOR::RCPtr<MOR::PersistWriteStream> out;
		EXPECT_EQ(MOR::OpenPersistWrite(out, block, MOR::FourCC("save"), version, 0x1000, 0), nullptr);
		EXPECT_EQ(out->WriteObject(&realm), nullptr);
		EXPECT_EQ(out->Finish(), nullptr);
		return block;
	}
	// A realm record written field by field, its pathfinder by `pathfinder`:
	// the folder "Maps/Old/", not suspended, radii 4000 and (after version 1)
	// 900.
	static MOR::RCPtr<MOR::CMemBlock> Record(VEX::Realm& realm, uint16_t version,
											 const std::function<void(MOR::PersistWriteStream&)>& pathfinder)
	{
		MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
		MOR::RCPtr<MOR::PersistWriteStream> out;
		EXPECT_EQ(MOR::OpenPersistWrite(out, block, MOR::FourCC("save"), version, 0x1000, 0), nullptr);
		// Written by hand, the record can hold what the realm's own writer would not produce, such
		// as a foreign object where the pathfinder belongs. The reader takes the fields in this
		// order, so these writes have to change together with the realm's format.
		out->Write(VEX::Realm::PersistID);
		realm.m_terrain->PersistHeader(*out);
		out->WriteString("Maps/Old/");
		out->Write(uint8_t(0));
		out->Write(int32_t(4000));
		if (version > 1)
			out->Write(int32_t(900));
		pathfinder(*out);
		EXPECT_EQ(out->Finish(), nullptr);
		return block;
	}
	static std::unique_ptr<VEX::Realm> Read(MOR::CMemBlock* block, const char** error = nullptr)
	{
		MOR::RCPtr<MOR::PersistReadStream> in;
		EXPECT_EQ(MOR::OpenPersistRead(in, block, MOR::FourCC("save"), 0x1000, 0), nullptr);
		// Starts as null, so a read that fails before it makes a realm returns an empty pointer.
		// Without `error` a failed read fails the test; with it the message goes to the caller,
		// who may be expecting one.
		VEX::Realm* realm = nullptr;
		const char* readError = in->ReadObject(realm);
		if (error)
			*error = readError;
		else
			EXPECT_EQ(readError ? readError : "ok", std::string("ok"));
		return std::unique_ptr<VEX::Realm>(realm);
	}

	VEX::MapParams m_params;
};

class Entities final : public VEX::IEntityModel {
public:
	VEX::Entity* FindEntity(MOR::StrID) override { return nullptr; }
	int32_t GetColorizationMaterialCount(VEX::Entity*) override { return 0; }
	int32_t GetSpotTypeCount() override { return 0; }
	// Differs from the fixture's 900 and 4000, so a realm with a surface radius of 2500 can only
	// have it from here.
	int32_t GetMaxSurfaceRadius2D() override { return 2500; }
};

TEST_F(RealmTest, LoadingStartsTheMapAndItsPathfinding)
{
	// Makes the test's folder reachable as Maps/, so the realm can be loaded by that short path.
	FS::MountFolder("Maps/", 0, "", m_dir.Path().c_str());
	Entities entities;
	VEX::SetEntityModel(&entities);
	VEX::Realm realm;
	// With 0, Load gets the radius from the entity model, so the model has to be installed before
	// Load. It is taken out straight afterwards, being a local of this test.
	m_params.m_maxSurfRadius2D = 0;
	realm.Load("Maps/Alpha", m_params);
	VEX::SetEntityModel(nullptr);
	Console();

	EXPECT_EQ(realm.m_mapFolder, "Maps/Alpha/");
	EXPECT_EQ(realm.GetMapFolderName(), "Alpha");
	EXPECT_EQ(realm.m_maxObjRadius, 4000);
	EXPECT_EQ(realm.m_maxSurfRadius2D, 2500) << "0 takes the entities' largest";
	// A single entry: loading runs the map-init list once, with the size in world units and not in
	// the units of m_params.
	EXPECT_EQ(s_mapInits, (std::vector<MOR::Point>{{38400, 19200, Z}}));
	EXPECT_EQ(VEX::GetWalkablesRealm(), &realm);
	ASSERT_NE(realm.m_tunnels, nullptr);
	EXPECT_TRUE(realm.m_tunnels->IsDisabled());
	auto* pathfinder = dynamic_cast<VEX::AStarPathfinder*>(realm.m_pathfinder.get());
	ASSERT_NE(pathfinder, nullptr);
	EXPECT_EQ(pathfinder->m_realm, &realm);
	EXPECT_EQ(pathfinder->m_terrain, realm.m_terrain.get());
	EXPECT_EQ(pathfinder->m_nodes.size(), 4u); // no pathfinding class yet: depth 0

	struct Case {
		const char* folder;
		const char* name;
	} names[] = {{"", ""}, {"Maps/Alpha/", "Alpha"}, {"C:\\Maps\\Beta\\", "Beta"}, {"Gamma/", "Gamma"},
				 {"a/b\\c/", "b\\c"}};
	for (const Case& c : names) {
		// The name is the last part of the path without its closing slash. Backslashes split
		// "C:\Maps\Beta\" into parts, but in the mixed "a/b\c/" the forward slash decides and the
		// name keeps its backslash.
		realm.m_mapFolder = c.folder;
		EXPECT_EQ(realm.GetMapFolderName(), c.name) << c.folder;
	}
}

TEST_F(RealmTest, RequestsWhileSuspendedQueueAndMerge)
{
	auto realm = Loaded(); // 38400 x 19200
	Console();
	using Queue = std::vector<std::pair<MOR::Box, int32_t>>;
	auto queue = [&] {
		Queue q;
		for (const VEX::Realm::RebuildRequest& r : realm->m_rebuildQueue)
			q.push_back({r.m_box, r.m_mask});
		return q;
	};
	auto box = [](int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return MOR::Box{{x0, y0, Z}, {x1, y1, Z}}; };
	const uint8_t on = 1;
	// A pointer to 1 suspends, null resumes. Suspended, the realm keeps its requests in the queue,
	// where the checks below can look at them.
	realm->SuspendPassEdits(&on);

	realm->RebuildGrids(box(100, 100, 200, 200), 0, false);
	realm->RebuildGrids(box(100, 100, 100, 200), -1, false);
	EXPECT_EQ(queue(), Queue{}) << "mask 0 or an empty box does nothing";

	struct Case {
		MOR::Box box;
		int32_t mask;
		bool exact;
		MOR::Box queued;
	} widening[] = {
		{box(100, 100, 200, 200), 0x411, false, box(0, 0, 1200, 1200)},  // widened by 750, snapped to 1200
		{box(100, 100, 200, 200), 0x200, false, box(0, 0, 950, 950)},    // no pass kind: not snapped
		{box(37000, 5000, 38000, 5001), 0x1, false, box(36000, 3600, 38400, 6000)},
		{box(-50, 7, 3, 9), 0x200, true, box(-50, 7, 3, 9)},             // exact: as given
		{{{10, 10, 5}, {20, 20, 9}}, 0x200, false, box(0, 0, 770, 770)}, // z is dropped
	};
	// In the first case 100 - 750 falls below 0 and stops there, while 200 + 750 = 950 goes up to
	// 1200. In the third, 37000 - 750 = 36250 goes down to 36000, and 38000 + 750 = 38750 is cut
	// at the world's edge, 38400. An exact box is neither widened nor cut, so -50 stays.
	for (const Case& c : widening) {
		realm->RebuildGrids(c.box, c.mask, c.exact);
		EXPECT_EQ(queue(), (Queue{{c.queued, c.mask}})) << c.box.min.x;
		// Emptied each time, since without partial edits the next request would be joined to the
		// one left over.
		realm->m_rebuildQueue.clear();
	}

	// One union record without partial edits.
	realm->RebuildGrids(box(0, 0, 1200, 1200), 0x1, true);
	// The boxes lie far apart, yet one record spans both and everything between them, with the
	// masks joined: 0x1 | 0x200 = 0x201.
	realm->RebuildGrids(box(30000, 15000, 31200, 16200), 0x200, true);
	EXPECT_EQ(queue(), (Queue{{box(0, 0, 31200, 16200), 0x201}}));
	realm->m_rebuildQueue.clear();

	// With partial edits, touching boxes merge and separated ones stay apart.
	VEX::PartialPassEdits.Set(true);
	realm->RebuildGrids(box(0, 0, 1200, 1200), 0x1, true);
	// Starts one unit past the first box's edge at 1200, which is enough to keep the two apart.
	realm->RebuildGrids(box(1201, 0, 2400, 1200), 0x4, true);
	EXPECT_EQ(queue().size(), 2u);
	// One request can join several records: it shares x = 1200 with the first and x = 1201 with
	// the second, so all three become one, and 0x1 | 0x4 | 0x10 = 0x15.
	realm->RebuildGrids(box(1200, 0, 1201, 50), 0x10, true); // touches both
	EXPECT_EQ(queue(), (Queue{{box(0, 0, 2400, 1200), 0x15}}));
	realm->m_rebuildQueue.clear();

	// A full queue folds into the request.
	for (int32_t i = 0; i < int32_t(VEX::kMaxRebuildQueue); ++i)
		realm->m_rebuildQueue.push_back({box(i * 2, 0, i * 2 + 1, 1), 1 << (i % 3)});
	// At y 5 to 6 the request touches none of the queued boxes, which end at y 1, so only the full
	// queue can cause the merge. The queued masks 1, 2 and 4 and the new 0x400 make 0x407.
	realm->RebuildGrids(box(0, 5, 1, 6), 0x400, true);
	EXPECT_EQ(queue(), (Queue{{box(0, 0, 32767, 6), 0x407}}));

	// Resuming replays the queue once; with config.NoPassability nothing
	// changes the suspension.
	VEX::NoPassability.Set(1);
	// Resuming is refused as long as NoPassability is set; the same call succeeds once it is 0
	// again.
	realm->SuspendPassEdits(nullptr);
	EXPECT_EQ(realm->m_passEditsSuspended, 1);
	VEX::NoPassability.Set(0);
	realm->SuspendPassEdits(nullptr);
	EXPECT_EQ(realm->m_passEditsSuspended, 0);
	EXPECT_EQ(queue(), Queue{});
}

TEST_F(RealmTest, ObjectsSeeTheCurrentRealm)
{
	VEX::IObjectRealm& objects = VEX::ObjectRealm();
	// Asked before g_Realm is set: both calls have to cope with there being no realm, and the
	// height is then 0.
	EXPECT_FALSE(objects.SuspendPassEdits(true)) << "no realm: nothing was suspended";
	EXPECT_EQ(objects.GetTerrainHeight({100, 100, Z}), 0);

	VEX::GameSession session;
	VEX::g_GameSession = &session;
	// The unique_ptr gives up ownership here, so from now on the realm lives until UnloadRealm.
	VEX::g_Realm = Loaded().release();
	VEX::Realm& realm = *VEX::g_Realm;
	Console();
	// The last point lies outside the world, which is 38400 wide; there too the answer has to be
	// the terrain's own.
	for (MOR::Point p : {MOR::Point{0, 0, Z}, MOR::Point{12345, 6789, Z}, MOR::Point{50000, -10, Z}})
		EXPECT_EQ(objects.GetTerrainHeight(p), realm.m_terrain->GetHeight(p)) << p.x;

	const MOR::Box box{{1200, 1200, Z}, {2400, 2400, Z}};
	{
		VEX::PassEditSuspension suspension;
		EXPECT_EQ(realm.m_passEditsSuspended, 1);
		realm.RebuildGrids(box, VEX::esCollision, true);
		EXPECT_EQ(realm.m_rebuildQueue.size(), 1u);
		{
			// The inner suspension finds edits already suspended and has to leave them so when it
			// ends. If it resumed, the request queued above would be replayed too early.
			VEX::PassEditSuspension nested;
		}
		EXPECT_EQ(realm.m_passEditsSuspended, 1) << "the inner suspension restores the outer one";
	}
	EXPECT_EQ(realm.m_passEditsSuspended, 0);
	EXPECT_TRUE(realm.m_rebuildQueue.empty()) << "ending the suspension replays the queue";
	EXPECT_FALSE(objects.IsTearingDown());

	session.UnloadRealm();
	VEX::g_GameSession = nullptr;
	Console();
	// Exactly one entry: the unload ran the map-done list once, with the flag already raised.
	EXPECT_EQ(s_tearingDown, std::vector<bool>{true});
	EXPECT_FALSE(objects.IsTearingDown());
}

TEST_F(RealmTest, ARealmRoundTripsThroughASavedGame)
{
	auto realm = Loaded();
	// A single marked cell shows that the grid's contents, and not just its size, come through the
	// save.
	realm->m_terrain->m_forcedPassable->SetValue(4, 5, 1);
	const uint8_t on = 1;
	// Saved as suspended, so that the realm read back is suspended too and the request made by
	// Activate stays in the queue to be inspected.
	realm->SuspendPassEdits(&on);
	Console();

	auto block = Save(*realm, 24);
	std::string bytes(12, '\0');
	block->Read(0, bytes.data(), bytes.size());
	EXPECT_EQ(bytes.substr(8, 4), "ytic");

	// Loaded() has already added an entry, so the list is cleared to leave only what the read
	// adds.
	s_mapInits.clear();
	auto read = Read(block);
	ASSERT_NE(read, nullptr);
	EXPECT_EQ(read->m_mapFolder, realm->m_mapFolder);
	EXPECT_EQ(read->m_passEditsSuspended, 1);
	EXPECT_EQ(read->m_maxObjRadius, 4000);
	EXPECT_EQ(read->m_maxSurfRadius2D, 900);
	EXPECT_EQ(read->m_terrain->m_worldWidth, 38400);
	EXPECT_EQ(read->m_terrain->m_forcedPassable->GetValue(4, 5), 1u);
	EXPECT_EQ(s_mapInits, (std::vector<MOR::Point>{{38400, 19200, Z}}));
	EXPECT_EQ(VEX::GetWalkablesRealm(), read.get());
	auto* pathfinder = dynamic_cast<VEX::AStarPathfinder*>(read->m_pathfinder.get());
	ASSERT_NE(pathfinder, nullptr);
	EXPECT_EQ(pathfinder->m_realm, read.get());
	EXPECT_EQ(pathfinder->m_nodes.size(), 4u);

	// Until its activation the realm drops every request, even after a save
	// written meanwhile; the activation asks for one whole-map rebuild.
	read->RebuildGrids(WorldBox(*read), -1, false);
	Save(*read, 24);
	read->RebuildGrids(WorldBox(*read), 0x411, false);
	// Empty here means dropped, not replayed, since a suspended realm would otherwise keep the
	// requests.
	EXPECT_TRUE(read->m_rebuildQueue.empty());
	read->Activate();
	ASSERT_EQ(read->m_rebuildQueue.size(), 1u);
	EXPECT_EQ(read->m_rebuildQueue[0].m_box, WorldBox(*read));
	EXPECT_EQ(read->m_rebuildQueue[0].m_mask, -1);
	read->m_rebuildQueue.clear();
	read->Activate();
	EXPECT_TRUE(read->m_rebuildQueue.empty()) << "only once";

	// A version 1 record has no surface radius; with config.NoPassability a
	// read realm starts suspended.
	auto v1 = Record(*realm, 1, [](MOR::PersistWriteStream& out) { out.WriteObject(nullptr); });
	// The record itself says not suspended, so the 1 checked below can only come from this
	// setting. TearDown puts it back.
	VEX::NoPassability.Set(1);
	auto old = Read(v1);
	EXPECT_EQ(old->m_mapFolder, "Maps/Old/");
	// With no surface radius in the record, the object radius of 4000 takes its place.
	EXPECT_EQ(old->m_maxSurfRadius2D, 4000);
	EXPECT_EQ(old->m_passEditsSuspended, 1);
}

TEST_F(RealmTest, DamagedRecordsEndTheRead)
{
	auto realm = Loaded();
	Console();
	auto block = Save(*realm, 24);
	const uint64_t size = block->GetSize();
	// The cuts fall near the start and near the end, down to a single missing byte: even that has
	// to be reported and not taken for a complete realm.
	for (uint64_t cut : {uint64_t(20), uint64_t(60), size - 9, size - 1}) {
		MOR::RCPtr<MOR::CMemBlock> shorter = new MOR::CMemBlock();
		std::string bytes(cut, '\0');
		block->Read(0, bytes.data(), cut);
		shorter->SetSize(cut);
		shorter->Write(0, bytes.data(), cut);
		const char* error = nullptr;
		auto read = Read(shorter, &error);
		EXPECT_NE(error, nullptr) << cut;
	}

	// A realm inside a realm's record is damage, not a second map.
	MOR::RCPtr<MOR::CMemBlock> nested = new MOR::CMemBlock();
	{
		MOR::RCPtr<MOR::PersistWriteStream> out;
		ASSERT_EQ(MOR::OpenPersistWrite(out, nested, MOR::FourCC("save"), 24, 0x1000, 0), nullptr);
		auto* pathfinder = static_cast<VEX::AStarPathfinder*>(realm->m_pathfinder.get());
		VEX::Realm other;
		other.m_terrain = std::make_unique<VEX::Terrain>();
		other.m_terrain->SetSize(3, 3, 0);
		// The stream has not met this realm, so it writes the realm itself where a reference to
		// the outer one would normally stand.
		pathfinder->m_realm = &other; // the pathfinder names a realm not yet written
		out->WriteObject(realm.get());
		// Put back before `other` goes out of scope, as `realm` keeps its pathfinder until the end
		// of the test.
		pathfinder->m_realm = realm.get();
		ASSERT_EQ(out->Finish(), nullptr);
	}
	const char* error = nullptr;
	auto read = Read(nested, &error);
	EXPECT_STREQ(error, "Invalid Format");

	// So is an object of another class where the pathfinder goes, a realm
	// among them; the read frees what it made of it.
	for (bool realmThere : {false, true}) {
		VEX::PassGrid grid(4, 4);
		// With realmThere only the class id is written, without a body: the class alone has to end
		// the read.
		auto foreign = Record(*realm, 24, [&](MOR::PersistWriteStream& out) {
			if (realmThere)
				out.Write(VEX::Realm::PersistID);
			else
				out.WriteObject(&grid);
		});
		error = nullptr;
		read = Read(foreign, &error);
		EXPECT_STREQ(error, "Invalid Format") << realmThere;
	}

	// A header grid of another size is copied from and dropped: a later
	// reference to it (here the pathfinder's to its realm) is damage. The
	// reader's table holds the realm first, then that grid.
	auto small = std::make_unique<VEX::PassGrid>(4, 4);
	// The 4 by 4 grid gets into the header by a swap with the realm's own, and the second swap
	// gives that one back once the record is written.
	std::swap(small, realm->m_terrain->m_forcedImpassable);
	auto resized = Record(*realm, 24, [](MOR::PersistWriteStream& out) {
		out.Write(VEX::AStarPathfinder::PersistID);
		// A reference in place of an object: the escape value, then a position in the reader's
		// table. With the realm at position 0, position 1 is the dropped grid.
		out.Write(MOR::kPidEscape);
		out.Write(uint32_t(1));
	});
	std::swap(small, realm->m_terrain->m_forcedImpassable);
	Console();
	error = nullptr;
	read = Read(resized, &error);
	EXPECT_STREQ(error, "Persist Error");
	EXPECT_EQ(Console().front(), "Loaded grid differs in size: impassable.grid");
}

TEST_F(RealmTest, TeardownWaitsForMapTasksBeforeTheTerrainGoes)
{
	auto realm = Loaded();
	Console();
	// Taken beforehand because reset() clears `realm` before it deletes the object, so the task
	// could not reach the dying realm through it.
	VEX::Realm* doomed = realm.get();
	std::atomic<bool> tearingDown{false}, terrainAlive{false};
	// Counted as the asynchronous map operations count themselves.
	struct MapTask : MOR::Task {
		std::function<void()> body;
		// Counted on queueing and not at the start of Run, so a task still waiting for a thread
		// holds up the teardown as well.
		void OnQueued() override { VEX::g_MapTasksInFlight.fetch_add(1); }
		void Run() override { body(); }
		bool OnDone() override
		{
			VEX::g_MapTasksInFlight.fetch_sub(1);
			return true;
		}
	} task;
	// The task reads the terrain only once the teardown has begun.
	task.body = [&] {
		// Relies on Submit running the body on another thread: the flag is set by the teardown
		// thread, which starts only after Submit has returned.
		while (!tearingDown.load())
			std::this_thread::yield();
		terrainAlive.store(doomed->m_terrain != nullptr && doomed->m_terrain->m_worldWidth == 38400);
	};
	MOR::GameTasks.Submit(&task);
	std::thread teardown([&] {
		tearingDown.store(true);
		realm.reset();
	});
	teardown.join();
	// The task lives on this stack, so the test must not end before the task system has finished
	// with it.
	MOR::GameTasks.Wait(&task);
	EXPECT_TRUE(terrainAlive.load());
	EXPECT_EQ(VEX::GetWalkablesRealm(), nullptr);
}

TEST_F(RealmTest, AScriptsDefaultHeightReachesAMapWithoutHeights)
{
	lua_State* L = test::MainLuaState();
	VEX::RegisterLuaModules(L);
	EXPECT_EQ(test::RunIn(L, "check(const.TCFG_SUPPORT_RESTORE == 1)\n"
							 "SetEngineVar('config.', 'DefaultTerrainHeight', 3000)"),
			  "");
	EXPECT_EQ(VEX::DefaultTerrainHeight.m_value, 3000);

	// The application object's own CreateRealm, without its teardown.
	alignas(VEX::CGameApp) static unsigned char storage[sizeof(VEX::CGameApp)];
	// Nothing deletes an object made by placement new, and static storage keeps it valid after the
	// test has ended.
	static VEX::CGameApp* app = new (storage) VEX::CGameApp();
	VEX::GameSession session;
	VEX::g_GameSession = &session;
	VEX::g_Realm = app->CreateRealm((m_dir / "empty").c_str(), m_params);
	Console();
	// Changed before the heights are read: the 3000 below shows that the map took the default when
	// it was created and does not look it up again.
	VEX::DefaultTerrainHeight.Set(10000);

	ASSERT_NE(VEX::GetTerrain(), nullptr);
	// The last point is the far corner of the world, so the edges count as inside.
	for (MOR::Point p : {MOR::Point{0, 0, Z}, MOR::Point{12345, 6789, Z}, MOR::Point{38400, 19200, 5}})
		EXPECT_EQ(VEX::GetTerrain()->GetHeight(p), 3000) << p.x;
	EXPECT_EQ(VEX::GetWalkableSurfaceZ({500, 500, Z}), 3000);
	EXPECT_EQ(VEX::g_Realm->m_passEditsSuspended, 1);
	// Creating the realm leaves one request, for the whole map and with every mask bit set,
	// waiting in the suspended realm.
	ASSERT_EQ(VEX::g_Realm->m_rebuildQueue.size(), 1u);
	EXPECT_EQ(VEX::g_Realm->m_rebuildQueue[0].m_box, WorldBox(*VEX::g_Realm));
	EXPECT_EQ(VEX::g_Realm->m_rebuildQueue[0].m_mask, -1);

	session.UnloadRealm();
	VEX::g_GameSession = nullptr;
	EXPECT_EQ(VEX::GetTerrain(), nullptr);
}

} // namespace
