/*
 * Runs two particle behaviours: one sweeps particles through the collision world and bounces them,
 * the other compares their height with a surface. Newborn particles ask for slots from a shared
 * budget counted in g_CollisionSlotCount, and a flag on the particle records that it holds one.
 * Each update uses the quality, the slot and the grid's answer to choose what a particle is tested
 * against, and a hit rewrites velocity, position and bins. SetTimeStep has to come before the
 * update, since a step of zero sweeps nothing.
 */
#include "BT/particles/btParticleCollision.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

#include "BT/frame/btRenderWorld.h"
#include "BT/particles/btParticleDynamicParams.h"
#include "BT/particles/btParticleEmitter.h"
#include "BT/particles/btParticlePlacement.h"
#include "BT/particles/btParticleVGrid.h"
#include "MOR/streams/crPersist.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geWalkable.h"
#include "lua.hpp"

namespace BT::Particles {

VEX::LuaInt ParticleCollisionEnable("bt.ParticleCollisionEnable", 1);
VEX::LuaInt EnableVGridCollision("bt.EnableVGridCollision", 1);
// Read at each request, so lowering it takes no slot back; new requests get nothing until the
// count falls below it.
VEX::LuaInt MaxParticlesWithCollision("bt.MaxParticlesWithCollision", 300);
VEX::LuaInt DebugRenderParticleCollisions("bt.DebugRenderParticleCollisions", 0);

namespace {

struct CollisionRegistration {
	CollisionRegistration()
	{
		RegisterBehaviorClass("ParticleBehaviorCollision", CreateBehavior<Collision>);
		RegisterBehaviorClass("ParticleBehaviorSurfaceCollision", CreateBehavior<SurfaceCollision>);
	}
} s_collisionRegistration;

// Debug colours of the test a particle got.
enum class TestColor { Rest, Full, Terrain, Skipped };

void PaintTest(Particle& p, TestColor color)
{
	static constexpr float kColors[4][4] = {{0, 0, 1, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 0, 1}};
	for (int k = 0; k < 4; ++k)
		p.m_color[k] = FloatToHalf16(kColors[int(color)][k]);
}

// A particle whose bins all went is a free slot from now on: its collision
// slot goes back at once, as no death will return it.
void SetBins(Particle& p, uint64_t& selector, uint8_t bins)
{
	selector = (selector & ~kBinsMask) | bins;
	if (!bins)
		ReleaseCollisionSlot(p);
}

} // namespace

int32_t TakeCollisionSlots(int32_t wanted)
{
	if (wanted <= 0)
		return 0;
	const int64_t limit = MaxParticlesWithCollision.m_value;
	int32_t current = g_CollisionSlotCount.load(std::memory_order_relaxed);
	for (;;) {
		// With a limit of 300, a count of 290 and 25 wanted, 10 are granted. A count above a
		// lowered limit gives a negative difference, which clamps to 0.
		const int32_t granted = int32_t(std::clamp<int64_t>(limit - current, 0, wanted));
		if (granted == 0)
			return 0;
		// A failed exchange reloads current, so the next turn works out the grant from the fresh
		// count. Relaxed order is enough because the counter guards no other data.
		if (g_CollisionSlotCount.compare_exchange_weak(current, current + granted, std::memory_order_relaxed))
			return granted;
	}
}

// Does nothing without the flag, so calling it twice for one particle lowers the count once.
void ReleaseCollisionSlot(Particle& particle)
{
	if (particle.m_flags & kParticleCollisionSlot) {
		particle.m_flags &= uint8_t(~kParticleCollisionSlot);
		g_CollisionSlotCount.fetch_sub(1, std::memory_order_relaxed);
	}
}

// --- Collision ----------------------------------------------------------------------------

void Collision::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	// Substring match, first hit wins; a missing or unknown text leaves m_quality as it was.
	if (lua_getfield(L, tableIndex, "quality") == LUA_TSTRING) {
		const char* quality = lua_tostring(L, -1);
		if (std::strstr(quality, "medium"))
			m_quality = cqMedium;
		else if (std::strstr(quality, "high"))
			m_quality = cqHigh;
		else if (std::strstr(quality, "perfect"))
			m_quality = cqPerfect;
		else if (std::strstr(quality, "terrain"))
			m_quality = cqTerrain;
	}
	lua_pop(L, 1);
	// Script integers are thousandths: 250 becomes 0.25. When the read fails the member keeps its
	// value.
	const auto scaled = [&](const char* name, float& out) {
		int64_t value;
		if (ReadIntField(L, tableIndex, name, value))
			out = float(value) / 1000.0f;
	};
	scaled("friction", m_friction);
	m_xorBins = ReadBins(L, tableIndex, "xorbins");
	m_setBins = ReadBins(L, tableIndex, "setbins");
	m_clearBins = ReadBins(L, tableIndex, "clearbins");
	scaled("rest_velocity_treshold", m_restVelocity);
	scaled("max_distance_from_system", m_maxDistance);
	scaled("radius", m_radius);
}

const char* Collision::Save(MOR::PersistWriteStream& stream) const
{
	if (const char* error = Behavior::Save(stream))
		return error;
	// The braces run all eight writes, left to right, before the loop looks at a result; the first
	// error is returned. This order is the stream layout that Load relies on.
	for (const char* error : {stream.Write(m_quality), stream.Write(m_friction), stream.Write(m_xorBins),
							  stream.Write(m_setBins), stream.Write(m_clearBins), stream.Write(m_restVelocity),
							  stream.Write(m_maxDistance), stream.Write(m_radius)})
		if (error)
			return error;
	return nullptr;
}

const char* Collision::Load(MOR::PersistReadStream& stream)
{
	if (const char* error = Behavior::Load(stream))
		return error;
	const char* error = stream.Read(m_quality);
	if (!error)
		error = stream.Read(m_friction);
	if (!error)
		error = stream.Read(m_xorBins);
	if (!error)
		error = stream.Read(m_setBins);
	if (!error)
		error = stream.Read(m_clearBins);
	if (!error)
		error = stream.Read(m_restVelocity);
	if (!error)
		error = stream.Read(m_maxDistance);
	if (!error)
		error = stream.Read(m_radius);
	return error;
}

void Collision::ReleaseInstance(ParRenderObj& instance, Particle* particles, uint64_t*)
{
	if (!particles)
		return;
	const size_t count = instance.GetNumParticles();
	for (size_t i = 0; i < count; ++i)
		ReleaseCollisionSlot(particles[i]);
}

void Collision::InitBornParticles(ParRenderObj&, Particle* particles, uint64_t* selectors, const uint16_t* born,
								  int32_t bornCount, int32_t, const Matrix4&, const Matrix4&)
{
	// Used by both passes, so the number asked for matches the particles that can be flagged. One
	// that already holds a slot is left out, or it would be counted twice.
	const auto eligible = [&](int32_t i) {
		const Particle& p = particles[born[i]];
		return IsSelected(m_selectorMask, selectors[born[i]]) && IsWorldParticle(p) &&
			!(p.m_flags & kParticleCollisionSlot);
	};
	int32_t wanted = 0;
	for (int32_t i = 0; i < bornCount; ++i)
		wanted += eligible(i);
	// One request covers the whole batch. If 5 are eligible and 3 granted, the first 3 in born
	// order get the flag and the other 2 go without.
	int32_t granted = TakeCollisionSlots(wanted);
	for (int32_t i = 0; i < bornCount && granted > 0; ++i)
		if (eligible(i)) {
			particles[born[i]].m_flags |= kParticleCollisionSlot;
			--granted;
		}
}

void Collision::UpdateParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, int32_t count,
								int32_t, const Matrix4& localToWorld, const Matrix4&)
{
	if (ParticleCollisionEnable.m_value == 0)
		return;
	const bool debug = DebugRenderParticleCollisions.m_value != 0;
	// Perfect quality is not on this path: it sweeps obstructions with or without a slot.
	const bool clearancePath =
		EnableVGridCollision.m_value != 0 && (m_quality == cqHigh || m_quality == cqMedium);
	const float origin[3] = {localToWorld[3][0], localToWorld[3][1], localToWorld[3][2]};
	const float maxDistance2 = m_maxDistance * m_maxDistance;

	// The clearance lookup over the instance's bounds clipped to the reach
	// around the system; none when they do not meet.
	VGridLookup lookup;
	bool haveLookup = false;
	if (clearancePath && instance.m_boundsRadius >= 0.0f) {
		const MOR::Pointf& c = instance.m_boundsCenter;
		const float centre[3] = {c.x, c.y, c.z};
		float region[6];
		haveLookup = true;
		for (int k = 0; k < 3; ++k) {
			region[k] = std::max(centre[k] - instance.m_boundsRadius, origin[k] - m_maxDistance);
			region[k + 3] = std::min(centre[k] + instance.m_boundsRadius, origin[k] + m_maxDistance);
			haveLookup &= region[k] <= region[k + 3];
		}
		if (haveLookup)
			VGrid::Instance().BuildLookup(region, lookup);
	}

	const std::shared_ptr<VEX::CollisionWorld> world = VEX::GetCollisionWorld();
	const float dt = m_stepSeconds;
	for (int32_t i = 0; i < count; ++i) {
		if (!IsSelected(m_selectorMask, selectors[i]))
			continue;
		Particle& p = particles[i];
		if (p.m_flags & kParticleAtRest) {
			p.m_velocity[0] = p.m_velocity[1] = p.m_velocity[2] = 0.0f;
			if (debug)
				PaintTest(p, TestColor::Rest);
			continue;
		}
		bool slot = p.m_flags & kParticleCollisionSlot;
		if (slot) {
			float d2 = 0.0f;
			for (int k = 0; k < 3; ++k)
				d2 += (p.m_pos[k] - origin[k]) * (p.m_pos[k] - origin[k]);
			// The slot is not regained in later updates, since it is handed out at birth. A reach
			// of 0, the default, meets this test at any distance, so slots go on the first update.
			if (d2 >= maxDistance2) {
				ReleaseCollisionSlot(p);
				slot = false;
			}
		}
		const float d[3] = {p.m_velocity[0] * dt * 1.25f, p.m_velocity[1] * dt * 1.25f, p.m_velocity[2] * dt * 1.25f};
		uint32_t mask = VEX::cmTerrain;
		if (!clearancePath) {
			if (m_quality == cqPerfect || (m_quality == cqHigh && slot))
				mask |= VEX::cmObstruction;
		} else if (slot) {
			const float step[3] = {p.m_velocity[0] * dt, p.m_velocity[1] * dt, p.m_velocity[2] * dt};
			const VGridAnswer answer = haveLookup ? VGrid::Query(lookup, UnpackedVec3(p.m_pos).v, step) : vgNoData;
			if (answer == vgFree) {
				if (debug)
					PaintTest(p, TestColor::Skipped);
				continue;
			}
			// When the grid answers neither free nor near, high quality still sweeps obstructions,
			// while medium settles for the terrain.
			if (answer == vgNear || m_quality == cqHigh)
				mask |= VEX::cmObstruction;
		}
		if (debug)
			PaintTest(p, mask & VEX::cmObstruction ? TestColor::Full : TestColor::Terrain);

		// A particle that does not move has nothing to sweep.
		const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
		// Written so that a NaN length also leaves here, before the division by length.
		if (!world || !(length > 0.0f))
			continue;
		float ahead[3], extent[3];
		for (int k = 0; k < 3; ++k) {
			// The sweep is lengthened by the radius along the motion. At 4 m/s and dt 0.05, d is
			// 0.25 long; a radius of 0.1 makes extent 0.35.
			ahead[k] = d[k] / length * m_radius;
			extent[k] = d[k] + ahead[k];
		}
		VEX::CollisionQuery query;
		query.m_flags =
			VEX::cqfSingleResult | VEX::cqfSorted | VEX::cqfFrontAndBack | VEX::cqfResultIfStartInside;
		query.m_maskAny = mask;
		query.m_shapes.push_back({});
		VEX::CollisionQuery::Shape& shape = query.m_shapes.back();
		shape.desc.kind = VEX::ckPoint;
		shape.desc.centre = {p.m_pos[0], p.m_pos[1], p.m_pos[2]};
		shape.sweep = {extent[0], extent[1], extent[2]};
		glm::vec3 normal(0.0f);
		float t = 0.0f;
		{
			// The hit's collider is read under the same lock as the run.
			MOR::SharedLock lock(world->GetLock());
			if (!world->Collide(query))
				continue;
			const VEX::CollisionQuery::Hit& hit = query.m_hits[0];
			t = hit.t;
			if (t > 0.0f && hit.collider)
				hit.collider->GetHitNormal(normal, query, 0);
		}
		if (t <= 0.0f) {
			p.m_lifetime = p.m_age = INT_MIN;
			continue;
		}
		if (t > 1.0f)
			continue;
		// Without a collider the normal stays zero: the guard avoids dividing by it, vn becomes 0
		// and the velocity is only scaled by friction.
		const float n2 = normal.x * normal.x + normal.y * normal.y + normal.z * normal.z;
		const float n[3] = {n2 > 0.0f ? normal.x / std::sqrt(n2) : 0.0f, n2 > 0.0f ? normal.y / std::sqrt(n2) : 0.0f,
							n2 > 0.0f ? normal.z / std::sqrt(n2) : 0.0f};
		// Taken before the loop overwrites the velocity. For velocity (3, 0, -4) and normal (0, 0,
		// 1), vn is -4 and the mirrored velocity (3, 0, 4); friction 0.5 leaves (1.5, 0, 2), a
		// speed of 2.5.
		const float vn = p.m_velocity[0] * n[0] + p.m_velocity[1] * n[1] + p.m_velocity[2] * n[2];
		float speed2 = 0.0f;
		for (int k = 0; k < 3; ++k) {
			p.m_velocity[k] = (p.m_velocity[k] - 2.0f * vn * n[k]) * m_friction;
			// Stops one radius short of the contact: with extent 0.35 and ahead 0.1, t 0.5 moves
			// the particle on by 0.075, and t 0.2 moves it back by 0.03.
			p.m_pos[k] += t * extent[k] - ahead[k];
			speed2 += p.m_velocity[k] * p.m_velocity[k];
		}
		const uint8_t bins = uint8_t(selectors[i] & kBinsMask);
		// Clear, then set, then flip: bins 3 with clear 1, set 4 and flip 2 go to 2, 6 and 4. A
		// bit in both set and flip ends up off.
		SetBins(p, selectors[i], uint8_t(((bins & ~m_clearBins) | m_setBins) ^ m_xorBins));
		// Compares the speed after friction. The slot goes back because a resting particle is no
		// longer swept; SetBins may have returned it already, which does no harm.
		if (std::sqrt(speed2) <= m_restVelocity) {
			ReleaseCollisionSlot(p);
			p.m_flags |= kParticleAtRest;
			p.m_velocity[0] = p.m_velocity[1] = p.m_velocity[2] = 0.0f;
		}
	}
}

// --- SurfaceCollision ---------------------------------------------------------------------

void SurfaceCollision::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	m_surfaceFlags = 0;
	if (ReadBoolField(L, tableIndex, "kill"))
		m_surfaceFlags |= kSurfaceKill;
	if (ReadBoolField(L, tableIndex, "walkable_surface"))
		m_surfaceFlags |= kSurfaceWalkable;
	if (ReadBoolField(L, tableIndex, "terrain_surface"))
		m_surfaceFlags |= kSurfaceTerrain;
	if (lua_getfield(L, tableIndex, "offset") == LUA_TNUMBER)
		m_offset = float(lua_tonumber(L, -1));
	lua_pop(L, 1);
	m_xorBins = ReadBins(L, tableIndex, "xorbins");
}

const char* SurfaceCollision::Save(MOR::PersistWriteStream& stream) const
{
	if (const char* error = Behavior::Save(stream))
		return error;
	// One byte per flag rather than the mask, so the stream does not depend on the bit values:
	// kill and terrain with xor bins 3 give 1, 0, 1, 3.
	const uint8_t bytes[4] = {uint8_t(m_surfaceFlags & kSurfaceKill ? 1 : 0),
							  uint8_t(m_surfaceFlags & kSurfaceWalkable ? 1 : 0),
							  uint8_t(m_surfaceFlags & kSurfaceTerrain ? 1 : 0), m_xorBins};
	if (const char* error = stream.Write(bytes))
		return error;
	return stream.Write(m_offset);
}

const char* SurfaceCollision::Load(MOR::PersistReadStream& stream)
{
	if (const char* error = Behavior::Load(stream))
		return error;
	uint8_t bytes[4];
	if (const char* error = stream.Read(bytes))
		return error;
	m_surfaceFlags = (bytes[0] ? kSurfaceKill : 0) | (bytes[1] ? kSurfaceWalkable : 0) | (bytes[2] ? kSurfaceTerrain : 0);
	m_xorBins = bytes[3];
	return stream.Read(m_offset);
}

void SurfaceCollision::UpdateParticles(ParRenderObj&, Particle* particles, uint64_t* selectors, int32_t count,
									   int32_t, const Matrix4&, const Matrix4&)
{
	const VEX::Terrain* terrain = (m_surfaceFlags & kSurfaceTerrain) ? FrameTerrain() : nullptr;
	for (int32_t i = 0; i < count; ++i) {
		if (!IsSelected(m_selectorMask, selectors[i]))
			continue;
		Particle& p = particles[i];
		// Metres to whole millimetres. The 0.1 lifts values that float rounding left just below a
		// whole number: 2499.95 becomes 2500, not 2499.
		const MOR::Point at{TruncToInt32(p.m_pos[0] * 1000.0f + 0.1f), TruncToInt32(p.m_pos[1] * 1000.0f + 0.1f),
							TruncToInt32(p.m_pos[2] * 1000.0f + 0.1f)};
		const float floor = p.m_pos[2] - m_offset;
		// A particle at 10.2 with offset 0.5 has its floor at 9.7, so a surface at 9800 mm hits;
		// equal heights do not. The terrain is asked only when this test fails.
		bool hit = (m_surfaceFlags & kSurfaceWalkable) && float(VEX::GetWalkableSurfaceZ(at)) * 0.001f > floor;
		if (!hit && terrain)
			hit = float(terrain->GetHeight(at)) * 0.001f > floor;
		if (!hit)
			continue;
		if (m_surfaceFlags & kSurfaceKill)
			p.m_lifetime = p.m_age = 1;
		SetBins(p, selectors[i], uint8_t((selectors[i] & kBinsMask) ^ m_xorBins));
	}
}

} // namespace BT::Particles
