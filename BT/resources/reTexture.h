// Textures. So far only the level-of-detail streamer's one task object,
// which the resource manager makes and the request thread runs between its
// cycles; until textures load and stream, a pass finds nothing to do.
#pragma once
#include <atomic>

#include "MOR/tasks/crTask.h"

namespace BT {

class TAssetLODStreamer : public MOR::Task {
public:
	void Run() override {}
};

// The streamer of the resource manager; null before the manager exists.
extern std::atomic<TAssetLODStreamer*> g_AssetLODStreamer;

} // namespace BT
