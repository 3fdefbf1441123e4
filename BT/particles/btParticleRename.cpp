/*
 * Takes particles older than a given age out of some bins and puts them into others, which can
 * change the selector masks they match from then on. The age limit is resolved once per update for
 * the instance; each selected particle past it has its bins rewritten and, if asked, its age
 * restarted.
 */
#include "BT/particles/btParticleRename.h"

#include <new>

#include "BT/particles/btParticleDynamicParams.h"
#include "MOR/streams/crPersist.h"
#include "lua.hpp"

namespace BT::Particles {

namespace {

struct RenameRegistration {
	RenameRegistration() { RegisterBehaviorClass("Rename", CreateBehavior<Rename>); }
} s_renameRegistration;

} // namespace

void Rename::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	defIndex = lua_absindex(L, defIndex);
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	ReadDynamicInt(L, defIndex, tableIndex, "life_time", m_lifeTime);
	m_removeBins = ReadBins(L, tableIndex, "remove_bins");
	m_addBins = ReadBins(L, tableIndex, "add_bins");
	int64_t reset;
	if (ReadIntField(L, tableIndex, "reset_new_flag", reset))
		m_resetAge = int32_t(reset);
}

const char* Rename::Save(MOR::PersistWriteStream& stream) const
{
	const char* error = Behavior::Save(stream);
	error = error ? error : SaveDynamic(stream, m_lifeTime);
	error = error ? error : stream.Write(m_removeBins);
	error = error ? error : stream.Write(m_addBins);
	return error ? error : stream.Write(m_resetAge);
}

const char* Rename::Load(MOR::PersistReadStream& stream)
{
	const char* error = Behavior::Load(stream);
	error = error ? error : LoadDynamic(stream, m_lifeTime);
	error = error ? error : stream.Read(m_removeBins);
	error = error ? error : stream.Read(m_addBins);
	return error ? error : stream.Read(m_resetAge);
}

void Rename::UpdateParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, int32_t count, int32_t,
							 const Matrix4&, const Matrix4&)
{
	const int32_t lifeTime = m_lifeTime.GetValue(instance);
	for (int32_t i = 0; i < count; ++i) {
		uint64_t& s = selectors[i];
		Particle& p = particles[i];
		if (!IsSelected(m_selectorMask, s) || p.m_age <= lifeTime)
			continue;
		// Removal comes first, so a bin in both sets ends up set; selector bits above the low
		// eight are kept.
		s = (s & ~uint64_t(m_removeBins)) | m_addBins;
		// Without the reset a particle that is still selected can be rewritten at the next update,
		// with the same result.
		if (m_resetAge) {
			// Newly born from now on.
			p.m_birthTime += p.m_age;
			// Cleared only after the birth time has taken it up: birth 1000 and age 300 become
			// 1300 and 0.
			p.m_age = 0;
		}
	}
}

} // namespace BT::Particles
