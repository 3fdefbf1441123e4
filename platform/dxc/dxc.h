// The HLSL shader compiler: the subset of the compiler library's interface
// that the renderer calls, and the subset of shader reflection it reads. It is
// our own interface. The compiler library is "dxcompiler.dll" (entry point
// DxcCreateInstance2, found through platform/module.h) beside its validator
// "dxil.dll"; on Linux both are served by dxc_linux.cpp, which compiles HLSL to
// SPIR-V with shaderc/glslang and reflects the SPIR-V with SPIRV-Cross.
//
// What the compiler takes: wide-string arguments "-E entry", "-T profile"
// (vs/hs/ds/gs/ps/cs_6_0), "-D NAME" or "-D NAME=VALUE" (with or without the
// blank after -D), "-O0".."-O3", "-Od", "-P" (preprocess only), "-Zpr" (row-
// major matrices), "-Zi", "-Qstrip_reflect", and the source name (any argument
// that is not an option). Registers b, t, s and u bind at separate bases, so a
// resource's register comes back from reflection whatever its class. Includes
// reach the handler as "./name"; "#pragma once" keeps a header to one copy,
// and includes nest at most 32 deep (a deeper one fails the compile with the
// chain of includes in its message). Warnings are reported in DXC_OUT_ERRORS
// like errors; no PDB is produced.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3d12/d3d12.h"

enum class CLSID : uint32_t {
	DxcCompiler = 1,
	DxcUtils,
};
using REFCLSID = CLSID;

struct IMalloc : IUnknown {
	static constexpr IID kIID = IID::IMalloc;
	virtual void* Alloc(size_t size) = 0;
	virtual void* Realloc(void* p, size_t size) = 0;
	virtual void Free(void* p) = 0;
	virtual size_t GetSize(void* p) = 0;
	virtual int32_t DidAlloc(void* p) = 0;
	virtual void HeapMinimize() = 0;
};

struct IDxcBlob : IUnknown {
	static constexpr IID kIID = IID::IDxcBlob;
	virtual void* GetBufferPointer() = 0;
	virtual size_t GetBufferSize() = 0;
};

// Text outputs: the bytes are the text and a terminating zero.
struct IDxcBlobUtf8 : IDxcBlob {
	static constexpr IID kIID = IID::IDxcBlobUtf8;
	virtual const char* GetStringPointer() = 0;
	virtual size_t GetStringLength() = 0;
};

struct IDxcBlobWide : IDxcBlob {
	static constexpr IID kIID = IID::IDxcBlobWide;
	virtual const char16_t* GetStringPointer() = 0;
	virtual size_t GetStringLength() = 0;
};

struct IDxcIncludeHandler : IUnknown {
	static constexpr IID kIID = IID::IDxcIncludeHandler;
	// A failure makes the include an error of the compile.
	virtual HRESULT LoadSource(const char16_t* fileName, IDxcBlob** includeSource) = 0;
};

struct DxcBuffer {
	const void* Ptr;
	size_t Size;
	UINT Encoding; // 0: unknown (taken as UTF-8)
};

enum DXC_OUT_KIND : uint32_t {
	DXC_OUT_NONE = 0,
	DXC_OUT_OBJECT = 1,
	DXC_OUT_ERRORS = 2,
	DXC_OUT_PDB = 3,
	DXC_OUT_HLSL = 6,
	DXC_OUT_REFLECTION = 8,
};

struct IDxcResult : IUnknown {
	static constexpr IID kIID = IID::IDxcResult;
	virtual HRESULT GetStatus(HRESULT* status) = 0;
	virtual BOOL HasOutput(DXC_OUT_KIND kind) = 0;
	// E_INVALIDARG when the output is absent; name may be null.
	virtual HRESULT GetOutput(DXC_OUT_KIND kind, REFIID iid, void** object, IDxcBlobWide** name) = 0;
};

struct IDxcCompiler3 : IUnknown {
	static constexpr IID kIID = IID::IDxcCompiler3;
	// The result holds the outputs and the status; a compile error is no
	// failure of the call.
	virtual HRESULT Compile(const DxcBuffer* source, const char16_t** arguments, UINT argumentCount,
							IDxcIncludeHandler* includeHandler, REFIID iid, void** result) = 0;
};

struct IDxcUtils : IUnknown {
	static constexpr IID kIID = IID::IDxcUtils;
	// Reflection of a DXC_OUT_REFLECTION blob (ID3D12ShaderReflection).
	virtual HRESULT CreateReflection(const DxcBuffer* data, REFIID iid, void** reflection) = 0;
};

// DxcCreateInstance2: every object of the library allocates through malloc.
using DxcCreateInstance2Proc = HRESULT (*)(IMalloc* malloc, REFCLSID clsid, REFIID iid, void** object);

// --- Shader reflection -----------------------------------------------------

enum D3D_SHADER_INPUT_TYPE : uint32_t {
	D3D_SIT_CBUFFER = 0,
	D3D_SIT_TBUFFER,
	D3D_SIT_TEXTURE,
	D3D_SIT_SAMPLER,
	D3D_SIT_UAV_RWTYPED,
	D3D_SIT_STRUCTURED,
	D3D_SIT_UAV_RWSTRUCTURED,
	D3D_SIT_BYTEADDRESS,
	D3D_SIT_UAV_RWBYTEADDRESS,
	D3D_SIT_UAV_APPEND_STRUCTURED,
	D3D_SIT_UAV_CONSUME_STRUCTURED,
	D3D_SIT_UAV_RWSTRUCTURED_WITH_COUNTER,
};

enum D3D_SHADER_VARIABLE_CLASS : uint32_t {
	D3D_SVC_SCALAR = 0,
	D3D_SVC_VECTOR,
	D3D_SVC_MATRIX_ROWS,
	D3D_SVC_MATRIX_COLUMNS,
	D3D_SVC_OBJECT,
	D3D_SVC_STRUCT,
};

enum D3D_SHADER_VARIABLE_TYPE : uint32_t {
	D3D_SVT_VOID = 0,
	D3D_SVT_BOOL = 1,
	D3D_SVT_INT = 2,
	D3D_SVT_FLOAT = 3,
	D3D_SVT_UINT = 19,
	D3D_SVT_DOUBLE = 39,
};

struct D3D12_SHADER_DESC {
	UINT ConstantBuffers;
	UINT BoundResources;
};

struct D3D12_SHADER_INPUT_BIND_DESC {
	const char* Name;
	D3D_SHADER_INPUT_TYPE Type;
	UINT BindPoint;
	UINT BindCount;
	UINT Space;
};

struct D3D12_SHADER_BUFFER_DESC {
	const char* Name;
	UINT Variables;
	UINT Size;
};

struct D3D12_SHADER_VARIABLE_DESC {
	const char* Name;
	UINT StartOffset;
	UINT Size;
};

struct D3D12_SHADER_TYPE_DESC {
	D3D_SHADER_VARIABLE_CLASS Class;
	D3D_SHADER_VARIABLE_TYPE Type;
	UINT Rows;
	UINT Columns;
	UINT Elements; // 0: not an array
	UINT Members;
	UINT Offset; // of a structure member
	const char* Name;
};

// The parts of a reflection belong to it and live as long as it does. A
// lookup that finds nothing returns an empty part whose GetDesc fails.
struct ID3D12ShaderReflectionType {
	virtual HRESULT GetDesc(D3D12_SHADER_TYPE_DESC* desc) = 0;
	virtual ID3D12ShaderReflectionType* GetMemberTypeByIndex(UINT index) = 0;
	virtual const char* GetMemberTypeName(UINT index) = 0;

protected:
	~ID3D12ShaderReflectionType() = default;
};

struct ID3D12ShaderReflectionVariable {
	virtual HRESULT GetDesc(D3D12_SHADER_VARIABLE_DESC* desc) = 0;
	virtual ID3D12ShaderReflectionType* GetType() = 0;

protected:
	~ID3D12ShaderReflectionVariable() = default;
};

struct ID3D12ShaderReflectionConstantBuffer {
	virtual HRESULT GetDesc(D3D12_SHADER_BUFFER_DESC* desc) = 0;
	virtual ID3D12ShaderReflectionVariable* GetVariableByIndex(UINT index) = 0;

protected:
	~ID3D12ShaderReflectionConstantBuffer() = default;
};

struct ID3D12ShaderReflection : IUnknown {
	static constexpr IID kIID = IID::ID3D12ShaderReflection;
	virtual HRESULT GetDesc(D3D12_SHADER_DESC* desc) = 0;
	virtual ID3D12ShaderReflectionConstantBuffer* GetConstantBufferByIndex(UINT index) = 0;
	virtual ID3D12ShaderReflectionConstantBuffer* GetConstantBufferByName(const char* name) = 0;
	virtual HRESULT GetResourceBindingDesc(UINT index, D3D12_SHADER_INPUT_BIND_DESC* desc) = 0;
	// A compute stage's threads per group along each axis, and their product;
	// 0 for the other stages.
	virtual UINT GetThreadGroupSize(UINT* x, UINT* y, UINT* z) = 0;
};

namespace platform {

// Tests: while capture is on, the compiler records the arguments of every
// compile; TakeDxcArguments hands them over (one list per compile, in call
// order) and empties the record.
void SetDxcArgumentCapture(bool on);
std::vector<std::vector<std::u16string>> TakeDxcArguments();

} // namespace platform
