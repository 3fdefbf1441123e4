#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/frame/btExecDelayed.h"
#include "BT/frame/btScene.h"
#include "BT/frame/btSceneInputs.h"
#include "BT/lighting/btBillboards.h"
#include "BT/resources/crResourceRequest.h"
#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderRegistry.h"
#include "BT/device/reCommandRecorder-d3d12.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/entities/geEntity.h"
#include "platform/d3d12/d3d12null.h"
#include "tests/BT/device/deviceTestSupport.h"
#include "tests/BT/frame/renderQueueTestSupport.h"
#include "tests/BT/shaders/shaderCompileTestSupport.h"
#include "tests/VEX/objects/geMapTestSupport.h"

namespace {

// Coordinates on and beside the edges of 32 m patches, beyond the map (-1)
// and on a shared cell's middle, for objects placed where patches meet.
const int32_t kPatchEdges[] = {0, 31999, 32000, 32001, 63999, 64000, 95999, 96000, -1, 47999};

// A small seeded generator: next(range) is below range.
struct TestRandom {
	uint32_t seed;
	uint32_t operator()(uint32_t range)
	{
		seed = seed * 1664525u + 1013904223u;
		return (seed >> 8) % range;
	}
};

// A point of the 96 km map's lower half, now and then on a patch edge in x or
// y; with shared, in the cell at x 31-35 km that two patches share.
std::pair<int32_t, int32_t> NearPatchEdges(TestRandom& next, bool shared)
{
	int32_t x = int32_t(next(96000)), y = int32_t(next(48000));
	if (next(8) == 0)
		x = kPatchEdges[next(std::size(kPatchEdges))];
	if (next(8) == 0)
		y = kPatchEdges[next(std::size(kPatchEdges))];
	if (shared)
		x = 31000 + int32_t(next(4000)), y = 1000 + int32_t(next(6000));
	return {x, y};
}

using test::ScopedVar;

// --- Instance records --------------------------------------------------------

std::vector<uint8_t> RecordBytes(const BT::BillboardInstance& record)
{
	std::vector<uint8_t> bytes(sizeof record);
	std::memcpy(bytes.data(), &record, sizeof record);
	return bytes;
}

TEST(BillboardInstanceTest, RecordsAreWrittenByteForByte)
{
	// With 256 m patches q = 127 steps per metre.
	const float q = std::floor(32767.0f / 256.0f);
	ASSERT_EQ(q, 127.0f);
	BT::BillboardSource source;
	source.pos = {1000 + 2000, 512000 + 1000, 3000};
	source.scale = 1.0f;
	source.box = {{-1000, -2000, 0}, {3000, 6000, 4000}};
	source.radius = 2550;
	source.angle = 10800; // half a turn: trunc(127.5) = 127, complement 0x80
	source.color = 0xFF8040;
	source.slice = 7;
	const BT::BillboardInstance record = BT::MakeBillboardInstance(source, 1000, 512000, q);
	// x 2 m x 127 = 254, y 1 m x 127 = 127; z (4000 x 0.5 + 3000) mm = 500 cm;
	// radius 25 dm; half extents (3000 - 1000) / 2 = 10 dm, (6000 - 2000) / 2 = 20 dm.
	const uint16_t rgb = uint16_t(30 << 11 | 31 << 5 | 7); // 255 x .1215, 128 x .247, 64 x .1215
	const std::vector<uint8_t> expected = {254, 0,   127, 0, 0xF4, 0x01, 25, 0, 0xD9, 0x05, 10, 20, 7, 0x80,
										   uint8_t(rgb), uint8_t(rgb >> 8)};
	EXPECT_EQ(RecordBytes(record), expected);
}

// Patches of one entity keep the arrangement the sort by entity gives them.
TEST(BillboardOrderTest, OneEntityOrderIsTheSortsOrderWhenNothingCompares)
{
	for (uint32_t n = 0; n <= 4200; n += n < 80 ? 1 : 37) {
		std::vector<uint32_t> sorted(n), made(n);
		for (uint32_t i = 0; i < n; ++i)
			sorted[i] = made[i] = i;
		std::sort(sorted.begin(), sorted.end(), [](uint32_t, uint32_t) { return false; });
		BT::BillboardOneEntityOrder(made.data(), made.data() + n);
		ASSERT_EQ(made, sorted) << n;
	}
}

TEST(BillboardInstanceTest, NarrowFieldsSaturate)
{
	struct Case {
		const char* name;
		BT::BillboardSource source;
		int16_t x, z;
		uint8_t radius;
		int8_t halfX;
		uint8_t angle;
	};
	BT::BillboardSource far;
	far.pos = {400000, 0, 0};
	far.radius = 100000;
	far.box = {{0, 0, 0}, {100000, 0, 0}};
	BT::BillboardSource below;
	below.pos = {-400000, 0, -500000};
	below.box = {{-100000, 0, 0}, {0, 0, 0}};
	BT::BillboardSource turned;
	turned.angle = 0; // ~0 = 0xFF
	const Case cases[] = {
		{"beyond the range", far, 32767, 0, 255, 127, 0xFF},
		{"below the range", below, -32768, -32768, 0, -128, 0xFF},
		{"unturned", turned, 0, 0, 0, 0, 0xFF},
	};
	for (const Case& c : cases) {
		const BT::BillboardInstance record = BT::MakeBillboardInstance(c.source, 0, 0, 127.0f);
		EXPECT_EQ(record.x, c.x) << c.name;
		EXPECT_EQ(record.z, c.z) << c.name;
		EXPECT_EQ(record.radius, c.radius) << c.name;
		EXPECT_EQ(record.halfX, c.halfX) << c.name;
		EXPECT_EQ(record.angle, c.angle) << c.name;
		EXPECT_EQ(record.marker, BT::kBillboardInstanceMarker) << c.name;
	}
}

// The bytes of the queue's first upload into the resource (the staging
// buffer, rounded up); empty when none.
std::vector<uint8_t> UploadedTo(const BT::D3D12SubmissionQueue& queue, const BT::GFXResource* destination)
{
	for (const BT::QueueItem& item : queue.m_items)
		if (const auto* pass = std::get_if<MOR::RCPtr<BT::TRenderPass>>(&item);
			pass && (*pass)->GetKind() == BT::PassKindUpload) {
			const auto* upload = static_cast<BT::D3D12UploadPass*>(pass->get());
			if (upload->m_destination.get() == destination && upload->m_staging && upload->m_staging->m_deviceData)
				return platform::nullgpu::ResourceBytesOf(upload->m_staging->m_deviceData->m_resource);
		}
	return {};
}

// --- Patches on a map --------------------------------------------------------

// A map of 96 x 48 m cut into 32 m patches (3 x 3 for a 96-vertex terrain),
// a null device for the blocks' buffers and a queue for their uploads.
class BillboardPatchTest : public test::MapTest {
protected:
	void SetUp() override
	{
		test::MapTest::SetUp();
		platform::nullgpu::Reset();
		m_device = static_cast<BT::D3D12RenderDevice*>(
			BT::GetRenderDeviceAdapters(BT::DeviceKindD3D12)->CreateDevice(0));
		BT::g_RenderDevice.store(m_device);
		ASSERT_TRUE(m_device->Init());
		m_queue.m_graph = m_device->m_graph.get();
		entity = new VEX::Entity;
		entity->m_name = MOR::StrID("BillboardTestEntity");
		entity->m_states.resize(1);
		entity->m_states[0].m_box = {{-1000, -1000, 0}, {1000, 1000, 2000}};
		VEX::BillboardPatchInMeters.m_value = 32;
		BT::MaxNumberOfBillboardObjects.m_value = 4 * 1024;
		BT::InitBillboardMap(96);
		// Nothing from placing the objects is rebuilt before the test asks.
		std::vector<MOR::Box> drop;
		VEX::TakeBillboardInvalidations(drop);
	}
	void TearDown() override
	{
		BT::ResetBillboards();
		m_queue.m_items.clear();
		VEX::BillboardPatchInMeters.m_value = m_patch;
		BT::MaxNumberOfBillboardObjects.m_value = m_max;
		test::MapTest::TearDown();
		delete entity;
		delete m_device; // clears g_RenderDevice
		platform::nullgpu::Reset();
	}

	VEX::GameObject* Billboard(const MOR::Point& pos, bool withEntity = true)
	{
		VEX::GameObject* object = Put(pos, VEX::efVisible | VEX::efHasBillboard);
		if (withEntity)
			object->m_entity = VEX::ObjectArena::ToOffset(entity);
		return object;
	}
	void Fill(int32_t count, const MOR::Point& pos, bool withEntity = true)
	{
		for (int32_t i = 0; i < count; ++i)
			m_objects.push_back(Billboard(pos, withEntity));
	}
	// Rebuilds the patches of the map box (millimetres).
	void Rebuild(MOR::Box box = {{0, 0, 0}, {96000, 48000, 0}})
	{
		VEX::InvalidateBillboardBox(box);
		BT::UpdateBillboardPatches(&m_queue);
	}
	static BT::BillboardBlock* Slot(int32_t column, int32_t row)
	{
		return BT::GetBillboardPatches().m_slots[size_t(column + row * BT::GetBillboardPatches().m_width)];
	}
	static std::vector<uint32_t> ChainCounts(BT::BillboardBlock* block)
	{
		std::vector<uint32_t> counts;
		for (; block; block = block->m_next)
			counts.push_back(block->m_count);
		return counts;
	}
	static int32_t BlocksInUse()
	{
		int32_t used = 0;
		for (BT::BillboardBlock* block : BT::GetBillboardPatches().m_pool)
			used += block->m_inUse.load();
		return used;
	}
	// The records uploaded into the block's buffer.
	std::vector<uint8_t> Uploaded(const BT::BillboardBlock* block) const
	{
		return UploadedTo(m_queue, block->m_instances.get());
	}
	// What a patch holds after a rebuild: its chain's counts, each block's
	// uploaded records and the first block's bounds.
	struct PatchContents {
		std::vector<uint32_t> counts;
		std::vector<std::vector<uint8_t>> records;
		std::vector<float> bounds;
	};
	PatchContents ContentsOf(int32_t column, int32_t row) const
	{
		PatchContents patch;
		BT::BillboardBlock* first = Slot(column, row);
		patch.counts = ChainCounts(first);
		for (const BT::BillboardBlock* block = first; block; block = block->m_next) {
			std::vector<uint8_t> bytes = Uploaded(block);
			bytes.resize(std::min(bytes.size(), block->m_count * sizeof(BT::BillboardInstance)));
			patch.records.push_back(std::move(bytes));
		}
		if (first)
			patch.bounds.assign(std::begin(first->m_bounds), std::end(first->m_bounds));
		return patch;
	}
	void RemoveAll()
	{
		for (VEX::GameObject* object : m_objects)
			VEX::MapRemoveObject(object);
		m_objects.clear();
	}

	VEX::Entity* entity = nullptr;
	BT::D3D12RenderDevice* m_device = nullptr;
	BT::D3D12SubmissionQueue m_queue;
	std::vector<VEX::GameObject*> m_objects;

private:
	int64_t m_patch = VEX::BillboardPatchInMeters.m_value;
	int64_t m_max = BT::MaxNumberOfBillboardObjects.m_value;
};

TEST_F(BillboardPatchTest, ChainsHoldAThousandAndTwentyFourInstancesPerBlock)
{
	ASSERT_EQ(BT::GetBillboardPatches().m_width, 3);
	ASSERT_EQ(BT::GetBillboardPatches().m_pool.size(), 4u);
	Fill(1024, {5000, 5000, 0});
	Rebuild();
	EXPECT_EQ(ChainCounts(Slot(0, 0)), (std::vector<uint32_t>{1024}));
	Fill(1, {6000, 5000, 0});
	Rebuild();
	EXPECT_EQ(ChainCounts(Slot(0, 0)), (std::vector<uint32_t>{1024, 1}));
	const std::vector<uint8_t> second = Uploaded(Slot(0, 0)->m_next);
	ASSERT_GE(second.size(), 16u);
	EXPECT_EQ(second[8] | second[9] << 8, 1497);
	EXPECT_EQ(BlocksInUse(), 2);
}

TEST_F(BillboardPatchTest, ChainsShrinkAndGoBackToThePool)
{
	Fill(2100, {5000, 5000, 0});
	Rebuild();
	BT::BillboardBlock* first = Slot(0, 0);
	EXPECT_EQ(ChainCounts(first), (std::vector<uint32_t>{1024, 1024, 52}));
	for (size_t i = 10; i < m_objects.size(); ++i)
		VEX::MapRemoveObject(m_objects[i]);
	m_objects.resize(10);
	Rebuild();
	EXPECT_EQ(Slot(0, 0), first);
	EXPECT_EQ(ChainCounts(first), (std::vector<uint32_t>{10}));
	EXPECT_EQ(BlocksInUse(), 1);

	RemoveAll();
	Rebuild();
	EXPECT_EQ(Slot(0, 0), nullptr);
	EXPECT_EQ(BlocksInUse(), 0);
}

TEST_F(BillboardPatchTest, ObjectsWithoutEntityKeepBlocksThatDrawNothing)
{
	Fill(3, {5000, 5000, 0}, false);
	Fill(2, {40000, 5000, 0});
	Rebuild();
	ASSERT_NE(Slot(0, 0), nullptr);
	EXPECT_EQ(ChainCounts(Slot(0, 0)), (std::vector<uint32_t>{0}));
	EXPECT_TRUE(Uploaded(Slot(0, 0)).empty());

	BT::CreateBillboardGeometry(m_queue);
	BT::TMainScene scene;
	scene.flags = BT::kSceneMain | BT::kSceneGathered;
	const BT::TRenderQueue& queue = *scene.queues[BT::TMainScene::kBillboardQueue];
	BT::GatherBillboards(scene, *scene.queues[BT::TMainScene::kBillboardQueue]);
	ASSERT_EQ(queue.items.size(), 1u);
	EXPECT_EQ(queue.items[0].op, &Slot(1, 0)->m_ops[0]);
	BT::ReleaseBillboardGeometry();
}

// Objects that stand still are read from their stored values; the same
// objects with an interpolation at rest, read through their clock, give the
// same records and patch bounds (one patch further along x).
TEST_F(BillboardPatchTest, StillObjectsGiveTheRecordsOfTheirClockDrivenReads)
{
	entity->m_numOwnStates = 1;
	entity->m_states[0].m_bsphereRadius = 1700;
	struct Case {
		MOR::Point at;
		int16_t angle;
		int16_t axis[3];
		uint32_t scale, color;
		bool mirrored;
	};
	const Case cases[] = {
		{{5000, 5000, 0}, 0, {0, 0, 4096}, 100, 0x646464, false},
		{{12345, 20000, 700}, 5400, {0, 0, 4096}, 250, 0xFF8000, true},
		{{30000, 31999, 1500}, 21599, {0, 0, -4096}, 37, 0x0000FF, false},
		{{100, 9000, 0}, 7777, {1200, -800, 3900}, 180, 0x123456, true},
	};
	for (int32_t pass = 0; pass < 2; ++pass) {
		for (const Case& c : cases) {
			VEX::GameObject* object = VEX::AllocateObjectRecord(pass ? 1u << VEX::ComponentBit::Interpolation : 0);
			VEX::InitComponents(object);
			object->m_enumFlags = VEX::efAlive | VEX::efVisible | VEX::efHasBillboard;
			object->m_entity = VEX::ObjectArena::ToOffset(entity);
			object->SetStoredPos({c.at.x + pass * 32000, c.at.y, c.at.z});
			object->m_angle = c.angle;
			std::copy(std::begin(c.axis), std::end(c.axis), object->m_axis);
			object->SetScaleField(c.scale);
			object->m_color = c.color;
			if (c.mirrored)
				object->m_gameFlags |= VEX::gofMirrored;
			ASSERT_TRUE(VEX::MapInsertObject(object));
		}
	}
	// A centre off the axis, then one on it, which no turn moves.
	for (const MOR::Point centre : {MOR::Point{300, -200, 900}, MOR::Point{0, 0, 900}}) {
		entity->m_states[0].m_bsphereCenter = centre;
		m_queue.m_items.clear();
		Rebuild();
		ASSERT_NE(Slot(0, 0), nullptr);
		ASSERT_NE(Slot(1, 0), nullptr);
		const std::vector<uint8_t> still = Uploaded(Slot(0, 0)), clocked = Uploaded(Slot(1, 0));
		ASSERT_GE(still.size(), std::size(cases) * sizeof(BT::BillboardInstance));
		EXPECT_EQ(still, clocked) << centre.x;
		const float* a = Slot(0, 0)->m_bounds;
		const float* b = Slot(1, 0)->m_bounds;
		EXPECT_FLOAT_EQ(a[0] + 32.0f, b[0]) << centre.x;
		EXPECT_FLOAT_EQ(a[3] + 32.0f, b[3]) << centre.x;
		for (int i : {1, 2, 4, 5})
			EXPECT_EQ(a[i], b[i]) << i << " " << centre.x;
	}
}

// Runs of still objects of one entity, state and scale have their records
// and sphere boxes made several at a time: they equal those of the same
// objects read through their clock, one by one, heights that saturate the z
// field or lie beyond 2^29 included.
TEST_F(BillboardPatchTest, RunsOfStillObjectsGiveTheRecordsOfTheirClockDrivenReads)
{
	entity->m_numOwnStates = 1;
	entity->m_states[0].m_bsphereRadius = 1700;
	entity->m_states[0].m_bsphereCenter = {0, 0, 900};
	TestRandom next{777};
	// Each object twice: in the first patch, and read through its clock 32 m
	// further in the second.
	auto add = [this](const MOR::Point& at, int16_t angle, uint32_t color) {
		for (int32_t pass = 0; pass < 2; ++pass) {
			VEX::GameObject* object = VEX::AllocateObjectRecord(pass ? 1u << VEX::ComponentBit::Interpolation : 0);
			VEX::InitComponents(object);
			object->m_enumFlags = VEX::efAlive | VEX::efVisible | VEX::efHasBillboard;
			object->m_entity = VEX::ObjectArena::ToOffset(entity);
			object->SetStoredPos({at.x + pass * 32000, at.y, at.z});
			object->m_angle = angle;
			const int16_t upright[3] = {0, 0, 4096};
			std::copy(std::begin(upright), std::end(upright), object->m_axis);
			object->SetScaleField(137);
			object->m_color = color;
			ASSERT_TRUE(VEX::MapInsertObject(object));
		}
	};
	// The patches' cells lie differently, so their map orders differ: the
	// records are compared as sets.
	auto records = [this](const BT::BillboardBlock* block) {
		std::vector<std::array<uint8_t, 16>> all;
		for (; block; block = block->m_next) {
			const std::vector<uint8_t> bytes = Uploaded(block);
			EXPECT_GE(bytes.size(), block->m_count * sizeof(BT::BillboardInstance));
			for (uint32_t i = 0; i < block->m_count && (i + 1) * 16 <= bytes.size(); ++i)
				std::copy_n(bytes.begin() + i * 16, 16, all.emplace_back().begin());
		}
		std::sort(all.begin(), all.end());
		return all;
	};
	auto compare = [&](size_t count) {
		Rebuild();
		const auto still = records(Slot(0, 0));
		ASSERT_EQ(still.size(), count);
		EXPECT_TRUE(still == records(Slot(1, 0)));
		const float* a = Slot(0, 0)->m_bounds;
		const float* b = Slot(1, 0)->m_bounds;
		EXPECT_FLOAT_EQ(a[0] + 32.0f, b[0]);
		EXPECT_FLOAT_EQ(a[3] + 32.0f, b[3]);
		for (int i : {1, 2, 4, 5})
			EXPECT_EQ(a[i], b[i]) << i << " of " << count;
	};
	constexpr int32_t kCount = 1031; // runs of four and a remainder
	for (int32_t i = 0; i < kCount; ++i) {
		const int32_t heights[] = {int32_t(next(3000)), 4000000, -4000000, -int32_t(next(20000))};
		const MOR::Point at{int32_t(next(32000)), int32_t(next(32000)), heights[next(8) < 5 ? 0 : next(4)]};
		add(at, int16_t(next(21600)), next(0x1000000));
	}
	compare(kCount);
	ASSERT_EQ(ChainCounts(Slot(0, 0)), (std::vector<uint32_t>{1024, 7}));
	// Heights from 2^29 on, the patch's highest and lowest.
	for (int32_t i = 0; i < 9; ++i)
		add({int32_t(next(32000)), int32_t(next(32000)), i % 2 ? (1 << 29) + i : -(1 << 29) - i}, 0, 0x808080);
	compare(kCount + 9);
}

// Three patches with objects that are skipped (no entity, outer contour) and
// objects read through their clock among them: three blocks of mixed
// entities, turns, scales, colours and heights; two blocks of one entity;
// and one entity again where the pool runs out after the first block. Their
// records, the records' order and the patch bounds are pinned by a hash of
// their bytes.
TEST_F(BillboardPatchTest, PatchesKeepTheirRecordsAndTheirOrder)
{
	BT::MaxNumberOfBillboardObjects.m_value = 6 * 1024;
	BT::InitBillboardMap(96);
	// In the object arena, where an object's entity offset reaches, and in
	// one block: the entities' addresses, by which the records are grouped,
	// ascend with their index.
	auto release = [](VEX::Entity* block) {
		for (int32_t e = 0; e < 3; ++e)
			block[e].~Entity();
		MOR::ObjectPoolFree(block);
	};
	auto* block = static_cast<VEX::Entity*>(MOR::ObjectPoolAlloc(3 * sizeof(VEX::Entity), alignof(VEX::Entity)));
	ASSERT_NE(block, nullptr);
	for (int32_t e = 0; e < 3; ++e)
		new (block + e) VEX::Entity;
	std::unique_ptr<VEX::Entity, decltype(release)> entities(block, release);
	for (int32_t e = 0; e < 3; ++e) {
		VEX::Entity& it = block[e];
		it.m_name = MOR::StrID(("bbtest_mixed_" + std::to_string(e)).c_str());
		// Two states: a sphere centred on the axis, and one beside it.
		it.m_states.resize(2);
		it.m_numOwnStates = 2;
		it.m_stateMap = {1, 2};
		it.m_stateMapSize = 2;
		for (int32_t i = 0; i < 2; ++i) {
			VEX::Entity::State& state = it.m_states[size_t(i)];
			state.m_box = {{-800 - 300 * e, -1200, e == 2 ? MOR::nInvalidZ : 100 * e}, {900, 700 + 200 * e, 2500 + e}};
			state.m_bsphereCenter = {i * (100 + 100 * e), i * -50 * e, 600 + e};
			state.m_bsphereRadius = 1500 + 250 * e + 100 * i;
		}
		BT::BillboardEntityIndex[it.m_name.m_id] = uint8_t(7 + e);
	}
	TestRandom next{12345};
	auto place = [&](int32_t column, int32_t count, int32_t oneEntity) {
		for (int32_t i = 0; i < count; ++i) {
			const bool clocked = next(16) == 0;
			VEX::GameObject* object = VEX::AllocateObjectRecord(clocked ? 1u << VEX::ComponentBit::Interpolation : 0);
			ASSERT_NE(object, nullptr);
			VEX::InitComponents(object);
			object->m_enumFlags = VEX::efAlive | VEX::efVisible | VEX::efHasBillboard;
			if (oneEntity >= 0)
				object->m_entity = VEX::ObjectArena::ToOffset(block + oneEntity);
			else if (next(40) != 0)
				object->m_entity = VEX::ObjectArena::ToOffset(block + next(3));
			if (next(50) == 0)
				object->m_gameFlags |= VEX::gofContourOuter;
			if (next(4) == 0)
				object->m_gameFlags |= VEX::gofMirrored;
			object->SetStoredPos({column * 32000 + int32_t(next(32000)), int32_t(next(32000)),
								  next(5) ? int32_t(next(3000)) : MOR::nInvalidZ});
			object->m_angle = int16_t(next(21600));
			if (next(6) == 0) {
				const int16_t axis[3] = {int16_t(next(2000)), int16_t(-int32_t(next(1500))), 3500};
				std::copy(std::begin(axis), std::end(axis), object->m_axis);
			} else {
				const int16_t upright[3] = {0, 0, 4096};
				std::copy(std::begin(upright), std::end(upright), object->m_axis);
			}
			object->SetScaleField(20 + next(300));
			object->SetStateField(next(2));
			object->m_color = next(0x1000000);
			ASSERT_TRUE(VEX::MapInsertObject(object));
			m_objects.push_back(object);
		}
	};
	place(0, 2600, -1);
	place(1, 1500, 1);
	place(2, 1200, 2);
	Rebuild();
	uint64_t hash = 14695981039346656037ull;
	auto mix = [&hash](const void* bytes, size_t size) {
		for (size_t i = 0; i < size; ++i)
			hash = (hash ^ static_cast<const uint8_t*>(bytes)[i]) * 1099511628211ull;
	};
	for (int32_t column = 0; column < 3; ++column) {
		ASSERT_NE(Slot(column, 0), nullptr);
		EXPECT_EQ(ChainCounts(Slot(column, 0)).size(), size_t(3 - column)) << column;
		for (const BT::BillboardBlock* block = Slot(column, 0); block; block = block->m_next) {
			const std::vector<uint8_t> bytes = Uploaded(block);
			ASSERT_GE(bytes.size(), block->m_count * sizeof(BT::BillboardInstance));
			mix(&block->m_count, sizeof block->m_count);
			mix(bytes.data(), block->m_count * sizeof(BT::BillboardInstance));
		}
		mix(Slot(column, 0)->m_bounds, sizeof Slot(column, 0)->m_bounds);
	}
	EXPECT_EQ(hash, 10895843780874208224ull);
	for (int32_t e = 0; e < 3; ++e)
		BT::BillboardEntityIndex.erase(block[e].m_name.m_id);
	RemoveAll();
}

// Rebuilt with the patches around it, a patch gets the records, order and
// bounds that rebuilding it alone gives: nothing of one patch's rebuild
// reaches the next. Objects lie on and beside the patch edges, in cells
// that two patches share, and in the band beyond the terrain, with and
// without entity.
TEST_F(BillboardPatchTest, PatchesRebuiltTogetherGetTheRecordsOfTheirOwnRebuild)
{
	BT::MaxNumberOfBillboardObjects.m_value = 12 * 1024;
	BT::InitBillboardMap(96);
	TestRandom next{977};
	for (int32_t i = 0; i < 4000; ++i) {
		// The first 2000 in a cell of two patches: over a block for the second.
		const auto [x, y] = NearPatchEdges(next, i < 2000);
		VEX::GameObject* object = Billboard({x, y, int32_t(next(3000))}, next(10) != 0);
		object->m_angle = int16_t(next(21600));
		object->m_color = next(0x1000000);
		object->SetScaleField(20 + next(300));
		m_objects.push_back(object);
	}
	Rebuild({{0, 0, 0}, {96000, 96000, 0}});
	std::vector<PatchContents> together;
	for (int32_t row = 0; row < 3; ++row)
		for (int32_t column = 0; column < 3; ++column)
			together.push_back(ContentsOf(column, row));
	ASSERT_EQ(together[1].counts.size(), 2u);
	for (int32_t row = 0; row < 3; ++row)
		for (int32_t column = 0; column < 3; ++column) {
			m_queue.m_items.clear();
			Rebuild({{column * 32000, row * 32000, 0}, {(column + 1) * 32000, (row + 1) * 32000, 0}});
			const PatchContents alone = ContentsOf(column, row), &withOthers = together[size_t(row * 3 + column)];
			EXPECT_EQ(alone.counts, withOthers.counts) << column << ", " << row;
			EXPECT_TRUE(alone.records == withOthers.records) << column << ", " << row;
			EXPECT_EQ(alone.bounds, withOthers.bounds) << column << ", " << row;
		}
	RemoveAll();
}

// Rebuilt in runs of patches that may cross the end of a row, by one thread
// or several, every patch of a box that starts past the first column gets
// what rebuilding it alone gives.
TEST_F(BillboardPatchTest, PatchesRebuiltInRunsGetTheRecordsOfTheirOwnRebuild)
{
	VEX::BillboardPatchInMeters.m_value = 4; // 24 x 12 patches hold objects
	BT::MaxNumberOfBillboardObjects.m_value = 600 * 1024;
	BT::InitBillboardMap(96);
	TestRandom next{4242};
	for (int32_t i = 0; i < 3000; ++i) {
		int32_t x = int32_t(next(96000)), y = int32_t(next(48000));
		if (next(6) == 0)
			x = 4000 * int32_t(next(25)) - int32_t(next(2));
		if (next(6) == 0)
			y = 4000 * int32_t(next(13)) - int32_t(next(2));
		VEX::GameObject* object = Billboard({std::max(x, 0), std::max(y, 0), int32_t(next(3000))}, next(10) != 0);
		object->m_angle = int16_t(next(21600));
		object->m_color = next(0x1000000);
		object->SetScaleField(20 + next(300));
		m_objects.push_back(object);
	}
	// Columns 1..20 of rows 0..11: 240 patches.
	std::vector<PatchContents> alone;
	for (int32_t row = 0; row < 12; ++row)
		for (int32_t column = 1; column <= 20; ++column) {
			m_queue.m_items.clear();
			Rebuild({{column * 4000, row * 4000, 0}, {(column + 1) * 4000, (row + 1) * 4000, 0}});
			alone.push_back(ContentsOf(column, row));
		}
	ASSERT_GT(std::count_if(alone.begin(), alone.end(), [](const PatchContents& p) { return !p.counts.empty(); }), 200);
	for (int32_t workers : {0, 1, 3}) {
		test::ScopedRenderWorkers scoped(workers);
		m_queue.m_items.clear();
		BT::InitBillboardMap(96); // a patch left out holds nothing
		Rebuild({{4000, 0, 0}, {84000, 48000, 0}});
		for (int32_t row = 0, i = 0; row < 12; ++row)
			for (int32_t column = 1; column <= 20; ++column, ++i) {
				const PatchContents together = ContentsOf(column, row);
				EXPECT_EQ(together.counts, alone[size_t(i)].counts) << workers << " workers: " << column << ", " << row;
				EXPECT_TRUE(together.records == alone[size_t(i)].records) << workers << " workers: " << column << ", " << row;
				EXPECT_EQ(together.bounds, alone[size_t(i)].bounds) << workers << " workers: " << column << ", " << row;
			}
	}
	RemoveAll();
}

// Runs of still objects of one entity, state and scale, whose records are
// made eight at a time where the processor allows, give the records, order
// and bounds of the one-at-a-time loop: objects on and beside patch edges
// and in cells two patches share, among them a few that break a run (read
// through their clock, of another scale or state, tilted, skipped, beyond
// 2^29 or in the band beyond the terrain).
TEST_F(BillboardPatchTest, StillRunsMadeEightAtATimeGiveTheRecordsOfTheOneAtATimeLoop)
{
	BT::MaxNumberOfBillboardObjects.m_value = 12 * 1024;
	BT::InitBillboardMap(96);
	entity->m_states.resize(2);
	entity->m_numOwnStates = 2;
	entity->m_stateMap = {1, 2};
	entity->m_stateMapSize = 2;
	for (VEX::Entity::State& state : entity->m_states) {
		state.m_box = {{-1000, -1000, 0}, {1000, 1000, 2000}};
		state.m_bsphereCenter = {0, 0, 900};
		state.m_bsphereRadius = 1700;
	}
	TestRandom next{4242};
	for (int32_t i = 0; i < 9000; ++i) {
		const bool clocked = next(60) == 0;
		VEX::GameObject* object = VEX::AllocateObjectRecord(clocked ? 1u << VEX::ComponentBit::Interpolation : 0);
		ASSERT_NE(object, nullptr);
		VEX::InitComponents(object);
		object->m_enumFlags = VEX::efAlive | VEX::efVisible | VEX::efHasBillboard;
		if (next(150) != 0)
			object->m_entity = VEX::ObjectArena::ToOffset(entity);
		// The first 3000 in a cell of two patches: over a block for the second.
		const auto [x, y] = NearPatchEdges(next, i < 3000);
		const int32_t heights[] = {int32_t(next(3000)), 4000000, (1 << 29) - 1, 1 << 29, -(1 << 29) - 1};
		object->SetStoredPos({x, y, heights[next(200) == 0 ? next(5) : 0]});
		object->m_angle = int16_t(next(300) == 0 ? -int32_t(next(100)) : int32_t(next(21600)));
		object->m_color = next(0x1000000);
		const int16_t upright[3] = {0, 0, 4096}, tilted[3] = {900, -300, 3900};
		std::copy(std::begin(upright), std::end(upright), object->m_axis);
		if (next(120) == 0)
			std::copy(std::begin(tilted), std::end(tilted), object->m_axis);
		if (next(130) == 0)
			object->m_gameFlags |= VEX::gofContourOuter;
		object->SetScaleField(next(70) == 0 ? 80 : 137);
		object->SetStateField(next(90) == 0 ? 1 : 0);
		ASSERT_TRUE(VEX::MapInsertObject(object));
		m_objects.push_back(object);
	}
	auto patches = [this]() {
		m_queue.m_items.clear();
		Rebuild({{0, 0, 0}, {96000, 96000, 0}});
		std::vector<PatchContents> all;
		for (int32_t slot = 0; slot < 9; ++slot)
			all.push_back(ContentsOf(slot % 3, slot / 3));
		return all;
	};
	// The widest groups the processor has, then eight at a time, then none.
	const std::vector<PatchContents> grouped = patches();
	BT::AllowBillboardSixteenLaneGroups(false);
	const std::vector<PatchContents> eights = patches();
	BT::AllowBillboardSixteenLaneGroups(true);
	BT::AllowBillboardStillGroups(false);
	const std::vector<PatchContents> single = patches();
	BT::AllowBillboardStillGroups(true);
	ASSERT_GE(grouped[1].counts.size(), 2u);
	for (const std::vector<PatchContents>* made : {&grouped, &eights})
		for (size_t slot = 0; slot < 9; ++slot) {
			EXPECT_EQ((*made)[slot].counts, single[slot].counts) << slot;
			EXPECT_TRUE((*made)[slot].records == single[slot].records) << slot;
			EXPECT_EQ((*made)[slot].bounds, single[slot].bounds) << slot;
		}
	RemoveAll();
}

TEST_F(BillboardPatchTest, AnObjectOnAPatchsFarEdgeBelongsToTheNextPatch)
{
	Fill(1, {32000, 1000, 0});
	Rebuild();
	EXPECT_EQ(Slot(0, 0), nullptr);
	ASSERT_NE(Slot(1, 0), nullptr);
	EXPECT_EQ(ChainCounts(Slot(1, 0)), (std::vector<uint32_t>{1}));
	// At the patch's origin: x 0, y 1 m x q (q = 1023 for 32 m patches).
	const std::vector<uint8_t> bytes = Uploaded(Slot(1, 0));
	ASSERT_GE(bytes.size(), 16u);
	EXPECT_EQ(bytes[0] | bytes[1] << 8, 0);
	EXPECT_EQ(bytes[2] | bytes[3] << 8, 1023);
	EXPECT_EQ(bytes[8] | bytes[9] << 8, 1497);
	EXPECT_FLOAT_EQ(Slot(1, 0)->m_drawConstants[0], 32.0f);
	EXPECT_FLOAT_EQ(Slot(1, 0)->m_drawConstants[3], 1.0f / 1023.0f);
}

TEST_F(BillboardPatchTest, AnExhaustedPoolDropsTheExtraInstances)
{
	BT::MaxNumberOfBillboardObjects.m_value = 1024;
	BT::InitBillboardMap(96);
	Fill(1025, {5000, 5000, 0});
	Rebuild();
	EXPECT_EQ(ChainCounts(Slot(0, 0)), (std::vector<uint32_t>{1024}));
}

TEST_F(BillboardPatchTest, SuspendedInvalidationAccumulatesUntilLifted)
{
	Fill(1, {5000, 5000, 0});
	m_objects.push_back(Billboard({70000, 40000, 0}));
	const bool saved = VEX::BillboardsSuspendInvalidate.m_value;
	VEX::BillboardsSuspendInvalidate.m_value = true;
	Rebuild({{0, 0, 0}, {10000, 10000, 0}});
	Rebuild({{64000, 32000, 0}, {96000, 48000, 0}});
	EXPECT_EQ(Slot(0, 0), nullptr);
	EXPECT_EQ(Slot(2, 1), nullptr);
	VEX::BillboardsSuspendInvalidate.m_value = false;
	BT::UpdateBillboardPatches(&m_queue);
	EXPECT_EQ(ChainCounts(Slot(0, 0)), (std::vector<uint32_t>{1}));
	EXPECT_EQ(ChainCounts(Slot(2, 1)), (std::vector<uint32_t>{1}));
	VEX::BillboardsSuspendInvalidate.m_value = saved;
}

TEST_F(BillboardPatchTest, APatchEdgeAboveTheTerrainIsLowered)
{
	VEX::BillboardPatchInMeters.m_value = 256;
	BT::InitBillboardMap(100);
	EXPECT_EQ(VEX::BillboardPatchInMeters.m_value, 100);
	EXPECT_EQ(BT::GetBillboardPatches().m_width, 1);
}

// --- Textures, geometry and drawing on the null device ------------------------

class BillboardDeviceTest : public test::DeviceTest {
protected:
	void SetUp() override
	{
		test::DeviceTest::SetUp();
		ASSERT_NE(MakeDevice(), nullptr);
		m_queue.m_graph = m_device->m_graph.get();
	}
	void TearDown() override
	{
		BT::ReleaseBillboardTextures();
		BT::ReleaseBillboardGeometry();
		BT::ResetBillboards();
		m_queue.m_items.clear();
		BT::DropExecDelayed();
		BT::BillboardEntities.m_value.clear();
		test::DeviceTest::TearDown();
	}
	std::vector<uint8_t> Uploaded(const BT::GFXResource* destination) const { return UploadedTo(m_queue, destination); }
	static std::vector<MOR::StrID> Names(int32_t count)
	{
		std::vector<MOR::StrID> names;
		for (int32_t i = 0; i < count; ++i)
			names.push_back(MOR::StrID(("bbtest_entity_" + std::to_string(i)).c_str()));
		return names;
	}
	// Runs a reload batch on this thread; true when it completed at once.
	static bool LoadBatch()
	{
		MOR::TRequestsBatch batch;
		batch.m_fill = [](MOR::TRequestsBatch* b) { BT::LoadBillboardTextures(*b); };
		batch.Run();
		return batch.m_requests.empty() && batch.m_completed.load() == 0;
	}

	BT::D3D12SubmissionQueue m_queue;
};

TEST_F(BillboardDeviceTest, AtlasArraysFollowTheConfiguration)
{
	struct Case {
		int64_t reduction;
		uint32_t side, levels;
	};
	const Case cases[] = {{0, 1280, 8}, {1, 640, 7}};
	for (const Case& c : cases) {
		ScopedVar reduction(BT::BillboardMaterialQualityReductionLevel, c.reduction);
		BT::BillboardEntities.m_value = Names(3);
		// No file is found: the batch has no request and is complete at once.
		EXPECT_TRUE(LoadBatch());
		EXPECT_EQ(BT::BillboardAtlasShapeNow().reduction, uint32_t(c.reduction));
		for (const MOR::RCPtr<BT::GFXResource>& atlas : BT::GetBillboardResources().m_atlases) {
			ASSERT_NE(atlas, nullptr);
			EXPECT_EQ(atlas->m_desc.m_extent[0], c.side);
			EXPECT_EQ(atlas->m_desc.m_extent[1], c.side);
			EXPECT_EQ(atlas->m_desc.m_extent[2], 3u);
			EXPECT_EQ(atlas->m_desc.m_extent[3], c.levels);
		}
		const BT::GFXResource* border = BT::GetBillboardResources().m_borders[0].get();
		ASSERT_NE(border, nullptr);
		EXPECT_EQ(border->m_desc.m_extent[0], 10u);
		EXPECT_EQ(border->m_desc.m_extent[3], 1u);
	}
	EXPECT_EQ(BT::BillboardEntityIndex.at(MOR::StrID("bbtest_entity_2").m_id), 2);
}

TEST_F(BillboardDeviceTest, AtMostTwoHundredFiftySixEntitiesGetSlices)
{
	BT::BillboardEntities.m_value = Names(257);
	LoadBatch();
	EXPECT_EQ(BT::BillboardEntities.m_value.size(), 256u);
	EXPECT_EQ(BT::GetBillboardResources().m_atlases[0]->m_desc.m_extent[2], 256u);
}

TEST_F(BillboardDeviceTest, ForcedBordersFillTheForcedArrayOnALaterFrame)
{
	BT::BillboardEntities.m_value = Names(2);
	LoadBatch();
	EXPECT_FALSE(BT::ExecDelayedPending());
	BT::BillboardForcedBorders.Set(0);
	EXPECT_TRUE(BT::ExecDelayedPending());
	BT::FlushExecDelayed(&m_queue);
	// Every slice of the forced array is written with zero.
	BT::GFXResource* forced = BT::GetBillboardResources().m_borders[1].get();
	std::vector<uint32_t> slices;
	for (const BT::QueueItem& item : m_queue.m_items)
		if (const auto* pass = std::get_if<MOR::RCPtr<BT::TRenderPass>>(&item);
			pass && (*pass)->GetKind() == BT::PassKindUpload) {
			const auto* upload = static_cast<BT::D3D12UploadPass*>(pass->get());
			if (upload->m_destination.get() != forced)
				continue;
			slices.push_back(upload->m_region.m_z);
			const std::vector<uint8_t> bytes =
				platform::nullgpu::ResourceBytesOf(upload->m_staging->m_deviceData->m_resource);
			EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), std::ptrdiff_t(bytes.size()));
		}
	EXPECT_EQ(slices, (std::vector<uint32_t>{0, 1}));
	BT::BillboardForcedBorders.Set(-1);
	EXPECT_FALSE(BT::ExecDelayedPending()) << "a negative value leaves the forced array as it is";
}

TEST_F(BillboardDeviceTest, GeometryBuffersHoldTheQuadAndTheFan)
{
	BT::CreateBillboardGeometry(m_queue);
	const BT::BillboardResources& in = BT::GetBillboardResources();
	auto bytesOf = [](const void* data, size_t size) {
		const auto* p = static_cast<const uint8_t*>(data);
		return std::vector<uint8_t>(p, p + size);
	};
	const float vertices[] = {1, 1, 1, 0, -1, 1, 0, 0, 1, -1, 1, 1, -1, -1, 0, 1, 0, 0, 0.5f, 0.5f};
	const uint16_t fan[] = {0, 4, 1, 1, 4, 3, 3, 4, 2, 2, 4, 0};
	const uint16_t quad[] = {0, 1, 3, 3, 2, 0};
	// Staging buffers are rounded up: the uploads' first bytes are the tables.
	auto head = [](std::vector<uint8_t> bytes, size_t size) {
		bytes.resize(std::min(bytes.size(), size));
		return bytes;
	};
	EXPECT_EQ(head(Uploaded(in.m_vertices.get()), sizeof vertices), bytesOf(vertices, sizeof vertices));
	EXPECT_EQ(head(Uploaded(in.m_fanIndices.get()), sizeof fan), bytesOf(fan, sizeof fan));
	EXPECT_EQ(head(Uploaded(in.m_quadIndices.get()), sizeof quad), bytesOf(quad, sizeof quad));
}

// The resources of the shader-resource table bound at a root index.
std::vector<BT::GFXResource*> BoundTable(const BT::D3D12GraphicsPass& pass, uint32_t root)
{
	std::vector<BT::GFXResource*> table;
	const BT::D3D12CommandRecorder& commands = pass.m_commands;
	for (const BT::TCommand& command : commands.m_commands)
		if (command.m_kind == BT::CommandSetTable && command.m_table.m_tableKind == BT::TableShaderResources &&
			command.m_table.m_rootParameter == root) {
			table.clear();
			for (uint32_t i = 0; i < BT::RangeCount(command.m_table.m_range); ++i)
				table.push_back(commands.m_shaderResources[BT::RangeFirst(command.m_table.m_range) + i].m_resource.get());
		}
	return table;
}

TEST_F(BillboardDeviceTest, ForcedBordersSwitchTheBorderTableAndDepthPassesReadTwoAtlases)
{
	BT::BillboardEntities.m_value = Names(1);
	LoadBatch();
	const BT::BillboardResources& in = BT::GetBillboardResources();
	BT::TMainScene scene;
	for (int64_t forced : {int64_t(-1), int64_t(0)}) {
		ScopedVar borders(BT::BillboardForcedBorders, forced);
		MOR::RCPtr<BT::D3D12GraphicsPass> pass(
			static_cast<BT::D3D12GraphicsPass*>(m_device->m_graph->CreateGraphicsPass()));
		BT::BindBillboardResources(pass.get(), &scene, BT::kSceneInputBegin);
		EXPECT_EQ(BoundTable(*pass, 5), (std::vector<BT::GFXResource*>{in.m_borders[forced >= 0 ? 1 : 0].get()}))
			<< forced;
		const std::vector<BT::GFXResource*> textures = BoundTable(*pass, 6);
		ASSERT_EQ(textures.size(), 6u);
		EXPECT_EQ(textures[2], in.m_atlases[1].get()) << "roughness and metallic third";
	}
	BT::TDepthOnlyScene depth;
	MOR::RCPtr<BT::D3D12GraphicsPass> pass(static_cast<BT::D3D12GraphicsPass*>(m_device->m_graph->CreateGraphicsPass()));
	BT::BindBillboardDepthResources(pass.get(), &depth, BT::kSceneInputBegin);
	const std::vector<BT::GFXResource*> textures = BoundTable(*pass, 6);
	ASSERT_EQ(textures.size(), 6u);
	EXPECT_EQ(textures[0], in.m_atlases[0].get());
	EXPECT_EQ(textures[1], in.m_atlases[4].get());
	EXPECT_EQ(textures[2], nullptr);
}

TEST(BillboardDrawTest, TheBlendVariantDrawsTheFan)
{
	BT::BillboardBlock block;
	block.m_count = 17;
	BT::ProgramHandle quad, fan;
	fan.key.flags[0] = BT::BillboardVariantBlendDirections;
	struct Case {
		BT::ProgramHandle* program;
		uint32_t indices;
	};
	for (const Case& c : {Case{&quad, 6}, Case{&fan, 12}}) {
		BT::BillboardRenderOp& op = block.m_ops[0];
		op.m_block = &block;
		op.m_program = c.program;
		BT::DrawGeometry geometry;
		op.GetGeometry(geometry);
		EXPECT_EQ(geometry.indexCount, c.indices);
		EXPECT_EQ(geometry.vertexStrides[1], 16u);
		EXPECT_EQ(op.GetInstanceCount(), 17);
	}
}

TEST(BillboardDrawTest, VariantsFollowTheDistances)
{
	ScopedVar directions(BT::BillboardDirectionsMaxDistance, int64_t(100));
	ScopedVar shadows(BT::BillboardShadowMaxDistance, int64_t(500));
	struct Case {
		float distance, snow;
		bool upscaler;
		uint32_t variant;
	};
	const Case cases[] = {
		{99.0f, 0, false, BT::BillboardVariantBlendDirections},
		{100.0f, 0, false, 0},
		{500.0f, 0, false, 0},
		{500.5f, 1, true,
		 BT::BillboardVariantNoCustomDepth | BT::BillboardVariantSnow | BT::BillboardVariantMotionVectors},
	};
	for (const Case& c : cases)
		EXPECT_EQ(BT::BillboardMainVariant(c.distance, c.snow, c.upscaler), c.variant) << c.distance;

	const float box[6] = {0, 0, 0, 3, 4, 12};
	const float eye[3] = {0, 0, 0};
	EXPECT_FLOAT_EQ(BT::BoxFarthestDistance(box, eye), 13.0f);
}

TEST(BillboardDrawTest, TheSlotsLayoutHasTwelveEntries)
{
	const BT::TSlotLists lists = BT::GatherSlotsLayouts(BT::DeviceKindD3D12);
	const BT::TSlotList& layout = lists[BT::SlotsLayoutBillboardObject];
	ASSERT_EQ(layout.size(), 12u);
	const uint8_t expected[12][4] = {{0, 5, 0, 1}, {4, 5, 0, 1}, {4, 2, 0, 0}, {4, 1, 0, 0}, {4, 1, 6, 0}, {0, 2, 0, 1},
									 {4, 2, 0, 6}, {4, 2, 0, 0}, {0, 0, 0, 0}, {4, 0, 0, 6}, {0, 4, 1, 2}, {4, 4, 1, 2}};
	for (size_t i = 0; i < 12; ++i) {
		const BT::TSlotRecord& r = layout[i];
		EXPECT_EQ((std::vector<uint8_t>{r.m_visibility, r.m_kind, r.m_register, r.m_count}),
				  (std::vector<uint8_t>(expected[i], expected[i] + 4)))
			<< i;
	}
}

TEST(BillboardDrawTest, EveryVariantCompiles)
{
	BT::RunShaderSetProviders(BT::GetShaderRegistry());
	EXPECT_EQ(BT::GetShaderRegistry().Find(MOR::StrID(BT::kBillboardShader)), BT::BillboardDefines());
	const BT::TSlotLists layouts = BT::GatherSlotsLayouts(BT::DeviceKindD3D12);
	const BT::TSlotList& layout = layouts[BT::SlotsLayoutBillboardObject];
	BT::RegisterRootSignatureText(BT::SlotsLayoutName(BT::SlotsLayoutBillboardObject),
								  BT::BuildRootSignatureText(layout.data(), layout.size()));
	const std::string source = test::ReadContentShader(BT::kBillboardShader);
	ASSERT_FALSE(source.empty());
	// The depth pass with and without debug; the colour pass in every
	// combination of its bits.
	std::vector<uint64_t> variants = {0x1, 0x5};
	for (uint64_t bits = 0; bits < 32; ++bits)
		variants.push_back((bits & 1 ? 0x4 : 0) | (bits & 2 ? 0x8 : 0) | (bits & 4 ? 0x10 : 0) |
						   (bits & 8 ? 0x20 : 0) | (bits & 16 ? 0x40 : 0));
	for (uint64_t variant : variants)
		EXPECT_EQ(test::CompileShaderVariant(BT::kBillboardShader, source, {variant, 0}, BT::BillboardDefines()), "")
			<< variant;
}

} // namespace
