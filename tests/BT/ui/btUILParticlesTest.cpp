// UI particle systems: the registry with its three-step deletion, the
// script functions of UIL, the placement of the drawn objects and the
// queueing of their render operations.
#include "BT/ui/btUILParticles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btRenderObj.h"
#include "BT/frame/btRenderObjCache.h"
#include "BT/frame/btRenderQueue.h"
#include "BT/ui/btUILRender.h"
#include "MOR/core/appRegistry.h"
#include "MOR/math/crRenderMath.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/script/luaAlloc.h"
#include "tests/VEX/objects/geMapTestSupport.h"

namespace {

using namespace BT::UIL;
using VEX::GameObject;

constexpr int32_t kNoZ = MOR::nInvalidZ;

// The objects released so far, in order.
std::vector<GameObject*> s_released;
// Registered once during static initialisation and never removed, so the list collects across
// tests and SetUp has to empty it. Its pointers are compared by address only, since the objects
// are already released.
const bool s_releaseNoted = [] {
	VEX::ObjectReleasedCallbacks.Add("zz UI particle test", [](GameObject* object) { s_released.push_back(object); });
	return true;
}();

class TestRenderOp final : public BT::IRenderOp {
public:
	// Left empty because the tests only compare the addresses of the ops.
	void GetGeometry(BT::DrawGeometry&) override {}
};

// A particle render object with two ops, of which only the second got quads.
class TestParticles final : public BT::ParRenderObj {
public:
	explicit TestParticles(GameObject* owner) : ParRenderObj(owner)
	{
		// Replaces the class bits with the particle kind and keeps the other render flags.
		m_renderFlags = (m_renderFlags & ~BT::rofClassMask) | BT::kParRenderObjKind;
		// Starts out emitting, so that stopping the emitter has a bit to clear.
		m_flags = kEmitting;
	}
	// Set by each test; this count decides whether the script functions report particles.
	size_t GetNumParticles() const override { return alive; }
	void AddToRenderQueues(BT::TSceneDescr&, BT::RenderItemBatch&) override {}
	int GetRenderOpCount() override { return 2; }
	BT::IRenderOp* GetRenderOp(int index) override { return index < 2 ? &ops[index] : nullptr; }
	// A null program marks an op that got no quads, so op 0 has to be skipped when queueing.
	BT::ProgramHandle* GetDrawnOpProgram(int index) override { return index == 1 ? program : nullptr; }
	void BuildVertices() override { ++builds; }

	size_t alive = 0;
	int builds = 0;
	TestRenderOp ops[2];
	// A made-up address that is only compared and must not be dereferenced.
	BT::ProgramHandle* program = reinterpret_cast<BT::ProgramHandle*>(uintptr_t(0x40));
};

// A render engine at frame stamp 5 over a map with the class ParSystemUI.
class UIParticlesTest : public test::ObjectMapTest {
protected:
	static void SetUpTestSuite() { VEX::RegisterLuaModules(test::MainLuaState()); }
	void SetUp() override
	{
		ObjectMapTest::SetUp();
		// The links must be in place before a test attaches a render object, and they are taken
		// away again only after the base class has torn down the objects.
		VEX::SetObjectRenderLinks(&BT::RenderObjLinks());
		m_engine.m_frameStamp = 5;
		m_engine.m_renderObjCache = std::make_unique<BT::RenderObjCache>();
		BT::g_RenderEngine.store(&m_engine);
		// Systems are made from this class. It needs the custom data component because the name of
		// the played system is kept there.
		m_class = MakeClass("ParSystemUI");
		Class(m_class)->m_classFlags |= VEX::cfParticles;
		Class(m_class)->m_componentFlags |= 1u << VEX::ComponentBit::CustomData;
		Class(m_class)->m_gameFlags |= VEX::gofUILObject;
		// The streams and the writer state are globals, so records left by another test would
		// otherwise show up here.
		ClearStream(BuildStream);
		ClearStream(RenderStream);
		ResetDrawState(WriterState);
		s_released.clear();
		// Drops whatever the setup itself logged, so that tests can check for an exact or empty
		// log.
		m_log.Take();
	}
	void TearDown() override
	{
		// The render objects go while their owners live, which go with the
		// registry.
		for (TestParticles* particles : m_particles)
			delete particles;
		ReleaseAllUIParticles();
		// Both caches are emptied while the engine pointer is still set; it is cleared only
		// afterwards because the engine is a member of the fixture.
		BT::GlobalRenderObjCache().Clear();
		m_engine.m_renderObjCache->Clear();
		BT::g_RenderEngine.store(nullptr);
		ClearStream(BuildStream);
		ClearStream(RenderStream);
		// The Lua state outlives the test, and so would these globals.
		test::RunIn(L, "a, b, c = nil");
		ObjectMapTest::TearDown();
		VEX::SetObjectRenderLinks(nullptr);
	}

	// Callers take an empty result as success, including every check inside the script.
	std::string Run(const std::string& code) { return test::RunIn(L, code.c_str()); }
	TestParticles* Link(GameObject* object)
	{
		// The game object stores only an arena offset. Ownership stays with m_particles, so
		// TearDown deletes the render object even if the game object has dropped its link.
		auto* made = new TestParticles(object);
		object->m_renderObject = VEX::ObjectArena::ToOffset(made);
		m_particles.push_back(made);
		return made;
	}
	// A placed system handed over to the render side.
	GameObject* Placed(int32_t& id)
	{
		id = PlaceUIParticles(MOR::StrID("Sparks"));
		// Without the hand-over only the script side knows the system, and the drawing functions
		// would not find it.
		HandOverUIParticles();
		return FindUIParticles(id);
	}
	UIParticles Record(int32_t id, int32_t x, int32_t y, int32_t sx = 1000, int32_t rotation = 0)
	{
		UIParticles record;
		record.system = id;
		record.pos = {x, y, kNoZ};
		record.scale = {sx, 1000, kNoZ};
		// Rotation is given in arc minutes and stored in radians: 5400 / 60 = 90 degrees, about
		// 1.5708.
		record.rotation = float(rotation * 3.141592653589793 / 180 / 60);
		return record;
	}

	BT::RenderEngine m_engine;
	uint16_t m_class = 0;
	std::vector<TestParticles*> m_particles;
	test::LogCapture m_log;
};

TEST_F(UIParticlesTest, IdsCountUpAlsoWithoutAnObjectAndTheObjectPlaysTheNamedSystem)
{
	// The failed creation still uses up id 0, so the next two calls return 1 and 2, and looking up
	// 0 finds no object.
	Class(m_class)->m_enumFlags &= ~1u; // not a valid class: nothing can be made
	EXPECT_EQ(Run("a = UIL.PlaceUIParticles('Sparks')"), "");
	Class(m_class)->m_enumFlags |= 1u;
	EXPECT_EQ(Run("b = UIL.PlaceUIParticles('Sparks') c = UIL.PlaceUIParticles('Sparks')\n"
				  "check(a == 0 and b == 1 and c == 2, a, b, c)"),
			  "");
	EXPECT_EQ(FindUIParticles(0), nullptr);
	GameObject* object = FindUIParticles(1);
	ASSERT_NE(object, nullptr);
	EXPECT_EQ(object->GetComponentCustomData()->m_string, MOR::StrID("Sparks"));
	EXPECT_TRUE(object->m_gameFlags & VEX::gofUILReferenced);
	EXPECT_TRUE(object->m_gameFlags & VEX::gofUILObject);
	// A wrong call is logged but raises no Lua error, so the script result stays empty.
	EXPECT_EQ(Run("UIL.PlaceUIParticles()"), "");
	EXPECT_NE(m_log.Take().find("VEX::l_uilPlaceUIParticles: Invalid Number of Arguments"), std::string::npos);
}

TEST_F(UIParticlesTest, DeletionFreesTheObjectOnlyAfterAHandOverAndTheNextPerFrameStep)
{
	int32_t id = 0;
	GameObject* object = Placed(id);
	ASSERT_NE(object, nullptr);
	Link(object)->alive = 3;
	EXPECT_EQ(Run("check(UIL.HasUIParticles(" + std::to_string(id) + "))"), "");
	// The script side loses sight of the system at once. Deleting the unknown id 77 is ignored.
	EXPECT_EQ(Run("UIL.DeleteUIParticles(" + std::to_string(id) + ") UIL.DeleteUIParticles(77)\n"
				  "check(not UIL.HasUIParticles(" + std::to_string(id) + "))"),
			  "");
	EXPECT_EQ(FindDrawnUIParticles(id), object); // the render side still draws it
	// Called too early on purpose: until a hand-over has taken the object out of the drawn set,
	// releasing must leave it alone because the render side may still use it.
	ReleaseDeletedUIParticles();
	EXPECT_TRUE(s_released.empty());
	// The hand-over only ends the drawing. The object itself goes with the next release step, so
	// both calls are needed, in this order.
	HandOverUIParticles(); // the UI build
	EXPECT_EQ(FindDrawnUIParticles(id), nullptr);
	EXPECT_TRUE(s_released.empty());
	ReleaseDeletedUIParticles(); // the per-frame step
	EXPECT_EQ(s_released, std::vector<GameObject*>{object});
}

TEST_F(UIParticlesTest, StopWaitAndHasAskTheParticleRenderObject)
{
	int32_t id = 0;
	GameObject* object = Placed(id);
	const std::string n = std::to_string(id);
	// Without a render object there are no particles to report or wait for.
	EXPECT_EQ(Run("check(not UIL.HasUIParticles(" + n + ") and not UIL.ShouldWaitForHasUIParticles(" + n + "))"), "");
	TestParticles* particles = Link(object);
	particles->alive = 2;
	EXPECT_EQ(Run("check(UIL.HasUIParticles(" + n + ") and UIL.ShouldWaitForHasUIParticles(" + n + "))"), "");
	particles->m_flags |= 0x10; // vanishing
	EXPECT_EQ(Run("check(not UIL.ShouldWaitForHasUIParticles(" + n + "))"), "");
	// Stopping clears the emitting bit and the system name but leaves the living particles, so
	// HasUIParticles still holds afterwards. The unknown id 99 is ignored.
	EXPECT_EQ(Run("UIL.StopUIParticlesEmitter(" + n + ") UIL.StopUIParticlesEmitter(99)"), "");
	EXPECT_FALSE(particles->m_flags & BT::ParRenderObj::kEmitting);
	EXPECT_EQ(object->GetComponentCustomData()->m_string, MOR::StrID::empty);
	EXPECT_EQ(Run("check(UIL.HasUIParticles(" + n + ")) check(not UIL.HasUIParticles(99))"), "");
	EXPECT_EQ(Run("UIL.HasUIParticles('x')"), "");
	EXPECT_NE(m_log.Take().find("VEX::l_uilHasParticles: Expected number"), std::string::npos);
}

TEST_F(UIParticlesTest, CustomDataWordsAreSetPinnedAndRebuildTheRenderObject)
{
	int32_t id = 0;
	GameObject* object = Placed(id);
	VEX::ComponentCustomData& data = *object->GetComponentCustomData();
	const std::string n = std::to_string(id);
	// The index 15 is one past the last custom word, so the call is refused with a logged message.
	EXPECT_EQ(Run("UIL.UIParticleSetCustomDataString(" + n + ", 15, 1)"), "");
	EXPECT_NE(m_log.Take().find("VEX::l_uilUIParticleSetCustomDataString: idx >= 0 && idx < ARRAY_LEN(pCCD->m_dwCustom)"),
			  std::string::npos);

	// Word 3 uses bits 4, 19 and 34 of the kinds. The last two are set beforehand to show that
	// storing a number clears them and leaves only bit 4.
	data.m_kinds = (uint64_t(1) << 19) | (uint64_t(1) << 34);
	Link(object);
	EXPECT_EQ(Run("UIL.UIParticleSetCustomDataString(" + n + ", 3, 7)"), "");
	EXPECT_EQ(data.m_dwCustom[3], 7u);
	EXPECT_EQ(+data.m_kinds, uint64_t(1) << 4);
	// The link is dropped so that a new render object gets built from the changed data.
	EXPECT_EQ(object->GetRenderObject(), 0u);

	// Joined at run time, so that the script keeps no constant holding the string and only the pin
	// can save it from the collector. Word 4 sets bits 5 (4 + 1) and 20 (4 + 16).
	EXPECT_EQ(Run("UIL.UIParticleSetCustomDataString(" + n + ", 4, 'glow' .. 'ing')"), "");
	EXPECT_NE(data.m_dwCustom[4], 0u);
	EXPECT_EQ(data.m_kinds & (uint64_t(1) << 20 | uint64_t(1) << 5), uint64_t(1) << 20 | uint64_t(1) << 5);
	EXPECT_EQ(Run("collectgarbage() collectgarbage()"), ""); // the string stays pinned
	EXPECT_EQ(std::string(VEX::LuaHeapPointer(data.m_dwCustom[4])), "glowing");

	// No value, another type, an id or index that is no number: the word stays.
	EXPECT_EQ(Run("UIL.UIParticleSetCustomDataString(" + n + ", 3) UIL.UIParticleSetCustomDataString(" + n +
				  ", 3, {}) UIL.UIParticleSetCustomDataString('x', 3, 1) UIL.UIParticleSetCustomDataString(" + n +
				  ", 'x', 1) UIL.UIParticleSetCustomDataString(99, 3, 1)"),
			  "");
	EXPECT_EQ(data.m_dwCustom[3], 7u);
	// Unlike an index out of range, these calls are ignored without a message.
	EXPECT_EQ(m_log.Take(), "");
}

TEST_F(UIParticlesTest, DrawParticlesWritesOneRecordForEachArgumentForm)
{
	EXPECT_EQ(Run("UIL.DrawParticles(4, point(1, 2), 1)"), "");
	EXPECT_NE(m_log.Take().find("Invalid arguments"), std::string::npos);
	// Three arguments lack the vertical scale. This form returns no value at all, which select
	// tells apart from a returned nil.
	EXPECT_EQ(Run("check(select('#', UIL.DrawParticles(4, point(1, 2), 1)) == 0)"), "");
	EXPECT_EQ(Run("check(UIL.DrawParticles(4, 5) == nil)"), "");
	EXPECT_NE(m_log.Take().find("VEX::l_uilDrawParticles: Expected point"), std::string::npos);
	EXPECT_EQ(BuildStream.Size(), 0);

	EXPECT_EQ(Run("UIL.DrawParticles(4) UIL.DrawParticles(5, point(10, 20), 500, 2000, 5400)"), "");
	std::vector<UIParticles> records;
	// The stream may hold records of other types, so it is walked header by header and only
	// particle records are read.
	for (int32_t offset = 0; offset < BuildStream.Size(); offset = BuildStream.Next(offset))
		if (BuildStream.Header(offset).type == rtParticles)
			records.push_back(BuildStream.Read<UIParticles>(offset));
	ASSERT_EQ(records.size(), 2u);
	EXPECT_TRUE(BuildStream.m_hasUIParticles);
	EXPECT_EQ(records[0].system, 4);
	EXPECT_EQ(records[0].pos, (MOR::Point{0, 0, kNoZ}));
	EXPECT_EQ(records[0].scale, (MOR::Point{1000, 1000, kNoZ}));
	EXPECT_EQ(records[0].rotation, 0.0f);
	EXPECT_EQ(records[1].pos, (MOR::Point{10, 20, kNoZ}));
	EXPECT_EQ(records[1].scale, (MOR::Point{500, 2000, kNoZ}));
	EXPECT_FLOAT_EQ(records[1].rotation, float(3.141592653589793 / 2));
}

TEST_F(UIParticlesTest, PlacementPutsTheObjectAtItsPixelOffsetFromTheOutputCentre)
{
	int32_t id = 0;
	GameObject* object = Placed(id);
	DrawState state;
	ResetDrawState(state);
	struct Case {
		UIParticles record;
		MOR::Point pos;
		int16_t angle;
		uint32_t scale;
	} cases[] = {
		{Record(id, 400, 300), {0, 0, 0}, 0, 100},
		{Record(id, 410, 300), {10000, 0, 0}, 0, 100},
		{Record(id, 400, 290, 2000, 5400), {0, -10000, 0}, 5400, 200},
		{Record(id, 400, 300, -50, -5400), {0, 0, 0}, 16200, 0},
		{Record(id, 400, 300, 20000), {0, 0, 0}, 0, 1023},
	};
	for (const Case& c : cases) {
		// Gives each case a frame of its own, so that it counts as the first placement of that
		// frame.
		m_engine.m_frameStamp = uint16_t(m_engine.m_frameStamp + 1);
		object->ClearGameFlags(VEX::gofDirtyTransform);
		PlaceUIParticleObject(state, RenderStream, c.record, 400.0f, 300.0f);
		EXPECT_EQ(object->GetPos(), c.pos) << c.record.pos.x;
		EXPECT_EQ(object->m_angle, c.angle);
		EXPECT_EQ(object->GetScale(), c.scale);
	}
	// An unknown id places nothing.
	PlaceUIParticleObject(state, RenderStream, Record(id + 1, 0, 0), 400.0f, 300.0f);
	// The last case left the object at the origin; the record with the unknown id would have moved
	// it to -400000, -300000.
	EXPECT_EQ(object->GetPos(), (MOR::Point{0, 0, 0}));
}

TEST_F(UIParticlesTest, OnlyTheFirstRecordOfAFramePlacesTheObject)
{
	int32_t id = 0;
	GameObject* object = Placed(id);
	// The frame mark lives on the render object, so the once-per-frame rule needs one to be
	// linked.
	Link(object);
	RenderStream.Append(rtParticles, Record(id, 410, 300));
	RenderStream.Append(rtParticles, Record(id, 420, 300));
	// DrawParticles sets this flag itself; records appended directly need it set by hand.
	RenderStream.m_hasUIParticles = true;
	PlaceUIParticleObjects(RenderStream, 800, 600);
	// The second record would have given 20000. It is passed over because the mark already equals
	// the current stamp of 5.
	EXPECT_EQ(object->GetPos(), (MOR::Point{10000, 0, 0}));
	EXPECT_EQ(m_particles[0]->GetFrameMark(), 5);
	m_engine.m_frameStamp = 6;
	PlaceUIParticleObjects(RenderStream, 800, 600);
	EXPECT_EQ(m_particles[0]->GetFrameMark(), 6);
	EXPECT_EQ(object->GetPos(), (MOR::Point{10000, 0, 0}));
}

TEST_F(UIParticlesTest, QueueingBuildsTheVerticesAndPassesTheOpsThatGotQuads)
{
	int32_t id = 0;
	GameObject* object = Placed(id);
	TestParticles* particles = Link(object);
	std::vector<BT::IRenderOp*> queued;
	const auto queue = [&](BT::IRenderOp* op, BT::ProgramHandle* program) {
		EXPECT_EQ(program, particles->program);
		queued.push_back(op);
	};
	ForEachUIParticleOp(id, queue);
	EXPECT_EQ(particles->builds, 1);
	EXPECT_EQ(queued, std::vector<BT::IRenderOp*>{&particles->ops[1]});
	ForEachUIParticleOp(id + 1, queue);
	// Switching particles off stops the call before the vertices are built, so the build count
	// stays at 1. The setting is global and must be put back for later tests.
	BT::RenderParticles.m_value = 0;
	ForEachUIParticleOp(id, queue);
	BT::RenderParticles.m_value = 1;
	EXPECT_EQ(particles->builds, 1);
	EXPECT_EQ(queued.size(), 1u);
}

TEST_F(UIParticlesTest, SetSunDirClampsItsDegrees)
{
	// The angles are limited to 360 and -180 before they are turned into radians, so the direction
	// matches those limits and not the passed values.
	EXPECT_EQ(Run("UIL.SetSunDir(400, -200)"), "");
	const MOR::Pointf dir = MOR::DirFromAzimuthElevation(float(360 * 0.017453292519943295),
														 float(-180 * 0.017453292519943295));
	EXPECT_FLOAT_EQ(UILightDir[0], dir.x);
	EXPECT_FLOAT_EQ(UILightDir[1], dir.y);
	EXPECT_FLOAT_EQ(UILightDir[2], dir.z);
	EXPECT_EQ(Run("check(UIL.SetSunDir(1) == nil)"), "");
	EXPECT_NE(m_log.Take().find("VEX::l_uilSetSunDir: Invalid Number of Arguments"), std::string::npos);
	// The light direction is global and would otherwise carry over into later tests.
	UILightDir[0] = UILightDir[1] = 0;
	UILightDir[2] = -1;
}

} // namespace
