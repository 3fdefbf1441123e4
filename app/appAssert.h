// The ignored-errors set: texts the user chose to ignore in the error dialog.
#pragma once

namespace MOR {

// True when the text (compared byte for byte) has been ignored.
bool IsErrorIgnored(const char* text);
// Adds the text to the set (the dialog's ignore choice).
void IgnoreError(const char* text);
// Empties the set.
void ClearIgnoredErrors();

// The interactive error dialog: true when the user chooses to debug. Dialogs
// are not offered in this build ("-no_interactive_asserts" is the only mode),
// so it answers false at once.
bool ShowErrorDialog(const char* text, const char* callStack);

} // namespace MOR
