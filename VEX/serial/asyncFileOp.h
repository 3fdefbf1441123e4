// The file operations of the script table "async": reading and writing whole
// or partial files (with compression, hashes and line splitting), copying,
// mounting and unmounting packs, listing, creating folders, deleting,
// renaming, and a file's time and size. Each is an "IO Task" op on the
// engine paths of the mount table; a failure comes back as the file
// system's error text.
#pragma once
#include <cstdint>

#include "VEX/serial/asyncLuaOp.h"

namespace VEX {

// The base of the file ops: the work's error text and its bytes.
class AsyncFileOp : public AsyncIOTaskOp {
public:
	~AsyncFileOp() override;

	// The error text alone, or nothing.
	int PushResults(lua_State* L) override;

protected:
	// Takes a buffer of n bytes from the engine's allocator for m_data; false
	// (with m_error set) when there is no memory for it.
	bool AllocateData(size_t n);

	const char* m_error = nullptr; // static texts only
	char* m_data = nullptr;
	int64_t m_dataSize = -2; // -2: not set
	uint32_t m_hash32 = 0;
	uint64_t m_hash64 = 0;
};

// Reports "%s: %s" with an op's ReadParams context and the detail, and
// pushes the text the start returns in place of an id; returns 1.
int AsyncParamsError(lua_State* L, const char* context, const char* detail, const char* result);

// The argument count without the nils at the end, down to minimum.
int AsyncArgCount(lua_State* L, int minimum);

} // namespace VEX
