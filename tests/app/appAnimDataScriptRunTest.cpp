// An engine run whose script defines animation components and loads
// animation metadata (tests/app/scripts/animData.lua); natives show the
// definitions and records as the engine holds them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "BT/resources/reAnimIK.h"
#include "BT/resources/reAnimMetaData.h"
#include "app/appGameApp.h"
#include "lua.hpp"
#include "tests/app/appTestSupport.h"

namespace {

// A zero id is pushed as an empty string without asking for its text.
void PushAnimRunText(lua_State* L, MOR::StrID id) { lua_pushstring(L, id.m_id ? id.Text() : ""); }

// Leaves exactly one new table on the stack, which callers return or extend. A definition of
// neither class below gets its label only.
void PushAnimRunDef(lua_State* L, const BT::AnimComponentDef& def)
{
	lua_newtable(L);
	PushAnimRunText(L, def.m_label);
	lua_setfield(L, -2, "label");
	if (const auto* look = dynamic_cast<const BT::AnimIKLookAtDef*>(&def)) {
		lua_pushstring(L, "AnimIKLookAt");
		lua_setfield(L, -2, "class");
		PushAnimRunText(L, look->m_pivotBone);
		lua_setfield(L, -2, "pivot");
		PushAnimRunText(L, look->m_aimBone);
		lua_setfield(L, -2, "aim");
		// The script reads these by position, counted from 1: the forward axis at 1 to 3, the up
		// axis at 4 to 6, then the angle at 7 and the speed at 8.
		const float values[] = {look->m_aimForward.x, look->m_aimForward.y, look->m_aimForward.z, look->m_aimUp.x,
								look->m_aimUp.y, look->m_aimUp.z, look->m_maxHorizontalAngle, look->m_maxAngularSpeed};
		lua_newtable(L);
		for (int i = 0; i < 8; ++i) {
			lua_pushnumber(L, values[i]);
			// The number just pushed is on top, so the list is at -2; the call pops the number and
			// leaves the list in place for the next one.
			lua_rawseti(L, -2, i + 1);
		}
		lua_setfield(L, -2, "values");
		lua_pushinteger(L, look->m_pivotParents);
		lua_setfield(L, -2, "parents");
		lua_pushboolean(L, look->m_outOfBoundVerticalSnap);
		lua_setfield(L, -2, "snap");
	} else if (const auto* limbs = dynamic_cast<const BT::AnimIKLimbAdjustDef*>(&def)) {
		lua_pushstring(L, "AnimIKLimbAdjust");
		lua_setfield(L, -2, "class");
		lua_pushinteger(L, lua_Integer(limbs->m_limbs.size()));
		lua_setfield(L, -2, "limbs");
		lua_pushboolean(L, limbs->m_adjustRoot);
		lua_setfield(L, -2, "root");
		lua_pushnumber(L, limbs->m_maxTargetSpeed);
		lua_setfield(L, -2, "speed");
	}
}

void RegisterAnimDataRunNatives(lua_State* L)
{
	// The definition of the key as a table of its fields; nil without one.
	lua_register(L, "NativeAnimDef", [](lua_State* L) {
		const BT::AnimComponentDef* def = BT::FindAnimComponentDef(MOR::StrID(luaL_checkstring(L, 1)));
		if (!def)
			lua_pushnil(L);
		else
			PushAnimRunDef(L, *def);
		return 1;
	});
	// The record's id, group and components (each its definition's fields
	// and "after"); nil without a record.
	lua_register(L, "NativeAnimMeta", [](lua_State* L) {
		const int32_t position = BT::FindAnimMetaDataIndex(MOR::StrID(luaL_checkstring(L, 1)));
		const auto& list = BT::GetAnimMetaDataList();
		// Positions count from 1, so one below 1 means no record, and the list is read at position
		// - 1. An entry can also be null, which gives nil too.
		if (position < 1 || !list[size_t(position) - 1]) {
			lua_pushnil(L);
			return 1;
		}
		const BT::AnimMetaData& record = *list[size_t(position) - 1];
		lua_newtable(L);
		PushAnimRunText(L, record.m_id);
		lua_setfield(L, -2, "id");
		PushAnimRunText(L, record.m_group);
		lua_setfield(L, -2, "group");
		for (size_t i = 0; i < record.m_components.size(); ++i) {
			// The component's table stays on top while its key and blend flag are added, then goes
			// into the record's table under its number, next to the named fields.
			PushAnimRunDef(L, *record.m_components[i].m_def);
			PushAnimRunText(L, record.m_components[i].m_def->m_id);
			lua_setfield(L, -2, "key");
			lua_pushboolean(L, record.m_components[i].m_blendAfterChannel);
			lua_setfield(L, -2, "after");
			lua_rawseti(L, -2, lua_Integer(i + 1));
		}
		return 1;
	});
}

TEST(AnimDataScriptRun, DefinitionsAndMetadataLoadReloadAndClear)
{
	test::ScratchHome home{VEX::kAppName};
	const std::string code = test::ReadCheckedScript("tests/app/scripts/animData.lua");
	ASSERT_FALSE(code.empty());
	test::PutEngineTree(home, code);
	auto run = [&home] {
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz anim data run natives",
									 RegisterAnimDataRunNatives);
	};
	// The run happens in a child process, so the engine's exit does not end the tests. Exit code 0
	// alone would not show that the script reached its end, so its closing line must appear, and
	// no failed check.
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("anim data ok\n"),
								 ::testing::Not(::testing::HasSubstr("anim data check failed"))));
}

} // namespace
