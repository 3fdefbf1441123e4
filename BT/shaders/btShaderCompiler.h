// Shader compilers: one HLSL source becomes one program of up to six stages
// (vertex, hull, domain, geometry, pixel, compute) with fixed entry-point
// names. The source is preprocessed once with RENDER_STATE defined and
// scanned for its render-state statements; the SLOTS_LAYOUT statement names
// the root signature every stage is compiled with; each stage's reflection
// becomes the program's bindings and constant-buffer types; the result is the
// program's 'shpr' stream in the request's output buffer.
//
// Shader model 6.0 programs go through the DXC-shaped compiler of
// platform/dxc. The shader model 5 compiler library is absent on this
// platform: CompileProgramFXC fails, while its macro and report helpers work.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace BT {

enum EShaderStage : uint32_t {
	kStageVertex = 0,
	kStageHull,
	kStageDomain,
	kStageGeometry,
	kStagePixel,
	kStageCompute,
};

// Request flags.
enum : uint32_t {
	kCompileOptimisationMask = 0x7, // level 0..7
	kCompileParallel = 0x8,			// stages compile as tasks on the render queue
	kCompileDebug = 0x10,			// keep debug information and write the PDB
};

struct ShaderCompileRequest {
	ShaderCompileRequest() = default;
	ShaderCompileRequest(const ShaderCompileRequest&) = delete;
	ShaderCompileRequest& operator=(const ShaderCompileRequest&) = delete;
	~ShaderCompileRequest();

	const char* sourceName = "";
	const char* sourceText = nullptr;
	uint32_t sourceSize = 0;
	std::vector<std::pair<const char*, const char*>> defines; // value null: no value
	uint32_t flags = 0;
	uint32_t shaderModel = 0; // 2, 3: shader model 5.0, 5.1; 4: 6.0
	void* output = nullptr;	  // standard allocator, 16-byte aligned; owned here
	uint32_t outputSize = 0;
	std::string composedMessage; // shader model 5 failure report
	std::string compilerError;	 // the error output of the last failing stage
	std::string pdbFolder;

	// "|name=value" for each define; a define without a value is "|name".
	std::string DefinesText() const;
};

// Capacities of the fixed argument arrays, and the defines they leave room for.
inline constexpr uint32_t kMaxShaderMacros = 32;
inline constexpr uint32_t kMaxDxcArguments = 128;
inline constexpr uint32_t kMaxFxcDefines = 29;
inline constexpr uint32_t kMaxDxcDefines = 115;

// True when the output holds the program's 'shpr' stream.
bool CompileProgramDXC(ShaderCompileRequest& request);
bool CompileProgramFXC(ShaderCompileRequest& request);

// A shader model 5 macro; the array ends with an entry of two nulls.
struct ShaderMacro {
	const char* name;
	const char* definition;
};

// The request's defines, then HLSL for shader models 5.0 and 5.1, then the
// terminator; the entry count with the terminator.
uint32_t BuildShaderMacros(ShaderMacro* macros, const ShaderCompileRequest& request);

// The compiler's arguments: wide strings from the standard allocator, freed
// with the array.
struct DxcArguments {
	DxcArguments() = default;
	DxcArguments(const DxcArguments&) = delete;
	DxcArguments& operator=(const DxcArguments&) = delete;
	~DxcArguments();
	// False when the array is full.
	bool Add(const char* text, const char* tail = nullptr);

	const char16_t* items[kMaxDxcArguments] = {};
	uint32_t count = 0;
};

// Appends the optimisation, source, entry point, profile, fixed options and
// defines to the array; the number of arguments it wrote.
uint32_t BuildDxcArguments(DxcArguments& arguments, const ShaderCompileRequest& request, const char* entry,
						   const char* profile);

// Appends the shader model 5 failure report of one stage to the composed
// message; errors is the compiler's error text, or null without one.
void ComposeCompileError(const char* errors, ShaderCompileRequest& request);

// Tests: forgets the loaded compiler, so that the next compile loads it again.
void ForgetShaderCompilers();

} // namespace BT
