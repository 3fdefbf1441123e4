// libFuzzer target of the image readers (built by tools/fuzz).
#include <cstdlib>
#include <string>

#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "fuzz/crImageExercise.h"

// Hands over the seed files at start-up, then runs each input through the shared image exercise in
// one temporary folder, made on the first input and reused afterwards.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	fuzz::WriteSeeds(fuzz::ImageReaderSeeds());
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const std::string folder = [] {
		char pattern[] = "/tmp/mirt-image-fuzz-XXXXXX";
		// The slash is needed: ExerciseImage appends "input." and the kind directly, giving for
		// example /input.png inside the folder.
		const std::string path = std::string(mkdtemp(pattern)) + "/";
		FS::Mount("", 0, "fuzz", new FS::CWinFS());
		return path;
	}();
	fuzz::ExerciseImage(data, size, folder);
	return 0;
}
