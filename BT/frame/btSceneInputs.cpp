/*
 * Binds the targets, layouts, constants, samplers and texture tables that the main scene's first
 * eight queues need before drawing. Each set-up function takes a flag word: the all-ones word
 * starts a pass and sets its targets and layout, and any word then selects the tables to bind.
 * Resources come from one shared record that other subsystems fill between frames, and from a
 * short-lived snapshot of the engine's pointers. Terrain and billboard queues are passed on to
 * callbacks in that record. A resource that is not there still takes its place in a table, so the
 * positions the shaders read never shift.
 */
#include "BT/frame/btSceneInputs.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "BT/resources/reTexture.h"

namespace BT {

SceneInputResources g_SceneInputs;

namespace {

// The layouts the main scene's queues draw with.
constexpr uint32_t kDepthPrepassLayout = SlotsLayoutDepthOnlyObject;
constexpr uint32_t kTerrainDepthLayout = SlotsLayoutTerrainRender;
constexpr uint32_t kGBufferLayout = SlotsLayoutDeferredObject;
constexpr uint32_t kForwardLayout = SlotsLayoutForwardObject;

// Together 0xC00. Either bit alone is enough to make the constant table worth building.
constexpr uint32_t kConstantBits = kSceneInputConstantsA | kSceneInputConstantsB;

using SceneInputRef = MOR::RCPtr<GFXResource>;

// What one set-up call reads of the engine; every member may be null.
struct SceneInputEngine {
	// Loads the engine pointer once, so that all accessors of this object agree on it. The frame
	// constants stay null until the engine has a main view.
	explicit SceneInputEngine(const TSceneDescr* scene) : m_scene(scene), m_engine(g_RenderEngine.load())
	{
		if (m_engine && m_engine->m_mainView)
			m_frameConstants = m_engine->m_mainView->viewConstantBuffer.get();
	}
	GFXResource* Dither() const { return m_engine ? m_engine->m_ditherTexture.get() : nullptr; }
	GFXResource* Depth() const { return m_engine ? m_engine->m_depth.get() : nullptr; }
	GFXResource* SceneConstants(GFXResource* given) const
	{
		// A buffer passed by the caller wins over the scene's own; with neither, the table entry
		// is empty.
		return given ? given : m_scene ? m_scene->constantBuffer.get() : nullptr;
	}
	bool HasUpscaler() const { return m_engine && m_engine->m_upscaler; }
	// "#screen", or the swap chain's current back buffer without one.
	SceneInputRef Screen() const
	{
		if (!m_engine)
			return {};
		if (m_engine->m_screen)
			return m_engine->m_screen;
		// Each step towards the back buffer may fail, and any failure gives an empty reference.
		// Callers keep the returned reference in a local while they use its raw pointer.
		RenderDevice* device = g_RenderDevice.load();
		ISwapchain* swapchain = device && m_engine->m_swapchain ? device->GetNativeResource(m_engine->m_swapchain.get())
																: nullptr;
		TBackBuffer* buffer = swapchain ? swapchain->GetCurrentBuffer() : nullptr;
		return buffer ? buffer->m_resource : SceneInputRef();
	}
	TBox FrameViewport() const
	{
		TBox box;
		if (m_engine && m_engine->m_mainView) {
			const int32_t* rect = m_engine->m_mainView->viewRect;
			// The six numbers go over in the order of viewRect: left, top, front, right, bottom,
			// back. Without a main view the box keeps its default.
			box = {rect[0], rect[1], rect[2], rect[3], rect[4], rect[5]};
		}
		return box;
	}
	// A system texture's GPU texture, read under its entry's lock.
	SceneInputRef SystemTexture(size_t index) const
	{
		if (!m_engine)
			return {};
		MOR::ResourceEntry* entry = m_engine->m_systemTextures[index].GetEntry();
		// The cast gives null both for an entry with no resource and for a resource of another
		// type, so either case ends as an empty reference.
		const auto* texture = entry ? dynamic_cast<const TTexture*>(entry->GetResource()) : nullptr;
		return texture ? texture->GetGPUTexture() : SceneInputRef();
	}

	const TSceneDescr* m_scene;
	RenderEngine* m_engine;
	GFXResource* m_frameConstants = nullptr;
};

constexpr size_t kShlickBrdfTexture = 0, kCloudsTexture = 1; // of the engine's system textures

// The position in the list is the index within the table, so null resources are passed on as
// entries and not skipped.
void BindTextureTable(TGraphicsPass* pass, uint32_t slot, std::initializer_list<GFXResource*> resources)
{
	// Room for 12 entries; the longest list here, the forward queues' frame table, has 11. A
	// longer one needs a larger array.
	TTextureViewDesc views[12];
	uint32_t count = 0;
	for (GFXResource* resource : resources)
		views[count++] = TTextureViewDesc(SceneInputRef(resource));
	pass->SetTable(TableShaderResources, slot, pass->AddShaderResourceViews(views, count));
}

// One table of whole buffers, bound at the constant slots the flags name.
void BindConstantTable(TGraphicsPass* pass, uint32_t flags, std::initializer_list<GFXResource*> buffers)
{
	// Leaves early so that no table is allocated when neither slot wants it.
	if (!(flags & kConstantBits))
		return;
	// Four is the length of the longest list, the G-buffer queue's, which adds the terrain buffer.
	TSubresourceBinding bindings[4];
	uint32_t count = 0;
	for (GFXResource* buffer : buffers)
		bindings[count++] = TSubresourceBinding(buffer, 0, 0);
	// The table is built once and its handle is bound at one slot or both; with 0xC00 slots 10 and
	// 11 share it.
	const uint64_t table = pass->AddConstantBuffers(bindings, count);
	if (flags & kSceneInputConstantsA)
		pass->SetTable(TableConstantBuffers, kSceneConstantSlotA, table);
	if (flags & kSceneInputConstantsB)
		pass->SetTable(TableConstantBuffers, kSceneConstantSlotB, table);
}

void BindSamplers(TGraphicsPass* pass, uint32_t flags)
{
	if (!(flags & kSceneInputSamplers))
		return;
	TSamplerDesc samplers[2];
	MakeSharedSamplers(samplers);
	pass->SetTable(TableSamplers, kSceneSamplerSlot, pass->AddSamplers(samplers, 2));
}

// The seven views of the lighting and terrain table and the frame's bone
// buffer (whole, as the skinned meshes' vertex stage reads it); the G-buffer
// queue's form adds one more.
void BindSkinningLightingTable(TGraphicsPass* pass, const SceneInputEngine& engine, bool gBuffer)
{
	const SceneInputResources& in = g_SceneInputs;
	// Nine is the exact maximum: seven resources, the bone buffer and the G-buffer form's extra
	// entry.
	TTextureViewDesc views[9];
	uint32_t count = 0;
	for (GFXResource* resource : {in.m_perFrameBuffer.get(), in.m_terrain[0].get(), in.m_terrain[1].get(),
								  in.m_frameTextures[0].get(), in.m_frameTextures[1].get(),
								  in.m_frameBuffers[0].get(), in.m_frameBuffers[1].get()})
		views[count++] = TTextureViewDesc(SceneInputRef(resource));
	// The range of 0 and -1 covers the whole buffer. Without a bone buffer, views[7] stays a
	// default view.
	if (engine.m_engine && engine.m_engine->m_shaderEnv.m_bones.m_buffer)
		views[count] = TTextureViewDesc::Elements(engine.m_engine->m_shaderEnv.m_bones.m_buffer, 0, -1);
	// Counted even when no bone buffer was found, so that the extra entry stays at index 8.
	++count;
	if (gBuffer)
		views[count++] = TTextureViewDesc(in.m_gBufferTableExtra);
	pass->SetTable(TableShaderResources, kSceneLightingTableSlot, pass->AddShaderResourceViews(views, count));
}

void BindGBufferLightingTable(TGraphicsPass* pass, const SceneInputEngine& engine)
{
	BindSkinningLightingTable(pass, engine, true);
}

// Shared by all passes set up here. A null colour leaves its target slot empty but keeps the later
// ones in place. Up to eight colours fit; the G-buffer and forward passes use seven.
void SetDepthTarget(TGraphicsPass* pass, const SceneInputEngine& engine, bool readOnly,
					std::initializer_list<GFXResource*> colours)
{
	TDepthStencilViewDesc depth;
	depth.m_resource = engine.Depth();
	depth.m_readOnly = readOnly ? 1 : 0;
	TRenderTargetBinding targets[8];
	uint32_t count = 0;
	for (GFXResource* colour : colours)
		targets[count++].m_resource = colour;
	// With an empty colour list 0 is passed in place of a target table, which makes a depth-only
	// pass.
	pass->SetTargets(pass->AddDepthStencil(depth), count ? pass->AddRenderTargets(targets, count) : 0);
}

// The upscaler's three targets, or three empty entries without an upscaler.
GFXResource* UpscalerTarget(const SceneInputEngine& engine, int index)
{
	// Returning null instead of shortening the list keeps the number of targets the same with and
	// without an upscaler.
	return engine.HasUpscaler() ? g_SceneInputs.m_upscalerTargets[index].get() : nullptr;
}

void BindGBufferInputs(TGraphicsPass* pass, const SceneInputEngine& engine, uint32_t flags)
{
	const SceneInputResources& in = g_SceneInputs;
	// List order is what the shader indexes: set B goes in as 0, 3, 2, 1, so sorting it would swap
	// textures.
	if (flags & kSceneInputFrameTable)
		BindTextureTable(pass, kSceneFrameTableSlot,
						 {engine.Dither(), in.m_terrainSetA[0].get(), in.m_terrainSetA[1].get(),
						  in.m_terrainSetA[2].get(), in.m_terrainExtra.get(), in.m_terrainSetB[0].get(),
						  in.m_terrainSetB[3].get(), in.m_terrainSetB[2].get(), in.m_terrainSetB[1].get()});
	BindConstantTable(pass, flags,
					  {engine.m_frameConstants, engine.SceneConstants(nullptr), in.m_frameBuffers[0].get(),
					   in.m_terrainBuffer.get()});
	BindSamplers(pass, flags);
	if (flags & kSceneInputLightingTable)
		BindGBufferLightingTable(pass, engine);
}

// The depth buffer is read as a texture here while it is also the depth target, which works only
// because MainQueueSetup5 binds that target read-only. G-buffer texture 3 is read too, so that
// set-up leaves it out of the colour targets.
void BindDecalInputs(TGraphicsPass* pass, const SceneInputEngine& engine, uint32_t flags)
{
	if (flags & kSceneInputFrameTable)
		BindTextureTable(pass, kSceneFrameTableSlot,
						 {engine.Dither(), engine.Depth(), g_SceneInputs.m_gBuffer[3].get()});
	if (flags & kSceneInputLightingTable)
		BindGBufferLightingTable(pass, engine);
	BindConstantTable(pass, flags, {engine.m_frameConstants, engine.SceneConstants(nullptr)});
	BindSamplers(pass, flags);
}

void BindForward(TGraphicsPass* pass, const SceneInputEngine& engine, uint32_t flags, const TBox& viewport,
				 GFXResource* sceneConstants)
{
	const SceneInputResources& in = g_SceneInputs;
	// Set on each call, not only at the start of the pass, so a change of input mask also restores
	// the viewport.
	pass->SetViewport(viewport, 0.0f, 1.0f);
	if (flags & kSceneInputFrameTable) {
		// Held in locals because only raw pointers go into the list; the references keep both
		// textures alive until the views are made.
		const SceneInputRef brdf = engine.SystemTexture(kShlickBrdfTexture);
		const SceneInputRef clouds = engine.SystemTexture(kCloudsTexture);
		BindTextureTable(pass, kSceneFrameTableSlot,
						 {engine.Dither(), brdf.get(), in.m_viewLighting[0].get(), in.m_viewLighting[1].get(),
						  in.m_sharedLighting[0].get(), in.m_sharedLighting[1].get(), in.m_sharedLighting[2].get(),
						  in.m_shadowMap.get(), clouds.get(), nullptr, nullptr});
	}
	// While particles are inactive their two entries are empty even if the textures still exist.
	// G-buffer texture 3 can be read because the forward passes never bind it as a target.
	if (flags & kSceneInputForwardTable)
		// The scene depth leads the table: decal particles of the transparent
		// queue project onto it (the depth target is bound read-only here).
		BindTextureTable(pass, kSceneForwardTableSlot,
						 {engine.Depth(), in.m_gBuffer[3].get(), in.m_terrainSetA[0].get(),
						  in.m_terrainSetA[1].get(), in.m_terrainSetA[2].get(), in.m_forwardTexture.get(),
						  in.m_particlesActive ? in.m_particleTextures[0].get() : nullptr,
						  in.m_particlesActive ? in.m_particleTextures[1].get() : nullptr, nullptr,
						  in.m_skyTexture.get()});
	BindConstantTable(pass, flags,
					  {engine.m_frameConstants, engine.SceneConstants(sceneConstants), in.m_frameBuffers[0].get()});
	BindSamplers(pass, flags);
	// Skinned meshes of forward and blended materials read their bones here.
	if (flags & kSceneInputLightingTable)
		BindSkinningLightingTable(pass, engine, false);
}

// Starts a pass for either forward queue. Slot 0 is the screen, slot 1 the caller's choice, slots
// 2 and 3 are G-buffer textures 1 and 2, and slots 4 to 6 belong to the upscaler, as in the
// G-buffer pass. Depth is read-only since the forward table samples it.
void BeginForwardPass(TGraphicsPass* pass, const SceneInputEngine& engine, GFXResource* secondTarget)
{
	// Keeps the screen or back buffer referenced until the targets have been added.
	const SceneInputRef screen = engine.Screen();
	SetDepthTarget(pass, engine, true,
				   {screen.get(), secondTarget, g_SceneInputs.m_gBuffer[1].get(), g_SceneInputs.m_gBuffer[2].get(),
					UpscalerTarget(engine, 0), UpscalerTarget(engine, 1), UpscalerTarget(engine, 2)});
	pass->SetRootSignature(kForwardLayout);
}

} // namespace

// Reads the config values anew on each call, so a changed setting takes effect at the next binding
// of the samplers.
void MakeSharedSamplers(TSamplerDesc (&samplers)[2])
{
	// The mask keeps values 0 to 15. Both state words end at bit 14, so nothing overlaps: 8
	// becomes 0x40000 and turns 0x7803 into 0x47803.
	const uint32_t anisotropy = uint32_t(Anisotropy.m_value & 15) << 15;
	// The bias in 1/1000 levels, stored as a fraction of +-15 levels.
	const double bias = std::trunc(double(MipmapLodBias.m_value) * 0.001 * 32767.0 / 15.0);
	for (int i = 0; i < 2; ++i) {
		samplers[i] = {};
		samplers[i].m_packed = kSharedSamplerStates[i] | anisotropy;
		// A setting of -500 means -0.5 levels and is stored as -1092, truncated towards zero. The
		// clamp comes before the cast because converting a double outside the range of int16_t is
		// undefined; settings beyond 15000 either way stop at 32767 or -32767.
		samplers[i].m_mipBias = int16_t(std::clamp(bias, -32767.0, 32767.0));
	}
}

// Works by replacing the record with a fresh one that carries over only the three binders. Any
// binder added to the record must be copied here too, or it is lost at shutdown. The particle
// switch falls back to false.
void ReleaseSceneInputResources()
{
	SceneInputResources kept;
	kept.m_terrainDepthInputs = g_SceneInputs.m_terrainDepthInputs;
	kept.m_terrainQueueSetup = g_SceneInputs.m_terrainQueueSetup;
	kept.m_billboardQueueSetup = g_SceneInputs.m_billboardQueueSetup;
	// The move assignment lets go of the references the old record held.
	g_SceneInputs = std::move(kept);
}

// Sets neither targets, layout nor viewport, so the caller must have done that for its pass. The
// forward table bit is ignored here.
void BindSceneInputs(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags, GFXResource* sceneConstants)
{
	const SceneInputEngine engine(scene);
	if (flags & kSceneInputFrameTable)
		BindTextureTable(pass, kSceneFrameTableSlot, {engine.Dither()});
	BindConstantTable(pass, flags,
					  {engine.m_frameConstants, engine.SceneConstants(sceneConstants),
					   g_SceneInputs.m_frameBuffers[0].get()});
	BindSamplers(pass, flags);
	if (flags & kSceneInputLightingTable)
		BindSkinningLightingTable(pass, engine, false);
}

void BindForwardInputs(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags, const TBox& viewport,
					   GFXResource* sceneConstants)
{
	// The engine snapshot is a temporary that lasts until the call ends, which is long enough
	// because BindForward only reads it.
	BindForward(pass, SceneInputEngine(scene), flags, viewport, sceneConstants);
}

// Depth is writable here, unlike in the decal and forward passes. The colours fill slots 0 to 3,
// and the upscaler's targets follow in 4 to 6.
void SetGBufferTargets(TGraphicsPass* pass, const TSceneDescr* scene)
{
	const SceneInputEngine engine(scene);
	const SceneInputResources& in = g_SceneInputs;
	SetDepthTarget(pass, engine, false,
				   {in.m_gBuffer[0].get(), in.m_gBuffer[1].get(), in.m_gBuffer[2].get(), in.m_gBuffer[3].get(),
					UpscalerTarget(engine, 0), UpscalerTarget(engine, 1), UpscalerTarget(engine, 2)});
}

void MainQueueSetup0(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags)
{
	// Compared for equality, not tested as a bit: an ordinary input mask in the middle of a pass
	// must rebind tables without resetting targets or layout. As the start word has every bit set,
	// the call below then binds all the tables it knows.
	if (flags == kSceneInputBegin) {
		SetDepthTarget(pass, SceneInputEngine(scene), false, {});
		pass->SetRootSignature(kDepthPrepassLayout);
	}
	BindSceneInputs(pass, scene, flags, nullptr);
}

void MainQueueSetup1(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags)
{
	if (flags == kSceneInputBegin) {
		SetDepthTarget(pass, SceneInputEngine(scene), false, {});
		pass->SetRootSignature(kTerrainDepthLayout);
	}
	// Targets and layout are set above even without a terrain binder; only the inputs are left
	// out.
	if (g_SceneInputs.m_terrainDepthInputs)
		g_SceneInputs.m_terrainDepthInputs(pass, scene, flags);
}

void MainQueueSetup2(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags)
{
	// Targets, layout and inputs are all up to the callback. Without one, the pass is left
	// untouched.
	if (g_SceneInputs.m_terrainQueueSetup)
		g_SceneInputs.m_terrainQueueSetup(pass, scene, flags);
}

void MainQueueSetup3(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags)
{
	const SceneInputEngine engine(scene);
	// Targets, viewport and layout come before the tables, whose slots belong to that layout. A
	// later call with a plain mask skips this block and relies on what the first call set.
	if (flags == kSceneInputBegin) {
		SetGBufferTargets(pass, scene);
		pass->SetViewport(engine.FrameViewport(), 0.0f, 1.0f);
		pass->SetRootSignature(kGBufferLayout);
	}
	BindGBufferInputs(pass, engine, flags);
}

void MainQueueSetup4(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags)
{
	// As with terrain, the callback must handle the start word itself, including the targets.
	if (g_SceneInputs.m_billboardQueueSetup)
		g_SceneInputs.m_billboardQueueSetup(pass, scene, flags);
}

void MainQueueSetup5(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags)
{
	const SceneInputEngine engine(scene);
	if (flags == kSceneInputBegin) {
		const SceneInputResources& in = g_SceneInputs;
		// Only three G-buffer textures are targets, and depth is read-only, because
		// BindDecalInputs reads texture 3 and the depth buffer.
		SetDepthTarget(pass, engine, true, {in.m_gBuffer[0].get(), in.m_gBuffer[1].get(), in.m_gBuffer[2].get()});
		pass->SetViewport(engine.FrameViewport(), 0.0f, 1.0f);
		pass->SetRootSignature(kGBufferLayout);
	}
	BindDecalInputs(pass, engine, flags);
}

// Differs from the translucent set-up only in target slot 1, which here receives G-buffer texture
// 0.
void MainQueueSetup6(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags)
{
	const SceneInputEngine engine(scene);
	if (flags == kSceneInputBegin)
		BeginForwardPass(pass, engine, g_SceneInputs.m_gBuffer[0].get());
	BindForward(pass, engine, flags, engine.FrameViewport(), nullptr);
}

// Passes null for slot 1, so blended items leave G-buffer texture 0 unwritten while the later
// targets keep their slots.
void MainQueueSetup7(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags)
{
	const SceneInputEngine engine(scene);
	if (flags == kSceneInputBegin)
		BeginForwardPass(pass, engine, nullptr);
	BindForward(pass, engine, flags, engine.FrameViewport(), nullptr);
}

void InstallMainQueueSetups(TMainScene& scene)
{
	// The array index is the queue index, so the order must follow the queue enum of TMainScene.
	constexpr ScenePassSetup kSetups[] = {MainQueueSetup0, MainQueueSetup1, MainQueueSetup2, MainQueueSetup3,
										  MainQueueSetup4, MainQueueSetup5, MainQueueSetup6, MainQueueSetup7};
	// Covers queues 0 to 7 and leaves the setupPass of queues 8 to 12 alone. The scene's
	// constructor must have run, since it creates the queues written to here.
	for (size_t i = 0; i < std::size(kSetups); ++i)
		scene.queues[i]->setupPass = kSetups[i];
}

} // namespace BT
