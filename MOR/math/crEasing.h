// The fixed table of easing curves that timed transitions (cameras, object
// interpolations, the user interface, script tweens) are shaped by. Scripts
// and data store a curve by its row index, so the order of the rows is part
// of the data. Values and derivatives are functions of the normalised time t
// (0 at the start, 1 at the end), single precision, and do not clamp t.
#pragma once
#include <cstdint>

namespace MOR {

struct EasingCurve {
	const char* name;
	float (*value)(float t);      // eased progress
	float (*derivative)(float t); // d(value)/dt
};

inline constexpr int kEasingCount = 29;
extern const EasingCurve EasingCurves[kEasingCount];

// The row whose name equals name, ignoring ASCII letter case; 0 ("Linear")
// when none does.
uint8_t GetEasingIndex(const char* name);

} // namespace MOR
