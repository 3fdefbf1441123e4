// Particle vertices: the quads and decal boxes of a render op, their
// encodings, the chunk uploaders, and an object's vertex build.
#include "BT/particles/btParticleVertices.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/particles/btParRenderObj.h"
#include "BT/particles/btParRenderOp.h"
#include "BT/particles/btParRenderer.h"
#include "BT/particles/btParticleDrawing.h"
#include "BT/particles/btParticleEmitter.h"
#include "MOR/core/crDebug.h"
#include "MOR/memory/crObjectPool.h"
#include "tests/BT/particles/particleDeviceTest.h"
#include "tests/BT/particles/particleHarness.h"

namespace {

using namespace BT::Particles;
using BT::ParticleQuadVertex;
using BT::ParticleRenderObj;
using Op = BT::ParticleRenderObj::ParRenderOp;

// A definition of one plain emitter with the given settings, an instance of
// it, and particles placed by hand.
struct ParVertexFixture {
	test::ParticleHarness harness;
	PlainEmitter* emitter = new PlainEmitter;
	// On the stack: render objects otherwise come from the engine's pool.
	std::optional<ParticleRenderObj> object;

	explicit ParVertexFixture(void (*configure)(EmitterRenderSettings&) = nullptr)
	{
		emitter->m_bins = 1;
		emitter->m_renderSettings.m_framesX = emitter->m_renderSettings.m_framesY = 1;
		if (configure)
			configure(emitter->m_renderSettings);
		harness.Append(emitter);
		harness.Finish();
		object.emplace(nullptr, &harness.def, 0);
		object->m_transform = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}, 1.0f};
	}
	Op& TheOp()
	{
		EXPECT_NE(object->m_ops, nullptr);
		return *static_cast<Op*>(object->GetRenderOp(0));
	}

	// A visible particle of the emitter at pos, width x height.
	Particle& Add(float x, float y, float z, float w, float h, uint8_t flags = 0)
	{
		Particle p{};
		const float pos[3] = {x, y, z};
		std::memcpy(p.m_pos, pos, sizeof pos);
		p.m_size[0] = FloatToHalf16(w);
		p.m_size[1] = FloatToHalf16(h);
		for (uint16_t& c : p.m_color)
			c = FloatToHalf16(1.0f);
		p.m_normal = PackDirection(0, 0, 1);
		p.m_flags = flags;
		object->m_particles.push_back(p);
		object->m_slotFlags.push_back(1);
		const size_t i = object->m_particles.size() - 1;
		object->m_visibleBits.resize(i / 8 + 1);
		object->m_visibleBits[i / 8] |= uint8_t(1u << (i % 8));
		return object->m_particles.back();
	}
	void Bounds(float lo, float hi)
	{
		for (int k = 0; k < 3; ++k) {
			object->m_groupBounds[0][k] = lo;
			object->m_groupBounds[0][k + 3] = hi;
		}
		object->m_groupMaxSize[0] = 1;
	}

	// The op's vertices: quads, then decal corners.
	void Generate(std::vector<ParticleQuadVertex>& quads, std::vector<BT::ParticleDecalVertex>* decals = nullptr)
	{
		quads.assign(64, {});
		std::vector<BT::ParticleDecalVertex> decalScratch(96);
		BT::ParticleVertexWriter q{reinterpret_cast<uint8_t*>(quads.data()), 64, 0};
		BT::ParticleVertexWriter d{reinterpret_cast<uint8_t*>(decalScratch.data()), 96, 0};
		TheOp().GenerateVertices(object->m_emitterMatrix, nullptr, 0, q, d, object->m_visibleBits.data(),
								 object->m_visibleBits.size());
		quads.resize(size_t(q.m_position));
		decalScratch.resize(size_t(d.m_position));
		if (decals)
			*decals = decalScratch;
	}
};

// The capacities the vertex generation checks, applied for one test.
class ParticleVertexTest : public test::ParticleDeviceTest {
protected:
	void SetUp() override
	{
		ParticleDeviceTest::SetUp();
		if (!HasFatalFailure())
			BT::UpdateParticleBuffers(m_queue);
	}
	void TearDown() override
	{
		BT::GetBillboardUploader().Flush(m_queue);
		BT::GetDecalUploader().Flush(m_queue);
		ParticleDeviceTest::TearDown();
	}
};

TEST(ParticleVertexEncodingTest, NormalsColoursAndQuantisation)
{
	EXPECT_EQ(BT::EncodeParticleNormal(1.0f), 127);
	EXPECT_EQ(BT::EncodeParticleNormal(0.0f), -1);
	EXPECT_EQ(BT::EncodeParticleNormal(-1.0f), -128);
	const uint16_t half[4] = {FloatToHalf16(1.0f), FloatToHalf16(0.0f), FloatToHalf16(0.5f), FloatToHalf16(0.5f)};
	// Gamma for colour, linear opacity: 0.5 -> 186 and 127.
	EXPECT_EQ(BT::EncodeParticleColor(half), 0x7FFF00BAu);
	const uint16_t bright[4] = {FloatToHalf16(2.0f), FloatToHalf16(-1.0f), 0, FloatToHalf16(3.0f)};
	EXPECT_EQ(BT::EncodeParticleColor(bright), 0xFFFF0000u);
	EXPECT_EQ(BT::QuantiseParticleAxis(10, 0, 32767.0f / 5), 32767);
	EXPECT_EQ(BT::QuantiseParticleAxis(-2.5f, 0, 32767.0f / 5), -16383);
}

TEST_F(ParticleVertexTest, QuadsSkipTinyAndUnorientedDecalParticles)
{
	ParVertexFixture f;
	f.Bounds(-1, 1);
	f.Add(0, 0, 0, 0.002f, 0.004f);
	std::vector<ParticleQuadVertex> quads;
	f.Generate(quads);
	EXPECT_TRUE(quads.empty());

	ParVertexFixture decal([](EmitterRenderSettings& s) {
		s.m_geometry = kGeometryDecal;
		s.m_renderFlags |= kRenderDecal;
		s.m_decalDepth = 1;
	});
	decal.Bounds(-1, 1);
	decal.Add(0, 0, 0, 1, 1);
	std::vector<BT::ParticleDecalVertex> boxes;
	decal.Generate(quads, &boxes);
	EXPECT_TRUE(quads.empty());
	EXPECT_TRUE(boxes.empty());
	// Facing its direction, the same particle is a box: from the identity
	// camera at the origin, inside it, both faces and all four sides.
	decal.object->m_particles[0].m_flags = 0x04;
	decal.Generate(quads, &boxes);
	EXPECT_TRUE(quads.empty());
	EXPECT_EQ(boxes.size(), 24u);
}

TEST_F(ParticleVertexTest, QuadCornersFramesAndSmallBoxes)
{
	ParVertexFixture f([](EmitterRenderSettings& s) {
		s.m_framesX = 4;
		s.m_framesY = 2;
	});
	// A box of half size 1 quantises with 5.
	f.Bounds(-1, 1);
	Particle& p = f.Add(0, 0, 0, 2, 2);
	p.m_frameX = 1;
	p.m_frameY = 0;
	std::vector<ParticleQuadVertex> quads;
	f.Generate(quads);
	ASSERT_EQ(quads.size(), 4u);
	EXPECT_EQ(f.TheOp().m_halfExtent[0], 5.0f);
	// Identity camera: right x, up y; corners (-0.5, 0.5), (0.5, 0.5), (0.5, -0.5),
	// (-0.5, -0.5) in (s, t) go to x = 2s, y = -2t, over 5 m.
	const int16_t expected[4][2] = {{-6553, -6553}, {6553, -6553}, {6553, 6553}, {-6553, 6553}};
	const uint16_t u[4] = {8191, 16383, 16383, 8191}, v[4] = {16383, 16383, 0, 0};
	for (int i = 0; i < 4; ++i) {
		EXPECT_EQ(quads[i].m_pos[0], expected[i][0]) << i;
		EXPECT_EQ(quads[i].m_pos[1], expected[i][1]) << i;
		EXPECT_EQ(quads[i].m_uv[0], u[i]) << i;
		EXPECT_EQ(quads[i].m_uv[1], v[i]) << i;
		// An unoriented quad faces the view axis (0, 0, -1).
		EXPECT_EQ(quads[i].m_normal[2], -128);
		EXPECT_EQ(quads[i].m_color, 0xFFFFFFFFu);
	}
}

TEST_F(ParticleVertexTest, OutlinesNeedTrimmingAndFourPoints)
{
	ParVertexFixture f([](EmitterRenderSettings& s) {
		s.m_outlineStarts = {0};
		s.m_outlinePoints = {0.25f, 0.75f, 0.75f, 0.75f, 0.75f, 0.25f, 0.25f, 0.25f};
	});
	f.Bounds(-1, 1);
	f.Add(0, 0, 0, 2, 2);
	std::vector<ParticleQuadVertex> quads;
	f.Generate(quads);
	ASSERT_EQ(quads.size(), 4u);
	EXPECT_EQ(quads[0].m_uv[0], 0);
	{
		test::ScopedVar trim(BT::TrimParticles, int64_t(1));
		f.Generate(quads);
		ASSERT_EQ(quads.size(), 4u);
		EXPECT_EQ(quads[0].m_uv[0], 8191);
		EXPECT_EQ(quads[0].m_pos[0], -3276);
		// Three points: the default outline.
		f.emitter->m_renderSettings.m_outlinePoints.resize(6);
		f.Generate(quads);
		ASSERT_EQ(quads.size(), 4u);
		EXPECT_EQ(quads[0].m_uv[0], 0);
	}
}

// --- Chunk uploaders ----------------------------------------------------------------------------

// An uploader armed with a buffer of the size; reads back what the chunks hold.
struct ParArmedUploader {
	BT::ChunkUploader uploader;
	uint32_t size;

	explicit ParArmedUploader(uint32_t bytes) : size(bytes)
	{
		BT::GFXResourceDesc desc;
		desc.m_flags = BT::GFXResourceFlagUsageVBV;
		desc.Init(BT::kResourceBuffer);
		desc.m_extent[0] = bytes;
		uploader.Arm(BT::g_RenderDevice.load()->CreateResource(desc));
	}
	std::vector<uint8_t> Contents(uint32_t bytes)
	{
		std::vector<uint8_t> out(bytes);
		for (uint32_t at = 0; at < bytes; at += BT::ChunkUploader::kChunkSize) {
			const uint8_t* chunk = uploader.GetChunk(at / BT::ChunkUploader::kChunkSize);
			if (chunk)
				std::memcpy(out.data() + at, chunk, std::min(BT::ChunkUploader::kChunkSize, bytes - at));
		}
		return out;
	}
};

TEST_F(ParticleVertexTest, UploadsSplitAtChunksAndRefuseOverruns)
{
	ParArmedUploader armed(0x100000 + 4096);
	std::vector<uint8_t> first(0x100000 - 100, 1), across(300);
	for (size_t i = 0; i < across.size(); ++i)
		across[i] = uint8_t(i);
	EXPECT_EQ(armed.uploader.Upload(first.data(), uint32_t(first.size())), 0);
	EXPECT_EQ(armed.uploader.Upload(across.data(), 300), 0x100000 - 100);
	const std::vector<uint8_t> seen = armed.Contents(armed.size);
	EXPECT_TRUE(std::equal(across.begin(), across.end(), seen.begin() + (0x100000 - 100)));
	EXPECT_EQ(seen[0x100000 - 101], 1);

	const uint32_t used = armed.uploader.Used();
	MOR::LogDebug.m_enabled = 1;
	std::vector<uint8_t> big(8192);
	EXPECT_EQ(armed.uploader.Upload(big.data(), 8192), -1);
	EXPECT_EQ(armed.uploader.Upload(big.data(), 8192), -1);
	EXPECT_EQ(armed.uploader.Used(), used);
	// Empty uploads answer the offset, even at the very end.
	EXPECT_EQ(armed.uploader.Upload(big.data(), 0), int32_t(used));
	armed.uploader.Flush(m_queue);
	EXPECT_EQ(armed.uploader.Upload(big.data(), 0), -1);
	EXPECT_EQ(armed.uploader.Upload(big.data(), 10), -1);
}

TEST_F(ParticleVertexTest, ConcurrentUploadsReproduceEveryByte)
{
	ParArmedUploader armed(4 * 0x100000);
	constexpr int kThreads = 8, kBlocks = 10000 / kThreads;
	std::vector<std::vector<std::pair<int32_t, std::vector<uint8_t>>>> placed(kThreads);
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; ++t)
		threads.emplace_back([&, t] {
			std::mt19937 random(uint32_t(t + 1));
			for (int b = 0; b < kBlocks; ++b) {
				std::vector<uint8_t> block(random() % 400);
				for (uint8_t& byte : block)
					byte = uint8_t(random());
				const int32_t at = armed.uploader.Upload(block.data(), uint32_t(block.size()));
				placed[size_t(t)].emplace_back(at, std::move(block));
			}
		});
	for (std::thread& thread : threads)
		thread.join();
	const std::vector<uint8_t> seen = armed.Contents(armed.size);
	uint64_t total = 0;
	for (const auto& list : placed)
		for (const auto& [at, block] : list) {
			ASSERT_GE(at, 0);
			ASSERT_TRUE(std::equal(block.begin(), block.end(), seen.begin() + at)) << at;
			total += block.size();
		}
	EXPECT_EQ(armed.uploader.Used(), total);
	armed.uploader.Flush(m_queue);
}

} // namespace
