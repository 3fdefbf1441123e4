/*
 * Checks how a vertex layout is turned into a packed or an unpacked variant, and how vertex data
 * is converted between such layouts. The tests write layouts as short FormatAttr lists, which
 * FormatLayoutOf turns into real layouts and DescribeFormats turns back into lists that can be
 * compared and printed. The variant tests ask a registry for a form and compare names, formats,
 * offsets and flags, and in places the returned pointer itself. The conversion tests pass raw
 * bytes through ConvertVertices, mostly one vertex at a time, and compare the resulting bytes or
 * the values read back from them.
 */
#include "BT/resources/reVertexFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "BT/resources/reVertexLayout.h"
#include "MOR/images/crDataFormat.h"

using BT::VertexAttr;
using BT::VertexLayout;
using namespace MOR;

namespace {

// An attribute as the tests write it. The default offset of -1 leaves placement to the layout
// constructor, so inputs can omit it while expected lists spell it out. The stream is not part of
// it, so a comparison would not notice an attribute changing streams.
struct FormatAttr {
	std::string name;
	uint32_t format;
	int32_t offset = -1;
	uint8_t flags = 0;
	bool operator==(const FormatAttr&) const = default;
};

// Lets gtest print a readable attribute when lists differ. It has to sit in the namespace of
// FormatAttr to be found by argument-dependent lookup. The flags are widened to int because a
// uint8_t would be printed as a character.
std::ostream& operator<<(std::ostream& out, const FormatAttr& a)
{
	return out << a.name << " fmt " << a.format << " @" << a.offset << " flags " << int(a.flags);
}

// Streams are left at their default, so the attributes share one stream and are laid end to end
// when their offsets are -1. The temporary list dies on return, so the layout has to keep its own
// copy of the attributes.
VertexLayout FormatLayoutOf(const std::vector<FormatAttr>& attrs)
{
	std::vector<VertexAttr> list(attrs.size());
	for (size_t i = 0; i < attrs.size(); ++i) {
		list[i].name = StrID(attrs[i].name.c_str());
		list[i].format = attrs[i].format;
		list[i].offset = attrs[i].offset;
		list[i].flags = attrs[i].flags;
	}
	return VertexLayout(StrID(), list.data(), uint32_t(list.size()));
}

std::vector<FormatAttr> DescribeFormats(const VertexLayout& layout)
{
	std::vector<FormatAttr> out;
	for (const VertexAttr& a : layout.m_attrs)
		out.push_back({a.name.Text(), a.format, a.offset, a.flags});
	return out;
}

// The mesh vertex of the file form: 68 bytes unpacked, 32 packed.
VertexLayout MeshVertexLayout()
{
	return FormatLayoutOf({{"pos", fmt_float32_c3},
					   {"normal", fmt_float32_c3},
					   {"tangent", fmt_float32_c3},
					   {"binormal", fmt_float32_c3},
					   {"tc1", fmt_float32_c2},
					   {"bw", fmt_unorm8_c4},
					   {"bi", fmt_uint8_c4},
					   {"color", fmt_unorm8_bgra}});
}

// Bytes that fill a gap appear as attributes with flag 2. The three 16-bit components of "pos" end
// at 6, so "pad0" fills up to 8; "binormal" ends at 27, so "pad1" fills up to 28. The last byte
// after "tangent" carries "normal_sign" in place of a full normal, which ends the vertex at 32.
const std::vector<FormatAttr> kPackedMeshVertex = {
	{"pos", fmt_sint16_c3, 0},       {"pad0", fmt_unorm8_c2, 6, 2},   {"bi", fmt_uint8_c4, 8},
	{"bw", fmt_unorm8_c4, 12},       {"color", fmt_unorm8_c4, 16},    {"tc1", fmt_sint16_c2, 20},
	{"binormal", fmt_unorm8_c3, 24}, {"pad1", fmt_unorm8_c1, 27, 2},  {"tangent", fmt_unorm8_c3, 28},
	{"normal_sign", fmt_unorm8_c1, 31, 2},
};

// The order is fixed by the variant, not taken from the input: MeshVertexLayout starts with "pos",
// this list with "binormal". Four 12-byte vectors end at 48, the coordinates at 56, and three
// 4-byte attributes at 68.
const std::vector<FormatAttr> kUnpackedMeshVertex = {
	{"binormal", fmt_float32_c3, 0}, {"normal", fmt_float32_c3, 12}, {"pos", fmt_float32_c3, 24},
	{"tangent", fmt_float32_c3, 36}, {"tc1", fmt_float32_c2, 48},    {"bi", fmt_uint8_c4, 56},
	{"bw", fmt_unorm8_c4, 60},       {"color", fmt_unorm8_bgra, 64},
};

// Pointer comparisons show that equal variants share one registered layout, whichever layout they
// were derived from. Earlier pointers are used after later GetVariant calls, so a registered
// layout must not move when the registry grows.
TEST(VertexVariants, PackingAndUnpackingAMeshVertex)
{
	BT::VertexLayoutRegistry registry;
	const VertexLayout* packed = registry.GetVariant(MeshVertexLayout(), BT::kVertexPacked);
	EXPECT_EQ(DescribeFormats(*packed), kPackedMeshVertex);
	EXPECT_EQ(packed->m_strides[0], 32);
	EXPECT_EQ(packed->m_strides.size(), 1u);
	// A variant is already in its form.
	EXPECT_EQ(registry.GetVariant(*packed, BT::kVertexPacked), packed);

	// Unpacking starts from the packed layout alone, so the full normal has to be recovered from
	// "normal_sign" and the padding dropped.
	const VertexLayout* unpacked = registry.GetVariant(*packed, BT::kVertexUnpacked);
	EXPECT_EQ(DescribeFormats(*unpacked), kUnpackedMeshVertex);
	EXPECT_EQ(unpacked->m_strides[0], 68);
	EXPECT_EQ(registry.GetVariant(*unpacked, BT::kVertexUnpacked), unpacked);
	EXPECT_EQ(registry.GetVariant(*unpacked, BT::kVertexPacked), packed);
	EXPECT_EQ(registry.GetVariant(MeshVertexLayout(), BT::kVertexUnpacked), unpacked);
}

TEST(VertexVariants, LayoutsWithoutAFullFrameOrPositionKeepTheirAttributes)
{
	BT::VertexLayoutRegistry registry;
	struct Case {
		std::vector<FormatAttr> in;
		BT::EVertexPacking packing;
		std::vector<FormatAttr> out;
	};
	// In the second case "color_rg" goes in with flags 3 and comes out with 1: bit 2 is cleared
	// and bit 1 kept. Its offset is 16 because "pos" takes 12 bytes and "extra" 4, with "instance"
	// and "pad7" gone.
	const Case cases[] = {
		// A normal alone packs into bytes of its own, no sign byte.
		{{{"pos", fmt_float32_c3}, {"normal", fmt_float32_c3}},
		 BT::kVertexPacked,
		 {{"pos", fmt_sint16_c3, 0}, {"pad0", fmt_unorm8_c2, 6, 2}, {"normal", fmt_unorm8_c3, 8},
		  {"pad1", fmt_unorm8_c1, 11, 2}}},
		// Unknown attributes pass through; flags other than the continuation
		// stay when the form does not change; "instance" and padding go.
		{{{"pos", fmt_float32_c3, -1, 1}, {"extra", fmt_float16_c2}, {"instance", fmt_float32_c4},
		  {"pad7", fmt_unorm8_c1, -1, 2}, {"color_rg", fmt_unorm8_c2, -1, 3}},
		 BT::kVertexUnpacked,
		 {{"pos", fmt_float32_c3, 0, 1}, {"extra", fmt_float16_c2, 12}, {"color_rg", fmt_unorm8_c2, 16, 1}}},
		// Without "pos" a layout counts as unpacked; packing pads each element.
		{{{"tc2", fmt_float32_c2}, {"color_rg", fmt_unorm8_c2}, {"bw", fmt_unorm8_c4}},
		 BT::kVertexPacked,
		 {{"bw", fmt_unorm8_c4, 0}, {"tc2", fmt_sint16_c2, 4}, {"color_rg", fmt_unorm8_c2, 8},
		  {"pad0", fmt_unorm8_c2, 10, 2}}},
	};
	for (const Case& c : cases)
		EXPECT_EQ(DescribeFormats(*registry.GetVariant(FormatLayoutOf(c.in), c.packing)), c.out);
}

// Converts one vertex and returns the destination bytes.
std::vector<uint8_t> ConvertOneVertex(BT::VertexLayoutRegistry& registry, const VertexLayout& from,
								const std::vector<uint8_t>& bytes, const VertexLayout& to,
								const BT::VertexQuantization& q = {})
{
	// The 0xCD fill makes bytes that the conversion leaves alone visible in the result.
	std::vector<uint8_t> out(size_t(to.m_strides[0]), 0xCD);
	const uint8_t* src = bytes.data();
	uint8_t* dst = out.data();
	// ConvertVertices takes arrays with one pointer per stream. Passing the address of a single
	// pointer is enough only while both layouts use stream 0 alone.
	registry.ConvertVertices(from, &src, to, &dst, 1, q);
	return out;
}

template <class T>
std::vector<uint8_t> BytesOf(std::initializer_list<T> values)
{
	std::vector<uint8_t> out(values.size() * sizeof(T));
	memcpy(out.data(), values.begin(), out.size());
	return out;
}

// The position is in bytes but the count is in elements, and the caller must keep the range inside
// the buffer. Copying with memcpy avoids reading a T from a misaligned address.
template <class T>
std::vector<T> ValuesAt(const std::vector<uint8_t>& bytes, size_t at, size_t n)
{
	std::vector<T> out(n);
	memcpy(out.data(), bytes.data() + at, n * sizeof(T));
	return out;
}

TEST(VertexConversion, KernelsPackAndUnpackSingleAttributes)
{
	BT::VertexLayoutRegistry registry;
	const VertexLayout pos = FormatLayoutOf({{"pos", fmt_float32_c3}});
	const VertexLayout posPacked = FormatLayoutOf({{"pos", fmt_sint16_c3}});
	// Packing multiplies by the scale, then adds the offset: 0.5 * 10 + 3 = 8, and unpacking gives
	// (8 - 3) / 10 = 0.5. The third value, 0.04, scales to 0.4 and is stored as 0, so it does not
	// come back.
	BT::VertexQuantization q;
	q.scale[0] = q.scale[1] = q.scale[2] = 10;
	q.offset[1] = 3;
	const std::vector<uint8_t> quantised = ConvertOneVertex(registry, pos, BytesOf<float>({-1.2f, 0.5f, 0.04f}), posPacked, q);
	EXPECT_EQ(ValuesAt<int16_t>(quantised, 0, 3), (std::vector<int16_t>{-12, 8, 0}));
	EXPECT_EQ(ValuesAt<float>(ConvertOneVertex(registry, posPacked, quantised, pos, q), 0, 3),
			  (std::vector<float>{-1.2f, 0.5f, 0.0f}));

	// Texture coordinates: 1/4000 steps; outside +-8.192 the low 16 bits stay
	// (9 is 36000, stored as 36000 - 65536).
	const VertexLayout tc = FormatLayoutOf({{"tc1", fmt_float32_c2}});
	const VertexLayout tcPacked = FormatLayoutOf({{"tc1", fmt_sint16_c2}});
	const std::vector<uint8_t> packedTc = ConvertOneVertex(registry, tc, BytesOf<float>({0.25f, 9.0f}), tcPacked);
	EXPECT_EQ(ValuesAt<int16_t>(packedTc, 0, 2), (std::vector<int16_t>{1000, 36000 - 65536}));
	EXPECT_EQ(ValuesAt<float>(ConvertOneVertex(registry, tcPacked, packedTc, tc), 0, 1), std::vector<float>{0.25f});
	// ValuesAt beyond any integer, and NaN, store 0 rather than overflow.
	EXPECT_EQ(ValuesAt<int16_t>(ConvertOneVertex(registry, tc, BytesOf<float>({1e30f, std::nanf("")}), tcPacked), 0, 2),
			  (std::vector<int16_t>{0, 0}));

	// Unit vectors: -1, 0, 1 to 0, 127, 254 and back.
	const VertexLayout normal = FormatLayoutOf({{"normal", fmt_float32_c3}});
	// A component v is stored as (v + 1) * 127, which makes zero exact at 127 and leaves 255
	// unused for these inputs.
	const VertexLayout normalPacked = FormatLayoutOf({{"normal", fmt_unorm8_c3}});
	const std::vector<uint8_t> packedNormal = ConvertOneVertex(registry, normal, BytesOf<float>({-1, 0, 1}), normalPacked);
	EXPECT_EQ(packedNormal, (std::vector<uint8_t>{0, 127, 254}));
	EXPECT_EQ(ValuesAt<float>(ConvertOneVertex(registry, normalPacked, packedNormal, normal), 0, 3),
			  (std::vector<float>{-1, 0, 1}));

	// Colours swap red and blue both ways; other bytes are copied.
	const VertexLayout bgra = FormatLayoutOf({{"color", fmt_unorm8_bgra}, {"bi", fmt_uint8_c4}});
	const VertexLayout rgba = FormatLayoutOf({{"color", fmt_unorm8_c4}, {"bi", fmt_uint8_c4}});
	const std::vector<uint8_t> colour = {1, 2, 3, 4, 9, 8, 7, 6};
	EXPECT_EQ(ConvertOneVertex(registry, bgra, colour, rgba), (std::vector<uint8_t>{3, 2, 1, 4, 9, 8, 7, 6}));
	EXPECT_EQ(ConvertOneVertex(registry, rgba, colour, bgra), (std::vector<uint8_t>{3, 2, 1, 4, 9, 8, 7, 6}));
}

TEST(VertexConversion, TheNormalTravelsAsASignBesideTheTangentFrame)
{
	BT::VertexLayoutRegistry registry;
	// The input keeps this declared order, normal first, so the nine floats below are normal,
	// tangent, binormal. The packed variant puts the binormal first.
	const VertexLayout frame =
		FormatLayoutOf({{"normal", fmt_float32_c3}, {"tangent", fmt_float32_c3}, {"binormal", fmt_float32_c3}});
	const VertexLayout* packed = registry.GetVariant(frame, BT::kVertexPacked);
	// binormal, pad0, tangent with its sign.
	ASSERT_EQ(packed->m_strides[0], 8);
	struct Case {
		float normal[3];
		uint8_t sign;
	};
	// The sign tells whether the normal points along the cross product of tangent and binormal,
	// here (1,0,0) x (0,1,0) = (0,0,1). The tilted third normal therefore packs to 255 and comes
	// back as (0,0,1), its tilt lost.
	const Case cases[] = {{{0, 0, -1}, 0}, {{0, 0, 1}, 255}, {{0.6f, 0, 0.8f}, 255}};
	for (const Case& c : cases) {
		const std::vector<uint8_t> bytes =
			BytesOf<float>({c.normal[0], c.normal[1], c.normal[2], 1, 0, 0, 0, 1, 0});
		const std::vector<uint8_t> out = ConvertOneVertex(registry, frame, bytes, *packed);
		EXPECT_EQ(out, (std::vector<uint8_t>{127, 254, 127, 0, 254, 127, 127, c.sign})) << c.normal[2];
		const std::vector<uint8_t> back = ConvertOneVertex(registry, *packed, out, frame);
		EXPECT_EQ(ValuesAt<float>(back, 0, 3), (std::vector<float>{0, 0, c.sign ? 1.0f : -1.0f}));
	}
}

// An exact round trip needs inputs that the packed form can hold: an orthogonal unit frame, whose
// normal is tangent x binormal, and positions that become whole 16-bit numbers at scale 1000, such
// as 3.25 to 3250.
TEST(VertexConversion, AMeshVertexSurvivesPackingAndUnpacking)
{
	BT::VertexLayoutRegistry registry;
	const VertexLayout* packed = registry.GetVariant(MeshVertexLayout(), BT::kVertexPacked);
	const VertexLayout* unpacked = registry.GetVariant(*packed, BT::kVertexUnpacked);
	BT::VertexQuantization q;
	for (int axis = 0; axis < 3; ++axis)
		q.scale[axis] = 1000;

	// Two vertices, so strides are exercised.
	std::vector<uint8_t> in(2 * 68);
	for (int v = 0; v < 2; ++v) {
		uint8_t* at = in.data() + 68 * v;
		// The order must match the unpacked variant, not MeshVertexLayout. These 14 floats fill 56
		// bytes, which is where the byte attributes start.
		const float floats[] = {0, 1, 0,        // binormal
								0, 0, 1,        // normal
								1.5f, -2, 3.25f, // pos
								1, 0, 0,        // tangent
								0.5f, float(v)}; // tc1
		memcpy(at, floats, sizeof floats);
		const uint8_t bytes[] = {1, 2, 3, 4, 200, 50, 5, 0, 10, 20, 30, uint8_t(40 + v)}; // bi, bw, color
		memcpy(at + 56, bytes, sizeof bytes);
	}
	std::vector<uint8_t> gpu(2 * 32, 0xCD);
	const uint8_t* src = in.data();
	uint8_t* dst = gpu.data();
	registry.ConvertVertices(*unpacked, &src, *packed, &dst, 2, q);
	// Offset 32 is the start of the second packed vertex, so a wrong destination stride would show
	// here.
	EXPECT_EQ(ValuesAt<int16_t>(gpu, 32, 3), (std::vector<int16_t>{1500, -2000, 3250}));
	EXPECT_EQ(ValuesAt<uint8_t>(gpu, 6, 2), (std::vector<uint8_t>{0, 0})); // pad0 is zeroed
	EXPECT_EQ(gpu[27], 0);                                               // pad1
	EXPECT_EQ(ValuesAt<uint8_t>(gpu, 32 + 16, 4), (std::vector<uint8_t>{30, 20, 10, 41}));
	// The second vertex has coordinates 0.5 and 1, giving 2000 and 4000 in steps of 1/4000. The
	// position scale in q does not affect them.
	EXPECT_EQ(ValuesAt<int16_t>(gpu, 32 + 20, 2), (std::vector<int16_t>{2000, 4000}));

	std::vector<uint8_t> back(2 * 68, 0xCD);
	const uint8_t* packedSrc = gpu.data();
	uint8_t* backDst = back.data();
	registry.ConvertVertices(*packed, &packedSrc, *unpacked, &backDst, 2, q);
	EXPECT_EQ(back, in);
}

TEST(VertexConversion, DestinationsWithoutAConverterAreZeroedAndUnplacedOnesLeftAlone)
{
	BT::VertexLayoutRegistry registry;
	const VertexLayout from = FormatLayoutOf({{"bw", fmt_unorm8_c4}, {"pad1", fmt_unorm8_c4}});
	// "pad3" has no converter; "bi" is not in the source; "bw" asks another
	// format than the source has.
	VertexLayout to = FormatLayoutOf({{"pad3", fmt_unorm8_c2},
								  {"bi", fmt_uint8_c4},
								  {"bw", fmt_unorm8_c2},
								  {"pad0", fmt_unorm8_c2},
								  {"extra", fmt_unorm8_c2}});
	// Set after construction, since the constructor would turn -1 into a real offset.
	to.m_attrs[4].offset = -1; // unplaced: not written
	// The first four attributes fill bytes 0 to 9 and are zeroed. The stride of 14 leaves four
	// more bytes, covering the place "extra" had and two past it, which must keep their 0xCD.
	to.m_strides[0] = 14;
	EXPECT_EQ(ConvertOneVertex(registry, from, {1, 2, 3, 4, 5, 6, 7, 8}, to),
			  (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xCD, 0xCD, 0xCD, 0xCD}));

	// An unplaced source attribute is not read: the destination is zeroed.
	VertexLayout unplaced = FormatLayoutOf({{"bw", fmt_unorm8_c4}});
	unplaced.m_attrs[0].offset = -1;
	EXPECT_EQ(ConvertOneVertex(registry, unplaced, {1, 2, 3, 4}, FormatLayoutOf({{"bw", fmt_unorm8_c4}})),
			  (std::vector<uint8_t>{0, 0, 0, 0}));
}

} // namespace
