/*
 * Reads a linker's map into address records and finds the symbol an address belongs to. Parse
 * pulls lines through the one static reader and leaves each symbol section to ParseSection, which
 * shifts the addresses to where the program was loaded and links the records; Parse then builds
 * the sorted index that Find searches. FormatAddress and ShortName work only on their arguments
 * and turn a found record into log text. The parser state is shared without a lock, so Parse, Find
 * and Free must not overlap, and a record from Find is gone once Free has run, which Parse also
 * calls.
 */
#include "app/crash/crMapFile.h"

#include "MOR/core/crDebug.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

namespace MOR::MapFile {

namespace {

constexpr size_t kWindow = 10240;

// Parser state: one map at a time, process-wide.
TAddress* s_records;
size_t s_count;
TAddress** s_sorted;
uint64_t s_loadAddress, s_imageBase, s_difference;

// Records and the sorted index live in blocks mapped for them: the crash log
// reads the map on a thread that may have stopped inside the allocator.
struct Block {
	Block* previous;
	size_t size, used;
};
Block* s_blocks;
constexpr size_t kBlockSize = 1 << 20;

// Cuts pieces in multiples of 16 bytes from the newest block; they are given back only all
// together, by ReleaseBlocks. The 24-byte Block is rounded to 32, so the first piece starts 32
// bytes into the mapping, and a 216-byte TAddress takes 224.
void* Allocate(size_t size)
{
	size = (size + 15) & ~size_t(15);
	const size_t header = (sizeof(Block) + 15) & ~size_t(15);
	if (!s_blocks || s_blocks->used + size > s_blocks->size) {
		// A request too big for a normal block, such as the index of a large map, gets a mapping
		// of its own length. The rest of the previous block stays unused.
		const size_t length = std::max(kBlockSize, header + size);
		void* memory = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (memory == MAP_FAILED)
			return nullptr;
		s_blocks = new (memory) Block{s_blocks, length, header};
	}
	void* at = reinterpret_cast<char*>(s_blocks) + s_blocks->used;
	s_blocks->used += size;
	return at;
}

void ReleaseBlocks()
{
	while (Block* block = s_blocks) {
		// The link lies inside the block, so it has to be read before the block is unmapped.
		s_blocks = block->previous;
		munmap(block, block->size);
	}
}

// Lines come from a buffer over the file; a line is at most kWindow - 1 bytes
// and ends at the first CR or LF (a CR LF or LF CR pair counts as one end).
struct LineReader {
	int fd = -1;
	uint64_t next = 0;         // file offset of the next line
	uint64_t bufferStart = 0;  // file offset of buffer[0]
	size_t bufferLength = 0;
	bool fileEnd = false;      // the buffer holds the file's last byte
	bool eof = false;
	char buffer[64 * 1024];
	char line[kWindow];

	bool Read()
	{
		const bool inside = next >= bufferStart && next <= bufferStart + bufferLength;
		// Refills unless a full window lies ahead, so a line never straddles the end of the
		// buffer; once the file's last byte is in, a shorter rest will do.
		if (!inside || (!fileEnd && next + (kWindow - 1) > bufferStart + bufferLength)) {
			bufferStart = next;
			bufferLength = 0;
			ssize_t n;
			while (bufferLength < sizeof buffer &&
				   (n = pread(fd, buffer + bufferLength, sizeof buffer - bufferLength, off_t(bufferStart + bufferLength))) >
					   0)
				bufferLength += size_t(n);
			fileEnd = bufferLength < sizeof buffer;
		}
		const size_t at = size_t(next - bufferStart);
		const size_t available = std::min(bufferLength - std::min(at, bufferLength), kWindow - 1);
		const char* text = buffer + at;
		size_t length = 0;
		while (length < available && text[length] != '\r' && text[length] != '\n')
			++length;
		// No line end within reach: the remaining text is not handed out, and eof lets Parse tell
		// this stop from a malformed line.
		if (length == available) {
			eof = true;
			return false;
		}
		memcpy(line, text, length);
		line[length] = 0;
		size_t skip = length + 1;
		// For "ab\r\n" length is 2 and skip becomes 4. Two equal characters, as in "\n\n", stay
		// two line ends, which keeps the empty line that closes a section.
		if (length + 1 < available && (text[length + 1] == '\r' || text[length + 1] == '\n') &&
			text[length + 1] != text[length])
			++skip;
		next += skip;
		return true;
	}
};
LineReader s_reader;

int HexDigit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

bool ReadHex(const char*& p, uint64_t* value)
{
	if (HexDigit(*p) < 0)
		return false;
	uint64_t v = 0;
	// HexDigit gives -1 for the terminating zero too, so the loop stops at the end of the line.
	// Beyond 16 digits only the low 64 bits remain.
	for (; HexDigit(*p) >= 0; ++p)
		v = v * 16 + uint64_t(HexDigit(*p));
	*value = v;
	return true;
}

void SkipBlanks(const char*& p)
{
	while (*p == ' ' || *p == '\t')
		++p;
}

size_t CopyWord(const char*& p, char* out, size_t capacity)
{
	size_t n = 0;
	// A word that is too long is cut to capacity - 1 characters, but p still passes all of it, so
	// the next field is read from its right place.
	for (; *p && *p != ' '; ++p)
		if (n + 1 < capacity)
			out[n++] = *p;
	out[n] = 0;
	return n;
}

// One symbol section: true at its empty last line, false on a malformed line
// or the end of the file.
bool ParseSection()
{
	// The line below the section's heading is passed over without a look.
	if (!s_reader.Read())
		return false;
	for (;;) {
		if (!s_reader.Read())
			return false;
		const char* p = s_reader.line;
		if (!*p)
			return true;
		SkipBlanks(p);
		uint64_t segment, offset, address;
		if (!ReadHex(p, &segment))
			return false;
		void* memory = Allocate(sizeof(TAddress));
		if (!memory) {
			MOR::LogDebug.Print("new TAddress returned NULL, using partially parsed map file");
			return true;
		}
		TAddress* record = new (memory) TAddress{};
		const auto reject = [] { return false; }; // the block is released with the rest
		SkipBlanks(p);
		if (*p != ':')
			return reject();
		++p;
		SkipBlanks(p);
		if (!ReadHex(p, &offset))
			return reject();
		SkipBlanks(p);
		if (!*p)
			return reject();
		CopyWord(p, record->name, sizeof record->name);
		SkipBlanks(p);
		if (!ReadHex(p, &address))
			return reject();
		// Five characters after the address hold the flag columns, as in " f i ". They are skipped
		// by count because a flag may be blank.
		if (strnlen(p, 5) < 5)
			return reject();
		p += 5;
		SkipBlanks(p);
		if (!*p)
			return reject();
		CopyWord(p, record->object, sizeof record->object);
		record->segment = uint32_t(segment);
		record->offset = uint32_t(offset);
		if (s_imageBase == 0 && record->name[0] == '_') {
			const char* name = record->name;
			while (*name == '_')
				++name;
			// With an image base of 0x140000000 and a load address of 0x150000000 the difference
			// is 0x10000000, so a symbol at 0x140001000 is stored as 0x150001000. Records read
			// before this one are stored unshifted, so it has to come first.
			if (strncasecmp(name, "ImageBase", 9) == 0) {
				s_imageBase = address;
				s_difference = s_loadAddress - s_imageBase;
			}
		}
		record->address = address + s_difference;
		// Linked only when every field is filled; a rejected record never enters the list.
		record->next = s_records;
		s_records = record;
		++s_count;
	}
}

} // namespace

bool Parse(const char* path, uint64_t loadAddress)
{
	const int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	// Only after the open succeeded, so a missing file leaves the earlier map usable.
	Free();
	s_loadAddress = loadAddress;
	LineReader& reader = s_reader;
	reader.fd = fd;
	reader.next = reader.bufferStart = 0;
	reader.bufferLength = 0;
	reader.fileEnd = reader.eof = false;
	while (reader.Read()) {
		if (strncasecmp(reader.line, "  Address ", 10) == 0 || strncasecmp(reader.line, " Static symbols", 15) == 0)
			if (!ParseSection())
				break;
	}
	close(fd);
	reader.fd = -1;
	// ParseSection also returns false when the file ends inside a section. That case has eof set
	// and keeps its records; a malformed line leaves s_sorted null, and Find then answers null.
	if (!reader.eof)
		return false;
	s_sorted = static_cast<TAddress**>(Allocate(sizeof(TAddress*) * (s_count ? s_count : 1)));
	if (!s_sorted)
		return false;
	size_t i = 0;
	for (TAddress* r = s_records; r; r = r->next)
		s_sorted[i++] = r;
	std::sort(s_sorted, s_sorted + s_count, [](const TAddress* a, const TAddress* b) {
		if (a->address != b->address)
			return a->address < b->address;
		return strcmp(a->name, b->name) < 0;
	});
	for (i = 0; i < s_count; ++i)
		s_sorted[i]->next = i + 1 < s_count ? s_sorted[i + 1] : nullptr;
	s_records = s_count ? s_sorted[0] : nullptr;
	return true;
}

const TAddress* Find(uint64_t address)
{
	if (!s_sorted || s_count == 0 || address < s_sorted[0]->address)
		return nullptr;
	// The last record not above the address, then the first of its equals.
	TAddress** at = std::upper_bound(s_sorted, s_sorted + s_count, address,
									 [](uint64_t a, const TAddress* r) { return a < r->address; });
	// With records at 0x1000, 0x2000, 0x2000 and 0x3000, address 0x2010 puts "at" on index 3,
	// found is 0x2000, and the search below goes back to index 1. The first check guarantees that
	// at[-1] exists. There is no upper limit: an address beyond the last symbol gets the last
	// record.
	const uint64_t found = at[-1]->address;
	return *std::lower_bound(s_sorted, at, found, [](const TAddress* r, uint64_t a) { return r->address < a; });
}

void Free()
{
	ReleaseBlocks();
	s_sorted = nullptr;
	s_records = nullptr;
	s_count = 0;
	s_loadAddress = s_imageBase = s_difference = 0;
}

bool FormatAddress(uint64_t address, const TAddress* record, char (&out)[128])
{
	if (!record || record->segment != 1 || address == record->address)
		return false;
	char name[128];
	ShortName(record->name, name);
	char line[320]; // room for every field; the line is cut at 127 characters
	snprintf(line, sizeof line, "%016llX %s+0x%04x (%s)", (unsigned long long)address, name,
			 unsigned(uint32_t(address - record->address)), record->object);
	const size_t length = std::min(strlen(line), sizeof out - 1);
	memcpy(out, line, length);
	out[length] = 0;
	return true;
}

void ShortName(const char* decorated, char (&out)[128])
{
	constexpr size_t kMax = sizeof out - 1;
	constexpr size_t kMaxScope = 117; // leaves room for "::" and some of the name
	const char* name = decorated[0] == '?' ? decorated + 1 : decorated;
	const char* at = strchr(name, '@');
	size_t length = 0;
	const auto append = [&](const char* text, size_t n) {
		n = std::min(n, kMax - length);
		memcpy(out + length, text, n);
		length += n;
	};
	if (!at) {
		append(name, strlen(name));
	} else {
		const char* scope = at + 1;
		const char* scopeEnd = strchr(scope, '@');
		const size_t scopeLength = scopeEnd ? size_t(scopeEnd - scope) : strlen(scope);
		// "?Init@@YAXXZ" has an empty scope and gives "Init"; "?f@Inner@Outer@@" gives "Inner::f".
		// A scope above the limit is dropped whole, so the name itself is still shown.
		if (scopeLength > 0 && scopeLength <= kMaxScope) {
			append(scope, scopeLength);
			append("::", 2);
		}
		append(name, size_t(at - name));
	}
	out[length] = 0;
}

} // namespace MOR::MapFile
