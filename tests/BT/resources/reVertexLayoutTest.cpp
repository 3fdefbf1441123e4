#include "BT/resources/reVertexLayout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "MOR/images/crDataFormat.h"
#include "MOR/streams/crBlock.h"

using BT::VertexAttr;
using BT::VertexLayout;
using MOR::RCPtr;

namespace {

struct LayoutAttr {
	std::string name;
	uint32_t format;
	uint32_t stream = 0;
	int32_t offset = -1;
	uint8_t flags = 0;
	bool operator==(const LayoutAttr&) const = default;
};

std::ostream& operator<<(std::ostream& out, const LayoutAttr& a)
{
	return out << a.name << " fmt " << a.format << " stream " << a.stream << " @" << a.offset << " flags "
			   << int(a.flags);
}

VertexLayout LayoutOf(const std::vector<LayoutAttr>& attrs, const char* name = "")
{
	std::vector<VertexAttr> list(attrs.size());
	for (size_t i = 0; i < attrs.size(); ++i) {
		list[i].name = MOR::StrID(attrs[i].name.c_str());
		list[i].format = attrs[i].format;
		list[i].stream = attrs[i].stream;
		list[i].offset = attrs[i].offset;
		list[i].flags = attrs[i].flags;
	}
	return VertexLayout(MOR::StrID(name), list.data(), uint32_t(list.size()));
}

std::vector<LayoutAttr> DescribeLayout(const VertexLayout& layout)
{
	std::vector<LayoutAttr> out;
	for (const VertexAttr& a : layout.m_attrs)
		out.push_back({a.name.Text(), a.format, a.stream, a.offset, a.flags});
	return out;
}

std::vector<int32_t> StridesOf(const VertexLayout& layout)
{
	return std::vector<int32_t>(layout.m_strides.begin(), layout.m_strides.end());
}

TEST(VertexLayout, PlacesAttributesAndSizesStreams)
{
	using MOR::fmt_float32_c2, MOR::fmt_float32_c3, MOR::fmt_unorm8_c4;
	struct Case {
		std::vector<LayoutAttr> in;
		std::vector<int32_t> offsets, strides;
	};
	const Case cases[] = {
		{{{"pos", fmt_float32_c3}, {"tc1", fmt_float32_c2}}, {0, 12}, {20}},
		// A placed attribute keeps its offset; the stride covers the farthest.
		{{{"a", fmt_float32_c2}, {"b", fmt_unorm8_c4, 0, 16}}, {0, 16}, {20}},
		{{{"b", fmt_unorm8_c4, 0, 16}, {"a", fmt_float32_c2}}, {16, 20}, {28}},
		// Streams count up to the largest used; unused ones have stride 0.
		{{{"a", fmt_unorm8_c4, 2}, {"b", fmt_float32_c3}, {"c", fmt_unorm8_c4, 2}}, {0, 0, 4}, {12, 0, 8}},
		{{}, {}, {}},
	};
	for (const Case& c : cases) {
		const VertexLayout layout = LayoutOf(c.in);
		std::vector<int32_t> offsets;
		for (const VertexAttr& a : layout.m_attrs)
			offsets.push_back(a.offset);
		EXPECT_EQ(offsets, c.offsets);
		EXPECT_EQ(StridesOf(layout), c.strides);
	}

	// Element channels: a head and its continuations over the head's bytes per
	// channel.
	const VertexLayout frame = LayoutOf({{"tangent", MOR::fmt_unorm8_c3},
										   {"normal_sign", MOR::fmt_unorm8_c1, 0, -1, 2},
										   {"pos", MOR::fmt_sint16_c3},
										   {"pad0", MOR::fmt_unorm8_c2, 0, -1, 2}});
	EXPECT_EQ(frame.GetElementChannels(0), 4);
	EXPECT_EQ(frame.GetElementChannels(2), 4);
	EXPECT_EQ(frame.HeadOf(1), 0u);
	EXPECT_EQ(frame.HeadOf(3), 2u);
}

TEST(VertexLayout, HashCoversCountAttributesAndStridesButNotTheName)
{
	EXPECT_EQ(VertexLayout().Hash(), MOR::HashXXH64::Of("\0\0\0\0\0\0\0\0", 8));

	const VertexLayout layout =
		LayoutOf({{"pos", MOR::fmt_float32_c3, 1}, {"bw", MOR::fmt_unorm8_c4, 0, -1, 0x81}}, "named");
	std::string bytes("\x02\0\0\0\0\0\0\0", 8);
	const auto put = [&bytes](uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
	for (const VertexAttr& a : layout.m_attrs) {
		put(a.name.m_id);
		put(a.format);
		put(a.stream);
		put(uint32_t(a.offset));
		bytes += char(a.flags);
	}
	put(4); // stream 0: bw
	put(12); // stream 1: pos
	EXPECT_EQ(layout.Hash(), MOR::HashXXH64::Of(bytes.data(), bytes.size()));
	EXPECT_EQ(LayoutOf({{"pos", MOR::fmt_float32_c3, 1}, {"bw", MOR::fmt_unorm8_c4, 0, -1, 0x81}}).Hash(),
			  layout.Hash());
}

TEST(VertexLayoutRegistry, EqualLayoutsShareOneCanonicalCopy)
{
	BT::VertexLayoutRegistry registry;
	const std::vector<LayoutAttr> attrs = {{"pos", MOR::fmt_float32_c3}, {"tc1", MOR::fmt_float32_c2}};
	const VertexLayout* first = registry.Register(LayoutOf(attrs, "first"));
	EXPECT_EQ(registry.Register(LayoutOf(attrs, "second")), first);
	EXPECT_STREQ(first->m_name.Text(), "first");
	EXPECT_EQ(registry.Register(*first), first);

	// Another order, flags or stride is another layout.
	EXPECT_NE(registry.Register(LayoutOf({attrs[1], attrs[0]})), first);
	EXPECT_NE(registry.Register(LayoutOf({attrs[0], {"tc1", MOR::fmt_float32_c2, 0, -1, 1}})), first);
	VertexLayout wider = LayoutOf(attrs);
	wider.m_strides[0] = 24;
	EXPECT_NE(registry.Register(wider), first);

	// Threads registering the same layouts get the same pointers.
	std::vector<const VertexLayout*> seen(4);
	std::vector<std::thread> threads;
	for (size_t t = 0; t < seen.size(); ++t)
		threads.emplace_back([&, t] {
			for (int i = 0; i < 200; ++i)
				seen[t] = registry.Register(LayoutOf({{"x" + std::to_string(i), MOR::fmt_float32_c2}}));
		});
	for (std::thread& t : threads)
		t.join();
	for (const VertexLayout* p : seen)
		EXPECT_EQ(p, seen[0]);
}

// More than 16 attributes move to the heap and still compare and copy.
TEST(VertexLayoutRegistry, LayoutsBeyondTheInlineAttributesWork)
{
	std::vector<LayoutAttr> many;
	for (int i = 0; i < 20; ++i)
		many.push_back({"a" + std::to_string(i), MOR::fmt_unorm8_c4, uint32_t(i % 2)});
	const VertexLayout layout = LayoutOf(many);
	EXPECT_EQ(StridesOf(layout), (std::vector<int32_t>{40, 40}));
	EXPECT_EQ(layout.m_attrs[19].offset, 36);
	VertexLayout copy = layout;
	EXPECT_TRUE(copy == layout);
	copy.m_attrs.erase(0);
	copy.m_attrs.resize(15);
	EXPECT_EQ(DescribeLayout(copy).front().name, "a1");
	EXPECT_EQ(DescribeLayout(copy).back().name, "a15");
	BT::VertexLayoutRegistry registry;
	EXPECT_EQ(registry.Register(layout), registry.Register(LayoutOf(many)));
}

TEST(VertexLayoutRegistry, MatchLayoutPlacesShaderInputsOnTheMesh)
{
	using namespace MOR;
	BT::VertexLayoutRegistry registry;
	const VertexLayout* mesh = registry.Register(LayoutOf({{"pos", fmt_sint16_c3},
															 {"pad0", fmt_unorm8_c2, 0, -1, 2},
															 {"normal", fmt_unorm8_c3, 1, 4},
															 {"tangent", fmt_unorm8_c3, 1, 8, 1},
															 {"normal_sign", fmt_unorm8_c1, 1, -1, 2}}));
	struct Case {
		std::vector<LayoutAttr> shader;
		std::vector<LayoutAttr> placed; // empty: no match
		std::vector<int32_t> strides = {};
	};
	const Case cases[] = {
		// 4 bytes per channel against 1.
		{{{"normal", fmt_float32_c3}}, {}},
		// Same bytes per channel, another number kind.
		{{{"normal", fmt_uint8_c4}}, {}},
		{{{"missing", fmt_unorm8_c4}}, {}},
		// A 3-channel normal cannot take 4 channels.
		{{{"normal", fmt_unorm8_c4}}, {}},
		// 4 channels of tangent and sign; stream, offset and flags come from
		// the mesh, the continuation bit from the shader.
		{{{"tangent", fmt_unorm8_c4}}, {{"tangent", fmt_unorm8_c4, 1, 8, 1}}, {8, 12}},
		{{{"normal", fmt_unorm8_c3}, {"pos", fmt_sint16_c3}, {"w", fmt_unorm8_c1, 0, -1, 2}},
		 {{"normal", fmt_unorm8_c3, 1, 4}, {"pos", fmt_sint16_c3, 0, 0}, {"w", fmt_unorm8_c1, 0, 6, 2}},
		 {8, 12}},
		// A narrower shader input is accepted.
		{{{"pos", fmt_sint16_c2}}, {{"pos", fmt_sint16_c2, 0, 0}}, {8}},
	};
	for (const Case& c : cases) {
		const VertexLayout* shader = registry.Register(LayoutOf(c.shader));
		const uint64_t computed = registry.MatchesComputed();
		const VertexLayout* match = registry.MatchLayout(shader, mesh);
		EXPECT_EQ(registry.MatchesComputed(), computed + 1);
		if (c.placed.empty()) {
			EXPECT_EQ(match, nullptr) << c.shader[0];
		} else {
			ASSERT_NE(match, nullptr) << c.shader[0];
			EXPECT_EQ(DescribeLayout(*match), c.placed);
			EXPECT_EQ(StridesOf(*match), c.strides);
			EXPECT_EQ(registry.Register(*match), match);
		}
		// Asked again, the pair is answered from the cache, null included.
		EXPECT_EQ(registry.Combine(shader, mesh), match);
		EXPECT_EQ(registry.MatchesComputed(), computed + 1);
	}
}

std::string WrittenLayout(VertexLayout& layout)
{
	RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
	RCPtr<MOR::PersistWriteStream> out;
	EXPECT_EQ(MOR::OpenPersistWrite(out, block, MOR::kRawStreamTag, 1, 256, 0), nullptr);
	EXPECT_EQ(layout.Persist(*out), nullptr);
	EXPECT_EQ(out->Finish(), nullptr);
	std::string bytes(block->GetSize(), '\0');
	block->Read(0, bytes.data(), bytes.size());
	return bytes;
}

const char* ReadLayout(const std::string& bytes, VertexLayout& layout)
{
	RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
	block->SetSize(bytes.size());
	block->Write(0, bytes.data(), bytes.size());
	RCPtr<MOR::PersistReadStream> in;
	EXPECT_EQ(MOR::OpenPersistRead(in, block.get(), MOR::kRawStreamTag, 256, 0), nullptr);
	return layout.Persist(*in);
}

TEST(VertexLayout, StoredLayoutsRoundTripAndAreCheckedBeforeUse)
{
	VertexLayout written = LayoutOf({{"pos", MOR::fmt_float32_c3}, {"bw", MOR::fmt_unorm8_c4, 1, -1, 0x81}}, "mesh");
	const std::string bytes = WrittenLayout(written);
	// Name, count, two attribute bodies, stride count, strides.
	const std::string expected("\x02\x04\0\0\0mesh\x02\0\0\0"
							   "\x02\x03\0\0\0pos\x03\0\0\0\x0E\0\0\0fmt_float32_c3\0\0\0\0\0\0\0\0\0"
							   "\x02\x02\0\0\0bw\x27\0\0\0\x0D\0\0\0fmt_unorm8_c4\x01\0\0\0\0\0\0\0\x81"
							   "\x02\0\0\0\x0C\0\0\0\x04\0\0\0",
							   101);
	EXPECT_EQ(bytes, expected);
	VertexLayout read;
	ASSERT_EQ(ReadLayout(bytes, read), nullptr);
	EXPECT_TRUE(read == written);
	EXPECT_STREQ(read.m_name.Text(), "mesh");

	// An unknown format name reads as fmt_invalid.
	std::string unknown = bytes;
	unknown.replace(unknown.find("fmt_unorm8_c4"), 13, "fmt_unknown_9");
	ASSERT_EQ(ReadLayout(unknown, read), nullptr);
	EXPECT_EQ(read.m_attrs[1].format, uint32_t(MOR::fmt_invalid));

	// Streams, offsets and strides that would address bytes outside a vertex.
	struct Damage {
		size_t at;
		std::string bytes;
	};
	const size_t bwStream = expected.find("fmt_unorm8_c4") + 13;
	const size_t strides = expected.size() - 8;
	const Damage damages[] = {
		{bwStream, std::string("\x10\0\0\0", 4)},          // stream 16
		{bwStream, std::string("\x02\0\0\0", 4)},          // stream without a stride
		{bwStream + 4, std::string("\xFE\xFF\xFF\xFF", 4)}, // offset -2
		{bwStream + 4, std::string("\x01\0\0\0", 4)},      // reaches past its stride
		{strides, std::string("\x0B\0\0\0", 4)},           // stride shorter than "pos"
		{strides - 4, std::string("\x01\0\0\0", 4)},       // one stride for two streams
		{strides - 4, std::string("\xFF\xFF\xFF\x7F", 4)}, // more strides than bytes
	};
	for (const Damage& d : damages) {
		std::string damaged = bytes;
		damaged.replace(d.at, d.bytes.size(), d.bytes);
		EXPECT_STREQ(ReadLayout(damaged, read), MOR::kInvalidFormat) << d.at;
	}
	// More streams than a view holds pointers for, every stride present.
	std::string manyStreams = bytes.substr(0, strides - 4) + std::string("\x11\0\0\0", 4);
	for (int i = 0; i < 17; ++i)
		manyStreams += std::string("\x0C\0\0\0", 4);
	EXPECT_STREQ(ReadLayout(manyStreams, read), MOR::kInvalidFormat);
	// An unplaced attribute inside a listed stream is accepted.
	std::string unplaced = bytes;
	unplaced.replace(bwStream + 4, 4, std::string("\xFF\xFF\xFF\xFF", 4));
	EXPECT_EQ(ReadLayout(unplaced, read), nullptr);

	// Every cut of the body is an error, never a read past it.
	for (size_t size = 0; size < bytes.size(); ++size) {
		VertexLayout cut;
		EXPECT_NE(ReadLayout(bytes.substr(0, size), cut), nullptr) << size;
	}
}

} // namespace
