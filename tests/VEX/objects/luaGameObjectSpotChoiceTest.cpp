// Spot ranges and choices from scripts: the ranges of present, missing and
// unknown spot types, free spots around attaches, seeded and shared random
// picks, nearest spots, and spot positions with their reports.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "MOR/math/crRandom.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObject.h"
#include "tests/VEX/entities/entitySurfaceTestSupport.h"
#include "tests/VEX/objects/luaGameObjectTestSupport.h"

namespace {

using namespace VEX;
using MOR::Point;

// o carries an entity whose state has the "Seat" spots 10 .. 13, 100 units
// east, north, west and south of its origin; "Hand" is a known type it lacks.
class ObjectSpotChoiceScriptTest : public test::ObjectScriptTest {
protected:
	void SetUp() override
	{
		ObjectScriptTest::SetUp();
		// The attach bit goes on the class before the script below places the crates, so all five
		// objects come from a class that already has it.
		Class(ScriptClass("Crate"))->m_componentFlags = 1u << ComponentBit::Attach;
		for (const char* name : {"o", "c1", "c2", "c3", "c4", "EntitySpots"})
			Global(name);
		EntityTables& tables = GetEntityTables();
		// The entity tables are global. Swapping with the empty members parks the real contents in
		// m_saved and leaves empty vectors; the transform cache goes too, so no transform worked
		// out from other offsets is met here.
		std::swap(m_saved.m_spotOffsets, tables.m_spotOffsets);
		std::swap(m_saved.m_spotNotes, tables.m_spotNotes);
		std::swap(m_saved.m_spotTransformCache, tables.m_spotTransformCache);
		m_saved.m_spotTypeCount = tables.m_spotTypeCount;
		// Types 0, 1 and 2 match the low digits of the Origin, Seat and Hand values the script
		// puts in EntitySpots.
		tables.m_spotTypeCount = 3;
		tables.m_spotOffsets = {{0, 0, 0}, {100, 0, 0}, {0, 100, 0}, {-100, 0, 0}, {0, -100, 0}};
		tables.m_spotNotes = {MOR::StrID::empty, MOR::StrID("left")};
		Entity* entity = KeepEntity(test::MakeEntity({}));
		entity->m_spots.resize(14);
		// Offset 0 stays the zero vector: spot 10 takes offset 1, (100, 0, 0), and spot 13 takes
		// offset 4, (0, -100, 0).
		for (int32_t i = 10; i < 14; ++i) {
			entity->m_spots[size_t(i)].m_name = 1;
			entity->m_spots[size_t(i)].m_offset = uint16_t(i - 9);
		}
		entity->m_spots[10].m_note = 1;
		Entity::State& state = entity->m_states[0];
		state.m_spotBegin = 10;
		state.m_spotEnd = 14;
		// Indexed by type, a range holds its begin in the low 16 bits and its exclusive end in the
		// high 16, so scripts see 13 for the 14 here. Type 2 has no entry, which makes Hand known
		// but absent.
		state.m_spotRanges = {0, 10u | 14u << 16};
		ASSERT_EQ(test::RunIn(L, "EntitySpots = {Origin = 0x100000, Seat = 0x100001, Hand = 0x100002} "
								 "o = Place('Crate', 0, 2000, 2000, 0) c1 = Place('Crate', 0, 0, 0, 0) "
								 "c2 = Place('Crate', 0, 0, 0, 0) c3 = Place('Crate', 0, 0, 0, 0) "
								 "c4 = Place('Crate', 0, 0, 0, 0)"),
				  "");
		SetEntity(Obj("o"), entity);
	}
	void TearDown() override
	{
		// The same swaps run again to put the real tables back; the test's vectors then go away
		// with m_saved.
		EntityTables& tables = GetEntityTables();
		std::swap(m_saved.m_spotOffsets, tables.m_spotOffsets);
		std::swap(m_saved.m_spotNotes, tables.m_spotNotes);
		std::swap(m_saved.m_spotTransformCache, tables.m_spotTransformCache);
		tables.m_spotTypeCount = m_saved.m_spotTypeCount;
		ObjectScriptTest::TearDown();
	}

private:
	struct {
		std::vector<Point> m_spotOffsets;
		std::vector<MOR::StrID> m_spotNotes;
		std::vector<SpotTransformCache> m_spotTransformCache;
		int32_t m_spotTypeCount = 0;
	} m_saved;
};

TEST_F(ObjectSpotChoiceScriptTest, RangesOfPresentMissingAndUnknownTypes)
{
	// Index -1 stands for the object's own origin, so Origin answers -1, -1. Hand answers -1, -2,
	// an end before its begin, while the separate begin and end calls both give -1 for it.
	RunCases({
		{"local a, b = o:GetSpotRange('Seat') check(a == 10 and b == 13)", ""},
		{"local a, b = GetSpotRange(o, 0, 'Seat') check(a == 10 and b == 13)", ""},
		{"local a, b = o:GetSpotRange('Origin') check(a == -1 and b == -1)", ""},
		{"local a, b = o:GetSpotRange('Hand') check(a == -1 and b == -2)", ""},
		{"local a, b = o:GetSpotRange('Nope') check(a == -1 and b == -1)", ""},
		{"check(o:GetSpotBeginIndex('Seat') == 10 and o:GetSpotEndIndex('Seat') == 13)", ""},
		{"check(o:GetSpotBeginIndex('Hand') == -1 and o:GetSpotEndIndex('Hand') == -1)", ""},
		{"check(o:GetSpotEndIndex('Nope') == -1)", "VEX::l_GetSpotEndIndex: Invalid spot"},
		{"check(o:GetSpotBeginIndex(5) == -1)", "VEX::l_GetSpotBeginIndex: Invalid spot type"},
		{"check(o:HasSpot('Origin') and o:HasSpot('Seat') and not o:HasSpot('Hand') and not o:HasSpot('Nope'))", ""},
		{"check(not c1:HasSpot('Origin'))", ""}, // no entity
		{"local a, b = GetSpotRange(o) check(a == -1 and b == -1)", "VEX::l_GetSpotRange: Invalid Number of Arguments"},
		{"check(GetSpotAnnotation(o, 10) == 'left' and select('#', GetSpotAnnotation(o, 11)) == 0)", ""},
		{"check(select('#', GetSpotAnnotation(o, 99)) == 0)", ""},
	});
}

TEST_F(ObjectSpotChoiceScriptTest, FreeSpotsSkipTheSpotsAttachesHangAt)
{
	// The cases share one world and run in order: an attach made in one case still holds its spot
	// in the next. Once c2 leaves spot 13 it is the single free spot, so seed 99 can pick nothing
	// else.
	RunCases({
		{"check(o:GetFreeSpot('Seat') == 10 and o:GetFreeSpot('Seat', nil) == 10)", ""},
		// The taken first spot is replaced by the last: 13, 11, 12.
		{"o:Attach(c1, 10) check(o:GetFreeSpot('Seat') == 13)", ""},
		{"o:Attach(c2, 13) o:Attach(c3, 11) o:Attach(c4, 12) check(select('#', o:GetFreeSpot('Seat')) == 0)", ""},
		{"c2:Detach() check(o:GetFreeSpot('Seat') == 13 and o:GetFreeSpot('Seat', 99) == 13)", ""},
		{"check(select('#', o:GetFreeSpot('Hand')) == 0 and select('#', c1:GetFreeSpot('Seat')) == 0)", ""},
	});
	// Seeded without attaches: the mixed seed picks in the whole range.
	const int32_t expected = 10 + int32_t(uint64_t(MOR::AsyncRandStep(5)) % 4);
	// c2 is already detached, so dropping the other three frees all four spots. The temporary
	// string lives until the end of this statement, which keeps its c_str() valid during the call.
	RunCases({{("c1:Detach() c3:Detach() c4:Detach() check(o:GetFreeSpot('Seat', 5) == " + std::to_string(expected) + ")")
				   .c_str(),
			   ""}});
}

TEST_F(ObjectSpotChoiceScriptTest, SeededPicksRepeatAndLeaveTheSharedSequence)
{
	const int64_t seed = MOR::AsyncGetSeed();
	// 7 % 4 is 3, and so is -1 taken as unsigned, which agrees with 10 + 3 = 13 for both seeds.
	RunCases({{"local a = GetRandomSpot(o, 0, 'Seat', 7) check(a == 13 and GetRandomSpot(o, 0, 'Seat', 7) == a)", ""},
			  {"check(GetRandomSpot(o, 0, 'Seat', -1) == 13 and GetRandomSpot(o, 0, 'Hand', 7) == -1)", ""}});
	EXPECT_EQ(MOR::AsyncGetSeed(), seed);
	// Without a seed the pick draws from the shared sequence, so the exact spot is left open and
	// the seed must have moved on afterwards.
	RunCases({{"local a = o:GetRandomSpot('Seat') check(a >= 10 and a <= 13)", ""},
			  {"check(c1:GetRandomSpot('Seat') == -1)", "VEX::l_GetRandomSpot: pEntity != NULL"}});
	EXPECT_NE(MOR::AsyncGetSeed(), seed);
}

TEST_F(ObjectSpotChoiceScriptTest, NearestSpotsAndSpotPositions)
{
	// Spots 10 to 13 lie at (2100, 2000), (2000, 2100), (1900, 2000) and (2000, 1900). From (2100,
	// 2100) the first two are both 100 away, and from c1 at the origin spots 12 and 13 tie. All
	// four are 100 from the centre, so the random position can be tested by distance.
	RunCases({
		{"check(o:GetNearestSpot('Seat', point(2100, 2100)) == 10)", ""}, // a tie: the lower index
		{"check(o:GetNearestSpot('Seat', point(2050, 2150)) == 11)", ""},
		{"check(o:GetNearestSpot(0, 'Seat', point(1800, 2000, 0)) == 12)", ""},
		{"check(o:GetNearestSpot('Seat', c1) == 12 and c1:GetNearestSpot('Seat', o) == -1)", ""},
		{"check(o:GetNearestSpotPlaneZ('Seat', 0) == 10)", ""},
		{"check(o:GetNearestSpot('Seat') == -1)", "VEX::l_GetNearestSpot: Invalid Number of Arguments"},
		{"check(o:GetSpotPos(11) == point(2000, 2100, 0) and o:GetSpotPos(-1) == point(2000, 2000, 0))", ""},
		{"check(o:GetSpotPos(5) == point(2000, 2000, 0))", "VEX::l_GetSpotPos: pObj->HasSpotIdx(idx)"},
		{"local x, y, z = o:GetSpotPosXYZ(12) check(x == 1900 and y == 2000 and z == 0)", ""},
		{"local axis, angle = o:GetSpotAxisAngle(10) check(axis == point(0, 0, 4096) and angle == 0)", ""},
		{"check(o:GetSpotAxisVec(10, 3) == point(0, 0, 4096) and o:GetSpotAxisVec(10, -1) == point(-4096, 0, 0))", ""},
		{"local p = o:GetRandomSpotPos('Seat') check(p:Dist(point(2000, 2000, 0)) == 100)", ""},
		{"check(select('#', c1:GetRandomSpotPos('Seat')) == 0 and o:HasEntity() and not c1:HasEntity())", ""},
	});
	// This comes last because it takes o off the map, and the cases above need its position.
	Obj("o")->SetPos(ptInvalidPos, 0, 0);
	RunCases({{"check(select('#', o:GetSpotPos(10)) == 0)", "VEX::l_GetSpotPos: pObj->GetPos().IsValid()"}});
}

} // namespace
