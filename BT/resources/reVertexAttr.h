// Vertex attributes: one input of a vertex layout (its name, data format,
// vertex stream, byte offset and flags). Shader sources declare the
// attributes they expect; a program's attribute records become its attribute
// list, which the vertex-layout registry turns into a shared layout. Vertex
// layout streams store attributes as persistent 'VxAt' objects.
#pragma once
#include <cstdint>

#include "BT/shaders/btProgramDescription.h"
#include "MOR/core/crStrID.h"
#include "MOR/streams/crPersist.h"

namespace BT {

enum EVertexAttrFlag : uint8_t {
	kVertexAttrPerInstance = 1,    // step rate 1
	kVertexAttrFoldWithPrevious = 2,
	kVertexAttrNotEmitted = 0x80,  // not handed to the input assembler
};

inline constexpr uint32_t kMaxVertexAttributes = 16;

class VertexAttr : public MOR::IPersistent {
public:
	static constexpr uint32_t PersistID = 0x56784174; // 'VxAt'

	MOR::StrID name;
	uint32_t format = 0; // EDataFormat
	uint32_t stream = 0;
	int32_t offset = -1;
	uint8_t flags = 0;

	// Body: name as a string id, format by number and name, u32 stream,
	// i32 offset, u8 flags. Reading stops at the first error.
	const char* Persist(MOR::PersistWriteStream& stream) override;
	const char* Persist(MOR::PersistReadStream& stream) override;
	uint32_t GetPersistID() const override { return PersistID; }
};

// A registered vertex layout; owned by the registry.
struct VertexLayout {
	uint32_t flags = 0;
	uint32_t count = 0;
	VertexAttr attributes[kMaxVertexAttributes];
};

// The vertex layouts of the render resources: equal layouts share one.
class IVertexLayoutRegistry {
public:
	virtual ~IVertexLayoutRegistry() = default;
	virtual const VertexLayout* Register(uint32_t flags, const VertexAttr* attributes, uint32_t count) = 0;
	// The layout that joins a program's layout with a handle's; null when
	// the two have none.
	virtual const VertexLayout* Combine(const VertexLayout*, const VertexLayout*) { return nullptr; }
};

// The process's registry; layouts live as long as the process. It knows no
// combinations yet: Combine answers null, so a program keeps its own layout.
IVertexLayoutRegistry& GetVertexLayoutRegistry();

// The layout of a program's input: 16 attributes with the initial values,
// changed by the description's records in order (records of an index outside
// 0-15 are ignored), as many as the last applied record's index reaches,
// without those that are not emitted.
const VertexLayout* BuildVertexAttributes(const ProgramDescription& desc, IVertexLayoutRegistry& layouts);

} // namespace BT
