// The shared library's text functions: conversions between UTF-16 units,
// escapes and UTF-8; script-code literals; Base64, hexadecimal and URL
// encodings; random bytes and identifiers; locale-aware and case-insensitive
// comparison; and the small helpers which, createtable and IsCFunction.
//
// Bad arguments are reported ("%s: %s" with the function's name), never
// raised, and answered with the fallback each function names.
#include "MOR/net/crBase64.h"
#include "MOR/streams/crBlob.h"
#include "MOR/core/crUtf8.h"
#include "MOR/core/crWildcard.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/serial/luaPStr.h"
#include "VEX/script/luaSharedLib.h"
#include "VEX/script/luaString.h"
#include "VEX/script/luaState.h"
#include "platform/crypto.h"

#include <climits>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <locale.h>
#include <string>
#include <wchar.h>

namespace VEX {

// Gives scripts their text tools by reading a value from the Lua stack, transforming its bytes and
// pushing a new string. Several bindings are thin wrappers over shared helpers: PushBase64 and
// PushBase64Decoded for the Base64 family, HexValue for hexadecimal and percent decoding,
// RandomBytes for the random functions and CollationLocale for locale comparison. Some arguments
// are read with their full length and others, through ReadText, only up to the first zero byte,
// which decides whether binary data survives. The two Register functions at the end put the
// bindings into the global table.
static void Report(lua_State* L, const char* name, const char* message) { LuaReportArgError(L, name, message, 1); }

// A text argument (a string, a number or a pstr's bytes) up to its first
// zero byte; false when the value is none of these.
static bool ReadText(lua_State* L, int index, const char*& text, size_t& length)
{
	LuaText value;
	if (LuaReadArg(L, index, value))
		return false;
	text = value.text;
	// The length ends at the first zero byte, so "a\0b" counts as 1. Callers that need the bytes
	// after a zero read a LuaText themselves.
	length = strnlen(value.text, value.length);
	return true;
}

// --- UTF-16 units, escapes and literals ------------------------------------------

static int l_WcharToUtf8(lua_State* L)
{
	LuaArgsStatus status;
	int32_t code = 0;
	LuaCheckArgs(status, L, code);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_WcharToUtf8", status);
		lua_pushliteral(L, "");
		return 1;
	}
	// Only the low 16 bits are used, as a single UTF-16 unit: 0x20AC gives the three bytes E2 82
	// AC, while 0x1F600 is cut to 0xF600.
	const char16_t units[2] = {char16_t(code & 0xFFFF), 0};
	// One unit needs at most three bytes of UTF-8, and the zeroed rest ends the text for
	// lua_pushstring. Code 0 therefore gives the empty string.
	char bytes[8] = {};
	MOR::Utf16ToUtf8(1, units, bytes, bytes + sizeof bytes);
	lua_pushstring(L, bytes);
	return 1;
}

static int l_UnicodeEscapeCharactersToUtf8(lua_State* L)
{
	const int type = lua_type(L, 1);
	// Accepts what lua_isstring accepts, strings and numbers; a pstr is reported and answered with
	// "".
	if (type != LUA_TSTRING && type != LUA_TNUMBER) {
		Report(L, "VEX::l_UnicodeEscapeCharactersToUtf8", "lua_isstring(L, 1)");
		lua_pushliteral(L, "");
		return 1;
	}
	size_t length;
	const char* text = lua_tolstring(L, 1, &length);
	std::string out;
	MOR::UnicodeEscapesToUtf8(out, text, ptrdiff_t(length));
	lua_pushlstring(L, out.data(), out.size());
	return 1;
}

std::string StringToLuaCode(const char* s, size_t n, int quoteChoice)
{
	char quote = '"';
	// A negative choice lets the text decide, 0 forces double quotes and a positive value forces
	// single ones.
	if (quoteChoice >= 0) {
		quote = quoteChoice ? '\'' : '"';
	} else {
		// The first quote character in the text decides. With a double quote first, single quotes
		// are used and it needs no escape; with an apostrophe first, or no quote at all, double
		// quotes stay.
		for (size_t i = 0; i < n; ++i) {
			if (s[i] == '\'')
				break;
			if (s[i] == '"') {
				quote = '\'';
				break;
			}
		}
	}
	std::string out;
	out.reserve(n + 2);
	out += quote;
	for (size_t i = 0; i < n; ++i) {
		const char c = s[i];
		switch (c) {
		// Lua reads up to three decimal digits after a backslash, so all three are written: a zero
		// byte followed by "1" becomes \0001 and is read back as those two characters.
		case '\0': out += "\\000"; break;
		case 26: out += "\\026"; break;
		case '\t': out += "\\t"; break;
		case '\n': out += "\\n"; break;
		case '\v': out += "\\v"; break;
		case '\r': out += "\\r"; break;
		case '\\': out += "\\\\"; break;
		default:
			// Only the quote that encloses the literal is escaped; the other kind, and any byte
			// without a case above, is copied unchanged.
			if (c == quote)
				out += '\\';
			out += c;
		}
	}
	out += quote;
	return out;
}

static int l_StringToLuaCode(lua_State* L)
{
	LuaText text;
	// An unreadable argument is treated as empty text without a report, so the result is a pair of
	// quotes.
	if (LuaReadArg(L, 1, text))
		text = LuaText{"", 0};
	// The stack size tells an absent second argument from a nil one: absent gives -1 and the
	// automatic choice, while nil or false gives 0 and double quotes.
	const int choice = lua_gettop(L) >= 2 ? lua_toboolean(L, 2) : -1;
	const std::string out = StringToLuaCode(text.text, text.length, choice);
	lua_pushlstring(L, out.data(), out.size());
	return 1;
}

static int l_TableStrlen(lua_State* L)
{
	lua_Integer total = 0;
	if (lua_type(L, 1) == LUA_TTABLE) {
		// Raw length and raw reads ignore metamethods. Anything but a table gives 0.
		const lua_Integer n = lua_Integer(lua_rawlen(L, 1));
		for (lua_Integer i = 1; i <= n; ++i) {
			const int type = lua_rawgeti(L, 1, i);
			if (type == LUA_TSTRING || type == LUA_TNUMBER) {
				size_t length;
				// Converts the copy on the stack, so a number in the table stays a number; 12 adds
				// 2 to the total. Values that are neither strings nor numbers add nothing.
				lua_tolstring(L, -1, &length);
				total += lua_Integer(length);
			}
			lua_pop(L, 1);
		}
	}
	lua_pushinteger(L, total);
	return 1;
}

// --- Base64 and hexadecimal -----------------------------------------------------------

static int PushEmpty(lua_State* L, const char* name, const char* message)
{
	Report(L, name, message);
	lua_pushliteral(L, "");
	return 1;
}

static void PushBase64(lua_State* L, const void* data, size_t n, int alphabet, char breakChar)
{
	luaL_Buffer buffer;
	// The same break character has to go to the length and to the encoding, since the breaks take
	// room in the output. Only the bytes actually written become the string.
	char* out = luaL_buffinitsize(L, &buffer, MOR::Base64EncodedLength(n, breakChar) + 1);
	const size_t written = MOR::Base64Encode(data, n, out, alphabet, breakChar);
	luaL_pushresultsize(&buffer, written);
}

static int l_Encode64(lua_State* L)
{
	LuaText text;
	// Takes the full length, zero bytes included, so binary data can be encoded; l_Decode64 reads
	// its text only up to a zero byte.
	if (LuaReadArg(L, 1, text))
		return PushEmpty(L, "VEX::lua_Encode64", "str");
	PushBase64(L, text.text, text.length, MOR::kBase64Standard, '\n');
	return 1;
}

static void PushBase64Decoded(lua_State* L, const char* text, size_t length, int alphabet)
{
	// The first pass has no output and only measures; the second decodes into a buffer of that
	// size plus two spare bytes. Both need the same alphabet, and the pushed string has the
	// measured length without the spare.
	const int64_t n = MOR::Base64Decode(text, int64_t(length), nullptr, 0, alphabet);
	luaL_Buffer buffer;
	char* out = luaL_buffinitsize(L, &buffer, size_t(n) + 2);
	MOR::Base64Decode(text, int64_t(length), out, size_t(n) + 2, alphabet);
	luaL_pushresultsize(&buffer, size_t(n));
}

static int l_Decode64(lua_State* L)
{
	const char* text;
	size_t length;
	if (!ReadText(L, 1, text, length))
		return PushEmpty(L, "VEX::lua_Decode64", "str");
	PushBase64Decoded(L, text, length, MOR::kBase64Standard);
	return 1;
}

static int l_DecodeURI(lua_State* L)
{
	const char* text;
	size_t length;
	// This decodes Base64 in the URL alphabet, not percent escapes, which are DecodeURL's work.
	// Empty text is reported here, while Decode64 accepts it.
	if (!ReadText(L, 1, text, length) || length == 0)
		return PushEmpty(L, "VEX::lua_DecodeURI", "str && *str");
	PushBase64Decoded(L, text, length, MOR::kBase64Url);
	return 1;
}

static int l_Encode16(lua_State* L)
{
	static const char digits[] = "0123456789ABCDEF";
	LuaText text;
	if (LuaReadArg(L, 1, text))
		return PushEmpty(L, "VEX::lua_Encode16", "str");
	luaL_Buffer buffer;
	char* out = luaL_buffinitsize(L, &buffer, 2 * text.length);
	for (size_t i = 0; i < text.length; ++i) {
		// The byte has to be unsigned: a negative char would give a negative index into digits.
		// 0xAF becomes "AF".
		const unsigned char b = text.text[i];
		out[2 * i] = digits[b >> 4];
		out[2 * i + 1] = digits[b & 15];
	}
	luaL_pushresultsize(&buffer, 2 * text.length);
	return 1;
}

static int HexValue(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	// Callers treat -1 differently: Decode16 counts it as 0, DecodeURL ends the escape there.
	return -1;
}

static int l_Decode16(lua_State* L)
{
	LuaText text;
	if (LuaReadArg(L, 1, text))
		return PushEmpty(L, "VEX::lua_Decode16", "str");
	// Two characters make one byte, and an odd last one is dropped: "ABC" gives the single byte
	// 0xAB.
	const size_t n = text.length / 2;
	luaL_Buffer buffer;
	char* out = luaL_buffinitsize(L, &buffer, n);
	for (size_t i = 0; i < n; ++i) {
		const int high = HexValue(text.text[2 * i]), low = HexValue(text.text[2 * i + 1]);
		// A character that is no hexadecimal digit counts as 0, so "G1" gives 0x01 and the length
		// of the result depends on the input's length alone.
		out[i] = char((high < 0 ? 0 : high) * 16 + (low < 0 ? 0 : low));
	}
	luaL_pushresultsize(&buffer, n);
	return 1;
}

// BinaryEscape(data, encode [, compress [, in place]]): Base64 text of the
// data (optionally compressed first), or the bytes of such a text. After a
// report the call returns its last argument.
static int l_BinaryEscape(lua_State* L)
{
	static const char* const name = "VEX::lua_BinaryEscape";
	LuaArgsStatus status;
	// A pstr as the first argument allows the fourth argument, in place, and makes the result a
	// pstr; otherwise the result is a plain string.
	LuaPStr* pstr = lua_topstr(L, 1);
	bool encode = false, compress = false, inPlace = false;
	const char* data = nullptr;
	size_t size = 0;
	const int count = status.Begin(L, pstr ? 4 : 3, 2);
	if (count < 2 || count > (pstr ? 4 : 3)) {
		Report(L, name, ErrInvalidArgCount);
		// Returning 1 without pushing hands back the value on top of the stack, the last argument.
		// With an empty stack there is nothing to return.
		return lua_gettop(L) > 0 ? 1 : 0;
	}
	bool ok;
	if (pstr) {
		// Reading starts at argument 2, because the pstr itself was taken above; the text branch
		// starts at 1. Flags that are not passed stay false.
		ok = LuaReadArgsAt<2>(status, count, L, encode, compress, inPlace);
		data = pstr->m_pData;
		size = size_t(pstr->m_nLength);
	} else {
		LuaText text;
		ok = LuaReadArgsAt<1>(status, count, L, text, encode, compress);
		data = text.text;
		size = text.length;
	}
	if (!ok) {
		Report(L, name, status.message);
		return 1;
	}
	// Owns the converted bytes. The pointer taken from it below is valid only while result lives,
	// so the bytes have to be copied into a Lua value before the function returns.
	MOR::RCPtr<MOR::CMemBlock> result;
	const char* error = encode ? MOR::BlobToBase64(data, size, result, compress)
							   : MOR::BlobFromBase64(data ? data : "", size, result);
	if (error) {
		Report(L, name, "!err");
		return 1;
	}
	const char* bytes = result ? static_cast<const char*>(result->GetPtr()) : nullptr;
	const size_t n = result ? size_t(result->GetSize()) : 0;
	// An empty result is reported like a failure, so converting empty data does not give an empty
	// string.
	if (!bytes || n == 0) {
		Report(L, name, "str");
		return 1;
	}
	if (!pstr) {
		lua_pushlstring(L, bytes, n);
	} else if (inPlace) {
		// The length is set to zero first so that Append replaces the old contents instead of
		// extending them. The same pstr is then pushed as the result.
		pstr->m_nLength = 0;
		if (!pstr->Append(L, bytes, n)) {
			Report(L, name, "str");
			return 1;
		}
		lua_pushvalue(L, 1);
	} else {
		LuaPStr::Create(L, bytes, int64_t(n), int64_t(n), pstrfBinary);
	}
	return 1;
}

// The system's data protection has no counterpart here: there is no secret
// store to keep a key in, and a key built into the program would protect
// nothing. Both directions fail as a failed protection call does.
static int ProtectData(lua_State* L, const char* name)
{
	// The arguments are still checked, data before password, so a wrong call is reported and gets
	// "params"; a well-formed one gets "encryption".
	for (const auto& [index, message] : {std::pair{1, "pchData"}, std::pair{2, "pchPass"}}) {
		const int type = lua_type(L, index);
		if (type != LUA_TSTRING && type != LUA_TNUMBER) {
			Report(L, name, message);
			lua_pushliteral(L, "params");
			return 1;
		}
	}
	lua_pushliteral(L, "encryption");
	return 1;
}

static int l_OSEncryptData(lua_State* L) { return ProtectData(L, "VEX::lua_OSEncryptData"); }
static int l_OSDecryptData(lua_State* L) { return ProtectData(L, "VEX::lua_OSDecryptData"); }

static int l_CmpLower(lua_State* L)
{
	const char *a, *b;
	size_t na, nb;
	if (!ReadText(L, 1, a, na) || !ReadText(L, 2, b, nb)) {
		Report(L, "VEX::l_CmpLower", "pchStr1 && pchStr2");
		lua_pushboolean(L, 0);
		return 1;
	}
	// Strictly less, so texts that differ only in case give false both ways, which is what
	// table.sort expects of a comparison.
	lua_pushboolean(L, CompareNoCase(a, na, b, nb) < 0);
	return 1;
}

static int l_MatchWildcard(lua_State* L)
{
	LuaArgsStatus status;
	LuaCStr s, pattern;
	LuaCheckArgs(status, L, s, pattern);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_MatchWildcard", status);
		return 0;
	}
	// The order is swapped: scripts pass the text first, MOR::MatchWildcard takes the pattern
	// first.
	lua_pushboolean(L, MOR::MatchWildcard(pattern.text, s.text));
	return 1;
}

// --- URLs and addresses ----------------------------------------------------------------

// The bytes a URL carries as they are.
static constexpr struct UrlSafeTable {
	bool m_keep[256];
	// Being constexpr, the table is built at compile time and needs no initialiser at start-up. It
	// holds the URL standard's unreserved characters.
	constexpr UrlSafeTable() : m_keep()
	{
		for (int c = 0; c < 256; ++c)
			m_keep[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
						c == '.' || c == '_' || c == '~';
	}
} s_urlSafe;

std::string EncodeURL(const char* s, size_t n)
{
	static const char digits[] = "0123456789ABCDEF";
	// Sized for the worst case, three characters for each byte, and cut at the end: "a b" starts
	// with 9 and is cut to the 5 of "a%20b".
	std::string out(n * 3, '\0');
	char* o = out.data();
	for (size_t i = 0; i < n; ++i) {
		const unsigned char c = s[i];
		if (s_urlSafe.m_keep[c]) {
			*o++ = char(c);
		} else {
			o[0] = '%';
			o[1] = digits[c >> 4];
			o[2] = digits[c & 15];
			o += 3;
		}
	}
	out.resize(size_t(o - out.data()));
	return out;
}

// A "%" and the two characters after it (fewer at the end) become the byte
// of the hexadecimal digits they begin with; without a digit they give no
// byte. "+" stays as it is.
std::string DecodeURL(const char* s, size_t n)
{
	std::string out;
	out.reserve(n);
	for (size_t i = 0; i < n;) {
		if (s[i] != '%') {
			out += s[i++];
			continue;
		}
		// The escape never reaches past the text: in a closing "%4" the loop sees one digit and
		// gives the byte 0x04.
		const size_t end = i + 3 < n ? i + 3 : n;
		unsigned value = 0;
		bool any = false;
		for (size_t j = i + 1; j < end; ++j) {
			const int digit = HexValue(s[j]);
			if (digit < 0)
				break;
			value = value * 16 + unsigned(digit);
			any = true;
		}
		if (any)
			out += char(value & 0xFF);
		// All the characters of the escape are consumed, digits or not: "%4G" gives 0x04 and drops
		// the G, and "%zz" gives nothing.
		i = end;
	}
	return out;
}

// The one text argument of EncodeURL and DecodeURL; false after a report.
static bool ReadUrlText(lua_State* L, const char* name, const char*& text, size_t& length)
{
	const int count = lua_gettop(L);
	// The order decides the message: no argument, then a wrong type, then too many. Two arguments
	// of which the first is a table therefore report "Expected string".
	const char* error = count == 0 ? ErrInvalidArgCount
					  : !ReadText(L, 1, text, length) ? "Expected string"
					  : count > 1 ? ErrInvalidArgCount
								  : nullptr;
	if (error)
		Report(L, name, error);
	return !error;
}

static int l_EncodeURL(lua_State* L)
{
	const char* text;
	size_t length;
	if (!ReadUrlText(L, "VEX::l_EncodeURL", text, length))
		return 0;
	const std::string out = EncodeURL(text, length);
	lua_pushlstring(L, out.data(), out.size());
	return 1;
}

static int l_DecodeURL(lua_State* L)
{
	const char* text;
	size_t length;
	if (!ReadUrlText(L, "VEX::l_DecodeURL", text, length))
		return 0;
	const std::string out = DecodeURL(text, length);
	lua_pushlstring(L, out.data(), out.size());
	return 1;
}

static int l_IntegerToIPAddress(lua_State* L)
{
	const int type = lua_type(L, 1);
	if (type != LUA_TNUMBER && type != LUA_TSTRING)
		return 0;
	// lua_tostring changes a number into a string in its stack slot, so it works on a copy and the
	// argument keeps its type.
	lua_pushvalue(L, 1);
	const char* text = lua_tostring(L, -1); // a number in its script text form
	long long n;
	// Only the leading integer is read, so a float's text such as "5.0" gives 5. Text that does
	// not start with a number gives no result.
	if (!*text || sscanf(text, "%lld", &n) != 1)
		return 0;
	// Each division moves one byte to the bottom and the remainder keeps it: for 16909060 the
	// quotients 1, 258, 66051 and the number itself leave 1, 2, 3 and 4.
	auto part = [n](long long divisor) { return int32_t(uint32_t(uint64_t(n / divisor))) % 256; };
	char out[64];
	snprintf(out, sizeof out, "%d.%d.%d.%d", part(1 << 24), part(1 << 16), part(1 << 8), int(n % 256));
	lua_pushstring(L, out);
	return 1;
}

// No certificate store is touched: the calls answer as a refused store does.
static int CertAnswer(lua_State* L, const char* name, const LuaArgsStatus& status)
{
	// The values themselves are not used; only whether they were readable chooses between the two
	// answers.
	if (!status.ok) {
		LuaReportArgs(L, name, status);
		lua_pushliteral(L, "invalid params");
	} else {
		lua_pushliteral(L, "Failed");
	}
	return 1;
}

static int l_CertRegister(lua_State* L)
{
	LuaArgsStatus status;
	std::string a, b;
	LuaCheckArgs(status, L, a, b);
	return CertAnswer(L, "VEX::l_CertRegister", status);
}

static int l_CertRead(lua_State* L)
{
	LuaArgsStatus status;
	std::string a, b;
	LuaCheckArgs(status, L, a, b);
	return CertAnswer(L, "VEX::l_CertRead", status);
}

static int l_CertDelete(lua_State* L)
{
	LuaArgsStatus status;
	std::string a;
	LuaCheckArgs(status, L, a);
	return CertAnswer(L, "VEX::l_CertDelete", status);
}

// --- Random bytes and identifiers ---------------------------------------------------

// The most random bits one call gives: 1 MiB of bytes.
constexpr lua_Integer kRandomMaxBits = lua_Integer(8) << 20;
// The text shown to scripts has to state the same limit as kRandomMaxBits, 8388608 bits.
constexpr char kRandomBitsRange[] = "bits <= 8*1024*1024";

// Bytes from the kernel's random source; a request up to 1024 bytes is built
// on the stack. A request beyond the limit is reported under name and
// gives nothing (ok is false).
class RandomBytes {
public:
	RandomBytes(lua_State* L, int index, const char* name)
	{
		// Anything that is not a number leaves 0 bits, which gives an empty but successful result,
		// as a negative count does.
		lua_Integer bits = 0;
		if (lua_type(L, index) == LUA_TNUMBER)
			LuaToIntegerIfNumber(L, index, bits);
		if (bits > kRandomMaxBits) {
			Report(L, name, kRandomBitsRange);
			m_ok = false;
			return;
		}
		// Rounds up to whole bytes: 8 bits give 1 byte, 9 give 2. The surplus bits are random too
		// and are not masked off.
		m_size = bits > 0 ? size_t((uint64_t(bits) + 7) / 8) : 0;
		if (m_size > sizeof m_stack) // the state's memory error when it is too much
			m_data = static_cast<uint8_t*>(lua_newuserdata(L, m_size));
		// On failure this raises a Lua error instead of reporting, so a script never gets bytes
		// that were not filled.
		if (m_size && !platform::SystemRandomBytes(m_data, m_size))
			luaL_error(L, "no random bytes from the system");
	}
	const uint8_t* Data() const { return m_data; }
	size_t Size() const { return m_size; }
	bool Ok() const { return m_ok; }

private:
	uint8_t m_stack[1024];
	// Points either into this object or to a userdata block. That block stays on the Lua stack,
	// which keeps it from being collected until the calling function returns and spares a
	// destructor. A copied object would still point into the first one's array.
	uint8_t* m_data = m_stack;
	size_t m_size = 0;
	bool m_ok = true;
};

static int l_random_bits(lua_State* L)
{
	const RandomBytes bytes(L, 1, "VEX::l_random_bits");
	if (!bytes.Ok())
		return 0;
	lua_pushlstring(L, reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
	return 1;
}

static int l_random_hex(lua_State* L)
{
	// Lower-case digits, unlike the upper-case ones of Encode16; Decode16 reads both.
	static const char digits[] = "0123456789abcdef";
	const RandomBytes bytes(L, 1, "VEX::l_random_hex");
	if (!bytes.Ok())
		return 0;
	luaL_Buffer buffer;
	char* out = luaL_buffinitsize(L, &buffer, 2 * bytes.Size());
	for (size_t i = 0; i < bytes.Size(); ++i) {
		out[2 * i] = digits[bytes.Data()[i] >> 4];
		out[2 * i + 1] = digits[bytes.Data()[i] & 15];
	}
	luaL_pushresultsize(&buffer, 2 * bytes.Size());
	return 1;
}

static int l_random_encode64(lua_State* L)
{
	const RandomBytes bytes(L, 1, "VEX::l_random_encode64");
	if (!bytes.Ok())
		return 0;
	// Uses the URL alphabet, which DecodeURI reads; Encode64 and Decode64 use the standard one.
	PushBase64(L, bytes.Data(), bytes.Size(), MOR::kBase64Url, '\n');
	return 1;
}

static int l_random_uuid(lua_State* L)
{
	uint8_t b[16];
	if (!platform::SystemRandomBytes(b, sizeof b))
		return luaL_error(L, "no random bytes from the system");
	// 36 characters and the ending zero fit into the 40.
	char out[40];
	// Sets the marks of a version 4 UUID over the random bytes: the literal 4 replaces the high
	// half of b[6], and the top two bits of b[8] become 10. So 0xAB in b[6] prints as "4b", and
	// 0xFF in b[8] as "bf".
	snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-4%x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2],
			 b[3], b[4], b[5], b[6] & 15, b[7], (b[8] & 0x3F) | 0x80, b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
	lua_pushstring(L, out);
	return 1;
}

// --- Comparison and small helpers ----------------------------------------------------

static int l_which(lua_State* L)
{
	const int n = lua_gettop(L);
	for (int i = 2; i <= n; ++i) {
		if (lua_compare(L, 1, i, LUA_OPEQ)) {
			// Gives the position among the candidates, not on the stack: which("b", "a", "b")
			// matches at index 3 and returns 2. Without a match there is no result.
			lua_pushinteger(L, i - 1);
			return 1;
		}
	}
	return 0;
}

static int l_createtable(lua_State* L)
{
	auto count = [L](int index) {
		lua_Integer n = 0;
		if (lua_type(L, index) == LUA_TNUMBER)
			LuaToIntegerIfNumber(L, index, n);
		// lua_createtable takes int sizes, so the count is brought into 0..INT_MAX before the
		// cast. Values that are not numbers count as 0.
		return n < 0 ? 0 : n > INT_MAX ? INT_MAX : int(n);
	};
	lua_createtable(L, count(1), count(2));
	return 1;
}

static int l_IsCFunction(lua_State* L)
{
	lua_pushboolean(L, lua_iscfunction(L, 1));
	return 1;
}

// UTF-16 text ended by a zero unit (or by the string's end) as wide text.
static std::wstring WideFromUtf16(const char* bytes, size_t length)
{
	std::wstring out;
	// Takes two bytes at a time, low byte first, so 41 00 gives "A"; an odd last byte is ignored.
	// Surrogate pairs are not joined: each half becomes its own wide character.
	for (size_t i = 0; i + 1 < length; i += 2) {
		const wchar_t unit = wchar_t((unsigned char)bytes[i] | ((unsigned char)bytes[i + 1] << 8));
		if (unit == 0)
			break;
		out += unit;
	}
	return out;
}

// A collation locale of the system's name ("de-DE"), or of the user's
// default for an empty name; the Unicode code-point order when the system
// has no such locale.
static locale_t CollationLocale(const std::wstring& name)
{
	// Builds the POSIX spelling, so "de-DE" becomes "de_DE.UTF-8". The mask keeps every character
	// within ASCII.
	std::string posix;
	for (wchar_t c : name)
		posix += c == L'-' ? '_' : char(c & 0x7F);
	locale_t loc = (locale_t)0;
	if (!posix.empty())
		loc = newlocale(LC_COLLATE_MASK | LC_CTYPE_MASK, (posix + ".UTF-8").c_str(), (locale_t)0);
	else
		loc = newlocale(LC_COLLATE_MASK | LC_CTYPE_MASK, "", (locale_t)0);
	// Even this fallback can fail, so the caller has to check for null. A locale that was returned
	// belongs to the caller, who frees it.
	if (!loc)
		loc = newlocale(LC_COLLATE_MASK | LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
	return loc;
}

static int l_LocaleCmp(lua_State* L)
{
	if (lua_gettop(L) != 4 || lua_type(L, 1) != LUA_TSTRING) {
		lua_pushboolean(L, 0);
		return 1;
	}
	if (lua_type(L, 2) != LUA_TSTRING) {
		lua_pushboolean(L, 0);
		return 1;
	}
	size_t na, nb, nl = 0;
	const char* a = lua_tolstring(L, 1, &na);
	const char* b = lua_tolstring(L, 2, &nb);
	// A third argument that is not a string, nil for example, leaves the name empty and selects
	// the user's default locale.
	const char* localeName = lua_type(L, 3) == LUA_TSTRING ? lua_tolstring(L, 3, &nl) : "";
	// Only the boolean true ignores case; other truthy values such as 1 do not.
	const bool ignoreCase = lua_toboolean(L, 4) && lua_type(L, 4) == LUA_TBOOLEAN;
	std::wstring left = WideFromUtf16(a, na), right = WideFromUtf16(b, nb);
	locale_t loc = CollationLocale(WideFromUtf16(localeName, nl));
	// Without a locale the units are compared by value, and the case option has no effect.
	if (!loc) {
		lua_pushboolean(L, left < right);
		return 1;
	}
	if (ignoreCase) {
		// Both texts are folded by the rules of the chosen locale before the comparison, so they
		// are treated alike.
		for (wchar_t& c : left)
			c = wchar_t(towlower_l(wint_t(c), loc));
		for (wchar_t& c : right)
			c = wchar_t(towlower_l(wint_t(c), loc));
	}
	// Strictly before, so equal texts give false in either order. The locale is still needed here
	// and is freed right after.
	const bool before = wcscoll_l(left.c_str(), right.c_str(), loc) < 0;
	freelocale(loc);
	lua_pushboolean(L, before);
	return 1;
}

void RegisterSharedTextFunctions(lua_State* L)
{
	static const luaL_Reg functions[] = {
		{"WcharToUtf8", l_WcharToUtf8},
		{"UnicodeEscapeCharactersToUtf8", l_UnicodeEscapeCharactersToUtf8},
		{"StringToLuaCode", l_StringToLuaCode},
		{"TableStrlen", l_TableStrlen},
		{"Encode64", l_Encode64},
		{"Decode64", l_Decode64},
		{"DecodeURI", l_DecodeURI},
		{"BinaryEscape", l_BinaryEscape},
		{"Encode16", l_Encode16},
		{"Decode16", l_Decode16},
		{"OSEncryptData", l_OSEncryptData},
		{"OSDecryptData", l_OSDecryptData},
		{"CmpLower", l_CmpLower},
		{"MatchWildcard", l_MatchWildcard},
		{"which", l_which},
		{"createtable", l_createtable},
		{"LocaleCmp", l_LocaleCmp},
		{"random_bits", l_random_bits},
		{"random_hex", l_random_hex},
		{"random_encode64", l_random_encode64},
		{"random_uuid", l_random_uuid},
		{"IsCFunction", l_IsCFunction},
		{nullptr, nullptr},
	};
	// luaL_setfuncs needs the table on top of the stack; the pop after it leaves the stack
	// balanced.
	LuaGetGlobalTable(L, nullptr);
	luaL_setfuncs(L, functions, 0);
	lua_pop(L, 1);
}

void RegisterAddressFunctions(lua_State* L)
{
	// Registered apart from the text functions, so a state can be given one set without the other.
	static const luaL_Reg functions[] = {
		{"EncodeURL", l_EncodeURL},       {"DecodeURL", l_DecodeURL},   {"IntegerToIPAddress", l_IntegerToIPAddress},
		{"CertRegister", l_CertRegister}, {"CertRead", l_CertRead},     {"CertDelete", l_CertDelete},
		{nullptr, nullptr},
	};
	LuaGetGlobalTable(L, nullptr);
	luaL_setfuncs(L, functions, 0);
	lua_pop(L, 1);
}

} // namespace VEX
