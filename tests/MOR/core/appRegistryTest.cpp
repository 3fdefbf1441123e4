#include "MOR/core/appRegistry.h"

#include "testSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<std::string> g_calls;

template <int N>
void Record()
{
	g_calls.push_back(std::to_string(N));
}

// The engine's lists live for the whole process; lists made by a test free
// their arrays when it ends.
struct LocalList : VEX::CallbackList<VEX::VoidCallback> {
	LocalList() : VEX::CallbackList<VEX::VoidCallback>{} {}
	~LocalList()
	{
		free(static_cast<void*>(m_callbacks));
		free(static_cast<void*>(m_names));
	}
};

std::vector<std::string> Names(const VEX::CallbackList<VEX::VoidCallback>& list)
{
	return std::vector<std::string>(list.m_names, list.m_names + list.m_count);
}

TEST(CallbackList, KeepsByteOrderOfNamesAndRegistrationOrderOfEqualNames)
{
	LocalList list;
	list.Add("b", Record<1>);
	list.Add("a", Record<2>);
	list.Add("c", Record<3>);
	list.Add("a", Record<4>);
	list.Add("appAlienware", Record<5>);
	list.Add("BTRenderObj", Record<6>);
	list.Add("000 crResource", Record<7>);
	EXPECT_EQ(Names(list), (std::vector<std::string>{"000 crResource", "BTRenderObj", "a", "a", "appAlienware", "b", "c"}));
	g_calls.clear();
	list.Fire();
	EXPECT_EQ(g_calls, (std::vector<std::string>{"7", "6", "2", "4", "5", "1", "3"}));
	EXPECT_EQ(list.m_capacity, 8);
}

TEST(CallbackList, GrowsByFour)
{
	LocalList list;
	for (int i = 0; i < 4; ++i)
		list.Add("x", Record<0>);
	EXPECT_EQ(list.m_capacity, 4);
	list.Add("x", Record<0>);
	EXPECT_EQ(list.m_capacity, 8);
}

VEX::CallbackList<VEX::VoidCallback>* g_growing;
void AddsAnother()
{
	g_calls.push_back("adder");
	g_growing->Add("z", Record<9>);
}

TEST(CallbackList, FiringSeesEntriesAddedByACallback)
{
	LocalList list;
	g_growing = &list;
	list.Add("m", AddsAnother);
	g_calls.clear();
	list.Fire();
	EXPECT_EQ(g_calls, (std::vector<std::string>{"adder", "9"}));
}

// A gate keeps its callback's place through sorting and growth, and the
// callback runs only while the gate reads other than 0.
TEST(CallbackList, AGatedCallbackRunsInItsPlaceWhileItsGateIsOpen)
{
	LocalList list;
	std::atomic<size_t> first{0}, second{0};
	list.Add("c", Record<3>, &first);
	list.Add("a", Record<1>);
	list.Add("b", Record<2>, &second);
	list.Add("d", Record<4>);
	list.Add("0", Record<0>, &first); // a fifth entry grows the list
	const std::vector<std::pair<std::pair<size_t, size_t>, std::vector<std::string>>> cases = {
		{{0, 0}, {"1", "4"}},
		{{1, 0}, {"0", "1", "3", "4"}},
		{{0, 7}, {"1", "2", "4"}},
		{{2, 1}, {"0", "1", "2", "3", "4"}},
	};
	for (const auto& [gates, calls] : cases) {
		first = gates.first;
		second = gates.second;
		g_calls.clear();
		list.Fire();
		EXPECT_EQ(g_calls, calls) << gates.first << " " << gates.second;
	}
}

TEST(CallbackList, OptionListsEmptyAfterFiring)
{
	LocalList list;
	list.Add("reFSR", Record<1>);
	g_calls.clear();
	list.FireAndClear();
	list.FireAndClear();
	EXPECT_EQ(g_calls, std::vector<std::string>{"1"});
	EXPECT_EQ(list.m_count, 0);
}

TEST(LuaModules, RegisterInNameOrderAndSetTheProjectName)
{
	// The engine's own modules are registered by static initialisers.
	ASSERT_GT(VEX::g_LuaModules.m_count, 0);
	for (int i = 1; i < VEX::g_LuaModules.m_count; ++i)
		EXPECT_LE(strcmp(VEX::g_LuaModules.m_names[i - 1], VEX::g_LuaModules.m_names[i]), 0);

	// On the main state: the value types' registry references are
	// process-wide, so the modules register into no other state.
	lua_State* L = test::MainLuaState();
	VEX::RegisterLuaModules(L);
	EXPECT_EQ(test::RunIn(L, "check(const.ProjectName == 'Mirt') check(type(SetEngineVar) == 'function')"), "");
}

} // namespace
