#include "app/appMounts.h"

#include "MOR/core/appStartup.h"
#include "MOR/core/crDebug.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsMountOps.h"
#include "MOR/fs/fsPath.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/streams/crPageCompress.h"
#include "MOR/system/crSystem.h"
#include "VEX/script/luaState.h"
#include "platform/folders.h"

#include <cstring>
#include <string>

namespace VEX {

namespace {

constexpr uint32_t kUserFolderFlags = FS::mfWrite | FS::mfCreate;                   // 0x50000
constexpr uint32_t kUserDataFlags = FS::mfWrite | FS::mfCreate | 1000;              // 0x503E8
constexpr uint32_t kScriptPackFlags = FS::mfInMem | FS::mfSeeThrough;              // 0x4020000
constexpr char kProject[] = "Mirt";
constexpr char kSystemFontFolder[] = "/usr/share/fonts/truetype/dejavu/";

// Logs a failing mount; the start-up goes on.
const char* Report(const char* what, const char* error)
{
	if (error)
		MOR::LogDebug.PrintError("%s: %s", what, error);
	return error;
}

// The per-user data folder, created when missing.
std::string UserDataFolder()
{
	const std::string folder = MOR::GetUserFolder(MOR::UserFolder::AppData);
	MOR::CreateFolderTree(folder.c_str());
	return folder;
}

bool HasAutorun(const std::string& folder)
{
	bool exists = false;
	return !FS::FileExists((folder + "/CommonLua/Core/autorun.lua").c_str(), &exists) && exists;
}

// The first folder at or above start (cut at its '/'s) whose suffix holds
// the autorun script; "" when none does.
std::string FindUpward(std::string folder, const char* suffix)
{
	while (!folder.empty() && folder.back() == '/')
		folder.pop_back();
	while (!folder.empty()) {
		if (HasAutorun(folder + suffix))
			return folder;
		const size_t cut = folder.rfind('/');
		folder.resize(cut == std::string::npos ? 0 : cut);
	}
	return {};
}

// The developer's tree: its root, the common scripts and the project's.
void MountTree(const std::string& root)
{
	const std::string project = root + "/" + kProject;
	FS::MountFolder("svnSrc", FS::mfWrite, nullptr, (root + "/").c_str());
	FS::MountFolder("CommonLua", FS::mfWrite, "Lua", (root + "/CommonLua/").c_str());
	FS::MountFolder("svnProject", FS::mfWrite, nullptr, (project + "/").c_str());
	FS::MountFolder("Lua", FS::mfWrite, "Lua", (project + "/Lua/").c_str());
}

} // namespace

const char* AppMountFileSystems()
{
	MOR::BlockCodecTable.Register(MOR::kSignatureLZ4, MOR::OpenLZ4Block);
	MOR::BlockCodecTable.Register(MOR::kSignatureZstd, MOR::OpenZstdBlock);

	// The mount holds the file system's only reference from here on.
	MOR::RCPtr<FS::IFileSystem> native(new FS::CWinFS(""));
	Report("Mounting native FS", FS::Mount("", FS::mfWrite | FS::mfSeeThrough, "native", native.get()));
	// The system's fonts (Debian's fonts-dejavu-core), read-only.
	Report("Mounting Fonts", FS::MountFolder("Fonts/", 0, nullptr, kSystemFontFolder));

	// This system has no saved-games folder: saves go to the data folder's "Save/".
	std::string saves;
	if (platform::GetKnownFolder(platform::KnownFolder::SavedGames, &saves))
		saves += "/" + UserFolderName() + "/";
	else
		saves = UserDataFolder() + "/Save/";
	Report("Mounting save FS", FS::MountFolder("saves:/", kUserFolderFlags, nullptr, saves.c_str()));

	const char* error = Report("Mounting AppData", FS::MountFolder("AppData/", kUserDataFlags, nullptr, UserDataFolder().c_str()));
	if (error)
		return error;
	error = Report("Mounting TmpData", FS::MountFolder("TmpData/", kUserDataFlags, nullptr, MOR::GetTempFolder().c_str()));
	if (error || MOR::IsTupMode())
		return error;
	const std::string pictures = MOR::GetUserFolder(MOR::UserFolder::Pictures);
	return Report("Mounting AppPictures", FS::MountFolder("AppPictures/", kUserFolderFlags, nullptr, pictures.c_str()));
}

void MountLuaSources()
{
	if (MOR::IsTupMode() && RunUnpacked.m_value) {
		bool developer = false;
		if (!FS::FileExists("developer.lua", &developer) && developer && MountSourceTree(MOR::GetCurrentDirectory()))
			return;
	}
	FS::MountPackFile("", kScriptPackFlags, "Lua", "Packs/Lua.rpk", 0);
}

bool MountSourceTree(const char* folder)
{
	if (strlen(folder) + 200 > 4096)
		return false;
	if (const std::string root = FindUpward(folder, ""); !root.empty()) {
		MountTree(root);
		FS::MountFolder("svnAssets", FS::mfWrite, nullptr, (root + "/" + kProject + "Assets/").c_str());
		return true;
	}
	// The tree may sit in a "Code" folder beside the assets.
	if (const std::string root = FindUpward(folder, "/Code"); !root.empty()) {
		FS::MountFolder("svnAssets", FS::mfWrite, nullptr, (root + "/").c_str());
		MountTree(root + "/Code");
		return true;
	}
	return false;
}

} // namespace VEX
