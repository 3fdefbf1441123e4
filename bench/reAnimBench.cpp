// Animation clips: the time per bone of sampling a 60-bone clip through its
// decoder, against the same sampling (lerp, normalised lerp along the
// shorter arc) from an uncompressed array of the clip's poses; and MB/s of
// reading a one-minute 60-bone clip file through the mounts, against fread
// of the same file.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "BT/resources/reAnimDecoder.h"
#include "BT/resources/reAnimResource.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "tests/BT/resources/animClipTestSupport.h"
#include "tests/scratchFolder.h"

namespace {

// Bone count of the generated clip and also the row width of its pose array, so the decoder loop,
// the uncompressed loop and the items counts all depend on this one value.
constexpr uint32_t kAnimBenchBones = 60;
constexpr float kAnimBenchRate = 30;

// Seek times spread over a 2 s clip, between samples.
float AnimBenchTime(uint64_t i)
{
	// Taking the remainder first keeps the converted number small and exact however large i grows.
	// Times step by about 0.002 s and stay below 2: i = 500 gives 1.003 s, which at 30 samples per
	// second is position 30.09, between samples 30 and 31.
	return float(i % 997) * (2.0f / 997);
}

struct AnimBenchClip {
	AnimBenchClip()
		: source(test::AnimTestSource(kAnimBenchBones, 61, kAnimBenchRate)),
		  clip(test::ReadAnimTestClip(test::AnimTestFile(source)))
	{
	}
	// Must stay declared before clip: members are initialised in declaration order, and clip is
	// built from source.
	BT::AnimClipSource source;
	std::unique_ptr<BT::BTACLAnim> clip;
};

AnimBenchClip& BenchClip()
{
	// Built on the first call. Both sampling benchmarks call this before their timed loop, so
	// generating and compressing the clip is not measured.
	static AnimBenchClip clip;
	return clip;
}

void BM_AnimDecoderSampleBone(benchmark::State& state)
{
	AnimBenchClip& bench = BenchClip();
	// The decoder's allocator works on this local buffer, so the buffer has to outlive the
	// decoder, which is destroyed before the function returns.
	alignas(16) uint8_t buffer[BT::kAnimDecoderStackSize];
	BT::BTACLAnimDecoder* decoder = bench.clip->CreateDecoder(bench.clip->CreateDecoderStackAllocator(buffer));
	BT::TBoneTransform pose[kAnimBenchBones];
	uint64_t i = 0;
	for (auto _ : state) {
		// One seek serves all 60 bones of a pose, so its cost is spread over them in the per-bone
		// figure.
		decoder->Seek(AnimBenchTime(i++));
		for (uint32_t b = 0; b < kAnimBenchBones; ++b)
			decoder->SampleBone(pose[b], uint16_t(b));
		benchmark::DoNotOptimize(pose);
	}
	BT::DestroyAnimDecoder(decoder);
	state.SetItemsProcessed(int64_t(state.iterations()) * kAnimBenchBones);
}
BENCHMARK(BM_AnimDecoderSampleBone);

void BM_AnimUncompressedSampleBone(benchmark::State& state)
{
	const BT::AnimClipSource& source = BenchClip().source;
	BT::TBoneTransform pose[kAnimBenchBones];
	// Highest valid row. The subtraction is unsigned, so the source must hold at least one sample.
	const uint32_t last = source.m_sampleCount - 1;
	uint64_t i = 0;
	for (auto _ : state) {
		const float h = AnimBenchTime(i++) * source.m_sampleRate;
		const float whole = std::floor(h);
		// Both rows are clamped to the last sample. The largest bench time, 996 * 2 / 997 s, gives
		// h = 59.94, so s0 = 59 and s1 = 60, the last of 61 samples.
		const uint32_t s0 = std::min(uint32_t(whole), last), s1 = std::min(s0 + 1, last);
		const float f = h - whole;
		// Poses are stored sample by sample, 60 bones in a row: sample 2 starts at element 120.
		const BT::AnimClipPose* row0 = &source.m_poses[size_t(s0) * kAnimBenchBones];
		const BT::AnimClipPose* row1 = &source.m_poses[size_t(s1) * kAnimBenchBones];
		for (uint32_t b = 0; b < kAnimBenchBones; ++b) {
			const BT::AnimClipPose& a = row0[b];
			const BT::AnimClipPose& c = row1[b];
			BT::TBoneTransform& out = pose[b];
			for (int k = 0; k < 3; ++k) {
				out.m_translation[k] = a.m_translation[k] + (c.m_translation[k] - a.m_translation[k]) * f;
				out.m_scale[k] = a.m_scale[k] + (c.m_scale[k] - a.m_scale[k]) * f;
			}
			float dot = 0, len2 = 0;
			for (int k = 0; k < 4; ++k)
				dot += a.m_rotation[k] * c.m_rotation[k];
			// A quaternion and its negative are the same rotation, so a negative dot product flips
			// the second weight to blend along the shorter arc: with f = 0.25 the weights become
			// 0.75 and -0.25.
			const float w1 = dot < 0 ? -f : f;
			for (int k = 0; k < 4; ++k) {
				out.m_rotation[k] = a.m_rotation[k] * (1 - f) + c.m_rotation[k] * w1;
				len2 += out.m_rotation[k] * out.m_rotation[k];
			}
			// Blending shortens the quaternion, so it is scaled back to unit length. With unit
			// inputs and the sign flip above, len2 is at least 0.5, so the division cannot hit
			// zero.
			const float inv = 1 / std::sqrt(len2);
			for (int k = 0; k < 4; ++k)
				out.m_rotation[k] *= inv;
			out.m_matrixDirty = 1;
		}
		benchmark::DoNotOptimize(pose);
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * kAnimBenchBones);
}
BENCHMARK(BM_AnimUncompressedSampleBone);

// A one-minute clip of 60 bones with root motion in a scratch folder
// mounted at "".
struct AnimBenchFile {
	AnimBenchFile() : folder("mirt-anim-bench")
	{
		BT::AnimClipFile file;
		file.m_tracks = BT::CompressAnimTracks(test::AnimTestSource(kAnimBenchBones, 1800, kAnimBenchRate));
		std::vector<MOR::Pointf> root;
		for (int s = 0; s < 1800; ++s)
			root.push_back({float(s) * 0.01f, 0, std::sin(float(s) * 0.1f)});
		// Fills the root track together with the offset and scale that belong to it, so it has to
		// run before the file is serialised below.
		BT::QuantiseRootMotion(root, 30, file.m_root, file.m_offset, file.m_scale);
		bytes = BT::WriteAnimClipFile(file);
		folder.Put("walk.qdacl", bytes);
		FS::Mount("", 0, "animbench", new FS::CWinFS(folder.Path().c_str()));
	}

	// The mount reads from this folder's path, so the folder must live as long as the mount is
	// used; the static in BenchFile keeps it until the process ends.
	test::ScratchFolder folder;
	std::string bytes;
};

AnimBenchFile& BenchFile()
{
	static AnimBenchFile file;
	return file;
}

void BM_AnimClipFileParse(benchmark::State& state)
{
	AnimBenchFile& file = BenchFile();
	for (auto _ : state) {
		// Stream and clip are declared inside the loop, so each iteration pays for opening,
		// parsing and releasing them.
		MOR::RCPtr<MOR::PersistReadStream> in;
		std::unique_ptr<BT::BTACLAnim> clip;
		// A nonzero result means failure, and the short circuit keeps ReadAnimClip from
		// dereferencing a stream that was not opened.
		if (MOR::OpenPersistReadFile(in, "walk.qdacl", BT::kAnimClipPersistID, 0) || BT::ReadAnimClip(*in, clip)) {
			state.SkipWithError("unread");
			return;
		}
		benchmark::DoNotOptimize(clip->GetCompressedTracks());
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.bytes.size()));
}
BENCHMARK(BM_AnimClipFileParse)->Unit(benchmark::kMicrosecond);

void BM_AnimClipFileFread(benchmark::State& state)
{
	AnimBenchFile& file = BenchFile();
	// Allocated once outside the loop, so the baseline times opening, reading and closing, but no
	// allocation.
	std::vector<char> buffer(file.bytes.size());
	for (auto _ : state) {
		FILE* f = fopen((file.folder / "walk.qdacl").c_str(), "rb");
		if (!f || fread(buffer.data(), 1, buffer.size(), f) != buffer.size()) {
			state.SkipWithError("unread");
			return;
		}
		fclose(f);
		benchmark::DoNotOptimize(buffer.data());
	}
	// Same byte count as the parse benchmark, which makes the two throughput figures directly
	// comparable.
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.bytes.size()));
}
BENCHMARK(BM_AnimClipFileFread)->Unit(benchmark::kMicrosecond);

} // namespace
