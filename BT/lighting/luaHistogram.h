// The screen colour histogram's module. Scripts ask for the histograms of the
// next rendered frame (async.AsyncBuildHistogram); the frame reads its back
// buffer back, a "Render Task" worker counts the pixels into four 256-bin
// histograms (red, green, blue, luminance) and every request waiting for that
// frame completes with them. DrawHistogram draws a table of counts as bars of
// the UI item stream. The unit also holds a few statics that render-object
// code uses.
#pragma once
#include <cstdint>

#include "MOR/core/appConfig.h"
#include "MOR/core/crStrID.h"
#include "VEX/serial/asyncLuaOp.h"

namespace BT {

class TSubmissionQueue;

extern const MOR::StrID TerrainCollisionID;      // "TerrainCollision"
extern const MOR::StrID CursorPosIgnoreObjectID; // "CursorPosIgnoreObject"
// Read only by scripts, through the configuration registry.
extern VEX::LuaInt UseSatGammaModifier; // "bt.UseSatGammaModifier"

// Red, green, blue, luminance.
using HistogramBins = int32_t[4][256];

// Counts width x height pixels of 32 bits (red in bits 16-23, green 8-15,
// blue 0-7; with redLow, red in bits 0-7 and blue in 16-23) into bins, which
// are zeroed first. Each channel is decoded from sRGB and raised to 1/2.2.
void CountHistogramPixels(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t rowPitch, bool redLow,
						  HistogramBins& bins);
// The same count decoding every pixel anew: the reference the table-driven
// count must match.
void CountHistogramPixelsLiteral(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t rowPitch,
								 bool redLow, HistogramBins& bins);

// The "mean" of a histogram: the bin at which the running count first
// exceeds half of pixels; 256 when none does.
int32_t HistogramMean(const int32_t (&bins)[256], int64_t pixels);

class AsyncBuildHistogram : public VEX::AsyncLuaOp {
public:
	// A synchronous call answers at once with empty histograms and never
	// joins the pending list.
	explicit AsyncBuildHistogram(bool sync = false) : m_sync(sync) {}

	int ReadParams(lua_State* L) override;
	bool Start() override { return true; }
	int PushResults(lua_State* L) override;
	void Release() override;

	HistogramBins m_histograms = {};
	int32_t m_targetFrame = 0;
	bool m_pending = false; // in the pending list; under the module lock

private:
	bool m_sync;
};

// The starter of async.AsyncBuildHistogram.
int l_AsyncBuildHistogram(lua_State* L);
int l_DrawHistogram(lua_State* L);

// Once per frame: queues one read-back of the current back buffer when a
// request waits.
void QueueHistogramReadback(TSubmissionQueue& queue);
// Hands the bins of frame to every pending request whose target frame is at
// or before it (the counting task's last step).
void DeliverHistogram(int32_t frame, const HistogramBins& bins);
// Requests still waiting (tests).
int32_t PendingHistogramRequests();

} // namespace BT
