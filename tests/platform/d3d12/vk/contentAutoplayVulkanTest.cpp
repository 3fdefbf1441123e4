// The engine plays the default content by itself, headless on the processor
// driver under the validation layer: autoplay runs of a few turns end with a
// consistent summary and no error, and two runs of one seed, one of them
// saved and loaded in the middle of a turn while a unit walks, give the same
// sync hash log and the same summary but for its saves and loads and frames;
// a third run, a fresh process that loads that save, plays the rest of the
// same game.
#include "tests/app/appTestSupport.h"
#include "tests/app/engineRunSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "mirtPaths.h"

namespace {

const std::string kBuildFolder = std::filesystem::path(MIRT_EXECUTABLE).parent_path().string();

struct Autoplay {
	test::EngineRun run;
	std::smatch summary; // turns, moves, shots, hits, standing A, B, saves, loads, frames, errors
	std::string line;
	std::string hashLog;
};

std::string ReadFile(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Autoplay Play(const test::ScratchHome& home, const std::string& name, const std::string& switches)
{
	Autoplay play;
	const std::string log = home / (name + ".hash");
	test::EngineProcess process(kBuildFolder, "-autoplay 2 -seed 17 -hashlog '" + log + "' " + switches);
	play.run = process.Finish(600);
	static const std::regex kSummary("mirt autoplay: turns (\\d+), moves (\\d+), shots (\\d+), hits (\\d+), standing "
									 "(\\d+)/(\\d+), saves (\\d+), loads (\\d+), frames (\\d+), errors (\\d+)\n");
	if (std::regex_search(play.run.out, play.summary, kSummary))
		play.line = play.summary.str(1) + " " + play.summary.str(2) + " " + play.summary.str(3) + " " +
					play.summary.str(4) + " " + play.summary.str(5) + "/" + play.summary.str(6);
	play.hashLog = ReadFile(log);
	return play;
}

TEST(ContentAutoplay, RunsOfOneSeedPlayTheSameGameSavedAndLoadedOrNot)
{
	test::ScratchHome home;
	const Autoplay straight = Play(home, "straight", "-nosave");
	const Autoplay loaded = Play(home, "loaded", "");
	const Autoplay resumed = Play(home, "resumed", "-load saves:/Autoplay.sav");
	for (const Autoplay* play : {&straight, &loaded, &resumed}) {
		EXPECT_EQ(play->run.code, 0) << play->run.out << play->run.errors;
		EXPECT_EQ(play->run.errors.find("vulkan validation"), std::string::npos) << play->run.errors;
		ASSERT_FALSE(play->line.empty()) << play->run.out;
		EXPECT_EQ(play->summary.str(1), "2") << play->run.out;
		EXPECT_GT(std::stoi(play->summary.str(2)), 0) << play->run.out; // units moved
		EXPECT_GT(std::stoi(play->summary.str(9)), 0);
		EXPECT_EQ(play->summary.str(10), "0") << play->run.out;
		// The first look's summary stays before the autoplay's.
		EXPECT_NE(play->run.out.find("mirt: frames "), std::string::npos);
	}
	EXPECT_EQ(straight.summary.str(7) + straight.summary.str(8), "00");
	EXPECT_EQ(loaded.summary.str(7) + loaded.summary.str(8), "11") << loaded.run.out;
	EXPECT_EQ(resumed.summary.str(7) + resumed.summary.str(8), "01") << resumed.run.out;
	static const std::regex kWalking("saved in turn 2 of side 1 at \\d+ ms of game time, [1-9]\\d* units walking");
	EXPECT_TRUE(std::regex_search(loaded.run.out, kWalking)) << loaded.run.out;
	EXPECT_EQ(straight.line, loaded.line);
	EXPECT_EQ(straight.line, resumed.line);
	EXPECT_NE(straight.hashLog.find("TurnStarted"), std::string::npos) << straight.hashLog;
	EXPECT_EQ(straight.hashLog, loaded.hashLog);
	// The resumed run's log is the rest of the game's from the save on.
	ASSERT_NE(resumed.hashLog.find("TurnStarted"), std::string::npos) << resumed.hashLog;
	EXPECT_NE(resumed.hashLog.find("UnitMoved"), std::string::npos) << "the loaded units move: " << resumed.hashLog;
	ASSERT_LT(resumed.hashLog.size(), straight.hashLog.size());
	EXPECT_EQ(straight.hashLog.substr(straight.hashLog.size() - resumed.hashLog.size()), resumed.hashLog);

	// A screenshot at each turn's start: two rounds of two sides.
	for (const char* shot : {"mirt-autoplay-turn-1-side-1.png", "mirt-autoplay-turn-2-side-2.png"}) {
		bool found = false;
		for (const auto& entry : std::filesystem::recursive_directory_iterator(home / ""))
			found = found || entry.path().filename() == shot;
		EXPECT_TRUE(found) << shot;
	}
}

} // namespace
