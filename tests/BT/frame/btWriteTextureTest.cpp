// The texture write-back's listener on read-back bytes made by the test: the
// extension chooses the writer, paths stay inside the mounts, and every
// listener frees itself.
#include "BT/frame/btWriteTexture.h"

#include "BT/device/reRenderDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "tests/scratchFolder.h"
#include "testSupport.h"

namespace {

// A download pass whose region maps onto bytes the test made.
class FakeWriteTextureDownload : public BT::TDownloadPass {
public:
	FakeWriteTextureDownload() : TDownloadPass(BT::kQueueGraphics, nullptr) {}
	HRESULT MapRegion(const BT::TDownloadRegion*, uint32_t* rowPitch, uint32_t* slicePitch,
					  const void** pointer) override
	{
		++m_maps;
		*rowPitch = m_rowPitch;
		*slicePitch = m_slicePitch;
		*pointer = m_bytes.data();
		return S_OK;
	}
	void UnmapRegion(const BT::TDownloadRegion*) override { ++m_unmaps; }

	std::vector<uint8_t> m_bytes;
	uint32_t m_rowPitch = 0, m_slicePitch = 0;
	int m_maps = 0, m_unmaps = 0;
};

class WriteTextureTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		FS::UnmountAll();
		ASSERT_EQ(FS::Mount("", FS::mfWrite, "test", new FS::CWinFS(), m_folder.Path().c_str()), nullptr);
	}
	void TearDown() override { FS::UnmountAll(); }

	// Runs a listener over a width x height x slices texture of the format
	// (4 bytes a texel, each the low byte of its index).
	void Write(const std::string& path, MOR::EDataFormat format, uint32_t width, uint32_t height, uint32_t slices,
			   MOR::EDataFormat target = MOR::fmt_invalid)
	{
		m_pass.m_rowPitch = width * 4;
		m_pass.m_slicePitch = m_pass.m_rowPitch * height;
		m_pass.m_bytes.resize(size_t(m_pass.m_slicePitch) * slices);
		for (size_t i = 0; i < m_pass.m_bytes.size(); ++i)
			m_pass.m_bytes[i] = uint8_t(i / 4);
		BT::GFXResourceDesc desc;
		desc.Init(BT::kResourceTexture2D);
		desc.m_format = format;
		desc.m_extent[0] = width, desc.m_extent[1] = height;
		BT::TDownloadRegion region;
		region.m_readback = new BT::GFXResource(desc);
		region.m_width = width, region.m_height = height, region.m_depth = slices;
		auto* listener = new BT::TWriteTextureListener(path, target);
		listener->OnRegionDone(&m_pass, &region); // frees itself
	}

	test::ScratchFolder m_folder{"writetexture"};
	FakeWriteTextureDownload m_pass;
};

TEST_F(WriteTextureTest, ThePathsLastPartChoosesTheWriterOrNothing)
{
	struct Case {
		const char* path;
		const char* file; // written, or null
		const char* magic;
	} cases[] = {
		{"shots.d/tex", nullptr, nullptr},
		{"tex.bmp", nullptr, nullptr},
		{"tex.DDS", "tex.DDS", "DDS "},
		{"tex.png", "tex.png", "\x89PNG"},
	};
	for (const Case& c : cases) {
		const int maps = m_pass.m_maps;
		Write(c.path, MOR::fmt_unorm8_c4, 4, 4, 1);
		EXPECT_EQ(m_folder.Has(c.path), c.file != nullptr) << c.path;
		if (c.file) {
			EXPECT_EQ(m_folder.Get(c.file).substr(0, 4), c.magic) << c.path;
		}
		// A path without an extension is not even mapped.
		if (std::string(c.path) == "shots.d/tex") {
			EXPECT_EQ(m_pass.m_maps, maps);
		}
	}
	EXPECT_EQ(m_pass.m_maps, m_pass.m_unmaps);
}

TEST_F(WriteTextureTest, AVolumeWrittenAsCubeGivesOneLinePerTexel)
{
	Write("lut.cube", MOR::fmt_unorm8_c4, 32, 32, 32);
	const std::string text = m_folder.Get("lut.cube");
	EXPECT_NE(text.find("LUT_3D_SIZE 32\n"), std::string::npos);
	size_t values = 0;
	for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; ++at)
		if (at + 1 < text.size() && (text[at + 1] == '0' || text[at + 1] == '1'))
			++values;
	EXPECT_EQ(values, 32768u);
}

TEST_F(WriteTextureTest, FailuresAreLoggedWithThePathAndNothingEscapesTheMounts)
{
	test::LogCapture log;
	Write("missing/folder/x.exr", MOR::fmt_float32_c4, 2, 2, 1);
	EXPECT_NE(log.TakeLines().find("Failed writing missing/folder/x.exr: "), std::string::npos);
	for (const char* path : {"../escape.png", "/tmp/escape.png", "a//b.png"}) {
		Write(path, MOR::fmt_unorm8_c4, 2, 2, 1);
		EXPECT_NE(log.TakeLines().find(std::string("Failed writing ") + path + ": Invalid File Name"),
				  std::string::npos)
			<< path;
	}
	EXPECT_FALSE(m_folder.Has("../escape.png"));
}

} // namespace
