// Decoding a 1280 x 720 VP8 stream with the player (frame reads, decode and
// the copy of the three planes into its frame buffer), against libvpx's
// decode and get-frame calls alone over the same frames, in the same run.
#include "BT/ui/btVideoPlayer.h"
#include "MOR/streams/crBlock.h"
#include "tools/ivfFileWriter.h"

#include <benchmark/benchmark.h>

#include <vpx/vp8dx.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kVideoBenchW = 1280, kVideoBenchH = 720, kVideoBenchFrames = 24;

// A moving gradient with texture, so that decoding does real work.
const std::string& VideoBenchStream()
{
	static const std::string bytes = [] {
		std::vector<tools::IVFFrameDesc> frames;
		uint32_t seed = 12345;
		for (int f = 0; f < kVideoBenchFrames; ++f) {
			tools::IVFFrameDesc frame = tools::FlatYUVFrame(kVideoBenchW, kVideoBenchH, 0, 128, 128);
			for (int y = 0; y < kVideoBenchH; ++y)
				for (int x = 0; x < kVideoBenchW; ++x) {
					seed = seed * 1664525u + 1013904223u;
					frame.yuv[size_t(y) * kVideoBenchW + x] = uint8_t((x + y + 8 * f) / 8 + (seed >> 28));
				}
			frame.keyFrame = f % 12 == 0;
			frames.push_back(std::move(frame));
		}
		return tools::WriteIVF(kVideoBenchW, kVideoBenchH, 30, 1, frames, 4000);
	}();
	return bytes;
}

void BM_VideoPlayerDecode(benchmark::State& state)
{
	const std::string& bytes = VideoBenchStream();
	MOR::RCPtr<MOR::IBlock> block(new MOR::CMemBlock());
	block->SetSize(bytes.size());
	block->Write(0, bytes.data(), bytes.size());
	BT::VideoPlayerVPX player;
	if (player.InitFromBlock(block)) {
		state.SkipWithError("not an IVF file");
		return;
	}
	player.m_state = BT::VideoPlayer::Playing;
	for (auto _ : state) {
		player.Rewind();
		for (int f = 0; f < kVideoBenchFrames; ++f) {
			player.m_start = BT::VideoNow() - player.m_decodedTime.load(); // never late
			player.Decode();
		}
		benchmark::DoNotOptimize(player.m_frameBuffer.data());
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * kVideoBenchFrames);
	player.Close(true);
}
BENCHMARK(BM_VideoPlayerDecode)->Unit(benchmark::kMillisecond);

void BM_VideoVpxDecodeBaseline(benchmark::State& state)
{
	const std::string& bytes = VideoBenchStream();
	std::vector<std::pair<size_t, uint32_t>> frames; // offset, size
	for (size_t at = 32; at + 12 <= bytes.size();) {
		uint32_t size;
		std::memcpy(&size, bytes.data() + at, 4);
		frames.push_back({at + 12, size});
		at += 12 + size;
	}
	vpx_codec_ctx_t decoder;
	vpx_codec_dec_init(&decoder, vpx_codec_vp8_dx(), nullptr, 0);
	for (auto _ : state) {
		for (const auto& [offset, size] : frames) {
			vpx_codec_decode(&decoder, reinterpret_cast<const uint8_t*>(bytes.data()) + offset, size, nullptr, 0);
			vpx_codec_iter_t iter = nullptr;
			benchmark::DoNotOptimize(vpx_codec_get_frame(&decoder, &iter));
		}
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(frames.size()));
	vpx_codec_destroy(&decoder);
}
BENCHMARK(BM_VideoVpxDecodeBaseline)->Unit(benchmark::kMillisecond);

} // namespace
