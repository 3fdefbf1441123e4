// Throughput of the encodings and cipher helpers against their baselines in
// the same run: Base64 against a plain table loop, the compressed buffers
// against the raw LZ4 and Zstandard calls, SHA-256 and AES-256-CBC against
// Mbed TLS called directly. 1 MiB inputs.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <mbedtls/cipher.h>
#include <mbedtls/sha256.h>
#include <zstd.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "MOR/memory/crAlloc.h"
#include "MOR/net/crBase64.h"
#include "MOR/net/crCrypto.h"
#include "MOR/streams/crBlob.h"
#include "platform/crypto.h"

namespace {

// 1 MiB is 1,048,576 bytes, or 3 * 349,525 + 1, so the Base64 runs also pass through the tail that
// pads a single leftover byte.
constexpr size_t kSize = 1 << 20;

const std::vector<uint8_t>& Random()
{
	// Filled on the first call and shared from then on. The fixed seed gives the same bytes in
	// each run, so a codec and its baseline see equal input.
	static const std::vector<uint8_t> data = [] {
		std::vector<uint8_t> v(kSize);
		std::mt19937 rng(7);
		for (uint8_t& b : v)
			b = uint8_t(rng());
		return v;
	}();
	return data;
}

// Text-like bytes that compress about 3:1.
const std::vector<uint8_t>& Text()
{
	static const std::vector<uint8_t> data = [] {
		static const char* const words[] = {"unit ", "moves ", "to ", "the ", "cover ", "behind ", "a ", "wall ",
											"and ", "fires ", "at ", "enemy ", "soldier ", "with ", "rifle ", "\n"};
		std::vector<uint8_t> v;
		std::mt19937 rng(42);
		// The last word may run past kSize, so the loop overshoots a little and the resize below
		// cuts the text to exactly 1 MiB.
		while (v.size() < kSize) {
			// The 16 must equal the number of entries in words: a larger modulus would read past
			// the array.
			const char* w = words[rng() % 16];
			v.insert(v.end(), w, w + strlen(w));
			// About one word in eight is followed by a number below 100,000. Five digits, a space
			// and the terminator take 7 bytes, well within n.
			if (rng() % 8 == 0) {
				char n[16];
				int len = snprintf(n, sizeof n, "%u ", unsigned(rng() % 100000));
				v.insert(v.end(), n, n + len);
			}
		}
		v.resize(kSize);
		return v;
	}();
	return data;
}

// The plain loop: one table lookup per six bits, no line breaks.
size_t PlainEncode(const uint8_t* in, size_t n, char* out)
{
	static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	char* o = out;
	size_t i = 0;
	// Comparing i + 3 with n, rather than i with n - 3, keeps inputs shorter than three bytes from
	// wrapping the unsigned length.
	for (; i + 3 <= n; i += 3) {
		// Three bytes make 24 bits, read as four groups of six. The bytes of "Man", 0x4D616E, give
		// 19, 22, 5 and 46, hence "TWFu". The top group needs no mask, as nothing lies above bit
		// 23.
		uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
		*o++ = digits[v >> 18];
		*o++ = digits[(v >> 12) & 63];
		*o++ = digits[(v >> 6) & 63];
		*o++ = digits[v & 63];
	}
	// One or two bytes are left. Missing ones count as zero bits and '=' fills the group up to
	// four characters: "M" becomes "TQ==" and "Ma" becomes "TWE=".
	if (i < n) {
		uint32_t v = uint32_t(in[i]) << 16 | (i + 1 < n ? uint32_t(in[i + 1]) << 8 : 0);
		*o++ = digits[v >> 18];
		*o++ = digits[(v >> 12) & 63];
		*o++ = i + 1 < n ? digits[(v >> 6) & 63] : '=';
		*o++ = '=';
	}
	// The count of characters written; no terminator is added.
	return size_t(o - out);
}

// Gathers six bits per character and emits a byte whenever eight are ready. Characters outside the
// alphabet, such as '=' and line breaks, are skipped rather than reported. Leftover bits at the
// end are dropped.
size_t PlainDecode(const char* in, size_t n, uint8_t* out)
{
	static const auto table = [] {
		std::array<int8_t, 256> t;
		// The array starts uninitialised, so it must be filled before the 64 digits are entered;
		// -1 marks a character that carries no bits.
		t.fill(-1);
		const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
		for (int i = 0; i < 64; ++i)
			t[uint8_t(digits[i])] = int8_t(i);
		return t;
	}();
	uint8_t* o = out;
	uint32_t v = 0;
	int bits = 0;
	for (size_t i = 0; i < n; ++i) {
		int8_t d = table[uint8_t(in[i])];
		if (d < 0)
			continue;
		// Bits already written are not cleared from v: they shift out at the top of the unsigned
		// value, and the cast to uint8_t below cuts off those that remain.
		v = v << 6 | uint32_t(d);
		bits += 6;
		// The bit count runs 6, 12 to 4, 10 to 2, 8 to 0, so four characters yield three bytes and
		// the cycle starts again.
		if (bits >= 8) {
			bits -= 8;
			*o++ = uint8_t(v >> bits);
		}
	}
	return size_t(o - out);
}

void BM_Base64Encode(benchmark::State& state)
{
	const auto& in = Random();
	// The length is asked for with the same '\n' that the encoder gets, so the two arguments must
	// change together.
	std::string out(MOR::Base64EncodedLength(kSize, '\n') + 1, '\0');
	for (auto _ : state)
		benchmark::DoNotOptimize(MOR::Base64Encode(in.data(), kSize, out.data(), MOR::kBase64Standard, '\n'));
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_Base64EncodePlainLoop(benchmark::State& state)
{
	const auto& in = Random();
	// PlainEncode writes 349,526 groups of four, 1,398,104 characters. The rounded-down division
	// gives 349,525 groups, and the 8 covers the padded last one with four bytes to spare.
	std::string out(kSize / 3 * 4 + 8, '\0');
	for (auto _ : state)
		benchmark::DoNotOptimize(PlainEncode(in.data(), kSize, out.data()));
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_Base64Decode(benchmark::State& state)
{
	const std::string text = MOR::Base64EncodeToString(Random().data(), kSize);
	std::vector<uint8_t> out(kSize + 3);
	for (auto _ : state)
		benchmark::DoNotOptimize(
			MOR::Base64Decode(text.data(), int64_t(text.size()), out.data(), out.size(), MOR::kBase64Standard));
	// Counts decoded bytes, not characters read, so this rate compares directly with the
	// encoders'.
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_Base64DecodePlainLoop(benchmark::State& state)
{
	const std::string text = MOR::Base64EncodeToString(Random().data(), kSize);
	std::vector<uint8_t> out(kSize + 3);
	for (auto _ : state)
		benchmark::DoNotOptimize(PlainDecode(text.data(), text.size(), out.data()));
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

// Compressed buffers: state.range(0) 0 = LZ4, 1 = Zstandard.
void BM_CompressBuffer(benchmark::State& state)
{
	const auto& in = Text();
	const char* format = state.range(0) ? "zstd" : "lz4";
	for (auto _ : state) {
		uint8_t* out;
		size_t length;
		// The output buffer comes from the call and is freed in each iteration, so its allocation
		// is part of the time.
		MOR::CompressBuffer(in.data(), kSize, &out, &length, format);
		MorFree(out);
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_CompressRawCodec(benchmark::State& state)
{
	const auto& in = Text();
	const bool zstd = state.range(0) != 0;
	for (auto _ : state) {
		const size_t bound = zstd ? ZSTD_compressBound(kSize) : size_t(LZ4_compressBound(int(kSize)));
		// Allocated inside the loop to match what BM_CompressBuffer pays. The payload goes four
		// bytes in, the offset at which BM_DecompressRawCodec finds it in a packed buffer.
		auto* out = static_cast<uint8_t*>(MorMalloc(bound + 4));
		if (zstd)
			benchmark::DoNotOptimize(ZSTD_compress(out + 4, bound, in.data(), kSize, 0));
		else
			benchmark::DoNotOptimize(LZ4_compress_default(reinterpret_cast<const char*>(in.data()),
														  reinterpret_cast<char*>(out + 4), int(kSize), int(bound)));
		MorFree(out);
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_DecompressBuffer(benchmark::State& state)
{
	uint8_t* packed;
	size_t packedLength;
	MOR::CompressBuffer(Text().data(), kSize, &packed, &packedLength, state.range(0) ? "zstd" : "lz4");
	for (auto _ : state) {
		uint8_t* out;
		size_t length;
		MOR::DecompressBuffer(packed, packedLength, &out, &length);
		MorFree(out);
	}
	MorFree(packed);
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_DecompressRawCodec(benchmark::State& state)
{
	uint8_t* packed;
	size_t packedLength;
	const bool zstd = state.range(0) != 0;
	// Packed by CompressBuffer as well, so both decompression benchmarks read the same stream;
	// here the codec is handed what follows the first four bytes.
	MOR::CompressBuffer(Text().data(), kSize, &packed, &packedLength, zstd ? "zstd" : "lz4");
	for (auto _ : state) {
		auto* out = static_cast<uint8_t*>(MorMalloc(kSize));
		if (zstd)
			benchmark::DoNotOptimize(ZSTD_decompress(out, kSize, packed + 4, packedLength - 4));
		else
			benchmark::DoNotOptimize(LZ4_decompress_safe(reinterpret_cast<const char*>(packed + 4),
														 reinterpret_cast<char*>(out), int(packedLength - 4),
														 int(kSize)));
		MorFree(out);
	}
	MorFree(packed);
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_Sha256(benchmark::State& state)
{
	uint8_t digest[32];
	for (auto _ : state)
		benchmark::DoNotOptimize(platform::Sha256(Random().data(), kSize, digest));
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

// The last argument of the Mbed TLS call, 0, selects SHA-256 rather than SHA-224.
void BM_Sha256MbedTls(benchmark::State& state)
{
	uint8_t digest[32];
	for (auto _ : state)
		benchmark::DoNotOptimize(mbedtls_sha256_ret(Random().data(), kSize, digest, 0));
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

const uint8_t kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
						  17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const uint8_t kIV[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

void BM_AesCipher(benchmark::State& state)
{
	// A private copy, because the cipher gets a writable pointer and Random() hands out one shared
	// vector.
	std::vector<uint8_t> data = Random();
	MOR::AesCipher cipher;
	cipher.SetKey(kKey, kIV);
	for (auto _ : state)
		benchmark::DoNotOptimize(cipher.Process(data.data(), data.size()));
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_AesMbedTls(benchmark::State& state)
{
	std::vector<uint8_t> data = Random();
	mbedtls_cipher_context_t context;
	mbedtls_cipher_init(&context);
	mbedtls_cipher_setup(&context, mbedtls_cipher_info_from_values(MBEDTLS_CIPHER_ID_AES, 256, MBEDTLS_MODE_CBC));
	// CBC would otherwise pad. The data is 65,536 whole blocks of 16 bytes, so none is needed, and
	// a padding block would be written past the end of the vector.
	mbedtls_cipher_set_padding_mode(&context, MBEDTLS_PADDING_NONE);
	mbedtls_cipher_setkey(&context, kKey, 256, MBEDTLS_ENCRYPT);
	mbedtls_cipher_set_iv(&context, kIV, 16);
	mbedtls_cipher_reset(&context);
	for (auto _ : state) {
		size_t written = 0, finished = 0;
		// Encrypts in place: input and output are the same buffer, and written tells the finish
		// call where to continue.
		mbedtls_cipher_update(&context, data.data(), data.size(), data.data(), &written);
		mbedtls_cipher_finish(&context, data.data() + written, &finished);
		mbedtls_cipher_reset(&context);
	}
	mbedtls_cipher_free(&context);
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

} // namespace

BENCHMARK(BM_Base64Encode);
BENCHMARK(BM_Base64EncodePlainLoop);
BENCHMARK(BM_Base64Decode);
BENCHMARK(BM_Base64DecodePlainLoop);
// Argument 0 runs LZ4 and 1 Zstandard; a wrapper and its raw baseline need the same arguments to
// be compared pair by pair.
BENCHMARK(BM_CompressBuffer)->Arg(0)->Arg(1);
BENCHMARK(BM_CompressRawCodec)->Arg(0)->Arg(1);
BENCHMARK(BM_DecompressBuffer)->Arg(0)->Arg(1);
BENCHMARK(BM_DecompressRawCodec)->Arg(0)->Arg(1);
BENCHMARK(BM_Sha256);
BENCHMARK(BM_Sha256MbedTls);
BENCHMARK(BM_AesCipher);
BENCHMARK(BM_AesMbedTls);
