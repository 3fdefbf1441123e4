#include "app/appMounts.h"

#include "MOR/crDebug.h"
#include "MOR/crPageCompress.h"
#include "MOR/fsMount.h"
#include "MOR/fsWinFS.h"

namespace VEX {

const char* AppMountFileSystems()
{
	MOR::BlockCodecTable.Register(MOR::kSignatureLZ4, MOR::OpenLZ4Block);
	MOR::BlockCodecTable.Register(MOR::kSignatureZstd, MOR::OpenZstdBlock);

	// The mount holds the file system's only reference from here on.
	MOR::RCPtr<FS::IFileSystem> native(new FS::CWinFS(""));
	if (const char* error = FS::Mount("", FS::mfWrite | FS::mfSeeThrough, "native", native.get()))
		MOR::LogDebug.PrintError("%s: %s", "Mounting native FS", error);
	return nullptr;
}

void MountLuaSources() {}

bool MountSourceTree(const char*) { return false; }

} // namespace VEX
