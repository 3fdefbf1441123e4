// An engine run with a script renderer (tests/app/scripts/uilDraw.lua): what
// it draws, the satellite view's grid among it, reaches the published stream
// with its fields, and the scripts measure text with the system's fonts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include <stb/stb_truetype.h>

#include "BT/ui/btFontFace.h"
#include "BT/ui/btFontRegistry.h"
#include "BT/ui/btTextRaster.h"
#include "BT/ui/btUIL.h"
#include "BT/ui/btUILTexture.h"
#include <cstring>
#include "lua.hpp"
#include "tests/BT/ui/fontTestSupport.h"
#include "tests/app/appTestSupport.h"

namespace {

using namespace BT::UIL;

// The records of the build of that mark (published or already taken), one
// line each.
std::string UILDrawRunRecords(int32_t mark)
{
	// Held until the function returns, so that the choice of stream, the mark check and the walk
	// over the records all see the same build.
	std::lock_guard lock(StreamLock);
	// A build is first in the published stream and moves to the render stream once taken. If the
	// published mark differs, the render stream is tried, and the check below catches the case
	// where neither holds the build, giving for example "no build 7".
	const DrawStream& stream = PublishedStream.m_buildMark == mark ? PublishedStream : RenderStream;
	if (stream.m_buildMark != mark)
		return "no build " + std::to_string(mark) + "\n";
	std::string types = "types", lines;
	char line[160];
	for (int32_t offset = 0; offset < stream.Size(); offset = stream.Next(offset)) {
		const uint16_t type = stream.Header(offset).type;
		// Every record adds its type number to the first line, also the types that get no line of
		// their own below, so the test can check the full order of records.
		types += " " + std::to_string(type);
		if (type == rtClipRect) {
			const UILClipRect clip = stream.Read<UILClipRect>(offset);
			std::snprintf(line, sizeof line, "clip %d %d %d %d\n", clip.clip.min.x, clip.clip.min.y, clip.clip.max.x,
						  clip.clip.max.y);
		}
		else if (type == rtSolid) {
			const Solid solid = stream.Read<Solid>(offset);
			// Of the corner colours just the last is printed.
			std::snprintf(line, sizeof line, "solid %d %d %d %d %08x\n", solid.rect.min.x, solid.rect.min.y,
						  solid.rect.max.x, solid.rect.max.y, solid.colors[3]);
		}
		else if (type == rtPicture) {
			const Picture picture = stream.Read<Picture>(offset);
			// The picture's image may be null; its width then prints as -1, which the test's
			// pattern does not accept.
			std::snprintf(line, sizeof line, "picture y %d %d width %d image %d colour %08x\n", picture.dest.min.y,
						  picture.dest.max.y, picture.dest.max.x - picture.dest.min.x,
						  picture.image ? picture.image->m_width : -1, picture.colors[0]);
		}
		else if (type == rtAALine) {
			const BT::UIL::Line drawn = stream.Read<BT::UIL::Line>(offset);
			std::snprintf(line, sizeof line, "line %d %d %d %d %08x\n", drawn.ax, drawn.ay, drawn.bx, drawn.by,
						  drawn.color);
		}
		else
			line[0] = 0;
		// For the other types the buffer was emptied just above; otherwise the previous record's
		// text would be added a second time.
		lines += line;
	}
	return types + "\n" + lines;
}

// The width of a run of text from the font file's own metrics through
// stb_truetype, at a size that is the ascender's height: the advances and
// kerning of its characters, rounded up; -1 when the file does not read.
int32_t StbTextWidth(const std::string& file, const char* text, float size)
{
	std::ifstream in(file, std::ios::binary);
	const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	stbtt_fontinfo info;
	const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
	// The empty check has to come first: stb_truetype gets no length and would read the font's
	// tables from a buffer that holds nothing.
	if (bytes.empty() || !stbtt_InitFont(&info, data, stbtt_GetFontOffsetForIndex(data, 0)))
		return -1;
	int ascent = 0, descent = 0, gap = 0;
	stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
	// The size stands for the ascender alone, unlike stbtt_ScaleForPixelHeight, which divides by
	// ascent minus descent. With an ascent of 2000 and size 20 the scale is 0.01, and an advance
	// of 1100 units moves the pen by 11.
	const float scale = size / float(ascent);
	float pen = 0;
	for (const char* c = text; *c; ++c) {
		int advance = 0, bearing = 0;
		// Each byte is taken as one code point, so the text has to be plain ASCII.
		stbtt_GetCodepointHMetrics(&info, *c, &advance, &bearing);
		pen += float(advance) * scale;
		// Kerning belongs to a pair, so the last character, followed by the terminator, adds none.
		if (c[1])
			pen += float(stbtt_GetCodepointKernAdvance(&info, *c, c[1])) * scale;
	}
	// Rounding happens once, on the sum: a pen at 16.2 gives 17. Rounding each advance would add
	// up to a wider text.
	return int32_t(std::ceil(pen));
}

void RegisterUILDrawRunNatives(lua_State* L)
{
	lua_register(L, "NativeUILRecords", [](lua_State* L) {
		const std::string text = UILDrawRunRecords(int32_t(lua_tointeger(L, 1)));
		lua_pushlstring(L, text.data(), text.size());
		return 1;
	});
	lua_register(L, "NativeStbWidth", [](lua_State* L) {
		// The script passes a file name relative to the test font folder, then the text and the
		// size. Both strings must be given, since lua_tostring returns null for a missing
		// argument.
		lua_pushinteger(L, StbTextWidth(std::string(test::kDejaVuFolder) + lua_tostring(L, 1), lua_tostring(L, 2),
										float(lua_tonumber(L, 3))));
		return 1;
	});
}

// The expected type list fixes both the number and the order of the records. The picture's and its
// image's widths are matched only as positive numbers, so the test does not tie itself to exact
// values there.
TEST(UILDrawRun, AScriptRendererPublishesItsRecordsAndMeasuresText)
{
	test::ScratchHome home{VEX::kAppName};
	const std::string code = test::ReadCheckedScript("tests/app/scripts/uilDraw.lua");
	ASSERT_FALSE(code.empty());
	test::PutEngineTree(home, code);
	EXPECT_EXIT(
		{
			unsetenv("DISPLAY");
			unsetenv("WAYLAND_DISPLAY");
			test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz uil draw natives",
										 RegisterUILDrawRunNatives);
		},
		::testing::ExitedWithCode(0),
		::testing::AllOf(::testing::HasSubstr("types 3 10 12 12 7 7 7 7 4\n"), ::testing::HasSubstr("clip 0 0 51200 25600\n"),
						 ::testing::HasSubstr("line 120 50 180 50 ff0000ff\n"),
						 ::testing::HasSubstr("line 120 90 180 90 ff0000ff\n"),
						 ::testing::HasSubstr("solid 10 10 110 40 ff336699\n"),
						 ::testing::ContainsRegex("picture y 15 32 width [1-9][0-9]* image [1-9][0-9]* colour ffffffff"),
						 ::testing::HasSubstr("measured the face's width and 17\n"),
						 ::testing::HasSubstr("uil draw run done\n"),
						 ::testing::Not(::testing::HasSubstr("uildraw check failed"))));
}

} // namespace
