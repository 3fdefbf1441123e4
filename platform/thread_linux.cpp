#include "platform/thread.h"

#include <cstdio>
#include <cstring>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

uint32_t CurrentThreadId()
{
	static thread_local uint32_t tid = uint32_t(syscall(SYS_gettid));
	return tid;
}

static void CommPath(char* path, size_t size, uint32_t threadId)
{
	snprintf(path, size, "/proc/self/task/%u/comm", threadId);
}

bool SetThreadName(const char* utf8, uint32_t threadId)
{
	char name[16];
	size_t n = strlen(utf8);
	if (n > 15) {
		n = 15;
		while (n > 0 && ((unsigned char)utf8[n] & 0xC0) == 0x80)
			--n; // do not split a character
	}
	memcpy(name, utf8, n);
	name[n] = 0;
	if (threadId == CurrentThreadId())
		return prctl(PR_SET_NAME, name, 0, 0, 0) == 0;
	char path[64];
	CommPath(path, sizeof path, threadId);
	FILE* f = fopen(path, "w");
	if (!f)
		return false;
	bool ok = fputs(name, f) >= 0;
	return (fclose(f) == 0) && ok;
}

bool GetThreadName(char out[16], uint32_t threadId)
{
	if (threadId == CurrentThreadId()) {
		char name[17] = {};
		if (prctl(PR_GET_NAME, name, 0, 0, 0) != 0)
			return false;
		memcpy(out, name, 15);
		out[15] = 0;
		return true;
	}
	char path[64];
	CommPath(path, sizeof path, threadId);
	FILE* f = fopen(path, "r");
	if (!f)
		return false;
	char buf[32] = {};
	bool ok = fgets(buf, sizeof buf, f) != nullptr;
	fclose(f);
	if (!ok)
		return false;
	buf[strcspn(buf, "\n")] = 0;
	buf[15] = 0;
	memcpy(out, buf, 16);
	return true;
}

} // namespace platform
