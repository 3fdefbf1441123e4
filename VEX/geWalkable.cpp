#include "VEX/geWalkable.h"

namespace VEX {

static constinit WalkableSurfaceZService s_service = nullptr;

int32_t GetWalkableSurfaceZ(const MOR::Point& p) { return s_service ? s_service(p) : 0; }

void SetWalkableSurfaceZService(WalkableSurfaceZService service) { s_service = service; }

} // namespace VEX
