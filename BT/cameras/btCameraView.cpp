#include "BT/cameras/btCameraView.h"

namespace BT {

MOR::Point GetViewLookAt() { return {0, 0, 0}; }

} // namespace BT
