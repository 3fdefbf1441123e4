#include "BT/particles/btParticleVertices.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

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

// The four-point outline, one point a lane. Each lane computes exactly what
// the scalar loop of WriteOutline computes for its point (the same operations
// in the same order; min, max and the selects keep the comparisons' answers
// for equal values and NaN), so the bytes are the scalar loop's.

inline __m128 ParSelect(__m128 mask, __m128 a, __m128 b)
{
	return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// Per lane: the coordinate x clamped into the cell [c, c + 1) x size (u),
// and its place in the quad, clamp(u / size - c, 0, 1) - 0.5 (s).
inline void ParCellLanes(__m128 x, float c, float size, __m128& u, __m128& s)
{
	const __m128 lo = _mm_set1_ps(c * size), hi = _mm_set1_ps((c + 1) * size);
	// x < lo ? lo : min(hi, x); minps answers its second operand for NaN x.
	u = ParSelect(_mm_cmplt_ps(x, lo), lo, _mm_min_ps(x, hi));
	const __m128 q = _mm_sub_ps(_mm_div_ps(u, _mm_set1_ps(size)), _mm_set1_ps(c));
	// clamp(q, 0, 1): q < 0 ? 0 : (1 < q ? 1 : q).
	const __m128 clamped = _mm_min_ps(_mm_set1_ps(1.0f), _mm_max_ps(_mm_setzero_ps(), q));
	s = _mm_sub_ps(clamped, _mm_set1_ps(0.5f));
}

// ParUV per lane, as 32-bit integers.
inline __m128i ParUVLanes(__m128 value)
{
	const __m128 v = _mm_mul_ps(value, _mm_set1_ps(32767.0f));
	const __m128 inRange = _mm_min_ps(v, _mm_set1_ps(65535.0f));
	return _mm_cvttps_epi32(_mm_and_ps(_mm_cmpge_ps(v, _mm_setzero_ps()), inRange));
}

// QuantiseParticleAxis per lane: the offset p - centre times scale,
// saturating (NaN gives -32768), as 32-bit integers.
inline __m128i ParQuantiseLanes(__m128 p, __m128 centre, __m128 scale)
{
	const __m128 q = _mm_mul_ps(_mm_sub_ps(p, centre), scale);
	const __m128 floor = _mm_max_ps(q, _mm_set1_ps(-32768.0f));
	return _mm_cvttps_epi32(_mm_min_ps(floor, _mm_set1_ps(32767.0f)));
}

// EncodeParticleNormal per lane, as 32-bit integers.
inline __m128i ParNormalLanes(__m128 n)
{
	const __m128 v = _mm_mul_ps(_mm_add_ps(n, _mm_set1_ps(1.0f)), _mm_set1_ps(127.5f));
	const __m128 inRange = _mm_min_ps(v, _mm_set1_ps(255.0f));
	const __m128i i = _mm_cvttps_epi32(_mm_and_ps(_mm_cmpge_ps(v, _mm_setzero_ps()), inRange));
	return _mm_sub_epi32(i, _mm_set1_epi32(128));
}

// The op's box, each value in all lanes.
struct ParBoxLanes {
	__m128 centre[3], scale[3];

	explicit ParBoxLanes(const ParticleQuadParams& params)
	{
		for (int a = 0; a < 3; ++a) {
			centre[a] = _mm_set1_ps(params.m_centre[a]);
			scale[a] = _mm_set1_ps(params.m_scale[a]);
		}
	}
};

// A four-point outline placed in the particle's atlas cell: per point its
// place in the quad (s, t) and its packed texture coordinates.
struct ParQuadCorners {
	__m128 s, t;
	__m128i uv;
};

ParQuadCorners ParCornersOf(const float* outline, float c, float r, float cw, float ch)
{
	const __m128 first = _mm_loadu_ps(outline), second = _mm_loadu_ps(outline + 4);
	const __m128 x = _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0));
	const __m128 y = _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1));
	ParQuadCorners corners;
	__m128 u, v;
	ParCellLanes(x, c, cw, u, corners.s);
	ParCellLanes(y, r, ch, v, corners.t);
	corners.uv = _mm_or_si128(ParUVLanes(u), _mm_slli_epi32(ParUVLanes(v), 16));
	return corners;
}

// The four vertices of a quad: six 16-byte stores of the interleaved words
// (normal and tangent words: three bytes, then the alpha-test or emissive
// byte).
[[gnu::always_inline]] inline void ParWriteQuad(ParticleQuadVertex* out, const ParQuadCorners& corners,
												const float (&position)[3], const float (&width)[3],
												const float (&height)[3], const ParBoxLanes& box,
												uint32_t normalWord, uint32_t color, uint32_t tangentWord)
{
	const auto axis = [&](int a) {
		// p + w s - h t, as ParAdd groups it.
		const __m128 along = _mm_add_ps(_mm_set1_ps(position[a]), _mm_mul_ps(_mm_set1_ps(width[a]), corners.s));
		const __m128 corner = _mm_sub_ps(along, _mm_mul_ps(_mm_set1_ps(height[a]), corners.t));
		return ParQuantiseLanes(corner, box.centre[a], box.scale[a]);
	};
	const __m128i low = _mm_set1_epi32(0xFFFF);
	const __m128i xy = _mm_or_si128(_mm_and_si128(axis(0), low), _mm_slli_epi32(axis(1), 16));
	const __m128i z = _mm_and_si128(axis(2), low);

	// Vertex i: xy_i, z_i, normal, colour, uv_i, tangent.
	const __m128i nc = _mm_set_epi32(int32_t(color), int32_t(normalWord), int32_t(color), int32_t(normalWord));
	const __m128i tangent = _mm_set1_epi32(int32_t(tangentWord));
	const __m128i pos01 = _mm_unpacklo_epi32(xy, z), pos23 = _mm_unpackhi_epi32(xy, z);
	const __m128i uvt01 = _mm_unpacklo_epi32(corners.uv, tangent), uvt23 = _mm_unpackhi_epi32(corners.uv, tangent);
	const auto join = [](__m128i lowHalf, __m128i highHalf) {
		// The low 64 bits of lowHalf, then the high 64 bits of highHalf.
		return _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(highHalf), _mm_castsi128_pd(lowHalf)));
	};
	__m128i* to = reinterpret_cast<__m128i*>(out);
	_mm_storeu_si128(to + 0, _mm_unpacklo_epi64(pos01, nc));
	_mm_storeu_si128(to + 1, join(uvt01, pos01));
	_mm_storeu_si128(to + 2, _mm_unpackhi_epi64(nc, uvt01));
	_mm_storeu_si128(to + 3, _mm_unpacklo_epi64(pos23, nc));
	_mm_storeu_si128(to + 4, join(uvt23, pos23));
	_mm_storeu_si128(to + 5, _mm_unpackhi_epi64(nc, uvt23));
}

inline uint32_t ParWord(int8_t a, int8_t b, int8_t c, int8_t d)
{
	return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

inline uint32_t ParColor(const ParColorTables& t, const uint16_t (&color)[4])
{
	return uint32_t(t.linear[color[3]]) << 24 | uint32_t(t.gamma[color[0]]) << 16 |
		   uint32_t(t.gamma[color[1]]) << 8 | uint32_t(t.gamma[color[2]]);
}

} // namespace

int16_t QuantiseParticleAxis(float p, float centre, float scale)
{
	const float q = (p - centre) * scale;
	return q >= -32768.0f ? (q <= 32767.0f ? int16_t(q) : int16_t(32767)) : int16_t(-32768);
}

uint32_t EncodeParticleColor(const uint16_t (&color)[4])
{
	return ParColor(ColorTables(), color);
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
	if (count == 4) {
		const float p[3] = {position.x, position.y, position.z};
		const float w[3] = {width.x, width.y, width.z}, h[3] = {height.x, height.y, height.z};
		ParWriteQuad(out, ParCornersOf(outline, c, r, cw, ch), p, w, h, ParBoxLanes(params),
					 ParWord(n[0], n[1], n[2], alphaTest), color, ParWord(tx, ty, tz, emissive));
		return;
	}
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

void ParticleVertexWriter::WriteFacingQuads(ParticleFacingQuads& quads, const ParticleQuadParams& params)
{
	const int32_t count = quads.m_count;
	quads.m_count = 0;
	if (count == 0)
		return;
	// Lanes past the count turn nothing.
	for (int32_t i = count; i % 4; ++i) {
		quads.m_width[i] = quads.m_height[i] = 0;
		quads.m_turned[i] = 0;
	}
	// The one call a particle makes, in a loop of its own.
	float cosines[ParticleFacingQuads::kCapacity], sines[ParticleFacingQuads::kCapacity];
	for (int32_t i = 0; i < count; ++i) {
		cosines[i] = 1;
		sines[i] = 0;
		if (quads.m_turned[i]) {
			cosines[i] = std::cos(quads.m_angle[i]);
			sines[i] = std::sin(quads.m_angle[i]);
		}
	}
	for (int32_t i = count; i % 4; ++i)
		cosines[i] = sines[i] = 0;

	// The axes of four particles at a time: R and U turned (ParTurn with
	// the angle-free products taken once), scaled by the sizes, and the
	// width axis's encoded direction.
	float width[3][ParticleFacingQuads::kCapacity], height[3][ParticleFacingQuads::kCapacity];
	uint32_t tangentWords[ParticleFacingQuads::kCapacity];
	const float right[3] = {quads.m_right.x, quads.m_right.y, quads.m_right.z};
	const float up[3] = {quads.m_up.x, quads.m_up.y, quads.m_up.z};
	const float axis[3] = {quads.m_axis.x, quads.m_axis.y, quads.m_axis.z};
	const float axisXRight[3] = {quads.m_axisXRight.x, quads.m_axisXRight.y, quads.m_axisXRight.z};
	const float axisXUp[3] = {quads.m_axisXUp.x, quads.m_axisXUp.y, quads.m_axisXUp.z};
	for (int32_t i = 0; i < count; i += 4) {
		const __m128 c = _mm_loadu_ps(cosines + i), s = _mm_loadu_ps(sines + i);
		const __m128i turnedBits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(quads.m_turned + i));
		const __m128 turned = _mm_castsi128_ps(turnedBits);
		const __m128 dRight = _mm_mul_ps(_mm_set1_ps(quads.m_axisRight), _mm_sub_ps(_mm_set1_ps(1.0f), c));
		const __m128 dUp = _mm_mul_ps(_mm_set1_ps(quads.m_axisUp), _mm_sub_ps(_mm_set1_ps(1.0f), c));
		const __m128 sizeW = _mm_loadu_ps(quads.m_width + i), sizeH = _mm_loadu_ps(quads.m_height + i);
		__m128 w[3];
		for (int a = 0; a < 3; ++a) {
			const __m128 k = _mm_set1_ps(axis[a]);
			const __m128 r = _mm_add_ps(
				_mm_add_ps(_mm_mul_ps(_mm_set1_ps(right[a]), c), _mm_mul_ps(_mm_set1_ps(axisXRight[a]), s)),
				_mm_mul_ps(k, dRight));
			const __m128 u = _mm_add_ps(
				_mm_add_ps(_mm_mul_ps(_mm_set1_ps(up[a]), c), _mm_mul_ps(_mm_set1_ps(axisXUp[a]), s)),
				_mm_mul_ps(k, dUp));
			w[a] = _mm_mul_ps(ParSelect(turned, r, _mm_set1_ps(right[a])), sizeW);
			_mm_storeu_ps(width[a] + i, w[a]);
			_mm_storeu_ps(height[a] + i, _mm_mul_ps(ParSelect(turned, u, _mm_set1_ps(up[a])), sizeH));
		}
		// Normalize3f: zero for a zero length.
		const __m128 l2 =
			_mm_add_ps(_mm_add_ps(_mm_mul_ps(w[0], w[0]), _mm_mul_ps(w[1], w[1])), _mm_mul_ps(w[2], w[2]));
		const __m128 inverse = _mm_div_ps(_mm_set1_ps(1.0f), _mm_sqrt_ps(l2));
		const __m128 nonZero = _mm_cmpneq_ps(l2, _mm_setzero_ps());
		__m128i word = _mm_setzero_si128();
		for (int a = 0; a < 3; ++a) {
			const __m128 t = _mm_and_ps(nonZero, _mm_mul_ps(w[a], inverse));
			word = _mm_or_si128(word, _mm_slli_epi32(_mm_and_si128(ParNormalLanes(t), _mm_set1_epi32(0xFF)), 8 * a));
		}
		_mm_storeu_si128(reinterpret_cast<__m128i*>(tangentWords + i), word);
	}

	// Unoriented: the quads face the view axis.
	const uint32_t normal = ParWord(EncodeParticleNormal(params.m_viewAxis.x),
									EncodeParticleNormal(params.m_viewAxis.y),
									EncodeParticleNormal(params.m_viewAxis.z), 0);
	const ParColorTables& colors = ColorTables();
	const ParBoxLanes box(params);
	// Neighbours mostly share their outline and frame.
	ParQuadCorners corners{};
	const float* cornersOutline = nullptr;
	float cornersKey[4] = {};
	// Each quad reserves its four vertices in turn: those that fit.
	const int32_t fit = std::min(count, std::max(m_capacity - m_position, 0) / 4);
	ParticleQuadVertex* const first = Reserve<ParticleQuadVertex>(fit * 4);
	for (int32_t i = 0; i < fit; ++i) {
		ParticleQuadVertex* out = first + i * 4;
		const Particles::Particle& particle = *quads.m_particles[i];
		const float key[4] = {float(particle.m_frameX), float(particle.m_frameY), quads.m_cellWidth[i],
							  quads.m_cellHeight[i]};
		if (quads.m_outlines[i] != cornersOutline || key[0] != cornersKey[0] || key[1] != cornersKey[1] ||
			key[2] != cornersKey[2] || key[3] != cornersKey[3]) {
			cornersOutline = quads.m_outlines[i];
			std::memcpy(cornersKey, key, sizeof key);
			corners = ParCornersOf(cornersOutline, key[0], key[1], key[2], key[3]);
		}
		float position[3];
		std::memcpy(position, particle.m_pos, sizeof position);
		const float w[3] = {width[0][i], width[1][i], width[2][i]};
		const float h[3] = {height[0][i], height[1][i], height[2][i]};
		const uint32_t alphaTest = uint8_t(particle.m_dissolve[0] - 128), emissive = uint8_t(particle.m_emissive - 128);
		ParWriteQuad(out, corners, position, w, h, box, normal | alphaTest << 24, ParColor(colors, particle.m_color),
					 tangentWords[i] | emissive << 24);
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
