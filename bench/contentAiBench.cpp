// The AI's game-thread time per unit, through the game itself: the release
// build's engine plays four turns of the default content by itself
// (headless, both sides on the AI) and reports the time its choices took per
// unit played, with the combat path search that each choice starts with as
// the baseline. Four turns, as the first has no enemy in sight: later ones
// choose targets as well as places (the shots are a counter). The goal is
// under 100 ms per unit. Needs `./go build release`.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "mirtPaths.h"

namespace {

const std::string kEngine = std::string(MIRT_SOURCE_ROOT) + "/build/release/mirt";

constexpr int kTurns = 4;

// The engine's output of an autoplay run in a scratch home.
std::string Play()
{
	const std::string home = (std::filesystem::temp_directory_path() / "mirt-ai-bench").string();
	std::filesystem::remove_all(home);
	std::filesystem::create_directories(home);
	const std::string command = "cd '" + std::filesystem::path(kEngine).parent_path().string() +
								"' && unset DISPLAY WAYLAND_DISPLAY && HOME='" + home + "' XDG_DATA_HOME='" + home +
								"/data' '" + kEngine + "' -stdout -autoplay " + std::to_string(kTurns) +
								" -nosave 2>/dev/null";
	std::string out;
	if (FILE* pipe = popen(command.c_str(), "r")) {
		char buffer[4096];
		size_t n;
		while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
			out.append(buffer, n);
		pclose(pipe);
	}
	std::filesystem::remove_all(home);
	return out;
}

void BM_ContentAiChoicePerUnit(benchmark::State& state)
{
	if (!std::filesystem::exists(kEngine)) {
		state.SkipWithError("no release build of the engine (./go build release)");
		return;
	}
	double ai = 0, search = 0, units = 0, shots = 0;
	for (auto _ : state) {
		const std::string out = Play();
		std::smatch m, summary;
		if (!std::regex_search(out, m, std::regex("mirt autoplay: AI ([0-9.]+) ms per unit \\((\\d+) units\\), of it "
												  "the path search ([0-9.]+) ms")) ||
			!std::regex_search(out, summary, std::regex("mirt autoplay: turns \\d+, moves \\d+, shots (\\d+)"))) {
			state.SkipWithError("the run printed no AI time");
			return;
		}
		ai = std::stod(m[1]);
		units = std::stod(m[2]);
		search = std::stod(m[3]);
		shots = std::stod(summary[1]);
		state.SetIterationTime(ai / 1000.0);
	}
	state.counters["ai_ms_per_unit"] = ai;
	state.counters["search_ms_per_unit"] = search;
	state.counters["ai_over_search"] = search > 0 ? ai / search : 0;
	state.counters["units"] = units;
	state.counters["shots"] = shots;
}
BENCHMARK(BM_ContentAiChoicePerUnit)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
