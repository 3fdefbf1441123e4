// Texture resources on the null GPU: metadata from files and streams, the
// levels a load takes and where it reads them, the GPU texture it makes and
// the bytes its uploads and level copies leave there.
#include "BT/resources/reTexture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/images/crImageDDS.h"
#include "MOR/streams/crBlock.h"
#include "BT/resources/crResourceLua.h"
#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "testSupport.h"
#include "tests/BT/resources/resourceTestSupport.h"
#include "tests/BT/device/deviceTestSupport.h"
#include "tests/BT/device/passRoundTrip.h"
#include "tests/MOR/fs/fsTestSupport.h"
#include "tests/MOR/images/imageTestSupport.h"

namespace {

using BT::TTextureInfo;
using MOR::TTextureLoadParams;

// Each extent is rounded up to whole blocks, shifted by the skipped levels, raised to at least 1,
// and rounded up to blocks again. Depth is shifted for volumes, while a cubemap keeps its 6.
TEST(TextureLoadParams, ZeroExtentsComeFromTheMetadataAlignedToBlocks)
{
	const struct {
		uint32_t format;
		int16_t width, height, depth;
		uint8_t type, levels, skipped;
		int16_t wantWidth, wantHeight, wantDepth;
	} cases[] = {
		{MOR::fmt_unorm_bc1, 6, 6, 1, BT::TextureType2D, 3, 1, 4, 4, 1},      // 6 -> 8 -> 4
		{MOR::fmt_unorm_bc1, 2, 2, 1, BT::TextureType2D, 2, 1, 4, 4, 1},      // 2 -> 4 -> 2 -> 4
		{MOR::fmt_unorm8_c4, 1024, 512, 1, BT::TextureType2D, 11, 4, 64, 32, 1},
		{MOR::fmt_unorm8_c4, 4, 2, 1, BT::TextureType2D, 3, 2, 1, 1, 1},      // 0 and 1 become 1
		{MOR::fmt_unorm8_c4, 16, 16, 16, BT::TextureType3D, 5, 2, 4, 4, 4},   // volumes shift their depth
		{MOR::fmt_unorm8_c4, 16, 16, 6, BT::TextureTypeCubemap, 5, 2, 4, 4, 6},
	};
	for (const auto& c : cases) {
		TTextureInfo info;
		info.Width = c.width;
		info.Height = c.height;
		info.Depth = c.depth;
		info.Format = c.format;
		info.Type = c.type;
		info.NumLevels = c.levels;
		TTextureLoadParams params;
		params.m_srcLevel = c.skipped;
		BT::CompleteLoadParams(params, info);
		EXPECT_EQ(params.m_width, c.wantWidth) << c.width << " skip " << int(c.skipped);
		EXPECT_EQ(params.m_height, c.wantHeight) << c.height;
		EXPECT_EQ(params.m_depth, c.wantDepth) << c.depth;
		// Skipping does not reduce the level count: the first case skips 1 of 3 levels and still
		// gets 3.
		EXPECT_EQ(params.m_levels, c.levels);
	}
	TTextureInfo info;
	info.Width = info.Height = 64;
	info.NumLevels = 7;
	// Fields the caller has set are kept, so completion fills in zeros and does not replace a
	// width of 8 with the 64 of the metadata.
	TTextureLoadParams given;
	given.m_width = 8;
	given.m_levels = 2;
	BT::CompleteLoadParams(given, info);
	EXPECT_EQ(given.m_width, 8);
	EXPECT_EQ(given.m_levels, 2);
}

// Streamed are files directly in Textures or Textures/Particles, and files exactly one folder
// below Mod. Deeper folders do not count, the match is case-sensitive, and a backslash works as a
// separator.
TEST(TextureLoadParams, TheFolderDecidesWhatIsStreamed)
{
	const struct {
		const char* path;
		bool streamed;
	} cases[] = {
		{"Textures/Foo.dds", true},        {"Textures/Particles/Spark.dds", true},
		{"Mod/Pack/Foo.png", true},        {"Mod/Foo.png", false},
		{"Textures/Sub/Foo.dds", false},   {"UI/Foo.dds", false},
		{"Foo.dds", false},                {"Textures\\Foo.dds", true},
		{"textures/Foo.dds", false},       {"Textures/Particles/Sub/Foo.dds", false},
	};
	for (const auto& c : cases)
		EXPECT_EQ(BT::IsStreamedTexturePath(c.path), c.streamed) << c.path;
}

// --- Metadata records ------------------------------------------------------------------

std::string WriteRecord(BT::TTexture::TMetadata& record)
{
	// The inner scope releases the stream before the block's content is copied out.
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
	{
		MOR::RCPtr<MOR::PersistWriteStream> out;
		EXPECT_EQ(MOR::OpenPersistWrite(out, block, MOR::kRawStreamTag, 1, 64, 0), nullptr);
		EXPECT_EQ(record.Persist(*out), nullptr);
	}
	return test::Content(block.get());
}

// Returns the record's own error, or null. Failing to open the stream is reported as a test
// failure instead, so the two cannot be confused.
const char* ReadRecord(const std::string& bytes, BT::TTexture::TMetadata& record)
{
	MOR::RCPtr<MOR::CMemBlock> in = new MOR::CMemBlock;
	in->SetSize(bytes.size());
	in->Write(0, bytes.data(), bytes.size());
	MOR::RCPtr<MOR::PersistReadStream> stream;
	EXPECT_EQ(MOR::OpenPersistRead(stream, in, MOR::kRawStreamTag, 64, 0), nullptr);
	return record.Persist(*stream);
}

TEST(TextureMetadata, RecordsRoundTripAndTheTypeNameDecides)
{
	BT::TTexture::TMetadata written(MOR::rfPng);
	written.Width = 1024;
	written.Height = 512;
	written.Depth = 6;
	written.NumLevels = 11;
	written.Format = MOR::fmt_unorm_bc7;
	written.Type = BT::TextureTypeCubemap;
	const std::string bytes = WriteRecord(written);
	// The base part (4 + 4 + 3 + 8), sizes (7), format (4 + 4 + 13), type (1 + 4 + 18).
	ASSERT_EQ(bytes.size(), 19u + 7u + 21u + 23u);
	// The type's name closes the record, which lets the cases below swap the type part without
	// touching anything before it.
	EXPECT_EQ(bytes.substr(bytes.size() - 18), "TextureTypeCubemap");

	// Starts from a default record, so the values checked here have to come from the bytes.
	BT::TTexture::TMetadata read;
	ASSERT_EQ(ReadRecord(bytes, read), nullptr);
	EXPECT_EQ(read.m_format, MOR::rfPng);
	EXPECT_EQ(read.Width, 1024);
	EXPECT_EQ(read.Height, 512);
	EXPECT_EQ(read.Depth, 6);
	EXPECT_EQ(read.NumLevels, 11);
	EXPECT_EQ(read.Format, uint32_t(MOR::fmt_unorm_bc7));
	EXPECT_EQ(read.Type, BT::TextureTypeCubemap);

	// A stored value whose name differs takes the type of the name; a name
	// no type has gives 255, which is written under its own name.
	const size_t typeAt = bytes.size() - 23;
	// In the first two cases the number disagrees with the name and the name wins: 3 with
	// "TextureType2D" reads as a 2D texture.
	const struct {
		uint8_t value;
		std::string name;
		uint8_t type;
	} cases[] = {
		{3, "TextureType2D", BT::TextureType2D},
		{9, "TextureType3D", BT::TextureType3D},
		{1, "TextureTypeSphere", BT::TextureTypeUnknown},
		{255, "TextureTypeUnknown", BT::TextureTypeUnknown},
	};
	for (const auto& c : cases) {
		std::string changed = bytes.substr(0, typeAt);
		// Rebuilds the type part as it is stored: one byte of value, four bytes of name length,
		// then the name without a terminator.
		changed += char(c.value);
		const uint32_t length = uint32_t(c.name.size());
		changed.append(reinterpret_cast<const char*>(&length), 4);
		changed += c.name;
		BT::TTexture::TMetadata record;
		ASSERT_EQ(ReadRecord(changed, record), nullptr) << c.name;
		EXPECT_EQ(record.Type, c.type) << c.name;
	}
	BT::TTexture::TMetadata unknown;
	unknown.Type = BT::TextureTypeUnknown;
	EXPECT_NE(WriteRecord(unknown).find("TextureTypeUnknown"), std::string::npos);

	// Sizes the loader cannot use are refused; a short record is an error.
	std::string tooManyLevels = bytes;
	// The sizes start at byte 19 as three 16-bit extents followed by the level count, which puts
	// the count at offset 6. A count of 16 is refused.
	tooManyLevels[19 + 6] = 16;
	std::string negative = bytes;
	// Byte 1 of the sizes is the high byte of the width. Setting it to 0x80 turns 1024 into
	// -32768.
	negative[19 + 1] = char(0x80);
	// The third input is the valid record without its last byte, so the type's name ends early.
	for (const std::string& bad : {tooManyLevels, negative, bytes.substr(0, bytes.size() - 1)}) {
		BT::TTexture::TMetadata record;
		EXPECT_NE(ReadRecord(bad, record), nullptr);
	}
}

// --- Loads on the null GPU ---------------------------------------------------------------

// A folder file system that records the paths it opens.
struct OpenRecordingFS : FS::CWinFS {
	using CWinFS::CWinFS;
	// The path is noted before the open is tried, so a file that turns out to be missing is listed
	// too. Tests rely on this to see a failed attempt at a fallback.
	const char* Open(MOR::RCPtr<MOR::IBlock>& out, const char* path, uint32_t flags) override
	{
		{
			// Released before the real open, so the lock covers the list alone and opens on
			// several threads do not wait for each other's file access.
			std::lock_guard lock(m_lock);
			m_opened.emplace_back(path);
		}
		return CWinFS::Open(out, path, flags);
	}
	// Empties the list as it returns it, so each call reports the opens since the previous one.
	std::vector<std::string> Take()
	{
		std::lock_guard lock(m_lock);
		return std::exchange(m_opened, {});
	}
	std::mutex m_lock;
	std::vector<std::string> m_opened;
};

// The bytes of a square fmt_unorm8_c4 texture's levels: level i is filled
// with a pattern of its own.
std::vector<std::string> SquareLevels(uint32_t side, int32_t levels, uint8_t seed)
{
	std::vector<std::string> out;
	for (int32_t i = 0; i < levels; ++i) {
		// Sides halve and stop at 1: a side of 16 gives 16, 8, 4, 2, 1, and with four bytes a
		// texel the levels take 1024, 256, 64, 16 and 4 bytes.
		const uint32_t s = std::max<uint32_t>(side >> i, 1);
		std::string bytes(size_t(s) * s * 4, '\0');
		// The sum wraps at 256. With seed 1, byte 2 of level 1 is 1 + 31 + 14 = 46. Different
		// seeds let a test tell which file the pixels came from.
		for (size_t b = 0; b < bytes.size(); ++b)
			bytes[b] = char(uint8_t(seed + i * 31 + b * 7));
		out.push_back(std::move(bytes));
	}
	return out;
}

// Gives each test a null device, a temporary folder mounted as the file system, and a resource
// manager of its own. The global manager and loader pointers are swapped during setup and put back
// in teardown, so the order of steps in both matters.
class TextureLoadTest : public test::DeviceTest {
protected:
	void SetUp() override
	{
		DeviceTest::SetUp();
		ASSERT_NE(MakeDevice(), nullptr);
		// Clears earlier mounts so that paths resolve in the temporary folder and every open
		// passes through the recorder.
		FS::UnmountAll();
		m_fs = new OpenRecordingFS(m_root.Path().c_str());
		ASSERT_EQ(FS::Mount("", FS::mfWrite, "textures", m_fs.get()), nullptr);
		// Saved before the manager is built, because the same global is read again afterwards to
		// get the loader used by this test.
		m_previousLoader = BT::g_TextureResourceLoader.load();
		m_manager = std::make_unique<MOR::ResourceManager>();
		m_previous = MOR::g_ResourceManager.exchange(m_manager.get());
		m_loader = BT::g_TextureResourceLoader.load();
		ASSERT_NE(m_loader, nullptr);
	}
	void TearDown() override
	{
		// The references go first, while their manager is still alive and installed as the global
		// one. The loader then gets one more frame before the manager is taken down.
		m_refs.clear();
		m_loader->OnFrame();
		// The global must stop pointing at this manager before the manager is destroyed.
		MOR::g_ResourceManager.store(m_previous);
		m_manager.reset();
		BT::g_TextureResourceLoader.store(m_previousLoader);
		FS::UnmountAll();
		DeviceTest::TearDown();
	}

	BT::D3D12SubmissionGraph* Graph() { return static_cast<BT::D3D12SubmissionGraph*>(m_device->m_graph.get()); }

	// Writes a square RGBA8 DDS file through the mounted file system. The path needs a folder
	// part: without a slash rfind returns npos, and a folder with the file's own name would be
	// created. The level strings must hold rows without padding, as each pitch is given as side *
	// 4.
	void PutSquareDDS(const std::string& path, const std::vector<std::string>& levels, uint32_t side)
	{
		MOR::TImageHeader header;
		header.m_width = header.m_height = side;
		header.m_format = MOR::fmt_unorm8_c4;
		header.m_levels = int8_t(levels.size());
		std::vector<MOR::TImageLevel> entries;
		for (size_t i = 0; i < levels.size(); ++i)
			entries.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(levels[i].data())),
							   std::max<uint32_t>(side >> i, 1) * 4});
		// The folders are made directly on disk below the temporary root, whereas the save takes
		// the path relative to the mount.
		std::filesystem::create_directories(m_root.Path() + "/" + path.substr(0, path.rfind('/')));
		ASSERT_EQ(MOR::SaveImageDDS(path.c_str(), header, entries.data()), nullptr) << path;
	}

	// Loads the texture of a path on this thread; null when it failed.
	BT::TTexture* Load(const char* path)
	{
		// The reference is kept in m_refs, so the returned pointer stays usable until teardown.
		// Tests also find their textures there in load order.
		const MOR::HResourceID id = m_manager->GetResourceID(path);
		m_refs.push_back(MOR::TResourceReference<>::FromId(id));
		return static_cast<BT::TTexture*>(m_refs.back().Get());
	}

	// Runs the uploads and copies queued so far, then reads back every level
	// of the texture's current GPU texture (rows without padding).
	std::vector<std::string> ReadBack(BT::TTexture& texture)
	{
		return ReadBack(texture.GetGPUTexture(), texture.GetResidentLevels());
	}
	std::vector<std::string> ReadBack(const MOR::RCPtr<BT::GFXResource>& gpu, uint32_t levels)
	{
		// Lets the loader hand over its queued uploads and copies first; without this the download
		// could read levels that have not been filled.
		m_loader->OnFrame();
		// The download pass points at this local listener, so the function waits for the result
		// before it returns.
		test::ReadBackRows result;
		MOR::RCPtr<BT::TDownloadPass> download =
			static_cast<BT::TDownloadPass*>(Graph()->CreateDownloadPass(BT::kQueueGraphics));
		download->m_listener = &result;
		// One region per mip in ascending order, so the index of a result is also its level.
		for (uint32_t i = 0; i < levels; ++i) {
			BT::TDownloadRegion region;
			region.m_resource = gpu;
			region.m_mip = i;
			download->AddRegion(region);
		}
		BT::D3D12SubmissionQueue queue;
		queue.m_graph = Graph();
		queue.AddPass(MOR::RCPtr<BT::TRenderPass>(download.get()));
		// Drops the local reference before the frames run, leaving the queued items to hold the
		// pass.
		download.reset();
		std::future<void> done = result.m_done.get_future();
		test::RunGraphFrames(Graph(), queue.m_items);
		// The time limit turns a download that never finishes into a failure rather than a hanging
		// test.
		EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
		std::vector<std::string> out;
		for (uint32_t i = 0; i < levels; ++i)
			out.push_back(result.m_bytes[i]);
		return out;
	}

	// Declared first and therefore destroyed last, so the folder outlives the file system that is
	// rooted in it.
	test::TempFolder m_root;
	MOR::RCPtr<OpenRecordingFS> m_fs;
	std::unique_ptr<MOR::ResourceManager> m_manager;
	MOR::ResourceManager* m_previous = nullptr;
	BT::TTextureResourceLoader* m_loader = nullptr;
	BT::TTextureResourceLoader* m_previousLoader = nullptr;
	std::vector<MOR::TResourceReference<>> m_refs;
};

// A streamed path tries its file below Fallbacks first and uses the full file when there is none.
// Textures outside the streamed folders go straight to their own file and are not registered for
// streaming.
TEST_F(TextureLoadTest, StreamedTexturesLoadTheirFallbackLevelsFirst)
{
	PutSquareDDS("Textures/Big.dds", SquareLevels(1024, 11, 1), 1024);
	// Side 64 is level 4 of the 1024 texture, so these 7 levels stand for its smallest 7 of 11.
	// The other seed makes their pixels differ from those of the full file.
	PutSquareDDS("Fallbacks/Textures/Big.dds", SquareLevels(64, 7, 2), 64);
	PutSquareDDS("Textures/Small.dds", SquareLevels(16, 5, 3), 16);
	PutSquareDDS("Textures/Sub/Deep.dds", SquareLevels(256, 9, 4), 256);
	const struct {
		const char* path;
		uint8_t resident;
		bool registered;
		std::vector<std::string> opened;
	} cases[] = {
		{"Textures/Big.dds", 7, true, {"Fallbacks/Textures/Big.dds"}},
		{"Textures/Small.dds", 5, true, {"Fallbacks/Textures/Small.dds", "Textures/Small.dds"}},
		{"Textures/Sub/Deep.dds", 9, false, {"Textures/Sub/Deep.dds"}},
	};
	for (const auto& c : cases) {
		ASSERT_NE(m_manager->GetResourceID(c.path), 0u);
		// Without this the list checked below would begin with the open made for the metadata.
		m_fs->Take(); // the header read
		BT::TTexture* texture = Load(c.path);
		ASSERT_NE(texture, nullptr) << c.path;
		EXPECT_EQ(m_fs->Take(), c.opened) << c.path;
		EXPECT_EQ(texture->GetResidentLevels(), c.resident) << c.path;
		EXPECT_EQ(texture->m_levelsAtLoad, c.resident) << c.path;
		EXPECT_EQ(texture->GetNumLevels(), texture->GetInfo().NumLevels);
		EXPECT_EQ(texture->IsRegistered(), c.registered) << c.path;
	}
	// The fallback's pixels are what the GPU holds.
	const std::vector<std::string> fallback = SquareLevels(64, 7, 2);
	// The first reference belongs to Textures/Big.dds, the one case here that has a fallback file.
	EXPECT_EQ(ReadBack(*static_cast<BT::TTexture*>(m_refs[0].Get())), fallback);

	// With 11 levels the fallback serves a load whose top level is at most
	// the fallback size (4 levels skipped), and no larger one.
	BT::TTexture* big = static_cast<BT::TTexture*>(m_refs[0].Get());
	// Eight levels start at side 128, larger than the fallback's 64, so the full file is opened.
	// Seven start at exactly 64 and come from the fallback again.
	for (const auto& [levels, opened] : {std::pair{8, std::vector<std::string>{"Textures/Big.dds"}},
										 std::pair{7, std::vector<std::string>{"Fallbacks/Textures/Big.dds"}}}) {
		ASSERT_EQ(BT::TTexture::LoadLevels(*big, big->GetEntry(), levels), nullptr);
		EXPECT_EQ(m_fs->Take(), opened) << levels;
		EXPECT_EQ(big->GetResidentLevels(), levels);
	}
}

TEST_F(TextureLoadTest, ThreeChannelFilesBecomePaddedGPUTextures)
{
	const uint8_t rgb[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
	m_root.Put("UI/Rgb.png", test::EncodeImage(test::ImageKind::Png, 4, 2, 3, rgb));
	BT::TTexture* texture = Load("UI/Rgb.png");
	ASSERT_NE(texture, nullptr);
	// The info keeps the file's three-channel format while the GPU texture has four, so code that
	// sizes GPU data must use the format of the latter.
	EXPECT_EQ(texture->GetInfo().Format, uint32_t(MOR::fmt_unorm8_c3));
	EXPECT_EQ(texture->GetGPUTexture()->m_desc.m_format, MOR::fmt_unorm8_c4);
	std::string rgba;
	// Each texel gains an opaque fourth byte: 1, 2, 3 becomes 1, 2, 3, 255.
	for (size_t i = 0; i < sizeof rgb; i += 3)
		rgba += std::string(reinterpret_cast<const char*>(rgb + i), 3) + '\xff';
	EXPECT_EQ(ReadBack(*texture), std::vector<std::string>{rgba});
}

TEST_F(TextureLoadTest, DroppingLevelsCopiesTheSmallestOnesExactly)
{
	const std::vector<std::string> levels = SquareLevels(16, 5, 9);
	PutSquareDDS("UI/Mips.dds", levels, 16);
	BT::TTexture* texture = Load("UI/Mips.dds");
	ASSERT_NE(texture, nullptr);
	// Besides checking the load, this runs the pending upload, so the copy made below starts from
	// filled levels.
	EXPECT_EQ(ReadBack(*texture), levels);
	// Keeping 3 of 5 levels drops sides 16 and 8. The new top level is 4 texels wide and equals
	// level 2 of the file.
	texture->ApplyLevels(3);
	EXPECT_EQ(texture->GetResidentLevels(), 3);
	EXPECT_EQ(texture->GetGPUTexture()->m_desc.m_extent[0], 4u);
	EXPECT_EQ(ReadBack(*texture), std::vector<std::string>(levels.begin() + 2, levels.end()));
}

TEST_F(TextureLoadTest, DataRequestsUploadARegionIntoTheCallersTexture)
{
	const std::vector<std::string> levels = SquareLevels(16, 5, 5);
	PutSquareDDS("UI/Mips.dds", levels, 16);
	// Fetches the entry without loading the texture, since the request below works from the entry
	// and a texture owned by the caller.
	MOR::ResourceEntry* entry = m_manager->GetEntry(m_manager->GetResourceID("UI/Mips.dds"), false);
	ASSERT_NE(entry, nullptr);
	TTextureInfo info;
	ASSERT_TRUE(BT::ReadTextureInfo(*entry, info));
	TTextureLoadParams params;
	// Skipping two levels of a side of 16 makes a target with sides 4, 2 and 1.
	params.m_srcLevel = 2;
	params.m_levels = 3;
	BT::CompleteLoadParams(params, info);
	const MOR::RCPtr<BT::GFXResource> target = BT::CreateTextureForParams(info, params);
	ASSERT_NE(target, nullptr);

	TTextureLoadParams region;
	region.m_srcLevel = 2;
	region.m_levels = 2; // 4 x 4 and 2 x 2: 64 + 16 bytes
	MOR::RCPtr<MOR::IResourceManagerRequest> request =
		BT::TTextureResourceLoader::CreateTextureDataRequest(*entry, target, region);
	EXPECT_EQ(request->m_memoryEstimate, 80);
	// The request declines to be cancelled, and the execution that follows must still succeed.
	EXPECT_FALSE(request->TryCancel());
	ASSERT_EQ(request->Execute(), nullptr);
	// The region covers two of the target's three levels, so the third is never uploaded and is
	// left out of the comparison.
	const std::vector<std::string> read = ReadBack(target, 2);
	EXPECT_EQ(read, std::vector<std::string>(levels.begin() + 2, levels.begin() + 4));
}

TEST_F(TextureLoadTest, TexturesWithoutAGPUKindFailTheirLoad)
{
	PutSquareDDS("UI/Odd.dds", SquareLevels(4, 1, 0), 4);
	const MOR::HResourceID id = m_manager->GetResourceID("UI/Odd.dds");
	MOR::ResourceEntry* entry = m_manager->GetEntry(id, false);
	ASSERT_NE(entry, nullptr);
	// The file itself is a valid 2D image. Only the replaced metadata names a type without a GPU
	// counterpart, so that type is what the load has to refuse.
	for (const uint8_t type : {uint8_t(BT::TextureType1D), uint8_t(BT::TextureTypeUnknown)}) {
		auto metadata = std::make_unique<BT::TTexture::TMetadata>(MOR::rfDds);
		metadata->Width = metadata->Height = 4;
		metadata->Depth = metadata->NumLevels = 1;
		metadata->Format = MOR::fmt_unorm8_c4;
		metadata->Type = type;
		m_manager->ReplaceMetadata(*entry, std::move(metadata));
		EXPECT_STREQ(m_manager->LoadNow(*entry, true), BT::kUnsupportedTextureType);
	}
}

TEST_F(TextureLoadTest, MetadataComesFromHeadersAndFromLoadedTextures)
{
	PutSquareDDS("UI/Mips.dds", SquareLevels(16, 5, 0), 16);
	// A width of 32768 is one more than a signed 16-bit extent can hold.
	m_root.Put("UI/Wide.png", test::EncodeImage(test::ImageKind::Png, 32768, 1, 1, std::string(32768, '\0').data()));
	std::unique_ptr<MOR::IResourceMetadata> out;
	m_loader->CreateMetadata(out, "UI/Mips.dds", MOR::rfDds);
	ASSERT_NE(out, nullptr);
	const auto& header = static_cast<const BT::TTexture::TMetadata&>(*out);
	EXPECT_EQ(header.Width, 16);
	EXPECT_EQ(header.NumLevels, 5);
	EXPECT_EQ(header.Type, BT::TextureType2D);
	EXPECT_EQ(header.GetTypeId(), MOR::StrID("TextureResource"));
	// Extents beyond the record's i16 and missing files give no metadata.
	for (const char* path : {"UI/Wide.png", "UI/Missing.dds"}) {
		// The pointer still holds the metadata of the previous call on the first pass, so a null
		// result shows that a failed call clears it. The header reference above is no longer valid
		// from here on.
		m_loader->CreateMetadata(out, path, MOR::rfPng);
		EXPECT_EQ(out, nullptr) << path;
	}

	BT::TTexture* texture = Load("UI/Mips.dds");
	ASSERT_NE(texture, nullptr);
	// This time the sizes come from the loaded texture object and not from the file's header.
	m_loader->CreateEmptyMetadata(out, texture, MOR::rfDds);
	ASSERT_NE(out, nullptr);
	const auto& loaded = static_cast<const BT::TTexture::TMetadata&>(*out);
	EXPECT_EQ(loaded.Width, 16);
	EXPECT_EQ(loaded.Height, 16);
	EXPECT_EQ(loaded.Depth, 1);
	EXPECT_EQ(loaded.NumLevels, 5);
	EXPECT_EQ(loaded.Type, BT::TextureType2D);
	m_loader->CreateEmptyMetadata(out, nullptr, MOR::rfDds);
	EXPECT_EQ(out, nullptr);
	// Saving is refused with this text, and callers see it as an ordinary error string.
	EXPECT_STREQ(m_loader->Save(texture->GetEntry(), MOR::rfDds), "Not Implemented");
}

// --- Script functions ------------------------------------------------------------------

TEST(DataFormatScript, ConstantsNamesAndVariants)
{
	lua_State* L = test::MainLuaState();
	VEX::RegisterLuaModules(L);
	// Starts capturing before the script runs, because the wrong calls in it are expected to leave
	// reports in the log.
	test::LogCapture log;
	// A format without a counterpart is returned unchanged, as is a number that is no format at
	// all, such as 1000. A wrong argument type or count gives nil and a report, while a number
	// without a name, such as 79, gives nil.
	EXPECT_EQ(test::RunIn(L, R"(
		check(const.fmt_invalid == 0 and const.fmt_unorm_bc7 == 70 and const.fmt_float_bc6u == 78)
		check(GetDataFormatName(70) == "fmt_unorm_bc7" and GetDataFormatName(0) == "fmt_invalid")
		check(GetDataFormatName(79) == nil and GetDataFormatName(-1) == nil)
		check(GetLinearDataFormat(GetSRGBDataFormat(const.fmt_uint8_c4)) == const.fmt_unorm8_c4)
		check(GetSRGBDataFormat(const.fmt_unorm_bc1) == const.fmt_srgb_bc1)
		check(GetSRGBDataFormat(const.fmt_srgb_bc7) == const.fmt_srgb_bc7)
		check(GetSRGBDataFormat(const.fmt_unorm8_c3) == const.fmt_unorm8_c3)
		check(GetLinearDataFormat(const.fmt_srgb8_bgr) == const.fmt_srgb8_bgr)
		check(GetLinearDataFormat(const.fmt_srgb8_bgra) == const.fmt_unorm8_bgra)
		check(GetLinearDataFormat(1000) == 1000)
		check(GetLinearDataFormat("x") == nil and GetSRGBDataFormat() == nil and GetDataFormatName(1, 2) == nil)
	)"),
			  "");
	const std::string lines = log.Take();
	for (const char* report : {"BT::l_GetLinearDataFormat: Expected number",
							   "BT::l_GetSRGBDataFormat: Invalid Number of Arguments",
							   "BT::l_GetDataFormatName: Invalid Number of Arguments"})
		EXPECT_NE(lines.find(report), std::string::npos) << report;
}

// Supplies a resource type other than texture, so the metadata functions have something to reject.
// Its Load returns an error because the mesh is never meant to be loaded.
struct MeshKind : test::FakeLoaderBase {
	MOR::StrID GetTypeId() const override { return MOR::StrID("MeshResource"); }
	const char* Load(std::unique_ptr<MOR::IResource>&, MOR::ResourceEntry&) override { return "unused"; }
};

TEST_F(TextureLoadTest, ScriptsReadTextureHandlesAndMetadata)
{
	lua_State* L = test::MainLuaState();
	VEX::RegisterLuaModules(L);
	PutSquareDDS("UI/Mips.dds", SquareLevels(16, 5, 0), 16);
	PutSquareDDS("UI/Later.dds", SquareLevels(8, 4, 0), 8);
	BT::TTexture* texture = Load("UI/Mips.dds");
	ASSERT_NE(texture, nullptr);
	const MOR::HResourceID later = m_manager->GetResourceID("UI/Later.dds");
	MeshKind meshes;
	// No such file is put in the folder. The id is made from the name directly, and the true
	// passed to GetEntry asks for an entry to be created.
	const MOR::HResourceID mesh = MOR::StrID("reTextureTest/Crate.qdm").m_id;
	m_manager->GetEntry(mesh, true)->m_metadata = new test::FakeMetadata(&meshes, MOR::rfQdm);

	MOR::TResourceReference<> loaded = m_refs.back();
	// Refers to an entry whose texture has not been loaded, so its handle has metadata behind it
	// but no texture object.
	MOR::TResourceReference<> unloaded = MOR::TResourceReference<>::FromEntry(m_manager->GetEntry(later, false));
	ASSERT_TRUE(BT::PushResourceHandle(L, loaded));
	lua_setglobal(L, "loaded");
	ASSERT_TRUE(BT::PushResourceHandle(L, unloaded));
	lua_setglobal(L, "unloaded");
	// Taken once both the local reference and the script's handle exist, so collecting the handle
	// has to lower it by exactly one.
	const int32_t countBefore = m_manager->GetEntry(later, false)->m_refCount;
	for (const auto& [name, id] : {std::pair{"texture_id", texture->GetEntry().m_id}, std::pair{"later_id", later},
								   std::pair{"mesh_id", mesh}}) {
		lua_pushinteger(L, lua_Integer(id));
		lua_setglobal(L, name);
	}

	test::LogCapture log;
	// The two groups of functions fail differently. A handle method without a usable texture
	// returns 0, whereas a metadata size function returns no values, which is why select counts
	// its results. Clearing unloaded before the collections makes its handle garbage, so the
	// reference it holds is released.
	EXPECT_EQ(test::RunIn(L, R"(
		local RM = ResourceManager
		check(loaded:GetWidth() == 16 and loaded:GetHeight() == 16 and loaded:GetNumMips() == 5)
		check(loaded:GetResidentMips() == 5 and loaded:GetDataFormat() == const.fmt_unorm8_c4)
		check(loaded:GetID() == texture_id, "the base handle methods")
		check(unloaded:GetWidth() == 0 and unloaded:GetNumMips() == 0)
		check(loaded.GetWidth(loaded, 1) == 0 and loaded.GetWidth({}) == 0)

		local m = RM.GetMetadata(later_id)
		check(m.Width == 8 and m.Height == 8 and m.Depth == 1 and m.NumLevels == 4, "the metadata table")
		check(m.Format == const.fmt_unorm8_c4 and m.ResourceFormat == "dds", "the metadata's format")
		local w, h = RM.GetMetadataTextureSizeXY(later_id)
		check(w == 8 and h == 8, "metadata without a load")
		check(select("#", RM.GetMetadataTextureSizeXYZ(texture_id)) == 3 and RM.GetMetadataTextureSizeZ(texture_id) == 1)
		check(RM.GetMetadataTextureSizeX(texture_id) == 16 and RM.GetMetadataTextureSizeY(later_id) == 8)
		check(select("#", RM.GetMetadataTextureSizeXY(mesh_id)) == 0)
		check(select("#", RM.GetMetadataTextureSizeXY(12345)) == 0)
		check(select("#", RM.GetMetadataTextureSizeXY()) == 0 and select("#", RM.GetMetadataTextureSizeX("a")) == 0)

		unloaded = nil
		collectgarbage()
		collectgarbage()
	)"),
			  "");
	const std::string lines = log.Take();
	for (const char* report : {"VEX::l_TextureResourceGetter: handle->Reference != nullptr",
							   "VEX::l_TextureResourceGetter: Invalid Number of Arguments",
							   "VEX::l_TextureResourceGetter: Resource expected", "] Invalid metadata resource type!",
							   "] Invalid Number of Arguments", "] Expected number"})
		EXPECT_NE(lines.find(report), std::string::npos) << report << "\n" << lines;
	// An id without an entry is an ordinary answer and leaves no report, unlike an entry of the
	// wrong type.
	EXPECT_EQ(lines.find("12345"), std::string::npos);
	// The collected handle gave its reference back.
	EXPECT_EQ(m_manager->GetEntry(later, false)->m_refCount, countBefore - 1);
	// The Lua state is shared with other tests, so the globals are removed. The collection
	// afterwards lets the remaining handle go while the manager it refers to still exists;
	// teardown destroys that manager.
	for (const char* name : {"loaded", "texture_id", "later_id", "mesh_id"}) {
		lua_pushnil(L);
		lua_setglobal(L, name);
	}
	lua_gc(L, LUA_GCCOLLECT, 0);
}

} // namespace
