// MB/s through page-compressed blocks against the raw LZ4 and Zstandard calls
// on the same pages of the same data. Pages of 64 KiB, 8 MiB of text-like
// data that compresses about 3:1.
#include "MOR/streams/crPageCompress.h"

#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zstd.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kPageSize = 65536;
// A whole number of pages: 8,388,608 / 65,536 = 128.
constexpr size_t kDataSize = 8 << 20;
constexpr int kZstdLevel = 3;

// Built on the first call and shared afterwards. The benchmarks call it before their timed loops,
// so generating the text is never measured.
const std::vector<uint8_t>& Data()
{
	static const std::vector<uint8_t> data = [] {
		static const char* const words[] = {"unit ", "moves ", "to ", "the ", "cover ", "behind ", "a ", "wall ",
											"and ", "fires ", "at ", "enemy ", "soldier ", "with ", "rifle ", "\n"};
		std::vector<uint8_t> v;
		std::mt19937 rng(42);
		while (v.size() < kDataSize) {
			const char* w = words[rng() % 16];
			v.insert(v.end(), w, w + strlen(w));
			if (rng() % 8 == 0) { // numbers keep it from compressing too well
				char n[16];
				// The longest text, "99999 ", takes 6 characters, so n is large enough and len is
				// exactly what was written, without the terminator.
				int len = snprintf(n, sizeof n, "%u ", unsigned(rng() % 100000));
				v.insert(v.end(), n, n + len);
			}
		}
		// The loop appends whole words and numbers and can run past kDataSize; this cuts the
		// excess so that the last page is full.
		v.resize(kDataSize);
		return v;
	}();
	return data;
}

// The values double as benchmark arguments: state.range(0) is cast straight back to Codec, so they
// must stay in step with the registrations at the end.
enum Codec { kLZ4, kZstd };

// Passes the page size and Zstandard level that the raw calls use; changing them on one side only
// would make the comparison meaningless.
const char* CreateBlock(Codec codec, MOR::RCPtr<MOR::IBlock>& out, MOR::IBlock* file)
{
	return codec == kLZ4 ? MOR::CreateLZ4Block(out, file, kPageSize)
						 : MOR::CreateZstdBlock(out, file, kPageSize, 0, kZstdLevel);
}

size_t RawCompress(Codec codec, const uint8_t* src, size_t n, uint8_t* dst, size_t capacity)
{
	if (codec == kLZ4)
		return size_t(LZ4_compress_default(reinterpret_cast<const char*>(src), reinterpret_cast<char*>(dst), int(n),
										   int(capacity)));
	return ZSTD_compress(dst, capacity, src, n, kZstdLevel);
}

size_t RawDecompress(Codec codec, const uint8_t* src, size_t n, uint8_t* dst, size_t capacity)
{
	if (codec == kLZ4)
		return size_t(LZ4_decompress_safe(reinterpret_cast<const char*>(src), reinterpret_cast<char*>(dst), int(n),
										  int(capacity)));
	return ZSTD_decompress(dst, capacity, src, n);
}

// The pages compressed one by one with the raw calls.
struct RawPages {
	std::vector<uint8_t> m_bytes;
	// One entry more than there are pages: page i occupies the bytes from m_offsets[i] up to
	// m_offsets[i + 1]. The leading 0 lets back() serve as the write position from the first page
	// on.
	std::vector<size_t> m_offsets{0};

	explicit RawPages(Codec codec)
	{
		const auto& data = Data();
		// Pages that do not compress come out slightly larger than they went in; twice the input
		// leaves room for that.
		m_bytes.resize(data.size() * 2);
		for (size_t pos = 0; pos < data.size(); pos += kPageSize) {
			size_t n = std::min<size_t>(kPageSize, data.size() - pos);
			size_t out = RawCompress(codec, data.data() + pos, n, m_bytes.data() + m_offsets.back(),
									 m_bytes.size() - m_offsets.back());
			m_offsets.push_back(m_offsets.back() + out);
		}
	}
};

void BM_Compress_Raw(benchmark::State& state)
{
	Codec codec = Codec(state.range(0));
	const auto& data = Data();
	std::vector<uint8_t> out(data.size() * 2);
	for (auto _ : state) {
		size_t at = 0;
		for (size_t pos = 0; pos < data.size(); pos += kPageSize)
			at += RawCompress(codec, data.data() + pos, std::min<size_t>(kPageSize, data.size() - pos), out.data() + at,
							  out.size() - at);
		// Using the total keeps the compiler from discarding the compression calls.
		benchmark::DoNotOptimize(at);
	}
	state.SetBytesProcessed(state.iterations() * data.size());
}

void BM_Compress_Block(benchmark::State& state)
{
	Codec codec = Codec(state.range(0));
	const auto& data = Data();
	// Like the raw loop's output buffer, the file is reused: creating a block
	// over it keeps its capacity.
	MOR::RCPtr<MOR::IBlock> file = new MOR::CMemBlock(1 << 20);
	for (auto _ : state) {
		MOR::RCPtr<MOR::IBlock> block;
		CreateBlock(codec, block, file);
		block->SetSize(data.size());
		block->Write(0, data.data(), data.size());
		// Flushed inside the timed loop, so that pages the block may still hold are paid for in
		// the iteration that wrote them, and before the file's size is read.
		block->Flush(false);
		benchmark::DoNotOptimize(file->GetSize());
	}
	state.SetBytesProcessed(state.iterations() * data.size());
}

void BM_Decompress_Raw(benchmark::State& state)
{
	Codec codec = Codec(state.range(0));
	// Compressed here, ahead of the loop, so only decompression is timed.
	RawPages pages(codec);
	std::vector<uint8_t> out(Data().size());
	for (auto _ : state) {
		// 129 offsets describe 128 pages, hence the i + 1 bound. Each page lands at its original
		// position, page 2 at 131,072 for example.
		for (size_t i = 0; i + 1 < pages.m_offsets.size(); ++i)
			RawDecompress(codec, pages.m_bytes.data() + pages.m_offsets[i], pages.m_offsets[i + 1] - pages.m_offsets[i],
						  out.data() + i * kPageSize, kPageSize);
		benchmark::DoNotOptimize(out.data());
	}
	state.SetBytesProcessed(state.iterations() * out.size());
}

void BM_Decompress_Block(benchmark::State& state)
{
	Codec codec = Codec(state.range(0));
	const auto& data = Data();
	MOR::RCPtr<MOR::IBlock> file = new MOR::CMemBlock(1 << 20);
	{
		// The inner scope drops this reference to the writing block before the loop opens the file
		// for reading.
		MOR::RCPtr<MOR::IBlock> block;
		CreateBlock(codec, block, file);
		block->SetSize(data.size());
		block->Write(0, data.data(), data.size());
		block->Flush(false);
	}
	std::vector<uint8_t> out(data.size());
	for (auto _ : state) {
		// A new block is opened every iteration, so the timing includes opening, and pages held by
		// the previous block object cannot shorten the read.
		MOR::RCPtr<MOR::IBlock> block;
		(codec == kLZ4 ? MOR::OpenLZ4Block : MOR::OpenZstdBlock)(block, file, 0);
		block->Read(0, out.data(), out.size());
		benchmark::DoNotOptimize(out.data());
	}
	// Rates are in uncompressed bytes, as in the other three benchmarks, so they do not depend on
	// the compression ratio.
	state.SetBytesProcessed(state.iterations() * out.size());
}

} // namespace

// Argument: 0 = LZ4, 1 = Zstandard.
BENCHMARK(BM_Compress_Raw)->Arg(kLZ4)->Arg(kZstd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compress_Block)->Arg(kLZ4)->Arg(kZstd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decompress_Raw)->Arg(kLZ4)->Arg(kZstd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decompress_Block)->Arg(kLZ4)->Arg(kZstd)->Unit(benchmark::kMillisecond);
