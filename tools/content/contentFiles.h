#pragma once
// What the default content's asset writers share: one writer that files
// every generated asset below the build folder and keeps count of failures.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "MOR/images/crImage.h"
#include "MOR/images/crImageDDS.h"

namespace BT {

class CContentWriter {
public:
	// root is the folder the engine runs from; it is mounted writable as the
	// content root, so that images go through the engine's own DDS writer.
	explicit CContentWriter(std::filesystem::path root) : m_root(std::move(root)) {}

	// Writes bytes as the file at path below the root (folders made as needed).
	void File(const std::string& path, std::string_view bytes)
	{
		const std::filesystem::path full = m_root / path;
		std::error_code error;
		std::filesystem::create_directories(full.parent_path(), error);
		std::ofstream out(full, std::ios::binary | std::ios::trunc);
		out.write(bytes.data(), std::streamsize(bytes.size()));
		if (bytes.empty() || !out.flush())
			Fail(path, bytes.empty() ? "nothing to write" : "cannot write");
	}

	// An uncompressed RGBA8 image of one level; texels hold width * height * 4 bytes.
	void Rgba8Dds(const std::string& path, uint32_t width, uint32_t height, const uint8_t* texels)
	{
		std::error_code error;
		std::filesystem::create_directories((m_root / path).parent_path(), error);
		MOR::TImageHeader header;
		header.m_width = width;
		header.m_height = height;
		header.m_format = MOR::fmt_unorm8_c4;
		header.m_levels = 1;
		const MOR::TImageLevel level{const_cast<uint8_t*>(texels), width * 4};
		if (const char* failure = MOR::SaveImageDDS(path.c_str(), header, &level))
			Fail(path, failure);
	}

	void Fail(const std::string& path, const char* why)
	{
		fprintf(stderr, "mirt_content: %s: %s\n", path.c_str(), why);
		++m_errors;
	}

	int Errors() const { return m_errors; }

private:
	std::filesystem::path m_root;
	int m_errors = 0;
};

} // namespace BT
