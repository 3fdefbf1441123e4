#include "BT/cameras/btCamera.h"

#include <atomic>

namespace BT {

namespace {
std::atomic<int64_t> s_targetSize{0};
}

RenderTargetSize MainRenderTargetSize()
{
	const int64_t packed = s_targetSize.load(std::memory_order_relaxed);
	return {int32_t(uint32_t(uint64_t(packed))), int32_t(uint32_t(uint64_t(packed) >> 32))};
}

void SetMainRenderTargetSize(int32_t width, int32_t height)
{
	s_targetSize.store(int64_t(uint64_t(uint32_t(width)) | uint64_t(uint32_t(height)) << 32), std::memory_order_relaxed);
}

} // namespace BT
