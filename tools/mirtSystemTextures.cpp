// mirt_system_textures: writes the renderer's fallback textures, 4 x 4 texels
// of one colour each, into "CommonAssets/System/" below a folder.
//
//     mirt_system_textures FOLDER
//
// Materials bind the seven error textures in place of maps that are missing
// or still loading, and the white one in place of a base colour that an
// object is drawn without. The build writes them beside the executable.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/images/crImageDDS.h"

namespace {

struct SystemTexture {
	const char* m_name;
	uint8_t m_rgba[4];
};

// Error textures stand out (base colour) or stay neutral where a wrong value
// would light the surface wrongly: rough non-metal, a flat normal, no
// occlusion, no emission.
constexpr SystemTexture kSystemTextures[] = {
	{"error_bc.dds", {255, 0, 255, 255}},		   {"error_rm.dds", {255, 0, 0, 255}},
	{"error_nm.dds", {128, 128, 255, 255}},		   {"error_ao.dds", {255, 255, 255, 255}},
	{"error_si.dds", {0, 0, 0, 255}},			   {"error_colorization.dds", {255, 255, 255, 255}},
	{"error_special.dds", {0, 0, 0, 255}},		   {"white_colored.dds", {255, 255, 255, 255}},
};
constexpr uint32_t kSide = 4;

} // namespace

int main(int argc, char** argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: mirt_system_textures FOLDER\n");
		return 2;
	}
	std::filesystem::create_directories(std::filesystem::path(argv[1]) / "CommonAssets/System");
	MOR::RCPtr<FS::IFileSystem> folder(new FS::CWinFS((std::string(argv[1]) + "/").c_str()));
	FS::Mount("", FS::mfWrite, "textures", folder.get());
	int result = 0;
	for (const SystemTexture& texture : kSystemTextures) {
		uint8_t texels[kSide * kSide * 4];
		for (uint32_t i = 0; i < kSide * kSide; ++i)
			std::copy(texture.m_rgba, texture.m_rgba + 4, texels + i * 4);
		MOR::TImageHeader header;
		header.m_width = header.m_height = kSide;
		header.m_format = MOR::fmt_unorm8_c4;
		header.m_levels = 1;
		const MOR::TImageLevel level{texels, kSide * 4};
		const std::string path = std::string("CommonAssets/System/") + texture.m_name;
		if (const char* error = MOR::SaveImageDDS(path.c_str(), header, &level)) {
			fprintf(stderr, "mirt_system_textures: %s: %s\n", path.c_str(), error);
			result = 1;
		}
	}
	FS::UnmountAll();
	return result;
}
