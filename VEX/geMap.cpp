#include "VEX/geMap.h"

#include "VEX/geObject.h"

#include <utility>
#include <vector>

namespace VEX {
namespace {

// The current list and three waiting lists, oldest first.
struct DestroyedLists {
	std::vector<GameObject*> current, waiting[3];
};

DestroyedLists& Lists()
{
	static DestroyedLists lists;
	return lists;
}

void FreeOnFrame(lua_State*, int) { FreeDestroyedObjects(); }

CallbackRegistration<TickCallback> s_freeOnFrame(FrameCallbacks, "geMap", FreeOnFrame);

} // namespace

void QueueDestroyedObject(GameObject* object) { Lists().current.push_back(object); }

void FreeDestroyedObjects()
{
	DestroyedLists& lists = Lists();
	std::vector<GameObject*> oldest = std::move(lists.waiting[0]);
	lists.waiting[0] = std::move(lists.waiting[1]);
	lists.waiting[1] = std::move(lists.waiting[2]);
	lists.waiting[2] = std::move(lists.current);
	// Torn down after the lists moved on, so a teardown that queues another
	// record puts it in the new current list.
	for (GameObject* object : oldest) {
		if (!object)
			continue;
		object->ReleaseDestroyed();
		FreeObjectRecord(object);
	}
	oldest.clear();
	lists.current = std::move(oldest);
}

} // namespace VEX
