// Displacers that put particles onto a plane, or into a height band above
// the terrain, the walkable surfaces or the water. Unlike the offsetting
// displacers they work with absolute positions (the full instance matrices)
// and set the particle's height. Each pair shares its code: the "Birth" class
// places newborn particles only, the other also keeps every live particle on
// its surface after each instance update.
#pragma once
#include <cstdint>

#include "BT/particles/btParticleBehavior.h"

namespace BT::Particles {

class DisplacerPlaneBirth : public Behavior {
public:
	DisplacerPlaneBirth() : DisplacerPlaneBirth(kBirth) {}
	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	const char* Save(MOR::PersistWriteStream& stream) const override;
	const char* Load(MOR::PersistReadStream& stream) override;
	const char* GetClassName() const override { return "DisplacerPlaneBirth"; }
	void InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, const uint16_t* born,
						   int32_t bornCount, int32_t time, const Matrix4& localToWorld,
						   const Matrix4& worldToLocal) override;
	void UpdateParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, int32_t count,
						 int32_t time, const Matrix4& localToWorld, const Matrix4& worldToLocal) override;

	// a, b, c, d of a x + b y + c z + d = 0 in the displacer's own space; b
	// holds the script normal's y negated.
	float m_plane[4] = {0.0f, -0.0f, 1.0f, 0.0f};

protected:
	explicit DisplacerPlaneBirth(uint32_t bits) : Behavior(bits) {}
};

class DisplacerPlane final : public DisplacerPlaneBirth {
public:
	DisplacerPlane() : DisplacerPlaneBirth(kBirth | kAlwaysUpdate) {}
	const char* GetClassName() const override { return "DisplacerPlane"; }
};

enum class GroundKind : uint8_t { Terrain, Surface, Water };

// The ground height in millimetres at a world point given in millimetres:
// the terrain, or the higher of terrain and walkable surfaces, or of terrain
// and water. 0 without a terrain.
int32_t GetGroundHeight(GroundKind kind, int32_t x, int32_t y);

class GroundDisplacer : public Behavior {
public:
	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	const char* Save(MOR::PersistWriteStream& stream) const override;
	const char* Load(MOR::PersistReadStream& stream) override;
	const char* GetClassName() const override { return m_className; }
	void InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, const uint16_t* born,
						   int32_t bornCount, int32_t time, const Matrix4& localToWorld,
						   const Matrix4& worldToLocal) override;
	void UpdateParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, int32_t count,
						 int32_t time, const Matrix4& localToWorld, const Matrix4& worldToLocal) override;

	float m_rangeMin = 0.0f; // metres above the ground
	float m_rangeMax = 0.0f;
	bool m_killOutOfRange = false;

protected:
	GroundDisplacer(uint32_t bits, GroundKind kind, const char* name) : Behavior(bits), m_kind(kind), m_className(name)
	{
	}
	// The ground under a world position in metres, in metres.
	float GroundAt(float x, float y) const;

	GroundKind m_kind;
	const char* m_className;
};

class DisplacerTerrainBirth final : public GroundDisplacer {
public:
	DisplacerTerrainBirth() : GroundDisplacer(kBirth, GroundKind::Terrain, "DisplacerTerrainBirth") {}
};
class DisplacerSurfaceBirth final : public GroundDisplacer {
public:
	DisplacerSurfaceBirth() : GroundDisplacer(kBirth, GroundKind::Surface, "DisplacerSurfaceBirth") {}
};
class DisplacerWaterBirth final : public GroundDisplacer {
public:
	DisplacerWaterBirth() : GroundDisplacer(kBirth, GroundKind::Water, "DisplacerWaterBirth") {}
};
class DisplacerTerrain final : public GroundDisplacer {
public:
	DisplacerTerrain() : GroundDisplacer(kBirth | kAlwaysUpdate, GroundKind::Terrain, "DisplacerTerrain") {}
};
class DisplacerSurface final : public GroundDisplacer {
public:
	DisplacerSurface() : GroundDisplacer(kBirth | kAlwaysUpdate, GroundKind::Surface, "DisplacerSurface") {}
};
class DisplacerWater final : public GroundDisplacer {
public:
	DisplacerWater() : GroundDisplacer(kBirth | kAlwaysUpdate, GroundKind::Water, "DisplacerWater") {}
};

} // namespace BT::Particles
