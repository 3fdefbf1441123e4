// Process entry.
#include "MOR/core/crDebug.h"
#include "app/appGameApp.h"
#include "app/appStartup.h"
#include "app/crDebug.h"
#include "app/crash/appCrash.h"
#include "platform/crash.h"
#include "platform/thread.h"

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

// A second request while quitting: the log is written out and the process
// ends at once.
static void EndOnSignal(int signal)
{
	MOR::LogDebug.Print("Ended by signal %d.\n", signal);
	Debug::Done();
	_exit(128 + signal);
}

int main(int argc, char** argv)
{
	platform::WatchTerminationSignals(QuitOnSignal, EndOnSignal);
	MOR::SetThreadName("Render", platform::CurrentThreadId());
	static VEX::ParsedCommandLine commandLine; // the joined text lives for the whole run
	VEX::ParseCommandLine(argc, argv, &commandLine);
	VEX::CommandLineArgs = commandLine.View();
	VEX::InteractiveAssertsOff = VEX::HasArgument(VEX::CommandLineArgs, "-no_interactive_asserts");
	MOR::CallWithCrashGuard(RunAppMain, nullptr, nullptr);
	return VEX::ExitCode.load();
}
