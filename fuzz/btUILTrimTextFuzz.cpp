// libFuzzer target of the scripts' marked-up text (built by tools/fuzz): the
// input is a line of text with tags, trimmed to a few widths with the
// system's DejaVu Sans, and every tag in it read on its own.
#include <cstdint>
#include <string>
#include <string_view>

#include "BT/resources/crResource.h"
#include "BT/ui/btFontRegistry.h"
#include "BT/ui/luaUILDraw.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "fuzz/fuzzSeeds.h"

namespace {

int32_t g_trimFont = -1;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	FS::Mount("Fonts/", 0, "fonts", new FS::CWinFS("/usr/share/fonts/truetype/dejavu/"));
	MOR::g_ResourceManager.store(new MOR::ResourceManager());
	BT::RunFontStartup();
	g_trimFont = BT::GetFontID("DejaVu Sans, 12");
	fuzz::WriteSeeds({{"plain.txt", "Hello world."},
					  {"tags.txt", "Hello <scale 200>big <font x>world <image UI/Coin.dds> <imagescale 50>"},
					  {"unclosed.txt", "<b <shadowmode 1>Over \xC3\xA9t\xC3\xA9 <image  x> <>"}});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const std::string_view text(reinterpret_cast<const char*>(data), size);
	for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
		const VEX::TextTag tag = VEX::ParseTextTag(text, at);
		if (tag.end <= at || tag.end > text.size())
			__builtin_trap();
	}
	const std::string line(text);
	for (const int32_t width : {0, 7, 60, 400})
		VEX::TrimTextToWidth(line, g_trimFont, width, size % 3 == 0 ? 5 : 0, "...");
	return 0;
}
