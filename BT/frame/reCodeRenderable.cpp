/*
 * Holds the define table shared by the code-built shader files and the common behaviour of the
 * objects drawn with them. Static initialisation registers the fixed defines, a shader-set
 * provider and a frame hook; the provider later fires the option callbacks, which fill the table
 * and the file queue, and enters the queued files into the registry. For an object, Update passes
 * changed custom-data slots to ApplyCustomData and then calls RebuildRenderOps. When the main
 * scene collects its items, TargetQueue maps the pass kind and key to a queue and the object
 * enqueues itself as the operation.
 */
#include "BT/frame/reCodeRenderable.h"

#include <atomic>
#include <cstddef>
#include <shared_mutex>

#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btRenderObjSupport.h"
#include "BT/frame/btScene.h"
#include "BT/frame/reProcMesh.h"
#include "BT/frame/reProcMeshResources.h"
#include "BT/frame/reTextRender.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderRegistry.h"
#include "MOR/core/appRegistry.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"

namespace BT {

CodeRenderObj* (*g_CreateTextRenderObj)(VEX::GameObject* object) = nullptr;
std::vector<MOR::StrID> CodeRenderShaderFiles;
std::mutex CodeRenderShaderFilesLock;

namespace {

// Zero-initialised, so the table is a lone terminator before anything is
// appended; entries are written once and never move.
ShaderDefine s_codeDefines[kCodeRenderDefinesCapacity];
// Counts the entries without the terminator. It is read and written under s_codeDefinesLock, so
// relaxed ordering is enough; readers of the table get only its address.
std::atomic<int> s_codeDefineCount{0};
std::mutex s_codeDefinesLock;

// Each row pairs a value with the mask of the key bits it is compared under, so a multi-bit field
// can have one row per value. A low word of 0x1000000A1 matches Z_ENABLE, PASS_DEFER, CULL_MODE
// "Back" (0x20 under 0x60) and TOPOLOGY_TYPE "TriangleStrip" (0x80 under 0x380). The pass needs
// its two-bit mask because PASS_DEPTH_ONLY sets both bits that the other passes use singly.
constexpr ShaderDefine kFixedCodeDefines[kCodeRenderFixedDefines] = {
	{"Z_ENABLE", {0x1, 0}, {0x1, 0}, nullptr},
	{"Z_WRITE", {0x2, 0}, {0x2, 0}, nullptr},
	{"TERRAIN_DISTORTED_MESH", {0x4, 0}, {0x4, 0}, nullptr},
	{"HEIGHT_FIELD_SNAPPED", {0x8, 0}, {0x8, 0}, nullptr},
	{"MOTION_VECTORS", {0x10, 0}, {0x10, 0}, nullptr},
	{"PASS_DEFER", {0x100000000, 0}, {0x300000000, 0}, nullptr},
	{"PASS_FORWARD", {0x200000000, 0}, {0x300000000, 0}, nullptr},
	{"PASS_DEPTH_ONLY", {0x300000000, 0}, {0x300000000, 0}, nullptr},
	{"CULL_MODE", {0x0, 0}, {0x60, 0}, "None"},
	{"CULL_MODE", {0x20, 0}, {0x60, 0}, "Back"},
	{"CULL_MODE", {0x40, 0}, {0x60, 0}, "Front"},
	{"TOPOLOGY_TYPE", {0x0, 0}, {0x380, 0}, "TriangleList"},
	{"TOPOLOGY_TYPE", {0x80, 0}, {0x380, 0}, "TriangleStrip"},
	{"TOPOLOGY_TYPE", {0x100, 0}, {0x380, 0}, "LineList"},
	{"TOPOLOGY_TYPE", {0x180, 0}, {0x380, 0}, "LineStrip"},
	{"TOPOLOGY_TYPE", {0x200, 0}, {0x380, 0}, "PointList"},
	{"BBLEND", {0x400, 0}, {0x3C00, 0}, nullptr},
	{"BADD", {0x800, 0}, {0x3C00, 0}, nullptr},
};

void RunCodeRenderableOptions() { VEX::CodeRenderableOptionCallbacks.FireAndClear(); }

const VEX::CallbackRegistration<VEX::VoidCallback> s_codeDefinesRegistration(VEX::CodeRenderableOptionCallbacks,
																			  "reCodeRenderable",
																			  RegisterCodeRenderDefines);
const ShaderSetProviderToken s_codeShaderSet = RegisterShaderSetProvider(CodeRenderShaderSetProvider);

// The frame's step before the scenes record.
const bool s_codeRenderFrameHooks = [] {
	g_FrameFeatures.m_prepareCodeRenderObjects = [](TSubmissionQueue& queue) {
		UploadPendingTextBitmaps(queue);
		ApplyPendingProcMeshBinds();
	};
	return true;
}();

} // namespace

const ShaderDefine* CodeRenderDefines() { return s_codeDefines; }

// At most 63 entries fit: with 62 stored, the next goes to index 62 and the count becomes 63,
// after which 63 + 1 reaches the capacity and the call returns false. The define lock is taken
// before the cache lock, and neither is recursive, so a caller must hold neither.
bool AppendCodeRenderDefine(const ShaderDefine& entry)
{
	std::lock_guard guard(s_codeDefinesLock);
	const int count = s_codeDefineCount.load(std::memory_order_relaxed);
	// The last slot stays the terminator.
	if (count + 1 >= kCodeRenderDefinesCapacity)
		return false;
	// The shader cache reads the table while it makes programs, under its
	// lock taken exclusively; a half-written entry must not meet it.
	const RenderEngine* engine = g_RenderEngine.load(std::memory_order_acquire);
	// Stays empty when there is no engine or shader cache yet, since no program can then be
	// reading the table through it.
	std::unique_lock<std::shared_mutex> cacheLock;
	if (engine && engine->m_shaderCache)
		cacheLock = std::unique_lock(engine->m_shaderCache->lock);
	s_codeDefines[count] = entry;
	s_codeDefineCount.store(count + 1, std::memory_order_relaxed);
	return true;
}

void QueueCodeRenderShaderFile(MOR::StrID file)
{
	std::lock_guard guard(CodeRenderShaderFilesLock);
	CodeRenderShaderFiles.push_back(file);
}

void RegisterCodeRenderDefines()
{
	for (const ShaderDefine& entry : kFixedCodeDefines)
		AppendCodeRenderDefine(entry);
	QueueCodeRenderShaderFile(MOR::StrID(kTextShaderFile));
	QueueCodeRenderShaderFile(MOR::StrID(kProcMeshShaderFile));
}

// The callbacks must run before the queue is taken, because they add both files and defines.
// Swapping the queue out under its lock enters each queued file once and keeps the lock free while
// the registry works; a file queued after the swap waits for the provider's next run.
void CodeRenderShaderSetProvider(ShaderRegistry& registry)
{
	RunCodeRenderableOptions();
	std::vector<MOR::StrID> files;
	{
		std::lock_guard guard(CodeRenderShaderFilesLock);
		files.swap(CodeRenderShaderFiles);
	}
	for (MOR::StrID file : files)
		registry.Insert(file, s_codeDefines);
}

ProgramHandle* ResolveCodeRenderProgram(MOR::StrID file, const uint64_t (&key)[2])
{
	const RenderEngine* engine = g_RenderEngine.load(std::memory_order_acquire);
	if (!engine || !engine->m_shaderCache)
		return nullptr;
	ProgramKey programKey;
	programKey.flags[0] = key[0];
	programKey.flags[1] = key[1];
	programKey.defines = s_codeDefines;
	programKey.name = file;
	return engine->m_shaderCache->GetProgram(programKey, NeutralRenderStateKey());
}

// --- The render object ----------------------------------------------------------------

CodeRenderObj::CodeRenderObj(VEX::GameObject* owner) : RenderObj(owner)
{
	m_renderFlags = (m_renderFlags & ~uint32_t(0xB)) | 0x4;
}

// An object without a custom-data component returns early and does not reach the base update.
// Otherwise the slots are applied first, so RenderObj::Update already works with the new state.
int CodeRenderObj::Update(int32_t time, int32_t flags)
{
	VEX::GameObject* owner = GetOwner();
	VEX::ComponentCustomData* component = owner ? owner->GetComponentCustomData() : nullptr;
	if (!component)
		return kUpdateChanged;
	// The game thread sets dirty bits meanwhile; they all lie in the low half.
	std::atomic_ref<uint32_t> kindsLow(*reinterpret_cast<uint32_t*>(
		reinterpret_cast<char*>(component) + offsetof(VEX::ComponentCustomData, m_kinds)));
	const bool fullRefresh = flags & kUpdateSkipInvalidation;
	uint64_t dirty = kindsLow.load(std::memory_order_acquire);
	// Slot 4 is forced on a full refresh because uniforms are reread only when its bit is set.
	// Slot 0 is not forced, so a mesh that already has a vertex buffer keeps it unless the stream
	// itself is dirty.
	if (fullRefresh)
		dirty |= CodeSlotDirty(4);
	if (fullRefresh || (dirty & kCodeSlotDirtyMask)) {
		// Bits 1-15 are cleared and the others survive: 0x00010003 becomes 0x00010001, so slot 0
		// is still known to hold a string.
		kindsLow.fetch_and(~uint32_t(kCodeSlotDirtyMask), std::memory_order_acq_rel);
		// A true result means the bounds changed, so the owner's transform is marked dirty.
		if (ApplyCustomData(*component, time, dirty))
			OrOwnerFlags(owner, uint32_t(VEX::gofDirtyTransform));
		// Runs even when the bounds did not change, since the rule, depth test or flags may have.
		RebuildRenderOps();
	}
	return RenderObj::Update(time, flags);
}

bool CodeRenderObj::SkipInView(const TSceneDescr& view)
{
	// The top byte of the colour is its opacity, so 0x00FFFFFF is skipped whatever its other
	// channels hold.
	return !(view.flags & kSceneMain) || (m_color >> 24) == 0 || RenderCodeRenderables.m_value == 0;
}

int32_t CodeRenderObj::TargetQueue() const
{
	switch (m_passKind) {
	case crpDeferred: return TMainScene::kDeferredQueue;
	// Post-lighting objects are split by whether they write depth: key 0x200000003 goes to the
	// code queue, while 0x200000401, blended and only depth tested, goes to the ordinary one.
	case crpPostLighting:
		return m_programKey[0] & kCodeKeyDepthWrite ? TMainScene::kPostLightingCodeQueue
													: TMainScene::kPostLightingQueue;
	default: return -1;
	}
}

void CodeRenderObj::AddToRenderQueues(TSceneDescr& view, RenderItemBatch& batch)
{
	const int32_t queue = TargetQueue();
	if (queue < 0 || !(view.flags & kSceneMain))
		return;
	RenderItem item{};
	item.op = this;
	item.program = m_program;
	// Height sorting replaces the camera distance with the negated height, so an object at z = 5
	// gets depth -5 and one at z = 2 gets -2.
	item.depth = m_sortByHeight ? -m_transform.m_translation.z : m_cameraDistance;
	// The cast relies on the kSceneMain test above; without it a view of another type could be
	// read as a TMainScene.
	static_cast<TMainScene&>(view).queues[queue]->Enqueue(batch, item);
}

bool CodeRenderObj::GetLocalBounds(MOR::Pointf& centre, float& radius)
{
	centre = {m_boundingSphere[0], m_boundingSphere[1], m_boundingSphere[2]};
	radius = m_boundingSphere[3];
	return true;
}

RenderObj* CreateCodeRenderObj(VEX::GameObject* object)
{
	const VEX::CStaticClass* cls = object ? object->GetStaticClass() : nullptr;
	if (!cls)
		return nullptr;
	static const MOR::StrID text("Text"), mesh("Mesh");
	if (cls->IsKindOf({text}))
		return g_CreateTextRenderObj ? g_CreateTextRenderObj(object) : nullptr;
	if (cls->IsKindOf({mesh}))
		return new MeshCR(object);
	return nullptr;
}

} // namespace BT
