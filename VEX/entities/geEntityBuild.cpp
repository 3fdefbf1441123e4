// Building entities from their XML definitions: states, meshes, spots and
// animation masks; the surface records and colliders of meshes; linking
// built entities to their parents.
//
// Lengths in definitions are float centimetres. World lengths (surface
// vertices, step motion, spheres, boxes, spot offsets) are millimetres,
// truncated toward zero; collider lengths and spot matrices are float metres.
//
// A batch runs on one thread from start to end: the build tables below and
// the entity tables are not locked (see geEntity.h).
#include "VEX/entities/geEntity.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <strings.h>

#include "MOR/core/crDebug.h"
#include "MOR/core/crHash.h"
#include "MOR/math/crIntMath.h"
#include "MOR/math/crTrig.h"
#include "VEX/collision/geCollisionTree.h"
#include "VEX/world/geTerrainTextures.h"

// Returns the message from the enclosing function when the expression yields one; a null pointer
// means success in these builders. The pointer is passed on without copying the text, so it must
// stay valid after the call, as the constant strings below do. The do-while makes the macro a
// single statement, so it can stand under an unbraced for.
#define TRY(expression)                                                                                                \
	do {                                                                                                               \
		if (const char* tryError_ = (expression))                                                                      \
			return tryError_;                                                                                          \
	} while (0)

namespace VEX {

namespace {

using MeshDef = EntityPersist::MeshDef;
using StateDef = EntityPersist::StateDef;

constexpr size_t kMaxMeshes = 256;        // a state's mesh index is a byte
constexpr size_t kMaxVertices = 0x10000;  // u16 vertex indices
// A surface stores both its first triangle number and its triangle count in 16 bits, so
// BuildSurfaces tests both against this limit before narrowing.
constexpr size_t kMaxTriangle = 0xFFFF;   // u16 triangle numbers and counts
constexpr size_t kMaxTableIndex = 0xFFFF; // u16 spot-table indices and spot numbers

constexpr char kErrTooManyMeshes[] = "more than 256 distinct meshes";
constexpr char kErrTooManyVertices[] = "more than 65536 distinct surface vertices";
constexpr char kErrTooManyTriangles[] = "surface triangles past number 65535";
constexpr char kErrTooManySpots[] = "more spots or spot properties than 65535";
constexpr char kErrTooManyParents[] = "more than 3 inherited entities";

// v truncated toward zero into int32, saturating; NaN gives 0.
int32_t Trunc(float v)
{
	// NaN is the one value unequal to itself. It has to be caught here, because both range tests
	// below are false for it and the cast would then be undefined.
	if (!(v == v))
		return 0;
	// The limits are compared in double because 2147483647 has no exact float. Testing them before
	// the cast matters, since converting an out-of-range value to int32_t is undefined. For
	// example, -7.9 gives -7 and 3e9 gives 2147483647.
	const double t = std::trunc(double(v));
	if (t <= double(std::numeric_limits<int32_t>::min()))
		return std::numeric_limits<int32_t>::min();
	if (t >= double(std::numeric_limits<int32_t>::max()))
		return std::numeric_limits<int32_t>::max();
	return int32_t(t);
}

// A length of the file in world units.
int32_t WorldLength(float v) { return Trunc(v * 1000.0f * 0.01f); }

// The no-height marker is tested on the unscaled z; once scaled it would pass for an ordinary
// length. A point (12.34, -0.05, 2) becomes (123, 0, 20).
MOR::Point WorldPoint(const glm::vec3& p)
{
	return {WorldLength(p.x), WorldLength(p.y), p.z == kNoZ ? MOR::nInvalidZ : WorldLength(p.z)};
}

// Surface vertices are first cut to whole centimetres.
int32_t SurfaceLength(float v) { return WorldLength(std::trunc(v)); }

// Cuts to whole centimetres first, as SurfaceLength does, so colliders and surfaces of the same
// definition land on the same grid: 12.7 gives 0.12 here and 120 there.
float ColliderLength(float v) { return std::trunc(v) * 0.01f; }
glm::vec3 ColliderPoint(const glm::vec3& p) { return {ColliderLength(p.x), ColliderLength(p.y), ColliderLength(p.z)}; }

struct PointHash {
	size_t operator()(const MOR::Point& p) const
	{
		// Each axis has its own odd multiplier, so points with swapped coordinates, such as (1, 2,
		// 0) and (2, 1, 0), do not collide by construction. The final shift folds high bits into
		// the low ones.
		uint64_t h = uint64_t(uint32_t(p.x)) * 0x9E3779B97F4A7C15ull;
		h ^= uint64_t(uint32_t(p.y)) * 0xC2B2AE3D27D4EB4Full;
		h ^= uint64_t(uint32_t(p.z)) * 0x165667B19E3779F9ull;
		return size_t(h ^ (h >> 31));
	}
};
struct StrIDHash {
	size_t operator()(MOR::StrID id) const { return size_t(uint64_t(id.m_id) * 0x9E3779B97F4A7C15ull >> 16); }
};
struct MatrixHash {
	size_t operator()(const MOR::Matrix4& m) const { return size_t(MOR::HashXXH64::Of(&m, sizeof m)); }
};

// Finds or appends values of a spot table (each value once, at its first
// index). The index covers the table as it grows during a batch; Reset at
// the start of a batch, since loading a file replaces the tables.
template <class T, class Hash>
class TableIndex {
public:
	void Reset()
	{
		m_index.clear();
		m_covered = 0;
	}
	// Returns the index of value, appending it when it is new. The index offered to emplace is the
	// table size before the append, which is where the value then goes. With a table {a, b, a}, a
	// gives 0, b gives 1 and a new c gives 3. Raising m_covered by hand spares the next Cover from
	// reading that row again.
	uint32_t Of(std::vector<T>& table, const T& value)
	{
		Cover(table);
		auto [at, added] = m_index.emplace(value, uint32_t(table.size()));
		if (added) {
			table.push_back(value);
			++m_covered;
		}
		return at->second;
	}
	// The index of a value, or -1; nothing is appended.
	int64_t Find(const std::vector<T>& table, const T& value)
	{
		Cover(table);
		auto at = m_index.find(value);
		return at == m_index.end() ? -1 : int64_t(at->second);
	}

private:
	void Cover(const std::vector<T>& table)
	{
		// A table shorter than the part already covered must have been replaced, so the index
		// starts over. A replacement that is as long or longer cannot be noticed here, which is
		// why a batch has to call Reset itself.
		if (m_covered > table.size())
			Reset();
		// emplace leaves an existing key alone, so a value that occurs twice in the table keeps
		// its first index.
		for (; m_covered < table.size(); ++m_covered)
			m_index.emplace(table[m_covered], uint32_t(m_covered));
	}

	std::unordered_map<T, uint32_t, Hash> m_index;
	size_t m_covered = 0;
};

// Welds surface vertices: open addressing over a power-of-two slot array,
// emptied for each entity without giving back its memory.
class VertexTable {
public:
	void Clear()
	{
		// Overwrites the slots but keeps their number, so m_shift still matches the array and the
		// next entity can use it as it is.
		std::fill(m_slots.begin(), m_slots.end(), Slot{});
		m_count = 0;
	}
	// The index of p, or next when p is new (and then entered under next).
	uint32_t Find(const MOR::Point& p, uint32_t next, bool& added)
	{
		// Keeps at least half the slots empty, which guarantees that the probe below ends. With
		// 256 slots, 128 points fit and the next call grows the array. It also makes the first 256
		// slots, since an empty array fails the test.
		if ((m_count + 1) * 2 > m_slots.size())
			Grow();
		const size_t mask = m_slots.size() - 1;
		// Linear probing that wraps with the mask. Points are never removed one by one, so the
		// first empty slot proves that p is absent. Only exactly equal points are welded.
		for (size_t i = Home(p);; i = (i + 1) & mask) {
			Slot& slot = m_slots[i];
			if (slot.index == 0) {
				// Stored one higher, so that a slot left at its default 0 reads as empty even
				// though vertex 0 is valid.
				slot = {p, next + 1};
				++m_count;
				added = true;
				return next;
			}
			if (slot.point == p) {
				added = false;
				return slot.index - 1;
			}
		}
	}

private:
	struct Slot {
		MOR::Point point;
		uint32_t index = 0; // + 1; 0: empty
	};
	void Grow()
	{
		// The larger array is made as old and then swapped in, so after the swap old holds the
		// previous slots to be entered again. The size must stay a power of two for the mask and
		// for m_shift.
		std::vector<Slot> old(m_slots.empty() ? 256 : m_slots.size() * 2);
		old.swap(m_slots);
		// Keeps as many top bits as the slot number needs: 256 slots give a shift of 56, leaving 8
		// bits. Home must not be called before this, as shifting a 64-bit value by the initial 64
		// is undefined.
		m_shift = 64 - std::countr_zero(m_slots.size());
		const size_t mask = m_slots.size() - 1;
		for (const Slot& slot : old)
			if (slot.index != 0) {
				size_t i = Home(slot.point);
				while (m_slots[i].index != 0)
					i = (i + 1) & mask;
				m_slots[i] = slot;
			}
	}

	// The slot from the top bits of the scrambled hash.
	size_t Home(const MOR::Point& p) const { return size_t((PointHash()(p) * 0x9E3779B97F4A7C15ull) >> m_shift); }

	std::vector<Slot> m_slots;
	size_t m_count = 0;
	int m_shift = 64;
};

// The lists of the entity being built; the entity takes them over when it is
// done (TakeBuildBuffers) and they start empty for the next one.
struct BuildTables {
	std::vector<Entity::Mesh> meshes;
	VertexTable vertexIndex;
	std::vector<MOR::Point> vertices;
	std::vector<uint16_t> indices;
	std::vector<Entity::Surface> surfaces;
	std::unordered_map<std::string, uint16_t> firstSpot; // mesh description id -> its first spot

	// Also needed after the lists have been moved from, since a moved-from vector has no
	// guaranteed contents. Build starts and failed builds use it too, so nothing of one entity
	// reaches the next.
	void Clear()
	{
		meshes.clear();
		vertexIndex.Clear();
		vertices.clear();
		indices.clear();
		surfaces.clear();
		firstSpot.clear();
	}
};

BuildTables s_build;

// The spot tables' indexes, and the spot-name index of "<name>static".
struct SpotIndexes {
	TableIndex<MOR::StrID, StrIDHash> names, notes, bones;
	TableIndex<MOR::Point, PointHash> axes, offsets;
	TableIndex<MOR::Matrix4, MatrixHash> matrices;

	void Reset()
	{
		for (auto* index : {&names, &notes, &bones})
			index->Reset();
		axes.Reset();
		offsets.Reset();
		matrices.Reset();
	}
};

SpotIndexes s_spotIndexes;

// The 32-bit value whose meaning depends on the surface type. BuildSurfaces starts a new surface
// whenever it changes, and Link passes the value of a type 0 surface on as a collider mask.
uint32_t SurfaceValue(const EntityPersist::SurfaceDef& def)
{
	switch (def.m_type) {
	// The terrain type of the surface's name: -1 when no type has it, or
	// before the scripts load the texture table.
	case 9: return uint32_t(TerrainTextures::FindIndexByName(def.m_name));
	// A name without a leading number gives 0, and a negative one wraps: "-1" is stored as
	// 0xFFFFFFFF.
	case 3: return uint32_t(std::strtol(def.m_name.c_str(), nullptr, 10));
	case 0: return ParseColliderMask(def.m_name);
	default: return 0;
	}
}

// The largest square of an int32 coordinate is 2^62, which fits the signed product. Sums of two or
// three such squares can pass the signed range but still fit the unsigned result.
uint64_t Square(int64_t v) { return uint64_t(v * v); }

// The spots of a mesh description: its attach elements, and an "Origin" at
// the origin after them when none is named so.
std::vector<EntityPersist::AttachDef> SpotDefs(const EntityPersist::MeshDef& md)
{
	std::vector<EntityPersist::AttachDef> spots = md.m_attaches;
	if (std::none_of(spots.begin(), spots.end(), [](const auto& a) { return a.m_name == "Origin"; }))
		spots.emplace_back().m_name = "Origin";
	return spots;
}

void TakeBuildBuffers(Entity& e)
{
	e.m_meshes = std::move(s_build.meshes);
	e.m_vertices = std::move(s_build.vertices);
	// Fewer than 256 indices can refer to at most 255 distinct vertices, numbered 0 to 254, so
	// they fit in bytes. An entity fills one of the two index lists, never both.
	if (s_build.indices.size() < 256)
		e.m_indices8.assign(s_build.indices.begin(), s_build.indices.end());
	else
		e.m_indices16 = std::move(s_build.indices);
	e.m_surfaces = std::move(s_build.surfaces);
	s_build.Clear();
}

const MOR::StrID& IdleName()
{
	static const MOR::StrID idle("idle");
	return idle;
}

// The global state index of a name, giving a new name the next one.
int32_t EnsureStateIndex(MOR::StrID name)
{
	const int32_t found = StateIdxFromName(name);
	if (found >= 0)
		return found;
	EntityTables& t = GetEntityTables();
	const int32_t index = int32_t(t.m_stateNames.size());
	t.m_stateIndex.Set(name, index);
	t.m_stateNames.push_back(name);
	return index;
}

bool BeginsWith(const std::string& text, const std::string& prefix)
{
	return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

// --- Colliders of meshes -------------------------------------------------------------------

void Entity::Mesh::AddCollider(ColliderData&& collider)
{
	DropTransformedColliders();
	m_colliderHash += collider.Hash();
	m_colliders.push_back(std::move(collider));
}

// Builds a tree over the triangles and adds a collider that holds it. Indices left over after the
// last full group of three are ignored. A treeFlags of -1 has the topology calculated from the
// mesh; other values are stored as the topology unchanged.
const char* Entity::Mesh::AddMeshCollider(std::span<const glm::vec3> vertices, std::span<const uint16_t> indices,
	uint32_t mask, uint8_t fromSurface, int32_t treeFlags)
{
	std::vector<TriangleIndices> triangles(indices.size() / 3);
	for (size_t i = 0; i < triangles.size(); ++i)
		triangles[i] = {{indices[3 * i], indices[3 * i + 1], indices[3 * i + 2]}};
	auto* tree = new TriangleTree;
	// This one reference is either released on a failed build or handed to the collider below, so
	// no path releases it twice.
	tree->AddRef();
	if (const char* error = tree->Build(vertices, triangles)) {
		tree->Release();
		return error;
	}
	if (treeFlags == -1)
		tree->CalcTopology();
	else
		tree->m_topology = treeFlags;
	ColliderData collider;
	collider.m_desc.kind = ckMesh;
	collider.m_desc.tree = tree; // the collider's reference
	collider.m_mask = mask;
	collider.m_fromSurface = fromSurface;
	AddCollider(std::move(collider));
	return nullptr;
}

// Adds the collider one definition describes. Positions and extents are cut to whole centimetres,
// but radii are only scaled: 2.5 becomes 0.025 m. A mesh collider leaves through AddMeshCollider,
// which makes its own ColliderData and takes the mask from this one.
const char* Entity::Mesh::AddColliderFromDefinition(const EntityPersist::ColliderDef& c)
{
	ColliderData collider;
	collider.m_mask = ParseColliderMask(c.m_mask);
	ColliderDesc& d = collider.m_desc;
	switch (c.m_kind) {
	case ckBox:
	case ckObb:
	case ckCapsule:
		d.kind = uint32_t(c.m_kind);
		d.centre = ColliderPoint(c.m_center);
		d.extent = ColliderPoint(c.m_extent);
		if (c.m_kind == ckObb)
			d.rotation = {c.m_rot.x, c.m_rot.y, c.m_rot.z, c.m_rot.w};
		if (c.m_kind == ckCapsule)
			d.radius = c.m_radius * 0.001f * 10.0f;
		break;
	case ckSphere:
		d.kind = ckSphere;
		d.centre = ColliderPoint(c.m_center);
		d.radius = c.m_radius * 0.001f * 10.0f;
		break;
	case ckMesh: {
		// The points come three per triangle without an index list, so the indices simply count up
		// and shared corners stay separate vertices.
		std::vector<glm::vec3> vertices(c.m_triPoints.size());
		std::vector<uint16_t> indices(c.m_triPoints.size());
		for (size_t i = 0; i < vertices.size(); ++i) {
			vertices[i] = ColliderPoint(c.m_triPoints[i]);
			indices[i] = uint16_t(i); // past 65535 the tree refuses the vertices
		}
		int32_t flags = 0;
		// Each letter sets one bit and unknown letters set none: "MS" gives 1 | 4 = 5. Without
		// letters the flags are 0, not -1, so the topology is not calculated for defined meshes.
		for (char ch : c.m_flags)
			flags |= ch == 'M' ? 1 : ch == 'C' ? 2 : ch == 'S' ? 4 : ch == 'X' ? 8 : 0;
		return AddMeshCollider(vertices, indices, collider.m_mask, 0, flags);
	}
	default: break; // kind 7: no shape
	}
	AddCollider(std::move(collider));
	return nullptr;
}

// Makes one collider from the mesh's surfaces of the given type: a triangle mesh in general, or a
// simple shape from m_box when the triangles form a box or the mesh lacks the type. Reads the
// entity's own vertex, index and surface lists, so it must run after TakeBuildBuffers has filled
// them.
const char* Entity::Mesh::AddSurfaceCollider(const Entity& entity, int32_t type, uint32_t mask)
{
	const bool hasZ = m_box.HasZ();
	// The maxima are exclusive, so equal bounds mean an empty box. That is not an error: null is
	// returned and no collider is added.
	if (m_box.max.x <= m_box.min.x || m_box.max.y <= m_box.min.y || (hasZ && m_box.max.z <= m_box.min.z))
		return nullptr;
	if (type >= 0 && type < 32 && (m_surfaceTypes & (1u << type))) {
		std::vector<glm::vec3> vertices;
		std::vector<uint16_t> indices;
		// Maps entity vertex numbers to numbers in the collider's own list, so the tree receives
		// just the vertices its triangles use, each once.
		std::unordered_map<uint32_t, uint16_t> local;
		// The shape is a box candidate only when the whole entity has eight vertices. After that a
		// single triangle off the faces of m_box rules it out for good.
		bool box = entity.m_vertices.size() == 8;
		// On a face of the mesh box: the three coordinates equal, at the
		// minimum (within 1) or the exclusive maximum (within 2).
		auto onFace = [](int32_t a, int32_t b, int32_t c, int32_t lo, int32_t hi) {
			// For a body from 0 to 1000 the box runs from 0 to 1001, so a face at 1000 passes as
			// it lies between 999 and 1001. The differences are taken in 64 bits because bounds
			// near the int32 limits could overflow.
			return a == b && b == c && (std::abs(int64_t(a) - lo) <= 1 || (a >= int64_t(hi) - 2 && a <= hi));
		};
		const size_t numIndices = entity.NumIndices();
		const size_t end = std::min<size_t>(size_t(m_firstSurface) + m_numSurfaces, entity.m_surfaces.size());
		for (size_t s = m_firstSurface; s < end; ++s) {
			const Surface& surface = entity.m_surfaces[s];
			if (surface.m_type != type)
				continue;
			if (surface.m_numTriangles == 0)
				break;
			for (size_t t = 0; t < surface.m_numTriangles; ++t) {
				const size_t at = 3 * (size_t(surface.m_firstTriangle) + t);
				if (at + 3 > numIndices)
					break;
				const uint32_t v[3] = {entity.Index(at), entity.Index(at + 1), entity.Index(at + 2)};
				// Welding can make two corners of a small triangle the same vertex. Such triangles
				// have no area and are skipped, as are those with a vertex number outside the
				// list.
				if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2] || v[0] >= entity.m_vertices.size() ||
					v[1] >= entity.m_vertices.size() || v[2] >= entity.m_vertices.size())
					continue;
				const MOR::Point& a = entity.m_vertices[v[0]];
				const MOR::Point& b = entity.m_vertices[v[1]];
				const MOR::Point& c = entity.m_vertices[v[2]];
				box = box && (onFace(a.x, b.x, c.x, m_box.min.x, m_box.max.x) ||
								 onFace(a.y, b.y, c.y, m_box.min.y, m_box.max.y) ||
								 (hasZ && onFace(a.z, b.z, c.z, m_box.min.z, m_box.max.z)));
				for (uint32_t i : v) {
					auto [it, added] = local.emplace(i, uint16_t(vertices.size()));
					if (added) {
						const MOR::Point& p = entity.m_vertices[i];
						vertices.push_back({p.x * 0.001f, p.y * 0.001f, p.z * 0.001f});
					}
					indices.push_back(it->second);
				}
			}
		}
		if (!box)
			return AddMeshCollider(vertices, indices, mask, 1, -1);
	} else {
		// A mesh without surfaces of this type still gets a simple shape, but under mask 0 in
		// place of the caller's mask.
		mask = 0;
	}
	const glm::vec3 lo{m_box.min.x * 0.001f, m_box.min.y * 0.001f, m_box.min.z * 0.001f};
	// Subtracting one turns the exclusive maximum back into the last coordinate inside: 1001 gives
	// 1.0 m. For z this is done in 64 bits, so the marker of a box without height cannot overflow.
	const glm::vec3 hi{(m_box.max.x - 1) * 0.001f, (m_box.max.y - 1) * 0.001f, (int64_t(m_box.max.z) - 1) * 0.001f};
	// A box without height has equal z bounds, so its z size would come out at or below zero.
	// Clamping makes it exactly 0; the volume below is then 0 as well and the box branch is taken.
	const glm::vec3 size = glm::max(hi - lo, glm::vec3(0.0f));
	const float r = m_radius * 0.001f;
	ColliderData collider;
	collider.m_mask = mask;
	collider.m_fromSurface = 1;
	if (float(M_PI) * r * r < size.x * size.y * size.z) {
		collider.m_desc.kind = ckSphere;
		collider.m_desc.radius = r;
	} else {
		collider.m_desc.kind = ckBox;
		collider.m_desc.centre = lo + size / 2.0f;
		collider.m_desc.extent = size / 2.0f;
	}
	AddCollider(std::move(collider));
	return nullptr;
}

// --- Surfaces ------------------------------------------------------------------------------

const char* Entity::BuildSurfaces(Mesh& mesh, const MeshDef& md)
{
	SurfaceHashes hashes = md.m_surfHashes;
	CalcSurfaceHashes(md.m_surfaces, hashes, &md);
	std::copy_n(hashes.begin(), kNumSurfaceTypes, mesh.m_surfaceHash.begin());
	// The mask keeps the shift in range for any type number, since this loop runs before the range
	// test that skips unusable definitions.
	for (const EntityPersist::SurfaceDef& def : md.m_surfaces)
		m_surfaceTypes |= int32_t(1u << (def.m_type & 31));
	if (md.m_surfaces.empty())
		return nullptr;

	constexpr int32_t kFar = 999999999;
	// Starts inverted, so the first vertex sets both ends. These values must not reach the mesh,
	// which is why the case without surfaces below stores an empty box instead.
	MOR::Box box{{kFar, kFar, kFar}, {-kFar, -kFar, -kFar}};
	bool anyZ = false;
	std::array<std::vector<Surface>, kNumSurfaceTypes> byType;
	Surface open;
	bool isOpen = false;
	auto finish = [&] {
		if (isOpen && open.m_numTriangles != 0)
			byType[open.m_type].push_back(open);
		isOpen = false;
	};
	s_build.indices.reserve(s_build.indices.size() + 3 * md.m_surfaces.size());
	for (const EntityPersist::SurfaceDef& def : md.m_surfaces) {
		// A skipped definition adds no indices and does not close the open run, so triangles on
		// either side of it can still join one surface with consecutive triangle numbers.
		if (def.m_points.size() != 3 || def.m_type < 0 || def.m_type >= kNumSurfaceTypes)
			continue;
		const uint32_t value = SurfaceValue(def);
		if (!isOpen || open.m_type != def.m_type || open.m_value != value) {
			finish();
			const size_t first = s_build.indices.size() / 3;
			if (first > kMaxTriangle)
				return kErrTooManyTriangles;
			// The count starts at 0 and is raised after the three corners are in. A run holds
			// first triangle, count and value; for example, 12 triangles after 30 earlier ones
			// give first 30 and count 12.
			open = {uint8_t(def.m_type), uint16_t(first), 0, value};
			isOpen = true;
		}
		if (open.m_numTriangles == kMaxTriangle)
			return kErrTooManyTriangles;
		for (const glm::vec3& v : def.m_points) {
			const float z = std::trunc(v.z);
			// Heights without a value become the invalid marker and are kept out of the box's z
			// range, so one vertex with a height is enough to give the box a z extent.
			const MOR::Point p{SurfaceLength(v.x), SurfaceLength(v.y), z == kNoZ ? MOR::nInvalidZ : SurfaceLength(v.z)};
			box.min.x = std::min(box.min.x, p.x), box.max.x = std::max(box.max.x, p.x);
			box.min.y = std::min(box.min.y, p.y), box.max.y = std::max(box.max.y, p.y);
			if (p.IsValidZ()) {
				box.min.z = std::min(box.min.z, p.z), box.max.z = std::max(box.max.z, p.z);
				anyZ = true;
			}
			bool added = false;
			// The list size is offered as the number for a new point, which keeps the table and
			// the vertex list in step. The limit is tested only for new points, so a full list can
			// still be referred to.
			const uint32_t index = s_build.vertexIndex.Find(p, uint32_t(s_build.vertices.size()), added);
			if (added) {
				if (s_build.vertices.size() == kMaxVertices)
					return kErrTooManyVertices;
				s_build.vertices.push_back(p);
			}
			s_build.indices.push_back(uint16_t(index));
		}
		++open.m_numTriangles;
	}
	finish();

	// Half-open in x and y; a vertex saturated to the last coordinate keeps
	// the box at the last one rather than wrapping it.
	const auto past = [](int32_t v) { return v < std::numeric_limits<int32_t>::max() ? v + 1 : v; };
	box.max.x = past(box.max.x), box.max.y = past(box.max.y);
	if (anyZ)
		box.max.z += 1;
	else
		box.min.z = box.max.z = MOR::nInvalidZ;
	if (s_build.surfaces.size() > kMaxTableIndex)
		return kErrTooManyTriangles;
	mesh.m_firstSurface = uint16_t(s_build.surfaces.size());
	size_t count = 0;
	// Surfaces are stored type by type, and in file order within a type. The triangles are not
	// moved; each surface still points to its own run in the index list.
	for (int32_t type = 0; type < kNumSurfaceTypes; ++type) {
		s_build.surfaces.insert(s_build.surfaces.end(), byType[type].begin(), byType[type].end());
		count += byType[type].size();
		if (!byType[type].empty())
			mesh.m_surfaceTypes |= 1u << type;
	}
	if (count > kMaxTableIndex)
		return kErrTooManyTriangles;
	mesh.m_numSurfaces = uint16_t(count);
	if (count == 0) {
		mesh.m_box = MOR::Box{};
		return nullptr;
	}
	mesh.m_box = box;
	if (!box.HasZ() || box.min.z < box.max.z) {
		// Takes the farther bound on each axis, so the radius reaches from the origin to the
		// farthest box corner. With x from -300 to 401 and y from 0 to 301 the sum is 160801 +
		// 90601 = 251402, whose root is 501, and the added 1 gives 502.
		uint64_t sum = std::max(Square(box.min.x), Square(box.max.x)) + std::max(Square(box.min.y), Square(box.max.y));
		if (box.HasZ())
			sum += std::max(Square(box.min.z), Square(box.max.z));
		mesh.m_radius = std::max(mesh.m_radius, int32_t(1 + MOR::ISqrt64(sum)));
	}
	return nullptr;
}

// --- Building one entity -----------------------------------------------------------------

std::string GetEntityFileFolder(const Entity& entity)
{
	const std::string& file = entity.m_file;
	if (BeginsWith(file, "Entities/"))
		return {};
	const size_t slash = file.find_last_of("/\\");
	return slash == std::string::npos ? std::string() : file.substr(0, slash) + "/";
}

// Fills this new entity from its definition. A parent that is not there yet sets failed and
// returns null, which asks the batch to try again later; a returned message is final. On either
// outcome the entity may be half filled and the caller deletes it.
const char* Entity::BuildFromDefinition(const EntityPersist& definition, bool& failed)
{
	failed = false;
	EntityTables& t = GetEntityTables();
	s_build.Clear();

	if (definition.m_inherits.size() > size_t(kMaxParents))
		return kErrTooManyParents;
	// Tested before anything is written to the shared tables, so a definition that has to wait
	// leaves no state or spot names behind.
	for (const EntityPersist::InheritDef& inherit : definition.m_inherits)
		if (!FindEntity(MOR::StrID(inherit.m_entity.c_str()))) {
			failed = true;
			return nullptr;
		}

	m_detachedStates.clear();
	m_detachedStates.push_back(std::make_unique<State>());
	m_defaultState = m_detachedStates.back().get();
	m_name = MOR::StrID(definition.m_name.c_str());
	m_file = definition.m_path;
	m_numOwnStates = int32_t(definition.m_states.size());
	m_numParents = int32_t(definition.m_inherits.size());
	m_surfaceTypes = 0;

	// The own states, then a hidden state per parent that shows the mesh
	// taken from it: "_mesh", "_mesh2", "_mesh3".
	std::vector<StateDef> hidden(definition.m_inherits.size());
	for (size_t i = 0; i < hidden.size(); ++i) {
		hidden[i].m_id = i == 0 ? "_mesh" : "_mesh" + std::to_string(i + 1);
		hidden[i].m_meshRef = definition.m_inherits[i].m_meshRef;
	}
	std::vector<const StateDef*> defs;
	for (const StateDef& d : definition.m_states)
		defs.push_back(&d);
	for (const StateDef& d : hidden)
		defs.push_back(&d);
	// Sized once for own and hidden states together. The parents' m_meshState pointers set below
	// point into this vector, so it must not be resized afterwards.
	m_states.assign(defs.size(), State());

	const MeshDef emptyMesh;
	auto meshDefOf = [&](const std::string& ref) {
		// A reference that is empty or names no description yields emptyMesh, whose address is
		// compared later to tell it from a real description.
		const MeshDef* md = ref.empty() ? nullptr : const_cast<EntityPersist&>(definition).FindMeshDef(ref);
		return md ? md : &emptyMesh;
	};

	size_t numSpots = 0;
	for (const StateDef* d : defs)
		if (const MeshDef* md = meshDefOf(d->m_meshRef); md != &emptyMesh)
			numSpots += SpotDefs(*md).size();
	// States sharing a description are counted separately although BuildSpots stores its spots
	// once, so this is an upper bound and trailing entries may keep their defaults. Staying within
	// the limit makes the uint16_t spot numbers in BuildSpots exact.
	if (numSpots > kMaxTableIndex)
		return kErrTooManySpots;
	m_spots.assign(numSpots, Attach());
	size_t nextSpot = 0;

	const std::string folder = GetEntityFileFolder(*this);
	auto prefixed = [&](const std::string& path) {
		return folder.empty() || BeginsWith(path, folder) ? path : folder + path;
	};
	t.EnsureSpotDefaults();

	for (size_t k = 0; k < defs.size(); ++k) {
		const StateDef& d = *defs[k];
		State& st = m_states[k];
		st.m_name = MOR::StrID(d.m_id.c_str());
		EnsureStateIndex(st.m_name);
		const MeshDef& md = *meshDefOf(d.m_meshRef);

		const MOR::StrID meshName(md.m_id.c_str());
		size_t meshIdx = 0;
		// Meshes are shared by name within the entity, so surfaces and definition colliders are
		// built for the first state that uses them. States without a usable description share one
		// mesh of their own.
		while (meshIdx < s_build.meshes.size() && s_build.meshes[meshIdx].m_name != meshName)
			++meshIdx;
		if (meshIdx == s_build.meshes.size()) {
			if (meshIdx == kMaxMeshes)
				return kErrTooManyMeshes;
			s_build.meshes.emplace_back();
			Mesh& mesh = s_build.meshes.back();
			mesh.m_name = meshName;
			TRY(BuildSurfaces(mesh, md));
			for (const EntityPersist::ColliderDef& c : md.m_colliders)
				TRY(mesh.AddColliderFromDefinition(c));
		}
		st.m_mesh = uint8_t(meshIdx);

		// Box and sphere in file units.
		glm::vec3 boxMin = d.m_boxMin, boxMax = d.m_boxMax;
		glm::vec3 centre = d.m_bsphereCenter;
		float radius = d.m_bsphereRadius;
		if (!d.m_meshRef.empty()) {
			st.m_meshName = meshName;
			// The flags mark values given by the state itself. Without the flag the box is the
			// union of the boxes of all LODs, or zero when there are none; the sphere is merged
			// the same way.
			if (!(d.m_flags & EntityPersist::sfBox)) {
				boxMin = boxMax = glm::vec3(0.0f);
				for (size_t i = 0; i < md.m_lods.size(); ++i) {
					boxMin = i ? glm::min(boxMin, md.m_lods[i].m_boxMin) : md.m_lods[i].m_boxMin;
					boxMax = i ? glm::max(boxMax, md.m_lods[i].m_boxMax) : md.m_lods[i].m_boxMax;
				}
			}
			if (!(d.m_flags & EntityPersist::sfBSphere)) {
				MOR::Vec4f sphere{0, 0, 0, 0};
				for (size_t i = 0; i < md.m_lods.size(); ++i) {
					const EntityPersist::LodDef& lod = md.m_lods[i];
					const MOR::Vec4f s{lod.m_bsphereCenter.x, lod.m_bsphereCenter.y, lod.m_bsphereCenter.z,
						lod.m_bsphereRadius};
					sphere = i ? MOR::MergeSpheres(sphere, s) : s;
				}
				centre = {sphere.x, sphere.y, sphere.z};
				radius = sphere.w;
			}
			// A centre outside the box in x is replaced, along with the radius, by the sphere
			// around the box. A box from (0, 0, 0) to (30, 40, 0) gives centre (15, 20, 0) and
			// radius 25.
			if (centre.x < boxMin.x || centre.x > boxMax.x) {
				centre = (boxMin + boxMax) / 2.0f;
				radius = glm::length(boxMax - boxMin) / 2.0f;
			}
		}

		std::vector<EntityPersist::LodDef> lods = md.m_lods;
		// Orders by index, then by distance. The stable sort keeps file order for entries equal in
		// both, so the result is the same on each load.
		std::stable_sort(lods.begin(), lods.end(), [](const auto& a, const auto& b) {
			return std::pair(uint32_t(a.m_idx), uint32_t(a.m_distance)) <
				   std::pair(uint32_t(b.m_idx), uint32_t(b.m_distance));
		});
		st.m_lods.resize(lods.size());
		for (size_t i = 0; i < lods.size(); ++i) {
			st.m_lods[i].m_idx = lods[i].m_idx;
			st.m_lods[i].m_mesh = prefixed(lods[i].m_mesh);
			st.m_lods[i].m_material = prefixed(lods[i].m_material);
			st.m_lods[i].m_distance = lods[i].m_distance;
		}
		if (!d.m_animFile.empty())
			st.m_anim = prefixed(d.m_animFile);

		st.m_stepLength = WorldLength(d.m_stepLength);
		st.m_stepVector = WorldPoint(d.m_stepVector);
		st.m_stepAngle = Trunc(d.m_stepAngle);
		st.m_stepAxis = {Trunc(d.m_stepAxis.x), Trunc(d.m_stepAxis.y), Trunc(d.m_stepAxis.z)};
		// Turning about the reversed axis by the negated angle is the same rotation, so the axis
		// is kept from pointing down: 90 about (0, 0, -1) is stored as -90 about (0, 0, 1).
		if (st.m_stepAxis.z < 0) {
			st.m_stepAxis = {-st.m_stepAxis.x, -st.m_stepAxis.y, -st.m_stepAxis.z};
			st.m_stepAngle = -st.m_stepAngle;
		}
		st.m_compensation = d.m_compensate == "VDA" ? 2 : st.m_stepLength > 0 ? 1 : 0;

		st.m_bsphereCenter = WorldPoint(centre);
		st.m_bsphereRadius = WorldLength(radius);
		st.m_duration = d.m_duration;
		st.m_box = {WorldPoint(boxMin), WorldPoint(boxMax)};
		// Measured before truncation, so it can differ from the stored corners: 0.05 to 1.04 has
		// corners 0 and 10, but a size of 9.
		st.m_boxSizeX = WorldLength(boxMax.x - boxMin.x);
		st.m_boxSizeY = WorldLength(boxMax.y - boxMin.y);
		st.m_looping = d.m_looping || d.m_animFile.empty();
		// Without a box of its own the state gets the cube around its sphere. A centre without a
		// height leaves the z bounds as they are.
		if (st.m_box.min == st.m_box.max && st.m_bsphereRadius > 0) {
			// A sphere reaching past the coordinate range wraps, as 32-bit
			// coordinates do everywhere else.
			const MOR::Point& c = st.m_bsphereCenter;
			const int32_t r = st.m_bsphereRadius;
			st.m_box.min.x = MOR::WrapSub(c.x, r), st.m_box.max.x = MOR::WrapAdd(c.x, r);
			st.m_box.min.y = MOR::WrapSub(c.y, r), st.m_box.max.y = MOR::WrapAdd(c.y, r);
			if (c.IsValidZ())
				st.m_box.min.z = MOR::WrapSub(c.z, r), st.m_box.max.z = MOR::WrapAdd(c.z, r);
		}

		// A description the definition lacks has no spots, not even the
		// "Origin" every other one has.
		if (&md != &emptyMesh) {
			TRY(BuildSpots(st, md, nextSpot));
			// Repeated as spots are added, because a spot can link to one that a later state
			// brings in. Links found earlier come out the same, since filled entries keep their
			// place.
			if (!md.m_lods.empty())
				LinkStaticSpots();
		}
	}

	// Must follow the last state, because the surfaces and vertices of all meshes gather in
	// s_build until then.
	TakeBuildBuffers(*this);
	CheckStateBounds();

	for (size_t i = 0; i < definition.m_inherits.size(); ++i) {
		const EntityPersist::InheritDef& inherit = definition.m_inherits[i];
		Parent& parent = m_parents[i];
		parent.m_parentName = inherit.m_entity;
		parent.m_meshState = nullptr;
		const std::string& id = meshDefOf(inherit.m_meshRef)->m_id;
		// Picks the first state whose name starts with an underscore and whose mesh name matches
		// without regard to case. Two parents lending the same mesh therefore point to the same
		// state.
		for (State& st : m_states)
			if (st.m_name.Text()[0] == '_' && strcasecmp(st.m_meshName.Text(), id.c_str()) == 0) {
				parent.m_meshState = &st;
				break;
			}
	}

	m_animMasks.resize(definition.m_animMasks.size());
	for (size_t i = 0; i < m_animMasks.size(); ++i) {
		const EntityPersist::AnimMaskDef& def = definition.m_animMasks[i];
		m_animMasks[i].m_name = MOR::StrID(def.m_id.c_str());
		for (const EntityPersist::BoneWeightDef& bone : def.m_bones)
			m_animMasks[i].m_bones.push_back({MOR::StrID(bone.m_id.c_str()), float(bone.m_weight / 100.0)});
	}
	return nullptr;
}

// Gives the state its range in m_spots and, for a description met for the first time, fills that
// range. Texts, matrices, offsets and axes go into the shared tables, and the spot keeps their
// indices. nextSpot moves on only when new spots are written.
const char* Entity::BuildSpots(State& st, const MeshDef& md, size_t& nextSpot)
{
	const std::vector<EntityPersist::AttachDef> spots = SpotDefs(md);
	if (auto found = s_build.firstSpot.find(md.m_id); found != s_build.firstSpot.end()) {
		st.m_spotBegin = found->second;
		st.m_spotEnd = uint16_t(found->second + spots.size());
		return nullptr;
	}
	EntityTables& t = GetEntityTables();
	SpotIndexes& index = s_spotIndexes;
	st.m_spotBegin = uint16_t(nextSpot);
	st.m_spotEnd = uint16_t(nextSpot + spots.size());
	s_build.firstSpot.emplace(md.m_id, uint16_t(nextSpot));
	for (const EntityPersist::AttachDef& a : spots) {
		Attach& s = m_spots[nextSpot++];
		const MOR::StrID name(a.m_name.c_str()), note(a.m_note.c_str()), bone(a.m_bone.c_str());
		const uint32_t nameIdx = index.names.Of(t.m_spotNames, name);
		const uint32_t noteIdx = index.notes.Of(t.m_spotNotes, note);
		const uint32_t boneIdx = index.bones.Of(t.m_bones, bone);

		const float degrees = a.m_rot.w;
		// The fourth rotation component is an angle in degrees about the axis in the first three;
		// the factor turns it into radians.
		const MOR::Matrix3 r =
			MOR::Matrix3FromAxisAngle(degrees * 0.017453292f, MOR::Pointf{a.m_rot.x, a.m_rot.y, a.m_rot.z});
		const float scale = float(a.m_scale) / 100.0f;
		MOR::Matrix4 m = MOR::Matrix4::Identity();
		for (int row = 0; row < 3; ++row)
			for (int col = 0; col < 3; ++col)
				m.m[row][col] = r.m[row][col] * scale;
		m.m[0][3] = a.m_pos.x * 0.01f, m.m[1][3] = a.m_pos.y * 0.01f, m.m[2][3] = a.m_pos.z * 0.01f;
		const uint32_t matrixIdx = index.matrices.Of(t.m_spotMatrices, m);
		// Ten low bits hold the percentage and the matrix index sits above them: matrix 3 at 100
		// percent gives 3 * 1024 + 100 = 3172. An index too large for the upper bits is rejected
		// below, before the spot can be used.
		s.m_scaleMatrix = (matrixIdx << 10) | (uint32_t(a.m_scale) & 0x3FF);

		uint32_t offsetIdx = 0, axisIdx = 0;
		// Spots without a bone also store an integer offset, axis and angle; those on a bone keep
		// index 0 for both offset and axis.
		if (bone.IsEmpty()) {
			offsetIdx = index.offsets.Of(t.m_spotOffsets, WorldPoint(a.m_pos));
			// The angle is kept in sixtieths of a degree, a full turn being 21600, and the axis is
			// scaled to a length of 4096. So 90 degrees is 5400, and -90 becomes 16200 once a turn
			// is added.
			int32_t angle = Trunc(degrees * 60.0f);
			MOR::Point axis{0, 0, 4096};
			if (angle != 0) {
				const float len = std::sqrt(a.m_rot.x * a.m_rot.x + a.m_rot.y * a.m_rot.y + a.m_rot.z * a.m_rot.z);
				glm::vec3 unit = len > 0 ? glm::vec3(a.m_rot) / len : glm::vec3(0.0f);
				// Axes point up or level: an axis pointing down turns the
				// other way round, before rounding, so that +a about -z and
				// -a about +z store the same axis.
				if (unit.z < 0) {
					unit = -unit;
					angle = -angle;
				}
				axis = {Trunc(unit.x * 4096.0f + 0.1f), Trunc(unit.y * 4096.0f + 0.1f), Trunc(unit.z * 4096.0f + 0.1f)};
				if (angle < 0)
					angle += 21600;
			}
			axisIdx = index.axes.Of(t.m_spotAxes, axis);
			// An angle still outside 16 bits after the single added turn is stored as 0 rather
			// than cut to its low bits.
			s.m_angle = angle >= 0 && angle <= 0xFFFF ? uint16_t(angle) : 0;
		}
		if (std::max({nameIdx, noteIdx, boneIdx, offsetIdx}) > kMaxTableIndex || matrixIdx >= kNoSpotMatrix)
			return kErrTooManySpots;
		s.m_name = uint16_t(nameIdx);
		s.m_note = uint16_t(noteIdx);
		s.m_bone = uint16_t(boneIdx);
		s.m_offset = uint16_t(offsetIdx);
		s.m_axis = int32_t(axisIdx);
		// Spot types are numbered in order of first appearance over all entities. Link sizes its
		// ranges by this count and uses the number as the index.
		if (!t.m_spotTypes.Find(name))
			t.m_spotTypes.Set(name, int32_t(t.m_spotTypes.Size()));
	}
	return nullptr;
}

// Links a spot on a bone to the spot named the same with "static" added, as "Grip" to
// "Gripstatic". The search runs forward from the spot itself, so a partner placed earlier in the
// list is not linked. Find does not append, so names without a partner leave the table unchanged.
void Entity::LinkStaticSpots()
{
	EntityTables& t = GetEntityTables();
	for (size_t i = 0; i < m_spots.size(); ++i) {
		Attach& s = m_spots[i];
		if (s.m_bone == 0 || s.m_name >= t.m_spotNames.size())
			continue;
		const std::string name = std::string(t.m_spotNames[s.m_name].Text()) + "static";
		const int64_t target = s_spotIndexes.names.Find(t.m_spotNames, MOR::StrID(name.c_str()));
		if (target < 0)
			continue;
		for (size_t j = i; j < m_spots.size(); ++j)
			if (m_spots[j].m_name == target) {
				s.m_static = uint16_t(j);
				break;
			}
	}
}

// Logs own states with suspect spheres and finds the entity's greatest reach, centre distance plus
// radius. A centre 300 away with radius 200 reaches 500. The sum is made in 64 bits and clamped,
// and the logged values are used all the same; the global maximum never shrinks.
void Entity::CheckStateBounds()
{
	EntityTables& t = GetEntityTables();
	m_maxExtent = 0;
	for (int32_t i = 0; i < m_numOwnStates && size_t(i) < m_states.size(); ++i) {
		const State& st = m_states[i];
		const int64_t o = int64_t(st.m_bsphereCenter.Len());
		const int64_t r = st.m_bsphereRadius;
		if (MOR::LogEntity.m_enabled) {
			if (o >= 1000000)
				MOR::LogEntity.Print("%s.%s center offset too large: %d", m_name.Text(), st.m_name.Text(), int(o));
			if (r < 0)
				MOR::LogEntity.Print("%s.%s has negative radius: %d", m_name.Text(), st.m_name.Text(), int(r));
			if (r > 1000000)
				MOR::LogEntity.Print("%s.%s radius is too large: %d", m_name.Text(), st.m_name.Text(), int(r));
		}
		m_maxExtent = int32_t(std::clamp<int64_t>(std::max<int64_t>(m_maxExtent, o + r), INT32_MIN, INT32_MAX));
	}
	t.m_maxEntityExtent = std::max(t.m_maxEntityExtent, m_maxExtent);
}

// --- Linking -------------------------------------------------------------------------------

void Entity::Link()
{
	if (m_linked)
		return;
	// Set before the parents are visited, so a parent chain that leads back here stops instead of
	// recursing without end.
	m_linked = 1;
	EntityTables& t = GetEntityTables();
	m_numStates = m_numOwnStates;
	m_stateMapSize = int32_t(t.m_stateNames.size());
	m_singleIdleState = 1;

	// Whether e answers exactly one state, and that one is "idle".
	auto singleIdle = [&](const Entity& e) {
		if (e.m_numStates != 1 || t.m_stateNames.empty())
			return false;
		if (!e.m_stateMap.empty())
			return e.m_stateMap[0] != 0;
		for (int32_t j = 0; j < e.m_numOwnStates && size_t(j) < e.m_states.size(); ++j)
			if (e.m_states[j].m_name == IdleName())
				return true;
		return false;
	};
	int32_t numSlots = 0;
	// The slots are filled from the front, so the first empty name ends the list. A named parent
	// that is not found keeps its slot, which the numbering in m_stateMap relies on.
	for (; numSlots < kMaxParents && !m_parents[numSlots].m_parentName.empty(); ++numSlots) {
		Parent& parent = m_parents[numSlots];
		parent.m_entity = FindEntity(MOR::StrID(parent.m_parentName.c_str()));
		if (!parent.m_entity)
			continue;
		// The parent has to be linked first, because its state count and map are read here and
		// again when states are inherited.
		parent.m_entity->Link();
		if (!singleIdle(*parent.m_entity))
			m_singleIdleState = 0;
	}
	if (!singleIdle(*this))
		m_singleIdleState = 0;

	// When the entity and its found parents each answer just "idle", no map is made. An empty map
	// therefore stands for that case, and the inheriting code below reads it as state 0.
	if (!m_singleIdleState) {
		m_stateMap.assign(size_t(m_stateMapSize), 0);
		for (int32_t j = 0; j < m_numOwnStates && size_t(j) < m_states.size(); ++j) {
			const int32_t idx = StateIdxFromName(m_states[j].m_name);
			if (idx >= 0 && idx < m_stateMapSize)
				m_stateMap[idx] = j + 1;
		}
		for (int32_t s = 0; s < numSlots; ++s) {
			const Entity* parent = m_parents[s].m_entity;
			if (!parent)
				continue;
			auto inherit = [&](size_t idx) {
				if (idx < m_stateMap.size() && m_stateMap[idx] == 0) {
					m_stateMap[idx] = -(s + 1);
					++m_numStates;
				}
			};
			if (parent->m_stateMap.empty())
				inherit(0);
			else
				for (size_t idx = 0; idx < parent->m_stateMap.size(); ++idx)
					if (parent->m_stateMap[idx] != 0)
						inherit(idx);
		}
	}

	// Spot ranges: one spot is named by its type and index, more by a range
	// per spot type.
	const size_t numTypes = t.m_spotTypes.Size();
	auto typeOf = [&](const Attach& spot) -> int32_t {
		if (spot.m_name >= t.m_spotNames.size())
			return -1;
		const int32_t* type = t.m_spotTypes.Find(t.m_spotNames[spot.m_name]);
		return type ? *type : -1;
	};
	auto spotRanges = [&](State& st) {
		const size_t begin = std::min<size_t>(st.m_spotBegin, m_spots.size());
		const size_t end = std::min<size_t>(st.m_spotEnd, m_spots.size());
		if (end <= begin)
			return;
		if (end - begin == 1) {
			st.m_singleSpotType = typeOf(m_spots[begin]);
			st.m_singleSpotIdx = int32_t(begin);
			return;
		}
		// A multi-spot state gets one entry per spot type; 0 means none, since the end stored in
		// the upper half is at least 1.
		st.m_spotRanges.assign(numTypes, 0);
		for (size_t i = begin; i < end;) {
			size_t runEnd = i + 1;
			// Spots of one name count as a range only while they are adjacent in the list.
			while (runEnd < end && m_spots[runEnd].m_name == m_spots[i].m_name)
				++runEnd;
			const int32_t type = typeOf(m_spots[i]);
			if (m_spots[i].m_name != 0 && type >= 0 && size_t(type) < numTypes)
				st.m_spotRanges[type] = uint32_t(i) | uint32_t(runEnd) << 16;
			i = runEnd;
		}
	};
	if (m_defaultState)
		spotRanges(*m_defaultState);
	for (State& st : m_states)
		spotRanges(st);

	m_linkScratch = 0;
	m_surfacesBox = MOR::Box{};
	for (const State& st : m_states)
		if (st.m_mesh < m_meshes.size()) {
			const Mesh& mesh = m_meshes[st.m_mesh];
			if (mesh.m_numSurfaces != 0 && !mesh.m_box.IsEmpty())
				m_surfacesBox.Extend(mesh.m_box);
		}
	t.m_maxSurfacesBox.Extend(m_surfacesBox);

	// States can share a mesh, and each mesh may receive its surface collider once only.
	std::vector<bool> done(m_meshes.size());
	for (const State& st : m_states) {
		if (st.m_mesh >= m_meshes.size() || done[st.m_mesh])
			continue;
		done[st.m_mesh] = true;
		Mesh& mesh = m_meshes[st.m_mesh];
		const size_t end = std::min<size_t>(size_t(mesh.m_firstSurface) + mesh.m_numSurfaces, m_surfaces.size());
		for (size_t s = mesh.m_firstSurface; s < end; ++s)
			if (m_surfaces[s].m_type == 0) {
				// The first type 0 surface supplies the mask; AddSurfaceCollider then gathers all
				// surfaces of that type itself, hence the break after one call.
				if (const char* error = mesh.AddSurfaceCollider(*this, 0, m_surfaces[s].m_value);
					error && MOR::LogEntity.m_enabled)
					MOR::LogEntity.PrintError("%s: collision surface: %s", m_name.Text(), error);
				break;
			}
	}

	const MOR::Box& max = t.m_maxSurfacesBox;
	// A horizontal reach from the world-wide box, leaving z out. Like the box, the radius only
	// grows, so it never falls below what an earlier batch needed.
	const uint64_t r2 = std::max(Square(max.min.x), Square(max.max.x)) + std::max(Square(max.min.y), Square(max.max.y));
	t.m_maxSurfacesRadius = std::max(t.m_maxSurfacesRadius, int32_t(MOR::ISqrt64(r2)));
}

// --- Batches -------------------------------------------------------------------------------

bool AddEntityFromDefinition(MOR::StrID name, const EntityPersist& definition)
{
	auto* entity = new Entity;
	bool failed = false;
	const char* error = entity->BuildFromDefinition(definition, failed);
	// An abandoned build leaves its lists half filled, so they are emptied here on all outcomes.
	s_build.Clear();
	if (failed || error) {
		delete entity;
		if (error && MOR::LogEntity.m_enabled)
			MOR::LogEntity.PrintError("%s: %s", name.Text(), error);
		return !failed;
	}
	AddEntity(name, entity);
	return true;
}

// Runs a whole batch: build each definition once its parents exist, link all entities, then
// publish the name tables. Linking waits for the last build because state maps and spot ranges are
// sized by the final number of names.
void AddEntitiesFromDefinitions(const std::vector<EntityPersist*>& definitions)
{
	EntityTables& t = GetEntityTables();
	if (t.m_stateNames.empty())
		t.m_stateNames.push_back(IdleName());
	if (t.m_spotTypes.Size() == 0)
		t.m_spotTypes.Set(MOR::StrID("Origin"), 0);
	s_spotIndexes.Reset();

	std::vector<const EntityPersist*> pending;
	for (const EntityPersist* d : definitions)
		if (d && !d->m_path.empty())
			pending.push_back(d);
	// Passes until every definition is built; a pass that builds nothing
	// leaves only definitions whose parents never come.
	for (size_t before = 0; !pending.empty() && pending.size() != before;) {
		before = pending.size();
		// An entity built here can be found by definitions later in the same pass, so parents
		// listed first need one pass and a child listed before its parent needs a second. Starting
		// before at 0 lets the first pass run for any non-empty list.
		std::erase_if(pending, [](const EntityPersist* d) {
			return AddEntityFromDefinition(MOR::StrID(d->m_name.c_str()), *d);
		});
	}
	for (const EntityPersist* d : pending) {
		if (!MOR::LogEntity.m_enabled)
			break;
		for (const EntityPersist::InheritDef& inherit : d->m_inherits)
			if (!FindEntity(MOR::StrID(inherit.m_entity.c_str()))) {
				MOR::LogEntity.PrintError("%s: parent entity %s is missing or inherits from it", d->m_name.c_str(),
					inherit.m_entity.c_str());
				break;
			}
	}

	std::vector<Entity*> all;
	// Entities from earlier batches are visited too, but Link returns at once for those already
	// linked.
	t.m_entities.ForEach([&](MOR::StrID, Entity* e) { all.push_back(e); });
	for (Entity* e : all)
		e->Link();

	PushEntityStatesTable();
	// Has to come after linking, which still looks up state numbers by name.
	t.m_stateIndex.Clear();
	PushEntitySpotsTable();
	t.m_spotTypeCount = int32_t(t.m_spotTypes.Size());
	t.m_spotTypeNames.assign(t.m_spotTypes.Size(), MOR::StrID());
	t.m_spotTypes.ForEach([&](MOR::StrID name, int32_t index) {
		if (index >= 0 && size_t(index) < t.m_spotTypeNames.size())
			t.m_spotTypeNames[index] = name;
	});
}

void ReloadEntityFiles(const EntityFileMap& files)
{
	std::vector<std::unique_ptr<EntityPersist>> loaded;
	for (const auto& [name, path] : files) {
		auto definition = std::make_unique<EntityPersist>();
		// A non-null result is an error; that file is left out and the rest of the batch goes on.
		if (definition->LoadFile(path.c_str()))
			continue;
		// Set after loading, so the path and name from the map hold over anything the file put
		// there. Entities without a path are not built.
		definition->m_path = path;
		definition->m_name = name.Text();
		loaded.push_back(std::move(definition));
	}
	std::vector<EntityPersist*> definitions;
	// The batch gets plain pointers, and loaded keeps the definitions alive until it returns.
	for (auto& d : loaded)
		definitions.push_back(d.get());
	AddEntitiesFromDefinitions(definitions);
}

void AddAdditionalEntities(const std::vector<EntityPersist*>& definitions)
{
	AddEntitiesFromDefinitions(definitions);
	GetEntityTables().m_entities.ForEach([](MOR::StrID, Entity* e) { e->BuildOwnStateMap(); });
	BuildMeshMaterialTable();
}

// Derives the entity name from the file name up to its first dot, so "Props/Door.v2.xml" means
// "Door", then rebuilds from the whole file map with this file added. A null path or a name left
// empty skips the load and gives null, though FinalizeEntities still runs.
Entity* ReloadEntityFile(const char* path)
{
	const std::string_view text = path ? path : "";
	const size_t slash = text.find_last_of("/\\");
	std::string_view file = slash == std::string_view::npos ? text : text.substr(slash + 1);
	file = file.substr(0, file.find('.'));
	const MOR::StrID name(std::string(file).c_str());
	if (!name.IsEmpty()) {
		EntityFileMap files = MakeEntityFileMap();
		files.emplace(name, std::string(text));
		ReloadEntityFiles(files);
	}
	FinalizeEntities();
	return name.IsEmpty() ? nullptr : FindEntity(name);
}

} // namespace VEX
