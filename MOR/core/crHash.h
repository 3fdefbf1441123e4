// Content hashes: XXH64 fed with any number of byte runs, and XXH32 of a
// block. Grids, colliders, visual states and surfaces hash their content with
// the engine's seed, so equal content gives equal hashes in every process and
// on every platform.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "MOR/math/crPoint.h"

#define XXH_STATIC_LINKING_ONLY // the state lives inside the hash object
#include <xxhash.h>

namespace MOR {

inline constexpr uint64_t kHashSeed = 0x12345678;

class HashXXH64 {
public:
	explicit HashXXH64(uint64_t seed = kHashSeed) { XXH64_reset(&m_state, seed); }

	void Update(const void* data, size_t n) { XXH64_update(&m_state, data, n); }
	// The bytes of a fixed-width value (header words and the like).
	template <class T>
	void UpdateValue(const T& value)
	{
		static_assert(std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>);
		Update(&value, sizeof value);
	}
	uint64_t Digest() const { return XXH64_digest(&m_state); }

	// The hash of one block of bytes.
	static uint64_t Of(const void* data, size_t n, uint64_t seed = kHashSeed) { return XXH64(data, n, seed); }

private:
	XXH64_state_t m_state;
};

// The XXH32 of one block of bytes with the engine's seed.
inline uint32_t HashXXH32(const void* data, size_t n) { return XXH32(data, n, uint32_t(kHashSeed)); }

// The XXH64 of a zero-terminated text's bytes (the zero left out) with the
// engine's seed; 0 for null.
inline uint64_t HashCStr(const char* text) { return text ? HashXXH64::Of(text, strlen(text)) : 0; }

// The hash of the point-keyed maps and sets (FlatHashMap's Hash): XXH64 with
// the engine's seed over x, y and z as little-endian int32, in that order. It
// has no per-run seed, so a walk over such a map visits its points in the
// same order in every run.
struct HashPoint {
	uint64_t operator()(const Point& p) const
	{
		uint8_t bytes[12];
		const int32_t values[3] = {p.x, p.y, p.z};
		for (int i = 0; i < 12; ++i)
			bytes[i] = uint8_t(uint32_t(values[i / 4]) >> (8 * (i % 4)));
		return XXH64(bytes, sizeof bytes, kHashSeed);
	}
};

} // namespace MOR
