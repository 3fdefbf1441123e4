// async.AsyncExec and async.AsyncWebRequest: programs run without a shell,
// and web requests against a server on 127.0.0.1 only.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "MOR/fs/fsWinFS.h"
#include "tests/MOR/fs/fsTestSupport.h"
#include "tests/MOR/net/httpTestServer.h"
#include "tests/VEX/serial/asyncTestSupport.h"

namespace {

using test::HttpTestServer;

// Whether a child of this process with this command line (arguments joined
// by blanks) runs; another test binary's children are not ours.
bool ProcessRuns(const std::string& commandLine)
{
	// Entries of /proc that are no process folder have no cmdline to open, and a child that has
	// ended but is not yet reaped shows an empty one. Both give an empty text, which never equals
	// the wanted line with its blank, so they are passed over.
	DIR* proc = opendir("/proc");
	if (!proc)
		return false;
	bool found = false;
	while (dirent* entry = readdir(proc)) {
		const std::string folder = std::string("/proc/") + entry->d_name;
		std::ifstream file(folder + "/cmdline", std::ios::binary);
		std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
		// The kernel ends each argument with a zero byte, the last one too. "sleep 7.25" is stored
		// as "sleep", zero, "7.25", zero and turns into "sleep 7.25 ", which is why the comparison
		// adds a blank at the end.
		for (char& c : text)
			c = c ? c : ' ';
		if (text != commandLine + " ")
			continue;
		// "pid (name) state ppid ...": the name may hold blanks, not ')'.
		std::ifstream statFile(folder + "/stat");
		const std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
		const size_t close = stat.rfind(')');
		char state = 0;
		long parent = 0;
		// Both fields must parse before the parent counts: for "12 (sleep) S 7 ..." the scan
		// starts at " S 7" and yields state 'S' and parent 7.
		if (close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) == 2 &&
			parent == long(getpid()))
			found = true;
	}
	closedir(proc);
	return found;
}

class AsyncExecOps : public test::AsyncOpsTest {};

TEST_F(AsyncExecOps, ProgramsReturnTheirExitCodeAndWhatTheyWroteWhenAsked)
{
	test::TempFolder dir;
	std::string folder = dir.Path();
	// pwd prints its folder without a trailing slash, and the script compares that output with
	// folder .. '\n'. The size check keeps a bare "/" from becoming empty.
	while (folder.size() > 1 && folder.back() == '/')
		folder.pop_back();
	ASSERT_EQ(Run(("folder = '" + folder + "'").c_str()), "");
	// Results come as error, exit code, standard output and standard error, with false for a
	// stream that stayed empty or was not asked for. table.pack keeps the count in n, so the
	// leading nil still counts: 'echo hi' gives nil, 0, 'hi\n', false and n == 4. Run without
	// arguments, nice prints its own niceness; 'BelowNormal' must print the same as no priority at
	// all, so the option is case-sensitive. At niceness 19 nothing can go higher, hence the second
	// half of that check.
	EXPECT_EQ(Run("local function all(...) return table.pack(...) end\n"
				  "local r = all(async.AsyncExec(nil, 'echo hi', nil, false, true))\n"
				  "check(r.n == 4 and r[1] == nil and r[2] == 0 and r[3] == 'hi\\n' and r[4] == false)\n"
				  "r = all(async.AsyncExec(nil, 'echo hi', nil, false, false))\n"
				  "check(r.n == 4 and r[1] == nil and r[2] == 0 and r[3] == false and r[4] == false)\n"
				  "r = all(async.AsyncExec(nil, 'true', nil, false, true))\n"
				  "check(r.n == 4 and r[3] == false and r[4] == false, 'nothing written')\n"
				  "r = all(async.AsyncExec(nil, 'ls /no-such-folder-here', nil, false, true))\n"
				  "check(r[2] ~= 0 and r[3] == false and type(r[4]) == 'string', 'standard error')\n"
				  // Quotes group words; no shell expands anything.
				  "r = all(async.AsyncExec(nil, 'echo \"a  b\" $HOME;x', nil, false, true))\n"
				  "check(r[3] == 'a  b $HOME;x\\n', r[3])\n"
				  "r = all(async.AsyncExec(nil, 'pwd', folder, false, true))\n"
				  "check(r[3] == folder .. '\\n', r[3])\n"
				  "local _, _, lower = async.AsyncExec(nil, 'nice', nil, false, true, 'belownormal')\n"
				  "local _, _, same = async.AsyncExec(nil, 'nice', nil, false, true, 'BelowNormal')\n"
				  "check(same == select(3, async.AsyncExec(nil, 'nice', nil, false, true)), same)\n"
				  "check(tonumber(lower) > tonumber(same) or tonumber(same) >= 19, lower)\n"
				  "check(async.AsyncExec(nil, '') == 'command expected')\n"
				  "check(async.AsyncExec(nil, {}) == 'command expected')\n"
				  "check(async.AsyncExec(nil, 'no-such-program-anywhere') == 'Error running proccess')"),
			  "");
	EXPECT_NE(log.TakeLines().find("VEX::AsyncExec::ReadParams: str && len"), std::string::npos);
	Run("folder = nil");
}

TEST_F(AsyncExecOps, ATimedOutProgramIsEndedAndAStartedOneAnswersThroughAsyncOpDone)
{
	const auto start = std::chrono::steady_clock::now();
	// The last argument is the time limit. It may also be a text holding a fractional number, as
	// '2000.9' shows, and a program that ends within it reports no error.
	EXPECT_EQ(Run("check(async.AsyncExec(nil, 'sleep 7.25', nil, false, false, nil, 100) == "
				  "'Running process time out')\n"
				  "check(async.AsyncExec(nil, 'sleep 0.01', nil, false, false, nil, '2000.9') == nil, 'a text number')"),
			  "");
	// Five seconds lie below the 7.25 the program would sleep, so passing means the call came back
	// without waiting for it.
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
	// The error text alone would not show that the child is gone, so the process list is searched
	// too. No other command in these tests sleeps for 7.25, which keeps the match unambiguous.
	EXPECT_FALSE(ProcessRuns("sleep 7.25"));

	ASSERT_EQ(Run("got = {}\n"
				  "function AsyncOpDone(...) got[#got + 1] = table.pack(...) end\n"
				  "id = async.AsyncExec(true, 'echo async', nil, false, true)\n"
				  "check(type(id) == 'number')"),
			  "");
	ASSERT_TRUE(DispatchUntil("#got == 1"));
	// The handler receives the id followed by the same four results a synchronous run returns,
	// hence n == 5.
	EXPECT_EQ(Run("local r = got[1]\n"
				  "check(r.n == 5 and r[1] == id and r[2] == nil and r[3] == 0 and r[4] == 'async\\n' and r[5] == false)\n"
				  "id = nil"),
			  "");
}

// --- Web requests --------------------------------------------------------------------------

class AsyncWebOps : public test::AsyncOpsTest {
protected:
	void SetUp() override
	{
		// The base comes first because Run needs its script state. The scratch folder is then the
		// one mount left, at the empty path, so a script's 'up.txt' is that file in m_dir.
		AsyncOpsTest::SetUp();
		FS::UnmountAll();
		FS::Mount("", FS::mfWrite, "scratch", m_fs, m_dir.Path().c_str());
		// Scripts append a name directly, and url .. 'missing' must reach the server as
		// "/missing", so the address has to end in a slash.
		ASSERT_EQ(Run(("url = '" + m_server.Url() + "'").c_str()), "");
	}
	void TearDown() override
	{
		Run("url = nil");
		AsyncOpsTest::TearDown();
		// The mount has to go here at the latest: m_fs and m_dir are destroyed after TearDown
		// returns.
		FS::UnmountAll();
	}

	// The target picks the answer. "/hold" sets the third field, which keeps the client waiting:
	// one test runs into its max_timeout there, another stops the request meanwhile.
	HttpTestServer m_server{[this](const HttpTestServer::Request& request) {
		if (request.m_target == "/missing")
			return HttpTestServer::Response{404, "not here"};
		if (request.m_target == "/hold")
			return HttpTestServer::Response{200, "", true};
		if (request.m_target == "/ten")
			return HttpTestServer::Response{200, "0123456789"};
		return HttpTestServer::Response{200, "fine"};
	}};
	test::TempFolder m_dir;
	MOR::RCPtr<FS::CWinFS> m_fs = new FS::CWinFS();
};

TEST_F(AsyncWebOps, StatusBodyAndSizeLimitComeBackAsResults)
{
	// The first result tells the outcomes apart: nil for success, the status number for a 404,
	// true for a body over the limit, a text for a failed transfer. The body must be shorter than
	// max_response_size: ten bytes fail with 10 and pass with 11.
	EXPECT_EQ(Run("local function all(...) return table.pack(...) end\n"
				  "local r = all(async.AsyncWebRequest(nil, {url = url .. 'missing'}))\n"
				  "check(r.n == 2 and r[1] == 404 and r[2] == 'not here')\n"
				  "r = all(async.AsyncWebRequest(nil, {url = url}))\n"
				  "check(r.n == 2 and r[1] == nil and r[2] == 'fine')\n"
				  "r = all(async.AsyncWebRequest(nil, {url = url .. 'ten', max_response_size = 10}))\n"
				  "check(r.n == 2 and r[1] == true and r[2] == 'Size limit exceeded.', r[2])\n"
				  "r = all(async.AsyncWebRequest(nil, {url = url .. 'ten', max_response_size = 11}))\n"
				  "check(r[1] == nil and r[2] == '0123456789')\n"
				  "r = all(async.AsyncWebRequest(nil, {url = url .. 'hold', max_timeout = 200}))\n"
				  "check(r.n == 1 and r[1] == 'internal error', r[1])"),
			  "");
}

TEST_F(AsyncWebOps, VarsTravelEscapedAndHeadersOrNamesThatCouldBreakTheRequestAreRefused)
{
	// The four requests run synchronously one after another, so their order in Requests() is the
	// order written here and the indexes below can be relied on.
	ASSERT_EQ(Run("check(async.AsyncWebRequest(nil, {url = url, method = 'POST', vars = {a = 1}}) == nil)\n"
				  "check(async.AsyncWebRequest(nil, {url = url, method = 'POST', vars = {b = 'x', c = ''}}) == nil)\n"
				  "check(async.AsyncWebRequest(nil, {url = url, method = 'POST', vars = {q = 'a&b=c d'}, "
				  "headers = {['X-Test'] = 'yes', Skipped = ''}}) == nil)\n"
				  "check(async.AsyncWebRequest(nil, {url = url, vars = {a = 1.5}}) == nil, 'GET carries them too')"),
			  "");
	ASSERT_TRUE(m_server.WaitForRequests(4));
	const std::vector<HttpTestServer::Request> requests = m_server.Requests();
	EXPECT_EQ(requests[0].m_body, "a=1");
	// The empty c is dropped with its name, so no "c=" follows.
	EXPECT_EQ(requests[1].m_body, "b=x");
	// Escaping turns '&' into %26, '=' into %3D and the blank into %20; unescaped, the value would
	// read as a second variable.
	EXPECT_EQ(requests[2].m_body, "q=a%26b%3Dc%20d");
	EXPECT_EQ(requests[2].Header("X-Test"), "yes");
	EXPECT_FALSE(requests[2].HasHeader("Skipped"));
	EXPECT_EQ(requests[3].m_method, "GET");
	// A GET carries its variables in the body as well, and 1.5 is sent as the whole number 1.
	EXPECT_EQ(requests[3].m_body, "a=1");

	struct Case {
		const char* args;
		const char* result;
		const char* report;
	};
	// Each args text is pasted in after the mode, so "{url = url}, 2" makes one argument too many.
	// The doubled backslashes leave the escapes to Lua, which turns them into real CR and LF.
	for (const Case& c : std::initializer_list<Case>{
			 {"{}", "URL expected", "m_strURL.length()"},
			 {"{url = ''}", "URL expected", "m_strURL.length()"},
			 {"{url = url}, 2", "bad params", "Invalid Number of Arguments"},
			 {"'text'", "bad params", "Expected table"},
			 {"{url = url, headers = {['X-A'] = 'v\\r\\nX-B: injected'}}", "bad params", "header holds CR or LF"},
			 {"{url = url, method = 'GET / HTTP/1.1\\r\\nX-Inj: 1\\r\\n'}", "bad params", "method is no token"},
			 {"{url = url, method = 'GET /'}", "bad params", "method is no token"},
			 {"{url = url, method = 'POST', files = {['a\"b'] = 'up.txt'}}", "bad params",
				 "form file name holds a quote, CR or LF"},
		 }) {
		// Drops earlier output, so that a report found below comes from this case.
		log.Take();
		EXPECT_EQ(Run((std::string("check(async.AsyncWebRequest(nil, ") + c.args + ") == '" + c.result + "')").c_str()),
				  "")
			<< c.args;
		EXPECT_NE(log.TakeLines().find(std::string("VEX::AsyncWebRequest::ReadParams: ") + c.report),
				  std::string::npos)
			<< c.args;
	}
	// Still the four from above: none of the refused calls reached the server.
	EXPECT_EQ(m_server.Requests().size(), 4u);
}

TEST_F(AsyncWebOps, FilePartsAreSentAsAFormAndAMissingFileSendsNothing)
{
	// The temporary stream is destroyed at the end of the statement, which flushes and closes the
	// file before the script reads it.
	std::ofstream(m_dir.Path() + "/up.txt") << "file bytes";
	EXPECT_EQ(Run("check(async.AsyncWebRequest(nil, {url = url, files = {doc = 'missing.txt'}}) == 'File Not Found')\n"
				  "check(async.AsyncWebRequest(nil, {url = url, method = 'POST', vars = {k = 'v w'}, "
				  "files = {doc = {'up.txt', 'text/plain'}}}) == nil)"),
			  "");
	ASSERT_TRUE(m_server.WaitForRequests(1));
	const std::vector<HttpTestServer::Request> requests = m_server.Requests();
	// Two calls were made and one request arrived, so the call with the missing file sent nothing.
	ASSERT_EQ(requests.size(), 1u);
	const std::string& body = requests[0].m_body;
	// In a form the variable is a part of its own and its blank stays as it is, unlike the %20 of
	// a plain POST.
	EXPECT_NE(body.find("name=\"k\"\r\n\r\nv w\r\n"), std::string::npos) << body;
	EXPECT_NE(body.find("name=\"doc\"; filename=\"up.txt\"\r\nContent-Type: text/plain"), std::string::npos) << body;
	EXPECT_NE(body.find("file bytes"), std::string::npos);
}

TEST_F(AsyncWebOps, AStoppedRequestEndsAndIsNeverReported)
{
	ASSERT_EQ(Run("got = {}\n"
				  "function AsyncOpDone(...) got[#got + 1] = table.pack(...) end\n"
				  "held = async.AsyncWebRequest(true, {url = url .. 'hold'})\n"
				  "check(type(held) == 'number')"),
			  "");
	// Waiting for the server to see the request makes sure that the stop hits a running transfer
	// and not one still queued.
	ASSERT_TRUE(m_server.WaitForRequests(1));
	// The server answers one connection at a time and holds this one: the
	// stopped request must end on its own, and no AsyncOpDone follows.
	EXPECT_EQ(Run("check(AsyncOpStop(held) == true)"), "");
	// Released once its transfer ended (asking again changes nothing).
	EXPECT_TRUE(DispatchUntil("AsyncOpStop(held) == false"));
	EXPECT_EQ(Run("check(#got == 0) held = nil"), "");
}

} // namespace
