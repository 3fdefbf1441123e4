/*
 * Checks the conversion of spherical harmonics to irradiance terms, and the state machine that
 * blends specular cubes and irradiance from one environment to the next. In the fixture, SetSets
 * writes a target into the global environment state; Frame then sets the clock, updates that state
 * and counts the recorded compute passes, one per face and level drawn. A change made by SetSets
 * therefore takes effect with the next Frame. The fixture's own loader logs each path and fills
 * the slot at once, so no frame waits for a cube.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/lighting/reEnvironmentMaps.h"
#include "tests/BT/frame/frameDeviceTestSupport.h"

namespace {

TEST(EnvironmentMaps, IrradianceTermsOfTheSphericalHarmonics)
{
	const double pi = std::numbers::pi;
	// These are the constants of the basis functions, without a cosine weight per band.
	// Coefficient 6 belongs to m * (3z^2 - 1), so it feeds two terms: 3m goes to the squared one
	// and -m to the constant one, which coefficient 0 feeds as well.
	const double d = std::sqrt(15.0) / (4 * std::sqrt(pi)), f = std::sqrt(3.0) / (2 * std::sqrt(pi));
	const double o = 1 / (2 * std::sqrt(pi)), m = std::sqrt(5.0) / (4 * std::sqrt(pi));
	const double t3 = 3 * std::sqrt(5.0) / (4 * std::sqrt(pi));
	// One coefficient at a time (red only): the terms it feeds, by index.
	struct Case {
		int coefficient;
		std::vector<std::pair<int, double>> terms;
	};
	const Case cases[] = {
		{0, {{2, o}}},	 {1, {{7, -f}}},  {2, {{8, f}}},	 {3, {{6, -f}}},		  {4, {{3, 2 * d}}},
		{5, {{5, -2 * d}}}, {6, {{1, t3}, {2, -m}}}, {7, {{4, -2 * d}}}, {8, {{0, d}}},
	};
	for (const Case& c : cases) {
		float sh[27] = {}, out[27];
		sh[c.coefficient * 3] = 1;
		BT::ConvertSHToIrradiance(out, sh);
		for (int term = 0; term < 9; ++term) {
			double expected = 0;
			for (const auto& [index, value] : c.terms)
				if (index == term)
					expected = value;
			EXPECT_FLOAT_EQ(out[term * 3], float(expected)) << c.coefficient << " term " << term;
			EXPECT_EQ(out[term * 3 + 1], 0.0f);
		}
	}
	float a[27], b[27], out[27];
	for (int i = 0; i < 27; ++i)
		a[i] = float(i), b[i] = float(3 * i);
	// Element 26 runs from 26 to 78, so a quarter of the way is 39.
	BT::LerpSH9(a, b, out, 0.25f);
	EXPECT_FLOAT_EQ(out[26], 26 + 52 * 0.25f);
}

// A resource that stands for a loaded specular cube.
struct EnvTestCube : MOR::IResource {};

// The state machine on the null GPU, with cubes that load at once.
class EnvironmentMapTest : public test::FrameDeviceTest {
protected:
	static constexpr int32_t kMips = 3;

	void SetUp() override
	{
		FrameDeviceTest::SetUp();
		BT::GetEnvironmentState() = BT::EnvironmentState{};
		for (int i = 0; i < 4; ++i) {
			// The fixture owns the entries; with the extra count, a slot that lets go of its cube
			// is not the last holder.
			m_entries[i] = std::make_unique<MOR::ResourceEntry>(MOR::HResourceID(i + 1));
			m_entries[i]->m_resource = new EnvTestCube();
			m_entries[i]->AddRef(); // the test's own count
		}
		s_loads.clear();
		s_test = this;
		BT::SetSpecularCubeLoader([](BT::EnvironmentMapSlot& slot, const std::string& path) {
			s_loads.push_back(path);
			// The size is read after the push, so the loads get entries 1, 2, 3, 0 and then 1
			// again: neighbouring loads differ, but the fifth shares its entry with the first.
			slot.m_current = MOR::TResourceReference<>::FromEntry(s_test->m_entries[s_loads.size() % 4].get());
		});
	}
	void TearDown() override
	{
		// The loader reaches the fixture through s_test, so it is taken out before s_test is
		// cleared, and the cubes are released before the base tears down.
		BT::SetSpecularCubeLoader(nullptr);
		BT::ReleaseEnvironmentMaps();
		BT::GetEnvironmentState() = BT::EnvironmentState{};
		s_test = nullptr;
		FrameDeviceTest::TearDown();
	}
	// A frame at game time now; the face passes it recorded.
	size_t Frame(int32_t now, int32_t interiorCoef = 0)
	{
		BT::EnvironmentState& state = BT::GetEnvironmentState();
		state.m_now = now;
		m_queue.m_items.clear();
		BT::UpdateEnvironmentState(state, &m_queue, kMips, interiorCoef);
		return ComputePasses().size();
	}
	void SetSets(const char* prefix0, const char* prefix1, int32_t start, int32_t duration, float c0 = 1)
	{
		BT::EnvironmentState& state = BT::GetEnvironmentState();
		state.m_prefix[0] = prefix0;
		state.m_prefix[1] = prefix1;
		state.m_start = start;
		state.m_duration = duration;
		for (int k = 0; k < 2; ++k)
			std::fill(std::begin(state.m_source[k]), std::end(state.m_source[k]), 0.0f);
		state.m_source[0][0] = c0;
		state.m_source[1][0] = 2 * c0;
	}

	std::unique_ptr<MOR::ResourceEntry> m_entries[4];
	static inline std::vector<std::string> s_loads;
	static inline EnvironmentMapTest* s_test = nullptr;
};

TEST_F(EnvironmentMapTest, AZeroDurationFinishesEveryFaceAndThenDrawsNothing)
{
	SetSets("Env/A", "Env/B", 100, 0);
	// The first frame makes both output cubes (six faces of three levels
	// each) and, for the new level count, goes round the other five faces.
	EXPECT_EQ(Frame(100), size_t(2 * 11 * kMips));
	EXPECT_EQ(s_loads, (std::vector<std::string>{"Env/ASpecular.dds", "Env/BSpecular.dds"}));
	BT::EnvironmentState& state = BT::GetEnvironmentState();
	EXPECT_EQ(state.m_finishedFaces[0][0], 0x3F);
	// Holding this reference keeps the first cube alive, so a cube made later cannot take over its
	// address and the pointer comparisons below stay meaningful.
	const MOR::RCPtr<BT::GFXResource> cube = BT::GetEnvironmentCube(0);
	ASSERT_NE(cube, nullptr);
	EXPECT_EQ(cube->m_desc.m_kind, uint32_t(BT::kResourceCube));
	EXPECT_EQ(cube->m_desc.m_extent[0], 4u) << "2^(levels - 1)";
	EXPECT_EQ(cube->m_desc.m_flags & 0x31u, 0x31u);
	EXPECT_EQ(Frame(101), 0u);

	// A new set: one face of each set per frame, each one final.
	SetSets("Env/C", "Env/D", 200, 0);
	for (int frame = 0; frame < 6; ++frame)
		EXPECT_EQ(Frame(200 + frame), size_t(2 * kMips)) << frame;
	EXPECT_EQ(state.m_finishedFaces[0][1], 0x3F);
	EXPECT_EQ(Frame(210), 0u);
	EXPECT_EQ(BT::GetEnvironmentCube(0), cube) << "the output cube stays";

	// The level count changing redraws every face of both cubes at once.
	state.m_now = 300;
	m_queue.m_items.clear();
	BT::UpdateEnvironmentState(BT::GetEnvironmentState(), &m_queue, kMips + 1, 0);
	EXPECT_EQ(ComputePasses().size(), size_t(2 * 11 * (kMips + 1)));
	EXPECT_NE(BT::GetEnvironmentCube(0), cube);

	// Shutdown lets the cubes go.
	BT::g_FrameFeatures.m_releaseEnvironmentMaps();
	EXPECT_EQ(BT::GetEnvironmentCube(0), nullptr);
	EXPECT_FALSE(state.m_maps[0][0].m_current);
}

TEST_F(EnvironmentMapTest, OnlyAChangeAboveTheThresholdStartsATransition)
{
	SetSets("Env/A", "Env/B", 100, 1000);
	Frame(100);
	ASSERT_EQ(s_loads.size(), 2u);
	BT::EnvironmentState& state = BT::GetEnvironmentState();
	// Terms are compared, not coefficients: c0 feeds one term by 1 / (2 sqrt(pi)).
	const float scale = float(2 * std::sqrt(std::numbers::pi));
	// The scale undoes the term's factor, so this step moves the term by 0.9e-4 and starts
	// nothing. The next one adds 1.2e-4, 2.1e-4 in total, and reloads both sets although set 1
	// alone changed.
	state.m_source[1][0] += 0.9e-4f * scale;
	Frame(150);
	EXPECT_EQ(s_loads.size(), 2u);
	state.m_source[1][0] += 1.2e-4f * scale;
	Frame(160);
	EXPECT_EQ(s_loads.size(), 4u) << "both sets reload";
	EXPECT_EQ(state.m_finishedFaces[0][0], 0) << "t < 1: no face is final";
}

TEST_F(EnvironmentMapTest, IrradianceBlendsOverTheDurationAndTheInteriorCoefficient)
{
	SetSets("Env/A", "Env/B", 0, 0, 1);
	Frame(0);
	SetSets("Env/A", "Env/B", 1000, 1000, 3);
	// The blend is (1500 - 1000) / 1000 = 0.5: set 0 goes from 1 to 3 and gives 2, set 1 from 2 to
	// 6 and gives 4. Index 6 is the red of term 2, the constant one.
	Frame(1500);
	float out[27];
	BT::GetEnvironmentIrradiance(0, out);
	const float o = float(1 / (2 * std::sqrt(std::numbers::pi)));
	EXPECT_FLOAT_EQ(out[6], o * 2) << "half way from 1 to 3";
	BT::GetEnvironmentIrradiance(1, out);
	EXPECT_FLOAT_EQ(out[6], o * 4);
	// At 1600 the two sets would stand at 2.2 and 4.4 by themselves; the interior coefficient of
	// 1000 makes set 1 give the irradiance of set 0.
	Frame(1600, 1000);
	float set0[27], set1[27];
	BT::GetEnvironmentIrradiance(0, set0);
	BT::GetEnvironmentIrradiance(1, set1);
	for (int i = 0; i < 27; ++i)
		EXPECT_FLOAT_EQ(set1[i], set0[i]) << i;
}

TEST_F(EnvironmentMapTest, ANewSetBeforeHalfWayKeepsTheOldStart)
{
	SetSets("Env/A", "Env/B", 0, 0);
	Frame(0);
	BT::EnvironmentMapSlot& slot = BT::GetEnvironmentState().m_maps[0][0];
	MOR::ResourceEntry* first = slot.m_current.GetEntry();
	SetSets("Env/C", "Env/D", 1000, 1000);
	Frame(1100);
	EXPECT_EQ(slot.m_previous.GetEntry(), first) << "blend factor 1 >= 0.5: the newer cube starts the blend";
	MOR::ResourceEntry* second = slot.m_current.GetEntry();
	EXPECT_NE(second, first);
	EXPECT_FLOAT_EQ(slot.m_lastBlend, 0.1f);
	// The blend that the slot last reached decides, 0.1 here, not the blend of the new transition.
	// That was 0.1 at the earlier change as well, yet the start moved on then because the old
	// blend stood at 1.
	SetSets("Env/E", "Env/F", 2000, 1000);
	Frame(2100);
	EXPECT_EQ(slot.m_previous.GetEntry(), first) << "below half way the old start stays";
}

} // namespace
