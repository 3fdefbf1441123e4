// Contour cells, their links and the tracing of their outlines into runs of
// points.
#include "game/passability/Contour.h"

#include <algorithm>
#include <cstdlib>

#include "MOR/math/crVector.h"
#include "VEX/objects/geObject.h"
#include "VEX/pathfinding/pfTunnels.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geVoxelGrid.h"
#include "game/passability/PassSlab.h"

namespace VEX {

using MOR::nInvalidZ;
using MOR::Point;

namespace {

constexpr int32_t kContourTile = 1200, kContourLevel = 700;
// Heights this close (below) count as one level.
constexpr int64_t kContourStep = 175;

// The corner signs of corners 0..3.
constexpr int32_t kContourCornerSX[4] = {-1, 1, 1, -1};
constexpr int32_t kContourCornerSY[4] = {-1, -1, 1, 1};

bool ContourFitsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// key + (dx, dy, dz) when every coordinate fits; a 2D key keeps its z.
bool ContourShiftedKey(const Point& key, int64_t dx, int64_t dy, int64_t dz, Point& out)
{
	const int64_t x = int64_t(key.x) + dx, y = int64_t(key.y) + dy;
	const int64_t z = key.z == nInvalidZ ? nInvalidZ : int64_t(key.z) + dz;
	if (!ContourFitsInt32(x) || !ContourFitsInt32(y) || !ContourFitsInt32(z) || (key.z != nInvalidZ && z == nInvalidZ))
		return false;
	out = {int32_t(x), int32_t(y), int32_t(z)};
	return true;
}

int64_t ContourZDistance(int32_t a, int32_t b) { return std::abs(int64_t(a) - int64_t(b)); }

// With pass connection: both slabs on one level, and every pass cell
// strictly between them along the axis on which they differ passes.
bool ContourPassConnected(const PathContext& context, const ContourCell& c, const ContourCell& e)
{
	if (e.passState != 0)
		return false;
	const PassPoint pc = VoxelOf(c.position), pe = VoxelOf(e.position);
	if (pc.level != pe.level)
		return false;
	const bool alongX = pc.x != pe.x;
	const int32_t a = alongX ? pc.x : pc.y, b = alongX ? pe.x : pe.y;
	for (int32_t v = std::min(a, b) + 1; v < std::max(a, b); ++v) {
		const PassPoint between{alongX ? int16_t(v) : pc.x, alongX ? pc.y : int16_t(v), pc.level};
		if (!context.IsPassableVoxel(between))
			return false;
	}
	return true;
}

void LinkPlainContourNeighbours(ContourCellMap& map, const PathContext* context, bool passConnection)
{
	for (int pass = 0; pass < 2; ++pass)
		for (auto& [key, cell] : map) {
			if (passConnection && cell.passState == 1)
				continue;
			for (int d = 0; d < 2; ++d) {
				if (IsContourLinkSet(cell.links[d]))
					continue;
				const int64_t dx = d == 0 ? -kContourTile : 0, dy = d == 1 ? -kContourTile : 0;
				const int64_t dzs[2] = {pass == 0 ? 0 : kContourLevel, -kContourLevel};
				for (int i = 0; i < (pass == 0 ? 1 : 2); ++i) {
					Point n;
					if (!ContourShiftedKey(key, dx, dy, dzs[i], n))
						continue;
					ContourCell* e = map.Find(n);
					if (!e || IsContourLinkSet(e->links[d + 2]))
						continue;
					// The first free candidate is the only one tried.
					if (!passConnection || ContourPassConnected(*context, cell, *e)) {
						cell.links[d] = n;
						e->links[d + 2] = key;
					}
					break;
				}
			}
		}
}

void UnlinkContourCell(ContourCellMap& map, const Point& key, int direction)
{
	if (ContourCell* cell = map.Find(key))
		cell->links[direction] = MOR::InvalidPoint;
}

// A tunnel from a cell's slab to a cell in its row or column of tiles
// replaces a link in that direction when its height difference is smaller.
void LinkContourTunnels(ContourCellMap& map, const TunnelMap& tunnels, uint32_t tunnelMask)
{
	for (auto& [key, cell] : map) {
		const ContourCell& c = cell;
		if (std::all_of(std::begin(c.links), std::end(c.links), IsContourLinkSet))
			continue;
		const TunnelMap::Bucket* bucket = nullptr;
		size_t first = 0, count = 0;
		if (!tunnels.GetTunnelsAt(VoxelOf(cell.position), bucket, first, count))
			continue;
		for (size_t i = first; i < first + count; ++i) {
			const TunnelRecord& tunnel = (*bucket)[i];
			if (!(tunnel.type & tunnelMask))
				continue;
			const Point T = GetContourCellKey(tunnel.exit);
			if (T.x != key.x && T.y != key.y)
				continue;
			const int h = T.x < key.x ? 0 : T.x > key.x ? 2 : T.y < key.y ? 1 : 3;
			const int m = (h + 2) % 4;
			const int64_t dz = ContourZDistance(T.z, key.z);
			if (IsContourLinkSet(cell.links[h]) && dz >= ContourZDistance(cell.links[h].z, key.z))
				continue;
			ContourCell* B = map.Find(T);
			if (!B || (IsContourLinkSet(B->links[m]) && ContourZDistance(B->links[m].z, T.z) <= dz))
				continue;
			if (IsContourLinkSet(B->links[m]))
				UnlinkContourCell(map, B->links[m], h);
			if (IsContourLinkSet(cell.links[h]))
				UnlinkContourCell(map, cell.links[h], m);
			cell.links[h] = T;
			B->links[m] = key;
		}
	}
}

} // namespace

Point GetContourCellKey(const Point& p)
{
	const int32_t X = p.x / kContourTile * kContourTile + kContourTile / 2;
	const int32_t Y = p.y / kContourTile * kContourTile + kContourTile / 2;
	if (p.z != nInvalidZ) {
		int64_t Z = p.z / kContourLevel * kContourLevel;
		if (Z < p.z)
			Z += kContourLevel;
		// A level past the int32 range would read as no z: such a point is 2D.
		if (Z < nInvalidZ)
			return {X, Y, int32_t(Z)};
	}
	if (const Terrain* terrain = GetTerrain()) {
		const int64_t H = terrain->GetHeight({X, Y, nInvalidZ});
		return {X, Y, int32_t((H + kContourLevel - 1) / kContourLevel * kContourLevel)};
	}
	return {X, Y, nInvalidZ};
}

void BuildContourCells(ContourCellMap& map, const Point* positions, size_t count, bool passConnection,
					   uint32_t tunnelMask)
{
	map.Clear();
	map.Reserve(count);
	const PathContext* context = passslab::FirstContext();
	for (size_t i = 0; i < count; ++i) {
		const Point& p = positions[i];
		const Point key = GetContourCellKey(p);
		ContourCell& cell = map[key];
		cell.position = key;
		cell.passState = -1;
		if (!context)
			continue;
		const Point slab = GetPassSlabPos(p, context);
		if (slab.IsValid()) {
			cell.position = slab;
			cell.passState = context->IsPassableVoxel(VoxelOf(slab)) ? 0 : 1;
		}
	}
	if (passConnection && !context)
		return;
	LinkPlainContourNeighbours(map, context, passConnection);
	if (const TunnelMap* tunnels = GetTunnelMap(); tunnels && tunnelMask != 0)
		LinkContourTunnels(map, *tunnels, tunnelMask);
}

// --- Tracing ----------------------------------------------------------------------------------

namespace {

Point ContourCornerKey(const Point& key, int32_t corner)
{
	return {key.x + kContourCornerSX[corner], key.y + kContourCornerSY[corner], key.z};
}
Point ContourCornerKey(const ContourVertex& v) { return ContourCornerKey(v.key, v.corner); }

bool SameContourCell(const ContourVertex& a, const ContourVertex& b) { return a.key == b.key; }

// The trace order: key x, key y, then corner.
bool ContourVertexBefore(const ContourVertex& a, const ContourVertex& b)
{
	if (a.key.x != b.key.x)
		return a.key.x < b.key.x;
	if (a.key.y != b.key.y)
		return a.key.y < b.key.y;
	return a.corner < b.corner;
}

// The corner keys and the cells of an outline or a part of it.
struct ContourBoxes {
	MOR::Box keys{}, cells{};

	void Add(const ContourVertex& v)
	{
		const Point k = ContourCornerKey(v);
		keys.AddPoint(k.x, k.y, k.z);
		cells.AddPoint(v.key.x, v.key.y, v.key.z);
	}
	bool Overlap() const
	{
		return !keys.IsEmpty() && !cells.IsEmpty() && keys.min.x < cells.max.x && cells.min.x < keys.max.x &&
			   keys.min.y < cells.max.y && cells.min.y < keys.max.y;
	}
	// The corner keys lie inside the cells' box: a hole, or a loop around a
	// corner inside the area.
	bool Inner() const
	{
		return Overlap() && cells.min.x <= keys.min.x && int64_t(keys.max.x) - 1 < cells.max.x &&
			   cells.min.y <= keys.min.y && int64_t(keys.max.y) - 1 < cells.max.y;
	}
	// The cells lie inside the corner keys' box: an outline around them.
	bool Outer() const
	{
		return Overlap() && keys.min.x <= cells.min.x && int64_t(cells.max.x) - 1 < keys.max.x &&
			   keys.min.y <= cells.min.y && int64_t(cells.max.y) - 1 < keys.max.y;
	}
};

ContourVertex MakeContourVertex(const Point& key, const ContourCell& cell, int32_t corner)
{
	return {key, corner, cell.position, 0, cell.omitted};
}

// The walk heights of the corners: the slab or terrain found from the
// corner's quarter of the tile, the slab's own height at the corner, and on
// the terrain level the terrain's height there kept within half a level.
void SetContourCornerHeights(std::vector<ContourVertex>& V, int32_t offsetZ)
{
	const Terrain* terrain = GetTerrain();
	for (ContourVertex& v : V) {
		const int32_t sx = kContourCornerSX[v.corner], sy = kContourCornerSY[v.corner];
		const Point probe{v.key.x + 300 * sx, v.key.y + 300 * sy, v.key.z};
		const Point K{v.key.x + 600 * sx, v.key.y + 600 * sy, nInvalidZ};
		GameObject* object = nullptr;
		int64_t h = FindWalkableSlabZ(probe, false, &object, ~uint64_t(0));
		if (object) {
			const int32_t g = GetSlabWalkZ(object, {K.x, K.y, int32_t(h)});
			if (g != nInvalidZ)
				h = g;
		}
		if (terrain && v.position.z == nInvalidZ) {
			const int64_t t = terrain->GetHeight(K);
			h = h == nInvalidZ ? t : std::clamp(t, h - 350, h + 350);
		}
		// A corner with no height at all stays without one.
		v.height = h == nInvalidZ ? nInvalidZ : int32_t(std::clamp<int64_t>(h + offsetZ, INT32_MIN + 1, nInvalidZ - 1));
	}
}

// Splits the outline where it touches itself at a tile corner: a corner
// where the outline turns around its own cell, whose diagonal neighbour's
// facing corner is on the outline too (at a height within a step), closes
// a loop. An inner loop (around a hole reaching the outside at the corner)
// is cut out; when the loop is the outer outline, the rest is dropped.
void SplitContourPinches(std::vector<ContourVertex>& V, MOR::FlatHashMap<Point, int32_t, MOR::HashPoint>& cornerIndex)
{
	cornerIndex.Clear();
	for (size_t k = 0; k < V.size();) {
		const size_t n = V.size(), ib = (k + 1) % n;
		const ContourVertex &a = V[k], &b = V[ib], &c = V[(k + 2) % n];
		if (!SameContourCell(a, b) || !SameContourCell(b, c)) {
			++k;
			continue;
		}
		cornerIndex[ContourCornerKey(b)] = int32_t(ib);
		const int32_t sx = kContourCornerSX[b.corner], sy = kContourCornerSY[b.corner];
		const int32_t o = (b.corner + 2) % 4;
		const int32_t* found = nullptr;
		for (int64_t dz : {0, kContourLevel, -kContourLevel}) {
			Point D;
			if (ContourShiftedKey(b.key, int64_t(kContourTile) * sx, int64_t(kContourTile) * sy, dz, D) &&
				(found = cornerIndex.Find(ContourCornerKey(D, o))) != nullptr)
				break;
		}
		// An index left behind by an earlier split no longer names a vertex.
		if (!found || size_t(*found) >= n) {
			++k;
			continue;
		}
		const size_t L = size_t(*found);
		if (ContourZDistance(b.height, V[L].height) > kContourStep) {
			++k;
			continue;
		}
		ContourBoxes loop;
		for (size_t i = L; i <= k; ++i)
			loop.Add(V[i]);
		const bool inner = loop.Inner(), outer = !inner && loop.Outer();
		if (!inner && !outer) {
			++k;
			continue;
		}
		const size_t j = inner ? L : ib;
		ContourVertex R = V[j];
		static constexpr int32_t kAcrossX[4] = {0, kContourTile, 0, -kContourTile};
		static constexpr int32_t kAcrossY[4] = {-kContourTile, 0, kContourTile, 0};
		R.key.x += kAcrossX[R.corner];
		R.key.y += kAcrossY[R.corner];
		R.corner = (V[(j + 1) % n].corner + 2) % 4;
		R.position = R.key;
		R.height = std::max(b.height, V[L].height);
		if (inner) {
			for (size_t i = L + 1; i <= k; ++i)
				cornerIndex.Erase(ContourCornerKey(V[i]));
			V.erase(V.begin() + std::ptrdiff_t(L + 1), V.begin() + std::ptrdiff_t(k + 1));
			V.insert(V.begin() + std::ptrdiff_t(L + 1), R);
			k = L + 2;
			continue;
		}
		const ContourVertex bCopy = b;
		std::vector<ContourVertex> loopVertices(V.begin() + std::ptrdiff_t(L), V.begin() + std::ptrdiff_t(k + 1));
		loopVertices.push_back(bCopy);
		loopVertices.push_back(R);
		V.swap(loopVertices);
		return;
	}
}

// The runs of an outline with omitted stretches: each starts and ends with
// two omitted vertices, the stretches between runs are left out. Single
// omitted corners do not count. False when every vertex is omitted.
bool EmitOmittedRuns(std::vector<Point>& points, std::vector<int32_t>& starts, int32_t offset,
					 std::vector<ContourVertex>& V, size_t m, bool& emitted)
{
	const size_t n = V.size();
	emitted = false;
	std::vector<uint8_t> flags(n);
	size_t left = 0;
	for (size_t i = 0; i < n; ++i) {
		const bool single = V[i].omitted && !V[(i + n - 1) % n].omitted && !V[(i + 1) % n].omitted;
		flags[i] = V[i].omitted && !single;
		left += flags[i];
	}
	if (left == n)
		return false;
	if (left == 0)
		return true;
	size_t d = m % n;
	while (flags[d])
		d = (d + 1) % n;
	while (!flags[d])
		d = (d + n - 1) % n;
	const size_t base = (d + n - 1) % n;
	auto omittedAt = [&](size_t offsetIndex) { return flags[(base + offsetIndex) % n] != 0; };
	for (size_t X = 0;;) {
		size_t e = X + 2;
		while (e < n && !omittedAt(e))
			++e;
		const size_t last = std::min(e + 2, n - 1);
		EmitContourRun(points, starts, offset, V, (base + X) % n, last - X, false);
		if (last >= n - 1)
			break;
		size_t f = last;
		while (f < n && omittedAt(f))
			++f;
		if (f >= n)
			break;
		X = f - 2;
	}
	emitted = true;
	return true;
}

} // namespace

void BuildContours(std::vector<Point>& points, std::vector<int32_t>& starts, const Point* positions, size_t count,
				   bool passConnection, uint32_t tunnelMask, int32_t offset, int32_t offsetZ, const Point* omitted,
				   size_t omittedCount)
{
	points.clear();
	starts.clear();
	ContourCellMap map;
	BuildContourCells(map, positions, count, passConnection, tunnelMask);
	for (size_t i = 0; i < omittedCount; ++i)
		if (ContourCell* cell = map.Find(GetContourCellKey(omitted[i])))
			cell->omitted = 1;

	MOR::FlatHashMap<Point, uint8_t, MOR::HashPoint> visited;
	visited.Reserve(map.Size() * 2);
	MOR::FlatHashMap<Point, int32_t, MOR::HashPoint> cornerIndex;
	std::vector<ContourVertex> V;
	// Links are symmetric, so every walk comes back to its start; the bound
	// only guards the loop.
	const size_t maxSteps = 4 * map.Size() + 4;
	for (const auto& [startKey, startCell] : map)
		for (int32_t c0 = 0; c0 < 4; ++c0) {
			if (!visited.Emplace(ContourCornerKey(startKey, c0), 1).second)
				continue;
			V.assign(1, MakeContourVertex(startKey, startCell, c0));
			size_t m = 0;
			ContourBoxes boxes;
			boxes.Add(V[0]);
			Point key = startKey;
			const ContourCell* X = &startCell;
			int32_t q = c0;
			for (size_t step = 0; step < maxSteps; ++step) {
				const int32_t w = (q + 1) % 4;
				const ContourCell* next = IsContourLinkSet(X->links[w]) ? map.Find(X->links[w]) : nullptr;
				if (next) {
					key = X->links[w];
					X = next;
					q = (q + 3) % 4;
				} else {
					q = w;
				}
				if (key == startKey && q == c0)
					break;
				V.push_back(MakeContourVertex(key, *X, q));
				boxes.Add(V.back());
				visited.Emplace(ContourCornerKey(key, q), 1);
				if (ContourVertexBefore(V.back(), V[m]))
					m = V.size() - 1;
			}
			if (boxes.Inner())
				continue;
			SetContourCornerHeights(V, offsetZ);
			SplitContourPinches(V, cornerIndex);
			if (omittedCount != 0) {
				bool emitted = false;
				if (!EmitOmittedRuns(points, starts, offset, V, m, emitted) || emitted)
					continue;
			}
			EmitContourRun(points, starts, offset, V, m % V.size(), V.size(), true);
		}
}

// --- Runs -------------------------------------------------------------------------------------

namespace {

// A corner pushed out by the offset: offset 600 gives the centre of the
// diagonal neighbour tile. The key's z takes part in comparisons.
struct ContourOffsetCorner {
	int32_t x, y, keyZ;
	bool operator==(const ContourOffsetCorner&) const = default;
};

ContourOffsetCorner PushedContourCorner(const ContourVertex& v, int64_t R)
{
	return {int32_t(uint32_t(int64_t(v.key.x) + R * kContourCornerSX[v.corner])),
			int32_t(uint32_t(int64_t(v.key.y) + R * kContourCornerSY[v.corner])), v.key.z};
}

bool NearContourHeights(int32_t a, int32_t b) { return ContourZDistance(a, b) < kContourStep; }

// Whether Q continues the line from A through P.
bool ContourCollinear(const Point& A, const Point& P, const Point& Q)
{
	auto diff = [](const Point& a, const Point& b) {
		const bool z = a.z != nInvalidZ && b.z != nInvalidZ;
		return Point{int32_t(uint32_t(a.x) - uint32_t(b.x)), int32_t(uint32_t(a.y) - uint32_t(b.y)),
					 z ? int32_t(uint32_t(a.z) - uint32_t(b.z)) : nInvalidZ};
	};
	const Point c = MOR::Cross(diff(P, A), diff(Q, A));
	return c.x == 0 && c.y == 0 && (c.z == 0 || c.z == nInvalidZ);
}

} // namespace

void EmitContourRun(std::vector<Point>& points, std::vector<int32_t>& starts, int32_t offset,
					const std::vector<ContourVertex>& V, size_t s, size_t c, bool closed)
{
	const size_t n = V.size();
	if (n == 0)
		return;
	const size_t e = points.size();
	const int64_t R = int64_t(offset) + 600;
	auto append = [&](const ContourOffsetCorner& q, int32_t h) { points.push_back({q.x, q.y, h}); };
	auto at = [&](size_t idx, int64_t delta) { return (idx + size_t(int64_t(n) * 2 + delta % int64_t(n))) % n; };
	for (size_t i = 0; i < c; ++i) {
		const size_t idx = (s + i) % n;
		const ContourVertex& cur = V[idx];
		const ContourVertex& nxt = V[at(idx, 1)];
		const ContourVertex* prv = closed || i >= 1 ? &V[at(idx, -1)] : nullptr;
		const ContourVertex* prv2 = closed || i >= 2 ? &V[at(idx, -2)] : nullptr;
		const ContourVertex* nxt2 = closed || i + 2 < c ? &V[at(idx, 2)] : nullptr;
		const ContourOffsetCorner curO = PushedContourCorner(cur, R), nxtO = PushedContourCorner(nxt, R);
		if (!closed && (i == 0 || i + 1 == c)) {
			append(curO, cur.height);
			continue;
		}
		if (prv && SameContourCell(*prv, cur) && SameContourCell(cur, nxt)) {
			append(curO, cur.height);
			continue;
		}
		// A concave corner: the offset corner of the vertex shared by two
		// cells is where the two offset edges meet.
		size_t t = n;
		if (prv && !SameContourCell(cur, nxt) && !SameContourCell(cur, *prv) &&
			NearContourHeights(prv->height, nxt.height))
			t = idx;
		else if (nxt2 && !SameContourCell(nxt, *nxt2) && !SameContourCell(cur, nxt) &&
				 NearContourHeights(cur.height, nxt2->height)) {
			t = at(idx, 1);
			++i;
		} else if (i == 0 && prv && prv2 && !SameContourCell(*prv, cur) && !SameContourCell(*prv, *prv2) &&
				   NearContourHeights(cur.height, prv2->height))
			t = at(idx, -1);
		if (t != n) {
			append(PushedContourCorner(V[t], R), std::max(V[at(t, -1)].height, V[at(t, 1)].height));
			continue;
		}
		const bool same = SameContourCell(cur, nxt);
		if (same && prv && NearContourHeights(cur.height, prv->height))
			continue;
		if (!same && NearContourHeights(cur.height, nxt.height)) {
			// A straight edge between two tiles.
			if (nxt2 && (offset >= 0 || (SameContourCell(*nxt2, nxt) && nxt2->corner == cur.corner)))
				append({int32_t(uint32_t(curO.x) + uint32_t((int64_t(nxtO.x) - curO.x) / 2)),
						int32_t(uint32_t(curO.y) + uint32_t((int64_t(nxtO.y) - curO.y) / 2)), 0},
					   std::max(cur.height, nxt.height));
			else
				append(nxtO, nxt.height);
			continue;
		}
		// A level step.
		if (int64_t(nxt.height) > cur.height) {
			append(curO, cur.height);
			append(curO, nxt.height);
			if (!((nxt2 && SameContourCell(*nxt2, nxt) && nxt2->corner == cur.corner) || curO == nxtO))
				append(nxtO, nxt.height);
		} else {
			if (!((prv && SameContourCell(*prv, cur) && prv->corner == nxt.corner) || curO == nxtO))
				append(curO, cur.height);
			append(nxtO, cur.height);
			append(nxtO, nxt.height);
		}
	}
	if (closed && points.size() > e) {
		if (points.size() - e >= 2) {
			Point& first = points[e];
			const Point& last = points.back();
			if (last.x == first.x && last.y == first.y && NearContourHeights(last.z, first.z)) {
				first.z = std::max(first.z, last.z);
				points.pop_back();
			}
		}
		points.push_back(points[e]);
	}
	// Repeats and spikes there and back go.
	size_t j = e;
	for (size_t r = e + 1; r < points.size(); ++r) {
		const Point p = points[r];
		if (p == points[j])
			continue;
		if (r + 1 < points.size() && points[r + 1] == points[j]) {
			++r;
			continue;
		}
		if (j > e && p == points[j - 1]) {
			--j;
			continue;
		}
		points[++j] = p;
	}
	if (points.size() > e)
		points.resize(j + 1);
	if (points.size() - e < 2) {
		points.resize(e);
		return;
	}
	// Points on a straight line between their neighbours go.
	size_t w = e + 1, anchor = e;
	const size_t end = points.size();
	for (size_t r = e + 1; r < end; ++r) {
		if (r + 1 < end && ContourCollinear(points[anchor], points[r], points[r + 1]))
			continue;
		points[w] = points[r];
		anchor = w++;
	}
	points.resize(w);
	if (points.size() - e < 2) {
		points.resize(e);
		return;
	}
	starts.push_back(int32_t(e));
}

} // namespace VEX
