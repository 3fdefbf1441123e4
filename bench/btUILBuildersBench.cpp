// 1,000 words of text appended as pictures with "DejaVu Sans, 12" (every
// word's text image a cache hit after the first round) against 1,000
// AppendPicture calls of one image, in the same run. Both empty the build
// stream each round.
#include "BT/ui/btUILBuilders.h"

#include <benchmark/benchmark.h>

#include <string>

#include "BT/ui/btFontRegistry.h"
#include "BT/ui/btUILTexture.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"

namespace {

using namespace BT::UIL;

constexpr int kBuilderWords = 1000;

// 1,000 words drawn from 50 (so their pictures are shared, as in a UI).
const std::string& BuilderBenchText()
{
	static const std::string text = [] {
		std::string vocabulary[50];
		uint32_t seed = 4321;
		for (std::string& word : vocabulary) {
			seed = seed * 1103515245u + 12345u;
			const int length = 2 + int(seed >> 16) % 8;
			for (int i = 0; i < length; ++i) {
				seed = seed * 1103515245u + 12345u;
				word += char('a' + int(seed >> 16) % 26);
			}
		}
		std::string out;
		for (int w = 0; w < kBuilderWords; ++w) {
			seed = seed * 1103515245u + 12345u;
			out += vocabulary[(seed >> 16) % 50];
			out += ' ';
		}
		out.pop_back();
		return out;
	}();
	return text;
}

int32_t BuilderBenchFont()
{
	static const int32_t font = [] {
		FS::Mount("Fonts/", 0, "builder bench fonts", new FS::CWinFS("/usr/share/fonts/truetype/dejavu/"));
		BT::RunFontStartup();
		return BT::GetFontID("DejaVu Sans, 12");
	}();
	return font;
}

void BM_UILAppendText1000Words(benchmark::State& state)
{
	const int32_t font = BuilderBenchFont();
	if (font < 0) {
		state.SkipWithError("no DejaVu Sans");
		return;
	}
	const std::string& text = BuilderBenchText();
	const MOR::Box box{{0, 0, MOR::nInvalidZ}, {0, 0, MOR::nInvalidZ}};
	// The first round makes every word's picture.
	AppendText(text, box, font, 0xFFFFFFFF, 0, 0, nullptr, 0);
	for (auto _ : state) {
		ClearStream(BuildStream);
		AppendText(text, box, font, 0xFFFFFFFF, 0, 0, nullptr, 0);
		benchmark::DoNotOptimize(BuildStream.Data());
	}
	ClearStream(BuildStream);
	state.SetItemsProcessed(int64_t(state.iterations()) * kBuilderWords);
}
BENCHMARK(BM_UILAppendText1000Words)->Unit(benchmark::kMicrosecond);

// The baseline: as many pictures of one image.
void BM_UILAppendPicture1000(benchmark::State& state)
{
	MOR::RCPtr<UILTexture> image(new UILTexture());
	image->m_width = 64;
	image->m_height = 17;
	const MOR::Box source{{0, 0, MOR::nInvalidZ}, {48, 17, MOR::nInvalidZ}};
	const uint32_t colours[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
	for (auto _ : state) {
		ClearStream(BuildStream);
		for (int i = 0; i < kBuilderWords; ++i) {
			const int32_t x = (i % 40) * 50, y = (i / 40) * 17;
			AppendPicture(image.get(), {{x, y, MOR::nInvalidZ}, {x + 48, y + 17, MOR::nInvalidZ}}, source, colours, 0,
						  0, {x + 24, y + 8, MOR::nInvalidZ}, 0, 0, 0, nullptr);
		}
		benchmark::DoNotOptimize(BuildStream.Data());
	}
	ClearStream(BuildStream);
	state.SetItemsProcessed(int64_t(state.iterations()) * kBuilderWords);
}
BENCHMARK(BM_UILAppendPicture1000)->Unit(benchmark::kMicrosecond);

} // namespace
