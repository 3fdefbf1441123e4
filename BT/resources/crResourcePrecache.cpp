/*
 * Reads and writes a stream of resource ids paired with metadata objects. Loading gathers the
 * whole file into records before it touches an entry, then hands over the metadata of those
 * records that pass the chosen check. Saving looks for a source file for each id through a folder
 * table expanded for the platform, lets the format's loader create the metadata from it, then
 * sorts and writes the records. In both directions a PrecacheRecord owns its metadata until an
 * entry takes it or the function ends.
 */
#include "BT/resources/crResourcePrecache.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "MOR/core/appStartup.h"
#include "MOR/core/crDebug.h"
#include "MOR/fs/fsPath.h"

namespace MOR {
namespace {

struct PrecacheRecord {
	HResourceID id;
	std::unique_ptr<IResourceMetadata> metadata;
};

bool PrecacheFileExists(const char* path)
{
	bool exists = false;
	FS::FileExists(path, &exists);
	return exists;
}

bool PassesPrecacheCheck(ResourceManager& manager, const PrecacheRecord& record, int32_t mode)
{
	// The metadata must not be null; the loader below stores a record only after the cast to
	// IResourceMetadata succeeded.
	const char* name = StrID(record.id).Text();
	switch (mode) {
	case PrecacheCheckExists:
		return PrecacheFileExists(manager.MakeResourcePath(name, record.metadata->m_format).c_str());
	case PrecacheCheckUpToDate: {
		// Goes from the name to a file and back to an id and format. If the name now resolves to a
		// file of another format, the stored metadata is refused.
		const std::string file = manager.FindResourceFile(name, rpWin32);
		const auto [id, format] = manager.ResourceIDFromPath(file);
		return id == record.id && format == record.metadata->m_format;
	}
	// PrecacheDontCheck and unknown modes accept the record.
	default: return true;
	}
}

// Where the asset sources of one platform lie, by the mount folder whose
// files they serve; tried in this order.
struct PrecacheSourceFolder {
	const char* mount;
	const char* source;
};
// A mount can have several rows, and earlier ones win. "Textures/Cubemaps/x" also matches the
// "Textures/" rows, so its own row has to stand before them; the other two then serve as
// fallbacks.
constexpr PrecacheSourceFolder kPrecacheSourceFolders[] = {
	{"Textures/Cubemaps/", "svnAssets/Bin/$(platform)/Textures/Cubemaps/"},
	{"Textures/", "svnAssets/Bin/$(platform_or_win32)/Textures/"},
	{"Textures/", "svnSrc/CommonAssets/Entities/Textures/"},
	{"UI/", "svnAssets/Bin/$(platform_or_win32)/UI/"},
	{"UI/", "svnSrc/CommonAssets/UI/"},
	{"Materials/", "svnAssets/Bin/Common/Materials/"},
	{"Materials/", "svnSrc/CommonAssets/Entities/Materials/"},
	{"Animations/", "svnAssets/Bin/Common/Animations/"},
	{"Animations/", "svnSrc/CommonAssets/Entities/Animations/"},
	{"Meshes/", "svnAssets/Bin/Common/Meshes/"},
	{"Meshes/", "svnSrc/CommonAssets/Entities/Meshes/"},
	{"BinAssets/", "svnAssets/Bin/$(platform)/BinAssets/"},
	{"CommonAssets/", "svnSrc/CommonAssets/"},
};

// The first occurrence of a placeholder replaced.
void ReplaceFirst(std::string& text, std::string_view placeholder, std::string_view with)
{
	const size_t at = text.find(placeholder);
	if (at != std::string::npos)
		text.replace(at, placeholder.size(), with);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
	// The length test comes first because a string_view need not end in a zero, and strncasecmp
	// could read past it.
	return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

} // namespace

const char* LoadPrecacheMetadata(const char* path, int32_t mode)
{
	ResourceManager* manager = g_ResourceManager.load(std::memory_order_acquire);
	if (!manager || IsTupMode())
		return nullptr;
	RCPtr<PersistReadStream> stream;
	if (const char* error = OpenPersistReadFile(stream, path, kPrecacheTag, 0))
		return error;

	uint32_t count = 0;
	if (const char* error = stream->Read(count))
		return error;
	// Each record takes at least a string-id tag and an object's class id.
	if (const char* error = stream->CheckCount(count, 5))
		return error;
	std::vector<PrecacheRecord> records;
	// CheckCount has to come before this: count is read from the file and sets the size of the
	// allocation.
	records.reserve(count);
	for (uint32_t i = 0; i < count; ++i) {
		StrID id;
		if (const char* error = stream->ReadStrID(id))
			return error;
		// Tells a new object from a back reference: with 7 references before the read, 8
		// afterwards mean that the object was created by it, while 7 mean that it has an owner
		// already.
		const size_t known = stream->ReferenceCount();
		IPersistent* object = nullptr;
		if (const char* error = stream->ReadObject(object)) {
			// An object whose body failed is still handed over.
			if (object && stream->ReferenceCount() != known)
				delete object;
			return error;
		}
		// Only an object this read created is ours; a back reference names
		// one that an earlier record (or its metadata) owns.
		if (!object || stream->ReferenceCount() == known)
			continue;
		// Owned at once, so an object that is not resource metadata is freed at the end of this
		// pass.
		std::unique_ptr<IPersistent> owned(object);
		if (auto* metadata = dynamic_cast<IResourceMetadata*>(object)) {
			owned.release();
			records.push_back({id.m_id, std::unique_ptr<IResourceMetadata>(metadata)});
		}
	}

	// Entries change from here on, after the last read that can fail.
	for (PrecacheRecord& record : records) {
		if (record.id == 0 || !PassesPrecacheCheck(*manager, record, mode))
			continue;
		if (ResourceEntry* entry = manager->GetEntry(record.id, true))
			manager->ReplaceMetadata(*entry, std::move(record.metadata));
	}
	return nullptr;
}

const char* SavePrecacheMetadata(const char* path, uint32_t platformMask, const std::vector<HResourceID>& ids)
{
	ResourceManager& manager = GetResourceManager();
	const char* platform = ResourcePlatformName(platformMask);
	// Tested before the output is opened, so a mask without a platform name does not touch the
	// file.
	if (!platform)
		return kInvalidParameter;
	RCPtr<PersistWriteStream> stream;
	if (const char* error = OpenPersistWriteFile(stream, path, kPrecacheTag, kPrecacheVersion, 0x20000, 0))
		return error;

	std::vector<std::pair<std::string, std::string>> folders;
	for (const PrecacheSourceFolder& folder : kPrecacheSourceFolders) {
		std::string source = folder.source;
		// The closing bracket keeps this placeholder from matching inside "$(platform_or_win32)",
		// so the order of the two replacements does not matter.
		ReplaceFirst(source, "$(platform)", platform);
		ReplaceFirst(source, "$(platform_or_win32)", (platformMask & (rpPs4 | rpPs5)) ? platform : "win32");
		folders.emplace_back(folder.mount, std::move(source));
	}

	std::vector<PrecacheRecord> records;
	for (HResourceID id : ids) {
		const char* name = StrID(id).Text();
		std::string found;
		// Candidates form the outer loop and folders the inner one: an earlier candidate in a late
		// folder beats a later candidate in an early folder.
		manager.ForEachCandidatePath(name, rfInvalid, platformMask, [&](const char* candidate) {
			const std::string_view text(candidate);
			for (const auto& [mount, source] : folders) {
				if (!StartsWithNoCase(text, mount))
					continue;
				// The mount is swapped for the source folder: for a win32 build, "Textures/a/b"
				// becomes "svnAssets/Bin/win32/Textures/a/b".
				std::string file = source;
				file.append(text.substr(mount.size()));
				if (PrecacheFileExists(file.c_str())) {
					found = std::move(file);
					return false;
				}
			}
			return true;
		});
		if (found.empty()) {
			if (LogResManager.m_enabled)
				LogResManager.PrintErrorOnce(kPrecacheNoPath, name);
			continue;
		}
		const int32_t format = manager.ResourceIDFromPath(found).second;
		std::unique_ptr<IResourceMetadata> metadata;
		if (const ResourceFormatData* data = manager.GetFormatData(format); data && data->m_loader)
			data->m_loader->CreateMetadata(metadata, found.c_str(), format);
		if (!metadata) {
			if (LogResManager.m_enabled)
				LogResManager.PrintErrorOnce(kPrecacheNoMetadata, found.c_str());
			continue;
		}
		records.push_back({id, std::move(metadata)});
	}
	// Sorting by text makes the order independent of how ids was ordered. An id listed twice keeps
	// both of its records.
	std::sort(records.begin(), records.end(), [](const PrecacheRecord& a, const PrecacheRecord& b) {
		return strcmp(StrID(a.id).Text(), StrID(b.id).Text()) < 0;
	});

	const char* error = stream->Write(uint32_t(records.size()));
	for (PrecacheRecord& record : records) {
		if (!error)
			error = stream->WriteStrID(StrID(record.id));
		if (!error)
			error = stream->WriteObject(record.metadata.get());
	}
	// Finish runs even after a failed write, but the earlier error is the one returned.
	const char* finished = stream->Finish();
	return error ? error : finished;
}

} // namespace MOR
