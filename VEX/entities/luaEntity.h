// What the script runtime and the object model need of the entity module:
// entities by name, their colorization materials and the number of spot
// types. The entity registry (geEntity.h) answers unless a test installs a
// model of its own. The registry also fills the script tables "EntityStates"
// (state name → index) and "EntitySpots" (spot name → id).
#pragma once
#include <cstdint>

#include "MOR/core/crStrID.h"

namespace VEX {

class Entity;

class IEntityModel {
public:
	virtual ~IEntityModel() = default;
	virtual Entity* FindEntity(MOR::StrID name) = 0;
	virtual int32_t GetColorizationMaterialCount(Entity* entity) = 0;
	virtual int32_t GetSpotTypeCount() = 0;
	// The largest 2D radius of the surfaces of any entity, computed when the
	// entities load.
	virtual int32_t GetMaxSurfaceRadius2D() { return 0; }
};

// Installs the model; null restores the registry.
void SetEntityModel(IEntityModel* model);

Entity* FindEntity(MOR::StrID name);
int32_t GetColorizationMaterialCount(Entity* entity);
int32_t GetSpotTypeCount();
int32_t GetMaxSurfaceRadius2D();

// Spot ids of spot types: kSpotTypeBase + n for n below the spot type count.
inline constexpr int32_t kSpotTypeBase = 0x100000;

} // namespace VEX
