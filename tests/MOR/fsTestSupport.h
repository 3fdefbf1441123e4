// Fixtures of the file-system tests: a scratch folder on disk, and helpers
// that read and write whole files beside the engine's own calls.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "MOR/crBlock.h"
#include "MOR/fsMount.h"
#include "MOR/fsPack.h"
#include "MOR/fsPool.h"

namespace test {

// A fresh folder under the system's temporary folder, removed with
// everything in it at the end. Path() ends in '/'.
class TempFolder {
public:
	TempFolder()
	{
		std::string pattern = (std::filesystem::temp_directory_path() / "mirt-fs-XXXXXX").string();
		m_path = mkdtemp(pattern.data()) ? pattern + "/" : "";
		EXPECT_FALSE(m_path.empty());
	}
	~TempFolder()
	{
		std::error_code ignored;
		std::filesystem::remove_all(m_path, ignored);
	}
	TempFolder(const TempFolder&) = delete;
	TempFolder& operator=(const TempFolder&) = delete;

	const std::string& Path() const { return m_path; }
	std::string operator/(const std::string& name) const { return m_path + name; }

	// Writes a file, creating its folders.
	void Put(const std::string& name, const std::string& bytes) const
	{
		std::filesystem::path p = m_path + name;
		std::filesystem::create_directories(p.parent_path());
		std::ofstream(p, std::ios::binary) << bytes;
	}
	std::string Get(const std::string& name) const
	{
		std::ifstream in(m_path + name, std::ios::binary);
		std::stringstream s;
		s << in.rdbuf();
		return s.str();
	}
	bool Has(const std::string& name) const { return std::filesystem::exists(m_path + name); }

private:
	std::string m_path;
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
