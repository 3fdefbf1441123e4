// mirt_system_textures: writes the renderer's fallback textures, 4 x 4 texels
// of one colour each, into "CommonAssets/System/" below a folder, and the
// start-up splash image "UI/SplashScreen.dds" beside them.
//
//     mirt_system_textures FOLDER
//
// Materials bind the seven error textures in place of maps that are missing
// or still loading, and the white one in place of a base colour that an
// object is drawn without. The build writes them beside the executable.
#include <algorithm>
#include <cstdlib>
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

// The splash: 16:9, a dark blue that lightens towards a band across the
// middle.
constexpr uint32_t kSplashWidth = 128, kSplashHeight = 72;

const char* WriteSplashImage()
{
	static uint8_t texels[kSplashWidth * kSplashHeight * 4];
	for (uint32_t y = 0; y < kSplashHeight; ++y)
		for (uint32_t x = 0; x < kSplashWidth; ++x) {
			const int32_t fromMiddle = std::abs(int32_t(y * 2) - int32_t(kSplashHeight));
			const uint8_t light = uint8_t(std::max(0, 96 - fromMiddle * 3));
			uint8_t* texel = texels + (y * kSplashWidth + x) * 4;
			texel[0] = uint8_t(16 + light / 2);
			texel[1] = uint8_t(24 + light / 2 + light / 4);
			texel[2] = uint8_t(48 + light);
			texel[3] = 255;
		}
	MOR::TImageHeader header;
	header.m_width = kSplashWidth;
	header.m_height = kSplashHeight;
	header.m_format = MOR::fmt_unorm8_c4;
	header.m_levels = 1;
	const MOR::TImageLevel level{texels, kSplashWidth * 4};
	return MOR::SaveImageDDS("UI/SplashScreen.dds", header, &level);
}

} // namespace

int main(int argc, char** argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: mirt_system_textures FOLDER\n");
		return 2;
	}
	std::filesystem::create_directories(std::filesystem::path(argv[1]) / "CommonAssets/System");
	std::filesystem::create_directories(std::filesystem::path(argv[1]) / "UI");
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
	if (const char* error = WriteSplashImage()) {
		fprintf(stderr, "mirt_system_textures: UI/SplashScreen.dds: %s\n", error);
		result = 1;
	}
	FS::UnmountAll();
	return result;
}
