// Particle vertices: the quads and decal boxes of a render op, their
// encodings, the chunk uploaders, and an object's vertex build.
#include "BT/particles/btParticleVertices.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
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
	// Declared before the object, so it is destroyed after it: the render object is built on
	// harness.def.
	test::ParticleHarness harness;
	// Kept as a member after Append so that a test can still change the settings once the object
	// exists, as the outline test does.
	PlainEmitter* emitter = new PlainEmitter;
	// On the stack: render objects otherwise come from the engine's pool.
	std::optional<ParticleRenderObj> object;

	// The order matters: settings are complete before Append and Finish, and the object is built
	// from the finished definition. Without a configure function the emitter keeps plain settings
	// with an atlas of one frame.
	explicit ParVertexFixture(void (*configure)(EmitterRenderSettings&) = nullptr)
	{
		emitter->m_bins = 1;
		// Set ahead of configure, so a test can replace the single frame with its own atlas, such
		// as 4 x 2.
		emitter->m_renderSettings.m_framesX = emitter->m_renderSettings.m_framesY = 1;
		if (configure)
			configure(emitter->m_renderSettings);
		harness.Append(emitter);
		harness.Finish();
		object.emplace(nullptr, &harness.def, 0);
		// No rotation, no offset and a scale of 1, so the expected values follow from a particle's
		// own position and size.
		object->m_transform = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}, 1.0f};
	}
	// The null check only records a failure; the call below it still runs.
	Op& TheOp()
	{
		EXPECT_NE(object->m_ops, nullptr);
		return *static_cast<Op*>(object->GetRenderOp(0));
	}

	// A visible particle of the emitter at pos, width x height.
	Particle& Add(float x, float y, float z, float w, float h, uint8_t flags = 0)
	{
		// Angle, velocity and frame stay zero unless the test sets them through the returned
		// reference.
		Particle p{};
		const float pos[3] = {x, y, z};
		std::memcpy(p.m_pos, pos, sizeof pos);
		p.m_size[0] = FloatToHalf16(w);
		p.m_size[1] = FloatToHalf16(h);
		for (uint16_t& c : p.m_color)
			c = FloatToHalf16(1.0f);
		p.m_normal = PackDirection(0, 0, 1);
		p.m_flags = flags;
		// Particles, slot flags and visibility bits are parallel and share the index i, so they
		// grow together here.
		object->m_particles.push_back(p);
		object->m_slotFlags.push_back(1);
		const size_t i = object->m_particles.size() - 1;
		object->m_visibleBits.resize(i / 8 + 1);
		// One bit per particle, lowest bit first: particle 9 is bit 1 of byte 1.
		object->m_visibleBits[i / 8] |= uint8_t(1u << (i % 8));
		// Use the reference before the next Add, since growing the array can move its elements.
		return object->m_particles.back();
	}
	// Gives group 0 a cube from lo to hi on the three axes, stored as three minima followed by
	// three maxima.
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
		// Room for 16 quads of four vertices; the decal scratch holds 96 vertices, which is four
		// full boxes of 24. Fresh buffers and writers at position 0 mean that a second call starts
		// over instead of adding to the first.
		quads.assign(64, {});
		std::vector<BT::ParticleDecalVertex> decalScratch(96);
		BT::ParticleVertexWriter q{reinterpret_cast<uint8_t*>(quads.data()), 64, 0};
		BT::ParticleVertexWriter d{reinterpret_cast<uint8_t*>(decalScratch.data()), 96, 0};
		// There is no sort list here, so the visibility bits pick the particles.
		TheOp().GenerateVertices(object->m_emitterMatrix, nullptr, 0, q, d, object->m_visibleBits.data(),
								 object->m_visibleBits.size());
		// The writers count vertices, not bytes, so their final position is the size to keep. An
		// empty vector therefore means that nothing was written.
		quads.resize(size_t(q.m_position));
		decalScratch.resize(size_t(d.m_position));
		if (decals)
			*decals = decalScratch;
	}
};

// The capacities the vertex generation checks, applied for one test.
class ParticleVertexTest : public test::ParticleDeviceTest {
protected:
	// A fatal failure in the base SetUp returns only from that function, so it has to be checked
	// before the queue is used here.
	void SetUp() override
	{
		ParticleDeviceTest::SetUp();
		if (!HasFatalFailure())
			BT::UpdateParticleBuffers(m_queue);
	}
	// The uploaders are flushed before the base teardown, while the fixture's queue is still there
	// to take the flush.
	void TearDown() override
	{
		BT::GetBillboardUploader().Flush(m_queue);
		BT::GetDecalUploader().Flush(m_queue);
		ParticleDeviceTest::TearDown();
	}
};

TEST(ParticleVertexEncodingTest, NormalsColoursAndQuantisation)
{
	// Zero does not map to 0. The three results fit floor(n * 127.5 - 0.5): 127, then -0.5 down to
	// -1, then -128.
	EXPECT_EQ(BT::EncodeParticleNormal(1.0f), 127);
	EXPECT_EQ(BT::EncodeParticleNormal(0.0f), -1);
	EXPECT_EQ(BT::EncodeParticleNormal(-1.0f), -128);
	// The packed word holds opacity in the top byte, then the first, second and third component:
	// 7F, FF, 00, BA. Opacity 0.5 * 255 = 127.5 is cut to 127.
	const uint16_t half[4] = {FloatToHalf16(1.0f), FloatToHalf16(0.0f), FloatToHalf16(0.5f), FloatToHalf16(0.5f)};
	// Gamma for colour, linear opacity: 0.5 -> 186 and 127.
	EXPECT_EQ(BT::EncodeParticleColor(half), 0x7FFF00BAu);
	// Values outside 0 to 1 are clamped before packing: 2 and 3 become FF and -1 becomes 00.
	const uint16_t bright[4] = {FloatToHalf16(2.0f), FloatToHalf16(-1.0f), 0, FloatToHalf16(3.0f)};
	EXPECT_EQ(BT::EncodeParticleColor(bright), 0xFFFF0000u);
	// The scale is 6553.4 steps per metre. 10 m would be 65534 and is clamped to 32767; -2.5 m
	// gives -16383.5, which is cut towards zero.
	EXPECT_EQ(BT::QuantiseParticleAxis(10, 0, 32767.0f / 5), 32767);
	EXPECT_EQ(BT::QuantiseParticleAxis(-2.5f, 0, 32767.0f / 5), -16383);
}

TEST_F(ParticleVertexTest, QuadsSkipTinyAndUnorientedDecalParticles)
{
	ParVertexFixture f;
	f.Bounds(-1, 1);
	// The particle is visible and inside the bounds, so its size of a few millimetres is the only
	// thing that can drop it.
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
	// With flags of 0 the particle has no orientation, and a decal without one gets neither a box
	// nor a substitute quad.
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
	// Six faces of four vertices each.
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
	// The size is 2 x 2 so that the corners at half a size from the centre lie exactly 1 m out.
	Particle& p = f.Add(0, 0, 0, 2, 2);
	p.m_frameX = 1;
	p.m_frameY = 0;
	std::vector<ParticleQuadVertex> quads;
	f.Generate(quads);
	ASSERT_EQ(quads.size(), 4u);
	// Read after Generate. With 5 m mapped to 32767, a corner at 1 m is 6553.4 steps, cut to 6553
	// in the table below.
	EXPECT_EQ(f.TheOp().m_halfExtent[0], 5.0f);
	// Identity camera: right x, up y; corners (-0.5, 0.5), (0.5, 0.5), (0.5, -0.5),
	// (-0.5, -0.5) in (s, t) go to x = 2s, y = -2t, over 5 m.
	const int16_t expected[4][2] = {{-6553, -6553}, {6553, -6553}, {6553, 6553}, {-6553, 6553}};
	// Texture coordinates are scaled by 32767. Column 1 of 4 covers 0.25 to 0.5, giving 8191 and
	// 16383; row 0 of 2 covers 0 to 0.5, giving 0 and 16383. The first two corners take the larger
	// v.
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
	// One frame whose outline is the middle square of the texture, from 0.25 to 0.75, so a trimmed
	// quad is easy to tell from a full one.
	ParVertexFixture f([](EmitterRenderSettings& s) {
		s.m_outlineStarts = {0};
		s.m_outlinePoints = {0.25f, 0.75f, 0.75f, 0.75f, 0.75f, 0.25f, 0.25f, 0.25f};
	});
	f.Bounds(-1, 1);
	f.Add(0, 0, 0, 2, 2);
	std::vector<ParticleQuadVertex> quads;
	f.Generate(quads);
	ASSERT_EQ(quads.size(), 4u);
	// Trimming has not been switched on yet, so the outline is ignored and the quad starts at the
	// texture's edge.
	EXPECT_EQ(quads[0].m_uv[0], 0);
	{
		// The setting applies to this block only.
		test::ScopedVar trim(BT::TrimParticles, int64_t(1));
		f.Generate(quads);
		ASSERT_EQ(quads.size(), 4u);
		EXPECT_EQ(quads[0].m_uv[0], 8191);
		// The outline's left edge, 0.25, lies 0.25 left of the middle. Times the width of 2 that
		// is -0.5 m, or -3276.7 steps, cut to -3276.
		EXPECT_EQ(quads[0].m_pos[0], -3276);
		// Three points: the default outline.
		f.emitter->m_renderSettings.m_outlinePoints.resize(6);
		// The shorter list takes effect although the object already exists: generation reads the
		// emitter's current settings.
		f.Generate(quads);
		ASSERT_EQ(quads.size(), 4u);
		EXPECT_EQ(quads[0].m_uv[0], 0);
	}
}

// --- Vertex bytes ------------------------------------------------------------------------------

// A crowd of particles drawn from a seed: mostly plausible values, with a
// share of the edges the encodings and branches turn on (zero, negative,
// huge and not-a-number angles, sizes around the tiny-particle cut,
// positions past the box, every orientation bit, frames outside the atlas).
class ParCrowd {
public:
	// The standard fixes the output of mt19937, so a seed gives the same crowd with any library.
	// The digests below also depend on the order of draws: adding, removing or moving a Next()
	// call changes the values that follow it.
	explicit ParCrowd(uint32_t seed) : m_random(seed) {}

	// facing: nearly every particle faces the camera, of emitter 0 and
	// group 0, as runs of a live emitter do.
	void Fill(Particle& p, int32_t framesX, int32_t framesY, bool facing = false)
	{
		// Besides the special values, the list has angles too large for a 32-bit integer (3e9) and
		// one too small for a normal float (1e-41).
		static const float kAngles[] = {0.0f, -0.0f, 90.0f, -90.0f, 180.0f, -30.0f, 359.99f, 1e30f, -1e30f,
										3e9f, 1e-41f, std::nanf(""), INFINITY, -INFINITY};
		// Sizes are stored as half floats, so 1e-30 lies far below the smallest value that can be
		// stored.
		static const float kSizes[] = {0.0f, 0.002f, 0.004f, 0.0031622f, 0.0031624f, 1.0f, 2.0f, 5.0f,
									   100.0f, 1e4f, -1.0f, -2.0f, std::nanf(""), INFINITY, 1e-30f};
		static const float kPlaces[] = {6.0f, -6.0f, 5.9f, 50.0f, -50.0f, 1e30f, std::nanf("")};
		// The elements of a braced list are evaluated left to right, so x, y and z take their
		// draws in a fixed order.
		const float pos[3] = {Place(kPlaces), Place(kPlaces), Place(kPlaces)};
		std::memcpy(p.m_pos, pos, sizeof pos);
		float velocity[3] = {};
		// Drawn once for the three axes, so 4 in 16 particles stand fully still, 2 creep, 1 has
		// raw bit patterns and 9 move at up to 3 per axis.
		const uint32_t motion = Next() % 16;
		for (float& v : velocity)
			v = motion < 4 ? 0.0f : motion < 6 ? Uniform(-0.05f, 0.05f) : motion < 7 ? Bits() : Uniform(-3, 3);
		std::memcpy(p.m_velocity, velocity, sizeof velocity);
		const uint32_t a = Next() % 8;
		// Of 8 draws, 2 take a listed angle, 1 a raw bit pattern and 5 an angle within two turns
		// either way.
		p.m_angle = a < 2 ? OneOf(kAngles) : a < 3 ? Bits() : Uniform(-720, 720);
		for (uint16_t& size : p.m_size) {
			const uint32_t s = Next() % 8;
			size = s < 2 ? FloatToHalf16(OneOf(kSizes)) : s < 3 ? uint16_t(Next()) : FloatToHalf16(Uniform(0.01f, 4));
		}
		// The range ends at 1.2 so that some components need clamping; one in four is an arbitrary
		// half float, possibly not a number.
		for (uint16_t& c : p.m_color)
			c = Next() % 4 ? FloatToHalf16(Uniform(0, 1.2f)) : uint16_t(Next());
		static const float kAxes[][3] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {0, -1, 0}, {0.01f, 0, 1}, {0.6f, 0.8f, 0}};
		const float* axis = kAxes[Next() % 6];
		// Half the normals are known axes, and the rest are raw bits that need not come from any
		// direction PackDirection would pack.
		p.m_normal = Next() % 2 ? PackDirection(axis[0], axis[1], axis[2]) : Next();
		p.m_emissive = uint8_t(Next());
		p.m_dissolve[0] = uint8_t(Next());
		// Three in four are frames inside the atlas. The others keep the low byte of a draw, which
		// as a signed value may be negative or past the last frame.
		p.m_frameX = int8_t(Next() % 4 ? Next() % uint32_t(framesX) : Next());
		p.m_frameY = int8_t(Next() % 4 ? Next() % uint32_t(framesY) : Next());
		// Half camera-facing, half any orientation bits.
		const uint32_t rare = facing ? 64 : 1;
		// When facing is off, one particle in two gets flags of 0 and the other a random byte.
		// When it is on, only one in 128 gets a random byte, so long runs of plain quads are
		// broken now and then.
		p.m_flags = Next() % (2 * rare) ? (facing ? 0 : uint8_t(Next())) : (facing ? uint8_t(Next()) : 0);
		// Emitter 0 in 7 of 8 draws, or 511 of 512 when facing. The rest split between emitter 1
		// and an arbitrary signed byte, which may name no emitter.
		p.m_emitter = int8_t(Next() % (8 * rare) ? 0 : Next() % 2 ? 1 : int32_t(Next()));
		p.m_renderGroup = int8_t(Next() % (16 * rare) ? 0 : 1);
	}
	uint32_t Next() { return m_random(); }

private:
	// Any bit pattern may come out, including infinities and values that are not numbers.
	float Bits() { return std::bit_cast<float>(Next()); }
	// The upper 24 bits fit a float exactly and give a fraction from 0 to just below 1: a draw of
	// 0x80000000 is 0.5, the middle of the range. Library distributions may differ between
	// implementations, which would break the digests.
	float Uniform(float lo, float hi) { return lo + (hi - lo) * float(Next() >> 8) * (1.0f / 16777216.0f); }
	template <size_t N>
	float OneOf(const float (&values)[N])
	{
		return values[Next() % N];
	}
	template <size_t N>
	float Place(const float (&edges)[N])
	{
		// Seven in eight lie within 6 m of the centre, the half size of the normal bounds, so the
		// small box leaves many of them outside.
		return Next() % 8 ? Uniform(-6, 6) : OneOf(edges);
	}

	std::mt19937 m_random;
};

// FNV-1a over the bytes.
void ParDigest(uint64_t& digest, const void* data, size_t bytes)
{
	// The digest is passed by reference and carried from call to call, so the order and the length
	// of the blocks count as well as their bytes.
	for (size_t i = 0; i < bytes; ++i)
		digest = (digest ^ static_cast<const uint8_t*>(data)[i]) * 0x100000001B3ull;
}

// Every byte the generation writes for a crowd under each kind of op, seen
// from a turned camera, against digests of the straightforward per-particle
// generation: a faster generation must write exactly these bytes.
TEST_F(ParticleVertexTest, GeneratedBytesStayTheSame)
{
	BT::RenderEngine engine;
	BT::InitMainView(*(engine.m_mainView = std::make_unique<BT::TMainView>()));
	engine.m_viewportRect[2] = 1280;
	engine.m_viewportRect[3] = 720;
	BT::TCamera& camera = engine.m_mainView->scene->camera;
	camera.m_transform = {{{0.7816392f, -0.4829293f, 0.3947398f},
						   {0.5501172f, 0.8320301f, -0.0713925f},
						   {-0.2939579f, 0.2729563f, 0.9160151f}},
						  {1, 2, -12},
						  1.0f};
	// Must follow the change to the transform, because the matrices are computed from it.
	camera.UpdateMatrices();
	// Published once the view, viewport and camera are set. The engine is a local, so the pointer
	// is cleared again at the end of the test.
	BT::g_RenderEngine.store(&engine);

	// Turned, scaled by 1.5 and moved.
	const Matrix4 turned = {{0.6849311f * 1.5f, -0.7106099f * 1.5f, 0.1609441f * 1.5f, 0},
							{-0.2976107f * 1.5f, -0.0712344f * 1.5f, 0.9520260f * 1.5f, 0},
							{-0.6650544f * 1.5f, -0.6999709f * 1.5f, -0.2602758f * 1.5f, 0},
							{0.5f, -2, 3, 1}};
	const Matrix4 identity = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
	// Bits private to this test that a case combines: they choose the settings, the crowd, the
	// bounds and the room in the scratch buffers.
	constexpr uint32_t kNone = 0, kOutlines = 1, kTrim = 2, kScaled = 4, kSorted = 8, kSmallScratch = 16,
					   kTurned = 32, kSmallBox = 64, kFacing = 128, kOneFrame = 256;
	struct Case {
		const char* name;
		int32_t geometry;
		uint32_t renderFlags;
		float face[3];
		uint32_t options;
		uint64_t digest;
	};
	// A case's position decides its seed. A new case in the middle would shift the crowds, and so
	// the digests, of those after it; at the end it leaves them alone.
	const Case cases[] = {
		{"billboards", kGeometryParticle, 0, {}, kNone, 0x6cd79fe6a1ff9686ull},
		{"billboards of a turned emitter", kGeometryParticle, 0, {}, kTurned | kOutlines, 0xe300e0f4757229bbull},
		{"trimmed outlines", kGeometryParticle, 0, {}, kOutlines | kTrim, 0xac34578e5d534cf5ull},
		{"small box, sorted", kGeometryParticle, 0, {}, kSmallBox | kSorted, 0x42d6430acbfcbd80ull},
		{"world space, scaled", kGeometryParticle, kRenderWorldSpace, {}, kScaled | kTurned, 0x40ee799ea6b55973ull},
		{"constant direction", kGeometryParticle, kRenderConstDirection, {0.3f, -0.5f, 0.8f}, kTurned,
		 0xc0eb1e826dc71ea2ull},
		{"constant zero direction", kGeometryParticle, kRenderConstDirection, {}, kNone, 0x79dd59a9df06bcf9ull},
		{"small scratch", kGeometryParticle, 0, {}, kSmallScratch | kSorted, 0xc12a29b4a9213468ull},
		{"decals", kGeometryDecal, kRenderDecal, {}, kOutlines | kTrim, 0xab26521b823156dull},
		{"decals of a turned emitter", kGeometryDecal, kRenderDecal, {}, kTurned | kScaled, 0x694b30b0e1e21313ull},
		{"decals, constant direction", kGeometryDecal, kRenderDecal | kRenderConstDirection, {0, 0, 1}, kSorted,
		 0x10f4e72c22a6eef5ull},
		{"decals, small scratch", kGeometryDecal, kRenderDecal, {}, kSmallScratch | kOutlines | kTrim,
		 0xb2aec4cffeb6570ull},
		{"camera-facing runs", kGeometryParticle, 0, {}, kFacing | kTurned, 0xa40519140b5f9769ull},
		{"camera-facing runs, world space", kGeometryParticle, kRenderWorldSpace, {}, kFacing | kScaled | kOutlines,
		 0x532547a2d3ad2e89ull},
		{"camera-facing runs, small scratch", kGeometryParticle, 0, {}, kFacing | kSmallScratch, 0x7611377bf046b17cull},
		{"camera-facing runs of one frame", kGeometryParticle, 0, {}, kFacing | kOneFrame | kTurned, 0x48cb47ceac61bef6ull},
	};
	// Not a multiple of 8, so the last byte of visibility bits is only half used.
	constexpr int32_t kCount = 700;
	// Facing quads written with AVX-512, with AVX2 (each where the processor
	// has it) and with SSE2.
	for (const int widest : {512, 256, 128}) {
		SCOPED_TRACE(widest == 512 ? "AVX-512 where present" : widest == 256 ? "AVX2 where present" : "SSE2");
		// The middle round turns AVX-512 off but leaves AVX2 on. The three rounds are held to the
		// same digests, so the instruction sets must agree to the last bit.
		BT::AllowParticleVerticesAvx512(widest >= 512);
		BT::AllowParticleVerticesAvx2(widest >= 256);
		// Restarted for each width, so that a case sees the same crowd in each round.
		uint32_t seed = 1;
		for (const Case& c : cases) {
			SCOPED_TRACE(c.name);
			test::ParticleHarness harness;
			auto* emitter = new PlainEmitter;
			auto* other = new PlainEmitter;
			// Both emitters share the case's geometry and flags, and differ only in their atlas
			// and outlines. Particles choose between them through m_emitter.
			for (PlainEmitter* e : {emitter, other}) {
				e->m_bins = 1;
				EmitterRenderSettings& s = e->m_renderSettings;
				s.m_geometry = c.geometry;
				s.m_renderFlags |= c.renderFlags;
				std::memcpy(s.m_faceDirection, c.face, sizeof c.face);
				s.m_decalDepth = 0.7f;
				s.m_decalGroup = 3;
				harness.Append(e);
			}
			// Frames of 4 x 2 with outlines of four, three and four points; the
			// other emitter has 3 x 1.
			emitter->m_renderSettings.m_framesX = 4;
			emitter->m_renderSettings.m_framesY = 2;
			other->m_renderSettings.m_framesX = 3;
			other->m_renderSettings.m_framesY = 1;
			if (c.options & kOutlines) {
				// Starts count floats, two to a point: frame 1 runs from 8 to 14, which is three
				// points and too few for an outline. Only the first row's four frames are listed;
				// the second row has no entry.
				emitter->m_renderSettings.m_outlineStarts = {0, 8, 14, 22};
				emitter->m_renderSettings.m_outlinePoints = {
					0.05f, 0.45f, 0.2f, 0.5f, 0.25f, 0.05f, 0.0f, 0.1f,  // frame 0
					0.3f,  0.4f,  0.5f, 0.4f, 0.4f,  0.1f,                // frame 1: a triangle
					0.5f,  0.5f,  0.6f, 0.5f, 0.7f,  0.0f, 0.55f, -0.1f, // frame 2, past the atlas
					0.8f,  0.3f,  1.2f, 0.3f, 1.0f,  0.1f, 0.8f,  0.1f}; // frame 3, past its cell
			}
			harness.Finish();
			ParticleRenderObj object(nullptr, &harness.def, 0);
			// The scale of 1.5 is present in every case; kScaled only adds the flag below.
			object.m_transform = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}, 1.5f};
			if (c.options & kScaled)
				object.m_flags |= BT::ParticleSystemDef::kScale;
			const float lo = (c.options & kSmallBox) ? -1.0f : -6.0f;
			for (int g = 0; g < 2; ++g) {
				for (int k = 0; k < 3; ++k) {
					object.m_groupBounds[g][k] = lo;
					object.m_groupBounds[g][k + 3] = -lo;
				}
				object.m_groupMaxSize[g] = 3;
			}
			// The same generator later draws the visibility bits and the sort slots, so the order
			// of these loops is part of the expected result.
			ParCrowd crowd(seed++);
			for (int32_t i = 0; i < kCount; ++i) {
				Particle p{};
				crowd.Fill(p, 4, 2, (c.options & kFacing) != 0);
				// Runs of quads that share their corners.
				if (c.options & kOneFrame)
					p.m_frameX = 1, p.m_frameY = 0;
				object.m_particles.push_back(p);
				object.m_slotFlags.push_back(1);
			}
			object.m_visibleBits.assign(kCount / 8 + 1, 0);
			for (int32_t i = 0; i < kCount; ++i)
				if (crowd.Next() % 16)
					object.m_visibleBits[size_t(i / 8)] |= uint8_t(1u << (i % 8));
			std::vector<MOR::KeyDist> sort;
			if (c.options & kSorted)
				for (int32_t i = 0; i < kCount; ++i) {
					// Slots run from -2 to 705 for particles 0 to 699, so the list holds indices
					// outside the array at both ends, and random draws also repeat some slots and
					// leave out others.
					const int32_t slot = int32_t(crowd.Next() % (kCount + 8)) - 2;
					MOR::KeyDist entry{};
					std::memcpy(&entry.tiebreak, &slot, sizeof slot);
					sort.push_back(entry);
				}

			// 37 vertices are nine quads and one spare vertex, and 50 are two full boxes and two
			// spare, so the limit falls in the middle of a shape. The vectors keep their full
			// size; only the room told to the writers shrinks.
			const int32_t quadRoom = (c.options & kSmallScratch) ? 37 : kCount * 4;
			const int32_t decalRoom = (c.options & kSmallScratch) ? 50 : kCount * 24;
			std::vector<ParticleQuadVertex> quads(size_t(kCount) * 4);
			std::vector<BT::ParticleDecalVertex> decals(size_t(kCount) * 24);
			BT::ParticleVertexWriter q{reinterpret_cast<uint8_t*>(quads.data()), quadRoom, 0};
			BT::ParticleVertexWriter d{reinterpret_cast<uint8_t*>(decals.data()), decalRoom, 0};
			Op& op = *static_cast<Op*>(object.GetRenderOp(0));
			const test::ScopedVar trim(BT::TrimParticles, int64_t((c.options & kTrim) ? 1 : 0));
			// A null list stands for unsorted drawing, where the visibility bits alone give the
			// order.
			op.GenerateVertices((c.options & kTurned) ? turned : identity, sort.empty() ? nullptr : sort.data(),
								int32_t(sort.size()), q, d, object.m_visibleBits.data(), object.m_visibleBits.size());

			uint64_t digest = 0xCBF29CE484222325ull;
			// The counts go in first, then only the vertices written, then the values the op holds
			// after generation.
			ParDigest(digest, &q.m_position, sizeof q.m_position);
			ParDigest(digest, &d.m_position, sizeof d.m_position);
			ParDigest(digest, quads.data(), size_t(q.m_position) * sizeof(ParticleQuadVertex));
			ParDigest(digest, decals.data(), size_t(d.m_position) * sizeof(BT::ParticleDecalVertex));
			ParDigest(digest, op.m_centre, sizeof op.m_centre);
			ParDigest(digest, op.m_halfExtent, sizeof op.m_halfExtent);
			ParDigest(digest, &op.m_maxSize, sizeof op.m_maxSize);
			ParDigest(digest, &op.m_pixelSize, sizeof op.m_pixelSize);
			ParDigest(digest, &op.m_decalGroup, sizeof op.m_decalGroup);
			// Each case draws something.
			EXPECT_GT(q.m_position + d.m_position, 0);
			// On a mismatch the message prints the actual digest in hexadecimal, along with the
			// vertex counts.
			EXPECT_EQ(digest, c.digest) << std::hex << "0x" << digest << std::dec << " (" << q.m_position
										<< " quad and " << d.m_position << " decal vertices)";
		}
	}
	// These switches are global, so they are turned back on for later tests. The checks above do
	// not end the test early, so a wrong digest still leads here.
	BT::AllowParticleVerticesAvx512(true);
	BT::AllowParticleVerticesAvx2(true);
	BT::g_RenderEngine.store(nullptr);
}

// --- Chunk uploaders ----------------------------------------------------------------------------

// An uploader armed with a buffer of the size; reads back what the chunks hold.
struct ParArmedUploader {
	BT::ChunkUploader uploader;
	uint32_t size;

	// Creates the buffer on the current render device, so it can only be used once the fixture has
	// set one up.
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
		// Starts as zeros, and a chunk that does not exist leaves its range that way.
		std::vector<uint8_t> out(bytes);
		// Joins the chunks into one block addressed by upload offset. The last copy is cut to what
		// remains, as the buffer need not be a whole number of chunks.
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
	// The first upload stops 100 bytes before 0x100000, so the second has 100 bytes on one side of
	// that mark and 200 on the other. Its counting pattern would show halves that were swapped or
	// lost.
	std::vector<uint8_t> first(0x100000 - 100, 1), across(300);
	for (size_t i = 0; i < across.size(); ++i)
		across[i] = uint8_t(i);
	EXPECT_EQ(armed.uploader.Upload(first.data(), uint32_t(first.size())), 0);
	// The answer is the offset where the data begins: it follows the first upload directly and is
	// not moved to the next chunk.
	EXPECT_EQ(armed.uploader.Upload(across.data(), 300), 0x100000 - 100);
	const std::vector<uint8_t> seen = armed.Contents(armed.size);
	EXPECT_TRUE(std::equal(across.begin(), across.end(), seen.begin() + (0x100000 - 100)));
	// The byte just before the second upload still belongs to the first.
	EXPECT_EQ(seen[0x100000 - 101], 1);

	// 0x100000 + 200 bytes are taken and 3896 are left, so 8192 cannot fit.
	const uint32_t used = armed.uploader.Used();
	MOR::LogDebug.m_enabled = 1;
	std::vector<uint8_t> big(8192);
	EXPECT_EQ(armed.uploader.Upload(big.data(), 8192), -1);
	EXPECT_EQ(armed.uploader.Upload(big.data(), 8192), -1);
	// A refused upload takes no space, so later ones continue from the same offset.
	EXPECT_EQ(armed.uploader.Used(), used);
	// Empty uploads answer the offset, even at the very end.
	EXPECT_EQ(armed.uploader.Upload(big.data(), 0), int32_t(used));
	armed.uploader.Flush(m_queue);
	// After the flush there is no buffer to write to, and even an empty upload is refused.
	EXPECT_EQ(armed.uploader.Upload(big.data(), 0), -1);
	EXPECT_EQ(armed.uploader.Upload(big.data(), 10), -1);
}

TEST_F(ParticleVertexTest, ConcurrentUploadsReproduceEveryByte)
{
	// Room for the worst case: 10000 blocks of at most 399 bytes are 3,990,000, below the
	// 4,194,304 available, so no upload should be refused.
	ParArmedUploader armed(4 * 0x100000);
	constexpr int kThreads = 8, kBlocks = 10000 / kThreads;
	// Sized before the threads start, and each thread appends only to its own list, so the test
	// needs no lock.
	std::vector<std::vector<std::pair<int32_t, std::vector<uint8_t>>>> placed(kThreads);
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; ++t)
		threads.emplace_back([&, t] {
			std::mt19937 random(uint32_t(t + 1));
			for (int b = 0; b < kBlocks; ++b) {
				// Lengths run from 0 to 399, so empty blocks take part too.
				std::vector<uint8_t> block(random() % 400);
				for (uint8_t& byte : block)
					byte = uint8_t(random());
				// Which offset a block gets depends on the scheduling and differs between runs, so
				// it is recorded rather than predicted.
				const int32_t at = armed.uploader.Upload(block.data(), uint32_t(block.size()));
				placed[size_t(t)].emplace_back(at, std::move(block));
			}
		});
	// The chunks and lists are read only after the threads have finished.
	for (std::thread& thread : threads)
		thread.join();
	const std::vector<uint8_t> seen = armed.Contents(armed.size);
	uint64_t total = 0;
	for (const auto& list : placed)
		for (const auto& [at, block] : list) {
			ASSERT_GE(at, 0);
			// Two blocks sharing space would show up here, as one would have overwritten the
			// other's random bytes.
			ASSERT_TRUE(std::equal(block.begin(), block.end(), seen.begin() + at)) << at;
			total += block.size();
		}
	// With the blocks intact, an equal total means that they were packed without gaps or padding.
	EXPECT_EQ(armed.uploader.Used(), total);
	armed.uploader.Flush(m_queue);
}

} // namespace
