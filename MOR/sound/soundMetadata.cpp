/*
 * Keeps one metadata record per sample path in a process-wide store: a hash map for lookup and a
 * vector that owns the records. Records come from parsing the metadata file or from measuring a
 * sound file on request, and both ways add them through the same lookup-or-add step, so a path has
 * one entry. Parsing, clearing and duration queries take the sound lock themselves, while the
 * plain find and add rely on their caller holding it. Record pointers stay valid until the store
 * is cleared.
 */
#include "MOR/sound/soundMetadata.h"

#include <cstring>
#include <memory>
#include <string>

#include "MOR/fs/fsFileSystem.h"
#include "MOR/fs/fsMount.h"
#include "MOR/sound/soundFile.h"
#include "MOR/sound/soundNameMap.h"

namespace MOR {

namespace {

constexpr size_t kMetadataHeaderSize = 8;

struct MetadataEntry {
	std::string m_path;
	SoundMetadata m_metadata;
};

using MetadataMap = SoundNameMap<MetadataEntry, true>;

// The map's slots point at the entries and read the key from m_path, so an entry's path must not
// change once it is in the map.
struct MetadataStore {
	MetadataMap m_map{[](const MetadataEntry& e) { return e.m_path.c_str(); }};
	std::vector<std::unique_ptr<MetadataEntry>> m_entries;
};

MetadataStore& Store()
{
	static MetadataStore store;
	return store;
}

// A little-endian reader over bytes that refuses to run past their end.
class MetadataCursor {
public:
	MetadataCursor(const uint8_t* data, size_t size) : m_at(data), m_end(data + size) {}
	size_t Left() const { return size_t(m_end - m_at); }
	bool Take(void* out, size_t n)
	{
		if (n > Left())
			return false;
		if (n == 0) // an empty envelope or path has no storage
			return true;
		std::memcpy(out, m_at, n);
		m_at += n;
		return true;
	}
	template <class T>
	bool Take(T& value)
	{
		return Take(&value, sizeof value);
	}

private:
	const uint8_t* m_at;
	const uint8_t* m_end;
};

PersistentClassRegistration<SoundMetadata> s_soundMetadataClass;

} // namespace

const char* SoundMetadata::Persist(PersistWriteStream& stream)
{
	if (const char* error = stream.Write(m_envelopeStep))
		return error;
	if (const char* error = stream.Write(m_durationMs))
		return error;
	return stream.WriteArray32(m_envelope);
}

// Reads in the order the writer uses. An error partway leaves the fields read before it already
// changed.
const char* SoundMetadata::Persist(PersistReadStream& stream)
{
	if (const char* error = stream.Read(m_envelopeStep))
		return error;
	if (const char* error = stream.Read(m_durationMs))
		return error;
	return stream.ReadArray32(m_envelope);
}

SoundMetadata* FindSoundMetadata(const char* path)
{
	MetadataEntry* entry = Store().m_map.Find(path);
	return entry ? &entry->m_metadata : nullptr;
}

SoundMetadata* AddSoundMetadata(const char* path)
{
	if (SoundMetadata* found = FindSoundMetadata(path))
		return found;
	MetadataStore& store = Store();
	auto entry = std::make_unique<MetadataEntry>();
	// The path must be set before Add, which hashes it at once.
	entry->m_path = path;
	store.m_map.Add(entry.get());
	store.m_entries.push_back(std::move(entry));
	return &store.m_entries.back()->m_metadata;
}

void ClearSoundMetadata()
{
	std::lock_guard lock(SoundLibLock());
	Store().m_map.Clear();
	Store().m_entries.clear();
}

const char* ReadSoundMetadata(const uint8_t* data, size_t size)
{
	MetadataCursor cursor(data, size);
	uint8_t header[kMetadataHeaderSize];
	// The header's values are not looked at; eight bytes with no records after them succeed and
	// add nothing.
	if (!cursor.Take(header, sizeof header))
		return kSoundMetadataFailed;
	std::lock_guard lock(SoundLibLock());
	for (;;) {
		// Lengths and counts are bounded by the bytes left, so a damaged
		// record cannot ask for a huge allocation.
		uint32_t length = 0;
		if (!cursor.Take(length) || length > cursor.Left())
			break;
		std::string path(length, '\0');
		cursor.Take(path.data(), length);
		int32_t step = 0, duration = 0;
		uint32_t count = 0;
		// Dividing the bytes left, rather than multiplying the count, cannot overflow: with 40
		// bytes left a count of 10 passes and 11 ends the reading.
		if (!cursor.Take(step) || !cursor.Take(duration) || !cursor.Take(count) || count > cursor.Left() / 4)
			break;
		std::vector<uint32_t> envelope(count);
		cursor.Take(envelope.data(), size_t(count) * 4);
		// A path with a zero byte keys by its text up to that byte.
		SoundMetadata* entry = AddSoundMetadata(path.c_str());
		entry->m_envelopeStep = step;
		entry->m_durationMs = duration;
		entry->m_envelope = std::move(envelope);
	}
	return nullptr;
}

const char* LoadSoundMetadataFile(const char* path)
{
	RCPtr<IBlock> block;
	if (!path || FS::OpenFile(block, path, FS::ofRead) || LoadBlockToMemory(block))
		return kSoundMetadataFailed;
	return ReadSoundMetadata(static_cast<const uint8_t*>(block->GetPtr()), size_t(block->GetSize()));
}

int32_t GetSoundDurationMs(const char* name, bool cachedOnly)
{
	if (!name)
		return -1;
	std::lock_guard lock(SoundLibLock());
	if (const SoundMetadata* found = FindSoundMetadata(name))
		return found->m_durationMs;
	if (cachedOnly)
		return -1;
	int32_t duration = -1;
	if (SoundFile* file = FindSoundFile(name)) {
		duration = file->GetDurationMs();
		delete file;
	}
	// A missing file is stored as -1 too, so later calls answer from the map without searching for
	// the file again.
	AddSoundMetadata(name)->m_durationMs = duration;
	return duration;
}

} // namespace MOR
