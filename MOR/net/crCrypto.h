// The engine's cryptographic helpers over the platform's crypto layer: RSA
// keys read from PEM text, the process's random generator, AES-256-CBC on
// buffers in place, cipher keys from text, and the error text of every
// library failure.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {
struct AesCbc;
}

namespace MOR {

inline constexpr char kInvalidKeyIV[] = "Invalid key / IV";
inline constexpr char kLibInitFailed[] = "Lib init failed";
inline constexpr char kEncryptionNotInitialized[] = "Encryption not initialized";
inline constexpr char kCryptoFailed[] = "Failed";

// An RSA 2048 key as read from PEM text.
struct RsaKey {
	uint8_t m_public;       // 1 for the public kinds
	uint8_t m_modulus[256]; // big-endian
	uint32_t m_exponent;    // set by the key-info kinds only
};

// Reads the first key kind whose PEM begin line occurs in the text, in the
// order PUBLIC KEY, PRIVATE KEY, RSA PUBLIC KEY, RSA PRIVATE KEY. False when
// none occurs, when its end line is missing, or when its body is too short to
// hold a 2048-bit modulus (and for the key-info kinds its exponent).
bool ReadPemRsaKey(const char* text, RsaKey* key);

// Seeds the process's random generator once; a failed seeding is tried again
// at the next call. Then platform::RandomGenerate gives its bytes.
bool InitCryptoLibrary();

// The text of a library result: null for 0, "Failed" for every error.
const char* MbedTlsErrorText(int code);

// The text repeated to 32 bytes; length 0 means the text's own length. An
// empty text gives 32 zero bytes.
void MakeKeyFromText(uint8_t out[32], const char* text, size_t length);

// An AES-256-CBC context without padding that transforms buffers in place.
// Direction 1 decrypts, any other value encrypts.
class AesCipher {
public:
	explicit AesCipher(int32_t direction = 0) : m_direction(direction) {}
	~AesCipher();
	AesCipher(const AesCipher&) = delete;
	AesCipher& operator=(const AesCipher&) = delete;

	// Replaces the context; on failure none is left.
	const char* SetKey(const uint8_t* key32, const uint8_t* iv16);
	// Lets go of the context; Process then fails as before any key.
	void Clear();
	// Whole 16-byte blocks; successive calls continue one CBC chain. Nothing
	// to do (null data or length 0) succeeds even without a key.
	const char* Process(void* data, size_t length);
	// The same from in to out, which do not overlap.
	const char* Process(const void* in, void* out, size_t length);

	int32_t m_direction;

private:
	platform::AesCbc* m_cipher = nullptr;
};

} // namespace MOR
