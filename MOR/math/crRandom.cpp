#include "MOR/math/crRandom.h"

#include <atomic>
#include <mutex>
#include <numeric>
#include <random>

#include "MOR/core/crSystem.h"

namespace MOR {

namespace {

// The modulus for n = 0 .. 36: a prime at or above n.
constexpr uint32_t kSmallModulus[37] = {
	1, 1, 2, 11, 11, 11, 13, 17, 17, 23, 23, 23, 23, 29, 29, 29, 29, 29, 29,
	29, 29, 29, 29, 29, 29, 29, 37, 37, 37, 37, 37, 37, 37, 37, 37, 37, 37,
};

// The 100 smallest primes above 10^9.
constexpr uint32_t kSteps[100] = {
	1'000'000'007, 1'000'000'009, 1'000'000'021, 1'000'000'033, 1'000'000'087,
	1'000'000'093, 1'000'000'097, 1'000'000'103, 1'000'000'123, 1'000'000'181,
	1'000'000'207, 1'000'000'223, 1'000'000'241, 1'000'000'271, 1'000'000'289,
	1'000'000'297, 1'000'000'321, 1'000'000'349, 1'000'000'363, 1'000'000'403,
	1'000'000'409, 1'000'000'411, 1'000'000'427, 1'000'000'433, 1'000'000'439,
	1'000'000'447, 1'000'000'453, 1'000'000'459, 1'000'000'483, 1'000'000'513,
	1'000'000'531, 1'000'000'579, 1'000'000'607, 1'000'000'613, 1'000'000'637,
	1'000'000'663, 1'000'000'711, 1'000'000'753, 1'000'000'787, 1'000'000'801,
	1'000'000'829, 1'000'000'861, 1'000'000'871, 1'000'000'891, 1'000'000'901,
	1'000'000'919, 1'000'000'931, 1'000'000'933, 1'000'000'993, 1'000'001'011,
	1'000'001'021, 1'000'001'053, 1'000'001'087, 1'000'001'099, 1'000'001'137,
	1'000'001'161, 1'000'001'203, 1'000'001'213, 1'000'001'237, 1'000'001'263,
	1'000'001'269, 1'000'001'273, 1'000'001'279, 1'000'001'311, 1'000'001'329,
	1'000'001'333, 1'000'001'351, 1'000'001'371, 1'000'001'393, 1'000'001'413,
	1'000'001'447, 1'000'001'449, 1'000'001'491, 1'000'001'501, 1'000'001'531,
	1'000'001'537, 1'000'001'539, 1'000'001'581, 1'000'001'617, 1'000'001'621,
	1'000'001'633, 1'000'001'647, 1'000'001'663, 1'000'001'677, 1'000'001'699,
	1'000'001'759, 1'000'001'773, 1'000'001'789, 1'000'001'791, 1'000'001'801,
	1'000'001'803, 1'000'001'819, 1'000'001'857, 1'000'001'887, 1'000'001'917,
	1'000'001'927, 1'000'001'957, 1'000'001'963, 1'000'001'969, 1'000'002'043,
};

struct Twister {
	std::mutex lock;
	std::mt19937 generator{uint32_t(GetPreciseTicks(1000000))};
};

Twister& TheTwister()
{
	static Twister twister; // seeded once, on first use
	return twister;
}

// The least k >= 0 with lo <= k*step mod modulus <= hi, for 0 <= step <
// modulus and 0 < lo <= hi < modulus, or -1 when no multiple lands there.
// Either the first lap of the multiples reaches [lo, hi], or the question
// becomes one about the laps: the least lap j whose multiples land there is
// the least j with j*modulus mod step in a range modulo step, the same
// question for (modulus mod step, step), as in Euclid's algorithm. So the
// rounds are as many as Euclid's algorithm takes for step and modulus.
int64_t FirstMultipleIn(uint64_t step, uint64_t modulus, uint64_t lo, uint64_t hi, int& rounds)
{
	++rounds;
	if (step == 0)
		return -1;
	const uint64_t k = (lo + step - 1) / step;
	if (k * step <= hi)
		return int64_t(k);
	// No multiple of step lies in [lo, hi], so the residues of -hi .. -lo
	// modulo step form a range that does not hold 0.
	const int64_t lap = FirstMultipleIn(modulus % step, step, (step - hi % step) % step, (step - lo % step) % step, rounds);
	if (lap < 0)
		return -1;
	// The lap is below step, so lap * modulus stays below 2^64.
	return int64_t((lo + uint64_t(lap) * modulus + step - 1) / step);
}

// Relaxed loads and stores keep the word free of data races without
// making a draw a locked read-modify-write.
std::atomic<int64_t> s_asyncState{0};

} // namespace

int64_t AsyncRand()
{
	const int64_t z = AsyncRandStep(s_asyncState.load(std::memory_order_relaxed));
	s_asyncState.store(z, std::memory_order_relaxed);
	return z;
}

void AsyncSetSeed(int64_t seed) { s_asyncState.store(seed, std::memory_order_relaxed); }

int64_t AsyncGetSeed() { return s_asyncState.load(std::memory_order_relaxed); }

void RandomFill(void* buffer, size_t length)
{
	Twister& twister = TheTwister();
	std::lock_guard guard(twister.lock);
	auto* out = static_cast<uint8_t*>(buffer);
	for (size_t i = 0; i < length; ++i)
		out[i] = uint8_t(twister.generator());
}

uint32_t InitPrimePermute(uint32_t n, uint64_t seed, uint32_t* step, uint32_t* start)
{
	const uint32_t modulus = n <= 36 ? kSmallModulus[n] : n | 1;
	uint32_t i = uint32_t(seed % 100);
	if (modulus > 3) {
		for (int tries = 0; tries < 100; ++tries, i = (i + 1) % 100) {
			const uint32_t r = kSteps[i] % modulus;
			// A step that shares a factor with the modulus (only possible
			// for moduli above 10^9) would not visit every item.
			if (r != 1 && r != modulus - 1 && std::gcd(kSteps[i], modulus) == 1)
				break;
		}
	}
	*step = kSteps[i];
	*start = uint32_t((seed / 100) % modulus);
	return modulus;
}

bool PrimePermuteNext(int64_t& x, uint32_t n, int64_t step, uint32_t modulus, int* rounds)
{
	if (n == 0 || modulus == 0)
		return false;
	const auto reduce = [modulus](int64_t v) {
		v %= int64_t(modulus);
		return uint64_t(v < 0 ? v + modulus : v);
	};
	const uint64_t s = reduce(step), first = (reduce(x) + s) % modulus;
	int count = 0;
	int64_t k = 0;
	// From first >= n on, the walk's k-th step lands below n when k*s lands
	// in [modulus - first, modulus - first + n - 1].
	if (first >= n)
		k = FirstMultipleIn(s, modulus, modulus - first, modulus - first + n - 1, count);
	if (rounds)
		*rounds = count;
	if (k < 0)
		return false;
	x = int64_t((first + uint64_t(k) * s) % modulus);
	return true;
}

} // namespace MOR
