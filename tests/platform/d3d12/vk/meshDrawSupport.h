// What the GPU tests that draw meshes share: a box's mesh file, a mesh file
// read and uploaded, and the depth-only effect's per-draw constants laid out
// as the mesh render operations write them.
#pragma once
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "BT/resources/crResource.h"
#include "BT/resources/reMesh.h"
#include "tools/meshFileWriter.h"

namespace test {

// The file of a box of half side `half` and `height` metres standing on its
// origin, with normals, each face wound counter-clockwise seen from outside.
// A face wound both ways would draw its inner side too, at the same depth,
// and the renderer turns a back face's normal round: a face lit from
// outside would show dark wherever the inner side won the depth test.
inline std::string StandingBoxMesh(float half, float height)
{
	BT::MeshFile file;
	for (int i = 0; i < 3; ++i) {
		file.boxMin[i] = i == 2 ? 0.0f : -half;
		file.boxMax[i] = i == 2 ? height : half;
	}
	BT::MeshFileSubMesh& sub = file.subMeshes.emplace_back();
	sub.layout = BT::MeshLayoutOf({{"pos", MOR::fmt_float32_c3}, {"normal", MOR::fmt_float32_c3}});
	const float scale[3] = {half, half, height / 2};
	for (int axis = 0; axis < 3; ++axis)
		for (const float side : {-1.0f, 1.0f}) {
			const int u = (axis + 1) % 3, v = (axis + 2) % 3;
			const uint16_t first = uint16_t(sub.vertices.size() / 24);
			for (int corner = 0; corner < 4; ++corner) {
				float p[3], n[3] = {0, 0, 0};
				p[axis] = side;
				p[u] = (corner & 1) ? 1.0f : -1.0f;
				p[v] = (corner & 2) ? 1.0f : -1.0f;
				n[axis] = side;
				const float placed[3] = {p[0] * scale[0], p[1] * scale[1], (p[2] + 1) * scale[2]};
				BT::PutMeshValue(sub.vertices, placed);
				BT::PutMeshValue(sub.vertices, n);
			}
			// The corners run (-u, -v), (u, -v), (-u, v), (u, v): u x v is
			// the axis, so the first order faces the positive side.
			static constexpr uint16_t kFacingUp[6] = {0, 1, 2, 2, 1, 3}, kFacingDown[6] = {0, 2, 1, 2, 3, 1};
			for (const uint16_t i : side > 0 ? kFacingUp : kFacingDown)
				sub.indices.push_back(uint16_t(first + i));
		}
	return BT::WriteMeshFile(file);
}

// The file's mesh read into mesh, quantised and handed to its load hook,
// which records the upload of its buffers.
inline void UploadMeshFile(BT::BTMesh& mesh, const BT::MeshFile& file)
{
	const std::string bytes = BT::WriteMeshFile(file);
	MOR::RCPtr<MOR::PersistReadStream> in = BT::OpenMeshBytes(bytes);
	ASSERT_TRUE(in);
	ASSERT_EQ(mesh.Persist(*in), nullptr);
	mesh.ComputeQuantization();
	MOR::ResourceEntry entry(0);
	mesh.OnLoaded(entry);
}

// The quantisation (centre, step), then a record per instance: its world
// rows, the colour and object words (zero: the effect reads none of them),
// under a skinned variant the bone palette offset, the depth bias; room for
// all sixteen records the effect declares.
// Each instance is given by its three rows of four, one after the other.
inline std::vector<float> DepthOnlyBlock(const float* centre, float step, std::initializer_list<const float*> instances,
										 std::optional<int32_t> palette = std::nullopt)
{
	constexpr size_t kRecordFloats = 24; // 84 or 88 bytes, padded to 16
	std::vector<float> block(centre, centre + 3);
	block.push_back(step);
	for (const float* rows : instances) {
		const size_t start = block.size();
		block.insert(block.end(), rows, rows + 12);
		block.resize(block.size() + 8);
		if (palette)
			block.push_back(std::bit_cast<float>(*palette));
		block.push_back(0); // depth bias
		block.resize(start + kRecordFloats);
	}
	block.resize(4 + 16 * kRecordFloats);
	return block;
}

} // namespace test
