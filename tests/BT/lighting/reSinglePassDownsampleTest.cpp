/*
 * Checks a compute downsampler that builds a chain of mip levels in one dispatch, from its shader
 * variant to the recorded pass. The tests without a fixture turn a format and a reduction into a
 * variant number, follow it into the shader's defines and compile it. The fixture's tests set the
 * device's format capabilities and view limit themselves, then read groups, constants and bound
 * views back from the recorded passes. The counter buffer, the enable setting and the log of
 * Record calls outlive a single test, so SetUp drains the log and TearDown releases the counters
 * and restores the setting.
 */
#include "BT/lighting/reSinglePassDownsample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BT/device/reCommandRecorder-d3d12.h"
#include "BT/device/reResourceViews.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderRegistry.h"
#include "MOR/core/appConfig.h"
#include "tests/BT/frame/frameDeviceTestSupport.h"
#include "tests/BT/shaders/shaderCompileTestSupport.h"

namespace {

using namespace BT;

std::string SpdDescription(uint32_t variant)
{
	ProgramKey key;
	key.flags[0] = variant;
	key.defines = SinglePassDownsampleDefines();
	key.name = MOR::StrID(kSinglePassDownsampleShader);
	return GetShaderDescription(key);
}

TEST(SinglePassDownsampleDefines, TheVariantSelectsFormatComponentsTypeAndReduction)
{
	RunShaderSetProviders(GetShaderRegistry());
	EXPECT_EQ(GetShaderRegistry().Find(MOR::StrID(kSinglePassDownsampleShader)), SinglePassDownsampleDefines());
	// The number holds the format from bit 7 up, the component count minus one in bits 5-6, the
	// type class in bits 3-4 (1 float, 2 unorm, 3 snorm), the reduction in bits 1-2 and sRGB in
	// bit 0. For unorm8_c4 with the minimum that is 39 << 7 and 3 << 5 | 2 << 3 | 2 = 0x72.
	struct Case {
		MOR::EDataFormat format;
		uint32_t reduceBits, variant;
		const char* description;
	} const cases[] = {
		{MOR::fmt_float16_c4, 0, 0x868,
		 "SinglePassDownsample.fx|REDUCE_AVERAGE|PIXEL_FORMAT_FLOAT|PIXEL_FORMAT_COMPONENTS 4|PIXEL_FORMAT float16_c4"},
		{MOR::fmt_unorm8_c4, 2, (39u << 7) | 0x72,
		 "SinglePassDownsample.fx|REDUCE_MIN|PIXEL_FORMAT_UNORM|PIXEL_FORMAT_COMPONENTS 4|PIXEL_FORMAT unorm8_c4"},
		{MOR::fmt_snorm16_c4, 4, (24u << 7) | 0x7C,
		 "SinglePassDownsample.fx|REDUCE_MAX|PIXEL_FORMAT_SNORM|PIXEL_FORMAT_COMPONENTS 4|PIXEL_FORMAT snorm16_c4"},
		// One component defines no count; integers share the float class.
		{MOR::fmt_uint16_c1, 0, (MOR::fmt_uint16_c1 << 7) | 0x8,
		 "SinglePassDownsample.fx|REDUCE_AVERAGE|PIXEL_FORMAT_FLOAT|PIXEL_FORMAT uint16_c1"},
		// A format without the typed-writable mark has no name entry.
		{MOR::fmt_srgb8_c4, 0, (42u << 7) | 0x70,
		 "SinglePassDownsample.fx|REDUCE_AVERAGE|PIXEL_FORMAT_UNORM|PIXEL_FORMAT_COMPONENTS 4"},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(SinglePassDownsampleVariant(c.format, c.reduceBits), c.variant) << c.format;
		EXPECT_EQ(SpdDescription(c.variant), c.description) << c.format;
	}
	// 0x869 is the first case with bit 0 set. A match exactly at the length of the file name puts
	// SRGB ahead of the other defines.
	EXPECT_EQ(SpdDescription(0x869).find("|SRGB|"), std::string("SinglePassDownsample.fx").size());
}

TEST(SinglePassDownsampleDefines, EveryShapeOfVariantCompilesCleanly)
{
	test::RegisterMiscRootSignatures();
	const std::string source = test::ReadContentShader(kSinglePassDownsampleShader);
	ASSERT_FALSE(source.empty());
	// The format names itself only to tell integers apart: one format of each
	// component count, type class and integer kind stands for the others.
	std::map<std::pair<uint32_t, int32_t>, uint32_t> shapes;
	for (uint32_t format = 1; format < MOR::kDataFormatCount; ++format) {
		const MOR::TDataFormatInfo& info = MOR::GetDataFormatInfo(format);
		const bool integer = info.m_kind == MOR::kindUint || info.m_kind == MOR::kindSint;
		// The low seven bits describe a variant without its format number, and emplace keeps the
		// first format of a shape and ignores later ones, which keeps the compiles few. Wide
		// integers are left out because they do not qualify for the downsampler.
		if ((info.m_caps & 1) && !(integer && info.m_channelBits[0] >= 24))
			shapes.emplace(std::make_pair(SinglePassDownsampleVariant(format, 0) & 0x7F, integer ? info.m_kind : 0),
						   format);
	}
	// Guards the loop below, which would pass without compiling anything if the filter let no
	// format through.
	EXPECT_GE(shapes.size(), 10u);
	// Shape 0x68, four components in the float class, is compiled with the reductions 0, 2 and 4,
	// the other shapes with the average alone. An empty string is the result of a compile without
	// errors.
	for (const auto& [shape, format] : shapes)
		for (uint32_t reduceBits = 0; reduceBits <= (shape.first == 0x68 ? 4u : 0u); reduceBits += 2)
			EXPECT_EQ(test::CompileShaderVariant(kSinglePassDownsampleShader, source,
												 {SinglePassDownsampleVariant(format, reduceBits), 0},
												 SinglePassDownsampleDefines()),
					  "");
	// The loop steps the reduction by two and so leaves bit 0 clear; sRGB needs a compile of its
	// own.
	EXPECT_EQ(test::CompileShaderVariant(kSinglePassDownsampleShader, source,
										 {SinglePassDownsampleVariant(MOR::fmt_unorm8_c4, 0) | 1, 0},
										 SinglePassDownsampleDefines()),
			  "")
		<< "the sRGB variant";
}

class SinglePassDownsampleTest : public test::FrameDeviceTest {
protected:
	void SetUp() override
	{
		FrameDeviceTest::SetUp();
		// A failed ASSERT in the base returns from the base's SetUp alone, so without this check
		// the lines below could use a device that was not made. TearDown still runs after such a
		// failure, hence its own test of m_device.
		if (HasFatalFailure())
			return;
		// The callback returns no program: these tests look at recorded commands and need no
		// compiled shader.
		m_cache = std::make_unique<ShaderCache>([]() -> ShaderProgram* { return nullptr; });
		m_device->SetShaderCache(m_cache.get());
		// Every format loads and stores typed unless a case says otherwise.
		std::memset(m_device->m_formatCaps, kFormatTypedUavLoad | kFormatTypedUavStore, sizeof m_device->m_formatCaps);
		// This limit is the number of views a dispatch may bind. 14 covers the counters, the
		// source and twelve levels, so a chain is not split unless a test lowers it.
		m_device->m_limits[5].m_values[2] = 14;
		SinglePassDownsample::TakeRecordCalls();
	}
	void TearDown() override
	{
		m_queue.m_items.clear();
		ReleaseSinglePassDownsampleCounters();
		// The device was given a plain pointer to the cache, so it is detached before the cache is
		// destroyed.
		if (m_device)
			m_device->SetShaderCache(nullptr);
		m_cache.reset();
		m_enable.Set(1);
		FrameDeviceTest::TearDown();
	}

	static GFXResourceDesc Desc(uint32_t kind, MOR::EDataFormat format, uint32_t width, uint32_t height)
	{
		GFXResourceDesc desc;
		desc.Init(kind);
		desc.m_format = format;
		desc.m_extent[0] = width;
		desc.m_extent[1] = height;
		return desc;
	}
	MOR::RCPtr<GFXResource> MipTexture(MOR::EDataFormat format, uint32_t width, uint32_t height, uint32_t mips,
									   uint32_t slices = 1)
	{
		GFXResourceDesc desc = Desc(kResourceTexture2D, format, width, height);
		desc.m_flags = GFXResourceFlagPersistent | GFXResourceFlagUsageUAV | GFXResourceFlagUsageSRV;
		desc.m_extent[2] = slices;
		*desc.MipCount() = mips;
		return m_device->CreateResource(desc);
	}
	// The dispatch and the four int32 constants of a downsampler pass.
	void Shape(const D3D12ComputePass& pass, std::vector<uint32_t>& groups, std::vector<int32_t>& constants) const
	{
		std::vector<uint8_t> bytes;
		DispatchShape(pass, groups, bytes);
		// The upload is padded past the 16 bytes.
		constants.resize(std::min<size_t>(bytes.size() / 4, 4));
		std::memcpy(constants.data(), bytes.data(), constants.size() * 4);
	}

	std::unique_ptr<ShaderCache> m_cache;
	// The variable is looked up by name and dereferenced at once, so it must be registered before
	// the fixture is constructed.
	VEX::LuaInt& m_enable = *static_cast<VEX::LuaInt*>(VEX::FindLuaVar("bt.SinglePassDownsampleEnable"));
};

TEST_F(SinglePassDownsampleTest, QualifiesBySizeFormatDeviceAndSetting)
{
	// The limit of 4096 is inclusive and holds for both sides of a texture. 4096 is 2^12, so
	// twelve halvings reach one texel, as many as the levels the shader declares.
	struct Case {
		uint32_t kind;
		MOR::EDataFormat format;
		uint32_t width, height;
		bool qualifies;
	} const cases[] = {
		{kResourceTexture2D, MOR::fmt_float16_c4, 4096, 4096, true},
		{kResourceTexture2D, MOR::fmt_float16_c4, 4097, 16, false},
		{kResourceTexture2D, MOR::fmt_float16_c4, 16, 4097, false},
		{kResourceCube, MOR::fmt_float16_c4, 4097, 6, false},
		{kResourceCube, MOR::fmt_float16_c4, 4096, 6, true},
		{kResourceTexture2D, MOR::fmt_float32_c4, 64, 64, true},
		{kResourceTexture2D, MOR::fmt_unorm8_c4, 64, 64, true},
		{kResourceTexture2D, MOR::fmt_uint16_c2, 64, 64, true},
		// Integers of 32 bits do not survive the float reduction.
		{kResourceTexture2D, MOR::fmt_uint32_c1, 64, 64, false},
		{kResourceTexture2D, MOR::fmt_sint32_c4, 64, 64, false},
		// Not writable through typed views.
		{kResourceTexture2D, MOR::fmt_srgb8_c4, 64, 64, false},
		{kResourceTexture2D, MOR::fmt_unorm_bc7, 64, 64, false},
	};
	for (const Case& c : cases)
		EXPECT_EQ(CanSinglePassDownsample(Desc(c.kind, c.format, c.width, c.height)), c.qualifies)
			<< c.kind << " " << c.format << " " << c.width << " x " << c.height;

	const GFXResourceDesc good = Desc(kResourceTexture2D, MOR::fmt_float32_c4, 64, 64);
	// From here each step spoils one condition and restores it before the next, so that each
	// refusal has a single cause.
	m_device->m_formatCaps[MOR::fmt_float32_c4] = kFormatTypedUavStore;
	EXPECT_FALSE(CanSinglePassDownsample(good)) << "stores without loads";
	m_device->m_formatCaps[MOR::fmt_float32_c4] = kFormatTypedUavLoad | kFormatTypedUavStore;
	m_device->m_limits[5].m_values[2] = 7;
	EXPECT_FALSE(CanSinglePassDownsample(good));
	m_device->m_limits[5].m_values[2] = 8;
	EXPECT_TRUE(CanSinglePassDownsample(good));
	m_enable.Set(0);
	EXPECT_FALSE(CanSinglePassDownsample(good));
	EXPECT_FALSE(SinglePassDownsample::CanGenerateMips(good)) << "the real check unless replaced";
	// The replacement wins over the real check: it accepts although the setting is still 0.
	SinglePassDownsample::SetMipCheck([](const GFXResourceDesc&) { return true; });
	EXPECT_TRUE(SinglePassDownsample::CanGenerateMips(good));
}

TEST_F(SinglePassDownsampleTest, TheCountersStartZeroed)
{
	CreateSinglePassDownsampleCounters(m_queue);
	const MOR::RCPtr<GFXResource> counters = GetSinglePassDownsampleCounters();
	ASSERT_NE(counters, nullptr);
	EXPECT_EQ(counters->m_desc.m_kind, uint32_t(kResourceBuffer));
	EXPECT_EQ(counters->m_desc.m_flags, 0x21u);
	EXPECT_EQ(counters->m_desc.BufferSize(), kSinglePassDownsampleCounterBytes);
	EXPECT_EQ(counters->m_desc.BufferStride(), 4u);
	EXPECT_EQ(UploadedBytes(counters.get()), std::vector<uint8_t>(kSinglePassDownsampleCounterBytes, 0));
	CreateSinglePassDownsampleCounters(m_queue);
	EXPECT_EQ(GetSinglePassDownsampleCounters(), counters) << "made once";
}

TEST_F(SinglePassDownsampleTest, OneDispatchCoversTheRegionsTilesAndBindsEveryLevel)
{
	CreateSinglePassDownsampleCounters(m_queue);
	const MOR::RCPtr<GFXResource> counters = GetSinglePassDownsampleCounters();
	const MOR::RCPtr<GFXResource> texture = MipTexture(MOR::fmt_float16_c4, 1024, 512, 0, 3);
	// A dispatch has one group per 64 x 64 tile that the region touches. In the second case x runs
	// from 70 to 169 and touches tiles 1 and 2: two groups, offset 1. Its four levels count the
	// source, so three are built. The slices become the third group dimension but do not enter the
	// group constant, which stays 2. In the third case y = 130 lies in tile 2, hence the offset.
	struct Case {
		uint32_t x, y, width, height, firstSlice, slices, firstMip, levelCount;
		std::vector<uint32_t> groups;
		std::vector<int32_t> constants; // mips, groups, offset x, offset y
	} const cases[] = {
		// Mip count 0: as many as the larger side allows.
		{0, 0, 1024, 512, 0, 1, 0, 0, {16, 8, 1}, {10, 128, 0, 0}},
		{70, 0, 100, 64, 1, 2, 0, 4, {2, 1, 2}, {3, 2, 1, 0}},
		{0, 130, 64, 1, 0, 3, 2, 3, {1, 1, 3}, {2, 1, 0, 2}},
	};
	for (const Case& c : cases) {
		m_queue.m_items.clear();
		SinglePassDownsample::Record(&m_queue, 0x80, texture, c.x, c.y, c.firstSlice, c.width, c.height, c.slices,
									 c.firstMip, c.levelCount, 1);
		const std::vector<D3D12ComputePass*> passes = ComputePasses();
		ASSERT_EQ(passes.size(), 1u);
		const D3D12CommandRecorder& recorder = passes[0]->m_commands;
		EXPECT_EQ(recorder.m_queue, m_device->GetQueueForPass(0x80));
		std::vector<uint32_t> groups;
		std::vector<int32_t> constants;
		Shape(*passes[0], groups, constants);
		EXPECT_EQ(groups, c.groups) << c.x;
		EXPECT_EQ(constants, c.constants) << c.x;

		// The counters, the source, the built levels, then the last level
		// again up to the twelve levels the shader declares.
		const uint32_t mips = uint32_t(c.constants[0]);
		ASSERT_EQ(recorder.m_unorderedAccess.size(), 14u);
		EXPECT_EQ(recorder.m_unorderedAccess[0].m_resource, counters);
		EXPECT_EQ(recorder.m_unorderedAccess[0].ElementCount(), -1) << "the whole buffer";
		for (uint32_t i = 1; i < 14; ++i) {
			const TUAVViewDesc& view = recorder.m_unorderedAccess[i];
			EXPECT_EQ(view.m_resource, texture);
			// In the third case, with first mip 2 and two levels built, the slots get mips 2, 3
			// and 4, then 4 again for the rest.
			EXPECT_EQ(view.m_mipSlice, c.firstMip + std::min(i - 1, mips));
			EXPECT_EQ(view.m_firstSlice, c.firstSlice);
			EXPECT_EQ(view.m_sliceCount, c.slices);
		}
	}
	const auto calls = SinglePassDownsample::TakeRecordCalls();
	// SetUp emptied the log, so it holds one call per case; the final argument 1 of Record shows
	// up as the minimum mode.
	ASSERT_EQ(calls.size(), std::size(cases));
	EXPECT_EQ(calls[0].m_mode, SinglePassDownsample::ReduceModeMin);
}

TEST_F(SinglePassDownsampleTest, BelowFourteenViewsTheMipGenerationSplitsTheChain)
{
	const MOR::RCPtr<GFXResource> texture = MipTexture(MOR::fmt_float16_c4, 1024, 512, 11);
	// Thirteen is one view short of the full set, so the ten levels below the source take two
	// passes. The check first refuses this texture and accepts it once the counters exist.
	m_device->m_limits[5].m_values[2] = 13;
	EXPECT_FALSE(SinglePassDownsample::CanGenerateMips(texture->m_desc)) << "no counters before the late start-up";
	CreateSinglePassDownsampleCounters(m_queue);
	ASSERT_TRUE(SinglePassDownsample::CanGenerateMips(texture->m_desc));
	m_queue.AddPass(m_graph->CreateMipGenPass(texture, 0x40));
	const std::vector<D3D12ComputePass*> passes = ComputePasses();
	ASSERT_EQ(passes.size(), 2u);
	// The second pass reads level 5, the last one the first pass writes, so the order of the two
	// matters. At 32 x 16 that level fits in a single tile, against 16 x 8 tiles for the full
	// size.
	const struct {
		uint32_t firstMip;
		std::vector<uint32_t> groups;
		std::vector<int32_t> constants;
	} expected[] = {
		{0, {16, 8, 1}, {5, 128, 0, 0}}, // mips 1-5
		{5, {1, 1, 1}, {5, 1, 0, 0}},    // from mip 5: 32 x 16, mips 6-10
	};
	for (size_t i = 0; i < 2; ++i) {
		std::vector<uint32_t> groups;
		std::vector<int32_t> constants;
		Shape(*passes[i], groups, constants);
		EXPECT_EQ(groups, expected[i].groups) << i;
		EXPECT_EQ(constants, expected[i].constants) << i;
		// Slot 1 is the source and slot 6 the fifth level built from it; the table keeps its 14
		// entries although fewer levels are built.
		ASSERT_EQ(passes[i]->m_commands.m_unorderedAccess.size(), 14u);
		EXPECT_EQ(passes[i]->m_commands.m_unorderedAccess[1].m_mipSlice, expected[i].firstMip);
		EXPECT_EQ(passes[i]->m_commands.m_unorderedAccess[6].m_mipSlice, expected[i].firstMip + 5);
	}
}

} // namespace
