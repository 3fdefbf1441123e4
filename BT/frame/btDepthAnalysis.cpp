/*
 * Measures the nearest and farthest depth in the view and keeps them as a distance range in
 * AnalysedDepth(). UpdateDepthReductionChain builds a series of shrinking targets;
 * AnalyzeDepthBuffer records one compute pass per target, each reading the one before, and queues
 * a download of the last texel. When that arrives, the listener passes its word to
 * ApplyDepthReadback, which widens, rounds and smooths the range. CompensateDepthLatency pads the
 * range for camera movement, because the result describes an earlier frame. An empty
 * reductionTargets list means that no analysis is recorded.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reResourceViews.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btSceneVars.h"
#include "BT/frame/btShadowmap.h"

namespace BT {

namespace {

// Told the reduced 1 x 1 texel a few frames after it was queued; owns
// itself and goes once it has it.
class TDepthReductionListener : public TDownloadPassListener {
public:
	// A and B are captured when the download is recorded, because the near and far planes may
	// differ by the time the texel arrives. The counted reference keeps the shadow map alive until
	// then.
	TDepthReductionListener(TShadowmap* shadowmap, float a, float b) : m_shadowmap(shadowmap), m_a(a), m_b(b) {}

	void OnRegionDone(TDownloadPass* pass, TDownloadRegion* region) override
	{
		uint32_t rowPitch = 0, slicePitch = 0;
		const void* mapped = nullptr;
		if (region->m_readback && pass->MapRegion(region, &rowPitch, &slicePitch, &mapped) == S_OK && mapped) {
			uint32_t word;
			std::memcpy(&word, mapped, sizeof word);
			pass->UnmapRegion(region);
			// A chain emptied since (the analysis was switched off) ignores it.
			if (m_shadowmap && !m_shadowmap->reductionTargets.empty())
				ApplyDepthReadback(word, m_a, m_b, DepthAnalysisNow());
		}
		delete this;
	}

	static int64_t DepthAnalysisNow()
	{
		return std::chrono::duration_cast<std::chrono::milliseconds>(
				   std::chrono::steady_clock::now().time_since_epoch())
			.count();
	}

private:
	MOR::RCPtr<TShadowmap> m_shadowmap;
	float m_a, m_b;
};

// Rounds up, so a partly covered tile still gets a group. The 64-bit sum cannot overflow for sizes
// near the int32_t limit.
uint32_t DepthReductionGroups(int32_t size) { return uint32_t((int64_t(size) + kDepthReductionTile - 1) / kDepthReductionTile); }

} // namespace

std::vector<std::pair<int32_t, int32_t>> DepthReductionSizes(int32_t width, int32_t height)
{
	// With a tile of 8, for instance, 1920 x 1080 would give 240 x 135, 30 x 17, 4 x 3 and 1 x 1.
	// A size of 1 x 1 or less gives an empty list.
	std::vector<std::pair<int32_t, int32_t>> sizes;
	int32_t w = std::max(width, 0), h = std::max(height, 0);
	while (w > 1 || h > 1) {
		w = int32_t(DepthReductionGroups(w)), h = int32_t(DepthReductionGroups(h));
		sizes.emplace_back(w, h);
	}
	return sizes;
}

float HalfToFloat(uint16_t half)
{
	const uint32_t sign = uint32_t(half >> 15) << 31;
	const uint32_t exponent = half >> 10 & 0x1F, mantissa = half & 0x3FF;
	float value;
	if (exponent == 0) {
		value = std::ldexp(float(mantissa), -24); // denormal: mantissa x 2^-14 / 1024
		return sign ? -value : value;
	}
	// Rebiases the exponent from 15 to 127, hence the 112, and widens the mantissa from 10 to 23
	// bits: 0x3C00 has exponent 15, which becomes 127, so the result is 1.0. Exponent 31 maps to
	// 255 to keep infinities and NaNs.
	const uint32_t bits = sign | (exponent == 31 ? 255u : exponent + 112) << 23 | mantissa << 13;
	std::memcpy(&value, &bits, sizeof value);
	return value;
}

void ApplyDepthReadback(uint32_t word, float A, float B, int64_t now)
{
	// One half-float step outward on each side; a farthest depth of exactly
	// 0 has no step below it (stepping would borrow from the nearest half).
	const uint32_t nearHalf = std::min<uint32_t>((word >> 16) + 1, 0x7BFF);
	const uint32_t farBits = word & 0xFFFF;
	const float dNear = HalfToFloat(uint16_t(nearHalf));
	const float dFar = HalfToFloat(uint16_t(farBits ? farBits - 1 : 0));
	// Depth is reversed: 1 is the near plane and 0 the far plane, so the larger half is the
	// nearest. For planes at 1 and 100, A is 0.99 and B is 0.01, and a depth of 0.5 gives 1 /
	// 0.505, about 1.98.
	float n = 1.0f / (dNear * A + B), f = 1.0f / (dFar * A + B);
	// Both roundings go outward: with a multiple of 0.5, a near distance of 3.7 becomes 3.5 and a
	// far one 4.0. A multiple of 0 or less turns the rounding off.
	if (const float m = ShadowSDSMMinDepthMultiple.m_value; m > 0)
		n = std::floor(n / m) * m;
	if (const float M = ShadowSDSMMaxDepthMultiple.m_value; M > 0)
		f = std::ceil(f / M) * M;
	TAnalysedDepth& analysed = AnalysedDepth();
	const int64_t delay = ShadowSDSMUpdateDelay.m_value;
	// The range widens at once but narrows only when the delay, in milliseconds, has passed since
	// the last store. Short changes in visible depth therefore do not make it jump back and forth.
	if (n < analysed.minimum.load(std::memory_order_relaxed) ||
		now - analysed.minimumChangeTime.load(std::memory_order_relaxed) >= delay) {
		analysed.minimum.store(n, std::memory_order_relaxed);
		analysed.minimumChangeTime.store(now, std::memory_order_relaxed);
	}
	if (f > analysed.maximum.load(std::memory_order_relaxed) ||
		now - analysed.maximumChangeTime.load(std::memory_order_relaxed) >= delay) {
		analysed.maximum.store(f, std::memory_order_relaxed);
		analysed.maximumChangeTime.store(now, std::memory_order_relaxed);
	}
}

void CompensateDepthLatency(TCascadeSetup& setup, const MOR::Pointf& camera, const MOR::Pointf& viewDirection)
{
	// The ring has three entries.
	const uint32_t period = uint32_t(std::clamp<int64_t>(ShadowSDSMReadbackLatency.m_value, 0, 2)) + 1;
	const uint32_t k = setup.frameCounter++ % period, j = (k + 1) % period;
	setup.cameraRing[j] = camera;
	const MOR::Pointf delta = setup.cameraRing[k] - setup.cameraRing[j];
	const float moved = std::sqrt(MOR::Len2(delta));
	TAnalysedDepth& analysed = AnalysedDepth();
	// delta points from the current camera to an earlier one, so a negative product means the
	// camera moved forward and surfaces may be nearer than measured; otherwise they may be
	// farther. The full distance moved is used, not its share along the view, which errs towards a
	// wider range.
	if (MOR::Dot(viewDirection, delta) < 0)
		analysed.minimum.store(analysed.minimum.load(std::memory_order_relaxed) - moved, std::memory_order_relaxed);
	else
		analysed.maximum.store(analysed.maximum.load(std::memory_order_relaxed) + moved, std::memory_order_relaxed);
}

void UpdateDepthReductionChain(TShadowmap& shadowmap, bool sizeChanged)
{
	// The exchange comes first so that a pending change is consumed even when the new size alone
	// would force the rebuild; otherwise the next call would rebuild again.
	if (!ShadowSDSMEnable.m_changed.exchange(false) && !sizeChanged)
		return;
	shadowmap.ReleaseReductionTargets();
	if (!ShadowSDSMEnable.m_value) {
		AnalysedDepth().SetOff();
		return;
	}
	RenderEngine* engine = g_RenderEngine.load();
	RenderDevice* device = g_RenderDevice.load();
	if (!engine || !device)
		return;
	for (const auto& [width, height] : DepthReductionSizes(engine->m_renderWidth, engine->m_renderHeight)) {
		GFXResourceDesc desc;
		desc.Init(kResourceTexture2D);
		desc.m_format = MOR::fmt_float16_c2;
		desc.m_flags = GFXResourceFlagUsageSRV | GFXResourceFlagUsageUAV;
		desc.m_extent[0] = uint32_t(width);
		desc.m_extent[1] = uint32_t(height);
		*desc.MipCount() = 1;
		MOR::RCPtr<GFXResource> target = device->CreateResource(desc);
		if (!target) {
			// The download reads the last target as the fully reduced one, so a chain cut short is
			// of no use and one failure empties it.
			shadowmap.ReleaseReductionTargets();
			return;
		}
		shadowmap.reductionTargets.push_back(std::move(target));
	}
}

void TShadowmap::AnalyzeDepthBuffer(TSubmissionQueue& queue, const TMainView& view, GFXResource* depthBuffer,
									uint8_t gpuQueue)
{
	if (reductionTargets.empty() || !queue.m_graph || !depthBuffer)
		return;
	int32_t size[2] = {std::max(0, view.viewRect[3] - view.viewRect[0]),
					   std::max(0, view.viewRect[4] - view.viewRect[1])};
	MOR::RCPtr<GFXResource> source(depthBuffer);
	for (size_t level = 0; level < reductionTargets.size(); ++level) {
		MOR::RCPtr<TRenderPass> made(queue.m_graph->CreateComputePass(gpuQueue));
		auto* pass = static_cast<TComputePass*>(made.get());
		if (!pass)
			return;
		pass->SetRootSignature(SlotsLayoutMiscCompute);
		pass->SetProgram(level == 0 ? reduceFirstProgram : reduceNextProgram);
		const int32_t limits[2] = {size[0] - 1, size[1] - 1};
		pass->SetRootConstantBuffer(0, TSubresourceBinding(queue.UploadBuffer(limits, sizeof limits, gpuQueue), 0, 0));
		const TTextureViewDesc input(source);
		pass->SetTable(TableShaderResources, 1, pass->AddShaderResourceViews(&input, 1));
		const TUAVViewDesc output(reductionTargets[level], MOR::fmt_invalid, 0, 0, 1);
		pass->SetTable(TableUnorderedAccess, 2, pass->AddUnorderedAccessViews(&output, 1));
		// Group counts follow the view rectangle, not the target's extent, so a view smaller than
		// the render size reduces just its own texels.
		const uint32_t groups[2] = {DepthReductionGroups(size[0]), DepthReductionGroups(size[1])};
		pass->Dispatch(groups[0], groups[1], 1);
		queue.AddPass(std::move(made));
		source = reductionTargets[level];
		size[0] = int32_t(groups[0]), size[1] = int32_t(groups[1]);
	}

	RenderEngine* engine = g_RenderEngine.load();
	float A = 0, B = 1;
	if (engine) {
		const float n = engine->m_frameCamera.m_near, f = engine->m_frameCamera.m_far;
		A = (f - n) / (f * n);
		B = 1.0f / f;
	}
	MOR::RCPtr<TDownloadPass> download(static_cast<TDownloadPass*>(queue.m_graph->CreateDownloadPass(gpuQueue)));
	if (!download)
		return;
	TDownloadRegion region;
	region.m_resource = reductionTargets.back();
	region.m_listener = new TDepthReductionListener(this, A, B);
	region.m_width = region.m_height = region.m_depth = 1;
	download->AddRegion(region);
	queue.AddPass(MOR::RCPtr<TRenderPass>(download.get()));
}

} // namespace BT
