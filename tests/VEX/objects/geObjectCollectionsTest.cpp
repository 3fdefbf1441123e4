#include "VEX/objects/geObjectCollections.h"

#include <algorithm>
#include <string>
#include <vector>

#include "VEX/objects/geObject.h"
#include "tests/VEX/objects/geMapTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace VEX;

// Collection objects in the global Collections: each entry's table names its
// record, whose collection index is the parent collection.
class CollectionTest : public test::ObjectMapTest {
protected:
	void TearDown() override
	{
		test::RunIn(L, "Collections = nil");
		ObjectMapTest::TearDown();
	}
	// Enters collection index under parent (0: none).
	void Collection(uint32_t index, uint32_t parent)
	{
		GameObject* object = Put({1000, 1000, 0});
		object->m_collectionWord = parent;
		test::PutCollection(L, index, object);
	}
};

TEST_F(CollectionTest, RelationsAndSubCollectionsFollowTheParentLinks)
{
	Collection(3, 0);
	Collection(5, 3);
	Collection(6, 3);
	Collection(9, 5);
	ASSERT_EQ(test::RunIn(L, "Collections[12] = {}"), ""); // no native object: ignored
	GameObject* object = Put({2000, 2000, 0});
	const struct {
		uint32_t in, of;
		int32_t relation;
	} cases[] = {{5, 5, 1}, {5, 3, 2}, {5, 7, 0}, {9, 3, 2}, {5, 0, 2}, {0, 0, 0}, {0, 5, 0}, {12, 3, 0}};
	for (const auto& c : cases) {
		object->m_collectionWord = c.in;
		EXPECT_EQ(object->GetCollectionRelation(c.of), c.relation) << c.in << " in " << c.of;
	}

	std::vector<uint32_t> below;
	GetSubCollections(3, below);
	ASSERT_EQ(below.size(), 3u);
	const auto five = std::find(below.begin(), below.end(), 5u);
	ASSERT_NE(five, below.end());
	ASSERT_NE(five + 1, below.end());
	EXPECT_EQ(five[1], 9u); // depth first
	below.clear();
	GetSubCollections(0, below);
	EXPECT_TRUE(below.empty());

	// A cycle of parents ends the walks.
	Collection(20, 21);
	Collection(21, 20);
	object->m_collectionWord = 20;
	EXPECT_EQ(object->GetCollectionRelation(7), 0);
	GetSubCollections(20, below);
	EXPECT_EQ(below.size(), size_t(kMaxCollectionSteps));
}

} // namespace
