// Entities: the shared definitions of what a kind of game object looks like
// and how it occupies space.
//
// An entity has named states (each with a mesh, levels of detail, an
// animation, a bounding sphere and box, a step motion and a range of spots),
// meshes with their colliders and typed surfaces, spots (attachment points
// that index the shared spot tables), animation masks and up to three parent
// entities whose states it inherits. The classes below are the one in-memory
// form of an entity: the binary entity file (geEntityFile.cpp) and the XML
// definitions both fill these records and nothing else holds entity state.
// Lengths are integer world units (1000 a metre) unless said otherwise;
// collider descriptions are in float metres.
//
// The process-wide tables (EntityTables) give entities, state names and spot
// types their ids: a global state index means the same state name in every
// entity, index 0 is always "idle"; spot type ids are kSpotTypeBase + the
// index of the spot name in the spot-type table, type 0 being "Origin".
// Scripts see the ids in the global tables "EntityStates" and "EntitySpots".
//
// Inheritance encodings:
//   state map entry v of a global state index: v > 0 own state v - 1, 0 none,
//     v < 0 the state of parent slot -v - 1;
//   spot and animation-mask indices of parent slot s travel as
//     (s + 1) * kInheritedIndexStep + the parent's own index.
//
// Nothing here locks: the tables and entities change only while entities are
// loaded, reloaded or cleared under the game lock, and nothing may query them
// meanwhile.
#pragma once
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "MOR/core/crStrID.h"
#include "MOR/math/crMatrix.h"
#include "MOR/math/crPoint.h"
#include "MOR/memory/crObjectPool.h"
#include "MOR/streams/crBlock.h"
#include "MOR/streams/crPersist.h"
#include "MOR/tasks/crFunctionRef.h"
#include "VEX/collision/geCollision.h"
#include "VEX/entities/geEntityPersist.h"
#include "VEX/entities/luaEntity.h"

struct lua_State;

namespace VEX {

// Own spot and mask indices stay below this; see the encodings above.
inline constexpr int32_t kInheritedIndexStep = 16000;
inline constexpr int32_t kMaxParents = 3;
// Surface types 0 .. kNumSurfaceTypes - 1: 0 "collision", 2 "walk",
// 3 "blockpass", 4 "height", 5 "hex_shape", 6 "build", 7 "selection",
// 8 "terrain_hole", 9 "terrain", 10 "road" (1 has no name).
inline constexpr int32_t kNumSurfaceTypes = 11;
// The collision-mask bit of colliders that count for boxes and radii.
inline constexpr uint32_t kBoxColliderBit = 2;
// An Attach's matrix index when the spot has no matrix.
inline constexpr uint32_t kNoSpotMatrix = 0x3FFFFF;
// State names of entity files are found by index; this one names any index
// without a name.
inline constexpr char kInvalidStateName[] = "--invalid state--";

// The key of a mesh's transformed collider list: slopes in per mille, the
// mirroring and a packed clip plane (0: none). All zero is the untransformed
// list. Plane bits: 0-15 normal x and 16-31 normal y as int16 times 32767,
// 32-61 the offset negated times 32767 (signed 30 bits), 62 set when the
// normal's z is negative, 63 set.
struct ColliderKey {
	int16_t slopeX = 0, slopeY = 0;
	uint8_t mirrored = 0;
	uint64_t plane = 0;

	friend bool operator==(const ColliderKey&, const ColliderKey&) = default;
	bool IsUntransformed() const { return slopeX == 0 && slopeY == 0 && mirrored == 0 && plane == 0; }
	// xxHash64 over the 13 meaningful bytes in field order.
	uint64_t Hash() const;
	// The clip plane in metres; false when the key has none (bit 63 clear,
	// normal near zero or offset not finite).
	bool DecodePlane(Plane& out) const;
};

struct ColliderKeyHash {
	size_t operator()(const ColliderKey& key) const { return size_t(key.Hash()); }
};

// One cached spot transform of a (entity, state, spot): the transform at the
// state's start, and for a moving spot the change to its end over duration
// ms. Positions that do not fit 16 bits are stored scaled.
struct SpotTransformCache {
	int16_t m_pos[3];
	int16_t m_axis[3];
	int16_t m_angle;     // minutes of arc
	uint16_t m_scale;    // 0: positions as they are, else pos * m_scale / 4096
	uint16_t m_duration; // ms; 0: the transform is constant
	int16_t m_posDelta[3];
	int16_t m_axisDelta[3];
	int16_t m_angleDelta;
};
static_assert(sizeof(SpotTransformCache) == 32);

// An entity's index of its cached spot transforms: open addressing with
// linear probing, load at most 1/2, the home slot from FNV-1a over the key's
// four bytes, scrambled and cut to the top bits.
class SpotCacheMap {
public:
	const uint32_t* Find(int32_t key) const
	{
		if (m_count == 0)
			return nullptr;
		for (size_t i = Home(key);; i = (i + 1) & (m_slots.size() - 1)) {
			if (!m_slots[i].used)
				return nullptr;
			if (m_slots[i].key == key)
				return &m_slots[i].value;
		}
	}
	void Set(int32_t key, uint32_t value)
	{
		if ((m_count + 1) * 2 > m_slots.size()) {
			std::vector<Slot> old = std::exchange(m_slots, std::vector<Slot>(m_slots.empty() ? 16 : m_slots.size() * 2));
			m_count = 0;
			for (const Slot& slot : old)
				if (slot.used)
					Set(slot.key, slot.value);
		}
		size_t i = Home(key);
		while (m_slots[i].used && m_slots[i].key != key)
			i = (i + 1) & (m_slots.size() - 1);
		m_count += !m_slots[i].used;
		m_slots[i] = {key, value, true};
	}
	size_t Size() const { return m_count; }
	// Marks every entry empty, keeping the slots.
	void Clear()
	{
		for (Slot& slot : m_slots)
			slot.used = false;
		m_count = 0;
	}

private:
	struct Slot {
		int32_t key = 0;
		uint32_t value = 0;
		bool used = false;
	};
	size_t Home(int32_t key) const
	{
		uint64_t h = 0xcbf29ce484222325ull;
		for (int i = 0; i < 4; ++i)
			h = (h ^ ((uint32_t(key) >> (8 * i)) & 0xFF)) * 0x100000001b3ull;
		h *= 0x22bfeb334b90d7afull;
		return size_t(h >> (64 - std::countr_zero(m_slots.size())));
	}

	std::vector<Slot> m_slots;
	size_t m_count = 0;
};

class Entity : public MOR::IPersistent, public MOR::LocalPoolAllocated<MOR::PoolTag("ent"), 8> {
public:
	static constexpr uint32_t PersistID = MOR::FourCC("entt");

	// One collider of a mesh. A mesh description (kind 5) holds a reference
	// on its triangle tree, which copies share and the last one releases.
	class ColliderData final : public MOR::IPersistent {
	public:
		static constexpr uint32_t PersistID = MOR::FourCC("cold");

		ColliderData() = default;
		ColliderData(const ColliderData& other);
		ColliderData(ColliderData&& other) noexcept;
		ColliderData& operator=(ColliderData other) noexcept;
		~ColliderData() override { m_desc.ReleaseTree(); }

		const char* Persist(MOR::PersistWriteStream& stream) override;
		const char* Persist(MOR::PersistReadStream& stream) override;
		uint32_t GetPersistID() const override { return PersistID; }

		// Low 32 bits of xxHash64 over the shape fields of the kind (for a
		// mesh or height field the tree's identity, centre, scale and
		// rotation).
		uint32_t Hash() const;
		bool IsBoxCollider() const { return (m_mask & kBoxColliderBit) != 0; }

		// Hands the callback the triangles that stand for the shape of d
		// (corners in world metres; esStop stops) when the shape touches
		// box: a box's twelve faces, a sphere's two tessellated hemispheres,
		// a capsule's caps and side, every triangle of a mesh, the cells of
		// a height field under box. 1 when the enumeration ran to its end or
		// the shape misses box, 0 when the callback stopped it.
		static int IntersectBox(const ColliderDesc& d, TriangleCallback callback, const AABB& box);

		ColliderDesc m_desc;
		uint32_t m_mask = 0;       // collision mask (ECollisionMask bits)
		uint8_t m_fromSurface = 0; // 1: made from the mesh's "collision" surface
	};
	using ColliderList = std::vector<ColliderData>;

	// A spot: indices into the shared spot tables (EntityTables).
	class Attach final : public MOR::IPersistent {
	public:
		static constexpr uint32_t PersistID = MOR::FourCC("ntat");

		const char* Persist(MOR::PersistWriteStream& stream) override;
		const char* Persist(MOR::PersistReadStream& stream) override;
		uint32_t GetPersistID() const override { return PersistID; }

		uint32_t Scale() const { return m_scaleMatrix & 0x3FF; }      // percent
		uint32_t MatrixIndex() const { return m_scaleMatrix >> 10; } // kNoSpotMatrix: none

		uint16_t m_note = 0;       // spot notes
		uint16_t m_name = 0;       // spot names; 0, the empty name, marks an absent spot
		uint16_t m_bone = 0;       // bones; 0: fixed to the mesh
		uint16_t m_static = 0xFFFF; // a bone spot's fixed "<name>static" spot
		uint16_t m_angle = 0;      // minutes of arc, fixed spots
		uint16_t m_offset = 0;     // spot offsets, fixed spots
		int32_t m_axis = 0;        // spot axes
		uint32_t m_scaleMatrix = uint32_t(-1024); // scale percent (10 bits), matrix index above
	};

	// What the renderer builds of a state: its meshes, skeleton and
	// animation (BT::StateRenderData).
	class StateRenderData {
	public:
		virtual ~StateRenderData() = default;
	};
	// Owns a state record's render data. A copied record starts without: the
	// renderer builds render data per record.
	class RenderDataSlot {
	public:
		RenderDataSlot() = default;
		RenderDataSlot(const RenderDataSlot&) {}
		RenderDataSlot(RenderDataSlot&&) noexcept = default;
		RenderDataSlot& operator=(const RenderDataSlot& other)
		{
			if (this != &other)
				m_data.reset();
			return *this;
		}
		RenderDataSlot& operator=(RenderDataSlot&&) noexcept = default;

		StateRenderData* Get() const { return m_data.get(); }
		void Reset(StateRenderData* data = nullptr) { m_data.reset(data); }

	private:
		std::unique_ptr<StateRenderData> m_data;
	};

	class State final : public MOR::IPersistent {
	public:
		static constexpr uint32_t PersistID = MOR::FourCC("ntst");

		class LOD final : public MOR::IPersistent {
		public:
			static constexpr uint32_t PersistID = MOR::FourCC("elod");

			const char* Persist(MOR::PersistWriteStream& stream) override;
			const char* Persist(MOR::PersistReadStream& stream) override;
			uint32_t GetPersistID() const override { return PersistID; }

			std::string m_mesh;     // mesh file path
			std::string m_material; // material file path
			int32_t m_distance = 0;
			int32_t m_idx = 0;
		};

		const char* Persist(MOR::PersistWriteStream& stream) override;
		const char* Persist(MOR::PersistReadStream& stream) override;
		uint32_t GetPersistID() const override { return PersistID; }

		int32_t NumSpots() const { return int32_t(m_spotEnd) - int32_t(m_spotBegin); }

		uint8_t m_mesh = 0; // index into the entity's meshes
		MOR::StrID m_name;
		MOR::StrID m_meshName;
		std::vector<LOD> m_lods;
		std::string m_anim;            // animation file path
		int32_t m_animMetaIdx = -1000; // cache; -1000: not looked up yet
		int32_t m_stepLength = -1;
		MOR::Point m_stepVector;
		int32_t m_stepAngle = 0;
		MOR::Point m_stepAxis; // z >= 0
		// Per spot type the spot range, first index in the low 16 bits, end
		// in the high 16; empty unless the state has two or more spots.
		std::vector<uint32_t> m_spotRanges;
		uint16_t m_spotBegin = 0, m_spotEnd = 0; // the state's spots in the entity's
		int32_t m_singleSpotType = -1;           // the one spot's type index, or -1
		int32_t m_singleSpotIdx = -1000;
		int32_t m_duration = 0; // ms
		int32_t m_speed = 1000; // per mille
		MOR::Point m_bsphereCenter;
		int32_t m_bsphereRadius = 0;
		MOR::Box m_box;
		int32_t m_boxSizeX = 0, m_boxSizeY = 0;
		int32_t m_compensation = 0; // 0 none, 1 step length > 0, 2 "VDA"
		uint8_t m_looping = 0;
		int32_t m_stepScale = 100; // percent
		// Built on demand by the renderer, also from const queries.
		mutable RenderDataSlot m_renderData;
		// The four wind parameters, kept from definition to file and back and
		// set by the scripts; the renderer gives them their meaning.
		std::array<int32_t, 4> m_windParams{800, 1000, 1000, -1};
	};

	// One distinct mesh description used by the entity's states.
	class Mesh final : public MOR::IPersistent {
	public:
		static constexpr uint32_t PersistID = MOR::FourCC("emsh");

		const char* Persist(MOR::PersistWriteStream& stream) override;
		const char* Persist(MOR::PersistReadStream& stream) override;
		uint32_t GetPersistID() const override { return PersistID; }

		// The untransformed colliders, or null when there are none.
		const ColliderList* GetColliders() const { return m_colliders.empty() ? nullptr : &m_colliders; }
		bool HasBoxCollider() const { return HasColliderFlags(kBoxColliderBit); }
		// Whether an untransformed collider's mask meets mask.
		bool HasColliderFlags(uint32_t mask) const;

		// Adds the collider of a collider element (lengths in file
		// centimetres). Null, or the error of a mesh that has too many
		// vertices for its tree.
		const char* AddColliderFromDefinition(const EntityPersist::ColliderDef& c);
		// Adds a triangle-mesh collider over vertices in metres; treeFlags -1
		// lets the tree work out its topology flags.
		const char* AddMeshCollider(std::span<const glm::vec3> vertices, std::span<const uint16_t> indices,
			uint32_t mask, uint8_t fromSurface, int32_t treeFlags);
		// Adds the collider of the mesh's surfaces of a type (linking does it
		// for "collision"): its box, or the sphere of its radius when that is
		// smaller, when the surfaces are the faces of the mesh box of an
		// 8-vertex entity; else a mesh of the surface triangles.
		const char* AddSurfaceCollider(const Entity& entity, int32_t type, uint32_t mask);
		// Keeps only the untransformed list.
		void DropTransformedColliders() { m_transformed.clear(); }
		// Appends a collider to the untransformed list and adds its hash.
		void AddCollider(ColliderData&& collider);

		MOR::StrID m_name;
		uint16_t m_firstSurface = 0, m_numSurfaces = 0; // the entity's surface records
		// Of the surface vertices, max exclusive.
		MOR::Box m_box{{0, 0, MOR::nInvalidZ}, {0, 0, MOR::nInvalidZ}};
		int32_t m_radius = 0;
		uint32_t m_surfaceTypes = 0; // bit t: surfaces of type t
		std::array<uint32_t, kNumSurfaceTypes> m_surfaceHash{};
		ColliderList m_colliders; // the untransformed list
		// Transformed copies, made on demand by GetStateColliders.
		std::unordered_map<ColliderKey, ColliderList, ColliderKeyHash> m_transformed;
		uint32_t m_colliderHash = 0; // wrapping sum of the colliders' hashes
	};

	// Surface record: a run of triangles of one type; 9 bytes in files.
	struct __attribute__((packed)) Surface {
		uint8_t m_type = 0;
		uint16_t m_firstTriangle = 0; // in triangles of the entity's index list
		uint16_t m_numTriangles = 0;
		// "collision": the collision mask; "blockpass": its number;
		// "terrain": the terrain type index; else 0.
		uint32_t m_value = 0;
	};
	static_assert(sizeof(Surface) == 9);

	struct BoneWeight {
		MOR::StrID m_bone;
		float m_weight = 0; // 0 .. 1
	};
	struct AnimMask {
		MOR::StrID m_name;
		std::vector<BoneWeight> m_bones;
	};

	struct Parent {
		Entity* m_entity = nullptr; // not owned
		// The own state whose name begins with "_" and whose mesh is the
		// slot's: an element of m_states for a built entity, a separate
		// object owned by the entity (m_detachedStates) for one read.
		State* m_meshState = nullptr;
		std::string m_parentName;
	};

	// Facts the renderer writes when it builds the states' render data;
	// zero until then, not persisted.
	struct RenderFacts {
		int32_t m_colorizationMaterials = 0;
		uint8_t m_animated = 0;
		int32_t m_deposition = 0;
		int32_t m_terrainDistortion = 0;
		uint8_t m_optionBit5 = 0; // some material of the entity has option bit 5
		uint8_t m_optionBit6 = 0; // some material of the entity has option bit 6
	};

	Entity();
	~Entity() override;
	Entity(const Entity&) = delete;
	Entity& operator=(const Entity&) = delete;

	const char* Persist(MOR::PersistWriteStream& stream) override;
	const char* Persist(MOR::PersistReadStream& stream) override;
	uint32_t GetPersistID() const override { return PersistID; }

	// --- States ----------------------------------------------------------------------
	// The state of a global index, own or inherited; null when absent. With
	// useOwn an own state that overrides an inherited one is taken (the
	// override map, built by finalisation), at every level.
	State* GetState(int32_t stateIdx, bool useOwn) const;
	bool HasStateIdx(int32_t stateIdx) const;
	// Destroys the render data of state -1 and of every state the entity
	// has (resolved and own records), so the renderer builds it anew.
	void ReleaseRenderData() const;
	int32_t GetStateNumLods(int32_t stateIdx) const;
	// 1-based index of the state's animation metadata, 0 when none, -1 for
	// an absent state; cached in the state.
	int32_t GetStateAnimMetadataIdx(int32_t stateIdx) const;
	// Builds m_ownStateMap, parents first; nothing without parents, without a
	// state map or when built already.
	void BuildOwnStateMap();

	// --- Step motion -----------------------------------------------------------------
	// Times are milliseconds of animation time. The displacement of the
	// state's root motion from startTime over duration (wrapping for looping
	// states; duration < 0: the whole step vector), y negated when mirrored,
	// turned by angle and scaled by scalePercent x the state's step scale.
	// (0, 0, 0) for an absent state, a zero duration or no compensation.
	MOR::Point CalcStepVector(int32_t stateIdx, int32_t angle, int32_t startTime, int32_t duration,
							  int32_t scalePercent, bool mirrored) const;
	// The animation time the state needs from startTime to carry an object
	// over distance; distance is shortened to what a state that does not loop
	// can cover, and set to 0 when the state has no step.
	int32_t CalcStepTime(int32_t stateIdx, int32_t startTime, int32_t& distance, int32_t scalePercent) const;
	// The state's root motion at a time: linear along the step vector for
	// step-length states; animated states read it from the animation of
	// their render data ((0, 0, 0) without one).
	MOR::Point RootMotionAt(int32_t stateIdx, const State& state, int32_t time) const;

	// --- Spot transforms (geEntitySpots.cpp) -------------------------------------------
	// Game thread only: both share per-thread pose storage and the spot
	// cache.
	//
	// The local position, axis (4096 = unit) and angle (minutes of arc) of
	// each spot at an animation time (ms): from the state's skeleton and
	// animation when its render data has both, else the spot's fixed
	// offset, axis and angle; a missing spot gives (0, 0, 0), (0, 0, 4096),
	// 0 (so do all spots of a state the entity lacks). Any output may be
	// null. False for a negative count or a missing index list.
	bool CalcSpotTransforms(int32_t stateIdx, int32_t time, const int32_t* spots, int32_t count,
		MOR::Point* positions, MOR::Point* axes, int32_t* angles) const;
	// The same for one spot through the spot cache: the transforms at the
	// state's start and end are computed once per (state, spot) and times
	// between are interpolated in integers. False, with the outputs
	// untouched, for a spot that is neither own nor of an existing parent.
	bool GetSpotTransformCached(int32_t stateIdx, int32_t time, int32_t spotIdx, MOR::Point* position,
		MOR::Point* axis, int32_t* angle) const;

	// --- Spots and masks -------------------------------------------------------------
	// The half-open range of the state's spots of a type (see the definition
	// for the -1 and 0 answers).
	void FindSpotRange(int32_t stateIdx, int32_t spotTypeId, int32_t& first, int32_t& end) const;
	// Null for an absent or unnamed spot, or an undecodable index.
	const Attach* GetSpot(int32_t spotIdx) const;
	const AnimMask* GetAnimMask(int32_t maskIdx) const;
	// The first mask of the name (ignoring case), own before inherited; -1.
	int32_t FindAnimMask(const char* name) const;

	// --- Surfaces, colliders and sizes -------------------------------------------------
	// Operations with a state index work on the mesh of GetState(idx, true);
	// an absent state gives 0 or an all-zero box.
	int32_t GetNumSurfaces(int32_t stateIdx, int32_t type) const;
	int32_t CalcSurfacesBox(int32_t stateIdx, MOR::Box& box, int32_t typeMask) const;
	bool StateHasBoxCollider(int32_t stateIdx) const;
	bool TestCollisionMask(uint32_t mask) const;
	// Grows an integer box by every box collider of every mesh.
	void ExtendBoxByColliders(MOR::Box& box) const;
	int32_t CalcStateRadius(int32_t stateIdx) const;
	MOR::Point CalcStateCenter(int32_t stateIdx) const;
	int32_t CalcSurfacesRadius2D(int32_t stateIdx, int32_t typeMask) const;
	int32_t CalcMaxSurfacesRadius2D() const;
	// Calls op(a, b, c, value) with the vertex indices and the record's
	// value of each triangle of a type in the mesh, in stored order, until op
	// answers false; the walk also ends at the first record of the type
	// without triangles. Triangles naming a vertex the entity lacks are left
	// out. False when op ended the walk.
	template <class Op>
	bool ForEachSurfaceTriangle(int32_t meshIdx, int32_t type, Op op) const;
	// Calls fn with the corners (world units, truncated) of each triangle of
	// the state mesh's colliders that stand for its surfaces (box colliders,
	// not those made from the "collision" surfaces themselves), until fn
	// answers false; false then.
	bool ForEachColliderTriangle(int32_t stateIdx,
		MOR::FunctionRef<bool(const MOR::Point&, const MOR::Point&, const MOR::Point&)> fn) const;
	// The state mesh's triangles of a type (0 .. kNumSurfaceTypes - 1) in
	// entity coordinates, in stored order, until fn answers false; for type 0
	// then the collider triangles, even when fn ended the mesh walk.
	using StateSurfaceFn = MOR::FunctionRef<bool(const MOR::Point&, const MOR::Point&, const MOR::Point&)>;
	void EnumStateSurfaces(int32_t stateIdx, int32_t type, StateSurfaceFn fn) const;
	// The mesh's triangles of that walk alone, without the collider ones;
	// false when fn ended it.
	bool EnumStateMeshSurfaces(int32_t stateIdx, int32_t type, StateSurfaceFn fn) const;
	// The outline of the state's surfaces of a type, from the first boundary
	// edge met on, closed by repeating its first point when it closes and
	// turned counter-clockwise, with the xxHash64 of its points (x, y, z
	// int32 each). No boundary: no points and hash 0.
	void CalcSelectionShape(int32_t stateIdx, int32_t type, std::vector<MOR::Point>& points, uint64_t& hash) const;
	// Raises max to the largest squared 2D distance of the state's surface
	// vertices of a type (for type 0 also of its box colliders).
	void CalcSurfacesMaxDist2D2(int32_t stateIdx, int32_t type, uint64_t& max) const;
	// The collider list of the state's mesh for a transform key, made and
	// cached on first use; null when there is none.
	const ColliderList* GetStateColliders(int32_t stateIdx, const ColliderKey& key) const;

	// --- Building from definitions (geEntityBuild.cpp) -------------------------------
	// Fills an empty entity from a definition. failed: a parent is not an
	// entity yet (nothing was built). Otherwise null, or the error that
	// leaves the entity unusable (more meshes, vertices or triangles than
	// the record fields hold).
	const char* BuildFromDefinition(const EntityPersist& definition, bool& failed);
	// The surface records of a new mesh from its description, into the build
	// tables; null or a field-overflow error.
	const char* BuildSurfaces(Mesh& mesh, const EntityPersist::MeshDef& md);
	// m_maxExtent, logging implausible state spheres on the "Entity" channel.
	void CheckStateBounds();
	// The spots of the mesh description shown by st: the range of the first
	// state that showed it, else new spots from nextSpot on.
	const char* BuildSpots(State& st, const EntityPersist::MeshDef& md, size_t& nextSpot);
	// Points each bone spot at the first "<name>static" spot at or after it.
	void LinkStaticSpots();
	// Resolves the parents by name and derives the state map, spot ranges,
	// surfaces box and surface colliders; once only.
	void Link();

	// --- Fields --------------------------------------------------------------------
	MOR::StrID m_name;
	State* m_defaultState = nullptr; // owned (m_detachedStates)
	std::vector<State> m_states;     // own states, then one hidden mesh state per parent
	int32_t m_numOwnStates = 0;
	int32_t m_numStates = 0; // global indices answered, own and inherited
	int32_t m_numParents = 0;
	int32_t m_stateMapSize = 0;
	std::vector<int32_t> m_stateMap;    // empty when the entity needs none
	std::vector<int32_t> m_ownStateMap; // -1 or own state + 1
	std::vector<Attach> m_spots;
	std::vector<AnimMask> m_animMasks;
	MOR::Box m_surfacesBox;
	int32_t m_maxExtent = 0;
	int32_t m_entityWord1 = -1; // carried, not read here
	uint8_t m_entityFlag = 0;   // bit 0: prefab placement may mark by its ground surfaces
	uint8_t m_linked = 0;
	uint8_t m_linkScratch = 0; // cleared by linking
	int32_t m_entityWord2 = -1; // carried, not read here
	int32_t m_surfaceTypes = 0; // bit per surface type present
	std::string m_file;         // the XML file under "Entities/"
	uint8_t m_singleIdleState = 0;
	std::array<Parent, kMaxParents> m_parents;
	mutable RenderFacts m_renderFacts; // also written by const render-data builds
	// Key spot index + state index * kInheritedIndexStep → position in the
	// spot-transform cache (EntityTables).
	mutable SpotCacheMap m_spotCache;
	std::vector<Mesh> m_meshes;
	std::vector<MOR::Point> m_vertices;
	// Three vertex indices a triangle: bytes below 256 indices, else u16
	// (exactly one is filled).
	std::vector<uint8_t> m_indices8;
	std::vector<uint16_t> m_indices16;
	std::vector<Surface> m_surfaces;
	// States kept as objects of their own (m_defaultState, read mesh states).
	std::vector<std::unique_ptr<State>> m_detachedStates;

	size_t NumIndices() const { return m_indices16.empty() ? m_indices8.size() : m_indices16.size(); }
	uint32_t Index(size_t i) const { return m_indices16.empty() ? m_indices8[i] : m_indices16[i]; }
	const Mesh* GetStateMesh(int32_t stateIdx) const;
	// The entity whose meshes the state's mesh index counts in (this one or
	// the parent the state is inherited from), with that index; null for an
	// absent state or a mesh index out of range.
	const Entity* FindStateMeshOwner(int32_t stateIdx, int32_t& meshIdx) const;
};

template <class Op>
bool Entity::ForEachSurfaceTriangle(int32_t meshIdx, int32_t type, Op op) const
{
	if (meshIdx < 0 || size_t(meshIdx) >= m_meshes.size())
		return true;
	const Mesh& mesh = m_meshes[meshIdx];
	const size_t end = std::min<size_t>(size_t(mesh.m_firstSurface) + mesh.m_numSurfaces, m_surfaces.size());
	const size_t numIndices = NumIndices();
	const size_t numVertices = m_vertices.size();
	for (size_t s = mesh.m_firstSurface; s < end; ++s) {
		const Surface& surface = m_surfaces[s];
		if (surface.m_type != type)
			continue;
		if (surface.m_numTriangles == 0)
			return true;
		const uint32_t value = surface.m_value;
		for (size_t t = 0; t < surface.m_numTriangles; ++t) {
			const size_t at = 3 * (size_t(surface.m_firstTriangle) + t);
			if (at + 3 > numIndices)
				return true;
			const uint32_t a = Index(at), b = Index(at + 1), c = Index(at + 2);
			if (a >= numVertices || b >= numVertices || c >= numVertices)
				continue;
			if (!op(a, b, c, value))
				return false;
		}
	}
	return true;
}

// Open addressing with Robin Hood probing keyed by string ids: slot count a
// power of two, load at most 1/2, the home slot from FNV-1a over the id's
// four bytes, scrambled and cut to the top bits. Iteration is slot order,
// which is the order the entity file stores the two maps in.
template <class V>
class StrIDMap {
public:
	struct Slot {
		MOR::StrID key;
		V value{};
		int32_t distance = -1; // from the home slot; -1: empty
	};

	V* Find(MOR::StrID key)
	{
		if (m_count == 0)
			return nullptr;
		for (size_t i = Home(key), d = 0;; i = (i + 1) & Mask(), ++d) {
			const Slot& slot = m_slots[i];
			if (slot.distance < int32_t(d))
				return nullptr;
			if (slot.key == key)
				return &m_slots[i].value;
		}
	}
	const V* Find(MOR::StrID key) const { return const_cast<StrIDMap*>(this)->Find(key); }

	// Stores value under key; the previous value when there was one.
	void Set(MOR::StrID key, V value, V* previous = nullptr, bool* replaced = nullptr)
	{
		if (V* found = Find(key)) {
			if (previous)
				*previous = std::move(*found);
			if (replaced)
				*replaced = true;
			*found = std::move(value);
			return;
		}
		if (replaced)
			*replaced = false;
		if ((m_count + 1) * 2 > m_slots.size())
			Rehash(m_slots.empty() ? 16 : m_slots.size() * 2);
		Place({key, std::move(value), 0});
		++m_count;
	}

	// Every slot empty; the slot count stays.
	void Clear()
	{
		for (Slot& slot : m_slots)
			slot = Slot{};
		m_count = 0;
	}
	size_t Size() const { return m_count; }
	// f(key, value) for each entry in slot order, starting after an empty
	// slot so that no run of entries that wraps past the end is split. Set in
	// this order into a new map, the entries take the same slots, so a map
	// read back from its file writes the same bytes.
	template <class F>
	void ForEach(F f) const
	{
		const size_t start = FirstAfterEmpty();
		for (size_t n = 0; n < m_slots.size(); ++n) {
			const Slot& slot = m_slots[(start + n) & Mask()];
			if (slot.distance >= 0)
				f(slot.key, slot.value);
		}
	}

private:
	size_t Mask() const { return m_slots.size() - 1; }
	// The load of at most 1/2 leaves an empty slot in every map with slots.
	size_t FirstAfterEmpty() const
	{
		for (size_t i = 0; i < m_slots.size(); ++i)
			if (m_slots[i].distance < 0)
				return (i + 1) & Mask();
		return 0;
	}
	size_t Home(MOR::StrID key) const
	{
		uint64_t h = 0xcbf29ce484222325ull;
		for (int i = 0; i < 4; ++i)
			h = (h ^ ((key.m_id >> (8 * i)) & 0xFF)) * 0x100000001b3ull;
		h *= 0x1c2e884e8aa8b3e5ull;
		return size_t(h >> (64 - std::countr_zero(m_slots.size())));
	}
	// Entries of one home stay in the order they were set: a new entry goes
	// after them, and one moved on by a poorer entry goes before them (the
	// run shifts by one), so the same keys set in the same order always make
	// the same slots.
	void Place(Slot entry)
	{
		bool moved = false;
		for (size_t i = Home(entry.key);; i = (i + 1) & Mask(), ++entry.distance) {
			Slot& slot = m_slots[i];
			if (slot.distance < 0) {
				slot = std::move(entry);
				return;
			}
			if (slot.distance < entry.distance || (moved && slot.distance == entry.distance)) {
				std::swap(slot, entry);
				moved = true;
			}
		}
	}
	void Rehash(size_t slots)
	{
		std::vector<Slot> old;
		ForEach([&](MOR::StrID key, const V& value) { old.push_back({key, value, 0}); });
		m_slots.assign(slots, Slot{});
		for (Slot& slot : old)
			Place(std::move(slot));
	}

	std::vector<Slot> m_slots;
	size_t m_count = 0;
};

// The process-wide id tables and the entity registry.
struct EntityTables {
	EntityTables() = default;
	EntityTables(const EntityTables&) = delete;
	EntityTables& operator=(const EntityTables&) = delete;
	EntityTables(EntityTables&&) = default;
	EntityTables& operator=(EntityTables&&) = default;

	StrIDMap<Entity*> m_entities;        // owned
	std::vector<MOR::StrID> m_entityNames; // in the order first added
	std::vector<Entity*> m_replaced;     // superseded, kept alive until ClearEntities
	std::vector<MOR::StrID> m_stateNames; // position = global state index
	StrIDMap<int32_t> m_stateIndex;       // cache of m_stateNames, rebuilt when empty
	StrIDMap<int32_t> m_spotTypes;        // spot name → spot type index
	std::vector<MOR::StrID> m_spotTypeNames;
	int32_t m_spotTypeCount = 0; // bound of valid spot type ids
	MOR::Box m_maxSurfacesBox;
	int32_t m_maxSurfacesRadius = 0;
	int32_t m_maxEntityExtent = 0;
	// Spot tables, each entry once; index 0 of the name tables is the empty
	// name, of the axes (0, 0, 4096), of the offsets (0, 0, 0).
	std::vector<MOR::Matrix4> m_spotMatrices;
	std::vector<MOR::StrID> m_spotNames, m_spotNotes, m_bones;
	std::vector<MOR::Point> m_spotAxes; // length 4096
	std::vector<MOR::Point> m_spotOffsets;
	// The spot transforms cached by the entities' spot caches.
	std::vector<SpotTransformCache> m_spotTransformCache;
	// Mesh file name (no folder) → material path; rebuilt by finalisation.
	std::unordered_map<std::string, std::string> m_meshMaterials;

	// Gives the spot tables their index-0 entries when they have none.
	void EnsureSpotDefaults();
};

EntityTables& GetEntityTables();

// --- Registry --------------------------------------------------------------------------
// FindEntity (luaEntity.h) answers from the entity table.

// Enters entity under name (taking it over). An entity it replaces goes to
// the replaced list and parent slots that pointed to it follow the new one.
void AddEntity(MOR::StrID name, Entity* entity);
// 0 for "idle" at once; -1 for a name without an index.
int32_t StateIdxFromName(MOR::StrID name);
// The name of a global state index; kInvalidStateName for none.
MOR::StrID GetStateName(int32_t stateIdx);
// kSpotTypeBase + index, or -1.
int32_t SpotTypeFromName(MOR::StrID name);
// Destroys every entity, replaced ones too, and empties the entity table,
// the state names, the spot types and the spot-transform cache. The entity
// names, spot tables, maxima, spot-type count and script tables stay.
void ClearEntities();
// Sets every state name (spot type) in the script global table
// "EntityStates" ("EntitySpots") of the main script state; entries are only
// ever added.
void PushEntityStatesTable();
void PushEntitySpotsTable();

// --- The entity file ---------------------------------------------------------------------
inline constexpr uint32_t kEntityFileTag = MOR::FourCC("entm");
inline constexpr uint16_t kEntityFileVersion = 12;
inline constexpr char kEntityFilePath[] = "BinAssets/entities.dat";

// Reads the body of an entity file from a stream opened with kEntityFileTag
// into fresh tables, which replace the registry's only when the whole file
// read: a failed read leaves the registry as it was. Entities already in the
// registry move to the replaced list. Null or the first error text.
const char* ReadEntityTables(MOR::PersistReadStream& stream);
// Writes the body from the registry; null or the first error text.
const char* WriteEntityTables(MOR::PersistWriteStream& stream);

// --- Loading and finalising ----------------------------------------------------------
// Reads an entity file held by block (2 MB buffer, read-ahead); the header's
// error, or the reader's.
const char* LoadEntitiesFromBlock(MOR::RCPtr<MOR::IBlock> block);
// Override state maps of every entity, then the mesh-material table.
void FinalizeEntities();
// The two fallback rows, then every LOD mesh of every answered state.
void BuildMeshMaterialTable();
// The material of a mesh file name, or null.
const std::string* FindMeshMaterial(const std::string& meshFile);
// Reloads the whole registry from an entity file: "File Not Found" or "Path
// Not Found" when it cannot be opened; a file that fails to read leaves the
// registry as it was and gives the reader's error. Then finalises and lets
// the static classes find their entities again.
const char* ReloadEntities(const char* path);
// Start-up: reads kEntityFilePath when it exists (errors go to the "Entity"
// log), then finalises; nothing in editor mode. The caller holds the game
// lock.
void LoadStartupEntities();

// PersistEntitiesToFile(path): writes the registry as an entity file.
int l_PersistEntitiesToFile(lua_State* L);
// ReloadEntities(path): ReloadEntities; the error text, or nothing.
int l_ReloadEntities(lua_State* L);

// --- Building from definitions (geEntityBuild.cpp) -----------------------------------
// Builds each definition whose path is not empty into an entity under its
// name, parents before children, then links every entity and refreshes the
// script tables and the spot-type names. Definitions whose parents never
// become entities (missing, or inheriting from each other) are logged on the
// "Entity" channel, one line each, and left out. Definitions stay the
// caller's.
void AddEntitiesFromDefinitions(const std::vector<EntityPersist*>& definitions);
// Builds one entity and enters it under name, replacing an entity of that
// name (which stays alive until ClearEntities). False when a parent is not
// an entity yet; a definition that cannot be built is logged and dropped
// (true).
bool AddEntityFromDefinition(MOR::StrID name, const EntityPersist& definition);
// Entity file name -> XML file path, in loading order.
using EntityFileMap = std::map<MOR::StrID, std::string, bool (*)(MOR::StrID, MOR::StrID)>;
inline EntityFileMap MakeEntityFileMap() { return EntityFileMap(&LessNameCommonFirst); }
// Reads each file (files that fail to load are left out) and builds them.
void ReloadEntityFiles(const EntityFileMap& files);
// The asynchronous loader's road: builds the definitions a script handed
// over, gives new entities their override maps and rebuilds the mesh
// materials.
void AddAdditionalEntities(const std::vector<EntityPersist*>& definitions);
// Reloads the entity of an XML file, named by the file name up to its first
// '.' (a name that is empty reads nothing), then finalises. The entity of
// that name, or null.
Entity* ReloadEntityFile(const char* path);
// "" when the entity's file lies under "Entities/"; else the file's folder
// with a trailing '/', or "" when it has none. Paths of the definition are
// taken relative to it.
std::string GetEntityFileFolder(const Entity& entity);

// The registry as the script runtime and object model see it.
IEntityModel& GetRegistryEntityModel();

} // namespace VEX
