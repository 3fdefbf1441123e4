// An engine run that calls every native script function with hostile numbers
// in every argument position (tests/app/scripts/scriptSweep.lua): each call
// comes back within a second and the process stays under 2 GiB.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lua.hpp"
#include "tests/app/appTestSupport.h"
#include "tests/app/flatMapRunSupport.h"

namespace {

// The peak resident size of this process (VmHWM), in KiB.
lua_Integer PeakResidentKiB()
{
	FILE* file = std::fopen("/proc/self/status", "r");
	if (!file)
		return 0;
	char line[256];
	long kib = 0;
	while (std::fgets(line, sizeof line, file))
		if (std::strncmp(line, "VmHWM:", 6) == 0)
			kib = std::strtol(line + 6, nullptr, 10);
	std::fclose(file);
	return kib;
}

void RegisterSweepNatives(lua_State* L)
{
	test::RegisterFlatMapNatives(L);
	lua_register(L, "SweepNowUs", [](lua_State* L) {
		const auto now = std::chrono::steady_clock::now().time_since_epoch();
		lua_pushinteger(L, lua_Integer(std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
		return 1;
	});
	// The function about to be swept, written at once to the file that
	// MIRT_SWEEP_TRACE names: a run that dies or hangs names it last.
	lua_register(L, "SweepMark", [](lua_State* L) {
		static FILE* trace = std::getenv("MIRT_SWEEP_TRACE") ? std::fopen(std::getenv("MIRT_SWEEP_TRACE"), "a") : nullptr;
		if (trace) {
			std::fprintf(trace, "%s\n", lua_tostring(L, 1));
			std::fflush(trace);
		}
		return 0;
	});
	lua_register(L, "SweepResidentKiB", [](lua_State* L) {
		lua_pushinteger(L, PeakResidentKiB());
		return 1;
	});
}

TEST(ScriptSweepSlow, EveryNativeFunctionTakesHostileNumbersInEveryPosition)
{
	const std::string code = test::ReadCheckedScript("tests/app/scripts/scriptSweep.lua");
	ASSERT_FALSE(code.empty());
	test::ScratchHome home{VEX::kAppName};
	// For a trace: MIRT_SWEEP_FROM starts the sweep at a function's name,
	// MIRT_SWEEP_SKIP names functions (a comma after each) to leave out.
	const char* from = std::getenv("MIRT_SWEEP_FROM");
	const char* skip = std::getenv("MIRT_SWEEP_SKIP");
	test::PutEngineTree(home, "MapFolder = '" + home / "map" + "/'\nSweepFrom = '" + (from ? from : "") +
								  "'\nSweepSkip = '" + (skip ? skip : "") + "'\n" + code);
	auto run = [&home] {
		unsetenv("DISPLAY");
		unsetenv("WAYLAND_DISPLAY");
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz sweep natives", RegisterSweepNatives);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("sweep ok\n"),
								 ::testing::Not(::testing::HasSubstr("sweep check failed"))));
	// A run that died wrote its crash report in the logs, which its own end
	// would have shown.
	if (HasFailure() && std::filesystem::exists(test::EngineLogFolder(home)))
		for (const auto& entry : std::filesystem::directory_iterator(test::EngineLogFolder(home))) {
			std::ifstream file(entry.path());
			std::stringstream text;
			text << file.rdbuf();
			std::printf("%s:\n%s\n", entry.path().c_str(), text.str().c_str());
		}
}

} // namespace
