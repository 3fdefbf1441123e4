/*
 * Clones objects made with an Interpolation component and compares each copy with its source, then
 * clones across classes. The position and flags a copy should have are in a table, while angle,
 * visibility and component data are the same for each row. An empty class name keeps the source's
 * class, a known one switches to it, and an unknown one yields null.
 */
#include <cstring>

#include "VEX/objects/geObject.h"
#include "tests/VEX/objects/geMapTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace VEX;

class CloneTest : public test::ObjectMapTest {
protected:
	void TearDown() override
	{
		test::RunIn(L, "CCopyProperties = nil");
		ObjectMapTest::TearDown();
	}
};

TEST_F(CloneTest, ACloneLooksLikeItsSourceButIsNeverSelected)
{
	const uint16_t cls = MakeClass("CloneThing");
	const uint16_t other = MakeClass("OtherThing");
	constexpr uint32_t kInterpolation = 1u << ComponentBit::Interpolation;
	struct Case {
		const char* name;
		MOR::Point pos;
		uint64_t flags;
		// Differs from pos only on the ground: z 300 becomes nInvalidZ. A detached source stays at
		// ptInvalidPos even with gofOnTerrain set.
		MOR::Point expectedPos;
	} cases[] = {
		{"selected", {1000, 2000, 300}, gofEditorSelection | Gof(30), {1000, 2000, 300}},
		{"on the ground", {1000, 2000, 300}, gofOnTerrain, {1000, 2000, MOR::nInvalidZ}},
		{"detached", ptInvalidPos, gofOnTerrain, ptInvalidPos},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		GameObject* source = GameObject::Create(cls, c.pos, kInterpolation);
		ASSERT_NE(source, nullptr);
		source->SetGameFlags(c.flags);
		source->SetEnumFlags(efVisible);
		source->m_angle = 600;
		source->GetComponentInterpolation()->m_fromAngle = 77;
		GameObject* copy = source->Clone(MOR::StrID::empty, L);
		ASSERT_NE(copy, nullptr);
		EXPECT_EQ(copy->m_classIndex, cls);
		EXPECT_EQ(copy->m_pos, c.expectedPos);
		// Dirty bits are masked out because they track pending updates, not copied state.
		EXPECT_EQ(copy->m_gameFlags & ~(gofDirtyTransform | gofDirtyVisuals),
				  c.flags & ~gofEditorSelection);
		EXPECT_TRUE(copy->m_enumFlags & efVisible);
		EXPECT_EQ(copy->m_angle, 600);
		EXPECT_EQ(copy->GetComponentInterpolation()->m_fromAngle, 77);
	}

	GameObject* source = GameObject::Create(cls, {1000, 1000, 0});
	EXPECT_EQ(source->Clone(MOR::StrID("OtherThing"), L)->m_classIndex, other);
	EXPECT_EQ(source->Clone(MOR::StrID("NoSuchThing"), L), nullptr);
}

} // namespace
