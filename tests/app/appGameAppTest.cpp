/*
 * Checks the application's start-up helpers by direct calls and its whole life by running the
 * engine. Most run tests write an autorun script into a scratch home, start the executable and
 * compare its exit code and the order of its output lines. Tests whose scripts need native helpers
 * register a Lua module and run the engine in a death test's child, because such a run ends by
 * exiting its process. Scripts report by printing and finish with quit(). Work on classes and
 * objects waits for the "Autorun" message, since the object arena is made after the autorun script
 * has run.
 */
#include "app/appGameApp.h"
#include "VEX/world/geViews.h"

#include "BT/ui/luaGamepadMouse.h"
#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "MOR/core/appStartup.h"
#include "MOR/system/crSystem.h"
#include "MOR/core/crHash.h"
#include "MOR/fs/fsFileOps.h"
#include "MOR/fs/fsMountOps.h"
#include "MOR/fs/fsPath.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/streams/crPageCompress.h"
#include "VEX/objects/geClass.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/HandleRegistry.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectPersist.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/luaClutter.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/serial/luaPStr.h"
#include "tests/app/appTestSupport.h"
#include "tests/app/engineRunSupport.h"
#include "fuzz/geEntityFileExercise.h"
#include "testSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mirtPaths.h"

namespace {

// --- The command line --------------------------------------------------------------

TEST(CommandLine, ArgumentsAfterTheProgramAreKeptWholeAndJoined)
{
	VEX::ParsedCommandLine parsed;
	const char* none[] = {"mirt"};
	VEX::ParseCommandLine(1, none, &parsed);
	VEX::CommandLine args = parsed.View();
	// The program's own name isn't counted, so a bare start gives no arguments, an empty joined
	// text and a null pointer at argv[0], which ends the list.
	EXPECT_EQ(args.argc, 0);
	EXPECT_STREQ(args.joined, "");
	EXPECT_EQ(args.argv[0], nullptr);

	const char* some[] = {"mirt", "-stdout", "a b", "", "\"q\""};
	VEX::ParseCommandLine(5, some, &parsed);
	args = parsed.View();
	ASSERT_EQ(args.argc, 4);
	EXPECT_STREQ(args.argv[1], "a b");
	EXPECT_STREQ(args.argv[2], "");
	EXPECT_STREQ(args.argv[3], "\"q\"");
	// Arguments are joined by one space each with no quoting. The empty third argument therefore
	// shows as two spaces in a row, and "a b" can't be told from two arguments here; code that
	// cares has to use argv.
	EXPECT_STREQ(args.joined, "-stdout a b  \"q\"");
}

TEST(CommandLine, OptionsMatchWithoutCase)
{
	// The rows separate the two kinds of match. "-tup=" is a prefix, so anything may follow it,
	// but the dash and the equals sign must be there. "-stdout" must be the whole argument, so
	// "-stdout2" doesn't count.
	struct Case {
		const char* arg;
		bool tup, stdoutOption;
	} cases[] = {
		{"-tup=x", true, false}, {"-TUP=", true, false}, {"-Tup=Editor", true, false}, {"-tup", false, false},
		{"tup=x", false, false}, {"-STDOUT", false, true}, {"-stdout2", false, false},
	};
	for (const Case& c : cases) {
		// CommandLine takes non-const argument pointers, hence the cast. With a single argument
		// the joined text is the argument itself, so c.arg serves for both.
		char* argv[] = {const_cast<char*>(c.arg)};
		const VEX::CommandLine args{1, argv, c.arg};
		EXPECT_EQ(VEX::HasArgumentPrefix(args, "-tup="), c.tup) << c.arg;
		EXPECT_EQ(VEX::HasArgument(args, "-stdout"), c.stdoutOption) << c.arg;
	}
}

TEST(Startup, WorkerThreadsFollowTheProcessorCount)
{
	// Render and game workers number one less than the processors but at least one, the file
	// workers stop at eight, and audio keeps one. With 16 processors that gives 15, 15, 8 and 1;
	// with one processor the subtraction would give 0, and the lower limit makes it 1.
	struct Case {
		int32_t processors;
		int64_t render, game, io, audio;
	} cases[] = {
		{1, 1, 1, 1, 1}, {2, 1, 1, 1, 1}, {4, 3, 3, 3, 1}, {9, 8, 8, 8, 1}, {16, 15, 15, 8, 1}, {64, 63, 63, 8, 1},
	};
	for (const Case& c : cases) {
		const VEX::WorkerCounts counts = VEX::WorkerThreadCounts(c.processors);
		EXPECT_EQ(counts.m_render, c.render) << c.processors;
		EXPECT_EQ(counts.m_game, c.game) << c.processors;
		EXPECT_EQ(counts.m_io, c.io) << c.processors;
		EXPECT_EQ(counts.m_audio, c.audio) << c.processors;
	}
}

TEST(Startup, CriticalErrorTextCarriesTheCodeAndIsNoFormat)
{
	// The last argument appears in the code as at least four upper-case hex digits after the
	// colon: 0x2A becomes 002A. The eight digits before it are matched by pattern only.
	const std::string message = VEX::CriticalErrorMessage("Other", "C:\\src\\App\\Main.CPP", 0x2A);
	EXPECT_TRUE(std::regex_match(message, std::regex("Unspecified error occurred \\(code [0-9A-F]{8}:002A1\\)\\. "
													 "The game will now close\\.")))
		<< message;
	// The code names the file by its base name, whatever its folder.
	EXPECT_EQ(VEX::CriticalErrorMessage("Other", "/home/dev/app/main.cpp", 0x2A), message);
	// These two kinds have texts of their own, which come back unchanged and without a code,
	// whatever the file and number passed.
	EXPECT_EQ(VEX::CriticalErrorMessage("VideoModeError", "x.cpp", 1), VEX::VideoModeError.m_value);
	EXPECT_EQ(VEX::CriticalErrorMessage("VideoDriverError", "x.cpp", 1), VEX::VideoDriverError.m_value);

	// Scripts may set the text: it is shown, never used as a format.
	const std::string saved = VEX::CriticalErrorText.m_value;
	// Traced through the call, the first %s is replaced by the code, %% shrinks to %, and %n, %d
	// and the second %s stay as typed. Passing this text to a printf-style function would instead
	// read arguments that aren't there, and %n would write to memory.
	VEX::CriticalErrorText.Set("%n%d %s %s 100%%");
	const std::string safe = VEX::CriticalErrorMessage("Other", "a.cpp", 1);
	// The text is shared by the whole process, so it is put back before the check for the tests
	// that run afterwards.
	VEX::CriticalErrorText.Set(saved);
	EXPECT_TRUE(std::regex_match(safe, std::regex("%n%d [0-9A-F]{8}:0001 %s 100%"))) << safe;
}

TEST(Startup, ScriptsSetTheExitCode)
{
	lua_State* L = test::MainLuaState();
	VEX::RegisterLuaModules(L);
	// A fraction is cut off, so 2.7 gives 2. A string isn't converted even when it looks like a
	// number, so '4' stores 0, as a call without an argument does.
	struct Case {
		const char* code;
		int32_t exitCode;
	} cases[] = {{"SetExitCode(3)", 3}, {"SetExitCode(2.7)", 2}, {"SetExitCode(-1)", -1}, {"SetExitCode('4')", 0},
				 {"SetExitCode()", 0}};
	for (const Case& c : cases) {
		// The 77 makes a stored 0 distinguishable from a call that stored nothing; without it the
		// last two cases could pass by accident.
		VEX::ExitCode.store(77);
		EXPECT_EQ(test::RunIn(L, c.code), "");
		EXPECT_EQ(VEX::ExitCode.load(), c.exitCode) << c.code;
	}
	// This depends on the order of the cases: the last one left 0 behind.
	EXPECT_EQ(test::RunIn(L, "check(GetExitCode() == 0)"), "");
}

// A pre-main callback that leaves an exit code means no application at all.
bool s_failPreMain;
// Set by the post-main callback, so the test can tell that this stage runs even when the
// application itself was skipped.
bool s_postMainRan;
void FailPreMain()
{
	// The callback is registered for the whole test process and also fires in the runs that other
	// tests make in a child of it. The flag keeps it without effect there.
	if (s_failPreMain)
		VEX::ExitCode.store(5);
}
void NotePostMain() { s_postMainRan = true; }
// Both registrations are static objects, so the callbacks are in their lists before main() and
// thus before any AppMain() call.
VEX::CallbackRegistration<VEX::VoidCallback> s_preMain(VEX::PreMainCallbacks, "zzTest", FailPreMain);
VEX::CallbackRegistration<VEX::VoidCallback> s_postMain(VEX::PostMainCallbacks, "zzTest", NotePostMain);

TEST(Startup, PreMainExitCodeSkipsTheApplication)
{
	// The statement runs in a child, so the flag, the exit code and the post-main mark don't leak
	// into this process. The code 5 is passed on only if no application object exists, the
	// post-main callback ran and Exiting is set. Otherwise 99 makes the test fail.
	EXPECT_EXIT(
		{
			s_failPreMain = true;
			VEX::AppMain();
			exit(VEX::g_GameApp == nullptr && s_postMainRan && VEX::Exiting.load() ? VEX::ExitCode.load() : 99);
		},
		::testing::ExitedWithCode(5), "");
}

// --- Whole runs of the executable ------------------------------------------------------

using test::EngineRun;
using test::kEngineLeakOptions;
using test::RunEngine;

// A run's output without other threads' lines (time stamps, the steps this
// build lacks), which may fall between the parts of a script's line.
std::string WithoutOtherThreads(const std::string& run)
{
	// The pattern takes the newline along, so the two halves of a script's line that such a report
	// split join up again.
	static const std::regex missing("Not in this build: [^\n]*\n");
	return std::regex_replace(test::LogCapture::StripStamps(run), missing, "");
}

// The texts appear in this order in the run's output.
void ExpectInOrder(const std::string& run, const std::vector<std::string>& parts)
{
	const std::string text = WithoutOtherThreads(run);
	// The search for a part starts behind the end of the one before, so parts may not overlap, and
	// a text listed twice has to occur twice.
	size_t at = 0;
	for (const std::string& part : parts) {
		const size_t found = text.find(part, at);
		// An ASSERT leaves only this helper. The calling test goes on with its remaining checks
		// after a failure here.
		ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << part << "\n" << text;
		at = found + part.size();
	}
}

// Gives every test a scratch home of its own, with the source tree under src and the logs under
// data. A test calls Script() to write the autorun, then either RunEngine() for a separate process
// or RunInThisProcess() inside EXPECT_EXIT when its scripts need native helpers.
class EngineRuns : public ::testing::Test {
protected:
	// Must stay the first member: logs and work are initialised from it, and members are
	// initialised in the order of their declaration.
	test::ScratchHome home{VEX::kAppName};
	std::string logs = home / "data/Quorvane 3/logs/";
	// The run's working folder, two levels below the source tree.
	std::string work = home / "src/a/b";

	// Runs that start in work take scripts from the source tree only if this file is there. Runs
	// that start in home/src don't depend on it, because CommonLua/Core/autorun.lua lies right
	// below their working folder.
	void SetUp() override { home.Root().Put("src/a/b/developer.lua", "-- a developer's tree"); }
	// There is one autorun per home, so a second call replaces the script of the first. Tests that
	// loop over cases or make several runs rely on this.
	void Script(const std::string& code) { home.Root().Put("src/CommonLua/Core/autorun.lua", code); }
	// Doesn't return, so a call belongs in the statement of an EXPECT_EXIT; made directly it would
	// end the whole test program. The natives are registered as a Lua module under the given name,
	// and after, if given, runs once the engine's run is over.
	[[noreturn]] void RunInThisProcess(const char* module, void (*natives)(lua_State*), void (*after)() = nullptr)
	{
		test::RunEngineInThisProcess(home, logs, module, natives, after);
	}
	// Sorted, because a directory lists its entries in no fixed order. The log folder has to
	// exist: the iterator throws when it doesn't, so call this after a run or after putting a file
	// there.
	std::vector<std::string> Logs() const
	{
		std::vector<std::string> names;
		for (const auto& entry : std::filesystem::directory_iterator(logs))
			names.push_back(entry.path().filename().string());
		std::sort(names.begin(), names.end());
		return names;
	}
};

TEST_F(EngineRuns, AFullRunLogsStartupAndShutdownAndEndsWithTheScriptsCode)
{
	// Msg is defined after the first print, in time for the messages sent once the autorun has
	// finished. That is why "Autorun" and "Autodone" follow "script ran" although quit() was
	// already called: quit() lets the rest of the sequence play out.
	Script("DebugPrint('script ran\\n')\n"
		   "function Msg(m) DebugPrint('message ' .. m .. '\\n') end\n"
		   "SetExitCode(3)\nquit()\n");
	// Makes 25 old logs, old-10.log to old-34.log. With the run's own log there would be 26; the
	// 21 expected below mean that the run trims the old ones to twenty and adds its own.
	for (int i = 0; i < 25; ++i)
		home.Root().Put("data/Quorvane 3/logs/old-" + std::to_string(10 + i) + ".log", "old");

	const EngineRun run = RunEngine(work, "-TUP=x -unpacked -stdout -password=hunter2");
	EXPECT_EQ(run.code, 3) << run.out;
	ExpectInOrder(run.out, {"*** executable info\r\n", "Command line:  \t-TUP=x -unpacked -stdout -password=***\n",
							"*** hardware info\r\n", "CPU cores     \t", "*** OS info\r\n", "*** Debug::Init()\r\n",
							"*** Tup!\r\n", "script ran\n", "message Autorun\n", "message Autodone\n",
							"*** Debug::Done()\r\n", "Time (ms)\t"});
	// The value of the password option is shown as *** in the command line section. This check
	// covers the rest of the output too, as any other line could repeat the arguments.
	EXPECT_EQ(run.out.find("hunter2"), std::string::npos);

	const std::vector<std::string> names = Logs();
	EXPECT_EQ(names.size(), 21u);
	// The names are sorted and "mirt-" comes before "old-", so the run's log is normally the
	// first. The condition picks whichever end isn't an old log.
	const std::string newest = names.back().rfind("old-", 0) == 0 ? names.front() : names.back();
	EXPECT_TRUE(std::regex_match(newest, std::regex("mirt-\\d{8}-\\d\\d\\.\\d\\d\\.\\d\\d-[0-9a-f]{8}\\.log"))) << newest;
	EXPECT_EQ(home.Root().Get("data/Quorvane 3/logs/" + newest), run.out); // "-stdout": the same bytes
}

TEST_F(EngineRuns, ScriptsComputeWithThePointAndBoxValues)
{
	// Angles are in minutes of arc, 21600 to a full turn, so 5400 is a quarter turn and the
	// direction (-1, 0) reads as 10800. Adding a point without z to one with z gives a point
	// without z. A plain table with x, y and z fields is not a point.
	Script("print(tostring(point(1, 2, 3) + point(10, 20)))\n"
		   "print(IsPoint({x = 1, y = 2, z = 3}))\n"
		   "print(const.irIntersect)\n"
		   "print(point_pack(point(1, 2, 3)))\n"
		   "print(tostring(Rotate(point(1000, 0), 5400)))\n"
		   "print(CalcOrientation(point(-1, 0)))\n"
		   "print(pbo.Normal, pbo.PingPong, GetEngineVar(\"const.\", \"DontPersistGameFlags\"))\n"
		   "print(tostring(quaternion(point(0, 0, 4096), 5400) * point(1000, 0, 0)))\n"
		   "print(BS3_GetSplineLength2D(point(0, 0), point(1000, 0), point(2000, 0), point(3000, 0), 8))\n"
		   "quit()\n");
	const EngineRun run = RunEngine(home / "src", "-stdout");
	EXPECT_EQ(run.code, 0) << run.out;
	// point_pack puts y 22 bits and z 44 bits up: 1 + (2 << 22) + (3 << 44) is 52776566521857. The
	// spline's control points lie on one line, so its length is the plain distance of 3000.
	ExpectInOrder(run.out, {"\n(11, 22)\nfalse\n2\n52776566521857\n(0, 1000)\n10800\n0\t1\t0\n(0, 1000, 0)\n3000\n",
							   "*** Debug::Done()"});
}

TEST_F(EngineRuns, ScriptsComputeOnGrids)
{
	// The first grid shows that 8-bit cells wrap: 250 + 10 = 260 is stored as 4. The second blends
	// 0 and 255 at position 1 of the range 0 to 3, a third of the way, so each of the four cells
	// holds 85 and the sum is 340.
	Script("print(GridMinMax(GridAdd(NewComputeGrid(4, 4, \"u\", 8, 250), 10)))\n"
		   "print(GridStats(GridLerp(NewComputeGrid(2, 2, \"u\", 8), NewComputeGrid(2, 2, \"u\", 8, 255), 1, 0, 3)))\n"
		   "local g = NewComputeGrid(3, 3, \"u\", 8, 1) g:set(1, 1, 0) print(GridMinMax(GridDistance(g, 1)))\n"
		   "quit()\n");
	const EngineRun run = RunEngine(home / "src", "-stdout");
	EXPECT_EQ(run.code, 0) << run.out;
	ExpectInOrder(run.out, {"\n4\t4\n85\t85\t340\n0\t2\n", "*** Debug::Done()"});
}

TEST_F(EngineRuns, ScriptsKeepRealPositionsInContainers)
{
	// A clone compares unequal to its source but prints the same position, so it is an object of
	// its own. An argument that isn't a container gives an empty text, which the square brackets
	// make visible in the output.
	Script("local c = CollideRealPosContainer()\n"
		   "print(RealPosContainerToString(c))\n"
		   "local d = CloneRealPosContainer(c)\n"
		   "print(d ~= c, RealPosContainerToString(d))\n"
		   "print('[' .. RealPosContainerToString(1) .. ']')\n"
		   "print(tostring(CollidePF(point(1000, 1000), point(0, 0, 0))))\n"
		   "quit()\n");
	const EngineRun run = RunEngine(home / "src", "-stdout");
	EXPECT_EQ(run.code, 0) << run.out;
	ExpectInOrder(run.out, {"\n0.0000, 0.0000, 0.0000\ntrue\t0.0000, 0.0000, 0.0000\n[]\n(1000, 1000)\n",
							   "*** Debug::Done()"});
}

TEST_F(EngineRuns, ScriptsConvertSlabVoxelsAndTiles)
{
	// The script loads no map and makes no objects: without a map a point
	// without z has no level and a step is its level's base.
	Script("local function p(...) print(table.concat({...}, ',')) end\n"
		   "p(WorldToVoxel(-1199, 0, 0)) p(WorldToVoxel(1200, 0, 0)) p(WorldToVoxel(point(0, 0)))\n"
		   "p(CardinalDirection(2699), CardinalDirection(2700), CardinalDirection(-2701))\n"
		   "p(WallVoxelToWorld(2, 3, 1, 'E')) p(CornerVoxelToWorld(2, 3, 0, 'W')) p(CornerVoxelToWorld(2, 3, 0, 1))\n"
		   "p(EncodeVoxelPos(600, 1200, 700), EncodeVoxelPos(-300, 0, 0)) p(DecodeVoxelPos(-1))\n"
		   "p(SnapToVoxel(1300, -1300, 1500)) p(WorldToTile(2500, -2500)) p(const.SlabSizeZ)\n"
		   "p(GetVoxelStepZ(600, 600, 1000))\n"
		   "quit()\n");
	const EngineRun run = RunEngine(home / "src", "-stdout");
	EXPECT_EQ(run.code, 0) << run.out;
	// Cells are 1200 wide and 700 high, and division cuts toward zero: -1199 is in voxel 0, 1200
	// in voxel 1. Snapping gives a cell's centre and base level: 1300 is in voxel 1 and becomes
	// 1800, -1300 is in voxel -1 and becomes -600, 1500 is on level 2 and becomes 1400. Directions
	// go to the nearest quarter turn within one full turn, so 2700 gives 5400 and -2701 gives
	// 16200. A point without z reports 2147483647 as its level.
	ExpectInOrder(run.out, {"\n0,0,0,0\n1,0,0,0\n0,0,2147483647,0\n0,5400,16200\n3600,4200,700\n3600,4800,0\n"
							"3000,4200,0\n4398050705410,4611686018427387904\n-2147483648,-2147483648,-2147483648\n"
							"1800,-600,1400\n1,-1\n700\n700\n",
							"*** Debug::Done()"});
}

TEST_F(EngineRuns, ScriptsSerializeReadJsonHashAndEncrypt)
{
	// The index passed to select differs in meaning. Unserialize returns the bare values, so 2
	// picks 'a'. JSONToLua and the two AES calls put an error first, so 2 picks their result.
	// SHA256 returns the raw digest of 32 bytes, not 64 hex characters.
	Script("print(#Serialize(point(1, 2)))\n"
		   "print(select(2, Unserialize(Serialize(1, 'a'))))\n"
		   "print(select(2, JSONToLua('{\"a\":[1,2]}')).a[2])\n"
		   "print(#SHA256(\"x\"))\n"
		   "print(select(2, AESDecrypt(\"k\", select(2, AESEncrypt(\"k\", \"hi\")))))\n"
		   "quit()\n");
	const EngineRun run = RunEngine(home / "src", "-stdout");
	EXPECT_EQ(run.code, 0) << run.out;
	ExpectInOrder(run.out, {"\n5\na\n2\n32\nhi\n", "*** Debug::Done()"});
}

TEST_F(EngineRuns, ScriptsReadBackTheLuaCodeTheyWrite)
{
	// The reader returns an error, the number of values and then the values themselves, here nil,
	// 1 and the table. The field prints as (1, 2), which shows that the point came back as a point
	// rather than as a table.
	Script("local err, n, t = LuaCodeToTupleFast(TupleToLuaCodeChecksumPStr(1, {a = point(1, 2)}))\n"
		   "print(err, n, type(t), t.a)\n"
		   "quit()\n");
	const EngineRun run = RunEngine(home / "src", "-stdout");
	EXPECT_EQ(run.code, 0) << run.out;
	ExpectInOrder(run.out, {"\nnil\t1\ttable\t(1, 2)\n", "*** Debug::Done()"});
}

// A script test of its own file (tests/app/scripts), run as the autorun of
// a headless run.
TEST_F(EngineRuns, SceneParameterScriptsSetReadAndRefuseValues)
{
	std::ifstream file(MIRT_SOURCE_ROOT "/tests/app/scripts/sceneParams.lua", std::ios::binary);
	std::stringstream code;
	code << file.rdbuf();
	// A stream that failed to open reads as an empty text. Stopping here names the cause, while an
	// engine run on an empty autorun would never reach a quit().
	ASSERT_FALSE(code.str().empty());
	Script(code.str());
	const EngineRun run = RunEngine(home / "src", "-stdout");
	EXPECT_EQ(run.code, 0) << run.out;
	ExpectInOrder(run.out, {"scene params read back\n", "scene params ok\n", "*** Debug::Done()"});
	// Reports reach the output through the log, in an order of their own.
	EXPECT_NE(run.out.find("[LUA ERROR] VEX::l_SetSceneParamVector: Invalid Parameter"), std::string::npos);
}

TEST_F(EngineRuns, AsyncFileOpsAnswerThroughAsyncOpDoneOnTheGameThread)
{
	// The handler tells the two operations apart by the ids kept in the globals written and read.
	// The write goes first, and its answer starts the read, so the file is complete by then. The
	// answer arrives on the game thread after the autorun, when written has been assigned. The
	// sleeping thread ends a run whose answer doesn't come within ten seconds.
	Script("function AsyncOpDone(id, err, lines)\n"
		   "  if err then DebugPrint('async error ' .. err .. '\\n') quit() return end\n"
		   "  if id == written then\n"
		   "    read = async.AsyncFileToString(true, 'TmpData/async.txt', nil, nil, 'lines')\n"
		   "  elseif id == read then\n"
		   "    for _, line in ipairs(lines) do DebugPrint('line ' .. line .. '\\n') end\n"
		   "    quit()\n"
		   "  end\n"
		   "end\n"
		   "CreateRealTimeThread(function() Sleep(10000) DebugPrint('gave up\\n') quit() end)\n"
		   "written = async.AsyncStringToFile(true, 'TmpData/async.txt', 'x\\ny')\n");
	const EngineRun run = RunEngine(home / "src", "-stdout");
	EXPECT_EQ(run.code, 0) << run.out;
	// The string written holds one newline, so the 'lines' mode answers with a table of two
	// entries. A "gave up" run would also exit with 0, which is why these lines are needed.
	ExpectInOrder(run.out, {"line x\n", "line y\n", "*** Debug::Done()"});
}

TEST_F(EngineRuns, CollisionBatchesAnswerWithoutAMapAndClearTheirCallbacks)
{
	// With nil as the first argument the call returns no id. With true it returns the id that
	// AsyncOpDone later receives. The answer carries no further values, and by then the entry in
	// _AsyncCollideCallbacks is gone, so next() on the table gives nil.
	Script("_AsyncCollideCallbacks = {}\n"
		   "local q = {requests = {{kind = 'point', center = point(0, 0, 0), sweep_dir = point(0, 0, -1000)}}}\n"
		   "print(async.AsyncCollide(nil, q, print), collision.GetVersion(), const.cmDefaultObject)\n"
		   "function AsyncOpDone(id, ...)\n"
		   "  print('done', id == started, select('#', ...), next(_AsyncCollideCallbacks))\n"
		   "  quit()\n"
		   "end\n"
		   "CreateRealTimeThread(function() Sleep(10000) DebugPrint('gave up\\n') quit() end)\n"
		   "started = async.AsyncCollide(true, q, print)\n");
	const EngineRun run = RunEngine(home / "src", "-stdout");
	EXPECT_EQ(run.code, 0) << run.out;
	ExpectInOrder(run.out, {"nil\tnil\t782\n", "done\ttrue\t0\tnil\n", "*** Debug::Done()"});
}

TEST_F(EngineRuns, ResaveEntityXMLsRewritesTheEntityFilesThatLoadAndAgainChangesNothing)
{
	Script("ResaveEntityXMLs()\nquit()\n");
	// The state element is never closed, so this text doesn't parse. Its file has to stay as it
	// is, byte for byte, instead of being replaced by an empty or partial entity.
	const std::string broken = "<entity><state id=\"a\"></entity>";
	home.Root().Put("src/Entities/Crate.ent", "<entity><state id=\"b\"/><state id=\"a\"><src file=\"a\\b.max\"/></state></entity>");
	home.Root().Put("src/Entities/Lamp.ent", "<entity path=\"Entities\\Props\\Lamp.ent\"><mesh_description id=\"m\">"
											 "<attach name=\"ORIGIN\"/></mesh_description></entity>");
	home.Root().Put("src/Entities/Broken.ent", broken);

	EXPECT_EQ(RunEngine(home / "src", "-stdout").code, 0);
	const std::string crate = home.Root().Get("src/Entities/Crate.ent");
	const std::string lamp = home.Root().Get("src/Entities/Lamp.ent");
	// The states come out sorted by id, a before b, although the input had them the other way
	// round. The path and name, absent from the input, are derived from the file's own name. The
	// backslash inside the src attribute is data and stays.
	EXPECT_EQ(crate, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
					 "<entity path=\"Entities/Crate.ent\" name=\"Crate\">\n"
					 "\t<state id=\"a\">\n\t\t<src file=\"a\\b.max\"/>\n\t</state>\n"
					 "\t<state id=\"b\"/>\n</entity>");
	// A path that is already given is kept, backslashes included; only the name is added. The
	// attach name ORIGIN is written in its canonical spelling, and the position it lacked is
	// written out as zeros.
	EXPECT_EQ(lamp, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
					"<entity path=\"Entities\\Props\\Lamp.ent\" name=\"Lamp\">\n"
					"\t<mesh_description id=\"m\">\n\t\t<attach name=\"Origin\" spot_pos=\"0.000,0.000,0.000\"/>\n"
					"\t</mesh_description>\n</entity>");
	EXPECT_EQ(home.Root().Get("src/Entities/Broken.ent"), broken);

	// The second run reads its own output. Any difference now would mean that repeated resaves
	// keep changing the files.
	EXPECT_EQ(RunEngine(home / "src", "-stdout").code, 0);
	EXPECT_EQ(home.Root().Get("src/Entities/Crate.ent"), crate);
	EXPECT_EQ(home.Root().Get("src/Entities/Lamp.ent"), lamp);
	EXPECT_EQ(home.Root().Get("src/Entities/Broken.ent"), broken);
}

// quit() ends the run through the quit sequence; any other true argument
// ends the process at once with -1.
TEST_F(EngineRuns, QuitEndsTheRunNormallyOrAtOnce)
{
	// An exit status holds eight bits, so the -1 of an immediate end is seen as 255. The script's
	// code 3 survives only when the run goes through the quit sequence, as with no argument or
	// false.
	struct Case {
		const char* argument;
		int code;
	} cases[] = {{"", 3}, {"false", 3}, {"true", 255}};
	for (const Case& c : cases) {
		Script(std::string("function OnApplicationQuitting() DebugPrint('quitting\\n') end\n"
						   "SetExitCode(3)\nquit(") + c.argument + ")\n");
		const EngineRun run = RunEngine(home / "src", "-stdout");
		EXPECT_EQ(run.code, c.code) << c.argument << "\n" << run.out;
		EXPECT_NE(run.out.find("\n\nStopping the game threads from the Lua side.\n\n"), std::string::npos) << c.argument;
		// The handler belongs to the quit sequence, so its line must be present in the normal
		// cases and absent when the process ends at once. The "Stopping" line above is printed in
		// both.
		EXPECT_EQ(run.out.find("quitting\n") != std::string::npos, c.code == 3) << c.argument;
	}
}

// quit("restart") starts the executable again with the run's arguments,
// and the first run still quits normally.
TEST_F(EngineRuns, QuitRestartStartsTheExecutableAgainWithTheSameArguments)
{
	// The marker file is what stops the chain. The first run finds none, writes it and asks for a
	// restart; the second finds it, prints its arguments and quits. Without it every run would
	// start another one.
	const std::string marker = home / "src/tmp/restarted";
	// io.open makes the file but not its folder, so the folder has to exist beforehand.
	home.Root().Put("src/tmp/.keep", "");
	Script("if io.exists('" + marker + "') then DebugPrint('again with ' .. GetAppCmdLine() .. '\\n') quit() return end\n"
		   "local f = io.open('" + marker + "', 'w') f:write('x') f:close()\n"
		   "SetExitCode(3)\nquit('restart')\n");
	const EngineRun run = RunEngine(home / "src", "-stdout -extra=1");
	EXPECT_EQ(run.code, 3) << run.out;
	ExpectInOrder(run.out, {"Restarting '" MIRT_EXECUTABLE "' with params '\"" MIRT_EXECUTABLE "\" -stdout -extra=1'."});
	// The second run writes to the same output while the first is still shutting down, so its line
	// has no fixed place and is searched for on its own. The code 3 checked above belongs to the
	// first run; the second doesn't set one.
	EXPECT_NE(run.out.find("again with -stdout -extra=1\n"), std::string::npos) << run.out;
}

TEST_F(EngineRuns, ToolModeNeedsTheEqualsSign)
{
	Script("quit()\n");
	const EngineRun run = RunEngine(home / "src", "-tup -stdout");
	EXPECT_EQ(run.code, 0) << run.out;
	EXPECT_EQ(run.out.find("*** Tup!"), std::string::npos);
	EXPECT_NE(run.out.find("*** Debug::Done()"), std::string::npos);
}

TEST_F(EngineRuns, WithoutStdoutOnlyTheLogFileGetsTheLines)
{
	Script("quit()\n");
	const EngineRun run = RunEngine(home / "src", "");
	EXPECT_EQ(run.code, 0) << run.out;
	EXPECT_EQ(run.out, "");
	// An ASSERT, because the next line takes the first name from the list, which must not be
	// empty.
	ASSERT_EQ(Logs().size(), 1u);
	EXPECT_NE(home.Root().Get("data/Quorvane 3/logs/" + Logs()[0]).find("*** Debug::Done()"), std::string::npos);
}

TEST_F(EngineRuns, QuitWithAnArgumentEndsTheProcessAtOnce)
{
	// The non-boolean argument 'now' counts as true, so nothing after quit() runs and the
	// "Autorun" message is not sent. The code set with SetExitCode(3) is passed over in favour of
	// -1. The log is still closed in order, as the lines expected below show.
	Script("function Msg(m) DebugPrint('message ' .. m .. '\\n') end\nSetExitCode(3)\nquit('now')\n"
		   "DebugPrint('after quit\\n')\n");
	const EngineRun run = RunEngine(home / "src", "-stdout");
	EXPECT_EQ(run.code, 255) << run.out;
	ExpectInOrder(run.out, {"*** Debug::Done()\r\n", "Time (ms)\t"});
	EXPECT_EQ(run.out.find("after quit"), std::string::npos);
	EXPECT_EQ(run.out.find("message Autorun"), std::string::npos);
}

TEST_F(EngineRuns, ACrashInAScriptWritesTheCrashSectionTheCrashFilesAndExitsWith255)
{
	// The gossip line is written before the crash so that the crash section has one entry to
	// repeat. The crash happens on a real-time thread, after the autorun, so the call list comes
	// from the running game thread.
	Script("LogGossip('before the crash')\n"
		   "CreateRealTimeThread(function() DebugPrint('on the game thread\\n') Debug_Crash() end)\n");
	const EngineRun run = RunEngine(home / "src", "-stdout");
	EXPECT_EQ(run.code, 255) << run.out;
	// The order is the layout of the crash section: the two dump steps first, then the thread,
	// function and error, the call list with the marked frame, the modules and the gossips. "***
	// Debug::Done()" at the end shows that the log was still closed after the crash.
	ExpectInOrder(run.out, {"on the game thread\n", "\r\n =================[ CRASH ]=================",
							"\t\tMinidump Done", "\t\tParseMap Done", "Thread:        \t", "\"Lua\"",
							"Function:      \tVEX::{anonymous}::l_Debug_Crash", "Error:         \tAccess violation",
							"Details:       \tWrite to location 0x10", "Calls:\r\n", "l_Debug_Crash+0x",
							"--> exception fired here.", "Modules:\r\n", "Last 1 Gossips:\n", "before the crash\n",
							"*** Debug::Done()"});
	std::vector<std::string> files;
	for (const auto& entry : std::filesystem::recursive_directory_iterator(home / "data/Quorvane 3/crashes/"))
		if (entry.is_regular_file())
			files.push_back(entry.path().filename().string());
	// After sorting, ".crash" comes before ".dmp" for the same base name, so the indexes below are
	// fixed.
	std::sort(files.begin(), files.end());
	ASSERT_EQ(files.size(), 2u);
	EXPECT_TRUE(std::regex_match(files[0], std::regex(".+-mirt-\\d{8}-[0-9.]{8}-[0-9a-f]{8}\\.crash"))) << files[0];
	// The last six characters are ".crash". Swapping them for ".dmp" checks that both files carry
	// the same time stamp and id and so can be matched later.
	EXPECT_EQ(files[1], files[0].substr(0, files[0].size() - 6) + ".dmp");
}

// A run with "-stdout" in folder, its output on a pipe, that gets a stop
// request (SIGTERM) each time its output shows the next of the marks.
struct SignalledRun {
	std::string out;
	int status = -1; // as waitpid gives it
	// Counts the requests sent and is at the same time the index of the mark to wait for next. A
	// value below the number of marks means the run ended before showing them all.
	size_t signals = 0;
};
// Returns after the run has ended and all its output is read. If the pipe or the process can't be
// made, the result keeps status -1 and no signals, which the callers' check of signals catches.
SignalledRun RunSignalled(const std::string& folder, const std::vector<std::string>& marks)
{
	SignalledRun run;
	int out[2];
	if (pipe(out) != 0)
		return run;
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	// Only the child's descriptors change: its standard output becomes the pipe, the reading end
	// is closed, errors are dropped and the working folder is set. The test process keeps its own
	// folder and output.
	posix_spawn_file_actions_adddup2(&actions, out[1], 1);
	posix_spawn_file_actions_addclose(&actions, out[0]);
	posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
	posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
	// Under timeout, which passes each signal on, so that a run that never
	// gets ready still ends. In the foreground: otherwise it passes the signal
	// to its process group as well, and a second one ends the run at once.
	const char* argv[] = {"timeout", "--foreground", "-k", "10", "180", MIRT_EXECUTABLE, "-stdout", nullptr};
	pid_t pid = 0;
	const int spawned = posix_spawnp(&pid, "timeout", &actions, nullptr, const_cast<char**>(argv), environ);
	posix_spawn_file_actions_destroy(&actions);
	// The writing end must be closed here as well. While this process held it open, read() would
	// never report the end of the output and the loop below would hang after the run had finished.
	close(out[1]);
	if (spawned != 0) {
		close(out[0]);
		return run;
	}
	char buffer[4096];
	ssize_t n;
	while ((n = read(out[0], buffer, sizeof buffer)) > 0) {
		run.out.append(buffer, size_t(n));
		// The whole output is searched again after each read, because a mark may be split between
		// two reads. The inner loop also covers one read that brings several marks at once. The
		// signal goes to the timeout process, which hands it on.
		while (run.signals < marks.size() && run.out.find(marks[run.signals]) != std::string::npos) {
			kill(pid, SIGTERM);
			++run.signals;
		}
	}
	close(out[0]);
	// Comes after the output has ended, so a child that still has much to write isn't waited for
	// with a full pipe, which would block both sides. It also collects the process so that none is
	// left over.
	waitpid(pid, &run.status, 0);
	return run;
}

// A stop request (SIGTERM) ends the run as closing the window does: the
// scripts hear that the application quits and the log is complete.
TEST_F(EngineRuns, ATerminationSignalRunsTheQuitSequence)
{
	// The flush is needed for the test to go on: a line held back in the log would not reach the
	// pipe, the mark would not be seen and no signal would be sent. The script has no quit(), so
	// the run lives until the request comes.
	Script("function OnApplicationQuitting() DebugPrint('quitting\\n') end\n"
		   "DebugPrint('ready\\n') FlushLogFile()\n");
	const SignalledRun run = RunSignalled(home / "src", {"ready\n"});
	ASSERT_EQ(run.signals, 1u) << run.out;
	// A request to stop counts as a normal end, so the status is that of a process that exited
	// with 0, not of one killed by the signal.
	EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
	ExpectInOrder(run.out, {"ready\n", "Quit requested by a signal.\n", "quitting\n", "*** Debug::Done()\r\n"});
}

// A second request while the quit sequence hangs ends the run at once, and
// standard output still gets the lines the log held. The hanging handler
// says it holds its line through a shell of its own, which writes to the
// run's standard output past the log.
TEST_F(EngineRuns, ASecondTerminationSignalEndsTheRunWithTheLogWrittenOut)
{
	Script("function OnApplicationQuitting()\n"
		   "  DebugPrint('held in the log\\n')\n"
		   "  os.execute('echo hanging')\n"
		   "  while true do end\n"
		   "end\n"
		   "DebugPrint('ready\\n') FlushLogFile()\n");
	const SignalledRun run = RunSignalled(home / "src", {"ready\n", "hanging\n"});
	ASSERT_EQ(run.signals, 2u) << run.out;
	// The run ends itself with the customary code for a signal, 128 + 15 = 143. WIFEXITED holds
	// because the process exits by itself rather than being killed.
	EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 128 + SIGTERM) << run.status;
	// "hanging" stands first although the script printed the other line before it. The shell wrote
	// straight to the pipe, while the log kept its line until the second request made it write
	// everything out.
	ExpectInOrder(run.out, {"hanging\n", "held in the log\n", "Ended by signal 15.\n"});
}

// Starting the renderer without a display (and without the session's
// runtime folder, as root on a plain terminal) leaves the error output
// empty: nothing probes for a display the session does not name.
TEST_F(EngineRuns, AHeadlessRendererStartsWithoutAWordOnTheErrorOutput)
{
	Script("DebugPrint('no display: ' .. tostring(InitRenderEngine()) .. '\\n')\nquit()\n");
	const EngineRun run = RunEngine(home / "src", "-stdout");
	EXPECT_EQ(run.code, 0) << run.out;
	ExpectInOrder(run.out, {"no display: true\n"});
	EXPECT_EQ(run.errors, "");
}

// The renderer's per-frame memory settings are there for the scripts from
// the start, with their defaults.
TEST_F(EngineRuns, ScriptsReadTheShaderEnvironmentsMemorySettings)
{
	Script("DebugPrint('chunk ' .. tostring(GetEngineVar('config.', 'CBChunkSize')) .. '\\n')\n"
		   "DebugPrint('bones ' .. tostring(GetEngineVar('config.', 'BonesMemory')) .. '\\n')\nquit()\n");
	const EngineRun run = RunEngine(home / "src", "-stdout");
	EXPECT_EQ(run.code, 0) << run.out;
	ExpectInOrder(run.out, {"chunk 1048576\n", "bones 8388608\n"});
}

TEST_F(EngineRuns, ScriptsComeFromTheSourceTreeOnlyInToolModeWithUnpackedAndTheDeveloperFile)
{
	Script("SetExitCode(3)\nquit()\n");
	// The first two rows meet all the conditions, and each later row drops one: the developer
	// file, "-unpacked" or the tool option. Script code 3 shows that the source tree was used. The
	// others look for a script pack, and this home has none, so they end with 255.
	struct Case {
		const char* arguments;
		bool developerFile;
		int code;
	} cases[] = {
		{"-tup=x -unpacked", true, 3},
		{"-tup=x -UNPACKED", true, 3},
		{"-tup=x -unpacked", false, 255}, // the pack, which is missing
		{"-tup=x", true, 255},
		{"-unpacked", true, 255},
	};
	for (const Case& c : cases) {
		// The file is removed only for the row that wants it gone and put back after each run, so
		// the rows don't depend on their order. An empty text is enough: only its presence counts.
		if (!c.developerFile)
			std::filesystem::remove(work + "/developer.lua");
		EXPECT_EQ(RunEngine(work, c.arguments).code, c.code) << c.arguments << " " << c.developerFile;
		home.Root().Put("src/a/b/developer.lua", "");
	}
}

TEST_F(EngineRuns, ScriptsComeFromTheScriptPack)
{
	// The pack is made through the mounts, as the pack tools make it.
	home.Root().Put("pack/CommonLua/Core/autorun.lua", "SetExitCode(4)\nquit()\n");
	// Putting a placeholder makes the Packs folder in which the new pack file is created.
	home.Root().Put("src/a/b/Packs/.keep", "");
	// Mounts are state of the whole process. They are cleared here so that what other tests
	// mounted doesn't interfere, and again at the end so that nothing stays mounted for the tests
	// that follow.
	FS::UnmountAll();
	MOR::RCPtr<FS::IFileSystem> native(new FS::CWinFS(""));
	FS::Mount("", FS::mfWrite | FS::mfSeeThrough, "native", native.get());
	// The file system calls return an error text, or null on success, which is why each is
	// compared with nullptr. The native mount has to come first, because the pack's own file is
	// reached through it.
	ASSERT_EQ(FS::MountPack("P/", (work + "/Packs/Lua.rpk").c_str(), "create", 0), nullptr);
	ASSERT_EQ(FS::CreatePath("P/CommonLua/Core"), nullptr);
	ASSERT_EQ(FS::CopyFile((home / "pack/CommonLua/Core/autorun.lua").c_str(), "P/CommonLua/Core/autorun.lua", false, 0, 0),
			  nullptr);
	// The pack is let go before the engine starts, since the run is another process and has to
	// open a finished file.
	ASSERT_EQ(FS::UnmountByPath("P/"), nullptr);
	FS::UnmountAll();

	// Script() isn't called, so the source tree has no autorun, and code 4 can come only from the
	// pack. The second run shows that tool mode without "-unpacked" uses the pack as well.
	EXPECT_EQ(RunEngine(work, "").code, 4);
	EXPECT_EQ(RunEngine(work, "-tup=x").code, 4);
}

// The build packs content/ into Packs/Lua.rpk, from which the engine runs the
// default content outside tool mode: read through the engine's mounts, the
// pack holds the source tree's files, byte for byte, and no others.
TEST_F(EngineRuns, TheBuiltScriptPackHoldsTheDefaultContentAsTheSourceTreeDoes)
{
	const std::filesystem::path tree = MIRT_SOURCE_ROOT "/content";
	// Keyed by the path relative to the tree. The map keeps its keys sorted, as the one for the
	// pack does, so the two name lists can be compared directly.
	std::map<std::string, std::string> expected;
	for (const auto& entry : std::filesystem::recursive_directory_iterator(tree))
		if (entry.is_regular_file()) {
			std::ifstream file(entry.path(), std::ios::binary);
			expected[entry.path().lexically_relative(tree).string()] =
				std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
		}
	// Guards against an empty or wrong tree folder: with nothing on either side, the comparisons
	// below would pass without checking a file.
	ASSERT_GT(expected.count("CommonLua/Core/autorun.lua"), 0u);

	// This test reads the pack without starting the application, so it registers the block codec
	// itself before the pack is opened.
	MOR::BlockCodecTable.Register(MOR::kSignatureZstd, MOR::OpenZstdBlock);
	FS::UnmountAll();
	MOR::RCPtr<FS::IFileSystem> native(new FS::CWinFS(""));
	FS::Mount("", FS::mfWrite | FS::mfSeeThrough, "native", native.get());
	const std::string pack = (std::filesystem::path(MIRT_EXECUTABLE).parent_path() / "Packs/Lua.rpk").string();
	ASSERT_EQ(FS::MountPack("P/", pack.c_str(), "", 0), nullptr) << pack;
	std::vector<std::string> names;
	std::vector<uint32_t> attributes;
	ASSERT_EQ(FS::ListFiles(&names, "P/", "*", true, &attributes), nullptr);
	std::map<std::string, std::string> packed;
	for (size_t i = 0; i < names.size(); ++i) {
		// The listing is recursive and also returns folders, which have no content to compare.
		// names and attributes run in parallel, one entry of each per item.
		if (attributes[i] & FS::faDirectory)
			continue;
		MOR::RCPtr<MOR::IBlock> block;
		ASSERT_EQ(FS::OpenFile(block, names[i].c_str(), FS::ofRead), nullptr) << names[i];
		// The first two characters are the mount prefix "P/". Without them the key has the form
		// used for the tree, such as "CommonLua/Core/autorun.lua".
		packed[names[i].substr(2)] = test::Content(block.get());
	}
	FS::UnmountAll();

	std::vector<std::string> packedNames, treeNames;
	for (const auto& [name, bytes] : packed)
		packedNames.push_back(name);
	for (const auto& [name, bytes] : expected)
		treeNames.push_back(name);
	// The names are settled first and stop the test when they differ. The loop after it indexes
	// the map by name, and the index operator would quietly insert an empty entry for a file that
	// isn't in the pack.
	ASSERT_EQ(packedNames, treeNames);
	for (const auto& [name, bytes] : expected)
		EXPECT_TRUE(packed[name] == bytes) << name << " differs from the tree's";
}

TEST_F(EngineRuns, AMissingAutorunEndsTheRunWithMinusOne)
{
	// No script is written and the home has no pack, so the run finds no autorun at all. The -1
	// shows as 255, and the log is still closed in order.
	const EngineRun run = RunEngine(work, "-stdout");
	EXPECT_EQ(run.code, 255) << run.out;
	ExpectInOrder(run.out, {"Error opening 'CommonLua/Core/autorun.lua'", "*** Debug::Done()"});
}

TEST_F(EngineRuns, TheStoredLanguageHoldsForTheNextRun)
{
	Script("quit()\n");
	// The option is written by the test's process and read by the engine's, so finding it in the
	// output shows that it was stored outside the memory of either.
	VEX::WriteLanguageOption("German");
	const EngineRun run = RunEngine(home / "src", "-stdout");
	EXPECT_NE(run.out.find("Language: German\n"), std::string::npos) << run.out;
}

TEST_F(EngineRuns, ScriptsMirrorTheirClassesOnceTheObjectArenaExists)
{
	// The arena is made after the autorun script; the "Autorun" message comes
	// after it.
	Script("function Msg(m)\n"
		   "  if m ~= 'Autorun' then return end\n"
		   "  ReloadStaticClass('Crate', {radius = 500})\n"
		   "  DebugPrint('components ' .. const.cofComponentSound .. ' particles ' .. const.cfParticles .. '\\n')\n"
		   "  quit()\n"
		   "end\n");
	const EngineRun run = RunEngine(home / "src", "-stdout");
	EXPECT_EQ(run.code, 0) << run.out;
	EXPECT_NE(run.out.find("components 16 particles 8192\n"), std::string::npos) << run.out;
}

TEST_F(EngineRuns, ScriptsPlaceObjectsAndReadTheObjectModulesTables)
{
	// The classes exist once the object arena does, after the autorun script;
	// objects are placed on a map.
	home.Root().Put("Maps/Flat/height.grid", std::string(65 * 65 * 2, '\0'));
	// Heights belong to the corners of the tiles and types to the tiles: 65 x 65 corners of two
	// bytes each enclose 64 x 64 tiles of one byte each. The zero bytes make a flat map with one
	// terrain type.
	home.Root().Put("Maps/Flat/type.grid", std::string(64 * 64, '\0'));
	// Because no object system is loaded, the script does its part by hand. It gives each class a
	// metatable that leads to the native functions, wraps the placed record in a table under the
	// key true and enters that in __cobjectToCObject, where native code looks up the script's
	// table for an object.
	Script("__cobjectToCObject = {}\n"
		   "function ChangeClassMeta(obj, name) DebugPrint('meta ' .. name .. '\\n') end\n"
		   "function Msg(m)\n"
		   "  if m ~= 'Autorun' then return end\n"
		   "  __classflags = {Crate = const.cfLuaObject}\n"
		   "  for _, name in ipairs{'Crate', 'EditorVisibleObject', 'PointLight', 'SpotLight'} do\n"
		   "    ReloadStaticClass(name, {})\n"
		   "    _G[name] = setmetatable({}, {__index = g_CObjectFuncs}) _G[name].__index = _G[name]\n"
		   "  end\n"
		   "  EngineChangeMap('" + home / "Maps/Flat/" + "', { Width = 65, Height = 65 })\n"
		   "  local record = __PlaceObject('Crate', 0, 1000, 2000)\n"
		   "  local o = setmetatable({[true] = record}, Crate)\n"
		   "  __cobjectToCObject[record] = o\n"
		   "  DebugPrint(string.format('surfaces %d %d const %x %d %d lod %d\\n', EntitySurfaces.All,\n"
		   "    EntitySurfaces.ApplyToGrids, const.StaticClassEnumFlags, const.InvalidState,\n"
		   "    const.gofDetailClassDefaultMask, select('#', o:GetForcedLOD(1))))\n"
		   "  o:ChangeClass('PointLight')\n"
		   "  DebugPrint(string.format('pos %s valid %s\\n', tostring(o:GetPos()), tostring(IsValid(o))))\n"
		   "  __DestroyObject(o)\n"
		   "  DebugPrint(string.format('destroyed %s\\n', tostring(IsValid(o))))\n"
		   "  quit()\n"
		   "end\n");
	const EngineRun run = RunEngine(home / "src", "-stdout");
	EXPECT_EQ(run.code, 0) << run.out;
	// ab01 is printed in hex, the other numbers in decimal. "lod 0" counts the results of
	// GetForcedLOD, so the call returned nothing. The object keeps its position and stays valid
	// through the change of class and turns invalid only when destroyed.
	ExpectInOrder(run.out, {"surfaces -1 1813 const ab01 2047 0 lod 0\n", "meta PointLight\n",
							"pos (1000, 2000) valid true\n", "destroyed false\n"});
}

TEST_F(EngineRuns, ScriptsMakeWriteAndReadGrids)
{
	// The first line writes a grid to a string and reads it back, and the result still names its
	// type. The second fills 8-bit cells with 300, which is stored as 300 - 256 = 44.
	Script("local g = GridReadStr(GridWriteStr(NewComputeGrid(2, 1, 'u', 16, 7), true), true)\n"
		   "DebugPrint(GridGetPID(g) .. '\\n')\n"
		   "DebugPrint(GridGet(NewComputeGrid(2, 2, 'u', 8, 300), 1, 1) .. '\\n')\n"
		   "DebugPrint(GetEngineVar('const.', 'TileSize') .. '\\n')\n"
		   "quit()\n");
	const EngineRun run = RunEngine(home / "src", "-stdout");
	EXPECT_EQ(run.code, 0) << run.out;
	ExpectInOrder(run.out, {"CGUA\n", "44\n", "5000\n"});
}

// What native code of a run in this process offers its scripts: objects of a
// class made and destroyed natively.
int l_NativeCreate(lua_State* L)
{
	// lua_tostring gives null for an argument that is no string or number, and the empty text
	// takes its place, because StrID is built from a C string.
	const VEX::CStaticClass* cls = VEX::CStaticClass::Get(MOR::StrID(lua_tostring(L, 1) ? lua_tostring(L, 1) : ""));
	// Create() wants the class's index, while Get() gives the class, so the index is found by
	// walking the table. Indexes run from 1 to Count() inclusive. An unknown class falls through
	// and returns no value, which a script sees as nil.
	for (uint32_t i = 1; i <= VEX::CStaticClass::Count(); ++i)
		if (cls && VEX::CStaticClass::FromIndex(i) == cls) {
			VEX::PushCObject(L, VEX::GameObject::Create(uint16_t(i), {1000, 1000, 0}));
			return 1;
		}
	return 0;
}
int l_NativeDestroy(lua_State* L)
{
	// Asks for a live object, so destroying the same one twice is harmless: the second call gets
	// null and does nothing. The script that counts deletes relies on it.
	if (VEX::GameObject* object = VEX::LuaToLiveGameObject(VEX::LuaToCObject(L, 1)))
		object->Destroy(true, L);
	return 0;
}
// Makes the object synchronised and moves it natively to (x, 0, 0).
int l_NativeSyncMove(lua_State* L)
{
	if (VEX::GameObject* object = VEX::LuaToLiveGameObject(VEX::LuaToCObject(L, 1))) {
		// The flag goes first, so that the SetPos() after it is already a move of a synchronised
		// object and gets into the hash log.
		object->SetGameFlags(VEX::gofSyncObject);
		object->SetPos({int32_t(lua_tointeger(L, 2)), 0, 0}, 0, 0);
	}
	return 0;
}
void RegisterNativeObjects(lua_State* L)
{
	lua_register(L, "NativeCreate", l_NativeCreate);
	lua_register(L, "NativeDestroy", l_NativeDestroy);
	lua_register(L, "NativeSyncMove", l_NativeSyncMove);
	lua_register(L, "PStrText", [](lua_State* L) {
		const VEX::LuaPStr* pstr = VEX::lua_topstr(L, 1);
		// A null or empty string must not pass its data pointer on, so the empty text with length
		// 0 stands in for both.
		lua_pushlstring(L, pstr && pstr->m_nLength ? pstr->m_pData : "", pstr ? size_t(pstr->m_nLength) : 0);
		return 1;
	});
}

TEST_F(EngineRuns, NativelyCreatedObjectsGetTablesOfTheirClassAndOneDeleteEach)
{
	// The class gets cfLuaObject through __classflags before it is loaded, and that is what makes
	// native creation call CreateLuaObject. delete() clears the object's entry in
	// __cobjectToCObject. The third NativeDestroy repeats the first, so a count of 3 would mean a
	// second delete for one object.
	Script("__cobjectToCObject = {}\n"
		   "deletes = 0\n"
		   "Crate = {}\n"
		   "Crate.__index = Crate\n"
		   "function Crate:delete() deletes = deletes + 1; __cobjectToCObject[self[true]] = nil end\n"
		   "created = {}\n"
		   "function CreateLuaObject(obj) created[#created + 1] = obj end\n"
		   "function Msg(m)\n"
		   "  if m ~= 'Autorun' then return end\n"
		   "  __classflags = {Crate = const.cfLuaObject}\n"
		   "  ReloadStaticClass('Crate', {})\n"
		   "  local a, b = NativeCreate('Crate'), NativeCreate('Crate')\n"
		   "  local tables = #created == 2 and created[1] == a and created[2] == b and a ~= b and getmetatable(a) == Crate\n"
		   "  local read = box(a, 10) ~= nil\n"
		   "  NativeDestroy(a) NativeDestroy(b) NativeDestroy(a)\n"
		   "  local after = box(a, 10)\n"
		   "  DebugPrint(string.format('tables %s read %s after %s deletes %d\\n', tostring(tables), tostring(read),\n"
		   "    tostring(after), deletes))\n"
		   "  quit()\n"
		   "end\n");
	// "read true after nil" means that box() worked on the object while it lived and gave nothing
	// afterwards. The call on the dead object is also reported as an argument of the wrong type.
	EXPECT_EXIT(RunInThisProcess("zz native objects", RegisterNativeObjects),
		::testing::ExitedWithCode(0),
		::testing::AllOf(::testing::HasSubstr("tables true read true after nil deletes 2\n"),
						 ::testing::HasSubstr("Expected luaGameObject")));
}

TEST_F(EngineRuns, NativeMovesOfSynchronisedObjectsReachTheScriptsHashLog)
{
	// The log is reset and the hashing switched on before the object moves; a move made earlier
	// would leave no entry. Reading the log empties it, so the second read straight after the
	// first has to give an empty text.
	Script("__cobjectToCObject = {}\n"
		   "Crate = {}\n"
		   "function Msg(m)\n"
		   "  if m ~= 'Autorun' then return end\n"
		   "  ReloadStaticClass('Crate', {})\n"
		   "  NetResetHashLog(2)\n"
		   "  SetEngineVar('', 'NetEnableUpdateHash', true)\n"
		   "  local crate = NativeCreate('Crate')\n"
		   "  NativeSyncMove(crate, 1000)\n"
		   "  local first, second = pstr(''), pstr('')\n"
		   "  NetGetHashLog(first) NetGetHashLog(second)\n"
		   "  DebugPrint(string.format('log <%s> again <%s>\\n', PStrText(first), PStrText(second)))\n"
		   "  quit()\n"
		   "end\n");
	// The hash, the number after it and the object's handle vary from run to run and are matched
	// by pattern. The call's name, the class, the target (1000, 0, 0) and the time 0 are fixed.
	EXPECT_EXIT(RunInThisProcess("zz native objects", RegisterNativeObjects), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::ContainsRegex("log <\n\\[[0-9a-f]{8}\\] [0-9]+, \"SetPos\", Crate\\([0-9]+\\), "
														  "pt\\(1000, 0, 0\\), 0"),
								 ::testing::HasSubstr("> again <>")));
}

TEST_F(EngineRuns, ScriptsSeeTheEntitiesOfTheEntityFileAndWriteThemBack)
{
	home.Root().Put("src/BinAssets/entities.dat", fuzz::SampleEntityFile());
	home.Root().Put("src/tmp/.keep", "");
	Script("function Msg(m)\n"
		   "  if m ~= 'Autorun' then return end\n"
		   "  DebugPrint(string.format('states %d %d spot %x\\n', EntityStates.idle, EntityStates.walk, EntitySpots.Head))\n"
		   "  PersistEntitiesToFile('tmp/e.dat')\n"
		   "  DebugPrint('without a path ' .. tostring(PersistEntitiesToFile()) .. '\\n')\n"
		   "  quit()\n"
		   "end\n");
	const EngineRun run = RunEngine(home / "src", "-stdout");
	EXPECT_EQ(run.code, 0) << run.out;
	// %x prints the spot's id in hex: 100001 is 1048577 in decimal. The call without a path is
	// reported and answers nil, and the script goes on to its quit().
	ExpectInOrder(run.out, {"states 0 1 spot 100001\n", "VEX::l_PersistEntitiesToFile: Invalid Number of Arguments",
							"without a path nil\n", "*** Debug::Done()"});
	// The same entities; the maps keep them in an order of the process's ids.
	const std::string written = home.Root().Get("src/tmp/e.dat");
	// Only the sizes are compared here, because the order of the entries may differ between two
	// equal files. The lookups by name below check the content.
	EXPECT_EQ(written.size(), fuzz::SampleEntityFile().size());
	// The entities are loaded into the test's own process, where no application has made the
	// object pool they need. ResetEntities() at the end drops them again, so that later tests
	// start without entities.
	MOR::CreateObjectPool();
	ASSERT_EQ(VEX::LoadEntitiesFromBlock(fuzz::BlockOf(written.data(), written.size())), nullptr);
	for (const char* name : {"Crate", "Unit", "Child"})
		EXPECT_NE(VEX::FindEntity(MOR::StrID(name)), nullptr) << name;
	fuzz::ResetEntities();
}

TEST_F(EngineRuns, EntitiesBuiltFromTheirFilesPersistAndReloadAsTheyWere)
{
	home.Root().Put("src/tmp/.keep", "");
	home.Root().Put("src/Entities/Parent.ent",
		"<entity><state id=\"idle\"><mesh_ref ref=\"p\"/></state><mesh_description id=\"p\">"
		"<attach name=\"Head\" spot_pos=\"0,0,180\"/><attach name=\"Hand\" bone=\"R Hand\"/>"
		"<collider kind=\"aabb\" mask=\"PV\" center=\"0,0,50\" extent=\"50,50,50\"/>"
		"<surf type=\"collision\" name=\"P\" points=\"0,0,0;100,0,0;0,100,0\"/>"
		"<surf type=\"walk\" points=\"0,0,100;100,0,100;0,100,100\"/></mesh_description></entity>");
	// Child takes the idle state from Parent and adds walk and run, which makes three states, two
	// of them its own. It also names the attach spot Head twice and redefines the mesh description
	// p as empty.
	home.Root().Put("src/Entities/Child.ent",
		"<entity><inherit entity=\"Parent\" mesh_ref=\"p\"/><state id=\"walk\"><mesh_ref ref=\"c\"/></state>"
		"<state id=\"run\"><mesh_ref ref=\"c\"/></state><mesh_description id=\"c\">"
		"<attach name=\"Head\"/><attach name=\"Head\"/></mesh_description><mesh_description id=\"p\"/></entity>");
	home.Root().Put("src/Entities/Rock.ent",
		"<entity><state id=\"idle\"><mesh_ref ref=\"r\"/></state><mesh_description id=\"r\">"
		"<collider kind=\"mesh\" mask=\"T\" flags=\"C\"><collider_tri points=\"0,0,0;100,0,0;0,100,0\"/>"
		"</collider></mesh_description></entity>");
	// pairs() walks a table in no fixed order, so ids() sorts the entries before joining them;
	// otherwise two equal tables could print differently. The ids are printed once as built from
	// the files and once after the reload from tmp/e.dat.
	Script("local function ids()\n"
		   "  local t = {}\n"
		   "  for k, v in pairs(EntityStates) do t[#t + 1] = 'state ' .. k .. '=' .. v end\n"
		   "  for k, v in pairs(EntitySpots) do t[#t + 1] = 'spot ' .. k .. '=' .. v end\n"
		   "  table.sort(t)\n"
		   "  return table.concat(t, ', ')\n"
		   "end\n"
		   "function Msg(m)\n"
		   "  if m ~= 'Autorun' then return end\n"
		   "  for _, name in ipairs{'Parent', 'Child', 'Rock'} do ReloadEntity('Entities/' .. name .. '.ent', '') end\n"
		   "  DebugPrint('built: ' .. ids() .. '\\n')\n"
		   "  PersistEntitiesToFile('tmp/e.dat')\n"
		   "  DebugPrint('reload ' .. tostring((ReloadEntities('tmp/e.dat'))) .. '\\n')\n"
		   "  DebugPrint('read: ' .. ids() .. '\\n')\n"
		   "  PersistEntitiesToFile('tmp/again.dat')\n"
		   "  quit()\n"
		   "end\n");
	const EngineRun run = RunEngine(home / "src", "-stdout");
	EXPECT_EQ(run.code, 0) << run.out;
	// Ids are handed out in order: the spots count up from 1048576, which is 0x100000, and the
	// states from 0. The same text is expected before and after the reload, since objects and
	// scripts hold these numbers and a reload must not renumber them.
	const std::string ids = "spot Hand=1048578, spot Head=1048577, spot Origin=1048576, state _mesh=3, state idle=0, "
							"state run=2, state walk=1";
	ExpectInOrder(run.out, {"built: " + ids + "\n", "reload nil\n", "read: " + ids + "\n", "*** Debug::Done()"});

	// What the built entities wrote, and the entities read back from it.
	struct Facts {
		// The values that must survive the round trip, copied out of an entity so that they
		// outlive ResetEntities().
		int32_t states = 0, ownStates = 0;
		std::vector<std::pair<uint32_t, VEX::AABB>> colliders;
	};
	// Loads one written file, copies the facts and clears the entities, so the second file is read
	// into an empty table and not on top of the first.
	auto read = [](const std::string& bytes) {
		MOR::CreateObjectPool();
		EXPECT_EQ(VEX::LoadEntitiesFromBlock(fuzz::BlockOf(bytes.data(), bytes.size())), nullptr);
		std::map<std::string, Facts> facts;
		for (const char* name : {"Parent", "Child", "Rock"}) {
			const VEX::Entity* e = VEX::FindEntity(MOR::StrID(name));
			// An entity that isn't found is left out of the result; the check for three entries
			// below turns that into a failure.
			if (!e)
				continue;
			Facts& f = facts[name];
			f.states = e->m_numStates, f.ownStates = e->m_numOwnStates;
			for (const VEX::Entity::Mesh& mesh : e->m_meshes)
				for (const VEX::Entity::ColliderData& c : mesh.m_colliders)
					f.colliders.emplace_back(c.m_desc.kind, VEX::ColliderDesc::GetBBox(c.m_desc));
		}
		fuzz::ResetEntities();
		return facts;
	};
	const auto built = read(home.Root().Get("src/tmp/e.dat"));
	const auto again = read(home.Root().Get("src/tmp/again.dat"));
	ASSERT_EQ(built.size(), 3u);
	EXPECT_EQ(built.at("Child").states, 3);
	// The box collider and the surface of type "collision" each give one collider. The "walk"
	// surface gives none, or there would be three.
	EXPECT_EQ(built.at("Parent").colliders.size(), 2u) << "the box and the collision surface";
	ASSERT_EQ(built.at("Rock").colliders.size(), 1u);
	EXPECT_EQ(built.at("Rock").colliders[0].first, uint32_t(VEX::ckMesh));
	for (const auto& [name, f] : built) {
		const Facts& g = again.at(name);
		EXPECT_EQ(std::pair(f.states, f.ownStates), std::pair(g.states, g.ownStates)) << name;
		// The loop reads both lists by one index, so a difference in length has to stop the test
		// before it.
		ASSERT_EQ(f.colliders.size(), g.colliders.size()) << name;
		for (size_t i = 0; i < f.colliders.size(); ++i) {
			EXPECT_EQ(f.colliders[i].first, g.colliders[i].first) << name;
			EXPECT_EQ(f.colliders[i].second.min, g.colliders[i].second.min) << name;
			EXPECT_EQ(f.colliders[i].second.max, g.colliders[i].second.max) << name;
		}
	}
}

TEST_F(EngineRuns, ScriptsOutlineSurfacesHashThemAndFindTheObstacleFunctions)
{
	// A one-triangle state and a quad of two.
	home.Root().Put("src/Entities/Shape.ent",
		"<entity><state id=\"idle\"><mesh_ref ref=\"a\"/></state><state id=\"quad\"><mesh_ref ref=\"b\"/></state>"
		"<mesh_description id=\"a\"><surf type=\"selection\" points=\"0,0,0;1,0,0;0,1,0\"/></mesh_description>"
		"<mesh_description id=\"b\"><surf type=\"selection\" points=\"0,0,0;1,0,0;1,1,0\"/>"
		"<surf type=\"selection\" points=\"0,0,0;1,1,0;0,1,0\"/></mesh_description></entity>");
	// The script first collects the names of functions that don't exist, so one failed line lists
	// them all. GetSelectionShape takes a state's number only; given the name 'idle' it reports an
	// error and returns nil. GetSurfacesHash accepts a name.
	Script("function Msg(m)\n"
		   "  if m ~= 'Autorun' then return end\n"
		   "  ReloadEntity('Entities/Shape.ent', '')\n"
		   "  local missing = {}\n"
		   "  for _, name in ipairs{'Collide', 'CollidePF', 'CollideUnits', 'CollideSpheroid', 'CollideSphere',\n"
		   "      'CollideSegmentsAll', 'CollideSegmentsAny', 'CollideSegmentsAnyPassing', 'CollideSegmentsCamera',\n"
		   "      'CollideSegmentRadius', 'CollidePointSetsAll', 'CollideCylinder', 'CollideSphereAndObject',\n"
		   "      'CollideSpheroidAndObject', 'CollideSpheroidAndObjectBBox', 'CollideSpheroidAndObjectPredictedBBox',\n"
		   "      'NearestCollisionToPoint', 'DistanceToObjBBox', 'DistanceToObjPredictedBBox', 'CollideRealPosContainer',\n"
		   "      'CloneRealPosContainer', 'RealPosContainerToString', 'GetTeleportPoint', 'GetOffsetCursorPos',\n"
		   "      'CollideSegmentsObj'} do\n"
		   "    if type(_G[name]) ~= 'function' then missing[#missing + 1] = name end\n"
		   "  end\n"
		   "  DebugPrint('missing <' .. table.concat(missing, ' ') .. '>\\n')\n"
		   "  local p = GetSelectionShape('Shape', EntityStates.idle)\n"
		   "  local q = GetSelectionShape('Shape', EntityStates.quad)\n"
		   "  DebugPrint(string.format('triangle %d %s quad %d\\n', #p, tostring(p[1] == p[4]), #q))\n"
		   "  DebugPrint('by name ' .. tostring(GetSelectionShape('Shape', 'idle')) .. '\\n')\n"
		   "  DebugPrint(string.format('hash %d named %s\\n', GetSurfacesHash('Shape', 0, 0),\n"
		   "    type(GetSurfacesHash('Shape', 'quad'))))\n"
		   "  quit()\n"
		   "end\n");
	const EngineRun run = RunEngine(home / "src", "-stdout");
	EXPECT_EQ(run.code, 0) << run.out;
	// The first hash is that of no data at all under the given seed, so the shape has no surfaces
	// for the arguments 0, 0. Lua's integers are signed, hence the cast before the number becomes
	// text. The outline repeats its first point at the end: a triangle has 4 points, and the quad
	// has 5, as the edge shared by its two triangles drops out.
	const std::string empty = std::to_string(int64_t(MOR::HashXXH64::Of(nullptr, 0, 0x12345678)));
	ExpectInOrder(run.out, {"missing <>\n", "triangle 4 true quad 5\n", "VEX::l_GetSelectionShape: Expected number",
							"by name nil\n", "hash " + empty + " named number\n", "*** Debug::Done()"});
}

// What native code of a clutter run offers its scripts: a map of 7 x 1
// patches, the camera of the current view, and the clutter objects of each
// patch as text ("count,count,...").
int SetCamera(lua_State* L)
{
	// The camera may be read by other threads, so the lock is held until both positions are
	// written. A reader that takes it can't see the view moved and its camera not.
	std::lock_guard<std::recursive_mutex> lock(VEX::g_CameraLock);
	VEX::TView& view = VEX::g_ViewSet->View(-1);
	MOR::Pointf at;
	at.x = float(lua_tonumber(L, 1));
	at.y = float(lua_tonumber(L, 2));
	at.z = 20.0f;
	// The view and its camera each keep a position, and both have to get the new one, or they
	// would disagree about where the viewer stands.
	view.m_transform.m_translation = at;
	view.m_camera.m_transform.m_translation = at;
	return 0;
}

void RegisterClutterNatives(lua_State* L)
{
	lua_register(L, "NativeMakeMap", [](lua_State* L) {
		VEX::MapParams params;
		// Sizes count corners, one more than the tiles: 7 patches of 64 tiles give 449, and one
		// patch gives 65.
		params.m_width = 7 * 64 + 1;
		params.m_height = 64 + 1;
		// The map before goes first, as a map change does.
		VEX::g_GameSession->UnloadRealm();
		auto* realm = new VEX::Realm();
		// The realm is loaded completely before SetRealm() hands it to the session, which keeps it
		// from then on, so nothing here deletes it.
		realm->Load(lua_tostring(L, 1), params);
		VEX::g_GameSession->SetRealm(realm);
		return 0;
	});
	lua_register(L, "NativeSetCamera", SetCamera);
	lua_register(L, "NativeClutterFrame", [](lua_State*) {
		VEX::GetClutter()->UpdateCameraRect(false);
		return 0;
	});
	lua_register(L, "NativeClutterCounts", [](lua_State* L) {
		std::string text;
		// Writes the count of each patch from left to right with a comma before all but the first,
		// such as "1,1,1,1,1,0,0".
		for (int32_t px = 0; px < 7; ++px)
			text += (px ? "," : "") + std::to_string(VEX::GetClutter()->PatchObjects(px, 0).size());
		lua_pushstring(L, text.c_str());
		return 1;
	});
}

TEST_F(EngineRuns, ClutterGrowsByRuleAroundTheCameraAndFollowsIt)
{
	// The entity has one state, a bounding sphere with a radius of 50 and a selection surface,
	// enough for the clutter rules to place it without any model data.
	home.Root().Put("src/Entities/Tuft.ent",
		"<entity><state id=\"idle\"><mesh_ref ref=\"a\"/><bsphere value=\"0,0,0,50\"/></state>"
		"<mesh_description id=\"a\"><surf type=\"selection\" points=\"0,0,0;500,0,0;0,500,0\"/></mesh_description></entity>");
	// The entity and class are loaded before the clutter rules that name them, and the map before
	// the camera is set. The second AddObjectDef has too few arguments: it must be reported and
	// leave the first rule in force, as the counts of one object per patch show.
	Script("__cobjectToCObject = {}\n"
		   "function Msg(m)\n"
		   "  if m ~= 'Autorun' then return end\n"
		   "  ReloadEntity('Entities/Tuft.ent', '')\n"
		   "  ReloadStaticClass('Tuft', {})\n"
		   "  NativeMakeMap('" + home / "map" + "')\n"
		   "  clutter.AddTerrainType(0, 1000)\n"
		   "  clutter.AddObjectDef('Tuft', 0, 100, 0, nil, nil, 80, 120, 0xFF00FF00, 0xFF00AA00)\n"
		   "  clutter.AddObjectDef('Tuft', 0, 9, 0)\n"
		   "  NativeSetCamera(100, 20)\n"
		   "  clutter.Activate(true)\n"
		   "  DebugPrint('active ' .. tostring(clutter.IsActive()) .. ' ' .. NativeClutterCounts() .. '\\n')\n"
		   "  NativeSetCamera(140, 20) clutter.Activate(true)\n"
		   "  DebugPrint('near ' .. NativeClutterCounts() .. '\\n')\n"
		   "  NativeSetCamera(250, 20) clutter.Regenerate()\n"
		   "  DebugPrint('moved ' .. NativeClutterCounts() .. '\\n')\n"
		   "  clutter.Activate(false)\n"
		   "  DebugPrint('off ' .. tostring(clutter.IsActive()) .. ' ' .. NativeClutterCounts() .. '\\n')\n"
		   "  quit()\n"
		   "end\n");
	auto run = [this] {
		// The death test's child changes its folder, not the test program. The code 90 sets this
		// failure apart from any code the engine gives.
		if (chdir((home / "src").c_str()) != 0)
			std::exit(90);
		// CommandLineArgs is a global view into this object. Being static, it outlives the lambda
		// and is still there while the engine shuts down.
		static VEX::ParsedCommandLine commandLine;
		const char* argv[] = {"mirt"};
		VEX::ParseCommandLine(1, argv, &commandLine);
		VEX::CommandLineArgs = commandLine.View();
		VEX::RegisterLuaModule("zz clutter natives", RegisterClutterNatives);
		VEX::AppMain();
		// The run has no "-stdout", so its lines are in the log files only. They are copied to the
		// error output, the one stream that a death test matches against.
		for (const auto& entry : std::filesystem::directory_iterator(logs)) {
			std::ifstream file(entry.path());
			std::stringstream text;
			text << file.rdbuf();
			fputs(text.str().c_str(), stderr);
		}
		std::exit(VEX::ExitCode.load());
	};
	// Camera in patch 2: patches 0..4; patch 3 keeps them; patch 6 (after a
	// regeneration) makes 4..6 (the map ends there).
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
		::testing::AllOf(::testing::HasSubstr("VEX::l_AddClutterObjectDef: Invalid Number of Arguments"),
						 ::testing::HasSubstr("active true 1,1,1,1,1,0,0\n"), ::testing::HasSubstr("near 1,1,1,1,1,0,0\n"),
						 ::testing::HasSubstr("moved 0,0,0,0,1,1,1\n"), ::testing::HasSubstr("off false 0,0,0,0,0,0,0\n")));
}

// A clutter left active grows again on the next map at the next frame's
// update (a run without a renderer draws no frames: a native stands in for
// the frame), and the run that ends with it active ends cleanly: the
// patches' handles go with the map, before the object pool that holds them.
TEST_F(EngineRuns, ActiveClutterGrowsOnTheNextMapAndTheRunEndsWithIt)
{
	home.Root().Put("src/Entities/Tuft.ent",
		"<entity><state id=\"idle\"><mesh_ref ref=\"a\"/><bsphere value=\"0,0,0,50\"/></state>"
		"<mesh_description id=\"a\"><surf type=\"selection\" points=\"0,0,0;500,0,0;0,500,0\"/></mesh_description></entity>");
	// The counts are taken three times: on the first map, directly after the second map has
	// replaced it, and after one update. clutter.Activate isn't called again, so the growth on the
	// second map comes from the active state that carried over.
	Script("__cobjectToCObject = {}\n"
		   "function Msg(m)\n"
		   "  if m ~= 'Autorun' then return end\n"
		   "  ReloadEntity('Entities/Tuft.ent', '')\n"
		   "  ReloadStaticClass('Tuft', {})\n"
		   "  NativeMakeMap('" + home / "map" + "')\n"
		   "  clutter.AddTerrainType(0, 1000)\n"
		   "  clutter.AddObjectDef('Tuft', 0, 100, 0, nil, nil, 80, 120, 0xFF00FF00, 0xFF00AA00)\n"
		   "  NativeSetCamera(100, 20)\n"
		   "  clutter.Activate(true)\n"
		   "  DebugPrint('first ' .. NativeClutterCounts() .. '\\n')\n"
		   "  NativeMakeMap('" + home / "map" + "')\n"
		   "  DebugPrint('changed ' .. NativeClutterCounts() .. '\\n')\n"
		   "  NativeClutterFrame()\n"
		   "  DebugPrint('next ' .. NativeClutterCounts() .. '\\n')\n"
		   "  quit()\n"
		   "end\n");
	auto run = [this] { RunInThisProcess("zz clutter natives", RegisterClutterNatives); };
	// "changed" has to be all zeros, because the old map's objects went with it and nothing has
	// grown yet. quit() comes while the clutter is still active, so the code 0 and the absence of
	// a crash section cover the clean-up order.
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
		::testing::AllOf(::testing::HasSubstr("first 1,1,1,1,1,0,0\n"), ::testing::HasSubstr("changed 0,0,0,0,0,0,0\n"),
						 ::testing::HasSubstr("next 1,1,1,1,1,0,0\n"), ::testing::Not(::testing::HasSubstr("CRASH"))));
}

// --- Saved games -------------------------------------------------------------------

// What native code of a save-game run offers its scripts: a map, a thousand
// objects in trees of ten, moving, some held by handles that a post-map
// callback saves, the save and load, and a digest of the map's objects that
// names objects by their positions.
std::vector<VEX::ObjectHandle> s_savedHandles;
// The two callbacks below are registered for the whole process and would add their data to any
// save made in it. The flag restricts that to the runs that ask for it. It must be set in the
// saving and in the loading run alike, or the reader would lose its place in the stream.
bool s_handlesInSaves = false;
// Writes the number of handles and then one record for each. Errors travel through *error, and
// after the first one the remaining handles are skipped.
void SaveHandles(MOR::PersistWriteStream& stream, const char** error)
{
	if (!s_handlesInSaves)
		return;
	*error = stream.Write(uint32_t(s_savedHandles.size()));
	for (const VEX::ObjectHandle& handle : s_savedHandles)
		if (!*error)
			*error = VEX::WriteObjectHandle(stream, handle.Record());
}
// Mirrors SaveHandles() step by step: the count first, then the records in the same order.
void LoadHandles(MOR::PersistReadStream& stream, const char** error)
{
	if (!s_handlesInSaves)
		return;
	uint32_t count = 0;
	*error = stream.Read(count);
	// The count comes from a file, so a value of 100 or more is treated as broken and read as
	// none, not used as a size. The thousand objects here give ten handles.
	s_savedHandles.resize(count < 100 ? count : 0);
	for (VEX::ObjectHandle& handle : s_savedHandles)
		if (!*error)
			*error = VEX::ReadObjectHandle(stream, handle);
}
VEX::CallbackRegistration<VEX::SaveGameCallback> s_saveHandles(VEX::PostMapSaveCallbacks, "zz test handles", SaveHandles);
VEX::CallbackRegistration<VEX::LoadGameCallback> s_loadHandles(VEX::PostMapLoadCallbacks, "zz test handles", LoadHandles);

// A position serves as an object's name in the digest, since handles and addresses differ between
// runs. The dash stands for no object, such as the parent of a root or a handle whose object is
// gone.
std::string PosText(const VEX::GameObject* object)
{
	if (!object)
		return "-";
	const MOR::Point p = object->GetPos();
	return std::to_string(p.x) + "," + std::to_string(p.y) + "," + std::to_string(p.z);
}

void RegisterSaveGameNatives(lua_State* L)
{
	lua_register(L, "NativeMakeMap", [](lua_State* L) {
		VEX::MapParams params;
		params.m_width = 129;
		params.m_height = 129;
		auto* realm = new VEX::Realm();
		realm->Load(lua_tostring(L, 1), params);
		VEX::g_GameSession->SetRealm(realm);
		return 0;
	});
	lua_register(L, "NativeMakeObjects", [](lua_State* L) {
		const uint16_t cls = uint16_t(VEX::CStaticClass::IndexOf(MOR::StrID("Crate")));
		// The objects are created with both components, as they are moved over time and attached
		// right afterwards. Child objects inherit nothing here; each gets the same mask.
		constexpr uint32_t mask = 1u << VEX::ComponentBit::Attach | 1u << VEX::ComponentBit::Interpolation;
		VEX::GameObject* root = nullptr;
		s_handlesInSaves = true;
		for (int i = 0; i < int(lua_tointeger(L, 1)); ++i) {
			// The steps of 61 and 37 give every object a position of its own, which the digest
			// needs to tell them apart. Object 10, for example, starts at (1610, 2370, 0).
			VEX::GameObject* object = VEX::GameObject::Create(cls, {1000 + i * 61, 2000 + i * 37, 0}, mask);
			if (!object)
				return 0;
			// Starts a move by 2000 along x that takes 60000 + i, so it is still under way when
			// the game is saved and its duration identifies the object.
			object->SetPos({3000 + i * 61, 2000 + i * 37, 0}, object->GetObjectTime(), 60000 + i);
			// Every tenth object becomes a root, and the nine that follow are attached to it. A
			// thousand objects make a hundred trees.
			if (i % 10 == 0)
				root = object;
			else
				root->Attach(object, -1, true, false);
			// Keeps handles to objects 7, 107 and so on up to 907, ten in all. They are attached
			// objects, so the load also has to find targets that aren't roots.
			if (i % 100 == 7)
				s_savedHandles.push_back(VEX::HandleRegistry::Instance().Acquire(object));
		}
		return 0;
	});
	lua_register(L, "NativeSaveGame", [](lua_State* L) {
		// Save() and Load() return null on success; the script gets "ok" instead so that it can
		// join the result to a text.
		const char* error = VEX::g_GameSession->Save(lua_tostring(L, 1));
		lua_pushstring(L, error ? error : "ok");
		return 1;
	});
	lua_register(L, "NativeLoadGame", [](lua_State* L) {
		// A loading run makes no objects natively, so the flag that NativeMakeObjects sets in the
		// saving run has to be set here, before the load reaches the callback.
		s_handlesInSaves = true;
		const char* error = VEX::g_GameSession->Load(lua_tostring(L, 1));
		lua_pushstring(L, error ? error : "ok");
		return 1;
	});
	lua_register(L, "NativeDigest", [](lua_State* L) {
		std::vector<std::string> lines;
		// The box reaches far beyond the 129 x 129 map and its z is left open, so that no object
		// falls outside it at any height.
		VEX::MapEnumBox({{-100000, -100000, MOR::nInvalidZ}, {1000000, 1000000, MOR::nInvalidZ}},
			[&](VEX::GameObject* object) {
				std::string line = PosText(object) + " class " + object->GetClassName().Text() + " parent " +
								   PosText(object->GetParent()) + " children";
				object->ForEachChild([&](VEX::GameObject* child) { line += " " + PosText(child); });
				// Adds the start and the duration of a move in progress. The position alone would
				// not show whether the object was still moving after the load.
				if (const VEX::ComponentInterpolation* move = object->GetComponentInterpolation())
					line += " from " + std::to_string(move->m_fromPos.x) + " over " +
							std::to_string(move->m_duration[VEX::ComponentInterpolation::Pos]);
				lines.push_back(line);
				return VEX::esContinue;
			},
			0, ~0u);
		// The order in which the map lists its objects may differ after a load. Sorting makes two
		// digests equal when the objects are.
		std::sort(lines.begin(), lines.end());
		std::string digest = std::to_string(lines.size()) + " objects";
		for (const std::string& line : lines)
			digest += "\n" + line;
		digest += "\nhandles";
		for (const VEX::ObjectHandle& handle : s_savedHandles)
			digest += " " + PosText(handle.GetAlive());
		// The digest goes to a file, because it has to outlast this process and be compared by the
		// test that started it.
		std::ofstream(lua_tostring(L, 1), std::ios::binary) << digest;
		return 0;
	});
}

TEST_F(EngineRuns, ASavedGameLoadsIntoAFreshRunWithItsObjectsScriptsAndTimes)
{
	home.Root().Put("src/tmp/.keep", "");
	const std::string common = "__cobjectToCObject = {}\n"
							   "Crate = {}\n"
							   "function GetLuaSaveGameData() return {}, {note = 'kept', list = {1, 2, 3}} end\n"
							   "function GetLuaLoadGamePermanents() return {} end\n"
							   "function LuaLoadGameData(value) loaded = value end\n";
	// A death test's child may run the test anew, with a scratch home of its
	// own: the files both runs share lie in the first process's home.
	struct SharedFolder {
		// The first process finds the variable unset and becomes its owner; a child that runs the
		// test anew inherits it. Only the owner removes it, on every way out of the test,
		// including a failed ASSERT.
		bool mine = !getenv("MIRT_SAVE_GAME_TEST_DIR");
		~SharedFolder()
		{
			if (mine)
				unsetenv("MIRT_SAVE_GAME_TEST_DIR");
		}
	} folder;
	// Has to happen before the first EXPECT_EXIT, as a child gets a copy of the environment at its
	// start.
	if (folder.mine)
		setenv("MIRT_SAVE_GAME_TEST_DIR", (home / "src/tmp/").c_str(), 1);
	const std::string shared = getenv("MIRT_SAVE_GAME_TEST_DIR");
	const std::string digest = shared + "digest.txt";
	const std::string savePath = shared + "game.sav";
	// Each run needs a process of its own: the death test's child runs it.
	auto run = [this](const std::string& body) {
		Script(body);
		// The object arena is gone: the handles' references go with the process.
		RunInThisProcess("zz save game natives", RegisterSaveGameNatives, [] {
			for (VEX::ObjectHandle& handle : s_savedHandles)
				handle.Detach();
		});
	};
	// The game is paused before the save, so the moving objects stand still between the save and
	// the digest. Otherwise the digest would describe a later moment than the file.
	EXPECT_EXIT(run(common + "function Msg(m)\n"
							 "  if m ~= 'Autorun' then return end\n"
							 "  ReloadStaticClass('Crate', {})\n"
							 "  NativeMakeMap('" + home / "map" + "')\n"
							 "  NativeMakeObjects(1000)\n"
							 "  PauseGame(2) SetTimeFactor(1500)\n"
							 "  DebugPrint('save ' .. NativeSaveGame('" + savePath + "') .. '\\n')\n"
							 "  NativeDigest('" + digest + "')\n"
							 "  quit()\n"
							 "end\n"),
				::testing::ExitedWithCode(0), ::testing::HasSubstr("save ok\n"));
	auto read = [](const std::string& path) {
		std::ifstream in(path, std::ios::binary);
		std::stringstream text;
		text << in.rdbuf();
		return text.str();
	};
	// Read now, because the loading run writes its digest to the same path and would replace this
	// one.
	const std::string saved = read(digest);
	ASSERT_TRUE(std::filesystem::exists(savePath));
	ASSERT_TRUE(std::filesystem::exists(savePath + ".terrain"));
	// "1000 objects" and its newline are 13 characters. This makes sure that the digest isn't
	// empty, since two empty ones would compare equal at the end.
	ASSERT_EQ(saved.substr(0, 13), "1000 objects\n");
	// The second run makes no map and no objects of its own; it loads only the class, which the
	// saved objects need. What the digest shows has therefore come from the saved game.
	EXPECT_EXIT(run(common + "function Msg(m)\n"
							 "  if m ~= 'Autorun' then return end\n"
							 "  ReloadStaticClass('Crate', {})\n"
							 "  DebugPrint('load ' .. NativeLoadGame('" + savePath + "') .. '\\n')\n"
							 "  DebugPrint(string.format('pause %s factor %s note %s list %d\\n', tostring(GetGamePause()),\n"
							 "    tostring(GetTimeFactor()), loaded and loaded.note, loaded and #loaded.list or -1))\n"
							 "  NativeDigest('" + digest + "')\n"
							 "  quit()\n"
							 "end\n"),
				::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("load ok\n"),
								 ::testing::HasSubstr("pause 2 factor 1500 note kept list 3\n")));
	// One comparison covers the positions, classes, parents, children, moves and the targets of
	// the saved handles.
	EXPECT_EQ(read(digest), saved);
}

// --- The engine's general functions ----------------------------------------------------------

// What native code of the engine-functions run offers its scripts: the
// parameters the loaded realm was made with, the gamepad pointer's scales
// and the loading flag.
void RegisterEngineFunctionNatives(lua_State* L)
{
	lua_register(L, "NativeMapParams", [](lua_State* L) {
		// Without a loaded map there is nothing to report, and the script gets no values instead
		// of four.
		if (!VEX::g_Realm || !VEX::g_Realm->m_terrain)
			return 0;
		const VEX::MapParams& params = VEX::g_Realm->m_terrain->m_params;
		lua_pushinteger(L, params.m_width);
		lua_pushinteger(L, params.m_height);
		lua_pushboolean(L, params.m_gameLogic);
		lua_pushinteger(L, params.m_baseLayer);
		return 4;
	});
	lua_register(L, "NativeGamepadScales", [](lua_State* L) {
		lua_pushnumber(L, VEX::GamepadMouse.scaleX);
		lua_pushnumber(L, VEX::GamepadMouse.scaleY);
		return 2;
	});
	lua_register(L, "NativeLoadingGame", [](lua_State* L) {
		lua_pushboolean(L, VEX::g_LoadingGame);
		return 1;
	});
}

// A script test of its own file (tests/app/scripts/engineFunctions.lua): its
// checks decide the exit code; the reports it provokes reach the log.
TEST_F(EngineRuns, ScriptsSaveLoadChangeMapsChooseRenderModesAndPlaceTheCursors)
{
	std::ifstream file(MIRT_SOURCE_ROOT "/tests/app/scripts/engineFunctions.lua", std::ios::binary);
	std::stringstream code;
	code << file.rdbuf();
	// Catches a script that couldn't be opened before the run; an empty text would leave just the
	// SaveFolder line, with no quit().
	ASSERT_FALSE(code.str().empty());
	home.Root().Put("src/tmp/.keep", "");
	Script("SaveFolder = '" + home / "src/tmp/" + "'\n" + code.str());
	auto run = [this] {
		unsetenv("DISPLAY");
		unsetenv("WAYLAND_DISPLAY");
		RunInThisProcess("zz engine function natives", RegisterEngineFunctionNatives);
	};
	// Loading the same folder twice reloads once; after ForceReloadBinAssets
	// it reloads again.
	auto reloadedTwice = [](const std::string& out) {
		size_t n = 0;
		// Each hit is followed by a step of one character, so the same place isn't found again.
		for (size_t at = 0; (at = out.find("*** Reloading assets from folder BinAssets/\n\n", at)) != std::string::npos; ++at)
			++n;
		// Exactly two: one would mean that the forced reload did nothing, and three that an
		// unchanged folder was loaded again.
		return n == 2;
	};
	// The script provokes several errors on purpose, so their reports are expected here. The
	// checks inside the script print "engine check failed", which must not appear.
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("engine functions ok\n"),
								 ::testing::Not(::testing::HasSubstr("engine check failed")),
								 ::testing::HasSubstr("[LUA ERROR] VEX::l_SetRenderMode: Expected string"),
								 ::testing::HasSubstr("[LUA ERROR] Invalid render mode specified: 1\n"),
								 ::testing::HasSubstr("[LUA ERROR] SetRenderMode(\"scene\") invalid while no map is loaded"),
								 ::testing::HasSubstr("[LUA ERROR] VEX::l_LoadGame: *pchName"),
								 ::testing::HasSubstr("*** Assets reloaded in "),
								 ::testing::Truly(reloadedTwice),
								 ::testing::HasSubstr("\n\nStopping the game threads from the Lua side.\n\n")));
}

TEST(CrashFolder, DeveloperMayReplaceTheConfiguredFolder)
{
	// The rows fix the rules: the option counts only for a developer and only with a value after
	// it, case doesn't matter, quotation marks around the value or left at its end are dropped,
	// the first of two options wins, and a longer name such as "-crash_folderx" is no match. In
	// all other cases the configured folder is kept, even an empty one.
	struct Case {
		const char* configured;
		bool developer;
		std::vector<const char*> args;
		const char* expected;
	} cases[] = {
		{"cfg", true, {"game", "-crash_folder", "\"C:/crashes\""}, "C:/crashes"},
		{"cfg", true, {"game", "-CRASH_FOLDER", "C:/a\""}, "C:/a"},
		{"cfg", true, {"game", "-crash_folder"}, "cfg"},
		{"cfg", false, {"game", "-crash_folder", "x"}, "cfg"},
		{"", true, {"game"}, ""},
		{"cfg", true, {"-crash_folder", "first", "-crash_folder", "second"}, "first"},
		{"cfg", true, {"-crash_folderx", "y"}, "cfg"},
	};
	for (const Case& c : cases) {
		char out[1024];
		EXPECT_STREQ(VEX::ResolveCrashFolder(c.configured, c.developer, int(c.args.size()), c.args.data(), out),
					 c.expected);
	}
}

} // namespace
