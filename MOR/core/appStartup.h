// Process-wide facts of the start-up that the engine's modules read: the
// command line, the exit code, the mode flags, the quit and render-mode
// flags of the loops, the quit request and the process's end, the
// application's names and the game lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace platform {
class ISteamUtils;
}

namespace VEX {

// The command line after the program's name: the arguments, each a
// zero-terminated text inside one buffer, and the arguments joined with
// single spaces ("" when there are none).
struct CommandLine {
	int argc = 0;
	char** argv = nullptr;
	const char* joined = "";
};
extern CommandLine CommandLineArgs;

// Owns the texts a CommandLine points into.
struct ParsedCommandLine {
	std::vector<char> m_buffer;
	std::vector<char*> m_argv;
	std::string m_joined;
	CommandLine View();
};
// Splits what the entry point received; argv[0], the program, is left out.
void ParseCommandLine(int argc, const char* const* argv, ParsedCommandLine* out);

// An argument equal to the text, or (HasArgumentPrefix) beginning with it,
// compared without regard to ASCII case.
bool HasArgument(const CommandLine& args, const char* text);
bool HasArgumentPrefix(const CommandLine& args, const char* prefix);

// The code the process ends with: 0 unless the scripts set another.
extern std::atomic<int32_t> ExitCode;
// Set by ExitApp and at the end of the main body; read by crash and
// assertion code.
extern std::atomic<bool> Exiting;
// "-no_interactive_asserts" was given.
extern bool InteractiveAssertsOff;

// Set by the main loop on the quit message and by the shutdown.
extern std::atomic<bool> g_Quit;
// Set and cleared by the assertion dialog; the game thread sends Pause and
// Resume with the reason "assert".
extern std::atomic<bool> g_Paused;
// The render modes: 0 "st ui", 1 "ui", 2 "scene", 3 "movie".
extern std::atomic<int32_t> g_RenderMode, g_RequestedRenderMode;

// The quit request: set by the scripts' quit(), it ends the main loop.
void RequestQuit();
bool IsQuitRequested();
// Clears the request and says whether it was set (the message pump turns it
// into a quit message).
bool TakeQuitRequest();

// Ends the process: the exiting flag, the post-main callbacks, then exit
// with the code. Any thread may call it.
[[noreturn]] void ExitApp(int32_t code);
[[noreturn]] void QuitApp(int32_t code);

// The main (window) thread and the game thread as the loops record them; 0
// while none is recorded. The terminal's key state tells them apart.
void SetMainThreadId(uint32_t id);
void SetGameThreadId(uint32_t id);
uint32_t GetMainThreadId();
uint32_t GetGameThreadId();

// The Steam utilities interface kept from start-up; null without the
// service. The shell's Steam layer sets it.
extern platform::ISteamUtils* g_SteamUtils;

// The application's name and window title, set by the application object.
extern std::string AppName;
extern std::string WindowTitle;
// The name of the application's own folder inside the per-user, temporary
// and picture folders: the application name, taken when first needed.
const std::string& UserFolderName();
// Forgets it (the application object's initialisation, and tests).
void ResetUserFolderName();

// The game lock: held by the game thread while scripts run (and by the
// start-up around the autorun); the owner may take it again. A holder that
// waits for another thread lets go of every level it holds and takes them
// back afterwards. Use it as std::lock_guard lock(GameLock).
class CGameLock {
public:
	void lock();
	void unlock();
	bool try_lock();
	// Releases every level the calling thread holds; returns how many (0
	// when it holds none).
	int32_t ReleaseAll();
	void Reacquire(int32_t levels);
	bool HeldByCurrentThread() const;

private:
	std::recursive_mutex m_mutex;
	std::atomic<uint32_t> m_owner{0};
	int32_t m_depth = 0; // written only by the owner
};
extern CGameLock GameLock;

} // namespace VEX

namespace MOR {

// The editor mode chosen by "-tup=" on the command line.
bool IsTupMode();
void SetTupMode(bool on);

} // namespace MOR
