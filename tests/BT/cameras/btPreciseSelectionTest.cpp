// Precise selection on objects of a test map: the candidates a frame
// registers, the square's placement, and what read-back bytes made by the
// test publish.
#include "BT/cameras/btPreciseSelection.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <vector>

#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "VEX/input/appWindow.h"
#include "VEX/objects/geObject.h"
#include "BT/device/reRootSignatureText.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/shaders/btShaderRegistry.h"
#include "tests/BT/shaders/shaderCompileTestSupport.h"
#include "tests/VEX/objects/geMapTestSupport.h"

namespace {

// Tests either register objects as a frame would, or publish hand-made pixels and read back the
// selection they give. The published results are global, so they are emptied before and after a
// test.
class PreciseSelectionTest : public test::ObjectMapTest {
protected:
	void SetUp() override
	{
		test::ObjectMapTest::SetUp();
		m_class = MakeClass("PreciseSelectionThing");
		// Register is mostly called without a BeginFrame before it, so the fixture sets the limit
		// itself, to the largest float.
		m_selection.m_limit = FLT_MAX;
		ClearResults();
	}
	void TearDown() override
	{
		// The results hold plain object pointers, so they are emptied before the base fixture
		// takes its own state down.
		ClearResults();
		test::ObjectMapTest::TearDown();
	}
	static void ClearResults()
	{
		BT::PreciseSelectionResults& r = BT::g_PreciseSelectionResults;
		for (auto& buffer : r.m_areas)
			for (auto& area : buffer)
				area = {};
		for (int slot = 0; slot < 2; ++slot)
			r.m_selected[slot] = r.m_sticky[slot] = nullptr;
	}

	// With the default flags the object can be registered; leaving out either flag gets it index
	// 0. The attach component is there for the parent and child case. The position on the map
	// plays no part, since Register passes a centre of its own.
	VEX::GameObject* Thing(uint32_t flags = VEX::efVisible | VEX::efSelectable)
	{
		VEX::GameObject* object =
			VEX::GameObject::Create(m_class, {1000, 1000, 0}, 1u << VEX::ComponentBit::Attach);
		EXPECT_NE(object, nullptr);
		object->SetEnumFlags(flags);
		return object;
	}
	// The centre is relative to the eye with z pointing ahead, so the defaults put a sphere of
	// radius 1 on the ray, 5 in front. The result is the index given to the object, or 0 if it is
	// turned down.
	int32_t Register(VEX::GameObject* object, float x = 0, float y = 0, float z = 5, float radius = 1)
	{
		const float centre[3] = {x, y, z};
		return m_selection.RegisterObject(object, centre, radius);
	}
	// A width x width read-back whose pixels carry the indices.
	void Publish(BT::TDownloadListener& listener, const std::vector<uint8_t>& indices, int32_t width)
	{
		// A pixel takes four bytes and the index sits in the low five bits of the last one: index
		// 1 is written as 0xE1 and has to be read back as 1. Rows follow each other without
		// padding, so the pitch is width * 4.
		std::vector<uint8_t> pixels(indices.size() * 4);
		for (size_t i = 0; i < indices.size(); ++i)
			pixels[i * 4 + 3] = uint8_t(indices[i] | 0xE0); // the high bits are not the index
		m_selection.Publish(listener, pixels.data(), uint32_t(width * 4), width, width);
	}
	static BT::TDownloadListener Listener(std::initializer_list<VEX::GameObject*> objects)
	{
		BT::TDownloadListener listener;
		// Numbering starts at 1 because index 0 in a pixel means no object. The count is therefore
		// also the highest valid index.
		uint32_t i = 1;
		for (VEX::GameObject* object : objects)
			listener.m_objects[i++] = object;
		listener.m_count = uint32_t(objects.size());
		return listener;
	}

	uint16_t m_class = 0;
	BT::PreciseSelection m_selection;
};

// Indices run from 1 to 31, what five bits hold besides 0. An object turned down uses none up:
// after four refusals the child still gets 2.
TEST_F(PreciseSelectionTest, ObjectsOnTheRayGetAnIndexOnceAndTheThirtySecondNone)
{
	VEX::GameObject* a = Thing();
	EXPECT_EQ(Register(a), 1);
	EXPECT_EQ(Register(a), 1);
	EXPECT_EQ(Register(Thing(VEX::efVisible)), 0);                  // not selectable
	// The centre is 3 off the ray and the radius is 1, so the sphere misses it by 2.
	EXPECT_EQ(Register(Thing(), 3, 0, 5, 1), 0);                    // beside the ray
	EXPECT_EQ(Register(Thing(), 0, 0, -3, 1), 0);                   // behind the eye
	EXPECT_EQ(Register(Thing(VEX::efSelectable)), 0);               // hidden
	VEX::GameObject* parent = Thing();
	VEX::GameObject* child = Thing();
	Attach(parent, {child});
	EXPECT_EQ(Register(child), 2);
	// The candidate kept for an attached object is its parent, so picking the child's pixels
	// selects the parent.
	EXPECT_EQ(m_selection.m_candidates[2].load(), parent);
	for (int32_t i = 3; i <= 31; ++i) {
		EXPECT_EQ(Register(Thing()), i);
	}
	EXPECT_EQ(Register(Thing()), 0);
	// A full table still answers for an object that already has its index.
	EXPECT_EQ(Register(a), 1);
}

TEST_F(PreciseSelectionTest, TheSquaresWidthFollowsTheBackBufferHeight)
{
	EXPECT_EQ(BT::PreciseSelection::SquareWidth(1080, 9), 9);
	EXPECT_EQ(BT::PreciseSelection::SquareWidth(2160, 9), 19);
	EXPECT_EQ(BT::PreciseSelection::SquareWidth(720, 9), 7);
	EXPECT_EQ(BT::PreciseSelection::SquareWidth(1080, 0), 1);
}

TEST_F(PreciseSelectionTest, AnObjectCoveringTheSquareHasEveryPixelAtDistanceZero)
{
	VEX::GameObject* a = Thing();
	BT::TDownloadListener listener = Listener({a});
	Publish(listener, std::vector<uint8_t>(81, 1), 9);
	// Publishing uses the listener up, which is why the tests build a new one before publishing
	// again.
	EXPECT_EQ(listener.m_count, 0u);
	const BT::PreciseSelectionArea area = BT::GetPreciseSelectionArea(0);
	ASSERT_EQ(area.m_objects, std::vector<VEX::GameObject*>{a});
	EXPECT_EQ(area.m_pixelCounts, std::vector<int32_t>{81});
	EXPECT_EQ(area.m_distances, std::vector<int32_t>{0});
	VEX::GameObject* selected[2];
	BT::GetPreciseSelection(selected);
	// With no earlier selection to hold on to, both slots take the object at the centre.
	EXPECT_EQ(selected[0], a);
	EXPECT_EQ(selected[1], a);
}

TEST_F(PreciseSelectionTest, TheSelectionSticksWhileWithinOnePixelOfTheCentre)
{
	VEX::GameObject* a = Thing();
	VEX::GameObject* b = Thing();
	BT::TDownloadListener listener = Listener({a, b});
	// The centre of a 9-wide square is pixel (5, 5).
	std::vector<uint8_t> pixels(81, 0);
	// Row 5, column 5 is byte 50 of the 81.
	pixels[5 * 9 + 5] = 1;
	Publish(listener, pixels, 9);
	VEX::GameObject* selected[2];
	BT::GetPreciseSelection(selected);
	EXPECT_EQ(selected[0], a);

	listener = Listener({a, b});
	pixels[5 * 9 + 5] = 2;
	// Column 6, row 4 is one step away on both axes, so a is still close enough to keep the
	// selection although b now has the centre.
	pixels[4 * 9 + 6] = 1; // diagonal neighbour
	Publish(listener, pixels, 9);
	BT::GetPreciseSelection(selected);
	EXPECT_EQ(selected[0], a);
	const BT::PreciseSelectionArea area = BT::GetPreciseSelectionArea(1);
	ASSERT_EQ(area.m_objects.size(), 3u); // null, a and b, by address
	EXPECT_EQ(area.m_objects[0], nullptr);
	EXPECT_EQ(area.m_pixelCounts[0], 79);
	// The order of a and b depends on their addresses, so each is looked up by identity. Distances
	// are in thousandths of a pixel: the diagonal neighbour is at 1.414, stored as 1414.
	for (size_t i = 1; i < 3; ++i) {
		EXPECT_EQ(area.m_distances[i], area.m_objects[i] == a ? 1414 : 0);
	}

	// At column 7, row 3 object a is two steps away on both axes, too far to stick, and b at the
	// centre takes over.
	listener = Listener({a, b});
	pixels[4 * 9 + 6] = 0;
	pixels[3 * 9 + 7] = 1; // two pixels away
	Publish(listener, pixels, 9);
	BT::GetPreciseSelection(selected);
	EXPECT_EQ(selected[0], b);

	// An index above the frame's count maps to no object; a failed mapping
	// publishes empty lists.
	listener = Listener({a});
	Publish(listener, std::vector<uint8_t>(81, 2), 9);
	EXPECT_EQ(BT::GetPreciseSelectionArea(0).m_objects, std::vector<VEX::GameObject*>{nullptr});
	listener = Listener({a});
	m_selection.Publish(listener, nullptr, 0, 9, 9);
	EXPECT_TRUE(BT::GetPreciseSelectionArea(0).m_objects.empty());
}

TEST_F(PreciseSelectionTest, TheSquareIsClampedAtTheTopLeftCorner)
{
	BT::RenderEngine engine;
	// Window and render target have the same size, so cursor positions carry over unscaled.
	engine.m_renderWidth = 320, engine.m_renderHeight = 180;
	BT::g_RenderEngine.store(&engine);
	VEX::AppWindow window;
	window.m_fullscreenMode = 1;
	window.m_fullscreenWidth = 320, window.m_fullscreenHeight = 180;
	window.m_cursorPos = {0, 0, MOR::nInvalidZ};
	VEX::g_MainWindow.store(&window);
	BT::PreciseSelectionWidthReal.Set(9);
	BT::TMainScene scene;
	m_selection.BeginFrame(scene);
	EXPECT_TRUE(scene.flags & BT::kScenePreciseSelection);
	// For a width of 9 the centre stays 5 pixels from the borders: 0 moves to 5, and further down
	// 319 moves to 320 - 5 = 315 and 179 to 180 - 5 = 175.
	EXPECT_EQ(m_selection.m_cursor[0], 5);
	EXPECT_EQ(m_selection.m_cursor[1], 5);
	window.m_cursorPos = {319, 179, MOR::nInvalidZ};
	m_selection.BeginFrame(scene);
	EXPECT_EQ(m_selection.m_cursor[0], 315);
	EXPECT_EQ(m_selection.m_cursor[1], 175);
	// Both globals point at locals of this test and must be reset before those go out of scope.
	VEX::g_MainWindow.store(nullptr);
	BT::g_RenderEngine.store(nullptr);
	BT::PreciseSelectionWidthReal.Set(0);
}

TEST_F(PreciseSelectionTest, SwitchedOffTheResultsEmptyAtTheNextFrameAndReplacedObjectsFollow)
{
	VEX::GameObject* a = Thing();
	VEX::GameObject* b = Thing();
	// A read-back resource as an earlier frame would have left it; switching the feature off has
	// to release it.
	m_selection.m_readback = new BT::GFXResource(BT::GFXResourceDesc());
	BT::TDownloadListener listener = Listener({a});
	Publish(listener, std::vector<uint8_t>(81, 1), 9);

	// The swap reaches results already published, both the selected slots and the area lists,
	// without another Publish.
	m_selection.ReplaceObject(a, b);
	VEX::GameObject* selected[2];
	BT::GetPreciseSelection(selected);
	EXPECT_EQ(selected[0], b);
	EXPECT_EQ(BT::GetPreciseSelectionArea(0).m_objects, std::vector<VEX::GameObject*>{b});

	BT::EnablePreciseSelection.Set(0);
	BT::TMainScene scene;
	m_selection.BeginFrame(scene);
	EXPECT_FALSE(scene.flags & BT::kScenePreciseSelection);
	// The frame that finds the feature switched off drops the read-back and empties the results,
	// so no old object stays selected.
	m_selection.EndFrame();
	BT::EnablePreciseSelection.Set(1);
	EXPECT_EQ(m_selection.m_readback, nullptr);
	BT::GetPreciseSelection(selected);
	EXPECT_EQ(selected[0], nullptr);
	EXPECT_TRUE(BT::GetPreciseSelectionArea(0).m_objects.empty());
}

TEST(PreciseSelectionShader, CompilesCleanly)
{
	// The providers fill the registry, so they have to run before the shader is looked up in it.
	BT::RunShaderSetProviders(BT::GetShaderRegistry());
	const BT::ShaderDefine* defines = BT::GetShaderRegistry().Find(MOR::StrID(BT::kPreciseSelectionShader));
	ASSERT_NE(defines, nullptr);
	const BT::TSlotLists layouts = BT::GatherSlotsLayouts(BT::DeviceKindD3D12);
	const uint32_t layout = BT::SlotsLayoutDepthOnlyObject;
	// The root signature text is built from the slot layout and registered under the layout's name
	// ahead of the compile.
	BT::RegisterRootSignatureText(BT::SlotsLayoutName(layout),
								  BT::BuildRootSignatureText(layouts[layout].data(), layouts[layout].size()));
	const std::string source = test::ReadContentShader(BT::kPreciseSelectionShader);
	// Stops here if the source was not found, so that a missing file does not show up as a compile
	// error.
	ASSERT_FALSE(source.empty());
	EXPECT_EQ(test::CompileShaderVariant(BT::kPreciseSelectionShader, source, {0, 0}, defines), "");
}

} // namespace
