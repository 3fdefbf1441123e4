// Font files are outside input, and stb_truetype trusts every offset and
// count it reads. Before a font of a file reaches it, CheckFontFile bounds
// everything it will read of that font: the table directory, the character
// map it picks, every glyph outline (with composite glyphs free of cycles and
// of coordinates beyond 16 bits), the kerning tables and the CFF structure.
#pragma once
#include <cstddef>
#include <cstdint>

struct stbtt_fontinfo;

namespace BT {

inline constexpr char kFontNotAFont[] = "Not a font file";
inline constexpr char kFontTableOutside[] = "Font table outside the file";
inline constexpr char kFontTableMissing[] = "Font table missing";
inline constexpr char kFontTableShort[] = "Font table too short";
inline constexpr char kFontBadCharMap[] = "Bad character map";
inline constexpr char kFontBadGlyph[] = "Bad glyph outline";
inline constexpr char kFontBadKerning[] = "Bad kerning table";
inline constexpr char kFontBadCFF[] = "Bad CFF table";

// A table of a font: its offset from the file's start and its length.
struct TFontTable {
	uint32_t m_offset = 0;
	uint32_t m_length = 0;
	explicit operator bool() const { return m_offset != 0; }
};

// The start of font index in the file (a collection holds several), as
// stbtt_GetFontOffsetForIndex gives it; -1 past the last font or when the
// header it reads lies outside the file.
int32_t GetFontOffset(const uint8_t* data, size_t size, int32_t index);

// The first table with the tag in the directory of the font at fontStart; a
// null table when there is none. The directory must have passed
// CheckFontFile or lie inside the file.
TFontTable FindFontTable(const uint8_t* data, uint32_t fontStart, const char tag[4]);

// Null when stb_truetype may read the font at fontStart, else the reason.
const char* CheckFontFile(const uint8_t* data, size_t size, uint32_t fontStart);

// For a font that passed CheckFontFile and stbtt_InitFont: its CFF buffers
// end where the table ends (stb_truetype sizes them generously).
void BoundCFFBuffers(stbtt_fontinfo& info, uint32_t cffLength);

// The CFF part of the check (in btStbTrueType.cpp, beside the reader whose
// buffers it walks): the table of length bytes at table.
const char* CheckCFFTable(const uint8_t* table, uint32_t length);

} // namespace BT
