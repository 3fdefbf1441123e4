// The shader compiler on Linux: HLSL to SPIR-V through shaderc (glslang's
// HLSL front end), reflection of the SPIR-V through the SPIRV-Cross C API.
#include "platform/dxc/dxc.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <shaderc/shaderc.h>
#include <glslang/build_info.h>
#include <spirv_cross_c.h>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "platform/dxc/dxc_memo.h"
#include "platform/module.h"

namespace {

// Binding bases of the register classes: a resource of register N in class
// b, t, s or u binds at base + N. Storage buffers share the u base, the only
// base glslang lets them have.
constexpr uint32_t kBaseB = 0;
// The distance between bases is what separates the classes. Register t5 binds at 1000 + 5 = 1005
// and u5 at 3005, and Reflection::Build takes the base off again, so both report register 5. A
// class has 1000 numbers before it reaches the next base, and Run and Build must use the same
// constants.
constexpr uint32_t kBaseT = 1000;
constexpr uint32_t kBaseS = 2000;
constexpr uint32_t kBaseU = 3000;

// Guards both s_capture and s_captured, since compiles may run on several threads while a test
// switches capture or takes the record.
std::mutex s_captureLock;
bool s_capture = false;
std::vector<std::vector<std::u16string>> s_captured;

// Reference counting shared by the library's objects. An object starts with one reference that
// belongs to its creator, so the factories here call QueryInterface for the caller and then
// Release their own. If the interface is unknown, that Release drops the last reference and
// deletes the object.
template <class Base>
class Unknown : public Base {
public:
	HRESULT QueryInterface(REFIID iid, void** object) override
	{
		if (!object)
			return E_POINTER;
		*object = Find(iid);
		if (!*object)
			return E_NOINTERFACE;
		this->AddRef();
		return S_OK;
	}
	uint32_t AddRef() override { return ++m_refs; }
	// The count is copied to a local because m_refs no longer exists once the object has deleted
	// itself. The derived classes keep their destructors private, so they end through this call
	// and cannot live on the stack.
	uint32_t Release() override
	{
		const uint32_t left = --m_refs;
		if (left == 0)
			delete this;
		return left;
	}

protected:
	// Gives the pointer for an interface id, or null when the class lacks it, without adding a
	// reference; QueryInterface does that. Since the result travels as void*, it must already
	// point at the interface asked for.
	virtual void* Find(IID iid) = 0;

private:
	std::atomic<uint32_t> m_refs{1};
};

// Bytes from the caller's allocator, kept zero-terminated so that text
// outputs read as strings.
class Blob final : public Unknown<IDxcBlobUtf8> {
public:
	// Copies the bytes, so the source may be freed afterwards. One byte more than size is
	// allocated for the terminating zero, which GetBufferSize does not count. When allocation
	// fails the object still exists, with a null buffer and size 0. A null data pointer is
	// accepted when size is 0.
	Blob(IMalloc* malloc, const void* data, size_t size) : m_malloc(malloc), m_size(size)
	{
		m_data = static_cast<char*>(malloc ? malloc->Alloc(size + 1) : std::malloc(size + 1));
		if (!m_data) {
			m_size = 0;
			return;
		}
		if (size)
			memcpy(m_data, data, size);
		m_data[size] = '\0';
	}
	void* GetBufferPointer() override { return m_data; }
	size_t GetBufferSize() override { return m_size; }
	const char* GetStringPointer() override { return m_data ? m_data : ""; }
	size_t GetStringLength() override { return m_size; }

private:
	// The memory must go back to the allocator it came from, so the same null test as in the
	// constructor decides. The blob takes no reference on the allocator, which therefore has to
	// outlive it.
	~Blob() override { m_malloc ? m_malloc->Free(m_data) : std::free(m_data); }
	void* Find(IID iid) override
	{
		return iid == IID::IUnknown || iid == IID::IDxcBlob || iid == IID::IDxcBlobUtf8 ? static_cast<IDxcBlobUtf8*>(this)
																					   : nullptr;
	}

	IMalloc* m_malloc;
	char* m_data = nullptr;
	size_t m_size;
};

// Outputs and status of one compile. Compile fills the public fields directly before it hands the
// object out. The array is indexed by DXC_OUT_KIND, and a null slot means that output is absent.
// Each filled slot holds one reference, given up in the destructor.
class Result final : public Unknown<IDxcResult> {
public:
	HRESULT m_status = S_OK;
	Blob* m_outputs[DXC_OUT_REFLECTION + 1] = {};

	HRESULT GetStatus(HRESULT* status) override
	{
		if (!status)
			return E_INVALIDARG;
		*status = m_status;
		return S_OK;
	}
	// The range test has to come first: kind is a plain number from the caller and would otherwise
	// index past the array.
	BOOL HasOutput(DXC_OUT_KIND kind) override { return kind <= DXC_OUT_REFLECTION && m_outputs[kind]; }
	// Both out pointers are cleared before anything can fail, so the caller never reads a stale
	// one. No names are kept for outputs, so name comes back null on success too. The blob
	// returned carries its own reference and may outlive the result.
	HRESULT GetOutput(DXC_OUT_KIND kind, REFIID iid, void** object, IDxcBlobWide** name) override
	{
		if (name)
			*name = nullptr;
		if (!object)
			return E_INVALIDARG;
		*object = nullptr;
		if (!HasOutput(kind))
			return E_INVALIDARG;
		return m_outputs[kind]->QueryInterface(iid, object);
	}

private:
	~Result() override
	{
		for (Blob* blob : m_outputs)
			if (blob)
				blob->Release();
	}
	void* Find(IID iid) override { return iid == IID::IUnknown || iid == IID::IDxcResult ? this : nullptr; }
};

// Works per UTF-16 unit: ASCII is kept, anything else becomes a question mark, so a character
// stored as a surrogate pair yields two. Null text gives an empty string.
std::string Narrow(const char16_t* text)
{
	std::string out;
	for (; text && *text; ++text)
		out += *text < 0x80 ? char(*text) : '?';
	return out;
}

// The parsed command line of a compile. The defaults hold when an option is absent: optimised
// code, column-major matrices and a stand-by source name for messages. An empty m_entry is
// replaced by "main" in Run. Anything in m_error stops Compile before glslang is started.
struct Arguments {
	std::string m_source = "hlsl.hlsl";
	std::string m_entry;
	std::string m_profile;
	std::vector<std::pair<std::string, std::string>> m_defines;
	bool m_preprocess = false;
	bool m_rowMajor = false;
	bool m_optimise = true;
	std::string m_error;
};

// glslang's preprocessor refuses a string literal longer than its token
// limit (1024 characters) with "End of line in string"; root-signature texts
// run to several KiB. Such literals become adjacent literals of at most
// kStringPiece characters each, never cut inside an escape sequence; uses
// that take the macro as one string see the pieces joined.
constexpr size_t kStringPiece = 1000;

// Copies text outside quotes unchanged and counts characters inside them. A literal of 2500 plain
// characters comes out as pieces of 1000, 1000 and 500. An unterminated literal is copied to its
// end and gets no closing quote.
std::string SplitLongStrings(const std::string& value)
{
	std::string out;
	// Each cut inserts three characters: a closing quote, a blank and an opening quote. The
	// reserve covers about one cut per kStringPiece characters; it is an estimate, and the string
	// still grows if escapes cause more.
	out.reserve(value.size() + value.size() / kStringPiece * 3);
	for (size_t i = 0; i < value.size();) {
		if (value[i] != '"') {
			out += value[i++];
			continue;
		}
		out += value[i++];
		size_t piece = 0;
		while (i < value.size() && value[i] != '"') {
			// A backslash and the character after it move as one unit. If 999 characters are in
			// the piece and an escape follows, 999 + 2 exceeds 1000, so the cut falls before the
			// backslash. This also keeps an escaped quote from being taken for the end of the
			// literal.
			const size_t length = value[i] == '\\' && i + 1 < value.size() ? 2 : 1;
			if (piece + length > kStringPiece) {
				out += "\" \"";
				piece = 0;
			}
			out.append(value, i, length);
			piece += length;
			i += length;
		}
		if (i < value.size())
			out += value[i++];
	}
	return out;
}

// Splits at the first equals sign, so "A=B=C" defines A as "B=C". Without an equals sign the value
// is "1", while "A=" gives an empty value. Blanks around the name are dropped, those after the
// equals sign stay in the value.
void AddDefine(Arguments& args, std::string text)
{
	while (!text.empty() && text.front() == ' ')
		text.erase(0, 1);
	const size_t equals = text.find('=');
	std::string name = text.substr(0, equals);
	while (!name.empty() && name.back() == ' ')
		name.pop_back();
	args.m_defines.emplace_back(name, equals == std::string::npos ? "1" : SplitLongStrings(text.substr(equals + 1)));
}

// Later arguments override earlier ones for entry, profile, source name and optimisation, while
// defines accumulate in order. Unknown options do not end the loop, so one compile reports them
// all.
Arguments ParseArguments(const char16_t** arguments, UINT count)
{
	Arguments args;
	for (UINT i = 0; i < count; ++i) {
		const std::string arg = Narrow(arguments[i]);
		// Takes the following argument as the option's value and moves i past it, so that the loop
		// does not read it again as a source name. At the end of the list the value is empty.
		auto next = [&]() { return i + 1 < count ? Narrow(arguments[++i]) : std::string(); };
		if (arg == "-E")
			args.m_entry = next();
		else if (arg == "-T")
			args.m_profile = next();
		else if (arg == "-D")
			AddDefine(args, next());
		else if (arg.starts_with("-D"))
			AddDefine(args, arg.substr(2));
		else if (arg == "-P")
			args.m_preprocess = true;
		else if (arg == "-Zpr")
			args.m_rowMajor = true;
		else if (arg == "-Od" || arg == "-O0")
			args.m_optimise = false;
		else if (arg == "-O1" || arg == "-O2" || arg == "-O3")
			args.m_optimise = true;
		else if (arg == "-Zi" || arg == "-Qstrip_reflect")
			continue;
		else if (!arg.starts_with("-"))
			args.m_source = arg;
		else
			args.m_error += "error: unknown argument: '" + arg + "'\n";
	}
	return args;
}

// Looks at the stage prefix and ignores the model number after it, so "cs_6_0" selects the compute
// stage. On failure kind keeps the value the caller gave it.
bool StageOf(const std::string& profile, shaderc_shader_kind& kind)
{
	static constexpr struct {
		const char* prefix;
		shaderc_shader_kind kind;
	} kStages[] = {{"vs_", shaderc_vertex_shader},	   {"hs_", shaderc_tess_control_shader},
				   {"ds_", shaderc_tess_evaluation_shader}, {"gs_", shaderc_geometry_shader},
				   {"ps_", shaderc_fragment_shader}, {"cs_", shaderc_compute_shader}};
	for (const auto& stage : kStages)
		if (profile.starts_with(stage.prefix)) {
			kind = stage.kind;
			return true;
		}
	return false;
}

// Includes nest at most this deep; a header that includes itself, or two
// that include each other, stop here with the chain in the message.
constexpr size_t kMaxIncludeDepth = 32;
// A compile reads at most this many includes and this much included text:
// headers of legal depth that each include the next twice would otherwise be
// expanded 2^depth times.
constexpr size_t kMaxIncludes = 4096;
// 64 shifted left by 20 bits is 67,108,864 bytes, or 64 MiB. The sizes added up are those of the
// handler's blobs, so a header included repeatedly counts each time its text is loaded.
constexpr size_t kMaxIncludedBytes = size_t(64) << 20;

// A line that reads "#pragma once", with blanks or tabs around the words and
// a comment after them.
bool IsPragmaOnce(std::string_view line)
{
	// Removes leading blanks and tells whether there were any. The carriage return is in the set
	// so that lines ending in CR LF match as well. If nothing but blanks is left,
	// find_first_not_of returns npos and min turns that into the whole rest of the line.
	const auto blanks = [&] {
		const size_t n = std::min(line.find_first_not_of(" \t\r"), line.size());
		line.remove_prefix(n);
		return n > 0;
	};
	const auto word = [&](std::string_view w) {
		if (!line.starts_with(w))
			return false;
		line.remove_prefix(w.size());
		return true;
	};
	blanks();
	if (!word("#"))
		return false;
	blanks();
	if (!word("pragma") || !blanks() || !word("once"))
		return false;
	blanks();
	return line.empty() || line.starts_with("//") || line.starts_with("/*");
}

// Blanks every "#pragma once" line of text, keeping its line count; true when
// there was one. glslang knows the pragma but only warns about it, and a
// warning fails the compile, so the layer does what the pragma asks itself.
bool StripPragmaOnce(std::string& text)
{
	bool found = false;
	for (size_t line = 0; line < text.size();) {
		const size_t end = std::min(text.find('\n', line), text.size());
		if (IsPragmaOnce(std::string_view(text).substr(line, end - line))) {
			// Replaces the line with as many spaces as it had characters and leaves the line break
			// alone. The text keeps its length, so end stays valid for the next step.
			text.replace(line, end - line, end - line, ' ');
			found = true;
		}
		// On a last line without a line break, end equals the text's size, so line lands one past
		// it and the loop ends.
		line = end + 1;
	}
	return found;
}

// The includes of one compile: the handler, the headers marked "#pragma
// once" that were already included, and the chain of files being included.
struct IncludeScope {
	// Not owned; it must stay valid while the compile runs. Null makes every include that reaches
	// the loading step fail as not found.
	IDxcIncludeHandler* m_handler = nullptr;
	// Holds names as the include directives spell them, so two spellings of one header count as
	// two headers.
	std::unordered_set<std::string> m_once;
	// Element d - 1 names the file whose include directive is being resolved at depth d. It
	// supplies the chain shown when a limit is passed.
	std::vector<std::string> m_chain;
	// The include that passed the depth limit and its message. glslang asks
	// once more for a failed include (as a system include) and reports that
	// answer; every other include after it is empty, so that the compile
	// fails with one message and a header including itself twice does not
	// branch at every level on its way back.
	std::string m_tooDeep;
	// Depth of the include that hit a limit. Set to 0 once the message has been repeated; since
	// depths count from 1, no later request can match it.
	size_t m_tooDeepAt = 0;
	std::string m_tooDeepMessage;
	size_t m_includes = 0;
	size_t m_includedBytes = 0;
	// The texts the handler gave, for the compile memo; null: not recorded.
	std::vector<platform::dxc_memo::Include>* m_record = nullptr;
};

// An include: the handler's text, or the error that glslang reports.
struct Include {
	// Its pointers lead into m_name and m_text of the same object, so an Include must not be
	// copied or moved once they are set. It is allocated on the heap, and user_data leads
	// ReleaseInclude back to it.
	shaderc_include_result m_result{};
	std::string m_name;
	std::string m_text;
};

// Callback that shaderc runs for each include directive. The order of the tests matters: an
// earlier limit failure is answered first, then the depth, then headers already included once, and
// only then is the include counted and the handler asked. Whatever the outcome, the returned
// object is freed by ReleaseInclude.
shaderc_include_result* ResolveInclude(void* context, const char* requested, int, const char* requesting,
									   size_t depth)
{
	auto* scope = static_cast<IncludeScope*>(context);
	Include* include = new Include;
	include->m_result.user_data = include;
	const auto result = [&](bool found) {
		// shaderc recognises a failed include by its empty source name and then takes the content
		// as the error message. The name is therefore set on success alone, even when the text is
		// empty.
		if (found) {
			include->m_name = requested;
			include->m_result.source_name = include->m_name.c_str();
			include->m_result.source_name_length = include->m_name.size();
		}
		include->m_result.content = include->m_text.c_str();
		include->m_result.content_length = include->m_text.size();
		return &include->m_result;
	};
	// depth counts from 1 for an include of the compiled source itself.
	std::vector<std::string>& chain = scope->m_chain;
	// Resizing drops the names of deeper files that are already finished. After an include at
	// depth 3, a new one at depth 2 cuts the chain to two elements and then overwrites the last.
	// The lower bound of 1 keeps back() valid.
	chain.resize(std::max<size_t>(depth, 1));
	chain.back() = requesting;
	if (!scope->m_tooDeepMessage.empty()) {
		const bool again = depth == scope->m_tooDeepAt && scope->m_tooDeep == requested;
		if (again)
			scope->m_tooDeepAt = 0; // asked once more at most
		include->m_text = again ? scope->m_tooDeepMessage : "";
		return result(!again);
	}
	// Past a limit the compile ends with the chain that reached it.
	const auto stop = [&](std::string message) {
		message += ": ";
		for (const std::string& name : chain)
			message += name + " -> ";
		message += requested;
		scope->m_tooDeepMessage = message;
		scope->m_tooDeep = requested;
		scope->m_tooDeepAt = depth;
		include->m_text = message;
		return result(false);
	};
	if (depth > kMaxIncludeDepth)
		return stop("include depth exceeds " + std::to_string(kMaxIncludeDepth));
	if (scope->m_once.contains(requested))
		return result(true); // included already: empty text
	if (++scope->m_includes > kMaxIncludes)
		return stop("includes exceed " + std::to_string(kMaxIncludes));
	// The bytes of the name are widened one by one. The cast through uint8_t prevents sign
	// extension: byte 0xE9 becomes 0x00E9 and not 0xFFE9. Recall builds names in the same way, so
	// that the handler sees the same request.
	std::u16string name = u"./";
	for (const char* c = requested; *c; ++c)
		name += char16_t(uint8_t(*c));
	IDxcBlob* blob = nullptr;
	if (!scope->m_handler || FAILED(scope->m_handler->LoadSource(name.c_str(), &blob)) || !blob) {
		// A missing include is recorded too. If the file appears later, Recall notices that it is
		// now found and compiles again instead of repeating the old error.
		if (scope->m_record)
			scope->m_record->push_back({requested, 0, false});
		include->m_text = std::string("cannot open include file '") + requested + "'";
		return result(false);
	}
	scope->m_includedBytes += blob->GetBufferSize();
	if (scope->m_includedBytes > kMaxIncludedBytes) {
		blob->Release();
		return stop("included text exceeds " + std::to_string(kMaxIncludedBytes >> 20) + " MiB");
	}
	include->m_text.assign(static_cast<const char*>(blob->GetBufferPointer()), blob->GetBufferSize());
	blob->Release();
	// The hash must be taken before StripPragmaOnce changes the text, because Recall hashes the
	// bytes as the handler gives them. Hashing afterwards would make every entry with such a
	// header miss.
	if (scope->m_record)
		scope->m_record->push_back(
			{requested, platform::dxc_memo::Hash(include->m_text.data(), include->m_text.size()), true});
	if (StripPragmaOnce(include->m_text))
		scope->m_once.insert(requested);
	return result(true);
}

void ReleaseInclude(void*, shaderc_include_result* result) { delete static_cast<Include*>(result->user_data); }

// Turns one request into a Result: parse the arguments, try the memo, otherwise run shaderc and
// store what came of it. Results keep the allocator's pointer for their blobs but hold nothing of
// the compiler itself.
class Compiler final : public Unknown<IDxcCompiler3> {
public:
	explicit Compiler(IMalloc* malloc) : m_malloc(malloc), m_compiler(shaderc_compiler_initialize()) {}

	// Returns a failure for bad parameters, a missing shaderc compiler or an unknown iid. Errors
	// in the shader or its arguments appear in the result's status and its DXC_OUT_ERRORS text
	// instead, so callers have to look at both.
	HRESULT Compile(const DxcBuffer* source, const char16_t** arguments, UINT argumentCount,
					IDxcIncludeHandler* includeHandler, REFIID iid, void** out) override
	{
		if (!out || !source || (argumentCount && !arguments))
			return E_INVALIDARG;
		*out = nullptr;
		if (!m_compiler)
			return E_FAIL;
		Capture(arguments, argumentCount);
		Arguments args = ParseArguments(arguments, argumentCount);
		Result* result = new Result;
		std::string errors = args.m_error;
		std::string text;
		if (args.m_rowMajor)
			text = "#pragma pack_matrix(row_major)\n#line 1\n";
		text.append(static_cast<const char*>(source->Ptr), source->Size);
		StripPragmaOnce(text);

		// Preprocessing needs no profile, so the vertex stage stands in and an unknown or absent
		// "-T" is not reported.
		shaderc_shader_kind kind = shaderc_vertex_shader;
		if (!args.m_preprocess && !StageOf(args.m_profile, kind))
			errors += "error: unknown target profile '" + args.m_profile + "'\n";
		if (!errors.empty()) {
			result->m_status = E_FAIL;
			result->m_outputs[DXC_OUT_ERRORS] = new Blob(m_malloc, errors.data(), errors.size());
			// QueryInterface adds the caller's reference and the Release below gives up the
			// creator's. The other two exits of this function follow the same pattern.
			const HRESULT hr = result->QueryInterface(iid, out);
			result->Release();
			return hr;
		}

		// A compile's result, failed or not, follows from its inputs and is
		// kept in the memo, unless the compiler itself failed.
		const uint64_t memoKey = MemoKey(text, kind, args);
		// Serves two purposes: Recall fills it on a hit, and on a miss Run appends the includes it
		// reads to it. Recall clears an entry that no longer matches, as old includes would
		// otherwise mix with the new ones.
		platform::dxc_memo::Entry memo;
		bool compilerFailed = false;
		if (memoKey && Recall(memoKey, includeHandler, memo)) {
			if (memo.m_compiled && args.m_preprocess)
				result->m_outputs[DXC_OUT_HLSL] = new Blob(m_malloc, memo.m_object.data(), memo.m_object.size());
			else if (memo.m_compiled) {
				result->m_outputs[DXC_OUT_OBJECT] = new Blob(m_malloc, memo.m_object.data(), memo.m_object.size());
				result->m_outputs[DXC_OUT_REFLECTION] =
					new Blob(m_malloc, memo.m_reflection.data(), memo.m_reflection.size());
			} else
				result->m_status = E_FAIL;
			result->m_outputs[DXC_OUT_ERRORS] = new Blob(m_malloc, memo.m_errors.data(), memo.m_errors.size());
			const HRESULT hr = result->QueryInterface(iid, out);
			result->Release();
			return hr;
		}

		if (args.m_preprocess) {
			shaderc_compilation_result_t pre =
				Run(text, kind, args, includeHandler, false, true, memoKey ? &memo.m_includes : nullptr);
			Take(result, pre, DXC_OUT_HLSL, errors, &compilerFailed);
		} else {
			shaderc_compilation_result_t code =
				Run(text, kind, args, includeHandler, args.m_optimise, false, memoKey ? &memo.m_includes : nullptr);
			// The messages of this run are the ones reported. It is also the run that records
			// includes; the reflection run below records nothing, so that no include is listed
			// twice in the memo.
			if (Take(result, code, DXC_OUT_OBJECT, errors, &compilerFailed)) {
				// Reflection comes from code the optimiser has not touched.
				if (args.m_optimise) {
					// The second run sees the same source and would repeat the same warnings, so
					// its messages are thrown away.
					std::string ignored;
					Take(result, Run(text, kind, args, includeHandler, false, false), DXC_OUT_REFLECTION, ignored,
						 &compilerFailed);
				} else {
					// Without optimisation the object code is already what reflection needs, so a
					// second run is saved. The bytes are copied because each slot releases its own
					// blob.
					Blob* object = result->m_outputs[DXC_OUT_OBJECT];
					result->m_outputs[DXC_OUT_REFLECTION] =
						new Blob(m_malloc, object->GetBufferPointer(), object->GetBufferSize());
				}
			}
		}
		const std::string notFound = "Entry point not found";
		// A missing entry point replaces the whole text gathered so far, other messages included,
		// with a single line that names the source.
		if (errors.find(notFound) != std::string::npos)
			errors = args.m_source + ": error: missing entry point definition\n";
		result->m_outputs[DXC_OUT_ERRORS] = new Blob(m_malloc, errors.data(), errors.size());
		if (!result->m_outputs[args.m_preprocess ? DXC_OUT_HLSL : DXC_OUT_OBJECT])
			result->m_status = E_FAIL;
		if (memoKey && !compilerFailed) {
			const auto bytes = [&](DXC_OUT_KIND kind) {
				Blob* blob = result->m_outputs[kind];
				return blob ? std::string(static_cast<const char*>(blob->GetBufferPointer()), blob->GetBufferSize())
							: std::string();
			};
			memo.m_compiled = args.m_preprocess ? result->m_outputs[DXC_OUT_HLSL] != nullptr
											   : result->m_outputs[DXC_OUT_OBJECT] && result->m_outputs[DXC_OUT_REFLECTION];
			memo.m_object = bytes(args.m_preprocess ? DXC_OUT_HLSL : DXC_OUT_OBJECT);
			memo.m_reflection = bytes(DXC_OUT_REFLECTION);
			memo.m_errors = errors;
			platform::dxc_memo::Store(memoKey, memo);
		}
		const HRESULT hr = result->QueryInterface(iid, out);
		result->Release();
		return hr;
	}

private:
	~Compiler() override
	{
		if (m_compiler)
			shaderc_compiler_release(m_compiler);
	}
	void* Find(IID iid) override { return iid == IID::IUnknown || iid == IID::IDxcCompiler3 ? this : nullptr; }

	// Runs before the arguments are parsed, so compiles with bad arguments and those answered from
	// the memo are recorded as well. A null argument is stored as an empty string to keep the
	// positions.
	static void Capture(const char16_t** arguments, UINT count)
	{
		std::lock_guard lock(s_captureLock);
		if (!s_capture)
			return;
		std::vector<std::u16string>& list = s_captured.emplace_back();
		for (UINT i = 0; i < count; ++i)
			list.emplace_back(arguments[i] ? arguments[i] : u"");
	}

	// The memo's key of a compile: everything its output depends on but the
	// includes' texts, which the entry records. 0 while the memo is off.
	static uint64_t MemoKey(const std::string& text, shaderc_shader_kind kind, const Arguments& args)
	{
		if (!platform::dxc_memo::Enabled())
			return 0;
		std::string key;
		// The length in front of each part keeps neighbours apart. "ab" and "c" give "2:ab1:c",
		// while "a" and "bc" give "1:a2:bc"; joined plainly, both would read "abc" and share a
		// key.
		const auto add = [&](std::string_view part) {
			key += std::to_string(part.size());
			key += ':';
			key += part;
		};
		// With the glslang version in the key, results stored under one version are not found by a
		// build against another.
		add("glslang " + std::to_string(GLSLANG_VERSION_MAJOR) + "." + std::to_string(GLSLANG_VERSION_MINOR) + "." +
			std::to_string(GLSLANG_VERSION_PATCH));
		add(std::to_string(int(kind)) + (args.m_preprocess ? " P" : args.m_optimise ? " O" : " Od"));
		add(args.m_source);
		add(args.m_entry);
		add(args.m_profile);
		for (const auto& [name, value] : args.m_defines) {
			add(name);
			add(value);
		}
		add(text);
		// Setting the lowest bit keeps a real key from being 0, the value that stands for a memo
		// switched off.
		return platform::dxc_memo::Hash(key.data(), key.size()) | 1;
	}

	// The memo's entry of a key whose recorded includes all read as they did.
	static bool Recall(uint64_t key, IDxcIncludeHandler* includes, platform::dxc_memo::Entry& entry)
	{
		if (!platform::dxc_memo::Load(key, entry))
			return false;
		// Reads the includes again through the caller's handler, so the handler is called even
		// when the memo answers. One include with other text, newly missing or newly present,
		// rejects the entry.
		for (const platform::dxc_memo::Include& include : entry.m_includes) {
			std::u16string name = u"./";
			for (char c : include.m_name)
				name += char16_t(uint8_t(c));
			IDxcBlob* blob = nullptr;
			const bool found = includes && SUCCEEDED(includes->LoadSource(name.c_str(), &blob)) && blob;
			const uint64_t hash = found ? platform::dxc_memo::Hash(blob->GetBufferPointer(), blob->GetBufferSize()) : 0;
			// Released outside the found case because a handler may set a blob and still report
			// failure.
			if (blob)
				blob->Release();
			if (found != include.m_found || hash != include.m_hash) {
				entry = {};
				return false;
			}
		}
		entry.m_includes.clear();
		platform::dxc_memo::CountHit();
		return true;
	}

	// One pass of shaderc over the text. Compile may call it twice, with and without optimisation,
	// and the caller must pass the returned result to Take, which releases it.
	shaderc_compilation_result_t Run(const std::string& text, shaderc_shader_kind kind, const Arguments& args,
									 IDxcIncludeHandler* includes, bool optimise, bool preprocess,
									 std::vector<platform::dxc_memo::Include>* record = nullptr)
	{
		shaderc_compile_options_t options = shaderc_compile_options_initialize();
		shaderc_compile_options_set_source_language(options, shaderc_source_language_hlsl);
		shaderc_compile_options_set_hlsl_functionality1(options, true);
		shaderc_compile_options_set_binding_base(options, shaderc_uniform_kind_buffer, kBaseB);
		shaderc_compile_options_set_binding_base(options, shaderc_uniform_kind_texture, kBaseT);
		shaderc_compile_options_set_binding_base(options, shaderc_uniform_kind_sampler, kBaseS);
		shaderc_compile_options_set_binding_base(options, shaderc_uniform_kind_image, kBaseU);
		shaderc_compile_options_set_binding_base(options, shaderc_uniform_kind_storage_buffer, kBaseU);
		shaderc_compile_options_set_binding_base(options, shaderc_uniform_kind_unordered_access_view, kBaseU);
		shaderc_compile_options_set_optimization_level(
			options, optimise ? shaderc_optimization_level_performance : shaderc_optimization_level_zero);
		for (const auto& [name, value] : args.m_defines)
			shaderc_compile_options_add_macro_definition(options, name.data(), name.size(), value.data(), value.size());
		IncludeScope scope;
		scope.m_handler = includes;
		scope.m_record = record;
		shaderc_compile_options_set_include_callbacks(options, ResolveInclude, ReleaseInclude, &scope);
		const char* entry = args.m_entry.empty() ? "main" : args.m_entry.c_str();
		shaderc_compilation_result_t result =
			preprocess ? shaderc_compile_into_preprocessed_text(m_compiler, text.data(), text.size(), kind,
																 args.m_source.c_str(), entry, options)
					   : shaderc_compile_into_spv(m_compiler, text.data(), text.size(), kind, args.m_source.c_str(),
												  entry, options);
		shaderc_compile_options_release(options);
		return result;
	}

	// Moves a compile's output into the result; its messages, warnings
	// included, go to errors. True when it compiled.
	bool Take(Result* result, shaderc_compilation_result_t compiled, DXC_OUT_KIND kind, std::string& errors,
			  bool* compilerFailed = nullptr)
	{
		// A null result means shaccderc itself gave up, unlike a shader with errors. The flag
		// tells Compile not to store the outcome, as a later attempt may succeed.
		if (!compiled) {
			errors += "error: compiler failure\n";
			if (compilerFailed)
				*compilerFailed = true;
			return false;
		}
		const char* message = shaderc_result_get_error_message(compiled);
		if (message)
			errors += message;
		const bool ok = shaderc_result_get_compilation_status(compiled) == shaderc_compilation_status_success;
		if (ok)
			result->m_outputs[kind] =
				new Blob(m_malloc, shaderc_result_get_bytes(compiled), shaderc_result_get_length(compiled));
		// The bytes and messages belong to the shaderc result, so it is released after the blob
		// and the string have copied them.
		shaderc_result_release(compiled);
		return ok;
	}

	IMalloc* m_malloc;
	shaderc_compiler_t m_compiler;
};

// --- Reflection ------------------------------------------------------------

class ReflectionType final : public ID3D12ShaderReflectionType {
public:
	D3D12_SHADER_TYPE_DESC m_desc{};
	bool m_valid = false;
	std::string m_name;
	// Not owned: they point into the Reflection's m_types or at s_noType. The vector runs parallel
	// to m_memberNames.
	std::vector<ReflectionType*> m_members;
	std::vector<std::string> m_memberNames;

	HRESULT GetDesc(D3D12_SHADER_TYPE_DESC* desc) override
	{
		if (!m_valid || !desc)
			return E_FAIL;
		*desc = m_desc;
		// The name in m_desc stays null; the pointer is filled in here from the string this object
		// owns, so it is valid as long as the reflection lives.
		desc->Name = m_name.c_str();
		return S_OK;
	}
	ID3D12ShaderReflectionType* GetMemberTypeByIndex(UINT index) override;
	const char* GetMemberTypeName(UINT index) override
	{
		return index < m_memberNames.size() ? m_memberNames[index].c_str() : nullptr;
	}
};

// The shared answer for a failed lookup. Its m_valid stays false, so GetDesc fails, and its member
// lookups return it again, so a chain of calls never meets a null pointer. All reflections share
// it, so it must not be written to.
ReflectionType s_noType;

ID3D12ShaderReflectionType* ReflectionType::GetMemberTypeByIndex(UINT index)
{
	return index < m_members.size() ? m_members[index] : &s_noType;
}

class ReflectionVariable final : public ID3D12ShaderReflectionVariable {
public:
	D3D12_SHADER_VARIABLE_DESC m_desc{};
	bool m_valid = false;
	std::string m_name;
	ReflectionType* m_type = &s_noType;

	HRESULT GetDesc(D3D12_SHADER_VARIABLE_DESC* desc) override
	{
		if (!m_valid || !desc)
			return E_FAIL;
		*desc = m_desc;
		desc->Name = m_name.c_str();
		return S_OK;
	}
	ID3D12ShaderReflectionType* GetType() override { return m_type; }
};

ReflectionVariable s_noVariable;

class ReflectionBuffer final : public ID3D12ShaderReflectionConstantBuffer {
public:
	D3D12_SHADER_BUFFER_DESC m_desc{};
	bool m_valid = false;
	std::string m_name;
	std::deque<ReflectionVariable> m_variables;

	HRESULT GetDesc(D3D12_SHADER_BUFFER_DESC* desc) override
	{
		if (!m_valid || !desc)
			return E_FAIL;
		*desc = m_desc;
		desc->Name = m_name.c_str();
		return S_OK;
	}
	ID3D12ShaderReflectionVariable* GetVariableByIndex(UINT index) override
	{
		return index < m_variables.size() ? &m_variables[index] : &s_noVariable;
	}
};

ReflectionBuffer s_noBuffer;

class Reflection final : public Unknown<ID3D12ShaderReflection> {
public:
	// False when the blob is no SPIR-V module.
	bool Build(const DxcBuffer& data);

	HRESULT GetDesc(D3D12_SHADER_DESC* desc) override
	{
		if (!desc)
			return E_INVALIDARG;
		desc->ConstantBuffers = UINT(m_buffers.size());
		desc->BoundResources = UINT(m_bindings.size());
		return S_OK;
	}
	ID3D12ShaderReflectionConstantBuffer* GetConstantBufferByIndex(UINT index) override
	{
		return index < m_buffers.size() ? &m_buffers[index] : &s_noBuffer;
	}
	ID3D12ShaderReflectionConstantBuffer* GetConstantBufferByName(const char* name) override
	{
		for (ReflectionBuffer& buffer : m_buffers)
			if (name && buffer.m_name == name)
				return &buffer;
		return &s_noBuffer;
	}
	HRESULT GetResourceBindingDesc(UINT index, D3D12_SHADER_INPUT_BIND_DESC* desc) override
	{
		if (!desc || index >= m_bindings.size())
			return E_INVALIDARG;
		*desc = m_bindings[index].second;
		desc->Name = m_bindings[index].first.c_str();
		return S_OK;
	}
	UINT GetThreadGroupSize(UINT* x, UINT* y, UINT* z) override
	{
		if (x)
			*x = m_groupSize[0];
		if (y)
			*y = m_groupSize[1];
		if (z)
			*z = m_groupSize[2];
		return m_groupSize[0] * m_groupSize[1] * m_groupSize[2];
	}

private:
	~Reflection() override = default;
	void* Find(IID iid) override { return iid == IID::IUnknown || iid == IID::ID3D12ShaderReflection ? this : nullptr; }

	// Returns a type stored in m_types, or s_noType, and calls itself for the members of a
	// structure.
	ReflectionType* MakeType(spvc_compiler compiler, spvc_type_id id, uint32_t depth);
	void AddBuffer(spvc_compiler compiler, const spvc_reflected_resource& resource, const std::string& name);

	// Deques, because appending at the end leaves existing elements in place. Pointers to types
	// and buffers are kept and handed to callers, and a vector would move its elements as it grew.
	std::deque<ReflectionType> m_types;
	std::deque<ReflectionBuffer> m_buffers;
	std::vector<std::pair<std::string, D3D12_SHADER_INPUT_BIND_DESC>> m_bindings;
	UINT m_groupSize[3] = {};
};

// The global constant buffer is "$Global" in SPIR-V and "$Globals" here.
std::string ResourceName(const char* name)
{
	return strcmp(name, "$Global") == 0 ? std::string("$Globals") : std::string(name);
}

ReflectionType* Reflection::MakeType(spvc_compiler compiler, spvc_type_id id, uint32_t depth)
{
	spvc_type type = spvc_compiler_get_type_handle(compiler, id);
	// Bounds the recursion: a buffer variable starts at depth 0 and types nested deeper than 32
	// come back as the empty type.
	if (!type || depth > 32)
		return &s_noType;
	// This reference stays in use while the recursive calls below append further types, which
	// holds good because m_types is a deque.
	ReflectionType& out = m_types.emplace_back();
	out.m_valid = true;
	// Array dimensions are multiplied into one count: [4][3] goes from 0 to 4 to 12. The start
	// value 0 remains for a type that is no array.
	uint32_t elements = 0;
	for (unsigned i = 0, n = spvc_type_get_num_array_dimensions(type); i < n; ++i)
		elements = (elements ? elements : 1) * spvc_type_get_array_dimension(type, i);
	out.m_desc.Elements = elements;
	const unsigned vector = spvc_type_get_vector_size(type), columns = spvc_type_get_columns(type);
	// SPIRV-Cross gives the length of a column and the number of columns. Four columns of three
	// elements become 3 rows and 4 columns, a three-element vector becomes 1 row and 3 columns,
	// and a scalar 1 by 1.
	out.m_desc.Rows = columns > 1 ? vector : 1;
	out.m_desc.Columns = columns > 1 ? columns : vector;
	switch (spvc_type_get_basetype(type)) {
	case SPVC_BASETYPE_BOOLEAN: out.m_desc.Type = D3D_SVT_BOOL; break;
	case SPVC_BASETYPE_INT32: out.m_desc.Type = D3D_SVT_INT; break;
	case SPVC_BASETYPE_UINT32: out.m_desc.Type = D3D_SVT_UINT; break;
	case SPVC_BASETYPE_FP32: out.m_desc.Type = D3D_SVT_FLOAT; break;
	case SPVC_BASETYPE_FP64: out.m_desc.Type = D3D_SVT_DOUBLE; break;
	default: out.m_desc.Type = D3D_SVT_VOID; break;
	}
	if (spvc_type_get_basetype(type) == SPVC_BASETYPE_STRUCT) {
		out.m_desc.Class = D3D_SVC_STRUCT;
		const spvc_type_id base = spvc_type_get_base_type_id(type);
		const char* name = spvc_compiler_get_name(compiler, base);
		out.m_name = name ? name : "";
		const unsigned members = spvc_type_get_num_member_types(type);
		out.m_desc.Members = members;
		for (unsigned i = 0; i < members; ++i) {
			ReflectionType* member = MakeType(compiler, spvc_type_get_member_type(type, i), depth + 1);
			unsigned offset = 0;
			spvc_compiler_type_struct_member_offset(compiler, type, i, &offset);
			// The empty type is shared by all reflections, so an offset must not be stored in it.
			if (member != &s_noType)
				member->m_desc.Offset = offset;
			const char* memberName = spvc_compiler_get_member_name(compiler, base, i);
			out.m_members.push_back(member);
			out.m_memberNames.emplace_back(memberName ? memberName : "");
		}
	} else if (spvc_type_get_basetype(type) == SPVC_BASETYPE_IMAGE ||
			   spvc_type_get_basetype(type) == SPVC_BASETYPE_SAMPLER) {
		out.m_desc.Class = D3D_SVC_OBJECT;
	} else {
		out.m_desc.Class = columns > 1 ? D3D_SVC_MATRIX_ROWS : vector > 1 ? D3D_SVC_VECTOR : D3D_SVC_SCALAR;
	}
	return &out;
}

void Reflection::AddBuffer(spvc_compiler compiler, const spvc_reflected_resource& resource, const std::string& name)
{
	ReflectionBuffer& buffer = m_buffers.emplace_back();
	buffer.m_valid = true;
	buffer.m_name = name;
	spvc_type type = spvc_compiler_get_type_handle(compiler, resource.base_type_id);
	size_t size = 0;
	spvc_compiler_get_declared_struct_size(compiler, type, &size);
	// A structure of 20 bytes gives 20 + 15 = 35, and clearing the low four bits leaves 32. A size
	// of 16 stays 16.
	buffer.m_desc.Size = UINT((size + 15) & ~size_t(15)); // constant buffers occupy whole 16-byte registers
	const unsigned members = spvc_type_get_num_member_types(type);
	buffer.m_desc.Variables = members;
	for (unsigned i = 0; i < members; ++i) {
		ReflectionVariable& variable = buffer.m_variables.emplace_back();
		variable.m_valid = true;
		const char* memberName = spvc_compiler_get_member_name(compiler, resource.base_type_id, i);
		variable.m_name = memberName ? memberName : "";
		unsigned offset = 0;
		spvc_compiler_type_struct_member_offset(compiler, type, i, &offset);
		size_t memberSize = 0;
		spvc_compiler_get_declared_struct_member_size(compiler, type, i, &memberSize);
		variable.m_desc.StartOffset = offset;
		variable.m_desc.Size = UINT(memberSize);
		variable.m_type = MakeType(compiler, spvc_type_get_member_type(type, i), 0);
	}
}

bool Reflection::Build(const DxcBuffer& data)
{
	// A SPIR-V module is a sequence of 32-bit words and starts with a header of five, hence at
	// least 20 bytes and a multiple of 4.
	if (!data.Ptr || data.Size < 20 || data.Size % 4)
		return false;
	spvc_context context = nullptr;
	if (spvc_context_create(&context) != SPVC_SUCCESS)
		return false;
	// The empty callback keeps SPIRV-Cross quiet; failures are seen through the return codes.
	spvc_context_set_error_callback(context, [](void*, const char*) {}, nullptr);
	// The words are copied because the caller's pointer need not be aligned for 32-bit access.
	std::vector<SpvId> words(data.Size / 4);
	memcpy(words.data(), data.Ptr, data.Size);
	spvc_parsed_ir ir = nullptr;
	spvc_compiler compiler = nullptr;
	spvc_resources resources = nullptr;
	// Each step needs the handle made by the one before, and the chain stops at the first failure.
	// From there ok skips the loop and the group size, but the context is still destroyed.
	bool ok = spvc_context_parse_spirv(context, words.data(), words.size(), &ir) == SPVC_SUCCESS &&
			  spvc_context_create_compiler(context, SPVC_BACKEND_NONE, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP,
										   &compiler) == SPVC_SUCCESS &&
			  spvc_compiler_create_shader_resources(compiler, &resources) == SPVC_SUCCESS;
	static constexpr struct {
		spvc_resource_type kind;
		D3D_SHADER_INPUT_TYPE type;
		uint32_t base;
	} kKinds[] = {
		{SPVC_RESOURCE_TYPE_UNIFORM_BUFFER, D3D_SIT_CBUFFER, kBaseB},
		{SPVC_RESOURCE_TYPE_SEPARATE_IMAGE, D3D_SIT_TEXTURE, kBaseT},
		{SPVC_RESOURCE_TYPE_SAMPLED_IMAGE, D3D_SIT_TEXTURE, kBaseT},
		{SPVC_RESOURCE_TYPE_SEPARATE_SAMPLERS, D3D_SIT_SAMPLER, kBaseS},
		{SPVC_RESOURCE_TYPE_STORAGE_IMAGE, D3D_SIT_UAV_RWTYPED, kBaseU},
		{SPVC_RESOURCE_TYPE_STORAGE_BUFFER, D3D_SIT_UAV_RWSTRUCTURED, kBaseU},
	};
	for (const auto& kind : kKinds) {
		if (!ok)
			break;
		const spvc_reflected_resource* list = nullptr;
		size_t count = 0;
		if (spvc_resources_get_resource_list_for_type(resources, kind.kind, &list, &count) != SPVC_SUCCESS)
			continue;
		for (size_t i = 0; i < count; ++i) {
			const spvc_reflected_resource& resource = list[i];
			D3D12_SHADER_INPUT_BIND_DESC desc{};
			desc.Type = kind.type;
			// Read-only storage buffers are the structured buffers of register t.
			if (kind.kind == SPVC_RESOURCE_TYPE_STORAGE_BUFFER &&
				spvc_compiler_has_member_decoration(compiler, resource.base_type_id, 0, SpvDecorationNonWritable))
				desc.Type = D3D_SIT_STRUCTURED;
			const uint32_t binding = spvc_compiler_get_decoration(compiler, resource.id, SpvDecorationBinding);
			// Undoes the binding bases: 1005 less the texture base 1000 is t5, and a read-only
			// storage buffer at 3002 is reported as register 2. A binding below its base is passed
			// on as it is.
			desc.BindPoint = binding >= kind.base ? binding - kind.base : binding;
			desc.Space = spvc_compiler_get_decoration(compiler, resource.id, SpvDecorationDescriptorSet);
			spvc_type type = spvc_compiler_get_type_handle(compiler, resource.type_id);
			desc.BindCount = 1;
			// Arrays of resources count all their elements, so [2][3] gives 6, while a single
			// resource keeps 1.
			for (unsigned d = 0, n = spvc_type_get_num_array_dimensions(type); d < n; ++d)
				desc.BindCount *= spvc_type_get_array_dimension(type, d);
			std::string name = ResourceName(resource.name);
			// Constant buffers are entered twice: here with their layout and below as a binding.
			// AddBuffer copies the name, so it has to run before the name is moved away.
			if (kind.type == D3D_SIT_CBUFFER)
				AddBuffer(compiler, resource, name);
			m_bindings.emplace_back(std::move(name), desc);
		}
	}
	// Other stages leave the three sizes at 0, and so the product in GetThreadGroupSize is 0 as
	// well.
	if (ok && spvc_compiler_get_execution_model(compiler) == SpvExecutionModelGLCompute)
		for (unsigned axis = 0; axis < 3; ++axis)
			m_groupSize[axis] = spvc_compiler_get_execution_mode_argument_by_index(compiler, SpvExecutionModeLocalSize, axis);
	// Frees the parsed module, the compiler and the resource lists together. The names were copied
	// into strings before, so the reflection needs nothing from the context afterwards.
	spvc_context_destroy(context);
	return ok;
}

class Utils final : public Unknown<IDxcUtils> {
public:
	HRESULT CreateReflection(const DxcBuffer* data, REFIID iid, void** out) override
	{
		if (!out || !data)
			return E_INVALIDARG;
		*out = nullptr;
		Reflection* reflection = new Reflection;
		// On failure the Release below holds the last reference and deletes the half-built object,
		// and out stays null.
		HRESULT hr = reflection->Build(*data) ? reflection->QueryInterface(iid, out) : E_FAIL;
		reflection->Release();
		return hr;
	}

private:
	~Utils() override = default;
	void* Find(IID iid) override { return iid == IID::IUnknown || iid == IID::IDxcUtils ? this : nullptr; }
};

// The library's entry point, found by name through the module table below. The new object is
// turned into its interface first and then into IUnknown, and the caller receives it through
// QueryInterface. The allocator goes to the compiler; the utilities take none.
HRESULT DxcCreateInstance2(IMalloc* malloc, REFCLSID clsid, REFIID iid, void** out)
{
	if (!out)
		return E_POINTER;
	*out = nullptr;
	IUnknown* object = nullptr;
	if (clsid == CLSID::DxcCompiler)
		object = static_cast<IDxcCompiler3*>(new Compiler(malloc));
	else if (clsid == CLSID::DxcUtils)
		object = static_cast<IDxcUtils*>(new Utils);
	else
		return E_NOINTERFACE;
	const HRESULT hr = object->QueryInterface(iid, out);
	object->Release();
	return hr;
}

const platform::ModuleProc s_compilerProcs[] = {{"DxcCreateInstance2", reinterpret_cast<void*>(&DxcCreateInstance2)}};
platform::BuiltInModule s_compilerModule{"dxcompiler.dll", "", s_compilerProcs, std::size(s_compilerProcs)};
// The validator has no entry point of its own: the compiler only needs it
// loaded.
platform::BuiltInModule s_validatorModule{"dxil.dll", "", nullptr, 0};

// Its constructor runs during static initialisation and makes both modules known. The object is
// defined after them because objects of one source are initialised in the order of their
// definitions, and the registration passes their addresses on.
struct Registration {
	Registration()
	{
		platform::RegisterBuiltInModule(&s_compilerModule);
		platform::RegisterBuiltInModule(&s_validatorModule);
	}
} s_dxc_linuxRegistration;

} // namespace

namespace platform {

// Switching capture off also discards arguments not yet taken, so a test has to call
// TakeDxcArguments first.
void SetDxcArgumentCapture(bool on)
{
	std::lock_guard lock(s_captureLock);
	s_capture = on;
	if (!on)
		s_captured.clear();
}

std::vector<std::vector<std::u16string>> TakeDxcArguments()
{
	std::lock_guard lock(s_captureLock);
	// Hands over the record and leaves an empty one in a single step under the lock, so no compile
	// is lost or reported twice. Whether capture is on does not change.
	return std::exchange(s_captured, {});
}

} // namespace platform
