// Process entry.
#include "MOR/core/appStartup.h"
#include "MOR/core/crDebug.h"
#include "app/appGameApp.h"
#include "app/crDebug.h"
#include "app/crash/appCrash.h"
#include "platform/crash.h"
#include "platform/thread.h"

#include <cstring>
#include <unistd.h>

static int32_t RunAppMain(void*)
{
	VEX::AppMain();
	return 0;
}

// Ctrl-C or a stop request: the quit sequence, as closing the window does.
static void QuitOnSignal()
{
	MOR::LogDebug.Print("Quit requested by a signal.\n");
	VEX::RequestQuit();
}

// A second request while quitting: the process ends at once, with what the
// log holds written out. Other threads may be stuck holding locks, so the
// line is put together by hand and nothing here waits on them.
static void EndOnSignal(int signal)
{
	char line[32] = "Ended by signal ";
	char* end = line + strlen(line);
	if (signal >= 10)
		*end++ = char('0' + signal / 10 % 10);
	*end++ = char('0' + signal % 10);
	memcpy(end, ".\n", 3);
	Debug::DoneAtOnce(line);
	_exit(128 + signal);
}

// The bound of a quit asked for by a signal: the shutdown's own (10 s for the
// scripts' quit sequence, 1 s for the game thread) and a few seconds for the
// teardown after it. A quit still running then is stuck (in a long native
// call, or in a start-up step that never looks at the quit flag): the
// process ends, with what the log holds written out.
constexpr int kSignalledQuitBoundMs = 15000;
constexpr int kStuckQuitExitCode = 255; // as an immediate quit's -1

static void EndOverdueQuit()
{
	Debug::DoneAtOnce("The quit did not end within the shutdown's bound; the process ends.\n");
	_exit(kStuckQuitExitCode);
}

int main(int argc, char** argv)
{
	platform::WatchTerminationSignals(QuitOnSignal, EndOnSignal, kSignalledQuitBoundMs, EndOverdueQuit);
	MOR::SetThreadName("Render", platform::CurrentThreadId());
	static VEX::ParsedCommandLine commandLine; // the joined text lives for the whole run
	VEX::ParseCommandLine(argc, argv, &commandLine);
	VEX::CommandLineArgs = commandLine.View();
	VEX::InteractiveAssertsOff = VEX::HasArgument(VEX::CommandLineArgs, "-no_interactive_asserts");
	MOR::CallWithCrashGuard(RunAppMain, nullptr, nullptr);
	return VEX::ExitCode.load();
}
