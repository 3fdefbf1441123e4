// The system's ANSI code page, which on this platform is always Windows-1252.
#pragma once
#include <cstddef>

namespace platform {

// Decodes n bytes of Windows-1252 into n UTF-16 units (one unit per byte).
void AnsiToUtf16(const char* text, size_t n, char16_t* out);

} // namespace platform
