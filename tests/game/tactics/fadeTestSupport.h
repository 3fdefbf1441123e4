// Fixture of the stealth, fade and camera-obstruction tests: the cover tests'
// map with its collision world, object boxes that a test may set per object
// (tall grass, tree tops), the classes these rules ask about, and the lines
// printed to the console.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "VEX/objects/geObjectServices.h"
#include "VEX/script/appConsole.h"
#include "tests/game/tactics/coversTestSupport.h"

namespace test {

// The map's geometry with boxes set per object; others get the default box.
class BoxGeometry final : public VEX::IObjectGeometry {
public:
	explicit BoxGeometry(VEX::IObjectGeometry& inner) : m_inner(inner) {}
	void UpdateCollider(VEX::GameObject* object, int32_t previousState) override
	{
		m_inner.UpdateCollider(object, previousState);
	}
	MOR::Box GetObjectBBox(VEX::GameObject* object) override
	{
		const auto found = boxes.find(object);
		return found != boxes.end() ? found->second : m_inner.GetObjectBBox(object);
	}
	void InvalidateSurfaces(VEX::GameObject* object, int32_t mask, const MOR::Point* margin, bool recursive) override
	{
		m_inner.InvalidateSurfaces(object, mask, margin, recursive);
	}

	std::map<VEX::GameObject*, MOR::Box> boxes;

private:
	VEX::IObjectGeometry& m_inner;
};

class FadeMapTest : public CoverMapTest {
protected:
	void SetUp() override
	{
		CoverMapTest::SetUp();
		VEX::SetObjectGeometry(&m_boxes);
		MakeClass("Light");
		MakeClass("Grass");
		MakeClass("Thing");
		MakeClass("Collection");
		MakeClass("HideTop");
		MakeClass("HideTopTree", "{__ancestors = {HideTop = true}}");
		MakeClass("HideTopCanopy", "{__ancestors = {HideTop = true}}");
		MakeClass("SlabTunnel");
		ASSERT_EQ(RunIn(L, "for _, name in ipairs{'Light', 'Grass', 'Thing', 'Collection', 'HideTop', 'HideTopTree', "
						   "'HideTopCanopy', 'SlabTunnel'} do local c = {} c.__index = c _G[name] = c end"),
				  "");
		VEX::ConsoleSetViewSetExists(true);
		VEX::LuaConsole.m_value = true;
		VEX::ConsoleFlushQueue();
		VEX::ConsoleTakePendingLines();
	}
	void TearDown() override
	{
		VEX::LuaConsole.m_value = false;
		VEX::ConsoleSetViewSetExists(false);
		VEX::SetObjectGeometry(&geometry);
		CoverMapTest::TearDown();
	}

	// The console lines printed since the last call, one per line.
	static std::string ConsoleText()
	{
		std::string text;
		for (const VEX::ConsoleLine& line : VEX::ConsoleTakePendingLines())
			text += line.text + "\n";
		return text;
	}
	// A live object of the class at pos with the enum flags and extra
	// components; its table becomes the global name when one is given.
	VEX::GameObject* Make(const char* cls, const MOR::Point& pos, uint32_t flags, uint32_t mask = 0,
						  const char* name = nullptr)
	{
		const uint16_t index = uint16_t(VEX::CStaticClass::IndexOf(MOR::StrID(cls)));
		VEX::GameObject* object = VEX::GameObject::Create(index, pos, mask);
		EXPECT_NE(object, nullptr) << cls;
		if (!object)
			return object;
		object->SetEnumFlags(flags);
		if (name) {
			VEX::PushObjectTable(L, object);
			lua_setglobal(L, name);
		}
		return object;
	}

	BoxGeometry m_boxes{geometry};
};

} // namespace test
