// Vertex attributes: one input of a vertex layout (its name, data format,
// vertex stream, byte offset and flags). Shader sources declare the
// attributes they expect; a program's attribute records become its attribute
// list, which the vertex-layout registry (reVertexLayout.h) turns into a
// canonical layout. Vertex layout streams store attributes as persistent
// 'VxAt' objects.
#pragma once
#include <cstdint>

#include "BT/shaders/btProgramDescription.h"
#include "MOR/core/crStrID.h"
#include "MOR/streams/crPersist.h"

namespace BT {

enum EVertexAttrFlag : uint8_t {
	kVertexAttrPerInstance = 1, // step rate 1
	// A continuation: the attribute extends the element of the one before it
	// (the element's head has the bit clear), as "normal_sign" completes a
	// 3-byte "tangent" into one 4-channel element.
	kVertexAttrFoldWithPrevious = 2,
	kVertexAttrNotEmitted = 0x80, // not handed to the input assembler
};

// Attributes of a shader's input; also the streams a layout may use.
inline constexpr uint32_t kMaxVertexAttributes = 16;
inline constexpr uint32_t kMaxVertexStreams = 16;

class VertexAttr : public MOR::IPersistent {
public:
	static constexpr uint32_t PersistID = 0x56784174; // 'VxAt'

	MOR::StrID name;
	uint32_t format = 0; // EDataFormat
	uint32_t stream = 0; // 0-15
	int32_t offset = -1;
	uint8_t flags = 0;

	// Body: name as a string id, format by number and name, u32 stream,
	// i32 offset, u8 flags. Reading stops at the first error.
	const char* Persist(MOR::PersistWriteStream& stream) override;
	const char* Persist(MOR::PersistReadStream& stream) override;
	uint32_t GetPersistID() const override { return PersistID; }
};

class VertexLayout;
class IVertexLayoutRegistry;

// The layout of a program's input: 16 attributes with the initial values,
// changed by the description's records in order (records of an index outside
// 0-15, and stream numbers above 15, are ignored), as many as the last
// applied record's index reaches, without those that are not emitted; placed
// by the layout constructor and registered.
const VertexLayout* BuildVertexAttributes(const ProgramDescription& desc, IVertexLayoutRegistry& layouts);

} // namespace BT
