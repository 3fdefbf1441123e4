// The Vulkan back end on Mesa's processor driver: adapters, the render
// device's start, byte-exact transfers and clears against the null device,
// fences across queues, aliased placements, timestamps and frames.
#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/device/reSubmissionGraph.h"
#include "MOR/images/crDataFormat.h"
#include "MOR/core/crUtf8.h"
#include "MOR/system/crSystem.h"
#include "platform/d3d12/d3d12null.h"
#include "platform/d3d12/footprint.h"
#include "platform/d3d12/d3d12vk.h"
#include "platform/d3d12/vk/vkShader.h"
#include "platform/dxc/dxc.h"
#include "platform/module.h"
#include "platform/window.h"

#include <gtest/gtest.h>
#include <shaderc/shaderc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <csignal>
#include <dlfcn.h>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The render device of a run of the tests, on the Vulkan back end: made at
// its first use and deleted at the end of the run (a repeated run makes its
// own).
struct RenderDeviceSlot {
	// Owned by this slot: null until Init has succeeded, and deleted by GpuEnvironment at the end
	// of the run. Callers of RenderDevice borrow the pointer and must not delete it; a Gpu takes
	// its own reference to the D3D12 device inside it.
	BT::D3D12RenderDevice* device = nullptr;
	// Tells "not made yet" from "making it failed". Both leave device null, but after a failure
	// the attempt is not repeated, so the remaining tests of the run get null at once instead of
	// starting a broken device again and again.
	bool tried = false;
} s_renderDevice;

// Hands out one shared device and makes it on the first call. The back end is chosen before the
// adapters are listed, and adapter 0 is taken. Null means no adapter or a failed start, and that
// answer holds for the rest of the run, so a caller has to check it before use.
BT::D3D12RenderDevice* RenderDevice()
{
	if (s_renderDevice.tried)
		return s_renderDevice.device;
	// Set ahead of the attempt, so that the early returns below count as an attempt too.
	s_renderDevice.tried = true;
	platform::SetGpuBackend("vulkan");
	BT::RenderDeviceCreator* creator = BT::GetRenderDeviceAdapters(BT::DeviceKindD3D12);
	if (!creator || creator->m_adapters.empty())
		return nullptr;
	auto* made = static_cast<BT::D3D12RenderDevice*>(creator->CreateDevice(0));
	// Published before Init runs, so code reached from Init can already find the device through
	// the global pointer.
	BT::g_RenderDevice.store(made);
	if (!made->Init()) {
		delete made;
		return nullptr;
	}
	s_renderDevice.device = made;
	return made;
}

// Ties the life of the shared device to the test run instead of to static destruction: googletest
// calls TearDown once the tests of a run are over, while the process and its loaded libraries are
// still intact.
class GpuEnvironment : public testing::Environment {
public:
	void TearDown() override
	{
		delete s_renderDevice.device;
		// Clears the tried mark as well as the pointer. With repeated runs in one process the next
		// call of RenderDevice then makes a fresh device; with the mark left set it would hand out
		// null for the whole second run.
		s_renderDevice = {};
	}
};
// Registered during static initialisation, before the tests are started. googletest takes
// ownership of the environment, so it must not be deleted here; the variable exists to give the
// registration call a place to run.
const auto* s_environment = testing::AddGlobalTestEnvironment(new GpuEnvironment);

// A device of one back end with a queue of each type and a fence to wait on
// its work.
class Gpu {
public:
	// The two branches differ in where the device comes from: Vulkan shares the one of
	// RenderDevice, the null back end makes a device of its own for this object. A failure returns
	// early and leaves the members null. A constructor cannot use ASSERT, so a test follows it
	// with ASSERT_TRUE(gpu), which asks operator bool.
	explicit Gpu(bool vulkan)
	{
		if (vulkan) {
			BT::D3D12RenderDevice* render = RenderDevice();
			if (!render)
				return;
			m_device = render->m_device;
			// The destructor releases m_device in both cases. Without this extra reference it
			// would give up the one that belongs to the shared render device, and later tests
			// would work on a deleted device.
			m_device->AddRef();
		} else {
			platform::nullgpu::Reset();
			platform::SetGpuBackend("null");
			platform::ModuleHandle module = platform::LoadSystemModule("d3d12.dll");
			const auto create =
				reinterpret_cast<PFN_D3D12_CREATE_DEVICE>(platform::GetModuleProc(module, "D3D12CreateDevice"));
			if (!create || FAILED(create(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&m_device))))
				m_device = nullptr;
			platform::FreeSystemModule(module);
			// Put back before the result is looked at, so success and failure alike leave the
			// binary on the Vulkan back end. RenderDevice selects it on its first call alone, and
			// later tests that make a swap chain factory directly depend on the setting found
			// here.
			platform::SetGpuBackend("vulkan");
			if (!m_device)
				return;
		}
		// The order fixes the queue numbers used throughout: 0 is the direct queue, 1 compute, 2
		// copy. Run and Open take such a number, and m_queues and m_allocators are indexed by it,
		// so the three have to stay in step.
		const D3D12_COMMAND_LIST_TYPE types[3] = {D3D12_COMMAND_LIST_TYPE_DIRECT, D3D12_COMMAND_LIST_TYPE_COMPUTE,
												  D3D12_COMMAND_LIST_TYPE_COPY};
		for (int i = 0; i < 3; ++i) {
			const D3D12_COMMAND_QUEUE_DESC desc{types[i], 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
			m_device->CreateCommandQueue(&desc, IID_PPV_ARGS(&m_queues[i]));
			m_device->CreateCommandAllocator(types[i], IID_PPV_ARGS(&m_allocators[i]));
		}
		// Starts at 0, the same as m_value, so the first signal of value 1 is already an increase.
		m_device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&m_fence));
	}
	// Does not wait for the GPU. Run has waited by the time it returns; a test that submits lists
	// itself has to wait on m_fence before this object and its allocators go.
	~Gpu()
	{
		for (int i = 0; i < 3; ++i) {
			SafeRelease(m_allocators[i]);
			SafeRelease(m_queues[i]);
		}
		SafeRelease(m_fence);
		SafeRelease(m_device);
	}
	// True once construction reached its last step: the fence is made after the queues and
	// allocators, so a device without a fence counts as a failure too.
	explicit operator bool() const { return m_device && m_fence; }

	// A new command list is already recording, so callers put commands on it at once. Its type is
	// read from the queue, which keeps list, allocator and queue alike. The caller owns the list.
	// An allocator serves one recording list at a time, so the list must be closed before another
	// is opened on the same queue.
	ID3D12GraphicsCommandList* Open(int queue = 0)
	{
		ID3D12GraphicsCommandList* list = nullptr;
		m_device->CreateCommandList(0, m_queues[queue]->GetDesc().Type, m_allocators[queue], nullptr,
									IID_PPV_ARGS(&list));
		return list;
	}
	// Runs what record puts on a list of the queue and waits until it is done.
	void Run(const std::function<void(ID3D12GraphicsCommandList*)>& record, int queue = 0)
	{
		// The assertions leave this function, not the test that called it, which is also why it
		// returns void. After such a failure the test carries on, and its own comparison of the
		// bytes read back then fails as well.
		ID3D12GraphicsCommandList* list = Open(queue);
		ASSERT_NE(list, nullptr);
		record(list);
		ASSERT_EQ(list->Close(), S_OK);
		ID3D12CommandList* lists[] = {list};
		m_queues[queue]->ExecuteCommandLists(1, lists);
		// Each submission takes the next higher number, so a wait for it cannot be satisfied by an
		// earlier one. The signal is queued after the lists and is reached once they have
		// finished.
		ASSERT_EQ(m_queues[queue]->Signal(m_fence, ++m_value), S_OK);
		// With no event handle the call blocks the calling thread until the fence has reached the
		// value. This makes Run synchronous: buffers may be read, rewritten or released right
		// after it.
		ASSERT_EQ(m_fence->SetEventOnCompletion(m_value, nullptr), S_OK);
		list->Release();
		// An allocator may be reset only when the GPU is done with the lists recorded from it; the
		// wait above guarantees that. Without the reset its memory would grow with each Run.
		m_allocators[queue]->Reset();
	}

	// Makes a committed buffer of the given size in one of the three heap types. Height, depth,
	// array size and mips of 1, an unknown format and a row-major layout are what D3D12 demands of
	// a buffer. The caller owns the result and checks it for null.
	ID3D12Resource* Buffer(uint64_t bytes, D3D12_HEAP_TYPE type)
	{
		const D3D12_HEAP_PROPERTIES heap{type, 0, 0, 0, 0};
		const D3D12_RESOURCE_DESC desc{D3D12_RESOURCE_DIMENSION_BUFFER, 0, bytes, 1, 1, 1,
									   DXGI_FORMAT_UNKNOWN, {1, 0}, D3D12_TEXTURE_LAYOUT_ROW_MAJOR,
									   D3D12_RESOURCE_FLAG_NONE};
		// D3D12 fixes the starting state of the two heap types the processor can see: upload
		// buffers are created in the generic read state and stay there, read-back buffers in the
		// copy destination state. A default-heap buffer starts in the common state and can be
		// moved on by barriers.
		const D3D12_RESOURCE_STATES state = type == D3D12_HEAP_TYPE_UPLOAD     ? D3D12_RESOURCE_STATE_GENERIC_READ
											: type == D3D12_HEAP_TYPE_READBACK ? D3D12_RESOURCE_STATE_COPY_DEST
																			   : D3D12_RESOURCE_STATE_COMMON;
		ID3D12Resource* made = nullptr;
		m_device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, state, nullptr, IID_PPV_ARGS(&made));
		return made;
	}
	// Starts in the common state, from which the first copy promotes a texture to copy source or
	// destination by itself. That is why several tests record a copy straight away and name the
	// copy destination as the earlier state in their first barrier. The caller owns the result;
	// null means it could not be made.
	ID3D12Resource* Texture(const D3D12_RESOURCE_DESC& desc)
	{
		const D3D12_HEAP_PROPERTIES heap{D3D12_HEAP_TYPE_DEFAULT, 0, 0, 0, 0};
		ID3D12Resource* made = nullptr;
		m_device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COMMON, nullptr,
										  IID_PPV_ARGS(&made));
		return made;
	}
	// Copies the mapped bytes out before unmapping, so the result stays valid after the buffer is
	// released. Call it after the copy into the buffer has been waited for, with a count no larger
	// than the buffer. A failed map gives an empty vector, so compare the size before indexing.
	std::vector<uint8_t> Read(ID3D12Resource* readback, size_t bytes)
	{
		void* data = nullptr;
		if (FAILED(readback->Map(0, nullptr, &data)))
			return {};
		std::vector<uint8_t> out(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + bytes);
		readback->Unmap(0, nullptr);
		return out;
	}
	// Fills the buffer from its first byte; the bytes must fit into it. The GPU must not be
	// reading the buffer meanwhile: a test that writes the same upload buffer again does so after
	// Run has returned.
	void Write(ID3D12Resource* upload, const std::vector<uint8_t>& bytes)
	{
		void* data = nullptr;
		ASSERT_EQ(upload->Map(0, nullptr, &data), S_OK);
		memcpy(data, bytes.data(), bytes.size());
		upload->Unmap(0, nullptr);
	}

	ID3D12Device* m_device = nullptr;
	ID3D12CommandQueue* m_queues[3] = {};
	ID3D12CommandAllocator* m_allocators[3] = {};
	ID3D12Fence* m_fence = nullptr;
	// The last value handed to m_fence by a queue signal. It is raised just before the signal is
	// queued. Tests that submit without Run raise it in the same way, so that the values keep
	// rising whichever path a submission takes.
	uint64_t m_value = 0;
};

// Moves the whole resource, all mips and planes together, from one state to the other. The earlier
// state has to be the one the resource is really in at this point of the list, including a state
// it was promoted to by a first copy.
void Transition(ID3D12GraphicsCommandList* list, ID3D12Resource* resource, D3D12_RESOURCE_STATES before,
				D3D12_RESOURCE_STATES after)
{
	D3D12_RESOURCE_BARRIER b{};
	b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
	b.Transition = {resource, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, before, after};
	list->ResourceBarrier(1, &b);
}

// Describes texels lying in a buffer: the footprint carries the offset, the size and the row
// pitch. The same description serves as the source of an upload and as the destination of a
// read-back.
D3D12_TEXTURE_COPY_LOCATION Placed(ID3D12Resource* buffer, const D3D12_PLACED_SUBRESOURCE_FOOTPRINT& footprint)
{
	D3D12_TEXTURE_COPY_LOCATION at{};
	at.pResource = buffer;
	at.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
	at.PlacedFootprint = footprint;
	return at;
}

// Names one subresource of a texture. Mips come first in the numbering and planes last, so index 1
// is the second mip of a two-mip texture but the stencil plane of a one-mip depth-stencil texture.
D3D12_TEXTURE_COPY_LOCATION Subresource(ID3D12Resource* texture, UINT index)
{
	D3D12_TEXTURE_COPY_LOCATION at{};
	at.pResource = texture;
	at.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
	at.SubresourceIndex = index;
	return at;
}

// --- Adapters and the device's start ---------------------------------------------------

TEST(VulkanAdapters, LavapipeIsOneTierThreeAdapterWithAStableLuid)
{
	// The adapters are listed twice so that the LUIDs of two independent queries can be compared
	// further down: the number has to identify the adapter across calls, not just within one list.
	std::vector<BT::TAdapterDesc> lists[2] = {BT::EnumerateD3D12Adapters(), BT::EnumerateD3D12Adapters()};
	ASSERT_EQ(lists[0].size(), 1u);
	ASSERT_EQ(lists[1].size(), 1u);
	// A reverse search that may start at position 0 alone finds the text only at the beginning, so
	// this checks a prefix. The rest of the name, which depends on the machine, is left open.
	EXPECT_EQ(lists[0][0].m_name.rfind("llvmpipe", 0), 0u) << lists[0][0].m_name;
	EXPECT_FALSE(lists[0][0].m_lowMemory);
	EXPECT_NE(lists[0][0].m_luid, 0u);
	EXPECT_EQ(lists[0][0].m_luid, lists[1][0].m_luid);

	BT::D3D12RenderDevice* device = RenderDevice();
	ASSERT_NE(device, nullptr) << "Init failed";
	// The description has to begin with the name of the listed adapter, which shows that the
	// device was made on that very adapter.
	EXPECT_EQ(device->m_gpuDescription.rfind(lists[0][0].m_name + " Feature Level: ", 0), 0u)
		<< device->m_gpuDescription;
	EXPECT_NE(device->m_timestampFrequency, 0u);
	// The driver has neither typed loads without a format nor conservative
	// rasterisation: the renderer takes its other paths.
	EXPECT_FALSE(device->m_conservativeRasterization);
}

// --- Transfers and clears on both back ends ----------------------------------------------

class Parity : public testing::TestWithParam<bool> {};
// The parameter goes straight into the constructor of Gpu: false takes the null back end, true
// Vulkan. The name generator turns it into a readable suffix, so a failure tells which of the two
// back ends it belongs to.
INSTANTIATE_TEST_SUITE_P(Backends, Parity, testing::Values(false, true),
						 [](const testing::TestParamInfo<bool>& info) { return info.param ? "vulkan" : "null"; });

// Bytes that a texel of the format can hold exactly: depth values are floats
// of [0, 1] and the bits beside a 24-bit depth are 0.
std::vector<uint8_t> Pattern(size_t bytes, DXGI_FORMAT planeFormat, uint32_t seed)
{
	// The bytes come from a linear congruential generator seeded by the caller, so equal arguments
	// give equal bytes and the expected data need not be stored. Different seeds keep two
	// subresources or rounds apart: data that landed in the wrong one does not match.
	std::vector<uint8_t> out(bytes);
	uint32_t state = seed * 2654435761u + 1;
	for (uint8_t& byte : out) {
		// Arithmetic wraps modulo 2^32. The top byte of the state is taken because the low bits of
		// such a generator repeat after very few steps.
		state = state * 1664525u + 1013904223u;
		byte = uint8_t(state >> 24);
	}
	if (planeFormat == DXGI_FORMAT(44))
		for (size_t i = 3; i < bytes; i += 4)
			out[i] = 0;
	// Replaces each group of four bytes by a float made from its first byte: 51 becomes 51 / 255 =
	// 0.2. The byte is read before the copy overwrites it. A random bit pattern could be a NaN or
	// lie outside [0, 1] and need not survive a depth format unchanged.
	if (planeFormat == DXGI_FORMAT(39))
		for (size_t i = 0; i + 4 <= bytes; i += 4) {
			const float depth = float(out[i]) / 255.0f;
			memcpy(&out[i], &depth, 4);
		}
	return out;
}

// Sends known bytes from an upload buffer through GPU memory into a read-back buffer and compares
// them, once for a plain buffer and then for each usable format. The expected result is the input
// itself, so both back ends are held to the same standard without any stored data.
TEST_P(Parity, UploadsCopiesAndReadBacksKeepEveryByte)
{
	Gpu gpu(GetParam());
	ASSERT_TRUE(gpu);
	// A buffer: upload, GPU copy, read-back.
	{
		// 1000 bytes at offset 24 end exactly at the buffer's 1024, so both a start away from 0
		// and the last byte of the buffer take part in the copy.
		const std::vector<uint8_t> bytes = Pattern(1000, DXGI_FORMAT_UNKNOWN, 7);
		ID3D12Resource* upload = gpu.Buffer(1024, D3D12_HEAP_TYPE_UPLOAD);
		ID3D12Resource* local = gpu.Buffer(1024, D3D12_HEAP_TYPE_DEFAULT);
		ID3D12Resource* readback = gpu.Buffer(1024, D3D12_HEAP_TYPE_READBACK);
		ASSERT_TRUE(upload && local && readback);
		gpu.Write(upload, bytes);
		gpu.Run([&](ID3D12GraphicsCommandList* list) {
			list->CopyBufferRegion(local, 24, upload, 0, 1000);
			// The preceding copy has already promoted the buffer from the common state to copy
			// destination, which is therefore the state to leave before it can be read.
			Transition(list, local, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COPY_SOURCE);
			list->CopyBufferRegion(readback, 0, local, 24, 1000);
		});
		EXPECT_EQ(gpu.Read(readback, 1000), bytes);
		upload->Release(), local->Release(), readback->Release();
	}
	// Every format with a DXGI number: a 2-mip texture through 256-aligned rows.
	for (uint32_t id = 1; id < MOR::kDataFormatCount; ++id) {
		const MOR::TDXGIFormats dxgi = MOR::DataFormatToDXGI(id);
		if (!dxgi.m_typeless)
			continue;
		SCOPED_TRACE(MOR::GetDataFormatInfo(id).m_name + std::string(" format ") + std::to_string(id));
		// 16 x 8 and its second mip of 8 x 4 are multiples of four in both directions, so the same
		// description also suits formats stored in 4 x 4 blocks.
		const D3D12_RESOURCE_DESC desc{D3D12_RESOURCE_DIMENSION_TEXTURE2D, 0, 16, 8, 1, 2,
									   DXGI_FORMAT(dxgi.m_typeless), {1, 0}, D3D12_TEXTURE_LAYOUT_UNKNOWN,
									   D3D12_RESOURCE_FLAG_NONE};
		const UINT count = platform::d3d12::SubresourceCount(desc);
		// Room for four entries: two mips for each of two planes, the case of a format that holds
		// depth and stencil. A format with a single plane uses the first two.
		D3D12_PLACED_SUBRESOURCE_FOOTPRINT layouts[4];
		UINT64 total = 0, rowBytes[4];
		UINT rows[4];
		gpu.m_device->GetCopyableFootprints(&desc, 0, count, 0, layouts, rows, rowBytes, &total);
		ASSERT_NE(total, UINT64_MAX);
		EXPECT_EQ(layouts[0].Footprint.RowPitch % 256, 0u);
		ID3D12Resource* texture = gpu.Texture(desc);
		ID3D12Resource* copy = gpu.Texture(desc);
		ID3D12Resource* upload = gpu.Buffer(total, D3D12_HEAP_TYPE_UPLOAD);
		ID3D12Resource* readback = gpu.Buffer(total, D3D12_HEAP_TYPE_READBACK);
		ASSERT_TRUE(texture && copy && upload && readback);
		std::vector<uint8_t> bytes(size_t(total), 0);
		for (UINT s = 0; s < count; ++s) {
			// The texels are made tightly packed and then spread over the pitched rows of the
			// upload buffer; the gaps stay 0. The seed is unique for each pair of format and
			// subresource, because a subresource index is below 8: format 5, subresource 1 gives
			// 41.
			const std::vector<uint8_t> texels = Pattern(size_t(rowBytes[s] * rows[s]), layouts[s].Footprint.Format, id * 8 + s);
			for (UINT r = 0; r < rows[s]; ++r)
				memcpy(&bytes[size_t(layouts[s].Offset + r * layouts[s].Footprint.RowPitch)],
					   &texels[size_t(r * rowBytes[s])], size_t(rowBytes[s]));
		}
		gpu.Write(upload, bytes);
		// The data takes three steps: upload buffer to the first texture one subresource at a
		// time, first texture to the second as a whole, second texture to the read-back buffer.
		// Each texture is moved from copy destination to copy source before it is read; without
		// that barrier the next copy would not have to see the written texels.
		gpu.Run([&](ID3D12GraphicsCommandList* list) {
			for (UINT s = 0; s < count; ++s) {
				const D3D12_TEXTURE_COPY_LOCATION to = Subresource(texture, s), from = Placed(upload, layouts[s]);
				list->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
			}
			Transition(list, texture, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COPY_SOURCE);
			list->CopyResource(copy, texture);
			Transition(list, copy, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COPY_SOURCE);
			for (UINT s = 0; s < count; ++s) {
				const D3D12_TEXTURE_COPY_LOCATION to = Placed(readback, layouts[s]), from = Subresource(copy, s);
				list->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
			}
		});
		const std::vector<uint8_t> back = gpu.Read(readback, size_t(total));
		for (UINT s = 0; s < count; ++s)
			for (UINT r = 0; r < rows[s]; ++r) {
				// Compares the bytes of the row and leaves out the gap up to the pitch, since a
				// texture copy does not define what it leaves there.
				const size_t at = size_t(layouts[s].Offset + r * layouts[s].Footprint.RowPitch);
				ASSERT_EQ(memcmp(&back[at], &bytes[at], size_t(rowBytes[s])), 0) << "subresource " << s << " row " << r;
			}
		texture->Release(), copy->Release(), upload->Release(), readback->Release();
	}
	// The null device collects the misuse it finds instead of failing the call. Taking the list at
	// the end turns each entry into a test failure, so a sequence that gives the right bytes by
	// wrong calls does not pass.
	if (!GetParam())
		for (const std::string& error : platform::nullgpu::TakeValidationErrors())
			ADD_FAILURE() << error;
}

// One texel of each plane of a cleared 4 x 4 target, read back.
struct ClearCase {
	const char* m_name;
	MOR::EDataFormat m_format;
	// Chooses the way the case is cleared: as a render target, as a depth-stencil view, or, with
	// neither of these flags, as an unordered access view.
	D3D12_RESOURCE_FLAGS m_flags;
	// The length of each entry is also the size of a texel in that plane and serves as the step
	// between texels when the read-back is examined. The number of entries has to equal the number
	// of planes.
	std::vector<std::vector<uint8_t>> m_texels; // per plane
};

// Clears a whole texture through the view its flags allow, copies each plane out and compares all
// sixteen texels with bytes worked out by hand. The null device and Vulkan therefore have to agree
// on rounding and byte order, not merely with each other's errors.
TEST_P(Parity, ClearsReadBackTheirValues)
{
	Gpu gpu(GetParam());
	ASSERT_TRUE(gpu);
	// How the expected bytes come about: as 8-bit values 1, 0.5 and 0.25 are 255, 127.5 rounded to
	// 128, and 63.75 rounded to 64. The float 0.75 is 0x3F400000, stored lowest byte first. In 24
	// bits 0.75 x 16777215 = 12582911.25 gives 0xBFFFFF, followed by a zero byte, while the
	// stencil value 0x80 lies in a plane of its own.
	const ClearCase cases[] = {
		{"render target", MOR::fmt_unorm8_c4, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET, {{255, 128, 64, 255}}},
		{"depth", MOR::fmt_float32_c1, D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL, {{0x00, 0x00, 0x40, 0x3F}}},
		{"unordered access", MOR::fmt_uint32_c1, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS, {{7, 0, 0, 0}}},
		{"depth and stencil", MOR::fmt_unorm_r24_uint_g8, D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL,
		 {{0xFF, 0xFF, 0xBF, 0x00}, {0x80}}},
	};
	D3D12_DESCRIPTOR_HEAP_DESC heapDesc{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
	ID3D12DescriptorHeap* heaps[3] = {};
	for (int type = 0; type < 3; ++type) {
		// Maps the loop index to heap types 0, 2 and 3, leaving out 1, the sampler heap. So
		// heaps[0] takes unordered access views, heaps[1] render target views and heaps[2]
		// depth-stencil views; the branches below rely on this order.
		heapDesc.Type = D3D12_DESCRIPTOR_HEAP_TYPE(type == 0 ? 0 : type + 1);
		ASSERT_EQ(gpu.m_device->CreateDescriptorHeap(&heapDesc, IID_PPV_ARGS(&heaps[type])), S_OK);
	}
	for (const ClearCase& c : cases) {
		SCOPED_TRACE(c.m_name);
		const MOR::TDXGIFormats dxgi = MOR::DataFormatToDXGI(c.m_format);
		// The texture is made in the typeless member of its format family, and the view created
		// for the clear supplies the typed one. One resource can thus be both cleared through a
		// typed view and copied plane by plane.
		const D3D12_RESOURCE_DESC desc{D3D12_RESOURCE_DIMENSION_TEXTURE2D, 0, 4, 4, 1, 1,
									   DXGI_FORMAT(dxgi.m_typeless), {1, 0}, D3D12_TEXTURE_LAYOUT_UNKNOWN,
									   c.m_flags};
		ID3D12Resource* target = gpu.Texture(desc);
		ASSERT_NE(target, nullptr);
		const UINT count = platform::d3d12::SubresourceCount(desc);
		D3D12_PLACED_SUBRESOURCE_FOOTPRINT layouts[2];
		UINT64 total = 0;
		gpu.m_device->GetCopyableFootprints(&desc, 0, count, 0, layouts, nullptr, nullptr, &total);
		ID3D12Resource* readback = gpu.Buffer(total, D3D12_HEAP_TYPE_READBACK);
		ASSERT_NE(readback, nullptr);
		gpu.Run([&](ID3D12GraphicsCommandList* list) {
			if (c.m_flags & D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET) {
				D3D12_RENDER_TARGET_VIEW_DESC view{DXGI_FORMAT(dxgi.m_typed), D3D12_RTV_DIMENSION_TEXTURE2D, 0, 0, 1, 0};
				// Each case writes its view into the same single slot. That is fine because render
				// target and depth-stencil views are read when the command is recorded, and
				// because Run waits for one case before the next begins.
				const D3D12_CPU_DESCRIPTOR_HANDLE at = heaps[1]->GetCPUDescriptorHandleForHeapStart();
				gpu.m_device->CreateRenderTargetView(target, &view, at);
				const float color[4] = {1, 0.5f, 0.25f, 1};
				Transition(list, target, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_RENDER_TARGET);
				list->ClearRenderTargetView(at, color, 0, nullptr);
				Transition(list, target, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_SOURCE);
			} else if (c.m_flags & D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL) {
				D3D12_DEPTH_STENCIL_VIEW_DESC view{DXGI_FORMAT(c.m_format == MOR::fmt_float32_c1 ? 40 : 45),
												   D3D12_DSV_DIMENSION_TEXTURE2D, 0, 0, 0, 1};
				const D3D12_CPU_DESCRIPTOR_HANDLE at = heaps[2]->GetCPUDescriptorHandleForHeapStart();
				gpu.m_device->CreateDepthStencilView(target, &view, at);
				Transition(list, target, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_DEPTH_WRITE);
				list->ClearDepthStencilView(at, 3, 0.75f, 0x80, 0, nullptr);
				Transition(list, target, D3D12_RESOURCE_STATE_DEPTH_WRITE, D3D12_RESOURCE_STATE_COPY_SOURCE);
			} else {
				D3D12_UNORDERED_ACCESS_VIEW_DESC view{};
				view.Format = DXGI_FORMAT(dxgi.m_typed);
				view.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2D;
				const D3D12_CPU_DESCRIPTOR_HANDLE at = heaps[0]->GetCPUDescriptorHandleForHeapStart();
				gpu.m_device->CreateUnorderedAccessView(target, nullptr, &view, at);
				const UINT values[4] = {7, 7, 7, 7};
				Transition(list, target, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
				list->ClearUnorderedAccessViewUint({0}, at, target, values, 0, nullptr);
				Transition(list, target, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_SOURCE);
			}
			// Depth and stencil are separate subresources and need a copy each; a format with one
			// plane goes through the loop once.
			for (UINT s = 0; s < count; ++s) {
				const D3D12_TEXTURE_COPY_LOCATION to = Placed(readback, layouts[s]), from = Subresource(target, s);
				list->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
			}
		});
		const std::vector<uint8_t> back = gpu.Read(readback, size_t(total));
		ASSERT_EQ(c.m_texels.size(), count);
		for (UINT s = 0; s < count; ++s) {
			const std::vector<uint8_t>& texel = c.m_texels[s];
			for (UINT y = 0; y < 4; ++y)
				for (UINT x = 0; x < 4; ++x) {
					// The position of a texel is the plane's offset plus whole rows of the pitch
					// plus texels of this plane's size. In the depth-stencil case the step is 4
					// bytes in the first plane and 1 byte in the second.
					const size_t at = size_t(layouts[s].Offset + y * layouts[s].Footprint.RowPitch + x * texel.size());
					ASSERT_EQ(std::vector<uint8_t>(back.begin() + at, back.begin() + at + texel.size()), texel)
						<< "plane " << s << " texel " << x << "," << y;
				}
		}
		target->Release(), readback->Release();
	}
	for (ID3D12DescriptorHeap* heap : heaps)
		heap->Release();
	if (!GetParam())
		for (const std::string& error : platform::nullgpu::TakeValidationErrors())
			ADD_FAILURE() << error;
}

// Clears the whole texture to one value, then clears two rectangles to another, and checks which
// of the two values each texel holds. This catches rectangles that are ignored, shifted or not
// clipped, and a stencil clear that spills into the depth.
TEST_P(Parity, RectangleClearsWriteOnlyTheirTexelsAndPlanes)
{
	Gpu gpu(GetParam());
	ASSERT_TRUE(gpu);
	ID3D12DescriptorHeap* heaps[3] = {};
	for (int type = 0; type < 3; ++type) {
		const D3D12_DESCRIPTOR_HEAP_DESC heapDesc{D3D12_DESCRIPTOR_HEAP_TYPE(type == 0 ? 0 : type + 1), 1,
												  D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
		ASSERT_EQ(gpu.m_device->CreateDescriptorHeap(&heapDesc, IID_PPV_ARGS(&heaps[type])), S_OK);
	}
	// Given as left, top, right, bottom, with right and bottom excluded. The first covers texels 1
	// and 2 in rows 1 and 2; the second is cut at the edge of the 4 x 4 texture to the single
	// texel (3, 0). Five of sixteen texels thus take the second value.
	const D3D12_RECT rects[2] = {{1, 1, 3, 3}, {3, 0, 9, 1}}; // the second reaches past the edge
	// Repeats the half-open rule of the rectangles for one texel. The part of the second rectangle
	// outside the texture needs no treatment, as the loops ask for coordinates below 4 alone.
	const auto inside = [&](UINT x, UINT y) {
		for (const D3D12_RECT& r : rects)
			if (int(x) >= r.left && int(x) < r.right && int(y) >= r.top && int(y) < r.bottom)
				return true;
		return false;
	};
	struct Case {
		const char* m_name;
		DXGI_FORMAT m_format;
		D3D12_RESOURCE_FLAGS m_flags;
		// Index 1 stays empty for formats with a single plane and is not read then, since the
		// comparison goes through the planes the texture really has.
		std::vector<uint8_t> m_outside[2], m_inside[2]; // per plane
	};
	// In the stencil case the depth bytes are the same inside and outside: 1.0 in 24 bits is
	// 0xFFFFFF in both, while the stencil goes from 0x01 to 0x80 in the rectangles. In the
	// unordered access case 0x12A is stored as 0x2A, 0x01, 0, 0.
	const Case cases[] = {
		{"render target", DXGI_FORMAT(27), D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
		 {{0, 0, 0, 0}, {}}, {{255, 128, 64, 255}, {}}},
		{"stencil only", DXGI_FORMAT(44), D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL,
		 {{0xFF, 0xFF, 0xFF, 0}, {0x01}}, {{0xFF, 0xFF, 0xFF, 0}, {0x80}}},
		{"unordered access", DXGI_FORMAT(39), D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
		 {{1, 0, 0, 0}, {}}, {{0x2A, 0x01, 0, 0}, {}}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.m_name);
		const D3D12_RESOURCE_DESC desc{D3D12_RESOURCE_DIMENSION_TEXTURE2D, 0, 4, 4, 1, 1, c.m_format, {1, 0},
									   D3D12_TEXTURE_LAYOUT_UNKNOWN, c.m_flags};
		ID3D12Resource* target = gpu.Texture(desc);
		ASSERT_NE(target, nullptr);
		const UINT count = platform::d3d12::SubresourceCount(desc);
		D3D12_PLACED_SUBRESOURCE_FOOTPRINT layouts[2];
		UINT64 total = 0;
		gpu.m_device->GetCopyableFootprints(&desc, 0, count, 0, layouts, nullptr, nullptr, &total);
		ID3D12Resource* readback = gpu.Buffer(total, D3D12_HEAP_TYPE_READBACK);
		ASSERT_NE(readback, nullptr);
		gpu.Run([&](ID3D12GraphicsCommandList* list) {
			// Remembers the state the branch leaves the texture in, so that one barrier after the
			// branches can move any of the cases on to copy source.
			D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
			if (c.m_flags & D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET) {
				state = D3D12_RESOURCE_STATE_RENDER_TARGET;
				Transition(list, target, D3D12_RESOURCE_STATE_COMMON, state);
				const D3D12_RENDER_TARGET_VIEW_DESC view{DXGI_FORMAT(28), D3D12_RTV_DIMENSION_TEXTURE2D, 0, 0, 1, 0};
				const D3D12_CPU_DESCRIPTOR_HANDLE at = heaps[1]->GetCPUDescriptorHandleForHeapStart();
				gpu.m_device->CreateRenderTargetView(target, &view, at);
				const float zero[4] = {}, color[4] = {1, 0.5f, 0.25f, 1};
				list->ClearRenderTargetView(at, zero, 0, nullptr);
				list->ClearRenderTargetView(at, color, 2, rects);
			} else if (c.m_flags & D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL) {
				state = D3D12_RESOURCE_STATE_DEPTH_WRITE;
				Transition(list, target, D3D12_RESOURCE_STATE_COMMON, state);
				const D3D12_DEPTH_STENCIL_VIEW_DESC view{DXGI_FORMAT(45), D3D12_DSV_DIMENSION_TEXTURE2D, 0, 0, 0, 1};
				const D3D12_CPU_DESCRIPTOR_HANDLE at = heaps[2]->GetCPUDescriptorHandleForHeapStart();
				gpu.m_device->CreateDepthStencilView(target, &view, at);
				list->ClearDepthStencilView(at, 3, 1.0f, 0x01, 0, nullptr);
				// Flag 2 asks for the stencil alone, whereas 3 in the line above meant depth and
				// stencil. The depth argument 0.25 must therefore have no effect: had it been
				// written, the depth bytes in the rectangles would no longer be those of 1.0.
				list->ClearDepthStencilView(at, 2, 0.25f, 0x80, 2, rects);
			} else {
				Transition(list, target, D3D12_RESOURCE_STATE_COMMON, state);
				D3D12_UNORDERED_ACCESS_VIEW_DESC view{};
				view.Format = DXGI_FORMAT(42);
				view.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2D;
				const D3D12_CPU_DESCRIPTOR_HANDLE at = heaps[0]->GetCPUDescriptorHandleForHeapStart();
				gpu.m_device->CreateUnorderedAccessView(target, nullptr, &view, at);
				// The second value needs more than eight bits. A clear that kept just the low byte
				// would give 0x2A, 0, 0, 0 and fail.
				const UINT one[4] = {1, 1, 1, 1}, value[4] = {0x12A, 0, 0, 0};
				list->ClearUnorderedAccessViewUint({0}, at, target, one, 0, nullptr);
				list->ClearUnorderedAccessViewUint({0}, at, target, value, 2, rects);
			}
			Transition(list, target, state, D3D12_RESOURCE_STATE_COPY_SOURCE);
			for (UINT s = 0; s < count; ++s) {
				const D3D12_TEXTURE_COPY_LOCATION to = Placed(readback, layouts[s]), from = Subresource(target, s);
				list->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
			}
		});
		const std::vector<uint8_t> back = gpu.Read(readback, size_t(total));
		for (UINT s = 0; s < count; ++s)
			for (UINT y = 0; y < 4; ++y)
				for (UINT x = 0; x < 4; ++x) {
					// The choice between the two expected texels is made for each texel, so a
					// rectangle that is one row or column off shows up with its plane and
					// coordinates in the message.
					const std::vector<uint8_t>& texel = inside(x, y) ? c.m_inside[s] : c.m_outside[s];
					const size_t at = size_t(layouts[s].Offset + y * layouts[s].Footprint.RowPitch + x * texel.size());
					ASSERT_EQ(std::vector<uint8_t>(back.begin() + at, back.begin() + at + texel.size()), texel)
						<< "plane " << s << " texel " << x << "," << y;
				}
		target->Release(), readback->Release();
	}
	for (ID3D12DescriptorHeap* heap : heaps)
		heap->Release();
	if (!GetParam())
		for (const std::string& error : platform::nullgpu::TakeValidationErrors())
			ADD_FAILURE() << error;
}

// Asks both back ends for things D3D12 does not allow and checks that they refuse instead of
// making something close to the request. Each case must fail and also leave the output pointer
// null, since callers tell success by that pointer.
TEST_P(Parity, InvalidRequestsFailAlike)
{
	Gpu gpu(GetParam());
	ASSERT_TRUE(gpu);
	// A description that is valid in itself. The first three cases borrow it and spoil one thing
	// each, so a refusal can be put down to that one thing.
	const D3D12_RESOURCE_DESC texture{D3D12_RESOURCE_DIMENSION_TEXTURE2D, 0, 16, 16, 1, 1, DXGI_FORMAT(27), {1, 0},
									  D3D12_TEXTURE_LAYOUT_UNKNOWN, D3D12_RESOURCE_FLAG_NONE};
	struct Case {
		const char* m_name;
		D3D12_HEAP_TYPE m_heap;
		D3D12_RESOURCE_DESC m_desc;
	};
	Case cases[] = {
		{"a texture in upload memory", D3D12_HEAP_TYPE_UPLOAD, texture},
		{"more mips than the size has", D3D12_HEAP_TYPE_DEFAULT, texture},
		{"no format", D3D12_HEAP_TYPE_DEFAULT, texture},
		{"a buffer with a format", D3D12_HEAP_TYPE_DEFAULT,
		 {D3D12_RESOURCE_DIMENSION_BUFFER, 0, 256, 1, 1, 1, DXGI_FORMAT(28), {1, 0}, D3D12_TEXTURE_LAYOUT_ROW_MAJOR,
		  D3D12_RESOURCE_FLAG_NONE}},
		{"an empty buffer", D3D12_HEAP_TYPE_DEFAULT,
		 {D3D12_RESOURCE_DIMENSION_BUFFER, 0, 0, 1, 1, 1, DXGI_FORMAT_UNKNOWN, {1, 0}, D3D12_TEXTURE_LAYOUT_ROW_MAJOR,
		  D3D12_RESOURCE_FLAG_NONE}},
	};
	// A 16 x 16 texture has five mips (16, 8, 4, 2, 1), so six is the smallest count that is too
	// large.
	cases[1].m_desc.MipLevels = 6;
	cases[2].m_desc.Format = DXGI_FORMAT_UNKNOWN;
	for (const Case& c : cases) {
		const D3D12_HEAP_PROPERTIES heap{c.m_heap, 0, 0, 0, 0};
		ID3D12Resource* made = nullptr;
		EXPECT_TRUE(FAILED(gpu.m_device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &c.m_desc,
																  D3D12_RESOURCE_STATE_COMMON, nullptr,
																  IID_PPV_ARGS(&made))))
			<< c.m_name;
		EXPECT_EQ(made, nullptr) << c.m_name;
	}
	// Placements: off the 64 KiB grid, past the heap's end.
	const D3D12_HEAP_DESC heapDesc{0x20000, {D3D12_HEAP_TYPE_DEFAULT, 0, 0, 0, 0}, 0, D3D12_HEAP_FLAG_NONE};
	ID3D12Heap* heap = nullptr;
	ASSERT_EQ(gpu.m_device->CreateHeap(&heapDesc, IID_PPV_ARGS(&heap)), S_OK);
	// The heap is 0x20000 bytes, two steps of the 64 KiB grid. 0x100 is off the grid; 0x20000 is
	// on it but leaves no byte for the texture; 0x30000 starts beyond the end. An offset of 0 or
	// 0x10000 would satisfy both rules.
	for (const UINT64 offset : {UINT64(0x100), UINT64(0x20000), UINT64(0x30000)}) {
		ID3D12Resource* made = nullptr;
		EXPECT_TRUE(FAILED(gpu.m_device->CreatePlacedResource(heap, offset, &texture, D3D12_RESOURCE_STATE_COMMON,
															  nullptr, IID_PPV_ARGS(&made))))
			<< offset;
		EXPECT_EQ(made, nullptr);
	}
	heap->Release();
	// A footprint query of subresources the texture has not.
	UINT64 total = 0;
	D3D12_PLACED_SUBRESOURCE_FOOTPRINT layout{};
	// The texture has the single subresource 0, and the query asks for one starting at index 1.
	// Such a query returns no error code; it reports the failure by setting the total and the
	// layout to all ones, which the checks below look for.
	gpu.m_device->GetCopyableFootprints(&texture, 1, 1, 0, &layout, nullptr, nullptr, &total);
	EXPECT_EQ(total, UINT64_MAX);
	EXPECT_EQ(layout.Offset, UINT64_MAX);
}

// --- Vulkan only: fences, aliasing, addresses, timestamps, frames -----------------------------

TEST(VulkanQueues, FencesOrderWorkAcrossQueuesAndTheProcessor)
{
	Gpu gpu(true);
	ASSERT_TRUE(gpu);
	ID3D12Resource* upload = gpu.Buffer(256, D3D12_HEAP_TYPE_UPLOAD);
	ID3D12Resource* readback = gpu.Buffer(256, D3D12_HEAP_TYPE_READBACK);
	ASSERT_TRUE(upload && readback);
	const std::vector<uint8_t> bytes = Pattern(256, DXGI_FORMAT_UNKNOWN, 3);
	gpu.Write(upload, bytes);
	// A copy signalled with v is in the read-back once the processor's wait for v returns.
	gpu.Run([&](ID3D12GraphicsCommandList* list) { list->CopyBufferRegion(readback, 0, upload, 0, 256); }, 2);
	EXPECT_EQ(gpu.Read(readback, 256), bytes);
	// The completed value may be higher than the one waited for, but never lower once the wait has
	// returned.
	EXPECT_GE(gpu.m_fence->GetCompletedValue(), gpu.m_value);

	// The graphics queue waits for a compute value submitted after it.
	ID3D12Fence* compute = nullptr;
	ASSERT_EQ(gpu.m_device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&compute)), S_OK);
	ID3D12GraphicsCommandList* graphicsList = gpu.Open(0);
	graphicsList->CopyBufferRegion(readback, 0, upload, 128, 128);
	graphicsList->Close();
	ID3D12CommandList* lists[] = {graphicsList};
	// Queued before the list is executed, so the wait holds back everything that follows on the
	// graphics queue, the signal of m_fence included. The other order would let the copy run at
	// once and prove nothing.
	ASSERT_EQ(gpu.m_queues[0]->Wait(compute, 1), S_OK);
	gpu.m_queues[0]->ExecuteCommandLists(1, lists);
	ASSERT_EQ(gpu.m_queues[0]->Signal(gpu.m_fence, ++gpu.m_value), S_OK);
	// Nothing has signalled the compute fence yet, so this value cannot have been reached, however
	// fast the device is.
	EXPECT_LT(gpu.m_fence->GetCompletedValue(), gpu.m_value) << "held until the compute value is submitted";
	ID3D12GraphicsCommandList* computeList = gpu.Open(1);
	computeList->CopyBufferRegion(readback, 128, upload, 0, 128);
	computeList->Close();
	ID3D12CommandList* computeLists[] = {computeList};
	gpu.m_queues[1]->ExecuteCommandLists(1, computeLists);
	// This signal is what sets the graphics queue free. Both lists write the same read-back buffer
	// but different halves of it, so their copies do not conflict.
	ASSERT_EQ(gpu.m_queues[1]->Signal(compute, 1), S_OK);
	// The wait blocks, so it runs on a thread of its own while this one checks that it has ended
	// within ten seconds.
	auto waited = std::async(std::launch::async, [&] { return gpu.m_fence->SetEventOnCompletion(gpu.m_value, nullptr); });
	ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
	EXPECT_EQ(waited.get(), S_OK);
	// The graphics list put upload bytes 128-255 at the front of the read-back, the compute list
	// put bytes 0-127 behind them. The halves are therefore swapped against the input, which
	// cannot be mistaken for the plain copy made earlier.
	std::vector<uint8_t> expected(bytes.begin() + 128, bytes.end());
	expected.insert(expected.end(), bytes.begin(), bytes.begin() + 128);
	EXPECT_EQ(gpu.Read(readback, 256), expected);
	graphicsList->Release(), computeList->Release(), compute->Release();
	// These two lists did not go through Run, so their allocators are reset by hand, after the
	// wait has shown that both submissions are done.
	gpu.m_allocators[0]->Reset(), gpu.m_allocators[1]->Reset();

	// The processor moves a fence on, and a wait on it passes.
	ID3D12Fence* cpu = nullptr;
	// Begins at 5, so the wait for 6 on the copy queue is not met from the start and is passed
	// only after the processor signals 6. The signal of m_fence queued behind that wait shows when
	// the queue got through.
	ASSERT_EQ(gpu.m_device->CreateFence(5, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&cpu)), S_OK);
	EXPECT_EQ(cpu->GetCompletedValue(), 5u);
	ASSERT_EQ(gpu.m_queues[2]->Wait(cpu, 6), S_OK);
	ASSERT_EQ(gpu.m_queues[2]->Signal(gpu.m_fence, ++gpu.m_value), S_OK);
	ASSERT_EQ(cpu->Signal(6), S_OK);
	// The fence may go while the work that waits on it is still pending.
	cpu->Release();
	EXPECT_EQ(gpu.m_fence->SetEventOnCompletion(gpu.m_value, nullptr), S_OK);
	upload->Release(), readback->Release();
}

// Two copies into one buffer, and into one texture, with no barrier
// between them (none can be asked for: the resource stays a copy
// destination) land in the order they were recorded, and the validation
// layer, when on, sees no hazard.
TEST(VulkanQueues, CopiesIntoOneResourceLandInTheirOrder)
{
	Gpu gpu(true);
	ASSERT_TRUE(gpu);
	// The counter covers the whole process, so errors of earlier tests may already be in it. The
	// test remembers it here and compares for equality at the end.
	const uint32_t errors = platform::vkgpu::ValidationErrors();
	ID3D12Resource* upload = gpu.Buffer(1024, D3D12_HEAP_TYPE_UPLOAD);
	ID3D12Resource* buffer = gpu.Buffer(256, D3D12_HEAP_TYPE_DEFAULT);
	// The copies below fill the top two of the eight rows. The other rows are never written, so
	// the read-back uses a box that leaves them out.
	const D3D12_RESOURCE_DESC desc{D3D12_RESOURCE_DIMENSION_TEXTURE2D, 0, 8, 8, 1, 1, DXGI_FORMAT(28), {1, 0},
								   D3D12_TEXTURE_LAYOUT_UNKNOWN, D3D12_RESOURCE_FLAG_NONE};
	ID3D12Resource* texture = gpu.Texture(desc);
	ID3D12Resource* readback = gpu.Buffer(2048, D3D12_HEAP_TYPE_READBACK);
	ASSERT_TRUE(upload && buffer && texture && readback);
	const std::vector<uint8_t> bytes = Pattern(1024, DXGI_FORMAT_UNKNOWN, 5);
	gpu.Write(upload, bytes);
	// The texture's rows as the copies lay them out: 8 texels of 4 bytes
	// at a 256-byte pitch, from byte 0 and again from byte 512 of the
	// upload; the read-back holds the buffer, then the texture from 512.
	D3D12_PLACED_SUBRESOURCE_FOOTPRINT rows{0, {DXGI_FORMAT(28), 8, 8, 1, 256}};
	D3D12_PLACED_SUBRESOURCE_FOOTPRINT later = rows, back = rows;
	later.Offset = back.Offset = 512; // placements align to 512 bytes
	// Two rows reach 256 + 32 bytes beyond the start of a placement. From offset 512 that ends at
	// byte 800, inside the 1024 bytes of the upload and the 2048 of the read-back.
	rows.Footprint.Height = later.Footprint.Height = back.Footprint.Height = 2; // two rows each
	gpu.Run([&](ID3D12GraphicsCommandList* list) {
		list->CopyBufferRegion(buffer, 0, upload, 0, 256);
		// Overwrites bytes 64-191 of what the first copy wrote, with upload bytes 320-447. If the
		// two ran in the other order or mixed, bytes of the first copy would remain in that range.
		list->CopyBufferRegion(buffer, 64, upload, 320, 128);
		const D3D12_TEXTURE_COPY_LOCATION to = Subresource(texture, 0), first = Placed(upload, rows),
										  second = Placed(upload, later);
		list->CopyTextureRegion(&to, 0, 0, 0, &first, nullptr);
		// Left 2, top 0, front 0, right 6, bottom 2, back 1: four texels from each of the two
		// rows. They go to x = 2 of the texture, so columns 2-5 are written by both copies and
		// must keep the second one's texels.
		const D3D12_BOX box{2, 0, 0, 6, 2, 1};
		list->CopyTextureRegion(&to, 2, 0, 0, &second, &box);
		Transition(list, buffer, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COPY_SOURCE);
		Transition(list, texture, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COPY_SOURCE);
		list->CopyBufferRegion(readback, 0, buffer, 0, 256);
		const D3D12_TEXTURE_COPY_LOCATION into = Placed(readback, back), from = Subresource(texture, 0);
		const D3D12_BOX top{0, 0, 0, 8, 2, 1};
		list->CopyTextureRegion(&into, 0, 0, 0, &from, &top);
	});
	const std::vector<uint8_t> got = gpu.Read(readback, 2048);
	std::vector<uint8_t> expected(bytes.begin(), bytes.begin() + 256);
	std::copy(bytes.begin() + 320, bytes.begin() + 448, expected.begin() + 64);
	EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 256), expected) << "the buffer";
	for (size_t row = 0; row < 2; ++row) {
		// Texels 0-1 and 6-7 of the first copy, 2-5 of the second's.
		std::vector<uint8_t> texels(bytes.begin() + ptrdiff_t(row * 256), bytes.begin() + ptrdiff_t(row * 256 + 32));
		// Texels 2-5 are bytes 8 to 24 of a row at four bytes a texel; they come from the second
		// placement, which starts at byte 512 of the upload.
		std::copy(bytes.begin() + ptrdiff_t(512 + row * 256 + 8), bytes.begin() + ptrdiff_t(512 + row * 256 + 24),
				  texels.begin() + 8);
		const auto at = got.begin() + ptrdiff_t(512 + row * 256);
		EXPECT_EQ(std::vector<uint8_t>(at, at + 32), texels) << "texture row " << row;
	}
	// With the layer off nothing is counted, and an unchanged counter would say nothing about
	// hazards; the byte comparisons above hold either way.
	if (platform::vkgpu::ValidationActive()) {
		EXPECT_EQ(platform::vkgpu::ValidationErrors(), errors) << "a hazard between two copies";
	}
	upload->Release(), buffer->Release(), texture->Release(), readback->Release();
}

// Two textures of different shape and format share the start of one heap and take turns using it.
// Each turn writes one of them in full and reads it back, so data the other one left in the same
// memory must not show through.
TEST(VulkanMemory, AliasedTexturesReadBackOnlyTheirOwnWrites)
{
	Gpu gpu(true);
	ASSERT_TRUE(gpu);
	const D3D12_RESOURCE_DESC descs[2] = {
		{D3D12_RESOURCE_DIMENSION_TEXTURE2D, 0, 16, 16, 1, 1, DXGI_FORMAT(27), {1, 0}, D3D12_TEXTURE_LAYOUT_UNKNOWN,
		 D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET},
		{D3D12_RESOURCE_DIMENSION_TEXTURE2D, 0, 32, 8, 1, 1, DXGI_FORMAT(53), {1, 0}, D3D12_TEXTURE_LAYOUT_UNKNOWN,
		 D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET},
	};
	// Asked for both textures together, the answer is the room for one after the other, which is
	// more than enough for either at offset 0. A size of all ones would mean that a description is
	// invalid.
	const D3D12_RESOURCE_ALLOCATION_INFO info = gpu.m_device->GetResourceAllocationInfo(0, 2, descs);
	ASSERT_NE(info.SizeInBytes, UINT64_MAX);
	// This kind of heap accepts render target and depth-stencil textures only, which is why both
	// descriptions carry the render target flag although nothing is drawn to them.
	D3D12_HEAP_DESC heapDesc{info.SizeInBytes, {D3D12_HEAP_TYPE_DEFAULT, 0, 0, 0, 0}, 0,
							 D3D12_HEAP_FLAG_ALLOW_ONLY_RT_DS_TEXTURES};
	ID3D12Heap* heap = nullptr;
	ASSERT_EQ(gpu.m_device->CreateHeap(&heapDesc, IID_PPV_ARGS(&heap)), S_OK);
	ID3D12Resource* textures[2] = {};
	for (int i = 0; i < 2; ++i)
		ASSERT_EQ(gpu.m_device->CreatePlacedResource(heap, 0, &descs[i], D3D12_RESOURCE_STATE_COMMON, nullptr,
													 IID_PPV_ARGS(&textures[i])),
				  S_OK);
	ID3D12Resource* upload = gpu.Buffer(8192, D3D12_HEAP_TYPE_UPLOAD);
	ID3D12Resource* readback = gpu.Buffer(8192, D3D12_HEAP_TYPE_READBACK);
	ASSERT_TRUE(upload && readback);
	// The textures go 0, 1, 0, 1. In rounds 2 and 3 a texture is taken up again after the other
	// has overwritten its memory, the case where stale knowledge of its contents or state would do
	// harm.
	for (int round = 0; round < 4; ++round) {
		const int i = round % 2;
		D3D12_PLACED_SUBRESOURCE_FOOTPRINT layout;
		UINT rows = 0;
		UINT64 rowBytes = 0, total = 0;
		gpu.m_device->GetCopyableFootprints(&descs[i], 0, 1, 0, &layout, &rows, &rowBytes, &total);
		// The seed changes with the round, so bytes left from an earlier round, even of the same
		// texture, differ from the expected ones.
		const std::vector<uint8_t> bytes = Pattern(size_t(total), DXGI_FORMAT_UNKNOWN, 40 + round);
		gpu.Write(upload, bytes);
		gpu.Run([&](ID3D12GraphicsCommandList* list) {
			D3D12_RESOURCE_BARRIER alias{};
			alias.Type = D3D12_RESOURCE_BARRIER_TYPE_ALIASING;
			// Names the texture used so far and the one about to be used, in this order. Without
			// the barrier the work of the previous user of the memory need not be finished or made
			// visible before the new one writes.
			alias.Aliasing = {textures[1 - i], textures[i]};
			list->ResourceBarrier(1, &alias);
			// After the switch the contents of the texture are undefined, and D3D12 wants a render
			// target initialised by a discard, a clear or a full copy before other use. The
			// discard states that the old contents may be dropped.
			list->DiscardResource(textures[i], nullptr);
			const D3D12_TEXTURE_COPY_LOCATION to = Subresource(textures[i], 0), from = Placed(upload, layout);
			list->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
			Transition(list, textures[i], D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COPY_SOURCE);
			const D3D12_TEXTURE_COPY_LOCATION back = Placed(readback, layout), texture = Subresource(textures[i], 0);
			list->CopyTextureRegion(&back, 0, 0, 0, &texture, nullptr);
		});
		const std::vector<uint8_t> back = gpu.Read(readback, size_t(total));
		for (UINT r = 0; r < rows; ++r)
			ASSERT_EQ(memcmp(&back[r * layout.Footprint.RowPitch], &bytes[r * layout.Footprint.RowPitch],
							 size_t(rowBytes)),
					  0)
				<< "round " << round << " row " << r;
	}
	textures[0]->Release(), textures[1]->Release(), heap->Release(), upload->Release(), readback->Release();
}

// A root view or vertex buffer carries just a GPU address, so the layer must find the buffer an
// address belongs to. The test checks both ends of a buffer's range and that the range is given up
// on release.
TEST(VulkanMemory, BufferAddressesMapBackToTheirBuffers)
{
	Gpu gpu(true);
	ASSERT_TRUE(gpu);
	ID3D12Resource* a = gpu.Buffer(1000, D3D12_HEAP_TYPE_DEFAULT);
	ID3D12Resource* b = gpu.Buffer(64, D3D12_HEAP_TYPE_UPLOAD);
	ASSERT_TRUE(a && b);
	uint64_t offset = 0;
	// The last byte of the 1000-byte buffer still belongs to it and reports its distance from the
	// start.
	EXPECT_EQ(platform::vkgpu::ResourceAtGpuAddress(a->GetGPUVirtualAddress() + 999, &offset), a);
	EXPECT_EQ(offset, 999u);
	EXPECT_EQ(platform::vkgpu::ResourceAtGpuAddress(b->GetGPUVirtualAddress(), &offset), b);
	EXPECT_EQ(offset, 0u);
	// One past the last byte belongs to no buffer. The lookup goes by the size asked for, not by
	// the larger piece of memory the buffer may occupy.
	EXPECT_EQ(platform::vkgpu::ResourceAtGpuAddress(a->GetGPUVirtualAddress() + 1000, &offset), nullptr);
	// Taken while the buffer lives, because the object cannot be asked after its release. From
	// then on the value is used as a number to look up.
	const D3D12_GPU_VIRTUAL_ADDRESS gone = a->GetGPUVirtualAddress();
	a->Release();
	EXPECT_EQ(platform::vkgpu::ResourceAtGpuAddress(gone, &offset), nullptr);
	b->Release();
}

TEST(VulkanMemory, ATextureGoneBeforeAnySubmissionIsForgotten)
{
	Gpu gpu(true);
	ASSERT_TRUE(gpu);
	const D3D12_RESOURCE_DESC desc{D3D12_RESOURCE_DIMENSION_TEXTURE2D, 0, 8, 8, 1, 1, DXGI_FORMAT(27), {1, 0},
								   D3D12_TEXTURE_LAYOUT_UNKNOWN, D3D12_RESOURCE_FLAG_NONE};
	ID3D12Resource* texture = gpu.Texture(desc);
	ASSERT_NE(texture, nullptr);
	texture->Release();
	// The next submission prepares no image that is gone (the sanitizers and
	// the validation layer see it if it does).
	gpu.Run([](ID3D12GraphicsCommandList*) {});
}

// Records three timestamps with copies between them, resolves them into the read-back buffer of a
// heap from the device's own pool, and expects each callback once, with ticks that do not run
// backwards.
TEST(VulkanDevice, TimestampsResolveInOrderAndTheirCallbacksRunOnce)
{
	BT::D3D12RenderDevice* device = RenderDevice();
	ASSERT_NE(device, nullptr);
	Gpu gpu(true);
	ASSERT_TRUE(gpu);
	std::vector<std::pair<uint64_t, uint64_t>> delivered[3];
	{
		// Taken from the pool as a local of this inner block, so it goes back when the block ends.
		// The checks below count on the callbacks having run by then, which is why they stand
		// outside the block.
		auto heap = device->m_timestampHeaps.Take();
		BT::D3D12TimestampHeap& stamps = heap->m_object;
		ASSERT_TRUE(stamps.m_heap && stamps.m_readback);
		ID3D12Resource* buffer = stamps.m_readback->m_deviceData->m_resource;
		gpu.Run([&](ID3D12GraphicsCommandList* list) {
			for (UINT i = 0; i < 3; ++i) {
				list->EndQuery(stamps.m_heap, D3D12_QUERY_TYPE_TIMESTAMP, i);
				// Some work between them, on bytes no other command touches.
				list->CopyBufferRegion(buffer, 4096 + 128 * i, buffer, 4096 + 128 * i + 64, 64);
			}
			// Three results of eight bytes each land at the start of the buffer, bytes 0-23, well
			// away from the copies above, which stay at 4096 and beyond.
			list->ResolveQueryData(stamps.m_heap, D3D12_QUERY_TYPE_TIMESTAMP, 0, 3, buffer, 0);
		});
		// The callback captures the index by value and the rest by reference. With the index by
		// reference too, all three would refer to a loop variable that is gone when they run.
		for (int i = 0; i < 3; ++i)
			stamps.m_callbacks[i] = [&, i](uint64_t ticks, uint64_t frequency) {
				delivered[i].emplace_back(ticks, frequency);
			};
		// The test recorded its queries directly on a list, so it sets the heap's counts itself:
		// three slots used, and all three resolved.
		stamps.m_used = stamps.m_resolved = 3;
	}
	for (int i = 0; i < 3; ++i) {
		// A size of exactly one catches both a callback that was dropped and one delivered twice.
		ASSERT_EQ(delivered[i].size(), 1u) << i;
		EXPECT_NE(delivered[i][0].second, 0u);
		if (i) {
			// Equal ticks are accepted: a short copy can take less than one tick of the counter.
			EXPECT_LE(delivered[i - 1][0].first, delivered[i][0].first);
		}
	}
	EXPECT_NE(delivered[0][0].first, 0u);
}

// Ends a hundred empty frames in a row and checks after each that the frame fence is no more than
// one value behind the last one asked for.
TEST(VulkanDevice, FramesKeepTheProcessorAtMostOneFrameAhead)
{
	BT::D3D12RenderDevice* device = RenderDevice();
	ASSERT_NE(device, nullptr);
	auto* graph = static_cast<BT::D3D12SubmissionGraph*>(device->m_graph.get());
	for (int frame = 0; frame < 100; ++frame) {
		graph->FinishFrame();
		const BT::D3D12Fence& fence = graph->m_frameFence->m_object;
		ASSERT_NE(fence.m_fence, nullptr);
		// With a requested value of 50, completed values of 49 and 50 pass and 48 fails. Adding to
		// the completed side also avoids an unsigned wrap when the requested value is 0.
		EXPECT_GE(fence.m_fence->GetCompletedValue() + 1, fence.m_value) << "frame " << frame;
	}
	// The graph's run is waited for first, so that nothing more is submitted while the device then
	// waits for the GPU to fall idle.
	graph->WaitForRun();
	device->WaitForGpuIdle();
}

// A device torn down while its graphics queue holds a wait for a fence value
// that nobody will signal (what a frame cut short leaves behind), with the
// end of a frame held behind that wait, gives the idle wait up at its bound
// and waits no more: the teardown ends.
TEST(VulkanDevice, ATeardownEndsWhileAQueueWaitsForAValueNobodySignals)
{
	// Runs in a child process and makes a device of its own there, because it deletes the device
	// at the end. The exit codes tell the stages apart: 2 no adapter, 3 failed start, 4 no fence
	// or wait, 0 a teardown that ran through.
	auto run = [] {
		platform::SetGpuBackend("vulkan");
		BT::RenderDeviceCreator* creator = BT::GetRenderDeviceAdapters(BT::DeviceKindD3D12);
		if (!creator || creator->m_adapters.empty())
			std::_Exit(2);
		auto* device = static_cast<BT::D3D12RenderDevice*>(creator->CreateDevice(0));
		BT::g_RenderDevice.store(device);
		if (!device->Init())
			std::_Exit(3);
		ID3D12Fence* never = nullptr;
		if (FAILED(device->m_device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&never))) ||
			FAILED(device->Graphics().m_queue->Wait(never, 1)))
			std::_Exit(4);
		// Puts the signal of the frame's end on the graphics queue behind the wait that nobody
		// satisfies, so the idle wait below has a value to wait for that cannot arrive.
		device->m_graph->FinishFrame();
		device->WaitForGpuIdle();
		delete device;
		never->Release();
		// Ends the child without running exit handlers or destructors of statics, so the exit
		// status depends on the teardown above alone.
		std::_Exit(0);
	};
	// The empty pattern accepts any text on standard error. What counts is that the child gets to
	// its last line and exits with 0; a teardown that waits without end would never do so.
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}


// A GPU that is slow but gets on (a processor driver on a loaded machine,
// whose last frames take longer together than the idle wait's bound) is
// waited for to the end: the bound counts from its last progress, so the
// teardown never frees what it still reads. Here the frame fence moves on a
// step a second, behind gates the processor opens.
TEST(VulkanDevice, AnIdleWaitWaitsForAGpuThatIsSlowButGetsOn)
{
	auto run = [] {
		platform::SetGpuBackend("vulkan");
		BT::RenderDeviceCreator* creator = BT::GetRenderDeviceAdapters(BT::DeviceKindD3D12);
		if (!creator || creator->m_adapters.empty())
			std::_Exit(2);
		auto* device = static_cast<BT::D3D12RenderDevice*>(creator->CreateDevice(0));
		BT::g_RenderDevice.store(device);
		if (!device->Init())
			std::_Exit(3);
		auto* graph = static_cast<BT::D3D12SubmissionGraph*>(device->m_graph.get());
		// The test goes on to read and change the frame fence's value from this thread, so the
		// graph's run is waited for first.
		graph->WaitForRun();
		BT::D3D12Fence& frame = graph->m_frameFence->m_object;
		ID3D12Fence* gate = nullptr;
		if (FAILED(device->m_device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&gate))))
			std::_Exit(4);
		constexpr uint64_t kSteps = 7; // seconds, past the five of the bound
		ID3D12CommandQueue* queue = device->Graphics().m_queue;
		const uint64_t first = frame.m_value;
		// Each pass queues a wait for the gate and a signal of the frame fence. The queue cannot
		// pass gate value 3 before the processor has set it, so the frame fence climbs by one with
		// each opening instead of jumping to its end.
		for (uint64_t step = 1; step <= kSteps; ++step)
			if (FAILED(queue->Wait(gate, step)) || FAILED(queue->Signal(frame.m_fence, first + step)))
				std::_Exit(5);
		// Tells the device which value the last frame is supposed to reach: if first were 4, the
		// idle wait would have to see 11. Without this it would be content with the value that was
		// already reached.
		frame.m_value = first + kSteps;
		// Opens the gate one step a second from a second thread, because the main thread is
		// blocked in the idle wait during that time. It starts before that wait does; nobody would
		// open the gate otherwise.
		std::thread opener([gate] {
			for (uint64_t step = 1; step <= kSteps; ++step) {
				std::this_thread::sleep_for(1s);
				gate->Signal(step);
			}
		});
		device->WaitForGpuIdle();
		opener.join();
		// Read before the device is deleted. It is the device's own mark for having given up, and
		// it turns a wait that returned too early into exit code 6.
		const bool gaveUp = device->m_gpuStuck;
		delete device;
		gate->Release();
		std::_Exit(gaveUp ? 6 : 0);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// The validation layer's error reports reach the sink (the engine's log) as
// well as standard error: a copy between overlapping ranges of one buffer is
// one. The child process starts its own instance under the layer.
TEST(VulkanDevice, TheValidationLayersErrorReportsReachTheSink)
{
	// RTLD_NOLOAD loads nothing: the call yields a handle only when the layer's library is already
	// resident in this process. The test is skipped otherwise.
	if (!dlopen("libVkLayer_khronos_validation.so", RTLD_NOW | RTLD_NOLOAD))
		GTEST_SKIP() << "the validation layer is not installed";
	auto run = [] {
		// Set before the Gpu below brings up the Vulkan back end in the child, since a setting
		// made afterwards would come too late for the instance.
		setenv("MIRT_VK_VALIDATION", "1", 1);
		// Static, so that the sink can be a lambda without captures and still reach it; atomic, so
		// that a report arriving on another thread is counted properly.
		static std::atomic<int> overlaps{0};
		platform::vkgpu::SetValidationSink([](const char* message) {
			if (strstr(message, "VUID-vkCmdCopyBuffer-pRegions-00117"))
				++overlaps;
		});
		Gpu gpu(true);
		if (!gpu || !platform::vkgpu::ValidationActive())
			std::_Exit(2);
		ID3D12Resource* buffer = gpu.Buffer(256, D3D12_HEAP_TYPE_DEFAULT);
		ID3D12GraphicsCommandList* list = gpu.Open();
		if (!buffer || !list)
			std::_Exit(3);
		// 64 bytes from offset 0 to offset 16: source bytes 0-63 and destination bytes 16-79 share
		// 16-63.
		list->CopyBufferRegion(buffer, 16, buffer, 0, 64);
		list->Close();
		// The list is closed but never submitted; the layer reports this mistake while the copy is
		// being recorded, so the count is already final here.
		std::_Exit(overlaps.load() > 0 ? 0 : 4);
	};
	// The two ways of reporting are checked separately: the exit code shows that the sink was
	// called, the pattern that the same message reached standard error.
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "vulkan validation: .*VUID-vkCmdCopyBuffer-pRegions-00117");
}

// The render device's driver texts come from the Vulkan driver it runs on,
// also after another device has been made and released beside it.
TEST(VulkanDevice, DriverTextsComeFromTheDriversProperties)
{
	BT::D3D12RenderDevice* device = RenderDevice();
	ASSERT_NE(device, nullptr);
	{
		platform::ModuleHandle module = platform::LoadSystemModule("d3d12.dll");
		const auto create =
			reinterpret_cast<PFN_D3D12_CREATE_DEVICE>(platform::GetModuleProc(module, "D3D12CreateDevice"));
		ASSERT_NE(create, nullptr);
		ID3D12Device* other = nullptr;
		// A second device comes and goes while the render device lives. If the driver texts were
		// kept by the most recent device, they would be lost or replaced at this point.
		ASSERT_TRUE(SUCCEEDED(create(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&other))));
		other->Release();
		platform::FreeSystemModule(module);
	}
	const MOR::GpuDriverInfo driver = MOR::GetGpuDriverInfo();
	ASSERT_NE(driver.Find("DriverDesc"), nullptr);
	EXPECT_STREQ(driver.Find("DriverDesc"), "llvmpipe");
	EXPECT_STREQ(driver.Find("ProviderName"), "llvmpipe");
	unsigned major = 0, minor = 0, patch = 0;
	char end = 0;
	// Expects exactly three conversions. The trailing character is there to fail: "1.2.3" yields
	// 3, while "1.2.3x" would yield 4, so any text after the third number is noticed.
	EXPECT_EQ(sscanf(driver.DriverVersion().c_str(), "%u.%u.%u%c", &major, &minor, &patch, &end), 3)
		<< driver.DriverVersion();
	EXPECT_GE(major, 20u) << "Mesa's release number";
	EXPECT_EQ(device->m_driverVersion, driver.DriverVersion());
}



// --- Pipelines, draws and dispatches ----------------------------------------------------------

// DXGI numbers of the formats these tests use.
constexpr DXGI_FORMAT kRGB32Float = DXGI_FORMAT(6), kRGBA8 = DXGI_FORMAT(28), kD32 = DXGI_FORMAT(40);

// A stage compiled by the compiler layer, or empty with the errors printed.
std::vector<uint8_t> CompileStage(const std::string& source, const char16_t* entry, const char16_t* profile)
{
	// Loads the compiler layer as a module, compiles one entry point for one profile and copies
	// the object code out. An empty result stands for failure at any stage, so callers check the
	// vector before building a pipeline from it.
	auto create = reinterpret_cast<DxcCreateInstance2Proc>(
		platform::GetModuleProc(platform::LoadSystemModule("dxcompiler.dll"), "DxcCreateInstance2"));
	IDxcCompiler3* compiler = nullptr;
	if (!create || FAILED(create(nullptr, CLSID::DxcCompiler, IID::IDxcCompiler3, reinterpret_cast<void**>(&compiler))))
		return {};
	const char16_t* arguments[] = {u"-E", entry, u"-T", profile};
	const DxcBuffer buffer{source.data(), source.size(), 0};
	IDxcResult* result = nullptr;
	std::vector<uint8_t> code;
	if (SUCCEEDED(compiler->Compile(&buffer, arguments, 4, nullptr, IID::IDxcResult, reinterpret_cast<void**>(&result)))) {
		IDxcBlob* object = nullptr;
		// The object is asked for first; a source that does not compile has none, and the error
		// text is fetched instead. It is added as a test failure here, so the message is seen even
		// if the caller just stops on the empty result.
		if (SUCCEEDED(result->GetOutput(DXC_OUT_OBJECT, IID::IDxcBlob, reinterpret_cast<void**>(&object), nullptr))) {
			const auto* bytes = static_cast<const uint8_t*>(object->GetBufferPointer());
			// Copied, because the bytes belong to the blob, which is released on the next line.
			code.assign(bytes, bytes + object->GetBufferSize());
			object->Release();
		} else {
			IDxcBlobUtf8* errors = nullptr;
			if (SUCCEEDED(result->GetOutput(DXC_OUT_ERRORS, IID::IDxcBlobUtf8, reinterpret_cast<void**>(&errors), nullptr))) {
				ADD_FAILURE() << errors->GetStringPointer();
				errors->Release();
			}
		}
		result->Release();
	}
	compiler->Release();
	return code;
}

// Serialises a version 1.0 description into a blob and creates the root signature from it, the
// same two steps an application takes. The blob is not needed afterwards. The caller owns the
// result and gets null when either step fails.
ID3D12RootSignature* MakeRootSignature(ID3D12Device* device, const D3D12_ROOT_SIGNATURE_DESC& desc)
{
	platform::ModuleHandle module = platform::LoadSystemModule("d3d12.dll");
	const auto serialize = reinterpret_cast<PFN_D3D12_SERIALIZE_VERSIONED_ROOT_SIGNATURE>(
		platform::GetModuleProc(module, "D3D12SerializeVersionedRootSignature"));
	const D3D12_VERSIONED_ROOT_SIGNATURE_DESC versioned{D3D_ROOT_SIGNATURE_VERSION_1_0, desc};
	ID3DBlob* blob = nullptr;
	ID3D12RootSignature* made = nullptr;
	if (serialize && SUCCEEDED(serialize(&versioned, &blob, nullptr))) {
		device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(), IID_PPV_ARGS(&made));
		blob->Release();
	}
	platform::FreeSystemModule(module);
	return made;
}

// Fills in the state the drawing tests share; they set what differs, such as the depth format, the
// depth test or an input layout. The description points into vs and ps, so both vectors must stay
// alive and unchanged until the pipeline has been created.
D3D12_GRAPHICS_PIPELINE_STATE_DESC GraphicsDesc(ID3D12RootSignature* root, const std::vector<uint8_t>& vs,
												const std::vector<uint8_t>& ps)
{
	// Zeroed first, which leaves blending, the depth test and the stencil test off and the depth
	// format unknown.
	D3D12_GRAPHICS_PIPELINE_STATE_DESC d{};
	d.pRootSignature = root;
	d.VS = {vs.data(), vs.size()};
	d.PS = {ps.data(), ps.size()};
	// Blending is off, but zero is not a valid factor or operation, so the fields get the values
	// of a plain overwrite.
	d.BlendState.RenderTarget[0].SrcBlend = d.BlendState.RenderTarget[0].SrcBlendAlpha = D3D12_BLEND_ONE;
	d.BlendState.RenderTarget[0].DestBlend = d.BlendState.RenderTarget[0].DestBlendAlpha = D3D12_BLEND_ZERO;
	d.BlendState.RenderTarget[0].BlendOp = d.BlendState.RenderTarget[0].BlendOpAlpha = D3D12_BLEND_OP_ADD;
	// All four channels are written. A mask of 0, the value left by the zeroing, would let the
	// draws run and change nothing.
	d.BlendState.RenderTarget[0].RenderTargetWriteMask = 0xF;
	// A sample mask of 0 would likewise discard each sample, so all bits are set.
	d.SampleMask = UINT32_MAX;
	d.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
	// Without culling, the vertex order of the test triangles has no effect on whether they
	// appear.
	d.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
	d.RasterizerState.DepthClipEnable = 1;
	d.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
	d.NumRenderTargets = 1;
	d.RTVFormats[0] = kRGBA8;
	d.SampleDesc = {1, 0};
	return d;
}

// A 320x180 RGBA8 target with its views, drawn on by recorded passes and read back.
class DrawTest : public testing::Test {
protected:
	// A row of 320 texels takes 1280 bytes, five times the 256 a copy's row pitch must be a
	// multiple of. The read-back rows therefore have no gaps, and an image is simply kPitch x
	// kHeight bytes.
	static constexpr uint32_t kWidth = 320, kHeight = 180, kPitch = kWidth * 4;

	// Without arguments a Vulkan device and a depth buffer; FrameParity passes its own choice of
	// both.
	explicit DrawTest(bool vulkan = true, bool depth = true) : m_gpu(vulkan), m_withDepth(depth) {}

	// Makes the target, the read-back buffer, the optional depth buffer and their views once for
	// the test. Target and depth buffer are left in the common state, which is what Draw expects
	// to find and restores at its end.
	void SetUp() override
	{
		ASSERT_TRUE(m_gpu);
		ID3D12Device* device = m_gpu.m_device;
		m_target = m_gpu.Texture({D3D12_RESOURCE_DIMENSION_TEXTURE2D, 0, kWidth, kHeight, 1, 1, kRGBA8, {1, 0},
								  D3D12_TEXTURE_LAYOUT_UNKNOWN, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET});
		if (m_withDepth)
			m_depth = m_gpu.Texture({D3D12_RESOURCE_DIMENSION_TEXTURE2D, 0, kWidth, kHeight, 1, 1, kD32, {1, 0},
									 D3D12_TEXTURE_LAYOUT_UNKNOWN, D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL});
		m_readback = m_gpu.Buffer(kPitch * kHeight, D3D12_HEAP_TYPE_READBACK);
		// A missing depth buffer is an error only if one was asked for.
		ASSERT_TRUE(m_target && m_readback && (m_depth || !m_withDepth));
		const D3D12_DESCRIPTOR_HEAP_DESC rtv{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
		const D3D12_DESCRIPTOR_HEAP_DESC dsv{D3D12_DESCRIPTOR_HEAP_TYPE_DSV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
		// Four slots, the most the tests here use; TexelTextures puts its views in from slot 0 on,
		// so it can take up to four texels. The heap is visible to shaders because the root tables
		// point into it.
		const D3D12_DESCRIPTOR_HEAP_DESC shader{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 4,
												D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
		ASSERT_EQ(device->CreateDescriptorHeap(&rtv, IID_PPV_ARGS(&m_rtvHeap)), S_OK);
		ASSERT_EQ(device->CreateDescriptorHeap(&dsv, IID_PPV_ARGS(&m_dsvHeap)), S_OK);
		ASSERT_EQ(device->CreateDescriptorHeap(&shader, IID_PPV_ARGS(&m_shaderHeap)), S_OK);
		device->CreateRenderTargetView(m_target, nullptr, m_rtvHeap->GetCPUDescriptorHandleForHeapStart());
		if (m_depth)
			device->CreateDepthStencilView(m_depth, nullptr, m_dsvHeap->GetCPUDescriptorHandleForHeapStart());
	}
	void TearDown() override
	{
		// googletest calls this even when SetUp stopped at an assertion, so any of the pointers
		// may still be null. The device in m_gpu is destroyed after this, once the objects made
		// from it are gone.
		for (IUnknown* object : std::initializer_list<IUnknown*>{m_target, m_depth, m_readback, m_rtvHeap, m_dsvHeap,
																 m_shaderHeap, m_texelUpload})
			if (object)
				object->Release();
		for (ID3D12Resource* texture : m_texels)
			texture->Release();
	}

	// One-texel RGBA8 textures viewed from shader-heap slots 0.., texture i
	// holding texels[i] once the copies of RecordTexelUploads have run, which
	// leave them readable by every shader stage.
	// Empty when a texture cannot be made.
	// A pipeline over a source's two stages in the renderer's DeferredObject
	// layout, whose root signature it sets in root; null when either fails.
	ID3D12PipelineState* DeferredObjectPipeline(const char* source, ID3D12RootSignature*& root)
	{
		BT::D3D12RenderDevice* render = RenderDevice();
		// The root signature belongs to the render device and is merely lent out: tests release
		// the pipeline but not this. It can be used here because on Vulkan m_gpu works on the same
		// D3D12 device.
		root = render ? render->m_rootSignatures[BT::SlotsLayoutDeferredObject] : nullptr;
		const std::vector<uint8_t> vs = CompileStage(source, u"VertexShaderMain", u"vs_6_0");
		const std::vector<uint8_t> ps = CompileStage(source, u"PixelShaderMain", u"ps_6_0");
		if (!root || vs.empty() || ps.empty())
			return nullptr;
		D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = GraphicsDesc(root, vs, ps);
		// The pipeline has to name the format of the depth buffer Draw binds, although the depth
		// test stays off.
		desc.DSVFormat = kD32;
		ID3D12PipelineState* pipeline = nullptr;
		return m_gpu.m_device->CreateGraphicsPipelineState(&desc, IID_PPV_ARGS(&pipeline)) == S_OK ? pipeline : nullptr;
	}
	std::vector<ID3D12Resource*> TexelTextures(const std::vector<std::array<uint8_t, 4>>& texels)
	{
		ID3D12Device* device = m_gpu.m_device;
		// One texel sits at the start of each 512-byte step, so three texels need 1536 bytes. The
		// buffer is kept in the fixture because the copies of RecordTexelUploads read it later.
		m_texelUpload = m_gpu.Buffer(kTexelPitch * texels.size(), D3D12_HEAP_TYPE_UPLOAD);
		if (!m_texelUpload)
			return {};
		std::vector<uint8_t> bytes(kTexelPitch * texels.size());
		for (size_t i = 0; i < texels.size(); ++i)
			memcpy(&bytes[i * kTexelPitch], texels[i].data(), 4);
		m_gpu.Write(m_texelUpload, bytes);
		const UINT increment = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
		for (size_t i = 0; i < texels.size(); ++i) {
			ID3D12Resource* texture = m_gpu.Texture({D3D12_RESOURCE_DIMENSION_TEXTURE2D, 0, 1, 1, 1, 1, kRGBA8, {1, 0},
													 D3D12_TEXTURE_LAYOUT_UNKNOWN, D3D12_RESOURCE_FLAG_NONE});
			if (!texture)
				return {};
			m_texels.push_back(texture);
			// Starts again from the head of the heap for each texture and steps by its index, so
			// the view of texture i always lands in slot i.
			D3D12_CPU_DESCRIPTOR_HANDLE at = m_shaderHeap->GetCPUDescriptorHandleForHeapStart();
			at.ptr += i * increment;
			device->CreateShaderResourceView(texture, nullptr, at);
		}
		// The caller gets a copy of the list for checking its size. The references stay with the
		// fixture, which releases them in TearDown, so a test must not release the textures
		// itself.
		return m_texels;
	}
	// A 4 x 4 RGBA8 texture and the upload buffer holding its texels
	// 17 (y 4 + x) + 60 c + 3 in rows 256 bytes apart; returns the texels,
	// empty when either cannot be made.
	std::vector<uint8_t> PatternTexture4x4(ID3D12Resource*& texture, ID3D12Resource*& upload)
	{
		// Values wrap at 256: the last channel of the last texel is 17 x 15 + 180 + 3 = 438,
		// stored as 182. The first channel alone already differs between all sixteen texels (3,
		// 20, 37 up to 241, then 2), so a texel taken from the wrong place is noticed.
		std::vector<uint8_t> texels(4 * 256);
		for (uint32_t y = 0; y < 4; ++y)
			for (uint32_t x = 0; x < 4; ++x)
				for (uint32_t c = 0; c < 4; ++c)
					texels[y * 256 + x * 4 + c] = uint8_t(17 * (y * 4 + x) + 60 * c + 3);
		texture = m_gpu.Texture({D3D12_RESOURCE_DIMENSION_TEXTURE2D, 0, 4, 4, 1, 1, kRGBA8, {1, 0},
								 D3D12_TEXTURE_LAYOUT_UNKNOWN, D3D12_RESOURCE_FLAG_NONE});
		upload = m_gpu.Buffer(4 * 256, D3D12_HEAP_TYPE_UPLOAD);
		if (!texture || !upload)
			return {};
		// Fills the upload buffer only. The copy into the texture has to be recorded by the test,
		// and the test owns and releases both objects.
		m_gpu.Write(upload, texels);
		return texels;
	}
	// Has to be recorded before the draws that read the textures. It expects them in the common
	// state and leaves them readable by shaders, so it fits into one Draw of a test.
	void RecordTexelUploads(ID3D12GraphicsCommandList* list)
	{
		for (size_t i = 0; i < m_texels.size(); ++i) {
			// The footprint describes a single texel, yet its row pitch must still be 256; the
			// offset is the step TexelTextures used when it filled the buffer.
			const D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{i * kTexelPitch, {kRGBA8, 1, 1, 1, 256}};
			const D3D12_TEXTURE_COPY_LOCATION to = Subresource(m_texels[i], 0), from = Placed(m_texelUpload, footprint);
			Transition(list, m_texels[i], D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_COPY_DEST);
			list->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
			// Both read states are combined, so vertex and pixel stages may read the texture
			// without a further barrier.
			Transition(list, m_texels[i], D3D12_RESOURCE_STATE_COPY_DEST,
					   D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE | D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
		}
	}

	// Clears the target (and depth to 1), records the draws, reads the target back.
	std::vector<uint8_t> Draw(const std::function<void(ID3D12GraphicsCommandList*)>& draws)
	{
		// Everything goes onto one list: clear, the draws, copy out. At the end target and depth
		// buffer are back in the common state, so a test may call Draw several times and each call
		// starts from the same black image.
		m_gpu.Run([&](ID3D12GraphicsCommandList* list) {
			const float black[4] = {0, 0, 0, 1};
			const D3D12_CPU_DESCRIPTOR_HANDLE rtv = m_rtvHeap->GetCPUDescriptorHandleForHeapStart();
			const D3D12_CPU_DESCRIPTOR_HANDLE dsv = m_dsvHeap->GetCPUDescriptorHandleForHeapStart();
			Transition(list, m_target, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_RENDER_TARGET);
			list->ClearRenderTargetView(rtv, black, 0, nullptr);
			if (m_depth) {
				Transition(list, m_depth, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_DEPTH_WRITE);
				list->ClearDepthStencilView(dsv, 1 /* depth */, 1.0f, 0, 0, nullptr);
			}
			// The depth view is bound only if the fixture has a depth buffer; the pipelines drawn
			// with must name a matching depth format.
			list->OMSetRenderTargets(1, &rtv, 0, m_depth ? &dsv : nullptr);
			const D3D12_VIEWPORT viewport{0, 0, float(kWidth), float(kHeight), 0, 1};
			const D3D12_RECT scissor{0, 0, int32_t(kWidth), int32_t(kHeight)};
			list->RSSetViewports(1, &viewport);
			list->RSSetScissorRects(1, &scissor);
			list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
			ID3D12DescriptorHeap* heaps[] = {m_shaderHeap};
			// Set before the draws are recorded, because root tables point into the bound heap. A
			// draw callback that needs a sampler heap as well has to set both again, as a new call
			// replaces all bound heaps.
			list->SetDescriptorHeaps(1, heaps);
			draws(list);
			Transition(list, m_target, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_SOURCE);
			if (m_depth)
				Transition(list, m_depth, D3D12_RESOURCE_STATE_DEPTH_WRITE, D3D12_RESOURCE_STATE_COMMON);
			// Describes the whole target as one block from byte 0 with the tight pitch, the layout
			// Pixel assumes.
			const D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{0, {kRGBA8, kWidth, kHeight, 1, kPitch}};
			const D3D12_TEXTURE_COPY_LOCATION to = Placed(m_readback, footprint), from = Subresource(m_target, 0);
			list->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
			Transition(list, m_target, D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_COMMON);
		});
		return m_gpu.Read(m_readback, kPitch * kHeight);
	}
	// Row 0 is the top of the image. The pointer leads into the image passed in and is valid as
	// long as that lives; x and y have to be inside the target.
	static const uint8_t* Pixel(const std::vector<uint8_t>& image, uint32_t x, uint32_t y)
	{
		return &image[size_t(y) * kPitch + x * 4];
	}

	Gpu m_gpu;
	// Whether depth was asked for. Kept apart from m_depth, so that SetUp can tell a depth buffer
	// that could not be made from one nobody wanted.
	bool m_withDepth;
	ID3D12Resource* m_target = nullptr;
	ID3D12Resource* m_depth = nullptr;
	ID3D12Resource* m_readback = nullptr;
	ID3D12DescriptorHeap* m_rtvHeap = nullptr;
	ID3D12DescriptorHeap* m_dsvHeap = nullptr;
	ID3D12DescriptorHeap* m_shaderHeap = nullptr;
	static constexpr size_t kTexelPitch = 512; // copy footprints start 512-byte aligned
	ID3D12Resource* m_texelUpload = nullptr;
	std::vector<ID3D12Resource*> m_texels;
};

// A file that cannot be opened gives an empty string; compiling it then fails and names the
// problem, so the callers do not check here.
std::string ReadTestFile(const char* name)
{
	std::ifstream file(std::string(MIRT_GPU_TEST_DIR) + "/" + name, std::ios::binary);
	std::stringstream text;
	text << file.rdbuf();
	return text.str();
}

// One recorded frame on both back ends: the null device's call log shows the
// list setting the frame's root signature and pipeline and finds no fault;
// on Vulkan, point sampling of a 4x4 texture over the target gives each
// 80x45 block its texel, byte for byte.
class FrameParity : public DrawTest, public testing::WithParamInterface<bool> {
protected:
	// GetParam is static and the parameter is set before the fixture is built, so it can already
	// be used to construct the first base class. No depth buffer is made, and the pipeline
	// accordingly names no depth format.
	FrameParity() : DrawTest(GetParam(), false) {}
};
INSTANTIATE_TEST_SUITE_P(Backends, FrameParity, testing::Values(false, true),
						 [](const testing::TestParamInfo<bool>& info) { return info.param ? "vulkan" : "null"; });

// Draws a full-screen blit of a known 4 x 4 texture. The setup is the same for both back ends;
// what is checked differs: recorded calls and faults on the null device, pixels on Vulkan.
TEST_P(FrameParity, BlitSetsItsRootSignatureAndPipelineAndSamplesEachBlocksTexel)
{
	ID3D12Device* device = m_gpu.m_device;
	const std::string source = ReadTestFile("Shaders/Blit.fx");
	const std::vector<uint8_t> vs = CompileStage(source, u"VertexShaderMain", u"vs_6_0");
	const std::vector<uint8_t> ps = CompileStage(source, u"PixelShaderMain", u"ps_6_0");
	ASSERT_FALSE(vs.empty() || ps.empty());

	const D3D12_DESCRIPTOR_RANGE range{D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0, 0, 0};
	// A table with one texture at t0, visible to the pixel stage, and below it a static sampler.
	// The draw thus needs a single root parameter, number 0.
	D3D12_ROOT_PARAMETER table{};
	table.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
	table.DescriptorTable = {1, &range};
	table.ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
	D3D12_STATIC_SAMPLER_DESC sampler{};
	// Point sampling makes each pixel take one texel unblended, so the result can be compared byte
	// for byte. Clamping keeps the pixels at the border from reaching round to the other side.
	sampler.Filter = D3D12_FILTER_MIN_MAG_MIP_POINT;
	sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
	sampler.ComparisonFunc = D3D12_COMPARISON_FUNC_ALWAYS;
	sampler.MaxLOD = 15;
	sampler.ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
	ID3D12RootSignature* root =
		MakeRootSignature(device, {1, &table, 1, &sampler, D3D12_ROOT_SIGNATURE_FLAG_NONE});
	ASSERT_NE(root, nullptr);
	D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = GraphicsDesc(root, vs, ps);
	ID3D12PipelineState* pipeline = nullptr;
	ASSERT_EQ(device->CreateGraphicsPipelineState(&desc, IID_PPV_ARGS(&pipeline)), S_OK);

	ID3D12Resource* texture = nullptr;
	ID3D12Resource* upload = nullptr;
	const std::vector<uint8_t> texels = PatternTexture4x4(texture, upload);
	ASSERT_FALSE(texels.empty());
	device->CreateShaderResourceView(texture, nullptr, m_shaderHeap->GetCPUDescriptorHandleForHeapStart());

	const bool vulkan = GetParam();
	// Logging is switched on for the null device just before the recording it is meant to capture,
	// and switched off again once the image is back.
	platform::nullgpu::SetCallLog(!vulkan);
	ID3D12GraphicsCommandList* recorded = nullptr;
	const std::vector<uint8_t> image = Draw([&](ID3D12GraphicsCommandList* list) {
		// Kept to show afterwards that the callback ran at all. Run has released the list by then,
		// so the pointer is compared with null and never used.
		recorded = list;
		const D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{0, {kRGBA8, 4, 4, 1, 256}};
		const D3D12_TEXTURE_COPY_LOCATION to = Subresource(texture, 0), from = Placed(upload, footprint);
		Transition(list, texture, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_COPY_DEST);
		list->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
		Transition(list, texture, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
		list->SetGraphicsRootSignature(root);
		list->SetPipelineState(pipeline);
		list->SetGraphicsRootDescriptorTable(0, m_shaderHeap->GetGPUDescriptorHandleForHeapStart());
		list->DrawInstanced(3, 1, 0, 0);
		// Read while recording, because the labels are looked up from the list object, which no
		// longer exists once Draw has returned. At this point the calls in question are already in
		// the log.
		if (!vulkan) {
			const std::string label = platform::nullgpu::ObjectLabel(list);
			const std::vector<std::string> log = platform::nullgpu::TakeCallLog();
			for (const std::string& line : {"SetGraphicsRootSignature " + label + " " + platform::nullgpu::ObjectLabel(root),
											"SetPipelineState " + label + " " + platform::nullgpu::ObjectLabel(pipeline)})
				EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
		}
	});
	ASSERT_NE(recorded, nullptr);
	ASSERT_EQ(image.size(), size_t(kPitch) * kHeight);
	// Pixels are compared on Vulkan alone; for the null device the test goes by the call log, the
	// faults and the pipeline's record instead.
	if (vulkan) {
		uint32_t wrong = 0;
		// 320 / 4 = 80 and 180 / 4 = 45, so pixel (170, 50) belongs to texel x 2, y 1, found at
		// byte 256 + 8 = 264 of the pitched texels. The wrong pixels are counted, which keeps a
		// total failure to one message.
		for (uint32_t y = 0; y < kHeight; ++y)
			for (uint32_t x = 0; x < kWidth; ++x)
				wrong += memcmp(Pixel(image, x, y), &texels[(y / 45) * 256 + (x / 80) * 4], 4) != 0;
		EXPECT_EQ(wrong, 0u);
	} else {
		platform::nullgpu::SetCallLog(false);
		EXPECT_EQ(platform::nullgpu::TakeValidationErrors(), std::vector<std::string>{});
		const platform::nullgpu::PipelineStateRecord* record =
			platform::nullgpu::PipelineStateRecordOf(pipeline);
		ASSERT_NE(record, nullptr);
		// The pipeline must remember the very root signature it was created with, not an equal
		// copy.
		EXPECT_EQ(record->m_rootSignature, root);
	}
	pipeline->Release();
	root->Release();
	texture->Release();
	upload->Release();
}

// Vertices of a position (three floats) and a colour at byte 12 ("VA" 1).
const char kColoured[] = R"(
struct VSIn { float3 pos : VA0; float4 color : VA1; };
struct VSOut { float4 pos : SV_Position; float4 color : COLOR0; };
VSOut VertexShaderMain(VSIn i) { VSOut o; o.pos = float4(i.pos, 1); o.color = i.color; return o; }
float4 PixelShaderMain(VSOut i) : SV_Target { return i.color; }
)";

// The layout is read by the GPU: position at byte 0, colour at byte 12, 16 bytes from one vertex
// to the next. A change here has to be followed in the input elements and in the shader's inputs;
// the assertion below guards the size.
struct Vertex {
	float m_pos[3];
	uint8_t m_color[4];
};
static_assert(sizeof(Vertex) == 16);

// Attributes come from their offsets, clip-space y rises upwards, and the
// depth test keeps the nearer of two quads whatever the order of the draws.
TEST_F(DrawTest, VerticesDepthAndOrientation)
{
	ID3D12Device* device = m_gpu.m_device;
	const std::vector<uint8_t> vs = CompileStage(kColoured, u"VertexShaderMain", u"vs_6_0");
	const std::vector<uint8_t> ps = CompileStage(kColoured, u"PixelShaderMain", u"ps_6_0");
	ASSERT_FALSE(vs.empty() || ps.empty());
	// No parameters at all, but the flag is needed: without it a pipeline with an input layout is
	// not allowed on the root signature.
	ID3D12RootSignature* root = MakeRootSignature(
		device, {0, nullptr, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT});
	ASSERT_NE(root, nullptr);
	const D3D12_INPUT_ELEMENT_DESC elements[] = {
		{"VA", 0, kRGB32Float, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
		{"VA", 1, kRGBA8, 0, 12, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
	};
	D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = GraphicsDesc(root, vs, ps);
	desc.InputLayout = {elements, 2};
	desc.DSVFormat = kD32;
	desc.DepthStencilState.DepthEnable = 1;
	desc.DepthStencilState.DepthWriteMask = D3D12_DEPTH_WRITE_MASK_ALL;
	// A fragment passes if it is nearer than what is stored, starting from the 1.0 Draw clears to.
	// Together with depth writes this makes the result independent of the order of the quads.
	desc.DepthStencilState.DepthFunc = D3D12_COMPARISON_FUNC_LESS;
	ID3D12PipelineState* pipeline = nullptr;
	ASSERT_EQ(device->CreateGraphicsPipelineState(&desc, IID_PPV_ARGS(&pipeline)), S_OK);

	// Covering triangles at depth 0.3 (red) and 0.6 (green), then a triangle
	// above the middle (blue) at depth 0.1.
	const Vertex vertices[] = {
		{{-1, 1, 0.3f}, {255, 0, 0, 255}},	{{3, 1, 0.3f}, {255, 0, 0, 255}},	{{-1, -3, 0.3f}, {255, 0, 0, 255}},
		{{-1, 1, 0.6f}, {0, 255, 0, 255}},	{{3, 1, 0.6f}, {0, 255, 0, 255}},	{{-1, -3, 0.6f}, {0, 255, 0, 255}},
		{{-1, 1, 0.1f}, {0, 0, 255, 255}},	{{1, 1, 0.1f}, {0, 0, 255, 255}},	{{0, 0.1f, 0.1f}, {0, 0, 255, 255}},
	};
	ID3D12Resource* buffer = m_gpu.Buffer(sizeof vertices, D3D12_HEAP_TYPE_UPLOAD);
	ASSERT_NE(buffer, nullptr);
	m_gpu.Write(buffer, std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(vertices),
											  reinterpret_cast<const uint8_t*>(vertices) + sizeof vertices));
	for (const bool nearFirst : {true, false}) {
		SCOPED_TRACE(nearFirst ? "nearer quad first" : "farther quad first");
		const std::vector<uint8_t> image = Draw([&](ID3D12GraphicsCommandList* list) {
			list->SetGraphicsRootSignature(root);
			list->SetPipelineState(pipeline);
			const D3D12_VERTEX_BUFFER_VIEW view{buffer->GetGPUVirtualAddress(), UINT(sizeof vertices), sizeof(Vertex)};
			list->IASetVertexBuffers(0, 1, &view);
			// Vertex 0 starts the red triangle at depth 0.3, vertex 3 the green one at 0.6. Both
			// cover the whole target, and the two passes swap their order; green must not appear
			// in either.
			list->DrawInstanced(3, 1, nearFirst ? 0 : 3, 0);
			list->DrawInstanced(3, 1, nearFirst ? 3 : 0, 0);
			list->DrawInstanced(3, 1, 6, 0);
		});
		ASSERT_EQ(image.size(), size_t(kPitch) * kHeight);
		const uint8_t red[4] = {255, 0, 0, 255}, blue[4] = {0, 0, 255, 255};
		EXPECT_EQ(memcmp(Pixel(image, 160, 170), red, 4), 0); // bottom rows: the nearer quad
		// Clip-space y = 1 is row 0. The blue triangle runs from there down to its tip at y = 0.1,
		// row (1 - 0.1) / 2 x 180 = 81. With y upside down it would cover the lower rows, and the
		// red pixel checked at row 170 would be blue.
		EXPECT_EQ(memcmp(Pixel(image, 160, 5), blue, 4), 0);  // top rows: the triangle above the middle
		EXPECT_EQ(memcmp(Pixel(image, 5, 100), red, 4), 0);
	}
	pipeline->Release();
	root->Release();
	buffer->Release();
}

// Vertex buffers set before a draw whose pipeline reads no vertices stay set,
// unbound, for the next draw that reads them: the validation layer, when on,
// sees no strides given to a pipeline that takes none.
TEST_F(DrawTest, VertexBuffersWaitThroughADrawThatReadsNone)
{
	ID3D12Device* device = m_gpu.m_device;
	// Builds a covering triangle from the vertex number, without any buffer: numbers 0, 1 and 2
	// give uv (0, 0), (2, 0) and (0, 2), hence the positions (-1, 1), (3, 1) and (-1, -3). The
	// target lies completely inside it.
	const char covering[] = R"(
float4 VertexShaderMain(uint id : SV_VertexID) : SV_Position
{
	const float2 uv = float2((id << 1) & 2, id & 2);
	return float4(uv * float2(2, -2) + float2(-1, 1), 0.5, 1);
}
float4 PixelShaderMain() : SV_Target { return float4(0, 1, 0, 1); }
)";
	const std::vector<uint8_t> coveringVs = CompileStage(covering, u"VertexShaderMain", u"vs_6_0");
	const std::vector<uint8_t> coveringPs = CompileStage(covering, u"PixelShaderMain", u"ps_6_0");
	const std::vector<uint8_t> vs = CompileStage(kColoured, u"VertexShaderMain", u"vs_6_0");
	const std::vector<uint8_t> ps = CompileStage(kColoured, u"PixelShaderMain", u"ps_6_0");
	ASSERT_FALSE(coveringVs.empty() || coveringPs.empty() || vs.empty() || ps.empty());
	ID3D12RootSignature* root = MakeRootSignature(
		device, {0, nullptr, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT});
	ASSERT_NE(root, nullptr);
	const D3D12_INPUT_ELEMENT_DESC elements[] = {
		{"VA", 0, kRGB32Float, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
		{"VA", 1, kRGBA8, 0, 12, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
	};
	D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = GraphicsDesc(root, vs, ps);
	desc.InputLayout = {elements, 2};
	desc.DSVFormat = kD32;
	ID3D12PipelineState* coloured = nullptr;
	ID3D12PipelineState* noVertices = nullptr;
	ASSERT_EQ(device->CreateGraphicsPipelineState(&desc, IID_PPV_ARGS(&coloured)), S_OK);
	// The description is built anew, so this second pipeline has no input layout left over from
	// the first.
	desc = GraphicsDesc(root, coveringVs, coveringPs);
	desc.DSVFormat = kD32;
	ASSERT_EQ(device->CreateGraphicsPipelineState(&desc, IID_PPV_ARGS(&noVertices)), S_OK);

	// A blue triangle over the top middle.
	const Vertex vertices[] = {{{-1, 1, 0.1f}, {0, 0, 255, 255}}, {{1, 1, 0.1f}, {0, 0, 255, 255}},
							   {{0, 0.1f, 0.1f}, {0, 0, 255, 255}}};
	ID3D12Resource* buffer = m_gpu.Buffer(sizeof vertices, D3D12_HEAP_TYPE_UPLOAD);
	ASSERT_NE(buffer, nullptr);
	m_gpu.Write(buffer, std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(vertices),
											  reinterpret_cast<const uint8_t*>(vertices) + sizeof vertices));
	const uint32_t errors = platform::vkgpu::ValidationErrors();
	const std::vector<uint8_t> image = Draw([&](ID3D12GraphicsCommandList* list) {
		list->SetGraphicsRootSignature(root);
		const D3D12_VERTEX_BUFFER_VIEW view{buffer->GetGPUVirtualAddress(), UINT(sizeof vertices), sizeof(Vertex)};
		list->IASetVertexBuffers(0, 1, &view);
		// The buffers were set just before and are not set again below. The second pipeline has to
		// find them although a pipeline without vertex input was used in between.
		list->SetPipelineState(noVertices);
		list->DrawInstanced(3, 1, 0, 0);
		list->SetPipelineState(coloured);
		list->DrawInstanced(3, 1, 0, 0);
	});
	ASSERT_EQ(image.size(), size_t(kPitch) * kHeight);
	const uint8_t green[4] = {0, 255, 0, 255}, blue[4] = {0, 0, 255, 255};
	EXPECT_EQ(memcmp(Pixel(image, 160, 170), green, 4), 0); // the covering draw
	// The depth test is off in both pipelines, so the later draw simply overwrites the green one
	// where its triangle lies.
	EXPECT_EQ(memcmp(Pixel(image, 160, 5), blue, 4), 0);    // the vertices read after it
	if (platform::vkgpu::ValidationActive()) {
		EXPECT_EQ(platform::vkgpu::ValidationErrors(), errors);
	}
	coloured->Release();
	noVertices->Release();
	root->Release();
	buffer->Release();
}

// In the renderer's DeferredObject layout the vertex stage's t0 and the pixel
// stage's t0 belong to different tables: each stage reads its own texture.
TEST_F(DrawTest, OneRegisterReadsEachStagesOwnTable)
{
	ID3D12Device* device = m_gpu.m_device;
	// The pixel shader takes red from what the vertex stage read and green from its own read. With
	// the right tables this gives yellow; if both stages shared one table the result would be red
	// or green, and if the tables were swapped, black.
	const char source[] = R"(
Texture2D<float4> Texture : register(t0);
struct VSOut { float4 pos : SV_Position; float4 color : COLOR0; };
VSOut VertexShaderMain(uint id : SV_VertexID)
{
	VSOut o;
	const float2 uv = float2((id << 1) & 2, id & 2);
	o.pos = float4(uv * float2(2, -2) + float2(-1, 1), 0, 1);
	o.color = Texture.Load(int3(0, 0, 0));
	return o;
}
float4 PixelShaderMain(VSOut i) : SV_Target { return float4(i.color.r, Texture.Load(int3(0, 0, 0)).g, 0, 1); }
)";
	ID3D12RootSignature* root = nullptr;
	ID3D12PipelineState* pipeline = DeferredObjectPipeline(source, root);
	ASSERT_NE(pipeline, nullptr);

	// Texel 0 of the vertex stage's texture is red, of the pixel stage's green.
	const std::vector<ID3D12Resource*> textures = TexelTextures({{255, 0, 0, 255}, {0, 255, 0, 255}});
	ASSERT_EQ(textures.size(), 2u);
	const UINT increment = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
	const std::vector<uint8_t> image = Draw([&](ID3D12GraphicsCommandList* list) {
		RecordTexelUploads(list);
		list->SetGraphicsRootSignature(root);
		list->SetPipelineState(pipeline);
		D3D12_GPU_DESCRIPTOR_HANDLE tables = m_shaderHeap->GetGPUDescriptorHandleForHeapStart();
		// Parameters 4 and 2 are places in the renderer's registered layout. The vertex table
		// starts at slot 0 of the heap and the pixel table one slot on, so register t0 stands for
		// a different texture in each stage.
		list->SetGraphicsRootDescriptorTable(4, tables); // vertex t0-t8
		tables.ptr += increment;
		list->SetGraphicsRootDescriptorTable(2, tables); // pixel t0-t6
		list->DrawInstanced(3, 1, 0, 0);
	});
	ASSERT_EQ(image.size(), size_t(kPitch) * kHeight);
	const uint8_t yellow[4] = {255, 255, 0, 255};
	EXPECT_EQ(std::vector<uint8_t>(Pixel(image, 160, 90), Pixel(image, 160, 90) + 4), std::vector<uint8_t>(yellow, yellow + 4));
	pipeline->Release();
}

// A texture descriptor that names no resource reads zero in the texel type
// its shader declares: floats, unsigned and signed integers alike.
TEST_F(DrawTest, TexturesOfNoResourceReadZeroInTheirShadersTexelType)
{
	ID3D12Device* device = m_gpu.m_device;
	// The result encodes both checks: red would appear if a float read were not zero, and green
	// appears only if both integer reads are zero. Pure green therefore means that all three
	// textures read zero in their own type.
	const char source[] = R"(
Texture2D<float4> Floats : register(t0);
Texture2D<uint4> Uints : register(t1);
Texture2D<int4> Ints : register(t2);
float4 VertexShaderMain(uint id : SV_VertexID) : SV_Position
{
	const float2 uv = float2((id << 1) & 2, id & 2);
	return float4(uv * float2(2, -2) + float2(-1, 1), 0, 1);
}
float4 PixelShaderMain() : SV_Target
{
	const int3 at = int3(0, 0, 0);
	return float4(any(Floats.Load(at) != 0), all(Uints.Load(at) == 0) && all(Ints.Load(at) == 0), 0, 1);
}
)";
	ID3D12RootSignature* root = nullptr;
	ID3D12PipelineState* pipeline = DeferredObjectPipeline(source, root);
	ASSERT_NE(pipeline, nullptr);

	const UINT increment = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
	D3D12_CPU_DESCRIPTOR_HANDLE at = m_shaderHeap->GetCPUDescriptorHandleForHeapStart();
	for (const DXGI_FORMAT format : {kRGBA8, DXGI_FORMAT(30), DXGI_FORMAT(32)}) { // RGBA8 unsigned, signed
		// With no resource there is nothing to take format and size from, so the view has to be
		// described in full. The three views fill slots 0 to 2 and so meet t0, t1 and t2 of the
		// shader.
		D3D12_SHADER_RESOURCE_VIEW_DESC view{};
		view.Format = format;
		view.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
		view.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
		view.Texture.MipLevels = 1;
		device->CreateShaderResourceView(nullptr, &view, at);
		at.ptr += increment;
	}
	const std::vector<uint8_t> image = Draw([&](ID3D12GraphicsCommandList* list) {
		list->SetGraphicsRootSignature(root);
		list->SetPipelineState(pipeline);
		list->SetGraphicsRootDescriptorTable(2, m_shaderHeap->GetGPUDescriptorHandleForHeapStart()); // pixel t0-t6
		list->DrawInstanced(3, 1, 0, 0);
	});
	ASSERT_EQ(image.size(), size_t(kPitch) * kHeight);
	const uint8_t green[4] = {0, 255, 0, 255};
	EXPECT_EQ(std::vector<uint8_t>(Pixel(image, 160, 90), Pixel(image, 160, 90) + 4), std::vector<uint8_t>(green, green + 4));
	pipeline->Release();
}

// 1000 threads add one each to a counter of a storage buffer.
TEST(VulkanPipelines, ComputeAtomicsCountEveryThread)
{
	Gpu gpu(true);
	ASSERT_TRUE(gpu);
	ID3D12Device* device = gpu.m_device;
	const char source[] = "RWStructuredBuffer<uint> Counter : register(u0);\n"
						  "[numthreads(100, 1, 1)] void ComputeShaderMain(uint3 id : SV_DispatchThreadID)\n"
						  "{ uint before; InterlockedAdd(Counter[0], 1, before); }\n";
	const std::vector<uint8_t> cs = CompileStage(source, u"ComputeShaderMain", u"cs_6_0");
	ASSERT_FALSE(cs.empty());
	const D3D12_DESCRIPTOR_RANGE range{D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 0, 0, 0};
	D3D12_ROOT_PARAMETER table{};
	table.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
	table.DescriptorTable = {1, &range};
	table.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
	ID3D12RootSignature* root = MakeRootSignature(device, {1, &table, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE});
	ASSERT_NE(root, nullptr);
	const D3D12_COMPUTE_PIPELINE_STATE_DESC desc{root, {cs.data(), cs.size()}, 0, {}, 0};
	ID3D12PipelineState* pipeline = nullptr;
	ASSERT_EQ(device->CreateComputePipelineState(&desc, IID_PPV_ARGS(&pipeline)), S_OK);

	ID3D12Resource* counter = gpu.Buffer(256, D3D12_HEAP_TYPE_DEFAULT);
	ID3D12Resource* readback = gpu.Buffer(256, D3D12_HEAP_TYPE_READBACK);
	ID3D12DescriptorHeap* heap = nullptr;
	const D3D12_DESCRIPTOR_HEAP_DESC heapDesc{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 1,
											  D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
	ASSERT_EQ(device->CreateDescriptorHeap(&heapDesc, IID_PPV_ARGS(&heap)), S_OK);
	// A structured view leaves its format unknown and gives the size of an element instead: one
	// element of four bytes, the rest of the 256-byte buffer staying out of the shader's reach.
	D3D12_UNORDERED_ACCESS_VIEW_DESC view{};
	view.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
	view.Buffer.NumElements = 1;
	view.Buffer.StructureByteStride = 4;
	device->CreateUnorderedAccessView(counter, nullptr, &view, heap->GetCPUDescriptorHandleForHeapStart());
	gpu.Run([&](ID3D12GraphicsCommandList* list) {
		const UINT zero[4] = {};
		// This clear takes the same descriptor twice, by its shader-visible GPU address and by its
		// processor address, and the single-slot heap can supply both.
		list->ClearUnorderedAccessViewUint(heap->GetGPUDescriptorHandleForHeapStart(),
										   heap->GetCPUDescriptorHandleForHeapStart(), counter, zero, 0, nullptr);
		Transition(list, counter, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
		ID3D12DescriptorHeap* heaps[] = {heap};
		list->SetDescriptorHeaps(1, heaps);
		list->SetComputeRootSignature(root);
		list->SetPipelineState(pipeline);
		list->SetComputeRootDescriptorTable(0, heap->GetGPUDescriptorHandleForHeapStart());
		list->Dispatch(10, 1, 1);
		Transition(list, counter, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_SOURCE);
		list->CopyBufferRegion(readback, 0, counter, 0, 4);
	});
	const std::vector<uint8_t> bytes = gpu.Read(readback, 4);
	ASSERT_EQ(bytes.size(), 4u);
	uint32_t count = 0;
	memcpy(&count, bytes.data(), 4);
	EXPECT_EQ(count, 1000u);
	for (IUnknown* object : std::initializer_list<IUnknown*>{pipeline, root, counter, readback, heap})
		object->Release();
}

// A root parameter of each kind but tables.
D3D12_ROOT_PARAMETER RootConstants(UINT reg, UINT space, UINT values,
								   D3D12_SHADER_VISIBILITY visibility = D3D12_SHADER_VISIBILITY_ALL)
{
	D3D12_ROOT_PARAMETER p{};
	p.ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
	p.Constants = {reg, space, values};
	p.ShaderVisibility = visibility;
	return p;
}
// Describes a buffer bound by its GPU address alone, with no descriptor heap involved. The type
// decides between constant buffer, shader resource and unordered access view.
D3D12_ROOT_PARAMETER RootView(D3D12_ROOT_PARAMETER_TYPE type, UINT reg, UINT space = 0)
{
	D3D12_ROOT_PARAMETER p{};
	p.ParameterType = type;
	p.Descriptor = {reg, space};
	p.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
	return p;
}

// Two root-constant parameters (one set whole, one value by value, each at
// its own place of the pushed range) and root views of a structured and a
// raw buffer, the shader-resource one at an address inside its buffer. A
// call that passes its parameter's values is left out (and, on the null
// device, reported).
TEST_P(Parity, RootConstantsAndRootViewsReachTheShader)
{
	const bool vulkan = GetParam();
	Gpu gpu(vulkan);
	ASSERT_TRUE(gpu);
	ID3D12Device* device = gpu.m_device;
	// Each thread multiplies a source value, adds a bias and shifts. Every input enters the
	// result, so a constant or buffer that ends up at the wrong place changes the numbers.
	const char source[] = R"(
cbuffer Scale : register(b0) { uint4 scale; };
cbuffer Bias : register(b3, space1) { uint bias; uint shift; };
StructuredBuffer<uint> Source : register(t2);
RWByteAddressBuffer Target : register(u1);
[numthreads(8, 1, 1)] void ComputeShaderMain(uint3 id : SV_DispatchThreadID)
{
	Target.Store(id.x * 4, (Source[id.x] * scale[id.x & 3] + bias) << shift);
}
)";
	const std::vector<uint8_t> cs = CompileStage(source, u"ComputeShaderMain", u"cs_6_0");
	ASSERT_FALSE(cs.empty());
	// The index of a parameter has nothing to do with its register: parameter 0 is b0, 1 is u1, 2
	// is b3 in space 1 and 3 is t2. The calls on the list use the index.
	const D3D12_ROOT_PARAMETER parameters[] = {RootConstants(0, 0, 4), RootView(D3D12_ROOT_PARAMETER_TYPE_UAV, 1),
											   RootConstants(3, 1, 2), RootView(D3D12_ROOT_PARAMETER_TYPE_SRV, 2)};
	ID3D12RootSignature* root = MakeRootSignature(device, {4, parameters, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE});
	ASSERT_NE(root, nullptr);
	const D3D12_COMPUTE_PIPELINE_STATE_DESC desc{root, {cs.data(), cs.size()}, 0, {}, 0};
	ID3D12PipelineState* pipeline = nullptr;
	ASSERT_EQ(device->CreateComputePipelineState(&desc, IID_PPV_ARGS(&pipeline)), S_OK);

	ID3D12Resource* input = gpu.Buffer(512, D3D12_HEAP_TYPE_UPLOAD);
	ID3D12Resource* output = gpu.Buffer(256, D3D12_HEAP_TYPE_DEFAULT);
	ID3D12Resource* readback = gpu.Buffer(256, D3D12_HEAP_TYPE_READBACK);
	ASSERT_TRUE(input && output && readback);
	// The first 256 bytes keep this filler. If the offset of the root view were lost, the shader
	// would read 0xEEEEEEEE instead of the values 1, 4, 7 up to 22 stored from byte 256 on.
	std::vector<uint8_t> bytes(512, 0xEE);
	for (uint32_t i = 0; i < 8; ++i) {
		const uint32_t value = 3 * i + 1;
		memcpy(&bytes[256 + i * 4], &value, 4);
	}
	gpu.Write(input, bytes);
	// Throws away what was collected so far, because exactly one fault is expected from the
	// recording that follows.
	platform::nullgpu::TakeValidationErrors();
	gpu.Run([&](ID3D12GraphicsCommandList* list) {
		list->SetComputeRootSignature(root);
		list->SetPipelineState(pipeline);
		const uint32_t scale[4] = {1, 2, 3, 4}, wrong[2] = {99, 99};
		list->SetComputeRoot32BitConstants(0, 4, scale, 0);
		// Sets the first value of the block, the bias, to 5; the next call sets the second, the
		// shift, to 1. Both have to survive the refused call after them, which would put 99 into
		// the shift.
		list->SetComputeRoot32BitConstant(2, 5, 0);
		list->SetComputeRoot32BitConstant(2, 1, 1);
		list->SetComputeRoot32BitConstants(2, 2, wrong, 1); // values 1-2 of 2: left out
		list->SetComputeRootShaderResourceView(3, input->GetGPUVirtualAddress() + 256);
		list->SetComputeRootUnorderedAccessView(1, output->GetGPUVirtualAddress());
		Transition(list, output, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
		list->Dispatch(1, 1, 1);
		Transition(list, output, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_SOURCE);
		list->CopyBufferRegion(readback, 0, output, 0, 32);
	});
	const std::vector<std::string> faults = platform::nullgpu::TakeValidationErrors();
	if (vulkan) {
		const std::vector<uint8_t> read = gpu.Read(readback, 32);
		ASSERT_EQ(read.size(), 32u);
		for (uint32_t i = 0; i < 8; ++i) {
			uint32_t value = 0;
			memcpy(&value, &read[i * 4], 4);
			// For thread 5 the source is 16 and the scale 2, so (16 x 2 + 5) << 1 = 74. The four
			// scales repeat for threads 4 to 7.
			EXPECT_EQ(value, ((3 * i + 1) * (i % 4 + 1) + 5) << 1) << "thread " << i;
		}
	} else {
		// One fault and no more: the oversized call is reported, and the valid calls around it are
		// not.
		ASSERT_EQ(faults.size(), 1u);
		EXPECT_NE(faults[0].find("values 1+2 pass the parameter's 2"), std::string::npos) << faults[0];
	}
	for (IUnknown* object : std::initializer_list<IUnknown*>{pipeline, root, input, output, readback})
		object->Release();
}

// Each stage reads its own root constants at one register, and the pixel
// stage picks a texture of an array by the value: two draws, each over its
// half of the target with its own constants, show the array's textures 1 and 3.
TEST_F(DrawTest, RootConstantsOfEachStagePickFromATextureArray)
{
	ID3D12Device* device = m_gpu.m_device;
	const std::vector<uint8_t> vs = CompileStage(R"(
cbuffer Place : register(b0) { float left; float right; };
float4 VertexShaderMain(uint id : SV_VertexID) : SV_Position
{
	const float2 c[6] = { float2(0, 0), float2(1, 0), float2(0, 1), float2(1, 0), float2(1, 1), float2(0, 1) };
	return float4(lerp(left, right, c[id].x), c[id].y * 2 - 1, 0, 1);
}
)",
												 u"VertexShaderMain", u"vs_6_0");
	const std::vector<uint8_t> ps = CompileStage(R"(
Texture2D<float4> Textures[4] : register(t0);
cbuffer Pick : register(b0) { uint index; };
float4 PixelShaderMain(float4 pos : SV_Position) : SV_Target { return Textures[index].Load(int3(0, 0, 0)); }
)",
												 u"PixelShaderMain", u"ps_6_0");
	ASSERT_FALSE(vs.empty() || ps.empty());
	const D3D12_DESCRIPTOR_RANGE range{D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 4, 0, 0, 0};
	// Both blocks sit at b0 in space 0, which is permitted because they are visible to different
	// stages. The vertex block holds two floats, the pixel block one index.
	D3D12_ROOT_PARAMETER parameters[3] = {RootConstants(0, 0, 2, D3D12_SHADER_VISIBILITY_VERTEX),
										  RootConstants(0, 0, 1, D3D12_SHADER_VISIBILITY_PIXEL)};
	parameters[2].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
	parameters[2].DescriptorTable = {1, &range};
	parameters[2].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
	ID3D12RootSignature* root = MakeRootSignature(device, {3, parameters, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE});
	ASSERT_NE(root, nullptr);
	D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = GraphicsDesc(root, vs, ps);
	desc.DSVFormat = kD32;
	ID3D12PipelineState* pipeline = nullptr;
	ASSERT_EQ(device->CreateGraphicsPipelineState(&desc, IID_PPV_ARGS(&pipeline)), S_OK);

	// Texture i holds (40 i, 255 - 40 i, i, 255).
	std::vector<std::array<uint8_t, 4>> texels;
	for (uint32_t i = 0; i < 4; ++i)
		texels.push_back({uint8_t(40 * i), uint8_t(255 - 40 * i), uint8_t(i), 255});
	ASSERT_EQ(TexelTextures(texels).size(), 4u);
	const std::vector<uint8_t> image = Draw([&](ID3D12GraphicsCommandList* list) {
		RecordTexelUploads(list);
		list->SetGraphicsRootSignature(root);
		list->SetPipelineState(pipeline);
		list->SetGraphicsRootDescriptorTable(2, m_shaderHeap->GetGPUDescriptorHandleForHeapStart());
		// Left and right edge of each half in clip space: -1 to 0 is columns 0-159, 0 to 1 is
		// columns 160-319. The vertex shader interpolates between the two, so the constants alone
		// decide where the six vertices land.
		const float halves[2][2] = {{-1, 0}, {0, 1}};
		for (uint32_t half = 0; half < 2; ++half) {
			list->SetGraphicsRoot32BitConstants(0, 2, halves[half], 0);
			// Gives index 1 for the left half and 3 for the right. The constants are changed
			// between two draws of the same list, and each draw has to keep the values that were
			// set when it was recorded.
			list->SetGraphicsRoot32BitConstant(1, 1 + 2 * half, 0);
			list->DrawInstanced(6, 1, 0, 0);
		}
	});
	ASSERT_EQ(image.size(), size_t(kPitch) * kHeight);
	// Column 80 lies in the left half and 240 in the right. The expected texels are (40, 215, 1,
	// 255) and (120, 135, 3, 255), so the blue byte alone already tells which texture was read.
	for (const auto& [x, index] : {std::pair<uint32_t, uint32_t>{80, 1}, {240, 3}}) {
		const std::vector<uint8_t> want = {uint8_t(40 * index), uint8_t(255 - 40 * index), uint8_t(index), 255};
		EXPECT_EQ(std::vector<uint8_t>(Pixel(image, x, 90), Pixel(image, x, 90) + 4), want) << "x " << x;
	}
	for (IUnknown* object : std::initializer_list<IUnknown*>{pipeline, root})
		object->Release();
}

// A GLSL stage compiled straight through shaderc: its bindings stay as
// written (set = register space, binding = 1000 + N for texture register tN,
// as the compiler layer numbers them).
std::vector<uint8_t> CompileGlsl(const char* source, shaderc_shader_kind kind)
{
	// Bypasses the compiler layer and so can produce a combined image-sampler, a kind of binding
	// whose texture and sampler are not separate registers. A failed compilation is added as a
	// test failure and returns empty code.
	shaderc_compiler_t compiler = shaderc_compiler_initialize();
	shaderc_compilation_result_t result =
		shaderc_compile_into_spv(compiler, source, strlen(source), kind, "test.glsl", "main", nullptr);
	std::vector<uint8_t> code;
	if (shaderc_result_get_compilation_status(result) == shaderc_compilation_status_success) {
		const auto* bytes = reinterpret_cast<const uint8_t*>(shaderc_result_get_bytes(result));
		// The bytes belong to the result object and are copied before it is released.
		code.assign(bytes, bytes + shaderc_result_get_length(result));
	} else {
		ADD_FAILURE() << shaderc_result_get_error_message(result);
	}
	shaderc_result_release(result);
	shaderc_compiler_release(compiler);
	return code;
}

// A combined image-sampler at t1 reads the view of t1 with the sampler of s1,
// static or from a table: point sampling of a 4x4 texture over the target
// gives each 80x45 block its texel (the linear sampler at s0 would blend them).
TEST_F(DrawTest, CombinedImageSamplersTakeTheSamplerOfTheirRegister)
{
	ID3D12Device* device = m_gpu.m_device;
	const std::vector<uint8_t> vs = CompileStage(ReadTestFile("Shaders/Blit.fx"), u"VertexShaderMain", u"vs_6_0");
	// Binding 1001 in set 0 stands for t1 by the numbering above. The shader derives its
	// coordinates from the pixel position, so the vertex stage need not pass any along.
	const std::vector<uint8_t> ps = CompileGlsl(R"(#version 450
layout(set = 0, binding = 1001) uniform sampler2D Source;
layout(location = 0) out vec4 color;
void main() { color = texture(Source, gl_FragCoord.xy / vec2(320.0, 180.0)); }
)",
												shaderc_fragment_shader);
	ASSERT_FALSE(vs.empty() || ps.empty());

	ID3D12Resource* texture = nullptr;
	ID3D12Resource* upload = nullptr;
	const std::vector<uint8_t> texels = PatternTexture4x4(texture, upload);
	ASSERT_FALSE(texels.empty());
	const UINT increment = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
	D3D12_CPU_DESCRIPTOR_HANDLE at = m_shaderHeap->GetCPUDescriptorHandleForHeapStart();
	// The view goes into slot 1, because the table starts at t0 and the shader reads t1.
	at.ptr += increment;
	device->CreateShaderResourceView(texture, nullptr, at);

	// Samplers s0 (linear) and s1 (point), static and in a sampler heap.
	D3D12_STATIC_SAMPLER_DESC statics[2] = {};
	ID3D12DescriptorHeap* samplerHeap = nullptr;
	const D3D12_DESCRIPTOR_HEAP_DESC samplerHeapDesc{D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, 2,
													 D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
	ASSERT_EQ(device->CreateDescriptorHeap(&samplerHeapDesc, IID_PPV_ARGS(&samplerHeap)), S_OK);
	// Fills the static samplers and the sampler heap with the same pair, 0 linear and 1 point. The
	// two passes below must therefore give the same image, whichever source is used.
	for (UINT i = 0; i < 2; ++i) {
		D3D12_STATIC_SAMPLER_DESC& s = statics[i];
		s.Filter = i ? D3D12_FILTER_MIN_MAG_MIP_POINT : D3D12_FILTER_MIN_MAG_MIP_LINEAR;
		s.AddressU = s.AddressV = s.AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
		s.ComparisonFunc = D3D12_COMPARISON_FUNC_ALWAYS;
		s.MaxLOD = 15;
		s.ShaderRegister = i;
		s.ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
		const D3D12_SAMPLER_DESC desc{s.Filter, s.AddressU, s.AddressV, s.AddressW, 0, 1, s.ComparisonFunc, {}, 0, 15};
		D3D12_CPU_DESCRIPTOR_HANDLE slot = samplerHeap->GetCPUDescriptorHandleForHeapStart();
		slot.ptr += i * device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
		device->CreateSampler(&desc, slot);
	}
	const D3D12_DESCRIPTOR_RANGE textures{D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 2, 0, 0, 0};
	const D3D12_DESCRIPTOR_RANGE samplers{D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 2, 0, 0, 0};
	D3D12_ROOT_PARAMETER tables[2] = {};
	for (int i = 0; i < 2; ++i) {
		tables[i].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
		tables[i].DescriptorTable = {1, i ? &samplers : &textures};
		tables[i].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
	}
	for (const bool fromTable : {false, true}) {
		SCOPED_TRACE(fromTable ? "sampler from a table" : "static sampler");
		// The static pass uses one table and both static samplers; the table pass uses two tables
		// and no static sampler. The same arrays serve both, and the counts decide how much of
		// them is used.
		ID3D12RootSignature* root = MakeRootSignature(device, {fromTable ? 2u : 1u, tables, fromTable ? 0u : 2u,
															   statics, D3D12_ROOT_SIGNATURE_FLAG_NONE});
		ASSERT_NE(root, nullptr);
		D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = GraphicsDesc(root, vs, ps);
		desc.DSVFormat = kD32;
		ID3D12PipelineState* pipeline = nullptr;
		ASSERT_EQ(device->CreateGraphicsPipelineState(&desc, IID_PPV_ARGS(&pipeline)), S_OK);
		const std::vector<uint8_t> image = Draw([&](ID3D12GraphicsCommandList* list) {
			const D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{0, {kRGBA8, 4, 4, 1, 256}};
			const D3D12_TEXTURE_COPY_LOCATION to = Subresource(texture, 0), from = Placed(upload, footprint);
			Transition(list, texture, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_COPY_DEST);
			list->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
			Transition(list, texture, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
			// Setting heaps replaces all that were bound, so the shader heap Draw has bound is
			// named again beside the sampler heap. It happens before the tables are set, since
			// they refer to the bound heaps.
			ID3D12DescriptorHeap* heaps[] = {m_shaderHeap, samplerHeap};
			list->SetDescriptorHeaps(2, heaps);
			list->SetGraphicsRootSignature(root);
			list->SetPipelineState(pipeline);
			list->SetGraphicsRootDescriptorTable(0, m_shaderHeap->GetGPUDescriptorHandleForHeapStart());
			if (fromTable)
				list->SetGraphicsRootDescriptorTable(1, samplerHeap->GetGPUDescriptorHandleForHeapStart());
			list->DrawInstanced(3, 1, 0, 0);
			// The upload at the start of the callback expects the common state, and the callback
			// runs a second time for the other kind of sampler.
			Transition(list, texture, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE, D3D12_RESOURCE_STATE_COMMON);
		});
		ASSERT_EQ(image.size(), size_t(kPitch) * kHeight);
		uint32_t wrong = 0;
		for (uint32_t y = 0; y < kHeight; ++y)
			for (uint32_t x = 0; x < kWidth; ++x)
				wrong += memcmp(Pixel(image, x, y), &texels[(y / 45) * 256 + (x / 80) * 4], 4) != 0;
		EXPECT_EQ(wrong, 0u);
		pipeline->Release();
		root->Release();
	}
	for (IUnknown* object : std::initializer_list<IUnknown*>{texture, upload, samplerHeap})
		object->Release();
}

// Stages whose resources the root signature cannot serve are refused, with
// the reason logged.
TEST(VulkanPipelines, RefusesStagesTheirRootSignatureCannotServe)
{
	Gpu gpu(true);
	ASSERT_TRUE(gpu);
	const D3D12_DESCRIPTOR_RANGE twoTextures{D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 2, 0, 0, 0};
	D3D12_ROOT_PARAMETER table{};
	table.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
	table.DescriptorTable = {1, &twoTextures};
	table.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
	// Each case pairs a declaration with a root parameter that falls short of it: an array of four
	// on a range of two, a block of 32 bytes on four constants of 16 bytes in all, and a typed
	// buffer, which needs a descriptor with a format, on a view that is a bare address.
	const struct {
		const char* m_what;
		const char* m_read; // HLSL declaring R and computing value from it
		D3D12_ROOT_PARAMETER m_parameter;
	} cases[] = {
		{"an array past the end of its range", "Texture2D<uint> R[4] : register(t0);\n#define VALUE R[3].Load(int3(0, 0, 0))",
		 table},
		{"a block larger than its root constants", "cbuffer R : register(b0) { uint4 a; uint4 b; };\n#define VALUE b.w",
		 RootConstants(0, 0, 4)},
		{"a typed buffer on a root view", "Buffer<uint> R : register(t0);\n#define VALUE R[0]",
		 RootView(D3D12_ROOT_PARAMETER_TYPE_SRV, 0)},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.m_what);
		// The declaration is followed by a common body that stores VALUE. The resource is thus
		// really used, and the compiler cannot drop it from the code before the pipeline gets to
		// see it.
		const std::string source = std::string(c.m_read) +
								   "\nRWByteAddressBuffer Out : register(u0);\n"
								   "[numthreads(1, 1, 1)] void ComputeShaderMain() { Out.Store(0, VALUE); }\n";
		const std::vector<uint8_t> cs = CompileStage(source, u"ComputeShaderMain", u"cs_6_0");
		ASSERT_FALSE(cs.empty());
		// The output view is the same and valid in all cases, so the refusal can only come from
		// the first parameter.
		const D3D12_ROOT_PARAMETER parameters[] = {c.m_parameter, RootView(D3D12_ROOT_PARAMETER_TYPE_UAV, 0)};
		ID3D12RootSignature* root =
			MakeRootSignature(gpu.m_device, {2, parameters, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE});
		ASSERT_NE(root, nullptr);
		const D3D12_COMPUTE_PIPELINE_STATE_DESC desc{root, {cs.data(), cs.size()}, 0, {}, 0};
		ID3D12PipelineState* pipeline = nullptr;
		// The stage compiles and the root signature is valid on its own; the mismatch shows when
		// both meet in the pipeline, which must return this code and leave the pointer null.
		EXPECT_EQ(gpu.m_device->CreateComputePipelineState(&desc, IID_PPV_ARGS(&pipeline)), E_INVALIDARG);
		EXPECT_EQ(pipeline, nullptr);
		root->Release();
	}
}

// The renderer's registered slot layouts all become pipeline layouts.
TEST(VulkanPipelines, EveryRegisteredLayoutHasItsRootSignature)
{
	BT::D3D12RenderDevice* device = RenderDevice();
	ASSERT_NE(device, nullptr);
	// A layout without a root signature is named in the message, and the loop goes on to show any
	// others.
	for (uint32_t layout = 0; layout < BT::kSlotsLayoutCount; ++layout)
		EXPECT_NE(device->m_rootSignatures[layout], nullptr) << BT::SlotsLayoutName(layout);
}

// Without a display the swap chain's back buffers are the layer's own: they
// take draws and clears, and are remade at a new size once nobody holds one.
TEST(VulkanSwapChain, HeadlessBackBuffersClearAndResize)
{
	Gpu gpu(true);
	ASSERT_TRUE(gpu);
	// Windowing may still be up from an earlier test in another mode, so it is shut down before it
	// is started headless.
	platform::ShutdownWindowing();
	platform::InitWindowing(true);
	platform::RegisterWindowClass("VulkanSwapChainTest", [](const platform::Message&) -> int64_t { return 0; });
	HWND window = platform::CreateWindow("VulkanSwapChainTest", platform::kStyleVisible, 0, 0, 320, 180);
	ASSERT_NE(window, nullptr);
	IDXGIFactory2* factory = nullptr;
	ASSERT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(&factory)), S_OK);
	DXGI_SWAP_CHAIN_DESC1 desc{320, 180, kRGBA8, 0, {1, 0}, DXGI_USAGE_RENDER_TARGET_OUTPUT, 3,
							   DXGI_SCALING_STRETCH, DXGI_SWAP_EFFECT_FLIP_DISCARD, DXGI_ALPHA_MODE_IGNORE, 0};
	IDXGISwapChain1* chain = nullptr;
	ASSERT_EQ(factory->CreateSwapChainForHwnd(gpu.m_queues[0], window, &desc, nullptr, nullptr, &chain), S_OK);
	IDXGISwapChain3* chain3 = nullptr;
	ASSERT_EQ(chain->QueryInterface(IID_PPV_ARGS(&chain3)), S_OK);
	EXPECT_EQ(chain3->GetCurrentBackBufferIndex(), 0u);

	ID3D12Resource* buffer = nullptr;
	ASSERT_EQ(chain->GetBuffer(2, IID_PPV_ARGS(&buffer)), S_OK);
	buffer->Release();
	// The buffers are numbered 0 to 2, so 3 is the first number out of range.
	EXPECT_EQ(chain->GetBuffer(3, IID_PPV_ARGS(&buffer)), DXGI_ERROR_INVALID_CALL);
	ASSERT_EQ(chain->GetBuffer(0, IID_PPV_ARGS(&buffer)), S_OK);
	// The test still holds buffer 0, and buffers cannot be remade while somebody holds one. A
	// count of 0 and an unknown format mean that the present ones are kept.
	EXPECT_EQ(chain->ResizeBuffers(0, 640, 360, DXGI_FORMAT_UNKNOWN, 0), DXGI_ERROR_INVALID_CALL); // held
	ID3D12DescriptorHeap* heap = nullptr;
	const D3D12_DESCRIPTOR_HEAP_DESC heapDesc{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
	ASSERT_EQ(gpu.m_device->CreateDescriptorHeap(&heapDesc, IID_PPV_ARGS(&heap)), S_OK);
	gpu.m_device->CreateRenderTargetView(buffer, nullptr, heap->GetCPUDescriptorHandleForHeapStart());
	ID3D12Resource* readback = gpu.Buffer(1280 * 180, D3D12_HEAP_TYPE_READBACK);
	gpu.Run([&](ID3D12GraphicsCommandList* list) {
		const float color[4] = {1, 0.5f, 0.25f, 1};
		// A back buffer is handed out in the common (present) state.
		Transition(list, buffer, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_RENDER_TARGET);
		list->ClearRenderTargetView(heap->GetCPUDescriptorHandleForHeapStart(), color, 0, nullptr);
		Transition(list, buffer, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_SOURCE);
		const D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{0, {kRGBA8, 320, 180, 1, 1280}};
		const D3D12_TEXTURE_COPY_LOCATION to = Placed(readback, footprint), from = Subresource(buffer, 0);
		list->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
		Transition(list, buffer, D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_COMMON);
	});
	const std::vector<uint8_t> image = gpu.Read(readback, 1280 * 180);
	ASSERT_EQ(image.size(), 1280u * 180);
	// Row 90, column 160 in rows of 1280 bytes. The clear colour becomes 255, 128, 64, 255 as 0.5
	// and 0.25 are rounded to the nearest of 256 steps.
	const uint8_t* centre = &image[90 * 1280 + 160 * 4];
	EXPECT_EQ(std::vector<uint8_t>(centre, centre + 4), (std::vector<uint8_t>{255, 128, 64, 255}));
	buffer->Release();

	ASSERT_EQ(chain->ResizeBuffers(0, 640, 360, DXGI_FORMAT_UNKNOWN, 0), S_OK);
	ASSERT_EQ(chain->GetDesc1(&desc), S_OK);
	EXPECT_EQ(desc.BufferCount, 3u);
	ASSERT_EQ(chain->GetBuffer(1, IID_PPV_ARGS(&buffer)), S_OK);
	EXPECT_EQ(buffer->GetDesc().Width, 640u);
	EXPECT_EQ(buffer->GetDesc().Height, 360u);
	// Two things are wrong with this request, a held buffer and a width of 0. The result shows
	// that the held buffer is noticed first; after the release the same request fails for its
	// size.
	EXPECT_EQ(chain->ResizeBuffers(0, 0, 360, DXGI_FORMAT_UNKNOWN, 0), DXGI_ERROR_INVALID_CALL); // held first
	buffer->Release();
	EXPECT_EQ(chain->ResizeBuffers(0, 0, 360, DXGI_FORMAT_UNKNOWN, 0), E_INVALIDARG);
	for (IUnknown* object : std::initializer_list<IUnknown*>{readback, heap, chain3, chain, factory})
		object->Release();
	platform::ShutdownWindowing();
}

// A headless swap chain of three 320x180 buffers on the device's direct queue,
// made by the factory of the device's back end.
struct HeadlessChain {
	// Restarts windowing headless, makes a window and then the swap chain. Constructors cannot
	// assert, so a failure leaves m_chain null and the test checks it. The extra flags allow a
	// chain that permits tearing.
	HeadlessChain(Gpu& gpu, bool vulkan, UINT flags = 0)
	{
		platform::ShutdownWindowing();
		platform::InitWindowing(true);
		platform::RegisterWindowClass("PresentTest", [](const platform::Message&) -> int64_t { return 0; });
		m_window = platform::CreateWindow("PresentTest", platform::kStyleVisible, 0, 0, 320, 180);
		// The factory follows the back end selected at the moment it is made, and has to match
		// that of the device whose queue is passed in. The Vulkan back end is put back at the end,
		// as the other tests expect.
		platform::SetGpuBackend(vulkan ? "vulkan" : "null");
		IDXGIFactory2* factory = nullptr;
		if (SUCCEEDED(CreateDXGIFactory1(IID_PPV_ARGS(&factory)))) {
			const DXGI_SWAP_CHAIN_DESC1 desc{320, 180, kRGBA8, 0, {1, 0}, DXGI_USAGE_RENDER_TARGET_OUTPUT, 3,
											 DXGI_SCALING_STRETCH, DXGI_SWAP_EFFECT_FLIP_DISCARD,
											 DXGI_ALPHA_MODE_IGNORE, flags};
			IDXGISwapChain1* chain = nullptr;
			if (SUCCEEDED(factory->CreateSwapChainForHwnd(gpu.m_queues[0], m_window, &desc, nullptr, nullptr, &chain))) {
				// Asks for the newer interface, which gives the index of the current back buffer.
				// This takes a reference of its own, so the first pointer is released and m_chain
				// alone keeps the swap chain alive.
				chain->QueryInterface(IID_PPV_ARGS(&m_chain));
				chain->Release();
			}
			factory->Release();
		}
		platform::SetGpuBackend("vulkan");
	}
	~HeadlessChain()
	{
		// The swap chain refers to the window and therefore goes before windowing is shut down.
		SafeRelease(m_chain);
		platform::ShutdownWindowing();
	}

	HWND m_window = nullptr;
	IDXGISwapChain3* m_chain = nullptr;
};

// Presents move on to the next back buffer; a request the swap chain cannot
// honour is refused and moves nothing.
TEST_P(Parity, PresentsTurnTheBackBuffersAndRefuseWhatTheyCannotHonour)
{
	Gpu gpu(GetParam());
	ASSERT_TRUE(gpu);
	HeadlessChain plain(gpu, GetParam()), tearing(gpu, GetParam(), DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING);
	ASSERT_NE(plain.m_chain, nullptr);
	ASSERT_NE(tearing.m_chain, nullptr);
	// The rules at work: an interval from 0 to 4 is accepted and 5 is not; tearing needs a swap
	// chain made for it and an interval of 0 as well. The last two rows use the same chain and
	// flag and differ in the interval alone.
	const struct {
		IDXGISwapChain3* chain;
		UINT interval, flags;
		HRESULT result;
	} cases[] = {
		{plain.m_chain, 1, 0, S_OK},
		{plain.m_chain, 0, 0, S_OK},
		{plain.m_chain, 4, 0, S_OK},
		{plain.m_chain, 5, 0, DXGI_ERROR_INVALID_CALL},
		{plain.m_chain, 0, 0x1, DXGI_ERROR_INVALID_CALL},
		{plain.m_chain, 0, DXGI_PRESENT_ALLOW_TEARING, DXGI_ERROR_INVALID_CALL}, // not made to tear
		{tearing.m_chain, 0, DXGI_PRESENT_ALLOW_TEARING, S_OK},
		{tearing.m_chain, 1, DXGI_PRESENT_ALLOW_TEARING, DXGI_ERROR_INVALID_CALL}, // tearing with vertical sync
	};
	for (const auto& c : cases) {
		const UINT before = c.chain->GetCurrentBackBufferIndex();
		EXPECT_EQ(c.chain->Present(c.interval, c.flags), c.result) << c.interval << " 0x" << std::hex << c.flags;
		// An accepted present moves on by one and wraps after the third buffer, so 2 is followed
		// by 0. A refused one must leave the index alone, or the application would draw to a
		// buffer that is not next.
		EXPECT_EQ(c.chain->GetCurrentBackBufferIndex(), c.result == S_OK ? (before + 1) % 3 : before);
	}
}

// A hundred frames of the render device, each clearing and presenting the
// current back buffer, all succeed; the buffers turn in order as the frame
// numbers rise from 10.
TEST(VulkanSwapChain, HundredFramesPresentInTurn)
{
	Gpu gpu(true);
	ASSERT_TRUE(gpu);
	auto* graph = static_cast<BT::D3D12SubmissionGraph*>(RenderDevice()->m_graph.get());
	HeadlessChain headless(gpu, true);
	IDXGISwapChain3* chain = headless.m_chain;
	ASSERT_NE(chain, nullptr);
	ID3D12DescriptorHeap* heap = nullptr;
	const D3D12_DESCRIPTOR_HEAP_DESC heapDesc{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 3, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
	ASSERT_EQ(gpu.m_device->CreateDescriptorHeap(&heapDesc, IID_PPV_ARGS(&heap)), S_OK);
	const UINT step = gpu.m_device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
	for (UINT i = 0; i < 3; ++i) {
		ID3D12Resource* buffer = nullptr;
		ASSERT_EQ(chain->GetBuffer(i, IID_PPV_ARGS(&buffer)), S_OK);
		// One view for each back buffer, in the slot of the same number. The buffer is released at
		// once: the swap chain keeps its buffers, and the views stay usable because the chain is
		// never resized here.
		gpu.m_device->CreateRenderTargetView(buffer, nullptr, {heap->GetCPUDescriptorHandleForHeapStart().ptr + i * step});
		buffer->Release();
	}
	graph->WaitForRun();
	// Read once the graph's run is over. The test goes on from whatever number the shared device
	// has reached, since earlier tests have finished frames on it too.
	const uint64_t first = graph->m_collecting.m_number;
	for (uint64_t frame = 0; frame < 100; ++frame) {
		EXPECT_EQ(graph->m_collecting.m_number, first + frame);
		const UINT index = chain->GetCurrentBackBufferIndex();
		// A new chain starts at buffer 0 and each present moves one on, so frame 4 uses buffer 1.
		// This also ties the colour and the view below to the right buffer.
		ASSERT_EQ(index, frame % 3);
		// These are the steps of Run written out, with the present and the end of the graph's
		// frame between the submission and the signal. The wait at the end of the loop body thus
		// covers the present as well, and the allocator can be reset.
		ID3D12GraphicsCommandList* list = gpu.Open();
		const float color[4] = {float(frame % 2), 0.5f, 0.25f, 1};
		list->ClearRenderTargetView({heap->GetCPUDescriptorHandleForHeapStart().ptr + index * step}, color, 0, nullptr);
		ASSERT_EQ(list->Close(), S_OK);
		ID3D12CommandList* lists[] = {list};
		gpu.m_queues[0]->ExecuteCommandLists(1, lists);
		list->Release();
		ASSERT_EQ(chain->Present(1, 0), S_OK) << "frame " << frame;
		graph->FinishFrame();
		ASSERT_EQ(gpu.m_queues[0]->Signal(gpu.m_fence, ++gpu.m_value), S_OK);
		ASSERT_EQ(gpu.m_fence->SetEventOnCompletion(gpu.m_value, nullptr), S_OK);
		gpu.m_allocators[0]->Reset();
	}
	graph->WaitForRun();
	heap->Release();
}

// --- Presenting to a window of a virtual display ----------------------------------------------

std::string ShellOutput(const std::string& command)
{
	// Reads the command's standard output in blocks until it ends. Blocks are appended with their
	// length, so zero bytes in binary output such as a screen capture are kept. A command that
	// cannot be started gives an empty string.
	std::string out;
	if (FILE* pipe = popen(command.c_str(), "r")) {
		char buffer[4096];
		for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
			out.append(buffer, got);
		pclose(pipe);
	}
	return out;
}

// The red, green and blue bytes of a screen pixel in an xwd capture of the
// root window (TrueColor, 24 or 32 bits a pixel); empty when the capture is
// not one.
std::vector<uint8_t> XwdPixel(const std::string& capture, int32_t x, int32_t y)
{
	// Reads one 32-bit word of the header, highest byte first whatever the byte order of this
	// machine. A word beyond the end reads as 0, so a short or empty capture can be looked at and
	// is turned away by the check below.
	const auto word = [&](size_t index) -> uint32_t {
		const size_t at = index * 4;
		if (at + 4 > capture.size())
			return 0;
		const auto* b = reinterpret_cast<const uint8_t*>(capture.data()) + at;
		return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
	};
	const uint32_t headerBytes = word(0), width = word(4), height = word(5), byteOrder = word(7),
				   bitsPerPixel = word(11), bytesPerLine = word(12), redMask = word(14), greenMask = word(15),
				   blueMask = word(16), colours = word(19);
	// The header takes 25 words, hence at least 100 bytes; word 1 is the file version and word 2
	// the image kind. The coordinates are checked for being negative before they are compared as
	// unsigned numbers.
	if (capture.size() < 100 || word(1) != 7 || word(2) != 2 || (bitsPerPixel != 32 && bitsPerPixel != 24) ||
		x < 0 || y < 0 || uint32_t(x) >= width || uint32_t(y) >= height)
		return {};
	// The pixels follow the header and the colour table of 12 bytes an entry. The sum is formed in
	// 64 bits, so large values in a damaged header cannot wrap it round to a position that looks
	// valid.
	const uint64_t at = uint64_t(headerBytes) + uint64_t(colours) * 12 + uint64_t(y) * bytesPerLine +
						uint64_t(x) * (bitsPerPixel / 8);
	if (at + bitsPerPixel / 8 > capture.size())
		return {};
	uint32_t pixel = 0;
	for (uint32_t i = 0; i < bitsPerPixel / 8; ++i) {
		const uint32_t byte = uint8_t(capture[at + i]);
		// With the lowest byte first, byte i is shifted by 8 i. Otherwise the first byte is the
		// highest: the shifts are 24, 16, 8, 0 for 32 bits and 16, 8, 0 for 24.
		pixel |= byteOrder == 0 ? byte << (8 * i) : byte << (bitsPerPixel - 8 - 8 * i);
	}
	const auto channel = [&](uint32_t mask) {
		// Moves the masked bits down by the zeros below the mask: 0xFF00 has eight, so the green
		// byte ends at bit 0. An empty mask is treated apart, as it would ask for a shift by the
		// full 32 bits.
		return mask ? uint8_t((pixel & mask) >> std::countr_zero(mask)) : uint8_t(0);
	};
	return {channel(redMask), channel(greenMask), channel(blueMask)};
}

// Under a virtual X display a 320x180 window shows what its back buffers
// were cleared to, and keeps showing it once window and buffers are resized.
TEST(VulkanWindowSlow, PresentsReachTheWindowAndSurviveAResize)
{
	// Both programs are needed, the display server and the capture tool; a machine without them
	// skips the test instead of failing it.
	if (system("command -v Xvfb >/dev/null && command -v xwd >/dev/null") != 0)
		GTEST_SKIP() << "Xvfb or xwd missing";
	Gpu gpu(true);
	ASSERT_TRUE(gpu);
	int number = 90;
	// The socket of a running X server shows that its number is taken. The search begins at 90 and
	// takes the first number without one.
	while (access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0)
		++number;
	const std::string display = ":" + std::to_string(number);
	const pid_t server = fork();
	if (server == 0) {
		execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", (char*)nullptr);
		// Reached only when the server could not be started. The plain exit ends the forked child
		// at once, without running the exit handlers it has inherited from the test process.
		_exit(127);
	}
	// Polls a condition every 50 ms up to a deadline on the steady clock, which changes of the
	// system time do not disturb. Returns as soon as the condition holds, so the limit is paid in
	// full only on failure.
	const auto within = [](int seconds, const std::function<bool()>& condition) {
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
		for (; std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms))
			if (condition())
				return true;
		return false;
	};
	const bool started = within(20, [&] {
		return access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0;
	});
	const char* before = getenv("DISPLAY");
	// Copied into a string now, because the pointer from getenv may no longer be valid once setenv
	// has changed the variable.
	const std::string previous = before ? before : "";
	setenv("DISPLAY", display.c_str(), 1);
	platform::ShutdownWindowing();

	// If the server did not come up, windowing is not started at all, and the test goes to the
	// failure below; the cleanup after both branches runs either way.
	if (started && platform::InitWindowing(false) == platform::Backend::Sdl) {
		platform::RegisterWindowClass("WindowPresentTest", [](const platform::Message&) -> int64_t { return 0; });
		HWND window = platform::CreateWindow("WindowPresentTest", 0, 0, 0, 320, 180);
		ASSERT_NE(window, nullptr);
		platform::ShowWindow(window, platform::kShowNormal);
		IDXGIFactory2* factory = nullptr;
		ASSERT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(&factory)), S_OK);
		const DXGI_SWAP_CHAIN_DESC1 desc{320, 180, kRGBA8, 0, {1, 0}, DXGI_USAGE_RENDER_TARGET_OUTPUT, 2,
										 DXGI_SCALING_STRETCH, DXGI_SWAP_EFFECT_FLIP_DISCARD,
										 DXGI_ALPHA_MODE_IGNORE, 0};
		IDXGISwapChain1* chain = nullptr;
		ASSERT_EQ(factory->CreateSwapChainForHwnd(gpu.m_queues[0], window, &desc, nullptr, nullptr, &chain), S_OK);
		ID3D12DescriptorHeap* heap = nullptr;
		const D3D12_DESCRIPTOR_HEAP_DESC heapDesc{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
		ASSERT_EQ(gpu.m_device->CreateDescriptorHeap(&heapDesc, IID_PPV_ARGS(&heap)), S_OK);

		// Clears and presents three frames, then reads the window's centre
		// until the display shows it.
		const auto showsColour = [&](int32_t width, int32_t height) {
			// Three frames for two back buffers, so both have been cleared to the colour and it
			// does not matter which one is on the screen afterwards.
			for (int frame = 0; frame < 3; ++frame) {
				IDXGISwapChain3* chain3 = nullptr;
				chain->QueryInterface(IID_PPV_ARGS(&chain3));
				ID3D12Resource* buffer = nullptr;
				chain->GetBuffer(chain3->GetCurrentBackBufferIndex(), IID_PPV_ARGS(&buffer));
				chain3->Release();
				// The single slot is rewritten for each frame. That is possible because the view
				// is read when the clear is recorded, and Run waits for the frame before the next
				// begins.
				gpu.m_device->CreateRenderTargetView(buffer, nullptr, heap->GetCPUDescriptorHandleForHeapStart());
				gpu.Run([&](ID3D12GraphicsCommandList* list) {
					const float color[4] = {1, 0.5f, 0.25f, 1};
					list->ClearRenderTargetView(heap->GetCPUDescriptorHandleForHeapStart(), color, 0, nullptr);
				});
				// No reference to a back buffer survives the frame, which is what allows the swap
				// chain to be resized later.
				buffer->Release();
				EXPECT_EQ(chain->Present(1, 0), S_OK);
			}
			// An empty submission behind the presents: once it is done, the queue has got past
			// them.
			gpu.Run([](ID3D12GraphicsCommandList*) {});
			platform::Message message;
			std::vector<uint8_t> centre;
			within(20, [&] {
				// The window's messages are handled while waiting, so the window goes on reacting
				// to the display server between two captures.
				while (platform::PeekMessage(&message))
					platform::DispatchMessage(message);
				// The capture shows the whole screen, so the centre of the window's client area is
				// converted into screen coordinates first.
				const platform::Pos at = platform::ClientToScreen(window, {width / 2, height / 2});
				centre = XwdPixel(ShellOutput("xwd -root -silent -display " + display), at.x, at.y);
				return centre == std::vector<uint8_t>{255, 128, 64};
			});
			return centre;
		};
		EXPECT_EQ(showsColour(320, 180), (std::vector<uint8_t>{255, 128, 64}));
		// A sync interval of n shows the image for n blanks: n images under FIFO.
		for (const UINT interval : {0u, 1u, 2u, 4u}) {
			// The count is taken before and after a single present, so the expected difference is
			// the interval itself. An interval of 0 still shows one image, hence the maximum with
			// 1.
			const uint64_t before = platform::vkgpu::ImagesShown(chain);
			EXPECT_EQ(chain->Present(interval, 0), S_OK);
			gpu.Run([](ID3D12GraphicsCommandList*) {});
			EXPECT_EQ(platform::vkgpu::ImagesShown(chain) - before, std::max(interval, 1u)) << "interval " << interval;
		}

		// The window is resized first and the buffers follow. The same check then has to pass at
		// the new size, with the centre at (320, 180) of the window.
		platform::SetWindowPos(window, 0, 0, 640, 360, platform::kPosNoMove);
		ASSERT_EQ(chain->ResizeBuffers(0, 640, 360, DXGI_FORMAT_UNKNOWN, 0), S_OK);
		EXPECT_EQ(showsColour(640, 360), (std::vector<uint8_t>{255, 128, 64}));
		for (IUnknown* object : std::initializer_list<IUnknown*>{heap, chain, factory})
			object->Release();
	} else {
		ADD_FAILURE() << "no virtual display " << display;
	}
	platform::ShutdownWindowing();
	// The variable is put back as it was found, and removed if it was not set, so that later tests
	// and child processes do not look for a display that is about to go.
	if (previous.empty())
		unsetenv("DISPLAY");
	else
		setenv("DISPLAY", previous.c_str(), 1);
	// The server is ended after windowing has let go of it, and then waited for, so that no dead
	// child process is left behind.
	kill(server, SIGTERM);
	waitpid(server, nullptr, 0);
}

// A compute shader that copies a constant buffer into a byte buffer: a small
// module with decorations, a structure and both kinds of buffer.
std::vector<uint8_t> CompileStoreShader()
{
	// Four threads each store one component of the constant, which keeps the module small enough
	// to be damaged word by word while it still holds the parts the reflection walks through.
	return CompileStage("cbuffer A : register(b0) { uint4 a; };\n"
						"RWByteAddressBuffer Out : register(u0);\n"
						"[numthreads(4, 1, 1)] void main(uint3 id : SV_DispatchThreadID)\n"
						"{ Out.Store(id.x * 4, a[id.x]); }\n",
						u"main", u"cs_6_0");
}

// Shader code comes from files: a module damaged in any one word is refused
// with an error or read as the module it still is, never taken apart past
// its ends by the reflection.
TEST(VulkanShaders, DamagedModulesAreRefusedOrRead)
{
	const std::vector<uint8_t> code = CompileStoreShader();
	ASSERT_FALSE(code.empty());
	platform::vkgpu::ShaderInfo info;
	std::string error;
	// The undamaged module has to be readable first; otherwise refusals further down would prove
	// nothing about the damage.
	ASSERT_TRUE(platform::vkgpu::ReflectShader(code.data(), code.size(), info, error)) << error;
	int refused = 0;
	// The first five words are the header of a SPIR-V module and are left alone; the loop then
	// damages each of the remaining words.
	for (size_t word = 5; word < code.size() / 4; ++word)
		for (uint32_t flip : {0x20000u, 0x1u, 0x80000000u}) {
			// Each damage starts from a fresh copy, so exactly one bit differs from the good
			// module at a time. In the first word of an instruction the lower half is the opcode
			// and the upper half the length, so the three masks hit both parts.
			std::vector<uint8_t> damaged = code;
			uint32_t value;
			memcpy(&value, damaged.data() + word * 4, 4);
			value ^= flip;
			memcpy(damaged.data() + word * 4, &value, 4);
			// Either outcome is accepted, as some flipped bits leave a valid module, for example
			// in a constant. A refusal must give a reason, and what the test really watches for is
			// a read outside the module, which would crash it or be reported by a sanitizer.
			if (!platform::vkgpu::ReflectShader(damaged.data(), damaged.size(), info, error)) {
				EXPECT_NE(error, "");
				++refused;
			}
		}
	// Shows that the damage is noticed at all: a reflection that accepted anything would otherwise
	// pass.
	EXPECT_GT(refused, 0);
}

// A string decoration of a member, which the validator passes unchecked, is
// refused unless its target is a structure that has the member: the
// reflection would make room for every member up to the one named (a number
// of millions asked it for gigabytes).
TEST(VulkanShaders, MemberStringDecorationsOutOfRangeAreRefused)
{
	const std::vector<uint8_t> code = CompileStoreShader();
	ASSERT_FALSE(code.empty());
	// The module is treated as 32-bit words, the unit of SPIR-V; its size in bytes is a multiple
	// of four.
	std::vector<uint32_t> words(code.size() / 4);
	memcpy(words.data(), code.data(), words.size() * 4);
	constexpr uint32_t kOpTypeStruct = 30, kOpDecorateString = 5632, kOpMemberDecorateString = 5633;
	size_t decorate = 0;
	uint32_t structure = 0; // one member
	// Walks from instruction to instruction: the upper half of the first word is the length in
	// words, this word included, and so leads to the next one. The walk relies on the module being
	// valid, with no length of 0.
	for (size_t at = 5; at < words.size(); at += words[at] >> 16) {
		if ((words[at] & 0xFFFF) == kOpDecorateString && !decorate)
			decorate = at;
		// A length of three words is the opcode word, the structure's own id and one member type,
		// so this finds a structure with exactly one member.
		if ((words[at] & 0xFFFF) == kOpTypeStruct && !structure && words[at] >> 16 == 3)
			structure = words[at + 1];
	}
	ASSERT_NE(decorate, 0u);
	ASSERT_NE(structure, 0u);
	// The word after the opcode is the target of the decoration, here something that is not a
	// structure; it serves as the last case below.
	const uint32_t variable = words[decorate + 1];
	const struct {
		// The structure has member 0 alone. Accepted is therefore just that one; member 1 is the
		// first out of range, the large number stands for any far beyond, and the variable has no
		// members at all.
		uint32_t m_target, m_member;
		bool m_read;
	} kCases[] = {{structure, 0, true}, {structure, 1, false}, {structure, 6750242, false}, {variable, 0, false}};
	for (const auto& c : kCases) {
		// The variable's string decoration made one of the member.
		std::vector<uint32_t> changed(words.begin(), words.begin() + decorate);
		// The member number adds one operand, so the instruction becomes one word longer, for
		// instance 5 words to 6. With the old length the walk over the instructions would be off
		// by one from here to the end.
		changed.push_back(((words[decorate] >> 16) + 1) << 16 | kOpMemberDecorateString);
		changed.push_back(c.m_target);
		changed.push_back(c.m_member);
		// Continues after the old opcode word and target, both already replaced, so the string of
		// the decoration and the rest of the module follow unchanged.
		changed.insert(changed.end(), words.begin() + decorate + 2, words.end());
		platform::vkgpu::ShaderInfo info;
		std::string error;
		EXPECT_EQ(platform::vkgpu::ReflectShader(changed.data(), changed.size() * 4, info, error), c.m_read)
			<< "target " << c.m_target << " member " << c.m_member << ": " << error;
	}
}

} // namespace

// The binary's render device, for the suites of other files.
BT::D3D12RenderDevice* GpuTestRenderDevice() { return RenderDevice(); }
