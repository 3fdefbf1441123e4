#include "MOR/core/crFlatHashMap.h"

#include "MOR/memory/crPageAlloc.h"
#include "platform/vm.h"

namespace MOR {

namespace {

constexpr size_t kLargePage = size_t(2) << 20;

// What ending a table's mapping takes, kept just after the table's bytes.
struct TableMapping {
	void* m_start;
	size_t m_offset;
};

TableMapping* MappingOf(void* table, size_t bytes)
{
	const size_t at = (bytes + alignof(TableMapping) - 1) & ~(alignof(TableMapping) - 1);
	return reinterpret_cast<TableMapping*>(static_cast<char*>(table) + at);
}

} // namespace

// The table starts on a large-page boundary, so every large page it spans
// lies wholly in the mapping; the spare large page holds the start and the
// record after the table's end.
void* MapFlatTable(size_t bytes)
{
	const size_t mapped = bytes + kLargePage;
	size_t offset;
	void* start = PageMap(mapped, &offset);
	if (!start)
		throw std::bad_alloc();
	platform::VmPreferLargePages(start, mapped);
	void* table = reinterpret_cast<void*>((uintptr_t(start) + kLargePage - 1) & ~(kLargePage - 1));
	::new (static_cast<void*>(MappingOf(table, bytes))) TableMapping{start, offset};
	return table;
}

void UnmapFlatTable(void* table, size_t bytes)
{
	const TableMapping mapping = *MappingOf(table, bytes);
	PageUnmap(mapping.m_start, bytes + kLargePage, mapping.m_offset, 1);
}

} // namespace MOR
