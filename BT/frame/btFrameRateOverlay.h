// The frame-rate overlay: the frame rate (or frame time) as seven-segment
// digits built from rectangles, with a bar below showing the CPU/GPU split
// of the frame, drawn last into the back buffer when "bt.FpsCounter" is on.
// The measurement runs every frame either way, so a counter switched on
// shows a current value at once. Only the pass that records the overlay
// touches its state.
#pragma once
#include <cstdint>
#include <string>

namespace BT {

class TGraphicsPass;
class TSubmissionQueue;

// The measurement, in ticks of 10 microseconds.
struct FrameRateMeasure {
	int32_t m_lastTick = 0;
	int32_t m_windowStart = 0;
	int32_t m_frameCount = 0;
	int32_t m_mean = 0; // mean frame interval

	// One frame at now; the mean is renewed when more than 0.3 s passed.
	void AddFrame(int32_t now);
};
extern FrameRateMeasure g_FrameRateMeasure;

// The digits' colour (0xAARRGGBB) and text for a mean interval, as
// "bt.FpsCounter" mode 1 (frames per second) or another (milliseconds).
uint32_t FrameRateColour(int32_t mean);
std::string FrameRateText(int32_t mean, int64_t mode);

// The glyph of a character (-1: none) and the glyphs' index ranges.
int32_t OverlayGlyphOf(char c);
inline constexpr int32_t kOverlayGlyphCount = 15;
inline constexpr int32_t kOverlayVertexBytes = 240;
inline constexpr int32_t kOverlayIndexCount = 396;

// Measures, then draws the text and the bar into the pass (the queue takes
// the uploads the draws use).
void DrawFrameRateOverlay(TSubmissionQueue& queue, TGraphicsPass& pass);
void DrawOverlayText(TSubmissionQueue& queue, TGraphicsPass& pass, int32_t firstColumn, const char* text,
					 uint32_t colour);
void DrawOverlayGlyph(TSubmissionQueue& queue, TGraphicsPass& pass, int32_t glyph, int32_t column, bool outline,
					  const float (&colour)[4]);
void DrawUtilizationBar(TSubmissionQueue& queue, TGraphicsPass& pass);
// Lets go of the buffers and programs (the render engine's shutdown).
void ReleaseFrameRateOverlay();

inline constexpr char kMiniFPSCounterShader[] = "MiniFPSCounter.fx";
inline constexpr char kUtilizationBarShader[] = "UtilizationBar.fx";

} // namespace BT
