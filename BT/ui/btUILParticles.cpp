/*
 * Keeps the objects behind UI particle ids and moves them to where the UI's records ask for them.
 * Placing and deleting edit the active list under one lock, and a hand-over copies it for the
 * render side, whose lookups use only that copy. The particle pass then replays the stream's
 * modifiers, writes position, angle and scale into each drawn object and brings its render object
 * up to date for the frame. Drawing an id's operations afterwards relies on that render object. A
 * deleted object is freed only once a later hand-over has marked it seen.
 */
#include "BT/ui/btUILParticles.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btRenderObj.h"
#include "BT/frame/btRenderObjCreate.h"
#include "BT/ui/btUILModifiers.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/objects/luaGameObjectFuncs.h"

namespace BT::UIL {

namespace {

struct UIParticleEntry {
	int32_t id;
	VEX::GameObject* object;
};
struct UIParticleDeletion {
	VEX::GameObject* object;
	bool seen; // a hand-over has given the render side a list without it
};

// The UI-particle lock guards everything below but the render copy, which
// only the render side touches.
std::mutex s_lock;
int32_t s_nextId = 0;
std::vector<UIParticleEntry> s_active;
// Set with every change of s_active and cleared by the hand-over that copies it.
std::atomic<bool> s_changed{false};
std::vector<UIParticleDeletion> s_deleted;
// Mirrors s_deleted.size() so the per-frame steps can skip the lock when nothing is pending.
std::atomic<size_t> s_deletedCount{0};
std::vector<UIParticleEntry> s_renderCopy;

// The class of UI particle objects, looked up until the scripts define it.
uint16_t ParSystemUIClass()
{
	// 0 stands for not found, so the lookup repeats on each call until it gives a class and is
	// then kept.
	static std::atomic<uint16_t> s_index{0};
	uint16_t index = s_index.load(std::memory_order_relaxed);
	if (index == 0) {
		static const MOR::StrID s_name("ParSystemUI");
		index = uint16_t(VEX::CStaticClass::IndexOf(s_name));
		s_index.store(index, std::memory_order_relaxed);
	}
	return index;
}

VEX::GameObject* FindIn(const std::vector<UIParticleEntry>& list, int32_t id)
{
	for (const UIParticleEntry& entry : list)
		if (entry.id == id)
			return entry.object;
	return nullptr;
}

// The record goes last because the two steps before it still work on the object.
void FreeUIParticleObject(VEX::GameObject* object)
{
	object->ReleaseDestroyed();
	VEX::DropCustomDataPins(object);
	VEX::FreeObjectRecord(object);
}

// 2.5 gives 3 and -2.5 gives -3, so offsets either side of zero round symmetrically.
int32_t RoundHalfAwayFromZero(double v) { return int32_t(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5)); }

} // namespace

// --- The game thread --------------------------------------------------------------------------

int32_t PlaceUIParticles(MOR::StrID name)
{
	std::lock_guard lock(s_lock);
	const int32_t id = s_nextId++;
	const uint16_t classIndex = ParSystemUIClass();
	VEX::GameObject* object = classIndex ? VEX::GameObject::Create(classIndex, MOR::Point{0, 0, 0}) : nullptr;
	if (!object)
		return id;
	// The name is only stored here; the first placement on the render side reads it to start the
	// system.
	if (VEX::ComponentCustomData* data = object->GetComponentCustomData())
		data->m_string = name;
	object->SetGameFlags(VEX::gofUILReferenced);
	s_active.push_back({id, object});
	s_changed.store(true);
	return id;
}

void DeleteUIParticles(int32_t id)
{
	std::lock_guard lock(s_lock);
	for (size_t i = 0; i < s_active.size(); ++i) {
		if (s_active[i].id != id)
			continue;
		s_deleted.push_back({s_active[i].object, false});
		s_deletedCount.store(s_deleted.size());
		// The last entry fills the gap, so the list keeps no order; lookups go by id and don't
		// need one.
		s_active[i] = s_active.back();
		s_active.pop_back();
		s_changed.store(true);
		return;
	}
}

VEX::GameObject* FindUIParticles(int32_t id) { return FindIn(s_active, id); }

void ReleaseDeletedUIParticles()
{
	if (s_deletedCount.load() == 0)
		return;
	std::lock_guard lock(s_lock);
	for (size_t i = 0; i < s_deleted.size();) {
		// Not yet seen means the render copy may still hold this pointer, so it waits for a later
		// call.
		if (!s_deleted[i].seen) {
			++i;
			continue;
		}
		VEX::GameObject* object = s_deleted[i].object;
		// The last entry moves into slot i, which is why i does not advance here.
		s_deleted[i] = s_deleted.back();
		s_deleted.pop_back();
		FreeUIParticleObject(object);
	}
	s_deletedCount.store(s_deleted.size());
}

// Nothing is held on return, so a new pass may start straight afterwards.
void WaitForUIParticlePass() { std::lock_guard lock(s_lock); }

// Ignores the seen marks, so the render side must have stopped using the objects. Each object is
// in either the active or the deleted list, never both, so it is freed once; the render copy only
// borrows the pointers and is just cleared.
void ReleaseAllUIParticles()
{
	std::lock_guard lock(s_lock);
	for (const UIParticleEntry& entry : s_active)
		FreeUIParticleObject(entry.object);
	for (const UIParticleDeletion& deletion : s_deleted)
		FreeUIParticleObject(deletion.object);
	s_active.clear();
	s_deleted.clear();
	s_renderCopy.clear();
	s_deletedCount.store(0);
	s_changed.store(false);
	s_nextId = 0;
}

// --- The render side --------------------------------------------------------------------------

void HandOverUIParticles()
{
	if (!s_changed.load() && s_deletedCount.load() == 0)
		return;
	std::lock_guard lock(s_lock);
	if (s_changed.exchange(false))
		s_renderCopy = s_active;
	// A deletion leaves s_active and sets s_changed under the same lock, so the copy is already
	// without these objects at this point.
	for (UIParticleDeletion& deletion : s_deleted)
		deletion.seen = true;
}

VEX::GameObject* FindDrawnUIParticles(int32_t id) { return FindIn(s_renderCopy, id); }

RenderObj* UpdateObjectRenderObj(VEX::GameObject* object)
{
	RenderEngine* engine = g_RenderEngine.load();
	if (!engine)
		return nullptr;
	const uint16_t frame = engine->m_frameStamp.load(std::memory_order_relaxed);
	RenderObj* renderObj = VEX::ObjectArena::FromOffset<RenderObj>(object->GetRenderObject());
	if (renderObj) {
		// Already requested in this frame: a parent shared by several objects is updated once.
		if (renderObj->m_requestFrame.load(std::memory_order_acquire) == frame)
			return renderObj;
		renderObj->m_requestFrame.exchange(frame, std::memory_order_acq_rel);
	}
	// The parent comes first so that it is current before this object's own update; bone
	// attachments skip this step.
	if (!(object->m_gameFlags & VEX::gofIsBoneAttach))
		if (VEX::GameObject* parent = object->GetParent())
			UpdateObjectRenderObj(parent);
	if (renderObj) {
		const bool realTime = object->m_gameFlags & (VEX::gofEditorSelection | VEX::gofRealTimeAnim);
		const int status = renderObj->Update(realTime ? engine->m_presentedAnimTime : engine->m_presentedGameTime.load(std::memory_order_relaxed), 0);
		// On a recreate status the old render object is passed on below instead of being touched.
		if (status != kUpdateRecreate) {
			renderObj->Touch(frame, status);
			return renderObj;
		}
	}
	return GetOrCreateRenderObj(*engine, object, renderObj);
}

void PlaceUIParticleObject(const DrawState& state, const DrawStream& stream, const UIParticles& record,
						   float halfWidth, float halfHeight)
{
	VEX::GameObject* object = FindDrawnUIParticles(record.system);
	if (!object)
		return;
	// Only the modifiers' rotation is taken: the record's point places the
	// object.
	MOR::Point point{RoundHalfAwayFromZero(double(record.pos.x) * record.scale.x / 1000) * 256,
					 RoundHalfAwayFromZero(double(record.pos.y) * record.scale.y / 1000) * 256,
					 record.pos.z == MOR::nInvalidZ ? MOR::nInvalidZ : int32_t(uint32_t(record.pos.z) << 8)};
	float rotation = record.rotation;
	ApplyTransformModifiers(state, stream, point, rotation);

	const RenderEngine* engine = g_RenderEngine.load();
	RenderObj* renderObj = VEX::ObjectArena::FromOffset<RenderObj>(object->GetRenderObject());
	if (renderObj && engine &&
		renderObj->m_requestFrame.load(std::memory_order_acquire) == engine->m_frameStamp.load(std::memory_order_relaxed))
		return; // placed by an earlier record of this frame
	VEX::ComponentCustomData* data = object->GetComponentCustomData();
	if (!renderObj && data && data->m_dwCustom[0] == 0)
		object->SetParSystem(data->m_string); // starts its clock

	bool dirty = false;
	// On a 1920 pixel wide output, x 970 lies 10 pixels right of the centre and gives 10000.
	const int32_t x = int32_t((float(record.pos.x) - halfWidth) * 1000.0f);
	const int32_t y = int32_t((float(record.pos.y) - halfHeight) * 1000.0f);
	const MOR::Point pos = object->LoadStoredPos();
	if (pos.x != x || pos.y != y || pos.z != 0) {
		object->SetStoredPos({x, y, 0});
		dirty = true;
	}
	constexpr double kRadiansPerMinute = 3.141592653589793 / 180.0 / 60.0;
	// The remainder keeps its sign, so negative angles are lifted into 0 to 21599: a rotation of
	// -pi/2 gives -5400 minutes and is stored as 16200. That range fits the 16-bit angle.
	const int32_t minutes = int32_t(float(double(rotation) / kRadiansPerMinute)) % 21600;
	const int16_t angle = int16_t(minutes < 0 ? minutes + 21600 : minutes);
	if (object->m_angle != angle) {
		object->m_angle = angle;
		dirty = true;
	}
	// Thousandths become hundredths: 1500 gives 150, and negative scales give 0. Only the x scale
	// sets the size; y affects just the point passed to the modifiers.
	const uint32_t scale = uint32_t(std::clamp(record.scale.x / 10, 0, int32_t(VEX::GameObjectMaxScale)));
	if (object->GetScale() != scale) {
		object->SetScaleField(scale);
		dirty = true;
	}
	// An unchanged object keeps its transform, but its render object is still updated below so the
	// simulation advances.
	if (dirty)
		object->SetGameFlags(VEX::gofDirtyTransform);
	UpdateObjectRenderObj(object);
}

void PlaceUIParticleObjects(DrawStream& stream, int32_t width, int32_t height)
{
	// Held for the whole walk, so no object can be freed while it is being placed.
	std::lock_guard lock(s_lock);
	DrawState state;
	ResetDrawState(state);
	// The clip box reaches 4096 pixels (1048576 / 256) past the output on every side.
	state.clipBox = {{-1048576, -1048576, MOR::nInvalidZ},
					 {int32_t(int64_t(width) * 256 + 1048576), int32_t(int64_t(height) * 256 + 1048576), MOR::nInvalidZ}};
	state.realTime = UIRealTime();
	state.gameTime = UIGameTime();
	state.luaTime = UILuaTime();
	const float halfWidth = float(width) * 0.5f, halfHeight = float(height) * 0.5f;
	for (int32_t offset = 0; offset < stream.Size(); offset = stream.Next(offset)) {
		switch (stream.Header(offset).type) {
		case rtParticles:
			PlaceUIParticleObject(state, stream, stream.Read<UIParticles>(offset), halfWidth, halfHeight);
			break;
		case rtModifierPop:
			// A pop without a matching push is ignored.
			if (state.modifierTop != -1) {
				const int32_t top = state.modifierTop;
				PopModifier(state, stream, top);
				// The record's first field links to the previous modifier, which becomes the top
				// again.
				state.modifierTop = stream.ReadField<int32_t>(top, 0);
			}
			break;
		case rtInterpolation:
		case rtDynamicPos:
			// Pushed while modifierTop still names the outer modifier; only then does this record
			// become the top.
			PushModifier(state, stream, offset);
			state.modifierTop = offset;
			break;
		default:
			break;
		}
	}
}

void ForEachUIParticleOp(int32_t id, MOR::FunctionRef<void(IRenderOp*, ProgramHandle*)> fn)
{
	if (RenderParticles.m_value == 0)
		return;
	VEX::GameObject* object = FindDrawnUIParticles(id);
	ParRenderObj* renderObj =
		object ? AsParRenderObj(VEX::ObjectArena::FromOffset<RenderObj>(object->GetRenderObject())) : nullptr;
	// Without a first operation nothing is built or visited.
	if (!renderObj || !renderObj->GetRenderOp(0))
		return;
	renderObj->BuildVertices();
	const int count = renderObj->GetRenderOpCount();
	for (int i = 0; i < count; ++i) {
		IRenderOp* op = renderObj->GetRenderOp(i);
		ProgramHandle* program = renderObj->GetDrawnOpProgram(i);
		if (op && program)
			fn(op, program);
	}
}

} // namespace BT::UIL
