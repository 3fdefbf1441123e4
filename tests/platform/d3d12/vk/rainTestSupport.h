// The generated streak images of the two lowest quality rows (the same 40
// images), uploaded into view set 0's array as the streak load would.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "BT/device/reRenderPass.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/weather/reRainRenderer.h"
#include "MOR/images/crImageDDS.h"

namespace test {

// The generated image's four levels into its slice of the array.
inline bool UploadRainImage(BT::TSubmissionQueue& queue, BT::GFXResource* array, const std::string& path, uint32_t slice)
{
	std::ifstream file(path, std::ios::binary);
	const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
	MOR::TDDSLayout layout;
	if (bytes.size() < 148 ||
		MOR::ReadDDSLayout(reinterpret_cast<const uint8_t*>(bytes.data()), 148, bytes.size(), MOR::EDDSReader::Load,
						   layout))
		return false;
	for (int32_t mip = 0; mip < layout.m_levels; ++mip) {
		MOR::RCPtr<BT::TUploadPass> upload(static_cast<BT::TUploadPass*>(queue.m_graph->CreateUploadPass(0x40)));
		const uint8_t* level = reinterpret_cast<const uint8_t*>(bytes.data()) + layout.m_dataOffset +
							   layout.m_levelOffset[mip];
		if (upload->UploadTexture(array, uint32_t(mip), 0, 0, slice, std::max(1u, layout.m_width >> mip),
								  std::max(1u, layout.m_height >> mip), 1, level, uint32_t(layout.m_rowBytes[mip])) !=
			S_OK)
			return false;
		queue.AddPass(MOR::RCPtr<BT::TRenderPass>(upload.get()));
	}
	return true;
}

inline void UploadLowRowRainImages(BT::TSubmissionQueue& queue, BT::GFXResource* array)
{
	const BT::RainQualityLevel& q = BT::RainQualityRow(4);
	for (int32_t j = 0; j < 2; ++j)
		for (int32_t k = 0; k < 4; ++k)
			for (int32_t l = 0; l < 5; ++l)
				EXPECT_TRUE(UploadRainImage(queue, array,
											std::string(MIRT_BINARY_DIR "/") + BT::RainStreakTextureName(q, 0, j, k, l),
											uint32_t(BT::RainStreakSlice(q, j, k, l))));
}

} // namespace test
