#include "BT/resources/reTexture.h"

namespace BT {

std::atomic<TAssetLODStreamer*> g_AssetLODStreamer{nullptr};

} // namespace BT
