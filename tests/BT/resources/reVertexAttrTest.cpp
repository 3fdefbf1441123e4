#include "BT/resources/reVertexAttr.h"
#include "BT/resources/reVertexLayout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BT/shaders/btRenderState.h"
#include "MOR/images/crDataFormat.h"
#include "MOR/streams/crBlock.h"

using BT::VertexAttr;
using MOR::RCPtr;

namespace {

// Stands in for the render resources' layout registry: keeps what it was
// asked to register.
class RecordingLayouts : public BT::IVertexLayoutRegistry {
public:
	const BT::VertexLayout* Register(const BT::VertexLayout& layout) override
	{
		m_attributes.assign(layout.m_attrs.begin(), layout.m_attrs.end());
		return reinterpret_cast<const BT::VertexLayout*>(this);
	}
	std::vector<VertexAttr> m_attributes;
};

struct Attr {
	std::string name;
	uint32_t format, stream;
	int32_t offset;
	uint8_t flags;
	bool operator==(const Attr&) const = default;
};

std::vector<Attr> Built(const BT::ProgramDescription& desc)
{
	RecordingLayouts layouts;
	EXPECT_EQ(BT::BuildVertexAttributes(desc, layouts), reinterpret_cast<const BT::VertexLayout*>(&layouts));
	std::vector<Attr> out;
	for (const VertexAttr& a : layouts.m_attributes)
		out.push_back({a.name.Text(), a.format, a.stream, a.offset, a.flags});
	return out;
}

std::vector<Attr> BuiltFrom(const char* text)
{
	BT::ProgramDescription desc;
	EXPECT_TRUE(BT::ScanRenderState(text, desc)) << text;
	return Built(desc);
}

TEST(VertexAttributes, AProgramsRecordsBuildItsAttributeList)
{
	struct Case {
		const char* text;
		std::vector<Attr> attributes;
	};
	// The layout constructor places each attribute at the end of its stream.
	const Case cases[] = {
		{"__DEF_VATTR(pos) TYPE = fmt_float32_c3; STREAM = 0; __DEF_VATTR(uv) TYPE = fmt_float32_c2;",
		 {{"pos", 3, 0, 0, 0}, {"uv", 2, 0, 12, 0}}},
		{"__DEF_VATTR(a) TYPE = fmt_unorm8_c4; __DEF_VATTR(b) DO_NOT_EMIT_IA = 1; __DEF_VATTR(c) STREAM = 2;",
		 {{"a", 39, 0, 0, 0}, {"c", 0, 2, 0, 0}}},
		// Statements before the first declaration change nothing.
		{"TYPE = fmt_float32_c2; STREAM = 3;", {}},
		{"TYPE = fmt_float32_c2; __DEF_VATTR(uv) STEP_RATE = 1; FOLD_WITH_PREVIOUS = 1; ATTR_NAME = texcoord;",
		 {{"texcoord", 0, 0, 0, 3}}},
		{"__DEF_VATTR(w) STEP_RATE = 1; FOLD_WITH_PREVIOUS = 1; STEP_RATE = 0; DO_NOT_EMIT_IA = 1; DO_NOT_EMIT_IA = 0;",
		 {{"w", 0, 0, 0, 2}}},
		// A layout has 16 streams: a stream beyond them is not applied.
		{"__DEF_VATTR(far) STREAM = 15; STREAM = 16; STREAM = 4294967295;", {{"far", 0, 15, 0, 0}}},
	};
	for (const Case& c : cases)
		EXPECT_EQ(BuiltFrom(c.text), c.attributes) << c.text;

	// Records by hand: an offset, indices outside the list, an unknown kind, a
	// name outside the pool. The list ends at the index of the last record
	// applied.
	BT::ProgramDescription desc;
	desc.vertexAttrRecords = {{BT::kAttrName, desc.strings.Add("n"), 1}, {BT::kAttrOffset, 12, 1},
							  {BT::kAttrType, 3, 16},  {BT::kAttrType, 3, -1},
							  {99, 1, 5}, {BT::kAttrName, 1000, 0}};
	EXPECT_EQ(Built(desc), (std::vector<Attr>{{"", 0, 0, 0, 0}}));
	desc.vertexAttrRecords.resize(5);
	EXPECT_EQ(Built(desc), (std::vector<Attr>{{"", 0, 0, 0, 0}, {"n", 0, 0, 12, 0}}));
	desc.vertexAttrRecords.erase(desc.vertexAttrRecords.begin(), desc.vertexAttrRecords.begin() + 2);
	EXPECT_TRUE(Built(desc).empty());
}

TEST(VertexAttributes, AnAttributeRoundTripsThroughAStream)
{
	VertexAttr written;
	written.name = MOR::StrID("normal");
	written.format = MOR::fmt_snorm8_c4;
	written.stream = 2;
	written.offset = 12;
	written.flags = 0x81;

	RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
	{
		RCPtr<MOR::PersistWriteStream> out;
		ASSERT_EQ(MOR::OpenPersistWrite(out, block, MOR::kRawStreamTag, 1, 256, 0), nullptr);
		ASSERT_EQ(out->WriteObject(&written), nullptr);
		ASSERT_EQ(out->Finish(), nullptr);
	}
	std::string bytes(block->GetSize(), '\0');
	block->Read(0, bytes.data(), bytes.size());
	// The class id, then the body: inline string id, format by number and name,
	// stream, offset, flags.
	const std::string body("tAxV\x02\x06\0\0\0normal\x28\0\0\0\x0D\0\0\0fmt_snorm8_c4\x02\0\0\0\x0C\0\0\0\x81", 45);
	EXPECT_EQ(bytes, body);

	RCPtr<MOR::PersistReadStream> in;
	ASSERT_EQ(MOR::OpenPersistRead(in, block.get(), MOR::kRawStreamTag, 256, 0), nullptr);
	VertexAttr* read = nullptr;
	ASSERT_EQ(in->ReadObject(read), nullptr);
	ASSERT_NE(read, nullptr);
	EXPECT_EQ(read->name, written.name);
	EXPECT_EQ(read->format, written.format);
	EXPECT_EQ(read->stream, written.stream);
	EXPECT_EQ(read->offset, written.offset);
	EXPECT_EQ(read->flags, written.flags);
	delete read;

	// Every cut of the body is an error, never a read past it.
	for (size_t size = 0; size + 4 < bytes.size(); ++size) {
		RCPtr<MOR::CMemBlock> cut = new MOR::CMemBlock();
		cut->SetSize(size);
		cut->Write(0, bytes.data() + 4, size);
		RCPtr<MOR::PersistReadStream> cutIn;
		ASSERT_EQ(MOR::OpenPersistRead(cutIn, cut.get(), MOR::kRawStreamTag, 256, 0), nullptr);
		VertexAttr attr;
		EXPECT_STREQ(attr.Persist(*cutIn), MOR::kEndOfStream) << size;
	}
}

} // namespace
