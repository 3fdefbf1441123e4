#include "BT/frame/btRenderObj.h"

#include "BT/frame/btFrameUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btRenderObjSupport.h"
#include "BT/frame/btRenderWorld.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"

namespace BT {

namespace {

// Game flags the update consumes: the attachment must be re-resolved, and
// the colours are dirty.
constexpr uint64_t kGofReattach = 0x4000000;
constexpr uint64_t kGofColorDirty = 0x10000000;

// A field rewritten every frame with what it mostly holds already is only
// written when it changes: a line left unwritten is not taken from the
// caches of the other gathering threads, nor they from this one's.
template <class T>
void StoreIfChanged(T& field, T value)
{
	if (std::memcmp(&field, &value, sizeof value) != 0)
		field = value;
}

const MOR::Matrix3x4 kNoMotion = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};

constexpr uint64_t kPlacementDirtyFlags =
	VEX::gofDirtyTransform | VEX::gofAnimatedTransform | VEX::gofIsBoneAttach | kGofReattach;

// Sets the render flags to value, marking the render state changed when a
// watched bit changed.
void StoreRenderObjFlags(uint32_t& flags, uint32_t value)
{
	if ((value ^ flags) & kRenderFlagsWatched)
		value |= rofStateChanged;
	flags = value;
}

} // namespace

RenderObj::RenderObj(VEX::GameObject* owner) : m_owner(owner)
{
	// Pool blocks come back holding what their last owner wrote: the whole
	// rotation is set, not only its diagonal.
	m_transform = MOR::Transform{};
	m_transform.m_rotation[0][0] = m_transform.m_rotation[1][1] = m_transform.m_rotation[2][2] = 1.0f;
	m_transform.m_translation = {std::numeric_limits<float>::quiet_NaN(), 0, 0};
	m_transform.m_scale = 1.0f;
	m_prevToCurrent = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
	if (owner)
		OrOwnerFlags(owner, uint32_t(VEX::gofDirtyTransform | VEX::gofDirtyVisuals | kGofReattach));
}

RenderObj::~RenderObj()
{
	VEX::GameObject* owner = m_owner.load(std::memory_order_acquire);
	if (!owner)
		return;
	// A newer render object of the same game object keeps its link.
	uint32_t self = VEX::ObjectArena::ToOffset(this);
	if (std::atomic_ref<uint32_t>(owner->m_renderObject).compare_exchange_strong(self, 0))
		m_owner.store(nullptr, std::memory_order_release);
}

int RenderObj::Update(int32_t time, int32_t flags)
{
	VEX::GameObject* owner = m_owner.load(std::memory_order_acquire);
	if (!owner)
		return kUpdateChanged;

	const uint32_t renderClass = 1u << (m_renderFlags & rofClassMask);
	if (!(flags & kUpdateSkipInvalidation)) {
		const RenderEngine* engine = g_RenderEngine.load(std::memory_order_acquire);
		if (engine && (engine->m_frameInvalidation.m_classes & renderClass) &&
			CheckInvalidation(engine->m_frameInvalidation))
			return kUpdateRecreate;
	}

	// Gather tasks of other views exchange the markers concurrently: each
	// byte is cleared atomically, and no ordering is needed beyond that.
	for (std::atomic<uint8_t>& marker : m_viewMarkers)
		marker.store(0, std::memory_order_relaxed);

	const uint64_t F = LoadOwnerFlags(owner);
	const VEX::ComponentExtraTransform* extra = owner->GetComponentExtraTransform();
	const bool moved = (F & kPlacementDirtyFlags) || (extra && extra->m_specialOrientation != 0);
	// A still object's flags are left unwritten: its line then stays shared
	// by the caches of every thread that gathers it.
	constexpr uint32_t kConsumed = uint32_t(VEX::gofDirtyTransform | kGofReattach | VEX::gofDirtyVisuals);
	if (F & kConsumed)
		AndOwnerFlags(owner, ~kConsumed);

	if (F & (VEX::gofDirtyVisuals | kGofColorDirty))
		UpdateColorAndFlags(owner, time);

	if (moved) {
		VEX::GameObject* parent = owner->GetParent();
		if ((F & VEX::gofIsBoneAttach) && (F & kGofReattach)) {
			const VEX::ComponentAttach* attach = owner->GetComponentAttach();
			m_attachBone = ResolveAttachBone(parent, parent && attach ? attach->m_spot : 0);
		}
		UpdatePlacement(owner, time);
		const MOR::Matrix4 m = GetMatrix();
		m_determinant = m.m[0][0] * (m.m[1][1] * m.m[2][2] - m.m[1][2] * m.m[2][1]) -
						m.m[0][1] * (m.m[1][0] * m.m[2][2] - m.m[1][2] * m.m[2][0]) +
						m.m[0][2] * (m.m[1][0] * m.m[2][1] - m.m[1][1] * m.m[2][0]);

		uint32_t mirrored = 0;
		if (parent)
			if (const RenderObj* up = VEX::FindRenderObj(parent))
				mirrored = up->m_renderFlags & rofMirrored;
		uint32_t value = (m_renderFlags & ~rofMirrored) | mirrored;
		if (F & VEX::gofMirrored)
			value ^= rofMirrored;
		StoreRenderObjFlags(m_renderFlags, value);

		if (!(flags & kUpdatePlacementOnly))
			UpdateWorldBounds();
		if (m_renderFlags & rofKeepInvScale)
			m_invScale = m_transform.m_scale != 0 ? 1.0f / m_transform.m_scale : 0.0f;
	} else {
		StoreIfChanged(m_prevToCurrent, kNoMotion);
	}

	if (flags & kUpdatePlacementOnly)
		return moved ? kUpdateChanged : kUpdateUnchanged;

	const TCamera* camera = RenderWorld().GetFrameCamera();
	if (camera) {
		const MOR::Pointf d = m_boundsCenter - camera->m_transform.m_translation;
		StoreIfChanged(m_cameraDistance, std::sqrt(MOR::Len2(d)));
	}

	if ((m_renderFlags & rofManagedLOD) && UpdateLOD(owner) == 2) {
		OrHierarchyFlags(owner, uint32_t(kGofReattach));
		return kUpdateRecreate;
	}

	const float opacity = float(owner->GetHierarchyOpacity(time) & 0xFF);
	StoreIfChanged(m_color, (m_color & 0x00FFFFFFu) | uint32_t(opacity / 100.0f * 255.0f) << 24);
	return moved ? kUpdateChanged : kUpdateUnchanged;
}

bool RenderObj::CheckInvalidation(const RenderInvalidation& words)
{
	if (words.m_recreate & (1u << (m_renderFlags & rofClassMask)))
		return true;
	if (words.m_state & rofStateChanged)
		m_renderFlags |= rofStateChanged;
	return false;
}

float RenderObj::GetLocalRadius() { return m_transform.m_scale != 0 ? m_boundsRadius / m_transform.m_scale : 0.0f; }

void RenderObj::UpdateWorldBounds()
{
	MOR::Pointf c;
	float radius = 0;
	if (!GetLocalBounds(c, radius))
		return;
	const auto& r = m_transform.m_rotation;
	const float s = m_transform.m_scale;
	const MOR::Pointf& t = m_transform.m_translation;
	m_boundsCenter = {(c.x * r[0][0] + c.y * r[1][0] + c.z * r[2][0]) * s + t.x,
		(c.x * r[0][1] + c.y * r[1][1] + c.z * r[2][1]) * s + t.y,
		(c.x * r[0][2] + c.y * r[1][2] + c.z * r[2][2]) * s + t.z};
	m_boundsRadius = BoundsScaleWithObject() ? radius * s : radius;
}

void RenderObj::UpdateColorAndFlags(VEX::GameObject* owner, int32_t time)
{
	const uint64_t F = LoadOwnerFlags(owner);
	uint64_t modifier = owner->GetColorModifier(time);
	if (F & VEX::gofInheritColorization)
		if (VEX::GameObject* parent = owner->GetParent())
			modifier = parent->GetColorModifier(time);

	m_color = uint32_t(modifier);
	const int32_t s1 = int8_t(modifier >> 32), s2 = int8_t(modifier >> 40);
	int32_t tint = s1 + 128;
	uint32_t terrain = 0;
	if ((F & VEX::gofTerrainColorization)) {
		const MOR::Point pos = owner->LoadStoredPos();
		if (RenderWorld().GetTerrainColor(pos.x / 1200, pos.y / 1200, terrain)) {
			for (int shift : {0, 8, 16}) {
				const uint32_t channel =
					std::min<uint32_t>(255, (terrain >> shift & 0xFF) * (m_color >> shift & 0xFF) / 200);
				m_color = (m_color & ~(0xFFu << shift)) | channel << shift;
			}
			tint = std::clamp(s1 + int32_t(terrain >> 24) + 1, 0, 255);
		}
	}
	m_colorExtra = uint32_t(tint & 0xFF) | uint32_t((s2 + 128) & 0xFF) << 8;
	if (F & VEX::gofEditorHighlight)
		for (int shift : {0, 8, 16}) {
			const uint32_t channel = (m_color >> shift & 0xFF) + 50;
			m_color = (m_color & ~(0xFFu << shift)) | std::min<uint32_t>(channel, 255) << shift;
		}
	m_colorNeutral = 0x80808080;
	m_percentParam = float(owner->GetSIModulation()) / 100.0f;

	uint32_t value = m_renderFlags & ~(rofWhiteColored | rofNoDepthTest | rofSolidShadow | rofContourInner);
	if (F & VEX::gofWhiteColored)
		value |= rofWhiteColored;
	if (F & VEX::gofNoDepthTest)
		value |= rofNoDepthTest;
	if (F & VEX::gofSolidShadow)
		value |= rofSolidShadow;
	if (F & VEX::gofContourInner)
		value |= rofContourInner;
	StoreRenderObjFlags(m_renderFlags, value);
}

void RenderObj::Touch(uint16_t frame, int status)
{
	VEX::GameObject* owner = m_owner.load(std::memory_order_acquire);
	if (m_lastChangeFrame == 0 && owner) {
		m_lastChangeFrame = frame;
		const uint64_t animated = VEX::gofAnimatedTransform | VEX::gofAnimated | kGofColorDirty;
		m_changeInterval = (LoadOwnerFlags(owner) & animated) ? 0 : 256;
	} else if (status != 0) {
		// Stamps run from 1 to 65535 and skip 0, so a wrap spans 65534.
		uint32_t elapsed = uint32_t(frame) - m_lastChangeFrame;
		if (frame < m_lastChangeFrame)
			elapsed = uint32_t(frame) + 65534u - m_lastChangeFrame;
		m_changeInterval = uint16_t((uint32_t(m_changeInterval) + elapsed) / 2);
		m_lastChangeFrame = frame;
	}
	m_updatedFrame.store(frame, std::memory_order_release);
}

// --- The render-object links ------------------------------------------------------------------

namespace {

class CRenderObjLinks final : public VEX::IObjectRenderLinks {
public:
	void SetRenderObjectOwner(uint32_t renderObject, VEX::GameObject* owner) override
	{
		if (RenderObj* object = VEX::ObjectArena::FromOffset<RenderObj>(renderObject))
			object->m_owner.store(owner, std::memory_order_release);
	}
	RenderObj* GetRenderObj(uint32_t renderObject) override
	{
		return VEX::ObjectArena::FromOffset<RenderObj>(renderObject);
	}
	// What the last presented scene frame showed: its game time, else its
	// real-time animation clock.
	int32_t GetPresentedTime(bool gameTime) override
	{
		return int32_t(gameTime ? GameTimePresented.m_value : AnimTimePresented.m_value);
	}
};

CRenderObjLinks s_renderObjLinks;

} // namespace

VEX::IObjectRenderLinks& RenderObjLinks() { return s_renderObjLinks; }

} // namespace BT
