// Back-buffer read-backs against images stored beside the GPU tests: the
// read-back's B, G, R, A bytes are compared in R, G, B, A order with a PNG,
// or, with MIRT_WRITE_GOLDENS=1, written as the new stored image.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/images/crImageLoad.h"
#include "MOR/images/crImageSave.h"

namespace test {

inline std::vector<uint8_t> BgraToRgba(const std::string& bgra)
{
	std::vector<uint8_t> rgba(bgra.begin(), bgra.end());
	for (size_t i = 0; i + 3 < rgba.size(); i += 4)
		std::swap(rgba[i], rgba[i + 2]);
	return rgba;
}

// The screenshot file of that name somewhere under the folder, as opaque
// RGBA (a screenshot has no alpha); empty when there is none or it does not
// decode.
inline std::vector<uint8_t> ReadScreenshotRgba(const std::filesystem::path& folder, const char* name,
											   int32_t& width, int32_t& height)
{
	std::string shot;
	for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
		if (entry.path().filename() == name)
			shot = entry.path().string();
	std::ifstream file(shot, std::ios::binary);
	if (!file)
		return {};
	const std::string png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
	MOR::TImageData image;
	MOR::DecodeImage(png.data(), png.size(), image);
	const int32_t channels = image.format == MOR::fmt_unorm8_c3 ? 3 : image.format == MOR::fmt_unorm8_c4 ? 4 : 0;
	if (channels == 0)
		return {};
	width = image.width, height = image.height;
	std::vector<uint8_t> rgba(size_t(image.width) * image.height * 4, 0xFF);
	const auto* pixels = static_cast<const uint8_t*>(image.level[0][0].pixels);
	for (int32_t y = 0; y < image.height; ++y)
		for (int32_t x = 0; x < image.width; ++x)
			std::copy_n(pixels + size_t(y) * image.level[0][0].pitch + size_t(x) * channels, 3,
						rgba.begin() + (ptrdiff_t(y) * image.width + x) * 4);
	return rgba;
}

// True when MIRT_WRITE_GOLDENS=1 asked for the image to be stored, which it
// then was.
inline bool WroteGoldenIfAsked(const std::vector<uint8_t>& rgba, int32_t width, int32_t height, const char* golden)
{
	const char* write = std::getenv("MIRT_WRITE_GOLDENS");
	if (!write || *write != '1')
		return false;
	// The writer goes through the mounts.
	EXPECT_EQ(FS::Mount("", FS::mfWrite, "goldens", new FS::CWinFS()), nullptr);
	const char* error =
		MOR::SaveImagePNG(golden, rgba.data(), width, height, width * 4, MOR::fmt_unorm8_c4, MOR::kImageCodeC4);
	FS::UnmountByLabel("goldens");
	EXPECT_EQ(error, nullptr);
	return true;
}

// The stored image as tightly packed RGBA; empty, with a failure, when it
// does not load or has another size.
inline std::vector<uint8_t> ReadGoldenRgba(const char* golden, int32_t width, int32_t height)
{
	std::ifstream file(golden, std::ios::binary);
	EXPECT_TRUE(file) << golden;
	const std::string png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
	MOR::TImageData image;
	MOR::DecodeImage(png.data(), png.size(), image);
	EXPECT_EQ(image.width, width);
	EXPECT_EQ(image.height, height);
	EXPECT_EQ(image.format, MOR::fmt_unorm8_c4);
	if (image.width != width || image.height != height || image.format != MOR::fmt_unorm8_c4)
		return {};
	const auto* pixels = static_cast<const uint8_t*>(image.level[0][0].pixels);
	const int32_t pitch = image.level[0][0].pitch;
	std::vector<uint8_t> rgba(size_t(width) * height * 4);
	for (int32_t y = 0; y < height; ++y)
		std::copy_n(pixels + size_t(y) * pitch, size_t(width) * 4, rgba.begin() + ptrdiff_t(y) * width * 4);
	return rgba;
}

// The stored image to compare rgba with; empty when rgba has the wrong size,
// when there is none, or when rgba was stored in its place (`wrote`;
// MIRT_WRITE_GOLDENS=1).
inline std::vector<uint8_t> GoldenToCompare(const std::vector<uint8_t>& rgba, int32_t width, int32_t height,
											const char* golden, bool& wrote)
{
	wrote = false;
	EXPECT_EQ(rgba.size(), size_t(width) * height * 4);
	if (rgba.size() != size_t(width) * height * 4)
		return {};
	wrote = WroteGoldenIfAsked(rgba, width, height, golden);
	return wrote ? std::vector<uint8_t>{} : ReadGoldenRgba(golden, width, height);
}

// True when the image was stored (MIRT_WRITE_GOLDENS=1; the caller skips the
// test); otherwise every channel must be within tolerance of the stored image.
inline bool ExpectMatchesGolden(const std::vector<uint8_t>& rgba, int32_t width, int32_t height, const char* golden,
								int tolerance = 1)
{
	bool wrote = false;
	const std::vector<uint8_t> expected = GoldenToCompare(rgba, width, height, golden, wrote);
	if (expected.empty())
		return wrote;
	int worst = 0, worstX = 0, worstY = 0;
	for (size_t i = 0; i < rgba.size(); ++i) {
		const int difference = std::abs(int(rgba[i]) - int(expected[i]));
		if (difference > worst)
			worst = difference, worstX = int(i / 4 % size_t(width)), worstY = int(i / 4 / size_t(width));
	}
	EXPECT_LE(worst, tolerance) << golden << ": pixel (" << worstX << ", " << worstY << ")";
	return false;
}

// As ExpectMatchesGolden, but the whole image is held to a peak
// signal-to-noise ratio over R, G and B of at least minimumDb.
inline bool ExpectGoldenPsnr(const std::vector<uint8_t>& rgba, int32_t width, int32_t height, const char* golden,
							 double minimumDb)
{
	bool wrote = false;
	const std::vector<uint8_t> expected = GoldenToCompare(rgba, width, height, golden, wrote);
	if (expected.empty())
		return wrote;
	double squares = 0;
	for (size_t i = 0; i < rgba.size(); ++i)
		if (i % 4 != 3) {
			const double d = double(rgba[i]) - double(expected[i]);
			squares += d * d;
		}
	const double mean = squares / (double(width) * height * 3);
	const double psnr = mean == 0 ? std::numeric_limits<double>::infinity() : 10 * std::log10(255.0 * 255.0 / mean);
	EXPECT_GE(psnr, minimumDb) << golden;
	return false;
}

} // namespace test
