// The font file writer: small TrueType fonts (and collections of them) with
// the tables the font code reads, so that tests, fuzz seeds and benchmarks
// need no font file of the system. Glyphs are polygons of on-curve points.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tools {

struct FontFileGlyph {
	char16_t codepoint = 0;
	std::vector<std::pair<int16_t, int16_t>> points; // one contour; none: no outline
	int16_t advance = 0;
	// A composite glyph instead: (glyph index, x offset, y offset) each. Glyph
	// indices count from 1 in the order of the code points.
	std::vector<std::array<int16_t, 3>> components = {};
};

struct FontFileDesc {
	std::string fullName = "Test Sans";
	uint16_t macStyle = 0; // bit 0 bold, bit 1 italic
	int16_t ascender = 800, descender = -200;
	std::vector<FontFileGlyph> glyphs;
	// The full name only in a Unicode-platform record, which the font code
	// does not read.
	bool unicodePlatformName = false;
};

namespace fontwriter {

inline void Put16(std::string& out, uint32_t v)
{
	out += char(v >> 8);
	out += char(v);
}
inline void Put32(std::string& out, uint32_t v)
{
	Put16(out, v >> 16);
	Put16(out, v & 0xFFFF);
}
inline void Set16(std::string& out, size_t at, uint32_t v)
{
	out[at] = char(v >> 8);
	out[at + 1] = char(v);
}

// The sfnt wrapper of tables given as (tag, bytes), in order.
inline std::string WriteTables(const std::vector<std::pair<std::string, std::string>>& tables)
{
	std::string out;
	Put32(out, 0x00010000);
	Put16(out, uint32_t(tables.size()));
	uint32_t power = 1, log = 0;
	while (power * 2 <= tables.size()) {
		power *= 2;
		++log;
	}
	Put16(out, power * 16);
	Put16(out, log);
	Put16(out, uint32_t(tables.size()) * 16 - power * 16);
	uint32_t offset = uint32_t(12 + 16 * tables.size());
	std::string body;
	for (const auto& [tag, bytes] : tables) {
		out += tag;
		Put32(out, 0);
		Put32(out, offset + uint32_t(body.size()));
		Put32(out, uint32_t(bytes.size()));
		body += bytes;
		while (body.size() % 4)
			body += '\0';
	}
	return out + body;
}

} // namespace fontwriter

// A font of the glyphs (glyph 0, with no outline, comes first).
inline std::string WriteFontFile(const FontFileDesc& desc)
{
	using namespace fontwriter;
	std::vector<FontFileGlyph> glyphs = desc.glyphs;
	std::sort(glyphs.begin(), glyphs.end(), [](const auto& a, const auto& b) { return a.codepoint < b.codepoint; });
	glyphs.insert(glyphs.begin(), FontFileGlyph{0, {}, 500});
	const uint32_t count = uint32_t(glyphs.size());

	std::string glyf, loca, hmtx;
	for (const FontFileGlyph& g : glyphs) {
		Put32(loca, uint32_t(glyf.size()));
		int16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
		if (!g.components.empty()) {
			Put16(glyf, 0xFFFF); // -1 contours
			for (int i = 0; i < 4; ++i)
				Put16(glyf, 0);
			for (size_t i = 0; i < g.components.size(); ++i) {
				// Word offsets as x and y values; more components follow.
				Put16(glyf, 0x0003 | (i + 1 < g.components.size() ? 0x0020 : 0));
				for (const int16_t v : g.components[i])
					Put16(glyf, uint16_t(v));
			}
		} else if (!g.points.empty()) {
			xMin = xMax = g.points[0].first;
			yMin = yMax = g.points[0].second;
			for (const auto& [x, y] : g.points) {
				xMin = std::min(xMin, x), xMax = std::max(xMax, x);
				yMin = std::min(yMin, y), yMax = std::max(yMax, y);
			}
			Put16(glyf, 1);
			for (int16_t v : {xMin, yMin, xMax, yMax})
				Put16(glyf, uint16_t(v));
			Put16(glyf, uint32_t(g.points.size() - 1));
			Put16(glyf, 0); // no instructions
			for (size_t i = 0; i < g.points.size(); ++i)
				glyf += char(1); // on curve, two-byte coordinates
			int16_t last = 0;
			for (const auto& point : g.points) {
				Put16(glyf, uint16_t(int16_t(point.first - last)));
				last = point.first;
			}
			last = 0;
			for (const auto& point : g.points) {
				Put16(glyf, uint16_t(int16_t(point.second - last)));
				last = point.second;
			}
			if (glyf.size() % 2)
				glyf += '\0';
		}
		Put16(hmtx, uint16_t(g.advance));
		Put16(hmtx, uint16_t(xMin));
	}
	Put32(loca, uint32_t(glyf.size()));

	// cmap: format 4, one segment per character and the closing one.
	std::string cmap;
	Put16(cmap, 0);
	Put16(cmap, 1);
	Put16(cmap, 3);
	Put16(cmap, 1);
	Put32(cmap, 12);
	const uint32_t segments = count; // glyphs 1.. and 0xFFFF
	uint32_t power = 1, log = 0;
	while (power * 2 <= segments) {
		power *= 2;
		++log;
	}
	std::string map;
	Put16(map, 4);
	Put16(map, 16 + 8 * segments);
	Put16(map, 0);
	Put16(map, segments * 2);
	Put16(map, power * 2);
	Put16(map, log);
	Put16(map, segments * 2 - power * 2);
	for (uint32_t i = 1; i < count; ++i)
		Put16(map, glyphs[i].codepoint);
	Put16(map, 0xFFFF);
	Put16(map, 0);
	for (uint32_t i = 1; i < count; ++i)
		Put16(map, glyphs[i].codepoint);
	Put16(map, 0xFFFF);
	for (uint32_t i = 1; i < count; ++i)
		Put16(map, (i - glyphs[i].codepoint) & 0xFFFF);
	Put16(map, 1);
	for (uint32_t i = 0; i < segments; ++i)
		Put16(map, 0);
	cmap += map;

	std::string head(54, '\0');
	Set16(head, 0, 1);
	Set16(head, 12, 0x5F0F);
	Set16(head, 14, 0x3CF5);
	Set16(head, 18, 1000);
	Set16(head, 44, desc.macStyle);
	Set16(head, 50, 1); // long loca offsets

	std::string hhea(36, '\0');
	Set16(hhea, 0, 1);
	Set16(hhea, 4, uint16_t(desc.ascender));
	Set16(hhea, 6, uint16_t(desc.descender));
	Set16(hhea, 34, count);

	std::string maxp;
	Put32(maxp, 0x00005000);
	Put16(maxp, count);

	std::string name;
	std::string utf16;
	for (char c : desc.fullName)
		Put16(utf16, uint8_t(c));
	Put16(name, 0);
	Put16(name, 1);
	Put16(name, 6 + 12);
	Put16(name, desc.unicodePlatformName ? 0 : 3);
	Put16(name, desc.unicodePlatformName ? 3 : 1);
	Put16(name, desc.unicodePlatformName ? 0 : 1033);
	Put16(name, 4);
	Put16(name, uint32_t(utf16.size()));
	Put16(name, 0);
	name += utf16;

	return WriteTables({{"cmap", cmap},
						{"glyf", glyf},
						{"head", head},
						{"hhea", hhea},
						{"hmtx", hmtx},
						{"loca", loca},
						{"maxp", maxp},
						{"name", name}});
}

// A collection ('ttcf') of whole font files.
inline std::string WriteFontCollection(const std::vector<std::string>& fonts)
{
	using namespace fontwriter;
	std::string out = "ttcf";
	Put32(out, 0x00010000);
	Put32(out, uint32_t(fonts.size()));
	uint32_t offset = uint32_t(12 + 4 * fonts.size());
	std::string body;
	for (const std::string& font : fonts) {
		Put32(out, offset + uint32_t(body.size()));
		// Table offsets count from the file's start.
		std::string moved = font;
		const uint32_t shift = offset + uint32_t(body.size());
		const uint32_t tables = uint32_t(uint8_t(moved[4])) << 8 | uint8_t(moved[5]);
		for (uint32_t i = 0; i < tables; ++i) {
			const size_t at = 12 + 16 * i + 8;
			uint32_t v = 0;
			for (int k = 0; k < 4; ++k)
				v = v << 8 | uint8_t(moved[at + k]);
			v += shift;
			for (int k = 0; k < 4; ++k)
				moved[at + k] = char(v >> (24 - 8 * k));
		}
		body += moved;
	}
	return out + body;
}

// A square glyph of side size units at (x, y), advancing by advance.
inline FontFileGlyph SquareGlyph(char16_t codepoint, int16_t x, int16_t y, int16_t size, int16_t advance)
{
	return {codepoint, {{x, y}, {x, int16_t(y + size)}, {int16_t(x + size), int16_t(y + size)}, {int16_t(x + size), y}},
			advance};
}

} // namespace tools
