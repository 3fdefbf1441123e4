// Shader programs: the unit the renderer binds for a draw or a dispatch. A
// program is built once, either by loading a compiled 'shpr' stream (a cache
// file) or by compiling its ".fx" source, which produces such a stream and
// then loads it. Loading reads the stream into a program description, keeps
// its reflection (types and bindings) and hands the description to the
// pipeline-state builder, which makes the program's pipeline state.
//
// 'shpr' stream body (a persist stream, tag 'shpr', version 4, uncompressed):
// the type table (every entry, built-ins included), the bindings, the
// render-state pairs, the vertex-attribute records, the string pool and the
// six stage codes (u32 size, bytes; size 0 for an absent stage).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "BT/device/reDeferredObject.h"
#include "BT/device/rePipelineFields.h"
#include "BT/shaders/btPipelineState.h"
#include "BT/shaders/btProgramDescription.h"
#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/btShaderTypes.h"
#include "MOR/streams/crPersist.h"

struct ID3D12PipelineState;

namespace BT {

struct VertexLayout;

inline constexpr uint32_t kProgramStreamTag = MOR::FourCC("shpr");
inline constexpr uint16_t kProgramStreamVersion = 4;
inline constexpr uint32_t kMaxShaderSourceSize = 65536;

// Programs are shared by the shader cache's handles and deleted through the
// submission graph once no frame in flight uses them: pass recording stamps
// m_lastUsedFrame.
class ShaderProgram : public DeferredObject {
public:
	// A shader variable's type in the program's reflected type table; code
	// that fills constants receives it without looking inside.
	struct ReflectedType;
	using ReflectedTypePtr = const ReflectedType*;

	~ShaderProgram() override = default;
	// The topology id of the program's input-assembler topology; -1 for none.
	virtual int32_t GetPrimitiveTopology() = 0;
	// Builds the program from a 'shpr' stream; takes over the caller's
	// reference to the block.
	virtual bool Load(MOR::RCPtr<MOR::IBlock> block, const ProgramKey& key, const RenderStateKey& stateKey) = 0;
	// Compiles the key's source, hands out the blob (standard allocator; the
	// caller frees it), then loads it.
	virtual bool Compile(void** blob, uint32_t* blobSize, const ProgramKey& key, const RenderStateKey& stateKey) = 0;

	RenderStateKey stateKey; // the key the program was built for
};

class D3D12ShaderProgram;
class ProgramHandle;

// Loading's last steps: build the pipeline state from the description and
// the render-state key, and set the program's fields that come with it.
using PipelineStateBuilder = bool (*)(D3D12ShaderProgram& program, const ProgramDescription& desc,
									  const RenderStateKey& stateKey);

// The device installs the builder; until one is installed, loads fail after
// reading the stream.
void SetPipelineStateBuilder(PipelineStateBuilder builder);

class D3D12ShaderProgram final : public ShaderProgram {
public:
	// shaderModel: the device's supported shader model (EShaderModel).
	explicit D3D12ShaderProgram(uint32_t shaderModel) : m_shaderModel(shaderModel) {}
	~D3D12ShaderProgram() override;
	D3D12ShaderProgram(const D3D12ShaderProgram&) = delete;
	D3D12ShaderProgram& operator=(const D3D12ShaderProgram&) = delete;

	int32_t GetPrimitiveTopology() override;
	bool Load(MOR::RCPtr<MOR::IBlock> block, const ProgramKey& key, const RenderStateKey& stateKey) override;
	bool Compile(void** blob, uint32_t* blobSize, const ProgramKey& key, const RenderStateKey& stateKey) override;

	// Where a named constant lies in the program's constant buffers; a null
	// program finds nothing.
	static ConstantLocation FindConstant(const D3D12ShaderProgram* program, const char* name);

	ShaderTypeTable types;
	std::vector<ProgramBinding> bindings;
	const VertexLayout* vertexLayout = nullptr;
	uint32_t threadGroupSize = 0; // bits 0-11 X, 12-23 Y
	uint8_t threadGroupSizeZ = 0;
	ID3D12PipelineState* pipelineState = nullptr;
	uint32_t topology = 0; // D3D12_PRIMITIVE_TOPOLOGY; 0 for compute programs
	int32_t stencilRef = -1;
	// The pipeline, topology and stencil reference as pass recording reads
	// them; set by a load that succeeded.
	TPipelineFields fields;

private:
	void ReleasePipelineState();

	uint32_t m_shaderModel;
};

// Threads per group along an axis (0 x, 1 y, 2 z) of the handle's compute
// program; 1 while it has none.
uint32_t ProgramGroupSize(const ProgramHandle* handle, int axis);

// The stream body of a description, and its reader. The reader checks
// every count against the bytes left and every type reference: a type
// refers only to types before it and a binding's layout to a type of the
// table, so a stored table never loops.
const char* WriteProgramDescription(MOR::PersistWriteStream& stream, const ProgramDescription& desc);
const char* ReadProgramDescription(MOR::PersistReadStream& stream, ProgramDescription& desc);

// A shader source's path: the name itself when it has a '/', else
// "Shaders/" + name.
std::string ShaderSourcePath(const char* name);

// Reads a shader source: the name itself when it has a '/', else
// "Shaders/" + name, through the mounts. The text is zero-terminated, from
// the standard allocator; the caller frees it. A file over 65536 bytes gives
// "File too large".
const char* ReadShaderSource(const char* name, char** text, uint32_t* size);

} // namespace BT
