/*
 * Runs Lua chunks against the functions that set, define and read scene parameters, cubemaps and
 * the grading table, and compares the values and messages they give. Each case pairs a chunk with
 * the message expected from it, empty when there should be none. Cases of one list share state, so
 * later ones may read parameters that earlier ones set. Definitions last for the whole process, so
 * the fixture saves them first and restores them at the end. The last test follows a change from
 * the script's set through the dirty flag and the tick to the copy taken for rendering.
 */
#include <cmath>

#include "VEX/world/geSceneParams.h"
#include "tests/VEX/script/scriptLibTestSupport.h"

namespace {

class SceneParamsScriptTest : public test::ScriptLibTest {
protected:
	SceneParamsScriptTest()
	{
		VEX::RegisterSceneParamsLua(L);
		// GetSceneParamVector returns an element's raw 32 bits as an integer, so sp_float packs
		// them and reads them back as a float: 0.25 comes out as 1048576000 before the conversion.
		// The outer parentheses drop the second result of string.unpack, the next position.
		EXPECT_EQ(test::RunIn(L, R"(
			function sp_float(id, i)
				return (string.unpack("<f", string.pack("<i4", GetSceneParamVector(id, i or 0))))
			end
			function sp_near(a, b) local d = a - b return d < 1e-4 and d > -1e-4 end
		)"),
				  "");
	}
	~SceneParamsScriptTest() override
	{
		// The helpers are cleared here because the base class, which owns the script state, is
		// destroyed only after this body.
		test::RunIn(L, "sp_float = nil sp_near = nil");
		// Definitions are process-wide: a repeated run defines them afresh.
		VEX::GetSceneParamDefs() = m_savedDefs;
	}

	// This is a copy, taken before the constructor body runs, so it holds the definitions as they
	// were before the test.
	const VEX::TParameterMap m_savedDefs = VEX::GetSceneParamDefs();
};

TEST_F(SceneParamsScriptTest, SetAndGet)
{
	// SetSceneParamFloat divides its last number by the one before, so 1000 and 250 give 0.25. A
	// leading number is optional in most forms. Elements count from 0: writing element 2 leaves
	// element 0 at 0, and reading outside the vector gives 0, while writing at -1 is refused.
	RunCases({
		{R"(SetSceneParam("Shadow", 500) check(GetSceneParam("Shadow") == 500)
			SetSceneParam(1, "Shadow", 600) check(GetSceneParam(1, "Shadow") == 600))", ""},
		{"check(GetSceneParam('GameSpecificData3') == 0 and GetSceneParam('test.never') == 0)", ""},
		{"SetSceneParamFloat('test.f', 1000, 250) check(sp_float('test.f') == 0.25)", ""},
		{"SetSceneParamFloat('test.f', 1000, 500, nil, nil) check(sp_float('test.f') == 0.5)", ""},
		{"SetSceneParamFloat('test.f2', 1, 2) SetSceneParam('test.f2', 3) check(GetSceneParam('test.f2') == 3)", ""},
		{R"(SetSceneParamVector('test.v', 2, 9, 0, 0)
			check(GetSceneParamVector('test.v', 2) == 9 and GetSceneParamVector(1, 'test.v', 0) == 0)
			check(GetSceneParamVector('test.v', 3) == 0 and GetSceneParamVector('test.v', -1) == 0))", ""},
		{"SetSceneParamVector('test.v', -1, 9, 0, 0)", "VEX::l_SetSceneParamVector: Invalid Parameter"},
		{"SetSceneParamVector('test.v', 1, 9, 0, 0, 0)", "VEX::l_SetSceneParamVector: Invalid Number of Arguments"},
		// A numeric string in first place takes the leading-number form and is then refused.
		{"SetSceneParam('7', 'Shadow', 5)", "VEX::l_SetSceneParam: Expected number"},
		{"SetSceneParam(1, 2, 5)", "VEX::l_SetSceneParam: Expected string"},
		{"SetSceneParam('Shadow')", "VEX::l_SetSceneParam: Invalid Number of Arguments"},
		{"SetSceneParam('Shadow', 'x')", "VEX::l_SetSceneParam: Expected number"},
		{"GetSceneParam('Shadow', 2)", "VEX::l_GetSceneParam: Invalid Number of Arguments"},
	});
}

TEST_F(SceneParamsScriptTest, Colours)
{
	// By default a colour byte is divided by 255 and raised to the power 2.2: 0x80 gives 128 / 255
	// = 0.50196, then 0.2195. Passing false, or nil and then 1, keeps 0.50196. The top byte goes
	// to element 3 when the parameter has four elements; test.c3 has no fourth, so that reads 0.
	RunCases({
		{R"(EngineDefineSceneParam({id = 'test.c4', type = 'float', elements = 4}, 0)
			SetSceneParamColor('test.c4', 0xFF808080)
			check(sp_near(sp_float('test.c4', 0), 0.2195) and sp_near(sp_float('test.c4', 2), 0.2195))
			check(sp_float('test.c4', 3) == 1.0))", ""},
		{R"(SetSceneParamColor('test.c3', 0x80808080, 0, 0, false)
			check(sp_near(sp_float('test.c3', 0), 0.50196) and GetSceneParamVector('test.c3', 3) == 0))", ""},
		{"SetSceneParamColor('test.c3', 0xFF808080, 0, 0, nil, 1) check(sp_near(sp_float('test.c3'), 0.50196))",
		 ""},
		{"SetSceneParamColor('test.c3', 0xFF808080, 0, 0, 5)", "VEX::l_SetSceneParamColor: Expected boolean or nil"},
	});
}

TEST_F(SceneParamsScriptTest, Definitions)
{
	// Defining a parameter also sets its value. A single number for three floats is split as a
	// colour, so 0xFFFF0000 gives 1, 0, 0. A nil inside a table repeats the value before it, so
	// element 1 of {5, nil, 7} is 5. With a scale the value is rounded before the division: 0.5
	// becomes 1, and 1 / 100 is 0.01. A single 9 over three uint elements reads as 3.
	RunCases({
		{R"(EngineDefineSceneParam({id = 'test.red', type = 'float', elements = 3}, 0xFFFF0000)
			check(sp_float('test.red', 0) == 1 and sp_float('test.red', 1) == 0 and sp_float('test.red', 2) == 0))",
		 ""},
		{R"(EngineDefineSceneParam({id = 'test.i3', type = 'int', elements = 3}, {5, nil, 7})
			check(GetSceneParamVector('test.i3', 1) == 5 and GetSceneParamVector('test.i3', 2) == 7))", ""},
		{"EngineDefineSceneParam({id = 'test.i3b', type = 'uint', elements = 3}, 9) "
		 "check(GetSceneParamVector('test.i3b', 2) == 3)",
		 ""},
		{R"(EngineDefineSceneParam({id = 'test.s', type = 'float', scale = 100}, 25) check(sp_float('test.s') == 0.25)
			EngineDefineSceneParam({id = 'test.s2', type = 'float', scale = 100}, 0.5)
			check(sp_near(sp_float('test.s2'), 0.01)))", ""},
		{"EngineDefineSceneParam({id = 'test.bad', type = 'double'}, 1) check(GetSceneParam('test.bad') == 0)",
		 "Invalid type"},
		{"EngineDefineSceneParam(5)", "VEX::l_DefineSceneParam: Expected table"},
		{"EngineDefineSceneParam()", "VEX::l_DefineSceneParam: Invalid Number of Arguments"},
		{R"(EngineSetSceneParamEx(1, {id = 'test.ex', type = 'int', elements = 2}, {4, 6}, 0, 0)
			check(GetSceneParamVector('test.ex', 1) == 6))", ""},
		{"EngineSetSceneParamEx(1, 'x')", "VEX::l_SetSceneParamsEx: Expected table"},
	});
	// EngineSetSceneParamEx adds its table to the definitions as well as setting the values.
	EXPECT_NE(VEX::GetSceneParamDefs().Find(MOR::StrID("test.ex")), nullptr);
	EXPECT_EQ(VEX::g_ScriptSceneParams.m_binders.count(MOR::StrID("test.red").m_id), 1u);
}

TEST_F(SceneParamsScriptTest, RedefinitionWarnsAndKeepsTheSecond)
{
	RunCases({{"EngineDefineSceneParam({id = 'test.redef', type = 'int'}, 1)", ""}});
	// What the first definition logged is dropped, so the search below can match only the second.
	log.Take();
	// The warning goes to standard output and the error to the log, so both are captured around
	// the second definition alone.
	testing::internal::CaptureStdout();
	EXPECT_EQ(test::RunIn(L, "EngineDefineSceneParam({id = 'test.redef', type = 'int'}, 2)"), "");
	const std::string printed = testing::internal::GetCapturedStdout();
	const std::string out = log.TakeLines();
	EXPECT_NE(printed.find("[Warn] Redefining scene param test.redef"), std::string::npos) << printed;
	EXPECT_NE(out.find("[LUA ERROR] Redefine"), std::string::npos) << out;
	// The warning does not refuse the change: the second value stands.
	RunCases({{"check(GetSceneParam('test.redef') == 2)", ""}});
}

TEST_F(SceneParamsScriptTest, CubemapsAndGrading)
{
	// A name ends at its first zero byte, so 'sky2\0tail' reads back as 'sky2'. Slots 0 and 1 are
	// accepted, slot 2 is refused, and GetCubemap without arguments reads slot 0.
	RunCases({
		{R"(check(SetCubemap(1, 'sky', string.rep('\0', 108), 1, 0, 0) == nil)
			check(GetCubemap(1, 1) == 'sky'))", ""},
		{R"(local nan = string.pack('<f', 0/0)
			check(SetCubemap(1, 'sky2\0tail', nan .. string.rep('\0', 200), 1, 0, 0) == 'Bad shdiffuse')
			check(GetCubemap(0, 1) == 'sky2'))", ""},
		{"SetCubemap(1, 'x', '', 2, 0, 0)", "VEX::l_SetCubemap: Invalid Parameter"},
		{"SetCubemap(1, 'x', '', 0, 0)", "VEX::l_SetCubemap: Invalid Number of Arguments"},
		{"check(GetCubemap(1, 5) == '')", "VEX::l_GetCubemap: Invalid Parameter"},
		{"SetCubemap(1, 'slot0', '', 0, 0, 0) check(GetCubemap() == 'slot0')", ""},
		{"SetGradingLUT(1, 42, 100, 0)", ""},
		{"SetGradingLUT(1, 42, 100)", "VEX::l_SetGradingLUT: Invalid Number of Arguments"},
	});
	// Data with a NaN is reported as bad yet still stored, and so is the name given with it.
	EXPECT_TRUE(std::isnan(VEX::g_ScriptSceneParams.m_cubemapDiffuse[1][0]));
	EXPECT_EQ(VEX::g_ScriptSceneParams.m_gradingTable, 42);
}

TEST_F(SceneParamsScriptTest, ChangesReachTheViewAfterTheNextTick)
{
	VEX::SceneParams view;
	// This tick and take use up changes left from before, so what follows comes from this test's
	// own sets.
	VEX::SceneParamsTick(L, 0);
	VEX::TakeRenderSceneParams(view);
	RunCases({{"SetSceneParam('test.tick', 11) SetSceneParamVector('test.tick', 1, 12, 0, 0)", ""}});
	// A set only marks the parameters dirty; the next tick makes them available to the view.
	EXPECT_TRUE(VEX::g_SceneParamsDirty);
	VEX::SceneParamsTick(L, 0);
	ASSERT_TRUE(VEX::TakeRenderSceneParams(view));
	EXPECT_EQ(view.m_params.Size(), VEX::g_ScriptSceneParams.m_params.Size());
	const VEX::TParameterSlot* slot = view.m_params.Find(MOR::StrID("test.tick"));
	ASSERT_NE(slot, nullptr);
	// Writing element 1 grew the single value to two elements, and the view must receive both.
	EXPECT_EQ(slot->Object()->Count(), 2u);
}

} // namespace
