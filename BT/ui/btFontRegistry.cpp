/*
 * Turns font files into records in a face table, and description texts into small ids for face
 * objects. RunFontStartup, hung on a frame hook by a static object, sizes the face table, loads
 * the files, sizes the id table and creates the system font's id last. One mutex covers creating
 * and loading. Lookups by id or slot take no lock: they rely on each count being stored after the
 * entry it covers, and on the arrays staying in place once they hold something.
 */
#include "BT/ui/btFontRegistry.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "BT/frame/btFrameFeatures.h"
#include "BT/ui/btFontFace.h"
#include "BT/ui/btFontFile.h"
#include "MOR/core/crDebug.h"
#include "MOR/core/crUtf8.h"
#include "MOR/core/crWildcard.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsPath.h"

namespace BT {

// Read when the tables are sized and again by GetFontID, so a lower value stops new texts at once,
// while a higher one cannot grow a table already in use.
VEX::LuaInt FontMaxIds("config.FontMaxIds", 1000);
VEX::LuaStr SystemFont("const.SystemFont", "droid, 12");

namespace {

// Tables are sized once from config.FontMaxIds; a value past this would only
// ask for memory nobody uses.
constexpr int64_t kFontTableLimit = 1 << 16;
// Every font of a file is checked in full before it is used: a collection
// of more fonts than any made would only keep the thread busy.
constexpr int32_t kMaxFontsPerFile = 128;

struct DescriptionHash {
	size_t operator()(const std::string& text) const { return HashFontDescription(text.c_str()); }
};

// The slot, face and text tables are plain arrays rather than vectors, because readers index them
// without the lock and growth would move them.
struct FontRegistry {
	std::mutex m_lock; // creating ids, loading files

	// The face table: slots of records; records and files are never freed.
	std::vector<std::unique_ptr<uint8_t[]>> m_files;
	// Owns the records; m_slots only points at them. Each sits in its own allocation, so its
	// address holds while this vector grows.
	std::vector<std::unique_ptr<TFontFaceRecord>> m_records;
	std::unique_ptr<std::atomic<const TFontFaceRecord*>[]> m_slots;
	int32_t m_slotCapacity = 0;
	std::atomic<int32_t> m_slotCount{0};

	// Ids: the face objects and description texts, published by m_idCount.
	std::unique_ptr<std::unique_ptr<IFontFace>[]> m_faces;
	std::unique_ptr<std::string[]> m_texts;
	int32_t m_idCapacity = 0;
	std::atomic<int32_t> m_idCount{0};
	std::unordered_map<std::string, int32_t, DescriptionHash> m_ids;
	std::atomic<int32_t> m_systemFont{-1};
};

FontRegistry& Fonts()
{
	static FontRegistry* registry = new FontRegistry(); // outlives every task that reads a face
	return *registry;
}

// Clamps before narrowing: -5 gives 0 and 100000 gives 65536.
int32_t TableCapacity() { return int32_t(std::clamp<int64_t>(FontMaxIds.m_value, 0, kFontTableLimit)); }

std::string Lowercase(std::string text)
{
	// The cast matters: tolower is undefined for negative values other than EOF, which bytes above
	// 127 become where char is signed.
	for (char& c : text)
		c = char(std::tolower(static_cast<unsigned char>(c)));
	return text;
}

void ReserveFaceSlots(FontRegistry& r)
{
	const int32_t capacity = TableCapacity();
	// Faces refer to their slots: only an empty table may be moved.
	if (r.m_slotCount.load() == 0 && r.m_slotCapacity < capacity) {
		r.m_slots.reset(new std::atomic<const TFontFaceRecord*>[size_t(capacity)]);
		r.m_slotCapacity = capacity;
	}
}

void ReserveIds(FontRegistry& r)
{
	const int32_t capacity = TableCapacity();
	if (r.m_idCount.load() == 0 && r.m_idCapacity < capacity) {
		r.m_faces.reset(new std::unique_ptr<IFontFace>[size_t(capacity)]);
		r.m_texts.reset(new std::string[size_t(capacity)]);
		r.m_idCapacity = capacity;
	}
}

// Needs the lock and a free slot. The record goes in before the count rises, so a reader that sees
// the new count finds the slot filled.
void AppendSlot(FontRegistry& r, const TFontFaceRecord* record)
{
	const int32_t slot = r.m_slotCount.load();
	r.m_slots[size_t(slot)].store(record);
	r.m_slotCount.store(slot + 1);
}

// Under the lock.
int32_t CreateFontLocked(FontRegistry& r, const char* description)
{
	TFontDescr parsed;
	if (!description || !ParseFontDescription(description, parsed))
		return -1;
	// The id is taken from the count but claimed only at the end; if Init fails nothing is
	// published, and the next font gets the same number.
	const int32_t id = r.m_idCount.load();
	if (id >= r.m_idCapacity)
		return -1;
	auto face = std::make_unique<CStbFontFace>();
	if (!face->Init(parsed))
		return -1;
	r.m_faces[size_t(id)] = std::move(face);
	r.m_texts[size_t(id)] = description;
	// A text created twice has two ids, and the map keeps the later. If "droid, 12" was 3 and
	// CreateFont makes 7, GetFontID then answers 7, while 3 still works.
	r.m_ids.insert_or_assign(description, id);
	// Must come last: GetFontFace and GetFontDescription read the arrays without the lock as soon
	// as the count allows it.
	r.m_idCount.store(id + 1);
	return id;
}

// A record for the font at offset of a file; null (and the reason logged)
// when it cannot be used.
std::unique_ptr<TFontFaceRecord> OpenFontRecord(const char* path, uint8_t* data, int32_t size, int32_t offset)
{
	if (const char* error = CheckFontFile(data, size_t(size), uint32_t(offset))) {
		MOR::LogDebug.PrintError("Font %s (at %d): %s", path, offset, error);
		return nullptr;
	}
	auto record = std::make_unique<TFontFaceRecord>();
	// The font info keeps pointing into data, so the file's bytes must live as long as the record.
	if (!stbtt_InitFont(&record->m_info, data, offset))
		return nullptr;
	if (const TFontTable cff = FindFontTable(data, uint32_t(offset), "CFF "); cff && !record->m_info.glyf)
		BoundCFFBuffers(record->m_info, cff.m_length);
	record->m_hmtxLength = FindFontTable(data, uint32_t(offset), "hmtx").m_length;
	// Points into the record itself, so a record may be handed on by its pointer but not copied or
	// moved by value.
	record->m_info.userdata = &record->m_name;
	return record;
}

} // namespace

// Multiplies by 33 and mixes in each byte, modulo 2^32: "a" gives 5381 * 33 = 177573, then 177604
// after the xor. The signed cast makes bytes above 127 extend the same way on every platform.
uint32_t HashFontDescription(const char* text)
{
	uint32_t h = 5381;
	for (const char* p = text; *p; ++p)
		h = (h * 33) ^ uint32_t(int32_t(static_cast<signed char>(*p)));
	return h;
}

// Splits at the first two commas: "Droid Sans, 14, Bold noaa" gives the name "Droid Sans", size
// 14, bold set and antialiasing off. Without any comma it fails; without digits the size is 0. The
// name keeps its case and spaces.
bool ParseFontDescription(const char* text, TFontDescr& out)
{
	const char* comma = strchr(text, ',');
	if (!comma)
		return false;
	out.m_name.assign(text, comma);
	const char* second = strchr(comma + 1, ',');
	const char* p = comma + 1;
	while (p != second && *p && std::isspace(static_cast<unsigned char>(*p)))
		++p;
	int64_t size = 0;
	// Clamping at each digit keeps the product within 64 bits however long the number is:
	// 99999999999 ends as 2147483647.
	for (; p != second && *p >= '0' && *p <= '9'; ++p)
		size = std::min<int64_t>(size * 10 + (*p - '0'), INT32_MAX);
	out.m_size = int32_t(size);
	out.m_antialiased = 1;
	if (second) {
		// Flags are found as substrings of the lowercased rest, so their order and separators do
		// not matter.
		const std::string flags = Lowercase(second + 1);
		const auto has = [&](const char* word) { return flags.find(word) != std::string::npos ? 1 : 0; };
		out.m_bold = has("bold");
		out.m_italic = has("italic");
		out.m_underline = has("underline");
		out.m_strikeout = has("strikeout");
		if (has("noaa")) {
			out.m_antialiased = 0;
			out.m_noaa = 1;
		}
		out.m_mono = has("mono");
	}
	return true;
}

// Gives one id per exact text: "droid,12" and "droid, 12" are two fonts. A text that fails to
// parse is not remembered and is tried again on the next call.
int32_t GetFontID(const char* description)
{
	if (!description || !*description)
		return -1;
	FontRegistry& r = Fonts();
	std::lock_guard guard(r.m_lock);
	if (const auto it = r.m_ids.find(description); it != r.m_ids.end())
		return it->second;
	// With no room left the system font stands in. Before startup the capacity is 0 and the system
	// font is -1, so the answer is -1.
	if (int64_t(r.m_ids.size()) >= FontMaxIds.m_value || r.m_idCount.load() >= r.m_idCapacity)
		return r.m_systemFont.load();
	return CreateFontLocked(r, description);
}

// Makes a new id even for a known text, and gives -1 when the table is full instead of falling
// back to the system font.
int32_t CreateFont(const char* description)
{
	FontRegistry& r = Fonts();
	std::lock_guard guard(r.m_lock);
	return CreateFontLocked(r, description);
}

IFontFace* GetFontFace(int32_t id)
{
	FontRegistry& r = Fonts();
	// Pairs with the store that ends CreateFontLocked: an id below the count has its face in
	// place.
	if (id < 0 || id >= r.m_idCount.load(std::memory_order_acquire))
		return nullptr;
	return r.m_faces[size_t(id)].get();
}

bool GetFontDescription(int32_t id, std::string& out)
{
	FontRegistry& r = Fonts();
	if (id < 0 || id >= r.m_idCount.load(std::memory_order_acquire))
		return false;
	out = r.m_texts[size_t(id)];
	return true;
}

int32_t GetSystemFontID() { return Fonts().m_systemFont.load(); }

int32_t GetFontFaceCount() { return Fonts().m_slotCount.load(std::memory_order_acquire); }

const TFontFaceRecord* GetFontFaceRecord(int32_t slot)
{
	FontRegistry& r = Fonts();
	if (slot < 0 || slot >= r.m_slotCount.load(std::memory_order_acquire))
		return nullptr;
	// The slot is atomic in its own right because loading may exchange the record in slot 0 while
	// others read it.
	return r.m_slots[size_t(slot)].load(std::memory_order_acquire);
}

void FindFontFiles(std::vector<std::string>& files)
{
	files.clear();
	// The order decides which face wins, as a later face of the same name is dropped: folder
	// first, then .ttf before .otf, then path. A folder that cannot be listed is passed over.
	for (const char* folder : {"Fonts/", "CommonAssets/Fonts/", "CurrentLanguage/Fonts/"}) {
		std::vector<std::string> entries;
		if (FS::ListFolder(&entries, folder))
			continue;
		// Folders list in the order their file systems give; faces are picked
		// by their place in the table, so the order must not depend on that.
		std::sort(entries.begin(), entries.end());
		for (const char* mask : {"*.ttf", "*.otf"})
			for (const std::string& entry : entries) {
				const size_t slash = entry.rfind('/');
				if (MOR::MatchWildcard(mask, entry.c_str() + (slash == std::string::npos ? 0 : slash + 1)))
					files.push_back(entry);
			}
	}
}

namespace {
// Advances whenever a face may measure differently: faces loaded, or all let go.
std::atomic<uint32_t> s_fontGeneration{0};
} // namespace

// Takes the list and leaves it empty; true means the face table grew. A font that cannot be used
// is skipped and the rest go on. The lock is held throughout, file reading included.
bool LoadFontFiles(std::vector<std::string>& files)
{
	if (files.empty())
		return false;
	FontRegistry& r = Fonts();
	std::lock_guard guard(r.m_lock);
	const int32_t before = r.m_slotCount.load();
	for (const std::string& path : files) {
		std::unique_ptr<uint8_t[]> data;
		const char* error = nullptr;
		const int32_t size = LoadFileData(path.c_str(), data, &error);
		if (size == 0) {
			MOR::LogDebug.PrintError("Font %s (at 0): %s", path.c_str(), error);
			continue;
		}
		bool used = false;
		std::vector<int32_t> offsets; // of the fonts taken so far: a repeated entry is skipped unread
		for (int32_t index = 0;; ++index) {
			const int32_t offset = GetFontOffset(data.get(), size_t(size), index);
			if (offset < 0) {
				if (index == 0)
					MOR::LogDebug.PrintError("Font %s (at 0): %s", path.c_str(), kFontNotAFont);
				break;
			}
			// Tested after the end of the file is ruled out, so a file of exactly 128 fonts logs
			// nothing. Repeated entries count towards the limit as well.
			if (index == kMaxFontsPerFile) {
				MOR::LogDebug.PrintError("Font %s: only its first %d fonts are read", path.c_str(), kMaxFontsPerFile);
				break;
			}
			if (std::find(offsets.begin(), offsets.end(), offset) != offsets.end())
				continue;
			offsets.push_back(offset);
			std::unique_ptr<TFontFaceRecord> record = OpenFontRecord(path.c_str(), data.get(), size, offset);
			if (!record)
				continue;
			const std::string fullName = GetFontFullName(record->m_info);
			if (fullName.empty())
				continue;
			TFontFaceName& name = record->m_name;
			name.m_fullName = Lowercase(fullName);
			const int32_t count = r.m_slotCount.load();
			bool known = false;
			// Names are compared in lowercase, so the first face loaded under a name keeps it.
			for (int32_t slot = 0; slot < count && !known; ++slot)
				known = r.m_slots[size_t(slot)].load()->m_name.m_fullName == name.m_fullName;
			if (known)
				continue;
			if (count >= r.m_slotCapacity) {
				MOR::LogDebug.PrintError("Font %s: the face table is full (%d faces)", path.c_str(), count);
				continue;
			}
			const size_t first = name.m_fullName.find_first_not_of("- ");
			// For "- droid sans" first is 2 and the next separator is at 7, which gives "droid".
			// With no later separator the length is huge and substr takes the rest.
			if (first != std::string::npos)
				name.m_firstWord = name.m_fullName.substr(first, name.m_fullName.find_first_of("- ", first) - first);
			const TFontTable head = FindFontTable(data.get(), uint32_t(offset), "head");
			// The low byte of the style field at 44, cut to three bits. CheckFontFile has made
			// sure that the table reaches this far.
			name.m_style = data[head.m_offset + 45] & 7;
			const TFontFaceRecord* added = record.get();
			// Moving the pointer leaves the record where it is, so name and added stay valid
			// below.
			r.m_records.push_back(std::move(record));
			// A regular Droid Sans takes the first slot, which faces fall
			// back to; the face it displaces moves to the end.
			if (name.m_fullName == "droid sans" && !(name.m_style & kFontStyleBold) && count > 0) {
				// Appends before replacing, so the displaced face is in two slots for a moment
				// rather than in none. The capacity test above leaves room for it.
				AppendSlot(r, r.m_slots[0].load());
				r.m_slots[0].store(added);
			} else {
				AppendSlot(r, added);
			}
			used = true;
		}
		// Kept only if some record points into it; otherwise the bytes are freed here.
		if (used)
			r.m_files.push_back(std::move(data));
	}
	files.clear();
	const bool changed = r.m_slotCount.load() != before;
	if (changed)
		s_fontGeneration.fetch_add(1);
	return changed;
}

// Returns the first record with name id 4 in platform 1, language 0 or platform 3, language 1033,
// and an empty string when there is none or its text runs past the table.
std::string GetFontFullName(const stbtt_fontinfo& face)
{
	const TFontTable table = FindFontTable(face.data, uint32_t(face.fontstart), "name");
	if (!table || table.m_length < 6)
		return {};
	const uint8_t* name = face.data + table.m_offset;
	const auto u16 = [name](uint32_t at) { return uint32_t(name[at] << 8 | name[at + 1]); };
	const uint32_t count = u16(2), storage = u16(4);
	// The stored count is not relied on alone: the loop also stops where a 12-byte record would
	// pass the table's end.
	for (uint32_t i = 0; i < count && 6 + 12 * (uint64_t(i) + 1) <= table.m_length; ++i) {
		const uint32_t record = 6 + 12 * i;
		const uint32_t platform = u16(record), encoding = u16(record + 2), language = u16(record + 4);
		if (u16(record + 6) != 4 || !((platform == 1 && language == 0) || (platform == 3 && language == 1033)))
			continue;
		const uint32_t length = u16(record + 8), at = storage + u16(record + 10);
		if (uint64_t(at) + length > table.m_length)
			return {};
		if (platform == 3 && (encoding == 1 || encoding == 10)) {
			// Halving drops an odd last byte: a length of 9 gives 4 units.
			std::u16string units(length / 2, u'\0');
			for (size_t k = 0; k < units.size(); ++k)
				units[k] = char16_t(u16(at + 2 * uint32_t(k)));
			// A UTF-16 unit takes at most 3 bytes in UTF-8, and one more is left for the
			// terminator: 10 units get 31 bytes. The spare room is cut off afterwards.
			std::string text(units.size() * 3 + 1, '\0');
			if (MOR::Utf16ToUtf8(units.size(), units.data(), text.data(), text.data() + text.size()))
				return {};
			text.resize(strlen(text.c_str()));
			return text;
		}
		return std::string(reinterpret_cast<const char*>(name + at), length);
	}
	return {};
}

int32_t LoadFileData(const char* path, std::unique_ptr<uint8_t[]>& out, const char** error)
{
	out.reset();
	const char* ignored;
	// Bound to the caller's pointer or to a local, so each step can store its reason without
	// asking whether one is wanted.
	const char*& reason = error ? *error : ignored;
	MOR::RCPtr<MOR::IBlock> file;
	if ((reason = FS::OpenFile(file, path, FS::ofRead)))
		return 0;
	// Stands for the failures below that bring no text of their own: an empty or too large file,
	// or no memory. The Read call then overwrites it, with null on success.
	reason = kFontNotAFont;
	const uint64_t size = file->GetSize();
	if (size == 0 || size > uint64_t(INT32_MAX))
		return 0;
	std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[size_t(size)]);
	if (!data)
		return 0;
	if ((reason = file->Read(0, data.get(), size)))
		return 0;
	// Filled only after the whole file is read, so on failure out is empty and the result is 0,
	// which no loaded file can give.
	out = std::move(data);
	return int32_t(size);
}

void InitFonts()
{
	FontRegistry& r = Fonts();
	{
		// The inner scope releases the lock before LoadFontFiles takes it again; std::mutex is not
		// recursive.
		std::lock_guard guard(r.m_lock);
		ReserveFaceSlots(r);
	}
	std::vector<std::string> files;
	FindFontFiles(files);
	LoadFontFiles(files);
}

void RunFontStartup()
{
	InitFonts();
	FontRegistry& r = Fonts();
	std::lock_guard guard(r.m_lock);
	ReserveIds(r);
	// The lock is already held, so this calls the locked form; CreateFont would wait on itself. A
	// failure leaves the system font at -1.
	r.m_systemFont.store(CreateFontLocked(r, SystemFont.m_value.c_str()));
}

// Invalidates every face, record and id handed out before, so nothing may still be using them.
// Zero counts and capacities let the Reserve functions allocate afresh at the next startup.
void ReleaseFontsForTests()
{
	FontRegistry& r = Fonts();
	std::lock_guard guard(r.m_lock);
	r.m_ids.clear();
	r.m_idCount.store(0);
	r.m_faces.reset();
	r.m_texts.reset();
	r.m_idCapacity = 0;
	r.m_systemFont.store(-1);
	r.m_slotCount.store(0);
	r.m_slots.reset();
	r.m_slotCapacity = 0;
	// Records go before the files, as their font info points into the file bytes.
	r.m_records.clear();
	r.m_files.clear();
	s_fontGeneration.fetch_add(1);
}

uint32_t FontGeneration() { return s_fontGeneration.load(); }

namespace {

// The constructor runs during static initialisation and sets the hook, so the frame code can start
// the fonts without calling this code by name.
struct InstallFontStartup {
	InstallFontStartup() { g_FrameFeatures.m_initFonts = RunFontStartup; }
} s_installFontStartup;

} // namespace

} // namespace BT
