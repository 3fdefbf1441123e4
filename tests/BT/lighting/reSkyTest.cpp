/*
 * Exercises the sky in three stages: pure functions called directly (star brightness, generation,
 * star records, the shadow sun clamp), then shader compilation, then a sky created on a recording
 * device. For the device tests the fixture swaps in its own view set and creates the sky through
 * the frame's feature hooks. Settings and scene parameters go in first, a prepare or draw hook
 * then records passes into the queue, and the tests read the uploads and draws back. The queue is
 * emptied before a hook whose output matters, since items from earlier calls stay in it. Mounts
 * and the view set are global, so tests undo their changes to them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "BT/device/reCommandRecorder-d3d12.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/frame/btFrameConstants.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btSceneInputs.h"
#include "BT/lighting/reEnvironmentMaps.h"
#include "BT/lighting/reSky.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/streams/crBlock.h"
#include "VEX/script/luaThreads.h"
#include "VEX/world/geSceneParams.h"
#include "VEX/world/geViews.h"
#include "tests/BT/frame/frameDeviceTestSupport.h"
#include "tests/scratchFolder.h"
#include "tests/BT/shaders/shaderCompileTestSupport.h"
#include "tests/VEX/script/scriptLibTestSupport.h"
#include "mirtPaths.h"

namespace {

// Decodes a 16-bit float with five exponent and ten mantissa bits. Exponent 0 means a subnormal,
// which has no implied leading 1. For 0x3C00 the exponent is 15 and the mantissa 0, giving 0x400 x
// 2^(15 - 25) = 1.0. The input must be finite: exponent 31 gets no special handling.
float SkyTestHalf(uint16_t half)
{
	const uint32_t exponent = half >> 10 & 0x1F, mantissa = half & 0x3FF;
	const float magnitude = exponent == 0 ? std::ldexp(float(mantissa), -24)
										  : std::ldexp(float(mantissa | 0x400), int(exponent) - 25);
	return half & 0x8000 ? -magnitude : magnitude;
}

// --- Stars ----------------------------------------------------------------------------

TEST(SkyStars, EachClassTakesTheBrightnessOfTheClassBeforeIt)
{
	// The table decreases, so the fraction never adds anything.
	for (uint32_t fraction : {0u, 1u << 30, 0x7FFFFFFFu}) {
		EXPECT_FLOAT_EQ(BT::SkyStarBrightness(1, fraction), 15.0f);
		EXPECT_FLOAT_EQ(BT::SkyStarBrightness(2, fraction), 12.55f);
		EXPECT_FLOAT_EQ(BT::SkyStarBrightness(4801, fraction), 0.02f);
		EXPECT_FLOAT_EQ(BT::SkyStarBrightness(9100, fraction), 0.02f);
	}
}

TEST(SkyStars, GeneratedStarsAreUnitDirectionsWithClassesInTheirShares)
{
	const std::vector<BT::TSkyStar> stars = BT::GenerateSkyStars(BT::kSkyDefaultStarCount, BT::kSkyDefaultSeed);
	ASSERT_EQ(stars.size(), size_t(BT::kSkyDefaultStarCount));
	// Saturation and value keep the brightest channel at 255, so it gives the
	// class: 255 x 5 x b(j - 1).
	const std::map<float, double> shares = {{255 * 0.02f, (9100 - 4800) / 9100.0}, {255 * 0.05f, (4800 - 1602) / 9100.0},
											{255 * 0.125f, (1602 - 513) / 9100.0}, {255 * 0.315f, (513 - 171) / 9100.0}};
	// The 171 brightest of the 9100 classes match none of the four values and are left uncounted,
	// so the shares add up to 8929 / 9100.
	std::map<float, int> counts;
	double up = 0;
	for (const BT::TSkyStar& star : stars) {
		// Directions are stored as signed 16-bit integers in which 32767 stands for 1.0. Rounding
		// to that grid is why the length is compared with a tolerance.
		const double x = star.x / 32767.0, y = star.y / 32767.0, z = star.z / 32767.0;
		ASSERT_NEAR(std::sqrt(x * x + y * y + z * z), 1.0, 1e-3);
		up += z;
		const float brightest = std::max({SkyTestHalf(star.r), SkyTestHalf(star.g), SkyTestHalf(star.b)});
		for (const auto& [value, share] : shares)
			if (std::fabs(brightest - value) <= value * 1e-3f)
				++counts[value];
	}
	EXPECT_NEAR(up / double(stars.size()), 0.0, 0.05) << "directions cover the sphere";
	for (const auto& [value, share] : shares) {
		// The count of one class scatters by about the square root of its expected value, so four
		// times that is allowed. An expected count of 100 may be off by 41.
		const double expected = share * double(stars.size());
		EXPECT_NEAR(double(counts[value]), expected, 4 * std::sqrt(expected) + 1) << value;
	}
	// Asking for 10 stars must give the first 10 of the long run, so the count may not influence
	// the random sequence.
	EXPECT_EQ(std::memcmp(stars.data(), BT::GenerateSkyStars(10, BT::kSkyDefaultSeed).data(), 10 * sizeof(BT::TSkyStar)), 0)
		<< "a seed gives one sequence";
	EXPECT_NE(std::memcmp(stars.data(), BT::GenerateSkyStars(10, 1).data(), 10 * sizeof(BT::TSkyStar)), 0);
	EXPECT_TRUE(BT::GenerateSkyStars(0, 1).empty());
	// A negative count gives no stars instead of being converted to a huge unsigned size.
	EXPECT_TRUE(BT::GenerateSkyStars(-5, 1).empty());
}

TEST(SkyStars, AFileGivesItsWholeRecordsUpToTheCap)
{
	struct Case {
		uint64_t bytes;
		size_t stars;
	};
	// Records are 12 bytes and partial ones are dropped: 11 bytes give none, and 41 bytes give
	// three with 5 left over. The last case holds two records more than the cap and must stop at
	// the cap.
	const Case cases[] = {{0, 0}, {11, 0}, {12 * 3 + 5, 3}, {uint64_t(BT::kSkyMaxStars + 2) * 12, BT::kSkyMaxStars}};
	for (const Case& c : cases) {
		MOR::RCPtr<MOR::CMemBlock> file = new MOR::CMemBlock();
		ASSERT_EQ(file->SetSize(c.bytes), nullptr);
		if (c.bytes >= 12) {
			// The fields are little-endian: bytes 1 and 2 make x = 0x0201, and bytes 11 and 12
			// make b = 0x0C0B, which pins x as the first field of a record and b as the last.
			const uint8_t first[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
			file->Write(0, first, 12);
		}
		const std::vector<BT::TSkyStar> stars = BT::ReadSkyStars(*file);
		ASSERT_EQ(stars.size(), c.stars) << c.bytes;
		if (!stars.empty()) {
			EXPECT_EQ(stars[0].x, 0x0201);
			EXPECT_EQ(stars[0].b, 0x0C0B);
		}
	}
}

// --- The sun -------------------------------------------------------------------------

TEST(SkySun, TheShadowSunIsRaisedToTheMinimumAltitude)
{
	const double degree = std::numbers::pi / 180;
	// Builds the direction in which the light travels, so a sun above the horizon has a negative
	// z. An altitude of 90 gives (0, 0, -1).
	const auto sunAt = [&](double altitude, double azimuth) {
		return MOR::Pointf{float(std::cos(altitude * degree) * std::cos(azimuth * degree)),
						   float(std::cos(altitude * degree) * std::sin(azimuth * degree)),
						   float(-std::sin(altitude * degree))};
	};
	struct Case {
		double altitude, azimuth, minimumMinutes, shadowAltitude;
	};
	// The minimum is in sixtieths of a degree, so 600 means 10 degrees. A sun at 5 or even at -20
	// is raised to 10, while one at 30 stays. The sun at exactly 10 counts as not raised, and a
	// minimum of 0 leaves the low sun alone.
	const Case cases[] = {{5, 30, 600, 10}, {-20, 200, 600, 10}, {30, 30, 600, 30}, {10, 90, 600, 10}, {5, 0, 0, 5}};
	for (const Case& c : cases) {
		const MOR::Pointf sun = sunAt(c.altitude, c.azimuth);
		MOR::Pointf shadow;
		const float result = BT::ClampSkyShadowSun(sun, float(c.minimumMinutes), shadow);
		const MOR::Pointf expected = sunAt(c.shadowAltitude, c.azimuth);
		EXPECT_NEAR(shadow.x, expected.x, 1e-5) << c.altitude;
		EXPECT_NEAR(shadow.y, expected.y, 1e-5) << c.altitude;
		EXPECT_NEAR(shadow.z, expected.z, 1e-5) << c.altitude;
		// The returned value depends on the path taken. An unchanged sun returns the sine of the
		// minimum, about 0.174 for 10 degrees. A raised one returns the ratio of the old
		// horizontal length to the new: from 5 to 10 degrees that is 0.9962 / 0.9848, about 1.012.
		if (c.shadowAltitude == c.altitude)
			EXPECT_FLOAT_EQ(result, float(std::sin(c.minimumMinutes / 60 * degree)));
		else
			EXPECT_NEAR(result, std::cos(c.altitude * degree) / std::cos(c.shadowAltitude * degree), 1e-5);
	}
}

// --- Shaders ---------------------------------------------------------------------------

TEST(SkyShaders, EveryVariantCompiles)
{
	test::RegisterMiscRootSignatures();
	// Mounts are global, so leftovers are removed first and the shader sources can come only from
	// the content folder mounted next.
	FS::UnmountAll();
	ASSERT_EQ(FS::Mount("", 0, "content", new FS::CWinFS(MIRT_SOURCE_ROOT "/content/")), nullptr);
	// A define list whose single entry has a null name, for the shader that is compiled without
	// variants.
	const BT::ShaderDefine none[] = {{nullptr, {0, 0}, {0, 0}, nullptr}};
	EXPECT_EQ(test::CompileShaderVariant(BT::kSkyShader, test::ReadContentShader(BT::kSkyShader), {0, 0}, none), "");
	// Flags 0 to 3 cover both states of the two lowest variant bits. The helper returns the error
	// text, so an empty string means the variant compiled.
	for (const char* shader : {BT::kSkyStarsShader, BT::kSkyMilkyWayShader})
		for (uint64_t flags : {0, 1, 2, 3})
			EXPECT_EQ(test::CompileShaderVariant(shader, test::ReadContentShader(shader), {flags, 0}, BT::SkyDefines()), "");
	EXPECT_EQ(test::CompileShaderVariant(BT::kInterpolateCubeMapsShader,
										 test::ReadContentShader(BT::kInterpolateCubeMapsShader), {0, 0},
										 BT::EnvironmentMapDefines()),
			  "");
	FS::UnmountAll();
}

// --- The sky on the null GPU ------------------------------------------------------------

class SkyTest : public test::FrameDeviceTest {
protected:
	// The view set is replaced before the sky is created, so parameters set through SetParam are
	// the ones the sky reads. The camera is put 10 units up.
	void SetUp() override
	{
		FrameDeviceTest::SetUp();
		m_savedViews = VEX::g_ViewSet;
		VEX::g_ViewSet = &m_views;
		m_views.m_viewCount = 1;
		m_views.m_views[0].m_camera.m_transform.m_translation = {0, 0, 10};
		ASSERT_TRUE(BT::g_FrameFeatures.m_createSky(m_queue));
		ASSERT_NE(BT::GetSky(), nullptr);
	}
	void TearDown() override
	{
		// Undoes SetUp in reverse order. One test has already destroyed the sky in its body, so
		// this hook must accept being called when no sky is left.
		BT::g_FrameFeatures.m_destroySky();
		VEX::g_ViewSet = m_savedViews;
		FrameDeviceTest::TearDown();
	}
	// Writes component 0 of a parameter in the first view. A failed ASSERT here leaves just this
	// helper, and the calling test runs on.
	void SetParam(const char* name, int32_t value)
	{
		ASSERT_EQ(m_views.m_views[0].m_sceneParams.SetComponent(MOR::StrID(name), 0, value, 0, 0), nullptr);
	}
	std::vector<BT::D3D12GraphicsPass*> GraphicsPasses() const { return test::GraphicsPassesOf(m_queue); }
	// The star buffer the settings made: the upload into a vertex buffer of
	// 12-byte records.
	std::vector<uint8_t> StarUpload() const
	{
		for (const BT::QueueItem& item : m_queue.m_items)
			if (const auto* pass = std::get_if<MOR::RCPtr<BT::TRenderPass>>(&item);
				pass && (*pass)->GetKind() == BT::PassKindUpload) {
				const auto* upload = static_cast<BT::D3D12UploadPass*>(pass->get());
				// Uploads are told apart by the destination's second extent, the record size. The
				// first extent is the buffer's size in bytes.
				if (upload->m_destination && upload->m_destination->m_desc.m_extent[1] == sizeof(BT::TSkyStar)) {
					// The staging rounds up; the buffer holds the records.
					std::vector<uint8_t> bytes = UploadedBytes(upload->m_destination.get());
					bytes.resize(std::min<size_t>(bytes.size(), upload->m_destination->m_desc.m_extent[0]));
					return bytes;
				}
			}
		// An empty result means that no star buffer was uploaded, which one test relies on.
		return {};
	}
	BT::TMainScene& Scene() { return *m_engine->m_mainView->scene; }

	VEX::ViewSet m_views;
	VEX::ViewSet* m_savedViews = nullptr;
};

TEST_F(SkyTest, CreationMakesTheLookupTextureAndTheQuad)
{
	const MOR::RCPtr<BT::GFXResource> lookup = BT::GetSkyLookupTexture();
	ASSERT_NE(lookup, nullptr);
	EXPECT_EQ(lookup->m_desc.m_format, MOR::fmt_float16_c4);
	EXPECT_EQ(lookup->m_desc.m_extent[0], 1u);
	EXPECT_EQ(lookup->m_desc.m_extent[1], 256u);
	EXPECT_EQ(lookup->m_desc.m_extent[2], 2u);
	// Creation also publishes the texture to the scene inputs, and it must be the same resource,
	// not a second one like it.
	EXPECT_EQ(BT::g_SceneInputs.m_skyTexture, lookup);
	bool quad = false;
	for (const BT::QueueItem& item : m_queue.m_items)
		if (const auto* pass = std::get_if<MOR::RCPtr<BT::TRenderPass>>(&item);
			pass && (*pass)->GetKind() == BT::PassKindUpload) {
			const auto* upload = static_cast<BT::D3D12UploadPass*>(pass->get());
			const std::vector<uint8_t> bytes = UploadedBytes(upload->m_destination.get());
			// This check sits inside the loop, so creation may upload nothing but the quad: six
			// vertices of four floats, 6 x 16 = 96 bytes.
			ASSERT_EQ(upload->m_destination->m_desc.m_extent[0], 96u);
			ASSERT_GE(bytes.size(), 96u);
			float vertices[24];
			std::memcpy(vertices, bytes.data(), 96);
			// Two triangles over the whole clip space, each vertex as x, y, u, v. The top edge, y
			// = 1, has v = 0, so v runs downwards.
			const float expected[24] = {-1, 1, 0, 0, -1, -1, 0, 1, 1, -1, 1, 1, -1, 1, 0, 0, 1, -1, 1, 1, 1, 1, 1, 0};
			EXPECT_EQ(std::memcmp(vertices, expected, 96), 0);
			quad = true;
		}
	EXPECT_TRUE(quad);

	m_queue.m_items.clear();
	BT::g_FrameFeatures.m_prepareSky(m_queue);
	const std::vector<BT::D3D12GraphicsPass*> passes = GraphicsPasses();
	ASSERT_EQ(passes.size(), 1u) << "the lookup pass";
	const std::vector<const BT::TCommand*> draws = Commands(passes[0]->m_commands, BT::CommandDraw);
	ASSERT_EQ(draws.size(), 1u);
	// Six vertices, the two triangles of the quad.
	EXPECT_EQ(draws[0]->m_values[0], 6u);
}

TEST_F(SkyTest, SetSkyFormsAndTheirErrors)
{
	lua_State* L = test::MainLuaState();
	BT::RegisterSkyLua(L);
	test::LogCapture log;
	struct Case {
		const char* code;
		const char* report; // "" for none
	};
	// The number of arguments picks the form: two name a star file, three give a count and a seed.
	// So 5 in second place is reported as a missing string, although lua_isstring would accept a
	// number. A rejected call returns false and an accepted one nil.
	const Case cases[] = {
		{"check(bt.SetSky('tex', 5) == false)", "BT::l_SetSky: Expected string"},
		{"check(bt.SetSky('tex') == false)", "BT::l_SetSky: Invalid Number of Arguments"},
		{"check(bt.SetSky('tex', 5, {}) == false)", "BT::l_SetSky: Expected number"},
		{"check(bt.SetSky('tex', 5, 7) == nil)", ""},
		{"check(bt.SetSky('tex', 'missing.bin') == nil)", ""},
	};
	for (const Case& c : cases) {
		// Drops what was logged before, because the report is expected at position 0 of the
		// output.
		log.Take();
		EXPECT_EQ(test::RunIn(L, c.code), "") << c.code;
		const std::string out = log.TakeLines();
		if (*c.report)
			EXPECT_EQ(out.find(std::string("[LUA ERROR] ") + c.report + "\n"), 0u) << c.code << "\n" << out;
		else
			EXPECT_EQ(out.find("[LUA ERROR]"), std::string::npos) << c.code << "\n" << out;
	}
	// The last call named a missing file: the default count and seed stay.
	m_queue.m_items.clear();
	BT::g_FrameFeatures.m_drawSky(m_queue);
	const std::vector<BT::TSkyStar> stars = BT::GenerateSkyStars(BT::kSkyDefaultStarCount, BT::kSkyDefaultSeed);
	const std::vector<uint8_t> uploaded = StarUpload();
	ASSERT_EQ(uploaded.size(), stars.size() * sizeof(BT::TSkyStar));
	EXPECT_EQ(std::memcmp(uploaded.data(), stars.data(), uploaded.size()), 0);

	EXPECT_EQ(test::RunIn(L, "bt.SetSky('tex', 3, 7)"), "");
	m_queue.m_items.clear();
	BT::g_FrameFeatures.m_drawSky(m_queue);
	const std::vector<BT::TSkyStar> three = BT::GenerateSkyStars(3, 7);
	ASSERT_EQ(StarUpload().size(), 36u);
	EXPECT_EQ(std::memcmp(StarUpload().data(), three.data(), 36), 0);
	// Takes the function out of the Lua table again, so that later scripts in this state do not
	// find it.
	EXPECT_EQ(test::RunIn(L, "bt.SetSky = nil"), "");
}

TEST_F(SkyTest, AStarFileIsReadThroughTheMountsAndZeroIntensitiesDrawNothing)
{
	const test::ScratchFolder folder("sky-stars");
	const std::vector<BT::TSkyStar> stars = BT::GenerateSkyStars(5, 99);
	// Five records of 12 bytes and four bytes of tail make 64 bytes, which still hold just five
	// whole records.
	folder.Put("stars.bin", std::string(reinterpret_cast<const char*>(stars.data()), 60) + "tail");
	FS::UnmountAll();
	ASSERT_EQ(FS::Mount("", 0, "stars", new FS::CWinFS(folder.Path().c_str())), nullptr);
	BT::TSkySettings settings;
	settings.starsFile = "stars.bin";
	BT::GetSky()->SetSettings(settings);
	// With both intensities at 0 nothing is drawn, yet the new settings must still be applied and
	// the star file uploaded.
	SetParam("StarsIntensity", 0);
	SetParam("MilkyWayIntensity", 0);
	m_queue.m_items.clear();
	BT::g_FrameFeatures.m_drawSky(m_queue);
	// The file is read while the sky draws, not in SetSettings, so the mount has to last until the
	// draw hook has returned.
	FS::UnmountAll();
	const std::vector<uint8_t> uploaded = StarUpload();
	ASSERT_EQ(uploaded.size(), 60u) << "five records, the tail ignored";
	EXPECT_EQ(std::memcmp(uploaded.data(), stars.data(), 60), 0);
	EXPECT_TRUE(GraphicsPasses().empty());

	// Stars bright enough draw into the back buffer (no "#screen") with the
	// scene depth read-only.
	SetParam("StarsIntensity", 1);
	m_queue.m_items.clear();
	BT::g_FrameFeatures.m_drawSky(m_queue);
	EXPECT_TRUE(StarUpload().empty()) << "the settings were applied once";
	// One pass, for the stars alone: the Milky Way's intensity is still 0.
	ASSERT_EQ(GraphicsPasses().size(), 1u);
}

TEST_F(SkyTest, TheSunComesFromItsProvider)
{
	const float degree = std::numbers::pi_v<float> / 180;
	BT::ISky& sky = *BT::GetSky();
	MOR::Pointf sun, shadow;
	sky.SetSunProvider({});
	// The sun is well above the minimum, so the result is the sine of the default minimum of 600
	// sixtieths, 10 degrees.
	EXPECT_FLOAT_EQ(sky.GetSunDirection(Scene(), sun, shadow), std::sin(10 * degree));
	EXPECT_EQ(sun, (MOR::Pointf{0, 0, -1})) << "straight down without a provider";
	EXPECT_EQ(shadow, sun);

	sky.SetSunProvider([degree](int32_t) {
		return MOR::Pointf{0, std::cos(5 * degree), -std::sin(5 * degree)};
	});
	sky.GetSunDirection(Scene(), sun, shadow);
	EXPECT_NEAR(sun.z, -std::sin(5 * degree), 1e-6);
	EXPECT_NEAR(shadow.z, -std::sin(10 * degree), 1e-6) << "\"SunShadowMinAltitude\" 600";
	EXPECT_NEAR(shadow.y, std::cos(10 * degree), 1e-6);
	SetParam("SunShadowMinAltitude", 0);
	sky.GetSunDirection(Scene(), sun, shadow);
	// Without a minimum the shadow sun is taken over unchanged, so exact equality holds.
	EXPECT_EQ(shadow, sun);
}

// The sky owns the sun: its provider is the frame's sun model, and the frame
// constants take the lighting and shadow sun back from it.
TEST_F(SkyTest, TheFramesSunAndShadowSunAreTheSkys)
{
	const float degree = std::numbers::pi_v<float> / 180;
	m_engine->UpdateSunModel();
	// Reads a vector straight out of the frame constants; the sun lies at offset 16 and the shadow
	// sun at 48.
	const auto member = [this](int32_t offset) {
		MOR::Pointf v;
		std::memcpy(&v, m_engine->m_frameConstants + offset, sizeof v);
		return v;
	};
	struct Case {
		int32_t useTimeOfDay, sunHeight; // thousandths of a degree
		int64_t forceTime;               // thousandths of a minute
	} cases[] = {
		{0, 5000, -1},     // a low sun: the shadow sun is raised to 10 degrees
		{0, 45000, -1},    // high enough to be its own shadow sun
		{1, 0, 420000},    // 07:00, low in the morning
		{1, 0, 780000},    // 13:00
		{1, 0, 60000},     // 01:00: the night's sun runs the day's arc again
	};
	for (const Case& c : cases) {
		SetParam("UseTimeOfDay", c.useTimeOfDay);
		SetParam("SunHeight", c.sunHeight);
		// Bound to the loop body, so the forced time is undone before the next case sets its own.
		const test::ScopedVar force(BT::TODForceTime, c.forceTime);
		m_engine->UpdateFrameConstants();
		MOR::Pointf sun, shadow;
		BT::GetSky()->GetSunDirection(Scene(), sun, shadow);
		EXPECT_EQ(member(16), sun) << c.sunHeight << " " << c.forceTime;
		EXPECT_EQ(member(48), shadow) << c.sunHeight << " " << c.forceTime;
		EXPECT_EQ(sun, BT::FrameSunDirection(VEX::GameTime()));
		// The arcsine of the negated z is the altitude. At a sun height of 5000 the shadow sun
		// stands at 10 degrees, at 45000 both stand at 45.
		EXPECT_NEAR(std::asin(-shadow.z), std::max(std::asin(-sun.z), 10 * degree), 1e-5f)
			<< c.sunHeight << " " << c.forceTime;
	}

	// Without a sky the frame keeps its own: "SunShadowHeight" 0 leaves the
	// shadow sun at the low sun.
	BT::g_FrameFeatures.m_destroySky();
	// The last case left the time of day switched on, and that would override the fixed sun
	// height.
	SetParam("UseTimeOfDay", 0);
	SetParam("SunHeight", 5000);
	m_engine->UpdateFrameConstants();
	EXPECT_EQ(member(48), member(16));
	EXPECT_NEAR(member(16).z, -std::sin(5 * degree), 1e-6f);
}

} // namespace
