/*
 * Prepares the main view, applies changed settings, and adds the frame's scene and post-process
 * passes to a submission queue. PrepareMainView fills the main scene's camera, jitter, viewport
 * and constant block; UpdateFrameSettings then brings the size-dependent features up to date, and
 * the two record functions add the passes. State is shared through the engine in g_RenderEngine
 * and the callbacks in g_FrameFeatures. A change of render targets found in PrepareMainView is
 * kept in m_targetsRecreated until UpdateFrameSettings takes it. The order of AddPass calls sets
 * the frame's order, so the record functions place clears and copies with care.
 */
#include "BT/frame/btFrameSettings.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reResourceViews.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btFrameConstants.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btPixelRequest.h"
#include "BT/frame/btFrameUtils.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "BT/shaders/btPipelineState.h"
#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderRegistry.h"
#include "BT/shaders/reShaderEnv.h"
#include "VEX/world/geViews.h"

namespace BT {

// Alternates between 0 and 1, flipped by each UpdateFrameSettings call that finds an engine.
std::atomic<uint32_t> g_FrameParity{0};

namespace {

// Bit 0 of the variant key chooses the back-buffer blit.
constexpr ShaderDefine kBlitDefineTable[] = {
	{"MAIN_RT_COPY", {0, 0}, {1, 0}, "1"},
	{"MAIN_RT_COPY", {1, 0}, {1, 0}, "0"},
	{"BACK_BUFFER", {0, 0}, {1, 0}, "0"},
	{"BACK_BUFFER", {1, 0}, {1, 0}, "1"},
	{nullptr, {0, 0}, {0, 0}, nullptr},
};

// Runs during static initialisation. BlitProgram puts the same name and table into its key, so the
// two places must be changed together.
const ShaderSetProviderToken s_blitShaders = RegisterShaderSetProvider(
	[](ShaderRegistry& registry) { registry.Insert(MOR::StrID(kBlitShader), kBlitDefineTable); });

// A texture's size by its kind: buffers a row, cubes square, swap chains
// and others a single texel.
void BlitTextureSize(const GFXResource* texture, float& width, float& height)
{
	// A null texture also counts as one texel, which gives callers a divisor other than zero.
	width = height = 1;
	if (!texture)
		return;
	const GFXResourceDesc& desc = texture->m_desc;
	switch (desc.m_kind) {
	case kResourceBuffer: width = float(desc.m_extent[0]); break;
	case kResourceTexture1D:
	case kResourceTexture2D:
	case kResourceTexture3D:
		width = float(desc.m_extent[0]);
		height = float(desc.m_extent[1]);
		break;
	case kResourceCube: width = height = float(desc.m_extent[0]); break;
	default: break;
	}
	// The second extent of a 1D texture is its array size.
	if (desc.m_kind == kResourceTexture1D)
		height = 1;
}

// The blit program of the variant: shared lock first, exclusive to create.
ProgramHandle* BlitProgram(uint64_t variant)
{
	RenderEngine* engine = g_RenderEngine.load();
	if (!engine || !engine->m_shaderCache)
		return nullptr;
	// The variant goes into the first flag word, where the define table tests it: variant 1 yields
	// MAIN_RT_COPY 0 and BACK_BUFFER 1, variant 0 the reverse.
	ProgramKey key;
	key.flags[0] = variant;
	key.defines = kBlitDefineTable;
	key.name = MOR::StrID(kBlitShader);
	return engine->m_shaderCache->GetProgram(key, NeutralRenderStateKey());
}

TSubmissionGraph* FrameSettingsGraph(TSubmissionQueue& queue)
{
	// The queue's own graph wins over the device's. The result is null when neither exists, so
	// callers test it before creating a pass.
	if (queue.m_graph)
		return queue.m_graph;
	RenderDevice* device = g_RenderDevice.load();
	return device ? device->m_graph.get() : nullptr;
}


// Writes a member of the scene's view constant block, up to its size.
void PutMainViewConstant(TSceneDescr& scene, const char* member, const void* data, size_t bytes)
{
	// A name absent from the layout is skipped silently. Data shorter than the slot leaves the
	// rest of the slot as it was, and longer data is cut off.
	if (const ConstantSlot* slot = ViewConstantLayout.Find(MOR::StrID(member).m_id))
		std::memcpy(scene.sceneConstants + slot->m_offset, data, std::min(size_t(slot->m_size), bytes));
}

// Both slots lie in the same block, hence memmove, which allows overlap. Nothing is copied unless
// both names are in the layout.
void CopyMainViewConstant(TSceneDescr& scene, const char* from, const char* to)
{
	const ConstantSlot* source = ViewConstantLayout.Find(MOR::StrID(from).m_id);
	const ConstantSlot* target = ViewConstantLayout.Find(MOR::StrID(to).m_id);
	if (source && target)
		std::memmove(scene.sceneConstants + target->m_offset, scene.sceneConstants + source->m_offset,
					 size_t(std::min(source->m_size, target->m_size)));
}

// The main scene's camera constants from its camera, jitter and render
// scale. With motion vectors the "Motion" members first take what the block
// held for the last frame, which the shaders compare against.
void WriteMainViewConstants(TMainScene& scene, int32_t renderWidth, int32_t renderHeight, bool motionVectors)
{
	// These copies must come before WriteSceneCameraConstants overwrites their sources. The block
	// itself is the history, so it has to survive from frame to frame, and a second call with the
	// same camera would make the previous and current values equal, hiding the motion.
	if (motionVectors) {
		CopyMainViewConstant(scene, "ViewProjection", "ViewProjectionMotion");
		CopyMainViewConstant(scene, "EyePosWorld", "EyePosWorldMotion");
	}
	WriteSceneCameraConstants(scene, renderWidth, renderHeight);
	// JitterCancel is a fraction of the render size, while the two offsets below are in pixels.
	PutMainViewConstant(scene, "JitterCancel", scene.jitterDelta, sizeof scene.jitterDelta);
	PutMainViewConstant(scene, "JitterOffset", scene.jitter, sizeof scene.jitter);
	PutMainViewConstant(scene, "JitterOffsetMotion", scene.previousJitter, sizeof scene.previousJitter);
	PutMainViewConstant(scene, "RTSizeRatio", scene.renderScale, sizeof scene.renderScale);
}

} // namespace

GFXResource* CurrentBackBuffer(RenderEngine& engine)
{
	// A back buffer set on the engine takes precedence over the swap chain. Otherwise the current
	// buffer is looked up on each call, as it changes with presentation. The returned pointer
	// carries no reference, so a caller that keeps it must take one.
	if (engine.m_backBuffer)
		return engine.m_backBuffer.get();
	if (!engine.m_device || !engine.m_swapchain)
		return nullptr;
	ISwapchain* swapchain = engine.m_device->GetNativeResource(engine.m_swapchain.get());
	TBackBuffer* buffer = swapchain ? swapchain->GetCurrentBuffer() : nullptr;
	return buffer ? buffer->m_resource.get() : nullptr;
}

void AddRecordedPasses(TSubmissionQueue& queue, const TRenderQueue* renderQueue)
{
	if (!renderQueue)
		return;
	// Passes are added in recorded order and empty entries are skipped. The render queue's list is
	// not changed.
	for (const MOR::RCPtr<TGraphicsPass>& pass : renderQueue->passes)
		if (pass)
			queue.AddPass(MOR::RCPtr<TRenderPass>(pass.get()));
}

void AddClear(TSubmissionQueue& queue, GFXResource* target)
{
	// Unlike the blits, this does not fall back to the device's graph: a queue without its own
	// graph gets no clear.
	if (target && queue.m_graph)
		queue.AddPass(queue.CreateClearPass(target));
}

void WriteSceneCameraConstants(TSceneDescr& scene, int32_t renderWidth, int32_t renderHeight)
{
	const TCamera& camera = scene.camera;
	MOR::Matrix4 viewProjection, inverse;
	// The projection is the left factor and the view the right one. The inverse is taken from this
	// product, so both constants describe the same transform.
	MOR::Matrix4x4Product(viewProjection, camera.m_projection, camera.m_view);
	// A product that cannot be inverted gives a default matrix instead of the output of a failed
	// inversion.
	if (!MOR::InvertMatrix4x4(&inverse, viewProjection))
		inverse = {};
	// Built from the camera's transform, not by inverting m_view, so the transform and the view
	// matrix must be in step when this runs.
	const MOR::Matrix4 viewInverse = camera.m_transform.ToMatrix(false);
	PutMainViewConstant(scene, "View", &camera.m_view, sizeof(MOR::Matrix4));
	PutMainViewConstant(scene, "ViewInverse", &viewInverse, sizeof(MOR::Matrix4));
	PutMainViewConstant(scene, "ViewProjection", &viewProjection, sizeof(MOR::Matrix4));
	PutMainViewConstant(scene, "Projection", &camera.m_projection, sizeof(MOR::Matrix4));
	PutMainViewConstant(scene, "ViewProjectionInverse", &inverse, sizeof(MOR::Matrix4));
	const MOR::Pointf eye = camera.GetEye(), forward = camera.GetAxis(2);
	const float eyePos[3] = {eye.x, eye.y, eye.z}, eyeAt[3] = {forward.x, forward.y, forward.z};
	PutMainViewConstant(scene, "EyePosWorld", eyePos, sizeof eyePos);
	PutMainViewConstant(scene, "EyeAt", eyeAt, sizeof eyeAt); // the direction looked along
	const float size[2] = {float(renderWidth), float(renderHeight)};
	PutMainViewConstant(scene, "RTSize", size, sizeof size);
}

namespace {

// The back-buffer variant of the blit: source sampled at Start + pixel *
// Scale (constants), over the whole back buffer or only the box.
void AddBackBufferBlit(TSubmissionQueue& queue, TSubmissionGraph& graph, RenderEngine& engine, GFXResource* backBuffer,
					   const MOR::RCPtr<GFXResource>& source, const float (&constants)[4], const char* marker,
					   const TBox* box)
{
	MOR::RCPtr<TRenderPass> made = graph.CreateGraphicsPass();
	auto* pass = static_cast<TGraphicsPass*>(made.get());
	if (!pass)
		return;
	pass->BeginMarker(marker);
	pass->SetRootSignature(SlotsLayoutMiscGraphics);
	TRenderTargetBinding target;
	target.m_resource = MOR::RCPtr<GFXResource>(backBuffer);
	target.m_format = engine.m_device ? uint32_t(engine.m_device->m_backBufferFormat) : 0u;
	pass->SetTargets(0, pass->AddRenderTargets(&target, 1));
	// Without a box this function sets neither viewport nor scissor. With one, both are set, so
	// the triangle is stretched over the box and cut off at its edges.
	if (box) {
		pass->SetViewport(*box, 0.0f, 1.0f);
		pass->SetScissor(*box);
	}
	const TTextureViewDesc input{source};
	pass->SetTable(TableShaderResources, 3, pass->AddShaderResourceViews(&input, 1));
	const MOR::RCPtr<GFXResource> buffer = queue.UploadBuffer(constants, sizeof constants, kQueueGraphics);
	// One upload serves both root slots, so the two bindings see the same four constants.
	pass->SetRootConstantBuffer(0, TSubresourceBinding(buffer, 0, 0));
	pass->SetRootConstantBuffer(1, TSubresourceBinding(buffer, 0, 0));
	pass->SetProgram(BlitProgram(kBlitBackBufferVariant));
	// Three vertices and no vertex buffer set on this pass: a single triangle whose positions the
	// program must derive from the vertex index.
	pass->Draw(3, 0, 1, 0);
	pass->EndMarker();
	queue.AddPass(std::move(made));
}

} // namespace

const ShaderDefine* BlitDefines() { return kBlitDefineTable; }

int32_t ComputeParticleSpawnScale(int64_t budget, int64_t count)
{
	// The scale is fixed-point with 4096 as one. This test also catches a zero count under a zero
	// or positive budget, so the division below runs only with count greater than budget and
	// budget greater than zero.
	if (count <= budget)
		return 4096;
	// A negative budget asks for no particles at all.
	if (budget <= 0)
		return 0;
	// Adding half the count rounds to nearest: budget 2000 and count 3000 give 8193500 / 3000 =
	// 2731, where plain division would give 2730.
	return int32_t((budget * 4096 + count / 2) / count);
}

void ComputeViewportRect(const float (&rect)[4], int32_t width, int32_t height, int32_t (&out)[4])
{
	// The rectangle holds left, top, right and bottom as fractions of the size. If either axis is
	// reversed, the whole target is used for both. For example {0.25, 0, 0.75, 1} at 1920 x 1080
	// gives {480, 0, 1440, 1080}. Equal edges are not reversed and give an empty rectangle;
	// fractions outside 0 to 1 are not limited to the target.
	const bool inverted = rect[0] > rect[2] || rect[1] > rect[3];
	const float x0 = inverted ? 0 : rect[0], y0 = inverted ? 0 : rect[1];
	const float x1 = inverted ? 1 : rect[2], y1 = inverted ? 1 : rect[3];
	const float size[4] = {float(width), float(height), float(width), float(height)};
	const float edges[4] = {x0, y0, x1, y1};
	for (int i = 0; i < 4; ++i) {
		// Out of range (or not a number) an edge clamps to the 32-bit range.
		const double pixel = std::round(double(size[i]) * edges[i]);
		// Only NaN differs from itself, and it becomes 0. The clamp comes before the cast because
		// converting an out-of-range double to int32_t is undefined.
		out[i] = pixel == pixel ? int32_t(std::clamp(pixel, -2147483648.0, 2147483647.0)) : 0;
	}
}

void UpdateParticleBudget()
{
	RenderEngine* engine = g_RenderEngine.load();
	if (!engine)
		return;
	// The larger of the two maxima caps the target: target 50000 with maxima 40000 and 10000 gives
	// 40000.
	const int64_t budget = std::min<int64_t>(TargetParticles.m_value,
											 std::max<int64_t>(MaxParticles.m_value, MaxDecalParticles.m_value));
	// Reading and resetting in one atomic step loses no particles counted at the same moment by
	// another thread. The count therefore covers the time since the previous call, and the scale
	// stored below reacts to it afterwards.
	const int32_t count = engine->m_viewParticleCount.exchange(0);
	engine->m_particleSpawnScale.store(ComputeParticleSpawnScale(budget, count));
}

// --- The main view -------------------------------------------------------------------

void RenderEngine::UpdateViewportRect()
{
	// The full target is the default when there is no view set.
	float rect[4] = {0, 0, 1, 1};
	if (VEX::ViewSet* views = VEX::g_ViewSet) {
		const VEX::TView& view = views->View(m_viewIndex);
		std::copy(std::begin(view.m_viewport), std::end(view.m_viewport), rect);
	}
	ComputeViewportRect(rect, m_renderWidth, m_renderHeight, m_viewportRect);
}

void RenderEngine::CopyDisplayGamma()
{
	// Compares with the last copied value instead of using the setting's changed flag. The setting
	// is in thousandths, so 2200 becomes 2.2.
	if (DisplayGamma.m_value == m_displayGammaCopied)
		return;
	m_displayGammaCopied = DisplayGamma.m_value;
	m_displayGamma = float(DisplayGamma.m_value) / 1000.0f;
}

void RenderEngine::UpdateRefractionTargets(bool force)
{
	// A forced call ignores the changed flag, because the targets depend on the render size as
	// well as on the setting.
	if (!force) {
		if (!RefractionRenderTargetSize.m_changed)
			return;
		RefractionRenderTargetSize.m_changed = false;
	}
	if (!m_device)
		return;
	const int64_t percent = RefractionRenderTargetSize.m_value;
	GFXResourceDesc color;
	// CopyMainSceneColor fills this texture through BlitCompute, which writes by unordered access;
	// later passes can read it as a shader resource.
	color.m_flags = GFXResourceFlagUsageSRV | GFXResourceFlagUsageUAV;
	color.m_format = m_device->m_renderTargetFormat;
	color.Init(kResourceTexture2D);
	// The product is 64-bit so it cannot overflow, and a side never falls below one texel. At 50
	// percent, 1920 becomes 960.
	color.m_extent[0] = uint32_t(std::max<int64_t>(int64_t(m_renderWidth) * percent / 100, 1));
	color.m_extent[1] = uint32_t(std::max<int64_t>(int64_t(m_renderHeight) * percent / 100, 1));
	m_refractionColor = m_device->CreateResource(color);
	GFXResourceDesc depth;
	// Made like "#depth", which it copies.
	depth.m_flags = GFXResourceFlagUsageDSV | GFXResourceFlagUsageSRV;
	depth.m_format = m_device->m_depthFormat;
	depth.Init(kResourceTexture2D);
	// The depth copy keeps the full render size whatever the percentage, since it is filled by a
	// plain memory copy that cannot scale.
	depth.m_extent[0] = uint32_t(std::max(m_renderWidth, 1));
	depth.m_extent[1] = uint32_t(std::max(m_renderHeight, 1));
	m_refractionDepth = m_device->CreateResource(depth);
}

void RenderEngine::PrepareMainView()
{
	if (m_renderObjCache)
		m_renderObjCache->EvictUnused(m_completedFrameStamp.load());
	const uint64_t pending = TakeInvalidation();
	// The low 16 bits are classes, the next 16 are classes to recreate, and the upper 32 are
	// state. A class to recreate is also marked invalid: pending 0x00020001 gives m_recreate 2 and
	// m_classes 3.
	m_frameInvalidation.m_classes = uint16_t(pending | pending >> 16);
	m_frameInvalidation.m_recreate = uint16_t(pending >> 16);
	m_frameInvalidation.m_state = uint32_t(pending >> 32);

	UpdateFrameCamera();
	UpdateViewportRect();
	// The scene passes take their viewport from the main-view record: left
	// it empty they would draw nothing.
	if (m_mainView) {
		const int32_t* rect = m_viewportRect;
		// Left, top, front, right, bottom, back, with a depth of one layer.
		const int32_t box[6] = {rect[0], rect[1], 0, rect[2], rect[3], 1};
		std::copy(std::begin(box), std::end(box), m_mainView->viewRect);
	}
	UpdateFrameConstants();
	if (UpdateRenderTargets())
		m_targetsRecreated = true;

	if (m_mainView && m_mainView->scene) {
		TMainScene& scene = *m_mainView->scene;
		// A plain assignment that drops the previous frame's flags, so a flag set before this
		// point is lost. The gather flags are added further down.
		scene.flags = kSceneMain | kSceneMainView;
		scene.camera = m_frameCamera;
		scene.frustum.FromCamera(scene.camera);
		const RenderTargetSize back = BackBufferSize();
		// Render size over back-buffer size, for example 1280 / 1920 = 0.667. An empty back buffer
		// gives 1 and avoids a division by zero.
		scene.renderScale[0] = back.width ? float(m_renderWidth) / float(back.width) : 1.0f;
		scene.renderScale[1] = back.height ? float(m_renderHeight) / float(back.height) : 1.0f;
		const float width = float(m_renderWidth), height = float(m_renderHeight);
		if (m_upscaler && MotionVectorShadersCancelJitter.m_value && width > 0 && height > 0) {
			// The scaling takes the camera jitter as clip-space units, two across the target, and
			// turns it into pixels; y is negated because rows run downwards. A jitter of 0.001 at
			// 1920 x 1080 gives 0.96 and -0.54 pixels. The delta is divided by the size again,
			// leaving a fraction of the target.
			scene.jitter[0] = m_frameCamera.m_jitter[0] * 0.5f * width;
			scene.jitter[1] = m_frameCamera.m_jitter[1] * -0.5f * height;
			scene.previousJitter[0] = m_previousJitter[0] * 0.5f * width;
			scene.previousJitter[1] = m_previousJitter[1] * -0.5f * height;
			scene.jitterDelta[0] = (scene.jitter[0] - scene.previousJitter[0]) / width;
			scene.jitterDelta[1] = (scene.jitter[1] - scene.previousJitter[1]) / height;
		} else {
			// Zeroed explicitly, because the fields persist and the constants below are written
			// from them in either case.
			scene.jitter[0] = scene.jitter[1] = scene.previousJitter[0] = scene.previousJitter[1] = 0;
			scene.jitterDelta[0] = scene.jitterDelta[1] = 0;
		}
		// Reads the camera, jitter and render scale, so it has to follow their assignment above.
		WriteMainViewConstants(scene, m_renderWidth, m_renderHeight, m_upscaler != nullptr);
		scene.flags |= kSceneGathered | SceneGatherFlags();
		// Half the view's width at unit distance: a horizontal angle of 90 degrees gives 1.
		const float viewScale = std::tan(m_frameCamera.m_fovX * 0.5f);
		for (TRenderQueue* queue : scene.queues)
			if (queue)
				queue->viewScale = viewScale;
	}
	// Outside the scene test, so the particle count is reset even when there is no main view.
	UpdateParticleBudget();
}

void UpdateFrameSettings(TSubmissionQueue& queue)
{
	RenderEngine* engine = g_RenderEngine.load();
	if (!engine)
		return;
	if (DebugPixelDensity.m_changed) {
		DebugPixelDensity.m_changed = false;
		DestroyAllRenderObjs();
	}
	g_FrameParity.fetch_xor(1);

	FrameFeatures& features = g_FrameFeatures;
	features.m_updateEnvironmentMaps(queue);
	// The single | evaluates both sides. With || a true first operand would skip the exchange, and
	// the leftover flag would report the same change again on the next frame.
	const bool targetsChanged = engine->UpdateRenderTargets() | std::exchange(engine->m_targetsRecreated, false);
	features.m_updateShadowmap(targetsChanged);
	features.m_updateDeferredShading(targetsChanged);
	features.m_updateUILayer(targetsChanged);
	features.m_setupAutoExposure();
	features.m_updateSubsurfaceScattering(queue, targetsChanged);
	features.m_updateColorGrading(queue);
	features.m_setupLocalLights();
	features.m_particleFrameStep(queue);
	features.m_finishCompletedReloadBatch();
	features.m_updateRainSettings(queue, engine->m_upscaler != nullptr);

	// New render targets force new refraction targets, as these are sized from the render size.
	engine->UpdateRefractionTargets(targetsChanged);
	engine->CopyDisplayGamma();
	features.m_storeCameraCursor();

	engine->m_scriptRenderWidth = engine->m_renderWidth;
	EnablePostprocess.m_changed = false;
	engine->m_postProcessEnabled = EnablePostprocess.m_value != 0;
	// With post-processing off, the registers and the build are skipped. m_postProcessDirty stays
	// set, so a rebuild requested meanwhile happens once it is on again.
	if (!engine->m_postProcessEnabled)
		return;
	// Set anew on each pass through here, since the swap chain's current buffer changes, and
	// before the build below.
	features.m_setExternalRegister("#BackBuffer", CurrentBackBuffer(*engine));
	if (TemporalUpscaler* upscaler = engine->m_upscaler.get()) {
		features.m_setExternalRegister("#MotionVectors", upscaler->m_motionVectors.get());
		features.m_setExternalRegister("#ReactiveMask", upscaler->m_reactiveMask.get());
		features.m_setExternalRegister("#TransparentMask", upscaler->m_transparentMask.get());
	}
	// The callback comes last and is not asked when an earlier condition already holds, so it
	// cannot be relied on to run in each frame.
	if (!engine->m_postProcessBuilt || engine->m_postProcessDirty || targetsChanged ||
		features.m_postProcessRebuildWanted()) {
		features.m_buildPostProcess();
		engine->m_postProcessBuilt = true;
		engine->m_postProcessDirty = false;
	}
}

// --- Recording -----------------------------------------------------------------------

void RecordMainScene(TSubmissionQueue& queue)
{
	RenderEngine* engine = g_RenderEngine.load();
	if (!engine || !engine->m_mainView || !engine->m_mainView->scene)
		return;
	TMainScene& scene = *engine->m_mainView->scene;
	FrameFeatures& features = g_FrameFeatures;
	const RenderTargetSize back = BackBufferSize();
	features.m_recordRainMainScene(queue, back.width, back.height);
	// These targets exist only with an upscaler. They are cleared ahead of the scene passes so
	// that nothing from the last frame remains in them.
	if (TemporalUpscaler* upscaler = engine->m_upscaler.get()) {
		AddClear(queue, upscaler->m_motionVectors.get());
		AddClear(queue, upscaler->m_reactiveMask.get());
		AddClear(queue, upscaler->m_transparentMask.get());
	}
	features.m_prepareSky(queue);
	// Must precede the prepass, whose depth it would otherwise erase.
	AddClear(queue, engine->m_depth.get());
	if (engine->m_depthPrepass.m_on) {
		AddRecordedPasses(queue, scene.queues[TMainScene::kTerrainDepthQueue]);
		AddRecordedPasses(queue, scene.queues[TMainScene::kDepthPrepassQueue]);
	}
	features.m_recordDeferredShading(queue);
	features.m_recordClusteredLights(queue);
	features.m_drawSky(queue);
	// The copy sits after deferred shading and the sky but before the forward and translucent
	// queues. Moving it later would put those surfaces into the image meant for refraction.
	engine->CopyMainSceneColor(queue);
	AddRecordedPasses(queue, scene.queues[TMainScene::kForwardQueue]);
	// The opaque depth is complete here.
	IssuePixelWorldPosReadback(queue);
	features.m_recordScreenSpaceReflections(queue);
	AddRecordedPasses(queue, scene.queues[TMainScene::kTranslucentQueue]);
	if (scene.flags & kScenePreciseSelection)
		features.m_recordPreciseSelection(queue);
}

void RenderEngine::CopyMainSceneColor(TSubmissionQueue& queue)
{
	// Without a separate screen texture the scene's colour is taken from the back buffer.
	GFXResource* source = m_screen ? m_screen.get() : CurrentBackBuffer(*this);
	if (source && m_refractionColor) {
		const int64_t p = RefractionRenderTargetSize.m_value;
		const int32_t* rect = m_viewportRect;
		// The destination size passed is that of the whole scaled image, while the last four
		// arguments cover just the viewport. At 50 percent of 1920 x 1080 and a viewport from 480
		// to 1440, the step is 1/960 and the box starts at 240 and is 480 wide, which reads source
		// columns 480 to 1440.
		BlitCompute(queue, MOR::StrID("CopyMainSceneColor"), source, float(rect[0]), float(rect[1]),
					float(int64_t(m_renderWidth) * p / 100), float(int64_t(m_renderHeight) * p / 100),
					m_refractionColor.get(), int32_t(rect[0] * p / 100), int32_t(rect[1] * p / 100),
					int32_t(std::max(rect[2] - rect[0], 0) * p / 100), int32_t(std::max(rect[3] - rect[1], 0) * p / 100));
	}
	// The depth copy does not depend on the colour blit: it is still made when the source or the
	// refraction colour is missing.
	TSubmissionGraph* graph = FrameSettingsGraph(queue);
	if (!graph || !m_depth || !m_refractionDepth)
		return;
	MOR::RCPtr<TRenderPass> copy = graph->CreateMemCopyPass(kQueueGraphics);
	static_cast<TMemCopyPass*>(copy.get())->SetCopy(0, 0, 0, m_refractionDepth, 0, 0, 0, 0, m_depth, 0, 0, 0, 0);
	queue.AddPass(std::move(copy));
}

void BlitCompute(TSubmissionQueue& queue, MOR::StrID passName, GFXResource* source, float offsetX, float offsetY,
				 float destinationWidth, float destinationHeight, GFXResource* destination, int32_t x, int32_t y,
				 int32_t width, int32_t height)
{
	TSubmissionGraph* graph = FrameSettingsGraph(queue);
	if (!graph || !source || !destination)
		return;
	float w, h;
	BlitTextureSize(source, w, h);
	// The layout is shared with the shader's constant buffer, so the order and size of the members
	// must match it; the assertion below guards the size alone.
	struct {
		int32_t x0, y0, x1, y1;
		float startU, startV, du, dv;
	} constants;
	constants.x0 = x;
	constants.y0 = y;
	constants.x1 = x + width;
	constants.y1 = y + height;
	constants.du = 1.0f / destinationWidth;
	constants.dv = 1.0f / destinationHeight;
	// Half a step moves the sample to the centre of the first destination pixel. With a source
	// 1920 wide, offset 480 and destination width 960, startU is 0.25 + 0.5 / 960.
	constants.startU = offsetX / w + constants.du * 0.5f;
	constants.startV = offsetY / h + constants.dv * 0.5f;
	static_assert(sizeof constants == 32);

	MOR::RCPtr<TRenderPass> made = graph->CreateComputePass(kQueueGraphics);
	auto* pass = static_cast<TComputePass*>(made.get());
	if (!pass)
		return;
	pass->BeginMarker(passName.Text());
	pass->SetRootSignature(SlotsLayoutMiscCompute);
	// The destination must have been created with unordered access usage.
	const TUAVViewDesc target{MOR::RCPtr<GFXResource>(destination), MOR::fmt_invalid, 0};
	pass->SetTable(TableUnorderedAccess, 2, pass->AddUnorderedAccessViews(&target, 1));
	const TTextureViewDesc input{MOR::RCPtr<GFXResource>(source)};
	pass->SetTable(TableShaderResources, 1, pass->AddShaderResourceViews(&input, 1));
	const MOR::RCPtr<GFXResource> buffer = queue.UploadBuffer(&constants, sizeof constants, kQueueGraphics);
	pass->SetRootConstantBuffer(0, TSubresourceBinding(buffer, 0, 0));
	pass->SetProgram(BlitProgram(kBlitComputeVariant));
	// Rounds up to groups of 32 pixels: 32 gives 1, 33 gives 2, and an empty or negative extent
	// gives 0. The last group can reach past the rectangle, whose edges are in the constants.
	const auto groups = [](int32_t extent) { return extent > 0 ? uint32_t(extent + 31) / 32 : 0u; };
	pass->Dispatch(groups(constants.x1 - constants.x0), groups(constants.y1 - constants.y0), 1);
	pass->EndMarker();
	queue.AddPass(std::move(made));
}

void BlitSceneToBackBuffer(TSubmissionQueue& queue)
{
	RenderEngine* engine = g_RenderEngine.load();
	TSubmissionGraph* graph = FrameSettingsGraph(queue);
	if (!engine || !engine->m_screen || !graph)
		return;
	GFXResource* backBuffer = CurrentBackBuffer(*engine);
	if (!backBuffer)
		return;
	float bw, bh;
	BlitTextureSize(backBuffer, bw, bh);
	const float rw = float(engine->m_renderWidth), rh = float(engine->m_renderHeight);
	// Both sizes are divisors below.
	if (rw <= 0 || rh <= 0)
		return;
	const int32_t* rect = engine->m_viewportRect;
	const float constants[4] = {float(rect[0]) / rw, float(rect[1]) / rh,
								float(std::max(rect[2] - rect[0], 0)) / (bw * rw),
								float(std::max(rect[3] - rect[1], 0)) / (bh * rh)};
	// The constants map the whole back buffer onto the viewport part of the screen texture. With a
	// render width of 1280, a viewport from 320 to 960 and a back buffer 1920 wide, sampling
	// starts at 0.25 and steps by 640 / (1920 * 1280), reaching 0.75 at the right edge.
	AddBackBufferBlit(queue, *graph, *engine, backBuffer, engine->m_screen, constants, "BlitSceneToBackBuffer", nullptr);
}

void BlitToBackBufferRect(TSubmissionQueue& queue, GFXResource* source, int32_t x, int32_t y, int32_t width,
						  int32_t height)
{
	RenderEngine* engine = g_RenderEngine.load();
	TSubmissionGraph* graph = FrameSettingsGraph(queue);
	GFXResource* backBuffer = engine ? CurrentBackBuffer(*engine) : nullptr;
	// The size test also protects the reciprocals in the constants.
	if (!graph || !source || !backBuffer || width <= 0 || height <= 0)
		return;
	// Pixel centres p of the rectangle sample (p - origin) / size.
	const float constants[4] = {-float(x) / float(width), -float(y) / float(height), 1.0f / float(width),
								1.0f / float(height)};
	// The same rectangle as in the constants, so the whole source fills it. With x 100 and width
	// 200, position 200 samples -0.5 + 200 / 200 = 0.5, the middle.
	const TBox box{x, y, 0, x + width, y + height, 1};
	AddBackBufferBlit(queue, *graph, *engine, backBuffer, MOR::RCPtr<GFXResource>(source), constants,
					  "BlitToBackBufferRect", &box);
}

void RecordPostProcess(TSubmissionQueue& queue)
{
	FrameFeatures& features = g_FrameFeatures;
	const RenderEngine* engine = g_RenderEngine.load();
	// The clear is left out here when the engine's flag says it is done early; without an engine
	// it is still recorded.
	if (!engine || !engine->m_postProcessClearEarly)
		features.m_recordPostProcessClear(queue);
	features.m_recordEnvironmentMapPost(queue);
	features.m_recordAutoExposure(queue);
	// A false result means that post-processing has not delivered the image, so the scene is
	// blitted directly. The blit adds nothing when there is no separate screen texture.
	if (!features.m_recordPostProcess(queue))
		BlitSceneToBackBuffer(queue);
}

} // namespace BT
