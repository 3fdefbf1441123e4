// The shader environment: what every mesh shader finds besides its material.
// - The layouts of the scene and view constant blocks, by member name.
// - Per-draw constants, written straight into the mapped upload memory of the
//   frame's constant-buffer chunks ("config.CBChunkSize" bytes each), which
//   form one linear space of byte positions handed out with one atomic
//   operation per block (a second for a block that starts a new chunk).
// - The frame's bone buffer of skinning matrices, sized from what earlier
//   frames of the map used ("config.BonesMemory" at first).
// - The environment's part of the root-signature slot layouts, built by the
//   slot-layout builder registered as "ShaderEnv".
//
// Chunks exist within a frame: any thread that prepares draws may reserve
// space and ask for chunk addresses; BeginFrame and EndFrame run on the frame
// thread while no draw preparation is in progress.
#pragma once
#include "BT/device/reGFXResource.h"
#include "BT/device/reSlotsLayout.h"
#include "MOR/core/appConfig.h"
#include "MOR/core/crFlatHashMap.h"
#include "MOR/core/crStrID.h"

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <vector>

namespace BT {

class TSubmissionQueue;
class TUploadPass;

// Replaces the lists of "MiscGraphics", "MiscCompute", "DeferredObject",
// "DepthOnlyObject" and "ForwardObject"; leaves the others as they are.
void ShaderEnvSlotsLayout(uint32_t deviceKind, TSlotList* lists);

// --- Constant layouts -------------------------------------------------------------------------

struct ConstantSlot {
	int32_t m_offset;
	int32_t m_size;
};

// Member name (string id) -> where the member lies in its block. Filled at
// static initialisation, read-only afterwards.
using ConstantLayout = MOR::FlatHashMap<uint32_t, ConstantSlot>;

inline constexpr int32_t kSceneConstantsSize = 1220;
inline constexpr int32_t kViewConstantsSize = 472;

// The scene-parameter block, from which the frame builder fills a program's
// "FrameParams" constant buffer by member name.
extern const ConstantLayout SceneConstantLayout;
// The view constant block.
extern const ConstantLayout ViewConstantLayout;

// --- Per-frame constant chunks and bone buffer ------------------------------------------------

extern VEX::LuaInt CBChunkSize; // "config.CBChunkSize", bytes of one constant-buffer chunk
extern VEX::LuaInt BonesMemory; // "config.BonesMemory", the bone buffer's starting capacity in bytes

inline constexpr int32_t kConstantBlockAlignment = 256;
// Three rows of four floats per bone.
inline constexpr uint32_t kBoneBytes = 48;

inline constexpr char kConstantBlockTooLarge[] =
	"Constant block does not fit in a constant-buffer chunk (config.CBChunkSize)";

// A block of space handed out by atomic operations on the cursor: size
// rounded up to 256 bytes, never crossing a chunk end (a block that would
// end exactly at one starts the next chunk). The block's position, or -1
// when it is larger than one chunk or would lie past the 32-bit positions.
// The cursor is 64 bits wide so that moving it past them cannot wrap.
int32_t ReserveConstantSpace(std::atomic<int64_t>& cursor, int32_t chunkSize, uint32_t size);

class ShaderEnvBuffers {
public:
	struct ChunkAddress {
		GFXResource* m_buffer = nullptr;
		uint8_t* m_pointer = nullptr; // the byte at the position; null when there is no chunk
	};
	struct BoneSpace {
		int64_t m_offset;   // bytes from the bone buffer's start
		uint8_t* m_pointer; // null: no bone data this frame (the buffer is full or missing)
	};

	ShaderEnvBuffers();
	~ShaderEnvBuffers();
	ShaderEnvBuffers(const ShaderEnvBuffers&) = delete;
	ShaderEnvBuffers& operator=(const ShaderEnvBuffers&) = delete;

	// Space for constants in this frame's chunks; -1 as ReserveConstantSpace
	// (the first such failure is logged).
	int32_t ReserveConstants(uint32_t size);
	// Creates the chunks up to the one that holds the position when they do
	// not exist yet. Empty when a chunk could not be made.
	ChunkAddress GetChunkAddress(int32_t position);
	// Space for count bones in this frame's bone buffer. The used counter
	// grows even when they do not fit, so that the next frames' buffer does.
	BoneSpace ReserveBones(uint32_t count);

	// Takes the chunk size from "config.CBChunkSize" and makes the frame's
	// bone buffer, keeping the last frame's alive one more frame.
	void BeginFrame();
	// Closes the chunks' and the bone buffer's uploads and hands their passes
	// to the queue, chunks in order, then the bones; grows the bone capacity
	// for the next frame when this one ran out.
	void EndFrame(TSubmissionQueue& queue);

	struct Chunk {
		MOR::RCPtr<GFXResource> m_buffer;
		MOR::RCPtr<TUploadPass> m_upload;
		uint8_t* m_pointer = nullptr;
	};
	struct BoneBuffer {
		MOR::RCPtr<GFXResource> m_buffer;
		MOR::RCPtr<TUploadPass> m_upload;
		uint8_t* m_pointer = nullptr;
		// 64 bits: reservations past the capacity keep counting without wrapping.
		std::atomic<int64_t> m_used{0};
		int32_t m_capacity = 0;
	};

	std::shared_mutex m_lock; // the chunk list and the chunk description
	std::vector<Chunk> m_chunks;
	GFXResourceDesc m_chunkDesc;
	// On lines of their own: every draw preparation writes them, and reads
	// the chunk description.
	alignas(64) std::atomic<int64_t> m_chunkCursor{0}; // bytes handed out this frame
	alignas(64) BoneBuffer m_bones;
	MOR::RCPtr<GFXResource> m_previousBones; // still read by the last frame's work

private:
	// Makes the buffer with an upload into the whole of it begun; false when
	// either could not be had.
	static bool MakeUploadedBuffer(const GFXResourceDesc& desc, MOR::RCPtr<GFXResource>& buffer,
								   MOR::RCPtr<TUploadPass>& upload, uint8_t*& pointer);
	int32_t ChunkSize() const { return int32_t(m_chunkDesc.m_extent[0]); }
};

} // namespace BT
