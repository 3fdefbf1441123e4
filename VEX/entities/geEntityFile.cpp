// The entity file ("BinAssets/entities.dat"): a persist stream tagged 'entm',
// version 12, whose body is, with the field encodings of the persist streams
// (StrID, String, object references, u32-counted lists):
//
//    1 state names           list of StrID (position = global state index)
//    2 entity names          list of StrID
//    3 spot types            u32 n, n pairs (StrID name, u32 type index)
//    4 spot-type names       list of StrID
//    5 spot-type count       i32 (at most n of row 3)
//    6 maximal surfaces box  Box (two points of three i32)
//    7 maximal surfaces radius, 8 maximal entity extent: i32
//    9 spot matrices         list of 16 f32, row by row
//   10 spot names, 11 spot notes, 12 bones: lists of StrID
//   13 spot axes, 14 spot offsets: lists of Point
//   15 entities              u32 n, n pairs (StrID name, reference to 'entt')
//
// Rows 3 and 15 are in the slot order of their maps. The records of the
// classes follow in their Persist functions. Older versions differ: up to 6
// mask weights are i32 percent; up to 7 a mesh has a second, discarded
// collider list and mesh colliders store triangles as vertex triples; up to
// 8 (9) states lack their third (fourth) word; up to 10 spot matrices are
// stored transposed.
//
// The file comes from outside: every count is checked against the bytes left
// and every index against what it indexes before anything is allocated or
// read, and a reference to an object of the wrong class is refused. The file
// is read into fresh tables; only a whole file replaces the registry's.
#include "VEX/entities/geEntity.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <new>
#include <unordered_set>

#include "MOR/core/crFlatHashMap.h"
#include "MOR/core/crHash.h"
#include "MOR/math/crVector.h"
#include "MOR/tasks/crTask.h"
#include "VEX/collision/geCollisionTree.h"

namespace VEX {

using MOR::kInvalidFormat;
using Stream = MOR::PersistReadStream;
using WStream = MOR::PersistWriteStream;

#define TRY(expression)                                                                                                \
	do {                                                                                                               \
		if (const char* tryError_ = (expression))                                                                      \
			return tryError_;                                                                                          \
	} while (0)

namespace {

// Entities nest inside their children's records; no real inheritance chain
// comes near this depth.
constexpr int kMaxNesting = 64;

// The fewest bytes a record takes, to bound counts by the bytes left.
constexpr uint64_t kMinColliderBytes = 4 + 1 + 4;
constexpr uint64_t kMinLodBytes = 4 + 4 + 4 + 4;
constexpr uint64_t kMinAttachBytes = 20;
constexpr uint64_t kMinMaskBytes = 1 + 4;
constexpr uint64_t kMinBoneWeightBytes = 1 + 4;
constexpr uint64_t kMinSpotTypeBytes = 1 + 4;
constexpr uint64_t kMinEntityPairBytes = 1 + 4;
uint64_t MinMeshBytes(uint16_t version) { return 1 + 2 + 2 + 24 + 4 + 4 + 44 + 4 + (version <= 7 ? 4 : 0); }
uint64_t MinStateBytes(uint16_t version) { return 118 + (version >= 9 ? 4 : 0) + (version >= 10 ? 4 : 0); }

// Keys are addresses: a multiplication spreads them (the map takes the high
// bits).
struct AddressHash {
	uint64_t operator()(const void* address) const
	{
		return uint64_t(reinterpret_cast<uintptr_t>(address)) * 0x9E3779B97F4A7C15ull;
	}
};

enum ECreated : uint8_t { kCreatedEntity, kCreatedState, kCreatedOther };

// The triangle trees of a read's mesh colliders, built on the IO workers
// while the read goes on. A mesh is checked as Build checks it before it is
// queued, so a queued build cannot fail, and every build has ended when
// Finish returns: the read returns only after it.
class TreeBuilds {
public:
	TreeBuilds() = default;
	TreeBuilds(const TreeBuilds&) = delete;
	TreeBuilds& operator=(const TreeBuilds&) = delete;
	~TreeBuilds() { Finish(); }

	// Whether there are workers to build on.
	static bool CanQueue() { return MOR::IOTasks.ThreadCount() > 0; }

	// Builds the tree from the mesh later, holding a reference to it until
	// then.
	void Add(TriangleTree* tree, std::vector<glm::vec3>&& vertices, std::vector<TriangleIndices>&& triangles)
	{
		if (!m_open)
			m_open = std::make_unique<Batch>();
		tree->AddRef();
		m_openTriangles += triangles.size() + 1;
		m_open->m_jobs.push_back({tree, std::move(vertices), std::move(triangles)});
		// Batches of a couple of thousand triangles: each task costs about
		// as much as building a small tree, and the last one keeps the read
		// waiting for no longer than a millisecond or so.
		if (m_openTriangles >= kBatchTriangles)
			Queue();
	}

	// Queues what is left and waits for every batch, taking queued ones on
	// meanwhile, then lets go of the trees.
	void Finish()
	{
		if (m_open)
			Queue();
		for (const std::unique_ptr<Batch>& batch : m_queued) {
			MOR::IOTasks.Wait(batch.get());
			batch->ReleaseTrees();
		}
		m_queued.clear();
	}

private:
	static constexpr size_t kBatchTriangles = 2048;

	void Queue()
	{
		MOR::IOTasks.Submit(m_open.get());
		m_queued.push_back(std::move(m_open));
		m_openTriangles = 0;
	}

	struct Job {
		TriangleTree* tree;
		std::vector<glm::vec3> vertices;
		std::vector<TriangleIndices> triangles;
	};
	class Batch final : public MOR::Task {
	public:
		void Run() override
		{
			for (Job& job : m_jobs) {
				job.tree->Build(job.vertices, job.triangles);
				std::vector<glm::vec3>().swap(job.vertices);
				std::vector<TriangleIndices>().swap(job.triangles);
			}
		}
		void ReleaseTrees()
		{
			for (Job& job : m_jobs)
				job.tree->Release();
			m_jobs.clear();
		}
		std::vector<Job> m_jobs;
	};

	std::unique_ptr<Batch> m_open;
	size_t m_openTriangles = 0;
	std::vector<std::unique_ptr<Batch>> m_queued;
};

// What a read needs beyond the stream: the tables being filled, the version,
// and every object the persistent-class factories made, so that a failed read
// frees them and shared states have exactly one owner.
struct ReadContext {
	EntityTables* tables = nullptr;
	uint16_t version = kEntityFileVersion;
	uint32_t spotRangeCount = 0; // row 3's count: the length of spot-range arrays
	int depth = 0;
	std::vector<MOR::IPersistent*> created;
	std::vector<uint8_t> createdKinds; // ECreated of each, as the factory made it
	std::vector<Entity*> entities; // the entities among them, in the same order
	MOR::FlatHashMap<const Entity::State*, const Entity*, AddressHash> claims; // state → owning entity
	TreeBuilds trees;
};
thread_local ReadContext* t_read = nullptr;

// The spot-range length a written state must have (row 3's count).
thread_local const uint32_t* t_writeSpotRanges = nullptr;

template <class T>
MOR::IPersistent* Create()
{
	T* object;
	if constexpr (std::is_same_v<T, Entity>)
		object = new Entity; // from the object pool; null when it is full
	else
		object = new (std::nothrow) T;
	if (object && t_read) {
		t_read->created.push_back(object);
		if constexpr (std::is_same_v<T, Entity>) {
			t_read->createdKinds.push_back(kCreatedEntity);
			t_read->entities.push_back(object);
		} else {
			t_read->createdKinds.push_back(std::is_same_v<T, Entity::State> ? kCreatedState : kCreatedOther);
		}
	}
	return object;
}

struct RegisterClasses {
	RegisterClasses()
	{
		MOR::RegisterPersistentClass(Entity::PersistID, Create<Entity>);
		MOR::RegisterPersistentClass(Entity::State::PersistID, Create<Entity::State>);
		MOR::RegisterPersistentClass(Entity::State::LOD::PersistID, Create<Entity::State::LOD>);
		MOR::RegisterPersistentClass(Entity::Attach::PersistID, Create<Entity::Attach>);
	}
} s_registerClasses;

uint16_t ReadVersion() { return t_read ? t_read->version : kEntityFileVersion; }

// A reference that must name an entity (or nothing).
const char* ReadEntityRef(Stream& stream, Entity*& out)
{
	out = nullptr;
	MOR::IPersistent* object = nullptr;
	TRY(stream.ReadObject(object));
	if (object && !(out = dynamic_cast<Entity*>(object)))
		return kInvalidFormat;
	return nullptr;
}

// A reference that must name a state (or nothing) that no other entity owns;
// owner takes it over.
const char* ReadStateRef(Stream& stream, Entity& owner, Entity::State*& out)
{
	out = nullptr;
	MOR::IPersistent* object = nullptr;
	TRY(stream.ReadObject(object));
	if (!object)
		return nullptr;
	auto* state = dynamic_cast<Entity::State*>(object);
	if (!state || !t_read)
		return kInvalidFormat;
	const auto [claim, added] = t_read->claims.Emplace(state, &owner);
	if (!added && *claim != &owner)
		return kInvalidFormat;
	if (added)
		owner.m_detachedStates.emplace_back(state);
	out = state;
	return nullptr;
}

template <class T>
const char* ReadCounted(Stream& stream, uint64_t count, uint64_t itemBytes, std::vector<T>& out)
{
	TRY(stream.CheckCount(count, itemBytes));
	out.clear();
	out.resize(size_t(count));
	return nullptr;
}

// Unaligned runs up to this size go through an aligned copy on the stack,
// which costs less than clearing the vector's room before the copy.
constexpr size_t kBounceBytes = 4096;

// Out of line, so that its buffer is no part of the frames of the records'
// readers, which nest.
template <class T>
[[gnu::noinline]] void AssignBounced(std::vector<T>& out, const uint8_t* at, size_t count)
{
	alignas(16) unsigned char bounce[kBounceBytes];
	memcpy(bounce, at, count * sizeof(T));
	const T* first = reinterpret_cast<const T*>(bounce);
	out.assign(first, first + count);
}

// `count` fixed-width elements: the count checked as ReadCounted checks it,
// then the elements' bytes. Where the buffer holds them at T's alignment the
// vector copies them once, without clearing its room first.
template <class T>
const char* ReadElements(Stream& stream, uint64_t count, std::vector<T>& out)
{
	static_assert(std::is_trivially_copyable_v<T>);
	TRY(stream.CheckCount(count, sizeof(T)));
	const size_t bytes = size_t(count) * sizeof(T);
	if (const uint8_t* at = stream.PeekBytes(bytes); at && reinterpret_cast<uintptr_t>(at) % alignof(T) == 0) {
		const T* first = reinterpret_cast<const T*>(stream.TakeBytes(bytes));
		out.assign(first, first + count);
		return nullptr;
	} else if (at && bytes <= kBounceBytes) {
		AssignBounced(out, stream.TakeBytes(bytes), size_t(count));
		return nullptr;
	}
	out.clear();
	out.resize(size_t(count));
	return stream.ReadBytes(out.data(), bytes);
}

void NormalizeSpotAxes(std::vector<MOR::Point>& axes)
{
	for (MOR::Point& axis : axes) {
		if (!axis.IsValid())
			axis = {0, 0, 4096};
		else if (axis.z == MOR::nInvalidZ)
			MOR::NormalizeAxis2D(axis.x, axis.y);
		else
			MOR::NormalizeAxis(axis);
	}
}

bool InRange(uint32_t first, uint32_t end, size_t count) { return first <= end && end <= count; }

// The largest of an entity's indices: one compare bounds them all. Sixteen-bit
// indices go eight at a time (an unsigned maximum in SSE2 terms).
size_t EntityLargestIndex(const std::vector<uint16_t>& indices)
{
	const uint16_t* p = indices.data();
	const size_t n = indices.size();
	auto max = [](__m128i a, __m128i b) { return _mm_adds_epu16(_mm_subs_epu16(a, b), b); };
	// Four maxima side by side, so that no step waits on the one before.
	__m128i part[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
	size_t i = 0;
	for (; i + 32 <= n; i += 32)
		for (int k = 0; k < 4; ++k)
			part[k] = max(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 8 * k)), part[k]);
	__m128i largest = max(max(part[0], part[1]), max(part[2], part[3]));
	for (; i + 8 <= n; i += 8)
		largest = max(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), largest);
	alignas(16) uint16_t lanes[8];
	_mm_store_si128(reinterpret_cast<__m128i*>(lanes), largest);
	uint16_t result = 0;
	for (const uint16_t lane : lanes)
		result = std::max(result, lane);
	for (; i < n; ++i)
		result = std::max(result, p[i]);
	return result;
}

size_t EntityLargestIndex(const std::vector<uint8_t>& indices)
{
	uint8_t result = 0;
	for (const uint8_t index : indices)
		result = std::max(result, index);
	return result;
}

} // namespace

namespace {
// A collider's fields one after another, hashed at once: the digest of
// hashing them in turn, without a hash state to set up.
struct HashedFields {
	unsigned char bytes[64];
	size_t size = 0;
	template <class T>
	void UpdateValue(const T& value)
	{
		static_assert(std::is_trivially_copyable_v<T>);
		memcpy(bytes + size, &value, sizeof value);
		size += sizeof value;
	}
	uint64_t Digest() const { return MOR::HashXXH64::Of(bytes, size); }
};
} // namespace

// --- Colliders ----------------------------------------------------------------------------

Entity::ColliderData::ColliderData(const ColliderData& other)
	: m_desc(other.m_desc), m_mask(other.m_mask), m_fromSurface(other.m_fromSurface)
{
	if (TriangleTree* tree = m_desc.GetTriangleTree())
		tree->AddRef();
}

Entity::ColliderData::ColliderData(ColliderData&& other) noexcept
	: m_desc(other.m_desc), m_mask(other.m_mask), m_fromSurface(other.m_fromSurface)
{
	other.m_desc.tree = nullptr;
}

Entity::ColliderData& Entity::ColliderData::operator=(ColliderData other) noexcept
{
	std::swap(m_desc, other.m_desc);
	m_mask = other.m_mask;
	m_fromSurface = other.m_fromSurface;
	return *this;
}

uint32_t Entity::ColliderData::Hash() const
{
	HashedFields hash;
	static_assert(sizeof(uintptr_t) + 2 * sizeof(glm::vec3) + sizeof(MOR::Quat) + sizeof(float) <= sizeof(hash.bytes));
	const ColliderDesc& d = m_desc;
	switch (d.kind) {
	case ckPoint: hash.UpdateValue(d.centre); break;
	case ckBox:
		hash.UpdateValue(d.centre);
		hash.UpdateValue(d.extent);
		break;
	case ckObb:
		hash.UpdateValue(d.centre);
		hash.UpdateValue(d.extent);
		hash.UpdateValue(d.rotation);
		break;
	case ckSphere:
		hash.UpdateValue(d.centre);
		hash.UpdateValue(d.radius);
		break;
	case ckCapsule:
		hash.UpdateValue(d.centre);
		hash.UpdateValue(d.extent);
		hash.UpdateValue(d.radius);
		break;
	case ckMesh:
	case ckHeightField:
		hash.UpdateValue(reinterpret_cast<uintptr_t>(d.tree));
		hash.UpdateValue(d.centre);
		hash.UpdateValue(d.scale);
		hash.UpdateValue(d.rotation);
		break;
	default: break;
	}
	return uint32_t(hash.Digest());
}

// Mask u32, from-surface u8, kind u32, then the kind's shape fields in f32:
// 0 centre; 1 centre, extent; 2 centre, extent, rotation (x, y, z, w);
// 3 centre, radius; 4 centre, half axis, radius; 5 centre, rotation, scale,
// u32 vertex count and the vertices, u32 index count and the u16 indices,
// u32 topology; 6 centre, rotation, scale; 7 and others nothing.
const char* Entity::ColliderData::Persist(WStream& stream)
{
	TRY(stream.Write(m_mask));
	TRY(stream.Write(m_fromSurface));
	TRY(stream.Write(m_desc.kind));
	const ColliderDesc& d = m_desc;
	switch (d.kind) {
	case ckPoint: return stream.Write(d.centre);
	case ckBox:
		TRY(stream.Write(d.centre));
		return stream.Write(d.extent);
	case ckObb:
		TRY(stream.Write(d.centre));
		TRY(stream.Write(d.extent));
		return stream.Write(d.rotation);
	case ckSphere:
		TRY(stream.Write(d.centre));
		return stream.Write(d.radius);
	case ckCapsule:
		TRY(stream.Write(d.centre));
		TRY(stream.Write(d.extent));
		return stream.Write(d.radius);
	case ckMesh: {
		TRY(stream.Write(d.centre));
		TRY(stream.Write(d.rotation));
		TRY(stream.Write(d.scale));
		const TriangleTree* tree = d.GetTriangleTree();
		std::vector<uint16_t> indices;
		if (tree)
			tree->ForEachTriangle([&](const TriangleIndices& t) {
				indices.insert(indices.end(), {t.v[0], t.v[1], t.v[2]});
				return int(teContinue);
			});
		const uint32_t vertexCount = tree ? uint32_t(tree->m_vertices.size()) : 0;
		TRY(stream.Write(vertexCount));
		if (vertexCount)
			TRY(stream.WriteBytes(tree->m_vertices.data(), vertexCount * sizeof(glm::vec3)));
		TRY(stream.WriteArray32(indices));
		return stream.Write(uint32_t(tree ? tree->m_topology : 0));
	}
	case ckHeightField:
		TRY(stream.Write(d.centre));
		TRY(stream.Write(d.rotation));
		return stream.Write(d.scale);
	default: return nullptr;
	}
}

const char* Entity::ColliderData::Persist(Stream& stream)
{
	const uint16_t version = ReadVersion();
	m_desc.ReleaseTree();
	m_desc = ColliderDesc{};
	uint32_t kind = 0;
	TRY(stream.Read(m_mask));
	TRY(stream.Read(m_fromSurface));
	TRY(stream.Read(kind));
	ColliderDesc& d = m_desc;
	switch (kind) {
	case ckPoint: TRY(stream.Read(d.centre)); break;
	case ckBox:
		TRY(stream.Read(d.centre));
		TRY(stream.Read(d.extent));
		break;
	case ckObb:
		TRY(stream.Read(d.centre));
		TRY(stream.Read(d.extent));
		TRY(stream.Read(d.rotation));
		break;
	case ckSphere:
		TRY(stream.Read(d.centre));
		TRY(stream.Read(d.radius));
		break;
	case ckCapsule:
		TRY(stream.Read(d.centre));
		TRY(stream.Read(d.extent));
		TRY(stream.Read(d.radius));
		break;
	case ckMesh: {
		TRY(stream.Read(d.centre));
		TRY(stream.Read(d.rotation));
		TRY(stream.Read(d.scale));
		std::vector<glm::vec3> vertices;
		std::vector<TriangleIndices> triangles;
		if (version >= 8) {
			uint32_t count = 0;
			TRY(stream.Read(count));
			TRY(ReadElements(stream, count, vertices));
			TRY(stream.Read(count));
			TRY(ReadElements(stream, count / 3, triangles));
			uint16_t rest[2];
			TRY(stream.ReadBytes(rest, (count % 3) * sizeof(uint16_t))); // no whole triangle
		} else {
			// Vertex triples: triangle i is vertices 3i, 3i + 1, 3i + 2.
			uint64_t count = 0;
			TRY(stream.Read(count));
			TRY(stream.CheckCount(count, 3 * sizeof(glm::vec3)));
			if (count * 3 > 0xFFFF)
				return kErrBadMesh;
			TRY(ReadCounted(stream, count * 3, sizeof(glm::vec3), vertices));
			TRY(stream.ReadBytes(vertices.data(), vertices.size() * sizeof(glm::vec3)));
			triangles.resize(size_t(count));
			for (size_t i = 0; i < triangles.size(); ++i)
				triangles[i] = {{uint16_t(3 * i), uint16_t(3 * i + 1), uint16_t(3 * i + 2)}};
		}
		int32_t topology = 0;
		TRY(stream.Read(topology));
		auto* tree = new (std::nothrow) TriangleTree;
		if (!tree)
			return MOR::kAllocationError;
		tree->AddRef();
		if (t_read && TreeBuilds::CanQueue()) {
			if (const char* error = TriangleTree::CheckMesh(vertices, triangles)) {
				tree->Release();
				return error;
			}
			t_read->trees.Add(tree, std::move(vertices), std::move(triangles));
		} else if (const char* error = tree->Build(vertices, triangles)) {
			tree->Release();
			return error;
		}
		tree->m_topology = topology;
		d.tree = tree;
		break;
	}
	case ckHeightField:
		TRY(stream.Read(d.centre));
		TRY(stream.Read(d.rotation));
		TRY(stream.Read(d.scale));
		break;
	default: kind = ckNone; break;
	}
	d.kind = kind;
	return nullptr;
}

// --- Meshes, spots, LODs and states -----------------------------------------------------

// StrID name, u16 first surface, u16 surface count, Box, i32 radius, u32
// surface types, 11 u32 surface hashes, u32-counted colliders (the
// untransformed list); up to version 7 a second counted list, discarded.
const char* Entity::Mesh::Persist(WStream& stream)
{
	TRY(stream.WriteStrID(m_name));
	TRY(stream.Write(m_firstSurface));
	TRY(stream.Write(m_numSurfaces));
	TRY(stream.Write(m_box));
	TRY(stream.Write(m_radius));
	TRY(stream.Write(m_surfaceTypes));
	TRY(stream.Write(m_surfaceHash));
	TRY(stream.Write(uint32_t(m_colliders.size())));
	for (ColliderData& collider : m_colliders)
		TRY(collider.Persist(stream));
	return nullptr;
}

const char* Entity::Mesh::Persist(Stream& stream)
{
	TRY(stream.ReadStrID(m_name));
	TRY(stream.Read(m_firstSurface));
	TRY(stream.Read(m_numSurfaces));
	TRY(stream.Read(m_box));
	TRY(stream.Read(m_radius));
	TRY(stream.Read(m_surfaceTypes));
	TRY(stream.Read(m_surfaceHash));
	m_transformed.clear();
	uint32_t count = 0;
	TRY(stream.Read(count));
	TRY(ReadCounted(stream, count, kMinColliderBytes, m_colliders));
	for (ColliderData& collider : m_colliders)
		TRY(collider.Persist(stream));
	if (ReadVersion() <= 7) {
		TRY(stream.Read(count));
		TRY(stream.CheckCount(count, kMinColliderBytes));
		ColliderData discarded;
		for (uint32_t i = 0; i < count; ++i)
			TRY(discarded.Persist(stream));
	}
	return nullptr;
}

namespace {
// The 20 bytes of a spot.
struct __attribute__((packed)) AttachRecord {
	uint16_t note, bone, name, statik, angle, offset;
	int32_t axis;
	uint32_t scaleMatrix;
};
static_assert(sizeof(AttachRecord) == 20);
} // namespace

// u16 note, bone, name, static, angle, offset; i32 axis; u32 scale and
// matrix index.
const char* Entity::Attach::Persist(WStream& stream)
{
	return stream.Write(AttachRecord{m_note, m_bone, m_name, m_static, m_angle, m_offset, m_axis, m_scaleMatrix});
}

const char* Entity::Attach::Persist(Stream& stream)
{
	AttachRecord r;
	TRY(stream.Read(r));
	const EntityTables* tables = t_read ? t_read->tables : nullptr;
	if (!tables)
		return MOR::kPersistError;
	const uint32_t matrix = r.scaleMatrix >> 10;
	if (r.note >= tables->m_spotNotes.size() || r.bone >= tables->m_bones.size() ||
		r.name >= tables->m_spotNames.size() || r.offset >= tables->m_spotOffsets.size() || r.axis < 0 ||
		size_t(r.axis) >= tables->m_spotAxes.size() ||
		(matrix != kNoSpotMatrix && matrix >= tables->m_spotMatrices.size()))
		return kInvalidFormat;
	m_note = r.note, m_bone = r.bone, m_name = r.name, m_static = r.statik;
	m_angle = r.angle, m_offset = r.offset, m_axis = r.axis, m_scaleMatrix = r.scaleMatrix;
	return nullptr;
}

// String mesh, i32 distance, i32 index, String material.
const char* Entity::State::LOD::Persist(WStream& stream)
{
	TRY(stream.WriteString(m_mesh));
	TRY(stream.Write(m_distance));
	TRY(stream.Write(m_idx));
	return stream.WriteString(m_material);
}

const char* Entity::State::LOD::Persist(Stream& stream)
{
	TRY(stream.ReadString(m_mesh));
	TRY(stream.Read(m_distance));
	TRY(stream.Read(m_idx));
	return stream.ReadString(m_material);
}

// u8 mesh, StrID name, StrID mesh name, i8 LOD count and the LODs, String
// animation, i32 step length, Point step vector, Point step axis, i32 step
// angle, u16 first and end spot, u8 spot-range flag and (when set) one u32
// range per spot type (row 3's count), i32 single spot type and index, i32
// duration, Point and i32 bounding sphere, Box, i32 box sizes x and y, u8
// looping, i32 compensation, i32 words 1 to 4 (3 from version 9, 4 from 10).
const char* Entity::State::Persist(WStream& stream)
{
	TRY(stream.Write(m_mesh));
	TRY(stream.WriteStrID(m_name));
	TRY(stream.WriteStrID(m_meshName));
	const int8_t numLods = int8_t(std::min<size_t>(m_lods.size(), 127));
	TRY(stream.Write(numLods));
	for (int i = 0; i < numLods; ++i)
		TRY(m_lods[i].Persist(stream));
	TRY(stream.WriteString(m_anim));
	TRY(stream.Write(m_stepLength));
	TRY(stream.Write(m_stepVector));
	TRY(stream.Write(m_stepAxis));
	TRY(stream.Write(m_stepAngle));
	TRY(stream.Write(m_spotBegin));
	TRY(stream.Write(m_spotEnd));
	const uint8_t hasRanges = m_spotRanges.empty() ? 0 : 1;
	TRY(stream.Write(hasRanges));
	if (hasRanges) {
		// The reader takes the spot-type count for the length.
		const size_t count = t_writeSpotRanges ? *t_writeSpotRanges : m_spotRanges.size();
		for (size_t i = 0; i < count; ++i)
			TRY(stream.Write(i < m_spotRanges.size() ? m_spotRanges[i] : uint32_t(0)));
	}
	TRY(stream.Write(m_singleSpotType));
	TRY(stream.Write(m_singleSpotIdx));
	TRY(stream.Write(m_duration));
	TRY(stream.Write(m_bsphereCenter));
	TRY(stream.Write(m_bsphereRadius));
	TRY(stream.Write(m_box));
	TRY(stream.Write(m_boxSizeX));
	TRY(stream.Write(m_boxSizeY));
	TRY(stream.Write(m_looping));
	TRY(stream.Write(m_compensation));
	return stream.Write(m_windParams);
}

const char* Entity::State::Persist(Stream& stream)
{
	if (!t_read)
		return MOR::kPersistError;
	const uint16_t version = t_read->version;
	TRY(stream.Read(m_mesh));
	TRY(stream.ReadStrID(m_name));
	TRY(stream.ReadStrID(m_meshName));
	int8_t numLods = 0;
	TRY(stream.Read(numLods));
	if (numLods < 0)
		return kInvalidFormat;
	TRY(ReadCounted(stream, uint64_t(numLods), kMinLodBytes, m_lods));
	for (LOD& lod : m_lods)
		TRY(lod.Persist(stream));
	TRY(stream.ReadString(m_anim));
	TRY(stream.Read(m_stepLength));
	TRY(stream.Read(m_stepVector));
	TRY(stream.Read(m_stepAxis));
	TRY(stream.Read(m_stepAngle));
	TRY(stream.Read(m_spotBegin));
	TRY(stream.Read(m_spotEnd));
	uint8_t hasRanges = 0;
	TRY(stream.Read(hasRanges));
	m_spotRanges.clear();
	if (hasRanges) {
		TRY(ReadElements(stream, t_read->spotRangeCount, m_spotRanges));
	}
	TRY(stream.Read(m_singleSpotType));
	TRY(stream.Read(m_singleSpotIdx));
	TRY(stream.Read(m_duration));
	TRY(stream.Read(m_bsphereCenter));
	TRY(stream.Read(m_bsphereRadius));
	TRY(stream.Read(m_box));
	TRY(stream.Read(m_boxSizeX));
	TRY(stream.Read(m_boxSizeY));
	TRY(stream.Read(m_looping));
	TRY(stream.Read(m_compensation));
	TRY(stream.Read(m_windParams[0]));
	TRY(stream.Read(m_windParams[1]));
	m_windParams[2] = 1000;
	m_windParams[3] = -1;
	if (version >= 9)
		TRY(stream.Read(m_windParams[2]));
	if (version >= 10)
		TRY(stream.Read(m_windParams[3]));
	return nullptr;
}

// --- The entity record ----------------------------------------------------------------------

// StrID name; u64-counted meshes; u64-counted vertices (Point); u64-counted
// triangle indices (u8 below 256, else u16); u64-counted 9-byte surfaces;
// reference to the default state; i32 own states, state-map size and parent
// count; the own and hidden states inline; i32 state count; u8 single idle
// state and (when 0) the state map as i32s; two u32 reserved; i32-counted
// spots; Box surfaces box; i32 largest extent; i32 word 1; three u8 flags;
// i32 word 2; i32 surface types; String file; three parent slots (reference
// to the entity, reference to its mesh state, String name); i32-counted
// animation masks (StrID name, u32-counted pairs of StrID bone and f32
// weight).
const char* Entity::Persist(WStream& stream)
{
	TRY(stream.WriteStrID(m_name));
	TRY(stream.Write(uint64_t(m_meshes.size())));
	for (Mesh& mesh : m_meshes)
		TRY(mesh.Persist(stream));
	TRY(stream.Write(uint64_t(m_vertices.size())));
	TRY(stream.WriteBytes(m_vertices.data(), m_vertices.size() * sizeof(MOR::Point)));
	// The width follows from the count alone.
	const size_t numIndices = NumIndices();
	TRY(stream.Write(uint64_t(numIndices)));
	for (size_t i = 0; i < numIndices; ++i)
		TRY(numIndices < 256 ? stream.Write(uint8_t(Index(i))) : stream.Write(uint16_t(Index(i))));
	TRY(stream.Write(uint64_t(m_surfaces.size())));
	TRY(stream.WriteBytes(m_surfaces.data(), m_surfaces.size() * sizeof(Surface)));
	TRY(stream.WriteObject(m_defaultState));
	TRY(stream.Write(m_numOwnStates));
	TRY(stream.Write(m_stateMapSize));
	TRY(stream.Write(m_numParents));
	for (State& state : m_states)
		TRY(state.Persist(stream));
	TRY(stream.Write(m_numStates));
	TRY(stream.Write(m_singleIdleState));
	if (!m_singleIdleState)
		for (int32_t i = 0; i < m_stateMapSize; ++i)
			TRY(stream.Write(size_t(i) < m_stateMap.size() ? m_stateMap[i] : 0));
	TRY(stream.Write(uint64_t(0))); // the two reserved words
	TRY(stream.Write(int32_t(m_spots.size())));
	for (Attach& spot : m_spots)
		TRY(spot.Persist(stream));
	TRY(stream.Write(m_surfacesBox));
	TRY(stream.Write(m_maxExtent));
	TRY(stream.Write(m_entityWord1));
	TRY(stream.Write(m_entityFlag));
	TRY(stream.Write(m_linked));
	TRY(stream.Write(m_linkScratch));
	TRY(stream.Write(m_entityWord2));
	TRY(stream.Write(m_surfaceTypes));
	TRY(stream.WriteString(m_file));
	for (Parent& parent : m_parents) {
		TRY(stream.WriteObject(parent.m_entity));
		TRY(stream.WriteObject(parent.m_meshState));
		TRY(stream.WriteString(parent.m_parentName));
	}
	TRY(stream.Write(int32_t(m_animMasks.size())));
	for (const AnimMask& mask : m_animMasks) {
		TRY(stream.WriteStrID(mask.m_name));
		TRY(stream.Write(uint32_t(mask.m_bones.size())));
		for (const BoneWeight& bone : mask.m_bones) {
			TRY(stream.WriteStrID(bone.m_bone));
			TRY(stream.Write(bone.m_weight));
		}
	}
	return nullptr;
}

namespace {

// Whether every index of the record points where it may.
bool IsConsistent(const Entity& e)
{
	const size_t numSpots = e.m_spots.size();
	auto stateFits = [&](const Entity::State& s) {
		if (!InRange(s.m_spotBegin, s.m_spotEnd, numSpots))
			return false;
		for (uint32_t range : s.m_spotRanges)
			if (!InRange(range & 0xFFFF, range >> 16, numSpots))
				return false;
		return true;
	};
	for (const Entity::State& s : e.m_states)
		if (s.m_mesh >= e.m_meshes.size() || !stateFits(s))
			return false;
	for (const auto& s : e.m_detachedStates)
		if (!stateFits(*s))
			return false;
	for (const Entity::Mesh& mesh : e.m_meshes)
		if (size_t(mesh.m_firstSurface) + mesh.m_numSurfaces > e.m_surfaces.size())
			return false;
	for (int32_t v : e.m_stateMap)
		if (int64_t(v) > int64_t(e.m_states.size()) || -int64_t(v) > e.m_numParents)
			return false;
	for (const Entity::Attach& spot : e.m_spots)
		if (spot.m_static != 0xFFFF && spot.m_static >= numSpots)
			return false;
	return true;
}

struct NestingGuard {
	explicit NestingGuard(ReadContext& c) : context(c) { ++context.depth; }
	~NestingGuard() { --context.depth; }
	ReadContext& context;
};

} // namespace

const char* Entity::Persist(Stream& stream)
{
	if (!t_read)
		return MOR::kPersistError;
	ReadContext& context = *t_read;
	NestingGuard nesting(context);
	if (context.depth > kMaxNesting)
		return kInvalidFormat;
	const uint16_t version = context.version;

	TRY(stream.ReadStrID(m_name));
	uint64_t count = 0;
	TRY(stream.Read(count));
	TRY(ReadCounted(stream, count, MinMeshBytes(version), m_meshes));
	for (Mesh& mesh : m_meshes)
		TRY(mesh.Persist(stream));
	for (Mesh& mesh : m_meshes) {
		mesh.m_colliderHash = 0;
		for (const ColliderData& collider : mesh.m_colliders)
			mesh.m_colliderHash += collider.Hash();
	}

	TRY(stream.Read(count));
	TRY(ReadElements(stream, count, m_vertices));

	TRY(stream.Read(count));
	m_indices8.clear();
	m_indices16.clear();
	if (count < 256) {
		TRY(ReadElements(stream, count, m_indices8));
	} else {
		TRY(ReadElements(stream, count, m_indices16));
	}
	const size_t numIndices = NumIndices();
	if (numIndices > 0 && (m_indices16.empty() ? EntityLargestIndex(m_indices8) : EntityLargestIndex(m_indices16)) >= m_vertices.size())
		return kInvalidFormat;

	TRY(stream.Read(count));
	TRY(ReadElements(stream, count, m_surfaces));
	for (const Surface& surface : m_surfaces)
		if (surface.m_type >= kNumSurfaceTypes ||
			3 * (size_t(surface.m_firstTriangle) + surface.m_numTriangles) > numIndices)
			return kInvalidFormat;

	TRY(ReadStateRef(stream, *this, m_defaultState));
	TRY(stream.Read(m_numOwnStates));
	TRY(stream.Read(m_stateMapSize));
	TRY(stream.Read(m_numParents));
	if (m_numOwnStates < 0 || m_stateMapSize < 0 || m_numParents < 0 || m_numParents > kMaxParents)
		return kInvalidFormat;
	TRY(ReadCounted(stream, uint64_t(m_numOwnStates) + uint64_t(m_numParents), MinStateBytes(version), m_states));
	for (State& state : m_states)
		TRY(state.Persist(stream));
	TRY(stream.Read(m_numStates));
	TRY(stream.Read(m_singleIdleState));
	m_stateMap.clear();
	if (!m_singleIdleState) {
		TRY(ReadElements(stream, uint64_t(m_stateMapSize), m_stateMap));
	}
	uint64_t reserved = 0;
	TRY(stream.Read(reserved));

	int32_t numSpots = 0;
	TRY(stream.Read(numSpots));
	if (numSpots < 0)
		return kInvalidFormat;
	TRY(stream.CheckCount(uint64_t(numSpots), kMinAttachBytes));
	if (numSpots > 0)
		context.tables->EnsureSpotDefaults(); // the index-0 entries every spot may name
	TRY(ReadCounted(stream, uint64_t(numSpots), kMinAttachBytes, m_spots));
	for (Attach& spot : m_spots)
		TRY(spot.Persist(stream));

	TRY(stream.Read(m_surfacesBox));
	TRY(stream.Read(m_maxExtent));
	TRY(stream.Read(m_entityWord1));
	TRY(stream.Read(m_entityFlag));
	TRY(stream.Read(m_linked));
	TRY(stream.Read(m_linkScratch));
	TRY(stream.Read(m_entityWord2));
	TRY(stream.Read(m_surfaceTypes));
	TRY(stream.ReadString(m_file));
	for (Parent& parent : m_parents) {
		TRY(ReadEntityRef(stream, parent.m_entity));
		TRY(ReadStateRef(stream, *this, parent.m_meshState));
		TRY(stream.ReadString(parent.m_parentName));
	}

	int32_t numMasks = 0;
	TRY(stream.Read(numMasks));
	m_animMasks.clear();
	if (numMasks > 0) {
		TRY(ReadCounted(stream, uint64_t(numMasks), kMinMaskBytes, m_animMasks));
		for (AnimMask& mask : m_animMasks) {
			TRY(stream.ReadStrID(mask.m_name));
			uint32_t bones = 0;
			TRY(stream.Read(bones));
			TRY(ReadCounted(stream, bones, kMinBoneWeightBytes, mask.m_bones));
			for (BoneWeight& bone : mask.m_bones) {
				TRY(stream.ReadStrID(bone.m_bone));
				if (version <= 6) {
					int32_t percent = 0;
					TRY(stream.Read(percent));
					bone.m_weight = float(percent) / 100.0f;
				} else {
					TRY(stream.Read(bone.m_weight));
				}
			}
		}
	}
	return IsConsistent(*this) ? nullptr : kInvalidFormat;
}

// --- The tables ---------------------------------------------------------------------------

namespace {

// Whether some chain of parent slots comes back to an entity.
bool HasParentCycle(const std::vector<Entity*>& entities)
{
	enum : uint8_t { kVisiting = 1, kDone = 2 };
	MOR::FlatHashMap<const Entity*, uint8_t, AddressHash> marks;
	marks.Reserve(entities.size());
	std::vector<std::pair<const Entity*, int>> stack;
	for (const Entity* root : entities) {
		if (marks[root] == kDone)
			continue;
		stack.assign(1, {root, 0});
		marks[root] = kVisiting;
		while (!stack.empty()) {
			auto& [e, slot] = stack.back();
			if (slot == kMaxParents) {
				marks[e] = kDone;
				stack.pop_back();
				continue;
			}
			const Entity* parent = e->m_parents[slot++].m_entity;
			if (!parent)
				continue;
			uint8_t& mark = marks[parent];
			if (mark == kVisiting)
				return true;
			if (mark == 0) {
				mark = kVisiting;
				stack.push_back({parent, 0});
			}
		}
	}
	return false;
}

const char* ReadRows(Stream& stream, ReadContext& context)
{
	EntityTables& t = *context.tables;
	TRY(stream.ReadStrIDVector(t.m_stateNames));
	TRY(stream.ReadStrIDVector(t.m_entityNames));

	uint32_t count = 0;
	TRY(stream.Read(count));
	TRY(stream.CheckCount(count, kMinSpotTypeBytes));
	for (uint32_t i = 0; i < count; ++i) {
		MOR::StrID name;
		uint32_t index = 0;
		TRY(stream.ReadStrID(name));
		TRY(stream.Read(index));
		if (index >= count) // type indices number the table's entries
			return kInvalidFormat;
		t.m_spotTypes.Set(name, int32_t(index));
	}
	context.spotRangeCount = count;

	TRY(stream.ReadStrIDVector(t.m_spotTypeNames));
	TRY(stream.Read(t.m_spotTypeCount));
	if (t.m_spotTypeCount < 0 || uint32_t(t.m_spotTypeCount) > count)
		return kInvalidFormat;
	TRY(stream.Read(t.m_maxSurfacesBox));
	TRY(stream.Read(t.m_maxSurfacesRadius));
	TRY(stream.Read(t.m_maxEntityExtent));
	TRY(stream.ReadArray32(t.m_spotMatrices));
	TRY(stream.ReadStrIDVector(t.m_spotNames));
	TRY(stream.ReadStrIDVector(t.m_spotNotes));
	TRY(stream.ReadStrIDVector(t.m_bones));
	TRY(stream.ReadArray32(t.m_spotAxes));
	TRY(stream.ReadArray32(t.m_spotOffsets));
	if (context.version <= 10)
		for (MOR::Matrix4& m : t.m_spotMatrices)
			m = MOR::TransposeMatrix4x4(m);
	NormalizeSpotAxes(t.m_spotAxes);

	TRY(stream.Read(count));
	TRY(stream.CheckCount(count, kMinEntityPairBytes));
	for (uint32_t i = 0; i < count; ++i) {
		MOR::StrID name;
		Entity* entity = nullptr;
		TRY(stream.ReadStrID(name));
		TRY(ReadEntityRef(stream, entity));
		if (entity)
			t.m_entities.Set(name, entity);
	}

	return HasParentCycle(context.entities) ? kInvalidFormat : nullptr;
}

// Frees what a read made and no table or entity took over. Everything is
// sorted out before anything is freed: an entity frees the states it owns.
void FreeUnowned(ReadContext& context, bool freeEntities)
{
	std::vector<MOR::IPersistent*> unowned;
	for (size_t i = 0; i < context.created.size(); ++i) {
		MOR::IPersistent* object = context.created[i];
		switch (context.createdKinds[i]) {
		case kCreatedEntity:
			if (freeEntities)
				unowned.push_back(object);
			break;
		case kCreatedState:
			if (!context.claims.Find(static_cast<Entity::State*>(object)))
				unowned.push_back(object);
			break;
		default: unowned.push_back(object); break;
		}
	}
	for (MOR::IPersistent* object : unowned)
		delete object;
	context.created.clear();
	context.createdKinds.clear();
	context.entities.clear();
}

} // namespace

namespace detail {

const char* ReadEntityTables(Stream& stream, bool destroyOld)
{
	EntityTables fresh;
	ReadContext context;
	context.tables = &fresh;
	context.version = stream.m_version;
	ReadContext* const outer = t_read;
	t_read = &context;
	const char* error = ReadRows(stream, context);
	context.trees.Finish();
	t_read = outer;
	if (error) {
		FreeUnowned(context, true);
		return error;
	}

	// Entities reached only through references are kept alive like
	// replaced ones: other entities may point at them.
	MOR::FlatHashMap<const Entity*, uint8_t, AddressHash> inTable;
	inTable.Reserve(fresh.m_entities.Size());
	fresh.m_entities.ForEach([&](MOR::StrID, Entity* e) { inTable.Emplace(e, uint8_t(1)); });
	for (Entity* e : context.entities)
		if (!inTable.Find(e))
			fresh.m_replaced.push_back(e);
	FreeUnowned(context, false);

	EntityTables& tables = GetEntityTables();
	std::vector<Entity*> old = std::move(tables.m_replaced);
	tables.m_entities.ForEach([&](MOR::StrID, Entity* e) { old.push_back(e); });
	fresh.m_meshMaterials = std::move(tables.m_meshMaterials);
	tables = std::move(fresh);
	if (destroyOld) {
		std::unordered_set<Entity*> seen;
		for (Entity* e : old)
			if (seen.insert(e).second)
				delete e;
	} else {
		tables.m_replaced.insert(tables.m_replaced.end(), old.begin(), old.end());
	}
	PushEntityStatesTable();
	PushEntitySpotsTable();
	return nullptr;
}

} // namespace detail

const char* WriteEntityTables(WStream& stream)
{
	EntityTables& t = GetEntityTables();
	const uint32_t spotRangeCount = uint32_t(t.m_spotTypes.Size());
	const uint32_t* const outer = t_writeSpotRanges;
	t_writeSpotRanges = &spotRangeCount;
	struct Restore {
		const uint32_t* outer;
		~Restore() { t_writeSpotRanges = outer; }
	} restore{outer};

	TRY(stream.WriteStrIDVector(t.m_stateNames));
	TRY(stream.WriteStrIDVector(t.m_entityNames));
	TRY(stream.Write(spotRangeCount));
	const char* error = nullptr;
	t.m_spotTypes.ForEach([&](MOR::StrID name, int32_t index) {
		if (!error && !(error = stream.WriteStrID(name)))
			error = stream.Write(uint32_t(index));
	});
	TRY(error);
	TRY(stream.WriteStrIDVector(t.m_spotTypeNames));
	TRY(stream.Write(t.m_spotTypeCount));
	TRY(stream.Write(t.m_maxSurfacesBox));
	TRY(stream.Write(t.m_maxSurfacesRadius));
	TRY(stream.Write(t.m_maxEntityExtent));
	TRY(stream.WriteArray32(t.m_spotMatrices));
	TRY(stream.WriteStrIDVector(t.m_spotNames));
	TRY(stream.WriteStrIDVector(t.m_spotNotes));
	TRY(stream.WriteStrIDVector(t.m_bones));
	TRY(stream.WriteArray32(t.m_spotAxes));
	TRY(stream.WriteArray32(t.m_spotOffsets));
	NormalizeSpotAxes(t.m_spotAxes); // as a reader will see them

	TRY(stream.Write(uint32_t(t.m_entities.Size())));
	t.m_entities.ForEach([&](MOR::StrID name, Entity* e) {
		if (!error && !(error = stream.WriteStrID(name)))
			error = stream.WriteObject(e);
	});
	return error;
}

} // namespace VEX
