// Packs against their baselines in the same run: name lookups in a folder of
// 10,000 files (pack against a native folder), appending in small pieces to
// several files at once (pack against memory blocks and native files), and
// reading every file of a 100 MB pack against the same files in a folder.
#include "MOR/fs/fsMountOps.h"
#include "MOR/fs/fsPack.h"
#include "MOR/fs/fsPath.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/streams/crBlock.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using MOR::IBlock;
using MOR::RCPtr;

// A scratch folder, removed at exit. Ends in '/'.
const std::string& Scratch()
{
	// The static is built on the first call. BigFolder and HundredMegabytes call this function
	// from their own constructors, so the folder is finished before they are and, as statics are
	// destroyed in reverse order, is removed after they are gone.
	static struct Folder {
		std::string m_path;
		Folder()
		{
			const char* tmp = getenv("TMPDIR");
			// An unset and an empty TMPDIR both fall back to /tmp. mkdtemp overwrites the six X's
			// in place, so it needs the string's own writable buffer.
			std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/mirt-bench-pack-XXXXXX";
			if (!mkdtemp(pattern.data()))
				abort();
			m_path = pattern + "/";
		}
		~Folder()
		{
			std::error_code ignored;
			// The error_code overload reports a failed removal instead of throwing, and an
			// exception leaving a destructor would end the process.
			std::filesystem::remove_all(m_path, ignored);
		}
	} folder;
	return folder.m_path;
}

RCPtr<FS::CWinFS>& Native()
{
	static RCPtr<FS::CWinFS> fs = new FS::CWinFS();
	return fs;
}

// Lookups --------------------------------------------------------------------

constexpr int kEntries = 10000;

// The same 10,000 empty files in a pack held in memory and in a native folder. Index i of both
// path lists names the same file, so the two lookup benchmarks ask for the same names in the same
// order.
struct BigFolder {
	RCPtr<FS::CPackFS> m_pack;
	std::vector<std::string> m_packPaths, m_nativePaths; // in a shuffled order

	BigFolder()
	{
		const std::string folder = Scratch() + "big/";
		std::filesystem::create_directories(folder);
		RCPtr<FS::IPool> pool;
		FS::CreateBlockPool(pool, new MOR::CMemBlock(1 << 20), 8);
		m_pack = new FS::CPackFS(pool);
		m_pack->CreateFolder("big");
		for (int i = 0; i < kEntries; ++i) {
			char name[32];
			// Zero padding gives every name the same length: 42 becomes "file00042.dat", 13
			// characters.
			snprintf(name, sizeof name, "file%05d.dat", i);
			m_packPaths.push_back(std::string("big/") + name);
			m_nativePaths.push_back(folder + name);
			RCPtr<IBlock> file;
			// The block is released at the end of each round, so the native files are not all held
			// open at once.
			if (m_pack->Open(file, m_packPaths.back().c_str(), 0xE) || Native()->Open(file, m_nativePaths.back().c_str(), 0xE))
				abort();
		}
		m_pack->Flush(false);
		// The fixed seed repeats the order from run to run, and shuffling keeps the lookups from
		// following the order of creation.
		std::mt19937 random(1);
		std::vector<size_t> order(kEntries);
		for (size_t i = 0; i < order.size(); ++i)
			order[i] = i;
		std::shuffle(order.begin(), order.end(), random);
		std::vector<std::string> pack, native;
		// One permutation is applied to both lists; shuffling each by itself would break their
		// pairing by index.
		for (size_t i : order) {
			pack.push_back(m_packPaths[i]);
			native.push_back(m_nativePaths[i]);
		}
		m_packPaths.swap(pack);
		m_nativePaths.swap(native);
	}
	static BigFolder& Get()
	{
		static BigFolder folder;
		return folder;
	}
};

// Runs call on each path in turn.
template <class Call>
void EachPath(benchmark::State& state, const std::vector<std::string>& paths, Call call)
{
	// One path per iteration, wrapping from the last index to 0 with a compare, which keeps a
	// division out of the timed loop. The list must not be empty, because paths[0] is read before
	// any check.
	size_t i = 0;
	for (auto _ : state) {
		call(paths[i].c_str());
		i = i + 1 == paths.size() ? 0 : i + 1;
	}
	state.SetItemsProcessed(state.iterations());
}

void BM_LookupNativeFolderBaseline(benchmark::State& state)
{
	EachPath(state, BigFolder::Get().m_nativePaths,
			 [](const char* path) { benchmark::DoNotOptimize(Native()->Exists(path)); });
}
BENCHMARK(BM_LookupNativeFolderBaseline);

void BM_LookupPackFolder(benchmark::State& state)
{
	// The raw pointer stays valid for the whole run because the static BigFolder keeps its
	// reference. Get() also builds the folder here, before timing starts.
	FS::CPackFS* pack = BigFolder::Get().m_pack;
	EachPath(state, BigFolder::Get().m_packPaths, [pack](const char* path) { benchmark::DoNotOptimize(pack->Exists(path)); });
}
BENCHMARK(BM_LookupPackFolder);

void BM_OpenPackFile(benchmark::State& state)
{
	FS::CPackFS* pack = BigFolder::Get().m_pack;
	EachPath(state, BigFolder::Get().m_packPaths, [pack](const char* path) {
		// The block is local to the call, so each iteration times the release of the file as well
		// as its opening.
		RCPtr<IBlock> file;
		benchmark::DoNotOptimize(pack->Open(file, path, FS::ofRead));
	});
}
BENCHMARK(BM_OpenPackFile);

// Appending ------------------------------------------------------------------

// Four files grown to 256 KiB each by 64-byte appends, taken in turn.
constexpr int kFiles = 4, kPiece = 64, kAppends = (256 << 10) / kPiece;

// Makes 262144 / 64 = 4096 rounds over the files, one piece to each per round, so the files grow
// interleaved rather than one after another. With four files that is 16,384 appends and 1 MiB.
template <class Blocks>
void Append(benchmark::State& state, Blocks& files)
{
	char piece[kPiece] = {1, 2, 3};
	for (int n = 0; n < kAppends; ++n)
		for (RCPtr<IBlock>& file : files) {
			// The size before growing is the offset of the new piece: at 128 the file grows to 192
			// and bytes 128 to 191 are written.
			const uint64_t size = file->GetSize();
			if (file->SetSize(size + kPiece) || file->Write(size, piece, kPiece))
				state.SkipWithError("append failed");
		}
}

void BM_AppendMemBlocksBaseline(benchmark::State& state)
{
	for (auto _ : state) {
		// The blocks are created and freed inside the timed loop, so their allocation and growth
		// count.
		std::vector<RCPtr<IBlock>> files;
		for (int i = 0; i < kFiles; ++i)
			files.push_back(new MOR::CMemBlock(1024));
		Append(state, files);
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * kFiles * kAppends * kPiece);
}
BENCHMARK(BM_AppendMemBlocksBaseline);

// A pack in page memory, as a pack mounted in memory has.
void BM_AppendPackInMemory(benchmark::State& state)
{
	constexpr uint64_t kMemory = 8 << 20;
	void* pages = FS::AllocPackPages(kMemory); // touched once, as the heap's memory is
	for (auto _ : state) {
		RCPtr<IBlock> memory = new MOR::CStaticMemBlockSizeable(pages, kMemory);
		RCPtr<FS::IPool> pool;
		FS::CreateBlockPool(pool, memory, 8);
		RCPtr<FS::CPackFS> pack = new FS::CPackFS(pool);
		std::vector<RCPtr<IBlock>> files(kFiles);
		for (int i = 0; i < kFiles; ++i)
			pack->Open(files[i], ("f" + std::to_string(i)).c_str(), 0xE);
		Append(state, files);
		// The file blocks are released before the flush. Both steps are timed, so work the pack
		// leaves until then is counted too.
		files.clear();
		pack->Flush(false);
	}
	// The pages outlive the loop because each iteration builds a new block over them. They are
	// freed only after the last pack, pool and block have gone out of scope, with the size they
	// were allocated with.
	FS::FreePackPages(pages, kMemory);
	state.SetBytesProcessed(int64_t(state.iterations()) * kFiles * kAppends * kPiece);
}
BENCHMARK(BM_AppendPackInMemory);

void BM_AppendNativeFilesBaseline(benchmark::State& state)
{
	for (auto _ : state) {
		std::vector<RCPtr<IBlock>> files(kFiles);
		for (int i = 0; i < kFiles; ++i)
			Native()->Open(files[i], (Scratch() + "append" + std::to_string(i)).c_str(), 0xF);
		Append(state, files);
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * kFiles * kAppends * kPiece);
}
BENCHMARK(BM_AppendNativeFilesBaseline)->Unit(benchmark::kMillisecond);

void BM_AppendPackOnDisk(benchmark::State& state)
{
	for (auto _ : state) {
		RCPtr<IBlock> file;
		// All four files of the pack grow inside this one native file, whereas the baseline gives
		// each its own.
		Native()->Open(file, (Scratch() + "append.rpk").c_str(), 0xF);
		RCPtr<FS::IPool> pool;
		FS::CreateBlockPool(pool, file, 8);
		RCPtr<FS::CPackFS> pack = new FS::CPackFS(pool);
		std::vector<RCPtr<IBlock>> files(kFiles);
		for (int i = 0; i < kFiles; ++i)
			pack->Open(files[i], ("f" + std::to_string(i)).c_str(), 0xE);
		Append(state, files);
		files.clear();
		pack->Flush(false);
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * kFiles * kAppends * kPiece);
}
BENCHMARK(BM_AppendPackOnDisk)->Unit(benchmark::kMillisecond);

// Reading a 100 MB pack ---------------------------------------------------

// Files of 4 KiB to 256 KiB, 100 MiB in all, in a folder and in a pack of
// one span per file (as the pack builder writes them), mounted at "F/"
// and "P/"; "M/" mounts the pack copied into memory.
struct HundredMegabytes {
	std::vector<std::string> m_names;
	uint64_t m_bytes = 0;
	// Larger than any of the files, so ReadAll reads each with a single call.
	std::vector<char> m_buffer = std::vector<char>(1 << 20);

	HundredMegabytes()
	{
		const std::string folder = Scratch() + "src/", packPath = Scratch() + "all.rpk";
		std::filesystem::create_directories(folder);
		RCPtr<IBlock> packFile;
		RCPtr<FS::IPool> pool;
		if (Native()->Open(packFile, packPath.c_str(), 0xF) || FS::CreateBlockPool(pool, packFile, 1))
			abort();
		RCPtr<FS::CPackFS> pack = new FS::CPackFS(pool);
		std::mt19937 random(5);
		std::vector<char> bytes(256 << 10);
		for (char& c : bytes)
			c = char(random());
		// The last file is cut to what remains, so the total is exactly 104,857,600 bytes: with
		// 10,000 left, a draw of 50,000 gives a file of 10,000. The largest draw is 262,143 bytes,
		// which the 262,144 of the source buffer cover.
		for (int i = 0; m_bytes < (100u << 20); ++i) {
			const size_t size = std::min<uint64_t>((4 << 10) + random() % (252 << 10), (100u << 20) - m_bytes);
			m_names.push_back("asset" + std::to_string(i) + ".bin");
			RCPtr<IBlock> a, b;
			if (Native()->Open(a, (folder + m_names.back()).c_str(), 0xF) || pack->Open(b, m_names.back().c_str(), 0xE))
				abort();
			// Each file gets its full size before its single write, in contrast to the piecewise
			// growth of the append benchmarks.
			for (IBlock* file : {a.get(), b.get()})
				if (file->SetSize(size) || file->Write(0, bytes.data(), size))
					abort();
			m_bytes += size;
		}
		pack->Flush(true);
		// Released from the user down to what it uses, pack, pool, then file, so this writer is
		// gone before MountPack opens the same path.
		pack.reset();
		pool.reset();
		packFile.reset();
		// Starts from an empty mount table. The mounts made below must stay for as long as ReadAll
		// is used, since Get() sets them up only once.
		FS::UnmountAll();
		FS::Mount("", FS::mfWrite | FS::mfSeeThrough, "native", Native());
		FS::Mount("F/", 0, "", Native(), folder.c_str());
		if (FS::MountPack("P/", packPath.c_str(), "", 0) || FS::MountPack("M/", packPath.c_str(), "in_mem", 0))
			abort();
	}
	static HundredMegabytes& Get()
	{
		static HundredMegabytes data;
		return data;
	}
	void ReadAll(benchmark::State& state, const char* prefix)
	{
		// Opening, sizing and releasing each file is part of the measured time, not just the
		// copying of bytes. An error ends the pass at once, and the skipped state then ends the
		// benchmark's loop.
		for (const std::string& name : m_names) {
			RCPtr<IBlock> file;
			if (FS::OpenFileForRead((prefix + name).c_str(), file))
				return state.SkipWithError("open failed");
			const uint64_t size = file->GetSize();
			for (uint64_t at = 0; at < size; at += m_buffer.size())
				if (file->Read(at, m_buffer.data(), std::min<uint64_t>(size - at, m_buffer.size())))
					return state.SkipWithError("read failed");
		}
		benchmark::ClobberMemory();
	}
};

// Every file through the mount at prefix, per iteration.
void ReadAllThrough(benchmark::State& state, const char* prefix)
{
	// Fetched before the loop, so writing the files and mounting the packs is not timed.
	HundredMegabytes& data = HundredMegabytes::Get();
	for (auto _ : state)
		data.ReadAll(state, prefix);
	state.SetBytesProcessed(int64_t(state.iterations() * data.m_bytes));
	state.counters["files"] = double(data.m_names.size());
}

// The folder is read through a mount as well, so all three cases share the cost of path resolution
// and differ in what lies behind the prefix.
void BM_ReadAllFromFolderBaseline(benchmark::State& state) { ReadAllThrough(state, "F/"); }
BENCHMARK(BM_ReadAllFromFolderBaseline)->Unit(benchmark::kMillisecond);

void BM_ReadAllFromPack(benchmark::State& state) { ReadAllThrough(state, "P/"); }
BENCHMARK(BM_ReadAllFromPack)->Unit(benchmark::kMillisecond);

void BM_ReadAllFromPackInMemory(benchmark::State& state) { ReadAllThrough(state, "M/"); }
BENCHMARK(BM_ReadAllFromPackInMemory)->Unit(benchmark::kMillisecond);

} // namespace
