/*
 * Completes script requests for colour histograms by reading back the back buffer, and draws such
 * histograms as bars. A request joins a pending list; the frame hook sees the list is not empty
 * and queues a download, whose listener copies the pixels and submits a counting task. That task
 * delivers the bins to the requests that are due. The list is shared between these steps and
 * guarded by s_histogramLock, which must not be held while a request is completed or released.
 */
#include "BT/lighting/luaHistogram.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "BT/device/reRenderPass.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/ui/btUIL.h"
#include "MOR/core/appRegistry.h"
#include "MOR/math/crColor.h"
#include "MOR/tasks/crTask.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaState.h"
#include "lua.hpp"

namespace BT {

// The header's extern declarations give these constants external linkage; a namespace-scope const
// would otherwise be private to this unit.
const MOR::StrID TerrainCollisionID("TerrainCollision");
const MOR::StrID CursorPosIgnoreObjectID("CursorPosIgnoreObject");
namespace {
// Interned for the histogram's segment option, which nothing reads yet.
[[maybe_unused]] const MOR::StrID s_histogramMaxSegments("max_segments");
} // namespace
VEX::LuaInt UseSatGammaModifier("bt.UseSatGammaModifier", 0);

namespace {

// The exponent is 1 / 2.2. The luminance weights add up to 1, so white stays at 1.0 and falls in
// bin 255.
constexpr float kHistogramGamma = 0.45454544f;
constexpr float kLumaR = 0.2126f, kLumaG = 0.7152f, kLumaB = 0.0722f;

// The pending requests, oldest first.
std::mutex s_histogramLock;
// Plain pointers that own nothing: an op must leave the list before it is destroyed, which
// AsyncBuildHistogram::Release sees to.
std::vector<AsyncBuildHistogram*> s_histogramPending;

float HistogramChannel(float linear) { return std::pow(linear, kHistogramGamma); }
// Adding 0.5 before the cast rounds to the nearest bin: 0.5 gives 128. The result is not limited
// here, so callers clamp it.
int32_t HistogramBin(float value) { return int32_t(value * 255 + 0.5f); }

// Per byte value: the decoded channel, its bin and its three luminance
// terms, so that the count matches the per-pixel formula bit for bit.
struct HistogramTable {
	uint8_t bin[256];
	float luma[3][256];
	HistogramTable()
	{
		for (uint32_t c = 0; c < 256; ++c) {
			MOR::LinearColor linear;
			// The byte sits in the low bits, which is the blue channel, hence linear.b. The one
			// decoded value then serves red, green and blue alike.
			MOR::ColorToLinear(c, linear);
			const float v = HistogramChannel(linear.b);
			bin[c] = uint8_t(std::clamp(HistogramBin(v), 0, 255));
			luma[0][c] = kLumaR * v;
			luma[1][c] = kLumaG * v;
			luma[2][c] = kLumaB * v;
		}
	}
};

const HistogramTable& GetHistogramTable()
{
	// Built on first use; C++ makes the initialisation of a local static safe when several
	// counting tasks arrive at once.
	static const HistogramTable table;
	return table;
}

void PushHistogramTable(lua_State* L, const int32_t (&bins)[256])
{
	lua_createtable(L, 256, 2);
	int64_t pixels = 0;
	for (int32_t i = 0; i < 256; ++i) {
		// Lua indices start at 1, so bin 0 is stored at index 1. The "mean" field stays a bin
		// number from 0 and is 256 for an empty histogram.
		lua_pushinteger(L, bins[i]);
		lua_rawseti(L, -2, i + 1);
		pixels += bins[i];
	}
	lua_pushinteger(L, pixels);
	lua_setfield(L, -2, "pixels");
	lua_pushinteger(L, HistogramMean(bins, pixels));
	lua_setfield(L, -2, "mean");
}

// Without an engine the number is 0, so a request made then targets frame 1.
int32_t HistogramFrameNumber()
{
	const RenderEngine* engine = g_RenderEngine.load();
	return engine ? engine->m_presentedFrames.load() : 0;
}

// The counting of one read-back, off the frame's path.
class THistogramCountTask : public MOR::Task {
public:
	THistogramCountTask(std::unique_ptr<uint8_t[]> pixels, uint32_t width, uint32_t height, uint32_t pitch,
						bool redLow, int32_t frame)
		: m_pixels(std::move(pixels)), m_width(width), m_height(height), m_pitch(pitch), m_redLow(redLow),
		  m_frame(frame)
	{
		// The listener that submits the task keeps no pointer to it, so the task has to release
		// itself.
		m_flags.fetch_or(fAutoRelease);
	}
	void Run() override
	{
		HistogramBins bins;
		CountHistogramPixels(m_pixels.get(), m_width, m_height, m_pitch, m_redLow, bins);
		DeliverHistogram(m_frame, bins);
	}

private:
	std::unique_ptr<uint8_t[]> m_pixels;
	uint32_t m_width, m_height, m_pitch;
	bool m_redLow;
	int32_t m_frame;
};

class THistogramDownloadListener : public TDownloadPass::IListener {
public:
	explicit THistogramDownloadListener(int32_t frame) : m_frame(frame) {}

	// Copies the mapped pixels, since the mapping ends here while the task runs later. If mapping
	// fails or the rows are too short, nothing is delivered: the requests stay pending and a later
	// frame's read-back can serve them. The listener deletes itself on both paths, so it must be
	// called once and not used afterwards.
	void OnRegionDone(TDownloadPass* pass, TDownloadRegion* region) override
	{
		uint32_t rowPitch = 0, slicePitch = 0;
		const void* mapped = nullptr;
		if (region->m_readback && pass->MapRegion(region, &rowPitch, &slicePitch, &mapped) == S_OK && mapped) {
			const uint32_t width = region->m_width, height = region->m_height;
			const size_t bytes = size_t(rowPitch) * height;
			std::unique_ptr<uint8_t[]> pixels(new uint8_t[bytes]);
			std::memcpy(pixels.get(), mapped, bytes);
			pass->UnmapRegion(region);
			const uint32_t format = uint32_t(region->m_readback->m_desc.m_format);
			const bool redLow = format == MOR::fmt_unorm8_c4 || format == MOR::fmt_srgb8_c4;
			// The counting reads 4 bytes per pixel, so a shorter row would make it read past the
			// row's end.
			if (rowPitch >= width * 4)
				MOR::RenderTasks.Submit(
					new THistogramCountTask(std::move(pixels), width, height, rowPitch, redLow, m_frame));
		}
		delete this;
	}

private:
	int32_t m_frame;
};

} // namespace

void CountHistogramPixels(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t rowPitch, bool redLow,
						  HistogramBins& bins)
{
	std::memset(bins, 0, sizeof bins);
	const HistogramTable& table = GetHistogramTable();
	const uint32_t redShift = redLow ? 0 : 16, blueShift = redLow ? 16 : 0;
	for (uint32_t y = 0; y < height; ++y) {
		// Rows are rowPitch bytes apart, which may exceed width * 4; the padding is not counted.
		const uint8_t* row = pixels + size_t(y) * rowPitch;
		for (uint32_t x = 0; x < width; ++x) {
			uint32_t pixel;
			std::memcpy(&pixel, row + size_t(x) * 4, 4);
			const uint32_t r = (pixel >> redShift) & 0xFF, g = (pixel >> 8) & 0xFF, b = (pixel >> blueShift) & 0xFF;
			++bins[0][table.bin[r]];
			++bins[1][table.bin[g]];
			++bins[2][table.bin[b]];
			// The terms are added in the same order as in CountHistogramPixelsLiteral. Float
			// addition depends on order, so another one could put a pixel in a neighbouring bin.
			const float luma = table.luma[0][r] + table.luma[1][g] + table.luma[2][b];
			++bins[3][std::clamp(HistogramBin(luma), 0, 255)];
		}
	}
}

void CountHistogramPixelsLiteral(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t rowPitch,
								 bool redLow, HistogramBins& bins)
{
	std::memset(bins, 0, sizeof bins);
	for (uint32_t y = 0; y < height; ++y) {
		const uint8_t* row = pixels + size_t(y) * rowPitch;
		for (uint32_t x = 0; x < width; ++x) {
			uint32_t pixel;
			std::memcpy(&pixel, row + size_t(x) * 4, 4);
			// Exchanges red and blue and leaves green and alpha in place: 0x11223344 becomes
			// 0x11443322.
			if (redLow)
				pixel = (pixel & 0xFF00FF00u) | ((pixel & 0xFF) << 16) | ((pixel >> 16) & 0xFF);
			MOR::LinearColor linear;
			MOR::ColorToLinear(pixel, linear);
			const float r = HistogramChannel(linear.r), g = HistogramChannel(linear.g), b = HistogramChannel(linear.b);
			++bins[0][std::clamp(HistogramBin(r), 0, 255)];
			++bins[1][std::clamp(HistogramBin(g), 0, 255)];
			++bins[2][std::clamp(HistogramBin(b), 0, 255)];
			++bins[3][std::clamp(HistogramBin(kLumaR * r + kLumaG * g + kLumaB * b), 0, 255)];
		}
	}
}

// The result is a median bin, not an arithmetic mean. With 2 pixels in bin 10 and 3 in bin 20,
// half of 5 is 2; the count of 2 at bin 10 does not exceed it, so the answer is 20.
int32_t HistogramMean(const int32_t (&bins)[256], int64_t pixels)
{
	int64_t sum = 0;
	for (int32_t i = 0; i < 256; ++i) {
		sum += bins[i];
		if (sum > pixels / 2)
			return i;
	}
	return 256;
}

int AsyncBuildHistogram::ReadParams(lua_State*)
{
	// The frame in progress may already be partly recorded, so the request aims at the next
	// number.
	m_targetFrame = HistogramFrameNumber() + 1;
	if (!m_sync) {
		std::lock_guard guard(s_histogramLock);
		s_histogramPending.push_back(this);
		m_pending = true;
	}
	return 0;
}

int AsyncBuildHistogram::PushResults(lua_State* L)
{
	for (const auto& bins : m_histograms)
		PushHistogramTable(L, bins);
	return 4;
}

void AsyncBuildHistogram::Release()
{
	{
		// The pointer leaves the list before the base class can free the op, and the inner scope
		// drops the lock before that call.
		std::lock_guard guard(s_histogramLock);
		if (m_pending)
			std::erase(s_histogramPending, this);
		m_pending = false;
	}
	AsyncLuaOp::Release();
}

int l_AsyncBuildHistogram(lua_State* L)
{
	// An explicit nil as first argument asks for a synchronous call; no arguments at all means an
	// asynchronous one. The first argument is removed in both cases.
	const bool sync = lua_gettop(L) > 0 && lua_isnil(L, 1);
	if (lua_gettop(L) > 0)
		lua_remove(L, 1);
	return VEX::StartAsyncLuaOp(L, new AsyncBuildHistogram(sync), sync);
}

void DeliverHistogram(int32_t frame, const HistogramBins& bins)
{
	std::vector<AsyncBuildHistogram*> done;
	{
		std::lock_guard guard(s_histogramLock);
		std::erase_if(s_histogramPending, [&](AsyncBuildHistogram* op) {
			// A request for frame 11 stays when frame 10 arrives and completes with 11 or later.
			if (op->m_targetFrame - frame > 0)
				return false;
			std::memcpy(op->m_histograms, bins, sizeof bins);
			op->m_pending = false;
			done.push_back(op);
			return true;
		});
	}
	// Done may release a stopped op, which takes the lock.
	for (AsyncBuildHistogram* op : done)
		op->Done();
}

int32_t PendingHistogramRequests()
{
	std::lock_guard guard(s_histogramLock);
	return int32_t(s_histogramPending.size());
}

void QueueHistogramReadback(TSubmissionQueue& queue)
{
	RenderEngine* engine = g_RenderEngine.load();
	if (!engine || !engine->m_backBuffer || !queue.m_graph)
		return;
	// The number is taken at recording time. While it is still below a request's target, the
	// delivery leaves that request pending, and the next frame queues another read-back.
	const int32_t frame = HistogramFrameNumber();
	{
		// Every waiting request is read back, not only one whose frame is
		// still to come: a request whose frame was skipped would wait for
		// ever.
		std::lock_guard guard(s_histogramLock);
		if (s_histogramPending.empty())
			return;
	}
	MOR::RCPtr<TDownloadPass> pass(static_cast<TDownloadPass*>(queue.m_graph->CreateDownloadPass(kQueueGraphics)));
	if (!pass)
		return;
	TDownloadRegion region;
	region.m_resource = engine->m_backBuffer;
	// Allocated after the early returns, which would otherwise leak it; it frees itself in
	// OnRegionDone.
	region.m_listener = new THistogramDownloadListener(frame);
	pass->AddRegion(region);
	queue.AddPass(MOR::RCPtr<TRenderPass>(pass.get()));
}

int l_DrawHistogram(lua_State* L)
{
	constexpr const char* kName = "BT::l_DrawHistogram";
	const char* error = nullptr;
	MOR::Box box;
	uint32_t colour = 0;
	if (lua_gettop(L) != 3)
		error = VEX::ErrInvalidArgCount;
	else if (lua_type(L, 1) != LUA_TTABLE)
		error = "Expected table";
	else if (VEX::LuaReadArg(L, 2, box))
		error = "Expected box";
	else if (VEX::LuaReadArg(L, 3, colour))
		error = VEX::ErrExpectedNumber;
	if (error) {
		VEX::LuaReportArgError(L, kName, error, 1);
		return 0;
	}
	int64_t counts[256] = {};
	// Reading stops at the first entry that is not a number, and the remaining bins stay 0.
	for (int32_t i = 0; i < 256; ++i) {
		lua_rawgeti(L, 1, i + 1);
		const bool number = lua_type(L, -1) == LUA_TNUMBER;
		if (number)
			counts[i] = int64_t(lua_tointeger(L, -1));
		lua_pop(L, 1);
		if (!number)
			break;
	}
	const int64_t w = std::max<int64_t>(0, int64_t(box.max.x) - box.min.x);
	// Bars are about two pixels wide; a box narrower than 2 gives none, and the return below also
	// prevents a division by zero.
	const int64_t n = w / 2;
	// A colour without alpha draws nothing.
	if (n == 0 || colour <= 0xFFFFFFu)
		return 0;
	// At least 1, so an empty histogram divides cleanly and draws nothing.
	const int64_t max = std::max<int64_t>(1, *std::max_element(std::begin(counts), std::end(counts)));
	const int64_t boxHeight = std::max<int64_t>(0, int64_t(box.max.y) - box.min.y);
	// Interpolates between neighbouring bins: 1.25 gives three quarters of bin 1 plus a quarter of
	// bin 2. Positions run up to 256, so both indices are capped at 255.
	const auto value = [&](double p) {
		const double f = std::floor(p), t = p - f;
		const int64_t lo = std::max<int64_t>(int64_t(f), 0), hi = std::min<int64_t>(int64_t(std::ceil(p)), 255);
		return double(counts[std::min<int64_t>(lo, 255)]) * (1 - t) + double(counts[hi]) * t;
	};
	static constexpr float kNoUV[4] = {};
	const uint32_t colours[4] = {colour, colour, colour, colour};
	for (int64_t i = 0; i < n; ++i) {
		// The bar's edges in bins, worked out in thousandths, the left rounded down and the right
		// up. With 3 bars the first ends at 85.334 and the second starts at 85.333. The bar shows
		// the average of the counts at its edges, not a sum of the bins between.
		const double l = double(i * 256000 / n) / 1000;
		const double r = double((((i + 1) * 256000) + n - 1) / n) / 1000;
		const int64_t v = (int64_t(value(r)) + int64_t(value(l))) / 2;
		const int64_t h = boxHeight * v;
		// Rounds to nearest: a box height of 100 with v = 2 and max = 3 gives (200 + 1) / 3 = 67.
		const int64_t height = h >= 0 ? (h + max / 2) / max : (h - max / 2) / max;
		// One bar's right edge and the next one's left come from the same formula, so no gaps
		// open: width 5 with 2 bars gives 0 to 3 and 3 to 5.
		const int64_t left = (i * w + n / 2) / n + box.min.x, right = ((i + 1) * w + n / 2) / n + box.min.x;
		if (left < right && height > 0)
			UIL::AppendSolid({{int32_t(left), int32_t(box.max.y - height), MOR::nInvalidZ},
							  {int32_t(right), box.max.y, MOR::nInvalidZ}},
							 colours, 0, kNoUV);
	}
	return 0;
}

namespace {

void RegisterHistogramLua(lua_State* L)
{
	lua_register(L, "DrawHistogram", l_DrawHistogram);
	// Not a row of the shared starter table: the module files it itself.
	VEX::LuaGetGlobalTable(L, "async");
	lua_pushcfunction(L, l_AsyncBuildHistogram);
	lua_setfield(L, -2, "AsyncBuildHistogram");
	lua_pop(L, 1);
}

VEX::LuaModuleRegistration s_histogramLuaModule("luaHistogram", RegisterHistogramLua);

struct HistogramFeatureHooks {
	// Runs during static initialisation and installs the hook through which the frame reaches
	// QueueHistogramReadback.
	HistogramFeatureHooks() { g_FrameFeatures.m_recordHistogram = [](TSubmissionQueue& q) { QueueHistogramReadback(q); }; }
} const s_histogramFeatureHooks;

} // namespace

} // namespace BT
