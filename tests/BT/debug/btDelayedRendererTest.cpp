/*
 * Checks debug drawing at three levels. Shapes are first drawn straight into an immediate buffer,
 * where their vertices, colours and limits can be read back. The delayed renderer then stores
 * shapes as entries with an end time, merges neighbours of the same kind and depth switches into
 * batches, and drops entries whose time has come, also while other threads add more. Last, the
 * frame's recorder turns the stored entries into upload passes followed by one graphics pass. The
 * entries and the real-time clock are shared state, so drawing and direct access to the list
 * happen under the renderer's lock.
 */
#include "BT/debug/btDelayedRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BT/debug/btDebugGeometry.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/frame/btFrameFeatures.h"
#include "VEX/script/luaThreads.h"
#include "tests/BT/debug/immTestSupport.h"

namespace {

using test::ImmTest;

// The real-time clock for one scope.
class ScopedRealTime {
public:
	// The old time is saved in the initialiser, before the body overwrites it, and the destructor
	// restores it. Entries added inside the scope compute their end time from this clock.
	explicit ScopedRealTime(int32_t now) : m_saved(VEX::RealTimeScheduler.m_time) { VEX::RealTimeScheduler.m_time = now; }
	~ScopedRealTime() { VEX::RealTimeScheduler.m_time = m_saved; }

private:
	int32_t m_saved;
};

MOR::Matrix4 Translation(float x, float y, float z)
{
	MOR::Matrix4 m = MOR::Matrix4::Identity();
	// The offset sits in the fourth column, so each row times (x, y, z, 1) gives one moved
	// coordinate.
	m.m[0][3] = x, m.m[1][3] = y, m.m[2][3] = z;
	return m;
}

// The cube |x|, |y|, |z| <= 1 as six inward planes.
BT::TFrustum CubeFrustum()
{
	BT::TFrustum f;
	// A point is inside a plane when ax + by + cz + d >= 0. The first one, {1, 0, 0, 1}, therefore
	// means x >= -1, and the second x <= 1.
	const float planes[6][4] = {{1, 0, 0, 1}, {-1, 0, 0, 1}, {0, 1, 0, 1}, {0, -1, 0, 1}, {0, 0, 1, 1}, {0, 0, -1, 1}};
	f.m_planeCount = 6;
	std::memcpy(f.m_planes, planes, sizeof planes);
	return f;
}

// Every vertex the buffer holds, as points.
std::vector<glm::vec3> ImmPoints(const BT::ImmBuffer& imm)
{
	std::vector<glm::vec3> points;
	for (int32_t i = 0; i < imm.m_count; ++i) {
		// Steps by the buffer's current vertex size, which can differ between shapes.
		const float* v = imm.m_vertices + i * imm.m_floatsPerVertex;
		points.emplace_back(v[0], v[1], v[2]);
	}
	return points;
}

TEST_F(ImmTest, EachShapeDrawsItsVertexCount)
{
	const BT::TFrustum cube = CubeFrustum();
	// Line shapes take two vertices a line: a box has 12 edges and so 24, and an arrow a shaft and
	// four head lines and so 10. The cross has no extent in y, which leaves out that line and
	// gives 4. The frustum is filled: 6 faces of two triangles make 36.
	struct Case {
		const char* name;
		std::function<void(BT::ImmBuffer&)> draw;
		int32_t vertices;
	} const cases[] = {
		{"box", [](BT::ImmBuffer& i) { BT::ImmDrawBox(i, {0, 0, 0}, {1, 2, 3}, 0xFFFF0000, 0); }, 24},
		{"oriented box",
		 [](BT::ImmBuffer& i) { BT::ImmDrawOrientedBox(i, {0, 0, 0}, {1, 1, 1}, Translation(5, 0, 0), 0xFF00FF00, 0); }, 24},
		{"sphere", [](BT::ImmBuffer& i) { BT::ImmDrawSphere(i, {0, 0, 0, 2}, 0xFFFFFFFF, 0); }, 896},
		{"capsule", [](BT::ImmBuffer& i) { BT::ImmDrawCapsule(i, {0, 0, 0}, {0, 0, 3}, 0.5f, 0xFFFFFFFF, 0); }, 172},
		{"cone", [](BT::ImmBuffer& i) { BT::ImmDrawCone(i, 4, 1, MOR::Matrix4::Identity(), 0xFFFFFFFF, 0); }, 216},
		{"cross", [](BT::ImmBuffer& i) { BT::ImmDrawCross(i, {1, 1, 1}, {0.5f, 0, 0.5f}, 0xFFFFFFFF, 0); }, 4},
		{"axes", [](BT::ImmBuffer& i) { BT::ImmDrawAxes(i, MOR::Matrix4::Identity(), 1, 0); }, 6},
		{"arrow", [](BT::ImmBuffer& i) { BT::ImmDrawArrow(i, {0, 0, 0}, {0, 0, 10}, 0xFFFFFFFF, 0); }, 10},
		{"plane of size 3", [](BT::ImmBuffer& i) { BT::ImmDrawPlane(i, {0, 0, 1, -2}, {1, 1, 0}, 3, 0xFFFFFFFF); }, 24},
		{"plane of size 100", [](BT::ImmBuffer& i) { BT::ImmDrawPlane(i, {0, 0, 2, 0}, {0, 0, 0}, 100, 0xFFFFFFFF); }, 84},
		{"plane facing -x", [](BT::ImmBuffer& i) { BT::ImmDrawPlane(i, {-1, 0, 0, 0}, {0, 0, 0}, 3, 0xFFFFFFFF); }, 24},
		{"cube frustum", [&cube](BT::ImmBuffer& i) { BT::ImmDrawFrustum(i, cube, 0x80); }, 36},
		{"segment", [](BT::ImmBuffer& i) { BT::ImmDrawSegment(i, {0, 0, 0}, {1, 0, 0}, 0xFFFFFFFF, 0); }, 2},
	};
	for (const Case& c : cases) {
		c.draw(m_imm);
		// The count is that of the last shape, not a running total, because the buffer starts anew
		// with each batch.
		EXPECT_EQ(m_imm.m_count, c.vertices) << c.name;
		EXPECT_FALSE(m_imm.m_inBatch) << c.name;
		// A plane normal along an axis or of length 2 must not lead to a division by zero or a NaN
		// in the grid.
		for (const glm::vec3& p : ImmPoints(m_imm))
			ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << c.name;
	}
	// One draw per shape, kept from the whole loop.
	EXPECT_EQ(Draws().size(), std::size(cases));
}

TEST_F(ImmTest, ShapesPlaceTheirVertices)
{
	// The plane is projected: its grid lies on z = 2 inside the square of
	// half size 3 around (1, 1, 2).
	BT::ImmDrawPlane(m_imm, {0, 0, 1, -2}, {1, 1, 7}, 3, 0xFFFFFFFF);
	for (const glm::vec3& p : ImmPoints(m_imm)) {
		EXPECT_NEAR(p.z, 2, 1e-5);
		// The bound is on the sum of both distances, so the square stands on its corner: a vertex
		// 3 away in both x and y would fail.
		EXPECT_LE(std::fabs(p.x - 1) + std::fabs(p.y - 1), 3 + 1e-4);
	}
	// The cone's apex is the frame's origin and its cap lies on the sphere
	// of its range around it.
	BT::ImmDrawCone(m_imm, 4, 1, Translation(1, 2, 3), 0xFFFFFFFF, 0);
	const glm::vec3 apex(1, 2, 3);
	// Without this flag the loop would also accept a cone whose vertices all lie on the cap.
	bool apexSeen = false;
	for (const glm::vec3& p : ImmPoints(m_imm)) {
		const float d = glm::length(p - apex);
		apexSeen |= d < 1e-5f;
		EXPECT_TRUE(d < 1e-5f || std::fabs(d - 4) < 1e-3f) << d;
	}
	EXPECT_TRUE(apexSeen);
	// The oriented box's corners go through the matrix's rows.
	BT::ImmDrawOrientedBox(m_imm, {0, 0, 0}, {1, 1, 1}, Translation(5, 0, 0), 0xFFFFFFFF, 0);
	// The unit box moved by 5 has x = 5 or 6, both exact in float. A matrix read by columns would
	// leave x at 0 or 1.
	for (const glm::vec3& p : ImmPoints(m_imm))
		EXPECT_TRUE(p.x == 5 || p.x == 6) << p.x;
}

TEST_F(ImmTest, TheArrowHeadGrowsWithTheArrowWithinItsLimits)
{
	// The head is a twentieth of the length, held to 0.05..0.3: a length of 4 gives 0.2, 10 would
	// give 0.5 and is cut to 0.3, and 0.5 would give 0.025 and is raised to 0.05.
	struct Case {
		glm::vec3 vector;
		float head;
	} const cases[] = {{{0, 0, 10}, 0.3f}, {{0, 0, 0.5f}, 0.05f}, {{4, 0, 0}, 0.2f}, {{0, 100, 0}, 0.3f}};
	for (const Case& c : cases) {
		BT::ImmDrawArrow(m_imm, {1, 1, 1}, c.vector, 0xFFFFFFFF, 0);
		const std::vector<glm::vec3> points = ImmPoints(m_imm);
		ASSERT_EQ(points.size(), 10u);
		const glm::vec3 tip = glm::vec3(1, 1, 1) + c.vector;
		// Vertices 0 and 1 are the shaft, so the tip is the second; the head lines follow in pairs
		// that start at the tip.
		EXPECT_EQ(points[1], tip);
		// Each head line runs R (P - N / 2) from the tip: R times sqrt(1.25).
		for (size_t i = 2; i < 10; i += 2) {
			EXPECT_EQ(points[i], tip);
			EXPECT_NEAR(glm::length(points[i + 1] - tip), c.head * std::sqrt(1.25f), 1e-5) << c.vector.z;
		}
	}
}

TEST_F(ImmTest, TheFrustumDrawsEachClippedFaceInItsColour)
{
	BT::ImmDrawFrustum(m_imm, CubeFrustum(), 0x80);
	ASSERT_EQ(m_imm.m_count, 36);
	EXPECT_EQ(m_imm.m_pipeline & BT::kImmTopologyMask, BT::ImmTriangleList << 2);
	// One colour per plane, in the order of CubeFrustum, without alpha.
	const uint32_t faces[6] = {0xFF0000, 0xFFFF00, 0xFF00FF, 0x00FF00, 0x00FFFF, 0x0000FF};
	const std::vector<uint32_t> colours = test::ImmColours(m_imm.m_vertices, 36, 16);
	for (int face = 0; face < 6; ++face)
		for (int v = 0; v < 6; ++v) {
			const uint32_t argb = 0x80000000 | faces[face];
			// Vertex colours are stored with red in the low byte, so red and blue change places:
			// 0x80FF0000 becomes 0x800000FF.
			const uint32_t rgba = (argb & 0xFF00FF00) | (argb >> 16 & 0xFF) | (argb & 0xFF) << 16;
			EXPECT_EQ(colours[size_t(face * 6 + v)], rgba) << face;
		}
	for (const glm::vec3& p : ImmPoints(m_imm))
		EXPECT_NEAR(std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)}), 1, 2e-3);

	// Two planes facing away from each other enclose nothing.
	BT::TFrustum apart;
	apart.m_planeCount = 2;
	// The planes ask for x >= 1 and x <= -1 at once, so each face is clipped away completely and
	// no draw may be added.
	const float planes[2][4] = {{1, 0, 0, -1}, {-1, 0, 0, -1}};
	std::memcpy(apart.m_planes, planes, sizeof planes);
	const size_t draws = Draws().size();
	BT::ImmDrawFrustum(m_imm, apart, 0xFF);
	BT::ImmDrawFrustum(m_imm, BT::TFrustum(), 0xFF);
	EXPECT_EQ(Draws().size(), draws);
}

TEST_F(ImmTest, DegenerateShapesDrawASmallCross)
{
	// Both ends coincide, so the capsule has no axis to build its rings around. The cross in its
	// place has three lines whose six ends lie 0.1 from the point.
	BT::ImmDrawCapsule(m_imm, {1, 2, 3}, {1, 2, 3}, 1, 0xFFFFFFFF, 0);
	EXPECT_EQ(m_imm.m_count, 6);
	for (const glm::vec3& p : ImmPoints(m_imm))
		EXPECT_NEAR(glm::length(p - glm::vec3(1, 2, 3)), 0.1f, 1e-6);
	BT::ImmDrawArrow(m_imm, {1, 2, 3}, {0, 0, 0}, 0xFFFFFFFF, 0);
	EXPECT_EQ(m_imm.m_count, 6);
	// A plane with a zero normal has no direction to project along, so the cross appears at the
	// given point itself.
	BT::ImmDrawPlane(m_imm, {0, 0, 0, 5}, {1, 2, 3}, 3, 0xFFFFFFFF);
	EXPECT_EQ(m_imm.m_count, 6);
	for (const glm::vec3& p : ImmPoints(m_imm))
		EXPECT_NEAR(glm::length(p - glm::vec3(1, 2, 3)), 0.1f, 1e-6);
}

TEST_F(ImmTest, TheTessellationFollowsItsSettings)
{
	using Var = test::ScopedVar<VEX::LuaInt, int64_t>;
	{
		// Each Var restores its setting at the end of its block, so the blocks do not affect one
		// another.
		Var vf(BT::BSphereVSegFreq, 0), hf(BT::BSphereHSegFreq, -3);
		BT::ImmDrawSphere(m_imm, {0, 0, 0, 1}, 0xFFFFFFFF, 0);
		EXPECT_EQ(m_imm.m_count, 4096) << "frequencies below 1 count as 1";
	}
	{
		// A segment count of zero or less gives an empty shape, neither an error nor an endless
		// loop.
		Var hs(BT::BSphereHSeg, -1);
		BT::ImmDrawSphere(m_imm, {0, 0, 0, 1}, 0xFFFFFFFF, 0);
		EXPECT_EQ(m_imm.m_count, 0);
	}
	{
		Var vs(BT::BSphereVSeg, 0);
		BT::ImmDrawSphere(m_imm, {0, 0, 0, 1}, 0xFFFFFFFF, 0);
		EXPECT_EQ(m_imm.m_count, 0);
	}
	{
		Var rings(BT::CapsuleSeg, 0);
		BT::ImmDrawCapsule(m_imm, {0, 0, 0}, {0, 0, 1}, 1, 0xFFFFFFFF, 0);
		EXPECT_EQ(m_imm.m_count, 12) << "side lines only";
	}
	{
		Var planes(BT::CapsuleVSeg, 0);
		BT::ImmDrawCapsule(m_imm, {0, 0, 0}, {0, 0, 1}, 1, 0xFFFFFFFF, 0);
		EXPECT_EQ(m_imm.m_count, 64) << "end rings only";
	}
}

// --- The collector ------------------------------------------------------------------------

TEST_F(ImmTest, DrawBatchesRunsOfEqualKindAndSwitches)
{
	const auto draw = [&] {
		// Starts without the earlier pass, so the counts returned are those of this call. The lock
		// is held until the draws have been read.
		m_imm.m_pass.reset();
		std::lock_guard lock(BT::DelayedRenderer::Lock());
		BT::DelayedRenderer::Instance().Draw(m_imm);
		std::vector<uint32_t> counts;
		for (const test::ImmDraw& d : Draws())
			counts.push_back(d.m_vertices);
		return counts;
	};
	BT::DelayedRenderer::AddBox({0, 0, 0}, {1, 1, 1}, 0xFFFF0000, true, true, 1000);
	BT::DelayedRenderer::AddBox({2, 0, 0}, {3, 1, 1}, 0xFF00FF00, true, true, 1000);
	EXPECT_EQ(draw(), (std::vector<uint32_t>{48}));
	// Each vertex keeps its own shape's colour.
	const std::vector<uint32_t> colours = test::ImmColours(m_imm.m_vertexChunk.m_mapped, 48, 16);
	// The first box was given as red, 0xFFFF0000, and is read back with red in the low byte.
	// Vertex 47 is the last one of the second, green box.
	EXPECT_EQ(colours[0], 0xFF0000FFu);
	EXPECT_EQ(colours[47], 0xFF00FF00u);

	ClearDelayedEntries();
	BT::DelayedRenderer::AddBox({0, 0, 0}, {1, 1, 1}, 0xFFFF0000, true, true, 1000);
	// The middle box has its depth test off. Entries are drawn in the order they were added, so
	// the first and third box cannot share a batch across it.
	BT::DelayedRenderer::AddBox({0, 0, 0}, {1, 1, 1}, 0xFFFF0000, false, true, 1000);
	BT::DelayedRenderer::AddBox({0, 0, 0}, {1, 1, 1}, 0xFFFF0000, true, true, 1000);
	EXPECT_EQ(draw(), (std::vector<uint32_t>{24, 24, 24}));

	ClearDelayedEntries();
	for (int i = 0; i < 4; ++i)
		BT::DelayedRenderer::AddSphere({0, 0, 0}, 1, 0xFFFFFFFF, true, true, 1000);
	// The size is checked after a shape has been added: two spheres make 1792 vertices and the
	// batch stays open, the third brings it to 2688 and closes it, and the fourth starts the next.
	EXPECT_EQ(draw(), (std::vector<uint32_t>{2688, 896})) << "a batch closes at 2048 vertices";

	// Planes and frustums are batches of their own; unknown kinds are skipped.
	ClearDelayedEntries();
	BT::DelayedRenderer::AddPlane({0, 0, 1, 0}, {0, 0, 0}, 3, 0xFFFFFFFF, true, true, 1000);
	BT::DelayedRenderer::AddPlane({0, 0, 1, 0}, {0, 0, 0}, 3, 0xFFFFFFFF, true, true, 1000);
	BT::DelayedRenderer::Entry odd;
	odd.m_shape = BT::DelayedShape(11);
	BT::DelayedRenderer::AddEntry(std::move(odd));
	BT::DelayedRenderer::AddFrustum(CubeFrustum(), 0xFFFFFFFF, true, true, 1000);
	BT::DelayedRenderer::AddFrustum(CubeFrustum(), 0xFFFFFFFF, true, true, 1000);
	EXPECT_EQ(draw(), (std::vector<uint32_t>{24, 24, 36, 36}));
}

TEST_F(ImmTest, DrawSetsTheDepthSwitchesOfEachBatch)
{
	// The test is off and writing on, so the batch must set the two bits separately.
	BT::DelayedRenderer::AddSegment({0, 0, 0}, {1, 0, 0}, 0xFFFFFFFF, false, true, 1000);
	std::lock_guard lock(BT::DelayedRenderer::Lock());
	BT::DelayedRenderer::Instance().Draw(m_imm);
	EXPECT_EQ(m_imm.m_pipeline & (BT::kImmDepthTest | BT::kImmDepthWrite), BT::kImmDepthWrite);
	EXPECT_EQ(m_imm.VariantKey(), 0x0048000000000010u);
}

TEST_F(ImmTest, EntriesExpireAtTheirEndTime)
{
	BT::DelayedRenderer& renderer = BT::DelayedRenderer::Instance();
	{
		ScopedRealTime clock(1000);
		BT::DelayedRenderer::AddBox({0, 0, 0}, {1, 1, 1}, 0xFFFFFFFF, true, true, 500);
		BT::DelayedRenderer::AddSegment({0, 0, 0}, {1, 1, 1}, 0xFFFFFFFF, true, true, 0);
		BT::DelayedRenderer::AddFrustum(CubeFrustum(), 0xFFFFFFFF, true, true, 100);
	}
	std::lock_guard lock(BT::DelayedRenderer::Lock());
	ASSERT_EQ(renderer.m_entries.size(), 3u);
	// The end is the clock plus the duration, 1000 + 500. Duration 0 is stored as end time 0
	// instead of 1000, which marks the entry for the next removal whatever the time is.
	EXPECT_EQ(renderer.m_entries[0].m_endTime, 1500);
	EXPECT_EQ(renderer.m_entries[1].m_endTime, 0);
	renderer.RemoveExpired(1001);
	ASSERT_EQ(renderer.m_entries.size(), 2u) << "duration 0 goes at the next pass";
	EXPECT_EQ(renderer.m_entries[1].m_shape, BT::DelayedShape::Frustum);
	// The frustum ended at 1100 and goes; the box has one millisecond left. At 1500 exactly it
	// goes too, so an entry is not kept at its end time.
	renderer.RemoveExpired(1499);
	ASSERT_EQ(renderer.m_entries.size(), 1u) << "the frustum copy goes with its entry";
	EXPECT_EQ(renderer.m_entries[0].m_shape, BT::DelayedShape::Box);
	renderer.RemoveExpired(1500);
	EXPECT_TRUE(renderer.m_entries.empty());

	// The clock wraps: the end lies past the wrap.
	{
		// INT32_MAX - 10 + 100 wraps to INT32_MIN + 89. At INT32_MAX the entry still has 90 ms to
		// go, although its end time is the smaller number; a plain comparison would remove it
		// here.
		ScopedRealTime clock(INT32_MAX - 10);
		BT::DelayedRenderer::AddBox({0, 0, 0}, {1, 1, 1}, 0xFFFFFFFF, true, true, 100);
	}
	renderer.RemoveExpired(INT32_MAX);
	EXPECT_EQ(renderer.m_entries.size(), 1u);
	renderer.RemoveExpired(INT32_MIN + 89);
	EXPECT_TRUE(renderer.m_entries.empty());
}

TEST_F(ImmTest, TheFrameLoopRemovesExpiredEntries)
{
	// Stays for the whole test, because the frame loop's function reads the clock itself: the box
	// ending at 5010 is kept, and the one with duration 0 goes.
	ScopedRealTime clock(5000);
	BT::DelayedRenderer::AddBox({0, 0, 0}, {1, 1, 1}, 0xFFFFFFFF, true, true, 10);
	BT::DelayedRenderer::AddBox({0, 0, 0}, {1, 1, 1}, 0xFFFFFFFF, true, true, 0);
	BT::g_FrameFeatures.m_compactDebugDrawing();
	std::lock_guard lock(BT::DelayedRenderer::Lock());
	EXPECT_EQ(BT::DelayedRenderer::Instance().m_entries.size(), 1u);
}

TEST_F(ImmTest, EntriesAddedWhileAFrameDrawsAreKept)
{
	constexpr int kThreads = 8, kEach = 500;
	// Counts the adders still at work. It is atomic because they lower it from their own threads
	// while this one reads it.
	std::atomic<int> running{kThreads};
	std::vector<std::thread> adders;
	for (int t = 0; t < kThreads; ++t)
		adders.emplace_back([t, &running] {
			for (int i = 0; i < kEach; ++i)
				BT::DelayedRenderer::AddSegment({float(t), float(i), 0}, {0, 0, 0}, 0xFFFFFFFF, true, true, 100000);
			running.fetch_sub(1);
		});
	// The frames draw on this thread, as the frame loop does, meanwhile.
	int frames = 0;
	// The second condition makes sure of at least one drawn frame, even when the adders finish
	// before the loop begins.
	while (running.load() > 0 || frames == 0) {
		{
			// Held for the drawing alone, so the list cannot change under it and the adders can go
			// on between frames.
			std::lock_guard lock(BT::DelayedRenderer::Lock());
			BT::DelayedRenderer::Instance().Draw(m_imm);
		}
		ReleaseImm(m_imm);
		++frames;
	}
	for (std::thread& t : adders)
		t.join();
	std::lock_guard lock(BT::DelayedRenderer::Lock());
	// 8 * 500 = 4000 entries: drawing removes none, and none may be lost to a concurrent add.
	EXPECT_EQ(BT::DelayedRenderer::Instance().m_entries.size(), size_t(kThreads * kEach));
}

// --- The frame's pass ---------------------------------------------------------------------

class DebugGeometryPassTest : public ImmTest {
protected:
	void SetUp() override
	{
		ImmTest::SetUp();
		// The base SetUp comes first because it provides m_engine. The screen texture is the
		// colour target the pass draws into; without it nothing is recorded.
		m_engine->m_screen = Texture(MOR::fmt_float_r11g11b10, BT::GFXResourceFlagUsageRTV, 320, 180);
	}
	void TearDown() override
	{
		// This buffer outlives the test, so what it holds is released before the base class takes
		// the test's device objects down.
		ReleaseImm(BT::DebugGeometryBuffer());
		ImmTest::TearDown();
	}
	std::vector<BT::TRenderPass*> QueuePasses() const
	{
		std::vector<BT::TRenderPass*> passes;
		for (const BT::QueueItem& item : m_queue.m_items)
			if (const auto* pass = std::get_if<MOR::RCPtr<BT::TRenderPass>>(&item))
				passes.push_back(pass->get());
		return passes;
	}
};

TEST_F(DebugGeometryPassTest, TheEntriesAreDrawnOverTheSceneAfterTheirUploads)
{
	EXPECT_EQ(BT::g_FrameFeatures.m_recordDebugGeometry, &BT::RecordDebugGeometry);
	BT::RecordDebugGeometry(m_queue);
	EXPECT_TRUE(m_queue.m_items.empty()) << "nothing to draw, no pass";

	BT::DelayedRenderer::AddBox({0, 0, 0}, {1, 1, 1}, 0xFFFF0000, true, true, 1000);
	BT::DelayedRenderer::AddSphere({0, 0, 0}, 1, 0xFF00FF00, true, true, 1000);
	BT::RecordDebugGeometry(m_queue);
	const std::vector<BT::TRenderPass*> passes = QueuePasses();
	ASSERT_FALSE(passes.empty());
	// The cast tells graphics passes from uploads. The vertices must be on the GPU before the
	// draws read them, so the graphics pass has to be last and no earlier one may be of its type.
	auto* graphics = dynamic_cast<BT::D3D12GraphicsPass*>(passes.back());
	ASSERT_NE(graphics, nullptr) << "the draws come after every upload";
	size_t copies = 0;
	for (size_t i = 0; i + 1 < passes.size(); ++i)
		copies += dynamic_cast<BT::D3D12GraphicsPass*>(passes[i]) == nullptr;
	EXPECT_EQ(copies, passes.size() - 1);

	std::vector<uint32_t> counts;
	for (const test::ImmDraw& d : test::ImmDrawsOf(graphics))
		counts.push_back(d.m_vertices);
	// The box and the sphere differ in kind, so each is a batch: 24 and 896 vertices.
	EXPECT_EQ(counts, (std::vector<uint32_t>{24, 896}));
	const BT::D3D12CommandRecorder& commands = graphics->m_commands;
	ASSERT_EQ(commands.m_renderTargets.size(), 1u);
	EXPECT_EQ(commands.m_renderTargets[0].m_resource.get(), m_engine->m_screen.get());
	ASSERT_EQ(commands.m_depthStencils.size(), 1u);
	EXPECT_EQ(commands.m_depthStencils[0].m_resource.get(), m_engine->m_depth.get());

	const BT::ImmBuffer& imm = BT::DebugGeometryBuffer();
	EXPECT_EQ(imm.m_pass, nullptr);
	EXPECT_EQ(imm.m_vertexChunk.m_buffer, nullptr) << "between frames the buffer holds no GPU resource";
	EXPECT_TRUE(imm.m_retired.empty());
}

TEST_F(DebugGeometryPassTest, NothingIsRecordedWithoutTheSceneTargets)
{
	BT::DelayedRenderer::AddBox({0, 0, 0}, {1, 1, 1}, 0xFFFF0000, true, true, 1000);
	// The entry is added before the screen goes, so an empty queue below is due to the missing
	// target and not to an empty list.
	m_engine->m_screen.reset();
	BT::RecordDebugGeometry(m_queue);
	EXPECT_TRUE(m_queue.m_items.empty());
	std::lock_guard lock(BT::DelayedRenderer::Lock());
	EXPECT_EQ(BT::DelayedRenderer::Instance().m_entries.size(), 1u) << "the entry stays for a later frame";
}

} // namespace
