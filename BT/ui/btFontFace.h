// A font face object: one face of the face table opened at one pixel size.
// It measures text, rasterises it into 8-bit coverage buffers and tells
// whether a font has glyphs for a text. Text is UTF-16 (one unit, one
// character: no surrogate pairs); the UTF-8 forms convert and call those.
#pragma once
#include <cstdint>

#include "BT/ui/btFontRegistry.h"
#include "MOR/math/crPoint.h"

namespace BT {

class IFontFace {
public:
	virtual bool Init(const TFontDescr& description) = 0;
	// (width, line height) of up to count units (0x7FFFFFFF: the whole text,
	// with the last glyph's ink); both outputs are zeroed first.
	virtual MOR::Point Measure(const char16_t* text, int32_t count, int32_t* leftOverhang, int32_t* rightEdge) const = 0;
	virtual MOR::Point Measure(const char* text, int32_t count, int32_t* leftOverhang, int32_t* rightEdge) const = 0;
	// ORs the glyphs' coverage into the width x height area at destination,
	// whose rows are pitch bytes apart.
	virtual void Render(const char16_t* text, uint8_t* destination, int32_t pitch, int32_t width,
						int32_t height) const = 0;
	virtual void Render(const char* text, uint8_t* destination, int32_t pitch, int32_t width, int32_t height) const = 0;
	virtual bool AreGlyphsValid(const char16_t* text) const = 0;
	virtual bool AreGlyphsValid(const char* text) const = 0;
	virtual int32_t GetHeight() const = 0;
	virtual ~IFontFace() = default;
};

// The face over stb_truetype. It reads the record in its slot of the face
// table on every call, so a face loaded into that slot later takes over.
class CStbFontFace final : public IFontFace {
public:
	bool Init(const TFontDescr& description) override;
	MOR::Point Measure(const char16_t* text, int32_t count, int32_t* leftOverhang, int32_t* rightEdge) const override;
	MOR::Point Measure(const char* text, int32_t count, int32_t* leftOverhang, int32_t* rightEdge) const override;
	void Render(const char16_t* text, uint8_t* destination, int32_t pitch, int32_t width, int32_t height) const override;
	void Render(const char* text, uint8_t* destination, int32_t pitch, int32_t width, int32_t height) const override;
	bool AreGlyphsValid(const char16_t* text) const override;
	bool AreGlyphsValid(const char* text) const override;
	int32_t GetHeight() const override { return m_lineHeight; }

	// The slot's index in the face table.
	int32_t GetSlot() const { return m_slot; }

private:
	const TFontFaceRecord& Face() const;

	int32_t m_slot = 0;
	float m_scale = 0;
	int32_t m_ascent = 0;
	int32_t m_lineHeight = 0;
};

} // namespace BT
