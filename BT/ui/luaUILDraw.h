// The drawing, text and font functions of the scripts' table UIL, the
// nine-patch split they share, and single-line text trimming with its tag
// reader.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "BT/ui/luaUIL.h"
#include "MOR/math/crPoint.h"

struct lua_State;

namespace VEX {

// Cuts source and dest into 3 x 3 cells (row-major from the top-left) by the
// near (left, top) and far (right, bottom) margins; flips exchange the outer
// source cells and the margins; a scale of 0 is the ratio of the sizes in
// thousandths. False, with nothing written, for a source without width or
// height.
bool SplitNinePatch(const MOR::Box& dest, const MOR::Box& source, int32_t left, int32_t top, int32_t right,
					int32_t bottom, bool flipX, bool flipY, int32_t scaleX, int32_t scaleY, MOR::Box (&sourceCells)[9],
					MOR::Box (&destCells)[9]);

// The words of a text tag that starts at text[start] == '<'.
struct TextTag {
	size_t end = 0;   // after the '>', or where reading stopped (unclosed)
	bool closed = false;
	int32_t words = 0; // 0, 1 (name) or 2 (name and argument)
	std::string_view name, argument;
};
TextTag ParseTextTag(std::string_view text, size_t start);

// One line of marked-up text shortened to maxWidth pixels, ending with the
// ellipsis where something was cut; "..." for an unusable font.
std::string TrimTextToWidth(std::string_view text, int32_t font, int32_t maxWidth, int32_t shadowWidth,
							std::string_view ellipsis);

// Shared readers of the drawing and text functions: a string's or a pstr's
// bytes (false for any other value); the argument count with trailing nils
// dropped, not below minimum; an angle in minutes of arc as radians.
bool UILReadText(lua_State* L, int index, std::string& out);
int UILCountWithoutNils(lua_State* L, int minimum);
float UILAngle(int32_t minutes);

// Removes and destroys every renderer scripts registered (renderer shutdown).
void ReleaseScriptRenderers();

int l_uilRegister(lua_State* L);
int l_uilDrawImage(lua_State* L);
int l_uilDrawImageFit(lua_State* L);
int l_uilDrawXImage(lua_State* L);
int l_uilDrawFrame(lua_State* L);
int l_uilDrawSolidRect(lua_State* L);
int l_uilDrawBorderRect(lua_State* L);
int l_uilDrawBackBufferRect(lua_State* L);
int l_uilDrawLine(lua_State* L);
int l_uilDrawLineAntialised(lua_State* L);

int l_uilMeasureText(lua_State* L);
int l_uilMeasureToCharStart(lua_State* L);
int l_uilTrimText(lua_State* L);
int l_uilDrawText(lua_State* L);
int l_uilStretchText(lua_State* L);
int l_uilStretchTextSDF(lua_State* L);
int l_uilStretchTextOutline(lua_State* L);
int l_uilStretchTextShadow(lua_State* L);
int l_uilSetFont(lua_State* L);
int l_uilGetFont(lua_State* L);
int l_uilGetFontID(lua_State* L);
int l_uilGetFontDescription(lua_State* L);
int l_uilGetAllFontNames(lua_State* L);
int l_uilLoadFontFileList(lua_State* L);
int l_uilAreGlyphsValid(lua_State* L);

} // namespace VEX
