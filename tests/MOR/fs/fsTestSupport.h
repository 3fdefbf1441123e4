// Fixtures of the file-system tests: a scratch folder on disk, and helpers
// that read and write whole files beside the engine's own calls.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsPack.h"
#include "MOR/fs/fsPool.h"
#include "MOR/streams/crBlock.h"
#include "tests/scratchFolder.h"

namespace test {

// The file-system tests' scratch folder: a test fails when it cannot be made.
class TempFolder : public ScratchFolder {
public:
	TempFolder() : ScratchFolder("mirt-fs") { EXPECT_FALSE(Path().empty()); }
};

// Every test starts and ends with an empty mount table.
class MountTableTest : public ::testing::Test {
protected:
	void SetUp() override { FS::UnmountAll(); }
	void TearDown() override { FS::UnmountAll(); }
};

// The whole content of a block.
inline std::string Content(MOR::IBlock* block)
{
	std::string s(block->GetSize(), '\0');
	EXPECT_EQ(block->Read(0, s.data(), s.size()), nullptr);
	return s;
}

// Text that compresses well.
inline std::string Compressible(size_t n)
{
	std::string s(n, ' ');
	for (size_t i = 0; i < n; ++i)
		s[i] = "mount the packs, then the folders "[i % 34];
	return s;
}

// The entry of a stored pack folder (a pool block of entries) with that name:
// its offset in the block, or -1.
inline int64_t FindPackEntry(FS::IPool* pool, uint32_t folder, const std::string& name, uint32_t* handle = nullptr)
{
	MOR::RCPtr<MOR::IBlock> block;
	EXPECT_EQ(pool->OpenBlock(block, folder), nullptr);
	const std::string blob = block ? Content(block) : "";
	for (size_t at = 0; at + sizeof(FS::PackEntryHead) <= blob.size();) {
		FS::PackEntryHead head;
		memcpy(&head, blob.data() + at, sizeof head);
		if (blob.compare(at + sizeof head, head.m_nameLength, name) == 0 && head.m_nameLength == name.size()) {
			if (handle)
				*handle = head.m_handle;
			return int64_t(at);
		}
		at += sizeof head + head.m_nameLength;
	}
	return -1;
}

// Makes the entry point at another block, as damage or a hostile file may.
inline void RepointPackEntry(FS::IPool* pool, uint32_t folder, const std::string& name, uint32_t handle)
{
	const int64_t at = FindPackEntry(pool, folder, name);
	ASSERT_GE(at, 0) << name;
	MOR::RCPtr<MOR::IBlock> block;
	ASSERT_EQ(pool->OpenBlock(block, folder), nullptr);
	ASSERT_EQ(block->Write(uint64_t(at), &handle, sizeof handle), nullptr);
}

// The image of a pack holding "a/b/" and "a/file", whose folder entry "b"
// points back at the pack's root folder.
inline std::string PackImageWithALoop()
{
	MOR::RCPtr<MOR::CMemBlock> file = new MOR::CMemBlock();
	MOR::RCPtr<FS::IPool> pool;
	EXPECT_EQ(FS::CreateBlockPool(pool, file, 4), nullptr);
	{
		MOR::RCPtr<FS::CPackFS> fs = new FS::CPackFS(pool);
		EXPECT_EQ(fs->CreateFolder("a/b"), nullptr);
		MOR::RCPtr<MOR::IBlock> f;
		EXPECT_EQ(fs->Open(f, "a/file", FS::ofWrite | FS::ofCreate), nullptr);
		EXPECT_EQ(fs->Flush(true), nullptr);
	}
	const uint32_t root = pool->GetUserData();
	uint32_t a = 0;
	FindPackEntry(pool, root, "a", &a);
	RepointPackEntry(pool, a, "b", root);
	EXPECT_EQ(pool->Commit(true), nullptr);
	pool.reset();
	return Content(file);
}

} // namespace test
