/*
 * Keeps one depth-pyramid texture in step with the features that read it and records the passes
 * that fill it. UpdateHiZBuffer asks the consumer checks whether the texture is needed and creates
 * or drops it at the size derived from SceneTargetDesc. AddHiZPass takes a counted reference to it
 * and queues a compute fill of mip 0, followed by the mip chain. The texture pointer is shared
 * state, read and replaced under one mutex.
 */
#include "BT/frame/btHiZ.h"

#include <algorithm>
#include <iterator>
#include <mutex>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "BT/shaders/btPipelineState.h"
#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderRegistry.h"

namespace BT {

HiZConsumerCheck g_HiZConsumers[2] = {};

namespace {

constexpr ShaderDefine kHiZDefines[] = {
	{"PASS_LINEARIZE_DEPTH", {1, 0}, {3, 0}, nullptr},
	{nullptr, {0, 0}, {0, 0}, nullptr},
};

// Registered at static initialisation. The name and the define table here must be the ones
// HiZProgram puts in its key.
const ShaderSetProviderToken s_hiZShaderSet = RegisterShaderSetProvider(
	[](ShaderRegistry& registry) { registry.Insert(MOR::StrID(kHiZShader), kHiZDefines); });

// The one texture; written between frames, read by the frame's passes.
std::mutex s_hiZLock;
MOR::RCPtr<GFXResource> s_hiZTexture;

// Bindings of the fill in the compute layout: the size as the root
// constants, "#depth" as the only texture, mip 0 as the only target and
// the frame constants (for the depth linearisation) in the constant table.
constexpr uint32_t kHiZSizeSlot = 0, kHiZDepthSlot = 1, kHiZTargetSlot = 2, kHiZFrameSlot = 3;

bool HiZNeeded()
{
	return std::any_of(std::begin(g_HiZConsumers), std::end(g_HiZConsumers),
					   [](HiZConsumerCheck check) { return check && check(); });
}

} // namespace

bool SceneTargetDesc(GFXResourceDesc& desc)
{
	RenderEngine* engine = g_RenderEngine.load();
	if (!engine)
		return false;
	if (engine->m_screen) {
		desc = engine->m_screen->m_desc;
		return true;
	}
	RenderDevice* device = g_RenderDevice.load();
	ISwapchain* swapchain =
		device && engine->m_swapchain ? device->GetNativeResource(engine->m_swapchain.get()) : nullptr;
	// A non-null swap chain implies a non-null device, which the lines below use.
	if (!swapchain)
		return false;
	desc.Init(kResourceTexture2D);
	desc.m_format = device->m_backBufferFormat;
	swapchain->GetBackBufferSize(&desc.m_extent[0], &desc.m_extent[1]);
	return true;
}

namespace {

MOR::RCPtr<GFXResource> CreateHiZTexture()
{
	RenderDevice* device = g_RenderDevice.load();
	GFXResourceDesc target;
	if (!device || !SceneTargetDesc(target))
		return {};
	GFXResourceDesc desc;
	desc.Init(kResourceTexture2D);
	desc.m_flags = GFXResourceFlagUsageSRV | GFXResourceFlagUsageUAV;
	desc.m_format = MOR::fmt_float32_c1;
	HiZTextureSize(target, desc.m_extent[0], desc.m_extent[1]);
	desc.m_extent[3] = 0; // the full chain
	return device->CreateResource(desc);
}

} // namespace

const ShaderDefine* HiZDefines() { return kHiZDefines; }

ProgramHandle* HiZProgram(ShaderCache* cache)
{
	if (!cache)
		return nullptr;
	ProgramKey key;
	key.flags[0] = kHiZLinearizeVariant;
	key.defines = kHiZDefines;
	key.name = MOR::StrID(kHiZShader);
	return cache->GetProgram(key, NeutralRenderStateKey());
}

void HiZTextureSize(const GFXResourceDesc& target, uint32_t& width, uint32_t& height)
{
	switch (target.m_kind) {
	case kResourceBuffer:
		width = target.m_extent[0];
		height = 1;
		break;
	case kResourceTexture1D:
	case kResourceTexture2D:
	case kResourceTexture3D:
		width = target.m_extent[0];
		height = target.m_extent[1];
		break;
	case kResourceCube: width = height = target.m_extent[0]; break;
	default: width = height = 1; break;
	}
}

bool UpdateHiZBuffer(bool force)
{
	// The checks run before the lock is taken: one that called GetHiZTexture while this
	// non-recursive mutex was held would deadlock.
	const bool needed = HiZNeeded();
	std::lock_guard guard(s_hiZLock);
	// When the two agree, needed also says whether the texture exists. After a failed creation
	// they differ, so the next call tries again.
	if (!force && bool(s_hiZTexture) == needed)
		return needed;
	s_hiZTexture.reset();
	if (!needed)
		return false;
	s_hiZTexture = CreateHiZTexture();
	return bool(s_hiZTexture);
}

MOR::RCPtr<GFXResource> GetHiZTexture()
{
	std::lock_guard guard(s_hiZLock);
	// The pointer is copied under the lock, so the caller's reference keeps the texture alive even
	// if UpdateHiZBuffer replaces it meanwhile.
	return s_hiZTexture;
}

void ReleaseHiZBuffer()
{
	std::lock_guard guard(s_hiZLock);
	s_hiZTexture.reset();
}

void AddHiZPass(TSubmissionQueue* queue, const TMainView& view, uint8_t queueByte)
{
	const MOR::RCPtr<GFXResource> texture = GetHiZTexture();
	RenderEngine* engine = g_RenderEngine.load();
	RenderDevice* device = g_RenderDevice.load();
	if (!texture || !queue || !queue->m_graph)
		return;
	// The view rectangle holds its left and top at 0 and 1 and its right and bottom at 3 and 4; an
	// inverted one gives size 0 and so no thread groups.
	const int32_t size[2] = {std::max(0, view.viewRect[3] - view.viewRect[0]),
							 std::max(0, view.viewRect[4] - view.viewRect[1])};

	MOR::RCPtr<TRenderPass> made(queue->m_graph->CreateComputePass(queueByte));
	auto* pass = static_cast<TComputePass*>(made.get());
	pass->SetRootSignature(SlotsLayoutMiscCompute);
	pass->SetRootConstantBuffer(kHiZSizeSlot,
								TSubresourceBinding(queue->UploadBuffer(size, sizeof size, queueByte), 0, 0));
	const TTextureViewDesc depth(engine ? engine->m_depth : MOR::RCPtr<GFXResource>());
	pass->SetTable(TableShaderResources, kHiZDepthSlot, pass->AddShaderResourceViews(&depth, 1));
	const TUAVViewDesc target(texture, MOR::fmt_invalid, 0, 0, 1);
	pass->SetTable(TableUnorderedAccess, kHiZTargetSlot, pass->AddUnorderedAccessViews(&target, 1));
	const TSubresourceBinding frame(view.viewConstantBuffer, 0, 0);
	pass->SetTable(TableConstantBuffers, kHiZFrameSlot, pass->AddConstantBuffers(&frame, 1));
	pass->SetProgram(HiZProgram(device ? device->m_shaderCache : nullptr));
	// Rounds up so that a partial group at the edge still runs: 1920 x 1080 takes 120 x 68 groups,
	// the last row of them reaching past the view to 1088.
	pass->Dispatch((uint32_t(size[0]) + kHiZGroupSize - 1) / kHiZGroupSize,
				   (uint32_t(size[1]) + kHiZGroupSize - 1) / kHiZGroupSize, 1);
	queue->AddPass(std::move(made));

	// The levels below hold the nearest depth of the texels they cover.
	MOR::RCPtr<TRenderPass> mips(queue->m_graph->CreateMipGenPass(texture, queueByte));
	static_cast<TMipGenPass*>(mips.get())->m_reduce = TMipGenPass::ReduceMin;
	// Queued after the fill, because the chain is reduced from mip 0.
	queue->AddPass(std::move(mips));
}

} // namespace BT
