#include "BT/resources/reSkeleton.h"

#include <algorithm>
#include <utility>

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

const char* TBoneTransform::Persist(MOR::PersistWriteStream& stream) const
{
	if (const char* error = stream.Write(m_translation))
		return error;
	if (const char* error = stream.Write(m_rotation))
		return error;
	return stream.Write(m_scale);
}

const char* TBoneTransform::Persist(MOR::PersistReadStream& stream)
{
	m_matrixDirty = 1;
	if (const char* error = stream.Read(m_translation))
		return error;
	if (const char* error = stream.Read(m_rotation))
		return error;
	return stream.Read(m_scale);
}

namespace {

// Bone indices are int16 from version 7 on; older files stored int32, of
// which the low 16 bits count.
const char* ReadSkeletonIndex(MOR::PersistReadStream& stream, int16_t& index)
{
	if (stream.m_version >= 7)
		return stream.Read(index);
	int32_t wide = 0;
	const char* error = stream.Read(wide);
	index = int16_t(uint16_t(uint32_t(wide)));
	return error;
}

void TransposeSkeletonMatrix(MOR::Matrix4& m)
{
	for (int r = 0; r < 4; ++r)
		for (int c = r + 1; c < 4; ++c)
			std::swap(m.m[r][c], m.m[c][r]);
}

} // namespace

const char* Skeleton::Persist(MOR::PersistReadStream& stream)
{
	const uint16_t version = stream.m_version;
	if (const char* error = stream.ReadString(m_name))
		return error;
	uint32_t count = 0;
	if (const char* error = stream.Read(count))
		return error;
	if (const char* error = ReadSkeletonIndex(stream, m_rootBone))
		return error;
	if (const char* error = stream.Read(m_value1))
		return error;
	if (version >= 11)
		if (const char* error = stream.Read(m_value2))
			return error;
	// A bone takes at least its name's length, its parent and its matrix.
	const uint64_t boneBytes = 4 + (version >= 7 ? 2 : 4) + sizeof(MOR::Matrix4);
	if (const char* error = stream.CheckCount(count, boneBytes))
		return error;
	// Bone indices are int16: more bones could not be told apart.
	if (count > 0x8000 || m_rootBone < -1 || m_rootBone >= int32_t(count))
		return kSkeletonInvalid;

	m_bones.resize(count);
	m_bindMatrices.resize(count);
	std::string name;
	for (uint32_t i = 0; i < count; ++i) {
		Bone& bone = m_bones[i];
		if (const char* error = stream.ReadString(name))
			return error;
		bone.m_name = MOR::StrID(name.c_str(), int64_t(name.size()));
		if (const char* error = ReadSkeletonIndex(stream, bone.m_parent))
			return error;
		if (bone.m_parent < -1 || bone.m_parent >= int32_t(i))
			return kSkeletonInvalid;
	}
	if (count)
		if (const char* error = stream.ReadBytes(m_bindMatrices.data(), count * sizeof(MOR::Matrix4)))
			return error;
	if (version <= 11)
		for (MOR::Matrix4& m : m_bindMatrices)
			TransposeSkeletonMatrix(m);
	m_boneIndex.clear();
	for (uint32_t i = 0; i < count; ++i)
		m_boneIndex[m_bones[i].m_name.m_id] = int16_t(i);
	return nullptr;
}

const char* Skeleton::Persist(MOR::PersistWriteStream& stream) const
{
	if (const char* error = stream.WriteString(m_name))
		return error;
	if (const char* error = stream.Write(uint32_t(m_bones.size())))
		return error;
	if (const char* error = stream.Write(m_rootBone))
		return error;
	if (const char* error = stream.Write(m_value1))
		return error;
	if (stream.m_version >= 11)
		if (const char* error = stream.Write(m_value2))
			return error;
	for (const Bone& bone : m_bones) {
		if (const char* error = stream.WriteString(bone.m_name.Text()))
			return error;
		if (const char* error = stream.Write(bone.m_parent))
			return error;
	}
	// Every bone has a matrix on the way out, identity where none was set.
	for (size_t i = 0; i < m_bones.size(); ++i) {
		const MOR::Matrix4 m = i < m_bindMatrices.size() ? m_bindMatrices[i] : MOR::Matrix4::Identity();
		if (const char* error = stream.Write(m))
			return error;
	}
	return nullptr;
}

void Skeleton::MarkUsed(uint32_t bone)
{
	// Parents of a read skeleton come before their children, so the walk
	// ends; the bound keeps a hand-built loop from spinning.
	for (size_t steps = 0; bone < m_bones.size() && steps < m_bones.size(); ++steps) {
		m_bones[bone].m_used = 1;
		const int16_t parent = m_bones[bone].m_parent;
		if (parent < 0)
			break;
		bone = uint32_t(parent);
	}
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
	// Runs for every animated object each frame: skeletons of ordinary size
	// keep their scratch on the stack.
	constexpr size_t kStackBones = 512;
	uint8_t stateOnStack[kStackBones];
	int32_t chainOnStack[kStackBones];
	std::vector<uint8_t> stateOnHeap;
	std::vector<int32_t> chainOnHeap;
	uint8_t* state = stateOnStack;
	int32_t* chain = chainOnStack;
	if (n > kStackBones) {
		stateOnHeap.resize(n);
		chainOnHeap.resize(n);
		state = stateOnHeap.data();
		chain = chainOnHeap.data();
	}
	std::fill_n(state, n, uint8_t(kTodo));
	// Each bone after its parent; the chain is walked iteratively, so a deep
	// skeleton cannot exhaust the stack. A chain holds each bone once.
	size_t chainLength = 0;
	for (size_t start = 0; start < n; ++start) {
		if (state[start] != kTodo || (usedOnly && !m_bones[start].m_used))
			continue;
		for (int32_t b = int32_t(start); b >= 0 && size_t(b) < n && state[b] == kTodo; b = m_bones[b].m_parent) {
			state[b] = kBusy;
			chain[chainLength++] = b;
		}
		while (chainLength) {
			const int32_t b = chain[--chainLength];
			const int32_t p = m_bones[b].m_parent;
			const bool hasParent = p >= 0 && size_t(p) < n && state[p] == kDone;
			MOR::Matrix4x4Product(out[b], hasParent ? out[p] : root, poses[b].GetMatrix());
			state[b] = kDone;
		}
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
