#include "BT/device/reSwapchain-d3d12.h"

#include "MOR/images/reDataFormat.h"
#include "VEX/input/appWindow.h"

#include <algorithm>

namespace BT {

namespace {

// Back buffers are render targets that shaders may read and that present.
constexpr uint32_t kBackBufferFlags =
	GFXResourceFlagPersistent | GFXResourceFlagUsageRTV | GFXResourceFlagUsageSRV | GFXResourceFlagUsagePresent;
static_assert(kBackBufferFlags == 533);

// Flip-model buffers cannot be sRGB: the buffers are made in the linear
// counterpart, and the back-buffer resources keep the sRGB format for their
// views.
DXGI_FORMAT BufferFormat(EDataFormat format)
{
	return DXGI_FORMAT(MOR::DataFormatToDXGI(ToLinearDataFormat(format)).m_typed);
}

} // namespace

void GetSwapchainWindowSize(const VEX::AppWindow* window, uint32_t* width, uint32_t* height)
{
	*width = *height = 0;
	if (!window)
		return;
	const MOR::Point size = VEX::ReportedClientSize(window);
	*width = uint32_t(std::max(size.x, 0));
	*height = uint32_t(std::max(size.y, 0));
}

D3D12Swapchain::D3D12Swapchain(D3D12RenderDevice* device, const GFXResourceDesc& desc)
	: GFXResource(desc), m_device(device)
{
}

D3D12Swapchain::~D3D12Swapchain()
{
	ReleaseBackBuffers();
	SafeRelease(m_swapchain);
	// The fence lives in the graph's pool: it goes back only while the graph
	// is there; a swap chain that outlives its device leaves it alone.
	if (m_fence && g_RenderDevice.load() == m_device && m_device->m_graph)
		m_fence->Release();
}

bool D3D12Swapchain::Create()
{
	auto* window = static_cast<VEX::AppWindow*>(m_desc.Window());
	auto* graph = static_cast<D3D12SubmissionGraph*>(m_device->m_graph.get());
	if (!window || !graph || !m_device->m_factory)
		return false;
	uint32_t width, height;
	GetSwapchainWindowSize(window, &width, &height);
	const MOR::RCPtr<FencePool::Entry> fence = graph->m_fences.Take();
	m_fence = fence.get();
	m_fence->AddRef(); // kept as a raw reference (see the destructor)

	DXGI_SWAP_CHAIN_DESC1 desc{};
	desc.Width = width;
	desc.Height = height;
	desc.Format = BufferFormat(m_desc.m_format);
	desc.SampleDesc = {1, 0};
	desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT | DXGI_USAGE_SHADER_INPUT;
	desc.BufferCount = m_desc.m_extent[2];
	desc.Scaling = DXGI_SCALING_STRETCH;
	desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
	desc.AlphaMode = DXGI_ALPHA_MODE_IGNORE;
	desc.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING;
	IDXGISwapChain1* made = nullptr;
	if (FAILED(m_device->m_factory->CreateSwapChainForHwnd(m_device->Graphics().m_queue, window->m_hwnd, &desc,
														   nullptr, nullptr, &made)))
		return false;
	const HRESULT hr = made->QueryInterface(IID_PPV_ARGS(&m_swapchain));
	made->Release();
	if (FAILED(hr)) {
		m_swapchain = nullptr;
		return false;
	}
	m_device->m_factory->MakeWindowAssociation(window->m_hwnd, DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER);
	return CreateBackBuffers(width, height);
}

bool D3D12Swapchain::CreateBackBuffers(uint32_t width, uint32_t height)
{
	for (uint32_t i = 0; i < m_desc.m_extent[2]; ++i) {
		ID3D12Resource* buffer = nullptr;
		if (FAILED(m_swapchain->GetBuffer(i, IID_PPV_ARGS(&buffer))))
			return false;
		GFXResourceDesc desc;
		desc.m_flags = kBackBufferFlags;
		desc.m_clear = m_desc.m_clear;
		desc.m_format = m_desc.m_format;
		desc.Init(kResourceTexture2D);
		desc.m_extent[0] = width;
		desc.m_extent[1] = height;
		MOR::RCPtr<GFXResource> resource(new D3D12Resource(desc));
		auto* data = new D3D12ResourceData(resource);
		resource->m_deviceData = data;
		data->m_resource = buffer;
		data->m_state = D3D12_RESOURCE_STATE_COMMON; // which is PRESENT
		m_buffers.push_back({resource, 0});
	}
	// One before the buffer DXGI presents next, so that the next acquisition
	// takes that one.
	m_current = int(m_swapchain->GetCurrentBackBufferIndex()) - 1;
	return true;
}

void D3D12Swapchain::ReleaseBackBuffers()
{
	// The device forgets the buffers, so a later resource at the same address
	// is never taken for one of them.
	if (g_RenderDevice.load() == m_device) {
		std::lock_guard guard(m_device->m_lock);
		for (const TBackBuffer& entry : m_buffers)
			m_device->m_backBuffers.Erase(entry.m_resource.get());
	}
	// A back buffer may still be referenced (by a frame), but DXGI gets every
	// buffer back before the buffers are remade.
	for (TBackBuffer& entry : m_buffers)
		if (D3D12ResourceData* data = entry.m_resource->m_deviceData)
			SafeRelease(data->m_resource);
	m_buffers.clear();
	m_current = -1;
}

TBackBuffer* D3D12Swapchain::GetCurrentBuffer()
{
	if (m_acquired.load() > 0 && m_current >= 0 && size_t(m_current) < m_buffers.size())
		return &m_buffers[size_t(m_current)];
	// Each caller gets the empty entry as it should be, whatever an earlier
	// one wrote into it.
	static thread_local TBackBuffer empty;
	empty = TBackBuffer{};
	return &empty;
}

bool D3D12Swapchain::Resize(const GFXResourceDesc& desc)
{
	uint32_t width, height;
	GetSwapchainWindowSize(static_cast<const VEX::AppWindow*>(desc.Window()), &width, &height);
	ReleaseBackBuffers();
	if (!m_swapchain || FAILED(m_swapchain->ResizeBuffers(desc.m_extent[2], width, height, BufferFormat(desc.m_format),
														 DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING)))
		return false;
	m_desc = desc;
	return CreateBackBuffers(width, height);
}

void D3D12Swapchain::GetBackBufferSize(uint32_t* width, uint32_t* height)
{
	*width = *height = 0;
	if (m_buffers.empty())
		return;
	*width = m_buffers[0].m_resource->m_desc.m_extent[0];
	*height = m_buffers[0].m_resource->m_desc.m_extent[1];
}

TBackBuffer* D3D12Swapchain::AcquireNextBuffer()
{
	if (m_buffers.empty())
		return nullptr;
	m_current = (m_current + 1) % int(m_buffers.size());
	TBackBuffer& entry = m_buffers[size_t(m_current)];
	if (D3D12PresentWaitOnAcquire.m_value) {
		ID3D12Fence* fence = m_fence ? m_fence->m_object.m_fence : nullptr;
		if (fence && fence->GetCompletedValue() < entry.m_fenceValue)
			fence->SetEventOnCompletion(entry.m_fenceValue, nullptr);
	}
	m_acquired.fetch_add(1);
	return &entry;
}

void D3D12Swapchain::ReleaseBuffer() { m_acquired.fetch_sub(1); }

MOR::RCPtr<GFXResource> D3D12RenderDevice::CreateSwapchain(const GFXResourceDesc& desc)
{
	MOR::RCPtr<D3D12Swapchain> swapchain(new D3D12Swapchain(this, desc));
	if (!swapchain->Create())
		return {};
	return swapchain;
}

} // namespace BT
