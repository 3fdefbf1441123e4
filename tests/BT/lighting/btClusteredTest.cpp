/*
 * Checks the clustered light code at three levels: its shaders compile, its CPU side sorts lights
 * and fills the froxel grid as expected, and its results reach the GPU through upload and draw
 * passes on a null device. Lights are written straight into a main view's light list,
 * PrepareLights turns that list into tasks, and the tests read the outcome from the one object
 * that Clustered::State() returns. That object and the configuration variables outlive a single
 * test, so both fixtures save the variables, wait for the tasks before changing anything, and then
 * bring the grid back to its former size. A change to the grid dimensions takes hold through
 * AllocateGrid or, in the frame tests, through a frame that uploads the grid.
 */
#include "BT/lighting/btClustered.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <variant>
#include <vector>

#include "BT/device/reSubmissionGraph.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btScene.h"
#include "BT/lighting/btDeferred.h"
#include "BT/lighting/btEnginePostproc.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/device/reRootSignatureText.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/shaders/btShaderRegistry.h"
#include "MOR/fs/fsMount.h"
#include "MOR/memory/crObjectPool.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/core/appConfig.h"
#include "tests/BT/frame/frameDeviceTestSupport.h"
#include "tests/BT/shaders/shaderCompileTestSupport.h"
#include "mirtPaths.h"

namespace {

namespace Clustered = BT::Clustered;

// Deleter for the fixtures' light pointers: a light object is given back through its own Release
// and not through delete.
struct ClusteredLightReleaser {
	void operator()(BT::LightRenderObj* light) const { light->Release(); }
};

VEX::LuaInt& ClusteredVar(const char* name)
{
	// The lookup result is cast and dereferenced unchecked, so the name must belong to a
	// registered integer variable.
	return *static_cast<VEX::LuaInt*>(VEX::FindLuaVar(name));
}

// The variables the tests change, put back afterwards.
constexpr const char* kClusteredVars[] = {
	"bt.LightsCull",		   "bt.RenderLights",	 "bt.LightsClusterFarZMin", "bt.LightsClusterFarZMax",
	"bt.LightsClusterNearZ", "bt.FrSlicesX",		 "bt.FrSlicesY",			"bt.FrSlicesZ",
	"bt.LightsDistantTileThreshold",
};

TEST(ClusteredLightShaders, DistantVariantsAndTheLightingsLightViewsCompile)
{
	// The providers have to run first, because the next check looks the distant shader's define
	// table up in the registry.
	BT::RunShaderSetProviders(BT::GetShaderRegistry());
	EXPECT_EQ(BT::GetShaderRegistry().Find(MOR::StrID(Clustered::kDistantShaderFile)), Clustered::DefineTable());
	test::RegisterMiscRootSignatures();
	const BT::TSlotLists layouts = BT::GatherSlotsLayouts(BT::DeviceKindD3D12);
	const BT::TSlotList& slots = layouts[BT::SlotsLayoutDeferredShading];
	// The layout's slots are turned into root signature text and registered by name before the
	// lighting shader variants below are compiled.
	BT::RegisterRootSignatureText("DeferredShading", BT::BuildRootSignatureText(slots.data(), slots.size()));
	ASSERT_EQ(FS::Mount("", 0, "clusteredShaders", new FS::CWinFS(MIRT_SOURCE_ROOT "/content/")), nullptr);
	const std::string distant = test::ReadContentShader(Clustered::kDistantShaderFile);
	ASSERT_FALSE(distant.empty());
	// Keys 0 to 7 cover each combination of the three lowest key bits.
	for (uint64_t variant = 0; variant < 8; ++variant)
		EXPECT_EQ(test::CompileShaderVariant(Clustered::kDistantShaderFile, distant, {variant, 0},
											 Clustered::DefineTable()),
				  "")
			<< variant;
	BT::Deferred::AddCommonDefines();
	const std::string shading = test::ReadContentShader(BT::Deferred::kShaderFile);
	for (uint64_t mode = 19; mode <= 25; ++mode) {
		// The mode number sits from bit 40 upwards in the key, next to the flags that select the
		// debug path and the shading pass.
		const uint64_t key = mode << 40 | BT::Deferred::kKeyDebugMode | BT::Deferred::kKeyPassShading;
		EXPECT_EQ(test::CompileShaderVariant(BT::Deferred::kShaderFile, shading, {key, 0}, BT::Deferred::DefineTable()),
				  "")
			<< mode;
	}
	FS::UnmountByLabel("clusteredShaders");
}

// A main view looking along +z (view space: x right, y up, z depth) with a
// 90-degree field of view and a near plane of 1 m, and lights placed
// straight in its light list.
class ClusteredLightsTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// Light objects come from the object pool.
		ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
		// Values are saved in the order of kClusteredVars, and TearDown pairs them with the names
		// by index.
		for (const char* name : kClusteredVars)
			m_saved.push_back(ClusteredVar(name).m_value);
		BT::InitMainView(m_view);
		BT::TCamera& camera = m_view.scene->camera;
		// A quarter turn in radians. The tangent of half the angle is 1, so the visible half-width
		// equals the depth and the expected sizes can be worked out by hand.
		camera.m_fovX = camera.m_fovY = 1.5707964f;
		camera.m_near = 1.0f;
		Clustered::AllocateGrid();
	}
	void TearDown() override
	{
		// Tasks may still be using the grid and the lights, so they must finish before either is
		// changed or released.
		MOR::RenderTasks.Wait(&Clustered::State());
		// The loop runs over the saved values and not over the names, so nothing is written back
		// if SetUp stopped before saving.
		for (size_t i = 0; i < m_saved.size(); ++i)
			ClusteredVar(kClusteredVars[i]).m_value = m_saved[i];
		// Must follow the restored variables, since the grid takes its dimensions from them.
		Clustered::AllocateGrid();
		Clustered::State().clusteredCount = Clustered::State().distantCount = 0;
		m_lights.clear();
	}

	// Creates a light and its record in the view's list, with position, radius and flags written
	// to both. The reference returned points into the view's array, so it stays usable only while
	// that slot is not filled again.
	BT::LightRecord& Add(uint32_t flags, float x, float y, float z, float radius, float secondary = 0.01f,
						 int32_t group = 0)
	{
		m_lights.emplace_back(new BT::LightRenderObj(nullptr));
		BT::LightRenderObj* light = m_lights.back().get();
		light->m_lightFlags = flags;
		light->m_position = {x, y, z};
		light->m_range = radius;
		light->m_radius = secondary;
		light->m_value = group;
		light->m_lightColor = {1, 0.5f, 0.25f};
		// fetch_add returns the count before the increment, which is the index of the new record.
		const int32_t index = m_view.lightCount.fetch_add(1);
		BT::LightRecord& record = m_view.lights[size_t(index)];
		// A slot may hold a record from before the count was reset, so it is cleared first.
		record = {};
		record.light = light;
		record.flags = flags;
		record.center[0] = x, record.center[1] = y, record.center[2] = z;
		record.radius = radius;
		// Marks a light without a volume; preparing the lights replaces it when a volume of the
		// same group is found.
		record.volumeIndex = 0xFFFF;
		for (int32_t& tile : record.tiles)
			tile = -1;
		return record;
	}
	Clustered::LightsDataTask& Run()
	{
		MOR::Task* task = Clustered::PrepareLights(m_view, m_view.viewConstants);
		// The results are complete only after this wait, so callers can read the state without
		// further synchronisation.
		MOR::RenderTasks.Wait(task);
		return Clustered::State();
	}
	static uint32_t CountWord(int32_t column, int32_t row, int32_t slice)
	{
		// A cell is a pair of words: the first is where its list starts in the index list, the
		// second packs the light counts by kind.
		return Clustered::State().Cell(column, row, slice)[1];
	}

	BT::TMainView m_view;
	// Owns the light objects that the view's records refer to, so they have to live until the
	// tasks are done.
	std::vector<std::unique_ptr<BT::LightRenderObj, ClusteredLightReleaser>> m_lights;
	std::vector<int64_t> m_saved;
};

TEST_F(ClusteredLightsTest, DepthSlicesFollowTheClusteredLights)
{
	Add(BT::eLightTypePoint, 0, 0, 50, 1);
	Clustered::LightsDataTask& state = Run();
	ASSERT_EQ(state.clusteredCount, 1);
	EXPECT_EQ(state.Z, 24);
	EXPECT_FLOAT_EQ(state.farDepth, 149.0f);
	// The slice of a depth d is log2(d) * scale + bias. The light spans depths 49 to 51: 49 gives
	// 5.615 * 14.335 - 79.487 = 1.0 and the far depth 149 gives 24.0. Slice 0 thus takes
	// everything before the nearest light, and the other 23 slices divide the rest.
	EXPECT_NEAR(state.sliceScale, 14.335f, 1e-3f);
	EXPECT_NEAR(state.sliceBias, -79.487f, 1e-3f);
	EXPECT_NEAR(std::log2(51.0) * state.sliceScale + state.sliceBias, 1.83, 0.01);
	EXPECT_EQ(state.clustered[0].clusterRange[5], 1) << "the far edge's slice";
	float written[2];
	// Scale and bias are also copied into the view constants as two adjacent floats, unchanged,
	// hence the exact comparison.
	std::memcpy(written, m_view.viewConstants + 472, 8);
	EXPECT_EQ(written[0], state.sliceScale);
	EXPECT_EQ(written[1], state.sliceBias);

	ClusteredVar("bt.LightsClusterFarZMin").m_value = 300;
	ClusteredVar("bt.LightsClusterFarZMax").m_value = 300;
	EXPECT_EQ(Run().farDepth, 300.0f) << "equal far terms fix the far depth";
}

TEST_F(ClusteredLightsTest, SmallExteriorLightsBecomeDistantAndExtraCandidatesAreDropped)
{
	// s = |1 / (50 * tan 45)| * 24 = 0.48, below the threshold of 1.
	Add(BT::eLightTypePoint | BT::elfExterior, 0, 0, 50, 1);
	// As small as the light before it, but without the exterior flag, so it stays clustered.
	Add(BT::eLightTypePoint, 0, 0, 50, 1);
	// Three times the radius gives 3 / 50 * 24 = 1.44, above the threshold, so this exterior light
	// stays clustered too.
	Add(BT::eLightTypePoint | BT::elfExterior, 0, 0, 50, 3);
	// Wholly left of the view: no froxel, yet counted and written.
	Add(BT::eLightTypePoint, -200, 0, 50, 1);
	Clustered::LightsDataTask& state = Run();
	EXPECT_EQ(state.distantCount, 1);
	ASSERT_EQ(state.clusteredCount, 3);
	const BT::LightRecord* left = nullptr;
	// Preparing the lights reorders them, so the light on the left is found by its negative x and
	// not by the order of adding.
	for (int32_t k = 0; k < state.clusteredCount; ++k)
		if (state.clustered[size_t(k)].center[0] < 0)
			left = &state.clustered[size_t(k)];
	ASSERT_NE(left, nullptr);
	// A range of -1 in each bound marks a light that touches no froxel.
	for (int32_t bound : left->clusterRange)
		EXPECT_EQ(bound, -1);
	const int32_t slot = int32_t(left - state.clustered.get());
	float position[3];
	// Light data is a header followed by 64-byte records in the order of the clustered array; a
	// record begins with the position.
	std::memcpy(position, state.lightData.get() + Clustered::kLightDataHeaderBytes + slot * 64, 12);
	EXPECT_EQ(position[0], -200.0f);

	// Restarts the list. The earlier light objects stay alive in m_lights until TearDown.
	m_view.lightCount = 0;
	for (int i = 0; i < Clustered::kMaxClusteredLights + 6; ++i)
		Add(BT::eLightTypePoint, 0, 0, 50, 2);
	Run();
	EXPECT_EQ(state.clusteredCount, Clustered::kMaxClusteredLights);
	EXPECT_EQ(state.distantCount, 0) << "past the limit lights are dropped, not made distant";
}

TEST_F(ClusteredLightsTest, CellsCountLightsByKindAndEveryLightReachesEveryFroxelWithoutCulling)
{
	ClusteredVar("bt.LightsCull").m_value = 0;
	Add(BT::eLightTypePoint, 0, 0, 30, 1, 0.005f);
	Add(BT::eLightTypePoint, 0, 0, 30, 1, 0.004f);
	Add(BT::eLightTypeClusterVolume, 0, 0, 30, 1, 0, 3);
	// Far outside the view at x = 500, yet it has to show up in each froxel because culling is
	// off.
	Add(BT::eLightTypeSpot, 500, 0, 30, 1, 0.01f);
	Add(BT::eLightTypeBox, 0, 0, 30, 1);
	Clustered::LightsDataTask& state = Run();
	ASSERT_EQ(state.clusteredCount, 4) << "box lights stay out";
	// The count word has fields of 13, 13 and 6 bits. The two point lights make 2 in the lowest
	// field, and the volume and the spot light add one each to the fields at bits 13 and 26.
	const uint32_t expected = 2u | 1u << 13 | 1u << 26;
	uint32_t running = 0;
	for (int32_t s = 0; s < state.Z; ++s)
		for (int32_t i = 0; i < state.Y; ++i)
			for (int32_t j = 0; j < state.X; ++j) {
				ASSERT_EQ(CountWord(j, i, s), expected) << j << " " << i << " " << s;
				// Lists follow one another by column, then row, then slice, and each holds four
				// entries, so the start offset grows by 4 per cell.
				ASSERT_EQ(state.Cell(j, i, s)[0], running);
				running += 4;
			}
	// The volume sorts first, so every list starts with it.
	EXPECT_EQ(state.indexStaging[0], 0u);
	// Entry 4 begins the second cell's list.
	EXPECT_EQ(state.indexStaging[4], 0u);

	// A cell at a field's limit takes no more of that kind.
	struct Limit {
		// Count word planted in the cell before the slice task runs.
		uint32_t word;
		// Count word expected afterwards. Fields stop one below what their bits can hold: 8190 of
		// 8191 and 62 of 63. Starting from 8189, only one of the two point lights is still
		// counted, while the other kinds are counted as usual.
		uint32_t after;
	} limits[] = {
		{8189u, 8190u | 1u << 13 | 1u << 26},
		{8190u, 8190u | 1u << 13 | 1u << 26},
		{8190u << 13, 2u | 8190u << 13 | 1u << 26},
		{62u << 26, 2u | 1u << 13 | 62u << 26},
	};
	for (const Limit& limit : limits) {
		std::fill(state.grid.get(), state.grid.get() + state.cells * 2, 0u);
		state.Cell(0, 0, 0)[1] = limit.word;
		// Runs the first slice's task alone on this thread. It adds to the counts already in the
		// cells, which is why the grid is cleared and one word planted first.
		state.sliceTasks[0]->Run();
		EXPECT_EQ(CountWord(0, 0, 0), limit.after) << std::hex << limit.word;
	}
}

TEST_F(ClusteredLightsTest, ASliceThatWouldOverflowTheIndexListIsEmptiedAndLaterSlicesGoOn)
{
	// 8 x 16 froxels of 128 entries each fill 16384 per slice: seven slices
	// fit below 131072.
	ClusteredVar("bt.FrSlicesX").m_value = 8;
	ClusteredVar("bt.FrSlicesY").m_value = 16;
	ClusteredVar("bt.LightsCull").m_value = 0;
	// Applies the new dimensions before any light is prepared.
	Clustered::AllocateGrid();
	for (int i = 0; i < 128; ++i)
		Add(BT::eLightTypePoint, 0, 0, 30, 1);
	Clustered::LightsDataTask& state = Run();
	ASSERT_EQ(state.sliceTasks[0]->itemCount, 16384);
	// Slice 9 empty, slice 10 with one light in its first cell.
	for (int32_t s : {9, 10}) {
		for (int32_t i = 0; i < state.Y; ++i)
			for (int32_t j = 0; j < state.X; ++j)
				state.Cell(j, i, s)[0] = state.Cell(j, i, s)[1] = 0;
		// The item count has to agree with the cells' counts, so both are cleared together.
		state.sliceTasks[s]->itemCount = 0;
	}
	state.Cell(0, 0, 10)[1] = 1;
	// Light index 5 is chosen to be recognisable in the joined list below.
	state.sliceTasks[10]->items[0] = 5;
	state.sliceTasks[10]->itemCount = 1;
	// Runs only the step that joins the slices' lists. Going through PrepareLights again would
	// refill the slices and lose the edits above.
	state.Run();
	EXPECT_EQ(CountWord(3, 2, 6), 128u);
	// Six full slices come before this one, so it starts at 98304.
	EXPECT_EQ(state.Cell(0, 0, 6)[0], 6u * 16384);
	EXPECT_EQ(CountWord(0, 0, 7), 0u) << "the slice reaching 131072 is emptied";
	// Slice 7 added nothing to the total, so slice 8 starts from 114688 as well and would also
	// reach 131072.
	EXPECT_EQ(CountWord(5, 5, 8), 0u);
	EXPECT_EQ(state.Cell(0, 0, 10)[0], 7u * 16384) << "later slices go on from the last total";
	// Slice 9 is empty, so the single entry of slice 10 lands directly behind the seven full
	// slices.
	EXPECT_EQ(state.indexStaging[7 * 16384], 5u);
	// The total is now 114689, and another 16384 entries would pass the limit.
	EXPECT_EQ(CountWord(0, 0, 11), 0u);
}

TEST_F(ClusteredLightsTest, VolumesSortFirstAndLightsOfAnInvisibleGroupMatchNoFroxel)
{
	Add(BT::eLightTypeSpot, 0, 0, 30, 4);
	Add(BT::eLightTypePoint, 0, 0, 30, 2, 0);
	Add(BT::eLightTypePoint, 0, 0, 30, 1, 0.01f, 5);
	Add(BT::eLightTypeClusterVolume, 0, 0, 30, 3, 0, 5);
	Add(BT::eLightTypePoint, 0, 0, 30, 3, 0.01f, 7);
	Clustered::LightsDataTask& state = Run();
	ASSERT_EQ(state.clusteredCount, 5);
	const uint32_t types[5] = {BT::eLightTypeClusterVolume, BT::eLightTypePoint, BT::eLightTypePoint,
							   BT::eLightTypePoint, BT::eLightTypeSpot};
	// The lowest three flag bits hold the light type.
	for (int k = 0; k < 5; ++k)
		EXPECT_EQ(state.clustered[size_t(k)].flags & 7, types[k]) << k;
	// Secondary radius first, then larger on screen first.
	EXPECT_EQ(state.clustered[1].light->m_value, 7);
	// Its radius of 1 is smaller than the 2 of the light after it, but it has a secondary radius
	// and that one has none.
	EXPECT_EQ(state.clustered[2].light->m_value, 5);
	EXPECT_EQ(state.clustered[3].light->m_radius, 0.0f);
	EXPECT_EQ(state.clustered[0].volumeIndex, 0);
	// Shares group 5 with the volume, so it receives that volume's index.
	EXPECT_EQ(state.clustered[2].volumeIndex, 0);
	// No volume has group 7, so the marker set by Add remains.
	EXPECT_EQ(state.clustered[1].volumeIndex, 0xFFFF);
	// No froxel index reaches a bound this large, so the range matches nothing. The value differs
	// from the -1 of a light that lies outside the view.
	for (int32_t bound : state.clustered[1].clusterRange)
		EXPECT_EQ(bound, 0x7FFFFFFF);
	uint32_t volumes = 0;
	// The header of the light data begins with the number of volumes.
	std::memcpy(&volumes, state.lightData.get(), 4);
	EXPECT_EQ(volumes, 1u);
	uint32_t packed[2];
	// Skips the 16-byte header and two 64-byte records, then 56 bytes within the third, which is
	// byte 200. The two words there hold the volume index in the upper half of the first and the
	// light flags in the second.
	std::memcpy(packed, state.lightData.get() + 16 + 2 * 64 + 56, 8);
	EXPECT_EQ(packed[0] >> 16, 0u) << "volume index of the grouped light";
	EXPECT_EQ(packed[1], state.clustered[2].flags);
}

// --- Uploads and the distant pass on the null device --------------------------------------------

class ClusteredUploadTest : public test::FrameDeviceTest {
protected:
	void SetUp() override
	{
		FrameDeviceTest::SetUp();
		// A fatal failure in the base SetUp returns only from that function, so it has to be
		// checked before the device is used here.
		if (HasFatalFailure())
			return;
		ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
		for (const char* name : kClusteredVars)
			m_saved.push_back(ClusteredVar(name).m_value);
		m_cache = std::make_unique<BT::ShaderCache>([]() -> BT::ShaderProgram* { return nullptr; });
		m_device->SetShaderCache(m_cache.get());
		m_engine->m_renderWidth = 320;
		m_engine->m_renderHeight = 180;
		BT::Deferred::Init(m_queue);
		BT::Deferred::Update(true);
		Clustered::Init();
		// The flag survives from one test to the next. Left set, it would suppress the zeroed
		// upload expected from a first frame without clustered lights.
		Clustered::State().gridCleared = false;
		m_queue.m_items.clear();
		BT::TCamera& camera = m_engine->m_mainView->scene->camera;
		camera.m_fovX = camera.m_fovY = 1.5707964f;
		camera.m_near = 1.0f;
	}
	void TearDown() override
	{
		MOR::RenderTasks.Wait(&Clustered::State());
		m_queue.m_items.clear();
		for (size_t i = 0; i < m_saved.size(); ++i)
			ClusteredVar(kClusteredVars[i]).m_value = m_saved[i];
		// The grid back at its default size; its texture goes with the device.
		Clustered::AllocateGrid();
		Clustered::ReleaseResources();
		BT::Deferred::Shutdown();
		for (const char* name : BT::Deferred::kGBufferRegisters)
			BT::PostProcess::SetExternalRegister(MOR::StrID(name), true, false, {});
		// The device holds a plain pointer to the cache, so it is detached before the cache is
		// destroyed. There is no device if the base SetUp failed.
		if (m_device)
			m_device->SetShaderCache(nullptr);
		m_cache.reset();
		Clustered::State().clusteredCount = Clustered::State().distantCount = 0;
		m_lights.clear();
		FrameDeviceTest::TearDown();
	}

	BT::LightRecord& Add(uint32_t flags, float z, float radius)
	{
		m_lights.emplace_back(new BT::LightRenderObj(nullptr));
		BT::LightRenderObj* light = m_lights.back().get();
		light->m_lightFlags = flags;
		light->m_position = {1, 2, z};
		// A unit vector (0.36 + 0.64 = 1) whose distinct components show up negated in the distant
		// record.
		light->m_direction = {0, 0.6f, 0.8f};
		light->m_range = radius;
		light->m_radius = 0.01f;
		light->m_coneScale = 4, light->m_coneBias = -3;
		light->m_bytes[0] = 7, light->m_bytes[1] = 2;
		light->m_lightColor = {1, 0.5f, 0.25f};
		BT::TMainView& view = *m_engine->m_mainView;
		BT::LightRecord& record = view.lights[size_t(view.lightCount.fetch_add(1))];
		record = {};
		record.light = light;
		record.flags = flags;
		record.center[2] = z;
		record.radius = radius;
		// Only spot lights carry this second sphere; for other types it stays zero.
		if ((flags & 7) == BT::eLightTypeSpot) {
			record.spotCenter[2] = z;
			record.spotRadius = radius;
		}
		record.volumeIndex = 0xFFFF;
		return record;
	}
	// One frame of the clustered lights: the distant mapping, the tasks,
	// the uploads and the distant pass.
	void Frame()
	{
		// Starts from an empty queue so that the lookups below see the passes of this frame alone.
		m_queue.m_items.clear();
		Clustered::BeginDistantUpload();
		// The uploads that follow copy what the tasks produce, so the tasks have to be finished
		// first.
		MOR::RenderTasks.Wait(Clustered::PrepareLights(*m_engine->m_mainView, m_engine->m_frameConstants));
		Clustered::UploadClusters(m_queue);
		Clustered::RecordDistantLights(m_queue, *m_engine->m_mainView->scene);
	}
	std::vector<BT::D3D12GraphicsPass*> GraphicsPasses() const { return test::GraphicsPassesOf(m_queue); }
	// Returns the first upload pass that writes to the resource, or null, which the tests read as
	// "not uploaded this frame".
	const BT::D3D12UploadPass* UploadOf(const BT::GFXResource* resource) const
	{
		for (const BT::QueueItem& item : m_queue.m_items)
			if (const auto* pass = std::get_if<MOR::RCPtr<BT::TRenderPass>>(&item);
				pass && (*pass)->GetKind() == BT::PassKindUpload) {
				// The static cast checks nothing itself and relies on the pass kind tested above.
				const auto* upload = static_cast<const BT::D3D12UploadPass*>(pass->get());
				if (upload->m_destination.get() == resource)
					return upload;
			}
		return nullptr;
	}

	// The grid as uploaded, its rows taken out of the staging's pitch; empty
	// when it was not uploaded.
	std::vector<uint8_t> UploadedGrid() const
	{
		const Clustered::LightsDataTask& state = Clustered::State();
		const std::vector<uint8_t> staged = UploadedBytes(state.froxelGridTexture.get());
		const size_t row = size_t(8 * state.X), rows = size_t(state.Y * state.Z);
		// Also keeps the subtraction below from wrapping round when nothing was staged.
		if (staged.size() < row)
			return {};
		// The last row is staged without padding, so the size is (rows - 1) * pitch + row. For 20
		// x 10 x 24 froxels a row has 160 bytes and there are 240 rows; with a pitch of 256 that
		// is 61344 bytes, and (61344 - 160) / 239 gives 256 back. A single row has no pitch to
		// derive.
		const size_t pitch = rows > 1 ? (staged.size() - row) / (rows - 1) : row;
		std::vector<uint8_t> packed;
		for (size_t r = 0; r < rows; ++r)
			packed.insert(packed.end(), staged.begin() + ptrdiff_t(r * pitch), staged.begin() + ptrdiff_t(r * pitch + row));
		return packed;
	}

	std::unique_ptr<BT::ShaderCache> m_cache;
	std::vector<std::unique_ptr<BT::LightRenderObj, ClusteredLightReleaser>> m_lights;
	std::vector<int64_t> m_saved;
};

TEST_F(ClusteredUploadTest, GridIndexListAndLightDataAreUploadedWhole)
{
	Add(BT::eLightTypePoint, 30, 2);
	Add(BT::eLightTypePoint, 40, 3);
	Frame();
	Clustered::LightsDataTask& state = Clustered::State();
	const BT::D3D12UploadPass* grid = UploadOf(state.froxelGridTexture.get());
	ASSERT_NE(grid, nullptr);
	// The region is measured in froxels of 8 bytes, two 32-bit words each.
	EXPECT_EQ(grid->m_region.m_width * grid->m_region.m_height * grid->m_region.m_depth * 8, 20u * 10 * 24 * 8);
	const std::vector<uint8_t> gridBytes = UploadedGrid();
	ASSERT_EQ(gridBytes.size(), size_t(state.gridBytes));
	EXPECT_EQ(std::memcmp(gridBytes.data(), state.grid.get(), gridBytes.size()), 0);
	const std::vector<uint8_t> indexBytes = UploadedBytes(state.lightIndexTexture.get());
	// The whole list of 131072 entries is uploaded, however few of them two lights use.
	ASSERT_EQ(indexBytes.size(), 4096u * 32 * 4);
	EXPECT_EQ(std::memcmp(indexBytes.data(), state.indexStaging.get(), indexBytes.size()), 0);
	const BT::D3D12UploadPass* data = UploadOf(state.lightDataBuffer.get());
	ASSERT_NE(data, nullptr);
	// The header and two records need 16 + 2 * 64 = 144 bytes, which take up three 64-byte units.
	EXPECT_EQ(data->m_region.m_width, 3u * 64);
	const std::vector<uint8_t> dataBytes = UploadedBytes(state.lightDataBuffer.get());
	ASSERT_GE(dataBytes.size(), 3u * 64);
	EXPECT_EQ(std::memcmp(dataBytes.data(), state.lightData.get(), 3 * 64), 0);
	EXPECT_TRUE(GraphicsPasses().empty()) << "no distant lights";

	// Without clustered lights the grid goes up once more, zeroed, then not
	// again.
	m_engine->m_mainView->lightCount = 0;
	Frame();
	const std::vector<uint8_t> cleared = UploadedGrid();
	ASSERT_EQ(cleared.size(), size_t(state.gridBytes));
	EXPECT_EQ(std::count(cleared.begin(), cleared.end(), 0), ptrdiff_t(cleared.size()));
	// With no clustered lights the index list is left alone; zeroed counts in the grid already
	// keep it from being read.
	EXPECT_EQ(UploadOf(state.lightIndexTexture.get()), nullptr);
	Frame();
	EXPECT_EQ(UploadOf(state.froxelGridTexture.get()), nullptr);
}

TEST_F(ClusteredUploadTest, ThreeDistantLightsDrawOneInstancedQuadPass)
{
	Add(BT::eLightTypePoint, 30, 2);
	// By the measure used earlier these lights come to 0.5 / 200 * 24 = 0.06, far below the
	// threshold. The middle one is a spot light, so its record is the second.
	for (int i = 0; i < 3; ++i)
		Add((i == 1 ? BT::eLightTypeSpot : BT::eLightTypePoint) | BT::elfExterior, 200, 0.5f);
	Frame();
	Clustered::LightsDataTask& state = Clustered::State();
	EXPECT_EQ(state.distantCount, 3);
	const std::vector<BT::D3D12GraphicsPass*> passes = GraphicsPasses();
	ASSERT_EQ(passes.size(), 1u);
	const auto draws = Commands(passes[0]->m_commands, BT::CommandDrawIndexed);
	ASSERT_EQ(draws.size(), 1u);
	// Six indices form the two triangles of a quad, and the 3 checked next matches one instance
	// per distant light.
	EXPECT_EQ(draws[0]->m_values[0], 6u);
	EXPECT_EQ(draws[0]->m_values[3], 3u);
	const auto roots = Commands(passes[0]->m_commands, BT::CommandSetRootConstantBuffer);
	ASSERT_EQ(roots.size(), 1u);
	EXPECT_EQ(roots[0]->m_rootBuffer.m_rootParameter, 0u);
	EXPECT_EQ(roots[0]->m_rootBuffer.m_resource->m_desc.BufferSize(), sizeof(Clustered::DistantConstants));

	const std::vector<uint8_t> records = UploadedBytes(state.distantLightBuffer.get());
	ASSERT_EQ(records.size(), size_t(Clustered::kDistantBufferBytes));
	float spot[16];
	// Reads the second 64-byte record, that of the spot light.
	std::memcpy(spot, records.data() + 64, 64);
	EXPECT_EQ(spot[4], 0.0f);
	// The record stores the direction reversed: (0, 0.6, 0.8) becomes (0, -0.6, -0.8).
	EXPECT_EQ(spot[5], -0.6f);
	EXPECT_EQ(spot[6], -0.8f);
	EXPECT_EQ(spot[12], 4.0f);
	EXPECT_EQ(spot[13], -3.0f);
	uint32_t bytes;
	// This element holds two packed bytes and not a float, so its bits are copied out: 2 * 256 + 7
	// = 519, with the first byte lowest.
	std::memcpy(&bytes, &spot[14], 4);
	EXPECT_EQ(bytes, 2u * 256 + 7);
	EXPECT_EQ(spot[3], 2.0f) << "1 / radius";
}

TEST_F(ClusteredUploadTest, RenderLightsChoosesClusteredOrDistantLights)
{
	Add(BT::eLightTypePoint, 30, 2);
	Add(BT::eLightTypePoint | BT::elfExterior, 200, 0.5f);
	Clustered::LightsDataTask& state = Clustered::State();

	// With 3 only the distant light is drawn; with 2 further down only the clustered one is used.
	ClusteredVar("bt.RenderLights").m_value = 3;
	Frame();
	const std::vector<uint8_t> grid = UploadedGrid();
	ASSERT_EQ(grid.size(), size_t(state.gridBytes));
	EXPECT_EQ(std::count(grid.begin(), grid.end(), 0), ptrdiff_t(grid.size())) << "no clustered lights";
	EXPECT_EQ(GraphicsPasses().size(), 1u) << "distant lights drawn";

	ClusteredVar("bt.RenderLights").m_value = 2;
	Frame();
	EXPECT_TRUE(GraphicsPasses().empty());
	const std::vector<uint8_t> records = UploadedBytes(state.distantLightBuffer.get());
	ASSERT_FALSE(records.empty());
	float position[3];
	std::memcpy(position, records.data(), 12);
	EXPECT_EQ(position[2], 200.0f) << "records are still written";
	EXPECT_NE(UploadOf(state.lightDataBuffer.get()), nullptr);
}

TEST_F(ClusteredUploadTest, DebugResetAndGridSizeChangesWaitForAnUploadThatGoesOn)
{
	VEX::LuaStr& debug = BT::LightsClusterDebug;
	debug.m_value = "update";
	Clustered::LightsDataTask& state = Clustered::State();
	Frame();
	EXPECT_EQ(debug.m_value, "");
	EXPECT_TRUE(debug.m_changed);
	// Lowered by hand, since the frame that consumed "update" raised it.
	debug.m_changed = false;
	debug.m_value = "x";
	Frame();
	EXPECT_EQ(debug.m_value, "x");
	// This variable is not among those that TearDown restores, so the test resets it itself.
	debug.m_value.clear();

	// AllocateGrid is not called here: the frames themselves have to pick up the new size.
	ClusteredVar("bt.FrSlicesX").Set(12);
	Frame();
	EXPECT_EQ(state.X, 20) << "no lights and a cleared grid: the change waits";
	Add(BT::eLightTypePoint, 30, 2);
	// The light makes the grid upload necessary again, and the new size already applies to what
	// this same frame uploads.
	Frame();
	EXPECT_EQ(state.X, 12);
	EXPECT_EQ(UploadedGrid().size(), 12u * 10 * 24 * 8);

	ClusteredVar("bt.FrSlicesZ").m_value = 40;
	Clustered::AllocateGrid();
	EXPECT_EQ(state.Z, 24) << "the slice table has 24 entries";
	ClusteredVar("bt.FrSlicesX").m_value = 0;
	Clustered::AllocateGrid();
	// A width of zero is raised to one, so the grid keeps at least one column.
	EXPECT_EQ(state.X, 1);
}

} // namespace
