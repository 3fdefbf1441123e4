// Text measurement by font id, and the raster tasks that turn a run of text
// (plain, outlined, long-shadowed or as a signed distance field) or a
// texture's alpha (as a distance field) into an image on a "Render Task"
// worker; the render thread then makes a GPU texture of it and hands that to
// whoever waits (the UI texture's callback).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "BT/device/reGFXResource.h"
#include "MOR/core/appConfig.h"
#include "MOR/images/crImage.h"
#include "MOR/math/crPoint.h"
#include "MOR/tasks/crTask.h"

namespace BT {

extern VEX::LuaInt UILTextAlphaExp; // "bt.UILTextAlphaExp": coverage exponent in hundredths

// (width, line height) of the UTF-8 text in [begin, end) of a zero-terminated
// text, word by word (each rounded up, and kerned towards the character
// after it); (0, 0) for a font id without a face.
MOR::Point MeasureText(const char* begin, const char* end, int32_t font);
// MeasureText of the first count characters of a zero-terminated text
// (0x7FFFFFFF: all of it; count <= 0: none).
MOR::Point MeasureTextPrefix(const char* text, int32_t font, int32_t count);

// Kinds of text picture.
enum : int32_t {
	kTextRasterPlain = INT32_MIN, // 0x80000000
	kTextRasterOutline = 1,
	kTextRasterShadow = 3,
	kTextRasterDistanceField = 4,
};

struct TTextRasterParams {
	int32_t m_font = -1;
	std::string m_text;
	int32_t m_width = 0, m_height = 0; // margins included
	int32_t m_kind = kTextRasterPlain;
	int32_t m_amount = 0;               // outline width or shadow length
	MOR::Point m_direction;             // shadow step, each coordinate -1, 0 or 1
	EDataFormat m_format = MOR::fmt_srgb_bc7;
	int32_t m_margin = 0;               // distance-field text only
	int32_t m_spread = 32;
};

struct TSDFRasterParams {
	uint32_t m_resource = 0; // texture resource id
	int32_t m_spread = 0;
	EDataFormat m_format = MOR::fmt_srgb_bc7;
};

// A raster task owns itself once queued: it deletes itself when done, or
// after the render thread has uploaded its image.
class TRasterizeTextureTask : public MOR::Task {
public:
	using TextureReady = std::function<void(MOR::RCPtr<GFXResource>&&)>;

	bool OnDone() override;
	virtual std::string GetDescription() const = 0;
	virtual EDataFormat GetOutputFormat() const = 0;

	MOR::RCPtr<MOR::TImage> m_image;
	// Called on the render thread with the texture; empty: nobody wants one.
	TextureReady m_onTextureReady;
};

class TRasterizeTextTask final : public TRasterizeTextureTask {
public:
	explicit TRasterizeTextTask(TTextRasterParams params) : m_params(std::move(params)) {}
	void Run() override;
	std::string GetDescription() const override { return "Text of " + m_params.m_text; }
	EDataFormat GetOutputFormat() const override { return m_params.m_format; }

	TTextRasterParams m_params;
};

class TRasterizeSDFTask final : public TRasterizeTextureTask {
public:
	explicit TRasterizeSDFTask(const TSDFRasterParams& params) : m_params(params) {}
	void Run() override;
	std::string GetDescription() const override;
	EDataFormat GetOutputFormat() const override { return m_params.m_format; }

	TSDFRasterParams m_params;
};

// The bodies of the tasks' Run: the image gets one level (or none when the
// picture cannot be made).
void RasterizeText(const TTextRasterParams& params, MOR::TImage& image);
void RasterizeImageSDF(const TSDFRasterParams& params, MOR::TImage& image);

// Raises the coverage of the width x height area to "bt.UILTextAlphaExp" / 100.
void ApplyTextAlphaExponent(uint8_t* buffer, int32_t pitch, int32_t width, int32_t height);
// BC7 mode-6 blocks of white with the 8-bit source as alpha (16 bytes per
// 4 x 4 block, row-major; texels past the source count as 0).
void EncodeAlphaBC7(const uint8_t* source, int32_t width, int32_t height, uint8_t* blocks);
// The alpha of a texture resource's first level, block-aligned width x height
// bytes; null or the reader's error.
const char* ReadTextureAlpha(uint32_t resource, std::vector<uint8_t>& alpha, int32_t& width, int32_t& height);

} // namespace BT
