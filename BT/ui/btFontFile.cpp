/*
 * Walks the bytes of one font with the same branches stb_truetype takes, and answers with null or
 * the first reason to refuse it. CheckFontFile drives the walk: directory, required tables and
 * their least sizes, character map, kerning, then either the glyph outlines or the CFF table. That
 * order matters, because FindFontTable reads without bounds and the later checks take it as
 * settled that a table's offset and length lie in the file. Nothing is kept between calls;
 * GlyphChecker's state lasts for one run.
 */
#include "BT/ui/btFontFile.h"

#include <stb/stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace BT {

namespace {

// The file's bytes; every offset is from its start and checked with Has
// before it is read.
struct FontBytes {
	const uint8_t* m_data;
	uint64_t m_size;

	// Subtracts only after the first comparison holds, so no sum can wrap. With 100 bytes, offset
	// 90 and count 20 the test is 20 <= 10, which fails.
	bool Has(uint64_t offset, uint64_t count) const { return offset <= m_size && count <= m_size - offset; }
	// Numbers in font files are big-endian. These readers test nothing themselves: a Has or a
	// comparison with a table's length has to come first.
	uint16_t U16(uint64_t at) const { return uint16_t(m_data[at] << 8 | m_data[at + 1]); }
	int16_t S16(uint64_t at) const { return int16_t(U16(at)); }
	uint32_t U32(uint64_t at) const { return uint32_t(U16(at)) << 16 | U16(at + 2); }
};

// The most vertices one glyph may expand to, and the deepest nesting of
// composite glyphs: past them a crafted font costs time and memory without
// bound.
constexpr uint64_t kMaxGlyphVertices = 1 << 20;
constexpr int32_t kMaxCompositeDepth = 16;

// Picks one subtable and checks that its header and arrays lie in the file. The bound is the
// file's end, not the table's, as the subtable is reached by a free 32-bit offset.
const char* CheckCharMap(const FontBytes& f, TFontTable cmap)
{
	if (cmap.m_length < 4)
		return kFontTableShort;
	const uint64_t records = f.U16(cmap.m_offset + 2);
	if (4 + 8 * records > cmap.m_length)
		return kFontTableShort;
	// The map stbtt_InitFont takes: the last Unicode one.
	uint64_t map = 0;
	for (uint64_t i = 0; i < records; ++i) {
		const uint64_t record = cmap.m_offset + 4 + 8 * i;
		const uint16_t platform = f.U16(record), encoding = f.U16(record + 2);
		if (platform == STBTT_PLATFORM_ID_UNICODE ||
			(platform == STBTT_PLATFORM_ID_MICROSOFT &&
			 (encoding == STBTT_MS_EID_UNICODE_BMP || encoding == STBTT_MS_EID_UNICODE_FULL)))
			map = uint64_t(cmap.m_offset) + f.U32(record + 4);
	}
	// Zero can stand for "none found": CheckFontFile passes only a cmap whose offset is nonzero,
	// so a real subtable lies above it.
	if (!map)
		return kFontBadCharMap;
	if (!f.Has(map, 2))
		return kFontBadCharMap;
	switch (f.U16(map)) {
	case 0:
		return f.Has(map, 4) && f.Has(map, f.U16(map + 2)) ? nullptr : kFontBadCharMap;
	case 6:
		return f.Has(map, 10) && f.Has(map + 10, 2 * uint64_t(f.U16(map + 8))) ? nullptr : kFontBadCharMap;
	case 12:
	case 13:
		// The count is a full 32-bit number, so the product is taken in 64 bits, where it cannot
		// wrap.
		return f.Has(map, 16) && f.Has(map + 16, 12 * uint64_t(f.U32(map + 12))) ? nullptr : kFontBadCharMap;
	case 4: {
		if (!f.Has(map, 14))
			return kFontBadCharMap;
		// Format 4 stores these fields doubled, as byte sizes; halving them gives counts of
		// segments.
		const uint64_t segments = f.U16(map + 6) >> 1;
		const uint64_t searchRange = f.U16(map + 8) >> 1, entrySelector = f.U16(map + 10);
		const uint64_t rangeShift = f.U16(map + 12) >> 1;
		// 14 header bytes, four arrays of 2 bytes per segment and 2 bytes of padding after the
		// first array: 3 segments need 16 + 24 = 40 bytes.
		if (segments == 0 || !f.Has(map, 16 + 8 * segments))
			return kFontBadCharMap;
		// The binary search's steps must stay among the segments.
		uint64_t steps = 0;
		// Adds up the furthest the search can move if every comparison sends it forward. With 5
		// segments, a halved range of 4, selector 2 and shift 1, the steps are 2 + 1 = 3, and 1 +
		// 3 just reaches the last index, 4. Past 16 shifts a 16-bit range is zero, so the cap
		// loses nothing.
		for (uint64_t t = 1; t <= std::min<uint64_t>(entrySelector, 16); ++t)
			steps += searchRange >> t;
		if (rangeShift + steps > segments - 1)
			return kFontBadCharMap;
		for (uint64_t i = 0; i < segments; ++i) {
			const uint64_t end = f.U16(map + 14 + 2 * i), start = f.U16(map + 16 + 2 * segments + 2 * i);
			const uint64_t rangeAt = map + 16 + 6 * segments + 2 * i, range = f.U16(rangeAt);
			// A nonzero range offset counts from its own place in the array and leads to one glyph
			// number per character. A segment from 65 to 90 needs 2 * 25 + 2 = 52 bytes there. A
			// zero offset reads no such list.
			if (range && start <= end && !f.Has(rangeAt + range, 2 * (end - start) + 2))
				return kFontBadCharMap;
		}
		return nullptr;
	}
	default:
		return nullptr; // stb_truetype finds no glyphs in it
	}
}

// What a glyph's outline expands to: its vertex count and the largest
// coordinate (absolute) among them.
struct GlyphExtent {
	uint64_t m_vertices = 0;
	float m_bound = 0;
};

// Visits each glyph at most once, however many composites name it, and keeps its extent so that a
// composite can be judged from its parts. It holds a reference to the FontBytes, which must
// outlive it.
class GlyphChecker {
public:
	GlyphChecker(const FontBytes& f, TFontTable loca, TFontTable glyf, uint32_t glyphs, bool longOffsets)
		: m_f(f), m_loca(loca), m_glyf(glyf), m_glyphs(glyphs), m_long(longOffsets), m_state(glyphs, 0),
		  m_extent(glyphs)
	{
	}

	const char* Run()
	{
		// The table needs one entry more than there are glyphs, since a glyph ends where the next
		// one starts: 3 glyphs take 8 bytes with short offsets, 16 with long ones.
		if (!m_f.Has(m_loca.m_offset, (uint64_t(m_glyphs) + 1) * (m_long ? 4 : 2)) ||
			(uint64_t(m_glyphs) + 1) * (m_long ? 4 : 2) > m_loca.m_length)
			return kFontTableShort;
		for (uint32_t g = 0; g < m_glyphs; ++g)
			if (!Check(g, 0))
				return kFontBadGlyph;
		return nullptr;
	}

private:
	uint64_t LocaEntry(uint32_t g) const
	{
		// Short entries store half the offset, so a stored 50 means byte 100.
		return m_long ? m_f.U32(m_loca.m_offset + 4 * uint64_t(g)) : uint64_t(m_f.U16(m_loca.m_offset + 2 * uint64_t(g))) * 2;
	}

	// Checks glyph g (and what it refers to) once; false when it is bad.
	bool Check(uint32_t g, int32_t depth)
	{
		if (m_state[g] == 2)
			return true;
		if (m_state[g] == 1 || depth > kMaxCompositeDepth)
			return false; // a cycle, or nesting past the limit
		m_state[g] = 1;
		const uint64_t start = LocaEntry(g), end = LocaEntry(g + 1);
		bool ok = true;
		// Equal offsets mean a glyph without an outline, such as a space. It passes, and its
		// extent stays zero.
		if (start != end) {
			// 10 bytes hold the contour count and the bounding box, which come before any outline
			// data.
			ok = start < end && end <= m_glyf.m_length && end - start >= 10;
			if (ok) {
				const uint64_t at = m_glyf.m_offset + start, length = end - start;
				const int16_t contours = m_f.S16(at);
				if (contours > 0)
					ok = CheckSimple(at, length, contours, m_extent[g]);
				else if (contours < 0)
					ok = CheckComposite(at, length, depth, m_extent[g]);
			}
		}
		// Bad glyphs get this mark too. That does no harm, as a false result passes up through
		// every enclosing composite and ends Run before the glyph could be asked for again.
		m_state[g] = 2;
		return ok;
	}

	// Follows the outline in stored order: contour ends, instructions, flags, all x deltas, all y
	// deltas. Here p counts from the glyph's start and is compared with length, while ends is a
	// place in the file.
	bool CheckSimple(uint64_t at, uint64_t length, int32_t contours, GlyphExtent& out) const
	{
		const uint64_t ends = at + 10;
		if (10 + 2 * uint64_t(contours) + 2 > length)
			return false;
		for (int32_t j = 1; j < contours; ++j)
			if (m_f.U16(ends + 2 * j) <= m_f.U16(ends + 2 * (j - 1)))
				return false; // contours must follow each other
		// The contour ends are point indices in rising order, so the last one gives the total:
		// ends 3 and 7 mean 8 points.
		const uint64_t points = uint64_t(m_f.U16(ends + 2 * uint64_t(contours) - 2)) + 1;
		const uint64_t instructions = m_f.U16(ends + 2 * uint64_t(contours));
		uint64_t p = 10 + 2 * uint64_t(contours) + 2 + instructions;
		if (p > length)
			return false;
		std::vector<uint8_t> flags(points);
		for (uint64_t i = 0, repeat = 0; i < points; ++i) {
			if (repeat == 0) {
				if (p >= length)
					return false;
				flags[i] = m_f.m_data[at + p++];
				// A flag with this bit is followed by a count of further points that share it: a
				// count of 3 covers 4 points in all. The first point takes the other branch's
				// place only when repeat is nonzero, which it is not at i = 0, so flags[i - 1]
				// exists.
				if (flags[i] & 8) {
					if (p >= length)
						return false;
					repeat = m_f.m_data[at + p++];
				}
			} else {
				flags[i] = flags[i - 1];
				--repeat;
			}
		}
		// The last contour may not be one off-curve point: stb_truetype
		// would read the point after it.
		const uint64_t lastStart = contours > 1 ? uint64_t(m_f.U16(ends + 2 * uint64_t(contours) - 4)) + 1 : 0;
		if (lastStart == points - 1 && !(flags[lastStart] & 1))
			return false;
		float bound = 0;
		for (const int axis : {0, 1}) {
			const uint8_t shortBit = axis ? 4 : 2, sameBit = axis ? 32 : 16;
			int32_t v = 0;
			for (uint64_t i = 0; i < points; ++i) {
				// A short delta is one unsigned byte whose sign is in sameBit: a byte of 20 with
				// the bit clear moves by -20. Without shortBit, a set sameBit means the coordinate
				// repeats and takes no bytes.
				if (flags[i] & shortBit) {
					if (p + 1 > length)
						return false;
					const int32_t d = m_f.m_data[at + p++];
					v += (flags[i] & sameBit) ? d : -d;
				} else if (!(flags[i] & sameBit)) {
					if (p + 2 > length)
						return false;
					v += m_f.S16(at + p);
					p += 2;
				}
				// The bound follows the value as cut to 16 bits: a sum of 40000 becomes -25536 and
				// counts as 25536. The sum itself fits in v, as at most 65536 points move by at
				// most 32768 each.
				bound = std::max(bound, std::fabs(float(int16_t(v))));
			}
		}
		// The loose count stb_truetype reserves for an outline: 8 points in 2 contours count as
		// 12.
		out.m_vertices = points + 2 * uint64_t(contours);
		out.m_bound = bound;
		return true;
	}

	// Walks the components as stb_truetype reads them.
	bool CheckComposite(uint64_t at, uint64_t length, int32_t depth, GlyphExtent& out)
	{
		uint64_t p = 10;
		bool more = true;
		// Each pass consumes at least 4 bytes, so the glyph's length bounds the loop even if the
		// continuation bit is set in every component.
		while (more) {
			if (p + 4 > length)
				return false;
			const uint16_t flags = m_f.U16(at + p), component = m_f.U16(at + p + 2);
			p += 4;
			float matrix[6] = {1, 0, 0, 1, 0, 0};
			if (flags & 2) {
				const uint64_t bytes = (flags & 1) ? 4 : 2;
				if (p + bytes > length)
					return false;
				matrix[4] = (flags & 1) ? m_f.S16(at + p) : int8_t(m_f.m_data[at + p]);
				matrix[5] = (flags & 1) ? m_f.S16(at + p + 2) : int8_t(m_f.m_data[at + p + 1]);
				p += bytes;
			}
			// The first bit set wins, in this order, both for the size here and for the values
			// read below; the two chains must stay in step.
			const uint64_t scaleBytes = (flags & 8) ? 2 : (flags & 64) ? 4 : (flags & 128) ? 8 : 0;
			if (p + scaleBytes > length)
				return false;
			if (flags & 8) {
				// Scales are signed fixed-point numbers in which 16384 is 1.0; a raw 8192 gives
				// 0.5.
				matrix[0] = matrix[3] = m_f.S16(at + p) / 16384.0f;
			} else if (flags & 64) {
				matrix[0] = m_f.S16(at + p) / 16384.0f;
				matrix[3] = m_f.S16(at + p + 2) / 16384.0f;
			} else if (flags & 128) {
				for (int i = 0; i < 4; ++i)
					matrix[i] = m_f.S16(at + p + 2 * i) / 16384.0f;
			}
			p += scaleBytes;
			more = (flags & 32) != 0;
			if (component >= m_glyphs)
				continue; // stb_truetype finds no outline for it
			if (!Check(component, depth + 1))
				return false;
			// The reference holds through the recursion because m_extent gets its full size in the
			// constructor. It cannot be out itself: a glyph that names itself is refused as a
			// cycle.
			const GlyphExtent& part = m_extent[component];
			if (part.m_vertices == 0)
				continue;
			// The transformed coordinates are stored in 16 bits.
			const float m = std::sqrt(matrix[0] * matrix[0] + matrix[1] * matrix[1]);
			const float n = std::sqrt(matrix[2] * matrix[2] + matrix[3] * matrix[3]);
			// The largest value the transform can give, with all terms taken as positive. For a
			// bound of 1000, a scale of 0.5 and an offset of 100, m is 0.5 and x is 0.5 * (500 +
			// 100) = 300.
			const float x = m * ((std::fabs(matrix[0]) + std::fabs(matrix[2])) * part.m_bound + std::fabs(matrix[4]));
			const float y = n * ((std::fabs(matrix[1]) + std::fabs(matrix[3])) * part.m_bound + std::fabs(matrix[5]));
			if (!(x < 32767.0f) || !(y < 32767.0f))
				return false;
			// One bound serves both axes, so a composite used inside another is judged by its
			// larger side.
			out.m_bound = std::max({out.m_bound, x, y});
			out.m_vertices += part.m_vertices;
			if (out.m_vertices > kMaxGlyphVertices)
				return false;
		}
		return true;
	}

	const FontBytes& m_f;
	TFontTable m_loca, m_glyf;
	uint32_t m_glyphs;
	bool m_long;
	std::vector<uint8_t> m_state; // 0 unchecked, 1 being checked, 2 done
	std::vector<GlyphExtent> m_extent;
};

const char* CheckKerning(const FontBytes& f, TFontTable kern)
{
	if (kern.m_length < 12)
		return kFontBadKerning;
	const uint64_t at = kern.m_offset;
	if (f.U16(at + 2) < 1 || f.U16(at + 8) != 1)
		return nullptr; // not read further
	// 18 bytes of headers come before the pairs, which take 6 bytes each: 100 pairs need 618.
	return 18 + 6 * uint64_t(f.U16(at + 10)) <= kern.m_length ? nullptr : kFontBadKerning;
}

// Coverage table: whether it lies in the table, and the largest index it
// can give (-1 for none).
bool CheckCoverage(const FontBytes& f, uint64_t at, uint64_t end, int64_t& maxIndex)
{
	// The caller sizes its own arrays by this index, so it must be the largest one a lookup could
	// return, not the number of glyphs covered.
	maxIndex = -1;
	if (at + 2 > end)
		return false;
	const uint16_t format = f.U16(at);
	if (format != 1 && format != 2)
		return true;
	if (at + 4 > end)
		return false;
	const uint64_t count = f.U16(at + 2);
	if (format == 1) {
		maxIndex = int64_t(count) - 1;
		return at + 4 + 2 * count <= end;
	}
	if (at + 4 + 6 * count > end)
		return false;
	for (uint64_t i = 0; i < count; ++i) {
		const uint64_t r = at + 4 + 6 * i;
		const int64_t first = f.U16(r), last = f.U16(r + 2);
		// Indices run on from the range's starting one: glyphs 10 to 14 starting at index 20 reach
		// 24. A reversed range matches no glyph and adds nothing.
		if (last >= first)
			maxIndex = std::max<int64_t>(maxIndex, f.U16(r + 4) + last - first);
	}
	return true;
}

bool CheckClassDef(const FontBytes& f, uint64_t at, uint64_t end)
{
	if (at + 2 > end)
		return false;
	switch (f.U16(at)) {
	case 1:
		return at + 6 <= end && at + 6 + 2 * uint64_t(f.U16(at + 4)) <= end;
	case 2:
		return at + 4 <= end && at + 4 + 6 * uint64_t(f.U16(at + 2)) <= end;
	default:
		return true;
	}
}

// The pair-adjustment lookups, as stb_truetype walks them for kerning.
const char* CheckPositioning(const FontBytes& f, TFontTable gpos)
{
	// Each 16-bit offset below counts from the structure that holds it: the list from the table, a
	// lookup from the list, a subtable from its lookup, and coverage, classes and pair sets from
	// the subtable.
	const uint64_t at = gpos.m_offset, end = uint64_t(gpos.m_offset) + gpos.m_length;
	if (gpos.m_length < 4)
		return kFontBadKerning;
	if (f.U16(at) != 1 || f.U16(at + 2) != 0)
		return nullptr;
	if (gpos.m_length < 10)
		return kFontBadKerning;
	const uint64_t list = at + f.U16(at + 8);
	if (list + 2 > end)
		return kFontBadKerning;
	const uint64_t lookups = f.U16(list);
	if (list + 2 + 2 * lookups > end)
		return kFontBadKerning;
	for (uint64_t i = 0; i < lookups; ++i) {
		const uint64_t lookup = list + f.U16(list + 2 + 2 * i);
		if (lookup + 6 > end)
			return kFontBadKerning;
		if (f.U16(lookup) != 2)
			continue;
		const uint64_t subtables = f.U16(lookup + 4);
		if (lookup + 6 + 2 * subtables > end)
			return kFontBadKerning;
		for (uint64_t s = 0; s < subtables; ++s) {
			const uint64_t table = lookup + f.U16(lookup + 6 + 2 * s);
			if (table + 4 > end)
				return kFontBadKerning;
			int64_t maxCoverage = -1;
			if (!CheckCoverage(f, table + f.U16(table + 2), end, maxCoverage))
				return kFontBadKerning;
			if (maxCoverage < 0)
				continue; // nothing reaches past the coverage
			const uint16_t format = f.U16(table);
			if (format != 1 && format != 2)
				continue;
			if (table + 8 > end)
				return kFontBadKerning;
			if (f.U16(table + 4) != 4 || f.U16(table + 6) != 0)
				continue;
			if (format == 1) {
				// The coverage index selects an entry in the array of pair set offsets, so the
				// array must reach the largest index: with a maximum of 4 the subtable needs 10 +
				// 8 + 2 = 20 bytes.
				if (table + 10 > end || table + 10 + 2 * uint64_t(maxCoverage) + 2 > end)
					return kFontBadKerning;
				const int64_t sets = std::min<int64_t>(f.U16(table + 8), maxCoverage + 1);
				for (int64_t c = 0; c < sets; ++c) {
					const uint64_t pairs = table + f.U16(table + 10 + 2 * uint64_t(c));
					if (pairs + 2 > end || pairs + 2 + 4 * uint64_t(f.U16(pairs)) > end)
						return kFontBadKerning;
				}
			} else {
				// The class form ends in a matrix with one 2-byte value for each pair of classes:
				// 3 by 4 classes need 16 + 24 = 40 bytes.
				if (table + 16 > end || !CheckClassDef(f, table + f.U16(table + 8), end) ||
					!CheckClassDef(f, table + f.U16(table + 10), end) ||
					table + 16 + 2 * uint64_t(f.U16(table + 12)) * f.U16(table + 14) > end)
					return kFontBadKerning;
			}
		}
	}
	return nullptr;
}

} // namespace

int32_t GetFontOffset(const uint8_t* data, size_t size, int32_t index)
{
	const FontBytes f{data, size};
	if (index < 0 || !f.Has(0, 4))
		return -1;
	if (memcmp(data, "ttcf", 4) == 0) {
		if (!f.Has(0, 12))
			return -1;
		const uint32_t version = f.U32(4);
		// A collection lists its fonts' offsets from byte 12, 4 bytes each, so index 2 needs 12
		// bytes there. The offset found is not checked here; CheckFontFile does that.
		if ((version != 0x00010000 && version != 0x00020000) || uint32_t(index) >= f.U32(8) ||
			!f.Has(12, 4 * (uint64_t(index) + 1)))
			return -1;
	}
	return stbtt_GetFontOffsetForIndex(data, index);
}

TFontTable FindFontTable(const uint8_t* data, uint32_t fontStart, const char tag[4])
{
	// The size is unknown here, so Has would mean nothing on this view; only the readers are used.
	const FontBytes f{data, UINT64_MAX};
	const uint32_t tables = f.U16(uint64_t(fontStart) + 4);
	for (uint32_t i = 0; i < tables; ++i) {
		const uint64_t record = uint64_t(fontStart) + 12 + 16 * uint64_t(i);
		if (memcmp(data + record, tag, 4) == 0)
			return {f.U32(record + 8), f.U32(record + 12)};
	}
	return {};
}

const char* CheckFontFile(const uint8_t* data, size_t size, uint32_t fontStart)
{
	const FontBytes f{data, size};
	// stb_truetype keeps offsets in ints.
	if (size > size_t(INT32_MAX) || !f.Has(fontStart, 12))
		return kFontNotAFont;
	const uint64_t tables = f.U16(uint64_t(fontStart) + 4);
	if (!f.Has(uint64_t(fontStart) + 12, 16 * tables))
		return kFontTableOutside;
	// Bounds every entry, including tables nobody asks for, so that whatever FindFontTable returns
	// later lies in the file.
	for (uint64_t i = 0; i < tables; ++i) {
		const uint64_t record = uint64_t(fontStart) + 12 + 16 * i;
		if (!f.Has(f.U32(record + 8), f.U32(record + 12)))
			return kFontTableOutside;
	}
	const TFontTable cmap = FindFontTable(data, fontStart, "cmap"), head = FindFontTable(data, fontStart, "head");
	const TFontTable hhea = FindFontTable(data, fontStart, "hhea"), hmtx = FindFontTable(data, fontStart, "hmtx");
	const TFontTable glyf = FindFontTable(data, fontStart, "glyf"), loca = FindFontTable(data, fontStart, "loca");
	const TFontTable maxp = FindFontTable(data, fontStart, "maxp"), kern = FindFontTable(data, fontStart, "kern");
	const TFontTable gpos = FindFontTable(data, fontStart, "GPOS"), cff = FindFontTable(data, fontStart, "CFF ");
	if (!cmap || !head || !hhea || !hmtx || (glyf ? !loca : !cff))
		return kFontTableMissing;
	// The lengths reach the last field needed: the offset format at byte 50 of head, the metrics
	// count at 34 of hhea, the glyph count at 4 of maxp. A font may lack maxp.
	if (head.m_length < 54 || hhea.m_length < 36 || (maxp && maxp.m_length < 6))
		return kFontTableShort;
	if (const char* error = CheckCharMap(f, cmap))
		return error;
	if (kern)
		if (const char* error = CheckKerning(f, kern))
			return error;
	if (gpos)
		if (const char* error = CheckPositioning(f, gpos))
			return error;
	if (glyf) {
		const uint16_t locFormat = f.U16(uint64_t(head.m_offset) + 50);
		if (locFormat >= 2)
			return nullptr; // stb_truetype reads no outlines
		// Without maxp the count is taken as 65535, so loca must then hold 65536 entries.
		const uint32_t glyphs = maxp ? f.U16(uint64_t(maxp.m_offset) + 4) : 0xFFFF;
		return GlyphChecker(f, loca, glyf, glyphs, locFormat == 1).Run();
	}
	return CheckCFFTable(data + cff.m_offset, cff.m_length);
}

} // namespace BT
