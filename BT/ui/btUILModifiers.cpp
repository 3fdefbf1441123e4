/*
 * Works out what the modifier records of a draw stream do to the pictures under them, and keeps
 * the draw state in step as a walk enters and leaves them. A push saves the state it replaces
 * inside the record itself and a pop restores it from there, so the two must nest. Colour,
 * rectangle, rotation and desaturation are folded along the interpolation chain from the innermost
 * record outward, using the current values the push wrote. Dynamic positions instead move a
 * finished box to a cursor, a world point or an object, or to the edge of the screen.
 */
#include "BT/ui/btUILModifiers.h"

#include "BT/cameras/btCamera.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btRenderWorld.h"
#include "BT/ui/luaGamepadMouse.h"
#include "MOR/math/crEasing.h"
#include "BT/frame/btRenderObj.h"
#include "BT/ui/btUILTexture.h"
#include "MOR/math/crTrig.h"
#include "VEX/entities/geEntity.h"
#include "VEX/input/appWindow.h"
#include "VEX/objects/geObject.h"
#include "platform/window.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <cmath>
#include <numbers>

namespace BT::UIL {

namespace {

// Angles here are counted in minutes of arc: 5400 is a right angle and 10800 a half turn.
constexpr float kMinutesToRadians = std::numbers::pi_v<float> / 180.0f / 60.0f;

// Visits every interpolation record of the chain from top outward; fn
// returns false to stop.
template <class Fn>
void ForEachInterpolation(const DrawStream& stream, int32_t top, Fn&& fn)
{
	for (int32_t offset = top; offset >= 0;) {
		if (stream.Header(offset).type == rtInterpolation) {
			if (!fn(stream.Read<UILInterpolation>(offset)))
				return;
		}
		// The first field of a modifier record is the offset of the next one outward, so other
		// record types are stepped over without knowing their layout. A negative offset ends the
		// chain.
		offset = stream.ReadField<int32_t>(offset, 0);
	}
}

// Maps v linearly from the span at from to the span at cur. With from 100, size 200, cur 50 and
// curSize 400, v = 150 gives 50 + 400 * 50 / 200 = 150. An empty source span collapses to cur.
int32_t MapModifierCoord(int32_t v, int32_t from, int32_t size, int32_t cur, int32_t curSize)
{
	if (size <= 0)
		return cur;
	// A rectangle at its own size moves without a (slow 64-bit) division.
	if (curSize == size)
		return int32_t(int64_t(cur) + (int64_t(v) - from));
	return int32_t(int64_t(cur) + int64_t(curSize) * (int64_t(v) - from) / size);
}

void MapPointByInterpolation(const UILInterpolation& item, int32_t& x, int32_t& y)
{
	// Rectangles are held as x, y, width, height, so elements 0 and 2 serve x, and 1 and 3 serve
	// y.
	x = MapModifierCoord(x, item.from[0], item.from[2], item.current[0], item.current[2]);
	y = MapModifierCoord(y, item.from[1], item.from[3], item.current[1], item.current[3]);
}

// Kind 1 takes its current rectangle from the clock and kind 8 from UI parameters (see
// PushInterpolation); both map coordinates alike.
bool IsRectKind(uint8_t kind) { return kind == 1 || kind == 8; }

int32_t RoundThousandth(int32_t v)
{
	// The marker for a missing z must survive rounding, or it would become an ordinary coordinate.
	if (v == MOR::nInvalidZ)
		return v;
	// Halves round away from zero: 1500 gives 2, -1500 gives -2 and 1499 gives 1.
	const int64_t r = v >= 0 ? (int64_t(v) + 500) / 1000 : -((-int64_t(v) + 500) / 1000);
	return int32_t(r);
}

int64_t RoundHalfAway(double v) { return int64_t(v < 0 ? v - 0.5 : v + 0.5); }

void OffsetBoxAndPoint(MOR::Box& box, MOR::Point* point, const MOR::Point& by)
{
	const auto move = [&](MOR::Point& p) {
		// The offset is in whole pixels and the box in 1/256 pixel, so 10 moves it by 2560. z
		// moves only when both sides have one.
		p.x += by.x << 8;
		p.y += by.y << 8;
		if (by.z != MOR::nInvalidZ && p.z != MOR::nInvalidZ)
			p.z += by.z << 8;
	};
	move(box.min);
	move(box.max);
	if (point)
		move(*point);
}

bool ProjectDynamicTarget(const TCamera& camera, const MOR::Point& target, MOR::Point& screen)
{
	return camera.GameToScreen(target, screen, true);
}

} // namespace

void EvaluateInterpolation(UILInterpolation& item, int32_t realMs, int32_t gameMs, int32_t luaMs)
{
	const int32_t flags = item.flags;
	// With 0x20 set the time comes from freeze and the value stands still. Otherwise the chosen
	// clock is stored there, so setting the flag later holds the last evaluated moment.
	int32_t t = (flags & 0x20)		   ? item.freeze
				: (flags & intfGameTime) ? gameMs
				: (flags & intfLuaTime)	? luaMs
										   : realMs;
	item.freeze = t;
	const int32_t duration = item.duration;
	// Unsigned subtraction keeps the elapsed time right when the clock wraps; a start still ahead
	// gives a negative t.
	t = int32_t(uint32_t(t) - uint32_t(item.start));
	if ((flags & intfLooping) && duration > 0)
		t %= duration;
	int64_t e = (flags & intfInverse) ? int64_t(duration) - t : int64_t(t);
	if (e > 0 && e < duration) {
		// Ping-pong goes out and back within one duration: of 1000, e = 300 becomes 600, and 700
		// becomes 1400 and then 2000 - 1400 = 600.
		if (flags & intfPingPong) {
			e *= 2;
			if (e > duration)
				e = 2 * int64_t(duration) - e;
		}
		const int32_t easing = int8_t(item.easing);
		// An easing number outside the table falls back to curve 0.
		const int32_t index = easing >= 0 && easing < MOR::kEasingCount ? easing : 0;
		const float f = MOR::EasingCurves[index].value(float(e) / float(duration));
		for (int i = 0; i < 4; ++i) {
			// Going through unsigned makes a difference too large for int32 wrap instead of
			// overflowing, which is undefined for signed values.
			const int32_t diff = int32_t(uint32_t(item.to[i]) - uint32_t(item.from[i]));
			item.current[i] = int32_t(uint32_t(item.from[i]) + uint32_t(int32_t(f * float(diff))));
		}
		return;
	}
	// Outside the open interval the value rests on an end: from until the start, to from the end
	// on, unless ping-pong or back-to-start returns it to from once past the end. With intfInverse
	// e runs backwards, so from is held after the end. A zero duration shows to, not from, at its
	// start time.
	const bool useFrom = (e <= 0 && e < duration && duration != 0) ||
						 (e > duration && (flags & (intfPingPong | intfBackToStart)));
	std::copy_n(useFrom ? item.from : item.to, 4, item.current);
}

namespace {

// visit feeds records to the callback, innermost first, until it returns false. Factors are
// relative to kUnitFactor, which leaves a channel as it is.
template <class Visit>
void ColourThroughChain(Visit&& visit, uint32_t& color)
{
	uint64_t a = color >> 24, r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, b = color & 0xFF;
	bool alphaSet = false;
	visit([&](const UILInterpolation& item) {
		const uint32_t* c = reinterpret_cast<const uint32_t*>(item.current);
		// Once an inner kind 4 has fixed the alpha, outer kind 3 records leave it alone, though
		// kind 5 still scales it.
		if (item.kind == 3 && !alphaSet)
			a = (a * c[0] / kUnitFactor) & 0xFF;
		else if (item.kind == 4) {
			// The new alpha sits in bits 8 to 15: 0x8000 gives 0x80.
			a = (c[0] >> 8) & 0xFF;
			alphaSet = true;
		}
		else if (item.kind == 5) {
			r = (r * c[0] / kUnitFactor) & 0xFF;
			g = (g * c[1] / kUnitFactor) & 0xFF;
			b = (b * c[2] / kUnitFactor) & 0xFF;
			a = (a * c[3] / kUnitFactor) & 0xFF;
		}
		return !(item.flags & intfIgnoreParent);
	});
	color = uint32_t((a << 24) | (r << 16) | (g << 8) | b);
}

template <class Visit>
void RectThroughChain(Visit&& visit, MOR::Box& box)
{
	// Both corners take the same map at each record, so nested rectangles compose.
	// intfIgnoreParent is not consulted here; it cuts off only the colour and desaturation folds.
	visit([&](const UILInterpolation& item) {
		if (IsRectKind(item.kind)) {
			MapPointByInterpolation(item, box.min.x, box.min.y);
			MapPointByInterpolation(item, box.max.x, box.max.y);
		}
		return true;
	});
}

template <class Visit>
void TransformThroughChain(Visit&& visit, MOR::Point& centre, float& angle)
{
	// Outer records come later in the chain; each rotation replaces what the
	// inner ones gave, and every rectangle maps the centre so far.
	visit([&](const UILInterpolation& item) {
		if (item.kind == 2) {
			centre = {item.current[0], item.current[1], MOR::nInvalidZ};
			// The stored angle is in 1/256 of a minute of arc, so 5400 * 256 is a right angle.
			angle = float(item.current[2]) * kMinutesToRadians / 256.0f;
			// Taking off the heading makes the angle relative to where the camera looks, so the
			// picture turns as the camera does.
			if (item.flags & intfCamera3p)
				angle -= float(GetCameraHeading()) * kMinutesToRadians;
		}
		else if (IsRectKind(item.kind))
			MapPointByInterpolation(item, centre.x, centre.y);
		return true;
	});
}

template <class Visit>
uint8_t DesaturationThroughChain(Visit&& visit, uint8_t desaturation)
{
	int64_t d = desaturation;
	visit([&](const UILInterpolation& item) {
		if (item.kind == 6)
			d = 255 - ((255 - d) * (int64_t(kUnitFactor) - item.current[0])) / int64_t(kUnitFactor);
		return !(item.flags & intfIgnoreParent);
	});
	return uint8_t(d);
}


// The chain as the stream holds it, or as a walk's copy of it.
auto StreamChain(const DrawStream& stream, int32_t top)
{
	return [&stream, top](auto&& fn) { ForEachInterpolation(stream, top, fn); };
}
// The copy must hold its items innermost first, as the stream walk does, because the folds depend
// on that order.
auto CopiedChain(const InterpolationChain& chain)
{
	return [&chain](auto&& fn) {
		for (int32_t i = 0; i < chain.count; ++i)
			if (!fn(chain.items[i]))
				return;
	};
}

} // namespace

void ApplyColourModifiers(const DrawState& state, const DrawStream& stream, uint32_t& color)
{
	ColourThroughChain(StreamChain(stream, state.modifierTop), color);
}
void ApplyColourModifiers(const InterpolationChain& chain, uint32_t& color)
{
	ColourThroughChain(CopiedChain(chain), color);
}
void ApplyRectModifiers(const DrawStream& stream, MOR::Box& box, int32_t top)
{
	RectThroughChain(StreamChain(stream, top), box);
}
void ApplyRectModifiers(const InterpolationChain& chain, MOR::Box& box) { RectThroughChain(CopiedChain(chain), box); }
void ApplyTransformModifiers(const DrawState& state, const DrawStream& stream, MOR::Point& centre, float& angle)
{
	TransformThroughChain(StreamChain(stream, state.modifierTop), centre, angle);
}
void ApplyTransformModifiers(const InterpolationChain& chain, MOR::Point& centre, float& angle)
{
	TransformThroughChain(CopiedChain(chain), centre, angle);
}
uint8_t FoldDesaturation(const DrawState& state, const DrawStream& stream, uint8_t desaturation)
{
	return DesaturationThroughChain(StreamChain(stream, state.modifierTop), desaturation);
}
uint8_t FoldDesaturation(const InterpolationChain& chain, uint8_t desaturation)
{
	return DesaturationThroughChain(CopiedChain(chain), desaturation);
}

// The copies are snapshots, innermost first: a later push that rewrites a record's current values
// does not reach them.
void CollectInterpolations(const DrawStream& stream, int32_t top, std::vector<UILInterpolation>& out)
{
	out.clear();
	ForEachInterpolation(stream, top, [&](const UILInterpolation& item) {
		out.push_back(item);
		return true;
	});
}

MOR::Point CameraEyeUnits(const TCamera& camera)
{
	const MOR::Pointf eye = camera.GetEye();
	// The 0.1 keeps a product a hair under a whole unit, such as 1233.9999, from truncating to
	// 1233.
	return {int32_t(eye.x * 1000.0f + 0.1f), int32_t(eye.y * 1000.0f + 0.1f), int32_t(eye.z * 1000.0f + 0.1f)};
}

int32_t GetCameraHeading()
{
	const TCamera* camera = RenderWorld().GetFrameCamera();
	if (!camera || !camera->IsPlaced())
		return 0;
	const MOR::Pointf forward = camera->GetAxis(2);
	// Scaling by 65536 keeps the fractions of the axis for the integer arctangent. Only x and y
	// count, so pitch does not enter the heading.
	return MOR::Atan2(int64_t(forward.y * 65536.0f), int64_t(forward.x * 65536.0f));
}

// The distance in world units as the zoom takes it: the root of the squared
// distance with its low bits dropped until it fits in 32 bits.
static uint32_t DynamicPosDistance(const MOR::Point& eye, const MOR::Point& point)
{
	return uint32_t(MOR::ISqrt64(eye.Dist2(point)));
}

// The scale in thousandths, 1000 at a distance of 1000000 units: at 500000 it is 2000. A distance
// of zero counts as 1 and gives 1000000000, which still fits.
int32_t DynamicPosZoomScale(const MOR::Point& eye, const MOR::Point& point)
{
	const uint32_t r = DynamicPosDistance(eye, point);
	const float s = r != 0 ? 1000000.0f / float(r) : 1000000.0f;
	return int32_t(s * 1000.0f);
}

void DynamicPosScreenSize(int32_t& width, int32_t& height)
{
	const RenderEngine* engine = g_RenderEngine.load();
	width = engine ? int32_t(engine->m_swapChain.m_width.load()) : 0;
	height = engine ? int32_t(engine->m_swapChain.m_height.load()) : 0;
}

// Scales the box about the origin, not about its own centre. At distance 500000 s is 2 and t is 1,
// so x from 100 to 300 has u = 100 and w = 100 and becomes 200 to 600. The point moves as the
// box's centre does: 200 becomes 400.
void ApplyDynamicPosZoom(MOR::Box& box, MOR::Point* point, uint32_t distance)
{
	const float s = distance != 0 ? 1000000.0f / float(distance) : 1000000.0f;
	const float t = s - 1.0f;
	const int32_t bw = std::max(0, box.max.x - box.min.x), bh = std::max(0, box.max.y - box.min.y);
	const int32_t u = int32_t(float(bw) * (t * 0.5f)), v = int32_t(float(bh) * (t * 0.5f));
	// When the box would not grow by a whole unit either way, it is not shifted either.
	if (u == 0 && v == 0)
		return;
	const int32_t w = int32_t(float(box.min.x) * t), k = int32_t(float(box.min.y) * t);
	box.min.x += w;
	box.min.y += k;
	box.max.x += 2 * u + w;
	box.max.y += 2 * v + k;
	if (point) {
		point->x += u + w;
		point->y += v + k;
	}
}

const char* ApplyDynamicPosition(const DrawState& state, MOR::Box& box, MOR::Point* point)
{
	switch (state.dynMode) {
	case 0:
		return nullptr;
	case 2:
	case 3:
		// Mouse and gamepad positions are already on the screen and need no camera, distance limit
		// or zoom.
		OffsetBoxAndPoint(box, point, state.dynPos);
		return nullptr;
	case 4:
	case 5:
		break;
	default:
		// Mode 1, which PushDynamicPos sets for an anchor that did not resolve, ends here.
		return "Invalid Parameter";
	}
	const TCamera* camera = RenderWorld().GetFrameCamera();
	if (!camera)
		return "Invalid Parameter";
	const MOR::Point eye = CameraEyeUnits(*camera);
	const MOR::Point& target = state.dynPos;
	if (state.dynMaxCameraDistance != 0) {
		// The limit is brought to the thousandths of CameraEyeUnits and compared squared, which
		// saves a root: a limit of 50 rejects targets more than 50000 units away.
		const uint64_t limit = uint64_t(1000) * state.dynMaxCameraDistance;
		if (limit * limit < eye.Dist2(target))
			return "Too far";
	}
	MOR::Point screen;
	if (!ProjectDynamicTarget(*camera, target, screen))
		return "Invalid Parameter";
	// Zoom comes before the offset, while the box is still relative to its anchor; afterwards the
	// scaling would also multiply the screen position.
	if (state.dynZoom)
		ApplyDynamicPosZoom(box, point, DynamicPosDistance(eye, target));
	// A target without z drops the projected one, so the offset leaves the box's z alone.
	screen.z = target.z == MOR::nInvalidZ ? MOR::nInvalidZ : screen.z;
	OffsetBoxAndPoint(box, point, screen);
	return nullptr;
}

const char* ApplyDynamicPositionOffScreen(const DrawState& state, MOR::Box& box, MOR::Point* point, float* angle,
	bool* onScreen, uint8_t* flip)
{
	if (state.dynMode == 0)
		return nullptr;
	if (state.dynMode != 4 && state.dynMode != 5)
		return "Invalid Parameter";
	const TCamera* camera = RenderWorld().GetFrameCamera();
	if (!camera)
		return "Invalid Parameter";
	MOR::Point screen;
	ProjectDynamicTarget(*camera, state.dynPos, screen);
	int32_t width = 0, height = 0;
	DynamicPosScreenSize(width, height);
	return PlaceOnScreenEdge(state, screen, width, height, box, point, angle, onScreen, flip);
}

const char* PlaceOnScreenEdge(const DrawState& state, const MOR::Point& screen, int32_t width, int32_t height,
	MOR::Box& box, MOR::Point* point, float* angle, bool* onScreen, uint8_t* flip)
{
	// An unset window size (-1) takes nothing off the area.
	const int32_t areaW = width - std::max(0, state.windowWidth), areaH = height - std::max(0, state.windowHeight);
	const int32_t cx = areaW / 2, cy = areaH / 2;
	// A target on the screen leaves the box, point and angle untouched. onScreen is only ever set
	// to true, so the caller must initialise it.
	if (screen.x >= 0 && screen.x <= width - 1 && screen.y >= 0 && screen.y <= height - 1) {
		if (onScreen)
			*onScreen = true;
		return nullptr;
	}
	// Screen y grows downward, so it is subtracted from cy to make upward positive: a target to
	// the right is at 0 and one straight above at 5400.
	const int32_t a = MOR::Atan2(int64_t(cy) - screen.y, int64_t(screen.x) - cx);
	// Bit 2 of dynFaceOffscreen keeps the picture upright, and flip is then left unwritten too.
	if (angle && !(state.dynFaceOffscreen & 2)) {
		*angle = -float(a) / 60.0f * std::numbers::pi_v<float> / 180.0f;
		// Directions more than a right angle from the right, the left half of the screen, ask for
		// a flip.
		if (flip)
			*flip = std::abs(a) > 5400 ? 1 : 0;
	}
	int16_t s = 0, c = 0;
	MOR::SinCos(a, s, c);
	// The tangent of the direction in 1/4096, so 45 degrees gives 4096. A vertical direction gets
	// a huge value in its place, and zero becomes 1 because the top and bottom cases divide by q.
	int64_t q = c == 0 ? (s >= 0 ? 0x7FFFFFFF : -0x80000000LL) : RoundHalfAway(4096.0 * s / c);
	if (q == 0)
		q = 1;
	// The angle from the centre to the area's corner, about 1761 for 1600 x 900. It splits the
	// directions into right, top, left and bottom, so the ray is cut by the edge it meets first.
	const int32_t diag = MOR::Atan2(areaH, areaW);
	int64_t ex = 0, ey = 0;
	if (a > -diag && a <= diag) {
		ex = 2 * int64_t(cx);
		// With an area of 1600 x 900 and q = 1024, the ray rises 1024 * 800 / 4096 = 200 on its
		// way to the right edge and ends at (1600, 250).
		ey = cy - RoundHalfAway(double(q * cx) / 4096.0);
	}
	else if (a > diag && a <= 10800 - diag) {
		// Along the top the rise is fixed at cy and x follows by division: q = 8192 gives 800 +
		// 450 / 2 = 1025.
		ex = cx + RoundHalfAway(4096.0 * cy / double(q));
		ey = 0;
	}
	else if (a > 10800 - diag || a <= diag - 10800) {
		ex = 0;
		// The cosine is negative here, which turns the sign of q round; hence plus where the right
		// edge has minus.
		ey = cy + RoundHalfAway(double(q * cx) / 4096.0);
	}
	else {
		ex = cx - RoundHalfAway(4096.0 * cy / double(q));
		ey = 2 * int64_t(cy);
	}
	const int32_t bw = std::max(0, box.max.x - box.min.x), bh = std::max(0, box.max.y - box.min.y);
	box.min.x += int32_t(ex * 256);
	box.min.y += int32_t(ey * 256);
	// The size was taken before the move, so the box keeps it; an inverted box becomes an empty
	// one.
	box.max.x = box.min.x + bw;
	box.max.y = box.min.y + bh;
	box.min.z = box.max.z = MOR::nInvalidZ;
	if (point)
		*point = {(box.min.x + box.max.x) / 2, (box.min.y + box.max.y) / 2, MOR::nInvalidZ};
	return nullptr;
}

MOR::Box RoundBoxThousandths(const MOR::Box& box)
{
	return {{RoundThousandth(box.min.x), RoundThousandth(box.min.y), RoundThousandth(box.min.z)},
		{RoundThousandth(box.max.x), RoundThousandth(box.max.y), RoundThousandth(box.max.z)}};
}

} // namespace BT::UIL

// --- Push and pop of the modifier records -------------------------------------------------

namespace BT::UIL {

namespace {

constexpr int32_t kUnresolvedCoord = INT32_MIN;

void PushInterpolation(DrawState& state, DrawStream& stream, int32_t offset)
{
	UILInterpolation item = stream.Read<UILInterpolation>(offset);
	item.savedClipMode = state.clipInterpolation;
	state.clipInterpolation = item.clipMode;
	if (item.kind == 8) {
		// Indices were checked when the record was written.
		const auto param = [&](int32_t index) {
			// The mask keeps any index inside UIParams; that each valid index maps to itself
			// relies on MaxUILParams being a power of two.
			return EvaluateUIParam(UIParams[index & (MaxUILParams - 1)], state.realTime, state.gameTime, state.luaTime);
		};
		// For kind 8, to[0] and to[1] are parameter indices for position and size. A position
		// index of -1 means the fixed position in to[2] and to[3].
		if (item.to[0] != -1) {
			const MOR::Point t = param(item.to[0]);
			item.current[0] = t.x;
			item.current[1] = t.y;
		}
		else {
			item.current[0] = item.to[2];
			item.current[1] = item.to[3];
		}
		const MOR::Point scale = param(item.to[1]);
		item.current[2] = scale.x;
		item.current[3] = scale.y;
	}
	else
		EvaluateInterpolation(item, state.realTime, state.gameTime, state.luaTime);
	// Written back because the folds read current from the stream and the pop reads savedClipMode
	// there.
	stream.Write(offset, item);
}

void PushShaderModifier(DrawState& state, DrawStream& stream, int32_t offset)
{
	UILShaderModifier item = stream.Read<UILShaderModifier>(offset);
	item.savedShaderFlags = state.shaderFlags;
	std::copy_n(state.shaderParamsA, 16, item.savedParamsA);
	std::copy_n(state.shaderParamsB, 16, item.savedParamsB);
	// The state's references move into the record; the state takes new ones
	// of the record's textures.
	for (int i = 0; i < 3; ++i) {
		item.savedTextures[i] = state.shaderTextures[i];
		state.shaderTextures[i] = item.textures[i];
		if (item.textures[i])
			item.textures[i]->AddRef();
	}
	item.savedDataOffset = state.shaderDataOffset;
	item.savedDataSize = state.shaderDataSize;
	// Flags add to those of the outer modifiers, while the parameters and textures replace them.
	state.shaderFlags |= item.shaderFlags;
	std::copy_n(item.paramsA, 16, state.shaderParamsA);
	std::copy_n(item.paramsB, 16, state.shaderParamsB);
	// The payload follows the 4-byte header and the fixed part of the record. Without one, the
	// outer modifier's data stays in force.
	if (item.payloadSize > 0) {
		state.shaderDataOffset = offset + 4 + int32_t(sizeof(UILShaderModifier));
		state.shaderDataSize = item.payloadSize;
	}
	stream.Write(offset, item);
}

void PopShaderModifier(DrawState& state, DrawStream& stream, int32_t offset)
{
	UILShaderModifier item = stream.Read<UILShaderModifier>(offset);
	state.shaderFlags = item.savedShaderFlags;
	std::copy_n(item.savedParamsA, 16, state.shaderParamsA);
	std::copy_n(item.savedParamsB, 16, state.shaderParamsB);
	for (int i = 0; i < 3; ++i) {
		// Drops the reference the push took for the state, then moves the saved one back. Clearing
		// the record's slot leaves that reference a single owner.
		if (state.shaderTextures[i])
			state.shaderTextures[i]->Release();
		state.shaderTextures[i] = item.savedTextures[i];
		item.savedTextures[i] = nullptr;
	}
	state.shaderDataOffset = item.savedDataOffset;
	state.shaderDataSize = item.savedDataSize;
	stream.Write(offset, item);
}

// The position a dynamic-position record anchors to; false when it does not
// resolve.
bool ResolveDynamicPos(const DynamicPosModifier& item, MOR::Point& pos)
{
	// Set first, so that a mode that breaks out early leaves the unresolved marker for the IsValid
	// test at the end.
	pos = {kUnresolvedCoord, kUnresolvedCoord, kUnresolvedCoord};
	switch (item.mode) {
	case 2: {
		VEX::AppWindow* window = VEX::g_MainWindow.load();
		if (!window)
			break;
		// While the mouse is outside, the position is asked of the platform and converted to
		// client coordinates, which may be negative or past the window's size.
		if (window->m_mouseOutside.load()) {
			const platform::Pos p = platform::ScreenToClient(window->m_hwnd, platform::GetCursorPos());
			pos = {p.x, p.y, MOR::nInvalidZ};
		}
		else
			pos = {window->m_cursorPos.x, window->m_cursorPos.y, MOR::nInvalidZ};
		break;
	}
	case 3: {
		int32_t width = 0, height = 0;
		DynamicPosScreenSize(width, height);
		float fx = 0, fy = 0;
		{
			// Both coordinates are read under one lock so that they belong to the same update.
			std::lock_guard lock(VEX::GamepadMouse.lock);
			fx = VEX::GamepadMouse.x;
			fy = VEX::GamepadMouse.y;
		}
		const auto scale = [](float f, int32_t size) {
			const double v = double(f) * size;
			// Converting a double outside the int32 range is undefined, so such values, and NaN,
			// which fails both tests, become the unresolved marker. A fraction of 0.5 on a width
			// of 1920 gives 960.
			return v >= -2147483648.0 && v < 2147483648.0 ? int32_t(v) : kUnresolvedCoord;
		};
		pos = {scale(fx, width), scale(fy, height), 0};
		break;
	}
	case 4:
		pos = item.targetPoint;
		break;
	case 5: {
		VEX::GameObject* object = item.target;
		if (!object || !object->IsAlive())
			break;
		int32_t spot = item.spotIndex;
		// Without an explicit spot the first one of spotType in the object's current state is
		// taken; an empty range leaves spot at -1.
		if (spot == -1 && item.spotType != -1) {
			const VEX::Entity* entity = object->GetEntity();
			if (entity && object->GetState() != VEX::InvalidState) {
				int32_t first = -1, end = -1;
				entity->FindSpotRange(int32_t(object->GetState()), item.spotType, first, end);
				if (first >= 0 && first < end)
					spot = first;
			}
		}
		bool found = false;
		if (spot != -1) {
			// The render object is asked first. When there is none (offset 0) or it does not give
			// the spot, the game object's own GetSpotPos is used.
			const uint32_t renderOffset = object->GetRenderObject();
			if (renderOffset != 0)
				found = VEX::ObjectArena::FromOffset<RenderObj>(renderOffset)->GetSpotPos(spot, pos);
			if (!found) {
				object->GetSpotPos(pos, spot);
				found = true;
			}
		}
		// Having no spot, or getting an invalid position for it, falls back to the object's visual
		// position.
		if (!found || !pos.IsValid())
			pos = object->GetVisualPos(object->GetObjectTime());
		break;
	}
	default:
		break;
	}
	return pos.IsValid();
}

void PushDynamicPos(DrawState& state, DrawStream& stream, int32_t offset)
{
	DynamicPosModifier item = stream.Read<DynamicPosModifier>(offset);
	item.savedMode = state.dynMode;
	item.savedPos = state.dynPos;
	item.savedZoom = state.dynZoom;
	item.savedFace = state.dynFaceOffscreen;
	item.savedMaxDistance = state.dynMaxCameraDistance;
	item.savedWindowWidth = state.windowWidth;
	item.savedWindowHeight = state.windowHeight;
	item.savedClipMode = state.clipInterpolation;
	MOR::Point pos;
	const bool resolved = ResolveDynamicPos(item, pos);
	// An unresolved anchor still changes the state, so pictures under it report an error instead
	// of using the outer record's position.
	state.dynMode = resolved ? item.mode : 1;
	state.dynPos = pos;
	state.dynZoom = item.zoom;
	state.dynMaxCameraDistance = item.maxCameraDistance;
	state.dynFaceOffscreen = uint8_t(item.faceOffscreen);
	// The outermost window size wins: a nested record sets its own only while none is set.
	if (item.savedWindowWidth == -1) {
		state.windowWidth = item.windowWidth;
		state.windowHeight = item.windowHeight;
	}
	// Clip mode 4 inherits the current one.
	if (item.clipMode != 4)
		state.clipInterpolation = item.clipMode;
	stream.Write(offset, item);
}

} // namespace

// Leaves modifierTop alone; the caller moves it, as AppendShaderModifier does. Records of other
// types change nothing.
void PushModifier(DrawState& state, DrawStream& stream, int32_t offset)
{
	switch (stream.Header(offset).type) {
	case rtInterpolation:
		PushInterpolation(state, stream, offset);
		break;
	case rtShaderModifier:
		PushShaderModifier(state, stream, offset);
		break;
	case rtDynamicPos:
		PushDynamicPos(state, stream, offset);
		break;
	default:
		break;
	}
}

// Pops must run in the reverse order of the pushes, since each record restores the state it found
// when it was pushed.
void PopModifier(DrawState& state, DrawStream& stream, int32_t offset)
{
	switch (stream.Header(offset).type) {
	case rtInterpolation:
		state.clipInterpolation = stream.Read<UILInterpolation>(offset).savedClipMode;
		break;
	case rtShaderModifier:
		PopShaderModifier(state, stream, offset);
		break;
	case rtDynamicPos: {
		const DynamicPosModifier item = stream.Read<DynamicPosModifier>(offset);
		state.dynMode = item.savedMode;
		state.dynPos = item.savedPos;
		state.dynZoom = item.savedZoom;
		state.dynFaceOffscreen = item.savedFace;
		state.dynMaxCameraDistance = item.savedMaxDistance;
		state.windowWidth = item.savedWindowWidth;
		state.windowHeight = item.savedWindowHeight;
		state.clipInterpolation = item.savedClipMode;
		break;
	}
	default:
		break;
	}
}

} // namespace BT::UIL

namespace BT::UIL {

bool ShaderPayloadFits(size_t payloadBytes)
{
	// AppendShaderModifier narrows the record size to 16 bits, so a larger payload would wrap
	// there.
	return payloadBytes <= 0xFFFF - sizeof(UILShaderModifier) - 3;
}

// Returns the modifier top from before the call, for the caller to go back to. A payload that does
// not fit appends nothing and leaves the state as it was.
int32_t AppendShaderModifier(DrawStream& stream, DrawState& state, const UILShaderModifier& modifier,
	const uint8_t* payload, size_t payloadBytes)
{
	const int32_t previous = state.modifierTop;
	if (!ShaderPayloadFits(payloadBytes))
		return previous;
	UILShaderModifier item = modifier;
	// These references belong to the record. The push takes another set for the state, and a pop
	// releases only that set.
	for (UILTexture* texture : item.textures)
		if (texture)
			texture->AddRef();
	std::fill(std::begin(item.savedTextures), std::end(item.savedTextures), nullptr); // written by the push
	item.payloadSize = int32_t(payloadBytes);
	item.prevModifier = previous;
	const int32_t offset = stream.AppendRecord(rtShaderModifier, uint16_t(sizeof(UILShaderModifier) + payloadBytes));
	stream.Write(offset, item);
	if (payloadBytes != 0)
		std::memcpy(stream.ItemBytes(offset) + sizeof(UILShaderModifier), payload, payloadBytes);
	// The push reads the record back from the stream, so it must already be written there.
	PushModifier(state, stream, offset);
	state.modifierTop = offset;
	return previous;
}

} // namespace BT::UIL
