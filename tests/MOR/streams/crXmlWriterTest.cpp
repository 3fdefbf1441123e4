/*
 * Drives the XML writer into memory blocks and compares the bytes with the exact document
 * expected. The shared path creates a block and a writer, writes the header, lets the test add its
 * elements, calls Finish and reads the block back as a string. Finish has to come before that
 * read, because output may still sit in the writer's buffer. One test also has xmllint read the
 * result, and another uses a block too small for the output to see when the failure is reported.
 */
#include "MOR/streams/crXmlWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using MOR::RCPtr;

std::string Text(MOR::IBlock* block)
{
	std::string text(block->GetSize(), '\0');
	EXPECT_EQ(block->Read(0, text.data(), text.size()), nullptr);
	return text;
}

// Writes through fill and returns the finished document.
template <class Fill>
std::string WriteXml(Fill fill)
{
	RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
	RCPtr<MOR::IXmlWriter> writer = MOR::CreateXmlWriter(block);
	EXPECT_TRUE(writer);
	EXPECT_EQ(writer->WriteHeader(), nullptr);
	fill(*writer);
	EXPECT_EQ(writer->Finish(), nullptr);
	return Text(block);
}

const std::string kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

TEST(XmlWriter, LaysOutElementsWithTabsAndSelfClosedEmptyElements)
{
	// What an element receives before EndElement decides its form: b gets nothing and is
	// self-closed, c gets text and closes on its line, and a has child elements and closes on a
	// line of its own. No line feed follows the last tag.
	std::string xml = WriteXml([](MOR::IXmlWriter& w) {
		w.BeginElement("a");
		w.WriteAttribute("x", 1);
		w.BeginElement(MOR::StrID("b"));
		w.EndElement();
		w.BeginElement(std::string("c"));
		w.WriteText("t");
		w.EndElement();
		w.EndElement();
	});
	// 38 characters and the line feed that ends the header's line.
	EXPECT_EQ(kHeader.size(), 39u);
	EXPECT_EQ(xml, kHeader + "<a x=\"1\">\n\t<b/>\n\t<c>t</c>\n</a>");
}

TEST(XmlWriter, NestsValuesAndTextOnTheirElementsLine)
{
	std::string xml = WriteXml([](MOR::IXmlWriter& w) {
		w.BeginElement("entity");
		// Floats are written with six decimals, so 1.5 becomes "1.500000".
		w.WriteAttribute("scale", 1.5f);
		w.WriteAttribute(MOR::StrID("layer"), -3);
		w.WriteAttribute(MOR::StrID("name"), MOR::StrID("Hero"));
		w.BeginElement("state");
		w.WriteElement("lod", 2);
		w.WriteElement(MOR::StrID("mesh"), std::string("body.hgm"));
		w.EndElement();
		w.BeginElement("note");
		// Once an element holds text, an added line break would become part of that text. So
		// neither the child nor the closing tag of note starts a new line.
		w.WriteText("before");
		w.WriteElement("b", "bold"); // follows the text, no line break
		w.WriteText("after");
		w.EndElement();
		w.EndElement();
	});
	EXPECT_EQ(xml, kHeader +
		"<entity scale=\"1.500000\" layer=\"-3\" name=\"Hero\">\n"
		"\t<state>\n"
		"\t\t<lod>2</lod>\n"
		"\t\t<mesh>body.hgm</mesh>\n"
		"\t</state>\n"
		"\t<note>before<b>bold</b>after</note>\n"
		"</entity>");
}

// Values come back from any parser as they were written: the standard
// escapes, with line breaks and tabs in attributes as character references.
TEST(XmlWriter, EscapesSoThatAnIndependentParserReadsTheValues)
{
	// The apostrophes stay as they are, since the attribute is enclosed in double quotes, and the
	// backslash has no meaning in XML.
	const char* value = "say \"hi\" & 'bye' <now>\n\tover\r\\here";
	std::string xml = WriteXml([&](MOR::IXmlWriter& w) {
		w.BeginElement("root");
		w.WriteAttribute("v", value);
		w.BeginElement("t");
		w.WriteText("a < b && c > d\nnext line é");
		w.EndElement();
		w.EndElement();
	});
	EXPECT_EQ(xml, kHeader +
		"<root v=\"say &quot;hi&quot; &amp; 'bye' &lt;now&gt;&#10;&#9;over&#13;\\here\">\n"
		"\t<t>a &lt; b &amp;&amp; c &gt; d\nnext line é</t>\n"
		"</root>");

	// mkstemp writes the final name over the X's, so this must be a writable array and not a
	// pointer to a literal.
	char path[] = "/tmp/mirt-xml-XXXXXX";
	int fd = mkstemp(path);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(write(fd, xml.data(), xml.size()), ssize_t(xml.size()));
	close(fd);
	// xmllint prints the attribute as it read it; the round trip must hold.
	std::string command = std::string("xmllint --noout ") + path + " 2>&1 && xmllint --xpath 'string(/root/@v)' " + path;
	// The second xmllint call runs only if the first finds the document well-formed. Error
	// messages of the first go into the same output, so that a failed check below can show them.
	FILE* pipe = popen(command.c_str(), "r");
	ASSERT_NE(pipe, nullptr);
	std::string output;
	char buffer[256];
	size_t n;
	while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
		output.append(buffer, n);
	// This is also non-zero when xmllint is not installed, so the test needs that program.
	int status = pclose(pipe);
	// Only after pclose, because the commands open the file by its name.
	unlink(path);
	EXPECT_EQ(status, 0) << output;
	EXPECT_EQ(output, std::string(value) + "\n"); // xmllint ends what it prints with a line feed
}

TEST(XmlWriter, ReportsTheFirstFailedWrite)
{
	// Four bytes cannot hold the 39-byte header. The failure shows only when Finish empties the
	// buffer, and the writer then keeps it and returns it from later calls.
	char memory[4];
	RCPtr<MOR::IXmlWriter> writer = MOR::CreateXmlWriter(new MOR::CStaticMemBlock(memory, sizeof memory));
	ASSERT_TRUE(writer);
	EXPECT_EQ(writer->WriteHeader(), nullptr); // buffered
	EXPECT_STREQ(writer->Finish(), "Memory block is not sizable");
	EXPECT_STREQ(writer->BeginElement("a"), "Memory block is not sizable");
}

} // namespace
