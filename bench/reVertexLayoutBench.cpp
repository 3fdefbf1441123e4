// Vertex layouts. ConvertVertices of 1M mesh vertices, 68 bytes unpacked to
// 32 packed and back, against a loop written by hand for that one layout
// pair, in the same run. And the registry's answers to "which canonical
// layout?" and "how do these two match?" from its maps, against working them
// out again: hashing and comparing two layouts, and the match algorithm with
// the hash and lookup of its result.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "BT/resources/reVertexLayout.h"
#include "MOR/images/crDataFormat.h"

namespace {

// 1,048,576 vertices, which makes 68 MiB of UnpackedVertex data and 32 MiB of PackedVertex data
// for each conversion.
constexpr uint32_t kMeshVertices = 1 << 20;

// ConvertVertices reads and writes these records as raw bytes, so the member order must agree with
// the registry's unpacked layout. 14 floats take 56 bytes and the three byte quads 12, giving 68;
// the assert below checks the size only, not the offsets.
struct UnpackedVertex {
	float binormal[3], normal[3], pos[3], tangent[3], tc1[2];
	uint8_t bi[4], bw[4], color[4];
};
static_assert(sizeof(UnpackedVertex) == 68);

// The normal is not stored. sign keeps which side of the tangent-binormal plane it lies on, and
// unpacking rebuilds it from their cross product. The pads bring pos to 8 bytes and binormal to 4.
// As with UnpackedVertex, the order must agree with the registry's layout.
struct PackedVertex {
	int16_t pos[3];
	uint8_t pad0[2], bi[4], bw[4], color[4];
	int16_t tc1[2];
	uint8_t binormal[3], pad1, tangent[3], sign;
};
static_assert(sizeof(PackedVertex) == 32);

struct MeshLayouts {
	const BT::VertexLayout* unpacked;
	const BT::VertexLayout* packed;
	BT::VertexQuantization q;
};

// Built once on the first call and kept for the life of the program. The benchmarks call it ahead
// of their loops, so the registry work is not timed.
const MeshLayouts& MeshVertexLayouts()
{
	static const MeshLayouts layouts = [] {
		// The two arrays run in parallel: entry i of names belongs to entry i of formats. A new
		// attribute needs an entry in both and a larger count in the three places that say 8.
		const char* const names[] = {"pos", "normal", "tangent", "binormal", "tc1", "bw", "bi", "color"};
		const uint32_t formats[] = {MOR::fmt_float32_c3, MOR::fmt_float32_c3, MOR::fmt_float32_c3,
									MOR::fmt_float32_c3, MOR::fmt_float32_c2, MOR::fmt_unorm8_c4,
									MOR::fmt_uint8_c4,   MOR::fmt_unorm8_bgra};
		BT::VertexAttr attrs[8];
		for (int i = 0; i < 8; ++i) {
			attrs[i].name = MOR::StrID(names[i]);
			attrs[i].format = formats[i];
		}
		BT::VertexLayoutRegistry& registry = BT::GetVertexLayoutRegistry();
		MeshLayouts l;
		l.packed = registry.GetVariant(BT::VertexLayout(MOR::StrID(), attrs, 8), BT::kVertexPacked);
		l.unpacked = registry.GetVariant(*l.packed, BT::kVertexUnpacked);
		for (int axis = 0; axis < 3; ++axis) {
			// These values keep the test positions inside int16: the largest, z = 554 * 0.03 =
			// 16.62, packs to 1662 - 5 = 1657, and 0 packs to -5, so negative values are covered
			// too.
			l.q.scale[axis] = 100;
			l.q.offset[axis] = -5;
		}
		return l;
	}();
	return layouts;
}

std::vector<UnpackedVertex> MakeMeshVertices()
{
	std::vector<UnpackedVertex> v(kMeshVertices);
	for (uint32_t i = 0; i < kMeshVertices; ++i) {
		// Angles from 0 to 6.282 radians, just short of a full turn, so the tangents point in all
		// directions of the xy plane.
		const float a = float(i % 6283) * 0.001f;
		UnpackedVertex& x = v[i];
		// The normal is exactly tangent x binormal: (cos, sin, 0) x (0, 0, 1) = (sin, -cos, 0).
		// Every vertex therefore has the same handedness and packs with sign 255.
		const float t[3] = {std::cos(a), std::sin(a), 0}, b[3] = {0, 0, 1}, n[3] = {std::sin(a), -std::cos(a), 0};
		memcpy(x.tangent, t, sizeof t);
		memcpy(x.binormal, b, sizeof b);
		memcpy(x.normal, n, sizeof n);
		const float p[3] = {float(i % 1000) * 0.01f, float(i % 777) * 0.02f, float(i % 555) * 0.03f};
		memcpy(x.pos, p, sizeof p);
		x.tc1[0] = float(i % 4096) / 4096.0f;
		x.tc1[1] = 1.0f - x.tc1[0];
		for (int k = 0; k < 4; ++k) {
			x.bi[k] = uint8_t(i + k);
			x.bw[k] = uint8_t(i * 3 + k);
			x.color[k] = uint8_t(i * 7 + k);
		}
	}
	return v;
}

// The hand-written conversions: the same arithmetic, fixed offsets.
inline int32_t FloorByHand(float x)
{
	// The cast drops the fraction towards zero, which is one too high for negative fractions: -4.5
	// becomes -4, and since -4 > -4.5 the next line takes off 1 to give -5. x must fit in int32.
	const int32_t i = int32_t(x);
	return i - (float(i) > x ? 1 : 0);
}

void PackByHand(const UnpackedVertex* in, PackedVertex* out, uint32_t count, const BT::VertexQuantization& q)
{
	for (uint32_t i = 0; i < count; ++i) {
		const UnpackedVertex& u = in[i];
		PackedVertex& p = out[i];
		for (int k = 0; k < 3; ++k) {
			// Adding 0.5 before the floor rounds to the nearest integer. A position of 0 gives 0 *
			// 100 - 5 + 0.5 = -4.5, which floors to -5, the exact stored value.
			p.pos[k] = int16_t(FloorByHand(u.pos[k] * q.scale[k] + q.offset[k] + 0.5f));
			// Maps -1..1 to 0..254 with 0 at 127, so zero survives the round trip exactly. 1 gives
			// 254.5 and floors to 254; 255 is not used.
			p.binormal[k] = uint8_t(FloorByHand(u.binormal[k] * 127.0f + 127.0f + 0.5f));
			p.tangent[k] = uint8_t(FloorByHand(u.tangent[k] * 127.0f + 127.0f + 0.5f));
		}
		// Steps of 1/4000: 1.0 is stored as 4000, and int16 holds coordinates up to about 8.19
		// either way.
		p.tc1[0] = int16_t(FloorByHand(u.tc1[0] * 4000.0f + 0.5f));
		p.tc1[1] = int16_t(FloorByHand(u.tc1[1] * 4000.0f + 0.5f));
		const float* t = u.tangent;
		const float* b = u.binormal;
		float c[3] = {t[1] * b[2] - t[2] * b[1], t[2] * b[0] - t[0] * b[2], t[0] * b[1] - t[1] * b[0]};
		// A tangent and binormal that are nearly parallel give a cross product near zero; it is
		// left as it is, which avoids a division by zero.
		if (std::fabs(c[0]) > 0.0001f || std::fabs(c[1]) > 0.0001f || std::fabs(c[2]) > 0.0001f) {
			const float length = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
			c[0] /= length, c[1] /= length, c[2] /= length;
		}
		// The limit lies slightly below zero so that a dot product of 0, as a zero cross product
		// gives, still counts as positive and stores 255.
		p.sign = c[0] * u.normal[0] + c[1] * u.normal[1] + c[2] * u.normal[2] > -0.00001f ? 255 : 0;
		memcpy(p.bi, u.bi, 4);
		memcpy(p.bw, u.bw, 4);
		// Bytes 0 and 2 trade places: 10, 20, 30, 40 is stored as 30, 20, 10, 40. UnpackByHand
		// makes the same swap, which restores the order.
		p.color[0] = u.color[2], p.color[1] = u.color[1], p.color[2] = u.color[0], p.color[3] = u.color[3];
		p.pad0[0] = p.pad0[1] = p.pad1 = 0;
	}
}

// Inverse of PackByHand up to rounding. It must be given the same q, with no scale of zero, or the
// positions come back wrong.
void UnpackByHand(const PackedVertex* in, UnpackedVertex* out, uint32_t count, const BT::VertexQuantization& q)
{
	for (uint32_t i = 0; i < count; ++i) {
		const PackedVertex& p = in[i];
		UnpackedVertex& u = out[i];
		float t[3], b[3];
		for (int k = 0; k < 3; ++k) {
			// Undoes the steps in reverse order: a stored 995 becomes (995 + 5) / 100 = 10.
			u.pos[k] = (float(p.pos[k]) - q.offset[k]) / q.scale[k];
			t[k] = (float(p.tangent[k]) - 127.0f) / 127.0f;
			b[k] = (float(p.binormal[k]) - 127.0f) / 127.0f;
			u.tangent[k] = t[k];
			u.binormal[k] = b[k];
		}
		// The cross product uses the decoded vectors, whose lengths are slightly off 1 after
		// rounding to bytes, so it has to be normalised before it can serve as the normal.
		float c[3] = {t[1] * b[2] - t[2] * b[1], t[2] * b[0] - t[0] * b[2], t[0] * b[1] - t[1] * b[0]};
		if (std::fabs(c[0]) > 0.0001f || std::fabs(c[1]) > 0.0001f || std::fabs(c[2]) > 0.0001f) {
			const float length = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
			c[0] /= length, c[1] /= length, c[2] /= length;
		}
		// The packer writes only 0 or 255, so any limit between them would separate the two; 0
		// flips the normal and 255 keeps it.
		const float s = p.sign < 127 ? -1.0f : 1.0f;
		u.normal[0] = c[0] * s, u.normal[1] = c[1] * s, u.normal[2] = c[2] * s;
		u.tc1[0] = float(p.tc1[0]) / 4000.0f;
		u.tc1[1] = float(p.tc1[1]) / 4000.0f;
		memcpy(u.bi, p.bi, 4);
		memcpy(u.bw, p.bw, 4);
		u.color[0] = p.color[2], u.color[1] = p.color[1], u.color[2] = p.color[0], u.color[3] = p.color[3];
	}
}

void BM_ConvertVerticesPack(benchmark::State& state)
{
	const MeshLayouts& l = MeshVertexLayouts();
	const std::vector<UnpackedVertex> in = MakeMeshVertices();
	// The vector's elements are zeroed when it is built, so the output memory has been written
	// once before timing starts.
	std::vector<PackedVertex> out(kMeshVertices);
	// ConvertVertices takes the address of each data pointer, so the pointers need variables of
	// their own.
	const uint8_t* src = reinterpret_cast<const uint8_t*>(in.data());
	uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
	for (auto _ : state) {
		BT::GetVertexLayoutRegistry().ConvertVertices(*l.unpacked, &src, *l.packed, &dst, kMeshVertices, l.q);
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * kMeshVertices);
}
BENCHMARK(BM_ConvertVerticesPack)->Unit(benchmark::kMillisecond);

void BM_ConvertVerticesPackByHand(benchmark::State& state)
{
	const MeshLayouts& l = MeshVertexLayouts();
	const std::vector<UnpackedVertex> in = MakeMeshVertices();
	std::vector<PackedVertex> out(kMeshVertices);
	for (auto _ : state) {
		PackByHand(in.data(), out.data(), kMeshVertices, l.q);
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * kMeshVertices);
}
BENCHMARK(BM_ConvertVerticesPackByHand)->Unit(benchmark::kMillisecond);

// Packed by hand rather than by the registry, so both unpack benchmarks read identical input that
// does not depend on ConvertVertices.
std::vector<PackedVertex> PackedMeshVertices()
{
	const std::vector<UnpackedVertex> in = MakeMeshVertices();
	std::vector<PackedVertex> out(kMeshVertices);
	PackByHand(in.data(), out.data(), kMeshVertices, MeshVertexLayouts().q);
	return out;
}

void BM_ConvertVerticesUnpack(benchmark::State& state)
{
	const MeshLayouts& l = MeshVertexLayouts();
	const std::vector<PackedVertex> in = PackedMeshVertices();
	std::vector<UnpackedVertex> out(kMeshVertices);
	const uint8_t* src = reinterpret_cast<const uint8_t*>(in.data());
	uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
	for (auto _ : state) {
		BT::GetVertexLayoutRegistry().ConvertVertices(*l.packed, &src, *l.unpacked, &dst, kMeshVertices, l.q);
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * kMeshVertices);
}
BENCHMARK(BM_ConvertVerticesUnpack)->Unit(benchmark::kMillisecond);

void BM_ConvertVerticesUnpackByHand(benchmark::State& state)
{
	const MeshLayouts& l = MeshVertexLayouts();
	const std::vector<PackedVertex> in = PackedMeshVertices();
	std::vector<UnpackedVertex> out(kMeshVertices);
	for (auto _ : state) {
		UnpackByHand(in.data(), out.data(), kMeshVertices, l.q);
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * kMeshVertices);
}
BENCHMARK(BM_ConvertVerticesUnpackByHand)->Unit(benchmark::kMillisecond);

// "Is this the same layout?" through canonical pointers against working it
// out from the contents: hashing both and comparing them.
void BM_SameLayoutByPointer(benchmark::State& state)
{
	const MeshLayouts& l = MeshVertexLayouts();
	const BT::VertexLayout* a = l.packed;
	// Registering equal contents returns the canonical pointer, so equality of layouts comes down
	// to comparing two addresses.
	const BT::VertexLayout* b = BT::GetVertexLayoutRegistry().Register(*l.packed);
	for (auto _ : state) {
		// Passing both pointers through DoNotOptimize in every round gives the comparison real
		// operands, not a result folded ahead of the loop.
		benchmark::DoNotOptimize(a);
		benchmark::DoNotOptimize(b);
		benchmark::DoNotOptimize(a == b);
	}
}
BENCHMARK(BM_SameLayoutByPointer);

void BM_SameLayoutByContent(benchmark::State& state)
{
	// Two separate copies, so the contents are compared across different objects. Their hashes are
	// equal, so the && below goes on to the full comparison and each round pays for both.
	const BT::VertexLayout a = *MeshVertexLayouts().packed, b = *MeshVertexLayouts().packed;
	for (auto _ : state)
		benchmark::DoNotOptimize(a.Hash() == b.Hash() && a == b);
}
BENCHMARK(BM_SameLayoutByContent);

// Register of a layout already registered (the hash, one probe and one
// comparison) against hashing it alone: what the canonical map adds.
void BM_RegisterHit(benchmark::State& state)
{
	// A copy, so Register is given an equal layout at another address and has to find the
	// canonical one by its contents.
	const BT::VertexLayout layout = *MeshVertexLayouts().packed;
	BT::VertexLayoutRegistry& registry = BT::GetVertexLayoutRegistry();
	for (auto _ : state)
		benchmark::DoNotOptimize(registry.Register(layout));
}
BENCHMARK(BM_RegisterHit);

void BM_LayoutHash(benchmark::State& state)
{
	const BT::VertexLayout layout = *MeshVertexLayouts().packed;
	for (auto _ : state)
		benchmark::DoNotOptimize(layout.Hash());
}
BENCHMARK(BM_LayoutHash);

// A shader's inputs over the packed mesh vertex: the cached answer against
// the match worked out again (the checks, the placed layout, its hash and
// canonical lookup).
struct MatchPair {
	const BT::VertexLayout* shader;
	const BT::VertexLayout* mesh;
};

const MatchPair& ShaderOverMesh()
{
	static const MatchPair pair = [] {
		// The order differs from the mesh's, so attributes must be matched by name. There is no
		// normal, since the packed vertex has none. Four sint16 channels for pos span pos and
		// pad0, and four unorm8 channels for tangent span tangent and sign.
		const char* const names[] = {"pos", "tc1", "tangent", "binormal", "color", "bw", "bi"};
		const uint32_t formats[] = {MOR::fmt_sint16_c4, MOR::fmt_sint16_c2, MOR::fmt_unorm8_c4, MOR::fmt_unorm8_c3,
									MOR::fmt_unorm8_c4, MOR::fmt_unorm8_c4, MOR::fmt_uint8_c4};
		BT::VertexAttr attrs[7];
		for (int i = 0; i < 7; ++i) {
			attrs[i].name = MOR::StrID(names[i]);
			attrs[i].format = formats[i];
		}
		BT::VertexLayoutRegistry& registry = BT::GetVertexLayoutRegistry();
		return MatchPair{registry.Register(BT::VertexLayout(MOR::StrID(), attrs, 7)), MeshVertexLayouts().packed};
	}();
	return pair;
}

void BM_MatchLayoutHit(benchmark::State& state)
{
	const MatchPair& p = ShaderOverMesh();
	BT::VertexLayoutRegistry& registry = BT::GetVertexLayoutRegistry();
	// This call also fills the cache, so the loop times hits only. After SkipWithError the loop
	// body does not run.
	if (!registry.MatchLayout(p.shader, p.mesh))
		state.SkipWithError("the shader does not match the mesh");
	for (auto _ : state)
		benchmark::DoNotOptimize(registry.MatchLayout(p.shader, p.mesh));
}
BENCHMARK(BM_MatchLayoutHit);

// Linear search; null when no attribute has the name. The result points into layout.m_attrs, so a
// caller can subtract begin() to get the attribute's index.
const BT::VertexAttr* FirstAttrNamed(const BT::VertexLayout& layout, MOR::StrID name)
{
	for (const BT::VertexAttr& a : layout.m_attrs)
		if (a.name == name)
			return &a;
	return nullptr;
}

void BM_MatchLayoutRecompute(benchmark::State& state)
{
	const MatchPair& p = ShaderOverMesh();
	BT::VertexLayoutRegistry& registry = BT::GetVertexLayoutRegistry();
	for (auto _ : state) {
		const BT::VertexLayout& a = *p.shader;
		const BT::VertexLayout& b = *p.mesh;
		bool fits = true;
		for (uint32_t i = 0; i < a.m_attrs.size() && fits; ++i) {
			const BT::VertexAttr* y = FirstAttrNamed(b, a.m_attrs[i].name);
			// The null test comes first because the later checks read through y. The shader input
			// must have the same channel size and kind as the mesh attribute, and may ask for
			// fewer channels but not more.
			fits = y && BT::VertexFormatChannelBytes(a.m_attrs[i].format) == BT::VertexFormatChannelBytes(y->format) &&
				   MOR::GetDataFormatInfo(a.m_attrs[i].format).m_kind == MOR::GetDataFormatInfo(y->format).m_kind &&
				   a.GetElementChannels(i) <= b.GetElementChannels(uint32_t(y - b.m_attrs.begin()));
		}
		// Starts as a copy of the shader's attributes, so names, formats and order stay the
		// shader's, while the loop takes the stream, offset and flags from the mesh.
		BT::VertexLayout placed(MOR::StrID(), a.m_attrs.data(), a.m_attrs.size());
		for (BT::VertexAttr& z : placed.m_attrs) {
			const BT::VertexAttr* y = FirstAttrNamed(b, z.name);
			z.stream = y->stream;
			z.offset = y->offset;
			// The fold flag relates an attribute to the one before it in the mesh's order; placed
			// keeps the shader's order, where the neighbour can be another attribute.
			z.flags = y->flags & ~BT::kVertexAttrFoldWithPrevious;
		}
		// The stride is the mesh's, because the shader's inputs are read from the mesh's vertex
		// buffer and must step over the bytes they do not use.
		placed.m_strides.resize(1);
		placed.m_strides[0] = b.m_strides[0];
		// Once the placed layout is in the registry, each later round finds it there, so the cost
		// is the hash and lookup, not an insertion.
		benchmark::DoNotOptimize(fits ? registry.Register(placed) : nullptr);
	}
}
BENCHMARK(BM_MatchLayoutRecompute);

} // namespace
