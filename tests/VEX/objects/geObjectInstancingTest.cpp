/*
 * Checks how an instancing component gets its bounds, from an enumerator registered under a name
 * or from the caller, and how one instance becomes a render matrix. The fixture builds an entity
 * with one state that has a box and a sphere, and New puts an object of that entity on the test
 * map. The enumerators are lambdas that count their calls, so the counter shows when SetInstancing
 * or ComputeBounds enumerates and which lambda it uses.
 */
#include "VEX/objects/geObjectInstancing.h"

#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObject.h"
#include "tests/VEX/objects/geMapTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace VEX;

class InstancingTest : public test::ObjectMapTest {
protected:
	void SetUp() override
	{
		ObjectMapTest::SetUp();
		entity = new Entity;
		entity->m_name = MOR::StrID("InstancedEntity");
		entity->m_meshes.resize(1);
		entity->m_states.resize(1);
		Entity::State& state = entity->m_states[0];
		state.m_box = {{0, 0, 0}, {1001, 1001, 1001}};
		state.m_bsphereCenter = {500, 500, 500};
		state.m_bsphereRadius = 100;
		entity->m_numOwnStates = 1;
		entity->m_stateMapSize = 1;
		entity->m_stateMap = {1};
	}
	void TearDown() override
	{
		// The map goes first: its objects still point at the entity through m_entity, so the
		// entity must outlive them.
		ObjectMapTest::TearDown();
		delete entity;
	}
	GameObject* New()
	{
		GameObject* object = Put({0, 0, 0});
		object->m_entity = ObjectArena::ToOffset(entity);
		object->SetStateField(0);
		return object;
	}

	Entity* entity = nullptr;
};

TEST_F(InstancingTest, BoundsHoldEveryInstanceUnlessGiven)
{
	int calls = 0;
	InstancingRegistry(MOR::StrID("test-one")) = [&](GameObject*, const InstanceCallback& callback) {
		++calls;
		callback({1000, 2000, 0}, 0, {0, 0, 4096}, 100, 0);
	};
	GameObject* object = SetInstancing(New(), MOR::StrID("test-one"), nullptr, {}, -1);
	const ComponentInstancing* record = object->GetComponentInstancing();
	ASSERT_NE(record, nullptr);
	EXPECT_EQ(calls, 1);
	EXPECT_EQ(record->m_boundsSet, 1);
	// The one instance has scale 100, so the state's bounds are just moved by its position. The
	// state's box ends at 1001 but adds 1000 here: 1000 + 1000 = 2000 in x and 2000 + 1000 = 3000
	// in y. The centre goes from 500 to 1500 and 2500.
	EXPECT_EQ(record->m_box.min, (MOR::Point{1000, 2000, 0}));
	EXPECT_EQ(record->m_box.max, (MOR::Point{2000, 3000, 1000}));
	EXPECT_EQ(record->m_sphereCenter, (MOR::Point{1500, 2500, 500}));
	EXPECT_EQ(record->m_sphereRadius, 100);

	// A valid box with radius 0 is stored as it is.
	const MOR::Box given{{1, 2, 3}, {4, 5, 6}};
	object = SetInstancing(object, MOR::StrID("test-one"), &given, {7, 8, 9}, 0);
	EXPECT_EQ(calls, 1);
	EXPECT_EQ(object->GetComponentInstancing()->m_box, given);
	EXPECT_EQ(object->GetComponentInstancing()->m_sphereRadius, 0);

	// A name never registered binds no instances: the empty bounds.
	object = SetInstancing(object, MOR::StrID("test-none"), nullptr, {}, -1);
	EXPECT_EQ(object->GetComponentInstancing()->m_sphereRadius, -1000);
	EXPECT_EQ(object->GetComponentInstancing()->m_box.min.z, MOR::nInvalidZ);

	// Re-registering leaves bound records on the enumerator they took.
	object = SetInstancing(object, MOR::StrID("test-one"), &given, {}, 0);
	// The step of 100 tells the two enumerators apart: a count of 2 below means the old one ran,
	// while the new one would give 101.
	InstancingRegistry(MOR::StrID("test-one")) = [&](GameObject*, const InstanceCallback&) { calls += 100; };
	ComponentInstancing::ComputeBounds(object->GetComponentInstancing(), object);
	EXPECT_EQ(calls, 2);

	// An empty name on an object without the component changes nothing.
	GameObject* plain = New();
	EXPECT_EQ(SetInstancing(plain, MOR::StrID::empty, nullptr, {}, -1), plain);
	EXPECT_EQ(plain->GetComponentInstancing(), nullptr);
}

TEST(InstanceTransform, RowsHoldTheScaledRotationAndTheTranslationInMetres)
{
	std::vector<InstanceTransform> out;
	InstanceTransformCollect(out, {1000, -2000, 500}, 5400, {0, 0, 4096}, 200, 7);
	ASSERT_EQ(out.size(), 1u);
	const auto& m = out[0].m_matrix.m;
	// The angle 5400 about z acts as a quarter turn: the cosine terms vanish and the sine terms
	// take the scale, 200 / 100 = 2. The sign of the turn is left open by std::abs.
	EXPECT_NEAR(m[0][0], 0, 1e-5);
	EXPECT_NEAR(std::abs(m[0][1]), 2, 1e-5);
	EXPECT_NEAR(m[2][2], 2, 1e-5);
	EXPECT_FLOAT_EQ(m[0][3], 1);
	EXPECT_FLOAT_EQ(m[1][3], -2);
	EXPECT_FLOAT_EQ(m[2][3], 0.5f);
	EXPECT_EQ(out[0].m_index, 7u);
}

} // namespace
