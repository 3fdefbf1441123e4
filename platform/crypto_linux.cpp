#include "platform/crypto.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/random.h>

#include <mbedtls/aes.h>
#include <mbedtls/cipher.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha256.h>
#include <mbedtls/sha512.h>
#include <mbedtls/version.h>

namespace platform {

bool SystemRandomBytes(void* dst, size_t n)
{
	auto* out = static_cast<unsigned char*>(dst);
	while (n) {
		ssize_t got = getrandom(out, n, 0);
		if (got < 0) {
			if (errno == EINTR)
				continue;
			return false;
		}
		out += got;
		n -= size_t(got);
	}
	return true;
}

void SecureZero(void* p, size_t n) { mbedtls_platform_zeroize(p, n); }

// --- Random generator ------------------------------------------------------

namespace {

struct Generator {
	std::mutex lock; // seeding only; the DRBG locks itself while it generates
	mbedtls_entropy_context entropy;
	mbedtls_ctr_drbg_context drbg;
	bool contexts = false; // both initialised (to be freed before a new seeding)
	bool seeded = false;
};

Generator& TheGenerator()
{
	static Generator* generator = new Generator; // lives to the end, past static destructors
	return *generator;
}

int KernelEntropy(void*, unsigned char* out, size_t n, size_t* produced)
{
	if (!SystemRandomBytes(out, n))
		return MBEDTLS_ERR_ENTROPY_SOURCE_FAILED;
	*produced = n;
	return 0;
}

} // namespace

int SeedRandomGenerator(int reseedInterval)
{
	Generator& g = TheGenerator();
	std::lock_guard guard(g.lock);
	if (g.contexts) {
		g.seeded = false;
		mbedtls_ctr_drbg_free(&g.drbg);
		mbedtls_entropy_free(&g.entropy);
	}
	mbedtls_ctr_drbg_init(&g.drbg);
	mbedtls_entropy_init(&g.entropy);
	g.contexts = true;
	int ret = mbedtls_entropy_add_source(&g.entropy, KernelEntropy, nullptr, 32, MBEDTLS_ENTROPY_SOURCE_STRONG);
	if (ret == 0)
		ret = mbedtls_ctr_drbg_seed(&g.drbg, mbedtls_entropy_func, &g.entropy, nullptr, 0);
	if (ret == 0) {
		mbedtls_ctr_drbg_set_reseed_interval(&g.drbg, reseedInterval);
		g.seeded = true;
	}
	return ret;
}

int RandomGenerate(void*, unsigned char* dst, size_t n)
{
	Generator& g = TheGenerator();
	if (!g.seeded)
		return MBEDTLS_ERR_CTR_DRBG_ENTROPY_SOURCE_FAILED;
	// One request gives at most MBEDTLS_CTR_DRBG_MAX_REQUEST bytes.
	while (n) {
		size_t chunk = n < MBEDTLS_CTR_DRBG_MAX_REQUEST ? n : MBEDTLS_CTR_DRBG_MAX_REQUEST;
		if (int ret = mbedtls_ctr_drbg_random(&g.drbg, dst, chunk))
			return ret;
		dst += chunk;
		n -= chunk;
	}
	return 0;
}

// --- Digests ---------------------------------------------------------------

int Sha256(const void* data, size_t n, uint8_t digest[32])
{
#if MBEDTLS_VERSION_MAJOR >= 3
	return mbedtls_sha256(static_cast<const unsigned char*>(data), n, digest, 0);
#else
	return mbedtls_sha256_ret(static_cast<const unsigned char*>(data), n, digest, 0);
#endif
}

int Sha512(const void* data, size_t n, uint8_t digest[64])
{
#if MBEDTLS_VERSION_MAJOR >= 3
	return mbedtls_sha512(static_cast<const unsigned char*>(data), n, digest, 0);
#else
	return mbedtls_sha512_ret(static_cast<const unsigned char*>(data), n, digest, 0);
#endif
}

// --- AES-256-CBC -----------------------------------------------------------

// The block cipher and the chain's IV held here, not behind the generic
// cipher layer: a packet is a block or two, and that layer's buffering,
// finish and reset cost as much as ciphering them.
struct AesCbc {
	mbedtls_aes_context context;
	int mode; // MBEDTLS_AES_ENCRYPT or MBEDTLS_AES_DECRYPT
	unsigned char iv[16];
};

int AesCbcCreate(AesCbc** out, bool decrypt, const uint8_t key[32], const uint8_t iv[16])
{
	*out = nullptr;
	auto* cipher = new AesCbc;
	mbedtls_aes_init(&cipher->context);
	cipher->mode = decrypt ? MBEDTLS_AES_DECRYPT : MBEDTLS_AES_ENCRYPT;
	memcpy(cipher->iv, iv, sizeof cipher->iv);
	const int ret = decrypt ? mbedtls_aes_setkey_dec(&cipher->context, key, 256)
							: mbedtls_aes_setkey_enc(&cipher->context, key, 256);
	if (ret != 0) {
		AesCbcDestroy(cipher);
		return ret;
	}
	*out = cipher;
	return 0;
}

int AesCbcProcess(AesCbc* cipher, uint8_t* data, size_t n) { return AesCbcProcessTo(cipher, data, data, n); }

namespace {

// out = a ^ b over one block, eight bytes a step (out may be a or b).
void XorBlock(uint8_t* out, const uint8_t* a, const uint8_t* b)
{
	for (int i = 0; i < 16; i += 8) {
		uint64_t x, y;
		memcpy(&x, a + i, 8);
		memcpy(&y, b + i, 8);
		x ^= y;
		memcpy(out + i, &x, 8);
	}
}

} // namespace

// The whole blocks go through, continuing the chain; a partial last block
// is an error after them, as the generic layer without padding has it. The
// chaining is done here around the library's block function: its own CBC
// loop goes a byte at a time, and costs as much as the block itself.
int AesCbcProcessTo(AesCbc* cipher, const uint8_t* in, uint8_t* out, size_t n)
{
	const size_t whole = n & ~size_t(15);
	uint8_t block[16], next[16];
	int ret = 0;
	for (size_t at = 0; at < whole && ret == 0; at += 16) {
		if (cipher->mode == MBEDTLS_AES_ENCRYPT) {
			XorBlock(block, in + at, cipher->iv);
			ret = mbedtls_aes_crypt_ecb(&cipher->context, MBEDTLS_AES_ENCRYPT, block, out + at);
			memcpy(cipher->iv, out + at, 16);
		} else {
			memcpy(next, in + at, 16); // in and out may be the same bytes
			ret = mbedtls_aes_crypt_ecb(&cipher->context, MBEDTLS_AES_DECRYPT, next, block);
			XorBlock(out + at, block, cipher->iv);
			memcpy(cipher->iv, next, 16);
		}
	}
	mbedtls_platform_zeroize(block, sizeof block);
	if (ret != 0)
		return ret;
	return whole == n ? 0 : MBEDTLS_ERR_CIPHER_FULL_BLOCK_EXPECTED;
}

void AesCbcDestroy(AesCbc* cipher)
{
	if (!cipher)
		return;
	mbedtls_aes_free(&cipher->context);
	mbedtls_platform_zeroize(cipher->iv, sizeof cipher->iv);
	delete cipher;
}

// --- RSA -------------------------------------------------------------------

struct RsaKey {
	mbedtls_pk_context context;
};

int RsaKeyParse(RsaKey** out, const char* text, size_t length, bool isPublic)
{
	*out = nullptr;
	auto* key = new RsaKey;
	mbedtls_pk_init(&key->context);
	const auto* bytes = reinterpret_cast<const unsigned char*>(text);
	int ret;
	if (isPublic)
		ret = mbedtls_pk_parse_public_key(&key->context, bytes, length);
	else
#if MBEDTLS_VERSION_MAJOR >= 3
		ret = mbedtls_pk_parse_key(&key->context, bytes, length, nullptr, 0, RandomGenerate, nullptr);
#else
		ret = mbedtls_pk_parse_key(&key->context, bytes, length, nullptr, 0);
#endif
	if (ret == 0 && mbedtls_pk_get_type(&key->context) != MBEDTLS_PK_RSA)
		ret = MBEDTLS_ERR_PK_KEY_INVALID_FORMAT;
	if (ret != 0) {
		RsaKeyDestroy(key);
		return ret;
	}
	*out = key;
	return 0;
}

void RsaKeyDestroy(RsaKey* key)
{
	if (!key)
		return;
	mbedtls_pk_free(&key->context);
	mbedtls_platform_zeroize(key, sizeof *key);
	delete key;
}

size_t RsaKeyBits(const RsaKey* key) { return mbedtls_pk_get_bitlen(&key->context); }

void RsaKeyUseOaep(RsaKey* key) { mbedtls_rsa_set_padding(mbedtls_pk_rsa(key->context), MBEDTLS_RSA_PKCS_V21, MBEDTLS_MD_SHA1); }

int RsaEncrypt(RsaKey* key, const uint8_t* in, size_t n, uint8_t* out, size_t* written, size_t capacity)
{
	return mbedtls_pk_encrypt(&key->context, in, n, out, written, capacity, RandomGenerate, nullptr);
}

int RsaDecrypt(RsaKey* key, const uint8_t* in, size_t n, uint8_t* out, size_t* written, size_t capacity)
{
	return mbedtls_pk_decrypt(&key->context, in, n, out, written, capacity, RandomGenerate, nullptr);
}

int RsaSign(RsaKey* key, const uint8_t digest[32], uint8_t* signature, size_t* written, size_t capacity)
{
	if (capacity < mbedtls_pk_get_len(&key->context))
		return MBEDTLS_ERR_PK_BAD_INPUT_DATA;
#if MBEDTLS_VERSION_MAJOR >= 3
	return mbedtls_pk_sign(&key->context, MBEDTLS_MD_SHA256, digest, 32, signature, capacity, written, RandomGenerate,
						   nullptr);
#else
	return mbedtls_pk_sign(&key->context, MBEDTLS_MD_SHA256, digest, 32, signature, written, RandomGenerate, nullptr);
#endif
}

int RsaVerify(RsaKey* key, const uint8_t digest[32], const uint8_t* signature, size_t n)
{
	return mbedtls_pk_verify(&key->context, MBEDTLS_MD_SHA256, digest, 32, signature, n);
}

int RsaRecoverSigned(RsaKey* key, const uint8_t* in, size_t n, uint8_t* out, size_t* written, size_t capacity)
{
	mbedtls_rsa_context* rsa = mbedtls_pk_rsa(key->context);
	const size_t size = mbedtls_rsa_get_len(rsa);
	if (n != size || size > 512)
		return MBEDTLS_ERR_RSA_BAD_INPUT_DATA;
	unsigned char block[512];
	int ret = mbedtls_rsa_public(rsa, in, block);
	// 00 01 FF..FF (at least eight) 00 data
	size_t at = 2;
	if (ret == 0) {
		while (at < size && block[at] == 0xFF)
			++at;
		if (block[0] != 0 || block[1] != 1 || at - 2 < 8 || at >= size || block[at] != 0)
			ret = MBEDTLS_ERR_RSA_INVALID_PADDING;
	}
	if (ret == 0 && size - at - 1 > capacity)
		ret = MBEDTLS_ERR_RSA_OUTPUT_TOO_LARGE;
	if (ret == 0) {
		*written = size - at - 1;
		memcpy(out, block + at + 1, *written);
	}
	mbedtls_platform_zeroize(block, sizeof block);
	return ret;
}

} // namespace platform
