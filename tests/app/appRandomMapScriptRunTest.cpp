// An engine run whose scripts stamp a generated grid onto a map on a worker.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "VEX/objects/geGameSession.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "lua.hpp"
#include "tests/app/appTestSupport.h"
#include "tests/app/flatMapRunSupport.h"

namespace {

// NativeLowMap(folder): a 33 x 33 vertex map, flat at 0.
void RegisterRandomMapRunNatives(lua_State* L)
{
	// Replaces the session's map on each call, so the stamps below start from height 0 everywhere.
	// Returns nothing to the script.
	lua_register(L, "NativeLowMap", [](lua_State* L) {
		test::LoadFlatRealm(lua_tostring(L, 1), 33, 0);
		return 0;
	});
}

// The first stamp passes nil and gets its results straight from the call. The second passes true
// and gets only an id; the same kind of results, here nil, the changed box and false, arrive later
// as the arguments after the id in AsyncOpDone.
TEST(RandomMapScriptRun, AStampOnAWorkerAnswersThroughAsyncOpDone)
{
	test::ScratchHome home{VEX::kAppName};
	// The callback compares its id with started, so it has to run after the assignment in Msg; the
	// expected "true" shows that it does. Only the callback calls quit, so the run ends through
	// the worker's answer. Taking started % 1 prints 0 for any integer id, which keeps the
	// expected text independent of the id's value.
	test::PutEngineTree(home,
						"local function report(...)\n"
						"  local t = {}\n"
						"  for i = 1, select('#', ...) do t[i] = tostring((select(i, ...))) end\n"
						"  DebugPrint('randommap: ' .. table.concat(t, ' ') .. '\\n')\n"
						"end\n"
						"local started\n"
						"function AsyncOpDone(id, ...)\n"
						"  report(id == started, ...)\n"
						"  report(terrain.GetHeight(6000, 6000))\n"
						"  quit()\n"
						"end\n"
						"function Msg(m)\n"
						"  if m ~= 'Autorun' then return end\n"
						"  NativeLowMap('" + home / "map" + "/')\n"
						"  local g = NewComputeGrid(1, 1, 'u', 16, 500)\n"
						"  report(async.AsyncGridSetTerrain(nil, {height_grid = g, pos = point(1200, 1200, 2000)}))\n"
						"  started = async.AsyncGridSetTerrain(true, {height_grid = g, pos = point(6000, 6000, 2000)})\n"
						"  report('id', started % 1)\n"
						"end\n");
	auto run = [&home] {
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz random map run natives",
									 RegisterRandomMapRunNatives);
	};
	// Each box reaches 600 units from its stamp's position on both axes: 1200 gives 600 to 1800,
	// and 6000 gives 5400 to 6600. The height is read at the centre of the second box, once the
	// stamp is done.
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("randommap: nil (600, 600)-(1800, 1800) false\n"),
								 ::testing::HasSubstr("randommap: id 0\n"),
								 ::testing::HasSubstr("randommap: true nil (5400, 5400)-(6600, 6600) false\n"),
								 ::testing::HasSubstr("randommap: 3000\n")));
}

TEST(RandomMapScriptRun, ARawGridFileComesBackIntoAGridOfItsKind)
{
	test::ScratchHome home{VEX::kAppName};
	// The target grid starts as 1 x 1, so the size 4 4 and the value 7 at cell (3, 3) can only
	// come from the file. Both calls answer nil when they succeed, hence the two nils in the
	// expected line.
	test::PutEngineTree(home, "function Msg(m)\n"
							  "  if m ~= 'Autorun' then return end\n"
							  "  local saved = GridSaveRaw('TmpData/grid.raw', NewComputeGrid(4, 4, 'u', 16, 7))\n"
							  "  local h = NewComputeGrid(1, 1, 'u', 16)\n"
							  "  local loaded = GridLoadRaw('TmpData/grid.raw', h)\n"
							  "  local w, hh = h:size()\n"
							  "  DebugPrint('rawgrid: ' .. tostring(saved) .. ' ' .. tostring(loaded) .. ' ' .. w .. ' ' ..\n"
							  "    hh .. ' ' .. GridGet(h, 3, 3) .. '\\n')\n"
							  "  quit()\n"
							  "end\n");
	auto run = [&home] {
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz random map run natives",
									 RegisterRandomMapRunNatives);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), ::testing::HasSubstr("rawgrid: nil nil 4 4 7\n"));
}

} // namespace
