#include "VEX/entities/geEntityRender.h"

#include <algorithm>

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

namespace {

// Render data that counts: present, neither error nor kept data.
const StateRenderData* ListedRenderData(const VEX::Entity::State* state)
{
	const auto* data = state ? static_cast<const StateRenderData*>(state->m_renderData.Get()) : nullptr;
	return data && !data->m_isError && !data->m_keep ? data : nullptr;
}

// The entity's own record of a state index: the state it defines, or the
// own state that overrides an inherited one; null when it has none.
const VEX::Entity::State* OwnStateRecord(const VEX::Entity& entity, size_t stateIdx)
{
	int32_t own = 0;
	if (entity.m_stateMap.empty())
		own = stateIdx == 0 && entity.m_numOwnStates > 0 ? 1 : 0;
	else if (entity.m_stateMap[stateIdx] > 0)
		own = entity.m_stateMap[stateIdx];
	else if (stateIdx < entity.m_ownStateMap.size())
		own = std::max(entity.m_ownStateMap[stateIdx], 0);
	return own > 0 && size_t(own) <= entity.m_states.size() ? &entity.m_states[size_t(own - 1)] : nullptr;
}

} // namespace

bool EnumEntityResources(const VEX::Entity& entity, EntityResourceCallback callback)
{
	// Entries in the order first met; a resource shared by states is
	// reported once.
	std::vector<MOR::TResourceReference<>> found;
	auto add = [&](MOR::ResourceEntry* entry) {
		if (entry && std::none_of(found.begin(), found.end(), [&](const auto& f) { return f.GetEntry() == entry; }))
			found.push_back(MOR::TResourceReference<>::FromEntry(entry));
	};
	const size_t numIndices = entity.m_stateMap.empty() ? 1 : entity.m_stateMap.size();
	for (size_t i = 0; i < numIndices; ++i) {
		if (!entity.m_stateMap.empty() && entity.m_stateMap[i] == 0)
			continue;
		if (const StateRenderData* data = ListedRenderData(entity.GetState(int32_t(i), false));
			data && data->m_animation.Get())
			add(data->m_animation.GetEntry());
		if (const StateRenderData* data = ListedRenderData(OwnStateRecord(entity, i)))
			for (const StateRenderData::LOD& lod : data->m_lods)
				add(lod.m_mesh.GetEntry());
	}
	for (const MOR::TResourceReference<>& resource : found) {
		const VEX::TreeEnum answer = callback(resource, true);
		if (answer == VEX::teStop)
			return false;
		if (answer == VEX::teSkipChildren)
			continue;
		const bool whole = MOR::ForEachResourceDependency(
			resource, [&](const MOR::TResourceReference<>& dependency, bool flag) { return int(callback(dependency, flag)); });
		if (!whole)
			return false;
	}
	return true;
}

} // namespace BT
