// Step heights of stair and floor-slab spots.
#include "VEX/objects/geObjectComponents.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geVoxelGrid.h"
#include "tests/VEX/world/walkableTestSupport.h"

namespace {

constexpr int32_t Z0 = MOR::nInvalidZ;

// Spot offsets 1.. are (0, 0, z) for the heights below; entity spots of
// type "Slab" point at them.
class SlabSteps : public test::WalkableWorldTest {
protected:
	// With levels 700 high, 1400 and 2000 share the level from 1400 to 2099, and 2200 lies in the
	// next one.
	static constexpr int32_t kSpotZ[] = {1400, 2000, 2200};

	void SetUp() override
	{
		WalkableWorldTest::SetUp();
		VEX::EntityTables& t = VEX::GetEntityTables();
		t.m_spotTypes.Set(MOR::StrID("Slab"), 0);
		t.m_spotTypeNames = {MOR::StrID("Slab")};
		t.m_spotTypeCount = 1;
		t.m_spotNames = {MOR::StrID(), MOR::StrID("Slab")};
		t.m_spotOffsets = {{0, 0, 0}};
		for (int32_t z : kSpotZ)
			t.m_spotOffsets.push_back({0, 0, z});
	}
	void TearDown() override
	{
		// The radius outlives a test; back at 0, floor slabs are not considered.
		VEX::FloorSlabMaxRadius.Set(0);
		WalkableWorldTest::TearDown();
	}

	// An entity with one "Slab" spot at kSpotZ[k].
	VEX::Entity* SlabEntity(int k)
	{
		VEX::Entity* e = MakeEntity({}, {});
		e->m_spots.emplace_back();
		// An index into m_spotNames, where entry 0 is the empty name.
		e->m_spots[0].m_name = 1;
		e->m_spots[0].m_offset = uint16_t(k + 1);
		VEX::Entity::State& s = e->m_states[0];
		s.m_spotEnd = 1;
		s.m_singleSpotType = 0;
		s.m_singleSpotIdx = 0;
		return e;
	}
	// An object of the entity at pos, with an extra transform record.
	VEX::GameObject* PlaceSkewed(VEX::Entity* entity, const MOR::Point& pos, uint32_t flags, int16_t skewX)
	{
		// The component bit has to be given at allocation, so that there is an extra transform
		// when its skew is set below.
		VEX::GameObject* object = VEX::AllocateObjectRecord(1u << VEX::ComponentBit::ExtraTransform);
		object->m_enumFlags = flags | VEX::efAlive;
		VEX::InitComponents(object);
		object->GetComponentExtraTransform()->m_skewX = skewX;
		object->SetStoredPos(pos);
		object->m_entity = VEX::ObjectArena::ToOffset(entity);
		object->SetStateField(0);
		object->m_gameFlags = VEX::gofPermanent;
		EXPECT_TRUE(VEX::MapInsertObject(object));
		return object;
	}
};

constexpr uint32_t kStair = VEX::efVisible | VEX::efInclinedSlab | VEX::efApplyToGrids;
constexpr uint32_t kSlab = VEX::efVisible | VEX::efPathSlab | VEX::efApplyToGrids;

TEST_F(SlabSteps, ASpotsStepIsKeptWithinItsLevelAfterTheExtraTransform)
{
	// The spot stands at the object's origin, z 1400; p lies 500 units
	// along x, where the skew moves z by 500 * skew / 1000.
	struct Case {
		int16_t skewX;
		int32_t step;
	} cases[] = {{0, 1400}, {3200, 2450}, {-1800, 1050}};
	// Skew 3200 lifts the step by 1600 to 3000, which is cut to 2450, 1050 above the spot. Skew
	// -1800 lowers it by 900 to 500, which is raised to 1050, 350 below the spot.
	for (const Case& c : cases) {
		VEX::GameObject* object = PlaceSkewed(SlabEntity(0), {10000, 10000, 0}, kStair, c.skewX);
		EXPECT_EQ(object->GetSpotStepZ({10500, 10000, 1400}, false), c.step) << c.skewX;
	}
	VEX::GameObject* object = PlaceSkewed(SlabEntity(0), {20000, 10000, 0}, kStair, 0);
	EXPECT_EQ(object->GetSpotStepZ({20601, 10000, 1400}, false), Z0) << "beyond 600 units";
	EXPECT_EQ(object->GetSpotStepZ({20500, 10000, 1300}, true), Z0) << "its level lies above p";
}

TEST_F(SlabSteps, StairStepsInTheLevelAndTheOneAbove)
{
	const MOR::Point p{6000, 6000, 1000};
	VEX::GameObject* stair = nullptr;
	// Without a stair the answer is the floor of p's own level: 1000 lies in 700 to 1399.
	EXPECT_EQ(VEX::FindVoxelStepZ(p, &stair, false), 700);
	EXPECT_EQ(stair, nullptr);

	VEX::GameObject* at2000 = PlaceSkewed(SlabEntity(1), {6000, 6200, 0}, kStair, 0);
	PlaceSkewed(SlabEntity(2), {6200, 6000, 0}, kStair, 0); // 2200: beyond the range
	PlaceSkewed(SlabEntity(0), {6000, 6000, 0}, kSlab, 0);  // no stair
	// The search covers 700 to 2099, so 2000 counts. The slab at 1400 would be in range too, but
	// it lacks efInclinedSlab.
	EXPECT_EQ(VEX::FindVoxelStepZ(p, &stair, false), 2000);
	EXPECT_EQ(stair, at2000);
	EXPECT_EQ(VEX::FindVoxelStepZ(p, &stair, true), 700) << "own level: 700 .. 1399";
	EXPECT_EQ(VEX::FindVoxelStepZ({6000, 6000, Z0}, &stair, false), 0) << "no z: the terrain";
}

TEST_F(SlabSteps, FloorSlabsCompeteWithTheTerrainByDistanceInZ)
{
	SetTerrainHeight(400);
	VEX::GameObject* slab = PlaceSkewed(SlabEntity(0), {6000, 6000, 0}, kSlab, 0);
	// Starts out non-null to show that the search clears it when it finds no slab.
	VEX::GameObject* object = slab;
	EXPECT_EQ(VEX::FindWalkableSlabZ({6000, 6000, 1500}, false, &object, ~0ull), 400) << "radius 0: terrain only";
	EXPECT_EQ(object, nullptr);

	VEX::FloorSlabMaxRadius.Set(1200);
	// From 1500 the slab is 100 away and the terrain at 400 is 1100 away, so the slab wins. From
	// 800 the distances are 600 and 400, and the terrain does.
	EXPECT_EQ(VEX::FindWalkableSlabZ({6000, 6000, 1500}, false, &object, ~0ull), 1400);
	EXPECT_EQ(object, slab);
	EXPECT_EQ(VEX::FindWalkableSlabZ({6000, 6000, 800}, false, &object, ~0ull), 400) << "the terrain is nearer";
	// The slab was given gofPermanent, so a mask of gofOnRoof leaves it out although it is nearer.
	EXPECT_EQ(VEX::FindWalkableSlabZ({6000, 6000, 1500}, false, &object, VEX::gofOnRoof), 400)
		<< "its game flags miss the mask";
}

} // namespace
