/*
 * Forwards entity queries to one installed model. A built-in model that finds no entity and counts
 * zero stands in until one is set and again after null is set, so s_model needs no null test.
 */
#include "VEX/luaEntity.h"

namespace VEX {
namespace {

class CNoEntities final : public IEntityModel {
public:
	Entity* FindEntity(MOR::StrID) override { return nullptr; }
	int32_t GetColorizationMaterialCount(Entity*) override { return 0; }
	int32_t GetSpotTypeCount() override { return 0; }
};

CNoEntities s_none;
IEntityModel* s_model = &s_none;

} // namespace

void SetEntityModel(IEntityModel* model) { s_model = model ? model : &s_none; }
Entity* FindEntity(MOR::StrID name) { return s_model->FindEntity(name); }
int32_t GetColorizationMaterialCount(Entity* entity) { return s_model->GetColorizationMaterialCount(entity); }
int32_t GetSpotTypeCount() { return s_model->GetSpotTypeCount(); }
int32_t GetMaxSurfaceRadius2D() { return s_model->GetMaxSurfaceRadius2D(); }

} // namespace VEX
