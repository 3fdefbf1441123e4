// Particle drawing: the shared buffers, an object's vertex build and its
// render ops, the frame steps, the shader lists and "Particle.fx".
#include "BT/particles/btParticleDrawing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "BT/device/reRootSignatureText.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/particles/btParRenderObj.h"
#include "BT/particles/btParRenderOp.h"
#include "BT/particles/btParRenderer.h"
#include "BT/particles/btParticleEmitter.h"
#include "BT/particles/btParticles.h"
#include "BT/shaders/btShaderRegistry.h"
#include "MOR/memory/crObjectPool.h"
#include "tests/BT/particles/particleDeviceTest.h"
#include "tests/BT/particles/particleHarness.h"
#include "tests/BT/shaders/shaderCompileTestSupport.h"

namespace {

using namespace BT::Particles;
using BT::ParticleRenderObj;
using Op = BT::ParticleRenderObj::ParRenderOp;

// Ends the particle frame before the base class tears down, while m_queue can still be passed to
// it.
class ParticleDrawingTest : public test::ParticleDeviceTest {
protected:
	void TearDown() override
	{
		BT::EndParticleFrame(m_queue);
		ParticleDeviceTest::TearDown();
	}
};

// One plain emitter; live particles spread along x.
struct ParDrawFixture {
	// Declared before `object`, so it is destroyed after it: the render object is built on this
	// harness's definition.
	test::ParticleHarness harness;
	// On the stack: render objects otherwise come from the engine's pool.
	std::optional<ParticleRenderObj> object;

	explicit ParDrawFixture(int32_t particles, bool emitter = true)
	{
		if (emitter) {
			auto* plain = new PlainEmitter;
			plain->m_bins = 1;
			plain->m_renderSettings.m_framesX = plain->m_renderSettings.m_framesY = 1;
			plain->m_renderSettings.m_drawingOrder = 2;
			harness.Append(plain);
		}
		harness.Finish();
		// The object is made only after Finish, since it takes the definition with the emitter
		// already in place.
		object.emplace(nullptr, &harness.def, 0);
		object->m_transform = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}, 1.0f};
		for (int32_t i = 0; i < particles; ++i) {
			Particle p{};
			// x repeats every 100 particles and runs from 0 to 9.9, so with a size of 0.5 every
			// particle stays inside the group bounds of -1 to 11 set below, whatever the count.
			const float pos[3] = {float(i % 100) * 0.1f, 0, 0};
			std::memcpy(p.m_pos, pos, sizeof pos);
			p.m_size[0] = p.m_size[1] = FloatToHalf16(0.5f);
			object->m_particles.push_back(p);
			object->m_slotFlags.push_back(1);
		}
		// One bit per particle, all set. The extra byte covers the remainder: 100 particles get 13
		// bytes, or 104 bits.
		object->m_visibleBits.assign(size_t(particles) / 8 + 1, 0xFF);
		object->m_billboardCount = particles;
		for (int k = 0; k < 3; ++k) {
			// The bounds hold the three minimums first and the three maximums after them.
			object->m_groupBounds[0][k] = -1;
			object->m_groupBounds[0][k + 3] = 11;
		}
		object->m_groupMaxSize[0] = 0.5f;
		object->m_viewDir[0] = 0; // updated: vertices to build
	}
	// Needs a fixture with an emitter; without one the object has no ops to return.
	Op& TheOp() { return *static_cast<Op*>(object->GetRenderOp(0)); }
};

TEST_F(ParticleDrawingTest, BuffersFollowTheCapacities)
{
	test::ScopedVar billboards(BT::MaxParticles, int64_t(16000));
	test::ScopedVar decals(BT::MaxDecalParticles, int64_t(1000));
	BT::UpdateParticleBuffers(m_queue);
	ASSERT_NE(BT::GetBillboardBuffer(), nullptr);
	// 16000 billboards x 96 bytes = 1,536,000, and 1000 decals x 864 bytes = 864,000.
	EXPECT_EQ(BT::GetBillboardBuffer()->m_desc.m_extent[0], 1536000u);
	EXPECT_EQ(BT::GetDecalBuffer()->m_desc.m_extent[0], 864000u);
	// The index buffer stops below the billboard capacity: 10922 quads x 6 indices = 65532, and
	// one more quad would pass 65535. At 2 bytes each that makes 131064 bytes.
	EXPECT_EQ(BT::GetQuadIndexCapacity(), 10922);
	EXPECT_EQ(BT::GetQuadIndexBuffer()->m_desc.m_extent[0], 131064u);
	// Unchanged variables keep the buffers; a capacity of 0 drops its buffer.
	const BT::GFXResource* kept = BT::GetBillboardBuffer().get();
	BT::UpdateParticleBuffers(m_queue);
	EXPECT_EQ(BT::GetBillboardBuffer().get(), kept);
	test::ScopedVar none(BT::MaxDecalParticles, int64_t(0));
	BT::UpdateParticleBuffers(m_queue);
	EXPECT_EQ(BT::GetDecalBuffer(), nullptr);
	// Dropping the decals leaves the quad capacity alone, as the 16000 billboards still call for
	// all of it.
	EXPECT_EQ(BT::GetQuadIndexCapacity(), 10922);
}

TEST_F(ParticleDrawingTest, BuildUploadsOnceAndRespectsTheScratchBudget)
{
	// The buffers are sized first, then the frame is begun, and only then can an object take its
	// range of quads.
	BT::UpdateParticleBuffers(m_queue);
	BT::BeginParticleFrame();
	ParDrawFixture f(100);
	ASSERT_NE(f.object->m_ops, nullptr);
	f.object->BuildVertices();
	EXPECT_EQ(f.TheOp().m_firstQuad, 0);
	EXPECT_EQ(f.TheOp().m_quadCount, 100);
	// 96 bytes are one quad: 4 vertices of 24 bytes, the stride that PrepareDraw reports.
	EXPECT_EQ(BT::GetBillboardUploader().Used(), 100u * 96);
	// A second scene in the same frame reuses the ranges.
	f.object->BuildVertices();
	EXPECT_EQ(BT::GetBillboardUploader().Used(), 100u * 96);
	EXPECT_EQ(f.TheOp().m_quadCount, 100);

	// 20000 billboards need 1,920,000 bytes of scratch: nothing is drawn.
	ParDrawFixture many(20000);
	many.object->BuildVertices();
	// A first quad of -1 marks an op without a range. The refused build also takes nothing from
	// the uploader, whose use stays at the 9600 bytes of the first object.
	EXPECT_EQ(many.TheOp().m_firstQuad, -1);
	EXPECT_EQ(many.TheOp().m_quadCount, 0);
	EXPECT_EQ(BT::GetBillboardUploader().Used(), 100u * 96);
}

TEST_F(ParticleDrawingTest, OpsConstantsAndDraws)
{
	ParDrawFixture none(0, false);
	EXPECT_EQ(none.object->m_ops, nullptr);
	EXPECT_EQ(none.object->CreateRenderOps(), 2);

	ParDrawFixture f(4);
	Op& op = f.TheOp();
	EXPECT_EQ(op.m_distanceBias, 0.5f);
	EXPECT_EQ(op.m_options[0], 0x10001u); // Blend, volume visibility
	// The largest 16-bit extent times 3.0518509e-05, which is 1 / 32767, gives a scale of 1 at
	// byte 128 of the constants.
	op.m_halfExtent[0] = 32767;
	uint8_t block[512] = {};
	EXPECT_EQ(op.WriteConstants(nullptr, nullptr, block), 180u); // volume visibility adds the target size and a word
	// Clearing the options removes the volume visibility part: 180 - 168 = 12 bytes, two words of
	// target size and one more.
	op.m_options[0] = 0;
	EXPECT_EQ(op.WriteConstants(nullptr, nullptr, block), 168u);
	float scale;
	std::memcpy(&scale, block + 128, 4);
	EXPECT_FLOAT_EQ(scale, 32767 * 3.0518509e-05f);

	BT::DrawGeometry geometry;
	op.m_firstQuad = 3;
	op.m_quadCount = 2;
	op.PrepareDraw(geometry);
	EXPECT_EQ(geometry.vertexStrides[0], 24u);
	// The base vertex is the first quad times its 4 vertices: 3 x 4 = 12.
	EXPECT_EQ(geometry.baseVertex, 12u);
	EXPECT_EQ(geometry.indexCount, 0u); // no index buffer yet: nothing within reach
}

TEST_F(ParticleDrawingTest, RetiredDefinitionsDieAtTheFourthFrameStart)
{
	BT::BeginParticleFrame();
	auto* def = new BT::ParticleSystemDef;
	// Static because a member function of a local class cannot use the enclosing function's
	// automatic variables. It is therefore reset by hand, or a repeated run would start with true.
	static bool destroyed;
	destroyed = false;
	struct Watch final : Behavior {
		Watch() : Behavior(0) {}
		~Watch() override { destroyed = true; }
		const char* GetClassName() const override { return "Watch"; }
	};
	def->m_behaviors.push_back(new Watch);
	// From here on the frame code owns the definition and destroys it, together with the behaviour
	// it holds; the test must not delete it.
	BT::RetireParticleSystemDef(def);
	// The definition outlives four frame starts after it is retired; the fifth destroys it.
	for (int frame = 0; frame < 4; ++frame) {
		BT::BeginParticleFrame();
		EXPECT_FALSE(destroyed) << frame;
	}
	BT::BeginParticleFrame();
	EXPECT_TRUE(destroyed);
}

TEST(ParticleShaderListTest, AllVariantsAndTheirTexts)
{
	const std::set<std::string> texts = BT::GetAllPossibleParticleShaderTexts();
	// The set merges equal texts, so this counts distinct ones. A change to the options or to how
	// they are written as text shifts the number.
	EXPECT_EQ(texts.size(), 31360u);
	EXPECT_EQ(texts.count(BT::ParticleShaderText(0x1002, 0)), 1u);
	EXPECT_NE(BT::ParticleShaderText(0x1002, 0).find("DECAL"), std::string::npos);
	std::set<std::string> none;
	// An unknown system is reported by the return value.
	EXPECT_FALSE(BT::GetParticleShaderTextsOf(MOR::StrID("No such system"), none));
}

TEST(ParticleShaderListTest, SelectedVariantsCompile)
{
	// The providers fill the registry, so they have to run before the lookup below.
	BT::RunShaderSetProviders(BT::GetShaderRegistry());
	EXPECT_EQ(BT::GetShaderRegistry().Find(BT::g_ParticleShaderName), BT::GetParticleShaderDefines());
	const BT::TSlotLists layouts = BT::GatherSlotsLayouts(BT::DeviceKindD3D12);
	const uint32_t forward = BT::SlotsLayoutForwardObject;
	// The root signature comes from the gathered slot lists and is registered under its layout's
	// name before the first variant is compiled.
	BT::RegisterRootSignatureText(BT::SlotsLayoutName(forward),
								  BT::BuildRootSignatureText(layouts[forward].data(), layouts[forward].size()));
	const std::string source = test::ReadContentShader("Particle.fx");
	// Stops here if the source could not be read; otherwise every variant would fail for that one
	// reason.
	ASSERT_FALSE(source.empty());
	// Mostly options on their own, with a few combinations; 0x1F3FF and 0x3F7FF switch many on at
	// once. The second option word stays 0.
	const uint64_t variants[] = {0,      1,      2,      3,      4,      5,       6,       0x8,     0x10,
								 0x30,   0x40,   0x90,   0x100,  0x200,  0x410,   0x810,   0x1000,  0x2000,
								 0x4000, 0x8000, 0x10000, 0x20000, 0x11002, 0x1F3FF, 0x3F7FF, 0x1230};
	// The compile returns its error text, so an empty string means success, and a failure names
	// the variant in hex.
	for (uint64_t v : variants)
		EXPECT_EQ(test::CompileShaderVariant("Particle.fx", source, {v, 0}, BT::GetParticleShaderDefines()), "")
			<< std::hex << v;
}

} // namespace
