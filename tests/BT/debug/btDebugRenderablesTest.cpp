// The debug renderables over a flat terrain at 300: how points are resolved
// (heights, offset, metres), how circles, rectangles and splines are
// sampled, the auto-clear limits, what each container draws onto the
// immediate buffer on the null GPU, and the bone filter.
#include "BT/debug/btDebugRenderables.h"

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "VEX/world/geViews.h"
#include "tests/BT/debug/debugDrawTestSupport.h"
#include "tests/BT/debug/immTestSupport.h"

namespace {

// Marks a point without a height of its own. Containers then take the height from the terrain, or
// keep this value when none can be found.
constexpr int32_t kDbgNoZ = MOR::nInvalidZ;
// The same marker after conversion to metres. It goes through double and is narrowed last, so that
// it can be compared exactly with the stored floats.
constexpr float kDbgNoZMetres = float(double(kDbgNoZ) * 0.001);

// Tests start with a flat world at height 300 and read back what a container has written to m_imm.
class DebugRenderablesTest : public test::ImmTest {
protected:
	std::vector<glm::vec3> Points() const
	{
		std::vector<glm::vec3> points;
		for (int32_t i = 0; i < m_imm.m_count; ++i) {
			// Vertices are interleaved: the position is the first three floats, and the stride is
			// the buffer's own because colour and other data may follow.
			const float* v = m_imm.m_vertices + i * m_imm.m_floatsPerVertex;
			points.emplace_back(v[0], v[1], v[2]);
		}
		return points;
	}
	static bool Has(const std::vector<glm::vec3>& points, const glm::vec3& p)
	{
		for (const glm::vec3& q : points)
			if (glm::length(q - p) < 1e-4f)
				return true;
		return false;
	}

	test::FlatDebugWorld m_world{300};
};

TEST_F(DebugRenderablesTest, PointsResolveOntoTheTerrainWithTheOffset)
{
	BT::DbgVectorOffset.Store({0, 0, 100});
	// The missing height becomes the terrain's 300 plus the offset's 100, which is 400. The vector
	// is a direction and stays as given, so the arrow runs from z 0.4 to 5.4 in metres.
	BT::DbgVectorsRenderable::Add({1000, 2000, kDbgNoZ}, {0, 0, 5000}, 0xFFFF0000);
	const BT::DbgVector& v = BT::DbgVectorsRenderable::Instance().m_items.at(0);
	EXPECT_EQ(v.origin, (MOR::Point{1000, 2000, 400}));
	EXPECT_EQ(v.vector, (MOR::Point{0, 0, 5000}));

	BT::DbgVectorsRenderable::Instance().Draw(m_imm);
	const std::vector<glm::vec3> points = Points();
	EXPECT_TRUE(Has(points, {1, 2, 0.4f}));
	EXPECT_TRUE(Has(points, {1, 2, 5.4f}));
	EXPECT_EQ(m_imm.m_pipeline & (BT::kImmDepthTest | BT::kImmDepthWrite), BT::kImmDepthTest | BT::kImmDepthWrite);
	// Turning the test off must clear the depth test bit alone; depth writes stay on.
	BT::DbgVectorZTest.store(false);
	BT::DbgVectorsRenderable::Instance().Draw(m_imm);
	EXPECT_EQ(m_imm.m_pipeline & (BT::kImmDepthTest | BT::kImmDepthWrite), BT::kImmDepthWrite);
}

TEST_F(DebugRenderablesTest, AnOffsetWithoutHeightTakesEveryHeightAway)
{
	// An offset whose z is the marker cannot be added to a height, so the result has no height
	// either, while x and y still move: 1000 becomes 1010.
	BT::DbgVectorOffset.Store({10, 10, kDbgNoZ});
	const MOR::Point flat{1000, 1000, kDbgNoZ};
	BT::DbgVectorsRenderable::Add(flat, {0, 0, 1000}, 1);
	// One end has a height of its own, yet both must come out without one.
	BT::DbgSegmentRenderable::Add({1000, 1000, 500}, flat, 1);
	BT::DbgSplinesRenderable::Add(flat, {2000, 1000, kDbgNoZ}, {3000, 1000, kDbgNoZ}, {4000, 1000, kDbgNoZ}, 1, 2);
	const MOR::Point poly[] = {flat, {2000, 2000, 700}};
	BT::DbgPolygonesRenderable::Add(poly, 2, 1, false);
	BT::DbgTerrainRectRenderable::Add({{0, 0, kDbgNoZ}, {1000, 1000, kDbgNoZ}}, 1);
	BT::DbgTerrainCircleRenderable::Add(flat, 500, 1, -1, 0);
	BT::DbgBoxRenderable::Add({{0, 0, kDbgNoZ}, {1000, 1000, kDbgNoZ}}, 1);
	BT::DbgTriangleRenderable::Add(flat, {2000, 1000, 800}, {1000, 2000, kDbgNoZ}, 1);

	const BT::DbgVector& v = BT::DbgVectorsRenderable::Instance().m_items.at(0);
	EXPECT_EQ(v.origin, (MOR::Point{1010, 1010, kDbgNoZ}));
	for (const BT::DbgSegment& s : BT::DbgSegmentRenderable::Instance().m_items)
		EXPECT_TRUE(s.a.z == kDbgNoZ && s.b.z == kDbgNoZ);
	// Takes containers that store metres. An empty list counts as a failure, since otherwise a
	// shape that was dropped would pass.
	const auto allMissing = [](const auto& points) {
		for (const auto& p : points)
			if (p.z != kDbgNoZMetres)
				return false;
		return !points.empty();
	};
	EXPECT_TRUE(allMissing(BT::DbgSplinesRenderable::Instance().m_items.at(0).points));
	EXPECT_TRUE(allMissing(BT::DbgPolygonesRenderable::Instance().m_items.at(0).points));
	// These two containers keep integer script units, so their points are compared with the marker
	// itself, not its metre form.
	for (const auto* list : {&BT::DbgTerrainRectRenderable::Instance().m_items.at(0).points,
							 &BT::DbgTerrainCircleRenderable::Instance().m_items.at(0).points})
		for (const MOR::Point& p : *list)
			EXPECT_EQ(p.z, kDbgNoZ);
	for (const MOR::Pointf& c : BT::DbgBoxRenderable::Instance().m_items.at(0).corners)
		EXPECT_EQ(c.z, kDbgNoZMetres);
	// Only the terrain-derived vertices of a triangle lose their height.
	const BT::DbgTriangle& t = BT::DbgTriangleRenderable::Instance().m_items.at(0);
	EXPECT_EQ(t.vertices[0].z, kDbgNoZMetres);
	EXPECT_FLOAT_EQ(t.vertices[1].z, 0.8f);
	EXPECT_EQ(t.vertices[2].z, kDbgNoZMetres);
}

TEST_F(DebugRenderablesTest, CirclesRectanglesAndSplinesAreSampled)
{
	// Segments of -1 let the container choose: a radius of 10000 has a circumference of about
	// 62832 and gets 125 points, some 503 apart, while a radius of 500 gets 11. An explicit count
	// is used as given up to kDbgMaxPoints, which keeps 1 << 30 from allocating a huge list.
	struct Circle {
		int32_t radius, segments;
		size_t points;
	} const circles[] = {{500, -1, 11}, {10000, -1, 125}, {500, 20, 20}, {500, 1 << 30, BT::kDbgMaxPoints}};
	for (const Circle& c : circles) {
		// Without this, at(0) would still be the first circle.
		BT::ClearDebugRenderables();
		BT::DbgTerrainCircleRenderable::Add({5000, 5000, kDbgNoZ}, c.radius, 1, c.segments, 50);
		const std::vector<MOR::Point>& points = BT::DbgTerrainCircleRenderable::Instance().m_items.at(0).points;
		EXPECT_EQ(points.size(), c.points) << c.radius;
		// Sampling starts at angle 0, on the +x side, and the height is the terrain's 300 plus the
		// 50 passed to Add.
		EXPECT_EQ(points[0], (MOR::Point{5000 + c.radius, 5000, 350})) << c.radius;
	}

	// Edges of 1000 units get their two corners, of 2500 a midpoint too.
	BT::DbgTerrainRectRenderable::Add({{0, 0, kDbgNoZ}, {2500, 1000, kDbgNoZ}}, 1);
	std::vector<std::pair<int32_t, int32_t>> xy;
	for (const MOR::Point& p : BT::DbgTerrainRectRenderable::Instance().m_items.at(0).points) {
		xy.emplace_back(p.x, p.y);
		EXPECT_EQ(p.z, 300);
	}
	// The edges are sampled one after the other, each with both its ends, so a shared corner
	// appears twice: 2 + 3 + 2 + 3 = 10 points.
	const std::vector<std::pair<int32_t, int32_t>> expected = {
		{0, 0}, {0, 1000}, {0, 1000}, {1250, 1000}, {2500, 1000}, {2500, 1000}, {2500, 0}, {2500, 0}, {1250, 0}, {0, 0}};
	EXPECT_EQ(xy, expected);

	// A straight spline 7000 long at z 1000: 11 samples at t = 0, 409, 819, ...
	const MOR::Point p[4] = {{0, 0, 1000}, {2333, 0, 1000}, {4667, 0, 1000}, {7000, 0, 1000}};
	MOR::BS3SplineCoefs coefs;
	MOR::BS3_CalcSplineCoefs(MOR::BS3Spline{{p[0], p[1], p[2], p[3]}}, coefs);
	// Checks that the stored samples lie at the given parameters by evaluating the same curve
	// there. The parameter runs from 0 to 4096, and sample i of 11 is at i * 4096 / 10 rounded
	// down, so sample 1 is at 409 and not 409.6.
	const auto sampledAt = [&](int32_t samples, std::vector<int32_t> ts) {
		BT::ClearDebugRenderables();
		BT::DbgSplinesRenderable::Add(p[0], p[1], p[2], p[3], 1, samples);
		const std::vector<MOR::Pointf>& points = BT::DbgSplinesRenderable::Instance().m_items.at(0).points;
		// A failed ASSERT leaves just this lambda, so the remaining sample counts are still tried.
		ASSERT_EQ(points.size(), ts.size()) << samples;
		for (size_t i = 0; i < ts.size(); ++i) {
			MOR::Point q;
			BT::BS3_EvalSpline(coefs, ts[i], q);
			EXPECT_FLOAT_EQ(points[i].x, float(q.x * 0.001)) << samples << " " << i;
			EXPECT_FLOAT_EQ(points[i].z, 1.0f);
		}
	};
	sampledAt(-1, {0, 409, 819, 1228, 1638, 2048, 2457, 2867, 3276, 3686, 4096});
	sampledAt(2, {0, 4096});
	sampledAt(1, {0, 4096}); // one sample counts as two
	// A spline of length 0 draws nothing when sampled by length.
	BT::ClearDebugRenderables();
	BT::DbgSplinesRenderable::Add(p[0], p[0], p[0], p[0], 1, -1);
	EXPECT_TRUE(BT::DbgSplinesRenderable::Instance().m_items.empty());
}

TEST(DebugSpline, EvaluatesWith64BitProductsAndTruncation)
{
	// The coefficients run from the constant term to the cubic one, and t = 4096 stands for 1. In
	// the third case the linear term adds 4096 * 1024 / 4096 = 1024, so x goes from 10 to 1034. In
	// the first, 2000000 * 4096 is about 8.2 billion, beyond 32 bits.
	struct Case {
		MOR::BS3SplineCoefs coefs;
		int32_t t;
		MOR::Point expected;
	} const cases[] = {
		// a·t overflows 32 bits.
		{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {2000000, -2000000, 0}}, 4096, {2000000, -2000000, 0}},
		// -2048 / 4096 truncates to 0, not -1.
		{{{0, 0, 0}, {-1, 1, 0}, {0, 0, 0}, {0, 0, 0}}, 2048, {0, 0, 0}},
		{{{10, 20, 30}, {4096, 0, 4096}, {0, 0, 0}, {0, 0, 0}}, 1024, {1034, 20, 1054}},
		// A z term without height gives no height.
		{{{10, 20, 30}, {0, 0, kDbgNoZ}, {0, 0, 0}, {0, 0, 0}}, 1024, {10, 20, kDbgNoZ}},
		{{{10, 20, kDbgNoZ}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 0, {10, 20, kDbgNoZ}},
	};
	for (const Case& c : cases) {
		MOR::Point out;
		BT::BS3_EvalSpline(c.coefs, c.t, out);
		EXPECT_EQ(out, c.expected) << c.t;
	}
}

TEST_F(DebugRenderablesTest, BoxesDrawFlatWithoutHeightAndNeedARealm)
{
	BT::DbgBoxRenderable::Add({{850, 850, 350}, {1150, 1150, 650}}, 1);
	const BT::DbgBox& box = BT::DbgBoxRenderable::Instance().m_items.at(0);
	EXPECT_FLOAT_EQ(box.corners[2].x, 1.149f); // the maximum is inclusive
	EXPECT_FLOAT_EQ(box.corners[6].z, 0.649f);
	BT::DbgBoxRenderable::Instance().Draw(m_imm);
	// Twelve edges of two vertices each.
	EXPECT_EQ(m_imm.m_count, 24);

	BT::ClearDebugRenderables();
	BT::DbgBoxRenderable::Add({{0, 0, kDbgNoZ}, {1000, 1000, kDbgNoZ}}, 1);
	// With no heights given, both the lower and the upper corners lie on the terrain at 0.3, and
	// so the box is drawn as a single rectangle.
	EXPECT_FLOAT_EQ(BT::DbgBoxRenderable::Instance().m_items.at(0).corners[5].z, 0.3f);
	BT::DbgBoxRenderable::Instance().Draw(m_imm);
	EXPECT_EQ(m_imm.m_count, 8); // four lines

	BT::ClearDebugRenderables();
	BT::DbgBoxRenderable::Add({{0, 0, 500}, {1000, 1000, 400}}, 1); // upside down
	// Without a realm a box is dropped even though its heights are given, while a vector is kept
	// with its height missing. The pointer is put back before the checks, so a failure cannot
	// leave it null.
	VEX::g_Realm = nullptr;
	BT::DbgBoxRenderable::Add({{0, 0, 0}, {1000, 1000, 100}}, 1);
	BT::DbgVectorsRenderable::Add({0, 0, kDbgNoZ}, {0, 0, 1}, 1); // vectors need no world
	VEX::g_Realm = &m_world.m_realm;
	EXPECT_TRUE(BT::DbgBoxRenderable::Instance().m_items.empty());
	EXPECT_EQ(BT::DbgVectorsRenderable::Instance().m_items.at(0).origin.z, kDbgNoZ);
}

TEST_F(DebugRenderablesTest, EachContainerDrawsItsBatches)
{
	const MOR::Point a{1000, 1000, 500}, b{2000, 1000, 500}, c{1000, 2000, 500};
	// The expected numbers are the vertices of each draw call. Vectors, segments, terrain
	// rectangles, boxes and triangles put both items into one draw, such as 2 arrows of 10
	// vertices. Splines, polygons and circles need a draw per item. A terrain circle of 11 points
	// has 12 vertices because the first is repeated to close the line; a rectangle with 8 points
	// makes 8 lines, hence 16 vertices for one and 32 for two.
	struct Case {
		const char* name;
		std::function<void()> add; // adds two items
		BT::IDebugRenderable& container;
		std::vector<uint32_t> drawVertices;
	} const cases[] = {
		{"vectors", [&] { for (int i = 0; i < 2; ++i) BT::DbgVectorsRenderable::Add(a, b, 1); },
		 BT::DbgVectorsRenderable::Instance(), {20}},
		{"segments", [&] { for (int i = 0; i < 2; ++i) BT::DbgSegmentRenderable::Add(a, b, 1); },
		 BT::DbgSegmentRenderable::Instance(), {4}},
		{"splines", [&] { for (int i = 0; i < 2; ++i) BT::DbgSplinesRenderable::Add(a, b, c, a, 1, 5); },
		 BT::DbgSplinesRenderable::Instance(), {5, 5}},
		{"polygons",
		 [&] {
			 const MOR::Point points[] = {a, b, c};
			 BT::DbgPolygonesRenderable::Add(points, 3, 1, false);
			 BT::DbgPolygonesRenderable::Add(points, 3, 1, true);
		 },
		 BT::DbgPolygonesRenderable::Instance(), {4, 3}},
		{"terrain rectangles",
		 [&] { for (int i = 0; i < 2; ++i) BT::DbgTerrainRectRenderable::Add({a, {2000, 2000, 0}}, 1); },
		 BT::DbgTerrainRectRenderable::Instance(), {32}},
		{"terrain circles", [&] { for (int i = 0; i < 2; ++i) BT::DbgTerrainCircleRenderable::Add(a, 500, 1, -1, 0); },
		 BT::DbgTerrainCircleRenderable::Instance(), {12, 12}},
		{"boxes", [&] { for (int i = 0; i < 2; ++i) BT::DbgBoxRenderable::Add({a, {2000, 2000, 900}}, 1); },
		 BT::DbgBoxRenderable::Instance(), {48}},
		{"triangles", [&] { for (int i = 0; i < 2; ++i) BT::DbgTriangleRenderable::Add(a, b, c, 1); },
		 BT::DbgTriangleRenderable::Instance(), {6}},
	};
	for (const Case& cs : cases) {
		// Drops the draws of the case before, so that Draws() lists this container's alone.
		ReleaseImm(m_imm);
		BT::ClearDebugRenderables();
		// Drawing an empty container must add no draw; one here would show up as an extra entry in
		// the list below.
		cs.container.Draw(m_imm); // empty: nothing
		cs.add();
		cs.container.Draw(m_imm);
		std::vector<uint32_t> vertices;
		for (const test::ImmDraw& draw : Draws())
			vertices.push_back(draw.m_vertices);
		EXPECT_EQ(vertices, cs.drawVertices) << cs.name;
		EXPECT_FALSE(m_imm.m_inBatch) << cs.name;
	}
}

TEST_F(DebugRenderablesTest, LimitsClearEverythingBeforeTheNextAdd)
{
	// 4999 vectors and one box reach the limit of 5000 together, since it counts across
	// containers. The segment that follows first clears all of them and is then the single item
	// left.
	for (int i = 0; i < 4999; ++i)
		BT::DbgVectorsRenderable::Add({i, 0, 0}, {0, 0, 1}, 1);
	BT::DbgBoxRenderable::Add({{0, 0, 0}, {10, 10, 10}}, 1);
	EXPECT_EQ(test::DebugGeometryCount(), 5000u);
	BT::DbgSegmentRenderable::Add({0, 0, 0}, {1, 1, 1}, 1);
	EXPECT_EQ(test::DebugGeometryCount(), 1u);
	EXPECT_EQ(BT::DbgSegmentRenderable::Instance().m_items.size(), 1u);

	// Texts have a limit of their own: three fit, and the fourth clears them before it is added.
	BT::DbgAutoClearLimitTexts.m_value = 3;
	for (int i = 0; i < 3; ++i)
		BT::DbgTextRenderable::Add("t", {0, 0, kDbgNoZ}, 1, -1, 0);
	EXPECT_EQ(BT::DbgTextRenderable::Instance().m_items.size(), 3u);
	BT::DbgTextRenderable::Add("last", {0, 0, kDbgNoZ}, 1, -1, 0);
	ASSERT_EQ(BT::DbgTextRenderable::Instance().m_items.size(), 1u);
	const BT::DbgText& text = BT::DbgTextRenderable::Instance().m_items[0];
	EXPECT_EQ(text.text, "last");
	EXPECT_EQ(text.pos.z, 300); // the terrain's, without the offset
	// An empty text is ignored and clears nothing.
	BT::DbgTextRenderable::Add("", {0, 0, kDbgNoZ}, 1, -1, 0);
	EXPECT_EQ(BT::DbgTextRenderable::Instance().m_items.size(), 1u);
}

TEST_F(DebugRenderablesTest, TextsDrawAtTheirScreenPointOverAVisibleBackground)
{
	auto views = std::make_unique<VEX::ViewSet>();
	views->SetCount(1);
	views->SelectController(VEX::ECameraKind::Max, 0);
	VEX::TView& view = views->m_views[0];
	// The camera looks straight at the point where the texts are placed, (30, 24, 0) in metres,
	// which puts that point on the screen. The text at x = -100 lies behind it.
	view.m_max.ApplyLookAt({10, 24, 10}, {30, 24, 0}, 0);
	// No frame runs in this test, so the camera gets the view's placement and its matrices by
	// hand; GameToScreen would otherwise project with old ones.
	view.m_camera.m_transform = view.m_transform;
	view.m_camera.UpdateMatrices();
	VEX::ViewSet* was = std::exchange(VEX::g_ViewSet, views.get());

	// An invalidation followed by an update leaves the interface up to date, so the flag seen
	// after the next Add can come from that Add alone.
	BT::UIL::Invalidate();
	BT::UIL::UpdateDrawStream();
	ASSERT_FALSE(BT::UIL::IsInvalidated());
	const MOR::Point at{30000, 24000, 0};
	BT::DbgTextRenderable::Add("shown", at, 1, -1, 0x80FF0000);
	EXPECT_TRUE(BT::UIL::IsInvalidated()) << "a new text is drawn by the next rebuild";
	BT::DbgTextRenderable::Add("clear", at, 1, -1, 0x00FFFFFF);
	BT::DbgTextRenderable::Add("behind", {-100000, 24000, 0}, 1, -1, 0x80FF0000);
	for (BT::DbgText& t : BT::DbgTextRenderable::Instance().m_items)
		t.halfWidth = 20, t.halfHeight = 8; // as measured by a font, which this test has not
	// Empties the stream so that the solids found below come from this Render.
	BT::UIL::ClearStream(BT::UIL::BuildStream);
	BT::DbgTextRenderable::Instance().Render();
	std::vector<BT::UIL::Solid> solids;
	// Items vary in size, so the walk goes from offset to offset through Next and reads just the
	// solids.
	for (int32_t o = 0; o < BT::UIL::BuildStream.Size(); o = BT::UIL::BuildStream.Next(o))
		if (BT::UIL::BuildStream.Header(o).type == BT::UIL::rtSolid)
			solids.push_back(BT::UIL::BuildStream.Read<BT::UIL::Solid>(o));
	MOR::Point pixel;
	ASSERT_TRUE(view.m_camera.GameToScreen(at, pixel, false));
	// Three texts give one background: the second has zero alpha and the third has no screen
	// point.
	ASSERT_EQ(solids.size(), 1u);
	// The rectangle reaches the half sizes to each side of the projected pixel, 40 by 16 in all.
	EXPECT_EQ(solids[0].rect, (MOR::Box{{pixel.x - 20, pixel.y - 8, kDbgNoZ}, {pixel.x + 20, pixel.y + 8, kDbgNoZ}}));
	EXPECT_EQ(solids[0].colors[3], 0x80FF0000u);
	EXPECT_TRUE(BT::UIL::IsInvalidated()); // texts follow the camera
	EXPECT_EQ(BT::UIL::RendererOrder(&BT::DbgTextRenderable::Instance()), 997);

	// A rebuild without texts takes the invalidation back, as the next frame would.
	BT::ClearDebugTexts();
	BT::UIL::UpdateDrawStream();
	EXPECT_FALSE(BT::UIL::IsInvalidated());
	// The streams and the view pointer are global, so they are emptied and restored for the tests
	// that follow.
	BT::UIL::ClearStream(BT::UIL::BuildStream);
	BT::UIL::ClearStream(BT::UIL::PublishedStream);
	views->DestroyViews();
	VEX::g_ViewSet = was;
}

TEST(DebugBoneFilter, ReadsIndicesAndRanges)
{
	// The end of a range is excluded: 3-6 gives 3, 4 and 5, and 7-7 gives nothing. Text that is
	// not a number is skipped, and commas and spaces both separate entries.
	struct Case {
		const char* text;
		std::set<int32_t> bones;
	} const cases[] = {
		{"3-6, 9", {3, 4, 5, 9}}, {"x, 2", {2}}, {" ,,7-7 1", {1}}, {"", {}}, {"0-100000", {}}};
	for (const Case& c : cases) {
		BT::AnimDebugBonesFilter.Set(c.text);
		ASSERT_NE(BT::AnimDebugBoneSet(), nullptr);
		// Copied into an ordered set, so the comparison does not depend on the order in which the
		// filter stores its bones.
		std::set<int32_t> bones;
		for (auto it = BT::AnimDebugBoneSet()->begin(); it != BT::AnimDebugBoneSet()->end(); ++it)
			bones.insert((*it).first);
		if (std::string(c.text) == "0-100000")
			EXPECT_EQ(bones.size(), size_t(BT::kDbgMaxPoints)); // a range is cut to the bound
		else
			EXPECT_EQ(bones, c.bones) << c.text;
	}
	// The filter is global, so it is left empty for later tests.
	BT::AnimDebugBonesFilter.Set("");
}

} // namespace
