// The rain occlusion scene: an orthographic depth-only view from straight
// above the camera over its first bt.RainOcclusionDepth metres.
#include "BT/weather/reRainOcclusion.h"

#include <cfloat>
#include <cstring>
#include <memory>

#include "BT/device/reRenderPass.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btCascadeFit.h"
#include "BT/frame/btFrameSettings.h"
#include "BT/frame/btObjectGather.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btRenderQueue.h"
#include "BT/frame/btScene.h"
#include "BT/frame/btSceneInputs.h"
#include "BT/weather/reRainRenderer.h"
#include "MOR/core/appConfig.h"
#include "MOR/math/crMatrix.h"
#include "MOR/tasks/crTask.h"

namespace BT {

// Draws the objects around the near part of the camera's view into a depth map seen from straight
// above. One scene object is shared by the functions here, and while it is null, gathering and
// recording do nothing. A gather fits the projection, writes the constants and waits until the
// scene's queues are recorded. Recording then hands the upload, clear and draw passes to the
// submission queue in that order, relying on the flags and passes left in the scene.
VEX::LuaInt RainOcclusionFrustumExtrude("bt.RainOcclusionFrustumExtrude", 1000);
VEX::LuaInt RainOcclusionDepth("bt.RainOcclusionDepth", 70);

namespace {

class TRainOcclusionScene final : public TDepthOnlyScene {
public:
	~TRainOcclusionScene() override = default;
	MOR::Matrix4 m_viewProjection = MOR::Matrix4::Identity();
	MOR::Matrix4 m_inverseViewProjection = MOR::Matrix4::Identity();
	uint32_t m_size = 0;
};

std::unique_ptr<TRainOcclusionScene> s_occlusionScene;

// The scene's queues draw into the occlusion map, as the cascades' do into
// their layer; only objects reach it (the scene never takes terrain or
// billboards).
void SetupOcclusionPass(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags)
{
	const auto* occlusion = static_cast<const TRainOcclusionScene*>(scene);
	GFXResource* map = GetRainResources().occlusionMap.get();
	if (flags == kSceneInputBegin && map) {
		TDepthStencilViewDesc depth;
		depth.m_resource = map;
		pass->SetTargets(pass->AddDepthStencil(depth), 0);
		const int32_t size = int32_t(occlusion->m_size);
		pass->SetViewport(TBox{0, 0, 0, size, size, 1}, 0.0f, 1.0f);
		pass->SetRootSignature(SlotsLayoutDepthOnlyObject);
	}
	BindSceneInputs(pass, scene, flags, nullptr);
}

} // namespace

void RainCreateOcclusionScene(uint32_t size)
{
	s_occlusionScene = std::make_unique<TRainOcclusionScene>();
	for (TRenderQueue* queue : s_occlusionScene->queues)
		queue->setupPass = SetupOcclusionPass;
	s_occlusionScene->CreateConstantBuffer();
	s_occlusionScene->flags &= ~1u;
	s_occlusionScene->camera.m_transform.m_scale = 1.0f;
	s_occlusionScene->m_size = size;
}

void RainDestroyOcclusionScene() { s_occlusionScene.reset(); }

uint32_t RainOcclusionFlags() { return s_occlusionScene ? s_occlusionScene->flags : 0; }

bool RainOcclusionMatrix(float (&m)[16])
{
	if (!s_occlusionScene)
		return false;
	// m is a reference to an array, so sizeof m is all 64 bytes and not a pointer's size.
	std::memcpy(m, &s_occlusionScene->m_viewProjection, sizeof m);
	return true;
}

void RainGatherOcclusion(TMainScene& main)
{
	TRainOcclusionScene* scene = s_occlusionScene.get();
	if (!scene)
		return;
	scene->Reset();
	const TCamera& camera = main.camera;
	// An unplaced camera has no view to fit: nothing is drawn.
	if (!camera.IsPlaced())
		return;
	// Depth-only and main-view bits, never the terrain bit.
	scene->flags = 12;
	const float extrude = float(RainOcclusionFrustumExtrude.m_value);
	MOR::Pointf eye = camera.GetEye();
	eye.z += extrude;
	const MOR::Matrix4& P = camera.m_projection;
	const float D = float(RainOcclusionDepth.m_value);
	// Depth after the perspective divide for a point D in front of the camera. With P's last two
	// rows ending in (0, 0.1) and (1, 0), D = 70 gives 0.1 / 70, about 0.0014, and D = 0.1 gives
	// 1, so the box from zD to 1 runs from D back to the near plane.
	const float zD = (D * P.m[2][2] + P.m[2][3]) / (D * P.m[3][2] + P.m[3][3]);
	const float box[6] = {-1, -1, zD, 1, 1, 1};

	MOR::Matrix4 viewProjection, inverse;
	MOR::Matrix4x4Product(viewProjection, camera.m_projection, camera.m_view);
	if (!MOR::InvertMatrix4x4(&inverse, viewProjection))
		inverse = MOR::Matrix4::Identity();
	TFrustum slice;
	FrustumFromBox(slice, box, viewProjection);
	// Detail goes by the plain slice, but culling uses the slice stretched upwards by extrude: an
	// object above the view, such as a roof, is outside the slice yet still covers it.
	scene->lodFrustum = slice;
	const MOR::Pointf up{0, 0, 1};
	BuildCasterVolume(scene->frustum, box, slice, inverse, up, extrude, -FLT_MAX);
	MOR::Box scissor;
	const int32_t size = int32_t(scene->m_size);
	// Fits the scene's camera looking straight down. The constants and matrices below read that
	// camera, so they must follow.
	SetCascadeTightProjection(box, viewProjection, MOR::Pointf{0, 0, -1}, size, 1.0f, true, *scene, scissor);
	WriteSceneCameraConstants(*scene, size, size);
	MOR::MulMatrix4x4(scene->camera.m_view, scene->camera.m_projection, scene->m_viewProjection);
	scene->m_inverseViewProjection = MOR::InvertMatrix4x4NoCheck(scene->m_viewProjection);

	// The objects inside the extruded slice; the gather starts the scene,
	// which records its queues. Waiting helps the render tasks along.
	TObjectGatherTask gather(scene);
	gather.patchQuery = {eye.x, eye.y, 0};
	SubmitGatherTask(gather);
	// gather is a local, so it must finish before the return; the scene is waited for second
	// because the gather starts it.
	MOR::RenderTasks.Wait(&gather);
	MOR::RenderTasks.Wait(scene);
}

void RainRecordOcclusion(TSubmissionQueue& queue)
{
	TRainOcclusionScene* scene = s_occlusionScene.get();
	if (!scene || !queue.m_graph)
		return;
	if (scene->constantBuffer) {
		MOR::RCPtr<TUploadPass> upload(static_cast<TUploadPass*>(queue.m_graph->CreateUploadPass(kQueueGraphics)));
		// Added first so the constants are in place before the draws; if the upload fails, its
		// pass is left out and recording goes on.
		if (upload->UploadBytes(scene->constantBuffer.get(), 0, 0, kSceneConstantBytes, scene->sceneConstants) == S_OK)
			queue.AddPass(MOR::RCPtr<TRenderPass>(upload.get()));
	}
	if (!(scene->flags & kSceneMainView) || !GetRainResources().occlusionMap)
		return;
	// Cleared even when no queue has a pass, so the map does not keep the depth of an earlier
	// frame.
	queue.AddPass(MOR::RCPtr<TRenderPass>(queue.m_graph->CreateClearPass(GetRainResources().occlusionMap, kQueueGraphics)));
	for (TRenderQueue* renderQueue : scene->queues)
		for (const MOR::RCPtr<TGraphicsPass>& pass : renderQueue->passes)
			if (pass)
				queue.AddPass(MOR::RCPtr<TRenderPass>(pass.get()));
}

TSceneDescr* RainOcclusionScene() { return s_occlusionScene.get(); }

} // namespace BT
