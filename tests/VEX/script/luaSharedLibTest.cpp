/*
 * Runs short Lua scripts against the native functions that RegisterLuaModules installs and checks
 * their results from inside Lua. Each RunCases entry pairs a script with a text: empty where the
 * arguments are accepted, otherwise the native function's name and the condition that failed. The
 * fixtures build on one another: the base one registers the functions, one derived from it pins
 * the locale, and another mounts a scratch folder. Command line, languages, mounts and environment
 * are process-wide, so tests that change them also put them back or clear them. Files and log
 * lines are checked from C++ after the scripts have run.
 */
#include "MOR/core/appRegistry.h"
#include "MOR/core/appStartup.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/streams/crPageCompress.h"
#include "MOR/system/crSystem.h"
#include "VEX/script/luaSharedLib.h"
#include "tests/MOR/fs/fsTestSupport.h"
#include "tests/VEX/script/scriptLibTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace {

// The derived fixtures call this SetUp first, because their scripts need the functions it
// registers. L must be usable as soon as the fixture is constructed.
class SharedLib : public test::ScriptLibTest {
protected:
	void SetUp() override
	{
		VEX::RegisterLuaModules(L);
		// Ties the zstd signature to the function that opens such blocks. The table is not part of
		// the fixture, so the registration is repeated before each test.
		MOR::BlockCodecTable.Register(MOR::kSignatureZstd, MOR::OpenZstdBlock);
	}
};

// Scripts pass through two layers of escaping: C++ removes one level of backslashes, then Lua
// removes another. BinaryEscape takes the data, a flag to encode or decode, a flag to compress,
// and a flag that makes it rewrite a pstr in place, which rawequal proves. Decoding needs no hint
// that the data was compressed. When BinaryEscape rejects its arguments the script sees the last
// one as the result, hence the comparisons with 5, 'x' and true.
TEST_F(SharedLib, TextConversions)
{
	// WcharToUtf8 keeps the low 16 bits: 0x1F600 becomes 0xF600, encoded as EF 98 80, and 0x10000
	// becomes 0, giving an empty string. Encode64 turns 57 bytes into 76 characters without a
	// break; 58 bytes give 80 characters plus a newline at position 77, so 81. The next newline is
	// at 153, so the second line holds 75 characters. DecodeURI reads '-', '_' and '.' as '+', '/'
	// and '='. Decode16 drops an odd last digit and counts 'G' as zero.
	RunCases({
		{"check(WcharToUtf8(0x41) == 'A' and WcharToUtf8(0x20AC) == '\\xE2\\x82\\xAC')\n"
		 "check(WcharToUtf8(0x1F600) == '\\xEF\\x98\\x80' and WcharToUtf8(0x10000) == '')",
		 ""},
		{"check(WcharToUtf8('x') == '')", "VEX::l_WcharToUtf8: Expected number"},
		{"check(UnicodeEscapeCharactersToUtf8('\\\\u00e9!') == '\\xC3\\xA9!' and UnicodeEscapeCharactersToUtf8('a\\\\u0000b') == 'a')\n"
		 "check(UnicodeEscapeCharactersToUtf8('\\\\u00g9') == '\\\\u00g9' and UnicodeEscapeCharactersToUtf8('\\\\u00e') == '\\\\u00e')",
		 ""},
		{"check(UnicodeEscapeCharactersToUtf8({}) == '')", "VEX::l_UnicodeEscapeCharactersToUtf8: lua_isstring(L, 1)"},
		{"check(StringToLuaCode('a\"b') == [['a\"b']] and StringToLuaCode('a\"b', false) == [[\"a\\\"b\"]])\n"
		 "check(StringToLuaCode(\"it's\") == [[\"it's\"]] and StringToLuaCode({}) == '\"\"')\n"
		 "local s = 'x\\0\\26\\t\\n\\v\\r\\\\\\'\"\\200'\n"
		 "check(StringToLuaCode(s) == [[\"x\\000\\026\\t\\n\\v\\r\\\\'\\\"]] .. '\\200\"')\n"
		 "check(load('return ' .. StringToLuaCode(s, true))() == s)",
		 ""},
		{"check(TableStrlen({'ab', 12, {}, 'c'}) == 5 and TableStrlen(5) == 0)", ""},
		{"local line = string.rep('x', 57)\n"
		 "check(#Encode64(line) == 76 and not Encode64(line):find('\\n'))\n"
		 "local e = Encode64(line .. 'y') check(#e == 81 and e:sub(77, 77) == '\\n')\n"
		 "local long = Encode64(string.rep('z', 200)) check(long:find('\\n', 78) == 153)\n"
		 "check(Decode64(e) == line .. 'y' and Decode64('') == '' and Encode64('') == '')",
		 ""},
		{"check(Encode64({}) == '')", "VEX::lua_Encode64: str"},
		{"check(DecodeURI('') == '')", "VEX::lua_DecodeURI: str && *str"},
		{"check(#DecodeURI(random_encode64(48)) == 6 and DecodeURI('-_8.') == '\\xFB\\xFF')", ""},
		{"check(Encode16('\\xAB\\x01') == 'AB01' and Decode16('ABC') == '\\xAB' and Decode16('G1') == '\\x01')\n"
		 "check(Decode16('') == '' and Decode16('ff') == '\\xFF')",
		 ""},
		{"check(BinaryEscape('hello', true) == 'aGVsbG8=' and BinaryEscape('aGVsbG8=', false) == 'hello')\n"
		 "local big = string.rep('compressible ', 1000)\n"
		 "local packed = BinaryEscape(big, true, true)\n"
		 "check(#packed < #big / 4 and not packed:find('\\n') and BinaryEscape(packed, false) == big)",
		 ""},
		{"local p = pstr('hello')\n"
		 "local r = BinaryEscape(p, true, false, true)\n"
		 "check(rawequal(r, p) and Encode16(p) == Encode16('aGVsbG8='))\n"
		 "local q = BinaryEscape(p, false)\n"
		 "check(IsPStr(q) and not rawequal(q, p) and Encode16(q) == Encode16('hello'))",
		 ""},
		{"check(BinaryEscape('x', 5) == 5)", "VEX::lua_BinaryEscape: Expected boolean or nil"},
		{"check(BinaryEscape('x') == 'x')", "VEX::lua_BinaryEscape: Invalid Number of Arguments"},
		{"check(BinaryEscape('', true) == true)", "VEX::lua_BinaryEscape: str"},
		{"check(OSEncryptData('secret', 'pass') == 'encryption' and OSDecryptData('x', 12) == 'encryption')", ""},
		{"check(OSDecryptData({}, 'pass') == 'params')", "VEX::lua_OSDecryptData: pchData"},
		{"check(OSEncryptData('x') == 'params')", "VEX::lua_OSEncryptData: pchPass"},
		{"check(CmpLower('abc', 'ABC') == false and CmpLower('ABC', 'abc') == false and CmpLower('a', 'B') == true)", ""},
		{"check(CmpLower('a') == false)", "VEX::l_CmpLower: pchStr1 && pchStr2"},
		{"check(MatchWildcard('File.LUA', '*.lua') == true and MatchWildcard('ab', 'a?c') == false)", ""},
		{"check(MatchWildcard('a') == nil)", "VEX::l_MatchWildcard: Invalid Number of Arguments"},
	});
}

// Comparing select('#', ...) with 0 proves that a rejected call returns no value at all, which a
// comparison with nil could not tell apart from a returned nil.
TEST_F(SharedLib, UrlsAddressesAndCertificates)
{
	// 3232235777 is 0xC0A80101, so its bytes from the highest down read 192.168.1.1. In DecodeURL,
	// '%4g' yields the byte 4 because reading stops at the first character that is no hex digit,
	// and '%zz' yields nothing. The argument of CurProcessMemUsage is a divisor; the factor of two
	// leaves room for usage that changes between the two calls.
	RunCases({
		{"check(EncodeURL('a b/c') == 'a%20b%2Fc' and EncodeURL('\\xC3\\xA9-._~') == '%C3%A9-._~' and EncodeURL('') == '')", ""},
		{"local s = 'x\\1\\255 %+' check(DecodeURL(EncodeURL(s)) == s)", ""},
		// A "%" takes the two characters after it, fewer at the end, and never
		// more than the text has.
		{"check(DecodeURL('a%20b+c') == 'a b+c' and DecodeURL('%41%4a') == 'AJ' and DecodeURL('%4g!') == '\\4!')\n"
		 "check(DecodeURL('a%') == 'a' and DecodeURL('a%4') == 'a\\4' and DecodeURL('%zzb') == 'b')",
		 ""},
		{"check(select('#', EncodeURL()) == 0)", "VEX::l_EncodeURL: Invalid Number of Arguments"},
		{"check(select('#', EncodeURL({})) == 0)", "VEX::l_EncodeURL: Expected string"},
		{"check(select('#', DecodeURL('a', 'b')) == 0)", "VEX::l_DecodeURL: Invalid Number of Arguments"},
		{"check(IntegerToIPAddress(3232235777) == '192.168.1.1' and IntegerToIPAddress('16909060') == '1.2.3.4')\n"
		 "check(IntegerToIPAddress(-1) == '0.0.0.-1' and IntegerToIPAddress(true) == nil and IntegerToIPAddress('') == nil)",
		 ""},
		{"check(CertDelete('x') == 'Failed' and CertRegister('a', 'b') == 'Failed' and CertRead('a', 'b') == 'Failed')", ""},
		{"check(CertDelete() == 'invalid params')", "VEX::l_CertDelete: Invalid Number of Arguments"},
		{"check(CertRead('a', {}) == 'invalid params')", "VEX::l_CertRead: Expected string"},
		{"local usage = CurProcessCpuUsage() check(isint(usage) and usage >= 0)\n"
		 "local bytes, mib = CurProcessMemUsage(), CurProcessMemUsage(1048576)\n"
		 "check(bytes > 1048576 and isint(mib) and mib > 0 and mib * 1048576 < 2 * bytes)",
		 ""},
	});
}

// Random output can't be compared with fixed values, so the cases check length, alphabet and the
// fixed digits of a version 4 UUID.
TEST_F(SharedLib, RandomIdentifiersAndHelpers)
{
	// Bit counts round up to whole bytes: random_hex(9) takes 2 bytes and gives 4 digits, and a
	// negative count gives an empty string. 6000 bits are 750 bytes, or 1000 base64 characters
	// plus 13 line breaks. The requests for 2^31 and 1e12 bits must fail the limit too, not wrap
	// round to a small number. LocaleCmp takes UTF-16 text and answers "less than"; with only
	// three arguments it gives false even for 'a' and 'b'.
	RunCases({
		{"check(random_hex(1):find('^[0-9a-f][0-9a-f]$') and #random_hex(9) == 4 and random_bits(0) == '')\n"
		 "check(#random_bits(9) == 2 and #random_bits(16384) == 2048 and #random_bits(-5) == 0)",
		 ""},
		{"local pattern = '^[0-9a-f]+%-[0-9a-f]+%-4[0-9a-f]+%-[89ab][0-9a-f]+%-[0-9a-f]+$'\n"
		 "local a, b = random_uuid(), random_uuid()\n"
		 "check(#a == 36 and a:find(pattern) and a:sub(9, 9) == '-' and a:sub(24, 24) == '-' and a ~= b, a)",
		 ""},
		{"check(not random_encode64(6000):find('[+/]') and #random_encode64(6000) == 1000 + 13)", ""},
		// One call gives at most 1 MiB of random bytes.
		{"check(#random_bits(8 * 1024 * 1024) == 1024 * 1024 and random_bits(8 * 1024 * 1024 + 1) == nil)",
		 "VEX::l_random_bits: bits <= 8*1024*1024"},
		{"check(random_hex(2^31) == nil)", "VEX::l_random_hex: bits <= 8*1024*1024"},
		{"check(random_encode64(1e12) == nil)", "VEX::l_random_encode64: bits <= 8*1024*1024"},
		{"check(which(3, 1, 2, 3) == 3 and which(4, 1, 2, 3) == nil and which('a', 'b', 'a') == 2)", ""},
		{"check(type(createtable(4, 'x')) == 'table' and type(createtable(-1, 2.5)) == 'table')", ""},
		{"check(IsCFunction(print) == true and IsCFunction(function() end) == false and IsCFunction(nil) == false)", ""},
		{"local w = utf8.ToUtf16\n"
		 "check(LocaleCmp(w('a'), w('b'), w('en-US'), false) == true and LocaleCmp(w('b'), w('a'), w(''), nil) == false)\n"
		 "check(LocaleCmp(w('a'), w('B'), w(''), true) == true and LocaleCmp(w('B'), w('a'), w(''), true) == false)\n"
		 "check(LocaleCmp(w('a'), w('b'), w('')) == false and LocaleCmp(w('a'), nil, w(''), false) == false)",
		 ""},
	});
}

// Both slashes separate folders. SplitPath writes the separator before the name as '/', yet keeps
// earlier ones: a\c.x gives 'a/', while a\b/c.tar.gz gives 'a\b/'. GetPathDir keeps the last
// separator as it was.
TEST_F(SharedLib, PathTexts)
{
	// SplitPath returns the extension with its dot and GetPathExt without it. Only the last dot
	// counts, and a dot in a folder name is ignored. CheckPathExt respects case and requires the
	// dot, so neither 'lua' nor 'xlua' matches. SlashTerminate leaves an empty path empty, so it
	// does not turn into the root.
	RunCases({
		{"local d, n, e = SplitPath('a\\\\b/c.tar.gz') check(d == 'a\\\\b/' and n == 'c.tar' and e == '.gz')\n"
		 "d, n, e = SplitPath('a\\\\c.x') check(d == 'a/' and n == 'c' and e == '.x')\n"
		 "d, n, e = SplitPath('name') check(d == '' and n == 'name' and e == '')\n"
		 "d, n, e = SplitPath('x/.hidden') check(d == 'x/' and n == '' and e == '.hidden')",
		 ""},
		{"local d, n, e = SplitPath() check(d == '' and n == '' and e == '')", "VEX::l_SplitPath: Invalid Number of Arguments"},
		{"check(GetPathDir('a/b\\\\c.lua') == 'a/b\\\\' and GetPathDir('c.lua') == '' and GetPathDir('') == '')", ""},
		{"check(GetPathExt('a/b.lua') == 'lua' and GetPathExt('a.d/b') == '' and GetPathExt('b.') == '' and GetPathExt('b') == '')", ""},
		{"check(CheckPathExt('x.lua', 'lua') and not CheckPathExt('x.lua', 'LUA') and not CheckPathExt('lua', 'lua'))\n"
		 "check(not CheckPathExt('x.b', 'a') and CheckPathExt('x.b', 'b') and not CheckPathExt('xlua', 'lua'))",
		 ""},
		{"check(CheckPathExt('x') == false)", "VEX::l_CheckPathExt: Invalid Number of Arguments"},
		{"check(SlashTerminate('') == '' and SlashTerminate('a\\\\') == 'a\\\\' and SlashTerminate('a') == 'a/')", ""},
	});
}

TEST_F(SharedLib, ApplicationFacts)
{
	// Declared ahead of the cases so that it outlives every use of the view taken from it below.
	VEX::ParsedCommandLine parsed;
	// The first entry is the program name, which GetAppCmdLine leaves out; GetAppCmdParams then
	// numbers the rest from 0. HasAppCmdParam ignores case but compares whole parameters, so
	// '-tup' does not find '-Tup=x'. GetExecName reports the running test binary rather than
	// "prog", so renaming that binary breaks the first case.
	const char* argv[] = {"prog", "-Tup=x", "-foo"};
	VEX::ParseCommandLine(3, argv, &parsed);
	const VEX::CommandLine saved = VEX::CommandLineArgs;
	VEX::CommandLineArgs = parsed.View();
	RunCases({
		{"check(GetExecName() == 'mirt_tests' and GetExecDirectory():sub(-1) == '/' and #GetCWD() > 0)", ""},
		{"local major, minor, build = GetOSVersion() check(isint(major) and isint(minor) and isint(build) and major > 0)", ""},
		{"check(type(GetMachineID()) == 'string' and #GetMachineID() <= 36 and GetAppName() ~= nil)", ""},
		{"check(GetAppCmdLine() == '-Tup=x -foo' and GetAppCmdParams()[0] == '-Tup=x' and GetAppCmdParams()[1] == '-foo')\n"
		 "check(HasAppCmdParam('-FOO') == true and HasAppCmdParam('-tup') == false)",
		 ""},
		{"check(HasAppCmdParam() == nil)", "VEX::l_HasAppCmdParam: Invalid Number of Arguments"},
		{"check(type(IsUserAdmin()) == 'boolean' and type(IsThereInternetConnection()) == 'boolean')", ""},
		{"local a = GetClock() check(isint(a) and GetClock() >= a)", ""},
		{"check(SaveAllocStats() == nil)", "VEX::lua_SaveMemAllocStats: Invalid Number of Arguments"},
	});
	// Restores the global before parsed goes out of scope, so later tests do not see these
	// arguments.
	VEX::CommandLineArgs = saved;
}

// The user's locale comes from the environment: it is set for the test and
// put back afterwards, as are the languages.
class SharedLibLanguage : public SharedLib {
protected:
	void SetUp() override
	{
		SharedLib::SetUp();
		// LC_ALL and LC_MESSAGES take precedence over LANG, so a value left in either would
		// override the German locale set below.
		for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
			const char* value = getenv(name);
			// The text is copied because the pointer from getenv may not survive the unsetenv that
			// follows. An empty optional records a variable that was not set, as distinct from one
			// set to an empty string.
			m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
			unsetenv(name);
		}
		setenv("LANG", "de_AT.UTF-8", 1);
		// The languages are reset only once the environment is in place, so a locale lookup from
		// here on finds de_AT.
		VEX::ClearLanguage();
		VEX::SetPlatformLanguage("Auto");
	}
	void TearDown() override
	{
		for (const auto& [name, value] : m_saved) {
			if (value)
				setenv(name, value->c_str(), 1);
			else
				unsetenv(name);
		}
		// Comes after the environment is restored, so that no German setting carries over into
		// later tests.
		VEX::ClearLanguage();
		// An empty name removes the separate voice language, which then follows the text language
		// again.
		EXPECT_EQ(test::RunIn(L, "SetVoiceLanguage('')"), "");
	}
	// The names are string literals, so keeping bare pointers to them is enough; the values are
	// owned copies.
	std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

TEST_F(SharedLibLanguage, AutoTakesTheSystemLanguage)
{
	// Discards what setup logged, so the search below sees only lines from this SetLanguage call.
	log.Take();
	EXPECT_EQ(test::RunIn(L, "check(SetLanguage('Auto') == true and GetLanguage() == 'German')"), "");
	EXPECT_NE(log.TakeLines().find("Language: German"), std::string::npos);
	// SetLanguage returns true only when the language changes. 'Auto' resolves to German here, so
	// both calls change nothing and must not log the language again.
	EXPECT_EQ(test::RunIn(L, "check(SetLanguage('Auto') == false and SetLanguage('German') == false)"), "");
	EXPECT_EQ(log.TakeLines().find("Language:"), std::string::npos);
	RunCases({
		{"check(GetSystemLanguage() == 'German' and SetLanguage({}) == false and GetLanguage() == 'German')", ""},
		{"check(SetLanguage('French') == true and GetVoiceLanguage() == 'French')\n"
		 "SetVoiceLanguage('English') check(GetVoiceLanguage() == 'English' and GetLanguage() == 'French')\n"
		 "SetVoiceLanguage('') check(GetVoiceLanguage() == 'French')",
		 ""},
		{"check(type(GetSystemDateFormat()) == 'string')", ""},
	});
}

TEST_F(SharedLib, HardwareInfo)
{
	// For 'd3d11' the table holds just the four processor fields, which the key count enforces;
	// 'd3d12' adds the graphics adapter and driver fields.
	RunCases({
		{"local info, keys = GetHardwareInfo('d3d11', 0), 0\n"
		 "for k in pairs(info) do keys = keys + 1 end\n"
		 "check(keys == 4 and type(info.cpuName) == 'string' and info.cpuThreads >= 1 and info.cpuCores >= 1 and info.cpuMhz > 0)",
		 ""},
		// The interface name is matched ignoring case; an index beyond the
		// list describes the first adapter.
		{"local a, b = GetHardwareInfo('D3D12', 99), GetHardwareInfo('d3d12', 0)\n"
		 "check(a.gpu ~= nil and a.gpu == b.gpu and a.gpuDeviceId == b.gpuDeviceId and a.deviceApi == 'D3D12')\n"
		 "check(isint(a.videomem) and a.videoDriverProvider ~= nil and a.videoDriverPackageVersion ~= nil)",
		 ""},
		{"check(GetHardwareInfo('d3d12') == nil)", "VEX::l_GetHardwareInfo: Invalid Number of Arguments"},
	});
}

// A writable scratch folder mounted at the empty path.
class SharedLibFiles : public SharedLib {
protected:
	void SetUp() override
	{
		SharedLib::SetUp();
		// Clears mounts left by earlier tests, so that paths resolve only in the scratch folder.
		FS::UnmountAll();
		FS::Mount("", FS::mfWrite, "root", m_fs, m_dir.Path().c_str());
	}
	void TearDown() override { FS::UnmountAll(); }

	test::TempFolder m_dir;
	// Holds a reference to the file system for the whole test; TearDown unmounts before this
	// member and the folder are destroyed.
	MOR::RCPtr<FS::CWinFS> m_fs = new FS::CWinFS();
};

// These functions return false for success and an error text for failure, so "== false" is the
// good outcome. Mounting the same folder three times adds three mounts, and a single
// UnmountByLabel removes them all. Paths match with or without the final slash. Deleting a tree
// that is already gone also counts as success.
TEST_F(SharedLibFiles, MountsAndFolders)
{
	m_dir.Put("sub/f.txt", "f");
	m_dir.Put("tree/a/b.txt", "b");
	RunCases({
		{"check(MountFolder('x') == nil)", "VEX::l_MountFolder: Invalid Number of Arguments"},
		{"for i = 1, 3 do check(MountFolder('m/', 'sub', 'label:three') == false) end\n"
		 "check(MountsByLabel('three') == 3 and MountsByPath('m') == 3 and MountsByPath('m/') == 3)\n"
		 "check(io.exists('m/f.txt'))\n"
		 "check(UnmountByLabel('three') == false and MountsByLabel('three') == 0)\n"
		 "check(UnmountByLabel('three') == 'Mount Not Found' and UnmountByPath('m') == 'Mount Not Found')",
		 ""},
		{"check(MountFolder('n/', 'missing') == 'Path Not Found' or MountFolder('n/', 'missing') == 'File Not Found')", ""},
		{"check(MountFolder('n/', 'made', 'create,write') == false and UnmountByPath('n/') == false)", ""},
		{"check(MountPack('p/', {}) == nil)", "VEX::l_MountPack: Expected string"},
		{"local native, err = ConvertToOSPath('sub/f.txt') check(err == false and native:sub(-10) == '/sub/f.txt', native)\n"
		 "native, err = ConvertToOSPath('nothing') check(native == '' and err == 'File Not Found')\n"
		 "native, err = ConvertToOSPath('') check(native == '' and err == false)",
		 ""},
		{"check(DeleteFolderTree('tree') == false and not io.exists('tree') and DeleteFolderTree('tree') == false)", ""},
		{"check(UnmountByPath() == nil)", "VEX::l_UnmountByPath: Invalid Number of Arguments"},
	});
	// Looks at the real folder on disk: 'create' made it, and it stays after the unmount.
	EXPECT_TRUE(m_dir.Has("made"));
	EXPECT_FALSE(m_dir.Has("tree"));
}

TEST_F(SharedLibFiles, CopyFileMethods)
{
	// Large and repetitive, so that compression shows clearly in the size check below.
	const std::string content = test::Compressible(300000);
	m_dir.Put("src.bin", content);
	// The order matters, since the second case reads the z.bin that the first one writes.
	RunCases({
		{"check(CopyFile('src.bin', 'z.bin', 'zstd', 19) == false and CopyFile('src.bin', 'plain.bin', 'LZ4') == false)", ""},
		{"check(CopyFile('z.bin', 'raw.bin', 'raw') == false and CopyFile('z.bin', 'back.bin') == false)", ""},
		{"check(CopyFile('missing', 'x') == 'File Not Found')", ""},
		{"check(CopyFile('a') == nil)", "VEX::l_CopyFile: Invalid Number of Arguments"},
	});
	const std::string packed = m_dir.Get("z.bin");
	// The packed file begins with this four-byte signature, which shows that it is stored in
	// compressed form.
	EXPECT_EQ(packed.compare(0, 4, "ZSTD"), 0);
	EXPECT_LT(packed.size(), content.size() / 4);
	// With 'LZ4' as the method, the copy is byte for byte the uncompressed source.
	EXPECT_EQ(m_dir.Get("plain.bin"), content);
	// 'raw' copies the stored bytes without unpacking them, while the copy made with no method,
	// checked next, gives the original content back.
	EXPECT_EQ(m_dir.Get("raw.bin"), packed);
	EXPECT_EQ(m_dir.Get("back.bin"), content);
}

// An uncompressed true-colour TGA of w x h pixels of the given BGRA bytes.
static std::string Tga(int w, int h, std::initializer_list<uint32_t> pixels)
{
	// The TGA header is 18 bytes, and the fields not set below stay zero: no ID text, no colour
	// map, origin at 0.
	std::string out(18, '\0');
	out[2] = 2;
	// Only the low byte of each 16-bit size is written, so width and height must stay below 256.
	// The caller must also pass exactly w * h pixels, as nothing here checks that.
	out[12] = char(w);
	out[14] = char(h);
	// 32 bits per pixel, of which the next byte declares 8 as alpha.
	out[16] = 32;
	out[17] = 8;
	// Writes the lowest byte first, so 0xFFFF0000 becomes 00 00 FF FF: blue 0, green 0, red 255,
	// alpha 255.
	for (uint32_t p : pixels)
		for (int i = 0; i < 4; ++i)
			out += char(p >> (8 * i));
	return out;
}

TEST_F(SharedLibFiles, TextureTypes)
{
	// The expected types follow from the pixels: 3 when all are white, 2 when all share another
	// colour, 1 when colours differ, and 0 when the file is missing or not an image. Alpha plays
	// no part: clear.tga is still 3 with alpha 0, and red.tga is 2 although its alphas are FF and
	// 80.
	m_dir.Put("white.tga", Tga(2, 2, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}));
	m_dir.Put("clear.tga", Tga(2, 1, {0x00FFFFFF, 0x00FFFFFF}));
	m_dir.Put("red.tga", Tga(2, 1, {0xFFFF0000, 0x80FF0000}));
	// The second pixel differs by one step of blue, FE against FF, which is enough to count as
	// mixed.
	m_dir.Put("mixed.tga", Tga(2, 1, {0xFFFFFFFF, 0xFFFFFFFE}));
	m_dir.Put("junk.tga", "not an image");
	RunCases({
		{"check(GetTextureType('white.tga') == 3 and GetTextureType('clear.tga') == 3 and GetTextureType('red.tga') == 2)\n"
		 "check(GetTextureType('mixed.tga') == 1 and GetTextureType('junk.tga') == 0 and GetTextureType('none.tga') == 0)",
		 ""},
		{"check(GetTextureType() == nil)", "VEX::l_GetTextureType: Invalid Number of Arguments"},
	});
}

} // namespace
