// The object arena: the one memory region that holds the game objects and the
// object-pool blocks (colliders, collision list chunks). Records refer to one
// another by 32-bit references, the byte offset of a block from the region's
// base, 0 meaning none; nothing is handed out at the base itself.
//
// The owner of the region installs it once at start-up, before any reference
// is formed; tests install a stand-in region of their own.
#pragma once
#include <cstddef>
#include <cstdint>

namespace VEX {

class ObjectArena {
public:
	// Every offset into the region must fit 32 bits.
	static constexpr uint64_t kMaxSize = uint64_t(1) << 32;

	// Makes [base, base + size) the region. False, leaving the region as it
	// was, when size is beyond kMaxSize: start-up treats that as fatal.
	static bool SetRegion(char* base, size_t size);
	static char* Base() { return s_base; }
	static size_t Size() { return s_size; }

	static uint32_t ToRef(const void* p) { return p ? uint32_t(static_cast<const char*>(p) - s_base) : 0; }
	template <class T = void>
	static T* FromRef(uint32_t ref)
	{
		return ref ? reinterpret_cast<T*>(s_base + ref) : nullptr;
	}

private:
	static inline char* s_base = nullptr;
	static inline size_t s_size = 0;
};

} // namespace VEX
