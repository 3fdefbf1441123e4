// The terrain's collision surface: VEX::HeightFieldTree.
//
// The surface is a height function of (x, y) in metres sampled at the corners
// of a grid of 0.6 m cells from the map's origin; each cell is two triangles.
// The tree is a hashed quadtree over the map rectangle (cell codes as in
// geCollisionTree.h, two bits per level) whose nodes keep the range of heights
// under them, so a walk treats a node as a box and skips it whole. Cell
// triangles are never stored: a walk that reaches a leaf builds the cells it
// needs from the height function.
//
// The collision world owns the one tree and installs the terrain's height and
// normal functions; building and height updates run under the world's
// exclusive lock, walks under its shared lock.
#pragma once
#include <array>
#include <cstdint>
#include <functional>

#include "VEX/collision/geCollisionTree.h"

namespace VEX {

class HeightFieldTree : public MOR::RefCounted {
public:
	struct Node {
		float m_minZ = 0; // lowest height under the node
		float m_maxZ = 0; // highest; m_maxZ - m_minZ >= 0.01 once computed
		uint8_t m_children = 0; // bit i: child i exists (bit 0 upper x, bit 1 upper y)
	};

	// The height in metres at a point, and the surface normal there.
	using HeightFunction = std::function<float(const glm::vec2&)>;
	using NormalFunction = std::function<glm::vec3(const glm::vec2&)>;
	// Gets a cell by its lower corner; teStop ends the walk.
	using CellVisitor = MOR::FunctionRef<int(const glm::vec2&)>;
	// Gets a cell by its lower corner with the ray's parameters on entering
	// and leaving it; esStop ends the traversal.
	using CellRayVisitor = MOR::FunctionRef<int(const glm::vec2&, float, float)>;
	template <class Shape>
	using SweepWalk = TriangleTree::SweepWalk<Shape>;

	// Subdivision stops this many levels below the root whatever leaf size
	// is asked for. The world's leaves, half a cell of its 64-cell broad
	// phase, lie 7 levels down on any map.
	static constexpr int kMaxLevels = 8;

	// The leaf size over a map whose broad phase spans box with depth
	// levels: half its finest cell.
	static glm::vec2 LeafSize(const AABB& broadBox, int depth);

	// Clears the tree and builds it over the map (0, 0)-size with leaves of
	// at most leafSize (on one axis at least), then computes every node's
	// height range.
	void Build(const glm::vec2& size, const glm::vec2& leafSize, HeightFunction height, NormalFunction normal);

	// The node of a code; absent: null, or with create a new node with its
	// missing ancestors.
	Node* FindNode(uint32_t code, bool create);
	const Node* FindNode(uint32_t code) const { return m_nodes.Find(code); }
	bool HasNodes() const { return !m_nodes.Empty(); }

	// Creates the four children of every node below code that overlaps
	// region and is wider than leaf.x and taller than leaf.y. teContinue.
	int Subdivide(const Rect& region, const glm::vec2& leaf, uint32_t code, const Rect& rect);
	// Recomputes the height ranges of the nodes below code that overlap the
	// changed rectangle, children first. teContinue.
	int UpdateHeights(const Rect& changed, uint32_t code, const Rect& rect);

	// The root's node box.
	AABB GetBBox() const;
	// A node's box: its rectangle with its height range widened by margin.
	static AABB NodeBox(const Node& node, const Rect& rect, float margin);
	static Rect ChildRect(const Rect& rect, int child);

	// Whether the point lies within the rectangle (edges included) at or
	// below the surface.
	bool IsBelowSurface(const glm::vec3& p) const;
	// The two triangles of the cell with that lower corner; both face up
	// over flat ground.
	std::array<Triangle, 2> GetCellTriangles(const glm::vec2& corner) const;
	// The hit identifier of a cell: ix + iy·(cells per row).
	int32_t GetCellId(const glm::vec2& corner) const;

	// Every grid cell under the leaves whose boxes meet the query box; a
	// cell on the border of two leaves comes once for each. teStop when the
	// visitor stopped the walk.
	int EnumerateCells(const AABB& query, CellVisitor visitor) const;

	// Reports to the query every cell triangle the segment crosses within
	// the shape's maximum fraction, front to back; one-sided (triangles
	// facing up for a ray going down) unless the query sets cqfFrontAndBack.
	// Hits name the cell by GetCellId, node key 0, barycentric weights as data.
	int RayCast(const TriangleTree::RayWalk& walk, uint32_t code, const Rect& rect) const;

	// Walks the grid cells that the 2D ray origin + t·direction crosses for
	// t in range, in order, from the cell at range.lo to the cell at
	// range.hi. Returns the visitor's last answer (esContinue when it was
	// never called).
	static int TraverseCells(const glm::vec2& origin, const glm::vec2& direction, const Interval& range,
		const glm::vec2& gridOrigin, const glm::vec2& cellSize, CellRayVisitor visitor);

	// Append the contact interval of the moving shape with every cell
	// triangle it reaches below the node; teContinue.
	int SweepObb(const SweepWalk<Obb>& walk, uint32_t code, const Rect& rect) const;
	int SweepSphere(const SweepWalk<Sphere>& walk, uint32_t code, const Rect& rect) const;
	int SweepCapsule(const SweepWalk<Capsule>& walk, uint32_t code, const Rect& rect) const;

	float Height(const glm::vec2& p) const { return m_height(p); }
	glm::vec3 Normal(const glm::vec2& p) const { return m_normal(p); }

	Rect m_rect; // the map in metres, each max at least min + 0.001; the root's rectangle
	int32_t m_depth = 0;
	CellCodeMap<Node> m_nodes;
	glm::vec2 m_cellSize{0.6f, 0.6f};
	HeightFunction m_height;
	NormalFunction m_normal;
};

// The node visitor of the sweep walks for each shape: teSkipChildren when the
// shape does not reach the node's box within [0, 1], teContinue otherwise; a
// leaf appends the intervals of the cells that the shape crosses.
int HeightFieldSweepNode(const HeightFieldTree& tree, const HeightFieldTree::SweepWalk<Obb>& walk,
	const HeightFieldTree::Node& node, const Rect& rect);
int HeightFieldSweepNode(const HeightFieldTree& tree, const HeightFieldTree::SweepWalk<Sphere>& walk,
	const HeightFieldTree::Node& node, const Rect& rect);
int HeightFieldSweepNode(const HeightFieldTree& tree, const HeightFieldTree::SweepWalk<Capsule>& walk,
	const HeightFieldTree::Node& node, const Rect& rect);

} // namespace VEX
