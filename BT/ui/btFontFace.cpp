/*
 * Picks a loaded TrueType face for a font description, then measures text and draws it as 8-bit
 * coverage through stb_truetype. Init must succeed first: it stores the slot, scale, ascent and
 * line height that the const methods read. Measure and Render walk the text with the same pen
 * rules (bearing shift, advance, kerning), so a change to one must be made in the other or
 * measured widths stop matching drawn pixels. The UTF-8 overloads convert to UTF-16 and forward to
 * the UTF-16 ones.
 */
#include "BT/ui/btFontFace.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>

#include "MOR/core/crUtf8.h"

namespace BT {

namespace {

// Past this scale a glyph's pixel box no longer fits an int; faces that
// large draw nothing.
constexpr float kMaxRenderScale = 32768.0f;
// The largest glyph bitmap Render makes (bytes).
constexpr int64_t kMaxGlyphBitmap = int64_t(1) << 26;

// Float to int that saturates (NaN gives 0): sizes come from scripts.
int32_t FontToInt(double value)
{
	if (!(value == value))
		return 0;
	// Clamping happens in double because INT32_MAX has no exact float value; an out-of-range cast
	// would be undefined.
	return int32_t(std::clamp(value, double(INT32_MIN), double(INT32_MAX)));
}

// Font tables are big-endian: bytes 0x01 0xF4 give 500.
uint16_t FontU16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// Advance and left side bearing of glyph g from 'hmtx', 0 where a record
// lies outside the table.
void GlyphMetrics(const TFontFaceRecord& face, int32_t g, int32_t& advance, int32_t& bearing)
{
	const stbtt_fontinfo& info = face.m_info;
	const uint8_t* hmtx = info.data + info.hmtx;
	const int64_t longMetrics = FontU16(info.data + info.hhea + 34), length = face.m_hmtxLength;
	advance = bearing = 0;
	if (g < longMetrics) {
		if (4 * int64_t(g) + 4 <= length) {
			advance = int16_t(FontU16(hmtx + 4 * g));
			bearing = int16_t(FontU16(hmtx + 4 * g + 2));
		}
		return;
	}
	// Glyphs past the long records share the last one's advance and have only a 2-byte bearing.
	// With 3 long records, glyph 5 takes its advance from offset 8 and its bearing from 12 + 2 * 2
	// = 16.
	if (longMetrics >= 1 && 4 * longMetrics <= length)
		advance = int16_t(FontU16(hmtx + 4 * longMetrics - 4));
	const int64_t at = 4 * longMetrics + 2 * (int64_t(g) - longMetrics);
	if (at + 2 <= length)
		bearing = int16_t(FontU16(hmtx + at));
}

// UTF-8 text as UTF-16 units, in place up to 512 units.
class TUtf16TextBuffer {
public:
	explicit TUtf16TextBuffer(const char* text)
	{
		// Starts at 1 for the terminator, which also counts toward the 512 inline units.
		size_t units = 1;
		for (const char* p = text; *p; ++p)
			units += MOR::Utf8IsContinuation(static_cast<unsigned char>(*p)) ? 0 : 1;
		char16_t* out = m_inline;
		if (units > kInline) {
			m_heap.reset(new char16_t[units]);
			out = m_heap.get();
		}
		// A nonzero result means the conversion failed, and the text becomes empty.
		if (MOR::Utf8ToUtf16(text, out, out + units, -1))
			out[0] = 0;
		m_text = out;
	}
	// Points into this object or its heap block, so it is valid only while the buffer lives.
	const char16_t* Get() const { return m_text; }

private:
	static constexpr size_t kInline = 512;
	char16_t m_inline[kInline];
	std::unique_ptr<char16_t[]> m_heap;
	const char16_t* m_text;
};

} // namespace

// Needs a slot set by a successful Init, as the record pointer is not checked.
const TFontFaceRecord& CStbFontFace::Face() const { return *GetFontFaceRecord(m_slot); }

bool CStbFontFace::Init(const TFontDescr& description)
{
	const int32_t faces = GetFontFaceCount();
	if (faces == 0)
		return false;
	std::string name = description.m_name;
	if (strcasecmp(name.c_str(), "Mikadan Custom") == 0)
		name = "mikadancustom";
	const int32_t wanted = (description.m_bold ? kFontStyleBold : 0) | (description.m_italic ? kFontStyleItalic : 0) |
						   (description.m_underline ? kFontStyleUnderline : 0);
	for (char& c : name)
		c = char(std::tolower(static_cast<unsigned char>(c)));
	int32_t exact = -1, lastCandidate = -1, lastStyleMatch = -1;
	for (int32_t slot = 0; slot < faces && exact < 0; ++slot) {
		const TFontFaceName& entry = GetFontFaceRecord(slot)->m_name;
		// A face is a candidate when the requested name contains its first word or full name. The
		// request is already lower case and the comparison is case-sensitive.
		if (name.find(entry.m_firstWord) == std::string::npos && name.find(entry.m_fullName) == std::string::npos)
			continue;
		lastCandidate = slot;
		if (entry.m_style == wanted)
			lastStyleMatch = slot;
		if (entry.m_fullName == name)
			exact = slot;
	}
	// Preference order: exact full name whatever its style, last candidate with the wanted style,
	// last candidate, then slot 0. Init thus succeeds whenever a face is loaded.
	m_slot = exact >= 0 ? exact : lastStyleMatch >= 0 ? lastStyleMatch : lastCandidate >= 0 ? lastCandidate : 0;

	const TFontFaceRecord& face = Face();
	const uint8_t* hhea = face.m_info.data + face.m_info.hhea;
	const float ascender = int16_t(FontU16(hhea + 4)), descender = int16_t(FontU16(hhea + 6));
	// The size is the ascender's height; a font without one cannot be sized.
	m_scale = ascender > 0 ? float(description.m_size) / ascender : 0.0f;
	if (description.m_mono) {
		int32_t advance = 0, bearing = 0;
		GlyphMetrics(face, stbtt_FindGlyphIndex(&face.m_info, ' '), advance, bearing);
		// Rescales so that a space advances by whole pixels. At scale 0.02 an advance of 530 is
		// 10.6 pixels, rounded to 11, so the scale becomes 11 / 530. This must precede the ascent
		// and line height, which depend on it.
		if (advance > 0)
			m_scale = float(FontToInt(std::floor(m_scale * float(advance) + 0.5f))) / float(advance);
	}
	m_ascent = FontToInt(std::ceil(ascender * m_scale));
	// The descender is normally negative, so subtracting it adds height: 20.8 up and -4.2 down
	// give 21 + 5 + 1 = 27.
	m_lineHeight = FontToInt(double(std::ceil(ascender * m_scale)) - std::floor(descender * m_scale) + 1);
	return true;
}

// The count is in UTF-16 units; 0x7FFFFFFF means the whole string, and only then is the last
// glyph's ink considered and rightEdge set.
MOR::Point CStbFontFace::Measure(const char16_t* text, int32_t count, int32_t* leftOverhang, int32_t* rightEdge) const
{
	if (leftOverhang)
		*leftOverhang = 0;
	if (rightEdge)
		*rightEdge = 0;
	const TFontFaceRecord& face = Face();
	const stbtt_fontinfo& info = face.m_info;
	float pen = 0, before = 0;
	int32_t glyph = -1, advance = 0, bearing = 0;
	// Each unit's glyph is looked up once: the kerning of a pair is that of
	// its glyphs.
	int32_t next = text[0] ? stbtt_FindGlyphIndex(&info, text[0]) : 0;
	for (int32_t i = 0; text[i] && i < count;) {
		glyph = next;
		GlyphMetrics(face, glyph, advance, bearing);
		before = pen;
		const float shift = float(bearing) * m_scale;
		if (pen + shift < 0) {
			if (pen == 0 && leftOverhang)
				*leftOverhang = FontToInt(shift);
			pen -= shift; // no glyph sticks out to the left of the start
		}
		pen += float(advance) * m_scale;
		++i;
		if (!text[i])
			break;
		next = stbtt_FindGlyphIndex(&info, text[i]);
		// Kerning with the following unit is added before the count check, so a prefix's width
		// includes the kerning that Render applies before the next glyph.
		pen += float(stbtt_GetGlyphKernAdvance(&info, glyph, next)) * m_scale;
		if (i >= count)
			break;
	}
	int32_t width = FontToInt(std::ceil(pen));
	int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
	if (count == 0x7FFFFFFF && glyph >= 0 && stbtt_GetGlyphBox(&info, glyph, &x0, &y0, &x1, &y1)) {
		// The last glyph's ink may reach past its advance.
		const float f = before - std::floor(before);
		const double ink = double(std::ceil(f + float(x1) * m_scale)) - std::floor(f + float(x0) * m_scale);
		if (ink >= 1) {
			const int32_t left = FontToInt(std::floor(pen - float(advance - bearing) * m_scale));
			width = std::max(width, FontToInt(double(left) + ink));
			// Zero or negative: with width 21, left 11 and ink 12, the width grows to 23 and this
			// is -12.
			if (rightEdge)
				*rightEdge = FontToInt(double(left) - width);
		}
	}
	return {width, m_lineHeight, MOR::nInvalidZ};
}

MOR::Point CStbFontFace::Measure(const char* text, int32_t count, int32_t* leftOverhang, int32_t* rightEdge) const
{
	const TUtf16TextBuffer units(text);
	return Measure(units.Get(), count, leftOverhang, rightEdge);
}

void CStbFontFace::Render(const char16_t* text, uint8_t* destination, int32_t pitch, int32_t width,
						  int32_t height) const
{
	// Written as a negation so that a NaN scale is rejected too.
	if (!(std::fabs(m_scale) < kMaxRenderScale))
		return;
	const TFontFaceRecord& face = Face();
	const stbtt_fontinfo& info = face.m_info;
	uint8_t inlineScratch[23040];
	std::unique_ptr<uint8_t[]> heapScratch;
	uint8_t* scratch = inlineScratch;
	int64_t capacity = sizeof inlineScratch;
	float pen = 0;
	int32_t next = text[0] ? stbtt_FindGlyphIndex(&info, text[0]) : 0;
	for (int32_t i = 0; text[i]; ++i) {
		const int32_t glyph = next;
		int32_t advance = 0, bearing = 0;
		GlyphMetrics(face, glyph, advance, bearing);
		// Taken before the bearing shift below, matching what Measure uses.
		const float f = pen - std::floor(pen);
		int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
		stbtt_GetGlyphBitmapBoxSubpixel(&info, glyph, m_scale, m_scale, f, 0, &x0, &y0, &x1, &y1);
		const int64_t w = int64_t(x1) - x0, h = int64_t(y1) - y0;
		const float shift = float(bearing) * m_scale;
		if (shift + pen < 0)
			pen -= shift;
		// Blank or oversized glyphs are not drawn, but the pen still advances past them.
		if (w > 0 && h > 0 && w * h <= kMaxGlyphBitmap) {
			if (w * h > capacity) {
				heapScratch.reset();
				// A quarter more on each side spares reallocations for slightly larger glyphs: 200
				// x 200 reserves 250 x 250.
				capacity = std::max<int64_t>((w * 5 / 4) * (h * 5 / 4), 1);
				heapScratch.reset(new uint8_t[size_t(capacity)]);
				scratch = heapScratch.get();
			}
			stbtt_MakeGlyphBitmapSubpixel(&info, scratch, int(w), int(h), int(w), m_scale, m_scale, f, 0, glyph);
			const int64_t X = FontToInt(std::floor(shift + pen)), Y = int64_t(m_ascent) + y0;
			// Clips to the destination: with Y = -2 the first two glyph rows are skipped.
			for (int64_t r = std::max<int64_t>(0, -Y); r < h && Y + r < height; ++r) {
				uint8_t* row = destination + (Y + r) * pitch;
				const uint8_t* from = scratch + r * w;
				// Pixels are ORed in, so overlapping glyphs do not erase each other; the
				// destination is not cleared here, and earlier content shows through.
				for (int64_t c = std::max<int64_t>(0, -X); c < w && X + c < width; ++c)
					row[X + c] |= from[c];
			}
		}
		if (!text[i + 1])
			break;
		next = stbtt_FindGlyphIndex(&info, text[i + 1]);
		pen += float(advance) * m_scale + float(stbtt_GetGlyphKernAdvance(&info, glyph, next)) * m_scale;
	}
}

void CStbFontFace::Render(const char* text, uint8_t* destination, int32_t pitch, int32_t width, int32_t height) const
{
	const TUtf16TextBuffer units(text);
	Render(units.Get(), destination, pitch, width, height);
}

bool CStbFontFace::AreGlyphsValid(const char16_t* text) const
{
	const stbtt_fontinfo& info = Face().m_info;
	// Glyph 0 is what stb_truetype returns for a character the font lacks. Empty text passes.
	for (const char16_t* p = text; *p; ++p)
		if (stbtt_FindGlyphIndex(&info, *p) == 0)
			return false;
	return true;
}

bool CStbFontFace::AreGlyphsValid(const char* text) const
{
	const TUtf16TextBuffer units(text);
	return AreGlyphsValid(units.Get());
}

} // namespace BT
