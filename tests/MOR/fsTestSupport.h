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

} // namespace test
