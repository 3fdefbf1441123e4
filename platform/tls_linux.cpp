/*
 * Each slot is a pthread key, so the pthread library stores the values and calls onExit when a
 * thread ends with a non-null one.
 */
#include "platform/tls.h"

#include <pthread.h>

namespace platform {

static_assert(sizeof(pthread_key_t) <= sizeof(uint32_t));

bool TlsCreate(uint32_t* slot, ThreadExitFn onExit)
{
	pthread_key_t key;
	if (pthread_key_create(&key, onExit) != 0)
		return false;
	*slot = uint32_t(key);
	return true;
}

void TlsDelete(uint32_t slot) { pthread_key_delete(pthread_key_t(slot)); }

void TlsSet(uint32_t slot, void* value) { pthread_setspecific(pthread_key_t(slot), value); }

} // namespace platform
