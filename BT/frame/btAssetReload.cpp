#include "BT/frame/btAssetReload.h"

#include <memory>

#include "BT/resources/crResource.h"
#include "MOR/tasks/crTask.h"
#include "VEX/entities/geEntity.h"
#include "VEX/entities/geEntityRender.h"
#include "VEX/entities/luaEntity.h"

namespace BT {

namespace {

// Touched only by the main thread (Begin and Poll).
std::unique_ptr<MOR::Task> s_assetReloadStep1;
std::unique_ptr<MOR::Task> s_assetReloadStep2;

// The entity of index i of the entity name list, or null.
VEX::Entity* AssetReloadEntityAt(int32_t i)
{
	const std::vector<MOR::StrID>& names = VEX::GetEntityTables().m_entityNames;
	const MOR::StrID name = i >= 0 && size_t(i) < names.size() ? names[size_t(i)] : MOR::StrID();
	return VEX::FindEntity(name);
}

// An entity with parents is animated when it or any parent is.
void AssetReloadInheritAnimated(VEX::Entity& entity)
{
	for (const VEX::Entity::Parent& parent : entity.m_parents)
		if (parent.m_entity && (entity.m_renderFacts.m_animated || parent.m_entity->m_renderFacts.m_animated))
			entity.m_renderFacts.m_animated = 1;
}

// Calls f for each state index the entity has: the non-zero entries of its
// own-state map, or state 0 when it has no map.
template <class F>
void AssetReloadForEachState(const VEX::Entity& entity, F&& f)
{
	if (entity.m_ownStateMap.empty()) {
		f(0);
		return;
	}
	for (size_t s = 0; s < entity.m_ownStateMap.size(); ++s)
		if (entity.m_ownStateMap[s] != 0)
			f(int32_t(s));
}

template <class F>
std::unique_ptr<MOR::Task> SubmitAssetReloadTask(F f)
{
	auto task = std::make_unique<MOR::FunctionTask<F>>(std::move(f));
	MOR::RenderTasks.Submit(task.get());
	return task;
}

} // namespace

void RefreshEntityRenderData(int32_t i)
{
	VEX::Entity* entity = AssetReloadEntityAt(i);
	if (!entity)
		return;
	AssetReloadInheritAnimated(*entity);
	AssetReloadForEachState(*entity, [entity](int32_t s) {
		const VEX::Entity::State* state = entity->GetState(s, false);
		if (!state || !state->m_renderData.Get())
			RequestStateRenderData(entity, s);
	});
}

void RebuildAllRenderData()
{
	const int32_t count = int32_t(VEX::GetEntityTables().m_entityNames.size());
	for (int32_t i = 0; i < count; ++i) {
		VEX::Entity* entity = AssetReloadEntityAt(i);
		if (!entity)
			continue;
		AssetReloadInheritAnimated(*entity);
		AssetReloadForEachState(*entity, [entity](int32_t s) { BuildStateRenderData(*entity, s, true, true); });
	}
}

void BeginReloadRenderAssets()
{
	// A step-1 task still queued or running cannot be freed under its
	// worker: it finishes first.
	if (s_assetReloadStep1 && !s_assetReloadStep1->IsIdle())
		MOR::RenderTasks.Wait(s_assetReloadStep1.get());
	s_assetReloadStep1 = SubmitAssetReloadTask([] {
		const int32_t count = int32_t(VEX::GetEntityTables().m_entityNames.size());
		MOR::RenderTasks.ParallelFor(count, [](int32_t i) { RefreshEntityRenderData(i); });
	});
}

bool PollReloadRenderAssets()
{
	if (s_assetReloadStep1 && s_assetReloadStep1->IsIdle() && !MOR::GetResourceManager().HasRunningRequests()) {
		s_assetReloadStep2 = SubmitAssetReloadTask([] { RebuildAllRenderData(); });
		s_assetReloadStep1.reset();
	}
	if (s_assetReloadStep2 && s_assetReloadStep2->IsIdle())
		s_assetReloadStep2.reset();
	return !s_assetReloadStep1 && !s_assetReloadStep2;
}

} // namespace BT
