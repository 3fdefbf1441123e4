/*
 * Measures UTF-8 text word by word, and draws text pictures and distance fields into one-level
 * images. A task's Run fills m_image through RasterizeText or RasterizeImageSDF, which build an
 * 8-bit buffer of coverage or distances (16-bit distances for one format) and then convert it to
 * the requested format. OnDone then either releases the task or hands it to the render thread,
 * where UploadRasterImage makes the texture, calls the callback and releases the task. An image
 * without a level is the signal for failure all along this path, so nothing is uploaded for it.
 */
#include "BT/ui/btTextRaster.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <emmintrin.h>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btExecDelayed.h"
#include "BT/resources/crResource.h"
#include "BT/resources/reTexture.h"
#include "BT/ui/btFontFace.h"
#include "MOR/core/crUtf8.h"
#include "MOR/grids/crDistanceTransform.h"
#include "MOR/images/crBC7.h"
#include "MOR/images/crDataFormat.h"
#include "MOR/images/crImageLoad.h"
#include "MOR/images/crPixelConvert.h"

namespace BT {

// The default of 100 stands for an exponent of 1, with which ApplyTextAlphaExponent leaves the
// coverage as rendered.
VEX::LuaInt UILTextAlphaExp("bt.UILTextAlphaExp", 100);

namespace {

// The largest text picture side: no GPU texture is larger.
constexpr int32_t kMaxRasterSide = 16384;
// Coverage buffers below this size live on the stack.
constexpr size_t kStackCoverage = 4096;

// Needs a block of at least 1, which the callers ensure with std::max. With block 4, 13 becomes 16
// and 16 stays 16.
int32_t RoundUpToBlock(int32_t value, int32_t block) { return (value + block - 1) / block * block; }

// Gives the image one zeroed level of width x height in format; false (and
// no level) when it cannot be allocated.
bool ShapeRasterImage(MOR::TImage& image, uint32_t format, int32_t width, int32_t height)
{
	image.m_width = uint32_t(width);
	image.m_height = uint32_t(height);
	image.m_depth = 1;
	image.m_format = format;
	image.m_levelTable.clear();
	image.m_levelTable.push_back({nullptr, 0});
	if (!MOR::AllocateImageLevel(image.m_levelTable[0], format, uint32_t(width), uint32_t(height))) {
		// A failed image must end with m_levels at 0, because OnDone and UploadRasterImage test
		// that count before they touch the level table.
		image.m_levelTable.clear();
		image.m_levels = 0;
		return false;
	}
	image.m_levels = 1;
	memset(image.m_levelTable[0].m_pixels, 0,
		   size_t(std::max<uint64_t>(MOR::LevelBytes(format, uint32_t(width), uint32_t(height)), 1)));
	return true;
}

// An 8-bit coverage buffer, on the stack while it is small.
class CoverageBuffer {
public:
	// Both branches zero the bytes in use, since the drawing code raises existing values with max
	// and leaves uncovered pixels alone. A 64 x 64 picture (4096 bytes) still fits the stack.
	explicit CoverageBuffer(size_t size)
	{
		if (size > kStackCoverage) {
			m_heap.assign(size, 0);
			m_data = m_heap.data();
		} else {
			memset(m_stack, 0, sizeof m_stack);
			m_data = m_stack;
		}
	}
	uint8_t* Data() { return m_data; }

private:
	uint8_t m_stack[kStackCoverage];
	std::vector<uint8_t> m_heap;
	// Points into this very object while the buffer is small, so the object has to be used in
	// place: a copy would keep pointing at the first one's m_stack.
	uint8_t* m_data;
};

// The grown text around the glyphs: each covered temporary pixel raises the
// square of side 2 * amount + 1 below and right of it.
void DrawTextOutline(const IFontFace& face, const TTextRasterParams& p, uint8_t* buffer, int32_t pitch)
{
	// The glyph area is smaller than the picture by the outline width on both sides, so the grown
	// squares stay inside. With width 20 and amount 2, w is 16, and the last glyph column 15
	// raises columns 15 to 19.
	const int32_t w = p.m_width - 2 * p.m_amount, h = p.m_height - 2 * p.m_amount;
	if (w <= 0 || h <= 0 || p.m_amount < 0)
		return;
	std::vector<uint8_t> glyphs(size_t(w) * size_t(h), 0);
	face.Render(p.m_text.c_str(), glyphs.data(), w, w, h);
	// The exponent is applied to the glyphs before they are grown, so the outline spreads the
	// adjusted values and is not adjusted a second time.
	ApplyTextAlphaExponent(glyphs.data(), w, w, h);
	const int32_t side = 2 * p.m_amount;
	for (int32_t y = 0; y < h; ++y)
		for (int32_t x = 0; x < w; ++x) {
			const uint8_t v = glyphs[size_t(y) * size_t(w) + size_t(x)];
			if (v == 0)
				continue;
			// Growing only right and down shifts the result by the amount, which centres the
			// outline around text placed at (amount, amount). Taking the maximum makes the result
			// independent of the order in which overlapping squares are drawn.
			for (int32_t j = 0; j <= side; ++j) {
				uint8_t* row = buffer + size_t(y + j) * size_t(pitch) + size_t(x);
				for (int32_t i = 0; i <= side; ++i)
					row[i] = std::max(row[i], v);
			}
		}
}

// The text extruded along the direction, without the text itself.
void DrawTextShadow(const IFontFace& face, const TTextRasterParams& p, uint8_t* buffer, int32_t pitch)
{
	const int32_t dx = p.m_direction.x, dy = p.m_direction.y;
	// Only an axis along which the shadow moves gives up room for it; on the other axis the glyphs
	// get the full side.
	const int32_t w = dx ? p.m_width - p.m_amount : p.m_width, h = dy ? p.m_height - p.m_amount : p.m_height;
	if (w <= 0 || h <= 0 || p.m_amount <= 0)
		return;
	std::vector<uint8_t> glyphs(size_t(w) * size_t(h), 0);
	face.Render(p.m_text.c_str(), glyphs.data(), w, w, h);
	ApplyTextAlphaExponent(glyphs.data(), w, w, h);
	// A shadow going left or up starts from glyphs moved by the full amount, so that its last step
	// ends at 0. With dx = -1 and amount 5, glyph column 0 lands on columns 4 down to 0.
	const int64_t ox = dx < 0 ? p.m_amount : 0, oy = dy < 0 ? p.m_amount : 0;
	for (int32_t y = 0; y < h; ++y)
		for (int32_t x = 0; x < w; ++x) {
			const uint8_t v = glyphs[size_t(y) * size_t(w) + size_t(x)];
			if (v == 0)
				continue;
			// Starting at 1 leaves out the unshifted text. The 64-bit step keeps l * dx from
			// overflowing for a large direction, before the bounds test below drops the pixel.
			for (int64_t l = 1; l <= p.m_amount; ++l) {
				// The picture has room for steps of one pixel; longer ones clip.
				const int64_t tx = x + l * dx + ox, ty = y + l * dy + oy;
				if (tx < 0 || ty < 0 || tx >= p.m_width || ty >= p.m_height)
					continue;
				uint8_t& at = buffer[size_t(ty) * size_t(pitch) + size_t(tx)];
				at = std::max(at, v);
			}
		}
}

// Writes each coverage byte as white with that alpha.
void WriteWhiteAlpha(const uint8_t* source, size_t count, uint8_t* destination)
{
	for (size_t i = 0; i < count; ++i) {
		// The three colour bytes are equal, so the same texel serves RGBA and BGRA layouts; alpha
		// lands in the fourth byte on a little-endian machine.
		const uint32_t texel = 0x00FFFFFFu | uint32_t(source[i]) << 24;
		memcpy(destination + 4 * i, &texel, 4);
	}
}

// On the render thread: the image becomes a GPU texture for the callback,
// then the task goes.
void UploadRasterImage(TRasterizeTextureTask* task, TSubmissionQueue* queue)
{
	MOR::TImage* image = task->m_image.get();
	RenderDevice* device = g_RenderDevice.load();
	// Without an image level, device or graph the callback is not called, but the task is still
	// released below.
	if (image && image->m_levels > 0 && device && queue && queue->m_graph) {
		GFXResourceDesc desc;
		desc.Init(kResourceTexture2D);
		desc.m_flags = GFXResourceFlagPersistent | GFXResourceFlagUsageSRV; // 0x11
		desc.m_format = EDataFormat(image->m_format);
		desc.m_extent[0] = image->m_width;
		desc.m_extent[1] = image->m_height;
		if (MOR::RCPtr<GFXResource> texture = device->CreateResource(desc)) {
			MOR::RCPtr<TUploadPass> upload(static_cast<TUploadPass*>(queue->m_graph->CreateUploadPass(kQueueGraphics)));
			const MOR::TImageLevel& level = image->m_levelTable[0];
			upload->UploadTexture(texture.get(), 0, 0, 0, image->m_width, image->m_height, level.m_pixels, level.m_pitch);
			// The upload pass is queued before the callback receives the texture, so passes the
			// callback adds to this queue come after the upload.
			queue->AddPass(MOR::RCPtr<TRenderPass>(upload.get()));
			task->m_onTextureReady(std::move(texture));
		}
	}
	// This is the release that OnDone left out when it deferred the upload. It has to come last,
	// as the image and the callback belong to the task.
	task->Release();
}

// One 4 x 4 block of alpha (texels row by row) as a BC7 mode-6 block.
void EncodeAlphaBlockBC7(const uint8_t a[16], uint8_t* out)
{
	// The block is built as two 64-bit numbers and copied out bytewise, which puts bit 0 into the
	// first byte only on a little-endian machine.
	static_assert(std::endian::native == std::endian::little);
	__m128i low16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a)), high16 = low16;
	// Each step folds the upper half of the remaining bytes onto the lower half: 16, 8, 4, 2, then
	// 1. The zeros shifted in reach only upper bytes that later steps ignore, so byte 0 ends as
	// the true minimum (and maximum).
	low16 = _mm_min_epu8(low16, _mm_srli_si128(low16, 8));
	high16 = _mm_max_epu8(high16, _mm_srli_si128(high16, 8));
	low16 = _mm_min_epu8(low16, _mm_srli_si128(low16, 4));
	high16 = _mm_max_epu8(high16, _mm_srli_si128(high16, 4));
	low16 = _mm_min_epu8(low16, _mm_srli_si128(low16, 2));
	high16 = _mm_max_epu8(high16, _mm_srli_si128(high16, 2));
	low16 = _mm_min_epu8(low16, _mm_srli_si128(low16, 1));
	high16 = _mm_max_epu8(high16, _mm_srli_si128(high16, 1));
	const uint8_t lo = uint8_t(_mm_cvtsi128_si32(low16)), hi = uint8_t(_mm_cvtsi128_si32(high16));
	const uint32_t d = uint32_t(hi - lo);
	// The indices n / d with n = (a - lo) * 15 + bias, in 16-bit lanes. The
	// division is a multiplication by m = 2^k / d + 1 taken down by k bits,
	// exact for every n below 2^k / d: with k = 20 for d above 16 and k = 16
	// below (n is at most 16 d - 1 there). d = 1 needs none, d = 0 gives 0.
	const uint32_t bias = d >= 16 ? d / 2 + 3 : d ? d - 1 : 0;
	// For alphas from 10 to 30, d is 20 and the bias 13. An alpha of 20 gives n = 10 * 15 + 13 =
	// 163, and 163 / 20 is index 8.
	const __m128i zero = _mm_setzero_si128();
	const __m128i v = _mm_subs_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)), _mm_set1_epi8(char(lo)));
	const __m128i fifteen = _mm_set1_epi16(15), biased = _mm_set1_epi16(short(bias));
	__m128i nLow = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), fifteen), biased);
	__m128i nHigh = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), fifteen), biased);
	if (d > 1) {
		const bool wide = d > 16;
		// The multiplier must fit 16 unsigned bits: 2^20 / 17 + 1 = 61681 does, while 2^20 / 16 +
		// 1 would not, hence the narrower scale up to d = 16. For d = 20 it is 52429; the high
		// half of 163 * 52429 is 130, and the shift by 4 gives 8.
		const __m128i m = _mm_set1_epi16(short(uint16_t((wide ? 1u << 20 : 1u << 16) / d + 1)));
		const __m128i k = _mm_cvtsi32_si128(wide ? 4 : 0);
		nLow = _mm_srl_epi16(_mm_mulhi_epu16(nLow, m), k);
		nHigh = _mm_srl_epi16(_mm_mulhi_epu16(nHigh, m), k);
	} else if (d == 0) {
		nLow = nHigh = zero;
	}
	// Bytes of 4-bit values into nibbles, index 0 in the lowest.
	__m128i bytes = _mm_packus_epi16(nLow, nHigh);
	// In each 16-bit lane the shift moves the upper index next to the lower one, so indices 3 and
	// 10 become the byte 0xA3. This relies on every index being at most 15.
	bytes = _mm_and_si128(_mm_or_si128(bytes, _mm_srli_epi16(bytes, 4)), _mm_set1_epi16(0x00FF));
	uint64_t indices = uint64_t(_mm_cvtsi128_si64(_mm_packus_epi16(bytes, zero)));
	// The first index has three bits: when it is above 7 the endpoints swap
	// and every index becomes 15 - index.
	const uint64_t swap = uint64_t(0) - uint64_t((indices & 0xF) > 7);
	// The mask is all ones or zero, and flipping four bits turns 12 into 3. The BC7 weights are
	// symmetric, so reversed indices with swapped endpoints decode to the same alphas.
	indices ^= swap;
	const uint32_t e0 = swap ? hi : lo, e1 = swap ? lo : hi;
	// Mode 6 (bit 6), the six colour endpoints all 127 (bits 7-48), the alpha
	// endpoints and their P-bits, then the indices (the first with 3 bits).
	const uint64_t low = 0x40 | (uint64_t(0x3FFFFFFFFFF) << 7) | uint64_t(e0 >> 1) << 49 | uint64_t(e1 >> 1) << 56 |
						 uint64_t(e0 & 1) << 63;
	// Index 0 loses its top bit, which the swap has made 0, and moves up by one to make room for
	// the second P-bit. Indices 1 to 15 are then already at their final bits.
	const uint64_t high = (e1 & 1) | (indices & 0x7) << 1 | (indices & ~uint64_t(0xF));
	memcpy(out, &low, 8);
	memcpy(out + 8, &high, 8);
}

} // namespace

// --- Measurement ---------------------------------------------------------------

MOR::Point MeasureText(const char* begin, const char* end, int32_t font)
{
	const IFontFace* face = GetFontFace(font);
	if (!face)
		return {0, 0, MOR::nInvalidZ};
	// The empty text yields the line height, so an empty range still returns a height with width
	// 0.
	const int32_t lineHeight = face->Measure("", 0x7FFFFFFF, nullptr, nullptr).y;
	const int32_t space = face->Measure(" ", 0x7FFFFFFF, nullptr, nullptr).x;
	int64_t x = 0;
	while (begin < end) {
		for (; begin < end && *begin == ' '; ++begin)
			x += space;
		const char* word = begin;
		int32_t characters = 0;
		// Continuation bytes are not counted, because Measure is given a number of characters: a
		// two-byte letter counts once.
		for (; begin < end && *begin != ' '; ++begin)
			characters += MOR::Utf8IsContinuation(static_cast<unsigned char>(*begin)) ? 0 : 1;
		if (begin > word) {
			// The word is measured with the character after it, towards
			// which it is kerned: the space, or what follows the range in
			// its zero-terminated text.
			std::string text(word, begin);
			// Reading at the end of the range is valid only because the whole text is
			// zero-terminated. The added character is copied with all its bytes but left out of
			// the count, so "AV" followed by "." is measured as "AV." with 2 characters.
			const char* next = begin;
			if (*next) {
				text += *next++;
				for (; MOR::Utf8IsContinuation(static_cast<unsigned char>(*next)); ++next)
					text += *next;
			}
			x += face->Measure(text.c_str(), characters, nullptr, nullptr).x;
		}
	}
	// The sum is kept in 64 bits and clamped here, so a very long text saturates instead of
	// wrapping.
	return {int32_t(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX)), lineHeight, MOR::nInvalidZ};
}

MOR::Point MeasureTextPrefix(const char* text, int32_t font, int32_t count)
{
	if (!GetFontFace(font))
		return {0, 0, MOR::nInvalidZ};
	const char* end = text;
	if (count == 0x7FFFFFFF) {
		end = text + strlen(text);
	} else if (count > 0) {
		// Each round steps over one lead byte and its continuation bytes, so the end never splits
		// a character; a count beyond the text stops at the terminator.
		for (int32_t n = 0; *end && n < count; ++n)
			for (++end; MOR::Utf8IsContinuation(static_cast<unsigned char>(*end)); ++end) {
			}
	}
	return MeasureText(text, end, font);
}

// --- Tasks ---------------------------------------------------------------------

bool TRasterizeTextureTask::OnDone()
{
	if (m_onTextureReady && m_image && m_image->m_levels > 0) {
		// Ownership passes to the deferred call, which releases the task; nothing here may touch
		// the task afterwards, as the render thread may already have done so.
		ExecDelayed([this](TSubmissionQueue* queue) { UploadRasterImage(this, queue); });
		return false;
	}
	Release();
	return false;
}

void TRasterizeTextTask::Run()
{
	m_image = new MOR::TImage();
	RasterizeText(m_params, *m_image);
}

// The image is created on the worker; if the texture cannot be read it gets no level, and OnDone
// just releases the task.
void TRasterizeSDFTask::Run()
{
	m_image = new MOR::TImage();
	RasterizeImageSDF(m_params, *m_image);
}

std::string TRasterizeSDFTask::GetDescription() const
{
	MOR::ResourceManager& manager = MOR::GetResourceManager();
	MOR::ResourceEntry* entry =
		manager.IsReadableID(m_params.m_resource) ? manager.GetEntry(m_params.m_resource, true) : nullptr;
	return "SDF of " + (entry ? MakeTexturePath(*entry) : std::string());
}

// --- Pictures ------------------------------------------------------------------

void RasterizeText(const TTextRasterParams& p, MOR::TImage& image)
{
	const IFontFace* face = GetFontFace(p.m_font);
	if (!face || p.m_width <= 0 || p.m_height <= 0 || p.m_width > kMaxRasterSide || p.m_height > kMaxRasterSide)
		return;
	const int32_t block = std::max(MOR::GetDataFormatInfo(p.m_format).m_blockSize, 1);
	// The buffer and image use the rounded sides, while glyphs are drawn within the requested
	// ones. A 30 x 13 picture in 4 x 4 blocks is 32 x 16, and the extra texels are not drawn by
	// the text.
	const int32_t pw = RoundUpToBlock(p.m_width, block), ph = RoundUpToBlock(p.m_height, block);
	if (!ShapeRasterImage(image, p.m_format, pw, ph))
		return;
	CoverageBuffer coverage(size_t(pw) * size_t(ph));
	uint8_t* buffer = coverage.Data();
	switch (p.m_kind) {
	case kTextRasterDistanceField: {
		// Limiting the margin to half the shorter side keeps the glyph area from going negative: a
		// 20 x 10 picture with margin 8 uses 5, leaving 10 x 0.
		const int32_t margin = std::clamp(p.m_margin, 0, std::min(p.m_width, p.m_height) / 2);
		face->Render(p.m_text.c_str(), buffer + size_t(margin) * size_t(pw) + size_t(margin), pw,
					 p.m_width - 2 * margin, p.m_height - 2 * margin);
		std::vector<uint8_t> field;
		// The field is computed over the whole padded buffer, so distances extend into the margin.
		// It goes to a separate vector and is copied back for the shared conversion below.
		MOR::MakeSignedDistanceField(buffer, field, MOR::fmt_unorm8_c1, pw, ph, p.m_spread);
		memcpy(buffer, field.data(), std::min(field.size(), size_t(pw) * size_t(ph)));
		break;
	}
	case kTextRasterPlain:
		face->Render(p.m_text.c_str(), buffer, pw, p.m_width, p.m_height);
		ApplyTextAlphaExponent(buffer, pw, p.m_width, p.m_height);
		break;
	case kTextRasterOutline:
		DrawTextOutline(*face, p, buffer, pw);
		break;
	// Every other kind is drawn as a shadow.
	default:
		DrawTextShadow(*face, p, buffer, pw);
		break;
	}
	uint8_t* pixels = image.m_levelTable[0].m_pixels;
	if (p.m_format == MOR::fmt_srgb_bc7)
		EncodeAlphaBC7(buffer, pw, ph, pixels);
	else if (p.m_format == MOR::fmt_srgb8_bgra)
		WriteWhiteAlpha(buffer, size_t(pw) * size_t(ph), pixels);
}

void ApplyTextAlphaExponent(uint8_t* buffer, int32_t pitch, int32_t width, int32_t height)
{
	const float e = float(UILTextAlphaExp.m_value) / 100.0f;
	// Settings from 98 to 102 count as 1 and skip the pass.
	if (std::fabs(e - 1.0f) < 0.03f)
		return;
	uint8_t table[256];
	// One power per possible byte replaces one per pixel. With a setting of 200, coverage 128
	// becomes 64, while 0 and 255 stay as they are.
	for (int32_t v = 0; v < 256; ++v)
		table[v] = uint8_t(std::clamp(int32_t(std::pow(float(v) / 255.0f, e) * 255.0f + 0.5f), 0, 255));
	for (int32_t y = 0; y < height; ++y) {
		uint8_t* row = buffer + size_t(y) * size_t(pitch);
		for (int32_t x = 0; x < width; ++x)
			row[x] = table[row[x]];
	}
}

void EncodeAlphaBC7(const uint8_t* source, int32_t width, int32_t height, uint8_t* blocks)
{
	// A width of 10 gives 3 block columns, the last one partly past the source. The source rows
	// must be tightly packed, since width also serves as the pitch.
	const int32_t columns = (width + 3) / 4, rows = (height + 3) / 4;
	for (int32_t by = 0; by < rows; ++by)
		for (int32_t bx = 0; bx < columns; ++bx) {
			uint8_t a[16];
			const int32_t x0 = bx * 4, y0 = by * 4;
			if (x0 + 4 <= width && y0 + 4 <= height) {
				for (int32_t r = 0; r < 4; ++r)
					memcpy(a + 4 * r, source + size_t(y0 + r) * size_t(width) + size_t(x0), 4);
			} else {
				// Edge blocks are gathered texel by texel so that nothing is read past the source.
				// RasterizeImageSDF can get here when the texture's sides are not multiples of 4.
				for (int32_t t = 0; t < 16; ++t) {
					const int32_t x = x0 + (t & 3), y = y0 + (t >> 2);
					a[t] = x < width && y < height ? source[size_t(y) * size_t(width) + size_t(x)] : 0;
				}
			}
			EncodeAlphaBlockBC7(a, blocks + (size_t(by) * size_t(columns) + size_t(bx)) * 16);
		}
}

const char* ReadTextureAlpha(uint32_t resource, std::vector<uint8_t>& alpha, int32_t& width, int32_t& height)
{
	// The sizes stay 0 on every error path and are set only at the end, even though alpha may
	// already have been resized.
	width = height = 0;
	MOR::ResourceManager& manager = MOR::GetResourceManager();
	MOR::ResourceEntry* entry = manager.IsReadableID(resource) ? manager.GetEntry(resource, true) : nullptr;
	TTextureInfo info;
	if (!entry || !ReadTextureInfo(*entry, info) || info.Format >= MOR::kDataFormatCount || info.Width <= 0 ||
		info.Height <= 0)
		return MOR::kLoadFailed;
	const uint32_t format = info.Format;
	const int32_t block = std::max(MOR::GetDataFormatInfo(format).m_blockSize, 1);
	const int32_t w = RoundUpToBlock(info.Width, block), h = RoundUpToBlock(info.Height, block);
	MOR::RCPtr<MOR::TImage> image(new MOR::TImage());
	image->m_width = uint32_t(w);
	image->m_height = uint32_t(h);
	image->m_format = format;
	image->m_levels = 1;
	image->GrowLevelTable();
	MOR::TTextureLoadParams params;
	params.m_levels = 1;
	params.m_depth = 1;
	if (const char* error = ReadTextureFile(*entry, *image, params))
		return error;
	const MOR::TImageLevel& level = image->m_levelTable[0];
	if (!level.m_pixels)
		return MOR::kLoadFailed;
	alpha.assign(size_t(w) * size_t(h), 0);
	if (format == MOR::fmt_unorm8_c4) {
		for (int32_t y = 0; y < info.Height; ++y)
			for (int32_t x = 0; x < info.Width; ++x)
				alpha[size_t(y) * size_t(w) + size_t(x)] = level.m_pixels[size_t(y) * level.m_pitch + 4 * size_t(x) + 3];
	} else if (format == MOR::fmt_unorm_bc7 || format == MOR::fmt_srgb_bc7) {
		// The pitch here spans a row of blocks, not of texels. Both sides are multiples of 4, so
		// whole decoded blocks fit the buffer.
		uint8_t rgba[64];
		for (int32_t by = 0; by < h / 4; ++by)
			for (int32_t bx = 0; bx < w / 4; ++bx) {
				MOR::DecodeBC7Block(level.m_pixels + size_t(by) * level.m_pitch + 16 * size_t(bx), rgba);
				for (int32_t t = 0; t < 16; ++t)
					alpha[size_t(by * 4 + t / 4) * size_t(w) + size_t(bx * 4 + t % 4)] = rgba[4 * t + 3];
			}
	} else if (const char* error = MOR::ConvertPixels(w, h, format, int32_t(level.m_pitch), level.m_pixels,
													   MOR::fmt_unorm8_c1, w, alpha.data())) {
		return error;
	}
	width = w;
	height = h;
	return nullptr;
}

void RasterizeImageSDF(const TSDFRasterParams& p, MOR::TImage& image)
{
	std::vector<uint8_t> alpha;
	int32_t w = 0, h = 0;
	if (ReadTextureAlpha(p.m_resource, alpha, w, h))
		return; // no pixels: nothing is uploaded
	// The two formats built from alpha bytes need an 8-bit field; otherwise the field has 16 bits
	// per texel, which is why the last copy takes 2 * texels bytes.
	const bool bytes = p.m_format == MOR::fmt_srgb_bc7 || p.m_format == MOR::fmt_unorm8_c4;
	std::vector<uint8_t> field;
	MOR::MakeSignedDistanceField(alpha.data(), field, bytes ? MOR::fmt_unorm8_c1 : MOR::fmt_unorm16_c1, w, h,
								 p.m_spread);
	if (!ShapeRasterImage(image, p.m_format, w, h))
		return;
	uint8_t* pixels = image.m_levelTable[0].m_pixels;
	const size_t texels = size_t(w) * size_t(h);
	if (p.m_format == MOR::fmt_srgb_bc7)
		EncodeAlphaBC7(field.data(), w, h, pixels);
	else if (p.m_format == MOR::fmt_unorm8_c4)
		WriteWhiteAlpha(field.data(), texels, pixels);
	else if (p.m_format == MOR::fmt_unorm16_c1)
		memcpy(pixels, field.data(), std::min(field.size(), 2 * texels));
}

} // namespace BT
