// Stealth voxels: light intensity, the flags and their cache, and the
// position walk of ForEachStealthParamVoxel.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "VEX/objects/geObjectComponents.h"
#include "game/tactics/StealthVoxels.h"
#include "tests/game/tactics/fadeTestSupport.h"

namespace {

using test::SlabAt;

// Places lights, grass, walls, slabs and tunnels on a test map and checks the stealth flags found
// for single voxels, both from C++ and through the Lua functions. Most tests work at one voxel,
// (4200, 4200, 0), with the light 5000 away along x. Flags are cached by position in a store that
// outlives a single query, so the fixture empties it before and after each test. Changes to the
// world don't reach a cached answer until the cache is cleared.
constexpr MOR::Point kVoxel{SlabAt(3), SlabAt(3), 0};

class StealthTest : public test::FadeMapTest {
protected:
	void SetUp() override
	{
		FadeMapTest::SetUp();
		VEX::ClearStealthCache();
		// Lowered here so that the area reset test can see whether a reset raises it.
		VEX::VoxelStealthParamsDebugCacheCleared.m_value = false;
	}
	void TearDown() override
	{
		// The cache and the seen global go first, while the Lua state and the map are still up.
		VEX::ClearStealthCache();
		test::RunIn(L, "seen = nil");
		FadeMapTest::TearDown();
	}

	// A visible essential point light lighting inside and outside volumes.
	VEX::GameObject* Light(const MOR::Point& pos, uint32_t radius, uint32_t brightness = 255, uint32_t share = 0)
	{
		VEX::GameObject* light = Make("Light", pos, VEX::efVisible | VEX::efRoot | VEX::efVsPointLight,
									  1u << VEX::ComponentBit::CustomData);
		// Brightness sits in the top byte of word 0 and share in the second lowest byte of word
		// 11. The 0x18 in word 9 sets bits 3 and 4, which let the light count inside and outside.
		VEX::ComponentCustomData* data = light->GetComponentCustomData();
		data->m_dwCustom[0] = brightness << 24;
		data->m_dwCustom[4] = radius;
		data->m_dwCustom[9] = 0x18;
		data->m_dwCustom[11] = share << 8;
		light->m_gameFlags |= VEX::gofSyncObject | VEX::gofDetailClassEssential;
		return light;
	}
	// Tall grass whose box reaches from 0 up to top around pos.
	VEX::GameObject* Grass(const MOR::Point& pos, int32_t top)
	{
		VEX::GameObject* grass = Make("Grass", pos, VEX::efVisible | VEX::efVsGrass);
		// The box is kept in a table beside the object, so a test can take the grass's extent away
		// without deleting the object.
		m_boxes.boxes[grass] = {{pos.x - 600, pos.y - 600, 0}, {pos.x + 600, pos.y + 600, top}};
		return grass;
	}
	// Fails on a script error and also on any log line. Calls that are meant to log go through
	// RunIn and TakeLines instead.
	void Expect(const char* code)
	{
		EXPECT_EQ(test::RunIn(L, code), "") << code;
		EXPECT_EQ(m_log.TakeLines(), "") << code;
	}

	test::LogCapture m_log;
};

TEST_F(StealthTest, LightIntensityFollowsTheFalloffAndTheLightsSetUp)
{
	const MOR::Point at5000{kVoxel.x + 5000, kVoxel.y, 0};
	// 255 x (5000 / 5000) + 15 per test point, five test points.
	EXPECT_NEAR(VEX::GetLightStealthIntensity(Light(at5000, 10000), true, kVoxel), 1350.0f, 0.1f);
	// -1 marks a light that is not considered at all, unlike the 0 of a light that is blocked. The
	// radius is exclusive: at distance 5000 a radius of 5000 is already too small.
	EXPECT_EQ(VEX::GetLightStealthIntensity(Light(at5000, 0), true, kVoxel), -1.0f) << "radius 0";
	EXPECT_EQ(VEX::GetLightStealthIntensity(Light(at5000, 5000), true, kVoxel), -1.0f) << "at the radius";
	// Share 255: all inverse square, 255 x 5000² / 5000² + 15.
	EXPECT_NEAR(VEX::GetLightStealthIntensity(Light(at5000, 10000, 255, 255), true, kVoxel), 1350.0f, 0.1f);
	// A light at the point itself stays finite.
	const float close = VEX::GetLightStealthIntensity(Light(kVoxel, 10000, 255, 128), true, kVoxel);
	EXPECT_TRUE(std::isfinite(close) && close > 0) << close;

	// Bit 11 (0x800) admits an optional light but does not help eye candy. Bit 4 (0x10) is needed
	// outside and bit 3 (0x08) inside.
	struct Case {
		const char* what;
		uint64_t detail;
		uint32_t lightFlags;
		bool outside;
		bool counts;
	} cases[] = {
		{"essential, outside", VEX::gofDetailClassEssential, 0x18, true, true},
		{"optional without bit 11", VEX::gofDetailClassOptional, 0x18, true, false},
		{"optional with bit 11", VEX::gofDetailClassOptional, 0x818, true, true},
		{"eye candy", VEX::gofDetailClassEyeCandy, 0x818, true, false},
		{"outside needs bit 4", VEX::gofDetailClassEssential, 0x08, true, false},
		{"inside needs bit 3", VEX::gofDetailClassEssential, 0x10, false, false},
		{"inside with bit 3", VEX::gofDetailClassEssential, 0x08, false, true},
	};
	for (const Case& c : cases) {
		VEX::GameObject* light = Light(at5000, 10000);
		// Only the detail class is swapped; the light's other game flags stay.
		light->m_gameFlags = (light->m_gameFlags & ~VEX::gofDetailClassMask) | c.detail;
		light->GetComponentCustomData()->m_dwCustom[9] = c.lightFlags;
		EXPECT_EQ(VEX::GetLightStealthIntensity(light, c.outside, kVoxel) > 0, c.counts) << c.what;
		// The set-up check looks at the detail class and bit 11 alone, so a light lacking the
		// inside or outside bit still passes it while its intensity does not count.
		EXPECT_EQ(VEX::IsLightSetupToAffectStealth(light), c.detail == VEX::gofDetailClassEssential ||
															  (c.lightFlags & 0x800 && c.detail == VEX::gofDetailClassOptional))
			<< c.what;
	}
	VEX::GameObject* hidden = Light(at5000, 10000);
	hidden->m_enumFlags &= ~VEX::efVisible;
	EXPECT_EQ(VEX::GetLightStealthIntensity(hidden, true, kVoxel), -1.0f);
}

TEST_F(StealthTest, ABlockedLightGivesNothing)
{
	VEX::GameObject* light = Light({kVoxel.x + 5000, kVoxel.y, 0}, 10000);
	// The wall spans x 6200 to 6700, between the voxel at 4200 and the light at 9200, and is wide
	// and tall enough to cover every test point.
	Wall({kVoxel.x + 2000, kVoxel.y - 1000, -100}, {kVoxel.x + 2500, kVoxel.y + 1000, 3000});
	EXPECT_EQ(VEX::GetLightStealthIntensity(light, true, kVoxel), 0.0f);
	EXPECT_EQ(VEX::GetVoxelStealthFlags(kVoxel), 0);
}

TEST_F(StealthTest, FlagsAreCachedPerPositionUntilTheTuningChanges)
{
	Light({kVoxel.x + 5000, kVoxel.y, 0}, 10000);
	Grass({kVoxel.x, kVoxel.y + 1200, 0}, 1300);
	const int32_t lit = int32_t(VEX::vsFlagIlluminated.m_value), grass = int32_t(VEX::vsFlagTallGrass.m_value);
	// The grass box starts at y 4800, so the voxel at y 4200 is lit but not in grass.
	EXPECT_EQ(VEX::GetVoxelStealthFlags(kVoxel), lit);
	// Grass counts only when the voxel's z + 1200 lies inside its box.
	EXPECT_EQ(VEX::GetVoxelStealthFlags({kVoxel.x, kVoxel.y + 1200, 100}), lit | grass);
	EXPECT_EQ(VEX::GetVoxelStealthFlags({kVoxel.x, kVoxel.y + 1200, 700}), lit);
	EXPECT_EQ(VEX::StealthCacheSize(), 3u);
	// The illuminated flag has the value 2. An empty list and arguments of the wrong type give 0
	// without a log line, which Expect would reject.
	Expect("check(GetVoxelStealthParams(point(4200, 4200, 0)) == 2) "
		   "check(GetVoxelStealthParams(point(4200, 4200, 0), true) == 2) "
		   "check(IsVoxelIlluminatedByObjects(point(4200, 4200), {}) == 0) "
		   "check(IsVoxelIlluminatedByObjects('x', 'y') == 0)");

	// A cached answer stays when the world changes, until the tuning does.
	m_boxes.boxes.clear();
	EXPECT_EQ(VEX::GetVoxelStealthFlags({kVoxel.x, kVoxel.y + 1200, 100}), lit | grass);
	// Setting the tuning value empties the cache as a side effect.
	VEX::vsLightTestPoints.Set(3);
	EXPECT_EQ(VEX::StealthCacheSize(), 0u);
	EXPECT_FLOAT_EQ(VEX::vsIlluminationThreshold.m_value, 120.0f);
	// Back to five points; the next query is computed afresh and no longer finds the grass box.
	VEX::vsLightTestPoints.Set(5);
	EXPECT_EQ(VEX::GetVoxelStealthFlags({kVoxel.x, kVoxel.y + 1200, 100}), lit);
	EXPECT_EQ(VEX::GetVoxelStealthFlags(VEX::ptInvalidPos), 0);
}

TEST_F(StealthTest, TheFirstLightThatAloneLightsTheVoxelIsNamed)
{
	// Both lights stand at the same spot, so brightness alone separates them. The result is a
	// position in the list counted from 1, hence 2 for strong, and 0 when no light is enough.
	VEX::PushObjectTable(L, Light({kVoxel.x + 5000, kVoxel.y, 0}, 10000, 0));
	lua_setglobal(L, "weak");
	VEX::PushObjectTable(L, Light({kVoxel.x + 5000, kVoxel.y, 0}, 10000));
	lua_setglobal(L, "strong");
	Expect("check(IsVoxelIlluminatedByObjects(point(4200, 4200, 0), {weak, strong}) == 2) "
		   "check(IsVoxelIlluminatedByObjects(point(4200, 4200, 0), {weak}) == 0) "
		   "check(IsLightSetupToAffectStealth(strong)) "
		   "local up, heading = GetLightOrientation(strong) "
		   "check(up == point(0, 0, 4096) and heading == 0) "
		   "check(select('#', GetLightOrientation('x')) == 0) "
		   "weak, strong = nil");
}

TEST_F(StealthTest, AnAreaResetErasesItsOwnKindOfKeys)
{
	// These calls only fill the cache: a z-less key and a level key at x 4200, then a z-less key
	// at x 6600. The last lies outside the box ending at 4500 but inside the one ending at 6700.
	VEX::GetVoxelStealthFlags({kVoxel.x, kVoxel.y, MOR::nInvalidZ});
	VEX::GetVoxelStealthFlags(kVoxel);
	VEX::GetVoxelStealthFlags({kVoxel.x + 2400, kVoxel.y, MOR::nInvalidZ});
	ASSERT_EQ(VEX::StealthCacheSize(), 3u);
	// A box elsewhere erases nothing and leaves the debug flag down.
	Expect("ResetVoxelStealthParamsCache(box(10000, 10000, 11000, 11000))");
	EXPECT_EQ(VEX::StealthCacheSize(), 3u);
	EXPECT_FALSE(VEX::VoxelStealthParamsDebugCacheCleared.m_value);
	// With z: the level key of the tile goes, its z-less key stays.
	Expect("ResetVoxelStealthParamsCache(box(4000, 4000, 0, 4500, 4500, 100))");
	EXPECT_EQ(VEX::StealthCacheSize(), 2u);
	EXPECT_TRUE(VEX::VoxelStealthParamsDebugCacheCleared.m_value);
	// Without z: the z-less keys of both tiles.
	Expect("ResetVoxelStealthParamsCache(box(4000, 4000, 6700, 4500))");
	EXPECT_EQ(VEX::StealthCacheSize(), 0u);
	VEX::GetVoxelStealthFlags(kVoxel);
	Expect("ResetVoxelStealthParamsCache()");
	EXPECT_EQ(VEX::StealthCacheSize(), 0u);
}

TEST_F(StealthTest, WithoutAMapNothingIsComputed)
{
	// The map pointer is put back before the results are checked; RunIn hands a script error back
	// as text, so the restoring line is still reached.
	VEX::Realm* realm = std::exchange(VEX::g_Realm, nullptr);
	const std::string raised = test::RunIn(L, "check(GetVoxelStealthParams(point(4200, 4200, 0)) == 0) "
										"check(IsVoxelIlluminatedByObjects(point(4200, 4200, 0), {}) == 0) "
										"check(DebugGetVoxelStealthParams(4200, 4200) == nil)");
	VEX::g_Realm = realm;
	EXPECT_EQ(raised, "");
	EXPECT_NE(m_log.TakeLines().find("VEX::l_GetVoxelStealthParamsDebug: pTerrain"), std::string::npos);
	EXPECT_EQ(VEX::StealthCacheSize(), 0u);
	// With the map back, two numbers and a point are both accepted.
	Expect("check(DebugGetVoxelStealthParams(4200, 4200) == 0)");
	Expect("check(DebugGetVoxelStealthParams(point(4200, 4200)) == 0)");
	// A wrong argument is only logged; the script itself goes on without an error.
	EXPECT_EQ(test::RunIn(L, "DebugGetVoxelStealthParams(4200, 'x')"), "");
	EXPECT_NE(m_log.TakeLines().find("VEX::l_GetVoxelStealthParamsDebug: Invalid Number of Arguments"),
			  std::string::npos);
}

// The query box holds the centre of one tile only, (4200, 4200), as the neighbours lie 1200 away.
// The grass reaches up to 2200, so z 0, 700 and 900 plus 1200 all fall inside it.
TEST_F(StealthTest, TheWalkVisitsPassableSlabsAndTunnelsOfImpassableVoxels)
{
	Grass({kVoxel.x, kVoxel.y, 0}, 2200);
	Slab(0, 3, 3, 1);
	// The walk continues after a callback that returns true, and equally after the later ones that
	// return nothing.
	Expect("seen = {} "
		   "local function note(p, flags, extra) seen[#seen + 1] = tostring(p) .. ' ' .. flags .. ' ' .. tostring(extra) "
		   "return true end "
		   "ForEachStealthParamVoxel(box(3700, 3700, 0, 4700, 4700, 1400), 1, note) "
		   "check(#seen == 2, #seen)");
	// Two tunnels from one impassable voxel: one call at the entrance's own z.
	Tunnel({kVoxel.x, kVoxel.y, 900}, {SlabAt(5), SlabAt(3), 900}, 1);
	Tunnel({kVoxel.x, kVoxel.y, 900}, {SlabAt(3), SlabAt(5), 900}, 1);
	// A tunnel from a passable voxel was visited by the grid walk.
	Tunnel({kVoxel.x, kVoxel.y, 0}, {SlabAt(5), SlabAt(3), 0}, 1);
	// The two grid visits come first, then the shared tunnel entrance as the third. Asking for
	// flag 2 finds nothing, because no light stands on this map.
	Expect("seen = {} "
		   "ForEachStealthParamVoxel(box(3700, 3700, 0, 4700, 4700, 1400), 1, function(p, flags) "
		   "seen[#seen + 1] = p end) "
		   "check(#seen == 3, #seen) check(seen[3] == point(4200, 4200, 900)) "
		   "seen = {} "
		   "ForEachStealthParamVoxel(box(3700, 3700, 0, 4700, 4700, 1400), 2, function(p) seen[#seen + 1] = p end) "
		   "check(#seen == 0)");
	// The callback is left out here, which is logged and not raised.
	EXPECT_EQ(test::RunIn(L, "ForEachStealthParamVoxel(box(0, 0, 1, 1), 1)"), "");
	EXPECT_NE(m_log.TakeLines().find("VEX::l_ForEachStealthParamVoxel: Invalid Number of Arguments"),
			  std::string::npos);
}

} // namespace
