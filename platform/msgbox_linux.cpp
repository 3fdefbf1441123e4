#include "platform/msgbox.h"

#include <SDL2/SDL.h>

#include <string>
#include <vector>

namespace platform {

namespace {
// Each byte is one character (as the dialog's text is built): bytes above
// 0x7F become their two-byte UTF-8 forms.
std::string ByteText(const char* text)
{
	std::string out;
	for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
		if (*p < 0x80) {
			out += char(*p);
		} else {
			out += char(0xC0 | (*p >> 6));
			out += char(0x80 | (*p & 0x3F));
		}
	}
	return out;
}
} // namespace

int32_t ShowMessageBoxWithButtons(const char* caption, const char* text, const MessageBoxButton* buttons, int count)
{
	std::vector<SDL_MessageBoxButtonData> data(static_cast<size_t>(count));
	for (int i = 0; i < count; ++i)
		data[size_t(i)] = {0, buttons[i].id, buttons[i].text};
	const std::string body = ByteText(text);
	SDL_MessageBoxData box{};
	box.flags = SDL_MESSAGEBOX_ERROR;
	box.title = caption;
	box.message = body.c_str();
	box.numbuttons = count;
	box.buttons = data.data();
	for (;;) {
		int chosen = -1;
		if (SDL_ShowMessageBox(&box, &chosen) != 0)
			return -1;
		if (chosen >= 0)
			return chosen;
		// Closed without a button: the box asks again.
	}
}

} // namespace platform
