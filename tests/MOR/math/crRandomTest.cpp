#include "MOR/math/crRandom.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The walk scripts build on the set-up: every item exactly once.
bool VisitsEachOnce(uint32_t n, uint64_t seed)
{
	uint32_t step, start;
	const uint64_t modulus = MOR::InitPrimePermute(n, seed, &step, &start);
	std::vector<bool> seen(n);
	uint64_t x = start;
	for (uint32_t k = 0; k < n; ++k) {
		do
			x = (x + step) % modulus;
		while (x >= n);
		if (seen[x])
			return false;
		seen[x] = true;
	}
	return true;
}

} // namespace

TEST(PrimePermute, ModulusStepAndStartFollowTheTables)
{
	uint32_t step, start;
	EXPECT_EQ(MOR::InitPrimePermute(10, 12345, &step, &start), 23u);
	EXPECT_EQ(start, 8u);
	EXPECT_EQ(step, 1'000'000'919u);

	struct Case {
		uint32_t n;
		uint32_t modulus;
	} cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 11}, {12, 23}, {13, 29}, {25, 29}, {26, 37}, {36, 37}, {37, 37},
				 {100, 101}, {101, 101}};
	for (const Case& c : cases)
		EXPECT_EQ(MOR::InitPrimePermute(c.n, 777, &step, &start), c.modulus) << c.n;

	// Small moduli take the seed's table entry without a search.
	MOR::InitPrimePermute(1, 0, &step, &start);
	EXPECT_EQ(step, 1'000'000'007u);
	MOR::InitPrimePermute(2, 99, &step, &start);
	EXPECT_EQ(step, 1'000'002'043u);
}

TEST(PrimePermute, EveryWalkVisitsEachItemOnce)
{
	for (uint32_t n = 1; n <= 120; ++n)
		for (uint64_t seed : {0ull, 45ull, 12345ull, 0xFFFFFFFFFFFFFFFFull})
			EXPECT_TRUE(VisitsEachOnce(n, seed)) << n << " " << seed;
	EXPECT_TRUE(VisitsEachOnce(100'000, 987654321));
}

TEST(PrimePermute, AModulusThatIsATablePrimeGetsAnotherStep)
{
	// n = 1,000,000,006 is made odd into the first table prime: that step
	// would stand still.
	uint32_t step, start;
	const uint32_t modulus = MOR::InitPrimePermute(1'000'000'006, 0, &step, &start);
	EXPECT_EQ(modulus, 1'000'000'007u);
	EXPECT_NE(step % modulus, 0u);
}

TEST(RandomBytes, FillsEveryByte)
{
	std::vector<uint8_t> a(4096, 0), b(4096, 0);
	MOR::RandomFill(a.data(), a.size());
	MOR::RandomFill(b.data(), b.size());
	EXPECT_NE(a, b);
	int values[256] = {};
	for (uint8_t v : a)
		++values[v];
	int used = 0;
	for (int count : values)
		used += count > 0;
	EXPECT_GT(used, 200); // all 256 values are likely; a stuck byte is not
}
