// The UI render side on the null GPU: operations built from the render
// stream (batching and merging), the programs chosen, the vertex buffer's
// growth, the once-per-frame build, the blur and the constant blocks.
#include "BT/ui/btUILRender.h"

#include "BT/frame/btRenderConfig.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/ui/btUILAtlas.h"
#include "BT/ui/btUILModifiers.h"
#include "BT/ui/btUILWalker.h"
#include "tests/BT/frame/frameDeviceTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace BT::UIL;

// Fills RenderStream by hand, runs a frame through StartUIFrame and its task, then reads the
// operations, UIVertices and the passes recorded on the queue. The streams, the vertices, the
// renderer and the settings are globals shared by the tests, so the fixture clears the first three
// around each one and settings are changed through a scope that puts them back. The fixture's 320
// by 180 swap chain is what the blur numbers are worked out from.
constexpr int32_t kRenderNoZ = MOR::nInvalidZ;

MOR::Box RenderPixelBox(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
	return {{x1, y1, kRenderNoZ}, {x2, y2, kRenderNoZ}};
}

// Restores an integer setting when it goes.
struct UILSettingScope {
	// The old value is saved in the initialiser list, before the body overwrites it.
	UILSettingScope(VEX::LuaInt& setting, int64_t value) : m_setting(setting), m_saved(setting.m_value)
	{
		setting.m_value = value;
	}
	// Restoring in the destructor also covers a failed ASSERT, which returns from the test early.
	~UILSettingScope() { m_setting.m_value = m_saved; }
	VEX::LuaInt& m_setting;
	int64_t m_saved;
};

class UILRenderTest : public test::FrameDeviceTest {
protected:
	void SetUp() override
	{
		FrameDeviceTest::SetUp();
		// A fatal failure in the base only returns from the base's SetUp, so without this check
		// the lines below would go on with an engine that may be null.
		if (HasFatalFailure())
			return;
		// The factory gives null for each program; the tests look only at handles and their keys.
		m_engine->m_shaderCache = std::make_unique<BT::ShaderCache>([]() -> BT::ShaderProgram* { return nullptr; });
		m_engine->m_backBuffer = m_backBuffer;
		m_engine->m_swapChain.m_width = 320;
		m_engine->m_swapChain.m_height = 180;
		ClearStream(RenderStream);
		ClearStream(PublishedStream);
		InitUIRenderer(m_queue);
		// Drops whatever the initialisation queued, so that passes found later come from the test.
		m_queue.m_items.clear();
	}
	void TearDown() override
	{
		// The renderer goes first, while the shader cache and the device it was set up with still
		// exist.
		ShutdownUIRenderer();
		ClearStream(RenderStream);
		UIVertices.clear();
		// The engine may be null here, since TearDown also runs after a SetUp that failed.
		if (m_engine)
			m_engine->m_shaderCache.reset();
		FrameDeviceTest::TearDown();
	}
	// One frame's UI build; the operations made.
	size_t Frame()
	{
		// The task is run directly, so its operations are complete when the counts are read. Blur
		// operations are kept in a list of their own and are added to the sum.
		MOR::Task* task = StartUIFrame(m_queue);
		task->Run();
		return GetUIRenderer().ops.size() + GetUIRenderer().blurOps.size();
	}
	static void AddSolid(const MOR::Box& box, uint32_t color = 0xFF336699)
	{
		const uint32_t colors[4] = {color, color, color, color};
		Solid item;
		item.rect = box;
		std::copy(std::begin(colors), std::end(colors), item.colors);
		RenderStream.Append(rtSolid, item);
	}
	static void AddShaderModifier(uint8_t lastPayloadByte)
	{
		// Two calls differ at most in the last payload byte, so equal arguments give modifiers
		// with equal contents.
		DrawState state;
		UILShaderModifier item;
		item.shaderFlags = 0x100;
		item.paramsA[0] = 7;
		const uint8_t payload[8] = {1, 2, 3, 4, 5, 6, 7, lastPayloadByte};
		AppendShaderModifier(RenderStream, state, item, payload, sizeof payload);
	}
	std::vector<BT::D3D12GraphicsPass*> GraphicsPasses() const { return test::GraphicsPassesOf(m_queue); }
};

TEST_F(UILRenderTest, BatchingMakesOneOperationOfThreeSolidsFromTheAtlas)
{
	for (int i = 0; i < 3; ++i)
		AddSolid(RenderPixelBox(10 + 20 * i, 10, 25 + 20 * i, 30));
	// The same stream is built twice, as a frame does not use it up. Without batching each solid
	// is its own operation of 6 vertices; with it one operation covers vertices 0 to 18, the end
	// being exclusive.
	for (const auto& [batching, expected] : {std::pair{0, 3u}, std::pair{1, 1u}}) {
		UILSettingScope scope(UILEnableBatching, batching);
		EXPECT_EQ(Frame(), expected) << batching;
		const UILRenderOp& first = GetUIRenderer().ops.front();
		EXPECT_EQ(first.firstVertex, 0u);
		EXPECT_EQ(first.endVertex, batching ? 18u : 6u);
		// The solids name no texture, yet the operation is bound to the atlas; sharing it is what
		// lets them merge.
		EXPECT_EQ(first.textures[0], GetAtlasTexture());
	}
}

TEST_F(UILRenderTest, OperationsUnderSeparateShaderModifiersMergeOnlyWithEqualPayloads)
{
	for (const auto& [lastByte, expected] : {std::pair{8, 1u}, std::pair{9, 2u}}) {
		ClearStream(RenderStream);
		AddShaderModifier(8);
		AddSolid(RenderPixelBox(10, 10, 20, 20));
		// The pop closes the first modifier, so the two solids lie under siblings and not under
		// nested modifiers.
		RenderStream.Append(rtModifierPop, UILModifierPop{});
		AddShaderModifier(uint8_t(lastByte));
		AddSolid(RenderPixelBox(30, 10, 40, 20));
		RenderStream.Append(rtModifierPop, UILModifierPop{});
		// lastByte is an int, so a failure prints a number; a uint8_t would print as a character.
		EXPECT_EQ(Frame(), expected) << lastByte;
		const UILRenderOp& first = GetUIRenderer().ops.front();
		EXPECT_EQ(first.InstanceDataSize(), 48u + 16u); // the payload's 8 bytes, rounded up
		uint8_t data[64] = {};
		ASSERT_EQ(first.WriteInstanceData(data), 64u);
		EXPECT_EQ(data[16], 7);  // parameter A
		EXPECT_EQ(data[48], 1);  // the payload
		// Offset 55 is 48 + 7, the last payload byte. It is 8 in both rounds, because only the
		// second modifier's byte varies.
		EXPECT_EQ(data[55], 8);
	}
}

TEST_F(UILRenderTest, LineAALineAndVideoProgramsAreFixedWhatEverTheState)
{
	struct Case {
		int32_t blendMode, shaderFlags;
	};
	for (const Case& c : {Case{0, 0}, Case{1, 0}, Case{2, 0x40}, Case{1, 0x180}}) {
		DrawState state;
		ResetDrawState(state);
		state.SetBlendMode(c.blendMode);
		state.shaderFlags = c.shaderFlags;
		SelectPrograms(state);
		for (ProgramHandle* program : state.programs)
			ASSERT_NE(program, nullptr);
		// Only the first program follows the state: blend mode from bit 3, shader flags from bit
		// 32. Case {2, 0x40} gives 16 in the low half and 0x40 in the high half.
		EXPECT_EQ(state.programs[0]->key.flags[0], uint64_t(c.blendMode << 3) | uint64_t(c.shaderFlags) << 32);
		EXPECT_EQ(state.programs[1]->key.flags[0], 4u);
		EXPECT_EQ(state.programs[2]->key.flags[0], 13u);
		EXPECT_EQ(state.programs[3]->key.flags[0], 1u);
	}
	// In the same layout 14 is 8, the bit of blend mode 1, plus 6 in the low three bits.
	EXPECT_EQ(GetUILProgram(8 | kKindBlurCapture, 0)->key.flags[0], 14u);
	int rows = 0;
	// The table ends at an entry with a null name, which is not counted.
	while (UILDefineTable[rows].name)
		++rows;
	EXPECT_EQ(rows, 25);
}

TEST_F(UILRenderTest, TheVertexBufferGrowsWithHeadroomUnlessGrowingIsOff)
{
	UIRenderer& ui = GetUIRenderer();
	for (const int64_t grow : {1, 0}) {
		UILSettingScope scope(BT::UILDoGrow, grow);
		BT::GFXResourceDesc desc;
		desc.Init(BT::kResourceBuffer);
		desc.m_flags = BT::GFXResourceFlagUsageVBV;
		desc.m_extent[0] = 1024 * 28;
		// Each round starts from a new buffer of 1024 vertices, so the growth of the first does
		// not carry over to the second.
		ui.vertexBuffer = m_device->CreateResource(desc);
		ui.vertexCapacity = 1024;
		UIVertices.assign(5000, TUILVertex{});
		m_queue.m_items.clear();
		UploadUIVertices(m_queue);
		// Growing makes room for the 5000 vertices plus 1024 more. With growing off the capacity
		// stays and the upload is cut to 1024 vertices.
		EXPECT_EQ(ui.vertexCapacity, grow ? 6024u : 1024u);
		EXPECT_EQ(ui.vertexBuffer->m_desc.m_extent[0], (grow ? 6024u : 1024u) * 28u);
		// The staging copy is padded to 256 bytes.
		const size_t bytes = (grow ? 5000u : 1024u) * 28u;
		// Only vertices in use are copied, not the headroom: 5000 * 28 = 140000 bytes, padded to
		// 140032.
		EXPECT_GE(UploadedBytes(ui.vertexBuffer.get()).size(), bytes) << grow;
		EXPECT_LT(UploadedBytes(ui.vertexBuffer.get()).size(), bytes + 256) << grow;
	}
}

TEST_F(UILRenderTest, TheUIIsBuiltOnlyInTheLastViewPass)
{
	AddSolid(RenderPixelBox(10, 10, 20, 20));
	m_engine->m_viewIndex = 0;
	m_engine->m_lastViewIndex = 1;
	MOR::Task* first = StartUIFrame(m_queue);
	m_engine->m_viewIndex = 1;
	MOR::Task* second = StartUIFrame(m_queue);
	EXPECT_NE(first, second);
	EXPECT_EQ(dynamic_cast<BuildUILTask*>(first), nullptr);
	EXPECT_NE(dynamic_cast<BuildUILTask*>(second), nullptr);
	// The test runs neither task, so the vertices must already be there when StartUIFrame returns.
	EXPECT_FALSE(UIVertices.empty());
}

TEST_F(UILRenderTest, BlurTapsTextureSizeAndWhichRectanglesAreCaptured)
{
	// The count is half the smaller argument, rounded up: 301 gives 151. The function itself does
	// not apply kMaxTaps.
	EXPECT_EQ(BlurTapCount(300, 1080), 150);
	EXPECT_EQ(std::min(BlurTapCount(300, 1080), UILBlurRenderOp::kMaxTaps), 128);
	EXPECT_EQ(BlurTapCount(301, 1080), 151);
	UIRenderer& ui = GetUIRenderer();
	{
		// 500 halves the 320 by 180 back buffer to 160 by 90.
		UILSettingScope scale(UILBlurTextureScale, 500);
		RecreateBlurTexture(true);
		ASSERT_NE(ui.blurTexture, nullptr);
		EXPECT_EQ(ui.blurTexture->m_desc.m_extent[0], 160u);
		EXPECT_EQ(ui.blurTexture->m_desc.m_extent[1], 90u);
	}
	// Zero width is captured, an inverted rectangle is not.
	for (const MOR::Box& rect : {RenderPixelBox(50, 40, 50, 120), RenderPixelBox(200, 40, 100, 120),
								 RenderPixelBox(10, 10, 60, 60)}) {
		UILBackBufferRect item;
		item.rect = rect;
		item.margin = 300;
		RenderStream.Append(rtBackBufferRect, item);
	}
	Frame();
	ASSERT_EQ(ui.blurOps.size(), 3u); // the composite draws what the walk drew
	EXPECT_EQ(ui.blurOps.front().TapCount(), 90); // min(300, 180) halved
	// Emptied so that passes.front() is the first pass AddUIPasses makes.
	m_queue.m_items.clear();
	AddUIPasses(m_queue);
	const std::vector<BT::D3D12GraphicsPass*> passes = GraphicsPasses();
	ASSERT_FALSE(passes.empty());
	int draws = 0;
	uint32_t blockBytes = 0;
	for (const BT::TCommand& command : passes.front()->m_commands.m_commands) {
		draws += command.m_kind == BT::CommandDraw;
		if (command.m_kind == BT::CommandSetRootConstantBuffer)
			blockBytes = command.m_rootBuffer.m_size;
	}
	// Three operations but two draws: the inverted rectangle, 200 to 100, is left out of this
	// pass.
	EXPECT_EQ(draws, 2);
	// This pass limits the margin by the width 320, where TapCount above used the height 180, so
	// the block holds 153 rows of 16 bytes.
	EXPECT_EQ(blockBytes, uint32_t(150 + 3) * 16); // min(300, 320) halved, no 128 limit

	// With scale 0 and a new size the texture goes and none is made.
	UILSettingScope scale(UILBlurTextureScale, 0);
	// Changing the remembered size imitates a resize of the back buffer.
	ui.blurBackBufferSize[0] = 1;
	RecreateBlurTexture(true);
	EXPECT_EQ(ui.blurTexture, nullptr);
}

TEST_F(UILRenderTest, TheRenderedVideoMarkStaysWhileTheUIIsOff)
{
	g_VideoMarks.taken = 5;
	g_VideoMarks.rendered = 3;
	{
		UILSettingScope off(RenderUIL, 0);
		AddUIPasses(m_queue);
		// Had the mark moved to 5 here, frames taken but not shown would count as rendered.
		EXPECT_EQ(g_VideoMarks.rendered.load(), 3);
	}
	AddUIPasses(m_queue);
	EXPECT_EQ(g_VideoMarks.rendered.load(), 5);
	// The marks are globals and would otherwise reach the next test.
	g_VideoMarks.taken = g_VideoMarks.rendered = 0;
}

TEST_F(UILRenderTest, TheConstantBlocks)
{
	uint8_t scene[BT::kSceneConstantBytes], ui[BT::TMainView::kViewConstantBytes];
	FillUIConstants(1920, 1080, scene, ui);
	// Copies the matrix out of the byte block, which need not be aligned for floats; matrix i
	// starts at byte 64 * i.
	const auto matrix = [&](int index) {
		std::array<float, 16> m;
		std::memcpy(m.data(), scene + 64 * index, 64);
		return m;
	};
	// The last matrix undoes the x and y scale of the two before it: 960 is the inverse of 2 /
	// 1920.
	const float diagonals[5][4] = {{1, 1, 0, 1}, {1, 1, 1, 1}, {2.0f / 1920, 2.0f / 1080, 1, 1},
								   {2.0f / 1920, 2.0f / 1080, 1, 1}, {960, 540, 1, 1}};
	for (int i = 0; i < 5; ++i)
		for (int r = 0; r < 4; ++r)
			for (int c = 0; c < 4; ++c)
				EXPECT_FLOAT_EQ(matrix(i)[size_t(r * 4 + c)], r == c ? diagonals[i][r] : 0.0f) << i;
	float light[3], tint[4];
	std::memcpy(light, ui + 16, sizeof light);
	std::memcpy(tint, ui + 512, sizeof tint);
	EXPECT_EQ(light[0], 0.0f);
	EXPECT_EQ(light[1], 0.0f);
	EXPECT_EQ(light[2], -1.0f);
	EXPECT_EQ(tint[0], 1.0f);
	EXPECT_EQ(tint[3], 1000.0f);
}

} // namespace
