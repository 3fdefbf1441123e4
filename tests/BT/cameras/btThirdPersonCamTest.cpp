// The third-person camera on a view set of the test's own: its geometry, the
// follow average and the dead objects, activation on a map, the input of a
// fake window and pad, the pitch reset, the smoothing steps, what Update
// applies, the saved record and the obstacle probe.
#include "BT/cameras/btThirdPersonCam.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "BT/cameras/cameraInputFake.h"
#include "MOR/streams/crBlock.h"
#include "MOR/streams/crPersist.h"
#include "VEX/collision/geCollisionMesh.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/objects/geObjectPersist.h"
#include "VEX/script/luaThreads.h"
#include "MOR/core/appConfig.h"
#include "VEX/world/geViews.h"
#include "tests/VEX/pathfinding/pathMapTestSupport.h"
#include "testSupport.h"

namespace {

using BT::ThirdPersonCam;

// Restores a variable's value after a test.
template <class Var>
struct TpVarRestore {
	Var& var;
	// Members initialise in declaration order, so var must stay above saved: saved reads the value
	// through it. The restore runs on every way out of the scope, also when an ASSERT returns
	// early.
	decltype(Var::m_value) saved = var.m_value;
	~TpVarRestore() { var.m_value = saved; }
};

// View 0's camera, active; objects from the map fixture; game time 0.
class ThirdPersonCamTest : public test::PathMapTest {
protected:
	void SetUp() override
	{
		PathMapTest::SetUp();
		m_views = std::make_unique<VEX::ViewSet>();
		m_views->SetCount(1);
		// Only the raw pointer goes into the global; m_views keeps ownership, and the earlier
		// pointer is kept for TearDown.
		m_was = std::exchange(VEX::g_ViewSet, m_views.get());
	}
	// The views are destroyed while the global still points at this set. The earlier pointer is
	// put back before the fixture's members, and with them the set, are freed.
	void TearDown() override
	{
		m_views->DestroyViews();
		Cam().SetDefaults();
		VEX::g_ViewSet = m_was;
		PathMapTest::TearDown();
	}

	ThirdPersonCam& Cam() { return m_views->m_views[0].m_thirdPerson; }
	VEX::TView& View() { return m_views->m_views[0]; }
	void Activate() { m_views->SelectController(VEX::ECameraKind::ThirdPerson, 0); }
	// The eye the last Update placed, in millimetres.
	MOR::Point PlacedEye()
	{
		// The view's transform is in metres while the camera's timed points are in whole
		// millimetres, so the placement is converted before it is compared.
		const MOR::Pointf& t = View().m_transform.m_translation;
		return {BT::MetresToUnits(t.x), BT::MetresToUnits(t.y), BT::MetresToUnits(t.z)};
	}

	std::unique_ptr<VEX::ViewSet> m_views;
	VEX::ViewSet* m_was = nullptr;
	test::FakeCameraInput m_input;
};

TEST_F(ThirdPersonCamTest, EyeDistanceRunsWithThePitchAndTheOffsetTurnsDown)
{
	// The expected distances fit whole percents of 3500 mm: 100 from pitch 720 upwards, 40 at
	// -900, and in between a share taken off the 100. At pitch 0 that share is 60 * 720 / 1620 =
	// 26.67, cut to 26, which leaves 74 % or 2590 mm; at -90 it is exactly 30, which leaves 2450
	// mm.
	const struct {
		int32_t pitch, distance;
	} cases[] = {{720, 3500}, {3600, 3500}, {-900, 1400}, {0, 2590}, {2160, 3500}, {-90, 2450}};
	for (const auto& c : cases)
		EXPECT_EQ(Cam().DistanceAtPitch(c.pitch), c.distance) << c.pitch;
	// At pitch 0 the offset is level and exactly as long as DistanceAtPitch(0).
	EXPECT_EQ(Cam().MakeEyeOffset({1, 0, 0}, 0), (MOR::Point{2590, 0, 0}));
	// The direction's own z of 77 does not lift the result: the pitch decides the height, so z
	// still comes out negative. The offset runs from the eye to the look-at, hence down means a
	// raised eye.
	const MOR::Point down = Cam().MakeEyeOffset({0, 5, 77}, 720);
	EXPECT_EQ(down.x, 0);
	EXPECT_GT(down.y, 0);
	EXPECT_LT(down.z, 0) << "a positive pitch puts the eye above the look-at";

	// An override moves the 100 % point.
	Cam().m_defaultPitchOverride = 0;
	// Only the upper end of the range moves to the override; the 40 % end stays at -900, as the
	// next check shows.
	EXPECT_EQ(Cam().DistanceAtPitch(0), 3500);
	EXPECT_EQ(Cam().DistanceAtPitch(-900), 1400);
}

TEST_F(ThirdPersonCamTest, TimedValuesBlendAndASetToTheSameValueEndsAtOnce)
{
	BT::TimedPoint p;
	// The arguments are the target, the duration, the current time and the value to start from.
	// Halfway through the 100 ms, At(50) gives 500, and past the end the target holds.
	p.Set({1000, 0, 0}, 100, 0, {0, 0, 0});
	EXPECT_EQ(p.At(50), (MOR::Point{500, 0, 0}));
	EXPECT_EQ(p.At(200), (MOR::Point{1000, 0, 0}));
	// The start value already equals the target, so the 100 ms are dropped and the blend has no
	// length.
	p.Set({1000, 0, 0}, 100, 200, p.At(200));
	EXPECT_EQ(p.end, p.start);
	// The fields are from, to, start and end.
	BT::TimedInt i{10000, 10000, 0, 0};
	// A duration of 0 must give the target at the very time of the call, without a division by the
	// empty span.
	i.Set(5000, 0, 10);
	EXPECT_EQ(i.At(10), 5000);
	// No start value is passed here: the blend begins at the value held at time 10. At 510 half
	// the second has gone, so 5000 + 2000 / 2 = 6000.
	i.Set(7000, 1000, 10);
	EXPECT_EQ(i.At(510), 6000);
}

TEST_F(ThirdPersonCamTest, FollowAveragesTheObjectsAndADeadOneLeavesTheList)
{
	VEX::GameObject* a = Put({0, 0, 0});
	VEX::GameObject* b = Put({1001, 0, 0});
	Cam().m_attachedObjects = {a, b};
	// The average is cut to whole millimetres, 1001 / 2 = 500. The call both returns the position
	// and publishes it, which the next line reads back.
	EXPECT_EQ(Cam().PublishFollowPos(), (MOR::Point{500, 0, 0}));
	EXPECT_EQ(Cam().m_publishedFollowPos.Read(), (MOR::Point{500, 0, 0}));

	VEX::GameObject* c = Put({3000, 0, 0});
	Cam().m_attachedObjects = {a, b, c};
	Activate();
	// Clearing the flag is all that marks the object dead here; the pointer stays valid, and the
	// next Update is what takes it off the list.
	a->m_enumFlags &= ~VEX::efAlive;
	Cam().Update(0.016f);
	EXPECT_EQ(Cam().m_attachedObjects, (std::vector<VEX::GameObject*>{c, b})) << "the last moves into the gap";

	// A replaced object is swapped; a released one is dropped.
	ThirdPersonCam::OnObjectReplaced(b, a);
	// The new object takes the slot of the old one, so the order of the list is kept.
	EXPECT_EQ(Cam().m_attachedObjects, (std::vector<VEX::GameObject*>{c, a}));
	// A null replacement means the object is gone, and its entry is removed instead of being set
	// to null.
	ThirdPersonCam::OnObjectReplaced(c, nullptr);
	EXPECT_EQ(Cam().m_attachedObjects, (std::vector<VEX::GameObject*>{a}));
	a->m_enumFlags |= VEX::efAlive;
}

TEST_F(ThirdPersonCamTest, ActivationPlacesTheEyeAboveTheMapCentreOrBehindTheFollowedObject)
{
	std::fill_n(m_realm.m_terrain->m_heights, 33 * 33, uint16_t(500)); // 1 m
	Activate();
	// Game time does not advance in this test, so the one reading also serves the second
	// activation below.
	const int32_t now = ThirdPersonCam::Now();
	// The ground is at 1000 and the look-at 2000 above it. The eye stands 2000 back along x and
	// another 1000 higher.
	EXPECT_EQ(Cam().m_eye.At(now), (MOR::Point{7600, 9600, 4000}));
	EXPECT_EQ(Cam().m_publishedLookAt.Read(), (MOR::Point{9600, 9600, 3000}));

	// With an object attached: the look-at above it, the eye back along
	// the same direction at the start pitch.
	m_views->SelectController(VEX::ECameraKind::None, 0);
	Cam().m_attachedObjects = {Put({5000, 5000, 0})};
	Activate();
	// The look-at is 1800 mm above the object's position, not on it.
	EXPECT_EQ(Cam().m_publishedLookAt.Read(), (MOR::Point{5000, 5000, 1800}));
	const MOR::Point eye = Cam().m_eye.At(now);
	EXPECT_LT(eye.x, 5000);
	EXPECT_EQ(eye.y, 5000);
	EXPECT_GT(eye.z, 1800);
	// Smoothing starts on the look-at itself, so the first frames do not glide in from an older
	// position.
	EXPECT_EQ(Cam().m_smoothPos, (MOR::Point{5000, 5000, 1800}));
}

TEST_F(ThirdPersonCamTest, MouseSticksAndAutoRotationTurnOnlyAFollowingCamera)
{
	Cam().m_attachedObjects = {Put({5000, 5000, 0})};
	Activate();
	// Yaw is compared as a wrapped angle; without this a turn across the zero direction would show
	// up as a jump of a full circle.
	const auto yaw = [&] { return MOR::NormalizeAngle(Cam().GetYaw()); };
	const int32_t start = yaw();

	// Half a client width of mouse movement.
	Cam().m_mouseControl = 1;
	// The fake window is 1000 pixels wide, so 500 is half of it. The expected turn is 3900, in
	// sixtieths of a degree, or 65 degrees.
	m_input.delta = {500, 0, 0};
	ThirdPersonCam::InputMoves moves = Cam().HandleInput(0.016f);
	EXPECT_TRUE(moves.mouse);
	EXPECT_FALSE(moves.stick);
	EXPECT_NEAR(MOR::NormalizeAngle(yaw() - start), 3900, 2);
	// Mouse control goes off again so that the stick checks below measure the stick alone.
	Cam().m_mouseControl = 0;

	// A full stick for a second turns the yaw; pitch needs y past the threshold.
	m_input.padsOn = true;
	// The y of 24000 stays under the pitch threshold, so only the yaw may move. The pad's
	// connected flag is left false, and its stick is still read.
	m_input.pads->pads[0].left = {32767, 24000, 0};
	// Bit n of the mask admits pad n, so 1 is pad 0 and the 2 used further down is pad 1.
	Cam().m_controllerMask = 1;
	const int32_t before = yaw(), pitch = Cam().m_pitch;
	moves = Cam().HandleInput(1.0f);
	EXPECT_TRUE(moves.stick);
	// 32767 * 1.0 * 240 * 0.0018310546875 = 14399.56, which is 240 degrees a second at full
	// deflection, in sixtieths of a degree.
	EXPECT_NEAR(MOR::NormalizeAngle(yaw() - before), 14399, 2);
	EXPECT_EQ(Cam().m_pitch, pitch);
	// Pushing the stick up lowers the pitch.
	m_input.pads->pads[0].left = {0, 30000, 0};
	Cam().HandleInput(0.1f);
	EXPECT_EQ(Cam().m_pitch, pitch - 1318) << "trunc(30000 * 0.1 * 240 * 0.0018310546875)";

	// Pads outside the mask and auto-rotation set no flag.
	Cam().m_controllerMask = 2;
	// 600 a second over half a second gives the 300 expected below. Pad 0 still holds its stick
	// up, so the flag staying false shows that the mask keeps it out.
	Cam().m_autoRotateSpeed = 600;
	const int32_t beforeAuto = yaw();
	moves = Cam().HandleInput(0.5f);
	EXPECT_FALSE(moves.stick);
	EXPECT_NEAR(MOR::NormalizeAngle(yaw() - beforeAuto), 300, 2);

	// Without follow nothing turns.
	Cam().m_followEnabled = 0;
	// The auto-rotation speed is still 600 here, so a yaw that stands still shows the follow
	// switch stopping it as well.
	const int32_t stopped = yaw();
	Cam().HandleInput(0.5f);
	EXPECT_EQ(yaw(), stopped);
}

TEST_F(ThirdPersonCamTest, APitchResetStepsAtLeastTenAndEndsOnTheDefault)
{
	Cam().m_attachedObjects = {Put({5000, 5000, 0})};
	Activate();
	Cam().m_pitch = 0;
	Cam().m_resetPitch = 1;
	// The test runs the parts of a frame by hand, the follow position first and then the follow
	// step.
	Cam().PublishFollowPos();
	Cam().UpdateFollow(0.016f);
	EXPECT_EQ(Cam().m_pitch, 69);
	int32_t last = Cam().m_pitch, frames = 0;
	// The frame limit ends the loop if the reset never finishes. With steps of at least 10, the
	// way from 69 to 720 takes at most 66 frames.
	while (Cam().m_resetPitch && frames++ < 1000) {
		Cam().UpdateFollow(0.016f);
		// The step that lands on 720 may be shorter than 10; it is cut off at the default instead
		// of overshooting it.
		EXPECT_TRUE(Cam().m_pitch - last >= 10 || Cam().m_pitch == 720) << last;
		last = Cam().m_pitch;
	}
	EXPECT_EQ(Cam().m_pitch, 720);
	EXPECT_EQ(Cam().m_resetPitch, 0);
}

TEST_F(ThirdPersonCamTest, SmoothingTakesWholeStepsAndCarriesTheRest)
{
	// The step rate is a global variable changed further down, so it is put back however the test
	// ends.
	TpVarRestore<VEX::LuaInt> fps{BT::Camera3pFps};
	Cam().m_smoothPos = {0, 0, 0};
	Cam().SmoothFollow({1000, 0, 0}, 100);
	EXPECT_EQ(Cam().m_smoothTime, 100);
	// Stepping stays short of the given time. Of the 16 ms, an eighth step would land on 116
	// itself, so the clock stops at 114 and the next call picks up the remaining 2 ms.
	Cam().SmoothFollow({1000, 0, 0}, 116);
	EXPECT_EQ(Cam().m_smoothTime, 114) << "7 steps of 2 ms";
	EXPECT_GT(Cam().m_smoothPos.x, 0);
	EXPECT_LT(Cam().m_smoothPos.x, 1000);

	// A rate above 1000 steps a second still steps 1 ms at a time.
	BT::Camera3pFps.m_value = 5000;
	// 1000 / 5000 is 0 in whole milliseconds, and a step of 0 would never move the clock. With 1
	// ms steps it goes from 114 to 119, again one short of the given time.
	Cam().SmoothFollow({1000, 0, 0}, 120);
	EXPECT_EQ(Cam().m_smoothTime, 119);
	// With no valid target there is nothing to step towards: the clock jumps to the given time, so
	// no backlog of steps waits for the next valid target.
	Cam().SmoothFollow(VEX::ptInvalidPos, 200);
	EXPECT_EQ(Cam().m_smoothTime, 200);
	EXPECT_EQ(Cam().m_smoothTarget, VEX::ptInvalidPos);
}

TEST_F(ThirdPersonCamTest, UpdateZoomsAndAddsTheEyeOffsetOnce)
{
	// The probe is switched off so that the placed eye follows from the timed values alone.
	Cam().m_collisionAdjust = 0;
	Activate();
	const int32_t now = ThirdPersonCam::Now();
	Cam().SetEye({0, 0, 5000}, 0);
	Cam().m_lookAt.SetNow({4000, 0, 5000}, now);
	Cam().Update(0.016f);
	EXPECT_EQ(PlacedEye(), (MOR::Point{0, 0, 5000}));

	// From and to are equal, which holds the zoom at 5000 whatever the time; 10000 would be the
	// full distance. The eye moves from 4000 away to 2000 away, measured from the look-at.
	Cam().m_zoom = {5000, 5000, 0, 0};
	Cam().Update(0.016f);
	EXPECT_EQ(PlacedEye(), (MOR::Point{2000, 0, 5000})) << "zoom 5000 halves the distance";

	// The offset is added after the zoom: the eye rises by the full 1000, not by half of it.
	Cam().SetEyeOffset({0, 0, 1000}, 0);
	Cam().Update(0.016f);
	EXPECT_EQ(PlacedEye(), (MOR::Point{2000, 0, 6000}));
	Cam().SetEyeOffset({0, 0, 0}, 0);

	// Eye on the look-at: the placement stays.
	Cam().SetEye({4000, 0, 5000}, 0);
	// There is no view direction when both points coincide, so the transform is left alone. It
	// even keeps the 1000 of the offset that has since been set back to 0.
	Cam().Update(0.016f);
	EXPECT_EQ(PlacedEye(), (MOR::Point{2000, 0, 6000}));
}

TEST_F(ThirdPersonCamTest, TheRecordRoundTripsAndItsTailFollowsTheVersion)
{
	// Writes the camera's present state as a record of the given version. The checks inside are
	// EXPECT because ASSERT returns without a value and would not compile in a lambda that returns
	// the block. A null result means success.
	const auto write = [&](uint16_t version) {
		MOR::RCPtr<MOR::CMemBlock> block(new MOR::CMemBlock);
		MOR::RCPtr<MOR::PersistWriteStream> out;
		EXPECT_EQ(MOR::OpenPersistWrite(out, block, MOR::FourCC("test"), version, 256, 0), nullptr);
		EXPECT_EQ(Cam().PersistRecord(*out), nullptr);
		EXPECT_EQ(out->Finish(), nullptr);
		return block;
	};
	// The error is handed back unchecked, since the damaged record below has to produce one.
	const auto read = [&](MOR::RCPtr<MOR::CMemBlock> block) {
		MOR::RCPtr<MOR::PersistReadStream> in;
		EXPECT_EQ(MOR::OpenPersistRead(in, block, 0, 0x1000, 0), nullptr);
		return Cam().UnpersistRecord(*in);
	};
	// A null entry still counts as one, so the length of the list can be checked without saving a
	// real object.
	Cam().m_attachedObjects = {nullptr};
	Cam().m_pitch = 1234;
	// The four numbers all differ, so fields read in the wrong order would be noticed.
	Cam().m_zoom = {1, 2, 3, 4};
	Cam().m_lockedLookAt = {{1, 2, 3}, {4, 5, 6}, 7, 8};
	Cam().m_pan = {{9, 8, 7}, {6, 5, 4}, 3, 2};
	Cam().m_bindToObjRotation = BT::kBindInverse;
	Cam().m_extrapolation = 0;
	Cam().Lock();
	// All three records are taken from the same state, before the camera is cleared; afterwards
	// the reads alone can bring the values back.
	const MOR::RCPtr<MOR::CMemBlock> current = write(VEX::kSaveGameVersion), v15 = write(15), v16 = write(16);
	Cam().SetDefaults();
	Cam().Unlock();
	ASSERT_EQ(read(current), nullptr);
	EXPECT_TRUE(Cam().IsLocked());
	EXPECT_EQ(Cam().m_attachedObjects.size(), 1u);
	EXPECT_EQ(Cam().m_pitch, 1234);
	EXPECT_EQ(Cam().m_zoom.end, 4);
	EXPECT_EQ(Cam().m_lockedLookAt.to, (MOR::Point{4, 5, 6}));
	EXPECT_EQ(Cam().m_pan.start, 3);
	EXPECT_EQ(Cam().m_bindToObjRotation, BT::kBindInverse);
	EXPECT_EQ(Cam().m_extrapolation, 0);

	// Both fields get the opposite of what was saved, so a field that a record lacks shows by
	// keeping the value set here.
	Cam().m_bindToObjRotation = BT::kBindFollow;
	Cam().m_extrapolation = 1;
	ASSERT_EQ(read(v15), nullptr);
	EXPECT_EQ(Cam().m_bindToObjRotation, BT::kBindFollow) << "version 15 has neither";
	EXPECT_EQ(Cam().m_extrapolation, 1);
	ASSERT_EQ(read(v16), nullptr);
	EXPECT_EQ(Cam().m_bindToObjRotation, BT::kBindInverse) << "version 16 has the binding";
	// The extrapolation switch is newer than version 16, so the 1 set above survives this read
	// too.
	EXPECT_EQ(Cam().m_extrapolation, 1);

	// A damaged count ends with an error, not a huge list.
	MOR::RCPtr<MOR::CMemBlock> bad(new MOR::CMemBlock);
	{
		MOR::RCPtr<MOR::PersistWriteStream> out;
		ASSERT_EQ(MOR::OpenPersistWrite(out, bad, MOR::FourCC("test"), VEX::kSaveGameVersion, 256, 0), nullptr);
		// One byte comes before the count in the record. No entries follow the count, so the
		// reader has to refuse it rather than reserve room for it.
		out->Write(uint8_t(0));
		out->Write(int32_t(0x7FFFFFFF));
		ASSERT_EQ(out->Finish(), nullptr);
	}
	EXPECT_NE(read(bad), nullptr);
	// The records were written while locked, and reading them locks the camera again.
	Cam().Unlock();
}

// --- The probe --------------------------------------------------------------------------------

// A collision world over the map and thin walls of obstacle colliders.
class ThirdPersonProbeTest : public ThirdPersonCamTest {
protected:
	void SetUp() override
	{
		// The map fixture has to stand first; the collision world is laid over its 19200 mm
		// square.
		ThirdPersonCamTest::SetUp();
		VEX::CollisionWorld::Create({19200, 19200, 0x7FFFFFFF});
		test::RunIn(L, "CameraDebugSegments, CameraDebugPoints = nil");
	}
	// The walls leave the world before it is closed, and the base fixture goes last because the
	// walls' owners are its objects. The colliders belong to this fixture, which deletes them
	// itself.
	void TearDown() override
	{
		std::shared_ptr<VEX::CollisionWorld> world = VEX::GetCollisionWorld();
		for (auto& [collider, key] : m_walls) {
			world->RemoveCollider(collider, key);
			delete collider;
		}
		VEX::CollisionWorld::OnMapDone();
		test::RunIn(L, "CameraDebugSegments, CameraDebugPoints = nil");
		BT::CameraDebugCollision.m_value = 0;
		ThirdPersonCamTest::TearDown();
	}

	// A wall across the x axis from x0 to x1 (millimetres), 2 m wide and
	// high about (y, z) = (9.6, 5) m.
	void Wall(int32_t x0, int32_t x1)
	{
		VEX::GameObject* owner = Put({x0, 9600, 0});
		VEX::ColliderDesc d;
		d.kind = VEX::ckBox;
		// 0.0005 halves and turns millimetres into metres at once. For a wall from 8550 to 8600
		// the centre is 8.575 m and the half width 0.025 m.
		d.centre = {float(x0 + x1) * 0.0005f, 9.6f, 5.0f};
		d.extent = {float(x1 - x0) * 0.0005f, 1.0f, 1.0f};
		VEX::Collider* c = VEX::MakeCollider(VEX::ckBox, VEX::cmObstruction);
		c->Init(d);
		c->SetOwner(owner);
		// The pair is stored first so that AddCollider is handed the kept key, the one TearDown
		// passes to RemoveCollider.
		m_walls.push_back({c, 0});
		VEX::GetCollisionWorld()->AddCollider(c, m_walls.back().second);
	}

	// Target at (9600, 9600, 5000), eye 3000 mm back along -x: the segments
	// start at x = 9740.
	const MOR::Point m_target{9600, 9600, 5000};
	std::vector<std::pair<VEX::Collider*, uint64_t>> m_walls;
};

TEST_F(ThirdPersonProbeTest, AnEyeUnderTheGroundIsRaisedWithoutAPullIn)
{
	MOR::Point eye{6600, 9600, 100};
	// The ground is at 0, so the eye ends at the least height, 300. Its x is unchanged although it
	// was moved, and the result is true for the raise alone.
	EXPECT_TRUE(BT::AdjustForCollision(eye, {9600, 9600, 100}, 100, 0, 300));
	EXPECT_EQ(eye, (MOR::Point{6600, 9600, 300}));
	eye = {6600, 9600, 5000};
	EXPECT_FALSE(BT::AdjustForCollision(eye, m_target, 100, 0, 300));
	EXPECT_EQ(eye, (MOR::Point{6600, 9600, 5000}));
}

TEST_F(ThirdPersonProbeTest, TheEyeComesInFrontOfTheNearestObstacleButNotTooClose)
{
	Wall(8550, 8600); // 1140 mm from the segments' start
	MOR::Point eye{6600, 9600, 5000};
	EXPECT_TRUE(BT::AdjustForCollision(eye, m_target, 100, 0, 300));
	EXPECT_EQ(eye.y, 9600);
	EXPECT_EQ(eye.z, 5000);
	// The hit lies 9740 - 8600 = 1140 along the segment. The 140 mm by which the segments start
	// behind the target come off, leaving 1000, and 9600 - 1000 = 8600.
	EXPECT_NEAR(eye.x, 8600, 1) << "1000 mm from the target on its old line";

	Wall(9540, 9550); // 50 mm before the target
	// The call writes the result into eye, so it is set back before the next probe. The first wall
	// is still in place, and the nearer one must win.
	eye = {6600, 9600, 5000};
	EXPECT_TRUE(BT::AdjustForCollision(eye, m_target, 100, 0, 300));
	EXPECT_EQ(eye, (MOR::Point{9500, 9600, 5000})) << "never nearer than 100 mm";
}

TEST_F(ThirdPersonProbeTest, HitsAtOrBehindTheTargetDoNotCount)
{
	// The face towards the start is only 40 mm along the segment, less than the 140 at which the
	// target lies.
	Wall(9650, 9700); // within 140 mm of the segments' start
	MOR::Point eye{6600, 9600, 5000};
	BT::AdjustForCollision(eye, m_target, 100, 0, 300);
	EXPECT_EQ(eye, (MOR::Point{6600, 9600, 5000}));
}

TEST_F(ThirdPersonProbeTest, TheDebugSwitchPublishesOnlyWhenSomethingIsHit)
{
	// RunIn returns the error text, which is empty when both globals are nil. A true result
	// therefore means that at least one of them was set.
	const auto published = [&] {
		BT::FlushCollisionDebug(L);
		const std::string result = test::RunIn(L, "check(CameraDebugSegments == nil) check(CameraDebugPoints == nil)");
		return !result.empty();
	};
	BT::CameraDebugCollision.m_value = 1;
	MOR::Point eye{6600, 9600, 5000};
	BT::AdjustForCollision(eye, m_target, 100, 0, 300);
	// The switch works for one probe and falls back to 0 even when nothing was hit, so it has to
	// be set again below.
	EXPECT_EQ(BT::CameraDebugCollision.m_value, 0);
	EXPECT_FALSE(published());

	Wall(8550, 8600);
	BT::CameraDebugCollision.m_value = 1;
	BT::AdjustForCollision(eye, m_target, 100, 0, 300);
	EXPECT_EQ(BT::CameraDebugCollision.m_value, 0);
	EXPECT_TRUE(published());
	// The tables are indexed from 0, which Lua's length operator does not count, so the entries
	// are counted with pairs: 18 segments, 0 to 17, and 9 points, 0 to 8.
	EXPECT_EQ(test::RunIn(L, "local n = 0 for k, v in pairs(CameraDebugSegments) do n = n + 1 end "
							 "check(n == 18 and CameraDebugSegments[0] and CameraDebugSegments[17]) "
							 "n = 0 for k, v in pairs(CameraDebugPoints) do n = n + 1 end "
							 "check(n == 9 and CameraDebugPoints[0] and CameraDebugPoints[8])"),
			  "");
}

TEST_F(ThirdPersonProbeTest, TheEyeCapsuleCountsTheObstaclesItTouches)
{
	Wall(8550, 8600);
	// 8575 is the middle of the wall, while the second eye is almost 2 m from it.
	EXPECT_EQ(BT::CountEyeCollisions({8575, 9600, 5000}), 1);
	EXPECT_EQ(BT::CountEyeCollisions({6600, 9600, 5000}), 0);
}

} // namespace
