// mirt_system_meshes: writes the renderer's error meshes, their materials and
// the animated one's idle clip into "CommonAssets/System/" below a folder.
//
//     mirt_system_meshes FOLDER
//
// The entity-state render data shows them in place of a state that cannot
// be drawn. The build writes them beside the executable.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "VEX/entities/geEntity.h"
#include "tools/systemMeshes.h"

int main(int argc, char** argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: mirt_system_meshes FOLDER\n");
		return 2;
	}
	VEX::BuildMeshMaterialTable();
	int result = 0;
	for (const BT::SystemContentFile& file : BT::SystemMeshFiles()) {
		if (file.m_path.empty() || file.m_bytes.empty()) {
			fprintf(stderr, "mirt_system_meshes: %s: nothing to write\n", file.m_path.c_str());
			result = 1;
			continue;
		}
		const std::filesystem::path path = std::filesystem::path(argv[1]) / file.m_path;
		std::error_code error;
		std::filesystem::create_directories(path.parent_path(), error);
		std::ofstream out(path, std::ios::binary | std::ios::trunc);
		out.write(file.m_bytes.data(), std::streamsize(file.m_bytes.size()));
		if (!out.flush()) {
			fprintf(stderr, "mirt_system_meshes: %s: cannot write\n", path.c_str());
			result = 1;
		}
	}
	return result;
}
