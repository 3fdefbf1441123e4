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

// One move of the walk, a step at a time, the residues taken from 0 up:
// the form the fast move must give.
bool StepByStep(int64_t& x, uint32_t n, int64_t step, uint32_t modulus)
{
	for (uint32_t tries = 0; tries < modulus; ++tries) {
		x = ((x + step) % modulus + modulus) % modulus;
		if (x < n)
			return true;
	}
	return false;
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

TEST(PrimePermute, AMoveLandsWhereTheStepByStepWalkDoes)
{
	const auto same = [](int64_t x, uint32_t n, int64_t step, uint32_t modulus) {
		int64_t walked = x, moved = x;
		const bool found = StepByStep(walked, n, step, modulus);
		return MOR::PrimePermuteNext(moved, n, step, modulus) == found && (!found || moved == walked);
	};
	// Every start, step and item count over the small moduli, and walks
	// that leave the range or cannot meet an item.
	for (uint32_t m = 1; m <= 24; ++m)
		for (uint32_t n = 1; n <= m + 1; ++n)
			for (int64_t step = -int64_t(m); step < 2 * int64_t(m); ++step)
				for (int64_t x = -int64_t(m); x < 2 * int64_t(m); ++x)
					ASSERT_TRUE(same(x, n, step, m)) << x << " " << n << " " << step << " " << m;
	uint64_t r = 12345;
	for (int i = 0; i < 500; ++i) {
		r = MOR::AsyncRandStep(int64_t(r));
		const uint32_t m = uint32_t(r % 65536) + 1, n = uint32_t(r >> 16) % m + 1;
		const int64_t step = int64_t(r >> 32) % (4 * int64_t(m)) - 2 * int64_t(m), x = int64_t(r >> 40) % m;
		ASSERT_TRUE(same(x, n, step, m)) << x << " " << n << " " << step << " " << m;
	}
	int64_t x = 3;
	EXPECT_FALSE(MOR::PrimePermuteNext(x, 0, 1, 10));
	EXPECT_FALSE(MOR::PrimePermuteNext(x, 1, 1, 0));
	EXPECT_EQ(x, 3);
}

TEST(PrimePermute, AMoveTakesEuclidsRoundsWhateverTheWalksLength)
{
	// Walks of up to 2^32 steps: a modulus far above the item count (a
	// script's -1e12 reads 727379968), steps 1 and -1, consecutive
	// Fibonacci numbers (Euclid's longest chain below 2^32), a step sharing
	// a factor with the modulus.
	struct Case {
		int64_t x;
		uint32_t n;
		int64_t step;
		uint32_t modulus;
		bool found;
		int64_t item;
	} cases[] = {
		{1, 1, 1, 727'379'968, true, 0},
		{0, 1, -1, 4'294'967'295u, true, 0},
		{1, 1, 1'836'311'903, 2'971'215'073u, true, 0},
		{5, 3, 1'836'311'903, 2'971'215'073u, true, -1},
		{1, 1, 2, 4'294'967'294u, false, 0},
		{1000, 1000, 1'000'000'007, 4'000'000'028u, false, 0},
	};
	for (const Case& c : cases) {
		int64_t x = c.x;
		int rounds = 0;
		EXPECT_EQ(MOR::PrimePermuteNext(x, c.n, c.step, c.modulus, &rounds), c.found) << c.modulus;
		EXPECT_LE(rounds, 47) << c.modulus;
		if (c.found) {
			EXPECT_TRUE(c.item < 0 ? x < c.n : x == c.item) << c.modulus << " " << x;
		}
	}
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
