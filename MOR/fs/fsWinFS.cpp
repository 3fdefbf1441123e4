/*
 * Gives access to the native file system below an optional root folder: opening files as blocks,
 * and querying, changing and listing entries. A path is checked by ToOSPath and joined to the root
 * in ToNative before it reaches the platform layer, whose FsError then becomes an error text, with
 * null meaning success. Open wraps the native file in a Block, which owns it until destruction. A
 * Block opened with no flag beyond ofRead reads without a lock against a remembered size; any
 * other Block asks for the size each time and moves data under its mutex. Writing stays within the
 * current size, so a file has to be grown with SetSize first.
 */
#include "MOR/fs/fsWinFS.h"

#include <algorithm>

#include "MOR/core/crDebug.h"
#include "platform/fs.h"

namespace FS {

using MOR::ErrorText;
using platform::FsError;

// Both counters are raised together once a whole read has succeeded, so a read that fails halfway
// adds nothing. WinFSReads counts platform calls, not calls of Block::Read.
std::atomic<uint64_t> WinFSBytesRead{0};
std::atomic<uint64_t> WinFSReads{0};

namespace {

// The original platform converts paths into 1,024 UTF-16 units, terminator
// included; 4,096 bytes hold any path that fits.
constexpr size_t kMaxPathUnits = 1024;
constexpr size_t kPathBytes = 4096;
constexpr uint64_t kReadChunk = 0x200000;     // one read request of a read-only block
constexpr uint64_t kTransferChunk = 0x80000000; // one system call of the locked path

// None becomes null. Several callers pass the result to ErrorText without testing for success, so
// they rely on null coming back as null. AlreadyExists has no case and would end as
// kFileSystemError, which is why Open and CreateFolder handle it before calling this.
const char* ErrorFromLastError(FsError error)
{
	switch (error) {
	case FsError::None:
		return nullptr;
	case FsError::FileNotFound:
		return kFileNotFound;
	case FsError::PathNotFound:
		return kPathNotFound;
	case FsError::TooManyOpenFiles:
		return kTooManyOpenFiles;
	case FsError::AccessDenied:
		return kAccessDenied;
	case FsError::WriteProtect:
		return kWriteProtect;
	case FsError::SharingViolation:
		return kSharingViolation;
	case FsError::DiskFull:
		return kDiskFull;
	default:
		return kFileSystemError;
	}
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

// The UTF-16 units of a UTF-8 text, or -1 when it is not strict UTF-8
// (overlong forms, surrogates and code points above U+10FFFF included).
ptrdiff_t Utf16Units(const unsigned char* s)
{
	ptrdiff_t units = 0;
	while (*s) {
		const unsigned c = *s;
		int extra;
		uint32_t cp;
		if (c < 0x80) {
			++s;
			++units;
			continue;
		} else if ((c & 0xE0) == 0xC0) {
			extra = 1;
			cp = c & 0x1F;
		} else if ((c & 0xF0) == 0xE0) {
			extra = 2;
			cp = c & 0x0F;
		} else if ((c & 0xF8) == 0xF0) {
			extra = 3;
			cp = c & 0x07;
		} else {
			return -1;
		}
		for (int i = 1; i <= extra; ++i) {
			if ((s[i] & 0xC0) != 0x80)
				return -1; // also stops at the terminator
			cp = (cp << 6) | (s[i] & 0x3F);
		}
		// The smallest code point that needs each number of continuation bytes, indexed by extra.
		// C0 80 decodes to 0, below 0x80, and is refused as overlong.
		static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
		if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
			return -1;
		s += extra + 1;
		units += cp >= 0x10000 ? 2 : 1;
	}
	return units;
}

// A name the original platform reserves for a device: the text before the
// first '.' is CON, PRN, AUX, NUL, COM1-9, LPT1-9 or CLOCK$, in any case.
bool IsReservedName(const char* name, size_t n)
{
	// Without a dot, find returns the end and the stem is the whole name. So "com3.txt" has the
	// stem "com3" and is reserved, while "console" is compared by its full length and passes.
	const size_t stem = size_t(std::find(name, name + n, '.') - name);
	auto is = [&](const char* word) {
		const size_t len = strlen(word);
		if (stem != len)
			return false;
		for (size_t i = 0; i < len; ++i)
			if (Upper(name[i]) != word[i])
				return false;
		return true;
	};
	if (is("CON") || is("PRN") || is("AUX") || is("NUL") || is("CLOCK$"))
		return true;
	// The length test comes first because name[3] may lie outside a shorter name. COM0 and LPT0
	// are not reserved here.
	if (stem == 4 && name[3] >= '1' && name[3] <= '9') {
		const char a = Upper(name[0]), b = Upper(name[1]), c = Upper(name[2]);
		return (a == 'C' && b == 'O' && c == 'M') || (a == 'L' && b == 'P' && c == 'T');
	}
	return false;
}

// Needs n >= 1, since it reads the first and last character; the do-while in ToOSPath guarantees
// that. Bytes from 0x80 up pass, because whether they form valid UTF-8 is checked later on the
// whole path. The name is not terminated at n.
const char* CheckName(const char* name, size_t n, bool last)
{
	for (size_t i = 0; i < n; ++i) {
		const unsigned char c = name[i];
		if (c < 0x20 || strchr("\"*/:<>?\\|", c))
			return ErrorText(kInvalidChar, "file %s, char %c");
	}
	// The names "." and ".." are let through as path steps; "a." and "..." are refused at the end
	// of a path.
	if (last && name[n - 1] == '.' && !(n == 1 || (n == 2 && name[0] == '.')))
		return ErrorText(kEndsWithDot, "file %s");
	if (name[0] == ' ' || name[n - 1] == ' ')
		return ErrorText(kBeginsWithSpace, "file %s");
	if (IsReservedName(name, n))
		return ErrorText(kReservedWinName, "file %s");
	return nullptr;
}

uint32_t Attributes(const platform::FileInfo& info)
{
	return (info.m_folder ? faDirectory : 0) | (info.m_readOnly ? faReadOnly : 0) | (info.m_hidden ? faHidden : 0);
}

} // namespace

// The native form of a path: ToOSPath, then the root, then the check that
// the original platform could convert it.
struct CWinFS::NativePath {
	char m_text[kPathBytes];
	const char* c_str() const { return m_text; }
};

// Checks each name of the path, then copies it with forward slashes. Out stays an empty string on
// failure, because the text is written after the last name has passed. "C:\a\\b.txt" skips the
// prefix "C:\", checks "a", skips both separators, checks "b.txt" as the last name and gives
// "C:/a//b.txt".
const char* CWinFS::ToOSPath(const char* path, char* out, size_t outSize)
{
	out[0] = 0;
	const size_t len = strlen(path);
	if (len >= outSize)
		return ErrorText(kFileSystemError, "path too long");

	// The prefix holds characters that CheckName would refuse in a name, such as the colon of a
	// drive or the question mark of "\\?\", so it is skipped unchecked. min keeps it inside a path
	// as short as "\\?".
	size_t prefix = 0;
	// Each character is read only if the one before it is not the terminator, so empty and
	// one-character paths are not read past their end.
	const char c0 = path[0], c1 = c0 ? path[1] : 0, c2 = c1 ? path[2] : 0;
	if (c0 == '\\' && c1 == '\\')
		prefix = c2 == '?' ? std::min<size_t>(4, len) : 2;
	else if (IsAsciiLetter(c0) && c1 == ':')
		prefix = IsSeparator(c2) ? 3 : 2;
	else if (c0 == '/')
		prefix = 1;
	else if (c0 == '.' && c1 == '/')
		prefix = 2;
	else if (c0 == '.' && c1 == '.' && c2 == '/')
		prefix = 3;

	// A name runs from its first character (even a separator, so a path
	// that starts with a single backslash fails) to the next separator; the
	// separators after it are skipped, so doubled ones pass.
	for (size_t i = prefix; i < len;) {
		const size_t start = i;
		do
			++i;
		while (i < len && !IsSeparator(path[i]));
		if (const char* error = CheckName(path + start, i - start, i == len))
			return error;
		while (i < len && IsSeparator(path[i]))
			++i;
	}
	// Runs to len inclusive, so the terminator is copied too.
	for (size_t i = 0; i <= len; ++i)
		out[i] = path[i] == '\\' ? '/' : path[i];
	return nullptr;
}

const char* CWinFS::ToNative(const char* path, NativePath& out) const
{
	// An absolute path (from the root, or with a drive) ignores the root.
	const bool absolute = IsSeparator(path[0]) || (path[0] && path[1] == ':');
	// The root is joined as it stands: no separator is added and its names are not checked. With
	// the root "data/" and the path "a\b", "a/b" is written at offset 5 and the root then fills
	// bytes 0 to 4, giving "data/a/b".
	const size_t rootLength = m_root.empty() || absolute ? 0 : m_root.size();
	// Keeps kPathBytes - rootLength, the room handed to ToOSPath, from wrapping around.
	if (rootLength >= kPathBytes)
		return ErrorText(kFileSystemError, "MultiByteToWideChar failed for string %s");
	if (const char* error = ToOSPath(path, out.m_text + rootLength, kPathBytes - rootLength)) {
		out.m_text[0] = 0;
		return error;
	}
	// Copied without a terminator; the one that ToOSPath wrote after the path ends the joined
	// text.
	if (rootLength)
		memcpy(out.m_text, m_root.data(), rootLength);
	// Counted over the joined text, so the root uses up part of the limit. At most 1,023 units
	// pass, which leaves one for the terminator.
	const ptrdiff_t units = Utf16Units(reinterpret_cast<const unsigned char*>(out.m_text));
	if (units < 0 || size_t(units) >= kMaxPathUnits) {
		out.m_text[0] = 0;
		return ErrorText(units < 0 ? kNoUnicodeTranslation : kFileSystemError,
						 "MultiByteToWideChar failed for string %s");
	}
	return nullptr;
}

const char* CWinFS::Open(MOR::RCPtr<MOR::IBlock>& out, const char* path, uint32_t flags)
{
	NativePath native;
	if (const char* error = ToNative(path, native)) {
		out.reset();
		return error;
	}
	const uint32_t access = ((flags & ofRead) ? platform::fileRead : 0) | ((flags & ofWrite) ? platform::fileWrite : 0);
	// Sharing works in opposite senses: others may read unless ofDenyRead is given, but may write
	// only if ofShareWrite is given.
	const uint32_t share = ((flags & ofDenyRead) ? 0 : platform::fileRead) | ((flags & ofShareWrite) ? platform::fileWrite : 0);
	platform::FileDisposition disposition;
	// ofCreateNew matters only together with ofCreate, and then ofTruncate is ignored, as a new
	// file has nothing to cut. ofCreate alone opens or creates, ofTruncate alone needs an existing
	// file, and neither means a plain open of an existing one.
	if ((flags & ofCreate) && (flags & ofCreateNew))
		disposition = platform::FileDisposition::CreateNew;
	else if (flags & ofCreate)
		disposition = (flags & ofTruncate) ? platform::FileDisposition::CreateAlways : platform::FileDisposition::OpenAlways;
	else
		disposition = (flags & ofTruncate) ? platform::FileDisposition::TruncateExisting : platform::FileDisposition::OpenExisting;
	platform::NativeFile* file;
	if (FsError error = platform::OpenFile(native.c_str(), access, share, disposition, &file); error != FsError::None) {
		if (error == FsError::AlreadyExists && disposition == platform::FileDisposition::CreateNew)
			return ErrorText(kFileExists, "CreateFile failed with file %s");
		return ErrorText(ErrorFromLastError(error), "CreateFile failed with file %s");
	}
	// From here the Block owns the native file. It is given the caller's path, not the native one.
	out = new Block(file, flags, path);
	return nullptr;
}

// A path that fails conversion and a failed query both count as not existing.
bool CWinFS::Exists(const char* path)
{
	NativePath native;
	platform::FileInfo info;
	return !ToNative(path, native) && platform::GetFileInfo(native.c_str(), &info) == FsError::None;
}

const char* CWinFS::GetSize(const char* path, uint64_t* size)
{
	*size = 0;
	NativePath native;
	if (const char* error = ToNative(path, native))
		return error;
	platform::FileInfo info;
	// Whatever the platform error, the caller sees kFileNotFound and a size of 0.
	if (platform::GetFileInfo(native.c_str(), &info) != FsError::None)
		return ErrorText(kFileNotFound);
	*size = info.m_size;
	return nullptr;
}

const char* CWinFS::Delete(const char* path)
{
	NativePath native;
	if (const char* error = ToNative(path, native))
		return error;
	// The entry itself decides, as a listing shows it: a link to a folder
	// goes as a link, never with what it names.
	platform::FileInfo entry;
	if (FsError error = platform::GetEntryInfo(native.c_str(), &entry); error != FsError::None)
		return ErrorText(ErrorFromLastError(error), "GetFileAttributes failed for %s");
	FsError error = entry.m_folder ? platform::RemoveFolder(native.c_str()) : platform::DeleteFile(native.c_str());
	return ErrorText(ErrorFromLastError(error), "DeleteFile failed for %s");
}

const char* CWinFS::Rename(const char* oldPath, const char* newPath)
{
	NativePath from, to;
	// The new path is converted first, so its error is the one reported when both are bad.
	if (const char* error = ToNative(newPath, to))
		return error;
	if (const char* error = ToNative(oldPath, from))
		return error;
	return ErrorText(ErrorFromLastError(platform::MoveFile(from.c_str(), to.c_str())), "MoveFile failed to move %s to %s");
}

const char* CWinFS::GetAttributes(const char* path, uint32_t* attributes)
{
	*attributes = 0;
	NativePath native;
	if (const char* error = ToNative(path, native))
		return error;
	platform::FileInfo info;
	if (FsError error = platform::GetFileInfo(native.c_str(), &info); error != FsError::None)
		return ErrorText(ErrorFromLastError(error), "GetFileAttributes failed for %s");
	*attributes = Attributes(info);
	return nullptr;
}

// Works out the wanted attributes from the current ones and makes a platform call only for a bit
// that changes. The clear masks are applied after the set masks, so a bit given in both ends up
// cleared. If changing the read-only bit fails, the hidden bit is not tried.
const char* CWinFS::SetAttributes(const char* path, uint32_t set, uint32_t clear)
{
	if ((set | clear) & ~uint32_t(faReadOnly | faHidden))
		return ErrorText(kFileSystemError, "not supported attribs on %s");
	uint32_t current;
	if (const char* error = GetAttributes(path, &current))
		return error;
	uint32_t wanted = current;
	wanted = (set & faReadOnly) ? wanted | faReadOnly : wanted;
	wanted = (clear & faReadOnly) ? wanted & ~faReadOnly : wanted;
	wanted = (set & faHidden) ? wanted | faHidden : wanted;
	wanted = (clear & faHidden) ? wanted & ~faHidden : wanted;
	NativePath native;
	// The result can be ignored because GetAttributes has just converted the same path
	// successfully.
	ToNative(path, native);
	FsError error = FsError::None;
	if ((wanted ^ current) & faReadOnly)
		error = platform::SetReadOnly(native.c_str(), (wanted & faReadOnly) != 0);
	if (error == FsError::None && ((wanted ^ current) & faHidden))
		error = platform::SetHidden(native.c_str(), (wanted & faHidden) != 0);
	return ErrorText(ErrorFromLastError(error), "SetFileAttributes failed for %s");
}

// Also creates missing parents, by calling itself with the path cut at its last separator. For
// "a/b/c" with nothing there, it descends to "a", then creates "a/b" and "a/b/c" on the way back.
const char* CWinFS::CreateFolder(const char* path)
{
	NativePath native;
	if (const char* error = ToNative(path, native))
		return error;
	// One trailing slash is removed, but a lone "/" stays, since it is the whole path.
	if (size_t n = strlen(native.m_text); n > 1 && native.m_text[n - 1] == '/')
		native.m_text[n - 1] = 0;
	FsError error = platform::CreateFolder(native.c_str());
	if (error == FsError::AlreadyExists) {
		platform::FileInfo info;
		// A folder that is already there is a success; a file in its place is an error.
		if (platform::GetFileInfo(native.c_str(), &info) != FsError::None || info.m_folder)
			return nullptr;
		return ErrorText(kFileExists, "CreateDirectory failed for %s");
	}
	if (error == FsError::PathNotFound) {
		// Create the parent, then try again.
		const char* last = nullptr;
		// The search starts at the second character, so a leading separator is not a cut point.
		// The parent is therefore never empty and is shorter than the path, which ends the
		// recursion.
		for (const char* p = path + (path[0] ? 1 : 0); *p; ++p)
			if (IsSeparator(*p))
				last = p;
		if (last) {
			const std::string parent(path, size_t(last - path));
			if (const char* parentError = CreateFolder(parent.c_str()))
				return parentError;
			error = platform::CreateFolder(native.c_str());
			// AlreadyExists is expected here for a path with a trailing separator: the parent of
			// "a/b/" is "a/b", so the nested call has just created the folder itself.
			if (error == FsError::None || error == FsError::AlreadyExists)
				return nullptr;
		}
	}
	return ErrorText(ErrorFromLastError(error), "CreateDirectory failed for %s");
}

// Files are not mapped into memory here, so the outputs are cleared and the call fails for any
// path.
const char* CWinFS::GetFilePointer(const char*, const void** data, uint64_t* size)
{
	*data = nullptr;
	*size = 0;
	return kNotImplemented;
}

const char* CWinFS::GetFullPath(const char* path, std::string* out)
{
	NativePath native;
	if (const char* error = ToNative(path, native))
		return error;
	if (!platform::GetAbsolutePath(native.c_str(), out))
		return ErrorText(kFileSystemError, "GetFullPathNameW failed for %s");
	return nullptr;
}

const char* CWinFS::GetCreationTime(const char* path, uint32_t* time)
{
	return GetTime(path, time, true);
}

const char* CWinFS::GetModificationTime(const char* path, uint32_t* time)
{
	return GetTime(path, time, false);
}

const char* CWinFS::GetTime(const char* path, uint32_t* time, bool creation) const
{
	*time = 0;
	NativePath native;
	if (const char* error = ToNative(path, native))
		return error;
	platform::FileInfo info;
	if (FsError error = platform::GetFileInfo(native.c_str(), &info); error != FsError::None)
		return ErrorText(ErrorFromLastError(error),
						 creation ? "GetCreationTimestamp failed for %s" : "GetModificationTimestamp failed for %s");
	*time = uint32_t(uint64_t(creation ? info.m_creationTime : info.m_modificationTime)); // truncated to 32 bits
	return nullptr;
}

const char* CWinFS::SetModificationTime(const char* path, uint32_t time)
{
	NativePath native;
	if (const char* error = ToNative(path, native))
		return error;
	// The unsigned time is widened, so values from 0x80000000 up stay positive.
	return ErrorText(ErrorFromLastError(platform::SetModificationTime(native.c_str(), int64_t(time))),
					 "SetModificationTimestamp failed for %s");
}

void CWinFS::GetName(std::string* out) { *out = "WinFS: " + m_root; }

namespace {

// Carries the output vectors of Enumerate through the context pointer of the platform callback.
// The member order matters, as Enumerate fills it by position. Every vector except names may be
// null.
struct Listing {
	std::vector<std::string>* names;
	std::vector<uint32_t>* attributes;
	std::vector<uint64_t>* sizes;
	std::vector<uint32_t>* creationTimes;
	std::vector<uint32_t>* modificationTimes;
	const char* conversionError = nullptr; // of the last entry
};

void ListEntry(void* context, const char* name, const platform::FileInfo& info)
{
	auto& list = *static_cast<Listing*>(context);
	const bool converts = Utf16Units(reinterpret_cast<const unsigned char*>(name)) >= 0;
	list.conversionError = converts ? nullptr : kNoUnicodeTranslation;
	// A name that cannot be converted still gets an entry, so index i means the same file in all
	// the vectors.
	list.names->emplace_back(converts ? name : "unicode-utf8-error");
	if (list.attributes)
		list.attributes->push_back(Attributes(info));
	if (list.sizes)
		list.sizes->push_back(info.m_size);
	if (list.creationTimes)
		list.creationTimes->push_back(uint32_t(uint64_t(info.m_creationTime)));
	if (list.modificationTimes)
		list.modificationTimes->push_back(uint32_t(uint64_t(info.m_modificationTime)));
}

} // namespace

// Appends to the vectors without clearing them first. A null or empty folder lists the root
// itself. A conversion error is returned after the listing is finished, so the vectors are filled
// in that case too.
const char* CWinFS::Enumerate(std::vector<std::string>* names, const char* folder, std::vector<uint32_t>* attributes,
							  std::vector<uint64_t>* sizes, std::vector<uint32_t>* creationTimes,
							  std::vector<uint32_t>* modificationTimes)
{
	std::string path = folder ? folder : "";
	if (!path.empty() && !IsSeparator(path.back()))
		path += '/';
	NativePath native;
	if (const char* error = ToNative(path.c_str(), native))
		return error;
	Listing list{names, attributes, sizes, creationTimes, modificationTimes};
	FsError error = platform::ListFolder(native.c_str(), ListEntry, &list);
	if (error == FsError::FileNotFound)
		error = FsError::PathNotFound; // the folder is a path to search, not a file
	if (error != FsError::None)
		return ErrorText(ErrorFromLastError(error), "FindFirstFileW failed for %s");
	return list.conversionError;
}

// --- Block -----------------------------------------------------------------

CWinFS::Block::Block(platform::NativeFile* file, uint32_t flags, const char* path) : m_file(file), m_flags(flags)
{
	const size_t n = std::min(strlen(path), sizeof m_path - 1);
	memcpy(m_path, path, n);
	m_path[n] = 0;
}

CWinFS::Block::~Block() { platform::CloseFile(m_file); }

// The lock-free path of read-only blocks; the range is checked.
const char* CWinFS::Block::ReadUnlocked(uint64_t pos, void* dst, uint64_t n)
{
	uint64_t reads = 0;
	for (uint64_t done = 0; done < n; ++reads) {
		const uint64_t chunk = std::min(n - done, kReadChunk);
		size_t got;
		if (FsError error = platform::ReadFileAt(m_file, pos + done, static_cast<char*>(dst) + done, chunk, &got);
			error != FsError::None)
			return ErrorText(ErrorFromLastError(error), "ReadFile failed on %s");
		if (got < chunk) // the file was cut meanwhile
			return ErrorText(kFileSystemError, "trying to read %d bytes from %s, readed %d bytes");
		done += chunk;
	}
	WinFSBytesRead.fetch_add(n, std::memory_order_relaxed);
	WinFSReads.fetch_add(reads, std::memory_order_relaxed);
	return nullptr;
}

// The mutex is held across all chunks, so a large transfer is not interleaved with another one or
// with SetSize on the same block. Reads and writes share the loop, but only reads are counted.
const char* CWinFS::Block::Transfer(uint64_t pos, void* data, uint64_t n, bool write)
{
	std::lock_guard<std::mutex> guard(m_lock);
	uint64_t calls = 0;
	for (uint64_t done = 0; done < n; ++calls) {
		const uint64_t chunk = std::min(n - done, kTransferChunk);
		char* at = static_cast<char*>(data) + done;
		size_t moved;
		FsError error = write ? platform::WriteFileAt(m_file, pos + done, at, chunk, &moved)
							  : platform::ReadFileAt(m_file, pos + done, at, chunk, &moved);
		if (error != FsError::None)
			return ErrorText(ErrorFromLastError(error), write ? "WriteFile failed on %s" : "ReadFile failed on %s");
		if (moved < chunk)
			return ErrorText(kFileSystemError, "trying to read %d bytes from %s, read %d bytes");
		done += chunk;
	}
	if (!write) {
		WinFSBytesRead.fetch_add(n, std::memory_order_relaxed);
		WinFSReads.fetch_add(calls, std::memory_order_relaxed);
	}
	return nullptr;
}

const char* CWinFS::Block::CheckRange(uint64_t pos, uint64_t n)
{
	// Once both tests pass, pos + n is at most INT64_MAX, so the sums below cannot wrap.
	if (pos > uint64_t(INT64_MAX) || n > uint64_t(INT64_MAX) - pos)
		return ErrorText(kFileSystemError, "Bounding check error on %s");
	// Any flag besides ofRead, even ofRead with ofShareWrite, leaves this shortcut and has the
	// size queried on each call.
	const bool readOnly = (m_flags & ~uint32_t(ofRead)) == 0;
	// A range inside the remembered size needs no system call. One beyond it falls through to a
	// fresh query, so growth is noticed. If the file has shrunk since, the short-read test in
	// ReadUnlocked catches it. Relaxed order is enough, because no other data depends on this
	// value.
	if (readOnly && pos + n <= m_knownSize.load(std::memory_order_relaxed))
		return nullptr;
	uint64_t size;
	if (platform::GetFileSize(m_file, &size) != FsError::None)
		return ErrorText(kFileSystemError, "GetFileSize failed on %s");
	if (readOnly)
		m_knownSize.store(size, std::memory_order_relaxed);
	return pos + n > size ? ErrorText(kFileSystemError, "Bounding check error on %s") : nullptr;
}

// The range is checked before a byte moves: a read past the end leaves the
// buffer and the read counters as they were.
const char* CWinFS::Block::Read(uint64_t pos, void* dst, uint64_t n)
{
	if (const char* error = CheckRange(pos, n))
		return error;
	// Tested after the range, so an empty read at the end of the file succeeds but one beyond the
	// end fails.
	if (n == 0)
		return nullptr;
	if ((m_flags & ~uint32_t(ofRead)) == 0)
		return ReadUnlocked(pos, dst, n);
	return Transfer(pos, dst, n, false);
}

const char* CWinFS::Block::Write(uint64_t pos, const void* src, uint64_t n)
{
	uint64_t size;
	if (platform::GetFileSize(m_file, &size) != FsError::None)
		return ErrorText(kFileSystemError, "GetFileSize failed on %s");
	// Testing pos first keeps size - pos from wrapping. With size 100, writing 10 bytes at 90
	// passes and at 91 fails, so a write cannot extend the file.
	if (pos > size || size - pos < n)
		return ErrorText(kFileSystemError, "Bounding check error on %s");
	if (!(m_flags & ofWrite))
		return ErrorText(kWriteProtect, "%s is write protected");
	// Transfer takes one non-const pointer for both directions, hence the cast; with write set,
	// the data is handed to WriteFileAt.
	return Transfer(pos, const_cast<void*>(src), n, true);
}

// A failed query gives 0, which a caller cannot tell from an empty file.
uint64_t CWinFS::Block::GetSize()
{
	uint64_t size;
	return platform::GetFileSize(m_file, &size) == FsError::None ? size : 0;
}

// m_knownSize needs no update here: blocks that use it have no ofWrite and are turned away by the
// first test.
const char* CWinFS::Block::SetSize(uint64_t n)
{
	if (!(m_flags & ofWrite))
		return ErrorText(kWriteProtect, "%s is write protected");
	std::lock_guard<std::mutex> guard(m_lock);
	return ErrorText(ErrorFromLastError(platform::SetFileSize(m_file, n)), "SetEndOfFile failed on %s");
}

const char* CWinFS::Block::Flush(bool hard)
{
	// Write keeps no buffer of its own, so a soft flush has nothing to do. A hard one waits for
	// the mutex, and so for a running transfer, before it syncs.
	if (!(m_flags & ofWrite) || !hard)
		return nullptr;
	std::lock_guard<std::mutex> guard(m_lock);
	return ErrorText(ErrorFromLastError(platform::SyncFile(m_file)), "Flush failed on %s");
}

} // namespace FS
