// The user's settings store, in place of the system registry's per-user
// hive. A key is a path of names separated by '\' ("SOFTWARE\Maker\Game");
// each key is a folder under the configuration folder (folders.h) and keeps
// its text values in one small file there, "values.reg". The leading
// "SOFTWARE" name is implied. Key names match without regard to ASCII case,
// keeping the case they were created with; value names match exactly.
//
// A key name that is empty, "." or "..", or holds '/', is refused, so a key
// never leaves the configuration folder.
#pragma once
#include <string>
#include <vector>

namespace platform {

struct RegValue {
	std::string m_name;
	std::string m_data;
};

// The key's values in stored order. With create, a missing key is created
// (empty); without, a missing key fails.
bool RegReadValues(const char* key, std::vector<RegValue>* out, bool create);
// Stores a value (replacing one of the same name), creating the key. The
// file is rewritten through a temporary file, so a failure leaves it whole.
bool RegWriteValue(const char* key, const char* name, const std::string& data);

// The folder that holds a key, found or (with create) made; false for a
// refused key name or when it cannot be made. Exposed for tests.
bool RegKeyFolder(const char* key, bool create, std::string* out);

} // namespace platform
