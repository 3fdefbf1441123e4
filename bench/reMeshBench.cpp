// Meshes: MB/s of reading a mesh file of 100k vertices through the mounts
// into a mesh (checks, layout registration and bone marking included),
// against fread of the same file; and the model-space matrices of a
// 60-bone skeleton, each parent computed once, against recomputing every
// bone's whole parent chain.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "BT/resources/reMesh.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/images/crDataFormat.h"
#include "bench/benchFileRead.h"
#include "tools/meshFileWriter.h"
#include "tests/scratchFolder.h"

namespace {

constexpr int kMeshBenchVertices = 100'000;
constexpr int kMeshBenchBones = 60;

// A skinned mesh file of 100k vertices in a scratch folder mounted at "".
struct MeshBenchFile {
	MeshBenchFile() : folder("mirt-mesh-bench")
	{
		BT::MeshFile file;
		BT::MeshFileSubMesh sub;
		sub.layout = BT::MeshLayoutOf({{"pos", MOR::fmt_float32_c3},
										 {"normal", MOR::fmt_float32_c3},
										 {"tc1", MOR::fmt_float32_c2},
										 {"bw", MOR::fmt_unorm8_c4},
										 {"bi", MOR::fmt_uint8_c4}});
		sub.bonesPerVertex = 4;
		for (int v = 0; v < kMeshBenchVertices; ++v) {
			const float floats[8] = {float(v % 100) * 0.01f, 0, 1, 0, 0, 1, 0.5f, 0.5f};
			const uint8_t bytes[8] = {64, 64, 64, 63, uint8_t(v % kMeshBenchBones), uint8_t((v + 1) % kMeshBenchBones),
									  0, 1};
			BT::PutMeshValue(sub.vertices, floats);
			BT::PutMeshValue(sub.vertices, bytes);
		}
		for (int i = 0; i < kMeshBenchVertices; ++i)
			sub.indices.push_back(uint16_t(i % 65536 % kMeshBenchVertices));
		file.subMeshes.push_back(std::move(sub));
		file.hasSkeleton = true;
		for (int b = 0; b < kMeshBenchBones; ++b)
			file.skeleton.bones.push_back({"bone" + std::to_string(b), b - 1});
		bytes = BT::WriteMeshFile(file);
		folder.Put("mesh.qdm", bytes);
		FS::Mount("", 0, "meshbench", new FS::CWinFS(folder.Path().c_str()));
	}

	test::ScratchFolder folder;
	std::string bytes;
};

MeshBenchFile& BenchFile()
{
	static MeshBenchFile file;
	return file;
}

void BM_MeshFileParse(benchmark::State& state)
{
	MeshBenchFile& file = BenchFile();
	for (auto _ : state) {
		MOR::RCPtr<MOR::PersistReadStream> in;
		if (MOR::OpenPersistReadFile(in, "mesh.qdm", BT::kMeshStreamTag, 0)) {
			state.SkipWithError("unopened");
			return;
		}
		BT::BTMesh mesh;
		if (mesh.Persist(*in)) {
			state.SkipWithError("unread");
			return;
		}
		benchmark::DoNotOptimize(mesh.m_subMeshes[0].m_vertices.get());
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.bytes.size()));
}
BENCHMARK(BM_MeshFileParse)->Unit(benchmark::kMillisecond);

void BM_MeshFileFread(benchmark::State& state)
{
	const auto& file = BenchFile();
	bench::FreadWholeFile(state, file.folder / "mesh.qdm", file.bytes.size());
}
BENCHMARK(BM_MeshFileFread)->Unit(benchmark::kMillisecond);

// A 60-bone skeleton of four limbs hanging from a spine, and its pose.
struct BoneBench {
	BoneBench() : poses(kMeshBenchBones)
	{
		for (int b = 0; b < kMeshBenchBones; ++b) {
			// Bones 0-11 the spine; then four limbs of 12, each from a spine bone.
			const int limbBone = (b - 12) % 12;
			const int parent = b == 0 ? -1 : b < 12 || limbBone != 0 ? b - 1 : (b - 12) / 12 * 3;
			skeleton.AddBone(MOR::StrID(("b" + std::to_string(b)).c_str()), int16_t(parent));
			poses[b].m_translation[0] = float(b);
			poses[b].m_rotation[2] = 0.1f;
			poses[b].m_rotation[3] = 0.995f;
		}
	}
	BT::Skeleton skeleton;
	std::vector<BT::TBoneTransform> poses;
	std::vector<MOR::Matrix4> out = std::vector<MOR::Matrix4>(kMeshBenchBones);
};

void BM_SkeletonBoneMatrices(benchmark::State& state)
{
	BoneBench bench;
	for (auto _ : state) {
		for (BT::TBoneTransform& pose : bench.poses)
			pose.m_matrixDirty = 1;
		bench.skeleton.ComputeBoneMatrices(MOR::Matrix4::Identity(), bench.poses.data(), bench.out.data(), false);
		benchmark::DoNotOptimize(bench.out.data());
	}
}
BENCHMARK(BM_SkeletonBoneMatrices);

void BM_SkeletonBoneMatricesFullChains(benchmark::State& state)
{
	BoneBench bench;
	std::vector<int32_t> chain;
	for (auto _ : state) {
		for (BT::TBoneTransform& pose : bench.poses)
			pose.m_matrixDirty = 1;
		for (int b = 0; b < kMeshBenchBones; ++b) {
			chain.clear();
			for (int32_t p = b; p >= 0; p = bench.skeleton.m_bones[p].m_parent)
				chain.push_back(p);
			MOR::Matrix4 m = MOR::Matrix4::Identity();
			for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
				MOR::Matrix4 next;
				MOR::Matrix4x4Product(next, m, bench.poses[*it].GetMatrix());
				m = next;
			}
			bench.out[b] = m;
		}
		benchmark::DoNotOptimize(bench.out.data());
	}
}
BENCHMARK(BM_SkeletonBoneMatricesFullChains);

} // namespace
