// Wind modifiers through the table `terrain`, their clusters over the
// 33 x 33 vertex map (19.2 m, 3 x 3 clusters of 8 m), expiry, the wind
// field's two slices and the constants' phases.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "BT/device/reGFXResource.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/weather/reWind.h"
#include "MOR/grids/crHierarchicalGrid.h"
#include "VEX/script/luaThreads.h"
#include "tests/BT/device/deviceTestSupport.h"
#include "tests/VEX/terrain/terrainTestSupport.h"

namespace {

using BT::WindModifier;
using BT::WindModifierSet;

// Fixture that gives each test a null GPU device, a submission queue and a map. The modifier set
// comes from GetWindModifierSet and outlives a single test, so SetUp puts back the fields an
// earlier test may have moved, and TearDown lets go of what was made with the device.
class WindTest : public test::TerrainMapTest {
protected:
	void SetUp() override
	{
		TerrainMapTest::SetUp();
		platform::nullgpu::Reset();
		BT::GetRenderDeviceAdapters(BT::DeviceKindD3D12);
		m_device = static_cast<BT::D3D12RenderDevice*>(BT::GetRenderDeviceAdapters(BT::DeviceKindD3D12)->CreateDevice(0));
		BT::g_RenderDevice.store(m_device);
		ASSERT_TRUE(m_device->Init());
		m_queue.m_graph = m_device->m_graph.get();
		m_savedRealTime = VEX::RealTimeScheduler.m_time;
		// Modifiers set from script with start times of 0, or with none, take this clock, hence
		// the 5000 in the results expected below.
		VEX::RealTimeScheduler.m_time = 5000;
		Set().Clear();
		Set().ReleaseResources();
		// Swap time, slice and pending region go back to their start, so that the grid test can
		// count on its first upload going to slice 1.
		Set().m_lastSwap = 0;
		Set().m_slice = 0;
		std::copy_n(BT::kWindRegionEmpty, 4, Set().m_pendingRegion);
	}
	void TearDown() override
	{
		// The set's resources and the queued items are dropped while the device still exists. The
		// base fixture was set up first and is taken down last.
		Set().Clear();
		Set().ReleaseResources();
		m_queue.m_items.clear();
		delete m_device;
		BT::g_RenderDevice.store(nullptr);
		platform::nullgpu::Reset();
		VEX::RealTimeScheduler.m_time = m_savedRealTime;
		TerrainMapTest::TearDown();
	}

	static WindModifierSet& Set() { return *BT::GetWindModifierSet(); }
	// A modifier at (x, y) metres with the outer radius and reach.
	static WindModifier At(float x, float y, float outer, float reach = 0)
	{
		WindModifier m;
		m.m_pos[0] = x;
		m.m_pos[1] = y;
		m.m_outerRadius = outer;
		m.m_reach = reach;
		return m;
	}
	// The clock decides when modifiers decay and expire, while now times the swap and blend of the
	// wind texture's slices. A test passes the one it is about.
	void Update(int32_t clock, int64_t now = 100000) { Set().Update(m_queue, &Ground(), clock, now); }
	// The clusters (x, y) listing anything.
	static std::vector<std::pair<int, int>> Listed()
	{
		// A texel is an offset into m_indexList. Offset 0 holds the terminator of the empty list,
		// so a texel other than 0 means that the cluster lists a modifier.
		std::vector<std::pair<int, int>> listed;
		for (int y = 0; y < Set().m_clustersY; ++y)
			for (int x = 0; x < Set().m_clustersX; ++x)
				if (Set().m_clusterTexels[size_t(y * Set().m_clustersX + x)])
					listed.emplace_back(x, y);
		return listed;
	}

	BT::D3D12RenderDevice* m_device = nullptr;
	BT::TSubmissionQueue m_queue;
	int32_t m_savedRealTime = 0;
};

TEST_F(WindTest, ScriptFunctionsCheckReadAndNumberModifiers)
{
	// Each row is a call, its results as text and the error it reports. GetWindModifier gives 16
	// values: the point, nine numbers and six more, which select(11, ...) picks out. Of the
	// optional arguments, 3000 and 3000 read back as 3000 and 1000, -5 reads back as 0, and 77 and
	// 88 stay as given. The last argument is the id: passing 0 again replaces modifier 0 instead
	// of adding one.
	CheckCalls({
		{"terrain.SetWindModifier(point(1000, 2000, 300), 1, 2, 3, 4, 5, 6, 7, 8)", "",
		 "BT::l_WindSetModifier: Invalid Number of Arguments"},
		{"terrain.SetWindModifier(point(1000, 2000, 300), 1, 2, 3, 'x', 5, 6, 7, 8, 9)", "",
		 "BT::l_WindSetModifier: Expected number"},
		{"terrain.SetWindModifier(point(1000, 2000, 300), 100, 200, 3000, 251, 5, 6, 7, 999, 9, nil, nil)", "0", ""},
		{"terrain.GetWindModifier(0)", "(1000, 2000, 300) 100 200 3000 251 5 6 7 999 9 0 0 5000 5000 -1 nil", ""},
		{"terrain.SetWindModifier(point(0, 0, 0), 1, 2, 3, 4, 5, 6, 7, 8, 9, 3000, 3000, 77, 88, 5)", "1", ""},
		{"select(11, terrain.GetWindModifier(1))", "3000 1000 77 88 5 nil", ""},
		{"terrain.SetWindModifier(point(0, 0, 0), 1, 2, 3, 4, 5, 6, 7, 8, 9, -5, 0, 0, 0, 0, nil, 0)", "0", ""},
		{"select(11, terrain.GetWindModifier(0))", "0 0 5000 5000 0 nil", ""},
		{"select('#', terrain.GetWindModifier(0))", "16", ""},
		{"terrain.GetWindModifier(-1)", "", ""},
		{"terrain.RemoveWindModifier(-1)", "false", ""},
		{"terrain.GetWindModifier()", "", "BT::l_WindGetModifier: Invalid Number of Arguments"},
		{"terrain.RemoveWindModifier('a')", "", "BT::l_WindRemoveModifier: Expected number"},
		// A script's own id moves the automatic ones past it.
		{"terrain.SetWindModifier(point(0, 0, 0), 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, nil, 7)", "7", ""},
		{"terrain.SetWindModifier(point(0, 0, 0), 1, 2, 3, 4, 5, 6, 7, 8, 9)", "8", ""},
		{"terrain.RemoveWindModifier(7)", "true", ""},
		{"terrain.ClearWindModifiers()", "", ""},
		{"terrain.SetWindModifier(point(0, 0), 1, 2, 3, 4, 5, 6, 7, 8, 9)", "0", ""},
	});
	// ClearWindModifiers emptied the set and restarted the numbering, so what remains is the
	// modifier of the last row.
	EXPECT_EQ(Set().m_modifiers.size(), 1u);
}

TEST_F(WindTest, ClustersListEveryReachedClusterInDescendingBlocks)
{
	// Even without modifiers an update builds the buffers. The index list is then just the
	// terminator 0xFFFF, which every cluster shares.
	Update(5000);
	EXPECT_EQ(Set().m_indexList, std::vector<uint16_t>{0xFFFF});
	EXPECT_TRUE(Listed().empty());
	ASSERT_NE(Set().m_modifierBuffer, nullptr);
	EXPECT_EQ(Set().m_modifierBuffer->m_desc.m_extent[0], 2560u);
	EXPECT_EQ(Set().m_indexBuffer->m_desc.m_extent[0], 16u);
	EXPECT_EQ(Set().m_countsBuffer->m_desc.m_extent[0], 8u);
	EXPECT_FALSE(Set().m_dirty);

	// Reach 1 m + 5 m of object size from (4 m, 4 m): one cluster around.
	Set().Set(At(4, 4, 1));
	Update(5000);
	EXPECT_EQ(Listed(), (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {0, 1}, {1, 1}}));
	// From 12 m a reach of 6 m spans 6 m to 18 m, which is columns and rows 0 to 2, so this
	// modifier enters all nine clusters while the first one stays in four.
	Set().Set(At(12, 12, 1));
	Update(5000);
	const std::vector<uint32_t>& texels = Set().m_clusterTexels;
	ASSERT_EQ(texels.size(), 9u);
	// Cluster (1, 1) holds both, the later one first.
	const uint32_t shared = texels[4];
	EXPECT_EQ(Set().m_indexList[shared], 1);
	EXPECT_EQ(Set().m_indexList[shared + 1], 0);
	EXPECT_EQ(Set().m_indexList[shared + 2], 0xFFFF);
	// (2, 0) is reached from (12 m, 12 m) only.
	EXPECT_EQ(Set().m_indexList[texels[2]], 1);
	EXPECT_EQ(Set().m_indexList[texels[2] + 1], 0xFFFF);
	EXPECT_EQ(Set().m_indexList.back(), 0xFFFF);

	// The two modifiers above and these 31 make 33 records, enough to take the modifier buffer
	// from its first extent of 2560 to 5120.
	for (int i = 0; i < 31; ++i)
		Set().Set(At(18, 18, 100));
	Update(5000);
	EXPECT_EQ(Set().m_modifierBuffer->m_desc.m_extent[0], 5120u);
	EXPECT_EQ(Listed().size(), 9u) << "a reach over the whole map is in every cluster";
	EXPECT_EQ(Set().m_records.size(), 33u);
	EXPECT_EQ(Set().m_records[32].m_reserved[2], 0);
}

TEST_F(WindTest, DampedModifiersExpireAfterTheirEnvelopeFalls)
{
	WindModifier damped = At(4, 4, 1);
	damped.m_stiffness = damped.m_damping = 1;
	damped.m_decayStart = 1000;
	WindModifier still = At(4, 4, 1);
	still.m_stiffness = 1;
	Set().Set(damped);
	Set().Set(still);
	// The envelope starts to fall at 1000. After 1237 ms the damped modifier is still kept, and
	// one millisecond later it expires.
	Update(1000 + 1237);
	EXPECT_EQ(Set().m_modifiers.size(), 2u);
	EXPECT_TRUE(Set().m_dirty) << "a decaying envelope rebuilds every frame";
	Update(1000 + 1238);
	EXPECT_EQ(Set().m_records.size(), 2u) << "written the frame it expires";
	// The expired modifier leaves m_modifiers after the records are written. During this frame the
	// surviving one is therefore still record 1, although it has already moved to place 0 of
	// m_modifiers.
	EXPECT_EQ(Set().m_indexList[Set().m_clusterTexels[0]], 1) << "but in no cluster";
	EXPECT_EQ(Set().m_indexList[Set().m_clusterTexels[0] + 1], 0xFFFF);
	ASSERT_EQ(Set().m_modifiers.size(), 1u);
	EXPECT_EQ(Set().m_modifiers[0].m_id, 1);
	Update(1000000);
	EXPECT_EQ(Set().m_modifiers.size(), 1u);
	EXPECT_FALSE(Set().m_dirty) << "undamped modifiers cost nothing per frame";

	// A cluster size of 0 builds nothing.
	test::ScopedVar<VEX::LuaInt, int64_t> size(BT::WindModifierClusterSize, 0);
	Update(5000);
	EXPECT_EQ(Set().m_clusterTexture, nullptr);
}

TEST_F(WindTest, GridChangesBlendOneAtATime)
{
	Ground().m_wind->SetValue(1, 2, 0x1234);
	float pairs[BT::kWindConstantCount];
	// The first update uploads the whole grid into slice 1 and starts the blend towards it at
	// 10000.
	Update(0, 10000);
	ASSERT_NE(Set().m_windTexture, nullptr);
	EXPECT_EQ(Set().m_windTexture->m_desc.m_extent[2], 2u);
	EXPECT_EQ(Set().m_slice, 1);
	const int32_t whole[4] = {0, 0, 3, 3};
	EXPECT_TRUE(std::equal(whole, whole + 4, Set().m_uploadedRegion));
	Set().WriteConstants(pairs, 0, 10000);
	// With two slices the centre of slice s lies at (s + 0.5) / 2, so 0.25 is slice 0 and 0.75 is
	// slice 1. The blend lasts 1000 ms: at 10500 it is half done, which gives 0.25 + 0.5 * 0.5 =
	// 0.5.
	EXPECT_FLOAT_EQ(pairs[30], 0.25f);
	Set().WriteConstants(pairs, 0, 10500);
	EXPECT_FLOAT_EQ(pairs[30], 0.5f);
	EXPECT_FLOAT_EQ(pairs[31], 0.25f) << "with last frame's value";
	Set().WriteConstants(pairs, 0, 11000);
	EXPECT_FLOAT_EQ(pairs[30], 0.75f);

	// A box's upper corner is exclusive, while a region's last column and row are inclusive. The
	// height change must be passed over: if it counted, the merged region below would begin at 0,
	// 0.
	BT::OnWindGridChanged(&Ground(), VEX::tcWind, {{1, 1, 0}, {2, 2, 0}});
	BT::OnWindGridChanged(&Ground(), VEX::tcHeight, {{0, 0, 0}, {4, 4, 0}});
	Update(0, 10500);
	EXPECT_EQ(Set().m_slice, 1) << "the first blend runs to its end";
	// A change that arrives during a blend waits in the pending region, joined with the earlier
	// one. The boxes (1, 1) to (2, 2) and (2, 3) to (3, 4) together reach from (1, 1) to (3, 4),
	// which as a region is 1, 1, 2, 3.
	BT::OnWindGridChanged(&Ground(), VEX::tcWind, {{2, 3, 0}, {3, 4, 0}});
	Update(0, 11000);
	EXPECT_EQ(Set().m_slice, 0);
	const int32_t merged[4] = {1, 1, 2, 3};
	EXPECT_TRUE(std::equal(merged, merged + 4, Set().m_uploadedRegion));
	Set().WriteConstants(pairs, 0, 11000);
	EXPECT_FLOAT_EQ(pairs[30], 0.75f);
	Set().WriteConstants(pairs, 0, 12000);
	EXPECT_FLOAT_EQ(pairs[30], 0.25f);

	test::ScopedVar<VEX::LuaInt, int64_t> instant(BT::WindChangeTransitionTime, 0);
	// This asks for the very moment of the swap, where the 1000 ms transition still gave 0.75.
	Set().WriteConstants(pairs, 0, 11000);
	EXPECT_FLOAT_EQ(pairs[30], 0.25f) << "no transition time: the newest slice at once";
}

TEST_F(WindTest, PhaseStaysContinuousWhenItsFrequencyChanges)
{
	float before[BT::kWindConstantCount], after[BT::kWindConstantCount];
	// The scheduler's clock is set to the same 123457 that WriteConstants gets, so the change of
	// frequency and the writes on both sides of it fall on one moment.
	VEX::RealTimeScheduler.m_time = 123457;
	Set().WriteConstants(before, 123457, 0);
	const float saved = BT::WindGrassSideFrequency.m_value;
	BT::WindGrassSideFrequency.Set(7.5f);
	Set().WriteConstants(after, 123457, 0);
	EXPECT_NEAR(after[28], before[28], 1e-5);
	Set().WriteConstants(after, 124457, 0);
	// One second at the new frequency adds 7.5 radians, which is about 1.217 after a full turn is
	// taken off. The phase may have wrapped in between and made the difference negative, so a turn
	// is added before fmod.
	EXPECT_NEAR(std::fmod(after[28] - before[28] + 6.2831855f, 6.2831855f), std::fmod(7.5f, 6.2831855f), 1e-3);
	BT::WindGrassSideFrequency.Set(saved);
}

} // namespace
