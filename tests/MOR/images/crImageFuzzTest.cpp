#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/crImageExercise.h"
#include "tests/MOR/images/imageTestSupport.h"

namespace {

class ImageReaders : public test::ImageFilesTest {
protected:
	// The loader's answer for the file, read whole as its probe describes it:
	// null when it loads.
	const char* LoadWhole(const std::string& name, const std::string& bytes) const
	{
		const std::string path = Put(name, bytes);
		MOR::TImageData probed;
		if (!MOR::ProbeImageFile(path.c_str(), probed))
			return "not probed";
		MOR::TImageRegion all;
		all.m_width = int16_t(probed.width);
		all.m_height = int16_t(probed.height);
		all.m_slices = int16_t(probed.depth);
		all.m_levels = int8_t(probed.levels);
		MOR::RCPtr<MOR::TImage> image;
		return MOR::LoadImageRegion(path.c_str(), image, all);
	}
};

// Files of every kind, whole and then damaged, go through every reader (as
// the fuzzer drives them); the sanitizer build catches any read out of
// bounds. Each whole file loads, and cut short inside its data it is refused.
TEST_F(ImageReaders, DamagedFilesOfEveryKindAreRefused)
{
	const std::vector<uint8_t> pixels = test::Ramp(16 * 16 * 4);
	std::string lut = "TITLE \"ramp\"\n# a comment\n\nLUT_3D_SIZE 3\n\n";
	for (int e = 0; e < 27; ++e)
		lut += std::to_string(e % 3 * 0.5) + " " + std::to_string(e / 3 % 3 * 0.5) + " " + std::to_string(e / 9 * 0.5) + "\n";
	struct Seed {
		const char* kind; // the extension; its place in the exerciser's list is the input's first byte
		std::string file;
	};
	const Seed seeds[] = {
		{"dds", test::LegacyDDSHeader(16, 16, {32, 0x4, test::Code("DXT1"), 0, 0, 0, 0, 0}) + std::string(128, 'x')},
		{"cube", lut},
		{"png", test::EncodeImage(test::ImageKind::Png, 16, 16, 4, pixels.data())},
		{"tga", test::EncodeImage(test::ImageKind::Tga, 16, 16, 3, pixels.data())},
		{"jpg", test::EncodeImage(test::ImageKind::Jpg, 16, 16, 3, pixels.data())},
	};
	for (size_t k = 0; k < std::size(seeds); ++k) {
		const Seed& seed = seeds[k];
		SCOPED_TRACE(seed.kind);
		const std::string name = std::string("seed.") + seed.kind;
		EXPECT_EQ(LoadWhole(name, seed.file), nullptr);
		for (size_t cut : {seed.file.size() * 3 / 4, seed.file.size() / 2})
			EXPECT_NE(LoadWhole(name, seed.file.substr(0, cut)), nullptr) << "cut to " << cut << " bytes";
		const std::string input = std::string(1, char(k)) + seed.file;
		for (size_t cut : {input.size(), input.size() / 2, size_t(130), size_t(20)}) {
			const std::string whole = input.substr(0, cut);
			for (size_t flip = 1; flip < std::min(whole.size(), size_t(160)); flip += 7) {
				std::string damaged = whole;
				damaged[flip] = char(damaged[flip] ^ 0x5A);
				fuzz::ExerciseImage(reinterpret_cast<const uint8_t*>(damaged.data()), damaged.size(), m_folder.Path());
			}
		}
	}
}

} // namespace
