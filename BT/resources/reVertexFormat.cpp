/*
 * Converts vertices between layouts that hold positions, texture coordinates and frame vectors as
 * floats and packed ones that hold them as small integers, and derives the layout of one form from
 * the other. GetVariant picks the attributes through SelectConverters when the form changes, then
 * sorts, groups and pads them before registering the result. ConvertVertices makes a plan with one
 * step per placed destination attribute and runs the kernels of the steps over short runs of
 * vertices. Both paths walk the registry's converter list in order and test entries with
 * ConverterPasses, so the order of the rows decides which conversion wins.
 */
#include "BT/resources/reVertexFormat.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "BT/resources/reVertexLayout.h"
#include "MOR/images/crDataFormat.h"

namespace BT {

namespace {

constexpr uint8_t kVariantContinuation = kVertexAttrFoldWithPrevious;
// Vertices converted per kernel call: the source and destination bytes of a
// run stay in the first-level cache while every step passes over them.
constexpr uint32_t kConvertRun = 128;
// Steps of 1/4000 in a signed 16-bit value, which reaches from -8.192 to about 8.19; coordinates
// beyond that wrap around.
constexpr float kTexCoordScale = 4000.0f;

// A run of one attribute: its first bytes and the distance to the next vertex.
struct KernelRun {
	uint8_t* p;
	size_t stride;
};

// k must be an input slot the converter filled: an unused slot holds -1, which the cast would turn
// into a huge attribute index.
KernelRun KernelInput(const VertexView& v, const VertexConversionStep& step, int k, uint32_t vertex)
{
	return {v.AttrBytes(uint32_t(step.inputs[k]), vertex), v.AttrStride(uint32_t(step.inputs[k]))};
}

KernelRun KernelOutput(const VertexView& v, const VertexConversionStep& step, uint32_t vertex)
{
	return {v.AttrBytes(uint32_t(step.dest), vertex), v.AttrStride(uint32_t(step.dest))};
}

uint32_t KernelDestBytes(const VertexView& v, const VertexConversionStep& step)
{
	return VertexFormatBytes(v.m_layout->m_attrs[uint32_t(step.dest)].format);
}

// floor(x) as an integer whose low bits the packed forms keep. Magnitudes of
// 2^62 and more (and NaN) are multiples of 2^39 or meaningless: 0.
inline int64_t FloorToInteger(float x)
{
	if (std::fabs(x) < 0x1p31f) { // the usual case, in 32-bit conversions
		const int32_t i = int32_t(x);
		// The conversion cuts toward zero, so negative fractions need one less: -2.5 becomes -2,
		// which is greater than -2.5, and the result is -3. 2.5 becomes 2 and stays.
		return i - (float(i) > x ? 1 : 0);
	}
	// Written as a negated comparison so that NaN, for which every ordered comparison is false,
	// also returns here; converting such values to an integer would be undefined.
	if (!(std::fabs(x) < 0x1p62f))
		return 0;
	const int64_t i = int64_t(x);
	return i - (float(i) > x ? 1 : 0);
}

struct FrameVec3 {
	float x, y, z;
};

// Copies the bytes because an attribute may start at an address that is not aligned for a float,
// and reading it through a float pointer would break the aliasing rules.
inline float LoadFloat(const uint8_t* p)
{
	float f;
	memcpy(&f, p, sizeof f);
	return f;
}

// Component by component: one load each, straight from the vertex.
inline FrameVec3 LoadVec3(const uint8_t* p) { return {LoadFloat(p), LoadFloat(p + 4), LoadFloat(p + 8)}; }

FrameVec3 FrameCross(const FrameVec3& t, const FrameVec3& b)
{
	return {t.y * b.z - t.z * b.y, t.z * b.x - t.x * b.z, t.x * b.y - t.y * b.x};
}

float FrameDot(const FrameVec3& a, const FrameVec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Returns the vector unchanged when all three components are within 0.0001 of zero, which avoids a
// division by zero for parallel or missing tangents. One larger component is enough to normalize:
// (0.0002, 0, 0) becomes (1, 0, 0).
[[gnu::always_inline]] inline FrameVec3 NormalizedUnlessNearlyZero(const FrameVec3& v)
{
	if (std::fabs(v.x) <= 0.0001f && std::fabs(v.y) <= 0.0001f && std::fabs(v.z) <= 0.0001f)
		return v;
	const float length = std::sqrt(FrameDot(v, v));
	return {v.x / length, v.y / length, v.z / length};
}

// The inverse of the rounding in PackUnitVector: 0 gives -1, 127 gives exactly 0 and 254 gives 1.
// Byte 255 gives slightly more than 1.
float UnpackNormByte(uint8_t b) { return (float(b) - 127.0f) / 127.0f; }

FrameVec3 UnpackByteVec3(const uint8_t* p) { return {UnpackNormByte(p[0]), UnpackNormByte(p[1]), UnpackNormByte(p[2])}; }

// True for "pad" followed by digits only, as PadElements names its fillers: "pad0" and "pad12"
// match, "padding" does not. A bare "pad" matches too.
bool IsPaddingName(const char* text)
{
	if (strncmp(text, "pad", 3) != 0)
		return false;
	for (const char* c = text + 3; *c; ++c)
		if (*c < '0' || *c > '9')
			return false;
	return true;
}

// Packed when its first "pos" has other than 4 bytes per channel; a layout
// without one counts as unpacked.
bool IsPackedLayout(const VertexLayout& layout, MOR::StrID pos)
{
	for (const VertexAttr& a : layout.m_attrs)
		if (a.name == pos)
			return VertexFormatChannelBytes(a.format) != 4;
	return false;
}

bool HoldsAttrNamed(const VertexLayout& layout, MOR::StrID name)
{
	for (const VertexAttr& a : layout.m_attrs)
		if (a.name == name)
			return true;
	return false;
}

int32_t FindAttrNamed(const VertexLayout& layout, MOR::StrID name)
{
	for (uint32_t i = 0; i < layout.m_attrs.size(); ++i)
		if (layout.m_attrs[i].name == name)
			return int32_t(i);
	return -1;
}

// Stream and offset keep their initial values, because the place an attribute had in the old
// layout means nothing once the variant has reordered its attributes.
VertexAttr NewVariantAttr(MOR::StrID name, uint32_t format, uint8_t flags)
{
	VertexAttr a;
	a.name = name;
	a.format = format;
	a.flags = flags;
	return a; // stream 0, offset -1
}

// Larger attributes first, equal sizes by the bytes of their names; stable,
// and without the allocation of std::stable_sort.
void SortBySizeThenName(VertexLayout& layout)
{
	const auto before = [](const VertexAttr& a, const VertexAttr& b) {
		const uint32_t sa = VertexFormatBytes(a.format), sb = VertexFormatBytes(b.format);
		// The tie on names makes the order independent of how the source layout listed its
		// attributes, so equal sets of distinct names come out alike.
		return sa != sb ? sa > sb : strcmp(a.name.Text(), b.name.Text()) < 0;
	};
	VertexAttr* attrs = layout.m_attrs.data();
	for (uint32_t i = 1; i < layout.m_attrs.size(); ++i) {
		// A copy, since the shifting below overwrites the slot it came from.
		const VertexAttr moving = attrs[i];
		uint32_t j = i;
		for (; j > 0 && before(moving, attrs[j - 1]); --j)
			attrs[j] = attrs[j - 1];
		attrs[j] = moving;
	}
}

// Completes every element to a multiple of alignment bytes: with later
// attributes small enough to fill the gap (not continuations of another
// element), else with a padding attribute "pad<n>".
void PadElements(VertexLayout& layout, uint32_t alignment)
{
	int padCount = 0;
	for (uint32_t i = 0; i < layout.m_attrs.size();) {
		const uint32_t size = VertexFormatBytes(layout.m_attrs[i].format);
		// The bytes missing to the next multiple: a 6-byte position with alignment 4 gives 8 - 6 =
		// 2. With alignment 1 the result is 0, so nothing is moved or padded.
		uint32_t slack = (size + alignment - 1) / alignment * alignment - size;
		// Chosen on the order as it stands; moved afterwards.
		TInlineVector<uint32_t, 16> taken;
		for (uint32_t j = i + 1; slack > 0 && j < layout.m_attrs.size(); ++j) {
			const VertexAttr& a = layout.m_attrs[j];
			// Keeps a grouped attribute with its head. With binormal (3 bytes), tangent (3) and
			// its continuation normal_sign (1), binormal must not take normal_sign and gets a pad
			// byte, while tangent is completed by normal_sign.
			if ((a.flags & kVariantContinuation) && layout.HeadOf(j) != i)
				continue;
			const uint32_t bytes = VertexFormatBytes(a.format);
			if (bytes <= slack) {
				taken.push_back(j);
				slack -= bytes;
			}
		}
		// Each move leaves the later indices where they were: one attribute
		// leaves from behind them and one arrives in front.
		for (uint32_t k = 0; k < taken.size(); ++k) {
			VertexAttr moving = layout.m_attrs[taken[k]];
			// The flag makes the moved attribute part of the element at i, which now spans 1 +
			// taken.size() attributes; the loop steps over all of them so none is treated as a
			// head.
			moving.flags |= kVariantContinuation;
			layout.m_attrs.erase(taken[k]);
			layout.m_attrs.insert(i + 1 + k, moving);
		}
		i += 1 + taken.size();
		if (slack > 0) {
			static constexpr uint32_t kPadFormats[] = {0, MOR::fmt_unorm8_c1, MOR::fmt_unorm8_c2, MOR::fmt_unorm8_c3};
			char name[16];
			snprintf(name, sizeof name, "pad%d", padCount++);
			// Slack is the index into kPadFormats, so the alignment may be at most 4, which leaves
			// 1 to 3 bytes here.
			layout.m_attrs.insert(i, NewVariantAttr(MOR::StrID(name), kPadFormats[slack], kVariantContinuation));
			++i;
		}
	}
}

} // namespace

// Stores floor(p * scale + offset + 0.5) per axis. With scale 100 and offset 0, 1.234 becomes 123,
// which DequantizePosition turns back into 1.23. The scaled value has to fit 16 signed bits: only
// the low bits are kept, so 32768 would come out as -32768.
void QuantizePosition(const VertexView& src, uint32_t srcVertex, const VertexView& dst, uint32_t dstVertex,
					  uint32_t count, const VertexConversionStep& step, const VertexQuantization& q)
{
	KernelRun in = KernelInput(src, step, 0, srcVertex), out = KernelOutput(dst, step, dstVertex);
	// Held in registers: the byte stores below may alias anything.
	const float scale[3] = {q.scale[0], q.scale[1], q.scale[2]};
	const float offset[3] = {q.offset[0], q.offset[1], q.offset[2]};
	for (uint32_t v = 0; v < count; ++v, in.p += in.stride, out.p += out.stride) {
		const int16_t s[3] = {int16_t(FloorToInteger(LoadFloat(in.p) * scale[0] + offset[0] + 0.5f)),
							  int16_t(FloorToInteger(LoadFloat(in.p + 4) * scale[1] + offset[1] + 0.5f)),
							  int16_t(FloorToInteger(LoadFloat(in.p + 8) * scale[2] + offset[2] + 0.5f))};
		memcpy(out.p, s, sizeof s);
	}
}

// Needs the same scale and offset as the packing, and no scale of 0, since each axis is divided by
// it.
void DequantizePosition(const VertexView& src, uint32_t srcVertex, const VertexView& dst, uint32_t dstVertex,
						uint32_t count, const VertexConversionStep& step, const VertexQuantization& q)
{
	KernelRun in = KernelInput(src, step, 0, srcVertex), out = KernelOutput(dst, step, dstVertex);
	const float scale[3] = {q.scale[0], q.scale[1], q.scale[2]};
	const float offset[3] = {q.offset[0], q.offset[1], q.offset[2]};
	for (uint32_t v = 0; v < count; ++v, in.p += in.stride, out.p += out.stride) {
		int16_t s[3];
		memcpy(s, in.p, sizeof s);
		float p[3];
		for (int axis = 0; axis < 3; ++axis)
			p[axis] = (float(s[axis]) - offset[axis]) / scale[axis];
		memcpy(out.p, p, sizeof p);
	}
}

// Rounds to the nearest step: 0.25 becomes 1000 and -0.25 becomes -1000.
void PackTexCoord(const VertexView& src, uint32_t srcVertex, const VertexView& dst, uint32_t dstVertex,
				  uint32_t count, const VertexConversionStep& step, const VertexQuantization&)
{
	KernelRun in = KernelInput(src, step, 0, srcVertex), out = KernelOutput(dst, step, dstVertex);
	for (uint32_t v = 0; v < count; ++v, in.p += in.stride, out.p += out.stride) {
		const int16_t s[2] = {int16_t(FloorToInteger(LoadFloat(in.p) * kTexCoordScale + 0.5f)),
							  int16_t(FloorToInteger(LoadFloat(in.p + 4) * kTexCoordScale + 0.5f))};
		memcpy(out.p, s, sizeof s);
	}
}

void UnpackTexCoord(const VertexView& src, uint32_t srcVertex, const VertexView& dst, uint32_t dstVertex,
					uint32_t count, const VertexConversionStep& step, const VertexQuantization&)
{
	KernelRun in = KernelInput(src, step, 0, srcVertex), out = KernelOutput(dst, step, dstVertex);
	for (uint32_t v = 0; v < count; ++v, in.p += in.stride, out.p += out.stride) {
		int16_t s[2];
		memcpy(s, in.p, sizeof s);
		const float t[2] = {float(s[0]) / kTexCoordScale, float(s[1]) / kTexCoordScale};
		memcpy(out.p, t, sizeof t);
	}
}

// Maps -1 to 0, 0 to 127 and 1 to 254; 0.5 becomes 191, which reads back as about 0.504.
// Components are expected to lie in about -1 to 1, because a result of 256 would wrap to 0.
void PackUnitVector(const VertexView& src, uint32_t srcVertex, const VertexView& dst, uint32_t dstVertex,
					uint32_t count, const VertexConversionStep& step, const VertexQuantization&)
{
	KernelRun in = KernelInput(src, step, 0, srcVertex), out = KernelOutput(dst, step, dstVertex);
	for (uint32_t v = 0; v < count; ++v, in.p += in.stride, out.p += out.stride) {
		const uint8_t b[3] = {uint8_t(FloorToInteger(LoadFloat(in.p) * 127.0f + 127.0f + 0.5f)),
							  uint8_t(FloorToInteger(LoadFloat(in.p + 4) * 127.0f + 127.0f + 0.5f)),
							  uint8_t(FloorToInteger(LoadFloat(in.p + 8) * 127.0f + 127.0f + 0.5f))};
		memcpy(out.p, b, sizeof b);
	}
}

void UnpackUnitVector(const VertexView& src, uint32_t srcVertex, const VertexView& dst, uint32_t dstVertex,
					  uint32_t count, const VertexConversionStep& step, const VertexQuantization&)
{
	KernelRun in = KernelInput(src, step, 0, srcVertex), out = KernelOutput(dst, step, dstVertex);
	for (uint32_t v = 0; v < count; ++v, in.p += in.stride, out.p += out.stride) {
		const FrameVec3 c = UnpackByteVec3(in.p);
		memcpy(out.p, &c, sizeof c);
	}
}

// Reduces the normal to the side of the tangent plane it lies on: 255 when it points along
// cross(tangent, binormal), 0 when it points against it. The small negative tolerance lets a dot
// product of 0, as from a degenerate frame, count as the positive side. Inputs 0, 1 and 2 are
// normal, tangent and binormal, in the order of the converter row.
void PackNormalSign(const VertexView& src, uint32_t srcVertex, const VertexView& dst, uint32_t dstVertex,
					uint32_t count, const VertexConversionStep& step, const VertexQuantization&)
{
	KernelRun n = KernelInput(src, step, 0, srcVertex), t = KernelInput(src, step, 1, srcVertex),
			b = KernelInput(src, step, 2, srcVertex), out = KernelOutput(dst, step, dstVertex);
	for (uint32_t v = 0; v < count; ++v, n.p += n.stride, t.p += t.stride, b.p += b.stride, out.p += out.stride) {
		const FrameVec3 c = NormalizedUnlessNearlyZero(FrameCross(LoadVec3(t.p), LoadVec3(b.p)));
		*out.p = FrameDot(c, LoadVec3(n.p)) > -0.00001f ? 255 : 0;
	}
}

// Rebuilds the normal from the packed tangent and binormal, so it is perpendicular to them rather
// than equal to the normal that was packed. Input 0 is the sign byte; values below 127 flip the
// cross product. If tangent and binormal are nearly parallel, the result stays close to zero
// length.
void UnpackNormalFromFrame(const VertexView& src, uint32_t srcVertex, const VertexView& dst, uint32_t dstVertex,
						   uint32_t count, const VertexConversionStep& step, const VertexQuantization&)
{
	KernelRun sign = KernelInput(src, step, 0, srcVertex), t = KernelInput(src, step, 1, srcVertex),
			b = KernelInput(src, step, 2, srcVertex), out = KernelOutput(dst, step, dstVertex);
	for (uint32_t v = 0; v < count;
		 ++v, sign.p += sign.stride, t.p += t.stride, b.p += b.stride, out.p += out.stride) {
		FrameVec3 c = NormalizedUnlessNearlyZero(FrameCross(UnpackByteVec3(t.p), UnpackByteVec3(b.p)));
		if (*sign.p < 127)
			c = {-c.x, -c.y, -c.z};
		memcpy(out.p, &c, sizeof c);
	}
}

// The byte count comes from the destination format; the converter rows that use this kernel ask
// for the same format on both sides.
void CopyAttribute(const VertexView& src, uint32_t srcVertex, const VertexView& dst, uint32_t dstVertex,
				   uint32_t count, const VertexConversionStep& step, const VertexQuantization&)
{
	KernelRun in = KernelInput(src, step, 0, srcVertex), out = KernelOutput(dst, step, dstVertex);
	const uint32_t bytes = KernelDestBytes(dst, step);
	// A constant size lets the compiler turn the copy into a single load and store instead of a
	// call per vertex.
	if (bytes == 4) // bone weights and indices, colours: the common case
		for (uint32_t v = 0; v < count; ++v, in.p += in.stride, out.p += out.stride)
			memcpy(out.p, in.p, 4);
	else
		for (uint32_t v = 0; v < count; ++v, in.p += in.stride, out.p += out.stride)
			memcpy(out.p, in.p, bytes);
}

// Ignores the source, so it also serves steps whose inputs were never filled in.
void ZeroAttribute(const VertexView&, uint32_t, const VertexView& dst, uint32_t dstVertex, uint32_t count,
				   const VertexConversionStep& step, const VertexQuantization&)
{
	KernelRun out = KernelOutput(dst, step, dstVertex);
	const uint32_t bytes = KernelDestBytes(dst, step);
	switch (bytes) { // padding: 1 to 3 bytes, written without a call
	case 1:
		for (uint32_t v = 0; v < count; ++v, out.p += out.stride)
			out.p[0] = 0;
		break;
	case 2:
		for (uint32_t v = 0; v < count; ++v, out.p += out.stride)
			out.p[0] = out.p[1] = 0;
		break;
	case 3:
		for (uint32_t v = 0; v < count; ++v, out.p += out.stride)
			out.p[0] = out.p[1] = out.p[2] = 0;
		break;
	default:
		for (uint32_t v = 0; v < count; ++v, out.p += out.stride)
			memset(out.p, 0, bytes);
	}
}

// Its own inverse, which is why the colour row uses it in both directions: bytes 10, 20, 30, 40
// become 30, 20, 10, 40. All four bytes are read before any is written.
void SwapRedBlue(const VertexView& src, uint32_t srcVertex, const VertexView& dst, uint32_t dstVertex,
				 uint32_t count, const VertexConversionStep& step, const VertexQuantization&)
{
	KernelRun in = KernelInput(src, step, 0, srcVertex), out = KernelOutput(dst, step, dstVertex);
	for (uint32_t v = 0; v < count; ++v, in.p += in.stride, out.p += out.stride) {
		const uint8_t c[4] = {in.p[2], in.p[1], in.p[0], in.p[3]};
		memcpy(out.p, c, 4);
	}
}

// Fills the converter list and derives the grouping rules from it. Row order matters: the row for
// the whole tangent frame stands before the single normal, tangent and binormal rows so that
// SelectConverters prefers it, and "#same" stands last so that a plain copy is used only when no
// specific row fits.
void BuildVertexConverterTable(std::vector<VertexConverter>& converters, std::vector<VertexGroupingRule>& rules)
{
	using namespace MOR;
	const StrID normal("normal"), tangent("tangent"), binormal("binormal"), same("#same");
	// A side with one attribute. The remaining entries keep empty names, which end the list
	// wherever a side is walked; a null name gives a side without inputs.
	const auto one = [](const char* name, uint32_t format) {
		VertexConverterAttr side[4];
		side[0] = {name ? StrID(name) : StrID(), format};
		return std::to_array(side);
	};
	struct Row {
		std::array<VertexConverterAttr, 4> unpacked;
		VertexKernel pack;
		std::array<VertexConverterAttr, 4> packed;
		VertexKernel unpack;
		StrID groupWith;
	};
	const Row rows[] = {
		{one("pos", fmt_float32_c3), QuantizePosition, one("pos", fmt_sint16_c3), DequantizePosition, {}},
		{one("tc1", fmt_float32_c2), PackTexCoord, one("tc1", fmt_sint16_c2), UnpackTexCoord, {}},
		{one("tc2", fmt_float32_c2), PackTexCoord, one("tc2", fmt_sint16_c2), UnpackTexCoord, {}},
		{one("tc3", fmt_float32_c2), PackTexCoord, one("tc3", fmt_sint16_c2), UnpackTexCoord, {}},
		{{{{normal, fmt_float32_c3}, {tangent, fmt_float32_c3}, {binormal, fmt_float32_c3}, {}}},
		 PackNormalSign,
		 {{{StrID("normal_sign"), fmt_unorm8_c1}, {tangent, fmt_unorm8_c3}, {binormal, fmt_unorm8_c3}, {}}},
		 UnpackNormalFromFrame,
		 tangent},
		{one("normal", fmt_float32_c3), PackUnitVector, one("normal", fmt_unorm8_c3), UnpackUnitVector, {}},
		{one("tangent", fmt_float32_c3), PackUnitVector, one("tangent", fmt_unorm8_c3), UnpackUnitVector, {}},
		{one("binormal", fmt_float32_c3), PackUnitVector, one("binormal", fmt_unorm8_c3), UnpackUnitVector, {}},
		{one("bw", fmt_unorm8_c4), CopyAttribute, one("bw", fmt_unorm8_c4), CopyAttribute, {}},
		{one(nullptr, 0), ZeroAttribute, one("pad0", 0), nullptr, {}},
		{one(nullptr, 0), ZeroAttribute, one("pad1", 0), nullptr, {}},
		{one(nullptr, 0), ZeroAttribute, one("pad2", 0), nullptr, {}},
		{one("bi", fmt_uint8_c4), CopyAttribute, one("bi", fmt_uint8_c4), CopyAttribute, {}},
		{one("color", fmt_unorm8_bgra), SwapRedBlue, one("color", fmt_unorm8_c4), SwapRedBlue, {}},
		{one("color_rg", fmt_unorm8_c2), CopyAttribute, one("color_rg", fmt_unorm8_c2), CopyAttribute, {}},
		{one("#same", 0), CopyAttribute, one("#same", 0), nullptr, {}},
	};
	converters.clear();
	rules.clear();
	for (const Row& row : rows) {
		VertexConverter c;
		std::copy(row.unpacked.begin(), row.unpacked.end(), c.unpacked);
		std::copy(row.packed.begin(), row.packed.end(), c.packed);
		c.pack = row.pack;
		c.unpack = row.unpack;
		c.groupWith = row.groupWith;
		converters.push_back(c);
		// The only such row makes normal_sign, the first packed attribute, a continuation of
		// tangent: 1 + 3 bytes fill one 4-byte element.
		if (!c.groupWith.IsEmpty())
			rules.push_back({c.groupWith, c.packed[0].name});
	}
}

// Tests whether the converter, run in the given direction, can produce wanted from the attributes
// of src. Only the first output counts, as a kernel writes a single attribute: the tangent and
// binormal of the frame row are converted by their own rows. A format of 0 accepts any format. The
// step is written only on success, so a failed attempt leaves it unchanged.
bool VertexLayoutRegistry::ConverterPasses(const VertexConverter& c, bool pack, const VertexLayout& src,
										   const VertexAttr& wanted, VertexConversionStep* step) const
{
	const VertexConverterAttr* in = pack ? c.unpacked : c.packed;
	const VertexConverterAttr& out = (pack ? c.packed : c.unpacked)[0];
	if ((out.name == m_same ? wanted.name : out.name) != wanted.name)
		return false;
	if (out.format && out.format != wanted.format)
		return false;
	int32_t inputs[4] = {-1, -1, -1, -1};
	for (int k = 0; k < 4 && !in[k].name.IsEmpty(); ++k) {
		const bool same = in[k].name == m_same;
		const MOR::StrID name = same ? wanted.name : in[k].name;
		// "#same" stands for the wanted attribute itself, so without a format of its own it
		// demands the wanted format; otherwise CopyAttribute would copy bytes of a different
		// meaning or size.
		const uint32_t format = same && !in[k].format ? wanted.format : in[k].format;
		const int32_t at = FindAttrNamed(src, name);
		if (at < 0)
			return false;
		const VertexAttr& a = src.m_attrs[uint32_t(at)];
		if (format && a.format != format)
			return false;
		inputs[k] = at;
	}
	// Without a step only names and formats matter. Selection relies on this: the padding rows
	// have no unpack kernel, yet must be selectable so that unpacking consumes pad0 to pad2
	// instead of passing them through.
	if (!step)
		return true;
	const VertexKernel kernel = pack ? c.pack : c.unpack;
	if (!kernel)
		return false;
	// Unplaced inputs have no bytes to read.
	for (int32_t at : inputs)
		if (at >= 0 && (src.m_attrs[uint32_t(at)].offset < 0 ||
						src.m_attrs[uint32_t(at)].stream >= src.m_strides.size()))
			return false;
	std::copy(inputs, inputs + 4, step->inputs);
	step->kernel = kernel;
	return true;
}

// Adds to out the attributes the other form needs. Converters are taken greedily in table order,
// and attributes no selected converter consumes are then passed on with their name and format.
void VertexLayoutRegistry::SelectConverters(const VertexLayout& from, bool pack, VertexLayout& out) const
{
	TInlineVector<uint32_t, 16> selected;
	const auto inputSide = [&](const VertexConverter& c) { return pack ? c.unpacked : c.packed; };
	const auto contains = [](const VertexConverterAttr* side, const VertexConverterAttr& pair) {
		for (int k = 0; k < 4 && !side[k].name.IsEmpty(); ++k)
			if (side[k].name == pair.name && side[k].format == pair.format)
				return true;
		return false;
	};
	for (uint32_t ci = 0; ci < m_converters.size(); ++ci) {
		const VertexConverter& c = m_converters[ci];
		const VertexConverterAttr* in = inputSide(c);
		const VertexConverterAttr* produced = pack ? c.packed : c.unpacked;
		// Would match any name; plain copies are handled by the pass-through at the end.
		if (in[0].name == m_same)
			continue;
		// A converter is covered when one selected earlier already takes all its inputs. After the
		// frame row is chosen, the single rows for normal, tangent and binormal are skipped, so
		// packing does not add a packed normal beside normal_sign. A row without inputs is covered
		// as soon as anything is selected.
		bool covered = in[0].name.IsEmpty() && !selected.empty();
		for (uint32_t s = 0; s < selected.size() && !covered && !in[0].name.IsEmpty(); ++s) {
			const VertexConverterAttr* other = inputSide(m_converters[selected[s]]);
			covered = true;
			for (int k = 0; k < 4 && !in[k].name.IsEmpty() && covered; ++k)
				covered = contains(other, in[k]);
		}
		if (covered || !ConverterPasses(c, pack, from, NewVariantAttr(produced[0].name, produced[0].format, 0), nullptr))
			continue;
		// Adds every output of the row, not just the one its kernel writes, since the covered rows
		// will not add theirs. The name test keeps an attribute from entering twice.
		for (int k = 0; k < 4 && !produced[k].name.IsEmpty(); ++k)
			if (!HoldsAttrNamed(out, produced[k].name))
				out.m_attrs.push_back(NewVariantAttr(produced[k].name, produced[k].format, 0));
		selected.push_back(ci);
	}
	// What no selected converter consumes passes through as it is.
	for (const VertexAttr& a : from.m_attrs) {
		bool consumed = false;
		for (uint32_t s = 0; s < selected.size() && !consumed; ++s) {
			const VertexConverterAttr* in = inputSide(m_converters[selected[s]]);
			for (int k = 0; k < 4 && !in[k].name.IsEmpty() && !consumed; ++k)
				consumed = in[k].name == a.name;
		}
		if (!consumed && !HoldsAttrNamed(out, a.name))
			out.m_attrs.push_back(NewVariantAttr(a.name, a.format, 0));
	}
}

// Gives the packed or unpacked counterpart of a layout. The steps depend on their order: sorting
// would tear groups apart, so grouping follows it, and padding comes last because it must know
// which attributes continue an element.
const VertexLayout* VertexLayoutRegistry::GetVariant(const VertexLayout& layout, EVertexPacking packing)
{
	const bool pack = packing == kVertexPacked;
	VertexLayout variant;
	// Already in the wanted form: the attributes keep their formats, but old padding and
	// continuation flags are dropped because sorting and padding start afresh.
	if (pack == IsPackedLayout(layout, m_pos)) {
		for (const VertexAttr& a : layout.m_attrs)
			if (a.name != m_instance && !IsPaddingName(a.name.Text()))
				variant.m_attrs.push_back(NewVariantAttr(a.name, a.format, uint8_t(a.flags & ~kVariantContinuation)));
	} else {
		SelectConverters(layout, pack, variant);
	}
	SortBySizeThenName(variant);
	for (const VertexGroupingRule& rule : m_groupingRules) {
		int32_t head = FindAttrNamed(variant, rule.head);
		const int32_t continuation = FindAttrNamed(variant, rule.continuation);
		if (head < 0 || continuation < 0 || head == continuation)
			continue;
		VertexAttr moving = variant.m_attrs[uint32_t(continuation)];
		moving.flags |= kVariantContinuation;
		variant.m_attrs.erase(uint32_t(continuation));
		// Erasing an attribute in front of the head moves the head down by one: continuation at 2
		// and head at 5 leave the head at 4, and the insertion goes to 5.
		if (continuation < head)
			--head;
		variant.m_attrs.insert(uint32_t(head) + 1, moving);
	}
	PadElements(variant, pack ? 4 : 1);
	variant.ComputeStrides();
	return Register(variant);
}

// Finds a kernel for each placed attribute of dst. Its steps hold attribute indices into src and
// dst, so a plan fits only this pair of layouts.
void VertexLayoutRegistry::BuildConversionPlan(const VertexLayout& src, const VertexLayout& dst,
											   TInlineVector<VertexConversionStep, 16>& plan) const
{
	plan.resize(0);
	for (uint32_t d = 0; d < dst.m_attrs.size(); ++d) {
		const VertexAttr& wanted = dst.m_attrs[d];
		if (wanted.offset < 0 || wanted.stream >= dst.m_strides.size())
			continue; // no place to write
		VertexConversionStep step;
		step.dest = int32_t(d);
		bool found = false;
		// The first converter that passes wins, with its packing direction tried before unpacking.
		// A bgra colour wanted as c4 takes the swapping row, while c4 to c4 falls through to
		// "#same" and is copied.
		for (uint32_t c = 0; c < m_converters.size() && !found; ++c)
			found = ConverterPasses(m_converters[c], true, src, wanted, &step) ||
					ConverterPasses(m_converters[c], false, src, wanted, &step);
		if (!found)
			step.kernel = ZeroAttribute; // never left as it was
		plan.push_back(step);
	}
}

void VertexLayoutRegistry::ConvertVertices(const VertexLayout& src, const uint8_t* const* srcStreams,
										   const VertexLayout& dst, uint8_t* const* dstStreams, uint32_t count,
										   const VertexQuantization& q) const
{
	TInlineVector<VertexConversionStep, 16> plan;
	BuildConversionPlan(src, dst, plan);
	if (plan.empty() || count == 0)
		return;
	// Kernels only read through the source view.
	const VertexView from(&src, const_cast<uint8_t* const*>(srcStreams));
	const VertexView to(&dst, dstStreams);
	// Finishes all steps on one run before moving to the next: 300 vertices are handled as 128,
	// 128 and 44.
	for (uint32_t first = 0; first < count; first += kConvertRun) {
		const uint32_t n = std::min(kConvertRun, count - first);
		// The same first index serves both views, so vertex i of the source becomes vertex i of
		// the destination.
		for (const VertexConversionStep& step : plan)
			step.kernel(from, first, to, first, n, step, q);
	}
}

} // namespace BT
