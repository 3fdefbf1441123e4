// Rename: once a particle has lived a given time its bins are switched, so
// that other behaviours take it over; its age can restart at that moment.
#pragma once
#include <cstdint>

#include "BT/particles/btParticleBehavior.h"

namespace BT::Particles {

class Rename : public Behavior {
public:
	Rename() : Behavior(kUpdate) {}
	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	bool UsesDynamicParams() const override { return m_lifeTime.IsBound(); }
	const char* Save(MOR::PersistWriteStream& stream) const override;
	const char* Load(MOR::PersistReadStream& stream) override;
	const char* GetClassName() const override { return "Rename"; }
	void UpdateParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, int32_t count,
						 int32_t time, const Matrix4& localToWorld, const Matrix4& worldToLocal) override;

	DynamicInt m_lifeTime{-1, 0}; // ms of age after which the bins switch
	uint8_t m_removeBins = 0;
	uint8_t m_addBins = 0;
	int32_t m_resetAge = 0; // non-zero: the switch restarts the age
};

} // namespace BT::Particles
