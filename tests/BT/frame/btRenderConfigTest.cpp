/*
 * Compares the bt.* script variables with a table of expected kinds, defaults and change
 * callbacks, then drives some of the callbacks and the sun path reader. The variables, the hook
 * table and the engine pointer are process-wide, so each test that changes one puts it back; a
 * value left over would fail the table test if that ran later. Set stores a value and runs the
 * variable's callback, while a direct write to m_value only stores it, and the tests choose
 * between the two deliberately. The callbacks reach the engine through BT::g_RenderEngine, which
 * stays null until a test stores its own engine there.
 */
#include "BT/frame/btRenderConfig.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <string>
#include <vector>

#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btRenderEngine.h"
#include "MOR/core/appConfigCheck.h"
#include "testSupport.h"

#include <gtest/gtest.h>

namespace {

// kind: i LuaInt, c CachedLuaInt, f LuaFloat, b LuaBool, s LuaStr.
struct RenderConfigRow {
	const char* name;
	char kind;
	// The default as text. A float row is parsed and printed again before the comparison, so "3.0"
	// and "3.000000" count as equal.
	const char* value;
	// Whether the variable must have a change callback; the test checks that m_onChange is set,
	// not what it does.
	bool callsBack;
};

// The order of the rows has no meaning, but their number does: the test below expects 156, so a
// row added or removed here needs that count changed with it.
constexpr RenderConfigRow kRenderConfigRows[] = {
	{"bt.Shadowmap", 'i', "0", false}, {"bt.ShadowmapSize", 'i', "0", false},
	{"bt.ShadowFromTransparent", 'i', "1", true}, {"bt.ShadowPCFSize", 'i', "0", false},
	{"bt.LightShadows", 'i', "1", true}, {"bt.ShadowSpheresMul", 'f', "3.0", false},
	{"bt.DeferMode", 'i', "0", false}, {"bt.DeferFlags", 'i', "0", false},
	{"bt.EnableSubsurfaceScattering", 'i', "1", false}, {"bt.EnableCloudsShadow", 'i', "0", false},
	{"bt.EnableThreePointLighting", 'i', "0", false}, {"bt.HeightFog", 'i', "1", false},
	{"bt.HeightFogThreshold", 'i', "5", false}, {"bt.ClearAllRenderTargets", 'i', "0", false},
	{"bt.RenderIce", 'i', "0", false}, {"bt.RenderMirage", 'i', "0", false},
	{"bt.RenderOutsiders", 'i', "1", false}, {"bt.RenderRain", 'i', "1", false},
	{"bt.RenderTerrain", 'i', "1", false}, {"bt.RenderTerrainShadows", 'i', "1", false},
	{"bt.RenderBillboards", 'i', "1", false}, {"bt.RenderBillboardShadows", 'i', "1", false},
	{"bt.RenderDecals", 'i', "1", false}, {"bt.RenderSkinned", 'i', "1", false},
	{"bt.RenderUnskinned", 'i', "1", false}, {"bt.RenderCodeRenderables", 'i', "1", false},
	{"bt.RenderLights", 'i', "1", false}, {"bt.RenderSky", 'i', "1", false},
	{"bt.RenderParticles", 'i', "1", false}, {"bt.SimulateParticles", 'i', "1", false},
	{"bt.MapRenderObjects", 'i', "1", false}, {"bt.ObjectCull", 'i', "1", false},
	{"bt.SortPatches", 'i', "1", false}, {"bt.BuildSSO", 'i', "0", false}, {"bt.UseSSO", 'i', "1", false},
	{"bt.ShowSSO", 'i', "0", false}, {"bt.EnableDeposition", 'i', "1", false},
	{"bt.TerrainTexture", 'i', "1", false}, {"bt.TerrainDebugDraw", 'i', "0", false},
	{"bt.TerrainDebug3DDraw", 'i', "0", false}, {"bt.TerrainDebugAlphaPerc", 'i', "60", false},
	{"bt.TerrainDistortedMinNormalRange", 'i', "100", false},
	{"bt.TerrainDistortedMaxNormalRange", 'i', "10000", false}, {"bt.MaxVisHeight", 'i', "5", false},
	{"bt.RenderBSpheres", 'i', "0", false}, {"bt.RenderOBBs", 'i', "0", false},
	{"bt.ShowSurfaces", 'i', "0", false}, {"bt.ShowSurfacesType", 's', "blockpass", false},
	{"bt.ShowSurfacesDepthTest", 'i', "1", false}, {"bt.ShowSurfacesZFightingBias", 'i', "1", false},
	{"bt.ShowSurfacesRange", 'f', "0.0", false}, {"bt.ShowBlockPass", 'i', "0", false},
	{"bt.ShowWalk", 'i', "0", false}, {"bt.ShowBuildSurfaces", 'i', "0", false},
	{"bt.ShowCollisionSurfaces", 'i', "0", false}, {"bt.ShowColliders", 'i', "0", false},
	{"bt.ShowCollidersRange", 'f', "64.0", false}, {"bt.ShowSelectionCollisions", 'i', "0", false},
	{"bt.ShowSpots", 'i', "0", false}, {"bt.ParticlesRenderBSpheres", 'i', "0", false},
	{"bt.DecalsRenderBoxes", 'i', "0", false}, {"bt.Wireframe", 'i', "0", true}, {"bt.ShowRT", 's', "", true},
	{"bt.ShowRTSize", 'i', "0", false}, {"bt.ShowRTEnable", 'i', "0", false},
	{"bt.DebugPixelDensity", 'i', "0", false}, {"bt.FadeCullRadiusDebug", 'i', "0", false},
	{"bt.LightsClusterWireframe", 'i', "0", false}, {"bt.LightsClusterDebug", 's', "", false},
	{"bt.TODSunriseTime", 'i', "360", true}, {"bt.TODSunriseAzi", 'i', "3720", true},
	{"bt.TODSunsetTime", 'i', "1247", true}, {"bt.TODSunsetAzi", 'i', "17880", true},
	{"bt.TODSunMaxElevation", 'i', "4020", true}, {"bt.TODSunShadowMinAltitude", 'i', "900", true},
	{"bt.TODNorthRotation", 'i', "0", false}, {"bt.TODForceTime", 'i', "-1", false},
	{"bt.EnablePostprocess", 'c', "1", false}, {"bt.EnablePostProcAA", 'i', "1", false},
	{"bt.EnablePostProcBloom", 'i', "1", false}, {"bt.EnablePostProcDOF", 'i', "0", false},
	{"bt.EnablePostProcDistanceBlur", 'i', "0", false}, {"bt.EnablePostProcRadialBlur", 'i', "0", false},
	{"bt.EnablePostProcVignette", 'i', "1", false}, {"bt.EnablePostProcExposureSplit", 'i', "0", false},
	{"bt.EnablePostProcScreenBlur", 'i', "0", false}, {"bt.EnableObjectMarking", 'i', "1", false},
	{"bt.EnableContourInner", 'i', "1", false}, {"bt.ResolutionUpscale", 's', "fsr", true},
	{"bt.ResolutionPercent", 'i', "100", false}, {"bt.Sharpness", 'f', "0.0", false},
	{"bt.PostProcMotionReactivity", 'f', "0.65", false}, {"bt.UIMotionReactivity", 'f', "0.07", false},
	{"bt.MipmapLodBias", 'i', "0", false}, {"bt.Anisotropy", 'i', "0", false}, {"bt.UseObjectLOD", 'i', "1", true},
	{"bt.LODToleranceObjects", 'i', "10", false}, {"bt.ObjectLODCapMin", 'i', "0", true},
	{"bt.ObjectLODCapMax", 'i', "100", true}, {"bt.LODDistanceModifier", 'i', "100", false},
	{"bt.DistanceModifier", 'i', "100", false}, {"bt.BillboardDistanceModifier", 'i', "12", true},
	{"bt.AutoFadeDistance", 'i', "192", false}, {"bt.MinAutoFadeDistance", 'i', "10", false},
	{"bt.FadeNeverRadius", 'i', "1500", false}, {"bt.FadeCullRadius", 'i', "175", false},
	{"bt.FXDetailThreshold", 'i', "0", false}, {"bt.RefractionRenderTargetSize", 'i', "50", false},
	{"bt.MaxTextures", 'i', "25000", false}, {"bt.ObjAnimDefaultCrossfadeTime", 'i', "200", false},
	{"bt.TargetParticles", 'i', "14000", false}, {"bt.MaxParticles", 'i', "16000", false},
	{"bt.MaxDecalParticles", 'i', "1000", false}, {"bt.ParticlesGameTime", 'i', "0", false},
	{"bt.SkyCelestialPoleRightAscension", 'i', "0", false},
	{"bt.SkyCelestialPoleDeclination", 'i', "324000", false}, {"bt.SkyCelestialPoleDebug", 'i', "0", false},
	{"bt.HDRCubemapMipCount", 'i', "10", false}, {"bt.NearZ", 'i', "100", false},
	{"bt.FarZ", 'i', "700000", false}, {"bt.FovAngle", 'i', "5400", false},
	{"bt.FovAngleAutoLimits", 'i', "0", false}, {"bt.FovAngleAutoMinY", 'i', "40", true},
	{"bt.FovAngleAutoMaxY", 'i', "60", true}, {"bt.Ortho", 'i', "0", false}, {"bt.OrthoX", 'i', "512000", false},
	{"bt.OrthoYScale", 'i', "1000", false}, {"bt.MaxFps", 'i', "0", false},
	{"bt.InterfaceInScreenshot", 'i', "0", false}, {"bt.UIL_NumVertices", 'i', "1024", false},
	{"bt.UIL_DoGrow", 'i', "1", false}, {"bt.FpsCounter", 'i', "0", false}, {"bt.FpsCounterPos", 'i', "1", false},
	{"bt.UtilizationBar", 'i', "1", false}, {"bt.CRProgressBarDistance", 'i', "10000", false},
	{"bt.MaxTimers", 'i', "0", false}, {"bt.RenderStatsSmoothing", 'i', "10", false},
	{"bt.RenderStatsFrameTimeCPU", 'i', "0", false}, {"bt.RenderStatsFrameTimeGPU", 'i', "0", false},
	{"bt.RenderStatsExecuteTimeGPUScene", 'i', "0", false},
	{"bt.RenderStatsExecuteTimeGPUShadowMaps", 'i', "0", false}, {"bt.EnableGPUProfiler", 'i', "0", false},
	{"bt.ShaderOptimization", 'i', "3", false}, {"bt.ShowShaderLoading", 'i', "0", false},
	{"bt.ShowShaderCompilation", 'i', "1", false}, {"bt.EnableShaderCompilation", 'i', "1", false},
	{"bt.DelayedReloadShaders", 'i', "1", false}, {"bt.LoadShadersTimeLimit", 'i', "-1", false},
	{"bt.ForceShaderCacheReload", 'b', "false", false}, {"bt.AddRemotelyCompiledShader", 'b', "false", false},
	{"bt.LightsCull", 'i', "1", false}, {"bt.LightsRadiusModifier", 'i', "100", false},
	{"bt.LightsClusterNearZ", 'i', "20", false}, {"bt.LightsClusterFarZMin", 'i', "100", false},
	{"bt.LightsClusterFarZMax", 'i', "500", false}, {"bt.LightsDistantTileThreshold", 'i', "100", false}
};

// The variable's value as the table writes it; "?" for a kind that differs.
std::string RenderConfigValueOf(VEX::LuaVar* var, char kind)
{
	// The kind is checked by dynamic_cast along with the value. A variable of another kind gives
	// "?", which no row has as its default, so the caller's single string comparison catches both
	// sorts of mismatch.
	switch (kind) {
	case 'c':
		// A cached integer must pass this check first and is then read as a LuaInt by the next
		// case. The reverse is not checked: an 'i' row accepts a cached integer as well.
		if (!dynamic_cast<VEX::CachedLuaInt*>(var))
			return "?";
		[[fallthrough]];
	case 'i':
		if (auto* v = dynamic_cast<VEX::LuaInt*>(var))
			return std::to_string(v->m_value);
		return "?";
	case 'f':
		if (auto* v = dynamic_cast<VEX::LuaFloat*>(var))
			return std::to_string(v->m_value);
		return "?";
	case 'b':
		if (auto* v = dynamic_cast<VEX::LuaBool*>(var))
			return v->m_value ? "true" : "false";
		return "?";
	case 's':
		if (auto* v = dynamic_cast<VEX::LuaStr*>(var))
			return v->m_value;
		return "?";
	}
	// Reached only for a kind letter outside the five above.
	return "?";
}

TEST(RenderConfig, EveryVariableExistsOnceWithItsKindDefaultAndCallback)
{
	// The list of doubled names is fetched once, and each row must be absent from it. FindLuaVar
	// returns a single variable and could not show that a second one has the same name.
	const std::vector<std::string> twice = VEX::LuaVarsDefinedTwice();
	for (const RenderConfigRow& row : kRenderConfigRows) {
		VEX::LuaVar* var = VEX::FindLuaVar(row.name);
		// ASSERT rather than EXPECT, because the lines below read through the pointer.
		ASSERT_NE(var, nullptr) << row.name;
		// Both sides go through float and std::to_string, so they round alike: "0.65" is not exact
		// in a float, yet both print it as "0.650000". The other kinds compare with the table text
		// as it stands.
		const std::string expected = row.kind == 'f' ? std::to_string(std::strtof(row.value, nullptr)) : row.value;
		EXPECT_EQ(RenderConfigValueOf(var, row.kind), expected) << row.name;
		EXPECT_EQ(var->m_onChange != nullptr, row.callsBack) << row.name;
		EXPECT_FALSE(var->m_readOnly) << row.name;
		EXPECT_EQ(std::count(twice.begin(), twice.end(), row.name), 0) << row.name;
	}
	EXPECT_EQ(std::size(kRenderConfigRows), 156u);
}

// Restores what a test changed of the settings and the engine pointer.
class RenderConfigCallbacks : public ::testing::Test {
protected:
	void SetUp() override
	{
		// The whole hook table is copied so that TearDown can put it back in one assignment,
		// whichever hooks a test replaced.
		m_savedFeatures = BT::g_FrameFeatures;
		// The counters are static because the hooks are lambdas without captures and cannot reach
		// the fixture. They outlive each test and have to be reset here.
		s_rebuilds = 0;
		s_sunsets.clear();
		BT::g_FrameFeatures.m_destroyAllRenderObjs = [] { ++s_rebuilds; };
		// Records the sunset time as the settings reader returns it, so the tests see the clamped
		// value and not the raw variable.
		BT::g_FrameFeatures.m_updateSunModel = [](BT::RenderEngine&) {
			s_sunsets.push_back(BT::ReadSunPathSettings().m_sunsetTime);
		};
	}
	void TearDown() override
	{
		// Cleared before anything else: m_engine is a member about to be destroyed, and the Set
		// below must not find it through the pointer.
		BT::g_RenderEngine.store(nullptr);
		BT::g_FrameFeatures = m_savedFeatures;
		// Set is needed here because the limit in radians is derived by the callback; writing
		// m_value would leave the radians at the test's angle.
		BT::FovAngleAutoMinY.Set(40);
		// Written directly so that the callback does not run. With ShowRT it could switch
		// ShowRTEnable on again, which the next two lines clear.
		BT::ShowRT.m_value.clear();
		BT::ShowRTEnable.m_value = 0;
		BT::ShowRTEnable.m_changed = false;
		BT::LightShadows.m_value = 1;
		BT::TODSunsetTime.m_value = 1247;
		BT::ResolutionUpscale.m_value = "fsr";
	}

	static inline int s_rebuilds = 0;
	static inline std::vector<int32_t> s_sunsets;
	// Exists from the start of each test but is not the current engine until the test stores its
	// address in BT::g_RenderEngine.
	BT::RenderEngine m_engine;

private:
	BT::FrameFeatures m_savedFeatures;
};

TEST_F(RenderConfigCallbacks, TheAutomaticFieldOfViewLimitsFollowTheirDegrees)
{
	// The factor is pi / 180. The product is formed in double and narrowed to float once, and the
	// comparison is exact, so a conversion done wholly in float could differ in the last bit.
	EXPECT_EQ(BT::g_FovAngleAutoMinYRad, float(40 * 0.017453292519943295));
	EXPECT_EQ(BT::g_FovAngleAutoMaxYRad, float(60 * 0.017453292519943295));
	BT::FovAngleAutoMinY.Set(90);
	// 90 degrees is pi / 2, which as a float is 1.5707964 with exactly these bits.
	EXPECT_EQ(std::bit_cast<uint32_t>(BT::g_FovAngleAutoMinYRad), 0x3FC90FDBu);
}

TEST_F(RenderConfigCallbacks, NamingARenderTargetSwitchesItsDisplayOnOnce)
{
	// Starting from 0, the callback sets the value to 1 and marks it changed. Starting from 1, it
	// must leave the changed mark alone, or naming a target would report a change that did not
	// happen.
	for (int64_t enabled : {0, 1}) {
		BT::ShowRTEnable.m_value = enabled;
		BT::ShowRTEnable.m_changed = false;
		// The name differs in each round, so the second Set is a real change of value too.
		BT::ShowRT.Set("#screen" + std::to_string(enabled));
		EXPECT_EQ(BT::ShowRTEnable.m_value, 1) << enabled;
		EXPECT_EQ(BT::ShowRTEnable.m_changed, enabled == 0) << enabled;
	}
}

TEST_F(RenderConfigCallbacks, EngineCallbacksActOnlyOnceTheEngineExists)
{
	// With the engine pointer still null the values are stored, but no rebuild, sun update or
	// invalidation may follow. The checks below also prove that nothing is kept back for later:
	// only the changes made after the store are counted.
	BT::LightShadows.Set(0);
	BT::TODSunsetTime.Set(2000);
	BT::ResolutionUpscale.Set("none");
	EXPECT_EQ(BT::LightShadows.m_value, 0);
	EXPECT_EQ(s_rebuilds, 0);
	EXPECT_TRUE(s_sunsets.empty());
	EXPECT_EQ(m_engine.TakeInvalidation(), 0u);

	BT::g_RenderEngine.store(&m_engine);
	BT::LightShadows.Set(1);
	EXPECT_EQ(s_rebuilds, 1);
	BT::TODSunsetTime.Set(2001);
	// The 2000 set earlier left no entry. 2001 is recorded as 1440 because the reader clamps it,
	// while the next line shows that the variable itself keeps what the script wrote.
	EXPECT_EQ(s_sunsets, std::vector<int32_t>{1440});
	EXPECT_EQ(BT::TODSunsetTime.m_value, 2001);
	BT::ResolutionUpscale.Set("fsr");
	// Nothing has taken the invalidation since the pointer was stored, so this value covers the
	// shadow and sunset changes as well as the upscaler's.
	EXPECT_EQ(m_engine.TakeInvalidation(), 0x7FFF0000u);
	// Without a shader cache the reload request has nowhere to go.
	BT::Wireframe.Set(1);
	// Back to the default by hand, since TearDown does not restore Wireframe.
	BT::Wireframe.Set(0);
}

TEST(RenderConfig, TheSunPathClampsTimesAzimuthsAndElevationButNotTheShadowAltitude)
{
	// The order is the same as the fields of SunPathSettings used below, and the saved array
	// relies on it too.
	VEX::LuaInt* vars[] = {&BT::TODSunriseTime, &BT::TODSunriseAzi, &BT::TODSunsetTime, &BT::TODSunsetAzi,
						   &BT::TODSunMaxElevation, &BT::TODSunShadowMinAltitude};
	// This test has no fixture, so it saves and restores the six values itself. It writes m_value
	// throughout, which keeps the sun callbacks from running.
	int64_t saved[6];
	for (int i = 0; i < 6; ++i)
		saved[i] = vars[i]->m_value;
	// At -5 the first five fields stop at 0. At 100000 both times stop at 1440, both azimuths at
	// 21600 and the elevation at 5400. The shadow altitude comes through unchanged in both cases.
	struct Case {
		int64_t value;
		BT::SunPathSettings expected;
	} cases[] = {{-5, {0, 0, 0, 0, 0, -5}}, {100000, {1440, 21600, 1440, 21600, 5400, 100000}}};
	for (const Case& c : cases) {
		for (VEX::LuaInt* var : vars)
			var->m_value = c.value;
		const BT::SunPathSettings s = BT::ReadSunPathSettings();
		// Comparing two vectors makes a failure print all six values of the case together.
		EXPECT_EQ(std::vector<int32_t>({s.m_sunriseTime, s.m_sunriseAzimuth, s.m_sunsetTime, s.m_sunsetAzimuth,
										s.m_maxElevation, s.m_shadowMinAltitude}),
				  std::vector<int32_t>({c.expected.m_sunriseTime, c.expected.m_sunriseAzimuth,
										c.expected.m_sunsetTime, c.expected.m_sunsetAzimuth,
										c.expected.m_maxElevation, c.expected.m_shadowMinAltitude}))
			<< c.value;
	}
	for (int i = 0; i < 6; ++i)
		vars[i]->m_value = saved[i];
}

} // namespace
