#include "platform/crypto.h"

#include <cerrno>
#include <mutex>
#include <sys/random.h>

#include <mbedtls/cipher.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/sha256.h>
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

// --- AES-256-CBC -----------------------------------------------------------

struct AesCbc {
	mbedtls_cipher_context_t context;
};

int AesCbcCreate(AesCbc** out, bool decrypt, const uint8_t key[32], const uint8_t iv[16])
{
	*out = nullptr;
	const mbedtls_cipher_info_t* info = mbedtls_cipher_info_from_values(MBEDTLS_CIPHER_ID_AES, 256, MBEDTLS_MODE_CBC);
	if (!info)
		return MBEDTLS_ERR_CIPHER_FEATURE_UNAVAILABLE;
	auto* cipher = new AesCbc;
	mbedtls_cipher_init(&cipher->context);
	int ret = mbedtls_cipher_setup(&cipher->context, info);
	if (ret == 0)
		ret = mbedtls_cipher_set_padding_mode(&cipher->context, MBEDTLS_PADDING_NONE);
	if (ret == 0)
		ret = mbedtls_cipher_setkey(&cipher->context, key, 256, decrypt ? MBEDTLS_DECRYPT : MBEDTLS_ENCRYPT);
	if (ret == 0)
		ret = mbedtls_cipher_set_iv(&cipher->context, iv, 16);
	if (ret == 0)
		ret = mbedtls_cipher_reset(&cipher->context);
	if (ret != 0) {
		AesCbcDestroy(cipher);
		return ret;
	}
	*out = cipher;
	return 0;
}

int AesCbcProcess(AesCbc* cipher, uint8_t* data, size_t n)
{
	size_t written = 0, finished = 0;
	int ret = mbedtls_cipher_update(&cipher->context, data, n, data, &written);
	if (ret == 0)
		ret = mbedtls_cipher_finish(&cipher->context, data + written, &finished);
	int reset = mbedtls_cipher_reset(&cipher->context);
	return ret ? ret : reset;
}

void AesCbcDestroy(AesCbc* cipher)
{
	if (!cipher)
		return;
	mbedtls_cipher_free(&cipher->context);
	delete cipher;
}

} // namespace platform
