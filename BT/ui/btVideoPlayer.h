// Video playback: IVF files of VP8 frames, decoded one frame at a time as a
// task on the "Render Task" queue into a double-buffered planar YUV 4:2:0
// frame buffer; once per UI build the render side uploads the newest decoded
// frame into three one-channel textures (Y, then U and V at half size) and
// the UI shader converts to RGB.
//
// A player is its own decode task, so at most one decode per player is ever
// queued. The player's lock guards the state changes of the script
// functions, the copy of a decoded image into the frame buffer and the flip
// of the buffer index: the decoder never writes the half being uploaded.
// Destroyed players stay on the player list until the render side has drawn
// a UI build made after their destruction (the rendered video mark).
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <vpx/vpx_decoder.h>

#include "BT/device/reGFXResource.h"
#include "MOR/core/appConfig.h"
#include "MOR/math/crPoint.h"
#include "MOR/memory/crRefCounted.h"
#include "MOR/streams/crBlock.h"
#include "MOR/tasks/crTask.h"

namespace BT {

class TGraphicsPass;
class TSubmissionQueue;

extern VEX::LuaInt VideoLimitsFPS; // "bt.VideoLimitsFPS"

// The IVF file header (little-endian), 32 bytes; each frame follows as a
// 12-byte header (u32 size, u64 timestamp) and the compressed frame.
inline constexpr uint32_t kIVFHeaderBytes = 32;
inline constexpr uint32_t kIVFFrameHeaderBytes = 12;
struct IVFHeader {
	uint32_t headerLength = 32;
	int32_t width = 0, height = 0;
	uint32_t rate = 0, scale = 1;
};
// False for fewer than 32 bytes, a wrong signature or a time-base rate of 0
// (its frame times would divide by zero): none of them is an IVF file.
bool ParseIVFHeader(const uint8_t* bytes, size_t size, IVFHeader& out);
// A frame's time in ms: timestamp x scale x 1000 / rate, toward zero.
int32_t IVFFrameTime(uint64_t timestamp, uint32_t rate, uint32_t scale);

inline constexpr char kNotAnIVFFile[] = "not an IVF file";
// The largest frame a player takes, on either side: 4K video fits. The
// decoder allocates its frames from the size a key frame names, so a larger
// one is refused before it is decoded.
inline constexpr uint32_t kVideoMaxFrameSide = 4096;
inline constexpr char kVideoFrameTooLarge[] = "frames larger than 4096 x 4096";
// Whether a compressed VP8 frame is a key frame naming a size beyond the
// largest frame.
bool IsVP8FrameTooLarge(const uint8_t* frame, size_t size);

class VideoPlayer : public MOR::Task {
public:
	enum EState : int32_t { Stopped = 0, Playing = 1, Paused = 2, Ended = 3, Destroyed = 4 };

	// Null on success, else the error text; width and height are not used
	// (the frame size comes from the file).
	virtual const char* Init(const char* path, int32_t width, int32_t height) = 0;
	virtual void BindTextures(TGraphicsPass& pass, uint32_t rootIndex) = 0;
	virtual MOR::Point GetSize() = 0;
	virtual MOR::Box GetMargins() = 0;
	// Uploads the newest frame; true when the player has a frame to show.
	virtual bool Update(TSubmissionQueue& queue, float desaturation) = 0;
	virtual const char* GetPath() = 0;
	virtual void Rewind() = 0;
	virtual bool Close(bool destroyDecoder) = 0;
	virtual void OnEnd() = 0;
	virtual void Decode() = 0;

	// Stores the state; a change to Ended queues videoOnEnd(player).
	void SetState(int32_t state);
	// Queues the player's decode while it plays and is not queued already.
	void ScheduleDecode();

	std::mutex m_lock;
	std::string m_path;
	MOR::RCPtr<MOR::IBlock> m_file;
	uint64_t m_readPos = 0;
	std::atomic<int32_t> m_decodedTime{-1};  // ms; -1 none
	std::atomic<int32_t> m_uploadedTime{-1}; // ms; -1 none
	int32_t m_start = 0;                     // tick (ms) at which frame time 0 is due
	uint32_t m_destructionStamp = 0xFFFFFFFF;
	std::atomic<int32_t> m_frameCount{0};
	std::atomic<int32_t> m_state{Stopped};
	MOR::Point m_frameSize{0, 0, MOR::nInvalidZ};
	MOR::Box m_margins{{0, 0, MOR::nInvalidZ}, {0, 0, MOR::nInvalidZ}};
	uint32_t m_bufferWidth = 0, m_bufferHeight = 0;
	uint32_t m_bufferIndex = 0; // the half the next decode writes
	std::vector<uint8_t> m_frameBuffer;
};

class VideoPlayerVPX final : public VideoPlayer {
public:
	~VideoPlayerVPX() override;

	void Run() override { Decode(); }
	bool OnDone() override;

	const char* Init(const char* path, int32_t width, int32_t height) override;
	// Init's work on a file already open.
	const char* InitFromBlock(MOR::RCPtr<MOR::IBlock> file);
	void BindTextures(TGraphicsPass& pass, uint32_t rootIndex) override;
	MOR::Point GetSize() override { return m_frameSize; }
	MOR::Box GetMargins() override { return m_margins; }
	bool Update(TSubmissionQueue& queue, float desaturation) override;
	const char* GetPath() override { return m_path.c_str(); }
	void Rewind() override;
	bool Close(bool destroyDecoder) override;
	void OnEnd() override;
	void Decode() override;

	// The next frame's compressed size (0 at the end) and timestamp.
	uint32_t ReadFrame(uint64_t& timestamp);

	vpx_codec_ctx_t m_decoder{};
	bool m_decoderReady = false;
	uint32_t m_headerLength = 32;
	uint32_t m_rate = 0, m_scale = 1;
	std::vector<uint8_t> m_compressed; // its size is the capacity
	MOR::RCPtr<GFXResource> m_planes[3]; // Y, U, V
	bool m_texturesFailed = false;       // reported once, and the player ended
};

// The milliseconds clock the players run on (MOR::GetPreciseTicks).
int32_t VideoNow();

// --- The player list (script thread, render side) ---

// videoNew's work: the player, or null with the error text.
VideoPlayer* CreateVideoPlayer(const char* path, int32_t width, int32_t height, const char*& error);
// The player when it is on the player list, else null.
VideoPlayer* FindVideoPlayer(void* handle);
// Marks the player destroyed and stamps it with a new destruction count.
void DestroyVideoPlayer(VideoPlayer* player);
// Closes and frees the destroyed players the render side has finished with.
void FreeDestroyedVideoPlayers();
// Closes and frees every player (renderer shutdown).
void FreeAllVideoPlayers();
size_t VideoPlayerCount();

} // namespace BT
