// Sorting pointers by address. Handle lists from the object map are short
// and their addresses random, so std::sort spends most of its time on
// mispredicted compares. One counting pass on the top eight bits in which
// the list differs spreads it over 256 buckets in order, leaving each bucket
// a few items for an insertion sort that rarely moves anything.
#pragma once
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace MOR {

// Ascending by address, as std::sort orders them; scratch is working room
// kept by the caller between calls.
template <class T>
void SortAddresses(T** items, size_t count, std::vector<T*>& scratch)
{
	// Below this the compares are cheaper than the count table; above a
	// bucket of this many the insertion sort would cost more than std::sort.
	constexpr size_t kBucketFrom = 48, kMostInBucket = 32;
	if (count < kBucketFrom) {
		std::sort(items, items + count);
		return;
	}
	const uintptr_t first = uintptr_t(items[0]);
	uintptr_t differ = 0;
	for (size_t i = 1; i < count; ++i)
		differ |= uintptr_t(items[i]) ^ first;
	if (!differ)
		return;
	const int shift = std::max(std::countr_zero(differ), int(std::bit_width(differ)) - 8);
	uint32_t starts[257] = {};
	for (size_t i = 0; i < count; ++i)
		++starts[((uintptr_t(items[i]) >> shift) & 0xFF) + 1];
	uint32_t most = 0;
	for (size_t d = 1; d < 257; ++d) {
		most = std::max(most, starts[d]);
		starts[d] += starts[d - 1];
	}
	if (most > kMostInBucket) {
		std::sort(items, items + count);
		return;
	}
	scratch.resize(count);
	T** const bucketed = scratch.data();
	for (size_t i = 0; i < count; ++i)
		bucketed[starts[(uintptr_t(items[i]) >> shift) & 0xFF]++] = items[i];
	// Every item of an earlier bucket is smaller: no insertion crosses a
	// bucket's start.
	items[0] = bucketed[0];
	for (size_t i = 1; i < count; ++i) {
		T* const item = bucketed[i];
		size_t at = i;
		for (; at > 0 && item < items[at - 1]; --at)
			items[at] = items[at - 1];
		items[at] = item;
	}
}

} // namespace MOR
