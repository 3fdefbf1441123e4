// Particle behaviours: every piece of particle logic (emitters, displacers,
// forces, facing, colour, size, texture animation) is a class derived from
// BT::Particles::Behavior, created by class name through the registry here.
// A behaviour belongs to one definition and is shared by all its instances;
// per-instance memory lives in the instance's state block at m_stateOffset,
// so nothing called during simulation changes a behaviour.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "BT/frame/btRenderObj.h"
#include "MOR/core/crStrID.h"
#include "MOR/streams/crPersist.h"

struct lua_State;

namespace BT {
class ParticleSystemDef;
}

namespace VEX {
// A band curve of four (x, low, high) points at x, blended by r between its
// low and high values: MOR::EvalCurve4.
float EvalCurveRange(const float (&points)[4][3], float x, float r);
} // namespace VEX

namespace BT::Particles {

// One particle: 82 bytes, packed, back to back in the instance's array.
// Every 16-bit size, colour or resize value is the upper half of a float32.
#pragma pack(push, 1)
struct Particle {
	float m_pos[3];
	float m_velocity[3];
	float m_angle; // degrees
	uint16_t m_angularVelocity;
	uint16_t m_size[2];
	uint16_t m_resize[2];
	uint16_t m_color[4];
	uint16_t m_baseColor[4];
	uint32_t m_normal; // PackDirection
	uint8_t m_emissive;
	uint8_t m_dissolve[2];
	int32_t m_birthTime;
	int32_t m_lifetime; // kNeverDies: never dies of age
	int32_t m_age;
	int8_t m_emitter;
	int8_t m_renderGroup;
	int8_t m_frameX;
	int8_t m_frameY;
	uint8_t m_flags;
	uint32_t m_random;
};
#pragma pack(pop)
static_assert(sizeof(Particle) == 82);

// A vector field of a particle copied out of its record: records are packed,
// so their floats may lie at any address and are never read through a float
// pointer or reference.
struct UnpackedVec3 {
	explicit UnpackedVec3(const void* packed) { std::memcpy(v, packed, sizeof v); }
	float v[3];
};

inline constexpr int32_t kNeverDies = 0x7FFFFFFF;

// Particle flags.
inline constexpr uint8_t kParticleWorldSpace = 0x1;
inline constexpr uint8_t kParticleImportant = 0x2;
inline constexpr uint8_t kParticleCollisionSlot = 0x40;

// Bits of the instance's flag word that behaviours read.
inline constexpr uint32_t kInstanceDynamicParams = 0x1;
inline constexpr uint32_t kInstanceImportant = 0x200;
inline constexpr uint32_t kInstanceProbabilityRolls = 0x1000;

inline constexpr int kCustomWords = 15;
inline constexpr int32_t kCustomWordsSize = kCustomWords * 4;

// The upper half of a float32, and back; inline, as the per-particle loops
// convert several values each.
inline uint16_t FloatToHalf16(float value)
{
	return uint16_t(std::bit_cast<uint32_t>(value) >> 16);
}
inline float Half16ToFloat(uint16_t value)
{
	return std::bit_cast<float>(uint32_t(value) << 16);
}

// The custom-data words of an instance that carries them, else null.
inline const int32_t* CustomWords(const ParRenderObj& instance)
{
	return (instance.m_flags & kInstanceDynamicParams) ? reinterpret_cast<const int32_t*>(instance.m_instanceData)
													   : nullptr;
}

// The behaviour's per-instance state record.
template <class T>
T& InstanceState(const ParRenderObj& instance, int32_t offset)
{
	return *reinterpret_cast<T*>(instance.m_instanceData + offset);
}

// Bindable values: index -1 holds the stored value; a bound value follows the
// instance's custom-data word [index] when the instance carries them.
struct DynamicInt {
	int32_t m_index = -1;
	int32_t m_value = 0;

	int32_t GetValue(const ParRenderObj& instance) const
	{
		const int32_t* words = m_index != -1 ? CustomWords(instance) : nullptr;
		return words ? words[m_index] : m_value;
	}
	bool IsBound() const { return m_index != -1; }
};

struct DynamicFloat {
	int32_t m_index = -1;
	float m_value = 0.0f;
	float m_scale = 1.0f;

	float GetValue(const ParRenderObj& instance) const
	{
		const int32_t* words = m_index != -1 ? CustomWords(instance) : nullptr;
		// A word reads unsigned: 0xFFFFFFFF with scale 1000 is 4294967.5.
		return words ? float(uint32_t(words[m_index])) / m_scale : m_value;
	}
	bool IsBound() const { return m_index != -1; }
};

struct DynamicPoint {
	int32_t m_index = -1;
	float m_value[3] = {};

	void GetValue(const ParRenderObj& instance, float (&out)[3]) const
	{
		const int32_t* words = m_index != -1 ? CustomWords(instance) : nullptr;
		for (int i = 0; i < 3; ++i)
			out[i] = words ? float(words[m_index + i]) * 0.001f : m_value[i];
	}
	bool IsBound() const { return m_index != -1; }
};

struct DynamicBool {
	int32_t m_index = -1;
	uint8_t m_value = 0;

	bool GetValue(const ParRenderObj& instance) const
	{
		const int32_t* words = m_index != -1 ? CustomWords(instance) : nullptr;
		return words ? words[m_index] != 0 : m_value != 0;
	}
	bool IsBound() const { return m_index != -1; }
};

// Class bits of Behavior::m_flags.
inline constexpr uint32_t kWorldSpace = 0x01;
inline constexpr uint32_t kEmitter = 0x02;
inline constexpr uint32_t kBirth = 0x04;
inline constexpr uint32_t kUpdate = 0x08;
inline constexpr uint32_t kFpsUpdate = 0x10;
inline constexpr uint32_t kAlwaysUpdate = 0x20;
inline constexpr uint32_t kStepHook = 0x80;
inline constexpr uint32_t kBirthIgnoresWindow = 0x100;

// Selector words: byte 0 the bins, bit 8 + i the behaviour at index i
// (i < 55), bit 63 every later behaviour and always set.
inline constexpr uint64_t kBinsMask = 0xFF;
inline constexpr int kSelectableBehaviors = 55;
uint64_t MakeSelectorMask(uint8_t bins, int64_t index);
inline bool IsSelected(uint64_t selectorMask, uint64_t selector)
{
	const uint64_t both = selectorMask & selector;
	return (both & kBinsMask) != 0 && (both & ~kBinsMask) != 0;
}

struct EmitterRenderSettings;

using Matrix4 = float[4][4]; // row-vector form: p' = p * M, translation in row 3

class Behavior {
public:
	virtual ~Behavior() = default;
	virtual void ReadProperties(lua_State* L, int defIndex, int tableIndex);
	virtual void Prepare(ParticleSystemDef* def);
	virtual void InitInstance(ParRenderObj& instance);
	virtual void ReleaseInstance(ParRenderObj& instance, Particle* particles, uint64_t* selectors);
	virtual int32_t GetInstanceStateSize() const;
	virtual const char* Save(MOR::PersistWriteStream& stream) const;
	virtual const char* Load(MOR::PersistReadStream& stream);
	virtual const char* GetClassName() const = 0;
	virtual bool UsesDynamicParams() const;
	virtual bool CanGroup() const;
	virtual int32_t GetMaxLifetime() const;
	virtual void OnDynamicParamsChanged(ParRenderObj& instance, const int32_t* words);
	virtual int32_t GetEmitCount(ParRenderObj& instance, int32_t time);
	virtual void InitParticle(ParRenderObj& instance, Particle& particle, uint64_t& selector, int32_t time,
							  float index);
	virtual void OnParticleDied(ParRenderObj& instance, Particle& particle);
	virtual void OnTransformChanged(ParRenderObj& instance, const Matrix4& localToWorld, const Matrix4& worldToLocal,
									const Matrix4& view, int32_t steps);
	virtual void BeginStep(ParRenderObj& instance, int32_t time, const Matrix4& localToWorld,
						   const Matrix4& worldToLocal);
	virtual void UpdateParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, int32_t count,
								 int32_t time, const Matrix4& localToWorld, const Matrix4& worldToLocal);
	virtual void InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors,
								   const uint16_t* born, int32_t bornCount, int32_t time, const Matrix4& localToWorld,
								   const Matrix4& worldToLocal);
	virtual const EmitterRenderSettings* GetRenderSettings() const;
	virtual const void* GetInstanceRenderData(const ParRenderObj& instance) const;
	virtual void SetRenderSettings(const EmitterRenderSettings& settings);
	virtual void GetPosition(const ParRenderObj& instance, float (&out)[3]) const;
	virtual void GetBoundsPoint(const ParRenderObj& instance, float (&out)[3]) const;
	virtual bool IsActiveAt(const ParRenderObj& instance, int32_t time) const;
	virtual void SetSimulationFps(int32_t fps);
	virtual void SetTimeStep(float seconds);

	uint32_t m_flags = 0;
	int32_t m_stateOffset = 0;
	DynamicInt m_timeStart{-1, 0};
	DynamicInt m_timeStop{-1, -1};
	DynamicInt m_timePeriod{-1, 0};
	int32_t m_periodSeed = 0;
	DynamicInt m_randomizePeriod{-1, 0};
	DynamicInt m_probability{-1, 100};
	int64_t m_index = 0;
	int32_t m_renderGroup = -1;
	uint8_t m_bins = 0;
	uint64_t m_selectorMask = 0;

protected:
	explicit Behavior(uint32_t classBits) : m_flags(classBits) {}
};

using BehaviorFactory = Behavior* (*)();

// The factory of a behaviour class: null when the allocation fails.
template <class T>
Behavior* CreateBehavior()
{
	return new (std::nothrow) T;
}

// Called by static initialisers only; a name present already gets the new
// factory.
void RegisterBehaviorClass(const char* name, BehaviorFactory factory);
// Exact, case-sensitive lookup; null for an unknown name or a failed
// allocation.
Behavior* CreateBehavior(const char* name);
// The registered names: the built-in classes in their fixed order, then any
// other name in the order it was first registered.
std::vector<std::string> GetBehaviorClassNames();

// The engine-wide generator's draws: UnitRandom is in [0, 1] with both ends.
inline constexpr uint64_t kUnitRandomModulus = 1048577;
inline float UnitRandomOf(uint64_t draw)
{
	return float(draw % kUnitRandomModulus) * (1.0f / 1048576.0f);
}
uint64_t NextRandom();
float UnitRandom();
inline float RandomRange(float lo, float hi)
{
	return lo + (hi - lo) * UnitRandom();
}

// The particle generator's SplitMix64 step on a value of the caller's, the
// shifts arithmetic; the shared state is not touched.
int64_t MixRandomOf(uint64_t value);

// Octahedral packing of a direction: y code in the high half, x in the low.
uint32_t PackDirection(float x, float y, float z);

// Splits total into n values in [0, cap] that sum to total.
void SplitRandomly(float* out, int n, float cap, float total);
// The 20 x 10 table of the randomised periods, built at the first use.
inline constexpr int kPeriodRows = 20;
inline constexpr int kPeriodsPerCycle = 10;
const float (&GetRandomPeriodTable())[kPeriodRows][kPeriodsPerCycle];

// The selection bits of a newborn particle after its emitter's InitParticle:
// with rolls, each of the first 55 behaviours by its probability (one draw
// unless it is exactly 100); without, every behaviour.
void SelectNewborn(const ParRenderObj& instance, Behavior* const* behaviors, size_t count, uint64_t& selector);
// Whether some behaviour may skip particles: a current probability <= 99.
bool NeedsProbabilityRolls(const ParRenderObj& instance, Behavior* const* behaviors, size_t count);

// Reads a dynamic float the way ReadProperties reads numbers: integers
// divided by the property's scale, unless a dynamic parameter binds it.
void ReadDynamicFloat(lua_State* L, int defIndex, int tableIndex, const char* name, DynamicFloat& property);
void ReadDynamicInt(lua_State* L, int defIndex, int tableIndex, const char* name, DynamicInt& property);

// Script table reads shared by the behaviour readers: a number field as an
// integer rounded down; false when absent or not a number.
bool ReadIntField(lua_State* L, int tableIndex, const char* name, int64_t& out);
// A boolean field; nil and anything that is not true read false.
bool ReadBoolField(lua_State* L, int tableIndex, const char* name);

// A band curve property: a table of four points and an optional integer
// "scale" (255000 when absent). Each point becomes (x / the last point's x, or
// / 1000 when that is 0; y / scale; z, or y without z, / scale). A table
// whose length is not four is reported and reads as four zero points; no
// table leaves the curve as it is.
bool ReadCurveProperty(float (&out)[4][3], lua_State* L, int tableIndex, const char* name);

// Stream forms of the bindable values: int32 index, the value only when -1.
const char* SaveDynamic(MOR::PersistWriteStream& stream, const DynamicInt& value);
const char* SaveDynamic(MOR::PersistWriteStream& stream, const DynamicFloat& value);
const char* SaveDynamic(MOR::PersistWriteStream& stream, const DynamicPoint& value);
const char* SaveDynamic(MOR::PersistWriteStream& stream, const DynamicBool& value);
const char* LoadDynamic(MOR::PersistReadStream& stream, DynamicInt& value);
const char* LoadDynamic(MOR::PersistReadStream& stream, DynamicFloat& value);
const char* LoadDynamic(MOR::PersistReadStream& stream, DynamicPoint& value);
const char* LoadDynamic(MOR::PersistReadStream& stream, DynamicBool& value);

// The option lists the readers compare string ids with.
struct OptionLists {
	MOR::StrID spread[3];     // "Cycle", "Random", "Ping-pong"
	MOR::StrID decalGroup[5]; // "TerrainOnly", "Terrain", "Default", "Foliage", "Unit"
	MOR::StrID colorizeType[6];
	MOR::StrID dissolveType[4];
	MOR::StrID animType[5];
};
const OptionLists& GetOptionLists();
inline constexpr const char* kDecalGroupNames[5] = {"TerrainOnly", "Terrain", "Default", "Foliage", "Unit"};

} // namespace BT::Particles
