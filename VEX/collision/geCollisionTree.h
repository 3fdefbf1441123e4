// Hashed spatial trees of collision, and the triangle tree of mesh colliders.
//
// A hashed tree keeps its nodes in one map keyed by a 32-bit cell code that
// spells the path from the root: the root is 1 and child i of code c is
// c·8 + i in an octree (c·4 + i in the terrain's quadtree), so the parent of
// c is c >> 3 (c >> 2). Only the child bits are stored in a node; node boxes
// are derived by halving on the way down. Every node but the root has its
// parent in the map with its bit set.
//
// VEX::TriangleTree holds the triangles of one mesh in the mesh's own frame.
// Each triangle is stored once, in the deepest node whose box holds the
// triangle's bounds (triangles that straddle a split plane stay above). A tree
// is built once and only read afterwards, so any number of threads may walk
// it; trees are shared by entity data and mesh colliders and counted, so that
// a tree lives as long as anything still walks it.
#pragma once
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>
#include <xmmintrin.h>

#include "MOR/memory/crRefCounted.h"
#include "VEX/collision/geCollision.h"

namespace VEX {

// The box of child `octant` of a node box: halved at mid = (max − min)·0.5 +
// min on every axis, the upper half on the axes whose bit is set (bit 0 x,
// bit 1 y, bit 2 z).
AABB GetChildBox(const AABB& box, int octant);

// The code of the deepest cell, at most `depth` levels below `root`, that
// wholly holds box: a box ending exactly on a split plane goes to the lower
// half, one starting on it to the upper half. 0 when box misses root
// (touching counts as meeting).
uint32_t GetCellCode(const AABB& root, int depth, const AABB& box);

// Nodes of a hashed tree by cell code (0 names no node): open addressing over
// node pointers that stay valid while the map grows.
template <class Node>
class CellCodeMap {
public:
	Node* Find(uint32_t code)
	{
		if (m_slots.empty() || code == 0)
			return nullptr;
		for (size_t i = Home(code);; i = (i + 1) & m_mask) {
			if (m_slots[i].code == code)
				return m_slots[i].node;
			if (m_slots[i].code == 0)
				return nullptr;
		}
	}
	const Node* Find(uint32_t code) const { return const_cast<CellCodeMap*>(this)->Find(code); }

	// A new empty node under a code that is not in the map yet.
	Node* Insert(uint32_t code)
	{
		if ((m_nodes.size() + 1) * 2 > m_slots.size())
			Rehash(m_slots.empty() ? 16 : m_slots.size() * 2);
		m_nodes.push_back(std::make_unique<Node>());
		Node* node = m_nodes.back().get();
		Place(code, node);
		return node;
	}

	void Clear()
	{
		m_slots.clear();
		m_nodes.clear();
		m_mask = 0;
	}
	size_t Size() const { return m_nodes.size(); }
	// Every node, in the order of creation.
	template <class F>
	void ForEachNode(F f)
	{
		for (auto& node : m_nodes)
			f(*node);
	}
	bool Empty() const { return m_nodes.empty(); }

private:
	struct Slot {
		uint32_t code = 0;
		Node* node = nullptr;
	};

	size_t Home(uint32_t code) const { return size_t((code * 0x9E3779B1u) >> 7) & m_mask; }

	void Place(uint32_t code, Node* node)
	{
		size_t i = Home(code);
		while (m_slots[i].code != 0)
			i = (i + 1) & m_mask;
		m_slots[i] = {code, node};
	}

	void Rehash(size_t slots)
	{
		std::vector<Slot> old = std::move(m_slots);
		m_slots.assign(slots, Slot{});
		m_mask = slots - 1;
		for (const Slot& s : old)
			if (s.code != 0)
				Place(s.code, s.node);
	}

	std::vector<Slot> m_slots;
	size_t m_mask = 0;
	std::vector<std::unique_ptr<Node>> m_nodes;
};

class TriangleTree : public MOR::RefCounted {
public:
	using TriangleIndices = VEX::TriangleIndices;

	// Topology flags (m_topology).
	enum ETopologyFlags : int32_t {
		// No directed edge occurs in two triangles.
		Manifold = 1,
		// Manifold, and every vertex is surrounded by a closed fan.
		Closed = 2,
		// Every vertex is reached from vertex 0 along triangle edges.
		Connected = 4,
		// No vertex lies more than 1e-4 in front of any triangle's plane.
		Convex = 8,
		// The lowest triangle crossed by the vertical through the centre faces
		// up; kept only with Manifold and Closed.
		InsideOut = 16,
	};

	struct Node {
		// The node's triangles: m_triangles[m_first, m_first + m_count), in
		// the spatial order of their centres, so that each run of kRun has a
		// small bounding box (m_runBoxes from m_firstRun on).
		uint32_t m_first = 0;
		uint32_t m_count = 0;
		uint32_t m_firstRun = 0;
		uint32_t m_firstGroup = 0; // m_groupBoxes from here on
		uint32_t m_firstBand = 0;  // m_bandBoxes from here on
		uint32_t m_firstBandLanes = 0; // m_bandLanes from here on
		uint8_t m_children = 0; // bit i: child i exists
		uint32_t m_walkIndex = 0; // its place in m_walk
	};

	// Rays and sweeps test the box of each run of kRun triangles of a node
	// before its triangles: a node high up holds every triangle that crosses
	// its split planes, far more than one ray meets. Rays test the box of
	// each group of kRun runs first: a root holds hundreds of runs.
	// Bands of kRun groups over those: a node high in a big mesh holds
	// thousands of triangles.
	static constexpr uint32_t kRun = 4;
	static constexpr uint32_t kGroup = kRun * kRun; // triangles per group
	static constexpr uint32_t kBand = kGroup * kRun; // triangles per band

	// Four boxes by lane (of runs, groups or bands), for one test of all
	// four; lanes past the count are not read.
	struct BoxLanes {
		alignas(16) float min[3][kRun] = {}, max[3][kRun] = {};
	};

	// A node as the ray walks read it: the nodes of m_walk lie breadth
	// first, so that a node's children follow one another in octant order
	// and a walk reads neither the map nor the separately allocated nodes.
	struct WalkNode {
		uint32_t code = 0;
		uint32_t first = 0, count = 0;
		uint32_t firstRun = 0, firstGroup = 0, firstBand = 0, firstBandLanes = 0;
		uint32_t firstChild = 0; // m_walk index of its lowest child
		uint8_t children = 0;
		// The boxes of its first four bands, as m_bandLanes holds them:
		// the walk asks for a node it may enter while it tests the
		// parent's triangles, and this saves it a second wait on entry.
		BoxLanes bands;
	};

	// What a ray tests of a triangle: its plane, as Triangle::GetPlane
	// gives it, and beside it the terms of Triangle::GetBarycentric that
	// depend on the triangle alone, worked out as it works them out, so that
	// its weights cost no division. The walks keep them by lane (RunLanes).
	struct TriangleRecord {
		Plane plane;
		glm::vec3 a{0.0f}, e1{0.0f}, e2{0.0f}; // corner A, B − A, C − A
		float d11 = 0, d22 = 0, d12 = 0, inv = 0;

		explicit TriangleRecord(const Triangle& t);
		// Triangle::GetBarycentric of the point, to the bit.
		glm::vec3 GetBarycentric(const glm::vec3& p, float tolerance) const
		{
			return Triangle::Weights(e1, e2, p - a, d11, d22, d12, inv, tolerance);
		}
	};

	// The records of the triangles of one run by lane, for one test of all
	// four: the plane fills the first cache line, which is all that a run
	// the segment crosses nowhere within its limit reads. Lanes past the
	// run's count have no normal, so they never cross.
	struct RunLanes {
		enum ELane { kNX, kNY, kNZ, kOffset, kAX, kAY, kAZ, kE1X, kE1Y, kE1Z, kE2X, kE2Y, kE2Z, kD11, kD22, kD12, kInv, kLanes };
		alignas(64) float lanes[kLanes][kRun] = {};
	};
	// A segment's origin, direction and the run tests' inverse direction,
	// each coordinate in every lane.
	struct RayLanes {
		__m128 origin[3], direction[3], inverse[3];
	};

	// Answers teStop to end the walk, anything else to go on.
	using TriangleVisitor = MOR::FunctionRef<int(const TriangleIndices&)>;

	// A sweep walk: the moving shape at motion parameter 0 in the tree's
	// frame, its motion, the bounds of the whole motion, and the interval
	// list that gathers each touched triangle's contact interval within
	// [0, 1], in walk order.
	template <class Shape>
	struct SweepWalk {
		AABB sweptBox;
		Shape shape;
		glm::vec3 motion{0.0f};
		ContactIntervals* intervals = nullptr;
	};

	// A ray walk: a query shape's segment carried into the tree's frame; its
	// hits go to the state's query with this collider (null for the tree's
	// own queries).
	struct RayWalk {
		CollisionQuery::ShapeState* state = nullptr;
		const Collider* collider = nullptr;
		Ray segment;
		uint8_t signs = 0; // bit i: the segment runs toward negative axis i
	};

	TriangleTree() = default;

	// Copies the vertices and stores every triangle; m_topology is left as
	// it is. A tree holds at most 65,535 vertices. Null on success, else the
	// error text (kErrBadMesh), with the tree left empty: too many vertices
	// or an index beyond them.
	const char* Build(std::span<const glm::vec3> vertices, std::span<const TriangleIndices> triangles);
	// Build's checks of its input alone: null when Build will succeed.
	static const char* CheckMesh(std::span<const glm::vec3> vertices, std::span<const TriangleIndices> triangles);

	// The node of a code; when absent, null, or with create a new empty node
	// whose missing ancestors are created too. Code 0 gives null.
	Node* FindNode(uint32_t code, bool create);
	const Node* FindNode(uint32_t code) const { return m_nodes.Find(code); }
	bool HasNodes() const { return !m_nodes.Empty(); }

	std::span<const TriangleIndices> GetTriangles(const Node& node) const
	{
		return {m_triangles.data() + node.m_first, node.m_count};
	}
	Triangle GetTriangle(const TriangleIndices& t) const
	{
		return {m_vertices[t.v[0]], m_vertices[t.v[1]], m_vertices[t.v[2]]};
	}
	// Triangle `index` of the node with `code`, as a ray hit names it; false
	// when there is none.
	bool FindTriangle(uint32_t code, int32_t index, Triangle& out) const;

	// Every triangle in the nodes whose box meets the query box (touching
	// counts; null: the whole tree), pre-order; teStop when the visitor
	// stopped the walk, else teContinue.
	int ForEachTriangle(TriangleVisitor visitor, const AABB* queryBox = nullptr) const;

	// Append the contact interval of the moving shape with every triangle it
	// reaches below the node; always teContinue. Started at the root (code 1,
	// m_bbox) of a tree with nodes.
	int SweepObb(const SweepWalk<Obb>& walk, uint32_t code, const AABB& box) const;
	int SweepSphere(const SweepWalk<Sphere>& walk, uint32_t code, const AABB& box) const;
	int SweepCapsule(const SweepWalk<Capsule>& walk, uint32_t code, const AABB& box) const;

	// Reports to the query every triangle the segment crosses within the
	// shape's maximum fraction, front to back; one-sided unless the query
	// sets cqfFrontAndBack. Each hit names its triangle by the node's code and
	// the index within the node, with the barycentric weights as its data.
	// teStop when the query stopped the walk.
	int RayCast(const RayWalk& walk, uint32_t code, const AABB& box) const;

	// Whether casts of sorted one-hit queries take the run hierarchy (on by
	// default); off, every cast takes the node walk. For tests, which set it
	// before any cast runs.
	static void AllowRunHierarchy(bool allow);

	// Whether the point lies inside the mesh, by the parity of the crossings
	// of a vertical segment; always false for a mesh that is not Closed.
	bool ContainsPoint(const glm::vec3& p) const;

	// A crossing of that vertical: its t along the segment and the sign of
	// the crossed triangle's facing along it.
	struct Crossing {
		float t, facing;
	};
	// The crossings ContainsPoint weighs, sorted by t, equal ones in walk
	// order; none where it answers without a walk.
	void GetCrossings(const glm::vec3& p, std::vector<Crossing>& out) const;

	// Whether an oriented box in the tree's frame touches a triangle, or,
	// for a Closed mesh, has its centre inside.
	bool OverlapsObb(const Obb& obb) const;

	// Computes m_topology from the vertices and triangles (0 for an empty
	// tree).
	void CalcTopology();

	AABB m_bbox; // of all vertices, each max at least min + 0.001; the root's box
	int32_t m_depth = 0;
	CellCodeMap<Node> m_nodes;
	std::vector<glm::vec3> m_vertices;
	int32_t m_topology = 0;
private:
	// A segment prepared for the run-box tests.
	struct RunRay {
		explicit RunRay(const Ray& ray);
		// Whether the segment meets the box for some t in [0, limit].
		inline bool Meets(const AABB& box, float limit) const;
		// Meets of the four boxes, lane i in bit i, each decided as Meets
		// decides it.
		inline int Meets4(const BoxLanes& boxes, float limit) const;
		glm::vec3 origin, inverse;
		bool parallel[3];
		RayLanes lanes;
		// x, y, z and a spare lane: the origin; the direction (1 in the
		// spare); all bits in the axes Ray::IntersectBox takes as parallel,
		// and in those it runs toward negative values.
		__m128 origin3, direction3, parallel3, negative3;
	};

	// A tie of the nearest crossings a cast found in the run hierarchy.
	struct RunCrossing {
		uint32_t run, lane;
		float w[3];
	};
	// The cast of a sorted one-hit query through the run hierarchy; false
	// when the node walk must answer instead.
	bool RayCastRuns(const RayWalk& walk, const RunRay& fast, bool twoSided, int& result) const;
	// Whether the node walk, whatever its limit down to `limit`, reaches the
	// run and tests its triangles.
	bool WalkReaches(const Ray& ray, const RunRay& fast, uint32_t run, float limit) const;
	void BuildRunHierarchy();

	Node* CreateNode(uint32_t code);
	void LayOutRuns(Node& node);
	void LinkNodes();
	void BuildColumns();
	// A coordinate along x (axis 0) or y in columns from the grid's corner;
	// its column, clamped to the grid; its 256th of column `column`,
	// clamped to that column. All three grow with the coordinate.
	float ColumnCoord(float v, int axis) const { return (v - m_columnOrigin[axis]) * m_columnScale[axis]; }
	int32_t ColumnOf(float coord, int axis) const;
	static uint8_t StepOf(float coord, int32_t column);
	// A height in 255ths of the root box's, clamped to it; grows with v.
	uint8_t LevelOf(float v) const;
	template <class List>
	bool CollectCrossings(const glm::vec3& p, List& out) const;
	template <class Sink>
	int RayCastNode(const Ray& ray, const RunRay& fast, uint8_t signs, bool twoSided, uint32_t index, const AABB& box,
		Sink& sink) const;
	static int ChildSlabs(const RunRay& fast, const WalkNode& node, const AABB& box, float limit, float (&enters)[8],
		float (&exits)[8], float (&mids)[4], int only);
	// The walk below a node whose box the segment meets within the limit.
	template <class Sink>
	int RayCastInside(const RunRay& fast, uint8_t signs, bool twoSided, uint32_t index, const AABB& box, float limit,
		Sink& sink) const;

public:
	// Every triangle, grouped by node.
	std::vector<TriangleIndices> m_triangles;
	// The bounds of each run of kRun triangles of a node, grown by a margin
	// that covers the tolerances of the triangle tests.
	std::vector<AABB> m_runBoxes;
	// The bounds of each group of kRun runs of a node: the union of its run
	// boxes, so a segment that misses it misses every run in it.
	std::vector<AABB> m_groupBoxes;
	// The bounds of each band of kRun groups of a node.
	std::vector<AABB> m_bandBoxes;
	// The records of each run's triangles, by run as m_runBoxes.
	std::vector<RunLanes> m_runLanes;
	// The boxes of each group's runs, by group as m_groupBoxes; of each
	// band's groups, by band as m_bandBoxes; of a node's bands, four to an
	// entry from its first.
	std::vector<BoxLanes> m_groupRunLanes, m_bandGroupLanes, m_bandLanes;
	// Every node, breadth first from the root (empty without nodes).
	std::vector<WalkNode> m_walk;

	// A hierarchy of boxes over every run the walk reaches, four to a node,
	// each the union of the run boxes below it. A cast that keeps the
	// nearest hit gathers the nearest crossings of every run whose box the
	// segment meets; since the walk tests those runs and no others, that is
	// a superset of what the walk tests, and only the walk's order among
	// equal hits and its node boxes are left to settle (RayCastRuns).
	struct RunHierarchyNode {
		BoxLanes boxes;
		// Per lane: a node of m_runNodes, or ~run for a run.
		int32_t child[kRun] = {};
		uint32_t count = 0;
	};
	std::vector<RunHierarchyNode> m_runNodes; // the root first; empty: casts take the walk
	std::vector<uint32_t> m_runWalkNode; // per run, the m_walk index of its node
	std::vector<uint32_t> m_walkParent; // per m_walk node, its parent's index (UINT32_MAX: the root)

	// A run as the containment vertical tests it: the vertical meets a
	// triangle of the run only where it meets both boxes.
	struct ColumnRun {
		AABB runBox, nodeBox;
		uint32_t run = 0; // into m_runBoxes and m_runLanes
	};
	// The containment vertical's own index, since it is a point query in x
	// and y: a grid of columns over the root box, each listing, in the
	// order of the ray walk, the runs whose run box and node box both reach
	// into it. Empty for a tree with a vertex or a box that is not finite,
	// where the ray walk serves instead.
	std::vector<ColumnRun> m_columnRuns; // in walk order
	// A run of a column with the bounds that may admit p, rounded outward
	// to steps of the column and levels of the height: a run whose entry
	// does not hold p's steps, or whose top lies a level or more below p,
	// does not admit p, so only the rest read their run.
	struct ColumnEntry {
		uint32_t run = 0; // into m_columnRuns
		uint8_t lo[2] = {0, 0}, hi[2] = {0, 0}; // steps along x and y
		uint8_t top = 0; // level of the run box's top, plus one
	};
	std::vector<uint32_t> m_columnStart; // per column, into m_columnList; one more at the end
	std::vector<ColumnEntry> m_columnList;
	glm::vec2 m_columnOrigin{0.0f}, m_columnScale{0.0f};
	float m_levelScale = 0;
	int32_t m_columnsX = 0, m_columnsY = 0;
};

// The error text of a mesh that cannot be built.
inline constexpr const char* kErrBadMesh = "Invalid Format";

} // namespace VEX
