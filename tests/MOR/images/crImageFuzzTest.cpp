#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/crImageExercise.h"
#include "tests/MOR/images/imageTestSupport.h"

namespace {

class ImageReaders : public test::ImageFilesTest {};

// Damaged files of every kind go through every reader (as the fuzzer drives
// them); the sanitizer build catches any read out of bounds.
TEST_F(ImageReaders, DamagedFilesOfEveryKindAreRefused)
{
	const std::vector<uint8_t> pixels = test::Ramp(16 * 16 * 4);
	std::vector<std::string> seeds = {
		std::string(1, 0) + test::LegacyDDSHeader(16, 16, {32, 0x4, test::Code("DXT1"), 0, 0, 0, 0, 0}, 5) +
			std::string(176, 'x'),
		std::string(1, 1) + "LUT_3D_SIZE 3\n" + std::string(60, '\n') + "0 0 0\n1 1 1\n",
		std::string(1, 2) + test::EncodeImage(test::ImageKind::Png, 16, 16, 4, pixels.data()),
		std::string(1, 3) + test::EncodeImage(test::ImageKind::Tga, 16, 16, 3, pixels.data()),
		std::string(1, 4) + test::EncodeImage(test::ImageKind::Jpg, 16, 16, 3, pixels.data()),
	};
	for (const std::string& seed : seeds) {
		for (size_t cut : {seed.size(), seed.size() / 2, size_t(130), size_t(20)}) {
			const std::string whole = seed.substr(0, cut);
			for (size_t flip = 1; flip < std::min(whole.size(), size_t(160)); flip += 7) {
				std::string damaged = whole;
				damaged[flip] = char(damaged[flip] ^ 0x5A);
				fuzz::ExerciseImage(reinterpret_cast<const uint8_t*>(damaged.data()), damaged.size(), m_folder.Path());
			}
		}
	}
	SUCCEED();
}

} // namespace
