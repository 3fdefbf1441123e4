/*
 * Hands out a creator for a device kind, of which only the D3D12 one exists here, and clears the
 * global device pointer when that device dies. Callers take the creator and have it make a device
 * for an adapter index. The device's lock guards its map from back buffer to swapchain, which
 * AcquireBackBuffer fills.
 */
#include "BT/reRenderDevice.h"

#include "BT/reRenderDevice-d3d12.h"
#include "BT/reSubmissionGraph.h"

#include <algorithm>

namespace BT {

std::atomic<RenderDevice*> g_RenderDevice{nullptr};

const char* DeviceKindName(uint32_t kind)
{
	static const char* const kNames[kDeviceKindCount] = {"d3d12", "d3d11", "gnm", "agc", "NVN"};
	return kind < kDeviceKindCount ? kNames[kind] : nullptr;
}

void SortAdapters(std::vector<TAdapterDesc>& adapters)
{
	// Stable, so adapters keep their enumeration order within each group: low A, B, low C, D
	// becomes B, D, low A, low C.
	std::stable_partition(adapters.begin(), adapters.end(), [](const TAdapterDesc& a) { return !a.m_lowMemory; });
}

namespace {

template <uint32_t Kind>
class RenderDeviceCreatorImpl;

template <>
class RenderDeviceCreatorImpl<DeviceKindD3D12> final : public RenderDeviceCreator {
public:
	RenderDeviceCreatorImpl()
	{
		m_adapters = EnumerateD3D12Adapters();
		// Sorted once here: the order is stable, so sorting again on every
		// call would change nothing, and callers on other threads read it.
		SortAdapters(m_adapters);
	}
	RenderDevice* CreateDevice(int adapterIndex) override { return new D3D12RenderDevice(adapterIndex); }
};

} // namespace

RenderDeviceCreator* GetRenderDeviceAdapters(uint32_t kind)
{
	if (kind != DeviceKindD3D12)
		return nullptr;
	static RenderDeviceCreatorImpl<DeviceKindD3D12> creator;
	return &creator;
}

RenderDevice::RenderDevice(int adapterIndex) : m_adapterIndex(adapterIndex) {}

RenderDevice::~RenderDevice()
{
	RenderDevice* self = this;
	// Clears the global only if it still names this device; self is a copy because a failed
	// exchange overwrites it.
	g_RenderDevice.compare_exchange_strong(self, nullptr);
	std::lock_guard guard(m_lock);
	m_backBuffers.Clear();
}

void RenderDevice::SetShaderCache(ShaderCache* cache)
{
	m_shaderCache = cache;
	if (m_graph)
		m_graph->SetShaderCache(cache);
}

uint8_t RenderDevice::GetQueueForPass(uint8_t) { return kQueueGraphics; }

MOR::RCPtr<GFXResource> AcquireBackBuffer(GFXResource* swapchain)
{
	RenderDevice* device = g_RenderDevice.load();
	ISwapchain* native = device ? device->GetNativeResource(swapchain) : nullptr;
	TBackBuffer* entry = native ? native->AcquireNextBuffer() : nullptr;
	if (!entry || !entry->m_resource)
		return {};
	MOR::RCPtr<GFXResource> buffer = entry->m_resource;
	std::lock_guard guard(device->m_lock);
	// A buffer that comes round again overwrites its own entry.
	device->m_backBuffers[buffer.get()] = swapchain;
	return buffer;
}

} // namespace BT
