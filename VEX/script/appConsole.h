// The engine's side of the in-game console: lines collected from any thread,
// queued while the scripts' console cannot be written yet.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "MOR/core/appConfig.h"

struct lua_State;

namespace VEX {

// "LuaConsole": the scripts set it once their console exists.
extern LuaBool LuaConsole;

// Kinds of queued console messages; the flush treats both alike.
enum : int {
	kConsoleLine = 2,   // from the console print functions
	kConsoleLogged = 3, // already logged by its producer
};

struct ConsoleLine {
	std::string text;
	bool flag;
};

// The console can be written directly once the view set exists and the
// scripts have set "LuaConsole".
bool ConsoleIsAvailable();
void ConsoleSetViewSetExists(bool exists);

// The most lines the queue keeps while the console cannot be written: a
// new line beyond them pushes out the oldest.
inline constexpr size_t kMaxQueuedConsoleLines = 1000;

void ConsoleAddLine(const char* text);
void ConsoleQueueMessage(int kind, const char* text);
// Moves the queued messages into the pending lines, in order, when available.
void ConsoleFlushQueue();
// Takes the pending lines (the game thread hands them to the scripts).
std::vector<ConsoleLine> ConsoleTakePendingLines();

// Drains the queue, then adds the text to the console and logs it on the
// "Console" channel; while the console cannot be written, queues it and logs
// it as an error line instead.
void ConsolePrintAndLog(const char* text);
// The same without a log line.
void ConsoleAddOrQueueLine(const char* text);
inline void ConsolePrintNoLog(const char* text) { ConsoleAddOrQueueLine(text); }
// Drains the queue; adds the text to the console with its source reference
// resolved in the log, or queues it while the console cannot be written.
void ConsolePrint(const char* text);
// ConsolePrint of a text formatted into 512 bytes (at most 511 characters).
void ConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Adds the line and logs it on the "Console" channel; a file path with a line
// number in it is logged as "<full path>(<line>)<rest of the text>".
void ConsolePrintWithSource(const char* text);
// Hands the pending lines to the script global AddConsoleLog (text, flag).
void ConsoleDeliverLines(lua_State* L);

} // namespace VEX
