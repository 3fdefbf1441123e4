// mirt_content: writes the default content's generated assets (the map's
// grids, the units' meshes and clips, textures and sounds) below a folder.
//
//     mirt_content FOLDER
//
// The build runs it into its own folder, from which the engine runs the
// content. The output depends on nothing but this tool: no clock, fixed seeds.
#include <cstdio>
#include <string>

#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "VEX/entities/geEntity.h"
#include "tools/content/buildingAssets.h"
#include "tools/content/combatAssets.h"
#include "tools/content/fxAssets.h"
#include "tools/content/hudAssets.h"
#include "tools/content/mapAssets.h"
#include "tools/content/soundAssets.h"
#include "tools/content/unitAssets.h"

int main(int argc, char** argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: mirt_content FOLDER\n");
		return 2;
	}
	MOR::RCPtr<FS::IFileSystem> folder(new FS::CWinFS((std::string(argv[1]) + "/").c_str()));
	FS::Mount("", FS::mfWrite, "content", folder.get());
	VEX::BuildMeshMaterialTable();
	BT::CContentWriter out(argv[1]);
	BT::WriteMapContent(out);
	BT::WriteBuildingContent(out);
	BT::WriteUnitsContent(out);
	BT::WriteFxContent(out);
	BT::WriteSoundContent(out);
	BT::WriteHudContent(out);
	BT::WriteCombatContent(out);
	return out.Errors() ? 1 : 0;
}
