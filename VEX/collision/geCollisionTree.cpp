#include "VEX/collision/geCollisionTree.h"

#include "MOR/core/crHash.h"
#include "MOR/memory/crFatVector.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace VEX {

using glm::vec3;

namespace {

// Levels below the root: floor(log2) of the smallest per-axis cell count
// ext / (ext / 64). An axis without extent gives no count and is passed
// over, except x, whose missing count leaves the tree without levels (as
// does a tree without vertices).
int TreeDepth(const vec3& ext)
{
	float count = ext.x / (ext.x * (1.0f / 64));
	for (int i = 1; i < 3; ++i) {
		const float c = ext[i] / (ext[i] * (1.0f / 64));
		if (c < count)
			count = c;
	}
	if (!(count >= 1))
		return 0;
	return int(std::floor(std::log2(std::min(count, 64.0f))));
}

Interval Clamped(const Interval& t) { return {std::max(t.lo, 0.0f), std::min(t.hi, 1.0f)}; }

// The pre-order sweep walk shared by the three shapes: a node that the
// moving shape does not reach within [0, 1] is skipped with its subtree.
template <class Shape, class BoxTest, class TriangleTest>
void SweepNode(const TriangleTree& tree, const TriangleTree::SweepWalk<Shape>& walk, uint32_t code, const AABB& box,
	BoxTest boxTest, TriangleTest triangleTest)
{
	if (!box.Intersects(walk.sweptBox))
		return;
	const Interval reach = Clamped(boxTest(box));
	if (!(reach.lo <= reach.hi))
		return;
	const TriangleTree::Node* node = tree.FindNode(code);
	if (!node)
		return;
	const std::span<const TriangleIndices> triangles = tree.GetTriangles(*node);
	for (uint32_t run = 0; run * TriangleTree::kRun < triangles.size(); ++run) {
		if (!tree.m_runBoxes[node->m_firstRun + run].Intersects(walk.sweptBox))
			continue;
		const size_t end = std::min(triangles.size(), size_t(run + 1) * TriangleTree::kRun);
		for (size_t k = run * TriangleTree::kRun; k < end; ++k) {
			const Interval c = Clamped(triangleTest(tree.GetTriangle(triangles[k])));
			if (c.lo <= c.hi)
				walk.intervals->push_back(c);
		}
	}
	for (int i = 0; i < 8; ++i)
		if (node->m_children & (1 << i))
			SweepNode(tree, walk, code * 8 + uint32_t(i), GetChildBox(box, i), boxTest, triangleTest);
}

float Sign(float x) { return x > 0 ? 1.0f : x < 0 ? -1.0f : 0.0f; }

uint8_t DirectionSigns(const vec3& d) { return uint8_t((d.x < 0 ? 1 : 0) | (d.y < 0 ? 2 : 0) | (d.z < 0 ? 4 : 0)); }

} // namespace

AABB GetChildBox(const AABB& box, int octant)
{
	AABB child = box;
	for (int i = 0; i < 3; ++i) {
		const float mid = (box.max[i] - box.min[i]) * 0.5f + box.min[i];
		(octant & (1 << i) ? child.min[i] : child.max[i]) = mid;
	}
	return child;
}

uint32_t GetCellCode(const AABB& root, int depth, const AABB& box)
{
	if (!box.Intersects(root))
		return 0;
	uint32_t code = 1;
	AABB cell = root;
	for (int level = 0; level < depth; ++level) {
		uint32_t octant = 0;
		for (int i = 0; i < 3; ++i) {
			const float mid = (cell.max[i] - cell.min[i]) * 0.5f + cell.min[i];
			if (mid >= box.max[i]) {
				cell.max[i] = mid;
			} else if (mid <= box.min[i]) {
				cell.min[i] = mid;
				octant |= 1u << i;
			} else {
				return code; // straddles the split
			}
		}
		code = code * 8 + octant;
	}
	return code;
}

// --- Building ----------------------------------------------------------------------

const char* TriangleTree::Build(std::span<const vec3> vertices, std::span<const TriangleIndices> triangles)
{
	m_nodes.Clear();
	m_triangles.clear();
	m_runBoxes.clear();
	m_groupBoxes.clear();
	m_bandBoxes.clear();
	m_planes.clear();
	m_vertices.clear();
	m_bbox = AABB{};
	m_depth = 0;
	if (vertices.size() > 0xFFFF)
		return kErrBadMesh;
	for (const TriangleIndices& t : triangles)
		for (uint16_t i : t.v)
			if (i >= vertices.size())
				return kErrBadMesh;

	m_vertices.assign(vertices.begin(), vertices.end());
	AABB raw;
	for (const vec3& v : m_vertices) {
		raw.min = glm::min(raw.min, v);
		raw.max = glm::max(raw.max, v);
	}
	m_bbox = {raw.min, glm::max(raw.max, raw.min + 0.001f)};
	m_depth = m_vertices.empty() ? 0 : TreeDepth(raw.max - raw.min);

	// Count each node's triangles, lay the nodes out in one array, then
	// store the triangles in their order.
	std::vector<uint32_t> codes(triangles.size());
	for (size_t i = 0; i < triangles.size(); ++i) {
		const Triangle t = GetTriangle(triangles[i]);
		const AABB box{glm::min(glm::min(t.a, t.b), t.c), glm::max(glm::max(t.a, t.b), t.c)};
		// Only a vertex that is not a number misses the bounds: such a
		// triangle stays at the root, so that every triangle is listed.
		codes[i] = std::max(GetCellCode(m_bbox, m_depth, box), 1u);
		FindNode(codes[i], true)->m_count++;
	}
	uint32_t first = 0;
	m_nodes.ForEachNode([&](Node& node) {
		node.m_first = first;
		first += node.m_count;
		node.m_count = 0;
	});
	m_triangles.resize(triangles.size());
	for (size_t i = 0; i < triangles.size(); ++i) {
		Node* node = m_nodes.Find(codes[i]);
		m_triangles[node->m_first + node->m_count++] = triangles[i];
	}
	m_nodes.ForEachNode([&](Node& node) { LayOutRuns(node); });
	m_planes.reserve(m_triangles.size());
	for (const TriangleIndices& t : m_triangles)
		m_planes.push_back(GetTriangle(t).GetPlane());
	return nullptr;
}

// Orders a node's triangles along a Morton curve through their centres and
// bounds each run of kRun.
void TriangleTree::LayOutRuns(Node& node)
{
	const vec3 origin = m_bbox.min, scale = 1023.0f / (m_bbox.max - m_bbox.min);
	std::vector<std::pair<uint32_t, TriangleIndices>> keyed;
	auto spread = [](uint32_t x) { // 10 bits to every third of 30
		x &= 0x3FF;
		x = (x | x << 16) & 0x030000FF;
		x = (x | x << 8) & 0x0300F00F;
		x = (x | x << 4) & 0x030C30C3;
		return (x | x << 2) & 0x09249249;
	};
	auto key = [&](const TriangleIndices& t) {
		const Triangle tri = GetTriangle(t);
		const vec3 c = ((tri.a + tri.b + tri.c) / 3.0f - origin) * scale;
		uint32_t k = 0;
		for (int i = 0; i < 3; ++i)
			k |= spread(c[i] >= 0 && c[i] <= 1023 ? uint32_t(c[i]) : 0) << i;
		return k;
	};
	const auto begin = m_triangles.begin() + node.m_first, end = begin + node.m_count;
	keyed.reserve(node.m_count);
	for (auto it = begin; it != end; ++it)
		keyed.push_back({key(*it), *it});
	std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
	for (size_t i = 0; i < keyed.size(); ++i)
		begin[long(i)] = keyed[i].second;
	node.m_firstRun = uint32_t(m_runBoxes.size());
	for (uint32_t i = 0; i < node.m_count; i += kRun) {
		AABB box;
		for (uint32_t k = i; k < std::min(node.m_count, i + kRun); ++k) {
			const Triangle t = GetTriangle(m_triangles[node.m_first + k]);
			box.min = glm::min(box.min, glm::min(glm::min(t.a, t.b), t.c));
			box.max = glm::max(box.max, glm::max(glm::max(t.a, t.b), t.c));
		}
		// Hits may lie outside a triangle by its snapping tolerance.
		const vec3 size = box.max - box.min;
		const float margin = 2e-4f + 2e-4f * std::max({size.x, size.y, size.z});
		m_runBoxes.push_back(box.Grown(vec3(margin)));
	}
	// Each group bounds kRun runs of the node (its boxes are the last ones
	// laid out), each band kRun groups.
	auto unions = [](std::vector<AABB>& out, const std::vector<AABB>& boxes, uint32_t first) {
		for (uint32_t i = first; i < boxes.size(); i += kRun) {
			AABB box = boxes[i];
			for (uint32_t k = i + 1; k < std::min<size_t>(boxes.size(), i + kRun); ++k) {
				box.min = glm::min(box.min, boxes[k].min);
				box.max = glm::max(box.max, boxes[k].max);
			}
			out.push_back(box);
		}
	};
	node.m_firstGroup = uint32_t(m_groupBoxes.size());
	unions(m_groupBoxes, m_runBoxes, node.m_firstRun);
	node.m_firstBand = uint32_t(m_bandBoxes.size());
	unions(m_bandBoxes, m_groupBoxes, node.m_firstGroup);
}

TriangleTree::Node* TriangleTree::FindNode(uint32_t code, bool create)
{
	if (Node* node = m_nodes.Find(code); node || code == 0 || !create)
		return node;
	Node* node = m_nodes.Insert(code);
	// A node created after building has no triangles; it starts past them.
	node->m_first = uint32_t(m_triangles.size());
	node->m_firstRun = uint32_t(m_runBoxes.size());
	node->m_firstGroup = uint32_t(m_groupBoxes.size());
	node->m_firstBand = uint32_t(m_bandBoxes.size());
	if (code > 7)
		FindNode(code >> 3, true)->m_children |= uint8_t(1u << (code & 7));
	return node;
}

bool TriangleTree::FindTriangle(uint32_t code, int32_t index, Triangle& out) const
{
	const Node* node = FindNode(code);
	if (!node || index < 0 || uint32_t(index) >= node->m_count)
		return false;
	out = GetTriangle(m_triangles[node->m_first + uint32_t(index)]);
	return true;
}

// --- Walks ---------------------------------------------------------------------------

namespace {

int ForEachInNode(const TriangleTree& tree, TriangleTree::TriangleVisitor visitor, const AABB* query, uint32_t code,
	const AABB& box)
{
	if (query && !query->Intersects(box))
		return teContinue;
	const TriangleTree::Node* node = tree.FindNode(code);
	if (!node)
		return teContinue;
	for (const TriangleIndices& t : tree.GetTriangles(*node))
		if (visitor(t) == teStop)
			return teStop;
	for (int i = 0; i < 8; ++i)
		if (node->m_children & (1 << i))
			if (ForEachInNode(tree, visitor, query, code * 8 + uint32_t(i), GetChildBox(box, i)) == teStop)
				return teStop;
	return teContinue;
}

} // namespace

int TriangleTree::ForEachTriangle(TriangleVisitor visitor, const AABB* queryBox) const
{
	if (!HasNodes())
		return teContinue;
	return ForEachInNode(*this, visitor, queryBox, 1, m_bbox);
}

int TriangleTree::SweepObb(const SweepWalk<Obb>& walk, uint32_t code, const AABB& box) const
{
	const vec3 back = -walk.motion;
	SweepNode(
		*this, walk, code, box, [&](const AABB& b) { return walk.shape.SweepBox(b, back); },
		[&](const Triangle& t) { return walk.shape.SweepTriangle(t, walk.motion); });
	return teContinue;
}

int TriangleTree::SweepSphere(const SweepWalk<Sphere>& walk, uint32_t code, const AABB& box) const
{
	const vec3 back = -walk.motion;
	SweepNode(
		*this, walk, code, box, [&](const AABB& b) { return walk.shape.SweepBox(b, back); },
		[&](const Triangle& t) {
			const vec3 points[3] = {t.a, t.b, t.c};
			return walk.shape.SweepTriangle(walk.motion, points);
		});
	return teContinue;
}

int TriangleTree::SweepCapsule(const SweepWalk<Capsule>& walk, uint32_t code, const AABB& box) const
{
	const vec3 back = -walk.motion;
	SweepNode(
		*this, walk, code, box, [&](const AABB& b) { return walk.shape.SweepBox(b, back); },
		[&](const Triangle& t) { return walk.shape.SweepTriangle(t, walk.motion); });
	return teContinue;
}

int TriangleTree::RayCast(const RayWalk& walk, uint32_t code, const AABB& box) const
{
	return RayCastNode(walk, RunRay(walk.segment), code, box);
}

TriangleTree::RunRay::RunRay(const Ray& ray) : origin(ray.origin)
{
	for (int i = 0; i < 3; ++i) {
		parallel[i] = IsNearZero(ray.direction[i]);
		inverse[i] = parallel[i] ? 0 : 1 / ray.direction[i];
	}
}

// Always inlined: the ray walk calls it for every run, group and band.
[[gnu::always_inline]] inline bool TriangleTree::RunRay::Meets(const AABB& box, float limit) const
{
	// The axes the segment runs along are gathered into one answer: a
	// branch per axis mispredicts on every other box.
	float lo = 0, hi = limit;
	bool outside = false;
	for (int i = 0; i < 3; ++i) {
		if (parallel[i]) {
			outside |= (origin[i] < box.min[i]) | (origin[i] > box.max[i]);
			continue;
		}
		float t0 = (box.min[i] - origin[i]) * inverse[i], t1 = (box.max[i] - origin[i]) * inverse[i];
		if (t0 > t1)
			std::swap(t0, t1);
		lo = std::max(lo, t0);
		hi = std::min(hi, t1);
	}
	return !outside && lo <= hi;
}

int TriangleTree::RayCastNode(const RayWalk& walk, const RunRay& fast, uint32_t code, const AABB& box) const
{
	CollisionQuery::ShapeState& state = *walk.state;
	CollisionQuery& query = *state.m_query;
	Interval t;
	if (!walk.segment.IntersectBox(box, t))
		return teContinue;
	if (std::max(t.lo, 0.0f) > std::min(t.hi, query.GetMaxFraction(state)))
		return teContinue;
	const Node* node = FindNode(code);
	if (!node)
		return teContinue;
	const bool twoSided = query.m_flags & cqfFrontAndBack;
	const Ray& ray = walk.segment;
	const std::span<const TriangleIndices> triangles = GetTriangles(*node);
	// A band's box holds its groups' boxes, so a segment that misses it
	// misses each of them: skipping the band skips what they would.
	for (size_t k = 0; k < triangles.size(); ++k) {
		if (k % kBand == 0 && !fast.Meets(m_bandBoxes[node->m_firstBand + k / kBand], query.GetMaxFraction(state))) {
			k += kBand - 1;
			continue;
		}
		if (k % kGroup == 0 && !fast.Meets(m_groupBoxes[node->m_firstGroup + k / kGroup], query.GetMaxFraction(state))) {
			k += kGroup - 1;
			continue;
		}
		if (k % kRun == 0 && !fast.Meets(m_runBoxes[node->m_firstRun + k / kRun], query.GetMaxFraction(state))) {
			k += kRun - 1;
			continue;
		}
		// The plane's crossing first, as IntersectTriangle computes it: most
		// triangles are behind, parallel, or crossed out of range. The
		// crossing then goes to the same barycentric test IntersectTriangle
		// ends with, so the hit is the one it would give.
		const Plane& plane = m_planes[node->m_first + k];
		const float along = glm::dot(plane.normal, ray.direction);
		if (!twoSided && along > 0)
			continue; // seen from behind
		if (!(std::fabs(along) > kCollisionEpsilon))
			continue;
		const float limit = query.GetMaxFraction(state);
		const float at = -plane.Distance(ray.origin) / along;
		if (!(0 <= at && at <= limit))
			continue;
		const Triangle tri = GetTriangle(triangles[k]);
		const vec3 weights = tri.GetBarycentric(plane, ray.PointAt(at), kCollisionEpsilon);
		if (!(weights[0] >= 0 && weights[1] >= 0 && weights[2] >= 0))
			continue;
		CollisionQuery::Hit hit;
		hit.shape = uint32_t(state.m_shape);
		hit.t = at;
		hit.triangle = int32_t(k);
		hit.node = code;
		hit.data = weights;
		hit.collider = walk.collider;
		if (query.AddHit(state, hit) == teStop)
			return teStop;
	}
	for (int i = 0; i < 8; ++i) {
		const int child = i ^ walk.signs; // the nearer half first on each axis
		if (node->m_children & (1 << child))
			if (RayCastNode(walk, fast, code * 8 + uint32_t(child), GetChildBox(box, child)) == teStop)
				return teStop;
	}
	return teContinue;
}

// --- Containment ---------------------------------------------------------------------

bool TriangleTree::ContainsPoint(const vec3& p) const
{
	if (!(m_topology & Closed) || !m_bbox.ContainsPoint(p, 0) || !HasNodes())
		return false;
	CollisionQuery query;
	query.m_flags = cqfSorted | cqfFrontAndBack; // every crossing, limit stays 1
	ColliderDesc point;
	point.kind = ckPoint;
	point.centre = p;
	const vec3 up{0, 0, 2 * (m_bbox.max.z - m_bbox.min.z)};
	query.m_shapes.push_back({point, up});
	CollisionQuery::ShapeState state(query, 0);
	RayCast({&state, nullptr, state.m_segment, DirectionSigns(up)}, 1, m_bbox);

	auto& hits = query.m_hits;
	std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.t < b.t; });
	// A crossing through an edge or a corner shared by triangles that face
	// the same way is one crossing: later hits within 1 mm of the same
	// facing are dropped. A ridge grazed at one distance keeps both faces.
	const size_t n = hits.size();
	MOR::fat_vector<float, 64> facing;
	MOR::fat_vector<uint8_t, 64> dropped;
	for (size_t i = 0; i < n; ++i) {
		Triangle tri;
		FindTriangle(hits[i].node, hits[i].triangle, tri);
		facing.push_back(Sign(glm::dot(tri.GetPlane().normal, up)));
		dropped.push_back(0);
	}
	size_t kept = n;
	for (size_t i = 0; i + 1 < n; ++i) {
		if (dropped[i])
			continue;
		for (size_t j = i + 1; j < n && !dropped[j] && !(hits[j].t > hits[i].t + 0.001f); ++j) {
			if (facing[j] == facing[i]) {
				dropped[j] = 1;
				--kept;
			}
		}
	}
	return kept % 2 == 1;
}

bool TriangleTree::OverlapsObb(const Obb& obb) const
{
	const AABB bounds = obb.GetBBox();
	const int walk = ForEachTriangle(
		[&](const TriangleIndices& t) { return GetTriangle(t).OverlapsObb(obb) ? teStop : teContinue; }, &bounds);
	return walk == teStop || ContainsPoint(obb.centre);
}

// --- Topology ----------------------------------------------------------------------------

namespace {

// The edge map of the topology analysis: per unordered vertex pair the
// opposite vertex of the triangle that holds it in each direction (0xFFFF
// none), keyed by the pair hashed with the engine's content hash.
constexpr uint16_t kNoVertex = 0xFFFF;

struct EdgeSlots {
	uint16_t opposite[2] = {kNoVertex, kNoVertex}; // [0] smaller → larger, [1] larger → smaller
};

struct EdgeKeyHash {
	size_t operator()(uint32_t key) const
	{
		// Smaller index first, each as little-endian u16.
		const uint8_t bytes[4] = {uint8_t(key >> 16), uint8_t(key >> 24), uint8_t(key), uint8_t(key >> 8)};
		return size_t(MOR::HashXXH64::Of(bytes, 4));
	}
};

uint32_t EdgeKey(uint16_t u, uint16_t v) { return u < v ? uint32_t(u) << 16 | v : uint32_t(v) << 16 | u; }

int EdgeFlags(const TriangleTree& tree)
{
	const size_t count = tree.m_vertices.size();
	std::vector<std::vector<uint16_t>> neighbours(count);
	std::unordered_map<uint32_t, EdgeSlots, EdgeKeyHash> edges;
	bool manifold = true;
	// Records u → v with the opposite corner w; false when the directed edge
	// is already taken.
	auto record = [&](uint16_t u, uint16_t v, uint16_t w) {
		neighbours[u].push_back(v);
		neighbours[v].push_back(u);
		uint16_t& slot = edges[EdgeKey(u, v)].opposite[u < v ? 0 : 1];
		if (slot == kNoVertex) {
			slot = w;
			return true;
		}
		manifold = false;
		return false;
	};
	tree.ForEachTriangle([&](const TriangleIndices& t) {
		const uint16_t a = t.v[0], b = t.v[1], c = t.v[2];
		(void)(record(a, b, c) && record(b, c, a) && record(c, a, b));
		return teContinue;
	});
	for (auto& set : neighbours) {
		std::sort(set.begin(), set.end());
		set.erase(std::unique(set.begin(), set.end()), set.end());
	}

	bool closed = manifold;
	for (size_t i = 0; closed && i < count; ++i) {
		// Around vertex i: from edge (i, x) to (i, the opposite corner of
		// x → i). The fan is closed when the walk comes back to its start;
		// a walk longer than the fan has neighbours never will.
		const auto& fan = neighbours[i];
		if (fan.empty()) {
			closed = false;
			break;
		}
		const uint16_t centre = uint16_t(i), start = fan[0];
		uint16_t x = start;
		for (size_t steps = 0;; ++steps) {
			const auto edge = edges.find(EdgeKey(centre, x));
			const uint16_t next = steps > fan.size() || edge == edges.end() ? kNoVertex
																				 : edge->second.opposite[x < centre ? 0 : 1];
			if (next == kNoVertex) {
				closed = false;
				break;
			}
			x = next;
			if (x == start)
				break;
		}
	}

	// Connected: a depth-first search from vertex 0.
	std::vector<bool> reached(count, false);
	std::vector<uint16_t> stack{0};
	reached[0] = true;
	size_t seen = 1;
	while (!stack.empty()) {
		const uint16_t v = stack.back();
		stack.pop_back();
		for (uint16_t n : neighbours[v])
			if (!reached[n]) {
				reached[n] = true;
				++seen;
				stack.push_back(n);
			}
	}

	return (manifold ? TriangleTree::Manifold : 0) | (closed ? TriangleTree::Closed : 0) |
		(seen == count ? TriangleTree::Connected : 0);
}

} // namespace

void TriangleTree::CalcTopology()
{
	m_topology = 0;
	if (m_vertices.empty())
		return;
	int flags = 0;
	const bool convex = ForEachTriangle([&](const TriangleIndices& t) {
		const Triangle tri = GetTriangle(t);
		const vec3 n = glm::cross(tri.a - tri.b, tri.c - tri.a);
		const float offset = glm::dot(n, tri.a);
		for (const vec3& p : m_vertices)
			if (glm::dot(n, p) - offset > kCollisionEpsilon)
				return teStop;
		return teContinue;
	}) != teStop;
	if (convex)
		flags |= Convex;

	// The lowest crossing of the vertical through the centre, over every
	// triangle: the facing of the triangle met first from below.
	const vec3 c = m_bbox.Centre();
	const float ez = m_bbox.max.z - m_bbox.min.z;
	const Ray vertical{{c.x, c.y, c.z - (ez + 1)}, {0, 0, 2 * (ez + 1)}};
	float best = kInf;
	vec3 bestNormal{0.0f};
	ForEachTriangle([&](const TriangleIndices& t) {
		const Triangle tri = GetTriangle(t);
		float at;
		vec3 weights;
		if (vertical.IntersectTriangle(tri, at, weights) && at < best) {
			best = at;
			bestNormal = tri.GetPlane().normal;
		}
		return teContinue;
	});
	if (IsFinite(best) && glm::dot(bestNormal, vertical.direction) > 0)
		flags |= InsideOut;

	flags |= EdgeFlags(*this);
	if ((flags & (Manifold | Closed)) != (Manifold | Closed))
		flags &= ~InsideOut;
	m_topology = flags;
}

} // namespace VEX
