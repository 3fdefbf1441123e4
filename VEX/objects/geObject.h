// Game object records and the object arena.
//
// Every script game object has a native record: an eight-word header
// followed inline by its component records (geObjectComponents.h). The
// header's component mask fixes which records follow, so an object that
// gains or loses a component is reallocated (GameObject::ChangeComponents).
//
// Game objects, static classes, map chunks, handle records, entities and
// render objects live in one region, the object arena (the object pool), and
// refer to each other by u32 offsets from its base; offset 0 is null, and the
// pool never hands out a block at offset 0.
//
// Records are created, changed, reallocated and destroyed on the game thread
// under the game lock. The frame-building tasks read them without it, which
// is why replaced and destroyed records are freed only by the fourth freeing
// pass after they were queued (geMap.h), and why the render-object link is
// the one header field written atomically.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <vector>

#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "MOR/core/crStrID.h"
#include "MOR/math/crPoint.h"
#include "MOR/memory/crObjectPool.h"
#include "MOR/tasks/crFunctionRef.h"
#include "MOR/tasks/crTask.h"
#include "VEX/objects/geObjectComponents.h"

struct lua_State;

namespace MOR {
struct Quat;
}

namespace VEX {

class CStaticClass;
class Entity;
struct SurfaceLists;
struct SurfaceTargets;

// --- The arena ------------------------------------------------------------------------

namespace ObjectArena {

inline char* Base() { return MOR::ObjectPoolBase(); }
// The offset of a record in the arena; 0 for null.
inline uint32_t ToOffset(const void* p)
{
	return p ? uint32_t(static_cast<const char*>(p) - MOR::ObjectPoolBase()) : 0;
}
// The record at an offset; null for 0.
template <class T>
inline T* FromOffset(uint32_t offset)
{
	return offset ? reinterpret_cast<T*>(MOR::ObjectPoolBase() + offset) : nullptr;
}
// Whether [p, p + size) lies in the arena: the check for addresses that come
// from outside (scripts' tables).
inline bool Contains(const void* p, size_t size) { return MOR::ObjectPoolContains(p, size); }

} // namespace ObjectArena

// --- Flags ------------------------------------------------------------------------------

// Enum flags (u32). Bit 0, without a script name, is the alive bit.
constexpr uint32_t efAlive = 0x1;
constexpr uint32_t efFadeCullVisAfterFCR = 0x2;
constexpr uint32_t efAudible = 0x4;
constexpr uint32_t efVisible = 0x8;
constexpr uint32_t efCameraRepulse = 0x10;
constexpr uint32_t efCameraMakeTransparent = 0x20;
constexpr uint32_t efInclinedSlab = 0x40;
constexpr uint32_t efResting = 0x80;
constexpr uint32_t efBuilding = 0x100;
constexpr uint32_t efUnit = 0x200;
constexpr uint32_t efPathExecObstacle = 0x400;
constexpr uint32_t efDestlock = 0x800;
constexpr uint32_t efPathSlab = 0x1000;
constexpr uint32_t efMarker = 0x2000;
constexpr uint32_t efWalkable = 0x4000;
constexpr uint32_t efHasBillboard = 0x8000;
constexpr uint32_t efShadow = 0x10000;
constexpr uint32_t efSelectable = 0x40000;
constexpr uint32_t efApplyToGrids = 0x80000;
constexpr uint32_t efCollision = 0x100000;
constexpr uint32_t efSunShadow = 0x800000;
constexpr uint32_t efRoot = 0x1000000;
constexpr uint32_t efBakedTerrainDecal = 0x4000000;
constexpr uint32_t efBakedTerrainDecalLarge = 0x8000000;
constexpr uint32_t efFadeCullNever = 0x10000000;
constexpr uint32_t efAffectsConstruction = 0x40000000;
constexpr uint32_t StaticClassEnumFlags = 0xAB01;

// Game flags (u64), by bit.
constexpr uint64_t Gof(int bit) { return uint64_t(1) << bit; }
constexpr uint64_t gofEditorSelection = Gof(0);
constexpr uint64_t gofPropagateState = Gof(1);
constexpr uint64_t gofPermanent = Gof(2);
constexpr uint64_t gofAlwaysRenderable = Gof(3);
constexpr uint64_t gofNightLightsEnabled = Gof(4);
constexpr uint64_t gofRealTimeAnim = Gof(5);
constexpr uint64_t gofDirtyTransform = Gof(6);
constexpr uint64_t gofAnimatedTransform = Gof(7);
constexpr uint64_t gofTerrainColorization = Gof(8);
constexpr uint64_t gofContourOuter = Gof(9);
constexpr uint64_t gofSyncState = Gof(10);
constexpr uint64_t gofAttachedOnGround = Gof(11);
constexpr uint64_t gofWarped = Gof(12);
constexpr uint64_t gofOnSurface = Gof(13);
constexpr uint64_t gofOnRoof = Gof(14);
constexpr uint64_t gofScaleSurfaces = Gof(15);
constexpr uint64_t gofUnderConstruction = Gof(16);
constexpr uint64_t gofSolidShadow = Gof(17);
constexpr uint64_t gofAnimated = Gof(19);
constexpr uint64_t gofDontHideWithRoom = Gof(20);
constexpr uint64_t gofLockedOrientation = Gof(21);
constexpr uint64_t gofWhiteColored = Gof(22);
constexpr uint64_t gofMirrored = Gof(23);
constexpr uint64_t gofDeposition = Gof(24);
constexpr uint64_t gofIsBoneAttach = Gof(25);
constexpr uint64_t gofDirtyVisuals = Gof(27);
constexpr uint64_t gofGameSpecific0 = Gof(29);
constexpr uint64_t gofGameSpecific1 = Gof(30);
constexpr uint64_t gofGameSpecific2 = Gof(31);
constexpr uint64_t gofGameSpecific3 = Gof(32);
constexpr uint64_t gofGameSpecific7 = Gof(33);
constexpr uint64_t gofNoDepthTest = Gof(34);
constexpr uint64_t gofSelectionHierarchyNode = Gof(35);
constexpr uint64_t gofGameSpecific4 = Gof(39);
constexpr uint64_t gofUILReferenced = Gof(40);
constexpr uint64_t gofUILObject = Gof(41);
constexpr uint64_t gofContourInner = Gof(43);
constexpr uint64_t gofDetailedDecal = Gof(44);
constexpr uint64_t gofGameSpecific5 = Gof(45);
constexpr uint64_t gofGameSpecific6 = Gof(46);
constexpr uint64_t gofGenerated = Gof(47);
constexpr uint64_t gofAdjustZ = Gof(48);
constexpr uint64_t gofEditorHighlight = Gof(49);
constexpr uint64_t gofOnTerrain = Gof(50);
constexpr uint64_t gofSyncObject = Gof(51);
constexpr uint64_t gofInheritColorization = Gof(52);
constexpr uint64_t gofAlwaysAudible = Gof(53);
constexpr uint64_t gofDetailClass0 = Gof(54);
constexpr uint64_t gofDetailClass1 = Gof(55);
constexpr uint64_t gofObjectMarking = Gof(56);
constexpr uint64_t gofDecalOpacityAlphaTest = Gof(57);
constexpr uint64_t gofLowerLOD = Gof(58);
constexpr uint64_t gofIgnoreHeightSurfaces = Gof(59);
constexpr uint64_t gofDetailClassMask = gofDetailClass0 | gofDetailClass1;
constexpr uint64_t gofDetailClassDefaultMask = 0;
constexpr uint64_t gofDetailClassOptional = gofDetailClass0;
constexpr uint64_t gofDetailClassEssential = gofDetailClass1;
constexpr uint64_t gofDetailClassEyeCandy = gofDetailClassMask;

// Game flags whose change also marks the transform, or the visuals, dirty.
constexpr uint64_t kGameFlagsDirtyingTransform = 0x4000002A0A800;
constexpr uint64_t kGameFlagsDirtyingVisuals = 0x3D6180421431301;
// Game flags whose change repaints the terrain type under a baked decal.
constexpr uint64_t kGameFlagsRepaintingDecals = kGameFlagsDirtyingTransform | kGameFlagsDirtyingVisuals;
static_assert(kGameFlagsRepaintingDecals == 0x3D6180423E3BB01);
// Enum flags whose change moves the object's surfaces in the world's grids,
// and those whose setting goes to the sync hash log.
constexpr uint32_t kEnumFlagsMovingSurfaces = efVisible | efPathSlab | efWalkable | efApplyToGrids | efCollision;
static_assert(kEnumFlagsMovingSurfaces == 0x185008);
constexpr uint32_t kEnumFlagsSyncLogged = efResting | efDestlock;
// The collision mask while efCollision is set; clearing it takes these bits
// out of the Collider record's mask.
constexpr int32_t kCollisionMaskColliding = 0x30E;

// Header limits.
constexpr uint32_t InvalidState = 0x7FF;
constexpr uint32_t GameObjectMaxState = 0x7FE;
constexpr uint32_t GameObjectMaxCollectionIndex = 0xFFF;
constexpr uint32_t GameObjectMaxScale = 0x3FF;
// The stored position of an object that is not on the map.
constexpr MOR::Point ptInvalidPos = MOR::InvalidPoint;

// --- The record -------------------------------------------------------------------------

#pragma pack(push, 4)

class GameObject {
public:
	GameObject() = default;
	// Construction on allocated memory of ObjectRecordWords(mask) words: the
	// header from the class (header defaults, class flags, entity, radius),
	// every component's init, the object filed in the map cell of pos (unless
	// the class makes UI objects), the created-object callbacks. When the map
	// has no room for it, everything is undone and the object is left dead
	// (IsAlive() false) for the caller to free.
	GameObject(uint16_t classIndex, uint32_t mask, const MOR::Point& pos);
	// The way native code makes objects: an object of a valid class (1-based
	// index) with the class's components and extraMask's, at pos; for classes
	// with cfLuaObject the script global CreateLuaObject is called with its
	// table. Null, leaving nothing behind, for an invalid class or when the
	// arena or the map has no room.
	static GameObject* Create(uint16_t classIndex, const MOR::Point& pos, uint32_t extraMask = 0);

	// The header: eight words, written only through the operations of the
	// object model (flags through the flag operations).
	uint32_t m_componentMask; // bit b: component b present
	uint32_t m_enumFlags;     // bit 0 alive; the map cell keeps a copy
	uint32_t m_entity;        // arena offset of the Entity, 0 = none
	uint32_t m_renderObject;  // arena offset of the render object; atomic exchange / compare-exchange only
	MOR::Point m_pos;         // ptInvalidPos: not on the map; z nInvalidZ: on the ground
	int16_t m_axis[3];        // unit length 4096
	int16_t m_angle;          // minutes of arc, 0..21599
	uint64_t m_gameFlags;
	uint32_t m_color;         // bits 0..23 modifier 0xRRGGBB, 24..31 opacity percent
	int32_t m_radius;
	uint32_t m_stateWord;     // bits 0..15 modifier extension, 16..26 entity state (0x7FF none)
	uint32_t m_collectionWord; // bits 0..11 collection, 12..21 scale percent, 22..29 SI modulation
	uint16_t m_classIndex;    // 1-based CStaticClass index, 0 = none
	uint16_t m_reserved;

	// --- Header fields
	bool IsAlive() const { return m_enumFlags & efAlive; }
	bool IsOnMap() const { return !(m_pos == ptInvalidPos); }
	MOR::Point GetPos() const { return m_pos; }
	// The stored position is read without the game lock by map walks and
	// frame-building tasks: the game thread writes it word by word
	// atomically, and readers on other threads load it the same way.
	MOR::Point LoadStoredPos() const
	{
		auto load = [](const int32_t& v) { return std::atomic_ref<int32_t>(const_cast<int32_t&>(v)).load(std::memory_order_relaxed); };
		return {load(m_pos.x), load(m_pos.y), load(m_pos.z)};
	}
	void SetStoredPos(const MOR::Point& pos)
	{
		std::atomic_ref<int32_t>(m_pos.x).store(pos.x, std::memory_order_relaxed);
		std::atomic_ref<int32_t>(m_pos.y).store(pos.y, std::memory_order_relaxed);
		SetStoredZ(pos.z);
	}
	void SetStoredZ(int32_t z) { std::atomic_ref<int32_t>(m_pos.z).store(z, std::memory_order_relaxed); }
	uint32_t GetState() const { return m_stateWord >> 16 & 0x7FF; }
	// The state as entity queries take it: -1 for InvalidState.
	int32_t GetStateIndex() const { return GetState() == InvalidState ? -1 : int32_t(GetState()); }
	void SetStateField(uint32_t state) { m_stateWord = (m_stateWord & ~(0x7FFu << 16)) | (state & 0x7FF) << 16; }
	uint32_t GetCollectionIndex() const { return m_collectionWord & 0xFFF; }
	uint32_t GetScale() const { return m_collectionWord >> 12 & 0x3FF; }
	void SetScaleField(uint32_t scale) { m_collectionWord = (m_collectionWord & ~(0x3FFu << 12)) | (scale & 0x3FF) << 12; }
	MOR::Point GetStoredAxis() const { return {m_axis[0], m_axis[1], m_axis[2]}; }
	uint32_t GetSIModulation() const { return m_collectionWord >> 22 & 0xFF; }
	// The static class of the class index, null when none.
	CStaticClass* GetStaticClass() const;
	// The class's name, empty without a static class.
	MOR::StrID GetClassName() const;
	// Whether the object's class is, or derives from, one of the named
	// classes; false without a class.
	bool IsKindOfAny(std::span<const MOR::StrID> classes) const;
	Entity* GetEntity() const { return ObjectArena::FromOffset<Entity>(m_entity); }
	uint32_t GetRenderObject() const { return std::atomic_ref<const uint32_t>(m_renderObject).load(); }

	// --- Components
	// The record of a component bit (taken modulo 32), null when the bit is
	// not in the mask or names no component.
	void* FindComponent(int bit) const
	{
		bit &= 31;
		if (!(m_componentMask >> bit & 1) || !kComponentWords[bit])
			return nullptr;
		return reinterpret_cast<uint64_t*>(const_cast<GameObject*>(this)) + ComponentOffsetWords(m_componentMask, bit);
	}
	// Calls fn(bit, record) for each component record of the mask, in bit
	// order. The records lie back to back after the header, so each one
	// starts where the one before ends; bits without a record are passed by.
	template <class Fn>
	void ForEachComponent(Fn&& fn) const
	{
		uint64_t* record = reinterpret_cast<uint64_t*>(const_cast<GameObject*>(this)) + ComponentOffsetWords(0, 0);
		for (uint32_t bits = m_componentMask & kComponentMaskAll; bits; bits &= bits - 1) {
			const int bit = __builtin_ctz(bits);
			fn(bit, static_cast<void*>(record));
			record += kComponentWords[bit];
		}
	}
	template <class T>
	T* GetComponent() const
	{
		return static_cast<T*>(FindComponent(T::kBit));
	}
	ComponentAttach* GetComponentAttach() const { return GetComponent<ComponentAttach>(); }
	// The scale percent the object is drawn at: the attach transform's world
	// scale for an attached object, else its own.
	int32_t GetAttachedOrOwnScale() const
	{
		const ComponentAttach* attach = GetComponentAttach();
		return attach && attach->m_parent ? attach->m_cachedScale : int32_t(GetScale());
	}
	ComponentCustomData* GetComponentCustomData() const { return GetComponent<ComponentCustomData>(); }
	ComponentColorizationMaterial* GetComponentColorizationMaterial() const
	{
		return GetComponent<ComponentColorizationMaterial>();
	}
	ComponentPath* GetComponentPath() const { return GetComponent<ComponentPath>(); }
	ComponentSound* GetComponentSound() const { return GetComponent<ComponentSound>(); }
	ComponentInterpolation* GetComponentInterpolation() const { return GetComponent<ComponentInterpolation>(); }
	ComponentAnim* GetComponentAnim() const { return GetComponent<ComponentAnim>(); }
	ComponentExtraTransform* GetComponentExtraTransform() const { return GetComponent<ComponentExtraTransform>(); }
	ComponentVolume* GetComponentVolume() const { return GetComponent<ComponentVolume>(); }
	ComponentCollider* GetComponentCollider() const { return GetComponent<ComponentCollider>(); }
	ComponentInstancing* GetComponentInstancing() const { return GetComponent<ComponentInstancing>(); }
	ComponentCurvature* GetComponentCurvature() const { return GetComponent<ComponentCurvature>(); }
	ComponentRandomMap* GetComponentRandomMap() const { return GetComponent<ComponentRandomMap>(); }

	// Size of the record in bytes.
	size_t GetRecordSize() const { return size_t(ObjectRecordWords(m_componentMask)) * 8; }

	// --- Attachment
	// The object this one hangs on, null when none (or without Attach record).
	GameObject* GetParent() const;
	// Calls fn for each directly attached object, in child order; fn must not
	// change the chain of children (see ForEachAttachedObject).
	template <class Fn>
	void ForEachChild(Fn&& fn) const
	{
		const ComponentAttach* attach = GetComponentAttach();
		for (uint32_t child = attach ? attach->m_firstChild : 0; child;) {
			GameObject* object = ObjectArena::FromOffset<GameObject>(child);
			const ComponentAttach* link = object->GetComponentAttach();
			child = link ? link->m_nextSibling : 0;
			fn(object);
		}
	}

	// --- Time
	// The object clock: the real-time animation clock for objects with
	// gofRealTimeAnim or gofEditorSelection, else the game time.
	int32_t GetObjectTime() const;

	// --- Position (geObjectTransform.cpp). Times are on the object clock.
	// Moves the object to pos, as a transition from where it is at time
	// over duration ms (negative: 0), carrying its attached objects along.
	// A move to where it already is, with no move running, does nothing.
	int SetPos(const MOR::Point& pos, int32_t time, int32_t duration);
	// Where the object is at the time. open: while the move has not ended by
	// the object's current time, a later time extrapolates it.
	MOR::Point GetVisualPos(int32_t time, bool open = false);
	// Its x and y with no z: no ground height is looked up unless a move
	// or a parent decides x and y.
	MOR::Point GetVisualPos2D(int32_t time);
	// The same in metres, in floats, for the renderer.
	MOR::Pointf GetVisualPosPrecise(int32_t time);
	// Units per second; zero without a running move (unless force).
	MOR::Point GetVelocityVector(int32_t time, bool force);
	// The latest end of the running position, angle, axis and scale
	// transitions of the object and its parents; 0 when all have ended.
	int32_t GetTransformEndTime();
	// Refreshes the cached world orientation of an attached object.
	void UpdateAttachTransform(int32_t time, bool force);
	// Moves the directly attached objects after this one moved to pos at the
	// time, with its (final) axis and angle.
	void CarryAttached(const MOR::Point& pos, int32_t time, const MOR::Point& axis, int32_t angle);

	// --- Attachment (geObjectAttach.cpp). Both objects need an Attach record.
	// Hangs child on this object's spot (-1: the origin), first in the child
	// list or, with append, last. keepWorld: the child stays where it is seen,
	// through an attach offset and rotation derived from its pose. Null, or
	// "Invalid Parameter" (no child, this object, or one of its ancestors) or
	// "Failed" (a record missing, told on the console).
	const char* Attach(GameObject* child, int32_t spot, bool append, bool keepWorld);
	// Unlinks child when it hangs on this object; keepWorld: it stays where it
	// was seen, else it keeps its stored transform.
	void Detach(GameObject* child, bool keepWorld);
	// The offset (in the parent's unscaled units, z nInvalidZ: none), axis and
	// angle of the attach-offset block, made on the first non-trivial value.
	void SetAttachOffset(const MOR::Point& offset);
	void SetAttachAxis(const MOR::Point& axis);
	void SetAttachAngle(int32_t angle);
	// Recomputes the cached world scale of this object and its attached tree.
	void UpdateAttachScale();

	// --- Entity, state and path shape (geObjectEntity.cpp)
	// Sets the entity (null: none) and state (InvalidState: keep the current
	// one; a state the entity lacks gives its first), with the surfaces,
	// extra channels, colliders, attach spots, radius and walking speed that
	// follow. The same entity and state again change nothing.
	void SetEntityAndState(Entity* entity, uint32_t state);
	// The entity of the name, keeping the state; an unknown name is reported
	// once and shows "ErrorAnimatedMesh".
	void SetEntityByName(MOR::StrID name);
	// The enum flags the entity implies (efWalkable, efApplyToGrids,
	// efCollision), each only where the class's enum flags hold it.
	void DeriveEntityEnumFlags(uint32_t& set, uint32_t& clear) const;
	// The Path record's step length and move speed from its move state.
	void UpdateMoveSpeed();
	// Turns the path shape's arc on or off.
	void SetCurvature(bool on);
	// The arc the running move follows from the heading at its start to the
	// final heading; none unless both differ.
	void UpdateCurvature();

	// --- Sound and particles (geObjectSound.cpp)
	// The particle system of the name in the CustomData record (for classes
	// with cfParticles), started at the renderer's clock that the system runs
	// on; true for a known system or the empty name.
	bool SetParSystem(MOR::StrID name);
	// The sound the object carries, under the sound library's lock: with a
	// type name, the file name of that type; else the sound bank of the
	// name. Negative fade time and radius: the bank's, else the type's.
	// False without a Sound record or for an unknown bank or type.
	bool SetSound(const char* name, const char* typeName, int32_t volume, int32_t fade, uint8_t flags8, int32_t radius);
	void StopSound();

	// --- Entity geometry (geObjectSpots.cpp). Times are on the object clock.
	// The world point p in the local frame (p's z resolved to the terrain
	// height when it has none).
	void WorldToLocal(MOR::Point& out, MOR::Point& p, int32_t time, bool visualPos);
	// The world box around the local box's corners; a detached object gives
	// the invalid position as both corners.
	void GetRelativeBox(MOR::Box& out, const MOR::Box& local, int32_t time, bool noScale);
	// The world box of the current state's box at the object clock.
	void GetObjectBBox(MOR::Box& out);
	// The class's radius, or the entity's, times the effective scale.
	int32_t ComputeRadius();
	// The radius placement and destination locks see: a destination lock's
	// is the first word of its CustomData record, a unit's its path's
	// collision radius, any other object's its own.
	int32_t GetRadius() const;
	// Stores a changed radius and rebuilds the colliders.
	void SetRadius(int32_t radius);
	// The world orientation of a spot (the object's own for spot -1 or without
	// an entity).
	void GetSpotAxisAngle(int32_t spot, int32_t& angle, MOR::Point& axis);
	int32_t GetSpotScale(int32_t spot);
	// A spot of the type in the state, drawn from the shared random state;
	// -1 when the state has none (of the type, nor of the base type).
	int32_t GetRandomSpot(int32_t state, int32_t type);
	// The spot of the type nearest to p (lower index on ties); -1 for none.
	int32_t GetNearestSpot(int32_t state, int32_t type, const MOR::Point& p);
	// The spot whose height is nearest to z.
	int32_t GetNearestSpotPlaneZ(int32_t state, int32_t type, int32_t z);
	// The height of the ground under p for this object's game flags.
	int32_t GetGroundZ(const MOR::Point& p);

	// --- Spot locations along the attach chain (geObjectSpots.cpp)
	// Position (z may be nInvalidZ), axis, angle and scale percent of a
	// transform.
	struct SpotLoc {
		MOR::Point pos;
		MOR::Point axis{0, 0, 4096};
		int32_t angle = 0;
		int32_t scale = 100;
	};
	// Moves loc from this object's origin to its spot, shown in the state at
	// the phase; false (loc unchanged) without an entity, for spot -1 or a
	// spot the entity lacks.
	bool ApplyEntitySpot(int32_t state, int32_t phase, int32_t spot, SpotLoc& loc, bool exact);
	// Moves loc from this object's attach spot to its own origin.
	void ApplyAttachOffset(SpotLoc& loc);
	// The world location of the spot with the object in the state at the
	// phase and its own transform at the time; false when the spot does not
	// exist.
	bool GetSpotLoc(int32_t state, int32_t phase, int32_t spot, SpotLoc& loc, int32_t time, bool visualPos,
					bool exact);
	// The location of o's spot relative to this object's origin, o being this
	// object or attached below it; this object's spots are taken in the state
	// at the phase, those of the objects between at their current animation.
	bool GetRelativeAttachSpotLoc(int32_t state, int32_t phase, GameObject* o, int32_t spot, SpotLoc& loc, bool exact);

	// --- Orientation and scale (geObjectTransform.cpp)
	void SetAxis(MOR::Point axis, int32_t time, int32_t duration);
	void SetAngle(int32_t angle, int32_t time, int32_t duration);
	// Axis and angle together; a transition towards an axis opposed to the
	// current one first flips the stored orientation, so it never runs
	// between opposed axes.
	void SetOrientation(const MOR::Point& axis, int32_t angle, int32_t time, int32_t duration);
	// The final orientation followed by the rotation (axis, angle).
	void Rotate(const MOR::Point& axis, int32_t angle, int32_t time, int32_t duration);
	// Turns the object to face the point (yaw, then pitch over duration).
	void Face3D(const MOR::Point& point, int32_t duration);
	void SetScale(int32_t scale, int32_t duration);
	void SetMirrored(bool mirrored);
	// Whether an odd number of objects up the attach chain, from this one to
	// a root or an object with efRoot, are mirrored.
	bool GetWorldMirrored() const;
	MOR::Point GetAxisAt(int32_t time);
	int32_t GetAngleAt(int32_t time);
	MOR::Pointf GetAxisAtPrecise(int32_t time);
	float GetAngleAtPrecise(int32_t time);
	// The orientation at the time as drawn: an attached object's world
	// orientation, else the interpolated own one.
	MOR::Point GetVisualAxis(int32_t time);
	int32_t GetVisualAngle(int32_t time);
	// The orientation once the running transitions end.
	MOR::Point GetFinalAxis();
	int32_t GetAngle();
	// Up vector (length 4096) and heading (0..21599).
	void GetOrientation(MOR::Point& up, int32_t& heading);
	void GetVisualOrientation(MOR::Point& up, int32_t& heading);
	// Whether the point lies in the object's field of view of the full angle.
	bool HasFov(const MOR::Point& point, int32_t angle);

	// --- Object-local geometry (geObjectGeometry.cpp). Times are on the object clock.
	// Brings count local points to the world at the time, in place: skewed by
	// the extra transform, mirrored, scaled, turned and moved to the visual
	// position (visualPos: see GetVisualPos's open). A detached object maps
	// every point to its visual position, the invalid one.
	void LocalToWorld(MOR::Point* points, int32_t time, int32_t count, bool visualPos, bool noScale);
	// p with the extra transform's skew applied to its z; unchanged without
	// one (or without a z).
	void TransformExtra(MOR::Point& out, const MOR::Point& p, int32_t time);
	// The world position of an entity spot at the object's clock; the visual
	// position without an entity or for spot -1.
	void GetSpotPos(MOR::Point& out, int32_t spot);
	// The step height the object's "Slab" spots (else "Step", else the first
	// spot type) offer near p, which must have a z; nInvalidZ when none is
	// within 600 units in x and y. belowOnly: spots whose level lies above p
	// are left out.
	int32_t GetSpotStepZ(const MOR::Point& p, bool belowOnly);

	// --- Colour, opacity and scale over time (geObjectColor.cpp)
	// Colour modifiers: bits 0..23 RGB, 24..31 0xFF, 32..39 and 40..47 the
	// two signed extension bytes.
	void SetColorModifier(uint64_t color, int32_t time, int32_t duration);
	uint64_t GetColorModifier(int32_t time);
	void SetOpacity(int32_t opacity, int32_t time, int32_t duration, bool recursive);
	int32_t GetOpacity(int32_t time);
	// The product of the opacities up the attach chain, at most 100.
	int32_t GetHierarchyOpacity(int32_t time);
	int32_t GetScaleAt(int32_t time);
	float GetScaleAtF(int32_t time);
	// The scale multiplied up the attach chain.
	int32_t GetWorldScale(int32_t time);
	// The ms left of the topmost parent's transition.
	int32_t TimeToPosInterpolationEnd();
	int32_t TimeToAngleInterpolationEnd();
	int32_t TimeToAxisInterpolationEnd();
	int32_t GetAngleInterpolationDuration();
	// The object this one inherits transitions from: the top of its attach
	// chain (climbing while attached without efRoot).
	GameObject* GetTopmostParent();
	void SetColorizationColor(int index, uint32_t rgb);
	// The colorization the renderer uses: the parent's with
	// gofInheritColorization, the default one without a record or with
	// gofWhiteColored.
	ComponentColorizationMaterial GetColorization();

	// --- Animation channels (geObjectAnim.cpp)
	// Channel 0 plays the object's entity state, channels 1..4 animations
	// blended over it; they live in the Anim record. Setters keep their
	// object's gofSyncState attached objects in step; times are on the
	// object clock.
	// The state, with the surfaces, collider and transform it brings.
	void SetState(int32_t state, uint32_t flags, int32_t crossfade, int32_t speed, int32_t weight, int32_t phase);
	// Starts anim on the channel (speed per mille 0..32767, weight percent,
	// negative: 100; crossfade ms, negative: the default).
	void SetAnim(int32_t channel, int32_t anim, uint32_t flags, int32_t crossfade, int32_t speed, int32_t weight,
				 int32_t phase);
	// Changes weight or speed over duration ms from their current values;
	// false for a rejected request.
	bool SetAnimWeight(int32_t channel, int32_t weight, int32_t duration, int32_t easing);
	bool SetAnimSpeed(int32_t channel, int32_t speed, int32_t duration);
	// Sets the phase in ms of the animation.
	void SetAnimPhase(int32_t channel, int32_t phase);
	// The entity's mask of the name, else fallback (a mask name's string id,
	// 0 = none).
	void SetAnimMask(int32_t channel, const char* name, bool inverse, uint32_t fallback);
	bool SetAnimBlendComponents(int32_t channel, bool first, bool second, bool third);
	// Channels 1..4 stop; channel 0 always plays.
	void ClearAnim(int32_t channel);
	void ClearAnims(int32_t firstChannel);
	// The channel record, null without Anim record or for a channel above 4;
	// create makes the extra-channel block for channels 1..4.
	AnimChannel* GetAnimChannel(int32_t channel, bool create = false) const;
	int32_t GetAnim(int32_t channel) const;
	int32_t GetAnimWeight(int32_t channel, int32_t time) const;
	int32_t GetAnimSpeed(int32_t channel) const;
	// The phase at the time and the duration, both in ms of animation.
	int32_t GetAnimPhase(int32_t channel, int32_t time, int32_t& duration) const;
	// The 1-based index of the animation metadata record of the channel's
	// animation, 0 when none.
	int32_t GetAnimMetaData(int32_t channel) const;
	int32_t FindAnimChannel(int32_t anim) const;
	bool IsAnimLooping(int32_t channel) const;
	// A line describing the channel; false without one.
	bool GetAnimDebug(char (&text)[256], int32_t channel) const;
	// gofAnimated follows whether the state or an extra channel animates.
	void UpdateAnimatedFlag();
	// Moves the spots of directly attached objects from the previous state's
	// spots to the new state's spots of the same type.
	void RemapAttachSpots(int32_t newState, int32_t previousState);
	// Keeps gofIsBoneAttach over the hierarchy: the whole tree with bone,
	// else the children hanging on named spots of this object's entity.
	void UpdateBoneAttachFlags(bool bone);

	// --- Animation queries
	// The animation's length in ms; scaled: at the object's speed scale and
	// main channel speed now.
	int32_t GetAnimDuration(int32_t anim, bool scaled) const;
	// The entity's step vector of the animation from phase over length ms
	// (-1: the whole step), turned by angle, at scalePercent x the object's
	// scale, mirrored by the attach chain; (0, 0, 0) without an entity.
	MOR::Point GetStepVector(int32_t anim, int32_t angle, int32_t phase, int32_t length, int32_t scalePercent) const;
	// Ms the animation needs from phase to carry the object over distance at
	// the main channel's speed (999999999 when it stands still); distance is
	// shortened to what the animation covers, and 0 gives 0.
	int32_t GetStepTime(int32_t anim, int32_t phase, int32_t& distance, int32_t speedModifier) const;
	// Ms until the channel reaches phase (ms of animation); -1 without the
	// channel.
	int32_t TimeToPhase(int32_t channel, int32_t phase) const;
	bool IsChannelReversed(int32_t channel) const;
	int32_t GetTimeToAnimEnd(int32_t channel) const;
	bool IsAnimEnd(int32_t channel) const;
	MOR::Quat GetRotationQuat(int32_t time);
	// The object-wide speed scale (per mille 0..65535), for the object and
	// its gofSyncState attached objects, keeping every channel's phase.
	void SetAnimSpeedModifier(int32_t modifier);
	// Restarts the channel's phase base at the current phase, keeping its
	// target speed and end time.
	void ResyncChannelSpeed(int32_t channel);
	// A channel's target slot 0..7; an empty shared slot for any other.
	const std::shared_ptr<BT::AnimDataItem>& GetAnimComponentTarget(int32_t channel, int32_t target) const;
	bool SetAnimComponentTarget(int32_t channel, int32_t target, std::shared_ptr<BT::AnimDataItem> item);
	// A copy of the slot for the frame-building threads: the slot's guard
	// keeps it from racing the game thread's writes. Empty for any other slot.
	std::shared_ptr<BT::AnimDataItem> LoadAnimComponentTarget(int32_t channel, int32_t target) const;
	// Empties the eight slots of the channel.
	void ClearAnimComponentTargets(int32_t channel);

	// --- Render parameters in the CustomData record (geObjectRenderParams.cpp)
	// The frame animation values (base time, phase, curve, speed and order),
	// null without a CustomData record; Find also needs the class flag.
	const uint32_t* GetFrameAnimation() const;
	const uint32_t* FindFrameAnimation() const;
	bool GetContourOuterFlag() const;
	int32_t GetContourOuterID() const;
	bool SetDepositionType(const char* name);
	void SetDepositionNoise(int32_t gamma, int32_t frequency);
	// The deposition noise, gamma in bits 0..7 and frequency in 8..15; 0
	// without a CustomData record.
	uint32_t GetDepositionNoise() const;
	void SetDepositionAxis(int32_t x, int32_t y);
	void SetDepositionFade(int32_t start, int32_t end, int32_t curve);
	void SetDepositionAlpha(int32_t start, int32_t end);

	// --- Surfaces and bounds (geObjectSurfaces.cpp), at the object clock
	// Calls fn with the world corners and the range value of each triangle
	// of a surface type of the current state's mesh, in stored order, until
	// fn answers false; a mirrored object hands (second, first, third), so
	// the winding seen in the world stays. ignoreScale: as at scale 100.
	using SurfaceCallback =
		MOR::FunctionRef<bool(const MOR::Point& a, const MOR::Point& b, const MOR::Point& c, uint32_t value)>;
	void EnumSurfaces(int32_t type, SurfaceCallback fn, bool ignoreScale);
	// The world bounding sphere of an entity state: the state's sphere moved
	// into the world and its radius scaled (the local origin and radius 0
	// for a state the entity lacks); without entity the visual position and 0.
	void GetBSphere(int32_t state, MOR::Point& centre, int32_t& radius);
	// The stored position as surfaces see it: an object on the ground
	// (gofOnTerrain) reports z nInvalidZ unless it is off the map.
	MOR::Point GetSurfacePos() const;
	// The entity's surface-type mask (bit t: type t); recursive ORs in those
	// of the attach tree below.
	int32_t GetSurfacesMask(bool recursive) const;
	// Whether the entity's mask shares a bit with mask (holds every bit of
	// mask); recursive: or any single object of the tree below does.
	bool HasAnySurfaces(int32_t mask, bool recursive) const;
	bool HasAllSurfaces(int32_t mask, bool recursive) const;
	// The current state's radius at the object's scale (the cached world
	// scale when attached); 0 without entity.
	int32_t GetStateRadius();
	// The largest horizontal distance from the object's position to a vertex
	// of its surfaces of the mask's types (of every type and mesh); a tilted
	// object walks its world surfaces, others scale the entity's figure.
	int32_t GetSurfacesRadius2D(int32_t mask);
	int32_t GetMaxSurfacesRadius2D();
	// The world box of the current state's surfaces of mask's types (else,
	// when there are none and fallbackMask is not 0, of its types); the
	// object's scale counts only with gofScaleSurfaces. The types found.
	int32_t GetSurfacesBBox(MOR::Box& out, int32_t mask, int32_t fallbackMask);

	// --- Surface tests (geObjectSurfaceTests.cpp)
	// Whether the ray origin + t * direction (t >= 0) enters the object's box
	// no farther than limit2 (squared; null: up to the terrain it meets); hit
	// is where, or with precise the nearest of its "walk", "collision" (else
	// "blockpass") or "selection" triangles within the limit.
	bool TestRay(const MOR::Point& origin, const MOR::Point& direction, MOR::Point& hit, bool precise,
		const float* limit2);
	// The first point, seen from start, where the segment crosses the front
	// of a triangle of the mask's types, with that triangle (both optional:
	// without them any hit answers). worldSpace walks the world triangles,
	// else the probe is taken into the entity's frame.
	bool IntersectSegment(const MOR::Point& start, const MOR::Point& end, int32_t mask, MOR::Point* hit,
		MOR::Point* triangle, bool worldSpace);
	// The same for the arc thrown from start at the angle (minutes of arc)
	// that lands at end.
	bool IntersectParabola(const MOR::Point& start, const MOR::Point& end, int32_t angle, int32_t mask,
		MOR::Point* hit, MOR::Point* triangle, bool worldSpace);
	// Whether the point lies strictly inside a triangle of the mask's types
	// seen from above.
	bool IsPointInside2D(const MOR::Point& point, int32_t mask);

	// --- Surfaces in the map's grids (geObjectSurfacesApply.cpp)
	// Asks the realm to rebuild the grids under the object's surfaces (the
	// entity's surfaces box, grown by margin) for the kinds of mask it
	// applies: nothing for an invisible or detached object or while the
	// scripts suspend pass edits. recursive: the attach tree below too.
	// within: only the part of that box inside it is rebuilt.
	void InvalidateSurfaces(int32_t mask, const MOR::Point* margin, bool recursive,
		const MOR::Box* within = nullptr);
	// Collects the object's world triangles of the mask's types into lists
	// (emptied first) and applies "collision", "road", "terrain", "height"
	// and "terrain_hole" to the terrain within the targets; the rest stay in
	// the lists for the caller.
	void ApplySurfaces(const SurfaceTargets& targets, SurfaceLists& lists, int32_t mask);
	// Appends the object's world triangles of the mask's types to lists and
	// widens box by its surfaces box; an object reaching past the map keeps
	// only the triangles inside it. "walk" values grow by childCounter, which
	// numbers the attached objects visited with recursive. The count added.
	int32_t CollectSurfaces(MOR::Box& box, SurfaceLists& lists, int32_t mask, uint8_t& childCounter, bool recursive);
	// Paints the terrain type (negative: puts the map's own types back) under
	// the object's surfaces, of its attach tree too when option is not 0.
	// The world box of the surfaces.
	MOR::Box PaintSurfacesTerrainType(int32_t type, int32_t option);

	// --- Operations
	// A new object like this one (geObjectClone.cpp): the class of the name
	// (the empty name: this one's), components, position (on the ground when
	// this one is), final orientation, entity and state, enum and game flags
	// (never the editor's selection) and running transitions; the scripts'
	// CCopyProperties copies the properties and may answer another object,
	// which is returned instead. Null when no object was made. L: the script
	// state of the call, null for the main one.
	GameObject* Clone(MOR::StrID className, lua_State* L = nullptr);
	// 0: not in collection b; 1: directly in it; 2: in a collection below it
	// (geObjectCollections.cpp).
	int32_t GetCollectionRelation(uint32_t b) const;

	// Gives the object the components of the mask and returns the record to
	// use from then on: this one when the mask is unchanged, else a new one.
	// The caller replaces every pointer it holds; the map cell entry, the
	// render-object link, the attach links, the flag lists and the handles
	// follow here. When the arena has no room the object stays as it is and
	// is returned, with an error line.
	GameObject* ChangeComponents(uint32_t mask);

	// Destroys a live object with everything attached to it: the script's
	// delete of each (of the object itself only with callScript: the script
	// function DestroyObject passes false, as the script is deleting it
	// already), the tree taken off the map, the destroyed-object callbacks
	// fired, the alive bits cleared and the records queued for the deferred
	// freeing. Nothing for a dead object and while the realm tears the map
	// down. L: the script state to call on, null for the running one.
	void Destroy(bool callScript, lua_State* L = nullptr);
	// Takes the object and its attach tree off the map (to the detached cell)
	// without destroying them.
	void DetachFromMap();
	// The final teardown before the record returns to the arena: alive bit
	// cleared, out of the flag lists, render object unlinked, the freed-object
	// callbacks fired, every component's done run.
	void ReleaseDestroyed();

	// --- Flags
	// Enum and game flags change only through these, which keep in step the
	// copy in the map cell, the billboard list, the surfaces in the world's
	// grids, the collision mask, the flag lists, the render-side dirty marks,
	// the terrain under baked decals and the clock of animated textures. The
	// hierarchy forms apply to the object, then to each attached object's
	// tree in child order; the enum-flag ones suspend the realm's pass edits
	// around the whole walk. The alive bit is not cleared by them.
	void SetEnumFlags(uint32_t bits);
	void ClearEnumFlags(uint32_t bits);
	void SetHierarchyEnumFlags(uint32_t bits);
	void ClearHierarchyEnumFlags(uint32_t bits);
	// Back to the class's enum flags (efRoot kept) through the tree; objects
	// without a static class are left as they are.
	void RestoreHierarchyEnumFlags();
	void SetGameFlags(uint64_t bits);
	void ClearGameFlags(uint64_t bits);
	void SetHierarchyGameFlags(uint64_t bits);
	void ClearHierarchyGameFlags(uint64_t bits);
	// Keeps gofAnimatedTransform (inherited from the parent unless efRoot) in
	// step with running transitions, over the tree.
	void SetAnimatedTransform(bool animated);
	// Repaints the terrain type under the object's baked terrain decal, and
	// with recurse under those of its tree.
	void InvalidateVisuals(bool recurse);
	// With a Collider record and a different mask: stores it and rebuilds the
	// colliders.
	void SetCollisionMask(int32_t mask);
	// Moves the frame animation kept in the CustomData record (base time in
	// value 3, phase in 4, signed 13-bit speed per mille in 6) from a clock
	// that reads oldNow to one that reads newNow.
	void RebaseFrameAnimation(int32_t oldNow, int32_t newNow);

	// Clears the render-object link by compare-exchange and, when this call
	// cleared it, the render object's link back.
	void UnlinkRenderObject();
};

#pragma pack(pop)

static_assert(sizeof(GameObject) == 64);
static_assert(offsetof(GameObject, m_enumFlags) == 4 && offsetof(GameObject, m_entity) == 8 &&
			  offsetof(GameObject, m_renderObject) == 12 && offsetof(GameObject, m_pos) == 16 &&
			  offsetof(GameObject, m_axis) == 28 && offsetof(GameObject, m_angle) == 34 &&
			  offsetof(GameObject, m_gameFlags) == 36 && offsetof(GameObject, m_color) == 44 &&
			  offsetof(GameObject, m_radius) == 48 && offsetof(GameObject, m_stateWord) == 52 &&
			  offsetof(GameObject, m_collectionWord) == 56 && offsetof(GameObject, m_classIndex) == 60);

// Whether p is the start of a record that may be read as an object header:
// inside the arena with room for the header. For addresses from scripts.
inline bool IsArenaRecord(const void* p)
{
	return p && reinterpret_cast<uintptr_t>(p) % 4 == 0 && ObjectArena::Contains(p, sizeof(GameObject));
}

// Allocates an object record for the mask from the arena (8-byte aligned,
// exactly ObjectRecordWords(mask) words) and fills its header with the
// constructor's defaults: the mask, position ptInvalidPos, axis (0, 0, 4096),
// colour 0x64646464, scale 100, SI modulation 100, everything else 0. The
// components are not initialised. Null when the arena has no room.
GameObject* AllocateObjectRecord(uint32_t mask);
// Returns a record to the arena (after its final teardown).
void FreeObjectRecord(GameObject* object);

// The tile of a flip-book frame in texture space: offset and size.
struct FrameAnimationUV {
	float u, v, width, height;
};
// The frame of the frame animation values (GetFrameAnimation) that shows at
// the time, for a sheet of columns x rows tiles played over duration ms.
FrameAnimationUV GetFrameAnimationUV(const uint32_t* params, int32_t time, int32_t columns, int32_t rows, float duration);
// The packed timing curve (four six-bit values, two four-bit abscissae) at x.
float EvalFrameAnimationCurve(uint32_t curve, float x);

// "bt.ObjAnimDefaultCrossfadeTime": the crossfade in ms of a SetAnim that
// gives a negative one; "bt.EnableDeposition": deposition may be set.
extern LuaInt ObjAnimDefaultCrossfadeTime;
extern LuaInt EnableDeposition;

// Fired with each object at the end of its construction, and for objects read
// from a saved game.
extern CallbackList<ObjectCallback> ObjectCreatedCallbacks;

// Set by saved-game loading while it reads objects: enum-flag changes then
// leave the map cells alone (the objects are filed afterwards).
extern bool g_LoadingSavedGame;

// The script side of destruction: with callScript, the delete of the
// object's script table (its own through its class for cfLuaObject classes,
// else CObject.delete) with (table, true); then, whatever callScript, that of
// every attached object, depth first. A failing delete is logged and the
// walk goes on. Dead objects are skipped: a delete that destroys its own
// object has run the deletes of its tree already. L null: the state of the
// running script thread, else the main state.
void DeleteLuaObject(GameObject* object, bool callScript, lua_State* L);

// Calls fn for every object attached directly to object (objects with efRoot
// and objects no longer attached to it skipped), safe against fn changing the
// children: objects attached meanwhile are visited too.
void ForEachAttachedObject(GameObject* object, MOR::FunctionRef<void(GameObject*)> fn);

// --- Lists that follow objects ---------------------------------------------------------

// A list of objects that carry one game flag, each once; the renderer and the
// sound listener read theirs under the shared lock from other threads.
class ObjectFlagList {
public:
	void Append(GameObject* object);
	// Moves the last entry into the removed one's place.
	void Remove(GameObject* object);
	void Replace(GameObject* old, GameObject* replacement);
	std::vector<GameObject*> Snapshot() const;

	std::shared_mutex m_lock;
	std::vector<GameObject*> m_objects;
};
// Objects with gofAlwaysRenderable, and with gofAlwaysAudible.
ObjectFlagList& AlwaysRenderableList();
ObjectFlagList& AlwaysAudibleList();

// Handlers told (old, new) after an object was reallocated under a new
// component mask, in the byte order of their names.
using ObjectReplaceFn = void (*)(GameObject* old, GameObject* replacement);
extern CallbackList<ObjectReplaceFn> ObjectReplaceHandlers;
// A gate, when given, reads 0 while the handler has nothing to do.
void RegisterObjectReplaceHandler(const char* name, ObjectReplaceFn handler, const std::atomic<size_t>* gate = nullptr);

// --- The game-value readers' model -------------------------------------------------------

class IGameObjectModel;
// The model of these records behind VEX/objects/luaGameObject.h.
IGameObjectModel& ArenaGameObjectModel();

} // namespace VEX
