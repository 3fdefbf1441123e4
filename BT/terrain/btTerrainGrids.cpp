// The GPU copies of the terrain's grids (heights, types, colourisation,
// water) with the per-tile table of the types present, and their change
// tracking: terrain edits are only recorded by the change callback, on the
// thread that edits; the update turns them into uploads, analysis reruns and
// re-bakes, spreading large type edits over several updates.
#include <algorithm>
#include <climits>
#include <cstring>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/lighting/btEnginePostproc.h"
#include "BT/terrain/btTerrainRender.h"
#include "MOR/grids/crHierarchicalGrid.h"
#include "MOR/tasks/crTask.h"
#include "VEX/world/geTerrain.h"

namespace BT {

namespace {

constexpr uint32_t kNoColorization = 0x7FC8C8C8;
// Height and colourisation edits reach this far into their neighbours.
constexpr int32_t kGridsEditWidening = 1200;

void GridsTerrainChanged(VEX::Terrain* terrain, int32_t kind, const MOR::Box& box)
{
	if (box.IsEmpty())
		return;
	// The maximum is exclusive here; OnTerrainChange turns it into an inclusive one.
	const int32_t world[4] = {box.min.x, box.min.y, box.max.x, box.max.y};
	g_TerrainRenderer.OnTerrainChange(terrain, kind, world);
}

// Construction of the static object below registers the callback during static initialisation, so
// no explicit set-up call is needed.
struct GridsRegistration {
	GridsRegistration() { VEX::Terrain::RegisterChangeCallback("btTerrainRender", GridsTerrainChanged); }
} s_gridsRegistration;

int64_t GridsRectArea(const TCellRect& r)
{
	// Bounds are inclusive, so cells 0 to 3 by 0 to 1 make 4 * 2 = 8. An inverted rectangle counts
	// as 0, and the 64-bit product cannot overflow on large maps.
	return int64_t(std::max(0, r.x1 - r.x0 + 1)) * int64_t(std::max(0, r.y1 - r.y0 + 1));
}

void GridsMerge(TCellRect& into, const TCellRect& box)
{
	// Also works on the inverted INT32_MAX / INT32_MIN record that stands for no change: the first
	// merge simply yields the box.
	into.x0 = std::min(into.x0, box.x0);
	into.y0 = std::min(into.y0, box.y0);
	into.x1 = std::max(into.x1, box.x1);
	into.y1 = std::max(into.y1, box.y1);
}

// Widens by the edit reach and clamps to the map; false when that is empty.
bool GridsWidenToMap(TCellRect& r, const VEX::Terrain& terrain)
{
	r.x0 = std::max(r.x0 - kGridsEditWidening, 0);
	r.y0 = std::max(r.y0 - kGridsEditWidening, 0);
	// Added in 64 bits, because an edit end near INT32_MAX would overflow before the clamp to the
	// map could catch it.
	r.x1 =
		std::min(int32_t(std::min<int64_t>(int64_t(r.x1) + kGridsEditWidening, INT32_MAX)), terrain.m_worldWidth - 1);
	r.y1 =
		std::min(int32_t(std::min<int64_t>(int64_t(r.y1) + kGridsEditWidening, INT32_MAX)), terrain.m_worldHeight - 1);
	return r.x0 <= r.x1 && r.y0 <= r.y1;
}

// Maps a region of mip 0 for writing; the pass to add once written, or null
// when nothing could be mapped.
MOR::RCPtr<TUploadPass> GridsBeginUpload(TSubmissionQueue& queue, GFXResource* texture, int32_t x, int32_t y,
										 int32_t width, int32_t height, uint8_t*& data, uint32_t& pitch)
{
	data = nullptr;
	// Rejecting an empty size here lets callers pass clamped ranges without testing them first;
	// they need only check the returned pass.
	if (!texture || !queue.m_graph || width <= 0 || height <= 0)
		return {};
	MOR::RCPtr<TUploadPass> upload(static_cast<TUploadPass*>(queue.m_graph->CreateUploadPass(kQueueGraphics)));
	void* mapped = nullptr;
	uint32_t slicePitch = 0;
	if (upload->BeginTextureUpload(texture, 0, uint32_t(x), uint32_t(y), 0, uint32_t(width), uint32_t(height), 1,
								   &pitch, &slicePitch, &mapped) != S_OK ||
		!mapped)
		return {};
	data = static_cast<uint8_t*>(mapped);
	return upload;
}

void GridsEndUpload(TSubmissionQueue& queue, MOR::RCPtr<TUploadPass>& upload)
{
	// The mapping is closed before the pass is queued, so the memory behind data must not be
	// written after this call.
	upload->EndUpload();
	queue.AddPass(MOR::RCPtr<TRenderPass>(upload.get()));
}

uint32_t GridsCellOrDefault(const MOR::Grid& grid, int32_t x, int32_t y)
{
	return grid.IsInside(x, y) ? grid.GetValue(x, y) : grid.m_default;
}

// The whole water grid, each value without its two flag bits.
void GridsUploadWater(TSubmissionQueue& queue, GFXResource* texture, const VEX::Terrain& terrain)
{
	// Must give the same side as the water texture made in CreateGridTextures: a longer side of
	// 614400 gives 512 + 1 = 513. On the shorter side, cells outside the grid take its default
	// value.
	const int32_t w = std::max(terrain.m_worldWidth, terrain.m_worldHeight) / 1200 + 1;
	uint8_t* data;
	uint32_t pitch;
	MOR::RCPtr<TUploadPass> upload = GridsBeginUpload(queue, texture, 0, 0, w, w, data, pitch);
	if (!upload)
		return;
	for (int32_t y = 0; y < w; ++y) {
		auto* row = reinterpret_cast<uint16_t*>(data + size_t(y) * pitch);
		for (int32_t x = 0; x < w; ++x)
			row[x] = terrain.m_water ? uint16_t(GridsCellOrDefault(*terrain.m_water, x, y) & 0xFFFC) : 0;
	}
	GridsEndUpload(queue, upload);
}

} // namespace

// --- Change records ---------------------------------------------------------------

void TerrainRenderer::OnTerrainChange(VEX::Terrain* terrain, int32_t kind, const int32_t (&box)[4])
{
	if (box[0] >= box[2] || box[1] >= box[3])
		return;
	// From exclusive to inclusive ends, so a box that stops exactly on a cell border does not
	// reach into the next cell when divided later.
	const TCellRect inclusive{box[0], box[1], box[2] - 1, box[3] - 1};
	switch (kind) {
	case VEX::tcHeight: {
		// The edit side and the update share these records, so both go through this lock. Height
		// edits are merged into one box, whereas type edits are kept as a list of areas.
		std::lock_guard hold(m_changeLock);
		GridsMerge(m_pendingHeight, inclusive);
		break;
	}
	case VEX::tcType: {
		const int32_t area[4] = {inclusive.x0, inclusive.y0, inclusive.x1, inclusive.y1};
		// Called without the lock, which AddTypeDirtyArea takes itself.
		AddTypeDirtyArea(terrain, area);
		break;
	}
	case VEX::tcColorization: {
		std::lock_guard hold(m_changeLock);
		GridsMerge(m_pendingColor, inclusive);
		break;
	}
	default: break;
	}
}

void TerrainRenderer::AddTypeDirtyArea(const VEX::Terrain* terrain, const int32_t (&box)[4])
{
	if (!terrain)
		return;
	TCellRect r{box[0] / VEX::Terrain::kCellSize, box[1] / VEX::Terrain::kCellSize, box[2] / VEX::Terrain::kCellSize,
				box[3] / VEX::Terrain::kCellSize};
	const int32_t w = terrain->m_typeWidth, h = terrain->m_typeHeight;
	std::lock_guard hold(m_changeLock);
	// A change of the whole map covers whatever was recorded, so it replaces the list and the
	// progress starts over.
	if (r.x0 == 0 && r.y0 == 0 && r.x1 == w - 1 && r.y1 == h - 1) {
		m_typeAreas.assign(1, r);
		m_typeProgress = 0;
		return;
	}
	// Rounded up to whole cells, so a fractional margin is still fully covered. The whole-map case
	// above needs no margin.
	const int32_t margin = int32_t(std::ceil(m_sizes.m_splatMargin));
	r.x0 = std::max(r.x0 - margin, 0);
	r.y0 = std::max(r.y0 - margin, 0);
	r.x1 = std::min(r.x1 + margin, w - 1);
	r.y1 = std::min(r.y1 + margin, h - 1);
	if (r.x0 > r.x1 || r.y0 > r.y1)
		return;
	const int64_t area = GridsRectArea(r), limit = TR_MaxInvAreaPerFrame.m_value;
	// Only areas below the per-update limit try to merge; larger ones are appended as they are.
	if (area < limit) {
		for (TCellRect& existing : m_typeAreas) {
			TCellRect u = existing;
			GridsMerge(u, r);
			const int64_t unionArea = GridsRectArea(u), existingArea = GridsRectArea(existing);
			// Merging must not cost more cells than two separate areas. Two adjacent 10 x 10
			// squares unite to 200 cells, equal to their sum, and may merge; with a gap of 10
			// between them the union is 300 and they stay apart.
			if (unionArea > area + existingArea)
				continue;
			// The union is no larger than the existing area, so the new one already lies inside
			// it.
			if (unionArea <= existingArea)
				return;
			// A merged area must not grow past the limit, or the work could no longer be spread
			// over several updates.
			if (unionArea <= limit) {
				existing = u;
				return;
			}
		}
	}
	m_typeAreas.push_back(r);
}

// --- Processing in the update -----------------------------------------------------------

void TerrainRenderer::ProcessTypeChanges(TSubmissionQueue& queue)
{
	std::vector<TCellRect> taken;
	{
		// The lock covers just the choice of areas; uploads and tile refreshes run after it is
		// released, so an editing thread is not held up by them.
		std::lock_guard hold(m_changeLock);
		const int64_t limit = TR_MaxInvAreaPerFrame.m_value;
		int64_t sum = 0;
		size_t i = m_typeProgress;
		// Takes at least one area, even one over the limit, so that the list keeps moving. The sum
		// is tested before adding: with a limit of 1000 and three areas of 600, two go now and the
		// third waits for the next update.
		while (i < m_typeAreas.size() && (taken.empty() || sum < limit)) {
			sum += GridsRectArea(m_typeAreas[i]);
			taken.push_back(m_typeAreas[i++]);
		}
		if (i >= m_typeAreas.size()) {
			m_typeAreas.clear();
			m_typeProgress = 0;
		} else {
			// Handled entries stay in the list, and the index marks where the next update resumes;
			// the list is emptied once its end is reached.
			m_typeProgress = i;
		}
	}
	if (taken.empty() || !m_terrain || !m_terrain->m_types)
		return;
	const VEX::Terrain& terrain = *m_terrain;
	for (TCellRect& r : taken) {
		// Clamped again, because the areas were recorded for the callback's terrain while the data
		// read here is m_terrain's.
		r.x0 = std::max(r.x0, 0);
		r.y0 = std::max(r.y0, 0);
		r.x1 = std::min(r.x1, terrain.m_typeWidth - 1);
		r.y1 = std::min(r.y1, terrain.m_typeHeight - 1);
		if (r.x0 > r.x1 || r.y0 > r.y1)
			continue;
		// Comes before the upload and does not depend on it, so the tile sets follow the edit even
		// where the texture has no such rows.
		RefreshTypeTiles(r.x0, r.y0, r.x1, r.y1);
		// The type texture is T x T whatever the other side.
		const int32_t rows = std::min(r.y1, terrain.m_typeWidth - 1) - r.y0 + 1;
		uint8_t* data;
		uint32_t pitch;
		MOR::RCPtr<TUploadPass> upload =
			GridsBeginUpload(queue, m_typeTexture.get(), r.x0, r.y0, r.x1 - r.x0 + 1, rows, data, pitch);
		if (!upload)
			continue;
		// Copied row by row, since the mapped pitch need not equal the width of the area.
		for (int32_t y = 0; y < rows; ++y)
			std::memcpy(data + size_t(y) * pitch,
						terrain.m_types + size_t(r.y0 + y) * size_t(terrain.m_typeWidth) + size_t(r.x0),
						size_t(r.x1 - r.x0 + 1));
		GridsEndUpload(queue, upload);
	}
	// An area that clamped to nothing is still in the list, but intersects no node. Passing true
	// lets the root start the decal search, which each level then narrows.
	for (std::unique_ptr<TRoot>& root : m_roots)
		root->MarkDirty(taken.data(), int32_t(taken.size()), 0, root->m_area, true);
}

void TerrainRenderer::ProcessHeightChanges(TSubmissionQueue& queue)
{
	TCellRect r;
	{
		std::lock_guard hold(m_changeLock);
		r = m_pendingHeight;
		// Taken and reset under one lock, so an edit arriving meanwhile starts a new record
		// instead of being lost.
		m_pendingHeight = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
	}
	if (r.x0 > r.x1 || r.y0 > r.y1 || !m_terrain)
		return;
	// Afterwards the rectangle lies inside the map with no negative bounds, which the plain
	// divisions in UpdateHeights depend on.
	if (!GridsWidenToMap(r, *m_terrain))
		return;
	UpdateHeights(queue, &r, 1);
}

void TerrainRenderer::UpdateHeights(TSubmissionQueue& queue, const TCellRect* worldRects, int32_t count)
{
	if (!m_terrain)
		return;
	const VEX::Terrain& terrain = *m_terrain;
	const int32_t n = terrain.m_width, m = terrain.m_height;
	RenderEngine* engine = g_RenderEngine.load();
	for (int32_t i = 0; i < count; ++i) {
		const TCellRect& r = worldRects[i];
		// First column and row of the edit in cells. The far ends add 1 to include the vertex that
		// closes the last cell, and are held to the map's last vertex.
		const int32_t c0 = r.x0 / VEX::Terrain::kCellSize, r0 = r.y0 / VEX::Terrain::kCellSize;
		if (engine && engine->m_terrainMinMax) {
			const int32_t box[4] = {c0, r0, std::min(r.x1 / VEX::Terrain::kCellSize + 1, n - 1),
									std::min(r.y1 / VEX::Terrain::kCellSize + 1, m - 1)};
			engine->m_terrainMinMax->UpdateRegion(box);
		}
		// The vertices on both sides of every edited cell; the texture holds
		// the map's in its first rows and columns.
		const int32_t c1 = std::min(r.x1 / VEX::Terrain::kCellSize + 1, n - 1);
		const int32_t r1 = std::min(r.y1 / VEX::Terrain::kCellSize + 1, m - 1);
		if (c0 <= c1 && r0 <= r1) {
			uint8_t* data;
			uint32_t pitch;
			MOR::RCPtr<TUploadPass> upload =
				GridsBeginUpload(queue, m_heightTexture.get(), c0, r0, c1 - c0 + 1, r1 - r0 + 1, data, pitch);
			if (upload) {
				for (int32_t y = r0; y <= r1; ++y)
					std::memcpy(data + size_t(y - r0) * pitch, terrain.m_heights + size_t(y) * size_t(n) + size_t(c0),
								size_t(c1 - c0 + 1) * sizeof(uint16_t));
				GridsEndUpload(queue, upload);
			}
		}
		// The analysis tasks take an exclusive end, hence c1 + 1 and r1 + 1.
		const float rect[4] = {float(c0), float(r0), float(c1 + 1), float(r1 + 1)};
		for (std::unique_ptr<TRoot>& root : m_roots) {
			CalculateTerrainMinMax& task = root->m_minMaxTask;
			// The task object is reused, so an earlier run must finish before its inputs are
			// overwritten. With several rectangles, each waits here for the run of the one before.
			MOR::RenderTasks.Wait(&task);
			// Seeded with the root's stored range, which fits the rule in Calc that a range only
			// widens.
			task.m_minHeight = root->m_nodes[0].m_minHeight;
			task.m_maxHeight = root->m_nodes[0].m_maxHeight;
			task.m_cone = TNormalCone{};
			std::copy(rect, rect + 4, task.m_rect);
			MOR::RenderTasks.Submit(&task);
			root->SubmitHoles(rect[0], rect[1], rect[2], rect[3]);
		}
	}
	// Called once for the whole list, after the height uploads have been queued, so it follows
	// them in the queue.
	UpdateNormalMap(queue, worldRects, count);
}

void TerrainRenderer::ProcessWaterChanges(TSubmissionQueue& queue)
{
	// While invalidation is suspended nothing is taken from the terrain, so recorded changes stay
	// there for a later update.
	if (!m_terrain || m_terrain->GetSuspendInvalidation() != 0)
		return;
	std::vector<MOR::Box> boxes;
	// The boxes serve just as a sign that something changed: the water texture and the shore field
	// are then redone whole, wherever the edit was.
	m_terrain->TakeWaterInvalidations(boxes);
	if (boxes.empty())
		return;
	const VEX::Terrain& terrain = *m_terrain;
	GridsUploadWater(queue, m_waterTexture.get(), terrain);
	uint8_t* data;
	uint32_t pitch;
	MOR::RCPtr<TUploadPass> upload;

	const int32_t sw = terrain.m_width / 2, sh = terrain.m_height / 2;
	if (sw <= 0 || sh <= 0)
		return;
	// World units per shore texel, rounded up so that sw columns span the map: 614400 over 512
	// columns gives 1200. The next line rounds it up to a whole number of terrain cells.
	int32_t cell = (terrain.m_worldWidth + sw - 1) / sw;
	cell = (cell + VEX::Terrain::kCellSize - 1) / VEX::Terrain::kCellSize * VEX::Terrain::kCellSize;
	upload = GridsBeginUpload(queue, m_shoreTexture.get(), 0, 0, sw, sh, data, pitch);
	if (!upload)
		return;
	TShoreFieldDesc desc;
	desc.m_cellX = desc.m_cellY = desc.m_cellSize = cell;
	desc.m_width = sw;
	desc.m_height = sh;
	// The field is computed straight into the mapped upload memory, row by row at its pitch, so it
	// has to be complete before GridsEndUpload.
	desc.m_data = reinterpret_cast<uint16_t*>(data);
	desc.m_rowPitch = pitch;
	ComputeShoreField(sw, sh, terrain, desc);
	GridsEndUpload(queue, upload);
}

void TerrainRenderer::ProcessColorizationChanges(TSubmissionQueue& queue)
{
	TCellRect r;
	{
		std::lock_guard hold(m_changeLock);
		r = m_pendingColor;
		m_pendingColor = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
	}
	if (r.x0 > r.x1 || r.y0 > r.y1 || !m_terrain)
		return;
	if (!GridsWidenToMap(r, *m_terrain))
		return;
	UpdateColorization(queue, &r, 1);
	const int32_t world[4] = {r.x0, r.y0, r.x1, r.y1};
	// The call expects inclusive world bounds, which r has after widening, and takes the change
	// lock itself; the block above has already released it. The area thus also passes through the
	// type queue.
	AddTypeDirtyArea(m_terrain, world);
	const TCellRect cells{r.x0 / VEX::Terrain::kCellSize, r.y0 / VEX::Terrain::kCellSize,
						  r.x1 / VEX::Terrain::kCellSize, r.y1 / VEX::Terrain::kCellSize};
	for (std::unique_ptr<TRoot>& root : m_roots)
		root->MarkDirty(&cells, 1, 0, root->m_area, true);
}

void TerrainRenderer::UpdateColorization(TSubmissionQueue& queue, const TCellRect* worldRects, int32_t count)
{
	if (!m_terrain || !m_colorTexture)
		return;
	const VEX::Terrain& terrain = *m_terrain;
	// Taken from the texture itself, so the clamps below hold for whatever size it was created
	// with. World 1200 to 3599 covers texels 1 and 2.
	const int32_t c = int32_t(m_colorTexture->m_desc.m_extent[0]);
	for (int32_t i = 0; i < count; ++i) {
		const TCellRect& r = worldRects[i];
		const int32_t x0 = std::max(r.x0 / 1200, 0), y0 = std::max(r.y0 / 1200, 0);
		const int32_t x1 = std::min(r.x1 / 1200, c - 1), y1 = std::min(r.y1 / 1200, c - 1);
		uint8_t* data;
		uint32_t pitch;
		MOR::RCPtr<TUploadPass> upload =
			GridsBeginUpload(queue, m_colorTexture.get(), x0, y0, x1 - x0 + 1, y1 - y0 + 1, data, pitch);
		if (!upload)
			continue;
		for (int32_t y = y0; y <= y1; ++y) {
			auto* row = reinterpret_cast<uint32_t*>(data + size_t(y - y0) * pitch);
			for (int32_t x = x0; x <= x1; ++x)
				row[x - x0] =
					terrain.m_colorization ? GridsCellOrDefault(*terrain.m_colorization, x, y) : kNoColorization;
		}
		GridsEndUpload(queue, upload);
	}
	// The uploads write just mip 0, so the other levels are made once, after the last rectangle.
	if (queue.m_graph)
		queue.AddPass(MOR::RCPtr<TRenderPass>(queue.m_graph->CreateMipGenPass(m_colorTexture, kQueueGraphics)));
}

// --- Type presence --------------------------------------------------------------------

namespace {

// Enters the cells of type rows [y0, y1) into the tile row's sets; cells
// beyond the last whole tile belong to the last tile.
void GridsEnterTypeRows(const uint8_t* types, int32_t width, int32_t y0, int32_t y1, TTypePresence* tiles,
						int32_t tilesX)
{
	for (int32_t y = y0; y < y1; ++y) {
		const uint8_t* row = types + size_t(y) * size_t(width);
		for (int32_t tx = 0; tx < tilesX; ++tx) {
			const int32_t x0 = tx * kTypeTileSize, x1 = tx == tilesX - 1 ? width : x0 + kTypeTileSize;
			// One bit per type value: type 70 sets bit 6 of word 1. Bits are added and never
			// removed, so the sets must be empty beforehand, as BuildTypePresence makes them.
			uint64_t* bits = tiles[tx].m_bits;
			for (int32_t x = x0; x < x1; ++x)
				bits[row[x] >> 6] |= uint64_t(1) << (row[x] & 63);
		}
	}
}

// The type rows of tile row ty.
void GridsTileRows(int32_t ty, int32_t tilesY, int32_t height, int32_t& y0, int32_t& y1)
{
	y0 = ty * kTypeTileSize;
	y1 = ty == tilesY - 1 ? height : y0 + kTypeTileSize;
}

} // namespace

void TerrainRenderer::RefreshTypeTiles(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
	if (!m_terrain || !m_terrain->m_types || m_typePresence.empty())
		return;
	const VEX::Terrain& terrain = *m_terrain;
	// Cells beyond the last whole tile would give an index one too high, so it is held to the last
	// tile, which owns them.
	const int32_t tx0 = std::min(x0 / kTypeTileSize, m_typeTilesX - 1),
				  tx1 = std::min(x1 / kTypeTileSize, m_typeTilesX - 1);
	const int32_t ty0 = std::min(y0 / kTypeTileSize, m_typeTilesY - 1),
				  ty1 = std::min(y1 / kTypeTileSize, m_typeTilesY - 1);
	for (int32_t ty = ty0; ty <= ty1; ++ty) {
		int32_t ry0, ry1;
		GridsTileRows(ty, m_typeTilesY, terrain.m_typeHeight, ry0, ry1);
		for (int32_t tx = tx0; tx <= tx1; ++tx) {
			const int32_t cx0 = tx * kTypeTileSize,
						  cx1 = tx == m_typeTilesX - 1 ? terrain.m_typeWidth : cx0 + kTypeTileSize;
			// Rebuilt from an empty set over the whole tile, not just the edited cells: whether a
			// replaced type still occurs elsewhere in the tile can only be found by reading it
			// again.
			TTypePresence set;
			for (int32_t y = ry0; y < ry1; ++y) {
				const uint8_t* row = terrain.m_types + size_t(y) * size_t(terrain.m_typeWidth);
				for (int32_t x = cx0; x < cx1; ++x)
					set.m_bits[row[x] >> 6] |= uint64_t(1) << (row[x] & 63);
			}
			m_typePresence[size_t(ty) * size_t(m_typeTilesX) + size_t(tx)] = set;
		}
	}
}

void TerrainRenderer::BuildTypePresence(bool parallel, uint8_t* texture, size_t pitch)
{
	if (!m_terrain || !m_terrain->m_types || m_terrain->m_typeWidth <= 0 || m_terrain->m_typeHeight <= 0) {
		m_typePresence.clear();
		m_typeTilesX = m_typeTilesY = 0;
		return;
	}
	const VEX::Terrain& terrain = *m_terrain;
	// A side shorter than one tile still gets a tile, which then holds the whole side.
	m_typeTilesX = std::max(1, terrain.m_typeWidth / kTypeTileSize);
	m_typeTilesY = std::max(1, terrain.m_typeHeight / kTypeTileSize);
	m_typePresence.assign(size_t(m_typeTilesX) * size_t(m_typeTilesY), TTypePresence{});
	// The texture is T x T: rows past it only enter their tiles.
	const int32_t textureRows = texture ? std::min(terrain.m_typeHeight, m_n - 1) : 0;
	const size_t textureColumns = size_t(std::min(terrain.m_typeWidth, m_n - 1));
	// Each call writes only its own texture rows and its own row of sets, so tile rows can run on
	// several threads without a lock.
	const auto tileRow = [&](int32_t ty) {
		int32_t y0, y1;
		GridsTileRows(ty, m_typeTilesY, terrain.m_typeHeight, y0, y1);
		for (int32_t y = y0; y < std::min(y1, textureRows); ++y)
			std::memcpy(texture + size_t(y) * pitch, terrain.m_types + size_t(y) * size_t(terrain.m_typeWidth),
						textureColumns);
		GridsEnterTypeRows(terrain.m_types, terrain.m_typeWidth, y0, y1,
						   m_typePresence.data() + size_t(ty) * size_t(m_typeTilesX), m_typeTilesX);
	};
	if (parallel)
		MOR::GameTasks.ParallelFor(m_typeTilesY, tileRow);
	else
		for (int32_t ty = 0; ty < m_typeTilesY; ++ty)
			tileRow(ty);
}

// --- The textures ------------------------------------------------------------------------

void TerrainRenderer::ReleaseGridTextures()
{
	// The register is set to an empty one before the height texture is dropped, so it no longer
	// refers to that texture.
	if (m_heightTexture)
		PostProcess::SetExternalRegister(MOR::StrID("#TerrainHeight"), true, false, {});
	for (MOR::RCPtr<GFXResource>* texture :
		 {&m_heightTexture, &m_typeTexture, &m_colorTexture, &m_waterTexture, &m_shoreTexture, &m_normalMap,
		  &m_chunkIndexTexture, &m_chunkTable, &m_neighbourTable})
		Drop(*texture);
	for (MOR::RCPtr<GFXResource>& temp : m_normalTemps)
		Drop(temp);
	// Makes the next CreateGridTextures create the set anew, even if the map's size has not
	// changed.
	m_gridTextures = false;
	RetireDropped();
}

void TerrainRenderer::CreateGridTextures(TSubmissionQueue& queue)
{
	if (!m_terrain)
		return;
	const VEX::Terrain& terrain = *m_terrain;
	// Square textures of the longer side; the shore field keeps the map's
	// own shape.
	const int32_t n = m_n, m = terrain.m_height, t = n - 1;
	const int32_t indexSize = m_sizes.m_leafSize > 0 ? t / m_sizes.m_leafSize : 0;
	const int32_t world = std::max(terrain.m_worldWidth, terrain.m_worldHeight);
	const int32_t c = world / 1200, w = c + 1;
	// Textures are replaced only when the world size or the chunk index size differs. Otherwise
	// the existing ones are kept, and the uploads below refresh their contents.
	if (!m_gridTextures || m_gridWorldWidth != world || m_gridIndexSize != indexSize) {
		ReleaseGridTextures();
		constexpr uint32_t kGrid = GFXResourceFlagPersistent | GFXResourceFlagUsageSRV;
		constexpr uint32_t kTarget = kGrid | GFXResourceFlagUsageRTV;
		m_heightTexture = TerrainCreateTexture(kGrid, MOR::fmt_uint16_c1, uint32_t(n), uint32_t(n), 1, 1);
		m_typeTexture = TerrainCreateTexture(kGrid, MOR::fmt_uint8_c1, uint32_t(t), uint32_t(t), 1, 1);
		m_colorTexture =
			TerrainCreateTexture(kGrid | GFXResourceFlagUsageUAV, MOR::fmt_unorm8_c4, uint32_t(c), uint32_t(c), 1, 0);
		m_waterTexture = TerrainCreateTexture(kGrid, MOR::fmt_uint16_c1, uint32_t(w), uint32_t(w), 1, 1);
		m_shoreTexture =
			TerrainCreateTexture(kGrid, MOR::fmt_unorm16_c1, uint32_t(terrain.m_width / 2), uint32_t(m / 2), 1, 1);
		m_normalMap = TerrainCreateTexture(kTarget, MOR::fmt_unorm8_c2, uint32_t(n), uint32_t(n), 1, 5);
		m_chunkIndexTexture =
			TerrainCreateTexture(kTarget | GFXResourceFlagUsageUAV, MOR::fmt_uint8_c1, uint32_t(indexSize), uint32_t(indexSize), 1, 1);
		RenderDevice* device = g_RenderDevice.load();
		if (device) {
			GFXResourceDesc table;
			table.Init(kResourceBuffer);
			table.m_flags = GFXResourceFlagPersistent | GFXResourceFlagUsageCBV;
			table.m_extent[0] = 8192;
			m_chunkTable = device->CreateResource(table);
			m_neighbourTable = device->CreateResource(table);
		}
		m_gridWorldWidth = world;
		m_gridIndexSize = indexSize;
		m_gridTextures = true;
	}

	// The whole square: past a shorter side the map's last row or column
	// repeats, as the sampling of a square map clamps at its edge.
	uint8_t* data;
	uint32_t pitch;
	MOR::RCPtr<TUploadPass> upload = GridsBeginUpload(queue, m_heightTexture.get(), 0, 0, n, n, data, pitch);
	if (upload && terrain.m_heights) {
		const int32_t width = std::min(terrain.m_width, n);
		for (int32_t y = 0; y < n; ++y) {
			auto* row = reinterpret_cast<uint16_t*>(data + size_t(y) * pitch);
			// For a map of 513 x 257 vertices, rows 257 to 512 repeat row 256. On a map that is
			// short in the other direction, the fill after the copy repeats each row's last value.
			const uint16_t* from = terrain.m_heights + size_t(std::min(y, m - 1)) * size_t(terrain.m_width);
			std::memcpy(row, from, size_t(width) * sizeof(uint16_t));
			std::fill(row + width, row + n, from[width - 1]);
		}
		GridsEndUpload(queue, upload);
	}

	// The type rows go to the texture with their tiles' sets, a tile row on
	// each worker.
	upload = GridsBeginUpload(queue, m_typeTexture.get(), 0, 0, std::min(terrain.m_typeWidth, t),
							  std::min(terrain.m_typeHeight, t), data, pitch);
	// Must run before the upload ends, as it writes into the mapped memory. If mapping failed it
	// gets null and still builds the sets, which do not depend on the texture.
	BuildTypePresence(true, upload ? data : nullptr, pitch);
	if (upload)
		GridsEndUpload(queue, upload);

	// World bounds with inclusive ends, so the whole map's colours are written and their mips made
	// in one call.
	const TCellRect all{0, 0, terrain.m_worldWidth - 1, terrain.m_worldHeight - 1};
	UpdateColorization(queue, &all, 1);

	GridsUploadWater(queue, m_waterTexture.get(), terrain);
}

} // namespace BT
