// Persist streams: the tagged binary streams of every resource and save file,
// and the registry of persistent classes that recreates objects from them.
//
// Stream layout (little-endian, no padding):
//   u32 tag, u16 writer version, u16 format (1), then the body.
// Tag 1 is a raw stream: no header, version 1. A compressed stream is the
// content of a page-compressed block that fills the file.
//
// Body encoding of the reference kinds:
//   string            u32 length, the bytes
//   StrID             u8 0 (empty) | 1, u32 table index | 2, u32 length, bytes
//   IPersistent*      u32 'inva' (null) | 'esca', u32 table index | PID, body
// Objects and StrID strings share one reference table per stream, numbered
// from 0 in order of first appearance, so shared and cyclic graphs round-trip.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "MOR/core/crFlatHashMap.h"
#include "MOR/core/crStrID.h"
#include "MOR/streams/crBlock.h"
#include "MOR/streams/crPageCompress.h"

namespace MOR {

static_assert(std::endian::native == std::endian::little, "streams are stored little-endian");

// Error texts of the streams; format errors are kInvalidFormat.
inline constexpr char kInvalidParameter[] = "Invalid Parameter";
inline constexpr char kStreamMagic[] = "StreamMagic";
inline constexpr char kEndOfStream[] = "End of stream";
inline constexpr char kPersistError[] = "Persist Error";
// An object of a class that nothing registered; ReadObject reports it with
// the PID filled in (NoSuchPersistentClassText).
inline constexpr char kNoSuchPersistentClass[] = "No such persistent class with PID %u (0x%08x).";

// A four-character code, first character in the high byte.
constexpr uint32_t FourCC(const char (&code)[5])
{
	return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 | uint32_t(uint8_t(code[2])) << 8 |
		uint8_t(code[3]);
}

inline constexpr uint32_t kPidNull = FourCC("inva");
inline constexpr uint32_t kPidEscape = FourCC("esca");
inline constexpr uint32_t kRawStreamTag = 1;
inline constexpr uint16_t kStreamFormat = 1;

// How deep object bodies (and any other reader that recurses) may nest. Each
// level costs a few hundred bytes of stack; 1,000 stay far below what the
// game thread (2 MiB) and the task workers (512 KiB and up) hold. A reader
// fails deeper streams with "Invalid Format"; a writer refuses to write them
// ("Persist Error"), so that every stream it writes can be read back.
inline constexpr uint32_t kMaxPersistDepth = 1000;

// The option word of the open functions.
enum : uint32_t {
	kPersistCodecMask = 0xF, // 0 none, 1 LZ4, 2 LZ4HC, 3 Zstandard
	kPersistAsync = 0x10,    // transfers on the IO queue: written double-buffered, read ahead a page at a time
	kPersistTableAtEnd = 0x20,
	kPersistPageMask = ~0xFFu,
	kPersistDefaultPage = 0x20000,
};

template <int Writing>
class PersistStream;
// Counted references to resources (BT/resources/crResource.h), which streams
// store by path.
template <class T, int Kind>
class TResourceReference;
using PersistWriteStream = PersistStream<1>;
using PersistReadStream = PersistStream<0>;

// An object that streams can store and recreate. A class registers its
// PersistID with a factory (PersistentClassRegistration).
class IPersistent {
public:
	virtual ~IPersistent() = default;
	virtual const char* Persist(PersistWriteStream& stream) = 0;
	virtual const char* Persist(PersistReadStream& stream) = 0;
	virtual uint32_t GetPersistID() const = 0;
	// The object's part for pid, for classes with several persistent bases.
	virtual IPersistent* GetPersistPart(uint32_t /*pid*/) { return this; }
};

using PersistentFactory = IPersistent* (*)();

// Enters or replaces the factory of pid; registrations run from static
// initialisers, so the registry is built on first use.
void RegisterPersistentClass(uint32_t pid, PersistentFactory factory);
PersistentFactory FindPersistentClass(uint32_t pid);
// kNoSuchPersistentClass for pid, kept for the life of the process, since an
// error text outlives the stream that reports it.
const char* NoSuchPersistentClassText(uint32_t pid);

template <class T>
struct PersistentClassRegistration {
	PersistentClassRegistration()
	{
		RegisterPersistentClass(T::PersistID, []() -> IPersistent* { return new T; });
	}
};

class IPersistStream : public RefCounted {
public:
	// Writing: waits for background work, writes out and flushes the block;
	// reading: waits for the prefetch. Either returns the pending error.
	virtual const char* Finish() = 0;
	// Reading: the block's size at open; writing: the bytes handed to it.
	virtual uint64_t GetStreamSize() = 0;

	uint8_t m_direction;
	uint16_t m_version = 0; // the writer's version, for Persist to branch on
	uint16_t m_format = 0;

protected:
	explicit IPersistStream(uint8_t direction) : m_direction(direction) {}

	// Makes the error pending (sticky). The buffer is closed too, so that the
	// fast path of every later transfer takes the raw path and returns it.
	const char* Fail(const char* error)
	{
		m_error = error;
		if (m_direction)
			m_end = m_cursor;
		else
			m_cursor = m_end;
		return error;
	}

	// The free part of the buffer when writing, the unread part when reading.
	uint8_t* m_cursor = nullptr;
	uint8_t* m_end = nullptr;
	const char* m_error = nullptr;
};

template <>
class PersistStream<1> : public IPersistStream {
public:
	// Every transfer returns the first error of the stream; after one, nothing
	// more reaches the block.
	const char* WriteBytes(const void* data, size_t n)
	{
		if (size_t(m_end - m_cursor) >= n) {
			if (n) // an empty vector's data may be null
				memcpy(m_cursor, data, n);
			m_cursor += n;
			return nullptr;
		}
		return WriteRaw(data, n);
	}

	// A fixed-width value (integers, floats, points, boxes, records of them).
	template <class T>
	const char* Write(const T& value)
	{
		static_assert(std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>);
		return WriteBytes(&value, sizeof value);
	}

	const char* WriteString(std::string_view text);
	const char* WriteStrID(StrID id);
	const char* WriteObject(IPersistent* object);
	// The table index of an object written so far; -1 when it was not.
	int32_t FindObjectIndex(const void* object) const
	{
		const uint32_t* found = m_references.Find(object);
		return found ? int32_t(*found) : -1;
	}

	// Room in the buffer for the next n bytes, taken now, for a writer that
	// places a fixed run of fields there itself; null when the buffer cannot
	// take them whole (or after an error): the writer then calls WriteBytes.
	uint8_t* TakeRoom(size_t n)
	{
		if (size_t(m_end - m_cursor) < n)
			return nullptr;
		uint8_t* at = m_cursor;
		m_cursor += n;
		return at;
	}

	// Room in the shared table for count more objects and strings, for a
	// writer that knows how many come: the table then never grows meanwhile.
	void ReserveObjectIndex(size_t count) { m_references.Reserve(m_references.Size() + count); }

	// Starts fetching the object's entry of the table, for a writer that
	// knows which objects come next.
	void PrefetchObjectIndex(const void* object) const { m_references.Prefetch(object); }

	// Takes an object written so far off the table, for one about to be
	// destroyed: a later object at its address is then written in full. Its
	// index stays used, as the reader's table keeps the entry.
	void ForgetObject(const void* object) { m_references.Erase(object); }

	// The index of a native record (a game object, which writes itself)
	// written so far, else -1 after entering it under the next index of the
	// table that objects and strings share.
	int32_t FindOrAddObjectIndex(const void* object)
	{
		auto [index, added] = m_references.Emplace(object, m_nextIndex);
		if (!added)
			return int32_t(*index);
		++m_nextIndex;
		return -1;
	}

	// Records written by name (sound banks and types) in a table of their
	// own: the index of one written before, else -1 after entering it.
	int32_t FindOrAddNamedRecord(const void* record)
	{
		auto [index, added] = m_namedRecords.Emplace(record, uint32_t(m_namedRecords.Size()));
		return added ? -1 : int32_t(*index);
	}

	// Brackets a nested write; beyond kMaxPersistDepth it fails.
	const char* EnterNested() { return m_depth < kMaxPersistDepth ? (++m_depth, nullptr) : Fail(kPersistError); }
	void LeaveNested() { --m_depth; }

	// u32 element count, then the elements.
	template <class T>
	const char* WriteArray32(const T* elements, uint32_t count)
	{
		static_assert(std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>);
		if (const char* error = Write(count))
			return error;
		return count ? WriteBytes(elements, size_t(count) * sizeof(T)) : nullptr; // an empty vector has no data
	}
	template <class T>
	const char* WriteArray32(const std::vector<T>& elements)
	{
		return WriteArray32(elements.data(), uint32_t(elements.size()));
	}
	// u32 count, then each id.
	const char* WriteStrIDVector(const std::vector<StrID>& ids);

protected:
	PersistStream() : IPersistStream(1) {}
	// The path taken when the buffer cannot take the bytes.
	virtual const char* WriteRaw(const void* data, size_t n) = 0;

private:
	// Keys are addresses: a multiplication spreads them (the map takes the
	// high bits), one step where a byte-wise hash takes eight.
	struct AddressHash {
		uint64_t operator()(const void* address) const
		{
			return uint64_t(reinterpret_cast<uintptr_t>(address)) * 0x9E3779B97F4A7C15ull;
		}
	};
	// Object or string text address → table index.
	FlatHashMap<const void*, uint32_t, AddressHash> m_references;
	FlatHashMap<const void*, uint32_t, AddressHash> m_namedRecords;
	uint32_t m_nextIndex = 0;
	uint32_t m_depth = 0;
};

template <>
class PersistStream<0> : public IPersistStream {
public:
	const char* ReadBytes(void* dst, size_t n)
	{
		if (size_t(m_end - m_cursor) >= n) {
			if (n)
				memcpy(dst, m_cursor, n);
			m_cursor += n;
			return nullptr;
		}
		return ReadRaw(dst, n);
	}

	// Inlined whole even in long readers: a field held by the buffer is one
	// copy of a width known here.
	template <class T>
	[[gnu::always_inline]] const char* Read(T& value)
	{
		static_assert(std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>);
		if (const uint8_t* at = TakeBytes(sizeof value)) {
			memcpy(&value, at, sizeof value);
			return nullptr;
		}
		return ReadRaw(&value, sizeof value);
	}

	// The next n bytes in the buffer, taken now, for a reader that takes a
	// fixed run of fields from there itself; null when the buffer does not
	// hold them whole (or after an error): the reader then calls ReadBytes.
	const uint8_t* TakeBytes(size_t n)
	{
		if (size_t(m_end - m_cursor) < n)
			return nullptr;
		const uint8_t* at = m_cursor;
		m_cursor += n;
		return at;
	}

	// The next n bytes in the buffer, left unread, for a reader that takes a
	// fixed head of fields and ids from there through a cursor of its own and
	// then hands back where it stopped (Resume); null when the buffer does
	// not hold them whole (or after an error).
	const uint8_t* PeekBytes(size_t n) const { return size_t(m_end - m_cursor) >= n ? m_cursor : nullptr; }
	// Goes on reading at `at`, which lies within the bytes PeekBytes gave.
	void Resume(const uint8_t* at) { m_cursor += at - m_cursor; }
	// Takes an id at `at`, inside bytes PeekBytes gave with at least 5 left
	// there, and moves `at` past it: the ids ReadStrID takes from the buffer
	// itself (the empty id, a back reference to a string). Any other id
	// (a new string, damage) gives false and leaves `at`, for ReadStrID.
	bool TakeStrID(const uint8_t*& at, StrID& id) const
	{
		if (*at == 0) {
			++at;
			id = StrID();
			return true;
		}
		if (*at != 1)
			return false;
		uint32_t index = 0;
		memcpy(&index, at + 1, sizeof index);
		if (index >= m_references.size() || !m_references[index].IsString())
			return false;
		at += 5;
		id = m_references[index].m_string;
		return true;
	}

	// Brackets a nested read; beyond kMaxPersistDepth the stream is taken
	// as damaged.
	const char* EnterNested() { return m_depth < kMaxPersistDepth ? (++m_depth, nullptr) : Fail(kInvalidFormat); }
	void LeaveNested() { --m_depth; }

	// The text up to its first zero byte.
	const char* ReadString(std::string& text);
	// The empty id and a back reference to a string (most ids of a stream)
	// are taken from the buffer here; the rest, damage included, go the long
	// way.
	const char* ReadStrID(StrID& id)
	{
		if (m_cursor != m_end) {
			if (*m_cursor == 0) {
				++m_cursor;
				id = StrID();
				return nullptr;
			}
			if (*m_cursor == 1 && size_t(m_end - m_cursor) >= 5) {
				uint32_t index = 0;
				memcpy(&index, m_cursor + 1, sizeof index);
				if (index < m_references.size() && m_references[index].IsString()) {
					m_cursor += 5;
					id = m_references[index].m_string;
					return nullptr;
				}
			}
		}
		return ReadStrIDEntry(id);
	}
	// A resource stored as its path (a string id): the empty id gives the
	// empty reference; a path that names no resource of T's kind gives it
	// too. On a thread that defers resource loads the load is queued,
	// otherwise the resource is loaded now when it is not loaded yet.
	// Defined with the resource requests (BT/resources/crResourceRequest.h).
	template <class T, int Kind>
	const char* ReadResourceReference(TResourceReference<T, Kind>& out);
	// The object belongs to the caller; null for 'inva' and on failure.
	const char* ReadObject(IPersistent*& object);
	// The object read under that table index; null past the table and for a
	// string entry.
	IPersistent* FindObject(uint64_t index) const
	{
		return index < m_references.size() ? m_references[index].Object() : nullptr;
	}

	// Native records (game objects) share the table: one is entered before
	// its body is read, and found by its index; null past the table and for
	// an entry of another kind.
	void AddNativeObject(void* object) { m_references.push_back({object, StrID(), 1}); }
	// Room for count more entries, for a reader that knows roughly how many
	// are coming; the table still grows past it.
	void ReserveReferences(size_t count) { m_references.reserve(m_references.size() + count); }
	void* FindNativeObject(uint64_t index) const
	{
		return index < m_references.size() ? m_references[index].Native() : nullptr;
	}
	// The object or native record under that table index, whichever it is:
	// the reverse of the writer's FindObjectIndex, which numbers both. Null
	// past the table and for a string.
	void* FindIndexedObject(uint64_t index) const
	{
		return index < m_references.size() ? m_references[index].m_pointer : nullptr;
	}

	// Records read by name (sound banks and types), in the order read; a
	// missing record takes its index too, as null.
	void AddNamedRecord(void* record) { m_namedRecords.push_back(record); }
	void* FindNamedRecord(uint64_t index) const
	{
		return index < m_namedRecords.size() ? m_namedRecords[index] : nullptr;
	}

	// An object of another class than T reads as null, without error.
	template <class T>
	const char* ReadObject(T*& object)
	{
		IPersistent* any = nullptr;
		const char* error = ReadObject(any);
		if (any && any->GetPersistID() != T::PersistID)
			any = any->GetPersistPart(T::PersistID);
		object = dynamic_cast<T*>(any);
		return error;
	}

	// Entries of the reference table so far. Reading an object adds one only
	// when the read created it (not for null or a back-reference), so a
	// reader can tell an object it owns from one the stream shares.
	size_t ReferenceCount() const { return m_references.size(); }
	// For a reader that deletes an object it read (one of another class, or
	// one copied from and dropped) while the stream goes on: the entries from
	// `first` (the count before that read) on, the object's and those of the
	// objects read inside it, name nothing from then on, so that a later
	// reference to one fails as damage instead of reaching freed memory.
	// Native records keep theirs: the load that read them frees them.
	void RetireObjects(size_t first)
	{
		for (size_t i = first; i < m_references.size(); ++i)
			if (m_references[i].m_pointer && !m_references[i].m_native)
				m_references[i] = Reference{};
	}

	template <class T>
	const char* ReadArray32(std::vector<T>& elements)
	{
		static_assert(std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>);
		uint32_t count = 0;
		if (const char* error = Read(count))
			return error;
		if (const char* error = CheckHolds(uint64_t(count) * sizeof(T)))
			return error;
		elements.resize(count);
		return count ? ReadBytes(elements.data(), size_t(count) * sizeof(T)) : nullptr;
	}

	// u32 count, then that many ids; the vector is sized once.
	const char* ReadStrIDVector(std::vector<StrID>& ids);

	// A count read from the stream, of items of at least itemBytes each, that
	// the bytes left cannot hold fails with "Invalid Format" (pending), so no
	// damaged count is ever allocated.
	const char* CheckCount(uint64_t count, uint64_t itemBytes)
	{
		const uint64_t left = Remaining();
		return itemBytes && count > left / itemBytes ? Fail(kInvalidFormat) : nullptr;
	}

	// Makes "Invalid Format" the stream's pending error, for a reader that
	// finds its data damaged.
	const char* FailFormat() { return Fail(kInvalidFormat); }

	// Bytes the stream holds beyond what was read.
	virtual uint64_t Remaining() = 0;

protected:
	PersistStream() : IPersistStream(0) {}
	// The path taken when the buffer cannot serve the bytes.
	virtual const char* ReadRaw(void* dst, size_t n) = 0;
	// Lengths read from the stream are bounded by what it still holds.
	const char* CheckHolds(uint64_t n) { return n > Remaining() ? Fail(kEndOfStream) : nullptr; }

private:
	const char* ReadStrIDEntry(StrID& id);

	// An object, a native record (m_native 1) or, when the pointer is null, a
	// string. Sixteen bytes: the table's checks per name read cost a shift,
	// not a division by the entry's size.
	struct Reference {
		void* m_pointer;
		StrID m_string;
		uint32_t m_native = 0;

		bool IsString() const { return !m_pointer; }
		IPersistent* Object() const { return m_native ? nullptr : static_cast<IPersistent*>(m_pointer); }
		void* Native() const { return m_native ? m_pointer : nullptr; }
	};
	static_assert(sizeof(Reference) == 16);
	std::vector<Reference> m_references;
	std::vector<void*> m_namedRecords;
	uint32_t m_depth = 0;
};

// Opens a stream over block, which the stream holds from then on. Options:
// see the option word above. A compressed stream is made inside block; tag 1
// writes no header.
const char* OpenPersistWrite(RCPtr<PersistWriteStream>& out, RCPtr<IBlock> block, uint32_t tag, uint16_t version,
							 uint32_t bufferSize, uint32_t options);
// Tag 0 accepts any tag, tag 1 reads no header; on a header error out still
// holds the stream.
const char* OpenPersistRead(RCPtr<PersistReadStream>& out, RCPtr<IBlock> block, uint32_t tag, uint32_t bufferSize,
							uint32_t options);

// The same over a file reached through the mounts. A written file goes to a
// temporary file beside it first, which replaces the file when the stream is
// finished or released without error: a failed save leaves the old file whole.
const char* OpenPersistWriteFile(RCPtr<PersistWriteStream>& out, const char* path, uint32_t tag, uint16_t version,
								 uint32_t bufferSize, uint32_t options);
// A page-compressed file is read through its codec; the buffer is 128 KiB.
const char* OpenPersistReadFile(RCPtr<PersistReadStream>& out, const char* path, uint32_t tag, uint32_t options);

// Formats into a 64 KiB buffer and writes the text (at most 65,535 bytes, no
// terminator); null or the stream's error.
const char* StreamPrintf(PersistWriteStream& stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace MOR
