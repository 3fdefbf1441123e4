// Cryptography: the kernel's random bytes, the process's seeded random
// generator, SHA-256 and an AES-256-CBC cipher. Mbed TLS does the work; the
// calls here read the same whatever the library's version. Results are Mbed
// TLS error codes: 0 is success, every failure is negative.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// Fills dst from the kernel's random source (getrandom); false when it fails.
bool SystemRandomBytes(void* dst, size_t n);
// Zeroes n bytes in a way the compiler keeps: for secrets and plaintext.
void SecureZero(void* p, size_t n);

// The process's random generator: a CTR-DRBG over an entropy collector fed by
// the kernel's random source. SeedRandomGenerator (re)initialises and seeds
// it; until it has succeeded, RandomGenerate fails.
int SeedRandomGenerator(int reseedInterval);
// Random bytes from the generator. The first argument is ignored, so the
// function serves as a library random callback with a null context.
int RandomGenerate(void* unused, unsigned char* dst, size_t n);

// SHA-256 and SHA-512 of n bytes.
int Sha256(const void* data, size_t n, uint8_t digest[32]);
int Sha512(const void* data, size_t n, uint8_t digest[64]);

// An AES-256-CBC cipher without padding; inputs are whole 16-byte blocks.
struct AesCbc;
// Creates a cipher for one direction with its key and IV; on failure *out
// stays null.
int AesCbcCreate(AesCbc** out, bool decrypt, const uint8_t key[32], const uint8_t iv[16]);
// Transforms n bytes in place; successive calls continue one CBC chain.
int AesCbcProcess(AesCbc* cipher, uint8_t* data, size_t n);
// The same from in to out (not overlapping).
int AesCbcProcessTo(AesCbc* cipher, const uint8_t* in, uint8_t* out, size_t n);
void AesCbcDestroy(AesCbc* cipher);

// An RSA key parsed from PEM or DER text. The operations pad with PKCS#1
// version 1.5 until RsaKeyUseOaep switches the key to version 2.1 (OAEP for
// encryption, PSS for signatures, SHA-1 as the padding's hash). Randomness
// comes from the process's random generator.
struct RsaKey;
// The text's length counts the terminating zero of PEM text. Only RSA keys
// parse; *out stays null on failure.
int RsaKeyParse(RsaKey** out, const char* text, size_t length, bool isPublic);
// Frees the key; its key material is wiped.
void RsaKeyDestroy(RsaKey* key);
size_t RsaKeyBits(const RsaKey* key);
void RsaKeyUseOaep(RsaKey* key);
int RsaEncrypt(RsaKey* key, const uint8_t* in, size_t n, uint8_t* out, size_t* written, size_t capacity);
int RsaDecrypt(RsaKey* key, const uint8_t* in, size_t n, uint8_t* out, size_t* written, size_t capacity);
// Signatures of a SHA-256 digest.
int RsaSign(RsaKey* key, const uint8_t digest[32], uint8_t* signature, size_t* written, size_t capacity);
int RsaVerify(RsaKey* key, const uint8_t digest[32], const uint8_t* signature, size_t n);
// The data a private-key holder signed with PKCS#1 version 1.5 padding: the
// public operation on a block of the key's size, then the padding checked
// and removed.
int RsaRecoverSigned(RsaKey* key, const uint8_t* in, size_t n, uint8_t* out, size_t* written, size_t capacity);

} // namespace platform
