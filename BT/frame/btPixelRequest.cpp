/*
 * Answers one-texel read-backs through two global records, one for colour and one for world
 * position. A request stores its coordinates under a lock and raises a flag; a later Issue call
 * maps them to a texel and queues a download with the record as listener, and OnRegionDone turns
 * the mapped bytes into the answer. The world position also needs a ray and two depth terms, which
 * Issue stores before the download is queued.
 */
#include "BT/frame/btPixelRequest.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btHiZ.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "MOR/math/crPointf.h"
#include "VEX/world/geViews.h"

namespace BT {

TPixelRequest s_PixelRequest;
TPixelWorldPosRequest s_PixelWorldPosRequest;

void TPixelRequestBase::Request(float u, float v)
{
	{
		// Both coordinates change under one lock, so a reader cannot pair the u of one request
		// with the v of another.
		std::lock_guard<std::mutex> guard(m_coordLock);
		m_u = u;
		m_v = v;
	}
	m_requested.store(true, std::memory_order_release);
}

void TPixelRequestBase::GetCoords(float& u, float& v) const
{
	std::lock_guard<std::mutex> guard(m_coordLock);
	u = m_u;
	v = m_v;
}

uint32_t PixelOfFraction(float fraction, uint32_t size)
{
	// Half of 1920 gives 960, and a fraction of 1 gives 1920, which is cut to 1919.
	const float at = std::round(float(size) * std::clamp(fraction, 0.0f, 1.0f));
	// A size of 0 answers 0; without the test, size - 1 would wrap to the largest unsigned value.
	return size ? std::min(uint32_t(at), size - 1) : 0;
}

float DecodeStoredDepth(const void* texel, MOR::EDataFormat format)
{
	uint32_t bits = 0;
	// Four bytes are copied whatever the format, so the texel pointer must have four readable
	// bytes even for a 16-bit depth.
	std::memcpy(&bits, texel, sizeof(bits));
	switch (format) {
	case MOR::fmt_unorm_r24_uint_g8: {
		// The depth plane arrives as 24 bits, with a clear or undefined top
		// byte, except from the processor driver, whose copies hand a depth
		// target's plane over as a float. A float depth from 2^-125 to 1
		// sets exponent bits that 24 bits under a clear byte never reach;
		// anything smaller reads as 0, the far plane, either way.
		float depth;
		std::memcpy(&depth, &bits, sizeof(depth));
		if (depth >= 0x1p-125f && depth <= 1.0f)
			return depth;
		// Dividing by 2^24 - 1 maps the full 24-bit value to exactly 1.
		return float(bits & 0xFFFFFF) / 16777215.0f;
	}
	case MOR::fmt_unorm16_c1:
		return float(bits & 0xFFFF) / 65535.0f;
	// Any other format is taken to hold a 32-bit float.
	default: {
		float depth;
		std::memcpy(&depth, &bits, sizeof(depth));
		return depth;
	}
	}
}

void TPixelRequestBase::IssueReadback(TSubmissionQueue& queue, const MOR::RCPtr<GFXResource>& target, uint32_t x,
									  uint32_t y)
{
	// Raised before the request flag drops, so IsPending stays true throughout. In the reverse
	// order a poll between the two stores would find both clear and take the previous answer for
	// the new one.
	m_inFlight.store(true, std::memory_order_release);
	MOR::RCPtr<TDownloadPass> download(static_cast<TDownloadPass*>(queue.m_graph->CreateDownloadPass(kQueueGraphics)));
	TDownloadRegion region;
	region.m_resource = target;
	// The record itself is the listener, so it must outlive the download; the two records here are
	// globals.
	region.m_listener = this;
	region.m_x = x, region.m_y = y;
	region.m_width = region.m_height = region.m_depth = 1;
	download->AddRegion(region);
	queue.AddPass(MOR::RCPtr<TRenderPass>(download.get()));
	m_requested.store(false, std::memory_order_release);
}

void TPixelRequest::Issue(TSubmissionQueue& queue)
{
	RenderEngine* engine = g_RenderEngine.load();
	// A request that cannot be taken up now keeps its flag and is tried again by a later call.
	if (!m_requested.load(std::memory_order_acquire) || m_inFlight.load(std::memory_order_acquire) || !engine ||
		!engine->m_backBuffer)
		return;
	uint32_t width = 0, height = 0;
	HiZTextureSize(engine->m_backBuffer->m_desc, width, height);
	float u, v;
	GetCoords(u, v);
	IssueReadback(queue, engine->m_backBuffer, PixelOfFraction(u, width), PixelOfFraction(v, height));
}

void TPixelRequest::OnRegionDone(TDownloadPass* pass, TDownloadRegion* region)
{
	uint32_t rowPitch = 0, slicePitch = 0;
	const void* mapped = nullptr;
	// If the read-back is missing or cannot be mapped, m_value keeps its previous content, but the
	// in-flight flag is still cleared below so that a poll does not wait forever.
	if (region->m_readback && pass->MapRegion(region, &rowPitch, &slicePitch, &mapped) == S_OK && mapped) {
		std::memcpy(&m_value, mapped, sizeof(m_value));
		pass->UnmapRegion(region);
	}
	m_inFlight.store(false, std::memory_order_release);
}

void TPixelWorldPosRequest::Issue(TSubmissionQueue& queue)
{
	RenderEngine* engine = g_RenderEngine.load();
	if (!m_requested.load(std::memory_order_acquire) || m_inFlight.load(std::memory_order_acquire) || !engine ||
		!engine->m_depth)
		return;
	uint32_t width = 0, height = 0;
	HiZTextureSize(engine->m_depth->m_desc, width, height);
	float u, v;
	GetCoords(u, v);
	const uint32_t x = PixelOfFraction(u, width), y = PixelOfFraction(v, height);

	// The view whose pixel rectangle (inclusive) holds the pixel, the last
	// one first.
	const GFXResource* colour = engine->m_screen ? engine->m_screen.get() : engine->m_backBuffer.get();
	uint32_t colourWidth = width, colourHeight = height;
	if (colour)
		HiZTextureSize(colour->m_desc, colourWidth, colourHeight);
	const VEX::TView* found = nullptr;
	VEX::ViewSet* views = VEX::g_ViewSet;
	// At most two views are looked at, and without a view set the index starts at -1 and the loop
	// does not run.
	for (int32_t i = views ? std::clamp(views->m_viewCount, 0, 2) - 1 : -1; i >= 0 && !found; --i) {
		const float* rect = views->m_views[i].m_viewport;
		const float left = std::round(rect[0] * float(colourWidth)), top = std::round(rect[1] * float(colourHeight));
		// Subtracting 1 makes the right and bottom edges inclusive. At width 1920 a view from 0 to
		// 0.5 covers 0 to 959 and its neighbour starts at 960, so they share no pixel.
		const float right = std::round(rect[2] * float(colourWidth)) - 1,
					bottom = std::round(rect[3] * float(colourHeight)) - 1;
		if (float(x) >= left && float(x) <= right && float(y) >= top && float(y) <= bottom)
			found = &views->m_views[i];
	}
	if (!found) {
		// Stored before the flag clears, so a poll that finds the request finished reads this
		// result.
		m_result = {0, 0, 0};
		m_requested.store(false, std::memory_order_release);
		return;
	}

	// The depth the projection writes runs from 1 at near to 0 at far:
	// 1 / linear depth = 1 / far + stored depth * (far - near) / (near * far).
	const TCamera& sceneCamera = engine->m_mainView && engine->m_mainView->scene ? engine->m_mainView->scene->camera
																			   : engine->m_frameCamera;
	// With near 1 and far 100 the scale is 0.99 and the bias 0.01: a stored 1 gives 1 / 1 = 1, and
	// a stored 0 gives 1 / 0.01 = 100.
	const float n = sceneCamera.m_near, f = sceneCamera.m_far;
	m_depthScale = (f - n) / (n * f);
	m_depthBias = 1 / f;

	const TCamera& camera = found->m_camera;
	const MOR::Matrix4& projection = camera.m_projectionNoJitter;
	// The inverses of the projection's diagonal give the half extents of the view at depth 1. A
	// zero entry gives 0 and avoids the division.
	const float tanX = projection.m[0][0] != 0 ? 1 / projection.m[0][0] : 0;
	const float tanY = projection.m[1][1] != 0 ? 1 / projection.m[1][1] : 0;
	const float sx = u * 2 - 1, sy = 1 - v * 2;
	m_rayDir = camera.GetAxis(2) + camera.GetAxis(0) * (tanX * sx) + camera.GetAxis(1) * (tanY * sy);
	m_rayOrigin = camera.GetEye();
	IssueReadback(queue, engine->m_depth, x, y);
}

void TPixelWorldPosRequest::OnRegionDone(TDownloadPass* pass, TDownloadRegion* region)
{
	uint32_t rowPitch = 0, slicePitch = 0;
	const void* mapped = nullptr;
	if (region->m_readback && pass->MapRegion(region, &rowPitch, &slicePitch, &mapped) == S_OK && mapped) {
		// A region without a resource has no format to consult, so its texel is read as a float.
		const float z = DecodeStoredDepth(mapped, region->m_resource ? region->m_resource->m_desc.m_format
																	  : MOR::fmt_float32_c1);
		// This is depth along the view axis, not distance along the ray. The ray direction is left
		// unnormalised for that reason, so multiplying by t lands on the point.
		const float t = 1 / (m_depthScale * z + m_depthBias);
		m_result = m_rayOrigin + m_rayDir * t;
		pass->UnmapRegion(region);
	}
	// Cleared after the result is written, and also when mapping failed, in which case m_result
	// keeps the earlier point.
	m_inFlight.store(false, std::memory_order_release);
}

void IssuePixelReadback(TSubmissionQueue& queue) { s_PixelRequest.Issue(queue); }

void IssuePixelWorldPosReadback(TSubmissionQueue& queue) { s_PixelWorldPosRequest.Issue(queue); }

namespace {

// The present step reads the colour through its table entry.
struct PixelReadbackFeature {
	// Runs during static initialization and puts the colour read-back into the feature table.
	PixelReadbackFeature() { g_FrameFeatures.m_readPixelColor = IssuePixelReadback; }
} s_pixelReadbackFeature;

} // namespace

} // namespace BT
