// Sorting pointers by address. Handle lists from the object map are short
// and their addresses random, so std::sort spends most of its time on
// mispredicted compares; a radix sort over only the address bits in which the
// list differs takes two or three passes and no branch on the data.
#pragma once
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace MOR {

// Ascending by address, as std::sort orders them; scratch is working room
// kept by the caller between calls.
template <class T>
void SortAddresses(T** items, size_t count, std::vector<T*>& scratch)
{
	// Below this the compares are cheaper than the count tables.
	constexpr size_t kRadixFrom = 48;
	if (count < kRadixFrom) {
		std::sort(items, items + count);
		return;
	}
	const uintptr_t first = uintptr_t(items[0]);
	uintptr_t differ = 0;
	for (size_t i = 1; i < count; ++i)
		differ |= uintptr_t(items[i]) ^ first;
	if (!differ)
		return;
	scratch.resize(count);
	T** from = items;
	T** to = scratch.data();
	const int top = std::bit_width(differ);
	for (int shift = std::countr_zero(differ); shift < top; shift += 8) {
		uint32_t starts[256] = {};
		for (size_t i = 0; i < count; ++i)
			++starts[(uintptr_t(from[i]) >> shift) & 0xFF];
		uint32_t sum = 0;
		for (uint32_t& start : starts) {
			const uint32_t n = start;
			start = sum;
			sum += n;
		}
		for (size_t i = 0; i < count; ++i)
			to[starts[(uintptr_t(from[i]) >> shift) & 0xFF]++] = from[i];
		std::swap(from, to);
	}
	if (from != items)
		std::memcpy(static_cast<void*>(items), from, count * sizeof(T*));
}

} // namespace MOR
