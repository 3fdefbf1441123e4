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

// The process's random generator: a CTR-DRBG over an entropy collector fed by
// the kernel's random source. SeedRandomGenerator (re)initialises and seeds
// it; until it has succeeded, RandomGenerate fails.
int SeedRandomGenerator(int reseedInterval);
// Random bytes from the generator. The first argument is ignored, so the
// function serves as a library random callback with a null context.
int RandomGenerate(void* unused, unsigned char* dst, size_t n);

// SHA-256 of n bytes.
int Sha256(const void* data, size_t n, uint8_t digest[32]);

// An AES-256-CBC cipher without padding; inputs are whole 16-byte blocks.
struct AesCbc;
// Creates a cipher for one direction with its key and IV; on failure *out
// stays null.
int AesCbcCreate(AesCbc** out, bool decrypt, const uint8_t key[32], const uint8_t iv[16]);
// Transforms n bytes in place; successive calls continue one CBC chain.
int AesCbcProcess(AesCbc* cipher, uint8_t* data, size_t n);
void AesCbcDestroy(AesCbc* cipher);

} // namespace platform
