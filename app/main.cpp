// Process entry.
#include "MOR/crDebug.h"
#include "MOR/crSystem.h"
#include "app/appRegistry.h"
#include "platform/thread.h"

int main(int /*argc*/, char** /*argv*/)
{
	MOR::SetThreadName("Render", platform::CurrentThreadId());
	// No log file is opened yet: the log goes to standard output.
	MOR::SetLogStdoutEcho(true);
	VEX::PreMainCallbacks.Fire();
	MOR::LogDebug.Print("Mirt engine: %d script modules registered, user language %s", VEX::g_LuaModules.m_count,
						MOR::GetUserLanguage().c_str());
	VEX::PostMainCallbacks.Fire();
	Debug::Done();
	return 0;
}
