// String IDs: texts interned once for the life of the process and named by a
// 32-bit ID, so names compare and hash as integers and turn back into text
// with one table read. The low 16 bits of an ID are a page index, the high
// 16 bits the text's offset in that 64 KiB page; 0 is the empty text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace MOR {

// An intern table of 64 KiB pages that are never freed or moved: the text of
// an ID is read without a lock. Interning takes the reader/writer lock.
class StringTable {
public:
	static constexpr size_t kPageSize = 65536;
	static constexpr uint32_t kMaxPages = 512;

	explicit StringTable(uint32_t maxPages = kMaxPages);
	~StringTable();
	StringTable(const StringTable&) = delete;
	StringTable& operator=(const StringTable&) = delete;

	// length -1 (or any negative): zero-terminated; otherwise the first length
	// bytes, up to a zero byte among them. 0 for the empty text, for a text of
	// 65,535 bytes or more, and when every page is full (logged once).
	uint32_t Intern(const char* text, int64_t length);
	const char* Text(uint32_t id) const { return m_pages[id & 0xFFFF] + (id >> 16); }
	// The ID of a text already interned (its first length bytes, as
	// Intern); 0 when it is not, without adding it.
	uint32_t Lookup(const char* text, size_t length) const;
	// Whether an ID from outside lies inside the used pages, so that its
	// text reads without leaving them (the unused tail of a full page reads
	// as the empty text). 0 holds.
	bool Holds(uint32_t id) const;

private:
	struct Slot {
		uint32_t id;   // 0: empty
		uint32_t hash; // of the text, so probes rarely read texts
	};

	uint32_t Find(const char* text, size_t length, uint32_t hash) const;
	void Insert(uint32_t id, uint32_t hash);
	void Grow();

	char** m_pages;
	uint32_t m_maxPages;
	uint16_t m_pageCount = 0;
	int32_t m_fill = 0; // bytes used in the last page
	bool m_fullReported = false;
	Slot* m_slots = nullptr;
	uint32_t m_capacityLog2 = 0;
	uint32_t m_count = 0;
	mutable std::shared_mutex m_lock;
};

// The process-wide table behind StrID.
StringTable& GetStringTable();

struct StrID {
	uint32_t m_id = 0;

	constexpr StrID() = default;
	constexpr explicit StrID(uint32_t id) : m_id(id) {}
	// Interns the text (length as StringTable::Intern).
	StrID(const char* text, int64_t length = -1) : m_id(GetStringTable().Intern(text, length)) {}

	const char* Text() const { return m_id ? GetStringTable().Text(m_id) : ""; }
	bool IsEmpty() const { return m_id == 0; }
	friend bool operator==(StrID a, StrID b) { return a.m_id == b.m_id; }

	static const StrID empty;
};

inline constexpr StrID StrID::empty{};

template <int Writing>
class PersistStream;

// Texts interned into one growing buffer (each followed by a zero byte) and
// named by their offset in it; the owner serialises use.
class StringOffsetTable {
public:
	int64_t Intern(std::string_view text);
	const std::string& Buffer() const { return m_buffer; }
	// The owner reads the buffer part of a saved table itself, before Read.
	std::string& MutableBuffer() { return m_buffer; }

	// The buffer, then the map's entries in slot order.
	const char* Write(PersistStream<1>& stream) const;
	// The map part; every entry must name its own text in the buffer.
	const char* Read(PersistStream<0>& stream);

private:
	struct Slot {
		uint64_t hash;
		int64_t offset; // -1: empty
	};
	void Grow();
	// The entry of text, or the empty slot where it belongs.
	Slot& SlotOf(std::string_view text, uint64_t hash);

	std::string m_buffer;
	std::vector<Slot> m_slots;
	size_t m_count = 0;
};

// The string values of a program description: each text stored once, named by
// its offset, and stored in streams as the offset table is.
class StringPool : public StringOffsetTable {
public:
	uint32_t Add(std::string_view text) { return uint32_t(Intern(text)); }
	const char* Text(uint32_t offset) const { return Buffer().c_str() + offset; }
};

} // namespace MOR
