// Frames of transfer passes through a render device's submission graph, for
// the tests of both GPU back ends.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "BT/reSubmissionGraph.h"
#include "BT/reSubmissionPasses-d3d12.h"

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

// Uploads a pattern into a 20 x 12 texture of every format with a DXGI
// number and reads each back; the names of the formats whose bytes differ.
// The two depth-stencil formats are left out: their staging rows hold one
// plane only.
inline std::vector<std::string> RoundTripEveryFormat(BT::D3D12RenderDevice* device)
{
	auto* graph = static_cast<BT::D3D12SubmissionGraph*>(device->m_graph.get());
	BT::D3D12SubmissionQueue queue;
	queue.m_graph = graph;
	ReadBackRows result;
	std::vector<std::string> sent;
	std::vector<uint32_t> formats;
	MOR::RCPtr<BT::TDownloadPass> download = static_cast<BT::TDownloadPass*>(graph->CreateDownloadPass(0x40));
	download->m_listener = &result;
	for (uint32_t format = 1; format < MOR::kDataFormatCount; ++format) {
		if (!MOR::DataFormatToDXGI(format).m_typeless || format == MOR::fmt_float_r32_uint_g8 ||
			format == MOR::fmt_unorm_r24_uint_g8)
			continue;
		BT::GFXResourceDesc desc;
		desc.Init(BT::kResourceTexture2D);
		desc.m_flags = BT::GFXResourceFlagPersistent | BT::GFXResourceFlagUsageSRV;
		desc.m_format = MOR::EDataFormat(format);
		desc.m_extent[0] = 20;
		desc.m_extent[1] = 12;
		const MOR::RCPtr<BT::GFXResource> texture = device->CreateResource(desc);
		if (!texture)
			return {"no texture of " + std::string(MOR::GetDataFormatInfo(format).m_name)};
		const BT::TUploadFootprint footprint = BT::GetUploadFootprint(desc);
		std::string bytes;
		// Bytes that every format keeps as they are: float patterns of
		// small exponents, never a NaN a copy might quieten.
		for (uint64_t i = 0; i < footprint.m_slicePitch / footprint.m_alignedRowPitch * footprint.m_rowPitch; ++i)
			bytes += char((i * 7 + format) & 0x3F);
		const MOR::RCPtr<BT::TUploadPass> upload = static_cast<BT::TUploadPass*>(graph->CreateUploadPass(0x40));
		if (upload->UploadTexture(texture, 0, 0, 0, 0, 0, bytes.data()) != S_OK)
			return {"no upload of " + std::string(MOR::GetDataFormatInfo(format).m_name)};
		queue.AddPass(MOR::RCPtr<BT::TRenderPass>(upload.get()));
		BT::TDownloadRegion region;
		region.m_resource = texture;
		download->AddRegion(region);
		sent.push_back(std::move(bytes));
		formats.push_back(format);
	}
	queue.AddPass(MOR::RCPtr<BT::TRenderPass>(download.get()));
	download.reset(); // the graph drops the last reference once the frame is done
	std::future<void> done = result.m_done.get_future();
	RunGraphFrames(graph, queue.m_items);
	if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
		return {"no listener call"};
	std::vector<std::string> differ;
	for (size_t i = 0; i < formats.size(); ++i)
		if (result.m_bytes[uint32_t(i)] != sent[i])
			differ.push_back(MOR::GetDataFormatInfo(formats[i]).m_name);
	return differ;
}

} // namespace test
