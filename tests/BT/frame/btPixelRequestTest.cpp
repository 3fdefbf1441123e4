// The frame side of the scripts' pixel read-backs on the null GPU: one
// read-back per request, none while one is in flight or for a pixel outside
// every view, and the answers the listeners make of the downloaded texel.
#include "BT/frame/btPixelRequest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "MOR/math/crPointf.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btFrameSettings.h"
#include "VEX/world/geViews.h"
#include "tests/BT/frame/frameDeviceTestSupport.h"

namespace {

// A download whose one texel is the test's bytes.
class PixelTexelDownload final : public BT::TDownloadPass {
public:
	explicit PixelTexelDownload(uint32_t texel) : TDownloadPass(BT::kQueueGraphics, nullptr), m_texel(texel) {}
	HRESULT MapRegion(const BT::TDownloadRegion*, uint32_t* rowPitch, uint32_t* slicePitch,
					  const void** pointer) override
	{
		*rowPitch = *slicePitch = 4;
		*pointer = &m_texel;
		return S_OK;
	}
	void UnmapRegion(const BT::TDownloadRegion*) override {}

	uint32_t m_texel;
};

class PixelRequestTest : public test::FrameDeviceTest {
protected:
	void SetUp() override
	{
		FrameDeviceTest::SetUp();
		for (BT::TPixelRequestBase* r : {static_cast<BT::TPixelRequestBase*>(&BT::s_PixelRequest),
										 static_cast<BT::TPixelRequestBase*>(&BT::s_PixelWorldPosRequest)}) {
			r->m_requested.store(false);
			r->m_inFlight.store(false);
		}
		m_engine->m_backBuffer = m_backBuffer;
		m_views.SetCount(1);
		m_oldViews = std::exchange(VEX::g_ViewSet, &m_views);
	}
	void TearDown() override
	{
		VEX::g_ViewSet = m_oldViews;
		m_views.DestroyViews();
		m_engine->m_backBuffer.reset();
		FrameDeviceTest::TearDown();
		BT::s_PixelRequest.m_inFlight.store(false);
		BT::s_PixelWorldPosRequest.m_inFlight.store(false);
	}

	// The regions of the download passes the queue holds.
	std::vector<BT::TDownloadRegion> Downloads() const
	{
		std::vector<BT::TDownloadRegion> found;
		for (const BT::QueueItem& item : m_queue.m_items)
			if (const auto* pass = std::get_if<MOR::RCPtr<BT::TRenderPass>>(&item))
				if ((*pass)->GetKind() == BT::PassKindDownload)
					for (const BT::TDownloadRegion& region : static_cast<BT::TDownloadPass*>(pass->get())->m_regions)
						found.push_back(region);
		return found;
	}
	// Completes the request as the listener queue would, with the texel.
	static void Deliver(BT::TDownloadPass::IListener& listener, uint32_t texel, const MOR::RCPtr<BT::GFXResource>& target)
	{
		PixelTexelDownload download(texel);
		BT::TDownloadRegion region;
		region.m_resource = target;
		region.m_readback = target; // present: the data arrived
		listener.OnRegionDone(&download, &region);
	}

	VEX::ViewSet m_views;
	VEX::ViewSet* m_oldViews = nullptr;
};

TEST_F(PixelRequestTest, ColourRequestsOfOneFrameMakeOneReadBackAtTheLastCoordinates)
{
	BT::TPixelRequest& request = BT::s_PixelRequest;
	BT::IssuePixelReadback(m_queue);
	EXPECT_TRUE(Downloads().empty()) << "nothing requested";

	request.Request(0.1f, 0.9f);
	request.Request(0.5f, 0.25f);
	BT::IssuePixelReadback(m_queue);
	const std::vector<BT::TDownloadRegion> regions = Downloads();
	ASSERT_EQ(regions.size(), 1u);
	EXPECT_EQ(regions[0].m_resource.get(), m_backBuffer.get());
	EXPECT_EQ(regions[0].m_x, 160u);
	EXPECT_EQ(regions[0].m_y, 45u);
	EXPECT_EQ(regions[0].m_width, 1u);
	EXPECT_EQ(regions[0].m_height, 1u);
	EXPECT_TRUE(request.IsPending());
	EXPECT_FALSE(request.m_requested.load());

	// A request while one is in flight waits for its answer.
	request.Request(1.0f, 1.0f);
	BT::IssuePixelReadback(m_queue);
	EXPECT_EQ(Downloads().size(), 1u);
	Deliver(request, 0x80FF0040u, m_backBuffer);
	EXPECT_EQ(request.m_value, 0x80FF0040u);
	EXPECT_TRUE(request.IsPending()) << "the later request is still to be issued";
	BT::IssuePixelReadback(m_queue);
	ASSERT_EQ(Downloads().size(), 2u);
	EXPECT_EQ(Downloads()[1].m_x, 319u) << "kept inside the back buffer";
	EXPECT_EQ(Downloads()[1].m_y, 179u);
}

TEST_F(PixelRequestTest, WorldPositionsOutsideEveryViewAnswerTheOriginWithoutAReadBack)
{
	BT::TPixelWorldPosRequest& request = BT::s_PixelWorldPosRequest;
	float* viewport = m_views.m_views[0].m_viewport;
	viewport[2] = 0.5f; // the left half
	request.m_result = {1, 2, 3};
	request.Request(0.75f, 0.5f);
	BT::IssuePixelWorldPosReadback(m_queue);
	EXPECT_TRUE(Downloads().empty());
	EXPECT_FALSE(request.IsPending());
	EXPECT_EQ(request.m_result, (MOR::Pointf{0, 0, 0}));

	// The right edge of the half is its pixel 159.
	request.Request(159.4f / 320, 0.5f);
	BT::IssuePixelWorldPosReadback(m_queue);
	ASSERT_EQ(Downloads().size(), 1u);
	EXPECT_EQ(Downloads()[0].m_resource.get(), m_engine->m_depth.get());
	EXPECT_EQ(Downloads()[0].m_x, 159u);
	EXPECT_TRUE(request.IsPending());
}

TEST_F(PixelRequestTest, TheCentrePixelAnswersThePointOnTheCentreRayAtTheStoredDepth)
{
	BT::TPixelWorldPosRequest& request = BT::s_PixelWorldPosRequest;
	BT::TCamera& camera = m_views.m_views[0].m_camera;
	camera.m_transform.m_translation = {5, 6, 40};
	// Looking straight down: right +x, up +y, forward -z.
	const float rotation[3][3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
	std::memcpy(camera.m_transform.m_rotation, rotation, sizeof(rotation));
	camera.m_near = 1, camera.m_far = 1000;
	camera.UpdateMatrices();
	// The depth's near and far come from the main scene's camera.
	ASSERT_TRUE(m_engine->m_mainView->scene);
	m_engine->m_mainView->scene->camera = camera;

	struct Case {
		float distance; // metres along the view direction
		MOR::EDataFormat format;
		bool asFloat; // the texel arrives as a float whatever the format
	};
	// The processor driver hands a 24-bit depth target's texels over as floats.
	for (const Case& c : {Case{10, MOR::fmt_unorm_r24_uint_g8, false}, Case{250, MOR::fmt_float32_c1, true},
						  Case{25, MOR::fmt_unorm_r24_uint_g8, true}}) {
		SCOPED_TRACE(c.distance);
		m_engine->m_depth = Texture(c.format, BT::GFXResourceFlagUsageDSV, 320, 180);
		request.Request(0.5f, 0.5f);
		BT::IssuePixelWorldPosReadback(m_queue);
		ASSERT_TRUE(request.m_inFlight.load());
		// The depth the projection stores for the distance: 1 at near, 0 at far.
		const float stored = (1 / c.distance - 1 / camera.m_far) * camera.m_near * camera.m_far /
							 (camera.m_far - camera.m_near);
		uint32_t texel;
		if (c.asFloat)
			std::memcpy(&texel, &stored, sizeof(texel));
		else
			texel = uint32_t(std::lround(double(stored) * 16777215.0)) | 0x5A000000u; // stencil above
		Deliver(request, texel, m_engine->m_depth);
		EXPECT_FALSE(request.IsPending());
		EXPECT_NEAR(request.m_result.x, 5, 1e-3f);
		EXPECT_NEAR(request.m_result.y, 6, 1e-3f);
		EXPECT_NEAR(request.m_result.z, 40 - c.distance, c.distance * c.distance * 2e-6f);
	}
}

TEST_F(PixelRequestTest, TheFrameIssuesBothKindsAtTheirSteps)
{
	// The present step reads the colour through its table entry; the main
	// scene reads the depth once its opaque passes are in.
	EXPECT_EQ(BT::g_FrameFeatures.m_readPixelColor, &BT::IssuePixelReadback);
	BT::s_PixelWorldPosRequest.Request(0.5f, 0.5f);
	BT::RecordMainScene(m_queue);
	const std::vector<BT::TDownloadRegion> regions = Downloads();
	ASSERT_EQ(regions.size(), 1u);
	EXPECT_EQ(regions[0].m_resource.get(), m_engine->m_depth.get());
	EXPECT_EQ(regions[0].m_listener, &BT::s_PixelWorldPosRequest);
}

TEST(PixelRequest, FractionsRoundToPixelsInside)
{
	const struct {
		float fraction;
		uint32_t size, pixel;
	} cases[] = {{0, 320, 0}, {0.5f, 320, 160}, {0.4984375f, 320, 160}, {1, 320, 319}, {-2, 320, 0}, {0.5f, 0, 0}};
	for (const auto& c : cases)
		EXPECT_EQ(BT::PixelOfFraction(c.fraction, c.size), c.pixel) << c.fraction << " of " << c.size;
}

} // namespace
