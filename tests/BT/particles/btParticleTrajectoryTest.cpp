// The animated trajectory: shapes, cycles and loops, the script reading of
// anims, the birth offset, facing and velocities, the emitters' share of
// the movement and the stream record; and the scripts' paths (a pstr in
// custom-data word 1) on the trajectory and the polyline displacer.
#include "BT/particles/btParticleTrajectory.h"

#include <gtest/gtest.h>

#include <cmath>

#include "BT/cameras/btCameraList.h"
#include "BT/particles/btParticleDisplacers.h"
#include "BT/particles/btParticleEmitter.h"
#include "BT/particles/btParticlePlacement.h"
#include "MOR/streams/crBlock.h"
#include "VEX/objects/geObject.h"
#include "tests/BT/particles/particleHarness.h"
#include "tests/VEX/objects/luaGameObjectTestSupport.h"

namespace {

using namespace BT::Particles;
using test::ScriptParticleSystem;

// One trajectory (behaviour 0) from the anim properties given.
struct TrajectoryRun : ScriptParticleSystem {
	explicit TrajectoryRun(const std::string& properties, const std::string& more = "")
		: ScriptParticleSystem("{ class = 'AnimatedTrajectory', bins = { 'A' }, " + properties + " }" + more)
	{
		harness.InitInstance(instance);
	}
	AnimatedTrajectory& Trajectory() { return Get<AnimatedTrajectory>(0); }
	MOR::Pointf At(int32_t t) { return Trajectory().GetPositionAt(instance, t); }
};

void ExpectNearTrajectoryPoint(const MOR::Pointf& p, float x, float y, float z, const std::string& what)
{
	EXPECT_NEAR(p.x, x, 1e-4f) << what;
	EXPECT_NEAR(p.y, y, 1e-4f) << what;
	EXPECT_NEAR(p.z, z, 1e-4f) << what;
}

TEST(ParticleTrajectoryTest, ShapesThroughTheirCycles)
{
	TrajectoryRun square("AnimsCount = 1, Anim1 = 2, AnimRadius1 = 1000, AnimRadiusEnd1 = 1000, AnimDuration1 = 4000");
	ExpectNearTrajectoryPoint(square.At(500), 0.5f, 0.5f, 0.0f, "halfway along the first edge");
	ExpectNearTrajectoryPoint(square.At(1000), 0.0f, 1.0f, 0.0f, "vertex 1");
	ExpectNearTrajectoryPoint(square.At(4000), 1.0f, 0.0f, 0.0f, "back at vertex 0");

	const struct {
		const char* anim;
		int32_t t;
		float x, y, z;
	} cases[] = {
		// A line along x with a ping-pong loop runs back in every odd cycle.
		{"Anim1 = 7, AnimLoopType1 = 1, AnimDuration1 = 1000", 250, 0.25f, 0, 0},
		{"Anim1 = 7, AnimLoopType1 = 1, AnimDuration1 = 1000", 1250, 0.75f, 0, 0},
		{"Anim1 = 6, AnimDuration1 = 1000, ReverseAnimDirection1 = true", 250, 0, 0, 0.75f},
		{"Anim1 = 8, AnimDuration1 = 1000, AnimWeight1 = 50", 500, 0, 0.25f, 0},
		// Once: nothing from the end of the first cycle on.
		{"Anim1 = 7, AnimLoopType1 = 2, AnimDuration1 = 1000", 1000, 0, 0, 0},
		// Accumulating radius 1 -> 2: cycle k starts at radius 1 + k.
		{"Anim1 = 5, AnimLoopType1 = 3, AnimRadiusEnd1 = 2000, AnimDuration1 = 1000", 0, 1, 0, 0},
		{"Anim1 = 5, AnimLoopType1 = 3, AnimRadiusEnd1 = 2000, AnimDuration1 = 1000", 3000, 4, 0, 0},
		// Radius 1 m towards the default 5 m over the cycle.
		{"Anim1 = 7, AnimDuration1 = 1000, AnimRadiusEnd1 = 'x'", 500, 1.5f, 0, 0},
		// An ease row beyond the table eases nothing; a duration of 0 and an
		// unknown shape give nothing.
		{"Anim1 = 7, AnimDuration1 = 1000, AnimEase1 = 29", 250, 0.25f, 0, 0},
		{"Anim1 = 7, AnimDuration1 = 0", 250, 0, 0, 0},
		{"Anim1 = 12, AnimDuration1 = 1000", 250, 0, 0, 0},
		// The plane turned over: (x, -y, -z).
		{"Anim1 = 6, AnimDuration1 = 1000, AnimNormal1 = point(0, 0, -2000)", 500, 0, 0, -0.5f},
	};
	for (const auto& c : cases) {
		const std::string radius = std::string(c.anim).find("AnimRadiusEnd1 = 2000") != std::string::npos
			? "AnimRadius1 = 1000"
			: std::string(c.anim).find("'x'") != std::string::npos ? "AnimRadius1 = 1000"
																	: "AnimRadius1 = 1000, AnimRadiusEnd1 = 1000";
		TrajectoryRun run(std::string("AnimsCount = 1, ") + radius + ", " + c.anim);
		ExpectNearTrajectoryPoint(run.At(c.t), c.x, c.y, c.z, std::string(c.anim) + " at " + std::to_string(c.t));
	}
}

TEST(ParticleTrajectoryTest, ReadsAnimsWithCarriedValues)
{
	TrajectoryRun run("AnimsCount = 3, Anim1 = 5, AnimNormal1 = point(0, 1000, 0), ReverseAnimDirection1 = true,"
					  "AnimDuration1 = 700, Anim2 = 6, ReverseAnimDirection2 = 'yes', Anim3 = 7,"
					  "AnimScale3 = 150, FaceAlongAnim = 1");
	const auto& anims = run.Trajectory().m_anims;
	ASSERT_EQ(anims.size(), 3u);
	EXPECT_EQ(anims[0].normal[1], -1.0f);
	EXPECT_EQ(anims[1].normal[1], -1.0f); // carried over as stored, not mirrored again
	EXPECT_EQ(anims[1].duration, 700);
	EXPECT_EQ(anims[0].reverse, 1);
	EXPECT_EQ(anims[1].reverse, 1); // not a boolean: the working record's value
	EXPECT_EQ(anims[2].reverse, 0); // absent: false
	EXPECT_FLOAT_EQ(anims[2].scale, 1.5f);
	EXPECT_EQ(run.Trajectory().m_faceAlongAnim, 1); // not a boolean: kept
	EXPECT_EQ(run.Trajectory().m_disperseAlongMotion, 0);

	EXPECT_TRUE(TrajectoryRun("AnimsCount = -3, Anim1 = 5").Trajectory().m_anims.empty());
}

TEST(ParticleTrajectoryTest, PredictionsKeepWithinTheCycle)
{
	TrajectoryRun once("AnimsCount = 1, Anim1 = 7, AnimLoopType1 = 2, AnimDuration1 = 1000, AnimRadius1 = 1000,"
					   "AnimRadiusEnd1 = 1000");
	AnimatedTrajectory& t = once.Trajectory();
	ExpectNearTrajectoryPoint(t.GetFuturePositionAt(once.instance, 1200, 900, false), 0.999f, 0, 0, "the cycle's last ms");
	TrajectoryRun keep("AnimsCount = 1, Anim1 = 7, KeepWithinSameAnim1 = true, AnimDuration1 = 1000,"
					   "AnimRadius1 = 1000, AnimRadiusEnd1 = 1000");
	ExpectNearTrajectoryPoint(keep.Trajectory().GetFuturePositionAt(keep.instance, 700, 1100, false), 0, 0, 0, "cycle start");

	// On a square, a locked prediction stays on the current edge's end.
	TrajectoryRun square("AnimsCount = 1, Anim1 = 2, AnimDuration1 = 4000, AnimRadius1 = 1000,"
						 "AnimRadiusEnd1 = 1000");
	square.At(900); // the current point notes edge 0
	ExpectNearTrajectoryPoint(square.Trajectory().GetFuturePositionAt(square.instance, 1500, 900, true), 0, 1, 0, "locked");
	ExpectNearTrajectoryPoint(square.Trajectory().GetFuturePositionAt(square.instance, 1500, 900, false), -0.5f, 0.5f, 0,
					"free");

	// Nothing moves: ten samples, and the tenth is the answer.
	TrajectoryRun still("AnimsCount = 1, Anim1 = 7, AnimDuration1 = 1000, AnimRadius1 = 1000, AnimRadiusEnd1 = 1000,"
						"AnimLoopType1 = 2, AttemptToGetGoodFutureDisp = true");
	const MOR::Pointf p = still.At(2000);
	ExpectNearTrajectoryPoint(still.Trajectory().PredictPosition(still.instance, 2000, 33, p), 0, 0, 0, "still");
}

TEST(ParticleTrajectoryTest, RadiusFromCustomDataWord2)
{
	ScriptParticleSystem s("{ class = 'AnimatedTrajectory', bins = { 'A' }, AnimsCount = 2, Anim1 = 7, "
						   "AnimDuration1 = 1000, AnimRadius1 = 1000, AnimRadiusEnd1 = 1000, Anim2 = 8 }");
	test::FakeParticleInstance other;
	s.instance.SetWords({0, 0, 2500});
	s.harness.InitInstance(s.instance);
	s.harness.InitInstance(other);
	auto& t = s.Get<AnimatedTrajectory>(0);
	ExpectNearTrajectoryPoint(t.GetPositionAt(s.instance, 500), 1.25f, 1.25f, 0, "2.5 m");
	ExpectNearTrajectoryPoint(t.GetPositionAt(other, 500), 0.5f, 0.5f, 0, "1 m");
	t.OnDynamicParamsChanged(s.instance, CustomWords(s.instance)); // a word of 0 keeps it
	s.instance.SetWords({0, 0, 0});
	t.OnDynamicParamsChanged(s.instance, CustomWords(s.instance));
	ExpectNearTrajectoryPoint(t.GetPositionAt(s.instance, 500), 1.25f, 1.25f, 0, "kept");
	s.harness.ReleaseInstance(other);
}

// Births of one step: offsets, facing and velocities.
TEST(ParticleTrajectoryTest, NewbornParticlesTakeThePointAndItsMovement)
{
	const std::string circle = "AnimsCount = 1, Anim1 = 5, AnimDuration1 = 3000, AnimRadius1 = 2000, "
							   "AnimRadiusEnd1 = 2000, ";
	TrajectoryRun run(circle + "FaceAlongAnim = true, AddToParticleVelo = 50, OverwriteParticleVelo = 200");
	AnimatedTrajectory& t = run.Trajectory();
	const MOR::Pointf p0 = t.GetPositionAt(run.instance, 100);
	const MOR::Pointf d = t.PredictPosition(run.instance, 100, 33, p0) - p0;
	std::vector<Particle> particles(2);
	particles[0].m_velocity[0] = 1.0f;
	particles[1].m_flags = kParticleWorldSpace;
	run.instance.m_flags |= kInstanceScalesParticles;
	run.instance.m_transform.m_scale = 2.0f;
	run.Born(0, particles, 100);
	EXPECT_NEAR(+particles[0].m_pos[0], p0.x, 1e-6f);
	EXPECT_NEAR(+particles[1].m_pos[1], 2.0f * p0.y, 1e-6f);
	EXPECT_NEAR(+particles[0].m_velocity[0], 1.0f + 2.0f * d.x, 1e-6f); // twice the displacement on top
	EXPECT_NEAR(+particles[1].m_velocity[1], 2.0f * d.y, 1e-6f);
	const float heading = std::atan2(d.y, d.x) * 57.29578f;
	EXPECT_NEAR(+particles[0].m_angle, heading + (heading < 0 ? 360.0f : 0.0f) + 90.0f, 1e-3f);
	EXPECT_EQ(particles[0].m_flags & kFacingAlongPath, kFacingAlongPath);

	// No anims: no offset, and the facing angle is 90.
	TrajectoryRun none("FaceAlongAnim = true");
	std::vector<Particle> still(1);
	none.Born(0, still, 100);
	EXPECT_EQ(+still[0].m_pos[0], 0.0f);
	EXPECT_EQ(+still[0].m_angle, 90.0f);
}

TEST(ParticleTrajectoryTest, FacingMeanRestartsAfterAJump)
{
	// A square: the heading turns by 90 degrees at each vertex.
	TrajectoryRun run("AnimsCount = 1, Anim1 = 2, AnimDuration1 = 4000, AnimRadius1 = 1000, AnimRadiusEnd1 = 1000,"
					  "FaceAlongAnim = true, SmoothOutZeroVecLenAngles = true");
	AnimatedTrajectory& t = run.Trajectory();
	const auto state = [&] {
		const uint8_t* at = run.instance.m_instanceData + t.m_stateOffset;
		int32_t samples;
		float delta;
		memcpy(&samples, at + 8, 4);
		memcpy(&delta, at + 12, 4);
		return std::pair{samples, delta};
	};
	for (int32_t time : {100, 200, 300}) {
		std::vector<Particle> particles(1);
		run.Born(0, particles, time);
	}
	EXPECT_EQ(state().first, 3);
	EXPECT_NEAR(state().second, 0.0f, 1e-3f); // one edge: no turn
	std::vector<Particle> particles(1);
	run.Born(0, particles, 1100); // the next edge: 90 degrees on
	EXPECT_EQ(state(), std::pair(1, 0.0f));
}

TEST(ParticleTrajectoryTest, EmittersTakeTheMovement)
{
	TrajectoryRun run("AnimsCount = 1, Anim1 = 7, AnimDuration1 = 1000, AnimRadius1 = 3000, AnimRadiusEnd1 = 3000,"
					  "AddToEmitterVelo = 100, DisperseAlongMotion = true",
					  ", { class = 'ParticleEmitter', bins = { 'A' }, emit_fade = { from = 0, to = 1000 } },"
					  "{ class = 'ParticleEmitter', bins = { 'B' } }");
	auto& sharing = run.Get<PlainEmitter>(1);
	EXPECT_EQ(sharing.m_spreadAlongPath, 0); // its own spreading is off
	EXPECT_EQ(run.Get<PlainEmitter>(2).m_spreadAlongPath, 1);
	const BT::Particles::Matrix4& m = run.harness.localToWorld;
	sharing.OnTransformChanged(run.instance, m, m, m, 1);
	run.Trajectory().BeginStep(run.instance, 100, m, m);
	EXPECT_NEAR(sharing.State(run.instance).m_velocity[0], 0.033f * 3.0f, 1e-5f);
	EXPECT_EQ(run.Get<PlainEmitter>(2).State(run.instance).m_velocity[0], 0.0f);
}

// One placed camera that looks along +y.
class TrajectoryCameras final : public BT::ICameraList {
public:
	int32_t GetCount() override { return 1; }
	int32_t GetActive() override { return 0; }
	bool GetCamera(int32_t index, BT::CameraEye& out) override
	{
		out = {{0, 0, 10}, {0, 3, 0}};
		return index == 0;
	}
};

TEST(ParticleTrajectoryTest, FaceCameraTurnsThePathToTheViewer)
{
	TrajectoryRun run("AnimsCount = 1, Anim1 = 8, AnimDuration1 = 1000, AnimRadius1 = 1000, AnimRadiusEnd1 = 1000,"
					  "FaceCamera = true");
	BT::ICameraList* previous = &BT::CameraList();
	TrajectoryCameras cameras;
	BT::SetCameraList(&cameras);
	ExpectNearTrajectoryPoint(run.At(500), 0, 0, 0.5f, "y turned to z, facing back along -y");
	BT::SetCameraList(previous);
}

TEST(ParticleTrajectoryTest, RecordRoundTrips)
{
	TrajectoryRun run("AnimsCount = 2, Anim1 = 3, AnimEase1 = 4, AnimNormal1 = point(1000, 0, 0), Anim2 = 9,"
					  "AnimLoopType2 = 3, ScaleDurWithRad2 = true, AddToEmitterVelo = 12.5, FaceCamera = true");
	const std::string bytes = test::SavedBehavior(run.Trajectory());
	std::unique_ptr<Behavior> loaded(CreateBehavior("AnimatedTrajectory"));
	ASSERT_EQ(test::LoadBehavior(*loaded, bytes), nullptr);
	EXPECT_EQ(test::SavedBehavior(*loaded), bytes);
	EXPECT_EQ(static_cast<AnimatedTrajectory&>(*loaded).m_anims.size(), 2u);
	for (size_t cut = 0; cut < bytes.size(); cut += 3) {
		std::unique_ptr<Behavior> partial(CreateBehavior("AnimatedTrajectory"));
		EXPECT_NE(test::LoadBehavior(*partial, bytes.substr(0, cut)), nullptr) << cut;
	}
}

// --- Paths from the scripts ---------------------------------------------------------------

class ParticlePathTest : public test::ObjectScriptTest {
protected:
	void SetUp() override
	{
		ObjectScriptTest::SetUp();
		ScriptClass("Emitter");
		Global("a");
		Global("path");
		ASSERT_EQ(test::RunIn(L, "a = Place('Emitter', 0, 1000, 1000, 0)"), "");
	}
	// Hands the object a path of points (x, y, length in millimetres) in
	// slot 1, with extra bytes after the records.
	void SetPath(const std::string& points, int extra = 0)
	{
		const std::string code = "local s = '' for _, p in ipairs({" + points +
			"}) do s = s .. string.pack('<i4i4i4', p[1], p[2], p[3]) .. string.rep('\\0', 20) end "
			"path = pstr(s .. string.rep('\\0', " +
			std::to_string(extra) + ")) _SetCustomData(a, 1, path)";
		ASSERT_EQ(test::RunIn(L, code.c_str()), "");
	}
	// The object's words, as the instance copies them.
	void CopyWords(test::FakeParticleInstance& instance)
	{
		const VEX::ComponentCustomData* data = Obj("a")->GetComponentCustomData();
		ASSERT_NE(data, nullptr);
		instance.SetWords({});
		memcpy(instance.m_instanceData, data->m_dwCustom, sizeof data->m_dwCustom);
	}
};

TEST_F(ParticlePathTest, PolyLinePlacesOnTheClosedPath)
{
	// A 4 m square path: 16 m around; the middle half runs from (4, 0) over
	// (4, 4) to (0, 4).
	SetPath("{0, 0, 0}, {4000, 0, 0}, {4000, 4000, 0}, {0, 4000, 0}", 6);
	ScriptParticleSystem s("{ class = 'DisplacerPolyLine', bins = { 'A' }, emit_start = 2500, emit_end = 7500 },"
						   "{ class = 'DisplacerPolyLine', bins = { 'A' }, emit_start = 5000, emit_end = 1000 }",
						   Obj("a"));
	CopyWords(s.instance);
	s.harness.InitInstance(s.instance);

	std::vector<Particle> early(3);
	s.Born(0, early); // no transform yet: they end at the next step
	for (const Particle& p : early)
		EXPECT_EQ(+p.m_lifetime, -1);

	const BT::Particles::Matrix4& m = s.harness.localToWorld;
	for (size_t i : {0u, 1u})
		s.Get(i).OnTransformChanged(s.instance, m, m, m, 1);
	std::vector<Particle> particles(64);
	s.Born(0, particles);
	for (const Particle& p : particles) {
		const float x = p.m_pos[0], y = p.m_pos[1];
		const bool onRight = std::fabs(x - 4.0f) < 1e-4f && y >= -1e-4f;
		const bool onTop = std::fabs(y - 4.0f) < 1e-4f && x >= -1e-4f;
		EXPECT_TRUE(onRight || onTop) << x << ", " << y;
	}
	std::vector<Particle> start(4);
	s.Born(1, start); // start above end: the emit_start point, (4, 4)
	for (const Particle& p : start) {
		EXPECT_NEAR(+p.m_pos[0], 4.0f, 1e-5f);
		EXPECT_NEAR(+p.m_pos[1], 4.0f, 1e-5f);
	}
}

TEST_F(ParticlePathTest, TrajectoryFollowsTheScriptsPath)
{
	// Two whole records and a partial one: (0, 0) then (2, 0) at 2 m.
	SetPath("{0, 0, 0}, {2000, 0, 2000}", 6);
	ScriptParticleSystem s("{ class = 'AnimatedTrajectory', bins = { 'A' }, AnimsCount = 1, Anim1 = 9,"
						   "AnimDuration1 = 1000, AnimRadius1 = 1000, AnimRadiusEnd1 = 1000 }",
						   Obj("a"));
	CopyWords(s.instance);
	s.harness.InitInstance(s.instance);
	auto& t = s.Get<AnimatedTrajectory>(0);
	ExpectNearTrajectoryPoint(t.GetPositionAt(s.instance, 250), 0.5f, 0, 0, "a quarter along");
	// The script frees or grows its buffer: the copy stays.
	ASSERT_EQ(test::RunIn(L, "path = nil collectgarbage()"), "");
	ExpectNearTrajectoryPoint(t.GetPositionAt(s.instance, 500), 1.0f, 0, 0, "halfway");
	// A word that names no pstr of the object gives no path.
	s.instance.SetWords({0, 77});
	t.OnDynamicParamsChanged(s.instance, CustomWords(s.instance));
	ExpectNearTrajectoryPoint(t.GetPositionAt(s.instance, 500), 0, 0, 0, "no path");
}

TEST(ParticleTrajectoryPathTest, EvaluatePathEnds)
{
	const std::vector<CustomPathRecord> path = {{0, 0, 0}, {1000, 0, 1000}, {1000, 1000, 2000}};
	ExpectNearTrajectoryPoint(AnimatedTrajectory::EvaluatePath(500, 1000, false, &path), 1.0f, 0, 0, "halfway");
	ExpectNearTrajectoryPoint(AnimatedTrajectory::EvaluatePath(0, 1000, true, &path), 1.0f, 1.0f, 0, "beyond: the last point");
	const std::vector<CustomPathRecord> flat = {{0, 0, 0}, {3000, 0, 0}};
	ExpectNearTrajectoryPoint(AnimatedTrajectory::EvaluatePath(500, 1000, false, &flat), 3.0f, 0, 0, "no length");
	ExpectNearTrajectoryPoint(AnimatedTrajectory::EvaluatePath(500, 1000, false, nullptr), 0, 0, 0, "none");
}

} // namespace
