// Writes the rain streak images of the given quality rows (default all five)
// under FOLDER/CommonAssets/RainStreaks/: a Gaussian
// streak, narrower for steeper vertical angles, that wobbles sideways by an
// amount growing with the horizontal angle and a phase set by the
// oscillation index. 32 texels wide, 512/512/256/256/128 high by camera
// angle, four mips, BC4.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "BT/weather/reRainRenderer.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/images/crImageDDS.h"

namespace {

constexpr uint32_t kStreakWidth = 32;
// Indexed by the view set i in main, so viewSets may not exceed five. Every height, like the
// width, stays a multiple of 4 through four mips: 32 x 128 ends at 4 x 16.
constexpr uint32_t kStreakHeights[5] = {512, 512, 256, 256, 128};
constexpr int32_t kStreakMips = 4;

// One 8-byte BC4 block of 16 values in 0..1: the eight-value mode between
// the block's extremes.
void EncodeStreakBlock(const float (&v)[16], uint8_t* out)
{
	float lo = v[0], hi = v[0];
	for (float x : v) {
		lo = std::min(lo, x);
		hi = std::max(hi, x);
	}
	// BC4 picks its eight-value mode by r0 > r1, so the larger extreme must come first. An
	// all-zero block becomes r0 = 1, r1 = 0, and its texels pick index 1, which still decodes to
	// exactly 0.
	uint8_t r0 = uint8_t(std::lround(hi * 255.0f)), r1 = uint8_t(std::lround(lo * 255.0f));
	if (r0 == r1) {
		// Equal endpoints select the six-value mode; keep the eight-value one.
		if (r0 < 255)
			++r0;
		else
			--r1;
	}
	float palette[8] = {float(r0), float(r1)};
	// Indices 2 to 7 step from r0 down to r1: for 255 and 0, index 2 is about 218.6 and index 7
	// about 36.4.
	for (int i = 1; i < 7; ++i)
		palette[i + 1] = (float(7 - i) * r0 + float(i) * r1) / 7.0f;
	uint64_t bits = 0;
	for (int t = 0; t < 16; ++t) {
		const float x = v[t] * 255.0f;
		int best = 0;
		for (int i = 1; i < 8; ++i)
			if (std::abs(palette[i] - x) < std::abs(palette[best] - x))
				best = i;
		// Three bits a texel, texel 0 lowest, make 48 bits; the byte loop below stores them low
		// byte first whatever the host's byte order.
		bits |= uint64_t(best) << (3 * t);
	}
	out[0] = r0;
	out[1] = r1;
	for (int i = 0; i < 6; ++i)
		out[2 + i] = uint8_t(bits >> (8 * i));
}

std::vector<uint8_t> EncodeStreakLevel(const std::vector<float>& texels, uint32_t w, uint32_t h)
{
	const uint32_t bw = std::max(1u, (w + 3) / 4), bh = std::max(1u, (h + 3) / 4);
	std::vector<uint8_t> blocks(size_t(bw) * bh * 8);
	for (uint32_t by = 0; by < bh; ++by)
		for (uint32_t bx = 0; bx < bw; ++bx) {
			float v[16];
			for (uint32_t t = 0; t < 16; ++t) {
				// Clamping repeats the last column or row where a level does not fill its final
				// block.
				const uint32_t x = std::min(bx * 4 + t % 4, w - 1), y = std::min(by * 4 + t / 4, h - 1);
				v[t] = texels[size_t(y) * w + x];
			}
			EncodeStreakBlock(v, &blocks[(size_t(by) * bw + bx) * 8]);
		}
	return blocks;
}

std::vector<float> DrawStreak(uint32_t w, uint32_t h, int32_t vertical, int32_t horizontal, int32_t oscillation)
{
	// Falls from about 3.95 texels at 10 degrees to about 2.03 at 70.
	const float sigma = 1.0f + 3.0f * std::cos(float(vertical) * std::numbers::pi_v<float> / 180.0f);
	// Peaks at 4 texels at 90 degrees, so the centre stays between 12 and 20 of the 32 texels.
	const float amplitude = 4.0f * std::sin(float(horizontal) * std::numbers::pi_v<float> / 180.0f);
	const float phase = float(oscillation) * std::numbers::pi_v<float> / 5.0f;
	std::vector<float> texels(size_t(w) * h);
	for (uint32_t y = 0; y < h; ++y) {
		const float t = (float(y) + 0.5f) / float(h);
		// Three whole waves fit the height, so the sideways offset is the same at the top and
		// bottom edges.
		const float centre = float(w) / 2 + amplitude * std::sin(2 * std::numbers::pi_v<float> * 3 * t + phase);
		const float fade = std::sin(std::numbers::pi_v<float> * t);
		for (uint32_t x = 0; x < w; ++x) {
			const float d = float(x) + 0.5f - centre;
			texels[size_t(y) * w + x] = std::clamp(fade * std::exp(-d * d / (2 * sigma * sigma)), 0.0f, 1.0f);
		}
	}
	return texels;
}

// Returns null on success, otherwise the error text; the folder must already be mounted, as path
// is relative to it.
const char* WriteStreak(const std::string& path, uint32_t height, int32_t vertical, int32_t horizontal,
						int32_t oscillation)
{
	std::vector<float> level = DrawStreak(kStreakWidth, height, vertical, horizontal, oscillation);
	std::vector<std::vector<uint8_t>> encoded;
	uint32_t w = kStreakWidth, h = height;
	// Each mip is averaged from the unencoded floats of the one before, so BC4 error does not
	// build up. The 2 x 2 average needs even sizes; the last pass computes a level that is never
	// encoded.
	for (int32_t mip = 0; mip < kStreakMips; ++mip) {
		encoded.push_back(EncodeStreakLevel(level, w, h));
		const uint32_t nw = std::max(1u, w / 2), nh = std::max(1u, h / 2);
		std::vector<float> next(size_t(nw) * nh);
		for (uint32_t y = 0; y < nh; ++y)
			for (uint32_t x = 0; x < nw; ++x)
				next[size_t(y) * nw + x] = (level[size_t(2 * y) * w + 2 * x] + level[size_t(2 * y) * w + 2 * x + 1] +
											level[size_t(2 * y + 1) * w + 2 * x] +
											level[size_t(2 * y + 1) * w + 2 * x + 1]) /
										   4;
		level.swap(next);
		w = nw;
		h = nh;
	}
	MOR::TImageHeader header;
	header.m_width = kStreakWidth;
	header.m_height = height;
	header.m_format = MOR::fmt_unorm_bc4;
	header.m_levels = kStreakMips;
	std::vector<MOR::TImageLevel> levels;
	// The levels only point into encoded, which must outlive the save. The second value is the
	// bytes in one row of blocks: 64 for mip 0, 8 for mip 3.
	for (int32_t mip = 0; mip < kStreakMips; ++mip)
		levels.push_back({encoded[size_t(mip)].data(), std::max(1u, (kStreakWidth >> mip) / 4) * 8});
	return MOR::SaveImageDDS(path.c_str(), header, levels.data());
}

} // namespace

int main(int argc, char** argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: mirt_rain_streaks FOLDER [ROW...]\n");
		return 2;
	}
	std::vector<int32_t> rows;
	// Text that is not a number reads as row 0, and 7 becomes row 4.
	for (int i = 2; i < argc; ++i)
		rows.push_back(std::clamp(std::atoi(argv[i]), 0, 4));
	if (rows.empty())
		rows = {0, 1, 2, 3, 4};
	for (int32_t camera = 0; camera < 100; camera += 20)
		std::filesystem::create_directories(std::filesystem::path(argv[1]) / "CommonAssets/RainStreaks" /
											(std::string("dcam") + (camera < 10 ? "0" : "") + std::to_string(camera)));
	MOR::RCPtr<FS::IFileSystem> folder(new FS::CWinFS((std::string(argv[1]) + "/").c_str()));
	FS::Mount("", FS::mfWrite, "textures", folder.get());
	int result = 0;
	std::vector<std::string> written;
	for (int32_t row : rows) {
		const BT::RainQualityLevel& q = BT::RainQualityRow(row);
		// Steps thin out the angles by integer division and must not be zero: a vertical step of 2
		// leaves j = 0 and 1, giving 10 and 50 degrees.
		for (int32_t i = 0; i < q.viewSets; ++i)
			for (int32_t j = 0; j < 4 / q.verticalStep; ++j)
				for (int32_t k = 0; k < 9 / q.horizontalStep; ++k)
					for (int32_t l = 0; l < q.oscillations; ++l) {
						const std::string path = BT::RainStreakTextureName(q, i, j, k, l);
						// Rows can name the same image, which is then drawn once. The path is
						// recorded before writing, so a failed image is not retried, while the
						// others still go ahead.
						if (std::find(written.begin(), written.end(), path) != written.end())
							continue;
						written.push_back(path);
						if (const char* error = WriteStreak(path, kStreakHeights[i], 10 + 20 * q.verticalStep * j,
															10 + 20 * q.horizontalStep * k, l)) {
							fprintf(stderr, "mirt_rain_streaks: %s: %s\n", path.c_str(), error);
							result = 1;
						}
					}
	}
	FS::UnmountAll();
	return result;
}
