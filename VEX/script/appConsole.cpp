#include "VEX/script/appConsole.h"

#include "MOR/core/appConfig.h"
#include "MOR/core/crDebug.h"
#include "MOR/fs/fsPath.h"
#include "VEX/script/luaCall.h"
#include "lua.hpp"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>

namespace VEX {

LuaBool LuaConsole("LuaConsole", false);

namespace {
struct QueuedMessage {
	int kind;
	std::string text;
};

std::mutex s_pendingLock;
std::vector<ConsoleLine>* s_pending; // created on first use: any static initialiser may log
std::mutex s_consoleQueueLock;
std::list<QueuedMessage>* s_queue;
std::atomic<bool> s_viewSetExists;

// The lines of the log's console channels: added, or queued as already
// logged while the console cannot be written.
void AddLoggedLine(const char* text)
{
	ConsoleFlushQueue();
	if (ConsoleIsAvailable())
		ConsoleAddLine(text);
	else
		ConsoleQueueMessage(kConsoleLogged, text);
}

struct InstallLogSink {
	InstallLogSink() { MOR::SetLogConsoleSink(AddLoggedLine); }
} s_installLogSink;
} // namespace

bool ConsoleIsAvailable() { return s_viewSetExists.load(std::memory_order_relaxed) && LuaConsole.m_value; }

void ConsoleSetViewSetExists(bool exists) { s_viewSetExists.store(exists); }

void ConsoleAddLine(const char* text)
{
	std::lock_guard<std::mutex> guard(s_pendingLock);
	if (!s_pending)
		s_pending = new std::vector<ConsoleLine>();
	s_pending->push_back({text, true});
}

void ConsoleQueueMessage(int kind, const char* text)
{
	std::lock_guard<std::mutex> guard(s_consoleQueueLock);
	if (!s_queue)
		s_queue = new std::list<QueuedMessage>();
	// Scripts that never make a console (a headless game) would keep every
	// line for ever: the queue holds the newest ones, as a console's history
	// would. Each line is in the log already.
	if (s_queue->size() >= kMaxQueuedConsoleLines)
		s_queue->pop_front();
	s_queue->push_back({kind, text});
}

void ConsoleFlushQueue()
{
	if (!ConsoleIsAvailable())
		return;
	std::lock_guard<std::mutex> guard(s_consoleQueueLock);
	if (!s_queue)
		return;
	while (!s_queue->empty()) {
		ConsoleAddLine(s_queue->front().text.c_str());
		s_queue->pop_front();
	}
}

std::vector<ConsoleLine> ConsoleTakePendingLines()
{
	std::lock_guard<std::mutex> guard(s_pendingLock);
	std::vector<ConsoleLine> lines;
	if (s_pending)
		lines.swap(*s_pending);
	return lines;
}

void ConsolePrintAndLog(const char* text)
{
	ConsoleFlushQueue();
	if (ConsoleIsAvailable()) {
		ConsoleAddLine(text);
		if (MOR::LogConsole.m_enabled)
			MOR::LogConsole.Print("%s", text);
	} else {
		ConsoleQueueMessage(kConsoleLogged, text);
		MOR::LogConsole.PrintError("%s", text);
	}
}

void ConsolePrintWithSource(const char* text)
{
	ConsoleAddLine(text);
	std::string path;
	int line = 0;
	const char* end = nullptr;
	const char* start = MOR::FindSourceReference(text, &path, &line, &end);
	if (!start) {
		if (MOR::LogConsole.m_enabled)
			MOR::LogConsole.Print("%s", text);
		return;
	}
	// The message is the text without its reference.
	char message[4000];
	snprintf(message, sizeof message, "%.*s%s", int(start - text), text, end);
	bool exists = false;
	if (!path.empty() && path[0] != ':' && !FS::FileExists(path.c_str(), &exists) && exists)
		path = MOR::ResolveNativePath(path.c_str());
	if (MOR::LogConsole.m_enabled)
		MOR::LogConsole.Print("%s(%d)%s", path.c_str(), line, message);
}

void ConsolePrint(const char* text)
{
	ConsoleFlushQueue();
	if (ConsoleIsAvailable()) {
		ConsolePrintWithSource(text);
		return;
	}
	ConsoleQueueMessage(kConsoleLine, text);
	if (MOR::LogConsole.m_enabled)
		MOR::LogConsole.Print("%s", text);
}

void ConsolePrintf(const char* format, ...)
{
	char text[512];
	va_list args;
	va_start(args, format);
	vsnprintf(text, sizeof text, format, args);
	va_end(args);
	text[sizeof text - 1] = 0;
	ConsolePrint(text);
}

void ConsoleAddOrQueueLine(const char* text)
{
	ConsoleFlushQueue();
	if (ConsoleIsAvailable())
		ConsoleAddLine(text);
	else
		ConsoleQueueMessage(kConsoleLine, text);
}

void ConsoleDeliverLines(lua_State* L)
{
	// A script error inside AddConsoleLog prints to the console again: the
	// lines it adds wait for the next delivery.
	static std::mutex reentry;
	std::unique_lock<std::mutex> guard(reentry, std::try_to_lock);
	if (!guard.owns_lock())
		return;
	for (const ConsoleLine& line : ConsoleTakePendingLines()) {
		const int top = lua_gettop(L);
		LuaGetFunction(L, nullptr, "AddConsoleLog");
		lua_pushstring(L, line.text.c_str());
		lua_pushboolean(L, line.flag);
		LuaCallFunction(L, "AddConsoleLog", 2, 0, 0);
		lua_settop(L, top);
	}
}

} // namespace VEX
