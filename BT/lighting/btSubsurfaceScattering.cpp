/*
 * Keeps the resources of the scattering blur in step with the settings and records its passes.
 * Init fetches the two programs and forces an Update; after that the frame hook calls Update,
 * which takes the presence of the kernel buffer as the on/off state. The kernel settings share one
 * dirty flag, the sample count's m_changed, which Update clears before it has the bytes of
 * BuildKernel uploaded. RecordBlur reads that buffer, and RecordComposition reads the diffuse
 * texture, so the last blur has to end in that texture.
 */
#include "BT/lighting/btSubsurfaceScattering.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reResourceViews.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btHiZ.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "BT/lighting/btDeferred.h"
#include "BT/shaders/btPipelineState.h"
#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/btShaderCache.h"
#include "MOR/core/appConfig.h"

namespace BT {

namespace {

VEX::LuaInt SSSSamples("bt.SSSSamples", 19);

// Any of the kernel's other settings marks the sample count changed, so the
// next update rebuilds the kernel.
void SssKernelSettingChanged(VEX::LuaVar*)
{
	// Update looks at this one flag, so without it a new strength or falloff would not reach the
	// buffer until a forced update.
	SSSSamples.m_changed = true;
	if (SSSSamples.m_onChange)
		SSSSamples.m_onChange(&SSSSamples);
}

// In ten-thousandths and read afresh by RecordBlur; the strengths and falloffs below are in
// thousandths and go into the kernel.
VEX::LuaInt SSSFilterWidth("bt.SSSFilterWidth", 50, SssKernelSettingChanged);
VEX::LuaInt SSSStrengthR("bt.SSSStrengthR", 480, SssKernelSettingChanged);
VEX::LuaInt SSSStrengthG("bt.SSSStrengthG", 410, SssKernelSettingChanged);
VEX::LuaInt SSSStrengthB("bt.SSSStrengthB", 280, SssKernelSettingChanged);
VEX::LuaInt SSSFalloffR("bt.SSSFalloffR", 1000, SssKernelSettingChanged);
VEX::LuaInt SSSFalloffG("bt.SSSFalloffG", 370, SssKernelSettingChanged);
VEX::LuaInt SSSFalloffB("bt.SSSFalloffB", 300, SssKernelSettingChanged);

SubsurfaceScattering s_subsurfaceScattering;

struct SssFrameHooks {
	SssFrameHooks()
	{
		g_FrameFeatures.m_updateSubsurfaceScattering = [](TSubmissionQueue& queue, bool targetsChanged) {
			s_subsurfaceScattering.Update(queue, targetsChanged);
		};
	}
} const s_sssFrameHooks;

// The falloff stretches the distance, not the variance. The added 0.001 keeps a falloff of 0 from
// dividing by zero, and 6.28 stands for two pi.
float SssGaussian(float variance, float r, float falloff)
{
	const float x = r / (falloff + 0.001f);
	return std::exp(-(x * x) / (2 * variance)) / (6.28f * variance);
}

// The five factors add up to 0.767, not 1; BuildKernel divides by the sum of the samples, so only
// their proportions matter.
float SssProfile(float r, float falloff)
{
	return 0.1f * SssGaussian(0.0484f, r, falloff) + 0.118f * SssGaussian(0.187f, r, falloff) +
		   0.113f * SssGaussian(0.567f, r, falloff) + 0.358f * SssGaussian(1.99f, r, falloff) +
		   0.078f * SssGaussian(7.41f, r, falloff);
}

// A graphics pass drawing into target with depth bound read-only.
MOR::RCPtr<TGraphicsPass> SssPass(TSubmissionQueue& queue, GFXResource* target, GFXResource* depth)
{
	// The caller still has to set tables and program and add the pass to the queue. The depth view
	// is read-only because RecordBlur also binds the same depth as a shader input; a null depth
	// leaves the pass without a depth target.
	MOR::RCPtr<TGraphicsPass> pass(static_cast<TGraphicsPass*>(queue.m_graph->CreateGraphicsPass()));
	pass->SetRootSignature(SlotsLayoutMiscGraphics);
	TRenderTargetBinding binding;
	binding.m_resource = target;
	TDepthStencilViewDesc depthView;
	depthView.m_resource = depth;
	depthView.m_readOnly = 1;
	pass->SetTargets(depth ? pass->AddDepthStencil(depthView) : 0, pass->AddRenderTargets(&binding, 1));
	pass->SetViewport(TBox{0, 0, 0, int32_t(target->m_desc.m_extent[0]), int32_t(target->m_desc.m_extent[1]), 1}, 0.0f,
					  1.0f);
	return pass;
}

} // namespace

SubsurfaceScattering& GetSubsurfaceScattering()
{
	return s_subsurfaceScattering;
}

int32_t SubsurfaceScattering::SampleCount()
{
	// Clamped as 64 bits before narrowing, so a huge setting ends at 64 instead of wrapping.
	return int32_t(std::clamp<int64_t>(SSSSamples.m_value, kSSSMinSamples, kSSSMaxSamples));
}

std::vector<uint8_t> SubsurfaceScattering::BuildKernel()
{
	const int32_t n = SampleCount();
	struct Entry {
		float weight[3];
		float offset;
	};
	Entry entries[kSSSMaxSamples];
	// Offsets run from -range to range, and squaring them packs the samples around the centre.
	// With 19 samples the range is 2 and the step 4/18 = 0.222: sample 9 lies at 0, sample 10
	// moves from 0.222 to 2 * 0.111^2 = 0.025, and sample 18 stays at 2.
	const float range = n > 20 ? 3.0f : 2.0f;
	const float step = 2 * range / float(n - 1);
	for (int32_t i = 0; i < n; ++i) {
		const float o = float(i) * step - range;
		entries[i].offset = o >= 0 ? range * std::pow(o / range, 2.0f) : -range * std::pow(-o / range, 2.0f);
	}
	const float falloff[3] = {float(SSSFalloffR.m_value) / 1000, float(SSSFalloffG.m_value) / 1000,
							  float(SSSFalloffB.m_value) / 1000};
	// The samples are unevenly spaced, so each one is weighted by the stretch it covers: half the
	// distance to both neighbours, or to the single one at the ends. This needs the offsets in
	// ascending order and so must come before the rotation.
	for (int32_t i = 0; i < n; ++i) {
		const float x = entries[i].offset;
		const float w0 = i > 0 ? std::fabs(x - entries[i - 1].offset) : 0.0f;
		const float w1 = i < n - 1 ? std::fabs(x - entries[i + 1].offset) : 0.0f;
		const float area = (w0 + w1) * 0.5f;
		for (int c = 0; c < 3; ++c)
			entries[i].weight[c] = area * SssProfile(x, falloff[c]);
	}
	// Brings the middle sample to the front and moves those before it up by one: of 19, entry 9
	// becomes entry 0, entries 0 to 8 become 1 to 9, and the rest stay.
	std::rotate(entries, entries + n / 2, entries + n / 2 + 1);
	float sum[3] = {};
	for (int32_t i = 0; i < n; ++i)
		for (int c = 0; c < 3; ++c)
			sum[c] += entries[i].weight[c];
	const float strength[3] = {float(SSSStrengthR.m_value) / 1000, float(SSSStrengthG.m_value) / 1000,
							   float(SSSStrengthB.m_value) / 1000};
	// The first entry also carries the unblurred share, so a channel still adds up to 1 and the
	// blur keeps its brightness. With strength 0.48 and a normalised centre weight of 0.3 it gets
	// -0.7 * 0.48 + 1 = 0.664, and the others together 0.7 * 0.48 = 0.336.
	for (int32_t i = 0; i < n; ++i)
		for (int c = 0; c < 3; ++c) {
			const float w = sum[c] != 0 ? entries[i].weight[c] / sum[c] : 0.0f;
			entries[i].weight[c] = i == 0 ? (w - 1) * strength[c] + 1 : w * strength[c];
		}
	// Sixteen bytes per entry, as in Entry: 19 samples take 320 bytes. The 12 bytes after the
	// count stay zero.
	std::vector<uint8_t> bytes(size_t(n + 1) * 16);
	std::memcpy(bytes.data(), &n, sizeof n);
	std::memcpy(bytes.data() + 16, entries, size_t(n) * sizeof(Entry));
	return bytes;
}

void SubsurfaceScattering::Init(TSubmissionQueue& queue)
{
	if (ShaderCache* cache = Deferred::ProgramCache()) {
		ProgramKey key;
		key.name = MOR::StrID(kSSSBlurShader);
		m_blurProgram = cache->GetProgram(key, NeutralRenderStateKey());
		key.name = MOR::StrID(kSSSCompositionShader);
		m_compositionProgram = cache->GetProgram(key, NeutralRenderStateKey());
	}
	Update(queue, true);
}

void SubsurfaceScattering::Update(TSubmissionQueue& queue, bool force)
{
	const bool enabled = EnableSubsurfaceScattering.m_value != 0;
	// True when the existing resources already match the setting; then at most the kernel is
	// renewed and the textures are kept. Switching on or off, or force, goes on to the full
	// rebuild below.
	if (!force && !m_kernelBuffer == !enabled) {
		if (m_kernelBuffer && SSSSamples.m_changed) {
			SSSSamples.m_changed = false;
			RebuildKernel(queue);
		}
		return;
	}
	// Released before the checks, so that switching the effect off frees everything.
	Release();
	RenderDevice* device = g_RenderDevice.load();
	if (!enabled || !device)
		return;
	GFXResourceDesc target;
	uint32_t width = 0, height = 0;
	if (SceneTargetDesc(target))
		HiZTextureSize(target, width, height);
	GFXResourceDesc desc;
	desc.Init(kResourceTexture2D);
	desc.m_flags = GFXResourceFlagUsageRTV | GFXResourceFlagUsageSRV;
	desc.m_format = device->m_renderTargetFormat != MOR::fmt_invalid ? device->m_renderTargetFormat
																	  : MOR::fmt_float_r11g11b10;
	// Without a scene target the size is still 0, and the textures become 1 x 1.
	desc.m_extent[0] = std::max(width, 1u);
	desc.m_extent[1] = std::max(height, 1u);
	*desc.MipCount() = 1;
	m_diffuseTexture = device->CreateResource(desc);
	m_blurTexture = device->CreateResource(desc);
	// Cleared here as well, or the next Update would build the same kernel again.
	SSSSamples.m_changed = false;
	RebuildKernel(queue);
}

void SubsurfaceScattering::RebuildKernel(TSubmissionQueue& queue)
{
	RenderDevice* device = g_RenderDevice.load();
	if (!device)
		return;
	// A new buffer is made each time because its size follows the sample count.
	const std::vector<uint8_t> bytes = BuildKernel();
	GFXResourceDesc desc;
	desc.Init(kResourceBuffer);
	desc.m_flags = GFXResourceFlagPersistent | GFXResourceFlagUsageCBV;
	desc.m_extent[0] = uint32_t(bytes.size());
	m_kernelBuffer = device->CreateResource(desc);
	if (!m_kernelBuffer || !queue.m_graph)
		return;
	MOR::RCPtr<TUploadPass> upload(static_cast<TUploadPass*>(queue.m_graph->CreateUploadPass(kQueueGraphics)));
	upload->UploadBytes(m_kernelBuffer.get(), 0, 0, uint32_t(bytes.size()), bytes.data());
	queue.AddPass(MOR::RCPtr<TRenderPass>(upload.get()));
}

void SubsurfaceScattering::Release()
{
	m_kernelBuffer.reset();
	m_diffuseTexture.reset();
	m_blurTexture.reset();
}

void SubsurfaceScattering::RecordBlur(TSubmissionQueue& queue, const TSceneDescr& scene, const float (&direction)[2],
									  GFXResource* source, GFXResource* target, GFXResource* depth)
{
	if (!queue.m_graph || !target)
		return;
	MOR::RCPtr<TGraphicsPass> pass = SssPass(queue, target, depth);
	const TTextureViewDesc inputs[2] = {TTextureViewDesc(MOR::RCPtr<GFXResource>(source)),
										TTextureViewDesc(MOR::RCPtr<GFXResource>(depth))};
	pass->SetTable(TableShaderResources, 3, pass->AddShaderResourceViews(inputs, 2));
	// A narrower view magnifies the scene, so the filter has to widen on screen: the default 50
	// gives 0.005 at a field of view of 90 degrees (tangent of 45 is 1) and 0.0087 at 60.
	const float width = float(SSSFilterWidth.m_value) / 10000;
	const float constants[6] = {
		direction[0] / 3,
		direction[1] / 3,
		width / std::tan(scene.camera.m_fovX / 2),
		width / std::tan(scene.camera.m_fovY / 2),
		1.0f / float(std::max(target->m_desc.m_extent[0], 1u)),
		1.0f / float(std::max(target->m_desc.m_extent[1], 1u)),
	};
	static_assert(sizeof constants == kSSSBlurConstantsSize);
	pass->SetRootConstantBuffer(1, TSubresourceBinding(queue.UploadBuffer(constants, sizeof constants, kQueueGraphics), 0, 0));
	RenderEngine* engine = g_RenderEngine.load();
	// A scene without its own view falls back to the engine's main view; with neither, the first
	// binding stays empty.
	const TMainView* view = scene.view ? scene.view : engine ? engine->m_mainView.get() : nullptr;
	// The empty middle entry keeps the kernel in third place of the table.
	const TSubresourceBinding buffers[3] = {
		TSubresourceBinding(view ? view->viewConstantBuffer : MOR::RCPtr<GFXResource>(), 0, 0),
		TSubresourceBinding(),
		TSubresourceBinding(m_kernelBuffer, 0, 0),
	};
	pass->SetTable(TableConstantBuffers, 9, pass->AddConstantBuffers(buffers, 3));
	pass->SetProgram(m_blurProgram);
	pass->Draw(3, 0, 1, 0);
	queue.AddPass(MOR::RCPtr<TRenderPass>(pass.get()));
}

void SubsurfaceScattering::RecordComposition(TSubmissionQueue& queue, GFXResource* target, GFXResource* depth)
{
	if (!queue.m_graph || !target)
		return;
	MOR::RCPtr<TGraphicsPass> pass = SssPass(queue, target, depth);
	// The input is fixed to the member texture, unlike in RecordBlur, where the caller names
	// source and target.
	const TTextureViewDesc input(m_diffuseTexture);
	pass->SetTable(TableShaderResources, 3, pass->AddShaderResourceViews(&input, 1));
	pass->SetProgram(m_compositionProgram);
	pass->Draw(3, 0, 1, 0);
	queue.AddPass(MOR::RCPtr<TRenderPass>(pass.get()));
}

} // namespace BT
