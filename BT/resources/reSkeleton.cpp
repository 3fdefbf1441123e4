#include "BT/resources/reSkeleton.h"

#include "MOR/math/crQuat.h"

namespace BT {

const MOR::Matrix4& TBoneTransform::GetMatrix()
{
	if (m_matrixDirty) {
		const MOR::Quat q{m_rotation[0], m_rotation[1], m_rotation[2], m_rotation[3]};
		const MOR::Matrix3 r = MOR::QuatToMatrix3(q);
		m_matrix = MOR::Matrix4::Identity();
		for (int row = 0; row < 3; ++row) {
			for (int col = 0; col < 3; ++col)
				m_matrix.m[row][col] = r.m[row][col] * m_scale[col];
			m_matrix.m[row][3] = m_translation[row];
		}
		m_matrixDirty = 0;
	}
	return m_matrix;
}

void Skeleton::AddBone(MOR::StrID name, int16_t parent)
{
	m_boneIndex[name.m_id] = int16_t(m_bones.size());
	m_bones.push_back({name, parent, 0});
}

int16_t Skeleton::FindBone(MOR::StrID name) const
{
	const auto found = m_boneIndex.find(name.m_id);
	return found == m_boneIndex.end() ? kNoBone : found->second;
}

bool Skeleton::ComputeBoneMatrices(const MOR::Matrix4& root, TBoneTransform* poses, MOR::Matrix4* out,
								   bool usedOnly) const
{
	enum : uint8_t { kTodo, kBusy, kDone };
	const size_t n = m_bones.size();
	std::vector<uint8_t> state(n, kTodo);
	// Each bone after its parent; the chain is walked iteratively, so a deep
	// skeleton cannot exhaust the stack.
	std::vector<int32_t> chain;
	for (size_t start = 0; start < n; ++start) {
		if (state[start] != kTodo || (usedOnly && !m_bones[start].m_used))
			continue;
		for (int32_t b = int32_t(start); b >= 0 && size_t(b) < n && state[b] == kTodo; b = m_bones[b].m_parent) {
			state[b] = kBusy;
			chain.push_back(b);
		}
		for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
			const int32_t b = *it;
			const int32_t p = m_bones[b].m_parent;
			const bool hasParent = p >= 0 && size_t(p) < n && state[p] == kDone;
			MOR::Matrix4x4Product(out[b], hasParent ? out[p] : root, poses[b].GetMatrix());
			state[b] = kDone;
		}
		chain.clear();
	}
	return true;
}

bool TBonePoseBuffer::BindSkeleton(const Skeleton* skeleton)
{
	if (m_skeleton || !skeleton)
		return false;
	m_skeleton = skeleton;
	m_poses.resize(skeleton->GetBoneCount());
	return true;
}

} // namespace BT
