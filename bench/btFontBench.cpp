// Text measurement of 10,000 words with "DejaVu Sans, 12" (BT::MeasureText
// over the system's DejaVu fonts) against FreeType's advances plus kerning
// of the same words at the same scale; and the BC7 alpha encoding of a
// 512 x 512 coverage buffer against writing it as 32-bit white with alpha.
#include "BT/ui/btFontRegistry.h"
#include "BT/ui/btTextRaster.h"

#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"

namespace {

constexpr char kFontFolder[] = "/usr/share/fonts/truetype/dejavu/";
constexpr int kWords = 10000;

// Builds the text once from a fixed seed, so both text benchmarks measure the same bytes on every
// run. Each word is followed by one space, the last included, so there are as many spaces as
// words.
const std::string& Words()
{
	static const std::string text = [] {
		std::string out;
		uint32_t seed = 12345;
		for (int w = 0; w < kWords; ++w) {
			seed = seed * 1103515245u + 12345u;
			// The shift leaves 0 to 65535, so the cast to int can't go negative and the length is
			// 2 to 9 letters.
			const int length = 2 + int(seed >> 16) % 8;
			for (int i = 0; i < length; ++i) {
				seed = seed * 1103515245u + 12345u;
				out += char((i == 0 && (seed & 0x100000) ? 'A' : 'a') + int(seed >> 16) % 26);
			}
			out += ' ';
		}
		return out;
	}();
	return text;
}

// Mounts the font folder, runs the font startup and only then asks for the ID; the static keeps
// this to one run. A negative ID means the font wasn't found.
int32_t BenchFont()
{
	static const int32_t font = [] {
		FS::Mount("Fonts/", 0, "bench fonts", new FS::CWinFS(kFontFolder));
		BT::RunFontStartup();
		return BT::GetFontID("DejaVu Sans, 12");
	}();
	return font;
}

void BM_MeasureText10kWords(benchmark::State& state)
{
	// Fetched ahead of the loop, like the text, so neither font startup nor text generation is
	// timed.
	const int32_t font = BenchFont();
	if (font < 0) {
		state.SkipWithError("no DejaVu Sans");
		return;
	}
	const std::string& text = Words();
	for (auto _ : state)
		benchmark::DoNotOptimize(BT::MeasureText(text.data(), text.data() + text.size(), font));
	state.SetItemsProcessed(int64_t(state.iterations()) * kWords);
}
BENCHMARK(BM_MeasureText10kWords)->Unit(benchmark::kMicrosecond);

// The baseline: each word's advances and kerning through FreeType, rounded
// up per word, plus the space advances.
void BM_MeasureText10kWordsFreeType(benchmark::State& state)
{
	FT_Library library = nullptr;
	FT_Face face = nullptr;
	// FreeType returns nonzero on failure, and the short circuit keeps FT_New_Face from running
	// without a library.
	if (FT_Init_FreeType(&library) || FT_New_Face(library, (std::string(kFontFolder) + "DejaVuSans.ttf").c_str(), 0, &face)) {
		state.SkipWithError("no FreeType face");
		return;
	}
	// The same scale as the engine's: 12 pixels of ascender.
	const float scale = 12.0f / float(face->ascender);
	const std::string& text = Words();
	const auto advance = [&](FT_UInt glyph) {
		// FT_LOAD_NO_SCALE gives the advance in font units, so no face size is set and the caller
		// multiplies by scale.
		FT_Fixed units = 0;
		FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &units);
		return float(units);
	};
	const float space = advance(FT_Get_Char_Index(face, ' ')) * scale;
	for (auto _ : state) {
		int64_t width = 0;
		for (size_t i = 0; i < text.size();) {
			if (text[i] == ' ') {
				width += int64_t(std::ceil(space));
				++i;
				continue;
			}
			float pen = 0;
			FT_UInt previous = 0;
			for (; i < text.size() && text[i] != ' '; ++i) {
				const FT_UInt glyph = FT_Get_Char_Index(face, FT_ULong(uint8_t(text[i])));
				// Glyph 0 doubles as "no previous letter": the first letter of a word gets no
				// kerning, and no pair spans a space.
				if (previous) {
					FT_Vector kern{};
					FT_Get_Kerning(face, previous, glyph, FT_KERNING_UNSCALED, &kern);
					pen += float(kern.x) * scale;
				}
				pen += advance(glyph) * scale;
				previous = glyph;
			}
			// Rounding happens per word, not per letter: a pen at 30.2 adds 31.
			width += int64_t(std::ceil(pen));
		}
		benchmark::DoNotOptimize(width);
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * kWords);
	// The face goes first, because closing the library also destroys the faces still open in it.
	FT_Done_Face(face);
	FT_Done_FreeType(library);
}
BENCHMARK(BM_MeasureText10kWordsFreeType)->Unit(benchmark::kMicrosecond);

constexpr int kSide = 512;

// A repeatable mix of empty and varied texels. At x 20, y 30 the sum 530 leaves 45 modulo 97, so
// the texel is 600 & 0xFF = 88; at 1, 1 it leaves 20, so the texel is 0.
const std::vector<uint8_t>& Coverage()
{
	static const std::vector<uint8_t> coverage = [] {
		std::vector<uint8_t> out(size_t(kSide) * kSide);
		for (int y = 0; y < kSide; ++y)
			for (int x = 0; x < kSide; ++x)
				out[size_t(y) * kSide + size_t(x)] = uint8_t((x * 7 + y * 13) % 97 < 40 ? 0 : (x * y) & 0xFF);
		return out;
	}();
	return coverage;
}

void BM_EncodeAlphaBC7_512(benchmark::State& state)
{
	// BC7 packs 4 x 4 texels into 16 bytes, one byte a texel, so the output is as large as the
	// coverage.
	std::vector<uint8_t> blocks(size_t(kSide) * kSide);
	for (auto _ : state) {
		BT::EncodeAlphaBC7(Coverage().data(), kSide, kSide, blocks.data());
		benchmark::DoNotOptimize(blocks.data());
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide);
}
BENCHMARK(BM_EncodeAlphaBC7_512);

// The baseline: the 32-bit white-with-alpha output of the same buffer.
void BM_WriteWhiteAlpha32_512(benchmark::State& state)
{
	std::vector<uint32_t> texels(size_t(kSide) * kSide);
	for (auto _ : state) {
		const uint8_t* source = Coverage().data();
		for (size_t i = 0; i < texels.size(); ++i)
			texels[i] = 0x00FFFFFFu | uint32_t(source[i]) << 24;
		benchmark::DoNotOptimize(texels.data());
	}
	// Counts coverage bytes read, not the four times larger output, to compare directly with the
	// BC7 rate.
	state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide);
}
BENCHMARK(BM_WriteWhiteAlpha32_512);

} // namespace
