// The terrain renderer setup: the sizes the renderer and the bake derive from
// the terrain types and the settings, the chunk pool with its five layer
// arrays, the per-type splat parameters, the BC endpoint tables, the bake's
// working targets, the grid meshes of the chunk parts, and the draw data of
// one chunk part.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <shared_mutex>
#include <span>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/resources/crResourceRequest.h"
#include "BT/shaders/btPipelineState.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/terrain/btTerrainRender.h"
#include "MOR/core/crDebug.h"
#include "VEX/world/geTerrainTextures.h"

namespace BT {

namespace {

// For a buffer the first extent is the size in bytes and the second the stride of an element.
// Without a device the result is empty, which TerrainUploadBuffer accepts.
MOR::RCPtr<GFXResource> SetupCreateBuffer(uint32_t flags, EDataFormat format, uint32_t size, uint32_t stride)
{
	RenderDevice* device = g_RenderDevice.load();
	if (!device)
		return {};
	GFXResourceDesc desc;
	desc.Init(kResourceBuffer);
	desc.m_flags = flags;
	desc.m_format = format;
	desc.m_extent[0] = size;
	desc.m_extent[1] = stride;
	return device->CreateResource(desc);
}

} // namespace

// The four extents are width, height, slices and mips, in that order. A zero width or height gives
// an empty pointer, as does a missing device, so callers have to cope with a texture that is not
// there.
MOR::RCPtr<GFXResource> TerrainCreateTexture(uint32_t flags, EDataFormat format, uint32_t width, uint32_t height,
											 uint32_t slices, uint32_t mips)
{
	RenderDevice* device = g_RenderDevice.load();
	if (!device || width == 0 || height == 0)
		return {};
	GFXResourceDesc desc;
	desc.Init(kResourceTexture2D);
	desc.m_flags = flags;
	desc.m_format = format;
	desc.m_extent[0] = width;
	desc.m_extent[1] = height;
	desc.m_extent[2] = slices;
	desc.m_extent[3] = mips;
	return device->CreateResource(desc);
}

// Queues an upload of size bytes to the start of the buffer. The bytes are copied into the mapped
// memory before the call returns, so a caller may pass a local array. An empty buffer, a queue
// without a graph or a size of 0 makes it do nothing.
void TerrainUploadBuffer(TSubmissionQueue& queue, GFXResource* buffer, const void* bytes, size_t size)
{
	if (!buffer || !queue.m_graph || size == 0)
		return;
	MOR::RCPtr<TUploadPass> upload(static_cast<TUploadPass*>(queue.m_graph->CreateUploadPass(kQueueGraphics)));
	void* mapped = nullptr;
	// The pass is added only once it has been filled; when the mapping fails it is let go and the
	// buffer keeps its old content.
	if (upload->BeginBufferUpload(buffer, 0, 0, uint32_t(size), &mapped) != S_OK || !mapped)
		return;
	std::memcpy(mapped, bytes, size);
	upload->EndUpload();
	queue.AddPass(MOR::RCPtr<TRenderPass>(upload.get()));
}

// Counts mips down to a smallest level of 64 texels for powers of two: 128 gives 2, 256 gives 3
// and 512 gives 4. Only the factors of two count, so 384 = 3 x 128 also gives 2, and a size not
// divisible by 128 gets a single level.
int32_t TerrainChunkMipCount(int32_t chunkSize)
{
	const int32_t tz = chunkSize > 0 ? std::countr_zero(uint32_t(chunkSize)) : 0;
	return tz >= 7 ? tz - 5 : 1;
}

// Size in cells of a node whose chunk shows the materials texel for texel. Chunks of 512 with
// materials of 256 fit two repeats, so a tile of 4 cells gives 8; materials of 1024 fit half of
// one and give 2. The floor of 1 matters for fine materials, where the division can reach 0.
int32_t TerrainMinNodeSize(int32_t smallestTile, int32_t chunkSize, int32_t materialWidth)
{
	// Without material textures a texel of the chunk stands for a texel of
	// the materials.
	const int32_t b = materialWidth > 0 ? materialWidth : chunkSize;
	const int32_t size = b <= chunkSize ? (chunkSize / b) * smallestTile : smallestTile / std::max(1, b / chunkSize);
	return std::max(1, size);
}

// Fills one table of 1120 words: 32 expanded 5-bit codes, 64 expanded 6-bit codes, then four
// blocks of 256 words with the two endpoint codes for each 8-bit value, first in 5 and then in 6
// bits. The offsets are a layout that the reader in the shader shares.
void FillBCEndpointTable(uint32_t (&table)[kBCEndpointTableSize / 4])
{
	uint32_t* expand5 = table;
	uint32_t* expand6 = table + 32;
	// The top bits are repeated at the bottom so that the largest code reaches 255: for 5 bits, 31
	// gives 248 | 7 = 255 and 16 gives 128 | 4 = 132.
	for (uint32_t i = 0; i < 32; ++i)
		expand5[i] = (i << 3) | (i >> 2);
	for (uint32_t i = 0; i < 64; ++i)
		expand6[i] = (i << 2) | (i >> 4);
	// Searches all code pairs for the one whose mix of two thirds a and one third b comes closest
	// to v, which is how BC1 forms an inner colour. For v = 4 in 5 bits, a = 1 and b = 0 expand to
	// 8 and 0 and mix to 5, an error of 1, and no pair does better.
	const auto match = [](const uint32_t* expand, int32_t codes, uint32_t* outA, uint32_t* outB) {
		for (int32_t v = 0; v < 256; ++v) {
			// The pair (0, 0) is tried first with an error of v, at most 255, so a start of 256
			// makes sure that each value gets a pair.
			int32_t best = 256;
			for (int32_t b = 0; b < codes; ++b)
				for (int32_t a = 0; a < codes; ++a) {
					const int32_t ea = int32_t(expand[a]), eb = int32_t(expand[b]);
					// The second term adds 3 percent of the distance between the endpoints, so
					// among near equals the closer pair wins. In whole numbers it is 0 up to a
					// distance of 33 and 1 from 34.
					const int32_t error = std::abs((eb + 2 * ea) / 3 - v) + (3 * std::abs(ea - eb)) / 100;
					// The strict comparison keeps the first pair found on a tie, which makes the
					// table the same on each run.
					if (error < best) {
						best = error;
						outA[v] = uint32_t(a);
						outB[v] = uint32_t(b);
					}
				}
		}
	};
	match(expand5, 32, table + 96, table + 352);
	match(expand6, 64, table + 608, table + 864);
}

// Builds the grid of n x n steps with one extra ring around it, so the coordinates run from -1 to
// n + 1 and a side has n + 3 vertices. Level 0 has 67 x 67 = 4489 of them and level 6 has 4 x 4.
std::vector<float> TerrainRenderer::GridVertices(int32_t lod, int64_t skirtDepth)
{
	const int32_t n = 64 >> lod, side = n + 3;
	// The depth setting is in thousandths and grows with the vertices on a side: a setting of 10
	// gives 0.67 at level 0.
	const float skirt = float(double(skirtDepth) * 0.001 * double(side));
	std::vector<float> out;
	out.reserve(size_t(side) * size_t(side) * 3);
	for (int32_t v = -1; v <= n + 1; ++v)
		for (int32_t u = -1; u <= n + 1; ++u) {
			// Only the outer ring carries the skirt value in its third component. The inner
			// vertices have 0 there.
			const bool border = u == -1 || v == -1 || u == n + 1 || v == n + 1;
			out.push_back(float(u));
			out.push_back(float(v));
			out.push_back(border ? skirt : 0.0f);
		}
	return out;
}

// Two triangles for each of the (n + 2) x (n + 2) squares, the ring included. The vertices have to
// be in the row order of GridVertices.
std::vector<uint16_t> TerrainRenderer::GridIndices(int32_t lod)
{
	const int32_t n = 64 >> lod, side = n + 3;
	std::vector<uint16_t> out;
	out.reserve(size_t(n + 2) * size_t(n + 2) * 6);
	for (int32_t k = 0; k <= n + 1; ++k)
		for (int32_t l = 0; l <= n + 1; ++l) {
			const int32_t a = k * side + l;
			// a + n + 3 is the vertex one row on and a + n + 4 the one after it. At level 0 the
			// first square gives 0, 1, 68 and 0, 68, 67. The largest index there is 4488, which
			// fits 16 bits.
			for (int32_t index : {a, a + 1, a + n + 4, a, a + n + 4, a + n + 3})
				out.push_back(uint16_t(index));
		}
	return out;
}

// Turns the terrain types into shader records in the same order, so a type's number is its
// record's index. On the way it gathers what the sizes need: the smallest tile, the inside mask
// and the splat margin. DeriveNodeSizes therefore has to run after it.
std::vector<TMaterialParams> TerrainRenderer::BuildMaterialParams(std::span<const VEX::TerrainType* const> types)
{
	const int32_t count = int32_t(types.size());
	std::vector<TMaterialParams> params(types.size());
	float maxBlur = 0;
	std::fill(std::begin(m_sizes.m_insideMask), std::end(m_sizes.m_insideMask), 0u);
	for (int32_t i = 0; i < count; ++i) {
		const VEX::TerrainType& type = *types[size_t(i)];
		TMaterialParams& p = params[size_t(i)];
		p.m_color[0] = type.m_red;
		p.m_color[1] = type.m_green;
		p.m_color[2] = type.m_blue;
		p.m_blurRadius = type.m_blurRadius;
		p.m_factors[0] = type.m_factor1;
		p.m_factors[1] = type.m_factor2;
		p.m_offset[0] = type.m_offsetX;
		p.m_offset[1] = type.m_offsetY;
		p.m_size = type.m_size;
		const float radians = type.m_rotation * std::numbers::pi_v<float> / 180.0f;
		p.m_sinRotation = std::sin(radians);
		p.m_cosRotation = std::cos(radians);
		// The slice is the name's position in m_uniqueMaterials, so that list must be filled
		// before and keep the order of the material array's slices. A name not in the list gets
		// the list's length.
		const auto slice = std::find(m_uniqueMaterials.begin(), m_uniqueMaterials.end(), type.m_materialName);
		p.m_materialSlice = int32_t(slice - m_uniqueMaterials.begin());
		maxBlur = std::max(maxBlur, type.m_blurRadius);
		m_sizes.m_smallestTile = std::min(m_sizes.m_smallestTile, type.m_size + 2.0f);
		// One bit for each of the first 256 types: type 37 sets bit 5 of word 1. The bound keeps
		// the write within the mask's words.
		if (type.m_inside && i < 256)
			m_sizes.m_insideMask[i >> 5] |= 1u << (i & 31);
	}
	// The widest blur rounded up, plus two: a radius of 2.3 gives 3 + 2 = 5.
	m_sizes.m_splatMargin = std::ceil(maxBlur) + 2.0f;
	m_typeCount = count;
	return params;
}

// Derives the sizes and makes the resources, in an order that matters: the chunk size sets the mip
// count, both size the targets, and the material records come before the node sizes. It may run
// again with new settings; old resources then pass through Drop, so frames in flight can still use
// them.
void TerrainRenderer::Setup(TSubmissionQueue& queue)
{
	// The list of materials has to exist before BuildMaterialParams looks up slices in it. A
	// rebuild finds it filled and does not load again.
	if (m_uniqueMaterials.empty())
		ReloadMaterialTextures();

	TR_ChunkSize.m_changed = false;
	const int32_t t = int32_t(std::clamp<int64_t>(TR_ChunkSize.m_value, kMinChunkSize, kMaxChunkSize));
	if (t != TR_ChunkSize.m_value)
		MOR::LogDebug.Print("bt.TR_ChunkSize %lld is out of range: the terrain uses chunks of %d texels",
							static_cast<long long>(TR_ChunkSize.m_value), t);
	m_sizes.m_chunkSize = t;
	m_sizes.m_mipCount = TerrainChunkMipCount(t);
	// This many texels at the top level make four in the last one, the width of a BC block. With 3
	// mips it is 4 << 2 = 16, and 16 >> 2 is 4 again.
	m_sizes.m_alignment = 4 << (m_sizes.m_mipCount - 1);

	// The chunk index is 8 bits wide and 255 means no chunk.
	int64_t poolSize = TR_MaxChunks.m_value;
	if (poolSize > kMaxPoolChunks || poolSize < 2) {
		const int64_t clamped = std::clamp<int64_t>(poolSize, 2, kMaxPoolChunks);
		MOR::LogDebug.Print("bt.TR_MaxChunks %lld is out of range: the terrain uses %lld chunks",
							static_cast<long long>(poolSize), static_cast<long long>(clamped));
		// Unlike the chunk size, the clamped value is written back to the setting.
		TR_MaxChunks.m_value = poolSize = clamped;
	}
	// The pool is rebuilt only when its size changes. The chunks are cleared before the resize, as
	// a resize alone would keep the old ones with their state; each then gets its place in the
	// pool as its index, which is also its slice in the layer arrays.
	if (m_chunks.size() != size_t(poolSize)) {
		m_splats.clear();
		m_chunks.clear();
		m_chunks.resize(size_t(poolSize));
		for (size_t i = 0; i < m_chunks.size(); ++i)
			m_chunks[i].m_index = uint8_t(i);
	}
	const int64_t rows = std::clamp<int64_t>(TR_TerrainTreeRows.m_value, 1, 16);
	// Room for one request for each of the tree's rows x rows roots and one for each chunk: 4 rows
	// and a pool of 200 reserve 216.
	m_requests.Reserve(size_t(rows * rows + poolSize));

	for (TTerrainTextureRecord& layer : m_chunkLayers)
		Drop(layer.m_texture);
	Drop(m_materialParamBuffer);
	Drop(m_materialMaskArray);
	Drop(m_bcEndpointTable);
	for (MOR::RCPtr<GFXResource>& target : m_splatTargets)
		Drop(target);
	for (TTerrainTextureRecord& temp : m_bakeTemps)
		Drop(temp.m_texture);
	Drop(m_materialPlaceholder);
	Drop(m_quadIndexBuffer);
	// The dropped resources are handed over as one group before the new ones are made.
	RetireDropped();
	// Each layer is an array with one slice for each chunk of the pool, so its memory grows with
	// both settings: doubling the chunk size takes four times as much.
	for (TTerrainTextureRecord& layer : m_chunkLayers)
		layer.m_texture =
			TerrainCreateTexture(GFXResourceFlagPersistent | GFXResourceFlagUsageSRV, layer.m_format, uint32_t(t),
								 uint32_t(t), uint32_t(poolSize), uint32_t(m_sizes.m_mipCount));

	std::vector<const VEX::TerrainType*> types;
	for (int32_t i = 0; i < VEX::TerrainTextures::Count(); ++i)
		types.push_back(&VEX::TerrainTextures::GetType(i));
	const std::vector<TMaterialParams> params = BuildMaterialParams(types);
	m_materialParamBuffer = SetupCreateBuffer(GFXResourceFlagPersistent | GFXResourceFlagUsageCBV, MOR::fmt_invalid,
											  uint32_t(params.size() * sizeof(TMaterialParams)), 0);
	TerrainUploadBuffer(queue, m_materialParamBuffer.get(), params.data(), params.size() * sizeof(TMaterialParams));

	// The texel count of a chunk, 65536 for a size of 256. The walk and the chunk table compare a
	// chunk's priority with it to decide whether its children take over.
	m_sizes.m_threshold = float(t) * float(t);

	RenderDevice* device = g_RenderDevice.load();
	// Both low bits of the format's caps must be set. The flags 52 are 20 plus 32, so the two
	// cases differ in a single flag.
	const bool typedUav = device && (device->m_formatCaps[MOR::fmt_unorm8_c1] & 3) == 3;
	m_materialMaskArray = TerrainCreateTexture(typedUav ? 52 : 20, MOR::fmt_unorm8_c1, uint32_t(t), uint32_t(t),
											 uint32_t(std::max(1, m_typeCount)), 1);

	// DeriveNodeSizes reads the chunk size and the smallest tile, both known only from here on.
	DeriveNodeSizes();
	CreateBakeTargets();

	uint32_t table[kBCEndpointTableSize / 4];
	FillBCEndpointTable(table);
	m_bcEndpointTable = SetupCreateBuffer(GFXResourceFlagPersistent | GFXResourceFlagUsageCBV, MOR::fmt_invalid,
										  uint32_t(kBCEndpointTableSize), 0);
	TerrainUploadBuffer(queue, m_bcEndpointTable.get(), table, sizeof table);

	// A bake starts its rectangles by a copy on the GPU from one of these,
	// not by an upload with a staging buffer of its own.
	for (int32_t whole = 0; whole < 2; ++whole) {
		std::array<int32_t, kMaterialRectBytes / 4> rects;
		const int32_t low = whole ? -100000 : 100000;
		// Each rectangle is four numbers, the low corner and then the high one. The first start is
		// turned inside out, from 100000 to -100000, so taking minimum and maximum with any point
		// within that range yields the point itself. The second spans -100000 to 100000 and covers
		// everything in it.
		for (size_t i = 0; i < rects.size(); i += 4)
			rects[i] = rects[i + 1] = low, rects[i + 2] = rects[i + 3] = -low;
		m_materialRectStarts[whole] = SetupCreateBuffer(GFXResourceFlagPersistent | GFXResourceFlagUsageSRV,
														MOR::fmt_invalid, kMaterialRectBytes, 16);
		TerrainUploadBuffer(queue, m_materialRectStarts[whole].get(), rects.data(), sizeof rects);
	}

	CreateGridIndexBuffers(queue);
	CreateGridVertexBuffers(queue);
	CreateOverlayDefault(queue);
	CreatePrograms();

	if (TR_ForceReloadNoTextures.m_value != 0) {
		// The request is put back to 0 once served, so setting it once leads to one reload.
		TR_ForceReloadNoTextures.m_value = 0;
		TR_ForceReloadNoTextures.Touch();
	}
}

void TerrainRenderer::DeriveNodeSizes()
{
	// The smallest tile becomes a power of two; without types there is no
	// tile, and only bt.ForcedMinNodeSize gives the renderer a node size.
	int32_t minNodeSize = 0;
	if (m_sizes.m_smallestTile < float(1 << 30)) {
		const int32_t whole = std::max(1, int32_t(m_sizes.m_smallestTile));
		// Rounds down to a power of two: a smallest tile of 6.5 becomes 6 and then 4.
		m_sizes.m_smallestTile = float(std::bit_floor(uint32_t(whole)));
		minNodeSize = TerrainMinNodeSize(int32_t(m_sizes.m_smallestTile), m_sizes.m_chunkSize, m_materialWidth);
	}
	// A forced size other than 0 overrides the derived one, with or without terrain types.
	if (ForcedMinNodeSize.m_value != 0)
		minNodeSize = int32_t(std::clamp<int64_t>(ForcedMinNodeSize.m_value, 1, 1 << 16));
	m_sizes.m_minNodeSize = minNodeSize;
	// Detailed decals halve the leaf, so a node size of 8 gives leaves of 4, but it does not fall
	// below 1. A node size of 0 stays 0 and means that no size is known.
	m_sizes.m_leafSize =
		minNodeSize <= 0 ? 0 : TR_UseDetailedTerrainDecals.m_value ? std::max(1, minNodeSize / 2) : minNodeSize;
	m_sizes.m_decay = float(TR_ChunkDetoriationCoef.m_value) / 100.0f;
}

void TerrainRenderer::CreateBakeTargets()
{
	const uint32_t t = uint32_t(m_sizes.m_chunkSize), mips = uint32_t(m_sizes.m_mipCount);
	// The middle target is sRGB and the other two are linear. The order is the index by which the
	// bake addresses them.
	static constexpr EDataFormat kSplatFormats[3] = {MOR::fmt_unorm8_c4, MOR::fmt_srgb8_c4, MOR::fmt_unorm8_c4};
	for (int32_t i = 0; i < 3; ++i)
		m_splatTargets[i] = TerrainCreateTexture(
			GFXResourceFlagGenerateMips | GFXResourceFlagUsageRTV | GFXResourceFlagUsageSRV, kSplatFormats[i], t, t, 1,
			mips);
	// A quarter of the chunk on each side gives one texel for each block of 4 x 4. The mip count
	// is the chunk's, so each level matches a level of the layers: 64, 32 and 16 for 256, 128 and
	// 64.
	for (TTerrainTextureRecord& temp : m_bakeTemps)
		temp.m_texture = TerrainCreateTexture(GFXResourceFlagUsageUAV, temp.m_format, std::max(1u, t / 4),
											  std::max(1u, t / 4), 1, mips);
	// The stride of 16 bytes is one rectangle of four 32-bit numbers, as in the two start buffers
	// that are copied into it.
	m_materialRectBuffer =
		SetupCreateBuffer(GFXResourceFlagUsageSRV | GFXResourceFlagUsageUAV, MOR::fmt_invalid, kMaterialRectBytes, 16);
	m_materialPlaceholder = TerrainCreateTexture(GFXResourceFlagPersistent | GFXResourceFlagUsageSRV,
												 MOR::fmt_unorm8_c4, 1, 1, 1, 1);
}

void TerrainRenderer::CreateGridIndexBuffers(TSubmissionQueue& queue)
{
	// Level 0 stands for the whole set, since the levels are made and dropped together.
	if (!m_gridIndexBuffers[0])
		for (int32_t lod = 0; lod < kTerrainGridLods; ++lod) {
			const std::vector<uint16_t> indices = GridIndices(lod);
			const size_t bytes = indices.size() * sizeof(uint16_t);
			m_gridIndexBuffers[lod] = SetupCreateBuffer(GFXResourceFlagPersistent | GFXResourceFlagUsageIBV,
														MOR::fmt_uint16_c1, uint32_t(bytes), sizeof(uint16_t));
			TerrainUploadBuffer(queue, m_gridIndexBuffers[lod].get(), indices.data(), bytes);
		}
	// Every setup lets the bakes' quad go, while the grid's buffers last
	// until the bake targets go: a rebuild keeps those and makes the quad
	// again. Without it a bake's draws would take whatever index buffer the
	// list had bound last.
	if (m_quadIndexBuffer)
		return;
	static constexpr uint16_t kQuad[4] = {0, 1, 2, 3};
	m_quadIndexBuffer = SetupCreateBuffer(GFXResourceFlagPersistent | GFXResourceFlagUsageIBV, MOR::fmt_uint16_c1,
										  sizeof kQuad, sizeof(uint16_t));
	TerrainUploadBuffer(queue, m_quadIndexBuffer.get(), kQuad, sizeof kQuad);
}

void TerrainRenderer::CreateGridVertexBuffers(TSubmissionQueue& queue)
{
	// The skirt is written into the vertices, so a changed TR_SkirtDepth shows only after
	// ReleaseBakeTargets has dropped these buffers and they are made again.
	if (m_gridVertexBuffers[0])
		return;
	for (int32_t lod = 0; lod < kTerrainGridLods; ++lod) {
		const std::vector<float> vertices = GridVertices(lod, TR_SkirtDepth.m_value);
		const size_t bytes = vertices.size() * sizeof(float);
		m_gridVertexCounts[lod] = int32_t(vertices.size() / 3);
		m_gridVertexBuffers[lod] = SetupCreateBuffer(GFXResourceFlagPersistent | GFXResourceFlagUsageVBV,
													 MOR::fmt_invalid, uint32_t(bytes), 3 * sizeof(float));
		TerrainUploadBuffer(queue, m_gridVertexBuffers[lod].get(), vertices.data(), bytes);
	}
}

void TerrainRenderer::CreateOverlayDefault(TSubmissionQueue& queue)
{
	// Without a graph the texture is not created either. It would otherwise count as done and
	// never receive its texel, while this way the next setup tries again.
	if (m_overlayDefault || !queue.m_graph)
		return;
	m_overlayDefault =
		TerrainCreateTexture(GFXResourceFlagPersistent | GFXResourceFlagUsageSRV, MOR::fmt_unorm8_c4, 1, 1, 1, 1);
	if (!m_overlayDefault)
		return;
	MOR::RCPtr<TUploadPass> upload(static_cast<TUploadPass*>(queue.m_graph->CreateUploadPass(kQueueGraphics)));
	static constexpr uint8_t kClear[4] = {};
	if (upload && upload->UploadTexture(m_overlayDefault.get(), 0, 0, 0, 1, 1, kClear, 4) == S_OK)
		queue.AddPass(MOR::RCPtr<TRenderPass>(upload.get()));
}

// Lets a resource go without freeing it: the reference moves to m_retired, where RetireDropped
// picks it up, and the caller's pointer is empty afterwards. An empty pointer adds nothing, so
// dropping twice does no harm.
void TerrainRenderer::Drop(MOR::RCPtr<GFXResource>& resource)
{
	if (resource)
		m_retired.push_back(std::move(resource));
	resource.reset();
}

namespace {
// The resources a terrain renderer let go, held for the frames in flight.
struct RetiredTerrainResources final : DeferredObject {
	std::vector<MOR::RCPtr<GFXResource>> m_resources;
};
} // namespace

// Hands all dropped resources to the graph, to be deleted once the frames that may use them are
// done. With nothing dropped it returns without creating an object.
void TerrainRenderer::RetireDropped()
{
	if (m_retired.empty())
		return;
	RenderDevice* device = g_RenderDevice.load();
	// Without a graph there is no one to wait for the frames, so the references are released at
	// once.
	if (!device || !device->m_graph) {
		m_retired.clear();
		return;
	}
	auto retired = std::make_unique<RetiredTerrainResources>();
	retired->m_resources.swap(m_retired);
	// The frame now being collected counts as the last user, because passes already recorded in it
	// may refer to these resources. The graph takes over the object with the release below.
	retired->m_lastUsedFrame = device->m_graph->CollectingFrameNumber();
	device->m_graph->DeferDelete(retired.release());
}

// Drops what the bakes and the grid draws share. The emptied pointers are also what tells the next
// setup to make the grid buffers and the overlay default again.
void TerrainRenderer::ReleaseBakeTargets()
{
	Drop(m_overlayDefault);
	for (MOR::RCPtr<GFXResource>& target : m_splatTargets)
		Drop(target);
	for (TTerrainTextureRecord& temp : m_bakeTemps)
		Drop(temp.m_texture);
	Drop(m_materialRectBuffer);
	for (MOR::RCPtr<GFXResource>& start : m_materialRectStarts)
		Drop(start);
	Drop(m_materialPlaceholder);
	for (int32_t lod = 0; lod < kTerrainGridLods; ++lod) {
		Drop(m_gridVertexBuffers[lod]);
		Drop(m_gridIndexBuffers[lod]);
		m_gridVertexCounts[lod] = 0;
	}
	Drop(m_quadIndexBuffer);
	Drop(m_materialMaskArray);
	RetireDropped();
}

// Called with false it drops the layers, the material records and the endpoint table, and keeps
// the bake targets and materials. With true everything made by Setup goes, and the cleared
// material list makes the next Setup load it again.
void TerrainRenderer::ReleaseResources(bool all)
{
	for (TTerrainTextureRecord& layer : m_chunkLayers)
		Drop(layer.m_texture);
	if (all) {
		ReleaseBakeTargets();
		// The material arrays survive rebuilds; at the end they go with
		// the device, and the next setup lists the materials again. The
		// batch's start reads the lists: it is waited for first.
		if (m_batch)
			MOR::TRequestsBatch::Delete(m_batch);
		for (TTerrainTextureRecord& record : m_materialArrays)
			Drop(record.m_texture);
		m_uniqueMaterials.clear();
		m_loadedMaterials.clear();
		m_heldMaterials.clear();
	}
	Drop(m_materialParamBuffer);
	Drop(m_bcEndpointTable);
	std::fill(std::begin(m_sizes.m_insideMask), std::end(m_sizes.m_insideMask), 0u);
	RetireDropped();
}

// Fills the draw data for an area of s x s cells at (x, y) on a terrain n cells wide. From 64
// cells on, the full grid is stretched; below that a coarser level gives one step for each cell:
// 32 uses level 1 and 1 uses level 6. Sizes below 64 should be powers of two, for which the counts
// match GridIndices.
void TerrainRenderOp::SetupPart(TChunk* chunk, int32_t x, int32_t y, int32_t s, int32_t n, uint8_t index)
{
	m_chunk = chunk;
	if (s >= 64) {
		m_lod = 0;
		m_indexCount = 66 * 66 * 6;
		m_gridStep = 67;
	} else {
		m_lod = std::bit_width(uint32_t(64 / std::max(1, s))) - 1;
		m_indexCount = (s + 2) * (s + 2) * 6;
		// m_gridStep is the number of vertices on a side with the ring included, so the steps
		// across the area are three fewer.
		m_gridStep = s + 3;
	}
	m_invN = n > 0 ? 1.0f / float(n) : 0.0f;
	const TerrainRenderer* renderer = chunk && chunk->m_root ? chunk->m_root->m_renderer : nullptr;
	const float m = renderer ? renderer->m_metresPerCell : 0.0f;
	// Cells for each grid step: an area of 256 gives 256 / 64 = 4, and any area up to 64 gives 1.
	const float step = float(s) / float(m_gridStep - 3);
	for (auto& row : m_transform)
		std::fill(std::begin(row), std::end(row), 0.0f);
	// Row-major, with the offset in the fourth column. Grid coordinate 0 lands on cell x and the
	// last inner one on cell x + s, both in metres; the ring lies one step outside.
	m_transform[0][0] = m * step;
	m_transform[0][3] = m * float(x);
	m_transform[1][1] = m * step;
	m_transform[1][3] = m * float(y);
	// Heights are in steps of 0.002 metres, the unit that RenderOpPartDistance uses as well.
	m_transform[2][2] = 0.002f;
	m_transform[3][3] = 1.0f;
	m_origin[0] = float(x);
	m_origin[1] = float(y);
	m_invStepCount = 1.0f / float(m_gridStep - 1);
	m_cellsPerStep = step;
	m_metresPerCell = m;
	m_chunkIndex = index;

	// Puts the variants in the order SubmitMain expects: plain, with motion, depth-only, with the
	// overlay. The pointers are copied, so a part keeps them until it is set up again and has to
	// be set up after CreatePrograms.
	static constexpr uint32_t kPartVariants[4] = {0, 4, 1, 2};
	for (int32_t i = 0; i < 4; ++i)
		m_programs[i] = renderer ? renderer->m_terrainPrograms[kPartVariants[i]] : nullptr;
	// Cleared before the early return, so a part set up without a shader cache holds no old
	// program and is skipped by the depth walk.
	m_shadowProgram = nullptr;
	RenderDevice* device = g_RenderDevice.load();
	ShaderCache* cache = device ? device->m_shaderCache : nullptr;
	if (!cache)
		return;
	ProgramKey key;
	TerrainVariant(TerrainShaderFlags, 1, key.flags);
	key.defines = TerrainDefines();
	key.name = MOR::StrID(TerrainShaderFlags.m_effect);
	// The depth state word keeps its parts unset and carries the depth format
	// of the shadow maps this program draws into (sun cascades, light atlas).
	RenderStateKey state;
	state.depthFormat = uint8_t(MOR::fmt_unorm16_c1);
	m_shadowProgram = cache->GetProgram(key, state);
}

} // namespace BT
