/*
 * Turns a script's mesh description, held in custom-data slots, into a vertex buffer, a shader
 * program and per-draw constants. Script bytes are first copied into a reference-counted snapshot
 * kept per game object; ApplyCustomData later checks the live slots against their checksum and
 * reads stream and uniform bytes from that snapshot, never from script memory. RebuildRenderOps
 * then combines the rule with the depth flag and the upscaler's presence into the program key. At
 * draw time WriteObjectParams and GetGeometry supply the constants and vertices. Rules, snapshots
 * and the cursor are each read under their own lock.
 */
#include "BT/frame/reProcMesh.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include <xxhash.h>

#include "BT/cameras/btCursorPick.h"
#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reResourceViews.h"
#include "BT/frame/btExecDelayed.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "BT/frame/reProcMeshResources.h"
#include "BT/lighting/btTemporalUpscaler.h"
#include "BT/shaders/btShaderCache.h"
#include "MOR/core/appRegistry.h"
#include "MOR/core/crDebug.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/script/luaAlloc.h"
#include "VEX/serial/luaPStr.h"
#include "VEX/world/geViews.h"

#include "lobject.h"

namespace BT {

std::vector<ProcMeshRule> ProcMeshRules;
std::mutex ProcMeshRulesLock;

namespace {

std::atomic<int32_t> s_liveProcMeshes{0};

// The current snapshot of each mesh object that wrote a checksum.
std::mutex s_snapshotLock;
// Keyed by the object's address, so an entry must go when its object does, or a later object at
// the same address would inherit the old bytes. Readers share ownership, so replacing an entry
// does not free a snapshot still being uploaded.
std::unordered_map<const VEX::GameObject*, MOR::RCPtr<ProcMeshSnapshot>> s_snapshots;
// The map's size, read without the lock: every replaced and destroyed object
// asks for its snapshot, and almost none has one.
std::atomic<size_t> s_snapshotCount{0};

// Hands the old object's snapshot to its replacement; a null replacement simply drops it, which is
// how destruction is handled.
void MoveProcMeshSnapshot(VEX::GameObject* old, VEX::GameObject* replacement)
{
	if (s_snapshotCount.load(std::memory_order_acquire) == 0)
		return;
	std::lock_guard guard(s_snapshotLock);
	const auto found = s_snapshots.find(old);
	if (found == s_snapshots.end())
		return;
	// The pointer is moved out and the entry erased before the insertion, because inserting may
	// rehash the map and invalidate the iterator.
	MOR::RCPtr<ProcMeshSnapshot> snapshot = std::move(found->second);
	s_snapshots.erase(found);
	if (replacement)
		s_snapshots[replacement] = std::move(snapshot);
	s_snapshotCount.store(s_snapshots.size(), std::memory_order_release);
}

void DropProcMeshSnapshot(VEX::GameObject* object) { MoveProcMeshSnapshot(object, nullptr); }

const bool s_procMeshSnapshotHandlers = [] {
	VEX::RegisterObjectReplaceHandler("reProcMesh", MoveProcMeshSnapshot, &s_snapshotCount);
	VEX::ObjectDoneCallbacks.Add("reProcMesh", DropProcMeshSnapshot, &s_snapshotCount);
	return true;
}();

const float kNaN = std::numeric_limits<float>::quiet_NaN();

float ProcMeshMetres(int32_t millimetres) { return float(millimetres) * 0.001f; }
// The no-height marker becomes 0 rather than being scaled as a real height; other values are
// millimetres, so 1500 gives 1.5.
float ProcMeshHeightMetres(int32_t z) { return z == kProcMeshNoZ ? 0.0f : ProcMeshMetres(z); }

// Slot values the apply reads: a copy of the live slots and flag word.
struct SlotCopy {
	uint32_t slots[15];
	uint64_t kinds;
};

// Each slot is loaded atomically, but the fifteen loads together are not one atomic read. A copy
// can therefore mix two script writes, which is why the caller compares the checksum before using
// it.
SlotCopy CopySlots(const VEX::ComponentCustomData& component)
{
	SlotCopy copy;
	for (int i = 0; i < 15; ++i)
		copy.slots[i] = std::atomic_ref<const uint32_t>(component.m_dwCustom[i]).load(std::memory_order_acquire);
	std::memcpy(&copy.kinds, &component.m_kinds, sizeof copy.kinds);
	return copy;
}

bool SlotCopyConsistent(const SlotCopy& copy)
{
	return ProcMeshChecksum(copy.slots[1], copy.slots[4]) == copy.slots[kCodeChecksumSlot];
}

} // namespace

// Hashes the two words in this order as eight raw bytes. Whoever fills the checksum slot must use
// the same order and seed, or the apply rejects the slots. Only slots 1 and 4 are covered, so a
// change to another slot does not alter the value.
uint32_t ProcMeshChecksum(uint32_t ruleSlot, uint32_t uniformSlot)
{
	const uint32_t words[2] = {ruleSlot, uniformSlot};
	return XXH32(words, sizeof words, kProcMeshChecksumSeed);
}

// Copies the rule out because the vector may be reallocated once the lock is released. The
// negative test comes first, so an unset index of -1 is rejected before the cast to size_t could
// turn it into a huge number.
bool GetProcMeshRule(int32_t index, ProcMeshRule& out)
{
	std::lock_guard guard(ProcMeshRulesLock);
	if (index < 0 || size_t(index) >= ProcMeshRules.size())
		return false;
	out = ProcMeshRules[size_t(index)];
	return true;
}

// Returns a length and points into script memory without copying, so the caller must take the
// bytes while the string is still alive. An empty slot, a slot that is not a string or an
// unresolved pointer gives null and 0.
size_t ProcMeshSlotBytes(const VEX::ComponentCustomData& component, int slot, const char** bytes)
{
	*bytes = nullptr;
	const uint32_t value = component.m_dwCustom[slot];
	if (!value || !(component.m_kinds & CodeSlotIsString(slot)))
		return 0;
	const char* at = VEX::LuaHeapPointer(value);
	if (!at)
		return 0;
	if (component.m_kinds & CodeSlotIsPStr(slot)) {
		const auto* pstr = reinterpret_cast<const VEX::LuaPStr*>(at);
		*bytes = pstr->m_pData;
		// A recorded length of 10 with 8 bytes allocated yields 8, and a negative length yields 0.
		// The inner max keeps the upper bound from falling below the lower one, which std::clamp
		// does not allow.
		return pstr->m_pData ? size_t(std::clamp(pstr->m_nLength, 0, std::max(pstr->m_nAllocSize, 0))) : 0;
	}
	// A string slot names the bytes of a script string, which its header
	// precedes.
	const auto* header = reinterpret_cast<const TString*>(at - sizeof(UTString));
	*bytes = at;
	// The length comes from the string's header rather than a search for a terminator, so zero
	// bytes inside the data are kept.
	return tsslen(header);
}

// Must run while the slots' strings are alive. The copying is done before the lock is taken, so
// readers wait only for the pointer swap.
void TakeProcMeshSnapshot(VEX::GameObject* object, const VEX::ComponentCustomData& component)
{
	MOR::RCPtr<ProcMeshSnapshot> snapshot(new ProcMeshSnapshot);
	const auto copySlot = [&](int slot, std::string& out) {
		const char* bytes = nullptr;
		const size_t length = ProcMeshSlotBytes(component, slot, &bytes);
		if (bytes)
			out.assign(bytes, length);
		// Reports what kind of slot it is, not whether bytes were found: a string slot without
		// data counts as present with an empty copy.
		return component.m_dwCustom[slot] != 0 && (component.m_kinds & CodeSlotIsString(slot));
	};
	// The raw slot values are kept so that ApplyCustomData can tell whether the live slots still
	// name the strings copied here.
	snapshot->streamSlot = component.m_dwCustom[0];
	snapshot->uniformSlot = component.m_dwCustom[4];
	snapshot->hasStream = copySlot(0, snapshot->stream);
	snapshot->hasUniforms = copySlot(4, snapshot->uniforms);
	std::lock_guard guard(s_snapshotLock);
	s_snapshots[object] = std::move(snapshot);
	s_snapshotCount.store(s_snapshots.size(), std::memory_order_release);
}

MOR::RCPtr<ProcMeshSnapshot> GetProcMeshSnapshot(const VEX::GameObject* object)
{
	std::lock_guard guard(s_snapshotLock);
	const auto found = s_snapshots.find(object);
	return found == s_snapshots.end() ? nullptr : found->second;
}

void ConvertProcMeshVertices(const ProcMeshVertex* source, ProcMeshGPUVertex* destination, size_t count)
{
	for (size_t i = 0; i < count; ++i) {
		const ProcMeshVertex& in = source[i];
		ProcMeshGPUVertex& out = destination[i];
		out.position[0] = ProcMeshMetres(in.x);
		out.position[1] = ProcMeshMetres(in.y);
		out.position[2] = ProcMeshHeightMetres(in.z);
		const float n[3] = {float(in.nx) * 0.001f, float(in.ny) * 0.001f, float(in.nz) * 0.001f};
		// Normals arrive in thousandths and need not be of unit length. A zero normal cannot be
		// normalised and becomes straight up instead of dividing by zero.
		const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
		if (length > 0) {
			for (int k = 0; k < 3; ++k)
				out.normal[k] = n[k] / length;
		} else {
			out.normal[0] = out.normal[1] = 0, out.normal[2] = 1;
		}
		// Swaps the lowest and third bytes and leaves the other two in place: 0x11223344 becomes
		// 0x11443322.
		out.color = (in.color & 0xFF00FF00u) | (in.color >> 16 & 0xFF) | (in.color & 0xFF) << 16;
		out.u = in.u;
		out.v = in.v;
	}
}

// Centres the sphere on the bounding box and takes the distance to the farthest vertex as the
// radius. Vertices at (0, 0, 0) and (3000, 4000, 0) give the centre (1.5, 2, 0) and the radius
// 2.5. It uses the same conversions as the GPU vertices, so a vertex without height counts as z =
// 0 here too.
void ProcMeshBounds(const ProcMeshVertex* vertices, size_t count, float (&sphere)[4])
{
	if (count == 0) {
		sphere[0] = sphere[1] = sphere[2] = sphere[3] = 0;
		return;
	}
	float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
	const auto point = [](const ProcMeshVertex& v, int axis) {
		return axis == 0 ? ProcMeshMetres(v.x) : axis == 1 ? ProcMeshMetres(v.y) : ProcMeshHeightMetres(v.z);
	};
	for (size_t i = 0; i < count; ++i)
		for (int axis = 0; axis < 3; ++axis) {
			lo[axis] = std::min(lo[axis], point(vertices[i], axis));
			hi[axis] = std::max(hi[axis], point(vertices[i], axis));
		}
	float farthest = 0;
	for (int axis = 0; axis < 3; ++axis)
		sphere[axis] = (lo[axis] + hi[axis]) * 0.5f;
	for (size_t i = 0; i < count; ++i) {
		float d2 = 0;
		for (int axis = 0; axis < 3; ++axis) {
			const float d = point(vertices[i], axis) - sphere[axis];
			d2 += d * d;
		}
		farthest = std::max(farthest, d2);
	}
	sphere[3] = std::sqrt(farthest);
}

// Without a view set the result carries the invalid height, which DrawWorldMatrix turns into an
// offset of 0.
MOR::Point ProcMeshTerrainCursor()
{
	VEX::ViewSet* views = VEX::g_ViewSet;
	if (!views)
		return {0, 0, MOR::nInvalidZ};
	std::lock_guard guard(views->m_cursorPick.m_cursorLock);
	return views->m_cursorPick.m_cursorPos;
}

// --- The render object ----------------------------------------------------------------

int32_t LiveProcMeshObjects() { return s_liveProcMeshes.load(std::memory_order_relaxed); }

MeshCR::MeshCR(VEX::GameObject* owner) : CodeRenderObj(owner) { s_liveProcMeshes.fetch_add(1, std::memory_order_relaxed); }
MeshCR::~MeshCR() { s_liveProcMeshes.fetch_sub(1, std::memory_order_relaxed); }

int MeshCR::Update(int32_t time, int32_t flags)
{
	const int result = CodeRenderObj::Update(time, flags);
	// WriteObjectParams passes this time to the shader, so it is refreshed on every update, even
	// when no slot is dirty.
	if (const VEX::GameObject* owner = GetOwner())
		m_objectTime = owner->GetObjectTime();
	return result;
}

void MeshCR::UpdatePlacement(VEX::GameObject* object, int32_t time)
{
	// World-space vertices are already placed, so both the transform and the previous-to-current
	// matrix are set to identity; applying the owner's placement would move them a second time.
	if (!(m_meshFlags & mfWorldSpace)) {
		RenderObj::UpdatePlacement(object, time);
		return;
	}
	m_transform = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}, 1};
	m_prevToCurrent = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
}

// The buffer test comes first: a mesh whose stream was never applied, or was cleared, has nothing
// to draw.
bool MeshCR::SkipInView(const TSceneDescr& view) { return !m_vertexBuffer || CodeRenderObj::SkipInView(view); }

bool MeshCR::GetLocalBounds(MOR::Pointf& centre, float& radius)
{
	CodeRenderObj::GetLocalBounds(centre, radius);
	// The stored sphere covers the vertices as the script wrote them and knows nothing of the
	// cursor offset that DrawWorldMatrix adds at draw time. An infinite radius keeps such meshes
	// from being culled by it.
	if (m_meshFlags & (mfOffsetByTerrainCursor | mfTerrainDistorted))
		radius = std::numeric_limits<float>::infinity();
	return true;
}

// Keeps whole 32-bit words only, so 10 bytes give 2 words. Small blocks use the array inside the
// object, zeroed first so no old values remain; larger ones go to the heap vector.
void MeshCR::SetUniforms(const char* bytes, size_t length)
{
	const size_t words = length / 4;
	uint32_t* target = m_uniformArena;
	if (words > kUniformArenaWords) {
		m_uniformHeap.assign(words, 0);
		target = m_uniformHeap.data();
	} else {
		m_uniformHeap.clear();
		std::fill(std::begin(m_uniformArena), std::end(m_uniformArena), 0u);
	}
	// The bytes may be null when there are no words, and memcpy does not accept a null source even
	// for size 0.
	if (words)
		std::memcpy(target, bytes, words * 4);
	m_uniformCount = uint32_t(words);
}

// Nothing is stored until a consistent copy of the slots is held. Flags, rule and resources are
// then taken on every call, while uniforms and vertices are redone only when their dirty bit is
// set or, for vertices, when no buffer exists yet. The result covers the bounds alone, so the
// caller rebuilds the program regardless of it.
bool MeshCR::ApplyCustomData(const VEX::ComponentCustomData& component, int32_t time, uint64_t dirtyBits)
{
	(void)time;
	SlotCopy copy = CopySlots(component);
	if (m_ruleIndex == -1) {
		// A script may be writing the slots right now: read again, a few
		// times, then leave the object undrawn until next frame.
		for (int read = 1; !SlotCopyConsistent(copy); ++read) {
			// The copy made before the loop counts as the first read. Giving up leaves the rule
			// index at -1, so the next apply gets its retries again.
			if (read >= kFirstApplyReads)
				return false;
			copy = CopySlots(component);
		}
	} else if (!SlotCopyConsistent(copy)) {
		// A mesh applied before does not retry: it keeps the values and vertices it already has.
		return false;
	}
	const VEX::GameObject* owner = GetOwner();
	const MOR::RCPtr<ProcMeshSnapshot> snapshot = owner ? GetProcMeshSnapshot(owner) : nullptr;

	// Slot 1 packs two values: 0x80000002 means depth tested with rule 2.
	m_depthTested = copy.slots[1] >> 31;
	const uint32_t oldFlags = m_meshFlags;
	m_meshFlags = copy.slots[3];
	m_ruleIndex = int32_t(copy.slots[1] & 0x7FFFFFFF);
	m_sortByHeight = copy.slots[3] & mfSortByHeight;
	m_resourceSlots[0] = copy.slots[12];
	m_resourceSlots[1] = copy.slots[13];

	// Bytes come only from the snapshot the last checksum took, and only
	// while the slot still names what it copied.
	const bool uniformsCurrent = snapshot && snapshot->uniformSlot == copy.slots[4];
	// When a string slot has no matching snapshot, neither branch runs and the previous uniforms
	// stay in use.
	if ((dirtyBits & CodeSlotDirty(4)) && uniformsCurrent)
		SetUniforms(snapshot->uniforms.data(), snapshot->hasUniforms ? snapshot->uniforms.size() : 0);
	else if ((dirtyBits & CodeSlotDirty(4)) && !(copy.kinds & CodeSlotIsString(4)))
		SetUniforms(nullptr, 0);

	if (!(dirtyBits & CodeSlotDirty(0)) && m_vertexBuffer)
		return false;
	if (!copy.slots[0] || !(copy.kinds & CodeSlotIsString(0))) {
		// Dropping the buffer hides the mesh, because SkipInView tests for it.
		m_vertexBuffer.reset();
		return false;
	}
	// A stream that the snapshot does not match leaves the current buffer as it is, so an earlier
	// picture stays up.
	if (!snapshot || !snapshot->hasStream || snapshot->streamSlot != copy.slots[0])
		return false;

	const RenderEngine* engine = g_RenderEngine.load(std::memory_order_acquire);
	const uint32_t bytes = uint32_t(std::min<size_t>(snapshot->stream.size(), 0x7FFFFFE0u));
	// The division drops an incomplete vertex at the end of the stream.
	const size_t count = bytes / sizeof(ProcMeshVertex);
	// A stream of unchanged size reuses its buffer. The size is the script stream's byte count,
	// and GetGeometry divides it by the GPU vertex size, so both vertex structures must stay
	// equally large.
	if (bytes && engine && engine->m_device &&
		(!m_vertexBuffer || m_vertexBuffer->m_desc.BufferSize() != bytes)) {
		GFXResourceDesc desc;
		desc.Init(kResourceBuffer);
		desc.m_flags = GFXResourceFlagPersistent | GFXResourceFlagUsageVBV;
		desc.m_extent[0] = bytes;
		m_vertexBuffer = engine->m_device->CreateResource(desc);
	}
	if (m_vertexBuffer && count) {
		// The lock reads the snapshot when it runs; the snapshot lives until
		// the upload is done.
		TLock upload(m_vertexBuffer, uint32_t(count * sizeof(ProcMeshVertex)), kLockWrite,
					 const_cast<char*>(snapshot->stream.data()), [keep = snapshot] { (void)keep; },
					 [](void* destination, const void* source, uint32_t size) {
						 ConvertProcMeshVertices(static_cast<const ProcMeshVertex*>(source),
												 static_cast<ProcMeshGPUVertex*>(destination),
												 size / sizeof(ProcMeshVertex));
					 });
		upload.Submit();
	}

	const float old[4] = {m_boundingSphere[0], m_boundingSphere[1], m_boundingSphere[2], m_boundingSphere[3]};
	ProcMeshBounds(reinterpret_cast<const ProcMeshVertex*>(snapshot->stream.data()), count, m_boundingSphere);
	const float dx = m_boundingSphere[0] - old[0], dy = m_boundingSphere[1] - old[1], dz = m_boundingSphere[2] - old[2];
	// The radius must change by more than 1 cm, while the centre is compared by squared distance
	// and must move more than 10 cm: a shift of 0.05 gives 0.0025 and is not reported, one of 0.2
	// gives 0.04 and is. The new sphere is stored either way.
	return std::fabs(m_boundingSphere[3] - old[3]) > 0.01f || dx * dx + dy * dy + dz * dz > 0.01f ||
		   ((m_meshFlags ^ oldFlags) & mfWorldSpace);
}

namespace {

// The terrain is drawn into the G-buffer after the objects with its own
// depth test: a mesh there that skips the test is drawn over.
void LogDeferredWithoutDepthTest()
{
	static std::atomic<bool> logged{false};
	// The enabled test comes first, so the single message is not used up while the debug log is
	// off.
	if (MOR::LogDebug.m_enabled && !logged.exchange(true))
		MOR::LogDebug.Print("Procedural mesh: drawn into the G-buffer without the depth test, so the scene drawn after "
							"it covers it; give it the depth test\r\n");
}

} // namespace

int MeshCR::RebuildRenderOps()
{
	ProcMeshRule rule;
	m_hasRule = GetProcMeshRule(m_ruleIndex, rule);
	// An unknown rule leaves the mesh with no program and no queue, so AddToRenderQueues ignores
	// it.
	if (!m_hasRule) {
		m_program = nullptr;
		m_passKind = crpNone;
		return 1;
	}
	uint64_t key[2] = {rule.keyLow, rule.keyHigh};
	const RenderEngine* engine = g_RenderEngine.load(std::memory_order_acquire);
	// This bit also makes WriteObjectParams append the previous world matrix, so the shader
	// variant and the constant layout change together.
	if (engine && engine->m_upscaler)
		key[0] |= kCodeKeyMotionVectors;
	// Blended meshes are tested against depth but do not write it. A key of 0x100000000 becomes
	// 0x100000003, while 0x200000400 becomes 0x200000401, which TargetQueue sends to the ordinary
	// post-lighting queue.
	if (m_depthTested) {
		key[0] |= kCodeKeyDepthTest;
		if (!(key[0] & kCodeKeyBlendMask))
			key[0] |= kCodeKeyDepthWrite;
	}
	switch (uint32_t(key[0] >> kCodeKeyPassShift)) {
	case 1: m_passKind = crpDeferred; break;
	case 2: m_passKind = crpPostLighting; break;
	default: m_passKind = crpNone; break; // depth only: not drawn by the main scene
	}
	if (m_passKind == crpDeferred && !m_depthTested)
		LogDeferredWithoutDepthTest();
	m_programKey[0] = key[0];
	m_programKey[1] = key[1];
	m_program = ResolveCodeRenderProgram(rule.shaderFile, key);
	return 1;
}

// One filled resource slot is enough to bind the table; with both at 0 nothing is set. The pair is
// listed twice, so entries 0 and 2 view the first texture and entries 1 and 3 the second.
void MeshCR::BeginDraw(ProgramHandle* program, TGraphicsPass* pass)
{
	(void)program;
	if (!pass || (m_resourceSlots[0] == 0 && m_resourceSlots[1] == 0))
		return;
	const MOR::RCPtr<GFXResource> first = ProcMeshSlotTexture(m_resourceSlots[0]);
	const MOR::RCPtr<GFXResource> second = ProcMeshSlotTexture(m_resourceSlots[1]);
	const TTextureViewDesc views[4] = {TTextureViewDesc(first), TTextureViewDesc(second), TTextureViewDesc(first),
									   TTextureViewDesc(second)};
	pass->SetTable(2, 2, pass->AddShaderResourceViews(views, 4));
}

// The cursor is read at draw time, so the mesh follows it without any slot changing. A cursor at
// (2000, 3000, 500) adds (2, 3, 0.5); with mfTerrainDistorted, or when the cursor has no valid
// height, the z offset is 0.
MOR::Matrix4 MeshCR::DrawWorldMatrix() const
{
	MOR::Matrix4 world = m_meshFlags & mfWorldSpace ? MOR::Matrix4::Identity() : GetMatrix();
	if (m_meshFlags & mfOffsetByTerrainCursor) {
		const MOR::Point cursor = ProcMeshTerrainCursor();
		const float offset[3] = {ProcMeshMetres(cursor.x), ProcMeshMetres(cursor.y),
								 m_meshFlags & mfTerrainDistorted || cursor.z == MOR::nInvalidZ
									 ? 0.0f
									 : ProcMeshMetres(cursor.z)};
		MOR::Matrix3x4 translation{{{1, 0, 0, offset[0]}, {0, 1, 0, offset[1]}, {0, 0, 1, offset[2]}}};
		MOR::Matrix3x4 rows, placed;
		std::memcpy(&rows, &world, sizeof rows);
		MOR::MulAffine(placed, translation, rows);
		std::memcpy(&world, &placed, sizeof placed);
		// The affine product covers the first three rows only, so the last row is put back to 0,
		// 0, 0, 1.
		world.m[3][0] = world.m[3][1] = world.m[3][2] = 0, world.m[3][3] = 1;
	}
	return world;
}

namespace {

// Three 64-byte matrices, a 16-byte colour, 8 bytes of texel size, the time and the flags. It must
// change together with the writes in WriteObjectParams.
constexpr uint32_t kProcMeshFixedParams = 224;

} // namespace

uint32_t MeshCR::FixedParamsBytes(ProgramHandle* program) const
{
	const bool motion = program && (program->key.flags[0] & kCodeKeyMotionVectors);
	return kProcMeshFixedParams + (motion ? 64 : 0);
}

uint32_t MeshCR::GetObjectParamsSize(ProgramHandle* program) const
{
	// The reflected block, or what WriteObjectParams writes without one (or
	// past a reflected block too small for the fixed part).
	const uint32_t reflected = IRenderOp::GetObjectParamsSize(program);
	const uint32_t fixed = FixedParamsBytes(program);
	if (reflected >= fixed)
		return reflected;
	// Rounded up to 16 bytes: three uniforms without motion vectors need 224 + 12 = 236, so 240
	// are reserved.
	return (fixed + m_uniformCount * 4 + 15) & ~15u;
}

// Writes the block front to back, so the order of the put calls is the layout the shaders read.
// Without a scene the view-projection is identity and the third matrix equals the world matrix.
uint32_t MeshCR::WriteObjectParams(ProgramHandle* program, const TSceneDescr* scene, uint8_t* destination)
{
	const MOR::Matrix4 world = DrawWorldMatrix();
	const MOR::Matrix4 inverse = MOR::InvertMatrix4x4NoCheck(world);
	MOR::Matrix4 viewProjection = MOR::Matrix4::Identity(), wvp;
	if (scene)
		MOR::MulMatrix4x4(scene->camera.m_view, scene->camera.m_projection, viewProjection);
	MOR::MulMatrix4x4(world, viewProjection, wvp);

	uint8_t* at = destination;
	const auto put = [&at](const void* bytes, size_t size) {
		std::memcpy(at, bytes, size);
		at += size;
	};
	put(&world, 64);
	put(&inverse, 64);
	put(&wvp, 64);
	// Colour channels are percentages while opacity runs to 255: 0xFF643200 gives red 1.0, green
	// 0.5, blue 0 and alpha 1.0.
	const float colour[4] = {float(m_color >> 16 & 0xFF) / 100.0f, float(m_color >> 8 & 0xFF) / 100.0f,
							 float(m_color & 0xFF) / 100.0f, float(m_color >> 24) / 255.0f};
	put(colour, sizeof colour);
	const RenderEngine* engine = g_RenderEngine.load(std::memory_order_acquire);
	const float texel[2] = {engine && engine->m_renderWidth ? 1.0f / float(engine->m_renderWidth) : 0.0f,
							engine && engine->m_renderHeight ? 1.0f / float(engine->m_renderHeight) : 0.0f};
	put(texel, sizeof texel);
	put(&m_objectTime, 4);
	put(&m_meshFlags, 4);
	if (program && (program->key.flags[0] & kCodeKeyMotionVectors)) {
		// NaN marks that no earlier matrix exists; using the current one makes the first draw show
		// no motion.
		if (std::isnan(m_previousWorld.m[0][0]))
			m_previousWorld = world;
		put(&m_previousWorld, 64);
		m_previousWorld = world;
	}

	const uint32_t written = uint32_t(at - destination);
	const uint32_t uniformBytes = m_uniformCount * 4;
	const uint32_t reflected = IRenderOp::GetObjectParamsSize(program);
	if (reflected >= written) {
		// The uniforms are cut to the room left in the reflected block and the remainder is
		// zeroed. With 256 bytes reflected and 224 written, three uniforms copy 12 bytes and clear
		// 20, while twelve uniforms are cut from 48 bytes to 32.
		const uint32_t copied = std::min(uniformBytes, reflected - written);
		put(Uniforms(), copied);
		std::memset(at, 0, reflected - written - copied);
		return reflected;
	}
	put(Uniforms(), uniformBytes);
	return written + uniformBytes;
}

void MeshCR::GetGeometry(DrawGeometry& geometry)
{
	geometry.vertexBuffers[0] = m_vertexBuffer;
	geometry.vertexStrides[0] = sizeof(ProcMeshGPUVertex);
	// The count is derived from the buffer rather than stored, so it cannot disagree with the
	// buffer being bound; without one it is 0.
	geometry.vertexCount = m_vertexBuffer ? uint32_t(m_vertexBuffer->m_desc.BufferSize() / sizeof(ProcMeshGPUVertex)) : 0;
}

} // namespace BT
