// The streaming XML writer of the engine's data files. It writes UTF-8 with a
// fixed layout straight into a raw persist stream over a block: a header line,
// one tab of indentation per enclosing element, "/>" for empty elements, and
// text content on the line of its element. Only the stack of open elements is
// held in memory.
//
// Names, attribute values and text are written with the standard XML escapes
// (&amp; &lt; &gt; &quot;, and character references for line breaks and tabs
// in attributes), so that any parser reads back the values that were written.
//
// Calling order: WriteHeader, then elements in nesting order, the attributes
// of an element right after its BeginElement, Finish after the last
// EndElement. Every operation returns the stream's first error, or null.
#pragma once
#include <cstdint>
#include <string>

#include "MOR/core/crStrID.h"
#include "MOR/streams/crBlock.h"

namespace MOR {

class IXmlWriter : public RefCounted {
public:
	virtual const char* WriteHeader() = 0;
	// Writes out what is buffered and flushes the block.
	virtual const char* Finish() = 0;
	// The bytes unchanged.
	virtual const char* WriteRaw(const char* text) = 0;
	virtual const char* BeginElement(const char* name) = 0;
	// Without an open element there is nothing to end.
	virtual const char* EndElement() = 0;
	// Only while the start tag of the innermost element is open; else nothing
	// is written.
	virtual const char* WriteAttribute(const char* name, const char* value) = 0;
	virtual const char* WriteAttribute(const char* name, int32_t value) = 0;
	// Six decimals: 1.5 is written as 1.500000.
	virtual const char* WriteAttribute(const char* name, float value) = 0;
	virtual const char* WriteText(const char* text) = 0;
	// An element with its value on one line: <name>value</name>.
	virtual const char* WriteElement(const char* name, const char* value) = 0;
	virtual const char* WriteElement(const char* name, int32_t value) = 0;

	// The forms over IDs and strings write their text.
	const char* BeginElement(const std::string& name) { return BeginElement(name.c_str()); }
	const char* BeginElement(StrID name) { return BeginElement(name.Text()); }
	const char* WriteAttribute(StrID name, const char* value) { return WriteAttribute(name.Text(), value); }
	const char* WriteAttribute(StrID name, const std::string& value) { return WriteAttribute(name.Text(), value.c_str()); }
	const char* WriteAttribute(StrID name, StrID value) { return WriteAttribute(name.Text(), value.Text()); }
	const char* WriteAttribute(StrID name, int32_t value) { return WriteAttribute(name.Text(), value); }
	const char* WriteAttribute(StrID name, float value) { return WriteAttribute(name.Text(), value); }
	const char* WriteText(const std::string& text) { return WriteText(text.c_str()); }
	const char* WriteElement(StrID name, const char* value) { return WriteElement(name.Text(), value); }
	const char* WriteElement(StrID name, const std::string& value) { return WriteElement(name.Text(), value.c_str()); }
	const char* WriteElement(StrID name, StrID value) { return WriteElement(name.Text(), value.Text()); }
	const char* WriteElement(StrID name, int32_t value) { return WriteElement(name.Text(), value); }
};

// A writer over block, which it holds from then on; null when memory fails.
// The document is complete after Finish, or when the last reference goes.
RCPtr<IXmlWriter> CreateXmlWriter(RCPtr<IBlock> block);

} // namespace MOR
