// The error dialog: the program's interactive error box for script
// failures a developer may want to debug, which the shell installs before
// main; and the set of messages the user chose to ignore for the run.
#pragma once

namespace MOR {

// True when the text (compared byte for byte) has been ignored.
bool IsErrorIgnored(const char* text);
// Adds the text to the set (the dialog's Ignore All).
void IgnoreError(const char* text);
// Empties the set.
void ClearIgnoredErrors();

// The dialog: true when the user chose Debug, false in every other case,
// including when nothing was shown (a crash or Abort before, a dialog
// already open, interactive asserts off, "config.LuaErrorMessage" false, or
// no way to show one, or no dialog installed).
bool ShowErrorDialog(const char* text, const char* callStack);

using ErrorDialogFn = bool (*)(const char* text, const char* callStack);
void SetErrorDialog(ErrorDialogFn dialog);

} // namespace MOR
