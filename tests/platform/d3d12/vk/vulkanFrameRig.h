// What the frame tests on the processor driver share: the content mounted, a
// headless window with its swap chain and an acquired back buffer, and a
// current render engine with a shader cache over the test device. ReadBack
// runs a queue's passes and reads the back buffer back after them; Stop
// (also run by the destructor) undoes all of it.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>

#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderProgram.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "VEX/input/appWindow.h"
#include "platform/window.h"
#include "tests/BT/device/passRoundTrip.h"

BT::D3D12RenderDevice* GpuTestRenderDevice();

namespace test {

// A camera at eye looking along +y with z up, its aspect that of the image:
// every axis of what it sees moves differently.
inline void PlaceCameraAlongY(BT::TCamera& camera, int32_t width, int32_t height, MOR::Pointf eye)
{
	camera.m_aspect = float(width) / float(height);
	camera.m_fovY = 0.9f;
	camera.m_fovX = 1.4f;
	camera.m_near = 0.5f;
	camera.m_far = 100.0f;
	const float rotation[3][3] = {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
	std::memcpy(camera.m_transform.m_rotation, rotation, sizeof rotation);
	camera.m_transform.m_translation = eye;
	camera.m_transform.m_scale = 1;
	camera.UpdateMatrices();
}

class VulkanFrameRig {
public:
	~VulkanFrameRig() { Stop(); }

	// False (with a failure recorded) when a step did not succeed.
	bool Start(const char* label, int32_t width, int32_t height)
	{
		m_device = GpuTestRenderDevice();
		EXPECT_NE(m_device, nullptr);
		if (!m_device)
			return false;
		m_label = label;
		EXPECT_EQ(FS::Mount("", 0, label, new FS::CWinFS(MIRT_GPU_TEST_DIR "/../../../../content/")), nullptr);
		platform::ShutdownWindowing();
		platform::InitWindowing(true);
		platform::RegisterWindowClass(label, [](const platform::Message&) -> int64_t { return 0; });
		m_window.m_hwnd = platform::CreateWindow(label, platform::kStyleVisible, 0, 0, width, height);
		EXPECT_NE(m_window.m_hwnd, nullptr);
		if (!m_window.m_hwnd)
			return false;
		m_engine = std::make_unique<BT::RenderEngine>();
		const uint32_t model = m_device->m_shaderModel;
		m_engine->m_shaderCache =
			std::make_unique<BT::ShaderCache>([model] { return new BT::D3D12ShaderProgram(model); });
		m_device->SetShaderCache(m_engine->m_shaderCache.get());
		m_engine->m_device = m_device;
		BT::g_RenderEngine.store(m_engine.get());
		BT::GFXResourceDesc desc;
		desc.m_format = m_device->m_backBufferFormat;
		desc.Init(BT::kResourceSwapchain);
		desc.SetWindow(&m_window);
		desc.m_extent[2] = 2;
		m_engine->m_swapchain = m_device->CreateResource(desc);
		EXPECT_NE(m_engine->m_swapchain, nullptr);
		m_swapchain = m_engine->m_swapchain ? m_device->GetNativeResource(m_engine->m_swapchain.get()) : nullptr;
		EXPECT_NE(m_swapchain, nullptr);
		m_backBuffer = m_swapchain ? m_swapchain->AcquireNextBuffer() : nullptr;
		EXPECT_TRUE(m_backBuffer && m_backBuffer->m_resource);
		return m_backBuffer && m_backBuffer->m_resource;
	}

	// The render size and a main view over all of it, by which the
	// post-process stages size their passes.
	void SetRenderSize(int32_t width, int32_t height)
	{
		m_engine->m_renderWidth = width;
		m_engine->m_renderHeight = height;
		m_engine->m_mainView = std::make_unique<BT::TMainView>();
		const int32_t view[6] = {0, 0, 0, width, height, 1};
		std::copy(std::begin(view), std::end(view), m_engine->m_mainView->viewRect);
	}

	BT::D3D12SubmissionGraph* Graph() const { return static_cast<BT::D3D12SubmissionGraph*>(m_device->m_graph.get()); }

	// The back buffer's bytes after the queue's passes; false when they did
	// not arrive within a minute.
	bool ReadBack(BT::D3D12SubmissionQueue& queue, std::string& bytes)
	{
		ReadBackRows result;
		BT::TDownloadRegion region;
		region.m_resource = m_backBuffer->m_resource;
		if (!ReadBackAfter(Graph(), queue, {region}, result))
			return false;
		bytes = result.m_bytes[0];
		return true;
	}

	void Stop()
	{
		if (!m_label)
			return;
		if (m_swapchain && m_backBuffer)
			m_swapchain->ReleaseBuffer();
		m_backBuffer = nullptr;
		m_swapchain = nullptr;
		if (m_engine) {
			m_device->SetShaderCache(nullptr);
			m_engine->m_device = nullptr;
			BT::g_RenderEngine.store(nullptr);
			m_engine.reset();
		}
		if (m_window.m_hwnd)
			platform::DestroyWindow(m_window.m_hwnd);
		m_window.m_hwnd = nullptr;
		platform::ShutdownWindowing();
		FS::UnmountByLabel(m_label);
		m_label = nullptr;
	}

	BT::D3D12RenderDevice* m_device = nullptr;
	std::unique_ptr<BT::RenderEngine> m_engine;
	VEX::AppWindow m_window;
	BT::ISwapchain* m_swapchain = nullptr;
	BT::TBackBuffer* m_backBuffer = nullptr;
	const char* m_label = nullptr;
};

} // namespace test
