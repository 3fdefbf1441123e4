// Object colour modifier, opacity and scale over time, the time left of an
// attach chain's transitions, and the colorization the renderer uses. Targets
// live in the header (colour word, state word's extension bytes, collection
// word's scale); running transitions in the Interpolation record.
#include <algorithm>
#include <cstring>

#include "VEX/objects/geMap.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"

namespace VEX {

namespace {

using Interp = ComponentInterpolation;

// Set while a colour or opacity transition is set.
constexpr uint64_t kColorTransitionFlag = Gof(28);
// Fills the byte between the colour and the extension bytes, so that modifiers compare equal
// whatever was passed there.
constexpr uint64_t kModifierOpaque = 0xFF000000;

void UpdateTransitionFlag(GameObject* object)
{
	// A duration other than 0 marks a transition as set, even after its time has run out; the flag
	// follows that and not the clock.
	const Interp* interp = object->GetComponentInterpolation();
	if (interp && (interp->m_duration[Interp::Color] != 0 || interp->m_duration[Interp::Opacity] != 0))
		object->SetGameFlags(kColorTransitionFlag);
	else
		object->ClearGameFlags(kColorTransitionFlag);
}

void InvalidateBillboard(GameObject* object)
{
	if (object->m_enumFlags & efHasBillboard) {
		MOR::Box box = ObjectGeometry().GetObjectBBox(object);
		InvalidateBillboardBox(box);
	}
}

void RepaintUnderDecal(GameObject* object)
{
	if (object->m_enumFlags & efBakedTerrainDecal)
		ObjectRealm().InvalidateTerrainType(ObjectGeometry().GetObjectBBox(object));
}

// Whether the climb of an attach chain goes on from the object to its parent.
GameObject* ChainParent(GameObject* object)
{
	// An object flagged efRoot ends the climb even when it has a parent.
	return (object->m_enumFlags & efRoot) ? nullptr : object->GetParent();
}

// The ms left of a transition channel of the chain's topmost object.
int32_t TimeToEnd(GameObject* object, int channel)
{
	GameObject* top = object->GetTopmostParent();
	const Interp* interp = top->GetComponentInterpolation();
	if (!interp || interp->m_duration[channel] <= 0)
		return 0;
	// Start 1000 and duration 500 leave 300 at time 1200. The sum is made in 64 bits so that a
	// late start cannot overflow, and a finished transition gives 0.
	const int64_t left = int64_t(interp->m_start[channel]) + interp->m_duration[channel] - top->GetObjectTime();
	return int32_t(std::max<int64_t>(left, 0));
}

} // namespace

GameObject* GameObject::GetTopmostParent()
{
	GameObject* top = this;
	while (GameObject* parent = ChainParent(top))
		top = parent;
	return top;
}

// --- Colour modifier ---------------------------------------------------------------------

uint64_t GameObject::GetColorModifier(int32_t time)
{
	// Layout: colour in bits 0 to 23, 0xFF in bits 24 to 31, the two extension bytes in bits 32 to
	// 47. The top byte of m_color is the opacity and is masked out.
	const uint64_t header = (m_color & 0xFFFFFF) | kModifierOpaque | uint64_t(m_stateWord & 0xFFFF) << 32;
	const Interp* interp = GetComponentInterpolation();
	const int32_t h = interp ? interp->m_duration[Interp::Color] : 0;
	if (h == 0)
		return header;
	// A time before the start counts as the start, so the old colour shows until then.
	const int64_t a = std::max<int64_t>(int64_t(time) - interp->m_start[Interp::Color], 0);
	if (a >= h)
		return header;
	// Progress in 1/1024 steps: 250 of 1000 ms gives 256, which takes a channel from 100 to 200 as
	// far as 125.
	const int64_t r = a * 1024 / h;
	auto mix = [r](int64_t from, int64_t to) { return from + (to - from) * r / 1024; };
	uint64_t result = kModifierOpaque;
	for (int shift = 0; shift < 24; shift += 8)
		result |= uint64_t(mix(interp->m_fromColor >> shift & 0xFF, m_color >> shift & 0xFF) & 0xFF) << shift;
	for (int k = 0; k < 2; ++k) {
		// The extension bytes are signed. From -20 to 20 the mix passes through 0; read as
		// unsigned it would run from 236 down to 20.
		const int64_t value = mix(int8_t(interp->m_fromColorExt[k]), int8_t(m_stateWord >> (8 * k) & 0xFF));
		result |= uint64_t(value & 0xFF) << (32 + 8 * k);
	}
	return result;
}

void GameObject::SetColorModifier(uint64_t color, int32_t time, int32_t duration)
{
	// Read before the header changes, since it mixes towards the old target. A transition that is
	// interrupted goes on from the colour visible at that moment.
	const uint64_t current = GetColorModifier(time);
	const uint64_t target = color | kModifierOpaque;
	if (Interp* interp = GetComponentInterpolation()) {
		if (duration > 0 && current != target) {
			// The top byte holds the starting opacity of the other transition and must survive.
			interp->m_fromColor = (interp->m_fromColor & 0xFF000000) | uint32_t(current & 0xFFFFFF);
			interp->m_fromColorExt[0] = uint8_t(current >> 32);
			interp->m_fromColorExt[1] = uint8_t(current >> 40);
			interp->m_start[Interp::Color] = time;
			interp->m_duration[Interp::Color] = duration;
		} else {
			// No duration or no change: the target applies at once, and a duration of 0 ends any
			// running transition.
			interp->m_fromColorExt[0] = interp->m_fromColorExt[1] = 0;
			interp->m_start[Interp::Color] = 0;
			interp->m_duration[Interp::Color] = 0;
		}
	}
	// The target goes to the header in both cases, so an object without an Interpolation record
	// simply jumps to it.
	m_color = (m_color & 0xFF000000) | uint32_t(color & 0xFFFFFF);
	m_stateWord = (m_stateWord & 0xFFFF0000) | uint32_t(color >> 32 & 0xFFFF);
	UpdateTransitionFlag(this);
	InvalidateBillboard(this);
	SetHierarchyGameFlags(gofDirtyVisuals);
	RepaintUnderDecal(this);
}

// --- Opacity -------------------------------------------------------------------------------

int32_t GameObject::GetOpacity(int32_t time)
{
	const int32_t to = int32_t(m_color >> 24);
	const Interp* interp = GetComponentInterpolation();
	const int32_t c = interp ? interp->m_duration[Interp::Opacity] : 0;
	if (c == 0)
		return to;
	const int64_t start = interp->m_start[Interp::Opacity];
	// Outside the interval the target counts, also before the start, unlike the colour, which
	// holds its old value until then.
	if (!(start <= time && time < start + c))
		return to;
	const int64_t from = interp->m_fromColor >> 24;
	// From 100 to 0, after 250 of 1000 ms, this gives 75.
	return int32_t(from + (to - from) * (time - start) / c);
}

void GameObject::SetOpacity(int32_t opacity, int32_t time, int32_t duration, bool recursive)
{
	if (Interp* interp = GetComponentInterpolation()) {
		// Taken before m_color changes, because GetOpacity mixes towards the target stored there.
		const int32_t current = GetOpacity(time);
		if (duration > 0 && opacity != current) {
			interp->m_fromColor = (interp->m_fromColor & 0xFFFFFF) | uint32_t(current & 0xFF) << 24;
			interp->m_start[Interp::Opacity] = time;
			interp->m_duration[Interp::Opacity] = duration;
		} else {
			interp->m_start[Interp::Opacity] = 0;
			interp->m_duration[Interp::Opacity] = 0;
		}
	}
	m_color = (m_color & 0xFFFFFF) | uint32_t(opacity & 0xFF) << 24;
	UpdateTransitionFlag(this);
	RepaintUnderDecal(this);
	// Marks just this object; with recursive set, each child marks itself in its own call.
	SetGameFlags(gofDirtyVisuals);
	InvalidateBillboard(this);
	if (recursive)
		ForEachChild([&](GameObject* child) { child->SetOpacity(opacity, time, duration, true); });
}

// Opacities are percentages and multiply up the chain: 50 under a parent at 50 gives 25.
int32_t GameObject::GetHierarchyOpacity(int32_t time)
{
	int64_t a = GetOpacity(time);
	for (GameObject* o = ChainParent(this); o; o = ChainParent(o))
		a = a * o->GetOpacity(time) / 100;
	// The header byte can hold up to 255, so the product is capped at 100.
	return int32_t(std::min<int64_t>(a, 100));
}

// --- Scale ---------------------------------------------------------------------------------

int32_t GameObject::GetScaleAt(int32_t time)
{
	const int32_t to = int32_t(GetScale());
	const Interp* interp = GetComponentInterpolation();
	const int32_t c = interp ? interp->m_duration[Interp::Scale] : 0;
	const int64_t start = interp ? interp->m_start[Interp::Scale] : 0;
	// Past the end the target counts, and the record is left as it is. Before the start the
	// progress below is held at 0, which gives the old scale.
	if (c == 0 || time >= start + c)
		return to;
	const int64_t from = interp->m_fromScale;
	return int32_t(from + (to - from) * std::max<int64_t>(time - start, 0) / c);
}

// The same transition as GetScaleAt with 1.0 for 100 percent, without rounding to whole percents.
float GameObject::GetScaleAtF(int32_t time)
{
	const float to = float(GetScale()) * 0.01f;
	const Interp* interp = GetComponentInterpolation();
	const int32_t c = interp ? interp->m_duration[Interp::Scale] : 0;
	const int64_t start = interp ? interp->m_start[Interp::Scale] : 0;
	if (c == 0 || time >= start + c)
		return to;
	const float from = float(interp->m_fromScale) * 0.01f;
	return from + (to - from) * float(std::max<int64_t>(time - start, 0)) / float(c);
}

// Follows running transitions along the chain, which the scale cached by UpdateAttachScale does
// not. The scale of the attach spot is not part of it.
int32_t GameObject::GetWorldScale(int32_t time)
{
	int64_t scale = GetScaleAt(time);
	for (GameObject* o = ChainParent(this); o; o = ChainParent(o))
		scale = scale * o->GetScaleAt(time) / 100;
	return int32_t(scale);
}

// --- Time left of the chain's transitions --------------------------------------------------

int32_t GameObject::TimeToPosInterpolationEnd() { return TimeToEnd(this, Interp::Pos); }
int32_t GameObject::TimeToAngleInterpolationEnd() { return TimeToEnd(this, Interp::Angle); }
int32_t GameObject::TimeToAxisInterpolationEnd() { return TimeToEnd(this, Interp::Axis); }

int32_t GameObject::GetAngleInterpolationDuration()
{
	// The whole duration as it was set, not the time left, and so still nonzero after the end. It
	// is 0 without a record.
	const Interp* interp = GetTopmostParent()->GetComponentInterpolation();
	return interp ? interp->m_duration[Interp::Angle] : 0;
}

// --- Colorization ----------------------------------------------------------------------------

void GameObject::SetColorizationColor(int index, uint32_t rgb)
{
	ComponentColorizationMaterial* material = GetComponentColorizationMaterial();
	if (!material || index < 0 || index > 2)
		return;
	uint8_t* colour = material->m_colors[index];
	// The value is packed as 0xRRGGBB: 0x102030 gives 16, 32, 48. The fourth byte of the entry is
	// left alone.
	const uint8_t red = uint8_t(rgb >> 16), green = uint8_t(rgb >> 8), blue = uint8_t(rgb);
	// An unchanged colour returns here and spares the whole hierarchy a visual update.
	if (colour[0] == red && colour[1] == green && colour[2] == blue)
		return;
	colour[0] = red;
	colour[1] = green;
	colour[2] = blue;
	SetHierarchyGameFlags(gofDirtyVisuals);
	InvalidateVisuals(true);
}

ComponentColorizationMaterial GameObject::GetColorization()
{
	// Starts from the object's own material. With the inherit flag the direct parent's material
	// replaces it, but only if the parent has one.
	const ComponentColorizationMaterial* material = GetComponentColorizationMaterial();
	if (m_gameFlags & gofInheritColorization)
		if (GameObject* parent = GetParent())
			if (const ComponentColorizationMaterial* inherited = parent->GetComponentColorizationMaterial())
				material = inherited;
	if (material && !(m_gameFlags & gofWhiteColored))
		return *material;
	// Also used for objects without any material; the colours and metallic values match those of
	// InitColorizationMaterial.
	ComponentColorizationMaterial white{};
	for (auto& colour : white.m_colors)
		colour[0] = colour[1] = colour[2] = 200, colour[3] = 128;
	std::fill_n(white.m_metallic, 3, uint8_t(128));
	return white;
}

} // namespace VEX
