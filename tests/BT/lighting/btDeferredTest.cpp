/*
 * Tests the deferred renderer from its helper meshes and shader keys up to the passes it records
 * on the null device. The settings are global script variables: a test writes them, the renderer
 * reads them while it builds keys or records, and they have to be put back for later tests.
 * Recording follows a fixed path, in which Init makes the meshes and constants, Update makes the
 * G-buffers, and Record adds the scene queues' passes and then the lighting. Marker passes in the
 * scene queues and lookups in a shader cache show what Record did.
 */
#include "BT/lighting/btDeferred.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btHiZ.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderQueue.h"
#include "BT/frame/btSceneInputs.h"
#include "BT/lighting/btEnginePostproc.h"
#include "BT/lighting/btSubsurfaceScattering.h"
#include "BT/lighting/btThreePointLighting.h"
#include "BT/shaders/btPipelineState.h"
#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderRegistry.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/core/appConfig.h"
#include "tests/BT/frame/frameDeviceTestSupport.h"
#include "tests/BT/shaders/shaderCompileTestSupport.h"
#include "tests/testSupport.h"
#include "mirtPaths.h"

namespace {

using namespace BT;

// The cast is not checked, so the name has to be that of an existing integer variable.
VEX::LuaInt& DeferredVar(const char* name)
{
	return *static_cast<VEX::LuaInt*>(VEX::FindLuaVar(name));
}

// Sets the first flag word, which holds all the bits these tests describe, and returns the text
// that names the variant.
std::string DeferredDescription(uint64_t key)
{
	ProgramKey program;
	program.flags[0] = key;
	program.defines = Deferred::DefineTable();
	program.name = MOR::StrID(Deferred::kShaderFile);
	return GetShaderDescription(program);
}

// The script names registered (the common defines join the table once),
// and their globals removed again.
void DeferredRegisterNames()
{
	Deferred::RegisterScriptNames(test::MainLuaState());
}
void DeferredForgetNames()
{
	// Lua fills missing values with nil, so a single nil on the right clears each name on the
	// left.
	test::RunIn(test::MainLuaState(),
				"GetDeferredShaders, DeferModes = nil\n"
				"const.DeferFlagSkyIS, const.DeferFlagEnvMapOnly = nil\n"
				"const.DeferFlagCaptureCubemap, const.DeferFlagEnableDebugMode = nil");
}

// --- Meshes --------------------------------------------------------------------------------

TEST(DeferredMeshes, QuadAndSphereGeometry)
{
	std::vector<float> vertices;
	std::vector<uint16_t> indices;
	Deferred::BuildQuadMesh(vertices, indices);
	// The quad has 4 vertices of 3 floats. Its two triangles share the edge between vertices 1 and
	// 2 and run along it in opposite directions, so both face the same way.
	EXPECT_EQ(indices, (std::vector<uint16_t>{0, 2, 1, 3, 1, 2}));
	EXPECT_EQ(vertices.size(), 12u);

	Deferred::BuildSphereMesh(vertices, indices);
	ASSERT_EQ(vertices.size(), 3u * Deferred::kSphereVertexCount);
	ASSERT_EQ(indices.size(), size_t(Deferred::kSphereIndexCount));
	// Flat triangles between points on a unit sphere dip inside it. The vertices therefore lie a
	// little further out, at 1 / cos(0.222), about 1.025.
	const double d = 1.0 / std::cos(0.22214416);
	for (size_t i = 0; i < vertices.size(); i += 3)
		EXPECT_NEAR(std::sqrt(vertices[i] * vertices[i] + vertices[i + 1] * vertices[i + 1] +
							  vertices[i + 2] * vertices[i + 2]),
					d, 1e-5)
			<< i / 3;
	// The first two vertices are the poles: elements 2 and 5 are their z values, at +d and -d.
	EXPECT_FLOAT_EQ(vertices[2], float(d));
	EXPECT_FLOAT_EQ(vertices[5], float(-d));
	// Every index names a vertex, and every edge is shared by two triangles
	// (a closed surface, the ring seam included).
	std::map<std::pair<int, int>, int> edges;
	// Each triangle adds its three edges, with the modulo leading from the last corner back to the
	// first. Sorting the two ends makes edge 5-9 and edge 9-5 the same entry, so neighbours count
	// together; a gap would leave a count of 1.
	for (size_t i = 0; i < indices.size(); i += 3)
		for (int e = 0; e < 3; ++e) {
			const int a = indices[i + e], b = indices[i + (e + 1) % 3];
			ASSERT_LT(std::max(a, b), int(Deferred::kSphereVertexCount));
			++edges[{std::min(a, b), std::max(a, b)}];
		}
	for (const auto& [edge, count] : edges)
		EXPECT_EQ(count, 2) << edge.first << "-" << edge.second;
}

// --- Variants -------------------------------------------------------------------------------

TEST(DeferredVariants, DescriptionsFollowTheDefineTable)
{
	// Registering puts the common defines into the table, and they stay there when the script
	// globals are removed again.
	DeferredRegisterNames();
	DeferredForgetNames();
	EXPECT_EQ(DeferredDescription(0), "DeferredShading.fx|PCF_SIZE 2|PASS_SKY");
	// The debug mode's number starts at bit 40, and mode 25 brings in a further define besides
	// DEBUG_MODE.
	const std::string mode25 = DeferredDescription(uint64_t(25) << 40 | Deferred::kKeyDebugMode |
												   Deferred::kKeyPassShading);
	EXPECT_NE(mode25.find("|DEBUG_MODE|FORCE_DS_LIGHTS_CLUSTER"), std::string::npos) << mode25;
	// 0x60 is the scattering bit 0x20 together with 0x40. With 0x40 alone, as in the next check,
	// neither of the two defines appears.
	const std::string both = DeferredDescription(0x60 | Deferred::kKeyPassShading);
	EXPECT_NE(both.find("|SSS|RENDER_IN_SSS"), std::string::npos) << both;
	const std::string neither = DeferredDescription(0x40 | Deferred::kKeyPassShading);
	EXPECT_EQ(neither.find("SSS"), std::string::npos) << neither;
}

TEST(DeferredVariants, FrameKeyFromTheSettings)
{
	// Mode and flags are cut before they are shifted: mode 0x119 keeps 0x19, which is 25, at bit
	// 40, and flags 0x101 keep 1 at bit 32. A mode other than 0 also sets bit 36, the place that
	// flag 16 would take. The fourth case adds up to 0x37: a PCF size of 3 plus one bit each for
	// cascades, light shadows and scattering.
	struct Case {
		int64_t mode, flags, pcf, lightShadows, sss;
		bool cascades;
		uint64_t key;
	} const cases[] = {
		{0, 0, 0, 0, 0, false, 0},
		{25, 0, 0, 0, 0, false, uint64_t(25) << 40 | 1ull << 36},
		{0x119, 0x101, 0, 0, 0, false, uint64_t(0x19) << 40 | 1ull << 36 | 1ull << 32},
		{0, 0, 3, 1, 1, true, 0x3 | 0x4 | 0x10 | 0x20},
		{0, 0, 6, 0, 0, false, 0x6},
	};
	for (const Case& c : cases) {
		DeferredVar("bt.DeferMode").m_value = c.mode;
		DeferredVar("bt.DeferFlags").m_value = c.flags;
		DeferredVar("bt.ShadowPCFSize").m_value = c.pcf;
		DeferredVar("bt.LightShadows").m_value = c.lightShadows;
		DeferredVar("bt.EnableSubsurfaceScattering").m_value = c.sss;
		EXPECT_EQ(Deferred::BuildVariantKey(c.cascades, false), c.key) << c.mode << " " << c.flags;
	}
	// The variables are put back one by one, as light shadows and scattering rest at 1 and the
	// others at 0.
	DeferredVar("bt.DeferMode").m_value = 0;
	DeferredVar("bt.DeferFlags").m_value = 0;
	DeferredVar("bt.ShadowPCFSize").m_value = 0;
	DeferredVar("bt.LightShadows").m_value = 1;
	DeferredVar("bt.EnableSubsurfaceScattering").m_value = 1;
}

TEST(DeferredVariants, ScriptNamesAndShaderList)
{
	lua_State* L = test::MainLuaState();
	DeferredRegisterNames();
	// The shader list is a Lua set: the descriptions are its keys and each value is true, so
	// membership is a plain lookup.
	EXPECT_EQ(test::RunIn(L, "local n = 0\n"
							 "for _ in pairs(DeferModes) do n = n + 1 end\n"
							 "assert(n == 26, n)\n"
							 "assert(DeferModes.OBJ_MASK == 26 and DeferModes.BRDF == 9 and DeferModes.NORMAL == 1)\n"
							 "assert(DeferModes.LIGHTS_CLUSTER == 25)\n"
							 "assert(const.DeferFlagSkyIS == 1 and const.DeferFlagEnvMapOnly == 2)\n"
							 "assert(const.DeferFlagCaptureCubemap == 4 and const.DeferFlagEnableDebugMode == 16)\n"
							 "local shaders, count = GetDeferredShaders(), 0\n"
							 "for k, v in pairs(shaders) do assert(v == true); count = count + 1 end\n"
							 "assert(count == 97, count)\n"
							 "assert(shaders['DeferredShading.fx|PCF_SIZE 2|PASS_SKY'])"),
			  "");
	DeferredForgetNames();
	// A second registration adds no second set of names.
	Deferred::AddCommonDefines();
	size_t entries = 0;
	// The table ends with an entry whose name is null. That entry is not counted.
	for (const ShaderDefine* entry = Deferred::DefineTable(); entry->name; ++entry)
		++entries;
	EXPECT_EQ(entries, 41u);
}

TEST(DeferredVariants, ShaderCompilesForItsPasses)
{
	RunShaderSetProviders(GetShaderRegistry());
	EXPECT_EQ(GetShaderRegistry().Find(MOR::StrID(Deferred::kShaderFile)), Deferred::DefineTable());
	const TSlotLists layouts = GatherSlotsLayouts(DeviceKindD3D12);
	const TSlotList& slots = layouts[SlotsLayoutDeferredShading];
	ASSERT_EQ(slots.size(), 7u);
	EXPECT_EQ(slots[2].m_count, 22u);
	// The root signature text is built from the slot list checked above and has to be registered
	// before the variants are compiled.
	RegisterRootSignatureText("DeferredShading", BuildRootSignatureText(slots.data(), slots.size()));
	const std::string source = test::ReadContentShader(Deferred::kShaderFile);
	ASSERT_FALSE(source.empty());
	// Its include comes through the mounts.
	ASSERT_EQ(FS::Mount("", 0, "deferred", new FS::CWinFS(MIRT_SOURCE_ROOT "/content/")), nullptr);
	// A choice of keys instead of all of them: the sky, the heaviest variant, shading with bit
	// 0x20 but not 0x40 (0x3B), shading with both (0x7F), and two debug modes.
	for (uint64_t key : {uint64_t(0), Deferred::kKeyHeaviest, uint64_t(0x3B) | Deferred::kKeyPassShading,
						 uint64_t(0x7F) | Deferred::kKeyPassShading,
						 uint64_t(17) << 40 | Deferred::kKeyDebugMode | Deferred::kKeyPassShading,
						 uint64_t(1) << 40 | Deferred::kKeyDebugMode | Deferred::kKeyPassShading})
		EXPECT_EQ(test::CompileShaderVariant(Deferred::kShaderFile, source, {key, 0}, Deferred::DefineTable()), "")
			<< std::hex << key;
	// Unmounting by label leaves other mounts in place.
	FS::UnmountByLabel("deferred");
}

// --- Three-point lighting -------------------------------------------------------------------

class ThreePointLightingTest : public ::testing::Test {
protected:
	// Resets the switch and the twelve rig variables, whose names are put together from light and
	// part, such as bt.KeyLightDirX.
	void TearDown() override
	{
		EnableThreePointLighting.m_value = 0;
		for (const char* light : {"Key", "Fill", "Back"})
			for (const char* part : {"DirX", "DirY", "DirZ", "Angle"})
				DeferredVar(("bt." + std::string(light) + "Light" + part).c_str()).m_value = 0;
	}
	// Sets the mode and returns the block that the registered feature writes, going through the
	// same feature list that the renderer uses.
	ThreePointLighting::Constants Fill(int64_t mode)
	{
		EnableThreePointLighting.m_value = mode;
		ThreePointLighting::Constants block;
		// The pattern shows which bytes FillConstants leaves alone, since untouched words still
		// read 0xABABABAB.
		std::memset(&block, 0xAB, sizeof block);
		// The registered instance, after the main feature.
		const std::vector<Deferred::FeatureBase*>& features = Deferred::Features();
		EXPECT_EQ(features.size(), 2u);
		EXPECT_EQ(features[0]->GetConstantsSize(), 80);
		// The cast gives null if the last feature is of another type. The block then keeps its
		// pattern, and the test fails instead of calling through a wrong pointer.
		auto* feature = dynamic_cast<ThreePointLighting*>(features.back());
		EXPECT_NE(feature, nullptr);
		if (feature)
			feature->FillConstants(m_scene, reinterpret_cast<uint8_t*>(&block));
		return block;
	}
	TMainScene m_scene;
};

TEST_F(ThreePointLightingTest, OffModesWriteOnlyTheEnabledWord)
{
	// 3 and -1 lie outside the known modes and count as off, just like 0.
	for (int64_t mode : {0, 3, -1}) {
		const ThreePointLighting::Constants block = Fill(mode);
		EXPECT_EQ(block.enabled, 0u) << mode;
		EXPECT_EQ(block.lights[0].color, 0xABABABABu) << mode;
	}
}

TEST_F(ThreePointLightingTest, ViewCameraRigMapsAxesAndPacksColours)
{
	// With an identity view the results show the axis mapping alone.
	m_scene.camera.m_view = MOR::Matrix4::Identity();
	DeferredVar("bt.KeyLightDirX").m_value = 4096;
	DeferredVar("bt.FillLightDirY").m_value = 4096;
	DeferredVar("bt.BackLightDirX").m_value = 4096;
	DeferredVar("bt.BackLightAngle").m_value = 5400; // a quarter turn: x to y
	const ThreePointLighting::Constants block = Fill(1);
	EXPECT_EQ(block.enabled, 1u);
	// The key light's x comes out as -x and the fill light's y as +z. The back light also starts
	// on x, but its quarter turn brings it to y first, so it ends on +z like the fill light.
	const float expected[3][3] = {{-1, 0, 0}, {0, 0, 1}, {0, 0, 1}};
	for (int i = 0; i < 3; ++i) {
		for (int c = 0; c < 3; ++c)
			EXPECT_NEAR(block.lights[i].direction[c], expected[i][c], 1e-3) << i << " " << c;
		EXPECT_EQ(block.lights[i].color, 0x0CFFFFFFu);
	}
}

// --- Recording on the null device -------------------------------------------------------------

class DeferredRecordTest : public test::FrameDeviceTest {
protected:
	void SetUp() override
	{
		FrameDeviceTest::SetUp();
		if (HasFatalFailure())
			return;
		// The factory gives no programs, yet the cache still records which keys were asked for,
		// and HasProgram relies on that.
		m_cache = std::make_unique<ShaderCache>([]() -> ShaderProgram* { return nullptr; });
		m_device->SetShaderCache(m_cache.get());
		// The G-buffers are created at the render size, so it is set before Update.
		m_engine->m_renderWidth = 320;
		m_engine->m_renderHeight = 180;
		Deferred::Init(m_queue);
		Deferred::Update(true);
		// Drops what Init and Update recorded, leaving the queue to the test.
		m_queue.m_items.clear();
		TMainScene& scene = *m_engine->m_mainView->scene;
		// Each of the four queues gets one empty pass as a marker. The queue owns it, and the raw
		// pointer is kept to find it again among the recorded passes.
		for (int index : {TMainScene::kTerrainQueue, TMainScene::kDeferredQueue, TMainScene::kBillboardQueue,
						  TMainScene::kDecalQueue}) {
			MOR::RCPtr<TGraphicsPass> pass(static_cast<TGraphicsPass*>(m_graph->CreateGraphicsPass()));
			scene.queues[index]->passes = {pass};
			m_queuePasses[index] = pass.get();
		}
	}
	void TearDown() override
	{
		// Runs after a failed SetUp as well, so the engine, its view and the queues are tested for
		// null. The marker passes are removed so that the scene does not hold on to them.
		if (m_engine && m_engine->m_mainView)
			for (TRenderQueue* queue : m_engine->m_mainView->scene->queues)
				if (queue)
					queue->passes.clear();
		m_queue.m_items.clear();
		Deferred::Shutdown();
		// The published registers still refer to the G-buffers after Shutdown, so they are emptied
		// one by one.
		for (const char* name : Deferred::kGBufferRegisters)
			PostProcess::SetExternalRegister(MOR::StrID(name), true, false, {});
		if (m_device)
			m_device->SetShaderCache(nullptr);
		m_cache.reset();
		// These two settings are changed by the tests in this fixture; resetting them here covers
		// tests that end early.
		DeferredVar("bt.RenderTerrainFirst").m_value = 0;
		DeferredVar("bt.EnableSubsurfaceScattering").m_value = 1;
		FrameDeviceTest::TearDown();
	}
	// The positions of the scene queues' passes among the recorded ones, -1
	// for a pass not recorded.
	std::vector<int> QueueOrder(std::initializer_list<int> queues) const
	{
		const std::vector<TRenderPass*> passes = Passes();
		std::vector<int> at;
		for (int index : queues) {
			// Searches by pointer, so two passes of the same kind are not confused.
			auto found = std::find(passes.begin(), passes.end(), m_queuePasses[index]);
			at.push_back(found == passes.end() ? -1 : int(found - passes.begin()));
		}
		return at;
	}
	// Tells whether Record asked for the variant with this key in the neutral render state. It
	// must not create the entry, as one test expects a key to be missing.
	bool HasProgram(uint64_t key)
	{
		ProgramKey program;
		program.flags[0] = key;
		program.defines = Deferred::DefineTable();
		program.name = MOR::StrID(Deferred::kShaderFile);
		return m_cache->FindProgram(program, NeutralRenderStateKey()) != nullptr;
	}

	std::unique_ptr<ShaderCache> m_cache;
	TRenderPass* m_queuePasses[TMainScene::kQueueCount] = {};
};

TEST_F(DeferredRecordTest, InitMakesMeshesAndConstants)
{
	ASSERT_NE(Deferred::SharedConstants(), nullptr);
	EXPECT_EQ(Deferred::SharedConstants()->m_desc.BufferSize(), 144u);
	EXPECT_EQ(Deferred::HelperMeshIndexCount(Deferred::HelperMeshQuad), 6u);
	EXPECT_EQ(Deferred::HelperMeshIndexCount(Deferred::HelperMeshSphere), 1080u);

	MOR::RCPtr<D3D12GraphicsPass> pass(static_cast<D3D12GraphicsPass*>(m_graph->CreateGraphicsPass()));
	Deferred::DrawHelperMesh(pass.get(), Deferred::HelperMeshQuad, 3);
	Deferred::DrawHelperMesh(pass.get(), Deferred::HelperMeshSphere, 2);
	const auto draws = Commands(pass->m_commands, CommandDrawIndexed);
	ASSERT_EQ(draws.size(), 2u);
	// The product is the number of indices drawn over all instances: 6 x 3 = 18 for the quad and
	// 1080 x 2 = 2160 for the sphere.
	EXPECT_EQ(draws[0]->m_values[0] * draws[0]->m_values[3], 18u);
	EXPECT_EQ(draws[1]->m_values[0] * draws[1]->m_values[3], 2160u);
}

TEST_F(DeferredRecordTest, QueueOrderFollowsTheTerrainSetting)
{
	TMainScene& scene = *m_engine->m_mainView->scene;
	using S = TMainScene;
	DeferredVar("bt.RenderTerrainFirst").m_value = 1;
	Deferred::Record(m_queue, scene);
	std::vector<int> at = QueueOrder({S::kTerrainQueue, S::kDeferredQueue, S::kBillboardQueue, S::kDecalQueue});
	// The first comparison also rules out -1, so a queue that was not recorded cannot pass as the
	// earliest.
	EXPECT_TRUE(at[0] >= 0 && at[0] < at[1] && at[1] < at[2]) << at[0] << at[1] << at[2];
	EXPECT_EQ(at[3], -1); // no decal items

	m_queue.m_items.clear();
	DeferredVar("bt.RenderTerrainFirst").m_value = 0;
	// One default item makes the decal queue count as filled. It is removed straight after
	// recording, before any check can end the test.
	scene.queues[S::kDecalQueue]->items.push_back({});
	Deferred::Record(m_queue, scene);
	scene.queues[S::kDecalQueue]->items.clear();
	at = QueueOrder({S::kDeferredQueue, S::kBillboardQueue, S::kTerrainQueue, S::kDecalQueue});
	// With the setting off, terrain moves behind the billboards but still comes before the decals.
	EXPECT_TRUE(at[0] >= 0 && at[0] < at[1] && at[1] < at[2] && at[2] < at[3])
		<< at[0] << at[1] << at[2] << at[3];

	// The lighting pass is last: the sky, then the shading variant.
	auto* lighting = static_cast<D3D12GraphicsPass*>(Passes().back());
	ASSERT_EQ(lighting->GetKind(), PassKindGraphics);
	EXPECT_EQ(Commands(lighting->m_commands, CommandDrawIndexed).size(), 2u);
}

// The rain's wet ground rewrites the finished G-buffer: after the object
// and decal passes, before the lighting reads it.
TEST_F(DeferredRecordTest, TheWetGroundFollowsTheGBufferPassesAndPrecedesTheLighting)
{
	TMainScene& scene = *m_engine->m_mainView->scene;
	using S = TMainScene;
	// The hook is a plain function pointer, so its lambda cannot capture anything. A static
	// variable carries the marker pass to it.
	static TRenderPass* s_wetGround = nullptr;
	MOR::RCPtr<TRenderPass> marker(m_graph->CreateGraphicsPass());
	s_wetGround = marker.get();
	const auto saved = std::exchange(g_FrameFeatures.m_drawRainWetGround, [](TSubmissionQueue& queue, TMainScene&) {
		queue.AddPass(MOR::RCPtr<TRenderPass>(s_wetGround));
	});
	scene.queues[S::kDecalQueue]->items.push_back({});
	Deferred::Record(m_queue, scene);
	scene.queues[S::kDecalQueue]->items.clear();
	// The hook is global, so it is restored before the first assertion that could leave the
	// function.
	g_FrameFeatures.m_drawRainWetGround = saved;
	const std::vector<TRenderPass*> passes = Passes();
	const auto wet = std::find(passes.begin(), passes.end(), s_wetGround);
	ASSERT_NE(wet, passes.end());
	const int at = int(wet - passes.begin());
	// All four queues must have been recorded, and each of them before the marker.
	for (int queueAt : QueueOrder({S::kTerrainQueue, S::kDeferredQueue, S::kBillboardQueue, S::kDecalQueue}))
		EXPECT_TRUE(queueAt >= 0 && queueAt < at) << queueAt << " " << at;
	EXPECT_EQ(passes.back()->GetKind(), PassKindGraphics);
	EXPECT_LT(at, int(passes.size()) - 1) << "the lighting pass comes after it";
}

// Frames drawn before the renderer's late start-up have no quad to light
// with: the lit target is cleared instead of keeping what its memory held.
TEST_F(DeferredRecordTest, BeforeStartUpTheLitTargetIsCleared)
{
	TMainScene& scene = *m_engine->m_mainView->scene;
	m_engine->m_screen = Texture(MOR::fmt_float_r11g11b10, GFXResourceFlagUsageRTV, 320, 180);
	// Shutdown gives up the meshes made by Init. Update brings back the G-buffers but not the
	// quad, which is the state of a frame drawn before the start-up.
	Deferred::Shutdown();
	Deferred::Update(true);
	Deferred::Record(m_queue, scene);
	TRenderPass* last = Passes().back();
	ASSERT_EQ(last->GetKind(), PassKindClear);
	EXPECT_EQ(static_cast<TClearPass*>(last)->Target(), m_engine->m_screen.get());
	// The engine lives on until the base TearDown, so the target made here is released first.
	m_engine->m_screen.reset();
}

TEST_F(DeferredRecordTest, SubsurfaceProgramOnlyWithScattering)
{
	TMainScene& scene = *m_engine->m_mainView->scene;
	DeferredVar("bt.EnableSubsurfaceScattering").m_value = 0;
	Deferred::Record(m_queue, scene);
	// The sky and the heaviest variant are requested along with the variant that the frame's
	// settings select.
	EXPECT_TRUE(HasProgram(0));
	EXPECT_TRUE(HasProgram(Deferred::kKeyHeaviest));
	EXPECT_TRUE(HasProgram(Deferred::VariantKey | Deferred::kKeyPassShading));
	EXPECT_FALSE(HasProgram(Deferred::VariantKey | Deferred::kKeyPassShading | Deferred::kKeyRenderInSss));
	DeferredVar("bt.EnableSubsurfaceScattering").m_value = 1;
	// The queue need not be cleared between the two recordings, because the checks look at the
	// cache and not at passes.
	Deferred::Record(m_queue, scene);
	EXPECT_TRUE(HasProgram(Deferred::VariantKey | Deferred::kKeyPassShading | Deferred::kKeyRenderInSss));
}

// The scattering materials' diffuse light goes to its own target in the
// lighting pass, then is blurred both ways and added to the lit target.
TEST_F(DeferredRecordTest, ScatteringBlursTheDiffuseLightAfterTheLightingPass)
{
	TMainScene& scene = *m_engine->m_mainView->scene;
	m_engine->m_screen = Texture(MOR::fmt_float_r11g11b10, GFXResourceFlagUsageRTV, 320, 180);
	SubsurfaceScattering& scattering = GetSubsurfaceScattering();
	scattering.Init(m_queue);
	ASSERT_TRUE(scattering.m_kernelBuffer && scattering.m_diffuseTexture);
	// Removes what Init recorded, so that the positions counted below belong to Record.
	m_queue.m_items.clear();
	Deferred::Record(m_queue, scene);
	// The clears and draws, without the constant uploads.
	const auto drawn = [this] {
		std::vector<TRenderPass*> passes;
		for (TRenderPass* pass : Passes())
			if (pass->GetKind() == PassKindClear || pass->GetKind() == PassKindGraphics)
				passes.push_back(pass);
		return passes;
	};
	std::vector<TRenderPass*> passes = drawn();
	// Returns the last target of a pass, because the lighting pass binds the diffuse texture after
	// its others. A pass without targets gives null.
	const auto target = [](TRenderPass* pass) -> GFXResource* {
		if (pass->GetKind() == PassKindClear)
			return static_cast<TClearPass*>(pass)->Target();
		const auto& targets = static_cast<D3D12GraphicsPass*>(pass)->m_commands.m_renderTargets;
		return targets.empty() ? nullptr : targets.back().m_resource.get();
	};
	// Four passes follow the lighting and at least one precedes it, so six are needed. The check
	// also keeps the unsigned subtraction below from wrapping and the index lighting - 1 in range.
	ASSERT_GE(passes.size(), 6u);
	const size_t lighting = passes.size() - 5;
	ASSERT_EQ(passes[lighting]->GetKind(), PassKindGraphics);
	auto* lightingPass = static_cast<D3D12GraphicsPass*>(passes[lighting]);
	EXPECT_EQ(Commands(lightingPass->m_commands, CommandDrawIndexed).size(), 3u) << "sky, shading, diffuse";
	EXPECT_EQ(target(passes[lighting]), scattering.m_diffuseTexture.get());
	EXPECT_EQ(target(passes[lighting - 1]), scattering.m_diffuseTexture.get()) << "cleared first";
	// The light goes from the diffuse texture to the blur texture, back to the diffuse texture and
	// then to the screen. The blur texture stands twice because two passes in a row target it.
	const GFXResource* after[4] = {scattering.m_blurTexture.get(), scattering.m_blurTexture.get(),
								   scattering.m_diffuseTexture.get(), m_engine->m_screen.get()};
	for (size_t i = 0; i < 4; ++i)
		EXPECT_EQ(target(passes[lighting + 1 + i]), after[i]) << i;

	// Switched off: the lighting pass alone, with no diffuse target.
	DeferredVar("bt.EnableSubsurfaceScattering").m_value = 0;
	// The effect is told about the changed setting before the next recording.
	scattering.Update(m_queue, false);
	m_queue.m_items.clear();
	Deferred::Record(m_queue, scene);
	passes = drawn();
	// The lighting pass is now the last one and draws to the screen. It has two draws instead of
	// three, the diffuse one being gone.
	EXPECT_EQ(target(passes.back()), m_engine->m_screen.get());
	EXPECT_EQ(Commands(static_cast<D3D12GraphicsPass*>(passes.back())->m_commands, CommandDrawIndexed).size(), 2u);
	scattering.Release();
	m_engine->m_screen.reset();
}

TEST_F(DeferredRecordTest, DepthPyramidRunsOnTheConfiguredQueue)
{
	TMainScene& scene = *m_engine->m_mainView->scene;
	const HiZConsumerCheck reflections = std::exchange(g_HiZConsumers[0], [] { return true; });
	Deferred::Update(true);
	// Setting 1 asks for the graphics queue and 2 for the compute queue.
	for (const auto& [setting, queueByte] : {std::pair{1, kQueueGraphics}, std::pair{2, kQueueCompute}}) {
		DeferredVar("bt.DepthBufferQueue").m_value = setting;
		m_queue.m_items.clear();
		Deferred::Record(m_queue, scene);
		const std::vector<D3D12ComputePass*> dispatches = ComputePasses();
		ASSERT_FALSE(dispatches.empty()) << setting;
		// A device without a compute queue keeps the passes on graphics.
		EXPECT_EQ(dispatches.front()->GetQueue(), m_device->GetQueueForPass(queueByte)) << setting;
	}
	g_HiZConsumers[0] = reflections;
	DeferredVar("bt.DepthBufferQueue").m_value = 2;
	// The pyramid belongs to no fixture, so it is released here.
	ReleaseHiZBuffer();
}

TEST_F(DeferredRecordTest, SizeChangeRepublishesTheGBuffers)
{
	GFXResource* before[Deferred::kGBufferCount];
	for (int i = 0; i < Deferred::kGBufferCount; ++i) {
		before[i] = Deferred::GetGBuffer(i);
		ASSERT_NE(before[i], nullptr);
	}
	// Without a forced update and at the same size, the textures are kept.
	Deferred::Update(false);
	EXPECT_EQ(Deferred::GetGBuffer(0), before[0]);
	// Halving the width from 320 to 160 makes the old textures unusable for the new frame.
	m_engine->m_renderWidth = 160;
	Deferred::Update(true);
	for (int i = 0; i < Deferred::kGBufferCount; ++i) {
		GFXResource* now = Deferred::GetGBuffer(i);
		EXPECT_NE(now, before[i]);
		EXPECT_EQ(now->m_desc.m_extent[0], 160u);
		// Three places hand out each G-buffer: the getter, the scene inputs and the post-process
		// register. They must agree after a resize, or a pass would read the texture of the old
		// size.
		EXPECT_EQ(g_SceneInputs.m_gBuffer[i].get(), now);
		const PostProcess::Graph& graph = PostProcess::GetGraph();
		const int32_t index = graph.FindRegister(MOR::StrID(Deferred::kGBufferRegisters[i]));
		// A missing register gives a negative index, which must be caught before it is cast to an
		// unsigned one.
		ASSERT_GE(index, 0);
		EXPECT_EQ(graph.m_registers[size_t(index)].m_resource.get(), now);
	}
	EXPECT_EQ(Deferred::GetGBuffer(Deferred::GBufferBaseColor)->m_desc.m_format, MOR::fmt_srgb8_c4);
	EXPECT_EQ(Deferred::GetGBuffer(Deferred::GBufferGeometryNormal)->m_desc.m_format, MOR::fmt_unorm8_c2);
}

} // namespace
