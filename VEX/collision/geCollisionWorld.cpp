#include "VEX/collision/geCollisionWorld.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "MOR/core/crDebug.h"
#include "MOR/memory/crFatVector.h"
#include "VEX/collision/geCollisionMesh.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectPersist.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"

namespace VEX {

namespace {

// The current world. Never destroyed: a world still current at exit would be
// emptied from this pointer's own destructor, and emptying it destroys the
// terrain object, whose collider removal reads the pointer again.
std::atomic<std::shared_ptr<CollisionWorld>>& CurrentWorld()
{
	static auto* world = new std::atomic<std::shared_ptr<CollisionWorld>>;
	return *world;
}

// The spin count of the world lock's inner lock: short contention resolves
// without a kernel wait.
constexpr int32_t kLockSpinCount = 2000;
// The height of a map without a height limit, metres.
constexpr float kUnboundedHeight = 131.07f;
constexpr int32_t kUnboundedZ = 0x7FFFFFFF;

uint32_t CodeOf(uint64_t keySlot) { return uint32_t(keySlot); }
void SetCode(uint64_t& keySlot, uint32_t code) { keySlot = (keySlot & ~uint64_t(0xFFFFFFFF)) | code; }

} // namespace

// --- Registration --------------------------------------------------------------------------

LuaInt CollisionDebug("collision.debug", 0);
LuaInt CollisionDebugZTest("collision.debugZTest", 1);
LuaInt CollisionDebugShowAttaches("collision.debugShowAttaches", 1);

namespace {

void OnMapInit(const MOR::Point* extent) { CollisionWorld::Create(*extent); }
void OnMapDoneCallback() { CollisionWorld::OnMapDone(); }

void OnTerrainChanged(Terrain* terrain, int32_t kind, const MOR::Box& box)
{
	if (kind != tcHeight || g_LoadingGame || !terrain)
		return;
	std::shared_ptr<CollisionWorld> world = GetCollisionWorld();
	if (!world)
		return;
	// Boxes come with an exclusive maximum.
	const Rect rect{{box.min.x * 0.001f, box.min.y * 0.001f}, {(box.max.x - 1) * 0.001f, (box.max.y - 1) * 0.001f}};
	world->UpdateTerrain(*terrain, rect);
}

CallbackRegistration<MapInitCallback> s_mapInit(MapInitCallbacks, "geCollision", OnMapInit);
CallbackRegistration<VoidCallback> s_mapDone(MapDoneCallbacks, "geCollision", OnMapDoneCallback);
CallbackRegistration<SaveGameCallback> s_save(PostMapSaveCallbacks, "geCollision", CollisionWorld::SaveTerrainObjectRef);
CallbackRegistration<LoadGameCallback> s_load(PostMapLoadCallbacks, "geCollision", CollisionWorld::LoadTerrainObjectRef);
const bool s_terrainRegistered = [] {
	Terrain::RegisterChangeCallback("geCollision", OnTerrainChanged);
	return true;
}();

} // namespace

MOR::StrID TerrainCollisionClassName()
{
	static const MOR::StrID name("TerrainCollision");
	return name;
}

// --- The current world ---------------------------------------------------------------------

std::shared_ptr<CollisionWorld> GetCollisionWorld() { return CurrentWorld().load(std::memory_order_acquire); }

std::shared_ptr<CollisionWorld> ExchangeCollisionWorld(std::shared_ptr<CollisionWorld> world)
{
	return CurrentWorld().exchange(std::move(world), std::memory_order_acq_rel);
}

namespace {

thread_local CollisionWorld* t_heldWorld = nullptr;

} // namespace

bool CollideWorld(CollisionQuery& query)
{
	if (CollisionWorld* held = t_heldWorld)
		return held->Collide(query);
	std::shared_ptr<CollisionWorld> world = GetCollisionWorld();
	return world && world->Collide(query);
}

CollisionWorldReadHold::CollisionWorldReadHold() : m_world(GetCollisionWorld()), m_outer(t_heldWorld)
{
	if (!m_world)
		return;
	m_world->GetLock().LockShared();
	t_heldWorld = m_world.get();
}

CollisionWorldReadHold::~CollisionWorldReadHold()
{
	if (!m_world)
		return;
	t_heldWorld = m_outer;
	m_world->GetLock().UnlockShared();
}

HeightEditLock::HeightEditLock() : m_world(GetCollisionWorld())
{
	if (m_world)
		m_world->GetLock().LockExclusive();
}

HeightEditLock::~HeightEditLock()
{
	if (m_world)
		m_world->GetLock().UnlockExclusive();
}

// --- Life ----------------------------------------------------------------------------------

CollisionWorld::CollisionWorld(const AABB& box, const glm::vec3& cellSize)
	: m_heightField(new HeightFieldTree), m_lock(kLockSpinCount)
{
	m_octree.Setup(box, cellSize);
}

CollisionWorld::~CollisionWorld() { Shutdown(); }

void CollisionWorld::Shutdown()
{
	MOR::ExclusiveLock lock(m_lock);
	if (GameObject* object = m_terrainObject.GetAlive())
		object->Destroy(true);
	m_terrainObject = {};
	m_octree.Clear();
	m_heightField->m_nodes.Clear();
	++m_version;
}

void CollisionWorld::Create(const MOR::Point& extent)
{
	const float z = extent.z == kUnboundedZ ? kUnboundedHeight : extent.z * 0.001f;
	const AABB box{{0, 0, 0}, {extent.x * 0.001f, extent.y * 0.001f, z}};
	auto world = std::make_shared<CollisionWorld>(box, (box.max - box.min) * (1.0f / 64));
	std::shared_ptr<CollisionWorld> previous = ExchangeCollisionWorld(std::move(world));
	if (previous)
		previous->Shutdown();
}

void CollisionWorld::OnMapDone()
{
	std::shared_ptr<CollisionWorld> world = ExchangeCollisionWorld(nullptr);
	// Queries that still hold a reference finish first (the lock), then see
	// an empty world; the memory goes with the last reference.
	if (world)
		world->Shutdown();
}

void CollisionWorld::SaveTerrainObjectRef(MOR::PersistWriteStream& stream, const char** error)
{
	std::shared_ptr<CollisionWorld> world = GetCollisionWorld();
	if (const char* failed = WriteObjectRef(stream, world ? world->GetTerrainObject() : nullptr))
		*error = failed;
}

void CollisionWorld::LoadTerrainObjectRef(MOR::PersistReadStream& stream, const char** error)
{
	GameObject* object = nullptr;
	if (const char* failed = ReadObjectRef(stream, object)) {
		*error = failed;
		return;
	}
	std::shared_ptr<CollisionWorld> world = GetCollisionWorld();
	Terrain* terrain = g_Realm ? g_Realm->m_terrain.get() : nullptr;
	if (!world || !terrain)
		return;
	// The saved terrain object comes back without its collider (colliders
	// are not saved); another object must not take the terrain's.
	// The loaded objects' colliders likewise: without them rays and sight
	// would pass through every wall of the loaded game. First, as the
	// terrain object has no entity collider of its own to keep.
	RebuildMapObjectColliders();
	if (object && IsOfClass(object, TerrainCollisionClassName()))
		world->SetTerrainObject(object);
	world->UpdateTerrain(*terrain, {{0, 0}, {terrain->m_worldWidth * 0.001f, terrain->m_worldHeight * 0.001f}});
}

void CollisionWorld::SetTerrainObject(GameObject* object)
{
	MOR::ExclusiveLock lock(m_lock);
	m_terrainObject = HandleRegistry::Instance().Acquire(object);
}

// --- Colliders -----------------------------------------------------------------------------

void CollisionWorld::AddCollider(Collider* collider, uint64_t& keySlot)
{
	MOR::ExclusiveLock lock(m_lock);
	AABB box;
	collider->GetBBox(box);
	const uint32_t code = box.IsEmpty() ? 0 : m_octree.GetCellCode(box);
	++m_version;
	if (code == CodeOf(keySlot)) {
		// Moved within its cell: the list's bounds follow it.
		if (CollisionOctree::Node* node = code ? m_octree.FindNode(code, false) : nullptr) {
			m_octree.UpdateEntryBounds(*node, ObjectArena::ToOffset(collider), box);
			m_octree.Reach(box);
		}
		return;
	}
	RemoveCollider(collider, keySlot);
	if (code == 0)
		return;
	CollisionOctree::Node* node = m_octree.FindNode(code, true);
	if (m_octree.InsertEntry(*node, ObjectArena::ToOffset(collider), collider->m_flags, box)) {
		SetCode(keySlot, code);
		m_octree.Reach(box);
		node->m_content.min = glm::min(node->m_content.min, box.min);
		node->m_content.max = glm::max(node->m_content.max, box.max);
	}
	else
		MOR::LogGameObject.PrintErrorOnce("Collision world: no room for the collider lists; colliders are left out");
}

void CollisionWorld::RemoveCollider(Collider* collider, uint64_t& keySlot)
{
	const uint32_t code = CodeOf(keySlot);
	if (!code)
		return;
	MOR::ExclusiveLock lock(m_lock);
	m_octree.Unregister(code, ObjectArena::ToOffset(collider), collider->m_flags);
	++m_version;
	SetCode(keySlot, 0);
}

void CollisionWorld::RegisterTerrainObjectColliders()
{
	GameObject* object = m_terrainObject.GetAlive();
	ComponentCollider* component = object ? object->GetComponentCollider() : nullptr;
	if (!component)
		return;
	for (ComponentCollider::Slot& slot : component->m_slots)
		if (slot.m_collider)
			AddCollider(slot.m_collider, slot.m_worldWord);
}

void CollisionWorld::RemoveAllColliders()
{
	MOR::ExclusiveLock lock(m_lock);
	std::vector<GameObject*> owners;
	m_octree.CollectOwners(owners);
	m_octree.Clear();
	for (GameObject* owner : owners) {
		ComponentCollider* component = owner->GetComponentCollider();
		if (!component)
			continue;
		for (ComponentCollider::Slot& slot : component->m_slots) {
			delete slot.m_collider;
			slot = {};
		}
	}
	if (GameObject* object = m_terrainObject.GetAlive())
		object->Destroy(true);
	m_terrainObject = {};
	m_heightField->m_nodes.Clear();
	++m_version;
}

// --- Terrain -------------------------------------------------------------------------------

void CollisionWorld::UpdateTerrain(Terrain& terrain, const Rect& rect)
{
	MOR::ExclusiveLock lock(m_lock);
	if (!m_heightField->HasNodes())
		RebuildTerrain(terrain);
	else
		m_heightField->UpdateHeights(rect, 1, m_heightField->m_rect);
	RegisterTerrainObjectColliders();
	++m_version;
}

void CollisionWorld::RebuildTerrain(Terrain& terrain)
{
	GameObject* object = m_terrainObject.GetAlive();
	if (!object) {
		uint32_t classIndex = 0;
		const CStaticClass* cls = CStaticClass::Get(TerrainCollisionClassName());
		for (uint32_t i = 1; cls && i <= CStaticClass::Count(); ++i)
			if (CStaticClass::FromIndex(i) == cls)
				classIndex = i;
		// The terrain collider lives in the object's Collider component,
		// which the object gets whatever its class carries.
		object = classIndex ? GameObject::Create(uint16_t(classIndex), {0, 0, 0}, 1u << ComponentBit::Collider)
							: nullptr;
		if (!object) {
			MOR::LogGameObject.PrintErrorOnce("Collision world: no \"TerrainCollision\" object; the terrain has no collider");
			return;
		}
		m_terrainObject = HandleRegistry::Instance().Acquire(object);
	}
	ComponentCollider* component = object->GetComponentCollider();
	if (!component)
		return;

	// Integer world units as the terrain reads them: trunc(m * 1000 + 0.1).
	Terrain* t = &terrain;
	auto toWorld = [](const glm::vec2& p) {
		return MOR::Point{int32_t(p.x * 1000 + 0.1f), int32_t(p.y * 1000 + 0.1f), 0};
	};
	auto height = [t, toWorld](const glm::vec2& p) { return t->GetHeight(toWorld(p)) * 0.001f; };
	auto normal = [t, toWorld](const glm::vec2& p) {
		const MOR::Pointf n = t->GetSurfaceNormal(toWorld(p));
		return glm::vec3(n.x, n.y, n.z);
	};
	const glm::vec2 size{terrain.m_worldWidth * 0.001f, terrain.m_worldHeight * 0.001f};
	m_heightField->Build(size, HeightFieldTree::LeafSize(m_octree.GetWorldBox(), m_octree.GetDepth()), height, normal);

	Collider* collider = MakeCollider(ckHeightField, cmTerrain);
	if (!collider) {
		MOR::LogGameObject.PrintErrorOnce("Collision world: no room for the terrain collider");
		return;
	}
	const ColliderTransform transform = GetObjectTransform(object);
	ColliderDesc desc;
	desc.kind = ckHeightField;
	desc.centre = transform.position;
	desc.rotation = transform.rotation;
	desc.scale = transform.scale;
	desc.tree = m_heightField.get();
	collider->Init(desc);
	collider->SetOwner(object);
	ComponentCollider::Slot& slot = component->m_slots[0];
	if (slot.m_collider) {
		RemoveCollider(slot.m_collider, slot.m_worldWord);
		delete slot.m_collider;
	}
	slot = {collider, 0};
	AddCollider(collider, slot.m_worldWord);
	++m_version;
}

// --- Queries -------------------------------------------------------------------------------

namespace {

using ShapeState = CollisionQuery::ShapeState;

// The shape states of a run: up to 64 in place, more on the heap. A state
// that shares its partner's slot must follow it in one array.
class States {
public:
	static constexpr size_t kInline = 64;

	explicit States(size_t count)
	{
		if (count > kInline) {
			m_heap.reserve(count);
			m_data = nullptr;
		}
	}
	~States()
	{
		if (m_data)
			for (size_t i = 0; i < m_size; ++i)
				m_data[i].~ShapeState();
	}
	States(const States&) = delete;
	States& operator=(const States&) = delete;

	ShapeState& Add(CollisionQuery& query, int shape)
	{
		if (!m_data)
			return m_heap.emplace_back(query, shape);
		ShapeState* state = new (m_data + m_size) ShapeState(query, shape);
		++m_size;
		return *state;
	}
	size_t size() const { return m_data ? m_size : m_heap.size(); }
	ShapeState& operator[](size_t i) { return m_data ? m_data[i] : m_heap[i]; }
	const ShapeState& operator[](size_t i) const { return m_data ? m_data[i] : m_heap[i]; }

private:
	alignas(ShapeState) unsigned char m_inline[kInline * sizeof(ShapeState)];
	ShapeState* m_data = reinterpret_cast<ShapeState*>(m_inline);
	size_t m_size = 0;
	std::vector<ShapeState> m_heap;
};

size_t CountStates(const CollisionQuery& query)
{
	size_t count = 0;
	for (const CollisionQuery::Shape& shape : query.m_shapes)
		count += (query.m_flags & cqfResultIfStartInside) && !IsZeroVector(shape.sweep, kCollisionEpsilon) ? 2 : 1;
	return count;
}

// The shape states still active in a cell and the union of their swept
// bounds.
struct QueryCandidates {
	MOR::fat_vector<int32_t, 64> m_states;
	AABB m_union;
};

bool IsStanding(const ShapeState& state) { return IsZeroVector(state.m_segment.direction, kCollisionEpsilon); }

AABB SweptBounds(const ShapeState& state, float maxFraction)
{
	AABB box;
	if (const Collider* collider = state.GetCollider())
		collider->GetBBox(box);
	else
		box = {state.m_segment.origin, state.m_segment.origin};
	if (maxFraction > 0)
		box.ExtendByVector(state.m_segment.direction * maxFraction);
	return box;
}

void Extend(AABB& box, const AABB& other)
{
	box.min = glm::min(box.min, other.min);
	box.max = glm::max(box.max, other.max);
}

// A shape state's motion prepared for the box tests of chunk entries: an
// entry's bounds grown by the shape's own box about its start point are met
// when the start point's segment crosses them within [0, limit].
struct EntryRay {
	float origin[3], inverse[3], growMin[3], growMax[3];
	bool parallel[3];
	bool anyParallel = false;
	// false with a coordinate that is not finite: every entry is tested.
	bool usable = false;

	explicit EntryRay(const ShapeState& state)
	{
		const glm::vec3& o = state.m_segment.origin;
		const glm::vec3& d = state.m_segment.direction;
		AABB own{o, o};
		if (const Collider* collider = state.GetCollider())
			collider->GetBBox(own);
		usable = true;
		for (int a = 0; a < 3; ++a) {
			origin[a] = o[a];
			// Axes the shape moves along by no more than the bounds' margin
			// are tested as standing.
			parallel[a] = IsNearZero(d[a]);
			inverse[a] = parallel[a] ? 0 : 1 / d[a];
			growMin[a] = own.max[a] - o[a];
			growMax[a] = o[a] - own.min[a];
			usable = usable && std::isfinite(o[a]) && std::isfinite(d[a]) && std::isfinite(growMin[a]) &&
				std::isfinite(growMax[a]) && growMin[a] >= 0 && growMax[a] >= 0;
			anyParallel = anyParallel || parallel[a];
		}
	}

	// Bit i set: entry i of the chunk may be met within [0, limit].
	uint32_t LanesMet(const CollisionOctree::EntryBounds& b, float limit) const
	{
		if (!usable)
			return 0x7F;
		if (!(limit >= 0))
			return 0;
		return (Quad(b.m_min[0], b.m_max[0], 8, limit) | Quad(b.m_min[0] + 4, b.m_max[0] + 4, 8, limit) << 4) & 0x7F;
	}

	// Bit j set: chunk j of the block may hold an entry met within [0,
	// limit]. A chunk's box holds its entries' bounds, and each rounding
	// below keeps the order of its operands, so a chunk whose box is missed
	// has no entry that LanesMet would give.
	uint32_t ChunksMet(const CollisionOctree::ChunkBoxes& b, float limit) const
	{
		if (!usable)
			return 0xF;
		if (!(limit >= 0))
			return 0;
		return Quad(b.m_min[0], b.m_max[0], 4, limit);
	}

private:
	// Four boxes whose axis a lies at min + a·stride and max + a·stride.
	uint32_t Quad(const float* min, const float* max, size_t stride, float limit) const
	{
#ifdef __SSE2__
		__m128 lo = _mm_setzero_ps(), hi = _mm_set1_ps(limit);
		if (!anyParallel) {
			// The loop below with no axis standing, unrolled.
			auto axis = [&](int a) {
				const __m128 o = _mm_set1_ps(origin[a]), inv = _mm_set1_ps(inverse[a]);
				const __m128 mn = _mm_sub_ps(_mm_loadu_ps(min + a * stride), _mm_set1_ps(growMin[a]));
				const __m128 mx = _mm_add_ps(_mm_loadu_ps(max + a * stride), _mm_set1_ps(growMax[a]));
				const __m128 t0 = _mm_mul_ps(_mm_sub_ps(mn, o), inv), t1 = _mm_mul_ps(_mm_sub_ps(mx, o), inv);
				lo = _mm_max_ps(lo, _mm_min_ps(t0, t1));
				hi = _mm_min_ps(hi, _mm_max_ps(t0, t1));
			};
			axis(0);
			axis(1);
			axis(2);
			return uint32_t(_mm_movemask_ps(_mm_cmple_ps(lo, hi)));
		}
		__m128 inside = _mm_castsi128_ps(_mm_set1_epi32(-1));
		for (int a = 0; a < 3; ++a) {
			const __m128 o = _mm_set1_ps(origin[a]);
			const __m128 mn = _mm_sub_ps(_mm_loadu_ps(min + a * stride), _mm_set1_ps(growMin[a]));
			const __m128 mx = _mm_add_ps(_mm_loadu_ps(max + a * stride), _mm_set1_ps(growMax[a]));
			if (parallel[a]) {
				inside = _mm_and_ps(inside, _mm_and_ps(_mm_cmple_ps(mn, o), _mm_cmple_ps(o, mx)));
			} else {
				const __m128 inv = _mm_set1_ps(inverse[a]);
				const __m128 t0 = _mm_mul_ps(_mm_sub_ps(mn, o), inv), t1 = _mm_mul_ps(_mm_sub_ps(mx, o), inv);
				lo = _mm_max_ps(lo, _mm_min_ps(t0, t1));
				hi = _mm_min_ps(hi, _mm_max_ps(t0, t1));
			}
		}
		return uint32_t(_mm_movemask_ps(_mm_and_ps(inside, _mm_cmple_ps(lo, hi))));
#else
		uint32_t met = 0;
		for (int i = 0; i < 4; ++i) {
			float lo = 0, hi = limit;
			bool inside = true;
			for (int a = 0; a < 3; ++a) {
				const float mn = min[a * stride + i] - growMin[a], mx = max[a * stride + i] + growMax[a];
				if (parallel[a]) {
					inside = inside && mn <= origin[a] && origin[a] <= mx;
				} else {
					const float t0 = (mn - origin[a]) * inverse[a], t1 = (mx - origin[a]) * inverse[a];
					lo = std::max(lo, std::min(t0, t1));
					hi = std::min(hi, std::max(t0, t1));
				}
			}
			met |= uint32_t(inside && lo <= hi) << i;
		}
		return met;
#endif
	}
};

// A collider lies within its cell except where it reaches past the world
// box, so the faces of a cell that lie on the world box reach out as far as
// any collider does.
AABB FilterBox(const CollisionOctree& octree, const AABB& cell)
{
	const AABB& world = octree.GetWorldBox();
	const AABB& reach = octree.GetReach();
	AABB out = cell;
	for (int i = 0; i < 3; ++i) {
		if (cell.min[i] <= world.min[i])
			out.min[i] = reach.min[i];
		if (cell.max[i] >= world.max[i])
			out.max[i] = reach.max[i];
	}
	return out;
}

const CollisionOctree::Chunk* ChunkAt(uint32_t ref) { return ObjectArena::FromOffset<CollisionOctree::Chunk>(ref); }

void PrefetchChunk(uint32_t ref)
{
	const char* chunk = reinterpret_cast<const char*>(ChunkAt(ref));
	for (uint32_t line = 0; line < CollisionChunkPool::kBlockStride; line += 64)
		__builtin_prefetch(chunk + line);
}

bool Passes(uint32_t mask, uint32_t all, uint32_t any) { return (mask & all) == all && (mask & any) != 0; }

// The narrow test; false drops the candidate (its shape is done).
bool TestCollider(CollisionQuery& query, ShapeState& state, const Collider& collider)
{
	CollisionQuery::Hit hit;
	hit.shape = uint32_t(state.m_shape);
	hit.collider = &collider;
	const Collider* own = state.GetCollider();
	if (own && !IsStanding(state)) {
		auto contact = [&](Interval t) {
			// Contacts beyond the shape's present limit would replace a
			// nearer hit of a sorted single result.
			if (t.lo > t.hi || t.lo > query.GetMaxFraction(state))
				return int(teContinue);
			hit.t = t.lo;
			if (query.AddHit(state, hit) == teStop)
				return int(teStop);
			if (query.m_flags & cqfFrontAndBack) {
				const float exit = std::min(t.hi, query.GetMaxFraction(state));
				if (!IsNearZero(exit - t.lo)) {
					hit.t = exit;
					if (query.AddHit(state, hit) == teStop)
						return int(teStop);
				}
			}
			return int(teContinue);
		};
		const glm::vec3& motion = state.m_segment.direction;
		const int result = collider.GetKind() >= own->GetKind() ? collider.Sweep(*own, motion, contact)
																 : own->Sweep(collider, -motion, contact);
		return result == teContinue;
	}
	if (own) {
		if (!CollidersOverlap(collider, *own))
			return true;
		hit.t = 0;
		return query.AddHit(state, hit) != teStop;
	}
	if (!IsStanding(state))
		return collider.RayCast(state) == teContinue;
	if (!collider.ContainsPoint(state.m_segment.origin))
		return true;
	hit.t = 0;
	return query.AddHit(state, hit) != teStop;
}


// [low][high]: the octants met when axis i of the low halves misses
// where bit i of low is set, and of the high halves where bit i of high
// is (bit 0 of an octant is its x half, bit 1 y, bit 2 z).
struct OctantsMet {
	uint8_t m_octants[8][8];
	constexpr OctantsMet() : m_octants()
	{
		for (uint32_t low = 0; low < 8; ++low)
			for (uint32_t high = 0; high < 8; ++high)
				for (uint32_t o = 0; o < 8; ++o) {
					bool meets = true;
					for (uint32_t i = 0; i < 3; ++i)
						meets = meets && !(((o >> i & 1) ? high : low) >> i & 1);
					m_octants[low][high] |= uint8_t(uint32_t(meets) << o);
				}
	}
};
constexpr OctantsMet kOctantsMet{};

// The octants whose half passes on every axis (bit h of axis i: half h).
uint32_t HalvesToOctants(const uint32_t (&axis)[3])
{
	static constexpr uint8_t kHalves[3][4] = {{0, 0x55, 0xAA, 0xFF}, {0, 0x33, 0xCC, 0xFF}, {0, 0x0F, 0xF0, 0xFF}};
	return uint32_t(kHalves[0][axis[0] & 3] & kHalves[1][axis[1] & 3] & kHalves[2][axis[2] & 3]);
}

// The two halves of each axis of a cell ([h][i]: half h of axis i, lane 3
// zero) as GetChildBox's mid-plane and FilterBox on each half make them, and
// the octants whose box meets `bounds` as AABB::Intersects decides it.
uint32_t SplitCell(const AABB& box, const AABB& world, const AABB& reach, const AABB& bounds, float (&mins)[2][4],
	float (&maxs)[2][4])
{
	uint32_t axisMeets[3];
	for (int i = 0; i < 3; ++i) {
		const float mid = (box.max[i] - box.min[i]) * 0.5f + box.min[i];
		const float lo[2] = {box.min[i], mid}, hi[2] = {mid, box.max[i]};
		axisMeets[i] = 0;
		for (int h = 0; h < 2; ++h) {
			mins[h][i] = lo[h] <= world.min[i] ? reach.min[i] : lo[h];
			maxs[h][i] = hi[h] >= world.max[i] ? reach.max[i] : hi[h];
			axisMeets[i] |= uint32_t(!(std::max(mins[h][i], bounds.min[i]) > std::min(maxs[h][i], bounds.max[i]))) << h;
		}
	}
	for (int h = 0; h < 2; ++h)
		mins[h][3] = maxs[h][3] = 0;
	return HalvesToOctants(axisMeets);
}

// The walk of a query with one shape state. It takes Walk's decisions for a
// list of one, test for test in the same order (so the same hits), without
// the lists, and it stops once the shape is done. A shape that moves along
// its slab tests a cell by the same division as Ray::IntersectBox, inline.
class SingleWalk {
public:
	SingleWalk(const CollisionOctree& octree, CollisionQuery& query, ShapeState& state, const EntryRay& ray)
		: m_world(octree.GetWorldBox()), m_reach(octree.GetReach()), m_query(query), m_state(state), m_ray(ray),
		  m_collider(state.GetCollider()), m_standing(IsStanding(state))
	{
		if (m_collider)
			m_collider->GetBBox(m_own);
		else
			m_own = {state.m_segment.origin, state.m_segment.origin};
		for (int a = 0; a < 3; ++a) {
			m_origin[a] = state.m_segment.origin[a];
			m_direction[a] = state.m_segment.direction[a];
			m_flat[a] = IsNearZero(m_direction[a]);
		}
		m_origin[3] = m_direction[3] = 0;
		for (int a = 0; a < 4; ++a) {
			m_worldMin[a] = a < 3 ? m_world.min[a] : 0.0f;
			m_worldMax[a] = a < 3 ? m_world.max[a] : 0.0f;
			m_reachMin[a] = a < 3 ? m_reach.min[a] : 0.0f;
			m_reachMax[a] = a < 3 ? m_reach.max[a] : 0.0f;
		}
		m_anyFlat = m_flat[0] || m_flat[1] || m_flat[2];
		m_slab = !m_collider && !m_standing;
		if (m_collider && !m_standing && m_collider->GetKind() == ckSphere) {
			m_sphere = &static_cast<const ColliderSphere*>(m_collider)->m_sphere;
			for (int a = 0; a < 3; ++a)
				m_origin[a] = m_sphere->centre[a];
		}
		for (int a = 0; a < 4; ++a)
			m_divisor[a] = a < 3 && !m_flat[a] ? m_direction[a] : 1.0f;
		m_limit = m_query.GetMaxFraction(m_state);
	}

	// Walks the node when its cell is kept; false once the shape is done.
	bool Walk(const CollisionOctree::Node* node, const AABB& box, const AABB& parentUnion)
	{
		float t;
		if (!Kept(box, parentUnion, t))
			return t >= 0;
		return !node || Visit(*node, box, t);
	}

private:
	// The eight children of a cell on each axis: the low half (bit 0 of the
	// axis clear) and the high half, as FilterBox gives them, whether each
	// meets the parent's swept bounds, and for a moving point or sphere the
	// division of each face (grown by the sphere's radius) as Keeps or
	// Sphere::SweepBox makes it.
	struct ChildCells {
		// [h][i]: half h of axis i (lane 3 unused).
		alignas(16) float m_min[2][4];
		alignas(16) float m_max[2][4];
		alignas(16) float m_enter[2][4];
		alignas(16) float m_exit[2][4];
		uint32_t m_meets = 0; // bit o: octant o meets the swept bounds
	};

	// Filter's decision on a cell for a list of one: t is the fraction it
	// read (negative: the shape is done).
	bool Kept(const AABB& box, const AABB& parentUnion, float& t) const
	{
		t = 0;
		const AABB cell = FilterBox(box);
		if (!Meets(cell, parentUnion))
			return false;
		t = m_limit;
		return t >= 0 && Keeps(cell, t);
	}

	void Split(const AABB& box, const AABB& swept, ChildCells& c) const
	{
		// The axes side by side, each lane rounding as the one operation of
		// its axis would: GetChildBox's mid-plane, FilterBox on each half,
		// AABB::Intersects with the swept bounds.
#ifdef __SSE2__
		auto load = [](const glm::vec3& v) { return _mm_setr_ps(v.x, v.y, v.z, 0.0f); };
		auto pick = [](__m128 mask, __m128 yes, __m128 no) { return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no)); };
		const __m128 lo = load(box.min), hi = load(box.max);
		const __m128 mid = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(hi, lo), _mm_set1_ps(0.5f)), lo);
		const __m128 worldMin = _mm_load_ps(m_worldMin), worldMax = _mm_load_ps(m_worldMax);
		const __m128 reachMin = _mm_load_ps(m_reachMin), reachMax = _mm_load_ps(m_reachMax);
		const __m128 mins[2] = {pick(_mm_cmple_ps(lo, worldMin), reachMin, lo), pick(_mm_cmple_ps(mid, worldMin), reachMin, mid)};
		const __m128 maxs[2] = {pick(_mm_cmpge_ps(mid, worldMax), reachMax, mid), pick(_mm_cmpge_ps(hi, worldMax), reachMax, hi)};
		const __m128 sweptMin = load(swept.min), sweptMax = load(swept.max);
		int misses[2];
		for (int h = 0; h < 2; ++h) {
			_mm_store_ps(c.m_min[h], mins[h]);
			_mm_store_ps(c.m_max[h], maxs[h]);
			// std::max(a, b) is _mm_max_ps(b, a), NaN included; min alike.
			misses[h] = _mm_movemask_ps(_mm_cmpgt_ps(_mm_max_ps(sweptMin, mins[h]), _mm_min_ps(sweptMax, maxs[h])));
		}
		c.m_meets = kOctantsMet.m_octants[misses[0] & 7][misses[1] & 7];
#else
		c.m_meets = SplitCell(box, m_world, m_reach, swept, c.m_min, c.m_max);
#endif
		if (!(m_slab || m_sphere) || !c.m_meets)
			return;
		// The division of each face (grown by the sphere's radius) by the
		// motion, entry and exit by the motion's sign; flat axes are unused.
		const float grow = m_sphere ? m_sphere->radius : 0;
#ifdef __SSE2__
		const __m128 g = _mm_set1_ps(grow), o = _mm_loadu_ps(m_origin), d = _mm_loadu_ps(m_divisor);
		const __m128 back = _mm_cmplt_ps(_mm_loadu_ps(m_direction), _mm_setzero_ps());
		for (int h = 0; h < 2; ++h) {
			const __m128 t1 = _mm_div_ps(_mm_sub_ps(_mm_sub_ps(mins[h], g), o), d);
			const __m128 t2 = _mm_div_ps(_mm_sub_ps(_mm_add_ps(maxs[h], g), o), d);
			_mm_store_ps(c.m_enter[h], pick(back, t2, t1));
			_mm_store_ps(c.m_exit[h], pick(back, t1, t2));
		}
#else
		for (int i = 0; i < 3; ++i) {
			for (int h = 0; h < 2; ++h) {
				const float t1 = (c.m_min[h][i] - grow - m_origin[i]) / m_divisor[i];
				const float t2 = (c.m_max[h][i] + grow - m_origin[i]) / m_divisor[i];
				const bool back = m_direction[i] < 0;
				c.m_enter[h][i] = back ? t2 : t1;
				c.m_exit[h][i] = back ? t1 : t2;
			}
		}
#endif
	}

	// Keeps on child o of the split for a moving point.
	bool SlabKeeps(const ChildCells& c, int o, float t) const
	{
		float lo = -kInf, hi = kInf;
		for (int i = 0; i < 3; ++i) {
			const int h = o >> i & 1;
			if (m_flat[i]) {
				const float p = m_origin[i];
				if (p < c.m_min[h][i] || p > c.m_max[h][i])
					return false;
				continue;
			}
			lo = std::max(lo, c.m_enter[h][i]);
			hi = std::min(hi, c.m_exit[h][i]);
			if (hi < lo)
				return false;
		}
		return std::max(lo, 0.0f) <= std::min(hi, t);
	}

	// Of the children in met, those SlabKeeps or SphereKeeps keeps at t. The
	// eight octants go four to a register; each lane takes its axes' halves
	// and does the scalar test's max and min in the same order (std::max(a,
	// b) is _mm_max_ps(b, a)). A lane that misses on one axis misses in the
	// end as well, so the scalar test's early exits change nothing.
	uint32_t KeptChildren(const ChildCells& c, uint32_t met, float t) const
	{
#ifdef __SSE2__
		// Lane l of quad q is octant 4q + l: x half l & 1, y half l >> 1, z half q.
		auto lanes = [](const float (&v)[2][4], int i, int q) {
			if (i == 0)
				return _mm_setr_ps(v[0][0], v[1][0], v[0][0], v[1][0]);
			if (i == 1)
				return _mm_setr_ps(v[0][1], v[0][1], v[1][1], v[1][1]);
			return _mm_set1_ps(v[q][2]);
		};
		const float grow = m_sphere ? m_sphere->radius : 0;
		alignas(16) float los[8], his[8];
		uint32_t pass = 0;
		if (!m_anyFlat) {
			// x and y halves are the same in both quads: [x0 x1 x0 x1] and
			// [y0 y0 y1 y1] from the two halves' rows, z broadcast per quad.
			const __m128 e0 = _mm_load_ps(c.m_enter[0]), e1 = _mm_load_ps(c.m_enter[1]);
			const __m128 x0 = _mm_load_ps(c.m_exit[0]), x1 = _mm_load_ps(c.m_exit[1]);
			const __m128 eLow = _mm_unpacklo_ps(e0, e1), xLow = _mm_unpacklo_ps(x0, x1);
			const __m128 loXY = _mm_max_ps(_mm_shuffle_ps(eLow, eLow, _MM_SHUFFLE(3, 3, 2, 2)),
				_mm_max_ps(_mm_shuffle_ps(eLow, eLow, _MM_SHUFFLE(1, 0, 1, 0)), _mm_set1_ps(-kInf)));
			const __m128 hiXY = _mm_min_ps(_mm_shuffle_ps(xLow, xLow, _MM_SHUFFLE(3, 3, 2, 2)),
				_mm_min_ps(_mm_shuffle_ps(xLow, xLow, _MM_SHUFFLE(1, 0, 1, 0)), _mm_set1_ps(kInf)));
			const __m128 los4[2] = {_mm_max_ps(_mm_shuffle_ps(e0, e0, _MM_SHUFFLE(2, 2, 2, 2)), loXY),
				_mm_max_ps(_mm_shuffle_ps(e1, e1, _MM_SHUFFLE(2, 2, 2, 2)), loXY)};
			const __m128 his4[2] = {_mm_min_ps(_mm_shuffle_ps(x0, x0, _MM_SHUFFLE(2, 2, 2, 2)), hiXY),
				_mm_min_ps(_mm_shuffle_ps(x1, x1, _MM_SHUFFLE(2, 2, 2, 2)), hiXY)};
			if (!m_sphere) {
				const __m128 zero = _mm_setzero_ps(), limit = _mm_set1_ps(t);
				const int low = _mm_movemask_ps(_mm_cmple_ps(_mm_max_ps(zero, los4[0]), _mm_min_ps(limit, his4[0])));
				const int high = _mm_movemask_ps(_mm_cmple_ps(_mm_max_ps(zero, los4[1]), _mm_min_ps(limit, his4[1])));
				return uint32_t(low | high << 4) & met;
			}
			for (int q = 0; q < 2; ++q) {
				_mm_store_ps(los + 4 * q, los4[q]);
				_mm_store_ps(his + 4 * q, his4[q]);
			}
			pass = uint32_t(_mm_movemask_ps(_mm_cmple_ps(los4[0], his4[0])) |
							_mm_movemask_ps(_mm_cmple_ps(los4[1], his4[1])) << 4);
		}
		for (int q = 0; q < 2 && m_anyFlat; ++q) {
			if (!(met >> 4 * q & 0xF))
				continue;
			__m128 lo = _mm_set1_ps(-kInf), hi = _mm_set1_ps(kInf);
			__m128 inside = _mm_castsi128_ps(_mm_set1_epi32(-1));
			for (int i = 0; i < 3; ++i) {
				if (m_flat[i]) {
					const __m128 p = _mm_set1_ps(m_origin[i]);
					__m128 min = lanes(c.m_min, i, q), max = lanes(c.m_max, i, q);
					if (m_sphere) {
						min = _mm_sub_ps(min, _mm_set1_ps(grow));
						max = _mm_add_ps(max, _mm_set1_ps(grow));
					}
					inside = _mm_and_ps(inside, _mm_and_ps(_mm_cmpnlt_ps(p, min), _mm_cmpngt_ps(p, max)));
					continue;
				}
				lo = _mm_max_ps(lanes(c.m_enter, i, q), lo);
				hi = _mm_min_ps(lanes(c.m_exit, i, q), hi);
			}
			__m128 ok;
			if (m_sphere) {
				ok = _mm_cmple_ps(lo, hi);
				_mm_store_ps(los + 4 * q, lo);
				_mm_store_ps(his + 4 * q, hi);
			} else {
				ok = _mm_cmple_ps(_mm_max_ps(_mm_setzero_ps(), lo), _mm_min_ps(_mm_set1_ps(t), hi));
			}
			pass |= uint32_t(_mm_movemask_ps(_mm_and_ps(inside, ok))) << 4 * q;
		}
		pass &= met;
		if (!m_sphere)
			return pass;
		uint32_t kept = 0;
		for (uint32_t left = pass; left; left &= left - 1) {
			const int o = __builtin_ctz(left);
			AABB cell;
			for (int i = 0; i < 3; ++i) {
				cell.min[i] = c.m_min[o >> i & 1][i];
				cell.max[i] = c.m_max[o >> i & 1][i];
			}
			kept |= uint32_t(SphereTouches(cell, los[o], his[o], t)) << o;
		}
		return kept;
#else
		uint32_t kept = 0;
		for (; met; met &= met - 1) {
			const int o = __builtin_ctz(met);
			kept |= uint32_t(m_slab ? SlabKeeps(c, o, t) : SphereKeeps(c, o, t)) << o;
		}
		return kept;
#endif
	}

	// ColliderSphere::OverlapsSweptBox on child o of the split for a moving
	// sphere: the grown cell's crossing from the division above, then each
	// end refined. A refined entry past t decides alone.
	bool SphereKeeps(const ChildCells& c, int o, float t) const
	{
		float lo = -kInf, hi = kInf;
		const float grow = m_sphere->radius;
		AABB cell;
		for (int i = 0; i < 3; ++i) {
			const int h = o >> i & 1;
			cell.min[i] = c.m_min[h][i];
			cell.max[i] = c.m_max[h][i];
			if (m_flat[i]) {
				const float p = m_origin[i];
				if (p < c.m_min[h][i] - grow || p > c.m_max[h][i] + grow)
					return false;
				continue;
			}
			lo = std::max(lo, c.m_enter[h][i]);
			hi = std::min(hi, c.m_exit[h][i]);
			if (hi < lo)
				return false;
		}
		return SphereTouches(cell, lo, hi, t);
	}

	// The same on any box, with Ray::IntersectBox's divisions.
	bool SphereKeepsBox(const AABB& box, float t) const
	{
		Faces f;
		Cross(box, m_sphere->radius, f);
		float lo, hi;
		return CrossesFaces(f, lo, hi) && SphereTouches(box, lo, hi, t);
	}

	// The faces of a box grown by grow and the fractions (min - origin) /
	// direction and (max - origin) / direction of each axis that is not flat,
	// each lane rounded as the one subtraction and division would be.
	struct Faces {
		alignas(16) float m_min[4];
		alignas(16) float m_max[4];
		alignas(16) float m_t1[4];
		alignas(16) float m_t2[4];
	};
	void Cross(const AABB& box, float grow, Faces& f) const
	{
#ifdef __SSE2__
		const __m128 g = _mm_set1_ps(grow), o = _mm_loadu_ps(m_origin), d = _mm_loadu_ps(m_divisor);
		const __m128 min = _mm_sub_ps(_mm_setr_ps(box.min.x, box.min.y, box.min.z, 0.0f), g);
		const __m128 max = _mm_add_ps(_mm_setr_ps(box.max.x, box.max.y, box.max.z, 0.0f), g);
		_mm_store_ps(f.m_min, min);
		_mm_store_ps(f.m_max, max);
		_mm_store_ps(f.m_t1, _mm_div_ps(_mm_sub_ps(min, o), d));
		_mm_store_ps(f.m_t2, _mm_div_ps(_mm_sub_ps(max, o), d));
#else
		for (int i = 0; i < 3; ++i) {
			f.m_min[i] = box.min[i] - grow;
			f.m_max[i] = box.max[i] + grow;
			f.m_t1[i] = (f.m_min[i] - m_origin[i]) / m_divisor[i];
			f.m_t2[i] = (f.m_max[i] - m_origin[i]) / m_divisor[i];
		}
#endif
	}

	// Where the origin's motion crosses the faces, as Ray::IntersectBox takes
	// the fractions: [lo, hi], or false when it misses them (a flat axis
	// outside its faces included).
	bool CrossesFaces(const Faces& f, float& lo, float& hi) const
	{
		lo = -kInf, hi = kInf;
		for (int i = 0; i < 3; ++i) {
			const float o = m_origin[i], d = m_direction[i];
			if (m_flat[i]) {
				if (o < f.m_min[i] || o > f.m_max[i])
					return false;
				continue;
			}
			float t1 = f.m_t1[i], t2 = f.m_t2[i];
			if (d < 0)
				std::swap(t1, t2);
			lo = std::max(lo, t1);
			hi = std::min(hi, t2);
			if (hi < lo)
				return false;
		}
		return true;
	}

	// The grown box crossed over [lo, hi]: whether the sphere touches the
	// box itself within [0, t].
	bool SphereTouches(const AABB& box, float lo, float hi, float t) const
	{
		const Ray ray{m_sphere->centre, m_state.m_segment.direction};
		const float entry = std::max(Refine(ray, box, lo, true), 0.0f);
		if (entry > t)
			return false;
		return entry <= std::min(Refine(ray, box, hi, false), t);
	}

	// Sphere::RefineBoxContact, whose answer off a face (the common case in a
	// cell much larger than the sphere) is the crossing itself.
	float Refine(const Ray& ray, const AABB& cell, float t, bool entry) const
	{
		return OnFace(cell, t) ? t : m_sphere->RefineBoxContact(ray, cell, t, entry);
	}

	// Whether the sphere's centre at t lies off the box on exactly one axis
	// (a coordinate that is not a number counts as on the box), as
	// RefineBoxContact finds it.
	bool OnFace(const AABB& box, float t) const
	{
#ifdef __SSE2__
		const __m128 p = _mm_add_ps(_mm_loadu_ps(m_origin), _mm_mul_ps(_mm_loadu_ps(m_direction), _mm_set1_ps(t)));
		const __m128 q = _mm_min_ps(_mm_setr_ps(box.max.x, box.max.y, box.max.z, 0.0f),
			_mm_max_ps(_mm_setr_ps(box.min.x, box.min.y, box.min.z, 0.0f), p));
		const __m128 d = _mm_sub_ps(p, q), zero = _mm_setzero_ps();
		const int off = _mm_movemask_ps(_mm_or_ps(_mm_cmpgt_ps(d, zero), _mm_cmplt_ps(d, zero))) & 7;
		return off && !(off & (off - 1));
#else
		int zeros = 0;
		for (int i = 0; i < 3; ++i) {
			const float p = m_origin[i] + m_direction[i] * t;
			const float d = p - std::min(std::max(p, box.min[i]), box.max[i]);
			zeros += !(d > 0) && !(d < 0);
		}
		return zeros == 2;
#endif
	}

	// A node whose cell was kept at fraction t. The children are tested here,
	// each when the walk comes to it, so that a missed child costs no call.
	bool Visit(const CollisionOctree::Node& node, const AABB& box, float t)
	{
		const bool listed = node.m_list.m_first && Passes(node.m_list.m_union, m_query.m_maskAll, m_query.m_maskAny);
		const AABB swept = Swept(t);
		const bool walk = listed && Meets(node.m_content, swept) && Keeps(node.m_content, t);
		if (walk) {
			// A list of one chunk goes straight to its entry bounds: the
			// chunk's mask and box only pass over chunks whose entries
			// would all fail.
			if (node.m_summary.Count() == 1) {
				PrefetchChunk(node.m_list.m_first);
			} else {
				const char* groups = reinterpret_cast<const char*>(node.m_summary.Groups());
				__builtin_prefetch(groups);
				__builtin_prefetch(groups + 64);
			}
		}
		ChildCells cells;
		if (node.m_children) {
			Split(box, swept, cells);
			// The children whose cells meet the swept bounds load while the
			// list is read.
			for (uint32_t kids = node.m_children & cells.m_meets; kids; kids &= kids - 1) {
				const char* kid = reinterpret_cast<const char*>(node.m_kids[__builtin_ctz(kids)]);
				for (size_t line = 0; line < sizeof(CollisionOctree::Node); line += 64)
					__builtin_prefetch(kid + line);
			}
		}
		if (walk && !WalkList(node))
			return false;
		if (m_slab || m_sphere) {
			// The same decisions as the loop below, the cells' tests made for
			// every child at once and made again only when a hit moves the
			// limit.
			uint32_t met = node.m_children & cells.m_meets;
			if (!met)
				return true;
			float at = m_limit;
			if (at < 0)
				return false;
			for (uint32_t kept = KeptChildren(cells, met, at); kept;) {
				const int o = __builtin_ctz(kept);
				if (!Visit(*node.m_kids[o], ChildBox(box, o), m_limit))
					return false;
				met &= ~((2u << o) - 1);
				if (!met)
					return true;
				if (m_limit < 0)
					return false;
				if (m_limit != at) {
					at = m_limit;
					kept = KeptChildren(cells, met, at);
				} else {
					kept &= met;
				}
			}
			return true;
		}
		for (uint32_t kids = node.m_children & cells.m_meets; kids; kids &= kids - 1) {
			const int o = __builtin_ctz(kids);
			// A child missing the swept bounds is passed over whatever the
			// shape's state; one that meets them ends the walk once the
			// shape is done.
			if (m_limit < 0)
				return false;
			AABB cell;
			for (int i = 0; i < 3; ++i) {
				cell.min[i] = cells.m_min[o >> i & 1][i];
				cell.max[i] = cells.m_max[o >> i & 1][i];
			}
			if (Keeps(cell, m_limit) && !Visit(*node.m_kids[o], ChildBox(box, o), m_limit))
				return false;
		}
		return true;
	}

	// GetChildBox.
	static AABB ChildBox(const AABB& box, int octant)
	{
		AABB child = box;
		for (int i = 0; i < 3; ++i) {
			const float mid = (box.max[i] - box.min[i]) * 0.5f + box.min[i];
			(octant & (1 << i) ? child.min[i] : child.max[i]) = mid;
		}
		return child;
	}

	// FilterBox, with the world box and reach at hand.
	AABB FilterBox(const AABB& cell) const
	{
		AABB out = cell;
		for (int i = 0; i < 3; ++i) {
			if (cell.min[i] <= m_world.min[i])
				out.min[i] = m_reach.min[i];
			if (cell.max[i] >= m_world.max[i])
				out.max[i] = m_reach.max[i];
		}
		return out;
	}

	// AABB::Intersects.
	static bool Meets(const AABB& a, const AABB& b)
	{
		for (int i = 0; i < 3; ++i)
			if (std::max(a.min[i], b.min[i]) > std::min(a.max[i], b.max[i]))
				return false;
		return true;
	}

	// SweptBounds; the limit moves only on a hit, so mostly the last one.
	AABB Swept(float t)
	{
		if (t == m_sweptAt)
			return m_swept;
		m_sweptAt = t;
		AABB& box = m_swept;
		box = m_own;
		if (t > 0) {
			const glm::vec3 v = m_state.m_segment.direction * t;
			for (int i = 0; i < 3; ++i)
				(v[i] >= 0 ? box.max[i] : box.min[i]) += v[i];
		}
		return box;
	}

	// Filter's test of the shape against a box.
	bool Keeps(const AABB& box, float t) const
	{
		if (m_sphere)
			return SphereKeepsBox(box, t);
		if (m_collider)
			return m_collider->OverlapsSweptBox(box, m_state);
		if (m_standing)
			return box.ContainsPoint(m_state.m_segment.origin, 0);
		Faces f;
		Cross(box, 0, f);
		float lo, hi;
		return CrossesFaces(f, lo, hi) && std::max(lo, 0.0f) <= std::min(hi, t);
	}

	// The chunks in list order, as the list walk takes them, passing over
	// those whose masks fail the query or whose box the shape misses.
	bool WalkList(const CollisionOctree::Node& node)
	{
		const uint32_t all = m_query.m_maskAll, any = m_query.m_maskAny;
		const CollisionOctree::ListSummary& summary = node.m_summary;
		const size_t count = summary.Count();
		if (count == 1)
			return WalkChunk(ChunkAt(node.m_list.m_first));
		for (size_t first = 0; first < count; first += 4) {
			const CollisionOctree::ChunkGroup& group = summary.Groups()[first / 4];
			if (first + 4 < count)
				__builtin_prefetch(&group + 1);
			const size_t end = std::min(count, first + 4);
			uint32_t chunks = 0;
			for (size_t j = first; j < end; ++j)
				chunks |= uint32_t(Passes(group.m_chunks[j - first].m_mask, all, any)) << (j - first);
			if (chunks)
				chunks &= m_ray.ChunksMet(group.m_boxes, m_limit);
			for (uint32_t left = chunks; left; left &= left - 1) {
				const char* lines = reinterpret_cast<const char*>(ChunkAt(group.m_chunks[__builtin_ctz(left)].m_ref));
				for (size_t line = 64; line < CollisionChunkPool::kBlockStride; line += 64)
					__builtin_prefetch(lines + line);
			}
			for (; chunks; chunks &= chunks - 1)
				if (!WalkChunk(ChunkAt(group.m_chunks[__builtin_ctz(chunks)].m_ref)))
					return false;
		}
		return true;
	}

	// The chunk's entries whose bounds are met and whose masks pass, in slot
	// order; false once the shape is done.
	bool WalkChunk(const CollisionOctree::Chunk* chunk)
	{
		const uint32_t all = m_query.m_maskAll, any = m_query.m_maskAny;
		uint32_t lanes = m_ray.LanesMet(*CollisionOctree::BoundsOf(chunk), m_limit);
		if (!lanes)
			return true;
		uint32_t passing = 0;
		for (int i = 0; i < CollisionOctree::kSlots; ++i)
			passing |= uint32_t(chunk->m_entries[i] && Passes(chunk->m_masks[i], all, any)) << i;
		for (lanes &= passing; lanes; lanes &= lanes - 1) {
			const Collider& collider = *ObjectArena::FromOffset<Collider>(chunk->m_entries[__builtin_ctz(lanes)]);
			if (!TestCollider(m_query, m_state, collider))
				return false;
			// Only a hit moves the shape's limit.
			m_limit = m_query.GetMaxFraction(m_state);
			if (m_limit < 0)
				return false;
		}
		return true;
	}

	AABB m_world, m_reach;
	// The same with lane 3 zero, for Split.
	alignas(16) float m_worldMin[4], m_worldMax[4], m_reachMin[4], m_reachMax[4];
	CollisionQuery& m_query;
	ShapeState& m_state;
	const EntryRay& m_ray;
	const Collider* m_collider;
	bool m_standing;
	bool m_slab; // a moving point: cells are tested by their slabs
	const Sphere* m_sphere = nullptr; // a moving sphere's own
	float m_limit; // GetMaxFraction, read again after each narrow test
	AABB m_own;
	AABB m_swept;           // Swept(m_sweptAt)
	float m_sweptAt = -1; // no fraction Swept is asked for
	// Lane 3 of each: 0, and 1 in the divisor, which is 1 on flat axes too.
	float m_origin[4], m_direction[4], m_divisor[4];
	bool m_flat[3];
	bool m_anyFlat;
};

class QueryRun {
public:
	QueryRun(const CollisionOctree& octree, CollisionQuery& query)
		: m_octree(octree), m_query(query), m_states(CountStates(query))
	{
		for (int s = 0; s < int(query.m_shapes.size()); ++s) {
			const bool moving = !IsZeroVector(query.m_shapes[s].sweep, kCollisionEpsilon);
			if (moving && (query.m_flags & cqfResultIfStartInside)) {
				m_states.Add(query, s).m_segment.direction = glm::vec3(0.0f);
				m_states.Add(query, s).m_slot = CollisionQuery::kPreviousSlot;
			} else {
				m_states.Add(query, s);
			}
		}
		m_rays.reserve(m_states.size());
		m_met.reserve(m_states.size());
		m_hot.reserve(m_states.size());
		m_finished.resize((m_states.size() + 63) / 64);
		for (size_t i = 0; i < m_states.size(); ++i) {
			const ShapeState& state = m_states[i];
			m_rays.push_back(EntryRay(state));
			m_met.push_back(0);
			Hot hot;
			hot.origin = state.m_segment.origin;
			hot.direction = state.m_segment.direction;
			hot.limit = m_query.GetMaxFraction(state);
			hot.test = state.GetCollider() ? kTestCollider : IsStanding(state) ? kTestStanding : kTestMoving;
			m_hot.push_back(hot);
			m_finished[i / 64] |= uint64_t(hot.limit < 0) << (i % 64);
		}
	}

	void Run()
	{
		if (m_octree.Empty())
			return;
		const CollisionOctree::Node* root = m_octree.FindNode(1);
		if (m_states.size() == 1) {
			SingleWalk(m_octree, m_query, m_states[0], m_rays[0]).Walk(root, m_octree.GetWorldBox(),
				SweptBounds(m_states[0], m_query.GetMaxFraction(m_states[0])));
			return;
		}
		QueryCandidates& all = m_levels[0];
		all.m_states.reserve(m_states.size());
		for (int32_t i = 0; i < int32_t(m_states.size()); ++i) {
			all.m_states.push_back(i);
			Extend(all.m_union, Swept(i, m_hot[size_t(i)].limit));
		}
		Filter(all, FilterBox(m_octree, m_octree.GetWorldBox()), m_levels[1]);
		if (!m_levels[1].m_states.empty() && root)
			Visit(*root, m_octree.GetWorldBox(), m_levels[1], 1);
	}

private:
	// The sets of a walk's levels: a cell's set is made from its parent's,
	// and only the cells on the path to the present one hold theirs, so one
	// set per level serves the whole run, its room reused from cell to cell.
	static constexpr size_t kLevels = 12; // the root's parent, then an octree's 11 levels at most
	static constexpr size_t kPrefetchAhead = 8; // candidates

	// What the filter reads of a state, side by side in state order so that
	// a level's filter streams through them rather than through the states:
	// the segment, which test it takes, and its GetMaxFraction, read again
	// after each narrow test of it or of the state it shares a slot with.
	enum : uint32_t { kTestMoving, kTestStanding, kTestCollider };
	struct Hot {
		glm::vec3 origin, direction;
		float limit;
		uint32_t test;
	};

	void Refresh(int32_t index)
	{
		const size_t i = size_t(index);
		SetLimit(i);
		if (m_states[i].m_slot == CollisionQuery::kPreviousSlot)
			SetLimit(i - 1);
		else if (i + 1 < m_states.size() && m_states[i + 1].m_slot == CollisionQuery::kPreviousSlot)
			SetLimit(i + 1);
	}
	// Counts the limits that move to a value a cell test can still keep a
	// state at; a state finished (below 0) is dropped everywhere anyway.
	void SetLimit(size_t i)
	{
		const float limit = m_query.GetMaxFraction(m_states[i]);
		if (!(limit < 0) && !(limit == m_hot[i].limit))
			++m_limitMoves;
		m_hot[i].limit = limit;
		const uint64_t bit = uint64_t(1) << (i % 64);
		m_finished[i / 64] = limit < 0 ? m_finished[i / 64] | bit : m_finished[i / 64] & ~bit;
	}

	// SweptBounds, a point's from its record.
	AABB Swept(int32_t index, float t)
	{
		const Hot& hot = m_hot[size_t(index)];
		if (hot.test == kTestCollider)
			return SweptBounds(m_states[size_t(index)], t);
		// AABB::ExtendByVector by the motion times t, in registers.
		AABB box{hot.origin, hot.origin};
		if (t > 0)
			for (int i = 0; i < 3; ++i) {
				const float v = hot.direction[i] * t;
				(v >= 0 ? box.max[i] : box.min[i]) += v;
			}
		return box;
	}

	// Filter's test of one state at its present limit t (not below 0).
	bool KeepsCell(int32_t index, const AABB& cell, float t) const
	{
		const Hot& hot = m_hot[size_t(index)];
		if (hot.test == kTestCollider)
			return m_states[size_t(index)].GetCollider()->OverlapsSweptBox(cell, m_states[size_t(index)]);
		if (hot.test == kTestStanding)
			return cell.ContainsPoint(hot.origin, 0);
		Interval range;
		return Ray{hot.origin, hot.direction}.IntersectBox(cell, range) &&
			std::max(range.lo, 0.0f) <= std::min(range.hi, t);
	}

	void Filter(const QueryCandidates& parent, const AABB& cell, QueryCandidates& out)
	{
		out.m_states.clear();
		out.m_union = AABB{};
		if (!cell.Intersects(parent.m_union))
			return;
		out.m_states.reserve(parent.m_states.size());
		const int32_t* indices = parent.m_states.data();
		const size_t n = parent.m_states.size();
		for (size_t k = 0; k < n; ++k) {
			const int32_t index = indices[k];
			if (k + kPrefetchAhead < n)
				__builtin_prefetch(&m_hot[size_t(indices[k + kPrefetchAhead])]);
			const float t = m_hot[size_t(index)].limit;
			if (!(t < 0) && KeepsCell(index, cell, t)) {
				out.m_states.push_back(index);
				Extend(out.m_union, Swept(index, t));
			}
		}
	}

	// The children of a cell as Filter makes their boxes: the two halves of
	// each axis (lane 3 unused), FilterBox applied to each, and the octants
	// whose box meets the union of the cell's candidates (bit 0 of an
	// octant is its x half, bit 1 y, bit 2 z).
	struct Halves {
		alignas(16) float m_min[2][4];
		alignas(16) float m_max[2][4];
		uint32_t m_meets = 0;

		AABB Cell(int octant) const
		{
			AABB cell;
			for (int i = 0; i < 3; ++i) {
				cell.min[i] = m_min[octant >> i & 1][i];
				cell.max[i] = m_max[octant >> i & 1][i];
			}
			return cell;
		}
	};

	void Split(const AABB& box, const AABB& uni, Halves& c) const
	{
		c.m_meets = SplitCell(box, m_octree.GetWorldBox(), m_octree.GetReach(), uni, c.m_min, c.m_max);
	}

	// Of the octants, those whose filtered box KeepsCell keeps the state in
	// at t (not negative), decided for all eight at once where the state is
	// a point.
	uint32_t KeptOctants(int32_t index, const Halves& c, uint32_t octants, float t) const
	{
		const Hot& hot = m_hot[size_t(index)];
		if (hot.test == kTestStanding) {
			// ContainsPoint: min <= p <= max on each axis (min - 0 is min).
			uint32_t axis[3];
			for (int i = 0; i < 3; ++i) {
				const float p = hot.origin[i];
				axis[i] = uint32_t(c.m_min[0][i] <= p && p <= c.m_max[0][i]) |
					uint32_t(c.m_min[1][i] <= p && p <= c.m_max[1][i]) << 1;
			}
			return HalvesToOctants(axis) & octants;
		}
#ifdef __SSE2__
		if (hot.test == kTestMoving) {
			// Ray::IntersectBox on each half, lane by lane: a face's fraction
			// is the one subtraction and division, entry and exit swapped by
			// the motion's sign; an axis within the margin of zero is tested
			// by its faces alone. Then the lanes of the octants take each
			// axis' max and min in the scalar order (std::max(a, b) is
			// _mm_max_ps(b, a), NaN included); an octant that misses at one
			// axis misses in the end, so the early exits change nothing.
			const glm::vec3& d = hot.direction;
			const bool flat[3] = {IsNearZero(d.x), IsNearZero(d.y), IsNearZero(d.z)};
			const __m128 o = _mm_setr_ps(hot.origin.x, hot.origin.y, hot.origin.z, 0.0f);
			const __m128 div = _mm_setr_ps(flat[0] ? 1.0f : d.x, flat[1] ? 1.0f : d.y, flat[2] ? 1.0f : d.z, 1.0f);
			const __m128 back = _mm_cmplt_ps(_mm_setr_ps(d.x, d.y, d.z, 0.0f), _mm_setzero_ps());
			auto pick = [](__m128 mask, __m128 yes, __m128 no) {
				return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
			};
			alignas(16) float enter[2][4], exit[2][4];
			for (int h = 0; h < 2; ++h) {
				const __m128 t1 = _mm_div_ps(_mm_sub_ps(_mm_load_ps(c.m_min[h]), o), div);
				const __m128 t2 = _mm_div_ps(_mm_sub_ps(_mm_load_ps(c.m_max[h]), o), div);
				_mm_store_ps(enter[h], pick(back, t2, t1));
				_mm_store_ps(exit[h], pick(back, t1, t2));
			}
			// Lane l of quad q is octant 4q + l: x half l & 1, y half l >> 1, z half q.
			auto lanes = [](const float (&v)[2][4], int i, int q) {
				if (i == 0)
					return _mm_setr_ps(v[0][0], v[1][0], v[0][0], v[1][0]);
				if (i == 1)
					return _mm_setr_ps(v[0][1], v[0][1], v[1][1], v[1][1]);
				return _mm_set1_ps(v[q][2]);
			};
			const __m128 zero = _mm_setzero_ps(), limit = _mm_set1_ps(t);
			if (!flat[0] && !flat[1] && !flat[2]) {
				// The x and y halves are the same in both quads: [x0 x1 x0 x1]
				// and [y0 y0 y1 y1] from the halves' rows, z broadcast per quad.
				const __m128 e0 = _mm_load_ps(enter[0]), e1 = _mm_load_ps(enter[1]);
				const __m128 x0 = _mm_load_ps(exit[0]), x1 = _mm_load_ps(exit[1]);
				const __m128 eLow = _mm_unpacklo_ps(e0, e1), xLow = _mm_unpacklo_ps(x0, x1);
				const __m128 loXY = _mm_max_ps(_mm_shuffle_ps(eLow, eLow, _MM_SHUFFLE(3, 3, 2, 2)),
					_mm_max_ps(_mm_shuffle_ps(eLow, eLow, _MM_SHUFFLE(1, 0, 1, 0)), _mm_set1_ps(-kInf)));
				const __m128 hiXY = _mm_min_ps(_mm_shuffle_ps(xLow, xLow, _MM_SHUFFLE(3, 3, 2, 2)),
					_mm_min_ps(_mm_shuffle_ps(xLow, xLow, _MM_SHUFFLE(1, 0, 1, 0)), _mm_set1_ps(kInf)));
				const __m128 lo0 = _mm_max_ps(_mm_shuffle_ps(e0, e0, _MM_SHUFFLE(2, 2, 2, 2)), loXY);
				const __m128 lo1 = _mm_max_ps(_mm_shuffle_ps(e1, e1, _MM_SHUFFLE(2, 2, 2, 2)), loXY);
				const __m128 hi0 = _mm_min_ps(_mm_shuffle_ps(x0, x0, _MM_SHUFFLE(2, 2, 2, 2)), hiXY);
				const __m128 hi1 = _mm_min_ps(_mm_shuffle_ps(x1, x1, _MM_SHUFFLE(2, 2, 2, 2)), hiXY);
				const int low = _mm_movemask_ps(_mm_cmple_ps(_mm_max_ps(zero, lo0), _mm_min_ps(limit, hi0)));
				const int high = _mm_movemask_ps(_mm_cmple_ps(_mm_max_ps(zero, lo1), _mm_min_ps(limit, hi1)));
				return uint32_t(low | high << 4) & octants;
			}
			uint32_t kept = 0;
			for (int q = 0; q < 2; ++q) {
				if (!(octants >> 4 * q & 0xF))
					continue;
				__m128 lo = _mm_set1_ps(-kInf), hi = _mm_set1_ps(kInf);
				__m128 inside = _mm_castsi128_ps(_mm_set1_epi32(-1));
				for (int i = 0; i < 3; ++i) {
					if (flat[i]) {
						// Not outside: neither o < min nor o > max.
						const __m128 p = _mm_set1_ps(hot.origin[i]);
						inside = _mm_and_ps(inside,
							_mm_and_ps(_mm_cmpnlt_ps(p, lanes(c.m_min, i, q)), _mm_cmpngt_ps(p, lanes(c.m_max, i, q))));
						continue;
					}
					lo = _mm_max_ps(lanes(enter, i, q), lo);
					hi = _mm_min_ps(lanes(exit, i, q), hi);
				}
				const __m128 ok = _mm_cmple_ps(_mm_max_ps(zero, lo), _mm_min_ps(limit, hi));
				kept |= uint32_t(_mm_movemask_ps(_mm_and_ps(inside, ok))) << 4 * q;
			}
			return kept & octants;
		}
#endif
		uint32_t kept = 0;
		for (uint32_t left = octants; left; left &= left - 1) {
			const int o = __builtin_ctz(left);
			kept |= uint32_t(KeepsCell(index, c.Cell(o), t)) << o;
		}
		return kept;
	}

	// A cell whose candidates are filtered: its list, then its children, each
	// child's set made as Filter would make it from this one when the walk
	// comes to it. The children each candidate is kept in are worked out
	// once at its limit here; a candidate whose limit a hit has moved since
	// is tested again at the new one.
	void Visit(const CollisionOctree::Node& node, const AABB& box, const QueryCandidates& candidates, size_t level)
	{
		// A list whose union of masks fails the query's masks holds no entry
		// that passes them.
		if (node.m_list.m_first && Passes(node.m_list.m_union, m_query.m_maskAll, m_query.m_maskAny)) {
			// The chunk and its bounds load while the shapes are filtered.
			PrefetchChunk(node.m_list.m_first);
			// Shapes that finish in the list leave the children's filter.
			Filter(candidates, node.m_content, m_reaching);
			if (!m_reaching.m_states.empty())
				WalkNodeColliders(node, m_reaching);
		}
		if (!node.m_children)
			return;
		Halves cells;
		Split(box, candidates.m_union, cells);
		uint32_t children = 0;
		for (uint32_t kids = node.m_children & cells.m_meets; kids; kids &= kids - 1)
			children |= uint32_t(node.m_kids[__builtin_ctz(kids)] != nullptr) << __builtin_ctz(kids);
		if (!children)
			return;
		// Each candidate's octants and swept bounds at its limit now, and the
		// candidates of each octant in their order.
		auto& kept = m_kept[level];
		kept.clear();
		kept.reserve(candidates.m_states.size());
		uint32_t counts[8] = {};
		const int32_t* indices = candidates.m_states.data();
		const size_t n = candidates.m_states.size();
		for (size_t k = 0; k < n; ++k) {
			const int32_t index = indices[k];
			// The records of a cell's candidates lie apart in state order.
			if (k + kPrefetchAhead < n)
				__builtin_prefetch(&m_hot[size_t(indices[k + kPrefetchAhead])]);
			const float t = m_hot[size_t(index)].limit;
			const uint32_t octants = t < 0 ? 0 : KeptOctants(index, cells, children, t);
			kept.push_back({t, octants, octants ? Swept(index, t) : AABB{}});
			for (uint32_t left = octants; left; left &= left - 1)
				++counts[__builtin_ctz(left)];
		}
		uint32_t starts[9] = {};
		for (int o = 0; o < 8; ++o)
			starts[o + 1] = starts[o] + counts[o];
		auto& order = m_order[level];
		order.resize(starts[8]);
		{
			uint32_t at[8];
			std::copy(starts, starts + 8, at);
			for (size_t k = 0; k < kept.size(); ++k)
				for (uint32_t left = kept[k].octants; left; left &= left - 1)
					order[at[__builtin_ctz(left)]++] = uint32_t(k);
		}
		const uint64_t moves = m_limitMoves;
		QueryCandidates& out = m_levels[level + 1];
		for (; children; children &= children - 1) {
			const int o = __builtin_ctz(children);
			out.m_states.clear();
			out.m_union = AABB{};
			if (m_limitMoves == moves) {
				// No limit has moved but to a finish: the octant's candidates
				// are the ones kept there, less those finished since (the
				// others' limits are the ones they were kept at).
				for (uint32_t j = starts[o]; j < starts[o + 1]; ++j) {
					const uint32_t k = order[j];
					const int32_t index = candidates.m_states[k];
					if (m_finished[size_t(index) / 64] >> (size_t(index) % 64) & 1)
						continue;
					out.m_states.push_back(index);
					Extend(out.m_union, kept[k].swept);
				}
			} else {
				for (size_t k = 0; k < candidates.m_states.size(); ++k) {
					const int32_t index = candidates.m_states[k];
					const float t = m_hot[size_t(index)].limit;
					if (t < 0)
						continue;
					const bool keep = t == kept[k].at ? (kept[k].octants >> o & 1) != 0
													   : (KeptOctants(index, cells, 1u << o, t) != 0);
					if (keep) {
						out.m_states.push_back(index);
						Extend(out.m_union, Swept(index, t));
					}
				}
			}
			if (!out.m_states.empty())
				Visit(*node.m_kids[o], GetChildBox(box, o), out, level + 1);
		}
	}

	// false when no candidate is left.
	bool WalkNodeColliders(const CollisionOctree::Node& node, QueryCandidates& candidates)
	{
		const uint32_t all = m_query.m_maskAll, any = m_query.m_maskAny;
		ColliderBox unionBox;
		unionBox.m_box = candidates.m_union;
		auto& active = candidates.m_states;
		bool finished = AnyFinished(active);
		for (uint32_t ref = node.m_list.m_first; ref;) {
			const CollisionOctree::Chunk* chunk = ChunkAt(ref);
			if (chunk->m_rest.m_first)
				PrefetchChunk(chunk->m_rest.m_first);
			uint32_t lanes = 0;
			for (int i = 0; i < CollisionOctree::kSlots; ++i)
				lanes |= uint32_t(chunk->m_entries[i] && Passes(chunk->m_masks[i], all, any)) << i;
			// The entries whose bounds some shape may meet; the others would
			// find no contact, so their colliders stay unread. While a
			// finished shape waits in the list every entry is visited, so
			// that it leaves the list where it always did: the order of the
			// shapes left decides which of two shapes sharing a hit writes
			// it last.
			uint32_t met = 0;
			if (lanes) {
				const CollisionOctree::EntryBounds& bounds = *CollisionOctree::BoundsOf(chunk);
				for (size_t k = 0; k < active.size(); ++k) {
					const int32_t index = active[k];
					if (k + kPrefetchAhead < active.size()) {
						__builtin_prefetch(&m_rays[size_t(active[k + kPrefetchAhead])]);
						__builtin_prefetch(&m_hot[size_t(active[k + kPrefetchAhead])]);
					}
					m_met[size_t(index)] = m_rays[size_t(index)].LanesMet(bounds, m_hot[size_t(index)].limit);
					met |= m_met[size_t(index)];
				}
			}
			for (; lanes; lanes &= lanes - 1) {
				const int i = __builtin_ctz(lanes);
				if (!(met >> i & 1) && !finished)
					continue;
				const Collider& collider = *ObjectArena::FromOffset<Collider>(chunk->m_entries[i]);
				if (active.size() > 1 && !CollidersOverlap(collider, unionBox))
					continue;
				for (size_t k = active.size(); k-- > 0;) {
					const int32_t index = active[k];
					bool drop = m_hot[size_t(index)].limit < 0;
					if (!drop && (m_met[size_t(index)] >> i & 1)) {
						drop = !TestCollider(m_query, m_states[size_t(index)], collider);
						Refresh(index);
					}
					if (drop) {
						active[k] = active.back();
						active.pop_back();
					}
				}
				if (active.empty())
					return false;
				finished = AnyFinished(active);
			}
			if (!Passes(chunk->m_rest.m_union, all, any))
				break;
			ref = chunk->m_rest.m_first;
		}
		return true;
	}

	bool AnyFinished(const MOR::fat_vector<int32_t, 64>& active)
	{
		for (int32_t index : active)
			if (m_hot[size_t(index)].limit < 0)
				return true;
		return false;
	}

	const CollisionOctree& m_octree;
	CollisionQuery& m_query;
	States m_states;
	MOR::fat_vector<EntryRay, 16> m_rays;  // by state
	MOR::fat_vector<uint32_t, 16> m_met;   // by state: LanesMet of the chunk in hand
	MOR::fat_vector<Hot, 16> m_hot;        // by state
	QueryCandidates m_levels[kLevels];     // by level, the root's parent first
	// By level: for each candidate of the cell in hand, the limit its
	// children were decided at and the octants it is kept in.
	struct Kept {
		float at;
		uint32_t octants;
		AABB swept; // at that limit, when kept in any
	};
	MOR::fat_vector<Kept, 16> m_kept[kLevels];
	MOR::fat_vector<uint32_t, 64> m_order[kLevels]; // the candidates kept in each octant, octant by octant
	uint64_t m_limitMoves = 0;                     // SetLimit's count
	MOR::fat_vector<uint64_t, 4> m_finished;       // bit by state: its limit is below 0
	QueryCandidates m_reaching;            // of the cell whose list is walked
};

void SortHits(CollisionQuery& query, size_t from)
{
	auto begin = query.m_hits.begin() + ptrdiff_t(from);
	if (query.m_flags & cqfSorted)
		std::stable_sort(begin, query.m_hits.end(), [](const auto& a, const auto& b) {
			return a.shape != b.shape ? a.shape < b.shape : a.t < b.t;
		});
	else
		std::stable_sort(begin, query.m_hits.end(), [](const auto& a, const auto& b) { return a.shape < b.shape; });
}

} // namespace

bool CollisionWorld::Collide(CollisionQuery& query)
{
	MOR::SharedLock lock(m_lock);
	const size_t from = query.m_hits.size();
	{
		QueryRun run(m_octree, query);
		run.Run();
	}
	SortHits(query, from);
	return !query.m_hits.empty();
}

bool CollisionWorld::Collide(CollisionQuery& query, std::vector<ResolvedHit>& resolved)
{
	MOR::SharedLock lock(m_lock);
	const bool any = Collide(query);
	resolved.clear();
	ResolveHits(query, resolved);
	return any;
}

void CollisionWorld::ResolveHits(const CollisionQuery& query, std::vector<ResolvedHit>& resolved)
{
	resolved.reserve(resolved.size() + query.m_hits.size());
	for (int i = 0; i < int(query.m_hits.size()); ++i) {
		const CollisionQuery::Hit& hit = query.m_hits[size_t(i)];
		const CollisionQuery::Shape& shape = query.m_shapes[hit.shape];
		ResolvedHit& out = resolved.emplace_back();
		out.point = shape.desc.centre + shape.sweep * hit.t;
		if (!hit.collider)
			continue;
		hit.collider->GetHitNormal(out.normal, query, i);
		out.owner = HandleRegistry::Instance().Acquire(hit.collider->GetOwner());
		out.entry = ColliderComponent::IndexOf(hit.collider);
	}
}

// --- Segments ------------------------------------------------------------------------------

int CollideSegmentList(const MOR::Point* points, int count, MOR::Point* out, CollisionQuery& query,
	GameObject** objects, int base)
{
	const int segments = std::max(count, 0) / 2;
	const size_t first = query.m_shapes.size();
	for (int i = 0; i < segments; ++i) {
		const MOR::Point& a = points[2 * i];
		const MOR::Point& b = points[2 * i + 1];
		query.m_shapes.push_back({});
		CollisionQuery::Shape& shape = query.m_shapes.back();
		shape.desc.kind = ckPoint;
		shape.desc.centre = glm::vec3(a.x, a.y, a.z) * 0.001f;
		// Differences in 64 bits: points may lie anywhere in the 32-bit range.
		shape.sweep = glm::vec3(float(int64_t(b.x) - a.x), float(int64_t(b.y) - a.y), float(int64_t(b.z) - a.z)) * 0.001f;
		out[i] = ptInvalidPos;
	}
	CollideWorld(query);
	if (objects)
		for (int i = 0; i < segments; ++i)
			objects[base + i] = nullptr;
	const MOR::StrID terrain = TerrainCollisionClassName();
	for (const CollisionQuery::Hit& hit : query.m_hits) {
		const size_t s = hit.shape - first;
		// A query that keeps several hits per segment (no cqfSingleResult)
		// lists them by t: the segment's first one is its hit.
		if (hit.shape < first || s >= size_t(segments) || !(out[s] == ptInvalidPos))
			continue;
		const CollisionQuery::Shape& shape = query.m_shapes[hit.shape];
		const glm::vec3 p = (shape.desc.centre + shape.sweep * hit.t) * 1000.0f + 0.1f;
		out[s] = {int32_t(p.x), int32_t(p.y), int32_t(p.z)};
		if (objects) {
			GameObject* owner = hit.collider ? hit.collider->GetOwner() : nullptr;
			objects[base + int(s)] = owner && !IsOfClass(owner, terrain) ? owner : nullptr;
		}
	}
	return int(query.m_hits.size());
}

int CollideSegmentsObjects(const MOR::Point* points, int count, MOR::Point* out, uint32_t flags, GameObject** objects,
	uint32_t maskAny)
{
	CollisionQuery query;
	query.m_flags = flags;
	query.m_maskAny = maskAny;
	return CollideSegmentList(points, count, out, query, objects, 0);
}

} // namespace VEX
