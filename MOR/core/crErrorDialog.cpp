/*
 * Keeps a mutex-guarded set of error texts to ignore and forwards error boxes to an installed
 * callback. The two are not linked here: ShowErrorDialog does not consult the set, so a caller
 * wanting ignored texts skipped must ask IsErrorIgnored first.
 */
#include "MOR/core/crErrorDialog.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>

namespace MOR {

namespace {
struct Fnv1a {
	size_t operator()(const std::string& s) const
	{
		uint64_t h = 14695981039346656037ull;
		for (unsigned char c : s)
			h = (h ^ c) * 1099511628211ull;
		return size_t(h);
	}
};

std::mutex s_ignoredLock;
// Null until the first IgnoreError; clearing empties the set but keeps the object.
std::unordered_set<std::string, Fnv1a>* s_ignored;

std::atomic<ErrorDialogFn> s_dialog;
} // namespace

bool IsErrorIgnored(const char* text)
{
	std::lock_guard<std::mutex> guard(s_ignoredLock);
	return s_ignored && s_ignored->count(text) != 0;
}

void IgnoreError(const char* text)
{
	std::lock_guard<std::mutex> guard(s_ignoredLock);
	if (!s_ignored)
		s_ignored = new std::unordered_set<std::string, Fnv1a>();
	s_ignored->insert(text);
}

void ClearIgnoredErrors()
{
	std::lock_guard<std::mutex> guard(s_ignoredLock);
	if (s_ignored)
		s_ignored->clear();
}

void SetErrorDialog(ErrorDialogFn dialog) { s_dialog.store(dialog, std::memory_order_release); }

bool ShowErrorDialog(const char* text, const char* callStack)
{
	const ErrorDialogFn dialog = s_dialog.load(std::memory_order_acquire);
	return dialog && dialog(text, callStack);
}

} // namespace MOR
