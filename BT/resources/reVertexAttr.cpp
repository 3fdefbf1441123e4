/*
 * Writes and reads a vertex attribute field by field, and builds a program's input layout from its
 * description. The two Persist methods must handle the fields in the same order, since a stream is
 * read back in the order it was written. BuildVertexAttributes applies the records to a local
 * array, drops the attributes that are not emitted and returns the layout the registry gives for
 * the rest.
 */
#include "BT/resources/reVertexAttr.h"

#include "BT/resources/reVertexLayout.h"
#include "MOR/images/reDataFormat.h"

namespace BT {

namespace {
MOR::PersistentClassRegistration<VertexAttr> s_reVertexAttrRegistration;

void SetFlag(uint8_t& flags, uint8_t flag, uint32_t on)
{
	flags = on ? uint8_t(flags | flag) : uint8_t(flags & ~flag);
}
} // namespace

const char* VertexAttr::Persist(MOR::PersistWriteStream& s)
{
	if (const char* error = s.WriteStrID(name))
		return error;
	if (const char* error = WriteDataFormat(s, format))
		return error;
	if (const char* error = s.Write(stream))
		return error;
	if (const char* error = s.Write(offset))
		return error;
	return s.Write(flags);
}

// An error leaves the fields read before it already changed, so the object then holds a mix of new
// and old values.
const char* VertexAttr::Persist(MOR::PersistReadStream& s)
{
	if (const char* error = s.ReadStrID(name))
		return error;
	if (const char* error = ReadDataFormat(s, format))
		return error;
	if (const char* error = s.Read(stream))
		return error;
	if (const char* error = s.Read(offset))
		return error;
	return s.Read(flags);
}

const VertexLayout* BuildVertexAttributes(const ProgramDescription& desc, IVertexLayoutRegistry& layouts)
{
	VertexAttr attributes[kMaxVertexAttributes];
	uint32_t count = 0;
	for (const VertexAttrRecord& r : desc.vertexAttrRecords) {
		if (r.index < 0 || uint32_t(r.index) >= kMaxVertexAttributes)
			continue;
		VertexAttr& a = attributes[r.index];
		switch (r.kind) {
		case kAttrType: a.format = r.value; break;
		case kAttrStream:
			// A layout has at most 16 streams.
			if (r.value >= kMaxVertexStreams)
				continue;
			a.stream = r.value;
			break;
		case kAttrOffset: a.offset = int32_t(r.value); break;
		case kAttrStepRate: SetFlag(a.flags, kVertexAttrPerInstance, r.value); break;
		case kAttrName:
			// An offset outside the pool (a damaged description) names nothing.
			a.name = r.value < desc.strings.Buffer().size() ? MOR::StrID(desc.strings.Text(r.value)) : MOR::StrID();
			break;
		case kAttrFoldWithPrevious: SetFlag(a.flags, kVertexAttrFoldWithPrevious, r.value); break;
		case kAttrDoNotEmitIA: SetFlag(a.flags, kVertexAttrNotEmitted, r.value); break;
		default: continue; // unknown kinds are not applied
		}
		// Reached only by applied records: the continue statements in the switch go on with the
		// next record. Records for index 5 and then 2 leave count at 3, so attribute 5 is not part
		// of the layout.
		count = uint32_t(r.index) + 1;
	}
	// Compacts in place; kept never passes i, so no attribute is overwritten before it is looked
	// at.
	uint32_t kept = 0;
	for (uint32_t i = 0; i < count; ++i)
		if (!(attributes[i].flags & kVertexAttrNotEmitted))
			attributes[kept++] = attributes[i];
	return layouts.Register(VertexLayout(MOR::StrID(), attributes, kept));
}

} // namespace BT
