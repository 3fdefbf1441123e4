/*
 * Reads RSA keys from PEM text, seeds the random generator on first need, stretches text into
 * 32-byte keys and wraps the platform's AES-CBC cipher. PEM reading finds the boundaries, decodes
 * the Base64 between them and passes the bytes to the reader chosen by the label. A cipher needs a
 * successful SetKey before it can process data. Cipher functions return null on success and an
 * error text otherwise.
 */
#include "MOR/net/crCrypto.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "MOR/net/crBase64.h"
#include "platform/crypto.h"

namespace MOR {

namespace {

constexpr size_t kModulusSize = sizeof(RsaKey::m_modulus);
constexpr int kReseedInterval = 10000;

// Reads the layout of a DER SubjectPublicKeyInfo of an RSA 2048 key
// leniently: each expected piece is skipped when it is there and left when it
// is not. False when the bytes end before the modulus and exponent.
bool ReadKeyInfo(const uint8_t* p, size_t n, RsaKey* key)
{
	size_t at = 0;
	auto skip = [&](std::initializer_list<uint8_t> expected, size_t extra = 0) {
		// at never passes n, so the subtraction cannot wrap. extra covers bytes whose values vary,
		// such as the two length bytes after 0x82.
		if (n - at < expected.size() + extra || memcmp(p + at, expected.begin(), expected.size()) != 0)
			return;
		at += expected.size() + extra;
	};
	skip({0x30, 0x82}, 2);
	skip({0x30, 0x0D});
	skip({0x06, 0x09});
	skip({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01});
	skip({0x05, 0x00});
	skip({0x03, 0x82, 0x01, 0x0F, 0x00});
	skip({0x30, 0x82}, 2);
	skip({0x02, 0x82}, 2);
	// DER puts a zero byte before an integer whose top bit is set, as a 2048-bit modulus has; it
	// is not part of the number.
	skip({0x00});
	if (n - at < kModulusSize)
		return false;
	memcpy(key->m_modulus, p + at, kModulusSize);
	at += kModulusSize;
	skip({0x02, 0x03});
	if (n - at < 3)
		return false;
	// Big-endian: the bytes 01 00 01 give 65537. If they are missing, the modulus has already been
	// overwritten although the result is false.
	key->m_exponent = uint32_t(p[at]) << 16 | uint32_t(p[at + 1]) << 8 | p[at + 2];
	return true;
}

bool ReadRawModulus(const uint8_t* p, size_t n, RsaKey* key)
{
	if (n < kModulusSize)
		return false;
	// Sets only the modulus; m_exponent keeps whatever the caller put there.
	memcpy(key->m_modulus, p, kModulusSize);
	return true;
}

struct PemKind {
	uint8_t m_public;
	const char* m_label;
	bool (*m_read)(const uint8_t*, size_t, RsaKey*);
};

constexpr PemKind kPemKinds[] = {
	{1, "PUBLIC KEY", ReadKeyInfo},
	{0, "PRIVATE KEY", ReadKeyInfo},
	{1, "RSA PUBLIC KEY", ReadRawModulus},
	{0, "RSA PRIVATE KEY", ReadRawModulus},
};

std::string Boundary(const char* word, const char* label)
{
	return std::string("-----") + word + " " + label + "-----";
}

std::mutex g_initLock;
std::atomic<bool> g_initialised{false};

} // namespace

bool ReadPemRsaKey(const char* text, RsaKey* key)
{
	const std::string_view all(text);
	// Table order, not position in the text, decides which key is read when there are several.
	for (const PemKind& kind : kPemKinds) {
		const std::string begin = Boundary("BEGIN", kind.m_label);
		const size_t start = all.find(begin);
		if (start == std::string_view::npos)
			continue;
		const size_t body = start + begin.size();
		const size_t end = all.find(Boundary("END", kind.m_label), body);
		if (end == std::string_view::npos)
			return false;
		const int64_t chars = int64_t(end - body);
		// Room for each whole group plus a partial one: 10 characters give 9 bytes. Line breaks
		// are counted too, so the buffer is usually larger than needed.
		std::vector<uint8_t> bytes(size_t(chars) / 4 * 3 + 3);
		const int64_t n = Base64Decode(text + body, chars, bytes.data(), bytes.size(), kBase64Standard);
		if (!kind.m_read(bytes.data(), std::min<size_t>(size_t(n), bytes.size()), key))
			return false;
		key->m_public = kind.m_public;
		return true;
	}
	return false;
}

bool InitCryptoLibrary()
{
	if (g_initialised.load(std::memory_order_acquire))
		return true;
	std::lock_guard lock(g_initLock);
	// Checked again under the lock because another thread may have seeded meanwhile. A failed
	// seeding leaves the flag false, so the next call tries again.
	if (!g_initialised.load(std::memory_order_relaxed) && platform::SeedRandomGenerator(kReseedInterval) == 0)
		g_initialised.store(true, std::memory_order_release);
	return g_initialised.load(std::memory_order_relaxed);
}

const char* MbedTlsErrorText(int code) { return code ? kCryptoFailed : nullptr; }

void MakeKeyFromText(uint8_t out[32], const char* text, size_t length)
{
	if (length == 0)
		length = text ? strlen(text) : 0;
	for (size_t i = 0; i < 32; ++i)
		out[i] = length ? uint8_t(text[i % length]) : 0;
}

AesCipher::~AesCipher() { platform::AesCbcDestroy(m_cipher); }

void AesCipher::Clear()
{
	platform::AesCbcDestroy(m_cipher);
	// Without this the destructor or the next SetKey would destroy the same cipher twice.
	m_cipher = nullptr;
}

const char* AesCipher::SetKey(const uint8_t* key32, const uint8_t* iv16)
{
	if (!key32 || !iv16)
		return kInvalidKeyIV;
	if (!InitCryptoLibrary())
		return kLibInitFailed;
	// The arguments and the library are checked first, so those failures keep the old cipher; from
	// here on it is gone, even if creating the new one fails.
	platform::AesCbcDestroy(m_cipher);
	m_cipher = nullptr;
	return MbedTlsErrorText(platform::AesCbcCreate(&m_cipher, m_direction == 1, key32, iv16));
}

const char* AesCipher::Process(void* data, size_t length)
{
	// Tested before the cipher, so empty input succeeds even when no key has been set.
	if (!data || length == 0)
		return nullptr;
	if (!m_cipher)
		return kEncryptionNotInitialized;
	return MbedTlsErrorText(platform::AesCbcProcess(m_cipher, static_cast<uint8_t*>(data), length));
}

const char* AesCipher::Process(const void* in, void* out, size_t length)
{
	if (!in || length == 0)
		return nullptr;
	if (!m_cipher)
		return kEncryptionNotInitialized;
	return MbedTlsErrorText(
		platform::AesCbcProcessTo(m_cipher, static_cast<const uint8_t*>(in), static_cast<uint8_t*>(out), length));
}

} // namespace MOR
