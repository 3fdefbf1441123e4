// Placing and turning objects from scripts: the sanity limits and forms of
// the position setters, timed moves and the Interpolation component, the
// validity questions, placement at another object's spot, facing, axes and
// the camera and render-object seams.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "BT/cameras/btCameraList.h"
#include "BT/frame/btRenderObj.h"
#include "MOR/math/crTrig.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"
#include "tests/VEX/entities/entitySurfaceTestSupport.h"
#include "tests/VEX/objects/luaGameObjectTestSupport.h"

namespace {

using namespace VEX;
using MOR::Point;

// The reports quote the failed condition, so these texts have to match it literally. The z limits
// are exclusive: 9999999 passes and 10000000 does not.
constexpr char kErrSaneZ[] =
	"VEX::l_SetPos: pt.z == MOR::nInvalidZ || (pt.z > -saneZ && pt.z < saneZ) || pt == ptInvalidPos";
// The invalid point is let through on purpose by both conditions, which is how a script takes an
// object off the map.
constexpr char kErrSaneXY[] = "VEX::l_SetPos: pt == ptInvalidPos || sane.Point2DInside(pt)";

// A render object drawn where the test puts it.
class FakeRenderObj final : public BT::RenderObj {
public:
	FakeRenderObj() : BT::RenderObj(nullptr) {}
	// Nothing is drawn here; the tests only fill in the level of detail, the owner and the
	// transform for the code under test to read.
	void AddToRenderQueues(BT::TSceneDescr&, BT::RenderItemBatch&) override {}
};

// Link number 1 leads to the single fake object and other numbers to null, so an object joins or
// leaves it by setting m_renderObject to 1 or 0.
class FakeRenderLinks final : public IObjectRenderLinks {
public:
	// Ignored, because the one test that needs an owner writes m_owner itself.
	void SetRenderObjectOwner(uint32_t, GameObject*) override {}
	BT::RenderObj* GetRenderObj(uint32_t link) override { return link == 1 ? &renderObj : nullptr; }
	FakeRenderObj renderObj;
};

// Holds a list the test fills in, indexed from 0, while scripts count cameras from 1 and use 0 for
// the active one.
class FakeCameras final : public BT::ICameraList {
public:
	int32_t GetCount() override { return int32_t(cameras.size()); }
	int32_t GetActive() override { return active; }
	bool GetCamera(int32_t index, BT::CameraEye& out) override
	{
		// A bad index leaves out untouched, so a caller has to look at the result before using the
		// eye.
		if (index < 0 || index >= GetCount())
			return false;
		out = cameras[size_t(index)];
		return true;
	}
	std::vector<BT::CameraEye> cameras;
	int32_t active = 0;
};

// a and b are Crates (Attach only, no Interpolation) on the map; b carries an
// entity whose spot 1 sits 100 units along x.
class ObjectPlaceScriptTest : public test::ObjectScriptTest {
protected:
	// The spot table is shared by the whole process, so the fixture puts its own in place before
	// building the entity that indexes it.
	void SetUp() override
	{
		ObjectScriptTest::SetUp();
		crate = ScriptClass("Crate");
		// Without Interpolation at the start, a test can tell whether a call added that component.
		Class(crate)->m_componentFlags = 1u << ComponentBit::Attach;
		for (const char* name : {"a", "b"})
			Global(name);
		// The member starts empty and holds the real table after the swap; the same swap in
		// TearDown puts it back.
		std::swap(m_savedOffsets, GetEntityTables().m_spotOffsets);
		GetEntityTables().m_spotOffsets = {{0, 0, 0}, {100, 0, 0}};
		Entity* entity = KeepEntity(test::MakeEntity({}));
		entity->m_spots.resize(2);
		entity->m_spots[1].m_name = 1;
		// An index into the offset table, not a distance: entry 1 is (100, 0, 0), which puts the
		// spot at (5100, 5000) while b stands at (5000, 5000).
		entity->m_spots[1].m_offset = 1;
		ASSERT_EQ(test::RunIn(L, "a = Place('Crate', 0, 1000, 2000, 0) b = Place('Crate', 0, 5000, 5000, 0)"), "");
		SetEntity(Obj("b"), entity);
	}
	void TearDown() override
	{
		// The links are locals of the test bodies, so the global pointer is cleared before the
		// base class takes the objects down.
		SetObjectRenderLinks(nullptr);
		std::swap(m_savedOffsets, GetEntityTables().m_spotOffsets);
		ObjectScriptTest::TearDown();
	}
	uint16_t crate = 0;

private:
	std::vector<Point> m_savedOffsets;
};

TEST_F(ObjectPlaceScriptTest, SetPosKeepsToTheSanityLimitsInTheirOrder)
{
	// The cases share one object and build on each other. A refused position is reported and the
	// script runs on, so the check in the same string sees the old place. The x range includes its
	// lower end, -1000000000, but not its upper one.
	RunCases({
		{"a:SetPos(0, 0, 10000000) check(a:GetPos() == point(1000, 2000, 0))", kErrSaneZ},
		{"a:SetPos(0, 0, -10000000)", kErrSaneZ},
		// The z test comes first.
		{"a:SetPos(1000000000, 0, 10000000)", kErrSaneZ},
		{"a:SetPos(1000000000, 0) check(a:GetPos() == point(1000, 2000, 0))", kErrSaneXY},
		{"a:SetPos(point(0, 1000000000, 0))", kErrSaneXY},
		{"a:SetPos(-1000000000, 7, 9999999) check(a:GetPos() == point(-1000000000, 7, 9999999))", ""},
		{"a:SetPos(point(-2147483648, -2147483648, -2147483648)) check(not IsValidPos(a))", ""},
		{"a:SetPos('x')", "VEX::l_SetPos: Expected point"},
		{"a:SetPos(1)", "VEX::l_SetPos: Invalid Number of Arguments"},
		{"a:SetPos(b) check(a:GetPos() == point(5000, 5000, 0))", ""}, // an object's stored position
	});
}

TEST_F(ObjectPlaceScriptTest, SetPosWithXAndYFollowsTheGroundAndTimedMovesAddInterpolation)
{
	RunCases({{"a:SetPos(3000, 4000)", ""}});
	// Two numbers leave z at nInvalidZ in the surface position, which is what makes the object
	// follow the ground.
	EXPECT_EQ(Obj("a")->GetSurfacePos(), (Point{3000, 4000, MOR::nInvalidZ}));
	RunCases({{"check(not a:IsValidZ() and not IsValidZ(a) and a:GetPos() == point(3000, 4000))", ""}});

	// A negative time counts as an immediate move: the position changes at once and no component
	// is added.
	RunCases({{"a:SetPos(point(5000, 5000, 0), -100)", ""}});
	EXPECT_EQ(Obj("a")->GetComponentInterpolation(), nullptr);
	EXPECT_EQ(Obj("a")->GetPos(), (Point{5000, 5000, 0}));

	RunCases({{"a:SetPos(point(6000, 5000, 0), 1000) check(a:GetPos() == point(6000, 5000, 0))", ""}});
	// Fetched again after the script, because adding the component moves the record and a pointer
	// taken earlier would no longer lead to it.
	GameObject* moved = Obj("a");
	ASSERT_NE(moved->GetComponentInterpolation(), nullptr);
	// The stored position is already the target, but at the start of the move the visual one is
	// still where the object came from.
	EXPECT_EQ(moved->GetVisualPos(moved->GetObjectTime()), (Point{5000, 5000, 0}));
	RunCases({{"check(a:GetVisualPos() == point(5000, 5000, 0))", ""}}); // the table follows the moved record
}

TEST_F(ObjectPlaceScriptTest, ValidityQuestionsNeverFailLoudly)
{
	// This alone makes b's z invalid, although its stored z is the 0 it was placed with.
	Obj("b")->SetGameFlags(gofOnTerrain);
	// Arguments of the wrong kind or number answer false without a report. A missing z does not
	// spoil a position, but an explicit -2147483648 does. A box made from four numbers has no z.
	RunCases({
		{"check(IsValidPos(1, 2) and IsValidPos(point(1, 2)) and IsValidPos(a) and a:IsValidPos())", ""},
		{"check(not IsValidPos(nil) and not IsValidPos('x') and not IsValidPos({}) and not IsValidPos(1))", ""},
		{"check(not IsValidPos(1, 2, -2147483648) and not IsValidPos(point(-2147483648, 0)))", ""},
		{"check(IsValidZ(point(1, 2, 0)) and not IsValidZ(point(1, 2)) and IsValidZ(a) and not IsValidZ(b))", ""},
		{"check(IsValidZ(box(0, 0, 0, 10, 10, 10)) and not IsValidZ(box(0, 0, 10, 10)))", ""},
	});
}

TEST_F(ObjectPlaceScriptTest, OutsidersLieBeyondTheMapExtent)
{
	// The extent is half open: 0 and kMapSize.x - 1 are inside, -1 and kMapSize.x are not. y stays
	// at 100, so x alone decides.
	struct Case {
		int32_t x;
		bool outside;
	} cases[] = {{0, false}, {-1, true}, {kMapSize.x - 1, false}, {kMapSize.x, true}};
	for (const Case& c : cases) {
		Obj("a")->SetPos({c.x, 100, 0}, 0, 0);
		const std::string code = std::string("check(IsOutsider(a) == ") + (c.outside ? "true" : "false") + ")";
		RunCases({{code.c_str(), ""}});
	}
	// An object without a position counts as an outsider too.
	Obj("a")->SetPos(ptInvalidPos, 0, 0);
	RunCases({{"check(IsOutsider(a))", ""}, {"IsOutsider()", "VEX::l_IsOutsider: Invalid Number of Arguments"}});
}

TEST_F(ObjectPlaceScriptTest, TheLevelOfDetailComesFromTheRenderObject)
{
	// -1 stands for having no render object; b keeps returning it below because its link stays 0.
	RunCases({{"check(a:GetCurrentLOD() == -1)", ""}});
	FakeRenderLinks links;
	links.renderObj.m_lod = 2;
	SetObjectRenderLinks(&links);
	Obj("a")->m_renderObject = 1;
	RunCases({{"check(a:GetCurrentLOD() == 2 and b:GetCurrentLOD() == -1)", ""}});
	// The link is dropped while the local links object still exists.
	Obj("a")->m_renderObject = 0;
}

TEST_F(ObjectPlaceScriptTest, SpotPlacementLeavesTheObjectWhenTheSpotIsOffTheMap)
{
	// Spot 1 adds its offset to b's position, 5000 + 100 = 5100, and spot -1 means b's own origin.
	// A fourth argument is refused even when the third is nil.
	RunCases({
		{"a:SetLocationToObjSpot(b, 1) check(a:GetPos() == point(5100, 5000, 0))", ""},
		{"a:SetLocationToObjSpot(b, -1, 0) check(a:GetPos() == point(5000, 5000, 0))", ""},
		{"a:SetLocationToObjSpot(b, 1, nil, 5)", "VEX::l_SetLocationToObjSpot: Invalid Number of Arguments"},
	});
	// Neither leaving the time out nor passing 0 makes the move a timed one.
	EXPECT_EQ(Obj("a")->GetComponentInterpolation(), nullptr);
	// The spot lands at kMapSize.x - 50 + 100, which is 50 past the edge, while b itself stays on
	// the map.
	Obj("b")->SetPos({kMapSize.x - 50, 5000, 0}, 0, 0);
	RunCases({{"a:SetLocationToObjSpot(b, 1) check(a:GetPos() == point(5000, 5000, 0))",
			   "VEX::l_SetLocationToObjSpot: result"}});
	// The origin of b is still a legal place, so this call succeeds, and its time of 500 brings in
	// the Interpolation component.
	RunCases({{"a:SetLocationToObjSpot(b, -1, 500) check(a:GetPos() == b:GetPos())", ""}});
	EXPECT_NE(Obj("a")->GetComponentInterpolation(), nullptr);
}

TEST_F(ObjectPlaceScriptTest, FacingTurnsUprightTowardTheTarget)
{
	// From (1000, 2000) to (5000, 5000) is 4000 in x and 3000 in y, about 2212. Using the same
	// function for the expected value keeps the rounding equal.
	const std::string towardB = std::to_string(MOR::Atan2(3000, 4000));
	// Later cases start from the angle the earlier ones left: the target at a's own x and y has no
	// direction and keeps 16200. The last one aims at (5000 - 4000, 5000), straight along +y from
	// a, hence 5400. The string built for b lives until the whole call ends, so its c_str stays
	// valid.
	RunCases({
		{"a:Face(point(1000, 1000, 0)) check(a:GetAngle() == 16200 and a:GetAxis() == point(0, 0, 4096))", ""},
		{"a:Face(point(1000, 2000, 500)) check(a:GetAngle() == 16200)", ""}, // its own x and y: nothing
		{"a:Face(point(2000, 2000, 0)) check(a:GetAngle() == 0)", ""},
		{("a:Face(b) check(a:GetAngle() == " + towardB + ")").c_str(), ""},
		{"a:Face(point(-2147483648, 0, 0))", "VEX::l_Face: ptTarget.IsValid()"},
		{"a:Face({})", "VEX::l_Face: pOther"},
		{"g_CObjectFuncs.Face(1, point(0, 0))", "VEX::l_Face: pObj"},
		// With a name that is no spot type argument 4 is the offset: not a
		// point, so none.
		{"a:SetAngle(0) a:Face(b, 0, 'NoSuchSpot')", ""},
		// An offset turned by the other's orientation (upright, angle 0).
		{"a:Face(b, 0, point(-4000, 0, 0)) check(a:GetAngle() == 5400)", ""},
	});
	EXPECT_EQ(Obj("a")->GetAngle(), 5400);
	EXPECT_EQ(Obj("a")->GetComponentInterpolation(), nullptr);
	// The final angle changes at once while the drawn one still shows the 5400 left by the cases
	// above.
	RunCases({{"a:Face(point(1000, 1000, 0), 500) check(a:GetAngle() == 16200 and a:GetVisualAngle() == 5400)", ""}});
	EXPECT_NE(Obj("a")->GetComponentInterpolation(), nullptr);
}

TEST_F(ObjectPlaceScriptTest, FacingASpotUsesTheAnimatedSpotWhenTheRenderObjectHasIt)
{
	// The scripts name spots through this table, so 'Hand' has to be in it before Face can resolve
	// the name.
	ASSERT_EQ(test::RunIn(L, "EntitySpots = {Origin = 0x100000, Hand = 0x100001}"), "");
	Global("EntitySpots");
	// The count belongs to the shared entity tables and is put back at the end for the tests that
	// follow.
	const int32_t typeCount = GetEntityTables().m_spotTypeCount;
	GetEntityTables().m_spotTypeCount = 2;
	Entity* entity = Obj("b")->GetEntity();
	// The state's spots run from m_spotBegin up to but not including m_spotEnd, so this range
	// holds spot 1 alone.
	entity->m_states[0].m_spotBegin = 1;
	entity->m_states[0].m_spotEnd = 2;
	entity->m_states[0].m_singleSpotType = 1;
	entity->m_states[0].m_singleSpotIdx = 1;
	// Spot 1 of b at (5100, 5000): due east of a only through the entity.
	Obj("a")->SetPos({1000, 5000, 0}, 0, 0);
	// With no links installed the spot comes from the entity: same y as a and larger x, so the
	// angle is 0.
	RunCases({{"a:Face(b, 0, 'Hand') check(a:GetAngle() == 0)", ""}});
	// Drawn 4 m further north, with the spot at the drawn origin.
	FakeRenderLinks links;
	links.renderObj.m_owner = Obj("b");
	// Drawn coordinates are in units of 1000: this is (1000, 9000, 0), which lies straight along
	// +y from a at (1000, 5000). The angle of 5400 below therefore cannot come from the entity's
	// spot.
	links.renderObj.m_transform.m_translation = {1.0f, 9.0f, 0.0f};
	SetObjectRenderLinks(&links);
	Obj("b")->m_renderObject = 1;
	RunCases({{"a:Face(b, 0, 'Hand') check(a:GetAngle() == 5400)", ""}});
	// Undone before the locals go away, so that b no longer points at a render object that is
	// about to end.
	Obj("b")->m_renderObject = 0;
	links.renderObj.m_owner = nullptr;
	GetEntityTables().m_spotTypeCount = typeCount;
}

TEST_F(ObjectPlaceScriptTest, AxesAreCheckedInvertedAndRead)
{
	// An axis needs a z: both 2147483647 and a point of two numbers lack one, and the old axis
	// stays. InvertAxis swaps the pairs (up, 5400) and (down, 16200), two ways to write one
	// orientation, so a second call restores the first. GetFaceDir scales the facing to the length
	// it is given.
	RunCases({
		{"a:SetAxis(1, 0, 2147483647) local x, y, z = a:GetAxisXYZ() check(x == 0 and y == 0 and z == 4096)",
		 "VEX::l_SetAxis: pt.IsValid() && pt.IsValidZ()"},
		{"a:SetAxis(point(1, 0))", "VEX::l_SetAxis: pt.IsValid() && pt.IsValidZ()"},
		// The same orientation: the object still looks along +y.
		{"a:SetAngle(5400) a:InvertAxis() local x, y, z = a:GetAxisXYZ() "
		 "check(z == -4096 and a:GetAngle() == 16200 and a:RotateAxis(1000) == point(0, 1000, 0))",
		 ""},
		{"a:InvertAxis() check(a:GetAxis() == point(0, 0, 4096) and a:GetAngle() == 5400)", ""},
		{"check(a:GetFaceDir(1000) == point(0, 1000, 0)) a:SetAngle('W') check(a:GetFaceDir(1000) == point(-1000, 0, 0))", ""},
		{"a:SetAngle(0) check(a:GetFaceDir(7) == point(7, 0, 0))", ""},
		{"check(a:GetFaceDir() == point(0, 0, 0))", "VEX::l_GetFaceDir: Invalid Number of Arguments"},
		{"a:SetAxis(4096, 0, 0) local x, y, z = a:GetVisualAxisXYZ() check(x == 4096 and y == 0 and z == 0)", ""},
		{"local x, y, z = g_CObjectFuncs.GetAxisXYZ() check(x == 0 and y == 0 and z == 4096)",
		 "Invalid Number of Arguments"},
		{"a:SetAxisAngle(0, 0, 4096, 5400) check(a:RotateAxis(1000) == point(0, 1000, 0))", ""},
		{"check(a:RotateAxis(point(0, 1000, 0)) == point(-1000, 0, 0))", ""},
	});
}

TEST_F(ObjectPlaceScriptTest, TimedTurnsFromADownwardAxisFlipTheRepresentationFirst)
{
	// Axis down with angle 5400 is the same orientation as axis up with 16200. Interpolating
	// straight from one axis to its opposite would tip the object over.
	GameObject* a = Obj("a");
	a->SetAxis({0, 0, -4096}, 0, 0);
	a->SetAngle(5400, 0, 0);
	RunCases({{"a:SetAxisAngle(point(0, 0, 4096), 0, 500)", ""}});
	// The timed call added a component to a, so the earlier pointer is out of date.
	a = Obj("a");
	const int32_t now = a->GetObjectTime();
	// At once the same orientation with the upper-half axis, then a plain
	// turn about it toward angle 0.
	EXPECT_EQ(a->GetAxisAt(now), (Point{0, 0, 4096}));
	EXPECT_EQ(a->GetAngleAt(now), 16200);
	// Halfway through the 500 the axis has not moved, so only the angle is turning.
	EXPECT_EQ(a->GetAxisAt(now + 250), (Point{0, 0, 4096}));

	// SetPosAngle adds no Interpolation component: b has one already.
	ChangeComponentFlags(Obj("b"), 1u << ComponentBit::Interpolation, L, 0);
	// b is looked up again after its components changed, and gets the downward start that a had.
	Obj("b")->SetAxis({0, 0, -4096}, 0, 0);
	Obj("b")->SetAngle(5400, 0, 0);
	RunCases({{"b:SetPosAngle(point(6000, 6000, 0), 10800, 500) check(b:GetPos() == point(6000, 6000, 0))", ""}});
	GameObject* b = Obj("b");
	EXPECT_EQ(b->GetAxisAt(b->GetObjectTime()), (Point{0, 0, 4096}));
	EXPECT_EQ(b->GetAngleAt(b->GetObjectTime()), 16200);
	// The final angle is the requested 10800, while the turn toward it starts from the rewritten
	// 16200.
	EXPECT_EQ(b->GetAngle(), 10800);
	// Without an angle the object is turned to 0, 'N' stands for 16200, and an object as argument
	// supplies both its position and its angle.
	RunCases({{"a:SetPosAngle(point(7000, 7000, 0)) check(a:GetPos() == point(7000, 7000, 0) and a:GetAngle() == 0)", ""},
			  {"a:SetPosAngle(1, 2, 3, 'N') check(a:GetPos() == point(1, 2, 3) and a:GetAngle() == 16200)", ""},
			  {"a:SetPosAngle(b) check(a:GetPos() == point(6000, 6000, 0) and a:GetAngle() == 10800)", ""}});
}

TEST_F(ObjectPlaceScriptTest, SnapToCameraTakesTheCamerasEyeAndView)
{
	// Kept because the list is global and the fake one lives only as long as this test.
	BT::ICameraList* previous = &BT::CameraList();
	FakeCameras cameras;
	// Pairs of eye and view direction. The eyes are in units of 1000, so 1.0 becomes 1000. The
	// second eye is not a number and must not place the object; the third view has length 2, not
	// 1.
	cameras.cameras = {{{1.0f, 2.0f, 3.0f}, {1.0f, 0.0f, 0.0f}}, {{NAN, 0, 0}, {0, 0, 1}}, {{4.0f, 5.0f, 6.0f}, {0, 0, -2}}};
	// This index counts from 0 and means the third camera, while the 2 in the script below counts
	// from 1 and means the second.
	cameras.active = 2;
	BT::SetCameraList(&cameras);
	// The first case puts the object at camera 1, and the next three must leave it there. Only the
	// last case moves it, so the orientation read afterwards is that of the camera looking down.
	RunCases({
		{"a:SnapToCamera() check(a:GetPos() == point(1000, 2000, 3000))", ""},
		{"a:SnapToCamera(2) check(a:GetPos() == point(1000, 2000, 3000))", ""}, // not placed
		{"a:SnapToCamera(9) check(a:GetPos() == point(1000, 2000, 3000))", ""}, // past the list
		{"a:SnapToCamera('x') check(a:GetPos() == point(1000, 2000, 3000))", ""}, // not reported
		{"a:SnapToCamera(0) check(a:GetPos() == point(4000, 5000, 6000))", ""},   // the active one
	});
	// Looking down: the object's z axis points along the view.
	GameObject* a = Obj("a");
	Point up;
	int32_t heading;
	a->GetOrientation(up, heading);
	// The view (0, 0, -2) comes out at the axis length of 4096. The heading is not compared.
	EXPECT_EQ(up, (Point{0, 0, -4096}));
	// Reached even if an expectation above fails, because EXPECT does not leave the test, so no
	// later test sees the local list.
	BT::SetCameraList(previous);
}

TEST_F(ObjectPlaceScriptTest, NormalOrientationWithoutAMapIsUprightAndTiltAddsToTheNormal)
{
	// nil keeps the position. A point in place of the angle is a direction and not a target: (-1,
	// 0, 0) gives exactly 10800, while aiming from (2000, 2000) at that spot would not.
	RunCases({
		{"a:SetPosAndNormalOrientation(point(2000, 2000, 0), 5400) "
		 "check(a:GetPos() == point(2000, 2000, 0) and a:GetAxis() == point(0, 0, 4096) and a:GetAngle() == 5400)",
		 ""},
		{"a:SetPosAndNormalOrientation(nil, point(-1, 0, 0)) check(a:GetAngle() == 10800)", ""},
		{"g_CObjectFuncs.SetPosAndNormalOrientation(5)", "VEX::l_SetPosAndNormalOrientation: pObj"},
	});
	// The upright normal plus the tilt is (0, 0, 4096) + (4096, 0, -4096) = (4096, 0, 0).
	RunCases({{"a:SetPosAndNormalOrientation(nil, 0, 0, point(4096, 0, -4096))", ""}});
	Point up;
	int32_t heading;
	Obj("a")->GetOrientation(up, heading);
	EXPECT_EQ(up.y, 0);
	EXPECT_GT(up.x, 4000); // the normal (4096, 0, 0): lying on its side
}

} // namespace
