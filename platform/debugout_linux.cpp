#include "platform/debugout.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {

static std::atomic<DebugOutputSink> s_sink{nullptr};

void SetDebugOutputSink(DebugOutputSink sink) { s_sink.store(sink); }

bool IsDebuggerAttached()
{
	FILE* f = fopen("/proc/self/status", "r");
	if (!f)
		return false;
	char line[256];
	bool attached = false;
	while (fgets(line, sizeof line, f)) {
		if (strncmp(line, "TracerPid:", 10) == 0) {
			attached = atoi(line + 10) != 0;
			break;
		}
	}
	fclose(f);
	return attached;
}

// Decided once: attaching a debugger later is not noticed, as a cheap check
// per line matters more than that case.
static bool Listening()
{
	static const bool listening = [] {
		const char* env = getenv("MIRT_DEBUG_OUTPUT");
		if (env && *env && strcmp(env, "0") != 0)
			return true;
		return IsDebuggerAttached();
	}();
	return listening;
}

void OutputDebugA(const char* text)
{
	if (DebugOutputSink sink = s_sink.load()) {
		sink(text, false);
		return;
	}
	if (Listening())
		fputs(text, stderr);
}

// UTF-16 back to UTF-8 for the terminal; units are encoded one by one, like
// the engine's own converter (no surrogate pairing).
static std::string Utf16Units(const char16_t* text)
{
	std::string out;
	for (; *text; ++text) {
		unsigned u = *text;
		if (u < 0x80) {
			out += char(u);
		} else if (u < 0x800) {
			out += char(0xC0 | (u >> 6));
			out += char(0x80 | (u & 0x3F));
		} else {
			out += char(0xE0 | (u >> 12));
			out += char(0x80 | ((u >> 6) & 0x3F));
			out += char(0x80 | (u & 0x3F));
		}
	}
	return out;
}

void OutputDebugW(const char16_t* text)
{
	DebugOutputSink sink = s_sink.load();
	if (!sink && !Listening())
		return;
	std::string utf8 = Utf16Units(text);
	if (sink)
		sink(utf8.c_str(), true);
	else
		fputs(utf8.c_str(), stderr);
}

} // namespace platform
