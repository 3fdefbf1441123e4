// mirt_system_textures: writes the renderer's fallback textures, 4 x 4 texels
// of one colour each, into "CommonAssets/System/" below a folder, the
// lighting's generated content beside them (the BRDF lookup
// "ShlickBrdf.dds", the cloud texture "clouds.dds", the Milky Way
// "milky_way.dds" and the star catalogue "stars.bin"), the start-up
// splash image "UI/SplashScreen.dds" and the mouse cursors
// "CommonAssets/UI/cursor.tga" and "CommonAssets/UI/waitcursor.tga".
//
//     mirt_system_textures FOLDER
//
// Materials bind the seven error textures in place of maps that are missing
// or still loading, and the white one in place of a base colour that an
// object is drawn without; the renderer loads the plain cyan, white and
// black ones at start-up. The build writes them beside the executable.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "BT/lighting/reSky.h"
#include "MOR/images/crImageDDS.h"
#include "MOR/images/crImageSave.h"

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
	// The renderer's plain textures, which it loads at start-up.
	{"cyan.dds", {0, 255, 255, 255}},			   {"white.dds", {255, 255, 255, 255}},
	{"black.dds", {0, 0, 0, 255}},
};
constexpr uint32_t kSide = 4;

// The splash: 16:9, a dark blue that lightens towards a band across the
// middle.
constexpr uint32_t kSplashWidth = 128, kSplashHeight = 72;

// Writes one level of 8-bit RGBA texels as a DDS file through the mounts.
const char* SaveRgba8(const char* path, uint32_t width, uint32_t height, uint8_t* texels)
{
	MOR::TImageHeader header;
	header.m_width = width;
	header.m_height = height;
	header.m_format = MOR::fmt_unorm8_c4;
	header.m_levels = 1;
	const MOR::TImageLevel level{texels, width * 4};
	return MOR::SaveImageDDS(path, header, &level);
}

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
	return SaveRgba8("UI/SplashScreen.dds", kSplashWidth, kSplashHeight, texels);
}

// The mouse cursors, 32 x 32 Targa images with their hot spot at the top
// left corner (no side file): an arrow, and for the wait cursor the same
// arrow with a small hourglass beside it. White inside a black outline.
constexpr int32_t kCursorSide = 32;

bool CursorArrow(int32_t x, int32_t y)
{
	// Rows 0-16 widen by one texel per row; the tail runs down and right.
	if (y <= 16)
		return x <= y * 2 / 3 + 1;
	return y <= 22 && x >= (y - 16) / 2 + 3 && x <= (y - 16) / 2 + 6;
}

bool CursorHourglass(int32_t x, int32_t y)
{
	const int32_t cx = 22, top = 12, bottom = 28;
	if (y < top || y > bottom)
		return false;
	const int32_t half = std::abs(y - (top + bottom) / 2) / 2 + 1;
	return y == top || y == bottom ? std::abs(x - cx) <= 6 : std::abs(x - cx) <= half;
}

const char* WriteCursor(const char* path, bool wait)
{
	const auto inside = [wait](int32_t x, int32_t y) {
		if (x < 0 || y < 0 || x >= kCursorSide || y >= kCursorSide)
			return false;
		return CursorArrow(x, y) || (wait && CursorHourglass(x, y));
	};
	uint8_t texels[kCursorSide * kCursorSide * 4] = {};
	for (int32_t y = 0; y < kCursorSide; ++y)
		for (int32_t x = 0; x < kCursorSide; ++x) {
			uint8_t* texel = texels + (y * kCursorSide + x) * 4;
			const bool edge = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
			if (!inside(x, y))
				continue;
			const uint8_t value = edge ? 0 : 255;
			texel[0] = texel[1] = texel[2] = value;
			texel[3] = 255;
		}
	return MOR::SaveImageTGA(path, texels, kCursorSide, kCursorSide, kCursorSide * 4, MOR::fmt_unorm8_c4, 0);
}

// The split-sum terms of a GGX surface with Schlick's Fresnel: for the view
// cosine (u) and the roughness (v) of a texel, the scale and bias of F0,
// integrated with importance samples of the GGX lobe (Hammersley points).
constexpr uint32_t kBrdfSide = 64, kBrdfSamples = 512;

float BrdfRadicalInverse(uint32_t bits)
{
	bits = (bits << 16) | (bits >> 16);
	bits = ((bits & 0x55555555u) << 1) | ((bits & 0xAAAAAAAAu) >> 1);
	bits = ((bits & 0x33333333u) << 2) | ((bits & 0xCCCCCCCCu) >> 2);
	bits = ((bits & 0x0F0F0F0Fu) << 4) | ((bits & 0xF0F0F0F0u) >> 4);
	bits = ((bits & 0x00FF00FFu) << 8) | ((bits & 0xFF00FF00u) >> 8);
	return float(bits) * 2.3283064365386963e-10f;
}

void IntegrateBrdf(float nDotV, float roughness, float& scale, float& bias)
{
	const double vx = std::sqrt(1.0 - double(nDotV) * nDotV), vz = nDotV;
	const double a = double(roughness) * roughness;
	const double k = a / 2.0;
	double sumScale = 0, sumBias = 0;
	for (uint32_t i = 0; i < kBrdfSamples; ++i) {
		const double e1 = double(i) / kBrdfSamples, e2 = BrdfRadicalInverse(i);
		const double phi = 2.0 * std::numbers::pi * e1;
		const double cosTheta = std::sqrt((1.0 - e2) / (1.0 + (a * a - 1.0) * e2));
		const double sinTheta = std::sqrt(1.0 - cosTheta * cosTheta);
		const double hx = sinTheta * std::cos(phi), hz = cosTheta;
		const double vDotH = vx * hx + vz * hz;
		const double lz = 2.0 * vDotH * hz - vz;
		if (lz <= 0)
			continue;
		const double nDotH = std::max(hz, 0.0), cv = std::max(vz, 1e-4);
		const double g = (cv / (cv * (1 - k) + k)) * (lz / (lz * (1 - k) + k));
		const double visibility = g * std::max(vDotH, 0.0) / (nDotH * cv);
		const double fresnel = std::pow(1.0 - std::max(vDotH, 0.0), 5.0);
		sumScale += (1.0 - fresnel) * visibility;
		sumBias += fresnel * visibility;
	}
	scale = float(sumScale / kBrdfSamples);
	bias = float(sumBias / kBrdfSamples);
}

const char* WriteBrdfLookup()
{
	std::vector<float> texels(size_t(kBrdfSide) * kBrdfSide * 4);
	for (uint32_t y = 0; y < kBrdfSide; ++y)
		for (uint32_t x = 0; x < kBrdfSide; ++x) {
			float* texel = &texels[(size_t(y) * kBrdfSide + x) * 4];
			IntegrateBrdf((float(x) + 0.5f) / kBrdfSide, (float(y) + 0.5f) / kBrdfSide, texel[0], texel[1]);
			texel[2] = 0;
			texel[3] = 1;
		}
	MOR::TImageHeader header;
	header.m_width = header.m_height = kBrdfSide;
	header.m_format = MOR::fmt_float32_c4;
	header.m_levels = 1;
	const MOR::TImageLevel level{reinterpret_cast<uint8_t*>(texels.data()), kBrdfSide * 16};
	return MOR::SaveImageDDS("CommonAssets/System/ShlickBrdf.dds", header, &level);
}

// Value noise on a lattice of period cells, so that it tiles.
float TiledValueNoise(float x, float y, uint32_t period, uint32_t seed)
{
	const auto lattice = [&](int32_t i, int32_t j) {
		uint32_t h = uint32_t(i % int32_t(period)) * 374761393u + uint32_t(j % int32_t(period)) * 668265263u + seed;
		h = (h ^ (h >> 13)) * 1274126177u;
		return float(h ^ (h >> 16)) / 4294967295.0f;
	};
	const int32_t i = int32_t(std::floor(x)), j = int32_t(std::floor(y));
	const float fx = x - float(i), fy = y - float(j);
	const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
	const int32_t p = int32_t(period);
	const int32_t i0 = (i % p + p) % p, j0 = (j % p + p) % p;
	const float a = lattice(i0, j0), b = lattice(i0 + 1, j0), c = lattice(i0, j0 + 1), d = lattice(i0 + 1, j0 + 1);
	return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy;
}

// Five octaves of tiling noise over a square of side texels; 0 .. 1.
float CloudNoise(uint32_t x, uint32_t y, uint32_t side)
{
	float sum = 0, weight = 0, amplitude = 1;
	for (uint32_t octave = 0, cells = 4; octave < 5; ++octave, cells *= 2, amplitude *= 0.5f) {
		const float scale = float(cells) / float(side);
		sum += amplitude * TiledValueNoise(float(x) * scale, float(y) * scale, cells, 0x9E37u * (octave + 1));
		weight += amplitude;
	}
	return sum / weight;
}

// The cloud texture: cloud density in every channel, thinned so that about
// half the sky is clear.
const char* WriteClouds()
{
	constexpr uint32_t kSide = 256;
	std::vector<uint8_t> texels(size_t(kSide) * kSide * 4);
	for (uint32_t y = 0; y < kSide; ++y)
		for (uint32_t x = 0; x < kSide; ++x) {
			const float density = std::clamp((CloudNoise(x, y, kSide) - 0.45f) * 2.5f, 0.0f, 1.0f);
			const uint8_t value = uint8_t(density * 255.0f + 0.5f);
			std::fill_n(&texels[(size_t(y) * kSide + x) * 4], 4, value);
		}
	return SaveRgba8("CommonAssets/System/clouds.dds", kSide, kSide, texels.data());
}

// The Milky Way in celestial coordinates as the sky's shader reads it
// (longitude along u, polar angle along v): a band about the galactic plane,
// brightest toward the galactic centre, broken up by noise.
const char* WriteMilkyWay()
{
	constexpr uint32_t kWidth = 512, kHeight = 256;
	const double pole[3] = {-0.867, -0.198, 0.456};   // galactic north
	const double centre[3] = {-0.055, -0.873, -0.484}; // galactic centre
	std::vector<uint8_t> texels(size_t(kWidth) * kHeight * 4);
	for (uint32_t y = 0; y < kHeight; ++y)
		for (uint32_t x = 0; x < kWidth; ++x) {
			const double longitude = ((x + 0.5) / kWidth - 0.5) * 2.0 * std::numbers::pi;
			const double polar = (y + 0.5) / kHeight * std::numbers::pi;
			const double d[3] = {std::sin(polar) * std::cos(longitude), std::sin(polar) * std::sin(longitude),
								 std::cos(polar)};
			const double latitude = std::asin(d[0] * pole[0] + d[1] * pole[1] + d[2] * pole[2]);
			const double toCentre = d[0] * centre[0] + d[1] * centre[1] + d[2] * centre[2];
			const double band = std::exp(-(latitude / 0.14) * (latitude / 0.14));
			const double bulge = std::exp(-(1.0 - toCentre) * 6.0);
			const double clumps = 0.5 + CloudNoise(x % 256, y, 256);
			const double light = std::clamp(band * (0.35 + 0.65 * bulge) * clumps, 0.0, 1.0);
			uint8_t* texel = &texels[(size_t(y) * kWidth + x) * 4];
			texel[0] = uint8_t(light * 255.0);
			texel[1] = uint8_t(light * 240.0);
			texel[2] = uint8_t(light * 220.0);
			texel[3] = 255;
		}
	return SaveRgba8("CommonAssets/System/milky_way.dds", kWidth, kHeight, texels.data());
}

// The star catalogue: a plain array of 12-byte star records, generated like
// the sky's fallback stars but from a seed of its own.
constexpr uint64_t kStarCatalogueSeed = 0x2545F4914F6CDD1Dull;

const char* WriteStarCatalogue(const std::string& folder)
{
	const std::vector<BT::TSkyStar> stars = BT::GenerateSkyStars(BT::kSkyDefaultStarCount, kStarCatalogueSeed);
	const std::filesystem::path path = std::filesystem::path(folder) / "CommonAssets/System/stars.bin";
	std::ofstream file(path, std::ios::binary | std::ios::trunc);
	file.write(reinterpret_cast<const char*>(stars.data()), std::streamsize(stars.size() * sizeof(BT::TSkyStar)));
	return file ? nullptr : "cannot write";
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
	std::filesystem::create_directories(std::filesystem::path(argv[1]) / "CommonAssets/UI");
	MOR::RCPtr<FS::IFileSystem> folder(new FS::CWinFS((std::string(argv[1]) + "/").c_str()));
	FS::Mount("", FS::mfWrite, "textures", folder.get());
	int result = 0;
	for (const SystemTexture& texture : kSystemTextures) {
		uint8_t texels[kSide * kSide * 4];
		for (uint32_t i = 0; i < kSide * kSide; ++i)
			std::copy(texture.m_rgba, texture.m_rgba + 4, texels + i * 4);
		const std::string path = std::string("CommonAssets/System/") + texture.m_name;
		if (const char* error = SaveRgba8(path.c_str(), kSide, kSide, texels)) {
			fprintf(stderr, "mirt_system_textures: %s: %s\n", path.c_str(), error);
			result = 1;
		}
	}
	const std::pair<const char*, const char*> generated[] = {
		{"ShlickBrdf.dds", WriteBrdfLookup()},
		{"clouds.dds", WriteClouds()},
		{"milky_way.dds", WriteMilkyWay()},
		{"stars.bin", WriteStarCatalogue(argv[1])},
	};
	for (const auto& [name, error] : generated)
		if (error) {
			fprintf(stderr, "mirt_system_textures: CommonAssets/System/%s: %s\n", name, error);
			result = 1;
		}
	if (const char* error = WriteSplashImage()) {
		fprintf(stderr, "mirt_system_textures: UI/SplashScreen.dds: %s\n", error);
		result = 1;
	}
	for (const auto& [path, wait] : {std::pair{"CommonAssets/UI/cursor.tga", false},
									 std::pair{"CommonAssets/UI/waitcursor.tga", true}})
		if (const char* error = WriteCursor(path, wait)) {
			fprintf(stderr, "mirt_system_textures: %s: %s\n", path, error);
			result = 1;
		}
	FS::UnmountAll();
	return result;
}
