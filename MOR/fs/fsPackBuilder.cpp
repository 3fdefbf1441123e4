#include "MOR/fs/fsPackBuilder.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "MOR/core/crDebug.h"
#include "MOR/core/crString.h"
#include "MOR/core/crSystem.h"
#include "MOR/core/crWildcard.h"
#include "MOR/fs/fsFileOps.h"
#include "MOR/fs/fsPack.h"
#include "MOR/fs/fsPath.h"
#include "MOR/fs/fsPool.h"
#include "MOR/memory/crAlloc.h"
#include "MOR/streams/crPageCompress.h"
#include "MOR/tasks/crTask.h"

namespace FS {

namespace {

// Files this small are never compressed: the stream's header alone would
// not pay for itself.
constexpr uint64_t kSmallestCompressed = 32;

// A pack holds no links: a link to a folder in the tree is left out.
constexpr char kSkippedFolderLink[] = "skipped: a link to a folder";

void Printf(PrintContext* print, const char* name, const char* detail, const char* format, ...)
	__attribute__((format(printf, 4, 5)));

void Printf(PrintContext* print, const char* name, const char* detail, const char* format, ...)
{
	if (!print)
		return;
	char text[2048];
	va_list args;
	va_start(args, format);
	vsnprintf(text, sizeof text, format, args);
	va_end(args);
	print->Print(name, text, detail);
}

bool Exists(const std::string& path)
{
	bool exists = false;
	FileExists(path.c_str(), &exists);
	return exists;
}

// A name that stays one entry inside the output folder: no separator of any
// system, no drive, no reference to the folder itself.
bool IsSafeEntryName(std::string_view name)
{
	return name != "." && name.find_first_of("\\:") == std::string_view::npos;
}

// Whether every name of a path inside the pack is one the unpacker takes: a
// pack holds no empty name, none that leaves its folder, and none that
// IsSafeEntryName refuses.
bool IsSafePackPath(std::string_view path)
{
	for (size_t start = 0;;) {
		const size_t slash = std::min(path.find('/', start), path.size());
		const std::string_view name = path.substr(start, slash - start);
		if (name.empty() || name == ".." || !IsSafeEntryName(name))
			return false;
		if (slash == path.size())
			return true;
		start = slash + 1;
	}
}

struct PackItem {
	std::string m_path;   // inside the pack
	std::string m_source; // an engine path
	BlockCompressorCreator m_creator = nullptr;
	uint32_t m_attributes = 0; // the source's, from the listing or CreatePackEntries
	bool m_listed = false;     // m_attributes came with the listing
};

const char* CollectPackItems(std::vector<PackItem>* items, const std::vector<PackIndexEntry>& index,
							 const std::string& folder, PrintContext* print)
{
	if (!index.empty()) {
		const char* result = nullptr;
		for (const PackIndexEntry& pair : index) {
			if (pair.m_source.empty() || !Exists(pair.m_source)) {
				if (print)
					print->Print(pair.m_source.c_str(), "Not found", nullptr);
				result = kFileNotFound;
				continue;
			}
			items->push_back({pair.m_path, pair.m_source});
		}
		Printf(print, nullptr, nullptr, "index file parsed, %d entries found\n", int(index.size()));
		return result;
	}
	if (folder.empty())
		return kNoMoreFiles;

	std::vector<std::string> names;
	std::vector<uint32_t> attributes;
	if (const char* error = ListFolder(&names, folder.c_str(), &attributes))
		return error;
	const size_t top = names.size();
	for (size_t i = 0; i < top; ++i) {
		if (attributes[i] & faDirectory)
			ListFiles(&names, names[i].c_str(), "*", true, &attributes);
	}
	std::vector<size_t> order(names.size());
	for (size_t i = 0; i < order.size(); ++i)
		order[i] = i;
	std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return names[a] < names[b]; });
	// "Data" and "Data/" give the same paths inside the pack.
	const size_t from = folder.size() - 1;
	for (size_t i : order) {
		const size_t slash = names[i].find('/', from);
		if (slash == std::string::npos)
			continue;
		// The listing describes a link to a folder as the link itself, which
		// is no file to pack; what it names is followed only here, to tell it
		// from a file.
		uint32_t named = 0;
		if (!(attributes[i] & faDirectory) && !GetAttributes(names[i].c_str(), &named) && (named & faDirectory)) {
			Printf(print, names[i].c_str(), nullptr, "%s", kSkippedFolderLink);
			continue;
		}
		items->push_back({names[i].substr(slash + 1), std::move(names[i]), nullptr, attributes[i], true});
	}
	return nullptr;
}

// Every item's path inside the pack is checked before anything is written,
// each refused one printed with its name.
const char* CheckPackPaths(const std::vector<PackItem>& items, PrintContext* print)
{
	const char* result = nullptr;
	for (const PackItem& item : items) {
		if (IsSafePackPath(item.m_path))
			continue;
		Printf(print, item.m_path.c_str(), kInvalidFileName, "Packing error: %s", kInvalidFileName);
		result = kInvalidFileName;
	}
	return result;
}

void AssignCompressors(std::vector<PackItem>& items, const char* mask, BlockCompressorCreator creator)
{
	std::vector<std::string> patterns;
	MOR::SplitString(mask ? mask : "", ";", &patterns);
	if (patterns.empty())
		return;
	for (PackItem& item : items) {
		for (const std::string& pattern : patterns) {
			if (MOR::MatchWildcard(pattern.c_str(), item.m_path.c_str())) {
				item.m_creator = creator;
				break;
			}
		}
	}
}

// Every folder and an empty entry for every file, in item order, so that
// each folder lists its entries in that order before any data is written.
const char* CreatePackEntries(CPackFS* pack, std::vector<PackItem>& items)
{
	for (PackItem& item : items) {
		if (!item.m_listed) {
			if (const char* error = GetAttributes(item.m_source.c_str(), &item.m_attributes))
				return error;
		}
		if (item.m_attributes & faDirectory) {
			if (const char* error = pack->CreateFolder(item.m_path.c_str()))
				return error;
			continue;
		}
		if (const size_t slash = item.m_path.rfind('/'); slash != std::string::npos) {
			if (const char* error = pack->CreateFolder(item.m_path.substr(0, slash).c_str()))
				return error;
		}
		MOR::RCPtr<MOR::IBlock> file;
		if (const char* error = pack->Open(file, item.m_path.c_str(), ofWrite | ofCreate | ofTruncate))
			return error;
	}
	return nullptr;
}

// What the read of an item leaves for its write: nothing (a folder), the
// source to copy as it is, or the data in memory.
struct ItemData {
	MOR::RCPtr<MOR::IBlock> m_block; // the data in memory
	bool m_copySource = false;       // the writer copies the source file
};

// Compresses an item's source in memory when it has a creator and the
// stream comes out smaller. Files stored as they are read are copied by
// the writer straight from the source: a copy in memory first would only
// add a pass over the data, and keep a file open per item waiting.
const char* ReadPackItem(const PackItem& item, int32_t pageSize, int32_t level, ItemData& data)
{
	if (item.m_attributes & faDirectory)
		return nullptr;
	if (!item.m_creator) {
		data.m_copySource = true;
		return nullptr;
	}
	MOR::RCPtr<MOR::IBlock> source;
	if (const char* error = OpenFile(source, item.m_source.c_str(), ofRead))
		return error;
	if (!source->GetPtr()) {
		if (const char* error = MOR::LoadBlockToMemory(source))
			return error;
	}
	const uint64_t size = source->GetSize();
	data.m_block = source;
	if (size < kSmallestCompressed)
		return nullptr;

	// The stream must fit in the size of the data, or the data stays raw.
	void* buffer = MOR::GetStdAllocator()->Alloc(size, 16);
	if (!buffer)
		return nullptr;
	MOR::RCPtr<MOR::IBlock> stream = new MOR::CStaticMemBlockSizeable(buffer, size, MOR::ReleaseToMorFree);
	MOR::RCPtr<MOR::IBlock> compressor;
	if (const char* error = item.m_creator(compressor, stream, uint32_t(pageSize), 0, level))
		return error;
	if (!MOR::CopyBlock(source, compressor) && !compressor->Flush(true)) {
		compressor.reset();
		data.m_block = stream;
	}
	return nullptr;
}

// The build's shared state while items are read in parallel and written in
// item order: whoever finishes the item at the head of the order writes
// every finished item from there on, outside the lock, while the others
// only mark theirs done.
class PackWriter {
public:
	PackWriter(CPackFS* pack, const std::vector<PackItem>& items, PrintContext* print)
		: m_pack(pack), m_items(items), m_print(print), m_slots(items.size())
	{
	}

	void Finish(size_t i, ItemData data, const char* error)
	{
		std::unique_lock lock(m_lock);
		m_slots[i].m_data = std::move(data);
		m_slots[i].m_error = error;
		m_slots[i].m_done = true;
		if (m_writing)
			return;
		m_writing = true;
		while (m_next < m_slots.size() && m_slots[m_next].m_done) {
			const size_t j = m_next;
			lock.unlock();
			Write(j);
			lock.lock();
			++m_next;
		}
		m_writing = false;
	}

	bool Failed() const { return m_failed; }

private:
	struct Slot {
		ItemData m_data;
		const char* m_error = nullptr;
		bool m_done = false;
	};

	void Write(size_t i)
	{
		Slot& slot = m_slots[i];
		const PackItem& item = m_items[i];
		const char* error = slot.m_error;
		MOR::RCPtr<MOR::IBlock> data = std::move(slot.m_data.m_block);
		if (!error && slot.m_data.m_copySource)
			error = OpenFile(data, item.m_source.c_str(), ofRead | ofRaw);
		if (!error && data) {
			MOR::RCPtr<MOR::IBlock> file;
			error = m_pack->Open(file, item.m_path.c_str(), ofWrite);
			if (!error)
				error = MOR::CopyBlock(data, file);
		}
		if (error) {
			// A file missing from the pack fails the build, whichever step lost it.
			m_failed = true;
			Printf(m_print, item.m_source.c_str(), error, "Packing error: %s", error);
		}
	}

	CPackFS* m_pack;
	const std::vector<PackItem>& m_items;
	PrintContext* m_print;
	std::mutex m_lock;
	std::vector<Slot> m_slots;
	size_t m_next = 0;
	bool m_writing = false;
	bool m_failed = false; // written by the one writer; read after the loop
};

const char* PackItemData(CPackFS* pack, const std::vector<PackItem>& items, int32_t pageSize, int32_t level,
						 PrintContext* print)
{
	const uint64_t start = MOR::GetPreciseTicks(1000);
	PackWriter writer(pack, items, print);
	MOR::IOTasks.ParallelFor(int32_t(items.size()), [&](int32_t i) {
		const PackItem& item = items[size_t(i)];
		if (print)
			print->Print(item.m_source.c_str(), item.m_creator ? "packing (compressed)" : "packing", nullptr);
		ItemData data;
		const char* error = ReadPackItem(item, pageSize, level, data);
		writer.Finish(size_t(i), std::move(data), error);
	});
	const int ms = int(MOR::GetPreciseTicks(1000) - start);
	Printf(print, nullptr, nullptr, "reading, compression and writing done in %d.%d sec\n", ms / 1000,
		   ms / 100 - ms / 1000 * 10);
	if (writer.Failed())
		return kFailed;
	return pack->Flush(true);
}

const char* WritePack(MOR::IBlock* file, std::vector<PackItem>& items, int32_t pageSize, int32_t level,
					  PrintContext* print)
{
	MOR::RCPtr<IPool> pool;
	if (const char* error = CreateBlockPool(pool, file, 1))
		return error;
	MOR::RCPtr<CPackFS> pack = new CPackFS(pool);
	if (const char* error = CreatePackEntries(pack, items))
		return error;
	return PackItemData(pack, items, pageSize, level, print);
}

} // namespace

const char* CreateZstdCompressor(MOR::RCPtr<MOR::IBlock>& out, MOR::IBlock* target, uint32_t pageSize, uint32_t flags,
								 int32_t level)
{
	return MOR::CreateZstdBlock(out, target, pageSize, flags, level);
}

const char* CreateLZ4HCCompressor(MOR::RCPtr<MOR::IBlock>& out, MOR::IBlock* target, uint32_t pageSize, uint32_t,
								  int32_t)
{
	return MOR::CreateLZ4HCBlock(out, target, pageSize);
}

const char* BuildPack(const char* output, const char* folder, const std::vector<PackIndexEntry>& index,
					  int32_t pageSize, int32_t level, const char* mask, BlockCompressorCreator creator,
					  PrintContext* print)
{
	output = output ? output : "";
	mask = mask ? mask : "";
	std::string source = folder ? folder : "";
	Printf(print, nullptr, nullptr, "Pack params %s %s %i %i %i %s", output, source.c_str(), int(index.size()),
		   pageSize, level, mask);
	std::replace(source.begin(), source.end(), '\\', '/');

	std::vector<PackItem> items;
	if (const char* error = CollectPackItems(&items, index, source, print))
		return error;
	if (const char* error = CheckPackPaths(items, print))
		return error;
	AssignCompressors(items, mask, creator);

	std::string target = output;
	if (target.empty()) {
		std::string base = source;
		if (!base.empty() && base.back() == '/')
			base.pop_back(); // "Data/" names its pack "Data.rpk", as "Data" does
		target = base + ".rpk";
		char name[32];
		for (int counter = 1; Exists(target); ++counter) {
			snprintf(name, sizeof name, "%04d.rpk", counter);
			target = base + name;
		}
	}
	if (Exists(target))
		return kOutputFileExists;

	// The pack is written beside its name and moved there once whole, so a
	// failed build leaves nothing behind.
	SavingFile file;
	if (const char* error = file.Open(target.c_str(), ofRead | ofWrite | ofCreate | ofTruncate | ofDenyRead))
		return IsError(error, kFileNotFound) ? kPathNotFound : error;
	return file.Finish(WritePack(file.File(), items, pageSize, level, print));
}

// --- Unpacking -------------------------------------------------------------------------

namespace {

void UnpackFailed(const char* error, PrintContext* print)
{
	if (!print)
		return;
	if (IsError(error, "No Unicode Translation"))
		print->Print(nullptr, "Error occured during unpacking : UNICODE translation doesn't exist!!!\n", nullptr);
	else
		print->Print(nullptr, "Error during unpacking !!!\n", nullptr);
}

// What an unpack made, so that a failure removes exactly that.
class UnpackOutput {
public:
	// Creates the folder (a path ending in '/') and its missing parents,
	// noting those it made.
	const char* MakeFolder(const std::string& path)
	{
		std::vector<std::string> missing;
		for (std::string at = path; !at.empty() && !Exists(at);) {
			missing.push_back(at);
			const size_t slash = at.find_last_of('/', at.size() - 2);
			at = slash == std::string::npos ? std::string() : at.substr(0, slash + 1);
		}
		if (missing.empty())
			return nullptr;
		const char* error = CreatePath(path.c_str());
		for (auto made = missing.rbegin(); made != missing.rend(); ++made) {
			if (Exists(*made))
				m_folders.push_back(made->substr(0, made->size() - 1));
		}
		return error;
	}

	// Writes the file beside its path and moves it there once whole.
	const char* WriteFile(const std::string& path, MOR::IBlock* data)
	{
		const bool existed = Exists(path);
		SavingFile file;
		if (const char* error = file.Open(path.c_str(), ofRead | ofWrite | ofCreate | ofTruncate))
			return error;
		if (const char* error = file.Finish(MOR::CopyBlock(data, file.File())))
			return error;
		if (!existed)
			m_files.push_back(path);
		return nullptr;
	}

	// Removes the files it created, then its folders, the newest first
	// (a folder is always made after its parent).
	void Remove()
	{
		for (const std::string& path : m_files)
			DeleteFile(path.c_str());
		for (auto folder = m_folders.rbegin(); folder != m_folders.rend(); ++folder)
			DeleteFile(folder->c_str());
	}

private:
	std::vector<std::string> m_files;
	std::vector<std::string> m_folders;
};

// Opens a file of the pack, through its codec when it is page-compressed.
const char* OpenPackFile(CPackFS* pack, const std::string& path, MOR::RCPtr<MOR::IBlock>& out)
{
	MOR::RCPtr<MOR::IBlock> file;
	if (const char* error = pack->Open(file, path.c_str(), ofRead))
		return error;
	uint32_t signature = 0;
	if (MOR::BlockCodecTable.Count() > 0) {
		if (MOR::BlockOpener open = MOR::BlockCodecTable.Recognise(file, &signature))
			return open(out, file, signature);
	}
	out = std::move(file);
	return nullptr;
}

const char* Unpack(const char* packPath, std::string folder, std::vector<std::string>* written,
				   UnpackOutput& output, PrintContext* print)
{
	MOR::RCPtr<MOR::IBlock> file;
	if (const char* error = OpenFile(file, packPath, ofRead))
		return error;
	MOR::RCPtr<IPool> pool;
	if (const char* error = OpenBlockPool(pool, file))
		return error;
	MOR::RCPtr<CPackFS> pack = new CPackFS(pool);

	// Every entry is listed and its name checked before anything is written.
	// An entry needs at least one FAT record of 8 bytes, so a pack lists no
	// more entries than it has such records unless its folders repeat.
	std::vector<PackTreeEntry> entries;
	if (const char* error = ListPackTree(pack, &entries, file->GetSize() / 8))
		return error;

	std::replace(folder.begin(), folder.end(), '\\', '/');
	if (folder.empty() || folder.back() != '/')
		folder += '/';
	if (const char* error = output.MakeFolder(folder))
		return error;
	for (const PackTreeEntry& entry : entries) {
		if (!(entry.m_attributes & faDirectory) || entry.m_path == "..!")
			continue;
		if (const char* error = output.MakeFolder(folder + entry.m_path + "/"))
			return error;
	}
	for (const PackTreeEntry& entry : entries) {
		if (entry.m_attributes & faDirectory)
			continue;
		if (print)
			print->Print(entry.m_path.c_str(), "Unpacking ...", nullptr);
		MOR::RCPtr<MOR::IBlock> data;
		if (const char* error = OpenPackFile(pack, entry.m_path, data))
			return error;
		const std::string target = folder + entry.m_path;
		if (const char* error = output.WriteFile(target, data))
			return error;
		if (written)
			written->push_back(target);
	}
	FlushMounts(nullptr);
	return nullptr;
}

} // namespace

const char* ListPackTree(CPackFS* pack, std::vector<PackTreeEntry>* out, uint64_t maxEntries)
{
	// Depth-first without recursion: a pack's folders may nest as deep as
	// its entries go.
	struct Frame {
		std::string m_path; // empty for the root
		uint32_t m_attributes = 0;
		std::vector<std::string> m_names;
		std::vector<uint32_t> m_attributesOf;
		size_t m_next = 0;
	};
	std::vector<Frame> stack(1);
	if (const char* error = pack->Enumerate(&stack[0].m_names, "", &stack[0].m_attributesOf, nullptr, nullptr, nullptr))
		return error;
	uint64_t seen = 0;
	while (!stack.empty()) {
		Frame& frame = stack.back();
		if (frame.m_next == frame.m_names.size()) {
			if (stack.size() > 1)
				out->push_back({std::move(frame.m_path), frame.m_attributes});
			stack.pop_back();
			continue;
		}
		const size_t i = frame.m_next++;
		const std::string& name = frame.m_names[i];
		if (name == "..")
			continue;
		if (!IsSafeEntryName(name))
			return MOR::ErrorText(kInvalidFileName, "%s", name.c_str());
		if (++seen > maxEntries)
			return MOR::ErrorText(MOR::kInvalidFormat, "more entries than the pack holds");
		std::string path = frame.m_path.empty() ? name : frame.m_path + "/" + name;
		const uint32_t attributes = frame.m_attributesOf[i];
		if (!(attributes & faDirectory)) {
			out->push_back({std::move(path), attributes});
			continue;
		}
		Frame child;
		if (const char* error =
				pack->Enumerate(&child.m_names, path.c_str(), &child.m_attributesOf, nullptr, nullptr, nullptr))
			return error;
		child.m_path = std::move(path);
		child.m_attributes = attributes;
		stack.push_back(std::move(child)); // frame is not used after this
	}
	return nullptr;
}

const char* UnpackPack(const char* pack, const char* folder, std::vector<std::string>* written, PrintContext* print)
{
	UnpackOutput output;
	const char* error = Unpack(pack ? pack : "", folder ? folder : "", written, output, print);
	if (error) {
		UnpackFailed(error, print);
		output.Remove();
	}
	return error;
}

} // namespace FS
