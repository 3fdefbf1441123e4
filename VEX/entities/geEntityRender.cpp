#include "VEX/entities/geEntityRender.h"

namespace BT {

MOR::StrID g_MeshResourceTypeId("MeshResource");
std::vector<int32_t> g_MeshResourceExtensions{11};

const Skeleton* StateRenderData::GetSkeleton() const
{
	for (const LOD& lod : m_lods)
		if (const BTMesh* mesh = lod.m_mesh.Get(); mesh && mesh->GetSkeleton())
			return mesh->GetSkeleton();
	return nullptr;
}

StateRenderData* BuildStateRenderData(const VEX::Entity& entity, int32_t stateIdx, bool rebuild, bool neededNow)
{
	(void)rebuild, (void)neededNow;
	const VEX::Entity::State* state = entity.GetState(stateIdx, false);
	return state ? static_cast<StateRenderData*>(state->m_renderData.Get()) : nullptr;
}

} // namespace BT
