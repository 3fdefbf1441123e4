/*
 * Finds the game objects drawn around the cursor by reading their ids back from the G-buffer.
 * BeginFrame places the pixel square and the cursor ray, and RegisterObject hands small ids to
 * objects whose bounds the ray meets. QueueReadback then copies the square into a texture, and
 * QueueDownload snapshots the id table into a ring of listeners before emptying it for the next
 * frame. When a download completes, Publish turns its pixels into object lists and selections. The
 * lock in g_PreciseSelectionResults guards the results, the listeners and the readback texture,
 * while the id table is made of atomics.
 */
#include "BT/cameras/btPreciseSelection.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "BT/cameras/btCamera.h"
#include "BT/cameras/btCursorPick.h"
#include "BT/device/reRenderDevice.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btRenderObj.h"
#include "BT/frame/btScene.h"
#include "BT/lighting/btDeferred.h"
#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/btShaderRegistry.h"
#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "MOR/core/crFlatHashMap.h"
#include "VEX/collision/geObstacleCollision.h"
#include "VEX/editor/EditorExports.h"
#include "VEX/objects/geObject.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geViews.h"

namespace BT {

PreciseSelectionResults g_PreciseSelectionResults;
PreciseSelection g_PreciseSelection;

namespace {

// Without a device there is nothing to rebuild; the init hook below makes the texture with the
// width then in force.
void OnPreciseSelectionWidthChanged(VEX::LuaVar*)
{
	if (g_RenderDevice.load())
		g_PreciseSelection.CreateReadbackTexture();
}

constexpr ShaderDefine kPreciseSelectionDefines[] = {{nullptr, {0, 0}, {0, 0}, nullptr}};
const ShaderSetProviderToken s_preciseSelectionShaders = RegisterShaderSetProvider(
	[](ShaderRegistry& registry) { registry.Insert(MOR::StrID(kPreciseSelectionShader), kPreciseSelectionDefines); });

float PreciseDot(const float (&a)[3], const float (&b)[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The caller must hold the results lock. The index wraps to one of the two buffers.
void ClearPublishedLists(PreciseSelectionResults& results, int32_t buffer)
{
	for (PreciseSelectionArea& area : results.m_areas[buffer & 1])
		area = PreciseSelectionArea();
}

void PreciseReplace(VEX::GameObject* old, VEX::GameObject* replacement)
{
	g_PreciseSelection.ReplaceObject(old, replacement);
}
// A destroyed object is replaced by null, so the tables and lists that ReplaceObject walks keep no
// pointer to it.
void PreciseDestroyed(VEX::GameObject* object) { g_PreciseSelection.ReplaceObject(object, nullptr); }

// Its constructor runs during static initialisation and connects this code to the frame through
// hooks. The lambdas capture nothing and reach the globals only when called.
struct PreciseSelectionRegistration {
	PreciseSelectionRegistration()
	{
		VEX::RegisterObjectReplaceHandler("PreciseSelection", PreciseReplace, &g_PreciseSelection.m_readbackHeld);
		VEX::ObjectDoneCallbacks.Add("PreciseSelection", PreciseDestroyed);
		g_FrameFeatures.m_initPreciseSelection = [](TSubmissionQueue&) {
			if (EnablePreciseSelection.m_value)
				g_PreciseSelection.CreateReadbackTexture();
		};
		// The texture and its flag change together under the lock, so that m_readbackHeld keeps
		// telling whether m_readback is set.
		g_FrameFeatures.m_releasePreciseSelection = [] {
			std::lock_guard<std::mutex> guard(g_PreciseSelectionResults.m_lock);
			g_PreciseSelection.m_readback.reset();
			g_PreciseSelection.m_readbackHeld.store(0, std::memory_order_relaxed);
		};
		g_FrameFeatures.m_beginPreciseSelection = [](TMainScene& scene) { g_PreciseSelection.BeginFrame(scene); };
		g_FrameFeatures.m_endPreciseSelection = [] { g_PreciseSelection.EndFrame(); };
		g_FrameFeatures.m_readPreciseSelection = [](TSubmissionQueue& queue) { g_PreciseSelection.QueueReadback(queue); };
		g_FrameFeatures.m_recordPreciseSelection = [](TSubmissionQueue& queue) {
			g_PreciseSelection.QueueReadback(queue);
			g_PreciseSelection.QueueDownload(queue);
		};
		g_FrameFeatures.m_givePreciseSelectionId = [](RenderObj& object) {
			VEX::GameObject* owner = object.m_owner.load(std::memory_order_acquire);
			// An object without an owner or with a negative bounds radius keeps the m_invScale it
			// had.
			if (!owner || object.m_boundsRadius < 0)
				return;
			const float centre[3] = {object.m_boundsCenter.x, object.m_boundsCenter.y, object.m_boundsCenter.z};
			// The id travels in m_invScale as a float; 0 means the object is not a candidate this
			// frame.
			object.m_invScale = float(g_PreciseSelection.RegisterObject(owner, centre, object.m_boundsRadius));
		};
	}
} s_preciseSelectionRegistration;

} // namespace

VEX::LuaInt EnablePreciseSelection("bt.EnablePreciseSelection", 1);
VEX::LuaInt GamepadPreciseSelectionPos("bt.GamepadPreciseSelectionPos", 0);
VEX::LuaInt ShowPreciseSelectionIDs("bt.ShowPreciseSelectionIDs", 0);
VEX::LuaInt PreciseSelectionWidth("bt.PreciseSelectionWidth", 9, OnPreciseSelectionWidthChanged);
VEX::LuaInt PreciseSelectionWidthReal("bt.PreciseSelectionWidthReal", 0);

void GetPreciseSelection(VEX::GameObject* (&selected)[2])
{
	// Both slots are read under one lock, so the pair cannot mix two publications.
	std::lock_guard<std::mutex> guard(g_PreciseSelectionResults.m_lock);
	selected[0] = g_PreciseSelectionResults.m_selected[0];
	selected[1] = g_PreciseSelectionResults.m_selected[1];
}

PreciseSelectionArea GetPreciseSelectionArea(int32_t slot)
{
	std::lock_guard<std::mutex> guard(g_PreciseSelectionResults.m_lock);
	const PreciseSelectionResults& r = g_PreciseSelectionResults;
	// Returns a copy of the buffer published last, which stays valid after Publish refills the
	// buffers.
	return r.m_areas[r.m_current & 1][slot & 1];
}

// Scales the width with the back buffer height and makes it odd, so the square has a middle pixel.
// At height 1080 a width of 9 gives x = -4.5, truncated to -4, hence 9; at 2160 it gives -9, hence
// 19. Height 0 gives 1, and a negative setting can give a width below 1.
int32_t PreciseSelection::SquareWidth(int32_t backBufferHeight, int64_t widthAt1080)
{
	const double x = double(backBufferHeight) / 1080.0 * double(widthAt1080) * -0.5;
	return int32_t(1 - 2 * int64_t(std::trunc(x)));
}

void PreciseSelection::CreateReadbackTexture()
{
	RenderEngine* engine = g_RenderEngine.load();
	const int32_t width = SquareWidth(engine ? engine->m_swapChain.m_height.load() : 0, PreciseSelectionWidth.m_value);
	if (width != PreciseSelectionWidthReal.m_value)
		PreciseSelectionWidthReal.Set(width);
	RenderDevice* device = g_RenderDevice.load();
	if (!device || width < 1)
		return;
	GFXResourceDesc desc;
	desc.Init(kResourceTexture2D);
	desc.m_format = MOR::fmt_unorm8_c4;
	desc.m_extent[0] = desc.m_extent[1] = uint32_t(width);
	// The texture is created before the lock is taken, so threads reading the results wait only
	// for the swap. If creation yields null, the flag becomes 0 and EndFrame tries again.
	MOR::RCPtr<GFXResource> made = device->CreateResource(desc);
	std::lock_guard<std::mutex> guard(g_PreciseSelectionResults.m_lock);
	m_readback = std::move(made);
	m_readbackHeld.store(m_readback ? 1 : 0, std::memory_order_relaxed);
}

// Takes the results lock, which is not recursive, so no caller may already hold it.
MOR::RCPtr<GFXResource> PreciseSelection::Readback()
{
	std::lock_guard<std::mutex> guard(g_PreciseSelectionResults.m_lock);
	return m_readback;
}

void PreciseSelection::BeginFrame(TMainScene& scene)
{
	m_selecting = false;
	if (!EnablePreciseSelection.m_value)
		return;
	m_selecting = true;
	scene.flags |= kScenePreciseSelection;
	// nx and ny run from -1 to 1 with y pointing down; gamepad selection keeps (0, 0), the centre.
	// In a client 1920 wide, a mouse x of 1440 gives nx = 0.5.
	float nx = 0, ny = 0;
	if (!GamepadPreciseSelectionPos.m_value) {
		const MOR::Point mouse = VEX::GetCursorClientPos();
		int32_t cw = 1, ch = 1;
		GetCursorClientSize(cw, ch);
		nx = 2.0f * float(mouse.x - cw / 2) / float(cw);
		ny = 2.0f * float(mouse.y - ch / 2) / float(ch);
	}
	RenderEngine* engine = g_RenderEngine.load();
	const int32_t tw = engine ? engine->m_renderWidth : 0, th = engine ? engine->m_renderHeight : 0;
	const int32_t half = int32_t((PreciseSelectionWidthReal.m_value + 1) / 2);
	// Maps -1..1 to a render target pixel and keeps the whole square inside the target. With size
	// 1920, n = 0.5 and a width of 9, p is 1439 and half is 5, so the clamp allows 5 to 1915. A
	// target too small for the square can give a negative result: size 0 gives -5, which the check
	// below catches.
	const auto place = [half](int32_t size, float n) {
		const int32_t p = int32_t(std::trunc(float(size - 1) * (n + 1) * 0.5f));
		return std::min(std::max(p, half), size - half);
	};
	m_cursor[0] = place(tw, nx);
	m_cursor[1] = place(th, ny);
	if (m_cursor[0] < 0 || m_cursor[0] >= tw || m_cursor[1] < 0 || m_cursor[1] >= th) {
		// With this limit t falls below -radius for every object, so RegisterObject accepts none
		// until a later frame finds a valid pixel.
		m_limit = -FLT_MAX;
		std::lock_guard<std::mutex> guard(g_PreciseSelectionResults.m_lock);
		g_PreciseSelectionResults.m_sticky[0] = g_PreciseSelectionResults.m_sticky[1] = nullptr;
		m_origin[0] = m_origin[1] = m_origin[2] = 0;
		m_direction[0] = m_direction[1] = 0;
		m_direction[2] = 1;
		return;
	}
	float oldOrigin[3], oldDirection[3];
	std::copy(m_origin, m_origin + 3, oldOrigin);
	std::copy(m_direction, m_direction + 3, oldDirection);
	UpdateCursorRay(scene.camera, nx, ny);
	// An unmoved camera and cursor reproduce the same floats, so exact comparison is enough. The
	// sticky objects survive only while the ray stands still; any movement drops them and lets
	// Publish choose afresh.
	if (std::equal(m_origin, m_origin + 3, oldOrigin) && std::equal(m_direction, m_direction + 3, oldDirection))
		return;
	std::lock_guard<std::mutex> guard(g_PreciseSelectionResults.m_lock);
	g_PreciseSelectionResults.m_sticky[0] = g_PreciseSelectionResults.m_sticky[1] = nullptr;
}

// Sets the ray in world metres and the distance at which terrain ends it. Up is subtracted because
// ny grows downwards.
void PreciseSelection::UpdateCursorRay(const TCamera& camera, float nx, float ny)
{
	const MOR::Pointf eye = camera.GetEye(), right = camera.GetAxis(0), up = camera.GetAxis(1),
					  forward = camera.GetAxis(2);
	if (!(camera.m_flags & kCameraPerspective)) {
		// Without perspective the two fov fields act as the view's width and height: the origin
		// slides across the view and the direction stays forward.
		const float sx = camera.m_fovX / 2 * nx, sy = camera.m_fovY / 2 * ny;
		m_origin[0] = eye.x + right.x * sx - up.x * sy;
		m_origin[1] = eye.y + right.y * sx - up.y * sy;
		m_origin[2] = eye.z + right.z * sx - up.z * sy;
		m_direction[0] = forward.x, m_direction[1] = forward.y, m_direction[2] = forward.z;
	} else {
		const float sx = std::tan(camera.m_fovX / 2) * nx, sy = std::tan(camera.m_fovY / 2) * ny;
		float d[3] = {forward.x + right.x * sx - up.x * sy, forward.y + right.y * sx - up.y * sy,
					  forward.z + right.z * sx - up.z * sy};
		const float length = std::sqrt(PreciseDot(d, d));
		if (length > 0)
			for (float& c : d)
				c /= length;
		m_origin[0] = eye.x, m_origin[1] = eye.y, m_origin[2] = eye.z;
		std::copy(d, d + 3, m_direction);
	}
	// Unlimited unless terrain is found below: hidden terrain, no view set, a point without height
	// or a hole under the cursor each leave the ray unbounded.
	m_limit = FLT_MAX;
	VEX::ViewSet* views = VEX::g_ViewSet;
	if (!RenderTerrain.m_value || !views)
		return;
	MOR::Point p;
	VEX::Terrain* terrain;
	{
		// The point and terrain are copied out so that this lock is released before the holes lock
		// is taken.
		std::lock_guard<std::mutex> guard(views->m_cursorPick.m_cursorLock);
		p = views->m_cursorPick.m_cursorPos;
		terrain = views->m_cursorPick.m_terrain;
	}
	if (!p.IsValidZ())
		return;
	// Negative coordinates are excluded first because integer division truncates towards zero,
	// which would put x = -1 in cell 0. Cells are 600 mm wide, so x = 1250 falls in cell 2.
	if (terrain && terrain->m_holes && p.x >= 0 && p.y >= 0) {
		std::lock_guard<std::mutex> guard(VEX::Terrain::HolesLock());
		const int32_t cx = p.x / 600, cy = p.y / 600;
		if (cx < terrain->m_holes->m_width && cy < terrain->m_holes->m_height && terrain->m_holes->GetValue(cx, cy))
			return;
	}
	const float at[3] = {float(p.x) * 0.001f - m_origin[0], float(p.y) * 0.001f - m_origin[1],
						 float(p.z) * 0.001f - m_origin[2]};
	m_limit = std::sqrt(PreciseDot(at, at));
}

// Returns the object's id for this frame, from 1 up, or 0 when it is no candidate. Outside the
// editor only objects flagged efSelectable qualify.
int32_t PreciseSelection::RegisterObject(VEX::GameObject* object, const float (&centre)[3], float radius)
{
	if (!object || (!VEX::EditorActive.m_value && !(object->m_enumFlags & VEX::efSelectable)))
		return 0;
	const float toCentre[3] = {centre[0] - m_origin[0], centre[1] - m_origin[1], centre[2] - m_origin[2]};
	// t is the ray's nearest approach to the centre, cut at the terrain. For a ray along x and a
	// sphere of radius 1 at (5, 0.5, 0), t = 5 leaves a squared distance of 0.25, a hit. With the
	// terrain at 3, t = 3 gives 4.25, so the object behind it is rejected.
	const float t = std::min(PreciseDot(toCentre, m_direction), m_limit);
	if (t < -radius)
		return 0;
	const float off[3] = {m_origin[0] + m_direction[0] * t - centre[0], m_origin[1] + m_direction[1] * t - centre[1],
						  m_origin[2] + m_direction[2] * t - centre[2]};
	if (PreciseDot(off, off) > radius * radius)
		return 0;
	// Climbs to the root or the nearest selection hierarchy node, so the parts of one group share
	// an id and are selected as one object.
	while (!(object->m_enumFlags & VEX::efRoot) && !(object->m_gameFlags & VEX::gofSelectionHierarchyNode)) {
		VEX::GameObject* parent = object->GetParent();
		if (!parent)
			break;
		object = parent;
	}
	if (!EDIT::CanSelectObject(object))
		return 0;
	// An object already listed keeps its id. m_count may briefly exceed the table when threads
	// register at once, hence the clamp.
	for (int32_t i = std::min(m_count.load(std::memory_order_acquire), kMaxCandidates); i >= 1; --i)
		if (m_candidates[i].load(std::memory_order_acquire) == object)
			return i;
	if (m_count.load(std::memory_order_relaxed) > kMaxCandidates - 1)
		return 0;
	// The increment reserves a slot for this thread alone; a thread that lost the race for the
	// last one gets 0. Slot 0 is never filled, so id 0 reads as no object.
	const int32_t old = m_count.fetch_add(1, std::memory_order_acq_rel);
	if (old > kMaxCandidates - 1)
		return 0;
	m_candidates[old + 1].store(object, std::memory_order_release);
	return old + 1;
}

void PreciseSelection::EndFrame()
{
	if (m_selecting) {
		if (!Readback())
			CreateReadbackTexture();
		// Undoes any overshoot left by concurrent registrations.
		if (m_count.load() > kMaxCandidates)
			m_count.store(kMaxCandidates);
		return;
	}
	PreciseSelectionResults& results = g_PreciseSelectionResults;
	std::lock_guard<std::mutex> guard(results.m_lock);
	// Selection is off. The first such frame drops the texture and empties the results and the
	// table; later frames find no texture and stop here.
	if (!m_readback)
		return;
	m_readback.reset();
	m_readbackHeld.store(0, std::memory_order_relaxed);
	ClearPublishedLists(results, results.m_current);
	for (int32_t slot = 0; slot < 2; ++slot)
		results.m_selected[slot] = results.m_sticky[slot] = nullptr;
	for (auto& candidate : m_candidates)
		candidate.store(nullptr, std::memory_order_relaxed);
	m_count.store(0);
}

void PreciseSelection::QueueReadback(TSubmissionQueue& queue)
{
	const MOR::RCPtr<GFXResource> readback = Readback();
	GFXResource* ids = Deferred::GetGBuffer(Deferred::GBufferBaseColor);
	if (!m_count.load() || !readback || !ids || !queue.m_graph)
		return;
	// The size comes from the texture itself, so the copy fits it even if the width setting has
	// since changed. A width of 9 and a cursor at x = 100 copy columns 96 to 104.
	const int32_t width = int32_t(readback->m_desc.m_extent[0]);
	MOR::RCPtr<TRenderPass> copy(queue.m_graph->CreateMemCopyPass(kQueueGraphics));
	static_cast<TMemCopyPass*>(copy.get())
		->SetCopy(uint32_t(width), uint32_t(width), 1, readback, 0, 0, 0, 0, MOR::RCPtr<GFXResource>(ids), 0,
				  uint32_t(std::max(m_cursor[0] - (width - 1) / 2, 0)), uint32_t(std::max(m_cursor[1] - (width - 1) / 2, 0)),
				  0);
	queue.AddPass(std::move(copy));
}

void PreciseSelection::QueueDownload(TSubmissionQueue& queue)
{
	PreciseSelectionResults& results = g_PreciseSelectionResults;
	const int32_t count = std::min(m_count.load(), kMaxCandidates);
	// No candidates this frame: zeroing the counts of downloads still under way makes their pixels
	// resolve to no object.
	if (count == 0) {
		std::lock_guard<std::mutex> guard(results.m_lock);
		for (int32_t i = m_nextToComplete; i != m_nextToQueue; i = (i + 1) % kListeners)
			m_listeners[i].m_count = 0;
		return;
	}
	bool queued = false;
	MOR::RCPtr<GFXResource> readback;
	{
		std::lock_guard<std::mutex> guard(results.m_lock);
		TDownloadListener& listener = m_listeners[m_nextToQueue];
		readback = m_readback;
		// A listener with a non-zero count still awaits its pixels. The download is then skipped,
		// but the table is emptied all the same.
		if (listener.m_count == 0 && readback && queue.m_graph) {
			// The ids must be resolved against this frame's table, which is reused before the
			// pixels arrive, so the listener keeps its own copy. Dead objects become null.
			for (int32_t i = 0; i <= count; ++i) {
				VEX::GameObject* object = m_candidates[i].load(std::memory_order_acquire);
				listener.m_objects[i] = i > 0 && object && !object->IsAlive() ? nullptr : object;
			}
			listener.m_count = uint32_t(count);
			m_nextToQueue = (m_nextToQueue + 1) % kListeners;
			queued = true;
		}
	}
	if (queued) {
		MOR::RCPtr<TDownloadPass> pass(
			static_cast<TDownloadPass*>(queue.m_graph->CreateDownloadPass(kQueueGraphics)));
		TDownloadRegion region;
		region.m_resource = readback;
		// Steps back to the listener just filled; adding kListeners keeps the index from going
		// negative when m_nextToQueue has wrapped to 0.
		region.m_listener = &m_listeners[(m_nextToQueue + kListeners - 1) % kListeners];
		pass->AddRegion(region);
		queue.AddPass(MOR::RCPtr<TRenderPass>(pass.get()));
	}
	for (int32_t i = 1; i <= count; ++i)
		m_candidates[i].store(nullptr, std::memory_order_relaxed);
	m_count.store(0);
}

void TDownloadListener::OnRegionDone(TDownloadPass* pass, TDownloadRegion* region)
{
	uint32_t rowPitch = 0, slicePitch = 0;
	const void* data = nullptr;
	const bool mapped = region->m_readback && pass->MapRegion(region, &rowPitch, &slicePitch, &data) == S_OK && data;
	// Publish is called even when mapping fails, with null pixels, because it is what frees the
	// listener and advances the ring.
	g_PreciseSelection.Publish(*this, mapped ? static_cast<const uint8_t*>(data) : nullptr, rowPitch,
							   int32_t(region->m_width), int32_t(region->m_height));
	if (mapped)
		pass->UnmapRegion(region);
}

void PreciseSelection::Publish(TDownloadListener& listener, const uint8_t* pixels, uint32_t rowPitch, int32_t width,
							   int32_t height)
{
	PreciseSelectionResults& results = g_PreciseSelectionResults;
	std::lock_guard<std::mutex> guard(results.m_lock);
	// Advances m_nextToComplete without looking at which listener finished, so downloads must
	// complete in the order they were queued.
	const auto release = [&] {
		listener.m_count = 0;
		m_nextToComplete = (m_nextToComplete + 1) % kListeners;
	};
	if (!pixels) {
		ClearPublishedLists(results, results.m_current);
		release();
		return;
	}
	// The new lists go into the buffer that is not current, and m_current flips once both slots
	// are filled.
	const int32_t target = (results.m_current + 1) & 1;
	ClearPublishedLists(results, target);

	// The objects of the pixels, row by row.
	std::vector<VEX::GameObject*> objects(size_t(std::max(width, 0)) * size_t(std::max(height, 0)));
	for (int32_t i = 0; i < height; ++i)
		for (int32_t j = 0; j < width; ++j) {
			// The id sits in the low five bits of each pixel's fourth byte. Rows are rowPitch
			// apart: with a pitch of 256, row 2, column 3 reads byte 2 * 256 + 12 + 3 = 527. An id
			// above the listener's count gives null.
			const uint32_t index = pixels[size_t(i) * rowPitch + size_t(j) * 4 + 3] & 0x1F;
			objects[size_t(i) * size_t(width) + size_t(j)] = index <= listener.m_count ? listener.m_objects[index]
																					   : nullptr;
		}
	const int32_t cx = (width + 1) / 2, cy = (height + 1) / 2;
	// Both maps are keyed by object, and pixels without one count under null, so null can appear
	// in the published list too.
	MOR::FlatHashMap<VEX::GameObject*, float> nearest;
	MOR::FlatHashMap<VEX::GameObject*, int32_t> counts;
	for (int32_t i = 0; i < height; ++i)
		for (int32_t j = 0; j < width; ++j) {
			VEX::GameObject* object = objects[size_t(i) * size_t(width) + size_t(j)];
			const float d = std::sqrt(float((j - cx) * (j - cx) + (i - cy) * (i - cy)));
			auto [at, inserted] = nearest.Emplace(object, d);
			if (!inserted)
				*at = std::min(*at, d);
			++counts[object];
		}
	// For widths below 3 the centre pixel lies outside the square: nothing
	// is under the cursor then.
	VEX::GameObject* centre = cx < width && cy < height ? objects[size_t(cy) * size_t(width) + size_t(cx)] : nullptr;
	std::vector<VEX::GameObject*> listed = objects;
	// Duplicates must be adjacent for unique to remove them. The list ends up ordered by address,
	// not by distance.
	std::sort(listed.begin(), listed.end(), std::less<VEX::GameObject*>());
	listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
	for (int32_t slot = 0; slot < 2; ++slot) {
		VEX::GameObject*& sticky = results.m_sticky[slot];
		bool hovered = false;
		// A sticky object stays selected while any of the pixels in the 3 x 3 block around the
		// centre shows it, which steadies the choice on thin shapes. Otherwise the centre's
		// object, possibly null, becomes both selected and sticky.
		for (int32_t i = std::max(cy - 1, 0); sticky && i <= std::min(cy + 1, height - 1) && !hovered; ++i)
			for (int32_t j = std::max(cx - 1, 0); j <= std::min(cx + 1, width - 1) && !hovered; ++j)
				hovered = objects[size_t(i) * size_t(width) + size_t(j)] == sticky;
		if (hovered)
			results.m_selected[slot] = sticky;
		else
			results.m_selected[slot] = sticky = centre;
		PreciseSelectionArea& area = results.m_areas[target][slot];
		area.m_objects = listed;
		for (VEX::GameObject* object : listed) {
			// Entry k of the three arrays describes one object. Distances are in thousandths of a
			// pixel: a nearest pixel 3 across and 4 down gives 5000.
			area.m_distances.push_back(int32_t(nearest[object] * 1000));
			area.m_pixelCounts.push_back(counts[object]);
		}
	}
	results.m_current = target;
	release();
}

void PreciseSelection::ReplaceObject(VEX::GameObject* old, VEX::GameObject* replacement)
{
	PreciseSelectionResults& results = g_PreciseSelectionResults;
	std::lock_guard<std::mutex> guard(results.m_lock);
	if (!m_readback || !old)
		return;
	// Downloads under way hold their own object copies, so they are patched before their pixels
	// arrive.
	for (int32_t i = m_nextToComplete; i != m_nextToQueue; i = (i + 1) % kListeners) {
		TDownloadListener& listener = m_listeners[i];
		for (uint32_t k = 1; k <= std::min<uint32_t>(listener.m_count, kMaxCandidates); ++k)
			if (listener.m_objects[k] == old) {
				listener.m_objects[k] = replacement;
				break;
			}
	}
	// Only the current buffer needs patching, since Publish clears the other before filling it.
	for (PreciseSelectionArea& area : results.m_areas[results.m_current & 1])
		std::replace(area.m_objects.begin(), area.m_objects.end(), old, replacement);
	for (auto& candidate : m_candidates) {
		VEX::GameObject* expected = old;
		// The exchange succeeds only where the slot still holds old, so an id registered meanwhile
		// by another thread is not overwritten.
		candidate.compare_exchange_strong(expected, replacement);
	}
	for (int32_t slot = 0; slot < 2; ++slot) {
		if (results.m_selected[slot] == old)
			results.m_selected[slot] = replacement;
		if (results.m_sticky[slot] == old)
			results.m_sticky[slot] = replacement;
	}
}

} // namespace BT
