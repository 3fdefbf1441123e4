#include "MOR/streams/crPersist.h"
#include "MOR/tasks/crTask.h"

#include "MOR/fs/fsWinFS.h"
#include "MOR/math/crPoint.h"
#include "testSupport.h"
#include "tests/MOR/fs/fsTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using MOR::RCPtr;

std::vector<uint8_t> Bytes(MOR::IBlock* block)
{
	std::vector<uint8_t> bytes(block->GetSize());
	EXPECT_EQ(block->Read(0, bytes.data(), bytes.size()), nullptr);
	return bytes;
}

RCPtr<MOR::CMemBlock> BlockOf(const std::vector<uint8_t>& bytes)
{
	RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
	block->SetSize(bytes.size());
	block->Write(0, bytes.data(), bytes.size());
	return block;
}

// A persistent record that refers to another one and carries a name.
struct Node : MOR::IPersistent {
	static constexpr uint32_t PersistID = MOR::FourCC("node");
	int32_t m_value = 0;
	Node* m_next = nullptr;
	MOR::StrID m_name;

	const char* Persist(MOR::PersistWriteStream& s) override
	{
		if (const char* error = s.Write(m_value))
			return error;
		if (const char* error = s.WriteStrID(m_name))
			return error;
		return s.WriteObject(m_next);
	}
	const char* Persist(MOR::PersistReadStream& s) override
	{
		if (const char* error = s.Read(m_value))
			return error;
		if (const char* error = s.ReadStrID(m_name))
			return error;
		return s.ReadObject(m_next);
	}
	uint32_t GetPersistID() const override { return PersistID; }
};
MOR::PersistentClassRegistration<Node> s_node;

constexpr uint32_t kSaveTag = MOR::FourCC("svgm");

TEST(PersistStream, HeaderIsTagVersionAndFormat)
{
	EXPECT_EQ(kSaveTag, 0x7376676Du);
	RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
	{
		RCPtr<MOR::PersistWriteStream> out;
		ASSERT_EQ(MOR::OpenPersistWrite(out, block, kSaveTag, 33, 0x20000, 0), nullptr);
		EXPECT_EQ(out->m_version, 33);
		out->Write(uint8_t(0xAB));
		EXPECT_EQ(out->Finish(), nullptr);
		EXPECT_EQ(out->GetStreamSize(), 9u);
	}
	EXPECT_EQ(Bytes(block), (std::vector<uint8_t>{0x6D, 0x67, 0x76, 0x73, 33, 0, 1, 0, 0xAB}));

	struct Case {
		uint32_t tag;
		const char* error;
	};
	const Case cases[] = {{kSaveTag, nullptr}, {0, nullptr}, {MOR::FourCC("mesh"), "StreamMagic"}};
	for (const Case& c : cases) {
		RCPtr<MOR::PersistReadStream> in;
		EXPECT_STREQ(MOR::OpenPersistRead(in, block, c.tag, 0x20000, 0), c.error);
		ASSERT_TRUE(in) << "the stream is kept on a header error";
		if (!c.error) {
			EXPECT_EQ(in->m_version, 33);
			EXPECT_EQ(in->m_format, 1);
			uint8_t byte = 0;
			EXPECT_EQ(in->Read(byte), nullptr);
			EXPECT_EQ(byte, 0xAB);
		}
	}
}

TEST(PersistStream, RawStreamHasNoHeaderAndVersionOne)
{
	RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
	{
		RCPtr<MOR::PersistWriteStream> out;
		ASSERT_EQ(MOR::OpenPersistWrite(out, block, MOR::kRawStreamTag, 7, 16, 0), nullptr);
		EXPECT_EQ(out->m_version, 1);
		out->Write(uint32_t(0x04030201));
	}
	EXPECT_EQ(Bytes(block), (std::vector<uint8_t>{1, 2, 3, 4}));
	RCPtr<MOR::PersistReadStream> in;
	ASSERT_EQ(MOR::OpenPersistRead(in, block, MOR::kRawStreamTag, 16, 0), nullptr);
	EXPECT_EQ(in->m_version, 1);
	uint32_t value = 0;
	EXPECT_EQ(in->Read(value), nullptr);
	EXPECT_EQ(value, 0x04030201u);
}

TEST(PersistStream, ValuesAreStoredLittleEndianWithoutPadding)
{
	RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
	{
		RCPtr<MOR::PersistWriteStream> out;
		ASSERT_EQ(MOR::OpenPersistWrite(out, block, MOR::kRawStreamTag, 1, 64, 0), nullptr);
		out->Write(int8_t(-1));
		out->Write(uint16_t(0x0102));
		out->Write(1.0f);
		out->WriteString("ab");
		out->WriteArray32(std::vector<int16_t>{-2, 3});
		out->WriteString(std::string("x\0y", 3));
		out->Write(MOR::Box{{1, 2, 3}, {4, 5, -1}});
	}
	const std::vector<uint8_t> expected = {0xFF, 0x02, 0x01, 0x00, 0x00, 0x80, 0x3F, 2, 0, 0, 0, 'a', 'b',
										   2,    0,    0,    0,    0xFE, 0xFF, 3,    0, 3, 0, 0, 0, 'x', 0, 'y',
										   1,    0,    0,    0,    2,    0,    0,    0, 3, 0, 0, 0, 4,   0, 0,
										   0,    5,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF};
	EXPECT_EQ(Bytes(block), expected);

	RCPtr<MOR::PersistReadStream> in;
	ASSERT_EQ(MOR::OpenPersistRead(in, block, MOR::kRawStreamTag, 64, 0), nullptr);
	int8_t i8;
	uint16_t u16;
	float f;
	std::string text, cut;
	std::vector<int16_t> array;
	EXPECT_EQ(in->Read(i8), nullptr);
	EXPECT_EQ(in->Read(u16), nullptr);
	EXPECT_EQ(in->Read(f), nullptr);
	EXPECT_EQ(in->ReadString(text), nullptr);
	EXPECT_EQ(in->ReadArray32(array), nullptr);
	EXPECT_EQ(in->ReadString(cut), nullptr);
	MOR::Box box;
	EXPECT_EQ(in->Read(box), nullptr);
	EXPECT_EQ(box, (MOR::Box{{1, 2, 3}, {4, 5, -1}}));
	EXPECT_EQ(i8, -1);
	EXPECT_EQ(u16, 0x0102);
	EXPECT_EQ(f, 1.0f);
	EXPECT_EQ(text, "ab");
	EXPECT_EQ(array, (std::vector<int16_t>{-2, 3}));
	EXPECT_EQ(cut, "x") << "a string is taken up to its first zero byte";
	EXPECT_EQ(in->Finish(), nullptr);
}

TEST(PersistStream, StringsAndObjectsShareOneReferenceTable)
{
	RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
	Node shared;
	shared.m_value = 5;
	shared.m_name = MOR::StrID("hero");
	{
		RCPtr<MOR::PersistWriteStream> out;
		ASSERT_EQ(MOR::OpenPersistWrite(out, block, MOR::kRawStreamTag, 1, 256, 0), nullptr);
		EXPECT_EQ(out->WriteStrID(MOR::StrID("hero")), nullptr); // index 0
		EXPECT_EQ(out->WriteObject(&shared), nullptr);           // index 1
		EXPECT_EQ(out->WriteObject(&shared), nullptr);
		EXPECT_EQ(out->WriteStrID(MOR::StrID()), nullptr);
		EXPECT_EQ(out->WriteObject(nullptr), nullptr);
	}
	const std::vector<uint8_t> expected = {
		2, 4, 0, 0, 0, 'h', 'e', 'r', 'o',          // new string
		'e', 'd', 'o', 'n', 5, 0, 0, 0,             // 'node', then its body: value,
		1, 0, 0, 0, 0,                              //   its name, seen before,
		'a', 'v', 'n', 'i',                         //   no next
		'a', 'c', 's', 'e', 1, 0, 0, 0,             // the same object again
		0,                                          // the empty StrID
		'a', 'v', 'n', 'i',                         // null
	};
	EXPECT_EQ(Bytes(block), expected);

	RCPtr<MOR::PersistReadStream> in;
	ASSERT_EQ(MOR::OpenPersistRead(in, block, MOR::kRawStreamTag, 256, 0), nullptr);
	MOR::StrID name, empty("x");
	Node *first = nullptr, *second = nullptr, *none = &shared;
	EXPECT_EQ(in->ReadStrID(name), nullptr);
	EXPECT_EQ(in->ReadObject(first), nullptr);
	EXPECT_EQ(in->ReadObject(second), nullptr);
	EXPECT_EQ(in->ReadStrID(empty), nullptr);
	EXPECT_EQ(in->ReadObject(none), nullptr);
	std::unique_ptr<Node> owner(first);
	EXPECT_EQ(name, MOR::StrID("hero"));
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(first, second);
	EXPECT_EQ(first->m_value, 5);
	EXPECT_EQ(first->m_name, MOR::StrID("hero"));
	EXPECT_TRUE(empty.IsEmpty());
	EXPECT_EQ(none, nullptr);
}

TEST(PersistStream, AForgottenObjectKeepsItsIndexAndIsWrittenAgainInFull)
{
	RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
	Node gone, kept;
	gone.m_value = 1;
	kept.m_value = 2;
	{
		RCPtr<MOR::PersistWriteStream> out;
		ASSERT_EQ(MOR::OpenPersistWrite(out, block, MOR::kRawStreamTag, 1, 256, 0), nullptr);
		EXPECT_EQ(out->WriteObject(&gone), nullptr); // index 0
		out->ForgetObject(&gone);
		EXPECT_EQ(out->FindObjectIndex(&gone), -1);
		gone.m_value = 3; // another object at the same address
		EXPECT_EQ(out->WriteObject(&gone), nullptr); // index 1, in full
		EXPECT_EQ(out->WriteObject(&kept), nullptr); // index 2
		EXPECT_EQ(out->WriteObject(&kept), nullptr);
		EXPECT_EQ(out->FindObjectIndex(&kept), 2);
	}
	RCPtr<MOR::PersistReadStream> in;
	ASSERT_EQ(MOR::OpenPersistRead(in, block, MOR::kRawStreamTag, 256, 0), nullptr);
	Node* read[4] = {};
	for (Node*& node : read)
		EXPECT_EQ(in->ReadObject(node), nullptr);
	std::unique_ptr<Node> owners[3] = {std::unique_ptr<Node>(read[0]), std::unique_ptr<Node>(read[1]),
									   std::unique_ptr<Node>(read[2])};
	ASSERT_TRUE(read[0] && read[1] && read[2]);
	EXPECT_EQ(read[0]->m_value, 1);
	EXPECT_EQ(read[1]->m_value, 3);
	EXPECT_EQ(read[2]->m_value, 2);
	EXPECT_EQ(read[3], read[2]);
}

TEST(PersistStream, CycleReadsBackAsTheSameObjects)
{
	RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
	Node a, b;
	a.m_value = 1;
	b.m_value = 2;
	a.m_next = &b;
	b.m_next = &a;
	{
		RCPtr<MOR::PersistWriteStream> out;
		ASSERT_EQ(MOR::OpenPersistWrite(out, block, kSaveTag, 1, 256, 0), nullptr);
		EXPECT_EQ(out->WriteObject(&a), nullptr);
		EXPECT_EQ(out->Finish(), nullptr);
	}
	RCPtr<MOR::PersistReadStream> in;
	ASSERT_EQ(MOR::OpenPersistRead(in, block, kSaveTag, 256, 0), nullptr);
	Node* readA = nullptr;
	EXPECT_EQ(in->ReadObject(readA), nullptr);
	ASSERT_NE(readA, nullptr);
	ASSERT_NE(readA->m_next, nullptr);
	std::unique_ptr<Node> ownA(readA), ownB(readA->m_next); // read objects belong to the reader
	EXPECT_EQ(readA->m_value, 1);
	EXPECT_EQ(readA->m_next->m_value, 2);
	EXPECT_EQ(readA->m_next->m_next, readA);
}

// A chain of nodes, each the next of the one before.
struct Chain {
	std::vector<Node> m_nodes;
	explicit Chain(size_t n) : m_nodes(n)
	{
		for (size_t i = 0; i + 1 < n; ++i)
			m_nodes[i].m_next = &m_nodes[i + 1];
	}
	// Deletes a chain that was read back; returns its length.
	static size_t Free(Node* node)
	{
		size_t n = 0;
		for (; node; ++n)
			delete std::exchange(node, node->m_next);
		return n;
	}
};

// A reader that deletes an object it read while the stream goes on retires
// the entries of that object and of those read inside it: a later reference
// to one fails as damage instead of reaching freed memory. A native record
// read meanwhile keeps its entry.
TEST(PersistStream, ARetiredObjectIsReferencedNoMore)
{
	RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
	Node outer, inner;
	outer.m_next = &inner;
	{
		RCPtr<MOR::PersistWriteStream> out;
		ASSERT_EQ(MOR::OpenPersistWrite(out, block, MOR::kRawStreamTag, 1, 256, 0), nullptr);
		EXPECT_EQ(out->WriteObject(&outer), nullptr); // entries 0 and 1
		EXPECT_EQ(out->WriteObject(&inner), nullptr); // a reference to entry 1
	}
	RCPtr<MOR::PersistReadStream> in;
	ASSERT_EQ(MOR::OpenPersistRead(in, block, MOR::kRawStreamTag, 256, 0), nullptr);
	const size_t before = in->ReferenceCount();
	Node* read = nullptr;
	ASSERT_EQ(in->ReadObject(read), nullptr);
	ASSERT_TRUE(read && read->m_next);
	int native = 0;
	in->AddNativeObject(&native);
	Chain::Free(read);
	in->RetireObjects(before);
	EXPECT_EQ(in->FindObject(0), nullptr);
	EXPECT_EQ(in->FindObject(1), nullptr);
	EXPECT_EQ(in->FindNativeObject(2), &native);
	Node* again = nullptr;
	EXPECT_STREQ(in->ReadObject(again), MOR::kPersistError);
	EXPECT_EQ(again, nullptr);
}

// Object bodies nest on the stack: a stream of 60,000 nested objects (540 KB)
// overflowed it. Reading stops at the depth limit with the format error, and
// writing refuses what could not be read back.
TEST(PersistStream, NestingIsLimitedBothWays)
{
	const uint8_t level[] = {'e', 'd', 'o', 'n', 0, 0, 0, 0, 0}; // 'node', value 0, the empty name
	std::vector<uint8_t> hostile;
	for (int i = 0; i < 60000; ++i)
		hostile.insert(hostile.end(), level, level + sizeof level);
	hostile.insert(hostile.end(), {'a', 'v', 'n', 'i'});

	RCPtr<MOR::PersistReadStream> in;
	ASSERT_EQ(MOR::OpenPersistRead(in, BlockOf(hostile), MOR::kRawStreamTag, 0x20000, 0), nullptr);
	Node* root = nullptr;
	EXPECT_STREQ(in->ReadObject(root), "Invalid Format");
	EXPECT_STREQ(in->Finish(), "Invalid Format");
	EXPECT_EQ(Chain::Free(root), MOR::kMaxPersistDepth);

	struct Case {
		size_t depth;
		const char* written;
	};
	for (const Case c : {Case{MOR::kMaxPersistDepth, nullptr}, Case{MOR::kMaxPersistDepth + 1, "Persist Error"}}) {
		Chain chain(c.depth);
		RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
		RCPtr<MOR::PersistWriteStream> out;
		ASSERT_EQ(MOR::OpenPersistWrite(out, block, MOR::kRawStreamTag, 1, 0x20000, 0), nullptr);
		EXPECT_STREQ(out->WriteObject(&chain.m_nodes[0]), c.written) << c.depth;
		if (c.written)
			continue;
		EXPECT_EQ(out->Finish(), nullptr);
		ASSERT_EQ(MOR::OpenPersistRead(in, block, MOR::kRawStreamTag, 0x20000, 0), nullptr);
		EXPECT_EQ(in->ReadObject(root), nullptr);
		EXPECT_EQ(in->Finish(), nullptr);
		EXPECT_EQ(Chain::Free(root), c.depth);
	}
}

// A class nothing registered is named by its PID; a factory that makes
// nothing is an allocation failure. Both read as null and log the PID.
TEST(PersistStream, UnknownClassReadsAsNullAndIsNamed)
{
	MOR::RegisterPersistentClass(MOR::FourCC("none"), []() -> MOR::IPersistent* { return nullptr; });
	const struct {
		char pid[5];
		const char* error;
		const char* logged;
	} cases[] = {
		{"zzzz", "No such persistent class with PID 2054847098 (0x7a7a7a7a).",
		 "No such persistent class with PID 2054847098 (0x7a7a7a7a)."},
		{"none", "Allocation Error", "No such persistent class with PID 1852796517 (0x6e6f6e65)."},
	};
	for (const auto& c : cases) {
		test::LogCapture log;
		RCPtr<MOR::CMemBlock> block = BlockOf({uint8_t(c.pid[3]), uint8_t(c.pid[2]), uint8_t(c.pid[1]),
											   uint8_t(c.pid[0]), 1, 2, 3, 4});
		RCPtr<MOR::PersistReadStream> in;
		ASSERT_EQ(MOR::OpenPersistRead(in, block, MOR::kRawStreamTag, 64, 0), nullptr);
		Node dummy;
		Node* node = &dummy;
		EXPECT_STREQ(in->ReadObject(node), c.error);
		EXPECT_EQ(node, nullptr);
		EXPECT_NE(log.TakeLines().find(c.logged), std::string::npos) << c.pid;
	}
}

// Input that names the wrong kind of entry, or more bytes than the stream
// holds, fails without reading out of bounds or allocating the length.
TEST(PersistStream, BadReferencesAndLengthsFail)
{
	auto le = [](uint32_t v) {
		return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
	};
	auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
		std::vector<uint8_t> all;
		for (auto& p : parts)
			all.insert(all.end(), p.begin(), p.end());
		return all;
	};
	const std::vector<uint8_t> stringThenEscape = join({{2}, le(1), {'s'}, le(MOR::kPidEscape), le(0)});
	const std::vector<uint8_t> objectThenStrID = join({le(Node::PersistID), le(3), {0}, le(MOR::kPidNull), {1}, le(0)});

	struct Case {
		const char* name;
		std::vector<uint8_t> bytes;
		int reads; // 0 = string, 1 = StrID then object, 2 = object then StrID, 3 = array, 4 = StrID
		const char* error;
	};
	const Case cases[] = {
		{"a string entry used as an object", stringThenEscape, 1, "Persist Error"},
		{"an object entry used as a string", objectThenStrID, 2, "Invalid Format"},
		{"an escape past the table", join({le(MOR::kPidEscape), le(0)}), 5, "Persist Error"},
		{"a string longer than the stream", join({le(0x7FFDEFF0), {'a'}}), 0, "End of stream"},
		{"a string longer than any", join({le(0x7FFDEFFF), {'a'}}), 0, "Invalid Format"},
		{"a StrID longer than the stream", join({{2}, le(1000), {'a'}}), 4, "End of stream"},
		{"an unknown StrID tag", {3}, 4, "Invalid Format"},
		{"a StrID number past the table", join({{1}, le(0)}), 4, "Persist Error"},
		{"an array longer than the stream", join({le(0x40000000), le(1)}), 3, "End of stream"},
	};
	for (const Case& c : cases) {
		RCPtr<MOR::PersistReadStream> in;
		ASSERT_EQ(MOR::OpenPersistRead(in, BlockOf(c.bytes), MOR::kRawStreamTag, 64, 0), nullptr);
		std::string text;
		MOR::StrID id;
		MOR::IPersistent* object = nullptr;
		std::vector<uint32_t> array;
		const char* error = nullptr;
		switch (c.reads) {
		case 0:
			error = in->ReadString(text);
			break;
		case 1:
			EXPECT_EQ(in->ReadStrID(id), nullptr) << c.name;
			error = in->ReadObject(object);
			break;
		case 2:
			EXPECT_EQ(in->ReadObject(object), nullptr) << c.name;
			delete object;
			error = in->ReadStrID(id);
			break;
		case 3:
			error = in->ReadArray32(array);
			break;
		case 4:
			error = in->ReadStrID(id);
			break;
		case 5:
			error = in->ReadObject(object);
			break;
		}
		EXPECT_STREQ(error, c.error) << c.name;
		EXPECT_STREQ(in->Finish(), c.error) << c.name << ": the error stays pending";
		EXPECT_TRUE(text.empty() && array.empty()) << c.name;
	}
}

// The same sequence of transfers, through every buffering: tiny buffers that
// split values, transfers longer than the buffer, double buffering, and a
// first half long enough to be read in two.
TEST(PersistStream, EveryBufferingWritesAndReadsTheSameBytes)
{
	std::vector<uint8_t> big(120000);
	for (size_t i = 0; i < big.size(); ++i)
		big[i] = uint8_t(i * 7);
	auto writeAll = [&](MOR::PersistWriteStream& out) {
		for (uint32_t i = 0; i < 300; ++i) {
			out.Write(i);
			out.Write(uint8_t(i));
			if (i % 50 == 0)
				out.WriteArray32(big);
			out.Write(double(i) / 3);
		}
	};

	MOR::IOTasks.SetThreadCount(2, 0x80000);
	std::vector<uint8_t> reference;
	const uint32_t bufferSizes[] = {0, 1, 7, 64, 4096, 0x20000, 0x80000};
	for (uint32_t bufferSize : bufferSizes) {
		for (uint32_t options : {0u, uint32_t(MOR::kPersistAsync)}) {
			SCOPED_TRACE(testing::Message() << "buffer " << bufferSize << " options " << options);
			RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
			{
				RCPtr<MOR::PersistWriteStream> out;
				ASSERT_EQ(MOR::OpenPersistWrite(out, block, kSaveTag, 2, bufferSize, options), nullptr);
				writeAll(*out);
				EXPECT_EQ(out->Finish(), nullptr);
			}
			if (reference.empty())
				reference = Bytes(block);
			EXPECT_EQ(Bytes(block), reference);

			RCPtr<MOR::PersistReadStream> in;
			ASSERT_EQ(MOR::OpenPersistRead(in, block, kSaveTag, bufferSize, options), nullptr);
			EXPECT_EQ(in->GetStreamSize(), reference.size());
			bool same = true;
			for (uint32_t i = 0; i < 300 && same; ++i) {
				uint32_t n = 0;
				uint8_t b = 0;
				double d = 0;
				std::vector<uint8_t> array;
				same = !in->Read(n) && n == i && !in->Read(b) && b == uint8_t(i);
				if (same && i % 50 == 0)
					same = !in->ReadArray32(array) && array == big;
				same = same && !in->Read(d) && d == double(i) / 3;
			}
			EXPECT_TRUE(same);
			EXPECT_EQ(in->Remaining(), 0u);

			// Past the end every read fails, and keeps failing.
			uint32_t extra = 0;
			EXPECT_STREQ(in->Read(extra), "End of stream");
			EXPECT_STREQ(in->Read(extra), "End of stream");
			uint8_t byte = 0;
			EXPECT_STREQ(in->Read(byte), "End of stream");
			EXPECT_STREQ(in->Finish(), "End of stream");
		}
	}
}

// A value the stream cannot serve whole is not half-written: through a small
// buffer its first bytes used to land in it, through a large one others.
TEST(PersistStream, AShortReadLeavesItsDestinationAlone)
{
	for (uint32_t bufferSize : {1u, 2u, 7u, 0x20000u}) {
		RCPtr<MOR::PersistReadStream> in;
		ASSERT_EQ(MOR::OpenPersistRead(in, BlockOf({1, 2, 3, 4, 5}), MOR::kRawStreamTag, bufferSize, 0), nullptr);
		uint16_t first = 0;
		uint32_t value = 0xAAAAAAAA;
		EXPECT_EQ(in->Read(first), nullptr);
		EXPECT_STREQ(in->Read(value), "End of stream") << bufferSize;
		EXPECT_EQ(value, 0xAAAAAAAAu) << bufferSize;
	}
}

// Compressed streams fill a page-compressed block that readers recognise by
// its signature.
TEST(PersistStream, CompressedStreamsReadBackThroughTheCodecTable)
{
	MOR::BlockCodecTable.Register(MOR::kSignatureLZ4, MOR::OpenLZ4Block);
	MOR::BlockCodecTable.Register(MOR::kSignatureZstd, MOR::OpenZstdBlock);
	MOR::IOTasks.SetThreadCount(2, 0x80000);
	std::vector<uint32_t> values(100000);
	for (uint32_t i = 0; i < values.size(); ++i)
		values[i] = i / 7;

	struct Case {
		uint32_t options, signature, pageWord;
		bool tableAtEnd;
	};
	const Case cases[] = {
		{0x01, MOR::kSignatureLZ4, 0x20000, false},
		{0x02, MOR::kSignatureLZ4, 0x20000, false},
		{0x8011, MOR::kSignatureLZ4, 0x8000, false},
		{0x33, MOR::kSignatureZstd, 0x20001, true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << "options 0x" << std::hex << c.options);
		RCPtr<MOR::CMemBlock> file = new MOR::CMemBlock;
		{
			RCPtr<MOR::PersistWriteStream> out;
			ASSERT_EQ(MOR::OpenPersistWrite(out, file, kSaveTag, 33, 0x20000, c.options), nullptr);
			EXPECT_EQ(out->WriteArray32(values), nullptr);
			EXPECT_EQ(out->Finish(), nullptr);
			EXPECT_EQ(out->GetStreamSize(), 8 + 4 + values.size() * 4);
		}
		std::vector<uint8_t> stored = Bytes(file);
		ASSERT_GT(stored.size(), 12u);
		uint32_t header[3];
		memcpy(header, stored.data(), sizeof header);
		EXPECT_EQ(header[0], c.signature);
		EXPECT_EQ(header[1], 8 + 4 + values.size() * 4);
		EXPECT_EQ(header[2], c.pageWord);
		EXPECT_LT(stored.size(), values.size()) << "compressed";
		if (c.tableAtEnd) {
			// The pages start right after the header; the table is the tail.
			uint32_t pages = (header[1] - 1) / 0x20000 + 1, first;
			memcpy(&first, stored.data() + stored.size() - 4 * pages, 4);
			EXPECT_EQ(first, 12u);
		}

		uint32_t signature = 0;
		MOR::BlockOpener open = MOR::BlockCodecTable.Recognise(file, &signature);
		ASSERT_NE(open, nullptr);
		RCPtr<MOR::IBlock> decompressed;
		ASSERT_EQ(open(decompressed, file, signature), nullptr);
		for (uint32_t options : {0u, uint32_t(MOR::kPersistAsync)}) {
			RCPtr<MOR::PersistReadStream> in;
			ASSERT_EQ(MOR::OpenPersistRead(in, decompressed, kSaveTag, 0x8000, options), nullptr);
			EXPECT_EQ(in->m_version, 33);
			std::vector<uint32_t> read;
			EXPECT_EQ(in->ReadArray32(read), nullptr);
			EXPECT_TRUE(read == values);
			EXPECT_EQ(in->Finish(), nullptr);
		}
	}
}

// Read ahead through a page-compressed block, the pages are decoded into
// slots on the IO queue. Values that straddle pages, a read longer than the
// slots and the reads after it come back as written, and a damaged page
// fails the read that reaches it, at the same value as without reading
// ahead.
TEST(PersistStream, PagesReadAheadGiveTheBytesAndErrorsOfAPlainRead)
{
	MOR::BlockCodecTable.Register(MOR::kSignatureZstd, MOR::OpenZstdBlock);
	MOR::IOTasks.SetThreadCount(2, 0x80000);
	constexpr uint32_t kPage = 0x8000;
	std::vector<uint32_t> values(40000); // about five pages
	for (uint32_t i = 0; i < values.size(); ++i)
		values[i] = i * 7 / 5;
	RCPtr<MOR::CMemBlock> file = new MOR::CMemBlock;
	{
		RCPtr<MOR::PersistWriteStream> out;
		ASSERT_EQ(MOR::OpenPersistWrite(out, file, kSaveTag, 1, 0x20000, kPage | 0x3), nullptr);
		EXPECT_EQ(out->Write(uint8_t(7)), nullptr); // puts the values across the pages' edges
		for (uint32_t value : values)
			EXPECT_EQ(out->Write(value), nullptr);
		EXPECT_EQ(out->WriteArray32(values), nullptr);
		EXPECT_EQ(out->Write(uint16_t(9)), nullptr);
		EXPECT_EQ(out->Finish(), nullptr);
	}

	// The values one by one until the first failure: its index and error.
	auto readBack = [&](MOR::IBlock* stored, uint32_t bufferSize, uint32_t options) {
		RCPtr<MOR::IBlock> decoded;
		EXPECT_EQ(MOR::OpenZstdBlock(decoded, stored), nullptr);
		RCPtr<MOR::PersistReadStream> in;
		const char* error = MOR::OpenPersistRead(in, decoded, kSaveTag, bufferSize, options);
		uint8_t first = 0;
		error = error ? error : in->Read(first);
		size_t at = 0;
		for (; !error && at < values.size(); ++at) {
			uint32_t value = 0;
			if (!(error = in->Read(value)) && value != values[at])
				error = "wrong value";
		}
		std::vector<uint32_t> array;
		uint16_t last = 0;
		if (!error && !(error = in->ReadArray32(array)) && array != values)
			error = "wrong array";
		if (!error && !(error = in->Read(last)) && (first != 7 || last != 9 || in->Remaining() != 0))
			error = "wrong ends";
		return std::make_pair(at, std::string(error ? error : ""));
	};

	std::vector<uint8_t> damaged = Bytes(file);
	uint32_t third = 0; // the stored position of page 2, from the table after the header
	memcpy(&third, damaged.data() + 12 + 8, 4);
	ASSERT_LT(third + 16, damaged.size());
	for (size_t i = third; i < third + 16; ++i)
		damaged[i] ^= 0x5A;

	for (const auto& stored : {Bytes(file), damaged}) {
		const auto plain = readBack(BlockOf(stored), 0x10000, 0);
		if (stored == damaged) {
			EXPECT_EQ(plain.second, "Invalid Format");
			EXPECT_EQ(plain.first, (2 * kPage - 8 - 1) / 4 + 1) << "fails at the first value reaching page 2";
		} else {
			EXPECT_EQ(plain.second, "");
		}
		// Below two pages the buffer reads ahead in halves, two to a page.
		for (uint32_t bufferSize : {0x8000u, 0x10000u, 0x20000u, 0x100000u})
			EXPECT_EQ(readBack(BlockOf(stored), bufferSize, MOR::kPersistAsync), plain) << bufferSize;
	}
}

using PersistFile = test::MountTableTest;

// A file is written beside itself and replaces the old one only when the
// stream closes without error; a compressed file reads back through its codec.
TEST_F(PersistFile, SavesReplaceTheFileOnlyWhenComplete)
{
	MOR::BlockCodecTable.Register(MOR::kSignatureZstd, MOR::OpenZstdBlock);
	test::TempFolder folder;
	ASSERT_EQ(FS::Mount("saves:/", FS::mfWrite, "saves", new FS::CWinFS(folder.Path().c_str())), nullptr);
	folder.Put("game.sav", "old save");

	Node node;
	node.m_value = 42;
	{
		RCPtr<MOR::PersistWriteStream> out;
		ASSERT_EQ(MOR::OpenPersistWriteFile(out, "saves:/game.sav", kSaveTag, 33, 0x20000, 0x33), nullptr);
		EXPECT_EQ(out->WriteObject(&node), nullptr);
		EXPECT_TRUE(folder.Has("game.sav.saving"));
		EXPECT_EQ(folder.Get("game.sav"), "old save") << "untouched until the stream is complete";
		EXPECT_EQ(out->Finish(), nullptr);
		EXPECT_STREQ(out->Write(uint8_t(1)), "File Closed");
	}
	EXPECT_FALSE(folder.Has("game.sav.saving"));
	const std::string stored = folder.Get("game.sav");
	ASSERT_GE(stored.size(), 12u);
	EXPECT_EQ(stored.substr(0, 4), "ZSTD");
	EXPECT_EQ(stored[8], 1) << "the page table is at the end";

	RCPtr<MOR::PersistReadStream> in;
	ASSERT_EQ(MOR::OpenPersistReadFile(in, "saves:/game.sav", kSaveTag, 0), nullptr);
	EXPECT_EQ(in->m_version, 33);
	Node* read = nullptr;
	EXPECT_EQ(in->ReadObject(read), nullptr);
	std::unique_ptr<Node> owner(read);
	ASSERT_NE(read, nullptr);
	EXPECT_EQ(read->m_value, 42);
	in.reset();

	// A stream that fails keeps the old file, whether it is finished or only
	// released.
	struct BadPid : Node {
		uint32_t GetPersistID() const override { return MOR::kPidNull; }
	} bad;
	for (bool finish : {true, false}) {
		RCPtr<MOR::PersistWriteStream> out;
		ASSERT_EQ(MOR::OpenPersistWriteFile(out, "saves:/game.sav", kSaveTag, 34, 0x20000, 0), nullptr);
		EXPECT_STREQ(out->WriteObject(&bad), "Persist Error");
		if (finish) {
			EXPECT_STREQ(out->Finish(), "Persist Error");
		}
		out.reset();
		EXPECT_EQ(folder.Get("game.sav"), stored);
		EXPECT_FALSE(folder.Has("game.sav.saving"));
	}

	// Released without Finish, a good stream completes its file.
	{
		RCPtr<MOR::PersistWriteStream> out;
		ASSERT_EQ(MOR::OpenPersistWriteFile(out, "saves:/raw.bin", MOR::kRawStreamTag, 1, 16, 0), nullptr);
		out->WriteString("done");
	}
	EXPECT_EQ(folder.Get("raw.bin"), std::string("\4\0\0\0done", 8));

	RCPtr<MOR::PersistWriteStream> out;
	EXPECT_STREQ(MOR::OpenPersistWriteFile(out, "nowhere:/x.sav", kSaveTag, 1, 64, 0), "Path Not Found");
	EXPECT_STREQ(MOR::OpenPersistReadFile(in, "saves:/missing.sav", kSaveTag, 0), "File Not Found");
	// Cut short, a compressed save is damaged, not a file of another kind.
	folder.Put("cut.sav", stored.substr(0, stored.size() - 1));
	EXPECT_STREQ(MOR::OpenPersistReadFile(in, "saves:/cut.sav", kSaveTag, 0), "Invalid Format");
}

TEST(PersistStream, WritingReplacesTheBlockAndKeepsTheFirstError)
{
	// Earlier content beyond the new stream does not survive.
	RCPtr<MOR::CMemBlock> block = BlockOf(std::vector<uint8_t>(100, 0xEE));
	{
		RCPtr<MOR::PersistWriteStream> out;
		ASSERT_EQ(MOR::OpenPersistWrite(out, block, MOR::kRawStreamTag, 1, 16, 0), nullptr);
		out->Write(uint16_t(0x0201));
	}
	EXPECT_EQ(Bytes(block), (std::vector<uint8_t>{1, 2}));

	// A block that cannot grow fails the first write-out; nothing after it
	// reaches the block and Finish reports it.
	uint8_t memory[8] = {};
	RCPtr<MOR::CStaticMemBlock> fixed = new MOR::CStaticMemBlock(memory, sizeof memory);
	RCPtr<MOR::PersistWriteStream> out;
	ASSERT_EQ(MOR::OpenPersistWrite(out, fixed, MOR::kRawStreamTag, 1, 4, 0), nullptr);
	EXPECT_EQ(out->Write(uint32_t(1)), nullptr);
	EXPECT_STREQ(out->Write(uint32_t(2)), "Memory block is not sizable");
	EXPECT_STREQ(out->Write(uint8_t(3)), "Memory block is not sizable");
	EXPECT_STREQ(out->Finish(), "Memory block is not sizable");
}

TEST(PersistStream, OpenRejectsUnknownCodecs)
{
	RCPtr<MOR::PersistWriteStream> out;
	EXPECT_STREQ(MOR::OpenPersistWrite(out, new MOR::CMemBlock, kSaveTag, 1, 64, 4), "Invalid Parameter");
	EXPECT_FALSE(out);
	struct BadPid : Node {
		uint32_t GetPersistID() const override { return MOR::kPidNull; }
	} bad;
	ASSERT_EQ(MOR::OpenPersistWrite(out, new MOR::CMemBlock, kSaveTag, 1, 64, 0), nullptr);
	EXPECT_STREQ(out->WriteObject(&bad), "Persist Error");
	EXPECT_STREQ(out->Finish(), "Persist Error");
}

} // namespace
