// libFuzzer target of the XML reader (built by tools/fuzz): every element's
// name, attributes, numbers and text are read at its start and end; the parse
// ends with null or one of the reader's own texts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "MOR/streams/crXmlParser.h"
#include "fuzz/fuzzBlocks.h"
#include "fuzz/fuzzSeeds.h"

namespace {

// Touches what the parser exposes while LLVMFuzzerTestOneInput runs Parse over a block made from
// the input. Both callbacks go to Visit, which adds what it reads to m_sum and returns null, so
// the handler itself never reports an error. Parser, block and Reader are made anew for each
// input.
class Reader final : public MOR::IXmlReader {
public:
	const char* OnElementStart(MOR::IXmlElement* element) override { return Visit(element); }
	const char* OnElementEnd(MOR::IXmlElement* element) override { return Visit(element); }

	size_t m_sum = 0; // keeps the reads from being dropped

private:
	const char* Visit(MOR::IXmlElement* element)
	{
		m_sum += strlen(element->GetName()) + element->GetNameID().IsEmpty();
		// Runs one index past both ends: with two attributes it asks for -1, 0, 1 and 2, so the
		// getters must cope with bad indices.
		for (int i = -1; i <= element->GetAttributeCount(); ++i) {
			const MOR::StrID id = element->GetAttributeID(i);
			const char* name = element->GetAttributeName(i);
			const char* value = element->GetAttributeValue(i);
			m_sum += (name ? strlen(name) : 0) + (value ? strlen(value) : 0);
			if (!id.IsEmpty()) {
				m_sum += element->FindAttribute(id) != nullptr;
				// The float is compared, not cast, since converting a not-a-number or a huge value
				// to size_t is undefined.
				m_sum += size_t(element->GetAttributeInt(id)) + size_t(element->GetAttributeFloat(id) != 0);
				m_sum += element->GetAttributeString(id).size();
			}
		}
		const char* text = element->GetText();
		// Goes by GetTextLength instead of a terminator, so a length that is too long shows up as
		// a bad read.
		for (size_t i = 0; text && i < element->GetTextLength(); ++i)
			m_sum += uint8_t(text[i]);
		for (MOR::IXmlElement* up = element->GetParent(); up; up = up->GetParent())
			m_sum += up->GetParser() == element->GetParser();
		return nullptr;
	}
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	// In latin1 the lone byte E9 is a valid character, though it would be malformed as UTF-8.
	fuzz::WriteSeeds({
		{"entity", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
				   "<entity name=\"Barrel\" class=\"Prop\" scale=\"1,25\" hp=\" -40\">\n"
				   "\t<state name=\"idle\" frames=\"12\"><mesh file=\"barrel.mesh\"/></state>\n"
				   "\t<!-- a comment -->\n"
				   "\t<text>caf\xC3\xA9 &amp; &lt;tea&gt; &#x41;&#66;<![CDATA[<raw>]]></text>\n"
				   "</entity>\n"},
		{"doctype", "<!DOCTYPE d [<!ENTITY e \"expanded\">]><d a='&e;'>&e;</d>"},
		{"latin1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a b=\"\xE9\"/>"},
		{"namespaces", "<x:a xmlns:x=\"urn:x\" x:b=\"1\"><x:c/></x:a>"},
	});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	MOR::RCPtr<MOR::IXmlParser> parser = MOR::CreateXmlParser();
	MOR::RCPtr<MOR::CMemBlock> block = fuzz::BlockOf(data, size);
	Reader reader;
	const char* error = parser->Parse(block, &reader);
	// Null means the parse succeeded; otherwise only the first four characters, space included,
	// are compared.
	if (error && strncmp(error, "XML ", 4) != 0) {
		fprintf(stderr, "unexpected XML error: %s\n", error);
		abort();
	}
	return 0;
}
