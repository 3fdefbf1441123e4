/*
 * Checks the object outline at three levels: its shader variants compile, script tables reach the
 * per-id records through the delayed calls, and the passes recorded on the null GPU have the right
 * steps, targets and inputs. The script and flood tests work on the one object that
 * GetContourOuter returns, so their fixtures release it when they end. The sizes in the id records
 * give m_maxSize, and that number decides how many flood passes are recorded. The flood tests call
 * Init first, then apply a size, then record.
 */
#include "BT/lighting/btContourOuter.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <cstring>
#include <vector>

#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/frame/btExecDelayed.h"
#include "BT/frame/btRenderQueue.h"
#include "BT/frame/btScene.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderRegistry.h"
#include "lua.hpp"
#include "tests/BT/frame/frameDeviceTestSupport.h"
#include "tests/BT/frame/renderQueueTestSupport.h"
#include "tests/BT/shaders/shaderCompileTestSupport.h"
#include "tests/VEX/script/scriptLibTestSupport.h"

namespace {

using BT::TContourOuter;

TEST(ContourOuterShader, EveryPassCompiles)
{
	BT::RunShaderSetProviders(BT::GetShaderRegistry());
	EXPECT_EQ(BT::GetShaderRegistry().Find(MOR::StrID(BT::kContourOuterShader)), BT::ContourOuterDefines());
	test::RegisterMiscRootSignatures();
	const std::string source = test::ReadContentShader(BT::kContourOuterShader);
	ASSERT_FALSE(source.empty());
	// The variant number is used directly as the first flag word, and an empty result means that
	// it compiled.
	for (uint64_t variant = 0; variant < 4; ++variant)
		EXPECT_EQ(test::CompileShaderVariant(BT::kContourOuterShader, source, {variant, 0}, BT::ContourOuterDefines()),
				  "")
			<< variant;
}

class ContourOuterScriptTest : public test::ScriptLibTest {
protected:
	ContourOuterScriptTest()
	{
		BT::RegisterContourOuterLua(L);
		BT::DropExecDelayed();
	}
	// Calls still queued are dropped before the release, so that none of them writes to the shared
	// object in a later test.
	~ContourOuterScriptTest() override
	{
		BT::DropExecDelayed();
		BT::GetContourOuter().Release();
	}
	// Runs what the script queued, without a GPU queue.
	static void RunDelayed()
	{
		// The flip hands over what the scripts have queued so far, and the run then executes it.
		// The records change even with a null queue.
		BT::FlipExecDelayed();
		BT::RunExecDelayed(nullptr);
	}
};

TEST_F(ContourOuterScriptTest, ParametersReachTheirSlotsWhenTheDelayedFunctionRuns)
{
	TContourOuter& contour = BT::GetContourOuter();
	RunCases({
		{"check(const.MaxContourOuterIDs == 14)", ""},
		{"check(SetContourOuterIDParams({[3] = {overlay = true}}) == nil)", ""},
	});
	EXPECT_EQ(contour.m_ids[3].overlay, 0u) << "not before the render side runs it";
	RunDelayed();
	EXPECT_EQ(contour.m_ids[3].overlay, 1u);
	// Fields left out of the script table are written as 0.
	EXPECT_EQ(contour.m_ids[3].size, 0u);
	EXPECT_EQ(contour.m_ids[3].color, 0u);
	EXPECT_EQ(contour.m_ids[3].period, 0.0f);
	EXPECT_EQ(contour.m_ids[3].curvepow, 0.0f);
	EXPECT_EQ(contour.m_maxSize, 0u);

	// period and curvepow are read as integers and divided by 1000: 1500 becomes 1.5, while 2.9 is
	// cut to 2 and becomes 0.002. The largest size among the stored ids is 5, as the 99 of id 16
	// is dropped.
	RunCases({
		{R"(SetContourOuterIDParams({[1] = {size = 5, color = 0xFF00FF00, overlay = 2, period = 1500, curvepow = 2.9},
		                             [2] = {size = 3, color = "red", overlay = "yes"}, [16] = {size = 99}}))",
		 ""},
	});
	RunDelayed();
	EXPECT_EQ(contour.m_ids[1].size, 5u);
	EXPECT_EQ(contour.m_ids[1].color, 0xFF00FF00u);
	EXPECT_EQ(contour.m_ids[1].overlay, 2u);
	EXPECT_FLOAT_EQ(contour.m_ids[1].period, 1.5f);
	EXPECT_FLOAT_EQ(contour.m_ids[1].curvepow, 0.002f) << "the integer part of 2.9";
	EXPECT_EQ(contour.m_ids[2].color, 0u) << "a field of another type stays 0";
	EXPECT_EQ(contour.m_ids[2].overlay, 0u);
	EXPECT_EQ(contour.m_maxSize, 5u) << "id 16 has no slot";

	// The maximum is worked out again from the records, so it can also fall, here from 5 to 0.
	RunCases({{"SetContourOuterIDParams({[1] = {size = 0}, [2] = {size = 0}})", ""}});
	RunDelayed();
	EXPECT_EQ(contour.m_maxSize, 0u);
	EXPECT_EQ(contour.m_ids[1].color, 0u) << "each entry replaces the whole record";
}

TEST_F(ContourOuterScriptTest, BadArgumentsReportAndReturnNil)
{
	// Comparing with nil cannot tell a returned nil from no value, so select('#') counts them: a
	// refused call returns one nil, an accepted one returns nothing.
	RunCases({
		{"check(select('#', SetContourOuterIDParams({}, 1)) == 1)",
		 "BT::TContourOuter::SetIDParams: Invalid Number of Arguments"},
		{"check(SetContourOuterIDParams({}, 1) == nil)", "BT::TContourOuter::SetIDParams: Invalid Number of Arguments"},
		{"check(SetContourOuterIDParams() == nil)", "BT::TContourOuter::SetIDParams: Invalid Number of Arguments"},
		{"check(SetContourOuterIDParams(5) == nil)", "BT::TContourOuter::SetIDParams: Expected table"},
		{"check(select('#', SetContourOuterIDParams({})) == 0)", ""},
	});
	EXPECT_FALSE(BT::ExecDelayedPending()) << "nothing read, nothing queued";
	// A pair that is not (number, table) ends the reading.
	RunCases({{"SetContourOuterIDParams({[1] = {size = 4}, x = {size = 9}})", ""}});
	// Lua does not fix the order in which a table is walked. If x comes first, id 1 is not read
	// and the maximum stays 0; otherwise it is 4. The 9 must not arrive in either order.
	RunDelayed();
	EXPECT_LE(BT::GetContourOuter().m_maxSize, 4u);
}

// The flood on the null GPU: a 320 x 180 id texture, its two ping-pong targets.
class ContourOuterFloodTest : public test::FrameDeviceTest {
protected:
	void SetUp() override
	{
		FrameDeviceTest::SetUp();
		if (HasFatalFailure())
			return;
		m_result = Texture(MOR::fmt_float16_c2, BT::GFXResourceFlagUsageUAV, 320, 180);
		m_scratch = Texture(MOR::fmt_float16_c2, BT::GFXResourceFlagUsageUAV, 320, 180);
		// Init creates the parameter buffer that ApplyIdParams uploads into.
		BT::GetContourOuter().Init();
	}
	void TearDown() override
	{
		BT::GetContourOuter().Release();
		// Release is followed by switching the effect on again, since one test turns it off and
		// the object is shared.
		BT::GetContourOuter().m_enabled.store(1);
		m_result.reset();
		m_scratch.reset();
		FrameDeviceTest::TearDown();
	}
	// Writes the record of id 1 directly, without a script or a delayed call. The other ids keep
	// size 0, so this size is the maximum. The queue is emptied first so that it holds just this
	// upload.
	void SetMaxSize(uint32_t size)
	{
		TContourOuter::IdEntry entry;
		entry.id = 1;
		entry.record.size = size;
		m_queue.m_items.clear();
		BT::GetContourOuter().ApplyIdParams({entry}, &m_queue);
	}
	// The step and the written target of each flood pass.
	std::vector<std::pair<uint32_t, BT::GFXResource*>> Flood()
	{
		// Removes the upload left by SetMaxSize, so that a flood that records nothing leaves the
		// queue empty.
		m_queue.m_items.clear();
		BT::GetContourOuter().RecordJumpFlood(m_queue, m_engine->m_mainView->scene.get(), m_engine->m_depth.get(),
											  m_result.get(), m_scratch.get(), 0x80);
		std::vector<std::pair<uint32_t, BT::GFXResource*>> passes;
		for (BT::D3D12ComputePass* pass : ComputePasses()) {
			std::vector<uint32_t> groups;
			std::vector<uint8_t> bytes;
			DispatchShape(*pass, groups, bytes);
			// The step is the first constant. It stays 0 without constants, which matches no
			// expected pass.
			uint32_t step = 0;
			if (bytes.size() >= 4)
				std::memcpy(&step, bytes.data(), 4);
			EXPECT_EQ(groups, (std::vector<uint32_t>{320, 180, 1})) << "groups of one thread before compiling";
			passes.emplace_back(step, pass->m_commands.m_unorderedAccess.at(0).m_resource.get());
		}
		return passes;
	}

	MOR::RCPtr<BT::GFXResource> m_result, m_scratch;
};

TEST_F(ContourOuterFloodTest, TheLastPassAlwaysWritesTheResult)
{
	using Passes = std::vector<std::pair<uint32_t, BT::GFXResource*>>;
	BT::GFXResource* result = m_result.get();
	BT::GFXResource* scratch = m_scratch.get();
	ASSERT_NE(BT::GetContourOuter().m_paramsBuffer, nullptr);
	EXPECT_EQ(BT::GetContourOuter().m_paramsBuffer->m_desc.BufferSize(), 512u);

	SetMaxSize(1);
	EXPECT_EQ(UploadedBytes(BT::GetContourOuter().m_paramsBuffer.get()).size(), 512u);
	EXPECT_EQ(Flood(), (Passes{{1, result}}));
	// The first step is the size rounded up to a power of two, and each pass halves it: 5 gives 8,
	// 4, 2, 1. The targets alternate and the last must be the result, so an even number of passes
	// starts in the scratch texture and an odd number in the result.
	SetMaxSize(5);
	EXPECT_EQ(Flood(), (Passes{{8, scratch}, {4, result}, {2, scratch}, {1, result}}));
	SetMaxSize(8);
	EXPECT_EQ(Flood().size(), 4u) << "widths up to 8 take four passes";
	// With no outline to draw there must be no pass of any kind, uploads included.
	SetMaxSize(0);
	EXPECT_TRUE(Flood().empty());
	EXPECT_TRUE(m_queue.m_items.empty());

	SetMaxSize(2);
	// The size is still 2 here, so the switch alone stops the flood.
	BT::GetContourOuter().m_enabled.store(0);
	EXPECT_TRUE(Flood().empty());
}

TEST_F(ContourOuterFloodTest, TheOutlineIsDrawnOnlyAfterContourObjectsWereDrawn)
{
	SetMaxSize(3);
	BT::TMainScene& scene = *m_engine->m_mainView->scene;
	const MOR::RCPtr<BT::GFXResource> target = Texture(MOR::fmt_float16_c4, BT::GFXResourceFlagUsageRTV, 320, 180);
	m_queue.m_items.clear();
	// The scene's contour queue is empty at this point, so nothing is recorded although a size is
	// set.
	BT::GetContourOuter().RecordApply(m_queue, &scene, m_engine->m_depth.get(), m_result.get(), target.get(), nullptr);
	EXPECT_TRUE(m_queue.m_items.empty());

	test::FakeRenderOp op(16, 16);
	BT::ProgramHandle program;
	// One item in the contour queue is enough for the outline pass to be recorded.
	scene.queues[BT::TMainScene::kContourOuterQueue]->AddItem(test::MakeItem(&op, &program, 1.0f), 1);
	BT::GetContourOuter().RecordApply(m_queue, &scene, m_engine->m_depth.get(), m_result.get(), target.get(), nullptr);
	ASSERT_EQ(m_queue.m_items.size(), 1u);
	auto* pass = dynamic_cast<BT::D3D12GraphicsPass*>(std::get<MOR::RCPtr<BT::TRenderPass>>(m_queue.m_items[0]).get());
	ASSERT_NE(pass, nullptr);
	const BT::D3D12CommandRecorder& commands = pass->m_commands;
	// The three target slots are bound even without an upscaler. The masks keep slots 1 and 2,
	// which are then null.
	ASSERT_EQ(commands.m_renderTargets.size(), 3u);
	EXPECT_EQ(commands.m_renderTargets[0].m_resource, target);
	EXPECT_EQ(commands.m_renderTargets[1].m_resource, nullptr) << "no upscaler, no masks";
	ASSERT_EQ(commands.m_shaderResources.size(), 3u);
	EXPECT_EQ(commands.m_shaderResources[0].m_resource, m_result);
	EXPECT_EQ(commands.m_shaderResources[1].m_format, MOR::fmt_uint8_c1) << "the stencil ids";
	// The stencil ids are read as a shader resource, and nothing is bound as depth-stencil in the
	// same pass.
	EXPECT_TRUE(commands.m_depthStencils.empty());

	// With an upscaler the outline also marks its masks.
	struct MaskUpscaler final : BT::TemporalUpscaler {
		// The outline pass reads the mask textures and does not need any upscaling, so the body
		// can stay empty.
		void Dispatch(BT::TSubmissionRecorder*, const uint8_t*, const BT::TemporalDispatchParams&) override {}
	};
	auto upscaler = std::make_unique<MaskUpscaler>();
	upscaler->m_reactiveMask = Texture(MOR::fmt_unorm8_c1, BT::GFXResourceFlagUsageRTV, 320, 180);
	upscaler->m_transparentMask = Texture(MOR::fmt_unorm8_c1, BT::GFXResourceFlagUsageRTV, 320, 180);
	// The engine's reset below destroys the upscaler, so the masks are referenced here first for
	// the comparisons at the end.
	const MOR::RCPtr<BT::GFXResource> reactive = upscaler->m_reactiveMask, transparent = upscaler->m_transparentMask;
	m_engine->m_upscaler = std::move(upscaler);
	m_queue.m_items.clear();
	BT::GetContourOuter().RecordApply(m_queue, &scene, m_engine->m_depth.get(), m_result.get(), target.get(), nullptr);
	// Taken off the engine before the assertions, because a failed ASSERT leaves the function at
	// once and would otherwise keep it installed.
	m_engine->m_upscaler.reset();
	ASSERT_EQ(m_queue.m_items.size(), 1u);
	auto* masked = dynamic_cast<BT::D3D12GraphicsPass*>(std::get<MOR::RCPtr<BT::TRenderPass>>(m_queue.m_items[0]).get());
	ASSERT_NE(masked, nullptr);
	ASSERT_EQ(masked->m_commands.m_renderTargets.size(), 3u);
	EXPECT_EQ(masked->m_commands.m_renderTargets[1].m_resource, reactive);
	EXPECT_EQ(masked->m_commands.m_renderTargets[2].m_resource, transparent);
}

} // namespace
