/*
 * Checks the slot tables, constant layouts, constant space and per-frame buffers of the shader
 * environment, first as plain data, then on recording doubles and finally by reading bytes back
 * from the null GPU. A frame runs from BeginFrame through reservations and chunk addresses, which
 * threads may ask for at the same time, to EndFrame, which ends the uploads and queues them. The
 * doubles form a chain: EnvDeviceDouble makes itself the current device, its graph hands out
 * EnvUploadDouble passes, and the byte vectors of those passes are the memory that chunk and bone
 * pointers lead to. Resources report their destruction to the device, so the device has to go
 * last.
 */
#include "BT/shaders/reShaderEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <climits>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "MOR/core/appRegistry.h"
#include "tests/BT/device/deviceTestSupport.h"
#include "tests/BT/device/passRoundTrip.h"
#include "testSupport.h"

namespace {

// Records as "visibility/kind/base/count", in slot order.
std::vector<std::string> Text(const BT::TSlotList& slots)
{
	// The position in the result is the slot number, so a comparison with an expected list also
	// checks the numbering.
	std::vector<std::string> out;
	for (const BT::TSlotRecord& r : slots)
		out.push_back(std::to_string(r.m_visibility) + "/" + std::to_string(r.m_kind) + "/" +
					  std::to_string(r.m_register) + "/" + std::to_string(r.m_count));
	return out;
}

// The lists as the builder leaves them, each starting with a marker record
// that the builder must either keep or replace.
BT::TSlotLists Built(uint32_t kind)
{
	BT::TSlotLists lists;
	// The marker carries the layout's index as its register. Layout 5, for example, starts as
	// "9/9/5/9", which shows later whether the builder touched it.
	for (uint32_t i = 0; i < BT::kSlotsLayoutCount; ++i)
		lists[i] = {{9, 9, uint8_t(i), 9}};
	BT::ShaderEnvSlotsLayout(kind, lists.data());
	return lists;
}

using Records = std::vector<std::string>;

TEST(ShaderEnvSlots, TheObjectLayoutsShareOneShape)
{
	const BT::TSlotLists lists = Built(BT::DeviceKindD3D12);
	// Ranges can be read off as base and count: "4/2/7/10" covers registers 7 to 16 and
	// "4/2/18/14" covers 18 to 31, leaving 17 out.
	const Records deferred = {"0/5/0/1", "4/5/0/1", "4/2/0/7",  "4/1/0/0", "4/1/6/2", "0/2/0/9",
							  "4/2/7/10", "4/2/18/14", "0/0/0/4", "4/0/0/6", "0/4/1/6", "4/4/1/4"};
	EXPECT_EQ(Text(lists[BT::SlotsLayoutDeferredObject]), deferred);
	// The empty sampler table keeps slot 3, so s6-s7 stays slot 4.
	EXPECT_EQ(Text(lists[BT::SlotsLayoutDeferredObject])[4], "4/1/6/2");

	// Derived by changing three positions of the deferred list, so the other nine records are
	// pinned to be equal. The table at position 7 shrinks to a count of 0 but is not removed,
	// which keeps the numbers of the slots after it.
	Records depthOnly = deferred;
	depthOnly[5] = "0/2/0/8";
	depthOnly[6] = "4/2/7/1";
	depthOnly[7] = "4/2/18/0";
	EXPECT_EQ(Text(lists[BT::SlotsLayoutDepthOnlyObject]), depthOnly);

	Records forward = deferred;
	forward[3] = "4/1/9/1";
	// Position 3, empty in the deferred layout, holds sampler 9 here, and position 4 grows to
	// samplers 6 to 8, so the two tables don't overlap.
	forward[4] = "4/1/6/3";
	forward[11] = "4/4/1/6";
	EXPECT_EQ(Text(lists[BT::SlotsLayoutForwardObject]), forward);

	EXPECT_EQ(Text(lists[BT::SlotsLayoutMiscGraphics]),
			  (Records{"0/5/0/1", "4/5/0/1", "0/2/0/8", "4/2/0/16", "0/1/4/1", "4/1/6/3", "0/0/0/4", "4/0/0/6",
					   "0/4/1/2", "4/4/1/5"}));
}

TEST(ShaderEnvSlots, TheComputeUavTableHoldsEightOnlyOnD3D11)
{
	for (uint32_t kind = 0; kind < BT::kDeviceKindCount; ++kind) {
		// The expected UAV count depends on the device kind alone; the other four records must be
		// the same for all kinds.
		const std::string uavs = kind == BT::DeviceKindD3D11 ? "5/3/0/8" : "5/3/0/16";
		EXPECT_EQ(Text(Built(kind)[BT::SlotsLayoutMiscCompute]),
				  (Records{"5/5/0/1", "5/2/0/8", uavs, "5/4/1/3", "5/0/0/4"}))
			<< BT::DeviceKindName(kind);
	}
}

TEST(ShaderEnvSlots, OtherLayoutsAreLeftAlone)
{
	const BT::TSlotLists lists = Built(BT::DeviceKindD3D12);
	// These layouts must come back with exactly their marker: neither cleared nor extended.
	for (uint32_t layout : {2, 3, 4, 5, 6, 10, 11})
		EXPECT_EQ(Text(lists[layout]), (Records{"9/9/" + std::to_string(layout) + "/9"})) << layout;
}

// --- Constant layouts -------------------------------------------------------------------------

TEST(ShaderEnvLayouts, EveryMemberHasItsPlaceAndEveryByteOneOwner)
{
	struct Member {
		const char* name;
		int32_t offset, size;
	};
	struct Case {
		const char* what;
		const BT::ConstantLayout& layout;
		// The number of members expected in the layout, while size below is its total length in
		// bytes. The member list is a sample of places, with the last one ending exactly at that
		// size.
		size_t count;
		int32_t size;
		std::vector<Member> members;
	} cases[] = {
		{"scene", BT::SceneConstantLayout, 126, 1220,
		 {{"Gamma", 0, 12}, {"EnvDiffuseSH", 144, 288}, {"ClusterViewport", 464, 8}, {"SentinelPad", 1204, 16}}},
		{"view", BT::ViewConstantLayout, 17, 472, {{"View", 0, 64}, {"RTSizeRatio", 464, 8}}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(c.layout.Size(), c.count);
		for (const Member& m : c.members) {
			const BT::ConstantSlot* slot = c.layout.Find(MOR::StrID(m.name).m_id);
			ASSERT_NE(slot, nullptr) << m.name;
			EXPECT_EQ(slot->m_offset, m.offset) << m.name;
			EXPECT_EQ(slot->m_size, m.size) << m.name;
		}
		// Counts for each byte how many members cover it. A gap leaves a 0 and an overlap gives 2
		// or more, so the number of ones equals the size just when neither occurs.
		std::vector<int> owners(size_t(c.size), 0);
		for (const auto& entry : c.layout) {
			const BT::ConstantSlot& slot = entry.second;
			// ASSERT, because the loop below uses these values as indexes into the owners list.
			ASSERT_TRUE(slot.m_offset >= 0 && slot.m_size > 0 && slot.m_offset + slot.m_size <= c.size)
				<< MOR::StrID(entry.first).Text();
			for (int32_t b = slot.m_offset; b < slot.m_offset + slot.m_size; ++b)
				++owners[size_t(b)];
		}
		EXPECT_EQ(std::count(owners.begin(), owners.end(), 1), c.size) << "every byte belongs to one member";
	}
	// The name belongs to the view layout, so looking it up in the scene layout has to give null.
	EXPECT_EQ(BT::SceneConstantLayout.Find(MOR::StrID("RTSizeRatio").m_id), nullptr);
}

// --- Reserving constant space -----------------------------------------------------------------

TEST(ShaderEnvConstants, BlocksRoundUpToWholeSlotsAndNeverCrossAChunkEnd)
{
	// Sizes round up to multiples of 256, and a block that would reach or pass the chunk's end
	// starts at the next chunk. With chunk 1024, cursor 1000 and size 100, the block needs 256
	// bytes, 1256 passes 1024, so it starts at 1024 and the cursor ends at 1280.
	struct Case {
		int32_t chunk, cursor;
		uint32_t size;
		// A request larger than a chunk gives -1 and leaves the cursor alone: 1025 rounds up to
		// 1280, more than 1024. The largest 32-bit size is included because adding 255 to it in 32
		// bits would wrap to a small number.
		int32_t block;
		// 64 bits, since the cursor may run past what a 32-bit position can hold. In the last case
		// the block would start at 2^31, so the caller gets -1 although the cursor has moved on to
		// 2^31 + 256.
		int64_t after; // block -1: none
	} cases[] = {
		{1024, 0, 1, 0, 256},
		{1024, 256, 256, 256, 512},
		{1024, 1000, 100, 1024, 1280},
		{1024, 768, 256, 1024, 1280}, // ending exactly at the chunk end moves it on
		{1024, 512, 300, 1024, 1536},
		{1024, 0, 1024, 1024, 2048},
		{1024, 0, 1025, -1, 0},
		{1024, 0, UINT32_MAX, -1, 0},
		{1 << 30, INT32_MAX - 456, 256, INT32_MAX - 456, INT32_MAX - 200},
		{1 << 30, INT32_MAX - 200, 256, -1, int64_t(1) << 31 | 256}, // past the 32-bit positions
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(&c - cases);
		std::atomic<int64_t> cursor{c.cursor};
		EXPECT_EQ(BT::ReserveConstantSpace(cursor, c.chunk, c.size), c.block);
		EXPECT_EQ(cursor.load(), c.after);
	}
}

TEST(ShaderEnvConstants, ThreadsReservingAtOnceGetDisjointBlocksWithinTheirChunks)
{
	constexpr int kThreads = 8, kEach = 10000;
	constexpr int32_t kChunk = 1024;
	std::atomic<int64_t> cursor{0};
	// One list per thread, all created before the threads start, so appending needs no lock.
	std::vector<std::vector<std::pair<int32_t, int32_t>>> blocks(kThreads); // position, rounded size
	// Holds the threads back until all have started, so their reservations really compete.
	std::barrier start(kThreads);
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; ++t)
		threads.emplace_back([&, t] {
			start.arrive_and_wait();
			for (int i = 0; i < kEach; ++i) {
				// The remainder is taken before 1 is added, which gives sizes from 1 to 1024. None
				// is larger than a chunk, so no request may be refused.
				const uint32_t size = 1 + uint32_t(i * 37 + t * 101) % kChunk;
				const int32_t at = BT::ReserveConstantSpace(cursor, kChunk, size);
				// Repeats the rounding to whole 256-byte slots: a size of 300 gives 555 / 256 = 2
				// slots, or 512 bytes.
				blocks[size_t(t)].push_back({at, int32_t((size + 255) / 256 * 256)});
			}
		});
	for (std::thread& thread : threads)
		thread.join();
	std::vector<std::pair<int32_t, int32_t>> all;
	for (const auto& list : blocks)
		all.insert(all.end(), list.begin(), list.end());
	std::sort(all.begin(), all.end());
	// Starting at 0 means that a refused reservation, stored as -1 and sorted to the front, fails
	// the first comparison.
	int32_t end = 0;
	for (const auto& [at, size] : all) {
		ASSERT_GE(at, end) << "overlaps the block before";
		// The first and the last byte of a block must fall into the same chunk.
		ASSERT_EQ(at / kChunk, (at + size - 1) / kChunk) << "crosses a chunk end at " << at;
		end = at + size;
	}
	EXPECT_EQ(all.size(), size_t(kThreads * kEach));
	// Less is allowed: blocks moved on to a new chunk leave gaps, but no block may end beyond the
	// cursor.
	EXPECT_LE(end, cursor.load());
}

// --- Chunks and bone buffer on a recording device ---------------------------------------------

// Records how the environment begins and ends uploads; a buffer's bytes live
// in the pass, as staging memory would.
class EnvUploadDouble final : public BT::TUploadPass {
public:
	using TUploadPass::TUploadPass;
	HRESULT BeginBufferUpload(BT::GFXResource* destination, uint32_t state, uint32_t offset, uint32_t size,
							  void** pointer) override
	{
		// The arguments are recorded before the size check, so a refused upload can still be found
		// by its destination. On refusal the caller's pointer is not written.
		m_destination = destination;
		m_state = state;
		m_offset = offset;
		m_size = size;
		// Stands for an allocation that fails; keeps the test's memory small.
		if (destination->m_desc.BufferSize() > 64u << 20)
			return E_OUTOFMEMORY;
		// Sized once per upload. The environment keeps a raw pointer into this vector, so resizing
		// it later would leave that pointer dangling.
		m_bytes.assign(destination->m_desc.BufferSize(), 0);
		*pointer = m_bytes.data();
		return S_OK;
	}
	HRESULT BeginTextureUpload(BT::GFXResource*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
							   uint32_t*, uint32_t*, void**) override
	{
		return E_NOTIMPL;
	}
	// Counted and not just flagged, so a test can see that an upload was ended exactly once.
	void EndUpload() override { ++m_ends; }
	HRESULT UploadBytes(BT::GFXResource*, uint32_t, uint32_t, uint32_t, const void*) override { return E_NOTIMPL; }
	using TUploadPass::UploadTexture;
	// The using declaration keeps the base class's other UploadTexture overloads visible, which
	// this override would otherwise hide.
	HRESULT UploadTexture(BT::GFXResource*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
						  const void*, uint32_t, uint32_t) override
	{
		return E_NOTIMPL;
	}

	BT::GFXResource* m_destination = nullptr; // not held: the buffer's lifetime is the environment's
	uint32_t m_state = 0, m_offset = 0, m_size = 0;
	int m_ends = 0;
	std::vector<uint8_t> m_bytes;
};

class EnvGraphDouble final : public BT::TSubmissionGraph {
public:
	void FinishFrame() override {}
	void DeferDelete(BT::DeferredObject*) override {}
	void SetShaderCache(BT::ShaderCache*) override {}
	BT::TRenderPass* CreateClearPass(const MOR::RCPtr<BT::GFXResource>&, const uint8_t&) override { return nullptr; }
	BT::TRenderPass* CreateUploadPass(const uint8_t& queue) override
	{
		// The graph keeps a reference of its own. A pass and its bytes therefore stay readable
		// after the submission queue has been cleared.
		auto* pass = new EnvUploadDouble(queue);
		m_uploads.push_back(pass);
		return pass;
	}
	BT::TRenderPass* CreateDownloadPass(const uint8_t&) override { return nullptr; }
	BT::TRenderPass* CreateMemCopyPass(const uint8_t&) override { return nullptr; }
	BT::TRenderPass* CreateMipGenPass(const MOR::RCPtr<BT::GFXResource>&, const uint8_t&) override { return nullptr; }
	BT::TRenderPass* CreatePresentPass(const MOR::RCPtr<BT::GFXResource>&) override { return nullptr; }
	BT::TRenderPass* CreateGraphicsPass() override { return nullptr; }
	BT::TRenderPass* CreateComputePass(const uint8_t&) override { return nullptr; }
	BT::TRenderPass* CreateTemporalPass(const uint8_t&) override { return nullptr; }

	std::vector<MOR::RCPtr<EnvUploadDouble>> m_uploads; // every pass made, in order
};

// Made current for its lifetime; counts its resources and knows which live.
class EnvDeviceDouble final : public BT::RenderDevice {
public:
	EnvDeviceDouble() : RenderDevice(0)
	{
		m_graph = std::make_unique<EnvGraphDouble>();
		// From here on code that asks for the current render device gets this one, so it must
		// exist before an environment makes buffers.
		BT::g_RenderDevice.store(this);
	}
	bool Init() override { return true; }
	void WaitForGpuIdle() override {}
	MOR::RCPtr<BT::GFXResource> CreateResource(const BT::GFXResourceDesc& desc) override
	{
		++m_created;
		return new Resource(desc, this);
	}
	BT::ISwapchain* GetNativeResource(BT::GFXResource*) override { return nullptr; }

	// Resources are told apart by the number they were made with: a freed
	// resource's address may be the next one's.
	uint64_t SerialOf(BT::GFXResource* resource) const { return static_cast<Resource*>(resource)->m_serial; }
	bool Alive(uint64_t serial)
	{
		// Resources are made from several threads in one test, so the set of live serials is
		// locked here and in both places that change it.
		std::lock_guard guard(m_liveLock);
		return m_live.count(serial) != 0;
	}
	EnvGraphDouble& Graph() { return static_cast<EnvGraphDouble&>(*m_graph); }

	std::atomic<int> m_created{0};

private:
	struct Resource final : BT::GFXResource {
		Resource(const BT::GFXResourceDesc& desc, EnvDeviceDouble* device)
			: GFXResource(desc), m_device(device), m_serial(device->m_nextSerial.fetch_add(1))
		{
			std::lock_guard guard(device->m_liveLock);
			device->m_live.insert(m_serial);
		}
		// Reaches back into the device, so no resource may outlive the device that made it.
		~Resource() override
		{
			std::lock_guard guard(m_device->m_liveLock);
			m_device->m_live.erase(m_serial);
		}
		EnvDeviceDouble* m_device;
		uint64_t m_serial;
	};
	std::atomic<uint64_t> m_nextSerial{0};
	std::mutex m_liveLock;
	std::set<uint64_t> m_live;
};

class ShaderEnvFrames : public ::testing::Test {
protected:
	// Releases in order of dependence: the queue's passes, then the environment with its buffers,
	// and last the device, whose live set the buffers' destructors still use.
	void TearDown() override
	{
		m_queue.m_items.clear();
		m_env.reset();
		m_device.reset();
	}

	// The queue's upload passes, in order.
	std::vector<EnvUploadDouble*> Queued() const
	{
		// Queue items of other kinds are skipped. The cast holds because the passes queued in
		// these tests come from EnvGraphDouble.
		std::vector<EnvUploadDouble*> passes;
		for (const BT::QueueItem& item : m_queue.m_items)
			if (const auto* pass = std::get_if<MOR::RCPtr<BT::TRenderPass>>(&item))
				passes.push_back(static_cast<EnvUploadDouble*>(pass->get()));
		return passes;
	}
	// The upload pass whose destination is the resource.
	EnvUploadDouble* UploadOf(BT::GFXResource* resource) const
	{
		// Searches the passes of all frames so far, oldest first, and gives null when no upload
		// went to the resource.
		for (EnvUploadDouble* pass : m_device->Graph().m_uploads)
			if (pass->m_destination == resource)
				return pass;
		return nullptr;
	}

	// Small chunks let a few positions span several of them. Declared first, the setting is in
	// force before the environment is constructed.
	test::ScopedVar<VEX::LuaInt, int64_t> m_chunkSize{BT::CBChunkSize, 1024};
	std::unique_ptr<EnvDeviceDouble> m_device = std::make_unique<EnvDeviceDouble>();
	std::unique_ptr<BT::ShaderEnvBuffers> m_env = std::make_unique<BT::ShaderEnvBuffers>();
	BT::TSubmissionQueue m_queue;
};

TEST_F(ShaderEnvFrames, AChunkAddressMakesEveryMissingChunkUpToItsPosition)
{
	m_env->BeginFrame();
	// 3077 is 3 * 1024 + 5, so chunks 0 to 3 have to exist afterwards and the address lies 5 bytes
	// into the last.
	const BT::ShaderEnvBuffers::ChunkAddress address = m_env->GetChunkAddress(3077);
	ASSERT_EQ(m_env->m_chunks.size(), 4u);
	for (const BT::ShaderEnvBuffers::Chunk& chunk : m_env->m_chunks) {
		SCOPED_TRACE(&chunk - m_env->m_chunks.data());
		const BT::GFXResourceDesc& desc = chunk.m_buffer->m_desc;
		EXPECT_EQ(desc.m_kind, uint32_t(BT::kResourceBuffer));
		EXPECT_EQ(desc.m_flags, 0x40u);
		EXPECT_EQ(desc.m_format, 0u);
		EXPECT_EQ(desc.BufferSize(), 1024u);
		const EnvUploadDouble* upload = UploadOf(chunk.m_buffer);
		ASSERT_NE(upload, nullptr);
		EXPECT_EQ(upload, chunk.m_upload.get());
		EXPECT_EQ(upload->m_queue, 0x40);
		EXPECT_EQ(upload->m_state, 6u);
		EXPECT_EQ(upload->m_offset, 0u);
		EXPECT_EQ(upload->m_size, 0u) << "the whole buffer";
		EXPECT_EQ(chunk.m_pointer, upload->m_bytes.data());
	}
	EXPECT_EQ(address.m_buffer, m_env->m_chunks[3].m_buffer.get());
	EXPECT_EQ(address.m_pointer, m_env->m_chunks[3].m_pointer + 5);

	const int created = m_device->m_created;
	EXPECT_EQ(m_env->GetChunkAddress(10).m_pointer, m_env->m_chunks[0].m_pointer + 10);
	EXPECT_EQ(m_device->m_created, created) << "an existing chunk is not made again";
	// -1 is what a refused reservation returns, and it may be passed on as it is: the answer is an
	// address without a pointer.
	EXPECT_EQ(m_env->GetChunkAddress(-1).m_pointer, nullptr);
}

TEST_F(ShaderEnvFrames, ThreadsAskingForOneNewChunkMakeItOnce)
{
	constexpr int kThreads = 8;
	m_env->BeginFrame();
	for (int round = 0; round < 20; ++round) {
		// In each round the eight positions 1024 * round + t all fall into the one chunk that
		// doesn't exist yet, so exactly one resource may be added.
		const int created = m_device->m_created;
		std::vector<uint8_t*> pointers(kThreads);
		std::barrier start(kThreads);
		std::vector<std::thread> threads;
		for (int t = 0; t < kThreads; ++t)
			threads.emplace_back([&, t] {
				start.arrive_and_wait();
				// Every thread writes its own element, so the vector needs no lock.
				pointers[size_t(t)] = m_env->GetChunkAddress(1024 * round + t).m_pointer;
			});
		for (std::thread& thread : threads)
			thread.join();
		ASSERT_EQ(m_env->m_chunks.size(), size_t(round + 1));
		EXPECT_EQ(m_device->m_created, created + 1) << round;
		for (int t = 0; t < kThreads; ++t)
			EXPECT_EQ(pointers[size_t(t)], m_env->m_chunks[size_t(round)].m_pointer + t);
	}
}

TEST_F(ShaderEnvFrames, FramesHandTheirUploadsOverAndSizeTheBoneBufferFromTheLastMap)
{
	// Replaces the fixture's 1024 for this test with chunks of 1 MiB.
	test::ScopedVar<VEX::LuaInt, int64_t> defaultSize(BT::CBChunkSize, 1048576);
	EXPECT_EQ(VEX::FindLuaVar("config.CBChunkSize"), &BT::CBChunkSize);
	EXPECT_EQ(VEX::FindLuaVar("config.BonesMemory"), &BT::BonesMemory);
	ASSERT_EQ(BT::BonesMemory.m_value, 8388608);
	BT::BonesMemory.Touch(); // as the render-engine start-up does

	m_env->BeginFrame();
	// BeginFrame takes over the variable's value and clears the changed mark that Touch set.
	EXPECT_FALSE(BT::BonesMemory.m_changed);
	EXPECT_EQ(m_env->m_chunkDesc.BufferSize(), 1048576u);
	BT::GFXResource* bones = m_env->m_bones.m_buffer;
	ASSERT_NE(bones, nullptr);
	EXPECT_EQ(bones->m_desc.m_kind, uint32_t(BT::kResourceBuffer));
	EXPECT_EQ(bones->m_desc.m_flags, 0x11u);
	EXPECT_EQ(bones->m_desc.m_format, 4u);
	EXPECT_EQ(bones->m_desc.BufferSize(), 8388608u);
	const EnvUploadDouble* boneUpload = UploadOf(bones);
	ASSERT_NE(boneUpload, nullptr);
	EXPECT_EQ((std::vector<uint32_t>{boneUpload->m_queue, boneUpload->m_state, boneUpload->m_offset, boneUpload->m_size}),
			  (std::vector<uint32_t>{0x40, 6, 0, 0}));

	// Bones: three rows of four floats each, at the old counter value.
	const BT::ShaderEnvBuffers::BoneSpace first = m_env->ReserveBones(2);
	const BT::ShaderEnvBuffers::BoneSpace second = m_env->ReserveBones(1);
	EXPECT_EQ(first.m_offset, 0);
	EXPECT_EQ(first.m_pointer, boneUpload->m_bytes.data());
	EXPECT_EQ(second.m_offset, 96);
	EXPECT_EQ(second.m_pointer, boneUpload->m_bytes.data() + 96);

	// Two chunks and some constants.
	EXPECT_EQ(m_env->ReserveConstants(300), 0);
	// Position 1048584 lies in the second chunk, which makes two chunks in all.
	ASSERT_NE(m_env->GetChunkAddress(1048576 + 8).m_pointer, nullptr);
	ASSERT_EQ(m_env->m_chunks.size(), 2u);
	// Collected before EndFrame, because that call empties the chunk list.
	std::vector<EnvUploadDouble*> expected;
	for (const BT::ShaderEnvBuffers::Chunk& chunk : m_env->m_chunks)
		expected.push_back(UploadOf(chunk.m_buffer));
	expected.push_back(UploadOf(bones));

	m_env->EndFrame(m_queue);
	EXPECT_EQ(Queued(), expected) << "the chunks in order, then the bones";
	for (EnvUploadDouble* pass : expected)
		EXPECT_EQ(pass->m_ends, 1);
	EXPECT_TRUE(m_env->m_chunks.empty());
	EXPECT_EQ(m_env->m_chunkCursor.load(), 0);
	EXPECT_EQ(m_env->m_bones.m_upload.get(), nullptr);
	EXPECT_EQ(m_env->m_bones.m_pointer, nullptr);
	// Drops the queue's references, so that from here on the environment alone decides how long
	// the bone buffer lives.
	m_queue.m_items.clear();

	// The previous frame's bone buffer lives until the next BeginFrame.
	const uint64_t bonesSerial = m_device->SerialOf(bones);
	ASSERT_TRUE(m_device->Alive(bonesSerial));
	m_env->BeginFrame();
	EXPECT_EQ(m_env->m_previousBones.get(), bones);
	EXPECT_EQ(m_env->m_bones.m_used.load(), 0);
	m_env->EndFrame(m_queue);
	m_queue.m_items.clear();
	// The first buffer was parked in m_previousBones one BeginFrame ago. This call parks the
	// second frame's buffer there and thereby frees the first, one full frame after its use.
	m_env->BeginFrame();
	EXPECT_FALSE(m_device->Alive(bonesSerial));

	// Running out grows the next frame's buffer by a quarter, in whole KiB;
	// what does not fit gets no pointer, and the counter still counts it.
	EXPECT_EQ(m_env->ReserveBones(10).m_offset, 0);
	// 9000000 / 48 is 187500 bones, 10 of which are already taken. The counter ends at 9000000
	// bytes, past the capacity of 8388608, while the offset is still the old counter value, 10 *
	// 48 = 480.
	const BT::ShaderEnvBuffers::BoneSpace over = m_env->ReserveBones(9000000 / 48 - 10);
	EXPECT_EQ(over.m_pointer, nullptr);
	EXPECT_EQ(over.m_offset, 480);
	EXPECT_EQ(m_env->m_bones.m_used.load(), 9000000);
	m_env->EndFrame(m_queue);
	m_env->BeginFrame();
	// 9000000 plus a quarter is 11250000, and rounding up to whole KiB gives 10987 * 1024 =
	// 11250688.
	EXPECT_EQ(m_env->m_bones.m_buffer->m_desc.BufferSize(), 11250688u);
	m_env->EndFrame(m_queue);
	EXPECT_EQ(m_env->m_bones.m_capacity, 11250688) << "it does not grow while what is used fits";

	// A map change returns it to the variable's value.
	const VEX::CallbackList<VEX::VoidCallback>& list = VEX::MapChangeCallbacks;
	// Names and callbacks are parallel arrays, so the index found by name selects the function to
	// call.
	const auto name = std::find_if(list.m_names, list.m_names + list.m_count,
								   [](const char* n) { return strcmp(n, "reShaderEnv") == 0; });
	ASSERT_NE(name, list.m_names + list.m_count);
	list.m_callbacks[name - list.m_names]();
	// The callback merely marks the variable as changed; the buffer gets its old size back at the
	// next BeginFrame.
	EXPECT_TRUE(BT::BonesMemory.m_changed);
	m_env->BeginFrame();
	EXPECT_EQ(m_env->m_bones.m_buffer->m_desc.BufferSize(), 8388608u);
	EXPECT_FALSE(BT::BonesMemory.m_changed);
}

TEST_F(ShaderEnvFrames, OversizedRequestsGetNothingAndTooSmallSettingsAreRaised)
{
	test::LogCapture log;
	{
		// The small value has to last just until BeginFrame has read it.
		test::ScopedVar<VEX::LuaInt, int64_t> tiny(BT::CBChunkSize, 100);
		m_env->BeginFrame();
	}
	EXPECT_EQ(m_env->m_chunkDesc.BufferSize(), 256u) << "a chunk holds one block at least";
	// A block that fills a chunk would end at its end: it takes the next one.
	EXPECT_EQ(m_env->ReserveConstants(200), 256);
	// The first block took 256 to 512. This one would end at 768, exactly on a chunk end, so it is
	// moved on as well.
	EXPECT_EQ(m_env->ReserveConstants(256), 768);

	m_env->BeginFrame();
	EXPECT_EQ(m_env->ReserveConstants(1025), -1);
	EXPECT_EQ(m_env->ReserveConstants(4096), -1);
	// The cursor stands where the two small blocks left it, at 1024. BeginFrame did not reset it,
	// and the refused requests did not move it.
	EXPECT_EQ(m_env->m_chunkCursor.load(), 1024);
	const std::string lines = log.TakeLines();
	const size_t first = lines.find(BT::kConstantBlockTooLarge);
	EXPECT_NE(first, std::string::npos) << lines;
	EXPECT_EQ(lines.find(BT::kConstantBlockTooLarge, first + 1), std::string::npos) << "logged once\n" << lines;

	// Bones past any buffer: no pointer, and the growth stops at the
	// largest 32-bit capacity.
	const BT::ShaderEnvBuffers::BoneSpace huge = m_env->ReserveBones(UINT32_MAX);
	EXPECT_EQ(huge.m_pointer, nullptr);
	// The multiplication needs 64 bits: the result is far beyond what a 32-bit counter holds.
	EXPECT_EQ(m_env->m_bones.m_used.load(), int64_t(UINT32_MAX) * 48);
	m_env->EndFrame(m_queue);
	// The largest multiple of 1024 below 2^31.
	EXPECT_EQ(m_env->m_bones.m_capacity, 0x7FFFFC00);
	m_env->BeginFrame(); // the double fails a buffer this large
	EXPECT_EQ(m_env->m_bones.m_pointer, nullptr);
	// Even a single bone gets no pointer in a frame whose buffer could not be mapped, although it
	// would fit the capacity.
	EXPECT_EQ(m_env->ReserveBones(1).m_pointer, nullptr);
}

// --- Chunks on the null GPU -------------------------------------------------------------------

class ShaderEnvGpu : public test::DeviceTest {};

TEST_F(ShaderEnvGpu, BytesWrittenAtAPositionReachTheirChunkOnTheGpu)
{
	BT::D3D12RenderDevice* device = MakeDevice();
	ASSERT_NE(device, nullptr);
	auto* graph = static_cast<BT::D3D12SubmissionGraph*>(device->m_graph.get());
	test::ScopedVar<VEX::LuaInt, int64_t> chunkSize(BT::CBChunkSize, 1024);
	test::ScopedVar<VEX::LuaInt, int64_t> bonesSize(BT::BonesMemory, 4096);
	BT::BonesMemory.Touch();
	// Declared outside the block because the download pass writes to it through a raw listener
	// pointer and it is read after the environment is gone.
	test::ReadBackRows result;
	{
		BT::ShaderEnvBuffers env;
		env.BeginFrame();
		// 1500 is 1024 + 476: the second chunk, byte 476. The download region below uses the same
		// offset.
		const BT::ShaderEnvBuffers::ChunkAddress address = env.GetChunkAddress(1500);
		ASSERT_NE(address.m_pointer, nullptr);
		const char pattern[] = "constants at 1500";
		memcpy(address.m_pointer, pattern, sizeof pattern);
		// Holds its own reference, since EndFrame empties the environment's chunk list before the
		// download is recorded.
		const MOR::RCPtr<BT::GFXResource> chunk = address.m_buffer;
		EXPECT_EQ(chunk.get(), env.m_chunks[1].m_buffer.get());

		BT::D3D12SubmissionQueue queue;
		queue.m_graph = graph;
		env.EndFrame(queue);
		MOR::RCPtr<BT::TDownloadPass> download = static_cast<BT::TDownloadPass*>(graph->CreateDownloadPass(0x40));
		download->m_listener = &result;
		BT::TDownloadRegion region;
		region.m_resource = chunk;
		region.m_x = 476;
		region.m_width = sizeof pattern;
		download->AddRegion(region);
		// Added after EndFrame has queued the uploads, so the copy back comes behind the write in
		// queue order.
		queue.AddPass(MOR::RCPtr<BT::TRenderPass>(download.get()));
		download.reset();
		std::future<void> done = result.m_done.get_future();
		test::RunGraphFrames(graph, queue.m_items);
		ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
	}
	// The explicit length includes the terminating zero, matching the 18 bytes that were written
	// and read back.
	EXPECT_EQ(result.m_bytes[0], std::string("constants at 1500", sizeof "constants at 1500"));
	// Any validation error the null GPU collected fails the test, even when the bytes are right.
	for (const std::string& error : platform::nullgpu::TakeValidationErrors())
		ADD_FAILURE() << error;
}

} // namespace
