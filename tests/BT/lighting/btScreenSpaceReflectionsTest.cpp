/*
 * Checks screen-space reflections at three depths: plain data such as the tile tree, trace
 * constants and variant choice, then shader compilation, then the passes recorded for a frame. The
 * recording tests set console variables, call UpdateTextures to match the textures to them, and
 * call Record to fill the queue. They then follow the data through the passes: depth or its
 * pyramid into the trace, the trace into the reflection (through a denoise pass if enabled), the
 * blur chain over the reflection's mips, and the composition onto the screen. Settings are global,
 * so both fixtures restore them.
 */
#include "BT/lighting/btScreenSpaceReflections.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BT/device/reResourceViews.h"
#include "BT/frame/btHiZ.h"
#include "BT/lighting/btDeferred.h"
#include "BT/lighting/btSAO.h"
#include "BT/shaders/btShaderRegistry.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "tests/BT/lighting/screenSpaceTestSupport.h"
#include "tests/BT/shaders/shaderCompileTestSupport.h"
#include "mirtPaths.h"

namespace {

using namespace BT;
namespace SSR = BT::ScreenSpaceReflections;

// The tree visits an 8 x 8 tile, one node per pixel. Full levels of 1, 4 and 16 nodes take 21
// pixels, which leaves 64 - 21 = 43 for the last level, so some level 2 nodes have fewer than four
// children and fill the rest with -1.
TEST(SsrTileTree, BreadthFirstNodesCoverTheTileOnce)
{
	const SSR::TileNode* nodes = SSR::TileTree();
	const auto row = [](const SSR::TileNode& n) {
		return std::vector<int32_t>{n.x, n.y, n.parent, n.level, n.child[0], n.child[1], n.child[2], n.child[3]};
	};
	EXPECT_EQ(row(nodes[0]), (std::vector<int32_t>{4, 4, -1, 0, 1, 2, 3, 4}));
	// Node 5 is the first on level 2 (1 + 4 = 5), and its children start at 21, the first index of
	// level 3 (1 + 4 + 16).
	EXPECT_EQ(row(nodes[5]), (std::vector<int32_t>{7, 7, 1, 2, 21, 22, -1, -1}));
	EXPECT_EQ(row(nodes[63]), (std::vector<int32_t>{7, 0, 20, 3, -1, -1, -1, -1}));
	bool seen[8][8] = {};
	int perLevel[4] = {};
	for (int i = 0; i < SSR::kTileNodeCount; ++i) {
		const SSR::TileNode& n = nodes[i];
		// This has to be a fatal check, since the coordinates and the level index the local arrays
		// right below.
		ASSERT_TRUE(n.x >= 0 && n.x < 8 && n.y >= 0 && n.y < 8 && n.level >= 0 && n.level < 4) << i;
		// No pixel may occur twice. Together with the per-level counts, which add up to 64, this
		// proves that the whole tile is covered without a second loop.
		EXPECT_FALSE(seen[n.y][n.x]) << i;
		seen[n.y][n.x] = true;
		++perLevel[n.level];
		// The links must agree both ways: a node that names a parent has to appear among that
		// parent's children. The root has parent -1 and is skipped.
		if (n.parent >= 0) {
			const int32_t* children = nodes[n.parent].child;
			EXPECT_NE(std::find(children, children + 4, i), children + 4) << i;
		}
	}
	EXPECT_EQ(perLevel[0], 1);
	EXPECT_EQ(perLevel[1], 4);
	EXPECT_EQ(perLevel[2], 16);
	EXPECT_EQ(perLevel[3], 43);
}

// Copies a value out of a raw constant block without alignment concerns. There is no range check,
// so the caller must keep the offset plus the size inside the block.
template <class T>
T SsrAt(const uint8_t* bytes, size_t offset)
{
	T value;
	std::memcpy(&value, bytes + offset, sizeof value);
	return value;
}

// For tests that need settings but no device. TearDown restores the settings they change, so the
// order of the tests doesn't matter.
class SsrSettings : public ::testing::Test {
protected:
	void TearDown() override
	{
		test::IntVar("bt.SSRPassBehindPixels").m_value = 64;
		test::FloatVar("bt.SSRThresholdNormalDegrees").m_value = 60.0f;
		for (const char* name : {"bt.SSRDebug", "bt.SSRForceHyperbolicDepth"})
			test::IntVar(name).m_value = 0;
		test::IntVar("bt.SSRTraceHiZ").m_value = 1;
	}
};

TEST_F(SsrSettings, TraceConstantsSitAtTheirOffsets)
{
	SSR::TraceFrame frame;
	// Row 3, column 2 is element 3 x 4 + 2 = 14, which at 4 bytes each lands at offset 56.
	frame.rays[3][2] = 7.5f;
	frame.width = 1280;
	frame.height = 720;
	frame.coefficient = 2;
	frame.pyramidMips = 11;
	frame.reflectionMips = 10;
	// Both settings are put out of range on purpose. The pixel count -64 comes out as 42 and the
	// angle of 200 degrees as -10, not as its cosine.
	test::IntVar("bt.SSRPassBehindPixels").m_value = -64;
	test::FloatVar("bt.SSRThresholdNormalDegrees").m_value = 200.0f;
	uint8_t bytes[SSR::kTraceConstantsSize];
	SSR::FillTraceConstants(frame, bytes);
	EXPECT_EQ(SsrAt<float>(bytes, 56), 7.5f);
	EXPECT_EQ(SsrAt<float>(bytes, 64), 1280.0f);
	EXPECT_EQ(SsrAt<float>(bytes, 68), 720.0f);
	EXPECT_EQ(SsrAt<float>(bytes, 72), 2.0f);
	EXPECT_EQ(SsrAt<float>(bytes, 80), 10.0f);
	EXPECT_EQ(SsrAt<int32_t>(bytes, 84), 10);
	EXPECT_EQ(SsrAt<float>(bytes, 88), 1.0f);
	EXPECT_EQ(SsrAt<int32_t>(bytes, 92), 42);
	EXPECT_EQ(SsrAt<float>(bytes, 96), 0.05f);
	EXPECT_EQ(SsrAt<float>(bytes, 100), -10.0f);
	EXPECT_EQ(SsrAt<float>(bytes, 104), 0.25f);
	EXPECT_EQ(SsrAt<float>(bytes, 108), 0.02f);
	// 2048 bytes are 64 nodes of eight 32-bit integers. The tree is compared as raw memory, so the
	// order of the fields in TileNode is part of the constant layout.
	EXPECT_EQ(std::memcmp(bytes + SSR::kTileTreeOffset, SSR::TileTree(), 2048), 0);
	// Derived from the substituted count, not from the setting: 42 x 0.05 = 2.1, rounded up to 3.
	EXPECT_EQ(SsrAt<int32_t>(bytes, 2160), 3);
	EXPECT_EQ(SsrAt<float>(bytes, 2164), 0.9f);
	EXPECT_EQ(SsrAt<float>(bytes, 2168), 0.1f);

	test::IntVar("bt.SSRPassBehindPixels").m_value = 64;
	test::FloatVar("bt.SSRThresholdNormalDegrees").m_value = 60.0f;
	SSR::FillTraceConstants(frame, bytes);
	EXPECT_EQ(SsrAt<int32_t>(bytes, 92), 64);
	// An angle in range is stored as its cosine: cos 60 degrees = 0.5.
	EXPECT_NEAR(SsrAt<float>(bytes, 100), 0.5f, 1e-6);
	EXPECT_EQ(SsrAt<int32_t>(bytes, 2160), 4); // ceil(64 x 0.05 = 3.2)
}

TEST_F(SsrSettings, VariantsFollowTheDepthAndDebugSettings)
{
	struct Case {
		int64_t debug, hyperbolic, hiZ;
		uint64_t variant;
	} const cases[] = {
		{0, 0, 1, SSR::kTraceHiZ},
		{0, 0, 0, 0},
		{1, 0, 1, SSR::kTraceHiZ | SSR::kTraceDebug},
		{2, 0, 0, SSR::kTraceDebug | SSR::kTraceIterations},
		{3, 0, 0, SSR::kTraceDebug | SSR::kTraceIterations},
		{0, 1, 1, SSR::kTraceHyperbolicDepth},
		{0, 1, 0, SSR::kTraceHyperbolicDepth},
	};
	// Hyperbolic depth overrides the Hi-Z setting, so both of its rows give the same variant.
	// Debug levels 2 and 3 add the iterations flag to the debug flag.
	for (const Case& c : cases) {
		test::IntVar("bt.SSRDebug").m_value = c.debug;
		test::IntVar("bt.SSRForceHyperbolicDepth").m_value = c.hyperbolic;
		test::IntVar("bt.SSRTraceHiZ").m_value = c.hiZ;
		EXPECT_EQ(SSR::TraceVariant(), c.variant) << c.debug << c.hyperbolic << c.hiZ;
	}
	// The index is built from two parts: ambient obscurance adds 1 and a positive debug level adds
	// 4, so {1, true} gives 5. A negative level counts as off, so {-1, true} gives 1.
	const std::pair<int64_t, bool> apply[] = {{0, false}, {0, true}, {1, false}, {1, true}, {-1, true}};
	const uint32_t indices[] = {0, 1, 4, 5, 1};
	for (size_t i = 0; i < std::size(apply); ++i) {
		test::IntVar("bt.SSRDebug").m_value = apply[i].first;
		EXPECT_EQ(SSR::ApplyProgramIndex(apply[i].second), indices[i]) << i;
	}
}

TEST(SsrShaders, RegisteredWithTheSharedTableAndEveryUsedVariantCompiles)
{
	RunShaderSetProviders(GetShaderRegistry());
	for (const char* shader : {SSR::kTraceShader, SSR::kApplyShader, SSR::kBlurShader})
		EXPECT_EQ(GetShaderRegistry().Find(MOR::StrID(shader)), SSR::Defines()) << shader;
	// The denoise shader has no registered define table, which is why its case below compiles with
	// null defines.
	EXPECT_EQ(GetShaderRegistry().Find(MOR::StrID(SSR::kDenoiseShader)), nullptr);
	ProgramKey key;
	key.defines = SSR::Defines();
	key.name = MOR::StrID(SSR::kTraceShader);
	key.flags[0] = 0x20 | SSR::kTraceHiZ;
	EXPECT_EQ(GetShaderDescription(key), "Reflections.fx|TRACE_HIZ|REFLECT_FULL|REFLECT_TILE 8");

	test::RegisterMiscRootSignatures();
	// Mount returns null on success. The mount stays in place while the loop reads and compiles,
	// and its label is what removes it at the end.
	ASSERT_EQ(FS::Mount("", 0, "ssr", new FS::CWinFS(MIRT_SOURCE_ROOT "/content/")), nullptr);
	struct Case {
		const char* shader;
		// Two flag words: the blur picks its direction in the second, while the trace and apply
		// shaders use the first.
		uint64_t flags[2];
		const ShaderDefine* defines;
	} const cases[] = {
		{SSR::kTraceShader, {SSR::kTraceHiZ, 0}, SSR::Defines()},
		{SSR::kTraceShader, {SSR::kTraceHyperbolicDepth | SSR::kTraceFull16, 0}, SSR::Defines()},
		{SSR::kTraceShader, {SSR::kTraceHiZ | SSR::kTraceFull8 | SSR::kTraceDebug, 0}, SSR::Defines()},
		{SSR::kTraceShader, {SSR::kTraceDebug | SSR::kTraceIterations | SSR::kTraceFull16, 0}, SSR::Defines()},
		{SSR::kApplyShader, {0, 0}, SSR::Defines()},
		{SSR::kApplyShader, {SSR::kApplySao, 0}, SSR::Defines()},
		{SSR::kApplyShader, {SSR::kApplyDebug | SSR::kApplySao, 0}, SSR::Defines()},
		{SSR::kBlurShader, {0, SSR::kBlurHorizontal}, SSR::Defines()},
		{SSR::kBlurShader, {0, SSR::kBlurVertical}, SSR::Defines()},
		{SSR::kDenoiseShader, {0, 0}, nullptr},
	};
	for (const Case& c : cases) {
		const std::string source = test::ReadContentShader(c.shader);
		ASSERT_FALSE(source.empty()) << c.shader;
		EXPECT_EQ(test::CompileShaderVariant(c.shader, source, c.flags, c.defines), "");
	}
	FS::UnmountByLabel("ssr");
}

// Records reflection passes for a 1920 x 1080 screen with the feature switched on. SetUp makes no
// textures, so a test calls UpdateTextures itself once its settings are in place.
class SsrRecord : public test::ScreenSpaceTest {
protected:
	void SetUp() override
	{
		ScreenSpaceTest::SetUp();
		if (HasFatalFailure())
			return;
		UseScreen(1920, 1080);
		SSR::CreatePrograms();
		Deferred::Init(m_queue);
		test::IntVar("bt.EnableScreenSpaceReflections").m_value = 1;
	}
	void TearDown() override
	{
		// Everything made for the test is released before the base TearDown. The format
		// capabilities and the obscurance setting are put back too, because some tests change them
		// on the way.
		Deferred::Shutdown();
		SSR::Release();
		ReleaseHiZBuffer();
		test::IntVar("bt.EnableScreenSpaceReflections").m_value = 0;
		test::IntVar("bt.SSRDownsampleCoef").m_value = 2;
		test::IntVar("bt.SSREnableDenoising").m_value = 0;
		test::IntVar("bt.SSRForceHyperbolicDepth").m_value = 0;
		test::IntVar("bt.SSRDebug").m_value = 0;
		test::FloatVar("bt.SSRThresholdParentDistance").m_value = 0.05f;
		test::IntVar("bt.EnableScreenSpaceAmbientObscurance").m_value = 0;
		SAOReleaseResources();
		m_device->m_formatCaps[MOR::fmt_float16_c4] = 0;
		ScreenSpaceTest::TearDown();
	}
	// Clears the queue and the program log first, so a test can record several times and see the
	// passes and variants of the latest call alone. Pass pointers taken before a call are stale
	// after it. The textures are not updated here.
	void Record()
	{
		m_queue.m_items.clear();
		m_programs.m_handles.clear();
		SSR::Record(m_queue, *m_engine->m_mainView->scene);
	}
	// The trace: the compute pass with six inputs.
	D3D12ComputePass* TracePass() const
	{
		// The trace is recognised by its number of inputs. If its bindings change, or a compute
		// pass recorded before it also gets six, this lookup has to change with them. Null means
		// that no trace was recorded.
		for (D3D12ComputePass* pass : ComputePasses())
			if (pass->m_commands.m_shaderResources.size() == 6)
				return pass;
		return nullptr;
	}
	// The compute passes after the trace, each level's blur pair.
	std::vector<D3D12ComputePass*> BlurPasses() const
	{
		// Relies on the blur passes being recorded last among the compute passes. Without a trace
		// the search for null finds nothing and the result is empty.
		std::vector<D3D12ComputePass*> passes = ComputePasses();
		auto trace = std::find(passes.begin(), passes.end(), TracePass());
		return trace == passes.end() ? std::vector<D3D12ComputePass*>() : std::vector<D3D12ComputePass*>(trace + 1, passes.end());
	}
};

TEST_F(SsrRecord, OffMeansNoResourcesAndNoPasses)
{
	test::IntVar("bt.EnableScreenSpaceReflections").m_value = 0;
	SSR::UpdateTextures(false);
	EXPECT_EQ(SSR::ReflectionTexture(), nullptr);
	EXPECT_EQ(SSR::TraceTexture(), nullptr);
	EXPECT_EQ(SSR::TileCounter(), nullptr);
	Record();
	EXPECT_TRUE(m_queue.m_items.empty());

	// Switching on and off again tests the release of existing textures, whereas the first half
	// tests that none are made to begin with.
	test::IntVar("bt.EnableScreenSpaceReflections").m_value = 1;
	SSR::UpdateTextures(false);
	ASSERT_NE(SSR::ReflectionTexture(), nullptr);
	EXPECT_NE(GetHiZTexture(), nullptr) << "the pyramid follows its reader";
	test::IntVar("bt.EnableScreenSpaceReflections").m_value = 0;
	SSR::UpdateTextures(false);
	EXPECT_EQ(SSR::ReflectionTexture(), nullptr);
	EXPECT_EQ(GetHiZTexture(), nullptr);
}

TEST_F(SsrRecord, CoefficientSetsTheSizeMipsAndBlurPairs)
{
	// A full chain for 960 pixels has 10 mips and for 480 it has 9, but 1920 stops at 10 instead
	// of 11. At coefficient 1 there is a blur pair for each mip after the first, 9 for 10 mips.
	// Coefficients 2 and 4 get one pair more: 10 for 10 mips, 9 for 9.
	struct Case {
		int64_t coefficient;
		uint32_t width, height, mips;
		size_t pairs;
	} const cases[] = {
		{2, 960, 540, 10, 10},
		{1, 1920, 1080, 10, 9},
		{4, 480, 270, 9, 9},
		{0, 1920, 1080, 10, 9}, // below 1 counts as 1
	};
	// Neighbouring cases differ in size, so each update must replace the texture. That is why 0
	// comes after 4 and not after 1, whose size it shares.
	for (const Case& c : cases) {
		test::IntVar("bt.SSRDownsampleCoef").m_value = c.coefficient;
		// Held across the update, so the old texture's address can't be reused and make the
		// comparison below fail.
		const MOR::RCPtr<GFXResource> before = SSR::ReflectionTexture();
		SSR::UpdateTextures(false);
		const MOR::RCPtr<GFXResource> reflection = SSR::ReflectionTexture(), trace = SSR::TraceTexture();
		ASSERT_TRUE(reflection && trace && SSR::TileCounter()) << c.coefficient;
		EXPECT_NE(reflection, before) << c.coefficient;
		for (const GFXResource* texture : {reflection.get(), trace.get()}) {
			EXPECT_EQ(texture->m_desc.m_extent[0], c.width) << c.coefficient;
			EXPECT_EQ(texture->m_desc.m_extent[1], c.height) << c.coefficient;
			EXPECT_EQ(texture->m_desc.m_format, MOR::fmt_float16_c4);
		}
		// The reflection is also the denoise pass's render target.
		EXPECT_EQ(reflection->m_desc.m_flags & ~uint32_t(GFXResourceFlagPersistent), 0x34u);
		EXPECT_EQ(trace->m_desc.m_flags & ~uint32_t(GFXResourceFlagPersistent), 0x30u);
		EXPECT_EQ(ResourceMipCount(reflection->m_desc), c.mips) << c.coefficient;
		EXPECT_EQ(ResourceMipCount(trace->m_desc), 1u);
		EXPECT_EQ(SSR::TileCounter()->m_desc.BufferSize(), 4u);
		SSR::UpdateTextures(false);
		EXPECT_EQ(SSR::ReflectionTexture(), reflection) << "kept while nothing changed";

		Record();
		// Two passes per pair, one horizontal and one vertical.
		EXPECT_EQ(BlurPasses().size(), 2 * c.pairs) << c.coefficient;
	}
}

TEST_F(SsrRecord, TheBlurChainHalvesEachLevelDownToOnePixel)
{
	// A wide, flat screen: the width needs 7 mips to get from 64 to 1, while the height is down to
	// 1 at the first level and has to stay there.
	UseScreen(64, 2);
	test::IntVar("bt.SSRDownsampleCoef").m_value = 1;
	SSR::UpdateTextures(true);
	const MOR::RCPtr<GFXResource> reflection = SSR::ReflectionTexture(), trace = SSR::TraceTexture();
	ASSERT_EQ(ResourceMipCount(reflection->m_desc), 7u);
	Record();
	const std::vector<D3D12ComputePass*> passes = ComputePasses();
	ASSERT_EQ(passes.size(), 1u + 2 * 6);
	// Pass 0 precedes the pairs, so level m has its horizontal pass at 1 + 2(m - 1) and its
	// vertical pass right after it. Level 3, for example, uses passes 5 and 6.
	for (uint32_t m = 1; m < 7; ++m) {
		const D3D12ComputePass& horizontal = *passes[1 + 2 * (m - 1)];
		const D3D12ComputePass& vertical = *passes[2 + 2 * (m - 1)];
		std::vector<uint32_t> groups;
		std::vector<uint8_t> constants;
		DispatchShape(horizontal, groups, constants);
		// The group count equals the level's width, 32 at m = 1 and 1 at m = 6. The constants
		// begin with half a texel of that level: 0.5 / 32 at m = 1, and 0.5 in y throughout.
		const uint32_t x = std::max(1u, 64u >> m);
		EXPECT_EQ(groups, (std::vector<uint32_t>{x, 1, 1})) << m;
		ASSERT_GE(constants.size(), 8u);
		float half[2];
		std::memcpy(half, constants.data(), 8);
		EXPECT_FLOAT_EQ(half[0], 0.5f / float(x)) << m;
		EXPECT_FLOAT_EQ(half[1], 0.5f) << m;
		EXPECT_EQ(horizontal.m_commands.m_shaderResources[0].m_resource.get(), reflection.get());
		// Each level is made from the one above it: the horizontal pass reads mip m - 1 into the
		// trace texture, and the vertical pass writes mip m of the reflection. The trace texture
		// is scratch space here, so its traced contents are gone after the first pair.
		EXPECT_EQ(horizontal.m_commands.m_shaderResources[0].m_firstMip, m - 1);
		EXPECT_EQ(horizontal.m_commands.m_shaderResources[0].m_mipCount, 1u);
		EXPECT_EQ(horizontal.m_commands.m_unorderedAccess[0].m_resource.get(), trace.get());
		EXPECT_EQ(vertical.m_commands.m_unorderedAccess[0].m_resource.get(), reflection.get());
		EXPECT_EQ(vertical.m_commands.m_unorderedAccess[0].m_mipSlice, m);
		EXPECT_TRUE(Commands(vertical.m_commands, CommandSetRootConstantBuffer).empty());
	}
}

TEST_F(SsrRecord, TileTreeWhereTheDeviceLoadsTypedViews)
{
	SSR::UpdateTextures(false);
	const MOR::RCPtr<GFXResource> counter = SSR::TileCounter();
	// The tile tree needs both conditions: capability 3 for the format and a parent distance above
	// zero. The second case fails on the capability, the third on the threshold.
	for (const auto& [caps, threshold, tileTree] :
		 {std::tuple{uint8_t(3), 0.05f, true}, std::tuple{uint8_t(2), 0.05f, false}, std::tuple{uint8_t(3), 0.0f, false}}) {
		m_device->m_formatCaps[MOR::fmt_float16_c4] = caps;
		test::FloatVar("bt.SSRThresholdParentDistance").m_value = threshold;
		// This asks about the device alone, so it stays true in the third case although the tracer
		// falls back there.
		EXPECT_EQ(SSR::CanTraverseTileTree(), caps == 3);
		Record();
		const std::vector<TRenderPass*> passes = Passes();
		ASSERT_FALSE(passes.empty());
		ASSERT_NE(TracePass(), nullptr);
		const D3D12ComputePass& trace = *TracePass();
		std::vector<uint32_t> groups;
		std::vector<uint8_t> constants;
		DispatchShape(trace, groups, constants);
		ASSERT_GE(constants.size(), SSR::kTraceConstantsSize);
		// The tree is part of the constants even when the fallback tracer runs.
		EXPECT_EQ(std::memcmp(constants.data() + SSR::kTileTreeOffset, SSR::TileTree(), 2048), 0);
		const uint64_t variant = LoggedVariants(SSR::kTraceShader).front();
		if (tileTree) {
			// The counter is zeroed first.
			auto zero = std::find_if(passes.begin(), passes.end(), [&](TRenderPass* pass) {
				return pass->GetKind() == PassKindUpload &&
					   static_cast<D3D12UploadPass*>(pass)->m_destination.get() == counter.get();
			});
			ASSERT_NE(zero, passes.end());
			// Both sides are positions in the recorded order, so this checks that the upload comes
			// before the trace that uses the counter.
			EXPECT_LT(zero - passes.begin(),
					  std::find(passes.begin(), passes.end(), static_cast<const TRenderPass*>(&trace)) - passes.begin());
			const std::vector<uint8_t> zeros = UploadedBytes(counter.get());
			ASSERT_GE(zeros.size(), 4u);
			EXPECT_EQ(std::vector<uint8_t>(zeros.begin(), zeros.begin() + 4), std::vector<uint8_t>(4, 0));
			// The tile tracer's group count is not the texture's size, unlike the 960 x 540 of the
			// fallback.
			EXPECT_EQ(groups, (std::vector<uint32_t>{32, 32, 1}));
			EXPECT_EQ(variant & SSR::kTraceTracerMask, 0u);
		} else {
			EXPECT_TRUE(UploadedBytes(counter.get()).empty());
			EXPECT_EQ(groups, (std::vector<uint32_t>{960, 540, 1})); // handles without programs: 1 x 1 groups
			EXPECT_EQ(variant & SSR::kTraceTracerMask, SSR::kTraceFull16);
		}
		// The counter keeps its second output slot with both tracers, so the bindings don't depend
		// on the choice.
		EXPECT_EQ(trace.m_commands.m_unorderedAccess[1].m_resource.get(), counter.get());
	}
	// The capability is left at 3, so the refusal can only come from the device kind. The kind is
	// put back here because the fixture's own TearDown doesn't do it.
	m_device->m_kind = DeviceKindD3D11;
	m_device->m_formatCaps[MOR::fmt_float16_c4] = 3;
	EXPECT_FALSE(SSR::CanTraverseTileTree());
	m_device->m_kind = DeviceKindD3D12;
}

TEST_F(SsrRecord, HyperbolicDepthReadsTheDepthBufferAndSkipsThePyramid)
{
	test::IntVar("bt.SSRForceHyperbolicDepth").m_value = 1;
	SSR::UpdateTextures(false);
	Record();
	const std::vector<D3D12ComputePass*> passes = ComputePasses();
	ASSERT_FALSE(passes.empty());
	ASSERT_EQ(passes[0]->m_commands.m_shaderResources.size(), 6u);
	// No pyramid fill: the trace is the first compute pass and reads "#depth".
	EXPECT_EQ(passes[0]->m_commands.m_shaderResources[0].m_resource.get(), m_engine->m_depth.get());
	EXPECT_EQ(passes[0]->m_commands.m_shaderResources[1].m_resource.get(), m_engine->m_depth.get());
	// The mask limits the comparison to the low bits and leaves the choice of tracer out of it.
	EXPECT_EQ(LoggedVariants(SSR::kTraceShader).front() & 0xF, SSR::kTraceHyperbolicDepth);

	test::IntVar("bt.SSRForceHyperbolicDepth").m_value = 0;
	Record();
	// The pyramid's fill comes first; the trace reads it from the level of
	// the reflection's scale, and its level 0.
	ASSERT_NE(TracePass(), nullptr);
	EXPECT_NE(ComputePasses().front(), TracePass());
	const D3D12ComputePass& trace = *TracePass();
	EXPECT_EQ(trace.m_commands.m_shaderResources[0].m_resource.get(), GetHiZTexture().get());
	// The downsample coefficient is 2, so the reflection is 960 wide, which is mip 1 of a 1920
	// wide screen.
	EXPECT_EQ(trace.m_commands.m_shaderResources[0].m_firstMip, 1u);
	EXPECT_EQ(trace.m_commands.m_shaderResources[1].m_firstMip, 0u);
	EXPECT_EQ(trace.m_commands.m_shaderResources[1].m_mipCount, 1u);
}

TEST_F(SsrRecord, DenoisingAndCompositionPrograms)
{
	SSR::UpdateTextures(false);
	Record();
	std::vector<D3D12GraphicsPass*> graphics = test::GraphicsPassesOf(m_queue);
	ASSERT_EQ(graphics.size(), 1u) << "no denoise pass";
	// The trace wrote the reflection directly.
	EXPECT_EQ(TracePass()->m_commands.m_unorderedAccess[0].m_resource.get(), SSR::ReflectionTexture().get());
	// The composition is the last graphics pass and the only one while denoising is off. It draws
	// onto the screen.
	const D3D12GraphicsPass& apply = *graphics.back();
	EXPECT_EQ(apply.m_commands.m_renderTargets[0].m_resource.get(), m_engine->m_screen.get());
	EXPECT_EQ(apply.m_commands.m_shaderResources.size(), 13u);
	EXPECT_EQ(apply.m_commands.m_constantBuffers.size(), 3u);
	EXPECT_EQ(LoggedVariants(SSR::kApplyShader).back(), 0u);

	// Both textures exist whether denoising is on or off, so the setting can change without
	// another UpdateTextures.
	test::IntVar("bt.SSREnableDenoising").m_value = 1;
	test::IntVar("bt.SSRDebug").m_value = 1;
	Record();
	graphics = test::GraphicsPassesOf(m_queue);
	ASSERT_EQ(graphics.size(), 2u);
	EXPECT_EQ(graphics[0]->m_commands.m_renderTargets[0].m_resource.get(), SSR::ReflectionTexture().get());
	EXPECT_EQ(graphics[0]->m_commands.m_shaderResources[0].m_resource.get(), SSR::TraceTexture().get());
	// Denoising redirects the trace into its own texture, and the extra graphics pass then renders
	// that into the reflection. The blur and the composition go on using the reflection either
	// way.
	EXPECT_EQ(TracePass()->m_commands.m_unorderedAccess[0].m_resource.get(), SSR::TraceTexture().get());
	// The program index sits in the upper 32 bits of the logged value. It is 4 here, for debug
	// without obscurance, as ApplyProgramIndex gives it.
	EXPECT_EQ(LoggedVariants(SSR::kApplyShader).back(), 4ull << 32);

	// With ambient obscurance the composition reads it and picks program 5.
	test::IntVar("bt.EnableScreenSpaceAmbientObscurance").m_value = 1;
	// The obscurance texture has to exist before Record, since the composition binds it as input
	// 5.
	SAOUpdateResources(false);
	Record();
	EXPECT_EQ(LoggedVariants(SSR::kApplyShader).back(), 5ull << 32);
	EXPECT_EQ(test::GraphicsPassesOf(m_queue).back()->m_commands.m_shaderResources[5].m_resource.get(), SAOTexture().get());
}

} // namespace
