// A scratch folder on disk, shared by the tests and the benchmarks (it needs
// no test framework).
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include <stdlib.h>

namespace test {

// A fresh folder under the system's temporary folder, named from the prefix,
// removed with everything in it when the object goes (for a function's
// static, at exit, after the statics made later). Path() ends in '/', and is
// empty when the folder could not be made.
class ScratchFolder {
public:
	explicit ScratchFolder(const char* prefix)
	{
		std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
		m_path = mkdtemp(pattern.data()) ? pattern + "/" : "";
	}
	~ScratchFolder()
	{
		std::error_code ignored;
		if (!m_path.empty())
			std::filesystem::remove_all(m_path, ignored);
	}
	ScratchFolder(const ScratchFolder&) = delete;
	ScratchFolder& operator=(const ScratchFolder&) = delete;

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

} // namespace test
