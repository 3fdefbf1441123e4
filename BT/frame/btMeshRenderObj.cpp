/*
 * Keeps the render side of mesh objects in step with their game objects and hands their draws to
 * the scenes' queues. CreateMeshRenderObj binds state data, from whose materials
 * SetStateRenderData derives the object's flag bits; each Update then refreshes instances, flags
 * and fades, and rebuilds the render ops when something they depend on has changed. The shared
 * signal is rofStateChanged: several methods raise it, and Update clears it after the rebuild.
 * AddToRenderQueues later files the ops whose LOD matches the one UpdateLOD chose, so the flags,
 * ops and LOD must be settled before a scene gathers the object.
 */
#include "BT/frame/btMeshRenderObj.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btRenderObjSupport.h"
#include "BT/frame/btRenderWorld.h"
#include "BT/frame/btScene.h"
#include "BT/frame/btSceneVars.h"
#include "BT/resources/reMesh.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/reMaterial.h"
#include "MOR/core/crHash.h"
#include "MOR/math/crRandom.h"
#include "VEX/entities/geEntity.h"
#include "VEX/entities/geEntityRender.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectInstancing.h"
#include "VEX/objects/geObjectServices.h"

namespace BT {

MeshFrameSettings g_MeshFrame;
// The three hooks start out null, and each use here tests for that: without them a plain
// BTRenderObj is created, light-shadow scenes gather nothing and the marking word stays as the
// object has it.
BTRenderObj* (*g_CreateAnimRenderObj)(VEX::GameObject* object) = nullptr;
bool (*g_LightShadowTargetOf)(TSceneDescr& view, LightShadowTarget& target) = nullptr;
uint32_t (*g_DefaultMarkingRange)(uint32_t word, VEX::GameObject* object) = nullptr;

namespace {

// Relaxed order is enough, as this is a bare count through which no other data is published.
std::atomic<int32_t> s_liveMeshObjs{0};

// The object's marking word in its CustomData record.
constexpr int kMeshMarkingSlot = 12;


// Saturating float-to-integer conversion of a distance.
int64_t SaturatedMeshDistance(double value)
{
	// NaN is the one value unequal to itself; it becomes 0, since converting it to an integer is
	// undefined.
	if (!(value == value))
		return 0;
	// The limits lie just inside the 64-bit range (about 9.22e18), so the plain cast at the end
	// can't overflow.
	if (value >= 9.0e18)
		return std::numeric_limits<int64_t>::max();
	if (value <= -9.0e18)
		return std::numeric_limits<int64_t>::min();
	return int64_t(value);
}

int32_t MeshLodDistanceModifier()
{
	// Zero or negative settings become 1, because the result is multiplied into a divisor.
	const int32_t modifier = LODDistanceModifier.m_value;
	return modifier <= 0 ? 1 : modifier;
}

MOR::Pointf TransformMeshPoint(const MOR::Transform& t, const float (&p)[3])
{
	// The point is a row vector: rotated by the matrix, then scaled, then moved. The result's x
	// therefore takes column 0 of the three rows. Instance matrices work the other way round, with
	// their translation in the last column.
	const auto& r = t.m_rotation;
	const float s = t.m_scale;
	return {(p[0] * r[0][0] + p[1] * r[1][0] + p[2] * r[2][0]) * s + t.m_translation.x,
		(p[0] * r[0][1] + p[1] * r[1][1] + p[2] * r[2][1]) * s + t.m_translation.y,
		(p[0] * r[0][2] + p[1] * r[1][2] + p[2] * r[2][2]) * s + t.m_translation.z};
}

// The scale percent the object's LOD distances are measured with.
int32_t MeshScalePercent(const VEX::GameObject* object)
{
	return object ? object->GetAttachedOrOwnScale() : 100;
}

bool IdentityWithin(const MOR::Matrix3x4& m, float tolerance)
{
	for (int row = 0; row < 3; ++row)
		for (int col = 0; col < 4; ++col)
			if (std::fabs(m.m[row][col] - (row == col ? 1.0f : 0.0f)) > tolerance)
				return false;
	return true;
}

VEX::GameObject* MeshAttachRoot(VEX::GameObject* object)
{
	// The object must not be null; one without a parent is its own root.
	while (VEX::GameObject* parent = object->GetParent())
		object = parent;
	return object;
}

BTRenderObj* AsMeshRenderObj(RenderObj* object)
{
	// The kind test is what makes the static_cast valid: kinds above 1 are other classes and give
	// null, as does a null object.
	return object && object->GetKind() <= 1 ? static_cast<BTRenderObj*>(object) : nullptr;
}

} // namespace

int32_t LiveMeshRenderObjs() { return s_liveMeshObjs.load(std::memory_order_relaxed); }

Material* PartMaterial(const BTMesh& mesh, const SubMeshDev& part)
{
	// Null when the mesh has no material, so callers test the result before reading it.
	Material* base = mesh.m_material.Get();
	return base ? base->GetSubMaterial(part.m_materialIndex) : nullptr;
}

// --- The object ---------------------------------------------------------------------------

BTRenderObj::BTRenderObj(VEX::GameObject* owner) : RenderObj(owner)
{
	m_renderFlags &= ~rofClassMask;
	s_liveMeshObjs.fetch_add(1, std::memory_order_relaxed);
}

BTRenderObj::~BTRenderObj()
{
	// Resetting both by hand fixes the order, decal ops before the object's own, whatever order
	// the members are declared in.
	m_skinnedDecals.reset();
	m_renderOps.clear();
	s_liveMeshObjs.fetch_sub(1, std::memory_order_relaxed);
}

int BTRenderObj::SetStateRenderData(StateRenderData* data)
{
	// Null data is accepted: the pointer is cleared and the flags stay as they were.
	m_stateData = data;
	if (!data)
		return kStateDataBound;
	// Starting from the kept bits alone drops what the previous state's materials had set; each
	// such bit has to be found again below.
	uint32_t flags = m_renderFlags & kStateDataFlagsKept;
	if (data->m_lods.size() >= 2)
		flags |= rofManagedLOD;
	const bool lightShadows = LightShadows.m_value != 0;
	const bool shadows = g_MeshFrame.shadows || lightShadows;
	// The flags are the union over every part of every LOD, so a change of LOD needs no new pass.
	// A decal in the coarsest LOD alone still marks the whole object as a decal object.
	for (const StateRenderData::LOD& lod : data->m_lods) {
		const BTMesh* mesh = lod.m_mesh.Get();
		if (!mesh)
			continue;
		for (int32_t i = 0; i < mesh->m_numSubMeshes; ++i) {
			const Material* material = PartMaterial(*mesh, mesh->m_subMeshes[i]);
			if (!material)
				continue;
			const uint64_t word = material->m_shaderFlags[0];
			if (word & kMatFrameAnimation)
				flags |= rofFrameAnimation;
			if (material->m_specialType == stDecal)
				flags |= rofDecalObject;
			else if (material->m_specialType == stSkinnedDecal)
				flags |= rofDecalObject | rofSkinnedDecals;
			if ((material->m_renderFlags & rfCastShadow) && shadows)
				flags |= rofCastShadows;
			if ((material->m_renderFlags & rfReceiveShadow) && (g_MeshFrame.shadows || lightShadows))
				flags |= rofCastLightShadows;
			if (material->m_vertexNoise == 2 || material->m_vertexNoise == 3)
				flags |= rofCutMaterial;
			if (word & kMatForward)
				flags |= rofSpecialAlpha;
		}
	}
	// Comes after the loop because it overrules the materials: an owner without efShadow casts
	// nothing, whatever its parts ask for. An object without an owner keeps the bit.
	if (VEX::GameObject* owner = GetOwner(); owner && !(owner->m_enumFlags & VEX::efShadow))
		flags &= ~rofCastShadows;
	// The XOR leaves the bits that differ from the stored flags, so it must run before they are
	// overwritten. A change in a watched bit asks the next Update for a rebuild.
	if ((flags ^ m_renderFlags) & kRenderFlagsWatched)
		flags |= rofStateChanged;
	m_renderFlags = flags;
	return kStateDataBound;
}

bool BTRenderObj::CheckInvalidation(const RenderInvalidation& words)
{
	// One bit per kind: kind 1 is recreated when bit 1, value 2, is set. True tells the caller to
	// replace the object, so the remaining words no longer matter.
	if (words.m_recreate & (1u << GetKind()))
		return true;
	if (words.m_state & rofStateChanged)
		m_renderFlags |= rofStateChanged;
	// Binding the same data again derives the flags anew from the materials and settings as they
	// are now.
	if (words.m_state & kOverrideRebindMask)
		SetStateRenderData(m_stateData);
	return false;
}

namespace {

// True when two state data draw different meshes.
bool MeshStateDataDiffers(const StateRenderData* a, const StateRenderData* b)
{
	// Null counts as having no LODs, so null and empty data are equal. Meshes are compared by
	// resource entry. Switch distances are left out, so data differing in those alone can be
	// swapped in without recreating the object.
	const size_t na = a ? a->m_lods.size() : 0, nb = b ? b->m_lods.size() : 0;
	if (na != nb)
		return true;
	for (size_t i = 0; i < na; ++i)
		if (a->m_lods[i].m_mesh.GetEntry() != b->m_lods[i].m_mesh.GetEntry() ||
			a->m_lods[i].m_param != b->m_lods[i].m_param)
			return true;
	return false;
}

} // namespace

int BTRenderObj::Update(int32_t time, int32_t flags)
{
	VEX::GameObject* owner = GetOwner();
	if (!owner)
		return kUpdateChanged;
	// Runs before the base update, so any bounds asked for during that step already cover the new
	// instances. Results are merged with max throughout, which relies on the codes rising with how
	// much has to be redone.
	const int instancesChanged = UpdateInstancing(owner, time);
	int result = std::max(instancesChanged, RenderObj::Update(time, flags));
	if (result == kUpdateRecreate)
		return kUpdateRecreate;

	if (!(flags & kUpdatePlacementOnly)) {
		const int32_t state = owner->GetStateIndex();
		if (state != m_stateIndex) {
			// Stored even when the entity lacks the state, so the look-up isn't repeated each
			// frame; the object then keeps drawing its previous data.
			m_stateIndex = int16_t(state);
			const VEX::Entity* entity = owner->GetEntity();
			if (entity && entity->HasStateIdx(state)) {
				StateRenderData* data = BuildStateRenderData(*entity, state, false, true);
				// Other meshes need a new object. With the same meshes, swapping the data and its
				// flags is enough.
				if (MeshStateDataDiffers(data, m_stateData))
					return kUpdateRecreate;
				SetStateRenderData(data);
			}
		}
	}

	if (m_renderFlags & rofFrameAnimation) {
		if (const uint32_t* animation = owner->GetFrameAnimation()) {
			// Subtracting as unsigned keeps the result defined when the millisecond-style counter
			// wraps around.
			m_frameAnimStart = int32_t(uint32_t(time) - animation[0]);
			std::copy(animation + 1, animation + 4, m_frameAnimParams);
			m_frameAnimWord = uint16_t(animation[3] & 0x7FFF);
		}
		// An animated material advances with time, so the object reports a change on every full
		// pass through here.
		result = std::max(result, kUpdateChanged);
	}

	if (m_renderFlags & rofObjectMarking) {
		if (!owner->GetParent()) {
			if (const VEX::ComponentCustomData* data = owner->GetComponentCustomData()) {
				uint32_t word = data->m_dwCustom[kMeshMarkingSlot];
				// Bits 4-15 hold the part tested: 0x0123 has some of them set and is used as it
				// is, while 0x0003 has none and goes to the hook for a default.
				if (!(word & 0xFFF0) && g_DefaultMarkingRange)
					word = g_DefaultMarkingRange(word, owner);
				m_markingParams = word;
			}
		} else if (BTRenderObj* root = AsMeshRenderObj(VEX::FindRenderObj(MeshAttachRoot(owner)))) {
			// An attached object copies what its root holds at this moment, so the value depends
			// on whether the root has already updated this frame.
			m_markingParams = root->m_markingParams;
		}
	}

	// Must come before the opacity is read below, since it sets minAlpha.
	result = std::max(result, UpdateInstanceFade());

	uint32_t value = m_renderFlags & ~(rofDepthPrepass | rofTranslucent);
	// One draw covers all instances, so the most faded copy decides: a single one below 255 makes
	// the whole object translucent.
	const uint32_t opacity = m_instancing ? m_instancing->minAlpha : m_color >> 24;
	if (opacity != 255)
		value |= rofTranslucent;
	// A translucent object is not drawn in the depth pre-pass, nor are
	// instances.
	else if (g_MeshFrame.depthPrepass && !m_instancing && m_cameraDistance > 0) {
		// The size estimate is the render width times radius over scaled distance. With width
		// 1920, radius 2, scale 1 and distance 40 it is 96, which passes a threshold of 96 but not
		// one of 100. Without an engine the width is 0.
		const RenderEngine* engine = g_RenderEngine.load(std::memory_order_acquire);
		const float width = engine ? float(engine->m_renderWidth) : 0.0f;
		const float size = width * m_boundsRadius / (g_MeshFrame.mainViewScale * m_cameraDistance);
		if (size >= float(g_MeshFrame.depthPrepassPixelThreshold))
			value |= rofDepthPrepass;
	}
	if (value & rofMotionVectors) {
		// The matrix from the previous placement to the current one is the identity, within the
		// tolerance, when the object stood still.
		if (IdentityWithin(m_prevToCurrent, 0.0001f))
			value &= ~rofMovedSinceLastFrame;
		else
			value |= rofMovedSinceLastFrame;
	}
	if ((value ^ m_renderFlags) & kRenderFlagsWatched)
		value |= rofStateChanged;
	m_renderFlags = value;

	// Skinned decals are rebuilt on every pass, others on a change. The bit is cleared after the
	// rebuild, so an early return above leaves the request standing.
	if (m_renderFlags & (rofSkinnedDecals | rofStateChanged)) {
		result = std::max(result, RebuildRenderOps());
		m_renderFlags &= ~rofStateChanged;
	}
	return result;
}

int BTRenderObj::GetVertexCount()
{
	// The cast turns a negative LOD into a huge index, so this one test covers both ends of the
	// range.
	if (!m_stateData || size_t(m_lod) >= m_stateData->m_lods.size())
		return 0;
	const BTMesh* mesh = m_stateData->m_lods[m_lod].m_mesh.Get();
	return mesh ? mesh->GetNumVertices() : 0;
}

int BTRenderObj::GetTriangleCount()
{
	if (!m_stateData || size_t(m_lod) >= m_stateData->m_lods.size())
		return 0;
	const BTMesh* mesh = m_stateData->m_lods[m_lod].m_mesh.Get();
	return mesh ? mesh->GetNumTris() : 0;
}

// --- Level of detail ------------------------------------------------------------------------

int BTRenderObj::SelectLODAt(const MOR::Pointf& camera) const
{
	if (!m_stateData || UseObjectLOD.m_value == 0)
		return 0;
	const int32_t count = int32_t(m_stateData->m_lods.size());
	if (count < 2)
		return 0;
	const VEX::GameObject* owner = GetOwner();
	// This flag forces the coarsest LOD and ignores both caps.
	if (owner && (LoadOwnerFlags(const_cast<VEX::GameObject*>(owner)) & VEX::gofLowerLOD))
		return count - 1;
	const int32_t capMax = std::max<int32_t>(0, ObjectLODCapMax.m_value);
	// Scale 100 with modifier 100 gives 1. At scale 200 the divisor is 2, so a distance of 50
	// counts as 25 and a larger object keeps its detail for longer.
	const float divisor = float(MeshScalePercent(owner)) * float(MeshLodDistanceModifier()) * 0.0001f;
	int32_t i = std::clamp<int32_t>(ObjectLODCapMin.m_value, 0, count - 1);
	// Stops at the first LOD whose successor begins beyond the effective distance. With switch
	// distances 0, 20 and 60 and an effective distance of 35, 20 is passed and 60 is not, giving
	// LOD 1. Each step measures to the centre of the next LOD's own mesh, so the distance can vary
	// slightly between steps.
	for (; i + 1 < count; ++i) {
		const StateRenderData::LOD& next = m_stateData->m_lods[i + 1];
		const BTMesh* mesh = next.m_mesh.Get();
		const MOR::Pointf centre = mesh ? TransformMeshPoint(m_transform, mesh->m_sphereCentre) : m_transform.m_translation;
		const float d = std::sqrt(MOR::Len2(centre - camera));
		if (float(next.m_distance) > d / divisor)
			return std::min(i, capMax);
	}
	return std::min(capMax, count - 1);
}

// Answers for the view's camera without storing anything; m_lod and its band belong to UpdateLOD.
int BTRenderObj::SelectLOD(const TSceneDescr& view) { return SelectLODAt(view.camera.m_transform.m_translation); }

int BTRenderObj::UpdateLOD(VEX::GameObject* object)
{
	// Most frames end at the band test, which reads only the base's fields.
	if (object && (LoadOwnerFlags(object) & VEX::gofLowerLOD)) {
		if (!m_stateData || m_stateData->m_lods.empty())
			return 1;
		// The inverted band contains no distance, so the plain band test fails once the flag is
		// gone and an LOD is chosen afresh.
		m_lodRange[0] = 32767;
		m_lodRange[1] = -32768;
		m_lod = int8_t(m_stateData->m_lods.size() - 1);
		return 1;
	}
	const int64_t scale = MeshScalePercent(object);
	// A zero scale would make the divisor zero; the current LOD is kept.
	if (scale == 0)
		return 1;
	// The factor 10000 undoes the two percentages: distance 35 at scale 100 and modifier 100 is
	// 350000 / 10000 = 35, the unit of the LOD distances. Saturating keeps extreme distances
	// within 64 bits.
	const int64_t dist = SaturatedMeshDistance(double(m_cameraDistance) * 10000.0);
	const int64_t divisor = scale * MeshLodDistanceModifier();
	// The 32-bit division where both fit: it is the whole cost of most frames.
	const int64_t effective = uint64_t(dist) <= UINT32_MAX && uint64_t(divisor) <= UINT32_MAX
								  ? int64_t(uint32_t(dist) / uint32_t(divisor))
								  : dist / divisor;
	// The slack only widens the band, so inside the band itself the radius
	// (and the cache lines it lives on) is not needed. An object without
	// bounds (radius -1) gets no slack rather than a narrower band.
	if (effective > m_lodRange[0] && effective <= m_lodRange[1])
		return 1;
	// The radius acts as hysteresis. In a band of 20 to 60 with radius 5, a distance of 63 still
	// stays (58 is inside), while 66 leaves it (61 is not), so an object near a border doesn't
	// flip each frame.
	const int64_t slack = std::max<int64_t>(0, SaturatedMeshDistance(GetLocalRadius()));
	if (effective + slack > m_lodRange[0] && effective - slack <= m_lodRange[1])
		return 1;

	if (!m_stateData || m_stateData->m_lods.empty())
		return 1;
	const int32_t count = int32_t(m_stateData->m_lods.size());
	const TCamera* camera = RenderWorld().GetFrameCamera();
	const int32_t lod = camera ? SelectLODAt(camera->m_transform.m_translation) : 0;
	m_lod = int8_t(lod);
	// The band is kept in 16 bits, so switch distances are clamped to fit.
	const auto band = [](int32_t distance) { return int16_t(std::clamp<int32_t>(distance, -32768, 32767)); };
	// An end is left open where no further change is possible, at the first or last LOD or at a
	// cap; otherwise the search would run every frame for nothing. With distances 0, 20 and 60,
	// LOD 1 gets the band 20 to 60.
	m_lodRange[0] = lod > 0 && lod > ObjectLODCapMin.m_value ? band(m_stateData->m_lods[lod].m_distance) : int16_t(-32768);
	m_lodRange[1] = lod < count - 1 && lod < ObjectLODCapMax.m_value ? band(m_stateData->m_lods[lod + 1].m_distance)
																	 : int16_t(32767);
	return 1;
}

// --- Instances ------------------------------------------------------------------------------

int BTRenderObj::UpdateInstancing(VEX::GameObject* owner, int32_t time)
{
	const VEX::ComponentInstancing* component = owner->GetComponentInstancing();
	if (!component) {
		// Dropping the block reports one change; later frames find neither component nor block.
		if (!m_instancing)
			return kUpdateUnchanged;
		m_instancing.reset();
		return kUpdateChanged;
	}
	if (!m_instancing)
		m_instancing = std::make_unique<InstancingBlock>();
	InstancingBlock& block = *m_instancing;
	// A built list is reused until the owner's transform or visuals are marked dirty.
	if (block.built && !(LoadOwnerFlags(owner) & (VEX::gofDirtyTransform | VEX::gofDirtyVisuals)))
		return kUpdateUnchanged;
	// Over the frame's budget the list waits for a later frame.
	RenderEngine* engine = g_RenderEngine.load(std::memory_order_acquire);
	// The budget is tested before the list is built, so the last list let in may go past it.
	// Clearing built makes a later frame try again even if the dirty flags are gone by then; until
	// that happens the old instances stay in the list.
	if (engine && engine->m_updatedInstances.load(std::memory_order_relaxed) >= engine->m_updatedInstancesBudget) {
		block.built = false;
		return kUpdateUnchanged;
	}
	std::vector<VEX::InstanceTransform> found;
	if (component->m_enumerator)
		component->m_enumerator(owner, [&found](const MOR::Point& pos, int32_t angle, const MOR::Point& axis,
												int32_t scale, uint32_t index) {
			VEX::InstanceTransformCollect(found, pos, angle, axis, scale, index);
		});
	// An instance's word is its own colour (0xAARRGGBB, as the object's): the
	// clutter tints each copy. The alpha is the fade's, set below.
	block.instances.clear();
	block.instances.reserve(found.size());
	for (const VEX::InstanceTransform& instance : found)
		block.instances.push_back({instance.m_matrix, instance.m_index});
	// The seed stays fixed until the next rebuild, which is what keeps each copy's fade offset
	// constant between frames.
	block.seed = uint64_t(uint32_t(time));
	block.built = true;
	if (engine)
		engine->m_updatedInstances.fetch_add(int32_t(std::min<size_t>(found.size(), INT32_MAX)),
											 std::memory_order_relaxed);

	// The bounds hold one copy's sphere at every instance.
	MOR::Pointf centre;
	float radius = 0;
	// Asks for the single mesh's bounds. GetLocalBounds would answer with this block's own sphere,
	// as built is already set. A radius of -1 stands for no bounds.
	if (!GetMeshBounds(centre, radius) || block.instances.empty()) {
		std::fill(std::begin(block.box), std::end(block.box), 0.0f);
		block.sphereCentre = {};
		block.sphereRadius = -1.0f;
		return kUpdateChanged;
	}
	std::vector<std::pair<MOR::Pointf, float>> spheres;
	spheres.reserve(block.instances.size());
	for (const InstancingBlock::Instance& instance : block.instances) {
		const auto& m = instance.transform.m;
		const float c[3] = {centre.x, centre.y, centre.z};
		float p[3];
		for (int row = 0; row < 3; ++row)
			p[row] = m[row][0] * c[0] + m[row][1] * c[1] + m[row][2] * c[2] + m[row][3];
		// The length of the first column is taken as the scale in every direction: a column of (0,
		// 2, 0) turns a radius of 1.5 into 3.
		const float scale = std::sqrt(m[0][0] * m[0][0] + m[1][0] * m[1][0] + m[2][0] * m[2][0]);
		spheres.push_back({{p[0], p[1], p[2]}, radius * scale});
	}
	// The box starts inverted, so the first sphere sets both ends of each axis.
	for (int axis = 0; axis < 3; ++axis) {
		block.box[axis] = std::numeric_limits<float>::max();
		block.box[axis + 3] = std::numeric_limits<float>::lowest();
	}
	for (const auto& [p, r] : spheres) {
		const float v[3] = {p.x, p.y, p.z};
		for (int axis = 0; axis < 3; ++axis) {
			block.box[axis] = std::min(block.box[axis], v[axis] - r);
			block.box[axis + 3] = std::max(block.box[axis + 3], v[axis] + r);
		}
	}
	block.sphereCentre = {(block.box[0] + block.box[3]) * 0.5f, (block.box[1] + block.box[4]) * 0.5f,
		(block.box[2] + block.box[5]) * 0.5f};
	// The reach is measured to the spheres instead of the box corners, which gives a tighter
	// radius. Two spheres of radius 1 at x = 0 and x = 10 give a box from -1 to 11, a centre at 5
	// and a reach of 6.
	float reach = 0;
	for (const auto& [p, r] : spheres)
		reach = std::max(reach, std::sqrt(MOR::Len2(p - block.sphereCentre)) + r);
	block.sphereRadius = reach;
	return kUpdateChanged;
}

int BTRenderObj::UpdateInstanceFade()
{
	if (!m_instancing)
		return kUpdateUnchanged;
	InstancingBlock& block = *m_instancing;
	const uint32_t opacity = m_color >> 24;
	const TCamera* camera = RenderWorld().GetFrameCamera();
	// Requiring far above near also keeps the division below away from zero. Without a camera
	// every copy takes the object's own alpha.
	const bool fades = camera && block.fadeFar > block.fadeNear;
	uint8_t lowest = 255, highest = 0;
	bool changed = false;
	for (size_t i = 0; i < block.instances.size(); ++i) {
		InstancingBlock::Instance& instance = block.instances[i];
		uint32_t alpha = opacity;
		if (fades) {
			// The last column is the copy's position in the object's space, so it still has to
			// pass through the object's transform before it is compared with the camera.
			const MOR::Pointf local{instance.transform.m[0][3], instance.transform.m[1][3], instance.transform.m[2][3]};
			const float p[3] = {local.x, local.y, local.z};
			const MOR::Pointf world = TransformMeshPoint(m_transform, p);
			// The same offset for an instance every frame: the fade edge is
			// ragged, not flickering.
			const uint64_t bits = uint64_t(MOR::AsyncRandStep(int64_t(block.seed + i)));
			// The top 24 bits fit a float exactly and give a value from 0 up to, but not
			// including, 1.
			const float unit = float(bits >> 40) / float(1u << 24);
			const float distance = std::sqrt(MOR::Len2(world - camera->m_transform.m_translation)) +
								   unit * block.randomRange;
			// Full up to fadeNear, gone at fadeFar. With 40 and 60, a distance of 50 keeps 0.5,
			// and an opacity of 255 becomes 128 after rounding.
			const float kept = std::clamp((block.fadeFar - distance) / (block.fadeFar - block.fadeNear), 0.0f, 1.0f);
			alpha = uint32_t(std::lround(float(opacity) * kept));
		}
		const uint32_t color = (instance.color & 0x00FFFFFFu) | alpha << 24;
		changed |= color != instance.color;
		instance.color = color;
		lowest = std::min(lowest, uint8_t(alpha));
		highest = std::max(highest, uint8_t(alpha));
	}
	// With no copies the loop leaves the start values, 255 and 0, in reverse order; the object's
	// own opacity replaces them so that Update's translucency test still has a meaning.
	if (block.instances.empty())
		lowest = highest = uint8_t(opacity);
	changed |= lowest != block.minAlpha || highest != block.maxAlpha;
	block.minAlpha = lowest;
	block.maxAlpha = highest;
	return changed ? kUpdateChanged : kUpdateUnchanged;
}

// --- Placement and bounds -------------------------------------------------------------------

MOR::Matrix3x4 BTRenderObj::WorldMatrix() const { return m_transform.ToMatrix3x4(); }

void DecodeClipPlane(uint64_t value, const MOR::Transform& placement, float (&plane)[4])
{
	// Bits 0-15 and 16-31 hold x and y in steps of 1/32767, bits 32-61 the distance, bit 62 the
	// sign of z and bit 63 marks a world-space plane. z follows from unit length, 0x3FFF0001 being
	// 32767 squared. If x and y alone exceed that length, z is 0.
	const int64_t x = int16_t(value & 0xFFFF), y = int16_t(value >> 16 & 0xFFFF);
	const int64_t square = std::max<int64_t>(0, 0x3FFF0001 - x * x - y * y);
	int64_t root = int64_t(std::sqrt(double(square)));
	// The two loops correct any rounding of the floating-point root to the exact whole root. For x
	// = y = 20000 the square is 273676289 and the root 16543.
	while (root * root > square)
		--root;
	while ((root + 1) * (root + 1) <= square)
		++root;
	const int64_t z = value >> 62 & 1 ? -root : root;
	// The distance: a signed 30-bit field.
	const int32_t distance = int32_t(uint32_t(value >> 32 & 0x3FFFFFFF) << 2) >> 2;
	const float n[3] = {float(x) / 32767.0f, float(y) / 32767.0f, float(z) / 32767.0f};
	const float d = float(distance) / 32767.0f;
	// Without bit 63 the plane is already in the object's space and needs no transform.
	if (!(value >> 63)) {
		plane[0] = n[0], plane[1] = n[1], plane[2] = n[2], plane[3] = d;
		return;
	}
	// A world plane n.p + d = 0 seen from the object's space.
	const auto& r = placement.m_rotation;
	const MOR::Pointf& t = placement.m_translation;
	// Putting the object-to-world transform into the plane equation gives this normal and offset,
	// both then divided by the normal's length. With scale 2, translation x = 3 and the plane x -
	// 5 = 0, the normal is (2, 0, 0) and the offset -2, giving x - 1 = 0: object point 1 lies at
	// world 5. A zero length yields a zero plane.
	float local[3];
	for (int axis = 0; axis < 3; ++axis)
		local[axis] = placement.m_scale * (n[0] * r[axis][0] + n[1] * r[axis][1] + n[2] * r[axis][2]);
	const float offset = n[0] * t.x + n[1] * t.y + n[2] * t.z + d;
	const float length = std::sqrt(local[0] * local[0] + local[1] * local[1] + local[2] * local[2]);
	const float scale = length > 0 ? 1.0f / length : 0.0f;
	plane[0] = local[0] * scale, plane[1] = local[1] * scale, plane[2] = local[2] * scale, plane[3] = offset * scale;
}

void BTRenderObj::UpdatePlacement(VEX::GameObject* object, int32_t time)
{
	// The base runs first because decoding a world-space plane needs the new m_transform. The
	// plane is then zeroed, so one from an earlier frame doesn't linger when the flag is off. The
	// flag itself comes from UpdateColorAndFlags.
	RenderObj::UpdatePlacement(object, time);
	std::fill(std::begin(m_clipPlane), std::end(m_clipPlane), 0.0f);
	if (!(m_renderFlags & rofClipPlane) || !object)
		return;
	if (const VEX::ComponentExtraTransform* extra = object->GetComponentExtraTransform(); extra && extra->m_clipPlane) {
		DecodeClipPlane(extra->m_clipPlane, m_transform, m_clipPlane);
		return;
	}
	// An attached object draws with its root's clip plane.
	if (object->GetParent())
		if (BTRenderObj* root = AsMeshRenderObj(VEX::FindRenderObj(MeshAttachRoot(object))))
			std::copy(std::begin(root->m_clipPlane), std::end(root->m_clipPlane), m_clipPlane);
}

float BTRenderObj::GetLocalRadius()
{
	// Unlike GetLocalBounds this doesn't test built, so while a rebuild waits for the budget the
	// last sphere's radius stays in use.
	return m_instancing ? m_instancing->sphereRadius : RenderObj::GetLocalRadius();
}

bool BTRenderObj::GetLocalBounds(MOR::Pointf& centre, float& radius)
{
	// While the list is not built, the answer falls back to the bounds of a single mesh.
	if (m_instancing && m_instancing->built) {
		centre = m_instancing->sphereCentre;
		radius = m_instancing->sphereRadius;
		return radius >= 0;
	}
	return GetMeshBounds(centre, radius);
}

bool BTRenderObj::GetMeshBounds(MOR::Pointf& centre, float& radius)
{
	const VEX::GameObject* owner = GetOwner();
	// The entity state's own sphere wins over the meshes'. It is stored in thousandths: 2500
	// becomes 2.5.
	if (const VEX::Entity* entity = owner ? owner->GetEntity() : nullptr)
		if (const VEX::Entity::State* state = entity->GetState(owner->GetStateIndex(), false);
			state && state->m_bsphereRadius > 0) {
			centre = {state->m_bsphereCenter.x * 0.001f, state->m_bsphereCenter.y * 0.001f,
				state->m_bsphereCenter.z * 0.001f};
			radius = float(state->m_bsphereRadius) * 0.001f;
			return true;
		}
	if (!m_stateData)
		return false;
	bool any = false;
	for (const StateRenderData::LOD& lod : m_stateData->m_lods) {
		const BTMesh* mesh = lod.m_mesh.Get();
		if (!mesh || mesh->m_sphereRadius < 0)
			continue;
		const MOR::Pointf c{mesh->m_sphereCentre[0], mesh->m_sphereCentre[1], mesh->m_sphereCentre[2]};
		if (!any) {
			centre = c;
			radius = mesh->m_sphereRadius;
			any = true;
			continue;
		}
		// The smallest sphere around both.
		const float d = std::sqrt(MOR::Len2(c - centre));
		// These two tests handle a sphere lying inside the other. They also catch equal centres,
		// so d is above zero where it divides below.
		if (d + mesh->m_sphereRadius <= radius)
			continue;
		if (d + radius <= mesh->m_sphereRadius) {
			centre = c;
			radius = mesh->m_sphereRadius;
			continue;
		}
		// The merged sphere touches the far side of both. Radius 2 at x = 0 and radius 1 at x = 5
		// give (5 + 2 + 1) / 2 = 4 and t = 0.4, so the centre is x = 2 and the span -2 to 6.
		const float merged = (d + radius + mesh->m_sphereRadius) * 0.5f;
		const float t = (merged - radius) / d;
		centre = centre + (c - centre) * t;
		radius = merged;
	}
	return any;
}

bool BTRenderObj::GetLocalBox(float (&box)[6])
{
	// Box layout is three minima, then three maxima. Sources are tried in the same order as for
	// the sphere: instances, entity state, meshes. The values count only when the result is true.
	if (m_instancing && m_instancing->built) {
		std::copy(std::begin(m_instancing->box), std::end(m_instancing->box), box);
		return m_instancing->sphereRadius >= 0;
	}
	const VEX::GameObject* owner = GetOwner();
	if (const VEX::Entity* entity = owner ? owner->GetEntity() : nullptr)
		if (const VEX::Entity::State* state = entity->GetState(owner->GetStateIndex(), false);
			state && state->m_box.max.x > state->m_box.min.x) {
			const MOR::Box& b = state->m_box;
			const float values[6] = {b.min.x * 0.001f, b.min.y * 0.001f, b.min.z * 0.001f, b.max.x * 0.001f,
				b.max.y * 0.001f, b.max.z * 0.001f};
			std::copy(std::begin(values), std::end(values), box);
			return true;
		}
	if (!m_stateData)
		return false;
	bool any = false;
	for (const StateRenderData::LOD& lod : m_stateData->m_lods) {
		const BTMesh* mesh = lod.m_mesh.Get();
		// The negated comparison skips inverted boxes and also those holding NaN.
		if (!mesh || !(mesh->m_boxMax[0] >= mesh->m_boxMin[0]))
			continue;
		for (int axis = 0; axis < 3; ++axis) {
			box[axis] = any ? std::min(box[axis], mesh->m_boxMin[axis]) : mesh->m_boxMin[axis];
			box[axis + 3] = any ? std::max(box[axis + 3], mesh->m_boxMax[axis]) : mesh->m_boxMax[axis];
		}
		any = true;
	}
	return any;
}

// --- Object parameters ----------------------------------------------------------------------

void BTRenderObj::UpdateColorAndFlags(VEX::GameObject* owner, int32_t time)
{
	RenderObj::UpdateColorAndFlags(owner, time);
	const uint64_t F = LoadOwnerFlags(owner);
	// These bits are cleared first and set again from the owner's current flags, so one that no
	// longer applies disappears.
	uint32_t value = m_renderFlags & ~(rofObjectMarking | rofUnderConstruction | rofMotionVectors | rofObjectFlag29);
	if ((F & VEX::gofObjectMarking) && !(value & rofDecalObject))
		value |= rofObjectMarking;
	if (F & VEX::gofUnderConstruction)
		value |= rofUnderConstruction;
	if (F & (uint64_t(1) << 29))
		value |= rofObjectFlag29;
	value &= ~rofClipPlane;
	// A clip plane on the object or on any ancestor sets the bit; UpdatePlacement then looks up
	// the plane itself.
	for (VEX::GameObject* at = owner; at; at = at->GetParent())
		if (const VEX::ComponentExtraTransform* extra = at->GetComponentExtraTransform(); extra && extra->m_clipPlane) {
			value |= rofClipPlane;
			break;
		}
	if (const RenderEngine* engine = g_RenderEngine.load(std::memory_order_acquire); engine && engine->m_upscaler)
		value |= rofMotionVectors;
	// An object that only occludes contours draws into the stencil with id 15.
	uint8_t contour = 0;
	if (g_MeshFrame.contours && (F & VEX::gofContourOuter)) {
		// Capped to fit the 8-bit field: an id of 300 becomes 255 instead of wrapping to 44.
		contour = uint8_t(std::min(owner->GetContourOuterID(), 255));
		if (!contour && owner->GetContourOuterFlag())
			contour = 15;
	}
	// The id isn't part of the flags word, so the comparison of watched bits below can't notice
	// its change; the rebuild is asked for here.
	if (contour != m_contourOuterId) {
		m_contourOuterId = contour;
		value |= rofStateChanged;
	}
	if ((value ^ m_renderFlags) & kRenderFlagsWatched)
		value |= rofStateChanged;
	m_renderFlags = value;
}

// --- Scenes ---------------------------------------------------------------------------------

bool BTRenderObj::SkipInView(const TSceneDescr& view)
{
	// Their ops live in m_skinnedDecals, so an empty m_renderOps says nothing about them.
	if (m_renderFlags & rofSkinnedDecals)
		return false;
	if (m_renderOps.empty())
		return true;
	if (m_instancing && m_instancing->instances.empty())
		return true;
	const bool shadowScene = view.flags & (kSceneLightShadow | kSceneDepthOnly);
	if (shadowScene && !(m_renderFlags & rofCastShadows))
		return true;
	// Alpha 0 doesn't yet mean skipped: an inner contour is still drawn, and a solid shadow still
	// falls in the shadow scenes.
	if ((m_color >> 24) != 0)
		return false;
	if (m_renderFlags & rofContourInner)
		return false;
	if (shadowScene && (m_renderFlags & rofSolidShadow))
		return false;
	return true;
}

IRenderOp* BTRenderObj::GetRenderOp(int index)
{
	return index >= 0 && size_t(index) < m_renderOps.size() ? m_renderOps[size_t(index)].get() : nullptr;
}

void BTRenderObj::AddToRenderQueues(TSceneDescr& view, RenderItemBatch& batch)
{
	// Key layout: priority in bits 61-63, the op's sort key from bit 29, the white-coloured flag
	// in bit 28 and, for instances, depth in the 28 bits below.
	const uint64_t keyBase = (m_renderFlags & rofWhiteColored ? uint64_t(1) << 28 : 0) |
							 uint64_t(m_sortPriority & 7) << 61;
	// Instances sort by depth below the flag bit: their draws hold one object's
	// copies, not batches of objects.
	const auto keyOf = [&](const RenderOp& op, float depth) {
		uint64_t key = uint64_t(op.sortKey) << 29 | keyBase;
		// The bits of non-negative floats sort like integers. Dropping the lowest four leaves 28,
		// so depth can't reach the flag: 1.0 is 0x3F800000 and becomes 0x03F80000.
		if (m_instancing)
			key |= uint64_t(std::bit_cast<uint32_t>(depth) >> 4);
		return key;
	};
	const auto itemOf = [&](RenderOp& op, float depth, uint64_t key) {
		RenderItem item{};
		item.op = &op;
		item.sortKey = key;
		item.program = op.program;
		item.depth = depth;
		return item;
	};

	if (view.flags & kSceneMain) {
		TMainScene& scene = static_cast<TMainScene&>(view);
		const MOR::StrID depthOnly(kEffectDepthOnly);
		const bool decals = m_renderFlags & rofSkinnedDecals;
		std::vector<std::unique_ptr<RenderOp>>* ops = &m_renderOps;
		if (decals) {
			if (!m_skinnedDecals)
				return;
			ops = &m_skinnedDecals->ops;
		}
		for (const std::unique_ptr<RenderOp>& held : *ops) {
			RenderOp& op = *held;
			if (!op.program)
				continue;
			// A decal op follows the LOD of the object it lies on, which can differ from this
			// object's.
			const BTRenderObj* lodOwner = decals && op.decalObject ? op.decalObject : this;
			if (op.lod != uint8_t(lodOwner->m_lod))
				continue;
			float depth = m_cameraDistance;
			if (op.program->flags & 0x06000000)
				depth = std::numeric_limits<float>::infinity();
			// Kinds without a queue in the main scene, such as shadow ops, keep -1 and are
			// skipped.
			int32_t queue = -1;
			uint64_t contourId = 0;
			switch (op.kind) {
			case mpkDeferred: queue = TMainScene::kDeferredQueue; break;
			case mpkDepthPrepass: queue = TMainScene::kDepthPrepassQueue; break;
			case mpkDecal: queue = TMainScene::kDecalQueue; break;
			case mpkForward: queue = TMainScene::kForwardQueue; break;
			case mpkTranslucent: queue = TMainScene::kTranslucentQueue; break;
			case mpkContourInner: queue = TMainScene::kContourInnerQueue; break;
			case mpkContourOuter:
				queue = TMainScene::kContourOuterQueue;
				contourId = m_contourOuterId;
				break;
			case mpkMarking:
				queue = TMainScene::kMarkingQueue;
				if (op.program->key.name == depthOnly)
					depth = FLT_MAX;
				break;
			case mpkPostLighting: queue = TMainScene::kPostLightingQueue; break;
			default: break;
			}
			if (queue < 0 || !scene.queues[queue])
				continue;
			// The depth moves by the bounds radius, nearer or farther by the program's sort mode,
			// so these parts sort by the object's front or back edge. The clamp keeps it from
			// going negative when the camera is inside the sphere.
			if ((op.kind == mpkForward || op.kind == mpkTranslucent) && op.material &&
				(op.material->m_shaderFlags[0] & kMatTwoSidedSecondPass) && op.material->m_blendType != btAdditive)
				depth = op.program->sortMode == -1 ? std::max(0.0f, depth - m_boundsRadius) : depth + m_boundsRadius;
			// The contour id is added from bit 1 upwards: id 15 adds 30. For other kinds it is 0.
			scene.queues[queue]->Enqueue(batch, itemOf(op, depth, keyOf(op, depth) + contourId * 2));
		}
	}

	if (view.flags & kSceneDepthOnly) {
		TDepthOnlyScene& scene = static_cast<TDepthOnlyScene&>(view);
		if (!scene.queues[TDepthOnlyScene::kMeshQueue] || !m_stateData)
			return;
		uint8_t lod = uint8_t(m_lod);
		const float sphere[4] = {m_boundsCenter.x, m_boundsCenter.y, m_boundsCenter.z, m_boundsRadius};
		// An object outside the LOD frustum casts with its coarsest LOD. The max keeps an empty
		// list from wrapping below zero.
		if (scene.lodFrustum.TestSphere(sphere) & kFrustumOutside)
			lod = uint8_t(std::max<size_t>(m_stateData->m_lods.size(), 1) - 1);
		// Measured from this view's own camera, as m_cameraDistance isn't taken relative to it
		// here.
		const float depth = std::sqrt(MOR::Len2(m_boundsCenter - view.camera.m_transform.m_translation));
		for (const std::unique_ptr<RenderOp>& held : m_renderOps)
			if (held->kind == mpkShadow && held->lod == lod && held->program)
				scene.queues[TDepthOnlyScene::kMeshQueue]->Enqueue(batch, itemOf(*held, depth, keyOf(*held, depth)));
	}

	if (view.flags & kSceneLightShadow) {
		LightShadowTarget target;
		if (g_LightShadowTargetOf && g_LightShadowTargetOf(view, target))
			GatherLightShadow(target, view, batch);
	}
}

void BTRenderObj::GatherLightShadow(const LightShadowTarget& target, const TSceneDescr& view, RenderItemBatch& batch)
{
	const int32_t threshold = LightShadowsStaticObjThreshold.m_value;
	// The 16-bit difference survives the frame counter's wrap: frame 2 after a change at 65534
	// gives 4.
	const int32_t sinceChange = uint16_t(target.frame - m_lastChangeFrame);
	// Still means either that changes usually lie at least the threshold apart or that the last
	// one is that long ago. Such objects go to the static queue while the cache is active, the
	// others to the dynamic one.
	const bool still = m_changeInterval >= threshold || sinceChange >= threshold;
	const bool toStatic = target.cacheActive && target.staticQueue && still;
	TRenderQueue* queue = toStatic ? target.staticQueue : target.dynamicQueue;
	if (!queue)
		return;
	const uint64_t keyBase = (m_renderFlags & rofWhiteColored ? uint64_t(1) << 28 : 0) |
							 uint64_t(m_sortPriority & 7) << 61;
	const float depth = std::sqrt(MOR::Len2(m_boundsCenter - view.camera.m_transform.m_translation));
	bool any = false;
	for (const std::unique_ptr<RenderOp>& held : m_renderOps) {
		if (held->kind != mpkShadow || held->lod != uint8_t(m_lod) || !held->program)
			continue;
		RenderItem item{};
		item.op = held.get();
		item.sortKey = uint64_t(held->sortKey) << 29 | keyBase |
					   (m_instancing ? uint64_t(std::bit_cast<uint32_t>(depth) >> 4) : 0);
		item.program = held->program;
		item.depth = depth;
		queue->Enqueue(batch, item);
		any = true;
	}
	// An object that put no op into the static queue must not affect the cache's hash or dirty
	// mark.
	if (!toStatic || !any)
		return;
	// The static part is drawn again only when its set of objects or one of
	// them changed since the cache was drawn.
	const BTRenderObj* self = this;
	// The hash covers the object's address. XOR gives the same result in any order, so objects may
	// be gathered in any sequence and the same set still matches.
	if (target.staticContentHash)
		target.staticContentHash->fetch_xor(MOR::HashXXH64::Of(&self, sizeof self, kLightShadowObjectSeed),
											 std::memory_order_relaxed);
	// The signed 16-bit difference is positive when the change came after the cache was drawn,
	// across the wrap too: 3 against 65534 gives 5.
	if (target.staticDirty && int16_t(uint16_t(m_lastChangeFrame - target.cacheFrame)) > 0)
		target.staticDirty->store(1, std::memory_order_relaxed);
}

// --- Creation -------------------------------------------------------------------------------

BTRenderObj* CreateMeshRenderObj(VEX::GameObject* object)
{
	const int32_t state = object->GetStateIndex();
	StateRenderData* data = nullptr;
	if (const VEX::Entity* entity = object->GetEntity())
		data = BuildStateRenderData(*entity, state, false, true);
	BTRenderObj* renderObj = nullptr;
	// The hook is used for data with an animation and may itself return null; both other cases end
	// in a plain object.
	if (data && data->m_animation.Get() && g_CreateAnimRenderObj)
		renderObj = g_CreateAnimRenderObj(object);
	if (!renderObj)
		renderObj = new BTRenderObj(object);
	if (renderObj->SetStateRenderData(data) == kStateDataUndrawable) {
		// The owner is cleared before the release, so the discarded object no longer points at the
		// game object. The caller gets null.
		renderObj->m_owner.store(nullptr, std::memory_order_release);
		renderObj->Release();
		return nullptr;
	}
	// Recording the state now keeps the first Update from taking it for a state change and
	// building the same data again.
	renderObj->m_stateIndex = int16_t(state);
	return renderObj;
}

} // namespace BT
