/*
 * Loads, checks, caches and drops the render data of entity states. A state index is looked up as
 * two records, the entity's own and the resolved one, and the data sits in their m_renderData
 * slots, which the functions here read, fill and reset. RequestStateRenderData fills a slot and
 * starts asynchronous loads; BuildStateRenderData loads what is still absent on the calling
 * thread, checks it and puts error data in the slot when a check fails. Building also writes the
 * entity's m_renderFacts and marks skeleton bones, though the entity is passed as const. Take a
 * returned data pointer as valid only until its slot is reset.
 */
#include "VEX/entities/geEntityRender.h"

#include <algorithm>
#include <memory>

#include "BT/resources/crResourceRequest.h"
#include "BT/resources/reAnimMetaData.h"
#include "BT/resources/reTexture.h"
#include "BT/resources/reVertexLayout.h"
#include "BT/shaders/reMaterial.h"

namespace BT {

MOR::StrID g_MeshResourceTypeId("MeshResource");
std::vector<int32_t> g_MeshResourceExtensions{11};

const Skeleton* StateRenderData::GetSkeleton() const
{
	// Levels whose mesh is not loaded are skipped, so the answer can change while asynchronous
	// requests are still finishing.
	for (const LOD& lod : m_lods)
		if (const BTMesh* mesh = lod.m_mesh.Get(); mesh && mesh->GetSkeleton())
			return mesh->GetSkeleton();
	return nullptr;
}

namespace {

// Render data that counts: present, neither error nor kept data.
const StateRenderData* ListedRenderData(const VEX::Entity::State* state)
{
	// The downcast relies on each slot holding a BT::StateRenderData, which is the type this file
	// installs.
	const auto* data = state ? static_cast<const StateRenderData*>(state->m_renderData.Get()) : nullptr;
	return data && !data->m_isError && !data->m_keep ? data : nullptr;
}

// The entity's own record of a state index: the state it defines, or the
// own state that overrides an inherited one; null when it has none.
const VEX::Entity::State* OwnStateRecord(const VEX::Entity& entity, int32_t idx)
{
	// Negative indices, -1 among them, have no own record, so callers get null for them here and
	// must rely on GetState.
	if (idx < 0)
		return nullptr;
	const size_t stateIdx = size_t(idx);
	// Own states are numbered from 1 so that 0 can mean none: an entry of 3 names m_states[2].
	// Without a state map only index 0 exists, and it stands for the first own state. With a map,
	// a positive m_stateMap entry wins; otherwise m_ownStateMap is consulted, where negative
	// entries mean inherited and are clamped to 0.
	int32_t own = 0;
	if (entity.m_stateMap.empty())
		own = stateIdx == 0 && entity.m_numOwnStates > 0 ? 1 : 0;
	else if (stateIdx >= entity.m_stateMap.size())
		return nullptr;
	else if (entity.m_stateMap[stateIdx] > 0)
		own = entity.m_stateMap[stateIdx];
	else if (stateIdx < entity.m_ownStateMap.size())
		own = std::max(entity.m_ownStateMap[stateIdx], 0);
	// The upper bound is checked as well, so a map entry beyond m_states gives null instead of
	// reading past the array.
	return own > 0 && size_t(own) <= entity.m_states.size() ? &entity.m_states[size_t(own - 1)] : nullptr;
}

} // namespace

namespace {

// Option flags above bit 44 are written by the mesh upload, not by the
// material; the render facts read only the material's own.
constexpr uint64_t kEntityRenderOptionMask = (uint64_t(1) << 45) - 1;
// Index into Material::m_textures; EntityRenderMeshChecks compares the presence of this texture
// with the presence of tangents.
constexpr int32_t kEntityRenderNormalMapSlot = 2;

// A state whose name starts with an underscore may have a skinned mesh and no clip: its clip is
// not requested, and BuildStateRenderData does not treat the absence as an error.
bool EntityRenderNameIsAnimless(MOR::StrID name)
{
	const char* text = name.Text();
	return text && text[0] == '_';
}

// Marks the bones the state's spots hang on, and their ancestors, as used in
// the mesh's skeleton: the spots of the entity's own record of the state,
// then those of each parent's.
void MarkStateSpotBones(const VEX::Entity& entity, int32_t stateIdx, BTMesh* mesh)
{
	Skeleton* skeleton = mesh ? mesh->m_skeleton.get() : nullptr;
	if (!skeleton || stateIdx < 0)
		return;
	const VEX::EntityTables& tables = VEX::GetEntityTables();
	// Looks up the same state index in whichever entity it is given, because a parent keeps its
	// own spots and its own record for that state. Only the entity and its direct parents are
	// visited.
	auto markOf = [&](const VEX::Entity& holder) {
		const VEX::Entity::State* record = OwnStateRecord(holder, stateIdx);
		if (!record)
			return;
		// The range is half open and is also cut at the size of m_spots, so a record with a stale
		// end cannot read past the array.
		for (uint32_t i = record->m_spotBegin; i < record->m_spotEnd && i < holder.m_spots.size(); ++i) {
			const uint16_t name = holder.m_spots[i].m_bone;
			// Name index 0 means the spot hangs on no bone.
			if (name == 0 || name >= tables.m_bones.size())
				continue;
			const int16_t bone = skeleton->FindBone(tables.m_bones[name]);
			if (bone >= 0 && uint32_t(bone) < skeleton->GetBoneCount())
				skeleton->MarkUsed(uint32_t(bone));
		}
	};
	markOf(entity);
	for (const VEX::Entity::Parent& parent : entity.m_parents)
		if (parent.m_entity)
			markOf(*parent.m_entity);
}

// Fills the level records of data from the state's level definitions.
void EntityRenderCopyLevels(StateRenderData& data, const VEX::Entity::State* own)
{
	// The number of levels in data is left as it is; levels the record does not define, or all of
	// them when own is null, get distance and parameter 0.
	for (size_t i = 0; i < data.m_lods.size(); ++i) {
		const bool defined = own && i < own->m_lods.size();
		data.m_lods[i].m_distance = defined ? own->m_lods[i].m_distance : 0;
		data.m_lods[i].m_param = defined ? own->m_lods[i].m_idx : 0;
	}
}

// Folds one material into the entity's facts. The facts only accumulate here: maxima and flag bits
// never go down, so calling it again for the same material changes nothing.
void EntityRenderUpdateFacts(const VEX::Entity& entity, const Material& material)
{
	VEX::Entity::RenderFacts& facts = entity.m_renderFacts;
	const uint64_t options = material.m_shaderFlags[0] & kEntityRenderOptionMask;
	// Bits 37 and 38 count only when bit 4 is set, and hold the number less one: a field value of
	// 2 gives 3 materials.
	if (options & (uint64_t(1) << 4))
		facts.m_colorizationMaterials = std::max(facts.m_colorizationMaterials, int32_t((options >> 37) & 3) + 1);
	facts.m_optionBit5 |= uint8_t((options >> 5) & 1);
	facts.m_optionBit6 |= uint8_t((options >> 6) & 1);
	// The first material with a non-zero value decides, so the result depends on the order in
	// which levels and sub-materials are visited.
	if (facts.m_deposition == 0)
		facts.m_deposition = int32_t((material.m_renderFlags >> 1) & 3);
	facts.m_terrainDistortion = std::max(facts.m_terrainDistortion, int32_t((material.m_renderFlags >> 14) & 3));
}

// Whether every sub-mesh of a loaded mesh draws with a material it can:
// the index names one of the mesh material's, and, outside decal kinds, the
// (sub-)material is loaded and has a normal map exactly when the sub-mesh
// carries tangents. A mesh whose material is not loaded fails.
bool EntityRenderMeshChecks(const BTMesh& mesh)
{
	Material* material = mesh.m_material.Get();
	if (!material)
		return false;
	static const MOR::StrID tangent("tangent");
	const bool decal = material->m_specialType == 2 || material->m_specialType == 4;
	for (int32_t s = 0; s < mesh.m_numSubMeshes; ++s) {
		const SubMeshDev& sub = mesh.m_subMeshes[s];
		// An index equal to m_subMaterialCount is accepted, since sub-materials are numbered from
		// 1 up to and including the count. This test comes before the decal exemption, so it binds
		// decals too.
		if (sub.m_materialIndex > material->m_subMaterialCount)
			return false;
		if (decal)
			continue;
		const Material* target = material->GetSubMaterial(sub.m_materialIndex);
		if (!target)
			return false;
		// A sub-mesh without a layout counts as having no tangents and therefore passes only with
		// a material that has no normal map.
		bool hasTangent = false;
		if (sub.m_layout)
			for (const VertexAttr& a : sub.m_layout->m_attrs)
				hasTangent |= a.name == tangent;
		if (hasTangent != (target->m_textures[kEntityRenderNormalMapSlot].Get() != nullptr))
			return false;
	}
	return true;
}

} // namespace

bool RequestLODMesh(const char* path, MOR::TResourceReference<BTMesh>& ref, bool async)
{
	// A loaded mesh is kept and the path is not looked at again, so refreshing data in place does
	// not pick up a changed path.
	if (ref.Get())
		return true;
	const MOR::HResourceID id = MOR::GetResourceManager().GetResourceID(path, true);
	if (async)
		MOR::RequestResource(id, ref);
	else
		MOR::TResourceReference<BTMesh>::FromId(id, ref);
	// Id 0 counts as a failure in both modes. An asynchronous call otherwise reports success
	// before anything is loaded, so the caller must still test ref.Get() later.
	return id != 0 && (async || ref.Get());
}

bool RequestStateAnimation(const VEX::Entity& entity, StateRenderData& data, int32_t stateIdx, bool async)
{
	// The clip comes from the resolved state, not the own record, so a state can use a clip that
	// it inherits. A state without a clip name succeeds and leaves data as it was.
	const VEX::Entity::State* resolved = entity.GetState(stateIdx, false);
	if (!resolved || resolved->m_anim.empty())
		return true;
	if (!data.m_animation.Get()) {
		if (EntityRenderNameIsAnimless(resolved->m_name))
			return true;
		const MOR::HResourceID id = MOR::GetResourceManager().GetResourceID(resolved->m_anim.c_str());
		if (async)
			MOR::RequestResource(id, data.m_animation);
		else
			MOR::TResourceReference<IRenderAnim>::FromId(id, data.m_animation);
	}
	// Metadata indices start at 1 and 0 means none: with five records, index 5 selects
	// metadata[4], while 6 clears the pointer and makes the request fail.
	const int32_t metaIdx = entity.GetStateAnimMetadataIdx(stateIdx);
	const std::vector<AnimMetaData*>& metadata = GetAnimMetaDataList();
	const bool listed = metaIdx >= 1 && size_t(metaIdx) <= metadata.size();
	data.m_animMetadata = listed ? metadata[size_t(metaIdx - 1)] : nullptr;
	const bool metaFound = metaIdx == 0 || listed;
	return data.m_animation && (async || data.m_animation.Get()) && metaFound;
}

bool RequestStateResources(const VEX::Entity& entity, StateRenderData& data, int32_t stateIdx, bool async)
{
	const VEX::Entity::State* own = OwnStateRecord(entity, stateIdx);
	// Levels without a mesh path are passed over here without failing; BuildStateRenderData later
	// rejects data that has such a level. On a false return data may be partly filled, and the
	// callers drop it.
	for (size_t i = 0; i < data.m_lods.size(); ++i) {
		if (!own || i >= own->m_lods.size() || own->m_lods[i].m_mesh.empty())
			continue;
		if (!RequestLODMesh(own->m_lods[i].m_mesh.c_str(), data.m_lods[i].m_mesh, async))
			return false;
		// Bones can be marked only in a mesh that is already loaded, which an asynchronous request
		// does not promise.
		if (async)
			continue;
		MarkStateSpotBones(entity, stateIdx, data.m_lods[i].m_mesh.Get());
	}
	if (!data.m_lods.empty() && !async)
		for (StateRenderData::LOD& lod : data.m_lods) {
			BTMesh* mesh = lod.m_mesh.Get();
			Material* material = mesh ? mesh->m_material.Get() : nullptr;
			if (material && !mesh->ApplyToMaterials(*material))
				return false;
		}
	return RequestStateAnimation(entity, data, stateIdx, async);
}

StateRenderData* MakeErrorRenderData(bool animated)
{
	// The caller owns the returned object. A failed load is not reported: the level then simply
	// has no mesh, but m_isError is still set.
	auto data = std::make_unique<StateRenderData>();
	data->m_isError = 1;
	data->m_lods.resize(1);
	MOR::ResourceManager& manager = MOR::GetResourceManager();
	MOR::TResourceReference<BTMesh>::FromId(
		manager.GetResourceID(animated ? kErrorAnimatedMeshPath : kErrorStaticMeshPath, true), data->m_lods[0].m_mesh);
	if (BTMesh* mesh = data->m_lods[0].m_mesh.Get())
		if (Material* material = mesh->m_material.Get())
			mesh->ApplyToMaterials(*material);
	if (animated)
		MOR::TResourceReference<IRenderAnim>::FromId(manager.GetResourceID(kErrorAnimationPath), data->m_animation);
	return data.release();
}

bool RequestStateRenderData(const VEX::Entity* entity, int32_t stateIdx)
{
	if (!entity || !entity->HasStateIdx(stateIdx))
		return false;
	// A negative entry marks an inherited state, whose data belongs to the parent, so nothing is
	// installed for it here.
	if (!entity->m_ownStateMap.empty() && size_t(stateIdx) < entity->m_ownStateMap.size() &&
		entity->m_ownStateMap[size_t(stateIdx)] < 0)
		return false;
	const VEX::Entity::State* own = OwnStateRecord(*entity, stateIdx);
	if (!own)
		return false;
	auto* data = static_cast<StateRenderData*>(own->m_renderData.Get());
	if (!data) {
		data = new StateRenderData;
		data->m_lods.resize(own->m_lods.size());
		// The slot takes ownership before the requests start, so the references being filled live
		// in data that stays after this function returns.
		own->m_renderData.Reset(data);
	}
	EntityRenderCopyLevels(*data, own);
	MOR::ResourceManager& manager = MOR::GetResourceManager();
	bool ok = true;
	for (size_t i = 0; ok && i < data->m_lods.size() && i < own->m_lods.size(); ++i) {
		if (own->m_lods[i].m_mesh.empty() || data->m_lods[i].m_mesh.Get())
			continue;
		ok = MOR::RequestResource(manager.GetResourceID(own->m_lods[i].m_mesh.c_str(), true), data->m_lods[i].m_mesh);
	}
	if (ok && RequestStateAnimation(*entity, *data, stateIdx, true))
		return true;
	// A failed request empties the whole slot, including levels that were requested successfully,
	// so a later build starts with new data.
	own->m_renderData.Reset();
	return false;
}

StateRenderData* BuildStateRenderData(const VEX::Entity& entity, int32_t stateIdx, bool rebuild, bool neededNow)
{
	// Callers that can wait still build here: the asynchronous form is
	// RequestStateRenderData.
	(void)neededNow;
	const VEX::Entity::State* ownRecord = OwnStateRecord(entity, stateIdx);
	const VEX::Entity::State* resolvedRecord = entity.GetState(stateIdx, false);
	if (!ownRecord && !resolvedRecord)
		return nullptr;
	auto* own = ownRecord ? static_cast<StateRenderData*>(ownRecord->m_renderData.Get()) : nullptr;
	auto* resolved = resolvedRecord ? static_cast<StateRenderData*>(resolvedRecord->m_renderData.Get()) : nullptr;
	// With both present nothing is loaded or checked again. If the two are the same object, error
	// data is returned as well, so a failed state keeps its error data until a rebuild or a
	// release. If they differ, the resolved data wins when it is kept or error data.
	if (own && resolved && !rebuild) {
		if (own == resolved || !(resolved->m_keep || resolved->m_isError))
			return own;
		return resolved;
	}

	bool complete = true;
	bool needsAnimatedError = false;
	{
		// The own data is refreshed in place when it exists; error data
		// gives way to data made anew, so a rebuild can recover the state.
		std::unique_ptr<StateRenderData> fresh;
		// A non-null work implies a non-null ownRecord, which is why the code below uses the
		// record without testing it.
		StateRenderData* work = own && !own->m_isError ? own : nullptr;
		if (!work && ownRecord && !ownRecord->m_lods.empty()) {
			fresh = std::make_unique<StateRenderData>();
			fresh->m_lods.resize(ownRecord->m_lods.size());
			work = fresh.get();
		} else if (!work && ownRecord) {
			// Reached for error data, or an empty slot, on a record that defines no levels: the
			// state ends up without data of its own.
			ownRecord->m_renderData.Reset();
		}
		if (work)
			EntityRenderCopyLevels(*work, ownRecord);
		own = nullptr;
		// On failure the slot is emptied, which also drops work when it was the existing data;
		// data made anew is freed by fresh at the end of the block.
		if (work && !RequestStateResources(entity, *work, stateIdx, false)) {
			ownRecord->m_renderData.Reset();
			complete = false;
		} else if (work) {
			own = fresh ? fresh.release() : work;
			// Existing data that was refreshed is already in the slot and must not be passed to
			// Reset again.
			if (ownRecord->m_renderData.Get() != own)
				ownRecord->m_renderData.Reset(own);
			for (const StateRenderData::LOD& lod : own->m_lods) {
				const BTMesh* mesh = lod.m_mesh.Get();
				// Each level needs a loaded mesh; a single gap sends the whole state to the error
				// data below.
				if (!mesh) {
					complete = false;
					break;
				}
				Material* material = mesh->m_material.Get();
				if (!material)
					continue; // the sub-mesh check below fails it
				EntityRenderUpdateFacts(entity, *material);
				for (int32_t k = 1; k <= material->m_subMaterialCount; ++k)
					if (const Material* sub = material->GetSubMaterial(k))
						EntityRenderUpdateFacts(entity, *sub);
			}
		}
		// Read again because the slot may have been reset or refilled above, which would leave the
		// earlier pointer stale.
		resolved = resolvedRecord ? static_cast<StateRenderData*>(resolvedRecord->m_renderData.Get()) : nullptr;
	}

	int32_t mapEntry = 0;
	if (stateIdx >= 0 && size_t(stateIdx) < entity.m_ownStateMap.size())
		mapEntry = entity.m_ownStateMap[size_t(stateIdx)];
	const bool inherited = mapEntry < 0;
	if (complete && !resolved && inherited) {
		// An inherited state stores the complement of its parent's index: -1 gives parent 0, -2
		// gives parent 1. The parent is built with the same state index, and recursively asks its
		// own parent if it inherits the state too.
		const VEX::Entity* parent = ~mapEntry < int32_t(entity.m_parents.size()) ? entity.m_parents[size_t(~mapEntry)].m_entity : nullptr;
		resolved = parent ? BuildStateRenderData(*parent, stateIdx, rebuild, true) : nullptr;
		complete = resolved != nullptr;
	}

	if (!own) {
		// A state the entity only inherits draws with its parent's data.
		if (complete)
			return inherited ? resolved : nullptr;
	} else {
		const BTMesh* level0 = own->m_lods.empty() ? nullptr : own->m_lods[0].m_mesh.Get();
		if (level0 && level0->GetSkeleton()) {
			// A skinned level 0 needs a clip, either its own or the resolved state's. The own one
			// is not counted for an inherited state.
			const bool ready = (!inherited && own->m_animation.Get()) || (resolved && resolved->m_animation.Get());
			entity.m_renderFacts.m_animated |= uint8_t(ready);
			if (!ready && !(resolvedRecord && EntityRenderNameIsAnimless(resolvedRecord->m_name))) {
				complete = false;
				needsAnimatedError = true;
			}
		}
		if (complete) {
			const bool staticLevel0 = !own->m_lods.empty() && (!level0 || !level0->GetSkeleton());
			if (staticLevel0 && (own->m_animation.Get() || (resolved && resolved->m_animation.Get()))) {
				// A static mesh with a clip is a mismatch: both references to the clip are
				// released and control falls through to the error data.
				own->m_animation.Release();
				if (resolved)
					resolved->m_animation.Release();
			} else {
				bool passed = true;
				for (const StateRenderData::LOD& lod : own->m_lods)
					if (const BTMesh* mesh = lod.m_mesh.Get(); mesh && !EntityRenderMeshChecks(*mesh))
						passed = false;
				if (passed)
					return own;
			}
		}
	}

	// Without an own record there is no slot to hold error data; own is null in that case, so the
	// caller receives null.
	if (stateIdx == -1 || !ownRecord)
		return own;
	const bool animated = needsAnimatedError || (resolvedRecord && !resolvedRecord->m_anim.empty());
	StateRenderData* error = MakeErrorRenderData(animated);
	// Resetting the slot drops the data that failed, so own must not be used after this point.
	ownRecord->m_renderData.Reset(error);
	return error;
}

bool EnumEntityResources(const VEX::Entity& entity, EntityResourceCallback callback)
{
	// Entries in the order first met; a resource shared by states is
	// reported once.
	std::vector<MOR::TResourceReference<>> found;
	// Collects first and reports later, so the callback runs only once the walk over the states is
	// finished, and found holds a reference to each entry meanwhile.
	auto add = [&](MOR::ResourceEntry* entry) {
		if (entry && std::none_of(found.begin(), found.end(), [&](const auto& f) { return f.GetEntry() == entry; }))
			found.push_back(MOR::TResourceReference<>::FromEntry(entry));
	};
	const size_t numIndices = entity.m_stateMap.empty() ? 1 : entity.m_stateMap.size();
	for (size_t i = 0; i < numIndices; ++i) {
		// Entry 0 marks an index without a state. An entity with no state map is treated as having
		// index 0 alone.
		if (!entity.m_stateMap.empty() && entity.m_stateMap[i] == 0)
			continue;
		if (const StateRenderData* data = ListedRenderData(entity.GetState(int32_t(i), false));
			data && data->m_animation.Get())
			add(data->m_animation.GetEntry());
		if (const StateRenderData* data = ListedRenderData(OwnStateRecord(entity, int32_t(i))))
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

void ReloadPendingEntities()
{
	VEX::EntityTables& tables = VEX::GetEntityTables();
	for (const MOR::StrID name : tables.m_entityNames)
		if (VEX::Entity** entity = tables.m_entities.Find(name); entity && *entity)
			(*entity)->ReleaseRenderData();
}

} // namespace BT

namespace VEX {

void Entity::ReleaseRenderData() const
{
	auto release = [this](int32_t stateIdx) {
		// The resolved record can differ from the own one, so both slots are emptied; when they
		// are the same record, the second Reset finds nothing left.
		if (const State* resolved = GetState(stateIdx, false))
			resolved->m_renderData.Reset();
		if (const State* own = BT::OwnStateRecord(*this, stateIdx))
			own->m_renderData.Reset();
	};
	// Index -1 is never reached by the loop over the map, so it is released separately.
	release(-1);
	if (m_ownStateMap.empty()) {
		release(0);
		return;
	}
	for (size_t i = 0; i < m_ownStateMap.size(); ++i)
		if (m_ownStateMap[i] != 0)
			release(int32_t(i));
}

} // namespace VEX
