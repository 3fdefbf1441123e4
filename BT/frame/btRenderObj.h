// Render objects: the render-side object of one game object.
//
// A drawable game object that a gather pass has reached owns one render
// object (its arena offset is the game object's render-object link), and the
// render queues draw from it. The base class keeps what every kind needs:
// the link back to the owner, the world transform and bounding sphere, the
// colours and render flags, the per-frame claim and update stamps, and the
// attachment to a bone or spot of a parent object. Kinds derive from it
// (particle systems below; entity meshes, lights and code-built renderables
// elsewhere).
//
// One thread updates an object per frame: it claims the object by exchanging
// m_requestFrame with the frame stamp, runs Update and publishes through
// Touch; other threads wait for m_updatedFrame. The game thread may set the
// owner's flags meanwhile, so the update clears the bits it consumed with an
// atomic and.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "MOR/core/crStrID.h"
#include "MOR/math/crMatrix.h"
#include "MOR/math/crPoint.h"
#include "MOR/memory/crObjectPool.h"

namespace VEX {
class GameObject;
class IObjectRenderLinks;
} // namespace VEX

namespace BT {

class IRenderOp;
class ProgramHandle;
class TSceneDescr;
struct RenderItemBatch;

// --- Render flags ----------------------------------------------------------------------
inline constexpr uint32_t rofClassMask = 0xF;          // render class 0..15, set by the creator
inline constexpr uint32_t rofMirrored = 0x10;          // parent's mirroring XOR gofMirrored
inline constexpr uint32_t rofWhiteColored = 0x20;      // gofWhiteColored
inline constexpr uint32_t rofNoDepthTest = 0x100;      // gofNoDepthTest
inline constexpr uint32_t rofSolidShadow = 0x20000;    // gofSolidShadow
inline constexpr uint32_t rofKeepInvScale = 0x40000;   // m_invScale follows the scale
inline constexpr uint32_t rofContourInner = 0x800000;  // gofContourInner
inline constexpr uint32_t rofManagedLOD = 0x1000000;   // every full update calls UpdateLOD
inline constexpr uint32_t rofStateChanged = 0x10000000; // the kind rebuilds its render operations
// A change of any of these bits sets rofStateChanged.
inline constexpr uint32_t kRenderFlagsWatched = 0xE8FBADF0;

inline constexpr uint32_t kParRenderObjKind = 3; // render class of BT::ParRenderObj

// m_attachBone without a bone or spot.
inline constexpr int32_t kNoAttachBone = -32768;

// Update's flags and results.
inline constexpr int32_t kUpdateSkipInvalidation = 0x1;
inline constexpr int32_t kUpdatePlacementOnly = 0x2;
inline constexpr int kUpdateUnchanged = 0;
inline constexpr int kUpdateChanged = 1;  // placement changed, or no owner
inline constexpr int kUpdateRecreate = 2; // obtain the render object anew

// The frame's invalidation words, taken over by the render engine once per
// frame from what the scripts asked for.
struct RenderInvalidation {
	uint16_t m_classes = 0;  // render classes to check: both pending class words ORed
	uint16_t m_recreate = 0; // render classes whose objects are made anew
	uint32_t m_state = 0;    // rofStateChanged: every object rebuilds its render operations
};

class RenderObj : public MOR::LocalPoolAllocated<MOR::PoolTag("RObj"), 16> {
public:
	// Sets gofDirtyTransform, gofDirtyVisuals and the attachment's re-resolve
	// bit on the owner (when there is one), so the first update places the
	// object and computes its colours.
	explicit RenderObj(VEX::GameObject* owner);
	// Clears the owner's link when it still names this object.
	virtual ~RenderObj();
	RenderObj(const RenderObj&) = delete;
	RenderObj& operator=(const RenderObj&) = delete;

	// The virtual operations, in slot order.
	virtual void Release() { delete this; }
	// time: the frame's game time, or its animation time for objects on the
	// real-time clock. Returns kUpdateUnchanged, kUpdateChanged or
	// kUpdateRecreate.
	virtual int Update(int32_t time, int32_t flags);
	virtual int GetVertexCount() { return 0; }
	virtual int GetTriangleCount() { return 0; }
	virtual int SelectLOD(const TSceneDescr& view)
	{
		(void)view;
		return 0;
	}
	// 2: beyond the last level of detail, not drawn.
	virtual int UpdateLOD(VEX::GameObject* object)
	{
		(void)object;
		return 1;
	}
	// m_transform and m_prevToCurrent from the owner (btRenderObjPlacement.cpp).
	virtual void UpdatePlacement(VEX::GameObject* object, int32_t time);
	virtual bool SkipInView(const TSceneDescr& view)
	{
		(void)view;
		return false;
	}
	// 2: nothing to draw.
	virtual int RebuildRenderOps() { return 0; }
	virtual void AddToRenderQueues(TSceneDescr& view, RenderItemBatch& batch) = 0;
	// The bounding sphere in object space (metres); false without one.
	virtual bool GetLocalBounds(MOR::Pointf& centre, float& radius)
	{
		(void)centre, (void)radius;
		return false;
	}
	// An object-space box: min x, y, z, max x, y, z.
	virtual bool GetLocalBox(float (&box)[6])
	{
		(void)box;
		return false;
	}
	virtual float GetLocalRadius();
	// False for kinds whose radius is in world units already.
	virtual bool BoundsScaleWithObject() { return true; }
	// True when the object is to be made anew for the frame's words.
	virtual bool CheckInvalidation(const RenderInvalidation& words);
	virtual int32_t GetBoneIndex(MOR::StrID name)
	{
		(void)name;
		return kNoAttachBone;
	}
	// The bone's object-space matrix; null without a skeleton.
	virtual const MOR::Matrix4* GetBoneMatrix(int32_t index)
	{
		(void)index;
		return nullptr;
	}
	virtual int GetRenderOpCount() { return 0; }
	virtual IRenderOp* GetRenderOp(int index)
	{
		(void)index;
		return nullptr;
	}
	virtual void UpdateColorAndFlags(VEX::GameObject* owner, int32_t time);

	// m_boundsCenter and m_boundsRadius from GetLocalBounds and m_transform;
	// unchanged when the kind has no bounds.
	void UpdateWorldBounds();
	// Records an update's result in the change stamps and publishes
	// m_updatedFrame.
	void Touch(uint16_t frame, int status);
	// The m_attachBone for hanging on the parent's spot (btRenderObjPlacement.cpp).
	int32_t ResolveAttachBone(VEX::GameObject* parent, int32_t spot);
	// The spot of the owner's entity in the world as drawn: position (x 1000
	// + 0.1, truncated), axis (length 4096) and angle in minutes of arc, and
	// the spot's own scale per axis (x 1000). False, writing nothing, without
	// owner or entity.
	bool GetSpotPos(int32_t spot, MOR::Point& out);
	bool GetSpotAxisAngle(int32_t spot, MOR::Point& axis, int32_t& angle);
	bool GetSpotScale(int32_t spot, MOR::Point& scale);

	uint32_t GetKind() const { return m_renderFlags & rofClassMask; }
	// The level of detail the object was drawn with last.
	int32_t GetLOD() const { return m_lod; }
	// The frame stamp of the last frame that claimed the object.
	uint16_t GetFrameMark() const { return m_requestFrame.load(std::memory_order_relaxed); }
	VEX::GameObject* GetOwner() const { return m_owner.load(std::memory_order_acquire); }
	// The matrix of m_transform.
	MOR::Matrix4 GetMatrix() const { return m_transform.ToMatrix(false); }

	std::atomic<VEX::GameObject*> m_owner; // null once detached
	// -32768 none; >= 0 a bone of the parent's skeleton; < 0 the negated
	// index of a static spot of the parent's entity.
	int32_t m_attachBone = kNoAttachBone;
	uint32_t m_reserved0 = 0;
	float m_percentParam = 0; // the owner's SI modulation / 100
	// 1 / scale while rofKeepInvScale is set; else the gather visit's
	// precise-selection id of the frame.
	float m_invScale = 0;
	uint32_t m_reserved1 = 0;
	uint32_t m_color = 0;        // R, G, B, A from the low byte; A is the opacity 0..255
	uint32_t m_colorExtra = 0;   // tint byte (128 neutral), second modifier byte (128 neutral)
	uint32_t m_colorNeutral = 0; // 0x80808080 after every colour update
	float m_cameraDistance = 0;  // bounds centre to the main view, metres
	// Near and far distance of the level of detail (-32768 and 32767:
	// unbounded); empty until the first one is chosen. Beside the distance:
	// the level upkeep of most frames reads these alone.
	int16_t m_lodRange[2] = {32767, -32768};
	int8_t m_lod = 0;
	uint8_t m_reserved2 = 0;
	MOR::Pointf m_boundsCenter;  // world, metres
	float m_boundsRadius = -1.0f; // -1: no bounds
	std::atomic<uint16_t> m_requestFrame{0};
	std::atomic<uint16_t> m_updatedFrame{0};
	// Per view slot the marker of the last gather pass that took the object.
	std::atomic<uint8_t> m_viewMarkers[16] = {};
	uint16_t m_lastChangeFrame = 0; // 0: never updated
	uint16_t m_changeInterval = 0;  // running average of frames between changes
	uint32_t m_renderFlags = rofStateChanged;
	int16_t m_stateIndex = -1;
	MOR::Transform m_transform;  // translation x NaN: never placed
	float m_determinant = 0;     // of the world matrix; negative when mirrored
	// Takes this frame's world position of a local point to the previous
	// frame's.
	MOR::Matrix3x4 m_prevToCurrent;
};

// The render object of a game object that shows a particle system: it emits
// while its emit flag is set; the particles it emitted live on after.
class ParRenderObj : public RenderObj {
public:
	static constexpr uint32_t kEmitting = 0x2;

	using RenderObj::RenderObj;
	void StopEmitting() { m_flags &= ~kEmitting; }
	// The particles alive now.
	virtual size_t GetNumParticles() const = 0;
	// Builds and uploads the vertices of every render op, once per update;
	// the UI draws its particle objects through this and the op programs.
	virtual void BuildVertices() {}
	// The program of render op index when the op got quads in the last
	// build; null when it draws nothing.
	virtual ProgramHandle* GetDrawnOpProgram(int index)
	{
		(void)index;
		return nullptr;
	}

	uint32_t m_flags = 0;
	int32_t m_simTime = 0; // simulated time reached, ms
	// The instance's state block: the 15 custom-data words first when
	// m_flags has 0x1, then each behaviour's state at its offset.
	uint8_t* m_instanceData = nullptr;
};

// The particle render object behind a render object, null for any other kind.
inline ParRenderObj* AsParRenderObj(RenderObj* object)
{
	return object && object->GetKind() == kParRenderObjKind ? static_cast<ParRenderObj*>(object) : nullptr;
}

// The render objects' side of the game objects' render-object links: a link
// is the arena offset of a RenderObj. The render engine installs it while it
// runs (VEX::SetObjectRenderLinks).
VEX::IObjectRenderLinks& RenderObjLinks();

} // namespace BT
