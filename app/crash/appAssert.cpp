/*
 * Holds up the thread that raised a script error until a button is chosen, then acts on the
 * answer. ShowAssertDialog, registered by a static object's constructor, refuses while a crash is
 * handled, dialogs are switched off or another one is open. Otherwise it flushes the log, records
 * the message under s_lastLock, stills the pads and asks the responder; its result says whether to
 * start the debugger.
 */
#include "app/crash/appAssert.h"

#include "MOR/core/appConfig.h"
#include "MOR/core/appStartup.h"
#include "MOR/core/crDebug.h"
#include "VEX/script/luaThreads.h"
#include "app/appGameApp.h"
#include "app/crDebug.h"
#include "app/crash/appCrash.h"
#include "app/input/appXInput.h"
#include "platform/msgbox.h"
#include "platform/window.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace MOR {

namespace {
std::atomic<bool> s_dialogOpen;
std::mutex s_lastLock;
bool s_shown;
std::string s_lastText;
int32_t s_lastTime;
std::atomic<AssertResponder> s_responder;

int32_t ShowMessageBoxResponder(const char* caption, const char* text)
{
	if (platform::CurrentBackend() != platform::Backend::Sdl)
		return -1;
	static const platform::MessageBoxButton kButtons[] = {
		{kAssertDebug, "Debug"}, {kAssertAbort, "Abort"}, {kAssertIgnore, "Ignore"}, {kAssertIgnoreAll, "Ignore All"}};
	return platform::ShowMessageBoxWithButtons(caption, text, kButtons, 4);
}

// Rumble stops while the dialog waits.
void StopPadMotors()
{
	if (CXInput* pads = g_XInput.get())
		for (uint32_t pad = 0; pad < pads->GetMaxControllers(); ++pad)
			pads->SetVibration(pad, 0, 0);
}
} // namespace

void SetAssertResponder(AssertResponder responder) { s_responder.store(responder); }

bool GetLastAssert(std::string* text, int32_t* realTime)
{
	std::lock_guard lock(s_lastLock);
	if (!s_shown)
		return false;
	*text = s_lastText;
	*realTime = s_lastTime;
	return true;
}

namespace {

bool ShowAssertDialog(const char* text, const char* callStack)
{
	if (IsCrashInProgress() || VEX::InteractiveAssertsOff || !VEX::g_AllowAssertDialog)
		return false;
	// The exchange lets a single caller through. A failure raised while the dialog waits gets
	// false at once, the same answer as Ignore.
	if (s_dialogOpen.exchange(true))
		return false;
	const AssertResponder responder = s_responder.load() ? s_responder.load() : ShowMessageBoxResponder;
	if (Debug::FlushLog() != 0) {
		if (FILE* file = GetLogFile())
			fflush(file);
		fflush(stdout);
	}
	{
		// This scope ends before the responder runs, so GetLastAssert can read the text while the
		// dialog still waits.
		std::lock_guard lock(s_lastLock);
		s_shown = true;
		s_lastText = std::string(text) + "\n\n" + callStack;
		s_lastTime = VEX::RealTime();
	}
	StopPadMotors();
	char shown[512];
	snprintf(shown, sizeof shown, "Assert Info:\n%s\n\nCallStack:\n%s", text, callStack); // cut at 511 bytes
	const int32_t answer = responder("Assert failed", shown);
	bool debug = false;
	switch (answer) {
	case kAssertAbort:
		SetCrashInProgress();
		s_dialogOpen.store(false);
		VEX::ExitApp(1); // a failure, not a normal end
	case kAssertIgnoreAll:
		IgnoreError(text);
		break;
	case kAssertDebug:
		debug = true;
		break;
	// Ignore lands here, and so does the -1 of a responder that could show nothing.
	default:
		break;
	}
	s_dialogOpen.store(false);
	return debug;
}

struct InstallAssertDialog {
	InstallAssertDialog() { SetErrorDialog(ShowAssertDialog); }
} s_installAssertDialog;

} // namespace

} // namespace MOR
