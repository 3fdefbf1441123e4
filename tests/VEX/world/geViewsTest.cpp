/*
 * Checks a set of one or two camera views, from changing the count and switching controllers to
 * preparing a frame, saving and loading. A controller selected in place of another takes over its
 * lock, and the loading tests check that the lock in the record still wins over that hand-over.
 * The record tests share a fixture that saves a prepared set into a memory block. Each of them
 * loads a block into a fresh set, some after shortening it or saving a changed view. Loading
 * returns null on success and an error string on damage.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "MOR/streams/crBlock.h"
#include "VEX/world/geViews.h"

namespace {

using namespace VEX;

TEST(Views, CountClampsAndNewViewsCopyViewZero)
{
	auto set = std::make_unique<ViewSet>();
	const MOR::StrID id("test.view.copy");
	set->m_views[0].m_sceneParams.SetComponent(id, 0, 5, 0, 0);
	// Zero and negative counts become 1, and 7 becomes 2. View 1 is given no parameters of its
	// own, so finding the id there afterwards shows that it was copied from view 0.
	for (auto [n, expected] : {std::pair{0, 1}, {-3, 1}, {7, 2}, {1, 1}, {2, 2}}) {
		set->SetCount(n);
		EXPECT_EQ(set->m_viewCount, expected) << n;
	}
	EXPECT_NE(set->m_views[1].m_sceneParams.m_params.Find(id), nullptr);
	set->SelectController(ECameraKind::Rts, 1);
	set->SetCount(1);
	EXPECT_EQ(set->GetControllerKind(1), ECameraKind::None);
}

TEST(Views, ControllersPassTheLockOn)
{
	auto set = std::make_unique<ViewSet>();
	set->SetCount(1);
	set->SelectController(ECameraKind::Tactical, 0);
	set->GetFrameController()->Lock();
	// With a single view, index -1 reaches view 0. The new camera must arrive locked and the old
	// one must lose its view pointer.
	set->SelectController(ECameraKind::Rts, -1);
	EXPECT_EQ(set->GetControllerKind(0), ECameraKind::Rts);
	EXPECT_TRUE(set->m_views[0].m_rts.IsLocked());
	EXPECT_EQ(set->m_views[0].m_tactical.m_view, nullptr);
	set->SelectController(ECameraKind(9), 0);
	EXPECT_EQ(set->GetControllerKind(0), ECameraKind::Rts);
	set->SelectController(ECameraKind::None, 0);
	EXPECT_EQ(set->GetControllerKind(0), ECameraKind::None);
	// The lock passes from one controller to the next. After None there is nothing to take it
	// from, so this camera starts unlocked.
	set->SelectController(ECameraKind::Flying, 0);
	EXPECT_FALSE(set->m_views[0].m_flying.IsLocked());
}

TEST(Views, AspectFromTheViewport)
{
	auto set = std::make_unique<ViewSet>();
	BT::SetMainRenderTargetSize(1920, 1080);
	float* v = set->m_views[0].m_viewport;
	// The viewport is left, top, right and bottom as fractions of the target: (1 - 0.5) * 1920
	// gives a width of 960.
	v[0] = 0.5f, v[1] = 0, v[2] = 1, v[3] = 1;
	set->UpdateAspect(0);
	EXPECT_EQ(set->m_views[0].m_camera.m_aspect, 960.0f / 1080.0f);
	v[0] = 1.5f; // empty: the whole target
	set->UpdateAspect(0);
	EXPECT_EQ(set->m_views[0].m_camera.m_aspect, 1920.0f / 1080.0f);
	BT::SetMainRenderTargetSize(0, 0); // no target yet: the aspect stays
	set->UpdateAspect(0);
	EXPECT_EQ(set->m_views[0].m_camera.m_aspect, 1920.0f / 1080.0f);
	BT::SetMainRenderTargetSize(1920, 1080);
}

TEST(Views, TheFrameGathersEasingTimeOnlyForPerspectiveCamerasThatEase)
{
	auto set = std::make_unique<ViewSet>();
	set->SetCount(1);
	BT::TCamera& camera = set->m_views[0].m_camera;
	struct Case {
		uint32_t flags;
		float remaining, elapsed;
	} cases[] = {{BT::kCameraPerspective, 1.0f, 0.25f}, {BT::kCameraPerspective, 0.0f, 0.0f}, {0, 1.0f, 0.0f}};
	// The 0.25 step counts as elapsed only with the perspective flag set and easing time
	// remaining; without either one it stays 0.
	for (const Case& c : cases) {
		camera.m_flags = c.flags;
		camera.m_easeRemaining = c.remaining;
		camera.m_easeElapsed = 0;
		set->PrepareFrame(0.25f);
		EXPECT_EQ(camera.m_easeElapsed, c.elapsed) << c.flags << " " << c.remaining;
	}
}

// A view set of two views: view 0 with a locked max camera, view 1 with
// the RTS camera; and its record.
class ViewsRecord : public ::testing::Test {
protected:
	void SetUp() override
	{
		m_set->SetCount(2);
		m_set->m_views[0].m_transform.m_translation = {1, 2, 3};
		m_set->m_views[1].m_transform.m_translation = {4, 5, 6};
		m_set->SelectController(ECameraKind::Max, 0);
		m_set->GetFrameController()->Lock();
		m_set->SelectController(ECameraKind::Rts, 1);
		Record();
	}
	void Record()
	{
		// A new block for each call, so that a test can record again after changing the set. A
		// failing ASSERT here leaves this function but not the test that called it.
		m_block = new MOR::CMemBlock;
		MOR::RCPtr<MOR::PersistWriteStream> out;
		ASSERT_EQ(MOR::OpenPersistWrite(out, m_block, MOR::kRawStreamTag, 1, 256, 0), nullptr);
		ASSERT_EQ(m_set->Persist(*out), nullptr);
		ASSERT_EQ(out->Finish(), nullptr);
	}
	const char* Load(ViewSet& into)
	{
		MOR::RCPtr<MOR::PersistReadStream> in;
		if (const char* error = MOR::OpenPersistRead(in, m_block, MOR::kRawStreamTag, 256, 0))
			return error;
		return into.Unpersist(*in);
	}

	std::unique_ptr<ViewSet> m_set = std::make_unique<ViewSet>();
	MOR::RCPtr<MOR::CMemBlock> m_block = new MOR::CMemBlock;
};

TEST_F(ViewsRecord, RoundTrip)
{
	// count, 2, then per view 13 floats, the kind and the controller's
	// record: the max camera's lock byte, the RTS camera's 147 bytes.
	ASSERT_EQ(m_block->GetSize(), 8u + (52 + 4 + 1) + (52 + 4 + 147));

	auto loaded = std::make_unique<ViewSet>();
	loaded->SetCount(1);
	loaded->SelectController(ECameraKind::Max, 0); // already active: attached again after loading
	ASSERT_EQ(Load(*loaded), nullptr);
	EXPECT_EQ(loaded->m_viewCount, 2);
	EXPECT_EQ(loaded->GetControllerKind(0), ECameraKind::Max);
	EXPECT_EQ(loaded->m_views[0].m_max.m_view, &loaded->m_views[0]);
	EXPECT_TRUE(loaded->m_views[0].m_max.IsLocked()) << "the saved lock outlives the lock hand-over";
	EXPECT_EQ(loaded->m_views[0].m_transform.m_translation.y, 2.0f);
	EXPECT_EQ(loaded->GetControllerKind(1), ECameraKind::Rts);
	EXPECT_FALSE(loaded->m_views[1].m_rts.IsLocked());
	// View 1 was saved at (4, 5, 6), but an RTS view does not take that place back; the NaN in x
	// marks it as not placed.
	EXPECT_TRUE(std::isnan(loaded->m_views[1].m_transform.m_translation.x));
	EXPECT_EQ(loaded->m_views[1].m_transform.m_translation.y, 0.0f) << "an RTS view is placed anew";
}

TEST_F(ViewsRecord, ACutInsideTheSecondViewKeepsTheFirst)
{
	// The record's 268 bytes shrink by 167 to 101. View 1 starts at 8 + 57 = 65, so 36 bytes, nine
	// of its 13 floats, are left.
	ASSERT_EQ(m_block->SetSize(m_block->GetSize() - 147 - 20), nullptr); // into view 1's placement, before its RTS record
	auto loaded = std::make_unique<ViewSet>();
	const char* error = Load(*loaded);
	ASSERT_NE(error, nullptr);
	EXPECT_NE(std::string(error), "");
	EXPECT_EQ(loaded->GetControllerKind(0), ECameraKind::Max);
	EXPECT_EQ(loaded->GetControllerKind(1), ECameraKind::None);
}

// The cameras work in int32 millimetres: a saved view at infinity or more
// than a thousand kilometres out is damage; one not placed (NaN) is not.
TEST_F(ViewsRecord, AViewOutOfReachIsDamage)
{
	// 1.0e6 metres are 10^9 millimetres and still load. 1.5e6 metres would fit int32 as well, but
	// lie past the limit of a thousand kilometres.
	const struct {
		float z;
		bool loads;
	} cases[] = {
		{1.0e6f, true},	  {-1.0e6f, true},	{std::numeric_limits<float>::quiet_NaN(), true},
		{1.5e6f, false}, {-INFINITY, false}, {INFINITY, false},
	};
	for (const auto& c : cases) {
		m_set->m_views[0].m_transform.m_translation.z = c.z;
		Record();
		auto loaded = std::make_unique<ViewSet>();
		const char* error = Load(*loaded);
		EXPECT_STREQ(error, c.loads ? nullptr : "Invalid Format") << c.z;
	}
}

} // namespace
