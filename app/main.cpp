// Process entry.
#include "MOR/crDebug.h"
#include "app/appCrash.h"
#include "app/appGameApp.h"
#include "app/appStartup.h"
#include "platform/debugout.h"
#include "platform/thread.h"

static int32_t RunAppMain(void*)
{
	VEX::AppMain();
	return 0;
}

int main(int argc, char** argv)
{
	MOR::SetThreadName("Render", platform::CurrentThreadId());
	static VEX::ParsedCommandLine commandLine; // the joined text lives for the whole run
	VEX::ParseCommandLine(argc, argv, &commandLine);
	VEX::CommandLineArgs = commandLine.View();
	VEX::InteractiveAssertsOff = VEX::HasArgument(VEX::CommandLineArgs, "-no_interactive_asserts");
	if (platform::IsDebuggerAttached())
		RunAppMain(nullptr);
	else
		MOR::CallWithCrashGuard(RunAppMain, nullptr, nullptr);
	return VEX::ExitCode.load();
}
