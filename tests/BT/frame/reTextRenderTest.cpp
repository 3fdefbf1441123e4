// Text labels: the animated values, the rasterised lines, the bitmaps that
// labels share and retire, what an apply takes from the slots, the program
// key and the per-draw constants.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "BT/frame/reTextRender.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderRegistry.h"
#include "BT/ui/btFontFace.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "tests/BT/frame/frameDeviceTestSupport.h"
#include "tests/BT/shaders/shaderCompileTestSupport.h"
#include "tests/VEX/objects/luaGameObjectTestSupport.h"

namespace {

TEST(TextShader, EveryKeyOfALabelCompiles)
{
	test::RegisterMiscRootSignatures();
	const std::string source = test::ReadContentShader(BT::kTextShaderFile);
	ASSERT_FALSE(source.empty());
	BT::ShaderRegistry registry;
	BT::CodeRenderShaderSetProvider(registry);
	// Blended, depth tested, with motion vectors.
	for (const uint64_t low : {0x400, 0x401, 0x411})
		EXPECT_EQ(test::CompileShaderVariant(BT::kTextShaderFile, source, {low, 0}, BT::CodeRenderDefines()), "")
			<< std::hex << low;
}

TEST(TextAnimValue, FadesThroughTheMiddleToTheEnd)
{
	// Middle 100, end 0, t1 50 (500 ms), t2 100 (1000 ms), from alpha 0.
	BT::TextAnimValue alpha(0);
	alpha.Begin(100u << 23 | 0u << 16 | 50u << 8 | 100u, 1, 1000);
	const int32_t times[] = {0, 250, 499, 500, 750, 1000, 5000};
	const int32_t values[] = {0, 50, 99, 100, 50, 0, 0};
	for (size_t i = 0; i < std::size(times); ++i) {
		alpha.Evaluate(1000 + times[i]);
		EXPECT_EQ(alpha.current, values[i]) << times[i];
	}
	// A time before the start counts as the start.
	alpha.Evaluate(0);
	EXPECT_EQ(alpha.current, 0);

	// t2 < t1 jumps to the end at t1; the units of scale and height.
	const struct {
		uint32_t packed;
		int32_t unit, at, value;
	} cases[] = {
		{10u << 23 | 20u << 16 | 50u << 8 | 10u, 1, 499, 9},
		{10u << 23 | 20u << 16 | 50u << 8 | 10u, 1, 500, 20},
		{50u << 23 | 25u << 16 | 0u << 8 | 0u, 4, 0, 100},   // t1 = t2 = 0: the end at once
		{2u << 23 | 3u << 16 | 0u << 8 | 0u, 50, 0, 150},
	};
	for (const auto& c : cases) {
		BT::TextAnimValue value(0);
		value.Begin(c.packed, c.unit, 0);
		value.Evaluate(c.at);
		EXPECT_EQ(value.current, c.value) << std::hex << c.packed;
	}
}

// Lines measure 10 px per byte and 12 px high (a line starting with '0'
// measures nothing); rendering fills the area it is given with the line's
// first byte.
class FakeTextFace final : public BT::IFontFace {
public:
	bool Init(const BT::TFontDescr&) override { return true; }
	MOR::Point Measure(const char16_t*, int32_t, int32_t*, int32_t*) const override { return {}; }
	MOR::Point Measure(const char* text, int32_t, int32_t*, int32_t*) const override
	{
		measured.push_back(text);
		if (text[0] == '0')
			return {};
		return {10 * int32_t(std::strlen(text)), 12, 0};
	}
	void Render(const char16_t*, uint8_t*, int32_t, int32_t, int32_t) const override {}
	void Render(const char* text, uint8_t* destination, int32_t pitch, int32_t width, int32_t height) const override
	{
		for (int32_t y = 0; y < height; ++y)
			std::memset(destination + y * pitch, text[0], size_t(width));
	}
	bool AreGlyphsValid(const char16_t*) const override { return true; }
	bool AreGlyphsValid(const char*) const override { return true; }
	int32_t GetHeight() const override { return 12; }

	mutable std::vector<std::string> measured;
};

FakeTextFace s_fakeFace;

// Font 1 is the fake face; other ids have none.
BT::IFontFace* FakeFaceOf(int32_t font) { return font == 1 ? &s_fakeFace : nullptr; }

class TextRenderTest : public test::ObjectScriptTest {
protected:
	void SetUp() override
	{
		ObjectScriptTest::SetUp();
		VEX::CStaticClass* text = Class(ScriptClass("Text"));
		text->m_classFlags |= VEX::cfCodeRenderable;
		text->m_componentFlags = 1u << VEX::ComponentBit::CustomData;
		for (const char* name : {"a", "b"})
			Global(name);
		ASSERT_EQ(test::RunIn(L, "a = Place('Text', 0, 1000, 1000, 0) b = Place('Text', 0, 2000, 1000, 0)"), "");
		m_savedFace = BT::g_TextBitmapFace;
		BT::g_TextBitmapFace = FakeFaceOf;
		s_fakeFace.measured.clear();
	}
	void TearDown() override
	{
		BT::g_TextBitmapFace = m_savedFace;
		BT::ReleaseTextBitmaps();
		ObjectScriptTest::TearDown();
	}
	// Applies everything the scripts wrote since the last apply.
	static void Apply(BT::TextCR& label, int32_t time = 0)
	{
		VEX::ComponentCustomData* data = label.GetOwner()->GetComponentCustomData();
		const uint64_t dirty = data->m_kinds & BT::kCodeSlotDirtyMask;
		data->m_kinds &= ~BT::kCodeSlotDirtyMask;
		EXPECT_FALSE(label.ApplyCustomData(*data, time, dirty));
	}
	// What an upload would have made of a pending bitmap.
	static void FakeUpload(BT::TextCR& label, uint32_t width, uint32_t height)
	{
		BT::GFXResourceDesc desc;
		desc.Init(BT::kResourceTexture2D);
		desc.m_extent[0] = width, desc.m_extent[1] = height;
		label.m_bitmap->texture = new BT::GFXResource(desc);
	}
	BT::IFontFace* (*m_savedFace)(int32_t) = nullptr;
};

TEST_F(TextRenderTest, LinesRasteriseOneUnderTheOtherAndEmptyLinesAreASpace)
{
	std::vector<uint8_t> pixels;
	int32_t width = 0, height = 0;
	ASSERT_TRUE(BT::RasterizeTextBitmap({"a\n\nb", 1, 0}, pixels, width, height));
	EXPECT_EQ(s_fakeFace.measured, (std::vector<std::string>{"a", " ", "b"}));
	EXPECT_EQ(width, 10);
	EXPECT_EQ(height, 36);

	// Centred lines start at (width - line width) / 2.
	ASSERT_TRUE(BT::RasterizeTextBitmap({"abc\nd", 1, 1}, pixels, width, height));
	ASSERT_EQ(width, 30);
	ASSERT_EQ(pixels.size(), 30u * 24u);
	EXPECT_EQ(pixels[0], 'a');
	EXPECT_EQ(pixels[12 * 30 + 9], 0) << "left of the centred line";
	EXPECT_EQ(pixels[12 * 30 + 10], 'd');
	EXPECT_EQ(pixels[12 * 30 + 20], 0);

	// No face, an empty text or a line that measures nothing: no bitmap.
	EXPECT_FALSE(BT::RasterizeTextBitmap({"a", 2, 0}, pixels, width, height));
	EXPECT_FALSE(BT::RasterizeTextBitmap({"", 1, 0}, pixels, width, height));
	EXPECT_FALSE(BT::RasterizeTextBitmap({"a\n0", 1, 0}, pixels, width, height));
}

TEST_F(TextRenderTest, ApplyTakesTheSlotsAndLabelsShareOneBitmap)
{
	RunCases({{"for _, o in ipairs{a, b} do "
			   "_SetCustomData(o, 0, 0xFF112233) _SetCustomData(o, 1, 0x80000000) _SetCustomData(o, 2, 3) "
			   "_SetCustomData(o, 3, 'Test') _SetCustomData(o, 4, 1) _SetCustomData(o, 5, 2) end",
			   ""}});
	BT::TextCR first(Obj("a"));
	auto* second = new BT::TextCR(Obj("b"));
	Apply(first);
	Apply(*second);
	EXPECT_EQ(first.m_key, (BT::TextBitmapKey{"Test", 1, 1}));
	EXPECT_EQ(first.m_colour, 0xFF112233u);
	EXPECT_EQ(first.m_shadowColour, 0x80000000u);
	EXPECT_TRUE(first.m_depthTested);
	EXPECT_EQ(first.m_shadowOffset, 2);
	ASSERT_NE(first.m_bitmap, nullptr);
	EXPECT_EQ(first.m_bitmap, second->m_bitmap);
	EXPECT_EQ(first.m_bitmap->refCount, 2);
	const BT::TextBitmapCounts counts = BT::CountTextBitmaps();
	EXPECT_EQ(counts.cached, 1u);
	EXPECT_EQ(counts.pending, 1u) << "rasterised once";

	BT::TMainScene main;
	main.flags = BT::kSceneMain;
	first.m_color = second->m_color = 0xFF000000;
	EXPECT_TRUE(first.SkipInView(main)) << "not uploaded yet";
	FakeUpload(first, 40, 12);
	EXPECT_FALSE(first.SkipInView(main));
	second->Release();
	EXPECT_EQ(first.m_bitmap->refCount, 1);
	EXPECT_FALSE(first.SkipInView(main)) << "the other label still draws";

	// A pstr's text is copied when it is written; a change of font moves
	// the label to another bitmap.
	RunCases({{"local s = pstr('x') _SetCustomData(a, 3, s) s:append('yz') _SetCustomData(a, 4, 2)", ""}});
	Apply(first);
	EXPECT_EQ(first.m_key, (BT::TextBitmapKey{"x", 2, 1}));
	EXPECT_EQ(first.m_bitmap->texture, nullptr) << "font 2 has no face";
	EXPECT_EQ(BT::CountTextBitmaps().cached, 1u);
	EXPECT_TRUE(first.SkipInView(main));
}

// A frame task may apply a label at any moment of a script's write of its
// text (here: from inside the write's call to the text's copier): once the
// slot reads as written, the copy holds the new text.
TEST_F(TextRenderTest, ALabelAppliedWhileItsTextIsWrittenTakesTheNewText)
{
	RunCases({{"_SetCustomData(a, 4, 1) _SetCustomData(a, 3, 'Harlan')", ""}});
	static BT::TextCR* s_label = nullptr;
	static VEX::CustomSlotWrittenFn s_copier = nullptr;
	BT::TextCR label(Obj("a"));
	Apply(label);
	ASSERT_EQ(label.m_key.text, "Harlan");
	s_label = &label;
	s_copier = VEX::g_CustomSlotWritten;
	VEX::g_CustomSlotWritten = [](VEX::GameObject* object, int slot, const char* bytes, size_t length) {
		Apply(*s_label);
		s_copier(object, slot, bytes, length);
	};
	RunCases({{"_SetCustomData(a, 3, 'Vesk')", ""}});
	VEX::g_CustomSlotWritten = s_copier;
	Apply(label);
	EXPECT_EQ(label.m_key.text, "Vesk");
}

TEST_F(TextRenderTest, RetiredBitmapsAreFreedOnceTheFramesInFlightHavePassed)
{
	BT::TSubmissionQueue queue; // no device: nothing is uploaded
	BT::TextCR label(Obj("a"));
	RunCases({{"_SetCustomData(a, 4, 1)", ""}});
	for (int i = 0; i < 1000; ++i) {
		RunCases({{("_SetCustomData(a, 3, 'text " + std::to_string(i) + "')").c_str(), ""}});
		Apply(label);
		BT::UploadPendingTextBitmaps(queue);
		const BT::TextBitmapCounts counts = BT::CountTextBitmaps();
		ASSERT_EQ(counts.cached, 1u);
		ASSERT_LE(counts.retired, BT::kTextBitmapRetireFrames) << i;
		ASSERT_EQ(counts.pending, 0u);
	}
	EXPECT_EQ(label.m_key.text, "text 999");
}

TEST_F(TextRenderTest, ProgramKeyAndParamsOfALabel)
{
	BT::TextCR label(Obj("a"));
	label.RebuildRenderOps();
	EXPECT_EQ(label.m_programKey[0], 0x400u);
	EXPECT_EQ(label.m_programKey[1], 0u);
	EXPECT_EQ(label.m_passKind, BT::crpPostLighting);
	EXPECT_EQ(label.TargetQueue(), BT::TMainScene::kPostLightingQueue);
	label.m_depthTested = true;
	label.RebuildRenderOps();
	EXPECT_EQ(label.m_programKey[0], 0x401u);
	EXPECT_EQ(label.TargetQueue(), BT::TMainScene::kPostLightingQueue) << "labels never write depth";

	// Scale 200 % on an object of 50 %: the texture's size over the render
	// size, in normalised device units.
	BT::RenderEngine engine;
	engine.m_renderWidth = 320, engine.m_renderHeight = 180;
	BT::g_RenderEngine.store(&engine);
	RunCases({{"_SetCustomData(a, 3, 'Test') _SetCustomData(a, 4, 1) _SetCustomData(a, 5, 4) "
			   "_SetCustomData(a, 0, 0xFF336699) _SetCustomData(a, 1, 0x80FFFFFF)",
			   ""}});
	Apply(label);
	FakeUpload(label, 40, 12);
	label.m_objectScale = 50;
	label.m_scale.current = 200;
	label.m_alpha.current = 50;
	label.m_height.current = 2000;
	label.m_transform.m_translation = {1, 2, 3};
	BT::TSceneDescr scene; // identity camera: clip = world
	scene.camera.m_view = scene.camera.m_projection = MOR::Matrix4::Identity();
	float params[20];
	EXPECT_EQ(label.WriteObjectParams(nullptr, &scene, reinterpret_cast<uint8_t*>(params)), 64u);
	const float expected[16] = {1, 2, 5, 1, 40.0f / 320, 12.0f / 180, 8.0f / 320, -8.0f / 180,
								1, 1, 1, 128.0f * 0.5f / 255, 0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 0.5f};
	for (int i = 0; i < 16; ++i)
		EXPECT_FLOAT_EQ(params[i], expected[i]) << i;

	// With motion vectors the first frame's history is its own position;
	// the next frame gets the one before.
	BT::ProgramHandle motion;
	motion.key.flags[0] = 0x410;
	EXPECT_EQ(label.WriteObjectParams(&motion, &scene, reinterpret_cast<uint8_t*>(params)), 80u);
	EXPECT_FLOAT_EQ(params[16], 1);
	EXPECT_FLOAT_EQ(params[18], 40.0f / 320);
	label.m_transform.m_translation = {-1, 2, 3};
	label.WriteObjectParams(&motion, &scene, reinterpret_cast<uint8_t*>(params));
	EXPECT_FLOAT_EQ(params[0], -1);
	EXPECT_FLOAT_EQ(params[16], 1) << "last frame's x";

	BT::DrawGeometry geometry;
	label.GetGeometry(geometry);
	EXPECT_EQ(geometry.indexCount, 12u);
	EXPECT_EQ(geometry.vertexBuffers[0], nullptr);
	BT::g_RenderEngine.store(nullptr);
}

using TextUploadTest = test::FrameDeviceTest;

TEST_F(TextUploadTest, PendingBitmapsBecomeOneLevelCoverageTexturesUploadedOnTheFrameQueue)
{
	const auto savedFace = BT::g_TextBitmapFace;
	BT::g_TextBitmapFace = FakeFaceOf;
	const BT::TextBitmapKey key{"ab\nc", 1, 0};
	const std::shared_ptr<BT::TextBitmap> bitmap = BT::AcquireTextBitmap(key);
	EXPECT_EQ(bitmap->texture, nullptr) << "not before the frame's upload";
	BT::UploadPendingTextBitmaps(m_queue);
	ASSERT_NE(bitmap->texture, nullptr);
	const BT::GFXResourceDesc& desc = bitmap->texture->m_desc;
	EXPECT_EQ(desc.m_kind, BT::kResourceTexture2D);
	EXPECT_EQ(desc.m_format, MOR::fmt_unorm8_c1);
	EXPECT_EQ(desc.m_extent[0], 20u);
	EXPECT_EQ(desc.m_extent[1], 24u);
	EXPECT_EQ(desc.m_extent[3], 1u) << "one level";
	const std::vector<uint8_t> bytes = UploadedBytes(bitmap->texture.get());
	ASSERT_FALSE(bytes.empty());
	EXPECT_EQ(bytes[0], 'a');
	EXPECT_EQ(BT::CountTextBitmaps().pending, 0u);
	BT::ReleaseTextBitmap(key);
	BT::ReleaseTextBitmaps();
	BT::g_TextBitmapFace = savedFace;
}

} // namespace
