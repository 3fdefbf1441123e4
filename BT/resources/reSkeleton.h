// Skeletons of meshes and the bone poses that animation writes into them.
//
// Matrices follow MOR::Matrix4: row-major, acting on column vectors, with the
// translation in the last column. A bone's model-space matrix is its parent's
// model-space matrix (the root matrix for a bone without parent) times its
// local matrix.
#pragma once
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "MOR/core/crStrID.h"
#include "MOR/math/crMatrix.h"

namespace BT {

// The local transform of one bone, with a cached matrix that is rebuilt from
// scale, rotation and translation when m_matrixDirty is set. Whoever writes
// the three fields sets the flag.
struct alignas(16) TBoneTransform {
	float m_translation[3] = {0, 0, 0};
	float m_rotation[4] = {0, 0, 0, 1}; // quaternion, w last
	float m_scale[3] = {1, 1, 1};
	MOR::Matrix4 m_matrix{};
	uint8_t m_matrixDirty = 1;

	// m_matrix, rebuilt first when dirty.
	const MOR::Matrix4& GetMatrix();
};

// The bones of a mesh's skeleton in index order, and their names.
class Skeleton {
public:
	struct Bone {
		MOR::StrID m_name;
		int16_t m_parent = -1; // -1: a root
		uint8_t m_used = 0;
	};
	static constexpr int16_t kNoBone = -32768;

	// Appends a bone; a later bone of the same name wins the name.
	void AddBone(MOR::StrID name, int16_t parent);
	uint32_t GetBoneCount() const { return uint32_t(m_bones.size()); }
	// The index of the bone of that name, or kNoBone.
	int16_t FindBone(MOR::StrID name) const;

	// out[i] = the model-space matrix of bone i from the pose's local
	// transforms (poses[i] for bone i, at least GetBoneCount of them); with
	// usedOnly only of the used bones and their ancestors. A parent index
	// outside the skeleton, or one that loops back, counts as no parent.
	bool ComputeBoneMatrices(const MOR::Matrix4& root, TBoneTransform* poses, MOR::Matrix4* out,
		bool usedOnly) const;

	std::vector<Bone> m_bones;

private:
	std::unordered_map<uint32_t, int16_t> m_boneIndex;
};

// The poses of the bones of one skeleton. A bound buffer holds exactly one
// record per bone of its skeleton, which its users index without checking.
struct TBonePoseBuffer {
	std::vector<TBoneTransform> m_poses;
	const Skeleton* m_skeleton = nullptr; // not owned; null while unbound

	// Binds an unbound buffer to a skeleton and sizes it to the bone count:
	// surplus records are dropped, missing ones appended as defaults, kept
	// ones unchanged. False, with nothing changed, when the buffer is bound
	// already or the skeleton is null.
	bool BindSkeleton(const Skeleton* skeleton);
};

} // namespace BT
