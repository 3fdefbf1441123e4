// The renderer's error content: the static and the animated (one-bone) error
// mesh, a unit box each, the idle clip of the animated one and the material
// the mesh-material table names for each mesh. The build writes these files
// beside the executable (tools/mirtSystemMeshes.cpp); the entity-state
// render data shows them in place of a state that cannot be drawn.
#pragma once
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "MOR/images/crDataFormat.h"
#include "VEX/entities/geEntity.h"
#include "VEX/entities/geEntityRender.h"
#include "tools/animClipWriter.h"
#include "tools/meshFileWriter.h"

namespace BT {

struct SystemContentFile {
	std::string m_path;
	std::string m_bytes;
};

// A material of one layer with no maps: it binds the magenta error
// textures, so the shape stands out whatever it replaces.
inline constexpr char kSystemMeshMaterial[] = "<Materials><Material/></Materials>";

inline constexpr char kSystemMeshBoneName[] = "root";

// A box of side 1 around the origin, four vertices with the face's normal
// per face; the skinned form binds every vertex wholly to bone 0.
inline MeshFile SystemBoxMesh(bool skinned)
{
	MeshFile file;
	for (int c = 0; c < 3; ++c) {
		file.boxMin[c] = -0.5f;
		file.boxMax[c] = 0.5f;
	}
	MeshFileSubMesh& sub = file.subMeshes.emplace_back();
	sub.layout = skinned ? MeshLayoutOf({{"pos", MOR::fmt_float32_c3},
							   {"normal", MOR::fmt_float32_c3},
							   {"tc1", MOR::fmt_float32_c2},
							   {"bw", MOR::fmt_unorm8_c4},
							   {"bi", MOR::fmt_uint8_c4}})
						 : MeshLayoutOf({{"pos", MOR::fmt_float32_c3},
							   {"normal", MOR::fmt_float32_c3},
							   {"tc1", MOR::fmt_float32_c2}});
	sub.bonesPerVertex = skinned ? 1 : 0;
	for (int axis = 0; axis < 3; ++axis)
		for (int side = 0; side < 2; ++side) {
			const float sign = side ? 1.0f : -1.0f;
			const int u = (axis + 1) % 3, v = (axis + 2) % 3;
			const uint16_t first = uint16_t(sub.vertices.size() / sub.layout.m_strides[0]);
			const float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
			for (const auto& corner : corners) {
				float pos[3], normal[3] = {0, 0, 0};
				pos[axis] = 0.5f * sign;
				pos[u] = corner[0];
				pos[v] = corner[1];
				normal[axis] = sign;
				const float tc[2] = {corner[0] + 0.5f, corner[1] + 0.5f};
				PutMeshValue(sub.vertices, pos);
				PutMeshValue(sub.vertices, normal);
				PutMeshValue(sub.vertices, tc);
				if (skinned) {
					const uint8_t weights[4] = {255, 0, 0, 0}, bones[4] = {0, 0, 0, 0};
					PutMeshValue(sub.vertices, weights);
					PutMeshValue(sub.vertices, bones);
				}
			}
			// Counter-clockwise seen from outside on the positive side.
			const uint16_t quad[6] = {0, 1, 2, 0, 2, 3}, flipped[6] = {0, 2, 1, 0, 3, 2};
			for (uint16_t i : side ? quad : flipped)
				sub.indices.push_back(uint16_t(first + i));
		}
	for (int c = 0; c < 3; ++c) {
		sub.box[c] = -0.5f;
		sub.box[c + 3] = 0.5f;
	}
	sub.sphere[3] = std::sqrt(0.75f);
	if (skinned) {
		file.hasSkeleton = true;
		file.skeleton.name = "ErrorAnimatedMesh";
		file.skeleton.bones = {{kSystemMeshBoneName, -1}};
	}
	return file;
}

// One second at 30 samples a second: the root bone bobs 5 cm up and down.
inline AnimClipSource SystemIdleClip()
{
	AnimClipSource source;
	source.m_boneCount = 1;
	source.m_sampleRate = 30;
	source.m_sampleCount = 31;
	for (uint32_t s = 0; s < source.m_sampleCount; ++s) {
		AnimClipPose& pose = source.m_poses.emplace_back();
		pose.m_translation[2] = 0.05f * std::sin(2 * 3.14159265f * float(s) / 30);
	}
	return source;
}

// Every file with its path below the content root; empty bytes when a
// writer failed, an empty path when the mesh-material table (built before
// the call) names no material for a mesh.
inline std::vector<SystemContentFile> SystemMeshFiles()
{
	std::vector<SystemContentFile> files;
	for (const char* mesh : {kErrorStaticMeshPath, kErrorAnimatedMeshPath}) {
		files.push_back({mesh, WriteMeshFile(SystemBoxMesh(mesh == kErrorAnimatedMeshPath))});
		const std::string* material = VEX::FindMeshMaterial(mesh);
		files.push_back({material ? *material : std::string(), kSystemMeshMaterial});
	}
	AnimClipFile clip;
	clip.m_tracks = CompressAnimTracks(SystemIdleClip());
	files.push_back({kErrorAnimationPath, WriteAnimClipFile(clip)});
	return files;
}

} // namespace BT
