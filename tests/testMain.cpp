// The test binary's entry point.
#include <gtest/gtest.h>

#include <cstdlib>

#include "MOR/core/appConfigCheck.h"

int main(int argc, char** argv)
{
	// Death tests start the binary afresh for their case: a forked copy of this
	// process would inherit the locks and queues of threads that do not exist
	// in the copy, and its exit handlers could wait on them for ever.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// A test build reports config variables defined twice, as a debug build does.
	VEX::g_ReportLuaVarsDefinedTwice = true;
	// Sound plays to SDL2's dummy driver unless the run names another: no
	// test needs a device, and none is heard.
	setenv("SDL_AUDIODRIVER", "dummy", 0);
	testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}
