/*
 * Draws a small frame rate text and a CPU/GPU share bar over the finished picture, using
 * seven-segment style glyphs built from a fixed vertex grid. Static initialisers register the two
 * shaders and install the draw and release hooks in g_FrameFeatures, through which the frame loop
 * reaches this code. Each draw counts a frame, turns the mean frame time into text and colour, and
 * draws every known character twice, outline first. The buffers and programs live in s_overlay:
 * the first visible text creates them, the bar reuses its vertices and so has to come after the
 * text, and the release hook drops them.
 */
#include "BT/frame/btFrameRateOverlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/btRenderState.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderRegistry.h"
#include "MOR/core/crSystem.h"
#include "VEX/input/appWindow.h"

namespace BT {

FrameRateMeasure g_FrameRateMeasure;

namespace {

// The shapes as corner vertices (a, b, c, d), drawn as a, b, c, a, c, d;
// the centre bar and the diagonal as their own sequences.
enum EOverlayShape : uint8_t { Top, UpperLeft, UpperRight, Middle, LowerLeft, LowerRight, Bottom, Dot, ColonUpper,
							   CentreBar, Diagonal };
// Rows follow EOverlayShape, each one two triangles over the grid vertices, numbered four to a
// row. Top, for instance, uses 0, 4, 7 and 3, which are (1,1), (1,4), (13,4) and (13,1): a bar 12
// wide and 3 high.
constexpr uint16_t kOverlayShapes[][6] = {
	{0, 4, 7, 0, 7, 3},		{0, 12, 13, 0, 13, 1},	{2, 14, 15, 2, 15, 3},	{8, 12, 15, 8, 15, 11},
	{8, 20, 21, 8, 21, 9},	{10, 22, 23, 10, 23, 11}, {16, 20, 23, 16, 23, 19}, {17, 21, 22, 17, 22, 18},
	{9, 13, 14, 9, 14, 10}, {24, 26, 25, 25, 26, 27}, {21, 20, 10, 21, 10, 11},
};

struct OverlayGlyphShapes {
	uint8_t count;
	EOverlayShape shapes[7];
};
// The position in this table is the glyph number OverlayGlyphOf returns: the digits, then percent
// sign, dot, V, M and colon. Both have to change together.
constexpr OverlayGlyphShapes kOverlayGlyphs[kOverlayGlyphCount] = {
	{6, {Top, UpperLeft, LowerLeft, UpperRight, LowerRight, Bottom}},
	{2, {UpperRight, LowerRight}},
	{5, {Top, UpperRight, Middle, LowerLeft, Bottom}},
	{5, {Top, UpperRight, Middle, LowerRight, Bottom}},
	{4, {UpperLeft, UpperRight, Middle, LowerRight}},
	{5, {Top, UpperLeft, Middle, LowerRight, Bottom}},
	{6, {Top, UpperLeft, LowerLeft, Middle, LowerRight, Bottom}},
	{4, {Top, UpperLeft, UpperRight, LowerRight}},
	{7, {Top, UpperLeft, LowerLeft, Middle, UpperRight, LowerRight, Bottom}},
	{6, {Top, UpperLeft, Middle, UpperRight, LowerRight, Bottom}},
	{3, {Middle, Bottom, CentreBar}},
	{1, {Dot}},
	{4, {UpperLeft, UpperRight, LowerLeft, Diagonal}},
	{6, {Top, UpperLeft, UpperRight, LowerLeft, LowerRight, CentreBar}},
	{2, {Dot, ColonUpper}},
};

struct OverlayResources {
	// Set by the first attempt even if it fails, so a failed creation is not repeated every frame;
	// ReleaseFrameRateOverlay clears it.
	bool m_made = false;
	ProgramHandle* m_digits = nullptr;
	ProgramHandle* m_bar = nullptr;
	MOR::RCPtr<GFXResource> m_vertices;
	MOR::RCPtr<GFXResource> m_indices;
	// Where each glyph's run starts in the shared index buffer. Zero has six shapes of six
	// indices, so it takes 0 to 35 and the digit 1 starts at 36.
	uint32_t m_firstIndex[kOverlayGlyphCount] = {};
	uint32_t m_indexCount[kOverlayGlyphCount] = {};
};
OverlayResources s_overlay;

constexpr ShaderDefine kOverlayNoDefines[] = {{nullptr, {0, 0}, {0, 0}, nullptr}};

// Registered with the same names and define list that OverlayProgram puts in its key, so the
// lookup there matches.
const ShaderSetProviderToken s_overlayShaders = RegisterShaderSetProvider([](ShaderRegistry& registry) {
	registry.Insert(MOR::StrID(kMiniFPSCounterShader), kOverlayNoDefines);
	registry.Insert(MOR::StrID(kUtilizationBarShader), kOverlayNoDefines);
});

ProgramHandle* OverlayProgram(const char* name)
{
	RenderEngine* engine = g_RenderEngine.load();
	if (!engine || !engine->m_shaderCache)
		return nullptr;
	ProgramKey key;
	key.defines = kOverlayNoDefines;
	key.name = MOR::StrID(name);
	return engine->m_shaderCache->GetProgram(key, NeutralRenderStateKey());
}

MOR::RCPtr<GFXResource> OverlayBuffer(TSubmissionQueue& queue, uint32_t flags, EDataFormat format, uint32_t stride,
									  const void* bytes, uint32_t size)
{
	RenderDevice* device = g_RenderDevice.load();
	if (!device || !queue.m_graph)
		return {};
	GFXResourceDesc desc;
	desc.m_flags = GFXResourceFlagPersistent | flags;
	desc.m_format = format;
	desc.Init(kResourceBuffer);
	desc.m_extent[0] = size;
	desc.m_extent[1] = stride;
	MOR::RCPtr<GFXResource> buffer = device->CreateResource(desc);
	if (!buffer)
		return {};
	MOR::RCPtr<TUploadPass> upload(static_cast<TUploadPass*>(queue.m_graph->CreateUploadPass(kQueueGraphics)));
	upload->UploadBytes(buffer.get(), 6, 0, size, bytes);
	queue.AddPass(MOR::RCPtr<TRenderPass>(upload.get()));
	return buffer;
}

void MakeOverlayResources(TSubmissionQueue& queue)
{
	s_overlay.m_made = true;
	s_overlay.m_digits = OverlayProgram(kMiniFPSCounterShader);
	s_overlay.m_bar = OverlayProgram(kUtilizationBarShader);

	// Vertices 0 to 23 are the body grid, 24 to 27 the centre bar, 28 to 31 a unit square for the
	// utilization bar, and 32 to 59 repeat the first 28 for the outline. Keeping the two sets
	// exactly 32 apart lets one index list serve both.
	int16_t vertices[60][2];
	constexpr int16_t gridX[4] = {1, 4, 10, 13}, gridY[6] = {1, 4, 10, 13, 19, 22};
	// The same lines moved outward by one unit, so a bar from 1 to 4 gets an outline from 0 to 5.
	constexpr int16_t outlineX[4] = {0, 5, 9, 14}, outlineY[6] = {0, 5, 9, 14, 18, 23};
	constexpr int16_t extra[8][2] = {{6, 3}, {8, 3}, {6, 20}, {8, 20}, {0, 0}, {1, 0}, {0, 1}, {1, 1}};
	constexpr int16_t outlineExtra[4][2] = {{5, 2}, {9, 2}, {5, 21}, {9, 21}};
	for (int n = 0; n < 24; ++n) {
		vertices[n][0] = gridX[n % 4], vertices[n][1] = gridY[n / 4];
		vertices[32 + n][0] = outlineX[n % 4], vertices[32 + n][1] = outlineY[n / 4];
	}
	for (int n = 0; n < 8; ++n)
		vertices[24 + n][0] = extra[n][0], vertices[24 + n][1] = extra[n][1];
	for (int n = 0; n < 4; ++n)
		vertices[56 + n][0] = outlineExtra[n][0], vertices[56 + n][1] = outlineExtra[n][1];
	static_assert(sizeof vertices == kOverlayVertexBytes);

	uint16_t indices[kOverlayIndexCount];
	uint32_t at = 0;
	// The glyphs are written one after another; the tables name 66 shapes in all, which makes 396
	// indices.
	for (int32_t g = 0; g < kOverlayGlyphCount; ++g) {
		s_overlay.m_firstIndex[g] = at;
		for (uint8_t s = 0; s < kOverlayGlyphs[g].count; ++s)
			for (uint16_t index : kOverlayShapes[kOverlayGlyphs[g].shapes[s]])
				indices[at++] = index;
		s_overlay.m_indexCount[g] = at - s_overlay.m_firstIndex[g];
	}
	s_overlay.m_vertices = OverlayBuffer(queue, GFXResourceFlagUsageVBV, MOR::fmt_sint16_c2, 4, vertices,
										 sizeof vertices);
	s_overlay.m_indices = OverlayBuffer(queue, GFXResourceFlagUsageIBV, MOR::fmt_uint16_c1, 2, indices,
										uint32_t(at * sizeof indices[0]));
}

// The output size and the safe area (left, top, right, bottom).
void OverlayFrame(float& width, float& height, int32_t (&safe)[4])
{
	// Without a back buffer the size stays 1 by 1, and the callers can divide by it.
	width = height = 1;
	RenderEngine* engine = g_RenderEngine.load();
	if (engine && engine->m_backBuffer) {
		width = float(std::max<uint32_t>(engine->m_backBuffer->m_desc.m_extent[0], 1));
		height = float(std::max<uint32_t>(engine->m_backBuffer->m_desc.m_extent[1], 1));
	}
	const MOR::Box box = VEX::GetSafeAreaBox();
	safe[0] = box.min.x, safe[1] = box.min.y, safe[2] = box.max.x, safe[3] = box.max.y;
}

void OverlayConstants(TSubmissionQueue& queue, TGraphicsPass& pass, const void* bytes, uint32_t size)
{
	const MOR::RCPtr<GFXResource> buffer = queue.UploadBuffer(bytes, size, kQueueGraphics);
	// One buffer backs both root slots, so the transform and the values behind it travel in a
	// single upload.
	pass.SetRootConstantBuffer(0, TSubresourceBinding(buffer, 0, 0));
	pass.SetRootConstantBuffer(1, TSubresourceBinding(buffer, 0, 0));
}

void DrawFrameRateOverlayHook(TSubmissionQueue& queue, TGraphicsPass& pass) { DrawFrameRateOverlay(queue, pass); }

const bool s_overlayFeature = [] {
	g_FrameFeatures.m_drawOverlays = DrawFrameRateOverlayHook;
	g_FrameFeatures.m_releaseOverlays = ReleaseFrameRateOverlay;
	return true;
}();

} // namespace

void FrameRateMeasure::AddFrame(int32_t now)
{
	// A last tick of 0 stands for no frame seen yet, and the window opens at the first one.
	if (m_lastTick == 0)
		m_windowStart = m_lastTick = now;
	++m_frameCount;
	m_lastTick = now;
	// Ticks wrap with the 32-bit truncation: the difference does not.
	const int32_t elapsed = int32_t(uint32_t(now) - uint32_t(m_windowStart));
	// A window lasts just over 0.3 s and the mean holds still in between, which keeps the text
	// readable. Eighteen frames of 1667 ticks make 30006, and 30006 / 18 publishes 1667.
	if (elapsed > 30000) {
		m_mean = int32_t(std::lround(double(elapsed) / double(m_frameCount)));
		m_windowStart = now;
		m_frameCount = 0;
	}
}

// Thresholds are frame times in ticks: above 6667 is slower than 15 frames per second (red), above
// 3333 slower than 30 (yellow), above 1667 slower than 60 (green). Exactly 1667 already counts as
// the fastest band, blue.
uint32_t FrameRateColour(int32_t mean)
{
	if (mean > 6667)
		return 0xFFFF0000;
	if (mean > 3333)
		return 0xFFF0F000;
	if (mean > 1667)
		return 0xFF00F000;
	return 0xFF4040FF;
}

// Mode 1 gives frames per second and any other mode milliseconds: a mean of 1667 becomes 60 or
// 16.7. Before the first mean is known, mode 1 shows 999 instead of dividing by zero.
std::string FrameRateText(int32_t mean, int64_t mode)
{
	char text[32];
	if (mode == 1)
		snprintf(text, sizeof text, "%.0f", mean <= 0 ? 999.0 : 100000.0 / double(mean));
	else
		snprintf(text, sizeof text, "%.1f", double(mean) * 0.01);
	return text;
}

int32_t OverlayGlyphOf(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	switch (c) {
	case 'S':
	// The letter shares the shape of the digit 5.
	case 's': return 5;
	case '%': return 10;
	case '.': return 11;
	case 'V':
	case 'v': return 12;
	case 'M':
	case 'm': return 13;
	case ':': return 14;
	default: return -1;
	}
}

void DrawFrameRateOverlay(TSubmissionQueue& queue, TGraphicsPass& pass)
{
	FrameRateMeasure& measure = g_FrameRateMeasure;
	// Counted even while the counter is hidden, since DrawOverlayText tests the setting later;
	// switching it on shows a current mean at once.
	measure.AddFrame(int32_t(MOR::GetPreciseTicks(100000)));
	const std::string text = FrameRateText(measure.m_mean, FpsCounter.m_value);
	// Aligned to the right: whatever its length, the text ends in column 5, so a three-character
	// text starts in column 3.
	DrawOverlayText(queue, pass, 6 - int32_t(text.size()), text.c_str(), FrameRateColour(measure.m_mean));
	DrawUtilizationBar(queue, pass);
}

void DrawOverlayText(TSubmissionQueue& queue, TGraphicsPass& pass, int32_t firstColumn, const char* text,
					 uint32_t colour)
{
	if (FpsCounter.m_value == 0)
		return;
	// Created on first use because the uploads need a queue to be recorded on.
	if (!s_overlay.m_made)
		MakeOverlayResources(queue);
	if (!s_overlay.m_vertices || !s_overlay.m_indices)
		return;
	pass.SetRootSignature(SlotsLayoutMiscGraphics);
	pass.SetVertexBuffer(0, s_overlay.m_vertices.get(), 4, 0);
	pass.SetIndexBuffer(s_overlay.m_indices.get(), MOR::fmt_uint16_c1);
	pass.SetProgram(s_overlay.m_digits);
	// Undoes the display gamma, as the target expects linear values: 0xF0 is 0.941 and becomes
	// about 0.875. The colour's top byte is not used.
	const auto channel = [&](int shift) { return std::pow(float((colour >> shift) & 0xFF) / 255.0f, 2.2f); };
	const float linear[4] = {channel(16), channel(8), channel(0), 0.0f};
	const float black[4] = {0, 0, 0, 0};
	int32_t column = firstColumn;
	for (const char* c = text; *c; ++c, ++column) {
		const int32_t glyph = OverlayGlyphOf(*c);
		// The column still advances, so an unknown character such as a space leaves a gap.
		if (glyph < 0)
			continue;
		// The body has to be drawn second, or the black outline would cover it.
		DrawOverlayGlyph(queue, pass, glyph, column, true, black);
		DrawOverlayGlyph(queue, pass, glyph, column, false, linear);
	}
}

void DrawOverlayGlyph(TSubmissionQueue& queue, TGraphicsPass& pass, int32_t glyph, int32_t column, bool outline,
					  const float (&colour)[4])
{
	if (glyph < 0 || glyph >= kOverlayGlyphCount)
		return;
	float w, h;
	int32_t safe[4];
	OverlayFrame(w, h, safe);
	// Columns are 17 pixels apart and column 3 starts half a pixel inside the safe area, since 3 *
	// 17 cancels the 51.
	float x = float(safe[0]) + 0.5f - 51.0f + 17.0f * float(column);
	float y = float(safe[1]) + 2.5f;
	if (FpsCounterPos.m_value & 1)
		x += float(std::max(0, safe[2] - safe[0]) - 70);
	if (FpsCounterPos.m_value & 2)
		y += float(std::max(0, safe[3] - safe[1]) - 30);
	// A row-wise 4 by 4 transform from pixels to clip space, then the colour. The vertical scale
	// is negative because pixel rows count downward while clip space points up. At a width of
	// 1920, x = 960 gives an offset of 0, the centre.
	const float constants[20] = {2 / w, 0, 0, x * 2 / w - 1, 0, -2 / h, 0, 1 - y * 2 / h, 0, 0, 0, 0, 0, 0, 0, 1,
								 colour[0], colour[1], colour[2], colour[3]};
	static_assert(sizeof constants == 80);
	OverlayConstants(queue, pass, constants, sizeof constants);
	// The base vertex of 32 moves the same indices on to the outline vertices.
	pass.DrawIndexed(s_overlay.m_indexCount[glyph], s_overlay.m_firstIndex[glyph], outline ? 32 : 0, 1, 0);
}

void DrawUtilizationBar(TSubmissionQueue& queue, TGraphicsPass& pass)
{
	// The missing-vertices test covers failed creation; this function does not create the buffers
	// itself.
	if (FpsCounter.m_value == 0 || UtilizationBar.m_value == 0 || !s_overlay.m_vertices)
		return;
	float w, h;
	int32_t safe[4];
	OverlayFrame(w, h, safe);
	float x = float(safe[0]) + 0.5f - 119.0f;
	const float y = float(safe[1]) + 2.5f + 30.0f;
	if (FpsCounterPos.m_value & 1)
		x += float(std::max(0, safe[2] - safe[0]) - 70);
	// The published means, so the bar moves only when AccumulateRenderStat publishes. A CPU time
	// of 500 and a GPU time of 1500 give a fraction of 0.25.
	const double cpu = double(RenderStatsFrameTimeCPU.m_value), gpu = double(RenderStatsFrameTimeGPU.m_value);
	// Before both times are known the split is not: the bar shows none.
	const float fraction = cpu + gpu > 0 ? float(cpu / (gpu + cpu)) : 0.0f;
	// Stretches the unit square to 187 by 3 pixels. The vertical scale is positive here, so the
	// bar extends upward from y. The fraction follows the matrix.
	const float constants[18] = {2 / w * 187, 0, 0, x * 2 / w - 1, 0, 2 / h * 3, 0, 1 - y * 2 / h, 0, 0, 1, 0,
								 0,			  0, 0, 1,			   fraction, 1.0f};
	static_assert(sizeof constants == 72);
	pass.SetRootSignature(SlotsLayoutMiscGraphics);
	// Byte 112 is vertex 28, the first corner of the unit square, at 4 bytes a vertex.
	pass.SetVertexBuffer(0, s_overlay.m_vertices.get(), 4, 112);
	pass.SetProgram(s_overlay.m_bar);
	OverlayConstants(queue, pass, constants, sizeof constants);
	pass.Draw(4, 0, 1, 0);
}

void ReleaseFrameRateOverlay()
{
	// Drops the buffer references and resets m_made, so the next visible text builds everything
	// again.
	s_overlay = OverlayResources();
}

} // namespace BT
