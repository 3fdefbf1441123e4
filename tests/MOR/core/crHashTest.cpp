// The point hash of the point-keyed maps.
#include <gtest/gtest.h>

#include <cstdint>

#include "MOR/core/crFlatHashMap.h"
#include "MOR/core/crHash.h"

namespace {

TEST(PointHash, IsXXH64WithTheEngineSeedOverXYZAsLittleEndianInt32)
{
	// (1, -2, no z) byte by byte.
	const uint8_t bytes[12] = {0x01, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
	EXPECT_EQ(MOR::HashPoint{}({1, -2, MOR::nInvalidZ}), XXH64(bytes, sizeof bytes, 0x12345678));
	EXPECT_NE(MOR::HashPoint{}({1, 2, 3}), MOR::HashPoint{}({3, 2, 1}));
	// A map keyed by points finds each one.
	MOR::FlatHashMap<MOR::Point, int, MOR::HashPoint> map;
	for (int i = 0; i < 100; ++i)
		map.Insert({i * 1200 + 600, -i, i % 3 ? MOR::nInvalidZ : i * 700}, i);
	for (int i = 0; i < 100; ++i) {
		const int* found = map.Find({i * 1200 + 600, -i, i % 3 ? MOR::nInvalidZ : i * 700});
		ASSERT_NE(found, nullptr) << i;
		EXPECT_EQ(*found, i);
	}
}

} // namespace
