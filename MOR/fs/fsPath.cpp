#include "MOR/fs/fsPath.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string_view>
#include <unordered_set>

#include "MOR/fs/fsMount.h"
#include "MOR/streams/crPageCompress.h"
#include "platform/fs.h"

namespace FS {

namespace {

// Whether the real folder that a write of the path goes into lies inside
// the real folder of the first mount that takes the write. Mounts without
// folders on the disk (packs, memory) have nothing to follow.
const char* CheckWrittenFolderInside(const char* path)
{
	return ForEachMount(
		path, true,
		[&](const MountPoint& mount, const char* inside, const char*& error, bool& done) {
			std::string root, target, realRoot, real;
			// The mount's folder is its root path inside its file system.
			if (mount.m_fileSystem->GetFullPath(mount.m_rootPath.c_str(), &root) ||
				mount.m_fileSystem->GetFullPath(inside, &target) ||
				!platform::GetRealPath(root.c_str(), &realRoot))
				return;
			done = true;
			// The folders that do not exist yet are made inside the nearest one that does.
			std::string folder = target;
			do {
				const size_t slash = folder.find_last_of('/');
				folder.resize(slash == std::string::npos ? 0 : slash);
			} while (!folder.empty() && !platform::GetRealPath(folder.c_str(), &real));
			if (folder.empty() || !(real == realRoot || (real.starts_with(realRoot) && (realRoot.ends_with('/') ||
																						 real[realRoot.size()] == '/'))))
				error = kAccessDenied;
		},
		nullptr);
}

} // namespace

const char* CheckContainedPath(const char* path)
{
	if (!path || !*path)
		return kInvalidFileName;
	const std::string_view text(path);
	// A mount prefix ("saves:/") is the first part when it ends in ':'; a
	// single letter there is a drive.
	size_t start = 0;
	const size_t colon = text.find(':');
	if (colon != std::string_view::npos) {
		const size_t separator = text.find_first_of("/\\");
		if (colon == 1 || colon + 1 != separator)
			return kInvalidFileName;
		start = separator + 1;
	}
	size_t at = start;
	while (true) {
		const size_t end = std::min(text.find_first_of("/\\", at), text.size());
		const std::string_view part = text.substr(at, end - at);
		if (part.empty() || part == ".." || part.find(':') != std::string_view::npos)
			return kInvalidFileName;
		if (end == text.size())
			return CheckWrittenFolderInside(path);
		at = end + 1;
	}
}

namespace {

// The answer of a query ends the walk unless the path is missing there or
// the file system lacks the operation.
bool QueryAnswered(const char* error)
{
	return !(IsError(error, kFileNotFound) || IsError(error, kPathNotFound) || IsError(error, kNotImplemented));
}

// A walk that ends at the first mount whose answer QueryAnswered takes.
template <class Call>
const char* Query(const char* path, bool write, Call call)
{
	return ForEachMount(
		path, write,
		[&](const MountPoint& mount, const char* inside, const char*& error, bool& done) {
			error = call(mount.m_fileSystem.get(), inside);
			done = QueryAnswered(error);
		},
		kFileNotFound);
}

// The open of OpenFile lets a lower mount try these.
bool OpenPassesOn(const char* error) { return !QueryAnswered(error) || IsError(error, kInvalidChar); }

// Where a save writes first, and how many free names it looks for there.
constexpr char kSaveSuffix[] = ".saving";
constexpr int kSaveNameTries = 16;

} // namespace

const char* FileExists(const char* path, bool* exists)
{
	*exists = false;
	return ForEachMount(
		path, false,
		[&](const MountPoint& mount, const char* inside, const char*&, bool& done) {
			*exists = mount.m_fileSystem->Exists(inside);
			done = *exists;
		},
		kFileNotFound);
}

const char* GetFullPath(const char* path, std::string* out)
{
	out->clear();
	return ForEachMount(
		path, false,
		[&](const MountPoint& mount, const char* inside, const char*& error, bool& done) {
			const bool exists = mount.m_fileSystem->Exists(inside);
			// Without the file, only the first mount that names a path speaks.
			if (!out->empty() && !exists)
				return;
			error = mount.m_fileSystem->GetFullPath(inside, out);
			done = exists && !IsError(error, kNotImplemented);
		},
		kFileNotFound);
}

const char* GetAttributes(const char* path, uint32_t* attributes)
{
	*attributes = 0;
	return Query(path, false, [&](IFileSystem* fs, const char* inside) { return fs->GetAttributes(inside, attributes); });
}

const char* GetCreationTime(const char* path, uint32_t* time)
{
	*time = 0;
	return Query(path, false, [&](IFileSystem* fs, const char* inside) { return fs->GetCreationTime(inside, time); });
}

const char* GetModificationTime(const char* path, uint32_t* time)
{
	*time = 0;
	return Query(path, false, [&](IFileSystem* fs, const char* inside) { return fs->GetModificationTime(inside, time); });
}

const char* SetModificationTime(const char* path, uint32_t time)
{
	return Query(path, true, [&](IFileSystem* fs, const char* inside) { return fs->SetModificationTime(inside, time); });
}

const char* DeleteFile(const char* path)
{
	return ForEachMount(
		path, true,
		[&](const MountPoint& mount, const char* inside, const char*& error, bool& done) {
			error = mount.m_fileSystem->Delete(inside);
			done = true;
		},
		kFileNotFound);
}

const char* RenameFile(const char* oldPath, const char* newPath)
{
	const size_t newLength = strlen(newPath);
	return ForEachMount(
		oldPath, true,
		[&](const MountPoint& mount, const char* inside, const char*& error, bool& done) {
			if (!mount.m_fileSystem->Exists(inside))
				return;
			done = true;
			// A rename never moves a file between mounts.
			if (newLength < mount.m_mountPath.size() ||
				memcmp(newPath, mount.m_mountPath.data(), mount.m_mountPath.size()) != 0) {
				error = kInvalidFileName;
				return;
			}
			const std::string newInside = mount.m_rootPath + (newPath + mount.m_mountPath.size());
			error = mount.m_fileSystem->Rename(inside, newInside.c_str());
		},
		kFileNotFound);
}

const char* CreatePath(const char* folder)
{
	uint32_t attributes;
	if (!GetAttributes(folder, &attributes) && (attributes & faDirectory))
		return nullptr;
	return ForEachMount(
		folder, true,
		[&](const MountPoint& mount, const char* inside, const char*& error, bool& done) {
			error = mount.m_fileSystem->CreateFolder(inside);
			done = true;
		},
		kPathNotFound);
}

const char* GetFileSize(const char* path, uint64_t* size, bool raw)
{
	*size = 0;
	if (raw || MOR::BlockCodecTable.Count() == 0)
		return ForEachMount(
			path, false,
			[&](const MountPoint& mount, const char* inside, const char*& error, bool& done) {
				if (!mount.m_fileSystem->Exists(inside))
					return;
				error = mount.m_fileSystem->GetSize(inside, size);
				done = true;
			},
			kFileNotFound);
	MOR::RCPtr<MOR::IBlock> file;
	if (const char* error = OpenFile(file, path, ofRead))
		return error;
	*size = file->GetSize();
	return nullptr;
}

const char* ListFolder(std::vector<std::string>* names, const char* folder, std::vector<uint32_t>* attributes,
					   std::vector<uint64_t>* sizes, std::vector<uint32_t>* creationTimes,
					   std::vector<uint32_t>* modificationTimes)
{
	if (!folder)
		return kPathNotFound;
	std::string prefix = folder;
	if (!prefix.empty() && prefix.back() != '/' && prefix.back() != '\\')
		prefix += '/';

	const char* result = kPathNotFound;
	std::unordered_set<std::string> listed; // a higher mount hides the same name below
	std::vector<std::string> mountNames;
	std::vector<uint32_t> mountAttributes, mountCreationTimes, mountModificationTimes;
	std::vector<uint64_t> mountSizes;
	ForEachMount(
		prefix.c_str(), false,
		[&](const MountPoint& mount, const char* inside, const char*&, bool&) {
			mountNames.clear();
			mountAttributes.clear();
			mountSizes.clear();
			mountCreationTimes.clear();
			mountModificationTimes.clear();
			const char* error = mount.m_fileSystem->Enumerate(
				&mountNames, inside, attributes ? &mountAttributes : nullptr, sizes ? &mountSizes : nullptr,
				creationTimes ? &mountCreationTimes : nullptr, modificationTimes ? &mountModificationTimes : nullptr);
			if (result)
				result = error; // one listing anywhere makes the whole succeed
			for (size_t i = 0; i < mountNames.size(); ++i) {
				if (!listed.insert(mountNames[i]).second)
					continue;
				names->push_back(prefix + mountNames[i]);
				if (attributes)
					attributes->push_back(mountAttributes[i]);
				if (sizes)
					sizes->push_back(mountSizes[i]);
				if (creationTimes)
					creationTimes->push_back(mountCreationTimes[i]);
				if (modificationTimes)
					modificationTimes->push_back(mountModificationTimes[i]);
			}
		},
		kPathNotFound);
	return result;
}

const char* OpenFileForRead(const char* path, MOR::RCPtr<MOR::IBlock>& out)
{
	MOR::RCPtr<MOR::IBlock> file;
	if (const char* error = OpenFile(file, path, ofRead))
		return error;
	if (!file)
		return kFileClosed;
	out = std::move(file);
	return nullptr;
}

const char* SavingFile::Open(const char* path, uint32_t flags)
{
	Finish(kFileClosed);
	// The temporary file is opened as the file itself would be, so it lands
	// on the mount, and in the folder, that the file belongs to.
	// The random source only once a name is taken: opening one costs more
	// than most opens of the file.
	std::optional<std::random_device> random;
	const char* error = nullptr;
	for (int attempt = 0; attempt < kSaveNameTries && !m_file; ++attempt) {
		std::string temp = std::string(path) + kSaveSuffix;
		if (attempt > 0) {
			if (!random)
				random.emplace();
			char suffix[16];
			snprintf(suffix, sizeof suffix, "-%08x", unsigned((*random)()));
			temp += suffix;
		}
		error = ForEachMount(
			temp.c_str(), true,
			[&](const MountPoint& mount, const char* inside, const char*& result, bool& done) {
				result = mount.m_fileSystem->Open(m_file, inside, flags | ofCreate | ofCreateNew);
				done = !OpenPassesOn(result);
				if (done && !result) {
					m_fileSystem = mount.m_fileSystem;
					m_inside = inside;
					// The file's own path there: without what was added.
					m_target = m_inside.substr(0, m_inside.size() - (temp.size() - strlen(path)));
				}
			},
			kFileNotFound);
		if (!IsError(error, kFileExists))
			break;
	}
	if (error || !m_file) {
		m_file.reset();
		m_fileSystem.reset();
		return !error || IsError(error, kFileNotFound) ? kPathNotFound : error;
	}
	m_open = true;
	return nullptr;
}

const char* SavingFile::Finish(const char* error)
{
	if (!m_open)
		return error;
	m_open = false;
	if (!error)
		error = m_file->Flush(false);
	m_file.reset(); // closed before it is moved
	if (!error)
		error = m_fileSystem->Rename(m_inside.c_str(), m_target.c_str());
	if (error)
		m_fileSystem->Delete(m_inside.c_str()); // made by Open: no one else's
	m_fileSystem.reset();
	return error;
}

namespace {

// Whether name is one SavingFile gives a temporary file of file: the file's
// name with the suffix, then nothing or '-' and eight hexadecimal digits.
bool IsSavingName(std::string_view name, std::string_view file)
{
	if (name.size() < file.size() + strlen(kSaveSuffix) || name.substr(0, file.size()) != file)
		return false;
	name.remove_prefix(file.size());
	if (name.substr(0, strlen(kSaveSuffix)) != kSaveSuffix)
		return false;
	name.remove_prefix(strlen(kSaveSuffix));
	if (name.empty())
		return true;
	return name.size() == 9 && name[0] == '-' &&
		   std::all_of(name.begin() + 1, name.end(), [](char c) { return isxdigit(uint8_t(c)) != 0; });
}

// Calls found(mount, folder, file, name) for each temporary file of path that
// a writable mount holds: folder is the file's folder there, ending in its
// separator, file the file's own name and name the temporary file's.
template <class Found>
void ForEachSavingLeftover(const char* path, Found&& found)
{
	if (!path)
		return;
	ForEachMount(
		path, true,
		[&](const MountPoint& mount, const char* inside, const char*&, bool&) {
			const std::string_view full = inside;
			const size_t slash = full.find_last_of("/\\");
			const std::string folder(full.substr(0, slash == std::string_view::npos ? 0 : slash + 1));
			const std::string_view file = full.substr(folder.size());
			std::vector<std::string> names;
			if (file.empty() || mount.m_fileSystem->Enumerate(&names, folder.c_str(), nullptr, nullptr, nullptr, nullptr))
				return;
			for (const std::string& name : names)
				if (IsSavingName(name, file))
					found(mount, folder, file, name);
		},
		kFileNotFound);
}

} // namespace

void RemoveSavingLeftovers(const char* path)
{
	ForEachSavingLeftover(path, [](const MountPoint& mount, const std::string& folder, std::string_view,
								   const std::string& name) { mount.m_fileSystem->Delete((folder + name).c_str()); });
}

std::vector<std::string> ListSavingLeftovers(const char* path)
{
	std::vector<std::string> found;
	ForEachSavingLeftover(path, [&](const MountPoint&, const std::string&, std::string_view file, const std::string& name) {
		found.push_back(path + name.substr(file.size()));
	});
	return found;
}

const char* SaveBlockToFile(MOR::IBlock* block, const char* path)
{
	if (!block || !path)
		return kInvalidParameter;
	SavingFile file;
	if (const char* error = file.Open(path, ofRead | ofWrite | ofCreate | ofTruncate))
		return error;
	return file.Finish(MOR::CopyBlock(block, file.File()));
}

const char* SaveFileIfChanged(MOR::IBlock* block, const char* path)
{
	MOR::RCPtr<MOR::IBlock> file;
	if (OpenFile(file, path, ofRead) || !file)
		return SaveBlockToFile(block, path);
	int order = 0;
	const char* error = block ? MOR::CompareBlocks(block, file, &order) : kInvalidParameter;
	file.reset(); // a reader would keep the save from replacing the file
	if (error || order != 0)
		return SaveBlockToFile(block, path);
	return nullptr;
}

} // namespace FS

namespace MOR {

std::string ResolveNativePath(const char* path)
{
	if (!path)
		return "";
	if (!*path || *path == ':')
		return path;
	bool exists;
	if (FS::FileExists(path, &exists))
		return path;
	std::string native;
	FS::ForEachMount(
		path, false,
		[&](const FS::MountPoint& mount, const char* inside, const char*& error, bool& done) {
			if (!mount.m_fileSystem->Exists(inside))
				return;
			error = mount.m_fileSystem->GetFullPath(inside, &native);
			done = !FS::IsError(error, FS::kNotImplemented);
		},
		FS::kFileNotFound);
	return native.empty() ? path : native;
}

} // namespace MOR
