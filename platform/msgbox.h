// A modal message box with buttons of the caller's choice, on the display.
#pragma once
#include <cstdint>

namespace platform {

struct MessageBoxButton {
	int32_t id;
	const char* text;
};

// Shows the text (8-bit bytes, each its own character) under the caption and
// waits for a button; its id, or -1 when no box could be shown. The window
// close and Escape choose nothing, so the box stays until a button is used.
int32_t ShowMessageBoxWithButtons(const char* caption, const char* text, const MessageBoxButton* buttons, int count);

} // namespace platform
