// What enumeration callbacks answer, over objects, triangle corners and grid
// cells: esStop ends the whole enumeration at once, esContinue goes on.
#pragma once

namespace VEX {

enum EEnumerationStatus : int {
	esStop = 0,
	esContinue = 1,
};

} // namespace VEX
