// The AI's game-thread time per unit, through the game itself: the release
// build's engine plays one round of the default content by itself (headless,
// both sides on the AI) and reports the time its choices took per unit
// played, with the combat path search that each choice starts with as the
// baseline. The goal is under 100 ms per unit. Needs `./go build release`.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "mirtPaths.h"

namespace {

const std::string kEngine = std::string(MIRT_SOURCE_ROOT) + "/build/release/mirt";

// The engine's output of one autoplay round in a scratch home.
std::string PlayOneRound()
{
	const std::string home = (std::filesystem::temp_directory_path() / "mirt-ai-bench").string();
	std::filesystem::remove_all(home);
	std::filesystem::create_directories(home);
	const std::string command = "cd '" + std::filesystem::path(kEngine).parent_path().string() +
								"' && unset DISPLAY WAYLAND_DISPLAY && HOME='" + home + "' XDG_DATA_HOME='" + home +
								"/data' '" + kEngine + "' -stdout -autoplay 1 -nosave 2>/dev/null";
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
	double ai = 0, search = 0, units = 0;
	for (auto _ : state) {
		const std::string out = PlayOneRound();
		std::smatch m;
		if (!std::regex_search(out, m, std::regex("mirt autoplay: AI ([0-9.]+) ms per unit \\((\\d+) units\\), of it "
												  "the path search ([0-9.]+) ms"))) {
			state.SkipWithError("the run printed no AI time");
			return;
		}
		ai = std::stod(m[1]);
		units = std::stod(m[2]);
		search = std::stod(m[3]);
		state.SetIterationTime(ai / 1000.0);
	}
	state.counters["ai_ms_per_unit"] = ai;
	state.counters["search_ms_per_unit"] = search;
	state.counters["ai_over_search"] = search > 0 ? ai / search : 0;
	state.counters["units"] = units;
}
BENCHMARK(BM_ContentAiChoicePerUnit)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
