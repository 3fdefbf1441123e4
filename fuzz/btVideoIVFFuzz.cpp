// libFuzzer target of the IVF reader (built by tools/fuzz): the input is a
// video file; the player reads its header, decodes the first frame, then
// plays every frame to the end, a late step skipping inter frames.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "BT/ui/btVideoPlayer.h"
#include "MOR/streams/crBlock.h"
#include "fuzz/fuzzSeeds.h"
#include "tools/ivfFileWriter.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	std::vector<tools::IVFFrameDesc> frames;
	for (int i = 0; i < 4; ++i) {
		frames.push_back(tools::FlatYUVFrame(32, 16, uint8_t(30 * i), uint8_t(100 + i), 90));
		frames.back().keyFrame = i == 2;
	}
	fuzz::WriteSeeds({{"flat.ivf", tools::WriteIVF(32, 16, 30, 1, frames)},
					  {"header.ivf", tools::IVFHeaderBytes(32, 16, 25, 1, 0)}});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	MOR::RCPtr<MOR::IBlock> block(new MOR::CMemBlock());
	block->SetSize(size);
	block->Write(0, data, size);
	BT::VideoPlayerVPX player;
	if (player.InitFromBlock(block) == nullptr) {
		player.m_state = BT::VideoPlayer::Playing;
		for (int step = 0; step < 64 && player.m_state.load() == BT::VideoPlayer::Playing; ++step) {
			// Every fourth step runs late.
			player.m_start = int32_t(uint32_t(BT::VideoNow()) - uint32_t(player.m_decodedTime.load()) -
									 (step % 4 == 3 ? 700u : 0u));
			player.Decode();
		}
	}
	player.Close(true);
	return 0;
}
