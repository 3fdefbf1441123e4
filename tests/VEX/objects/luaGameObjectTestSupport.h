// Fixture of the object script module's tests: the modules registered in the
// engine's main state over a loaded map, script classes whose objects the
// scripts place with __PlaceObject, and chunks checked for the one report
// they log.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "VEX/entities/geEntity.h"
#include "VEX/objects/luaGameObject.h"
#include "MOR/core/appRegistry.h"
#include "tests/VEX/objects/geMapTestSupport.h"
#include "testSupport.h"

namespace test {

// Place(class, ...): __PlaceObject's record wrapped in a table of the class,
// entered in __cobjectToCObject. DefineClass(name): the class table, whose
// methods fall back to g_CObjectFuncs.
inline constexpr char kObjectScriptPrelude[] = R"(
function DefineClass(name)
	local class = rawget(_G, name) or {}
	class.__index = class
	_G[name] = setmetatable(class, {__index = g_CObjectFuncs})
	return class
end
function Place(class, ...)
	local record = __PlaceObject(class, ...)
	if not record then return record end
	local object = setmetatable({[true] = record}, rawget(_G, class))
	__cobjectToCObject[record] = object
	return object
end
)";

struct ObjectScriptCase {
	const char* code;   // raises through check() when a result is wrong
	const char* report; // the one report it logs, "" for none
};

class ObjectScriptTest : public ObjectMapTest {
protected:
	void SetUp() override
	{
		ObjectMapTest::SetUp();
		m_top = lua_gettop(L);
		VEX::RegisterLuaModules(L); // this module and the value types it returns
		ASSERT_EQ(RunIn(L, kObjectScriptPrelude), "");
	}
	void TearDown() override
	{
		lua_settop(L, m_top);
		for (const std::string& name : m_globals)
			RunIn(L, (name + " = nil").c_str());
		RunIn(L, "DefineClass, Place, Collections, ChangeClassMeta = nil");
		ObjectMapTest::TearDown();
	}

	// A static class and its script class; the global is cleared at the end.
	uint16_t ScriptClass(const std::string& name, const std::string& table = "{}")
	{
		const uint16_t index = MakeClass(name, table);
		EXPECT_EQ(RunIn(L, ("DefineClass('" + name + "')").c_str()), "");
		Global(name);
		return index;
	}
	// A global that the test sets, cleared at the end.
	void Global(const std::string& name) { m_globals.push_back(name); }

	// Runs each chunk and checks the reports it logged ("[LUA ERROR] "
	// lines): exactly the given one, or none.
	void RunCases(std::initializer_list<ObjectScriptCase> cases)
	{
		for (const ObjectScriptCase& c : cases) {
			log.Take();
			EXPECT_EQ(RunIn(L, c.code), "") << c.code;
			const std::string out = log.TakeLines();
			if (*c.report) {
				EXPECT_EQ(out.find(std::string("[LUA ERROR] ") + c.report + "\n"), 0u) << c.code << "\n" << out;
				EXPECT_EQ(out.find("[LUA ERROR]", 1), std::string::npos) << c.code << "\n" << out;
			} else {
				EXPECT_EQ(out.find("[LUA ERROR]"), std::string::npos) << c.code << "\n" << out;
			}
		}
	}

	// The record of the object table in a global (no liveness test).
	VEX::GameObject* Obj(const char* global)
	{
		lua_getglobal(L, global);
		auto* object = static_cast<VEX::GameObject*>(VEX::LuaToCObject(L, -1));
		lua_pop(L, 1);
		return object;
	}

	// An entity of one state with the state box and the surfaces, kept for
	// the test.
	VEX::Entity* KeepEntity(VEX::Entity* entity)
	{
		m_entities.emplace_back(entity);
		return entity;
	}
	static void SetEntity(VEX::GameObject* object, VEX::Entity* entity)
	{
		object->m_entity = VEX::ObjectArena::ToOffset(entity);
		object->SetStateField(0);
	}

	LogCapture log;

private:
	int m_top = 0;
	std::vector<std::string> m_globals;
	std::vector<std::unique_ptr<VEX::Entity>> m_entities;
};

} // namespace test
