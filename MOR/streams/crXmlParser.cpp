#include "MOR/streams/crXmlParser.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <expat.h>
#include <memory>
#include <new>
#include <vector>

#include "MOR/memory/crAlloc.h"

namespace MOR {

namespace {

// The texts of the library's error codes 1 to 27.
constexpr const char* kXmlErrorTexts[] = {
	"XML No Memory",
	"XML Syntax Error",
	kXmlNoElements,
	"XML Invalid Token",
	"XML Unclosed Token",
	"XML PartitialChar",
	"XML Tag Mismatch",
	"XML Duplicate Attribute",
	"XML Junk After Doc Element",
	"XML Param Entity Ref",
	"XML Undefined Entity",
	"XML Recursive Entity Ref",
	"XML Async Entity",
	"XML Bad Char Ref",
	"XML Binary Entity Ref",
	"XML Attr Extrn Entity Ref",
	"XML Misplaced Xml Pi",
	"XML Unknown Encoding",
	"XML Incorect Encoding",
	"XML Unclosed CData Section",
	"XML External Entity Handling",
	"XML Not Stand alone",
	"XML Unexpected State",
	"XML Entity Declared In Pe",
	"XML Feature Requested In Dtdm",
	"XML Can't Change Feature Once Parsing",
	"XML Unbound Prefix",
};
static_assert(std::size(kXmlErrorTexts) == XML_ERROR_UNBOUND_PREFIX);
constexpr char kXmlError[] = "XML Error";
constexpr char kXmlNoMemory[] = "XML No Memory";

// The size goes in a whole 16-byte header, so that the library's blocks keep
// the allocator's alignment.
constexpr size_t kXmlHeader = 16;

const XML_Memory_Handling_Suite kXmlMemory = {XmlMalloc, XmlRealloc, XmlFree};

// The library can hand over at most INT_MAX bytes in one call.
constexpr size_t kXmlChunk = 1u << 30;

class CXmlParser;

class CXmlElement final : public IXmlElement {
public:
	CXmlElement(CXmlParser* parser, CXmlElement* parent, const char* name, const char** attributes)
		: m_name(name), m_nameID(name), m_parent(parent), m_parser(parser)
	{
		m_attributes.reserve(8);
		for (const char** pair = attributes; pair[0]; pair += 2)
			m_attributes.push_back({StrID(pair[0]), pair[0], pair[1]});
	}

	IXmlParser* GetParser() override;
	const char* GetName() override { return m_name.c_str(); }
	StrID GetNameID() override { return m_nameID; }
	IXmlElement* GetParent() override { return m_parent; }
	StrID GetAttributeID(int index) override { return InRange(index) ? m_attributes[index].m_id : StrID(); }
	int GetAttributeCount() override { return int(m_attributes.size()); }
	const char* GetAttributeName(int index) override
	{
		return InRange(index) ? m_attributes[index].m_name.c_str() : nullptr;
	}
	const char* GetAttributeValue(int index) override
	{
		return InRange(index) ? m_attributes[index].m_value.c_str() : nullptr;
	}
	const char* FindAttribute(const StrID& id) override
	{
		for (const Attribute& attribute : m_attributes)
			if (attribute.m_id == id)
				return attribute.m_value.c_str();
		return nullptr;
	}
	const char* GetText() override { return m_text.c_str(); }
	size_t GetTextLength() override { return m_text.size(); }

	void AppendText(const char* text, int length) { m_text.append(text, size_t(length)); }

private:
	struct Attribute {
		StrID m_id;
		std::string m_name;
		std::string m_value;
	};

	bool InRange(int index) const { return index >= 0 && size_t(index) < m_attributes.size(); }

	std::string m_name;
	StrID m_nameID;
	std::string m_text;
	CXmlElement* m_parent;
	CXmlParser* m_parser;
	std::vector<Attribute> m_attributes;
};

class CXmlParser final : public IXmlParser {
public:
	CXmlParser() { m_stack.reserve(8); }

	~CXmlParser() override
	{
		ClearStack();
		if (m_parser)
			XML_ParserFree(m_parser);
	}

	bool Init()
	{
		m_parser = XML_ParserCreate_MM(nullptr, &kXmlMemory, nullptr);
		if (!m_parser)
			return false;
		XML_SetUserData(m_parser, this);
		XML_SetElementHandler(m_parser, OnStart, OnEnd);
		XML_SetCharacterDataHandler(m_parser, OnText);
		return true;
	}

	const char* Parse(RCPtr<IBlock> block, IXmlReader* reader) override
	{
		if (!block || !reader)
			return kXmlInvalidPointer;
		m_reader = reader;
		uint64_t size = block->GetSize();
		if (size > SIZE_MAX - kXmlHeader)
			return kXmlNoMemory;
		auto* text = static_cast<char*>(GetStdAllocator()->Alloc(std::max<size_t>(size, 1), 16));
		if (!text)
			return kXmlNoMemory;
		if (const char* error = block->Read(0, text, size)) {
			GetStdAllocator()->Free(text);
			return error;
		}
		block.reset();
		while (size > 0 && text[size - 1] == 0)
			--size;

		m_handlerError = nullptr;
		bool parsed = true;
		size_t offset = 0;
		do {
			size_t chunk = std::min<size_t>(size - offset, kXmlChunk);
			offset += chunk;
			parsed = XML_Parse(m_parser, text + offset - chunk, int(chunk), offset == size) == XML_STATUS_OK;
		} while (parsed && offset < size);
		GetStdAllocator()->Free(text);

		if (parsed) {
			m_errorCode = 0;
			m_errorLine = m_errorColumn = -1;
			return nullptr;
		}
		ClearStack();
		if (m_handlerError)
			return m_handlerError;
		m_errorCode = XML_GetErrorCode(m_parser);
		m_errorLine = int32_t(XML_GetCurrentLineNumber(m_parser));
		m_errorColumn = int32_t(XML_GetCurrentColumnNumber(m_parser));
		if (m_errorCode >= 1 && size_t(m_errorCode) <= std::size(kXmlErrorTexts))
			return kXmlErrorTexts[m_errorCode - 1];
		return kXmlError;
	}

	const char* GetErrorString() override
	{
		return m_errorCode >= 1 && m_errorCode <= 40 ? XML_ErrorString(XML_Error(m_errorCode)) : nullptr;
	}
	int32_t GetErrorLine() override { return m_errorLine; }
	int32_t GetErrorColumn() override { return m_errorColumn; }

private:
	void ClearStack()
	{
		for (CXmlElement* element : m_stack)
			delete element;
		m_stack.clear();
	}

	void Stop(const char* error)
	{
		m_handlerError = error;
		XML_StopParser(m_parser, XML_FALSE);
	}

	// Nothing may unwind through the library's frames: a failed allocation
	// stops the parse instead.
	static void XMLCALL OnStart(void* user, const XML_Char* name, const XML_Char** attributes)
	{
		auto* self = static_cast<CXmlParser*>(user);
		try {
			CXmlElement* parent = self->m_stack.empty() ? nullptr : self->m_stack.back();
			auto element = std::make_unique<CXmlElement>(self, parent, name, attributes);
			self->m_stack.push_back(element.get());
			if (const char* error = self->m_reader->OnElementStart(element.release()))
				self->Stop(error);
		} catch (const std::bad_alloc&) {
			self->Stop(kXmlNoMemory);
		}
	}

	static void XMLCALL OnEnd(void* user, const XML_Char*)
	{
		auto* self = static_cast<CXmlParser*>(user);
		if (self->m_stack.empty())
			return self->Stop(kXmlStackError);
		CXmlElement* element = self->m_stack.back();
		if (const char* error = self->m_reader->OnElementEnd(element))
			return self->Stop(error);
		delete element;
		self->m_stack.pop_back();
	}

	static void XMLCALL OnText(void* user, const XML_Char* text, int length)
	{
		auto* self = static_cast<CXmlParser*>(user);
		if (self->m_stack.empty())
			return;
		try {
			self->m_stack.back()->AppendText(text, length);
		} catch (const std::bad_alloc&) {
			self->Stop(kXmlNoMemory);
		}
	}

	int32_t m_errorCode = 0;
	int32_t m_errorLine = -1;
	int32_t m_errorColumn = -1;
	XML_Parser m_parser = nullptr;
	IXmlReader* m_reader = nullptr;
	std::vector<CXmlElement*> m_stack; // the path from the root to the open element
	const char* m_handlerError = nullptr;
};

IXmlParser* CXmlElement::GetParser()
{
	return m_parser;
}

const char* SkipSpace(const char* text)
{
	while (*text && isspace(static_cast<unsigned char>(*text)))
		++text;
	return text;
}

} // namespace

int32_t IXmlElement::GetAttributeInt(const StrID& id)
{
	const char* value = FindAttribute(id);
	if (!value)
		return 0;
	// Saturates where the value does not fit.
	long long number = strtoll(value, nullptr, 10);
	return int32_t(std::clamp<long long>(number, INT32_MIN, INT32_MAX));
}

float IXmlElement::GetAttributeFloat(const StrID& id)
{
	const char* value = FindAttribute(id);
	if (!value)
		return 0;
	// A local copy with the first comma as the decimal point, read the same
	// whatever the process locale.
	std::string number = SkipSpace(value);
	if (size_t comma = number.find(','); comma != std::string::npos)
		number[comma] = '.';
	const char* first = number.c_str();
	if (*first == '+')
		++first;
	double result = 0;
	if (std::from_chars(first, number.c_str() + number.size(), result).ec != std::errc())
		return 0;
	return float(result);
}

std::string IXmlElement::GetAttributeString(const StrID& id)
{
	const char* value = FindAttribute(id);
	return value ? value : "";
}

RCPtr<IXmlParser> CreateXmlParser()
{
	CXmlParser* parser = new (std::nothrow) CXmlParser;
	if (parser && !parser->Init()) {
		delete parser;
		return nullptr;
	}
	return parser;
}

void* XmlMalloc(size_t n)
{
	if (n == 0 || n > SIZE_MAX - kXmlHeader)
		return nullptr;
	auto* block = static_cast<uint8_t*>(GetStdAllocator()->Alloc(n + kXmlHeader, 16));
	if (!block)
		return nullptr;
	memcpy(block, &n, sizeof n);
	return block + kXmlHeader;
}

void* XmlRealloc(void* p, size_t n)
{
	if (!p)
		return XmlMalloc(n);
	if (n == 0) {
		XmlFree(p);
		return nullptr;
	}
	void* q = XmlMalloc(n);
	if (!q)
		return nullptr; // the library keeps p
	size_t old;
	memcpy(&old, static_cast<uint8_t*>(p) - kXmlHeader, sizeof old);
	memcpy(q, p, std::min(n, old));
	XmlFree(p);
	return q;
}

void XmlFree(void* p)
{
	if (p)
		GetStdAllocator()->Free(static_cast<uint8_t*>(p) - kXmlHeader);
}

} // namespace MOR
