/*
 * Checks the text form of root signatures and the registry that stores it by layout name. Slot
 * lists go through BuildRootSignatureText and are compared character by character with strings
 * assembled here, so spacing, number format and the order of the pieces all count. The last test
 * ties both halves together: attaching a shader cache to a device must publish the text of each
 * layout.
 */
#include "BT/device/reRootSignatureText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "tests/BT/device/deviceTestSupport.h"

namespace {

std::string Text(const BT::TSlotList& slots) { return BT::BuildRootSignatureText(slots.data(), slots.size()); }

// Ends with a comma and a space like any other piece; a caller that puts it last has to patch that
// ending.
std::string Sampler(int shaderRegister, const char* filter, const char* address, const char* visibility)
{
	const std::string a = address;
	return "StaticSampler(s" + std::to_string(shaderRegister) + ", filter = " + filter + ", addressU = " + a +
		   ", addressV = " + a + ", addressW = " + a +
		   ", mipLODBias = 0.000, maxAnisotropy = 1, comparisonFunc = COMPARISON_NEVER, "
		   "borderColor = STATIC_BORDER_COLOR_TRANSPARENT_BLACK, minLOD = 0.000, maxLOD = 15.000, visibility = " +
		   visibility + "), ";
}

const std::string kGraphics = "\"RootFlags(ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT), ";

TEST(RootSignatureText, EachRecordKindHasItsPiece)
{
	const struct Case {
		// A record reads stage, kind, first register, count: {4, 2, 3, 8} is a pixel-stage SRV
		// table of 8 from t3. A first record for stage 5 turns the input-layout flag off.
		BT::TSlotList slots;
		std::string text;
	} cases[] = {
		{{{5, 5, 0, 1}}, "\"RootFlags(0), CBV(b0, visibility=SHADER_VISIBILITY_ALL), \""},
		{{{4, 2, 3, 8}}, kGraphics + "DescriptorTable(SRV(t3, numDescriptors=8), visibility=SHADER_VISIBILITY_PIXEL), \""},
		{{{0, 1, 4, 1}, {1, 3, 2, 5}, {2, 4, 1, 2}, {3, 5, 7, 9}},
		 kGraphics + "DescriptorTable(Sampler(s4, numDescriptors=1), visibility=SHADER_VISIBILITY_VERTEX), "
					 "DescriptorTable(UAV(u2, numDescriptors=5), visibility=SHADER_VISIBILITY_HULL), "
					 "DescriptorTable(CBV(b1, numDescriptors=2), visibility=SHADER_VISIBILITY_DOMAIN), "
					 "CBV(b7, visibility=SHADER_VISIBILITY_GEOMETRY), \""},
		// Nothing for empty records, kinds past 5 or unknown stages.
		{{{4, 0, 0, 0}, {4, 2, 0, 0}, {4, 5, 0, 0}, {4, 6, 1, 1}, {7, 2, 0, 1}}, kGraphics + "\""},
		{{}, kGraphics + "\""},
	};
	for (const Case& c : cases)
		EXPECT_EQ(Text(c.slots), c.text);
}

TEST(RootSignatureText, StaticSamplersFollowTheParametersAndCloseTheQuote)
{
	const std::string pixel = "SHADER_VISIBILITY_PIXEL";
	std::string samplers = Sampler(2, "FILTER_MIN_MAG_MIP_POINT", "TEXTURE_ADDRESS_CLAMP", pixel.c_str()) +
						   Sampler(3, "FILTER_MIN_MAG_MIP_POINT", "TEXTURE_ADDRESS_WRAP", pixel.c_str());
	// After the last sampler the closing quote takes the place of the comma, so "), " becomes a
	// parenthesis, a quote and a space.
	samplers[samplers.size() - 2] = '"';
	EXPECT_EQ(Text({{4, 0, 2, 2}}), kGraphics + samplers);
	ASSERT_EQ(samplers.substr(samplers.size() - 3), ")\" ");

	// Entries past the first two, after a parameter, and a count past the table's six.
	const std::string text = Text({{0, 0, 0, 9}, {0, 5, 0, 1}});
	std::string expected = kGraphics + "CBV(b0, visibility=SHADER_VISIBILITY_VERTEX), ";
	const char* filters[] = {"FILTER_MIN_MAG_MIP_POINT", "FILTER_MIN_MAG_LINEAR_MIP_POINT", "FILTER_MIN_MAG_MIP_LINEAR"};
	// i / 2 picks the filter and i % 2 the address mode: sampler 3 is linear-mip-point with wrap.
	for (int i = 0; i < 6; ++i)
		expected += Sampler(i, filters[i / 2], i % 2 ? "TEXTURE_ADDRESS_WRAP" : "TEXTURE_ADDRESS_CLAMP",
							"SHADER_VISIBILITY_VERTEX");
	expected[expected.size() - 2] = '"';
	EXPECT_EQ(text, expected);
}

TEST(RootSignatureText, TheRegistryKeepsTheFirstTextOfAName)
{
	// The registry outlives the test, so a repeated run in the same process needs a new name.
	static std::atomic<int> run{0};
	const std::string name = "TestLayout" + std::to_string(run++);
	EXPECT_EQ(BT::GetRootSignatureText(name), "");
	EXPECT_EQ(BT::GetRootSignatureText(name), "") << "looking up adds nothing";
	EXPECT_TRUE(BT::RegisterRootSignatureText(name, "first"));
	EXPECT_FALSE(BT::RegisterRootSignatureText(name, "second"));
	EXPECT_EQ(BT::GetRootSignatureText(name), "first");
}

using RootSignatureTexts = test::DeviceTest;

TEST_F(RootSignatureTexts, AttachingTheShaderCachePublishesEveryLayout)
{
	BT::D3D12RenderDevice* device = MakeDevice();
	ASSERT_NE(device, nullptr);
	// A null cache is enough to trigger the publishing.
	device->SetShaderCache(nullptr);
	const BT::TSlotLists layouts = BT::GatherSlotsLayouts(BT::DeviceKindD3D12);
	for (uint32_t i = 0; i < BT::kSlotsLayoutCount; ++i)
		EXPECT_EQ(BT::GetRootSignatureText(BT::SlotsLayoutName(i)), Text(layouts[i])) << i;
	EXPECT_EQ(BT::GetRootSignatureText("MiscCompute").rfind("\"RootFlags(0), CBV(b0, ", 0), 0u);
}

} // namespace
