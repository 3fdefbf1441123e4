// libFuzzer target of the font loading (built by tools/fuzz): the input is
// the one file of the mounted font folder; the start-up's font task loads it
// (the file check, stb_truetype's set-up, the full name), and a face over
// whatever loaded measures and draws text with the input's characters.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "BT/ui/btFontFace.h"
#include "BT/ui/btFontRegistry.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "fuzz/fuzzSeeds.h"
#include "tools/fontFileWriter.h"

namespace {

std::string g_fontFolder;

tools::FontFileDesc SeedFont(const char* name)
{
	tools::FontFileDesc desc;
	desc.fullName = name;
	desc.glyphs = {tools::SquareGlyph(u'A', 50, 0, 500, 600), tools::SquareGlyph(u'V', -40, -100, 700, 560),
				   {u'H', {{0, 0}, {0, 700}, {100, 700}, {100, 400}, {500, 400}, {500, 700}, {600, 700}, {600, 0}}, 650},
				   {u'B', {}, 600, {{1, 100, 0}, {4, 0, 50}}}}; // 'A' and 'V' composed
	return desc;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	char folder[] = "/tmp/mirt-fontfuzz-XXXXXX";
	if (!mkdtemp(folder))
		abort();
	g_fontFolder = std::string(folder) + "/";
	FS::Mount("Fonts/", 0, "fonts", new FS::CWinFS(g_fontFolder.c_str()));
	BT::FontMaxIds.m_value = 8;
	const std::string one = tools::WriteFontFile(SeedFont("Seed Sans"));
	fuzz::WriteSeeds({{"font.ttf", one},
					  {"fonts.ttc", tools::WriteFontCollection({one, tools::WriteFontFile(SeedFont("Seed Serif"))})}});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	{
		std::ofstream out(g_fontFolder + "Input.ttf", std::ios::binary | std::ios::trunc);
		out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
	}
	BT::ReleaseFontsForTests();
	BT::RunFontStartup();
	std::u16string text = u"Hello AV \u00e9";
	for (size_t i = 0; i + 1 < size && text.size() < 24; i += 97)
		text += char16_t(data[i] | data[i + 1] << 8);
	for (const char* description : {"x, 12", "x, 40, mono", "x, 3"}) {
		const BT::IFontFace* face = BT::GetFontFace(BT::GetFontID(description));
		if (!face)
			continue;
		int32_t left = 0, right = 0;
		face->Measure(text.c_str(), 0x7FFFFFFF, &left, &right);
		face->Measure(text.c_str(), 3, &left, &right);
		face->AreGlyphsValid(text.c_str());
		uint8_t picture[96 * 48] = {};
		face->Render(text.c_str(), picture, 96, 96, 48);
	}
	return 0;
}
