// The SDL backend's pointer, on SDL's offscreen driver with the window's
// mouse events injected into SDL's queue: the pointer is where the window's
// own events last put it. SDL's global mouse state does not follow such
// events, as on X11 it does not follow a pointer moved without raw input.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/window.h"

namespace {

int64_t IgnoreMessages(const platform::Message&) { return 0; }

Uint32 SdlIdOf(const char* title)
{
	for (Uint32 id = 1; id < 64; ++id)
		if (SDL_Window* w = SDL_GetWindowFromID(id); w && strcmp(SDL_GetWindowTitle(w), title) == 0)
			return id;
	return 0;
}

std::vector<platform::Message> Drain()
{
	std::vector<platform::Message> out;
	platform::Message m;
	while (platform::PeekMessage(&m))
		out.push_back(m);
	return out;
}

bool Same(platform::Pos a, platform::Pos b) { return a.x == b.x && a.y == b.y; }

// Fails the child process with a line that says what differed.
void Expect(bool ok, const char* what, platform::Pos got, platform::Pos want)
{
	if (!ok) {
		fprintf(stderr, "%s: (%d, %d), expected (%d, %d)\n", what, got.x, got.y, want.x, want.y);
		std::exit(1);
	}
}

TEST(WindowSdl, ThePointerIsWhereTheWindowsOwnEventsPutIt)
{
	const auto run = [] {
		setenv("DISPLAY", ":offscreen", 1);
		unsetenv("WAYLAND_DISPLAY");
		setenv("SDL_VIDEODRIVER", "offscreen", 1);
		if (platform::InitWindowing(false) != platform::Backend::Sdl) {
			fprintf(stderr, "no SDL video on the offscreen driver\n");
			std::exit(2);
		}
		platform::RegisterWindowClass("pointer", IgnoreMessages);
		platform::WindowHandle window = platform::CreateWindow("pointer", 0, 120, 80, 640, 480);
		platform::SetWindowTitle(window, "pointer");
		const Uint32 id = SdlIdOf("pointer");
		if (!window || !id)
			std::exit(3);
		Drain();

		struct Step {
			const char* what;
			SDL_Event event;
			platform::Msg kind;
			platform::Pos client; // where the event says the pointer is
		};
		SDL_Event motion{}, press{}, wheel{};
		motion.motion = {SDL_MOUSEMOTION, 0, id, 0, 0, 300, 200, 5, 5};
		press.button = {SDL_MOUSEBUTTONDOWN, 0, id, 0, SDL_BUTTON_LEFT, SDL_PRESSED, 1, 0, 40, 50};
		wheel.wheel = {SDL_MOUSEWHEEL, 0, id, 0, 0, 1};
		const Step steps[] = {
			{"a move", motion, platform::Msg::MouseMove, {300, 200}},
			{"a press", press, platform::Msg::ButtonDown, {40, 50}},
			{"a wheel notch", wheel, platform::Msg::MouseWheel, {40, 50}},
		};
		for (const Step& step : steps) {
			SDL_Event e = step.event;
			SDL_PushEvent(&e);
			const platform::Pos want = platform::ClientToScreen(window, step.client);
			platform::Pos told{-1, -1};
			for (const platform::Message& m : Drain())
				if (m.kind == step.kind) // the wheel tells a place on the screen, the others one in the window
					told = step.kind == platform::Msg::MouseWheel ? platform::Pos{m.x, m.y}
																  : platform::ClientToScreen(window, {m.x, m.y});
			Expect(Same(told, want), step.what, told, want);
			const platform::Pos cursor = platform::GetCursorPos();
			Expect(Same(cursor, want), step.what, cursor, want);
		}

		// A warp is seen at once, before SDL reports it.
		platform::SetCursorPos(500, 300);
		Expect(Same(platform::GetCursorPos(), {500, 300}), "a warp", platform::GetCursorPos(), {500, 300});

		platform::ShutdownWindowing();
		std::exit(0);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

} // namespace
