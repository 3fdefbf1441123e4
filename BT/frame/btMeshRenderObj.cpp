#include "BT/frame/btMeshRenderObj.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btRenderObjSupport.h"
#include "BT/frame/btRenderWorld.h"
#include "BT/frame/btScene.h"
#include "BT/resources/reMesh.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/reMaterial.h"
#include "VEX/entities/geEntity.h"
#include "VEX/entities/geEntityRender.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"

namespace BT {

MeshFrameSettings g_MeshFrame;
BTRenderObj* (*g_CreateAnimRenderObj)(VEX::GameObject* object) = nullptr;

namespace {

std::atomic<int32_t> s_liveMeshObjs{0};


// Saturating float-to-integer conversion of a distance.
int64_t SaturatedMeshDistance(double value)
{
	if (!(value == value))
		return 0;
	if (value >= 9.0e18)
		return std::numeric_limits<int64_t>::max();
	if (value <= -9.0e18)
		return std::numeric_limits<int64_t>::min();
	return int64_t(value);
}

int32_t MeshLodDistanceModifier()
{
	const int32_t modifier = LODDistanceModifier.m_value;
	return modifier <= 0 ? 1 : modifier;
}

MOR::Pointf TransformMeshPoint(const MOR::Transform& t, const float (&p)[3])
{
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
	while (VEX::GameObject* parent = object->GetParent())
		object = parent;
	return object;
}

BTRenderObj* AsMeshRenderObj(RenderObj* object)
{
	return object && object->GetKind() <= 1 ? static_cast<BTRenderObj*>(object) : nullptr;
}

} // namespace

int32_t LiveMeshRenderObjs() { return s_liveMeshObjs.load(std::memory_order_relaxed); }

Material* PartMaterial(const BTMesh& mesh, const SubMeshDev& part)
{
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
	m_skinnedDecals.reset();
	m_renderOps.clear();
	s_liveMeshObjs.fetch_sub(1, std::memory_order_relaxed);
}

int BTRenderObj::SetStateRenderData(StateRenderData* data)
{
	m_stateData = data;
	if (!data)
		return kStateDataBound;
	uint32_t flags = m_renderFlags & kStateDataFlagsKept;
	if (data->m_lods.size() >= 2)
		flags |= rofManagedLOD;
	const bool lightShadows = LightShadows.m_value != 0;
	const bool shadows = g_MeshFrame.shadows || lightShadows;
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
	if (VEX::GameObject* owner = GetOwner(); owner && !(owner->m_enumFlags & VEX::efShadow))
		flags &= ~rofCastShadows;
	if ((flags ^ m_renderFlags) & kRenderFlagsWatched)
		flags |= rofStateChanged;
	m_renderFlags = flags;
	return kStateDataBound;
}

bool BTRenderObj::CheckInvalidation(const RenderInvalidation& words)
{
	if (words.m_recreate & (1u << GetKind()))
		return true;
	if (words.m_state & rofStateChanged)
		m_renderFlags |= rofStateChanged;
	if (words.m_state & kOverrideRebindMask)
		SetStateRenderData(m_stateData);
	return false;
}

namespace {

// True when two state data draw different meshes.
bool MeshStateDataDiffers(const StateRenderData* a, const StateRenderData* b)
{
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
	int result = RenderObj::Update(time, flags);
	if (result == kUpdateRecreate)
		return kUpdateRecreate;

	if (!(flags & kUpdatePlacementOnly)) {
		const int32_t state = owner->GetStateIndex();
		if (state != m_stateIndex) {
			m_stateIndex = int16_t(state);
			const VEX::Entity* entity = owner->GetEntity();
			if (entity && entity->HasStateIdx(state)) {
				StateRenderData* data = BuildStateRenderData(*entity, state, false, true);
				if (MeshStateDataDiffers(data, m_stateData))
					return kUpdateRecreate;
				SetStateRenderData(data);
			}
		}
	}

	if (m_renderFlags & rofFrameAnimation)
		result = std::max(result, kUpdateChanged);

	if ((m_renderFlags & rofObjectMarking) && owner->GetParent())
		if (BTRenderObj* root = AsMeshRenderObj(VEX::FindRenderObj(MeshAttachRoot(owner))))
			m_markingParams = root->m_markingParams;

	uint32_t value = m_renderFlags & ~(rofDepthPrepass | rofTranslucent);
	const uint32_t opacity = m_color >> 24;
	if (opacity != 255)
		value |= rofTranslucent;
	// A translucent object is not drawn in the depth pre-pass.
	else if (g_MeshFrame.depthPrepass && m_cameraDistance > 0) {
		const RenderEngine* engine = g_RenderEngine.load(std::memory_order_acquire);
		const float width = engine ? float(engine->m_renderWidth) : 0.0f;
		const float size = width * m_boundsRadius / (g_MeshFrame.mainViewScale * m_cameraDistance);
		if (size >= float(g_MeshFrame.depthPrepassPixelThreshold))
			value |= rofDepthPrepass;
	}
	if (value & rofMotionVectors) {
		if (IdentityWithin(m_motionTransform, 0.0001f))
			value &= ~rofMovedSinceLastFrame;
		else
			value |= rofMovedSinceLastFrame;
	}
	if ((value ^ m_renderFlags) & kRenderFlagsWatched)
		value |= rofStateChanged;
	m_renderFlags = value;

	if (m_renderFlags & (rofSkinnedDecals | rofStateChanged)) {
		result = std::max(result, RebuildRenderOps());
		m_renderFlags &= ~rofStateChanged;
	}
	return result;
}

int BTRenderObj::GetVertexCount()
{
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
	if (owner && (LoadOwnerFlags(const_cast<VEX::GameObject*>(owner)) & VEX::gofLowerLOD))
		return count - 1;
	const int32_t capMax = std::max<int32_t>(0, ObjectLODCapMax.m_value);
	const float divisor = float(MeshScalePercent(owner)) * float(MeshLodDistanceModifier()) * 0.0001f;
	int32_t i = std::clamp<int32_t>(ObjectLODCapMin.m_value, 0, count - 1);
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

int BTRenderObj::SelectLOD(const TSceneDescr& view) { return SelectLODAt(view.camera.m_transform.m_translation); }

int BTRenderObj::UpdateLOD(VEX::GameObject* object)
{
	// Most frames end at the band test, which reads only the base's fields.
	if (object && (LoadOwnerFlags(object) & VEX::gofLowerLOD)) {
		if (!m_stateData || m_stateData->m_lods.empty())
			return 1;
		m_lodRange[0] = 32767;
		m_lodRange[1] = -32768;
		m_lod = int8_t(m_stateData->m_lods.size() - 1);
		return 1;
	}
	const int64_t scale = MeshScalePercent(object);
	if (scale == 0)
		return 1;
	const int64_t dist = SaturatedMeshDistance(double(m_cameraDistance) * 10000.0);
	const int64_t slack = SaturatedMeshDistance(GetLocalRadius());
	const int64_t divisor = scale * MeshLodDistanceModifier();
	// The 32-bit division where both fit: it is the whole cost of most frames.
	const int64_t effective = uint64_t(dist) <= UINT32_MAX && uint64_t(divisor) <= UINT32_MAX
								  ? int64_t(uint32_t(dist) / uint32_t(divisor))
								  : dist / divisor;
	if (effective + slack > m_lodRange[0] && effective - slack <= m_lodRange[1])
		return 1;

	if (!m_stateData || m_stateData->m_lods.empty())
		return 1;
	const int32_t count = int32_t(m_stateData->m_lods.size());
	const TCamera* camera = RenderWorld().GetFrameCamera();
	const int32_t lod = camera ? SelectLODAt(camera->m_transform.m_translation) : 0;
	m_lod = int8_t(lod);
	const auto band = [](int32_t distance) { return int16_t(std::clamp<int32_t>(distance, -32768, 32767)); };
	m_lodRange[0] = lod > 0 && lod > ObjectLODCapMin.m_value ? band(m_stateData->m_lods[lod].m_distance) : int16_t(-32768);
	m_lodRange[1] = lod < count - 1 && lod < ObjectLODCapMax.m_value ? band(m_stateData->m_lods[lod + 1].m_distance)
																	 : int16_t(32767);
	return 1;
}

// --- Placement and bounds -------------------------------------------------------------------

MOR::Matrix3x4 BTRenderObj::WorldMatrix() const { return m_transform.ToMatrix3x4(); }

void DecodeClipPlane(uint64_t value, const MOR::Transform& placement, float (&plane)[4])
{
	const int64_t x = int16_t(value & 0xFFFF), y = int16_t(value >> 16 & 0xFFFF);
	const int64_t square = std::max<int64_t>(0, 0x3FFF0001 - x * x - y * y);
	int64_t root = int64_t(std::sqrt(double(square)));
	while (root * root > square)
		--root;
	while ((root + 1) * (root + 1) <= square)
		++root;
	const int64_t z = value >> 62 & 1 ? -root : root;
	// The distance: a signed 30-bit field.
	const int32_t distance = int32_t(uint32_t(value >> 32 & 0x3FFFFFFF) << 2) >> 2;
	const float n[3] = {float(x) / 32767.0f, float(y) / 32767.0f, float(z) / 32767.0f};
	const float d = float(distance) / 32767.0f;
	if (!(value >> 63)) {
		plane[0] = n[0], plane[1] = n[1], plane[2] = n[2], plane[3] = d;
		return;
	}
	// A world plane n.p + d = 0 seen from the object's space.
	const auto& r = placement.m_rotation;
	const MOR::Pointf& t = placement.m_translation;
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

bool BTRenderObj::GetLocalBounds(MOR::Pointf& centre, float& radius)
{
	const VEX::GameObject* owner = GetOwner();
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
		if (d + mesh->m_sphereRadius <= radius)
			continue;
		if (d + radius <= mesh->m_sphereRadius) {
			centre = c;
			radius = mesh->m_sphereRadius;
			continue;
		}
		const float merged = (d + radius + mesh->m_sphereRadius) * 0.5f;
		const float t = (merged - radius) / d;
		centre = centre + (c - centre) * t;
		radius = merged;
	}
	return any;
}

bool BTRenderObj::GetLocalBox(float (&box)[6])
{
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
	uint32_t value = m_renderFlags & ~(rofObjectMarking | rofUnderConstruction | rofMotionVectors | rofObjectFlag29);
	if ((F & VEX::gofObjectMarking) && !(value & rofDecalObject))
		value |= rofObjectMarking;
	if (F & VEX::gofUnderConstruction)
		value |= rofUnderConstruction;
	if (F & (uint64_t(1) << 29))
		value |= rofObjectFlag29;
	value &= ~rofClipPlane;
	for (VEX::GameObject* at = owner; at; at = at->GetParent())
		if (const VEX::ComponentExtraTransform* extra = at->GetComponentExtraTransform(); extra && extra->m_clipPlane) {
			value |= rofClipPlane;
			break;
		}
	if (const RenderEngine* engine = g_RenderEngine.load(std::memory_order_acquire); engine && engine->m_upscaler)
		value |= rofMotionVectors;
	uint8_t contour = 0;
	if (g_MeshFrame.contours && (F & VEX::gofContourOuter))
		contour = m_contourOuterId ? m_contourOuterId : 15;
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
	if (m_renderFlags & rofSkinnedDecals)
		return false;
	if (m_renderOps.empty())
		return true;
	const bool shadowScene = view.flags & (kSceneLightShadow | kSceneDepthOnly);
	if (shadowScene && !(m_renderFlags & rofCastShadows))
		return true;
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
	const uint64_t keyBase = (m_renderFlags & rofWhiteColored ? uint64_t(1) << 28 : 0) |
							 uint64_t(m_sortPriority & 7) << 61;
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
			const BTRenderObj* lodOwner = decals && op.decalObject ? op.decalObject : this;
			if (op.lod != uint8_t(lodOwner->m_lod))
				continue;
			float depth = m_cameraDistance;
			if (op.program->flags & 0x06000000)
				depth = std::numeric_limits<float>::infinity();
			uint64_t key = uint64_t(op.sortKey) << 29 | keyBase;
			int32_t queue = -1;
			switch (op.kind) {
			case mpkDeferred: queue = TMainScene::kDeferredQueue; break;
			case mpkDepthPrepass: queue = TMainScene::kDepthPrepassQueue; break;
			case mpkDecal: queue = TMainScene::kDecalQueue; break;
			case mpkForward: queue = TMainScene::kForwardQueue; break;
			case mpkTranslucent: queue = TMainScene::kTranslucentQueue; break;
			case mpkContourInner: queue = TMainScene::kContourInnerQueue; break;
			case mpkContourOuter:
				queue = TMainScene::kContourOuterQueue;
				key += uint64_t(m_contourOuterId) * 2;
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
			if ((op.kind == mpkForward || op.kind == mpkTranslucent) && op.material &&
				(op.material->m_shaderFlags[0] & kMatTwoSidedSecondPass) && op.material->m_blendType != btAdditive)
				depth = op.program->sortMode == -1 ? std::max(0.0f, depth - m_boundsRadius) : depth + m_boundsRadius;
			scene.queues[queue]->Enqueue(batch, itemOf(op, depth, key));
		}
	}

	if (view.flags & kSceneDepthOnly) {
		TDepthOnlyScene& scene = static_cast<TDepthOnlyScene&>(view);
		if (!scene.queues[TDepthOnlyScene::kMeshQueue] || !m_stateData)
			return;
		uint8_t lod = uint8_t(m_lod);
		const float sphere[4] = {m_boundsCenter.x, m_boundsCenter.y, m_boundsCenter.z, m_boundsRadius};
		if (scene.lodFrustum.TestSphere(sphere) & kFrustumOutside)
			lod = uint8_t(std::max<size_t>(m_stateData->m_lods.size(), 1) - 1);
		const float depth = std::sqrt(MOR::Len2(m_boundsCenter - view.camera.m_transform.m_translation));
		const uint64_t keyOnly = keyBase;
		for (const std::unique_ptr<RenderOp>& held : m_renderOps)
			if (held->kind == mpkShadow && held->lod == lod && held->program)
				scene.queues[TDepthOnlyScene::kMeshQueue]->Enqueue(
					batch, itemOf(*held, depth, uint64_t(held->sortKey) << 29 | keyOnly));
	}
}

// --- Creation -------------------------------------------------------------------------------

BTRenderObj* CreateMeshRenderObj(VEX::GameObject* object)
{
	const int32_t state = object->GetStateIndex();
	StateRenderData* data = nullptr;
	if (const VEX::Entity* entity = object->GetEntity())
		data = BuildStateRenderData(*entity, state, false, true);
	BTRenderObj* renderObj = nullptr;
	if (data && data->m_animation.Get() && g_CreateAnimRenderObj)
		renderObj = g_CreateAnimRenderObj(object);
	if (!renderObj)
		renderObj = new BTRenderObj(object);
	if (renderObj->SetStateRenderData(data) == kStateDataUndrawable) {
		renderObj->m_owner.store(nullptr, std::memory_order_release);
		renderObj->Release();
		return nullptr;
	}
	renderObj->m_stateIndex = int16_t(state);
	return renderObj;
}

} // namespace BT
