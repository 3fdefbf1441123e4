/*
 * Builds the textures and static geometry that billboards are drawn with and keeps them in one
 * shared BillboardResources. LoadBillboardTextures makes one texture array per atlas kind, gives
 * each entity name a slice and queues the files that fill it, while CreateBillboardGeometry
 * creates and uploads the vertex and index buffers. A second border array takes its content from a
 * setting instead of files, through a fill that is delayed until a queue is at hand. A static
 * object at the end hooks the loading and release functions into g_FrameFeatures.
 */
#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btExecDelayed.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/lighting/btBillboards.h"
#include "BT/resources/crResource.h"
#include "BT/resources/crResourceRequest.h"
#include "BT/resources/reTexture.h"

namespace BT {

// Entry k belongs to entry k of kBbAtlasFormats and of m_atlases, so a change of order has to be
// made in all three.
const char* const kBillboardAtlasSuffixes[kBillboardAtlasCount] = {"_bc.dds", "_rt.dds", "_nm.dds", "_siao.dds",
																	"_dep.dds"};
// The last two numbers follow from the first two as (x + 1) / 2 and (1 - y) / 2: corner (-1, -1)
// gives (0, 1) and the centre gives (0.5, 0.5).
const float kBillboardVertices[5][4] = {{1, 1, 1, 0}, {-1, 1, 0, 0}, {1, -1, 1, 1}, {-1, -1, 0, 1}, {0, 0, 0.5f, 0.5f}};
// Four triangles around the centre vertex 4.
const uint16_t kBillboardFanIndices[12] = {0, 4, 1, 1, 4, 3, 3, 4, 2, 2, 4, 0};
// Two triangles that share the diagonal from vertex 0 to vertex 3; the centre vertex 4 is not
// used.
const uint16_t kBillboardQuadIndices[6] = {0, 1, 3, 3, 2, 0};

namespace {

BillboardResources s_bbResources;

constexpr MOR::EDataFormat kBbAtlasFormats[kBillboardAtlasCount] = {
	MOR::EDataFormat(75), MOR::EDataFormat(69), MOR::EDataFormat(69), MOR::EDataFormat(69), MOR::EDataFormat(68)};
constexpr MOR::EDataFormat kBbBorderFormat = MOR::EDataFormat(39);
constexpr char kBbBorderSuffix[] = "_bor.dds";

MOR::RCPtr<GFXResource> BbTextureArray(RenderDevice& device, MOR::EDataFormat format, uint32_t side, uint32_t slices,
									   uint32_t levels)
{
	GFXResourceDesc desc;
	desc.Init(kResourceTexture2D);
	desc.m_flags = GFXResourceFlagPersistent | GFXResourceFlagUsageSRV;
	desc.m_format = format;
	desc.m_extent[0] = side;
	desc.m_extent[1] = side;
	desc.m_extent[2] = slices;
	desc.m_extent[3] = levels;
	return device.CreateResource(desc);
}

// Queues the file of path for the region of texture in the batch; a path
// that names no resource is skipped.
void BbRequest(MOR::TRequestsBatch& batch, const std::string& path, const MOR::RCPtr<GFXResource>& texture,
			   const MOR::TTextureLoadParams& params)
{
	if (!texture)
		return;
	MOR::ResourceManager& manager = MOR::GetResourceManager();
	const MOR::HResourceID id = manager.GetResourceID(path.c_str());
	if (!id)
		return;
	MOR::ResourceEntry* entry = manager.GetEntry(id, true);
	if (!entry)
		return;
	MOR::RCPtr<MOR::IResourceManagerRequest> request =
		TTextureResourceLoader::CreateTextureDataRequest(*entry, texture, params);
	if (!request)
		return;
	// Reached only once a request exists, so a file skipped above adds no completion for the batch
	// to count.
	request->AddCompletionCallback(batch.CountCompletion());
	batch.m_requests.push_back(std::move(request));
}

GFXResource* BbGeometryBuffer(RenderDevice& device, MOR::RCPtr<GFXResource>& slot, uint32_t flags, const void* bytes,
							  uint32_t size, TSubmissionQueue& queue)
{
	slot.reset();
	GFXResourceDesc desc;
	desc.Init(kResourceBuffer);
	desc.m_flags = flags;
	desc.m_extent[0] = size;
	slot = device.CreateResource(desc);
	// Without a graph the buffer still exists in its slot, but no pass is queued to write its
	// bytes.
	if (!slot || !queue.m_graph)
		return slot.get();
	MOR::RCPtr<TRenderPass> made(queue.m_graph->CreateUploadPass(kQueueGraphics));
	static_cast<TUploadPass*>(made.get())->UploadBytes(slot.get(), 6, 0, size, bytes);
	queue.AddPass(std::move(made));
	return slot.get();
}

// A negative value means that there is nothing to force. The fill needs a submission queue, which
// neither the loader nor the setting callback has, so it is delayed. The lambda carries only the
// number: the border texture is looked up when it runs, so one replaced or released in the
// meantime is handled.
void BbScheduleForcedBorders(int64_t value)
{
	if (!s_bbResources.m_borders[1] || value < 0)
		return;
	const float level = float(value);
	ExecDelayed([level](TSubmissionQueue* queue) { FillForcedBillboardBorders(level, queue); });
}

} // namespace

BillboardResources& GetBillboardResources() { return s_bbResources; }

BillboardAtlasShape BillboardAtlasShapeNow()
{
	BillboardAtlasShape shape;
	// A cell of 256 texels has bit_width(257) = 9 levels. With a reduction of 2 and a grid width
	// of 8 the atlas side is 64 * 8 = 512 with 7 levels. The "| 1" gives a size of 0 one level,
	// which keeps the upper bound of the reduction from going below 0.
	const int64_t size = std::clamp<int64_t>(BillboardScreenshotSize.m_value, 0, 1 << 16);
	// No more levels skipped than the cell has.
	const int64_t full = int64_t(std::bit_width(uint64_t(size | 1)));
	const int64_t reduction = std::clamp<int64_t>(BillboardMaterialQualityReductionLevel.m_value, 0, full - 1);
	const int64_t grid = std::clamp<int64_t>(BillboardScreenshotGridWidth.m_value, 0, 1 << 8);
	shape.reduction = uint32_t(reduction);
	shape.side = uint32_t((size >> reduction) * grid);
	shape.levels = uint32_t(full - reduction);
	return shape;
}

void LoadBillboardTextures(MOR::TRequestsBatch& batch)
{
	if (BillboardEntities.m_value.empty())
		return;
	// The shortened list is written back to the setting, so the setting and the slices agree.
	// Slice numbers are later stored as uint8_t, which the limit has to respect.
	if (BillboardEntities.m_value.size() > kMaxBillboardEntities) {
		std::vector<MOR::StrID> kept(BillboardEntities.m_value.begin(),
									 BillboardEntities.m_value.begin() + kMaxBillboardEntities);
		BillboardEntities.Set(kept);
	}
	RenderDevice* device = g_RenderDevice.load();
	if (!device)
		return;
	const std::vector<MOR::StrID> names = BillboardEntities.m_value;
	const uint32_t slices = uint32_t(names.size());
	const BillboardAtlasShape shape = BillboardAtlasShapeNow();
	for (uint32_t k = 0; k < kBillboardAtlasCount; ++k)
		s_bbResources.m_atlases[k] = BbTextureArray(*device, kBbAtlasFormats[k], shape.side, slices, shape.levels);
	const uint32_t grid = uint32_t(std::clamp<int64_t>(BillboardScreenshotGridWidth.m_value, 1, 1 << 8));
	for (MOR::RCPtr<GFXResource>& border : s_bbResources.m_borders)
		border = BbTextureArray(*device, kBbBorderFormat, grid, slices, 1);
	// Has to follow the creation of the borders: the scheduler stops when m_borders[1] is empty,
	// and the new texture does not hold the forced value yet.
	BbScheduleForcedBorders(BillboardForcedBorders.m_value);

	const std::string& directory = BillboardDirectory.m_value;
	for (uint32_t i = 0; i < slices; ++i) {
		BillboardEntityIndex[names[i].m_id] = uint8_t(i);
		const std::string base = directory + names[i].Text();
		MOR::TTextureLoadParams params;
		params.m_dstSlice = int16_t(i);
		// The skipped levels are left out of the texture as well, so with a reduction of 2 level 2
		// of the file is the first one used.
		params.m_srcLevel = uint8_t(shape.reduction);
		params.m_levels = uint8_t(shape.levels);
		for (uint32_t k = 0; k < kBillboardAtlasCount; ++k)
			BbRequest(batch, base + kBillboardAtlasSuffixes[k], s_bbResources.m_atlases[k], params);
		// Border textures have a single level and are not reduced, so the values set for the
		// atlases are replaced. The params object is made anew for each entity, which keeps this
		// from reaching the next one.
		params.m_srcLevel = 0;
		params.m_levels = 1;
		BbRequest(batch, base + kBbBorderSuffix, s_bbResources.m_borders[0], params);
	}
}

void ReleaseBillboardTextures()
{
	for (MOR::RCPtr<GFXResource>& atlas : s_bbResources.m_atlases)
		atlas.reset();
	for (MOR::RCPtr<GFXResource>& border : s_bbResources.m_borders)
		border.reset();
}

void CreateBillboardGeometry(TSubmissionQueue& queue)
{
	RenderDevice* device = g_RenderDevice.load();
	if (!device)
		return;
	InstallBillboardQueueSetup();
	constexpr uint32_t kIndexFlags = GFXResourceFlagPersistent | GFXResourceFlagUsageIBV;
	BbGeometryBuffer(*device, s_bbResources.m_fanIndices, kIndexFlags, kBillboardFanIndices,
					 sizeof kBillboardFanIndices, queue);
	BbGeometryBuffer(*device, s_bbResources.m_quadIndices, kIndexFlags, kBillboardQuadIndices,
					 sizeof kBillboardQuadIndices, queue);
	BbGeometryBuffer(*device, s_bbResources.m_vertices, GFXResourceFlagPersistent | GFXResourceFlagUsageVBV,
					 kBillboardVertices, sizeof kBillboardVertices, queue);
}

void ReleaseBillboardGeometry()
{
	s_bbResources.m_vertices.reset();
	s_bbResources.m_fanIndices.reset();
	s_bbResources.m_quadIndices.reset();
}

void OnBillboardForcedBordersChanged(VEX::LuaVar* var)
{
	if (auto* value = dynamic_cast<VEX::LuaInt*>(var))
		BbScheduleForcedBorders(value->m_value);
}

void FillForcedBillboardBorders(float value, TSubmissionQueue* queue)
{
	GFXResource* border = s_bbResources.m_borders[1].get();
	if (!border || !queue || !queue->m_graph)
		return;
	// A clear of a texture that is only read by shaders reaches its first
	// slice alone: every slice is written with the value instead.
	const uint32_t side = border->m_desc.m_extent[0], slices = border->m_desc.m_extent[2];
	// The clamp comes before the cast, since a float outside the range of uint8_t has no defined
	// conversion: 300 becomes 255 and 12.7 becomes 12. The same level goes into all four bytes of
	// a texel.
	const uint8_t level = uint8_t(std::clamp(value, 0.0f, 255.0f));
	const std::vector<uint8_t> texels(size_t(side) * side * 4, level);
	for (uint32_t slice = 0; slice < slices; ++slice) {
		MOR::RCPtr<TRenderPass> made(queue->m_graph->CreateUploadPass(kQueueGraphics));
		static_cast<TUploadPass*>(made.get())->UploadTexture(border, 0, 0, 0, slice, side, side, 1, texels.data());
		queue->AddPass(std::move(made));
	}
}

namespace {

// The constructor runs during static initialisation, so the hooks are in place without a call from
// elsewhere.
struct BillboardTextureHooks {
	BillboardTextureHooks()
	{
		FrameFeatures& features = g_FrameFeatures;
		features.m_releaseBillboardTextures = ReleaseBillboardTextures;
		features.m_fillReloadBatch = LoadBillboardTextures;
		features.m_recordReloadedAssets = CreateBillboardGeometry;
		features.m_releaseBillboardResources = [] {
			ReleaseBillboardGeometry();
			ReleaseBillboardTextures();
		};
	}
} s_bbTextureHooks;

} // namespace

} // namespace BT
