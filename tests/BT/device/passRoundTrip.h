// Frames of transfer passes through a render device's submission graph, for
// the tests of both GPU back ends.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionPasses-d3d12.h"

namespace test {

// Hands the queue's items to the graph and runs frames until they were
// recorded, submitted and finished on the GPU.
inline void RunGraphFrames(BT::D3D12SubmissionGraph* graph, std::vector<BT::QueueItem>& items)
{
	auto* queue = new BT::D3D12SubmissionQueue();
	queue->m_graph = graph;
	queue->m_items = std::move(items);
	items.clear();
	graph->m_collecting.m_queues.push_back(queue);
	for (int i = 0; i < 3; ++i)
		graph->FinishFrame();
	graph->WaitForRun();
}

// Collects each region's rows (without their padding) when the pass is done.
struct ReadBackRows final : BT::TDownloadPassListener {
	void OnPassDone(BT::TDownloadPass* pass, BT::TDownloadRegion* const* regions, uint32_t count) override
	{
		for (uint32_t i = 0; i < count; ++i) {
			std::string& bytes = m_bytes[i];
			uint32_t rowPitch = 0, slicePitch = 0;
			const void* pointer = nullptr;
			if (!regions[i]->m_readback || pass->MapRegion(regions[i], &rowPitch, &slicePitch, &pointer) != S_OK)
				continue;
			const BT::TUploadFootprint footprint = BT::GetUploadFootprint(regions[i]->m_readback->m_desc);
			for (uint64_t row = 0; row < footprint.m_slicePitch / rowPitch; ++row)
				bytes.append(static_cast<const char*>(pointer) + row * rowPitch, footprint.m_rowPitch);
			pass->UnmapRegion(regions[i]);
		}
		m_done.set_value();
	}
	std::map<uint32_t, std::string> m_bytes; // by region
	std::promise<void> m_done;
};

// Runs the queue's passes, then reads the regions back into result; false
// when the read-back did not arrive within a minute.
inline bool ReadBackAfter(BT::D3D12SubmissionGraph* graph, BT::D3D12SubmissionQueue& queue,
						  const std::vector<BT::TDownloadRegion>& regions, ReadBackRows& result)
{
	MOR::RCPtr<BT::TDownloadPass> download = static_cast<BT::TDownloadPass*>(graph->CreateDownloadPass(0x40));
	download->m_listener = &result;
	for (const BT::TDownloadRegion& region : regions)
		download->AddRegion(region);
	queue.AddPass(MOR::RCPtr<BT::TRenderPass>(download.get()));
	download.reset(); // the graph drops the last reference once the frame is done
	std::future<void> done = result.m_done.get_future();
	RunGraphFrames(graph, queue.m_items);
	return done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
}

// Uploads a pattern into a 20 x 12 texture of every format with a DXGI
// number and reads each back; the names of the formats whose bytes differ.
// The two depth-stencil formats read back as their depth and stencil planes.
inline std::vector<std::string> RoundTripEveryFormat(BT::D3D12RenderDevice* device)
{
	auto* graph = static_cast<BT::D3D12SubmissionGraph*>(device->m_graph.get());
	BT::D3D12SubmissionQueue queue;
	queue.m_graph = graph;
	ReadBackRows result;
	std::vector<std::string> expected, names; // by region
	MOR::RCPtr<BT::TDownloadPass> download = static_cast<BT::TDownloadPass*>(graph->CreateDownloadPass(0x40));
	download->m_listener = &result;
	for (uint32_t format = 1; format < MOR::kDataFormatCount; ++format) {
		if (!MOR::DataFormatToDXGI(format).m_typeless)
			continue;
		const std::string name = MOR::GetDataFormatInfo(format).m_name;
		BT::GFXResourceDesc desc;
		desc.Init(BT::kResourceTexture2D);
		desc.m_flags = BT::GFXResourceFlagPersistent | BT::GFXResourceFlagUsageSRV;
		desc.m_format = MOR::EDataFormat(format);
		desc.m_extent[0] = 20;
		desc.m_extent[1] = 12;
		const MOR::RCPtr<BT::GFXResource> texture = device->CreateResource(desc);
		if (!texture)
			return {"no texture of " + name};
		const BT::TUploadFootprint footprint = BT::GetUploadFootprint(desc);
		const uint64_t rows = footprint.m_slicePitch / footprint.m_alignedRowPitch;
		std::string bytes, depth, stencil;
		const bool narrow = format == MOR::fmt_unorm_r24_uint_g8;
		if (narrow || format == MOR::fmt_float_r32_uint_g8) {
			// Depth in [0, 1) (24 bits, or a float of a few bits), stencil
			// after it; the depth plane of 24 bits reads back with a clear
			// fourth byte.
			for (uint32_t i = 0; i < 20 * 12; ++i) {
				uint8_t texel[8] = {};
				const uint32_t value = narrow ? (i * 40503u + 7u) & 0xFFFFFF : [&] {
					const float f = float(i + 1) / 1024.0f;
					uint32_t bits;
					memcpy(&bits, &f, 4);
					return bits;
				}();
				memcpy(texel, &value, 4);
				texel[narrow ? 3 : 4] = uint8_t(i * 13 + 5);
				bytes.append(reinterpret_cast<const char*>(texel), narrow ? 4 : 8);
				depth.append(reinterpret_cast<const char*>(&value), 4);
				stencil += char(texel[narrow ? 3 : 4]);
			}
		} else {
			// Bytes that every format keeps as they are: float patterns of
			// small exponents, never a NaN a copy might quieten.
			for (uint64_t i = 0; i < rows * footprint.m_rowPitch; ++i)
				bytes += char((i * 7 + format) & 0x3F);
		}
		const MOR::RCPtr<BT::TUploadPass> upload = static_cast<BT::TUploadPass*>(graph->CreateUploadPass(0x40));
		if (upload->UploadTexture(texture, 0, 0, 0, 0, 0, bytes.data()) != S_OK)
			return {"no upload of " + name};
		queue.AddPass(MOR::RCPtr<BT::TRenderPass>(upload.get()));
		BT::TDownloadRegion region;
		region.m_resource = texture;
		if (depth.empty()) {
			download->AddRegion(region);
			expected.push_back(std::move(bytes));
			names.push_back(name);
			continue;
		}
		for (uint32_t plane = 0; plane < 2; ++plane) {
			region.m_plane = plane;
			download->AddRegion(region);
			expected.push_back(plane ? stencil : depth);
			names.push_back(name + (plane ? " stencil" : " depth"));
		}
	}
	queue.AddPass(MOR::RCPtr<BT::TRenderPass>(download.get()));
	download.reset(); // the graph drops the last reference once the frame is done
	std::future<void> done = result.m_done.get_future();
	RunGraphFrames(graph, queue.m_items);
	if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
		return {"no listener call"};
	std::vector<std::string> differ;
	for (size_t i = 0; i < expected.size(); ++i)
		if (result.m_bytes[uint32_t(i)] != expected[i])
			differ.push_back(names[i]);
	return differ;
}

} // namespace test
