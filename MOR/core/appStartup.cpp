/*
 * Holds the process-wide start-up state and the operations on it: the recursive game lock, the
 * quit request, process exit, and command-line parsing and search. The flags and thread ids are
 * mostly atomics, so loops on different threads can read them without the lock.
 */
#include "MOR/core/appStartup.h"

#include "MOR/core/appRegistry.h"
#include "platform/thread.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace VEX {

CommandLine CommandLineArgs;
std::atomic<int32_t> ExitCode{0};
std::atomic<bool> Exiting{false};
bool InteractiveAssertsOff;
std::atomic<bool> g_Quit{false};
std::atomic<bool> g_Paused{false};
std::atomic<int32_t> g_RenderMode{1}, g_RequestedRenderMode{1};
std::string AppName;
std::string WindowTitle;
platform::ISteamUtils* g_SteamUtils = nullptr;
CGameLock GameLock;

// Owner and depth are written only after the mutex is taken, so the depth needs no atomic of its
// own.
void CGameLock::lock()
{
	m_mutex.lock();
	m_owner.store(platform::CurrentThreadId(), std::memory_order_relaxed);
	++m_depth;
}

bool CGameLock::try_lock()
{
	if (!m_mutex.try_lock())
		return false;
	m_owner.store(platform::CurrentThreadId(), std::memory_order_relaxed);
	++m_depth;
	return true;
}

void CGameLock::unlock()
{
	// The owner is cleared while the mutex is still held; done after the unlock, it could erase
	// the id the next holder had just stored.
	if (--m_depth == 0)
		m_owner.store(0, std::memory_order_relaxed);
	m_mutex.unlock();
}

bool CGameLock::HeldByCurrentThread() const
{
	// Relaxed order is enough: a thread sees its own last store, and no other thread stores this
	// thread's id.
	return m_owner.load(std::memory_order_relaxed) == platform::CurrentThreadId();
}

int32_t CGameLock::ReleaseAll()
{
	if (!HeldByCurrentThread())
		return 0;
	// Copied first because each unlock lowers m_depth. A thread three levels deep unlocks three
	// times and gets 3, to be passed to Reacquire.
	const int32_t levels = m_depth;
	for (int32_t i = 0; i < levels; ++i)
		unlock();
	return levels;
}

void CGameLock::Reacquire(int32_t levels)
{
	for (int32_t i = 0; i < levels; ++i)
		lock();
}

static std::atomic<uint32_t> s_mainThread{0}, s_gameThread{0};

void SetMainThreadId(uint32_t id) { s_mainThread.store(id); }
void SetGameThreadId(uint32_t id) { s_gameThread.store(id); }
uint32_t GetMainThreadId() { return s_mainThread.load(); }
uint32_t GetGameThreadId() { return s_gameThread.load(); }

static std::atomic<bool> s_quitRequested{false};

void RequestQuit() { s_quitRequested.store(true); }
bool IsQuitRequested() { return s_quitRequested.load(); }
// The exchange reads and clears in one step, so two callers cannot both take the same request.
bool TakeQuitRequest() { return s_quitRequested.exchange(false); }

void ExitApp(int32_t code)
{
	// Set before the callbacks, so code they run already sees the process as exiting.
	Exiting.store(true);
	PostMainCallbacks.Fire();
	exit(code);
}

void QuitApp(int32_t code) { ExitApp(code); }

static std::string s_userFolderName;

const std::string& UserFolderName()
{
	// The name is copied once; a later change of AppName shows only after ResetUserFolderName.
	if (s_userFolderName.empty())
		s_userFolderName = AppName;
	return s_userFolderName;
}

void ResetUserFolderName() { s_userFolderName.clear(); }

CommandLine ParsedCommandLine::View()
{
	// Leaves the closing null out of the count, so ParseCommandLine must have run first. The view
	// points into this object and lasts until the next parse or its destruction.
	return {int(m_argv.size()) - 1, m_argv.data(), m_joined.c_str()};
}

void ParseCommandLine(int argc, const char* const* argv, ParsedCommandLine* out)
{
	out->m_buffer.clear();
	out->m_argv.clear();
	out->m_joined.clear();
	// Offsets rather than pointers, since the growing buffer may move. Arguments "-a" and "bc"
	// start at 0 and 3, and join as "-a bc".
	std::vector<size_t> starts;
	for (int i = 1; i < argc; ++i) {
		starts.push_back(out->m_buffer.size());
		for (const char* p = argv[i]; *p; ++p)
			out->m_buffer.push_back(*p);
		out->m_buffer.push_back(0);
		if (i > 1)
			out->m_joined += ' ';
		out->m_joined += argv[i];
	}
	for (size_t start : starts)
		out->m_argv.push_back(out->m_buffer.data() + start);
	out->m_argv.push_back(nullptr);
}

bool HasArgument(const CommandLine& args, const char* text)
{
	for (int i = 0; i < args.argc; ++i)
		if (strcasecmp(args.argv[i], text) == 0)
			return true;
	return false;
}

bool HasArgumentPrefix(const CommandLine& args, const char* prefix)
{
	// Only the prefix's length is compared, so "-TUP=x" matches "-tup=".
	const size_t n = strlen(prefix);
	for (int i = 0; i < args.argc; ++i)
		if (strncasecmp(args.argv[i], prefix, n) == 0)
			return true;
	return false;
}

} // namespace VEX

namespace MOR {
static bool s_tupMode;
bool IsTupMode() { return s_tupMode; }
void SetTupMode(bool on) { s_tupMode = on; }
} // namespace MOR
