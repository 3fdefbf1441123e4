// Bringing every entity state's render data up to date after assets
// changed, on the "Render Task" queue while the main thread keeps drawing:
// step 1 gives every state render data and requests what it lacks, step 2,
// once the resource requests are done, rebuilds every state from what
// loaded.
#pragma once
#include <cstdint>

namespace BT {

// Queues step 1. While a reload is pending it replaces the step-1 task
// (after that task has finished, should it still run); callers begin anew
// only after a poll answered true.
void BeginReloadRenderAssets();
// Advances the pair (main thread): queues step 2 once step 1 finished and
// no resource request runs. True when neither step is pending.
bool PollReloadRenderAssets();

// Step 1 for the entity at index i of the entity name list (no entity: no
// work): the parents' animated flag, then render data requested for each
// state that has none.
void RefreshEntityRenderData(int32_t i);
// Step 2: every entity's states rebuilt from the loaded resources, in list
// order.
void RebuildAllRenderData();

} // namespace BT
