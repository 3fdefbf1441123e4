// GPU resources: every buffer, texture and swap chain of the renderer is a
// reference-counted GFXResource made by the render device's CreateResource
// from a GFXResourceDesc. The description says what the resource is and how
// it is used; the device decides where its memory comes from. A resource
// without GFXResourceFlagPersistent is transient: it has memory only while
// the submission graph places it for the frames that use it.
#pragma once
#include "MOR/images/crDataFormat.h"
#include "MOR/memory/crRefCounted.h"

#include <cstdint>

namespace BT {

using MOR::EDataFormat;

enum GFXResourceFlag : uint32_t {
	GFXResourceFlagNone = 0,
	GFXResourceFlagPersistent = 1,
	GFXResourceFlagGenerateMips = 2,
	GFXResourceFlagUsageRTV = 4,
	GFXResourceFlagUsageDSV = 8,
	GFXResourceFlagUsageSRV = 16,
	GFXResourceFlagUsageUAV = 32,
	GFXResourceFlagUsageCBV = 64,
	GFXResourceFlagUsageVBV = 128,
	GFXResourceFlagUsageIBV = 256,
	GFXResourceFlagUsagePresent = 512,
	GFXResourceFlagUsageCPURead = 1024,
	GFXResourceFlagUsageCPUWrite = 2048,
	// Upload memory that the processor fills whole before the GPU reads it:
	// the device need not clear it when it is made.
	GFXResourceFlagUncleared = 4096,
};

enum GFXResourceKind : uint32_t {
	kResourceBuffer = 0,
	kResourceTexture1D = 1,
	kResourceTexture2D = 2,
	kResourceTexture3D = 3,
	kResourceCube = 4,
	kResourceSwapchain = 5,
};

// What a resource is; copied by value. The four extents mean, by kind:
//   0 buffer      size in bytes, element stride in bytes
//   1 texture 1D  width, array size, mip count
//   2 texture 2D  width, height, array size, mip count
//   3 texture 3D  width, height, depth, mip count
//   4 cube        width (= height), array size (6 per cube), mip count
//   5 swap chain  the window (a pointer over extents 1-2), -, back-buffer
//                 count, vertical sync (bit 0)
// A mip count of 0 asks for the full chain.
struct GFXResourceDesc {
	uint32_t m_kind = kResourceBuffer;
	uint32_t m_flags = GFXResourceFlagNone;
	union ClearValue {
		float m_color[4];
		struct {
			float m_depth;
			uint8_t m_stencil;
		} m_depthStencil;
	} m_clear{};
	EDataFormat m_format = MOR::fmt_invalid;
	uint32_t m_extent[4] = {};

	// Stores the kind and the default extents of that kind; flags, clear
	// value and format stay as they are. Unknown kinds only store the kind.
	void Init(uint32_t kind);

	// Named views of the extents.
	uint64_t BufferSize() const { return m_extent[0]; }
	uint32_t BufferStride() const { return m_extent[1]; }
	void* Window() const;
	void SetWindow(void* window);
	// The extent that holds the mip count (extent 3 for kinds 1 and 4,
	// extent 4 for kinds 2 and 3); null for the other kinds.
	uint32_t* MipCount();
};

struct D3D12ResourceData;

// A buffer, texture or swap chain. The device part holds its GPU memory;
// it is null for a transient resource until the submission graph places it.
class GFXResource : public MOR::RefCounted {
public:
	explicit GFXResource(const GFXResourceDesc& desc) : m_desc(desc) {}

	GFXResourceDesc m_desc;
	D3D12ResourceData* m_deviceData = nullptr;
};

// How subresource 0 is laid out in an upload or read-back buffer: rows of
// texels (or of 4 x 4 blocks) padded to 256 bytes, the last row unpadded.
struct TUploadFootprint {
	uint64_t m_rowPitch;
	uint64_t m_alignedRowPitch;
	uint64_t m_slicePitch;
	uint64_t m_totalSize;
};
TUploadFootprint GetUploadFootprint(const GFXResourceDesc& desc);

// The DXGI format of a depth view and clear value for a depth-stencil
// format; 0 (unknown) for any other format.
uint32_t GetDepthViewFormat(uint32_t format);

// The full mip chain of a texture: floor(log2 of its largest extent) + 1,
// array sizes and cube faces not counted.
uint32_t FullMipCount(const GFXResourceDesc& desc);

} // namespace BT
