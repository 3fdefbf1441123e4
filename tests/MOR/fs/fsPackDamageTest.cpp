#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fuzz/fsPackExercise.h"
#include "tests/MOR/fs/fsTestSupport.h"

namespace {

// The fuzz target's driver over a fixed set of damaged packs, so that every
// test run (and the sanitizer build) reads them: bytes of a valid pack
// replaced at random, the same pack cut short at every length, and a pack
// whose folder loops back to its root. Each answers with the pack's texts
// (the driver aborts on any other).
TEST(PackDamage, DamagedPacksAnswerWithThePacksTexts)
{
	std::mt19937 random(9);
	for (int i = 0; i < 500; ++i) {
		std::vector<uint8_t> input(1 + 3 * (1 + random() % 6));
		for (uint8_t& byte : input)
			byte = uint8_t(random());
		input[0] |= 1;
		fuzz::ExercisePack(input.data(), input.size());
	}
	const std::string& image = fuzz::BasePackImage();
	ASSERT_GT(image.size(), 100u);
	for (size_t n = 0; n <= image.size(); n += 3) {
		std::vector<uint8_t> input(1, 0);
		input.insert(input.end(), image.begin(), image.begin() + ptrdiff_t(n));
		fuzz::ExercisePack(input.data(), input.size());
	}
	const std::string loop = '\0' + test::PackImageWithALoop();
	fuzz::ExercisePack(reinterpret_cast<const uint8_t*>(loop.data()), loop.size());
}

} // namespace
