// Objects that the GPU may still use after their owner lets them go: the
// submission graph's deferred deletion frees them once no frame in flight
// can use them.
#pragma once
#include <cstdint>

namespace BT {

// Whatever uses the object stamps m_lastUsedFrame with the collecting frame
// number.
class DeferredObject {
public:
	virtual ~DeferredObject() = default;
	uint64_t m_lastUsedFrame = 0;
};

} // namespace BT
