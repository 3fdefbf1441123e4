// UI textures, the image atlas (eligibility, placement, registration, the
// budget and the rebuild) and the UI image cache (keys, eviction, reload and
// text pictures), on the null GPU.
#include "BT/ui/btUILAtlas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/frame/btExecDelayed.h"
#include "BT/resources/crResource.h"
#include "BT/resources/reTexture.h"
#include "BT/ui/btFontRegistry.h"
#include "BT/ui/btTextRaster.h"
#include "BT/ui/btUIL.h"
#include "BT/ui/btUILImageCache.h"
#include "MOR/core/crHash.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/images/crImageDDS.h"
#include "MOR/tasks/crTask.h"
#include "tests/BT/device/deviceTestSupport.h"
#include "tests/BT/ui/fontTestSupport.h"

namespace {

using namespace BT::UIL;
using Rect = std::array<int32_t, 4>;

// Built-in arrays would decay to pointers in a comparison; std::array compares by value.
Rect RectOf(const int32_t (&rect)[4]) { return {rect[0], rect[1], rect[2], rect[3]}; }

class UILAtlasTest : public test::DeviceTest {
protected:
	void SetUp() override
	{
		DeviceTest::SetUp();
		BT::DropExecDelayed();
		ASSERT_NE(MakeDevice(), nullptr);
		// The queue belongs to the test and is not submitted by itself, so a test can look through
		// the passes the atlas adds to it.
		m_queue.m_graph = m_device->m_graph.get();
		FS::UnmountAll();
		ASSERT_EQ(FS::Mount("", FS::mfWrite, "textures", new FS::CWinFS(m_root.Path().c_str())), nullptr);
		m_previousLoader = BT::g_TextureResourceLoader.load();
		m_manager = std::make_unique<MOR::ResourceManager>();
		m_previous = MOR::g_ResourceManager.exchange(m_manager.get());
		ClearStream(RenderStream);
		ClearStream(BuildStream);
		// The marks are global, so they are noted here and put back in TearDown.
		m_marks[0] = RenderStream.m_buildMark, m_marks[1] = BuildStream.m_buildMark;
		// Every test starts from atlas mark 0, seen by the cache.
		CreateAtlas(m_queue);
		// A rebuild copies the stream's mark into the atlas, which is how the atlas gets its mark
		// of 0.
		RenderStream.m_buildMark = 0;
		AtlasRebuild(m_queue, RenderStream);
		ClearImageCache();
		g_AtlasRebuildRequested.store(false);
		// Drops the passes of this first rebuild, so that tests count only what they cause
		// themselves.
		m_queue.m_items.clear();
	}
	void TearDown() override
	{
		// Raster tasks finish and hand over before the device and the
		// resources go: then only the list holds what it tracked.
		ClearImageCache();
		// A task that never finishes fails the check after ten seconds and does not hang the run.
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		const auto settled = [&] {
			// A count of 1 means that only the list is left. This works because the cache was
			// emptied above and the locals of the test body are gone by now.
			for (const MOR::RCPtr<UILTexture>& image : m_tracked)
				if (image->RefCount() != 1)
					return false;
			return true;
		};
		// Both calls are needed: RunOne does the raster work on this thread, and the flush runs
		// the delayed call that hands the texture over and lets go of the image.
		while (!settled() && std::chrono::steady_clock::now() < deadline) {
			MOR::RenderTasks.RunOne();
			BT::FlushExecDelayed(&m_queue);
		}
		EXPECT_TRUE(settled());
		BT::FlushExecDelayed(&m_queue);
		m_tracked.clear();
		ClearStream(RenderStream);
		ClearStream(BuildStream);
		RenderStream.m_buildMark = m_marks[0], BuildStream.m_buildMark = m_marks[1];
		FreeAtlas();
		ClearImageCache();
		// Queued passes hold references to GPU resources, and m_refs to resources of the manager.
		// Both have to let go before the manager and the device do.
		m_queue.m_items.clear();
		m_refs.clear();
		MOR::g_ResourceManager.store(m_previous);
		m_manager.reset();
		BT::g_TextureResourceLoader.store(m_previousLoader);
		FS::UnmountAll();
		DeviceTest::TearDown();
	}

	MOR::RCPtr<BT::GFXResource> Texture(int32_t width, int32_t height, int32_t levels,
										MOR::EDataFormat format = MOR::fmt_srgb_bc7)
	{
		BT::GFXResourceDesc desc;
		desc.Init(BT::kResourceTexture2D);
		desc.m_flags = BT::GFXResourceFlagPersistent | BT::GFXResourceFlagUsageSRV;
		desc.m_format = format;
		desc.m_extent[0] = uint32_t(width);
		desc.m_extent[1] = uint32_t(height);
		*desc.MipCount() = uint32_t(levels);
		return m_device->CreateResource(desc);
	}
	// An image owning a texture of that size.
	MOR::RCPtr<UILTexture> Image(int32_t width, int32_t height, int32_t levels = 1,
								 MOR::EDataFormat format = MOR::fmt_srgb_bc7)
	{
		MOR::RCPtr<UILTexture> image(new UILTexture());
		image->m_width = width;
		image->m_height = height;
		// The byte size comes from the format and the sides only and does not grow with the number
		// of levels. Tests of the budget overwrite it.
		image->m_byteSize = ImageByteSize(format, width, height);
		image->m_ownTexture = Texture(width, height, levels, format);
		return image;
	}
	// A Picture record of the render stream holding its own count.
	static int32_t AppendPicture(UILTexture* image, bool keepOut = false)
	{
		// The stream keeps a bare pointer, so the count added here is what keeps the image alive
		// for the record. The returned offset is what Read takes to get the record back.
		Picture item;
		item.image = image;
		item.keepOutOfAtlas = keepOut;
		image->AddRef();
		return RenderStream.Append(rtPicture, item);
	}
	template <class Pass>
	std::vector<Pass*> Passes(BT::EPassKind kind) const
	{
		// Returns the passes of one kind in queue order; items that are not render passes are
		// passed over. The cast is unchecked, so Pass has to be the type that belongs to the kind,
		// or the base class.
		std::vector<Pass*> found;
		for (const BT::QueueItem& item : m_queue.m_items)
			if (const auto* pass = std::get_if<MOR::RCPtr<BT::TRenderPass>>(&item); pass && (*pass)->GetKind() == kind)
				found.push_back(static_cast<Pass*>(pass->get()));
		return found;
	}
	std::vector<BT::TMemCopyPass*> Copies() const { return Passes<BT::TMemCopyPass>(BT::PassKindMemCopy); }
	size_t Clears() const { return Passes<BT::TRenderPass>(BT::PassKindClear).size(); }

	// A BC7 DDS of side x side with levels levels; its resource id.
	MOR::HResourceID PutTexture(const std::string& path, uint32_t side, int8_t levels)
	{
		MOR::TImageHeader header;
		header.m_width = header.m_height = side;
		header.m_format = MOR::fmt_srgb_bc7;
		header.m_levels = levels;
		std::vector<std::string> pixels;
		std::vector<MOR::TImageLevel> entries;
		// A level under four texels still takes one block: for a side of 16 the levels are 4, 2,
		// 1, 1 and 1 blocks wide.
		for (int8_t i = 0; i < levels; ++i) {
			const uint32_t blocks = std::max<uint32_t>((side >> i) / 4, 1);
			pixels.emplace_back(size_t(blocks) * blocks * 16, '\x40');
		}
		// The pointers are taken in a second loop, after the last string is added. Growing the
		// vector moves the strings, and a short one may keep its bytes inside itself, so earlier
		// pointers could dangle.
		for (int8_t i = 0; i < levels; ++i)
			entries.push_back({reinterpret_cast<uint8_t*>(pixels[size_t(i)].data()),
							   std::max<uint32_t>((side >> i) / 4, 1) * 16});
		// The path needs a folder part, since everything before its last slash is created as the
		// folder.
		std::filesystem::create_directories(m_root.Path() + "/" + path.substr(0, path.rfind('/')));
		EXPECT_EQ(MOR::SaveImageDDS(path.c_str(), header, entries.data()), nullptr) << path;
		return m_manager->GetResourceID(path.c_str());
	}
	// Kept until the test's raster tasks have finished.
	MOR::RCPtr<UILTexture> Track(MOR::RCPtr<UILTexture> image)
	{
		// An image goes in once only. The list's own reference is the one that TearDown expects to
		// be left, and a second entry would keep the count at 2 for good.
		if (std::find(m_tracked.begin(), m_tracked.end(), image) == m_tracked.end())
			m_tracked.push_back(image);
		return image;
	}
	static int32_t UsedArea()
	{
		// Tests use the difference of two readings, because the white block already takes up some
		// of the area.
		int32_t used = 0, total = 0;
		EXPECT_TRUE(ReadAtlasArea(used, total));
		return used;
	}
	// Loads the resource on this thread and keeps it loaded.
	void Load(MOR::HResourceID id) { m_refs.push_back(MOR::TResourceReference<>::FromId(id)); }

	BT::D3D12SubmissionQueue m_queue;
	test::TempFolder m_root;
	std::unique_ptr<MOR::ResourceManager> m_manager;
	MOR::ResourceManager* m_previous = nullptr;
	BT::TTextureResourceLoader* m_previousLoader = nullptr;
	std::vector<MOR::TResourceReference<>> m_refs;
	std::vector<MOR::RCPtr<UILTexture>> m_tracked;
	int32_t m_marks[2] = {};
};

// --- The atlas --------------------------------------------------------------------------------

TEST_F(UILAtlasTest, EligibilityAndPlacementByLevel)
{
	MOR::RCPtr<BT::GFXResource> atlas = GetAtlasTexture();
	ASSERT_NE(atlas, nullptr);
	EXPECT_EQ(atlas->m_desc.m_format, MOR::fmt_srgb_bc7);
	EXPECT_EQ(atlas->m_desc.m_flags, 17u);

	// Too wide (the limits are half the 2048 x 1024 texture), not BC7, kept
	// out: drawn from their own texture over the whole image.
	const struct {
		MOR::RCPtr<UILTexture> image;
		bool eligible;
	} refused[] = {{Image(1100, 100), true}, {Image(64, 600), true}, {Image(16, 16, 1, MOR::fmt_unorm8_c4), true},
				   {Image(16, 16), false}};
	for (const auto& c : refused) {
		// A refused image still gets an entry of its own, so its index can be drawn from like any
		// other.
		const uint64_t index = AtlasAddEntry(c.image.get(), c.eligible);
		EXPECT_EQ(GetAtlasEntry(index)->eligible, 0) << c.image->m_width;
		const AtlasView view = AtlasLookup(m_queue, index, 0);
		EXPECT_EQ(view.texture, c.image->m_ownTexture);
		// Rectangles include their last texel, hence the sides less 1.
		EXPECT_EQ((Rect{view.rect[0], view.rect[1], view.rect[2], view.rect[3]}),
				  (Rect{0, 0, c.image->m_width - 1, c.image->m_height - 1}));
		EXPECT_EQ(view.imageSize[0], c.image->m_width);
	}
	EXPECT_TRUE(Copies().empty());

	// 3 x 3 takes a block and the gutter: 8 x 8 texels.
	const MOR::RCPtr<UILTexture> small = Image(3, 3);
	const uint64_t smallIndex = AtlasAddEntry(small.get(), true);
	// Adding an entry takes no room. The lookup is what places it, so the area is read in between.
	const int32_t usedBefore = UsedArea();
	const AtlasView placed = AtlasLookup(m_queue, smallIndex, 0);
	EXPECT_EQ(UsedArea() - usedBefore, 64);
	EXPECT_EQ(placed.texture, atlas);
	EXPECT_EQ(placed.rect[2] - placed.rect[0], 2);
	EXPECT_EQ(placed.rect[3] - placed.rect[1], 2);
	// BC7 can only be copied by whole blocks, so a placement starts at a multiple of 4.
	EXPECT_EQ(placed.rect[0] % 4, 0);
	EXPECT_EQ(placed.textureSize[0], 2048);
	ASSERT_EQ(Copies().size(), 1u);
	const BT::TMemCopyPass& copy = *Copies()[0];
	EXPECT_EQ(copy.m_destination.m_resource.get(), atlas.get());
	EXPECT_EQ(copy.m_source.m_resource, small->m_ownTexture);
	EXPECT_EQ((std::array<uint32_t, 4>{copy.m_destination.m_x, copy.m_destination.m_y, copy.m_width, copy.m_height}),
			  (std::array<uint32_t, 4>{uint32_t(placed.rect[0]), uint32_t(placed.rect[1]), 3, 3}))
		<< "one whole block, to the level's edge";

	// Level 3 of a two-level image places level 1 and reuses it.
	const MOR::RCPtr<UILTexture> twoLevels = Image(16, 16, 2);
	const uint64_t twoIndex = AtlasAddEntry(twoLevels.get(), true);
	// The level asked for is limited to the last one there is: 3 becomes 1, whose side is 16 >> 1
	// = 8, or 7 from first to last texel. The result is noted under both levels.
	const AtlasView level3 = AtlasLookup(m_queue, twoIndex, 3);
	const AtlasEntry& entry = *GetAtlasEntry(twoIndex);
	EXPECT_EQ(RectOf(entry.placements[3]), RectOf(entry.placements[1]));
	EXPECT_EQ(entry.placements[1][2] - entry.placements[1][0], 7);
	// Levels are placed one by one as they are drawn, so level 0 takes no room here.
	EXPECT_EQ(RectOf(entry.placements[0]), RectOf(kUnplaced));
	EXPECT_EQ(level3.rect[0], entry.placements[1][0]);
	// A level that is already placed is not copied again: there is one copy for the 3 x 3 image
	// and one for this level.
	AtlasLookup(m_queue, twoIndex, 1);
	ASSERT_EQ(Copies().size(), 2u);
	EXPECT_EQ(Copies()[1]->m_source.m_mip, 1u);

	// Level 2 of a placed 256 x 128 image: its 64 x 32 placement, the image's size.
	const MOR::RCPtr<UILTexture> wide = Image(256, 128, 9);
	const uint64_t wideIndex = AtlasAddEntry(wide.get(), true);
	const AtlasView level2 = AtlasLookup(m_queue, wideIndex, 2);
	EXPECT_EQ(level2.texture, atlas);
	// 256 >> 2 = 64 and 128 >> 2 = 32. The image size in the view stays that of level 0, so
	// callers can scale by it whichever level they got.
	EXPECT_EQ(level2.rect[2] - level2.rect[0] + 1, 64);
	EXPECT_EQ(level2.rect[3] - level2.rect[1] + 1, 32);
	EXPECT_EQ(level2.imageSize[0], 256);
	EXPECT_EQ(level2.imageSize[1], 128);
	EXPECT_EQ(AtlasPlacementCount(), 4); // the white block, 3 x 3, level 1, level 2
	EXPECT_FALSE(g_AtlasRebuildRequested.load());
}

TEST_F(UILAtlasTest, RegistrationAndRebuild)
{
	const MOR::RCPtr<UILTexture> shared = Image(32, 32), other = Image(8, 8);
	const int32_t first = AppendPicture(shared.get());
	const int32_t second = AppendPicture(shared.get());
	const int32_t third = AppendPicture(other.get());
	RenderStream.m_buildMark = 7;
	// The rebuild goes through the records of the stream, makes one entry per image and writes its
	// index back into each record. The two records of the shared image therefore get the same
	// index, and entry 0 is the white one.
	AtlasRebuild(m_queue, RenderStream);

	EXPECT_EQ(AtlasEntryCount(), 3u);
	EXPECT_EQ(RenderStream.Read<Picture>(first).atlasEntry, 1u);
	EXPECT_EQ(RenderStream.Read<Picture>(second).atlasEntry, 1u);
	EXPECT_EQ(RenderStream.Read<Picture>(third).atlasEntry, 2u);
	// Starts at a value that no mark has here, so a read that leaves it alone would show.
	int32_t mark = -1;
	ASSERT_TRUE(ReadAtlasMark(mark));
	EXPECT_EQ(mark, 7);

	// The white entry is the placeholder, placed, and its block went up at
	// the first rebuild (in SetUp, on the same queue's graph).
	const AtlasEntry& white = *GetAtlasEntry(0);
	EXPECT_NE(RectOf(white.placements[0]), RectOf(kUnplaced));
	ASSERT_NE(white.image->m_ownTexture, nullptr);
	EXPECT_EQ(white.image->m_width, 4);
	EXPECT_EQ(white.image->m_ownTexture->m_desc.m_format, MOR::fmt_srgb_bc7);

	// With the atlas switched off only the white entry is placed.
	EXPECT_FALSE(g_AtlasRebuildRequested.load());
	// Changing the variable only raises the request. The rebuild itself waits for the next
	// AtlasPrepareFrame, which also lowers the flag.
	UILEnableAtlas.Set(0);
	EXPECT_TRUE(g_AtlasRebuildRequested.load());
	AtlasPrepareFrame(m_queue);
	EXPECT_FALSE(g_AtlasRebuildRequested.load());
	// The records are read again because the rebuild has numbered the entries anew.
	for (const int32_t offset : {first, third}) {
		const Picture picture = RenderStream.Read<Picture>(offset);
		const AtlasView view = AtlasLookup(m_queue, picture.atlasEntry, 0);
		EXPECT_EQ(view.texture, picture.image->m_ownTexture);
	}
	EXPECT_EQ(AtlasLookup(m_queue, 0, 0).texture, GetAtlasTexture());
	// The variable and the flag are global and outlive the atlas of this test, so both are put
	// back.
	UILEnableAtlas.Set(1);
	g_AtlasRebuildRequested.store(false);
}

TEST_F(UILAtlasTest, TheWhiteBlockIsUploadedOnce)
{
	// The first rebuild of a new atlas makes the placeholder.
	FreeAtlas();
	CreateAtlas(m_queue);
	// The queue is emptied after the new atlas is made, so the uploads counted below come from the
	// two rebuilds alone.
	m_queue.m_items.clear();
	AtlasRebuild(m_queue, RenderStream);
	AtlasRebuild(m_queue, RenderStream);
	const auto uploads = Passes<BT::D3D12UploadPass>(BT::PassKindUpload);
	ASSERT_EQ(uploads.size(), 1u);
	ASSERT_NE(uploads[0]->m_staging, nullptr);
	const std::vector<uint8_t> bytes = platform::nullgpu::ResourceBytesOf(uploads[0]->m_staging->m_deviceData->m_resource);
	// The staging buffer may be larger than the block, so only its first 16 bytes are compared.
	ASSERT_GE(bytes.size(), 16u);
	const std::vector<uint8_t> white = {0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
										0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
	EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 16), white);
	EXPECT_EQ(uploads[0]->m_destination, GetAtlasEntry(0)->image->m_ownTexture);
}

TEST_F(UILAtlasTest, TheBudgetNoRoomAndStreamingTextures)
{
	// Registered bytes above the budget rebuild in the same frame step.
	const MOR::RCPtr<UILTexture> big = Image(8, 8), bigger = Image(8, 8);
	// The sizes are set by hand, so that 8 x 8 textures can fill the budget. An image of 8388608
	// bytes alone does not exceed it; with the one byte of extra and then bigger on top, it is
	// exceeded.
	big->m_byteSize = bigger->m_byteSize = 8388608;
	AppendPicture(big.get());
	AtlasPrepareFrame(m_queue);
	// A rebuild shows as a clear pass in the queue, so none means that the picture was only
	// registered.
	EXPECT_EQ(Clears(), 0u);
	EXPECT_EQ(AtlasEntryCount(), 2u);
	const MOR::RCPtr<UILTexture> extra = Image(4, 4);
	extra->m_byteSize = 1;
	AtlasAddEntry(extra.get(), true);
	// The old image leaves the stream but its entry stays in the atlas until a rebuild. That is
	// why the count afterwards proves that entries without a record are dropped.
	ClearStream(RenderStream);
	AppendPicture(bigger.get());
	RenderStream.m_buildMark = 3;
	AtlasPrepareFrame(m_queue);
	EXPECT_EQ(Clears(), 1u);
	EXPECT_EQ(AtlasEntryCount(), 2u) << "white and the stream's one image";
	int32_t mark = 0;
	ASSERT_TRUE(ReadAtlasMark(mark));
	EXPECT_EQ(mark, 3);

	// A streamed texture holds 7 of its 9 levels: not placed, and its use
	// asks the streamer for the full size.
	const MOR::HResourceID id = PutTexture("Textures/Streamed.dds", 256, 9);
	ASSERT_NE(id, 0u);
	// This image has no texture of its own and draws from the resource, whose upper levels are not
	// loaded yet.
	MOR::RCPtr<UILTexture> streamed(new UILTexture());
	streamed->m_resource = MOR::TResourceReference<>::FromId(id);
	BT::TTexture* texture = streamed->GetTextureResource();
	ASSERT_NE(texture, nullptr);
	ASSERT_LT(texture->GetResidentLevels(), texture->GetNumLevels());
	streamed->m_width = streamed->m_height = 256;
	const uint64_t index = AtlasAddEntry(streamed.get(), true);
	// Being eligible and being placed are separate: the entry qualifies by size and format but
	// waits until the level it needs is there.
	EXPECT_EQ(GetAtlasEntry(index)->eligible, 1);
	EXPECT_EQ(AtlasLookup(m_queue, index, 1).texture, texture->GetGPUTexture());
	// Level 1 is 256 >> 1 = 128 texels wide, and a chain from 128 down to 1 has eight levels.
	EXPECT_EQ(texture->m_neededLevels.load(), 8u) << "128 texels";
	EXPECT_EQ(RectOf(GetAtlasEntry(index)->placements[1]), RectOf(kUnplaced));

	// No room: the image's own texture, and a rebuild for the next frame.
	{
		// The size variables are read when the atlas is made, so they only need to hold for this
		// block. FreeAtlas comes first because the old atlas still has the full size.
		test::ScopedVar width(UILTextureWidth, int64_t(64)), height(UILTextureHeight, int64_t(64));
		FreeAtlas();
		CreateAtlas(m_queue);
	}
	AtlasRebuild(m_queue, RenderStream);
	g_AtlasRebuildRequested.store(false);
	// With the gutter each image takes 36 x 36 texels. Two of them need 72 in one direction and
	// the atlas has 64, so only the first fits. A side of 32 is exactly half the atlas and still
	// eligible.
	const MOR::RCPtr<UILTexture> a = Image(32, 32), b = Image(32, 32);
	EXPECT_EQ(AtlasLookup(m_queue, AtlasAddEntry(a.get(), true), 0).texture, GetAtlasTexture());
	EXPECT_EQ(AtlasLookup(m_queue, AtlasAddEntry(b.get(), true), 0).texture, b->m_ownTexture);
	// Running out of room does not stop the frame: the image is drawn from its own texture and the
	// request is left for the next frame.
	EXPECT_TRUE(g_AtlasRebuildRequested.load());
	g_AtlasRebuildRequested.store(false);
}

TEST_F(UILAtlasTest, OutsideItsLifetimeTheAtlasDoesNothing)
{
	FreeAtlas();
	const MOR::RCPtr<UILTexture> image = Image(8, 8);
	AppendPicture(image.get());
	// Without an atlas the index is 0, the one the white entry has otherwise. Looking it up gives
	// a view without a texture, so callers have to cope with null.
	EXPECT_EQ(AtlasAddEntry(image.get(), true), 0u);
	AtlasPrepareFrame(m_queue);
	AtlasRebuild(m_queue, RenderStream);
	EXPECT_EQ(AtlasLookup(m_queue, 0, 0).texture, nullptr);
	EXPECT_EQ(GetImageCacheUsage(), 0);
	int32_t mark = 0;
	EXPECT_FALSE(ReadAtlasMark(mark));
	// No call may add a pass either, although the render stream holds a picture.
	EXPECT_TRUE(m_queue.m_items.empty());
}

TEST_F(UILAtlasTest, UsageIsTheShareOfThePackerInUse)
{
	// The 2047 x 1023 packer area holds a 1028 x 516 reservation and the white 8 x 8.
	const MOR::RCPtr<UILTexture> image = Image(1024, 512);
	AtlasLookup(m_queue, AtlasAddEntry(image.get(), true), 0);
	// (1028 * 516 + 64) * 100 / (2047 * 1023) = 53051200 / 2094081, which is 25 after the division
	// drops the rest. Each side is 4 larger than the image for the gutter.
	EXPECT_EQ(GetImageCacheUsage(), int32_t((int64_t(1028) * 516 + 64) * 100 / (int64_t(2047) * 1023)));
}

// --- The image cache --------------------------------------------------------------------------

TEST_F(UILAtlasTest, ImageKeysAndRequests)
{
	// The resource id fills the low half and the margin starts at bit 32. The top bit marks an
	// image key.
	EXPECT_EQ(ImageTextureKey(0x1234, 8), 0x8000000800001234ull);
	EXPECT_EQ(ImageTextureKey(0x1234, 0), 0x8000000000001234ull);
	const MOR::HResourceID id = PutTexture("UI/Icon.dds", 16, 1);
	ASSERT_NE(id, 0u);
	// Loaded up front, so that the plain image below knows its size and is ready at once.
	Load(id);
	BuildStream.m_buildMark = 5;
	const MOR::RCPtr<UILTexture> plain = GetImageTexture(id, 0, 0);
	EXPECT_EQ(plain->m_width, 16);
	// 16 x 16 texels are 16 blocks of 16 bytes.
	EXPECT_EQ(plain->m_byteSize, 256);
	EXPECT_EQ(plain->m_lastUseMark, 5);
	EXPECT_TRUE(plain->IsReady());
	// A margin other than 0 asks for a distance field, which is made by a task, so the image is
	// tracked for TearDown.
	const MOR::RCPtr<UILTexture> field = Track(GetImageTexture(id, 8, MOR::fmt_srgb_bc7));
	EXPECT_NE(field, plain);
	// The first request decides: asking again with another format returns the image that is
	// already there.
	EXPECT_EQ(GetImageTexture(id, 8, MOR::fmt_unorm8_c4), field) << "the output format is not in the key";
	EXPECT_EQ(GetImageTexture(id, 0, 0), plain);
	// Sampled as data, the same resource is another image.
	const MOR::RCPtr<UILTexture> data = GetImageTexture(id, 0, 0, kUILSampleAsData);
	EXPECT_NE(data, plain);
	EXPECT_EQ(data->m_samplingFlags, kUILSampleAsData);
	EXPECT_EQ(plain->m_samplingFlags, 0u);
	EXPECT_EQ(GetImageTexture(id, 0, 0, kUILSampleAsData), data);

	// A referenced resource is keyed by its path.
	const MOR::RCPtr<UILTexture> referenced = GetResourceTexture(MOR::TResourceReference<>::FromId(id));
	// The same resource thus has two cache entries, one under its id and one under its path.
	EXPECT_NE(referenced, plain);
	EXPECT_EQ(GetResourceTexture(MOR::TResourceReference<>::FromId(id)), referenced);
	EXPECT_EQ(referenced->m_height, 16);

	// Text: the margin counts; for plain text kind, amount and point do not.
	const MOR::Point none{0, 0, MOR::nInvalidZ}, down{1, 1, MOR::nInvalidZ};
	// Each new text image may start a raster task, so all of them are tracked. The font id of -1
	// is enough to test the keys.
	const auto text = [&](int32_t kind, const MOR::Point& point, int32_t amount, int32_t margin) {
		return Track(GetTextTexture("abc", -1, kind, point, amount, margin));
	};
	EXPECT_NE(text(BT::kTextRasterPlain, none, 0, 2), text(BT::kTextRasterPlain, none, 0, 3));
	EXPECT_EQ(text(BT::kTextRasterPlain, none, 0, 2), text(BT::kTextRasterPlain, down, 7, 2));
	EXPECT_NE(text(BT::kTextRasterShadow, none, 7, 2), text(BT::kTextRasterShadow, down, 7, 2));
	// A null text adds nothing to the hash, which leaves the font id 1 and the margin 0 as eight
	// bytes. The shift clears the top bit, so a text key can never equal an image key, which has
	// it set.
	EXPECT_EQ(TextTextureKey(nullptr, 1, BT::kTextRasterPlain, none, 0, 0),
			  MOR::HashXXH64::Of(std::array<int32_t, 2>{1, 0}.data(), 8) >> 1);
	// Four images of the resource (plain, field, data and by path) and four texts (plain with
	// margins 2 and 3, and two shadows).
	EXPECT_EQ(ImageCacheSize(), 8u);
}

TEST_F(UILAtlasTest, EvictionFollowsTheAtlasMarkAndReloadDropsPlainImages)
{
	const MOR::HResourceID id = PutTexture("UI/Icon.dds", 16, 1);
	Load(id);
	// Both images are last used at mark 10. Asking for the field again at 12 moves only its own
	// mark.
	BuildStream.m_buildMark = 10;
	MOR::RCPtr<UILTexture> plain = GetImageTexture(id, 0, 0);
	const MOR::RCPtr<UILTexture> field = Track(GetImageTexture(id, 4, 0));
	BuildStream.m_buildMark = 12;
	GetImageTexture(id, 4, 0);

	const struct {
		int32_t atlasMark;
		size_t left;
	} steps[] = {{9, 2}, {10, 2}, {11, 1}, {12, 1}, {13, 0}};
	// An image goes once its last use is older than the atlas mark. At 10 the plain image stays,
	// since 10 is not below 10; at 11 it goes, while the field with its 12 stays up to 12.
	for (const auto& step : steps) {
		if (step.atlasMark == 13) {
			// Reloading drops the plain entry whose resource is loaded; the
			// field made from it stays.
			BuildStream.m_buildMark = 13;
			// Evicted earlier, the plain image is made anew here, which brings the cache back to
			// two entries.
			plain = GetImageTexture(id, 0, 0);
			EXPECT_EQ(ImageCacheSize(), 2u);
			ASSERT_TRUE(m_manager->ReloadResource(id, 0));
			EXPECT_EQ(ImageCacheSize(), 1u);
			// The old image is still held by the local, so its address cannot be used again and a
			// different pointer really means a new image.
			EXPECT_NE(GetImageTexture(id, 0, 0), plain);
			EXPECT_EQ(GetImageTexture(id, 4, 0), field);
			break;
		}
		RenderStream.m_buildMark = step.atlasMark;
		// The mark of the stream has no effect on eviction by itself. It reaches the cache through
		// the rebuild, which makes it the mark of the atlas.
		AtlasRebuild(m_queue, RenderStream);
		EvictImageCache();
		EXPECT_EQ(ImageCacheSize(), step.left) << step.atlasMark;
	}
}

class UILTextPictureTest : public UILAtlasTest {
protected:
	void SetUp() override
	{
		// The base class unmounts everything, so the fonts have to be mounted after it and before
		// the font startup.
		UILAtlasTest::SetUp();
		BT::ReleaseFontsForTests();
		ASSERT_EQ(FS::Mount("Fonts/", 0, "fonts", new FS::CWinFS(m_fonts.Path().c_str())), nullptr);
		for (const std::string& name : test::kDejaVuCore)
			std::filesystem::create_symlink(test::kDejaVuFolder + name, m_fonts / name);
		BT::RunFontStartup();
	}
	void TearDown() override
	{
		// The base class finishes the raster tasks, and these may still draw with the fonts. The
		// fonts are released only after that.
		UILAtlasTest::TearDown();
		BT::ReleaseFontsForTests();
	}
	test::TempFolder m_fonts;
};

TEST_F(UILTextPictureTest, ATextPictureArrivesThroughItsTaskAndOutlivesEviction)
{
	const int32_t font = BT::GetFontID("DejaVu Sans, 12");
	ASSERT_GE(font, 0);
	const MOR::Point measured = BT::MeasureTextPrefix("Hello", font, 0x7FFFFFFF);
	BuildStream.m_buildMark = 10;
	MOR::RCPtr<UILTexture> text = GetTextTexture("Hello", font, BT::kTextRasterPlain, {0, 0, MOR::nInvalidZ}, 0, 0);
	// The size is measured when the image is requested, so layout can use it long before the
	// pixels exist.
	EXPECT_EQ(text->m_width, measured.x);
	EXPECT_EQ(text->m_height, 17);
	// BC7 takes one byte per texel. The count uses the measured size and not the 20 rows that the
	// padded picture has.
	EXPECT_EQ(text->m_byteSize, measured.x * 17);
	EXPECT_EQ(text->GetGPUTexture(), nullptr);
	EXPECT_FALSE(text->IsReady());

	// Evicted while its task runs: the task keeps it.
	RenderStream.m_buildMark = 11;
	AtlasRebuild(m_queue, RenderStream);
	// The mark of 11 is past the last use at 10, so the cache drops its reference while the task
	// is still waiting.
	EvictImageCache();
	EXPECT_EQ(ImageCacheSize(), 0u);
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	// Tasks are run on this thread until one has queued its handover, with a limit in case none
	// does.
	while (!BT::ExecDelayedPending() && std::chrono::steady_clock::now() < deadline)
		MOR::RenderTasks.RunOne();
	ASSERT_TRUE(BT::ExecDelayedPending());
	EXPECT_EQ(text->GetGPUTexture(), nullptr) << "uploaded on the render thread only";
	// One reference is the local and the other belongs to the task's pending handover. The cache
	// no longer has one.
	EXPECT_EQ(text->RefCount(), 2);

	BT::FlushExecDelayed(&m_queue);
	const MOR::RCPtr<BT::GFXResource> gpu = text->GetGPUTexture();
	ASSERT_NE(gpu, nullptr);
	EXPECT_EQ(gpu->m_desc.m_format, MOR::fmt_srgb_bc7);
	EXPECT_EQ(text->RefCount(), 1) << "the task let go";
	EXPECT_EQ(Passes<BT::TRenderPass>(BT::PassKindUpload).size(), 1u);
	// Others, such as the queued upload, may hold the texture too, so the test compares with the
	// count before and not with a fixed number.
	const int32_t gpuRefs = gpu->RefCount();
	text = nullptr;
	EXPECT_EQ(gpu->RefCount(), gpuRefs - 1) << "freed with its last reference";
}

} // namespace

namespace {

// The atlas's GPU work on the null device: the clear, the white block's
// upload and copies by whole blocks land where the placements say.
TEST_F(UILAtlasTest, CopiesGoByBlocksIntoThePlacements)
{
	// SetUp threw away the passes of its rebuild. A fresh atlas puts the clear and the upload of
	// the white block into the queue again, and here they have to run.
	FreeAtlas();
	CreateAtlas(m_queue);
	AtlasRebuild(m_queue, RenderStream);
	const MOR::RCPtr<UILTexture> image = Image(3, 3);
	// The bytes only need to differ from the cleared atlas and from the white block; nothing
	// decodes them.
	const uint8_t block[16] = {0x40, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
	{
		MOR::RCPtr<BT::TUploadPass> upload(
			static_cast<BT::TUploadPass*>(m_device->m_graph->CreateUploadPass(BT::kQueueGraphics)));
		// The image is 3 x 3, but a BC7 upload takes the whole block of 4 x 4 texels, 16 bytes in
		// its one row.
		upload->UploadTexture(image->m_ownTexture.get(), 0, 0, 0, 4, 4, block, 16);
		// The upload is queued before the lookup below adds its copy. The other way round, the
		// copy would read the texture before it is filled.
		m_queue.AddPass(MOR::RCPtr<BT::TRenderPass>(upload.get()));
	}
	const AtlasView view = AtlasLookup(m_queue, AtlasAddEntry(image.get(), true), 0);
	const AtlasView white = AtlasLookup(m_queue, 0, 0);

	auto* graph = static_cast<BT::D3D12SubmissionGraph*>(m_device->m_graph.get());
	auto* queue = new BT::D3D12SubmissionQueue();
	queue->m_graph = graph;
	// The passes change over to a queue made for the graph, which runs them with its frame. The
	// moved-from list is cleared because a move only promises some valid state.
	queue->m_items = std::move(m_queue.m_items);
	m_queue.m_items.clear();
	graph->m_collecting.m_queues.push_back(queue);
	platform::nullgpu::SetCallLog(true);
	// Empties the log of earlier calls, so the count below covers only these frames.
	platform::nullgpu::TakeCallLog();
	for (int i = 0; i < 3; ++i)
		graph->FinishFrame();
	// The submitted work has to be finished before the log and the bytes of the atlas are read.
	graph->WaitForRun();
	size_t copies = 0;
	for (const std::string& line : platform::nullgpu::TakeCallLog())
		copies += line.rfind("CopyTextureRegion", 0) == 0;
	platform::nullgpu::SetCallLog(false);
	// At least the copies of the white block and of the image; uploads may go through the same
	// call, so the number is not exact.
	EXPECT_GE(copies, 2u);
	EXPECT_TRUE(platform::nullgpu::TakeValidationErrors().empty());

	// BC7 rows of 512 blocks: the block of each placement holds its source.
	const std::vector<uint8_t> bytes =
		platform::nullgpu::ResourceBytesOf(GetAtlasTexture()->m_deviceData->m_resource);
	// Finds a block from the texel position of its placement: at (8, 4) it is block 1 * 512 + 2 =
	// 514, at byte 8224.
	const auto blockAt = [&](const AtlasView& v) {
		const size_t at = (size_t(v.rect[1] / 4) * 512 + size_t(v.rect[0] / 4)) * 16;
		return std::vector<uint8_t>(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + 16));
	};
	// 512 x 256 blocks of 16 bytes make 2097152 bytes. The exact size shows that the rows have no
	// padding, which the offsets in blockAt rely on, so it is checked before the first use.
	ASSERT_EQ(bytes.size(), size_t(2048 / 4) * (1024 / 4) * 16);
	EXPECT_EQ(blockAt(view), std::vector<uint8_t>(std::begin(block), std::end(block)));
	EXPECT_EQ(blockAt(white)[0], 0xC0);
	EXPECT_EQ(blockAt(white)[15], 0xFF);
}

} // namespace
