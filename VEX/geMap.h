// The deferred freeing of object records. Destroyed and replaced records are
// read by frame-building tasks without the game lock, so a record queued here
// stays readable until the fourth freeing pass after it was queued; the
// passes run once per presented frame.
#pragma once

namespace VEX {

class GameObject;

// Appends a destroyed or replaced record to the current list.
void QueueDestroyedObject(GameObject* object);

// One freeing pass: the records of the oldest list get their final teardown
// (GameObject::ReleaseDestroyed) and return to the arena; then the lists
// move on by one. Four passes in a row free everything queued.
void FreeDestroyedObjects();

} // namespace VEX
