/*
 * Turns requests for text, images, tiled fills, nine-part frames, minimap objects and back-buffer
 * rectangles into records appended to BuildStream. Text is cut into runs by LayOutWords, measured
 * through a per-thread memo and sent on as one picture per run; frames break down into tiles and
 * single images. Text, tiles and frames all end in AppendPicture, which trims source and
 * destination to the image before it appends. A record takes its own reference on its image,
 * because the builder's own one ends with the call. Input that cannot be drawn, such as a font
 * without a face or a resource id of 0, appends nothing.
 */
#include "BT/ui/btUILBuilders.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BT/frame/btRenderEngine.h"
#include "BT/resources/reTexture.h"
#include "BT/ui/btFontFace.h"
#include "BT/ui/btUILImageCache.h"
#include "BT/ui/btUILModifiers.h"
#include "BT/ui/btUILTexture.h"
#include "MOR/core/crFlatHashMap.h"
#include "VEX/objects/geObject.h"

namespace BT::UIL {

namespace {

constexpr char kUILWhiteTexture[] = "CommonAssets/System/white.dds";
constexpr size_t kUILMaxTextBytes = 65536;
// Widest run picture that is drawn, style.border not counted: TextPieceDrawable drops a wider run
// whole instead of cutting it.
constexpr int32_t kUILMaxTextPieceWidth = 2047;
constexpr int32_t kUILWholeText = 0x7FFFFFFF;
constexpr int64_t kUILMaxTiles = 65536;

// Keeps the low 32 bits and does not clamp: 2^32 + 5 becomes 5. Results past the int32_t range
// wrap, so callers do their sums in 64 bits and narrow last.
int32_t BuilderNarrow(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

// v / d rounded half away from zero (d > 0).
int64_t BuilderRoundDiv(int64_t v, int64_t d) { return v >= 0 ? (v + d / 2) / d : -((-v + d / 2) / d); }

void BuilderFillColours(uint32_t (&colours)[4], uint32_t colour) { std::fill(std::begin(colours), std::end(colours), colour); }

// The face of a usable font index; null otherwise.
const IFontFace* BuilderFace(int32_t font) { return font < 0 ? nullptr : GetFontFace(font); }

// What the text builders remember of a run of text with a font: its measure
// and, while the image cache still holds it, its plain picture. Runs recur
// from build to build, so measuring and keying each word again would cost
// more than drawing it. One memo per rebuilding thread; it forgets
// everything when the faces change.
struct TextRunInfo {
	int32_t width = 0, height = 0, left = 0, right = 0;
	UILTexture* plain = nullptr; // held by the image cache while its generation holds
	uint32_t plainGeneration = 0;
};

class TextRunMemo {
public:
	// The run's info; text() is then the run, zero-terminated.
	TextRunInfo& Find(int32_t font, const IFontFace& face, std::string_view run)
	{
		// The reference returned is good only until the next Find, which may clear or grow the map
		// or reuse m_scratch. The face generation is checked first because measures and remembered
		// pictures belong to the faces they were made with.
		const uint32_t generation = FontGeneration();
		if (generation != m_fontGeneration) {
			m_runs.Clear();
			m_fontGeneration = generation;
		}
		// Long runs are measured afresh each time in one shared slot, so they neither fill the map
		// nor keep a remembered picture.
		if (run.size() > kMaxRunBytes) {
			m_long.assign(run);
			m_text = m_long.c_str();
			Measure(face, m_text, m_scratch);
			return m_scratch;
		}
		// The font goes into the key, so the same word in two fonts gets two slots. Two different
		// runs can still hash alike, which is why font and text are compared below before an entry
		// is used.
		const uint64_t key =
			MOR::Fnv1a64(run.data(), run.size()) ^ uint64_t(uint32_t(font)) * 0x9E3779B97F4A7C15ull;
		Entry* entry = m_runs.Find(key);
		if (!entry || entry->font != font || !SameRun(entry->text, run)) {
			if (!entry) {
				if (m_runs.Size() >= kMaxRuns)
					m_runs.Clear();
				entry = m_runs.Emplace(key).first;
			}
			// A run of the same key takes the slot over.
			entry->font = font;
			entry->text.assign(run);
			Measure(face, entry->text.c_str(), entry->info);
		}
		m_text = entry->text.c_str();
		return entry->info;
	}
	const char* text() const { return m_text; }

private:
	static constexpr size_t kMaxRuns = 8192;
	static constexpr size_t kMaxRunBytes = 128;

	struct Entry {
		int32_t font = -1;
		std::string text;
		TextRunInfo info;
	};
	// Keys are hashes already.
	struct KeyHash {
		uint64_t operator()(uint64_t key) const { return key * 0x9E3779B97F4A7C15ull; }
	};

	// Words are short: a plain loop beats a library call.
	static bool SameRun(const std::string& stored, std::string_view run)
	{
		if (stored.size() != run.size())
			return false;
		const char* a = stored.data();
		for (size_t i = 0; i < run.size(); ++i)
			if (a[i] != run[i])
				return false;
		return true;
	}
	static void Measure(const IFontFace& face, const char* text, TextRunInfo& out)
	{
		// Resets everything, the picture pointer included, so a slot taken over by another run
		// cannot show the former run's picture.
		out = {};
		const MOR::Point size = face.Measure(text, kUILWholeText, &out.left, &out.right);
		out.width = size.x;
		out.height = size.y;
	}

	MOR::FlatHashMap<uint64_t, Entry, KeyHash> m_runs;
	uint32_t m_fontGeneration = 0;
	std::string m_long;
	const char* m_text = "";
	TextRunInfo m_scratch;
};

TextRunMemo& RunMemo()
{
	static thread_local TextRunMemo memo;
	return memo;
}

// Calls piece(run, info, x) for every run of the text: words at spaces
// (0x20) when the angle is 0, else the whole text. Empty runs and a lone
// space are measured past but not drawn. The run is zero-terminated and
// valid until the next run.
template <class Piece>
void LayOutWords(std::string_view text, float angle, int32_t font, const IFontFace& face, Piece&& piece)
{
	// pen is the start of the next run, rightEdge the right value of what came before it. If "ab"
	// is 20 wide, a space 5, and all side values are 0, "ab cd" puts its runs at 0 and 25; a
	// second space between them makes that 30.
	TextRunMemo& memo = RunMemo();
	int32_t pen = 0, rightEdge = 0;
	int32_t spaceWidth = -1, spaceRight = 0;
	size_t pos = 0;
	for (;;) {
		// Turned text stays in one run, because each picture rotates about its own centre and
		// separate words would each turn in place.
		size_t end = angle == 0 ? text.find(' ', pos) : std::string_view::npos;
		const bool atSpace = end != std::string_view::npos;
		if (!atSpace)
			end = text.size();
		const std::string_view run = text.substr(pos, end - pos);
		if (run.empty())
			rightEdge = 0;
		else {
			TextRunInfo& info = memo.Find(font, face, run);
			if (run != " ")
				piece(memo.text(), info, pen + info.left + rightEdge);
			// Still read after piece has run, so a piece must not look anything up in the memo.
			pen += info.width;
			rightEdge = info.right;
		}
		if (!atSpace)
			return;
		if (spaceWidth < 0) {
			const TextRunInfo& space = memo.Find(font, face, " ");
			spaceWidth = space.width;
			spaceRight = space.right;
		}
		pen += spaceWidth;
		rightEdge = spaceRight;
		pos = end + 1;
	}
}

// The plain picture of a run, through the memo while the cache holds it.
UILTexture* PlainRunTexture(TextRunInfo& info, const char* run, int32_t font, MOR::RCPtr<UILTexture>& hold)
{
	// The raw pointer may be used only while the cache generation is the one it was stored under.
	// On a fresh fetch the caller's hold keeps the picture alive until AppendPicture has taken a
	// reference.
	if (info.plain && info.plainGeneration == ImageCacheGeneration()) {
		MarkImageUsed(info.plain);
		return info.plain;
	}
	hold = GetTextTexture(run, font, kTextPlain, {0, 0, MOR::nInvalidZ}, 0, 0);
	info.plain = hold.get();
	info.plainGeneration = ImageCacheGeneration();
	return info.plain;
}

bool TextPieceDrawable(const char* text, const TTextStyle& style)
{
	return style.width > 0 && style.width <= kUILMaxTextPieceWidth && !(text[0] == ' ' && text[1] == 0);
}

// The Picture of a run's texture at x from the rect's left.
void AppendTextPictureOf(UILTexture* texture, const MOR::Box& rect, int32_t x, const TTextStyle& style)
{
	// The border widens both boxes alike. A 20 x 10 run with border 4, at x 5 in a rect of no
	// height at (100, 50), covers (101, 46) to (129, 64), which is 28 x 18, the size of its source
	// box. A rect with a height sets the bottom itself, so the picture is stretched to it.
	const int32_t pad = style.border;
	const int32_t left = rect.min.x + x;
	const int32_t bottom = rect.max.y > rect.min.y ? rect.max.y : rect.min.y + style.height;
	const MOR::Box dest{{left - pad, rect.min.y - pad, MOR::nInvalidZ},
						{left + style.width + pad, bottom + pad, MOR::nInvalidZ}};
	const MOR::Box source{{0, 0, MOR::nInvalidZ}, {style.width + 2 * pad, style.height + 2 * pad, MOR::nInvalidZ}};
	uint32_t colours[4];
	BuilderFillColours(colours, style.colour);
	const MOR::Point centre{(dest.min.x + dest.max.x) / 2, (dest.min.y + dest.max.y) / 2, MOR::nInvalidZ};
	const int32_t sdf = PackSdfParams(32, 0, uint16_t((uint32_t(style.amount) & 0xFFFF) / 20));
	AppendPicture(texture, dest, source, colours, style.desaturation, style.rotation, centre, 0, 0, 0,
				  style.kind == kTextSDF ? &sdf : nullptr);
}

MOR::Box BuilderOffsetBox(const MOR::Box& box, int32_t minX, int32_t minY, int32_t maxX, int32_t maxY)
{
	MOR::Box out = box;
	out.min.x += minX, out.min.y += minY, out.max.x += maxX, out.max.y += maxY;
	return out;
}

TTextStyle BuilderStyle(int32_t width, int32_t height, uint32_t colour, uint8_t desaturation, float angle)
{
	TTextStyle style;
	style.width = width;
	style.height = height;
	style.colour = colour;
	style.desaturation = desaturation;
	style.rotation = angle;
	return style;
}

void BuilderSubImage(MOR::HResourceID id, const MOR::Box& dest, const MOR::Box& source, bool flipX, bool flipY)
{
	AppendSubImage(id, dest, source, WriterState.colors[0], WriterState.desaturation, 0, {0, 0, MOR::nInvalidZ},
				   flipX, flipY);
}

bool BuilderHasArea(const MOR::Box& box)
{
	return box.max.x > box.min.x && box.max.y > box.min.y && (!box.HasZ() || box.min.z < box.max.z);
}

} // namespace

bool AppendPicture(UILTexture* image, const MOR::Box& dest, const MOR::Box& source, const uint32_t (&colours)[4],
				   uint8_t desaturation, float rotation, const MOR::Point& centre, uint8_t flipX, uint8_t flipY,
				   uint8_t keepOutOfAtlas, const int32_t* sdf)
{
	const int32_t tw = image ? image->m_width : 0, th = image ? image->m_height : 0;
	MOR::Box src = source == kWholeImage ? MOR::Box{{0, 0, MOR::nInvalidZ}, {tw, th, MOR::nInvalidZ}} : source;
	if (src.min.x >= tw || src.min.y >= th || src.max.x <= 0 || src.max.y <= 0 || src.min.x > src.max.x ||
		src.min.y > src.max.y || (src.HasZ() && src.min.z > src.max.z))
		return false;
	MOR::Box d = dest;
	const auto width = [&] { return int64_t(std::max(0, d.max.x - d.min.x)); };
	const auto height = [&] { return int64_t(std::max(0, d.max.y - d.min.y)); };
	// Cutting the source cuts the destination by the same share, so the scale holds. Source -10 to
	// 110 on a 100-wide image with destination 0 to 240: the left cut moves 240 * 10 / 120 = 20,
	// then the right cut takes 220 * 10 / 110 = 20, leaving 0 to 100 drawn at 20 to 220. width()
	// is measured again for each cut, and the tests above keep the divisors above 0.
	if (src.min.x < 0) {
		d.min.x -= BuilderNarrow(width() * src.min.x / (int64_t(src.max.x) - src.min.x));
		src.min.x = 0;
	}
	if (src.min.y < 0) {
		d.min.y -= BuilderNarrow(height() * src.min.y / (int64_t(src.max.y) - src.min.y));
		src.min.y = 0;
	}
	if (src.max.x > tw) {
		d.max.x -= BuilderNarrow(width() * (int64_t(src.max.x) - tw) / (int64_t(src.max.x) - src.min.x));
		src.max.x = tw;
	}
	if (src.max.y > th) {
		d.max.y -= BuilderNarrow(height() * (int64_t(src.max.y) - th) / (int64_t(src.max.y) - src.min.y));
		src.max.y = th;
	}
	Picture item;
	item.image = image;
	item.dest = d;
	item.source = src;
	item.rotationCentre = centre;
	item.rotation = rotation;
	std::copy(std::begin(colours), std::end(colours), item.colors);
	const uint32_t packed = sdf ? uint32_t(*sdf) : 0;
	item.sdfSpread = uint8_t(packed);
	item.sdfOffset = uint8_t(packed >> 8);
	item.sdfSharpness = uint16_t(packed >> 16);
	item.desaturation = desaturation;
	item.flipX = flipX;
	item.flipY = flipY;
	item.keepOutOfAtlas = keepOutOfAtlas;
	if (image)
		image->AddRef();
	BuildStream.Append(rtPicture, item);
	return true;
}

void AppendTextPicture(const char* text, int32_t font, const MOR::Box& rect, int32_t x, const TTextStyle& style)
{
	if (!TextPieceDrawable(text, style))
		return;
	// Effect and SDF pictures do not go through the run memo; they are fetched on each call, since
	// they depend on the style as well as the run.
	const MOR::RCPtr<UILTexture> texture = GetTextTexture(text, font, style.kind, style.direction, style.amount,
														  style.border);
	AppendTextPictureOf(texture.get(), rect, x, style);
}

void AppendText(std::string_view text, const MOR::Box& box, int32_t font, uint32_t colour, uint8_t desaturation,
				float angle, const MOR::Box* shadowOffset, uint32_t shadowColour)
{
	const IFontFace* face = BuilderFace(font);
	if (text.empty() || text.size() >= kUILMaxTextBytes || !face)
		return;
	MOR::Box shadowBox = box;
	if (shadowOffset) {
		shadowBox = BuilderOffsetBox(box, shadowOffset->min.x, shadowOffset->min.y, shadowOffset->max.x,
									 shadowOffset->max.y);
		// Depth is shifted only where both the box and the offset have one; adding to or from
		// nInvalidZ would turn the marker for no depth into a number.
		if (box.min.z != MOR::nInvalidZ && shadowOffset->min.z != MOR::nInvalidZ)
			shadowBox.min.z += shadowOffset->min.z;
		if (box.max.z != MOR::nInvalidZ && shadowOffset->max.z != MOR::nInvalidZ)
			shadowBox.max.z += shadowOffset->max.z;
	}
	LayOutWords(text, angle, font, *face, [&](const char* run, TextRunInfo& info, int32_t x) {
		// Both pieces are plain pictures of the run.
		const TTextStyle style = BuilderStyle(info.width, info.height, colour, desaturation, angle);
		if (!TextPieceDrawable(run, style))
			return;
		MOR::RCPtr<UILTexture> hold;
		UILTexture* texture = PlainRunTexture(info, run, font, hold);
		// The shadow goes into the stream before the text, and hold lives until both records have
		// their own reference.
		if (shadowOffset) {
			TTextStyle shadow = style;
			shadow.colour = shadowColour;
			AppendTextPictureOf(texture, shadowBox, x, shadow);
		}
		AppendTextPictureOf(texture, box, x, style);
	});
}

void AppendText(const char* text, const MOR::Box& box, int32_t font, uint32_t colour, uint8_t desaturation,
				float angle)
{
	if (text)
		AppendText(std::string_view(text), box, font, colour, desaturation, angle, nullptr, 0);
}

void AppendTextEffect(std::string_view text, const MOR::Box& box, int32_t font, uint32_t colour, int32_t kind,
					  uint32_t effectColour, int32_t size, const MOR::Point& direction, uint8_t desaturation,
					  float angle)
{
	const IFontFace* face = BuilderFace(font);
	if (text.empty() || text.size() >= kUILMaxTextBytes || !face)
		return;
	const int32_t d = size;
	const auto sign = [](int32_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; };
	if (kind == kTextDropShadow) {
		// Only the sign of the direction counts here: size 3 with direction (5, -2) shifts the
		// shadow by (3, -3).
		const int32_t ox = sign(direction.x) * d, oy = sign(direction.y) * d;
		const MOR::Box offset{{ox, oy, MOR::nInvalidZ}, {ox, oy, MOR::nInvalidZ}};
		AppendText(text, box, font, colour, desaturation, angle, &offset, effectColour);
		return;
	}
	if (kind != kTextOutline && kind != kTextLongShadow)
		return;
	const int32_t ad = std::abs(d);
	int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
	int64_t growX, growY;
	// An outline of 2 makes a 20 x 10 run 24 x 14 and moves it 2 up and left, which centres it
	// round the text. maxX stays 0 because AppendTextPictureOf never reads the right edge of its
	// rect.
	if (kind == kTextOutline) {
		minX = minY = -d;
		maxY = d;
		growX = growY = 2 * int64_t(ad);
	}
	else {
		minX = maxX = direction.x < 0 ? -d : 0;
		minY = direction.y < 0 ? -d : 0;
		maxY = direction.y > 0 ? d : 0;
		growX = std::abs(int64_t(d) * direction.x);
		growY = std::abs(int64_t(d) * direction.y);
	}
	// Without a width the box is only shifted, not grown. An empty box grown by an outline of 2
	// would be 4 high, and AppendTextPictureOf would squeeze the effect into that instead of
	// taking the picture's own height.
	if (box.max.x - box.min.x < 1)
		maxX = minX, maxY = minY;
	const MOR::Box effectBox = BuilderOffsetBox(box, minX, minY, maxX, maxY);
	LayOutWords(text, angle, font, *face, [&](const char* run, TextRunInfo& info, int32_t x) {
		const int32_t w = info.width, h = info.height;
		TTextStyle effect = BuilderStyle(BuilderNarrow(w + growX), BuilderNarrow(h + growY), effectColour,
										 desaturation, angle);
		effect.kind = kind;
		effect.amount = d;
		effect.direction = direction;
		AppendTextPicture(run, font, effectBox, x, effect);
		const TTextStyle style = BuilderStyle(w, h, colour, desaturation, angle);
		// Tested apart from the effect: a run 2045 wide with an outline of 2 makes an effect of
		// 2049, which is dropped, while the text itself still draws.
		if (TextPieceDrawable(run, style)) {
			MOR::RCPtr<UILTexture> hold;
			AppendTextPictureOf(PlainRunTexture(info, run, font, hold), box, x, style);
		}
	});
}

void AppendTextEffect(const char* text, const MOR::Box& box, int32_t font, uint32_t colour, int32_t kind,
					  uint32_t effectColour, int32_t size, const MOR::Point& direction, uint8_t desaturation,
					  float angle)
{
	if (text)
		AppendTextEffect(std::string_view(text), box, font, colour, kind, effectColour, size, direction,
						 desaturation, angle);
}

int32_t SdfTextBorder(int32_t glowSize)
{
	if (glowSize == 0)
		return 0;
	if (glowSize < 0)
		return 32;
	// Thousandths rounded up, then the next border size that holds them: 4500 gives 5 and so 8,
	// 17000 gives 17 and so 32.
	const uint32_t g = (uint32_t(glowSize) + 999u) / 1000u;
	for (const uint32_t border : {4u, 8u, 16u})
		if (border >= g)
			return int32_t(border);
	return 32;
}

void AppendTextSDF(const char* text, const MOR::Box& box, int32_t font, const TSdfTextParams& params)
{
	const IFontFace* face = BuilderFace(font);
	if (!text || !*text || !face)
		return;
	const int32_t border = SdfTextBorder(params.glowSize);
	MOR::Box glowBox = BuilderOffsetBox(box, params.glowOffset.x, params.glowOffset.y, params.glowOffset.x,
										params.glowOffset.y);
	if (box.HasZ() && params.glowOffset.z != MOR::nInvalidZ)
		glowBox.min.z += params.glowOffset.z, glowBox.max.z += params.glowOffset.z;
	const uint8_t desaturation = uint8_t(params.desaturation);
	LayOutWords(text, params.angle, font, *face, [&](const char* run, TextRunInfo& info, int32_t x) {
		const int32_t w = info.width, h = info.height;
		const auto piece = [&](const MOR::Box& at, uint32_t colour, int32_t amount) {
			TTextStyle style = BuilderStyle(w, h, colour, desaturation, params.angle);
			style.kind = kTextSDF;
			style.amount = amount;
			style.border = border;
			AppendTextPicture(run, font, at, x, style);
		};
		// Glow first, then the letters, then the outline, in stream order. The border is 0 just
		// when glowSize is 0, and then the outline piece is left out too.
		if (border > 0 && params.glowSize != 0)
			piece(glowBox, params.glowColour, params.glowSize);
		piece(box, params.baseColour, 0);
		if (border > 0 && params.outlineWidth != 0)
			piece(box, params.outlineColour, params.outlineWidth);
	});
}

void AppendSubImage(MOR::HResourceID id, const MOR::Box& dest, const MOR::Box& source, uint32_t colour,
					uint8_t desaturation, float angle, const MOR::Point& centre, uint8_t flipX, uint8_t flipY)
{
	if (id == 0)
		return;
	const MOR::RCPtr<UILTexture> texture = GetImageTexture(id, 0, 0);
	uint32_t colours[4];
	BuilderFillColours(colours, colour);
	AppendPicture(texture.get(), dest, source, colours, desaturation, angle, centre, flipX, flipY, 0, nullptr);
}

void AppendTiledImage(MOR::HResourceID id, bool stretchX, bool stretchY, const MOR::Box& dest,
					  const MOR::Box& source, int32_t scaleX, int32_t scaleY, uint32_t colour, uint8_t desaturation,
					  bool flipX, bool flipY)
{
	const int64_t x1 = int64_t(dest.min.x) * 1000, x2 = int64_t(dest.max.x) * 1000;
	const int64_t y1 = int64_t(dest.min.y) * 1000, y2 = int64_t(dest.max.y) * 1000;
	const bool destZ = dest.HasZ();
	// Edges are kept in thousandths so that scaled tiles add up without drift. Source 10 wide at
	// scale 1500 gives tiles of 15000; a destination 0 to 40 takes two, and the remaining 10000
	// needs (10000 + 1499) / 1500 = 7 source pixels. A stretched axis has one tile as long as the
	// destination.
	const int64_t tileW = stretchX ? x2 - x1 : int64_t(std::max(0, source.max.x - source.min.x)) * scaleX;
	const int64_t tileH = stretchY ? y2 - y1 : int64_t(std::max(0, source.max.y - source.min.y)) * scaleY;
	if (tileW < 1 || tileH < 1)
		return;
	// Scripts choose the scales: a fill of more tiles than a screen could
	// show apart would only exhaust the stream.
	const int64_t columns = std::max<int64_t>(0, x2 - x1) / tileW + 1, rows = std::max<int64_t>(0, y2 - y1) / tileH + 1;
	// Each count is tested before the product, which could otherwise overflow even 64 bits.
	if (columns > kUILMaxTiles || rows > kUILMaxTiles || columns * rows > kUILMaxTiles)
		return;
	const auto tile = [&](int64_t ax, int64_t ay, int64_t bx, int64_t by, const MOR::Box& from) {
		const MOR::Box milli{{BuilderNarrow(ax), BuilderNarrow(ay), destZ ? BuilderNarrow(int64_t(dest.min.z) * 1000) : MOR::nInvalidZ},
							 {BuilderNarrow(bx), BuilderNarrow(by), destZ ? BuilderNarrow(int64_t(dest.max.z) * 1000) : MOR::nInvalidZ}};
		MOR::Box rounded = RoundBoxThousandths(milli);
		if (!destZ)
			rounded.min.z = rounded.max.z = MOR::nInvalidZ;
		AppendSubImage(id, rounded, from, colour, desaturation, 0, {0, 0, MOR::nInvalidZ}, flipX, flipY);
	};
	// The first (or with a flip the last) n source pixels of one axis.
	const auto part = [](int32_t lo, int32_t hi, int64_t n, bool flip, int32_t& outLo, int32_t& outHi) {
		outLo = flip ? BuilderNarrow(hi - n) : lo;
		outHi = flip ? hi : BuilderNarrow(lo + n);
	};
	const auto row = [&](int64_t y, int64_t h, const MOR::Box& rowSource) {
		int64_t x = x1;
		for (; x + tileW <= x2; x += tileW)
			tile(x, y, x + tileW, y + h, rowSource);
		const int64_t rest = x2 - x;
		// Under half a pixel is not worth a tile. The division by scaleX is reached only on an
		// axis that is not stretched, where tileW of at least 1 already means a scale above 0; a
		// stretched one leaves no rest.
		if (rest >= 500) {
			MOR::Box partial = rowSource;
			part(rowSource.min.x, rowSource.max.x, (rest + scaleX - 1) / scaleX, flipX, partial.min.x, partial.max.x);
			tile(x, y, x2, y + h, partial);
		}
	};
	int64_t y = y1;
	for (; y + tileH <= y2; y += tileH)
		row(y, tileH, source);
	const int64_t rest = y2 - y;
	if (rest >= 500) {
		MOR::Box partial = source;
		part(source.min.y, source.max.y, (rest + scaleY - 1) / scaleY, flipY, partial.min.y, partial.max.y);
		row(y, rest, partial);
	}
}

// On failure the outputs keep what the caller put there; AppendMinimapObject counts on that for
// its 0 x 0.
bool ImageResourceSize(MOR::HResourceID id, int32_t& width, int32_t& height)
{
	MOR::ResourceEntry* entry = id ? MOR::GetResourceManager().FindEntry(id) : nullptr;
	TTextureInfo info;
	if (!entry || !ReadTextureInfo(*entry, info))
		return false;
	width = info.Width;
	height = info.Height;
	return true;
}

void AppendMinimapObject(VEX::GameObject* centre, VEX::GameObject* marker, const MOR::Box& screen, int32_t radius,
						 int32_t edge, const char* iconPath, uint32_t color, int32_t flags, const MOR::Point& mapSize)
{
	const MOR::HResourceID id =
		iconPath && *iconPath ? MOR::GetResourceManager().GetResourceID(iconPath, true) : MOR::HResourceID(0);
	if (id == 0)
		return;
	int32_t width = 0, height = 0;
	ImageResourceSize(id, width, height);
	MinimapObject item;
	item.screen = screen;
	// The z fields of these boxes carry other values, not depth: half the map size in screen,
	// radius and edge in source.
	item.screen.min.z = mapSize.x / 2;
	item.screen.max.z = mapSize.y / 2;
	item.source = {{0, 0, radius}, {width, height, edge}};
	item.third = {{0, 0, 0}, {0, 0, 0}};
	item.flags = {0, 0, flags};
	item.color = color;
	item.icon = int32_t(id);
	item.marker = marker;
	item.centre = centre;
	// The record draws through the image of its icon, as pictures do.
	if (MOR::RCPtr<UILTexture> image = GetImageTexture(id, 0, 0)) {
		item.image = image.get();
		item.image->AddRef();
	}
	// Both objects are flagged before the record that holds their bare pointers goes into the
	// stream.
	for (VEX::GameObject* object : {centre, marker})
		if (object)
			object->SetGameFlags(VEX::gofUILReferenced);
	BuildStream.Append(rtMinimapObject, item);
}

void AppendFrame(MOR::HResourceID id, const MOR::Box& dest, int32_t rows, int32_t columns, int32_t row,
				 int32_t column, const MOR::Box& margins, bool stretch, bool noCentre, int32_t scaleX, int32_t scaleY,
				 bool flipX, bool flipY)
{
	int32_t width = 0, height = 0;
	if (rows <= 0 || columns <= 0 || !ImageResourceSize(id, width, height))
		return;
	// row and column count from 1. A 256-wide image of 4 columns has cells of 64; column 2 spans
	// 64 to 128, and margins of 8 cut it at 72 and 120. Pixels left over by the division belong to
	// no cell.
	const int32_t cw = width / columns, ch = height / rows;
	const int32_t cx1 = BuilderNarrow(int64_t(cw) * (column - 1)), cx2 = BuilderNarrow(int64_t(cw) * column);
	const int32_t cy1 = BuilderNarrow(int64_t(ch) * (row - 1)), cy2 = BuilderNarrow(int64_t(ch) * row);
	const int32_t left = margins.min.x, top = margins.min.y, right = margins.max.x, bottom = margins.max.y;
	const int32_t sx[4] = {cx1, cx1 + left, cx2 - right, cx2};
	const int32_t sy[4] = {cy1, cy1 + top, cy2 - bottom, cy2};
	const int32_t left2 = BuilderNarrow(BuilderRoundDiv(int64_t(left) * scaleX, 1000));
	// The two margins are scaled together and the first taken off, so rounding does not add up: 3
	// and 3 at 1500 give 5 and 9 - 5 = 4, not 5 and 5.
	const int32_t right2 = BuilderNarrow(BuilderRoundDiv((int64_t(left) + right) * scaleX, 1000) - left2);
	const int32_t top2 = BuilderNarrow(BuilderRoundDiv(int64_t(top) * scaleY, 1000));
	const int32_t bottom2 = BuilderNarrow(BuilderRoundDiv((int64_t(top) + bottom) * scaleY, 1000) - top2);
	const int32_t nearX = flipX ? right2 : left2, farX = flipX ? left2 : right2;
	const int32_t nearY = flipY ? bottom2 : top2, farY = flipY ? top2 : bottom2;
	// When the margins do not fit, the middle shrinks to nothing: destination 0 to 10 with 8 on
	// each side gives cuts at 8 and 8. The inner std::max keeps the clamp bounds in order, which
	// std::clamp requires, also for an inverted box.
	const int32_t dx1 = std::clamp(dest.min.x + nearX, dest.min.x, std::max(dest.min.x, dest.max.x));
	const int32_t dx2 = std::clamp(dest.max.x - farX, dx1, std::max(dx1, dest.max.x));
	const int32_t dy1 = std::clamp(dest.min.y + nearY, dest.min.y, std::max(dest.min.y, dest.max.y));
	const int32_t dy2 = std::clamp(dest.max.y - farY, dy1, std::max(dy1, dest.max.y));
	const int32_t dxs[4] = {dest.min.x, dx1, dx2, dest.max.x};
	const int32_t dys[4] = {dest.min.y, dy1, dy2, dest.max.y};
	// Source column c of the destination column c (the outer ones exchanged by a flip).
	const auto sourceCol = [&](int32_t c) { return flipX && c != 1 ? 2 - c : c; };
	const auto sourceRow = [&](int32_t r) { return flipY && r != 1 ? 2 - r : r; };
	enum ESliceFill { kSliceOne, kSliceTileBoth, kSliceTileDown, kSliceTileAcross };
	const auto slice = [&](int32_t r, int32_t c, ESliceFill fill) {
		const int32_t sc = sourceCol(c), sr = sourceRow(r);
		const MOR::Box from{{sx[sc], sy[sr], MOR::nInvalidZ}, {sx[sc + 1], sy[sr + 1], MOR::nInvalidZ}};
		const MOR::Box to{{dxs[c], dys[r], MOR::nInvalidZ}, {dxs[c + 1], dys[r + 1], MOR::nInvalidZ}};
		// Drops the slices that a margin of 0 or a small destination leaves empty.
		if (!BuilderHasArea(from) || !BuilderHasArea(to))
			return;
		if (stretch || fill == kSliceOne)
			BuilderSubImage(id, to, from, flipX, flipY);
		else
			AppendTiledImage(id, fill == kSliceTileDown, fill == kSliceTileAcross, to, from, scaleX, scaleY,
							 WriterState.colors[0], WriterState.desaturation, flipX, flipY);
	};
	slice(0, 0, kSliceOne);
	slice(0, 2, kSliceOne);
	slice(2, 0, kSliceOne);
	slice(2, 2, kSliceOne);
	if (!noCentre)
		slice(1, 1, kSliceTileBoth);
	slice(1, 0, kSliceTileDown);
	slice(1, 2, kSliceTileDown);
	slice(0, 1, kSliceTileAcross);
	slice(2, 1, kSliceTileAcross);
}

void AppendBackBufferRect(const MOR::Box& rect, const MOR::Box& textureBox, uint16_t margin, uint32_t colour,
						  UILTexture* texture)
{
	MOR::RCPtr<UILTexture> white;
	if (!texture) {
		const RenderEngine* engine = g_RenderEngine.load();
		MOR::TResourceReference<> reference;
		if (engine)
			reference = engine->m_systemTextures[3];
		else
			MOR::TResourceReference<>::FromId(MOR::GetResourceManager().GetResourceID(kUILWhiteTexture, true),
											  reference);
		// Without the white texture's entry the record names no image, so
		// that nothing waits for it.
		if (reference.GetEntry()) {
			white = GetResourceTexture(std::move(reference));
			texture = white.get();
		}
	}
	UILBackBufferRect item;
	item.margin = margin;
	item.desaturation = WriterState.desaturation;
	item.rect = rect;
	item.textureBox = textureBox;
	item.texture = texture;
	item.color = colour;
	// Taken before white goes out of scope, which would otherwise let go of the texture the record
	// names.
	if (texture)
		texture->AddRef();
	BuildStream.Append(rtBackBufferRect, item);
}

void SimpleImgRenderer::Render()
{
	int32_t w = 0, h = 0;
	if (m_image == 0 || !ImageResourceSize(m_image, w, h) || w <= 0 || h <= 0)
		return;
	int32_t outW = m_outputWidth, outH = m_outputHeight;
	// A negative size on either axis means the whole output, so both then come from the swap
	// chain; without an engine they are 0 and nothing is drawn.
	if (outW < 0 || outH < 0) {
		const RenderEngine* engine = g_RenderEngine.load();
		outW = engine ? int32_t(engine->m_swapChain.m_width.load()) : 0;
		outH = engine ? int32_t(engine->m_swapChain.m_height.load()) : 0;
	}
	if (outW <= 0 || outH <= 0)
		return;
	int64_t fw, fh;
	// Cross-multiplied to compare aspect ratios without fractions. A 200 x 100 image on 1920 x
	// 1200 compares 240000 with 192000, so the width is filled, the height is 100 * 1920 / 200 =
	// 960, and y0 is 120.
	if (int64_t(w) * outH < int64_t(h) * outW)
		fw = int64_t(w) * outH / h, fh = outH;
	else
		fw = outW, fh = int64_t(h) * outW / w;
	const int32_t x0 = BuilderNarrow((outW - fw) / 2), y0 = BuilderNarrow((outH - fh) / 2);
	const MOR::Box dest{{x0, y0, MOR::nInvalidZ}, {BuilderNarrow(x0 + fw), BuilderNarrow(y0 + fh), MOR::nInvalidZ}};
	const MOR::RCPtr<UILTexture> texture = GetImageTexture(m_image, 0, 0);
	AppendPicture(texture.get(), dest, kWholeImage, WriterState.colors, WriterState.desaturation, 0,
				  {0, 0, MOR::nInvalidZ}, 0, 0, 0, nullptr);
}

} // namespace BT::UIL
