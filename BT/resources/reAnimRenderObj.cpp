/*
 * Turns a game object's animation channels into bone matrices and writes the skinning matrices to
 * the bone buffer. SetStateRenderData must bind a skeleton before any pose can be computed. Update
 * then applies channel changes and calls UpdatePose, which either copies an ancestor's pose or
 * samples the blend chain bone by bone, fits the result to the ground if asked and uploads it.
 * Mask tables are built here under a lock and read by handle without one. Spot targets are
 * computed from the bone matrices that another object holds.
 */
#include "BT/resources/reAnimRenderObj.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btRenderObjSupport.h"
#include "BT/resources/reAnimResource.h"
#include "BT/resources/reMesh.h"
#include "BT/shaders/reShaderEnv.h"
#include "VEX/entities/geEntity.h"
#include "VEX/entities/geEntityRender.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObjectAnimData.h"
#include "VEX/world/geWalkable.h"

namespace BT {

VEX::LuaInt AnimRetargeting("bt.AnimRetargeting", 1);

namespace {

constexpr uint16_t kChannelOnGround = 0x0200;
constexpr uint16_t kChannelTiltByGround = 0x0400;

std::atomic<ShaderEnvBuffers*> s_boneBuffersOverride{nullptr};

BTRenderObj* CreateAnimRenderObj(VEX::GameObject* object) { return new BTAnimRenderObj(object); }
const bool s_animMakerInstalled = [] {
	g_CreateAnimRenderObj = CreateAnimRenderObj;
	return true;
}();

// --- Mask tables ---------------------------------------------------------------------------
// An entity's mask becomes one weight per bone of a skeleton when a channel
// applies it; handles index a fixed array, so that blenders on every worker
// read them without a lock. Tables are shared by their weights, not by the
// mask's and skeleton's addresses: an entity or mesh made again where a freed
// one was gets the table of its own bones.
constexpr uint32_t kMaxAnimMaskTables = 4096;
// The lock guards handles and owned; tables is read without it. Handle h stands for slot h - 1,
// and since no table is ever removed a handle stays valid. Weights are keyed by their bits, which
// gives the map a strict order even for a NaN.
struct AnimMaskStore {
	std::mutex lock;
	std::map<std::vector<uint32_t>, uint32_t> handles; // the weights' bits, bone by bone
	std::vector<std::unique_ptr<std::vector<AnimMaskBone>>> owned;
	std::atomic<const std::vector<AnimMaskBone>*> tables[kMaxAnimMaskTables] = {};
};
AnimMaskStore& MaskStore()
{
	static AnimMaskStore store;
	return store;
}

AnimMaskTable ResolveAnimMask(uint32_t handle)
{
	if (handle == 0 || handle > kMaxAnimMaskTables)
		return {};
	// The acquire pairs with the release store in GetAnimMaskHandle, so a reader that sees the
	// pointer also sees the finished weights.
	const std::vector<AnimMaskBone>* table = MaskStore().tables[handle - 1].load(std::memory_order_acquire);
	return table ? AnimMaskTable{table->data(), uint32_t(table->size())} : AnimMaskTable{};
}
const bool s_maskResolverInstalled = [] {
	SetAnimMaskResolver(ResolveAnimMask);
	return true;
}();

// The first three rows of a matrix, as the skinning shaders read them.
void WriteBoneRows(float* out, const MOR::Matrix4& m)
{
	// Writes 12 floats row by row, which puts the translation at out[3], out[7] and out[11]. The
	// fourth row is left out.
	for (int r = 0; r < 3; ++r)
		for (int c = 0; c < 4; ++c)
			out[r * 4 + c] = m.m[r][c];
}

bool IsBaseBodyName(MOR::StrID name)
{
	static const MOR::StrID male("Male");
	static const MOR::StrID female("Female");
	return name == male || name == female;
}

const Skeleton* FirstLevelSkeleton(const StateRenderData* data)
{
	if (!data || data->m_lods.empty())
		return nullptr;
	const BTMesh* mesh = data->m_lods[0].m_mesh.Get();
	return mesh ? mesh->GetSkeleton() : nullptr;
}

} // namespace

uint32_t GetAnimMaskHandle(const VEX::Entity& entity, uint32_t maskName, const Skeleton& skeleton)
{
	const VEX::Entity::AnimMask* mask = entity.GetAnimMask(entity.FindAnimMask(MOR::StrID(maskName).Text()));
	if (!mask)
		return 0;
	// Starts every bone at weight 0, so bones the mask does not list get none. Mask bones the
	// skeleton lacks are skipped, and if a bone is listed twice the last weight counts.
	std::vector<uint32_t> weights(skeleton.GetBoneCount(), 0);
	for (const VEX::Entity::BoneWeight& weight : mask->m_bones) {
		const int16_t bone = skeleton.FindBone(weight.m_bone);
		if (bone >= 0)
			weights[size_t(bone)] = std::bit_cast<uint32_t>(weight.m_weight);
	}
	AnimMaskStore& store = MaskStore();
	std::lock_guard guard(store.lock);
	if (auto found = store.handles.find(weights); found != store.handles.end())
		return found->second;
	// With the array full the result is 0, the same as for no mask; masks that already have a
	// table are still found above.
	if (store.owned.size() >= kMaxAnimMaskTables)
		return 0;
	auto table = std::make_unique<std::vector<AnimMaskBone>>(weights.size(), AnimMaskBone{0, 0.0f});
	for (size_t bone = 0; bone < weights.size(); ++bone)
		(*table)[bone].m_weight = std::bit_cast<float>(weights[bone]);
	// With two tables owned, the new one gets handle 3 and slot 2.
	const uint32_t handle = uint32_t(store.owned.size()) + 1;
	// Published only once it is filled, since blenders may read the slot at once. Moving the
	// unique_ptr into owned afterwards does not move the vector it points to.
	store.tables[handle - 1].store(table.get(), std::memory_order_release);
	store.owned.push_back(std::move(table));
	store.handles.emplace(std::move(weights), handle);
	return handle;
}

void SetAnimBoneBuffers(ShaderEnvBuffers* buffers) { s_boneBuffersOverride.store(buffers); }

ShaderEnvBuffers* GetAnimBoneBuffers()
{
	if (ShaderEnvBuffers* buffers = s_boneBuffersOverride.load())
		return buffers;
	RenderEngine* engine = g_RenderEngine.load();
	return engine ? &engine->m_shaderEnv : nullptr;
}

// The head starts at the object blender, so UpdatePose can sample it when no post-blend component
// is linked.
BTAnimRenderObj::BTAnimRenderObj(VEX::GameObject* owner) : BTRenderObj(owner), m_postBlendHead(&m_objectBlender) {}

// The extra channels (destroyed in reverse order by delete[]) go before the
// object blender that their blenders feed.
BTAnimRenderObj::~BTAnimRenderObj() { m_extraChannels.reset(); }

int BTAnimRenderObj::SetStateRenderData(StateRenderData* data)
{
	if (BTRenderObj::SetStateRenderData(data) == kStateDataUndrawable)
		return kStateDataUndrawable;
	// The skeleton is bound once and kept for later states; the pose and the matrix array are
	// sized for it.
	if (!m_skeleton && data) {
		for (const StateRenderData::LOD& lod : data->m_lods) {
			const BTMesh* mesh = lod.m_mesh.Get();
			const Skeleton* skeleton = mesh ? mesh->GetSkeleton() : nullptr;
			if (!skeleton)
				continue;
			// Tested before m_skeleton is set, so a failed binding leaves the object without a
			// skeleton.
			if (!m_objectBlender.m_pose.BindSkeleton(skeleton))
				return kStateDataUndrawable;
			m_skeleton = skeleton;
			m_boneCount = skeleton->GetBoneCount();
			m_boneMatrices.resize(m_boneCount);
			break;
		}
	}
	// Until the next pose is computed, readers get identity matrices and not those of the previous
	// state.
	std::fill(m_boneMatrices.begin(), m_boneMatrices.end(), MOR::Matrix4::Identity());

	m_retargetSkeleton = nullptr;
	VEX::GameObject* owner = GetOwner();
	const VEX::Entity* entity = owner ? owner->GetEntity() : nullptr;
	if (entity && m_skeleton) {
		for (const VEX::Entity::Parent& parent : entity->m_parents) {
			if (!parent.m_entity || !IsBaseBodyName(parent.m_entity->m_name))
				continue;
			const Skeleton* body = FirstLevelSkeleton(BuildStateRenderData(*parent.m_entity, 0, false, true));
			// The body is taken only if its bone count and m_value1 equal those of the bound
			// skeleton.
			if (body && body->GetBoneCount() == m_skeleton->GetBoneCount() && body->m_value1 == m_skeleton->m_value1)
				m_retargetSkeleton = body;
			// Only the first base body among the parents is considered, even when its skeleton did
			// not match.
			break;
		}
	}
	return kStateDataBound;
}

int BTAnimRenderObj::Update(int32_t time, int32_t flags)
{
	const int result = BTRenderObj::Update(time, flags);
	if (result == kUpdateRecreate)
		return kUpdateRecreate;
	VEX::GameObject* owner = GetOwner();
	if (!owner)
		return result;
	// A placement-only update still computes the pose, but it leaves the channel change bits for a
	// later full update and copies nothing to the bone buffer.
	const bool full = !(flags & kUpdatePlacementOnly);
	if (full && m_skeleton)
		ApplyChannelChanges(owner, time);
	UpdatePose(time, full);
	return kUpdateChanged;
}

int32_t BTAnimRenderObj::GetBoneIndex(MOR::StrID name)
{
	return m_skeleton ? m_skeleton->FindBone(name) : Skeleton::kNoBone;
}

const MOR::Matrix4* BTAnimRenderObj::GetBoneMatrix(int32_t index)
{
	if (m_boneMatrices.empty())
		return nullptr;
	if (index < 0 || size_t(index) >= m_boneMatrices.size())
		index = 0;
	return &m_boneMatrices[size_t(index)];
}

MOR::Matrix4 BTAnimRenderObj::GetBaseMatrix() const
{
	if (!m_mainClip)
		return MOR::Matrix4::Identity();
	TBoneTransform reference = m_mainClip->GetReferenceTransform();
	return reference.GetMatrix();
}

bool BTAnimRenderObj::CopySharedPose()
{
	VEX::GameObject* owner = GetOwner();
	if (!(LoadOwnerFlags(owner) & VEX::gofSyncState))
		return false;
	VEX::GameObject* at = owner;
	// Climbs while the flag is set and a parent exists. For a flagged object on a flagged parent
	// whose own parent is unflagged, the pose comes from that last one.
	while ((LoadOwnerFlags(at) & VEX::gofSyncState) && at->GetParent())
		at = at->GetParent();
	// A flagged object without a parent has nobody to copy from and computes its own pose.
	if (at == owner)
		return false;
	auto* parent = dynamic_cast<BTAnimRenderObj*>(VEX::ObjectArena::FromOffset<RenderObj>(at->GetRenderObject()));
	// The cast gives null for other kinds of render object. Equal array sizes are required because
	// the matrices are copied one for one by index.
	if (!parent || parent->m_boneMatrices.size() != m_boneMatrices.size())
		return false;
	std::copy(parent->m_boneMatrices.begin(), parent->m_boneMatrices.end(), m_boneMatrices.begin());
	return true;
}

void BTAnimRenderObj::UpdatePose(int32_t time, bool copy)
{
	// The last palette moves to entry 1 and entry 0 is invalid until CopyToBoneBuffer fills it, so
	// each early return below leaves this update without a palette.
	m_bonePalettes[1] = m_bonePalettes[0];
	m_bonePalettes[0] = kNoBonePalette;
	VEX::GameObject* owner = GetOwner();
	if (!owner)
		return;
	if (!CopySharedPose()) {
		const uint32_t t = uint32_t(time);
		UpdateChannel(owner, 0, t);
		if (m_extraChannels)
			for (int32_t channel = 1; channel <= 4; ++channel)
				if (m_extraChannels[size_t(channel) - 1].m_params.m_anim != -1)
					UpdateChannel(owner, channel, t);
		// Without a main clip or skeleton the bone matrices keep their last values and nothing is
		// uploaded.
		if (!m_mainClip || !m_skeleton)
			return;
		// The delta has to be above 0, or AnimComponent::AdvanceTimes would refuse the step.
		m_postBlendHead->Update(t, 1);
		TBoneTransform* poses = m_objectBlender.m_pose.m_poses.data();
		for (uint32_t bone = 0; bone < m_boneCount; ++bone) {
			m_postBlendHead->SampleBone(poses[bone], bone);
			// Marks the pose's matrix as out of date, as its transform has just been replaced.
			poses[bone].m_matrixDirty = 1;
		}
		const VEX::ComponentAttach* attach = owner->GetComponentAttach();
		const bool all = attach && attach->m_firstChild != 0;
		m_skeleton->ComputeBoneMatrices(GetBaseMatrix(), poses, m_boneMatrices.data(), !all);
		// Only channel 0's flags decide this. A copied pose skips the step, because the ancestor's
		// matrices were taken as they stood after its own adjustment.
		if (const uint16_t flags = m_channel0.m_params.m_animFlags; flags & (kChannelOnGround | kChannelTiltByGround))
			AdjustToSurface(flags);
	}
	if (copy)
		CopyToBoneBuffer();
}

void BTAnimRenderObj::AdjustToSurface(uint16_t flags)
{
	const MOR::Matrix4 world = GetWorldMatrix();
	MOR::Matrix4 inverse;
	// Without an inverse a bone placed in the world could not be brought back to model space, so
	// the pose stays as it is.
	if (!MOR::InvertMatrix4x4(&inverse, world))
		return;
	MOR::Matrix3 rotation;
	for (int r = 0; r < 3; ++r)
		for (int c = 0; c < 3; ++c)
			rotation.m[r][c] = world.m[r][c];
	MOR::Matrix3 inverseRotation;
	const bool canTilt = MOR::InvertMatrix3(inverseRotation, rotation);
	for (MOR::Matrix4& bone : m_boneMatrices) {
		MOR::Matrix4 placed;
		MOR::Matrix4x4Product(placed, world, bone);
		// Converts metres to whole thousandths. The 0.1 makes up for rounding before the cast
		// truncates: 1249.95 becomes 1250.05 and gives 1250, not 1249.
		const MOR::Point at{int32_t(placed.m[0][3] * 1000.0f + 0.1f), int32_t(placed.m[1][3] * 1000.0f + 0.1f),
							int32_t(placed.m[2][3] * 1000.0f + 0.1f)};
		if (flags & kChannelOnGround) {
			// Replaces the bone's world height with the surface's and does not offset it; x and y
			// stay. The inverse then takes the result back to model space.
			placed.m[2][3] = float(VEX::GetWalkableSurfaceZ(at)) / 1000.0f;
			MOR::Matrix4x4Product(bone, inverse, placed);
		}
		if ((flags & kChannelTiltByGround) && canTilt) {
			const MOR::Pointf n = VEX::GetWalkableSurfaceNormal(at);
			// The squared horizontal part of the normal. At or below 0.001, a slope of roughly 1.8
			// degrees, the bone is not tilted; on level ground the axis below would have no
			// length.
			const float lean = n.y * n.y + n.x * n.x;
			if (!(lean > 0.001f))
				continue;
			// This is the cross product of straight up and the normal, the horizontal axis that
			// turns one into the other. A normal of (0.6, 0, 0.8) gives the axis (0, 0.6, 0) and
			// an angle of acos(0.8), about 37 degrees.
			const MOR::Pointf worldAxis{-n.y, n.x, 0};
			// The bone matrices are in model space, so the axis is brought there too. Its z is 0,
			// which is why the third column is not used.
			const MOR::Pointf axis{
				inverseRotation.m[0][0] * worldAxis.x + inverseRotation.m[0][1] * worldAxis.y,
				inverseRotation.m[1][0] * worldAxis.x + inverseRotation.m[1][1] * worldAxis.y,
				inverseRotation.m[2][0] * worldAxis.x + inverseRotation.m[2][1] * worldAxis.y};
			// Rounding can leave n.z slightly above 1, where acos would return NaN; the clamp
			// prevents that.
			const MOR::Matrix3 tilt = MOR::Matrix3FromAxisAngle(std::acos(std::clamp(n.z, -1.0f, 1.0f)), axis);
			MOR::Matrix3 turned;
			MOR::Matrix3 current;
			for (int r = 0; r < 3; ++r)
				for (int c = 0; c < 3; ++c)
					current.m[r][c] = bone.m[r][c];
			// MulMatrix3x3 composes b after a: tilt applied after the bone's rotation.
			MOR::MulMatrix3x3(current, tilt, turned);
			// Only the rotation part is written back, so the position, including a height set
			// above, is kept.
			for (int r = 0; r < 3; ++r)
				for (int c = 0; c < 3; ++c)
					bone.m[r][c] = turned.m[r][c];
		}
	}
}

int32_t WriteBonePalette(ShaderEnvBuffers& buffers, const Skeleton& skeleton, const MOR::Matrix4* boneMatrices,
						 uint32_t count)
{
	// When no space can be reserved the caller gets kNoBonePalette and nothing is written.
	const ShaderEnvBuffers::BoneSpace space = buffers.ReserveBones(count);
	if (!space.m_pointer)
		return kNoBonePalette;
	float* out = reinterpret_cast<float*>(space.m_pointer);
	const size_t binds = skeleton.m_bindMatrices.size();
	for (uint32_t bone = 0; bone < count; ++bone, out += 12) {
		MOR::Matrix4 skin = boneMatrices[bone];
		// Bones beyond the skeleton's bind matrices are written with their plain bone matrix.
		if (bone < binds)
			MOR::Matrix4x4Product(skin, boneMatrices[bone], skeleton.m_bindMatrices[bone]);
		WriteBoneRows(out, skin);
	}
	// The palette is counted in 16-byte rows of four floats, three to a bone: a byte offset of 96
	// gives 6.
	return int32_t(space.m_offset / 16);
}

void BTAnimRenderObj::CopyToBoneBuffer()
{
	ShaderEnvBuffers* buffers = GetAnimBoneBuffers();
	if (!buffers || !m_skeleton || m_boneCount == 0)
		return;
	m_bonePalettes[0] = WriteBonePalette(*buffers, *m_skeleton, m_boneMatrices.data(), m_boneCount);
}

void UpdateAnimSpotTarget(AnimSpotData& data)
{
	if (!data.m_target || data.m_targetSpot.m_id == 0)
		return;
	// Cleared before the lookups, so that a dead object, another kind of render object or a
	// missing bone leaves no old point behind.
	data.m_targetPos = kUnsetPoint;
	VEX::GameObject* object = data.m_target.GetAlive();
	if (!object)
		return;
	auto* renderObj = dynamic_cast<BTAnimRenderObj*>(VEX::ObjectArena::FromOffset<RenderObj>(object->GetRenderObject()));
	if (!renderObj || !renderObj->m_skeleton)
		return;
	const Skeleton& skeleton = *renderObj->m_skeleton;
	// m_layerWord serves as the cached bone index. It is used only while the skeleton has the
	// wanted name there; otherwise the bone is searched and the result stored, and a negative
	// result means a new search on the next call.
	int32_t bone = data.m_layerWord;
	if (bone < 0 || uint32_t(bone) >= skeleton.GetBoneCount() || !(skeleton.m_bones[size_t(bone)].m_name == data.m_targetSpot))
		bone = data.m_layerWord = skeleton.FindBone(data.m_targetSpot);
	if (bone < 0 || size_t(bone) >= renderObj->m_boneMatrices.size())
		return;
	const MOR::Matrix4& m = renderObj->m_boneMatrices[size_t(bone)];
	const MOR::Matrix4 world = renderObj->GetWorldMatrix();
	int32_t coords[3];
	for (int r = 0; r < 3; ++r) {
		// Takes the bone's translation column through the world matrix, one row per coordinate,
		// without building the full product.
		const float metres = world.m[r][0] * m.m[0][3] + world.m[r][1] * m.m[1][3] + world.m[r][2] * m.m[2][3] + world.m[r][3];
		coords[r] = int32_t(metres * 1000.0f + 0.1f);
	}
	data.m_targetPos = MOR::Point{coords[0], coords[1], coords[2]};
}

} // namespace BT
