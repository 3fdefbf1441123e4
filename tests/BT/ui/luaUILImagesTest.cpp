// The image and minimap functions of UIL, over a map with marker objects
// and a folder of small DDS images on the null GPU.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/lighting/reSinglePassDownsample.h"
#include "BT/resources/crResource.h"
#include "BT/resources/reTexture.h"
#include "BT/ui/btUIL.h"
#include "BT/ui/btUILImageCache.h"
#include "MOR/core/appRegistry.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/images/crImageDDS.h"
#include "platform/d3d12/d3d12null.h"
#include "tests/VEX/objects/geMapTestSupport.h"

namespace {

using namespace BT::UIL;
using VEX::GameObject;

// Gives each test a map, a device on the null GPU, a texture folder and a resource manager of its
// own. The globals it replaces are put back in TearDown.
class UILImagesTest : public test::ObjectMapTest {
protected:
	static void SetUpTestSuite() { VEX::RegisterLuaModules(test::MainLuaState()); }
	void SetUp() override
	{
		// The base comes first here and last in TearDown, so the map exists for as long as the
		// fixture uses it.
		ObjectMapTest::SetUp();
		platform::nullgpu::Reset();
		m_device = static_cast<BT::D3D12RenderDevice*>(BT::GetRenderDeviceAdapters(BT::DeviceKindD3D12)->CreateDevice(0));
		BT::g_RenderDevice.store(m_device);
		ASSERT_TRUE(m_device->Init());
		FS::UnmountAll();
		// Mounted for writing because PutTexture saves its images through the mounted file system.
		ASSERT_EQ(FS::Mount("", FS::mfWrite, "textures", new FS::CWinFS(m_root.Path().c_str())), nullptr);
		m_previousLoader = BT::g_TextureResourceLoader.load();
		m_manager = std::make_unique<MOR::ResourceManager>();
		m_previous = MOR::g_ResourceManager.exchange(m_manager.get());
		// The stream, the writer state and the image cache are global, so what an earlier test
		// left in them would show up in the records.
		ClearStream(BuildStream);
		ResetDrawState(WriterState);
		ClearImageCache();
		m_marker = MakeClass("MinimapObject");
		// Unit counts as a minimap class through its ancestor alone. Rock has none and serves as
		// the class to be left out.
		m_unit = MakeClass("Unit", "{__ancestors = {MinimapObject = true}}");
		m_rock = MakeClass("Rock");
		PutTexture("UI/Icon.dds", 64, 32);
		PutTexture("UI/Map.dds", 16, 16);
		// Drops what the setup logged, so that a test can compare the log with an empty string.
		m_log.Take();
	}
	void TearDown() override
	{
		test::RunIn(L, "C, C2, A, B, D, E, R, N = nil");
		ClearStream(BuildStream);
		// Cached images go while the resource manager and the device still exist.
		ClearImageCache();
		// The global is switched back before the manager is destroyed, so it never points at a
		// dead one.
		MOR::g_ResourceManager.store(m_previous);
		m_manager.reset();
		BT::g_TextureResourceLoader.store(m_previousLoader);
		FS::UnmountAll();
		BT::ReleaseSinglePassDownsampleCounters();
		delete m_device;
		BT::g_RenderDevice.store(nullptr);
		platform::nullgpu::Reset();
		ObjectMapTest::TearDown();
	}

	// Returns the error text of the script, which is empty when it ran through and each check
	// held.
	std::string Run(const std::string& code) { return test::RunIn(L, code.c_str()); }
	// Saves a one-level BC7 image. Width and height must be multiples of 4, and the path must lie
	// directly in UI, the one folder created here.
	void PutTexture(const std::string& path, uint32_t width, uint32_t height)
	{
		MOR::TImageHeader header;
		header.m_width = width;
		header.m_height = height;
		header.m_format = MOR::fmt_srgb_bc7;
		header.m_levels = 1;
		// BC7 stores each 4 x 4 block in 16 bytes: 64 x 32 pixels make 16 * 8 blocks, 2048 bytes,
		// with 256 bytes to a row of blocks.
		std::string pixels(size_t(width / 4) * (height / 4) * 16, '\x40');
		MOR::TImageLevel level{reinterpret_cast<uint8_t*>(pixels.data()), width / 4 * 16};
		std::filesystem::create_directories(m_root.Path() + "/UI");
		ASSERT_EQ(MOR::SaveImageDDS(path.c_str(), header, &level), nullptr);
	}
	// An object at pos whose script object (the global name) has the fields.
	GameObject* Put(const std::string& name, uint16_t classIndex, const MOR::Point& pos, const std::string& fields)
	{
		GameObject* object = GameObject::Create(classIndex, pos);
		EXPECT_NE(object, nullptr);
		EXPECT_EQ(Run(name + " = {" + fields + "}"), "");
		// Links both directions. The script table gets the object's pointer under the key true,
		// then the global map gets the table under that pointer. After the five pushes, index -3
		// is the script table for the raw set, and afterwards the map for the second set.
		lua_getglobal(L, "__cobjectToCObject");
		lua_pushlightuserdata(L, object);
		lua_getglobal(L, name.c_str());
		lua_pushboolean(L, 1);
		lua_pushlightuserdata(L, object);
		lua_rawset(L, -3);
		lua_settable(L, -3);
		lua_pop(L, 1);
		return object;
	}
	// Walks the build stream from record to record and keeps only the minimap records, in drawing
	// order.
	std::vector<MinimapObject> Records()
	{
		std::vector<MinimapObject> out;
		for (int32_t offset = 0; offset < BuildStream.Size(); offset = BuildStream.Next(offset))
			if (BuildStream.Header(offset).type == rtMinimapObject)
				out.push_back(BuildStream.Read<MinimapObject>(offset));
		return out;
	}

	BT::D3D12RenderDevice* m_device = nullptr;
	test::TempFolder m_root;
	std::unique_ptr<MOR::ResourceManager> m_manager;
	MOR::ResourceManager* m_previous = nullptr;
	BT::TTextureResourceLoader* m_previousLoader = nullptr;
	uint16_t m_marker = 0, m_unit = 0, m_rock = 0;
	test::LogCapture m_log;
};

TEST_F(UILImagesTest, ImageFunctions)
{
	// A missing image measures 0 x 0 and cannot be reloaded, yet it counts as ready.
	// RequestImage(5) passes without a report because Lua accepts a number where a string is
	// wanted.
	EXPECT_EQ(Run("local w, h = UIL.MeasureImage('') check(w == 0 and h == 0)\n"
				  "w, h = UIL.MeasureImage('UI/Icon.dds') check(w == 64 and h == 32, w, h)\n"
				  "w, h = UIL.MeasureImage('UI/None.dds') check(w == 0 and h == 0)\n"
				  "check(UIL.ReloadImage('UI/None.dds') == false)\n"
				  "check(UIL.ReloadImage('UI/Icon.dds') == true)\n"
				  "check(UIL.IsImageReady('UI/None.dds') == true and UIL.IsImageUnloaded({}) == true)\n"
				  "check(select('#', UIL.RequestImage(5)) == 0 and select('#', UIL.UnloadImage('x')) == 0)\n"
				  "check(UIL.GetImageCacheUsage() == 0)"),
			  "");
	EXPECT_EQ(m_log.Take(), "");
	// A rejected call returns one nil, so select counts 1 while the table stays empty. An accepted
	// call returns nothing at all.
	EXPECT_EQ(Run("local r = {UIL.RequestImage(true)} check(#r == 0 and select('#', UIL.RequestImage(true)) == 1)"), "");
	EXPECT_NE(m_log.Take().find("VEX::l_uilRequestImage: Expected string"), std::string::npos);
	EXPECT_EQ(Run("check(UIL.MeasureImage('a', 'b') == nil)"), "");
	EXPECT_NE(m_log.Take().find("VEX::l_uilMeasureImage: Invalid Number of Arguments"), std::string::npos);
}

TEST_F(UILImagesTest, MarkersFollowTheBackgroundByOrderWithAlphaBelowOpaque)
{
	GameObject* centre = Put("C", m_unit, {5000, 5000, 0}, "");
	const std::string icon = "minimap_icon = 'UI/Icon.dds', ";
	GameObject* a = Put("A", m_unit, {6000, 5000, 0}, icon + "minimap_icon_color = 0xFF102030, minimap_icon_flags = 1");
	// 7000 from the centre and so inside the radius of 10000. Its class is the minimap class
	// itself, not a descendant.
	GameObject* b = Put("B", m_marker, {12000, 5000, 0}, icon + "minimap_icon_color = 0x80102030, minimap_icon_zorder = 0");
	GameObject* c = Put("C2", m_unit, {8000, 5000, 0}, icon + "minimap_icon_color = 0x00102030, minimap_icon_zorder = 3");
	// The order is given as a string and no colour is set. The record still lies between B with
	// order 0 and C2 with order 3, and its colour is 0.
	GameObject* d = Put("D", m_unit, {9000, 5000, 0}, icon + "minimap_icon_zorder = '-2'");
	Put("E", m_rock, {9500, 5000, 0}, icon);                       // not a minimap class
	Put("R", m_unit, {60000, 5000, 0}, icon);                      // beyond the radius
	Put("N", m_unit, {5500, 5000, 0}, "minimap_icon = ''");       // no icon
	// A and B lie in successive grid cells, so the enumeration meets A first.
	EXPECT_EQ(Run("UIL.DrawMinimapGameObjects(C, box(0, 0, 100, 100), 10000, 'UI/Map.dds')"), "");
	EXPECT_EQ(m_log.Take(), "");
	const std::vector<MinimapObject> records = Records();
	// The background and four markers. The centre has no icon and adds no record of its own.
	ASSERT_EQ(records.size(), 5u);
	// The background comes first and is told from the markers by its null marker.
	EXPECT_EQ(records[0].marker, nullptr);
	EXPECT_EQ(records[0].color, 0xFFFFFFFFu);
	EXPECT_EQ(records[0].flags.z, 1);
	EXPECT_EQ(records[0].screen.min.z, 48000);
	EXPECT_EQ(records[0].screen.max.z, 24000);
	// The whole 16 x 16 image, with the radius of the call in both z values.
	EXPECT_EQ(records[0].source, (MOR::Box{{0, 0, 10000}, {16, 16, 10000}}));
	const std::vector<GameObject*> order{a, b, d, c};
	// Alpha goes down by one and stops at 0: 0xFF becomes 0xFE, 0x80 becomes 0x7F, 0x00 stays.
	// Red, green and blue are unchanged.
	const uint32_t colors[] = {0xFE102030, 0x7F102030, 0x00000000, 0x00102030};
	for (size_t i = 0; i < order.size(); ++i) {
		EXPECT_EQ(records[i + 1].marker, order[i]) << i;
		EXPECT_EQ(records[i + 1].centre, centre);
		EXPECT_EQ(records[i + 1].color, colors[i]) << i;
		EXPECT_EQ(records[i + 1].source.max.x, 64);
		EXPECT_NE(records[i + 1].image, nullptr);
	}
	EXPECT_EQ(records[1].flags.z, 1);
	// Drawing marks the objects that the records point to, the centre included.
	EXPECT_TRUE(a->m_gameFlags & VEX::gofUILReferenced);
	EXPECT_TRUE(centre->m_gameFlags & VEX::gofUILReferenced);
}

TEST_F(UILImagesTest, RadiusZeroTakesOnlyObjectsAtTheCentresPosition)
{
	Put("C", m_rock, {5000, 5000, 0}, "");
	GameObject* here = Put("A", m_unit, {5000, 5000, 0}, "minimap_icon = 'UI/Icon.dds'");
	// One unit away is already too far for a radius of 0.
	Put("B", m_unit, {5001, 5000, 0}, "minimap_icon = 'UI/Icon.dds'");
	EXPECT_EQ(Run("UIL.DrawMinimapGameObjects(C, box(0, 0, 100, 100), 0, '')"), "");
	const std::vector<MinimapObject> records = Records();
	ASSERT_EQ(records.size(), 1u); // no background for an empty path
	EXPECT_EQ(records[0].marker, here);
}

TEST_F(UILImagesTest, ArrowsSetTheEdgeBitAndSkipObjectsWithoutAnArrowIcon)
{
	Put("C", m_rock, {5000, 5000, 0}, "");
	// A Rock 85000 from the centre: arrows are drawn for the objects in the list, whatever their
	// class, and the distance of 1000 does not drop them.
	GameObject* a = Put("A", m_rock, {90000, 5000, 0},
						"minimap_arrow_icon = 'UI/Icon.dds', minimap_arrow_icon_color = 0xFF000001");
	Put("B", m_rock, {90000, 6000, 0}, "minimap_arrow_icon = ''");
	// Flags 5 with the edge bit 2 added give 7. A has no flags, so its record holds just the 2.
	GameObject* d = Put("D", m_rock, {90000, 7000, 0}, "minimap_arrow_icon = 'UI/Icon.dds', minimap_arrow_icon_flags = 5");
	EXPECT_EQ(Run("UIL.DrawMinimapArrows(C, box(0, 0, 100, 100), 1000, 40, {A, B, D})"), "");
	const std::vector<MinimapObject> records = Records();
	ASSERT_EQ(records.size(), 2u);
	EXPECT_EQ(records[0].marker, a);
	EXPECT_EQ(records[0].color, 0xFF000001u);
	EXPECT_EQ(records[0].flags.z, 2);
	// The two numbers of the call travel in the z values of the source box.
	EXPECT_EQ(records[0].source.min.z, 1000);
	EXPECT_EQ(records[0].source.max.z, 40);
	EXPECT_EQ(records[1].marker, d);
	EXPECT_EQ(records[1].flags.z, 7);
}

TEST_F(UILImagesTest, BadMinimapCallsReportAndAppendNothing)
{
	// A valid centre, so that in the cases that pass C only the argument under test is wrong.
	Put("C", m_rock, {5000, 5000, 0}, "");
	const struct {
		const char* code;
		const char* report;
	} cases[] = {
		{"UIL.DrawMinimapGameObjects(C, box(0, 0, 1, 1), 1)",
		 "VEX::l_uilDrawMinimapGameObjects: Invalid Number of Arguments"},
		{"UIL.DrawMinimapGameObjects({}, box(0, 0, 1, 1), 1, '')", "VEX::l_uilDrawMinimapGameObjects: Expected luaGameObject"},
		{"UIL.DrawMinimapGameObjects(C, 1, 1, '')", "VEX::l_uilDrawMinimapGameObjects: Expected box"},
		{"UIL.DrawMinimapArrows(C, box(0, 0, 1, 1), 1, 1, 5)", "VEX::l_uilDrawMinimapArrows: Expected table of objects"},
	};
	// Taking the log in each round empties it, so a report can only come from the call just made.
	for (const auto& c : cases) {
		EXPECT_EQ(Run(std::string("check(") + c.code + " == nil)"), "") << c.code;
		EXPECT_NE(m_log.Take().find(c.report), std::string::npos) << c.code;
	}
	// Checked once after the loop, as a record appended by any of the four calls would still be
	// there.
	EXPECT_EQ(BuildStream.Size(), 0);
}

} // namespace
