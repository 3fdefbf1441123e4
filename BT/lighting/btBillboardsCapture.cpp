// Billboard capture: the views of an entity become the cells of five atlas
// images and a border table.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "BT/device/reRenderPass.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btPixelRequest.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/lighting/btBillboards.h"
#include "BT/lighting/btDeferred.h"
#include "MOR/core/appRegistry.h"
#include "MOR/fs/fsPath.h"
#include "MOR/images/crImage.h"
#include "MOR/images/crImageDDS.h"
#include "MOR/images/crImageSave.h"
#include "MOR/images/crPixelConvert.h"
#include "MOR/images/crTexelFill.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/serial/luaPStr.h"
#include "lua.hpp"

namespace BT {

// Replaced and read by the script functions under s_captureLock. Each task holds its own reference
// to its capture, so starting a new one leaves the buffers of the old one alive until its last
// task is gone.
MOR::RCPtr<BillboardCapture> CurrentBillboardCapture;

namespace {

// Bound on S x W. At the limit, for example S = 256 with W = 32, one atlas takes 8192 x 8192 x 4
// bytes = 256 MiB and the five together 1280 MiB.
constexpr int64_t kMaxBillboardCaptureSide = 8192;

// Guards the waiting list and CurrentBillboardCapture. The pixels of a capture are not under it:
// tasks write those without a lock, each into the cell it was given.
std::mutex s_captureLock;
// Owning raw pointers. Ownership moves to the caller of TakePendingBillboardCaptures, then to the
// read-back listener and at last to the task system.
std::vector<BillboardFrameCaptureTask*> s_pendingCaptures;

MOR::RCPtr<MOR::TImage> CaptureImage(uint32_t size, uint32_t format)
{
	return MOR::RCPtr<MOR::TImage>(MOR::CreateImage(size, size, format));
}

uint8_t* CellStart(BillboardCapture& capture, int32_t atlas, int32_t cell)
{
	// Cells run row by row, W to a row, and a row of cells is S texel rows of 4 S W bytes. With S
	// = 4 and W = 3, cell 5 is row 1, column 2: 1 x 4 x 48 + 2 x 16 = byte 224.
	const size_t s = size_t(capture.m_size), w = size_t(capture.m_grid);
	return capture.m_atlases[atlas].data() + size_t(cell / capture.m_grid) * s * (s * 4 * w) +
		   size_t(cell % capture.m_grid) * s * 4;
}

// Fills the texels outside the mask and converts the image into its cell.
void StoreCell(BillboardCapture& capture, int32_t atlas, int32_t cell, const MOR::RCPtr<MOR::TImage>& image,
			   MOR::TImage* mask)
{
	MOR::RCPtr<MOR::TImage> filled;
	MOR::FillTransparentTexels(filled, image.get(), mask, 0, true);
	const MOR::TImageLevel& level = image->Level(0, 0);
	// The destination pitch is that of a whole atlas row, so the S rows written here skip over the
	// neighbouring cells. This is what lets tasks with different cells share one atlas without
	// locking.
	MOR::ConvertPixels(capture.m_size, capture.m_size, image->m_format, int32_t(level.m_pitch), level.m_pixels,
					   MOR::fmt_unorm8_c4, capture.m_size * 4 * capture.m_grid, CellStart(capture, atlas, cell));
}

// Clamps first because converting a float outside the byte's range is undefined, then truncates:
// 127.5 becomes 127.
uint8_t UnitByte(float value) { return uint8_t(std::clamp(value, 0.0f, 255.0f)); }

void WriteCaptureFiles(BillboardCapture& capture)
{
	// Runs in the task that brings m_framesDone to W x W. A path that the check rejects drops its
	// own file only; the others are still written.
	const int32_t side = capture.m_size * capture.m_grid;
	// Script-given paths stay inside the mounts; writer errors go unreported.
	for (int32_t k = 0; k < int32_t(kBillboardAtlasCount); ++k)
		if (!FS::CheckContainedPath(capture.m_paths[k].c_str()))
			MOR::SaveImageTGA(capture.m_paths[k].c_str(), capture.m_atlases[k].data(), side, side, side * 4,
							  MOR::fmt_unorm8_c4, MOR::kImageCodeC4);
	if (!FS::CheckContainedPath(capture.m_borderPath.c_str())) {
		// The border table is a W x W image with one texel per cell, whose four channels are the
		// cell's four margins. The level below borrows the capture's vector and copies nothing.
		MOR::TImageHeader header;
		header.m_width = header.m_height = uint32_t(capture.m_grid);
		header.m_depth = 1;
		header.m_levels = 1;
		header.m_format = MOR::fmt_unorm8_c4;
		const MOR::TImageLevel level{capture.m_borders.data(), uint32_t(capture.m_grid * 4)};
		MOR::SaveImageDDS(capture.m_borderPath.c_str(), header, &level);
	}
}

// Margin m of a side of S, as a border byte.
uint8_t BorderByte(int32_t margin, int32_t size)
{
	// The margin is measured against half the side, so S / 2 gives 255. With S = 256, a margin of
	// 32 gives 63.75 and is rounded to 64. Run starts its box at the centre texel, so margins
	// never exceed S / 2 and the result fits a byte.
	return uint8_t(std::lround(double(margin) / (double(size) * 0.5) * 255));
}

} // namespace

BillboardCapture::BillboardCapture(int32_t size, int32_t grid) : m_size(size), m_grid(grid)
{
	// Widened before multiplying, so that the byte counts are computed in size_t. The buffers
	// start at zero, which is what a cell holds until its task has stored it.
	const size_t side = size_t(size) * size_t(grid);
	for (auto& atlas : m_atlases)
		atlas.assign(std::max<size_t>(side * side * 4, 1), 0);
	m_borders.assign(std::max<size_t>(size_t(grid) * size_t(grid) * 4, 1), 0);
}

BillboardFrameCaptureTask::BillboardFrameCaptureTask(MOR::RCPtr<BillboardCapture> capture, int32_t a, int32_t cell)
	: m_capture(std::move(capture)), m_a(a), m_cell(cell)
{
	// The size comes from the capture and not from the setting, which a script may have changed
	// since. The buffers start at zero, so an input whose read-back fails reads as zeros, and a
	// zero depth means no geometry.
	const uint32_t s = uint32_t(m_capture->m_size);
	for (int i = 0; i < 5; ++i) {
		// Rows are packed without padding, unlike the mapped GPU rows, whose pitch the listener
		// has to follow separately.
		m_inputs[i].m_pitch = s * kInputBytes[i];
		m_inputs[i].m_pixels = static_cast<uint8_t*>(std::calloc(std::max<size_t>(size_t(s) * m_inputs[i].m_pitch, 1), 1));
	}
}

BillboardFrameCaptureTask::~BillboardFrameCaptureTask()
{
	// The task is the sole owner of its inputs. This also covers tasks that CaptureBillboards
	// deletes without ever running them.
	for (Input& input : m_inputs)
		std::free(input.m_pixels);
}

// Turns the five inputs into one cell of each atlas and one border entry. It touches no other
// cell, so tasks of one capture may run at the same time. Each early return skips the count at the
// end, and a run that stopped there does not bring the capture nearer to writing its files.
void BillboardFrameCaptureTask::Run()
{
	BillboardCapture& capture = *m_capture;
	const int32_t S = capture.m_size, f = m_cell;
	for (const Input& input : m_inputs)
		if (!input.m_pixels)
			return;
	// The first index is the row, the second the column. The inputs are, in order, the normal,
	// base colour and RM targets, the depth as a float, and the depth as a byte.
	const auto at = [&](int input, int32_t i, int32_t j) {
		return m_inputs[input].m_pixels + size_t(i) * m_inputs[input].m_pitch + size_t(j) * kInputBytes[input];
	};
	// Copied out because the input is a plain byte buffer; reading it through a float pointer
	// would break the aliasing rules.
	const auto depth = [&](int32_t i, int32_t j) {
		float z;
		std::memcpy(&z, at(3, i, j), sizeof z);
		return z;
	};

	// 1. Coverage and colour; alpha fades over S/4 texels around the cover.
	MOR::RCPtr<MOR::TImage> mask = CaptureImage(uint32_t(S), MOR::fmt_unorm8_c1);
	MOR::RCPtr<MOR::TImage> colour = CaptureImage(uint32_t(S), MOR::fmt_unorm8_c4);
	if (!mask || !colour)
		return;
	MOR::TImageLevel& maskLevel = mask->Level(0, 0);
	MOR::TImageLevel& colourLevel = colour->Level(0, 0);
	// Both the reach of the search below and the length of the fade. It is 0 for S under 4, hence
	// the max with 1 in the division.
	const int32_t J = S / 4;
	for (int32_t i = 0; i < S; ++i)
		for (int32_t j = 0; j < S; ++j) {
			const float z = depth(i, j);
			maskLevel.m_pixels[size_t(i) * maskLevel.m_pitch + size_t(j)] = std::fabs(z) > 0 ? 255 : 0;
			uint8_t alpha = 255;
			if (z == 0) {
				// The start value stands for no cover within reach. For S = 256 its root, 1000, is
				// far above J = 64, so t clamps to 1 and alpha becomes 0.
				int64_t nearest = 1000000;
				for (int32_t y = std::max(0, i - J); y < std::min(S, i + J); ++y)
					for (int32_t x = std::max(0, j - J); x < std::min(S, j + J); ++x)
						if (depth(y, x) != 0)
							nearest = std::min<int64_t>(nearest, int64_t(y - i) * (y - i) + int64_t(x - j) * (x - j));
				// With S = 256 and the nearest covered texel 16 away, t = 16 / 64 = 0.25 and alpha
				// = 255 - 63.75, stored as 191.
				const float t = std::clamp(float(std::sqrt(double(nearest))) / float(std::max(J, 1)), 0.0f, 1.0f);
				alpha = uint8_t(255 - t * 255);
			}
			uint8_t* texel = colourLevel.m_pixels + size_t(i) * colourLevel.m_pitch + size_t(j) * 4;
			// Three bytes only: the fourth channel of the target is replaced by the fade computed
			// above.
			std::memcpy(texel, at(1, i, j), 3);
			texel[3] = alpha;
		}
	StoreCell(capture, 0, f, colour, mask.get());

	// 2. Normals, spheremap-encoded.
	MOR::RCPtr<MOR::TImage> normal = CaptureImage(uint32_t(S), MOR::fmt_unorm8_c4);
	if (!normal)
		return;
	MOR::TImageLevel& normalLevel = normal->Level(0, 0);
	for (int32_t i = 0; i < S; ++i)
		for (int32_t j = 0; j < S; ++j) {
			const uint8_t* in = at(0, i, j);
			float n[3] = {in[0] / 255.0f * 2 - 1, in[1] / 255.0f * 2 - 1, in[2] / 255.0f * 2 - 1};
			// Bytes hold a direction only roughly, so its length is brought back to 1; the
			// encoding below relies on that. A zero vector is left as it is.
			const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
			if (length > 0)
				n[0] /= length, n[1] /= length, n[2] /= length;
			// A normal pointing straight away has no encoding: it takes the
			// edge of the disc rather than a division by zero.
			const float k = std::max(std::sqrt(std::max(n[2] + 1, 0.0f)), 1e-6f);
			uint8_t* out = normalLevel.m_pixels + size_t(i) * normalLevel.m_pitch + size_t(j) * 4;
			// For a unit normal, the length of (x, y) / k is sqrt(1 - z), at most sqrt(2). Times
			// 0.3535534 that is at most 0.5, so the result stays within 0 to 1. The normal (0, 0,
			// 1) stores 127, 127 and (1, 0, 0) stores 217, 127.
			out[0] = UnitByte((n[0] / k * 0.3535534f + 0.5f) * 255);
			out[1] = UnitByte((n[1] / k * 0.3535534f + 0.5f) * 255);
		}
	StoreCell(capture, 1, f, normal, mask.get());

	// 3, 4. The two halves of input 2.
	for (int32_t half = 0; half < 2; ++half) {
		// Bytes 0 and 1 of each texel go to atlas 2, bytes 2 and 3 to atlas 3. Both pairs land in
		// the first two channels of their image.
		MOR::RCPtr<MOR::TImage> pair = CaptureImage(uint32_t(S), MOR::fmt_unorm8_c4);
		if (!pair)
			return;
		MOR::TImageLevel& level = pair->Level(0, 0);
		for (int32_t i = 0; i < S; ++i)
			for (int32_t j = 0; j < S; ++j)
				std::memcpy(level.m_pixels + size_t(i) * level.m_pitch + size_t(j) * 4, at(2, i, j) + 2 * half, 2);
		StoreCell(capture, 2 + half, f, pair, mask.get());
	}

	// 5. Input 4 in place, one channel to four.
	{
		// Wraps the task's own buffer instead of copying it. The steps after this one use the
		// mask, not input 4.
		MOR::RCPtr<MOR::TImage> single(new MOR::TImage);
		single->m_width = single->m_height = uint32_t(S);
		single->m_format = MOR::fmt_unorm8_c1;
		single->m_levels = 1;
		single->GrowLevelTable();
		single->Level(0, 0) = {m_inputs[4].m_pixels, m_inputs[4].m_pitch};
		single->m_release = nullptr; // the task owns the pixels
		StoreCell(capture, 4, f, single, mask.get());
	}

	// 6. Borders: the covered box, from the centre texel.
	int32_t minX = S / 2, maxX = S / 2 + 1, minY = S / 2, maxY = S / 2 + 1;
	// The box starts as the centre texel alone, so a view without cover still gives a valid box.
	// The maxima are one past the last covered texel, hence the + 1.
	for (int32_t i = 0; i < S; ++i)
		for (int32_t j = 0; j < S; ++j)
			if (maskLevel.m_pixels[size_t(i) * maskLevel.m_pitch + size_t(j)]) {
				minX = std::min(minX, j), maxX = std::max(maxX, j + 1);
				minY = std::min(minY, i), maxY = std::max(maxY, i + 1);
			}
	uint8_t* border = capture.m_borders.data() + size_t(f) * 4;
	// Order: left, right, top, bottom, as the image rows run. With S = 256 and cover in columns 64
	// to 191, minX is 64 and maxX 192, so both side margins are 64 and store 128.
	border[0] = BorderByte(minX, S);
	border[1] = BorderByte(S - maxX, S);
	border[2] = BorderByte(minY, S);
	border[3] = BorderByte(S - maxY, S);

	// 7. The task completing the grid writes the files, once.
	if (capture.m_framesDone.fetch_add(1, std::memory_order_acq_rel) + 1 == capture.m_grid * capture.m_grid)
		WriteCaptureFiles(capture);
}

void BillboardMapDirection(float x, float y, float n, int32_t d, int32_t (&out)[3])
{
	// An octahedral map of the half sphere with z >= 0. |p| + |q| equals the larger of |u| and
	// |v|, so e is not negative inside the grid. The middle x = y = n / 2 gives (0, 0, d), the
	// corner x = y = n gives (d, 0, 0) and the corner x = n, y = 0 gives (0, d, 0).
	const float u = 2 * (x / n - 0.5f), v = 2 * (y / n - 0.5f);
	const float p = (u + v) / 2, q = (u - v) / 2, e = 1 - std::fabs(q) - std::fabs(p);
	const float length = std::sqrt(p * p + q * q + e * e);
	const auto scaled = [&](float c) {
		// Outside the grid (or n = 0) the direction is not defined.
		const double value = double(c) * d / length;
		// The clamp keeps the conversion to int32_t defined; fractions are cut towards zero.
		return std::isfinite(value) ? int32_t(std::clamp(value, -2147483648.0, 2147483647.0)) : 0;
	};
	out[0] = scaled(p), out[1] = scaled(q), out[2] = scaled(e);
}

std::vector<BillboardFrameCaptureTask*> TakePendingBillboardCaptures()
{
	// Empties the list in one step, so a task is handed out once. The caller must then submit or
	// delete each one.
	std::lock_guard guard(s_captureLock);
	return std::exchange(s_pendingCaptures, {});
}

namespace {

// The read-back of one task's views: fills its inputs, then runs it.
class TBillboardCaptureListener : public TDownloadPass::IListener {
public:
	explicit TBillboardCaptureListener(BillboardFrameCaptureTask* task) : m_task(task) {}

	// regions[k] is matched with input k, in the order CaptureBillboards added the sources. A
	// region that cannot be read is skipped and its input stays zero, but the task runs all the
	// same and counts as done.
	void OnPassDone(TDownloadPass* pass, TDownloadRegion* const* regions, uint32_t count) override
	{
		const uint32_t s = uint32_t(m_task->m_capture->m_size);
		for (uint32_t k = 0; k < count && k < 4; ++k) {
			TDownloadRegion* region = regions[k];
			uint32_t rowPitch = 0, slicePitch = 0;
			const void* data = nullptr;
			if (!region->m_readback || region->m_width != s || region->m_height != s ||
				pass->MapRegion(region, &rowPitch, &slicePitch, &data) != S_OK || !data)
				continue;
			const auto format = region->m_readback->m_desc.m_format;
			for (uint32_t i = 0; i < s; ++i) {
				// Copied row by row, as the mapped rows may be longer than s texels.
				const uint8_t* row = static_cast<const uint8_t*>(data) + size_t(i) * rowPitch;
				if (k < 3) {
					std::memcpy(m_task->m_inputs[k].m_pixels + size_t(i) * m_task->m_inputs[k].m_pitch, row,
								size_t(s) * 4);
					continue;
				}
				for (uint32_t j = 0; j < s; ++j) {
					// One depth texel fills two inputs: the decoded float, which gives the cover,
					// and its byte for the last atlas. A depth of 0.5 stores 127.
					const float z = DecodeStoredDepth(row + size_t(j) * 4, format);
					std::memcpy(m_task->m_inputs[3].m_pixels + size_t(i) * m_task->m_inputs[3].m_pitch + j * 4, &z, 4);
					m_task->m_inputs[4].m_pixels[size_t(i) * m_task->m_inputs[4].m_pitch + j] = UnitByte(z * 255);
				}
			}
			pass->UnmapRegion(region);
		}
		// The flag has to be set before Submit: from then on a worker may finish and release the
		// task, so it must not be touched afterwards.
		m_task->m_flags.fetch_or(MOR::Task::fAutoRelease);
		MOR::RenderTasks.Submit(m_task);
		// The listener serves one pass and ends itself here, so no member may be used after this
		// line.
		delete this;
	}

private:
	BillboardFrameCaptureTask* m_task;
};

} // namespace

void CaptureBillboards(TSubmissionQueue& queue)
{
	// Returning here, or below when a source is absent, happens before the list is taken, so the
	// tasks stay queued for a later frame.
	RenderEngine* engine = g_RenderEngine.load();
	if (!engine || !queue.m_graph)
		return;
	{
		// The lock ends with this block because TakePendingBillboardCaptures takes the same
		// non-recursive mutex; holding it until then would deadlock.
		std::lock_guard guard(s_captureLock);
		if (s_pendingCaptures.empty())
			return;
	}
	// The G-buffer and depth still hold the frame the script placed the
	// camera for: this frame has not drawn into them yet.
	GFXResource* sources[4] = {Deferred::GetGBuffer(Deferred::GBufferNormal),
							   Deferred::GetGBuffer(Deferred::GBufferBaseColor), Deferred::GetGBuffer(Deferred::GBufferRM),
							   engine->m_depth.get()};
	for (GFXResource* source : sources)
		if (!source)
			return;
	for (BillboardFrameCaptureTask* task : TakePendingBillboardCaptures()) {
		const uint32_t s = uint32_t(task->m_capture->m_size);
		const uint32_t width = sources[3]->m_desc.m_extent[0], height = sources[3]->m_desc.m_extent[1];
		MOR::RCPtr<TDownloadPass> pass(static_cast<TDownloadPass*>(queue.m_graph->CreateDownloadPass(kQueueGraphics)));
		// A view smaller than S has no full centre square to read, so the task is dropped and its
		// cell does not count towards the capture.
		if (!pass || width < s || height < s) {
			delete task;
			continue;
		}
		for (GFXResource* source : sources) {
			TDownloadRegion region;
			region.m_resource = MOR::RCPtr<GFXResource>(source);
			// The centre square, from the size of the depth target: at 1920 x 1080 with S = 256 it
			// starts at (832, 412).
			region.m_x = (width - s) / 2, region.m_y = (height - s) / 2;
			region.m_width = region.m_height = s;
			region.m_depth = 1;
			pass->AddRegion(region);
		}
		// The listener takes over the task; nothing here uses it after this line.
		pass->m_listener = new TBillboardCaptureListener(task);
		queue.AddPass(MOR::RCPtr<TRenderPass>(pass.get()));
	}
}

namespace {

int l_BillboardMap(lua_State* L)
{
	// Takes x, y, n and an integer length d, and returns the direction as three integers. A wrong
	// argument is reported and gives no results.
	float x = 0, y = 0, n = 0;
	int64_t d = 0;
	const char* error = lua_gettop(L) != 4 ? VEX::ErrInvalidArgCount : nullptr;
	for (int i = 1; !error && i <= 3; ++i)
		if (!lua_isnumber(L, i))
			error = VEX::ErrExpectedNumber;
	if (!error)
		error = VEX::LuaReadArg(L, 4, d);
	if (error) {
		VEX::LuaReportArgError(L, "BT::l_BillboardMap", error, 1);
		return 0;
	}
	x = float(lua_tonumber(L, 1)), y = float(lua_tonumber(L, 2)), n = float(lua_tonumber(L, 3));
	int32_t out[3];
	BillboardMapDirection(x, y, n, int32_t(d), out);
	for (int32_t c : out)
		lua_pushinteger(L, c);
	return 3;
}

int l_BeginCaptureBillboardEntity(lua_State* L)
{
	// The first five paths belong to the atlases in the order of kBillboardAtlasSuffixes, the
	// sixth to the border table.
	std::string paths[6];
	if (lua_gettop(L) == 6)
		for (int i = 0; i < 6; ++i) {
			size_t length = 0;
			const char* text = VEX::LuaToStringOrPStr(L, i + 1, &length);
			if (!text) {
				VEX::LuaReportArgError(L, "BT::l_BeginCaptureBillboardEntity", "Expected string", 1);
				return 0;
			}
			paths[i].assign(text, length);
		}
	const int64_t size = BillboardScreenshotCaptureSize.m_value, grid = BillboardScreenshotGridWidth.m_value;
	// Five atlases of (S W)^2 texels are allocated at once.
	if (size < 1 || grid < 1 || size * grid > kMaxBillboardCaptureSide) {
		VEX::LuaReportArgError(L, "BT::l_BeginCaptureBillboardEntity", "Invalid capture size", 1);
		return 0;
	}
	// The buffers are allocated and the paths set before the lock is taken, so other users of the
	// list do not wait for it and never see a half-made capture.
	MOR::RCPtr<BillboardCapture> capture(new BillboardCapture(int32_t(size), int32_t(grid)));
	for (int i = 0; i < 5; ++i)
		capture->m_paths[i] = std::move(paths[i]);
	capture->m_borderPath = std::move(paths[5]);
	std::lock_guard guard(s_captureLock);
	CurrentBillboardCapture = capture;
	return 0;
}

// Only queues a task; the pixels are read by CaptureBillboards in the next frame. Cells run from 0
// to W x W - 1, 0 to 63 for W = 8. Completion counts finished tasks and not distinct cells, so a
// script should pass each cell once.
int l_CaptureBillboardFrame(lua_State* L)
{
	constexpr const char* kName = "BT::l_CaptureBillboardFrame";
	int64_t a = 0, f = 0;
	const char* error = lua_gettop(L) != 2 ? VEX::ErrInvalidArgCount : VEX::LuaReadArg(L, 1, a);
	if (!error)
		error = VEX::LuaReadArg(L, 2, f);
	std::lock_guard guard(s_captureLock);
	const MOR::RCPtr<BillboardCapture> capture = CurrentBillboardCapture;
	if (!error && !capture)
		error = "No capture started";
	else if (!error && (f < 0 || f >= int64_t(capture->m_grid) * capture->m_grid))
		error = "Invalid cell";
	if (error) {
		VEX::LuaReportArgError(L, kName, error, 1);
		return 0;
	}
	s_pendingCaptures.push_back(new BillboardFrameCaptureTask(capture, int32_t(a), int32_t(f)));
	return 0;
}

struct BillboardCaptureHooks {
	// Runs during static initialisation, so the frame code reaches the capture step through
	// g_FrameFeatures without calling this code by name.
	BillboardCaptureHooks() { g_FrameFeatures.m_captureBillboards = [](TSubmissionQueue& queue) { CaptureBillboards(queue); }; }
} const s_billboardCaptureHooks;

} // namespace

void RegisterBillboardsLua(lua_State* L)
{
	lua_register(L, "BillboardMap", l_BillboardMap);
	lua_register(L, "BeginCaptureBillboardEntity", l_BeginCaptureBillboardEntity);
	lua_register(L, "CaptureBillboardFrame", l_CaptureBillboardFrame);
}

namespace {
VEX::LuaModuleRegistration s_billboardsLuaModule("btBillboards", RegisterBillboardsLua);
} // namespace

} // namespace BT
