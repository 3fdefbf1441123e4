// Emanate: newborn particles start from live ones. Each selected newborn
// particle picks a random particle of the target bins and copies the chosen
// properties from it, so one emitter's particles can trail another's.
#pragma once
#include <cstdint>

#include "BT/particles/btParticleBehavior.h"

namespace BT::Particles {

class Emanate : public Behavior {
public:
	Emanate() : Behavior(kBirth) {}
	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	const char* Save(MOR::PersistWriteStream& stream) const override;
	const char* Load(MOR::PersistReadStream& stream) override;
	const char* GetClassName() const override { return "Emanate"; }
	void InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, const uint16_t* born,
						   int32_t bornCount, int32_t time, const Matrix4& localToWorld,
						   const Matrix4& worldToLocal) override;
	void SetTimeStep(float seconds) override { m_stepSeconds = seconds; }

	uint8_t m_targetBins = 0;
	uint8_t m_copyPos = 1;
	uint8_t m_copyRot = 1;
	uint8_t m_copySize = 0;
	uint8_t m_copyVel = 0;
	uint8_t m_copyRotVel = 0;
	uint8_t m_copyColor = 0;
	uint8_t m_copyAlpha = 0;
	uint8_t m_copyOrientation = 0;

private:
	float m_stepSeconds = 0.0f;
};

} // namespace BT::Particles
