// Persist streams: MB/s for 100 MB of primitives written and read through a
// stream over a memory block, synchronous and double-buffered, raw, LZ4 and
// Zstandard; against memcpy of the same bytes, the same primitives stored by
// hand, the raw codecs over 128 KiB pages of the same bytes, and those pages
// decompressed and read by hand.
#include "MOR/streams/crPageCompress.h"
#include "MOR/streams/crPersist.h"
#include "MOR/tasks/crTask.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <lz4.h>
#include <vector>
#include <zstd.h>

namespace {

// One record of primitives: 19 bytes as stored.
constexpr size_t kRecordBytes = 4 + 4 + 1 + 8 + 2;
constexpr size_t kRecords = 100'000'000 / kRecordBytes;
constexpr int64_t kBytes = int64_t(kRecords * kRecordBytes);
constexpr uint32_t kPage = 0x20000;
constexpr uint32_t kBuffer = 0x20000;
constexpr uint32_t kTag = MOR::FourCC("bnch");

// Values that compress about as well as a saved game's: counters and
// repeated fields.
template <class Sink>
void Produce(Sink&& sink)
{
	for (uint32_t i = 0; i < kRecords; ++i) {
		sink(i);
		sink(float(i & 1023) * 0.25f);
		sink(uint8_t(i % 7));
		sink(double(i >> 4));
		sink(uint16_t(i >> 10));
	}
}

// Folds the bits of every value read, so that none is optimised away.
struct Sum {
	uint64_t value = 0;
	template <class T>
	void Add(T v)
	{
		uint64_t bits = 0;
		memcpy(&bits, &v, sizeof v);
		value = (value ^ bits) * 3;
	}
};

template <class Source>
uint64_t Consume(Source&& source)
{
	Sum sum;
	for (uint32_t i = 0; i < kRecords; ++i) {
		uint32_t a;
		float b;
		uint8_t c;
		double d;
		uint16_t e;
		source(a), source(b), source(c), source(d), source(e);
		sum.Add(a), sum.Add(b), sum.Add(c), sum.Add(d), sum.Add(e);
	}
	return sum.value;
}

// The primitives as stored, built once.
const std::vector<uint8_t>& Image()
{
	static std::vector<uint8_t> image = [] {
		std::vector<uint8_t> bytes(kBytes);
		uint8_t* p = bytes.data();
		Produce([&](auto v) {
			memcpy(p, &v, sizeof v);
			p += sizeof v;
		});
		return bytes;
	}();
	return image;
}

void StartWorkers()
{
	static bool started = [] {
		MOR::IOTasks.SetThreadCount(2, 0x80000);
		MOR::BlockCodecTable.Register(MOR::kSignatureLZ4, MOR::OpenLZ4Block);
		MOR::BlockCodecTable.Register(MOR::kSignatureZstd, MOR::OpenZstdBlock);
		return true;
	}();
	(void)started;
}

// --- Baselines ---------------------------------------------------------------

void BM_Memcpy(benchmark::State& state)
{
	const std::vector<uint8_t>& image = Image();
	std::vector<uint8_t> copy(image.size());
	for (auto _ : state) {
		memcpy(copy.data(), image.data(), image.size());
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same primitives stored (arg 0) or loaded (arg 1) by hand, in a flat
// array.
void BM_PrimitivesByHand(benchmark::State& state)
{
	std::vector<uint8_t> bytes = Image();
	for (auto _ : state) {
		if (state.range(0) == 0) {
			uint8_t* p = bytes.data();
			Produce([&](auto v) {
				memcpy(p, &v, sizeof v);
				p += sizeof v;
			});
			benchmark::ClobberMemory();
		} else {
			const uint8_t* q = bytes.data();
			benchmark::DoNotOptimize(Consume([&](auto& v) {
				memcpy(&v, q, sizeof v);
				q += sizeof v;
			}));
		}
	}
	state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_PrimitivesByHand)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The image in 128 KiB pages, each compressed alone by the raw codec.
struct CompressedPages {
	explicit CompressedPages(bool zstd)
		: zstd(zstd), bound(zstd ? ZSTD_compressBound(kPage) : size_t(LZ4_compressBound(kPage))),
		  pages((Image().size() - 1) / kPage + 1), compressed(bound * pages), lengths(pages)
	{
		CompressAll();
	}
	~CompressedPages()
	{
		ZSTD_freeCCtx(cctx);
		ZSTD_freeDCtx(dctx);
	}
	size_t Size(size_t page) const { return std::min<size_t>(kPage, Image().size() - page * kPage); }
	void CompressAll()
	{
		const std::vector<uint8_t>& image = Image();
		for (size_t page = 0; page < pages; ++page) {
			const uint8_t* src = image.data() + page * kPage;
			uint8_t* dst = compressed.data() + page * bound;
			lengths[page] = zstd ? ZSTD_compressCCtx(cctx, dst, bound, src, Size(page), 3)
								 : size_t(LZ4_compress_default(reinterpret_cast<const char*>(src),
															   reinterpret_cast<char*>(dst), int(Size(page)), int(bound)));
		}
	}
	// Decompresses the page to its place in out.
	void Decompress(size_t page, uint8_t* out)
	{
		const uint8_t* src = compressed.data() + page * bound;
		uint8_t* dst = out + page * kPage;
		if (zstd)
			ZSTD_decompressDCtx(dctx, dst, Size(page), src, lengths[page]);
		else
			LZ4_decompress_safe(reinterpret_cast<const char*>(src), reinterpret_cast<char*>(dst), int(lengths[page]),
								int(Size(page)));
	}

	const bool zstd;
	const size_t bound, pages;
	std::vector<uint8_t> compressed;
	std::vector<size_t> lengths;
	ZSTD_CCtx* cctx = ZSTD_createCCtx();
	ZSTD_DCtx* dctx = ZSTD_createDCtx();
};

// The raw codec over 128 KiB pages of the same bytes: arg 0 LZ4 compression,
// 1 LZ4 decompression, 2 Zstandard level 3 compression, 3 its decompression.
void BM_RawCodec(benchmark::State& state)
{
	CompressedPages pages(state.range(0) >= 2);
	const bool decompress = state.range(0) % 2 == 1;
	std::vector<uint8_t> restored(Image().size());
	for (auto _ : state) {
		if (!decompress) {
			pages.CompressAll();
		} else {
			for (size_t page = 0; page < pages.pages; ++page)
				pages.Decompress(page, restored.data());
		}
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_RawCodec)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a stream read does, by hand: each 128 KiB page decompressed by the
// raw codec (arg 0 LZ4, 1 Zstandard) and its primitives read out while it
// is still in cache, records running on across page ends.
void BM_RawCodecRead(benchmark::State& state)
{
	CompressedPages pages(state.range(0) == 1);
	std::vector<uint8_t> restored(Image().size());
	for (auto _ : state) {
		size_t page = 0, ready = 0;
		const uint8_t* q = restored.data();
		benchmark::DoNotOptimize(Consume([&](auto& v) {
			// Decompresses pages until the value's bytes are there.
			while (size_t(q - restored.data()) + sizeof v > ready) {
				pages.Decompress(page, restored.data());
				ready = page * kPage + pages.Size(page);
				++page;
			}
			memcpy(&v, q, sizeof v);
			q += sizeof v;
		}));
	}
	state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_RawCodecRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- Streams -----------------------------------------------------------------

// Options: codec (0 none, 1 LZ4, 3 Zstandard) OR 0x10 for double buffering;
// then the buffer size.
void BM_PersistWrite(benchmark::State& state)
{
	StartWorkers();
	uint32_t options = uint32_t(state.range(0));
	uint32_t buffer = uint32_t(state.range(1));
	// Kept across iterations: its memory is allocated and touched once, as
	// the baselines' is.
	MOR::RCPtr<MOR::CMemBlock> file = new MOR::CMemBlock(1u << 20);
	file->SetSize(kBytes + (1u << 20));
	memset(file->GetPtr(), 0, kBytes + (1u << 20));
	for (auto _ : state) {
		MOR::RCPtr<MOR::PersistWriteStream> out;
		MOR::OpenPersistWrite(out, file, kTag, 1, buffer, options);
		Produce([&](auto v) { out->Write(v); });
		if (const char* error = out->Finish())
			state.SkipWithError(error);
	}
	state.SetBytesProcessed(state.iterations() * kBytes);
	state.counters["stored MB"] = double(file->GetSize()) / 1e6;
}
// 128 KiB buffers, as most files use, and 2 MiB, the largest callers take.
void StreamArgs(benchmark::internal::Benchmark* b)
{
	for (int64_t buffer : {int64_t(kBuffer), int64_t(2) << 20})
		for (int64_t options : {0x0, 0x10, 0x1, 0x11, 0x3, 0x13})
			b->Args({options, buffer});
	b->ArgNames({"options", "buffer"})->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_PersistWrite)->Apply(StreamArgs);

void BM_PersistRead(benchmark::State& state)
{
	StartWorkers();
	uint32_t options = uint32_t(state.range(0));
	uint32_t buffer = uint32_t(state.range(1));
	MOR::RCPtr<MOR::CMemBlock> file = new MOR::CMemBlock(1u << 20);
	{
		MOR::RCPtr<MOR::PersistWriteStream> out;
		MOR::OpenPersistWrite(out, file, kTag, 1, kBuffer, options & 0xF);
		Produce([&](auto v) { out->Write(v); });
		out->Finish();
	}
	for (auto _ : state) {
		MOR::RCPtr<MOR::IBlock> source = file.get();
		uint32_t signature = 0;
		if (MOR::BlockOpener open = MOR::BlockCodecTable.Recognise(file, &signature))
			open(source, file, signature);
		MOR::RCPtr<MOR::PersistReadStream> in;
		MOR::OpenPersistRead(in, source, kTag, buffer, options);
		benchmark::DoNotOptimize(Consume([&](auto& v) { in->Read(v); }));
		if (const char* error = in->Finish())
			state.SkipWithError(error);
	}
	state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_PersistRead)->Apply(StreamArgs);

} // namespace
