// The assert dialog: the program's interactive error box, shown for script
// failures a developer may want to debug. Debug starts the script debugger,
// Abort ends the program, Ignore goes on, Ignore All goes on and silences
// that message for the rest of the run. It is the error dialog the engine
// shows through (MOR/core/crErrorDialog.h), installed before main.
#pragma once
#include <cstdint>
#include <string>

#include "MOR/core/crErrorDialog.h"

namespace MOR {

// The dialog's buttons, by the ids the dialog ends with.
enum AssertButton : int32_t {
	kAssertAbort = 3,
	kAssertIgnore = 5,
	kAssertIgnoreAll = 4666,
	kAssertDebug = 4667,
};
// Shows the dialog's text ("Assert Info:\n...", at most 511 bytes) under
// the caption and returns the button chosen; a negative answer means
// nothing could be shown. The default shows a message box when there is a
// display and answers -1 without one; tests set their own.
using AssertResponder = int32_t (*)(const char* caption, const char* text);
void SetAssertResponder(AssertResponder responder); // null: the default

// What the last dialog showed: the message, "\n\n" and the details, and the
// script real time then; false before the first dialog.
bool GetLastAssert(std::string* text, int32_t* realTime);

} // namespace MOR
