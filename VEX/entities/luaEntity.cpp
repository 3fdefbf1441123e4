/*
 * Sends each entity query to one replaceable model. The model is looked up again on every call, so
 * installing one, or going back to the registry, takes effect with the next query.
 */
#include "VEX/entities/luaEntity.h"

namespace VEX {

IEntityModel& GetRegistryEntityModel(); // geEntity.cpp

namespace {
IEntityModel* s_model = nullptr; // null: the registry's
IEntityModel& Model() { return s_model ? *s_model : GetRegistryEntityModel(); }
} // namespace

void SetEntityModel(IEntityModel* model) { s_model = model; }
Entity* FindEntity(MOR::StrID name) { return Model().FindEntity(name); }
int32_t GetColorizationMaterialCount(Entity* entity) { return Model().GetColorizationMaterialCount(entity); }
int32_t GetSpotTypeCount() { return Model().GetSpotTypeCount(); }
int32_t GetMaxSurfaceRadius2D() { return Model().GetMaxSurfaceRadius2D(); }

} // namespace VEX
