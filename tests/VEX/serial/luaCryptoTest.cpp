// The hash, AES and RSA functions as scripts use them, on the engine's main
// script state.
#include "VEX/serial/luaCrypto.h"

#include "MOR/core/appRegistry.h"
#include "MOR/net/crCrypto.h"
#include "platform/crypto.h"
#include "testSupport.h"
#include "tests/VEX/script/scriptLibTestSupport.h"

#include <gtest/gtest.h>

#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>

#include <string>

namespace {

// A fresh RSA key pair of the given size as PEM texts: public, private.
std::pair<std::string, std::string> MakeKeyPair(unsigned bits)
{
	// Checks here are EXPECT because gtest's ASSERT macros return without a value, which a
	// function returning a pair cannot do. After a failure the code therefore runs on to the end.
	EXPECT_TRUE(MOR::InitCryptoLibrary());
	mbedtls_pk_context pk;
	mbedtls_pk_init(&pk);
	// The setup allocates the RSA context inside pk, so it has to come before mbedtls_pk_rsa is
	// used to generate the key.
	EXPECT_EQ(mbedtls_pk_setup(&pk, mbedtls_pk_info_from_type(MBEDTLS_PK_RSA)), 0);
	EXPECT_EQ(mbedtls_rsa_gen_key(mbedtls_pk_rsa(pk), platform::RandomGenerate, nullptr, bits, 65537), 0);
	// Both writers leave zero-terminated text at the start of the buffer, which is why the return
	// below can build strings from bare char pointers.
	unsigned char publicPem[4096], privatePem[8192];
	EXPECT_EQ(mbedtls_pk_write_pubkey_pem(&pk, publicPem, sizeof publicPem), 0);
	EXPECT_EQ(mbedtls_pk_write_key_pem(&pk, privatePem, sizeof privatePem), 0);
	// Only the PEM texts outlive the context. The private text carries the public half too, so a
	// key loaded from it can also encrypt and check signatures.
	mbedtls_pk_free(&pk);
	return {reinterpret_cast<char*>(publicPem), reinterpret_cast<char*>(privatePem)};
}

class Crypto : public test::ScriptLibTest {
protected:
	// Generating a 2048-bit key is slow, so one pair serves the whole suite. Tests share these
	// texts and must leave them unchanged.
	static void SetUpTestSuite() { s_keys = MakeKeyPair(2048); }

	void SetUp() override { VEX::RegisterLuaModules(L); }
	void TearDown() override
	{
		// The single nil goes to the first name and Lua fills the other names with nil. The
		// collection that follows then reclaims the keys and buffers a test left in globals. A
		// test that adds a global should add it here or clear it itself, as the scripts do with
		// secret and expected.
		EXPECT_EQ(test::RunIn(L, "pubPem, privPem, smallPem, pub, priv, oaep, hex, block = nil collectgarbage()"), "");
	}

	// Sets a global to the bytes.
	void SetBytes(const char* name, const std::string& bytes)
	{
		// The length is passed explicitly because ciphertext and padding may contain zero bytes,
		// which would cut a zero-terminated string short.
		lua_pushlstring(L, bytes.data(), bytes.size());
		lua_setglobal(L, name);
	}

	static inline std::pair<std::string, std::string> s_keys;
};

// Sizes are a 16-byte IV plus padded data: 15 bytes pad to 16 and give 32, 16 bytes pad to 32 and
// give 48, 100 bytes pad to 112 and give 128. A string yields a string and a pstr yields a pstr.
// Decrypting with the wrong secret is only required not to return the data, since random bytes can
// now and then end in valid padding. Sixteen bytes pass the length check but hold an IV and no
// data block, so they fail later than the empty and 33-byte inputs do.
TEST_F(Crypto, DigestsAndAESRoundTripsWithTheirSizes)
{
	// The cases run in order on one script state: hex is stored as a global by the first one.
	RunCases({
		{"hex = function(s) return (s:gsub('.', function(c) return string.format('%02x', c:byte()) end)) end\n"
		 "check(hex(SHA256('abc')) == 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad')\n"
		 "check(hex(SHA512('abc')):sub(1, 16) == 'ddaf35a193617aba' and #SHA512('abc') == 64)\n"
		 "check(SHA256(pstr('abc')) == SHA256('abc') and SHA256(12) == SHA256('12'))\n"
		 "check(SHA256({}) == SHA256(''))",
		 ""},
		// IV + the data padded to whole blocks, a full block of padding included.
		{"for n, size in pairs({[0] = 32, [1] = 32, [15] = 32, [16] = 48, [17] = 48, [100] = 128}) do\n"
		 "  local data = string.rep('d', n)\n"
		 "  local err, enc = AESEncrypt('key', data)\n"
		 "  check(err == nil and type(enc) == 'string' and #enc == size, n)\n"
		 "  local err2, dec = AESDecrypt('key', enc)\n"
		 "  check(err2 == nil and dec == data, n)\n"
		 "  check(select(2, AESDecrypt('other', enc)) ~= data, n)\n"
		 "end\n"
		 "local a, b = select(2, AESEncrypt('k', 'same')), select(2, AESEncrypt('k', 'same'))\n"
		 "check(a ~= b, 'a new IV each time')",
		 ""},
		{"local err, enc = AESEncrypt(pstr('k'), pstr('hi'))\n"
		 "check(err == nil and type(enc) == 'userdata')\n"
		 "local err2, dec = AESDecrypt('k', enc)\n"
		 "check(err2 == nil and type(dec) == 'userdata' and select(2, AESDecrypt('k', enc:str())) == 'hi')\n"
		 "for _, n in ipairs({0, 16, 40, 41, 100}) do\n"
		 "  local data = pstr(string.rep('p', n))\n"
		 "  local dec = select(2, AESDecrypt('k', select(2, AESEncrypt('k', data))))\n"
		 "  check(type(dec) == 'userdata' and dec:str() == data:str(), n)\n"
		 "end",
		 ""},
		{"check(AESDecrypt('k', string.rep('x', 16)) == 'decrypt fail')", ""},
		{"check(AESEncrypt('', 'x') == 'bad secret')", "VEX::l_AESEncrypt: secret"},
		{"check(AESEncrypt(nil, 'x') == 'bad secret')", "VEX::l_AESEncrypt: secret"},
		{"check(AESEncrypt('k', {}) == 'bad data')", "VEX::l_AESEncrypt: data"},
		{"check(AESDecrypt({}, 'x') == 'bad secret')", "VEX::l_AESDecrypt: secret"},
		{"check(AESDecrypt('k', '') == 'bad data')", "VEX::l_AESDecrypt: encrypted && (encrypted_len % AES_SIZE_BLOCK == 0)"},
		{"check(AESDecrypt('k', string.rep('x', 33)) == 'bad data')",
		 "VEX::l_AESDecrypt: encrypted && (encrypted_len % AES_SIZE_BLOCK == 0)"},
	});
}

// Blocks encrypted here with a known key: the secret's key rule and the
// padding check.
TEST_F(Crypto, AESDecryptUsesTheRepeatedSecretAndChecksThePaddingWhole)
{
	// The plaintext is taken by value because Process overwrites it in place, so what follows the
	// IV in the result is ciphertext. No padding is added here: the caller passes whole 16-byte
	// blocks, which is what allows broken padding to be built.
	auto encrypt = [](const std::string& key32, std::string plain) {
		const std::string iv(16, '\x07');
		MOR::AesCipher cipher(0);
		EXPECT_EQ(cipher.SetKey(reinterpret_cast<const uint8_t*>(key32.data()), reinterpret_cast<const uint8_t*>(iv.data())),
				  nullptr);
		EXPECT_EQ(cipher.Process(plain.data(), plain.size()), nullptr);
		return iv + plain;
	};
	const std::string five = "abcde", forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
	// Five bytes repeat to fill 32: six full copies make 30, then "ab". The 40-byte secret goes
	// the other way and only its first 32 bytes count.
	const std::string fiveKey = "abcdeabcdeabcdeabcdeabcdeabcdeab";
	// The last byte gives the number of padding bytes, and each of those must hold that same
	// number. "hello" with eleven 0x0b bytes fills a block and yields "hello"; a block of sixteen
	// 0x10 yields empty text. Counts of 0, 0x11 and 0x90 fall outside 1 to 16. In the row with
	// 0x0c before the final 0x0b the count is valid but one padding byte differs, so looking at
	// the last byte alone would accept it. Of thirty-two 0x10 bytes only the last sixteen are
	// removed.
	struct Case {
		std::string key, plain, secret;
		std::string result; // the plaintext, or the error text
	} cases[] = {
		{fiveKey, "hello" + std::string(11, '\x0b'), five, "hello"},
		{forty.substr(0, 32), "hello" + std::string(11, '\x0b'), forty, "hello"},
		{fiveKey, std::string(16, '\x10'), five, ""},
		{fiveKey, "hello\x0b" + std::string(10, '\x0a'), five, "hello\x0b"},
		{fiveKey, std::string(15, 'x') + '\0', five, "decrypt fail"},
		{fiveKey, std::string(15, 'x') + '\x90', five, "decrypt fail"},
		{fiveKey, std::string(15, 'x') + '\x11', five, "decrypt fail"},
		{fiveKey, "hello" + std::string(9, '\x0b') + "\x0c\x0b", five, "decrypt fail"},
		{fiveKey, std::string(32, '\x10'), five, std::string(16, '\x10')},
	};
	for (const Case& c : cases) {
		SetBytes("block", encrypt(c.key, c.plain));
		SetBytes("secret", c.secret);
		SetBytes("expected", c.result);
		// One comparison serves both outcomes: err is nil on success, so the expression gives the
		// plaintext, otherwise the error text.
		EXPECT_EQ(test::RunIn(L, "local err, plain = AESDecrypt(secret, block)\n"
								 "check((err or plain) == expected, tostring(err))\n"
								 "secret, expected = nil"),
				  "")
			<< c.plain;
	}
}

// A 2048-bit key works on 256-byte blocks, and PKCS#1 v1.5 padding takes at least 11 of them,
// leaving 245 for data. That is why 246 bytes give 'Invalid data size', while 257 exceed the block
// itself and are refused earlier with another text. The recovered signature content is 51 bytes: a
// 19-byte prefix naming the hash, then the 32-byte digest, hence sub(20).
TEST_F(Crypto, RSAKeysEncryptDecryptSignAndVerify)
{
	SetBytes("pubPem", s_keys.first);
	SetBytes("privPem", s_keys.second);
	// Order matters: pub and priv are created by the fifth case and used by the later ones, so the
	// case that frees pub has to stay last. It frees the key twice to show that the second call
	// does no harm.
	RunCases({
		{"check(RSACreate(string.rep('x', 100)) == 'Invalid key data')", ""},
		{"check(RSACreate() == 'Invalid key data' and RSACreate(1e200) == 'Invalid key data')", ""},
		{"check(RSACreate(string.rep('x', 200)) == 'Missing header tag')", ""},
		{"check(RSACreate((pubPem:gsub('\\nMII', '\\nAAA', 1))) == 'Failed')", ""},
		{"local err\n"
		 "err, pub = RSACreate(pubPem) check(err == nil and getmetatable(pub) ~= nil)\n"
		 "err, priv = RSACreate(privPem) check(err == nil)",
		 ""},
		{"check(RSAPublicEncrypt(pub, string.rep('a', 246)) == 'Invalid data size')", ""},
		{"check(RSAPublicEncrypt(pub, '') == 'invalid data')", "VEX::l_RSAProcess: uData && uData <= RSA_SIZE_BLOCK"},
		{"check(RSAPublicEncrypt(pub, string.rep('a', 257)) == 'invalid data')",
		 "VEX::l_RSAProcess: uData && uData <= RSA_SIZE_BLOCK"},
		{"local err, enc = RSAPublicEncrypt(pub, 'the secret')\n"
		 "check(err == nil and #enc == 256)\n"
		 "check(select(2, RSAPrivateDecrypt(priv, enc)) == 'the secret')\n"
		 "check(RSAPrivateDecrypt(pub, enc) == 'invalid key')\n"
		 "check(RSAPrivateDecrypt(priv, enc:sub(2)) == 'Invalid data size')\n"
		 "check(RSAPrivateDecrypt(priv, enc:reverse()) == 'Failed')\n"
		 "check(RSAPublicDecrypt(pub, enc) == 'Failed')\n"
		 "check(RSAPublicDecrypt(pub, 'short') == 'Invalid data size')",
		 ""},
		{"check(RSAPrivateEncrypt(priv, string.rep('a', 10)) == 'Invalid operation')\n"
		 "check(RSAPrivateEncrypt(pub, 'a') == 'invalid key')\n"
		 "check(RSAPrivateEncrypt(priv, string.rep('a', 246)) == 'Invalid data size')",
		 ""},
		// A signature checks with either key, recovers the signed digest with
		// the public key, and fails once changed.
		{"local hash = SHA256('message')\n"
		 "local err, sig = RSACreateSignature(priv, hash)\n"
		 "check(err == nil and #sig == 256)\n"
		 "check(select('#', RSACheckSignature(pub, sig, hash)) == 1 and RSACheckSignature(pub, sig, hash) == nil)\n"
		 "check(RSACheckSignature(priv, sig, hash) == nil)\n"
		 "check(RSACheckSignature(pub, sig, SHA256('other')) == 'Failed')\n"
		 "check(RSACheckSignature(pub, sig:reverse(), hash) == 'Failed')\n"
		 "local recovered = select(2, RSAPublicDecrypt(pub, sig))\n"
		 "check(#recovered == 51 and recovered:sub(20) == hash)\n"
		 "check(RSACreateSignature(pub, hash) == 'Invalid key')",
		 ""},
		{"check(RSACreateSignature(priv, 'short') == 'Invalid hash')",
		 "VEX::l_RSACreateSignature: uDataHash == SHA256_LENGTH"},
		{"check(RSACheckSignature(pub, 'short', SHA256('')) == 'Invalid signature')",
		 "VEX::l_RSACheckSignature: uSignature == RSA_SIZE_BLOCK"},
		{"check(RSACheckSignature(pub, string.rep('s', 256), 'short') == 'Invalid hash')",
		 "VEX::l_RSACheckSignature: uDataHash == SHA256_LENGTH"},
		// The OAEP flag stays on the key: it encrypts with OAEP and signs
		// with PSS from then on.
		{"local err\n"
		 "err, oaep = RSACreate(privPem)\n"
		 "local enc = select(2, RSAPublicEncrypt(oaep, 'x'))\n"
		 "check(RSAPrivateDecrypt(oaep, enc, true) == 'Failed')\n"
		 "check(select(2, RSAPrivateDecrypt(oaep, select(2, RSAPublicEncrypt(oaep, 'y')))) == 'y')\n"
		 // The PKCS#1 key cannot read an OAEP message; about one random OAEP
		 // block in 65536 unpads as PKCS#1, into bytes other than the message.
		 "local err, text = RSAPrivateDecrypt(priv, select(2, RSAPublicEncrypt(oaep, 'y')))\n"
		 "check(err == 'Failed' or text ~= 'y')\n"
		 "local sig = select(2, RSACreateSignature(oaep, SHA256('m')))\n"
		 "check(RSACheckSignature(oaep, sig, SHA256('m')) == nil and RSACheckSignature(pub, sig, SHA256('m')) == 'Failed')",
		 ""},
		{"RSAFree(pub) RSAFree(pub)\n"
		 "check(RSAPublicEncrypt(pub, 'x') == 'Not initialized' and RSACheckSignature(pub, string.rep('s', 256), "
		 "SHA256('')) == 'Invalid key')",
		 ""},
	});
	// An argument that is not a key raises a script error instead of returning an error text, so
	// the raised message is searched.
	EXPECT_NE(test::RunIn(L, "RSAPublicEncrypt('key', 'x')").find("RSAKey expected"), std::string::npos);
}

TEST_F(Crypto, OnlyKeysOf2048BitsAreTaken)
{
	const auto small = MakeKeyPair(1024);
	// This is a well-formed private key text, unlike the damaged PEM in the test above, yet it
	// ends in the same 'Failed'.
	SetBytes("smallPem", small.second);
	RunCases({{"check(RSACreate(smallPem) == 'Failed')", ""}});
}

} // namespace
