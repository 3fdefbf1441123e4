#include "BT/frame/btSplashScreen.h"

#include "BT/device/reRenderDevice.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/frame/btFrameSettings.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/resources/crResourceLua.h"
#include "BT/resources/reTexture.h"

namespace BT {

SplashRect FitSplashImage(int32_t backWidth, int32_t backHeight, int32_t imageWidth, int32_t imageHeight)
{
	SplashRect rect;
	if (imageWidth <= 0 || imageHeight <= 0 || backWidth <= 0 || backHeight <= 0)
		return rect;
	const int64_t w = imageWidth, h = imageHeight, W = backWidth, H = backHeight;
	if (w * H < h * W) {
		rect.m_width = int32_t(w * H / h);
		rect.m_height = backHeight;
	} else {
		rect.m_width = backWidth;
		rect.m_height = int32_t(h * W / w);
	}
	rect.m_left = (backWidth - rect.m_width) / 2;
	rect.m_top = (backHeight - rect.m_height) / 2;
	return rect;
}

void ReportSplashScreenResource(std::vector<uint32_t>& ids)
{
	ids.push_back(MOR::GetResourceManager().GetResourceID(kSplashScreenPath));
}

void DrawHardcodedSplashScreen()
{
	RenderEngine* engine = g_RenderEngine.load();
	RenderDevice* device = g_RenderDevice.load();
	if (!engine || !device || !device->m_graph || !engine->m_swapchain)
		return;
	TSubmissionQueue* queue = device->m_graph->CreateQueue("HardcodedSplashScreen");
	// Loaded on this thread when it is not, so the image is resident (its
	// upload goes to the graph ahead of this frame). A program without the
	// image shows a cleared frame and says nothing.
	MOR::TResourceReference<TTexture> texture =
		MOR::TResourceReference<TTexture>::FromId(MOR::GetResourceManager().GetResourceID(kSplashScreenPath, true));
	engine->m_backBuffer = AcquireBackBuffer(engine->m_swapchain.get());
	if (engine->m_backBuffer)
		queue->AddPass(queue->CreateClearPass(engine->m_backBuffer.get()));
	engine->m_shaderEnv.BeginFrame();
	TTextureInfo info;
	MOR::ResourceEntry* entry = texture.GetEntry();
	const TTexture* image = texture.Get();
	// Without metadata there is no size, and the frame stays cleared.
	if (image && entry && ReadTextureInfo(*entry, info) && engine->m_backBuffer) {
		const GFXResourceDesc& back = engine->m_backBuffer->m_desc;
		const SplashRect rect = FitSplashImage(int32_t(back.m_extent[0]), int32_t(back.m_extent[1]), info.Width, info.Height);
		BlitToBackBufferRect(*queue, image->GetGPUTexture().get(), rect.m_left, rect.m_top, rect.m_width, rect.m_height);
	}
	engine->m_shaderEnv.EndFrame(*queue);
	engine->EndLoadingFrame(queue);
	texture.Release();
}

namespace {

struct SplashScreenReporter {
	SplashScreenReporter() { AddResourceReportCallback("SplashScreen", ReportSplashScreenResource); }
} s_splashScreenReporter;

} // namespace

} // namespace BT
