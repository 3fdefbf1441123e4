// The event-driven XML reader of the engine's data files. A parser takes a
// whole block and runs it through the XML library in one pass; for every start
// tag it builds an element (name, interned name, attributes, text, parent) and
// hands it to the caller's reader at the start tag and again at the end tag.
// A callback stops the parse by returning an error text, which the parse then
// returns unchanged.
//
// An element belongs to the parser: it lives from its start tag until its
// end-tag callback returns null. Only the current path of elements exists.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "MOR/core/crStrID.h"
#include "MOR/streams/crBlock.h"

namespace MOR {

// Error texts of the parser; malformed documents get the texts of the
// library's error codes ("XML Syntax Error", "XML Tag Mismatch", ...).
inline constexpr char kXmlInvalidPointer[] = "XML Invalid Pointer";
inline constexpr char kXmlStackError[] = "XML Stack Error";
inline constexpr char kXmlNoElements[] = "XML No Elements";

class IXmlParser;

class IXmlElement {
public:
	virtual ~IXmlElement() = default;
	virtual IXmlParser* GetParser() = 0;
	virtual const char* GetName() = 0;
	virtual StrID GetNameID() = 0;
	// Null for the root.
	virtual IXmlElement* GetParent() = 0;
	// Out of range: the empty ID, or null for the texts.
	virtual StrID GetAttributeID(int index) = 0;
	virtual int GetAttributeCount() = 0;
	virtual const char* GetAttributeName(int index) = 0;
	virtual const char* GetAttributeValue(int index) = 0;
	// The value of the first attribute of that name, or null.
	virtual const char* FindAttribute(const StrID& id) = 0;
	// Every piece of character data while this was the innermost element,
	// in order, white space included.
	virtual const char* GetText() = 0;
	virtual size_t GetTextLength() = 0;

	// The attribute as a decimal integer (white space, sign, digits); 0 when
	// absent.
	int32_t GetAttributeInt(const StrID& id);
	// The attribute as a number, a comma read as the decimal point; 0 when
	// absent.
	float GetAttributeFloat(const StrID& id);
	// Empty when absent.
	std::string GetAttributeString(const StrID& id);
};

// Implemented by the caller. Either callback stops the parse by returning an
// error text; no callback follows it.
class IXmlReader {
public:
	virtual const char* OnElementStart(IXmlElement* element) = 0;
	virtual const char* OnElementEnd(IXmlElement* element) = 0;
	virtual ~IXmlReader() = default;
};

// Serves one document.
class IXmlParser : public RefCounted {
public:
	// Reads the whole block (trailing zero bytes dropped) and parses it. The
	// block reference is released before returning.
	virtual const char* Parse(RCPtr<IBlock> block, IXmlReader* reader) = 0;
	// The library's English message for the last error code, or null.
	virtual const char* GetErrorString() = 0;
	// Where the last syntax error was: line from 1, column from 0; -1 after a
	// successful parse.
	virtual int32_t GetErrorLine() = 0;
	virtual int32_t GetErrorColumn() = 0;
};

// Null when memory fails.
RCPtr<IXmlParser> CreateXmlParser();

// The memory the XML library works in: from the standard allocator, 16-byte
// aligned, with the size kept in front of each block for reallocation.
void* XmlMalloc(size_t n);
void* XmlRealloc(void* p, size_t n);
void XmlFree(void* p);

} // namespace MOR
