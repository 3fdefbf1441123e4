// Text labels: code-built render objects of "Text" classes. A label is a
// screen-facing quad with a drop-shadow copy at the object's position, in the
// script's colours, whose opacity, size and height offset follow animations
// the script starts. Each distinct (text, font, centring) is rasterised once
// into an 8-bit coverage bitmap that every label showing it shares.
//
// Custom-data slots of a label: 0 text colour, 1 shadow colour (ARGB), 2
// flags (bit 0 depth tested, bit 1 centre the lines), 3 the text (a string
// or a pstr), 4 the font id, 5 the shadow offset in pixels, 6-8 the alpha,
// scale and height animations.
//
// Packed animation word: bits 0-7 t2 and bits 8-15 t1 in units of 10 ms,
// bits 16-22 the end value and bits 23-29 the middle value, in units of 1 %
// for alpha, 4 % for scale and 50 mm for height.
//
// The text comes from a copy taken on the game thread when the script writes
// slot 3: the labels apply on frame tasks that run beside the scripts.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BT/device/reGFXResource.h"
#include "BT/frame/reCodeRenderable.h"
#include "MOR/math/crPoint.h"

namespace BT {

class IFontFace;
class TSubmissionQueue;

inline constexpr char kTextShaderFile[] = "Text.fx";
// Bitmaps no label holds are kept this many frames, for the frames in flight.
inline constexpr uint32_t kTextBitmapRetireFrames = 3;

struct TextBitmapKey {
	std::string text;
	int32_t font = 0;
	int32_t flags = 0; // 1: centre the lines
	friend bool operator==(const TextBitmapKey&, const TextBitmapKey&) = default;
};
struct TextBitmapKeyHash {
	size_t operator()(const TextBitmapKey& key) const noexcept;
};

// The count is the number of labels holding the bitmap, guarded by
// TextBitmapLock. The texture is null until the upload that follows the
// rasterisation (and stays null when there was nothing to rasterise).
struct TextBitmap {
	int32_t refCount = 0;
	MOR::RCPtr<GFXResource> texture;
};

extern std::mutex TextBitmapLock;

// The bitmap of the key, made and rasterised (outside the lock) when no
// label holds it yet.
std::shared_ptr<TextBitmap> AcquireTextBitmap(const TextBitmapKey& key);
void ReleaseTextBitmap(const TextBitmapKey& key);
// Frame-building task, before the scenes record: makes the textures of the
// bitmaps rasterised since the last call, and frees the retired bitmaps that
// no frame in flight can still draw.
void UploadPendingTextBitmaps(TSubmissionQueue& queue);
// Renderer shutdown: drops the pending uploads and the retired bitmaps.
void ReleaseTextBitmaps();

// The coverage of a key's text: lines split at line feeds (an empty line is
// a space), one under the other, each centred with flags bit 0. False, with
// nothing written, when the font has no face or a line measures nothing.
bool RasterizeTextBitmap(const TextBitmapKey& key, std::vector<uint8_t>& pixels, int32_t& width, int32_t& height);
// The face of a font id; the registered fonts' by default.
extern IFontFace* (*g_TextBitmapFace)(int32_t font);

// Bitmaps that exist: held by labels, waiting for upload or retired and not
// yet freed.
struct TextBitmapCounts {
	size_t cached = 0;
	size_t pending = 0;
	size_t retired = 0;
};
TextBitmapCounts CountTextBitmaps();

struct TextAnimValue {
	int32_t current = 0, start = 0, middle = 0, end = 0;
	int32_t startTime = 0, t1 = 0, t2 = 0; // milliseconds

	explicit TextAnimValue(int32_t value = 0) : current(value), start(value), middle(value), end(value) {}
	// current at time (ms): start to middle over t1, then middle to end until t2.
	void Evaluate(int32_t time);
	// Starts the packed animation from the current value at time.
	void Begin(uint32_t packed, int32_t unit, int32_t time);
};

class TextCR : public CodeRenderObj {
public:
	static constexpr uint32_t kParamsBytes = 64;
	static constexpr uint32_t kMotionParamsBytes = 80;

	explicit TextCR(VEX::GameObject* owner);
	~TextCR() override;

	int Update(int32_t time, int32_t flags) override;
	bool SkipInView(const TSceneDescr& view) override;
	int RebuildRenderOps() override;
	bool ApplyCustomData(const VEX::ComponentCustomData& component, int32_t time, uint64_t dirtyBits) override;

	void BeginDraw(ProgramHandle* program, TGraphicsPass* pass) override;
	uint32_t WriteObjectParams(ProgramHandle* program, const TSceneDescr* scene, uint8_t* destination) override;
	void GetGeometry(DrawGeometry& geometry) override;
	uint32_t GetObjectParamsSize(ProgramHandle* program) const override;

	// The bitmap's texture when it has been uploaded.
	GFXResource* Texture() const { return m_bitmap ? m_bitmap->texture.get() : nullptr; }

	TextBitmapKey m_key;
	std::shared_ptr<TextBitmap> m_bitmap;
	uint32_t m_colour = 0;
	uint32_t m_shadowColour = 0;
	int32_t m_objectScale = 100;
	int32_t m_shadowOffset = 0;
	TextAnimValue m_alpha{100}, m_scale{100}, m_height{0};
	float m_previousPosition[4];
};

// The copy of a label's text that its last slot-3 write took; false when
// there is none.
bool GetTextLabelSnapshot(const VEX::GameObject* object, std::string& out);

} // namespace BT
