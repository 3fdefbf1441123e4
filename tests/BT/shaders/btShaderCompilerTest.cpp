/*
 * Feeds small HLSL sources to the compile request, the DXC interfaces and the shader program
 * class, and checks the stages, arguments, messages, bindings and stored bytes that come back. The
 * fixtures build on one another: the first mounts a temporary folder and registers the root layout
 * the sources name, one adds direct DXC reflection, and one hooks the pipeline builder to record
 * descriptions. Tests of the DXC layer itself use no fixture and create the compiler through the
 * library's exported entry point. Several tests change process-wide state, such as argument
 * capture, the memo folder, the builder hook or the optimisation setting, and put it back before
 * the next test runs.
 */
#include "BT/shaders/btShaderCompiler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string_view>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRootSignatureText.h"
#include "BT/shaders/btRenderState.h"
#include "BT/shaders/btShaderProgram.h"
#include "BT/shaders/btShaderReflection.h"
#include "MOR/core/appConfig.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsPath.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/memory/crAlloc.h"
#include "MOR/streams/crPageCompress.h"
#include "platform/dxc/dxc.h"
#include "platform/dxc/dxc_memo.h"
#include "platform/module.h"
#include "tests/MOR/fs/fsTestSupport.h"

namespace {

using namespace BT;

// The inner quotes belong to the value: it follows "-D COMPILE_TIME_ROOT_SIGNATURE=" unchanged, so
// the macro expands to a string literal.
const char kLayoutText[] = "\"RootFlags(0)\"";

// RENDER_STATE is defined for the preprocess pass and not for the compute stage compile, so the
// state assignment never reaches the compiler as HLSL. The layout name has to match the one
// registered in SetUp.
const char kHeader[] = "#ifdef RENDER_STATE\nSLOTS_LAYOUT = ShaderTestLayout;\n#endif\n";

const char kVertexPixel[] = "struct VSOut { float4 pos : SV_Position; };\n"
							"VSOut VertexShaderMain(float3 p : POSITION) { VSOut o; o.pos = float4(p, 1); return o; }\n"
							"float4 PixelShaderMain(VSOut i) : SV_Target { return i.pos; }\n";

const char kCompute[] = "RWTexture2D<float4> target : register(u0);\n"
						"[numthreads(8, 8, 1)] void ComputeShaderMain(uint3 id : SV_DispatchThreadID) { target[id.xy] = 1; }\n";

// Puts the slots layout in front of a body. A source without it is refused, which the "no slots
// layout" case shows by passing its body bare.
std::string Source(const char* body) { return std::string(kHeader) + body; }

const RenderStateKey& NoStateKey() { return NeutralRenderStateKey(); }

// Cuts each UTF-16 unit to one char, which is right for the ASCII arguments and file names used
// here and would garble anything else.
std::string Narrow(const std::u16string& text)
{
	std::string out;
	for (char16_t c : text)
		out += char(c);
	return out;
}

// Gives a test a temporary folder mounted for shader lookups, plus helpers that compile a source
// and read back the description stored in the output.
class ShaderCompiler : public test::MountTableTest {
protected:
	void SetUp() override
	{
		MountTableTest::SetUp();
		RegisterRootSignatureText("ShaderTestLayout", kLayoutText);
		// The include test stores one header in LZ4 form; the codec is registered by signature so
		// that such a block can be opened when it is read through the mount.
		MOR::BlockCodecTable.Register(MOR::kSignatureLZ4, MOR::OpenLZ4Block);
		std::filesystem::create_directories(m_folder.Path() + "Shaders");
		// The mount's root is the temporary folder itself, not its Shaders subfolder, so tests
		// write "Shaders/x.fx" and then ask for "x.fx". A null result means the mount succeeded.
		ASSERT_EQ(FS::Mount("", 0, "shaders", new FS::CWinFS(m_folder.Path().c_str())), nullptr);
	}
	void TearDown() override
	{
		// Capture is a process-wide switch. Turning it off here covers a test that switched it on
		// and then left early at a failed assertion.
		platform::SetDxcArgumentCapture(false);
		MountTableTest::TearDown();
	}

	void WriteFile(const std::string& path, const std::string& content)
	{
		// Missing parent folders are made first, so a nested name such as
		// "Shaders/sub/nested.hlsli" can be written directly. Binary mode keeps line ends and
		// packed bytes exactly as given.
		const std::filesystem::path full = m_folder.Path() + path;
		std::filesystem::create_directories(full.parent_path());
		// The stream is a temporary, so the file is flushed and closed by the end of this
		// statement, before a compile can read it.
		std::ofstream(full, std::ios::binary) << content;
	}

	// Compiles a source; the request keeps the output and texts.
	bool Compile(ShaderCompileRequest& request, const std::string& source, uint32_t flags = 0)
	{
		request.sourceName = "test.fx";
		// The request points into the caller's string, so this pointer is good only while that
		// string lives. Callers that pass a temporary read just the output and the error text
		// afterwards.
		request.sourceText = source.c_str();
		request.sourceSize = uint32_t(source.size());
		request.flags = flags;
		request.shaderModel = ShaderModelHLSL6_0;
		return CompileProgramDXC(request);
	}

	// The description stored in the request's output.
	static ProgramDescription Stored(const ShaderCompileRequest& request)
	{
		ProgramDescription desc;
		MOR::RCPtr<MOR::IBlock> block = new MOR::CStaticMemBlock(request.output, request.outputSize);
		MOR::RCPtr<MOR::PersistReadStream> in;
		EXPECT_EQ(MOR::OpenPersistRead(in, block, kProgramStreamTag, MOR::kPersistDefaultPage, 0), nullptr);
		// If the stream does not open, the check above records the failure and an empty
		// description is returned, so the caller's comparison runs on that instead of a null
		// stream.
		if (in) {
			EXPECT_EQ(ReadProgramDescription(*in, desc), nullptr);
		}
		return desc;
	}

	static uint32_t StageMask(const ProgramDescription& desc)
	{
		// Bit i stands for stage i, and both a null blob and an empty one count as absent. With
		// vertex at 0 and pixel at 4, a vertex and pixel program gives 1 + 16 = 17.
		uint32_t mask = 0;
		for (uint32_t i = 0; i < kShaderStageCount; ++i)
			if (desc.stages[i] && desc.stages[i]->GetSize())
				mask |= 1u << i;
		return mask;
	}

	test::TempFolder m_folder;
};

TEST_F(ShaderCompiler, StagesComeFromTheEntryPointsPresent)
{
	// The hull case has an entry point for the hull stage but none for the domain stage, and must
	// be refused as a whole. The parallel case must give the same stages as the plain one.
	const struct Case {
		const char* name;
		std::string source;
		bool ok;
		uint32_t stages;
		uint32_t flags = 0;
	} cases[] = {
		{"compute only", Source(kCompute), true, 1u << kStageCompute},
		{"vertex and pixel", Source(kVertexPixel), true, 1u << kStageVertex | 1u << kStagePixel},
		{"stages as tasks", Source(kVertexPixel), true, 1u << kStageVertex | 1u << kStagePixel, kCompileParallel},
		{"hull without domain",
		 Source(kVertexPixel) + "struct HSOut { float4 pos : POSITION; };\n"
								"struct PatchOut { float e[3] : SV_TessFactor; float i : SV_InsideTessFactor; };\n"
								"PatchOut Patch(InputPatch<VSOut, 3> p) { PatchOut o; o.e[0] = o.e[1] = o.e[2] = o.i = 1; return o; }\n"
								"[domain(\"tri\")] [partitioning(\"integer\")] [outputtopology(\"triangle_cw\")]\n"
								"[outputcontrolpoints(3)] [patchconstantfunc(\"Patch\")]\n"
								"HSOut HullShaderMain(InputPatch<VSOut, 3> p, uint i : SV_OutputControlPointID) "
								"{ HSOut o; o.pos = p[i].pos; return o; }\n",
		 false, 0},
		{"no entry point", Source("float4 Helper() { return 1; }\n"), false, 0},
		{"no slots layout", std::string(kVertexPixel), false, 0},
		{"unknown keyword value", Source(kVertexPixel) + "#ifdef RENDER_STATE\nCULL = Sideways;\n#endif\n", false, 0},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		ShaderCompileRequest request;
		ASSERT_EQ(Compile(request, c.source, c.flags), c.ok) << request.compilerError;
		// These refusals are decided without any compiler message, so the text must still be
		// empty. Errors found while compiling a stage do leave text, which a later test checks.
		if (c.ok)
			EXPECT_EQ(StageMask(Stored(request)), c.stages);
		else
			EXPECT_EQ(request.compilerError, "");
	}
}

// A dispatch sized from the program's group size must count the kernel's
// own groups: axes the source leaves unstated come from its numthreads.
TEST_F(ShaderCompiler, ComputeGroupSizesTheSourceLeavesUnstatedComeFromNumthreads)
{
	// A stated axis wins over numthreads and the others are filled in from it: with X stated as 64
	// over numthreads(8, 8, 1) the result is 64, 8, 1.
	const struct Case {
		const char* name;
		std::string source;
		uint32_t x, y, z;
	} cases[] = {
		{"none stated", Source(kCompute), 8, 8, 1},
		{"x stated", Source(kCompute) + "#ifdef RENDER_STATE\nTHREAD_GROUP_SIZE_X = 64;\n#endif\n", 64, 8, 1},
		{"three axes", Source("RWTexture3D<float4> target : register(u0);\n"
							  "[numthreads(4, 2, 3)] void ComputeShaderMain(uint3 id : SV_DispatchThreadID) "
							  "{ target[id] = 1; }\n"),
		 4, 2, 3},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		ShaderCompileRequest request;
		ASSERT_TRUE(Compile(request, c.source)) << request.compilerError;
		// An axis with no stored pair reads as 1, so the last axis of numthreads(8, 8, 1) passes
		// whether or not a pair is stored for it.
		uint32_t size[3] = {1, 1, 1};
		// The loop binds to a member of the returned temporary, which keeps the whole description
		// alive until the loop ends. The three axis ids are consecutive, so the id less the X id
		// is the index.
		for (const RenderStatePair& pair : Stored(request).renderStatePairs)
			if (pair.id >= kStateThreadGroupSizeX && pair.id < kStateThreadGroupSizeX + 3)
				size[pair.id - kStateThreadGroupSizeX] = pair.value;
		EXPECT_EQ(size[0], c.x);
		EXPECT_EQ(size[1], c.y);
		EXPECT_EQ(size[2], c.z);
	}
	// A program without a compute stage has no numthreads to read, so no group size pair may
	// appear in its description.
	ShaderCompileRequest graphics;
	ASSERT_TRUE(Compile(graphics, Source(kVertexPixel))) << graphics.compilerError;
	for (const RenderStatePair& pair : Stored(graphics).renderStatePairs)
		EXPECT_FALSE(pair.id >= kStateThreadGroupSizeX && pair.id < kStateThreadGroupSizeX + 3) << "no kernel";
}

TEST_F(ShaderCompiler, ArgumentsCarryOptionsDefinesAndTheRootSignature)
{
	// Capture has to be on before the compile, since the argument lists are recorded as the
	// compiler is called.
	platform::SetDxcArgumentCapture(true);
	ShaderCompileRequest request;
	// A null value means a define with no "=" part: it becomes "-DPLAIN", while the other becomes
	// "-DVALUED=7". The source below stops with an error unless both arrive.
	request.defines = {{"PLAIN", nullptr}, {"VALUED", "7"}};
	const std::string source = Source(kCompute) + "#if !defined(PLAIN) || VALUED != 7\n#error defines\n#endif\n";
	// The 3 is the optimisation level in the low bits of the flags, and level 3 shows up as "-O2"
	// in the expected list.
	ASSERT_TRUE(Compile(request, source, 3)) << request.compilerError;
	const auto calls = platform::TakeDxcArguments();
	// One list comes from the preprocess pass and one from each stage, although the source has an
	// entry point for compute alone.
	ASSERT_EQ(calls.size(), 1 + kShaderStageCount);

	// These arguments are shared by both kinds of pass. The empty strings at indexes 3 and 5 are
	// the entry point and the profile, which the preprocess pass leaves empty.
	const std::vector<std::string> common = {"-O2",
											 "test.fx",
											 "-E",
											 "",
											 "-T",
											 "",
											 "-D HLSL=SHADER_MODEL_HLSL6_0",
											 "-D __XBOX_STRIP_DXIL",
											 "-Qstrip_reflect",
											 "-Zpr",
											 "-DPLAIN",
											 "-DVALUED=7"};
	// The comparison is exact, so the space after RENDER_STATE is part of the expected argument.
	std::vector<std::string> preprocess = {"-D RENDER_STATE ", "-P"};
	preprocess.insert(preprocess.end(), common.begin(), common.end());
	std::vector<std::string> got;
	for (const std::u16string& argument : calls[0])
		got.push_back(Narrow(argument));
	EXPECT_EQ(got, preprocess);

	got.clear();
	// Compute is the last stage, so its arguments are the last list taken.
	for (const std::u16string& argument : calls.back())
		got.push_back(Narrow(argument));
	std::vector<std::string> compute = {std::string("-D COMPILE_TIME_ROOT_SIGNATURE=") + kLayoutText};
	compute.insert(compute.end(), common.begin(), common.end());
	// The root signature define in front moves the shared arguments up by one, so the entry point
	// goes from index 3 to 4 and the profile from 5 to 6.
	compute[4] = "ComputeShaderMain";
	compute[6] = "cs_6_0";
	EXPECT_EQ(got, compute);
}

TEST_F(ShaderCompiler, OptimisationLevelsAndDebugFlag)
{
	// The index is the level in the low three bits of the flags. Level 0 turns optimisation off,
	// levels 1 to 4 give -O0 to -O3, and 5 to 7 stay at -O3.
	const char* levels[8] = {"-Od", "-O0", "-O1", "-O2", "-O3", "-O3", "-O3", "-O3"};
	for (uint32_t level = 0; level < 8; ++level) {
		ShaderCompileRequest request;
		// Debug is set for one level only, so the same loop checks the list with and without
		// "-Zi". That option comes first and moves the level from index 0 to 1.
		request.flags = level | (level == 5 ? uint32_t(kCompileDebug) : 0u);
		DxcArguments arguments;
		const uint32_t n = BuildDxcArguments(arguments, request, "Main", "ps_6_0");
		ASSERT_EQ(n, arguments.count);
		const uint32_t at = level == 5 ? 1 : 0;
		if (level == 5) {
			EXPECT_EQ(Narrow(arguments.items[0]), "-Zi");
		}
		EXPECT_EQ(Narrow(arguments.items[at]), levels[level]) << level;
	}
}

// The program's level comes from bt.ShaderOptimization: -1..4 give levels
// 0..5, anything else level 0.
TEST_F(ShaderCompiler, ProgramCompileReadsTheOptimisationSetting)
{
	WriteFile("Shaders/opt.fx", Source(kCompute));
	// The cast checks nothing at run time, so the variable must have been registered as a LuaInt.
	// A name that is not found is caught by the assertion.
	auto* setting = static_cast<VEX::LuaInt*>(VEX::FindLuaVar("bt.ShaderOptimization"));
	ASSERT_NE(setting, nullptr);
	const int64_t saved = setting->m_value;
	platform::SetDxcArgumentCapture(true);
	// Traced through the setting: -1 becomes level 0 and gives -Od, 3 becomes level 4 and gives
	// -O3, and 9 is out of range and falls back to level 0.
	const struct {
		int64_t value;
		const char* option;
	} cases[] = {{-1, "-Od"}, {3, "-O3"}, {9, "-Od"}};
	for (const auto& c : cases) {
		setting->m_value = c.value;
		D3D12ShaderProgram program(ShaderModelHLSL6_0);
		ProgramKey key;
		key.name = MOR::StrID("opt.fx");
		void* blob = nullptr;
		uint32_t size = 0;
		program.Compile(&blob, &size, key, NoStateKey());
		EXPECT_NE(blob, nullptr);
		// The compiled blob belongs to the caller and goes back to the standard allocator.
		MOR::GetStdAllocator()->Free(blob);
		// The loop relies on taking the lists leaving none behind, so that the first list is this
		// case's own preprocess pass.
		const auto calls = platform::TakeDxcArguments();
		ASSERT_FALSE(calls.empty());
		// Index 2 is the level because the preprocess list starts with the RENDER_STATE define and
		// "-P".
		EXPECT_EQ(Narrow(calls[0][2]), c.option) << c.value;
	}
	setting->m_value = saved;
}

TEST_F(ShaderCompiler, ShaderModelFiveMacros)
{
	ShaderCompileRequest request;
	request.defines = {{"A", nullptr}, {"B", "2"}};
	// Models 2 and 3 get one more macro, naming the shader model, and model 4 gets none. The count
	// includes the closing entry: two defines, the model and the end make 4, or 3 without the
	// model.
	for (uint32_t model : {2u, 3u, 4u}) {
		request.shaderModel = model;
		ShaderMacro macros[kMaxShaderMacros];
		const uint32_t n = BuildShaderMacros(macros, request);
		ASSERT_EQ(n, model == 4 ? 3u : 4u);
		EXPECT_STREQ(macros[0].name, "A");
		EXPECT_EQ(macros[0].definition, nullptr);
		EXPECT_STREQ(macros[1].definition, "2");
		if (model != 4) {
			EXPECT_STREQ(macros[2].definition, model == 2 ? "SHADER_MODEL_HLSL5_0" : "SHADER_MODEL_HLSL5_1");
		}
		// The array ends with an entry whose name is null, which is how the D3D compiler finds the
		// end of a macro list.
		EXPECT_EQ(macros[n - 1].name, nullptr);
	}
	// Each define is led by "|", and "=" is written only when there is a value.
	EXPECT_EQ(request.DefinesText(), "|A|B=2");
	// The request still has model 4 from the last pass of the loop and was never given a source,
	// so the call must report failure.
	EXPECT_FALSE(CompileProgramFXC(request));
}

TEST_F(ShaderCompiler, ShaderModelFiveReportNamesNativePaths)
{
	std::string source;
	// The expected paths are asked of the file system rather than written out, because the
	// temporary folder differs from run to run.
	FS::GetFullPath("test.fx", &source);
	std::string missing;
	FS::GetFullPath("x.fx", &missing);

	// The name "memory" stands for the request's own source and is replaced by its native path,
	// while another path is cut to its file name and looked up again: C:\dir\x.fx is reported as
	// the full path of x.fx. Text without a location gets the source path in front. In the last
	// case the line that has no line end is left out of the report.
	const struct {
		const char* errors;
		std::string report;
	} cases[] = {
		{nullptr, ""},
		{"plain failure", ":\n" + source + ": plain failure"},
		{"memory(3,1): error X1\nC:\\dir\\x.fx(4): warning\n", ":\n" + source + "(3,1): error X1\n" + missing + "(4): warning\n"},
		{"memory(1): first\nmemory(2): no line end", ":\n" + source + "(1): first\n"},
	};
	for (const auto& c : cases) {
		ShaderCompileRequest request;
		request.sourceName = "test.fx";
		request.defines = {{"A", "1"}};
		ComposeCompileError(c.errors, request);
		// The message is a fixed start, the source name, the defines as DefinesText gives them,
		// and then the report. With no error text it ends after the defines.
		EXPECT_EQ(request.composedMessage, "Cannot compile effect for material (): test.fx|A=1" + c.report);
	}
}

TEST_F(ShaderCompiler, StageErrorsAndWarningsFailWithTheirText)
{
	// The second source is only warned about, for an attribute the compiler does not know, and
	// must fail the compile just as an error does.
	const struct {
		const char* name;
		const char* body;
		const char* text;
	} cases[] = {
		{"error", "float4 PixelShaderMain() : SV_Target { return undefinedThing; }\n"
				  "float4 VertexShaderMain() : SV_Position { return 0; }\n",
		 "undefinedThing"},
		{"warning", "[unknown_attr] float4 VertexShaderMain() : SV_Position { return 0; }\n", "unknown_attr"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		ShaderCompileRequest request;
		// The text is not empty beforehand, so the test also shows that the compiler's message
		// gets through to a request that already holds one.
		request.compilerError = "before";
		EXPECT_FALSE(Compile(request, Source(c.body)));
		EXPECT_NE(request.compilerError.find(c.text), std::string::npos) << request.compilerError;
		// A failed compile must leave no output, so a caller cannot store a partial program.
		EXPECT_EQ(request.output, nullptr);
	}
}

TEST_F(ShaderCompiler, MissingCompilerLibraryIsTriedAgain)
{
	const std::string source = Source(kCompute);
	// Drops the compilers kept from earlier compiles. Without this an already loaded library would
	// serve the request and the missing module would go unnoticed.
	ForgetShaderCompilers();
	platform::SetSystemModuleMissing("dxcompiler.dll", true);
	testing::internal::CaptureStderr();
	ShaderCompileRequest failed;
	// The result is kept and checked later, so that the capture is ended and the library is
	// available again before any check runs.
	const bool compiled = Compile(failed, source);
	const std::string printed = testing::internal::GetCapturedStderr();
	platform::SetSystemModuleMissing("dxcompiler.dll", false);
	EXPECT_FALSE(compiled);
	EXPECT_NE(printed.find("Failed to init Dxc\n"), std::string::npos);

	// Nothing is forgotten between the two compiles, so this passes only if the failed load was
	// not remembered.
	ShaderCompileRequest request;
	EXPECT_TRUE(Compile(request, source)) << request.compilerError;
}

TEST_F(ShaderCompiler, IncludesResolveUnderShadersThroughTheMounts)
{
	WriteFile("Shaders/common.hlsli", "#define COMMON_VALUE 3\n");
	WriteFile("Shaders/sub/nested.hlsli", "#define NESTED_VALUE 4\n");
	{
		// Text written through the writer ends up compressed in the stored block, whose raw bytes
		// then become the header file.
		MOR::RCPtr<MOR::IBlock> stored = new MOR::CMemBlock();
		MOR::RCPtr<MOR::IBlock> writer;
		ASSERT_EQ(MOR::CreateLZ4Block(writer, stored, 0x10000), nullptr);
		const std::string text = "#define PACKED_VALUE 5\n";
		ASSERT_EQ(writer->SetSize(text.size()), nullptr);
		ASSERT_EQ(writer->Write(0, text.data(), text.size()), nullptr);
		ASSERT_EQ(writer->Flush(false), nullptr);
		// The writer is flushed and released before the stored block is read, so that the file
		// gets the complete packed data.
		writer.reset();
		WriteFile("Shaders/packed.hlsli", test::Content(stored));
	}
	// The length is 200 + 1 + 200 + 1 + 110 = 512, one more than allowed. It is split into folders
	// because file systems commonly limit one name to 255 characters. The file is really written,
	// so the failure comes from the length and not from a missing file.
	const std::string longName = std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(110, 'c');
	WriteFile("Shaders/" + longName, "");
	// Headers that include themselves, directly or through another, fail
	// at the include depth limit; "#pragma once" keeps a header to one copy.
	WriteFile("Shaders/once.hlsli", "#pragma once\nstruct OnceType { float x; };\n");
	// Including itself twice makes the work double with each level, so the compile has to stop at
	// the first include that is too deep instead of trying the rest.
	WriteFile("Shaders/self.hlsli", "#include \"self.hlsli\"\n#include \"self.hlsli\"\n");
	WriteFile("Shaders/ping.hlsli", "#include \"pong.hlsli\"\n");
	WriteFile("Shaders/pong.hlsli", "#include \"ping.hlsli\"\n");

	// The #if lines turn a wrong or empty header into a compile error, so success proves that the
	// header's own text was read.
	const struct {
		const char* name;
		std::string include;
		bool ok;
	} cases[] = {
		{"plain", "#include \"common.hlsli\"\n#if COMMON_VALUE != 3\n#error\n#endif\n", true},
		{"path", "#include \"sub/nested.hlsli\"\n#if NESTED_VALUE != 4\n#error\n#endif\n", true},
		{"compressed", "#include \"packed.hlsli\"\n#if PACKED_VALUE != 5\n#error\n#endif\n", true},
		{"missing", "#include \"absent.hlsli\"\n", false},
		{"path over 511 characters", "#include \"" + longName + "\"\n", false},
		{"pragma once", "#include \"once.hlsli\"\n#include \"once.hlsli\"\n", true},
		{"itself", "#include \"self.hlsli\"\n", false},
		{"each other", "#include \"ping.hlsli\"\n", false},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		ShaderCompileRequest request;
		EXPECT_EQ(Compile(request, c.include + Source(kCompute)), c.ok) << request.compilerError;
	}
}

// Reflections of single stages, imported stage by stage as the compiler does.
class ShaderReflection : public ShaderCompiler {
protected:
	// Compiles the body once for each stage and adds that stage's bound resources to one
	// description. The order of the stages matters, because the first one to use a resource
	// decides its kind. A failed assertion in here leaves this helper only, and the calling test
	// goes on with what was imported so far.
	void Import(ProgramDescription& desc, const std::string& body, std::initializer_list<uint32_t> stages)
	{
		// Both tables are indexed by stage number. The empty slots are stages this helper has no
		// entry point for, so they must not be passed in.
		static const char* const kEntries[] = {"VertexShaderMain", "", "", "", "PixelShaderMain", "ComputeShaderMain"};
		static const char* const kProfiles[] = {"vs_6_0", "", "", "", "ps_6_0", "cs_6_0"};
		auto create = reinterpret_cast<DxcCreateInstance2Proc>(
			platform::GetModuleProc(platform::LoadSystemModule("dxcompiler.dll"), "DxcCreateInstance2"));
		ASSERT_NE(create, nullptr);
		for (uint32_t stage : stages) {
			IDxcCompiler3* compiler = nullptr;
			IDxcUtils* utils = nullptr;
			ASSERT_EQ(create(nullptr, CLSID::DxcCompiler, IID::IDxcCompiler3, reinterpret_cast<void**>(&compiler)), S_OK);
			ASSERT_EQ(create(nullptr, CLSID::DxcUtils, IID::IDxcUtils, reinterpret_cast<void**>(&utils)), S_OK);
			std::u16string entry, profile;
			for (const char* c = kEntries[stage]; *c; ++c)
				entry += char16_t(*c);
			for (const char* c = kProfiles[stage]; *c; ++c)
				profile += char16_t(*c);
			// The array points into the two strings above, which must stay unchanged until the
			// compile returns. Row-major packing matches the option the renderer passes, and the
			// expected constant offsets depend on it.
			const char16_t* args[] = {u"-E", entry.c_str(), u"-T", profile.c_str(), u"-Zpr", u"-Od"};
			const DxcBuffer source{body.data(), body.size(), 0};
			IDxcResult* result = nullptr;
			// S_OK here says that the compiler ran. Whether the shader compiled is told by the
			// result's own status, read next.
			ASSERT_EQ(compiler->Compile(&source, args, 6, nullptr, IID::IDxcResult, reinterpret_cast<void**>(&result)), S_OK);
			HRESULT status = E_FAIL;
			result->GetStatus(&status);
			IDxcBlobUtf8* errors = nullptr;
			result->GetOutput(DXC_OUT_ERRORS, IID::IDxcBlobUtf8, reinterpret_cast<void**>(&errors), nullptr);
			ASSERT_EQ(status, S_OK) << (errors ? errors->GetStringPointer() : "");
			if (errors)
				errors->Release();
			IDxcBlob* blob = nullptr;
			ASSERT_EQ(result->GetOutput(DXC_OUT_REFLECTION, IID::IDxcBlob, reinterpret_cast<void**>(&blob), nullptr), S_OK);
			const DxcBuffer data{blob->GetBufferPointer(), blob->GetBufferSize(), 0};
			ID3D12ShaderReflection* reflection = nullptr;
			ASSERT_EQ(utils->CreateReflection(&data, IID::ID3D12ShaderReflection, reinterpret_cast<void**>(&reflection)), S_OK);
			D3D12_SHADER_DESC info{};
			reflection->GetDesc(&info);
			// The index runs over this stage's own resource list, so one resource can have
			// different indexes in different stages. The import must return true even for a
			// resource that ends up without a binding.
			for (UINT r = 0; r < info.BoundResources; ++r)
				EXPECT_TRUE(ImportBindingDXC(desc, r, stage, reflection));
			reflection->Release();
			blob->Release();
			result->Release();
			utils->Release();
			compiler->Release();
		}
	}

	// Compares hashed names and returns null when nothing matches. The pointer leads into the
	// description's list and is good until that list changes.
	static const ProgramBinding* Find(const ProgramDescription& desc, const char* name)
	{
		for (const ProgramBinding& binding : desc.bindings)
			if (binding.name == MOR::StrID(name))
				return &binding;
		return nullptr;
	}
};

TEST_F(ShaderReflection, BindingsTakeTheirKindFromTheFirstStage)
{
	// The texture "both" is read in the two stages and the vertex stage is imported first, so it
	// keeps the vertex kind. "pixelOnly" is seen by the pixel stage alone and gets the plain
	// texture kind.
	const std::string body = "cbuffer Shared : register(b2) { float4 tint; float scale; };\n"
							 "Texture2D both : register(t1);\n"
							 "Texture2D pixelOnly : register(t2);\n"
							 "SamplerState linearSampler : register(s3);\n"
							 "StructuredBuffer<float4> items : register(t4);\n"
							 "float4 VertexShaderMain(float3 p : POSITION) : SV_Position\n"
							 "{ return float4(p, scale) + both.Load(int3(0, 0, 0)) + items[0]; }\n"
							 "float4 PixelShaderMain(float4 p : SV_Position) : SV_Target\n"
							 "{ return tint * both.Sample(linearSampler, p.xy) + pixelOnly.Sample(linearSampler, p.xy); }\n";
	ProgramDescription desc;
	Import(desc, body, {kStageVertex, kStagePixel});

	const struct {
		const char* name;
		uint16_t kind;
		uint16_t shaderRegister;
	} expected[] = {{"Shared", kBindConstantBuffer, 2}, {"both", kBindTextureVS, 1}, {"pixelOnly", kBindTexture, 2},
					{"linearSampler", kBindSampler, 3}};
	// Five resources give four bindings: those used in both stages are not doubled, and the
	// structured buffer is accepted by the import but leaves no entry.
	ASSERT_EQ(desc.bindings.size(), std::size(expected));
	for (const auto& e : expected) {
		const ProgramBinding* binding = Find(desc, e.name);
		ASSERT_NE(binding, nullptr) << e.name;
		EXPECT_EQ(binding->kind, e.kind) << e.name;
		EXPECT_EQ(binding->shaderRegister, e.shaderRegister) << e.name;
		EXPECT_EQ(binding->count, 1);
		EXPECT_EQ(binding->count2, 1);
	}
	EXPECT_EQ(Find(desc, "items"), nullptr);

	// The buffer's layout was added once per stage; the binding keeps the last.
	ASSERT_EQ(desc.types.size(), kBuiltInTypeCount + 2u);
	// The two stages' layouts are equal in content and yet stay separate entries in the type
	// table, one after the other.
	EXPECT_TRUE(TypesEqual(desc.types, kBuiltInTypeCount, kBuiltInTypeCount + 1, true));
	EXPECT_EQ(Find(desc, "Shared")->layout, kBuiltInTypeCount + 1);
	// The float4 takes 16 bytes and the float ends at 20, which is rounded up to whole 16-byte
	// registers: 32.
	EXPECT_EQ(desc.types.back().size, 32u);
}

TEST_F(ShaderReflection, EachRegisterClassBindsAtItsOwnRegister)
{
	// The b, t, s and u registers are numbered separately, so four resources can share the number
	// 3 without clashing and must stay four bindings.
	const std::string body = "cbuffer Constants : register(b3) { float4 value; };\n"
							 "Texture2D source : register(t3);\n"
							 "SamplerState pointSampler : register(s3);\n"
							 "RWTexture2D<float4> target : register(u3);\n"
							 "[numthreads(1, 1, 1)] void ComputeShaderMain(uint3 id : SV_DispatchThreadID)\n"
							 "{ target[id.xy] = value + source.SampleLevel(pointSampler, float2(0, 0), 0); }\n";
	ProgramDescription desc;
	Import(desc, body, {kStageCompute});
	const struct {
		const char* name;
		uint16_t kind;
	} expected[] = {{"Constants", kBindConstantBuffer}, {"source", kBindTexture}, {"pointSampler", kBindSampler},
					{"target", kBindReadWrite}};
	for (const auto& e : expected) {
		const ProgramBinding* binding = Find(desc, e.name);
		ASSERT_NE(binding, nullptr) << e.name;
		EXPECT_EQ(binding->kind, e.kind) << e.name;
		EXPECT_EQ(binding->shaderRegister, 3) << e.name;
	}
}

TEST_F(ShaderReflection, VariableTypesImportAsTableTypes)
{
	const std::string body = "struct Light { float3 direction; float intensity; };\n"
							 "cbuffer Values { float3x4 world; float4 palette[8]; float2 offsets[3]; uint3 cell;\n"
							 "  int signedValue; Light light; };\n"
							 "float4 PixelShaderMain() : SV_Target\n"
							 "{ return world[0] + palette[1] + offsets[2].x + cell.x + signedValue + light.intensity; }\n";
	ProgramDescription desc;
	Import(desc, body, {kStagePixel});
	const ProgramBinding* values = Find(desc, "Values");
	ASSERT_NE(values, nullptr);
	const ShaderType& layout = desc.types[values->layout];
	// Stops the test here if the count is wrong, since the checks below index the members
	// directly.
	ASSERT_EQ(layout.members.size(), 6u);
	// A member holds an index into the type table. Built-in types have fixed indexes that can be
	// compared directly, while arrays and structs have to be looked up to see their contents.
	auto member = [&](size_t i) -> const ShaderType& { return desc.types[layout.members[i].type]; };
	EXPECT_EQ(layout.members[0].type, kTypeMatrix);
	EXPECT_EQ(member(1).kind, kTypeArray);
	EXPECT_EQ(member(1).element, kTypeFloat4);
	EXPECT_EQ(member(1).count, 8u);
	EXPECT_EQ(member(1).stride, 16u);
	EXPECT_EQ(member(2).element, kTypeFloat2);
	EXPECT_EQ(member(2).count, 3u);
	// Array elements in a constant buffer start on 16-byte boundaries, so a float2 of 8 bytes
	// still has a stride of 16.
	EXPECT_EQ(member(2).stride, 16u);
	EXPECT_EQ(layout.members[3].type, kTypeUint3);
	EXPECT_EQ(layout.members[4].type, kTypeInt);
	EXPECT_EQ(member(5).kind, kTypeStruct);
	EXPECT_EQ(member(5).name, MOR::StrID("Light"));
	EXPECT_EQ(member(5).size, 16u);
	// With row-major packing a float3x4 takes three rows of 16 bytes, so the next member starts at
	// 48. Column-major packing would take four registers and move it to 64.
	EXPECT_EQ(layout.members[1].offset, 48u);

	// A vector is reported by its scalar kind and its full size, here 3 * 4 = 12 bytes.
	const ConstantLocation cell = FindConstant(desc.types, desc.bindings, "cell");
	EXPECT_EQ(cell.kind, kTypeUint);
	EXPECT_EQ(cell.size, 12u);
}

// The layer reports arguments it cannot use as a failed compile with text.
TEST(ShaderCompilerLayer, BadArgumentsFailWithText)
{
	auto create = reinterpret_cast<DxcCreateInstance2Proc>(
		platform::GetModuleProc(platform::LoadSystemModule("dxcompiler.dll"), "DxcCreateInstance2"));
	ASSERT_NE(create, nullptr);
	const struct {
		std::vector<const char16_t*> arguments;
		const char* text;
	} cases[] = {
		{{u"-E", u"main", u"-T", u"xs_6_0"}, "unknown target profile 'xs_6_0'"},
		{{u"-E", u"main", u"-T", u"ps_6_0", u"-Fancy"}, "unknown argument: '-Fancy'"},
	};
	for (const auto& c : cases) {
		IDxcCompiler3* compiler = nullptr;
		ASSERT_EQ(create(nullptr, CLSID::DxcCompiler, IID::IDxcCompiler3, reinterpret_cast<void**>(&compiler)), S_OK);
		const char source[] = "float4 main() : SV_Target { return 1; }";
		// The size leaves out the closing zero, which is not part of the source.
		const DxcBuffer buffer{source, sizeof source - 1, 0};
		IDxcResult* result = nullptr;
		// Bad arguments do not fail the call itself: it returns S_OK with a result whose status
		// and text carry the failure.
		ASSERT_EQ(compiler->Compile(&buffer, const_cast<const char16_t**>(c.arguments.data()), UINT(c.arguments.size()),
									nullptr, IID::IDxcResult, reinterpret_cast<void**>(&result)),
				  S_OK);
		// Starts with the opposite of what is expected, so a status that was never written fails
		// the check.
		HRESULT status = S_OK;
		result->GetStatus(&status);
		EXPECT_EQ(status, E_FAIL);
		EXPECT_FALSE(result->HasOutput(DXC_OUT_OBJECT));
		IDxcBlobUtf8* errors = nullptr;
		ASSERT_EQ(result->GetOutput(DXC_OUT_ERRORS, IID::IDxcBlobUtf8, reinterpret_cast<void**>(&errors), nullptr), S_OK);
		EXPECT_NE(std::string(errors->GetStringPointer()).find(c.text), std::string::npos) << errors->GetStringPointer();
		errors->Release();
		result->Release();
		compiler->Release();
	}
}

// Included files served from memory, as the renderer's handler serves them
// from the mounts.
class MemoryIncludes final : public IDxcIncludeHandler {
public:
	explicit MemoryIncludes(std::map<std::string, std::string> files) : m_files(std::move(files)) {}
	// Null text removes the file, after which loading it fails as for a file that never existed.
	void Set(const std::string& name, const char* text)
	{
		if (text)
			m_files[name] = text;
		else
			m_files.erase(name);
	}
	HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
	// The handler lives on the test's stack, so counting does nothing and a release never deletes
	// it.
	uint32_t AddRef() override { return 1; }
	uint32_t Release() override { return 1; }
	HRESULT LoadSource(const char16_t* fileName, IDxcBlob** includeSource) override
	{
		// The compiler asks for "./once.hlsli", and cutting two characters leaves the map's key.
		// The name must therefore be at least two characters long.
		const auto file = m_files.find(Narrow(fileName).substr(2)); // "./name"
		if (file == m_files.end())
			return E_FAIL;
		*includeSource = new Text(file->second);
		return S_OK;
	}

private:
	// Holds its own copy of the text, so changing the map later does not touch a blob already
	// handed out. It starts with one reference, which belongs to the caller, and deletes itself
	// when the last one is released.
	class Text final : public IDxcBlob {
	public:
		explicit Text(std::string text) : m_text(std::move(text)) {}
		HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
		uint32_t AddRef() override { return ++m_refs; }
		uint32_t Release() override
		{
			// The count is copied first because the member no longer exists once the object has
			// deleted itself.
			const uint32_t left = --m_refs;
			if (!left)
				delete this;
			return left;
		}
		void* GetBufferPointer() override { return m_text.data(); }
		size_t GetBufferSize() override { return m_text.size(); }

	private:
		std::string m_text;
		uint32_t m_refs = 1;
	};
	std::map<std::string, std::string> m_files;
};

TEST(ShaderCompilerLayer, IncludesHonourPragmaOnceAndStopAtTheDepthLimit)
{
	auto create = reinterpret_cast<DxcCreateInstance2Proc>(
		platform::GetModuleProc(platform::LoadSystemModule("dxcompiler.dll"), "DxcCreateInstance2"));
	ASSERT_NE(create, nullptr);
	std::map<std::string, std::string> files = {
		{"once.hlsli", "\t# pragma  once // one copy\nstruct Once { float x; };\n"},
		{"self.hlsli", "#include \"self.hlsli\"\n#include \"self.hlsli\"\n"},
		{"ping.hlsli", "#include \"pong.hlsli\"\n"},
		{"pong.hlsli", "#include \"ping.hlsli\"\n"},
		{"huge.hlsli", std::string((64 << 20) + 1, '\n')},
	};
	// Each level includes the next twice: 2^24 includes in all.
	for (int level = 0; level < 24; ++level) {
		// The chain runs from d0 to d24, which stays below the depth limit of 32, so the limit on
		// the number of includes is the one that stops it.
		const std::string next = "#include \"d" + std::to_string(level + 1) + ".hlsli\"\n";
		files["d" + std::to_string(level) + ".hlsli"] = next + next;
	}
	files["d24.hlsli"] = "\n";
	MemoryIncludes includes(files);
	const struct {
		const char* name;
		std::string source;
		const char* errors; // null: compiles with no message
	} cases[] = {
		{"pragma once", "#pragma once\n#include \"once.hlsli\"\n#include \"once.hlsli\"\n", nullptr},
		{"itself", "#include \"self.hlsli\"\n", "include depth exceeds 32: main.hlsl -> self.hlsli -> self.hlsli -> "},
		{"each other", "#include \"ping.hlsli\"\n", "include depth exceeds 32: main.hlsl -> ping.hlsli -> pong.hlsli -> ping.hlsli"},
		{"doubling", "#include \"d0.hlsli\"\n", "includes exceed 4096: main.hlsl -> d0.hlsli -> d1.hlsli -> d2.hlsli"},
		{"large text", "#include \"huge.hlsli\"\n", "included text exceeds 64 MiB: main.hlsl -> huge.hlsli"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		// Includes are expanded both in a full compile and in a preprocess pass, and the limits
		// must hold with the same messages in both.
		for (const char16_t* mode : {u"-T", u"-P"}) {
			std::vector<const char16_t*> arguments = {u"-E", u"main", mode, u"ps_6_0", u"main.hlsl"};
			// The loop variable is a pointer, so it is compared by its text. Preprocessing takes
			// no profile, so the entry at index 3 is removed, leaving -E, main, -P and the file
			// name.
			if (mode == std::u16string_view(u"-P"))
				arguments.erase(arguments.begin() + 3);
			IDxcCompiler3* compiler = nullptr;
			ASSERT_EQ(create(nullptr, CLSID::DxcCompiler, IID::IDxcCompiler3, reinterpret_cast<void**>(&compiler)), S_OK);
			const std::string source = c.source + "float4 main() : SV_Target { return 1; }\n";
			const DxcBuffer buffer{source.data(), source.size(), 0};
			IDxcResult* result = nullptr;
			ASSERT_EQ(compiler->Compile(&buffer, arguments.data(), UINT(arguments.size()), &includes, IID::IDxcResult,
										reinterpret_cast<void**>(&result)),
					  S_OK);
			HRESULT status = E_FAIL;
			result->GetStatus(&status);
			IDxcBlobUtf8* errors = nullptr;
			ASSERT_EQ(result->GetOutput(DXC_OUT_ERRORS, IID::IDxcBlobUtf8, reinterpret_cast<void**>(&errors), nullptr), S_OK);
			// The error output is there even after a successful compile and is then empty, so it
			// can be read without checking the status first.
			const std::string text = errors->GetStringPointer();
			EXPECT_EQ(status, c.errors ? E_FAIL : S_OK) << text;
			if (c.errors) {
				EXPECT_NE(text.find(c.errors), std::string::npos) << text;
			} else {
				EXPECT_EQ(text, "");
			}
			errors->Release();
			result->Release();
			compiler->Release();
		}
	}
}

// The compile memo gives a compile's own result, failed or not, and only
// while every include it read reads the same; a damaged entry is a miss.
TEST(ShaderCompilerLayer, TheMemoAnswersOnlyWhileTheIncludesReadTheSame)
{
	auto create = reinterpret_cast<DxcCreateInstance2Proc>(
		platform::GetModuleProc(platform::LoadSystemModule("dxcompiler.dll"), "DxcCreateInstance2"));
	ASSERT_NE(create, nullptr);
	test::TempFolder folder;
	// Setting the folder returns the one used before, which is put back at the end so that the
	// other tests keep their memo.
	const std::string before = platform::dxc_memo::SetFolder(folder.Path() + "memo");
	MemoryIncludes includes({});
	// Two results are equal only if the status and all three texts match, so a remembered result
	// is checked in full and not just for success.
	struct Output {
		HRESULT status = E_FAIL;
		std::string object, reflection, errors;
		bool operator==(const Output&) const = default;
	};
	const auto compile = [&](const std::string& body) {
		Output out;
		const std::string source = "#include \"value.hlsli\"\n" + body;
		const char16_t* arguments[] = {u"-E", u"main", u"-T", u"ps_6_0", u"main.hlsl"};
		IDxcCompiler3* compiler = nullptr;
		EXPECT_EQ(create(nullptr, CLSID::DxcCompiler, IID::IDxcCompiler3, reinterpret_cast<void**>(&compiler)), S_OK);
		const DxcBuffer buffer{source.data(), source.size(), 0};
		IDxcResult* result = nullptr;
		EXPECT_EQ(compiler->Compile(&buffer, arguments, 5, &includes, IID::IDxcResult, reinterpret_cast<void**>(&result)),
				  S_OK);
		result->GetStatus(&out.status);
		for (auto [kind, text] : {std::pair{DXC_OUT_OBJECT, &out.object}, std::pair{DXC_OUT_REFLECTION, &out.reflection},
								  std::pair{DXC_OUT_ERRORS, &out.errors}}) {
			IDxcBlob* blob = nullptr;
			// A result may lack an output, as a failed compile has no object. That text then stays
			// empty and still takes part in the comparison.
			if (SUCCEEDED(result->GetOutput(kind, IID::IDxcBlob, reinterpret_cast<void**>(&blob), nullptr))) {
				text->assign(static_cast<const char*>(blob->GetBufferPointer()), blob->GetBufferSize());
				blob->Release();
			}
		}
		result->Release();
		compiler->Release();
		return out;
	};
	// What the compiler gives with the memo off.
	const auto fresh = [&](const std::string& body) {
		// An empty folder name turns the memo off, and the old folder is set again once the
		// compile is done.
		const std::string memo = platform::dxc_memo::SetFolder("");
		Output out = compile(body);
		platform::dxc_memo::SetFolder(memo);
		return out;
	};
	const std::string good = "float4 main() : SV_Target { return VALUE; }\n";
	const std::string bad = "float4 main() : SV_Target { return undefinedName; }\n";
	// The count is a running total, so the steps compare the difference and not the value.
	const auto hits = [] { return platform::dxc_memo::GetCounts().m_hits; };

	// A hit needs the same source and the same header text as the compile before it, and a failed
	// compile is remembered like a good one. Going back to the first header is a miss again after
	// other header texts were compiled in between.
	const struct {
		const char* name;
		const char* include; // the header's text; null: none
		const std::string& body;
		bool hit;
	} steps[] = {
		{"first compile", "#define VALUE 1\n", good, false},
		{"the same again", "#define VALUE 1\n", good, true},
		{"a changed header", "#define VALUE 2\n", good, false},
		{"a missing header", nullptr, good, false},
		{"a failing compile", "#define VALUE 2\n", bad, false},
		{"the failure again", "#define VALUE 2\n", bad, true},
		{"the header as before", "#define VALUE 1\n", good, false},
	};
	for (const auto& step : steps) {
		SCOPED_TRACE(step.name);
		includes.Set("value.hlsli", step.include);
		const uint64_t hitsBefore = hits();
		const Output out = compile(step.body);
		// The hits are checked before the comparison below, whose second compile runs with the
		// memo off.
		EXPECT_EQ(hits() - hitsBefore, step.hit ? 1u : 0u);
		EXPECT_TRUE(out == fresh(step.body));
		// Success needs both the header and the good body. The bodies are told apart by address,
		// which works because each step holds a reference and not a copy.
		EXPECT_EQ(out.status == S_OK, step.include && &step.body == &good) << out.errors;
	}

	// Every entry cut short: a miss, and the compile runs.
	for (const auto& entry : std::filesystem::directory_iterator(folder.Path() + "memo"))
		std::filesystem::resize_file(entry.path(), std::filesystem::file_size(entry.path()) / 2);
	// This is the header of the last step, so an intact entry would be a hit here. A miss
	// therefore comes from the shortened files.
	includes.Set("value.hlsli", "#define VALUE 1\n");
	const uint64_t hitsBefore = hits();
	EXPECT_TRUE(compile(good) == fresh(good));
	EXPECT_EQ(hits(), hitsBefore);
	platform::dxc_memo::SetFolder(before);
}

// Root-signature defines run to several KiB, past glslang's limit on one
// string token; they compile, and a use of the macro still reads the whole
// text (escapes included) once its adjacent pieces are joined.
TEST(ShaderCompilerLayer, DefinesOfLongStringsCompileWhole)
{
	auto create = reinterpret_cast<DxcCreateInstance2Proc>(
		platform::GetModuleProc(platform::LoadSystemModule("dxcompiler.dll"), "DxcCreateInstance2"));
	ASSERT_NE(create, nullptr);
	std::string text = "RootFlags(ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT)";
	// The register number varies from piece to piece, and the text grows until it is at least 5000
	// characters long.
	while (text.size() < 5000)
		text += ", DescriptorTable(SRV(t" + std::to_string(text.size() % 97) + "), visibility=SHADER_VISIBILITY_PIXEL)";
	// An escaped backslash and quote where a piece would end; the macro's use
	// reads them unescaped.
	std::string written = text;
	// Both insertions use position 998 while the two strings are still alike there. The define
	// gets four characters, two escape pairs, where the expected text gets the two that they mean.
	written.insert(998, R"(\\\")");
	text.insert(998, R"(\")");
	// The quotes around the text make the macro expand to a string literal, which the root
	// signature attribute needs.
	const std::u16string define = u"-DRS=\"" + std::u16string(written.begin(), written.end()) + u"\"";
	const char source[] = "[RootSignature(RS)]\nfloat4 main() : SV_Target { return 1; }\nRS\n";
	for (const bool preprocess : {false, true}) {
		std::vector<const char16_t*> arguments = {u"-E", u"main", u"-T", u"ps_6_0", define.c_str()};
		if (preprocess)
			arguments.push_back(u"-P");
		IDxcCompiler3* compiler = nullptr;
		ASSERT_EQ(create(nullptr, CLSID::DxcCompiler, IID::IDxcCompiler3, reinterpret_cast<void**>(&compiler)), S_OK);
		// The compiled source ends before the macro's bare use.
		const DxcBuffer buffer{source, preprocess ? sizeof source - 1 : sizeof source - 4, 0};
		IDxcResult* result = nullptr;
		ASSERT_EQ(compiler->Compile(&buffer, arguments.data(), UINT(arguments.size()), nullptr, IID::IDxcResult,
									reinterpret_cast<void**>(&result)),
				  S_OK);
		HRESULT status = E_FAIL;
		result->GetStatus(&status);
		IDxcBlobUtf8* errors = nullptr;
		ASSERT_EQ(result->GetOutput(DXC_OUT_ERRORS, IID::IDxcBlobUtf8, reinterpret_cast<void**>(&errors), nullptr), S_OK);
		EXPECT_EQ(status, S_OK) << errors->GetStringPointer();
		errors->Release();
		IDxcBlobUtf8* output = nullptr;
		if (preprocess &&
			SUCCEEDED(result->GetOutput(DXC_OUT_HLSL, IID::IDxcBlobUtf8, reinterpret_cast<void**>(&output), nullptr))) {
			// Keeps what follows the last closing brace, which is the bare use of the macro. This
			// works because the root signature text has no braces of its own.
			std::string joined = output->GetStringPointer();
			joined = joined.substr(joined.rfind('}') + 1);
			// The long string comes out as neighbouring literals. Removing the quote, space and
			// quote between two of them joins the pieces, and the search starts again until no
			// seam is left.
			for (size_t at; (at = joined.find("\" \"")) != std::string::npos;)
				joined.erase(at, 3);
			EXPECT_NE(joined.find('"' + text + '"'), std::string::npos);
			output->Release();
		}
		result->Release();
		compiler->Release();
	}
}

// --- Programs and their 'shpr' stream ---------------------------------------------

std::vector<ProgramDescription>* s_built = nullptr;

// Stands in for the pipeline builder and records what it is given. The stage blobs are not copied,
// and it returns true so that a compile or a load goes on as if the pipeline had been built.
bool KeepDescription(D3D12ShaderProgram&, const ProgramDescription& desc, const RenderStateKey&)
{
	if (s_built) {
		ProgramDescription& copy = s_built->emplace_back();
		copy.types = desc.types;
		copy.bindings = desc.bindings;
		copy.renderStatePairs = desc.renderStatePairs;
	}
	return true;
}

// Installs the recording builder for one test. The list is a member, so it starts empty for each
// test.
class ShaderProgramFile : public ShaderCompiler {
protected:
	void SetUp() override
	{
		ShaderCompiler::SetUp();
		// The list is set before the builder is installed and cleared after the builder is
		// removed, so the builder does not run without a place to record.
		s_built = &m_built;
		SetPipelineStateBuilder(KeepDescription);
	}
	void TearDown() override
	{
		SetPipelineStateBuilder(nullptr);
		s_built = nullptr;
		ShaderCompiler::TearDown();
	}

	std::vector<ProgramDescription> m_built;
};

TEST_F(ShaderProgramFile, CompiledBlobStoresAndLoadsEqual)
{
	const std::string source = Source("cbuffer Frame { float4 tint; uint3 cell; };\nTexture2D image;\nSamplerState smp;\n"
									  "float4 VertexShaderMain(float3 p : POSITION) : SV_Position { return float4(p, 1) * tint; }\n"
									  "float4 PixelShaderMain(float4 p : SV_Position) : SV_Target { return image.Sample(smp, p.xy) * tint + cell.x; }\n");
	WriteFile("Shaders/program.fx", source);
	D3D12ShaderProgram program(ShaderModelHLSL6_0);
	ProgramKey key;
	key.name = MOR::StrID("program.fx");
	void* blob = nullptr;
	uint32_t size = 0;
	ASSERT_TRUE(program.Compile(&blob, &size, key, NoStateKey()));
	// The bytes are copied out first, because the blob is freed on the next line.
	const std::string stored(static_cast<const char*>(blob), size);
	MOR::GetStdAllocator()->Free(blob);
	ASSERT_GE(stored.size(), 8u);
	// The tag 'shpr' is a 32-bit number stored low byte first, so its letters appear reversed. The
	// version follows in the same order: 4, then 0.
	EXPECT_EQ(stored.substr(0, 4), "rphs");
	EXPECT_EQ(stored[4], 4);
	EXPECT_EQ(stored[5], 0);

	// The stream written again from what it holds is the same stream.
	MOR::RCPtr<MOR::IBlock> block = new MOR::CMemBlock();
	block->SetSize(stored.size());
	block->Write(0, stored.data(), stored.size());
	D3D12ShaderProgram loaded(ShaderModelHLSL6_0);
	ASSERT_TRUE(loaded.Load(block, key, NoStateKey()));
	EXPECT_EQ(loaded.types, program.types);
	EXPECT_EQ(loaded.bindings, program.bindings);
	// The builder ran twice, once for the compile and once for the load.
	ASSERT_EQ(m_built.size(), 2u);
	EXPECT_EQ(m_built[0].renderStatePairs.size(), 1u);
	EXPECT_EQ(loaded.bindings.size(), 3u);
	EXPECT_EQ(D3D12ShaderProgram::FindConstant(&loaded, "cell").kind, kTypeUint);
	// tint fills bytes 0 to 15, so cell starts at 16.
	EXPECT_EQ(D3D12ShaderProgram::FindConstant(&loaded, "cell").offset, 16u);

	MOR::RCPtr<MOR::PersistReadStream> in;
	ASSERT_EQ(MOR::OpenPersistRead(in, block, kProgramStreamTag, MOR::kPersistDefaultPage, 0), nullptr);
	ProgramDescription desc;
	ASSERT_EQ(ReadProgramDescription(*in, desc), nullptr);
	MOR::RCPtr<MOR::CMemBlock> again = new MOR::CMemBlock();
	MOR::RCPtr<MOR::PersistWriteStream> out;
	ASSERT_EQ(MOR::OpenPersistWrite(out, again, kProgramStreamTag, kProgramStreamVersion, MOR::kPersistDefaultPage, 0), nullptr);
	ASSERT_EQ(WriteProgramDescription(*out, desc), nullptr);
	// Finish has to come before the bytes are compared, so that the written stream is complete.
	ASSERT_EQ(out->Finish(), nullptr);
	EXPECT_EQ(test::Content(again), stored);
}

TEST_F(ShaderProgramFile, DamagedStreamsFailToLoad)
{
	ShaderCompileRequest request;
	ASSERT_TRUE(Compile(request, Source(kCompute)));
	const std::string stored(static_cast<const char*>(request.output), request.outputSize);
	std::string version3 = stored;
	version3[4] = 3;
	std::string otherTag = stored;
	otherTag[0] = 'x';
	// Type 1 ("bool", after the header, the count and type 0) made its own element.
	ASSERT_EQ(stored.substr(51, 4), "bool");
	// The name ends at 51 + 4 = 55, where the type's element index begins. These two checks stop
	// the test if the layout moves, rather than letting it damage some other byte.
	ASSERT_EQ(stored[55], 0);
	std::string loop = stored;
	loop[55] = 1;
	// The cases reach different points of the load: the header checks, the type table, and the end
	// of the data, where a single missing byte must be enough to refuse the stream.
	const struct {
		const char* name;
		std::string bytes;
	} cases[] = {
		{"version 3", version3}, {"other tag", otherTag}, {"type refers to itself", loop}, {"header only", stored.substr(0, 8)},
		{"truncated", stored.substr(0, stored.size() - 1)}, {"empty", ""},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		MOR::RCPtr<MOR::IBlock> block = new MOR::CMemBlock();
		block->SetSize(c.bytes.size());
		block->Write(0, c.bytes.data(), c.bytes.size());
		D3D12ShaderProgram program(ShaderModelHLSL6_0);
		EXPECT_FALSE(program.Load(block, ProgramKey(), NoStateKey()));
	}
	// A damaged stream must be refused before the pipeline is built. The compile at the top adds
	// nothing either, as it goes through the request and not through a program.
	EXPECT_TRUE(m_built.empty());
}

TEST_F(ShaderProgramFile, SourceSizeLimit)
{
	std::string source = Source(kCompute);
	// The two slashes and the line end take three characters, so the filler is the limit less the
	// current size less 3, and the source ends exactly at the limit.
	source += "//" + std::string(kMaxShaderSourceSize - source.size() - 3, 'x') + "\n";
	ASSERT_EQ(source.size(), kMaxShaderSourceSize);
	WriteFile("Shaders/limit.fx", source);
	// One more space puts this file a single byte over, so the pair shows that the limit itself is
	// still allowed.
	WriteFile("Shaders/over.fx", source + " ");

	D3D12ShaderProgram program(ShaderModelHLSL6_0);
	ProgramKey key;
	key.name = MOR::StrID("limit.fx");
	// Null output pointers are accepted when the caller does not want the stored stream.
	EXPECT_TRUE(program.Compile(nullptr, nullptr, key, NoStateKey()));
	EXPECT_EQ(program.topology, 0u);
	EXPECT_EQ(program.GetPrimitiveTopology(), -1);

	char* text = nullptr;
	uint32_t size = 0;
	testing::internal::CaptureStderr();
	// The reader returns its error as text. For a file that is too large it also names the path on
	// stderr and leaves the text pointer null.
	EXPECT_STREQ(ReadShaderSource("over.fx", &text, &size), "File too large");
	EXPECT_NE(testing::internal::GetCapturedStderr().find("Shaders/over.fx"), std::string::npos);
	EXPECT_EQ(text, nullptr);
	EXPECT_STREQ(ReadShaderSource("absent.fx", &text, &size), "File Not Found");
	key.name = MOR::StrID("over.fx");
	// The same program object compiled the file at the limit just before, so this also shows that
	// an earlier success does not hide the failure.
	EXPECT_FALSE(program.Compile(nullptr, nullptr, key, NoStateKey()));
}

} // namespace
