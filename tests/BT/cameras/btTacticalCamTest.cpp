// The tactical camera on a view set of the test's own, without a map unless
// a test loads one: zoom and floors, the tracks, the overview, the saved
// record, and the input through a window, key states and pads of the tests.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include "BT/cameras/btTacticalCam.h"
#include "MOR/streams/crBlock.h"
#include "MOR/streams/crPersist.h"
#include "VEX/collision/geCollisionMesh.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/input/appWindow.h"
#include "VEX/script/luaCallback.h"
#include "MOR/core/appConfig.h"
#include "VEX/world/geViews.h"
#include "app/input/appXInput.h"
#include "platform/window.h"
#include "tests/VEX/pathfinding/pathMapTestSupport.h"
#include "VEX/objects/geObject.h"
#include "testSupport.h"

namespace {

using BT::TacticalCam;

// Restores an integer or flag variable's value after a test.
template <class Var>
struct TacVarRestore {
	Var& var;
	// Has to be declared after var: members are initialised in declaration order, and this one
	// reads var.
	decltype(Var::m_value) saved = var.m_value;
	// Runs on leaving the scope, also when a fatal assertion returns early, so a changed variable
	// cannot leak into the next test.
	~TacVarRestore() { var.m_value = saved; }
};

// Swaps a view set of its own into the global pointer and gives view 0 the tactical controller.
// The camera reports to scripts through queued Lua calls; the Lua functions defined in SetUp log
// them in tacCalls, and Calls() runs the queue and hands the log over.
class TacticalCamTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		m_views = std::make_unique<VEX::ViewSet>();
		m_views->SetCount(1);
		// The previous set is kept for TearDown. The swap comes before the controller is selected,
		// so that code reading the global during the selection finds this set.
		m_was = std::exchange(VEX::g_ViewSet, m_views.get());
		m_views->SelectController(VEX::ECameraKind::Tactical, 0);
		ASSERT_EQ(test::RunIn(L, "tacCalls = {} "
								 "function Msg(m, v) tacCalls[#tacCalls + 1] = m .. ':' .. tostring(v) end "
								 "function OnSetOverview(v) tacCalls[#tacCalls + 1] = 'overview:' .. v end"),
				  "");
		// Throws away what selecting the controller may have queued, so a test starts with an
		// empty log.
		Calls();
	}
	void TearDown() override
	{
		// The views go while the global still points at their set.
		m_views->DestroyViews();
		VEX::g_ViewSet = m_was;
		// Leftover calls are run while the logging functions still exist; once those are nil, a
		// queued call would have nothing to call.
		VEX::FlushQueuedLuaCalls(L);
		test::RunIn(L, "tacCalls, Msg, OnSetOverview = nil");
	}

	TacticalCam& Cam() { return m_views->m_views[0].m_tactical; }
	// The deferred calls queued since the last look, "name:argument;" each.
	std::string Calls()
	{
		// The calls are deferred, so the log stays empty until the queue is run.
		VEX::FlushQueuedLuaCalls(L);
		lua_getglobal(L, "tacCalls");
		std::string out;
		for (lua_Integer i = 1, n = lua_Integer(lua_rawlen(L, -1)); i <= n; ++i) {
			lua_rawgeti(L, -1, i);
			out += lua_tostring(L, -1);
			out += ';';
			lua_pop(L, 1);
		}
		lua_pop(L, 1);
		// Emptied after reading, so the next look shows only newer calls.
		test::RunIn(L, "tacCalls = {}");
		return out;
	}

	lua_State* L = test::MainLuaState();
	std::unique_ptr<VEX::ViewSet> m_views;
	VEX::ViewSet* m_was = nullptr;
};

TEST_F(TacticalCamTest, DefaultsAndZoomClampToTheRangeOrTheOverviewCap)
{
	EXPECT_FLOAT_EQ(Cam().m_maxZoom, 2.0f);
	EXPECT_FLOAT_EQ(Cam().m_minZoom, 0.2f);
	EXPECT_FLOAT_EQ(Cam().m_maxZoomOverview, 1.8f);
	EXPECT_EQ(BT::GetTacCamEasings().zoom, 2) << "Cubic out";
	// An unknown curve name falls back to easing 0. The variable is global, so the default name is
	// put back afterwards.
	BT::CameraTacZoomEasing.Set("no such curve");
	EXPECT_EQ(BT::GetTacCamEasings().zoom, 0);
	BT::CameraTacZoomEasing.Set("Cubic out");

	struct Case {
		float zoom;
		bool overview, forced;
		float expected;
	};
	// The plain range is 0.2 to 2.0, so 0.1 rises to 0.2 and 5 drops to 2.0. Being in the
	// overview, or being forced into it, lowers the top to 1.8. Duration 0 sets the zoom at once
	// and leaves no track running.
	for (const Case& c : {Case{0.1f, false, false, 0.2f}, Case{5.0f, false, false, 2.0f}, Case{5.0f, true, false, 1.8f},
						  Case{5.0f, false, true, 1.8f}, Case{1.5f, false, false, 1.5f}}) {
		Cam().m_inOverview = c.overview;
		Cam().m_forceOverview = c.forced;
		Cam().SetZoom(c.zoom, 0);
		EXPECT_FLOAT_EQ(Cam().m_zoom, c.expected) << c.zoom << " " << c.overview << c.forced;
		EXPECT_EQ(Cam().m_zoomRemaining, 0);
	}
	Cam().m_inOverview = Cam().m_forceOverview = false;
	// Starts from the 1.5 of the last case. Halfway through the 0.5 s a linear track would be at
	// 1.25; cubic out has covered 1 - 0.5^3 = 0.875 of the way and is near 1.06.
	Cam().SetZoom(1.0f, 0.5f);
	EXPECT_EQ(Cam().m_zoom, 1.5f) << "eased, not set";
	Cam().AdvanceEasings(0.25f);
	EXPECT_LT(Cam().m_zoom, 1.25f) << "cubic out runs ahead of linear";
	// A step longer than the time left ends exactly on the target instead of running past it.
	Cam().AdvanceEasings(1.0f);
	EXPECT_FLOAT_EQ(Cam().m_zoom, 1.0f);
}

TEST_F(TacticalCamTest, FloorsClampAnnounceAndLiftTheLookAt)
{
	Cam().SetFloor(0, 0, 0);
	EXPECT_EQ(Calls(), "") << "the floor it is on";
	// 9 is above the top floor and ends up as 4, and the announcement carries the clamped number.
	// At 2.1 m a floor the look-at point rises to 8.4 m.
	Cam().SetFloor(9, 0, 0);
	EXPECT_EQ(Cam().m_floor, 4);
	EXPECT_EQ(Calls(), "TacCamFloorChange:4;");
	EXPECT_FLOAT_EQ(Cam().m_lookAt.z, 4 * 2.1f) << "no map: ground 0";
	// Unlike SetFloor, this call announces the floor even if the camera is already on it.
	Cam().SetPosLookAtAndFloor({0, -5, 10}, {0, 0, 0}, 4, 0, 0);
	EXPECT_EQ(Calls(), "TacCamFloorChange:4;") << "announced even when unchanged";
	Cam().SetFloor(-3, 0, 0);
	EXPECT_EQ(Cam().m_floor, 0);
	// The current floor is 0, yet the overview lifts both points by the top floor's 8.4 m, which
	// takes the eye from 10 to 18.4. Moving both by the same amount keeps the viewing angle.
	Cam().m_inOverview = true;
	MOR::Pointf eye{0, -5, 10}, lookAt{0, 0, 0};
	Cam().ApplyFloorHeight(eye, lookAt);
	EXPECT_FLOAT_EQ(lookAt.z, 4 * 2100 * 0.001f) << "the overview looks at the top floor";
	EXPECT_FLOAT_EQ(eye.z, 10 + 4 * 2100 * 0.001f);
	Calls();
}

TEST_F(TacticalCamTest, AShortMoveCancelsEveryTrackAndTheOverviewKeepsAZoomAboveItsCap)
{
	Cam().SetZoom(2.0f, 1.0f);
	Cam().Rotate(1.0f, 1.0f);
	Cam().MoveTo({0, -5, 10}, {0, 0, 0}, 1.0f, 1.0f);
	// The product is zero if one of the three tracks is not running, so this proves that all of
	// them are before the short move.
	ASSERT_GT(Cam().m_zoomRemaining * Cam().m_yawRemaining * Cam().m_verticalRemaining, 0);
	// Half a millisecond counts as an immediate move: the position is set at once and the other
	// tracks stop with it.
	Cam().MoveTo({1, -5, 10}, {1, 0, 0}, 0.0005f, 1.0f);
	EXPECT_EQ(Cam().m_zoomRemaining + Cam().m_yawRemaining + Cam().m_verticalRemaining + Cam().m_posRemaining, 0);
	EXPECT_EQ(Cam().m_pos.x, 1);

	// 2.0 is above the overview's cap of 1.8. SetZoom would clamp it there, but entering the
	// overview leaves the current zoom alone.
	Cam().SetZoom(2.0f, 0);
	Cam().EnterOverview();
	EXPECT_EQ(Cam().m_zoom, 2.0f);
	EXPECT_LE(Cam().m_zoomRemaining, 0) << "a negative duration never runs";
	EXPECT_EQ(Cam().m_posRemaining, 0) << "the overview angle applies at once";
	EXPECT_EQ(Calls(), "overview:1;");
	Cam().LeaveOverview();
	EXPECT_EQ(Calls(), "overview:0;");
}

TEST_F(TacticalCamTest, AnEasedTurnsLastSliverLandsWithoutDroppingAZoomUnderWay)
{
	// A turn the frames leave half a millisecond of: its last step lands at
	// once and the wheel's zoom runs on.
	Cam().m_interpolationMode = 4;
	Cam().MoveTo({0, -5, 10}, {0, 0, 0}, 0, 0);
	Cam().SetZoom(2.0f, 1.0f);
	// After the 0.25 s step, 0.0005 s of the turn is left. Finishing it must not go the way of a
	// short MoveTo, which would cancel the zoom as well.
	Cam().Rotate(0.5f, 0.2505f);
	Cam().AdvanceEasings(0.25f);
	Cam().AdvanceEasings(0.1f);
	// The zoom has used 0.25 and 0.1 of its second, so 0.65 is left if the turn's end did not
	// touch it.
	EXPECT_NEAR(Cam().m_zoomRemaining, 0.65f, 1e-4f);
	EXPECT_EQ(Cam().m_yawRemaining, 0);
	// The eye circles the look-at point at 5 m: turning (0, -5) by 0.5 rad gives about (2.40,
	// -4.39).
	EXPECT_NEAR(Cam().m_pos.x, 5 * std::sin(0.5f), 1e-3f) << "turned the whole way";
	EXPECT_NEAR(Cam().m_pos.y, -5 * std::cos(0.5f), 1e-3f);
	Cam().AdvanceEasings(1.0f);
	EXPECT_NEAR(Cam().m_pos.x, 5 * std::sin(0.5f), 1e-3f) << "and stays there";
	EXPECT_FLOAT_EQ(Cam().m_zoom, 2.0f);
}

TEST_F(TacticalCamTest, ForcingTheMaximumZoomOnceAndAgainAndItsReturn)
{
	Cam().SetZoom(1.0f, 0);
	// A duration of -1 still eases here, unlike the negative one in the overview test: the zoom is
	// on its way to 2.0 and the long step below completes it.
	Cam().SetForceMaxZoom(true, -1, false);
	EXPECT_EQ(Cam().m_zoomEnd, 2.0f);
	Cam().AdvanceEasings(5);
	// Moves the zoom off the maximum while the force is still on. Forcing again then does nothing
	// unless the last argument asks for it.
	Cam().SetZoom(1.2f, 0);
	Cam().SetForceMaxZoom(true, -1, false);
	EXPECT_EQ(Cam().m_zoomRemaining, 0) << "already forced";
	// Reapplying also replaces the zoom to return to: it is now 1.2, no longer the 1.0 from before
	// the first call.
	Cam().SetForceMaxZoom(true, -1, true);
	EXPECT_EQ(Cam().m_zoomEnd, 2.0f) << "reapplied";
	EXPECT_FLOAT_EQ(Cam().m_zoomBeforeForcedMax, 1.2f);
	Cam().AdvanceEasings(5);
	Cam().SetForceMaxZoom(false, -1, false);
	EXPECT_FLOAT_EQ(Cam().m_zoomEnd, 1.2f);
	EXPECT_GT(Cam().m_zoomRemaining, 0) << "the zoom comes back";
	Cam().AdvanceEasings(5);
	EXPECT_FLOAT_EQ(Cam().m_zoom, 1.2f);
}

TEST_F(TacticalCamTest, RotationPanAndTheBorderWithoutAMap)
{
	// An eased turn goes the other way round from an immediate one.
	const auto turned = [this](uint8_t mode, float duration) {
		Cam().m_interpolationMode = mode;
		Cam().MoveTo({0, -5, 10}, {0, 0, 0}, 0, 0);
		// An eased turn needs the long step that follows to finish; an immediate one is already
		// done by then.
		Cam().Rotate(0.5f, duration);
		Cam().AdvanceEasings(5);
		return Cam().m_pos.x;
	};
	// Both start at x = 0. The immediate turn ends near x = -2.40, the eased one near +2.40.
	const float immediate = turned(0, 0), eased = turned(4, 0.25f);
	EXPECT_NEAR(immediate, -5 * std::sin(0.5f), 1e-4f);
	EXPECT_NEAR(eased, -immediate, 1e-4f);
	EXPECT_EQ(turned(4, 0), 0) << "mode 4 turns nothing at once";

	Cam().m_panRight = true;
	int dummy = 0;
	// Only the address counts: this is no real object, so Pan has to refuse on the pointer alone
	// without reading through it.
	Cam().m_followTarget = reinterpret_cast<VEX::GameObject*>(&dummy);
	EXPECT_FALSE(Cam().Pan(1, {0, 0, 0}));
	Cam().m_followTarget = nullptr;
	EXPECT_TRUE(Cam().Pan(1, {0, 0, 0}));

	MOR::Pointf p{5, -3, 7};
	// Without a map the border shrinks to the origin, so x and y both become 0 while z is left as
	// it was.
	BT::TacCamClampToBorder(p);
	EXPECT_EQ(p.x, 0);
	EXPECT_EQ(p.y, 0);
	EXPECT_EQ(p.z, 7);
	int32_t height = 0;
	EXPECT_FALSE(BT::TacCamGroundHeightAt({0, 0, 0}, height));
}

TEST_F(TacticalCamTest, AReplacedTargetIsFollowedInEveryView)
{
	m_views->SetCount(2);
	int a = 0, b = 0;
	auto* old = reinterpret_cast<VEX::GameObject*>(&a);
	auto* replacement = reinterpret_cast<VEX::GameObject*>(&b);
	for (VEX::TView& view : m_views->m_views)
		view.m_tactical.m_followTarget = old;
	// The handler has to compare addresses only, since neither pointer leads to a real object.
	BT::TacCamHandleGameObjChange(old, replacement);
	for (VEX::TView& view : m_views->m_views) {
		EXPECT_EQ(view.m_tactical.m_followTarget, replacement);
		// Cleared so that destroying the views does not meet a pointer to a local of this test.
		view.m_tactical.m_followTarget = nullptr;
	}
}

TEST_F(TacticalCamTest, TheRecordRoundTripsAndAShortStreamKeepsWhatItRead)
{
	TacticalCam& cam = Cam();
	// Each float gets a different value, from 1 for m_pos.x up to 38 for m_lookAtEndZ, so two
	// fields swapped between writing and reading would show.
	float next = 1.0f;
	for (float* f : {&cam.m_pos.x, &cam.m_pos.y, &cam.m_pos.z, &cam.m_lookAt.x, &cam.m_lookAt.y, &cam.m_lookAt.z,
					 &cam.m_height, &cam.m_moveSpeed, &cam.m_zoom, &cam.m_minZoom, &cam.m_maxZoom, &cam.m_posElapsed,
					 &cam.m_posRemaining, &cam.m_zoomElapsed, &cam.m_zoomRemaining, &cam.m_posStart.x, &cam.m_posStart.y,
					 &cam.m_posEnd.x, &cam.m_posEnd.y, &cam.m_lookAtStart.x, &cam.m_lookAtStart.y, &cam.m_lookAtEnd.x,
					 &cam.m_lookAtEnd.y, &cam.m_zoomStart, &cam.m_zoomEnd, &cam.m_moveTime, &cam.m_scrollBorder,
					 &cam.m_yawApplied, &cam.m_yawStart, &cam.m_yawEnd, &cam.m_yawElapsed, &cam.m_yawRemaining,
					 &cam.m_verticalElapsed, &cam.m_verticalRemaining, &cam.m_posStartZ, &cam.m_posEndZ,
					 &cam.m_lookAtStartZ, &cam.m_lookAtEndZ})
		*f = next++;
	cam.m_locked = true;
	cam.m_clampToTerrain = false;
	cam.m_minFloor = -1, cam.m_maxFloor = 7, cam.m_floor = 3;
	cam.m_inOverview = true;
	cam.m_interpolationMode = 2;
	cam.m_followSpot = 5;

	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
	{
		// The writer lives in its own scope and is finished there, so the block is complete before
		// it is opened for reading.
		MOR::RCPtr<MOR::PersistWriteStream> out;
		ASSERT_EQ(MOR::OpenPersistWrite(out, block, MOR::kRawStreamTag, 1, 256, 0), nullptr);
		ASSERT_EQ(cam.PersistRecord(*out), nullptr);
		ASSERT_EQ(out->Finish(), nullptr);
	}
	// 1 + 3 x 12 + 4 x 20 f32 + 2 bytes + 3 x 4 + 2 x 4 + the null reference.
	const size_t kThroughFloor = 1 + 12 + 12 + 4 * 5 + 1 + 3 * 4;
	// The constant comes to 58 bytes and ends with the twelfth field, the floor. The full record
	// has to be longer, or cutting it below would prove nothing.
	ASSERT_GT(block->GetSize(), kThroughFloor);

	TacticalCam loaded;
	{
		MOR::RCPtr<MOR::PersistReadStream> in;
		ASSERT_EQ(MOR::OpenPersistRead(in, block, MOR::kRawStreamTag, 256, 0), nullptr);
		ASSERT_EQ(loaded.UnpersistRecord(*in), nullptr);
	}
	EXPECT_TRUE(loaded.m_locked);
	// Loading the record does not tie the camera to a view.
	EXPECT_EQ(loaded.m_view, nullptr);
	for (auto [a, b] : {std::pair{loaded.m_pos.x, cam.m_pos.x}, {loaded.m_zoom, cam.m_zoom},
						{loaded.m_lookAtEnd.y, cam.m_lookAtEnd.y}, {loaded.m_yawRemaining, cam.m_yawRemaining},
						{loaded.m_lookAtEndZ, cam.m_lookAtEndZ}, {loaded.m_scrollBorder, cam.m_scrollBorder}})
		EXPECT_EQ(a, b);
	EXPECT_EQ(loaded.m_floor, 3);
	EXPECT_EQ(loaded.m_maxFloor, 7);
	EXPECT_TRUE(loaded.m_inOverview);
	EXPECT_FALSE(loaded.m_clampToTerrain);
	EXPECT_EQ(loaded.m_interpolationMode, 2);
	EXPECT_EQ(loaded.m_followSpot, 5);

	// The cut leaves two bytes of the next four-byte float, so reading fails in the middle of
	// field 13. The error is returned, fields already read stay in the camera and later ones keep
	// their defaults.
	ASSERT_EQ(block->SetSize(kThroughFloor + 2), nullptr);
	TacticalCam partial;
	MOR::RCPtr<MOR::PersistReadStream> in;
	ASSERT_EQ(MOR::OpenPersistRead(in, block, MOR::kRawStreamTag, 256, 0), nullptr);
	EXPECT_NE(partial.UnpersistRecord(*in), nullptr);
	EXPECT_EQ(partial.m_floor, 3) << "field 12 kept";
	EXPECT_EQ(partial.m_pos.y, cam.m_pos.y);
	EXPECT_EQ(partial.m_posElapsed, 0) << "field 13 not read";
}

// --- Ground -----------------------------------------------------------------------------------

class TacticalCamGroundTest : public test::PathMapTest {
protected:
	void SetUp() override
	{
		PathMapTest::SetUp();
		// The size in x and y is that of the test map: 33 vertex columns make 32 cells of 600 mm,
		// which is 19200. In z it reaches to the int32 limit.
		VEX::CollisionWorld::Create({19200, 19200, 0x7FFFFFFF});
	}
	void TearDown() override
	{
		// Taken down in the reverse order of SetUp: the collision world goes while the map is
		// still there.
		VEX::CollisionWorld::OnMapDone();
		PathMapTest::TearDown();
	}
};

TEST_F(TacticalCamGroundTest, TheGroundIsTheHigherOfTheTerrainMeanAndTheCameraColliders)
{
	VEX::Terrain& terrain = *m_realm.m_terrain;
	// Heights are stored in steps of 2 mm, so 500 reads back as 1000.
	std::fill_n(terrain.m_heights, 33 * 33, uint16_t(500));
	int32_t height = 0;
	ASSERT_TRUE(BT::TacCamGroundHeightAt({9000, 9000, 0}, height));
	EXPECT_EQ(height, 1000);
	// A point picked at the int32 limits reads the map's edge.
	for (int32_t at : {INT32_MAX, INT32_MIN}) {
		ASSERT_TRUE(BT::TacCamGroundHeightAt({at, at, 0}, height));
		EXPECT_EQ(height, 1000) << at;
	}

	std::shared_ptr<VEX::CollisionWorld> world = VEX::GetCollisionWorld();
	ASSERT_TRUE(world);
	// Adds a camera collider owned by a bare object record. Positions are in millimetres and the
	// box in metres. An owner without a z still gets its box, at 5 m, so it can only be skipped
	// because of the owner. The key filled in here is needed to remove the collider again, and the
	// caller deletes it.
	const auto place = [&](const MOR::Point& pos, uint64_t& key) {
		VEX::GameObject* object = VEX::AllocateObjectRecord(0);
		object->m_enumFlags = VEX::efAlive;
		object->SetStoredPos(pos);
		VEX::ColliderDesc d;
		d.kind = VEX::ckBox;
		d.centre = {9.0f, 9.0f, float(pos.z == MOR::nInvalidZ ? 5000 : pos.z) * 0.001f};
		d.extent = {1, 1, 1};
		VEX::Collider* c = VEX::MakeCollider(VEX::ckBox, VEX::cmCameraMask);
		c->Init(d);
		c->SetOwner(object);
		world->AddCollider(c, key);
		return c;
	};
	uint64_t keyLow = 0, keyHigh = 0;
	VEX::Collider* low = place({9000, 9000, 3000}, keyLow);
	ASSERT_TRUE(BT::TacCamGroundHeightAt({9000, 9000, 0}, height));
	// The result is the owner's z. The box is centred at that height and reaches above it, so its
	// top would have given more than 3000.
	EXPECT_EQ(height, 3000);
	// An owner above it without a z of its own is skipped.
	VEX::Collider* noZ = place({9000, 9000, MOR::nInvalidZ}, keyHigh);
	ASSERT_TRUE(BT::TacCamGroundHeightAt({9000, 9000, 0}, height));
	EXPECT_EQ(height, 3000);
	// The world holds pointers to the colliders, so they are removed from it before they are
	// deleted.
	world->RemoveCollider(low, keyLow);
	world->RemoveCollider(noZ, keyHigh);
	delete low;
	delete noZ;
}

// --- Input ------------------------------------------------------------------------------------

// A pad slot of the tests: present with its right stick at (x, y).
int16_t s_tacPadRight[2] = {0, 0};
// Only user 0 has a pad. The packet number grows with each read because XInput uses it to signal a
// changed state; a constant one could make a new stick position look old.
uint32_t TacPadGetState(uint32_t user, platform::XInputState* state)
{
	if (user != 0)
		return platform::kXInputNotConnected;
	static uint32_t packet = 0;
	*state = {};
	state->packetNumber = ++packet;
	state->gamepad.thumbRX = s_tacPadRight[0];
	state->gamepad.thumbRY = s_tacPadRight[1];
	return platform::kXInputSuccess;
}
uint32_t TacPadSetState(uint32_t, platform::XInputVibration*) { return platform::kXInputSuccess; }

// Adds an active main window and live key states. A key press has two sides here: the event passed
// to the camera, and the asynchronous state the camera asks for itself.
class TacticalCamInputTest : public TacticalCamTest {
protected:
	void SetUp() override
	{
		TacticalCamTest::SetUp();
		m_gameThread = VEX::GetGameThreadId();
		VEX::SetGameThreadId(0); // key states are read live
		VEX::SetMainThreadId(0);
		m_window.m_active = 1;
		m_previousWindow = VEX::g_MainWindow.exchange(&m_window);
		// Edge scrolling is off so that the cursor's place in the window cannot pan the camera
		// during a test.
		BT::CameraTacMouseEdgeScrolling.m_value = false;
		Cam().MoveTo({0, -5, 10}, {0, 0, 0}, 0, 0);
	}
	void TearDown() override
	{
		// The headless key states outlast a test, so the two keys that tests hold down are
		// released here.
		for (int32_t key : {16, 81})
			platform::headless::SetAsyncKeyState(key, false);
		BT::CameraTacMouseEdgeScrolling.m_value = true;
		VEX::g_MainWindow = m_previousWindow;
		VEX::SetGameThreadId(m_gameThread);
		MOR::g_XInput = nullptr;
		TacticalCamTest::TearDown();
	}
	// Returns the camera's answer: 0 when it took the key, 1 when it passes the event on.
	int Key(int32_t kind, int32_t vkey)
	{
		MOR::Terminal::TKeyboardEvent event{};
		event.kind = kind;
		event.vkey = vkey;
		return Cam().OnKeyboard(event);
	}
	int Wheel(int32_t delta)
	{
		MOR::Terminal::TMouseEvent event{};
		event.kind = MOR::Terminal::Wheel;
		event.wheel = delta;
		return Cam().OnMouse(event);
	}

	VEX::AppWindow m_window;
	VEX::AppWindow* m_previousWindow = nullptr;
	uint32_t m_gameThread = 0;
	// Moved forward before each poll, so that each one gets a later time than the last.
	uint64_t m_padTime = 1000000;
};

TEST_F(TacticalCamInputTest, HoldingARotateKeyKeepsRestartingTheYawTrackWithItsLeftover)
{
	EXPECT_EQ(Key(MOR::Terminal::KeyDown, 81), 0);
	// Update checks the live state too, so the key has to be down there as well, or the rotation
	// started by the event would end.
	platform::headless::SetAsyncKeyState(81, true);
	m_views->m_views[0].m_tactical.Update(0.1f);
	ASSERT_NEAR(Cam().m_yawEnd, 0.3f, 1e-6f) << "3 rad/s for 0.1 s";
	EXPECT_EQ(Cam().m_yawRemaining, 0.25f);
	Cam().Update(0.1f);
	// The first turn had advanced 0.1 of its 0.25 s before the new one
	// took over what it had left.
	EXPECT_GT(Cam().m_yawEnd, 0.3f + 0.01f);
	// What is left of the first 0.3 rad is added to the new 0.3. Part of the first turn is done
	// already, so the sum stays below 0.6.
	EXPECT_LT(Cam().m_yawEnd, 0.6f);
	// The restarted track counts from zero, since the target now holds only what is still to be
	// turned.
	EXPECT_EQ(Cam().m_yawApplied, 0);
	platform::headless::SetAsyncKeyState(81, false);
	// No KeyUp event was sent: the live state alone ends the rotation.
	Cam().Update(0.1f);
	EXPECT_FALSE(Cam().m_rotateLeft) << "released";
}

TEST_F(TacticalCamInputTest, TheRightStickZoomsUpAndDownAndTurnsSideways)
{
	MOR::g_XInput = new MOR::CXInput();
	// Runs the pad code on the two functions above instead of the system's XInput.
	MOR::g_XInput->InitWith({TacPadGetState, TacPadSetState}, false);
	struct Case {
		int16_t x, y;
		int32_t zoomAxis;
		bool left, right;
	};
	// One stick position either zooms or turns, never both in these cases. A mostly vertical push
	// zooms, the even diagonal turns, and a push to positive x turns left.
	for (const Case& c : {Case{3000, 30000, 30000, false, false}, Case{-20000, -20000, 0, false, true},
						  Case{25000, 1000, 0, true, false}}) {
		s_tacPadRight[0] = c.x, s_tacPadRight[1] = c.y;
		MOR::g_XInput->Poll(m_padTime += 100000);
		MOR::Point stick;
		int32_t zoomAxis = 0;
		bool left = false, right = false;
		TacticalCam::ReadGamepad(stick, zoomAxis, left, right);
		EXPECT_EQ(zoomAxis != 0, c.zoomAxis != 0) << c.x << "," << c.y;
		EXPECT_EQ(left, c.left) << c.x << "," << c.y;
		EXPECT_EQ(right, c.right) << c.x << "," << c.y;
	}
	s_tacPadRight[0] = 0, s_tacPadRight[1] = 30000;
	MOR::g_XInput->Poll(m_padTime += 100000);
	Cam().Update(0.1f);
	EXPECT_LT(Cam().m_zoomEnd, 1.0f) << "up zooms in";
	// The stick values are static and would still be pushed in a later test.
	s_tacPadRight[0] = s_tacPadRight[1] = 0;
}

TEST_F(TacticalCamInputTest, ShiftPassesKeysOnAndTurnsTheWheelIntoFloors)
{
	TacVarRestore<VEX::LuaInt> invert{BT::InvertMouseWheel};
	BT::InvertMouseWheel.m_value = -1;
	EXPECT_EQ(Wheel(120), 1) << "the mouse always passes events on";
	// One notch moves the zoom target by 0.25, from 1.0 to 0.75, over half a second. With the
	// invert variable at -1 a positive delta zooms in.
	EXPECT_FLOAT_EQ(Cam().m_zoomEnd, 0.75f);
	EXPECT_EQ(Cam().m_zoomRemaining, 0.5f);

	platform::headless::SetAsyncKeyState(16, true);
	// While shift is held the pan key is left to others: the event is passed on and no pan flag is
	// set.
	EXPECT_EQ(Key(MOR::Terminal::KeyDown, 87), 1);
	EXPECT_FALSE(Cam().m_panUp);
	// The same wheel with shift changes the floor and not the zoom. With this inversion a negative
	// delta goes up, from 0 to 1.
	Wheel(-120);
	EXPECT_EQ(Cam().m_floor, 1);
	EXPECT_EQ(Calls(), "TacCamFloorChange:1;");
	platform::headless::SetAsyncKeyState(16, false);
	EXPECT_EQ(Key(MOR::Terminal::KeyDown, 87), 0);
	EXPECT_TRUE(Cam().m_panUp);
}

TEST_F(TacticalCamInputTest, ZoomKeysLatchPerPressAndTheOverviewKeyObeysTheLocks)
{
	TacVarRestore<VEX::LuaBool> once{BT::CameraTacZoomOneStepPerBtnPress};
	BT::CameraTacZoomOneStepPerBtnPress.m_value = true;
	EXPECT_EQ(Key(MOR::Terminal::KeyDown, 84), 0);
	EXPECT_FLOAT_EQ(Cam().m_zoomEnd, 0.75f);
	// The key is latched until its KeyUp, so auto-repeat adds no step and is passed on.
	EXPECT_EQ(Key(MOR::Terminal::KeyDown, 84), 1) << "a repeat";
	EXPECT_FLOAT_EQ(Cam().m_zoomEnd, 0.75f);
	EXPECT_EQ(Key(MOR::Terminal::KeyUp, 84), 0);
	Key(MOR::Terminal::KeyDown, 84);
	// No time has passed, so the zoom itself has not moved yet. The second step builds on the
	// pending target: 0.75 - 0.25 = 0.5.
	EXPECT_FLOAT_EQ(Cam().m_zoomEnd, 0.5f);

	// The overview key acts on release. Under either lock the camera still takes the key, but the
	// overview stays off.
	for (bool* lock : {&Cam().m_forceOverview, &Cam().m_lockedMovement}) {
		*lock = true;
		EXPECT_EQ(Key(MOR::Terminal::KeyUp, 79), 0);
		EXPECT_FALSE(Cam().m_inOverview);
		*lock = false;
	}
	Key(MOR::Terminal::KeyUp, 79);
	EXPECT_TRUE(Cam().m_inOverview);
	EXPECT_EQ(Calls(), "overview:1;");
}

} // namespace
