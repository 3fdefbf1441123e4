// Transfer and special passes through the submission graph of the render
// device on Mesa's processor driver.
#include "BT/reRenderDevice-d3d12.h"
#include "BT/reSubmissionPasses-d3d12.h"
#include "BT/passRoundTrip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

BT::D3D12RenderDevice* GpuTestRenderDevice();

namespace {

TEST(VulkanPasses, UploadsAndDownloadsRoundTripEveryFormatByteExact)
{
	BT::D3D12RenderDevice* device = GpuTestRenderDevice();
	ASSERT_NE(device, nullptr);
	EXPECT_EQ(test::RoundTripEveryFormat(device), std::vector<std::string>{});
}

} // namespace
