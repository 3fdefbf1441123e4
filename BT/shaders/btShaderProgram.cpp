/*
 * Implements the D3D12 shader program and the stream format it is stored in. Compile reads the
 * source, has the shader compiler produce the stream and passes it to Load, so new and stored
 * programs go through the same reader. Load checks the stream, keeps the types and bindings that
 * FindConstant searches, and has the installed builder make the pipeline state; it fails until
 * SetPipelineStateBuilder has been called. WriteProgramDescription and ReadProgramDescription are
 * two halves of one format and have to change together.
 */
#include "BT/shaders/btShaderProgram.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

#include "BT/device/reRenderDevice.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderCompiler.h"
#include "MOR/core/appConfig.h"
#include "MOR/fs/fsFileSystem.h"
#include "MOR/fs/fsMount.h"
#include "MOR/memory/crAlloc.h"
#include "platform/d3d12/d3d12.h"

namespace BT {

namespace {

VEX::LuaInt ShaderOptimization("bt.ShaderOptimization", 3);

std::atomic<PipelineStateBuilder> s_pipelineStateBuilder{nullptr};

// Smallest stored sizes, for checking counts against the bytes left.
constexpr uint64_t kMinTypeBytes = 2 + 1 + 2 + 4 + 4 + 4 + 4;
// Type index 2, offset 4 and at least 1 byte of name make 7, so 10 members cannot fit in 60
// remaining bytes.
constexpr uint64_t kMinMemberBytes = 2 + 4 + 1;
constexpr uint64_t kMinBindingBytes = 1 + 2 * 5;

const char* ReadType(MOR::PersistReadStream& in, ShaderType& type, size_t index)
{
	uint32_t memberCount = 0;
	const char* error = nullptr;
	(error = in.Read(type.kind)) || (error = in.ReadStrID(type.name)) || (error = in.Read(type.element)) ||
		(error = in.Read(type.count)) || (error = in.Read(type.stride)) || (error = in.Read(memberCount)) ||
		(error = in.CheckCount(memberCount, kMinMemberBytes));
	if (error)
		return error;
	// Apart from 0, which passes unchecked, a type may refer only to earlier ones: type 3 may name
	// 1 or 2, but not 3 or 4. Following non-zero references therefore always ends. Members obey
	// the same rule.
	if (type.element && type.element >= index)
		return MOR::kInvalidFormat;
	type.members.resize(memberCount);
	for (ShaderTypeMember& member : type.members) {
		if ((error = in.Read(member.type)) || (error = in.Read(member.offset)) || (error = in.ReadStrID(member.name)))
			return error;
		if (member.type && member.type >= index)
			return MOR::kInvalidFormat;
	}
	return in.Read(type.size);
}

} // namespace

void SetPipelineStateBuilder(PipelineStateBuilder builder) { s_pipelineStateBuilder = builder; }

// The order of the writes is the format. Load accepts kProgramStreamVersion alone, so a changed
// layout needs a new version, or stored streams would be misread.
const char* WriteProgramDescription(MOR::PersistWriteStream& out, const ProgramDescription& desc)
{
	const char* error = out.Write(uint32_t(desc.types.size()));
	for (const ShaderType& type : desc.types) {
		// On entry, error still holds the result of writing the previous type's size, so it is
		// tested first; the test after the loop covers the last type.
		if (error || (error = out.Write(type.kind)) || (error = out.WriteStrID(type.name)) ||
			(error = out.Write(type.element)) || (error = out.Write(type.count)) || (error = out.Write(type.stride)) ||
			(error = out.Write(uint32_t(type.members.size()))))
			return error;
		for (const ShaderTypeMember& member : type.members)
			if ((error = out.Write(member.type)) || (error = out.Write(member.offset)) || (error = out.WriteStrID(member.name)))
				return error;
		error = out.Write(type.size);
	}
	if (error || (error = out.Write(uint32_t(desc.bindings.size()))))
		return error;
	for (const ProgramBinding& binding : desc.bindings)
		if ((error = out.WriteStrID(binding.name)) || (error = out.Write(binding.kind)) ||
			(error = out.Write(binding.shaderRegister)) || (error = out.Write(binding.count)) ||
			(error = out.Write(binding.count2)) || (error = out.Write(binding.layout)))
			return error;
	if ((error = out.WriteArray32(desc.renderStatePairs)) || (error = out.WriteArray32(desc.vertexAttrRecords)) ||
		(error = desc.strings.Write(out)))
		return error;
	// Null and empty blocks are both written as size 0, so the reader finds a size for every
	// stage.
	for (const MOR::RCPtr<MOR::IBlock>& stage : desc.stages) {
		const uint64_t size = stage ? stage->GetSize() : 0;
		if (size > UINT32_MAX)
			return MOR::kPersistError;
		if ((error = out.Write(uint32_t(size))))
			return error;
		if (!size)
			continue;
		// Bytes already in memory are written directly; a block whose GetPtr is null is first read
		// into a temporary copy.
		if (const void* bytes = stage->GetPtr()) {
			if ((error = out.WriteBytes(bytes, size_t(size))))
				return error;
		} else {
			std::vector<uint8_t> copy(size);
			if ((error = stage->Read(0, copy.data(), size)) || (error = out.WriteBytes(copy.data(), copy.size())))
				return error;
		}
	}
	return nullptr;
}

// Counts are checked against the bytes left before each resize, so a damaged count cannot cause a
// huge allocation. After an error desc may be partly filled and has to be discarded, as Load does
// with its local one.
const char* ReadProgramDescription(MOR::PersistReadStream& in, ProgramDescription& desc)
{
	uint32_t count = 0;
	const char* error = nullptr;
	if ((error = in.Read(count)) || (error = in.CheckCount(count, kMinTypeBytes)))
		return error;
	if (count > 0x10000) // indices are 16 bits
		return MOR::kInvalidFormat;
	desc.types.clear();
	desc.types.resize(count);
	for (size_t i = 0; i < count; ++i)
		if ((error = ReadType(in, desc.types[i], i)))
			return error;

	if ((error = in.Read(count)) || (error = in.CheckCount(count, kMinBindingBytes)))
		return error;
	desc.bindings.resize(count);
	for (ProgramBinding& binding : desc.bindings) {
		if ((error = in.ReadStrID(binding.name)) || (error = in.Read(binding.kind)) ||
			(error = in.Read(binding.shaderRegister)) || (error = in.Read(binding.count)) ||
			(error = in.Read(binding.count2)) || (error = in.Read(binding.layout)))
			return error;
		// Every binding has to refer to an existing type, so a stream with bindings but no types
		// is refused.
		if (binding.layout >= desc.types.size())
			return MOR::kInvalidFormat;
	}
	if ((error = in.ReadArray32(desc.renderStatePairs)) || (error = in.ReadArray32(desc.vertexAttrRecords)))
		return error;

	uint32_t length = 0;
	if ((error = in.Read(length)) || (error = in.CheckCount(length, 1)))
		return error;
	std::string& buffer = desc.strings.MutableBuffer();
	buffer.resize(length);
	if ((error = in.ReadBytes(buffer.data(), length)) || (error = desc.strings.Read(in)))
		return error;

	for (MOR::RCPtr<MOR::IBlock>& stage : desc.stages) {
		uint32_t size = 0;
		if ((error = in.Read(size)) || (error = in.CheckCount(size, 1)))
			return error;
		// A stage of size 0 gets an empty block, not null, so after reading, an absent stage is
		// told by its size.
		MOR::RCPtr<MOR::IBlock> code = new MOR::CMemBlock();
		if (size && ((error = code->SetSize(size)) || (error = in.ReadBytes(code->GetPtr(), size))))
			return error;
		stage = code;
	}
	return nullptr;
}

// "a.fx" becomes "Shaders/a.fx", while a name with a slash, such as "Dir/a.fx", is taken as a full
// path.
std::string ShaderSourcePath(const char* name)
{
	return strchr(name, '/') ? std::string(name) : "Shaders/" + std::string(name);
}

// On success the caller owns the text and frees it with the standard allocator. The size leaves
// out the terminating zero, for which one extra byte is allocated. On failure the text stays null
// and the size 0.
const char* ReadShaderSource(const char* name, char** text, uint32_t* size)
{
	*text = nullptr;
	*size = 0;
	const std::string path = ShaderSourcePath(name);
	MOR::RCPtr<MOR::IBlock> file;
	if (const char* error = FS::OpenFile(file, path.c_str(), FS::ofRead))
		return error;
	const uint64_t bytes = file->GetSize();
	if (bytes > kMaxShaderSourceSize) {
		fprintf(stderr, "%s: %s\n", path.c_str(), "File too large");
		return "File too large";
	}
	char* buffer = static_cast<char*>(MOR::GetStdAllocator()->Alloc(size_t(bytes) + 1, 16));
	if (!buffer)
		return MOR::kAllocationError;
	if (const char* error = file->Read(0, buffer, bytes)) {
		MOR::GetStdAllocator()->Free(buffer);
		return error;
	}
	buffer[bytes] = '\0';
	*text = buffer;
	*size = uint32_t(bytes);
	return nullptr;
}

// X is in the low 12 bits of threadGroupSize and Y in the next 12: 0x8010 gives X = 16 and Y = 8;
// Z has its own field. A null handle, a missing program or a size of 0 gives 1, so callers can
// divide by the result.
uint32_t ProgramGroupSize(const ProgramHandle* handle, int axis)
{
	const auto* program = static_cast<const D3D12ShaderProgram*>(handle ? handle->program.load() : nullptr);
	uint32_t size = 0;
	if (program)
		size = axis == 2 ? program->threadGroupSizeZ : (program->threadGroupSize >> (axis == 1 ? 12 : 0)) & 0xFFF;
	return std::max(size, 1u);
}

D3D12ShaderProgram::~D3D12ShaderProgram() { ReleasePipelineState(); }

void D3D12ShaderProgram::ReleasePipelineState()
{
	if (pipelineState)
		pipelineState->Release();
	pipelineState = nullptr;
	// fields has its own copy of the pipeline state pointer, which would otherwise outlive the
	// reference just released.
	fields = {};
}

// Searches ids 0 to 8 for the one that maps to the current topology; the lowest match wins, and -1
// means there is none.
int32_t D3D12ShaderProgram::GetPrimitiveTopology()
{
	for (int32_t id = 0; id < 9; ++id)
		if (TopologyOfId(uint32_t(id)) == topology)
			return id;
	return -1;
}

bool D3D12ShaderProgram::Load(MOR::RCPtr<MOR::IBlock> block, const ProgramKey&, const RenderStateKey& stateKey)
{
	// Cleared first, so that no failure below leaves the previous program's state in place.
	topology = 0;
	ReleasePipelineState();
	ProgramDescription desc;
	MOR::RCPtr<MOR::PersistReadStream> stream;
	if (!block || MOR::OpenPersistRead(stream, block, kProgramStreamTag, MOR::kPersistDefaultPage, 0) ||
		stream->m_version != kProgramStreamVersion || ReadProgramDescription(*stream, desc))
		return false;
	// Stored before the build because the builder receives this program along with the
	// description.
	types = desc.types;
	bindings = desc.bindings;
	PipelineStateBuilder build = s_pipelineStateBuilder.load();
	if (!build || !build(*this, desc, stateKey))
		return false;
	// Topology and pipeline state were reset above, so the values gathered here are the builder's.
	fields = {pipelineState, int32_t(topology), stencilRef};
	return true;
}

bool D3D12ShaderProgram::Compile(void** blob, uint32_t* blobSize, const ProgramKey& key, const RenderStateKey& stateKey)
{
	topology = 0;
	ReleasePipelineState();
	ShaderCompileRequest request;
	request.sourceName = key.name.Text();
	// The request keeps raw pointers to these texts, so the vector has to stay alive until the
	// compile has finished.
	const std::vector<ShaderDefineText> defines = GetShaderDefines(key);
	for (const ShaderDefineText& define : defines)
		request.defines.emplace_back(define.name, define.value);
	const int64_t optimisation = ShaderOptimization.m_value;
	// Shifts -1..4 to levels 0..5: the default 3 becomes 4, which is -O3, and -1 becomes 0, which
	// is -Od. Other values give 0 too. The sum stays below 8, so it cannot set kCompileParallel by
	// accident.
	request.flags = optimisation >= -1 && optimisation <= 4 ? uint32_t(optimisation + 1) : 0;
	request.shaderModel = m_shaderModel;

	char* text = nullptr;
	uint32_t size = 0;
	if (ReadShaderSource(request.sourceName, &text, &size))
		return false;
	request.sourceText = text;
	request.sourceSize = size;
	bool compiled = false;
	if (m_shaderModel == ShaderModelHLSL5_0 || m_shaderModel == ShaderModelHLSL5_1)
		compiled = CompileProgramFXC(request);
	else if (m_shaderModel == ShaderModelHLSL6_0)
		compiled = CompileProgramDXC(request);
	MOR::GetStdAllocator()->Free(text);
	if (!compiled)
		return false;

	// The blob goes to the caller; the load reads it in place.
	void* output = std::exchange(request.output, nullptr);
	const uint32_t outputSize = request.outputSize;
	MOR::RCPtr<MOR::IBlock> block = new MOR::CStaticMemBlock(output, outputSize);
	// With both pointers given, the caller owns the buffer from here on, even when Load then
	// returns false. If reading or compiling failed, neither is written.
	if (blob && blobSize) {
		*blob = output;
		*blobSize = outputSize;
		return Load(std::move(block), key, stateKey);
	}
	const bool loaded = Load(std::move(block), key, stateKey);
	// Freed only after Load has returned, because the block reads from this buffer.
	MOR::GetStdAllocator()->Free(output);
	return loaded;
}

ConstantLocation D3D12ShaderProgram::FindConstant(const D3D12ShaderProgram* program, const char* name)
{
	// The BT:: qualifier is needed: inside the class the plain name finds this method and hides
	// the free function.
	return program ? BT::FindConstant(program->types, program->bindings, name) : ConstantLocation{};
}

} // namespace BT
