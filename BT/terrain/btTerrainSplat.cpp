// The bake of one rectangle of one chunk on the GPU: per-type blend masks
// from the type grid, the blend of the terrain materials into three splat
// targets, the decal objects stamped on top, then block compression of the
// five layers mip by mip into small uint targets whose blocks are copied
// into the chunk's slice of the layer arrays. Nothing comes back to the CPU.
//
// All bakes share the working targets: the submission graph runs their
// queues one after the other.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <shared_mutex>
#include <span>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btSceneInputs.h"
#include "BT/resources/reMesh.h"
#include "BT/resources/reTexture.h"
#include "BT/resources/reVertexLayout.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderProgram.h"
#include "BT/shaders/reMaterial.h"
#include "BT/terrain/btTerrainRender.h"
#include "MOR/core/crHash.h"
#include "MOR/core/crSortAddresses.h"
#include "VEX/entities/geEntity.h"
#include "VEX/entities/geEntityRender.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geMapLock.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/script/luaThreads.h"
#include "VEX/world/geTerrain.h"

namespace BT {

namespace {

constexpr int32_t kMaxChunkMaterials = 500;
constexpr int32_t kSplatTypesPerDraw = 3;
// The slots of the bake's passes in the terrain process (graphics) and
// compute layouts.
constexpr uint32_t kSplatConstantSlots[2] = {0, 1};
constexpr uint32_t kSplatMaskSlot = 2;
constexpr uint32_t kSplatSourceSlot = 3;
constexpr uint32_t kSplatGlobalBufferSlot = 5;
constexpr uint32_t kSplatParamSlot = 6;
constexpr uint32_t kComputeConstantSlot = 0;
constexpr uint32_t kComputeReadSlot = 1;
constexpr uint32_t kComputeWriteSlot = 2;
constexpr uint32_t kComputeBufferSlot = 3;

uint32_t SplatGroups(int64_t extent, uint32_t perGroup)
{
	return uint32_t(std::max<int64_t>(0, (extent + perGroup - 1) / perGroup));
}

constexpr uint32_t kSplatArenaBytes = 8 * 1024;
constexpr uint32_t kSplatArenaAlignment = 256; // of a root constant buffer's address

// A graphics pass over the whole of target 0 (mip 0) with the quad index
// buffer bound.
TGraphicsPass* SplatBeginQuadPass(MOR::RCPtr<TRenderPass>& made, TSubmissionQueue& queue, GFXResource* quad,
								  const TRenderTargetBinding* targets, uint32_t count)
{
	made = MOR::RCPtr<TRenderPass>(queue.m_graph->CreateGraphicsPass());
	auto* pass = static_cast<TGraphicsPass*>(made.get());
	if (!pass)
		return nullptr;
	pass->SetRootSignature(SlotsLayoutTerrainProcess);
	pass->SetIndexBuffer(quad, MOR::fmt_uint16_c1);
	pass->SetTargets(0, pass->AddRenderTargets(targets, count));
	const GFXResource* first = targets[0].m_resource.get();
	TBox box;
	box.m_right = first ? int32_t(first->m_desc.m_extent[0]) : 1;
	box.m_bottom = first ? int32_t(first->m_desc.m_extent[1]) : 1;
	box.m_back = 1;
	pass->SetViewport(box, 0.0f, 1.0f);
	pass->SetScissor(box);
	return pass;
}

void SplatBindConstants(TGraphicsPass* pass, const TSubresourceBinding& binding)
{
	for (uint32_t slot : kSplatConstantSlots)
		pass->SetRootConstantBuffer(slot, binding);
}

// The object's rotation for its axis (thousandths) and angle (arc minutes)
// as three rows of a 3 x 4 matrix.
void SplatRotationRows(const MOR::Point& axis, int32_t angle, float (&rows)[12])
{
	float x = float(axis.x), y = float(axis.y), z = float(axis.z);
	const float length = std::sqrt(x * x + y * y + z * z);
	if (length > 0) {
		x /= length;
		y /= length;
		z /= length;
	} else {
		x = y = 0;
		z = 1;
	}
	const float a = float(angle) * std::numbers::pi_v<float> / 10800.0f;
	const float c = std::cos(a), s = std::sin(a), t = 1 - c;
	const float m[3][3] = {{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
						   {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
						   {t * x * z - s * y, t * y * z + s * x, t * z * z + c}};
	for (int32_t r = 0; r < 3; ++r) {
		for (int32_t k = 0; k < 3; ++k)
			rows[r * 4 + k] = m[r][k];
		rows[r * 4 + 3] = 0;
	}
}

// Whether the decal is drawn as its header stores it: no transition of its
// position, orientation or opacity runs and it hangs on no parent. Most
// decals are, and the getters' chains cost the bake for each of them.
bool DecalAtRest(const VEX::GameObject& object)
{
	using Interp = VEX::ComponentInterpolation;
	const VEX::ComponentAttach* attach = object.GetComponentAttach();
	if (attach && attach->m_parent)
		return false;
	const Interp* interp = object.GetComponentInterpolation();
	if (interp && (interp->m_duration[Interp::Pos] | interp->m_duration[Interp::Angle] |
				   interp->m_duration[Interp::Axis] | interp->m_duration[Interp::Opacity]) != 0)
		return false;
	// A position without z is drawn on the ground.
	const MOR::Point pos = object.GetPos();
	return !pos.IsValid() || pos.IsValidZ();
}

// The decals whose box meets the rectangle, in list order, into out; each
// run of one entity registers its material with the largest texel size of
// its decals, and the walk stops at the first the chunk refuses. Apart from
// the bake, whose size spilled every bound of this loop to the stack.
[[gnu::noinline]] size_t DecalEntries(TerrainRenderer& renderer, TChunk& chunk, const float (&rect)[4], float m,
									  std::span<const TDecalState> decals, TDecalEntry* out)
{
	const int32_t t = renderer.m_sizes.m_chunkSize, s = chunk.m_area.size;
	size_t used = 0;
	float largest = 0;
	const VEX::Entity* entity = decals.front().m_entity;
	const TNode* node = chunk.Node();
	const float scale = 1.0f / (m * 1000.0f);
	// By value, as std::max and std::min compare.
	const auto larger = [](float a, float b) { return a < b ? b : a; };
	const auto smaller = [](float a, float b) { return b < a ? b : a; };
	const float left = rect[0], top = rect[1], right = rect[2], bottom = rect[3];
	const float side = float(s), texels = float(t);
	for (const TDecalState& decal : decals) {
		const VEX::Entity* own = decal.m_entity;
		const float bx0 = float(decal.m_box.min.x) * scale, by0 = float(decal.m_box.min.y) * scale;
		const float bx1 = float(decal.m_box.max.x) * scale, by1 = float(decal.m_box.max.y) * scale;
		const float rel = larger(bx1 - bx0, by1 - by0) / side;
		if (largest != 0 && own != entity) [[unlikely]] {
			if (!renderer.RegisterDecalMaterial(out[used - 1].m_object, node, chunk, uint16_t(std::lround(largest))))
				return used;
			largest = 0;
			entity = own;
		}
		if (larger(bx0, left) > smaller(bx1, right) || larger(by0, top) > smaller(by1, bottom))
			continue;
		largest = larger(largest, texels * rel);
		out[used++] = {const_cast<VEX::GameObject*>(decal.m_object), decal.m_position.z, decal.m_classHash};
	}
	if (largest != 0 && used)
		renderer.RegisterDecalMaterial(out[used - 1].m_object, node, chunk, uint16_t(std::lround(largest)));
	return used;
}

} // namespace

// --- Constants ---------------------------------------------------------------------------------

namespace {
// Only processor memory: the buffers are the graph's to keep.
thread_local std::vector<TSplatConstantArena::TBlock> t_splatArenaBlocks;
} // namespace

TSplatConstantArena::TSplatConstantArena(TSubmissionQueue& queue, uint32_t expected)
	: m_queue(queue), m_first(queue.m_items.size()), m_expected(expected)
{
	// Empty while another arena of the thread has them.
	m_blocks.swap(t_splatArenaBlocks);
	// Places for the upload and its copy, which go before every pass of the
	// bake: filled there, nothing after them moves.
	if (queue.m_graph) {
		m_places = kUploadPlaces;
		queue.m_items.resize(m_first + kUploadPlaces);
	}
}

TSplatConstantArena::~TSplatConstantArena()
{
	Finish();
	if (t_splatArenaBlocks.empty())
		m_blocks.swap(t_splatArenaBlocks);
}

TSubresourceBinding TSplatConstantArena::Add(const void* bytes, uint32_t size)
{
	TSubresourceBinding binding;
	if (void* at = Reserve(size, binding))
		std::memcpy(at, bytes, size);
	return binding;
}

void* TSplatConstantArena::Reserve(uint32_t size, TSubresourceBinding& binding)
{
	const uint32_t step = (size + kSplatArenaAlignment - 1) & ~(kSplatArenaAlignment - 1);
	if (!m_count || m_blocks[m_count - 1].m_used + step > m_blocks[m_count - 1].m_capacity) {
		RenderDevice* device = g_RenderDevice.load();
		if (!device)
			return nullptr;
		if (m_count == m_blocks.size())
			m_blocks.emplace_back();
		TBlock& chunk = m_blocks[m_count++];
		chunk.m_capacity = std::max({step, kSplatArenaBytes, m_count == 1 ? m_expected : 0u});
		chunk.m_used = 0;
		if (chunk.m_room < chunk.m_capacity) {
			chunk.m_bytes.reset(new uint8_t[chunk.m_capacity]);
			chunk.m_room = chunk.m_capacity;
		}
		GFXResourceDesc desc;
		desc.Init(kResourceBuffer);
		desc.m_flags = GFXResourceFlagUsageCBV;
		desc.m_extent[0] = chunk.m_capacity;
		chunk.m_buffer = m_queue.m_graph ? m_queue.m_graph->KeptBuffer(desc) : device->CreateResource(desc);
	}
	TBlock& chunk = m_blocks[m_count - 1];
	if (!chunk.m_buffer)
		return nullptr;
	uint8_t* at = chunk.m_bytes.get() + chunk.m_used;
	std::memset(at, 0, step);
	binding = TSubresourceBinding(chunk.m_buffer, step, chunk.m_used);
	chunk.m_used += step;
	return at;
}

void TSplatConstantArena::Finish()
{
	size_t at = std::min(m_first, m_queue.m_items.size());
	for (size_t i = 0; i < m_count; ++i) {
		TBlock& chunk = m_blocks[i];
		if (!chunk.m_buffer || !chunk.m_used || !m_queue.m_graph)
			continue;
		MOR::RCPtr<TRenderPass> pass = m_queue.m_graph->CreateUploadPass(kQueueGraphics);
		if (!pass)
			continue;
		static_cast<TUploadPass*>(pass.get())->UploadBytes(chunk.m_buffer, 6, 0, chunk.m_used, chunk.m_bytes.get());
		const size_t before = m_queue.m_items.size();
		m_queue.AddPass(std::move(pass));
		// The upload and what it added after itself (its copy), before every
		// pass that reads the buffer.
		const size_t added = m_queue.m_items.size() - before;
		std::vector<QueueItem>& items = m_queue.m_items;
		if (added <= m_places) {
			std::move(items.end() - ptrdiff_t(added), items.end(), items.begin() + ptrdiff_t(at));
			items.resize(items.size() - added);
			m_places -= added;
		} else {
			std::rotate(items.begin() + ptrdiff_t(at), items.end() - ptrdiff_t(added), items.end());
		}
		at += added;
	}
	// The places no upload took.
	if (m_places) {
		std::vector<QueueItem>& items = m_queue.m_items;
		const size_t end = std::min(at + m_places, items.size());
		items.erase(items.begin() + ptrdiff_t(std::min(at, end)), items.begin() + ptrdiff_t(end));
		m_places = 0;
	}
	for (size_t i = 0; i < m_count; ++i)
		m_blocks[i].m_buffer.reset();
	m_count = 0;
}

// --- The geometry of a bake ------------------------------------------------------------

void TerrainRenderer::SnapSplatRect(const TChunk& chunk, float (&rect)[4]) const
{
	const float c = m_sizes.m_splatMargin;
	const float a = float(m_sizes.m_alignment) * float(chunk.m_area.size) / float(std::max(1, m_sizes.m_chunkSize));
	const float ox = float(chunk.m_area.x), oy = float(chunk.m_area.y);
	if (a <= 0)
		return;
	rect[0] = std::floor((rect[0] - c - ox) / a) * a + ox;
	rect[1] = std::floor((rect[1] - c - oy) / a) * a + oy;
	rect[2] = std::ceil((rect[2] + c - ox) / a) * a + ox;
	rect[3] = std::ceil((rect[3] + c - oy) / a) * a + oy;
}

void TerrainRenderer::CompressionRect(const TChunk& chunk, const float (&rect)[4], int32_t (&texels)[4]) const
{
	const int32_t t = m_sizes.m_chunkSize;
	const float perCell = float(t) / float(std::max(1, chunk.m_area.size));
	const float ox = float(chunk.m_area.x), oy = float(chunk.m_area.y);
	const auto low = [](float v) { return v < 1 ? 0 : int32_t(std::lround(v)); };
	texels[0] = low((rect[0] - ox) * perCell);
	texels[1] = low((rect[1] - oy) * perCell);
	texels[2] = std::min(int32_t(std::lround((rect[2] - ox) * perCell)), t);
	texels[3] = std::min(int32_t(std::lround((rect[3] - oy) * perCell)), t);
}

int32_t TerrainRenderer::PresentTypes(const TChunk& chunk, const float (&rect)[4], int32_t (&types)[256]) const
{
	std::fill(std::begin(types), std::end(types), 0);
	if (m_typePresence.empty())
		return 0;
	const float d = float(chunk.m_area.size) + 2 * m_sizes.m_splatMargin;
	const float w = float(m_terrain ? m_terrain->m_width - 1 : 0), h = float(m_terrain ? m_terrain->m_height - 1 : 0);
	const int32_t x0 = int32_t(std::max(rect[0] - d, 0.0f)), y0 = int32_t(std::max(rect[1] - d, 0.0f));
	const int32_t x1 = int32_t(std::ceil(std::min(rect[2] + d, w))), y1 = int32_t(std::ceil(std::min(rect[3] + d, h)));
	TTypePresence present;
	const int32_t ty1 = std::min((y1 + kTypeTileSize - 1) / kTypeTileSize, m_typeTilesY);
	const int32_t tx1 = std::min((x1 + kTypeTileSize - 1) / kTypeTileSize, m_typeTilesX);
	for (int32_t i = y0 / kTypeTileSize; i < ty1; ++i)
		for (int32_t j = x0 / kTypeTileSize; j < tx1; ++j)
			for (int32_t k = 0; k < 4; ++k)
				present.m_bits[k] |= TypeTile(j, i).m_bits[k];
	int32_t count = 0;
	for (int32_t word = 0; word < 4; ++word)
		for (uint64_t bits = present.m_bits[word]; bits; bits &= bits - 1)
			types[count++] = word * 64 + std::countr_zero(bits);
	return count;
}

// --- Decals --------------------------------------------------------------------------------

void TerrainRenderer::GatherDecals(const TChunk& chunk, const float (&rect)[4], int32_t time,
								   std::vector<TDecalState>& out) const
{
	if (TR_BakeTerrainDecals.m_value == 0) {
		out.clear();
		return;
	}
	const float d = float(chunk.m_area.size) + 2 * m_sizes.m_splatMargin;
	const float w = float(m_terrain ? m_terrain->m_width - 1 : 0), h = float(m_terrain ? m_terrain->m_height - 1 : 0);
	const int64_t unit = int64_t(std::ceil(m_metresPerCell * 1000.0f));
	const int64_t grow = TR_DecalSearchRadius.m_value * 1000;
	const auto clampUnits = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2)); };
	MOR::Box box{};
	box.min.x = clampUnits(int64_t(std::max(rect[0] - d, 0.0f)) * unit - grow);
	box.min.y = clampUnits(int64_t(std::max(rect[1] - d, 0.0f)) * unit - grow);
	box.max.x = clampUnits(int64_t(std::ceil(std::min(rect[2] + d, w))) * unit + grow);
	box.max.y = clampUnits(int64_t(std::ceil(std::min(rect[3] + d, h))) * unit + grow);
	box.min.z = box.max.z = MOR::nInvalidZ;
	const uint32_t mask = chunk.m_area.size < TR_MinVisibleDecalChunkSize.m_value
							  ? VEX::efBakedTerrainDecal | VEX::efVisible
							  : VEX::efBakedTerrainDecalLarge;
	// Kept per worker between bakes, as the lists below: a bake allocates
	// nothing once its thread has seen as many decals.
	thread_local std::vector<VEX::GameObject*> t_splatDecalHandles, t_splatSortScratch, t_splatDecalCandidates,
		t_splatDecalTested;
	thread_local std::vector<VEX::MapIndexRange> t_splatDecalPartial;
	std::vector<VEX::GameObject*>& candidates = t_splatDecalCandidates;
	std::vector<VEX::GameObject*>& tested = t_splatDecalTested;
	// The candidates the thread's last gather sorted stand for the same
	// query while the decal chains stay as they were: a chunk re-baked as its
	// textures sharpen finds the same ones. Only the positions of those from
	// blocks the box cuts are read again.
	struct TKeptQuery {
		uint64_t m_version = 0; // 0: nothing kept
		MOR::Box m_box{};
		uint32_t m_mask = 0;
	};
	thread_local TKeptQuery t_kept;
	std::shared_lock hold(VEX::MapObjectsLock());
	const uint64_t version = VEX::MapDecalChainsVersion();
	if (t_kept.m_version != version || t_kept.m_box != box || t_kept.m_mask != mask) {
		t_kept.m_version = 0;
		candidates.clear();
		tested.clear();
		std::vector<VEX::MapIndexRange>& partial = t_splatDecalPartial;
		partial.clear();
		// The box's decals from the map's decal chains: both masks require
		// a decal bit.
		const bool keep = VEX::MapCollectDecalBoxCandidates(box, candidates, partial, mask, mask);
		for (const VEX::MapIndexRange& range : partial)
			tested.insert(tested.end(), candidates.begin() + range.begin, candidates.begin() + range.end);
		MOR::SortAddresses(candidates.data(), candidates.size(), t_splatSortScratch);
		MOR::SortAddresses(tested.data(), tested.size(), t_splatSortScratch);
		if (keep)
			t_kept = {version, box, mask};
	}
	// The candidates in address order, those of cut blocks where their
	// position lies in the box.
	std::span<VEX::GameObject* const> handles(candidates);
	if (!tested.empty()) {
		std::vector<VEX::GameObject*>& held = t_splatDecalHandles;
		held.clear();
		size_t next = 0;
		for (VEX::GameObject* object : candidates) {
			while (next < tested.size() && tested[next] < object)
				++next;
			if (next < tested.size() && tested[next] == object && !VEX::MapBoxHoldsStoredPos(box, *object))
				continue;
			held.push_back(object);
		}
		handles = held;
	}
	// Filled in place, every field of every element: a copy built beside the
	// list and moved in reads its fields back wider than they were written,
	// and stalls. The list keeps its length between bakes, so only room a
	// bake adds is constructed; clearing 200 fresh elements each time costs
	// a slow string store.
	out.resize(handles.size());
	// Decals of one class tend to come together: hash each class's name once.
	uint16_t hashedClass = 0;
	uint64_t classHash = 0;
	for (size_t i = 0; i < handles.size(); ++i) {
		VEX::GameObject& object = *handles[i];
		TDecalState& state = out[i];
		state.m_object = &object;
		if (DecalAtRest(object)) {
			state.m_position = object.GetPos();
			state.m_axis = object.GetStoredAxis();
			state.m_angle = object.m_angle;
			state.m_scale = int32_t(object.GetScale());
			state.m_opacity = std::min(object.GetOpacity(time), 100);
		} else {
			state.m_position = object.GetVisualPos(time);
			state.m_axis = object.GetAxisAt(time);
			state.m_angle = object.GetAngleAt(time);
			if (const VEX::ComponentAttach* attach = object.GetComponentAttach(); attach && attach->m_parent) {
				object.UpdateAttachTransform(time, false);
				state.m_axis = {attach->m_cachedAxis[0], attach->m_cachedAxis[1], attach->m_cachedAxis[2]};
				state.m_angle = attach->m_cachedAngle;
			}
			state.m_scale = object.GetAttachedOrOwnScale();
			state.m_opacity = object.GetHierarchyOpacity(time);
		}
		state.m_colour = object.GetColorModifier(time);
		state.m_state = object.GetStateIndex();
		object.GetObjectBBox(state.m_box);
		state.m_entity = object.GetEntity();
		if (i == 0 || object.m_classIndex != hashedClass) {
			const char* text = object.GetClassName().Text();
			hashedClass = object.m_classIndex;
			classHash = MOR::HashXXH64::Of(text, text ? std::strlen(text) : 0);
		}
		state.m_classHash = classHash;
	}
}

bool TerrainRenderer::RegisterDecalMaterial(VEX::GameObject* object, const TNode* node, TChunk& chunk,
											uint16_t texels)
{
	const MOR::TResourceReference<Material> found =
		object ? DecalMaterialOf(*object) : MOR::TResourceReference<Material>();
	if (!found.Get())
		return true;
	return AddChunkMaterial(chunk, found.Get(), found, node && (node->m_flags & kNodeSplit), texels);
}

bool TerrainRenderer::AddChunkMaterial(TChunk& chunk, Material* material, const MOR::TResourceReference<Material>& held,
									   bool split, uint16_t texels)
{
	// Doubling saturates: a wrapped count would ask for less than before.
	const uint16_t requested = uint16_t(std::min<uint32_t>(split ? 2u * texels : texels, 65535));
	const int32_t count = std::min<int32_t>(chunk.m_materialCount, int32_t(chunk.m_materials.size()));
	TChunkMaterial* entry = nullptr;
	for (int32_t i = 0; i < count && !entry; ++i)
		if (chunk.m_materials[size_t(i)].m_material == material)
			entry = &chunk.m_materials[size_t(i)];
	if (entry) {
		entry->m_resolution = std::max(entry->m_resolution, requested);
	} else {
		if (count >= kMaxChunkMaterials)
			return false;
		if (chunk.m_materials.size() <= size_t(count))
			chunk.m_materials.resize(size_t(count) + 1);
		entry = &chunk.m_materials[size_t(count)];
		*entry = TChunkMaterial{};
		entry->m_material = material;
		entry->m_held = held;
		entry->m_resolution = requested;
		chunk.m_materialCount = count + 1;
	}
	uint8_t lowest = 255, highest = 0;
	for (int32_t slot : {mapBaseColor, mapRM, mapNormal}) {
		const TTexture* texture = material->m_textures[size_t(slot)].Get();
		const uint8_t levels = texture ? texture->GetResidentLevels() : 0;
		lowest = std::min(lowest, levels);
		highest = std::max(highest, levels);
	}
	entry->m_lowestLevel = lowest;
	entry->m_highestLevel = highest;
	return true;
}

std::vector<size_t> TerrainRenderer::DecalBatches(std::vector<TDecalEntry>& entries)
{
	std::vector<size_t> ends;
	DecalBatches(entries, ends);
	return ends;
}

void TerrainRenderer::DecalBatches(std::vector<TDecalEntry>& entries, std::vector<size_t>& ends)
{
	const auto before = [](const TDecalEntry& a, const TDecalEntry& b) {
		if (a.m_classHash != b.m_classHash)
			return a.m_classHash < b.m_classHash;
		if (a.m_z != b.m_z)
			return a.m_z < b.m_z;
		return a.m_object < b.m_object;
	};
	// The batches of sorted entries; false, with ends to be cut again, at
	// the first entry out of order.
	const auto cut = [&](bool check) {
		ends.clear();
		size_t first = 0;
		const size_t count = entries.size();
		for (size_t i = 1; i <= count; ++i) {
			if (check && i < count && before(entries[i], entries[i - 1]))
				return false;
			if (i == count || entries[i].m_classHash != entries[first].m_classHash ||
				i - first == size_t(kDecalBatchSize)) {
				ends.push_back(i);
				first = i;
			}
		}
		return true;
	};
	ends.reserve(entries.size() / size_t(kDecalBatchSize) + 1);
	// The entries come in object order: decals of one class at one height
	// are in order already, and the walk that cuts them checks it.
	if (!cut(true)) {
		std::sort(entries.begin(), entries.end(), before);
		cut(false);
	}
	if (entries.empty())
		ends.clear();
}

void TerrainRenderer::FillDecalInstances(TDecalBatchConstants& block, std::span<const TDecalEntry> batch,
										 std::span<const TDecalState> states)
{
	const size_t count = std::min(batch.size(), size_t(kDecalBatchSize));
	for (size_t i = 0; i < count; ++i) {
		const auto found = std::lower_bound(states.begin(), states.end(), batch[i].m_object,
											[](const TDecalState& s, const VEX::GameObject* o) { return s.m_object < o; });
		if (found == states.end() || found->m_object != batch[i].m_object)
			continue;
		const TDecalState& state = *found;
		const float scale = float(state.m_scale) / 100.0f;
		block.m_colors[i][0] = float((state.m_colour >> 16) & 0xFF) / 100.0f;
		block.m_colors[i][1] = float((state.m_colour >> 8) & 0xFF) / 100.0f;
		block.m_colors[i][2] = float(state.m_colour & 0xFF) / 100.0f;
		block.m_colors[i][3] = float(state.m_opacity) / 100.0f;
		block.m_scales[i] = scale;
		float rotation[12];
		SplatRotationRows(state.m_axis, state.m_angle, rotation);
		const float tx = float(state.m_position.x) * 0.001f, ty = float(state.m_position.y) * 0.001f;
		for (int32_t r = 0; r < 3; ++r) {
			for (int32_t k = 0; k < 3; ++k) {
				block.m_world[i][r * 4 + k] = rotation[r * 4 + k] * scale;
				block.m_translationScale[i][r * 4 + k] = r == k ? scale : 0.0f;
				block.m_rotation[i][r * 4 + k] = rotation[r * 4 + k];
			}
			const float translation = r == 0 ? tx : r == 1 ? ty : 0.0f;
			block.m_world[i][r * 4 + 3] = translation;
			block.m_translationScale[i][r * 4 + 3] = translation;
			block.m_rotation[i][r * 4 + 3] = 0;
		}
	}
}

uint32_t TerrainRenderer::DecalVariant(const VEX::GameObject& object, bool si)
{
	uint32_t mirrored = 0;
	const VEX::GameObject* link = &object;
	for (int32_t depth = 0; link && depth < 64; ++depth) {
		if (link->m_gameFlags & VEX::gofMirrored)
			++mirrored;
		const VEX::ComponentAttach* attach = link->GetComponentAttach();
		link = attach && attach->m_parent ? VEX::ObjectArena::FromOffset<VEX::GameObject>(attach->m_parent) : nullptr;
	}
	return (si ? 1u : 0u) | (mirrored & 1 ? 2u : 0u) | 4u;
}

MOR::TResourceReference<Material> TerrainRenderer::DecalMaterialOf(VEX::GameObject& object)
{
	MOR::TResourceReference<Material> material;
	const VEX::Entity* entity = object.GetEntity();
	IMaterialManager* manager = g_MaterialManager.load();
	// The object's state is a global index: the entity resolves it.
	const VEX::Entity::State* record = entity ? entity->GetState(object.GetStateIndex(), false) : nullptr;
	if (!record || !manager || record->m_lods.empty() || record->m_lods.front().m_material.empty())
		return material;
	manager->RequestMaterial(material, record->m_lods.front().m_material.c_str(), true);
	return material;
}

const BTMesh* TerrainRenderer::DecalMeshOf(const VEX::GameObject& object, int32_t state)
{
	const VEX::Entity* entity = object.GetEntity();
	if (!entity || !entity->HasStateIdx(state))
		return nullptr;
	// Built once per state and kept by the entity; the render objects take
	// it the same way from frame building.
	const StateRenderData* data = BuildStateRenderData(*entity, state, false, true);
	if (!data || data->m_lods.empty())
		return nullptr;
	const BTMesh* mesh = data->m_lods.front().m_mesh.Get();
	return mesh && mesh->m_material.Get() ? mesh : nullptr;
}

ProgramHandle* TerrainRenderer::DecalProgram(uint32_t variant, const VertexLayout* layout) const
{
	ProgramHandle* base = m_decalPrograms[variant];
	RenderDevice* device = g_RenderDevice.load();
	ShaderCache* cache = device ? device->m_shaderCache : nullptr;
	if (!base || !cache || !layout)
		return base;
	// The variant's program over the mesh's vertices, as mesh programs are
	// keyed by their part's layout.
	RenderStateKey state = base->stateKey;
	state.vertexLayout = layout;
	return cache->GetProgram(base->key, state);
}

void TerrainRenderer::DrawDecalBatch(TSplatConstantArena& constants, TGraphicsPass& pass, std::span<const TDecalEntry> batch,
									 std::span<const TDecalState> states, TChunk& chunk)
{
	if (batch.empty())
		return;
	const VEX::GameObject& first = *batch.front().m_object;
	const auto found = std::lower_bound(states.begin(), states.end(), &first,
										[](const TDecalState& s, const VEX::GameObject* o) { return s.m_object < o; });
	if (found == states.end() || found->m_object != &first)
		return;
	const BTMesh* mesh = DecalMeshOf(first, found->m_state);
	if (!mesh)
		return;
	Material* material = mesh->m_material.Get();
	// The first part's block is filled where the arena keeps it (a block on
	// the stack would be cleared and copied whole); a later part's starts as
	// a copy of it.
	const TDecalBatchConstants* filled = nullptr;
	const auto fill = [&](TDecalBatchConstants& block) {
		if (filled) {
			std::memcpy(&block, filled, sizeof block);
			return;
		}
		FillDecalInstances(block, batch, states);
		// The mesh's 16-byte record: its quantisation frame, by which the
		// shader turns the packed positions back into metres.
		float frame[4] = {mesh->m_quantCentre[0], mesh->m_quantCentre[1], mesh->m_quantCentre[2], mesh->m_quantStep};
		std::memcpy(block.m_bounds, frame, sizeof frame);
		block.m_invWorld = m_terrain && m_terrain->m_width > 1 && m_metresPerCell > 0
							   ? 1.0f / (float(m_terrain->m_width - 1) * m_metresPerCell)
							   : 0.0f;
		filled = &block;
	};
	for (int32_t i = 0; i < mesh->m_numSubMeshes; ++i) {
		const SubMeshDev& part = mesh->m_subMeshes[size_t(i)];
		const Material* own = material->GetSubMaterial(part.m_materialIndex);
		if (!own || own->m_specialType != stDecal)
			continue;
		if (!part.m_vertexBuffer || !part.m_indexBuffer || !part.m_layout || part.m_layout->m_strides.empty())
			continue;
		const bool si = own->m_textures[size_t(mapSI)].GetEntry() != nullptr;
		const uint32_t variant = DecalVariant(first, si);
		if (si)
			chunk.m_flags |= kChunkBaked;
		TSubresourceBinding blockAt;
		if (TDecalBatchConstants* block = constants.Place<TDecalBatchConstants>(blockAt)) {
			fill(*block);
			block->m_mapping[0] = part.m_extra[0];
			block->m_mapping[1] = part.m_extra[1];
			std::memcpy(&block->m_mappingWord, &part.m_extra[2], sizeof block->m_mappingWord);
			block->m_decalParams[0] = own->m_uvOffset[0];
			block->m_decalParams[1] = own->m_uvOffset[1];
			block->m_decalParams[2] = own->m_uvSize[0];
			block->m_decalParams[3] = own->m_uvSize[1];
		}
		SplatBindConstants(&pass, blockAt);
		TTextureViewDesc maps[mapCount];
		own->GetTextureResources(maps);
		pass.SetTable(TableShaderResources, kSplatMaskSlot, pass.AddShaderResourceViews(maps, mapCount));
		pass.SetProgram(DecalProgram(variant, part.m_layout));
		uint32_t offset = 0;
		for (size_t stream = 0; stream < part.m_layout->m_strides.size(); ++stream) {
			const uint32_t stride = uint32_t(part.m_layout->m_strides[stream]);
			pass.SetVertexBuffer(uint32_t(stream), part.m_vertexBuffer.get(), stride, offset);
			offset += (stride + 3) / 4 * 4 * uint32_t(part.m_numVertices);
		}
		pass.SetIndexBuffer(part.m_indexBuffer.get(), MOR::fmt_uint16_c1);
		pass.DrawIndexed(uint32_t(part.m_numIndices), 0, 0, uint32_t(batch.size()), 0);
	}
}

// --- The bake ----------------------------------------------------------------------------------

void TerrainRenderer::SplatChunk(TSubmissionQueue& queue, TChunk& chunk, float x0, float y0, float x1, float y1)
{
	if (!queue.m_graph)
		return;
	const int32_t t = m_sizes.m_chunkSize, s = chunk.m_area.size;
	const float c = m_sizes.m_splatMargin, m = m_metresPerCell;
	const int32_t ox = chunk.m_area.x, oy = chunk.m_area.y;
	const float d = float(s) + 2 * c;
	const int32_t step = int32_t(std::ceil(d / float(std::max(1, t))));
	const int32_t width = m_terrain ? m_terrain->m_width - 1 : 0;

	// 1. The region.
	chunk.m_flags &= uint8_t(~kChunkBaked);
	float rect[4] = {x0, y0, x1, y1};
	SnapSplatRect(chunk, rect);

	// 2. The types present, 3. the decals.
	int32_t types[256];
	const int32_t count = PresentTypes(chunk, rect, types);
	thread_local std::vector<TDecalState> t_splatDecalStates;
	std::vector<TDecalState>& decals = t_splatDecalStates;
	GatherDecals(chunk, rect, VEX::GameTime(), decals);
	// One block for the bake's constants where the decals come in few
	// classes: each buffer is a resource and an upload of its own.
	constexpr uint32_t kBlock = kSplatArenaAlignment;
	const uint32_t decalBatches = uint32_t(decals.size() + kDecalBatchSize - 1) / kDecalBatchSize;
	TSplatConstantArena arena(queue, 16 * kBlock + uint32_t(count / kSplatTypesPerDraw + 1) * kBlock +
										 decalBatches * ((sizeof(TDecalBatchConstants) + kBlock - 1) / kBlock * kBlock));

	// 4. The per-type rectangles start empty.
	if (const MOR::RCPtr<GFXResource>& start = m_materialRectStarts[TerrainSplatDisableRects.m_value > 0 ? 1 : 0];
		start && m_materialRectBuffer) {
		MOR::RCPtr<TRenderPass> made(queue.m_graph->CreateMemCopyPass(kQueueGraphics));
		if (auto* copy = static_cast<TMemCopyPass*>(made.get())) {
			copy->SetCopy(kMaterialRectBytes, 1, 1, m_materialRectBuffer, 0, 0, 0, 0, start, 0, 0, 0, 0);
			queue.AddPass(std::move(made));
		}
	}

	// 5. The masks.
	const float maskRect[4] = {std::max(rect[0] - c, float(ox) - c), std::max(rect[1] - c, float(oy) - c),
							   std::min(rect[2] + c, float(ox + s) + c), std::min(rect[3] + c, float(oy + s) + c)};
	const bool compute = m_materialMaskArray && (m_materialMaskArray->m_desc.m_flags & GFXResourceFlagUsageUAV) &&
						 TerrainSplatMaskCompute.m_value > 0;
	if (compute) {
		// Filled where the arena keeps it.
		TSubresourceBinding constantsAt;
		if (TMaskConstants* constants = arena.Place<TMaskConstants>(constantsAt)) {
			std::copy(types, types + 256, constants->m_types);
			for (int32_t i = 0; i < 4; ++i)
				constants->m_rect[i] = int32_t(maskRect[i]);
			constants->m_count = count;
			constants->m_step = step;
			constants->m_chunkSize = t;
		}
		const int32_t w = int32_t(maskRect[2]) - int32_t(maskRect[0]), h = int32_t(maskRect[3]) - int32_t(maskRect[1]);
		ProgramHandle* program = m_buildSplatPrograms[0];
		MOR::RCPtr<TRenderPass> made(queue.m_graph->CreateComputePass(kQueueGraphics));
		if (auto* pass = static_cast<TComputePass*>(made.get())) {
			pass->SetRootSignature(SlotsLayoutTerrainCompute);
			pass->SetRootConstantBuffer(kComputeConstantSlot, constantsAt);
			const TTextureViewDesc typeView(m_typeTexture);
			pass->SetTable(TableShaderResources, kComputeReadSlot, pass->AddShaderResourceViews(&typeView, 1));
			const TUAVViewDesc writes[2] = {TUAVViewDesc(m_materialMaskArray),
											TUAVViewDesc::Elements(m_materialRectBuffer, 0, 256)};
			pass->SetTable(TableUnorderedAccess, kComputeWriteSlot, pass->AddUnorderedAccessViews(writes, 2));
			pass->SetProgram(program);
			pass->Dispatch(SplatGroups(std::min(w, t), ProgramGroupSize(program, 0)),
						   SplatGroups(std::min(h, t), ProgramGroupSize(program, 1)), 1);
			queue.AddPass(std::move(made));
		}
	} else {
		const int32_t w = int32_t(maskRect[2] - maskRect[0]), h = int32_t(maskRect[3] - maskRect[1]);
		MOR::RCPtr<TRenderPass> made(queue.m_graph->CreateGraphicsPass());
		if (auto* pass = static_cast<TGraphicsPass*>(made.get())) {
			pass->SetRootSignature(SlotsLayoutTerrainProcess);
			pass->SetIndexBuffer(m_quadIndexBuffer.get(), MOR::fmt_uint16_c1);
			const TTextureViewDesc sources[5] = {TTextureViewDesc(m_typeTexture), {}, {}, {},
												 TTextureViewDesc(m_colorTexture)};
			pass->SetTable(TableShaderResources, kSplatSourceSlot, pass->AddShaderResourceViews(sources, 5));
			TBox box;
			box.m_right = box.m_bottom = t;
			box.m_back = 1;
			pass->SetViewport(box, 0.0f, 1.0f);
			pass->SetScissor(box);
			TMaskDrawConstants constants{};
			for (int32_t i = 0; i < 4; ++i)
				constants.m_rect[i] = maskRect[i];
			constants.m_chunkSize = t;
			constants.m_step = step;
			for (int32_t first = 0; first < count; first += kSplatTypesPerDraw) {
				const int32_t n = std::min(kSplatTypesPerDraw, count - first);
				TRenderTargetBinding targets[kSplatTypesPerDraw];
				for (int32_t k = 0; k < n; ++k) {
					targets[k].m_resource = m_materialMaskArray;
					targets[k].m_slice = uint16_t(types[first + k]);
					constants.m_types[k] = types[first + k];
				}
				pass->SetTargets(0, pass->AddRenderTargets(targets, uint32_t(n)));
				pass->SetProgram(m_buildSplatPrograms[size_t(n)]);
				SplatBindConstants(pass, arena.Add(&constants, sizeof constants));
				pass->DrawIndexed(4, 0, 0, 1, 0);
			}
			queue.AddPass(std::move(made));
		}
		TMaskRectConstants rects{};
		std::copy(types, types + 256, rects.m_types);
		rects.m_width = w;
		rects.m_height = h;
		rects.m_tile = int32_t(std::max<int64_t>(1, TerrainSplatMaskRectTileSize.m_value));
		ProgramHandle* program = m_maskRectProgram;
		MOR::RCPtr<TRenderPass> madeRects(queue.m_graph->CreateComputePass(kQueueGraphics));
		if (auto* pass = static_cast<TComputePass*>(madeRects.get())) {
			pass->SetRootSignature(SlotsLayoutTerrainCompute);
			pass->SetRootConstantBuffer(kComputeConstantSlot, arena.Add(&rects, sizeof rects));
			const TTextureViewDesc masks(m_materialMaskArray);
			pass->SetTable(TableShaderResources, kComputeReadSlot, pass->AddShaderResourceViews(&masks, 1));
			const TUAVViewDesc write = TUAVViewDesc::Elements(m_materialRectBuffer, 0, 256);
			pass->SetTable(TableUnorderedAccess, kComputeWriteSlot, pass->AddUnorderedAccessViews(&write, 1));
			pass->SetProgram(program);
			const uint32_t tile = uint32_t(rects.m_tile);
			pass->Dispatch(SplatGroups(std::min(w, t), ProgramGroupSize(program, 0) * tile),
						   SplatGroups(std::min(h, t), ProgramGroupSize(program, 1) * tile),
						   SplatGroups(count, ProgramGroupSize(program, 2)));
			queue.AddPass(std::move(madeRects));
		}
	}

	// 6. The splat.
	TRenderTargetBinding splatTargets[3];
	for (int32_t i = 0; i < 3; ++i)
		splatTargets[i].m_resource = m_splatTargets[i];
	{
		MOR::RCPtr<TRenderPass> made;
		if (TGraphicsPass* pass = SplatBeginQuadPass(made, queue, m_quadIndexBuffer.get(), splatTargets, 3)) {
			const auto material = [this](int32_t record) {
				const MOR::RCPtr<GFXResource>& array = m_materialArrays[record].m_texture;
				return TTextureViewDesc(array ? array : m_materialPlaceholder);
			};
			const TTextureViewDesc sources[6] = {{},		  material(0), material(2), material(1),
												 TTextureViewDesc(m_colorTexture), material(3)};
			pass->SetTable(TableShaderResources, kSplatSourceSlot, pass->AddShaderResourceViews(sources, 6));
			const TSubresourceBinding globals[2] = {TSubresourceBinding(g_SceneInputs.m_frameBuffers[0], 0, 0),
													TSubresourceBinding(g_SceneInputs.m_frameBuffers[1], 0, 0)};
			pass->SetTable(TableConstantBuffers, kSplatGlobalBufferSlot, pass->AddConstantBuffers(globals, 2));
			const TSubresourceBinding params(m_materialParamBuffer, 0, 0);
			pass->SetTable(TableConstantBuffers, kSplatParamSlot, pass->AddConstantBuffers(&params, 1));
			// The rectangles as a typed view: a processor driver fetches
			// texels for all lanes at once, where it reads a structured
			// buffer lane by lane.
			const TTextureViewDesc masks[2] = {
				TTextureViewDesc(m_materialMaskArray),
				TTextureViewDesc::Elements(m_materialRectBuffer, 0, 256, MOR::fmt_sint32_c4)};
			pass->SetTable(TableShaderResources, kSplatMaskSlot, pass->AddShaderResourceViews(masks, 2));
			// Filled where the arena keeps it.
			TSubresourceBinding constantsAt;
			if (TSplatConstants* constants = arena.Place<TSplatConstants>(constantsAt)) {
				constants->m_rect[0] = std::max(rect[0], float(ox));
				constants->m_rect[1] = std::max(rect[1], float(oy));
				constants->m_rect[2] = std::min(rect[2], float(ox + s));
				constants->m_rect[3] = std::min(rect[3], float(oy + s));
				constants->m_origin[0] = ox;
				constants->m_origin[1] = oy;
				constants->m_size = s;
				constants->m_invExtent = 1.0f / std::max(d, float(t));
				std::copy(types, types + 256, constants->m_types);
				constants->m_chunkSize = t;
				constants->m_width = width;
				constants->m_count = count;
				constants->m_margin = c;
				constants->m_invWorld = width > 0 && m > 0 ? 1.0f / (float(width) * m) : 0.0f;
				constants->m_metresPerCell = m;
			}
			SplatBindConstants(pass, constantsAt);
			pass->SetProgram(m_splatPrograms[9]);
			pass->DrawIndexed(4, 0, 0, 1, 0);
			queue.AddPass(std::move(made));
		}
	}
	chunk.m_materialCount = 0;

	// 7. The decals.
	if (TR_BakeTerrainDecals.m_value != 0 && !decals.empty()) {
		thread_local std::vector<TDecalEntry> t_splatDecalEntries;
		std::vector<TDecalEntry>& entries = t_splatDecalEntries;
		// Written by index and cut to length after: appending to the
		// thread's list reloads and stores its end at every decal.
		entries.resize(decals.size());
		entries.resize(DecalEntries(*this, chunk, rect, m, decals, entries.data()));
		thread_local std::vector<size_t> t_splatDecalEnds;
		std::vector<size_t>& ends = t_splatDecalEnds;
		DecalBatches(entries, ends);

		TDecalSharedConstants shared{};
		// The decals land on the whole chunk's targets: its square, not the
		// baked rectangle's.
		shared.m_origin[0] = float(ox) * m;
		shared.m_origin[1] = float(oy) * m;
		shared.m_size = float(s) * m;
		std::copy(std::begin(m_sizes.m_insideMask), std::end(m_sizes.m_insideMask), shared.m_insideMask);
		MOR::RCPtr<TRenderPass> made;
		if (TGraphicsPass* pass = SplatBeginQuadPass(made, queue, m_quadIndexBuffer.get(), splatTargets, 3)) {
			const TTextureViewDesc sources[5] = {TTextureViewDesc(m_typeTexture), {}, {}, {},
												 TTextureViewDesc(m_colorTexture)};
			pass->SetTable(TableShaderResources, kSplatSourceSlot, pass->AddShaderResourceViews(sources, 5));
			const TSubresourceBinding one = arena.Add(&shared, sizeof shared);
			const TSubresourceBinding third[3] = {{}, {}, one};
			pass->SetTable(TableConstantBuffers, kSplatGlobalBufferSlot, pass->AddConstantBuffers(third, 3));
			pass->SetTable(TableConstantBuffers, kSplatParamSlot, pass->AddConstantBuffers(&one, 1));
			size_t first = 0;
			for (size_t end : ends) {
				DrawDecalBatch(arena, *pass, std::span<const TDecalEntry>(entries.data() + first, end - first), decals,
							   chunk);
				first = end;
			}
			queue.AddPass(std::move(made));
		}
	}

	// 8. Compression, mip by mip.
	int32_t r[4];
	CompressionRect(chunk, rect, r);
	int32_t w = r[2] - r[0], h = r[3] - r[1];
	const uint32_t quality = TR_UseQualityCompression.m_value != 0 ? 0 : 4;
	// Each mip is compressed from its own level: the levels of the baked
	// rectangle are made once here, where reading mip 0 for every mip would
	// read all of it again at each.
	// The three targets share their levels' constants.
	if (m_sizes.m_mipCount > 1 && w > 0 && h > 0) {
		MOR::RCPtr<TRenderPass> made(queue.m_graph->CreateMipGenPass(m_splatTargets[0], kQueueGraphics));
		if (auto* mips = static_cast<TMipGenPass*>(made.get())) {
			mips->m_alike[0] = m_splatTargets[1];
			mips->m_alike[1] = m_splatTargets[2];
			mips->m_x = uint32_t(r[0]);
			mips->m_y = uint32_t(r[1]);
			mips->m_width = uint32_t(w);
			mips->m_height = uint32_t(h);
			mips->m_levelCount = uint32_t(m_sizes.m_mipCount);
			queue.AddPass(std::move(made));
		}
	}
	// The views are made once: only the level written changes from mip to mip.
	const TSubresourceBinding table(m_bcEndpointTable, 0, 0);
	const TTextureViewDesc reads[3] = {TTextureViewDesc(m_splatTargets[0]), TTextureViewDesc(m_splatTargets[1]),
									   TTextureViewDesc(m_splatTargets[2])};
	TUAVViewDesc writes[5];
	for (int32_t k = 0; k < 5; ++k)
		writes[k] = TUAVViewDesc(m_bakeTemps[k].m_texture);
	for (int32_t mip = 0; mip < m_sizes.m_mipCount; ++mip) {
		MOR::RCPtr<TRenderPass> made(queue.m_graph->CreateComputePass(kQueueGraphics));
		if (auto* pass = static_cast<TComputePass*>(made.get())) {
			pass->SetRootSignature(SlotsLayoutTerrainCompute);
			pass->SetTable(TableConstantBuffers, kComputeBufferSlot, pass->AddConstantBuffers(&table, 1));
			pass->SetTable(TableShaderResources, kComputeReadSlot, pass->AddShaderResourceViews(reads, 3));
			for (TUAVViewDesc& write : writes)
				write.m_mipSlice = uint16_t(mip);
			pass->SetTable(TableUnorderedAccess, kComputeWriteSlot, pass->AddUnorderedAccessViews(writes, 5));
			const TCompressConstants constants{{r[0], r[1], r[2], r[3]}, mip};
			pass->SetRootConstantBuffer(kComputeConstantSlot, arena.Add(&constants, sizeof constants));
			for (uint32_t bc = 1; bc <= 3; ++bc) {
				pass->SetProgram(m_compressionPrograms[quality | bc]);
				pass->Dispatch(SplatGroups(w, 64), SplatGroups(h, 64), 1);
			}
			queue.AddPass(std::move(made));
		}
		if (w > 0 && h > 0)
			for (int32_t k = 0; k < 5; ++k) {
				static constexpr int32_t kLayerOfTemp[5] = {1, 0, 2, 3, 4};
				MOR::RCPtr<TRenderPass> copyPass(queue.m_graph->CreateMemCopyPass(kQueueGraphics));
				auto* copy = static_cast<TMemCopyPass*>(copyPass.get());
				if (!copy)
					continue;
				copy->SetCopy(uint32_t(w), uint32_t(h), 1, m_chunkLayers[kLayerOfTemp[k]].m_texture, uint32_t(mip),
							  uint32_t(r[0]), uint32_t(r[1]), chunk.m_index, m_bakeTemps[k].m_texture, uint32_t(mip),
							  uint32_t(r[0] / 4), uint32_t(r[1] / 4), 0);
				queue.AddPass(std::move(copyPass));
			}
		for (int32_t& v : r)
			v >>= 1;
		w >>= 1;
		h >>= 1;
	}

	// 9. The decal list is done with; it stays with the thread, and the next
	// gather overwrites it.
	arena.Finish();
}

void TSplatTask::Run()
{
	if (!m_chunk || !m_queue || !m_chunk->m_root)
		return;
	m_chunk->m_root->m_renderer->SplatChunk(*m_queue, *m_chunk, m_rect[0], m_rect[1], m_rect[2], m_rect[3]);
}

} // namespace BT
