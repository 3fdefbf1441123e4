// Process-wide facts of the start-up that the engine's modules read: the
// command line, tup mode and the game lock.
#pragma once
#include <mutex>

namespace VEX {

// The split command line of the process.
struct CommandLine {
	int argc = 0;
	char** argv = nullptr;
};
extern CommandLine CommandLineArgs;

// Held by the game thread while scripts run (and by the start-up around the
// autorun); the owner may take it again.
extern std::recursive_mutex GameLock;

} // namespace VEX

namespace MOR {

// The editor mode chosen by "-tup=" on the command line.
bool IsTupMode();
void SetTupMode(bool on);

} // namespace MOR
