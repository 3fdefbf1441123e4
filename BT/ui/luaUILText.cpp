// The text and font functions of the table UIL: measuring, trimming and
// drawing text, and picking, describing and loading fonts.
#include "BT/ui/luaUILDraw.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "BT/resources/crResource.h"
#include "BT/ui/btFontFace.h"
#include "BT/ui/btFontRegistry.h"
#include "BT/ui/btTextRaster.h"
#include "BT/ui/btUILBuilders.h"
#include "MOR/core/crUtf8.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/serial/luaPStr.h"
#include "VEX/values/luaValueTypes.h"
#include "lua.hpp"

namespace VEX {

namespace UIL = BT::UIL;

namespace {

constexpr const char* kTextErrString = "Expected string";
constexpr const char* kTextErrNumber = "Expected number";
constexpr const char* kTextErrBox = "Expected box";
constexpr const char* kTextErrPoint = "Expected point";
constexpr const char* kTextErrBoolean = "Expected boolean or nil";
constexpr const char* kTextErrInvalidFont = "Invalid font";
// Exclusive limit, applied to shadow text in TextReadEffectCall: 65535 bytes is the longest
// accepted.
constexpr size_t kTextMaxBytes = 65536;

// Reports the bare message without the function's name, in contrast to the LuaReportArgError calls
// elsewhere.
void TextPlainReport(lua_State* L, const char* message) { LuaReportError(L, message, 1); }

// The sign is tested first, so GetFontFace is not asked for a negative id.
bool TextUsableFont(int32_t font) { return font >= 0 && BT::GetFontFace(font) != nullptr; }

// UTF-8 continuation bytes have the form 10xxxxxx; any other byte starts a character.
bool TextIsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A font argument: a number (which must really be one when the value
// converts to a number) or a description text.
struct TextFontArg {
	bool isNumber = false;
	// Kept at 64 bits so that callers can test the sign before TextFontId cuts the id to 32 bits.
	lua_Integer id = -1;
	std::string description;
};
const char* TextReadFont(lua_State* L, int index, TextFontArg& out)
{
	// lua_isnumber also accepts numeric texts, so "12" reaches the type test and is refused
	// instead of being looked up as a description.
	if (lua_isnumber(L, index)) {
		if (lua_type(L, index) != LUA_TNUMBER)
			return kTextErrNumber;
		out.isNumber = true;
		LuaToIntegerIfNumber(L, index, out.id);
		return nullptr;
	}
	return UILReadText(L, index, out.description) ? nullptr : kTextErrString;
}

// The id of a read font argument: an empty description is the current font
// (emptyIsCurrent) or -1.
int32_t TextFontId(const TextFontArg& font, bool emptyIsCurrent)
{
	if (font.isNumber)
		return int32_t(uint32_t(uint64_t(font.id)));
	if (font.description.empty())
		return emptyIsCurrent ? UIL::WriterState.font : -1;
	return BT::GetFontID(font.description.c_str());
}

// Optional number: absent (past count) or nil keeps the default.
bool TextReadOptional(lua_State* L, int index, int count, int32_t& out)
{
	if (index > count || lua_isnil(L, index))
		return true;
	return LuaReadArg(L, index, out) == nullptr;
}
bool TextReadOptional(lua_State* L, int index, int count, uint32_t& out)
{
	if (index > count || lua_isnil(L, index))
		return true;
	return LuaReadArg(L, index, out) == nullptr;
}

// A decimal tag argument (optional blanks and sign, then digits); false when
// it has no digits or does not fit 32 bits.
bool TextTagNumber(std::string_view text, int32_t& out)
{
	// Parsing stops at the first non-digit and ignores the rest: " -12px" gives -12.
	size_t i = 0;
	while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
		++i;
	bool negative = false;
	if (i < text.size() && (text[i] == '-' || text[i] == '+'))
		negative = text[i++] == '-';
	int64_t value = 0;
	size_t digits = 0;
	for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
		value = value * 10 + (text[i] - '0');
		// The magnitude may reach 2147483648 here because INT32_MIN needs it; the positive case is
		// turned down after the sign is applied. Stopping inside the loop also keeps a long row of
		// digits from overflowing value.
		if (value > int64_t(INT32_MAX) + 1)
			return false;
	}
	value = negative ? -value : value;
	if (digits == 0 || value > INT32_MAX || value < INT32_MIN)
		return false;
	out = int32_t(value);
	return true;
}

// A scale tag's value: the argument when at least 1 (unsigned), 1 for 0,
// 100 when missing.
int32_t TextTagScale(const TextTag& tag)
{
	int32_t value = 0;
	if (tag.words < 2 || !TextTagNumber(tag.argument, value))
		return 100;
	return uint32_t(value) >= 1 ? value : 1;
}

} // namespace

// --- Tags and trimming ------------------------------------------------------------------------

TextTag ParseTextTag(std::string_view text, size_t start)
{
	// Expects text[start] to be '<'. For "<scale 50>" at 0 the name is "scale", the argument "50",
	// closed is true and end is 10, one past the '>'. Words after the second are skipped.
	TextTag tag;
	const size_t n = text.size();
	size_t p = start + 1;
	while (tag.words < 2) {
		if (p >= n || text[p] == '>' || text[p] == '<')
			break;
		size_t q = p;
		// Inside a word only a blank or '>' ends it, so a '<' in the middle of a word becomes part
		// of it.
		while (q < n && text[q] != ' ' && text[q] != '>')
			++q;
		(tag.words == 0 ? tag.name : tag.argument) = text.substr(p, q - p);
		++tag.words;
		p = q;
		// The text ran out inside a word: end is the text's length and closed is not set, which
		// callers treat as an unfinished tag.
		if (p >= n) {
			tag.end = n;
			return tag;
		}
		// Just one blank is skipped, so two blanks after the name give an empty argument that
		// still counts as the second word. This is why TrimTextToWidth also checks that an image
		// path is not empty.
		if (text[p] == ' ')
			++p;
	}
	while (p < n && text[p] != '>' && text[p] != '<')
		++p;
	tag.closed = p < n && text[p] == '>';
	// When a new '<' stopped the scan, end points at it, so the caller goes on with that tag
	// instead of losing it.
	tag.end = tag.closed ? p + 1 : p;
	return tag;
}

// Walks the text as alternating runs of separators, words and tags, collecting the output in A and
// its scaled width in W. The tags update the text scale s, the image scale i and the shadow mode
// m, all starting at their neutral values. The first run or image that does not fit beside the
// ellipsis ends the walk.
std::string TrimTextToWidth(std::string_view input, int32_t font, int32_t maxWidth, int32_t shadowWidth,
							std::string_view ellipsisText)
{
	if (!TextUsableFont(font))
		return "...";
	const std::string text(input), ellipsis(ellipsisText);
	const auto measure = [&](const char* begin, const char* end) { return int64_t(BT::MeasureText(begin, end, font).x); };
	// Both sides are compared as unsigned 32-bit values, so a negative maxWidth acts as a very
	// large limit: -1 means 4294967295.
	const auto fits = [&](int64_t width) { return uint32_t(uint64_t(width)) <= uint32_t(maxWidth); };
	// Measured once at scale 100; each use below applies the scale in force at that point.
	const int64_t E = measure(ellipsis.data(), ellipsis.data() + ellipsis.size());
	int64_t s = 100, i = 100, W = 0;
	int32_t m = 0;
	std::string A;
	// Text that fits as a whole is returned unchanged, with none of its tags dropped.
	if (fits(measure(text.data(), text.data() + text.size())))
		return text;

	// Reading ends before a character of more than 16 bytes.
	size_t end = text.size();
	// run counts continuation bytes in a row. With a lead byte at 5, the sixteenth continuation is
	// at 21, and end becomes 21 - 16 = 5, just before that character. If the text begins with such
	// a row and has no lead byte, end is 0.
	for (size_t p = 0, run = 0; p < text.size(); ++p) {
		run = TextIsContinuation(text[p]) ? run + 1 : 0;
		if (run > 15) {
			end = p + 1 > run ? p - run : 0;
			break;
		}
	}
	// Steps over one whole character, never past end, so runs are only cut at character starts.
	const auto charEnd = [&](size_t p) {
		for (++p; p < end && TextIsContinuation(text[p]); ++p) {
		}
		return p;
	};
	const auto isSeparator = [&](size_t p) {
		// '<' counts as a separator so that a word stops in front of a tag; the separator loop
		// below excludes it again and leaves it to the tag branch.
		return text[p] == '<' || MOR::Utf8IsSeparator(text.data() + p, int(charEnd(p) - p));
	};
	const auto lastCharStart = [&](const std::string& piece) {
		// The piece must not be empty, or size() - 1 would wrap; shorten checks this before each
		// call.
		size_t p = piece.size() - 1;
		while (p > 0 && TextIsContinuation(piece[p]))
			--p;
		return p;
	};
	// Shortens the piece while it and the ellipsis overflow; true when
	// something was cut.
	const auto shorten = [&](std::string& piece, int64_t& w, int64_t& S, bool spaceRule) {
		bool cut = false;
		// Ellipsis and piece share the current scale. With E 12, w 40, s 50, S 2 and W 80 the sum
		// is 26 + 2 + 80 = 108, too much for a maxWidth of 100; cut down to w 24 it is 18 + 2 + 80
		// = 100 and fits.
		while (!piece.empty() && !fits((E + w) * s / 100 + S + W)) {
			// Removes a whole UTF-8 character at a time. The rest is then measured again as one
			// string, so w always belongs to the piece as it now stands.
			piece.erase(lastCharStart(piece));
			cut = true;
			// A run ending in a blank needs no room for a shadow. S is a reference, so the
			// allowance stays 0 for the remaining cuts of this run.
			if (spaceRule && !piece.empty() && piece.back() == ' ')
				S = 0;
			w = measure(piece.data(), piece.data() + piece.size());
		}
		return cut;
	};

	size_t pos = 0;
	while (pos < end) {
		// Room for the shadow is reserved only while a shadowmode tag has set mode 1 or 2.
		int64_t S = m != 0 ? shadowWidth : 0;
		size_t q = pos;
		while (q < end && text[q] != '<' && isSeparator(q))
			q = charEnd(q);
		if (q > pos) {
			std::string piece = text.substr(pos, q - pos);
			int64_t w = measure(text.data() + pos, text.data() + q);
			if (piece.back() == ' ')
				S = 0;
			// Once something is cut the result is final, even if the whole piece was removed and
			// the ellipsis directly follows A.
			if (shorten(piece, w, S, true))
				return A + piece + ellipsis;
			A += piece;
			// Only the piece's own scaled width is added; the ellipsis was included in the test
			// merely to keep room for it.
			W += w * s / 100;
			pos = q;
		}
		q = pos;
		while (q < end && !isSeparator(q))
			q = charEnd(q);
		if (q > pos) {
			std::string word = text.substr(pos, q - pos);
			int64_t w = measure(text.data() + pos, text.data() + q);
			// True when the word reaches the end of the readable text or just one character
			// follows it. Such a word is tried first without room for an ellipsis.
			const bool last = q >= end || charEnd(q) >= end;
			if (last && fits(w * s / 100 + W))
				return A + word;
			if (shorten(word, w, S, false))
				return A + word + ellipsis;
			A += word;
			W += w * s / 100;
			pos = q;
		}
		if (pos < end && text[pos] == '<') {
			// The view stops at end, so a tag cannot reach into the part excluded above.
			const TextTag tag = ParseTextTag(std::string_view(text.data(), end), pos);
			const std::string_view whole(text.data() + pos, tag.end - pos);
			// Moved on before any of the continues below, so every tag makes progress and the loop
			// ends. A tag's end is always past its '<'.
			pos = tag.end;
			// Unfinished tags and font tags are left out of the output; all measuring here uses
			// the one font passed in.
			if (!tag.closed || tag.name == "font")
				continue;
			if ((tag.name == "image" || tag.name == "imagetransp") && tag.words == 2 && !tag.argument.empty()) {
				const std::string path(tag.argument);
				int32_t width = 0, height = 0;
				const MOR::HResourceID id = MOR::GetResourceManager().GetResourceID(path.c_str(), true);
				// An image with no resource, no readable size or zero width is dropped along with
				// its tag, since nothing can be reserved for it.
				if (id == 0 || !UIL::ImageResourceSize(id, width, height) || int16_t(width) == 0)
					continue;
				// Text scale and image scale multiply as percentages: s 50 and i 100 give 50, and
				// an image 64 wide then takes 500 * 64 / 1000 = 32.
				const uint32_t q32 = uint32_t(s) * uint32_t(i) / 100;
				const int64_t D = int64_t(int32_t(10 * q32)) * int16_t(width) / 1000;
				// An image cannot be shortened, so if it does not fit together with the ellipsis
				// the result ends in front of it.
				if (!fits(E * s / 100 + D + S + W))
					return A + ellipsis;
				A += whole;
				W += D;
				continue;
			}
			if (tag.name == "imagescale")
				i = TextTagScale(tag);
			else if (tag.name == "scale")
				s = TextTagScale(tag);
			else if (tag.name == "shadowmode") {
				int32_t mode = 0;
				// Any argument but 1 or 2, and a missing one, switches the shadow allowance off.
				m = tag.words == 2 && TextTagNumber(tag.argument, mode) && (mode == 1 || mode == 2) ? mode : 0;
			}
			// Closed tags that are not handled above are copied too and add no width. The scale
			// and shadow tags must stay in the output because the widths counted after them depend
			// on them.
			A += whole;
		}
	}
	// Reached only when no run had to be cut, so no ellipsis is added.
	return A;
}

// --- Measuring ----------------------------------------------------------------------------------

// MeasureText(text [, font [, first [, last]]]) -> width, height.
int l_uilMeasureText(lua_State* L)
{
	std::string text;
	if (!UILReadText(L, 1, text)) {
		TextPlainReport(L, kTextErrString);
		return 0;
	}
	int32_t font = UIL::WriterState.font;
	// A half-open byte range that starts out as the whole text. The third and fourth arguments
	// narrow it only if the font is given as a number.
	size_t begin = 0, end = text.size();
	if (lua_gettop(L) >= 2) {
		TextFontArg arg;
		if (const char* error = TextReadFont(L, 2, arg)) {
			TextPlainReport(L, error);
			return 0;
		}
		if (arg.isNumber) {
			if (arg.id < 0) {
				TextPlainReport(L, "Invalid font id");
				return 0;
			}
			font = TextFontId(arg, true);
			const lua_Integer length = lua_Integer(text.size());
			if (lua_isinteger(L, 3)) {
				const lua_Integer first = lua_tointeger(L, 3);
				// first is a 1-based byte position, so 3 becomes offset 2. Values outside the text
				// fall back to its start.
				begin = first - 1 >= 0 && first - 1 < length ? size_t(first - 1) : 0;
			}
			if (lua_isinteger(L, 4)) {
				const lua_Integer last = lua_tointeger(L, 4);
				// last is 1-based and inclusive, which equals the exclusive end offset: first 3
				// and last 5 measure the three bytes at 2, 3 and 4.
				end = last >= 1 && last <= length ? size_t(last) : text.size();
			}
			if (begin < text.size() && TextIsContinuation(text[begin])) {
				TextPlainReport(L, "Not a proper leading starting byte.");
				return 0;
			}
			// text[end] is the first byte after the range; a continuation byte there would mean
			// that the range splits a character.
			if (end < text.size() && TextIsContinuation(text[end])) {
				TextPlainReport(L, "Not a proper leading ending byte.");
				return 0;
			}
			// A last before first yields an empty range instead of a reversed one: 5 and 2 give
			// begin 4 and end 4.
			end = std::max(begin, end);
		}
		else
			font = TextFontId(arg, true);
	}
	const MOR::Point size = BT::MeasureText(text.data() + begin, text.data() + end, font);
	lua_pushinteger(L, size.x);
	lua_pushinteger(L, size.y);
	return 2;
}

// MeasureToCharStart(text, [font,] index) -> width, height.
int l_uilMeasureToCharStart(lua_State* L)
{
	const int count = lua_gettop(L);
	std::string text;
	if (!UILReadText(L, 1, text)) {
		TextPlainReport(L, kTextErrString);
		return 0;
	}
	// The index is the last argument whether or not a font stands before it, so it is read at
	// position count.
	if (lua_type(L, count) != LUA_TNUMBER) {
		TextPlainReport(L, kTextErrNumber);
		return 0;
	}
	lua_Integer index = 0;
	LuaToIntegerIfNumber(L, count, index);
	if (index <= 0) {
		TextPlainReport(L, "Positive char index expected");
		return 0;
	}
	int32_t font = UIL::WriterState.font;
	if (count == 3) {
		TextFontArg arg;
		if (const char* error = TextReadFont(L, 2, arg)) {
			TextPlainReport(L, error);
			return 0;
		}
		font = TextFontId(arg, true);
	}
	// Measures the characters before the index, so index 1 measures none. The limit is applied in
	// 64 bits, before the cast.
	const int32_t characters = int32_t(std::min<lua_Integer>(index - 1, 0x7FFFFFFE));
	const MOR::Point size = BT::MeasureTextPrefix(text.c_str(), font, characters);
	lua_pushinteger(L, size.x);
	lua_pushinteger(L, size.y);
	return 2;
}

// TrimText(text, font, maxWidth, shadowWidth [, ellipsis]) -> string.
int l_uilTrimText(lua_State* L)
{
	const int count = lua_gettop(L);
	if (count < 4) {
		LuaReportArgError(L, "VEX::l_uilTrimText", "nargs >= 4", 1);
		// Too few arguments return this text as the result, whereas the argument errors below
		// return nothing.
		lua_pushstring(L, "Missing params");
		return 1;
	}
	std::string text, ellipsis = "...";
	TextFontArg font;
	int32_t maxWidth = 0, shadowWidth = 0;
	const char* error = nullptr;
	// The checks run in argument order and the first failure decides the message.
	if (!UILReadText(L, 1, text))
		error = kTextErrString;
	else if (const char* fontError = TextReadFont(L, 2, font))
		error = fontError;
	else if (LuaReadArg(L, 3, maxWidth) || LuaReadArg(L, 4, shadowWidth))
		error = kTextErrNumber;
	else if (count >= 5 && !UILReadText(L, 5, ellipsis))
		error = kTextErrString;
	if (error) {
		TextPlainReport(L, error);
		return 0;
	}
	// An empty description means -1 here and not the current font, and TrimTextToWidth answers an
	// unusable font with "...".
	const std::string out = TrimTextToWidth(text, TextFontId(font, false), maxWidth, shadowWidth, ellipsis);
	lua_pushlstring(L, out.data(), out.size());
	return 1;
}

// --- Drawing ------------------------------------------------------------------------------------

namespace {

// DrawText and StretchText: (text, pos or box [, font [, colour [, angle [,
// desaturation]]]]).
int TextDraw(lua_State* L, const char* name, bool stretch)
{
	const int count = lua_gettop(L);
	if (count < 2) {
		LuaReportArgError(L, name, ErrInvalidArgCount, 1);
		return 0;
	}
	std::string text;
	MOR::Box box;
	if (!UILReadText(L, 1, text)) {
		TextPlainReport(L, kTextErrString);
		return 0;
	}
	if (stretch) {
		// LuaReadArg returns an error text on failure and null on success, so a true condition
		// means the argument was bad.
		if (LuaReadArg(L, 2, box)) {
			TextPlainReport(L, kTextErrBox);
			return 0;
		}
	}
	else {
		MOR::Point pos;
		if (LuaReadArg(L, 2, pos)) {
			TextPlainReport(L, kTextErrPoint);
			return 0;
		}
		// A plain position is passed on as a box whose two corners coincide, which lets both
		// functions share AppendText.
		box = {pos, pos};
	}
	int32_t font = UIL::WriterState.font;
	if (count >= 3 && !lua_isnil(L, 3)) {
		TextFontArg arg;
		if (const char* error = TextReadFont(L, 3, arg)) {
			TextPlainReport(L, error);
			return 0;
		}
		// Tested on the 64-bit id, before TextFontId narrows it.
		if (arg.isNumber && arg.id < 0) {
			TextPlainReport(L, kTextErrInvalidFont);
			return 0;
		}
		font = TextFontId(arg, true);
	}
	// Colour, desaturation and font default to the writer's current state, while the angle
	// defaults to 0.
	uint32_t colour = UIL::WriterState.colors[0];
	int32_t angle = 0, desaturation = UIL::WriterState.desaturation;
	if (!TextReadOptional(L, 4, count, colour) || !TextReadOptional(L, 5, count, angle) ||
		!TextReadOptional(L, 6, count, desaturation)) {
		TextPlainReport(L, kTextErrNumber);
		return 0;
	}
	UIL::AppendText(text, box, font, colour, uint8_t(desaturation), UILAngle(angle), nullptr, 0);
	return 0;
}

// The leading arguments of StretchTextOutline and StretchTextShadow: text,
// box, then (font), (colour), effect colour, effect size, (direction).
struct TextEffectArgs {
	std::string text;
	MOR::Box box;
	TextFontArg font;
	bool hasFont = false;
	uint32_t colour = 0, effectColour = 0;
	int32_t size = 0;
	MOR::Point direction{0, 0, MOR::nInvalidZ};
};

const char* TextReadEffectArgs(lua_State* L, bool hasFont, bool hasColour, bool hasDirection, TextEffectArgs& out)
{
	// index advances only past arguments that are present, so the later ones shift. With font and
	// colour the effect colour is argument 5 and the size 6; with neither they are 3 and 4.
	int index = 1;
	if (!UILReadText(L, index++, out.text))
		return kTextErrString;
	if (const char* error = LuaReadArg(L, index++, out.box))
		return error;
	out.hasFont = hasFont;
	if (hasFont)
		if (const char* error = TextReadFont(L, index++, out.font))
			return error;
	// Stands when the call leaves out the colour, and has to be set before the optional read.
	out.colour = UIL::WriterState.colors[0];
	if (hasColour)
		if (const char* error = LuaReadArg(L, index++, out.colour))
			return error;
	if (const char* error = LuaReadArg(L, index++, out.effectColour))
		return error;
	if (const char* error = LuaReadArg(L, index++, out.size))
		return error;
	if (hasDirection)
		if (const char* error = LuaReadArg(L, index++, out.direction))
			return error;
	return nullptr;
}

} // namespace

int l_uilDrawText(lua_State* L) { return TextDraw(L, "VEX::l_uilDrawText", false); }
int l_uilStretchText(lua_State* L) { return TextDraw(L, "VEX::l_uilStretchText", true); }

// StretchTextSDF(text, box [, font [, key, value ...]]).
int l_uilStretchTextSDF(lua_State* L)
{
	const int count = lua_gettop(L);
	if (count < 2) {
		LuaReportArgError(L, "VEX::l_uilStretchTextSDF", ErrInvalidArgCount, 1);
		return 0;
	}
	std::string text;
	MOR::Box box;
	if (!UILReadText(L, 1, text)) {
		TextPlainReport(L, kTextErrString);
		return 0;
	}
	if (LuaReadArg(L, 2, box)) {
		TextPlainReport(L, kTextErrBox);
		return 0;
	}
	// A call without a font argument uses font 0 here, not the writer's current font as the other
	// drawing functions do.
	int32_t font = 0;
	if (count >= 3) {
		TextFontArg arg;
		if (const char* error = TextReadFont(L, 3, arg)) {
			TextPlainReport(L, error);
			return 0;
		}
		// An empty description gives -1, which the check below reports as an invalid font.
		font = TextFontId(arg, false);
	}
	if (font < 0) {
		TextPlainReport(L, kTextErrInvalidFont);
		return 0;
	}
	enum ESdfKey { kSdfInteger, kSdfAngle, kSdfPoint };
	struct SdfKey {
		const char* name;
		size_t offset;
		ESdfKey kind;
	};
	// Maps each script key to the place of its field and the way its value is converted. The kind
	// must match the field's type, because the value is copied in as raw bytes: four bytes for an
	// integer, a float for an angle, a MOR::Point for a point.
	static constexpr SdfKey kKeys[] = {
		{"desaturation", offsetof(UIL::TSdfTextParams, desaturation), kSdfInteger},
		{"angle", offsetof(UIL::TSdfTextParams, angle), kSdfAngle},
		{"base_color", offsetof(UIL::TSdfTextParams, baseColour), kSdfInteger},
		{"outline_color", offsetof(UIL::TSdfTextParams, outlineColour), kSdfInteger},
		{"outline_width", offsetof(UIL::TSdfTextParams, outlineWidth), kSdfInteger},
		{"glow_color", offsetof(UIL::TSdfTextParams, glowColour), kSdfInteger},
		{"glow_offset", offsetof(UIL::TSdfTextParams, glowOffset), kSdfPoint},
		{"glow_size", offsetof(UIL::TSdfTextParams, glowSize), kSdfInteger},
	};
	UIL::TSdfTextParams params;
	auto* bytes = reinterpret_cast<unsigned char*>(&params);
	// Key and value pairs start at argument 4. The condition index < count guarantees a value for
	// each key, so a lone key at the end is ignored.
	for (int index = 4; index < count; index += 2) {
		const int type = lua_type(L, index);
		const SdfKey* key = nullptr;
		if (type == LUA_TSTRING || type == LUA_TNUMBER) {
			// lua_tostring turns a number into a string in place, so it works on a copy and leaves
			// the argument as it was. name is used only until the copy is popped.
			lua_pushvalue(L, index);
			const char* name = lua_tostring(L, -1);
			for (const SdfKey& candidate : kKeys)
				if (std::strcmp(candidate.name, name) == 0)
					key = &candidate;
			lua_pop(L, 1);
		}
		if (!key) {
			TextPlainReport(L, "Invalid field name.");
			// An unknown key is reported and skipped together with its value; the remaining pairs
			// still apply and the text is still drawn.
			continue;
		}
		lua_Integer value = 0;
		LuaToIntegerIfNumber(L, index + 1, value);
		switch (key->kind) {
		case kSdfInteger: {
			const int32_t v = int32_t(uint32_t(uint64_t(value)));
			std::memcpy(bytes + key->offset, &v, sizeof v);
			break;
		}
		case kSdfAngle: {
			// Converts sixtieths of a degree to radians: 5400 is 90 degrees, about 1.5708.
			const float angle = float(int32_t(uint32_t(uint64_t(value)))) * 3.1415927f / 180.0f / 60.0f;
			std::memcpy(bytes + key->offset, &angle, sizeof angle);
			break;
		}
		case kSdfPoint: {
			const MOR::Point* p = LuaToPoint(L, index + 1);
			// A value that is no point resets the offset to (0, 0) with an invalid Z.
			const MOR::Point offset = p ? *p : MOR::Point{0, 0, MOR::nInvalidZ};
			std::memcpy(bytes + key->offset, &offset, sizeof offset);
			break;
		}
		}
	}
	UIL::AppendTextSDF(text.c_str(), box, font, params);
	return 0;
}

namespace {

// The leading arguments of StretchTextOutline (shortest form of 4
// arguments) or StretchTextShadow (5, with a direction); -1 when they read,
// else what the function returns after its report.
int TextReadEffectCall(lua_State* L, const char* name, int shortCount, bool shadow, TextEffectArgs& args)
{
	const int passed = lua_gettop(L);
	// The argument count selects the form: shortCount has neither font nor colour, one more adds
	// the font, two or more add both. For an outline these are 4, 5 and 6 arguments.
	const int longCount = shortCount + 2;
	if (passed < shortCount || (passed >= longCount && UILCountWithoutNils(L, 0) < longCount)) {
		LuaReportArgError(L, name, ErrInvalidArgCount, 1);
		return 0;
	}
	// A bad argument returns 1 with a nil pushed, while the other failures return 0 with nothing
	// pushed. The callers pass this number straight on to Lua.
	if (const char* error = TextReadEffectArgs(L, passed > shortCount, passed >= longCount, shadow, args)) {
		LuaReportArgError(L, name, error, 1);
		lua_pushnil(L);
		return 1;
	}
	if (shadow && args.text.size() >= kTextMaxBytes) {
		TextPlainReport(L, "Text too long");
		return 0;
	}
	// In the short form isNumber keeps its default of false, so the test is passed.
	if (args.font.isNumber && args.font.id < 0) {
		TextPlainReport(L, kTextErrInvalidFont);
		return 0;
	}
	// No result count is negative, so -1 cannot be mistaken for a finished call.
	return -1;
}

} // namespace

// StretchTextOutline(text, box, [font, [colour,]] effectColour, effectSize [,
// angle [, desaturation]]).
int l_uilStretchTextOutline(lua_State* L)
{
	TextEffectArgs args;
	if (const int results = TextReadEffectCall(L, "VEX::l_uilStretchTextOutline", 4, false, args); results >= 0)
		return results;
	const int passed = lua_gettop(L);
	int32_t angle = 0, desaturation = UIL::WriterState.desaturation;
	// These positions follow the full form with its six leading arguments, so an angle can only be
	// given along with font and colour.
	if ((passed >= 7 && LuaReadArg(L, 7, angle)) || (passed >= 8 && LuaReadArg(L, 8, desaturation))) {
		TextPlainReport(L, kTextErrNumber);
		return 0;
	}
	const int32_t font = args.hasFont ? TextFontId(args.font, true) : UIL::WriterState.font;
	UIL::AppendTextEffect(std::string_view(args.text), args.box, font, args.colour, UIL::kTextOutline,
						  args.effectColour, args.size, {0, 0, MOR::nInvalidZ}, uint8_t(desaturation),
						  UILAngle(angle));
	return 0;
}

// StretchTextShadow(text, box, [font, [colour,]] shadowColour, shadowSize,
// direction [, angle [, longShadow [, desaturation]]]).
int l_uilStretchTextShadow(lua_State* L)
{
	TextEffectArgs args;
	if (const int results = TextReadEffectCall(L, "VEX::l_uilStretchTextShadow", 5, true, args); results >= 0)
		return results;
	const int passed = lua_gettop(L);
	int32_t angle = 0, desaturation = UIL::WriterState.desaturation;
	bool longShadow = false;
	// The direction makes seven leading arguments, so the optional ones start at 8, one later than
	// for an outline.
	if (passed >= 8 && LuaReadArg(L, 8, angle)) {
		TextPlainReport(L, kTextErrNumber);
		return 0;
	}
	if (passed >= 9 && LuaReadArg(L, 9, longShadow)) {
		TextPlainReport(L, kTextErrBoolean);
		return 0;
	}
	if (passed >= 10 && LuaReadArg(L, 10, desaturation)) {
		TextPlainReport(L, kTextErrNumber);
		return 0;
	}
	const int32_t font = args.hasFont ? TextFontId(args.font, true) : UIL::WriterState.font;
	UIL::AppendTextEffect(std::string_view(args.text), args.box, font, args.colour,
						  longShadow ? UIL::kTextLongShadow : UIL::kTextDropShadow, args.effectColour, args.size,
						  args.direction, uint8_t(desaturation), UILAngle(angle));
	return 0;
}

// --- Fonts ----------------------------------------------------------------------------------------

int l_uilSetFont(lua_State* L)
{
	constexpr const char* kName = "VEX::l_uilSetFont";
	if (lua_gettop(L) != 1) {
		LuaReportArgError(L, kName, ErrInvalidArgCount, 1);
		return 0;
	}
	TextFontArg arg;
	if (const char* error = TextReadFont(L, 1, arg)) {
		LuaReportArgError(L, kName, error, 1);
		return 0;
	}
	// An empty description stores -1 and so selects no font. The value becomes the default for
	// later measuring and drawing calls that name no font.
	UIL::WriterState.font = TextFontId(arg, false);
	return 0;
}

int l_uilGetFont(lua_State* L)
{
	std::string description;
	// A font without a description yields an empty string, so the script gets a string in either
	// case.
	if (!BT::GetFontDescription(UIL::WriterState.font, description))
		description.clear();
	lua_pushlstring(L, description.data(), description.size());
	return 1;
}

int l_uilGetFontID(lua_State* L)
{
	constexpr const char* kName = "VEX::l_uilGetFontID";
	// A number is returned as an id without checking that such a font exists. This comes before
	// the argument count test, so extra arguments do not matter in this case.
	if (lua_gettop(L) >= 1 && lua_type(L, 1) == LUA_TNUMBER) {
		lua_Integer id = 0;
		LuaToIntegerIfNumber(L, 1, id);
		lua_pushinteger(L, id);
		return 1;
	}
	if (lua_gettop(L) != 1) {
		LuaReportArgError(L, kName, ErrInvalidArgCount, 1);
		return 0;
	}
	std::string description;
	if (!UILReadText(L, 1, description)) {
		LuaReportArgError(L, kName, kTextErrString, 1);
		return 0;
	}
	lua_pushinteger(L, BT::GetFontID(description.c_str()));
	return 1;
}

int l_uilGetFontDescription(lua_State* L)
{
	LuaArgsStatus status;
	int64_t id = 0;
	LuaCheckArgs(status, L, id);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_uilGetFontDescription", status);
		return 0;
	}
	std::string description;
	// The id is read at 64 bits so that one beyond int32_t gives an empty text instead of wrapping
	// to another font.
	if (id < INT32_MIN || id > INT32_MAX || !BT::GetFontDescription(int32_t(id), description))
		description.clear();
	lua_pushlstring(L, description.data(), description.size());
	return 1;
}

int l_uilGetAllFontNames(lua_State* L)
{
	lua_newtable(L);
	lua_Integer n = 0;
	for (int32_t slot = 0; slot < BT::GetFontFaceCount(); ++slot) {
		const BT::TFontFaceRecord* record = BT::GetFontFaceRecord(slot);
		const std::string name = record ? BT::GetFontFullName(record->m_info) : std::string();
		// Slots without a record or a name are skipped, and n counts only stored names, so the
		// script gets an array without gaps.
		if (name.empty())
			continue;
		lua_pushlstring(L, name.data(), name.size());
		// The name is on top and the table just below it at -2; lua_rawseti pops the name, leaving
		// the table on top for the next round and for the return.
		lua_rawseti(L, -2, ++n);
	}
	return 1;
}

int l_uilLoadFontFileList(lua_State* L)
{
	constexpr const char* kName = "VEX::l_uilLoadFontFileList";
	if (lua_gettop(L) != 1) {
		LuaReportArgError(L, kName, ErrInvalidArgCount, 1);
		return 0;
	}
	std::vector<std::string> files;
	if (!LuaReadStringArray(L, 1, files)) {
		LuaReportArgError(L, kName, "Expected vector<string>", 1);
		return 0;
	}
	lua_pushboolean(L, BT::LoadFontFiles(files));
	return 1;
}

int l_uilAreGlyphsValid(lua_State* L)
{
	LuaArgsStatus status;
	int32_t id = 0;
	std::string text;
	LuaCheckArgs(status, L, id, text);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_uilAreGlyphsValid", status);
		return 0;
	}
	// A negative or unknown id gives a null face, and the script then gets false rather than an
	// error.
	const BT::IFontFace* face = id >= 0 ? BT::GetFontFace(id) : nullptr;
	lua_pushboolean(L, face && face->AreGlyphsValid(text.c_str()));
	return 1;
}

} // namespace VEX
