/*
 * Drives the immediate geometry buffer through Begin, SetColor, Vertex and End, then reads back
 * its fields and the draws it recorded. Vertices collect in a growing array, and End moves them
 * into a vertex chunk, puts a constant block into a second chunk and records one draw. The tests
 * read both chunks through their mapped memory. FlushUploads then turns the chunks into upload
 * passes on the queue and leaves the buffer empty. The last tests follow the pipeline and option
 * bits from Begin to the variant key and its shader defines.
 */
#include "BT/debug/btImmBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/shaders/btShaderRegistry.h"
#include "tests/BT/debug/immTestSupport.h"

namespace {

using test::ImmTest;

TEST_F(ImmTest, ABatchOfTwoColouredVerticesIsOneDrawWithItsConstantBlock)
{
	m_imm.Begin(BT::ImmLineList, BT::kImmFormatColor);
	m_imm.Vertex(1, 2, 3);
	m_imm.Vertex(4, 5, 6);
	m_imm.End();

	const std::vector<test::ImmDraw> draws = Draws();
	ASSERT_EQ(draws.size(), 1u);
	EXPECT_EQ(draws[0].m_vertices, 2u);
	// Three position floats take 12 bytes and the colour word 4, which makes 16.
	EXPECT_EQ(draws[0].m_stride, 16u);
	EXPECT_EQ(draws[0].m_offset, 0u);
	// One batch advances the constant chunk by 256 bytes, the placement alignment Direct3D 12 asks
	// of constant buffers, although the matrix and parameters fill just 80.
	EXPECT_EQ(m_imm.m_constChunk.m_used, 256);
	EXPECT_EQ(m_imm.m_vertexChunk.m_used, 32);
	const std::vector<uint32_t> colours = test::ImmColours(m_imm.m_vertexChunk.m_mapped, 2, 16);
	EXPECT_EQ(colours, (std::vector<uint32_t>{0xFFFFFFFF, 0xFFFFFFFF}));
	float second[3];
	std::memcpy(second, m_imm.m_vertexChunk.m_mapped + 16, sizeof second);
	EXPECT_EQ((std::vector<float>{second[0], second[1], second[2]}), (std::vector<float>{4, 5, 6}));
	EXPECT_FALSE(m_imm.m_inBatch);
}

TEST_F(ImmTest, TheConstantBlockCarriesTheViewProjectionAfterTheWorldAndTheParameters)
{
	BT::TCamera& camera = m_engine->m_mainView->scene->camera;
	camera.m_transform.m_translation = {0, -5, 1};
	// The matrices have to follow the new translation before End, since the expected product is
	// built from the camera's m_projection and m_view.
	camera.UpdateMatrices();
	m_imm.ResetState();
	// With a translation in the world matrix, a block that left the world out of the product would
	// not match.
	m_imm.m_world.m[0][3] = 2;
	const float params[4] = {1, 2, 3, 4};
	std::memcpy(m_imm.m_params, params, sizeof params);
	m_imm.Begin(BT::ImmTriangleList, 0);
	m_imm.Vertex(0, 0, 0);
	m_imm.End();

	MOR::Matrix4 expected;
	MOR::Matrix4x4Product(expected, BT::MainSceneViewProjection(), m_imm.m_world);
	MOR::Matrix4 got;
	std::memcpy(&got, m_imm.m_constChunk.m_mapped, sizeof got);
	EXPECT_EQ(got, expected);
	MOR::Matrix4 viewProjection;
	MOR::Matrix4x4Product(viewProjection, camera.m_projection, camera.m_view);
	EXPECT_EQ(BT::MainSceneViewProjection(), viewProjection);
	float gotParams[4];
	// The matrix is 16 floats, so the parameters start at byte 64.
	std::memcpy(gotParams, m_imm.m_constChunk.m_mapped + 64, sizeof gotParams);
	EXPECT_EQ(std::vector<float>(gotParams, gotParams + 4), std::vector<float>(params, params + 4));
}

TEST_F(ImmTest, SetColorStoresTheBytesRedGreenBlueAlpha)
{
	m_imm.Begin(BT::ImmLineList, BT::kImmFormatColor);
	m_imm.SetColor(0xFF0000FF);
	// The argument holds alpha in its top byte and blue in its lowest. Red and blue swap places in
	// the stored word, so opaque blue 0xFF0000FF becomes 0xFFFF0000, which lies in little-endian
	// memory as 00 00 FF FF.
	EXPECT_EQ(m_imm.m_color, 0xFFFF0000u);
	uint8_t bytes[4];
	std::memcpy(bytes, &m_imm.m_color, 4);
	EXPECT_EQ((std::vector<int>{bytes[0], bytes[1], bytes[2], bytes[3]}), (std::vector<int>{0, 0, 0xFF, 0xFF}));
	m_imm.End();

	BT::ImmBuffer plain;
	plain.Begin(BT::ImmLineList, 0);
	plain.SetColor(0xFF0000FF);
	EXPECT_EQ(plain.m_color, 0xFFFFFFFFu) << "a format without colour keeps white";
}

TEST_F(ImmTest, TheFormatIsClampedAndSetsTheStride)
{
	struct Case {
		int32_t format;
		uint32_t stride;
	} const cases[] = {{-1, 12}, {0, 12}, {1, 16}, {2, 20}, {3, 24}, {7, 24}};
	for (const Case& c : cases) {
		// A new buffer per case keeps the draw count at one.
		BT::ImmBuffer imm;
		imm.Begin(BT::ImmTriangleList, c.format);
		imm.Vertex(0, 0, 0);
		imm.End();
		const std::vector<test::ImmDraw> draws = test::ImmDraws(imm);
		ASSERT_EQ(draws.size(), 1u) << c.format;
		EXPECT_EQ(draws[0].m_stride, c.stride) << c.format;
		EXPECT_EQ(imm.m_floatsPerVertex * 4, int32_t(c.stride)) << c.format;
	}
}

TEST_F(ImmTest, ASecondBeginKeepsTheBatchAndAnEmptyEndDrawsNothing)
{
	m_imm.Begin(BT::ImmLineList, BT::kImmFormatColor);
	m_imm.SetColor(0xFF112233);
	m_imm.Begin(BT::ImmTriangleList, 0);
	EXPECT_EQ(m_imm.m_pipeline & BT::kImmTopologyMask, BT::ImmLineList << 2);
	EXPECT_EQ(m_imm.m_format, 1);
	// 0xFF112233 with red and blue swapped.
	EXPECT_EQ(m_imm.m_color, 0xFF332211u) << "the second Begin resets nothing";
	m_imm.Vertex(0, 0, 0);
	m_imm.Vertex(1, 0, 0);
	m_imm.End();
	ASSERT_EQ(Draws().size(), 1u);

	m_imm.m_pipeline |= BT::kImmDepthTest;
	m_imm.Begin(42, BT::kImmFormatColor);
	// Begin replaces the topology field and keeps the depth test bit set before it. The shift
	// binds tighter than the mask, so the bits of 42 that do not fit are cut off.
	EXPECT_EQ(m_imm.m_pipeline, BT::kImmDepthTest | (42 << 2 & BT::kImmTopologyMask))
		<< "a topology out of range stays in its field";
	m_imm.End();
	EXPECT_FALSE(m_imm.m_inBatch);
	EXPECT_EQ(Draws().size(), 1u);
	EXPECT_EQ(m_imm.m_constChunk.m_used, 256) << "nothing appended";
	m_imm.End();
	EXPECT_EQ(Draws().size(), 1u) << "End outside a batch";
}

TEST_F(ImmTest, TheVertexArrayDoublesAndKeepsItsVertices)
{
	m_imm.Begin(BT::ImmLineList, BT::kImmFormatColor);
	EXPECT_EQ(m_imm.m_capacity, 4 * 32);
	for (int i = 0; i < 70; ++i)
		m_imm.Vertex(float(i), 0, 0);
	// Capacity counts 32-bit words, 4 per vertex here. 70 vertices outgrow 32 and then 64, so the
	// array ends at room for 128.
	EXPECT_EQ(m_imm.m_capacity, 4 * 128);
	EXPECT_EQ(m_imm.m_count, 70);
	for (int i = 0; i < 70; ++i)
		ASSERT_EQ(m_imm.m_vertices[i * 4], float(i));
	m_imm.End();
	m_imm.Begin(BT::ImmLineList, 3);
	EXPECT_EQ(m_imm.m_capacity, 4 * 128) << "the array stays with its capacity";
	m_imm.End();
}

TEST_F(ImmTest, AChunkIsReplacedWhenAnAppendOverflowsIt)
{
	// More than the usual chunk of 524288 bytes, so the buffer is made as large as the data.
	std::vector<uint8_t> bytes(600000, 7);
	ASSERT_TRUE(m_imm.AppendData(m_imm.m_vertexChunk, 600000, bytes.data()));
	ASSERT_NE(m_imm.m_vertexChunk.m_buffer, nullptr);
	// The raw pointer stays good for the later comparison because the replaced buffer moves to
	// m_retired and is not freed.
	BT::GFXResource* first = m_imm.m_vertexChunk.m_buffer.get();
	EXPECT_EQ(first->m_desc.m_extent[0], 600000u);
	EXPECT_EQ(first->m_desc.m_flags, uint32_t(BT::GFXResourceFlagUsageVBV));
	EXPECT_EQ(m_imm.m_vertexChunk.m_used, 600000);

	ASSERT_TRUE(m_imm.AppendData(m_imm.m_vertexChunk, 16, bytes.data()));
	EXPECT_EQ(m_imm.m_vertexChunk.m_buffer->m_desc.m_extent[0], 524288u);
	EXPECT_EQ(m_imm.m_vertexChunk.m_used, 16);
	ASSERT_EQ(m_imm.m_retired.size(), 1u);
	EXPECT_EQ(m_imm.m_retired[0].m_buffer.get(), first);

	ASSERT_TRUE(m_imm.AppendData(m_imm.m_constChunk, 256, bytes.data()));
	EXPECT_EQ(m_imm.m_constChunk.m_buffer->m_desc.m_flags, uint32_t(BT::GFXResourceFlagUsageCBV));
}

TEST_F(ImmTest, FlushingAddsTheUploadsAndEmptiesTheChunks)
{
	m_imm.Begin(BT::ImmLineList, BT::kImmFormatColor);
	m_imm.Vertex(0, 0, 0);
	m_imm.Vertex(1, 1, 1);
	m_imm.End();
	// The returned list takes over the buffers; the chunks and m_retired no longer refer to them.
	const std::vector<BT::ImmBuffer::Retired> retired = m_imm.FlushUploads(m_queue);
	EXPECT_EQ(retired.size(), 2u) << "the vertex and the constant buffer";
	EXPECT_EQ(m_imm.m_vertexChunk.m_buffer, nullptr);
	EXPECT_EQ(m_imm.m_constChunk.m_buffer, nullptr);
	EXPECT_TRUE(m_imm.m_retired.empty());
	size_t uploads = 0;
	for (const BT::QueueItem& item : m_queue.m_items)
		if (const auto* pass = std::get_if<MOR::RCPtr<BT::TRenderPass>>(&item))
			uploads += dynamic_cast<BT::TUploadPass*>(pass->get()) != nullptr;
	EXPECT_EQ(uploads, 2u);
}

TEST_F(ImmTest, TheVariantKeySelectsTheDefinesOfImm)
{
	BT::ShaderRegistry registry;
	BT::ImmShaderSetProvider(registry);
	EXPECT_EQ(registry.Find(MOR::StrID(BT::kImmShader)), BT::ImmDefineTable);

	const auto defines = [](uint64_t key) {
		BT::ProgramKey programKey;
		programKey.flags[0] = key;
		programKey.defines = BT::ImmDefineTable;
		char text[BT::kShaderDefinesSize];
		// ASSERT_TRUE would not compile here, because it returns without a value and the lambda
		// returns a string.
		EXPECT_TRUE(BT::FormatShaderDefines(programKey, text));
		return std::string(text);
	};
	m_imm.ResetState();
	m_imm.m_pipeline |= BT::kImmDepthTest | BT::kImmDepthWrite;
	m_imm.Begin(BT::ImmLineList, BT::kImmFormatColor);
	EXPECT_EQ(m_imm.VariantKey(), 0x0068000000000010u);
	EXPECT_EQ(defines(m_imm.VariantKey()), "|DIFFUSE|COLOR_DIFF|ALPHA_DIFF|CULL_MODE None|TOPOLOGY_TYPE LineList|Z_ENABLE|Z_WRITE");
	m_imm.End();

	test::FakeImmUpscaler upscaler;
	m_imm.Begin(BT::ImmLineList, BT::kImmFormatColor);
	// The upscaler adds bit 0x40 to the key, which shows up as MOTION_VECTORS. The depth bits are
	// still set from the first batch, as Begin keeps them.
	EXPECT_EQ(m_imm.VariantKey(), 0x0068000000000050u);
	EXPECT_EQ(defines(m_imm.VariantKey()),
			  "|DIFFUSE|MOTION_VECTORS|COLOR_DIFF|ALPHA_DIFF|CULL_MODE None|TOPOLOGY_TYPE LineList|Z_ENABLE|Z_WRITE");
	m_imm.End();

	// Bit 0x8 selects pixel space and suppresses the bias define even though the bias bit is set;
	// the next check has the bias bit alone.
	EXPECT_EQ(defines(0x0000000000000008ull | 0x0080000000000000ull).find("Z_FIGHTING_BIAS"), std::string::npos)
		<< "no depth bias in pixel space";
	EXPECT_NE(defines(0x0080000000000000ull).find("Z_FIGHTING_BIAS"), std::string::npos);
	EXPECT_NE(defines(0x7 | 0x30000 | 0x200000000ull).find("|SWIZZLE 4|COLOR_OUTLINE|ALPHA_MODULATE"),
			  std::string::npos);
}

TEST_F(ImmTest, BeginClearsTheOptionsAndTheRequestedPixelSpace)
{
	m_imm.m_options = BT::kImmRequestPixelSpace | BT::kImmCallerBinds;
	m_imm.Begin(BT::ImmLineList, 0);
	EXPECT_EQ(m_imm.m_options, 0u);
	// The request is dropped by Begin and does not reach the variant flags.
	EXPECT_EQ(m_imm.m_variantFlags & BT::kImmPixelSpace, 0);
	m_imm.End();
}

} // namespace
