/*
 * Feeds XML from memory blocks through the parser and checks what the reader callbacks see and
 * what the parser reports afterwards. Text goes into a block, the block into Parse, and Parse
 * calls OnElementStart and OnElementEnd on a reader; a null result means success, otherwise it is
 * the error text. The readers either check the element inside the callback or record it for
 * comparison once Parse has returned. Other tests cover bad arguments, a block whose read fails, a
 * round trip through the XML writer, and the allocation functions.
 */
#include "MOR/streams/crXmlParser.h"
#include "MOR/streams/crXmlWriter.h"

#include <gtest/gtest.h>

#include <expat.h>

#include <string>
#include <vector>

namespace {

using MOR::RCPtr;

RCPtr<MOR::IBlock> BlockOf(const std::string& text)
{
	RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
	block->SetSize(text.size());
	block->Write(0, text.data(), text.size());
	// The result takes its own reference from the raw pointer before the local one is dropped, so
	// the block outlives this function.
	return block.get();
}

// Records every callback as "+name" / "-name"; can stop at a given one.
struct Recorder : MOR::IXmlReader {
	std::vector<std::string> calls;
	// Left empty it matches no call, since recorded entries begin with "+" or "-", and the parse
	// then runs to its end.
	std::string stopAt; // a call such as "-b"
	// The early-stop test compares this by pointer, so Parse has to hand back the very pointer a
	// callback returned, not a copy of the text.
	const char* stopError = "stop here";

	const char* OnElementStart(MOR::IXmlElement* e) override { return Note("+", e); }
	const char* OnElementEnd(MOR::IXmlElement* e) override { return Note("-", e); }
	const char* Note(const char* kind, MOR::IXmlElement* e)
	{
		calls.push_back(kind + std::string(e->GetName()));
		return calls.back() == stopAt ? stopError : nullptr;
	}
};

TEST(XmlParser, HandsEveryElementToTheReaderWithItsAttributesAndText)
{
	struct Reader : MOR::IXmlReader {
		std::vector<std::string> seen;
		const char* OnElementStart(MOR::IXmlElement* e) override
		{
			// These checks run only if "child" is reported at all; the comparison of seen after
			// the parse catches the case where it is not.
			if (e->GetNameID() == MOR::StrID("child")) {
				EXPECT_STREQ(e->GetParent()->GetName(), "root");
				EXPECT_EQ(e->GetParent()->GetParent(), nullptr);
				EXPECT_EQ(e->GetAttributeCount(), 2);
				EXPECT_EQ(e->GetAttributeID(1), MOR::StrID("n"));
				EXPECT_STREQ(e->GetAttributeName(0), "f");
				EXPECT_STREQ(e->GetAttributeValue(0), "1,5");
				// With two attributes, the valid indexes are 0 and 1. An index of -1 or 2 gives an
				// empty ID or null, not a failure.
				EXPECT_EQ(e->GetAttributeID(2), MOR::StrID());
				EXPECT_EQ(e->GetAttributeName(-1), nullptr);
				EXPECT_EQ(e->GetAttributeValue(2), nullptr);
				// A comma counts as the decimal point, so "1,5" reads as 1.5. The integer below
				// skips the leading blank and stops at the "p", giving -42 from " -42px".
				EXPECT_EQ(e->GetAttributeFloat(MOR::StrID("f")), 1.5f);
				EXPECT_EQ(e->GetAttributeInt(MOR::StrID("n")), -42);
				EXPECT_EQ(e->GetAttributeString(MOR::StrID("n")), " -42px");
				const MOR::StrID missing("missing");
				EXPECT_EQ(e->FindAttribute(missing), nullptr);
				EXPECT_EQ(e->GetAttributeInt(missing), 0);
				EXPECT_EQ(e->GetAttributeFloat(missing), 0.0f);
				EXPECT_EQ(e->GetAttributeString(missing), "");
			}
			return nullptr;
		}
		const char* OnElementEnd(MOR::IXmlElement* e) override
		{
			seen.push_back(std::string(e->GetName()) + "[" + e->GetText() + "]" +
						   std::to_string(e->GetTextLength()));
			return nullptr;
		}
	} reader;
	RCPtr<MOR::IXmlParser> parser = MOR::CreateXmlParser();
	ASSERT_TRUE(parser);
	std::string xml = "<?xml version=\"1.0\"?>\n<root>before <child f=\"1,5\" n=\" -42px\">x &amp; &#65;</child> after</root>";
	xml.append(3, '\0'); // trailing zero bytes are not part of the document
	EXPECT_EQ(parser->Parse(BlockOf(xml), &reader), nullptr);
	// The child ends first, so it comes first. The root's text joins the pieces around the child,
	// "before " (7) and " after" (6), giving 13 characters without the child's own text.
	EXPECT_EQ(reader.seen, (std::vector<std::string>{"child[x & A]5", "root[before  after]13"}));
	EXPECT_EQ(parser->GetErrorLine(), -1);
	EXPECT_EQ(parser->GetErrorString(), nullptr);
}

TEST(XmlParser, MalformedDocumentsReportTheCodeAndWhere)
{
	struct Case {
		std::string xml;
		const char* error;
		int line, column;
	};
	const Case cases[] = {
		{"", "XML No Elements", 1, 0},
		{std::string(4, '\0'), "XML No Elements", 1, 0},
		{"<a>\n<b>\n</a>", "XML Tag Mismatch", 3, 2},
		{"<a x='1' x='2'/>", "XML Duplicate Attribute", 1, 9},
		{"<a/><b/>", "XML Junk After Doc Element", 1, 4},
		{"<a>&nope;</a>", "XML Undefined Entity", 1, 3},
		{"<a", "XML Unclosed Token", 1, 0},
	};
	for (const Case& c : cases) {
		Recorder reader;
		RCPtr<MOR::IXmlParser> parser = MOR::CreateXmlParser();
		EXPECT_STREQ(parser->Parse(BlockOf(c.xml), &reader), c.error) << c.xml;
		EXPECT_EQ(parser->GetErrorLine(), c.line) << c.xml;
		EXPECT_EQ(parser->GetErrorColumn(), c.column) << c.xml;
		// Stops here on null, because the next line builds a std::string from the pointer.
		ASSERT_NE(parser->GetErrorString(), nullptr);
		EXPECT_NE(std::string(parser->GetErrorString()), "") << c.xml;
	}
	Recorder reader;
	RCPtr<MOR::IXmlParser> parser = MOR::CreateXmlParser();
	parser->Parse(BlockOf("<a>\n\n<b></a>"), &reader);
	// Parse returns the parser's own code text, while GetErrorString gives Expat's wording for the
	// same error.
	EXPECT_STREQ(parser->GetErrorString(), XML_ErrorString(XML_ERROR_TAG_MISMATCH));
}

TEST(XmlParser, ReaderErrorEndsTheParseAndIsReturnedUnchanged)
{
	struct Case {
		const char* stopAt;
		std::vector<std::string> calls;
	};
	// A self-closed element gives both a start and an end call. The last case stops at the final
	// callback, where the document is already complete, and the reader's error must still be the
	// result.
	const Case cases[] = {
		{"-b", {"+a", "+b", "-b"}},
		{"+c", {"+a", "+b", "-b", "+c"}},
		{"-a", {"+a", "+b", "-b", "+c", "+d", "-d", "-c", "-a"}},
	};
	for (const Case& c : cases) {
		Recorder reader;
		reader.stopAt = c.stopAt;
		RCPtr<MOR::IXmlParser> parser = MOR::CreateXmlParser();
		EXPECT_EQ(parser->Parse(BlockOf("<a><b/><c><d/></c></a>"), &reader), reader.stopError) << c.stopAt;
		EXPECT_EQ(reader.calls, c.calls) << c.stopAt;
	}
}

TEST(XmlParser, BadArgumentsAndBlockErrors)
{
	Recorder reader;
	RCPtr<MOR::IXmlParser> parser = MOR::CreateXmlParser();
	EXPECT_STREQ(parser->Parse(nullptr, &reader), "XML Invalid Pointer");
	EXPECT_STREQ(parser->Parse(BlockOf("<a/>"), nullptr), "XML Invalid Pointer");

	struct FailingBlock : MOR::CMemBlock {
		const char* Read(uint64_t, void*, uint64_t) override { return "Access Denied"; }
	};
	RCPtr<MOR::CMemBlock> failing = new FailingBlock;
	// The size gives the parser something to read, so that it reaches the overridden Read, whose
	// error must come back from Parse.
	failing->SetSize(10);
	EXPECT_STREQ(parser->Parse(failing, &reader), "Access Denied");
	// The same reader was passed with the null block too, so this covers both failures: no
	// callback is made without a document.
	EXPECT_TRUE(reader.calls.empty());
}

// What the writer writes, the reader reads back unchanged.
TEST(XmlParser, ReadsBackWhatTheWriterWrote)
{
	// An XML parser turns raw tabs and line breaks in attributes into blanks, and a raw "\r\n" in
	// text into "\n". The values therefore survive only if the writer puts those characters out as
	// character references where needed.
	const std::string value = "a \"quoted\" 'x' & <y>\n\ttab\r\\ é";
	const std::string text = "1 < 2 && 3 > 2\nline\r\n";
	RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
	{
		RCPtr<MOR::IXmlWriter> writer = MOR::CreateXmlWriter(block);
		writer->WriteHeader();
		writer->BeginElement("root");
		writer->WriteAttribute("v", value.c_str());
		writer->WriteElement("t", text.c_str());
		writer->EndElement();
		// The writer buffers, so the block is complete only after Finish; parsing it earlier could
		// see a cut-off document.
		ASSERT_EQ(writer->Finish(), nullptr);
	}
	struct Reader : MOR::IXmlReader {
		std::string value, text;
		const char* OnElementStart(MOR::IXmlElement* e) override
		{
			if (const char* v = e->FindAttribute(MOR::StrID("v")))
				value = v;
			return nullptr;
		}
		const char* OnElementEnd(MOR::IXmlElement* e) override
		{
			if (e->GetNameID() == MOR::StrID("t"))
				text = e->GetText();
			return nullptr;
		}
	} reader;
	RCPtr<MOR::IXmlParser> parser = MOR::CreateXmlParser();
	ASSERT_EQ(parser->Parse(block, &reader), nullptr);
	EXPECT_EQ(reader.value, value);
	EXPECT_EQ(reader.text, text);
}

TEST(XmlParser, LibraryMemoryKeepsAlignmentAndContent)
{
	auto* p = static_cast<char*>(MOR::XmlMalloc(5));
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
	memcpy(p, "abcde", 5);
	// Growing may move the memory, so p is not used after this, and the alignment and the first
	// five bytes are checked again on the new pointer.
	auto* q = static_cast<char*>(MOR::XmlRealloc(p, 100));
	ASSERT_NE(q, nullptr);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 16, 0u);
	EXPECT_EQ(std::string(q, 5), "abcde");
	q = static_cast<char*>(MOR::XmlRealloc(q, 3));
	EXPECT_EQ(std::string(q, 3), "abc");
	EXPECT_EQ(MOR::XmlRealloc(q, 0), nullptr); // frees
	EXPECT_EQ(MOR::XmlMalloc(0), nullptr);
	MOR::XmlFree(nullptr);
}

} // namespace
