// Object components: the records a game object carries inline after its
// eight-word header, and the component table through which the object code
// initialises, releases, moves and persists them without knowing their types.
//
// The records of an object lie right after its header in ascending bit
// order, each taking the number of 8-byte words that kComponentWords gives;
// the record of bit b starts 8 + (words of the mask's bits below b) words
// into the object. The word counts are fixed: saves, the renderer and the
// collision and world modules rely on them, so every record below is checked
// against its count. Records are packed to 4 bytes, except the path record.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "MOR/core/crStrID.h"
#include "MOR/math/crPoint.h"
#include "VEX/pathfinding/pfPathFlags.h"

namespace BT {
struct AnimDataItem;
}
namespace MOR {
template <int Writing>
class PersistStream;
}

namespace VEX {

class GameObject;
class Collider;

// --- Bits and sizes -----------------------------------------------------------------

// Component bits; the mask bit of component b is 1 << b. Bit 10 and bits
// 14..31 have no component.
namespace ComponentBit {
constexpr int Attach = 0;
constexpr int CustomData = 1;
constexpr int ColorizationMaterial = 2;
constexpr int Path = 3;
constexpr int Sound = 4;
constexpr int Interpolation = 5;
constexpr int Anim = 6;
constexpr int ExtraTransform = 7;
constexpr int Volume = 8;
constexpr int Collider = 9;
constexpr int Instancing = 11;
constexpr int Curvature = 12;
constexpr int RandomMap = 13;
} // namespace ComponentBit

constexpr int kComponentSlots = 32;

// Record size of each component bit in 8-byte words; 0: no component.
inline constexpr uint8_t kComponentWords[kComponentSlots] = {4, 9, 3, 25, 6, 10, 24, 2, 4, 9, 0, 14, 4, 1};

// The bits that name a component.
constexpr uint32_t kComponentMaskAll = [] {
	uint32_t mask = 0;
	for (int b = 0; b < kComponentSlots; ++b)
		if (kComponentWords[b])
			mask |= 1u << b;
	return mask;
}();
static_assert(kComponentMaskAll == 0x3BFF);

namespace detail {
// Word sums of every 7-bit group of the mask, so a record's offset is two
// table reads whatever the mask.
struct ComponentWordSums {
	uint8_t low[128], high[128];
};
constexpr ComponentWordSums kComponentWordSums = [] {
	ComponentWordSums sums{};
	for (int m = 0; m < 128; ++m)
		for (int b = 0; b < 7; ++b)
			if (m >> b & 1) {
				sums.low[m] += kComponentWords[b];
				sums.high[m] += kComponentWords[b + 7];
			}
	return sums;
}();
} // namespace detail

// Words taken by the records of the mask's component bits (bits 14..31 and
// bit 10 take none).
constexpr uint32_t ComponentWords(uint32_t mask)
{
	return detail::kComponentWordSums.low[mask & 0x7F] + detail::kComponentWordSums.high[mask >> 7 & 0x7F];
}
// Size in words of an object record with the mask: the header and its
// records.
constexpr uint32_t ObjectRecordWords(uint32_t mask) { return 8 + ComponentWords(mask); }
// Where the record of bit b starts, in words from the object's start (only
// meaningful when b is in the mask).
constexpr uint32_t ComponentOffsetWords(uint32_t mask, int bit)
{
	return 8 + ComponentWords(mask & ((1u << (bit & 31)) - 1));
}

// --- Records ------------------------------------------------------------------------

#pragma pack(push, 4)

// The attachment links and the cached world transform of an attached object.
struct ComponentAttach {
	static constexpr int kBit = ComponentBit::Attach;
	uint32_t m_parent;       // object offset, 0 = not attached
	uint32_t m_firstChild;   // object offset, 0 = none
	uint32_t m_nextSibling;  // next object attached to the same parent, 0 = last
	uint32_t m_offsetBlock;  // arena offset of an AttachOffset, 0 = no offset
	int16_t m_cachedAxis[3]; // world axis cached at m_cacheTime
	int16_t m_cachedAngle;
	int16_t m_spot;          // attach spot index, -1 = none
	uint16_t m_cachedScale;  // percent
	int32_t m_cacheTime;     // -1 = nothing cached
};

// The attach-offset block an Attach record owns.
struct AttachOffset {
	int32_t m_offset[3];
	int32_t m_axis[3];
	int32_t m_angle;
};

struct ComponentCustomData {
	static constexpr int kBit = ComponentBit::CustomData;
	uint32_t m_dwCustom[15];
	// Bit 0: the custom string is set; bit 1+i: value i is set; bit 16+i:
	// value i is a reference (an interned string, or a pstr with bit 31+i).
	uint64_t m_kinds;
	MOR::StrID m_string; // also the particle-system name

	// The m_kinds bit that marks value i as a pstr reference.
	static constexpr uint64_t PStrKind(int slot) { return uint64_t(1) << (31 + slot); }
};

// Called on the game thread when a script stores a value in a custom-data
// slot, before the value and the slot's bits are stored, with the bytes of a
// string or pstr value as they are at that moment (null and 0 for an
// integer). Render-side readers keep a copy: they run beside the scripts and
// must not read script memory, and find the copy once they see the slot set.
using CustomSlotWrittenFn = void (*)(GameObject* object, int slot, const char* bytes, size_t length);
extern CustomSlotWrittenFn g_CustomSlotWritten;

struct ComponentColorizationMaterial {
	static constexpr int kBit = ComponentBit::ColorizationMaterial;
	uint8_t m_colors[3][4]; // red, green, blue, roughness
	uint8_t m_metallic[3];
	uint8_t m_modes;        // bits 0..2 a 3-bit mode, 3..4 a 2-bit mode, 5..7 carried along
	MOR::StrID m_palette;
};

#pragma pack(pop)

// The path component of a moving unit: what it was asked to reach, the path
// found for it, how it moves and the state of its search. The record is laid
// out naturally (8-byte aligned), 25 words.
struct ComponentPath {
	static constexpr int kBit = ComponentBit::Path;
	static constexpr uint32_t kClassMask = pfClassMask;

	GameObject* m_destlock;          // owned, null = none
	std::vector<MOR::Point> m_dests; // of the current request
	// The rest of the path, end first: back() is the point the unit moves to.
	// An InvalidPoint between two points marks a tunnel from the later
	// (entrance) to the earlier (exit).
	std::vector<MOR::Point> m_path;
	uint32_t m_flags;  // pfClassMask and the pf flags
	uint32_t m_result; // pfr bits; the path task writes them: use LoadResult / StoreResult
	MOR::Point m_start; // unit position at the request; InvalidPoint after a reset
	MOR::Point m_restrictCentre;
	int32_t m_restrictRadius; // 0 = unrestricted
	int16_t m_moveAnim, m_waitAnim; // entity states, -1 none
	// 0 turns along the path; > 0 every turn takes that many ms; < 0 minus
	// the speed in arc-minutes per second; 0x7FFFFFFF never turns.
	int32_t m_rotation;
	int32_t m_stepLen;       // distance of one move-animation cycle
	int32_t m_speed;         // units per second; 0 stands, -1 jumps point to point
	int32_t m_moveAnimSpeed; // per mille
	int32_t m_nextStepTime;  // on the unit's clock
	int32_t m_collisionRadius, m_destlockRadius;
	int32_t m_maxRange, m_minRange; // of the current request
	MOR::Box m_pathBox;             // 2D box of m_path (max + 1) for the path watch
	int16_t m_turnAnimNeg, m_turnAnimPos;
	MOR::Point m_groundOrientOffsets[3];

	uint32_t LoadResult() const { return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(m_result)).load(); }
	void StoreResult(uint32_t result) { std::atomic_ref<uint32_t>(m_result).store(result); }
	// Queued or being searched by the path task.
	bool IsSearchPending() const { return (LoadResult() & (pfrQueued | pfrDone)) == pfrQueued; }
	// Waits while the search is pending, running queued tasks of the "Game
	// Task" queue meanwhile.
	void WaitSearch() const;

	// Forgets the current request and path; movement parameters stay.
	void Reset();
	// m_pathBox from m_path; empty (min > max) for an empty path. A path
	// gets its box as it joins the watch (UpdatePathWatch); while watched,
	// whoever replaces m_path calls this again and whoever adds a point calls
	// ExtendPathBox, so the box holds the path (dropped points may leave it
	// larger).
	void UpdatePathBox();
	void ExtendPathBox(const MOR::Point& p)
	{
		if (!p.IsValid()) // a tunnel marker
			return;
		m_pathBox.min.x = std::min(m_pathBox.min.x, p.x), m_pathBox.min.y = std::min(m_pathBox.min.y, p.y);
		m_pathBox.max.x = std::max(m_pathBox.max.x, p.x + 1), m_pathBox.max.y = std::max(m_pathBox.max.y, p.y + 1);
	}
	// Whether a segment of the path runs through the inside of the box (2D):
	// the box's corners lie on both sides of its line. A box missing
	// m_pathBox answers at once.
	bool PathCrossesBox(const MOR::Box& box) const;
	// Places, moves or drops the unit's destination lock to match its path.
	static void UpdateDestlock(GameObject* unit, ComponentPath* path);
	// Registers the unit with the path watch when it holds a path that is not
	// straight (or with force), else unregisters it.
	static void UpdatePathWatch(GameObject* unit, ComponentPath* path, bool force);
	// Leaves the path watch and clears pfWatched; nothing when not watched.
	static void Unwatch(GameObject* unit, ComponentPath* path);

	// How far the unit gets in time ms (>= 1), and how long it needs for a
	// distance (0 for 0, else >= 1): from the move animation's step with
	// pfAnimStep, else from the speed.
	static int32_t DistanceForTime(GameObject* unit, ComponentPath* path, int32_t time);
	static int32_t TimeForDistance(GameObject* unit, ComponentPath* path, int32_t distance);
	// Puts the target on the stair step under it (units with gofAdjustZ).
	static void SnapNextPointZ(GameObject* unit, ComponentPath* path);
	// Cuts a path searched to the destinations back to where it enters the
	// range of the destination nearest its end; false when no end in range
	// can be found. pos is the unit's position.
	static bool TrimToRange(ComponentPath* path, const MOR::Point& pos, int32_t maxRange, int32_t minRange);
	// The point distance along the unit's running move and then its path
	// (up to a tunnel); reached: how far the way went; index: the path
	// element the way reaches next after the point (-1 without a path).
	static MOR::Point PointAlongPath(GameObject* unit, ComponentPath* path, int32_t distance, int32_t& reached,
									 int32_t& index);
};

#pragma pack(push, 4)

struct ComponentSound {
	static constexpr int kBit = ComponentBit::Sound;
	static constexpr uint32_t kOwnsName = 0x20000;
	static constexpr uint32_t kBankReference = 0x100000;
	static constexpr uint32_t kSurvivesReset = 0x200000;

	char* m_name;        // heap copy, owned with kOwnsName
	void* m_reference;   // sound bank (kBankReference) or sound type record
	int32_t m_startTime; // ms on the object's clock
	int32_t m_fadeTime;
	int32_t m_length;    // -1: the file could not be opened
	int32_t m_voice;     // 0 = none
	int32_t m_volume;    // per mille
	float m_radius2;     // square metres
	uint32_t m_flags;
};

struct ComponentInterpolation {
	static constexpr int kBit = ComponentBit::Interpolation;
	// Channel order of the start times and durations.
	enum { Pos, Angle, Axis, Color, Opacity, Scale, Channels };
	MOR::Point m_fromPos;
	int16_t m_fromAxis[3];
	int16_t m_fromAngle;
	uint32_t m_fromColor;  // low 24 bits colour, top 8 opacity
	uint8_t m_fromColorExt[2];
	uint16_t m_fromScale;
	int32_t m_start[Channels];
	int32_t m_duration[Channels]; // 0 = no transition
};

// Animation flags of a channel (low 16 bits stored). The three blend
// switches are stored inverted: a set bit means the switch is off.
enum EAnimFlags : uint32_t {
	eReverse = 0x1,
	eIgnoreMask = 0x4,
	eIgnoreSyncState = 0x8,
	eKeepPhase = 0x10,
	eKeepSpeed = 0x20,
	eKeepWeight = 0x40,
	eInverseAnimMask = 0x80,
	eOnGround = 0x200,
	eTiltByGround = 0x400,
	eKeepComponentTargets = 0x800,
	eBlendOff1 = 0x1000,
	eBlendOff2 = 0x2000,
	eBlendOff3 = 0x4000,
	eDontLoop = 0x8000,
	eChangeOnly = 0x10000,
};
constexpr int MaxAnimChannels = 5;
constexpr int AnimSpeedScale = 1000;

// One animation channel. It keeps no running phase: the phase it had when
// its speed last changed, and the weight and speed with the changes running
// from their start times; everything at a given time is computed from these.
// Times are ms on the object clock, weights percent, speeds per mille.
struct AnimChannel {
	// The name (string id) of the animation mask, 0 = none. A mask handed
	// down from another object keeps its name, so each object's entity
	// resolves it.
	uint32_t m_mask;
	int32_t m_basePhase;
	int32_t m_crossfade;
	int32_t m_weightStart, m_weightDuration;
	int32_t m_speedStart, m_speedDuration;
	int16_t m_weight, m_weightDelta, m_weightEasing;
	int16_t m_speed, m_speedDelta, m_speedEasing;
	int16_t m_anim;         // -1 = none
	uint16_t m_animFlags;
	std::shared_ptr<BT::AnimDataItem> m_targets[8];

	// The channel as init leaves it, with the given animation.
	void Init(int16_t anim);

	// Weight (percent) and speed (per mille) at the time, eased along the
	// running change.
	int32_t GetWeight(int32_t time) const;
	int32_t GetSpeed(int32_t time) const;
	// The phase reached at the time in an animation of duration phases
	// (0 .. duration - 1; 0 for duration <= 0), factor being the per-mille
	// speed of the animation itself.
	int32_t GetPhase(int32_t time, int32_t duration, int32_t factor) const;
	// Ms from the time until phase is reached: at least 1 for a reachable
	// phase, a whole cycle for the current phase of a looping channel, 0 for
	// that of a non-looping one, -1 for a phase a non-looping channel has
	// passed, 999999999 when the channel never gets there.
	int32_t GetTimeToPhase(int32_t phase, int32_t time, int32_t duration, int32_t factor) const;
};
// The answer for a time that never comes.
constexpr int32_t kAnimNever = 999999999;

// The extra-channel block an Anim record owns: channels 1..4. Each channel
// is preceded by a pad word, so its shared references stay 8-aligned as in
// the Anim record.
struct AnimExtraChannels {
	struct Entry {
		uint32_t m_pad;
		AnimChannel m_channel;
	};
	uint64_t m_count; // 4
	Entry m_entries[4];
};

struct ComponentAnim {
	static constexpr int kBit = ComponentBit::Anim;
	uint32_t m_extraChannels; // arena offset of an AnimExtraChannels, 0 = none
	AnimChannel m_main;       // channel 0
	int32_t m_moveStartPhase;  // main channel phase when the current move began; cleared whenever channel 0 gets an animation
	int32_t m_changeBits;
	uint16_t m_timeScale;     // per mille
};

struct ComponentExtraTransform {
	static constexpr int kBit = ComponentBit::ExtraTransform;
	uint64_t m_clipPlane;
	uint32_t m_specialOrientation; // mode | parameter << 8, mode 0..11, 0 = none
	int16_t m_skewX, m_skewY;
};

// Owned by the world's volume module (geVolume.h); the object code only
// moves it. The reverb index names a sound environment and is not saved.
struct ComponentVolume {
	static constexpr int kBit = ComponentBit::Volume;
	MOR::Box m_box; // max exclusive; z nInvalidZ when the volume has no z range
	int32_t m_reverbIndex;
};

// Owned by the collision module: four collider slots, each a collider and
// the collision world's word for it.
struct ComponentCollider {
	static constexpr int kBit = ComponentBit::Collider;
	struct Slot {
		Collider* m_collider;
		uint64_t m_worldWord;
	};
	Slot m_slots[4];
	int32_t m_penetratingDefense; // -1 initially; kept for the scripts
	int32_t m_collisionMask; // -17 initially
};

// One instance handed to an instance callback: position (mm), angle
// (minutes of arc), axis (4096 units), scale (percent) and index.
using InstanceCallback = std::function<void(const MOR::Point& pos, int32_t angle, const MOR::Point& axis,
											int32_t scale, uint32_t index)>;
// Calls the callback once for every instance of the object.
using InstanceEnumerator = std::function<void(GameObject* object, const InstanceCallback& callback)>;

struct ComponentInstancing {
	static constexpr int kBit = ComponentBit::Instancing;

	// Stores the name and takes a copy of the enumerator registered under it
	// (an empty one for a name never registered; none for the empty name);
	// the bounds count as set.
	static void Bind(ComponentInstancing* record, MOR::StrID name);
	// The box and sphere that hold every instance of the object's state. No
	// instance: the empty box and radius -1000.
	static void ComputeBounds(ComponentInstancing* record, GameObject* object);

	InstanceEnumerator m_enumerator;
	MOR::StrID m_name;
	MOR::Box m_box;
	MOR::Point m_sphereCenter;
	int32_t m_sphereRadius; // -1000 = none
	uint8_t m_boundsSet;
};

#pragma pack(push, 1)
struct ComponentCurvature {
	static constexpr int kBit = ComponentBit::Curvature;
	uint32_t m_gravity;
	uint32_t m_acceleration;
	uint8_t m_enabled;
	int32_t m_arcAngle, m_arcStartRadius, m_arcEndRadius, m_arcCenterX, m_arcCenterY;
};
#pragma pack(pop)

struct ComponentRandomMap {
	static constexpr int kBit = ComponentBit::RandomMap;
	uint8_t m_flags;
};

#pragma pack(pop)

// Each record fits its word count and needs every word of it.
template <class T>
constexpr bool FitsComponentWords = sizeof(T) <= kComponentWords[T::kBit] * 8u && sizeof(T) > kComponentWords[T::kBit] * 8u - 8;
static_assert(FitsComponentWords<ComponentAttach> && sizeof(ComponentAttach) == 32);
static_assert(FitsComponentWords<ComponentCustomData> && offsetof(ComponentCustomData, m_kinds) == 60);
static_assert(FitsComponentWords<ComponentColorizationMaterial> && offsetof(ComponentColorizationMaterial, m_palette) == 16);
static_assert(FitsComponentWords<ComponentPath> && sizeof(ComponentPath) == 200);
static_assert(FitsComponentWords<ComponentSound> && sizeof(ComponentSound) == 44);
static_assert(FitsComponentWords<ComponentInterpolation> && sizeof(ComponentInterpolation) == 76);
static_assert(sizeof(AnimChannel) == 172 && offsetof(AnimChannel, m_targets) == 44);
static_assert(FitsComponentWords<ComponentAnim> && sizeof(ComponentAnim) == 188);
// Shared references lie on 8-byte boundaries.
static_assert(offsetof(ComponentAnim, m_main) + offsetof(AnimChannel, m_targets) == 48);
static_assert((offsetof(AnimExtraChannels, m_entries) + offsetof(AnimExtraChannels::Entry, m_channel) +
			   offsetof(AnimChannel, m_targets)) % 8 == 0 &&
			  sizeof(AnimExtraChannels::Entry) % 8 == 0);
static_assert(FitsComponentWords<ComponentExtraTransform> && sizeof(ComponentExtraTransform) == 16);
static_assert(FitsComponentWords<ComponentVolume> && sizeof(ComponentVolume) == 28);
static_assert(FitsComponentWords<ComponentCollider> && sizeof(ComponentCollider) == 72);
// The system's own enumerator is larger than ours; the record keeps its size.
static_assert(sizeof(ComponentInstancing) <= kComponentWords[ComponentBit::Instancing] * 8u);
static_assert(FitsComponentWords<ComponentCurvature> && sizeof(ComponentCurvature) == 29);
static_assert(FitsComponentWords<ComponentRandomMap>);

// --- The component table ----------------------------------------------------------------

// Every callback gets the record's address inside its object; an absent
// record is never passed.
using ComponentInitFn = void (*)(void* record, GameObject* object);
using ComponentDoneFn = void (*)(void* record, GameObject* object);
// Moves the record from the old object to its reallocated copy, leaving the
// source in a state that done releases without effect.
using ComponentCopyFn = void (*)(void* source, void* destination, GameObject* oldObject, GameObject* newObject);
using ComponentReadFn = const char* (*)(MOR::PersistStream<0>& stream, void* record, GameObject* object);
using ComponentWriteFn = const char* (*)(MOR::PersistStream<1>& stream, void* record, GameObject* object);

// One slot per component bit, in parallel arrays; a slot with size 0 is
// empty. Filled at static initialisation, read-only afterwards.
struct ObjectComponentDesc {
	uint8_t size[kComponentSlots];
	const char* name[kComponentSlots];
	ComponentInitFn init[kComponentSlots];
	ComponentDoneFn done[kComponentSlots];
	ComponentCopyFn copy[kComponentSlots];
	ComponentReadFn read[kComponentSlots];
	ComponentWriteFn write[kComponentSlots];
};

// The table, built on first use (so registrations may run from any static
// initialiser).
ObjectComponentDesc& ObjectComponents();

// Fills the slot of the bit unless it is filled already (a second
// registration is ignored). The size must be the bit's kComponentWords.
void RegisterObjectComponent(int bit, uint8_t size, const char* name, ComponentInitFn init, ComponentDoneFn done,
							 ComponentCopyFn copy, ComponentReadFn read, ComponentWriteFn write);

// Runs init of every component of the object's mask, in bit order.
void InitComponents(GameObject* object);
// Runs done of every component of the object's mask, in bit order.
void DoneComponents(GameObject* object);

// Moves the Attach record of an object to its reallocated copy: the record,
// the object's place in its parent's chain of children, its children's
// parent links and the attach-offset block. When the copy has no Attach
// record, the object leaves its parent's chain and its children are
// detached, so no link names a record about to be freed.
void MoveComponentAttach(GameObject* oldObject, GameObject* newObject);

// Puts a Sound record back to its initial state, freeing an owned name; with
// keepSurviving the flag kSurvivesReset stays.
void ResetComponentSound(ComponentSound* sound, bool keepSurviving);

// Fired for each object when it is destroyed: ends a Path component's search,
// drops its cached area map and destroys its destlock object.
void OnComponentsDestroyed(GameObject* object);

} // namespace VEX
