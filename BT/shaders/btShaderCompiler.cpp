/*
 * Drives the DXC compiler through COM-style interfaces. CompileProgramDXC loads the compiler on
 * first use, preprocesses the source to collect the render state and root signature, runs one
 * DXCCompiledShader per stage, then gathers the stages' reflection and code in a
 * ProgramDescription that WriteOutput stores in the request. The stages share the request, the
 * static allocator and include handler, and the compiler entry point, so they can run in parallel;
 * compilerError is the one request field they write, under a lock. LoadDxc has to succeed before a
 * stage runs, because stages read the entry point without loading anything.
 */
#include "BT/shaders/btShaderCompiler.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "BT/device/reRootSignatureText.h"
#include "BT/shaders/btRenderState.h"
#include "BT/shaders/btShaderProgram.h"
#include "BT/shaders/btShaderReflection.h"
#include "BT/shaders/btShaderTypes.h"
#include "MOR/fs/fsFileSystem.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsPath.h"
#include "MOR/memory/crAlloc.h"
#include "MOR/streams/crPersist.h"
#include "MOR/tasks/crTask.h"
#include "platform/dxc/dxc.h"
#include "platform/module.h"

namespace BT {

namespace {

// With the eight characters of "Shaders/" in front, an include name can have at most 503.
constexpr uint32_t kMaxIncludePath = 511;

// A request for 0 bytes still gets a 1-byte buffer, so an empty include file can be read and is
// not mistaken for a failed allocation.
void* StdAlloc(size_t size) { return MOR::GetStdAllocator()->Alloc(size ? size : 1, 16); }
void StdFree(void* p)
{
	if (p)
		MOR::GetStdAllocator()->Free(p);
}

// The compiler allocates through the standard allocator. One static object,
// never freed.
class MorMalloc final : public IMalloc {
public:
	HRESULT QueryInterface(REFIID iid, void** object) override
	{
		if (!object)
			return E_POINTER;
		if (iid == IID::IUnknown || iid == IID::IMalloc || iid == IID::INoMarshal) {
			*object = this;
			return S_OK;
		}
		*object = nullptr;
		return E_NOINTERFACE;
	}
	uint32_t AddRef() override { return 1; }
	uint32_t Release() override { return 1; }
	void* Alloc(size_t size) override { return MOR::GetStdAllocator()->Alloc(size, 16); }
	void* Realloc(void* p, size_t size) override { return MOR::GetStdAllocator()->Realloc(p, size); }
	void Free(void* p) override { StdFree(p); }
	size_t GetSize(void* p) override { return p ? MOR::GetStdAllocator()->UsableSize(p) : 0; }
	// -1 is the IMalloc answer for "cannot tell" whether this allocator owns the block.
	int32_t DidAlloc(void*) override { return -1; }
	void HeapMinimize() override {}
};

MorMalloc s_morMalloc;

// The bytes of an included file, owned by the blob.
class DXCBlob final : public IDxcBlob {
public:
	// Takes over data, which must come from StdAlloc because the destructor hands it to StdFree.
	DXCBlob(void* data, size_t size) : m_data(data), m_size(size) {}

	HRESULT QueryInterface(REFIID iid, void** object) override
	{
		if (!object)
			return E_INVALIDARG;
		if (iid == IID::IUnknown) {
			*object = this;
			AddRef();
			return S_OK;
		}
		*object = nullptr;
		return E_NOINTERFACE;
	}
	uint32_t AddRef() override { return ++m_refs; }
	uint32_t Release() override
	{
		// Kept in a local because m_refs may not be read once the object is deleted, and because
		// just one thread can see the count reach 0.
		const uint32_t left = --m_refs;
		if (left == 0)
			delete this;
		return left;
	}
	void* GetBufferPointer() override { return m_data; }
	size_t GetBufferSize() override { return m_size; }

private:
	// Private, so that a blob can be neither put on the stack nor deleted directly; the last
	// Release destroys it.
	~DXCBlob() override { StdFree(m_data); }

	void* m_data;
	size_t m_size;
	// The initial reference belongs to whoever receives the blob from LoadSource.
	std::atomic<uint32_t> m_refs{1};
};

// Reads "Shaders/" + name whole through the mounts (compressed files come
// back decompressed) into a buffer of the standard allocator.
HRESULT ReadInclude(const std::string& name, void** data, size_t* size)
{
	const std::string path = "Shaders/" + name;
	if (path.size() > kMaxIncludePath)
		return E_FAIL;
	MOR::RCPtr<MOR::IBlock> file;
	if (FS::OpenFile(file, path.c_str(), FS::ofRead) || !file)
		return E_FAIL;
	const uint64_t bytes = file->GetSize();
	if (bytes > UINT32_MAX)
		return E_FAIL;
	void* buffer = StdAlloc(size_t(bytes));
	if (!buffer)
		return E_FAIL;
	// The buffer belongs to this function until the outputs are set, so a failed read has to free
	// it here.
	if (file->Read(0, buffer, bytes)) {
		StdFree(buffer);
		return E_FAIL;
	}
	*data = buffer;
	*size = size_t(bytes);
	return S_OK;
}

// The compiler names an include "./name": the first two characters go.
class IncludeHandlerDXC final : public IDxcIncludeHandler {
public:
	HRESULT QueryInterface(REFIID iid, void** object) override
	{
		if (!object)
			return E_INVALIDARG;
		if (iid == IID::IUnknown) {
			*object = this;
			return S_OK;
		}
		*object = nullptr;
		return E_NOINTERFACE;
	}
	// Constant counts suit a static object. It has no data members, so parallel stages can use the
	// same one.
	uint32_t AddRef() override { return 0; }
	uint32_t Release() override { return 0; }
	// Runs on the thread that compiles. "./Common.fxh" is cut to "Common.fxh" and read from
	// "Shaders/Common.fxh". Each 16-bit character is narrowed to one byte, so names are expected
	// to stay within that range.
	HRESULT LoadSource(const char16_t* fileName, IDxcBlob** includeSource) override
	{
		if (!includeSource || !fileName)
			return E_INVALIDARG;
		*includeSource = nullptr;
		std::string name;
		for (const char16_t* c = fileName; *c; ++c)
			name += char(*c);
		if (name.size() < 2)
			return E_FAIL;
		void* data = nullptr;
		size_t size = 0;
		if (FAILED(ReadInclude(name.substr(2), &data, &size)))
			return E_FAIL;
		*includeSource = new DXCBlob(data, size);
		return S_OK;
	}
};

IncludeHandlerDXC s_includeHandlerDXC;

// Replacing the request's error text from parallel stage tasks.
std::mutex s_compileMessageLock;

// Serialises loading and forgetting the compiler. The pointer is atomic as well, because stages
// and the first test in LoadDxc read it without the lock.
std::mutex s_dxcLoadLock;
std::atomic<DxcCreateInstance2Proc> s_createInstance{nullptr};

// The folders the compiler libraries are looked for in, through the mounts.
// Here the libraries are part of the process, served by the module table.
DxcCreateInstance2Proc LoadDxc()
{
	if (DxcCreateInstance2Proc create = s_createInstance.load())
		return create;
	std::lock_guard lock(s_dxcLoadLock);
	// Asked again under the lock, since another thread may have finished the load while this one
	// waited.
	if (DxcCreateInstance2Proc create = s_createInstance.load())
		return create;
	platform::LoadSystemModule("dxil.dll"); // the compiler finds its validator loaded
	platform::ModuleHandle compiler = platform::LoadSystemModule("dxcompiler.dll");
	if (!compiler)
		fputs("Failed to init Dxc\n", stderr);
	auto create =
		reinterpret_cast<DxcCreateInstance2Proc>(compiler ? platform::GetModuleProc(compiler, "DxcCreateInstance2") : nullptr);
	if (!create)
		fputs("Failed to init Dxc\n", stderr);
	// A failed load stores null, so the next call tries again instead of remembering the failure.
	s_createInstance = create;
	return create;
}

// Clears the caller's pointer too, so calling it on a pointer that was never filled, or a second
// time, does nothing.
template <class T>
void ReleaseCom(T*& object)
{
	if (object)
		object->Release();
	object = nullptr;
}

// Returns an empty string both for an output the result lacks and for one without text; callers
// cannot tell the two apart.
std::string BlobText(IDxcResult* result, DXC_OUT_KIND kind)
{
	IDxcBlobUtf8* text = nullptr;
	if (!result->HasOutput(kind) || FAILED(result->GetOutput(kind, IID::IDxcBlobUtf8, reinterpret_cast<void**>(&text), nullptr)) ||
		!text)
		return {};
	std::string out(text->GetStringPointer(), text->GetStringLength());
	text->Release();
	return out;
}

struct StageInfo {
	const char* entry;
	const char* profile;
};
// Indexed by EShaderStage, so the rows must keep the order of that enum: CompileProgramDXC gives
// row i to stages[i].
constexpr StageInfo kStages[kShaderStageCount] = {
	{"VertexShaderMain", "vs_6_0"},	  {"HullShaderMain", "hs_6_0"},	 {"DomainShaderMain", "ds_6_0"},
	{"GeometryShaderMain", "gs_6_0"}, {"PixelShaderMain", "ps_6_0"}, {"ComputeShaderMain", "cs_6_0"},
};

// A source need not define every entry point. CompileProgramDXC skips an absent stage, whereas a
// failed one rejects the whole program.
enum EStageState : uint32_t { kStageCompiled = 0, kStageFailed = 1, kStageAbsent = 2 };

// One stage's compile, run on the calling thread or as a render task.
class DXCCompiledShader final : public MOR::Task {
public:
	// Code and reflection live as long as the task, because CompileProgramDXC reads both after the
	// stages have run.
	~DXCCompiledShader() override
	{
		ReleaseCom(m_code);
		ReleaseCom(m_reflection);
	}

	void Run() override
	{
		// Set first so that each early return counts as a failure; kStageCompiled comes back only
		// once code and reflection have both been obtained.
		m_state = kStageFailed;
		DxcCreateInstance2Proc create = s_createInstance.load();
		DxcArguments arguments;
		IDxcCompiler3* compiler = nullptr;
		// Prefix and text have to form one argument: for the text "X" the compiler gets "-D
		// COMPILE_TIME_ROOT_SIGNATURE=X".
		if (!create || !arguments.Add("-D COMPILE_TIME_ROOT_SIGNATURE=", m_rootSignature->c_str()) ||
			FAILED(create(&s_morMalloc, CLSID::DxcCompiler, IID::IDxcCompiler3, reinterpret_cast<void**>(&compiler))))
			return;
		BuildDxcArguments(arguments, *m_request, m_entry, m_profile);
		// Stages compile the request's original source, not the text Preprocess produced, and
		// without the RENDER_STATE define that Preprocess adds.
		const DxcBuffer source{m_request->sourceText, m_request->sourceSize, 0};
		IDxcResult* result = nullptr;
		const HRESULT hr = compiler->Compile(&source, arguments.items, arguments.count, &s_includeHandlerDXC,
											 IID::IDxcResult, reinterpret_cast<void**>(&result));
		ReleaseCom(compiler);
		if (FAILED(hr) || !result)
			return;
		const std::string errors = BlobText(result, DXC_OUT_ERRORS);
		if (!errors.empty()) {
			// An absent entry point is recognised by the compiler's message alone, so this text
			// must match its wording. Without the match, a program with just a vertex and a pixel
			// shader would be refused, as its other four stages would count as failed.
			if (errors.find("missing entry point definition") != std::string::npos) {
				m_state = kStageAbsent;
			} else {
				std::lock_guard lock(s_compileMessageLock);
				m_request->compilerError = errors;
			}
			ReleaseCom(result);
			return;
		}
		IDxcBlob* reflection = nullptr;
		IDxcUtils* utils = nullptr;
		// The chain stops at the first failure and leaves the state at failed. What it obtained by
		// then is released below, except m_code, which the destructor releases.
		if (SUCCEEDED(result->GetOutput(DXC_OUT_OBJECT, IID::IDxcBlob, reinterpret_cast<void**>(&m_code), nullptr)) &&
			SUCCEEDED(result->GetOutput(DXC_OUT_REFLECTION, IID::IDxcBlob, reinterpret_cast<void**>(&reflection), nullptr)) &&
			SUCCEEDED(create(&s_morMalloc, CLSID::DxcUtils, IID::IDxcUtils, reinterpret_cast<void**>(&utils)))) {
			// Reflection comes as an output of its own, because -Qstrip_reflect removes it from
			// the code.
			const DxcBuffer data{reflection->GetBufferPointer(), reflection->GetBufferSize(), 0};
			if (SUCCEEDED(utils->CreateReflection(&data, IID::ID3D12ShaderReflection, reinterpret_cast<void**>(&m_reflection))))
				m_state = kStageCompiled;
		}
		ReleaseCom(utils);
		ReleaseCom(reflection);
		ReleaseCom(result);
	}

	ShaderCompileRequest* m_request = nullptr;
	const char* m_entry = nullptr;
	const char* m_profile = nullptr;
	const std::string* m_rootSignature = nullptr;
	uint32_t m_state = kStageCompiled;
	IDxcBlob* m_code = nullptr;
	ID3D12ShaderReflection* m_reflection = nullptr;
};

// Waits for its prerequisites, the stage tasks.
class StagesDone final : public MOR::Task {};

// The preprocessed text with RENDER_STATE defined, or false.
bool Preprocess(ShaderCompileRequest& request, DxcCreateInstance2Proc create, std::string& text)
{
	IDxcCompiler3* compiler = nullptr;
	if (FAILED(create(&s_morMalloc, CLSID::DxcCompiler, IID::IDxcCompiler3, reinterpret_cast<void**>(&compiler))))
		return false;
	DxcArguments arguments;
	// Defined for this pass alone, so a source can show its render-state statements to the scan
	// and keep them out of the stage compiles.
	arguments.Add("-D RENDER_STATE ");
	arguments.Add("-P");
	// Preprocessing needs neither entry point nor profile; the nulls become empty arguments after
	// -E and -T.
	BuildDxcArguments(arguments, request, nullptr, nullptr);
	const DxcBuffer source{request.sourceText, request.sourceSize, 0};
	IDxcResult* result = nullptr;
	const HRESULT hr = compiler->Compile(&source, arguments.items, arguments.count, &s_includeHandlerDXC,
										 IID::IDxcResult, reinterpret_cast<void**>(&result));
	ReleaseCom(compiler);
	HRESULT status = E_FAIL;
	// The result of Compile tells whether the call ran; whether the source went through is in
	// GetStatus. The status starts as E_FAIL, so one that was not filled in cannot pass.
	const bool ok = SUCCEEDED(hr) && result && SUCCEEDED(result->GetStatus(&status)) && SUCCEEDED(status);
	if (ok)
		text = BlobText(result, DXC_OUT_HLSL);
	ReleaseCom(result);
	return ok;
}

// The last SLOTS_LAYOUT statement's layout name, or false without one.
bool FindSlotsLayout(const ProgramDescription& desc, std::string& name)
{
	bool found = false;
	// The loop runs to the end so that a later pair replaces an earlier one. The value is an
	// offset into the string buffer, and one beyond its end is skipped, not read.
	for (const RenderStatePair& pair : desc.renderStatePairs)
		if (pair.id == kStateSlotsLayout && pair.value < desc.strings.Buffer().size()) {
			name = desc.strings.Text(pair.value);
			found = true;
		}
	return found;
}

// Dispatches count groups of the size the render state gives; an axis the
// source leaves unstated takes the kernel's own numthreads, so that a
// dispatch sized from it launches no more groups than the work needs.
void AddUnstatedGroupSize(ProgramDescription& desc, ID3D12ShaderReflection* reflection)
{
	UINT size[3] = {};
	// A total of 0 means the reflection has no group size, and nothing is added.
	if (!reflection->GetThreadGroupSize(&size[0], &size[1], &size[2]))
		return;
	// With numthreads(8, 4, 1) and a render state that gives just X, the pairs added are Y = 4 and
	// Z = 1, and X keeps its stated value.
	bool stated[3] = {};
	for (const RenderStatePair& pair : desc.renderStatePairs)
		if (pair.id >= kStateThreadGroupSizeX && pair.id < kStateThreadGroupSizeX + 3)
			stated[pair.id - kStateThreadGroupSizeX] = true;
	for (uint32_t axis = 0; axis < 3; ++axis)
		if (!stated[axis])
			desc.renderStatePairs.push_back({kStateThreadGroupSizeX + axis, uint32_t(size[axis])});
}

// Writes the program into the request's output.
bool WriteOutput(ShaderCompileRequest& request, ProgramDescription& desc)
{
	CompactTypes(desc);
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock(1024);
	MOR::RCPtr<MOR::PersistWriteStream> stream;
	// These calls return null on success and an error text otherwise, so the chain stops at the
	// first failure. Finish has to come before the size is taken from the block.
	if (MOR::OpenPersistWrite(stream, block, kProgramStreamTag, kProgramStreamVersion, MOR::kPersistDefaultPage, 0) ||
		WriteProgramDescription(*stream, desc) || stream->Finish())
		return false;
	stream.reset();
	const uint64_t size = block->GetSize();
	void* output = StdAlloc(size_t(size));
	// StdFree accepts the null of a failed allocation, so the three failures can share one exit.
	if (!output || size > UINT32_MAX || block->Read(0, output, size)) {
		StdFree(output);
		return false;
	}
	// The old output is freed only now, so a failure above leaves the request's output as it was.
	StdFree(request.output);
	request.output = output;
	request.outputSize = uint32_t(size);
	return true;
}

} // namespace

ShaderCompileRequest::~ShaderCompileRequest() { StdFree(output); }

std::string ShaderCompileRequest::DefinesText() const
{
	std::string text;
	for (const auto& [name, value] : defines) {
		text += '|';
		text += name ? name : "";
		// An empty value still gets its '=': "|A=" is a define with an empty value, "|A" one
		// without a value.
		if (value) {
			text += '=';
			text += value;
		}
	}
	return text;
}

DxcArguments::~DxcArguments()
{
	for (uint32_t i = 0; i < count; ++i)
		StdFree(const_cast<char16_t*>(items[i]));
}

// Joins text and tail into one argument: Add("-DA=", "1") stores "-DA=1". When the array is full
// or the allocation fails, nothing is stored and count stays, so the destructor frees exactly the
// strings that were added.
bool DxcArguments::Add(const char* text, const char* tail)
{
	if (count >= kMaxDxcArguments)
		return false;
	const size_t head = strlen(text), rest = tail ? strlen(tail) : 0;
	auto* wide = static_cast<char16_t*>(StdAlloc((head + rest + 1) * sizeof(char16_t)));
	if (!wide)
		return false;
	// The cast through uint8_t widens a byte such as 0xE9 to 0x00E9; a signed char would become
	// 0xFFE9.
	for (size_t i = 0; i < head; ++i)
		wide[i] = char16_t(uint8_t(text[i]));
	for (size_t i = 0; i < rest; ++i)
		wide[head + i] = char16_t(uint8_t(tail[i]));
	wide[head + rest] = 0;
	items[count++] = wide;
	return true;
}

// Writes at most 29 + 1 + 1 = 31 entries, one fewer than kMaxShaderMacros; defines past the 29th
// are left out. Two defines with shader model 2 give 4 entries.
uint32_t BuildShaderMacros(ShaderMacro* macros, const ShaderCompileRequest& request)
{
	uint32_t n = 0;
	// Room is kept for the root signature or RENDER_STATE before, HLSL and the terminator.
	for (const auto& [name, value] : request.defines)
		if (n < kMaxFxcDefines)
			macros[n++] = {name, value};
	if (request.shaderModel == 2)
		macros[n++] = {"HLSL", "SHADER_MODEL_HLSL5_0"};
	else if (request.shaderModel == 3)
		macros[n++] = {"HLSL", "SHADER_MODEL_HLSL5_1"};
	macros[n++] = {nullptr, nullptr};
	return n;
}

// Writes up to 11 arguments besides the defines, 10 without -Zi. Preprocess puts 2 in front, so
// the limit of 115 defines fills the array exactly: 2 + 11 + 115 = 128. A further fixed argument
// needs a lower kMaxDxcDefines or a larger kMaxDxcArguments, or Add would turn away the last
// define.
uint32_t BuildDxcArguments(DxcArguments& arguments, const ShaderCompileRequest& request, const char* entry,
						   const char* profile)
{
	static const char* const kLevels[8] = {"-Od", "-O0", "-O1", "-O2", "-O3", "-O3", "-O3", "-O3"};
	const uint32_t first = arguments.count;
	if (request.flags & kCompileDebug)
		arguments.Add("-Zi");
	// The mask keeps the index within the eight entries; levels 4 to 7 all give -O3.
	arguments.Add(kLevels[request.flags & kCompileOptimisationMask]);
	arguments.Add(request.sourceName ? request.sourceName : "");
	arguments.Add("-E");
	arguments.Add(entry ? entry : "");
	arguments.Add("-T");
	arguments.Add(profile ? profile : "");
	arguments.Add("-D HLSL=SHADER_MODEL_HLSL6_0");
	arguments.Add("-D __XBOX_STRIP_DXIL");
	arguments.Add("-Qstrip_reflect");
	// Matrices are packed by rows, so constant data written for these programs has to use that
	// layout.
	arguments.Add("-Zpr");
	for (const auto& [name, value] : request.defines) {
		// {"A", "1"} becomes "-DA=1", {"A", ""} becomes "-DA=", and a null value gives "-DA".
		const std::string define = std::string("-D") + (name ? name : "") + (value ? "=" : "");
		arguments.Add(define.c_str(), value);
	}
	return arguments.count - first;
}

void ComposeCompileError(const char* errors, ShaderCompileRequest& request)
{
	// A file no mount has still gets the path the first mount would give it.
	auto nativePath = [](const std::string& path) {
		std::string full;
		FS::GetFullPath(path.c_str(), &full);
		return full;
	};
	std::string& out = request.composedMessage;
	out += "Cannot compile effect for material (): ";
	out += request.sourceName ? request.sourceName : "";
	out += request.DefinesText();
	if (!errors)
		return;
	out += ":\n";
	const std::string text = errors;
	size_t at = 0;
	const size_t firstParen = text.find('(');
	// Without a '(' there is no file position to rewrite, so the whole text follows the source's
	// own path.
	if (firstParen == std::string::npos) {
		out += nativePath(request.sourceName ? request.sourceName : "");
		out += ": ";
	} else {
		// Each round handles one message of the form file(position): text. In "C:\fx\a.fx(3,5):
		// error" the name is what follows the last backslash, "a.fx"; its native path is written
		// in its place, and the rest is copied from the '(' through the line end.
		for (;;) {
			const size_t paren = text.find('(', at);
			if (paren == std::string::npos)
				break;
			const size_t lineEnd = text.find('\n', paren);
			if (lineEnd == std::string::npos) {
				at = text.size(); // a last line without its end is dropped
				break;
			}
			std::string file;
			// A name ending in "memory" stands for source text passed in a buffer, so the
			// request's source name is used instead.
			if (paren - at >= 6 && text.compare(paren - 6, 6, "memory") == 0) {
				file = request.sourceName ? request.sourceName : "";
			} else {
				size_t start = at;
				for (size_t i = paren; i > at; --i)
					if (text[i - 1] == '\\') {
						start = i;
						break;
					}
				file = text.substr(start, paren - start);
			}
			out += nativePath(file);
			out.append(text, paren, lineEnd + 1 - paren);
			at = lineEnd + 1;
		}
	}
	// Here at is the first character not yet handled: 0 without a '(', otherwise the start of what
	// follows the last complete message.
	out.append(text, at, std::string::npos);
}

bool CompileProgramFXC(ShaderCompileRequest&)
{
	// The shader model 5 compiler library does not exist on this platform.
	return false;
}

bool CompileProgramDXC(ShaderCompileRequest& request)
{
	DxcCreateInstance2Proc create = LoadDxc();
	if (!create || !request.sourceText || request.defines.size() > kMaxDxcDefines)
		return false;
	ProgramDescription desc;
	std::string text;
	// Comes before the stages because the root signature they compile with is looked up by the
	// layout name this scan finds.
	if (!Preprocess(request, create, text) || !ScanRenderState(text.c_str(), desc))
		return false;
	std::string layout;
	if (!FindSlotsLayout(desc, layout))
		return false;
	const std::string rootSignature = GetRootSignatureText(layout);

	// The stages point to request and rootSignature and live in this stack frame themselves, so
	// the parallel branch must wait for them before the function may go on or return.
	DXCCompiledShader stages[kShaderStageCount];
	for (uint32_t i = 0; i < kShaderStageCount; ++i) {
		stages[i].m_request = &request;
		stages[i].m_entry = kStages[i].entry;
		stages[i].m_profile = kStages[i].profile;
		stages[i].m_rootSignature = &rootSignature;
	}
	if (request.flags & kCompileParallel) {
		// The callback supplies the prerequisites of done one by one; the null after the last
		// stage ends the list.
		StagesDone done;
		MOR::RenderTasks.Submit(
			&done, [&](int32_t i) -> MOR::Task* { return i < int32_t(kShaderStageCount) ? &stages[i] : nullptr; }, true);
		MOR::RenderTasks.Wait(&done);
	} else {
		for (DXCCompiledShader& stage : stages)
			stage.Run();
	}

	// A program needs a vertex or a compute stage, and hull and domain shaders come as a pair. If
	// both of those failed, their states are equal and pass this test; the next loop rejects them.
	const bool vertexOrCompute = stages[kStageVertex].m_state != kStageAbsent || stages[kStageCompute].m_state != kStageAbsent;
	if (!vertexOrCompute || stages[kStageHull].m_state != stages[kStageDomain].m_state)
		return false;
	for (const DXCCompiledShader& stage : stages)
		if (stage.m_state == kStageFailed)
			return false;
	for (uint32_t i = 0; i < kShaderStageCount; ++i) {
		if (stages[i].m_state == kStageAbsent)
			continue;
		ID3D12ShaderReflection* reflection = stages[i].m_reflection;
		D3D12_SHADER_DESC info{};
		if (!reflection || FAILED(reflection->GetDesc(&info)))
			return false;
		for (UINT r = 0; r < info.BoundResources; ++r)
			ImportBindingDXC(desc, r, i, reflection);
	}
	if (stages[kStageCompute].m_state == kStageCompiled)
		AddUnstatedGroupSize(desc, stages[kStageCompute].m_reflection);
	// An absent stage has no code and keeps its null block. WriteOutput has to run while stages
	// still owns the code buffers that these blocks are built on.
	for (uint32_t i = 0; i < kShaderStageCount; ++i)
		if (IDxcBlob* code = stages[i].m_code)
			desc.stages[i] = new MOR::CStaticMemBlock(code->GetBufferPointer(), code->GetBufferSize());
	return WriteOutput(request, desc);
}

void ForgetShaderCompilers()
{
	// Takes the lock of LoadDxc so that the pointer is not cleared in the middle of a load.
	std::lock_guard lock(s_dxcLoadLock);
	s_createInstance = nullptr;
}

} // namespace BT
