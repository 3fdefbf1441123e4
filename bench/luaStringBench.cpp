// The text walks of the scripts' string and utf8 tables against plain
// baselines in the same run, over 1 MiB of text: the case-insensitive
// search against glibc's strcasestr, the strict UTF-8 walk against a plain
// count of character starts, and percent-encoding against a table loop.
#include "VEX/script/luaSharedLib.h"
#include "VEX/script/luaString.h"
#include "VEX/script/luaUtf8.h"

#include <benchmark/benchmark.h>

#include <cctype>
#include <cstring>
#include <random>
#include <string>

namespace {

constexpr size_t kSize = 1 << 20;

// Words of mixed case with a few two-byte letters; the needle sits at the end.
const std::string& Text()
{
	// Built once on the first call and shared by the benchmarks here, so each pair scans identical
	// bytes. The fixed seed keeps the text the same from run to run.
	static const std::string text = [] {
		std::string s;
		std::mt19937 rng(11);
		// A word is 2 to 10 letters of at most two bytes plus a space, so up to 21 bytes. The loop
		// can end at kSize - 12, and the 18-byte needle then brings the text to kSize + 6, which
		// is why throughput is counted from text.size().
		while (s.size() < kSize - 32) {
			const int n = 2 + int(rng() % 9);
			for (int i = 0; i < n; ++i)
				s += rng() % 16 == 0 ? std::string("\xC3\xA9") : std::string(1, char((rng() % 2 ? 'a' : 'A') + rng() % 26));
			s += ' ';
		}
		return s + "Needle In Haystack";
	}();
	return text;
}

void BM_FindLower(benchmark::State& state)
{
	const std::string& text = Text();
	// The needle is passed in lower case with its length, 13, and has to match the mixed-case
	// words at the very end, so a search crosses the whole text.
	for (auto _ : state)
		benchmark::DoNotOptimize(VEX::FindLower(text.data(), text.size(), "needle in hay", 13, 1));
	state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}
BENCHMARK(BM_FindLower);

void BM_FindLower_Strcasestr(benchmark::State& state)
{
	const std::string& text = Text();
	// Stops at the terminator rather than a length; the text holds no zero bytes, so it covers the
	// same range.
	for (auto _ : state)
		benchmark::DoNotOptimize(strcasestr(text.c_str(), "needle in hay"));
	state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}
BENCHMARK(BM_FindLower_Strcasestr);

void BM_Utf8StrictWalk(benchmark::State& state)
{
	const std::string& text = Text();
	const auto* p = reinterpret_cast<const unsigned char*>(text.data());
	for (auto _ : state) {
		size_t count = 0;
		// The decoder sets length and the loop steps by it, so a successful decode must report at
		// least 1 or the walk never advances. A negative result ends the walk early.
		for (size_t i = 0, length = 0; i < text.size(); i += length, ++count)
			if (VEX::Utf8DecodeStrict(p + i, text.size() - i, &length) < 0)
				break;
		benchmark::DoNotOptimize(count);
	}
	state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8StrictWalk);

void BM_Utf8StrictWalk_CountStarts(benchmark::State& state)
{
	const std::string& text = Text();
	for (auto _ : state) {
		size_t count = 0;
		// Continuation bytes have the form 10xxxxxx: of C3 A9 only C3 counts, giving one
		// character. Nothing is validated.
		for (unsigned char c : text)
			count += (c & 0xC0) != 0x80;
		benchmark::DoNotOptimize(count);
	}
	state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8StrictWalk_CountStarts);

void BM_EncodeURL(benchmark::State& state)
{
	const std::string& text = Text();
	for (auto _ : state)
		benchmark::DoNotOptimize(VEX::EncodeURL(text.data(), text.size()));
	state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}
BENCHMARK(BM_EncodeURL);

void BM_EncodeURL_TableLoop(benchmark::State& state)
{
	// Filled once, before the timed loop.
	static const bool* keep = [] {
		static bool table[256];
		for (int c = 0; c < 256; ++c)
			table[c] = isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
		return table;
	}();
	const std::string& text = Text();
	// Worst case is three output bytes per input byte. The buffer is reused, so the timed loop
	// allocates nothing.
	std::string out(3 * text.size(), '\0');
	for (auto _ : state) {
		char* o = out.data();
		// Unsigned bytes keep the table index in 0 to 255; C3 is written as %C3, from 12 and 3.
		for (unsigned char c : text) {
			if (keep[c]) {
				*o++ = char(c);
			} else {
				*o++ = '%';
				*o++ = "0123456789ABCDEF"[c >> 4];
				*o++ = "0123456789ABCDEF"[c & 15];
			}
		}
		benchmark::DoNotOptimize(o);
	}
	// Counts input bytes, not the longer encoded output.
	state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}
BENCHMARK(BM_EncodeURL_TableLoop);

} // namespace
