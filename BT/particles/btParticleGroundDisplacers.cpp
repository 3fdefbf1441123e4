/*
 * Moves particles onto a plane or into a height band over terrain, walkable surfaces or water.
 * Script properties become plane coefficients or band limits in metres; InitBornParticles then
 * places newborn particles, and UpdateParticles corrects live ones for behaviours that carry
 * kAlwaysUpdate. A plane is carried into both particle spaces once per call, whereas ground
 * heights are looked up per particle at its world position. Particles that the selector mask does
 * not match are left alone.
 */
#include "BT/particles/btParticleGroundDisplacers.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "BT/frame/btRenderWorld.h"
#include "BT/particles/btParticleDynamicParams.h"
#include "BT/particles/btParticlePlacement.h"
#include "MOR/streams/crPersist.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geWalkable.h"
#include "lua.hpp"

namespace BT::Particles {

namespace {

// Registers from a static constructor, when this translation unit is initialised. Each string
// equals what GetClassName of that class returns; keep the two in step.
struct GroundDisplacerRegistration {
	GroundDisplacerRegistration()
	{
		RegisterBehaviorClass("DisplacerTerrainBirth", CreateBehavior<DisplacerTerrainBirth>);
		RegisterBehaviorClass("DisplacerSurfaceBirth", CreateBehavior<DisplacerSurfaceBirth>);
		RegisterBehaviorClass("DisplacerWaterBirth", CreateBehavior<DisplacerWaterBirth>);
		RegisterBehaviorClass("DisplacerTerrain", CreateBehavior<DisplacerTerrain>);
		RegisterBehaviorClass("DisplacerSurface", CreateBehavior<DisplacerSurface>);
		RegisterBehaviorClass("DisplacerWater", CreateBehavior<DisplacerWater>);
		RegisterBehaviorClass("DisplacerPlaneBirth", CreateBehavior<DisplacerPlaneBirth>);
		RegisterBehaviorClass("DisplacerPlane", CreateBehavior<DisplacerPlane>);
	}
} s_groundDisplacerRegistration;

// The plane in the space of a particle: as it is in the displacer's own
// space, else M x plane (as a column) with M the matrix that takes points of
// the particle's space into the displacer's.
struct GroundPlaneCopies {
	float of[2][4];

	GroundPlaneCopies(const float (&plane)[4], bool worldSpace, const Matrix4& localToWorld, const Matrix4& worldToLocal)
	{
		const int own = worldSpace ? 1 : 0;
		memcpy(of[own], plane, sizeof plane);
		// Points are row vectors, so a point x of the other space lies at x M in the displacer's,
		// and (x M) . plane equals x . (M plane). Hence the matrix must lead from the other space
		// into the own one: localToWorld for a world-space plane.
		const Matrix4& m = worldSpace ? localToWorld : worldToLocal;
		for (int r = 0; r < 4; ++r)
			of[1 - own][r] = m[r][0] * plane[0] + m[r][1] * plane[1] + m[r][2] * plane[2] + m[r][3] * plane[3];
	}
	void Project(Particle& p) const
	{
		const float(&q)[4] = of[IsWorldParticle(p) ? 1 : 0];
		// With a unit normal k is the signed distance from the plane, so points on either side are
		// pulled onto it. For the plane (0, 0, 1, -2) a point at z = 5 gives k = 3 and lands at z
		// = 2.
		const float k = q[0] * p.m_pos[0] + q[1] * p.m_pos[1] + q[2] * p.m_pos[2] + q[3];
		for (int i = 0; i < 3; ++i)
			p.m_pos[i] -= k * q[i];
	}
};

// The world position of a particle.
void GroundWorldPosition(const Particle& p, const Matrix4& localToWorld, float (&out)[3])
{
	const float pos[3] = {p.m_pos[0], p.m_pos[1], p.m_pos[2]};
	if (IsWorldParticle(p))
		memcpy(out, pos, sizeof out);
	else
		MulPoint(pos, localToWorld, out);
}

// Writes a world height back: as it is for a world-space particle, else as
// the local z of the world point; local x and y stay.
void SetGroundWorldHeight(Particle& p, const float (&world)[3], float z, const Matrix4& worldToLocal)
{
	if (IsWorldParticle(p)) {
		p.m_pos[2] = z;
		return;
	}
	const float at[3] = {world[0], world[1], z};
	float local[3];
	MulPoint(at, worldToLocal, local);
	p.m_pos[2] = local[2];
}

} // namespace

// --- Plane -----------------------------------------------------------------------------------

void DisplacerPlaneBirth::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	defIndex = lua_absindex(L, defIndex);
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	// Kept when "normal" is not a point, and normalises to +z. Only the direction counts, so the
	// reader's scaling to metres drops out.
	float normal[3] = {0.0f, 0.0f, float(0x7FFFFFFF)};
	ReadPointProperty(normal, L, tableIndex, "normal");
	const MOR::Pointf n = MOR::Normalize3f({normal[0], normal[1], normal[2]});
	int64_t distance = 0;
	ReadIntField(L, tableIndex, "distance", distance);
	m_plane[0] = n.x;
	m_plane[1] = -n.y;
	m_plane[2] = n.z;
	// Negated because the plane is n . p + d = 0: a distance of 2000 gives d = -2, a plane two
	// metres along the normal from the origin.
	m_plane[3] = -(float(distance) / 1000.0f);
}

const char* DisplacerPlaneBirth::Save(MOR::PersistWriteStream& stream) const
{
	if (const char* error = Behavior::Save(stream))
		return error;
	return stream.Write(m_plane);
}

const char* DisplacerPlaneBirth::Load(MOR::PersistReadStream& stream)
{
	if (const char* error = Behavior::Load(stream))
		return error;
	return stream.Read(m_plane);
}

void DisplacerPlaneBirth::InitBornParticles(ParRenderObj&, Particle* particles, uint64_t* selectors,
											const uint16_t* born, int32_t bornCount, int32_t,
											const Matrix4& localToWorld, const Matrix4& worldToLocal)
{
	const GroundPlaneCopies plane(m_plane, m_flags & kWorldSpace, localToWorld, worldToLocal);
	for (int32_t i = 0; i < bornCount; ++i)
		if (IsSelected(m_selectorMask, selectors[born[i]]))
			plane.Project(particles[born[i]]);
}

void DisplacerPlaneBirth::UpdateParticles(ParRenderObj&, Particle* particles, uint64_t* selectors, int32_t count,
										  int32_t, const Matrix4& localToWorld, const Matrix4& worldToLocal)
{
	// The constructor of DisplacerPlane passes this bit and that of DisplacerPlaneBirth does not;
	// the two classes share everything else here.
	if (!(m_flags & kAlwaysUpdate))
		return;
	const GroundPlaneCopies plane(m_plane, m_flags & kWorldSpace, localToWorld, worldToLocal);
	for (int32_t i = 0; i < count; ++i)
		if (IsSelected(m_selectorMask, selectors[i]))
			plane.Project(particles[i]);
}

// --- Ground ----------------------------------------------------------------------------------

int32_t GetGroundHeight(GroundKind kind, int32_t x, int32_t y)
{
	const VEX::Terrain* terrain = FrameTerrain();
	// Without a terrain no kind looks further, so walkable surfaces are ignored as well.
	if (!terrain)
		return 0;
	const MOR::Point p{x, y, 0};
	const int32_t height = terrain->GetHeight(p);
	switch (kind) {
	case GroundKind::Surface:
		return std::max(height, VEX::GetWalkableSurfaceZ(p));
	case GroundKind::Water:
		return std::max(height, terrain->GetWaterHeight(p));
	default:
		return height;
	}
}

float GroundDisplacer::GroundAt(float x, float y) const
{
	// Adding 0.1 mm before truncation makes up for a product that falls just short of a whole
	// number: 1233.9999 becomes 1234, not 1233.
	return float(GetGroundHeight(m_kind, TruncToInt32(x * 1000.0f + 0.1f), TruncToInt32(y * 1000.0f + 0.1f))) *
		0.001f;
}

void GroundDisplacer::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	defIndex = lua_absindex(L, defIndex);
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	int64_t value;
	if (ReadIntField(L, tableIndex, "range_min", value))
		m_rangeMin = float(value) / 1000.0f;
	if (ReadIntField(L, tableIndex, "range_max", value))
		m_rangeMax = float(value) / 1000.0f;
	m_killOutOfRange = ReadBoolField(L, tableIndex, "kill_out_of_range");
}

const char* GroundDisplacer::Save(MOR::PersistWriteStream& stream) const
{
	const char* error = Behavior::Save(stream);
	error = error ? error : stream.Write(m_rangeMin);
	error = error ? error : stream.Write(m_rangeMax);
	error = error ? error : stream.Write(uint8_t(m_killOutOfRange ? 1 : 0));
	// Two zero words hold a place in the stream. Load reads and drops them, so both sides must
	// keep them for later data to line up.
	error = error ? error : stream.Write(int32_t(0));
	return error ? error : stream.Write(int32_t(0));
}

const char* GroundDisplacer::Load(MOR::PersistReadStream& stream)
{
	uint8_t kill = 0;
	int32_t reserved[2] = {};
	const char* error = Behavior::Load(stream);
	error = error ? error : stream.Read(m_rangeMin);
	error = error ? error : stream.Read(m_rangeMax);
	error = error ? error : stream.Read(kill);
	error = error ? error : stream.Read(reserved[0]);
	error = error ? error : stream.Read(reserved[1]);
	m_killOutOfRange = kill != 0;
	return error;
}

void GroundDisplacer::InitBornParticles(ParRenderObj&, Particle* particles, uint64_t* selectors, const uint16_t* born,
										int32_t bornCount, int32_t, const Matrix4& localToWorld,
										const Matrix4& worldToLocal)
{
	for (int32_t i = 0; i < bornCount; ++i) {
		if (!IsSelected(m_selectorMask, selectors[born[i]]))
			continue;
		Particle& p = particles[born[i]];
		float world[3];
		GroundWorldPosition(p, localToWorld, world);
		// The height in the band is fixed by the particle's own random value.
		const float share = float(p.m_random & 0xFFFFF) * (1.0f / 1048576.0f);
		// share runs from 0 up to but not including 1: with a band of 1 to 3 m and low bits
		// 0x80000 it is 0.5, which puts the particle 2 m above the ground.
		const float z = GroundAt(world[0], world[1]) + m_rangeMin + (m_rangeMax - m_rangeMin) * share;
		SetGroundWorldHeight(p, world, z, worldToLocal);
	}
}

void GroundDisplacer::UpdateParticles(ParRenderObj&, Particle* particles, uint64_t* selectors, int32_t count, int32_t,
									  const Matrix4& localToWorld, const Matrix4& worldToLocal)
{
	if (!(m_flags & kAlwaysUpdate))
		return;
	for (int32_t i = 0; i < count; ++i) {
		if (!IsSelected(m_selectorMask, selectors[i]))
			continue;
		Particle& p = particles[i];
		float world[3];
		GroundWorldPosition(p, localToWorld, world);
		const float g = GroundAt(world[0], world[1]);
		const float h = world[2] - g;
		float z = world[2];
		// Both tests use the h measured on entry, so if m_rangeMin exceeds m_rangeMax both can
		// apply and the upper limit decides. Over ground at 10 m with a band of 1 to 3 m, a
		// particle at z = 15 has h = 5 and is set to z = 13.
		if (h < m_rangeMin) {
			z = g + m_rangeMin;
			// A killed particle is still moved to the edge of the band; this loop only marks it,
			// with a lifetime of -1.
			if (m_killOutOfRange)
				p.m_lifetime = -1;
		}
		if (h > m_rangeMax) {
			z = g + m_rangeMax;
			if (m_killOutOfRange)
				p.m_lifetime = -1;
		}
		SetGroundWorldHeight(p, world, z, worldToLocal);
	}
}

} // namespace BT::Particles
