#include "platform/hid.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using platform::HidCaps;

// A pad's descriptor in small: one input report, one output report, two
// vendor feature values and a feature of single bits.
const std::vector<uint8_t> kDescriptor = {
	0x05, 0x01, 0x09, 0x05, 0xA1, 0x01,             // generic desktop, game pad, application
	0x85, 0x01, 0x75, 0x08, 0x95, 0x3F,             // report 1: 63 bytes
	0x09, 0x30, 0x81, 0x02,                         //   input
	0x85, 0x05, 0x95, 0x1F, 0x06, 0x00, 0xFF,       // report 5: 31 bytes, page 0xFF00
	0x09, 0x22, 0x91, 0x02,                         //   output
	0x85, 0xA3, 0x95, 0x30, 0x06, 0x80, 0xFF,       // report 0xA3: 48 bytes, page 0xFF80
	0x09, 0x43, 0xB1, 0x02,                         //   feature value
	0xA4,                                           // push
	0x85, 0x06, 0x75, 0x01, 0x95, 0x08,             // report 6: eight bits
	0x09, 0x44, 0xB1, 0x02,                         //   feature, not a value
	0xB4,                                           // pop: report 0xA3's globals again
	0x85, 0x02, 0x95, 0x24,                         // report 2: 36 bytes
	0x0B, 0x27, 0x00, 0x04, 0xFF, 0xB1, 0x02,       //   feature value with its page in the usage
	0x85, 0x07, 0x09, 0x50, 0xB1, 0x03,             // report 7: constant padding
	0xC0,
};

TEST(HidReportDescriptor, CapabilitiesOfAPad)
{
	HidCaps caps;
	ASSERT_TRUE(platform::ParseHidReportDescriptor(kDescriptor.data(), kDescriptor.size(), caps));
	EXPECT_EQ(caps.inputLength, 64);
	EXPECT_EQ(caps.outputLength, 32);
	EXPECT_EQ(caps.featureLength, 49);
	ASSERT_EQ(caps.featureValues.size(), 2u);
	EXPECT_TRUE(caps.HasFeatureValue(0xFF80, 0x43, 48, 0xA3));
	EXPECT_TRUE(caps.HasFeatureValue(0xFF04, 0x27, 36, 0x02));
	EXPECT_TRUE(caps.HasFeatureValue(0xFF04, 0x27, 36, -1));
	EXPECT_FALSE(caps.HasFeatureValue(0xFF04, 0x27, 36, 0x03));
}

TEST(HidReportDescriptor, MalformedDescriptorsAreRefused)
{
	std::vector<uint8_t> cut(kDescriptor.begin(), kDescriptor.begin() + 9); // inside an item
	const std::vector<uint8_t> cases[] = {
		cut,
		{0xB4},                               // pop without push
		{0xFE, 0x10, 0x00},                   // long item past the end
		{0x75, 0xFF, 0x96, 0xFF, 0xFF, 0x81, 0x02, 0x81, 0x02, 0x81, 0x02}, // reports beyond 64 KiB
	};
	for (const auto& bytes : cases) {
		HidCaps caps;
		caps.inputLength = 7;
		EXPECT_FALSE(platform::ParseHidReportDescriptor(bytes.data(), bytes.size(), caps));
		EXPECT_EQ(caps.inputLength, 7); // untouched
	}
	HidCaps empty;
	EXPECT_TRUE(platform::ParseHidReportDescriptor(nullptr, 0, empty));
	EXPECT_EQ(empty.inputLength, 0);
}

} // namespace
