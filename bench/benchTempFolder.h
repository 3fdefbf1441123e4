// A folder of a benchmark's own under the system's temporary folder, removed
// with everything in it when the object goes: for a function's static, at
// exit, after the statics made later (its files) are gone.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>

namespace bench {

class TempFolder {
public:
	explicit TempFolder(const char* prefix)
		: m_path((std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string())
	{
		if (!mkdtemp(m_path.data()))
			abort();
	}
	~TempFolder()
	{
		std::error_code ignored;
		std::filesystem::remove_all(m_path, ignored);
	}
	TempFolder(const TempFolder&) = delete;
	TempFolder& operator=(const TempFolder&) = delete;

	const std::string& Path() const { return m_path; }

private:
	std::string m_path;
};

} // namespace bench
