// Skeletons of meshes and the bone poses that animation writes into them.
//
// Matrices follow MOR::Matrix4: row-major, acting on column vectors, with the
// translation in the last column. A bone's model-space matrix is its parent's
// model-space matrix (the root matrix for a bone without parent) times its
// local matrix.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "MOR/core/crStrID.h"
#include "MOR/math/crMatrix.h"
#include "MOR/streams/crPersist.h"

namespace BT {

// A skeleton is stored only inside its mesh's file, so a damaged one reads as
// a damaged mesh.
inline constexpr char kSkeletonInvalid[] = "BTMesh::Persist()";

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

	// Translation (3 f32), rotation (4 f32, x y z w) and scale (3 f32), 40
	// bytes; reading marks the matrix dirty.
	const char* Persist(MOR::PersistWriteStream& stream) const;
	const char* Persist(MOR::PersistReadStream& stream);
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

	// The record as stored in a mesh file, by the stream's version:
	//   name (u32 length + bytes), u32 bone count n, root bone (i16 from
	//   version 7, i32 before, low 16 bits kept), i32 value 1, i32 value 2
	//   (version 11 on), n x (name, parent: i16 from version 7, i32 before),
	//   n bind matrices of 16 f32 (stored by columns up to version 11).
	// Reading checks what the bones are used for: every parent is -1 or a
	// bone before it (so chains end) and the root is -1 or a bone; otherwise
	// kSkeletonInvalid. Writing writes version 11 and later fields as the
	// stream's version has them and the matrices as held.
	const char* Persist(MOR::PersistReadStream& stream);
	const char* Persist(MOR::PersistWriteStream& stream) const;

	// Appends a bone; a later bone of the same name wins the name.
	void AddBone(MOR::StrID name, int16_t parent);
	// Sets the used flag of the bone and of every ancestor of it.
	void MarkUsed(uint32_t bone);
	uint32_t GetBoneCount() const { return uint32_t(m_bones.size()); }
	// The index of the bone of that name, or kNoBone.
	int16_t FindBone(MOR::StrID name) const;

	// out[i] = the model-space matrix of bone i from the pose's local
	// transforms (poses[i] for bone i, at least GetBoneCount of them); with
	// usedOnly only of the used bones and their ancestors. A parent index
	// outside the skeleton, or one that loops back, counts as no parent.
	bool ComputeBoneMatrices(const MOR::Matrix4& root, TBoneTransform* poses, MOR::Matrix4* out,
		bool usedOnly) const;

	std::string m_name;
	std::vector<Bone> m_bones;
	// Per bone: takes a model-space point into the bone's space, rows in
	// memory whatever the stored order.
	std::vector<MOR::Matrix4> m_bindMatrices;
	int16_t m_rootBone = -1;
	// Carried from the file; nothing here reads them.
	int32_t m_value1 = 0;
	int32_t m_value2 = 0;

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
