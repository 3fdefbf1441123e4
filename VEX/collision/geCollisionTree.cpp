#include "VEX/collision/geCollisionTree.h"

#include "MOR/core/crHash.h"
#include "MOR/memory/crFatVector.h"

#include <algorithm>
#include <atomic>
#include <emmintrin.h>
#include <cmath>
#include <cstring>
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

// Bits set in a child mask (no popcount instruction in the base target).
inline uint32_t CountBits(uint32_t x)
{
	x = x - ((x >> 1) & 0x55u);
	x = (x & 0x33u) + ((x >> 2) & 0x33u);
	return (x + (x >> 4)) & 0x0Fu;
}

// The low 10 bits of x spread to every third bit of 30: one axis of a
// Morton key.
uint32_t MortonSpread(uint32_t x)
{
	x &= 0x3FF;
	x = (x | x << 16) & 0x030000FF;
	x = (x | x << 8) & 0x0300F00F;
	x = (x | x << 4) & 0x030C30C3;
	return (x | x << 2) & 0x09249249;
}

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
	m_runLanes.clear();
	m_groupRunLanes.clear();
	m_bandGroupLanes.clear();
	m_bandLanes.clear();
	m_walk.clear();
	m_runNodes.clear();
	m_runWalkNode.clear();
	m_walkParent.clear();
	m_columnRuns.clear();
	m_columnStart.clear();
	m_columnList.clear();
	m_columnsX = m_columnsY = 0;
	m_vertices.clear();
	m_bbox = AABB{};
	m_depth = 0;
	if (const char* error = CheckMesh(vertices, triangles))
		return error;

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
	MOR::fat_vector<uint32_t, 64> codes;
	codes.resize(triangles.size());
	for (size_t i = 0; i < triangles.size(); ++i) {
		const Triangle t = GetTriangle(triangles[i]);
		const AABB box{glm::min(glm::min(t.a, t.b), t.c), glm::max(glm::max(t.a, t.b), t.c)};
		// Only a vertex that is not a number misses the bounds: such a
		// triangle stays at the root, so that every triangle is listed.
		codes[i] = std::max(GetCellCode(m_bbox, m_depth, box), 1u);
		CreateNode(codes[i])->m_count++;
	}
	// Every array the nodes' layout appends to is sized once.
	uint32_t first = 0;
	size_t runs = 0, groups = 0, bands = 0, bandLanes = 0;
	m_nodes.ForEachNode([&](Node& node) {
		node.m_first = first;
		first += node.m_count;
		const size_t nodeRuns = (node.m_count + kRun - 1) / kRun, nodeGroups = (nodeRuns + kRun - 1) / kRun;
		const size_t nodeBands = (nodeGroups + kRun - 1) / kRun;
		runs += nodeRuns, groups += nodeGroups, bands += nodeBands, bandLanes += (nodeBands + kRun - 1) / kRun;
		node.m_count = 0;
	});
	m_triangles.resize(triangles.size());
	for (size_t i = 0; i < triangles.size(); ++i) {
		Node* node = m_nodes.Find(codes[i]);
		m_triangles[node->m_first + node->m_count++] = triangles[i];
	}
	m_runBoxes.reserve(runs);
	m_runLanes.reserve(runs);
	m_groupBoxes.reserve(groups);
	m_groupRunLanes.reserve(groups);
	m_bandBoxes.reserve(bands);
	m_bandGroupLanes.reserve(bands);
	m_bandLanes.reserve(bandLanes);
	m_nodes.ForEachNode([&](Node& node) { LayOutRuns(node); });
	LinkNodes();
	BuildRunHierarchy();
	BuildColumns();
	return nullptr;
}

const char* TriangleTree::CheckMesh(std::span<const vec3> vertices, std::span<const TriangleIndices> triangles)
{
	if (vertices.size() > 0xFFFF)
		return kErrBadMesh;
	for (const TriangleIndices& t : triangles)
		for (uint16_t i : t.v)
			if (i >= vertices.size())
				return kErrBadMesh;
	return nullptr;
}

TriangleTree::TriangleRecord::TriangleRecord(const Triangle& t)
	: plane(t.GetPlane()), a(t.a), e1(t.b - t.a), e2(t.c - t.a)
{
	d11 = glm::dot(e1, e1);
	d22 = glm::dot(e2, e2);
	d12 = glm::dot(e1, e2);
	inv = 1 / (d22 * d11 - d12 * d12);
}

// Orders a node's triangles along a Morton curve through their centres and
// bounds each run of kRun.
void TriangleTree::LayOutRuns(Node& node)
{
	const vec3 origin = m_bbox.min, scale = 1023.0f / (m_bbox.max - m_bbox.min);
	struct Keyed {
		uint32_t key;
		TriangleIndices t;
	};
	MOR::fat_vector<Keyed, 64> keyed;
	auto key = [&](const TriangleIndices& t) {
		const Triangle tri = GetTriangle(t);
		const vec3 c = ((tri.a + tri.b + tri.c) / 3.0f - origin) * scale;
		uint32_t k = 0;
		for (int i = 0; i < 3; ++i)
			k |= MortonSpread(c[i] >= 0 && c[i] <= 1023 ? uint32_t(c[i]) : 0) << i;
		return k;
	};
	const auto begin = m_triangles.begin() + node.m_first, end = begin + node.m_count;
	keyed.reserve(node.m_count);
	for (auto it = begin; it != end; ++it)
		keyed.push_back({key(*it), *it});
	// A stable order has one outcome: a short node takes it by insertion,
	// without the merge sort's buffer.
	auto before = [](const Keyed& a, const Keyed& b) { return a.key < b.key; };
	if (keyed.size() <= 32) {
		for (size_t i = 1; i < keyed.size(); ++i) {
			const Keyed item = keyed[i];
			size_t j = i;
			for (; j > 0 && before(item, keyed[j - 1]); --j)
				keyed[j] = keyed[j - 1];
			keyed[j] = item;
		}
	} else {
		std::stable_sort(keyed.begin(), keyed.end(), before);
	}
	for (size_t i = 0; i < keyed.size(); ++i)
		begin[long(i)] = keyed[i].t;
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
		RunLanes& lanes = m_runLanes.emplace_back();
		for (uint32_t k = i; k < std::min(node.m_count, i + kRun); ++k) {
			const TriangleRecord r(GetTriangle(m_triangles[node.m_first + k]));
			const float fields[RunLanes::kLanes] = {r.plane.normal.x, r.plane.normal.y, r.plane.normal.z,
				r.plane.offset, r.a.x, r.a.y, r.a.z, r.e1.x, r.e1.y, r.e1.z, r.e2.x, r.e2.y, r.e2.z, r.d11, r.d22, r.d12,
				r.inv};
			for (int f = 0; f < RunLanes::kLanes; ++f)
				lanes.lanes[f][k - i] = fields[f];
		}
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
	// The same boxes by lane, four to an entry.
	auto lanes = [](std::vector<BoxLanes>& out, const std::vector<AABB>& boxes, uint32_t first) {
		for (uint32_t i = first; i < boxes.size(); i += kRun) {
			BoxLanes& entry = out.emplace_back();
			for (uint32_t k = i; k < std::min<size_t>(boxes.size(), i + kRun); ++k)
				for (int axis = 0; axis < 3; ++axis) {
					entry.min[axis][k - i] = boxes[k].min[axis];
					entry.max[axis][k - i] = boxes[k].max[axis];
				}
		}
	};
	node.m_firstGroup = uint32_t(m_groupBoxes.size());
	unions(m_groupBoxes, m_runBoxes, node.m_firstRun);
	lanes(m_groupRunLanes, m_runBoxes, node.m_firstRun);
	node.m_firstBand = uint32_t(m_bandBoxes.size());
	unions(m_bandBoxes, m_groupBoxes, node.m_firstGroup);
	lanes(m_bandGroupLanes, m_groupBoxes, node.m_firstGroup);
	node.m_firstBandLanes = uint32_t(m_bandLanes.size());
	lanes(m_bandLanes, m_bandBoxes, node.m_firstBand);
}

TriangleTree::Node* TriangleTree::FindNode(uint32_t code, bool create)
{
	if (Node* node = m_nodes.Find(code); node || code == 0 || !create)
		return node;
	Node* node = CreateNode(code);
	LinkNodes();
	return node;
}

TriangleTree::Node* TriangleTree::CreateNode(uint32_t code)
{
	if (Node* node = m_nodes.Find(code); node || code == 0)
		return node;
	Node* node = m_nodes.Insert(code);
	// A node created after building has no triangles; it starts past them.
	node->m_first = uint32_t(m_triangles.size());
	node->m_firstRun = uint32_t(m_runBoxes.size());
	node->m_firstGroup = uint32_t(m_groupBoxes.size());
	node->m_firstBand = uint32_t(m_bandBoxes.size());
	node->m_firstBandLanes = uint32_t(m_bandLanes.size());
	if (code > 7)
		CreateNode(code >> 3)->m_children |= uint8_t(1u << (code & 7));
	return node;
}

// Copies the nodes reached from the root into m_walk, breadth first; a node
// the root does not reach keeps an index past the end and walks nothing.
void TriangleTree::LinkNodes()
{
	m_walk.clear();
	m_walk.reserve(m_nodes.Size());
	m_nodes.ForEachNode([&](Node& node) { node.m_walkIndex = UINT32_MAX; });
	m_runWalkNode.assign(m_runBoxes.size(), UINT32_MAX);
	auto place = [&](uint32_t code, Node& node) {
		for (uint32_t k = 0; k < node.m_count; k += kRun)
			m_runWalkNode[node.m_firstRun + k / kRun] = uint32_t(m_walk.size());
		node.m_walkIndex = uint32_t(m_walk.size());
		m_walk.push_back({code, node.m_first, node.m_count, node.m_firstRun, node.m_firstGroup, node.m_firstBand,
			node.m_firstBandLanes, 0, node.m_children, {}});
		if (node.m_count)
			m_walk.back().bands = m_bandLanes[node.m_firstBandLanes];
	};
	if (Node* root = m_nodes.Find(1))
		place(1, *root);
	m_walkParent.reserve(m_nodes.Size());
	m_walkParent.assign(m_walk.size(), UINT32_MAX);
	for (size_t i = 0; i < m_walk.size(); ++i) {
		const uint32_t code = m_walk[i].code;
		uint8_t children = m_walk[i].children;
		m_walk[i].firstChild = uint32_t(m_walk.size());
		for (int c = 0; c < 8; ++c) {
			if (!(children & (1 << c)))
				continue;
			if (Node* child = m_nodes.Find(code * 8 + uint32_t(c))) {
				place(code * 8 + uint32_t(c), *child);
				m_walkParent.push_back(uint32_t(i));
			}
			else
				children &= uint8_t(~(1u << c)); // as a walk passes over a missing node
		}
		m_walk[i].children = children;
	}
}

namespace {

bool IsFinite(const AABB& box)
{
	for (int i = 0; i < 3; ++i)
		if (!std::isfinite(box.min[i]) || !std::isfinite(box.max[i]) || box.min[i] > box.max[i])
			return false;
	return true;
}

} // namespace

// The four lanes of a node hold four parts of its runs; a lane of one run
// holds that run.
void TriangleTree::BuildRunHierarchy()
{
	m_runNodes.clear();
	if (m_walk.empty() || !IsFinite(m_bbox))
		return;
	// Boxes that are not finite would not bound their runs' slab tests.
	MOR::fat_vector<uint32_t, 64> runs;
	runs.reserve(m_runBoxes.size());
	for (uint32_t r = 0; r < m_runBoxes.size(); ++r) {
		if (m_runWalkNode[r] == UINT32_MAX)
			continue;
		if (!IsFinite(m_runBoxes[r]))
			return;
		runs.push_back(r);
	}
	if (runs.empty())
		return;
	// In the order of a Morton curve through the run boxes' centres, each
	// level cut in two parts and each of those in two again (split).
	const vec3 origin = m_bbox.min, scale = 1023.0f / (m_bbox.max - m_bbox.min);
	// Key over run, in one word: sorted as the pairs would sort.
	MOR::fat_vector<uint64_t, 64> keyed;
	keyed.reserve(runs.size());
	for (uint32_t r : runs) {
		const vec3 c = ((m_runBoxes[r].min + m_runBoxes[r].max) * 0.5f - origin) * scale;
		uint32_t k = 0;
		for (int i = 0; i < 3; ++i)
			k |= MortonSpread(c[i] >= 0 && c[i] <= 1023 ? uint32_t(c[i]) : c[i] > 1023 ? 1023u : 0u) << i;
		keyed.push_back(uint64_t(k) << 32 | r);
	}
	std::sort(keyed.begin(), keyed.end());
	for (size_t i = 0; i < keyed.size(); ++i)
		runs[i] = uint32_t(keyed[i]);
	m_runNodes.reserve(runs.size() / 2 + 1);
	// Two parts of the runs, each of one run at least when there are two:
	// cut where the sum of each part's count times its box's area is least,
	// among 16 bins of the box centres along their widest axis; at the
	// middle of the curve when the centres coincide.
	auto split = [&](uint32_t* first, uint32_t* last) -> uint32_t* {
		const long n = last - first;
		if (n < 2)
			return last;
		vec3 lo(kInf), hi(-kInf);
		for (uint32_t* r = first; r != last; ++r) {
			const vec3 c = m_runBoxes[*r].min * 0.5f + m_runBoxes[*r].max * 0.5f;
			lo = glm::min(lo, c), hi = glm::max(hi, c);
		}
		const vec3 size = hi - lo;
		const int axis = size.x >= size.y && size.x >= size.z ? 0 : size.y >= size.z ? 1 : 2;
		// Centres of boxes near the end of the range of float can lie
		// further apart than it reaches.
		if (!(size[axis] > 0) || !std::isfinite(size[axis]))
			return first + n / 2;
		constexpr int kBins = 16;
		const float scale = kBins / size[axis];
		auto bin = [&](uint32_t r) {
			const float c = m_runBoxes[r].min[axis] * 0.5f + m_runBoxes[r].max[axis] * 0.5f;
			return std::clamp(int((c - lo[axis]) * scale), 0, kBins - 1);
		};
		AABB binBoxes[kBins];
		long counts[kBins] = {};
		for (uint32_t* r = first; r != last; ++r) {
			const int b = bin(*r);
			++counts[b];
			binBoxes[b].min = glm::min(binBoxes[b].min, m_runBoxes[*r].min);
			binBoxes[b].max = glm::max(binBoxes[b].max, m_runBoxes[*r].max);
		}
		auto area = [](const AABB& box) {
			const vec3 e = box.max - box.min;
			return double(e.x) * e.y + double(e.y) * e.z + double(e.z) * e.x;
		};
		// below[b]: the cost of the part of bins 0..b.
		double below[kBins];
		AABB box;
		long count = 0;
		for (int b = 0; b < kBins - 1; ++b) {
			box.min = glm::min(box.min, binBoxes[b].min), box.max = glm::max(box.max, binBoxes[b].max);
			count += counts[b];
			below[b] = count ? area(box) * double(count) : 0;
		}
		box = AABB{};
		count = 0;
		double best = kInf;
		int cut = -1;
		for (int b = kBins - 1; b > 0; --b) {
			box.min = glm::min(box.min, binBoxes[b].min), box.max = glm::max(box.max, binBoxes[b].max);
			count += counts[b];
			if (count == 0 || count == n)
				continue;
			const double cost = below[b - 1] + area(box) * double(count);
			if (cost < best)
				best = cost, cut = b;
		}
		if (cut < 0)
			return first + n / 2;
		return std::partition(first, last, [&](uint32_t r) { return bin(r) < cut; });
	};
	auto build = [&](auto& self, uint32_t* first, uint32_t* last) -> uint32_t {
		const uint32_t at = uint32_t(m_runNodes.size());
		m_runNodes.emplace_back();
		uint32_t* parts[kRun + 1];
		uint32_t count = 0;
		if (last - first <= long(kRun)) {
			for (uint32_t* r = first; r <= last; ++r)
				parts[count++] = r;
			--count;
		} else {
			uint32_t* cuts[kRun + 1] = {first, nullptr, split(first, last), nullptr, last};
			cuts[1] = split(first, cuts[2]);
			cuts[3] = split(cuts[2], last);
			parts[0] = first;
			for (uint32_t k = 1; k <= kRun; ++k)
				if (cuts[k] != parts[count])
					parts[++count] = cuts[k];
		}
		for (uint32_t k = 0; k < count; ++k) {
			AABB box;
			for (uint32_t* r = parts[k]; r != parts[k + 1]; ++r) {
				box.min = glm::min(box.min, m_runBoxes[*r].min);
				box.max = glm::max(box.max, m_runBoxes[*r].max);
			}
			const int32_t child = parts[k + 1] - parts[k] == 1 ? ~int32_t(*parts[k]) : int32_t(self(self, parts[k], parts[k + 1]));
			RunHierarchyNode& node = m_runNodes[at];
			node.child[k] = child;
			for (int axis = 0; axis < 3; ++axis) {
				node.boxes.min[axis][k] = box.min[axis];
				node.boxes.max[axis][k] = box.max[axis];
			}
		}
		m_runNodes[at].count = count;
		return at;
	};
	build(build, runs.data(), runs.data() + runs.size());
}

inline int32_t TriangleTree::ColumnOf(float coord, int axis) const
{
	// NaN goes to column 0, as any coordinate below the first.
	const float last = float((axis ? m_columnsY : m_columnsX) - 1);
	return coord > 0 ? int32_t(std::min(coord, last)) : 0;
}

inline uint8_t TriangleTree::StepOf(float coord, int32_t column)
{
	return uint8_t(std::clamp((coord - float(column)) * 256, 0.0f, 255.0f));
}

inline uint8_t TriangleTree::LevelOf(float v) const
{
	return uint8_t(std::clamp((v - m_bbox.min.z) * m_levelScale, 0.0f, 255.0f));
}

// Lists each run under the columns it can answer in. The vertical from p
// meets a triangle in the ray walk only where every box on its way admits
// p: with no x or y motion a box admits p in x and y by containment, and in
// z by a range that grows with the box, so a node's box admitting p means
// its ancestors' do (child boxes lie within their parent's), and a run's box
// its group's and band's (their unions). The node box and the run box are
// all that stay to test, and only where both hold p in x and y.
void TriangleTree::BuildColumns()
{
	if (m_walk.empty() || !IsFinite(m_bbox) || !std::isfinite(2 * (m_bbox.max.z - m_bbox.min.z)))
		return;
	for (const vec3& v : m_vertices)
		if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
			return;
	for (const AABB& box : m_runBoxes)
		if (!IsFinite(box))
			return;
	// A root box flat in an axis (far from the origin its 1 mm of growth is
	// lost to rounding) or wider than a float spans gets no columns: their
	// scales would not be finite. Its containment takes the walk.
	const vec3 ext = m_bbox.max - m_bbox.min;
	for (int i = 0; i < 3; ++i)
		if (!(ext[i] > 0) || !std::isfinite(ext[i]) || !std::isfinite(1 / ext[i]) || !std::isfinite(255 / ext[i]))
			return;

	// Pre-order with the children in octant order: the order the walk of
	// an upward vertical takes.
	struct Pending {
		uint32_t index;
		AABB box;
	};
	m_columnRuns.reserve(m_runBoxes.size());
	MOR::fat_vector<Pending, 32> stack;
	stack.push_back({0, m_bbox});
	while (!stack.empty()) {
		const Pending at = stack.back();
		stack.pop_back();
		if (!IsFinite(at.box)) {
			m_columnRuns.clear();
			return;
		}
		const WalkNode& node = m_walk[at.index];
		for (uint32_t k = 0; k < node.count; k += kRun) {
			ColumnRun& run = m_columnRuns.emplace_back();
			run.run = node.firstRun + k / kRun;
			run.runBox = m_runBoxes[run.run];
			run.nodeBox = at.box;
		}
		for (int child = 7; child >= 0; --child)
			if (node.children & (1 << child))
				stack.push_back({node.firstChild + CountBits(uint32_t(node.children) & ((1u << child) - 1)),
					GetChildBox(at.box, child)});
	}

	// A column about twice a run's width: the steps of an entry sort out
	// the runs of a column more cheaply than more entries per run would.
	const float cells = float(std::max<size_t>(m_columnRuns.size() / 4, 1));
	const float aspect = ext.x / ext.y;
	m_columnsX = int32_t(std::clamp(std::ceil(std::sqrt(cells * aspect)), 1.0f, 1024.0f));
	m_columnsY = int32_t(std::clamp(std::ceil(cells / float(m_columnsX)), 1.0f, 1024.0f));
	m_columnOrigin = {m_bbox.min.x, m_bbox.min.y};
	m_columnScale = {float(m_columnsX) / ext.x, float(m_columnsY) / ext.y};
	m_levelScale = 255 / ext.z;

	// Counted, then filled: each run under the columns of the part of its
	// box that lies in its node's box (the column of a point is monotonic
	// in the point, so the columns of the corners bound every point's).
	const size_t columns = size_t(m_columnsX) * size_t(m_columnsY);
	m_columnStart.assign(columns + 1, 0);
	auto span = [&](const ColumnRun& run, float (&from)[2], float (&to)[2], int32_t (&lo)[2], int32_t (&hi)[2]) {
		for (int i = 0; i < 2; ++i) {
			const float a = std::max(run.runBox.min[i], run.nodeBox.min[i]);
			const float b = std::min(run.runBox.max[i], run.nodeBox.max[i]);
			if (!(a <= b))
				return false;
			from[i] = ColumnCoord(a, i);
			to[i] = ColumnCoord(b, i);
			lo[i] = ColumnOf(from[i], i);
			hi[i] = ColumnOf(to[i], i);
		}
		return true;
	};
	for (int pass = 0; pass < 2; ++pass) {
		if (pass == 1) {
			for (size_t c = 0; c < columns; ++c)
				m_columnStart[c + 1] += m_columnStart[c];
			m_columnList.resize(m_columnStart[columns]);
		}
		MOR::fat_vector<uint32_t, 64> fill;
		if (pass == 1)
			fill.append(m_columnStart.data(), m_columnStart.size());
		for (uint32_t r = 0; r < m_columnRuns.size(); ++r) {
			float from[2], to[2];
			int32_t lo[2], hi[2];
			if (!span(m_columnRuns[r], from, to, lo, hi))
				continue;
			// The run test admits a top below p only by less than a level
			// (an underflow of the distance), hence the level above.
			const uint8_t top = uint8_t(std::min(LevelOf(m_columnRuns[r].runBox.max.z) + 1, 255));
			for (int32_t y = lo[1]; y <= hi[1]; ++y)
				for (int32_t x = lo[0]; x <= hi[0]; ++x) {
					const size_t c = size_t(y) * size_t(m_columnsX) + size_t(x);
					if (pass == 0) {
						++m_columnStart[c + 1];
						continue;
					}
					ColumnEntry& entry = m_columnList[fill[c]++];
					entry.run = r;
					entry.lo[0] = StepOf(from[0], x);
					entry.hi[0] = StepOf(to[0], x);
					entry.lo[1] = StepOf(from[1], y);
					entry.hi[1] = StepOf(to[1], y);
					entry.top = top;
				}
		}
	}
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

namespace {

std::atomic<bool> g_runHierarchy{true};

// The ray walk's hits for a query: each goes to the query, which may lower
// the limit or end the walk.
struct QueryHits {
	CollisionQuery::ShapeState& state;
	const Collider* collider;

	static constexpr bool kWeights = true;
	float Limit() const { return state.m_query->GetMaxFraction(state); }
	int Add(float at, uint32_t code, uint32_t index, const vec3& weights, float)
	{
		CollisionQuery::Hit hit;
		hit.shape = uint32_t(state.m_shape);
		hit.t = at;
		hit.triangle = int32_t(index);
		hit.node = code;
		hit.data = weights;
		hit.collider = collider;
		return state.m_query->AddHit(state, hit);
	}
};

// The containment walk's crossings of the whole segment, in walk order,
// with the sign of the crossed normal along the segment.
template <class List>
struct CrossingHits {
	List& crossings;

	static constexpr bool kWeights = false;
	float Limit() const { return 1; }
	int Add(float at, uint32_t, uint32_t, const vec3&, float along)
	{
		crossings.push_back({at, Sign(along)});
		return teContinue;
	}
};

} // namespace

int TriangleTree::RayCast(const RayWalk& walk, uint32_t code, const AABB& box) const
{
	const Node* node = FindNode(code);
	if (!node || node->m_walkIndex >= m_walk.size())
		return teContinue;
	QueryHits hits{*walk.state, walk.collider};
	const uint32_t flags = walk.state->m_query->m_flags;
	const bool twoSided = flags & cqfFrontAndBack;
	const RunRay fast(walk.segment);
	// Only a query that keeps the nearest hit has an answer the hierarchy
	// can give without the walk's order of reports.
	if (code == 1 && !m_runNodes.empty() && (flags & (cqfSingleResult | cqfSorted)) == (cqfSingleResult | cqfSorted) &&
		std::memcmp(&box, &m_bbox, sizeof box) == 0 && g_runHierarchy.load(std::memory_order_relaxed)) {
		int result;
		if (RayCastRuns(walk, fast, twoSided, result))
			return result;
	}
	return RayCastNode(walk.segment, fast, walk.signs, twoSided, node->m_walkIndex, box, hits);
}

TriangleTree::RunRay::RunRay(const Ray& ray) : origin(ray.origin)
{
	for (int i = 0; i < 3; ++i) {
		parallel[i] = IsNearZero(ray.direction[i]);
		inverse[i] = parallel[i] ? 0 : 1 / ray.direction[i];
		lanes.origin[i] = _mm_set1_ps(ray.origin[i]);
		lanes.direction[i] = _mm_set1_ps(ray.direction[i]);
		lanes.inverse[i] = _mm_set1_ps(inverse[i]);
	}
	const vec3& d = ray.direction;
	origin3 = _mm_setr_ps(origin.x, origin.y, origin.z, 0);
	direction3 = _mm_setr_ps(d.x, d.y, d.z, 1);
	parallel3 = _mm_castsi128_ps(_mm_setr_epi32(-int32_t(parallel[0]), -int32_t(parallel[1]), -int32_t(parallel[2]), 0));
	negative3 = _mm_andnot_ps(parallel3, _mm_cmplt_ps(direction3, _mm_setzero_ps()));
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

// Each lane takes Meets' steps: min and max take their operands in the
// order that gives std::min and std::max's answer when one is not a
// number, and the swap's when both ends are equal.
[[gnu::always_inline]] inline int TriangleTree::RunRay::Meets4(const BoxLanes& boxes, float limit) const
{
	__m128 lo = _mm_setzero_ps(), hi = _mm_set1_ps(limit), outside = _mm_setzero_ps();
	for (int i = 0; i < 3; ++i) {
		const __m128 min = _mm_load_ps(boxes.min[i]), max = _mm_load_ps(boxes.max[i]);
		if (parallel[i]) {
			outside = _mm_or_ps(outside,
				_mm_or_ps(_mm_cmplt_ps(lanes.origin[i], min), _mm_cmpgt_ps(lanes.origin[i], max)));
			continue;
		}
		const __m128 t0 = _mm_mul_ps(_mm_sub_ps(min, lanes.origin[i]), lanes.inverse[i]);
		const __m128 t1 = _mm_mul_ps(_mm_sub_ps(max, lanes.origin[i]), lanes.inverse[i]);
		lo = _mm_max_ps(_mm_min_ps(t1, t0), lo);
		hi = _mm_min_ps(_mm_max_ps(t0, t1), hi);
	}
	return _mm_movemask_ps(_mm_andnot_ps(outside, _mm_cmple_ps(lo, hi)));
}

namespace {

// The four lanes of a run crossed at once, each as IntersectTriangle works
// out its crossing with the same operations: the plane first (most
// triangles are behind, parallel, or crossed out of range), then its
// barycentric test. Bit i of the answer: lane i crosses within [0, limit],
// at out.at[i] with the weights out.w[0..2][i], snapped as the scalar test
// snaps them.
struct LaneCrossings {
	alignas(16) float at[4], along[4], w[3][4];
};

template <bool kWeights>
[[gnu::always_inline]] inline int CrossLanes(
	const TriangleTree::RunLanes& run, const TriangleTree::RayLanes& ray, bool twoSided, __m128 limit, LaneCrossings& out)
{
	using R = TriangleTree::RunLanes;
	static_assert(TriangleTree::kRun == 4, "a run fills one register");
	auto lane = [&](int field) { return _mm_load_ps(run.lanes[field]); };
	auto dot = [&](int x, __m128 vx, __m128 vy, __m128 vz) {
		return _mm_add_ps(_mm_add_ps(_mm_mul_ps(lane(x), vx), _mm_mul_ps(lane(x + 1), vy)), _mm_mul_ps(lane(x + 2), vz));
	};
	const __m128 dx = ray.direction[0], dy = ray.direction[1], dz = ray.direction[2];
	const __m128 ox = ray.origin[0], oy = ray.origin[1], oz = ray.origin[2];
	const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
	const __m128 signBit = _mm_set1_ps(-0.0f);
	const __m128 along = dot(R::kNX, dx, dy, dz);
	__m128 ok = _mm_cmpgt_ps(_mm_andnot_ps(signBit, along), _mm_set1_ps(kCollisionEpsilon));
	if (!twoSided)
		ok = _mm_andnot_ps(_mm_cmpgt_ps(along, zero), ok); // seen from behind
	const __m128 distance = _mm_add_ps(dot(R::kNX, ox, oy, oz), lane(R::kOffset));
	const __m128 at = _mm_div_ps(_mm_xor_ps(distance, signBit), along);
	ok = _mm_and_ps(ok, _mm_and_ps(_mm_cmple_ps(zero, at), _mm_cmple_ps(at, limit)));
	if (_mm_movemask_ps(ok) == 0)
		return 0;
	const __m128 qx = _mm_sub_ps(_mm_add_ps(ox, _mm_mul_ps(dx, at)), lane(R::kAX));
	const __m128 qy = _mm_sub_ps(_mm_add_ps(oy, _mm_mul_ps(dy, at)), lane(R::kAY));
	const __m128 qz = _mm_sub_ps(_mm_add_ps(oz, _mm_mul_ps(dz, at)), lane(R::kAZ));
	const __m128 p1 = dot(R::kE1X, qx, qy, qz), p2 = dot(R::kE2X, qx, qy, qz);
	const __m128 inv = lane(R::kInv), d11 = lane(R::kD11), d22 = lane(R::kD22), d12 = lane(R::kD12);
	const __m128 w1 = _mm_mul_ps(inv, _mm_sub_ps(_mm_mul_ps(d22, p1), _mm_mul_ps(d12, p2)));
	const __m128 w2 = _mm_mul_ps(inv, _mm_sub_ps(_mm_mul_ps(d11, p2), _mm_mul_ps(d12, p1)));
	const __m128 w0 = _mm_sub_ps(_mm_sub_ps(one, w1), w2);
	// A weight within tolerance of 0 counts as 0: it passes as at least
	// −tolerance (a weight that is not a number passes neither way).
	const __m128 tolerance = _mm_set1_ps(kCollisionEpsilon), least = _mm_set1_ps(-kCollisionEpsilon);
	ok = _mm_and_ps(ok, _mm_and_ps(_mm_cmpge_ps(w0, least), _mm_and_ps(_mm_cmpge_ps(w1, least), _mm_cmpge_ps(w2, least))));
	const int mask = _mm_movemask_ps(ok);
	if (mask == 0)
		return 0;
	_mm_store_ps(out.at, at);
	_mm_store_ps(out.along, along);
	if constexpr (kWeights) {
		auto snap = [&](__m128 w) { return _mm_andnot_ps(_mm_cmple_ps(_mm_andnot_ps(signBit, w), tolerance), w); };
		_mm_store_ps(out.w[0], snap(w0));
		_mm_store_ps(out.w[1], snap(w1));
		_mm_store_ps(out.w[2], snap(w2));
	}
	return mask;
}

// The lanes of the first n of four.
inline int FirstLanes(uint32_t n) { return n >= 4 ? 0xF : (1 << n) - 1; }

// Asks for the entries of the lanes in mask, all of each: the walk reads
// them one after another, and a big mesh's lie far apart in memory.
template <class T>
[[gnu::always_inline]] inline void Prefetch(const T* entries, int mask)
{
	for (; mask; mask &= mask - 1) {
		const char* at = reinterpret_cast<const char*>(entries + __builtin_ctz(unsigned(mask)));
		for (size_t b = 0; b < sizeof(T); b += 64)
			__builtin_prefetch(at + b);
	}
}

} // namespace

// The limit is the sink's, read again only after a hit: nothing else moves
// it during the walk. Flattened: the triangle test, the box tests and the
// sink are the loop's whole body.
//
// The four boxes of a level are tested at once with the limit of that
// moment. A hit only lowers the limit, and a box the segment misses within
// one limit it misses within any lower one, so a box that failed stays
// failed; one that passed before a hit is tested again, alone, with the new
// limit. Each box is thus decided as a test of its own at its turn would
// decide it, and the triangles of a run are reported in lane order.
// Ray::IntersectBox of every child box at once: the children share their
// slab ends, the node's bounds and the midpoints GetChildBox splits at, and
// each end's t is the same division. Its early answer when the interval
// empties is the answer it ends with (the interval only shrinks), and max
// and min over the axes take them in its order, so each child is decided
// as its own test decides it. A parallel axis holds the interval as it is
// (−inf and inf) and decides by the origin. Bit i: child i exists and the
// segment meets its box within the limit; its t interval and the node's
// midpoints come out beside. Only the children in `only` are decided.
[[gnu::always_inline]] inline int TriangleTree::ChildSlabs(const RunRay& fast, const WalkNode& node, const AABB& box,
	float limit, float (&enters)[8], float (&exits)[8], float (&mids)[4], int only)
{
	const __m128 lo = _mm_loadu_ps(&box.min.x), hi = _mm_setr_ps(box.max.x, box.max.y, box.max.z, 0);
	const __m128 mid = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(hi, lo), _mm_set1_ps(0.5f)), lo);
	const __m128 tLo = _mm_div_ps(_mm_sub_ps(lo, fast.origin3), fast.direction3);
	const __m128 tMid = _mm_div_ps(_mm_sub_ps(mid, fast.origin3), fast.direction3);
	const __m128 tHi = _mm_div_ps(_mm_sub_ps(hi, fast.origin3), fast.direction3);
	auto select = [](__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); };
	const __m128 flat = fast.parallel3, negative = fast.negative3;
	const __m128 far = _mm_set1_ps(kInf), near = _mm_set1_ps(-kInf);
	// [half][axis]: the entry and exit t of each half's slab, and whether
	// the origin lies outside a slab it runs parallel to.
	alignas(16) float enter[2][4], exit[2][4];
	alignas(16) int32_t outside[2][4];
	_mm_store_ps(enter[0], select(flat, near, select(negative, tMid, tLo)));
	_mm_store_ps(exit[0], select(flat, far, select(negative, tLo, tMid)));
	_mm_store_ps(enter[1], select(flat, near, select(negative, tHi, tMid)));
	_mm_store_ps(exit[1], select(flat, far, select(negative, tMid, tHi)));
	const __m128 o = fast.origin3;
	_mm_store_ps(reinterpret_cast<float*>(outside[0]),
		_mm_and_ps(flat, _mm_or_ps(_mm_cmplt_ps(o, lo), _mm_cmpgt_ps(o, mid))));
	_mm_store_ps(reinterpret_cast<float*>(outside[1]),
		_mm_and_ps(flat, _mm_or_ps(_mm_cmplt_ps(o, mid), _mm_cmpgt_ps(o, hi))));
	_mm_store_ps(mids, mid);
	int candidates = 0;
	for (int mask = node.children & only; mask; mask &= mask - 1) {
		const int child = __builtin_ctz(unsigned(mask));
		float from = -kInf, to = kInf;
		int32_t out = 0;
		for (int axis = 0; axis < 3; ++axis) {
			const int half = (child >> axis) & 1;
			out |= outside[half][axis];
			from = std::max(from, enter[half][axis]);
			to = std::min(to, exit[half][axis]);
		}
		enters[child] = from;
		exits[child] = to;
		// The limit may only fall before the child's turn, so a child it
		// rules out now stays out.
		if (!out && !(to < from) && !(std::max(from, 0.0f) > std::min(to, limit)))
			candidates |= 1 << child;
	}
	return candidates;
}

template <class Sink>
int TriangleTree::RayCastNode(const Ray& ray, const RunRay& fast, uint8_t signs, bool twoSided, uint32_t index,
	const AABB& box, Sink& sink) const
{
	Interval t;
	if (!ray.IntersectBox(box, t))
		return teContinue;
	const float limit = sink.Limit();
	if (std::max(t.lo, 0.0f) > std::min(t.hi, limit))
		return teContinue;
	return RayCastInside(fast, signs, twoSided, index, box, limit, sink);
}

template <class Sink>
[[gnu::flatten]] int TriangleTree::RayCastInside(const RunRay& fast, uint8_t signs, bool twoSided, uint32_t index,
	const AABB& box, float limit, Sink& sink) const
{
	const WalkNode& node = m_walk[index];
	// The children the segment may enter, asked for before the triangles
	// are tested (see below).
	float enters[8], exits[8];
	int candidates = 0;
	alignas(16) float mids[4];
	if (node.children)
		candidates = ChildSlabs(fast, node, box, limit, enters, exits, mids, 0xFF);
	for (int mask = candidates; mask; mask &= mask - 1) {
		const int child = __builtin_ctz(unsigned(mask));
		const char* at = reinterpret_cast<const char*>(
			&m_walk[node.firstChild + CountBits(uint32_t(node.children) & ((1u << child) - 1))]);
		for (size_t b = 0; b < sizeof(WalkNode); b += 64)
			__builtin_prefetch(at + b);
	}

	const uint32_t runs = (node.count + kRun - 1) / kRun;
	const uint32_t groups = (runs + kRun - 1) / kRun, bands = (groups + kRun - 1) / kRun;
	// The run boxes of the first band's groups and the group boxes of the
	// first four bands, asked for while the bands are tested: in a small
	// node that is all of them.
	if (groups > 1)
		Prefetch(m_bandGroupLanes.data() + node.firstBand, FirstLanes(bands));
	if (runs > 1)
		Prefetch(m_groupRunLanes.data() + node.firstGroup, FirstLanes(groups));
	for (uint32_t firstBand = 0; firstBand < bands; firstBand += kRun) {
		const float bandLimit = limit;
		int bandMask = fast.Meets4(firstBand ? m_bandLanes[node.firstBandLanes + firstBand / kRun] : node.bands, limit) &
			FirstLanes(bands - firstBand);
		Prefetch(m_bandGroupLanes.data() + node.firstBand + firstBand, bandMask);
		for (; bandMask; bandMask &= bandMask - 1) {
			const uint32_t band = firstBand + uint32_t(__builtin_ctz(unsigned(bandMask)));
			if (limit != bandLimit && !fast.Meets(m_bandBoxes[node.firstBand + band], limit))
				continue;
			const uint32_t firstGroup = band * kRun;
			const float groupLimit = limit;
			// A band of one group has that group's box, just tested.
			int groupMask = 1;
			if (groups - firstGroup > 1) {
				groupMask = fast.Meets4(m_bandGroupLanes[node.firstBand + band], limit) & FirstLanes(groups - firstGroup);
				Prefetch(m_groupRunLanes.data() + node.firstGroup + firstGroup, groupMask);
			}
			for (; groupMask; groupMask &= groupMask - 1) {
				const uint32_t group = firstGroup + uint32_t(__builtin_ctz(unsigned(groupMask)));
				if (limit != groupLimit && !fast.Meets(m_groupBoxes[node.firstGroup + group], limit))
					continue;
				const uint32_t firstRun = group * kRun;
				const float runLimit = limit;
				// Likewise a group of one run.
				int runMask = 1;
				if (runs - firstRun > 1)
					runMask = fast.Meets4(m_groupRunLanes[node.firstGroup + group], limit) & FirstLanes(runs - firstRun);
				Prefetch(m_runLanes.data() + node.firstRun + firstRun, runMask);
				for (; runMask; runMask &= runMask - 1) {
					const uint32_t run = firstRun + uint32_t(__builtin_ctz(unsigned(runMask)));
					if (limit != runLimit && !fast.Meets(m_runBoxes[node.firstRun + run], limit))
						continue;
					LaneCrossings crossings;
					int hits = CrossLanes<Sink::kWeights>(
						m_runLanes[node.firstRun + run], fast.lanes, twoSided, _mm_set1_ps(limit), crossings);
					for (; hits; hits &= hits - 1) {
						const int k = __builtin_ctz(unsigned(hits));
						// Crossed within the limit of the test; a hit of
						// an earlier lane may have lowered it since.
						if (!(crossings.at[k] <= limit))
							continue;
						const vec3 weights{crossings.w[0][k], crossings.w[1][k], crossings.w[2][k]};
						if (sink.Add(crossings.at[k], node.code, run * kRun + uint32_t(k), weights, crossings.along[k]) ==
							teStop)
							return teStop;
						limit = sink.Limit();
					}
				}
			}
		}
	}
	for (int i = 0; i < 8; ++i) {
		const int child = i ^ signs; // the nearer half first on each axis
		if (!(candidates & (1 << child)))
			continue;
		limit = sink.Limit();
		if (std::max(enters[child], 0.0f) > std::min(exits[child], limit))
			continue;
		AABB childBox = box;
		for (int axis = 0; axis < 3; ++axis)
			(child & (1 << axis) ? childBox.min[axis] : childBox.max[axis]) = mids[axis];
		const uint32_t at = node.firstChild + CountBits(uint32_t(node.children) & ((1u << child) - 1));
		if (RayCastInside(fast, signs, twoSided, at, childBox, limit, sink) == teStop)
			return teStop;
	}
	return teContinue;
}

namespace {

// Whether triangle `a` of the node with code `codeA` comes before triangle
// `b` of `codeB` in the walk: pre-order, a node's own triangles by index
// before its children, the children in the order i ^ signs.
bool WalkedBefore(uint32_t codeA, uint32_t a, uint32_t codeB, uint32_t b, uint8_t signs)
{
	auto depth = [](uint32_t code) { return (31 - __builtin_clz(code)) / 3; };
	auto ordered = [&](uint32_t code, int levels) {
		uint32_t flip = 0;
		for (int i = 0; i < levels; ++i)
			flip |= uint32_t(signs & 7) << (3 * i);
		return code ^ flip;
	};
	const int da = depth(codeA), db = depth(codeB), common = std::min(da, db);
	const uint32_t pa = ordered(codeA, da) >> (3 * (da - common)), pb = ordered(codeB, db) >> (3 * (db - common));
	if (pa != pb)
		return pa < pb;
	if (da != db)
		return da < db; // an ancestor's triangles come first
	return a < b;
}

} // namespace

void TriangleTree::AllowRunHierarchy(bool allow) { g_runHierarchy.store(allow, std::memory_order_relaxed); }

// Each test the walk makes on its way to the run, with `limit` in place of
// the walk's limit of that moment. Every test passes for a limit if it
// passes for a lower one, and the walk's limit never falls below the nearest
// crossing, so a run that passes here at that crossing's t is one the walk
// tests. The group test of a band of one group is made too: it is the band's.
bool TriangleTree::WalkReaches(const Ray& ray, const RunRay& fast, uint32_t run, float limit) const
{
	const uint32_t target = m_runWalkNode[run];
	// The nodes on the way lie apart in a big tree: all are asked for
	// before the first is tested.
	__builtin_prefetch(&m_runBoxes[run]);
	for (uint32_t at = target; at != UINT32_MAX; at = m_walkParent[at])
		__builtin_prefetch(&m_walk[at]);
	const uint32_t code = m_walk[target].code;
	{
		const WalkNode& node = m_walk[target];
		const uint32_t group = (run - node.firstRun) / kRun;
		__builtin_prefetch(&m_bandBoxes[node.firstBand + group / kRun]);
		__builtin_prefetch(&m_groupBoxes[node.firstGroup + group]);
	}
	Interval t;
	if (!ray.IntersectBox(m_bbox, t) || std::max(t.lo, 0.0f) > std::min(t.hi, limit))
		return false;
	AABB box = m_bbox;
	uint32_t index = 0;
	for (int level = (31 - __builtin_clz(code)) / 3 - 1; level >= 0; --level) {
		const WalkNode& node = m_walk[index];
		const int child = int(code >> (3 * level)) & 7;
		float enters[8], exits[8];
		alignas(16) float mids[4];
		if (!ChildSlabs(fast, node, box, limit, enters, exits, mids, 1 << child))
			return false;
		for (int axis = 0; axis < 3; ++axis)
			(child & (1 << axis) ? box.min[axis] : box.max[axis]) = mids[axis];
		index = node.firstChild + CountBits(uint32_t(node.children) & ((1u << child) - 1));
	}
	const WalkNode& node = m_walk[index];
	const uint32_t group = (run - node.firstRun) / kRun;
	return index == target && fast.Meets(m_bandBoxes[node.firstBand + group / kRun], limit) &&
		fast.Meets(m_groupBoxes[node.firstGroup + group], limit) && fast.Meets(m_runBoxes[run], limit);
}

// The walk reports, in its order, each crossing no further than the nearest
// so far, so its query ends with the nearest crossing of the runs it tests,
// the last in its order among equal ones. The hierarchy finds the nearest
// crossings of a superset of those runs with the walk's own triangle test;
// when the walk reaches each of them (WalkReaches), they are the walk's
// nearest, and the last of them in walk order is its answer, reported once
// as the walk's last report. A crossing within the near-zero band, where
// the walk stops at its first, and more equal crossings than kept, take the
// walk.
bool TriangleTree::RayCastRuns(const RayWalk& walk, const RunRay& fast, bool twoSided, int& result) const
{
	const Ray& ray = walk.segment;
	for (int i = 0; i < 3; ++i)
		if (!std::isfinite(ray.origin[i]) || !std::isfinite(ray.direction[i]))
			return false;
	QueryHits sink{*walk.state, walk.collider};
	const float limit = sink.Limit();
	const __m128 limits = _mm_set1_ps(limit);
	constexpr int kTies = 8;
	RunCrossing ties[kTies];
	int tied = 0;
	float nearest = kInf;
	// Breadth first, with no bound but the limit: every node the segment
	// meets is visited whatever is found, so the nodes and runs are asked
	// for well before they are read.
	constexpr uint32_t kQueue = 256, kRuns = 512;
	uint32_t queue[kQueue], runs[kRuns];
	uint32_t head = 0, tail = 0, found = 0;
	queue[tail++] = 0;
	while (head != tail) {
		const RunHierarchyNode& node = m_runNodes[queue[head++ % kQueue]];
		for (int mask = fast.Meets4(node.boxes, limit) & FirstLanes(node.count); mask; mask &= mask - 1) {
			const int32_t child = node.child[__builtin_ctz(unsigned(mask))];
			if (child >= 0) {
				if (tail - head == kQueue)
					return false;
				__builtin_prefetch(&m_runNodes[uint32_t(child)]);
				__builtin_prefetch(reinterpret_cast<const char*>(&m_runNodes[uint32_t(child)]) + 64);
				queue[tail++ % kQueue] = uint32_t(child);
			} else {
				if (found == kRuns)
					return false;
				__builtin_prefetch(m_runLanes[uint32_t(~child)].lanes);
				runs[found++] = uint32_t(~child);
			}
		}
	}
	for (uint32_t i = 0; i < found; ++i) {
		const uint32_t run = runs[i];
		LaneCrossings crossings;
		for (int hits = CrossLanes<true>(m_runLanes[run], fast.lanes, twoSided, limits, crossings); hits;
			 hits &= hits - 1) {
			const int k = __builtin_ctz(unsigned(hits));
			const float at = crossings.at[k];
			if (at > nearest)
				continue;
			if (at < nearest) {
				nearest = at;
				tied = 0;
			}
			if (tied == kTies)
				return false;
			ties[tied++] = {run, uint32_t(k), {crossings.w[0][k], crossings.w[1][k], crossings.w[2][k]}};
		}
	}
	result = teContinue;
	if (tied == 0)
		return true;
	if (IsNearZero(nearest))
		return false;
	int last = -1;
	uint32_t lastCode = 0, lastIndex = 0;
	for (int i = 0; i < tied; ++i) {
		if (!WalkReaches(ray, fast, ties[i].run, nearest))
			return false;
		const WalkNode& node = m_walk[m_runWalkNode[ties[i].run]];
		const uint32_t index = (ties[i].run - node.firstRun) * kRun + ties[i].lane;
		if (last < 0 || WalkedBefore(lastCode, lastIndex, node.code, index, walk.signs))
			last = i, lastCode = node.code, lastIndex = index;
	}
	const vec3 weights{ties[last].w[0], ties[last].w[1], ties[last].w[2]};
	result = sink.Add(nearest, lastCode, lastIndex, weights, 0);
	return true;
}

namespace {

// CrossLanes of the four triangles of a column run (two-sided, up to t =
// 1); the crossings join the list in lane order.
template <class List>
[[gnu::always_inline]] inline void CrossRun(const TriangleTree::RunLanes& run, const TriangleTree::RayLanes& ray, List& crossings)
{
	LaneCrossings c;
	for (int mask = CrossLanes<false>(run, ray, true, _mm_set1_ps(1.0f), c); mask; mask &= mask - 1) {
		const int k = __builtin_ctz(unsigned(mask));
		crossings.push_back({c.at[k], Sign(c.along[k])});
	}
}

} // namespace

// --- Containment ---------------------------------------------------------------------

template <class List>
[[gnu::flatten]] bool TriangleTree::CollectCrossings(const vec3& p, List& crossings) const
{
	if (!(m_topology & Closed) || !m_bbox.ContainsPoint(p, 0) || m_walk.empty())
		return false;
	// Every crossing of the vertical up past the top, both faces.
	const vec3 up{0, 0, 2 * (m_bbox.max.z - m_bbox.min.z)};
	const Ray vertical{p, up};
	CrossingHits<List> sink{crossings};
	const RunRay fast(vertical);
	if (m_columnsX == 0) {
		RayCastNode(vertical, fast, DirectionSigns(up), true, 0, m_bbox, sink);
	} else {
		// The runs of p's column in walk order give the walk's crossings
		// in its order (see BuildColumns).
		const float cx = ColumnCoord(p.x, 0), cy = ColumnCoord(p.y, 1);
		const int32_t x = ColumnOf(cx, 0), y = ColumnOf(cy, 1);
		const uint8_t stepX = StepOf(cx, x), stepY = StepOf(cy, y), level = LevelOf(p.z);
		const size_t column = size_t(y) * size_t(m_columnsX) + size_t(x);
		// In chunks, each stage's reads asked for before the next stage
		// waits on them: the runs of a column lie apart in memory, and so
		// do their triangles.
		constexpr uint32_t kChunk = 32;
		uint32_t picked[kChunk];
		for (uint32_t i = m_columnStart[column], end = m_columnStart[column + 1]; i < end;) {
			uint32_t n = 0;
			for (const uint32_t stop = std::min(end, i + kChunk); i < stop; ++i) {
				const ColumnEntry& entry = m_columnList[i];
				if ((stepX < entry.lo[0]) | (stepX > entry.hi[0]) | (stepY < entry.lo[1]) | (stepY > entry.hi[1]) |
					(level > entry.top))
					continue;
				__builtin_prefetch(&m_columnRuns[entry.run]);
				picked[n++] = entry.run;
			}
			uint32_t kept = 0;
			for (uint32_t j = 0; j < n; ++j) {
				const ColumnRun& run = m_columnRuns[picked[j]];
				if (!fast.Meets(run.runBox, 1))
					continue;
				Interval t;
				if (!vertical.IntersectBox(run.nodeBox, t) || std::max(t.lo, 0.0f) > std::min(t.hi, 1.0f))
					continue;
				const char* lanes = reinterpret_cast<const char*>(m_runLanes[run.run].lanes);
				for (uint32_t b = 0; b < sizeof(RunLanes); b += 64)
					__builtin_prefetch(lanes + b);
				picked[kept++] = picked[j];
			}
			for (uint32_t j = 0; j < kept; ++j)
				CrossRun(m_runLanes[m_columnRuns[picked[j]].run], fast.lanes, crossings);
		}
	}
	std::stable_sort(crossings.begin(), crossings.end(), [](const Crossing& a, const Crossing& b) { return a.t < b.t; });
	return true;
}

void TriangleTree::GetCrossings(const vec3& p, std::vector<Crossing>& out) const
{
	out.clear();
	CollectCrossings(p, out);
}

bool TriangleTree::ContainsPoint(const vec3& p) const
{
	MOR::fat_vector<Crossing, 64> crossings;
	if (!CollectCrossings(p, crossings))
		return false;
	// A crossing through an edge or a corner shared by triangles that face
	// the same way is one crossing: later hits within 1 mm of the same
	// facing are dropped. A ridge grazed at one distance keeps both faces.
	const size_t n = crossings.size();
	MOR::fat_vector<uint8_t, 64> dropped;
	dropped.resize(n);
	size_t kept = n;
	for (size_t i = 0; i + 1 < n; ++i) {
		if (dropped[i])
			continue;
		for (size_t j = i + 1; j < n && !dropped[j] && !(crossings[j].t > crossings[i].t + 0.001f); ++j) {
			if (crossings[j].facing == crossings[i].facing) {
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
