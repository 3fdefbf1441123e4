#include "MOR/net/crCrypto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "MOR/net/crBase64.h"
#include "platform/crypto.h"

namespace {

std::string Hex(const uint8_t* p, size_t n)
{
	static const char digits[] = "0123456789abcdef";
	std::string s;
	for (size_t i = 0; i < n; ++i)
		s += {digits[p[i] >> 4], digits[p[i] & 15]};
	return s;
}

std::vector<uint8_t> Unhex(const char* text)
{
	std::vector<uint8_t> out;
	for (; text[0] && text[1]; text += 2)
		out.push_back(uint8_t(std::stoi(std::string(text, 2), nullptr, 16)));
	return out;
}

// A 2048-bit key in the two PEM forms a key tool writes.
constexpr char kPublicKey[] = R"(-----BEGIN PUBLIC KEY-----
MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAkafc2mqq9gHMQU+6nHmL
WxagxQM7sfQnp63VdvsfU1Vgdmi4mnN9s+dCDLbApCaUQepHi4cp2EFb8zUEfuMV
8d6ghEF+HrBYNfUqefmnY2JbY1dmlzIYu4B3ZG07nUSuIWidLnBWXCr4M9JgUyvy
znIT86Btnzi9eNJ7lSg7SK+3zgeSUwH9+hIc0QN5l0NlfkQ5YuTI3tfz3oH8LIvJ
4ka5hP86rXfHnOIY1PUvwnLbu773sa108Mr7LGHowViDnc/cXQH3v93IvudX4AaQ
ApyXljY2gTj8Z08J2vL/hGGs0toYjeZy1WtbEruyZHtmeKfmaMLgdsbU6FMWDIet
CwIDAQAB
-----END PUBLIC KEY-----
)";
constexpr char kRsaPublicKey[] = R"(-----BEGIN RSA PUBLIC KEY-----
MIIBCgKCAQEAkafc2mqq9gHMQU+6nHmLWxagxQM7sfQnp63VdvsfU1Vgdmi4mnN9
s+dCDLbApCaUQepHi4cp2EFb8zUEfuMV8d6ghEF+HrBYNfUqefmnY2JbY1dmlzIY
u4B3ZG07nUSuIWidLnBWXCr4M9JgUyvyznIT86Btnzi9eNJ7lSg7SK+3zgeSUwH9
+hIc0QN5l0NlfkQ5YuTI3tfz3oH8LIvJ4ka5hP86rXfHnOIY1PUvwnLbu773sa10
8Mr7LGHowViDnc/cXQH3v93IvudX4AaQApyXljY2gTj8Z08J2vL/hGGs0toYjeZy
1WtbEruyZHtmeKfmaMLgdsbU6FMWDIetCwIDAQAB
-----END RSA PUBLIC KEY-----
)";

} // namespace

TEST(CipherKeys, MakeKeyFromTextRepeatsTheTextTo32Bytes)
{
	uint8_t key[32];
	MOR::MakeKeyFromText(key, "abc", 0);
	EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 32), "abcabcabcabcabcabcabcabcabcabcab");
	MOR::MakeKeyFromText(key, "abcdef", 2);
	EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 4), "abab");
	MOR::MakeKeyFromText(key, "", 0);
	EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 32), std::string(32, '\0'));
}

TEST(AesCipher, EncryptsAndDecryptsWholeBlocksInPlace)
{
	// A published AES-256-CBC test vector (two blocks, one CBC chain).
	const auto key = Unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
	const auto iv = Unhex("000102030405060708090a0b0c0d0e0f");
	const auto plain = Unhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
	const char cipherHex[] = "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d";

	MOR::AesCipher encrypt, decrypt(1);
	ASSERT_EQ(encrypt.SetKey(key.data(), iv.data()), nullptr);
	ASSERT_EQ(decrypt.SetKey(key.data(), iv.data()), nullptr);
	std::vector<uint8_t> data = plain;
	ASSERT_EQ(encrypt.Process(data.data(), 16), nullptr);
	ASSERT_EQ(encrypt.Process(data.data() + 16, 16), nullptr); // the chain goes on
	EXPECT_EQ(Hex(data.data(), data.size()), cipherHex);
	ASSERT_EQ(decrypt.Process(data.data(), data.size()), nullptr);
	EXPECT_EQ(data, plain);

	EXPECT_STREQ(encrypt.Process(data.data(), 15), "Failed"); // no padding: whole blocks only
}

TEST(AesCipher, ErrorsAreTheSystemTexts)
{
	MOR::AesCipher cipher;
	uint8_t block[16] = {};
	EXPECT_EQ(cipher.Process(block, 0), nullptr); // nothing to do, even without a key
	EXPECT_EQ(cipher.Process(nullptr, 16), nullptr);
	EXPECT_STREQ(cipher.Process(block, 16), "Encryption not initialized");
	EXPECT_STREQ(cipher.SetKey(nullptr, block), "Invalid key / IV");
	EXPECT_STREQ(cipher.SetKey(block, nullptr), "Invalid key / IV");
	EXPECT_EQ(MOR::MbedTlsErrorText(0), nullptr);
	EXPECT_STREQ(MOR::MbedTlsErrorText(-0x6100), "Failed");
}

TEST(CryptoRandom, TheGeneratorIsSeededOnceAndGivesFreshBytes)
{
	ASSERT_TRUE(MOR::InitCryptoLibrary());
	ASSERT_TRUE(MOR::InitCryptoLibrary());
	uint8_t a[32] = {}, b[32] = {};
	ASSERT_EQ(platform::RandomGenerate(nullptr, a, sizeof a), 0);
	ASSERT_EQ(platform::RandomGenerate(nullptr, b, sizeof b), 0);
	EXPECT_NE(memcmp(a, b, sizeof a), 0);
	std::vector<uint8_t> big(5000); // more than one request of the generator
	EXPECT_EQ(platform::RandomGenerate(nullptr, big.data(), big.size()), 0);
	EXPECT_TRUE(platform::SystemRandomBytes(a, sizeof a));
}

TEST(PemKeys, KeysAreReadFromTheFirstKnownBeginLine)
{
	MOR::RsaKey key{};
	ASSERT_TRUE(MOR::ReadPemRsaKey(kPublicKey, &key));
	EXPECT_EQ(key.m_public, 1);
	EXPECT_EQ(Hex(key.m_modulus, 4), "91a7dcda");
	EXPECT_EQ(Hex(key.m_modulus + 252, 4), "0c87ad0b");
	EXPECT_EQ(key.m_exponent, 65537u);

	// The RSA forms take the first 256 decoded bytes as they are.
	MOR::RsaKey raw{};
	ASSERT_TRUE(MOR::ReadPemRsaKey(kRsaPublicKey, &raw));
	EXPECT_EQ(raw.m_public, 1);
	EXPECT_EQ(Hex(raw.m_modulus, 4), "3082010a");

	// A private key of the same layout reads as private.
	std::string priv = kPublicKey;
	for (const char* word : {"BEGIN", "END"}) {
		size_t at = priv.find(std::string(word) + " PUBLIC");
		priv.replace(at + strlen(word) + 1, 6, "PRIVATE");
	}
	ASSERT_TRUE(MOR::ReadPemRsaKey(priv.c_str(), &key));
	EXPECT_EQ(key.m_public, 0);
}

TEST(PemKeys, DamagedTextIsRefusedWithoutReadingPastIt)
{
	std::string noEnd = kPublicKey;
	noEnd.resize(noEnd.find("-----END"));
	std::string shortBody = kPublicKey;
	shortBody.erase(shortBody.find("MIIB"), 300);
	const std::string cases[] = {
		"",
		"no key here",
		noEnd,
		shortBody,
		"-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n",
	};
	for (const std::string& text : cases) {
		MOR::RsaKey key{};
		EXPECT_FALSE(MOR::ReadPemRsaKey(text.c_str(), &key)) << text;
	}
}
