/*
 * Scans shader source for render-state and vertex-attribute statements such as "CULL = Back;" and
 * appends them to a ProgramDescription as number pairs and records. ScanRenderState is a small
 * state machine that looks keys and keyword values up in two process-wide word tables. The tables
 * are filled once, on first use; after that scans share a read lock, and AddRenderStateKeyword
 * takes the write lock. A render-state key's id is its position in the list in FillTables, and
 * ApplyPair in btPipelineState.cpp depends on those numbers.
 */
#include "BT/shaders/btRenderState.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <iterator>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "MOR/images/crDataFormat.h"

namespace BT {

namespace {

// Decides how the text after '=' is read: looked up as a keyword, parsed as a number, or stored in
// the string pool.
enum EValueKind : uint8_t { kValueKeyword = 0, kValueInteger = 1, kValueString = 2, kValueFloat = 3 };
enum EKeyKind : uint8_t { kKeyRenderState, kKeyVertexAttr, kKeyDeclaration };

struct KeyInfo {
	EKeyKind kind;
	EValueKind valueKind;
	uint32_t id; // state id or record kind
};

char Fold(char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; }

// A word table: open addressing over FNV-1a of the word, at most half full.
// The keyword table folds ASCII upper case to lower case in hashing and
// comparing; the key tables compare exact text.
template <class V, bool kFolded>
class WordTable {
public:
	// Probing ends because at least half of the slots are empty. The empty-table test comes first,
	// since Mask() needs a non-zero size. The result points into m_entries and can dangle after a
	// later Set, so callers hold the lock while they use it.
	const V* Find(const char* word, size_t n) const
	{
		if (m_slots.empty())
			return nullptr;
		for (size_t i = Hash(word, n) & Mask();; i = (i + 1) & Mask()) {
			const int32_t e = m_slots[i];
			if (e < 0)
				return nullptr;
			if (Same(m_entries[e].first, word, n))
				return &m_entries[e].second;
		}
	}

	// Setting a word again replaces its value and keeps the first spelling.
	void Set(std::string_view word, const V& value)
	{
		// Counts the new entry before it is added: 64 slots hold 32 words, and the 33rd doubles
		// them to 128. It also makes the first slots of an empty table.
		if ((m_entries.size() + 1) * 2 > m_slots.size())
			Grow();
		size_t i = Hash(word.data(), word.size()) & Mask();
		for (; m_slots[i] >= 0; i = (i + 1) & Mask())
			if (Same(m_entries[m_slots[i]].first, word.data(), word.size())) {
				m_entries[m_slots[i]].second = value;
				return;
			}
		m_slots[i] = int32_t(m_entries.size());
		m_entries.push_back({std::string(word), value});
	}

	bool Empty() const { return m_entries.empty(); }

private:
	// Works as a remainder because the slot count is a power of two, 64 doubled as needed.
	size_t Mask() const { return m_slots.size() - 1; }

	static uint64_t Hash(const char* word, size_t n)
	{
		uint64_t h = 0xCBF29CE484222325ull;
		for (size_t i = 0; i < n; ++i)
			h = (h ^ uint8_t(kFolded ? Fold(word[i]) : word[i])) * 0x100000001B3ull;
		// Mixes high bits into the low ones, which are all that the mask keeps.
		return h ^ (h >> 29);
	}

	static bool Same(const std::string& a, const char* b, size_t n)
	{
		// Comparing lengths first keeps the comparisons below within both texts.
		if (a.size() != n)
			return false;
		if (!kFolded)
			return memcmp(a.data(), b, n) == 0;
		for (size_t i = 0; i < n; ++i)
			if (Fold(a[i]) != Fold(b[i]))
				return false;
		return true;
	}

	void Grow()
	{
		m_slots.assign(m_slots.empty() ? 64 : m_slots.size() * 2, -1);
		for (size_t e = 0; e < m_entries.size(); ++e) {
			// Entries are already unique, so placing them again needs a free slot but no text
			// comparison.
			size_t i = Hash(m_entries[e].first.data(), m_entries[e].first.size()) & Mask();
			while (m_slots[i] >= 0)
				i = (i + 1) & Mask();
			m_slots[i] = int32_t(e);
		}
	}

	std::vector<std::pair<std::string, V>> m_entries;
	// Indices into m_entries, -1 for a free slot. Indices stay valid when the entry vector
	// reallocates.
	std::vector<int32_t> m_slots;
};

// One table for the render-state keys, the vertex-attribute keys and the
// declaration word: their names never collide, and a word is looked up once.
struct Tables {
	WordTable<KeyInfo, false> keys;
	WordTable<uint32_t, true> keywords;
	std::shared_mutex lock; // scans read; AddRenderStateKeyword writes
};

Tables& GetTables()
{
	static Tables tables;
	return tables;
}

void FillTables(Tables& t)
{
	// One run is one key, or eight keys, one for each render target.
	struct KeyRun {
		const char* name;
		EValueKind valueKind;
		uint32_t count; // 8: the name with the suffixes _RT0 to _RT7
	};
	static const KeyRun kRuns[] = {
		{"DEPTH", kValueKeyword, 1},
		{"DEPTH_FUNC", kValueKeyword, 1},
		{"DEPTH_WRITE", kValueKeyword, 1},
		{"DATA_FORMAT_DS", kValueKeyword, 1},
		{"STENCIL", kValueKeyword, 1},
		{"STENCIL_FUNC", kValueKeyword, 1},
		{"STENCIL_REF", kValueInteger, 1},
		{"STENCIL_READ_MASK", kValueInteger, 1},
		{"STENCIL_WRITE_MASK", kValueInteger, 1},
		{"STENCIL_PASS", kValueKeyword, 1},
		{"STENCIL_FAIL", kValueKeyword, 1},
		{"STENCIL_DFAIL", kValueKeyword, 1},
		{"STENCIL_FRONT_FUNC", kValueKeyword, 1},
		{"STENCIL_FRONT_REF", kValueInteger, 1},
		{"STENCIL_FRONT_READ_MASK", kValueInteger, 1},
		{"STENCIL_FRONT_WRITE_MASK", kValueInteger, 1},
		{"STENCIL_FRONT_PASS", kValueKeyword, 1},
		{"STENCIL_FRONT_FAIL", kValueKeyword, 1},
		{"STENCIL_FRONT_DFAIL", kValueKeyword, 1},
		{"STENCIL_BACK_FUNC", kValueKeyword, 1},
		{"STENCIL_BACK_REF", kValueInteger, 1},
		{"STENCIL_BACK_MASK", kValueInteger, 1},
		{"STENCIL_BACK_WRITE_MASK", kValueInteger, 1},
		{"STENCIL_BACK_PASS", kValueKeyword, 1},
		{"STENCIL_BACK_FAIL", kValueKeyword, 1},
		{"STENCIL_BACK_DFAIL", kValueKeyword, 1},
		{"BLEND", kValueKeyword, 1},
		{"BLEND_SRC", kValueKeyword, 1},
		{"BLEND_DST", kValueKeyword, 1},
		{"BLEND_FUNC", kValueKeyword, 1},
		{"BLEND_COLOR_SRC", kValueKeyword, 1},
		{"BLEND_COLOR_DST", kValueKeyword, 1},
		{"BLEND_COLOR_FUNC", kValueKeyword, 1},
		{"BLEND_ALPHA_SRC", kValueKeyword, 1},
		{"BLEND_ALPHA_DST", kValueKeyword, 1},
		{"BLEND_ALPHA_FUNC", kValueKeyword, 1},
		{"BLEND", kValueKeyword, 8},
		{"BLEND_SRC", kValueKeyword, 8},
		{"BLEND_DST", kValueKeyword, 8},
		{"BLEND_FUNC", kValueKeyword, 8},
		{"BLEND_COLOR_SRC", kValueKeyword, 8},
		{"BLEND_COLOR_DST", kValueKeyword, 8},
		{"BLEND_COLOR_FUNC", kValueKeyword, 8},
		{"BLEND_ALPHA_SRC", kValueKeyword, 8},
		{"BLEND_ALPHA_DST", kValueKeyword, 8},
		{"BLEND_ALPHA_FUNC", kValueKeyword, 8},
		{"CULL", kValueKeyword, 1},
		{"DEPTH_CLIP", kValueKeyword, 1},
		{"FRONT_FACE", kValueKeyword, 1},
		{"CONSERVATIVE_RASTER", kValueKeyword, 1},
		{"WRITE_MASK", kValueInteger, 1},
		{"WRITE_MASK", kValueInteger, 8},
		{"DATA_FORMAT", kValueKeyword, 8},
		{"POLYGON_MODE", kValueKeyword, 1},
		{"PRIMITIVE_TOPOLOGY", kValueKeyword, 1},
		{"DEPTH_BIAS_CLAMP", kValueFloat, 1},
		{"DEPTH_BIAS_SLOPE", kValueFloat, 1},
		{"DEPTH_BIAS_OFFSET", kValueFloat, 1},
		{"THREAD_GROUP_SIZE_X", kValueInteger, 1},
		{"THREAD_GROUP_SIZE_Y", kValueInteger, 1},
		{"THREAD_GROUP_SIZE_Z", kValueInteger, 1},
		{"ALPHA_TO_COVERAGE", kValueKeyword, 1},
		{"SLOTS_LAYOUT", kValueString, 1},
		{"SHADOW_BIAS_CLASS", kValueString, 1},
		{"WIREFRAME_CLASS", kValueString, 1},
	};
	// Ids are handed out in list order: the first 36 keys get 0 to 35, so BLEND_RT0 is 36 and
	// BLEND_SRC_RT0 is 44. Inserting or moving a line shifts each id after it and breaks
	// ApplyPair; a new key belongs at the end.
	uint32_t id = 0;
	for (const KeyRun& run : kRuns) {
		if (run.count == 1) {
			t.keys.Set(run.name, {kKeyRenderState, run.valueKind, id++});
			continue;
		}
		for (uint32_t rt = 0; rt < run.count; ++rt)
			t.keys.Set(std::string(run.name) + "_RT" + char('0' + rt), {kKeyRenderState, run.valueKind, id++});
	}

	struct Keyword {
		const char* name;
		uint32_t number;
	};
	static const Keyword kBooleans[] = {{"True", 1}, {"False", 0}};
	for (const Keyword& k : kBooleans)
		t.keywords.Set(k.name, k.number);

	static const std::pair<const char*, EValueKind> kAttrKeys[] = {
		{"TYPE", kValueKeyword},  {"STREAM", kValueInteger},
		{"OFFSET", kValueKeyword}, {"STEP_RATE", kValueInteger},
		{"ATTR_NAME", kValueString}, {"FOLD_WITH_PREVIOUS", kValueInteger},
		{"DO_NOT_EMIT_IA", kValueInteger},
	};
	// The index is stored as the record kind, so the list must follow EVertexAttrRecord: TYPE is
	// 0, ATTR_NAME is 4.
	for (uint32_t kind = 0; kind < std::size(kAttrKeys); ++kind)
		t.keys.Set(kAttrKeys[kind].first, {kKeyVertexAttr, kAttrKeys[kind].second, kind});
	t.keys.Set("__DEF_VATTR", {kKeyDeclaration, kValueString, 0});

	// A format's name stands for its format number. The fixed keywords are set afterwards and
	// would win over a format of the same name.
	for (uint32_t f = 0; f < MOR::kDataFormatCount; ++f)
		t.keywords.Set(MOR::GetDataFormatInfo(f).m_name, f);

	// All keywords share one table, whichever key they are meant for, so a word used in two groups
	// needs the same number in both. A repeated name with another number would silently replace
	// the first, regardless of case.
	static const Keyword kKeywords[] = {
		// comparison (1, never, has no keyword)
		{"Always", 0}, {"Equal", 2}, {"NotEqual", 3}, {"Less", 4}, {"LessOrEqual", 5}, {"Greater", 6},
		{"GreaterOrEqual", 7},
		// blend factor
		{"One", 0}, {"Zero", 1}, {"SrcColor", 2}, {"InvSrcColor", 3}, {"DstColor", 4}, {"InvDstColor", 5},
		{"SrcAlpha", 6}, {"InvSrcAlpha", 7}, {"DstAlpha", 8}, {"InvDstAlpha", 9}, {"ConstColor", 10},
		{"InvConstColor", 11}, {"ConstAlpha", 12}, {"InvConstAlpha", 13}, {"SrcAlphaSat", 14},
		// stencil op ("Zero" again, with the same number)
		{"Keep", 0}, {"Zero", 1}, {"Replace", 2}, {"Invert", 3}, {"Incr", 4}, {"Decr", 5}, {"IncrSat", 6},
		{"DecrSat", 7},
		// cull mode, winding, fill mode
		{"None", 0}, {"Back", 1}, {"Front", 2}, {"CW", 0}, {"CCW", 1}, {"Fill", 0}, {"Line", 1},
		// blend op
		{"Add", 0}, {"Subtract", 1}, {"RevSubtract", 2}, {"Min", 3}, {"Max", 4},
		// texture address, filter
		{"Clamp", 0}, {"Repeat", 1}, {"Mirror", 2}, {"MirrorOnce", 3},
		{"Nearest", 0}, {"Bilinear", 1}, {"Trilinear", 2}, {"Anisotropic", 3},
		// topology
		{"TriangleList", 0}, {"TriangleStrip", 1}, {"LineList", 2}, {"LineStrip", 3}, {"PointList", 4},
		{"TriangleListAdjacency", 5}, {"TriangleStripAdjacency", 6}, {"LineListAdjacency", 7},
		{"LineStripAdjacency", 8},
	};
	for (const Keyword& k : kKeywords)
		t.keywords.Set(k.name, k.number);
}

// Words start with a character from 'A' to 'z' (the letters and "[\]^_`")
// and go on with those, digits and '-'.
bool IsWordStart(char c) { return c >= 'A' && c <= 'z'; }
// Digits and '-' may continue a word but not start a key, so a keyword value can begin with a
// digit while a statement cannot.
bool IsWordChar(char c) { return IsWordStart(c) || (c >= '0' && c <= '9') || c == '-'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char* SkipSpace(const char* p)
{
	while (IsSpace(*p))
		++p;
	return p;
}

const char* SkipWord(const char* p)
{
	while (IsWordChar(*p))
		++p;
	return p;
}

int HexDigit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	c = Fold(c);
	return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The prefix is matched in lower case; the digits after it may be in either case.
bool IsHex(const char* token, const char* end) { return end - token >= 2 && token[0] == '0' && token[1] == 'x'; }

// The hexadecimal digits after "0x" up to the first other character. Values
// wrap at 32 bits.
uint32_t ReadHex(const char* token, const char* end)
{
	uint32_t value = 0;
	for (const char* p = token + 2; p < end && HexDigit(*p) >= 0; ++p)
		value = value * 16 + uint32_t(HexDigit(*p));
	return value;
}

// Number tokens run to the next whitespace or ';'; the number stops at the
// first character that is not a digit.
uint32_t ReadInteger(const char* token, const char* end)
{
	// Without any digit the result is 0, and decimal values wrap at 32 bits as hexadecimal ones
	// do.
	if (IsHex(token, end))
		return ReadHex(token, end);
	uint32_t value = 0;
	for (const char* p = token; p < end && *p >= '0' && *p <= '9'; ++p)
		value = value * 10 + uint32_t(*p - '0');
	return value;
}

// Returns the bits of a float. A hexadecimal token gives those bits directly, so 0x3F800000 is
// 1.0. The sign is put on by flipping the top bit: -0.5 turns 0x3F000000 into 0xBF000000.
uint32_t ReadFloat(const char* token, const char* end, bool negative)
{
	uint32_t bits = 0;
	if (IsHex(token, end)) {
		bits = ReadHex(token, end);
	} else {
		double number = 0; // unchanged when the token holds no number
		std::from_chars(token, end, number);
		bits = std::bit_cast<uint32_t>(float(number));
	}
	return negative ? bits ^ 0x80000000u : bits;
}

} // namespace

void InitRenderStateKeywords()
{
	static std::once_flag once;
	// Callers that arrive during the first fill wait for it to end, so the fill itself needs no
	// lock.
	std::call_once(once, [] { FillTables(GetTables()); });
}

void AddRenderStateKeyword(const char* keyword, uint32_t number)
{
	InitRenderStateKeywords();
	Tables& t = GetTables();
	// Waits for running scans to finish, because adding a word can move the entries they are
	// reading.
	std::unique_lock lock(t.lock);
	t.keywords.Set(keyword, number);
}

// Fails just for a keyword value that is not in the table; what was appended before that stays in
// the description. Null text, and text that ends in the middle of a statement, count as success.
bool ScanRenderState(const char* text, ProgramDescription& desc)
{
	if (!text)
		return true;
	InitRenderStateKeywords();
	Tables& t = GetTables();
	std::shared_lock lock(t.lock);

	enum { kStatementStart, kAfterKey, kValue, kAfterValue } state = kStatementStart;
	const KeyInfo* key = nullptr;
	// Counts the attribute declarations met so far; attribute values seen before the first one are
	// recorded with -1.
	int32_t attrIndex = -1;
	// Every step reads at most up to the terminating zero: each loop below
	// stops at it because it is neither whitespace nor a word character.
	const char* p = text;
	while (*p) {
		const char c = *p;
		// Comments are recognised between tokens in each state, so one may stand between a key and
		// its '='. A comment that is never closed ends the scan.
		if (c == '/') {
			if (p[1] == '/') {
				p = strchr(p + 2, '\n');
				if (!p)
					return true;
			} else if (p[1] == '*') {
				p = strstr(p + 2, "*/");
				if (!p)
					return true;
				// Steps from '*' to '/', so that the shared step below leaves the comment. For a
				// line comment that same step passes the newline.
				++p;
			}
			++p;
			continue;
		}

		switch (state) {
		case kStatementStart: {
			if (!IsWordStart(c)) {
				++p;
				continue;
			}
			const char* word = p;
			p = SkipWord(p);
			const size_t length = size_t(p - word);
			p = SkipSpace(p);
			// The shortest keys, such as CULL and TYPE, have four letters, so shorter words skip
			// the lookup.
			if (length < 4)
				continue;
			const KeyInfo* found = t.keys.Find(word, length);
			// Ordinary shader code lands here: an unknown word is dropped and the scan goes on
			// after it.
			if (!found)
				continue;
			if (found->kind != kKeyDeclaration) {
				key = found;
				state = kAfterKey;
				continue;
			}
			// The declared name is the first word after the parenthesis. It becomes a name record
			// with a new index, which the attribute values that follow share; the closing
			// parenthesis is skipped as ordinary text.
			const char* open = strchr(p, '(');
			if (!open)
				return true;
			const char* name = SkipSpace(open + 1);
			p = SkipWord(name);
			const uint32_t offset = desc.strings.Add({name, size_t(p - name)});
			p = SkipSpace(p);
			desc.vertexAttrRecords.push_back({kAttrName, offset, ++attrIndex});
			continue;
		}

		case kAfterKey:
			if (IsSpace(c))
				++p;
			else if (c == '=')
				++p, state = kValue;
			else
				state = kStatementStart; // scanned again as a statement start
			continue;

		case kValue: {
			if (IsSpace(c)) {
				++p;
				continue;
			}
			// Nothing is consumed, so the character is looked at again as a statement start. This
			// is how a comparison such as "CULL == x" falls out: the second '=' cannot begin a
			// value.
			if (c != '-' && !IsWordChar(c)) {
				state = kStatementStart;
				continue;
			}
			uint32_t value = 0;
			// For a string value the pair carries the pool offset, not the text.
			if (key->valueKind == kValueKeyword || key->valueKind == kValueString) {
				const char* word = p;
				p = SkipWord(p);
				const size_t length = size_t(p - word);
				p = SkipSpace(p);
				if (key->valueKind == kValueString) {
					value = desc.strings.Add({word, length});
				} else {
					const uint32_t* number = t.keywords.Find(word, length);
					if (!number)
						return false;
					value = *number;
				}
			} else {
				const bool negative = c == '-';
				// Whitespace may stand between the sign and the number. A negative integer is
				// stored wrapped, so -1 becomes 0xFFFFFFFF.
				if (negative)
					p = SkipSpace(p + 1);
				const char* token = p;
				// Stopping at ';' as well as at whitespace lets "STENCIL_REF = 5;" read as 5 and
				// leaves the ';' for the next state.
				while (*p && !IsSpace(*p) && *p != ';')
					++p;
				const char* end = p;
				p = SkipSpace(p);
				if (key->valueKind == kValueFloat)
					value = ReadFloat(token, end, negative);
				else
					value = negative ? 0u - ReadInteger(token, end) : ReadInteger(token, end);
			}
			if (key->kind == kKeyRenderState)
				desc.renderStatePairs.push_back({key->id, value});
			else
				desc.vertexAttrRecords.push_back({key->id, value, attrIndex});
			state = kAfterValue;
			continue;
		}

		case kAfterValue:
			if (IsSpace(c))
				++p;
			else {
				// The ';' is optional: without it the next word simply starts a new statement.
				if (c == ';')
					++p;
				state = kStatementStart;
			}
			continue;
		}
	}
	return true;
}

} // namespace BT
