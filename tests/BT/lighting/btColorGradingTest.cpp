// Colour grading on the null GPU: the program variants, the script names,
// and which pass each frame records into the LUT as requests come and go.
#include "BT/lighting/btColorGrading.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BT/frame/btExecDelayed.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/lighting/btEnginePostproc.h"
#include "BT/resources/reTexture.h"
#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderRegistry.h"
#include "MOR/core/appConfig.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/images/crImageDDS.h"
#include "tests/BT/frame/frameDeviceTestSupport.h"
#include "tests/BT/shaders/shaderCompileTestSupport.h"
#include "tests/MOR/fs/fsTestSupport.h"
#include "tests/VEX/script/scriptLibTestSupport.h"

namespace {

using namespace BT;

// Builds the key that the engine would use for one mode, colour space and gamma, so that the tests
// can describe and compile a variant without a ColorGrading object. ColorGradingVariant packs the
// three numbers into the flags; the low two bits are the mode, which Frame reads back from
// recorded programs.
ProgramKey CgKey(uint32_t mode, int64_t space, int64_t gamma)
{
	ProgramKey key;
	ColorGradingVariant(mode, space, gamma, key.flags);
	key.defines = ColorGradingDefines();
	key.name = MOR::StrID(kColorGradingShader);
	return key;
}

TEST(ColorGradingShader, VariantsNameTheirModeSpaceAndGammaAndCompile)
{
	// The providers fill the registry, so they run before the lookup.
	RunShaderSetProviders(GetShaderRegistry());
	EXPECT_EQ(GetShaderRegistry().Find(MOR::StrID(kColorGradingShader)), ColorGradingDefines());
	// Space 0 and gamma 0 add no define of their own: space 0 with gamma 2 gives only COLOR_GAMMA
	// 2, and zeros in both leave just the mode name.
	const struct {
		uint32_t mode;
		int64_t space, gamma;
		const char* description;
	} cases[] = {
		{ColorGradingUpdate, 0, 0, "ColorGrading.fx|UPDATE"},
		{ColorGradingProcess, 0, 2, "ColorGrading.fx|PROCESS|COLOR_GAMMA 2"},
		{ColorGradingGenerateIdentity, 3, 0, "ColorGrading.fx|GENERATE_IDENTITY|COLOR_SPACE 3"},
		{ColorGradingExportToneMapping, 1, 4, "ColorGrading.fx|EXPORT_TONE_MAPPING|COLOR_SPACE 1|COLOR_GAMMA 4"},
	};
	for (const auto& c : cases)
		EXPECT_EQ(GetShaderDescription(CgKey(c.mode, c.space, c.gamma)), c.description);

	test::RegisterMiscRootSignatures();
	const std::string source = test::ReadContentShader(kColorGradingShader);
	ASSERT_FALSE(source.empty());
	// CompileShaderVariant returns the error text, so an empty string means that the variant
	// compiled. The mode is streamed to tell which one failed.
	for (uint32_t mode = 0; mode < 4; ++mode)
		EXPECT_EQ(test::CompileShaderVariant(kColorGradingShader, source, CgKey(mode, 0, 0).flags, ColorGradingDefines()),
				  "")
			<< mode;
	// Every colour space and transfer function through the tone-mapping pass,
	// which converts them all.
	for (int64_t space = 1; space < ColorSpaceCount; ++space)
		EXPECT_EQ(test::CompileShaderVariant(kColorGradingShader, source, CgKey(3, space, 0).flags,
											 ColorGradingDefines()),
				  "")
			<< "space " << space;
	// Both loops start at 1, because mode 3 with space 0 and gamma 0 was already compiled in the
	// loop over the modes.
	for (int64_t gamma = 1; gamma < ColorGammaCount; ++gamma)
		EXPECT_EQ(test::CompileShaderVariant(kColorGradingShader, source, CgKey(3, 0, gamma).flags,
											 ColorGradingDefines()),
				  "")
			<< "gamma " << gamma;
}

class ColorGradingScripts : public test::ScriptLibTest {
protected:
	ColorGradingScripts() { RegisterColorGradingLua(L); }
};

TEST_F(ColorGradingScripts, NamesAndConstants)
{
	// Each case pairs a script with the error it has to report, empty for none. An id out of range
	// returns no value at all: select('#') counts 0, where a returned nil would count 1.
	RunCases({
		{"check(GetColorSpaceName(3) == 'AdobeRGB') check(GetColorGammaName(1) == 'ST.2084/PQ') "
		 "check(GetColorGammaName(4) == 'S-Log3') check(const.ColorGammaHLG == 2) "
		 "check(const.ColorSpaceCount == 4) check(const.ColorGammaCount == 5)",
		 ""},
		{"check(select('#', GetColorSpaceName(4)) == 0) check(select('#', GetColorGammaName(-1)) == 0)", ""},
		{"check(select('#', GetColorSpaceName()) == 0)", "BT::l_GetColorSpaceName: Invalid Number of Arguments"},
		{"check(select('#', GetColorGammaName('x')) == 0)", "BT::l_GetColorGammaName: Expected number"},
	});
}

// Refused imports and exports queue nothing for the next frame.
TEST_F(ColorGradingScripts, ImportAndExportRefuseBadArguments)
{
	// The delayed calls are shared by the whole process. Dropping leftovers first means that the
	// last check sees what these scripts queued and nothing older.
	DropExecDelayed();
	RunCases({
		{"ExportToneMappingLUT(32)", "BT::l_ExportToneMappingLUT: Invalid Number of Arguments"},
		{"ExportToneMappingLUT('a', 'x.cube')", "BT::l_ExportToneMappingLUT: Expected number"},
		{"ExportToneMappingLUT(32, {})", "BT::l_ExportToneMappingLUT: Expected string"},
		{"ExportToneMappingLUT(32, '../x.cube')", "BT::l_ExportToneMappingLUT: Invalid File Name"},
		{"ExportToneMappingLUT(0, 'x.cube')", "BT::l_ExportToneMappingLUT: Invalid LUT Size"},
		{"ImportColorGradingLUT(16, 'x.cube')", "BT::l_ImportColorGradingLUT: Invalid Number of Arguments"},
		{"ImportColorGradingLUT(16, 'x.cube', 3, 4)", "BT::l_ImportColorGradingLUT: Invalid Number of Arguments"},
		{"ImportColorGradingLUT(16, '/etc/x.cube', 'a.dds')", "BT::l_ImportColorGradingLUT: Invalid File Name"},
		{"ImportColorGradingLUT(1000, 'x.cube', 'a.dds')", "BT::l_ImportColorGradingLUT: Invalid LUT Size"},
	});
	EXPECT_FALSE(ExecDelayedPending());
}

// Notes the programs in the order passes set them.
struct CgProgramLog final : IProgramResolver {
	// Each handle gets the same default fields, so passes can be recorded without a compiled
	// program. The log keeps one handle per program set, and Frame matches handle i with compute
	// pass i.
	const TPipelineFields* ResolveProgram(ProgramHandle* handle, uint64_t) override
	{
		m_handles.push_back(handle);
		return &m_fields;
	}
	TPipelineFields m_fields;
	std::vector<ProgramHandle*> m_handles;
};

// A 4³ LUT on the null device, with LUT textures on disk: "A" and "B" of the
// table's own size and format, "Flat" a plain 2D texture.
class ColorGradingTest : public test::FrameDeviceTest {
protected:
	void SetUp() override
	{
		FrameDeviceTest::SetUp();
		if (HasFatalFailure())
			return;
		// The factory returns null: the cache can hold entries for requested programs while
		// nothing is compiled.
		m_cache = std::make_unique<ShaderCache>([]() -> ShaderProgram* { return nullptr; });
		m_device->SetShaderCache(m_cache.get());
		m_graph->m_programResolver = &m_programs;
		FS::UnmountAll();
		// Mounted for writing, so that PutLut can save its textures into the temporary folder and
		// the resource manager can load them from the same paths.
		ASSERT_EQ(FS::Mount("", FS::mfWrite, "luts", new FS::CWinFS(m_root.Path().c_str())), nullptr);
		// The manager is a process-wide pointer. The previous one is kept here and put back in
		// TearDown, as is the texture loader.
		m_manager = std::make_unique<MOR::ResourceManager>();
		m_previousManager = MOR::g_ResourceManager.exchange(m_manager.get());
		m_previousTextures = g_TextureResourceLoader.load();
		PutLut("Lut/A.dds", 4, 4);
		PutLut("Lut/B.dds", 4, 4);
		PutLut("Lut/Flat.dds", 1, 2);
		// Init reads the size when it creates the table, so this has to come before Restart.
		m_size.m_value = 4;
		Restart();
	}
	// Users go before what they use: first the recorded passes, the grading object and the held
	// textures, then the manager that loaded them, the mounts, and last the device.
	void TearDown() override
	{
		m_queue.m_items.clear();
		m_grading.reset();
		m_held.clear();
		// The post-process registers outlive this fixture, so the entry is emptied and no longer
		// refers to this test's table.
		PostProcess::SetExternalRegister(MOR::StrID("#ColorGradingLUT"), true, false, {});
		m_size.m_value = 64;
		if (TTextureResourceLoader* loader = g_TextureResourceLoader.load())
			loader->OnFrame();
		// The global pointer is switched back before the manager is destroyed, so it does not
		// point to a dead object in between.
		MOR::g_ResourceManager.store(m_previousManager);
		m_manager.reset();
		g_TextureResourceLoader.store(m_previousTextures);
		FS::UnmountAll();
		// The device is missing when the base SetUp failed. Otherwise it must let go of the cache
		// before the cache is destroyed.
		if (m_device)
			m_device->SetShaderCache(nullptr);
		m_cache.reset();
		FrameDeviceTest::TearDown();
	}

	// A new object has no memory of earlier requests or of the last value written. The identity
	// pass that Init records stays in m_queue until Frame clears it.
	void Restart()
	{
		m_grading = std::make_unique<ColorGrading>();
		m_grading->Init(m_queue);
	}
	// A volume of depth slices of 2 x 2 ... size x size texels (depth 1: 2D).
	void PutLut(const std::string& path, uint32_t depth, uint32_t size)
	{
		// Both formats used here take 4 bytes per texel. A and B need 4 x 4 x 4 bytes in each of 4
		// slices, 256 in all; the contents stay zero, since the tests look at passes and not at
		// colours.
		std::vector<uint8_t> texels(size_t(size) * size * 4 * depth);
		MOR::TImageHeader header;
		header.m_width = header.m_height = size;
		header.m_depth = depth;
		// Volumes get the table's own format, so they can be copied into it. The flat texture
		// differs in shape and format, which leads to the process pass instead.
		header.m_format = depth > 1 ? MOR::fmt_unorm_r10g10b10a2 : MOR::fmt_unorm8_c4;
		header.m_levels = 1;
		std::vector<MOR::TImageLevel> levels;
		// Each slice has its own entry pointing into the shared buffer. At size 4, slice 2 starts
		// at byte 128 and its rows are 16 bytes apart.
		for (uint32_t z = 0; z < depth; ++z)
			levels.push_back({texels.data() + size_t(z) * size * size * 4, size * 4});
		std::filesystem::create_directories(m_root / "Lut");
		ASSERT_EQ(MOR::SaveImageDDS(path.c_str(), header, levels.data()), nullptr) << path;
		// Loaded now and held, so that requests find it loaded.
		m_held.push_back(MOR::TResourceReference<>::FromId(m_manager->GetResourceID(path.c_str())));
		ASSERT_NE(m_held.back().Get(), nullptr) << path;
	}
	MOR::HResourceID Id(const char* name)
	{
		return m_manager->GetResourceID((std::string("Lut/") + name + ".dds").c_str());
	}
	// A missing resource or one of another type makes the cast give null, and the result is then
	// an empty reference.
	MOR::RCPtr<GFXResource> GpuTexture(const char* name)
	{
		const auto* texture = dynamic_cast<const TTexture*>(MOR::TResourceReference<>::FromId(Id(name)).Get());
		return texture ? texture->GetGPUTexture() : MOR::RCPtr<GFXResource>();
	}

	// What one frame wrote into the LUT: "" for nothing, "copy A", "process
	// Flat" or "update 0.70".
	std::string Frame(const char* lut, int32_t serial, int32_t start, int32_t duration, int32_t now)
	{
		// Both logs are emptied together, since the handles are matched to the compute passes by
		// position.
		m_queue.m_items.clear();
		m_programs.m_handles.clear();
		// A null name becomes id 0, a request without a table.
		m_grading->Update(m_queue, {lut ? Id(lut) : 0, serial, start, duration, now});
		std::string written;
		for (const QueueItem& item : m_queue.m_items) {
			const auto* pass = std::get_if<MOR::RCPtr<TRenderPass>>(&item);
			if (!pass || (*pass)->GetKind() != PassKindMemCopy)
				continue;
			// Constant uploads copy through the queue's staging buffers too.
			const auto* copy = static_cast<const TMemCopyPass*>(pass->get());
			if (copy->m_destination.m_resource == m_grading->m_lut)
				written += "copy " + Name(copy->m_source.m_resource);
		}
		const std::vector<D3D12ComputePass*> passes = ComputePasses();
		for (size_t i = 0; i < passes.size(); ++i) {
			const uint64_t mode = m_programs.m_handles.at(i)->key.flags[0] & 3;
			if (mode == ColorGradingProcess) {
				written += "process";
			} else if (mode == ColorGradingUpdate) {
				std::vector<uint32_t> groups;
				std::vector<uint8_t> constants;
				DispatchShape(*passes[i], groups, constants);
				// The blend factor is the first float of the constants. Without constants the text
				// would read "update -1.00", which no case expects.
				float t = -1;
				if (constants.size() >= 4)
					std::memcpy(&t, constants.data(), 4);
				char text[32];
				snprintf(text, sizeof text, "update %.2f", t);
				written += text;
			}
		}
		return written;
	}
	// Compares GPU resources by identity, which works because m_held keeps the three textures
	// loaded.
	std::string Name(const MOR::RCPtr<GFXResource>& texture)
	{
		for (const char* name : {"A", "B", "Flat"})
			if (texture == GpuTexture(name))
				return name;
		return "?";
	}

	test::TempFolder m_root;
	std::unique_ptr<ShaderCache> m_cache;
	CgProgramLog m_programs;
	std::unique_ptr<MOR::ResourceManager> m_manager;
	MOR::ResourceManager* m_previousManager = nullptr;
	TTextureResourceLoader* m_previousTextures = nullptr;
	std::vector<MOR::TResourceReference<>> m_held;
	// The variable is global and outlives the fixture, so TearDown sets it back to 64.
	VEX::LuaInt& m_size = *static_cast<VEX::LuaInt*>(VEX::FindLuaVar("bt.ColorGradingLUTSize"));
	std::unique_ptr<ColorGrading> m_grading;
};

TEST_F(ColorGradingTest, InitMakesTheIdentityTable)
{
	ASSERT_NE(m_grading->m_lut, nullptr);
	const GFXResourceDesc& desc = m_grading->m_lut->m_desc;
	EXPECT_EQ(desc.m_kind, uint32_t(kResourceTexture3D));
	EXPECT_EQ(desc.m_format, MOR::fmt_unorm_r10g10b10a2);
	EXPECT_EQ(desc.m_flags & ~uint32_t(GFXResourceFlagPersistent), 0x30u);
	EXPECT_EQ(desc.m_extent[2], 4u);
	for (uint32_t mode = 0; mode < 4; ++mode)
		ASSERT_NE(m_grading->m_programs[mode], nullptr);
	// SetUp's Init has already recorded its pass, so a second object is started with empty logs to
	// count exactly one identity pass.
	ColorGrading fresh;
	m_queue.m_items.clear();
	m_programs.m_handles.clear();
	fresh.Init(m_queue);
	ASSERT_EQ(ComputePasses().size(), 1u);
	EXPECT_EQ(m_programs.m_handles.at(0)->key.flags[0] & 3, uint64_t(ColorGradingGenerateIdentity));
	// The engine makes its one object with the post-process objects.
	g_FrameFeatures.m_createPostProcessObjects(m_queue);
	EXPECT_NE(GetColorGrading(), nullptr);
	g_FrameFeatures.m_releasePostProcess();
	EXPECT_EQ(GetColorGrading(), nullptr);
}

TEST_F(ColorGradingTest, RequestsCrossFadeAndRestartFromTheNearerTable)
{
	struct Step {
		const char* lut;
		int32_t serial, start, duration, now;
		const char* written;
	};
	// Progress is (now - start) / duration. With start 1000 and duration 1000, now 1000 is 0 and
	// copies the older table, 1700 blends at 0.70, and 2500 is past the end and copies the new
	// one. In the next two cases, request 3 arrives at its own start time, so the copy shows which
	// table it starts from: B after 0.70, A after 0.30.
	const struct {
		const char* name;
		std::vector<Step> steps;
	} cases[] = {
		{"the first request copies at once",
		 {{"A", 1, 0, 1000, 0, "copy A"}, {"A", 1, 0, 1000, 500, ""}}},
		{"a transition blends only while its value changes",
		 {{"A", 1, 0, 0, 0, "copy A"},
		  {"B", 2, 1000, 1000, 1000, "copy A"},
		  {"B", 2, 1000, 1000, 1700, "update 0.70"},
		  {"B", 2, 1000, 1000, 1700, ""},
		  {"B", 2, 1000, 1000, 2500, "copy B"}}},
		{"a new request past half starts from the table blended to",
		 {{"A", 1, 0, 0, 0, "copy A"}, {"B", 2, 0, 1000, 700, "update 0.70"}, {"A", 3, 700, 1000, 700, "copy B"}}},
		{"a new request before half starts from the older table",
		 {{"A", 1, 0, 0, 0, "copy A"}, {"B", 2, 0, 1000, 300, "update 0.30"}, {"Flat", 3, 300, 1000, 300, "copy A"}}},
		{"a table of another size is resampled", {{"Flat", 1, 0, 0, 0, "process"}}},
		{"no table leaves the last one", {{"A", 1, 0, 0, 0, "copy A"}, {nullptr, 2, 0, 0, 0, ""}}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		// Each case begins with a new object; otherwise the serial and the value of the previous
		// case could suppress or change the first write.
		Restart();
		for (size_t i = 0; i < c.steps.size(); ++i) {
			const Step& s = c.steps[i];
			EXPECT_EQ(Frame(s.lut, s.serial, s.start, s.duration, s.now), s.written) << "step " << i;
		}
	}

	// A reloaded texture forces the next frame to write the table again.
	Restart();
	EXPECT_EQ(Frame("A", 1, 0, 0, 0), "copy A");
	EXPECT_EQ(Frame("A", 1, 0, 0, 0), "");
	// The reloaded entry is B while A is in use, so the rewrite does not depend on which of the
	// two was reloaded.
	m_grading->OnResourceReloaded(*m_manager->GetEntry(Id("B"), false));
	EXPECT_EQ(Frame("A", 1, 0, 0, 0), "copy A");
}

} // namespace
