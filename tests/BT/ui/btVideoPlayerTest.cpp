// Video playback: the IVF reader, the player's decode steps (pacing, late
// skipping, the end), and the script functions of the table UIL.
#include "BT/ui/btVideoPlayer.h"

#include "BT/device/reRenderDevice.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/ui/btUIL.h"
#include "MOR/core/appRegistry.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/streams/crBlock.h"
#include "VEX/script/luaCallback.h"
#include "testSupport.h"
#include "tests/scratchFolder.h"
#include "tools/ivfFileWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// VideoLuma steps by these, so half 1 of a player's frame buffer is taken to start at byte 2 * 64
// * 48 = 6144.
constexpr int kVideoW = 64, kVideoH = 48;

// Eight frames at 30/1 with key frames at 0 and 5; frame i has luma 40 + 20 i.
const std::string& EightFrameVideo()
{
	// Encoded once, on the first call, and shared by the tests through a const reference. A test
	// that damages the file takes its own copy first.
	static const std::string bytes = [] {
		std::vector<tools::IVFFrameDesc> frames;
		for (int i = 0; i < 8; ++i) {
			// Luma runs from 40 to 180 in steps of 20, while the tests allow a difference of 3, so
			// one decoded luma value tells which frame is in the buffer.
			frames.push_back(tools::FlatYUVFrame(kVideoW, kVideoH, uint8_t(40 + 20 * i), 128, 128));
			frames.back().keyFrame = i == 5;
		}
		return tools::WriteIVF(kVideoW, kVideoH, 30, 1, frames);
	}();
	return bytes;
}

// Wraps the bytes in a memory block for InitFromBlock. The size is set before the write so that
// the block has room for it. An empty string gives an empty block, which the damaged files rely
// on.
MOR::RCPtr<MOR::IBlock> VideoBlock(const std::string& bytes)
{
	MOR::RCPtr<MOR::IBlock> block(new MOR::CMemBlock());
	block->SetSize(bytes.size());
	block->Write(0, bytes.data(), bytes.size());
	return block;
}

// The luma of the frame buffer's half that the last decode wrote.
int VideoLuma(const BT::VideoPlayer& player)
{
	// Before any frame is decoded the buffer is empty. -1 lies outside the range of a luma byte,
	// so a comparison fails there instead of reading past the vector.
	return player.m_frameBuffer.empty() ? -1
										: player.m_frameBuffer[size_t(player.m_bufferIndex) * 2 * kVideoW * kVideoH];
}

TEST(VideoIVF, HeadersAndFrameTimes)
{
	// A well-formed header of 32 bytes. The bad ones below differ from it in one respect each, so
	// a refusal has one cause.
	const std::string good = tools::IVFHeaderBytes(640, 360, 30, 1, 0);
	BT::IVFHeader header;
	ASSERT_TRUE(BT::ParseIVFHeader(reinterpret_cast<const uint8_t*>(good.data()), good.size(), header));
	EXPECT_EQ(header.width, 640);
	EXPECT_EQ(header.height, 360);
	EXPECT_EQ(header.headerLength, 32u);
	// One header that must be refused, with the word that names it when the check fails.
	struct Bad {
		std::string bytes;
		const char* why;
	};
	std::string wrongSignature = good;
	wrongSignature[0] = 'X';
	// 31 bytes is one short of the header. A rate of 0 has to be refused as well, because frame
	// times divide by it.
	const Bad bad[] = {{good.substr(0, 31), "short"},
					   {wrongSignature, "signature"},
					   {tools::IVFHeaderBytes(640, 360, 0, 1, 0), "rate 0"}};
	for (const Bad& b : bad)
		EXPECT_FALSE(BT::ParseIVFHeader(reinterpret_cast<const uint8_t*>(b.bytes.data()), b.bytes.size(), header))
			<< b.why;
	// Times are whole milliseconds, rounded down: frame 2 at 30/1 is due at 2 * 1000 / 30 = 66.7,
	// which gives 66.
	const int32_t expected[] = {0, 33, 66, 100};
	for (int i = 0; i < 4; ++i)
		EXPECT_EQ(BT::IVFFrameTime(uint64_t(i), 30, 1), expected[i]);
	EXPECT_EQ(BT::IVFFrameTime(3, 1000, 1), 3);
}

// Runs players against the shared Lua state. The global videoOnEnd appends its argument to the
// table ended, and the tests count playback ends by the length of that table.
class VideoPlayerTest : public testing::Test {
protected:
	static void SetUpTestSuite() { VEX::RegisterLuaModules(test::MainLuaState()); }
	void SetUp() override
	{
		// A failed ASSERT in SetUp keeps the test body from running, so no test goes on with an
		// empty video.
		ASSERT_FALSE(EightFrameVideo().empty());
		test::RunIn(L, "ended = {} function videoOnEnd(p) ended[#ended + 1] = p end");
	}
	void TearDown() override
	{
		// Calls still in the queue run while videoOnEnd exists, so that none is left over to be
		// counted by the next test.
		VEX::FlushQueuedLuaCalls(L);
		test::RunIn(L, "ended, videoOnEnd, p, q = nil");
	}
	// Flushes first, because the end of playback only queues the call to videoOnEnd. The count
	// grows until a test empties ended itself.
	int EndedCalls()
	{
		VEX::FlushQueuedLuaCalls(L);
		lua_getglobal(L, "ended");
		const int n = int(luaL_len(L, -1));
		lua_pop(L, 1);
		return n;
	}
	lua_State* L = test::MainLuaState();
};

TEST_F(VideoPlayerTest, InitDecodesTheFirstFrameAndPlayingStepsFrameByFrame)
{
	BT::VideoPlayerVPX player;
	ASSERT_EQ(player.InitFromBlock(VideoBlock(EightFrameVideo())), nullptr);
	// InitFromBlock has already decoded frame 0, so the count starts at 1 and the time at 0.
	EXPECT_EQ(player.m_decodedTime.load(), 0);
	EXPECT_EQ(player.m_frameCount.load(), 1);
	EXPECT_EQ(player.GetSize().x, kVideoW);
	EXPECT_EQ(player.GetSize().y, kVideoH);
	EXPECT_NEAR(VideoLuma(player), 40, 3);
	// Setting the state directly leaves the test as the one caller of Decode, so each step can be
	// checked on its own.
	player.m_state = BT::VideoPlayer::Playing;
	player.m_start = BT::VideoNow(); // never late
	const int32_t times[] = {33, 66, 100};
	for (int i = 0; i < 3; ++i) {
		// Decode writes into the half that m_bufferIndex names and does not switch halves itself,
		// so the test does it before each call.
		player.m_bufferIndex = 1 - player.m_bufferIndex;
		player.Decode();
		EXPECT_EQ(player.m_decodedTime.load(), times[i]);
		// Frames 1, 2 and 3 carry luma 60, 80 and 100.
		EXPECT_NEAR(VideoLuma(player), 60 + 20 * i, 3) << i;
	}
	EXPECT_EQ(player.m_frameCount.load(), 4);
	player.Close(true);
}

TEST_F(VideoPlayerTest, ALatePlayerSkipsInterFramesUpToTheNextKeyFrame)
{
	BT::VideoPlayerVPX player;
	ASSERT_EQ(player.InitFromBlock(VideoBlock(EightFrameVideo())), nullptr);
	player.m_state = BT::VideoPlayer::Playing;
	// At 700 ms each of the eight frames is overdue, the last being due at 233. Skipping still
	// stops at frame 5, since inter frames after it could not be decoded without it.
	player.m_start = BT::VideoNow() - 700; // frame 0 shown, 700 ms behind
	player.Decode();
	// 5 * 1000 / 30 rounds down to 166.
	EXPECT_EQ(player.m_decodedTime.load(), 166); // frame 5, the key frame
	// Skipped frames count too: frames 0 to 5 make 6.
	EXPECT_EQ(player.m_frameCount.load(), 6);
	EXPECT_NEAR(VideoLuma(player), 140, 3);
	player.Close(true);
}

TEST_F(VideoPlayerTest, TheEndAndATruncatedFrameEndPlaybackWithOneCallToVideoOnEnd)
{
	for (const bool truncated : {false, true}) {
		std::string bytes = EightFrameVideo();
		if (truncated) {
			// The second frame claims more bytes than are left.
			const std::string first = bytes.substr(0, 32 + 12 + (uint8_t(bytes[32]) | uint8_t(bytes[33]) << 8));
			// Keeps the 32-byte file header, the 12-byte header of frame 0 and its data. The
			// length comes from the two low bytes of the frame's size, lowest first, which is
			// enough below 65536 bytes.
			bytes = first;
			// A frame header with the size 0x7FFFFFFF = 2147483647 and eight more zero bytes,
			// followed by only three bytes of data.
			bytes += std::string("\xFF\xFF\xFF\x7F", 4) + std::string(8, '\0') + "abc";
		}
		BT::VideoPlayerVPX player;
		ASSERT_EQ(player.InitFromBlock(VideoBlock(bytes)), nullptr);
		// Taken after frame 0, to show that the size claimed by the damaged frame does not enlarge
		// the buffer.
		const size_t capacity = player.m_compressed.size();
		player.m_state = BT::VideoPlayer::Playing;
		player.m_start = BT::VideoNow();
		// Only seven frames are left, so the later calls meet a player that has ended. They must
		// not queue videoOnEnd a second time.
		for (int i = 0; i < 12; ++i)
			player.Decode();
		EXPECT_EQ(player.m_state.load(), BT::VideoPlayer::Ended) << truncated;
		// The whole file ends on frame 7, at 7 * 1000 / 30 = 233. The truncated one never gets
		// past frame 0.
		EXPECT_EQ(player.m_decodedTime.load(), truncated ? 0 : 233) << truncated;
		EXPECT_EQ(player.m_compressed.size(), truncated ? capacity : player.m_compressed.size());
		EXPECT_EQ(EndedCalls(), 1) << truncated;
		// Emptied for the second pass, whose count would otherwise include this call.
		test::RunIn(L, "ended = {}");
		player.Close(true);
	}
}

TEST_F(VideoPlayerTest, ScriptFunctions)
{
	test::ScratchFolder folder("mirt-video");
	folder.Put("movie.ivf", EightFrameVideo());
	// The two files fail for different reasons: junk.ivf is long enough at 44 bytes but has the
	// wrong signature, short.ivf has the right signature and only 4 bytes.
	folder.Put("junk.ivf", "DKIX" + std::string(40, '\0'));
	folder.Put("short.ivf", "DKIF");
	ASSERT_EQ(FS::Mount("", 0, "videotest", new FS::CWinFS(folder.Path().c_str())), nullptr);
	test::LogCapture log;
	// The global p keeps the player for the later scripts. A file that cannot be read as IVF
	// yields false and a message, while wrong arguments to videoDraw, videoPlay and videoNew(5)
	// yield false and a line in the log.
	EXPECT_EQ(test::RunIn(L, "p = UIL.videoNew('movie.ivf', 640, 480)\n"
							 "check(type(p) == 'userdata')\n"
							 "local size = UIL.videoGetSize(p) check(size:x() == 64 and size:y() == 48)\n"
							 "check(UIL.videoGetCurrentFrame(p) == 1)\n"
							 "check(UIL.videoGetCurrentFrame(5) == -1 and UIL.videoGetCurrentFrame({}) == -1)\n"
							 "check(UIL.videoGetSize(7) == nil)\n"
							 "for _, name in ipairs{'junk.ivf', 'short.ivf'} do\n"
							 "  local ok, err = UIL.videoNew(name) check(ok == false and err == 'not an IVF file', err)\n"
							 "end\n"
							 "local ok, err = UIL.videoNew('a', 'b') check(ok == false and err == 'Invalid Parameter')\n"
							 "check(UIL.videoNew(5) == false)\n"
							 "check(UIL.videoDraw(p, box(0, 0, 10, 10)) == false)\n"
							 "check(UIL.videoPlay() == false)"),
			  "");
	const std::string text = log.Take();
	EXPECT_NE(text.find("BT::l_videoDraw: Invalid Number of Arguments"), std::string::npos) << text;
	EXPECT_NE(text.find("BT::l_videoNew: Expected string"), std::string::npos) << text;
	EXPECT_NE(text.find("BT::l_videoPlay: Invalid Number of Arguments"), std::string::npos) << text;

	lua_getglobal(L, "p");
	// The script's value is the player's address itself, which FindVideoPlayer then confirms as a
	// known player.
	auto* player = static_cast<BT::VideoPlayer*>(lua_touserdata(L, -1));
	lua_pop(L, 1);
	ASSERT_EQ(BT::FindVideoPlayer(player), player);

	// Pause, then play: the paused frame's time stays due now.
	player->m_decodedTime = 66;
	EXPECT_EQ(test::RunIn(L, "UIL.videoPlay(p) UIL.videoPause(p)"), "");
	// Play hands work to the render tasks. Waiting for it keeps a running decode from overwriting
	// the time set on the next line.
	MOR::RenderTasks.Wait(player);
	player->m_decodedTime = 66;
	EXPECT_EQ(test::RunIn(L, "UIL.videoPlay(p)"), "");
	// Play moves the start back by the decoded time, to now - 66. The 20 ms allow for the time
	// between the call and this check.
	EXPECT_NEAR(BT::VideoNow() - player->m_start, 66, 20);
	// Stop rewinds: play restarts from the first frame.
	MOR::RenderTasks.Wait(player);
	EXPECT_EQ(test::RunIn(L, "UIL.videoStop(p)"), "");
	MOR::RenderTasks.Wait(player);
	EXPECT_EQ(player->m_state.load(), BT::VideoPlayer::Stopped);
	EXPECT_EQ(player->m_frameCount.load(), 0);
	// -1 stands for no decoded frame, as 0 is the time of the first one.
	EXPECT_EQ(player->m_decodedTime.load(), -1);

	// Drawing writes gamma, video, gamma; a destroyed player draws nothing.
	BT::UIL::ClearStream(BT::UIL::BuildStream);
	EXPECT_EQ(test::RunIn(L, "UIL.videoDraw(p, box(0, 0, 100, 50), 300, 2000)"), "");
	// Each of the three records has a 4-byte header, and each gamma record 4 bytes of data.
	ASSERT_EQ(BT::UIL::BuildStream.Size(), 3 * 4 + 2 * 4 + int32_t(BT::UIL::DrawStream::ItemSize<BT::UIL::Video>()));
	const int32_t videoAt = BT::UIL::BuildStream.Next(0);
	EXPECT_EQ(BT::UIL::BuildStream.Read<BT::UIL::UILGamma>(0).gamma, 2000);
	const BT::UIL::Video video = BT::UIL::BuildStream.Read<BT::UIL::Video>(videoAt);
	EXPECT_EQ(video.player, player);
	// Only the low byte is kept: 300 & 0xFF = 44.
	EXPECT_EQ(video.desaturation, 300 & 0xFF);
	EXPECT_EQ(video.source.max.x, kVideoW);
	BT::UIL::ClearStream(BT::UIL::BuildStream);

	// A destroyed player is freed once the rendered mark reaches its stamp.
	const size_t before = BT::VideoPlayerCount();
	// Destroying and drawing in one script shows that the player is refused at once, before it is
	// freed.
	EXPECT_EQ(test::RunIn(L, "UIL.videoDestroy(p) UIL.videoDraw(p, box(0, 0, 100, 50), 0)"), "");
	EXPECT_EQ(BT::UIL::BuildStream.Size(), 0);
	EXPECT_EQ(player->m_destructionStamp, uint32_t(BT::UIL::g_VideoMarks.destroyed.load()));
	// One below the stamp the player must survive, since a stream that draws it may not be
	// rendered yet.
	BT::UIL::g_VideoMarks.rendered = int32_t(player->m_destructionStamp) - 1;
	BT::FreeDestroyedVideoPlayers();
	EXPECT_EQ(BT::VideoPlayerCount(), before);
	BT::UIL::g_VideoMarks.rendered = int32_t(player->m_destructionStamp);
	BT::FreeDestroyedVideoPlayers();
	EXPECT_EQ(BT::VideoPlayerCount(), before - 1);
	// From here on the pointer refers to freed memory. It may be looked up, but not read.
	EXPECT_EQ(BT::FindVideoPlayer(player), nullptr);
	EXPECT_EQ(test::RunIn(L, "check(UIL.videoGetCurrentFrame(p) == -1)"), "");
	FS::UnmountByLabel("videotest");
}

// Sizes beyond the largest frame: a header's is refused by videoNew, a key
// frame's ends playback before the decoder allocates for it. Textures that
// cannot be made are reported once, and the player ends.
TEST_F(VideoPlayerTest, FramesBeyondTheLargestAndTexturesThatCannotBeMadeEndThePlayer)
{
	const std::string& good = EightFrameVideo();
	// The offset skips the 32-byte file header, the 12-byte frame header and the 3-byte VP8 frame
	// tag. Only a key frame has the start code there, and with it the size that is changed below.
	ASSERT_EQ(uint8_t(good[32 + 12 + 3]), 0x9D); // the first frame is a key frame
	// 16383 on both sides, at the header's size and at the first frame's.
	std::string bigHeader = good, bigFrame = good;
	// Width and height in the file header, low byte first: FF 3F is 0x3FFF = 16383.
	for (const size_t at : {12, 14})
		bigHeader.replace(at, 2, "\xFF\x3F");
	for (const size_t at : {32 + 12 + 6, 32 + 12 + 8})
		bigFrame.replace(at, 2, "\xFF\x3F");
	test::ScratchFolder folder("mirt-video-sizes");
	folder.Put("header.ivf", bigHeader);
	folder.Put("frame.ivf", bigFrame);
	ASSERT_EQ(FS::Mount("", 0, "videosizes", new FS::CWinFS(folder.Path().c_str())), nullptr);
	EXPECT_EQ(test::RunIn(L, "local ok, err = UIL.videoNew('header.ivf')\n"
							 "check(ok == false and err == 'frames larger than 4096 x 4096', tostring(err))"),
			  "");
	// The file header still says 64 x 48, so videoNew returns a player. It is the decode of the
	// first frame that ends it.
	EXPECT_EQ(test::RunIn(L, "p = UIL.videoNew('frame.ivf') check(type(p) == 'userdata')"), "");
	lua_getglobal(L, "p");
	auto* refused = static_cast<BT::VideoPlayer*>(lua_touserdata(L, -1));
	lua_pop(L, 1);
	ASSERT_TRUE(refused);
	EXPECT_EQ(refused->m_state.load(), BT::VideoPlayer::Ended);
	EXPECT_TRUE(refused->m_frameBuffer.empty());
	EXPECT_EQ(EndedCalls(), 1);
	EXPECT_EQ(test::RunIn(L, "UIL.videoDestroy(p) ended = {}"), "");
	// The stamp has to be read before the call that frees the player.
	BT::UIL::g_VideoMarks.rendered = int32_t(refused->m_destructionStamp);
	BT::FreeDestroyedVideoPlayers();
	FS::UnmountByLabel("videosizes");

	// Without a render device no texture can be created. The device is kept to be put back after
	// the updates.
	BT::RenderDevice* device = BT::g_RenderDevice.exchange(nullptr);
	test::LogCapture log;
	BT::VideoPlayerVPX player;
	ASSERT_EQ(player.InitFromBlock(VideoBlock(good)), nullptr);
	player.m_state = BT::VideoPlayer::Playing;
	BT::TSubmissionQueue queue;
	for (int i = 0; i < 3; ++i)
		EXPECT_FALSE(player.Update(queue, 0)) << i;
	BT::g_RenderDevice.store(device);
	const std::string text = log.Take();
	// Equal first and last positions mean at most one report. They are also equal when there is
	// none, which the next check rules out.
	EXPECT_EQ(text.find("CreateTexture failed"), text.rfind("CreateTexture failed")) << text;
	EXPECT_NE(text.find("CreateTexture failed"), std::string::npos) << text;
	EXPECT_EQ(player.m_state.load(), BT::VideoPlayer::Ended);
	EXPECT_EQ(EndedCalls(), 1);
	player.Close(true);
}

} // namespace

namespace {

// Damaged files: every truncation, a header length past the end, frame
// sizes past the end and bytes flipped through the frames play to an end
// without reading outside the file.
TEST_F(VideoPlayerTest, DamagedFilesPlayToAnEndOrAreRefused)
{
	const std::string& good = EightFrameVideo();
	std::vector<std::string> damaged;
	// Steps of 37 make the empty file the only truncation below 32 bytes, which the count of
	// refusals relies on.
	for (size_t n = 0; n < good.size(); n += 37)
		damaged.push_back(good.substr(0, n));
	std::string longHeader = good;
	// Bytes 6 and 7 hold the header length, here 65535. Neither this nor the length 0 below is
	// refused at the start.
	longHeader[6] = char(0xFF);
	longHeader[7] = char(0xFF);
	damaged.push_back(longHeader);
	std::string zeroHeader = good;
	zeroHeader[6] = zeroHeader[7] = 0;
	damaged.push_back(zeroHeader);
	// Starting at 40 leaves the file header intact, so a flipped byte always falls in a frame's
	// header or data.
	for (size_t at = 40; at < good.size(); at += 97) {
		std::string flipped = good;
		flipped[at] = char(~flipped[at]);
		damaged.push_back(flipped);
	}
	int refused = 0;
	for (const std::string& bytes : damaged) {
		BT::VideoPlayerVPX player;
		if (const char* error = player.InitFromBlock(VideoBlock(bytes))) {
			EXPECT_STREQ(error, BT::kNotAnIVFFile);
			++refused;
			continue;
		}
		// Set whatever state the first decode left, so that the loop calls Decode at least once.
		player.m_state = BT::VideoPlayer::Playing;
		// The limit of 40 turns a player that never ends into a failed check instead of a hang.
		for (int i = 0; i < 40 && player.m_state.load() == BT::VideoPlayer::Playing; ++i) {
			// Makes the last decoded frame due now, so the player is not late and goes through the
			// damaged frames without skipping.
			player.m_start = BT::VideoNow() - player.m_decodedTime.load();
			player.Decode();
		}
		EXPECT_EQ(player.m_state.load(), BT::VideoPlayer::Ended) << bytes.size();
		player.Close(true);
	}
	EXPECT_EQ(refused, 1); // the one truncation shorter than the header
	// Called only to run the queued videoOnEnd calls before ended is emptied.
	EndedCalls();
	test::RunIn(L, "ended = {}");
}

} // namespace
