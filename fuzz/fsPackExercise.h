// Drives the pack reader and the unpacker's listing over one input: a pool
// image taken as it is, or a valid pack with bytes of it replaced (so that
// damaged but plausible packs are reached at once). Shared by the libFuzzer
// target and a unit test; whatever the input, it must end without a crash or
// a read out of bounds, and every failure must be one of the pack's own
// texts (another aborts, so that the fuzzer reports it). Walks follow
// folders to any depth, so that folders which loop back are met.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "MOR/fs/fsPack.h"
#include "MOR/fs/fsPackBuilder.h"
#include "MOR/fs/fsPool.h"

namespace fuzz {

// A small pack of two spans per block: folders, files of one and of two
// spans, a freed handle and a stored free list.
inline const std::string& BasePackImage()
{
	static const std::string image = [] {
		MOR::RCPtr<MOR::CMemBlock> file = new MOR::CMemBlock();
		MOR::RCPtr<FS::IPool> pool;
		FS::CreateBlockPool(pool, file, 2);
		MOR::RCPtr<FS::CPackFS> fs = new FS::CPackFS(pool);
		const auto put = [&](const char* path, size_t n, char fill) {
			MOR::RCPtr<MOR::IBlock> f;
			if (fs->Open(f, path, 0xE))
				return;
			const std::string bytes(n, fill);
			const uint64_t at = f->GetSize();
			f->SetSize(at + n);
			f->Write(at, bytes.data(), n);
		};
		fs->CreateFolder("a/b");
		put("a/one", 40, '1');
		put("a/b/two", 30, '2');
		put("gone", 20, 'g');
		put("a/one", 50, '1'); // a second span
		put("top", 10, 't');
		fs->Delete("gone");
		fs->Flush(true);
		fs.reset();
		pool.reset();
		std::string bytes(file->GetSize(), '\0');
		file->Read(0, bytes.data(), bytes.size());
		return bytes;
	}();
	return image;
}

// The texts a damaged pack may answer with.
inline bool IsPackError(const char* error)
{
	static const char* const kTexts[] = {
		"Invalid Format", "Pool Error", "Block Error", "File Not Found", "Path Not Found",
		"Access Denied", "Allocation Error", "Sharing Violation",
	};
	for (const char* text : kTexts)
		if (strcmp(error, text) == 0)
			return true;
	return false;
}

// Every answer of the pack goes through here.
inline const char* Checked(const char* error)
{
	if (error && !IsPackError(error)) {
		fprintf(stderr, "unexpected pack error: %s\n", error);
		abort();
	}
	return error;
}

inline void ReadAll(MOR::IBlock* file)
{
	char buffer[4096];
	const uint64_t size = file->GetSize();
	for (uint64_t at = 0; at < size; at += sizeof buffer)
		if (Checked(file->Read(at, buffer, size - at < sizeof buffer ? size - at : sizeof buffer)))
			return;
}

inline void Walk(FS::CPackFS* fs, const std::string& folder, int& budget)
{
	std::vector<std::string> names;
	std::vector<uint32_t> attributes;
	std::vector<uint64_t> sizes;
	if (Checked(fs->Enumerate(&names, folder.c_str(), &attributes, &sizes, nullptr, nullptr)))
		return;
	for (size_t i = 0; i < names.size() && budget > 0; ++i, --budget) {
		const std::string path = folder.empty() ? names[i] : folder + "/" + names[i];
		if (attributes[i] & FS::faDirectory) {
			Walk(fs, path, budget);
			continue;
		}
		MOR::RCPtr<MOR::IBlock> file;
		if (!Checked(fs->Open(file, path.c_str(), FS::ofRead)))
			ReadAll(file);
		const void* data;
		uint64_t size;
		if (!fs->GetFilePointer(path.c_str(), &data, &size) && size)
			(void)*(static_cast<const volatile char*>(data) + size - 1);
	}
}

inline void ExercisePack(const uint8_t* data, size_t size)
{
	if (size == 0)
		return;
	std::string image;
	if (data[0] & 1) {
		image = BasePackImage();
		for (size_t i = 1; i + 2 < size; i += 3)
			image[(data[i] | size_t(data[i + 1]) << 8) % image.size()] = char(data[i + 2]);
	} else {
		image.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
	}
	MOR::RCPtr<MOR::CMemBlock> file = new MOR::CMemBlock();
	file->SetSize(image.size());
	file->Write(0, image.data(), image.size());
	for (int round = 0; round < 2; ++round) {
		MOR::RCPtr<FS::IPool> pool;
		if (Checked(FS::OpenBlockPool(pool, file)))
			return;
		MOR::RCPtr<FS::CPackFS> fs = new FS::CPackFS(pool);
		int budget = 200;
		Walk(fs, "", budget);
		// The unpacker's listing, bounded as the unpacker bounds it; it also
		// refuses names that would leave an output folder.
		std::vector<FS::PackTreeEntry> tree;
		const char* error = FS::ListPackTree(fs, &tree, file->GetSize() / 8);
		if (!error || strcmp(error, "Invalid File Name") != 0)
			Checked(error);
		if (round == 1)
			return;
		// Changes on top of whatever the pack holds, then written back.
		Checked(fs->CreateFolder("a/new"));
		MOR::RCPtr<MOR::IBlock> f;
		if (!Checked(fs->Open(f, "a/new/f", 0xE))) {
			if (!Checked(f->SetSize(3000)))
				Checked(f->Write(2000, "end", 3));
			f.reset();
		}
		Checked(fs->Rename("a/new/f", "a/f"));
		Checked(fs->Rename("top", "a/one"));
		Checked(fs->SetAttributes("a/b", 4, 0));
		Checked(fs->Delete("a/b/two"));
		Checked(fs->Delete("a/f"));
		uint32_t handle = 0;
		if (!Checked(pool->AllocHandle(&handle)))
			Checked(pool->FreeHandle(handle));
		Checked(fs->Flush(true));
	}
}

} // namespace fuzz
