// Line of sight in a radius (GetLOSVoxelsInRadius, ProfileLOSInRadius) and
// visibility from the camera (IsVisibleFromCamera, SetEntityObstructionMasks)
// as the scripts call them.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "BT/cameras/btCameraList.h"
#include "VEX/collision/geCollision.h"
#include "VEX/entities/geEntity.h"
#include "game/tactics/Covers.h"
#include "game/tactics/VisibilityCamera.h"
#include "tests/game/tactics/visibilityTestSupport.h"

namespace {

using namespace VEX;
using MOR::nInvalidZ;
using MOR::Point;
using test::SlabAt;

std::string RadiusPointArg(const Point& p)
{
	return "point(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")";
}

class LOSRadiusTest : public test::VisibilityMapTest {
protected:
	void TearDown() override
	{
		test::RunIn(L, "r = nil");
		VisibilityMapTest::TearDown();
	}
	// GetLOSVoxelsInRadius of a standing unit at slab (i, j): slab (x tile,
	// y tile) -> value; ground slabs only.
	std::map<std::pair<int32_t, int32_t>, int32_t> Voxels(int32_t i, int32_t j, int64_t radius)
	{
		const std::string unit = std::to_string(PackStancePos({SlabAt(i), SlabAt(j), nInvalidZ}, 1));
		Expect(("r = GetLOSVoxelsInRadius(" + unit + ", " + std::to_string(radius) + ")").c_str());
		std::map<std::pair<int32_t, int32_t>, int32_t> out;
		lua_getglobal(L, "r");
		EXPECT_TRUE(lua_istable(L, -1));
		for (lua_Integer k = 1; lua_istable(L, -1) && k <= luaL_len(L, -1); ++k) {
			lua_rawgeti(L, -1, k);
			int32_t value = 0;
			const Point p = UnpackStancePos(uint32_t(lua_tointeger(L, -1)), &value);
			EXPECT_FALSE(p.IsValidZ());
			EXPECT_TRUE(out.emplace(std::pair{p.x / 1200, p.y / 1200}, value).second) << "once";
			lua_pop(L, 1);
		}
		lua_pop(L, 1);
		return out;
	}
};

TEST_F(LOSRadiusTest, OwnSlabIsSeenAndWallsHideWhatLiesBehind)
{
	// A wall as high as the standing eye, close before slab (8, 7): a unit
	// there shows only its upper point. A full wall along column 2 hides
	// what lies beyond.
	Wall({SlabAt(8) - 1100, SlabAt(7) - 500, 0}, {SlabAt(8) - 900, SlabAt(7) + 500, 900});
	Block(2, 0, 2, 14, 3000);
	const auto v = Voxels(4, 7, 4800);
	EXPECT_EQ(v.at({4, 7}), 2);
	EXPECT_EQ(v.at({5, 7}), 2);
	EXPECT_EQ(v.at({8, 7}), 1);
	EXPECT_EQ(v.at({1, 7}), 0);
	EXPECT_EQ(v.at({2, 7}), 0); // no slab, and a single seen neighbour
	EXPECT_EQ(v.count({4, 12}), 0u); // outside the radius
	Expect("check(GetLOSVoxelsInRadius({}, 2400) == nil)");
}

TEST_F(LOSRadiusTest, RadiiBeyondTheMapReachTheMapOnly)
{
	Block(2, 0, 2, 14, 3000);
	const auto whole = Voxels(4, 7, 400000);
	EXPECT_GT(whole.size(), 100u);
	for (int64_t radius : {int64_t(INT32_MAX), int64_t(1e12)})
		EXPECT_EQ(Voxels(4, 7, radius), whole) << radius;
}

TEST_F(LOSRadiusTest, HolesAreFilledOnlyWhenSeenSlabsSurroundThem)
{
	Block(6, 7, 6, 7, 0); // one cell without a slab in the open
	Block(9, 0, 9, 14, 0); // a column of them
	const auto v = Voxels(4, 7, 7200);
	EXPECT_EQ(v.at({6, 7}), 2);
	EXPECT_EQ(v.at({9, 7}), 0);
	EXPECT_EQ(v.at({10, 7}), 2);
}

TEST_F(LOSRadiusTest, ProfileReportsTheLastComputation)
{
	Expect(("local p = ProfileLOSInRadius({" + RadiusPointArg({SlabAt(4), SlabAt(7), 0}) + ", " +
			   RadiusPointArg({SlabAt(9), SlabAt(7), 0}) + "}, {3600, 2400}) "
			   "check(p.ms >= 0 and p.slabs > 1 and p.segments > 0 and p['segments per slab'] > 0) "
			   "check(p.ms > 0 == (p['collide time %'] ~= nil))")
			   .c_str());
	Expect("local p = ProfileLOSInRadius(point(1800, 1800), 0) check(p.slabs == 1 and p['segments per slab'] == nil)");
	Expect("check(ProfileLOSInRadius('letters', 2400) == nil)");
}

// A camera list whose one camera stands at the eye and projects every point
// to the screen x given.
class ProjectingCameras final : public BT::ICameraList {
public:
	int32_t GetCount() override { return 1; }
	int32_t GetActive() override { return 0; }
	bool GetCamera(int32_t index, BT::CameraEye& out) override
	{
		out.eye = {1.0f, 1.0f, 20.0f};
		out.look = {1.0f, 1.0f, -1.0f};
		return index == 0;
	}
	bool GameToScreen(int32_t, const Point& world, Point& screen) override
	{
		screen = {m_screenX, 100, world.z};
		return true;
	}
	int32_t m_screenX = 100;
};

class CameraVisibilityTest : public test::VisibilityMapTest {
protected:
	void SetUp() override
	{
		VisibilityMapTest::SetUp();
		m_target = Spawn("CoverWall", {SlabAt(10), SlabAt(5), 0}, efVisible, "c");
		ASSERT_NE(m_target, nullptr);
		SetEntity(m_target, MakeSpotEntity({}));
	}
	void TearDown() override
	{
		BT::SetCameraList(nullptr);
		CameraObscureSpots().clear();
		test::RunIn(L, "c = nil");
		VisibilityMapTest::TearDown();
	}
	GameObject* m_target = nullptr;
};

TEST_F(CameraVisibilityTest, RaysFromTheEyeAnswerPerObject)
{
	const std::string eye = "point(" + std::to_string(SlabAt(1)) + ", " + std::to_string(SlabAt(5)) + ", 1000)";
	// An explicit eye: no on-screen test (the default cameras project nothing).
	Expect(("check(IsVisibleFromCamera(c, false, " + eye + ") == true)").c_str());
	// A wall whose owner is not visible blocks only with the stop flag.
	Wall({SlabAt(5), 0, 0}, {SlabAt(5) + 200, 18000, 3000});
	Expect(("check(IsVisibleFromCamera(c, false, " + eye + ") == true)").c_str());
	Expect(("check(IsVisibleFromCamera(c, true, " + eye + ") == false)").c_str());
	Expect(("local list = IsVisibleFromCamera({c, c}, nil, " + eye + ") check(#list == 2 and list[1] and list[2])").c_str());
	Expect("check(IsVisibleFromCamera({c, 3}) == nil and IsVisibleFromCamera(c, 3) == nil)");
	// The view's camera: a point off screen gets no ray.
	ProjectingCameras cameras;
	BT::SetCameraList(&cameras);
	Expect("check(IsVisibleFromCamera(c) == true)");
	cameras.m_screenX = -1;
	Expect("check(IsVisibleFromCamera(c) == false)");
	// Without a valid position an object answers false alone.
	const Point at = m_target->GetPos();
	m_target->SetStoredPos(MOR::InvalidPoint);
	Expect(("local list = IsVisibleFromCamera({c}, false, " + eye + ") check(list[1] == false)").c_str());
	m_target->SetStoredPos(at);
}

TEST_F(CameraVisibilityTest, ObstructionMasksFollowTheLists)
{
	auto makeEntity = [](const char* name, uint32_t mask) {
		Entity* entity = test::MakeEntity({});
		entity->m_meshes.resize(1);
		Entity::ColliderData c;
		c.m_desc.kind = ckBox;
		c.m_mask = mask;
		entity->m_meshes[0].m_colliders.push_back(c);
		AddEntity(MOR::StrID(name), entity);
		return entity;
	};
	Entity* wall = makeEntity("ObstructingWall", cmObstruction | cmCoverMask | cmTerrain);
	Entity* crate = makeEntity("CoverCrate", cmVisibility);
	Entity* camera = makeEntity("CameraCollider", cmVisibility | cmObstruction);
	auto mask = [](Entity* e) { return e->m_meshes[0].m_colliders[0].m_mask; };
	Expect("SetEntityObstructionMasks({'ObstructingWall'})");
	EXPECT_EQ(mask(wall), uint32_t(cmVisibility | cmTerrain));
	EXPECT_EQ(mask(crate), uint32_t(cmVisibility));
	EXPECT_EQ(mask(camera), uint32_t(cmCameraMask));
	Expect("SetEntityObstructionMasks({'ObstructingWall', 'Missing'}, {'CoverCrate'})");
	EXPECT_EQ(mask(wall), uint32_t(cmVisibility | cmTerrain | cmObstruction));
	EXPECT_EQ(mask(crate), uint32_t(cmVisibility | cmCoverMask));
	ClearEntities();
}

} // namespace
