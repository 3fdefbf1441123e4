/*
 * Gives newly born particles some of the state of particles in the same instance. ReadProperties
 * fills the copy switches and the bin mask from script, and Save and Load carry them through a
 * stream in one fixed order. InitBornParticles then works in two passes: it gathers the slots
 * whose bins match, and for each newborn it selects it draws one of them at random and copies the
 * switched-on fields. SetTimeStep supplies the step length that the position copy uses.
 */
#include "BT/particles/btParticleEmanate.h"

#include <cstring>
#include <new>
#include <vector>

#include "BT/particles/btParticleDynamicParams.h"
#include "BT/particles/btParticlePlacement.h"
#include "MOR/streams/crPersist.h"
#include "lua.hpp"

namespace BT::Particles {

namespace {

struct EmanateRegistration {
	EmanateRegistration() { RegisterBehaviorClass("Emanate", CreateBehavior<Emanate>); }
} s_emanateRegistration;

} // namespace

void Emanate::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	// Relative indices would shift as the reads below push values, so both are made absolute
	// first.
	defIndex = lua_absindex(L, defIndex);
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	m_copyPos = ReadBoolField(L, tableIndex, "copy_pos");
	m_copyRot = ReadBoolField(L, tableIndex, "copy_rot");
	m_copySize = ReadBoolField(L, tableIndex, "copy_size");
	m_copyVel = ReadBoolField(L, tableIndex, "copy_vel");
	m_copyRotVel = ReadBoolField(L, tableIndex, "copy_rot_vel");
	m_copyColor = ReadBoolField(L, tableIndex, "copy_color");
	m_copyAlpha = ReadBoolField(L, tableIndex, "copy_alpha");
	m_copyOrientation = ReadBoolField(L, tableIndex, "copy_orientation");
	m_targetBins = ReadBins(L, tableIndex, "target_bins");
}

const char* Emanate::Save(MOR::PersistWriteStream& stream) const
{
	const char* error = Behavior::Save(stream);
	// The sequence must match the one in Load, as the bytes carry no names; after the first error
	// the remaining writes are skipped.
	for (uint8_t value : {m_copyPos, m_copyRot, m_copySize, m_copyVel, m_copyRotVel, m_copyColor, m_copyAlpha,
						  m_copyOrientation, m_targetBins})
		error = error ? error : stream.Write(value);
	return error;
}

const char* Emanate::Load(MOR::PersistReadStream& stream)
{
	const char* error = Behavior::Load(stream);
	for (uint8_t* value : {&m_copyPos, &m_copyRot, &m_copySize, &m_copyVel, &m_copyRotVel, &m_copyColor, &m_copyAlpha,
						   &m_copyOrientation, &m_targetBins})
		error = error ? error : stream.Read(*value);
	return error;
}

void Emanate::InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors,
								const uint16_t* born, int32_t bornCount, int32_t, const Matrix4& localToWorld,
								const Matrix4& worldToLocal)
{
	// The slots that may serve as sources, in array order (the instance's
	// particle count is its slot count); dead slots carry no bins.
	std::vector<uint32_t> sources;
	const size_t slots = instance.GetNumParticles();
	for (size_t i = 0; i < slots; ++i)
		if (selectors[i] & m_targetBins)
			sources.push_back(uint32_t(i));
	// Without a source a newborn particle stays as its emitter made it.
	if (bornCount <= 0 || sources.empty())
		return;
	for (int32_t i = 0; i < bornCount; ++i) {
		if (!IsSelected(m_selectorMask, selectors[born[i]]))
			continue;
		Particle& p = particles[born[i]];
		// The early return above guarantees at least one source, so the modulo is valid.
		const Particle& source = particles[sources[size_t(NextRandom() % sources.size())]];
		if (m_copyPos) {
			const float at[3] = {source.m_pos[0], source.m_pos[1], source.m_pos[2]};
			float pos[3];
			// A particle's position is in world or in local space, so a matrix is applied only
			// when source and newborn differ: a local source for a world particle goes through
			// localToWorld.
			if (IsWorldParticle(source) == IsWorldParticle(p))
				memcpy(pos, at, sizeof pos);
			else
				MulPoint(at, IsWorldParticle(p) ? localToWorld : worldToLocal, pos);
			// A random part of one step behind its source.
			const float back = m_stepSeconds * float(double(source.m_random) / 4294967296.0);
			// With a step of 0.04 s and m_random at 2147483648, back is 0.02 s, so a source moving
			// at 5 along x puts the newborn 0.1 behind it.
			for (int k = 0; k < 3; ++k)
				p.m_pos[k] = pos[k] - source.m_velocity[k] * back;
		}
		if (m_copyRot)
			p.m_angle = source.m_angle;
		if (m_copySize)
			memcpy(p.m_size, source.m_size, sizeof p.m_size);
		if (m_copyVel)
			memcpy(p.m_velocity, source.m_velocity, sizeof p.m_velocity);
		if (m_copyRotVel)
			p.m_angularVelocity = source.m_angularVelocity;
		// Alpha is the fourth component and has its own switch, so just three are copied.
		if (m_copyColor)
			memcpy(p.m_color, source.m_color, 3 * sizeof(uint16_t));
		if (m_copyAlpha)
			p.m_color[3] = source.m_color[3];
		if (m_copyOrientation) {
			if (!m_copyVel && (source.m_flags & (kFacingFixed | kFacingMovement | kFacingGivenNormal)) ==
								  kFacingMovement) {
				// The source faces along its movement: the new particle keeps
				// that direction as a fixed normal.
				const MOR::Pointf d =
					MOR::Normalize3f({source.m_velocity[0], source.m_velocity[1], source.m_velocity[2]});
				p.m_normal = Len2(d) > 0.0f ? PackDirection(d.x, d.y, d.z) : PackDirection(0.0f, 0.0f, 1.0f);
				p.m_flags = uint8_t((p.m_flags & ~(kFacingFixed | kFacingMovement | kFacingAlongPath)) |
									kFacingGivenNormal);
			} else {
				// With the velocity copied too, or with another facing, the normal and facing bits
				// are taken over unchanged.
				p.m_normal = source.m_normal;
				p.m_flags = uint8_t((p.m_flags & ~kFacingBits) | (source.m_flags & kFacingBits));
			}
		}
	}
}

} // namespace BT::Particles
