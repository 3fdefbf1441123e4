/*
 * Checks how a temporal upscaler is chosen, what scripts can ask about it, and which passes a
 * frame records. Type registrations run through a helper object, since the vendor types are looked
 * up by name. The frame tests give a do-nothing upscaler a 320 x 180 input and a 640 x 360 output,
 * call Execute or RunUpscaleDebugPass, and read the result back from the queue. A resolver that
 * logs program handles tells which debug shader variant each compute pass asked for. The upscale
 * and debug settings are global, so the fixtures restore them.
 */
#include "BT/lighting/btTemporalUpscaler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderRegistry.h"
#include "MOR/core/appRegistry.h"
#include "MOR/streams/crTypeInfo.h"
#include "tests/BT/frame/frameDeviceTestSupport.h"
#include "tests/BT/shaders/shaderCompileTestSupport.h"
#include "tests/VEX/script/scriptLibTestSupport.h"

namespace {

// The upscaler types' registrations, as the pre-main list runs them; their
// attribute values end with the test, as the engine ends them after main.
struct UpscalerTypesForTest {
	// Runs just the four named callbacks and leaves the rest of the list alone. Several tests make
	// such an object, so the same callbacks run more than once in a process.
	UpscalerTypesForTest()
	{
		const VEX::CallbackList<VEX::VoidCallback>& list = VEX::PreMainCallbacks;
		for (int32_t i = 0; i < list.m_count; ++i)
			for (const char* name : {"btTemporal", "btDlss", "btFsr2", "btXess"})
				if (strcmp(list.m_names[i], name) == 0)
					list.m_callbacks[i]();
	}
	~UpscalerTypesForTest()
	{
		for (const char* name : {"dlss", "fsr2", "xess"})
			if (MOR::TypeInfo* type = MOR::FindType(name)) {
				// Each value is cleared before the list that holds it is emptied. The list is then
				// empty when the next object runs the callbacks again.
				for (MOR::TypeAttribute& attribute : type->m_attributes)
					attribute.m_value.Clear();
				type->m_attributes.clear();
			}
	}
};

TEST(UpscaleDebugShader, EveryModeCompiles)
{
	// The providers have to run first: they fill the registry that the next line searches by the
	// shader's name.
	BT::RunShaderSetProviders(BT::GetShaderRegistry());
	EXPECT_EQ(BT::GetShaderRegistry().Find(MOR::StrID(BT::kUpscaleDebugShader)), BT::UpscaleDebugDefines());
	test::RegisterMiscRootSignatures();
	const std::string source = test::ReadContentShader(BT::kUpscaleDebugShader);
	ASSERT_FALSE(source.empty());
	// The mode is the first of the two flag words that pick a variant, the same word the frame
	// tests read back as key.flags[0]. An empty string from the compile means no error.
	for (uint64_t mode = 0; mode < 4; ++mode)
		EXPECT_EQ(test::CompileShaderVariant(BT::kUpscaleDebugShader, source, {mode, 0}, BT::UpscaleDebugDefines()), "")
			<< mode;
}

TEST(TemporalUpscalerTypes, TheVendorUpscalersAreRegisteredButNeverSupported)
{
	const UpscalerTypesForTest types;
	for (const char* name : {"dlss", "fsr2", "xess"}) {
		const MOR::TypeInfo* type = MOR::FindType(name);
		ASSERT_NE(type, nullptr) << name;
		EXPECT_TRUE(MOR::AnyType::IsKindOf(type, MOR::TypeOf<BT::TemporalUpscaler>())) << name;
		EXPECT_FALSE(BT::IsTemporalUpscalerSupported(type)) << name;
		// Naming a registered type is not enough: selection also gives null when the type is
		// unsupported.
		BT::ResolutionUpscale.m_value = name;
		EXPECT_EQ(BT::SelectTemporalUpscaler(), nullptr) << name;
		// The factory still makes one; it goes without having done anything.
		std::unique_ptr<BT::TemporalUpscaler> made(BT::CreateTemporalUpscaler(type));
		ASSERT_NE(made, nullptr) << name;
		// The reset starts as pending, and the render width stays 0 because no context has been
		// created.
		EXPECT_EQ(made->m_reset.load(), 1);
		EXPECT_EQ(made->m_renderWidth, 0);
	}
	// A setting that names no registered type must also select nothing. This leaves the setting at
	// the value the script fixture restores too.
	BT::ResolutionUpscale.m_value = "fsr";
	EXPECT_EQ(MOR::FindType("fsr"), nullptr);
	EXPECT_EQ(BT::SelectTemporalUpscaler(), nullptr);
}

class TemporalScriptTest : public test::ScriptLibTest {
protected:
	TemporalScriptTest() { BT::RegisterTemporalLua(L); }
	~TemporalScriptTest() override { BT::ResolutionUpscale.m_value = "fsr"; }

	// As a member it is built before the constructor body, so the types exist when
	// RegisterTemporalLua runs. It is destroyed after the destructor body.
	const UpscalerTypesForTest m_types;
};

TEST_F(TemporalScriptTest, TheFunctionsAnswerWithoutAnyUpscalerAvailable)
{
	// Each case pairs a script with the report it must cause; an empty report means it runs
	// without one. These settings name registered types, yet the answer is 'none' because none is
	// supported.
	for (const char* name : {"fsr2", "dlss", "xess"}) {
		BT::ResolutionUpscale.m_value = name;
		RunCases({{"check(bt.TemporalGetType() == 'none')", ""}});
	}
	// The name test is about the kind of upscaler and not its support, so 'dlss' is true here.
	// Counting with select('#') tells no result at all (0) from a returned nil (1).
	RunCases({
		{"check(bt.IsTemporalResolutionUpscale('dlss') == true and bt.IsTemporalResolutionUpscale('fsr') == false)", ""},
		// The support tests need the device: no value before it exists.
		{"check(select('#', bt.TemporalIsTypeSupported('dlss')) == 0)", ""},
		{"bt.TemporalIsTypeSupported({})", "BT::l_TemporalIsTypeSupported: Expected string"},
		{"bt.TemporalIsTypeSupported()", "BT::l_TemporalIsTypeSupported: Invalid Number of Arguments"},
		{"bt.TemporalIsTypeSupported('dlss', 1)", "BT::l_TemporalIsTypeSupported: Invalid Number of Arguments"},
		{"check(select('#', bt.IsTemporalResolutionUpscale(1)) == 0)",
		 "BT::l_IsTemporalResolutionUpscale: Expected string"},
		{"bt.TemporalReset()", ""},
	});
}

// An upscaler of the frame tests: the base context, nothing dispatched.
class DebugViewUpscaler final : public BT::TemporalUpscaler {
public:
	void Dispatch(BT::TSubmissionRecorder*, const uint8_t*, const BT::TemporalDispatchParams&) override {}
};

// Notes the programs passes set.
struct TemporalProgramLog final : BT::IProgramResolver {
	// Handles are kept in the order they are resolved, which Frame relies on to match them to
	// compute passes. The same blank pipeline fields serve every handle, and the returned pointer
	// lives as long as this log.
	const BT::TPipelineFields* ResolveProgram(BT::ProgramHandle* handle, uint64_t) override
	{
		m_handles.push_back(handle);
		return &m_fields;
	}
	BT::TPipelineFields m_fields;
	std::vector<BT::ProgramHandle*> m_handles;
};

class TemporalFrameTest : public test::FrameDeviceTest {
protected:
	void SetUp() override
	{
		FrameDeviceTest::SetUp();
		if (HasFatalFailure())
			return;
		// The factory returns null, so the cache works without any real shader program behind it.
		m_cache = std::make_unique<BT::ShaderCache>([]() -> BT::ShaderProgram* { return nullptr; });
		m_device->SetShaderCache(m_cache.get());
		m_graph->m_programResolver = &m_programs;
		m_engine->m_renderWidth = 320;
		m_engine->m_renderHeight = 180;
		m_upscaler.CreateContext(320, 180, 640, 360);
		// The motion vectors and the reactive mask have the render size, 320 x 180, and not the
		// output size.
		m_upscaler.m_motionVectors = BT::CreateUpscalerTexture(MOR::fmt_float16_c2, 320, 180);
		m_upscaler.m_reactiveMask = BT::CreateUpscalerTexture(MOR::fmt_unorm8_c1, 320, 180);
		m_colour = Texture(MOR::fmt_float16_c4, BT::GFXResourceFlagUsageRTV, 320, 180);
	}
	void TearDown() override
	{
		// The order matters: the upscaler's textures, the colour target and the queued passes go
		// while the device still exists. The graph and the device hold plain pointers to the log
		// and the cache, so these are set to null before the cache is freed.
		m_upscaler.DestroyContext();
		m_colour.reset();
		BT::TemporalDebug.m_value = 0;
		BT::TemporalAdjustReactivityScale.m_value = 0.9f;
		m_queue.m_items.clear();
		m_graph->m_programResolver = nullptr;
		m_device->SetShaderCache(nullptr);
		m_cache.reset();
		FrameDeviceTest::TearDown();
	}
	// The frame's passes for the debug setting: the UpscaleDebug variant of
	// each compute pass, then -1 for a copy and -2 for a temporal pass.
	std::vector<int64_t> Frame(int64_t debug, BT::GFXResource* output)
	{
		BT::TemporalDebug.m_value = debug;
		m_queue.m_items.clear();
		// Cleared together with the queue; a handle left from an earlier frame would shift the
		// pairing of handles and compute passes.
		m_programs.m_handles.clear();
		m_upscaler.Execute(m_queue, m_engine->m_mainView->scene.get(), m_colour.get(), m_engine->m_depth.get(), output);
		std::vector<int64_t> passes;
		size_t program = 0;
		for (const BT::QueueItem& item : m_queue.m_items) {
			// A queue item can hold something other than a render pass; those are skipped.
			const auto* pass = std::get_if<MOR::RCPtr<BT::TRenderPass>>(&item);
			if (!pass)
				continue;
			switch ((*pass)->GetKind()) {
			// The n-th compute pass takes the n-th logged handle. With fewer handles than passes,
			// at() throws instead of reading past the end.
			case BT::PassKindCompute: passes.push_back(int64_t(m_programs.m_handles.at(program++)->key.flags[0])); break;
			case BT::PassKindMemCopy:
				// Uploads of constants copy too; only the copy into the output counts.
				if (static_cast<const BT::TMemCopyPass*>(pass->get())->m_destination.m_resource.get() == output)
					passes.push_back(-1);
				break;
			case BT::PassKindTemporal: passes.push_back(-2); break;
			default: break;
			}
		}
		return passes;
	}

	std::unique_ptr<BT::ShaderCache> m_cache;
	TemporalProgramLog m_programs;
	DebugViewUpscaler m_upscaler;
	MOR::RCPtr<BT::GFXResource> m_colour;
};

TEST_F(TemporalFrameTest, DebugViewsReplaceTheUpscaleAndMode5IsMode0Again)
{
	const MOR::RCPtr<BT::GFXResource> writable =
		Texture(MOR::fmt_float16_c4, BT::GFXResourceFlagUsageUAV, 640, 360);
	const MOR::RCPtr<BT::GFXResource> target = Texture(MOR::fmt_float16_c4, BT::GFXResourceFlagUsageRTV, 640, 360);
	EXPECT_EQ(Frame(0, writable.get()), std::vector<int64_t>{-2});
	// The upscale itself uses up the reset, so the next line has to set it again before the debug
	// frames.
	EXPECT_EQ(m_upscaler.m_reset.load(), 0);
	m_upscaler.m_reset.store(1);
	EXPECT_EQ(Frame(1, writable.get()), std::vector<int64_t>{BT::UpscaleDebugMotionVectors});
	EXPECT_EQ(m_upscaler.m_reset.load(), 1) << "a debug frame keeps the reset for the next upscale";
	// Setting 1 shows the first view and setting 5 comes round to it again.
	EXPECT_EQ(Frame(5, writable.get()), std::vector<int64_t>{BT::UpscaleDebugMotionVectors});
	EXPECT_EQ(Frame(2, writable.get()), std::vector<int64_t>{BT::UpscaleDebugReactivity});
	// A target shaders cannot write gets a writable copy first.
	EXPECT_EQ(Frame(3, target.get()), (std::vector<int64_t>{BT::UpscaleDebugTransparency, -1}));

	// The motion vectors: scaled by half the render size over the divisor, around 0.5.
	Frame(1, writable.get());
	std::vector<uint32_t> groups;
	std::vector<uint8_t> bytes;
	DispatchShape(*ComputePasses().at(0), groups, bytes);
	// The dispatch covers the output, 640 x 360, while the width in the constants below is that of
	// the 320-wide source.
	EXPECT_EQ(groups, (std::vector<uint32_t>{640, 360, 1}));
	ASSERT_GE(bytes.size(), 24u);
	// Mirrors the first 24 bytes of the shader's constants, so the order and sizes of the fields
	// must not change.
	struct {
		int32_t width, height;
		float scale[2], offset[2];
	} constants;
	std::memcpy(&constants, bytes.data(), sizeof constants);
	EXPECT_EQ(constants.width, 320);
	// Half of 320 is 160 and half of 180 is 90; a divisor of 10 gives 16 and 9.
	EXPECT_FLOAT_EQ(constants.scale[0], 16.0f);
	EXPECT_FLOAT_EQ(constants.scale[1], 9.0f);
	EXPECT_FLOAT_EQ(constants.offset[0], 0.5f);
	const auto& reads = ComputePasses().at(0)->m_commands.m_shaderResources;
	ASSERT_EQ(reads.size(), 1u);
	EXPECT_EQ(reads[0].m_resource, m_upscaler.m_motionVectors);
}

TEST_F(TemporalFrameTest, TheReactivityAdjustmentStopsAtScaleOne)
{
	m_queue.m_items.clear();
	m_upscaler.RunUpscaleDebugPass(m_queue, m_upscaler.m_reactiveMask.get(), BT::UpscaleDebugAdjustReactivity);
	ASSERT_EQ(ComputePasses().size(), 1u);
	std::vector<uint32_t> groups;
	std::vector<uint8_t> bytes;
	DispatchShape(*ComputePasses()[0], groups, bytes);
	float scale[2];
	// The scale follows width and height, two 4-byte integers, hence the 8 bytes skipped.
	std::memcpy(scale, bytes.data() + 8, sizeof scale);
	EXPECT_FLOAT_EQ(scale[0], 0.9f);
	EXPECT_TRUE(ComputePasses()[0]->m_commands.m_shaderResources.empty()) << "no source in this mode";

	BT::TemporalAdjustReactivityScale.m_value = 1.0f;
	m_queue.m_items.clear();
	m_upscaler.RunUpscaleDebugPass(m_queue, m_upscaler.m_reactiveMask.get(), BT::UpscaleDebugAdjustReactivity);
	// Scaling by 1 would change nothing, so no pass at all may be queued.
	EXPECT_TRUE(m_queue.m_items.empty());
}

} // namespace
