#include "MOR/streams/crXmlWriter.h"

#include <charconv>
#include <cstring>
#include <new>
#include <vector>

#include "MOR/streams/crPersist.h"

namespace MOR {

namespace {

constexpr char kXmlHeader[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
static_assert(sizeof kXmlHeader - 1 == 39);

// The replacement of a byte that cannot stand as itself, or null. Inside an
// attribute value a parser would turn line breaks and tabs into blanks, so
// they go as character references there.
const char* XmlEntity(char c, bool inAttribute)
{
	switch (c) {
	case '&':
		return "&amp;";
	case '<':
		return "&lt;";
	case '>':
		return "&gt;";
	case '\r':
		return "&#13;"; // a parser would read it as a line feed
	case '"':
		return inAttribute ? "&quot;" : nullptr;
	case '\n':
		return inAttribute ? "&#10;" : nullptr;
	case '\t':
		return inAttribute ? "&#9;" : nullptr;
	default:
		return nullptr;
	}
}

// Sequences of writes stop at the first error: (error = A) || (error = B).
class CXmlWriter final : public IXmlWriter {
public:
	explicit CXmlWriter(RCPtr<PersistWriteStream> stream) : m_stream(std::move(stream)) {}

	const char* WriteHeader() override { return Write(kXmlHeader, sizeof kXmlHeader - 1); }

	const char* Finish() override { return m_stream->Finish(); }

	const char* WriteRaw(const char* text) override { return Write(text, strlen(text)); }

	const char* BeginElement(const char* name) override
	{
		if (const char* error = OpenMarkup(name))
			return error;
		m_open.push_back({name, false, false});
		return nullptr;
	}

	const char* EndElement() override
	{
		if (m_open.empty())
			return nullptr;
		Element& element = m_open.back();
		const char* error = nullptr;
		if (!element.m_tagClosed)
			error = Write("/>", 2);
		else if (!element.m_hasText)
			(error = LineBreak(-1)) || (error = EndTag(element.m_name.c_str()));
		else
			error = EndTag(element.m_name.c_str());
		if (!error)
			m_open.pop_back();
		return error;
	}

	const char* WriteAttribute(const char* name, const char* value) override
	{
		if (m_open.empty() || m_open.back().m_tagClosed)
			return nullptr;
		const char* error = nullptr;
		(error = Write(" ", 1)) || (error = WriteEscaped(name, true)) || (error = Write("=\"", 2)) ||
			(error = WriteEscaped(value, true)) || (error = Write("\"", 1));
		return error;
	}

	const char* WriteAttribute(const char* name, int32_t value) override
	{
		char text[16];
		*std::to_chars(text, text + sizeof text - 1, value).ptr = 0;
		return WriteAttribute(name, text);
	}

	const char* WriteAttribute(const char* name, float value) override
	{
		char text[64];
		auto written = std::to_chars(text, text + sizeof text - 1, double(value), std::chars_format::fixed, 6);
		*(written.ec == std::errc() ? written.ptr : text) = 0;
		return WriteAttribute(name, text);
	}

	const char* WriteText(const char* text) override
	{
		if (!m_open.empty()) {
			Element& element = m_open.back();
			element.m_hasText = true;
			if (!element.m_tagClosed) {
				if (const char* error = Write(">", 1))
					return error;
				element.m_tagClosed = true;
			}
		}
		return WriteEscaped(text, false);
	}

	const char* WriteElement(const char* name, const char* value) override
	{
		const char* error = nullptr;
		(error = OpenMarkup(name)) || (error = Write(">", 1)) || (error = WriteEscaped(value, false)) ||
			(error = EndTag(name));
		return error;
	}

	const char* WriteElement(const char* name, int32_t value) override
	{
		char text[16];
		*std::to_chars(text, text + sizeof text - 1, value).ptr = 0;
		return WriteElement(name, text);
	}

private:
	struct Element {
		std::string m_name;
		bool m_tagClosed; // the ">" of its start tag is written
		bool m_hasText;
	};

	const char* Write(const char* bytes, size_t n) { return m_stream->WriteBytes(bytes, n); }

	// Runs of plain bytes go out whole; UTF-8 passes through unchanged.
	const char* WriteEscaped(const char* text, bool inAttribute)
	{
		const char* run = text;
		for (const char* p = text; *p; ++p) {
			const char* entity = XmlEntity(*p, inAttribute);
			if (!entity)
				continue;
			if (const char* error = Write(run, size_t(p - run)))
				return error;
			if (const char* error = Write(entity, strlen(entity)))
				return error;
			run = p + 1;
		}
		return Write(run, strlen(run));
	}

	// A line feed and one tab per open element, plus depth.
	const char* LineBreak(int depth)
	{
		if (const char* error = Write("\n", 1))
			return error;
		for (size_t tabs = m_open.size() + depth; tabs > 0; --tabs)
			if (const char* error = Write("\t", 1))
				return error;
		return nullptr;
	}

	const char* EndTag(const char* name)
	{
		const char* error = nullptr;
		(error = Write("</", 2)) || (error = WriteEscaped(name, false)) || (error = Write(">", 1));
		return error;
	}

	// Closes the parent's start tag and starts a line for the child, unless
	// the parent has text: then the child follows the text.
	const char* OpenMarkup(const char* name)
	{
		if (!m_open.empty()) {
			Element& parent = m_open.back();
			if (!parent.m_tagClosed) {
				if (const char* error = Write(">", 1))
					return error;
				parent.m_tagClosed = true;
			}
			if (!parent.m_hasText)
				if (const char* error = LineBreak(0))
					return error;
		}
		if (const char* error = Write("<", 1))
			return error;
		return WriteEscaped(name, false);
	}

	RCPtr<PersistWriteStream> m_stream;
	std::vector<Element> m_open;
};

} // namespace

RCPtr<IXmlWriter> CreateXmlWriter(RCPtr<IBlock> block)
{
	RCPtr<PersistWriteStream> stream;
	if (OpenPersistWrite(stream, std::move(block), kRawStreamTag, 1, 0x20000, 0))
		return nullptr;
	return new (std::nothrow) CXmlWriter(std::move(stream));
}

} // namespace MOR
