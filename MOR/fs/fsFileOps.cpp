/*
 * Builds whole-file and whole-tree operations out of the path operations, so paths given here
 * resolve through the mounts. Most functions return null on success or an error text, and pass on
 * the text of the step that failed. Deleting a tree relies on the rest: trailing separators are
 * stripped, a link to a folder is told apart by listing its parent, and the recursive listing
 * supplies an order in which contents precede their folder. Nothing here keeps state between
 * calls; the cursor at the end holds only its block and position.
 */
#include "MOR/fs/fsFileOps.h"

#include <cstring>

#include "MOR/core/crWildcard.h"
#include "MOR/streams/crPageCompress.h"

namespace FS {

using MOR::IBlock;
using MOR::RCPtr;

namespace {

constexpr uint32_t kCopyPageSize = 0x20000;

// The path without trailing separators, which name the same entry.
std::string EntryPath(const char* path)
{
	std::string entry = path;
	// The size test keeps a lone "/" from becoming empty; "a/b//" becomes "a/b".
	while (entry.size() > 1 && (entry.back() == '/' || entry.back() == '\\'))
		entry.pop_back();
	return entry;
}

// Whether the entry leads to a folder while its own folder lists it as no
// folder: a link to a folder, which listings show as a link.
bool IsLinkToFolder(const std::string& entry)
{
	uint32_t attributes = 0;
	if (GetAttributes(entry.c_str(), &attributes) || !(attributes & faDirectory))
		return false;
	// The entry must come without a trailing separator: "dir/" would split into "dir" and an empty
	// name, and the test below would answer false.
	std::string parent, name;
	SplitDirAndName(entry.c_str(), &parent, &name);
	std::vector<std::string> listed;
	std::vector<uint32_t> listedAttributes;
	if (name.empty() || ListFolder(&listed, parent.c_str(), &listedAttributes))
		return false;
	// The split dropped the separator, so "saves:/a" is rebuilt from "saves:" and "a" before it is
	// compared with the listed paths.
	if (!parent.empty() && parent.back() != '/' && parent.back() != '\\')
		parent += '/';
	const std::string listedName = parent + name; // as the listing names it
	for (size_t i = 0; i < listed.size(); ++i)
		if (listed[i] == listedName)
			return !(listedAttributes[i] & faDirectory);
	return false;
}

} // namespace

uint32_t ParseOpenMode(const char* mode)
{
	if (!mode)
		return 0;
	const auto has = [mode](const char* text) { return strstr(mode, text) != nullptr; };
	// The plus forms are tested first because "r+" also contains "r". Letters combine: "rw" gives
	// 0x1 | 0xE = 0xF.
	uint32_t flags = has("r+") ? 0x13 : has("r") ? ofRead : 0;
	if (has("w+"))
		flags = 0x1F;
	else if (has("w"))
		flags |= ofWrite | ofCreate | ofTruncate;
	if (has("a+"))
		flags |= 0x17;
	else if (has("a"))
		flags |= ofWrite | ofCreate;
	if (has("~"))
		flags |= ofRaw;
	return flags;
}

const char* CopyFile(const char* source, const char* target, bool raw, int32_t kind, int32_t level)
{
	RCPtr<IBlock> from;
	if (const char* error = OpenFile(from, source, raw ? ofRead | ofRaw : ofRead))
		return error;
	const bool compressed = kind == ckLZ4HC || kind == ckLZ4 || kind == ckZstd;
	SavingFile file;
	if (const char* error = file.Open(target, compressed ? 0x1F : ofWrite | ofCreate | ofTruncate))
		return error;
	// For a plain copy this stays the target itself; a codec replaces it with a block that
	// compresses into the file.
	RCPtr<IBlock> to = file.File();
	const char* error = nullptr;
	if (kind == ckLZ4HC)
		error = MOR::CreateLZ4HCBlock(to, file.File(), kCopyPageSize);
	else if (kind == ckLZ4)
		error = MOR::CreateLZ4Block(to, file.File(), kCopyPageSize);
	else if (kind == ckZstd)
		error = MOR::CreateZstdBlock(to, file.File(), kCopyPageSize, 0, level);
	if (!error)
		error = MOR::CopyBlock(from, to);
	// A compressed target writes its header and page table here.
	if (!error && compressed)
		error = to->Flush(false);
	// The compressing block is let go before Finish, which gets the first error, if any, along
	// with the file.
	to.reset();
	return file.Finish(error);
}

const char* ListFiles(std::vector<std::string>* names, const char* folder, const char* mask, bool recursive,
					  std::vector<uint32_t>* attributes, std::vector<uint64_t>* sizes,
					  std::vector<uint32_t>* creationTimes, std::vector<uint32_t>* modificationTimes)
{
	std::vector<std::string> listed;
	// Attributes are fetched even when the caller wants none, since the recursion needs them; the
	// other lists stay empty unless asked for.
	std::vector<uint32_t> listedAttributes, listedCreation, listedModification;
	std::vector<uint64_t> listedSizes;
	if (const char* error = ListFolder(&listed, folder, &listedAttributes, sizes ? &listedSizes : nullptr,
									   creationTimes ? &listedCreation : nullptr,
									   modificationTimes ? &listedModification : nullptr))
		return error;
	for (size_t i = 0; i < listed.size(); ++i) {
		// A sub-folder that cannot be listed is passed over; a damaged one
		// (a pack folder that loops back, say) fails the whole listing.
		if (recursive && (listedAttributes[i] & faDirectory))
			if (const char* error = ListFiles(names, listed[i].c_str(), mask, recursive, attributes, sizes,
											  creationTimes, modificationTimes);
				IsError(error, MOR::kInvalidFormat))
				return error;
		const size_t slash = listed[i].rfind('/');
		const char* bare = listed[i].c_str() + (slash == std::string::npos ? 0 : slash + 1);
		// The mask filters names, not the descent: with "*.lua" a subfolder "core" is still
		// walked, though not listed itself.
		if (!MOR::MatchWildcard(mask, bare))
			continue;
		names->push_back(listed[i]);
		if (attributes)
			attributes->push_back(listedAttributes[i]);
		if (sizes)
			sizes->push_back(listedSizes[i]);
		if (creationTimes)
			creationTimes->push_back(listedCreation[i]);
		if (modificationTimes)
			modificationTimes->push_back(listedModification[i]);
	}
	return nullptr;
}

const char* DeleteFolderTree(const char* folder)
{
	// A link goes as a link: what it names lies outside the tree.
	if (const std::string entry = EntryPath(folder); IsLinkToFolder(entry))
		return DeleteFile(entry.c_str());
	std::vector<std::string> listed;
	std::vector<uint32_t> attributes;
	if (const char* error = ListFolder(&listed, folder, &attributes))
		return error;
	// Paths are gathered before the first deletion, so an error returned while listing leaves the
	// tree untouched. For a folder holding a/x and b the order is a/x, a, b, then the folder, as a
	// folder must be empty to be deleted.
	std::vector<std::string> doomed;
	for (size_t i = 0; i < listed.size(); ++i) {
		if (attributes[i] & faDirectory)
			if (const char* error = ListFiles(&doomed, listed[i].c_str(), "*", true))
				return error; // a tree that cannot be listed whole is left whole
		doomed.push_back(listed[i]);
	}
	for (const std::string& path : doomed)
		if (const char* error = DeleteFile(path.c_str()))
			return error;
	return DeleteFile(folder);
}

void SplitDirAndName(const char* path, std::string* folder, std::string* name)
{
	// Both outputs are cleared before the path is read, so path must not point into either string.
	folder->clear();
	name->clear();
	if (!path || !*path)
		return;
	const char* separator = strrchr(path, '/');
	if (!separator)
		separator = strrchr(path, '\\');
	if (!separator) {
		*name = path;
		return;
	}
	folder->assign(path, size_t(separator - path));
	*name = separator + 1;
}

bool BlockCursor::Seek(int64_t offset, int32_t origin)
{
	if (!m_block)
		return false;
	const int64_t size = int64_t(m_block->GetSize());
	const int64_t base = origin == 1 ? m_pos : origin == 2 ? size : 0;
	int64_t pos;
	// The end itself is a valid position. With size 100 and position 40, an offset of -50 from the
	// position gives -10 and is refused, leaving 40; an offset of 0 from the end gives 100.
	if (__builtin_add_overflow(base, offset, &pos) || pos < 0 || pos > size)
		return false;
	m_pos = pos;
	return true;
}

} // namespace FS
