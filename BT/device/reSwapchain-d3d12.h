// The swap chain of a window on the D3D12-shaped interface. It is a resource
// of kind 5 made by the device's CreateResource, and its ISwapchain part
// hands the frame loop one back buffer per frame. Each back buffer carries
// the swap-chain fence value the GPU must reach before the buffer may be
// written again; the submission sets it, acquisition may wait for it.
#pragma once
#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/device/reSubmissionGraph.h"

#include <atomic>
#include <vector>

namespace VEX {
struct AppWindow;
}

namespace BT {

class D3D12Swapchain final : public GFXResource, public ISwapchain {
public:
	D3D12Swapchain(D3D12RenderDevice* device, const GFXResourceDesc& desc);
	~D3D12Swapchain() override;

	// Makes the DXGI swap chain and its back buffers; false leaves the
	// object to be destroyed.
	bool Create();

	TBackBuffer* GetCurrentBuffer() override;
	// Remakes the back buffers for the new description's window, count and
	// format, and keeps that description; false leaves no back buffers.
	bool Resize(const GFXResourceDesc& desc) override;
	// 0 x 0 while there are no back buffers.
	void GetBackBufferSize(uint32_t* width, uint32_t* height) override;
	// Null while there are no back buffers.
	TBackBuffer* AcquireNextBuffer() override;
	void ReleaseBuffer() override;

	D3D12RenderDevice* m_device;
	IDXGISwapChain3* m_swapchain = nullptr;
	std::vector<TBackBuffer> m_buffers;
	int m_current = -1; // -1 while there are no buffers
	std::atomic<int> m_acquired{0}; // acquisitions not yet released
	// Taken from the graph's fence pool for the swap chain's life.
	FencePool::Entry* m_fence = nullptr;

private:
	bool CreateBackBuffers(uint32_t width, uint32_t height);
	void ReleaseBackBuffers();
};

// The size a swap chain of the window gets: the fixed (full-screen) size when
// the window has one, else the client area, else the window's stored size
// when the client area is empty (minimised).
void GetSwapchainWindowSize(const VEX::AppWindow* window, uint32_t* width, uint32_t* height);

} // namespace BT
