/*
 * Covers a height function with a quadtree over a rectangle and answers cell, ray and sweep
 * queries against its surface. Build stores the rectangle and the functions, splits the root down
 * to leaves, then fills in each node's lowest and highest z from the leaves upward. A node is
 * found by its code: the root is 1 and child i of code c is 4c + i. Its rectangle is worked out on
 * the way down, so a code and a rectangle must be passed as a matching pair. Queries prune nodes
 * by their boxes, and at the leaves make triangles from m_height one grid cell at a time.
 */
#include "VEX/collision/geCollisionHeightField.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace VEX {

using glm::vec2;
using glm::vec3;

namespace {

// A grid index from a float; values beyond any map are held at ±2^30 so that
// the conversion is always defined.
int32_t GridIndex(float x)
{
	// Both tests are negated so that NaN, which fails every comparison, leaves here instead of
	// reaching the cast, where it would be undefined.
	if (!(x > -1073741824.0f))
		return -1073741824;
	if (!(x < 1073741824.0f))
		return 1073741824;
	return int32_t(x);
}

// The result may be empty, with lo above hi, and callers must test for that: [-0.5, 0.3] becomes
// [0, 0.3], but [1.2, 1.5] becomes [1.2, 1].
Interval Clamped(const Interval& t) { return {std::max(t.lo, 0.0f), std::min(t.hi, 1.0f)}; }

using NodeVisitor = MOR::FunctionRef<int(const HeightFieldTree::Node&, const Rect&)>;

// Pre-order walk over the nodes whose rectangles meet area: the visitor's
// teSkipChildren keeps the walk out of a node's children, teStop ends it.
int WalkNodes(const HeightFieldTree& tree, const Rect& area, uint32_t code, const Rect& rect, NodeVisitor visitor)
{
	if (!area.Intersects(rect))
		return teContinue;
	const HeightFieldTree::Node* node = tree.FindNode(code);
	if (!node)
		return teContinue;
	const int r = visitor(*node, rect);
	if (r == teStop)
		return teStop;
	// A skip is turned into teContinue, so it prunes this node alone and its siblings are still
	// walked.
	if (r == teSkipChildren || !node->m_children)
		return teContinue;
	for (int i = 0; i < 4; ++i)
		if (node->m_children & (1 << i))
			if (WalkNodes(tree, area, code * 4 + uint32_t(i), HeightFieldTree::ChildRect(rect, i), visitor) == teStop)
				return teStop;
	return teContinue;
}

Rect RectOf(const AABB& box) { return {{box.min.x, box.min.y}, {box.max.x, box.max.y}}; }

AABB BoundsOf(const Obb& obb) { return obb.GetBBox(); }
AABB BoundsOf(const Sphere& s) { return {s.centre - s.radius, s.centre + s.radius}; }
AABB BoundsOf(const Capsule& c) { return c.GetBBox(); }

// One name with one argument order for the three shapes, so that SweepNode can be written once as
// a template.
Interval SweepOf(const Obb& obb, const Triangle& t, const vec3& v) { return obb.SweepTriangle(t, v); }
Interval SweepOf(const Sphere& s, const Triangle& t, const vec3& v)
{
	const vec3 points[3] = {t.a, t.b, t.c};
	return s.SweepTriangle(v, points);
}
Interval SweepOf(const Capsule& c, const Triangle& t, const vec3& v) { return c.SweepTriangle(t, v); }

template <class Shape>
int SweepNode(const HeightFieldTree& tree, const HeightFieldTree::SweepWalk<Shape>& walk,
	const HeightFieldTree::Node& node, const Rect& rect)
{
	// Nodes wholly below or above the swept bounds need no box test.
	if (node.m_maxZ < walk.sweptBox.min.z || node.m_minZ > walk.sweptBox.max.z)
		return teSkipChildren;
	// The node's box is swept backwards against the resting shape, which gives the same times as
	// the shape moving forwards. Only within reach can the shape touch this node.
	const Interval reach = Clamped(walk.shape.SweepBox(HeightFieldTree::NodeBox(node, rect, 0.001f), -walk.motion));
	if (!(reach.lo <= reach.hi))
		return teSkipChildren;
	if (node.m_children)
		return teContinue;
	// The cells under the shape's footprint from reach.lo to reach.hi.
	const AABB bounds = BoundsOf(walk.shape);
	const vec2 v{walk.motion.x, walk.motion.y};
	// The footprint at reach.lo, then stretched by the rest of the motion on the side it moves
	// toward. With x bounds [0, 1], motion 10 and reach [0.2, 0.5], it starts as [2, 3] and grows
	// by 3 to [2, 6].
	vec2 lo = vec2(bounds.min) + v * reach.lo, hi = vec2(bounds.max) + v * reach.lo;
	const vec2 more = v * (reach.hi - reach.lo);
	for (int i = 0; i < 2; ++i)
		(more[i] >= 0 ? hi[i] : lo[i]) += more[i];
	// Held to this leaf, as its neighbours handle their own parts. Cells need not line up with
	// leaves, so a cell across a border can be swept from both and add its intervals twice.
	lo = glm::max(lo, rect.min);
	hi = glm::min(hi, rect.max);
	const vec2 origin = tree.m_rect.min, cell = tree.m_cellSize;
	const int32_t ix = GridIndex(std::floor((lo.x - origin.x) / cell.x));
	const int32_t iy = GridIndex(std::floor((lo.y - origin.y) / cell.y));
	for (int32_t j = iy; origin.y + float(j) * cell.y <= hi.y; ++j) {
		for (int32_t i = ix; origin.x + float(i) * cell.x <= hi.x; ++i) {
			for (const Triangle& t : tree.GetCellTriangles(origin + vec2(float(i), float(j)) * cell)) {
				const Interval c = Clamped(SweepOf(walk.shape, t, walk.motion));
				if (c.lo <= c.hi)
					walk.intervals->push_back(c);
			}
		}
	}
	return teContinue;
}

template <class Shape>
int SweepTree(const HeightFieldTree& tree, const HeightFieldTree::SweepWalk<Shape>& walk, uint32_t code, const Rect& rect)
{
	// The visitor never returns teStop, so the walk covers all nodes it can reach. The outcome is
	// what gathers in walk.intervals, unsorted, not the return value.
	WalkNodes(tree, RectOf(walk.sweptBox), code, rect,
		[&](const HeightFieldTree::Node& node, const Rect& r) { return HeightFieldSweepNode(tree, walk, node, r); });
	return teContinue;
}

} // namespace

// --- Building ------------------------------------------------------------------------

vec2 HeightFieldTree::LeafSize(const AABB& box, int depth)
{
	// Half the size of a cell after depth halvings: a box 64 wide at depth 3 gives 64 / 8 / 2 = 4.
	const float cells = std::ldexp(1.0f, depth);
	return {(box.max.x - box.min.x) / cells * 0.5f, (box.max.y - box.min.y) / cells * 0.5f};
}

void HeightFieldTree::Build(const vec2& size, const vec2& leafSize, HeightFunction height, NormalFunction normal)
{
	m_nodes.Clear();
	m_rect = {{0, 0}, glm::max(size, vec2(0.001f))};
	// A leaf size that is not a positive number leaves the root a leaf.
	const bool valid = leafSize.x > 0 && leafSize.y > 0 && IsFinite(leafSize.x) && IsFinite(leafSize.y);
	const vec2 leaf = valid ? leafSize : m_rect.max;
	// The axis that holds fewer leaves decides. A size of 64 by 32 with leaves of 4 gives min(16,
	// 8) = 8, hence 3 levels.
	const float ratio = std::min(size.x / leaf.x, size.y / leaf.y);
	m_depth = ratio >= 1 ? std::min(int(std::floor(std::log2(ratio))), kMaxLevels) : 0;
	m_cellSize = {0.6f, 0.6f};
	m_height = std::move(height);
	m_normal = std::move(normal);
	// The root must exist first, because Subdivide and UpdateHeights return at once for a code
	// without a node. Heights come last: they need the finished children and m_height.
	FindNode(1, true);
	Subdivide(m_rect, leaf, 1, m_rect);
	UpdateHeights(m_rect, 1, m_rect);
}

// Creating a node also creates its missing ancestors and sets its bit in the parent's m_children.
// Code 27 is child 3 of code 6, which is child 2 of the root. Code 0 is never created, and codes
// up to 3 have no parent to mark.
HeightFieldTree::Node* HeightFieldTree::FindNode(uint32_t code, bool create)
{
	if (Node* node = m_nodes.Find(code); node || code == 0 || !create)
		return node;
	Node* node = m_nodes.Insert(code);
	if (code > 3)
		FindNode(code >> 2, true)->m_children |= uint8_t(1u << (code & 3));
	return node;
}

// Bit 0 of child picks the upper half in x, bit 1 the upper half in y: child 1 of (0, 0)–(8, 4) is
// (4, 0)–(8, 2). Siblings compute the same mid, so they meet without a gap.
Rect HeightFieldTree::ChildRect(const Rect& rect, int child)
{
	Rect r = rect;
	for (int i = 0; i < 2; ++i) {
		const float mid = (rect.max[i] - rect.min[i]) * 0.5f + rect.min[i];
		(child & (1 << i) ? r.min[i] : r.max[i]) = mid;
	}
	return r;
}

int HeightFieldTree::Subdivide(const Rect& region, const vec2& leaf, uint32_t code, const Rect& rect)
{
	if (!region.Intersects(rect))
		return teContinue;
	Node* node = m_nodes.Find(code);
	if (!node)
		return teContinue;
	// Each level adds two bits below the root's leading 1: code 27 is 11011 in binary, five bits
	// wide, so its level is 2.
	const int level = (std::bit_width(code) - 1) / 2;
	// Both sides must still be longer than the leaf, so a long, narrow rectangle stops splitting
	// when its short side gets there.
	if (level < kMaxLevels && rect.max.x - rect.min.x > leaf.x && rect.max.y - rect.min.y > leaf.y)
		for (uint32_t i = 0; i < 4; ++i)
			FindNode(code * 4 + i, true);
	for (int i = 0; i < 4; ++i)
		if (node->m_children & (1 << i))
			Subdivide(region, leaf, code * 4 + uint32_t(i), ChildRect(rect, i));
	return teContinue;
}

int HeightFieldTree::UpdateHeights(const Rect& changed, uint32_t code, const Rect& rect)
{
	if (!changed.Intersects(rect))
		return teContinue;
	Node* node = m_nodes.Find(code);
	if (!node)
		return teContinue;
	float lo = kInf, hi = -kInf;
	if (node->m_children) {
		for (int i = 0; i < 4; ++i) {
			if (!(node->m_children & (1 << i)))
				continue;
			const uint32_t child = code * 4 + uint32_t(i);
			UpdateHeights(changed, child, ChildRect(rect, i));
			// Read even when the call above returned early: a child outside the changed area keeps
			// its old bounds, and they still count toward the parent's.
			const Node* c = m_nodes.Find(child);
			lo = std::min(lo, c->m_minZ);
			hi = std::max(hi, c->m_maxZ);
		}
	} else {
		// The corners of every cell within one cell of the rectangle: the
		// surface is planar between corners, so they bound it exactly (points
		// between corners could miss a peak).
		const vec2 origin = m_rect.min, cell = m_cellSize;
		const vec2 from = glm::max(m_rect.min, rect.min - cell), to = glm::min(m_rect.max, rect.max + cell);
		const int32_t i0 = GridIndex(std::floor((from.x - origin.x) / cell.x));
		const int32_t i1 = GridIndex(std::ceil((to.x - origin.x) / cell.x));
		const int32_t j0 = GridIndex(std::floor((from.y - origin.y) / cell.y));
		const int32_t j1 = GridIndex(std::ceil((to.y - origin.y) / cell.y));
		for (int32_t j = j0; j <= j1; ++j) {
			// The last row and column are held at the rectangle's edge: with a width of 1 and
			// cells of 0.6, index 2 samples at 1.0 instead of 1.2.
			const float y = std::min(origin.y + float(j) * cell.y, m_rect.max.y);
			for (int32_t i = i0; i <= i1; ++i) {
				const float h = m_height({std::min(origin.x + float(i) * cell.x, m_rect.max.x), y});
				lo = std::min(lo, h);
				hi = std::max(hi, h);
			}
		}
	}
	// Flat ground still gets a box 0.01 thick: a constant height of 3 becomes 2.995 to 3.005.
	if (!(hi - lo >= 0.01f)) {
		const float centre = (hi - lo) * 0.5f + lo;
		lo = centre - 0.005f;
		hi = centre + 0.005f;
	}
	node->m_minZ = lo;
	node->m_maxZ = hi;
	return teContinue;
}

// --- Cells and boxes -----------------------------------------------------------------

AABB HeightFieldTree::NodeBox(const Node& node, const Rect& rect, float margin)
{
	// The margin widens z alone; x and y stay exactly the node's rectangle.
	return {{rect.min.x, rect.min.y, node.m_minZ - margin}, {rect.max.x, rect.max.y, node.m_maxZ + margin}};
}

AABB HeightFieldTree::GetBBox() const
{
	const Node* root = m_nodes.Find(1);
	return root ? NodeBox(*root, m_rect, 0.005f) : AABB{};
}

bool HeightFieldTree::IsBelowSurface(const vec3& p) const
{
	// A point exactly on the surface counts as below. The height is sampled at the point itself,
	// so between cell corners the answer can differ from the flat triangles that the other queries
	// use.
	return m_height && m_rect.min.x <= p.x && p.x <= m_rect.max.x && m_rect.min.y <= p.y && p.y <= m_rect.max.y &&
		m_height({p.x, p.y}) >= p.z;
}

std::array<Triangle, 2> HeightFieldTree::GetCellTriangles(const vec2& corner) const
{
	// The corner's indices by rounding: a corner computed as origin +
	// i·cell can come back just below i.
	const vec2 index = glm::floor((corner - m_rect.min) / m_cellSize + 0.5f);
	// Diagonals alternate like a chessboard: cell (2, 3) is odd and splits from p01 to p10, an
	// even cell from p00 to p11. All four triangles list their corners clockwise seen from above;
	// RayCast's facing test depends on that order.
	const bool odd = (GridIndex(index.x) + GridIndex(index.y)) & 1;
	const float x = corner.x, y = corner.y, x1 = x + m_cellSize.x, y1 = y + m_cellSize.y;
	const vec3 p00{x, y, m_height({x, y})}, p10{x1, y, m_height({x1, y})};
	const vec3 p01{x, y1, m_height({x, y1})}, p11{x1, y1, m_height({x1, y1})};
	if (odd)
		return {Triangle{p00, p01, p10}, Triangle{p01, p11, p10}};
	return {Triangle{p00, p11, p10}, Triangle{p00, p01, p11}};
}

int32_t HeightFieldTree::GetCellId(const vec2& corner) const
{
	const vec2 index = glm::floor((corner - m_rect.min) / m_cellSize + 0.5f);
	// Rounded up so that a partly covered last column has its own ids. A width of 5 with cells of
	// 0.6 gives a stride of 9, and cell (2, 3) gets 2 + 3 · 9 = 29.
	const int32_t stride = GridIndex(std::ceil((m_rect.max.x - m_rect.min.x) / m_cellSize.x));
	return GridIndex(index.x) + GridIndex(index.y) * stride;
}

// The visitor gets each cell's lower corner, which may lie outside the query. A cell across the
// border of two leaves can be visited twice. teStop from the visitor ends the whole walk and is
// returned.
int HeightFieldTree::EnumerateCells(const AABB& query, CellVisitor visitor) const
{
	return WalkNodes(*this, RectOf(query), 1, m_rect, [&](const Node& node, const Rect& rect) {
		if (!NodeBox(node, rect, 0.005f).Intersects(query))
			return int(teSkipChildren);
		if (node.m_children)
			return int(teContinue);
		const vec2 lo = glm::max(rect.min, vec2(query.min)), hi = glm::min(rect.max, vec2(query.max));
		const vec2 origin = m_rect.min, cell = m_cellSize;
		const int32_t ix = GridIndex(std::floor((lo.x - origin.x) / cell.x));
		const int32_t iy = GridIndex(std::floor((lo.y - origin.y) / cell.y));
		for (int32_t j = iy; origin.y + float(j) * cell.y <= hi.y; ++j)
			for (int32_t i = ix; origin.x + float(i) * cell.x <= hi.x; ++i)
				if (visitor(origin + vec2(float(i), float(j)) * cell) == teStop)
					return int(teStop);
		return int(teContinue);
	});
}

// --- Rays ------------------------------------------------------------------------------

int HeightFieldTree::TraverseCells(const vec2& origin, const vec2& direction, const Interval& range, const vec2& gridOrigin,
	const vec2& cellSize, CellRayVisitor visitor)
{
	const vec2 first = origin + direction * range.lo, last = origin + direction * range.hi;
	if (!IsFinite(first.x) || !IsFinite(first.y) || !IsFinite(last.x) || !IsFinite(last.y))
		return esContinue;
	int32_t cur[2], end[2], step[2];
	for (int i = 0; i < 2; ++i) {
		cur[i] = GridIndex(std::floor((first[i] - gridOrigin[i]) / cellSize[i]));
		end[i] = GridIndex(std::floor((last[i] - gridOrigin[i]) / cellSize[i]));
		// Taken from the cells, not the direction: an axis whose index does not change over the
		// range never steps.
		step[i] = end[i] > cur[i] ? 1 : end[i] < cur[i] ? -1 : 0;
	}
	// The ray's range inside the block of cells between the two.
	float ta = -kInf, tb = kInf;
	for (int i = 0; i < 2; ++i) {
		const float lo = gridOrigin[i] + float(std::min(cur[i], end[i])) * cellSize[i];
		const float hi = gridOrigin[i] + float(std::max(cur[i], end[i]) + 1) * cellSize[i];
		// A ray parallel to this axis never crosses its grid lines, so it is either between them
		// throughout or misses; dividing would give infinities or NaN.
		if (IsNearZero(direction[i])) {
			if (origin[i] < lo || origin[i] > hi)
				return esContinue;
			continue;
		}
		float t0 = (lo - origin[i]) / direction[i], t1 = (hi - origin[i]) / direction[i];
		if (t0 > t1)
			std::swap(t0, t1);
		ta = std::max(ta, t0);
		tb = std::min(tb, t1);
	}
	if (std::max(range.lo, ta) > std::min(range.hi, tb))
		return esContinue;
	float boundary[2] = {0, 0}, crossing[2];
	for (int i = 0; i < 2; ++i) {
		if (step[i] == 0) {
			// An idle axis waits at the block's far end, so it never sets an exit before tb.
			crossing[i] = tb;
			continue;
		}
		// The next grid line ahead: from x = 1.9 in cell 3 of size 0.6, moving up at speed 1, it
		// is 2.4, crossed at t = 0.5.
		boundary[i] = gridOrigin[i] + float(direction[i] > 0 ? cur[i] + 1 : cur[i]) * cellSize[i];
		crossing[i] = std::max(ta, (boundary[i] - origin[i]) / direction[i]);
	}
	auto corner = [&] { return gridOrigin + vec2(float(cur[0]), float(cur[1])) * cellSize; };
	// Each pass moves at least one index toward the end cell.
	int64_t passes = int64_t(std::abs(int64_t(end[0]) - cur[0])) + std::abs(int64_t(end[1]) - cur[1]) + 2;
	int r = esContinue;
	float enter = ta, exit = ta;
	bool atEdge = false;
	while (passes-- > 0) {
		exit = std::min({crossing[0], crossing[1], tb});
		// Cells left before the range begins are stepped through unvisited. The visitor gets the
		// cell's own span, not cut to the range, so RayCast cuts it itself.
		if (exit >= range.lo)
			r = visitor(corner(), enter, exit);
		atEdge = std::fabs(exit - tb) <= kCollisionEpsilon;
		if (atEdge || (cur[0] == end[0] && cur[1] == end[1]) || r == esStop || exit > range.hi)
			break;
		for (int i = 0; i < 2; ++i) {
			// Both axes step in one pass when the ray goes through a grid corner, which avoids
			// visiting a neighbour it merely touches.
			if (step[i] != 0 && std::fabs(crossing[i] - exit) <= kCollisionEpsilon) {
				cur[i] += step[i];
				boundary[i] += float(step[i]) * cellSize[i];
				crossing[i] = (boundary[i] - origin[i]) / direction[i];
			}
		}
		enter = exit;
	}
	// Leaving the block at a corner can skip the end cell's own pass.
	if (atEdge && !(cur[0] == end[0] && cur[1] == end[1]) && r != esStop && exit <= range.hi) {
		cur[0] = end[0];
		cur[1] = end[1];
		r = visitor(corner(), exit, tb);
	}
	return r;
}

int HeightFieldTree::RayCast(const TriangleTree::RayWalk& walk, uint32_t code, const Rect& rect) const
{
	CollisionQuery::ShapeState& state = *walk.state;
	CollisionQuery& query = *state.m_query;
	const Node* node = m_nodes.Find(code);
	if (!node)
		return teContinue;
	Interval t;
	if (!walk.segment.IntersectBox(NodeBox(*node, rect, 0.005f), t))
		return teContinue;
	// The limit is read again at each node, so hits already added can rule out later nodes.
	const float start = std::max(t.lo, 0.0f), end = std::min(t.hi, query.GetMaxFraction(state));
	if (start > end)
		return teContinue;
	if (node->m_children) {
		// With signs 1 the children come in the order 1, 0, 3, 2. Near nodes first means that an
		// early hit can prune the far ones.
		const int signs = walk.signs & 3;
		for (int j = 0; j < 4; ++j) {
			const int child = j ^ signs; // the nearer half first on each axis
			if (node->m_children & (1 << child))
				if (RayCast(walk, code * 4 + uint32_t(child), ChildRect(rect, child)) == teStop)
					return teStop;
		}
		return teContinue;
	}

	const bool twoSided = query.m_flags & cqfFrontAndBack;
	const vec3& d = walk.segment.direction;
	TraverseCells(vec2(walk.segment.origin), vec2(d), {start, end}, m_rect.min, m_cellSize,
		[&](const vec2& corner, float a, float b) {
			const float c = std::max(a, start), e = std::min(b, end);
			// Cells arrive in order along the ray, so once one begins beyond the limit, the rest
			// do too.
			if (c > query.GetMaxFraction(state))
				return int(esStop);
			struct Crossing {
				float t;
				vec3 weights;
			} hits[2];
			int n = 0;
			for (const Triangle& tri : GetCellTriangles(corner)) {
				if (!twoSided && glm::dot(tri.GetPlane().normal, d) >= 0)
					continue; // seen from below
				float at;
				vec3 w;
				if (!walk.segment.IntersectTriangle(tri, at, w))
					continue;
				// Rounding can put a hit just outside its cell, where the neighbour might miss it
				// as well; it is pulled back to the cell's span.
				at = std::clamp(at, a, b);
				if (c <= at && at <= e)
					hits[n++] = {at, w};
			}
			if (n == 2 && IsNearZero(hits[1].t - hits[0].t))
				n = 1; // on the diagonal both triangles meet the segment
			if (n == 2 && hits[0].t > hits[1].t)
				std::swap(hits[0], hits[1]);
			for (int k = 0; k < n; ++k) {
				// Checked for each hit, as adding the first one may have lowered the limit.
				if (hits[k].t > query.GetMaxFraction(state))
					continue;
				CollisionQuery::Hit hit;
				hit.shape = uint32_t(state.m_shape);
				hit.t = hits[k].t;
				// Both triangles of a cell report the same id.
				hit.triangle = GetCellId(corner);
				hit.node = 0;
				hit.data = hits[k].weights;
				hit.collider = walk.collider;
				if (query.AddHit(state, hit) == teStop)
					return int(esStop);
			}
			return int(esContinue);
		});
	// What TraverseCells returns is not used. A negative limit is what ends the walk in the
	// parents too.
	return query.GetMaxFraction(state) < 0 ? teStop : teContinue;
}

// --- Sweeps --------------------------------------------------------------------------------

int HeightFieldSweepNode(const HeightFieldTree& tree, const HeightFieldTree::SweepWalk<Obb>& walk,
	const HeightFieldTree::Node& node, const Rect& rect)
{
	// These overloads lead from the visitor in SweepTree back to the SweepNode template; the shape
	// type of the walk picks one.
	return SweepNode(tree, walk, node, rect);
}

int HeightFieldSweepNode(const HeightFieldTree& tree, const HeightFieldTree::SweepWalk<Sphere>& walk,
	const HeightFieldTree::Node& node, const Rect& rect)
{
	return SweepNode(tree, walk, node, rect);
}

int HeightFieldSweepNode(const HeightFieldTree& tree, const HeightFieldTree::SweepWalk<Capsule>& walk,
	const HeightFieldTree::Node& node, const Rect& rect)
{
	return SweepNode(tree, walk, node, rect);
}

int HeightFieldTree::SweepObb(const SweepWalk<Obb>& walk, uint32_t code, const Rect& rect) const
{
	// For the whole field, code is 1 and rect is m_rect; another matching pair sweeps just that
	// subtree.
	return SweepTree(*this, walk, code, rect);
}

int HeightFieldTree::SweepSphere(const SweepWalk<Sphere>& walk, uint32_t code, const Rect& rect) const
{
	return SweepTree(*this, walk, code, rect);
}

int HeightFieldTree::SweepCapsule(const SweepWalk<Capsule>& walk, uint32_t code, const Rect& rect) const
{
	return SweepTree(*this, walk, code, rect);
}

} // namespace VEX
