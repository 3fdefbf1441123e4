// The single-pass downsampler: one compute dispatch of
// "SinglePassDownsample.fx" builds up to twelve levels of a shader-writable
// texture. Each work group reduces one 64 x 64 tile; a module-wide buffer of
// 1024 atomic counters (one per array slice) lets the last group of a slice
// finish the small levels. The render device asks whether a texture
// qualifies when it is made with generated mips (yes: unordered access, no:
// the render-target path), and the mip-generation pass asks again before
// calling Record.
#pragma once
#include "BT/device/reGFXResource.h"

#include <cstdint>
#include <vector>

namespace BT {

struct ShaderDefine;
class TSubmissionQueue;

inline constexpr char kSinglePassDownsampleShader[] = "SinglePassDownsample.fx";
// 1024 counters of 32 bits.
inline constexpr uint32_t kSinglePassDownsampleCounterBytes = 4096;
// Tiles are 64 x 64 texels of the source level.
inline constexpr uint32_t kSinglePassDownsampleTileShift = 6;
// At most this many levels are built by one dispatch.
inline constexpr uint32_t kSinglePassDownsampleMaxMips = 12;

// Whether one dispatch can build the mips of a texture of the description:
// "bt.SinglePassDownsampleEnable" on, the device allowing at least 8
// unordered-access views a dispatch, the size within the tile grid, typed
// loads and stores of the format on the device and in the format table, and
// no integer component of 24 bits or more.
bool CanSinglePassDownsample(const GFXResourceDesc& desc);

// The program variant: format << 7 | (components - 1) << 5 | type class |
// reduction bits (0 average, 2 minimum, 4 maximum).
uint32_t SinglePassDownsampleVariant(uint32_t format, uint32_t reduceBits);
// The define table of the shader, built on first use and closed by an
// all-zero entry.
const ShaderDefine* SinglePassDownsampleDefines();

// Makes the counter buffer, unless there is one, and adds the upload that
// zeroes it to the queue (late engine start-up); the buffer, or null before;
// its release at shutdown, before the device goes. A dispatch needs it: a
// null view in its place leaves the whole view table undefined.
void CreateSinglePassDownsampleCounters(TSubmissionQueue& queue);
MOR::RCPtr<GFXResource> GetSinglePassDownsampleCounters();
void ReleaseSinglePassDownsampleCounters();

class SinglePassDownsample {
public:
	// CanSinglePassDownsample, unless a test replaced the check.
	static bool CanGenerateMips(const GFXResourceDesc& desc);

	using MipCheck = bool (*)(const GFXResourceDesc& desc);
	// Replaces the check; null restores the real one.
	static void SetMipCheck(MipCheck check);

	// How a level's texels are reduced: average, minimum, maximum.
	enum EReduceMode : uint32_t { ReduceModeAverage = 0, ReduceModeMin = 1, ReduceModeMax = 2 };

	// Adds the compute pass that fills the levels firstMip + 1 .. firstMip + n
	// of the region from level firstMip, n = levelCount - 1, or with a
	// levelCount of 0 as many as the region's larger side allows (at most
	// 12); reduce is the mip-generation pass's operation (0 average,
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
