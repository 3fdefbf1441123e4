// An engine run with a script renderer (tests/app/scripts/uilDraw.lua): what
// it draws reaches the published stream with its fields, and the scripts
// measure text with the system's fonts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "BT/ui/btFontFace.h"
#include "BT/ui/btFontRegistry.h"
#include "BT/ui/btTextRaster.h"
#include "BT/ui/btUIL.h"
#include "BT/ui/btUILTexture.h"
#include <cstring>
#include "lua.hpp"
#include "tests/app/appTestSupport.h"

namespace {

using namespace BT::UIL;

// The records of the build of that mark (published or already taken), one
// line each.
std::string UILDrawRunRecords(int32_t mark)
{
	std::lock_guard lock(StreamLock);
	const DrawStream& stream = PublishedStream.m_buildMark == mark ? PublishedStream : RenderStream;
	if (stream.m_buildMark != mark)
		return "no build " + std::to_string(mark) + "\n";
	std::string types = "types", lines;
	char line[160];
	for (int32_t offset = 0; offset < stream.Size(); offset = stream.Next(offset)) {
		const uint16_t type = stream.Header(offset).type;
		types += " " + std::to_string(type);
		if (type == rtClipRect) {
			const UILClipRect clip = stream.Read<UILClipRect>(offset);
			std::snprintf(line, sizeof line, "clip %d %d %d %d\n", clip.clip.min.x, clip.clip.min.y, clip.clip.max.x,
						  clip.clip.max.y);
		}
		else if (type == rtSolid) {
			const Solid solid = stream.Read<Solid>(offset);
			std::snprintf(line, sizeof line, "solid %d %d %d %d %08x\n", solid.rect.min.x, solid.rect.min.y,
						  solid.rect.max.x, solid.rect.max.y, solid.colors[3]);
		}
		else if (type == rtPicture) {
			const Picture picture = stream.Read<Picture>(offset);
			std::snprintf(line, sizeof line, "picture y %d %d width %d image %d colour %08x\n", picture.dest.min.y,
						  picture.dest.max.y, picture.dest.max.x - picture.dest.min.x,
						  picture.image ? picture.image->m_width : -1, picture.colors[0]);
		}
		else
			line[0] = 0;
		lines += line;
	}
	return types + "\n" + lines;
}

void RegisterUILDrawRunNatives(lua_State* L)
{
	lua_register(L, "NativeUILRecords", [](lua_State* L) {
		const std::string text = UILDrawRunRecords(int32_t(lua_tointeger(L, 1)));
		lua_pushlstring(L, text.data(), text.size());
		return 1;
	});
	lua_register(L, "NativeFaceWidth", [](lua_State* L) {
		const char* text = lua_tostring(L, 1);
		const BT::IFontFace* face = BT::GetFontFace(BT::GetFontID(lua_tostring(L, 2)));
		lua_pushinteger(L, face ? BT::MeasureText(text, text + std::strlen(text), BT::GetFontID(lua_tostring(L, 2))).x
								: -1);
		return 1;
	});
}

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
		::testing::AllOf(::testing::HasSubstr("types 3 10 12 12 4\n"), ::testing::HasSubstr("clip 0 0 51200 25600\n"),
						 ::testing::HasSubstr("solid 10 10 110 40 ff336699\n"),
						 ::testing::ContainsRegex("picture y 15 32 width [1-9][0-9]* image [1-9][0-9]* colour ffffffff"),
						 ::testing::HasSubstr("measured the face's width and 17\n"),
						 ::testing::HasSubstr("uil draw run done\n"),
						 ::testing::Not(::testing::HasSubstr("uildraw check failed"))));
}

} // namespace
