/*
 * Checks how resource descriptions become D3D12 resources. The first group needs no device: it
 * tests defaults, upload footprints, view formats, native descriptions and initial states as pure
 * functions. The second creates resources on the null GPU and looks at where they landed: a slice
 * of a shared block, a memory pool, a committed resource of their own, or no memory yet for
 * transient ones. Several tests set the adapter or a configuration variable first, since the
 * device reads the adapter when it is made and the placement follows from both.
 */
#include "BT/device/reGFXResource.h"

#include <gtest/gtest.h>

#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/device/reTransientHeaps.h"
#include "tests/BT/device/deviceTestSupport.h"

using namespace BT;

namespace {

// For a buffer the first extent is the size in bytes and the second the element stride. Init comes
// first because it overwrites the extents.
GFXResourceDesc Buffer(uint32_t flags, uint32_t size, uint32_t stride = 0)
{
	GFXResourceDesc desc;
	desc.Init(kResourceBuffer);
	desc.m_flags = flags;
	desc.m_extent[0] = size;
	desc.m_extent[1] = stride;
	return desc;
}

// Height and depth are applied to 2D and 3D textures alone; for other kinds they are ignored, so
// that a cube keeps the six faces Init gave it. For 2D the third extent is the array size. The mip
// count stays at Init's default of 1.
GFXResourceDesc Texture(uint32_t kind, uint32_t flags, EDataFormat format, uint32_t w, uint32_t h = 1, uint32_t d = 1)
{
	GFXResourceDesc desc;
	desc.Init(kind);
	desc.m_flags = flags;
	desc.m_format = format;
	desc.m_extent[0] = w;
	if (kind == kResourceTexture2D || kind == kResourceTexture3D) {
		desc.m_extent[1] = h;
		desc.m_extent[2] = d;
	}
	return desc;
}

constexpr uint32_t kPersistent = GFXResourceFlagPersistent;

TEST(GFXResourceDescs, InitSetsTheDefaultsOfEachKind)
{
	struct Case {
		uint32_t kind;
		uint32_t extents[4];
	};
	const Case cases[] = {
		{0, {0, 0, 0, 0}}, {1, {0, 1, 1, 0}}, {2, {0, 0, 1, 1}}, {3, {0, 0, 0, 1}}, {4, {0, 6, 1, 0}}, {5, {0, 0, 2, 0}},
	};
	for (const Case& c : cases) {
		// Starts from extents of 9, which differ from the defaults, so an extent that Init failed
		// to set would show.
		GFXResourceDesc desc = Texture(kResourceTexture2D, 33, MOR::fmt_unorm8_c4, 9, 9, 9);
		desc.m_clear.m_color[2] = 0.5f;
		desc.Init(c.kind);
		EXPECT_EQ(desc.m_kind, c.kind);
		for (int i = 0; i < 4; ++i)
			EXPECT_EQ(desc.m_extent[i], c.extents[i]) << "kind " << c.kind << " extent " << i;
		// Flags, format and clear value survive Init, so a description can change its kind without
		// losing them.
		EXPECT_EQ(desc.m_flags, 33u);
		EXPECT_EQ(desc.m_format, MOR::fmt_unorm8_c4);
		EXPECT_EQ(desc.m_clear.m_color[2], 0.5f);
	}
	GFXResourceDesc other = Texture(kResourceTexture2D, 0, MOR::fmt_unorm8_c4, 9, 9, 9);
	// The kind is stored even when it is unknown; refusing it is left to resource creation.
	other.Init(7);
	EXPECT_EQ(other.m_kind, 7u);
	EXPECT_EQ(other.m_extent[0], 9u) << "an unknown kind keeps the extents";
}

TEST(GFXResourceDescs, UploadFootprintsPadRowsButNotTheLast)
{
	struct Case {
		GFXResourceDesc desc;
		uint64_t row, aligned, slice, total;
	};
	// The total leaves out the padding of the very last row. BC1 at 64 x 64 has 16 rows of 16
	// blocks of 8 bytes: a row is 128 bytes, padded to 256, a slice is 16 * 256 = 4096, and the
	// total is 15 * 256 + 128 = 3968. Array slices and cube faces count as further rows: the 8 x 8
	// cube has 6 * 8 = 48, so 47 * 256 + 8 = 12040. Buffers have no rows and give zeros.
	const Case cases[] = {
		{Texture(kResourceTexture2D, 0, MOR::fmt_unorm_bc1, 64, 64), 128, 256, 4096, 3968},
		// A partial row of blocks is a whole row: 6 pixels are 2 block rows.
		{Texture(kResourceTexture2D, 0, MOR::fmt_unorm_bc1, 64, 6), 128, 256, 512, 384},
		{Texture(kResourceTexture2D, 0, MOR::fmt_unorm_bc7, 5, 2), 32, 256, 256, 32},
		{Texture(kResourceTexture2D, 0, MOR::fmt_unorm8_c4, 100, 3, 2), 400, 512, 1536, 2960},
		{Texture(kResourceTexture3D, 0, MOR::fmt_float32_c4, 16, 16, 4), 256, 256, 4096, 16384},
		{Texture(kResourceCube, 0, MOR::fmt_unorm8_c1, 8), 8, 256, 2048, 12040},
		{Buffer(0, 1000), 0, 0, 0, 0},
	};
	for (const Case& c : cases) {
		const TUploadFootprint f = GetUploadFootprint(c.desc);
		EXPECT_EQ(f.m_rowPitch, c.row) << c.desc.m_format << " " << c.desc.m_extent[0];
		EXPECT_EQ(f.m_alignedRowPitch, c.aligned) << c.desc.m_format;
		EXPECT_EQ(f.m_slicePitch, c.slice) << c.desc.m_format;
		EXPECT_EQ(f.m_totalSize, c.total) << c.desc.m_format;
	}
}

TEST(GFXResourceDescs, DepthFormatsHaveTheirViewFormats)
{
	// The numbers are DXGI depth formats: 40 is D32_FLOAT, 55 D16_UNORM, 20 D32_FLOAT_S8X24_UINT
	// and 45 D24_UNORM_S8_UINT. Zero means that the format has no depth view.
	const std::pair<EDataFormat, uint32_t> cases[] = {
		{MOR::fmt_float32_c1, 40}, {MOR::fmt_unorm16_c1, 55},      {MOR::fmt_float_r32_uint_g8, 20},
		{MOR::fmt_unorm_r24_uint_g8, 45}, {MOR::fmt_unorm8_c4, 0}, {MOR::fmt_invalid, 0},
	};
	for (const auto& [format, dxgi] : cases)
		EXPECT_EQ(GetDepthViewFormat(format), dxgi) << format;
}

TEST(GFXResourceDescs, TexturesTranslateToTheirNativeShape)
{
	const GFXResourceDesc depthOnly = Texture(kResourceTexture2D, kPersistent | GFXResourceFlagUsageDSV,
											  MOR::fmt_unorm_r24_uint_g8, 64, 32);
	D3D12_RESOURCE_DESC native = TranslateResourceDesc(depthOnly);
	EXPECT_EQ(native.Dimension, D3D12_RESOURCE_DIMENSION_TEXTURE2D);
	// 44 is R24G8_TYPELESS, which lets a depth view and a shader view with different formats share
	// the resource.
	EXPECT_EQ(native.Format, 44u) << "depth buffers are typeless";
	EXPECT_EQ(native.Flags, D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL | D3D12_RESOURCE_FLAG_DENY_SHADER_RESOURCE);

	GFXResourceDesc sampled = depthOnly;
	// Asking for shader reads has to remove the deny flag, since D3D12 allows no shader view of a
	// resource that carries it.
	sampled.m_flags |= GFXResourceFlagUsageSRV;
	EXPECT_EQ(TranslateResourceDesc(sampled).Flags, D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL);

	GFXResourceDesc cube = Texture(kResourceCube, GFXResourceFlagUsageRTV | GFXResourceFlagUsageUAV,
								   MOR::fmt_float16_c4, 32);
	// Two cubes of six faces. The face count becomes the array size, and the height is taken from
	// the first extent because cube faces are square.
	cube.m_extent[1] = 12;
	native = TranslateResourceDesc(cube);
	EXPECT_EQ(native.Dimension, D3D12_RESOURCE_DIMENSION_TEXTURE2D);
	EXPECT_EQ(native.Width, 32u);
	EXPECT_EQ(native.Height, 32u);
	EXPECT_EQ(native.DepthOrArraySize, 12);
	EXPECT_EQ(native.Flags, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);

	// D3D12 read-back heaps hold buffers and not textures, so the texture turns into a linear
	// buffer of its footprint's total size, 3968 bytes as computed above.
	const GFXResourceDesc readback = Texture(kResourceTexture2D, GFXResourceFlagUsageCPURead, MOR::fmt_unorm_bc1, 64, 64);
	native = TranslateResourceDesc(readback);
	EXPECT_EQ(native.Dimension, D3D12_RESOURCE_DIMENSION_BUFFER);
	EXPECT_EQ(native.Width, 3968u);
	EXPECT_EQ(native.Layout, D3D12_TEXTURE_LAYOUT_ROW_MAJOR);
	EXPECT_EQ(native.Format, DXGI_FORMAT_UNKNOWN);
}

TEST(GFXResourceDescs, NewResourcesStartInTheStateOfTheirUse)
{
	struct Case {
		uint32_t kind, flags;
		D3D12_RESOURCE_STATES state;
	};
	// Processor access decides first, and writing wins over reading: D3D12 demands GENERIC_READ on
	// upload heaps and COPY_DEST on read-back heaps. The rows with a target, depth or
	// unordered-access state are textures that are not persistent and have that one use; adding
	// the persistent flag, or a shader read to a render target, gives COMMON.
	const Case cases[] = {
		{2, GFXResourceFlagUsageCPUWrite | GFXResourceFlagUsageCPURead, D3D12_RESOURCE_STATE_GENERIC_READ},
		{0, GFXResourceFlagUsageCPURead, D3D12_RESOURCE_STATE_COPY_DEST},
		{0, GFXResourceFlagUsageUAV, D3D12_RESOURCE_STATE_COMMON},
		{2, GFXResourceFlagUsageRTV | GFXResourceFlagUsageSRV, D3D12_RESOURCE_STATE_COMMON},
		{3, GFXResourceFlagUsageRTV, D3D12_RESOURCE_STATE_RENDER_TARGET},
		{2, GFXResourceFlagUsageDSV, D3D12_RESOURCE_STATE_DEPTH_WRITE},
		{2, kPersistent | GFXResourceFlagUsageDSV, D3D12_RESOURCE_STATE_COMMON},
		{4, GFXResourceFlagUsageUAV, D3D12_RESOURCE_STATE_UNORDERED_ACCESS},
		{4, kPersistent | GFXResourceFlagUsageUAV, D3D12_RESOURCE_STATE_COMMON},
		{1, GFXResourceFlagUsageRTV, D3D12_RESOURCE_STATE_COMMON},
	};
	for (const Case& c : cases) {
		GFXResourceDesc desc;
		desc.Init(c.kind);
		desc.m_flags = c.flags;
		EXPECT_EQ(InitialResourceState(desc), c.state) << "kind " << c.kind << " flags " << c.flags;
	}
}

using GFXResources = test::DeviceTest;

TEST_F(GFXResources, SmallPersistentBuffersAreSlicesOfSharedBlocks)
{
	D3D12RenderDevice* device = MakeDevice();
	ASSERT_NE(device, nullptr);
	MOR::RCPtr<GFXResource> constants = device->CreateResource(Buffer(kPersistent | GFXResourceFlagUsageCBV, 100));
	MOR::RCPtr<GFXResource> vertices = device->CreateResource(Buffer(kPersistent | GFXResourceFlagUsageVBV, 36, 12));
	MOR::RCPtr<GFXResource> indices = device->CreateResource(Buffer(kPersistent | GFXResourceFlagUsageIBV, 600, 2));
	ASSERT_TRUE(constants && vertices && indices);
	const D3D12ResourceData& c = *constants->m_deviceData;
	EXPECT_NE(c.m_suballocation, 0u);
	EXPECT_EQ(c.m_suballocation % 256, 0u);
	// A slice has no state or allocation of its own, because both belong to the block it shares
	// with others; -1 marks that.
	EXPECT_EQ(c.m_state, -1);
	EXPECT_EQ(c.m_allocation, nullptr);
	EXPECT_EQ(vertices->m_deviceData->m_resource, c.m_resource) << "one shared vertex/constant block";
	EXPECT_NE(indices->m_deviceData->m_resource, c.m_resource) << "index buffers have their own";
	// m_suballocation is a GPU address, not an offset, so the block's base address has to be
	// subtracted.
	EXPECT_EQ(device->GetSuballocationOffset(constants), int64_t(c.m_suballocation - c.m_resource->GetGPUVirtualAddress()));
	EXPECT_EQ(vertices->m_deviceData->m_suballocation % 12, 0u) << "aligned to the element stride";
	// Blocks are 32 MiB for vertex and constant data and 4 MiB for indices.
	EXPECT_EQ(c.m_resource->GetDesc().Width, 0x2000000u);
	EXPECT_EQ(indices->m_deviceData->m_resource->GetDesc().Width, 0x400000u);

	// Freed slices give their ranges back: the block is whole again.
	constants.reset();
	vertices.reset();
	// A free range is a pair of length and start, so one pair of the full 32 MiB at the block's
	// start proves that both slices were merged back. The index slice is still alive but lies in
	// another block.
	EXPECT_EQ(device->m_vertexSuballocator->FreeRanges(false),
			  (std::vector<std::pair<uint64_t, uint64_t>>{{0x2000000, device->m_vertexSuballocator->GetBlock(0).m_start}}));
}

TEST_F(GFXResources, OtherBuffersAreCommittedInTheirMemory)
{
	// Has to come before MakeDevice, which reads the adapter's options. On heap tier 1, D3D12
	// keeps buffers, render targets and other textures in separate heaps.
	UseAdapter([] {
		platform::nullgpu::FakeAdapter tier1;
		tier1.m_options.ResourceHeapTier = 1;
		return tier1;
	}());
	D3D12RenderDevice* device = MakeDevice();
	ASSERT_NE(device, nullptr);
	struct Case {
		uint32_t flags;
		D3D12_RESOURCE_STATES state;
		platform::gpumem::Pool* pool;
		bool mappable;
	};
	// Each of these flag sets keeps the buffer out of the shared blocks, even with constant use
	// among them. Unordered access puts it in the buffer pool, while the others have no pool;
	// processor access makes it mappable.
	const Case cases[] = {
		{kPersistent | GFXResourceFlagUsageCBV | GFXResourceFlagUsageUAV, D3D12_RESOURCE_STATE_COMMON,
		 device->m_bufferPool, false},
		{kPersistent | GFXResourceFlagUsageSRV | GFXResourceFlagUsageCBV, D3D12_RESOURCE_STATE_COMMON, nullptr, false},
		{kPersistent | GFXResourceFlagUsageCPUWrite, D3D12_RESOURCE_STATE_GENERIC_READ, nullptr, true},
		{kPersistent | GFXResourceFlagUsageCPURead, D3D12_RESOURCE_STATE_COPY_DEST, nullptr, true},
	};
	for (const Case& c : cases) {
		MOR::RCPtr<GFXResource> buffer = device->CreateResource(Buffer(c.flags, 100));
		ASSERT_NE(buffer, nullptr) << c.flags;
		const D3D12ResourceData& data = *buffer->m_deviceData;
		EXPECT_EQ(data.m_suballocation, 0u);
		// The 100 bytes are rounded up to a multiple of 256.
		EXPECT_EQ(data.m_resource->GetDesc().Width, 256u) << c.flags;
		EXPECT_EQ(data.m_state, c.state) << c.flags;
		ASSERT_NE(data.m_allocation, nullptr);
		EXPECT_EQ(data.m_allocation->GetPool(), c.pool) << c.flags;
		void* mapped = nullptr;
		EXPECT_EQ(SUCCEEDED(data.m_resource->Map(0, nullptr, &mapped)), c.mappable) << c.flags;
		EXPECT_EQ(device->GetSuballocationOffset(buffer), 0);
	}
	// Each buffer died at the end of its loop turn, so a count above zero would mean an allocation
	// outlived its resource.
	EXPECT_EQ(device->m_bufferPool->AllocationCount(), 0u) << "released resources leave their pool";
}

TEST_F(GFXResources, TransientResourcesFollowTheEnabledClasses)
{
	D3D12RenderDevice* device = MakeDevice();
	ASSERT_NE(device, nullptr);
	const GFXResourceDesc buffer = Buffer(GFXResourceFlagUsageUAV, 4096);
	const GFXResourceDesc target = Texture(kResourceTexture2D, GFXResourceFlagUsageRTV, MOR::fmt_unorm8_c4, 64, 64);
	const GFXResourceDesc texture = Texture(kResourceTexture2D, GFXResourceFlagUsageUAV, MOR::fmt_float32_c1, 64, 64);
	struct Case {
		int64_t enabled;
		bool bufferTransient, targetTransient, textureTransient;
	};
	// The setting is a bit mask: 1 covers buffers, 6 covers both textures here, and 0 turns
	// transient resources off.
	const Case cases[] = {{1, true, false, false}, {6, false, true, true}, {0, false, false, false}};
	for (const Case& c : cases) {
		// Restores the setting at the end of each turn, so no case sees the value of the one
		// before.
		test::ScopedVar<VEX::LuaInt, int64_t> classes(D3D12UseTransientResources, c.enabled);
		const std::pair<const GFXResourceDesc*, bool> made[] = {
			{&buffer, c.bufferTransient}, {&target, c.targetTransient}, {&texture, c.textureTransient}};
		for (const auto& [desc, transient] : made) {
			MOR::RCPtr<GFXResource> resource = device->CreateResource(*desc);
			ASSERT_NE(resource, nullptr);
			// A transient resource comes back without device data. One whose class is off is made
			// at once and gains the persistent flag, although the caller did not ask for it.
			EXPECT_EQ(resource->m_deviceData == nullptr, transient) << c.enabled << " kind " << desc->m_kind;
			EXPECT_EQ((resource->m_desc.m_flags & kPersistent) == 0, transient) << c.enabled;
		}
	}
}

TEST_F(GFXResources, TexturesGetTheirMipChainPoolAndClearValue)
{
	UseAdapter([] {
		platform::nullgpu::FakeAdapter tier1;
		tier1.m_options.ResourceHeapTier = 1;
		return tier1;
	}());
	D3D12RenderDevice* device = MakeDevice();
	ASSERT_NE(device, nullptr);

	GFXResourceDesc flatDesc = Texture(kResourceTexture2D, kPersistent | GFXResourceFlagUsageSRV, MOR::fmt_unorm8_c4, 256, 128);
	GFXResourceDesc volumeDesc =
		Texture(kResourceTexture3D, kPersistent | GFXResourceFlagUsageUAV, MOR::fmt_float32_c1, 4, 4, 64);
	// A mip count of zero asks for the full chain, and creation writes the real count back into
	// the resource's description. The largest side decides: 256 x 128 gives 9 levels, and 4 x 4 x
	// 64 gives 7 from its depth.
	flatDesc.m_extent[3] = volumeDesc.m_extent[3] = 0;
	MOR::RCPtr<GFXResource> flat = device->CreateResource(flatDesc);
	MOR::RCPtr<GFXResource> volume = device->CreateResource(volumeDesc);
	GFXResourceDesc cubeDesc = Texture(kResourceCube, kPersistent | GFXResourceFlagUsageSRV, MOR::fmt_unorm_bc1, 64);
	// A cube keeps its mip count in the third extent, not in the fourth.
	cubeDesc.m_extent[2] = 0;
	MOR::RCPtr<GFXResource> cube = device->CreateResource(cubeDesc);
	ASSERT_TRUE(flat && volume && cube);
	EXPECT_EQ(flat->m_desc.m_extent[3], 9u);
	EXPECT_EQ(volume->m_desc.m_extent[3], 7u);
	EXPECT_EQ(cube->m_desc.m_extent[2], 7u);
	EXPECT_EQ(flat->m_deviceData->m_resource->GetDesc().MipLevels, 9);
	// Use picks the pool: a texture that is just sampled has none, unordered access goes to the
	// texture pool, and depth goes to the render target pool.
	EXPECT_EQ(flat->m_deviceData->m_allocation->GetPool(), nullptr);
	EXPECT_EQ(volume->m_deviceData->m_allocation->GetPool(), device->m_texturePool);
	EXPECT_EQ(volume->m_deviceData->m_state, D3D12_RESOURCE_STATE_COMMON);

	GFXResourceDesc depthDesc =
		Texture(kResourceTexture2D, kPersistent | GFXResourceFlagUsageDSV, MOR::fmt_unorm_r24_uint_g8, 64, 64);
	depthDesc.m_clear.m_depthStencil = {1.0f, 3};
	MOR::RCPtr<GFXResource> depth = device->CreateResource(depthDesc);
	ASSERT_NE(depth, nullptr);
	EXPECT_EQ(depth->m_deviceData->m_state, D3D12_RESOURCE_STATE_COMMON);
	EXPECT_EQ(depth->m_deviceData->m_allocation->GetPool(), device->m_renderTargetPool);
	D3D12_CLEAR_VALUE clear;
	ASSERT_TRUE(GetClearValue(depthDesc, &clear));
	// The clear value needs the depth view's format, 45, and not the resource's typeless 44,
	// because D3D12 accepts no typeless clear format.
	EXPECT_EQ(clear.Format, 45u);
	EXPECT_EQ(clear.DepthStencil.Depth, 1.0f);
	EXPECT_EQ(clear.DepthStencil.Stencil, 3);

	// Depth formats without a depth view have no clear value.
	EXPECT_FALSE(GetClearValue(Texture(kResourceTexture2D, GFXResourceFlagUsageDSV, MOR::fmt_unorm8_c4, 4, 4), &clear));
	// Processor-visible textures are upload or read-back buffers.
	MOR::RCPtr<GFXResource> readback = device->CreateResource(
		Texture(kResourceTexture2D, kPersistent | GFXResourceFlagUsageCPURead, MOR::fmt_unorm_bc1, 64, 64));
	ASSERT_NE(readback, nullptr);
	EXPECT_EQ(readback->m_deviceData->m_resource->GetDesc().Width, 3968u);
	EXPECT_EQ(readback->m_deviceData->m_state, D3D12_RESOURCE_STATE_COPY_DEST);
}

// Accepts any description, which makes creation choose the compute downsampler.
bool AlwaysCanGenerate(const GFXResourceDesc&) { return true; }

TEST_F(GFXResources, GeneratedMipsUseTheDownsamplerOrRenderTargets)
{
	D3D12RenderDevice* device = MakeDevice();
	ASSERT_NE(device, nullptr);
	const GFXResourceDesc desc =
		Texture(kResourceTexture2D, kPersistent | GFXResourceFlagGenerateMips, MOR::fmt_float16_c4, 64, 64);
	// No mip check is set yet, so the mips are to be rendered: creation adds render target use for
	// writing a level and shader use for reading the one above.
	MOR::RCPtr<GFXResource> rendered = device->CreateResource(desc);
	ASSERT_NE(rendered, nullptr);
	EXPECT_EQ(rendered->m_desc.m_flags, desc.m_flags | GFXResourceFlagUsageRTV | GFXResourceFlagUsageSRV);
	// With a check that agrees, the same description gains unordered access instead. The check is
	// global to the process and is cleared again in TearDown.
	SinglePassDownsample::SetMipCheck(AlwaysCanGenerate);
	MOR::RCPtr<GFXResource> computed = device->CreateResource(desc);
	ASSERT_NE(computed, nullptr);
	EXPECT_EQ(computed->m_desc.m_flags, desc.m_flags | GFXResourceFlagUsageUAV);
	EXPECT_EQ(computed->m_deviceData->m_resource->GetDesc().Flags, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
}

TEST_F(GFXResources, ResourcesThatCannotBeMadeAreNull)
{
	D3D12RenderDevice* device = MakeDevice();
	ASSERT_NE(device, nullptr);
	GFXResourceDesc line;
	line.Init(kResourceTexture1D);
	line.m_flags = kPersistent | GFXResourceFlagUsageSRV;
	line.m_format = MOR::fmt_unorm8_c4;
	line.m_extent[0] = 64;
	GFXResourceDesc swapchain;
	swapchain.Init(kResourceSwapchain);
	GFXResourceDesc unknown;
	unknown.Init(6);
	// In order: a 1D texture, a swapchain, an unknown kind, an empty buffer, a texture without a
	// format and one of zero width. Each must give null.
	const GFXResourceDesc refused[] = {
		line,
		swapchain,
		unknown,
		Buffer(kPersistent | GFXResourceFlagUsageUAV, 0),
		Texture(kResourceTexture2D, kPersistent | GFXResourceFlagUsageSRV, MOR::fmt_invalid, 4, 4),
		Texture(kResourceTexture2D, kPersistent | GFXResourceFlagUsageSRV, MOR::fmt_unorm8_c4, 0, 4),
	};
	for (const GFXResourceDesc& desc : refused)
		EXPECT_EQ(device->CreateResource(desc), nullptr) << "kind " << desc.m_kind;

	// A slice whose shared block cannot be made fails, and nothing is left.
	platform::nullgpu::FailNext("CreateCommittedResource");
	EXPECT_EQ(device->CreateResource(Buffer(kPersistent | GFXResourceFlagUsageCBV, 64)), nullptr);
	EXPECT_EQ(device->m_vertexSuballocator->BlockCount(), 0u);
	EXPECT_NE(device->CreateResource(Buffer(kPersistent | GFXResourceFlagUsageCBV, 64)), nullptr);
	// The device's own objects count as live, so it has to go before the leak check.
	DestroyDevice();
	EXPECT_EQ(LeakedObjects(), 0);
}

} // namespace
