// The per-node data of the terrain quadtrees: height ranges, normal cones and
// hole flags, recomputed by two tasks per root over the nodes that overlap a
// dirty rectangle; the split rule with its search for detailed decals; the
// index buffers that leave hole cells out of a chunk part.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <mutex>
#include <numbers>
#include <shared_mutex>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/terrain/btTerrainRender.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geMapLock.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/world/geTerrain.h"

namespace BT {

namespace {

// Touching edges overlap.
bool NodeOverlapsRect(const TNodeArea& area, const float (&rect)[4])
{
	// The inclusive test matters because a node also reads the vertices on its far edge, for holes
	// directly and for normals as neighbours. A node at x 0 of size 64 meets a rectangle that
	// starts at 64, since 64 > 64 is false.
	return !(std::max(float(area.x), rect[0]) > std::min(float(area.x + area.size), rect[2]) ||
			 std::max(float(area.y), rect[1]) > std::min(float(area.y + area.size), rect[3]));
}


// Sample positions from start below end in steps, clamped to the grid's
// vertices: an area past the grid samples its last vertex.
void ClampTerrainSampleRange(int32_t start, int32_t end, int32_t vertices, int32_t& first, int32_t& last)
{
	// Yields at least one sample, with last exclusive. For 100 vertices, an area from 128 to 192
	// gives first 99 and last 100, so the callers' loops run once instead of reading past the
	// grid.
	first = std::min(start, vertices - 1);
	last = std::max(first + 1, std::min(end, vertices));
}

} // namespace

int32_t TerrainRenderer::SampleStep(int32_t s)
{
	// Below 64 the divisor exceeds s, so the quotient is 0 and the step becomes 1. Larger areas
	// are thinned: 128 / 66 still gives 1, while 256 / 66 gives 3.
	const int32_t c = s >= 64 ? 66 : int32_t(65.0f * float(s) / 64.0f + 2.0f);
	return std::max(1, s / c);
}

int32_t TerrainRenderer::HoleGridVertices(int32_t s)
{
	// A part has one skirt quad on either side, hence 64 + 2 quads and 67 vertices at full size.
	// For s = 32 the inner division gives 2, 65 / 2 is 32, and the result is 35. The inner max
	// keeps a size of 0 from dividing by zero.
	return s >= 64 ? 67 : 3 + 65 / std::max(1, 64 / std::max(1, s));
}

// Replaces a with a cone that encloses both. The axes must be unit vectors, as the angle between
// them comes straight from their dot product; the clamp keeps rounding from pushing that product
// outside the domain of acos.
void TerrainRenderer::MergeNormalCone(TNormalCone& a, const TNormalCone& b)
{
	const float dot = a.m_axis[0] * b.m_axis[0] + a.m_axis[1] * b.m_axis[1] + a.m_axis[2] * b.m_axis[2];
	const float theta = std::acos(std::clamp(dot, -1.0f, 1.0f));
	const float alpha = a.m_halfAngle, beta = b.m_halfAngle;
	// Too wide for a useful cone, so it falls back to the upper half space. That still encloses
	// the terrain normals made in Calc, whose z component is positive.
	if (alpha + theta + beta >= std::numbers::pi_v<float>) {
		a.m_axis[0] = a.m_axis[1] = 0;
		a.m_axis[2] = 1;
		a.m_halfAngle = std::numbers::pi_v<float> * 0.5f;
		return;
	}
	// One cone already encloses the other here or in the next test. These exits also cover theta =
	// 0, so the division by sinTheta further down never sees equal axes.
	if (alpha >= beta + theta)
		return;
	if (beta >= alpha + theta) {
		a = b;
		return;
	}
	// The angle by which the axis turns from a towards b. With half angles of 0.1 and axes 0.4
	// apart, phi is 0.2, halfway, and the merged half angle is 0.3.
	const float phi = (theta + beta - alpha) * 0.5f;
	const float sinTheta = std::sin(theta);
	// Spherical interpolation weights; with unit axes the sum is again a unit vector, and the
	// normalisation below stops rounding errors from building up over many merges.
	const float wa = std::sin(theta - phi) / sinTheta, wb = std::sin(phi) / sinTheta;
	float axis[3];
	for (int32_t i = 0; i < 3; ++i)
		axis[i] = a.m_axis[i] * wa + b.m_axis[i] * wb;
	const float length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
	for (int32_t i = 0; i < 3; ++i)
		a.m_axis[i] = length > 0 ? axis[i] / length : axis[i];
	a.m_halfAngle = (alpha + theta + beta) * 0.5f;
}

// --- Height ranges and normal cones ---------------------------------------------------

void CalculateTerrainMinMax::Run()
{
	// The members are both input and output: UpdateHeights seeds them before it submits the task,
	// and the root's merged result is left in them.
	Calc(0, m_root->m_area, m_minHeight, m_maxHeight, m_cone, m_rect);
}

void CalculateTerrainMinMax::Calc(uint32_t a, const TNodeArea& area, uint16_t& minHeight, uint16_t& maxHeight,
								  TNormalCone& cone, const float (&rect)[4])
{
	// The tree is stored as a flat array in which node a has children 4a + 1 to 4a + 4: the root's
	// are 1 to 4, and those of node 2 are 9 to 12.
	TNode& node = m_root->m_nodes[a];
	// An untouched node hands back its stored values, so its parent can merge four children
	// although just the dirty ones were recomputed.
	if (!NodeOverlapsRect(area, rect)) {
		minHeight = node.m_minHeight;
		maxHeight = node.m_maxHeight;
		cone = node.m_cone;
		return;
	}
	const TerrainRenderer& renderer = *m_root->m_renderer;
	// The split flag plays no part here, unlike in the holes task: ranges and cones are kept below
	// unsplit nodes too, ready for a later split.
	if (area.size > renderer.m_sizes.m_leafSize && m_root->HasChildren(a)) {
		for (int32_t i = 1; i <= 4; ++i) {
			uint16_t childMin = 65535, childMax = 0;
			TNormalCone childCone;
			Calc(4 * a + uint32_t(i), ChildArea(area, i), childMin, childMax, childCone, rect);
			minHeight = std::min(minHeight, childMin);
			maxHeight = std::max(maxHeight, childMax);
			TerrainRenderer::MergeNormalCone(cone, childCone);
		}
	} else {
		const VEX::Terrain& terrain = *m_root->m_terrain;
		const int32_t w = terrain.m_width, h = terrain.m_height;
		const uint16_t* heights = terrain.m_heights;
		const auto* water = terrain.m_water.get();
		const int32_t step = TerrainRenderer::SampleStep(area.size);
		int32_t u0, u1, v0, v1;
		ClampTerrainSampleRange(area.x, area.x + area.size, w, u0, u1);
		ClampTerrainSampleRange(area.y, area.y + area.size, h, v0, v1);
		const auto at = [&](int32_t u, int32_t v) { return int32_t(heights[size_t(v) * size_t(w) + size_t(u)]); };
		// The first sample replaces whatever cone the caller passed in, so the result comes from
		// samples alone.
		bool first = true;
		for (int32_t v = v0; v < v1; v += step) {
			for (int32_t u = u0; u < u1; u += step) {
				const int32_t value = at(u, v);
				minHeight = std::min(minHeight, uint16_t(value));
				maxHeight = std::max(maxHeight, uint16_t(value));
				// The water grid has half the resolution, hence u / 2 and v / 2, and its two low
				// bits are not part of the height. Water raises just the upper bound, so that the
				// node's range encloses its surface.
				if (water)
					maxHeight = std::max(maxHeight, uint16_t(water->GetValue(u / 2, v / 2) & ~3u));
				// A doubled central difference. At the map's border the missing neighbour is
				// replaced by the centre value, so the slope is one-sided there. Neighbours of 100
				// and 110 give dx = 20.
				const int32_t dx = 2 * ((u + 1 < w ? at(u + 1, v) : value) - (u > 0 ? at(u - 1, v) : value));
				const int32_t dy = 2 * ((v + 1 < h ? at(u, v + 1) : value) - (v > 0 ? at(u, v - 1) : value));
				const float n[3] = {-1200.0f * float(dx), -1200.0f * float(dy), 1200.0f * 1200.0f};
				const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
				TNormalCone sample;
				for (int32_t k = 0; k < 3; ++k)
					sample.m_axis[k] = n[k] / length;
				if (first) {
					cone = sample;
					first = false;
				} else {
					TerrainRenderer::MergeNormalCone(cone, sample);
				}
			}
		}
	}
	// The cone is replaced, but the stored height range can only widen from one run to the next.
	// The widened range is also what goes back to the parent, so a parent covers its children's
	// stored ranges.
	node.m_cone = cone;
	node.m_minHeight = std::min(node.m_minHeight, minHeight);
	node.m_maxHeight = std::max(node.m_maxHeight, maxHeight);
	minHeight = node.m_minHeight;
	maxHeight = node.m_maxHeight;
}

// --- Holes ----------------------------------------------------------------------

void CalculateTerrainHoles::Run()
{
	bool previous = false, result = false;
	Calc(0, m_root->m_area, previous, result, m_rect);
}

void CalculateTerrainHoles::Calc(uint32_t a, const TNodeArea& area, bool& previous, bool& result,
								 const float (&rect)[4])
{
	TNode& node = m_root->m_nodes[a];
	// Read before the flag is rewritten below, because the caller compares old and new to notice a
	// hole that has gone.
	previous = (node.m_flags & kNodeHoles) != 0;
	result = false;
	if (!NodeOverlapsRect(area, rect)) {
		result = previous;
		return;
	}
	TerrainRenderer& renderer = *m_root->m_renderer;
	uint32_t* mask = node.m_chunk != kNoChunk && node.m_chunk < renderer.m_dirtyMasks.size()
						 ? &renderer.m_dirtyMasks[node.m_chunk]
						 : nullptr;
	// Children of an unsplit node are not visited, so their hole flags can be out of date.
	// MarkDirty therefore submits this task again over nodes that have just become split.
	if ((node.m_flags & kNodeSplit) && m_root->HasChildren(a)) {
		for (int32_t i = 1; i <= 4; ++i) {
			bool childPrevious = false, childResult = false;
			Calc(4 * a + uint32_t(i), ChildArea(area, i), childPrevious, childResult, rect);
			// The recursion has run before this line even if a hole was already found, as each
			// child needs its own flag updated.
			result = result || childResult;
			// Bit i of either group stands for child part i, and bit 0 for the node's own part. A
			// part with holes is rebuilt on each visit because their shape may have changed; one
			// without is dropped only when it had holes before.
			if (mask && (childResult || childResult != childPrevious))
				*mask |= childResult ? kDirtyRebuild0 << i : kDirtyDrop0 << i;
		}
	} else {
		const VEX::Terrain& terrain = *m_root->m_terrain;
		const int32_t step = TerrainRenderer::SampleStep(area.size);
		// Inclusive, so the vertices on the far edge count for this node as well as for its
		// neighbour.
		const int32_t lastU = std::min(area.x + area.size, terrain.m_width - 1);
		const int32_t lastV = std::min(area.y + area.size, terrain.m_height - 1);
		std::lock_guard<std::mutex> hold(VEX::Terrain::HolesLock());
		const VEX::PassGrid* holes = terrain.m_holes.get();
		// Starting at the clamped position gives an area past the map one sample on its last row
		// or column. With no hole grid the loop is skipped and the result stays false.
		for (int32_t v = std::min(area.y, lastV); holes && !result && v <= lastV; v += step)
			for (int32_t u = std::min(area.x, lastU); u <= lastU; u += step)
				if (holes->GetValue(u, v)) {
					result = true;
					break;
				}
	}
	node.m_flags = uint8_t(result ? node.m_flags | kNodeHoles : node.m_flags & ~kNodeHoles);
	if (mask && (result || result != previous))
		*mask |= result ? kDirtyRebuild0 : kDirtyDrop0;
}

// --- Splitting ------------------------------------------------------------------

bool TerrainRenderer::HasDetailedDecalNear(const TNodeArea& area) const
{
	if (TR_UseDetailedTerrainDecals.m_value == 0)
		return false;
	// The setting is scaled to world units and capped at 1 << 30. Together with the 64-bit sums
	// and clampUnits below, this keeps the box corners from overflowing 32 bits.
	const int64_t margin = std::clamp<int64_t>(TR_DetailedDecalSearchRadius.m_value * 1000, 0, 1 << 30);
	const auto clampUnits = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN + 1, INT32_MAX - 1)); };
	MOR::Box search;
	search.min = {clampUnits(int64_t(area.x) * 600 - margin), clampUnits(int64_t(area.y) * 600 - margin),
				  MOR::nInvalidZ};
	search.max = {clampUnits(int64_t(area.x + area.size) * 600 + margin),
				  clampUnits(int64_t(area.y + area.size) * 600 + margin), MOR::nInvalidZ};
	bool found = false;
	// Held across the enumeration, so the objects stay in place while their boxes are read.
	std::shared_lock<std::shared_mutex> hold(VEX::MapObjectsLock());
	VEX::MapEnumBox(
		search,
		[&](VEX::GameObject* object) {
			if (!(object->m_gameFlags & VEX::gofDetailedDecal))
				return VEX::esContinue;
			const MOR::Box box = VEX::ObjectGeometry().GetObjectBBox(object);
			// Strict comparison: boxes that merely touch do not count, unlike in NodeOverlapsRect.
			const bool meetsXY = std::max(box.min.x, search.min.x) < std::min(box.max.x, search.max.x) &&
								 std::max(box.min.y, search.min.y) < std::min(box.max.y, search.max.y);
			// A box with no valid height counts as reaching through all heights; any other must
			// have a positive height extent.
			const bool unbounded = box.min.z == MOR::nInvalidZ || box.max.z == MOR::nInvalidZ;
			if (!meetsXY || !(unbounded || box.min.z < box.max.z))
				return VEX::esContinue;
			found = true;
			return VEX::esStop;
		},
		VEX::efBakedTerrainDecal, 0xFFFFFFFFu);
	return found;
}

namespace {

// The split rule: a node of the minimum size splits only near a detailed
// decal; any other splits unless it is a leaf. The decal test runs only
// where the flag reaching the node is set; its answer goes to the children.
bool ApplyTerrainSplitRule(TRoot& root, TNode& node, const TNodeArea& area, bool& decal)
{
	const TerrainRenderer& renderer = *root.m_renderer;
	// Once an ancestor finds no decal, the search is skipped for its whole subtree. This loses
	// nothing, because a child's area widened by the same margin lies inside its parent's.
	decal = decal && renderer.HasDetailedDecalNear(area);
	const bool split = area.size == renderer.m_sizes.m_minNodeSize ? decal : area.size != renderer.m_sizes.m_leafSize;
	node.m_flags = uint8_t(split ? node.m_flags | kNodeSplit : node.m_flags & ~kNodeSplit);
	return split;
}

} // namespace

void TRoot::MarkSplitNodes(uint32_t a, const TNodeArea& area, bool decal)
{
	// The return value is not needed, but decal is passed by reference and comes back narrowed for
	// the children.
	ApplyTerrainSplitRule(*this, m_nodes[a], area, decal);
	if (area.size <= m_renderer->m_sizes.m_minNodeSize || !HasChildren(a))
		return;
	for (int32_t i = 1; i <= 4; ++i)
		MarkSplitNodes(4 * a + uint32_t(i), ChildArea(area, i), decal);
}

void TRoot::MarkDirty(const TCellRect* rects, int32_t count, uint32_t a, const TNodeArea& area, bool decal)
{
	// The holes task reads and writes the flags of the nodes this pass
	// splits: it waits until the pass is over, and then runs once over the
	// area of every node that became split.
	MOR::RenderTasks.Wait(&m_holesTask);
	// An inverted box stands for empty, so the test after the pass fails unless some node became
	// split.
	float newlySplit[4] = {FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
	MarkDirtyNodes(rects, count, a, area, decal, newlySplit);
	if (newlySplit[0] <= newlySplit[2])
		SubmitHoles(newlySplit[0], newlySplit[1], newlySplit[2], newlySplit[3]);
}

void TRoot::MarkDirtyNodes(const TCellRect* rects, int32_t count, uint32_t a, const TNodeArea& area, bool decal,
						   float (&newlySplit)[4])
{
	// The bounding box of the node's intersections with the rectangles.
	int32_t ix0 = INT32_MAX, iy0 = INT32_MAX, ix1 = INT32_MIN, iy1 = INT32_MIN;
	// Cell rectangles are inclusive at both ends: a node at 0 of size 64 covers cells 0 to 63.
	const int32_t last = area.size - 1;
	for (int32_t r = 0; r < count; ++r) {
		const TCellRect& rect = rects[r];
		const int32_t x0 = std::max(area.x, rect.x0), x1 = std::min(area.x + last, rect.x1);
		const int32_t y0 = std::max(area.y, rect.y0), y1 = std::min(area.y + last, rect.y1);
		if (x0 > x1 || y0 > y1)
			continue;
		ix0 = std::min(ix0, x0);
		iy0 = std::min(iy0, y0);
		ix1 = std::max(ix1, x1);
		iy1 = std::max(iy1, y1);
	}
	if (ix0 > ix1)
		return;
	TNode& node = m_nodes[a];
	const bool wasSplit = (node.m_flags & kNodeSplit) != 0;
	// The old flag was read just above, since this call overwrites it. It also updates decal for
	// the recursion below.
	const bool split = ApplyTerrainSplitRule(*this, node, area, decal);
	if (split && !wasSplit) {
		newlySplit[0] = std::min(newlySplit[0], float(area.x));
		newlySplit[1] = std::min(newlySplit[1], float(area.y));
		newlySplit[2] = std::max(newlySplit[2], float(area.x + area.size));
		newlySplit[3] = std::max(newlySplit[3], float(area.y + area.size));
	}
	if (node.m_chunk != kNoChunk) {
		TChunkRequest& request = m_renderer->FindOrAddRequest(this, a, area);
		request.m_flags |= kRequestDirty;
		request.m_priority = std::max(request.m_priority, 0.0f);
		// The request takes an exclusive end, hence the + 1 on the inclusive cell bounds.
		request.Grow(float(ix0), float(iy0), float(ix1 + 1), float(iy1 + 1));
	}
	if (!split || !HasChildren(a))
		return;
	for (int32_t i = 1; i <= 4; ++i)
		MarkDirtyNodes(rects, count, 4 * a + uint32_t(i), ChildArea(area, i), decal, newlySplit);
}

// --- Hole index buffers ----------------------------------------------------------------

bool TerrainRenderer::MeetsMapEdge(const TNodeArea& area) const
{
	// The map's size counts vertices, so the last cell ends at m_width - 1. Parts at the edge need
	// their own indices because the shared grid's skirt would hang outside the map.
	return m_terrain && (area.x <= 0 || area.y <= 0 || area.x + area.size >= m_terrain->m_width - 1 ||
						 area.y + area.size >= m_terrain->m_height - 1);
}

bool TerrainRenderer::PartNeedsOwnIndices(const TNode& node, const TNodeArea& area) const
{
	return (node.m_flags & kNodeHoles) || MeetsMapEdge(area);
}

int32_t TerrainRenderer::WriteHoleIndices(const VEX::Terrain& terrain, const TNodeArea& area,
										  std::vector<uint16_t>& out)
{
	const int32_t s = area.size;
	const int32_t c = HoleGridVertices(s), q = c - 1;
	// From 64 up a part has 64 quads across, so size 128 steps by 2. Below that, q exceeds s and
	// the step is 1.
	const int32_t d = s >= 64 ? 64 : q;
	const int32_t step = std::max(1, s / d);
	// Sized for the full grid, 66 * 66 * 6 = 26136 indices at most. What is not written stays
	// zero, which forms triangles without area.
	out.assign(size_t(q) * size_t(q) * 6, 0);
	// The quads stay inside the map: they start at its first column and row
	// and end at its last, so no skirt hangs past its edge.
	const int32_t uBegin = std::max(0, area.x - step), uEnd = std::min(area.x + s + step, terrain.m_width - step);
	const int32_t vBegin = std::max(0, area.y - step), vEnd = std::min(area.y + s + step, terrain.m_height - step);
	// Quads are numbered as the shared grid's, whose first row and column
	// are the skirt one step before the part: where the covered range starts
	// at the map's edge instead, its first quad is the grid's second.
	const int32_t i0 = (vBegin - (area.y - step)) / step, j0 = (uBegin - (area.x - step)) / step;
	const VEX::PassGrid* holes = terrain.m_holes.get();
	int32_t count = 0;
	std::lock_guard<std::mutex> hold(VEX::Terrain::HolesLock());
	int32_t i = i0;
	for (int32_t v = vBegin; v < vEnd && i < q; v += step, ++i) {
		int32_t j = j0;
		for (int32_t u = uBegin; u < uEnd && j < q; u += step, ++j) {
			const auto hole = [&](int32_t x, int32_t y) { return holes && holes->GetValue(x, y) ? 1 : 0; };
			const int32_t h1 = hole(u, v), h2 = hole(u + step, v), h3 = hole(u, v + step),
						  h4 = hole(u + step, v + step);
			const int32_t k = i * c + j;
			// Chooses the diagonal: up to j = i the quad is cut from k to k + c + 1, beyond that
			// from k + 1 to k + c.
			const bool lower = j <= i;
			uint16_t* w = out.data() + count;
			const auto put = [&](int32_t a, int32_t b, int32_t e) {
				w[0] = uint16_t(a), w[1] = uint16_t(b), w[2] = uint16_t(e);
				w += 3;
				count += 3;
			};
			const int32_t holesAtCorners = h1 + h2 + h3 + h4;
			// Up to two hole corners leave the quad whole. With three, the triangle at the one
			// open corner remains; with four, nothing is written.
			if (holesAtCorners <= 2) {
				if (lower) {
					put(k, k + 1, k + c + 1);
					put(k, k + c + 1, k + c);
				} else {
					put(k + c, k, k + 1);
					put(k + c, k + 1, k + c + 1);
				}
			} else if (holesAtCorners == 3) {
				// Here lower only rotates which vertex comes first; the winding is the same in
				// both forms and agrees with the full quads.
				if (!h1)
					lower ? put(k, k + 1, k + c) : put(k + c, k, k + 1);
				else if (!h2)
					lower ? put(k + c + 1, k, k + 1) : put(k + 1, k + c + 1, k);
				else if (!h3)
					lower ? put(k + c + 1, k + c, k) : put(k, k + c + 1, k + c);
				else
					lower ? put(k + c, k + 1, k + c + 1) : put(k + 1, k + c + 1, k + c);
			}
		}
	}
	return count;
}

void TerrainRenderer::BuildHoleIndexBuffer(TSubmissionQueue& queue, VEX::Terrain* terrain, const TNodeArea& area,
										   MOR::RCPtr<GFXResource>& buffer, int32_t& count)
{
	// Cleared first, so an early return leaves no old buffer paired with a new count.
	buffer.reset();
	count = 0;
	RenderDevice* device = g_RenderDevice.load();
	if (!terrain || !device || !queue.m_graph)
		return;
	const int32_t written = WriteHoleIndices(*terrain, area, m_holeIndices);
	GFXResourceDesc desc;
	desc.m_flags = GFXResourceFlagPersistent | GFXResourceFlagUsageIBV;
	desc.m_format = MOR::fmt_uint16_c1;
	desc.Init(kResourceBuffer);
	// The buffer takes the whole vector, zero tail included, while count tells how many indices at
	// its front were written.
	desc.m_extent[0] = uint32_t(m_holeIndices.size() * sizeof(uint16_t));
	desc.m_extent[1] = sizeof(uint16_t);
	buffer = device->CreateResource(desc);
	if (!buffer)
		return;
	MOR::RCPtr<TUploadPass> upload(static_cast<TUploadPass*>(queue.m_graph->CreateUploadPass(kQueueGraphics)));
	void* mapped = nullptr;
	if (upload->BeginBufferUpload(buffer.get(), 0, 0, desc.m_extent[0], &mapped) == S_OK && mapped) {
		std::copy(m_holeIndices.begin(), m_holeIndices.end(), static_cast<uint16_t*>(mapped));
		upload->EndUpload();
		queue.AddPass(MOR::RCPtr<TRenderPass>(upload.get()));
	}
	count = written;
}

} // namespace BT
