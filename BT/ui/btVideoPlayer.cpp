/*
 * Turns an IVF file into textures for the UI. Init opens the file, checks its header and decodes
 * the first frame on the calling thread; after that Update and OnDone keep Decode going as a task,
 * and only while the state is Playing. Decode and Update meet in the frame buffer, its size and
 * its half index, all under m_lock, while the two atomic times tell each side how far the other
 * has come. Destruction is in two steps: DestroyVideoPlayer marks and stamps a player, and
 * FreeDestroyedVideoPlayers closes and deletes it once the rendered mark has reached the stamp.
 */
#include "BT/ui/btVideoPlayer.h"

#include <vpx/vp8dx.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reResourceViews.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/ui/btUIL.h"
#include "BT/ui/btUILWalker.h"
#include "MOR/core/crDebug.h"
#include "MOR/core/crSystem.h"
#include "MOR/fs/fsMount.h"
#include "VEX/script/luaCallback.h"

namespace BT {

VEX::LuaInt VideoLimitsFPS("bt.VideoLimitsFPS", 0);

namespace {

uint32_t VideoReadU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
// Returns 32 bits although it reads two bytes, so that masks and comparisons on the result stay
// unsigned.
uint32_t VideoReadU16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

// Every player videoNew made, destroyed or not, under its own lock.
std::mutex s_videoListLock;
// Owns its players: CreateVideoPlayer releases its unique_ptr into the list, and the two Free
// functions delete what they take out of it.
std::vector<VideoPlayer*> s_videoPlayers;

void VideoWalkerQuery(void* player, int32_t& width, int32_t& height, MOR::Box& margins)
{
	auto* p = static_cast<VideoPlayer*>(player);
	const MOR::Point size = p->GetSize();
	width = size.x;
	height = size.y;
	margins = p->GetMargins();
}

// The initialiser runs during static initialisation, which puts both hooks in place without a call
// from elsewhere; the bool exists only to carry it.
const bool s_videoHooked = [] {
	UIL::QueryVideoFrame = VideoWalkerQuery;
	g_FrameFeatures.m_destroyFinishedVideos = FreeDestroyedVideoPlayers;
	return true;
}();

void VideoLog(const char* format, const char* text)
{
	if (MOR::LogDebug.m_enabled)
		MOR::LogDebug.Print(format, text);
}

} // namespace

bool ParseIVFHeader(const uint8_t* bytes, size_t size, IVFHeader& out)
{
	if (size < kIVFHeaderBytes || std::memcmp(bytes, "DKIF", 4) != 0)
		return false;
	out.headerLength = VideoReadU16(bytes + 6);
	out.width = int32_t(VideoReadU16(bytes + 12));
	out.height = int32_t(VideoReadU16(bytes + 14));
	out.rate = VideoReadU32(bytes + 16);
	out.scale = VideoReadU32(bytes + 20);
	return out.rate != 0;
}

// Anything that is not a well-formed key frame gives false and is left to the decoder. Sides of
// exactly 4096 pass: bytes 00 50 read as 0x5000, masked to 0x1000 = 4096, while 01 50 gives 4097
// and is refused.
bool IsVP8FrameTooLarge(const uint8_t* frame, size_t size)
{
	// A key frame (bit 0 clear) carries the start code and two 14-bit sides
	// after its 3-byte tag; the top 2 bits of each are a scaling hint.
	if (size < 10 || (frame[0] & 1) || frame[3] != 0x9D || frame[4] != 0x01 || frame[5] != 0x2A)
		return false;
	return (VideoReadU16(frame + 6) & 0x3FFF) > kVideoMaxFrameSide ||
		   (VideoReadU16(frame + 8) & 0x3FFF) > kVideoMaxFrameSide;
}

// With rate 30 and scale 1, timestamp 45 gives 45 x 1000 / 30 = 1500 ms, and timestamp 1 gives 33.
// The rate must not be 0, which ParseIVFHeader ensures.
int32_t IVFFrameTime(uint64_t timestamp, uint32_t rate, uint32_t scale)
{
	// Wraps on purpose for timestamps no real file carries.
	return int32_t(uint32_t(timestamp * uint64_t(scale) * 1000u / rate));
}

int32_t VideoNow() { return int32_t(MOR::GetPreciseTicks(1000)); }

// --- VideoPlayer ----------------------------------------------------------------------------

void VideoPlayer::SetState(int32_t state)
{
	// The exchange makes the change and the test one step, so repeated ends queue the script
	// callback once. Destruction stores the state directly and so never reports an end.
	if (m_state.exchange(state) == state || state != Ended)
		return;
	VEX::LuaCallWriter("videoOnEnd").Pointer(this);
}

void VideoPlayer::ScheduleDecode()
{
	// The task queue leaves a queued or running player as it is and queues
	// one completing inside its OnDone again: never twice.
	if (m_state.load() == Playing)
		MOR::RenderTasks.Submit(this);
}

// --- VideoPlayerVPX -------------------------------------------------------------------------

VideoPlayerVPX::~VideoPlayerVPX()
{
	// Close(true) clears the flag after destroying the decoder; after Close(false) the decoder is
	// still alive and goes here.
	if (m_decoderReady)
		vpx_codec_destroy(&m_decoder);
}

const char* VideoPlayerVPX::Init(const char* path, int32_t, int32_t)
{
	m_path = path ? path : "";
	m_file.reset();
	m_readPos = 0;
	MOR::RCPtr<MOR::IBlock> file;
	if (const char* error = FS::OpenFile(file, m_path.c_str(), FS::ofRead)) {
		VideoLog("VideoImpl::Init: failed to open movie (%s)", m_path.c_str());
		return error;
	}
	if (const char* error = InitFromBlock(std::move(file)))
		return error;
	VideoLog("VideoImpl::Init(%s)", m_path.c_str());
	return nullptr;
}

const char* VideoPlayerVPX::InitFromBlock(MOR::RCPtr<MOR::IBlock> file)
{
	m_file = std::move(file);
	m_readPos = 0;
	uint8_t bytes[kIVFHeaderBytes];
	IVFHeader header;
	// Read returns non-null on failure, hence the negation. The size is tested first, so a file
	// shorter than the header is never read.
	const bool whole = m_file && m_file->GetSize() >= kIVFHeaderBytes && !m_file->Read(0, bytes, sizeof bytes);
	if (!whole || !ParseIVFHeader(bytes, sizeof bytes, header)) {
		m_file.reset();
		VideoLog("VideoImpl::Init: this is not an IVF file (%s)", m_path.c_str());
		return kNotAnIVFFile;
	}
	// The header's size is the textures' until a frame decodes.
	if (uint32_t(header.width) > kVideoMaxFrameSide || uint32_t(header.height) > kVideoMaxFrameSide) {
		m_file.reset();
		VideoLog("VideoImpl::Init: the frames are larger than 4096 x 4096 (%s)", m_path.c_str());
		return kVideoFrameTooLarge;
	}
	m_headerLength = header.headerLength;
	m_frameSize = {header.width, header.height, MOR::nInvalidZ};
	m_rate = header.rate;
	m_scale = header.scale;
	m_margins = {{0, 0, MOR::nInvalidZ}, {0, 0, MOR::nInvalidZ}};
	if (vpx_codec_dec_init(&m_decoder, vpx_codec_vp8_dx(), nullptr, 0) != VPX_CODEC_OK) {
		m_file.reset();
		const char* error = vpx_codec_error(&m_decoder);
		VideoLog("Failed to initialize decoder: %s", error);
		return error;
	}
	m_decoderReady = true;
	// Rewind has to come first: it moves the read position past the file header and starts the
	// clock. The direct Decode then gives Update a frame to show even before the player is set to
	// Playing, since ScheduleDecode would do nothing yet.
	Rewind();
	Decode();
	return nullptr;
}

void VideoPlayerVPX::Rewind()
{
	// A header length beyond the end of the file leaves the read position where it was.
	if (m_file && m_file->GetSize() >= m_headerLength)
		m_readPos = m_headerLength;
	m_start = VideoNow();
	m_frameCount.store(0);
	m_decodedTime.store(-1);
}

uint32_t VideoPlayerVPX::ReadFrame(uint64_t& timestamp)
{
	// Checked for each frame, so a Decode that is skipping through many late frames stops soon
	// after the player is destroyed.
	if (m_state.load() == Destroyed)
		return 0;
	const uint64_t size = m_file ? m_file->GetSize() : 0;
	uint8_t header[kIVFFrameHeaderBytes];
	// The order of the tests matters: the sizes are unsigned, and size - m_readPos is only
	// meaningful once m_readPos is known to be below size.
	if (!m_file || m_readPos >= size || size - m_readPos < kIVFFrameHeaderBytes ||
		m_file->Read(m_readPos, header, sizeof header)) {
		OnEnd();
		return 0;
	}
	m_readPos += kIVFFrameHeaderBytes;
	const uint32_t frameSize = VideoReadU32(header);
	timestamp = uint64_t(VideoReadU32(header + 4)) | uint64_t(VideoReadU32(header + 8)) << 32;
	// A size past the file's end is a truncated file: it ends playback
	// before anything is allocated for it.
	if (frameSize > size - m_readPos) {
		m_readPos = size;
		OnEnd();
		return 0;
	}
	// An empty frame does not end playback: the position is already past its header, so the next
	// call goes on with the frame after it.
	if (frameSize == 0)
		return 0;
	// The buffer only grows, with 1024 bytes to spare so that slightly larger frames don't
	// reallocate: a 5000-byte frame makes it 6024. Its size therefore says nothing about the
	// current frame; the return value does.
	if (frameSize > m_compressed.size())
		m_compressed.assign(size_t(frameSize) + 1024, 0);
	if (m_file->Read(m_readPos, m_compressed.data(), frameSize)) {
		m_readPos = size;
		OnEnd();
		return 0;
	}
	m_readPos += frameSize;
	return frameSize;
}

void VideoPlayerVPX::Decode()
{
	if (m_state.load() == Destroyed || !m_decoderReady)
		return;
	// File times may wrap: the difference wraps with them.
	const int32_t behind = int32_t(uint32_t(VideoNow()) - uint32_t(m_start) - uint32_t(m_decodedTime.load()));
	int32_t read = 0;
	uint32_t size = 0;
	int32_t time = 0;
	for (;;) {
		uint64_t timestamp = 0;
		size = ReadFrame(timestamp);
		if (size == 0) {
			// Frames skipped before the file ran out still count as passed.
			m_frameCount.fetch_add(read);
			return;
		}
		++read;
		time = IVFFrameTime(timestamp, m_rate, m_scale);
		// Once more than 600 ms late, inter frames are skipped up to the
		// next key frame.
		if (behind > 600 && (m_compressed[0] & 1))
			continue;
		break;
	}
	if (IsVP8FrameTooLarge(m_compressed.data(), size)) {
		VideoLog("VideoImpl: a frame is larger than 4096 x 4096 (%s)", m_path.c_str());
		m_frameCount.fetch_add(read);
		// Moving to the end of the file makes every later read end at once, until a Rewind.
		m_readPos = m_file ? m_file->GetSize() : 0;
		OnEnd();
		return;
	}
	if (vpx_codec_decode(&m_decoder, m_compressed.data(), size, nullptr, 0) == VPX_CODEC_OK) {
		vpx_codec_iter_t iter = nullptr;
		if (const vpx_image_t* image = vpx_codec_get_frame(&m_decoder, &iter)) {
			std::lock_guard lock(m_lock);
			const uint32_t w = image->d_w, h = image->d_h;
			// A new size reallocates both halves and clears them. Each half has 2 x w x h bytes,
			// of which the three planes use about 1.5 x w x h: at 640 x 360 that is 345600 of
			// 460800.
			if (w != m_bufferWidth || h != m_bufferHeight) {
				m_frameBuffer.assign(size_t(4) * w * h, 0);
				m_bufferWidth = w;
				m_bufferHeight = h;
			}
			uint8_t* out = m_frameBuffer.data() + size_t(m_bufferIndex) * 2 * w * h;
			const uint32_t widths[3] = {w, w / 2, w / 2}, heights[3] = {h, h / 2, h / 2};
			for (int plane = 0; plane < 3; ++plane) {
				const uint8_t* row = image->planes[plane];
				// Rows are copied one by one because the decoder's stride may exceed the width.
				// The planes end up packed, which is what Update's offsets rely on.
				for (uint32_t y = 0; y < heights[plane]; ++y, row += image->stride[plane], out += widths[plane])
					std::memcpy(out, row, widths[plane]);
			}
		}
	}
	// A frame that failed to decode still counts as decoded.
	m_decodedTime.store(time);
	m_frameCount.fetch_add(read);
}

bool VideoPlayerVPX::OnDone()
{
	// Catches up when the decoded frame is already due: the next one overwrites the same half
	// until Update flips it. Before the first upload nothing is queued here, so the first frame
	// isn't overwritten unseen.
	if (m_uploadedTime.load() != -1 && m_decodedTime.load() < VideoNow() - m_start)
		ScheduleDecode();
	return true;
}

void VideoPlayerVPX::OnEnd()
{
	// Holding the lock over test and change keeps a player that DestroyVideoPlayer has just marked
	// from turning into Ended. The mutex is not recursive, so callers must not hold it.
	std::lock_guard lock(m_lock);
	if (m_state.load() != Destroyed)
		SetState(Ended);
}

bool VideoPlayerVPX::Update(TSubmissionQueue& queue, float)
{
	if (m_state.load() == Destroyed || m_texturesFailed)
		return false;
	const int32_t decoded = m_decodedTime.load(), uploaded = m_uploadedTime.load();
	// A decoded frame waits for its time while the previous one stays on screen: with m_start
	// 10000 and a decoded time of 1500 it goes up at tick 11500. The very first frame doesn't
	// wait, and neither does any frame when the limit setting is non-zero.
	if (VideoLimitsFPS.m_value == 0 && VideoNow() - m_start < decoded && uploaded != -1)
		return true;
	// Nothing new has been decoded since the last upload, so another decode is asked for and the
	// old frame, if there is one, stays.
	if (decoded == uploaded || decoded == -1) {
		ScheduleDecode();
		return uploaded != -1;
	}
	// Planes of the decoded size: a size unlike the textures' remakes them.
	// The size and the frame buffer are the decoder's, which may run now: they
	// are read under the player's lock.
	uint32_t w, h;
	{
		std::lock_guard lock(m_lock);
		w = m_bufferWidth ? m_bufferWidth : uint32_t(std::max(m_frameSize.x, 0));
		h = m_bufferHeight ? m_bufferHeight : uint32_t(std::max(m_frameSize.y, 0));
	}
	if (m_planes[0] && (m_planes[0]->m_desc.m_extent[0] != w || m_planes[0]->m_desc.m_extent[1] != h))
		for (auto& plane : m_planes)
			plane.reset();
	RenderDevice* device = g_RenderDevice.load();
	for (int i = 0; i < 3; ++i) {
		if (m_planes[i])
			continue;
		GFXResourceDesc desc;
		desc.Init(kResourceTexture2D);
		desc.m_flags = GFXResourceFlagPersistent | GFXResourceFlagUsageSRV;
		desc.m_format = MOR::fmt_unorm8_c1;
		desc.m_extent[0] = std::max(1u, i == 0 ? w : w / 2);
		desc.m_extent[1] = std::max(1u, i == 0 ? h : h / 2);
		*desc.MipCount() = 1;
		if (device)
			m_planes[i] = device->CreateResource(desc);
		if (!m_planes[i]) {
			// Tried again every frame, it would fail every frame: the player
			// ends, which its script hears.
			if (MOR::LogDebug.m_enabled)
				MOR::LogDebug.Print("CreateTexture failed");
			m_texturesFailed = true;
			OnEnd();
			return false;
		}
	}
	{
		// The upload copies the half the decoder no longer writes; holding the
		// lock keeps a decode of another size from reallocating the buffer
		// under the copy. A size changed since the planes were made waits for
		// the next update, which remakes them.
		std::lock_guard lock(m_lock);
		const uint32_t half = m_bufferIndex;
		// From here the next decode writes the other half. The flip and the copy share one lock,
		// so no decode can write between them.
		m_bufferIndex = 1 - half;
		m_uploadedTime.store(decoded);
		if (queue.m_graph && w && h && m_bufferWidth == w && m_bufferHeight == h) {
			const uint8_t* source = m_frameBuffer.data() + size_t(half) * 2 * w * h;
			const uint32_t widths[3] = {w, w / 2, w / 2}, heights[3] = {h, h / 2, h / 2};
			for (int i = 0; i < 3; ++i) {
				if (widths[i] && heights[i]) {
					MOR::RCPtr<TUploadPass> upload(
						static_cast<TUploadPass*>(queue.m_graph->CreateUploadPass(kQueueGraphics)));
					if (upload) {
						upload->UploadTexture(m_planes[i].get(), 0, 0, 0, widths[i], heights[i], source, widths[i]);
						queue.AddPass(MOR::RCPtr<TRenderPass>(upload.get()));
					}
				}
				source += size_t(widths[i]) * heights[i];
			}
		}
	}
	// Queued only after the flip, so that the new decode finds its half free.
	ScheduleDecode();
	if (VideoLimitsFPS.m_value != 0)
		if (RenderEngine* engine = g_RenderEngine.load())
			engine->RaiseFrameDeadline((int64_t(m_start) + decoded) * 100);
	return true;
}

void VideoPlayerVPX::BindTextures(TGraphicsPass& pass, uint32_t rootIndex)
{
	const TTextureViewDesc views[3] = {TTextureViewDesc(m_planes[0]), TTextureViewDesc(m_planes[1]),
									   TTextureViewDesc(m_planes[2])};
	pass.SetTable(TableShaderResources, rootIndex, pass.AddShaderResourceViews(views, 3));
}

bool VideoPlayerVPX::Close(bool destroyDecoder)
{
	// The state goes first: ScheduleDecode then refuses to queue the player again, and Wait
	// returns with no decode left that could use the file, the buffer or the decoder released
	// below.
	m_state.store(Destroyed);
	MOR::RenderTasks.Wait(this);
	for (auto& plane : m_planes)
		plane.reset();
	if (destroyDecoder && m_decoderReady) {
		vpx_codec_destroy(&m_decoder);
		m_decoderReady = false;
	}
	m_file.reset();
	m_readPos = 0;
	m_compressed.clear();
	m_compressed.shrink_to_fit();
	return true;
}

// --- The player list ------------------------------------------------------------------------

VideoPlayer* CreateVideoPlayer(const char* path, int32_t width, int32_t height, const char*& error)
{
	auto player = std::make_unique<VideoPlayerVPX>();
	if (const char* failure = player->Init(path, width, height)) {
		player->Close(false);
		// The text may be the decoder's own, which goes with the player.
		static thread_local std::string s_lastError;
		s_lastError = failure;
		error = s_lastError.c_str();
		return nullptr;
	}
	// Only a player whose Init succeeded reaches the list, so FindVideoPlayer never returns a
	// half-made one.
	std::lock_guard lock(s_videoListLock);
	s_videoPlayers.push_back(player.get());
	return player.release();
}

VideoPlayer* FindVideoPlayer(void* handle)
{
	if (!handle)
		return nullptr;
	std::lock_guard lock(s_videoListLock);
	// Compares addresses without touching the handle, so a stale pointer from a script can be
	// passed in. A destroyed player is still found until it is freed.
	for (VideoPlayer* player : s_videoPlayers)
		if (player == handle)
			return player;
	return nullptr;
}

void DestroyVideoPlayer(VideoPlayer* player)
{
	std::lock_guard lock(player->m_lock);
	if (player->m_state.load() == VideoPlayer::Destroyed)
		return;
	player->m_state.store(VideoPlayer::Destroyed);
	UIL::Invalidate();
	// fetch_add returns the old count: if it was 4, the stamp is 5 and the player is freed once
	// the rendered mark reaches 5. Until this store the stamp is 0xFFFFFFFF, which holds back a
	// player already marked Destroyed.
	player->m_destructionStamp = uint32_t(UIL::g_VideoMarks.destroyed.fetch_add(1) + 1);
}

void FreeDestroyedVideoPlayers()
{
	std::vector<VideoPlayer*> freed;
	{
		std::lock_guard lock(s_videoListLock);
		if (s_videoPlayers.empty())
			return;
		const uint32_t rendered = uint32_t(UIL::g_VideoMarks.rendered.load());
		for (auto it = s_videoPlayers.begin(); it != s_videoPlayers.end();) {
			VideoPlayer* player = *it;
			// Close comes last in the condition because it waits for the player's task and
			// releases its resources; it must run only for players that are about to leave the
			// list.
			if (player->m_state.load() == VideoPlayer::Destroyed && player->m_destructionStamp <= rendered &&
				player->Close(true)) {
				freed.push_back(player);
				it = s_videoPlayers.erase(it);
			} else {
				++it;
			}
		}
	}
	for (VideoPlayer* player : freed)
		delete player;
}

void FreeAllVideoPlayers()
{
	std::vector<VideoPlayer*> players;
	{
		std::lock_guard lock(s_videoListLock);
		// Emptying the list under the lock and closing afterwards keeps the waits in Close from
		// blocking other users of the list. Stamps are ignored, so nothing may still be drawing
		// these players.
		players.swap(s_videoPlayers);
	}
	for (VideoPlayer* player : players) {
		player->Close(true);
		delete player;
	}
}

size_t VideoPlayerCount()
{
	std::lock_guard lock(s_videoListLock);
	return s_videoPlayers.size();
}

} // namespace BT
