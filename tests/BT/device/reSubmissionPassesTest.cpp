/*
 * Exercises the D3D12 submission graph against the null GPU and checks how a high-level pass turns
 * into the passes, commands and device calls that carry it out. A typical test creates resources
 * through the fixture, adds a pass to the fixture's queue and examines the items that AddPass left
 * there. Tests that need execution then call RunFrames, which moves the queue into the graph and
 * empties it, so checks on queued items come first. Results are read back from the call log, the
 * validation errors and the bytes of the null GPU's resources. The present tests add a window to
 * the same fixture, and the shader tests compile variants without a device.
 */
#include "BT/device/reSubmissionPasses-d3d12.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>

#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/btShaderCompiler.h"
#include "BT/device/reRootSignatureText.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/device/reCommandRecorder-d3d12.h"
#include "BT/lighting/reSinglePassDownsample.h"
#include "BT/device/reSubmissionRecorder-d3d12.h"
#include "VEX/input/appWindow.h"
#include "tests/BT/device/passRoundTrip.h"
#include "tests/BT/shaders/shaderCompileTestSupport.h"
#include "BT/device/reSwapchain-d3d12.h"
#include "tests/BT/device/deviceTestSupport.h"
#include "platform/window.h"
#include "testSupport.h"

using namespace BT;

namespace {

// Answers every program with one pipeline, so recorded draws reach the list.
struct ProgramDouble final : IProgramResolver {
	// Both arguments are ignored and the result is the address of a member, so the pointer is good
	// for as long as the double itself, which the fixture owns.
	const TPipelineFields* ResolveProgram(ProgramHandle*, uint64_t) override { return &m_fields; }
	TPipelineFields m_fields;
};

class SubmissionPasses : public test::DeviceTest {
protected:
	// The device has to exist before its graph can be taken from it, and the cache and resolver
	// are attached before a test can add a pass that needs a program.
	void SetUp() override
	{
		DeviceTest::SetUp();
		ASSERT_NE(MakeDevice(), nullptr);
		m_graph = static_cast<D3D12SubmissionGraph*>(m_device->m_graph.get());
		// Program handles come from a cache that compiles nothing; the double
		// resolves them.
		m_cache = std::make_unique<ShaderCache>([]() -> ShaderProgram* { return nullptr; });
		m_graph->SetShaderCache(m_cache.get());
		m_graph->m_programResolver = &m_program;
		m_queue.m_graph = m_graph;
	}
	// The order matters: queued passes hold references to device resources, so they go while the
	// device is alive, and the graph is detached from the cache before the cache is freed.
	void TearDown() override
	{
		m_queue.m_items.clear();
		m_graph->SetShaderCache(nullptr);
		m_cache.reset();
		DeviceTest::TearDown();
	}

	// Persistent is added to whatever flags come in, so a texture from here is not transient.
	// Buffer, by contrast, takes its flags as they are.
	MOR::RCPtr<GFXResource> Texture(uint32_t flags, EDataFormat format, uint32_t width, uint32_t height,
									uint32_t mips = 1, uint32_t kind = kResourceTexture2D)
	{
		GFXResourceDesc desc;
		desc.Init(kind);
		desc.m_flags = GFXResourceFlagPersistent | flags;
		desc.m_format = format;
		desc.m_extent[0] = width;
		desc.m_extent[1] = height;
		*desc.MipCount() = mips;
		return m_device->CreateResource(desc);
	}
	// Without GFXResourceFlagPersistent in the flags the buffer is transient, which the staging
	// hand-over test relies on. Callers that need lasting memory pass the flag themselves.
	MOR::RCPtr<GFXResource> Buffer(uint32_t flags, uint32_t size)
	{
		GFXResourceDesc desc;
		desc.Init(kResourceBuffer);
		desc.m_flags = flags;
		desc.m_extent[0] = size;
		return m_device->CreateResource(desc);
	}
	// The queue's passes of a kind, in order.
	template <class Pass>
	std::vector<Pass*> Passes(EPassKind kind) const
	{
		// The pointers are borrowed from the queue. They dangle once the items are cleared or
		// handed to the graph, unless the test holds its own reference to the pass.
		std::vector<Pass*> found;
		// An item is a variant, so items holding something other than a render pass are skipped.
		// The kind is compared before the cast, and the cast is unchecked: the Pass type named by
		// the caller has to fit the kind it asks for.
		for (const QueueItem& item : m_queue.m_items)
			if (const auto* pass = std::get_if<MOR::RCPtr<TRenderPass>>(&item); pass && (*pass)->GetKind() == kind)
				found.push_back(static_cast<Pass*>(pass->get()));
		return found;
	}
	// Counts every queue item, including any that Passes would skip because it holds no render
	// pass.
	size_t PassCount() const { return m_queue.m_items.size(); }
	// The copies other than those of uploaded constants.
	std::vector<D3D12MemCopyPass*> Copies() const
	{
		std::vector<D3D12MemCopyPass*> found;
		// The filter looks only at the destination: a copy into a buffer is left out even if it is
		// the one under test. Tests on buffer copies use Passes with PassKindMemCopy instead.
		for (D3D12MemCopyPass* copy : Passes<D3D12MemCopyPass>(PassKindMemCopy))
			if (copy->m_destination.m_resource->m_desc.m_kind != kResourceBuffer)
				found.push_back(copy);
		return found;
	}
	// Wraps the base pointer that the graph's Create calls return. The downcast is unchecked, so
	// the type argument has to match the call. Tests later build a second RCPtr from get() of the
	// first, which works because the reference count is shared through the object.
	template <class Pass>
	MOR::RCPtr<Pass> Make(TRenderPass* pass)
	{
		return MOR::RCPtr<Pass>(static_cast<Pass*>(pass));
	}
	// The commands of a recorded pass of a kind.
	static std::vector<const TCommand*> Commands(const D3D12CommandRecorder& commands, uint32_t kind)
	{
		// These point into the recorder's own command list, so they are valid only while the pass
		// that owns the recorder lives and its list is not changed.
		std::vector<const TCommand*> found;
		for (const TCommand& command : commands.m_commands)
			if (command.m_kind == kind)
				found.push_back(&command);
		return found;
	}
	// Hands the queue to the graph and runs frames until its passes are
	// recorded, submitted and done on the GPU.
	void RunFrames()
	{
		// The graph's list takes a raw pointer, so the items travel in a queue of their own on the
		// heap. The fixture's queue is a member that later cases fill again and could not be given
		// away.
		auto* queue = new D3D12SubmissionQueue();
		queue->m_graph = m_graph;
		queue->m_items = std::move(m_queue.m_items);
		// A moved-from container is valid but its content is unspecified. Clearing it guarantees
		// that the next case starts from an empty queue.
		m_queue.m_items.clear();
		m_graph->m_collecting.m_queues.push_back(queue);
		for (int i = 0; i < 3; ++i)
			m_graph->FinishFrame();
		m_graph->WaitForRun();
	}
	// Takes the entire log, so lines with other prefixes are gone after the call. A test that
	// needs two kinds of call from one run has to take the log itself.
	static std::vector<std::string> Calls(const std::string& prefix)
	{
		std::vector<std::string> found;
		// Searching backwards from position 0 can match only at the start of the line, which makes
		// this a starts-with test that does not scan the rest.
		for (const std::string& line : platform::nullgpu::TakeCallLog())
			if (line.rfind(prefix, 0) == 0)
				found.push_back(line);
		return found;
	}

	// Borrowed from the device, which owns the graph. It must not be used after the base class has
	// torn the device down.
	D3D12SubmissionGraph* m_graph = nullptr;
	std::unique_ptr<ShaderCache> m_cache;
	ProgramDouble m_program;
	// Stands apart from the graph's own queues, so passes added here can be examined before
	// anything is submitted. Only RunFrames passes them on.
	D3D12SubmissionQueue m_queue;
};

// --- Clear ----------------------------------------------------------------------------------

TEST_F(SubmissionPasses, ShaderResourceClearCopiesAClearedScratchTileByTile)
{
	// The texture has shader resource usage only, so there is no target view to clear it through
	// and the colour has to arrive by copies. At 600 x 300 neither side is a multiple of the 256
	// tile, which exercises the cut-off tiles at both edges.
	const MOR::RCPtr<GFXResource> target = Texture(GFXResourceFlagUsageSRV, MOR::fmt_unorm8_c4, 600, 300);
	target->m_desc.m_clear.m_color[0] = 0.5f;
	MOR::RCPtr<TRenderPass> clear = m_queue.CreateClearPass(target);
	m_queue.AddPass(clear);

	const auto clears = Passes<D3D12ClearPass>(PassKindClear);
	ASSERT_EQ(clears.size(), 1u) << "the scratch clear, never the pass itself";
	const GFXResource* scratch = clears[0]->Target();
	EXPECT_EQ(clears[0]->m_clearKind, TClearPass::ClearRenderTarget);
	EXPECT_EQ(scratch->m_desc.m_extent[0], 256u);
	// The colour was written into the target's description before the pass was created, and it has
	// to be carried over to the scratch, whose texels are what the target finally receives.
	EXPECT_EQ(clears[0]->m_clearValue.m_color[0], 0.5f);
	const auto copies = Passes<D3D12MemCopyPass>(PassKindMemCopy);
	ASSERT_EQ(copies.size(), 6u);
	// Tiles run down a column before moving right. The columns start at 0, 256 and 512 with widths
	// 256, 256 and 600 - 512 = 88. The rows start at 0 and 256 with heights 256 and 300 - 256 =
	// 44, giving 3 x 2 = 6 copies.
	const uint32_t expected[6][4] = {{0, 0, 256, 256},   {0, 256, 256, 44},   {256, 0, 256, 256},
									 {256, 256, 256, 44}, {512, 0, 88, 256}, {512, 256, 88, 44}};
	for (size_t i = 0; i < 6; ++i) {
		const D3D12MemCopyPass& copy = *copies[i];
		EXPECT_EQ(copy.m_destination.m_resource.get(), target.get());
		EXPECT_EQ(copy.m_source.m_resource.get(), scratch);
		EXPECT_EQ((std::vector<uint32_t>{copy.m_destination.m_x, copy.m_destination.m_y, copy.m_width, copy.m_height}),
				  std::vector<uint32_t>(expected[i], expected[i] + 4))
			<< "tile " << i;
	}

	// Block formats clear through a scratch whose texel holds one block.
	const std::pair<EDataFormat, uint32_t> formats[] = {{MOR::fmt_unorm_bc1, MOR::fmt_float32_c2},
														{MOR::fmt_unorm_bc4, MOR::fmt_float32_c2},
														{MOR::fmt_unorm_bc3, MOR::fmt_float32_c4},
														{MOR::fmt_float_bc6u, MOR::fmt_float32_c4},
														{MOR::fmt_unorm8_c4, MOR::fmt_unorm8_c4}};
	// The scratch texel has to be as large as a block: BC1 and BC4 blocks take 8 bytes, hence two
	// 32-bit floats, while BC3 and BC6 blocks take 16, hence four. A format without blocks serves
	// as its own scratch.
	for (const auto& [format, scratchFormat] : formats)
		EXPECT_EQ(TClearPass::ScratchFormat(format), scratchFormat) << format;
}

TEST_F(SubmissionPasses, ABlockTextureClearFillsEveryBlockWithTheScratchTexel)
{
	// 2048 x 1024 BC7: each tile copy moves 64 x 64 scratch texels into
	// 256 x 256 texels of blocks, with the destination counted in its own texels.
	const MOR::RCPtr<GFXResource> target = Texture(GFXResourceFlagUsageSRV, MOR::fmt_srgb_bc7, 2048, 1024);
	// Four floats are exactly the 16 bytes of a BC7 block, so the clear value acts as raw block
	// content and not as a colour to be encoded. The 2.0 lies outside the range of the format and
	// still has to come back bit for bit.
	const float color[4] = {0.25f, 0.5f, 1.0f, 2.0f};
	memcpy(target->m_desc.m_clear.m_color, color, sizeof color);
	m_queue.AddPass(m_queue.CreateClearPass(target));
	// 2048 / 256 = 8 columns times 1024 / 256 = 4 rows.
	EXPECT_EQ(Passes<D3D12MemCopyPass>(PassKindMemCopy).size(), 32u);
	RunFrames();
	EXPECT_EQ(platform::nullgpu::TakeValidationErrors(), std::vector<std::string>{});

	const std::vector<uint8_t> bytes = platform::nullgpu::ResourceBytesOf(target->m_deviceData->m_resource);
	// 2048 / 4 = 512 blocks across, 1024 / 4 = 256 down, at 16 bytes a block.
	ASSERT_EQ(bytes.size(), size_t(512) * 256 * 16);
	// Mismatches are counted and checked once, since a check per block could print up to 131072
	// failures.
	size_t wrong = 0;
	for (size_t at = 0; at < bytes.size(); at += 16)
		wrong += memcmp(bytes.data() + at, color, 16) != 0;
	EXPECT_EQ(wrong, 0u);
}

TEST_F(SubmissionPasses, ViewClearsRecordOnTheirChainWithTheTargetsClearValue)
{
	// With this setting on, the 0x80 case is recorded on the recorder's m_compute side and the
	// 0x40 cases on m_graphics. The last two cases clear the same texture and differ only in that
	// queue value.
	test::ScopedVar computeQueue(D3D12UseComputeQueue, true);
	const MOR::RCPtr<GFXResource> colour = Texture(GFXResourceFlagUsageRTV, MOR::fmt_unorm8_c4, 64, 64);
	colour->m_desc.m_clear.m_color[1] = 0.25f;
	const MOR::RCPtr<GFXResource> depth = Texture(GFXResourceFlagUsageDSV, MOR::fmt_float32_c1, 64, 64);
	depth->m_desc.m_clear.m_depthStencil.m_depth = 1.0f;
	const MOR::RCPtr<GFXResource> access = Texture(GFXResourceFlagUsageUAV, MOR::fmt_uint32_c1, 64, 64);
	struct Case {
		GFXResource* target;
		uint8_t queue;
		// Given without the queue, which UsageOnQueue combines with it in the check below.
		uint32_t usage;
		const char* call;
		bool compute;
	} cases[] = {
		{colour, 0x40, 0x20A, "ClearRenderTargetView", false},
		{depth, 0x40, 0x10A, "ClearDepthStencilView", false},
		{access, 0x80, 0x812, "ClearUnorderedAccessViewUint", true},
		{access, 0x40, 0x812, "ClearUnorderedAccessViewUint", false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.call);
		// A new recorder for each case keeps the entry counts below at exactly 1 and 0. One shared
		// by the cases would add them up.
		auto recorder = std::make_unique<D3D12SubmissionRecorder>(m_graph);
		recorder->BeginRecording();
		// Created and recorded directly, without the fixture's queue, so what is tested is the
		// clear itself and not an expansion into other passes.
		const MOR::RCPtr<TRenderPass> clear = m_graph->CreateClearPass(c.target, c.queue);
		std::vector<ResourcePassUsage> usages;
		clear->ForEachResourceUsage([&](GFXResource*, ResourcePassUsage usage) { usages.push_back(usage); });
		// Comparing with a one-element list also proves that the clear reports a single usage.
		EXPECT_EQ(usages, std::vector<ResourcePassUsage>{UsageOnQueue(c.usage, c.queue)});
		platform::nullgpu::SetCallLog(true);
		// Drops lines left from set-up or from the previous case, so that the single call expected
		// below can only come from this pass.
		platform::nullgpu::TakeCallLog();
		EXPECT_EQ(recorder->RecordPass(clear), 0);
		const std::vector<std::string> calls = Calls(c.call);
		ASSERT_EQ(calls.size(), 1u);
		// Only the colour case carries four channels in its log line. Channel 1 was set to 0.25
		// and the others are expected as zero, which gives the sequence searched for.
		if (c.target == colour.get()) {
			EXPECT_NE(calls[0].find(" 0 0.25 0 0"), std::string::npos) << calls[0];
		}
		EXPECT_EQ(recorder->m_compute.m_entries.size(), c.compute ? 1u : 0u);
		EXPECT_EQ(recorder->m_graphics.m_entries.size(), c.compute ? 0u : 1u);
		recorder->EndRecording();
	}
}

TEST_F(SubmissionPasses, AClearOverwritesOnlyAWholeSingleMipTarget)
{
	const MOR::RCPtr<GFXResource> one = Texture(GFXResourceFlagUsageRTV, MOR::fmt_unorm8_c4, 64, 32);
	const MOR::RCPtr<GFXResource> mipped = Texture(GFXResourceFlagUsageRTV, MOR::fmt_unorm8_c4, 64, 32, 2);
	const MOR::RCPtr<GFXResource> buffer = Buffer(GFXResourceFlagPersistent | GFXResourceFlagUsageUAV, 256);
	// A clear overwrites its target only if no old content can survive. A box of 32 columns leaves
	// half of a 64-wide texture, a box starting at 16 leaves the first 16 bytes of the buffer, and
	// a full box on level 0 of the mipped texture still leaves its 32 x 16 level.
	struct Case {
		GFXResource* target;
		TBox box; // right 0: the reset box
		bool overwrites;
	} cases[] = {
		{one, {}, true},
		{one, {0, 0, 0, 64, 32, 1}, true},
		{one, {0, 0, 0, 32, 32, 1}, false},
		{mipped, {}, false},
		{mipped, {0, 0, 0, 64, 32, 1}, false},
		{buffer, {}, true},
		{buffer, {0, 0, 0, 256, 1, 1}, true},
		{buffer, {16, 0, 0, 256, 1, 1}, false},
	};
	for (const Case& c : cases) {
		const MOR::RCPtr<TClearPass> clear = Make<TClearPass>(m_graph->CreateClearPass(c.target, 0x40));
		// Cases with an empty box keep the one the new pass came with, so they test the default
		// and not an explicit box of zeros.
		if (c.box.m_right)
			clear->m_box = c.box;
		EXPECT_EQ(clear->OverwritesResource(c.target), c.overwrites) << &c - cases;
		// A pass must also deny overwriting a resource that is not its target. The buffer is asked
		// about when the target is the first texture, and that texture in the other cases.
		EXPECT_FALSE(clear->OverwritesResource(one == c.target ? buffer.get() : one.get()));
	}
}

// --- Memory copy ------------------------------------------------------------------------------

TEST_F(SubmissionPasses, ZeroCopyExtentsReachTheEdgeOfTheDestinationInWholeBlocks)
{
	// The size at level 0 is a multiple of the 4-texel block on both sides, but the size at level
	// 3 is not, which is what makes the rounding visible.
	const MOR::RCPtr<GFXResource> bc1 = Texture(GFXResourceFlagUsageSRV, MOR::fmt_unorm_bc1, 1000, 600, 4);
	const MOR::RCPtr<GFXResource> buffer = Buffer(GFXResourceFlagPersistent, 256);
	// Level 3 of 1000 x 600 is 125 x 75, which rounds up to 128 x 76 in whole blocks. Starting at
	// x = 8 leaves 1000 - 8 = 992 columns, and at byte 16 of the buffer 256 - 16 = 240. An offset
	// of 300 lies past the end of the 256 bytes and must give 0, not an unsigned wrap-around.
	struct Case {
		GFXResource* destination;
		uint32_t mip, x;
		uint32_t width, height, depth;
	} cases[] = {
		{bc1, 0, 0, 1000, 600, 1},
		{bc1, 3, 0, 128, 76, 1},
		{bc1, 0, 8, 992, 600, 1},
		{buffer, 0, 16, 240, 1, 1},
		{buffer, 0, 300, 0, 1, 1},
	};
	for (const Case& c : cases) {
		const MOR::RCPtr<TMemCopyPass> copy = Make<TMemCopyPass>(m_graph->CreateMemCopyPass(0x40));
		// The arguments are the three extents, then the destination with its mip and x, y, z, then
		// the source in the same order. The source is the BC1 texture even in the buffer cases,
		// because the expected extents depend on the destination alone.
		copy->SetCopy(0, 0, 0, c.destination, c.mip, c.x, 0, 0, bc1, 0, 0, 0, 0);
		EXPECT_EQ((std::vector<uint32_t>{copy->m_width, copy->m_height, copy->m_depth}),
				  (std::vector<uint32_t>{c.width, c.height, c.depth}))
			<< &c - cases;
	}
}

TEST_F(SubmissionPasses, BlocksOfAUintTargetCopyIntoAnArraySliceOfABlockFormatOfTheSameBlockSize)
{
	// A bake's temporary target (one BC1 block a texel) into slice 2 of a
	// block-compressed array, 8 x 8 texels at texel (8, 4).
	const MOR::RCPtr<GFXResource> blocks = Texture(GFXResourceFlagUsageUAV, MOR::fmt_uint32_c2, 16, 16);
	// Built by hand because the Texture helper cannot set a slice count, which is the 3 in
	// m_extent[2].
	GFXResourceDesc desc;
	desc.Init(kResourceTexture2D);
	desc.m_flags = GFXResourceFlagPersistent | GFXResourceFlagUsageSRV;
	desc.m_format = MOR::fmt_srgb_bc1;
	desc.m_extent[0] = desc.m_extent[1] = 64;
	desc.m_extent[2] = 3;
	desc.m_extent[3] = 1;
	const MOR::RCPtr<GFXResource> layers = m_device->CreateResource(desc);
	const MOR::RCPtr<TMemCopyPass> copy = Make<TMemCopyPass>(m_graph->CreateMemCopyPass(0x40));
	// The extents and the destination position count texels of the block format, the source
	// position its own texels. The 8 x 8 region is thus 2 x 2 blocks, read from the 2 x 2 texels
	// at (2, 1), and (8, 4) / 4 is that same block position. A fmt_uint32_c2 texel has the 8 bytes
	// of a BC1 block.
	copy->SetCopy(8, 8, 1, layers, 0, 8, 4, 2, blocks, 0, 2, 1, 0);
	m_queue.AddPass(MOR::RCPtr<TRenderPass>(copy.get()));
	platform::nullgpu::SetCallLog(true);
	platform::nullgpu::TakeCallLog();
	RunFrames();
	EXPECT_EQ(Calls("CopyTextureRegion").size(), 1u);
	EXPECT_TRUE(platform::nullgpu::TakeValidationErrors().empty());
	platform::nullgpu::SetCallLog(false);
}

TEST_F(SubmissionPasses, AWholeDepthCopyIsOneCopyCommand)
{
	const MOR::RCPtr<GFXResource> from = Texture(GFXResourceFlagUsageDSV, MOR::fmt_float32_c1, 512, 512);
	const MOR::RCPtr<GFXResource> to = Texture(GFXResourceFlagUsageDSV, MOR::fmt_float32_c1, 512, 512);
	const MOR::RCPtr<TMemCopyPass> copy = Make<TMemCopyPass>(m_graph->CreateMemCopyPass(0x40));
	// Zero extents from the origin cover the whole surface, so the pass can stay a plain copy and
	// the queue holds just that one item.
	copy->SetCopy(0, 0, 0, to, 0, 0, 0, 0, from, 0, 0, 0, 0);
	m_queue.AddPass(MOR::RCPtr<TRenderPass>(copy.get()));
	ASSERT_EQ(PassCount(), 1u);
	platform::nullgpu::SetCallLog(true);
	platform::nullgpu::TakeCallLog();
	RunFrames();
	EXPECT_EQ(Calls("CopyTextureRegion").size(), 1u);
	EXPECT_TRUE(platform::nullgpu::TakeValidationErrors().empty());
}

TEST_F(SubmissionPasses, APartialDepthCopyGoesThroughTheCopyShader)
{
	// D3D12 copies a depth-stencil texture by whole subresource only, so a 100 x 100 region of
	// this one has to be read by a shader. It needs shader resource usage besides depth usage for
	// that.
	const MOR::RCPtr<GFXResource> depth = Texture(GFXResourceFlagUsageDSV | GFXResourceFlagUsageSRV,
												  MOR::fmt_float32_c1, 512, 512);
	// Into a render target: a draw over the region, not the copy itself.
	{
		const MOR::RCPtr<GFXResource> target = Texture(GFXResourceFlagUsageRTV, MOR::fmt_float32_c1, 512, 512);
		const MOR::RCPtr<TMemCopyPass> copy = Make<TMemCopyPass>(m_graph->CreateMemCopyPass(0x40));
		copy->SetCopy(100, 100, 1, target, 0, 30, 40, 0, depth, 0, 10, 20, 0);
		m_queue.AddPass(MOR::RCPtr<TRenderPass>(copy.get()));
		// Copies is used here because uploading the offset constants also queues a copy, into a
		// buffer, which must not be mistaken for the texture copy.
		EXPECT_TRUE(Copies().empty());
		const auto draws = Passes<D3D12GraphicsPass>(PassKindGraphics);
		ASSERT_EQ(draws.size(), 1u);
		ASSERT_EQ(Passes<TUploadPass>(PassKindUpload).size(), 1u) << "the offset constants";
		ASSERT_NE(m_graph->m_depthCopyPrograms[6], nullptr);
		// The number and the description are checked together, so a change in the order of the
		// defines shows up even if one of them still matches.
		EXPECT_EQ(m_graph->m_depthCopyPrograms[6]->key.flags[0], 0x109u);
		EXPECT_EQ(GetShaderDescription(m_graph->m_depthCopyPrograms[6]->key),
				  "D3DCopyDSV.fx|TARGET_DEPTH|TARGET_DEPTH_FMT float32_c1|DST_BINDING_RTV");
		const auto viewports = Commands(draws[0]->m_commands, CommandSetViewport);
		// A later viewport replaces an earlier one, so the last one is the one checked.
		ASSERT_FALSE(viewports.empty());
		const auto& viewport = viewports.back()->m_viewport;
		// Right and bottom are edges, not sizes: 30 + 100 and 40 + 100. The source offset (10, 20)
		// plays no part in the viewport.
		EXPECT_EQ((std::vector<int>{viewport.m_left, viewport.m_top, viewport.m_right, viewport.m_bottom}),
				  (std::vector<int>{30, 40, 130, 140}));
		const auto draw = Commands(draws[0]->m_commands, CommandDraw);
		ASSERT_EQ(draw.size(), 1u);
		EXPECT_EQ(draw[0]->m_values[0], 3u);
		// The next block counts passes again and must not find these.
		m_queue.m_items.clear();
	}
	// Into a texture that is only a shader resource: a dispatch into a
	// temporary, then the copy from it.
	{
		const MOR::RCPtr<GFXResource> target = Texture(GFXResourceFlagUsageSRV, MOR::fmt_float32_c1, 512, 512);
		const MOR::RCPtr<TMemCopyPass> copy = Make<TMemCopyPass>(m_graph->CreateMemCopyPass(0x40));
		copy->SetCopy(100, 100, 1, target, 0, 30, 40, 0, depth, 0, 10, 20, 0);
		m_queue.AddPass(MOR::RCPtr<TRenderPass>(copy.get()));
		const auto dispatches = Passes<D3D12ComputePass>(PassKindCompute);
		ASSERT_EQ(dispatches.size(), 1u);
		const auto dispatch = Commands(dispatches[0]->m_commands, CommandDispatch);
		ASSERT_EQ(dispatch.size(), 1u);
		// Groups cover 8 x 8 texels: 100 / 8 rounds up to 13, since 12 groups would stop at 96.
		EXPECT_EQ((std::vector<uint32_t>(dispatch[0]->m_values, dispatch[0]->m_values + 3)),
				  (std::vector<uint32_t>{13, 13, 1}));
		const auto copies = Copies();
		ASSERT_EQ(copies.size(), 1u);
		// The caller's own pass does the final copy, with its source switched from the depth
		// texture to the temporary. A caller that keeps the pass therefore sees its source changed
		// after AddPass.
		EXPECT_EQ(copies[0], copy.get());
		const GFXResource* temporary = copy->m_source.m_resource;
		EXPECT_EQ(temporary->m_desc.m_flags & 0x30u, 0x30u);
		// The temporary holds only the region, so it is 100 x 100 and is read from 0 instead of
		// 10, while the destination x stays at 30.
		EXPECT_EQ((std::vector<uint32_t>{temporary->m_desc.m_extent[0], temporary->m_desc.m_extent[1], copy->m_width,
										 copy->m_destination.m_x, copy->m_source.m_x}),
				  (std::vector<uint32_t>{100, 100, 100, 30, 0}));
		m_queue.m_items.clear();
	}
	// Depth with stencil on both sides into a depth target has no program:
	// nothing is recorded, and the log says so once.
	{
		test::LogCapture log;
		// Debug logging may be off, and then there would be no text to check. The old value is
		// kept and put back once the log has been taken.
		const uint8_t enabled = std::exchange(MOR::LogDebug.m_enabled, uint8_t(1));
		const MOR::RCPtr<GFXResource> from = Texture(GFXResourceFlagUsageDSV | GFXResourceFlagUsageSRV,
													 MOR::fmt_unorm_r24_uint_g8, 64, 64);
		const MOR::RCPtr<GFXResource> to = Texture(GFXResourceFlagUsageDSV | GFXResourceFlagUsageSRV,
												   MOR::fmt_unorm_r24_uint_g8, 64, 64);
		ASSERT_TRUE(from && to);
		// Two identical passes are added so that a message logged for each of them would show up
		// twice.
		for (int i = 0; i < 2; ++i) {
			const MOR::RCPtr<TMemCopyPass> copy = Make<TMemCopyPass>(m_graph->CreateMemCopyPass(0x40));
			copy->SetCopy(16, 16, 1, to, 0, 0, 0, 0, from, 0, 0, 0, 0);
			m_queue.AddPass(MOR::RCPtr<TRenderPass>(copy.get()));
		}
		EXPECT_EQ(PassCount(), 0u);
		const std::string text = log.Take();
		MOR::LogDebug.m_enabled = enabled;
		// The once filter lasts the process: only the case's first run logs.
		static bool s_firstRun = true;
		if (std::exchange(s_firstRun, false)) {
			EXPECT_NE(text.find(kUnsupportedDepthStencilCopy), std::string::npos) << text;
		}
		// The first and last match coincide if the message occurs once, and also if it is absent,
		// when both searches give npos. The check therefore holds on repeated runs too.
		EXPECT_EQ(text.find(kUnsupportedDepthStencilCopy), text.rfind(kUnsupportedDepthStencilCopy)) << text;
	}
}

} // namespace

namespace {

// --- Upload ------------------------------------------------------------------------------------

TEST_F(SubmissionPasses, AnUploadFillingATransientBufferHandsItTheStagingMemory)
{
	const uint8_t bytes[64] = {1, 2, 3};
	// The hand-over needs a transient buffer that the 64 bytes fill completely. Setting 0 turns it
	// off, 1 allows it for the constant buffer, and 2 for the shader resource buffer as well. The
	// UAV buffer and the persistent one are copied even at 2.
	struct Case {
		int64_t setting;
		uint32_t flags, size;
		bool renamed;
	} cases[] = {
		{2, GFXResourceFlagUsageCBV, 64, true},
		{2, GFXResourceFlagUsageCBV, 128, false},
		{2, GFXResourceFlagUsageSRV, 64, true},
		{2, GFXResourceFlagUsageUAV, 64, false},
		{1, GFXResourceFlagUsageSRV, 64, false},
		{1, GFXResourceFlagUsageCBV, 64, true},
		{0, GFXResourceFlagUsageCBV, 64, false},
		{2, GFXResourceFlagPersistent | GFXResourceFlagUsageCBV, 64, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(&c - cases);
		test::ScopedVar rename(D3DAllowResourceRename, c.setting);
		const MOR::RCPtr<GFXResource> buffer = Buffer(c.flags, c.size);
		ASSERT_TRUE(buffer);
		const MOR::RCPtr<TUploadPass> upload = Make<TUploadPass>(m_graph->CreateUploadPass(0x40));
		// The bytes go at the end of the buffer: offset 0 for a size of 64, which fills it, and
		// offset 64 for a size of 128, which leaves the first half untouched and so rules out the
		// hand-over.
		ASSERT_EQ(upload->UploadBytes(buffer, 6, c.size - 64, 64, bytes), S_OK);
		m_queue.AddPass(MOR::RCPtr<TRenderPass>(upload.get()));
		// The queue looks the same whether or not the buffer takes over the staging memory. The
		// difference shows only in the calls made when the frames run.
		ASSERT_EQ(PassCount(), 2u) << "the upload, then its copy";
		ASSERT_EQ(Passes<TMemCopyPass>(PassKindMemCopy).size(), 1u);
		platform::nullgpu::SetCallLog(true);
		platform::nullgpu::TakeCallLog();
		RunFrames();
		const std::vector<std::string> copies = Calls("CopyBufferRegion");
		if (c.renamed) {
			// The message is evaluated only when the check fails, and then the list has an element
			// to index.
			EXPECT_TRUE(copies.empty()) << copies[0];
		} else {
			ASSERT_EQ(copies.size(), 1u);
			// The destination offset stands between spaces in the log line and the byte count is
			// its last word, so both can be checked without parsing the rest.
			EXPECT_NE(copies[0].find(" " + std::to_string(c.size - 64) + " "), std::string::npos) << copies[0];
			EXPECT_EQ(copies[0].substr(copies[0].rfind(' ')), " 64") << copies[0];
		}
		for (const std::string& error : platform::nullgpu::TakeValidationErrors())
			ADD_FAILURE() << error;
		// This holds for the copied transient buffers as well as the handed-over ones. Only the
		// persistent buffer keeps its memory.
		EXPECT_EQ(buffer->m_deviceData == nullptr, !(c.flags & GFXResourceFlagPersistent))
			<< "a handed-over buffer is without memory again after the frame";
	}
}

// A buffer upload whose caller writes the whole region is staged in memory
// that is not cleared first, here memory an earlier upload of the size left
// dirty: the region reads as written and the staging past it as cleared.
TEST_F(SubmissionPasses, StagingNotClearedFirstReadsAsWrittenAndClearedPastTheRegion)
{
	const MOR::RCPtr<GFXResource> buffer = Buffer(GFXResourceFlagPersistent | GFXResourceFlagUsageVBV, 256);
	ASSERT_TRUE(buffer);
	// The old fill of 0xEE appears in neither the data nor the padding, so a stale byte cannot
	// pass for a good one. The staging is larger than the 100 bytes asked for: it must read as 100
	// bytes of 0x11 followed by 156 zeros.
	const std::vector<uint8_t> dirty(256, 0xEE), bytes(100, 0x11);
	std::vector<uint8_t> expected = bytes;
	expected.resize(256, 0);
	// The two rounds reach the same staging by different routes: first BeginBufferOverwrite, where
	// the caller fills the pointer, then UploadBytes, which copies for the caller.
	for (const bool whole : {false, true}) {
		SCOPED_TRACE(whole);
		{
			// The inner block drops the only handle to this upload before the frames run. The pass
			// is not added to the queue, since it is wanted only for the dirty memory it leaves
			// behind.
			const MOR::RCPtr<TUploadPass> earlier = Make<TUploadPass>(m_graph->CreateUploadPass(0x40));
			ASSERT_EQ(earlier->UploadBytes(buffer, 6, 0, 256, dirty.data()), S_OK);
		}
		RunFrames(); // the earlier staging memory is released and kept for its size
		const MOR::RCPtr<TUploadPass> upload = Make<TUploadPass>(m_graph->CreateUploadPass(0x40));
		if (whole) {
			ASSERT_EQ(upload->UploadBytes(buffer, 6, 0, 100, bytes.data()), S_OK);
		} else {
			void* to = nullptr;
			ASSERT_EQ(upload->BeginBufferOverwrite(buffer, 0, 100, &to), S_OK);
			ASSERT_NE(to, nullptr);
			// Filling all 100 bytes is the caller's side of the overwrite call: memory that is not
			// cleared first would otherwise show through.
			std::memcpy(to, bytes.data(), bytes.size());
			upload->EndUpload();
		}
		const auto* staged = static_cast<const D3D12UploadPass*>(upload.get());
		ASSERT_TRUE(staged->m_staging && staged->m_staging->m_deviceData);
		EXPECT_EQ(platform::nullgpu::ResourceBytesOf(staged->m_staging->m_deviceData->m_resource), expected);
	}
}

// An upload that may leave part of its region unwritten stages into cleared
// memory, even right after another upload of the same size let go of its own.
TEST_F(SubmissionPasses, AnUploadWritingPartOfItsRegionReadsTheRestAsCleared)
{
	const MOR::RCPtr<GFXResource> buffer = Buffer(GFXResourceFlagPersistent | GFXResourceFlagUsageVBV, 256);
	ASSERT_TRUE(buffer);
	std::vector<uint8_t> expected(256, 0);
	std::fill_n(expected.begin(), 10, uint8_t(0x11));
	// The first round fills all 256 bytes with 0xEE and lets go of its staging at the end of the
	// loop body. The second writes only 10 bytes, so the other 246 must read as zero and not as
	// 0xEE.
	for (const uint8_t fill : {uint8_t(0xEE), uint8_t(0x11)}) {
		const MOR::RCPtr<TUploadPass> upload = Make<TUploadPass>(m_graph->CreateUploadPass(0x40));
		void* to = nullptr;
		ASSERT_EQ(upload->BeginBufferUpload(buffer, 6, 0, 256, &to), S_OK);
		ASSERT_NE(to, nullptr);
		std::memset(to, fill, fill == 0xEE ? 256 : 10);
		upload->EndUpload();
		if (fill == 0x11) {
			const auto* staged = static_cast<const D3D12UploadPass*>(upload.get());
			ASSERT_TRUE(staged->m_staging && staged->m_staging->m_deviceData);
			EXPECT_EQ(platform::nullgpu::ResourceBytesOf(staged->m_staging->m_deviceData->m_resource), expected);
		}
	}
}

TEST_F(SubmissionPasses, TextureUploadsStageWholeBlocksInAlignedRows)
{
	// 130 x 66 rounds up to 132 x 68 in whole blocks, which is 33 x 17 blocks. A row takes 33 x 16
	// = 528 bytes and is padded to 768, because D3D12 wants texture rows in buffers aligned to 256
	// bytes. The slice pitch counts the 17 block rows, not the 68 texel rows.
	const MOR::RCPtr<GFXResource> bc3 = Texture(GFXResourceFlagUsageSRV, MOR::fmt_unorm_bc3, 130, 66);
	const MOR::RCPtr<D3D12UploadPass> upload = Make<D3D12UploadPass>(m_graph->CreateUploadPass(0x40));
	uint32_t rowPitch = 0, slicePitch = 0;
	void* pointer = nullptr;
	ASSERT_EQ(upload->BeginTextureUpload(bc3, 0, 0, 0, 0, 0, 0, 0, &rowPitch, &slicePitch, &pointer), S_OK);
	EXPECT_NE(pointer, nullptr);
	// Closes the upload before the same pass is asked to begin another.
	upload->EndUpload();
	EXPECT_EQ(upload->m_staging->m_desc.m_extent[0], 132u);
	EXPECT_EQ(upload->m_staging->m_desc.m_extent[1], 68u);
	EXPECT_EQ(rowPitch, 768u);
	EXPECT_EQ(slicePitch, 768u * 17);
	EXPECT_TRUE(upload->OverwritesResource(bc3) == false) << "132 x 68 is not 130 x 66";
	// A region outside the level is refused before anything is staged.
	EXPECT_EQ(upload->BeginTextureUpload(bc3, 0, 128, 0, 0, 8, 4, 1, &rowPitch, &slicePitch, &pointer), E_INVALIDARG);
	EXPECT_EQ(upload->BeginTextureUpload(bc3, 1, 0, 0, 0, 0, 0, 0, &rowPitch, &slicePitch, &pointer), E_INVALIDARG);
	// The successful call above left this pointer set, so finding it null shows that a refused
	// call resets it.
	EXPECT_EQ(pointer, nullptr);
	// The staging holds one slice: an array goes up a slice at a time.
	GFXResourceDesc desc;
	desc.Init(kResourceTexture2D);
	desc.m_flags = GFXResourceFlagPersistent | GFXResourceFlagUsageSRV;
	desc.m_format = MOR::fmt_unorm8_c4;
	desc.m_extent[0] = desc.m_extent[1] = 16;
	desc.m_extent[2] = 3;
	const MOR::RCPtr<GFXResource> array = m_device->CreateResource(desc);
	EXPECT_EQ(upload->BeginTextureUpload(array, 0, 0, 0, 0, 0, 0, 0, &rowPitch, &slicePitch, &pointer), E_INVALIDARG);
	// With zero extents the region reaches to the last slice. From slice 0 that would be three
	// slices, which is refused, while from slice 2 only one is left, which fits.
	ASSERT_EQ(upload->BeginTextureUpload(array, 0, 0, 0, 2, 0, 0, 0, &rowPitch, &slicePitch, &pointer), S_OK);
	upload->EndUpload();
}

// --- Download ------------------------------------------------------------------------------------

struct OrderListener final : TDownloadPassListener {
	// Pass calls are stored as 100 plus the region count and region calls as the region's x, so
	// one list shows both the order and the kind. A pass call for three regions would appear as
	// 103.
	void OnPassDone(TDownloadPass*, TDownloadRegion* const*, uint32_t count) override { m_calls.push_back(100 + count); }
	void OnRegionDone(TDownloadPass*, TDownloadRegion* region) override { m_calls.push_back(region->m_x); }
	std::vector<uint32_t> m_calls;
};

TEST_F(SubmissionPasses, DownloadRegionsGetReadBackResourcesOfTheirExtentAndPlane)
{
	const MOR::RCPtr<GFXResource> buffer = Buffer(GFXResourceFlagPersistent | GFXResourceFlagUsageUAV, 256);
	const MOR::RCPtr<GFXResource> texture = Texture(GFXResourceFlagUsageSRV, MOR::fmt_unorm8_c4, 640, 480, 3);
	const MOR::RCPtr<GFXResource> depth =
		Texture(GFXResourceFlagUsageDSV | GFXResourceFlagUsageSRV, MOR::fmt_unorm_r24_uint_g8, 64, 64);
	OrderListener listener;
	{
		// No frame runs in this test. The listener's calls are checked after this block, once the
		// queue and this handle have let go of the pass, so they must arrive even for a download
		// that was not submitted.
		const MOR::RCPtr<TDownloadPass> download = Make<TDownloadPass>(m_graph->CreateDownloadPass(0x40));
		TDownloadRegion region;
		region.m_resource = buffer;
		region.m_listener = &listener;
		// The width is left at zero, so the region reaches to the end of the buffer: 256 - 16 =
		// 240 bytes.
		region.m_x = 16;
		download->AddRegion(region);
		// Resetting the region keeps the x of one from leaking into the next. It also clears the
		// listener, which is set again for the texture but not for the depth region.
		region = {};
		region.m_resource = texture;
		region.m_listener = &listener;
		// Level 2 of 640 x 480 is 160 x 120, and the read-back resource has that size rather than
		// the texture's.
		region.m_mip = 2;
		download->AddRegion(region);
		region = {};
		region.m_resource = depth;
		// Plane 1 of a depth-stencil format is the stencil, which is why its read-back format has
		// a single 8-bit component.
		region.m_plane = 1;
		download->AddRegion(region);
		m_queue.AddPass(MOR::RCPtr<TRenderPass>(download.get()));
		ASSERT_EQ(PassCount(), 4u) << "three copies, then the download";
		EXPECT_EQ(Passes<TDownloadPass>(PassKindDownload).size(), 1u);
		const auto& regions = download->m_regions;
		EXPECT_EQ(regions[0].m_width, 240u);
		EXPECT_EQ(regions[0].m_readback->m_desc.m_extent[0], 240u);
		EXPECT_EQ(regions[0].m_readback->m_desc.m_flags & 0xC00u, 0x400u);
		EXPECT_EQ((std::vector<uint32_t>{regions[1].m_readback->m_desc.m_extent[0],
										 regions[1].m_readback->m_desc.m_extent[1]}),
				  (std::vector<uint32_t>{160, 120}));
		EXPECT_EQ(regions[2].m_readback->m_desc.m_format, MOR::fmt_uint8_c1);
		m_queue.m_items.clear();
	}
	EXPECT_EQ(listener.m_calls, (std::vector<uint32_t>{16, 0})) << "each region's listener, in order, and no other";
}

TEST_F(SubmissionPasses, UploadsAndDownloadsRoundTripEveryFormatByteExact)
{
	// Comparing with an empty list makes a failure print the strings the helper returned.
	EXPECT_EQ(test::RoundTripEveryFormat(m_device), std::vector<std::string>{});
	for (const std::string& error : platform::nullgpu::TakeValidationErrors())
		ADD_FAILURE() << error;
}

// --- Mip generation ---------------------------------------------------------------------------------

TEST_F(SubmissionPasses, ComputeMipsDispatchOnceALevelWithTheFormatsVariant)
{
	// Turns the single pass downsampler down, so the levels are dispatched one by one. The check
	// is static and outlives this test, and the test that wants the downsampler sets its own.
	SinglePassDownsample::SetMipCheck([](const GFXResourceDesc&) { return false; });
	// Typed loads and stores are granted by hand, so the compute path does not depend on what the
	// null device reports for this format.
	m_device->m_formatCaps[MOR::fmt_float32_c1] = kFormatTypedUavLoad | kFormatTypedUavStore;
	const MOR::RCPtr<GFXResource> texture =
		Texture(GFXResourceFlagUsageUAV | GFXResourceFlagUsageSRV, MOR::fmt_float32_c1, 256, 256, 9);
	const MOR::RCPtr<TMipGenPass> mips = Make<TMipGenPass>(m_graph->CreateMipGenPass(texture, 0x40));
	mips->m_reduce = TMipGenPass::ReduceMin;
	m_queue.AddPass(MOR::RCPtr<TRenderPass>(mips.get()));
	EXPECT_TRUE(Passes<TMipGenPass>(PassKindMipGen).empty());
	const auto dispatches = Passes<D3D12ComputePass>(PassKindCompute);
	// A 256 x 256 texture has nine levels down to 1 x 1. Level 0 is the source, which leaves eight
	// to generate.
	ASSERT_EQ(dispatches.size(), 8u);
	const auto last = Commands(dispatches.back()->m_commands, CommandDispatch);
	ASSERT_EQ(last.size(), 1u);
	EXPECT_EQ((std::vector<uint32_t>(last[0]->m_values, last[0]->m_values + 3)), (std::vector<uint32_t>{1, 1, 1}));
	EXPECT_EQ(Passes<TUploadPass>(PassKindUpload).size(), 8u) << "each level's constants";
	m_queue.m_items.clear();

	// The slices of an array are the dispatch's depth.
	GFXResourceDesc desc = texture->m_desc;
	desc.m_extent[2] = 4;
	const MOR::RCPtr<TMipGenPass> arrayMips = Make<TMipGenPass>(m_graph->CreateMipGenPass(m_device->CreateResource(desc), 0x40));
	m_queue.AddPass(MOR::RCPtr<TRenderPass>(arrayMips.get()));
	const auto arrayDispatches = Passes<D3D12ComputePass>(PassKindCompute);
	ASSERT_EQ(arrayDispatches.size(), 8u);
	const auto arrayLast = Commands(arrayDispatches.back()->m_commands, CommandDispatch);
	ASSERT_EQ(arrayLast.size(), 1u);
	EXPECT_EQ((std::vector<uint32_t>(arrayLast[0]->m_values, arrayLast[0]->m_values + 3)),
			  (std::vector<uint32_t>{1, 1, 4}));

	// Ties the variant number to its inputs here and to its defines in the description below, so a
	// change to either side is noticed.
	EXPECT_EQ(GenerateMipsVariant(MOR::fmt_float32_c1, TMipGenPass::ReduceMin, false), 0x1028u);
	ProgramKey key;
	key.flags[0] = 0x1028;
	key.defines = GenerateMipsDefines();
	key.name = MOR::StrID(kGenerateMipsShader);
	EXPECT_EQ(GetShaderDescription(key),
			  "GenerateMips.fx|TARGET_BINDING_UAV|TARGET_FORMAT_FLOAT|REDUCE_OP_MIN|TARGET_FORMAT float32_c1");
}

TEST_F(SubmissionPasses, DrawnMipsGoThroughAHalfSizeIntermediate)
{
	// Without UAV or render target usage the texture cannot be written by a shader, so each level
	// is drawn into an intermediate and copied back.
	const MOR::RCPtr<GFXResource> texture = Texture(GFXResourceFlagUsageSRV, MOR::fmt_unorm8_c4, 512, 512, 3);
	const MOR::RCPtr<TMipGenPass> mips = Make<TMipGenPass>(m_graph->CreateMipGenPass(texture, 0x40));
	m_queue.AddPass(MOR::RCPtr<TRenderPass>(mips.get()));
	ASSERT_TRUE(mips->m_intermediate);
	EXPECT_EQ(mips->m_intermediate->m_desc.m_extent[0], 256u);
	EXPECT_EQ(mips->m_intermediate->m_desc.m_extent[1], 256u);
	EXPECT_EQ(Passes<D3D12GraphicsPass>(PassKindGraphics).size(), 2u);
	const auto copies = Copies();
	ASSERT_EQ(copies.size(), 2u);
	// Both copies read the same intermediate, whose first level matches level 1 of the texture:
	// 256 wide for i = 0, then 256 >> 1 = 128 for level 2.
	for (uint32_t i = 0; i < 2; ++i) {
		EXPECT_EQ(copies[i]->m_source.m_resource.get(), mips->m_intermediate.get());
		EXPECT_EQ(copies[i]->m_destination.m_mip, i + 1);
		EXPECT_EQ(copies[i]->m_width, 256u >> i);
		EXPECT_EQ(copies[i]->m_height, 256u >> i);
	}
	EXPECT_TRUE(Passes<TMipGenPass>(PassKindMipGen).empty());
}

TEST_F(SubmissionPasses, TexturesMippedAlikeShareOneUploadAndKeepTheirOrder)
{
	const MOR::RCPtr<GFXResource> first = Texture(GFXResourceFlagUsageSRV, MOR::fmt_unorm8_c4, 512, 512, 3);
	// Same size and level count but an sRGB format: that difference does not stop a texture from
	// counting as alike.
	const MOR::RCPtr<GFXResource> srgb = Texture(GFXResourceFlagUsageSRV, MOR::fmt_srgb8_c4, 512, 512, 3);
	const MOR::RCPtr<GFXResource> third = Texture(GFXResourceFlagUsageSRV, MOR::fmt_unorm8_c4, 512, 512, 3);
	const MOR::RCPtr<GFXResource> smaller = Texture(GFXResourceFlagUsageSRV, MOR::fmt_unorm8_c4, 256, 256, 3);
	for (const bool sized : {true, false}) {
		m_queue.m_items.clear();
		const MOR::RCPtr<TMipGenPass> mips = Make<TMipGenPass>(m_graph->CreateMipGenPass(first, 0x40));
		mips->m_alike[0] = srgb;
		mips->m_alike[1] = sized ? third : smaller;
		// The region is given in texels of level 0 and halves with each level: x = 64 with width
		// 128 becomes 32 with 64 on level 1 and 16 with 32 on level 2.
		mips->m_x = mips->m_y = 64;
		mips->m_width = mips->m_height = 128;
		m_queue.AddPass(MOR::RCPtr<TRenderPass>(mips.get()));
		// A texture of another size is no alike one: left out.
		const std::vector<GFXResource*> textures =
			sized ? std::vector<GFXResource*>{first.get(), srgb.get(), third.get()}
				  : std::vector<GFXResource*>{first.get(), srgb.get()};
		EXPECT_EQ(Passes<TUploadPass>(PassKindUpload).size(), 1u) << sized;
		const auto draws = Passes<D3D12GraphicsPass>(PassKindGraphics);
		const auto copies = Copies();
		ASSERT_EQ(draws.size(), 2 * textures.size()) << sized;
		ASSERT_EQ(copies.size(), 2 * textures.size()) << sized;
		for (size_t i = 0; i < copies.size(); ++i) {
			// All levels of one texture come before the next texture. Index 3, for example, is
			// texture 3 / 2 = 1 at level 3 % 2 + 1 = 2.
			const uint32_t level = uint32_t(i % 2) + 1;
			EXPECT_EQ(copies[i]->m_destination.m_resource.get(), textures[i / 2]) << i;
			EXPECT_EQ(copies[i]->m_destination.m_mip, level) << i;
			EXPECT_EQ(copies[i]->m_destination.m_x, 64u >> level) << i;
			EXPECT_EQ(copies[i]->m_width, 128u >> level) << i;
			// Each level of each texture reads its own constants.
			const auto bound = Commands(draws[i]->m_commands, CommandSetRootConstantBuffer);
			ASSERT_EQ(bound.size(), 2u) << i;
			// The shared upload holds one block of constants per draw, spaced by the 256 bytes
			// that D3D12 requires for constant buffer addresses. Draw 5 reads from offset 1280.
			EXPECT_EQ(bound[0]->m_rootBuffer.m_offset, 256u * uint32_t(i)) << i;
		}
		// Copy 2 is the first of the second texture, so its intermediate has to be in the sRGB
		// format and not in that of the first texture.
		EXPECT_EQ(copies[2]->m_source.m_resource->m_desc.m_format, MOR::fmt_srgb8_c4);
	}
}

TEST_F(SubmissionPasses, TheDownsamplerTakesAtMostSixLevelsACallBelowItsLimit)
{
	SinglePassDownsample::SetMipCheck([](const GFXResourceDesc&) { return true; });
	const MOR::RCPtr<GFXResource> texture =
		Texture(GFXResourceFlagUsageUAV | GFXResourceFlagUsageSRV, MOR::fmt_float16_c4, 1024, 512, 11);
	// Drops calls recorded earlier, so the counts below belong to this test alone.
	SinglePassDownsample::TakeRecordCalls();
	// 14 is the lowest value at which all 11 levels go into one call, and 13 the highest at which
	// they are split.
	for (const uint32_t limit : {14u, 13u}) {
		m_device->m_limits[5].m_values[2] = limit;
		const MOR::RCPtr<TMipGenPass> mips = Make<TMipGenPass>(m_graph->CreateMipGenPass(texture, 0x40));
		mips->m_reduce = TMipGenPass::ReduceMax;
		m_queue.m_items.clear();
		m_queue.AddPass(MOR::RCPtr<TRenderPass>(mips.get()));
		const auto calls = SinglePassDownsample::TakeRecordCalls();
		ASSERT_EQ(calls.size(), limit >= 14 ? 1u : 2u);
		EXPECT_EQ(Passes<D3D12ComputePass>(PassKindCompute).size(), calls.size()) << "one dispatch a call";
		EXPECT_EQ(calls[0].m_levelCount, limit >= 14 ? 11u : 6u);
		EXPECT_EQ(calls[0].m_mode, SinglePassDownsample::ReduceModeMax);
		if (calls.size() == 2) {
			const auto& second = calls[1];
			// The level count includes the level read from. The first call covers levels 0 to 5
			// and the second 5 to 10, so level 5 is written by one and read by the other, and 6 +
			// 6 - 1 = 11. Level 5 of 1024 x 512 is 32 x 16.
			EXPECT_EQ((std::vector<uint32_t>{second.m_firstMip, second.m_levelCount, second.m_x, second.m_width,
											 second.m_height, second.m_sliceCount}),
					  (std::vector<uint32_t>{5, 6, 0, 32, 16, 1}));
		}
	}
}

// --- Temporal upscale ------------------------------------------------------------------------------

TEST_F(SubmissionPasses, ATemporalPassReportsItsPresentInputsAndItsOutput)
{
	const MOR::RCPtr<GFXResource> input = Texture(GFXResourceFlagUsageSRV, MOR::fmt_unorm8_c4, 8, 8);
	const MOR::RCPtr<GFXResource> output = Texture(GFXResourceFlagUsageUAV, MOR::fmt_unorm8_c4, 8, 8);
	const MOR::RCPtr<TTemporalPass> temporal = Make<TTemporalPass>(m_graph->CreateTemporalPass(0x40));
	// Slots 3 to 6 stay empty and must not be reported. The same texture in three slots is
	// reported three times, since usages are listed per slot and not merged.
	for (int i = 0; i < 3; ++i)
		temporal->m_params.m_resources[i] = input;
	temporal->m_params.m_resources[7] = output;
	std::vector<ResourcePassUsage> usages;
	temporal->ForEachResourceUsage([&](GFXResource*, ResourcePassUsage usage) { usages.push_back(usage); });
	EXPECT_EQ(usages, (std::vector<ResourcePassUsage>{0x800411, 0x800411, 0x800411, 0x800813}));
}

} // namespace

namespace {

// --- The passes' shaders -----------------------------------------------------------------------------

// Compiles a variant of the low word.
std::string CompileVariant(const char* shader, const std::string& source, uint32_t variant,
						   const ShaderDefine* defines)
{
	return test::CompileShaderVariant(shader, source, {variant, 0}, defines);
}

TEST(SubmissionPassShaders, EveryVariantThePassesUseCompilesCleanly)
{
	// The root signatures are registered before the first compile, because the shaders name them.
	test::RegisterMiscRootSignatures();

	const std::string copy = test::ReadContentShader(kDepthCopyShader);
	ASSERT_FALSE(copy.empty());
	// A slot whose variant is 0 has no program and is skipped. The copy between two depth-stencil
	// textures tested above ends in such a case.
	for (uint32_t slot = 0; slot < kDepthCopyProgramCount; ++slot)
		if (const uint32_t variant = DepthCopyVariant(slot)) {
			EXPECT_EQ(CompileVariant(kDepthCopyShader, copy, variant, DepthCopyDefines()), "");
		}

	// The format only names itself in a variant: one format of each
	// component count and number kind stands for the others.
	const std::string mips = test::ReadContentShader(kGenerateMipsShader);
	ASSERT_FALSE(mips.empty());
	// The key is the low five bits of the variant and emplace keeps the first format found for a
	// key, so later formats of the same shape add no compiles.
	std::map<uint32_t, uint32_t> shapes;
	for (uint32_t format = 1; format < MOR::kDataFormatCount; ++format)
		if (MOR::DataFormatToDXGI(format).m_typed && !MOR::IsBlockFormat(format) &&
			MOR::GetDataFormatInfo(format).m_kind != MOR::kindMixed)
			shapes.emplace(GenerateMipsVariant(format, 0, false) & 0x1F, format);
	// Guards the loop below: if the filter above let too little through, the compile checks would
	// pass without testing much.
	EXPECT_EQ(shapes.size(), 15u);
	// The reduce operations change one line alike for every shape.
	for (const auto& [shape, format] : shapes)
		for (uint32_t reduce = 0; reduce < (shape == 0x8 ? 3u : 1u); ++reduce)
			for (const bool draw : {false, true})
				for (const bool array : {false, true})
					EXPECT_EQ(CompileVariant(kGenerateMipsShader, mips, GenerateMipsVariant(format, reduce, draw, array),
											 GenerateMipsDefines()),
							  "");
}

} // namespace

namespace {

// --- Present ---------------------------------------------------------------------------------------------

class PresentPass : public SubmissionPasses {
protected:
	// Windowing is shut down first so that a state left by an earlier test cannot interfere. The
	// window has to exist before a swap chain can be created for it.
	void SetUp() override
	{
		platform::ShutdownWindowing();
		platform::InitWindowing(true);
		platform::RegisterWindowClass("PresentPassTestWindow", [](const platform::Message&) -> int64_t { return 0; });
		m_window.m_hwnd = platform::CreateWindow("PresentPassTestWindow", platform::kStyleVisible, 0, 0, 64, 64);
		ASSERT_NE(m_window.m_hwnd, nullptr);
		SubmissionPasses::SetUp();
	}
	// The reverse of the set-up: the device and its passes go while the window they present to
	// still exists.
	void TearDown() override
	{
		SubmissionPasses::TearDown();
		platform::ShutdownWindowing();
	}
	MOR::RCPtr<GFXResource> Swapchain(bool verticalSync)
	{
		GFXResourceDesc desc;
		desc.m_format = MOR::fmt_unorm8_bgra;
		desc.Init(kResourceSwapchain);
		desc.SetWindow(&m_window);
		desc.m_extent[2] = 2;
		desc.m_extent[3] = verticalSync ? 1 : 0;
		return m_device->CreateResource(desc);
	}

	// The swap chain description takes the address of this member, so a swap chain must not
	// outlive the fixture.
	VEX::AppWindow m_window;
};

TEST_F(PresentPass, FrameEndsPresentEachAddedPassOnceWithTheVerticalSyncSetting)
{
	for (const bool verticalSync : {false, true}) {
		SCOPED_TRACE(verticalSync);
		const MOR::RCPtr<GFXResource> swapchain = Swapchain(verticalSync);
		ASSERT_TRUE(swapchain);
		auto* native = static_cast<D3D12Swapchain*>(swapchain.get());
		// Both back buffers are acquired before anything is presented, so the acquired count
		// reaches 2 here and has to fall back to 0 when the frames have run.
		for (int i = 0; i < 2; ++i) {
			ASSERT_TRUE(AcquireBackBuffer(swapchain));
			const MOR::RCPtr<TRenderPass> present = m_graph->CreatePresentPass(swapchain);
			m_queue.AddPass(present);
			std::vector<ResourcePassUsage> usages;
			present->ForEachResourceUsage([&](GFXResource*, ResourcePassUsage usage) { usages.push_back(usage); });
			EXPECT_EQ(usages, std::vector<ResourcePassUsage>{0x808001});
		}
		EXPECT_EQ(native->m_acquired.load(), 2);
		platform::nullgpu::SetCallLog(true);
		platform::nullgpu::TakeCallLog();
		RunFrames();
		// The space after the name keeps out calls whose names merely begin with the same word.
		const std::vector<std::string> presents = Calls("Present ");
		ASSERT_EQ(presents.size(), 2u);
		const std::string expected = verticalSync ? "interval 1 flags 0x0" : "interval 0 flags 0x200";
		for (const std::string& line : presents)
			EXPECT_NE(line.find(expected), std::string::npos) << line;
		EXPECT_EQ(native->m_acquired.load(), 0);
		// The list of back buffers is shared state of the device and is read under its lock. The
		// guard is declared after the swap chain, so it is released before the swap chain goes at
		// the end of the loop body.
		std::lock_guard guard(m_device->m_lock);
		EXPECT_EQ(m_device->m_backBuffers.Size(), 0u);
	}
}

TEST_F(PresentPass, ABackBufferOfNoSwapchainPresentsWithoutAFenceSignal)
{
	const MOR::RCPtr<GFXResource> swapchain = Swapchain(true);
	ASSERT_TRUE(swapchain);
	auto* native = static_cast<D3D12Swapchain*>(swapchain.get());
	ASSERT_TRUE(AcquireBackBuffer(swapchain));
	const MOR::RCPtr<TPresentPass> present = Make<TPresentPass>(m_graph->CreatePresentPass(swapchain));
	// The pass is queued while its back buffer is still the acquired one. Exchanging the buffer
	// afterwards works because the queue refers to the same pass object.
	m_queue.AddPass(MOR::RCPtr<TRenderPass>(present.get()));
	// A buffer the swap chain does not hold.
	present->m_backBuffer = Texture(GFXResourceFlagUsageRTV, MOR::fmt_unorm8_bgra, 64, 64);
	test::LogCapture log;
	const uint8_t enabled = std::exchange(MOR::LogDebug.m_enabled, uint8_t(1));
	// Read after the acquire and before the frames, so a signal made while presenting would be the
	// difference seen below.
	const uint64_t fence = native->m_fence->m_object.m_fence->GetCompletedValue();
	RunFrames();
	MOR::LogDebug.m_enabled = enabled;
	EXPECT_NE(log.Take().find(kPresentWithoutSwapchain), std::string::npos);
	EXPECT_EQ(native->m_fence->m_object.m_fence->GetCompletedValue(), fence);
}

} // namespace
