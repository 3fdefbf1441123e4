// The builders of picture records: text cut into words (each word one cached
// text image, effects as further pictures of the same word), images as
// pictures of a source rectangle (plain, tiled or stretched), frames cut
// into nine slices, and back-buffer rectangles. They append to the build
// stream with the writers' draw state and never fail: what they cannot use
// draws nothing.
#pragma once
#include <cstdint>
#include <string_view>

#include "BT/resources/crResource.h"
#include "BT/ui/btUIL.h"
#include "MOR/math/crPoint.h"

namespace BT::UIL {

// Raster kinds of text pieces and the kinds of AppendTextEffect.
enum : int32_t {
	kTextPlain = INT32_MIN,
	kTextOutline = 1,
	kTextDropShadow = 2,
	kTextLongShadow = 3,
	kTextSDF = 4,
};

// One piece of a run of text.
struct TTextStyle {
	int32_t width = 0, height = 0;
	uint32_t colour = 0;
	uint8_t desaturation = 0;
	float rotation = 0;
	int32_t kind = kTextPlain;
	int32_t amount = 0;
	MOR::Point direction{0, 0, MOR::nInvalidZ};
	int32_t border = 0;
};

// Signed-distance text; glow size in thousandths of a pixel.
struct TSdfTextParams {
	int32_t desaturation = 0;
	float angle = 0;
	uint32_t baseColour = 0xFF000000;
	uint32_t outlineColour = 0;
	int32_t outlineWidth = 0;
	uint32_t glowColour = 0;
	MOR::Point glowOffset{0, 0, MOR::nInvalidZ};
	int32_t glowSize = 0;
};
static_assert(sizeof(TSdfTextParams) == 40);

// Packs the Picture's signed-distance fields (spread, offset, sharpness) into
// the one int32 AppendPicture takes.
constexpr int32_t PackSdfParams(uint8_t spread, uint8_t offset, uint16_t sharpness)
{
	return int32_t(uint32_t(spread) | uint32_t(offset) << 8 | uint32_t(sharpness) << 16);
}

// The all-zero source box: the whole image.
inline constexpr MOR::Box kWholeImage{{0, 0, MOR::nInvalidZ}, {0, 0, MOR::nInvalidZ}};

// One Picture of the image; false (nothing appended) for a source outside
// the image or inverted. The source is cropped to the image, the destination
// shortened in proportion.
bool AppendPicture(UILTexture* image, const MOR::Box& dest, const MOR::Box& source, const uint32_t (&colours)[4],
				   uint8_t desaturation, float rotation, const MOR::Point& centre, uint8_t flipX, uint8_t flipY,
				   uint8_t keepOutOfAtlas, const int32_t* sdf);

// The Picture of one run of text (zero-terminated) at x from the rect's left.
void AppendTextPicture(const char* text, int32_t font, const MOR::Box& rect, int32_t x, const TTextStyle& style);

// Plain text, word by word, with an optional shadow whose box is the text
// box plus the offset box.
void AppendText(std::string_view text, const MOR::Box& box, int32_t font, uint32_t colour, uint8_t desaturation,
				float angle, const MOR::Box* shadowOffset, uint32_t shadowColour);
void AppendText(const char* text, const MOR::Box& box, int32_t font, uint32_t colour, uint8_t desaturation,
				float angle);
// Outline (1), drop shadow (2) or long shadow (3) of size and direction.
void AppendTextEffect(std::string_view text, const MOR::Box& box, int32_t font, uint32_t colour, int32_t kind,
					  uint32_t effectColour, int32_t size, const MOR::Point& direction, uint8_t desaturation,
					  float angle);
void AppendTextEffect(const char* text, const MOR::Box& box, int32_t font, uint32_t colour, int32_t kind,
					  uint32_t effectColour, int32_t size, const MOR::Point& direction, uint8_t desaturation,
					  float angle);
// Signed-distance text: glow, base and outline pieces per word.
void AppendTextSDF(const char* text, const MOR::Box& box, int32_t font, const TSdfTextParams& params);
// The border of signed-distance text for a glow size.
int32_t SdfTextBorder(int32_t glowSize);

// One picture of part of an image resource (plain texture).
void AppendSubImage(MOR::HResourceID id, const MOR::Box& dest, const MOR::Box& source, uint32_t colour,
					uint8_t desaturation, float angle, const MOR::Point& centre, uint8_t flipX, uint8_t flipY);
// Fills dest with copies of source at the per-mille scales; a stretched
// direction uses one tile of the whole destination size. A fill of more
// than 65536 tiles draws nothing.
void AppendTiledImage(MOR::HResourceID id, bool stretchX, bool stretchY, const MOR::Box& dest,
					  const MOR::Box& source, int32_t scaleX, int32_t scaleY, uint32_t colour, uint8_t desaturation,
					  bool flipX, bool flipY);
// Cell (row, column), counted from 1, of an image cut into rows x columns,
// as nine slices cut by the margins (min: left, top; max: right, bottom).
void AppendFrame(MOR::HResourceID id, const MOR::Box& dest, int32_t rows, int32_t columns, int32_t row,
				 int32_t column, const MOR::Box& margins, bool stretch, bool noCentre, int32_t scaleX, int32_t scaleY,
				 bool flipX, bool flipY);

// A back-buffer rectangle (type 20) with the writers' desaturation; without
// a texture the renderer's white system texture.
void AppendBackBufferRect(const MOR::Box& rect, const MOR::Box& textureBox, uint16_t margin, uint32_t colour,
						  UILTexture* texture);

// Draws one image resource letterboxed into the output.
class SimpleImgRenderer final : public IUILRenderer {
public:
	explicit SimpleImgRenderer(MOR::HResourceID image) : m_image(image) {}
	void Render() override;

	// The output size; by default the render engine's swap chain.
	int32_t m_outputWidth = -1, m_outputHeight = -1;

private:
	MOR::HResourceID m_image;
};

// The width and height of an image resource's texture metadata; false when
// it has no entry.
bool ImageResourceSize(MOR::HResourceID id, int32_t& width, int32_t& height);

// One MinimapObject of the icon at iconPath around the centre object (marker
// null: the map picture). Nothing for an empty path or one that names no
// resource. The record holds the icon's image, the map centre (half of
// mapSize), radius and edge in its boxes' z fields and flags in its point's;
// both objects get gofUILReferenced.
void AppendMinimapObject(VEX::GameObject* centre, VEX::GameObject* marker, const MOR::Box& screen, int32_t radius,
						 int32_t edge, const char* iconPath, uint32_t color, int32_t flags, const MOR::Point& mapSize);

} // namespace BT::UIL
