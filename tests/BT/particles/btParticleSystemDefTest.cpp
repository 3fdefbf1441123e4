/*
 * Checks how Lua tables become particle system definitions, how the registry replaces and retires
 * those definitions, and how stream files save and restore them. The first tests read an
 * expression straight into a private definition and look at its parameters, timing, flags,
 * behaviour lists and render groups. The registry tests go through the shared registry instead: a
 * reload or a load puts definitions in, lookups borrow pointers to them, and replaced or removed
 * ones move to a retired list whose taker must delete them. Because that registry outlasts a
 * single test, the fixture empties it before and after each one. The stream tests save to a
 * temporary mounted folder and compare bytes, or feed altered bytes back in.
 */
#include "BT/particles/btParticleSystemDef.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "BT/particles/btParticleDynamicParams.h"
#include "BT/particles/btParticleEmitter.h"
#include "BT/particles/btParticles.h"
#include "MOR/fs/fsWinFS.h"
#include "VEX/values/luaValueTypes.h"
#include "fuzz/fuzzBlocks.h"
#include "tests/BT/particles/particleHarness.h"
#include "tests/MOR/fs/fsTestSupport.h"
#include "tests/testSupport.h"

namespace {

using BT::ParticleSystemDef;
using namespace BT::Particles;

// A script state with point values, and the script expression's value read
// into a fresh definition.
struct DefScript {
	test::LuaState lua;
	// Scripts here call point(...), so the function has to be registered before any expression
	// runs.
	DefScript() { VEX::RegisterLuaPoint(lua); }

	// Compiles the expression as a chunk that returns it, runs it and reads the one result left on
	// top of the stack. The definition is never registered, so the returned pointer is its sole
	// owner and the registry's retired list is not involved.
	std::unique_ptr<ParticleSystemDef> Read(const std::string& expression)
	{
		auto def = std::make_unique<ParticleSystemDef>();
		EXPECT_EQ(luaL_loadstring(lua, ("return " + expression).c_str()), LUA_OK) << expression;
		// An unprotected call: an error raised while the expression is evaluated is not caught
		// here, so expressions must evaluate cleanly.
		lua_call(lua, 0, 1);
		def->ReadProperties(lua, -1);
		lua_pop(lua, 1);
		return def;
	}
};

// --- Dynamic parameters ----------------------------------------------------------------------

// The binding of the behaviour table {p = <name>} against the definition
// object `Def`, with the current definition set.
int32_t BindInto(test::LuaState& lua, ParticleSystemDef& def, const char* name)
{
	// BindDynamicParam is not passed the definition; it declares into whichever one this scope
	// makes current. Without the scope the binding gives -1, as the end of
	// EntriesThatDoNotFitBindNothing shows.
	ParticleSystemDef::CurrentScope current(&def);
	lua_getglobal(lua, "Def");
	lua_createtable(lua, 0, 1);
	lua_pushstring(lua, name);
	lua_setfield(lua, -2, "p");
	// Taken after both tables are pushed, with Def at -2 and the behaviour table at -1, so the
	// comparison below covers BindDynamicParam alone. It also catches an error message left behind
	// when the script function fails.
	const int top = lua_gettop(lua);
	const int32_t index = BindDynamicParam(lua, -2, -1, "p");
	EXPECT_EQ(lua_gettop(lua), top);
	lua_pop(lua, 2);
	return index;
}

TEST(ParticleDynamicParamTest, BindingDeclaresTheParameterOnce)
{
	// The script counts its calls so that a second declaration would show. On the first call speed
	// is a number with default 250 + 1 = 251; on any later call it would be a colour with a larger
	// default.
	DefScript script;
	ASSERT_EQ(script.lua.Run("calls = 0 Def = { DynamicParams = function(self) calls = calls + 1 return {"
							 " speed = { index = 3, type = calls == 1 and 'number' or 'color', default_value = 250 + calls },"
							 " tint = { index = 1, type = 'color', default_value = 4278190335.7 },"
							 " on = { index = 2, type = 'boolean' }, at = { index = 4, type = 'p', default_value = point(1, -2, 3) },"
							 " flag = { index = 5, type = 'b', default_value = 0 } } end }"),
			  "");
	ParticleSystemDef def;
	EXPECT_EQ(BindInto(script.lua, def, "speed"), 3);
	// Script indexes start at 1 and slots at 0, so index 3 lands in slot 2. The list grows just
	// far enough to hold it, and the slots skipped on the way stay null until something binds
	// them.
	ASSERT_EQ(def.m_dynamicParams.size(), 3u);
	EXPECT_EQ(def.m_dynamicParams[0], nullptr);
	EXPECT_EQ(def.m_dynamicParams[1], nullptr);
	auto* speed = dynamic_cast<DynamicParamNumber*>(def.m_dynamicParams[2]);
	ASSERT_NE(speed, nullptr);
	EXPECT_EQ(speed->m_value, 251);
	EXPECT_EQ(speed->m_name, MOR::StrID("speed"));
	// Asked again, and now declared otherwise: the first declaration stays.
	EXPECT_EQ(BindInto(script.lua, def, "speed"), 3);
	// The same object, not merely an equal one: a rebind must not replace a parameter that is
	// already declared.
	EXPECT_EQ(def.m_dynamicParams[2], speed);
	EXPECT_EQ(speed->m_value, 251);

	// A lower index bound later fills its empty slot, here slot 0, without moving the others.
	EXPECT_EQ(BindInto(script.lua, def, "tint"), 1);
	auto* tint = dynamic_cast<DynamicParamColor*>(def.m_dynamicParams[0]);
	ASSERT_NE(tint, nullptr);
	// The default 4278190335.7 loses its fraction, and 4278190335 is 0xFF0000FF. The value exceeds
	// the signed 32-bit range, so it has to be kept as unsigned.
	EXPECT_EQ(tint->m_value, 0xFF0000FFu);
	EXPECT_EQ(BindInto(script.lua, def, "on"), 2);
	auto* on = dynamic_cast<DynamicParamBool*>(def.m_dynamicParams[1]);
	ASSERT_NE(on, nullptr);
	EXPECT_EQ(on->m_value, 0); // no default
	EXPECT_EQ(BindInto(script.lua, def, "at"), 4);
	auto* at = dynamic_cast<DynamicParamPoint*>(def.m_dynamicParams[3]);
	ASSERT_NE(at, nullptr);
	// The parameter keeps the script's whole units; there is no conversion to metres here, unlike
	// in ReadPointProperty.
	EXPECT_EQ(std::vector<int32_t>(at->m_value, at->m_value + 3), (std::vector<int32_t>{1, -2, 3}));
	EXPECT_EQ(BindInto(script.lua, def, "flag"), 5);
	EXPECT_EQ(static_cast<DynamicParamBool*>(def.m_dynamicParams[4])->m_value, 1); // 0 is true to scripts
}

TEST(ParticleDynamicParamTest, EntriesThatDoNotFitBindNothing)
{
	// Each entry breaks one rule. The upper limit on the index comes from the object's 15 words:
	// an index addresses its word directly, so index 14 reads the last word, words[14], and 15
	// would fall past the end. The text '3' is refused even though Lua would convert it to a
	// number.
	const struct {
		const char* entry;
		const char* why;
	} cases[] = {
		{"{ index = 3, type = 'xyz', default_value = 1 }", "unknown kind"},
		{"{ index = 0, type = 'number', default_value = 1 }", "index below 1"},
		{"{ index = 15, type = 'number', default_value = 1 }", "index beyond the object's words"},
		{"{ index = '3', type = 'number', default_value = 1 }", "index not a number"},
		{"{ index = 3, default_value = 1 }", "no type"},
		{"{ index = 3, type = 'number', default_value = '1' }", "number default not a number"},
		{"{ index = 3, type = 'color' }", "colour without default"},
		{"{ index = 3, type = 'point', default_value = 5 }", "point default not a point"},
		{"'speed'", "entry not a table"},
	};
	DefScript script;
	for (const auto& c : cases) {
		const std::string code = std::string("Def = { DynamicParams = function() return { speed = ") + c.entry + " } end }";
		ASSERT_EQ(script.lua.Run(code.c_str()), "") << c.why;
		// A fresh definition for each case, so a parameter declared by one could not hide the
		// result of the next.
		ParticleSystemDef def;
		EXPECT_EQ(BindInto(script.lua, def, "speed"), -1) << c.why;
		// A refused entry must not even grow the list, or null slots would remain for a parameter
		// that was never declared.
		EXPECT_TRUE(def.m_dynamicParams.empty()) << c.why;
	}
	// Here the fault is in DynamicParams itself: it raises, returns something other than a table,
	// is not a function, or is absent. All four give the same -1, and the raised error does not
	// escape to the caller.
	const char* failing[] = {
		"Def = { DynamicParams = function() error('no') end }",
		"Def = { DynamicParams = function() return 5 end }",
		"Def = { DynamicParams = 7 }",
		"Def = {}",
	};
	for (const char* code : failing) {
		ASSERT_EQ(script.lua.Run(code), "");
		ParticleSystemDef def;
		EXPECT_EQ(BindInto(script.lua, def, "speed"), -1) << code;
	}
	// Without a definition being read, nothing can be declared.
	ASSERT_EQ(script.lua.Run("Def = { DynamicParams = function() return { speed = { index = 1, type = 'n', "
							 "default_value = 1 } } end }"),
			  "");
	// The same stack layout as in BindInto, but with no CurrentScope; the entry itself is valid,
	// so the missing definition is the one reason for the -1.
	lua_getglobal(script.lua, "Def");
	lua_createtable(script.lua, 0, 1);
	lua_pushstring(script.lua, "speed");
	lua_setfield(script.lua, -2, "p");
	EXPECT_EQ(BindDynamicParam(script.lua, -2, -1, "p"), -1);
	lua_pop(script.lua, 2);
}

TEST(ParticleDynamicParamTest, BoundValuesReadTheObjectWords)
{
	test::FakeParticleInstance carrying, plain;
	// The bound index 2 selects the third word. Index and word number are equal here, while the
	// slot in m_dynamicParams is one less.
	carrying.SetWords({0, 0, int32_t(0xFFFFFFFF)});
	const DynamicInt boundInt{2, 100};
	const DynamicFloat boundFloat{2, 1.0f, 1000.0f};
	EXPECT_EQ(boundInt.GetValue(carrying), -1);
	// The float reads the word as unsigned and divides by its third field: 4294967295 / 1000 =
	// 4294967.295. Floats of that size are 0.5 apart, so the nearest is 4294967.5. The integer
	// above reads the same word as signed and gets -1.
	EXPECT_EQ(boundFloat.GetValue(carrying), 4294967.5f);
	// Without object parameters a bound value keeps its constructor default.
	EXPECT_EQ(boundInt.GetValue(plain), 100);
	// The fallback is returned as it stands, without the division by 1000.
	EXPECT_EQ(boundFloat.GetValue(plain), 1.0f);
	// A negative index means unbound: the value's own number is used even though this instance
	// carries words.
	EXPECT_EQ((DynamicInt{-1, 7}).GetValue(carrying), 7);
}

TEST(ParticleDynamicParamTest, PointPropertiesReadInMetres)
{
	DefScript script;
	ASSERT_EQ(script.lua.Run("T = { at = point(1500, -20, 3), flat = point(1, 2), no = 5 }"), "");
	lua_getglobal(script.lua, "T");
	// Marker values, so that a failed read which still wrote to the output would be noticed.
	float out[3] = {9, 9, 9};
	EXPECT_FALSE(ReadPointProperty(out, script.lua, -1, "no"));
	EXPECT_EQ(out[0], 9.0f);
	// Script units are thousandths: 1500 becomes 1.5 and -20 becomes -0.02.
	EXPECT_TRUE(ReadPointProperty(out, script.lua, -1, "at"));
	EXPECT_FLOAT_EQ(out[0], 1.5f);
	EXPECT_FLOAT_EQ(out[1], -0.02f);
	EXPECT_FLOAT_EQ(out[2], 0.003f);
	// Only the table T is left, so neither the failed read nor the successful one leaves anything
	// on the stack.
	EXPECT_EQ(lua_gettop(script.lua), 1);
	lua_pop(script.lua, 1);
}

TEST(ParticleDynamicParamTest, ListingGivesEachParameterByName)
{
	DefScript script;
	// With no parameters nothing is pushed, not even an empty table, so a caller must use the
	// returned count before touching the stack.
	EXPECT_EQ(script.Read("{}")->ListDynamicParams(script.lua), 0);
	EXPECT_EQ(lua_gettop(script.lua), 0);

	// A parameter is declared when a behaviour property names it, so the emitter mentions all
	// four. Binding does not compare kinds: time_start takes the colour tint. Indexes 3, 5, 6 and
	// 7 leave slots 0, 1 and 3 null, and the listing has to skip those to arrive at four entries.
	auto def = script.Read("{ DynamicParams = function() return { speed = { index = 3, type = 'number', default_value = 5 },"
						   " tint = { index = 5, type = 'color', default_value = -1 }, at = { index = 6, type = 'point',"
						   " default_value = point(1, 2, 3) }, on = { index = 7, type = 'bool', default_value = true } } end,"
						   " { class = 'ParticleEmitter', max_live_count = 'speed', time_start = 'tint',"
						   "   position = 'at', enabled = 'on' } }");
	// The result is the number of values pushed; lua_setglobal then pops that one table. The
	// colour default -1 comes back as 4294967295, since colours are listed as unsigned.
	ASSERT_EQ(def->ListDynamicParams(script.lua), 1);
	lua_setglobal(script.lua, "Listed");
	EXPECT_EQ(script.lua.Run("local n = 0 for _ in pairs(Listed) do n = n + 1 end assert(n == 4)"
							 " local s = Listed.speed assert(s.index == 3 and s.type == 'number' and s.default_value == 5)"
							 " assert(Listed.tint.type == 'color' and Listed.tint.default_value == 4294967295)"
							 " assert(Listed.at.type == 'point' and Listed.at.default_value == point(1, 2, 3))"
							 " assert(Listed.on.type == 'bool' and Listed.on.default_value == true and Listed.on.index == 7)"),
			  "");
}

// --- Reading and finalizing ------------------------------------------------------------------------

TEST(ParticleSystemDefTest, ReadsSettingsAndSwitches)
{
	DefScript script;
	auto def = script.Read("{ id = 'Smoke', speed_up = 2000, simul_fps = 30.9, distance_bias = 500, presim_time = 100,"
						   " max_initial_catchup_time = 200, rand_start_time = 300, vanish = true, game_time_animated = true,"
						   " particles_scale_with_object = true, ignore_game_object_age = true, post_lighting = true,"
						   " stable_cam_distance = true }");
	EXPECT_EQ(def->m_id, MOR::StrID("Smoke"));
	EXPECT_EQ(def->m_speedUp, 2000);
	EXPECT_EQ(def->m_simulFps, 30);
	// Step seconds are speed_up / 1000 / simul_fps, here 2 / 30 = 0.0666667. The rate is cut to 30
	// before dividing; with 30.9 the step would be about 0.0647.
	EXPECT_FLOAT_EQ(def->m_stepSeconds, 0.0666667f);
	EXPECT_FLOAT_EQ(def->m_distanceBias, 0.5f);
	EXPECT_EQ(def->m_presimTime, 100);
	EXPECT_EQ(def->m_maxInitialCatchupTime, 200);
	EXPECT_EQ(def->m_randStartTime, 300);
	// An exact match, so it also proves that a system without emitters is given neither of the
	// eternal flags.
	EXPECT_EQ(def->m_flags, ParticleSystemDef::kVanishing | ParticleSystemDef::kGameTime | ParticleSystemDef::kScale |
				  ParticleSystemDef::kIgnoreGameObjectAge | ParticleSystemDef::kPostLighting |
				  ParticleSystemDef::kStableCamDistance);

	// Without settings the rate is 1 and the speed 1000; a speed that is not a number falls back
	// to 1000 as well. The last row shows that the two roundings differ: m_speedUp stores 1500,
	// but the step is worked out from the unrounded 1500.7, giving 1.5007 / 20.
	const struct {
		const char* code;
		int32_t fps, speedUp;
		float step;
	} timings[] = {
		{"{ speed_up = 2000 }", 1, 2000, 2.0f},
		{"{}", 1, 1000, 1.0f},
		{"{ simul_fps = 0, speed_up = 500 }", 1, 500, 0.5f}, // below 1 is taken as 1
		{"{ simul_fps = -4, speed_up = 'fast' }", 1, 1000, 1.0f},
		{"{ simul_fps = 20, speed_up = 1500.7 }", 20, 1500, 1.5007f / 20.0f},
	};
	for (const auto& t : timings) {
		auto timed = script.Read(t.code);
		EXPECT_EQ(timed->m_simulFps, t.fps) << t.code;
		EXPECT_EQ(timed->m_speedUp, t.speedUp) << t.code;
		EXPECT_FLOAT_EQ(timed->m_stepSeconds, t.step) << t.code;
		EXPECT_EQ(timed->m_flags, 0u) << t.code;
	}
	// A number is accepted as an id through its text; a boolean is not and leaves the id empty.
	EXPECT_EQ(script.Read("{ id = 42 }")->m_id, MOR::StrID("42"));
	EXPECT_EQ(script.Read("{ id = true }")->m_id, MOR::StrID());
}

TEST(ParticleSystemDefTest, BehavioursGetTheirIndexMaskAndPhases)
{
	DefScript script;
	// Unknown classes, a plain string and a table without a class are skipped without failing the
	// read. The index counts the behaviours created, not the places in the list, so the one from
	// the second place gets 0.
	auto def = script.Read("{ { class = 'NoSuchClass' }, { class = 'ParticleBehaviorResize', bins = { 'C' } },"
						   " { class = 'AlsoMissing' }, 'not a table', { bins = { 'A' } } }");
	ASSERT_EQ(def->m_behaviors.size(), 1u);
	EXPECT_EQ(def->m_behaviors[0]->m_index, 0);
	// The low eight bits of the mask are bins and the behaviour's own bit is 8 + index. Bin C is
	// bit 2, 0x004, and index 0 gives bit 8, 0x100, together 0x104.
	EXPECT_EQ(def->m_behaviors[0]->m_selectorMask, 0x104u);
	EXPECT_EQ(def->m_birthBehaviors, def->m_behaviors);
	EXPECT_EQ(def->m_lastStepBehaviors, def->m_behaviors);
	EXPECT_TRUE(def->m_everyStepBehaviors.empty() && def->m_emitters.empty());

	// Behaviours from the 56th on share the last own bit.
	auto many = script.Read("(function() local t = {} for i = 1, 60 do t[i] = { class = 'ParticleBehaviorRotate' } end"
							" t[61] = { class = 'AnimatedTrajectory', bins = { 'B' } } t[62] = { class = 'ParticleBehaviorCollision' }"
							" t[63] = { class = 'DisplacerTerrain' } return t end)()");
	ASSERT_EQ(many->m_behaviors.size(), 63u);
	// 8 + 54 = 62, the last bit but one. Index 55 takes bit 63, and index 59, which would need bit
	// 67, is held at 63 too. With no bins given, no bin bit is set.
	EXPECT_EQ(many->m_behaviors[54]->m_selectorMask, uint64_t(1) << 62);
	EXPECT_EQ(many->m_behaviors[55]->m_selectorMask, uint64_t(1) << 63);
	EXPECT_EQ(many->m_behaviors[59]->m_index, 59);
	EXPECT_EQ(many->m_behaviors[59]->m_selectorMask, uint64_t(1) << 63);
	EXPECT_EQ(many->m_everyStepBehaviors.size(), 61u); // the rotations and the collision
	// The animated trajectory, at index 60, is listed for the step hook and not among the
	// every-step behaviours. Its bin B, bit 1, makes up the 0x02 collected in m_stepHookBins.
	EXPECT_EQ(many->m_stepHookBehaviors, std::vector<Behavior*>{many->m_behaviors[60]});
	EXPECT_EQ(many->m_stepHookBins, 0x02);
	EXPECT_EQ(many->m_perUpdateBehaviors, std::vector<Behavior*>{many->m_behaviors[62]});
}

TEST(ParticleSystemDefTest, FinalizeDecidesEternityAndDuration)
{
	DefScript script;
	const char* stopParam =
		"DynamicParams = function() return { stop = { index = 2, type = 'number', default_value = 0 } } end";
	auto repeating = script.Read("{ { class = 'ParticleEmitter', time_period = 1000, time_start = 1200 } }");
	EXPECT_EQ(repeating->m_flags & (ParticleSystemDef::kEternal | ParticleSystemDef::kEternalByParams),
			  ParticleSystemDef::kEternal);
	// The later start time decides here: 1200, neither the period of 1000 nor their sum.
	EXPECT_EQ(repeating->m_duration, 1200);
	// A system flagged kEternal answers without any object words, so an empty list is enough.
	EXPECT_TRUE(repeating->IsEternal({}));

	// An eternal emitter beside one whose stop follows a parameter: eternal
	// all the same.
	auto mixed = script.Read(std::string("{ ") + stopParam +
							 ", { class = 'ParticleEmitter', time_period = 1000 }, { class = 'ParticleEmitter', time_stop = 'stop' } }");
	EXPECT_EQ(mixed->m_flags & (ParticleSystemDef::kEternal | ParticleSystemDef::kEternalByParams),
			  ParticleSystemDef::kEternal);
	EXPECT_GE(mixed->m_duration, 1000);

	auto bound = script.Read(std::string("{ ") + stopParam +
							 ", { class = 'ParticleEmitter', time_stop = 'stop', lifetime_max = 700 } }");
	// An exact match: a bound stop time makes both eternity and duration depend on the object, but
	// sets neither kEternal nor kDynamicParams.
	EXPECT_EQ(bound->m_flags, ParticleSystemDef::kEternalByParams | ParticleSystemDef::kDurationByParams);
	EXPECT_EQ(bound->m_duration, 700);
	uint32_t words[15] = {};
	// A negative stop time means the emitter never stops. The word number equals the parameter's
	// index, 2.
	words[2] = uint32_t(-1000);
	EXPECT_TRUE(bound->IsEternal(words));
	words[2] = 5000;
	EXPECT_FALSE(bound->IsEternal(words));
	// The duration is the larger of the bound stop time and the stored 700, not their sum: 5000
	// gives 5000, and 300 below gives 700.
	EXPECT_EQ(bound->GetDuration(words), 5000);
	words[2] = 300;
	EXPECT_EQ(bound->GetDuration(words), 700);

	// A bound stop time is no use of object parameters: no 60-byte block.
	EXPECT_EQ(bound->m_instanceDataSize, int32_t(sizeof(EmitterState)));
	EXPECT_EQ(bound->m_behaviors[0]->m_stateOffset, 0);
	auto counted = script.Read("{ DynamicParams = function() return { n = { index = 1, type = 'n', default_value = 3 } } end,"
							   " { class = 'ParticleBehaviorResize' }, { class = 'ParticleEmitter', max_live_count = 'n' } }");
	EXPECT_EQ(counted->m_flags & ParticleSystemDef::kDynamicParams, ParticleSystemDef::kDynamicParams);
	// A parameter bound to max_live_count does need the object's words. Their block comes first in
	// the instance data, so the emitter's state starts right after it; the resize behaviour in
	// front adds no state of its own.
	EXPECT_EQ(counted->m_behaviors[1]->m_stateOffset, ParticleSystemDef::kObjectParamsSize);
	EXPECT_EQ(counted->m_instanceDataSize, ParticleSystemDef::kObjectParamsSize + int32_t(sizeof(EmitterState)));
}

TEST(ParticleSystemDefTest, EmittersThatCanShareGetOneRenderOp)
{
	DefScript script;
	// The first three emitters share group 0 although their bins, softness and enabled state
	// differ. The fourth is disabled and nobody shares its shader, so it gets no group, -1. The
	// last two differ from each other in alpha test alone and still need separate groups.
	auto def = script.Read("{ { class = 'ParticleEmitter', bins = { 'A' }, enabled = true },"
						   "  { class = 'ParticleEmitter', bins = { 'B' }, enabled = true, light_softness = 5 },"
						   "  { class = 'ParticleEmitter', bins = { 'A' }, enabled = false, light_softness = 9 },"
						   "  { class = 'ParticleEmitter', bins = { 'A' }, enabled = false, shader = 'Solid' },"
						   "  { class = 'ParticleEmitter', bins = { 'A' }, enabled = true, shader = 'Add' },"
						   "  { class = 'ParticleEmitter', bins = { 'A' }, enabled = true, shader = 'Add', alpha_test = 9 } }");
	ASSERT_EQ(def->m_emitters.size(), 6u);
	std::vector<int32_t> groups;
	for (const Behavior* e : def->m_emitters)
		groups.push_back(e->m_renderGroup);
	// Light softness is taken per emitter; shader and alpha test are not.
	EXPECT_EQ(groups, (std::vector<int32_t>{0, 0, 0, -1, 1, 2}));
	// Counts the groups 0, 1 and 2; the emitter marked -1 adds no render operation.
	EXPECT_EQ(def->m_renderOpCount, 3);
}

TEST(ParticleSystemDefTest, SortedBlendingSortsTheSystem)
{
	DefScript script;
	// The system is sorted only when the emitter asks for it and its shader depends on drawing
	// order. 'Add' drops the request, and 'Blend' by itself does not make one.
	const struct {
		const char* emitter;
		bool sorted;
	} cases[] = {
		{"sort = true", true},
		{"sort = true, shader = 'Premultiplied'", true},
		{"sort = true, shader = 'Add'", false},
		{"shader = 'Blend'", false},
	};
	for (const auto& c : cases) {
		auto def = script.Read(std::string("{ { class = 'ParticleEmitter', ") + c.emitter + " } }");
		EXPECT_EQ(bool(def->m_flags & ParticleSystemDef::kSort), c.sorted) << c.emitter;
	}
}

// --- Registry and stream files ------------------------------------------------------------------

// An empty registry, and a writable mounted folder for the stream files.
class ParticleRegistryTest : public test::MountTableTest {
protected:
	// The base class goes first because the mount below needs its mount table. DestroyAll then
	// removes whatever earlier code in the same process left in the shared registry.
	void SetUp() override
	{
		MountTableTest::SetUp();
		m_fs = new FS::CWinFS(m_root.Path().c_str());
		ASSERT_EQ(FS::Mount("", FS::mfWrite, "particles", m_fs.get()), nullptr);
		DestroyAll();
	}
	void TearDown() override
	{
		DestroyAll();
		MountTableTest::TearDown();
	}
	// Clearing the registry retires its definitions rather than freeing them, so they must then be
	// taken and deleted. Pointers from Find are dangling afterwards.
	static void DestroyAll()
	{
		BT::ClearParticleSystemDefs();
		for (ParticleSystemDef* def : TakeRetired())
			delete def;
	}
	// Taking empties the retired list and hands ownership to the caller; a second call returns
	// only what was retired since.
	static std::vector<ParticleSystemDef*> TakeRetired()
	{
		std::vector<ParticleSystemDef*> retired;
		BT::TakeRetiredParticleSystemDefs(retired);
		return retired;
	}

	// Reloads from the global `Systems`, set to the expression; each system
	// answers GetId with its field id. The ids added.
	std::vector<std::string> Reload(const char* systems, bool addMissingOnly, const char* argument = nullptr)
	{
		const std::string code = std::string("Systems = ") + systems;
		EXPECT_EQ(m_script.lua.Run(code.c_str()), "");
		std::vector<MOR::StrID> ids;
		// With addMissingOnly, ids already registered are left alone; otherwise they are replaced.
		// The ids reported are the new ones, so a replacement is not among them.
		BT::ReloadParticleSystemDefs(m_script.lua, "Systems", argument, addMissingOnly, &ids);
		EXPECT_EQ(lua_gettop(m_script.lua), 0);
		std::vector<std::string> texts;
		for (MOR::StrID id : ids)
			texts.push_back(id.Text());
		return texts;
	}
	static ParticleSystemDef* Find(const char* id) { return BT::FindParticleSystemDef(MOR::StrID(id)); }

	// A system object of id with the given fields.
	static std::string System(const char* id, const char* fields = "")
	{
		// The extra fields come last in the table and may hold behaviours as well as settings. The
		// id is pasted between quotes unescaped, so it must not contain a quote itself.
		return std::string("{ id = '") + id + "', GetId = function(self) return self.id end, " + fields + " }";
	}

	DefScript m_script;
	test::TempFolder m_root;
	// Members are destroyed in reverse order, so this reference to the file system is dropped
	// before m_root goes.
	MOR::RCPtr<FS::CWinFS> m_fs;
};

TEST_F(ParticleRegistryTest, ReloadAddsMissingOrReplaces)
{
	const std::string two = "{ " + System("A") + ", " + System("B") + " }";
	EXPECT_EQ(Reload(two.c_str(), true), (std::vector<std::string>{"A", "B"}));
	ParticleSystemDef* a = Find("A");
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a->m_id, MOR::StrID("A"));
	EXPECT_TRUE(Reload(two.c_str(), true).empty());
	// The same pointer, so anyone holding the definition is undisturbed by a reload that only
	// adds.
	EXPECT_EQ(Find("A"), a);
	EXPECT_TRUE(TakeRetired().empty());

	// One id twice: the second is registered, the first retired.
	const std::string twice = "{ " + System("A", "presim_time = 1") + ", " + System("A", "presim_time = 2") + " }";
	// Empty because A existed already and was replaced, twice. B is not in this list and stays
	// registered, as checked further down: a reload does not remove ids it fails to mention.
	EXPECT_TRUE(Reload(twice.c_str(), false).empty());
	ASSERT_NE(Find("A"), nullptr);
	EXPECT_EQ(Find("A")->m_presimTime, 2);
	const std::vector<ParticleSystemDef*> retired = TakeRetired();
	ASSERT_EQ(retired.size(), 2u);
	// Retired definitions come out in the order they were replaced: the original A, then the one
	// with presim_time 1.
	EXPECT_EQ(retired[0], a);
	EXPECT_EQ(retired[1]->m_presimTime, 1);
	for (ParticleSystemDef* def : retired) {
		// Retiring marks a definition dirty but leaves it alive, so holders of the pointer can
		// notice the change until its new owner deletes it.
		EXPECT_TRUE(def->m_flags & ParticleSystemDef::kDirty);
		delete def;
	}
	EXPECT_FALSE(Find("A")->m_flags & ParticleSystemDef::kDirty);

	ParticleSystemDef* removed = Find("A");
	BT::RemoveParticleSystemDef(MOR::StrID("A"));
	BT::RemoveParticleSystemDef(MOR::StrID("Missing"));
	EXPECT_EQ(Find("A"), nullptr);
	EXPECT_NE(Find("B"), nullptr);
	// Removing an id that is not registered does nothing, so a single definition is retired here,
	// and the test now has to delete it.
	EXPECT_EQ(TakeRetired(), std::vector<ParticleSystemDef*>{removed});
	delete removed;
}

TEST_F(ParticleRegistryTest, ReloadSkipsWhatGivesNoDefinition)
{
	const struct {
		const char* systems;
		const char* registered; // the one id registered, or ""
		// The m_id expected on the definition found. It is empty by default because m_id comes
		// from the id property, which the system with the numeric key 12 does not have.
		const char* idProperty = "";
	} cases[] = {
		{"nil", ""},
		{"'A'", ""},
		{"function() error('list fails') end", ""},
		{"function() return 7 end", ""},
		{"{ 5, { id = 'NoGetId' }, { GetId = function() error('id fails') end },"
		 "  { GetId = function() return '' end }, { GetId = function() return {} end } }",
		 ""},
		// The key is GetId's text, not the "id" property; a number is text.
		{"{ { GetId = function() return 'Key' end, id = 'Other' } }", "Key", "Other"},
		{"function() return { { GetId = function() return 12 end } } end", "12"},
		// A system whose reading raises is dropped.
		{"{ { GetId = function() return 'Bad' end,"
		 "    setmetatable({ class = 'ParticleEmitter' }, { __index = function() error('bad read') end }) } }",
		 ""},
	};
	for (const auto& c : cases) {
		DestroyAll();
		// Reload also checks that the stack is level, so the cases that raise an error prove that
		// the error is cleaned up too.
		Reload(c.systems, false);
		if (*c.registered) {
			const ParticleSystemDef* def = Find(c.registered);
			ASSERT_NE(def, nullptr) << c.systems;
			EXPECT_EQ(def->m_id, MOR::StrID(c.idProperty)) << c.systems;
		}
		EXPECT_EQ(Find("A"), nullptr) << c.systems;
		EXPECT_EQ(Find("Bad"), nullptr) << c.systems;
	}

	// The list function is given the argument.
	Reload("function(name) return { { GetId = function() return name end } } end", true, "Named");
	EXPECT_NE(Find("Named"), nullptr);
	EXPECT_EQ(BT::FindParticleSystemDef(MOR::StrID()), nullptr);
}

TEST_F(ParticleRegistryTest, FlagsOfTheSystemAndItsBehaviours)
{
	const std::string system =
		"{ " + System("S", "DynamicParams = function() return { n = { index = 1, type = 'number', default_value = 1 } } end,"
						   " { class = 'ParticleEmitter', max_live_count = 'n', time_period = 1000 }, { class = 'Oscillate' }") +
		" }";
	Reload(system.c_str(), false);
	ASSERT_NE(Find("S"), nullptr);
	// Two bits, set for two reasons: the repeating time_period makes the system eternal, and the
	// bound max_live_count makes it use object parameters.
	EXPECT_EQ(Find("S")->m_flags, 0x0009u);
	lua_State* L = m_script.lua;
	// Index -1 asks for the flags of the system itself, 0 and above for those of a behaviour. On
	// success one table is pushed, which lua_setglobal takes off again.
	ASSERT_TRUE(BT::PushParticleBehaviorFlags(L, MOR::StrID("S"), -1));
	lua_setglobal(L, "System");
	ASSERT_TRUE(BT::PushParticleBehaviorFlags(L, MOR::StrID("S"), 0));
	lua_setglobal(L, "Emitter");
	ASSERT_TRUE(BT::PushParticleBehaviorFlags(L, MOR::StrID("S"), 1));
	lua_setglobal(L, "Oscillate");
	// The helper gathers the names whose value is true and sorts them, because pairs has no fixed
	// order. Flags that are off are still present as false, which the comparisons with false rely
	// on.
	EXPECT_EQ(m_script.lua.Run("local function set(t) local s = {} for k, v in pairs(t) do if v then s[#s + 1] = k end end"
							   " table.sort(s) return table.concat(s, ' ') end"
							   " assert(set(System) == 'dynamic_params eternal', set(System))"
							   " assert(System.dirty == false and System.sort == false)"
							   " assert(set(Emitter) == 'emitter', set(Emitter))"
							   " assert(set(Oscillate) == 'birth fpsupdate', set(Oscillate))"
							   " assert(Oscillate.alwaysupdate == false)"),
			  "");
	// Just outside the range: with two behaviours the valid indexes are -1, 0 and 1. A refused
	// request pushes nothing, as the final stack check confirms.
	for (int64_t index : {2, -2})
		EXPECT_FALSE(BT::PushParticleBehaviorFlags(L, MOR::StrID("S"), index)) << index;
	EXPECT_FALSE(BT::PushParticleBehaviorFlags(L, MOR::StrID("Missing"), -1));
	EXPECT_EQ(lua_gettop(L), 0);
}

// Three systems, one with every kind of parameter and an empty slot.
constexpr char kThreeSystems[] =
	"{ { id = 'A', GetId = function(self) return self.id end, speed_up = 1500, simul_fps = 25, vanish = true,"
	"    DynamicParams = function() return { count = { index = 1, type = 'number', default_value = -7 },"
	"      on = { index = 3, type = 'bool', default_value = true }, at = { index = 4, type = 'point', default_value = point(1, 2, 3) },"
	"      tint = { index = 8, type = 'color', default_value = 0xFF00FF00 } } end,"
	"    { class = 'ParticleEmitter', bins = { 'A' }, enabled = 'on', max_live_count = 'count', position = 'at',"
	"      time_start = 'tint', parts_per_sec = 2500 },"
	"    { class = 'ParticleBehaviorResize', bins = { 'A', 'B' }, probability = 40 } },"
	"  { id = 'B', GetId = function(self) return self.id end, post_lighting = true, { class = 'FacePoint' } },"
	"  { id = 'C', GetId = function(self) return self.id end } }";

TEST_F(ParticleRegistryTest, StreamsSaveAndLoadEveryDefinition)
{
	Reload(kThreeSystems, false);
	int32_t count = -1;
	// A null result means success and any other is an error text. An empty id saves every
	// definition.
	ASSERT_EQ(BT::SaveParticleSystemDefs("all.prtc", MOR::StrID(), count), nullptr);
	EXPECT_EQ(count, 3);
	const std::string file = m_root.Get("all.prtc");
	ASSERT_GE(file.size(), 8u);
	// The tag is stored low byte first, so it reads backwards. The length 8 is spelled out because
	// the literal contains zero bytes, at which it would otherwise end.
	EXPECT_EQ(file.substr(0, 8), std::string("ctrp\x0B\0\1\0", 8)); // 'prtc', version 11, format 1

	// Loading into a registry that holds one of the ids retires that one.
	DestroyAll();
	Reload(("{ " + System("B") + " }").c_str(), false);
	ParticleSystemDef* old = Find("B");
	count = -1;
	ASSERT_EQ(BT::LoadParticleSystemDefs("all.prtc", count), nullptr);
	EXPECT_EQ(count, 3);
	// A and C were not registered before the load, so B is the only one replaced; the test then
	// owns the old object and deletes it.
	EXPECT_EQ(TakeRetired(), std::vector<ParticleSystemDef*>{old});
	EXPECT_TRUE(old->m_flags & ParticleSystemDef::kDirty);
	delete old;

	const ParticleSystemDef* a = Find("A");
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a->m_simulFps, 25);
	EXPECT_EQ(a->m_speedUp, 1500);
	// 1500 / 1000 / 25 = 0.06, the same rule as when reading from a script.
	EXPECT_FLOAT_EQ(a->m_stepSeconds, 0.06f);
	EXPECT_EQ(a->m_flags, ParticleSystemDef::kVanishing | ParticleSystemDef::kDynamicParams);
	ASSERT_EQ(a->m_behaviors.size(), 2u);
	// Bins A and B give 0x003, and index 1 gives bit 9, 0x200.
	EXPECT_EQ(a->m_behaviors[1]->m_selectorMask, 0x203u);
	EXPECT_EQ(a->m_behaviors[1]->m_probability.m_value, 40);
	EXPECT_EQ(a->m_behaviors[1]->m_stateOffset, ParticleSystemDef::kObjectParamsSize + int32_t(sizeof(EmitterState)));
	// The highest index is 8, so there are eight slots; the unused ones between must survive the
	// stream as nulls, or later parameters would shift to other indexes.
	ASSERT_EQ(a->m_dynamicParams.size(), 8u);
	EXPECT_EQ(static_cast<DynamicParamNumber*>(a->m_dynamicParams[0])->m_value, -7);
	EXPECT_EQ(a->m_dynamicParams[1], nullptr);
	EXPECT_EQ(static_cast<DynamicParamBool*>(a->m_dynamicParams[2])->m_value, 1);
	EXPECT_EQ(static_cast<DynamicParamPoint*>(a->m_dynamicParams[3])->m_value[2], 3);
	EXPECT_EQ(static_cast<DynamicParamColor*>(a->m_dynamicParams[7])->m_value, 0xFF00FF00u);
	EXPECT_EQ(a->m_dynamicParams[7]->m_name, MOR::StrID("tint"));
	EXPECT_EQ(Find("B")->m_flags, ParticleSystemDef::kPostLighting);
	EXPECT_TRUE(Find("C")->m_behaviors.empty());
}

TEST_F(ParticleRegistryTest, SaveLoadSaveIsByteIdentical)
{
	Reload(kThreeSystems, false);
	int32_t count = 0;
	ASSERT_EQ(BT::SaveParticleSystemDefs("a.prtc", MOR::StrID("A"), count), nullptr);
	EXPECT_EQ(count, 1);
	DestroyAll();
	ASSERT_EQ(BT::LoadParticleSystemDefs("a.prtc", count), nullptr);
	// After DestroyAll the registry holds nothing but what was loaded, so saving everything writes
	// A alone and the two files can be compared whole. A field written but not restored on loading
	// would show up as a difference.
	ASSERT_EQ(BT::SaveParticleSystemDefs("again.prtc", MOR::StrID(), count), nullptr);
	EXPECT_EQ(count, 1);
	EXPECT_EQ(m_root.Get("again.prtc"), m_root.Get("a.prtc"));
}

// Every facing, size, colour and appearance class with its fields set, some
// bound to parameters; the stream keeps them all.
TEST_F(ParticleRegistryTest, LooksAndFacingSaveLoadSaveIsByteIdentical)
{
	Reload("{ { id = 'L', GetId = function(self) return self.id end,"
		   "    DynamicParams = function() return { size = { index = 2, type = 'number', default_value = 500 },"
		   "      tint = { index = 5, type = 'color', default_value = 0xFF00FF00 },"
		   "      frame = { index = 9, type = 'number', default_value = 1 } } end,"
		   "    { class = 'ParticleEmitter', bins = { 'A' }, frames = point(2, 2) },"
		   "    { class = 'FaceMovement', bins = { 'A' } },"
		   "    { class = 'FacePoint', bins = { 'A' }, center = point(1000, 2000, 3000) },"
		   "    { class = 'FaceSphere', bins = { 'A' }, min_phi = 10, max_phi = 900, min_theta = -5, max_theta = 3600 },"
		   "    { class = 'FaceTerrain', bins = { 'B' } },"
		   "    { class = 'FaceDirection', bins = { 'A' }, direction = point(1000, 0, 1000) },"
		   "    { class = 'FaceAlongConstDir', bins = { 'A' }, direction = point(0, 1000, 0) },"
		   "    { class = 'FaceAlongMovement', bins = { 'A' }, rotate = true },"
		   "    { class = 'ParticleBehaviorResize', bins = { 'A' }, start_size_min = 'size', start_size_max = 3000,"
		   "      end_size2 = 700, mid_point = 300, distance2 = 1500, size_curve = 0x000A55AAFF80FF00,"
		   "      non_square_size = true },"
		   "    { class = 'ParticleBehaviorResizeCurve', bins = { 'A' }, resize_type = 'velocity', max_velocity = 4000,"
		   "      max_size = 2000, size_curve = { point(0, 0), point(300, 1000, 2000), point(600, 0), point(1000, 5) } },"
		   "    { class = 'ParticleBehaviorColorize', bins = { 'A' }, type = 'InterpolateByCurve', mid_color = 'tint',"
		   "      end_color = 0x80FF0000, middle_pos = 250, color_curve = { point(0, 0), point(1, 1), point(2, 2),"
		   "      point(3, 3), scale = 1 } },"
		   "    { class = 'ParticleBehaviorDissolve', bins = { 'A' }, type = 'Interpolate through mid',"
		   "      start_alpha_test_min = 10, end_alpha_test = 'size', middle_pos = 400 },"
		   "    { class = 'ParticleBehaviorFadeInOut', bins = { 'A' }, fade_curve = { point(0, 0), point(100, 255000),"
		   "      point(900, 255000), point(1000, 0) } },"
		   "    { class = 'ParticleBehaviorEmissive', bins = { 'A' }, emissive_curve = { point(0, 9), point(1, 9),"
		   "      point(2, 9), point(3, 9) } },"
		   "    { class = 'ParticleBehaviorRotate', bins = { 'A' }, rpm_curve = { point(0, 10, 20), point(1, 10),"
		   "      point(2, -7), point(3, 0) } },"
		   "    { class = 'ParticleBehaviorPickFrame', bins = { 'A' }, anim_type = 'Fixed Frame', fixed_frame = point(2, 1) },"
		   "    { class = 'ParticleBehaviorPickFrame', bins = { 'A' }, anim_type = 'Fixed Frame', fixed_frame = 'frame' },"
		   "    { class = 'ParticleBehaviorPickFrame', bins = { 'A' }, anim_type = 'Ping-Pong' },"
		   "    { class = 'ParticleBehaviorAnimate', bins = { 'A' }, anim_type = 'Cycle Once', fps = 12,"
		   "      sequence_time_remap = { point(0, 0), point(1, 1), point(2, 2), point(3, 3), scale = 3 } } } }",
		   false);
	const ParticleSystemDef* def = Find("L");
	ASSERT_NE(def, nullptr);
	// Unknown class names are skipped silently when reading, so this count is what proves that
	// each entry in the script became a behaviour.
	ASSERT_EQ(def->m_behaviors.size(), 19u);
	EXPECT_TRUE(def->m_flags & ParticleSystemDef::kDynamicParams);
	int32_t count = 0;
	ASSERT_EQ(BT::SaveParticleSystemDefs("l.prtc", MOR::StrID("L"), count), nullptr);
	DestroyAll();
	ASSERT_EQ(BT::LoadParticleSystemDefs("l.prtc", count), nullptr);
	// DestroyAll deleted the definition found earlier, so the pointer has to be looked up again.
	def = Find("L");
	ASSERT_NE(def, nullptr);
	std::vector<std::string> names;
	for (const Behavior* b : def->m_behaviors)
		names.push_back(b->GetClassName());
	EXPECT_EQ(names[3], "FaceSphere");
	EXPECT_EQ(names[18], "ParticleBehaviorAnimate");
	ASSERT_EQ(BT::SaveParticleSystemDefs("again.prtc", MOR::StrID(), count), nullptr);
	EXPECT_EQ(m_root.Get("again.prtc"), m_root.Get("l.prtc"));
}

TEST_F(ParticleRegistryTest, StreamErrorsKeepWhatWasRead)
{
	Reload(kThreeSystems, false);
	int32_t count = -1;
	m_root.Put("kept.prtc", "old bytes");
	// The id is looked up before the file is touched, so a failed save leaves the old contents in
	// place.
	EXPECT_STREQ(BT::SaveParticleSystemDefs("kept.prtc", MOR::StrID("Missing"), count), BT::kNoSuchParticle);
	EXPECT_EQ(m_root.Get("kept.prtc"), "old bytes");
	ASSERT_EQ(BT::SaveParticleSystemDefs("all.prtc", MOR::StrID(), count), nullptr);
	const std::string file = m_root.Get("all.prtc");
	DestroyAll();

	// Another version changes nothing.
	std::string older = file;
	// Byte 4 is the low byte of the version, right after the four-byte tag; this turns 11 into 10.
	older[4] = 10;
	m_root.Put("older.prtc", older);
	count = -1;
	EXPECT_STREQ(BT::LoadParticleSystemDefs("older.prtc", count), BT::kParticleStreamVersionError);
	// On failure the count is not written, so the marker -1 remains. The same holds below for the
	// cut file, even though two of its definitions were registered.
	EXPECT_EQ(count, -1);
	EXPECT_EQ(Find("A"), nullptr);

	// The last entry cut in its body: the ones before stay.
	m_root.Put("cut.prtc", file.substr(0, file.size() - 3));
	EXPECT_NE(BT::LoadParticleSystemDefs("cut.prtc", count), nullptr);
	EXPECT_EQ(count, -1);
	// Counts the survivors without naming them, so the test does not depend on the order in which
	// the definitions are written.
	const int found = (Find("A") != nullptr) + (Find("B") != nullptr) + (Find("C") != nullptr);
	EXPECT_EQ(found, 2);

	// A class this program does not have ends the load.
	DestroyAll();
	Reload("{ { GetId = function() return 'X' end, { class = 'FacePoint' } } }", false);
	ASSERT_EQ(BT::SaveParticleSystemDefs("unknown.prtc", MOR::StrID(), count), nullptr);
	std::string unknown = m_root.Get("unknown.prtc");
	const size_t at = unknown.find("FacePoint");
	ASSERT_NE(at, std::string::npos);
	// Class names are stored as plain text. Changing one letter keeps the length, so everything
	// after the name is still read at the right place and the unknown class is the only fault.
	unknown[at] = 'G';
	m_root.Put("unknown.prtc", unknown);
	DestroyAll();
	EXPECT_STREQ(BT::LoadParticleSystemDefs("unknown.prtc", count), BT::kUnknownParticleBehaviorClass);
	EXPECT_EQ(Find("X"), nullptr);

	EXPECT_NE(BT::LoadParticleSystemDefs("absent.prtc", count), nullptr);
}

// Every cut of a stream, and every byte of it damaged, loads to an error or
// to what it holds, never past its end; what was read is kept.
TEST_F(ParticleRegistryTest, DamagedStreamsLoadSafely)
{
	Reload(kThreeSystems, false);
	int32_t count = 0;
	ASSERT_EQ(BT::SaveParticleSystemDefs("all.prtc", MOR::StrID(), count), nullptr);
	const std::string file = m_root.Get("all.prtc");
	// Loads straight from a block of memory, skipping the file system. The result is deliberately
	// not checked, as an error and a partial load are both allowed; DestroyAll then frees whatever
	// was registered, so each input meets an empty registry.
	const auto load = [](const std::string& bytes) {
		MOR::RCPtr<MOR::PersistReadStream> in;
		int32_t read = 0;
		if (!MOR::OpenPersistRead(in, fuzz::BlockOf(bytes.data(), bytes.size()), BT::kParticleStreamTag, 0x8000, 0))
			BT::LoadParticleSystemDefs(*in, read);
		DestroyAll();
	};
	// Each proper prefix, from no bytes at all to one byte short of the whole stream.
	for (size_t size = 0; size < file.size(); ++size)
		load(file.substr(0, size));
	// Starts after the eight bytes of tag, version and format, so the damage falls on the
	// definitions themselves and not on the header.
	for (size_t at = 8; at < file.size(); ++at)
		for (uint8_t value : {0x00, 0x7F, 0xFF}) {
			// A fresh copy for each value, so exactly one byte at a time differs from the good
			// stream, or none where it already had that value.
			std::string damaged = file;
			damaged[at] = char(value);
			load(damaged);
		}
}

} // namespace
