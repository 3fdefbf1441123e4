// Render parameters that objects keep in their CustomData record: the
// flip-book frame animation with its timing curve, the outer contour id and
// the deposition settings. Values are u32 slots of the record; bit 1 + i of
// the value kinds marks slot i as set, bit 0 the custom string.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "MOR/math/crRenderMath.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geObject.h"

namespace VEX {

// Turns packed integer slots into render values and back. The frame path takes four consecutive
// slots, derives a phase from the clock, bends it through the timing curve and yields a tile's UV
// rectangle. The deposition setters each replace only their own bytes of a slot, mark the slot as
// set and flag the visuals dirty. Both features use slots 4 to 6, so one record cannot hold both
// at once.
LuaInt EnableDeposition("bt.EnableDeposition", 1);

namespace {

// Slots of the frame animation: base time, phase at the base time, packed
// timing curve, speed (signed 13 bits) with the playback order above it.
constexpr int kFrameBaseTime = 3, kFramePhase = 4, kFrameCurve = 5, kFrameSpeed = 6;
constexpr uint32_t cfFrameAnimation = 0x20000000;
// Deposition slots.
constexpr int kDepositionAxis = 4, kDepositionFade = 5, kDepositionNoise = 6;
constexpr int kContour = 10;
constexpr uint64_t Kind(int slot) { return uint64_t(1) << (1 + slot); }
constexpr uint64_t kKindString = 1;

// Keeps time running backwards inside the period: -250 over 1000 gives 750, where fmod alone gives
// -250. The period must not be zero.
float PositiveFmod(float value, float period)
{
	const float r = std::fmod(value, period);
	return r < 0 ? r + period : r;
}

} // namespace

// Bits 0-23 hold four 6-bit heights, bits 24-31 the 4-bit positions of the two inner points; the
// outer points stay at 0 and 1. A height of 63 means 1.0.
float EvalFrameAnimationCurve(uint32_t curve, float x)
{
	auto c = [curve](int i) { return float(curve >> (6 * i) & 63) / 63.0f; };
	const MOR::CurvePoint4 points[4] = {{0.0f, c(0), c(0)},
										{float(curve >> 24 & 15) / 15.0f, c(1), c(1)},
										{float(curve >> 28 & 15) / 15.0f, c(2), c(2)},
										{1.0f, c(3), c(3)}};
	return MOR::EvalCurve4(points, x, 0.0f);
}

// params points at the base time slot, not at slot 0, hence the subtracted indices.
FrameAnimationUV GetFrameAnimationUV(const uint32_t* params, int32_t time, int32_t columns, int32_t rows, float duration)
{
	// A sheet without tiles or a flip-book without time shows its first frame.
	const int64_t n = int64_t(columns) * rows;
	if (columns <= 0 || rows <= 0 || !(duration > 0.0f))
		return {0.0f, 0.0f, columns > 0 ? 1.0f / float(columns) : 1.0f, rows > 0 ? 1.0f / float(rows) : 1.0f};
	const uint32_t speedWord = params[kFrameSpeed - kFrameBaseTime];
	// Shifting up by 19 drops the order bits and puts bit 12 in the sign place, so 0x1FFF reads as
	// -1.
	const float speed = float(int32_t(speedWord << 19) >> 19);
	const uint32_t order = speedWord >> 13 & 3;
	// Widened to 64 bits so that the difference of two distant clocks cannot overflow.
	const float elapsed = float(int64_t(time) - int32_t(params[0]));
	const float w = speed / 1000.0f * elapsed + float(int32_t(params[kFramePhase - kFrameBaseTime]));
	const uint32_t curve = params[kFrameCurve - kFrameBaseTime];
	// A single tile scrolls smoothly instead of stepping, without the curve. Leaving here also
	// keeps the ping-pong cycle below from being zero.
	if (n == 1)
		return {PositiveFmod(w, duration) / duration, 0.0f, 1.0f, 1.0f};
	const float frameTime = duration / float(n);
	int64_t frame = 0;
	if (order == 0) {
		const float t = PositiveFmod(w, duration) / duration;
		// Frame k covers the time just after its start up to and including its end: with 4 frames
		// over 1000, a curved time of 500 gives ceil(2) - 1 = 1. Time 0 gives -1, which the clamp
		// lifts to 0.
		frame = int64_t(std::ceil(EvalFrameAnimationCurve(curve, t) * duration / frameTime)) - 1;
		frame = std::clamp<int64_t>(frame, 0, n - 1);
	} else if (order == 1) {
		// Forward and back without repeating the end frames: 4 tiles make 6 steps, 0 1 2 3 2 1,
		// with steps 4 and 5 folded to 6 - 4 = 2 and 6 - 5 = 1. Other order values stay on frame
		// 0.
		const int64_t cycle = 2 * n - 2;
		const float T = std::ceil(float(cycle) * frameTime);
		const float t = PositiveFmod(w, T) / T;
		frame = int64_t(std::ceil(EvalFrameAnimationCurve(curve, t) * T / frameTime)) - 1;
		frame = std::clamp<int64_t>(frame, 0, cycle - 1);
		if (frame >= n)
			frame = cycle - frame;
	}
	return {float(frame % columns) / float(columns), float(frame / columns) / float(rows), 1.0f / float(columns),
			1.0f / float(rows)};
}

const uint32_t* GameObject::GetFrameAnimation() const
{
	const ComponentCustomData* data = GetComponentCustomData();
	return data ? &data->m_dwCustom[kFrameBaseTime] : nullptr;
}

// The class flag decides whether the slots are read as an animation; GetFrameAnimation does not
// check it.
const uint32_t* GameObject::FindFrameAnimation() const
{
	const CStaticClass* cls = GetStaticClass();
	return cls && (cls->m_classFlags & cfFrameAnimation) ? GetFrameAnimation() : nullptr;
}

bool GameObject::GetContourOuterFlag() const
{
	const ComponentCustomData* data = GetComponentCustomData();
	return data && (m_gameFlags & gofContourOuter) && (data->m_dwCustom[kContour] & 1);
}

int32_t GameObject::GetContourOuterID() const
{
	const ComponentCustomData* data = GetComponentCustomData();
	if (!data || !(m_gameFlags & gofContourOuter))
		return 0;
	// The id is the position of the highest set bit among bits 1-30, counted from 1, or 0 when
	// none is set: a slot of 0x0B gives 5, hence 3.
	return int32_t(std::bit_width(data->m_dwCustom[kContour] >> 1 & 0x3FFFFFFF));
}

bool GameObject::SetDepositionType(const char* name)
{
	ComponentCustomData* data = GetComponentCustomData();
	if (!EnableDeposition.m_value || !data)
		return false;
	if (!name || !*name || !std::strcmp(name, "None")) {
		ClearGameFlags(gofDeposition);
		data->m_string = MOR::StrID::empty;
		data->m_kinds &= ~kKindString;
		SetHierarchyGameFlags(gofDirtyVisuals);
		return true;
	}
	data->m_string = MOR::StrID(name);
	// Zero in both axis bytes counts as unset; 0x7F7F is what SetDepositionAxis stores for (0, 0).
	if ((data->m_dwCustom[kDepositionAxis] & 0xFFFF) == 0)
		data->m_dwCustom[kDepositionAxis] = 0x7F7F; // the neutral axis
	data->m_kinds |= kKindString;
	SetHierarchyGameFlags(gofDirtyVisuals | gofDeposition);
	return true;
}

void GameObject::SetDepositionNoise(int32_t gamma, int32_t frequency)
{
	ComponentCustomData* data = GetComponentCustomData();
	if (!data)
		return;
	uint32_t& slot = data->m_dwCustom[kDepositionNoise];
	const uint32_t value = (slot & 0xFFFF0000) | uint32_t(gamma & 0xFF) | uint32_t(frequency & 0xFF) << 8;
	// An unchanged value leaves both the kind bit and the dirty flag untouched.
	if (value == slot)
		return;
	slot = value;
	data->m_kinds |= Kind(kDepositionNoise);
	SetGameFlags(gofDirtyVisuals);
}

uint32_t GameObject::GetDepositionNoise() const
{
	const ComponentCustomData* data = GetComponentCustomData();
	return data ? data->m_dwCustom[kDepositionNoise] & 0xFFFF : 0;
}

void GameObject::SetDepositionAxis(int32_t x, int32_t y)
{
	ComponentCustomData* data = GetComponentCustomData();
	if (!data)
		return;
	uint32_t& slot = data->m_dwCustom[kDepositionAxis];
	// A bias of 127 fits -127 to 128 into a byte. The upper half is kept because bits 16-23 hold
	// the fade curve.
	slot = (slot & 0xFFFF0000) | uint32_t((x + 127) & 0xFF) | uint32_t((y + 127) & 0xFF) << 8;
	data->m_kinds |= Kind(kDepositionAxis);
	SetHierarchyGameFlags(gofDirtyVisuals);
}

// Values are stored plus one, so -1 becomes 0: start 0 and end 100 pack to 0x6501. The curve lives
// in the axis slot, so both slots are marked.
void GameObject::SetDepositionFade(int32_t start, int32_t end, int32_t curve)
{
	ComponentCustomData* data = GetComponentCustomData();
	if (!data)
		return;
	uint32_t& fade = data->m_dwCustom[kDepositionFade];
	fade = (fade & 0xFFFF0000) | uint32_t((start + 1) & 0xFF) | uint32_t((end + 1) & 0xFF) << 8;
	uint32_t& axis = data->m_dwCustom[kDepositionAxis];
	axis = (axis & ~0xFF0000u) | uint32_t((curve + 1) & 0xFF) << 16;
	data->m_kinds |= Kind(kDepositionAxis) | Kind(kDepositionFade);
	SetHierarchyGameFlags(gofDirtyVisuals);
}

void GameObject::SetDepositionAlpha(int32_t start, int32_t end)
{
	ComponentCustomData* data = GetComponentCustomData();
	if (!data)
		return;
	uint32_t& fade = data->m_dwCustom[kDepositionFade];
	// Alpha takes the upper half of the fade slot and keeps the fade range below it, so the two
	// setters may run in either order.
	fade = (fade & 0xFFFF) | uint32_t((start + 1) & 0xFF) << 16 | uint32_t((end + 1) & 0xFF) << 24;
	data->m_kinds |= Kind(kDepositionFade);
	SetHierarchyGameFlags(gofDirtyVisuals);
}

} // namespace VEX
