// The render device: the one GPU device of the process and the root of the
// renderer. The renderer start-up asks the creator of a device kind for its
// adapter list, creates a device on one adapter, makes it the current device
// (g_RenderDevice) and runs its Init; every other part of the renderer
// reaches it through that pointer until shutdown destroys it.
//
// Queues are named by a byte whose top two bits select the queue: 0x40
// Graphics, 0x80 Compute, 0xC0 Copy (0x00-0x3F: none). Passes carry the same
// byte; the device maps a requested one with GetQueueForPass.
#pragma once
#include "BT/device/reGFXResource.h"
#include "MOR/core/crFlatHashMap.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace BT {

// Device kinds: their names appear in file names and the start-up's choice
// of graphics interface. Only kind 0 has a creator.
enum EDeviceKind : uint32_t {
	DeviceKindD3D12 = 0,
	DeviceKindD3D11 = 1,
	DeviceKindGNM = 2,
	DeviceKindAGC = 3,
	DeviceKindNVN = 4,
};
inline constexpr uint32_t kDeviceKindCount = 5;
// "d3d12", "d3d11", "gnm", "agc", "NVN"; null for other kinds.
const char* DeviceKindName(uint32_t kind);

enum EShaderModel : uint32_t {
	ShaderModelGLSL410 = 0,
	ShaderModelGLSL450 = 1,
	ShaderModelHLSL5_0 = 2,
	ShaderModelHLSL5_1 = 3,
	ShaderModelHLSL6_0 = 4,
	ShaderModelPSSL = 5,
};

inline constexpr uint8_t kQueueGraphics = 0x40;
inline constexpr uint8_t kQueueCompute = 0x80;
inline constexpr uint8_t kQueueCopy = 0xC0;
inline constexpr uint8_t kQueueMask = 0xC0;

// Bits of the per-format capability byte.
inline constexpr uint8_t kFormatTypedUavLoad = 1;
inline constexpr uint8_t kFormatTypedUavStore = 2;

// One entry of an adapter list.
struct TAdapterDesc {
	std::string m_name; // UTF-8
	uint32_t m_vendorId = 0;
	uint32_t m_deviceId = 0;
	uint64_t m_luid = 0; // low part, then high part shifted by 32
	uint64_t m_videoMemory = 0; // dedicated, in bytes
	bool m_lowMemory = false;   // at most 512 MiB of dedicated memory
};
inline constexpr uint64_t kLowVideoMemory = 0x20000000;

// Adapters without the low-memory flag first; enumeration order otherwise.
void SortAdapters(std::vector<TAdapterDesc>& adapters);

class RenderDevice;

// The creator of one device kind, with that kind's adapter list.
class RenderDeviceCreator {
public:
	virtual ~RenderDeviceCreator() = default;
	// A new device for an adapter of the list, not yet initialised.
	virtual RenderDevice* CreateDevice(int adapterIndex) = 0;

	std::vector<TAdapterDesc> m_adapters;
};

// The creator of a device kind, its adapter list built on first use (once per
// process) and sorted on every call; null for every kind but 0.
RenderDeviceCreator* GetRenderDeviceAdapters(uint32_t kind);

// A back buffer of a swap chain: the resource, and the swap-chain fence value
// that the GPU must reach before the buffer may be written again.
struct TBackBuffer {
	MOR::RCPtr<GFXResource> m_resource;
	uint64_t m_fenceValue = 0;
};

// The device side of a swap-chain resource (kind 5).
class ISwapchain {
public:
	// The acquired entry while an acquisition is not yet released, else an
	// empty entry.
	virtual TBackBuffer* GetCurrentBuffer() = 0;
	virtual bool Resize(const GFXResourceDesc& desc) = 0;
	virtual void GetBackBufferSize(uint32_t* width, uint32_t* height) = 0;
	virtual TBackBuffer* AcquireNextBuffer() = 0;
	virtual void ReleaseBuffer() = 0;

protected:
	~ISwapchain() = default;
};

class TSubmissionGraph;
class ShaderCache;

struct TDeviceLimit {
	uint32_t m_values[3];
};

class RenderDevice {
public:
	RenderDevice(const RenderDevice&) = delete;
	RenderDevice& operator=(const RenderDevice&) = delete;
	// Clears g_RenderDevice when it is this device.
	virtual ~RenderDevice();

	virtual bool Init() = 0;
	// Returns when every queue has finished the work submitted so far.
	virtual void WaitForGpuIdle() = 0;
	virtual void SetShaderCache(ShaderCache* cache);
	virtual uint8_t GetQueueForPass(uint8_t requested);
	// Null on failure.
	virtual MOR::RCPtr<GFXResource> CreateResource(const GFXResourceDesc& desc) = 0;
	// The swap chain's device side for a swap-chain resource; null for any
	// other resource.
	virtual ISwapchain* GetNativeResource(GFXResource* resource) = 0;

	std::unique_ptr<TSubmissionGraph> m_graph; // made at the end of Init
	ShaderCache* m_shaderCache = nullptr;
	uint32_t m_kind = DeviceKindD3D12;
	uint32_t m_shaderModel = ShaderModelGLSL410;
	std::string m_gpuDescription;
	std::string m_driverVersion;
	std::string m_driverPackageVersion;
	EDataFormat m_depthFormat = MOR::fmt_invalid;
	EDataFormat m_renderTargetFormat = MOR::fmt_invalid;
	EDataFormat m_backBufferFormat = MOR::fmt_invalid;
	uint32_t m_videoMemoryMB = 0;
	bool m_uma = false;
	bool m_float16 = false;
	bool m_conservativeRasterization = false;
	// Only the last value of the sixth record is read elsewhere: the limit
	// that mip generation by compute compares with 8 and 14.
	TDeviceLimit m_limits[6] = {};
	uint8_t m_formatCaps[MOR::kDataFormatCount] = {}; // kFormatTypedUav* bits
	int m_adapterIndex;

	// Guards the back-buffer map only.
	std::mutex m_lock;
	// Acquired back buffer -> the swap-chain resource it belongs to.
	MOR::FlatHashMap<GFXResource*, GFXResource*> m_backBuffers;

protected:
	explicit RenderDevice(int adapterIndex);
};

// The current render device, or null.
extern std::atomic<RenderDevice*> g_RenderDevice;

// Takes the swap chain's next back buffer (a reference for the caller) and
// records which swap chain it belongs to; null when there is none.
MOR::RCPtr<GFXResource> AcquireBackBuffer(GFXResource* swapchain);

} // namespace BT
