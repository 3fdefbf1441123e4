/*
 * Checks how a frame's settings and main view are derived and which passes they put on the queue.
 * Two pure calculations, the particle spawn scale and the viewport rectangle, are tested from
 * tables. The other tests run a render engine on the null GPU, with the feature hooks replaced by
 * ones that write their names to a shared log. A test sets a view or a setting, calls the engine's
 * preparation, settings or recording step, and then reads the log, the queued passes or the
 * scene's constant block. The steps find the engine, views and hooks through globals, so the
 * fixture saves or clears these and puts them back.
 */
#include "BT/frame/btFrameSettings.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BT/device/reCommandRecorder-d3d12.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btFrameUtils.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "BT/shaders/reShaderEnv.h"
#include "VEX/world/geViews.h"
#include "tests/BT/device/deviceTestSupport.h"
#include "BT/device/reSubmissionPasses-d3d12.h"

namespace {

// The scale is budget x 4096 / count, rounded to nearest and held at 4096 while the count is
// within the budget: 1500 x 4096 / 2000 = 3072. A count of 0 must give the full scale without
// dividing.
TEST(FrameSettings, TheParticleSpawnScaleShrinksToTheBudgetWithoutOverflowing)
{
	struct Case {
		int64_t budget, count;
		int32_t scale;
	} cases[] = {
		{1500, 2000, 3072}, {1500, 1000, 4096}, {1500, 1500, 4096}, {1500, 0, 4096},
		{1000, 3000, 1365},                          // 1365.33 rounds down
		{2, 3, 2731},                                // 2730.67 rounds up
		{2'000'000'000, 2'100'000'000, 3901},        // budget x 4096 needs 64 bits
		{0, 10, 0},
	};
	for (const Case& c : cases)
		EXPECT_EQ(BT::ComputeParticleSpawnScale(c.budget, c.count), c.scale) << c.budget << " / " << c.count;
}

// The rectangle is left, top, right and bottom as fractions of the target, so 0.25 of 1920 gives
// 480. One inverted axis is enough to replace the whole rectangle. The 3 x 5 case pins halves to
// round up: rounding to even would turn 2.5 into 2.
TEST(FrameSettings, TheViewportRoundsToPixelsAndAnInvertedRectangleCoversTheTarget)
{
	struct Case {
		std::array<float, 4> rect;
		int32_t width, height;
		std::array<int32_t, 4> pixels;
	} cases[] = {
		{{0, 0, 1, 1}, 1920, 1080, {0, 0, 1920, 1080}},
		{{0.25f, 0.5f, 0.75f, 1}, 1920, 1080, {480, 540, 1440, 1080}},
		{{0.9f, 0, 0.1f, 1}, 1920, 1080, {0, 0, 1920, 1080}},
		{{0, 0.9f, 1, 0.1f}, 1920, 1080, {0, 0, 1920, 1080}},
		{{0.5f, 0.5f, 1, 1}, 3, 5, {2, 3, 3, 5}}, // 1.5 and 2.5 round up
	};
	for (const Case& c : cases) {
		const float rect[4] = {c.rect[0], c.rect[1], c.rect[2], c.rect[3]};
		int32_t out[4];
		BT::ComputeViewportRect(rect, c.width, c.height, out);
		EXPECT_EQ((std::array<int32_t, 4>{out[0], out[1], out[2], out[3]}), c.pixels) << c.rect[0] << " " << c.rect[2];
	}
}

// --- The main view on the null GPU ------------------------------------------------

// What the feature hooks were asked for, in order.
std::vector<std::string> s_frameCalls;

// A current engine on the null GPU that renders 1920 x 1080 and has
// "#depth" and "#screen", one view, and feature hooks that note their calls.
class MainViewTest : public test::DeviceTest {
protected:
	void SetUp() override
	{
		DeviceTest::SetUp();
		ASSERT_NE(MakeDevice(), nullptr);
		m_savedViews = VEX::g_ViewSet;
		// The engine reads its view through this global, so it points at the fixture's own set
		// until TearDown restores the saved one.
		VEX::g_ViewSet = &m_views;
		m_views.m_viewCount = 1;
		m_views.m_views[0].m_camera.m_transform.m_translation = {0, 0, 10};
		m_engine = std::make_unique<BT::RenderEngine>();
		m_engine->m_device = m_device;
		m_engine->m_renderWidth = 1920;
		m_engine->m_renderHeight = 1080;
		// The settings and recording steps take just the queue and reach the engine through this
		// global.
		BT::g_RenderEngine.store(m_engine.get());
		m_queue.m_graph = m_device->m_graph.get();
		// Saved before the reference below starts to overwrite the global table.
		m_savedFeatures = BT::g_FrameFeatures;
		s_frameCalls.clear();
		BT::FrameFeatures& f = BT::g_FrameFeatures;
		f.m_setExternalRegister = [](const char* name, BT::GFXResource*) { s_frameCalls.push_back(name); };
		f.m_buildPostProcess = [] { s_frameCalls.push_back("build"); };
		// With this hook answering no, a "build" in the log comes from the first set-up or from
		// the engine's dirty mark.
		f.m_postProcessRebuildWanted = [] { return false; };
		f.m_recordRainMainScene = [](BT::TSubmissionQueue&, int32_t, int32_t) { s_frameCalls.push_back("rain"); };
		f.m_prepareSky = [](BT::TSubmissionQueue&) { s_frameCalls.push_back("sky prepare"); };
		f.m_recordDeferredShading = [](BT::TSubmissionQueue&) { s_frameCalls.push_back("deferred"); };
		f.m_recordClusteredLights = [](BT::TSubmissionQueue&) { s_frameCalls.push_back("lights"); };
		f.m_drawSky = [](BT::TSubmissionQueue&) { s_frameCalls.push_back("sky"); };
		f.m_recordScreenSpaceReflections = [](BT::TSubmissionQueue&) { s_frameCalls.push_back("reflections"); };
		f.m_recordPreciseSelection = [](BT::TSubmissionQueue&) { s_frameCalls.push_back("selection"); };
		// Made with the hooks faked, so no module keeps the targets past the device.
		ASSERT_TRUE(m_engine->UpdateRenderTargets());
		// Making the targets can itself call the hooks, so the log is emptied for the test to see
		// just its own calls.
		s_frameCalls.clear();
	}
	void TearDown() override
	{
		// The queue is a member and outlives TearDown, so its passes, which hold references to
		// resources, are dropped while the device still exists.
		m_queue.m_items.clear();
		BT::g_FrameFeatures = m_savedFeatures;
		BT::g_RenderEngine.store(nullptr);
		// The device is the fixture's: the engine only drops its resources.
		m_engine->m_device = nullptr;
		// The engine goes before the base TearDown, as its resources belong to the fixture's
		// device.
		m_engine.reset();
		VEX::g_ViewSet = m_savedViews;
		DeviceTest::TearDown();
	}

	// The queue's passes of a kind, in order.
	template <class Pass>
	std::vector<Pass*> Passes() const
	{
		// The cast also matches derived classes, so asking for a base pass type finds its platform
		// versions. The pointers are borrowed and last as long as the queue's items.
		std::vector<Pass*> passes;
		for (const BT::QueueItem& item : m_queue.m_items)
			if (const auto* pass = std::get_if<MOR::RCPtr<BT::TRenderPass>>(&item))
				if (auto* made = dynamic_cast<Pass*>(pass->get()))
					passes.push_back(made);
		return passes;
	}
	static std::array<int32_t, 2> Size(const BT::GFXResource* texture)
	{
		return {int32_t(texture->m_desc.m_extent[0]), int32_t(texture->m_desc.m_extent[1])};
	}

	VEX::ViewSet m_views;
	VEX::ViewSet* m_savedViews = nullptr;
	std::unique_ptr<BT::RenderEngine> m_engine;
	BT::D3D12SubmissionQueue m_queue;
	BT::FrameFeatures m_savedFeatures;
};

// The setting is a percentage of the render size and applies to colour alone: 50 gives 960 x 540
// and 25 gives 480 x 270, while depth stays at 1920 x 1080.
TEST_F(MainViewTest, TheRefractionTargetsFollowTheirSizeSetting)
{
	test::ScopedVar size(BT::RefractionRenderTargetSize, int64_t(50));
	m_engine->UpdateRefractionTargets(true);
	ASSERT_NE(m_engine->m_refractionColor, nullptr);
	ASSERT_NE(m_engine->m_refractionDepth, nullptr);
	EXPECT_EQ(Size(m_engine->m_refractionColor.get()), (std::array<int32_t, 2>{960, 540}));
	EXPECT_EQ(Size(m_engine->m_refractionDepth.get()), (std::array<int32_t, 2>{1920, 1080}));
	EXPECT_EQ(m_engine->m_refractionDepth->m_desc.m_format, m_device->m_depthFormat);

	BT::GFXResource* before = m_engine->m_refractionColor.get();
	// The mark is cleared by hand so that the next call meets an unchanged setting.
	BT::RefractionRenderTargetSize.m_changed = false;
	m_engine->UpdateRefractionTargets(false);
	EXPECT_EQ(m_engine->m_refractionColor.get(), before) << "an unchanged setting keeps the targets";

	BT::RefractionRenderTargetSize.Set(25);
	m_engine->UpdateRefractionTargets(false);
	// The update consumes the mark; if it stayed set, later calls would take the setting as
	// changed again.
	EXPECT_FALSE(BT::RefractionRenderTargetSize.m_changed);
	EXPECT_EQ(Size(m_engine->m_refractionColor.get()), (std::array<int32_t, 2>{480, 270}));
	EXPECT_EQ(Size(m_engine->m_refractionDepth.get()), (std::array<int32_t, 2>{1920, 1080}));
}

// The view's 1000 x 500 pixels shrink to 500 x 250 texels by a compute dispatch, and depth, whose
// target has full size, is copied as it is.
TEST_F(MainViewTest, TheSceneColourCopyBlitsTheViewIntoTheRefractionTarget)
{
	test::ScopedVar size(BT::RefractionRenderTargetSize, int64_t(50));
	m_engine->UpdateRefractionTargets(true);
	const int32_t rect[4] = {200, 100, 1200, 600}; // 1000 x 500
	// Written directly, so the test does not depend on the view's preparation to give this
	// rectangle.
	std::memcpy(m_engine->m_viewportRect, rect, sizeof rect);
	m_engine->CopyMainSceneColor(m_queue);

	const std::vector<BT::D3D12ComputePass*> blits = Passes<BT::D3D12ComputePass>();
	ASSERT_EQ(blits.size(), 1u);
	const BT::D3D12CommandRecorder& commands = blits[0]->m_commands;
	ASSERT_EQ(commands.m_unorderedAccess.size(), 1u);
	EXPECT_EQ(commands.m_unorderedAccess[0].m_resource.get(), m_engine->m_refractionColor.get());
	ASSERT_EQ(commands.m_shaderResources.size(), 1u);
	EXPECT_EQ(commands.m_shaderResources[0].m_resource.get(), m_engine->m_screen.get());
	BT::GFXResource* constants = nullptr;
	std::vector<uint32_t> dispatch;
	for (const BT::TCommand& command : commands.m_commands) {
		if (command.m_kind == BT::CommandDispatch)
			dispatch.assign(command.m_values, command.m_values + 3);
		if (command.m_kind == BT::CommandSetRootConstantBuffer)
			constants = command.m_rootBuffer.m_resource;
	}
	// Group counts round up, so that the partly filled last groups are run too: 500 / 32 = 15.6
	// gives 16 and 250 / 32 = 7.8 gives 8.
	EXPECT_EQ(dispatch, (std::vector<uint32_t>{16, 8, 1})) << "500 x 250 texels in groups of 32";

	const std::vector<BT::TMemCopyPass*> copies = Passes<BT::TMemCopyPass>();
	ASSERT_FALSE(copies.empty());
	EXPECT_EQ(copies.back()->m_destination.m_resource.get(), m_engine->m_refractionDepth.get());
	EXPECT_EQ(copies.back()->m_source.m_resource.get(), m_engine->m_depth.get());

	// The constant block as the GPU receives it: the half-size rectangle and
	// the source coordinates of its first texel and of each step.
	ASSERT_NE(constants, nullptr);
	std::vector<uint8_t> bytes;
	// The constant buffer is found as the destination of its upload, and its bytes are read from
	// that upload's staging memory.
	for (BT::D3D12UploadPass* upload : Passes<BT::D3D12UploadPass>())
		if (upload->m_destination.get() == constants && upload->m_staging && upload->m_staging->m_deviceData)
			bytes = platform::nullgpu::ResourceBytesOf(upload->m_staging->m_deviceData->m_resource);
	// The block starts with four integers and four floats, 16 bytes each.
	ASSERT_GE(bytes.size(), 32u);
	int32_t box[4];
	float uv[4];
	std::memcpy(box, bytes.data(), 16);
	std::memcpy(uv, bytes.data() + 16, 16);
	EXPECT_EQ((std::array<int32_t, 4>{box[0], box[1], box[2], box[3]}), (std::array<int32_t, 4>{100, 50, 600, 300}));
	EXPECT_FLOAT_EQ(uv[2], 1 / 960.0f);
	EXPECT_FLOAT_EQ(uv[3], 1 / 540.0f);
	// The half texel aims at the centre of the first target texel: (100 + 0.5) / 960 = 0.1046875.
	// Without it the samples would lie on texel edges.
	EXPECT_FLOAT_EQ(uv[0], 200 / 1920.0f + 0.5f / 960);
	EXPECT_FLOAT_EQ(uv[1], 100 / 1080.0f + 0.5f / 540);
}

// The back buffer is registered on each settings step while post-processing is on, but the set-up
// is built once and then again when marked dirty.
TEST_F(MainViewTest, WithoutPostProcessingTheBackBufferIsNotBound)
{
	test::ScopedVar postprocess(BT::EnablePostprocess, int64_t(0));
	BT::UpdateFrameSettings(m_queue);
	EXPECT_EQ(s_frameCalls, std::vector<std::string>{});

	// The value is written directly; the scoped variable above still restores the setting at the
	// end of the test.
	BT::EnablePostprocess.m_value = 1;
	BT::UpdateFrameSettings(m_queue);
	BT::UpdateFrameSettings(m_queue);
	EXPECT_EQ(s_frameCalls, (std::vector<std::string>{"#BackBuffer", "build", "#BackBuffer"}))
		<< "the set-up is built the first time only";
	s_frameCalls.clear();
	m_engine->m_postProcessDirty = true;
	BT::UpdateFrameSettings(m_queue);
	EXPECT_EQ(s_frameCalls, (std::vector<std::string>{"#BackBuffer", "build"}));
}

// The hooks log the order in which the scene calls them. The full list is compared, so a missing,
// extra or swapped step fails, and "selection" must be absent until its flag is set.
TEST_F(MainViewTest, TheMainSceneRecordsItsPassesInOrder)
{
	// The engine owns the view; it must be initialised before use, since the recording and the
	// lines below reach the scene through it.
	BT::InitMainView(*(m_engine->m_mainView = std::make_unique<BT::TMainView>()));
	m_engine->m_refractionColor.reset();
	BT::RecordMainScene(m_queue);
	EXPECT_EQ(s_frameCalls, (std::vector<std::string>{"rain", "sky prepare", "deferred", "lights", "sky", "reflections"}));
	ASSERT_FALSE(Passes<BT::TClearPass>().empty());
	EXPECT_EQ(Passes<BT::TClearPass>()[0]->Target(), m_engine->m_depth.get()) << "the depth target is cleared first";

	s_frameCalls.clear();
	m_engine->m_mainView->scene->flags |= BT::kScenePreciseSelection;
	BT::RecordMainScene(m_queue);
	EXPECT_EQ(s_frameCalls.back(), "selection");
}

// Preparing the view also consumes what gathered since the last frame: the particle count returns
// to 0 and the pending invalidation moves into the frame's own.
TEST_F(MainViewTest, PreparingTheViewTakesItsRectangleCameraAndParticleBudget)
{
	BT::InitMainView(*(m_engine->m_mainView = std::make_unique<BT::TMainView>()));
	const float inverted[4] = {0.9f, 0, 0.1f, 1};
	std::memcpy(m_views.m_views[0].m_viewport, inverted, sizeof inverted);
	test::ScopedVar target(BT::TargetParticles, int64_t(1500));
	m_engine->m_viewParticleCount = 2000;
	// The lowest 16 bits name classes (0x1), the next 16 classes to re-create (0x2) and the upper
	// 32 the state (0x5). A class to re-create also counts as invalidated, so the frame's classes
	// become 0x1 | 0x2 = 0x3.
	m_engine->Invalidate(0x0000000500020001ull);
	m_engine->PrepareMainView();

	EXPECT_EQ((std::array<int32_t, 4>{m_engine->m_viewportRect[0], m_engine->m_viewportRect[1],
									  m_engine->m_viewportRect[2], m_engine->m_viewportRect[3]}),
			  (std::array<int32_t, 4>{0, 0, 1920, 1080}))
		<< "an inverted rectangle renders the full target";
	// Three minima come first, then three maxima, with a depth range of 0 to 1.
	const int32_t* box = m_engine->m_mainView->viewRect;
	EXPECT_EQ((std::array<int32_t, 6>{box[0], box[1], box[2], box[3], box[4], box[5]}),
			  (std::array<int32_t, 6>{0, 0, 0, 1920, 1080, 1}))
		<< "the scene passes' viewport";
	EXPECT_EQ(m_engine->m_particleSpawnScale.load(), 3072);
	EXPECT_EQ(m_engine->m_viewParticleCount.load(), 0);
	EXPECT_EQ(m_engine->m_frameInvalidation.m_classes, 0x3);
	EXPECT_EQ(m_engine->m_frameInvalidation.m_recreate, 0x2);
	EXPECT_EQ(m_engine->m_frameInvalidation.m_state, 0x5u);
	const BT::TMainScene& scene = *m_engine->m_mainView->scene;
	EXPECT_EQ(scene.flags & 0xFF, BT::kSceneMain | BT::kSceneMainView | BT::kSceneGathered);
	EXPECT_EQ(scene.camera.GetEye().z, 10.0f);
	// The setting holds thousandths of the camera's unit.
	EXPECT_FLOAT_EQ(scene.camera.m_near, float(BT::NearZ.m_value) * 0.001f);

	// The first preparation zeroed the count, so it is set again, now below the budget of 1500,
	// and the scale returns to 4096.
	m_engine->m_viewParticleCount = 1000;
	m_engine->PrepareMainView();
	EXPECT_EQ(m_engine->m_particleSpawnScale.load(), 4096);
}

// Targets the view's preparation re-created still reach the frame's
// settings step, once.
TEST_F(MainViewTest, ATargetSizeChangeReachesTheSettingsStepOnce)
{
	BT::InitMainView(*(m_engine->m_mainView = std::make_unique<BT::TMainView>()));
	// Static so that the hook can reach it without a capture, and cleared because its contents
	// would survive a repeated run of the test.
	static std::vector<bool> s_changes;
	s_changes.clear();
	BT::g_FrameFeatures.m_updateDeferredShading = [](bool changed) { s_changes.push_back(changed); };
	// The targets were made at 1920, so this makes the preparation re-create them. The first
	// settings step then reports the change and the second does not.
	m_engine->m_renderWidth = 960;
	m_engine->PrepareMainView();
	BT::UpdateFrameSettings(m_queue);
	BT::UpdateFrameSettings(m_queue);
	EXPECT_EQ(s_changes, (std::vector<bool>{true, false}));
}

// An upscaler that only holds its sizes and frame counter.
class MainViewUpscaler final : public BT::TemporalUpscaler {
public:
	void Dispatch(BT::TSubmissionRecorder*, const uint8_t*, const BT::TemporalDispatchParams&) override {}
};

// A member of the main scene's view constant block as floats.
std::vector<float> MainViewConstant(const BT::TMainScene& scene, const char* member)
{
	// The member is found by name in the layout. An unknown name gives an empty vector, so a
	// comparison with real values fails instead of reading a wrong offset.
	const BT::ConstantSlot* slot = BT::ViewConstantLayout.Find(MOR::StrID(member).m_id);
	if (!slot)
		return {};
	std::vector<float> values(size_t(slot->m_size) / 4);
	std::memcpy(values.data(), scene.sceneConstants + slot->m_offset, size_t(slot->m_size));
	return values;
}

// The 16 floats in memory order, to compare with a matrix member of the constant block without
// converting it.
std::vector<float> MainViewMatrixFloats(const MOR::Matrix4& m) { return {&m.m[0][0], &m.m[0][0] + 16}; }

// Three preparations run in turn: one without an upscaler, then two with it. Each of the later
// ones must carry the values of the one before as its motion members.
TEST_F(MainViewTest, TheViewConstantsCarryTheCameraAndWithAnUpscalerTheLastFramesToo)
{
	BT::InitMainView(*(m_engine->m_mainView = std::make_unique<BT::TMainView>()));
	const BT::TMainScene& scene = *m_engine->m_mainView->scene;
	m_engine->PrepareMainView();
	MOR::Matrix4 viewProjection, product;
	// Projection times view, in that order; the constant must match this product exactly.
	MOR::Matrix4x4Product(viewProjection, scene.camera.m_projection, scene.camera.m_view);
	EXPECT_EQ(MainViewConstant(scene, "ViewProjection"), MainViewMatrixFloats(viewProjection));
	EXPECT_EQ(MainViewConstant(scene, "View"), MainViewMatrixFloats(scene.camera.m_view));
	const std::vector<float> inverse = MainViewConstant(scene, "ViewProjectionInverse");
	MOR::Matrix4 inverseMatrix;
	std::memcpy(&inverseMatrix, inverse.data(), sizeof inverseMatrix);
	// The inverse is checked by its effect: multiplied with the matrix it must give the identity
	// within 1e-4, which leaves room for rounding.
	MOR::Matrix4x4Product(product, viewProjection, inverseMatrix);
	for (int r = 0; r < 4; ++r)
		for (int c = 0; c < 4; ++c)
			EXPECT_NEAR(product.m[r][c], r == c ? 1.0f : 0.0f, 1e-4f) << r << " " << c;
	EXPECT_EQ(MainViewConstant(scene, "EyePosWorld"), (std::vector<float>{0, 0, 10}));
	EXPECT_EQ(MainViewConstant(scene, "EyeAt"), (std::vector<float>{0, 0, 1})) << "the forward axis";
	EXPECT_EQ(MainViewConstant(scene, "RTSize"), (std::vector<float>{1920, 1080}));
	EXPECT_EQ(MainViewConstant(scene, "JitterOffset"), (std::vector<float>{0, 0})) << "no upscaler, no jitter";
	EXPECT_EQ(MainViewConstant(scene, "ViewProjectionMotion"), std::vector<float>(16, 0.0f))
		<< "no upscaler, no motion";

	// With an upscaler the camera jitters along the Halton points (frame
	// counter 1: 1/4, 2/3; then 3/4, 1/9), in pixels from the texel centre,
	// and the motion members take the last frame's values.
	auto upscaler = std::make_unique<MainViewUpscaler>();
	upscaler->CreateContext(1920, 1080, 1920, 1080);
	upscaler->m_frameCounter = 1;
	// Taken before the move below empties the pointer; the object itself lives on in the engine.
	MainViewUpscaler& counted = *upscaler;
	m_engine->m_upscaler = std::move(upscaler);
	// The camera moves by 1 so that this frame's eye and matrices differ from the last ones and a
	// mix-up would show.
	m_views.m_views[0].m_camera.m_transform.m_translation = {1, 0, 10};
	m_engine->PrepareMainView();
	// Kept as a copy, since the next preparation overwrites the constant block and must report
	// this matrix as its motion matrix.
	const std::vector<float> firstViewProjection = MainViewConstant(scene, "ViewProjection");
	EXPECT_EQ(MainViewConstant(scene, "ViewProjectionMotion"), MainViewMatrixFloats(viewProjection));
	EXPECT_EQ(MainViewConstant(scene, "EyePosWorldMotion"), (std::vector<float>{0, 0, 10}));
	EXPECT_EQ(MainViewConstant(scene, "EyePosWorld"), (std::vector<float>{1, 0, 10}));
	const std::vector<float> first = MainViewConstant(scene, "JitterOffset");
	ASSERT_EQ(first.size(), 2u);
	EXPECT_NEAR(first[0], 0.25f - 0.5f, 1e-4f);
	EXPECT_NEAR(first[1], 2 / 3.0f - 0.5f, 1e-4f);

	// The counter is advanced by hand, because this upscaler's Dispatch does nothing.
	counted.m_frameCounter = 2;
	m_engine->PrepareMainView();
	EXPECT_EQ(MainViewConstant(scene, "ViewProjectionMotion"), firstViewProjection);
	EXPECT_EQ(MainViewConstant(scene, "JitterOffsetMotion"), first);
	const std::vector<float> second = MainViewConstant(scene, "JitterOffset");
	EXPECT_NEAR(second[0], 0.75f - 0.5f, 1e-4f);
	EXPECT_NEAR(second[1], 1 / 9.0f - 0.5f, 1e-4f);
	const std::vector<float> cancel = MainViewConstant(scene, "JitterCancel");
	// The change of jitter since the last frame, in fractions of the render size: (0.25 - -0.25) /
	// 1920 across, and (-0.389 - 0.167) / 1080 down.
	EXPECT_FLOAT_EQ(cancel[0], (second[0] - first[0]) / 1920);
	EXPECT_FLOAT_EQ(cancel[1], (second[1] - first[1]) / 1080);
}

} // namespace
