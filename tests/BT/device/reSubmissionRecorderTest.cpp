#include "BT/device/reSubmissionRecorder-d3d12.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "BT/device/reCommandRecorder-d3d12.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "tests/BT/device/deviceTestSupport.h"

using namespace BT;

namespace {

// A pass with a barrier list written by the test.
class BarrierPass final : public D3D12Pass<TRenderPass> {
public:
	BarrierPass(uint8_t queue, bool recordsNothing = false) : m_queue(queue), m_recordsNothing(recordsNothing) {}
	EPassKind GetKind() const override { return PassKindGraphics; }
	uint8_t GetQueue() const override { return m_queue; }
	bool RecordsNothing() const override { return m_recordsNothing; }
	int Record(TSubmissionRecorder*) override
	{
		platform::nullgpu::SetCallLog(true); // a marker line in the log
		++m_recorded;
		return 0;
	}
	BarrierPass* With(uint32_t kind, D3D12ResourceData* resource = nullptr, uint32_t before = 0, uint32_t after = 0,
					  uint8_t other = 0, uint64_t value = 0)
	{
		m_devicePassData.m_barriers.push_back({kind, resource, before, after, m_queue, other, value});
		return this;
	}

	uint8_t m_queue;
	bool m_recordsNothing;
	int m_recorded = 0;
};

// Answers every program handle with the same pipeline fields.
struct ProgramDouble final : IProgramResolver {
	const TPipelineFields* ResolveProgram(ProgramHandle*, uint64_t frame) override
	{
		m_frame = frame;
		return &m_fields;
	}
	TPipelineFields m_fields;
	uint64_t m_frame = 0;
};

class SubmissionRecorder : public test::DeviceTest {
protected:
	void SetUp() override
	{
		DeviceTest::SetUp();
		ASSERT_NE(MakeDevice(), nullptr);
		m_graph = static_cast<D3D12SubmissionGraph*>(m_device->m_graph.get());
		m_recorder = std::make_unique<D3D12SubmissionRecorder>(m_graph);
		m_recorder->BeginRecording();
		platform::nullgpu::SetCallLog(true);
		platform::nullgpu::TakeCallLog();
	}
	void TearDown() override
	{
		m_recorder.reset();
		m_program.m_fields.m_pipeline = nullptr;
		SafeRelease(m_pipeline);
		DeviceTest::TearDown();
	}

	MOR::RCPtr<GFXResource> Texture(uint32_t kind, uint32_t flags, EDataFormat format, std::vector<uint32_t> extents)
	{
		GFXResourceDesc desc;
		desc.Init(kind);
		desc.m_flags = GFXResourceFlagPersistent | flags;
		desc.m_format = format;
		for (size_t i = 0; i < extents.size(); ++i)
			desc.m_extent[i] = extents[i];
		return m_device->CreateResource(desc);
	}
	MOR::RCPtr<GFXResource> Buffer(uint32_t flags, uint32_t size, uint32_t stride = 0)
	{
		GFXResourceDesc desc;
		desc.Init(kResourceBuffer);
		desc.m_flags = GFXResourceFlagPersistent | flags;
		desc.m_extent[0] = size;
		desc.m_extent[1] = stride;
		return m_device->CreateResource(desc);
	}
	// The calls of the log whose name starts with one of the prefixes, with
	// object numbers kept.
	static std::vector<std::string> Calls(const std::vector<std::string>& prefixes)
	{
		std::vector<std::string> found;
		for (const std::string& line : platform::nullgpu::TakeCallLog())
			for (const std::string& prefix : prefixes)
				if (line.rfind(prefix, 0) == 0)
					found.push_back(line);
		return found;
	}
	static size_t Count(const std::vector<std::string>& lines, const std::string& prefix)
	{
		return size_t(std::count_if(lines.begin(), lines.end(),
									[&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
	}
	// Makes a pipeline current through the program double.
	ID3D12PipelineState* UsePrograms()
	{
		m_pipeline = platform::nullgpu::CreateTestPipelineState();
		m_program.m_fields = {m_pipeline, 4, -1};
		m_graph->m_programResolver = &m_program;
		return m_pipeline;
	}

	D3D12SubmissionGraph* m_graph = nullptr;
	std::unique_ptr<D3D12SubmissionRecorder> m_recorder;
	ProgramDouble m_program;
	ID3D12PipelineState* m_pipeline = nullptr;
};

TEST(ResourceViews, DescriptionsBecomeTheirD3D12Views)
{
	GFXResourceDesc desc;
	desc.Init(kResourceTexture2D);
	desc.m_format = MOR::fmt_unorm8_c4;
	desc.m_extent[0] = desc.m_extent[1] = 512;
	desc.m_extent[3] = 10;
	const MOR::RCPtr<GFXResource> mips(new GFXResource(desc));
	const D3D12_SHADER_RESOURCE_VIEW_DESC fromThree = TranslateShaderResourceView(nullptr, {mips, MOR::fmt_invalid, 3});
	EXPECT_EQ(fromThree.ViewDimension, D3D12_SRV_DIMENSION_TEXTURE2D);
	EXPECT_EQ(fromThree.Texture.MostDetailedMip, 3u);
	EXPECT_EQ(fromThree.Texture.MipLevels, 7u);
	EXPECT_EQ(fromThree.Texture.ResourceMinLODClamp, 3.0f);
	EXPECT_EQ(fromThree.Shader4ComponentMapping, 0x1688u);

	struct Case {
		uint32_t m_arraySize;
		D3D12_SRV_DIMENSION m_dimension;
		uint32_t m_count;
	};
	for (const Case& c :
		 {Case{12, D3D12_SRV_DIMENSION_TEXTURECUBEARRAY, 2}, Case{6, D3D12_SRV_DIMENSION_TEXTURECUBE, 6}}) {
		desc.Init(kResourceCube);
		desc.m_extent[0] = 64;
		desc.m_extent[1] = c.m_arraySize;
		desc.m_extent[2] = 1;
		const D3D12_SHADER_RESOURCE_VIEW_DESC cube = TranslateShaderResourceView(nullptr, {new GFXResource(desc)});
		EXPECT_EQ(cube.ViewDimension, c.m_dimension) << c.m_arraySize;
		EXPECT_EQ(cube.Texture.ArraySize, c.m_count) << c.m_arraySize;
	}

	desc.Init(kResourceTexture2D);
	desc.m_flags = GFXResourceFlagUsageDSV;
	desc.m_format = MOR::fmt_unorm_r24_uint_g8;
	desc.m_extent[0] = desc.m_extent[1] = 64;
	const MOR::RCPtr<GFXResource> depth(new GFXResource(desc));
	const D3D12_SHADER_RESOURCE_VIEW_DESC stencil = TranslateShaderResourceView(nullptr, {depth, MOR::fmt_uint8_c1});
	EXPECT_EQ(stencil.Format, 47u);
	EXPECT_EQ(stencil.Texture.PlaneSlice, 1u);
	EXPECT_EQ(TranslateShaderResourceView(nullptr, {depth}).Format, 46u);
	EXPECT_EQ(TranslateDepthStencilView({depth}).Format, 45u);

	const D3D12_SHADER_RESOURCE_VIEW_DESC none = TranslateShaderResourceView(nullptr, {});
	EXPECT_EQ(none.Format, 28u);
	EXPECT_EQ(none.ViewDimension, D3D12_SRV_DIMENSION_TEXTURE2D);
	EXPECT_EQ(TranslateDepthStencilView({}).Format, 45u);
}

TEST_F(SubmissionRecorder, ABufferViewOfASliceStartsInsideItsBlock)
{
	const MOR::RCPtr<GFXResource> first = Buffer(GFXResourceFlagUsageVBV, 4096, 16);
	const MOR::RCPtr<GFXResource> second = Buffer(GFXResourceFlagUsageVBV, 4096, 16);
	ASSERT_EQ(m_device->GetSuballocationOffset(second), 4096);
	const D3D12_SHADER_RESOURCE_VIEW_DESC view =
		TranslateShaderResourceView(m_device, TTextureViewDesc::Elements(second, 0, -1));
	EXPECT_EQ(view.ViewDimension, D3D12_SRV_DIMENSION_BUFFER);
	EXPECT_EQ(view.Buffer.FirstElement, 256u);
	EXPECT_EQ(view.Buffer.NumElements, 256u);
	EXPECT_EQ(view.Buffer.StructureByteStride, 16u);
}

TEST_F(SubmissionRecorder, APassRecordsRangesTargetsAndOneUsageWordPerResource)
{
	D3D12GraphicsPass pass(m_graph, kQueueGraphics);
	const MOR::RCPtr<GFXResource> target =
		Texture(kResourceTexture2D, GFXResourceFlagUsageRTV, MOR::fmt_unorm8_c4, {1024, 512, 1, 3});
	const MOR::RCPtr<GFXResource> texture =
		Texture(kResourceTexture2D, GFXResourceFlagUsageSRV, MOR::fmt_unorm8_c4, {64, 64, 1, 1});
	const TTextureViewDesc views[2] = {{texture}, {texture}};
	EXPECT_EQ(pass.AddShaderResourceViews(views, 2), MakeRange(0, 2));
	EXPECT_EQ(pass.AddShaderResourceViews(views, 1), MakeRange(2, 1)) << "consecutive first indices";
	EXPECT_EQ(pass.AddDepthStencil({}), 0u) << "no resource, no binding";

	// One table read by the vertex stage, another by the pixel stage.
	const TParameterEntry table[2] = {{0x01020200, 0}, {0x01020204, 1}};
	pass.m_commands.m_parameters[0] = table;
	pass.m_commands.m_parameterCount[0] = 2;
	pass.SetTable(TableShaderResources, 0, MakeRange(0, 1));
	pass.SetTable(TableShaderResources, 1, MakeRange(2, 1));

	const TRenderTargetBinding binding{target, 0, 2, 0};
	pass.SetTargets(0, pass.AddRenderTargets(&binding, 1));
	std::map<GFXResource*, uint32_t> usages;
	pass.ForEachResourceUsage([&](GFXResource* resource, ResourcePassUsage usage) { usages[resource] = usage; });
	ASSERT_EQ(usages.size(), 2u);
	EXPECT_EQ(usages[texture], UsageOnQueue(0x401 | kUsageNonPixelStage | kUsagePixelStage, kQueueGraphics));
	EXPECT_EQ(usages[target], UsageOnQueue(0x20B, kQueueGraphics));
	const TCommand& viewport = pass.m_commands.m_commands[pass.m_commands.m_commands.size() - 2];
	const TCommand& scissor = pass.m_commands.m_commands.back();
	ASSERT_EQ(viewport.m_kind, CommandSetViewport);
	EXPECT_EQ(viewport.m_viewport.m_right, 256);
	EXPECT_EQ(viewport.m_viewport.m_bottom, 128);
	ASSERT_EQ(scissor.m_kind, CommandSetScissor);
	EXPECT_EQ(scissor.m_scissor.m_right, 256);
	EXPECT_EQ(scissor.m_scissor.m_bottom, 128);

	// A face of level 1 of a 512 cube: 256 x 256.
	D3D12GraphicsPass facePass(m_graph, kQueueGraphics);
	const MOR::RCPtr<GFXResource> cube =
		Texture(kResourceCube, GFXResourceFlagUsageRTV, MOR::fmt_float_r11g11b10, {512, 6, 10});
	ASSERT_TRUE(cube);
	const TRenderTargetBinding face{cube, 0, 1, 3};
	facePass.SetTargets(0, facePass.AddRenderTargets(&face, 1));
	const TCommand& faceViewport = facePass.m_commands.m_commands[facePass.m_commands.m_commands.size() - 2];
	ASSERT_EQ(faceViewport.m_kind, CommandSetViewport);
	EXPECT_EQ(faceViewport.m_viewport.m_right, 256);
	EXPECT_EQ(faceViewport.m_viewport.m_bottom, 256);

	for (uint8_t readOnly : {0, 1}) {
		D3D12GraphicsPass depthPass(m_graph, kQueueGraphics);
		const MOR::RCPtr<GFXResource> depth =
			Texture(kResourceTexture2D, GFXResourceFlagUsageDSV, MOR::fmt_float32_c1, {64, 32, 1, 1});
		depthPass.SetTargets(depthPass.AddDepthStencil({depth, 0, 1, readOnly}), 0);
		depthPass.ForEachResourceUsage([&](GFXResource*, ResourcePassUsage usage) {
			EXPECT_EQ(usage, UsageOnQueue(readOnly ? 0x1C9 : 0x1CB, kQueueGraphics));
		});
	}
}

// Lists: a waiting pass after a signalling one starts a new list; a pass
// without waits joins the signalling list; a pass whose only record is a
// wait of nothing still prepares its list.
TEST_F(SubmissionRecorder, WaitsAndSignalsShapeTheListsOfAChain)
{
	BarrierPass waitsForNothing(kQueueGraphics), signals(kQueueGraphics), follows(kQueueGraphics),
		waits(kQueueGraphics);
	waitsForNothing.With(BarrierWait, nullptr, kNoState, kNoState, 0, kNoValue);
	signals.With(BarrierSignal, nullptr, 0, 0, 0, 1);
	waits.With(BarrierWait, nullptr, 0, 0, kQueueCompute, 2);

	m_recorder->RecordPass(&waitsForNothing);
	const std::vector<std::string> prepared = Calls({"Create CommandList", "ClearState", "SetDescriptorHeaps"});
	ASSERT_EQ(prepared.size(), 3u);
	EXPECT_NE(prepared[1].find("ClearState"), std::string::npos);
	EXPECT_NE(prepared[2].find(" " + platform::nullgpu::ObjectLabel(m_device->m_cbvSrvUavHeap) + " " +
							   platform::nullgpu::ObjectLabel(m_device->m_samplerHeap)),
			  std::string::npos)
		<< "views first, samplers second: " << prepared[2];
	auto& chain = m_recorder->m_graphics;
	ASSERT_EQ(chain.m_entries.size(), 1u);
	EXPECT_EQ(chain.m_entries[0].m_state, D3D12SubmissionRecorder::OpenWithWaits);
	EXPECT_EQ(chain.m_entries[0].m_waitCount, 0u);

	m_recorder->RecordPass(&signals);
	m_recorder->RecordPass(&follows);
	ASSERT_EQ(chain.m_entries.size(), 1u) << "a pass without waits records before the signal";
	EXPECT_EQ(chain.m_entries[0].m_state, D3D12SubmissionRecorder::OpenWithSignal);
	m_recorder->RecordPass(&waits);
	ASSERT_EQ(chain.m_entries.size(), 2u);
	EXPECT_EQ(chain.m_entries[0].m_state, D3D12SubmissionRecorder::Closed);
	EXPECT_EQ(chain.m_entries[0].m_signal, 1u);
	EXPECT_EQ(chain.m_entries[1].m_state, D3D12SubmissionRecorder::OpenWithWaits);
	ASSERT_EQ(chain.m_entries[1].m_waitCount, 1u);
	EXPECT_EQ(chain.m_waits[chain.m_entries[1].m_firstWait].m_queue, kQueueCompute);
	EXPECT_EQ(chain.m_waits[chain.m_entries[1].m_firstWait].m_value, 2u);

	BarrierPass copy(kQueueCopy);
	m_recorder->RecordPass(&copy);
	EXPECT_EQ(chain.m_entries.size(), 2u) << "copy-queue passes record into the graphics chain";
	EXPECT_TRUE(m_recorder->m_compute.m_entries.empty());
}

TEST_F(SubmissionRecorder, BarriersGoOutInBatchesAroundDiscardsAndAfterPassesThatRecordNothing)
{
	const MOR::RCPtr<GFXResource> a =
		Texture(kResourceTexture2D, GFXResourceFlagUsageRTV, MOR::fmt_unorm8_c4, {8, 8, 1, 1});
	const MOR::RCPtr<GFXResource> b =
		Texture(kResourceTexture2D, GFXResourceFlagUsageRTV, MOR::fmt_unorm8_c4, {8, 8, 1, 1});
	D3D12ResourceData* first = a->m_deviceData;
	D3D12ResourceData* second = b->m_deviceData;
	const std::string firstLabel = platform::nullgpu::ObjectLabel(first->m_resource);
	const std::string secondLabel = platform::nullgpu::ObjectLabel(second->m_resource);

	BarrierPass upload(kQueueGraphics, true), draw(kQueueGraphics);
	upload.With(BarrierTransition, first, 0x4, 0x80);
	draw.With(BarrierTransition, second, 0x4, 0x80);
	m_recorder->RecordPass(&upload);
	EXPECT_EQ(Count(Calls({"ResourceBarrier"}), "ResourceBarrier"), 0u) << "held for the next pass";
	m_recorder->RecordPass(&draw);
	std::vector<std::string> calls = Calls({"ResourceBarrier"});
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_NE(calls[0].find("1/2 Transition " + firstLabel), std::string::npos) << calls[0];
	EXPECT_NE(calls[1].find("2/2 Transition " + secondLabel), std::string::npos) << calls[1];

	// A pass that records nothing but signals sends its batch at once.
	BarrierPass signalling(kQueueGraphics, true);
	signalling.With(BarrierTransition, first, 0x80, 0x4)->With(BarrierSignal, nullptr, 0, 0, 0, 0);
	m_recorder->RecordPass(&signalling);
	EXPECT_EQ(Calls({"ResourceBarrier"}).size(), 1u);
	EXPECT_EQ(m_recorder->m_graphics.m_entries.back().m_state, D3D12SubmissionRecorder::OpenWithSignal)
		<< "a signal of 0 still marks the list";

	BarrierPass discarding(kQueueGraphics);
	discarding.With(BarrierActivate, second, 0x80, 0x80)->With(BarrierDiscard, first, 0x4, 0x10);
	m_recorder->RecordPass(&discarding);
	calls = Calls({"ResourceBarrier", "DiscardResource"});
	ASSERT_EQ(calls.size(), 3u);
	EXPECT_NE(calls[0].find("1/1 Aliasing null " + secondLabel), std::string::npos) << calls[0];
	EXPECT_EQ(calls[1].rfind("DiscardResource", 0), 0u);
	EXPECT_NE(calls[1].find(firstLabel), std::string::npos);
	EXPECT_NE(calls[2].find("1/1 Transition " + firstLabel + " 0x4 0x10"), std::string::npos) << calls[2];
}

TEST_F(SubmissionRecorder, SubmissionWaitsSignalsAndResolvesTimestamps)
{
	for (int i = 0; i < 1025; ++i)
		m_recorder->WriteTimestamp([](uint64_t, uint64_t) {}, kQueueGraphics);
	ASSERT_EQ(m_recorder->m_graphics.m_timestamps.size(), 2u) << "the 1025th timestamp takes a second heap";
	BarrierPass signalsNothing(kQueueGraphics);
	signalsNothing.With(BarrierSignal, nullptr, 0, 0, 0, 0);
	m_recorder->RecordPass(&signalsNothing);
	platform::nullgpu::TakeCallLog();
	m_recorder->EndRecording();
	const std::vector<std::string> resolved = Calls({"ResolveQueryData", "Close"});
	ASSERT_EQ(resolved.size(), 3u);
	EXPECT_NE(resolved[0].find(platform::nullgpu::ObjectLabel(m_recorder->m_graphics.m_timestamps[0]->m_object.m_heap) +
							   " 5 0 1024"),
			  std::string::npos)
		<< resolved[0];
	EXPECT_NE(resolved[1].find(platform::nullgpu::ObjectLabel(m_recorder->m_graphics.m_timestamps[1]->m_object.m_heap) +
							   " 5 0 1"),
			  std::string::npos)
		<< resolved[1];
	EXPECT_EQ(resolved[2].rfind("Close", 0), 0u);

	const uint64_t graphicsBase = m_device->m_queues[0].m_fenceBase;
	D3D12SubmissionRecorder* recorder = m_recorder.release();
	recorder->Submit();
	const std::vector<std::string> submitted = Calls({"Wait", "Signal", "ExecuteCommandLists"});
	const std::string compute = platform::nullgpu::ObjectLabel(m_device->m_queues[1].m_queue);
	const std::string frameFence = platform::nullgpu::ObjectLabel(m_graph->m_frameFence->m_object.m_fence);
	ASSERT_EQ(submitted.size(), 2u) << "a signal of 0 signals nothing";
	EXPECT_EQ(submitted[0].rfind("ExecuteCommandLists", 0), 0u);
	EXPECT_EQ(submitted[1],
			  "Wait " + compute + " " + frameFence + " " + std::to_string(m_graph->m_frameFence->m_object.m_value))
		<< "the compute queue waits for the frame fence without compute passes";
	EXPECT_EQ(m_device->m_queues[0].m_fenceBase, graphicsBase);
	EXPECT_EQ(m_graph->m_recorders[0].back(), recorder);
}

// A timestamp's callback gets a value only when its chain resolved it into
// the read-back buffer; one whose list could not be made gets none, not the
// buffer's old contents.
TEST_F(SubmissionRecorder, OnlyResolvedTimestampsReachTheirCallbacks)
{
	static int s_called = 0;
	s_called = 0;
	m_recorder->WriteTimestamp([](uint64_t, uint64_t) { ++s_called; }, kQueueGraphics);
	m_recorder->EndRecording();
	m_recorder.reset();
	ASSERT_EQ(s_called, 1) << "a resolved timestamp";

	s_called = 0;
	platform::nullgpu::TakeCallLog();
	m_recorder = std::make_unique<D3D12SubmissionRecorder>(m_graph);
	m_recorder->BeginRecording();
	m_recorder->WriteTimestamp([](uint64_t, uint64_t) { ++s_called; }, kQueueGraphics);
	BarrierPass signals(kQueueGraphics);
	signals.With(BarrierSignal, nullptr, 0, 0, 0, 1);
	m_recorder->RecordPass(&signals);
	platform::nullgpu::FailNext("CreateCommandList");
	BarrierPass waits(kQueueGraphics);
	waits.With(BarrierWait, nullptr, 0, 0, kQueueCompute, 2);
	EXPECT_EQ(m_recorder->RecordPass(&waits), 0);
	ASSERT_TRUE(m_recorder->m_graphics.m_failed);
	m_recorder->EndRecording();
	EXPECT_TRUE(Calls({"ResolveQueryData"}).empty());
	m_recorder.reset();
	EXPECT_EQ(s_called, 0) << "the list that was to resolve it was never made";
}

TEST_F(SubmissionRecorder, CachedStateRecordsOnlyChangesAndDrawsNeedAPipeline)
{
	const TBox box{0, 0, 0, 64, 32, 1};
	m_recorder->SetViewport(box, 0, 1);
	m_recorder->SetViewport(box, 0, 1);
	m_recorder->SetViewport(box, NAN, 1);
	m_recorder->SetViewport(box, NAN, 1);
	EXPECT_EQ(Calls({"RSSetViewports"}).size(), 3u) << "a NaN depth never matches";

	const MOR::RCPtr<GFXResource> vertices = Buffer(GFXResourceFlagUsageVBV, 256, 16);
	m_recorder->SetVertexBuffer(1, vertices, 16, 0);
	m_recorder->Draw(3, 0, 1, 0);
	EXPECT_TRUE(Calls({"DrawInstanced", "IASetVertexBuffers"}).empty()) << "no pipeline: the draw is dropped";

	UsePrograms();
	m_recorder->SetPipelineState(&m_program.m_fields, 0, kQueueGraphics);
	m_recorder->SetVertexBuffer(1, vertices, 16, 0);
	m_recorder->Draw(3, 0, 1, 0);
	m_recorder->SetVertexBuffer(1, vertices, 16, 0);
	m_recorder->Draw(3, 0, 1, 0);
	const std::vector<std::string> calls =
		Calls({"SetPipelineState", "IASetPrimitiveTopology", "OMSetStencilRef", "IASetVertexBuffers", "DrawInstanced"});
	ASSERT_EQ(calls.size(), 6u);
	EXPECT_EQ(Count(calls, "IASetVertexBuffers"), 1u) << "a clean slot is not set again";
	EXPECT_NE(calls[3].find("IASetVertexBuffers " + platform::nullgpu::ObjectLabel(m_recorder->m_graphics.Current()) +
							" 1 1"),
			  std::string::npos)
		<< calls[3];
}

// Commands live in blocks of 64, 128, 256 ...: lengths at and around the
// block edges keep their order through indexing, iteration and replay.
TEST_F(SubmissionRecorder, LongPassesKeepEveryCommandInOrderAcrossTheirBlocks)
{
	UsePrograms();
	const MOR::RCPtr<GFXResource> vertices = Buffer(GFXResourceFlagUsageVBV, 256, 16);
	const int32_t held = vertices->RefCount();
	for (uint32_t draws : {0u, 1u, 63u, 64u, 65u, 191u, 192u, 193u, 3000u}) {
		SCOPED_TRACE(draws);
		{
			D3D12GraphicsPass pass(m_graph, kQueueGraphics);
			pass.SetRootSignature(0);
			pass.SetProgram(reinterpret_cast<ProgramHandle*>(&m_program));
			for (uint32_t i = 0; i < draws; ++i) {
				if (i == 100)
					pass.SetVertexBuffer(0, vertices, 16, 0); // held by a command of the second block
				pass.Draw(i, 0, 1, 0);
			}
			const TCommandStore& commands = pass.m_commands.m_commands;
			const size_t total = draws + 2 + (draws > 100);
			ASSERT_EQ(commands.size(), total);
			size_t seen = 0;
			uint32_t next = 0;
			for (const TCommand& command : commands) {
				EXPECT_EQ(&command, &commands[seen]) << seen;
				if (command.m_kind == CommandDraw) {
					EXPECT_EQ(command.m_values[0], next++);
				}
				++seen;
			}
			EXPECT_EQ(seen, total);
			EXPECT_EQ(next, draws);
			EXPECT_EQ(&commands.back(), &commands[total - 1]);

			platform::nullgpu::TakeCallLog();
			m_recorder->RecordPass(&pass);
			const std::string list = platform::nullgpu::ObjectLabel(m_recorder->m_graphics.Current());
			const std::vector<std::string> calls = Calls({"DrawInstanced"});
			ASSERT_EQ(calls.size(), draws);
			for (uint32_t i = 0; i < draws; ++i)
				ASSERT_EQ(calls[i], "DrawInstanced " + list + " " + std::to_string(i) + " 1 0 0");
		}
		EXPECT_EQ(vertices->RefCount(), held) << "the pass let go of its vertex buffer";
	}
	EXPECT_TRUE(platform::nullgpu::TakeValidationErrors().empty());
}

// A replay makes exactly the calls the recorder's own operations make in
// the same order: cached state, draws dropped without a pipeline, vertex
// slots set before the draw that needs them, and a graphics pass on the
// compute queue, whose draws still go to the graphics list.
TEST_F(SubmissionRecorder, AReplayMakesTheCallsOfItsOperationsMadeDirectly)
{
	UsePrograms();
	const MOR::RCPtr<GFXResource> vertices = Buffer(GFXResourceFlagUsageVBV, 256, 16);
	enum EStep { Program, NoProgram, Viewport, Scissor, Vertices, Draw, DrawIndexed, Stencil, Blend, Marker, EndMarker };
	struct Step {
		EStep m_step;
		int32_t m_a = 0, m_b = 0;
	};
	const Step steps[] = {
		{Draw, 3},        {Viewport, 64, 32},  {Viewport, 64, 32}, {Program},          {Draw, 3},
		{Viewport, 64, 32}, {Viewport, 65, 32}, {Draw, 6, 3},     {Vertices, 1, 0},   {Draw, 3},
		{Vertices, 1, 0}, {Draw, 4},           {Vertices, 1, 16},  {Vertices, 2, 0},   {DrawIndexed, 12, 6},
		{Scissor, 8, 8},  {Scissor, 8, 8},     {Scissor, 9, 8},    {Stencil, 3},       {Stencil, 3},
		{Blend, 1},       {Blend, 1},          {Marker},           {Viewport, 0, 0},   {Draw, 1, 1},
		{EndMarker},      {NoProgram},         {Draw, 3},          {Viewport, 64, 32}, {Program},
		{Draw, 3},        {Vertices, 1, 0},    {Draw, 5},
	};
	const float blend[2][4] = {{0, 0, 0, 0}, {0.25f, 0.5f, 0.75f, 1}};
	auto box = [](int32_t right, int32_t bottom) { return TBox{0, 0, 0, right, bottom, 1}; };
	auto* handle = reinterpret_cast<ProgramHandle*>(&m_program);
	const std::vector<std::string> kinds = {"RSSetViewports",   "RSSetScissorRects",    "IASetVertexBuffers",
											"DrawInstanced",    "DrawIndexedInstanced", "SetPipelineState",
											"IASetPrimitiveTopology", "OMSetStencilRef", "OMSetBlendFactor"};
	// The log of a recorder's calls, with its lists named by their chain.
	auto calls = [&](D3D12SubmissionRecorder& recorder) {
		std::vector<std::string> lines = Calls(kinds);
		for (auto [chain, name] : {std::pair{&recorder.m_graphics, "graphics"}, {&recorder.m_compute, "compute"}}) {
			if (chain->m_entries.empty())
				continue;
			const std::string label = platform::nullgpu::ObjectLabel(chain->m_entries.back().m_list);
			for (std::string& line : lines)
				for (size_t at; (at = line.find(label + " ")) != std::string::npos;)
					line.replace(at, label.size(), name);
		}
		return lines;
	};
	for (uint8_t queue : {kQueueGraphics, kQueueCompute}) {
		SCOPED_TRACE(int(queue));
		D3D12GraphicsPass pass(m_graph, queue);
		D3D12SubmissionRecorder direct(m_graph);
		direct.BeginRecording();
		platform::nullgpu::TakeCallLog();
		direct.CurrentCommandList(queue); // as recording the pass makes its queue's list first
		for (const Step& step : steps)
			switch (step.m_step) {
			case Program:
				pass.SetProgram(handle);
				direct.SetPipelineState(&m_program.m_fields, 0, queue);
				break;
			case NoProgram:
				pass.SetProgram(nullptr);
				direct.SetPipelineState(nullptr, 0, queue);
				break;
			case Viewport:
				pass.SetViewport(box(step.m_a, step.m_b), 0, 1);
				direct.SetViewport(box(step.m_a, step.m_b), 0, 1);
				break;
			case Scissor:
				pass.SetScissor(box(step.m_a, step.m_b));
				direct.SetScissorRect(box(step.m_a, step.m_b));
				break;
			case Vertices:
				pass.SetVertexBuffer(uint32_t(step.m_a), vertices, 16, uint32_t(step.m_b));
				direct.SetVertexBuffer(uint32_t(step.m_a), vertices, 16, step.m_b);
				break;
			case Draw:
				pass.Draw(uint32_t(step.m_a), uint32_t(step.m_b), 1, 2);
				direct.Draw(uint32_t(step.m_a), uint32_t(step.m_b), 1, 2);
				break;
			case DrawIndexed:
				pass.DrawIndexed(uint32_t(step.m_a), uint32_t(step.m_b), -1, 2, 1);
				direct.DrawIndexed(uint32_t(step.m_a), uint32_t(step.m_b), -1, 2, 1);
				break;
			case Stencil:
				pass.SetStencilRef(uint8_t(step.m_a), 0);
				direct.SetStencilRef(uint8_t(step.m_a));
				break;
			case Blend:
				pass.SetBlendFactor(blend[step.m_a]);
				direct.SetBlendFactor(blend[step.m_a]);
				break;
			case Marker:
				pass.BeginMarker("marker");
				direct.BeginEvent("marker", queue);
				break;
			case EndMarker:
				pass.EndMarker();
				direct.EndEvent(queue);
				break;
			}
		const std::vector<std::string> expected = calls(direct);
		ASSERT_GE(Count(expected, "DrawInstanced graphics"), 6u);

		D3D12SubmissionRecorder replaying(m_graph);
		replaying.BeginRecording();
		platform::nullgpu::TakeCallLog();
		replaying.RecordPass(&pass);
		EXPECT_EQ(calls(replaying), expected);
	}
}

TEST_F(SubmissionRecorder, DescriptorRingsWrapAndRefuseEntriesOfFramesInFlight)
{
	DescriptorRing ring(16);
	uint32_t start = 0, cost = 0;
	ASSERT_TRUE(ring.Reserve(10, &start, &cost));
	EXPECT_EQ(start, 0u);
	ASSERT_TRUE(ring.Reserve(4, &start, &cost));
	EXPECT_EQ(start, 10u);
	ring.Release(14);
	ASSERT_TRUE(ring.Reserve(4, &start, &cost));
	EXPECT_EQ(start, 0u) << "past the end starts at 0";
	EXPECT_EQ(cost, 6u) << "the skipped tail stays taken";
	ASSERT_TRUE(ring.Reserve(3, &start, &cost));
	EXPECT_EQ(start, 4u) << "the next follows";
	EXPECT_FALSE(ring.Reserve(8, &start, &cost)) << "13 entries are in flight";
	EXPECT_EQ(ring.Head(), 7u);

	// A pass with nothing to bind reserves nothing.
	D3D12ComputePass empty(m_graph, kQueueGraphics);
	const uint32_t views = m_device->m_viewRing.Head(), samplers = m_device->m_samplerRing.Head();
	m_recorder->RecordPass(&empty);
	EXPECT_EQ(m_device->m_viewRing.Head(), views);
	EXPECT_EQ(m_device->m_samplerRing.Head(), samplers);
}

TEST_F(SubmissionRecorder, ReplayMakesDescriptorsAndSkipsAPassThatFindsNoRoom)
{
	const MOR::RCPtr<GFXResource> constants = Buffer(GFXResourceFlagUsageUAV, 1000);
	D3D12ComputePass pass(m_graph, kQueueGraphics);
	const TSubresourceBinding binding(constants, 0, 256);
	SetConstantBufferTable(&pass, &binding, 1);
	const TSamplerDesc sampler = kStandardSamplers[0];
	pass.AddSamplers(&sampler, 1);
	m_recorder->RecordPass(&pass);
	const std::vector<std::string> made = Calls({"CreateConstantBufferView", "CreateSampler", "CopyDescriptorsSimple"});
	ASSERT_EQ(made.size(), 4u);
	EXPECT_NE(made[2].find(" 768 "), std::string::npos) << "1024 bytes less the offset: " << made[2];
	EXPECT_TRUE(platform::nullgpu::TakeValidationErrors().empty());

	// The rings are full of this frame's entries: the next pass records nothing.
	uint32_t start = 0, cost = 0;
	ASSERT_TRUE(
		m_device->m_viewRing.Reserve(m_device->m_viewRing.m_size - m_device->m_viewRing.InFlight(), &start, &cost));
	D3D12ComputePass starved(m_graph, kQueueGraphics);
	SetConstantBufferTable(&starved, &binding, 1);
	starved.Dispatch(1, 1, 1);
	m_recorder->RecordPass(&starved);
	EXPECT_TRUE(Calls({"CreateConstantBufferView", "SetComputeRootDescriptorTable", "Dispatch"}).empty());
	m_device->m_viewRing.Release(cost);
}

TEST_F(SubmissionRecorder, AFailedListEndsTheChainAndAnUnknownBackBufferAddsNoWait)
{
	const MOR::RCPtr<GFXResource> texture =
		Texture(kResourceTexture2D, GFXResourceFlagUsageRTV, MOR::fmt_unorm8_c4, {8, 8, 1, 1});
	BarrierPass waitsForTexture(kQueueGraphics);
	waitsForTexture.With(BarrierWait, texture->m_deviceData);
	m_recorder->RecordPass(&waitsForTexture);
	ASSERT_EQ(m_recorder->m_graphics.m_entries.size(), 1u);
	EXPECT_EQ(m_recorder->m_graphics.m_entries[0].m_waitCount, 0u);

	platform::nullgpu::FailNext("CreateCommandList");
	BarrierPass compute(kQueueCompute);
	EXPECT_EQ(m_recorder->RecordPass(&compute), 0);
	EXPECT_EQ(compute.m_recorded, 0);
	EXPECT_TRUE(m_recorder->m_compute.m_failed);
	m_recorder->Dispatch(1, 1, 1, kQueueCompute);
	m_recorder->WriteTimestamp([](uint64_t, uint64_t) {}, kQueueCompute);
	m_recorder->EndRecording();
	EXPECT_TRUE(m_recorder->m_compute.m_entries.empty());
}

} // namespace

namespace {

// A recorder's whole state as a pass reports and replays it: the command
// bytes, the usage words in report order, the list lengths and the
// parameter table of each pipeline kind.
struct RecorderState {
	std::vector<std::array<uint8_t, sizeof(TCommand)>> m_commands;
	std::vector<std::pair<GFXResource*, ResourcePassUsage>> m_usages;
	std::array<size_t, 6> m_lists{};
	std::array<const TParameterEntry*, 2> m_parameters{};
	size_t m_barriers = 0;
	uint8_t m_queue = 0;
	bool operator==(const RecorderState&) const = default;
};

template <class Pass>
RecorderState StateOf(Pass& pass)
{
	RecorderState state;
	const D3D12CommandRecorder& recorder = pass.m_commands;
	for (const TCommand& command : recorder.m_commands)
		memcpy(state.m_commands.emplace_back().data(), &command, sizeof command);
	pass.ForEachResourceUsage([&](GFXResource* r, ResourcePassUsage u) { state.m_usages.emplace_back(r, u); });
	state.m_lists = {recorder.m_samplers.size(),		recorder.m_shaderResources.size(),
					 recorder.m_unorderedAccess.size(), recorder.m_constantBuffers.size(),
					 recorder.m_renderTargets.size(),	recorder.m_depthStencils.size()};
	state.m_parameters = {recorder.m_parameters[0], recorder.m_parameters[1]};
	state.m_barriers = pass.m_devicePassData.m_barriers.size();
	state.m_queue = recorder.m_queue;
	return state;
}

} // namespace

// A released pass goes back to its kind's free list and the factory hands it
// out again: emptied of everything the last fill left (commands over two
// blocks, held buffers and markers, a usage table grown past its inline
// room, bindings, barriers), so that it records exactly as a new pass.
TEST_F(SubmissionRecorder, AKeptPassRecordsExactlyAsANewOne)
{
	const MOR::RCPtr<GFXResource> vertices = Buffer(GFXResourceFlagUsageVBV, 256, 16);
	const MOR::RCPtr<GFXResource> constants = Buffer(GFXResourceFlagUsageCBV, 256);
	const MOR::RCPtr<GFXResource> target =
		Texture(kResourceTexture2D, GFXResourceFlagUsageRTV | GFXResourceFlagUsageUAV, MOR::fmt_unorm8_c4, {64, 64, 1, 1});
	std::vector<MOR::RCPtr<GFXResource>> textures;
	for (int32_t i = 0; i < 12; ++i)
		textures.push_back(Texture(kResourceTexture2D, GFXResourceFlagUsageSRV, MOR::fmt_unorm8_c4, {16, 16, 1, 1}));
	const int32_t heldVertices = vertices->RefCount(), heldConstants = constants->RefCount();

	const auto heavy = [&](auto& pass) {
		pass.SetRootSignature(SlotsLayoutMiscCompute);
		std::vector<TTextureViewDesc> views(textures.begin(), textures.end());
		pass.SetTable(TableShaderResources, 1, pass.AddShaderResourceViews(views.data(), uint32_t(views.size())));
		const TUAVViewDesc write(target);
		pass.SetTable(TableUnorderedAccess, 2, pass.AddUnorderedAccessViews(&write, 1));
		pass.SetRootConstantBuffer(0, TSubresourceBinding(constants, 0, 0));
		pass.AddSamplers(std::vector<TSamplerDesc>(3).data(), 3);
		pass.BeginMarker("heavy");
		for (uint32_t i = 0; i < 150; ++i)
			pass.Dispatch(i, 1, 1);
		pass.EndMarker();
		pass.m_devicePassData.m_barriers.push_back({BarrierUav, nullptr, 0, 0, kQueueGraphics, 0, 0});
	};
	const auto light = [&](auto& pass) {
		pass.SetRootSignature(SlotsLayoutMiscCompute);
		const TTextureViewDesc views[2] = {{textures[0]}, {textures[1]}};
		pass.SetTable(TableShaderResources, 1, pass.AddShaderResourceViews(views, 2));
		pass.Dispatch(4, 4, 1);
	};
	// Held while the test runs: the free lists are empty then, so that a
	// released pass is kept rather than deleted for want of room.
	std::vector<MOR::RCPtr<TRenderPass>> drained;
	const auto drain = [&](auto made) {
		for (size_t i = 0; i < 2 * TPassFreeList<D3D12MemCopyPass>::kKept + 1; ++i)
			drained.emplace_back(made());
	};
	const auto check = [&](auto made, auto fresh, auto fillHeavy, auto fillLight) {
		drain(made);
		auto* kept = made();
		MOR::RCPtr<TRenderPass> held(kept);
		fillHeavy(*kept);
		held.reset();
		EXPECT_EQ(vertices->RefCount(), heldVertices);
		EXPECT_EQ(constants->RefCount(), heldConstants) << "the kept pass let go of its buffer";
		// The thread serves itself from its own list first: take passes
		// until the released one comes back.
		std::vector<MOR::RCPtr<TRenderPass>> taken;
		for (int32_t i = 0; i < 4096 && (taken.empty() || taken.back().get() != kept); ++i)
			taken.emplace_back(made());
		ASSERT_EQ(taken.back().get(), kept);
		auto newPass = fresh();
		fillLight(*kept);
		fillLight(*newPass);
		EXPECT_EQ(StateOf(*kept), StateOf(*newPass));
	};
	check([&] { return static_cast<D3D12ComputePass*>(m_graph->CreateComputePass(kQueueGraphics)); },
		  [&] { return std::make_unique<D3D12ComputePass>(m_graph, kQueueGraphics); }, heavy, light);
	const auto heavyGraphics = [&](D3D12GraphicsPass& pass) {
		pass.SetRootSignature(SlotsLayoutMiscGraphics);
		std::vector<TTextureViewDesc> views(textures.begin(), textures.end());
		pass.SetTable(TableShaderResources, 3, pass.AddShaderResourceViews(views.data(), uint32_t(views.size())));
		const TRenderTargetBinding binding{target, 0, 0, 0};
		pass.SetTargets(0, pass.AddRenderTargets(&binding, 1));
		pass.SetVertexBuffer(0, vertices, 16, 0);
		pass.SetRootConstantBuffer(1, TSubresourceBinding(constants, 0, 0));
		pass.BeginMarker("heavy");
		for (uint32_t i = 0; i < 150; ++i)
			pass.Draw(i, 0, 1, 0);
		pass.m_devicePassData.m_barriers.push_back({BarrierUav, nullptr, 0, 0, kQueueGraphics, 0, 0});
	};
	const auto lightGraphics = [&](D3D12GraphicsPass& pass) {
		pass.SetRootSignature(SlotsLayoutMiscGraphics);
		const TRenderTargetBinding binding{target, 0, 0, 0};
		pass.SetTargets(0, pass.AddRenderTargets(&binding, 1));
		pass.Draw(3, 0, 1, 0);
	};
	check([&] { return static_cast<D3D12GraphicsPass*>(m_graph->CreateGraphicsPass()); },
		  [&] { return std::make_unique<D3D12GraphicsPass>(m_graph, kQueueGraphics); }, heavyGraphics, lightGraphics);

	// A copy pass lets go of both resources and comes back without them.
	drain([&] { return m_graph->CreateMemCopyPass(kQueueGraphics); });
	auto* copy = static_cast<D3D12MemCopyPass*>(m_graph->CreateMemCopyPass(kQueueGraphics));
	MOR::RCPtr<TRenderPass> heldCopy(copy);
	copy->SetCopy(16, 1, 1, constants, 0, 0, 0, 0, vertices, 0, 0, 0, 0);
	heldCopy.reset();
	EXPECT_EQ(vertices->RefCount(), heldVertices);
	EXPECT_EQ(constants->RefCount(), heldConstants);
	std::vector<MOR::RCPtr<TRenderPass>> taken;
	for (int32_t i = 0; i < 4096 && (taken.empty() || taken.back().get() != copy); ++i)
		taken.emplace_back(m_graph->CreateMemCopyPass(kQueueGraphics));
	ASSERT_EQ(taken.back().get(), copy);
	EXPECT_FALSE(copy->m_destination.m_resource || copy->m_source.m_resource);
	EXPECT_EQ(copy->m_width + copy->m_height + copy->m_depth, 0u);
	EXPECT_TRUE(copy->m_devicePassData.m_barriers.empty());
}
