/*
 * Checks how an object's position, orientation, colour, opacity and scale are stored and how they
 * read at a given time while a transition runs. The fixture sets the global game clock to 0 and
 * builds bare object records on a test map, so each expected value follows from start, duration
 * and the time asked for. Setters store a start value, a start time and a duration, and getters
 * compute the value from these and the time passed in. Attached objects take part too: a parent's
 * move, opacity, scale and colours reach its children. Some tests switch on the global update hash
 * log to see which calls count as a change, and the fixture switches it off again.
 */
#include "MOR/memory/crObjectPool.h"
#include "VEX/objects/geNetHashLog.h"
#include "VEX/objects/geObject.h"
#include "VEX/script/luaThreads.h"
#include "tests/VEX/objects/geMapTestSupport.h"
#include "tests/VEX/world/mapTestConstants.h"

#include <gtest/gtest.h>

namespace {

using namespace VEX;
using Interp = ComponentInterpolation;

// Masks passed to New choose which components a record gets; without the interpolation component
// there is nowhere to keep a transition.
constexpr uint32_t kInterp = 1u << ComponentBit::Interpolation;
using test::kAttach;
constexpr uint32_t kCurve = 1u << ComponentBit::Curvature;

// Objects on a map at game time 0 (the object clock of objects without
// real-time flags).
class ObjectTransformTest : public test::ObjectMapTest {
protected:
	// The clock is global, so its value is saved after the base set-up and before it is zeroed,
	// and TearDown puts it back.
	void SetUp() override
	{
		ObjectMapTest::SetUp();
		m_time = GameTimeScheduler.m_time;
		GameTimeScheduler.m_time = 0;
	}
	void TearDown() override
	{
		// Tests that log leave the hash switch on. It has to go off here, or updates in later
		// tests would be logged as well.
		NetEnableUpdateHash.m_value = false;
		NetResetHashLog(0);
		GameTimeScheduler.m_time = m_time;
		ObjectMapTest::TearDown();
	}
	// Builds a live object without a class or an entity. The components are initialised and the
	// position stored before the map insertion, so the map meets a complete record.
	GameObject* New(uint32_t mask, const MOR::Point& pos = {0, 0, 0})
	{
		GameObject* object = AllocateObjectRecord(mask);
		object->m_enumFlags = efAlive;
		InitComponents(object);
		object->SetStoredPos(pos);
		EXPECT_TRUE(MapInsertObject(object));
		return object;
	}
	static void Now(int32_t time) { GameTimeScheduler.m_time = time; }
	// Attaches the child, then gives it an offset block: the position offset, the upright axis
	// (4096 is length one) and angle 0. The block comes from the object pool because the component
	// keeps it as an arena offset, not as a pointer.
	static void Link(GameObject* parent, GameObject* child, const MOR::Point& offset)
	{
		Attach(parent, {child});
		auto* block = static_cast<AttachOffset*>(MOR::ObjectPoolAlloc(sizeof(AttachOffset), 8));
		*block = {{offset.x, offset.y, offset.z}, {0, 0, 4096}, 0};
		child->GetComponentAttach()->m_offsetBlock = ObjectArena::ToOffset(block);
	}

private:
	int32_t m_time = 0;
};

// --- Position ---------------------------------------------------------------------------------

TEST_F(ObjectTransformTest, AMoveReadsLinearlyAndTheOpenFlagExtrapolatesWhileItRuns)
{
	GameObject* o = New(kInterp);
	o->SetPos({1000, 0, 0}, 0, 1000);
	EXPECT_EQ(o->GetPos(), (MOR::Point{1000, 0, 0}));
	// Here now is the game clock and time the moment asked about. The open flag reads past the end
	// only while the clock has not passed the end of the move: at clock 1000 time 1500 gives x
	// 1500, at clock 1001 it gives the target, 1000.
	struct Case {
		int32_t now, time;
		bool open;
		MOR::Point expected;
	} cases[] = {
		{0, 0, false, {0, 0, 0}},         {0, 250, false, {250, 0, 0}},     {0, 1000, false, {1000, 0, 0}},
		{0, 1500, false, {1000, 0, 0}},   {0, -100, false, {0, 0, 0}},      {0, 1500, true, {1500, 0, 0}},
		{1000, 1500, true, {1500, 0, 0}}, {1001, 1500, true, {1000, 0, 0}},
	};
	for (const Case& c : cases) {
		Now(c.now);
		EXPECT_EQ(o->GetVisualPos(c.time, c.open), c.expected) << c.now << " " << c.time << " " << c.open;
		if (!c.open) {
			EXPECT_EQ(o->GetVisualPos2D(c.time), (MOR::Point{c.expected.x, c.expected.y, MOR::nInvalidZ}));
		}
	}
	Now(0);
	// A new move starts where the object is at its time.
	o->SetPos({0, 1000, 0}, 500, 1000);
	// At time 500 the first move had reached x 500. The second runs from there to (0, 1000, 0)
	// over 1000, so time 1000 is its middle: (250, 500, 0). It ends at 500 + 1000 = 1500, and once
	// the clock is there the end time reads 0.
	EXPECT_EQ(o->GetComponentInterpolation()->m_fromPos, (MOR::Point{500, 0, 0}));
	EXPECT_EQ(o->GetVisualPos(1000), (MOR::Point{250, 500, 0}));
	EXPECT_EQ(o->GetTransformEndTime(), 1500);
	Now(1500);
	EXPECT_EQ(o->GetTransformEndTime(), 0);
}

TEST_F(ObjectTransformTest, GravityLiftsTheMiddleOfALevelMoveIn64Bits)
{
	GameObject* o = New(kInterp | kCurve);
	o->GetComponentCurvature()->m_gravity = 9807;
	o->SetPos({10000, 0, 0}, 0, 1000);
	// The arc starts and ends at the height of the level move, so z is 0 at both ends and highest
	// in the middle.
	EXPECT_EQ(o->GetVisualPos(500).z, 1225); // 9807 × 500 × 500 / 2000000
	EXPECT_EQ(o->GetVisualPos(0).z, 0);
	EXPECT_EQ(o->GetVisualPos(1000).z, 0);
	// e × g × (D − e) passes 32 bits on a long throw.
	o->SetPos({0, 0, 0}, 1000, 4000);
	// With e = 2000 of D = 4000 the product is 9807 × 2000 × 2000 = 39228000000, and divided by
	// 2000000 it gives 19614. In 32 bits it would wrap. The precise getter returns the same point
	// in metres.
	EXPECT_EQ(o->GetVisualPos(3000), (MOR::Point{5000, 0, 19614}));
	EXPECT_NEAR(o->GetVisualPosPrecise(3000).z, 19.614f, 0.001f);
	EXPECT_NEAR(o->GetVisualPosPrecise(3000).x, 5.f, 0.001f);
}

TEST_F(ObjectTransformTest, AMoveToWhereTheObjectIsDoesNothing)
{
	GameObject* o = New(kInterp, {100, 200, 300});
	o->SetGameFlags(gofSyncObject);
	NetEnableUpdateHash.m_value = true;
	NetResetHashLog(1);
	// Cleared just before the call, so that the flag could only come back through the move itself.
	// The duration of 1000 makes no difference when the target is the current position.
	o->ClearGameFlags(gofDirtyTransform);
	o->SetPos({100, 200, 300}, 0, 1000);
	EXPECT_TRUE(geometry.surfaceInvalidations.empty());
	EXPECT_TRUE(GetNetHashLog().m_ring[0].empty());
	EXPECT_FALSE(o->m_gameFlags & gofDirtyTransform);

	// On the ground: the stored z reads as no z.
	o->SetPos({100, 200, MOR::nInvalidZ}, 0, 0);
	// Giving up a fixed z of 300 for the terrain is a change, although x and y stay. From then on
	// the visual z is the terrain height at the time of reading, here 77, while the flat getter
	// keeps z invalid.
	EXPECT_TRUE(o->m_gameFlags & gofOnTerrain);
	realm.terrainHeight = 77;
	EXPECT_EQ(o->GetVisualPos(0), (MOR::Point{100, 200, 77}));
	EXPECT_EQ(o->GetVisualPos2D(0), (MOR::Point{100, 200, MOR::nInvalidZ}));
	const size_t invalidations = geometry.surfaceInvalidations.size();
	o->SetPos({100, 200, MOR::nInvalidZ}, 0, 0);
	EXPECT_EQ(geometry.surfaceInvalidations.size(), invalidations);
	// Counts entries by their opening bracket: the two calls to the same ground position leave one
	// between them.
	EXPECT_EQ(std::count(GetNetHashLog().m_ring[0].begin(), GetNetHashLog().m_ring[0].end(), '['), 1);
}

// The child stores its own position, the parent's plus the offset, and takes over start and
// duration, so both move in step: halfway it is at (500, 100, 50).
TEST_F(ObjectTransformTest, AnAttachedObjectFollowsItsParentWithTheParentsTiming)
{
	GameObject* parent = New(kInterp | kAttach);
	GameObject* child = New(kInterp | kAttach);
	Link(parent, child, {0, 100, 50});
	parent->SetPos({1000, 0, 0}, 0, 1000);
	EXPECT_EQ(child->GetPos(), (MOR::Point{1000, 100, 50}));
	const Interp* interp = child->GetComponentInterpolation();
	EXPECT_EQ(interp->m_start[Interp::Pos], 0);
	EXPECT_EQ(interp->m_duration[Interp::Pos], 1000);
	EXPECT_EQ(child->GetVisualPos(500), (MOR::Point{500, 100, 50}));
	EXPECT_EQ(child->GetVisualPos2D(500), (MOR::Point{500, 100, MOR::nInvalidZ}));

	// A turned parent turns the offset.
	parent->SetAngle(5400, 1000, 0);
	// A full turn is 21600, so 5400 is a quarter. It turns the offset (0, 100) into (-100, 0),
	// which puts the child at x 1000 - 100 = 900 and y 0.
	EXPECT_EQ(child->GetPos().x, 900);
	EXPECT_EQ(child->GetPos().y, 0);

	// Off the map, the child goes too and reads as off the map.
	parent->SetPos(ptInvalidPos, 0, 0);
	EXPECT_EQ(child->GetPos(), ptInvalidPos);
	EXPECT_EQ(child->GetVisualPos(0), ptInvalidPos);
	EXPECT_EQ(parent->GetVisualPos(0), ptInvalidPos);
}

// The path from (1000, 0, 0) to (0, 1000, 0) is 1414 long and takes one second. The arc passes 45
// degrees at half time, 1000 × 0.707 = 707 on both axes, and its speed is 1000 × π / 2 = 1570.
// With acceleration 2000 the start speed falls from 1414 to 414, or 293 per axis. Thrown, the
// object rises at 9807 / 2 = 4903 at first.
TEST_F(ObjectTransformTest, PathShapesBendAndSpeedUpTheMoveAndItsVelocity)
{
	GameObject* o = New(kInterp | kCurve, {1000, 0, 0});
	ComponentCurvature* curve = o->GetComponentCurvature();
	struct Case {
		const char* what;
		int32_t gravity, acceleration;
		uint8_t enabled;
		int32_t arc;
		MOR::Point half;    // visual position at 500
		MOR::Point velocity; // at 0
	} cases[] = {
		{"straight", 0, 0, 0, 0, {500, 500, 0}, {-1000, 1000, 0}},
		{"quarter arc about the origin", 0, 0, 1, 5400, {707, 707, 0}, {-1, 1570, 0}},
		{"accelerating", 0, 2000, 0, 0, {677, 323, 0}, {-293, 293, 0}}, // 250 behind on the path of 1414
		{"thrown", 9807, 0, 0, 0, {500, 500, 1225}, {-1000, 1000, 4903}},
	};
	for (const Case& c : cases) {
		// Returns the object to the start at once. The object is shared by the cases, and without
		// this the next move would begin at the last target.
		o->SetPos({1000, 0, 0}, 0, 0);
		curve->m_gravity = uint32_t(c.gravity);
		curve->m_acceleration = uint32_t(c.acceleration);
		curve->m_enabled = c.enabled;
		// The shape is set before the move and the arc after it, since the move writes the arc
		// fields itself.
		o->SetPos({0, 1000, 0}, 0, 1000);
		// The move does not turn the object, so it computed no arc: the arc
		// is given here.
		curve->m_arcAngle = c.arc;
		// Equal radii about the origin make a true circle through both ends of the move.
		curve->m_arcStartRadius = curve->m_arcEndRadius = 1000;
		curve->m_arcCenterX = curve->m_arcCenterY = 0;
		const MOR::Point half = o->GetVisualPos(500);
		EXPECT_NEAR(half.x, c.half.x, 1) << c.what;
		EXPECT_NEAR(half.y, c.half.y, 1) << c.what;
		EXPECT_EQ(half.z, c.half.z) << c.what;
		EXPECT_EQ(o->GetVisualPos(1000), (MOR::Point{0, 1000, 0})) << c.what;
		const MOR::Point v = o->GetVelocityVector(0, false);
		EXPECT_NEAR(v.x, c.velocity.x, 2) << c.what;
		EXPECT_NEAR(v.y, c.velocity.y, 2) << c.what;
		EXPECT_EQ(v.z, c.velocity.z) << c.what;
		// The precise getter answers in metres, hence the factor of 1000. It has to agree with the
		// integer getter for every shape.
		const MOR::Pointf precise = o->GetVisualPosPrecise(500);
		EXPECT_NEAR(precise.x * 1000, c.half.x, 2) << c.what;
		EXPECT_NEAR(precise.y * 1000, c.half.y, 2) << c.what;
	}
	// After the end of the move the velocity is zero, unless the open flag asks for the motion to
	// be carried on.
	EXPECT_EQ(o->GetVelocityVector(1001, false), (MOR::Point{}));
	EXPECT_NE(o->GetVelocityVector(1001, true), (MOR::Point{}));
}

// --- Orientation and scale ----------------------------------------------------------------

TEST_F(ObjectTransformTest, AxesAnglesAndScalesAreStoredNormalised)
{
	GameObject* o = New(kInterp);
	struct AxisCase {
		MOR::Point axis, stored;
	} axes[] = {
		{{0, 0, -5}, {0, 0, -4096}},
		{{0, 0, 0}, {0, 0, 4096}},
		{{3, 0, 0}, {4096, 0, 0}},
		{{0, 7, MOR::nInvalidZ}, {0, 4096, -1}},
	};
	for (const AxisCase& c : axes) {
		o->SetAxis(c.axis, 0, 0);
		EXPECT_EQ(o->GetStoredAxis(), c.stored) << c.axis.x << " " << c.axis.y << " " << c.axis.z;
	}
	struct AngleCase {
		int32_t angle, stored;
	} angles[] = {{21600, 0}, {-60, 21540}, {43205, 5}};
	for (const AngleCase& c : angles) {
		o->SetAngle(c.angle, 0, 0);
		EXPECT_EQ(o->m_angle, c.stored) << c.angle;
	}
	o->SetScale(1500, 0);
	EXPECT_EQ(o->GetScale(), 1023u);
	o->SetScale(-3, 0);
	EXPECT_EQ(o->GetScale(), 0u);
}

TEST_F(ObjectTransformTest, AnglesTurnTheShorterWayAndSettingThemAgainLogsNothing)
{
	GameObject* o = New(kInterp);
	o->SetAngle(21000, 0, 0);
	o->SetAngle(600, 0, 1000);
	// From 21000 to 600 the shorter way is 1200 forward through the wrap, not 20400 back. Halfway
	// that is 21000 + 600 = 21600, which reads as 0; a quarter of the way it is 21300.
	EXPECT_EQ(o->GetAngleAt(500), 0);
	EXPECT_EQ(o->GetAngleAt(250), 21300);
	EXPECT_EQ(o->GetAngleAt(1000), 600);
	EXPECT_FLOAT_EQ(o->GetAngleAtPrecise(250), 21300.f);

	o->SetAngle(600, 0, 0); // ends the turn
	EXPECT_EQ(o->GetComponentInterpolation()->m_duration[Interp::Angle], 0);
	o->SetGameFlags(gofSyncObject);
	NetEnableUpdateHash.m_value = true;
	NetResetHashLog(1);
	// The angle is already 600 and no turn is running any more, so nothing changes and nothing may
	// be logged.
	o->SetAngle(600, 0, 0);
	EXPECT_TRUE(GetNetHashLog().m_ring[0].empty());
	o->SetAngle(-60, 5, 7);
	// The log holds the angle as it was passed, -60, and not the stored 21540.
	EXPECT_NE(GetNetHashLog().m_ring[0].find(", \"SetAngle\", (0), -60, 5, 7"), std::string::npos)
		<< GetNetHashLog().m_ring[0];
}

// An angle of 1000 about the up axis is the same orientation as -1000 about the down axis, so the
// flip is not visible, and it spares an interpolation between opposite axes, which has no defined
// path.
TEST_F(ObjectTransformTest, TurningToTheOppositeAxisFlipsFirst)
{
	GameObject* o = New(kInterp);
	o->SetAngle(1000, 0, 0);
	o->SetOrientation({0, 0, -4096}, 3000, 0, 1000);
	// Flipped at once to (0, 0, -4096) at angle -1000: the axis runs no
	// transition, the angle the shorter way from 20600 to 3000.
	EXPECT_EQ(o->GetStoredAxis(), (MOR::Point{0, 0, -4096}));
	const Interp* interp = o->GetComponentInterpolation();
	EXPECT_EQ(interp->m_duration[Interp::Axis], 0);
	EXPECT_EQ(interp->m_fromAngle, 20600);
	EXPECT_EQ(o->GetAngleAt(250), 0); // a quarter of 4000 on from 20600
	// An axis a quarter turn away interpolates without a flip.
	o->SetOrientation({4096, 0, 0}, 3000, 1000, 1000);
	EXPECT_EQ(interp->m_duration[Interp::Axis], 1000);
	// Halfway between (0, 0, -4096) and (4096, 0, 0) is an eighth turn: 4096 × 0.7071 = 2896 on
	// each of the two axes.
	const MOR::Point half = o->GetAxisAt(1500);
	EXPECT_NEAR(half.x, 2896, 2);
	EXPECT_NEAR(half.z, -2896, 2);
}

TEST_F(ObjectTransformTest, FacingAPointTurnsThenPitchesTowardsIt)
{
	GameObject* o = New(kInterp);
	o->Face3D({0, 1000, 0}, 0);
	MOR::Point up;
	// Starts outside the range of stored angles, so that a getter that wrote nothing would fail
	// the check.
	int32_t heading = -1;
	o->GetOrientation(up, heading);
	EXPECT_EQ(heading, 5400);
	EXPECT_EQ(up, (MOR::Point{0, 0, 4096}));
	o->GetVisualOrientation(up, heading);
	EXPECT_EQ(heading, 5400) << "an upright object's visual heading is its heading";

	// The target is as high as it is far, 45 degrees up. The up vector leans away from it by the
	// same angle, to (-2896, 0, 2896), and the visual heading stays 0, towards +x.
	o->Face3D({1000, 0, 1000}, 0);
	o->GetOrientation(up, heading);
	EXPECT_NEAR(up.x, -2896, 3) << "tilted back by the eighth turn up";
	EXPECT_NEAR(up.y, 0, 3);
	EXPECT_NEAR(up.z, 2896, 3);
	o->GetVisualOrientation(up, heading);
	EXPECT_NEAR(up.x, -2896, 3);
	EXPECT_EQ(heading, 0);
}

// The field of view is split evenly to both sides of the heading, here +x. 5400 reaches 45 degrees
// each way: (100, 50) at 27 degrees is seen, (100, 150) at 56 is not. The point exactly at the
// edge of a half turn counts as seen, while a field of 0 sees nothing, not even straight ahead.
TEST_F(ObjectTransformTest, AHalfTurnFieldOfViewSeesEverythingInFront)
{
	GameObject* o = New(0);
	struct Case {
		int32_t fov;
		MOR::Point point;
		bool seen;
	} cases[] = {
		{10800, {1, 5000, 0}, true},  {10800, {0, 100, 0}, true},   {10800, {-1, 0, 0}, false},
		{0, {100, 0, 0}, false},      {21600, {-100, 0, 0}, true},  {5400, {100, 50, 0}, true},
		{5400, {100, 150, 0}, false}, {16200, {-50, 100, 0}, true}, {16200, {-100, 5, 0}, false},
	};
	for (const Case& c : cases)
		EXPECT_EQ(o->HasFov(c.point, c.fov), c.seen) << c.fov << " " << c.point.x << " " << c.point.y;
}

// --- Colour, opacity and scale over time ---------------------------------------------------

TEST_F(ObjectTransformTest, ColourTransitionsRunFromTheCurrentValueToTheTarget)
{
	GameObject* o = New(kInterp);
	constexpr uint64_t kTransitionFlag = Gof(28);
	o->SetColorModifier(0x000000, 0, 0);
	// The stored colour always reads with the byte above RGB at 0xFF, whatever the caller passed
	// there.
	EXPECT_EQ(o->GetColorModifier(0), 0xFF000000u);
	// RGB 0x804020, extension bytes 0x40 and -1.
	const uint64_t target = uint64_t(0xFF) << 40 | uint64_t(0x40) << 32 | 0x804020;
	o->SetColorModifier(target, 100, 1024);
	EXPECT_TRUE(o->m_gameFlags & kTransitionFlag);
	EXPECT_EQ(o->GetColorModifier(100), 0xFF000000u);
	// Time 612 is 512 into the 1024 of the transition, the exact middle, so each channel is half
	// its target: 0x80 gives 0x40, 0x40 gives 0x20 and 0x20 gives 0x10.
	const uint64_t mid = o->GetColorModifier(612);
	EXPECT_EQ(mid & 0xFF000000, 0xFF000000u);
	EXPECT_EQ(mid & 0xFFFFFF, 0x402010u);
	EXPECT_EQ(int8_t(mid >> 32), 0x20);
	EXPECT_EQ(int8_t(mid >> 40), 0) << "0 to -1 halfway truncates toward zero";
	EXPECT_EQ(o->GetColorModifier(1124), target | 0xFF000000);

	// The current colour with a duration starts nothing and ends the running one.
	o->SetColorModifier(o->GetColorModifier(612), 612, 500);
	// Setting the value read at that very time leaves no distance to cover, so the duration of 500
	// is dropped.
	EXPECT_EQ(o->GetComponentInterpolation()->m_duration[Interp::Color], 0);
	EXPECT_FALSE(o->m_gameFlags & kTransitionFlag);

	// A fade keeps its start opacity through a colour change.
	o->SetOpacity(0, 0, 1000, false);
	EXPECT_EQ(o->GetOpacity(500), 50);
	o->SetColorModifier(0x123456, 0, 1000);
	EXPECT_EQ(o->GetOpacity(500), 50);
	o->SetColorModifier(0x123456, 0, 0);
	// Colour and opacity share this one flag. It may be cleared only when neither of them runs, or
	// the fade would be cut short.
	EXPECT_TRUE(o->m_gameFlags & kTransitionFlag) << "the fade still runs";
	// At time 500 the fade has just reached 50, so setting 50 there without a duration freezes it:
	// time 600 still reads 50.
	o->SetOpacity(50, 500, 0, false);
	EXPECT_EQ(o->GetComponentInterpolation()->m_duration[Interp::Opacity], 0);
	EXPECT_EQ(o->GetOpacity(600), 50);
	EXPECT_FALSE(o->m_gameFlags & kTransitionFlag);
}

TEST_F(ObjectTransformTest, ChainsMultiplyOpacityAndScaleAndShareTheTopmostTimeLeft)
{
	GameObject* root = New(kInterp | kAttach);
	GameObject* middle = New(kInterp | kAttach);
	GameObject* leaf = New(kInterp | kAttach);
	Attach(root, {middle});
	Attach(middle, {leaf});
	root->SetOpacity(50, 0, 0, false);
	middle->SetOpacity(50, 0, 0, false);
	leaf->SetOpacity(100, 0, 0, false);
	// The opacities multiply along the chain as percentages: 100 × 50% × 50% = 25.
	EXPECT_EQ(leaf->GetHierarchyOpacity(0), 25);
	// An opacity above 100 is stored as given and is cut to 100 only when the hierarchy is read.
	root->SetOpacity(120, 0, 0, true);
	EXPECT_EQ(root->GetHierarchyOpacity(0), 100);
	EXPECT_EQ(leaf->GetOpacity(0), 120) << "recursive";

	root->SetScale(200, 0);
	middle->SetScale(50, 1000);
	EXPECT_EQ(middle->GetScaleAt(500), 75);
	EXPECT_FLOAT_EQ(middle->GetScaleAtF(500), 0.75f);
	// The middle object is on its way from 100 to 50 and stands at 75, and the root doubles that
	// to 150. At time 1000 it is 200% of 50, which is 100.
	EXPECT_EQ(leaf->GetWorldScale(500), 150);
	EXPECT_EQ(leaf->GetWorldScale(1000), 100);

	root->SetPos({1000, 0, 0}, 0, 800);
	Now(300);
	// 800 less the 300 already gone. A child moves with its topmost parent, so it is that parent's
	// transition that is read.
	EXPECT_EQ(leaf->TimeToPosInterpolationEnd(), 500);
	leaf->GetComponentInterpolation()->m_duration[Interp::Pos] = 5000;
	EXPECT_EQ(leaf->TimeToPosInterpolationEnd(), 500) << "its own transition does not count";
	// Marked as a root, the leaf stops the walk up the chain and its own duration counts: 5000 -
	// 300 = 4700.
	leaf->m_enumFlags |= efRoot;
	EXPECT_EQ(leaf->TimeToPosInterpolationEnd(), 4700);
}

TEST_F(ObjectTransformTest, ColorizationComesFromTheRecordTheParentOrTheDefault)
{
	constexpr uint32_t kColorization = 1u << ComponentBit::ColorizationMaterial;
	GameObject* parent = New(kAttach | kColorization);
	GameObject* child = New(kAttach);
	Attach(parent, {child});
	// The child has no record of its own and does not yet inherit, so it gets the default,
	// although its parent has a record.
	EXPECT_EQ(child->GetColorization().m_colors[1][0], 200);
	EXPECT_EQ(child->GetColorization().m_metallic[2], 128);

	parent->ClearGameFlags(gofDirtyVisuals);
	child->ClearGameFlags(gofDirtyVisuals);
	// A colour change on the parent marks its children for a visual update too, even before the
	// child is set to inherit. The flags were cleared above so that this shows.
	parent->SetColorizationColor(1, 0x102030);
	EXPECT_TRUE(child->m_gameFlags & gofDirtyVisuals);
	child->SetGameFlags(gofInheritColorization);
	const ComponentColorizationMaterial inherited = child->GetColorization();
	EXPECT_EQ(inherited.m_colors[1][0], 0x10);
	EXPECT_EQ(inherited.m_colors[1][2], 0x30);
	// The white flag wins over the object's own record, which still holds 0x102030, and gives the
	// default colours.
	parent->SetGameFlags(gofWhiteColored);
	EXPECT_EQ(parent->GetColorization().m_colors[1][0], 200);
}

TEST_F(ObjectTransformTest, MirroringLogsItsNewValue)
{
	GameObject* o = New(0);
	o->SetGameFlags(gofSyncObject);
	NetEnableUpdateHash.m_value = true;
	NetResetHashLog(1);
	o->SetMirrored(false);
	o->SetMirrored(true);
	o->SetMirrored(true);
	EXPECT_TRUE(o->m_gameFlags & gofMirrored);
	const std::string& log = GetNetHashLog().m_ring[0];
	EXPECT_NE(log.find(", \"SetMirrored\", (0), true"), std::string::npos) << log;
	// Of the three calls just the second changes the value, so there is one entry.
	EXPECT_EQ(std::count(log.begin(), log.end(), '['), 1);
}

} // namespace
