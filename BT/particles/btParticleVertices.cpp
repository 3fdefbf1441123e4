#include "BT/particles/btParticleVertices.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/particles/btParticleBehavior.h"
#include "MOR/core/crDebug.h"

namespace BT {

namespace {

// A colour channel is a bf16, so every encoding is looked up: the gamma
// curve and the opacity of each of the 65536 values.
struct ParColorTables {
	uint8_t gamma[65536];
	uint8_t linear[65536];

	ParColorTables()
	{
		for (uint32_t bits = 0; bits < 65536; ++bits) {
			const float c = std::bit_cast<float>(bits << 16);
			gamma[bits] = ToByte(std::pow(c, 0.45454544f) * 255.0f);
			linear[bits] = ToByte(c * 255.0f);
		}
	}
	// Truncated; values outside 0..255 saturate rather than wrap, so an
	// over-bright channel stays bright.
	static uint8_t ToByte(float v) { return v >= 0.0f ? (v < 255.0f ? uint8_t(v) : 255) : 0; }
};

const ParColorTables& ColorTables()
{
	static const ParColorTables tables;
	return tables;
}

inline uint16_t ParUV(float value)
{
	const float v = value * 32767.0f;
	return v >= 0.0f ? (v < 65535.0f ? uint16_t(v) : 65535) : 0;
}

inline MOR::Pointf ParAdd(const MOR::Pointf& p, const MOR::Pointf& a, float s, const MOR::Pointf& b, float t)
{
	return {p.x + a.x * s - b.x * t, p.y + a.y * s - b.y * t, p.z + a.z * s - b.z * t};
}

} // namespace

int16_t QuantiseParticleAxis(float p, float centre, float scale)
{
	const float q = (p - centre) * scale;
	return q >= -32768.0f ? (q <= 32767.0f ? int16_t(q) : int16_t(32767)) : int16_t(-32768);
}

uint32_t EncodeParticleColor(const uint16_t (&color)[4])
{
	const ParColorTables& t = ColorTables();
	return uint32_t(t.linear[color[3]]) << 24 | uint32_t(t.gamma[color[0]]) << 16 |
		   uint32_t(t.gamma[color[1]]) << 8 | uint32_t(t.gamma[color[2]]);
}

void ParticleVertexWriter::WriteOutline(const Particles::Particle& particle, const MOR::Pointf& normal,
										const MOR::Pointf& width, const MOR::Pointf& height, const float* outline,
										int32_t floatCount, const ParticleQuadParams& params)
{
	const int32_t count = floatCount / 2;
	ParticleQuadVertex* out = Reserve<ParticleQuadVertex>(count);
	if (!out)
		return;
	const Particles::UnpackedVec3 pos(particle.m_pos);
	const MOR::Pointf position{pos.v[0], pos.v[1], pos.v[2]};
	const uint8_t o = particle.m_flags & 0x3C;
	int8_t n[3];
	if (o == 0) {
		n[0] = EncodeParticleNormal(params.m_viewAxis.x);
		n[1] = EncodeParticleNormal(params.m_viewAxis.y);
		n[2] = EncodeParticleNormal(params.m_viewAxis.z);
	} else if (o == 0x10) {
		n[0] = n[1] = -1;
		n[2] = 127;
	} else {
		n[0] = EncodeParticleNormal(normal.x);
		n[1] = EncodeParticleNormal(normal.y);
		n[2] = EncodeParticleNormal(normal.z);
	}
	const MOR::Pointf tangent = MOR::Normalize3f(width);
	const int8_t tx = EncodeParticleNormal(tangent.x), ty = EncodeParticleNormal(tangent.y),
				 tz = EncodeParticleNormal(tangent.z);
	const uint32_t color = EncodeParticleColor(particle.m_color);
	const int8_t alphaTest = int8_t(particle.m_dissolve[0] - 128);
	const int8_t emissive = int8_t(particle.m_emissive - 128);
	const float cw = params.m_cellWidth, ch = params.m_cellHeight;
	const float c = float(particle.m_frameX), r = float(particle.m_frameY);
	for (int32_t i = 0; i < count; ++i) {
		const float x = outline[2 * i], y = outline[2 * i + 1];
		const float u = x < c * cw ? c * cw : std::min((c + 1) * cw, x);
		const float v = y < r * ch ? r * ch : std::min((r + 1) * ch, y);
		const float s = std::clamp(u / cw - c, 0.0f, 1.0f) - 0.5f;
		const float t = std::clamp(v / ch - r, 0.0f, 1.0f) - 0.5f;
		const MOR::Pointf corner = ParAdd(position, width, s, height, t);
		ParticleQuadVertex& vertex = out[i];
		vertex.m_pos[0] = QuantiseParticleAxis(corner.x, params.m_centre[0], params.m_scale[0]);
		vertex.m_pos[1] = QuantiseParticleAxis(corner.y, params.m_centre[1], params.m_scale[1]);
		vertex.m_pos[2] = QuantiseParticleAxis(corner.z, params.m_centre[2], params.m_scale[2]);
		vertex.m_pad = 0;
		vertex.m_normal[0] = n[0];
		vertex.m_normal[1] = n[1];
		vertex.m_normal[2] = n[2];
		vertex.m_alphaTest = alphaTest;
		vertex.m_color = color;
		vertex.m_uv[0] = ParUV(u);
		vertex.m_uv[1] = ParUV(v);
		vertex.m_tangent[0] = tx;
		vertex.m_tangent[1] = ty;
		vertex.m_tangent[2] = tz;
		vertex.m_emissive = emissive;
	}
}

// --- Chunk uploaders ------------------------------------------------------------------------

ChunkUploader::~ChunkUploader()
{
	for (Chunk& chunk : m_chunks)
		if (chunk.pass && chunk.data)
			chunk.pass->EndUpload();
}

uint32_t ChunkUploader::TargetSize() const
{
	return m_target ? m_target->m_desc.m_extent[0] : 0;
}

void ChunkUploader::Arm(MOR::RCPtr<GFXResource> target)
{
	std::lock_guard lock(m_lock);
	m_target = std::move(target);
	m_chunkSize = kChunkSize;
	const uint32_t size = TargetSize();
	// Chunks of a frame that was never flushed are dropped unsent.
	for (Chunk& chunk : m_chunks)
		if (chunk.pass && chunk.data)
			chunk.pass->EndUpload();
	m_chunks.clear();
	m_chunks.resize((size_t(size) + m_chunkSize - 1) / m_chunkSize);
	m_used = 0;
}

uint8_t* ChunkUploader::GetChunk(uint32_t index)
{
	// The vector was sized at frame start: it never grows here, as other
	// uploads look chunks up in it without the lock.
	if (index >= m_chunks.size())
		return nullptr;
	Chunk& chunk = m_chunks[index];
	if (!chunk.pass) {
		RenderDevice* device = g_RenderDevice.load();
		if (!device || !device->m_graph)
			return nullptr;
		chunk.pass = static_cast<TUploadPass*>(device->m_graph->CreateUploadPass(kQueueGraphics));
	}
	if (!chunk.data && chunk.pass) {
		const uint32_t offset = index * m_chunkSize;
		const uint32_t size = std::min(m_chunkSize, TargetSize() - offset);
		void* pointer = nullptr;
		chunk.pass->BeginBufferUpload(m_target.get(), 0, offset, size, &pointer);
		chunk.data = static_cast<uint8_t*>(pointer);
	}
	return chunk.data;
}

int32_t ChunkUploader::Upload(const void* data, uint32_t bytes)
{
	uint32_t start, c;
	uint32_t size;
	{
		std::lock_guard lock(m_lock);
		start = m_used;
		size = TargetSize();
		c = start / m_chunkSize;
		if (size - start < bytes || !m_target) {
			if (MOR::LogDebug.m_enabled)
				MOR::LogDebug.PrintOnce("ChunkUploader: buffer overrun, skipping data");
			return -1;
		}
		// An empty upload touches no chunk: at a full target of whole chunks
		// it would name the one past the end.
		if (bytes == 0)
			return int32_t(start);
		m_used = start + bytes;
		GetChunk(c);
		if (m_used % m_chunkSize != 0)
			GetChunk(m_used / m_chunkSize);
	}
	// Only the first and last chunks of the range may be shared, and they
	// exist by now; the ones between are this upload's own.
	const uint8_t* from = static_cast<const uint8_t*>(data);
	uint32_t offset = start, left = bytes;
	while (left > 0) {
		const uint32_t chunkStart = c * m_chunkSize;
		const uint32_t chunkEnd = chunkStart + std::min(m_chunkSize, size - chunkStart);
		const uint32_t n = std::min(left, chunkEnd - offset);
		if (uint8_t* p = GetChunk(c))
			std::memcpy(p + (offset - chunkStart), from, n);
		from += n;
		offset += n;
		left -= n;
		++c;
	}
	return int32_t(start);
}

void ChunkUploader::Flush(TSubmissionQueue& queue)
{
	std::lock_guard lock(m_lock);
	for (Chunk& chunk : m_chunks) {
		if (!chunk.pass)
			continue;
		if (chunk.data)
			chunk.pass->EndUpload();
		chunk.data = nullptr;
		queue.AddPass(MOR::RCPtr<TRenderPass>(chunk.pass.get()));
	}
	m_target = nullptr;
	m_chunks.clear();
	m_used = 0;
}

ChunkUploader& GetBillboardUploader()
{
	static ChunkUploader uploader;
	return uploader;
}

ChunkUploader& GetDecalUploader()
{
	static ChunkUploader uploader;
	return uploader;
}

} // namespace BT
