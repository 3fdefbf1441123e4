// Exhaustive checks, labelled "slow" and left out of the default test run.
#include "MOR/math/crTrig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(ISqrtSlow, IsExactForEveryThirtyTwoBitInput)
{
	const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
	std::atomic<uint64_t> failures{0}, firstBad{UINT64_MAX};
	std::vector<std::thread> pool;
	for (unsigned t = 0; t < threads; ++t) {
		pool.emplace_back([&, t] {
			// Multiplying before dividing makes each range end where the next begins, so no input
			// is skipped or tested twice.
			const uint64_t begin = (uint64_t(1) << 32) * t / threads, end = (uint64_t(1) << 32) * (t + 1) / threads;
			for (uint64_t x = begin; x < end; ++x) {
				const uint64_t r = MOR::ISqrt(uint32_t(x));
				// The two conditions define the floor of the root. In 64 bits the square of 65536
				// does not wrap.
				if (r * r > x || (r + 1) * (r + 1) <= x) {
					++failures;
					uint64_t expected = UINT64_MAX;
					// Only the first exchange succeeds, so the value kept is the earliest failure
					// found, not the smallest.
					firstBad.compare_exchange_strong(expected, x);
				}
			}
		});
	}
	for (std::thread& t : pool)
		t.join();
	EXPECT_EQ(failures.load(), 0u) << "first wrong root at " << firstBad.load();
}

} // namespace
