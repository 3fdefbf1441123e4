/*
 * Interns texts in two ways. StringTable copies each new text into fixed pages and finds it again
 * through hash slots that hold its ID and hash; Intern searches under the shared lock, then once
 * more under the exclusive lock before it adds. Find, Insert and Grow take no lock themselves, so
 * their callers must hold m_lock once threads share the table. StringOffsetTable appends texts to
 * one string, without a lock. Its Write saves buffer and entries, while Read rebuilds only the
 * slots and needs the buffer filled beforehand.
 */
#include "MOR/core/crStrID.h"

#include "MOR/core/crDebug.h"
#include "MOR/memory/crAlloc.h"
#include "MOR/streams/crPersist.h"

#include <bit>
#include <cstring>
#include <mutex>
#include <new>

namespace MOR {

namespace {

// The table's own text hash: h = h * 33 ^ c over signed bytes, from 5381.
uint32_t TextHash(const char* text, size_t length)
{
	uint32_t h = 5381;
	// Widening with the sign matters for bytes from 0x80 up: 0xFF becomes 0xFFFFFFFF and flips all
	// 32 bits. For "a" the result is (5381 * 33) ^ 97 = 177604.
	for (size_t i = 0; i < length; ++i)
		h = (h * 33) ^ uint32_t(int32_t(static_cast<signed char>(text[i])));
	return h;
}

// Both tables multiply a hash by this and keep the top bits as the home slot, so hashes that
// differ only in their low bits still spread out.
constexpr uint64_t kFibonacci = 0x9E3779B97F4A7C15ull;
constexpr uint32_t kMaxProbe = 32;

} // namespace

StringTable::StringTable(uint32_t maxPages) : m_maxPages(maxPages)
{
	// The pointer array gets its full size at once because Text indexes it without a lock; it must
	// never be moved to grow.
	m_pages = static_cast<char**>(MorMalloc(sizeof(char*) * kMaxPages));
	memset(m_pages, 0, sizeof(char*) * kMaxPages);
	// Page 0 starts with the empty text, so ID 0 reads as "".
	m_pages[0] = static_cast<char*>(GetStdAllocator()->Alloc(kPageSize, 16));
	m_pages[0][0] = 0;
	m_pageCount = 1;
	// The zero byte of the empty text counts as used, so the first real text gets offset 1 and no
	// real text can receive ID 0.
	m_fill = 1;
	m_capacityLog2 = 2;
	m_slots = static_cast<Slot*>(MorMalloc(sizeof(Slot) << m_capacityLog2));
	memset(m_slots, 0, sizeof(Slot) << m_capacityLog2);
}

StringTable::~StringTable()
{
	for (uint32_t i = 0; i < m_pageCount; ++i)
		MorFree(m_pages[i]);
	MorFree(m_pages);
	MorFree(m_slots);
}

// Robin-hood probing: an entry sits at most as far from its home slot as
// the entries it passed, so a lookup stops at the first shorter distance.
uint32_t StringTable::Find(const char* text, size_t length, uint32_t hash) const
{
	// The capacity is a power of two, which lets the mask wrap slot numbers. It starts at 4 slots,
	// so the shift below is at most 62; a shift by 64 would be undefined.
	uint32_t mask = (1u << m_capacityLog2) - 1;
	uint32_t slot = uint32_t((hash * kFibonacci) >> (64 - m_capacityLog2));
	for (uint32_t distance = 0;; ++distance, slot = (slot + 1) & mask) {
		const Slot& s = m_slots[slot];
		if (!s.id)
			return 0;
		uint32_t home = uint32_t((s.hash * kFibonacci) >> (64 - m_capacityLog2));
		// The mask makes the distance right across the table's end: with 8 slots, home 7 and slot
		// 1, (1 - 7) & 7 is 2.
		if (((slot - home) & mask) < distance)
			return 0;
		if (s.hash == hash) {
			const char* candidate = Text(s.id);
			// strncmp stops at the candidate's end, inside its page.
			if (strncmp(candidate, text, length) == 0 && candidate[length] == 0)
				return s.id;
		}
	}
}

void StringTable::Insert(uint32_t id, uint32_t hash)
{
	for (;;) {
		// At most half the slots are filled, so Find always meets an empty one. With 4 slots the
		// third entry grows the table first, since 3 * 2 > 4.
		if (size_t(m_count + 1) * 2 > (size_t(1) << m_capacityLog2)) {
			Grow();
			continue;
		}
		uint32_t mask = (1u << m_capacityLog2) - 1;
		uint32_t slot = uint32_t((hash * kFibonacci) >> (64 - m_capacityLog2));
		Slot carried{id, hash};
		bool placed = false;
		for (uint32_t distance = 0; distance <= kMaxProbe; ++distance, slot = (slot + 1) & mask) {
			Slot& s = m_slots[slot];
			if (!s.id) {
				s = carried;
				placed = true;
				break;
			}
			uint32_t home = uint32_t((s.hash * kFibonacci) >> (64 - m_capacityLog2));
			uint32_t theirs = (slot - home) & mask;
			// The entry closer to its home gives up its slot and is carried on in turn. The
			// distance then has to become its own, or the later comparisons would use the wrong
			// entry's.
			if (theirs < distance) {
				std::swap(s, carried);
				distance = theirs;
			}
		}
		++m_count;
		if (placed)
			return;
		// A probe grew too long: double and place the entry still carried.
		--m_count;
		// After swaps the carried entry may be an older one, while the new entry already sits in
		// the table. Grow rehashes what is in the slots, so only the carried one is left to place.
		id = carried.id;
		hash = carried.hash;
		Grow();
	}
}

void StringTable::Grow()
{
	Slot* old = m_slots;
	uint32_t oldCapacity = 1u << m_capacityLog2;
	++m_capacityLog2;
	m_slots = static_cast<Slot*>(MorMalloc(sizeof(Slot) << m_capacityLog2));
	if (!m_slots)
		throw std::bad_alloc();
	memset(m_slots, 0, sizeof(Slot) << m_capacityLog2);
	// Insert counts each entry again as it is moved. It may call Grow itself; the old array is
	// freed only after the loop, so the entries still to be moved stay readable.
	m_count = 0;
	for (uint32_t i = 0; i < oldCapacity; ++i)
		if (old[i].id)
			Insert(old[i].id, old[i].hash);
	MorFree(old);
}

uint32_t StringTable::Intern(const char* text, int64_t length)
{
	if (!text || length == 0 || !text[0])
		return 0;
	size_t n = length < 0 ? strlen(text) : strnlen(text, size_t(length));
	if (n + 1 >= kPageSize)
		return 0; // such texts have no ID
	uint32_t hash = TextHash(text, n);
	{
		// This lock ends with the block, before the exclusive one is taken: a shared_mutex cannot
		// be upgraded, and a thread holding both would wait for itself.
		std::shared_lock lock(m_lock);
		if (uint32_t id = Find(text, n, hash))
			return id;
	}
	std::unique_lock lock(m_lock);
	if (uint32_t id = Find(text, n, hash)) // another thread may have added it
		return id;
	// A text never spans two pages, so the text and its zero byte must fit in what is left of the
	// last page.
	if (size_t(m_fill) + n + 1 > kPageSize) {
		if (m_pageCount >= m_maxPages) {
			if (!m_fullReported) {
				m_fullReported = true;
				LogDebug.PrintError("StrID: the string table is full (%u pages); new texts get ID 0", m_maxPages);
			}
			return 0;
		}
		char* page = static_cast<char*>(GetStdAllocator()->Alloc(kPageSize, 16));
		if (!page)
			return 0;
		// A full page's tail reads as empty texts (Holds).
		memset(m_pages[m_pageCount - 1] + m_fill, 0, kPageSize - size_t(m_fill));
		// The count rises only after the tail is cleared, because m_pageCount - 1 must still name
		// the full page there.
		m_pages[m_pageCount++] = page;
		m_fill = 0;
	}
	// For example, offset 5 in page 2 gives 0x00050002.
	uint32_t id = uint32_t(m_pageCount - 1) | (uint32_t(m_fill) << 16);
	memcpy(m_pages[m_pageCount - 1] + m_fill, text, n);
	m_pages[m_pageCount - 1][m_fill + n] = 0;
	m_fill += int32_t(n + 1);
	Insert(id, hash);
	return id;
}

uint32_t StringTable::Lookup(const char* text, size_t length) const
{
	if (!text || length == 0)
		return 0;
	const size_t n = strnlen(text, length);
	if (n == 0 || n + 1 >= kPageSize)
		return 0;
	std::shared_lock lock(m_lock);
	return Find(text, n, TextHash(text, n));
}

bool StringTable::Holds(uint32_t id) const
{
	const uint32_t page = id & 0xFFFF, offset = id >> 16;
	std::shared_lock lock(m_lock);
	// In every page but the last any offset holds. In the last one only written bytes do: with one
	// page and m_fill 4, 0x00030000 holds and 0x00040000 does not.
	return page + 1 < m_pageCount || (page + 1 == m_pageCount && offset < uint32_t(m_fill));
}

StringTable& GetStringTable()
{
	// Never destroyed: IDs and their texts stay valid to the end of the process.
	alignas(StringTable) static unsigned char storage[sizeof(StringTable)];
	static StringTable* table = new (storage) StringTable();
	return *table;
}

// --- StringOffsetTable -----------------------------------------------------

namespace {
uint64_t Fnv1a64(const char* text, size_t length)
{
	uint64_t h = 0xcbf29ce484222325ull;
	for (size_t i = 0; i < length; ++i)
		h = (h ^ uint8_t(text[i])) * 0x100000001b3ull;
	return h;
}
} // namespace

void StringOffsetTable::Grow()
{
	std::vector<Slot> old = std::move(m_slots);
	// The size starts at 16 and doubles, so it stays a power of two, as the shift and the wrapping
	// mask require.
	m_slots.assign(old.empty() ? 16 : old.size() * 2, Slot{0, -1});
	int shift = 64 - std::countr_zero(m_slots.size());
	for (const Slot& s : old)
		if (s.offset >= 0)
			for (size_t i = size_t((s.hash * kFibonacci) >> shift);; i = (i + 1) & (m_slots.size() - 1))
				if (m_slots[i].offset < 0) {
					// The old entries are all different texts, so the first empty slot will do and
					// no text is compared.
					m_slots[i] = s;
					break;
				}
}

StringOffsetTable::Slot& StringOffsetTable::SlotOf(std::string_view text, uint64_t hash)
{
	// Growing before the search keeps an empty slot to end the loop, and keeps the returned
	// reference valid until the next call. The ninth entry takes 16 slots to 32.
	if ((m_count + 1) * 2 > m_slots.size())
		Grow();
	int shift = 64 - std::countr_zero(m_slots.size());
	for (size_t i = size_t((hash * kFibonacci) >> shift);; i = (i + 1) & (m_slots.size() - 1)) {
		Slot& s = m_slots[i];
		if (s.offset < 0 || (s.hash == hash && std::string_view(m_buffer.c_str() + s.offset) == text))
			return s;
	}
}

int64_t StringOffsetTable::Intern(std::string_view text)
{
	uint64_t hash = Fnv1a64(text.data(), text.size());
	Slot& s = SlotOf(text, hash);
	if (s.offset < 0) {
		// The offset is the buffer's size before the append: "ab" and then "c" get 0 and 3.
		s = {hash, int64_t(m_buffer.size())};
		m_buffer.append(text);
		m_buffer.push_back('\0');
		++m_count;
	}
	return s.offset;
}

const char* StringOffsetTable::Write(PersistWriteStream& stream) const
{
	if (const char* error = stream.Write(uint32_t(m_buffer.size())))
		return error;
	if (const char* error = stream.WriteBytes(m_buffer.data(), m_buffer.size()))
		return error;
	if (const char* error = stream.Write(uint32_t(m_count)))
		return error;
	// Each entry is stored as length, bytes and offset. The hash is left out, and Read computes it
	// anew.
	for (const Slot& slot : m_slots) {
		if (slot.offset < 0)
			continue;
		const char* text = m_buffer.c_str() + slot.offset;
		const uint32_t length = uint32_t(strlen(text));
		if (const char* error = stream.Write(length))
			return error;
		if (const char* error = stream.WriteBytes(text, length))
			return error;
		if (const char* error = stream.Write(slot.offset))
			return error;
	}
	return nullptr;
}

const char* StringOffsetTable::Read(PersistReadStream& stream)
{
	uint32_t count = 0;
	if (const char* error = stream.Read(count))
		return error;
	m_slots.clear();
	m_count = 0;
	std::string text;
	for (uint32_t i = 0; i < count; ++i) {
		uint32_t length = 0;
		if (const char* error = stream.Read(length))
			return error;
		// Checked before the resize, so a bad length cannot ask for more memory than the stream
		// has bytes left.
		if (length > stream.Remaining())
			return kEndOfStream;
		text.resize(length);
		if (const char* error = stream.ReadBytes(text.data(), length))
			return error;
		int64_t offset = 0;
		if (const char* error = stream.Read(offset))
			return error;
		// An entry must point at its own zero-terminated text in the buffer:
		// lookups read the buffer at the offsets the map holds.
		const bool inside = offset >= 0 && uint64_t(offset) + length < m_buffer.size();
		// The bounds test comes first, since the other tests read the buffer. It is strict so that
		// the zero byte after the text lies inside too: "ab" at offset 0 needs a buffer of at
		// least 3 bytes.
		if (!inside || memcmp(m_buffer.data() + offset, text.data(), length) != 0 || m_buffer[size_t(offset) + length] != 0 ||
			text.find('\0') != std::string::npos)
			return kInvalidFormat;
		Slot& slot = SlotOf(text.c_str(), Fnv1a64(text.data(), length));
		if (slot.offset >= 0)
			return kInvalidFormat; // the same text twice
		slot = {Fnv1a64(text.data(), length), offset};
		++m_count;
	}
	return nullptr;
}

} // namespace MOR
