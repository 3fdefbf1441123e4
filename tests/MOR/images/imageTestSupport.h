// Fixtures of the image tests: image files made in memory by stb's writers, a
// legacy DDS header, and a scratch folder mounted at the root of the mounts.
#pragma once
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <cstring>
#include <string>
#include <vector>

#include "MOR/fs/fsWinFS.h"
#include "MOR/images/crImageDDS.h"
#include "tests/MOR/fs/fsTestSupport.h"

namespace test {

// An image file of w x h pixels of c channels written by stb.
enum class ImageKind { Png, Jpg, Bmp, Tga, Hdr };
inline std::string EncodeImage(ImageKind kind, int w, int h, int c, const void* pixels)
{
	std::string out;
	auto append = [](void* context, void* data, int size) {
		static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
	};
	switch (kind) {
	case ImageKind::Png: stbi_write_png_to_func(append, &out, w, h, c, pixels, w * c); break;
	case ImageKind::Jpg: stbi_write_jpg_to_func(append, &out, w, h, c, pixels, 95); break;
	case ImageKind::Bmp: stbi_write_bmp_to_func(append, &out, w, h, c, pixels); break;
	case ImageKind::Tga: stbi_write_tga_to_func(append, &out, w, h, c, pixels); break;
	case ImageKind::Hdr: stbi_write_hdr_to_func(append, &out, w, h, c, static_cast<const float*>(pixels)); break;
	}
	return out;
}

// Pixels whose bytes count up from seed.
inline std::vector<uint8_t> Ramp(size_t n, uint8_t seed = 0)
{
	std::vector<uint8_t> v(n);
	for (size_t i = 0; i < n; ++i)
		v[i] = uint8_t(seed + i);
	return v;
}

// The 128 bytes of a DDS file without the DX10 extension.
inline std::string LegacyDDSHeader(uint32_t width, uint32_t height, const MOR::DDSPixelFormat& pf,
								   uint32_t mipMaps = 0)
{
	MOR::DDSHeader h{};
	h.m_size = 124;
	h.m_flags = 0x1007 | (mipMaps ? 0x20000 : 0);
	h.m_width = width;
	h.m_height = height;
	h.m_mipMapCount = mipMaps;
	h.m_pixelFormat = pf;
	h.m_caps = 0x1000;
	std::string out = "DDS ";
	out.append(reinterpret_cast<const char*>(&h), sizeof h);
	return out;
}

inline constexpr uint32_t Code(const char (&c)[5])
{
	return uint32_t(uint8_t(c[0])) | uint32_t(uint8_t(c[1])) << 8 | uint32_t(uint8_t(c[2])) << 16 |
		uint32_t(uint8_t(c[3])) << 24;
}

// A scratch folder reachable through the mounts by its native path.
class ImageFilesTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		FS::UnmountAll();
		ASSERT_EQ(FS::Mount("", FS::mfWrite, "test", m_fs.get()), nullptr);
	}
	void TearDown() override { FS::UnmountAll(); }
	std::string Path(const std::string& name) const { return m_folder / name; }
	std::string Put(const std::string& name, const std::string& bytes) const
	{
		m_folder.Put(name, bytes);
		return Path(name);
	}

	TempFolder m_folder;
	MOR::RCPtr<FS::CWinFS> m_fs = new FS::CWinFS();
};

} // namespace test
