#include "VEX/world/geTerrain.h"

#include "MOR/memory/crObjectPool.h"
#include "tests/VEX/world/mapTestConstants.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using test::Z;

struct Heard {
	const char* module;
	int32_t kind;
	MOR::Box box;
	std::thread::id thread;
};

// What the change callbacks heard while a test listened.
struct Listener {
	std::mutex lock;
	std::vector<Heard> heard;
	VEX::Terrain* terrain = nullptr; // only this terrain's changes count
	std::function<void(const Heard&)> onHeard;
} s_listener;

template <const char* Module>
void Hear(VEX::Terrain* terrain, int32_t kind, const MOR::Box& box)
{
	if (terrain != s_listener.terrain)
		return;
	Heard heard{Module, kind, box, std::this_thread::get_id()};
	{
		std::lock_guard lock(s_listener.lock);
		s_listener.heard.push_back(heard);
	}
	if (s_listener.onHeard && Module[0] == 'b')
		s_listener.onHeard(heard);
}

// The four modules that keep terrain-derived data, registered out of order.
constexpr char kWind[] = "reWind", kClutter[] = "luaClutter", kRender[] = "btTerrainRender",
			   kCollision[] = "geCollision";
struct Registrations {
	Registrations()
	{
		VEX::Terrain::RegisterChangeCallback(kWind, Hear<kWind>);
		VEX::Terrain::RegisterChangeCallback(kClutter, Hear<kClutter>);
		VEX::Terrain::RegisterChangeCallback(kRender, Hear<kRender>);
		VEX::Terrain::RegisterChangeCallback(kCollision, Hear<kCollision>);
	}
} s_registrations;

class TerrainNotifyTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		MOR::CreateObjectPool();
		m_terrain.SetSize(11, 11, 0); // 6000 x 6000, colorization 5 x 5, wind 1 x 1, water 6 x 6
		s_listener.heard.clear();
		s_listener.terrain = &m_terrain;
	}
	void TearDown() override
	{
		s_listener.terrain = nullptr;
		s_listener.onHeard = nullptr;
	}
	// The boxes the first module heard, with their kinds.
	std::vector<std::pair<int32_t, MOR::Box>> Boxes()
	{
		std::vector<std::pair<int32_t, MOR::Box>> boxes;
		for (const Heard& h : s_listener.heard)
			if (h.module == kRender)
				boxes.push_back({h.kind, h.box});
		s_listener.heard.clear();
		return boxes;
	}
	using Boxes_ = std::vector<std::pair<int32_t, MOR::Box>>;

	VEX::Terrain m_terrain;
};

TEST_F(TerrainNotifyTest, CallbacksRunInTheByteOrderOfTheirModules)
{
	m_terrain.InvalidateHeight({{10, 10, 0}, {20, 20, 5}});
	std::vector<std::string> order;
	for (const Heard& h : s_listener.heard)
		order.push_back(h.module);
	EXPECT_EQ(order, (std::vector<std::string>{"btTerrainRender", "geCollision", "luaClutter", "reWind"}));
	EXPECT_EQ(Boxes(), (Boxes_{{VEX::tcHeight, {{10, 10, Z}, {20, 20, Z}}}}));
}

TEST_F(TerrainNotifyTest, SuspendedHeightsCollectIntoOneUnion)
{
	m_terrain.SuspendInvalidation(0);
	m_terrain.SuspendInvalidation(5);
	m_terrain.InvalidateHeight({{100, 200, Z}, {300, 400, Z}});
	m_terrain.InvalidateHeight({{-50, 1000, Z}, {9000, 1200, Z}}); // clamped to the map
	m_terrain.FlushHeightInvalidation();
	m_terrain.ResumeInvalidation(0);
	m_terrain.FlushHeightInvalidation();
	EXPECT_EQ(Boxes(), Boxes_{}) << "one bit is still set";
	m_terrain.ResumeInvalidation(5);
	m_terrain.FlushHeightInvalidation();
	EXPECT_EQ(Boxes(), (Boxes_{{VEX::tcHeight, {{0, 200, Z}, {6000, 1200, Z}}}}));

	// A box left of the map is dropped; a flush with nothing pending still
	// calls with an empty box.
	m_terrain.InvalidateHeight({{-500, 0, Z}, {0, 100, Z}});
	EXPECT_EQ(Boxes(), Boxes_{});
	m_terrain.FlushHeightInvalidation();
	EXPECT_EQ(Boxes(), (Boxes_{{VEX::tcHeight, {{0, 0, Z}, {0, 0, Z}}}}));
}

TEST_F(TerrainNotifyTest, AHeightBoxFromAnotherThreadIsDeliveredByTheRunningDispatcher)
{
	const MOR::Box first{{0, 0, Z}, {600, 600, Z}}, second{{1200, 1200, Z}, {1800, 1800, Z}};
	std::thread::id announcer;
	s_listener.onHeard = [&](const Heard& heard) {
		if (heard.box != first)
			return;
		// The second thread finds a delivery running and only queues its box.
		std::thread other([&] {
			announcer = std::this_thread::get_id();
			m_terrain.InvalidateHeight(second);
		});
		other.join();
	};
	m_terrain.InvalidateHeight(first);
	ASSERT_EQ(s_listener.heard.size(), 8u);
	for (size_t i = 0; i < 8; ++i) {
		EXPECT_EQ(s_listener.heard[i].box, i < 4 ? first : second) << i;
		EXPECT_EQ(s_listener.heard[i].thread, std::this_thread::get_id()) << i;
	}
	EXPECT_NE(announcer, std::this_thread::get_id());
}

TEST_F(TerrainNotifyTest, TypesColorizationWindAndWater)
{
	// Types merge the box as given; colorization is in cells and reaches the
	// callbacks in world units.
	m_terrain.SuspendInvalidation(1);
	m_terrain.InvalidateType({{-100, 0, Z}, {600, 600, Z}});
	m_terrain.InvalidateType({{7000, 7000, Z}, {8000, 8000, Z}}); // wholly outside: nothing
	m_terrain.InvalidateColorization({{-3, 1, Z}, {2, 9, Z}});
	m_terrain.InvalidateWindAll();
	EXPECT_EQ(Boxes(), Boxes_{});
	m_terrain.ResumeInvalidation(1);
	m_terrain.FlushTypeInvalidation();
	m_terrain.FlushColorizationInvalidation();
	m_terrain.InvalidateWindAll();
	EXPECT_EQ(Boxes(), (Boxes_{{VEX::tcType, {{-100, 0, Z}, {600, 600, Z}}},
							   {VEX::tcColorization, {{0, 1200, Z}, {2400, 6000, Z}}},
							   {VEX::tcWind, {{0, 0, Z}, {1, 1, Z}}}}));
	m_terrain.FlushTypeInvalidation(); // nothing pending: no call
	m_terrain.FlushColorizationInvalidation(); // nothing pending: an empty box
	EXPECT_EQ(Boxes(), (Boxes_{{VEX::tcColorization, {{0, 0, Z}, {0, 0, Z}}}}));

	// Water boxes are only collected, clamped to the water vertices.
	m_terrain.InvalidateWater({{-2, 3, Z}, {40, 4, Z}});
	m_terrain.InvalidateWater({{7, 0, Z}, {9, 9, Z}});
	m_terrain.InvalidateWaterAll();
	std::vector<MOR::Box> water;
	m_terrain.TakeWaterInvalidations(water);
	EXPECT_EQ(water, (std::vector<MOR::Box>{{{0, 3, Z}, {6, 4, Z}}, {{0, 0, Z}, {6, 6, Z}}}));
	EXPECT_EQ(Boxes(), Boxes_{});
}

} // namespace
