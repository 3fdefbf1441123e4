// The compact vertices particles are drawn with, the writer that appends
// them into a build's scratch, and the chunk uploaders that copy the scratch
// of every render object of a frame into the two shared vertex buffers.
//
// Positions are 16-bit fractions of a per-op box, normals and tangents
// 8-bit, texture coordinates 16-bit: 24 bytes a quad corner, 36 a decal
// box corner.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "BT/device/reGFXResource.h"
#include "MOR/math/crPoint.h"
#include "MOR/memory/crRefCounted.h"

namespace BT {

class TSubmissionQueue;
class TUploadPass;

namespace Particles {
struct Particle;
}

#pragma pack(push, 1)
struct ParticleQuadVertex {
	int16_t m_pos[3]; // (p - centre) x 32767 / half extent
	int16_t m_pad;
	int8_t m_normal[3];
	int8_t m_alphaTest; // the particle's alpha-test byte - 128
	uint32_t m_color;   // 0xAARRGGBB, RGB gamma-encoded
	uint16_t m_uv[2];   // x 32767, over the whole atlas
	int8_t m_tangent[3];
	int8_t m_emissive; // the particle's emissive byte - 128
};

struct ParticleDecalVertex {
	int16_t m_pos[3]; // the box corner
	int16_t m_pad;
	int8_t m_normal[3];
	int8_t m_alphaTest;
	uint32_t m_color;
	uint8_t m_frameX, m_framesX;
	uint8_t m_frameY, m_framesY;
	int8_t m_tangent[3];
	int8_t m_emissive;
	int16_t m_size[2];   // width, height x 32767 / the group's largest size
	int16_t m_centre[3]; // the particle, quantised as m_pos
	uint8_t m_unused[2];
};
#pragma pack(pop)
static_assert(sizeof(ParticleQuadVertex) == 24);
static_assert(sizeof(ParticleDecalVertex) == 36);

// Per component int((n + 1) x 127.5) - 128: 1, 0, -1 give 127, -1, -128.
inline int8_t EncodeParticleNormal(float n)
{
	const float v = (n + 1.0f) * 127.5f;
	// Out of range (or not a number) a component saturates.
	const int32_t i = v >= 0.0f ? (v < 255.0f ? int32_t(v) : 255) : 0;
	return int8_t(i - 128);
}

// What a quad's corners share, fixed per op.
struct ParticleQuadParams {
	float m_cellWidth = 1.0f, m_cellHeight = 1.0f; // 1 / frames
	float m_centre[3] = {};
	float m_scale[3] = {1, 1, 1}; // 32767 / half extent
	MOR::Pointf m_viewAxis;
};

// Camera-facing particles gathered for one WriteFacingQuads: each one's
// quad is the one WriteOutline writes for the camera's right and up axes
// turned by its angle and scaled by its sizes.
struct ParticleFacingQuads {
	static constexpr int32_t kCapacity = 64; // a multiple of 16
	// Fixed per op: R and U, the unit axis they turn about, its cross and
	// dot products with them.
	MOR::Pointf m_right, m_up, m_axis, m_axisXRight, m_axisXUp;
	float m_axisRight = 0, m_axisUp = 0;

	float m_scale = 1; // of the sizes
	static constexpr float kRadiansPerDegree = 0.017453292519943295f;

	int32_t m_count = 0;
	const Particles::Particle* m_particles[kCapacity];
	const float* m_outlines[kCapacity]; // four points each
	float m_cellWidth[kCapacity], m_cellHeight[kCapacity];
	float m_angle[kCapacity]; // degrees; 0: not turned
	float m_width[kCapacity], m_height[kCapacity]; // before the scale
	// Copied out of the records as they are gathered for the widest writer,
	// which takes them by column (the others read the records): the position, the colour channels, and
	// the emissive, alpha-test and frame bytes (x, then y) from the low one.
	alignas(64) float m_position[3][kCapacity];
	alignas(64) uint64_t m_channels[kCapacity];
	alignas(64) uint32_t m_bytes[kCapacity];
};

// Appends vertices of one format into a build's scratch area.
struct ParticleVertexWriter {
	uint8_t* m_start = nullptr;
	int32_t m_capacity = 0; // vertices
	int32_t m_position = 0; // vertices written

	template <class V>
	V* Reserve(int32_t count)
	{
		if (count > m_capacity - m_position)
			return nullptr;
		V* out = reinterpret_cast<V*>(m_start) + m_position;
		m_position += count;
		return out;
	}

	// One ParticleQuadVertex per outline point (x, y pairs); nothing when
	// the scratch has no room for them all.
	void WriteOutline(const Particles::Particle& particle, const MOR::Pointf& normal, const MOR::Pointf& width,
					  const MOR::Pointf& height, const float* outline, int32_t floatCount,
					  const ParticleQuadParams& params);
	// The gathered particles' quads, in their order (as WriteOutline would
	// write them one by one), four particles at a time; empties the batch.
	void WriteFacingQuads(ParticleFacingQuads& quads, const ParticleQuadParams& params);
};

// Whether WriteFacingQuads may take its AVX2 path where the processor has
// one (it may by default); the SSE2 path writes the same bytes.
void AllowParticleVerticesAvx2(bool allow);
// Likewise its AVX-512 path, taken only where the AVX2 one may be.
void AllowParticleVerticesAvx512(bool allow);
// Whether WriteFacingQuads takes its AVX-512 path: the processor has it and
// it is allowed.
bool ParticleVerticesUseAvx512();

// The quantised offset of p from the box centre, saturating.
int16_t QuantiseParticleAxis(float p, float centre, float scale);
// 0xAARRGGBB of the particle's four bf16 colour values.
uint32_t EncodeParticleColor(const uint16_t (&color)[4]);

// Hands out byte ranges of the frame's vertex buffer and copies into them
// through upload passes of 1 MiB each, mapped on first use. Uploads of many
// threads serialise their bookkeeping under the lock and copy outside it.
class ChunkUploader {
public:
	static constexpr uint32_t kChunkSize = 0x100000;

	ChunkUploader() = default;
	~ChunkUploader();
	ChunkUploader(const ChunkUploader&) = delete;
	ChunkUploader& operator=(const ChunkUploader&) = delete;

	// Frame start: the target of this frame (null: none), with room for all
	// its chunks so that the chunk vector never moves under an upload.
	void Arm(MOR::RCPtr<GFXResource> target);
	// The byte offset of the copy in the target; -1 when it does not fit.
	int32_t Upload(const void* data, uint32_t bytes);
	// The mapped pointer of chunk index; null when it cannot be mapped.
	uint8_t* GetChunk(uint32_t index);
	// Frame end: every chunk's pass goes to the queue, and the uploader
	// forgets the target.
	void Flush(TSubmissionQueue& queue);

	uint32_t Used()
	{
		std::lock_guard lock(m_lock);
		return m_used;
	}
	GFXResource* Target() { return m_target.get(); }

private:
	struct Chunk {
		MOR::RCPtr<TUploadPass> pass;
		uint8_t* data = nullptr;
	};
	uint32_t TargetSize() const;

	std::mutex m_lock;
	MOR::RCPtr<GFXResource> m_target;
	std::vector<Chunk> m_chunks;
	uint32_t m_chunkSize = kChunkSize;
	uint32_t m_used = 0;
};

// The two uploaders: billboard quads and decal boxes.
ChunkUploader& GetBillboardUploader();
ChunkUploader& GetDecalUploader();

} // namespace BT
