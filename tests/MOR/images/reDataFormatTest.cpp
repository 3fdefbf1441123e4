/*
 * Checks ToLinearDataFormat over the whole range of format numbers against a table of sRGB formats
 * and their linear twins.
 */
#include "MOR/images/reDataFormat.h"

#include <gtest/gtest.h>

#include <map>

namespace {

TEST(DataFormats, SrgbFormatsHaveLinearCounterparts)
{
	const std::map<uint32_t, uint32_t> linear = {
		{MOR::fmt_srgb8_c4, MOR::fmt_unorm8_c4},   {MOR::fmt_srgb8_bgrx, MOR::fmt_unorm8_bgrx},
		{MOR::fmt_srgb8_bgra, MOR::fmt_unorm8_bgra}, {MOR::fmt_srgb_bc1, MOR::fmt_unorm_bc1},
		{MOR::fmt_srgb_bc2, MOR::fmt_unorm_bc2},   {MOR::fmt_srgb_bc3, MOR::fmt_unorm_bc3},
		{MOR::fmt_srgb_bc7, MOR::fmt_unorm_bc7},
	};
	// The range runs one past the last format number, so an out-of-range value must also come back
	// unchanged.
	for (uint32_t format = 0; format <= MOR::kDataFormatCount; ++format) {
		auto it = linear.find(format);
		EXPECT_EQ(BT::ToLinearDataFormat(format), it == linear.end() ? format : it->second) << format;
	}
	EXPECT_EQ(BT::ToLinearDataFormat(MOR::fmt_srgb8_c3), uint32_t(MOR::fmt_srgb8_c3)) << "no linear twin";
}

} // namespace
