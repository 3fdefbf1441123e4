// The single-pass downsampler as the render device and mip generation see
// it: whether it can build a texture's mips with one compute dispatch (a
// texture that wants generated mips then gets unordered access instead of
// render-target use), and the call that adds its passes. The downsampler
// itself belongs to the post-processing code, which is not in this build:
// the check says no unless replaced, and Record only notes each call so
// that callers can be checked against it.
#pragma once
#include "BT/device/reGFXResource.h"

#include <cstdint>
#include <vector>

namespace BT {

class TSubmissionQueue;

class SinglePassDownsample {
public:
	static bool CanGenerateMips(const GFXResourceDesc& desc);

	using MipCheck = bool (*)(const GFXResourceDesc& desc);
	// Replaces the check; null restores the default.
	static void SetMipCheck(MipCheck check);

	// How a level's texels are reduced: average, minimum, maximum.
	enum EReduceMode : uint32_t { ReduceModeAverage = 0, ReduceModeMin = 1, ReduceModeMax = 2 };

	// Adds the passes that fill levelCount - 1 levels below firstMip of the
	// region; reduce is the mip-generation pass's operation (0 average,
	// 1 minimum, 2 maximum).
	static void Record(TSubmissionQueue* queue, uint8_t queueByte, const MOR::RCPtr<GFXResource>& texture, uint32_t x,
					   uint32_t y, uint32_t firstSlice, uint32_t width, uint32_t height, uint32_t sliceCount,
					   uint32_t firstMip, uint32_t levelCount, uint32_t reduce);

	struct RecordCall {
		TSubmissionQueue* m_queue;
		uint8_t m_queueByte;
		GFXResource* m_texture;
		uint32_t m_x, m_y, m_firstSlice, m_width, m_height, m_sliceCount, m_firstMip, m_levelCount;
		EReduceMode m_mode;
	};
	// The calls of Record since the last take, in call order.
	static std::vector<RecordCall> TakeRecordCalls();
};

} // namespace BT
