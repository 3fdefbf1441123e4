/*
 * Tests the Alienware Lua functions against a LightFX library built into the test program, and the
 * fade arithmetic on its own. The library's functions take their result codes from s_fx and note
 * there what they were asked to set; the checks compare script results, s_fx and the log. Scripts
 * load the library before they initialise or light anything. SetUp resets s_fx, and TearDown
 * requires that no load of the library is left over.
 */
#include "app/services/appAlienware.h"

#include "platform/lightfx.h"
#include "platform/module.h"
#include "testSupport.h"

#include <gtest/gtest.h>

namespace {

using platform::LfxColor;
using platform::LfxResult;

// The devices' library as the tests set it: one device with two lights.
struct FakeLightFx {
	// Kept apart from result so that initialisation can fail while the other calls succeed. Zero
	// is success; any other value set here is logged as a failure code.
	LfxResult initResult = 0;
	LfxResult result = 0; // of every other call
	std::vector<std::pair<uint32_t, uint32_t>> lights; // LFX_Light calls
	int updates = 0;
	LfxColor set{};
};
FakeLightFx s_fx;

LfxResult Initialize() { return s_fx.initResult; }
LfxResult Plain() { return s_fx.result; }
LfxResult Update()
{
	++s_fx.updates;
	return s_fx.result;
}
// Fills its out value whatever s_fx.result says, as do the other getters here; success or failure
// is carried by the return value alone.
LfxResult GetNumDevices(uint32_t* n)
{
	*n = 1;
	return s_fx.result;
}
LfxResult GetDeviceDescription(uint32_t, char* text, uint32_t size, uint8_t* type)
{
	snprintf(text, size, "Keyboard");
	*type = 3;
	return s_fx.result;
}
LfxResult GetLightLocation(uint32_t, uint32_t, platform::LfxPosition* at)
{
	*at = {1, 2, 255};
	return s_fx.result;
}
// The order is red, green, blue, brightness. The script sees them packed with brightness in the
// top byte: 0x44112233.
LfxResult GetLightColor(uint32_t, uint32_t, LfxColor* c)
{
	*c = {0x11, 0x22, 0x33, 0x44};
	return s_fx.result;
}
LfxResult SetLightColor(uint32_t, uint32_t, const LfxColor* c)
{
	s_fx.set = *c;
	return s_fx.result;
}
LfxResult Light(uint32_t mask, uint32_t color)
{
	s_fx.lights.emplace_back(mask, color);
	return s_fx.result;
}
LfxResult GetVersion(char* text, uint32_t size)
{
	snprintf(text, size, "2.0");
	return s_fx.result;
}

// The names the wrapper looks up. One that is absent, such as LFX_UpdateDefault, makes just its
// own script function fail while the rest keep working.
const platform::ModuleProc kProcs[] = {
	{"LFX_Initialize", reinterpret_cast<void*>(Initialize)},
	{"LFX_Release", reinterpret_cast<void*>(Plain)},
	{"LFX_Reset", reinterpret_cast<void*>(Plain)},
	{"LFX_Update", reinterpret_cast<void*>(Update)},
	{"LFX_GetNumDevices", reinterpret_cast<void*>(GetNumDevices)},
	{"LFX_GetDeviceDescription", reinterpret_cast<void*>(GetDeviceDescription)},
	{"LFX_GetLightLocation", reinterpret_cast<void*>(GetLightLocation)},
	{"LFX_GetLightColor", reinterpret_cast<void*>(GetLightColor)},
	{"LFX_SetLightColor", reinterpret_cast<void*>(SetLightColor)},
	{"LFX_Light", reinterpret_cast<void*>(Light)},
	{"LFX_GetVersion", reinterpret_cast<void*>(GetVersion)},
};
platform::BuiltInModule s_module{platform::kLightFxLibrary, "", kProcs, std::size(kProcs)};
// The comma expression gives the constant a value, so registration runs during static
// initialisation, before any test. It comes after s_module because the registration takes that
// object's address.
const bool s_registered = (platform::RegisterBuiltInModule(&s_module), true);

class AlienwareTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		s_fx = FakeLightFx{};
		VEX::RegisterAlienwareFunctions(L);
	}
	void TearDown() override
	{
		// Must run before the load count is checked below, as it gives back the library a script
		// may have left loaded.
		VEX::AlienwareDone();
		platform::SetSystemModuleMissing(platform::kLightFxLibrary, false);
		EXPECT_EQ(platform::SystemModuleLoads(platform::kLightFxLibrary), 0);
	}
	std::string Run(const char* code) { return test::RunIn(L, code); }

	test::LogCapture log;
	lua_State* L = test::MainLuaState();
};

TEST_F(AlienwareTest, WithoutTheLibraryEverythingFails)
{
	// Set before the first load attempt; TearDown takes it back, so later tests find the library
	// again.
	platform::SetSystemModuleMissing(platform::kLightFxLibrary, true);
	// The missing library shows as false from functions that report success and as no value from
	// getters. The location mask is still checked: 0x8000000, bit 27, is refused with a text.
	EXPECT_EQ(Run("check(AlienwareLoadLibrary() == false and AlienwareFreeLibrary() == false)\n"
				  "check(AlienwareInitialize() == false and IsAlienwareAvailable() == false)\n"
				  "check(AlienwareRelease() == false and AlienwareReset() == false and AlienwareLight(1, 2) == false)\n"
				  "check(select('#', AlienwareGetNumDevices()) == 0 and select('#', AlienwareGetVersion()) == 0)\n"
				  "check(select('#', AlienwareSetUserColor(1, 0xFF00FF00)) == 0)\n"
				  "check(AlienwareSetUserColor(0x8000000, 0) == 'bad location mask')\n"
				  "check(AlienwareSetUserColor('x', 0) == true and AlienwareGetNumLights('x') == nil)"),
			  "");
	const std::string lines = log.Take();
	EXPECT_NE(lines.find("[ALIENWARE] l_AlienwareLoadLibrary: not loaded\n"), std::string::npos);
	EXPECT_NE(lines.find("VEX::l_AlienwareGetNumLights: Expected number"), std::string::npos);
	EXPECT_FALSE(VEX::IsAlienwareBlendScheduled());
}

TEST_F(AlienwareTest, WrappedFunctions)
{
	// A failing initialisation leaves the library loaded but unavailable. Loading twice is no
	// error: both calls return true and the second is logged as already loaded.
	s_fx.initResult = 5;
	EXPECT_EQ(Run("check(AlienwareLoadLibrary() == true and AlienwareLoadLibrary() == true)\n"
				  "check(AlienwareInitialize() == false and IsAlienwareAvailable() == false)"),
			  "");
	std::string lines = log.Take();
	EXPECT_NE(lines.find("[ALIENWARE] l_AlienwareLoadLibrary: already loaded\n"), std::string::npos);
	EXPECT_NE(lines.find("[ALIENWARE] l_AlienwareInitialize failed: 5\n"), std::string::npos);
	s_fx.initResult = 0;
	EXPECT_EQ(Run("check(AlienwareInitialize() == true and AlienwareInitialize() == true and IsAlienwareAvailable())\n"
				  "check(AlienwareGetNumDevices() == 1 and select(2, AlienwareGetDeviceDescription(0)) == 3)\n"
				  "local x, y, z = AlienwareGetLightLocation(0, 1) check(x == 1 and y == 2 and z == 255)\n"
				  "check(AlienwareGetLightColor(0, 1) == 0x44112233 and AlienwareGetVersion() == '2.0')\n"
				  "check(AlienwareSetLightColor(0, 1, 0x80102030) == true)\n"
				  "check(AlienwareUpdateDefault() == false)\n" // not exported
				  "check(AlienwareRelease() == true and IsAlienwareAvailable() == false)"),
			  "");
	// 0x80102030 splits into bytes from the top: brightness 0x80, red 0x10, green 0x20, blue 0x30.
	EXPECT_EQ(s_fx.set.brightness, 0x80);
	EXPECT_EQ(s_fx.set.red, 0x10);
	EXPECT_EQ(s_fx.set.blue, 0x30);
	lines = log.Take();
	EXPECT_NE(lines.find("[ALIENWARE] l_AlienwareInitialize: initialized successfully\n"), std::string::npos);
	EXPECT_NE(lines.find("[ALIENWARE] l_AlienwareInitialize: already initialized\n"), std::string::npos);
	// The script released the devices but did not free the library, so AlienwareReset still
	// reaches it and gets this code. The log shows it in hex without a prefix, as 1a.
	s_fx.result = 0x1A;
	EXPECT_EQ(Run("check(AlienwareReset() == false and AlienwareGetNumLights(0) == nil)"), "");
	EXPECT_NE(log.Take().find("[ALIENWARE] l_AlienwareReset failed: 1a\n"), std::string::npos);
}

TEST_F(AlienwareTest, ColorWithoutDurationIsSetAtOnce)
{
	// Loading is enough here, with no AlienwareInitialize. Mask 6 and the packed colour reach
	// LFX_Light unchanged, one LFX_Update follows, and no blend is left scheduled.
	EXPECT_EQ(Run("AlienwareLoadLibrary() check(select('#', AlienwareSetUserColor(6, 0x80FF1020)) == 0)"), "");
	ASSERT_EQ(s_fx.lights.size(), 1u);
	EXPECT_EQ(s_fx.lights[0], std::make_pair(6u, 0x80FF1020u));
	EXPECT_EQ(s_fx.updates, 1);
	EXPECT_FALSE(VEX::IsAlienwareBlendScheduled());
}

TEST(AlienwareBlend, FadesAreLinearPerChannel)
{
	// The fields are start value, end value, start time and end time. At 1025 a quarter of the 100
	// ticks has passed, so the value is 10 + 100 * 25 / 100 = 35. Times before the start give 10
	// and times after the end give 110.
	const VEX::AlienwareBlend::Channel c{10, 110, 1000, 1100};
	for (auto [t, value] : {std::pair{900, 10}, {1000, 10}, {1025, 35}, {1050, 60}, {1100, 110}, {5000, 110}})
		EXPECT_EQ(VEX::AlienwareBlend::Value(c, t), value) << t;
	EXPECT_EQ(VEX::AlienwareBlend::Value({200, 0, 1000, 1100}, 1075), 50); // falling
	// Start and end time are equal, so there is no span to divide by; the start value 7 holds, not
	// the end value 99, even long after.
	EXPECT_EQ(VEX::AlienwareBlend::Value({7, 99, 50, 50}, 1000), 7);      // constant
	// The channels are red, green, blue and brightness. Halfway, 255 * 50 / 100 is cut to 127, so
	// rising red is 0 + 127 = 127 but falling green is 255 - 127 = 128. Brightness is 100 + 50 =
	// 150, or 0x96, in the top byte.
	const VEX::AlienwareBlend blend{{{0, 255, 0, 100}, {255, 0, 0, 100}, {0, 0, 0, 100}, {100, 200, 0, 100}}, 1};
	EXPECT_EQ(blend.ColorAt(50), 0x967F8000u); // brightness 150, red 127, green 128, blue 0
}

} // namespace
