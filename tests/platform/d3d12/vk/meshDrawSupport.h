// What the GPU tests that draw meshes by hand share: a mesh file read and
// uploaded, and the depth-only effect's per-draw constants laid out as the
// mesh render operations write them.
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
