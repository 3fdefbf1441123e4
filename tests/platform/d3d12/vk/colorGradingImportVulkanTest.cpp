// The engine on the processor driver converts a LUT for a script: an identity
// 16³ LUT texture, imported as a cube file once it has loaded, reads back as
// the identity within one 10-bit step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsPath.h"
#include "MOR/fs/fsWinFS.h"
#include "lua.hpp"
#include "tests/app/appTestSupport.h"
#include "tests/platform/d3d12/vk/lutTestSupport.h"

namespace {

constexpr uint32_t kImportedSize = 16;

// TestCubeResult(path): 0 while the file is missing, 1 when its entries are
// their own coordinates, 2 otherwise (printed).
int ImportedCubeResult(lua_State* L)
{
	std::string native;
	FS::GetFullPath(luaL_checkstring(L, 1), &native);
	std::ifstream file(native);
	if (!file) {
		lua_pushinteger(L, 0);
		return 1;
	}
	std::vector<double> values;
	std::string line;
	bool sized = false;
	while (std::getline(file, line)) {
		std::istringstream fields(line);
		std::string first;
		if (!(fields >> first))
			continue;
		if (first == "LUT_3D_SIZE") {
			uint32_t size = 0;
			sized = (fields >> size) && size == kImportedSize;
			continue;
		}
		char* end = nullptr;
		const double value = std::strtod(first.c_str(), &end);
		if (end == first.c_str() || *end)
			continue;
		values.push_back(value);
		for (double more; fields >> more;)
			values.push_back(more);
	}
	int result = sized && values.size() == size_t(kImportedSize) * kImportedSize * kImportedSize * 3 ? 1 : 2;
	for (size_t i = 0; i < values.size() && result == 1; ++i) {
		// Red changes fastest, then green, then blue.
		const size_t entry = i / 3, channel = i % 3;
		const size_t coordinate = channel == 0 ? entry % kImportedSize
								  : channel == 1 ? entry / kImportedSize % kImportedSize
												 : entry / (kImportedSize * kImportedSize);
		if (std::fabs(values[i] - double(coordinate) / (kImportedSize - 1)) > 1.0 / 1023 + 1e-6) {
			fprintf(stderr, "entry %zu channel %zu: %f\n", entry, channel, values[i]);
			result = 2;
		}
	}
	lua_pushinteger(L, result);
	return 1;
}

// The engine's tree here has no shaders: "ColorGrading.fx" comes from the
// content folder.
void RegisterImportRunNatives(lua_State* L)
{
	FS::Mount("Shaders/", 0, "gradingshaders", new FS::CWinFS(MIRT_GPU_TEST_DIR "/../../../../content/Shaders/"));
	lua_register(L, "TestCubeResult", ImportedCubeResult);
}

constexpr char kImportScript[] = R"(
local frames, started = 0, false
function Msg(m)
	if m ~= "OnRender" then return end
	frames = frames + 1
	if not started then
		started = true
		ImportColorGradingLUT(16, "x.cube", "Luts/Identity.dds")
		return
	end
	local result = TestCubeResult("x.cube")
	if result == 1 then
		DebugPrint("cube import ok\n")
		quit()
	elseif result == 2 or frames > 600 then
		DebugPrint("cube import failed: " .. result .. "\n")
		quit()
	end
end
InitRenderEngine()
)";

// An identity LUT: texel (r, g, b) holds its own coordinates.
void PutIdentityLut(const test::ScratchHome& home)
{
	home.Root().Put("src/Luts/.keep", "");
	ASSERT_EQ(FS::Mount("", FS::mfWrite, "identitylut", new FS::CWinFS((home / "src/").c_str())), nullptr);
	EXPECT_EQ(test::SaveTestLutDDS("Luts/Identity.dds", kImportedSize, false), nullptr);
	FS::UnmountByLabel("identitylut");
}

TEST(VulkanColorGradingRun, AnImportedIdentityLutIsWrittenAsTheIdentity)
{
	test::ScratchHome home{VEX::kAppName};
	PutIdentityLut(home);
	ASSERT_FALSE(HasFatalFailure());
	test::PutEngineTree(home, kImportScript);
	auto run = [&home] {
		test::RunOffscreenEngineInThisProcess(home, "zz colour grading import natives", RegisterImportRunNatives);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), ::testing::HasSubstr("cube import ok\n"));
}

} // namespace
