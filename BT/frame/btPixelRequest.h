// The scripts' one-pixel read-backs: a rendered pixel's stored value, and
// the world point drawn at a pixel. Each kind has one record holding one
// request at a time. The game thread stores the coordinates and raises
// m_requested; a later frame takes the request up, raising m_inFlight before
// it clears m_requested, and queues a one-pixel read-back with the record as
// its listener; the completion stores the answer and then clears m_inFlight.
// The flags are published with release and read with acquire, so a reader
// that finds both clear sees the answer stored before.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "BT/device/reRenderPass.h"
#include "MOR/math/crPoint.h"

namespace BT {

class TPixelRequestBase : public TDownloadPass::IListener {
public:
	// Game thread: the coordinates (fractions of the client size), then the
	// flag. A request not yet taken up only gets new coordinates.
	void Request(float u, float v);
	// Requested or in flight: the answer is not there yet.
	bool IsPending() const
	{
		return m_requested.load(std::memory_order_acquire) || m_inFlight.load(std::memory_order_acquire);
	}
	// The coordinates of the last request; the frame reads them here, since
	// a new request may replace them while the frame takes the old one up.
	void GetCoords(float& u, float& v) const;

	std::atomic<bool> m_requested{false};
	std::atomic<bool> m_inFlight{false};

protected:
	// Frame side: takes the request up with a one-pixel read-back of
	// target's texel (x, y), in flight before the request clears.
	void IssueReadback(TSubmissionQueue& queue, const MOR::RCPtr<GFXResource>& target, uint32_t x, uint32_t y);

private:
	mutable std::mutex m_coordLock;
	float m_u = 0, m_v = 0;
};

// The colour read-back of the final back buffer.
class TPixelRequest final : public TPixelRequestBase {
public:
	// The present step: reads the requested pixel of the current back
	// buffer; nothing unless a request waits and none is in flight.
	void Issue(TSubmissionQueue& queue);
	void OnRegionDone(TDownloadPass* pass, TDownloadRegion* region) override;

	uint32_t m_value = 0; // the first 32 bits of the pixel, in the back buffer's format
};

// The world point under a pixel, from the scene's depth target.
class TPixelWorldPosRequest final : public TPixelRequestBase {
public:
	// Once the scene's depth is complete: reads the depth under the pixel of
	// the view that holds it. A pixel outside every view answers (0, 0, 0)
	// at once.
	void Issue(TSubmissionQueue& queue);
	void OnRegionDone(TDownloadPass* pass, TDownloadRegion* region) override;

	// The working terms of the read-back in flight: linear depth =
	// 1 / (m_depthScale * stored depth + m_depthBias), along the ray from
	// m_rayOrigin (metres) by m_rayDir (depth 1 along the view direction).
	float m_depthScale = 0, m_depthBias = 0;
	MOR::Pointf m_rayDir{0, 0, 0};
	MOR::Pointf m_rayOrigin{0, 0, 0};
	MOR::Pointf m_result{0, 0, 0}; // metres
};

extern TPixelRequest s_PixelRequest;
extern TPixelWorldPosRequest s_PixelWorldPosRequest;

void IssuePixelReadback(TSubmissionQueue& queue);
void IssuePixelWorldPosReadback(TSubmissionQueue& queue);

// The pixel of a fraction of a size: rounded, halves away from zero, and
// kept inside.
uint32_t PixelOfFraction(float fraction, uint32_t size);
// A stored depth texel as a value from 0 to 1, by the target's format; a
// 24-bit target's texel may also arrive as a float.
float DecodeStoredDepth(const void* texel, MOR::EDataFormat format);

} // namespace BT
