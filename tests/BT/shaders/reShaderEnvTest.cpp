#include "BT/shaders/reShaderEnv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BT/device/reRenderDevice.h"

namespace {

// Records as "visibility/kind/base/count", in slot order.
std::vector<std::string> Text(const BT::TSlotList& slots)
{
	std::vector<std::string> out;
	for (const BT::TSlotRecord& r : slots)
		out.push_back(std::to_string(r.m_visibility) + "/" + std::to_string(r.m_kind) + "/" +
					  std::to_string(r.m_register) + "/" + std::to_string(r.m_count));
	return out;
}

// The lists as the builder leaves them, each starting with a marker record
// that the builder must either keep or replace.
BT::TSlotLists Built(uint32_t kind)
{
	BT::TSlotLists lists;
	for (uint32_t i = 0; i < BT::kSlotsLayoutCount; ++i)
		lists[i] = {{9, 9, uint8_t(i), 9}};
	BT::ShaderEnvSlotsLayout(kind, lists.data());
	return lists;
}

using Records = std::vector<std::string>;

TEST(ShaderEnvSlots, TheObjectLayoutsShareOneShape)
{
	const BT::TSlotLists lists = Built(BT::DeviceKindD3D12);
	const Records deferred = {"0/5/0/1", "4/5/0/1", "4/2/0/7",  "4/1/0/0", "4/1/6/2", "0/2/0/9",
							  "4/2/7/10", "4/2/18/14", "0/0/0/4", "4/0/0/6", "0/4/1/6", "4/4/1/4"};
	EXPECT_EQ(Text(lists[BT::SlotsLayoutDeferredObject]), deferred);
	// The empty sampler table keeps slot 3, so s6-s7 stays slot 4.
	EXPECT_EQ(Text(lists[BT::SlotsLayoutDeferredObject])[4], "4/1/6/2");

	Records depthOnly = deferred;
	depthOnly[5] = "0/2/0/7";
	depthOnly[6] = "4/2/7/1";
	depthOnly[7] = "4/2/18/0";
	EXPECT_EQ(Text(lists[BT::SlotsLayoutDepthOnlyObject]), depthOnly);

	Records forward = deferred;
	forward[3] = "4/1/9/1";
	forward[4] = "4/1/6/3";
	forward[11] = "4/4/1/6";
	EXPECT_EQ(Text(lists[BT::SlotsLayoutForwardObject]), forward);

	EXPECT_EQ(Text(lists[BT::SlotsLayoutMiscGraphics]),
			  (Records{"0/5/0/1", "4/5/0/1", "0/2/0/8", "4/2/0/16", "0/1/4/1", "4/1/6/3", "0/0/0/4", "4/0/0/6",
					   "0/4/1/2", "4/4/1/5"}));
}

TEST(ShaderEnvSlots, TheComputeUavTableHoldsEightOnlyOnD3D11)
{
	for (uint32_t kind = 0; kind < BT::kDeviceKindCount; ++kind) {
		const std::string uavs = kind == BT::DeviceKindD3D11 ? "5/3/0/8" : "5/3/0/16";
		EXPECT_EQ(Text(Built(kind)[BT::SlotsLayoutMiscCompute]),
				  (Records{"5/5/0/1", "5/2/0/8", uavs, "5/4/1/3", "5/0/0/4"}))
			<< BT::DeviceKindName(kind);
	}
}

TEST(ShaderEnvSlots, OtherLayoutsAreLeftAlone)
{
	const BT::TSlotLists lists = Built(BT::DeviceKindD3D12);
	for (uint32_t layout : {2, 3, 4, 5, 6, 10, 11})
		EXPECT_EQ(Text(lists[layout]), (Records{"9/9/" + std::to_string(layout) + "/9"})) << layout;
}

} // namespace
