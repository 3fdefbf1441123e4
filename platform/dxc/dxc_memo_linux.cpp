// The compile memo's files. An entry file, named by its key in hex, holds:
//   "MDXC", u32 format
//   u32 include count, then per include: u32 name size, name, u64 text hash, u8 found
//   u8 compiled, then u32 size and bytes of the object, of the reflection
//   code and of the messages
// all little-endian. Entries are written to a file of the writer's own and
// renamed into place, so a reader in another process sees a whole entry or
// none; any entry that does not read whole is a miss.
#include "platform/dxc/dxc_memo.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <xxhash.h>

namespace platform::dxc_memo {
namespace {

constexpr char kMagic[4] = {'M', 'D', 'X', 'C'};
constexpr uint32_t kFormat = 1;
// Bounds of what an entry may claim, so a damaged file is a miss, not an
// allocation of its claimed size.
constexpr uint32_t kMaxIncludes = 4096;
constexpr uint32_t kMaxBytes = 64u << 20;

std::string FolderPath(std::string path)
{
	if (!path.empty()) {
		mkdir(path.c_str(), 0755);
		if (path.back() != '/')
			path += '/';
	}
	return path;
}

std::string& Folder()
{
	static std::string folder = [] {
		const char* value = getenv("MIRT_SHADER_MEMO");
		return FolderPath(value ? value : "");
	}();
	return folder;
}

std::atomic<uint64_t> s_hits{0};
std::atomic<uint64_t> s_stores{0};

std::string PathOf(uint64_t key)
{
	char name[32];
	snprintf(name, sizeof name, "%016llx.bin", static_cast<unsigned long long>(key));
	return Folder() + name;
}

class Reader {
public:
	explicit Reader(FILE* file) : m_file(file) {}
	bool Bytes(void* data, size_t size) { return m_ok = m_ok && fread(data, 1, size, m_file) == size; }
	template <class T>
	bool Value(T& value)
	{
		uint8_t bytes[sizeof(T)];
		if (!Bytes(bytes, sizeof bytes))
			return false;
		value = 0;
		for (size_t i = 0; i < sizeof(T); ++i)
			value |= T(bytes[i]) << (8 * i);
		return true;
	}
	bool Text(std::string& text, uint32_t limit)
	{
		uint32_t size = 0;
		if (!Value(size) || size > limit)
			return m_ok = false;
		text.resize(size);
		return Bytes(text.data(), size);
	}

private:
	FILE* m_file;
	bool m_ok = true;
};

class Writer {
public:
	explicit Writer(FILE* file) : m_file(file) {}
	void Bytes(const void* data, size_t size) { m_ok = m_ok && fwrite(data, 1, size, m_file) == size; }
	template <class T>
	void Value(T value)
	{
		uint8_t bytes[sizeof(T)];
		for (size_t i = 0; i < sizeof(T); ++i)
			bytes[i] = uint8_t(value >> (8 * i));
		Bytes(bytes, sizeof bytes);
	}
	void Text(const std::string& text)
	{
		Value(uint32_t(text.size()));
		Bytes(text.data(), text.size());
	}
	bool Ok() const { return m_ok; }

private:
	FILE* m_file;
	bool m_ok = true;
};

} // namespace

bool Enabled() { return !Folder().empty(); }

std::string SetFolder(const std::string& folder) { return std::exchange(Folder(), FolderPath(folder)); }

Counts GetCounts() { return {s_hits.load(), s_stores.load()}; }

void CountHit() { s_hits.fetch_add(1, std::memory_order_relaxed); }

uint64_t Hash(const void* data, size_t size) { return XXH64(data, size, 0x4d445843); }

bool Load(uint64_t key, Entry& entry)
{
	if (!Enabled())
		return false;
	FILE* file = fopen(PathOf(key).c_str(), "rb");
	if (!file)
		return false;
	Reader in(file);
	char magic[4];
	uint32_t format = 0;
	uint32_t count = 0;
	bool ok = in.Bytes(magic, 4) && !memcmp(magic, kMagic, 4) && in.Value(format) && format == kFormat &&
			  in.Value(count) && count <= kMaxIncludes;
	entry.m_includes.resize(ok ? count : 0);
	for (Include& include : entry.m_includes) {
		uint8_t found = 0;
		ok = ok && in.Text(include.m_name, 4096) && in.Value(include.m_hash) && in.Value(found);
		include.m_found = found != 0;
	}
	uint8_t compiled = 0;
	ok = ok && in.Value(compiled) && in.Text(entry.m_object, kMaxBytes) && in.Text(entry.m_reflection, kMaxBytes) &&
		 in.Text(entry.m_errors, kMaxBytes);
	fclose(file);
	entry.m_compiled = compiled != 0;
	return ok && (!entry.m_compiled || !entry.m_object.empty());
}

void Store(uint64_t key, const Entry& entry)
{
	if (!Enabled() || entry.m_includes.size() > kMaxIncludes)
		return;
	static std::atomic<uint32_t> s_serial{0};
	const std::string path = PathOf(key);
	const std::string temporary =
		path + "." + std::to_string(getpid()) + "." + std::to_string(s_serial.fetch_add(1)) + ".tmp";
	FILE* file = fopen(temporary.c_str(), "wb");
	if (!file)
		return;
	Writer out(file);
	out.Bytes(kMagic, 4);
	out.Value(kFormat);
	out.Value(uint32_t(entry.m_includes.size()));
	for (const Include& include : entry.m_includes) {
		out.Text(include.m_name);
		out.Value(include.m_hash);
		out.Value(uint8_t(include.m_found));
	}
	out.Value(uint8_t(entry.m_compiled));
	out.Text(entry.m_object);
	out.Text(entry.m_reflection);
	out.Text(entry.m_errors);
	const bool ok = out.Ok() && fflush(file) == 0;
	fclose(file);
	if (!ok || rename(temporary.c_str(), path.c_str()) != 0)
		unlink(temporary.c_str());
	else
		s_stores.fetch_add(1, std::memory_order_relaxed);
}

} // namespace platform::dxc_memo
