// Two string helpers used throughout the engine.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace MOR {

// printf-style formatting; the result is cut at 16,383 characters.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Appends to out every maximal run of text that holds none of the delimiter
// bytes (a set of single bytes, not a text to match); no piece is empty.
void SplitString(std::string_view text, const char* delimiters, std::vector<std::string>* out);

} // namespace MOR
