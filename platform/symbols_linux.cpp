/*
 * Finds the symbol that covers an offset into a loaded module by reading the module's 64-bit ELF
 * file. SymbolizeOffset maps the file, turns the offset into a link-time address, picks a symbol
 * table and scans it for the closest match. Pointers into the tables come from MappedFile, which
 * checks ranges first, and they are valid only while that object lives. The outputs are written
 * only on success.
 */
#include "platform/symbols.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The file mapped read-only for the lookup; every offset read from it is
// checked against its size.
struct MappedFile {
	const uint8_t* m_data = nullptr;
	size_t m_size = 0;

	explicit MappedFile(const char* path)
	{
		const int fd = open(path, O_RDONLY | O_CLOEXEC);
		if (fd < 0)
			return;
		struct stat s;
		if (fstat(fd, &s) == 0 && s.st_size > 0) {
			void* p = mmap(nullptr, size_t(s.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
			if (p != MAP_FAILED) {
				m_data = static_cast<const uint8_t*>(p);
				m_size = size_t(s.st_size);
			}
		}
		// The mapping outlives the descriptor. On any failure m_data stays null and m_size 0, so
		// At returns null for a header.
		close(fd);
	}
	~MappedFile()
	{
		if (m_data)
			munmap(const_cast<uint8_t*>(m_data), m_size);
	}
	// Subtracting instead of adding keeps a huge offset or length from wrapping round to a small
	// sum.
	bool Holds(uint64_t offset, uint64_t length) const { return offset <= m_size && length <= m_size - offset; }
	template <class T>
	const T* At(uint64_t offset, uint64_t count = 1) const
	{
		// The count is compared by division first, so the product below cannot overflow.
		return count <= m_size / sizeof(T) && Holds(offset, count * sizeof(T))
				   ? reinterpret_cast<const T*>(m_data + offset)
				   : nullptr;
	}
};

std::string Demangle(const char* name)
{
	int status = 0;
	char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
	// A name that is not a mangled C++ one, such as a plain C function's, is returned unchanged.
	if (status != 0 || !demangled)
		return name;
	std::string out = demangled;
	free(demangled);
	return out;
}

} // namespace

bool SymbolizeOffset(const char* modulePath, uint64_t offset, std::string* name, uint64_t* displacement)
{
	MappedFile file(modulePath);
	const Elf64_Ehdr* header = file.At<Elf64_Ehdr>(0);
	if (!header || memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64)
		return false;

	// Offsets count from the lowest loaded address (0 for position-
	// independent code).
	const Elf64_Phdr* segments = file.At<Elf64_Phdr>(header->e_phoff, header->e_phnum);
	if (!segments)
		return false;
	uint64_t base = UINT64_MAX;
	// The lowest segment is rounded down to a 4096-byte page: one at 0x400040 gives base 0x400000,
	// so offset 0x1234 means address 0x401234.
	for (int i = 0; i < header->e_phnum; ++i)
		if (segments[i].p_type == PT_LOAD)
			base = std::min<uint64_t>(base, segments[i].p_vaddr & ~uint64_t(0xFFF));
	if (base == UINT64_MAX)
		return false;
	const uint64_t address = base + offset;

	const Elf64_Shdr* sections = file.At<Elf64_Shdr>(header->e_shoff, header->e_shnum);
	if (!sections)
		return false;
	const Elf64_Shdr* table = nullptr;
	// The full table is tried first; the dynamic one serves stripped files.
	for (uint32_t wanted : {uint32_t(SHT_SYMTAB), uint32_t(SHT_DYNSYM)}) {
		for (int i = 0; i < header->e_shnum && !table; ++i)
			if (sections[i].sh_type == wanted)
				table = &sections[i];
		if (table)
			break;
	}
	// sh_link names the string table's section, and the entry size must match because the scan
	// steps by Elf64_Sym.
	if (!table || table->sh_link >= header->e_shnum || table->sh_entsize != sizeof(Elf64_Sym))
		return false;
	const Elf64_Shdr& strings = sections[table->sh_link];
	const Elf64_Sym* symbols = file.At<Elf64_Sym>(table->sh_offset, table->sh_size / sizeof(Elf64_Sym));
	if (!symbols || !file.Holds(strings.sh_offset, strings.sh_size))
		return false;

	const Elf64_Sym* best = nullptr;
	for (uint64_t i = 0; i < table->sh_size / sizeof(Elf64_Sym); ++i) {
		const Elf64_Sym& s = symbols[i];
		const int type = ELF64_ST_TYPE(s.st_info);
		if ((type != STT_FUNC && type != STT_OBJECT) || s.st_shndx == SHN_UNDEF || s.st_value > address)
			continue;
		// A symbol of size 0 counts as one byte and matches only its exact address.
		if (address - s.st_value >= std::max<uint64_t>(s.st_size, 1))
			continue;
		// Of overlapping symbols the one starting last wins: with 0x1000 (size 0x100) and 0x1040
		// (size 0x10), address 0x1048 picks the second, displacement 8.
		if (!best || s.st_value > best->st_value)
			best = &s;
	}
	if (!best || best->st_name >= strings.sh_size)
		return false;
	const char* text = reinterpret_cast<const char*>(file.m_data + strings.sh_offset + best->st_name);
	// The name must end inside the string table, since Demangle reads up to a zero byte.
	if (!memchr(text, 0, strings.sh_size - best->st_name))
		return false;
	*name = Demangle(text);
	*displacement = address - best->st_value;
	return true;
}

} // namespace platform
