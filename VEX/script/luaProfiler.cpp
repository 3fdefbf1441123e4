// Module "luaProfiler". Everything runs on the thread that runs the scripts;
// the records are process-wide and take no lock.
#include "VEX/script/luaProfiler.h"

#include <algorithm>
#include <cstdarg>
#include <charconv>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "MOR/core/appRegistry.h"
#include "MOR/fs/fsPath.h"
#include "MOR/streams/crPersist.h"
#include "lua.hpp"
#include "lua/luaCore.h"
#include "platform/clock.h"

namespace VEX {

namespace {

constexpr char kStoppedAlready[] = "the profiler is stopped already";
constexpr char kStartedAlready[] = "the profiler is started already";
constexpr char kReportFile[] = "profile.html";

struct LuaProfilerFunction {
	std::string m_source;
	std::string m_name;
	int32_t m_lineDefined;
	int64_t m_total = 0;
	int64_t m_local = 0;
	int64_t m_maxLocal = 0;
	int64_t m_maxTotal = 0;
	int32_t m_calls = 0;
};

struct LuaProfilerFrame {
	LuaProfilerFunction* m_function;
	int64_t m_total = 0;
	int64_t m_local = 0;
};

struct LuaProfilerThread {
	std::vector<LuaProfilerFrame> m_frames;
	// Frames of each function on this thread's stack: only the outermost
	// activation adds to a function's total, so recursion counts once.
	std::unordered_map<LuaProfilerFunction*, int32_t> m_active;
};

struct KeyHash {
	using is_transparent = void;
	size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Profiler {
	bool m_profiling = false;
	int64_t m_last = 0; // the counter at the end of the last event
	// By source key and line defined, joined into one text.
	std::unordered_map<std::string, std::unique_ptr<LuaProfilerFunction>, KeyHash, std::equal_to<>> m_functions;
	std::unordered_map<lua_State*, std::unique_ptr<LuaProfilerThread>> m_threads;
	// The last thread looked up: events come in runs on one thread.
	lua_State* m_lastState = nullptr;
	LuaProfilerThread* m_lastThread = nullptr;
	std::string m_key; // reused, so a lookup allocates nothing
};

Profiler s_profiler;

int64_t Counter() { return int64_t(platform::PerfCounter()); }

LuaProfilerFunction* FindFunction(const char* source, const char* name, int32_t lineDefined)
{
	// Native functions and main chunks share their source text: their
	// names keep them apart.
	std::string& key = s_profiler.m_key;
	key.assign(source ? source : "");
	if (lineDefined <= 0)
		key += name ? name : "?";
	char line[16];
	key += '\n';
	key.append(line, std::to_chars(line, line + sizeof line, lineDefined).ptr);
	if (const auto it = s_profiler.m_functions.find(std::string_view(key)); it != s_profiler.m_functions.end())
		return it->second.get();
	auto function = std::make_unique<LuaProfilerFunction>();
	function->m_source = source ? source : "";
	function->m_name = name ? name : "unknown name";
	function->m_lineDefined = lineDefined;
	return s_profiler.m_functions.emplace(key, std::move(function)).first->second.get();
}

void PushFrame(LuaProfilerThread& thread, LuaProfilerFunction* function)
{
	++thread.m_active[function];
	thread.m_frames.push_back({function});
}

// The thread's record; a new one is filled from the thread's script stack,
// outermost first, down to level `from`.
LuaProfilerThread& GetThread(lua_State* L, int from)
{
	if (L == s_profiler.m_lastState)
		return *s_profiler.m_lastThread;
	std::unique_ptr<LuaProfilerThread>& slot = s_profiler.m_threads[L];
	if (!slot) {
		slot = std::make_unique<LuaProfilerThread>();
		slot->m_frames.reserve(32);
		lua_Debug ar;
		int depth = 0;
		while (lua_getstack(L, depth, &ar))
			++depth;
		for (int level = depth - 1; level >= from; --level) {
			if (lua_getstack(L, level, &ar) && lua_getinfo(L, "nS", &ar))
				PushFrame(*slot, FindFunction(ar.source, ar.name, ar.linedefined));
		}
	}
	s_profiler.m_lastState = L;
	s_profiler.m_lastThread = slot.get();
	return *slot;
}

// Charges the time since the last event to the thread's running frame.
void ChargeTop(LuaProfilerThread& thread, int64_t now)
{
	if (thread.m_frames.empty())
		return;
	LuaProfilerFrame& top = thread.m_frames.back();
	top.m_total += now - s_profiler.m_last;
	top.m_local += now - s_profiler.m_last;
}

void LuaProfilerEnter(lua_State* L, const char* source, const char* name, int32_t lineDefined)
{
	const int64_t now = Counter();
	LuaProfilerThread& thread = GetThread(L, 1);
	ChargeTop(thread, now); // the caller ran until now
	LuaProfilerFunction* function = FindFunction(source, name, lineDefined);
	PushFrame(thread, function);
	++function->m_calls;
	s_profiler.m_last = Counter(); // the profiler's own time is charged to nobody
}

void LeaveFrame(LuaProfilerThread& thread, int64_t now)
{
	// A return the rebuilt stack does not know of (it was shallower than the
	// script stack) has no frame to close.
	if (thread.m_frames.empty())
		return;
	ChargeTop(thread, now);
	const LuaProfilerFrame frame = thread.m_frames.back();
	LuaProfilerFunction& function = *frame.m_function;
	function.m_maxLocal = std::max(function.m_maxLocal, frame.m_local);
	function.m_local += frame.m_local;
	int32_t& active = thread.m_active[&function];
	if (active <= 1) {
		function.m_maxTotal = std::max(function.m_maxTotal, frame.m_total);
		function.m_total += frame.m_total;
	}
	--active;
	thread.m_frames.pop_back();
	if (!thread.m_frames.empty())
		thread.m_frames.back().m_total += frame.m_total;
}

void LuaProfilerLeave(lua_State* L)
{
	LeaveFrame(GetThread(L, 0), Counter());
	s_profiler.m_last = Counter();
}

void LuaProfilerHook(lua_State* L, lua_Debug* ar)
{
	if (!s_profiler.m_profiling) {
		lua_sethook(L, nullptr, 0, 0);
		return;
	}
	// Tail calls run in the frame of the function that made them.
	if (ar->event == LUA_HOOKCALL) {
		lua_getinfo(L, "nS", ar);
		LuaProfilerEnter(L, ar->source, ar->name, ar->linedefined);
	} else if (ar->event == LUA_HOOKRET) {
		LuaProfilerLeave(L);
	}
}

void InstallHook(lua_State* L) { lua_sethook(L, LuaProfilerHook, LUA_MASKCALL | LUA_MASKRET, 0); }

// Charges the time until now to the thread's running function, before a
// resume hands the time to a coroutine or a yield hands it back.
void ChargeSwitch(lua_State* L, lua_State* coroutine)
{
	const int64_t now = Counter();
	LuaProfilerThread& thread = GetThread(L, 0);
	if (coroutine)
		GetThread(coroutine, 0);
	// GetThread of the coroutine moved the cache; the reference stays valid.
	ChargeTop(thread, now);
	s_profiler.m_last = Counter();
}

// --- The coroutine functions ---------------------------------------------------------

int LuaProfilerCoCreate(lua_State* L)
{
	luaL_argcheck(L, lua_type(L, 1) == LUA_TFUNCTION && !lua_iscfunction(L, 1), 1, "Lua function expected");
	lua_State* coroutine = lua_newthread(L);
	InstallHook(coroutine);
	lua_pushvalue(L, 1);
	lua_xmove(L, coroutine, 1);
	return 1;
}

// Resumes with narg arguments from L's top; the results (or the error
// value) moved to L, their count, or -1 on failure.
int Resume(lua_State* L, lua_State* coroutine, int narg)
{
	if (!lua_checkstack(coroutine, narg)) {
		lua_pushliteral(L, "too many arguments to resume");
		return -1;
	}
	if (lua_status(coroutine) == LUA_OK && lua_gettop(coroutine) == 0) {
		lua_pushliteral(L, "cannot resume dead coroutine");
		return -1;
	}
	InstallHook(coroutine);
	if (s_profiler.m_profiling)
		ChargeSwitch(L, coroutine);
	lua_xmove(L, coroutine, narg);
	const int status = lua_resume(coroutine, L, narg);
	if (status != LUA_OK && status != LUA_YIELD) {
		lua_xmove(coroutine, L, 1);
		return -1;
	}
	const int results = lua_gettop(coroutine);
	if (!lua_checkstack(L, results + 1)) {
		lua_pop(coroutine, results);
		lua_pushliteral(L, "too many results to resume");
		return -1;
	}
	lua_xmove(coroutine, L, results);
	return results;
}

int LuaProfilerCoResume(lua_State* L)
{
	lua_State* coroutine = lua_tothread(L, 1);
	luaL_argcheck(L, coroutine, 1, "coroutine expected");
	const int results = Resume(L, coroutine, lua_gettop(L) - 1);
	if (results < 0) {
		lua_pushboolean(L, 0);
		lua_insert(L, -2);
		return 2;
	}
	lua_pushboolean(L, 1);
	lua_insert(L, -(results + 1));
	return results + 1;
}

// Holds nothing with a destructor when it yields, so the yield may jump.
int LuaProfilerCoYield(lua_State* L)
{
	if (s_profiler.m_profiling)
		ChargeSwitch(L, nullptr);
	return lua_yield(L, lua_gettop(L));
}

// --- The report ----------------------------------------------------------------------

struct LuaProfilerRow {
	std::string m_name;
	int64_t m_maxLocal, m_maxTotal, m_local, m_total;
	int32_t m_calls;
};

class Page {
public:
	void Add(std::string_view text) { m_text.append(text); }
	void Format(const char* format, ...) __attribute__((format(printf, 2, 3)))
	{
		char text[512];
		va_list args;
		va_start(args, format);
		const int n = vsnprintf(text, sizeof text, format, args);
		va_end(args);
		m_text.append(text, size_t(std::clamp(n, 0, int(sizeof text) - 1)));
	}
	void TimeCell(int64_t counts, uint64_t frequency)
	{
		char value[64];
		FormatProfilerTime(counts, frequency, value, sizeof value);
		Add("\t\t\t<td align = \"right\">\n\t\t\t");
		Add(value);
		Add("\n\t\t\t</td>\n");
	}
	const std::string& Text() const { return m_text; }

private:
	std::string m_text;
};

constexpr char kHead[] =
	"\t<head>\n\t\t<style type=\"text/css\">\n\t\t\tbody { font-family: Tahoma; font-size: 9pt; background-color: "
	"white; } table { font-family: Tahoma; font-size: 9pt; text-align=\"center\"; border: 1px solid; "
	"border-collapse: collapse; border-color: #333; } td { border: 1px solid;  border-color: #333;} th{ "
	"font-size: 11 pt; background-color: #EEEEEE; border-color: #333; }th.alleft { text-align=\"left\"; "
	"}</style>\n\t</head>\n";
constexpr char kLinks[] = "<a href = \"#C\" >C functions  </a> <br/> <a href = \"#lua_local\" >lua script:local "
						  "time  </a> <br/> <a href = \"#lua_total\" >lua script:total time</a><br/>";
constexpr char kSeparator[] = "<br/><hr/><br/>\n";

void WriteTable(Page& page, const char* title, const std::vector<LuaProfilerRow>& rows, bool totals, int64_t sum,
				uint64_t frequency)
{
	page.Add("\t<table width=\"100%\" border=\"1\" cellpadding=\"2\">\n"
			 "\t\t<tr>\n"
			 "\t\t\t<th style=\"width:35%\" class=\"alleft\" rowspan=\"2\">Script Function Name\n\t\t\t</th>\n"
			 "<th style=\"width:10%\" rowspan=\"2\">Percent\n\t\t\t</th>\n"
			 "<th style=\"width:10%\" rowspan=\"2\">Function calls\n\t\t\t</th>\n"
			 "<th colspan=\"4\">");
	page.Add(title);
	page.Add("\n\t\t\t</th>\n"
			 "\t\t<tr>\n"
			 "\t\t\t<th style=\"width:15%\">Max\n\t\t\t</th>\n"
			 "\t\t\t<th style=\"width:15%\">Avg\n\t\t\t</th>\n"
			 "\t\t\t<th style=\"width:15%\">Total\n\t\t\t</th>\n"
			 "\t\t</tr>\n");
	for (const LuaProfilerRow& row : rows) {
		const int64_t value = totals ? row.m_total : row.m_local;
		const int64_t max = totals ? row.m_maxTotal : row.m_maxLocal;
		page.Add("\t\t<tr>\n\t\t\t<td align = \"left\">\n");
		std::string name = row.m_name;
		if (const size_t at = name.find("=[C]"); at != std::string::npos)
			name.replace(at, std::min<size_t>(5, name.size() - at), "C/C++ export");
		page.Add(name);
		page.Add("\n\t\t\t</td>\n\t\t\t<td align =\"right\">\n");
		// Nothing measured at all shows every share as 0.
		page.Format("\t\t\t%2d%%\n", sum ? int(value * 100 / sum) : 0);
		page.Add("\t\t\t</td>\n\t\t\t<td align = \"right\">\n");
		page.Format("%d", row.m_calls);
		page.Add("\t\t\t</td>\n");
		page.TimeCell(max, frequency);
		if (row.m_calls)
			page.TimeCell(value / row.m_calls, frequency);
		else
			page.Add("\t\t\t<td align = \"right\">\n\t\t\tNA\n\t\t\t</td>\n");
		page.TimeCell(value, frequency);
		page.Add("\t\t</tr>\n");
	}
	page.Add("\t\t<pr/>\n\t</table>\n");
	page.Add(kSeparator);
}

void LuaProfilerWriteReport()
{
	std::vector<LuaProfilerRow> rows;
	rows.reserve(s_profiler.m_functions.size());
	int64_t sum = 0;
	for (const auto& [key, function] : s_profiler.m_functions) {
		char name[512];
		if (function->m_lineDefined == -1)
			snprintf(name, sizeof name, "%s - %s", function->m_name.c_str(), function->m_source.c_str());
		else
			snprintf(name, sizeof name, "%s - %s(%d)", function->m_name.c_str(), function->m_source.c_str(),
					 function->m_lineDefined);
		rows.push_back({name, function->m_maxLocal, function->m_maxTotal, function->m_local, function->m_total,
						function->m_calls});
		sum += function->m_local;
	}
	const uint64_t frequency = platform::PerfFrequency();

	// Earlier reports are kept: the new one follows them after a "<br/>".
	bool exists = false;
	FS::FileExists(kReportFile, &exists);
	std::string earlier;
	MOR::RCPtr<MOR::IBlock> old;
	if (exists && !FS::OpenFileForRead(kReportFile, old)) {
		earlier.resize(old->GetSize());
		if (old->Read(0, earlier.data(), earlier.size()))
			earlier.clear();
		old.reset();
	}

	Page page;
	page.Add(exists ? "<br/>" : kHead);
	page.Add(kLinks);
	page.Add("<a name = \"lua_local\"></a><br/>");
	page.Add("Total profiled time :");
	page.TimeCell(sum, frequency);
	page.Add("<br/>");
	// Equal times in name order, so a report reads the same every time.
	std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.m_name < b.m_name; });
	std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.m_local > b.m_local; });
	WriteTable(page, "Local time", rows, false, sum, frequency);
	page.Add(kLinks);
	page.Add("<a name = \"lua_total\"></a><br/>");
	std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.m_name < b.m_name; });
	std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.m_total > b.m_total; });
	WriteTable(page, "Total time", rows, true, sum, frequency);

	MOR::RCPtr<MOR::PersistWriteStream> stream;
	if (MOR::OpenPersistWriteFile(stream, kReportFile, 1, 0, 0x20000, 0))
		return;
	stream->WriteBytes(earlier.data(), earlier.size());
	stream->WriteBytes(page.Text().data(), page.Text().size());
	stream->Finish();
}

// --- start and stop ------------------------------------------------------------------

int LuaProfilerStart(lua_State* L)
{
	// A second start would discard the records that running frames use.
	if (s_profiler.m_profiling) {
		lua_pushnil(L);
		lua_pushstring(L, kStartedAlready);
		return 2;
	}
	s_profiler.m_profiling = true;
	if (lua_getglobal(L, "coroutine") == LUA_TTABLE) {
		static const luaL_Reg functions[] = {
			{"create", LuaProfilerCoCreate},
			{"resume", LuaProfilerCoResume},
			{"yield", LuaProfilerCoYield},
			{nullptr, nullptr},
		};
		luaL_setfuncs(L, functions, 0);
	}
	lua_pop(L, 1);
	s_profiler.m_functions.clear();
	s_profiler.m_last = Counter();
	InstallHook(L);
	LuaProfilerEnter(L, "=[C]", "start", -1);
	lua_pushboolean(L, 1);
	return 1;
}

int LuaProfilerStop(lua_State* L)
{
	if (!s_profiler.m_profiling) {
		lua_pushnil(L);
		lua_pushstring(L, kStoppedAlready);
		return 2;
	}
	s_profiler.m_profiling = false;
	for (auto& [state, thread] : s_profiler.m_threads) {
		while (!thread->m_frames.empty()) {
			LeaveFrame(*thread, Counter());
			s_profiler.m_last = Counter();
		}
		lua_sethook(state, nullptr, 0, 0);
	}
	s_profiler.m_threads.clear();
	s_profiler.m_lastState = nullptr;
	s_profiler.m_lastThread = nullptr;
	LuaProfilerWriteReport();
	return 0;
}

void RegisterProfilerModule(lua_State* L)
{
	RegisterProfiler(L);
}

LuaModuleRegistration s_luaProfilerRegistration("luaProfiler", RegisterProfilerModule);

} // namespace

void RegisterProfiler(lua_State* L)
{
	LuaAllowYieldJump(LuaProfilerCoYield);
	lua_createtable(L, 0, 2);
	lua_pushcfunction(L, LuaProfilerStart);
	lua_setfield(L, -2, "start");
	lua_pushcfunction(L, LuaProfilerStop);
	lua_setfield(L, -2, "stop");
	lua_setglobal(L, "profiler");
}

bool IsProfiling() { return s_profiler.m_profiling; }

void FormatProfilerTime(int64_t counts, uint64_t frequency, char* out, size_t size)
{
	const double seconds = frequency ? double(counts) / double(frequency) : 0.0;
	if (seconds >= 1)
		snprintf(out, size, "%.3fs", seconds);
	else if (seconds * 1000 >= 1)
		snprintf(out, size, "%.3fms", seconds * 1000);
	else if (seconds * 1e6 >= 1)
		snprintf(out, size, "%.3fus", seconds * 1e6);
	else
		snprintf(out, size, "%.3fns", seconds * 1e9);
}

} // namespace VEX
