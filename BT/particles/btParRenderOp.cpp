/*
 * Turns a particle object's visible slots into quad and decal vertices and draws them, one op per
 * render group. CreateParticleRenderOps allocates the ops, ties each to emitter state that a
 * behaviour supplies and looks up its shader program. GenerateVertices then walks the slots,
 * sorted or in slot order, and fills two vertex writers; on the way it stores the op's centre,
 * extent, pixel size and decal group. Record, WriteConstants and PrepareDraw read those values, so
 * vertices have to be generated before the op is drawn. Camera-facing quads are gathered in
 * batches, sixteen slots at a time where AVX-512 is in use, while other orientations are built one
 * by one.
 */
#include "BT/particles/btParRenderOp.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include <immintrin.h>

#include "BT/device/reRenderPass.h"
#include "BT/device/reResourceViews.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "BT/particles/btParRenderObj.h"
#include "BT/particles/btParRenderer.h"
#include "BT/particles/btParticleDrawing.h"
#include "BT/particles/btParticleEmitter.h"
#include "BT/particles/btParticleSystemDef.h"
#include "BT/resources/reTexture.h"
#include "BT/shaders/btShaderCache.h"
#include "MOR/images/crDataFormat.h"
#include "MOR/math/crMatrix.h"
#include "MOR/math/crPointf.h"
#include "MOR/memory/crObjectPool.h"

namespace BT {

using MOR::Pointf;
using Particles::EmitterRenderSettings;
using Particles::Particle;

namespace {

// The mask covers bits 2 to 5 of m_flags; with all four clear the particle faces the camera. Bit
// 0x04 has no test of its own: alone, it ends in the last branch of drawOriented, where the quad
// lies across the particle's normal.
constexpr uint32_t kParOrientation = 0x3C;
constexpr uint32_t kParFacesDirection = 0x10;
constexpr uint32_t kParAlongMovement = 0x08;
constexpr uint32_t kParMovementTurns = 0x20;
constexpr float kParDegrees = ParticleFacingQuads::kRadiansPerDegree;

// Corners as x, y pairs over the whole texture: (0,1), (1,1), (1,0), (0,0). ParWriteDecalBox
// clamps them to the particle's frame, so the same eight floats serve any frame grid.
const float kParDefaultOutline[8] = {0, 1, 1, 1, 1, 0, 0, 0};

// The op array's block: the count, then the ops.
constexpr size_t kParOpsHeader = 8;

inline Pointf ParVec(const float (&v)[3])
{
	return {v[0], v[1], v[2]};
}

// v turned by the angle about the unit axis k, counter-clockwise (Rodrigues,
// as Matrix4FromAxisAngle turns a row vector).
inline Pointf ParTurn(const Pointf& v, const Pointf& k, float c, float s)
{
	// k has to be of unit length, or the result is scaled as well as turned. With v = (1,0,0), k =
	// (0,0,1) and a quarter turn (c = 0, s = 1), k x v = (0,1,0) and the dot term is 0, so the
	// result is (0,1,0).
	const Pointf kxv = MOR::Cross(k, v);
	const float d = MOR::Dot(k, v) * (1 - c);
	return {v.x * c + kxv.x * s + k.x * d, v.y * c + kxv.y * s + k.y * d, v.z * c + kxv.z * s + k.z * d};
}

// Row vector times the 3 x 3 part.
inline Pointf ParRotate(const Pointf& v, const MOR::Matrix4& m)
{
	return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0], v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
			v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}

// For points: the translation sits in the bottom row here, unlike the matrices of ParCamera, which
// keep it in the last column. Directions go through ParRotate alone.
inline Pointf ParTransform(const Pointf& v, const MOR::Matrix4& m)
{
	const Pointf r = ParRotate(v, m);
	return {r.x + m.m[3][0], r.y + m.m[3][1], r.z + m.m[3][2]};
}

// ParReadFacingRun widens the same size fields by putting the 16 bits in the upper half of a
// 32-bit float. The two ways must agree, or a particle's size would depend on which loop took it.
inline float ParWiden(uint16_t value)
{
	return Particles::Half16ToFloat(value);
}

// The texture reference as a texture, when it is loaded.
TTexture* ParTextureOf(const MOR::TResourceReference<>& reference)
{
	// A reference that holds nothing, or a resource of another type, gives null; the callers treat
	// both as having no texture.
	return dynamic_cast<TTexture*>(reference.Get());
}

// What the vertex generation reads of each behaviour, looked up once per
// run of particles of one emitter.
struct ParEmitterEntry {
	// Null for behaviours without render settings. The outline is set only together with the
	// settings, so the outline lookup can use them unchecked.
	const EmitterRenderSettings* settings = nullptr;
	float cellWidth = 1, cellHeight = 1;
	const float* outline = nullptr; // null: the default outline
	const std::vector<uint16_t>* starts = nullptr;
	// Length of the outline array in floats. It serves as the end of the last frame's outline,
	// which has no following start to end it.
	int32_t pointFloats = 0;
	float decalDepth = 0;
	int32_t decalGroup = 0;
	bool decal = false;
	// Stay 0 while the emitter's texture is not loaded; they go into decal vertices only.
	uint8_t framesX = 0, framesY = 0;
};

// The main view's camera as the vertex generation needs it.
struct ParCamera {
	MOR::Matrix4 view = MOR::Matrix4::Identity();           // column vectors, translation in the last column
	MOR::Matrix4 viewProjection = MOR::Matrix4::Identity(); // likewise
	float viewport[2] = {0, 0};
};

// Falls back in steps. Without an engine, both matrices are identity and the viewport is 0 x 0. UI
// objects, and frames without a placed main camera, keep the identity matrices but do get the
// viewport, so a pixel size can still be computed for them.
ParCamera ParCameraOf(const ParticleRenderObj& object)
{
	ParCamera camera;
	const RenderEngine* engine = g_RenderEngine.load(std::memory_order_acquire);
	if (!engine)
		return camera;
	camera.viewport[0] = float(engine->m_viewportRect[2] - engine->m_viewportRect[0]);
	camera.viewport[1] = float(engine->m_viewportRect[3] - engine->m_viewportRect[1]);
	if (object.m_uiObject || !engine->m_mainView || !engine->m_mainView->scene)
		return camera;
	const TCamera& c = engine->m_mainView->scene->camera;
	if (!c.IsPlaced())
		return camera;
	camera.view = c.m_view;
	MOR::Matrix4x4Product(camera.viewProjection, c.m_projection, c.m_view);
	return camera;
}

// A trimmed emitter's outline of the particle's frame.
const float* ParTrimmedOutlineOf(const ParEmitterEntry& entry, const Particle& p)
{
	const std::vector<uint16_t>& starts = *entry.starts;
	// Frames are numbered row by row: with 4 columns, frame x 2 in row 1 is 1 * 4 + 2 = 6, whose
	// points run from starts[6] up to starts[7]. Widening to 64 bits keeps the product from
	// overflowing before the range check.
	const int64_t f = int64_t(p.m_frameY) * int64_t(std::max(entry.settings->m_framesX, 1)) + p.m_frameX;
	if (f < 0 || size_t(f) >= starts.size())
		return kParDefaultOutline;
	const int32_t begin = starts[size_t(f)];
	const int32_t end = size_t(f) + 1 < starts.size() ? starts[size_t(f) + 1] : entry.pointFloats;
	// Eight floats are four corners. The other tests keep a bad start table from leading outside
	// the point array.
	if (end - begin != 8 || begin < 0 || end > entry.pointFloats)
		return kParDefaultOutline;
	return entry.outline + begin;
}

// The outline of the particle's frame: x, y pairs. Frames whose outline is
// not a quad use the default one: the index buffer draws four corners a
// particle.
inline const float* ParOutlineOf(const ParEmitterEntry& entry, const Particle& p, int32_t& floats)
{
	floats = 8;
	return entry.outline ? ParTrimmedOutlineOf(entry, p) : kParDefaultOutline;
}

// The record's fields the facing batch keeps by column.
inline void ParCopyFacingColumns(ParticleFacingQuads& facing, int32_t i, const Particle& p)
{
	// Fields are copied by offset, byte for byte, so that the columns hold exactly what
	// ParReadFacingRun would load for the same slot.
	const uint8_t* record = reinterpret_cast<const uint8_t*>(&p);
	float position[3];
	std::memcpy(position, record + offsetof(Particle, m_pos), sizeof position);
	for (int a = 0; a < 3; ++a)
		facing.m_position[a][i] = position[a];
	std::memcpy(&facing.m_channels[i], record + offsetof(Particle, m_color), sizeof facing.m_channels[i]);
	uint16_t emissive, frame;
	std::memcpy(&emissive, record + offsetof(Particle, m_emissive), sizeof emissive);
	std::memcpy(&frame, record + offsetof(Particle, m_frameX), sizeof frame);
	// Each 16-bit read takes two neighbouring bytes, as the static_assert on the record's layout
	// requires. Emissive 0x10, alpha test 0x20, frame x 3 and frame y 1 give 0x01032010, lowest
	// byte first.
	facing.m_bytes[i] = uint32_t(emissive) | uint32_t(frame) << 16;
}

// --- Sixteen slots at a time (AVX-512) ---------------------------------------------------------
//
// A live emitter's slots come in long runs of camera-facing particles of
// one emitter and group: such a run of sixteen is read at once and
// appended to the facing batch in one step, exactly as the per-slot loop
// would append it.

#define PAR_RUNS_AVX512 [[gnu::target("popcnt,bmi2,avx2,fma,avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi")]]

// GCC's AVX-512 intrinsics start many results from a self-initialised
// "undefined" vector, which the uninitialised-use warnings take for a fault.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

// What the facing batch takes of sixteen consecutive slots, and which of
// them it takes (keep).
struct ParFacingRun {
	// Lane j belongs to slot j of the block, whether or not it is kept; ParAppendFacingRun closes
	// the gaps.
	__m512 width, height, angle;
	__m512 position[3];
	__m512i records[2];  // the records' addresses, eight a register
	__m512i channels[2]; // the colour channels, eight records a register
	__m512i bytes;       // emissive, alpha test, frame x, frame y
	uint32_t keep = 0;
};

// Whether the sixteen slots from block form a run: every one of emitter,
// and every visible one (bit k of visible: slot k) of another group, too
// small to draw or camera-facing. Then run holds them.
PAR_RUNS_AVX512 [[gnu::always_inline]] inline bool ParReadFacingRun(const Particle* block, uint32_t visible,
																	 int32_t emitter, uint16_t group, ParFacingRun& run)
{
	constexpr int32_t kStride = int32_t(sizeof(Particle));
	// One load a record from its angle to its flags; its four words go to
	// the record's quarter of a register of four, then by column. Here this
	// runs faster than gathers.
	constexpr int32_t kFrom = offsetof(Particle, m_flags) + 1 - 64;
	// The 64 bytes loaded end exactly at the flags byte. These bounds make the load start inside
	// the record and still reach the angle, so reading the last slot of the array does not run
	// past its end.
	static_assert(kFrom >= 0 && kFrom <= int32_t(offsetof(Particle, m_angle)));
	// A 16-bit pick takes two fields at once, which works only while these pairs are neighbours in
	// the record.
	static_assert(offsetof(Particle, m_emissive) + 1 == offsetof(Particle, m_dissolve) &&
				  offsetof(Particle, m_frameX) + 1 == offsetof(Particle, m_frameY) &&
				  offsetof(Particle, m_emitter) + 1 == offsetof(Particle, m_renderGroup));
	// Per quarter: the angle, the sizes, emitter, group and flags (twice),
	// then the emissive, alpha-test and frame bytes.
	constexpr int8_t a = int8_t(offsetof(Particle, m_angle) - kFrom), s = int8_t(offsetof(Particle, m_size) - kFrom),
					 e = int8_t(offsetof(Particle, m_emitter) - kFrom), f = int8_t(offsetof(Particle, m_flags) - kFrom),
					 m = int8_t(offsetof(Particle, m_emissive) - kFrom),
					 x = int8_t(offsetof(Particle, m_frameX) - kFrom);
	// After the pick each 16-byte quarter holds one record as four 32-bit words: word 0 the angle,
	// word 1 both sizes, word 2 emitter, group and flags, word 3 emissive, alpha test and frame.
	// The steps below turn these words into columns.
	const __m512i pick = _mm512_set_epi8(
		x + 1, x, m + 1, m, f, f, e + 1, e, s + 3, s + 2, s + 1, s, a + 3, a + 2, a + 1, a, //
		x + 1, x, m + 1, m, f, f, e + 1, e, s + 3, s + 2, s + 1, s, a + 3, a + 2, a + 1, a, //
		x + 1, x, m + 1, m, f, f, e + 1, e, s + 3, s + 2, s + 1, s, a + 3, a + 2, a + 1, a, //
		x + 1, x, m + 1, m, f, f, e + 1, e, s + 3, s + 2, s + 1, s, a + 3, a + 2, a + 1, a);
	const uint8_t* base = reinterpret_cast<const uint8_t*>(block);
	__m512i fours[4];
	__m512 places[4];
	for (int32_t g = 0; g < 4; ++g) {
		const uint8_t* record = base + 4 * g * kStride;
		// The first record clears the other three quarters; the loop then merges records 1 to 3
		// into theirs by shifting the 16-byte mask.
		__m512i four = _mm512_maskz_permutexvar_epi8(0xFFFF, pick, _mm512_loadu_si512(record + kFrom));
		// The position row (with the velocity's x, which is not used).
		__m512 place = _mm512_castps128_ps512(_mm_loadu_ps(reinterpret_cast<const float*>(record)));
		for (int32_t j = 1; j < 4; ++j) {
			four = _mm512_mask_permutexvar_epi8(four, __mmask64(0xFFFF) << (16 * j), pick,
												_mm512_loadu_si512(record + j * kStride + kFrom));
			place = _mm512_mask_broadcast_f32x4(place, __mmask16(0xF << (4 * j)),
												_mm_loadu_ps(reinterpret_cast<const float*>(record + j * kStride)));
		}
		fours[g] = four;
		places[g] = place;
	}
	// Column c of records 0 to 7, then column c + 1 (c = 0 or 2); likewise
	// of records 8 to 15; then each column whole.
	const __m512i pair01 = _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 1, 5, 9, 13, 17, 21, 25, 29);
	const __m512i pair23 = _mm512_add_epi32(pair01, _mm512_set1_epi32(2));
	const __m512i low01 = _mm512_permutex2var_epi32(fours[0], pair01, fours[1]),
				  high01 = _mm512_permutex2var_epi32(fours[2], pair01, fours[3]),
				  low23 = _mm512_permutex2var_epi32(fours[0], pair23, fours[1]),
				  high23 = _mm512_permutex2var_epi32(fours[2], pair23, fours[3]);
	// Joining the lower halves gives word 2 of all sixteen records: emitter in bits 0 to 7, group
	// in 8 to 15, flags from 16 on.
	const __m512i ids = _mm512_shuffle_i32x4(low23, high23, _MM_SHUFFLE(1, 0, 1, 0));
	const __mmask16 ofEmitter = _mm512_cmpeq_epi32_mask(_mm512_and_si512(ids, _mm512_set1_epi32(0xFF)),
														_mm512_set1_epi32(emitter));
	// Invisible slots count here too. The caller skips the run without calling takeCells, so a
	// slot of another emitter would leave the cell size and the cached entry out of step with the
	// per-slot loop.
	if (ofEmitter != 0xFFFF)
		return false;
	const __m512i sizes = _mm512_shuffle_i32x4(low01, high01, _MM_SHUFFLE(3, 2, 3, 2));
	// The first size is in the low 16 bits and is shifted up, the second is already in the high
	// bits; each becomes the upper half of a float, with the lower half zero.
	const __m512 width = _mm512_castsi512_ps(_mm512_slli_epi32(sizes, 16));
	const __m512 height = _mm512_castsi512_ps(_mm512_and_si512(sizes, _mm512_set1_epi32(int32_t(0xFFFF0000))));
	const __mmask16 inGroup = _mm512_cmpeq_epi32_mask(
		_mm512_and_si512(_mm512_srli_epi32(ids, 8), _mm512_set1_epi32(0xFF)), _mm512_set1_epi32(group));
	// Not (w h < 1e-5): NaN products draw.
	const __mmask16 drawn = _mm512_cmp_ps_mask(_mm512_mul_ps(width, height), _mm512_set1_ps(1e-5f), _CMP_NLT_UQ);
	const __mmask16 keep = __mmask16(visible) & inGroup & drawn;
	// The flags byte is the third byte of the word, hence the shift by 16. An oriented particle
	// matters only if it would be kept: it needs drawOriented at its place in the order, so the
	// whole run goes back to the per-slot loop.
	const __mmask16 turned = _mm512_test_epi32_mask(ids, _mm512_set1_epi32(int32_t(kParOrientation << 16)));
	if (keep & turned)
		return false;
	run.width = width;
	run.height = height;
	run.angle = _mm512_castsi512_ps(_mm512_shuffle_i32x4(low01, high01, _MM_SHUFFLE(1, 0, 1, 0)));
	run.bytes = _mm512_shuffle_i32x4(low23, high23, _MM_SHUFFLE(3, 2, 3, 2));
	// Four records a register: x of all sixteen, then y and z.
	const __m512i xy = _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 1, 5, 9, 13, 17, 21, 25, 29);
	// The upper half repeats the lower because only one coordinate is left; the shuffle for z
	// takes just the lower halves.
	const __m512i zz = _mm512_setr_epi32(2, 6, 10, 14, 18, 22, 26, 30, 2, 6, 10, 14, 18, 22, 26, 30);
	const __m512 xyLow = _mm512_permutex2var_ps(places[0], xy, places[1]),
				 xyHigh = _mm512_permutex2var_ps(places[2], xy, places[3]);
	const __m512 zLow = _mm512_permutex2var_ps(places[0], zz, places[1]),
				 zHigh = _mm512_permutex2var_ps(places[2], zz, places[3]);
	run.position[0] = _mm512_shuffle_f32x4(xyLow, xyHigh, _MM_SHUFFLE(1, 0, 1, 0));
	run.position[1] = _mm512_shuffle_f32x4(xyLow, xyHigh, _MM_SHUFFLE(3, 2, 3, 2));
	run.position[2] = _mm512_shuffle_f32x4(zLow, zHigh, _MM_SHUFFLE(1, 0, 1, 0));
	// The channels of record j in lane j % 8, straight from the records
	// the loads above brought in.
	for (int32_t h = 0; h < 2; ++h) {
		__m512i channels = _mm512_setzero_si512();
		for (int32_t j = 0; j < 8; ++j) {
			int64_t c;
			std::memcpy(&c, base + (8 * h + j) * kStride + offsetof(Particle, m_color), sizeof c);
			channels = _mm512_mask_set1_epi64(channels, __mmask8(1u << j), c);
		}
		run.channels[h] = channels;
	}
	// Addresses are computed as block + j * stride for the first eight records; the second
	// register is the first moved on by eight strides.
	const __m512i first = _mm512_add_epi64(_mm512_set1_epi64(int64_t(reinterpret_cast<uintptr_t>(block))),
										   _mm512_mullo_epi64(_mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7),
															  _mm512_set1_epi64(kStride)));
	run.records[0] = first;
	run.records[1] = _mm512_add_epi64(first, _mm512_set1_epi64(8 * kStride));
	// May be 0: the run is still taken and its sixteen slots are passed over, with nothing
	// appended.
	run.keep = keep;
	return true;
}

// The run's kept lanes, in order, as the per-slot loop appends them; the
// caller leaves room for all sixteen.
PAR_RUNS_AVX512 [[gnu::always_inline]] inline void ParAppendFacingRun(ParticleFacingQuads& facing, int32_t& place,
																	   const ParFacingRun& run, const float* outline,
																	   float cellWidth, float cellHeight)
{
	// In a register: the batch's stores cannot change it.
	const int32_t at = place;
	const uint32_t taken = run.keep;
	const __m512i outlines = _mm512_set1_epi64(int64_t(reinterpret_cast<uintptr_t>(outline)));
	// The common case needs no compaction: the lanes are stored as they are and the count grows by
	// 16.
	if (taken == 0xFFFF) {
		// A whole run, as it is.
		_mm512_storeu_si512(facing.m_particles + at, run.records[0]);
		_mm512_storeu_si512(facing.m_particles + at + 8, run.records[1]);
		_mm512_storeu_si512(facing.m_channels + at, run.channels[0]);
		_mm512_storeu_si512(facing.m_channels + at + 8, run.channels[1]);
		_mm512_storeu_si512(facing.m_outlines + at, outlines);
		_mm512_storeu_si512(facing.m_outlines + at + 8, outlines);
		_mm512_storeu_ps(facing.m_cellWidth + at, _mm512_set1_ps(cellWidth));
		_mm512_storeu_ps(facing.m_cellHeight + at, _mm512_set1_ps(cellHeight));
		_mm512_storeu_ps(facing.m_width + at, run.width);
		_mm512_storeu_ps(facing.m_height + at, run.height);
		_mm512_storeu_ps(facing.m_angle + at, run.angle);
		for (int a = 0; a < 3; ++a)
			_mm512_storeu_ps(facing.m_position[a] + at, run.position[a]);
		_mm512_storeu_si512(facing.m_bytes + at, run.bytes);
		place = at + 16;
		return;
	}
	// With taken = 0x0105, slots 0, 2 and 8 are kept: count is 3, low is 2, the 64-bit columns get
	// masks 0b11 and 0b1, and the upper half's lane goes to place at + 2. With nothing taken the
	// masks are 0 and the count stays as it was.
	const int32_t count = std::popcount(taken), low = std::popcount(taken & 0xFF);
	const __mmask16 to = __mmask16((1u << count) - 1);
	const __mmask8 lowTo = __mmask8((1u << low) - 1), highTo = __mmask8((1u << (count - low)) - 1);
	for (int32_t h = 0; h < 2; ++h) {
		const __mmask8 from = __mmask8(taken >> (8 * h)), into = h ? highTo : lowTo;
		const int32_t i = at + (h ? low : 0);
		_mm512_mask_storeu_epi64(facing.m_particles + i, into, _mm512_maskz_compress_epi64(from, run.records[h]));
		_mm512_mask_storeu_epi64(facing.m_channels + i, into, _mm512_maskz_compress_epi64(from, run.channels[h]));
	}
	// These columns hold one value for the whole run, so they need the store mask but no
	// compaction.
	_mm512_mask_storeu_epi64(facing.m_outlines + at, __mmask8(to), outlines);
	_mm512_mask_storeu_epi64(facing.m_outlines + at + 8, __mmask8(to >> 8), outlines);
	_mm512_mask_storeu_ps(facing.m_cellWidth + at, to, _mm512_set1_ps(cellWidth));
	_mm512_mask_storeu_ps(facing.m_cellHeight + at, to, _mm512_set1_ps(cellHeight));
	const __mmask16 kept = __mmask16(taken);
	_mm512_mask_storeu_ps(facing.m_width + at, to, _mm512_maskz_compress_ps(kept, run.width));
	_mm512_mask_storeu_ps(facing.m_height + at, to, _mm512_maskz_compress_ps(kept, run.height));
	_mm512_mask_storeu_ps(facing.m_angle + at, to, _mm512_maskz_compress_ps(kept, run.angle));
	for (int a = 0; a < 3; ++a)
		_mm512_mask_storeu_ps(facing.m_position[a] + at, to, _mm512_maskz_compress_ps(kept, run.position[a]));
	_mm512_mask_storeu_epi32(facing.m_bytes + at, to, _mm512_maskz_compress_epi32(kept, run.bytes));
	place = at + count;
}

// ParReadFacingRun, then ParAppendFacingRun of its lanes, with the run kept
// in registers between.
PAR_RUNS_AVX512 bool ParTakeFacingRun(const Particle* block, uint32_t visible, int32_t emitter, uint16_t group,
									  ParticleFacingQuads& facing, int32_t& at, const float* outline, float cellWidth,
									  float cellHeight)
{
	// Compiled for AVX-512, so it may be called only after ParticleVerticesUseAvx512 has said yes.
	ParFacingRun run;
	// On false neither the batch nor the count has changed, and the caller can process the same
	// slots one by one.
	if (!ParReadFacingRun(block, visible, emitter, group, run))
		return false;
	ParAppendFacingRun(facing, at, run, outline, cellWidth, cellHeight);
	return true;
}

#pragma GCC diagnostic pop

// Writes the sides of the decal's box that face the eye from within, as quads of vertices sharing
// all but their position. w and h are the full edge vectors, normal the box's depth axis, and eye
// has to be in the same space as the particle positions.
void ParWriteDecalBox(ParticleVertexWriter& writer, const Particle& p, const ParEmitterEntry& entry,
					  const Pointf& normal, const Pointf& w, const Pointf& h, const float* outline, int32_t floats,
					  const ParticleQuadParams& params, const Pointf& eye, float k, float groupSize)
{
	// The number of corners. ParOutlineOf reports 8 floats, which makes it 4; other counts write
	// nothing.
	const int32_t m = floats / 2;
	if (m < 3 || m > 4)
		return;
	const Particles::UnpackedVec3 pos(p.m_pos);
	const Pointf position = ParVec(pos.v);
	const float cw = params.m_cellWidth, ch = params.m_cellHeight;
	const float c = float(p.m_frameX), r = float(p.m_frameY);
	Pointf corners[4];
	for (int32_t j = 0; j < m; ++j) {
		const float x = outline[2 * j], y = outline[2 * j + 1];
		// The outline point is clamped to the frame's cell and then mapped to -0.5 to 0.5 across
		// the quad. With four columns (cw = 0.25) and frame x 1, an outline x of 0 becomes 0.25
		// and s = -0.5, while 1 becomes 0.5 and s = 0.5.
		const float u = x < c * cw ? c * cw : std::min((c + 1) * cw, x);
		const float v = y < r * ch ? r * ch : std::min((r + 1) * ch, y);
		const float s = std::clamp(u / cw - c, 0.0f, 1.0f) - 0.5f;
		const float t = std::clamp(v / ch - r, 0.0f, 1.0f) - 0.5f;
		// Texture rows run downwards, so t is subtracted along h.
		corners[j] = position + w * s - h * t;
	}

	ParticleDecalVertex common{};
	const uint8_t o = p.m_flags & kParOrientation;
	if (o == kParFacesDirection) {
		common.m_normal[0] = common.m_normal[1] = -1;
		common.m_normal[2] = 127;
	} else {
		common.m_normal[0] = EncodeParticleNormal(normal.x);
		common.m_normal[1] = EncodeParticleNormal(normal.y);
		common.m_normal[2] = EncodeParticleNormal(normal.z);
	}
	const Pointf tangent = MOR::Normalize3f(w);
	common.m_tangent[0] = EncodeParticleNormal(tangent.x);
	common.m_tangent[1] = EncodeParticleNormal(tangent.y);
	common.m_tangent[2] = EncodeParticleNormal(tangent.z);
	common.m_color = EncodeParticleColor(p.m_color);
	// Moves the byte range 0 to 255 to -128 to 127, to fit a signed vertex component; 128 becomes
	// 0.
	common.m_alphaTest = int8_t(p.m_dissolve[0] - 128);
	common.m_emissive = int8_t(p.m_emissive - 128);
	common.m_frameX = uint8_t(p.m_frameX);
	common.m_framesX = entry.framesX;
	common.m_frameY = uint8_t(p.m_frameY);
	common.m_framesY = entry.framesY;
	const float sizes[2] = {ParWiden(p.m_size[0]), ParWiden(p.m_size[1])};
	for (int i = 0; i < 2; ++i) {
		// The size as a fraction of the group's largest, in steps of 1/32767. A size of 50 in a
		// group of 200 gives 8192.25, stored as 8192. Values beyond the range are clamped, NaN
		// ends as -32767, and a group size of 0 stores 0.
		const float ratio = groupSize > 0 ? sizes[i] * 32767.0f / groupSize + 0.5f : 0.0f;
		common.m_size[i] = int16_t(ratio >= -32767.0f ? (ratio <= 32767.0f ? int32_t(ratio) : 32767) : -32767);
	}
	for (int i = 0; i < 3; ++i)
		common.m_centre[i] = QuantiseParticleAxis(pos.v[i], params.m_centre[i], params.m_scale[i]);

	// Half the box's depth along the normal, so the box reaches equally far to both sides of the
	// particle; a depth of 40 at scale 1 gives 20 units each way.
	const Pointf H = normal * (entry.decalDepth * 0.5f * k);
	// At most both faces and four sides: 24 corners.
	Pointf out[24];
	int32_t n = 0;
	// A face goes out when the eye is on its inner side, which selects the far faces of the box.
	// An eye between the two planes gets both. The second face lists its corners backwards,
	// because it is seen from the opposite direction.
	if (MOR::Dot(eye - (position - H), normal) >= 0)
		for (int32_t j = 0; j < m; ++j)
			out[n++] = corners[j] - H;
	if (MOR::Dot(eye - (position + H), normal) < 0)
		for (int32_t j = m - 1; j >= 0; --j)
			out[n++] = corners[j] + H;
	for (int32_t j = 0; j < m; ++j) {
		const int32_t i = (j + m - 1) % m;
		const Pointf e = corners[i] - corners[j];
		const Pointf mid = (corners[i] + corners[j]) * 0.5f;
		// The spin and movement branches of drawOriented give w x h = -N, so this cross product
		// points into the box and the test again picks sides seen from within. For them an eye
		// inside the box gets all six faces, the full 24 corners.
		if (MOR::Dot(eye - mid, MOR::Cross(normal, e)) > 0) {
			out[n++] = corners[i] + H;
			out[n++] = corners[j] + H;
			out[n++] = corners[j] - H;
			out[n++] = corners[i] - H;
		}
	}
	// Space is taken for the whole box at once; when the writer has none left, the particle is
	// dropped rather than cut off partway.
	ParticleDecalVertex* vertices = writer.Reserve<ParticleDecalVertex>(n);
	if (!vertices)
		return;
	for (int32_t i = 0; i < n; ++i) {
		ParticleDecalVertex& v = vertices[i];
		v = common;
		v.m_pos[0] = QuantiseParticleAxis(out[i].x, params.m_centre[0], params.m_scale[0]);
		v.m_pos[1] = QuantiseParticleAxis(out[i].y, params.m_centre[1], params.m_scale[1]);
		v.m_pos[2] = QuantiseParticleAxis(out[i].z, params.m_centre[2], params.m_scale[2]);
	}
}

} // namespace

// The emitter's state starts with a float, the distortion ParWriteConstants reads, followed
// directly by the settings pointer. At offset 4 that pointer is not aligned for a 64-bit load,
// hence the memcpy.
const EmitterRenderSettings* ParticleRenderObj::ParRenderOp::GetSettings() const
{
	if (!m_emitterState)
		return nullptr;
	const EmitterRenderSettings* settings = nullptr;
	std::memcpy(&settings, static_cast<const uint8_t*>(m_emitterState) + sizeof(float), sizeof settings);
	return settings;
}

// Prepares a table of the emitters, the quantisation box and the camera in the particles' space,
// then passes each visible slot of this op's group to the facing batch, the oriented quads or the
// decal boxes. With sort entries their order is the drawing order; without them, or with a count
// of 0, it is slot order. The early returns leave the op's stored values as they were.
void ParticleRenderObj::ParRenderOp::GenerateVertices(const Particles::Matrix4& emitter, const MOR::KeyDist* sort,
												 int32_t sortCount, ParticleVertexWriter& quads,
												 ParticleVertexWriter& decals, const uint8_t* visible,
												 size_t visibleBytes)
{
	ParticleRenderObj& object = *m_owner;
	const size_t n = object.m_slotFlags.size();
	if (n == 0 || (GetBillboardCapacity() <= 0 && GetDecalCapacity() <= 0))
		return;
	const EmitterRenderSettings* opSettings = GetSettings();
	if (!opSettings)
		return;
	const ParticleSystemDef& def = *object.m_def;

	// Emitter table.
	const bool trim = TrimParticles.m_value != 0;
	// Indexed by the particles' m_emitter, which is the behaviour's place in the definition.
	// Entries point into the settings' own outline arrays, so those must not change during this
	// call.
	std::vector<ParEmitterEntry> table(def.m_behaviors.size());
	for (size_t i = 0; i < table.size(); ++i) {
		const EmitterRenderSettings* s = def.m_behaviors[i]->GetRenderSettings();
		ParEmitterEntry& e = table[i];
		e.settings = s;
		if (!s)
			continue;
		// Frame counts below 1 are taken as 1, which keeps the division valid and makes the cell
		// the whole texture.
		e.cellWidth = 1.0f / float(std::max(s->m_framesX, 1));
		e.cellHeight = 1.0f / float(std::max(s->m_framesY, 1));
		if (trim && !s->m_outlinePoints.empty()) {
			e.outline = s->m_outlinePoints.data();
			e.pointFloats = int32_t(s->m_outlinePoints.size());
			e.starts = &s->m_outlineStarts;
		}
		e.decalDepth = s->m_decalDepth;
		e.decalGroup = s->m_decalGroup;
		e.decal = s->m_geometry == Particles::kGeometryDecal;
		if (ParTextureOf(s->m_texture)) {
			e.framesX = uint8_t(std::clamp(s->m_framesX, 0, 255));
			e.framesY = uint8_t(std::clamp(s->m_framesY, 0, 255));
		}
	}

	// Group box and scale.
	const bool worldSpace = (opSettings->m_renderFlags & Particles::kRenderWorldSpace) != 0;
	const float objectScale = (object.m_flags & ParticleSystemDef::kScale) ? object.m_transform.m_scale : 1.0f;
	// Bounds and largest size are kept per space: entry 1 for world-space groups, entry 0 for
	// those in the emitter's own space.
	const int g = worldSpace ? 1 : 0;
	const float* box = object.m_groupBounds[g];
	const float groupSize = object.m_groupMaxSize[g];
	// World-space ops are drawn with an identity world matrix, so the object's scale has to go
	// into the vertices here. For the others the world matrix of ParWriteConstants brings it in,
	// and applying it here too would scale twice.
	const float k = worldSpace ? objectScale : 1.0f;
	m_maxSize = groupSize * objectScale;

	ParticleQuadParams params;
	for (int a = 0; a < 3; ++a) {
		const double lo = box[a], hi = box[a + 3];
		const double c = lo / 2 + hi / 2;
		// Positions are stored as 16-bit steps from the box's centre. For an axis from -10 to 30,
		// c is 10, e is 20 and the scale 1638.35, so 30 is stored as 32767. The minimum of 5 keeps
		// a flat or empty box from dividing by 0.
		const double e = std::max(5.0, hi - c);
		m_centre[a] = float(c);
		m_halfExtent[a] = float(e);
		params.m_centre[a] = float(c);
		params.m_scale[a] = float(32767.0 / e);
	}

	// Camera.
	const ParCamera camera = ParCameraOf(object);
	const MOR::Matrix4& V = camera.view;
	Pointf R{V.m[0][0], V.m[0][1], V.m[0][2]};
	Pointf U{V.m[1][0], V.m[1][1], V.m[1][2]};
	const Pointf Z{V.m[2][0], V.m[2][1], V.m[2][2]};
	Pointf A0 = -Z;
	const Pointf t{V.m[0][3], V.m[1][3], V.m[2][3]};
	// The view maps a point p to its rotation plus t, and the eye is the point that lands on 0;
	// with unit, perpendicular rows that is minus the transposed rotation of t. With t = (0,0,-50)
	// and Z = (0,0,1) the eye is at (0,0,50).
	Pointf C = -(R * t.x + U * t.y + Z * t.z);

	MOR::Matrix4 E;
	std::memcpy(E.m, emitter, sizeof E.m);
	// Projected size of the group box.
	{
		float xmin = 3.4028235e38f, ymin = 3.4028235e38f, xmax = -3.4028235e38f, ymax = -3.4028235e38f;
		const MOR::Matrix4& P = camera.viewProjection;
		for (int corner = 0; corner < 8; ++corner) {
			// The three bits of corner choose the low or high bound per axis. Local boxes are
			// taken to world space first, as the view-projection expects.
			Pointf q{box[(corner & 1) ? 3 : 0], box[(corner & 2) ? 4 : 1], box[(corner & 4) ? 5 : 2]};
			if (!worldSpace)
				q = ParTransform(q, E);
			float clip[4];
			for (int r = 0; r < 4; ++r)
				clip[r] = P.m[r][0] * q.x + P.m[r][1] * q.y + P.m[r][2] * q.z + P.m[r][3];
			const float x = clip[0] / clip[3], y = clip[1] / clip[3];
			xmin = std::min(xmin, x), xmax = std::max(xmax, x);
			ymin = std::min(ymin, y), ymax = std::max(ymax, y);
		}
		// Clip space is 2 units wide, hence the half: a box from -0.25 to 0.25 in a viewport of
		// 1920 covers 480 pixels. Record asks for texture levels by this size.
		const float size = std::max(std::max(0.0f, camera.viewport[0]) * (xmax - xmin) * 0.5f,
									std::max(0.0f, camera.viewport[1]) * (ymax - ymin) * 0.5f);
		// Converting a float of 2^31 or more to int32_t is undefined, so such sizes become
		// INT32_MAX; negative sizes and NaN become 0.
		m_pixelSize = size >= 0 && size < 2147483520.0f ? int32_t(size) : (size >= 0 ? INT32_MAX : 0);
	}
	if (!worldSpace) {
		MOR::Matrix4 M;
		// Local particles are built in the emitter's space, so the camera is brought there with
		// the inverse matrix. The axes are normalised again because the matrix may scale, and the
		// eye, being a point, takes the translation too. A matrix without an inverse leaves the
		// camera in world space.
		if (MOR::InvertMatrix4x4(&M, E)) {
			R = MOR::Normalize3f(ParRotate(R, M));
			U = MOR::Normalize3f(ParRotate(U, M));
			A0 = MOR::Normalize3f(ParRotate(A0, M));
			C = ParTransform(C, M);
		}
	}
	params.m_viewAxis = A0;
	// Camera-facing quads all turn R and U about the view axis; they are
	// written in batches, flushed before any other quad to keep the order.
	ParticleFacingQuads facing;
	facing.m_right = R;
	facing.m_up = U;
	facing.m_axis = MOR::Normalize3f(A0);
	// These products are the terms of ParTurn that do not depend on the angle; computed once here,
	// they leave just the sine and cosine to vary by quad.
	facing.m_axisXRight = MOR::Cross(facing.m_axis, R);
	facing.m_axisXUp = MOR::Cross(facing.m_axis, U);
	facing.m_axisRight = MOR::Dot(facing.m_axis, R);
	facing.m_axisUp = MOR::Dot(facing.m_axis, U);
	facing.m_scale = k;

	const bool constDirection = (opSettings->m_renderFlags & Particles::kRenderConstDirection) != 0;
	const Pointf constAxis = ParVec(opSettings->m_faceDirection);
	const Particle* particles = object.m_particles.data();
	const uint16_t index = m_index;
	// No emitter byte equals -1, so the first drawn particle fills in entry and facingDraws.
	int32_t lastEmitter = -1;
	const ParEmitterEntry* entry = nullptr;
	// Whether the emitter's camera-facing particles are drawn as facing quads.
	bool facingDraws = false;
	// Stands in for emitter numbers beyond the table: default outline, no decal, group 0.
	static const ParEmitterEntry kNoEntry;

	// The batch's count stays in a register between flushes.
	int32_t facingCount = 0;
	// Also runs with nothing gathered, at the end of the walk and before an oriented quad, so
	// WriteFacingQuads has to accept a count of 0.
	const auto writeFacing = [&] {
		facing.m_count = facingCount;
		facingCount = 0;
		quads.WriteFacingQuads(facing, params);
	};

	// Oriented quads and decal boxes.
	const auto drawOriented = [&](const Particle& p, float width, float height, const float* outline, int32_t floats,
								  uint32_t o) {
		const Pointf D = MOR::DecodeOctahedralNormal(p.m_normal);
		Pointf a;
		if (constDirection)
			a = constAxis;
		else if (o == kParFacesDirection)
			a = D;
		Pointf w, h, N;
		// An axis too short to give a direction counts as none. A zero constant direction
		// therefore falls through to the particle's own orientation instead of producing a
		// degenerate quad.
		if (MOR::Len2(a) > 0.001f) {
			a = MOR::Normalize3f(a);
			h = a;
			// The quad stands along a and turns about it towards the camera. When a is almost
			// parallel to the view axis the cross product has no usable length, so the camera's up
			// vector takes its place.
			w = 1 - std::fabs(MOR::Dot(a, A0)) > 0.001f ? MOR::Normalize3f(MOR::Cross(a, A0)) : U;
			N = D;
		} else if (o & kParAlongMovement) {
			const Particles::UnpackedVec3 velocity(p.m_velocity);
			const Pointf vel = ParVec(velocity.v);
			// Below a speed of 0.1 (squared, 0.01) the velocity gives no reliable direction and
			// the particle's normal is used instead.
			const Pointf m = MOR::Len2(vel) < 0.01f ? D : MOR::Normalize3f(vel);
			Pointf view = A0;
			float s = MOR::Dot(m, view);
			// Looking nearly along the movement leaves nothing of the view axis across it. A
			// horizontal direction perpendicular to the movement replaces it, or the x axis when
			// the movement is itself almost vertical.
			if (std::fabs(s) > 0.99f) {
				view = std::fabs(m.z) < 0.99f ? MOR::Normalize3f({-m.y, m.x, 0}) : Pointf{1, 0, 0};
				s = MOR::Dot(m, view);
			}
			// Removing the part of view along m leaves the direction closest to the camera that is
			// still perpendicular to the movement, so the quad stretches along m and shows its
			// broad side.
			N = MOR::Normalize3f(view - m * s);
			w = MOR::Normalize3f(MOR::Cross(N, m));
			h = m;
			if (o & kParMovementTurns) {
				const float angle = p.m_angle * kParDegrees;
				const float c = std::cos(angle), sn = std::sin(angle);
				const Pointf axis = MOR::Normalize3f(N);
				w = ParTurn(w, axis, c, sn);
				h = ParTurn(h, axis, c, sn);
			}
		} else {
			// Any vector across D can start the spin; this one is horizontal. Near the z axis it
			// would shrink towards 0, so x is used there.
			w = std::fabs(D.z) < 0.99f ? MOR::Normalize3f({-D.y, D.x, 0}) : Pointf{1, 0, 0};
			h = MOR::Cross(w, D);
			const float angle = p.m_angle * kParDegrees;
			const float c = std::cos(angle), sn = std::sin(angle);
			const Pointf axis = MOR::Normalize3f(D);
			w = ParTurn(w, axis, c, sn);
			h = ParTurn(h, axis, c, sn);
			N = D;
		}
		w = w * (width * k);
		h = h * (height * k);
		// Decals go to their own writer, so the order of the billboard quads is not affected and
		// the facing batch can stay open.
		if (entry->decal) {
			ParticleQuadParams cell = params;
			cell.m_cellWidth = entry->cellWidth;
			cell.m_cellHeight = entry->cellHeight;
			ParWriteDecalBox(decals, p, *entry, N, w, h, outline, floats, cell, C, k, groupSize);
		} else {
			writeFacing();
			quads.WriteOutline(p, N, w, h, outline, floats, params);
		}
	};

	// Holds the parameters' initial cell until takeCells meets an emitter that is in the table.
	float cellWidth = params.m_cellWidth, cellHeight = params.m_cellHeight;
	// The widest writer, which alone reads the batch's columns, and its run reader.
	const bool runs = ParticleVerticesUseAvx512();
	// Per slot, kept inline in the loops: most particles face the camera.
	const auto drawVisible = [&](const Particle& p) __attribute__((always_inline)) {
		if (uint16_t(uint8_t(p.m_renderGroup)) != index)
			return;
		const float width = ParWiden(p.m_size[0]), height = ParWiden(p.m_size[1]);
		// Sizes of 0.003 by 0.003 (9e-6) are dropped. The comparison is false for NaN, which is
		// therefore drawn; the run reader's test has to keep the same outcome.
		if (width * height < 1e-5f)
			return;
		const int32_t emitterIndex = uint8_t(p.m_emitter);
		if (emitterIndex != lastEmitter) {
			lastEmitter = emitterIndex;
			entry = size_t(emitterIndex) < table.size() ? &table[size_t(emitterIndex)] : &kNoEntry;
			// The op keeps the group of the last emitter it looked up here, and Record makes the
			// stencil reference from it.
			m_decalGroup = entry->decalGroup;
			facingDraws = !constDirection && !entry->decal;
		}
		const uint32_t o = p.m_flags & kParOrientation;
		if (o == 0 && facingDraws) {
			// Camera-facing.
			const int32_t i = facingCount++;
			facing.m_particles[i] = &p;
			facing.m_outlines[i] = entry->outline ? ParTrimmedOutlineOf(*entry, p) : kParDefaultOutline;
			facing.m_cellWidth[i] = cellWidth;
			facing.m_cellHeight[i] = cellHeight;
			facing.m_width[i] = width;
			facing.m_height[i] = height;
			facing.m_angle[i] = p.m_angle;
			if (runs)
				ParCopyFacingColumns(facing, i, p);
			if (facingCount == ParticleFacingQuads::kCapacity)
				writeFacing();
			return;
		}
		// Camera-facing decals draw nothing.
		if (o == 0 && !constDirection)
			return;
		int32_t floats;
		const float* outline = ParOutlineOf(*entry, p, floats);
		// A flush inside drawOriented also receives these parameters; that is harmless to the
		// gathered facing quads, as each of them carries its own cell size.
		params.m_cellWidth = cellWidth;
		params.m_cellHeight = cellHeight;
		drawOriented(p, width, height, outline, floats, o);
	};
	const auto draw = [&](size_t slot) __attribute__((always_inline)) {
		// Slot numbers from the sort entries are checked against both the slot count and the
		// length of the visibility bits; those outside are skipped.
		if (slot < n && slot / 8 < visibleBytes && (visible[slot / 8] & (1u << (slot % 8))))
			drawVisible(particles[slot]);
	};

	// The cell size is the emitter's, carried over slots of an emitter that
	// has none.
	int32_t cellsEmitter = -1;
	// Called for slots whether visible or not, before drawing, so the cell size follows the slot
	// order rather than the drawn particles.
	const auto takeCells = [&](const Particle& p) __attribute__((always_inline)) {
		const int32_t e = uint8_t(p.m_emitter);
		if (e == cellsEmitter)
			return;
		cellsEmitter = e;
		if (size_t(e) < table.size()) {
			cellWidth = table[size_t(e)].cellWidth;
			cellHeight = table[size_t(e)].cellHeight;
		}
	};

	if (sort && sortCount > 0) {
		for (int32_t i = 0; i < sortCount; ++i) {
			int32_t slot;
			// The sort key's tiebreak field carries the slot number as raw bits; negative values
			// mark entries without a slot.
			std::memcpy(&slot, &sort[i].tiebreak, sizeof slot);
			if (slot >= 0) {
				if (size_t(slot) < n)
					takeCells(particles[slot]);
				draw(size_t(slot));
			}
		}
		writeFacing();
		return;
	}
	for (size_t byte = 0; byte * 8 < n && byte < visibleBytes; ++byte) {
		const uint32_t bits = visible[byte];
		// facingDraws becomes true only after entry is set, so the dereference is valid. Equal
		// emitters mean the current cell size belongs to the run. The last two tests make sure
		// sixteen whole records and two bytes of visibility bits exist, as the reader loads them
		// all.
		if (runs && facingDraws && !entry->outline && lastEmitter == cellsEmitter && byte * 8 + 16 <= n &&
			byte + 2 <= visibleBytes) {
			// The slots of the run's emitter leave the cells and the entry as
			// they are. A run goes into a batch whole: a batch written a
			// little early writes the same quads.
			if (facingCount > ParticleFacingQuads::kCapacity - 16)
				writeFacing();
			int32_t at = facingCount;
			if (ParTakeFacingRun(particles + byte * 8, bits | uint32_t(visible[byte + 1]) << 8, lastEmitter, index,
								 facing, at, kParDefaultOutline, cellWidth, cellHeight)) {
				facingCount = at;
				if (facingCount == ParticleFacingQuads::kCapacity)
					writeFacing();
				// The run used two bytes of visibility: from byte 4 it covers slots 32 to 47, and
				// with the loop's own step the walk goes on at byte 6.
				++byte;
				continue;
			}
		}
		if (!bits)
			continue;
		const size_t end = std::min(n, byte * 8 + 8);
		for (size_t slot = byte * 8; slot < end; ++slot) {
			const Particle& p = particles[slot];
			takeCells(p);
			if (bits & (1u << (slot % 8)))
				drawVisible(p);
		}
	}
	writeFacing();
}

// --- Drawing ---------------------------------------------------------------------------------

void ParticleRenderObj::ParRenderOp::Record(TGraphicsPass* pass)
{
	// Texture levels are requested before the pass is checked, so a call with a null pass still
	// drives streaming. The requested size comes from the last GenerateVertices.
	const EmitterRenderSettings* settings = GetSettings();
	MOR::RCPtr<GFXResource> textures[2];
	if (settings) {
		const float priority = float(ParticlesStreamingPriority.m_value) * 0.0001f;
		const MOR::TResourceReference<>* references[2] = {&settings->m_texture, &settings->m_normalMap};
		for (int i = 0; i < 2; ++i)
			if (TTexture* texture = ParTextureOf(*references[i])) {
				texture->RequestLevels(uint32_t(std::max(m_pixelSize, 0)), priority);
				textures[i] = texture->GetGPUTexture();
			}
	}
	if (!pass)
		return;
	// The three views are the colour texture, an empty one and the normal map. Textures that are
	// not loaded leave their view empty, but the table keeps its length.
	const TTextureViewDesc views[3] = {
		TTextureViewDesc(textures[0], MOR::fmt_invalid, 0, 0xFFFF, 0, 0xFFFF),
		TTextureViewDesc(nullptr, MOR::fmt_invalid, 0, 0xFFFF, 0, 0xFFFF),
		TTextureViewDesc(textures[1], MOR::fmt_invalid, 0, 0xFFFF, 0, 0xFFFF),
	};
	pass->SetTable(2, 2, pass->AddShaderResourceViews(views, 3));
	// Doubling keeps bit 0 of the reference clear: decal group 3 gives 6. The result wraps at 8
	// bits.
	const uint8_t stencil = uint8_t((m_decalGroup * 2) & 0xFF);
	pass->SetStencilRef(stencil, stencil);
}

namespace {

// Appends floats and integers to a constant block.
struct ParConstantWriter {
	// When null, nothing is stored but the position still advances, so measuring and writing run
	// the same code and cannot disagree on the size.
	uint8_t* out;
	uint32_t at = 0;

	void F(float v)
	{
		if (out)
			std::memcpy(out + at, &v, 4);
		at += 4;
	}
	void I(int32_t v)
	{
		if (out)
			std::memcpy(out + at, &v, 4);
		at += 4;
	}
	void Pad16()
	{
		// From position 200 it adds two zeros and stops at 208.
		while (at % 16)
			F(0);
	}
};

// The block of WriteConstants; out null only measures.
uint32_t ParWriteConstants(const ParticleRenderObj::ParRenderOp& op, uint64_t bits, const TSceneDescr* scene,
						   uint8_t* out)
{
	// The values must come in the order the shader declares them, and which blocks are present
	// depends on bits alone. Scene, object and engine change values, never the length, which lets
	// GetObjectParamsSize measure without a scene.
	const EmitterRenderSettings* settings = op.GetSettings();
	static const EmitterRenderSettings kDefaults;
	const EmitterRenderSettings& s = settings ? *settings : kDefaults;
	const ParticleRenderObj* object = op.m_owner;
	const bool scales = object && (object->m_flags & ParticleSystemDef::kScale);
	ParConstantWriter w{out};

	MOR::Matrix4 world = MOR::Matrix4::Identity();
	// World-space particles already have world positions, so their matrix stays identity. The
	// others get the object's transform, told through the argument whether the definition's scale
	// flag is set.
	if (object && !(s.m_renderFlags & Particles::kRenderWorldSpace))
		world = object->m_transform.ToMatrix(!scales);
	for (int r = 0; r < 3; ++r)
		for (int c = 0; c < 4; ++c)
			w.F(world.m[r][c]);
	MOR::Matrix4 vp = MOR::Matrix4::Identity();
	if (scene && !(object && object->m_uiObject))
		MOR::Matrix4x4Product(vp, scene->camera.m_projection, scene->camera.m_view);
	MOR::Matrix4 clip;
	MOR::Matrix4x4Product(clip, vp, world);
	for (int r = 0; r < 4; ++r)
		for (int c = 0; c < 4; ++c)
			w.F(clip.m[r][c]);
	// Colour channels count in hundredths: the default of 0x64 is 100 and gives 1.0, and larger
	// bytes brighten. Alpha is divided by 255 instead, so 0xFF is 1.0.
	const uint32_t color = object ? object->m_color : 0xFF646464u;
	w.F(float(color & 0xFF) / 100.0f);
	w.F(float(color >> 8 & 0xFF) / 100.0f);
	w.F(float(color >> 16 & 0xFF) / 100.0f);
	w.F(float(color >> 24) / 255.0f);
	// The factor is 1/32767, the reverse of the scale in GenerateVertices: times a stored 16-bit
	// coordinate, plus the centre written below, it gives the position back.
	for (int a = 0; a < 3; ++a)
		w.F(op.m_halfExtent[a] * 3.0518509e-05f);
	w.F(float(s.m_selfIllum) * 0.01f);
	for (int a = 0; a < 3; ++a)
		w.F(op.m_centre[a]);
	w.F(float(s.m_alphaTest) / 255.0f);

	const float k = scales && object ? object->m_transform.m_scale : 1.0f;
	if (bits & 0x11108) {
		const RenderEngine* engine = g_RenderEngine.load(std::memory_order_acquire);
		const float width = engine ? float(std::max(engine->m_renderWidth, 1)) : 1.0f;
		const float height = engine ? float(std::max(engine->m_renderHeight, 1)) : 1.0f;
		w.F(1.0f / width);
		w.F(1.0f / height);
		if (bits & kParShaderDecal) {
			const TCamera* camera = scene ? &scene->camera : nullptr;
			const float fovX = camera ? camera->m_fovX : 0, fovY = camera ? camera->m_fovY : 0;
			const float z = camera ? camera->m_near : 1.0f;
			// The width of one pixel on the near plane: a field of view of 90 degrees, near
			// distance 1 and width 1000 give 0.002. Without a scene the angle is 0 and so is the
			// result.
			w.F(2 * std::tan(fovX / 2) * z / width);
			w.F(2 * std::tan(fovY / 2) * z / height);
		}
	}
	// Taken when bit 0x10 is set and both 0x100 and 0x800 are clear. Largest size and depth offset
	// appear in either branch, but at different positions.
	if ((bits & 0x910) == 0x10) {
		w.F(float(s.m_matRoughness) * 0.01f);
		w.F(float(s.m_matMetallic) * 0.01f);
		w.I(op.m_litWord);
		w.F(op.m_maxSize);
		w.F(s.m_depthOffset);
		w.F(s.m_lightSoftness * 0.001f);
	} else {
		w.F(op.m_maxSize);
		w.F(s.m_depthOffset);
	}
	if ((bits & 0x410) == 0x410) {
		w.F(float(s.m_flowSpeed) / 1000.0f * float(object ? object->m_simTime : 0));
		w.F(float(s.m_flowScale) / 1000.0f);
	}
	if (bits & kParShaderSoft) {
		// The curves are read as four-component vectors, which must start on a 16-byte boundary in
		// a constant block. Each curve gives the second number of its four points.
		w.Pad16();
		for (const Particles::PackedCurve4* curve :
			 {&s.m_farSoftnessCurve, &s.m_nearSoftnessCurve, &s.m_viewAngleSoftnessCurve})
			for (int i = 0; i < 4; ++i)
				w.F(curve->m_points[i][1]);
		// Stored as a reciprocal, so a softness of 50 gives 2.0; 0 stays 0 instead of dividing by
		// zero.
		w.F(s.m_farSoftness ? 100.0f / float(s.m_farSoftness) : 0.0f);
		w.F(s.m_nearSoftness ? 100.0f / float(s.m_nearSoftness) : 0.0f);
	}
	if (bits & kParShaderVolumeVisibility)
		w.I(((s.m_renderFlags & Particles::kRenderInterior) ? 1 : 0) +
			2 * ((s.m_renderFlags & Particles::kRenderExterior) ? 1 : 0));
	if (bits & kParShaderViewOpacity)
		w.F(float(s.m_viewDependentOpacity) * 0.01f);
	if (bits & 0x900) {
		float distortion = 0;
		// The distortion is the leading float of the emitter's state, read live at each write; an
		// op without state writes 0.
		if (op.m_emitterState)
			std::memcpy(&distortion, op.m_emitterState, sizeof distortion);
		w.F(distortion);
	}
	if (bits & kParShaderDecal)
		w.F(s.m_decalDepth * k != 0 ? 1.0f / (k * s.m_decalDepth) : 0.0f);
	return w.at;
}

} // namespace

uint32_t ParticleRenderObj::ParRenderOp::WriteConstants(ProgramHandle* program, const TSceneDescr* scene, uint8_t* out)
{
	const uint64_t bits = program ? program->key.flags[0] : m_options[0];
	return ParWriteConstants(*this, bits, scene, out);
}

// Measures by running the writer without output, for the program's flags or, without a program,
// the op's own. The base class's size is the lower bound.
uint32_t ParticleRenderObj::ParRenderOp::GetObjectParamsSize(ProgramHandle* program) const
{
	const uint64_t bits = program ? program->key.flags[0] : m_options[0];
	return std::max(IRenderOp::GetObjectParamsSize(program), ParWriteConstants(*this, bits, nullptr, nullptr));
}

// The quads share an index buffer of six indices per four vertices, so a draw needs just a count
// and a base vertex. A first quad of -1 means the op got none, and the counts are cleared so that
// nothing is drawn.
void ParticleRenderObj::ParRenderOp::PrepareDraw(DrawGeometry& geometry)
{
	const bool decal = (m_options[0] & kParShaderDecal) != 0;
	geometry.vertexBuffers[0] = decal ? GetDecalBuffer() : GetBillboardBuffer();
	geometry.vertexStrides[0] = decal ? uint32_t(sizeof(ParticleDecalVertex)) : uint32_t(sizeof(ParticleQuadVertex));
	geometry.vertexOffsets[0] = 0;
	geometry.indexBuffer = GetQuadIndexBuffer();
	geometry.startIndex = 0;
	if (m_firstQuad == -1) {
		geometry.vertexCount = 0;
		geometry.indexCount = 0;
		geometry.baseVertex = 0;
		return;
	}
	// One draw reaches as many quads as the index buffer holds; EndDraw
	// draws the rest.
	const int32_t quads = std::min(m_quadCount, GetQuadIndexCapacity());
	geometry.vertexCount = uint32_t(quads) * 4;
	geometry.indexCount = uint32_t(quads) * 6;
	geometry.baseVertex = uint32_t(m_firstQuad) * 4;
}

// Draws the quads beyond the reach of PrepareDraw's single draw by moving the base vertex. With
// room for 16384 quads and 40000 to draw, the first draw takes 16384 and this loop 16384 and then
// 7232. A reach of 0 has to return early, since the loop would not advance.
void ParticleRenderObj::ParRenderOp::EndDraw(ProgramHandle*, TGraphicsPass* pass, TRenderQueue*)
{
	const int32_t reach = GetQuadIndexCapacity();
	if (!pass || m_firstQuad == -1 || reach <= 0)
		return;
	for (int32_t done = reach; done < m_quadCount; done += reach) {
		const int32_t quads = std::min(reach, m_quadCount - done);
		pass->DrawIndexed(uint32_t(quads) * 6, 0, (m_firstQuad + done) * 4, 1, 0);
	}
}

// --- Creation --------------------------------------------------------------------------------

void GetParticleShaderVariant(const ParticleSystemDef& def, const EmitterRenderSettings& settings,
							  uint64_t (&options)[2])
{
	ParticleShaderContext context;
	// A texture that is not loaded leaves the context's default, so the variant depends on what is
	// resolved when this runs.
	if (TTexture* texture = ParTextureOf(settings.m_texture))
		context.singleChannelTexture = MOR::GetDataFormatInfo(texture->GetInfo().Format).m_channels == 1;
	const RenderEngine* engine = g_RenderEngine.load(std::memory_order_acquire);
	context.shadows = engine && engine->m_shadowsEnabled;
	context.postLighting = (def.m_flags & ParticleSystemDef::kPostLighting) != 0;
	uint32_t word = GetParticleShaderFlags(settings, context);
	// The normal map counts only when it resolves.
	if ((word & kParShaderNormalMap) && !ParTextureOf(settings.m_normalMap))
		word &= ~kParShaderNormalMap;
	options[0] = word;
	options[1] = 0;
}

// Returns null when there is no engine or shader cache. UI objects need a key of their own, with
// their target format and no depth test or write.
ProgramHandle* FindParticleProgram(const uint64_t (&options)[2], bool uiObject)
{
	const RenderEngine* engine = g_RenderEngine.load(std::memory_order_acquire);
	if (!engine || !engine->m_shaderCache)
		return nullptr;
	ProgramKey key;
	key.flags[0] = options[0];
	key.flags[1] = options[1];
	key.defines = GetParticleShaderDefines();
	key.name = g_ParticleShaderName;
	if (!uiObject)
		return engine->m_shaderCache->GetProgram(key, NeutralRenderStateKey());
	// The UI target's format as UIL.fx declares it.
	RenderStateKey ui;
	ui.targetFormat = MOR::fmt_unorm8_bgra;
	ui.depthTest = 0;
	ui.depthWrite = 0;
	return engine->m_shaderCache->GetProgram(key, ui);
}

// Returns 1 with the ops made, or 2 with ops null when the definition has none or the allocation
// fails. The ops must be released by DestroyParticleRenderOps, as they sit behind a count header
// in a pool block.
int CreateParticleRenderOps(ParticleRenderObj& object, ParticleRenderObj::ParRenderOp*& ops)
{
	using Op = ParticleRenderObj::ParRenderOp;
	ops = nullptr;
	const ParticleSystemDef& def = *object.m_def;
	const size_t n = def.m_renderOpCount;
	if (n == 0)
		return 2;
	void* block = MOR::ObjectPoolAlloc(kParOpsHeader + n * sizeof(Op), 8);
	if (!block)
		return 2;
	std::memcpy(block, &n, sizeof n);
	Op* array = reinterpret_cast<Op*>(static_cast<uint8_t*>(block) + kParOpsHeader);
	// All ops are constructed before any is filled in; the memory from the pool is raw, and the
	// destroyer runs the matching destructors.
	for (size_t i = 0; i < n; ++i)
		new (&array[i]) Op();

	const RenderEngine* engine = g_RenderEngine.load(std::memory_order_acquire);
	const bool motionVectors = engine && engine->m_upscaler;
	for (size_t i = 0; i < n; ++i) {
		Op& op = array[i];
		op.m_owner = &object;
		op.m_index = uint16_t(i);
		const Particles::Behavior* chosen = nullptr;
		for (const Particles::Behavior* behavior : def.m_behaviors) {
			if (behavior->m_renderGroup != int32_t(i))
				continue;
			// Behaviours without render state for this instance are passed over. If several of one
			// group have it, the last in the definition's order supplies the state and the
			// settings.
			if (const void* state = behavior->GetInstanceRenderData(object)) {
				op.m_emitterState = state;
				chosen = behavior;
				if (const EmitterRenderSettings* s = behavior->GetRenderSettings())
					op.m_distanceBias = float(s->m_drawingOrder) * 0.25f;
			}
		}
		const EmitterRenderSettings* settings = chosen ? chosen->GetRenderSettings() : nullptr;
		if (settings)
			GetParticleShaderVariant(def, *settings, op.m_options);
		// Has to come before the program lookup, because the options are part of the program's
		// key.
		if (motionVectors)
			op.m_options[0] |= kParShaderUpscaler;
		op.m_drawKey = FindParticleProgram(op.m_options, object.m_uiObject);
	}
	ops = array;
	return 1;
}

// Reads the count stored just in front of the array, so the pointer must be the one
// CreateParticleRenderOps returned; null counts as no ops.
size_t ParticleRenderOpCount(const ParticleRenderObj::ParRenderOp* ops)
{
	if (!ops)
		return 0;
	size_t n;
	std::memcpy(&n, reinterpret_cast<const uint8_t*>(ops) - kParOpsHeader, sizeof n);
	return n;
}

// Accepts null. The block handed back to the pool starts at the header, not at the first op.
void DestroyParticleRenderOps(ParticleRenderObj::ParRenderOp* ops)
{
	if (!ops)
		return;
	const size_t n = ParticleRenderOpCount(ops);
	for (size_t i = 0; i < n; ++i)
		ops[i].~ParRenderOp();
	MOR::ObjectPoolFree(reinterpret_cast<uint8_t*>(ops) - kParOpsHeader);
}

} // namespace BT
