#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "MOR/core/crSortAddresses.h"

namespace {

// Equal to std::sort for lists below and above the bucket threshold, with
// duplicates, with addresses differing only in high bytes, all equal, and
// with crowded buckets.
TEST(SortAddresses, OrdersAsStdSortDoes)
{
	std::mt19937_64 random(3);
	struct Case {
		size_t count;
		uint64_t base, spread, stride;
	};
	const Case cases[] = {
		{0, 0x1000, 1, 8},		 {1, 0x1000, 1, 8},			{47, 0x7f0000001000, 4096, 8},
		{48, 0x7f0000001000, 4096, 8},	 {200, 0x7f0012340000, 1 << 20, 72},	{500, 0x1000, 8, 8},
		{300, 0x10, 1ull << 40, 1ull << 16}, {100, 0x5550, 1, 16},
		// Crowded buckets: one far item puts all the others in one.
		{120, 0x1000, 2, 1ull << 30},
		// Six a bucket on average, with duplicates.
		{400, 0x1000, 64, 8},
	};
	std::vector<int*> scratch;
	for (const Case& c : cases) {
		std::vector<int*> list(c.count);
		for (int*& item : list)
			item = reinterpret_cast<int*>(c.base + random() % c.spread * c.stride);
		std::vector<int*> expected = list;
		std::sort(expected.begin(), expected.end());
		MOR::SortAddresses(list.data(), list.size(), scratch);
		EXPECT_EQ(list, expected) << c.count << " items";
	}
}

} // namespace
