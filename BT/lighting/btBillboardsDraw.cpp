/*
 * Draws the billboard patches by turning each visible patch's chain of blocks into render items
 * and binding what their shader reads. GatherBillboards tests a patch against the scene's frustum,
 * picks one shader variant for it and queues one item per filled block. When the items are drawn,
 * each block's BillboardRenderOp supplies the constants, vertex streams and instance count, while
 * BbQueueSetup binds targets, constant buffers and textures for the queue. The variant ties the
 * two halves together: it selects the shader defines and also the index buffer. Static objects
 * register the defines, the slot layout and the gather hook at start-up.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "BT/frame/btSceneInputs.h"
#include "BT/lighting/btBillboards.h"
#include "BT/shaders/btPipelineState.h"
#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderRegistry.h"

namespace BT {

namespace {

// Each row gives a define, the flag bits wanted and the mask they are compared under. A mask that
// includes 0x1 with that bit unwanted limits the define to the main pass. Variant 0x18 gives
// PASS_DEFER, SNOW and BLEND_DIRECTIONS; variant 0x05 gives PASS_SHADOW, SHADOW_BIAS and
// DEBUG_BILLBOARDS. The null row ends the table.
constexpr ShaderDefine kBillboardDefineTable[] = {
	{"PASS_DEFER", {0, 0}, {0x1, 0}, nullptr},
	{"PASS_SHADOW", {0x1, 0}, {0x1, 0}, nullptr},
	{"SHADOW_BIAS", {0x1, 0}, {0x1, 0}, "Billboard"},
	{"DEBUG_BILLBOARDS", {0x4, 0}, {0x4, 0}, nullptr},
	{"SNOW", {0x8, 0}, {0x9, 0}, nullptr},
	{"NO_CUSTOM_DEPTH", {0x20, 0}, {0x21, 0}, nullptr},
	{"BLEND_DIRECTIONS", {0x10, 0}, {0x11, 0}, nullptr},
	{"MOTION_VECTORS", {0x40, 0}, {0x41, 0}, nullptr},
	{nullptr, {0, 0}, {0, 0}, nullptr},
};

// Registers the same name and table that BbProgram puts into its keys; the two have to stay in
// step.
const ShaderSetProviderToken s_bbShaderSet = RegisterShaderSetProvider(
	[](ShaderRegistry& registry) { registry.Insert(MOR::StrID(kBillboardShader), kBillboardDefineTable); });

const SlotsLayoutRegistration s_bbSlots("Billboards", BuildBillboardSlotsLayout);

// Positions in the list of BuildBillboardSlotsLayout, counted from 0: the vertex texture table,
// the pixel table of six textures, and the constant tables of the vertex and pixel stages. Moving
// an entry there means changing these too.
constexpr uint32_t kBbBorderRoot = 5, kBbTextureRoot = 6, kBbConstantsVertexRoot = 10, kBbConstantsPixelRoot = 11;

ProgramHandle* BbProgram(uint32_t variant)
{
	// Null until both the device and its shader cache exist.
	RenderDevice* device = g_RenderDevice.load();
	ShaderCache* cache = device ? device->m_shaderCache : nullptr;
	if (!cache)
		return nullptr;
	ProgramKey key;
	key.flags[0] = variant;
	key.defines = kBillboardDefineTable;
	key.name = MOR::StrID(kBillboardShader);
	RenderStateKey state = NeutralRenderStateKey();
	// The sun's cascades are 16-bit depth targets.
	if (variant & BillboardVariantDepth)
		state.depthFormat = uint8_t(MOR::fmt_unorm16_c1);
	return cache->GetProgram(key, state);
}

void BbBindConstants(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags)
{
	if (!(flags & (kSceneInputConstantsA | kSceneInputConstantsB)))
		return;
	const RenderEngine* engine = g_RenderEngine.load();
	GFXResource* view = engine && engine->m_mainView ? engine->m_mainView->viewConstantBuffer.get() : nullptr;
	// The order fixes the registers: the main view's constants first, then the scene's own. The
	// view buffer is the main view's for shadow scenes too. One table serves both stages, and the
	// flags say which of them get it.
	const TSubresourceBinding buffers[2] = {TSubresourceBinding(view, 0, 0),
											TSubresourceBinding(scene ? scene->constantBuffer.get() : nullptr, 0, 0)};
	const uint64_t table = pass->AddConstantBuffers(buffers, 2);
	if (flags & kSceneInputConstantsA)
		pass->SetTable(TableConstantBuffers, kBbConstantsVertexRoot, table);
	if (flags & kSceneInputConstantsB)
		pass->SetTable(TableConstantBuffers, kBbConstantsPixelRoot, table);
}

// Steps 2 to 5 of both queues' set-up; depth passes read only the colour
// and depth atlases.
void BbBindInputs(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags, bool depthOnly)
{
	const BillboardResources& in = GetBillboardResources();
	BbBindConstants(pass, scene, flags & kSceneInputConstantsA);
	if (flags & kSceneInputLightingTable) {
		// A forced border of 0 or more selects the array filled with that value; a negative one
		// selects the margins loaded from the files.
		const TTextureViewDesc border(in.m_borders[BillboardForcedBorders.m_value >= 0 ? 1 : 0]);
		pass->SetTable(TableShaderResources, kBbBorderRoot, pass->AddShaderResourceViews(&border, 1));
	}
	BbBindConstants(pass, scene, flags & kSceneInputConstantsB);
	if (flags & kSceneInputFrameTable) {
		const RenderEngine* engine = g_RenderEngine.load();
		MOR::RCPtr<GFXResource> dither = engine ? engine->m_ditherTexture : MOR::RCPtr<GFXResource>();
		// The position in this array is the position in the shader's table, which differs from the
		// order of m_atlases: 0, 4, 1, 3, 2, then the dither texture. The table keeps its six
		// entries in depth passes too, since the layout declares six; the three that are not read
		// stay empty.
		TTextureViewDesc views[6] = {TTextureViewDesc(in.m_atlases[0]), TTextureViewDesc(in.m_atlases[4]),
									 TTextureViewDesc(), TTextureViewDesc(), TTextureViewDesc(),
									 TTextureViewDesc(dither)};
		if (!depthOnly) {
			views[2] = TTextureViewDesc(in.m_atlases[1]);
			views[3] = TTextureViewDesc(in.m_atlases[3]);
			views[4] = TTextureViewDesc(in.m_atlases[2]);
		}
		pass->SetTable(TableShaderResources, kBbTextureRoot, pass->AddShaderResourceViews(views, 6));
	}
}

// The billboard queues of both scene kinds share the engine's one binder.
void BbQueueSetup(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags)
{
	// A missing scene is treated as a main one and gets the full set of textures.
	if (scene && (scene->flags & kSceneDepthOnly))
		BindBillboardDepthResources(pass, scene, flags);
	else
		BindBillboardResources(pass, scene, flags);
}

} // namespace

const ShaderDefine* BillboardDefines() { return kBillboardDefineTable; }

ProgramHandle* BillboardProgram(uint32_t variant) { return BbProgram(variant); }

uint32_t BillboardRenderOp::WriteObjectParams(ProgramHandle*, const TSceneDescr*, uint8_t* destination)
{
	// The block's eight floats, 32 bytes; the return value tells the caller how many were written.
	std::memcpy(destination, m_block->m_drawConstants, sizeof m_block->m_drawConstants);
	return sizeof m_block->m_drawConstants;
}

void BillboardRenderOp::GetGeometry(DrawGeometry& geometry)
{
	const BillboardResources& in = GetBillboardResources();
	// Stream 0 is the corner geometry shared by all blocks, four floats to a vertex; stream 1 is
	// the block's own 16-byte records.
	geometry.vertexBuffers[0] = in.m_vertices;
	geometry.vertexStrides[0] = 16;
	geometry.vertexOffsets[0] = 0;
	geometry.vertexBuffers[1] = m_block->m_instances;
	geometry.vertexStrides[1] = sizeof(BillboardInstance);
	geometry.vertexOffsets[1] = 0;
	geometry.baseVertex = 0;
	geometry.startIndex = 0;
	// The index buffer must suit the program: the direction-blending variant draws the five
	// vertices as four triangles, the others use two. GatherBillboards sets m_program before the
	// item is queued; without a program the quad is used.
	const bool fan = m_program && (m_program->key.flags[0] & BillboardVariantBlendDirections);
	geometry.indexBuffer = fan ? in.m_fanIndices : in.m_quadIndices;
	geometry.indexCount = fan ? 12 : 6;
}

// A block has room for 1024 records, so its count fits 16 bits.
uint16_t BillboardRenderOp::GetInstanceCount() const { return uint16_t(m_block->m_count); }

float BoxFarthestDistance(const float (&box)[6], const float (&point)[3])
{
	float largest = 0;
	for (int corner = 0; corner < 8; ++corner) {
		float squared = 0;
		for (int axis = 0; axis < 3; ++axis) {
			// Bits 0, 1 and 2 of the corner number choose the maximum on x, y and z. Corner 5,
			// binary 101, is max x, min y, max z. The root is taken once, after the largest square
			// is known.
			const float d = box[axis + ((corner >> axis & 1) ? 3 : 0)] - point[axis];
			squared += d * d;
		}
		largest = std::max(largest, squared);
	}
	return std::sqrt(largest);
}

uint32_t BillboardMainVariant(float dMain, float snow, bool upscaler)
{
	// Both distance tests are strict: a patch exactly at the shadow distance keeps custom depth,
	// and one exactly at the directions distance does not blend. With limits of 100 and 200, no
	// snow and no upscaler, a patch at 150 gets 0x20 | 0x10 = 0x30.
	uint32_t variant = 0;
	if (dMain > float(BillboardShadowMaxDistance.m_value))
		variant |= BillboardVariantNoCustomDepth;
	if (snow > 0)
		variant |= BillboardVariantSnow;
	if (float(BillboardDirectionsMaxDistance.m_value) > dMain)
		variant |= BillboardVariantBlendDirections;
	if (upscaler)
		variant |= BillboardVariantMotionVectors;
	return variant;
}

void GatherBillboards(TSceneDescr& scene, TRenderQueue& queue)
{
	const BillboardResources& in = GetBillboardResources();
	// Nothing to draw with until the geometry is made.
	if (!in.m_vertices || !in.m_quadIndices || !in.m_fanIndices)
		return;
	const RenderEngine* engine = g_RenderEngine.load();
	// Variants depend on the distance from the main camera even if this scene has another one.
	// Without a main view the scene stands in for it.
	const TSceneDescr* mainScene = engine && engine->m_mainView ? engine->m_mainView->scene.get() : &scene;
	const MOR::Pointf eye = scene.camera.GetEye(), mainEye = mainScene->camera.GetEye();
	const float sceneCamera[3] = {eye.x, eye.y, eye.z}, mainCamera[3] = {mainEye.x, mainEye.y, mainEye.z};
	const bool main = scene.flags & kSceneMain;
	if (!main && !(scene.flags & kSceneDepthOnly))
		return;
	const float snow = scene.view ? scene.view->snow : 0.0f;
	const bool upscaler = engine && engine->m_upscaler;
	// The op keeps the program until the draw, and GetGeometry reads it then. With a single op per
	// block, gathering one group of scenes would overwrite the program chosen for the other.
	const int opIndex = (scene.flags & kSceneGathered) ? 0 : 1;

	for (BillboardBlock* first : GetBillboardPatches().m_slots) {
		if (!first)
			continue;
		// Only the first block carries bounds, so one test decides for the whole chain.
		if (scene.frustum.TestBox(first->m_bounds, 0x0FFFFFFF) == kFrustumOutside)
			continue;
		const float dScene = BoxFarthestDistance(first->m_bounds, sceneCamera);
		// The distance is to the farthest corner, so a patch that reaches past a limit counts as
		// beyond it as a whole.
		uint32_t variant = main ? BillboardMainVariant(BoxFarthestDistance(first->m_bounds, mainCamera), snow, upscaler)
								: BillboardVariantDepth;
		if (BillboardDebug.m_value)
			variant |= BillboardVariantDebug;
		ProgramHandle* program = BbProgram(variant);
		for (BillboardBlock* block = first; block; block = block->m_next) {
			if (!block->m_count)
				continue;
			BillboardRenderOp& op = block->m_ops[opIndex];
			op.m_program = program;
			RenderItem item{};
			item.op = &op;
			item.program = program;
			// Measured from this scene's own camera, unlike the distance behind the variant.
			item.depth = dScene;
			// Called once the op, program and depth are filled in, as it receives the item; a
			// queue without the function uses bucket 0.
			item.bucket = queue.bucketFn ? queue.bucketFn(item) : 0;
			queue.AddItem(item, 1);
		}
	}
}

void BindBillboardResources(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags)
{
	// Targets, root signature and viewport are set at the start of the queue only; calls with
	// other flags just rebind inputs.
	if (flags == kSceneInputBegin) {
		const RenderEngine* engine = g_RenderEngine.load();
		const SceneInputResources& in = g_SceneInputs;
		TDepthStencilViewDesc depth;
		depth.m_resource = engine ? engine->m_depth : MOR::RCPtr<GFXResource>();
		TRenderTargetBinding targets[5];
		for (int i = 0; i < 4; ++i)
			targets[i].m_resource = in.m_gBuffer[i];
		// The fifth target is filled under the same condition that adds the motion-vector variant
		// in GatherBillboards. Without an upscaler the slot stays empty, though five are still
		// passed.
		if (engine && engine->m_upscaler)
			targets[4].m_resource = in.m_upscalerTargets[0];
		pass->SetTargets(pass->AddDepthStencil(depth), pass->AddRenderTargets(targets, 5));
		// Comes before BbBindInputs, whose root indices refer to this layout.
		pass->SetRootSignature(SlotsLayoutBillboardObject);
		TBox viewport{};
		if (engine && engine->m_mainView) {
			const int32_t* rect = engine->m_mainView->viewRect;
			viewport = {rect[0], rect[1], rect[2], rect[3], rect[4], rect[5]};
		}
		pass->SetViewport(viewport, 0.0f, 1.0f);
	}
	BbBindInputs(pass, scene, flags, false);
}

void BindBillboardDepthResources(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags)
{
	// Sets no targets, viewport or root signature here, only the inputs.
	BbBindInputs(pass, scene, flags, true);
}

void BuildBillboardSlotsLayout(uint32_t, TSlotList* lists)
{
	constexpr uint8_t V = SlotVisibilityVertex, P = SlotVisibilityPixel;
	// The order is the root index that the kBb constants name. The device kind makes no difference
	// to this layout.
	lists[SlotsLayoutBillboardObject] = {
		{V, SlotRootCBV, 0, 1},        {P, SlotRootCBV, 0, 1},        {P, SlotSRVTable, 0, 0},
		{P, SlotSamplerTable, 0, 0},   {P, SlotSamplerTable, 6, 0},   {V, SlotSRVTable, 0, 1},
		{P, SlotSRVTable, 0, 6},       {P, SlotSRVTable, 0, 0},       {V, SlotStaticSamplers, 0, 0},
		{P, SlotStaticSamplers, 0, 6}, {V, SlotCBVTable, 1, 2},       {P, SlotCBVTable, 1, 2},
	};
}

void InstallBillboardQueueSetup() { g_SceneInputs.m_billboardQueueSetup = BbQueueSetup; }

namespace {

// The scene hook is constant-initialised, so it may be filled from here.
struct BillboardDrawHooks {
	BillboardDrawHooks() { g_AddBillboardsToScene = GatherBillboards; }
} s_bbDrawHooks;

} // namespace

} // namespace BT
