// The entry point of the GPU tests on a real Vulkan driver (label
// "gpu-sw"): the loader is pointed at Mesa's processor driver alone, the
// driver runs two threads, and it gets a runtime folder of its own. Under
// MIRT_VK_VALIDATION=1 the run fails when the validation layer reported an
// error.
#include "platform/d3d12/d3d12vk.h"
#include "platform/module.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>

int main(int argc, char** argv)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	setenv("VK_DRIVER_FILES", MIRT_LAVAPIPE_ICD, 1);
	setenv("VK_ICD_FILENAMES", MIRT_LAVAPIPE_ICD, 1);
	setenv("LP_NUM_THREADS", "2", 1);
	// A death test's child runs in its parent's folder, which the parent
	// removes: a folder of its own would be left behind by its exit.
	char folder[] = "/tmp/mirt-gpu-XXXXXX";
	const char* inherited = getenv("XDG_RUNTIME_DIR");
	const bool child = inherited && strncmp(inherited, folder, strlen(folder) - 6) == 0;
	const bool ownFolder = !child && mkdtemp(folder) != nullptr;
	if (ownFolder)
		setenv("XDG_RUNTIME_DIR", folder, 1);
	platform::SetGpuBackend("vulkan");
	// The driver and the validation layer stay loaded to the end: the loader
	// unloads them with the last instance, and the leak checker could not
	// name their frames afterwards (both keep blocks to the end).
	dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
	dlopen("libVkLayer_khronos_validation.so", RTLD_NOW | RTLD_NODELETE);

	testing::InitGoogleTest(&argc, argv);
	int result = RUN_ALL_TESTS();
	if (platform::vkgpu::ValidationActive() && platform::vkgpu::ValidationErrors()) {
		fprintf(stderr, "the validation layer reported %u errors\n", platform::vkgpu::ValidationErrors());
		result = 1;
	}
	if (ownFolder) {
		std::error_code ignored;
		std::filesystem::remove_all(folder, ignored);
	}
	return result;
}
