/*
 * Turns a velocity, a fixed point, random angles, the ground's normal or a constant vector into a
 * packed direction in m_normal, with flag bits set beside it. In classes with settings,
 * ReadProperties fills the members from a Lua table, and Save and Load carry those members in one
 * order after the base class's data. Particles and selectors are parallel arrays: update methods
 * walk the first count entries, birth methods only the slots listed in born, and entries that fail
 * IsSelected stay untouched. The loops write no behaviour members, so what lasts between steps
 * lives in the particles. FaceAlongConstDir instead edits the render settings of other behaviours
 * in its definition.
 */
#include "BT/particles/btParticleFacing.h"

#include <cmath>
#include <cstring>

#include "BT/frame/btRenderWorld.h"
#include "BT/particles/btParticleDynamicParams.h"
#include "BT/particles/btParticleEmitter.h"
#include "BT/particles/btParticlePlacement.h"
#include "BT/particles/btParticleSystemDef.h"
#include "MOR/math/crPointf.h"
#include "MOR/streams/crPersist.h"
#include "lua.hpp"

namespace BT::Particles {

namespace {

// Registration happens in the constructor of a static object, during static initialisation. Each
// name equals the string that the class's GetClassName returns, so the two must change together.
struct FacingRegistration {
	FacingRegistration()
	{
		RegisterBehaviorClass("FaceMovement", CreateBehavior<FaceMovement>);
		RegisterBehaviorClass("FacePoint", CreateBehavior<FacePoint>);
		RegisterBehaviorClass("FaceSphere", CreateBehavior<FaceSphere>);
		RegisterBehaviorClass("FaceTerrain", CreateBehavior<FaceTerrain>);
		RegisterBehaviorClass("FaceDirection", CreateBehavior<FaceDirection>);
		RegisterBehaviorClass("FaceAlongConstDir", CreateBehavior<FaceAlongConstDir>);
		RegisterBehaviorClass("FaceAlongMovement", CreateBehavior<FaceAlongMovement>);
	}
} s_facingRegistration;

uint32_t PackFacing(const MOR::Pointf& v)
{
	return PackDirection(v.x, v.y, v.z);
}

// Below 0.1 m/s the last direction of faster movement is kept.
bool FaceVelocity(Particle& p)
{
	const MOR::Pointf v{p.m_velocity[0], p.m_velocity[1], p.m_velocity[2]};
	// Compares squared lengths, which spares a square root: 0.01 is 0.1 squared. A velocity of
	// (0.03, 0.04, 0) gives 0.0025, so m_normal stays untouched and the caller gets false.
	if (MOR::Len2(v) <= 0.01f)
		return false;
	p.m_normal = PackFacing(MOR::Normalize3f(v));
	return true;
}

} // namespace

// --- FaceMovement, FaceAlongMovement -------------------------------------------------

void FaceMovement::UpdateParticles(ParRenderObj&, Particle* particles, uint64_t* selectors, int32_t count, int32_t,
								   const Matrix4&, const Matrix4&)
{
	// The flag is set only after a direction was written, so a particle that has not yet moved
	// fast enough keeps its earlier facing mode. Slowing down later does not clear the flag here.
	for (int32_t i = 0; i < count; ++i)
		if (IsSelected(m_selectorMask, selectors[i]) && FaceVelocity(particles[i]))
			particles[i].m_flags |= kFacingFixed;
}

void FaceAlongMovement::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	// Made absolute first, because a negative index would point elsewhere once the reads below
	// push values on the Lua stack.
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	m_rotate = ReadBoolField(L, tableIndex, "rotate") ? 1 : 0;
}

const char* FaceAlongMovement::Save(MOR::PersistWriteStream& stream) const
{
	if (const char* error = Behavior::Save(stream))
		return error;
	return stream.Write(m_rotate);
}

const char* FaceAlongMovement::Load(MOR::PersistReadStream& stream)
{
	if (const char* error = Behavior::Load(stream))
		return error;
	// The error is held back so that the byte is reduced to 0 or 1 in either case; a stored 7
	// becomes 1.
	const char* error = stream.Read(m_rotate);
	m_rotate = m_rotate != 0;
	return error;
}

void FaceAlongMovement::InitBornParticles(ParRenderObj&, Particle* particles, uint64_t* selectors,
										  const uint16_t* born, int32_t bornCount, int32_t, const Matrix4&,
										  const Matrix4&)
{
	// The path bit is added to the movement bit, never set alone. Both are chosen once per call,
	// since m_rotate is the same for the whole batch.
	const uint8_t bits = m_rotate ? (kFacingMovement | kFacingAlongPath) : kFacingMovement;
	for (int32_t i = 0; i < bornCount; ++i)
		if (IsSelected(m_selectorMask, selectors[born[i]]))
			particles[born[i]].m_flags |= bits;
}

void FaceAlongMovement::UpdateParticles(ParRenderObj&, Particle* particles, uint64_t* selectors, int32_t count,
										int32_t, const Matrix4&, const Matrix4&)
{
	// FaceVelocity's result is ignored on purpose of the flags: they were set at birth whatever
	// the speed, and a slow particle just keeps its previous m_normal.
	for (int32_t i = 0; i < count; ++i)
		if (IsSelected(m_selectorMask, selectors[i]))
			FaceVelocity(particles[i]);
}

// --- FacePoint ------------------------------------------------------------------------

void FacePoint::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	ReadPointProperty(m_center, L, tableIndex, "center");
}

const char* FacePoint::Save(MOR::PersistWriteStream& stream) const
{
	if (const char* error = Behavior::Save(stream))
		return error;
	return stream.Write(m_center);
}

const char* FacePoint::Load(MOR::PersistReadStream& stream)
{
	if (const char* error = Behavior::Load(stream))
		return error;
	return stream.Read(m_center);
}

void FacePoint::UpdateParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, int32_t count,
								int32_t, const Matrix4&, const Matrix4&)
{
	// Only the object's position carries a particle into the behaviour's
	// space; its rotation and scale do not.
	const bool worldSpace = m_flags & kWorldSpace;
	// A world-space behaviour adds the object's position to local particles; a local one subtracts
	// it from world particles.
	const float sign = worldSpace ? 1.0f : -1.0f;
	const MOR::Pointf& o = instance.m_transform.m_translation;
	const float offset[3] = {o.x * sign, o.y * sign, o.z * sign};
	for (int32_t i = 0; i < count; ++i) {
		if (!IsSelected(m_selectorMask, selectors[i]))
			continue;
		Particle& p = particles[i];
		// Particles already in the behaviour's space are used as they are. Otherwise, with the
		// object at (10, 0, 0), a local centre (0, 0, 2) and a world particle at (13, 0, 2), the
		// position becomes (3, 0, 2) and d is (-3, 0, 0): it faces -x, towards the centre.
		const bool same = IsWorldParticle(p) == worldSpace;
		float d[3];
		for (int k = 0; k < 3; ++k)
			d[k] = m_center[k] - (same ? p.m_pos[k] : p.m_pos[k] + offset[k]);
		p.m_normal = PackFacing(MOR::Normalize3f({d[0], d[1], d[2]}));
		p.m_flags |= kFacingFixed;
	}
}

// --- FaceSphere -----------------------------------------------------------------------

void FaceSphere::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	int64_t value;
	// A property that cannot be read leaves its member alone. With all four at their default of 0
	// the direction is +z.
	for (const auto& [name, field] : {std::pair{"min_phi", &m_minPhi}, std::pair{"max_phi", &m_maxPhi},
									  std::pair{"min_theta", &m_minTheta}, std::pair{"max_theta", &m_maxTheta}})
		if (ReadIntField(L, tableIndex, name, value))
			*field = int32_t(value);
}

const char* FaceSphere::Save(MOR::PersistWriteStream& stream) const
{
	if (const char* error = Behavior::Save(stream))
		return error;
	// The order of this array is the stored layout; Load unpacks by the same positions, so both
	// must change together.
	const int32_t angles[4] = {m_minPhi, m_maxPhi, m_minTheta, m_maxTheta};
	return stream.Write(angles);
}

const char* FaceSphere::Load(MOR::PersistReadStream& stream)
{
	if (const char* error = Behavior::Load(stream))
		return error;
	// Read into a local array first, so a failed read leaves the four members as they were.
	int32_t angles[4] = {};
	if (const char* error = stream.Read(angles))
		return error;
	m_minPhi = angles[0];
	m_maxPhi = angles[1];
	m_minTheta = angles[2];
	m_maxTheta = angles[3];
	return nullptr;
}

void FaceSphere::InitBornParticles(ParRenderObj&, Particle* particles, uint64_t* selectors, const uint16_t* born,
								   int32_t bornCount, int32_t, const Matrix4&, const Matrix4&)
{
	constexpr float kPi = 3.14159265358979f;
	for (int32_t i = 0; i < bornCount; ++i) {
		const uint16_t slot = born[i];
		if (!IsSelected(m_selectorMask, selectors[slot]))
			continue;
		Particle& p = particles[slot];
		// Seeding with the slot and the particle's own random value makes the result repeatable
		// for that pair. One value serves both angles: the bits from 16 up give phi, the low 16
		// give theta.
		const int64_t z = MixRandomOf(uint32_t(slot + p.m_random));
		// Signed remainders: phi reaches below min_phi as far as above.
		const int64_t phi = m_maxPhi > m_minPhi ? m_minPhi + (z >> 16) % (int64_t(m_maxPhi) - m_minPhi) : m_minPhi;
		// The masked value is not negative, so theta runs from the minimum up to, but not
		// including, the maximum. The 64-bit subtraction cannot overflow, and the comparison
		// before it keeps the divisor above zero.
		const int64_t theta =
			m_maxTheta > m_minTheta ? m_minTheta + (z & 0xFFFF) % (int64_t(m_maxTheta) - m_minTheta) : m_minTheta;
		// 1800 tenths of a degree make pi radians. Phi 900 and theta 900 both become pi / 2, which
		// gives the direction +y.
		const float a = float(phi) / 1800.0f * kPi;
		const float b = float(theta) / 1800.0f * kPi;
		const MOR::Pointf d{std::cos(b) * std::sin(a), std::sin(b) * std::sin(a), std::cos(a)};
		p.m_flags |= kFacingFixed;
		p.m_normal = PackFacing(MOR::Normalize3f(d));
	}
}

// --- FaceTerrain ----------------------------------------------------------------------

void FaceTerrain::UpdateParticles(ParRenderObj&, Particle* particles, uint64_t* selectors, int32_t count, int32_t,
								  const Matrix4& localToWorld, const Matrix4& worldToLocal)
{
	IRenderWorld& world = RenderWorld();
	for (int32_t i = 0; i < count; ++i) {
		if (!IsSelected(m_selectorMask, selectors[i]))
			continue;
		Particle& p = particles[i];
		// The ground is looked up in world space, so a local particle's position goes out through
		// localToWorld and the normal comes back through worldToLocal; a world particle skips
		// both.
		const bool worldParticle = IsWorldParticle(p);
		float w[3] = {p.m_pos[0], p.m_pos[1], p.m_pos[2]};
		if (!worldParticle)
			MulPoint({p.m_pos[0], p.m_pos[1], p.m_pos[2]}, localToWorld, w);
		// Metres to whole millimetres. The added 0.1 keeps a positive product that rounding left
		// just below a whole number from losing a millimetre: 1499.9999 still gives 1500.
		const MOR::Point ground{TruncToInt32(w[0] * 1000.0f + 0.1f), TruncToInt32(w[1] * 1000.0f + 0.1f),
								TruncToInt32(w[2] * 1000.0f + 0.1f)};
		const MOR::Pointf n = world.GetWalkableNormal(ground);
		float facing[3] = {n.x, n.y, n.z};
		if (!worldParticle)
			MulDirection({n.x, n.y, n.z}, worldToLocal, facing);
		p.m_normal = PackDirection(facing[0], facing[1], facing[2]);
		p.m_flags |= kFacingFixed;
	}
}

// --- FaceDirection, FaceAlongConstDir -------------------------------------------------

void DirectionBehavior::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	ReadPointProperty(m_direction, L, tableIndex, "direction");
	// Normalized here, once, so that the properties may give a vector of any length.
	const MOR::Pointf n = MOR::Normalize3f({m_direction[0], m_direction[1], m_direction[2]});
	m_direction[0] = n.x;
	m_direction[1] = n.y;
	m_direction[2] = n.z;
}

const char* DirectionBehavior::Save(MOR::PersistWriteStream& stream) const
{
	if (const char* error = Behavior::Save(stream))
		return error;
	return stream.Write(m_direction);
}

const char* DirectionBehavior::Load(MOR::PersistReadStream& stream)
{
	if (const char* error = Behavior::Load(stream))
		return error;
	return stream.Read(m_direction);
}

void FaceDirection::UpdateParticles(ParRenderObj&, Particle* particles, uint64_t* selectors, int32_t count,
									int32_t, const Matrix4&, const Matrix4&)
{
	// Packed once before the loop, as the vector is the same for all particles. It is normalized
	// again because Load restores the stored numbers without doing so.
	const uint32_t packed = PackFacing(MOR::Normalize3f({m_direction[0], m_direction[1], m_direction[2]}));
	for (int32_t i = 0; i < count; ++i)
		if (IsSelected(m_selectorMask, selectors[i])) {
			particles[i].m_normal = packed;
			particles[i].m_flags |= kFacingFixed;
		}
}

void FaceAlongConstDir::Prepare(ParticleSystemDef* def)
{
	// One shared selector bit is enough to match. Behaviours that return no render settings are
	// passed over.
	for (Behavior* e : def->m_behaviors) {
		const EmitterRenderSettings* settings = e->GetRenderSettings();
		if (!(e->m_selectorMask & m_selectorMask) || !settings)
			continue;
		// The settings are read through a const pointer, so a copy is changed and handed back. The
		// other fields keep their values.
		EmitterRenderSettings copy = *settings;
		copy.m_renderFlags |= kRenderConstDirection;
		memcpy(copy.m_faceDirection, m_direction, sizeof m_direction);
		e->SetRenderSettings(copy);
	}
}

} // namespace BT::Particles
