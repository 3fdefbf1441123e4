// The render operations of mesh render objects, their programs, skinned
// decals and the script function GetEntityShaders.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "BT/device/reRenderPass.h"
#include "BT/frame/btMeshRenderObj.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btRenderObjSupport.h"
#include "BT/frame/btScene.h"
#include "BT/resources/reMesh.h"
#include "BT/resources/reVertexLayout.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/reMaterial.h"
#include "BT/shaders/reShaderLib.h"
#include "MOR/core/appRegistry.h"
#include "VEX/entities/geEntity.h"
#include "VEX/entities/geEntityRender.h"
#include "VEX/entities/luaEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/script/luaCallback.h"
#include "VEX/script/luaState.h"
#include "lua.hpp"

namespace BT {

namespace {

// Counts operations in m_renderOps and in skinned-decal lists alike, since the RenderOp
// constructor and destructor keep it. Relaxed order is enough because no other data is published
// through it.
std::atomic<int32_t> s_liveMeshOps{0};

// Requested feature bits (placed at bit 52 of a program key) by the render
// flag each one follows.
constexpr struct {
	// The bit is unshifted here (0-9); ResolveMeshProgramIn moves it up by 52. Any one of the
	// listed render flags raises it, so 0x2 is requested by translucency as well as by a clip
	// plane.
	uint32_t feature;
	uint32_t renderFlags;
} kMeshFeatureSources[] = {
	{0x1, rofCastLightShadows},
	{0x2, rofTranslucent | rofClipPlane},
	{0x4, rofTerrainTypeDeposition},
	{0x8, rofMotionVectors},
	{0x10, rofNoDepthTest},
	{0x20, rofMovedSinceLastFrame},
	{0x40, rofDeposition},
	{0x80, rofObjectFlag29},
	{0x100, rofTerrainDistortion},
	{0x200, rofTerrainChunkDeposition},
};

// The names of the reported features, in the order in which a later match
// replaces an earlier one.
constexpr struct {
	// Example: with 0x204 missing, the scan ends on "Terrain Chunk Deposition" and only that name
	// is reported.
	uint32_t feature;
	const char* name;
} kMeshFeatureNames[] = {
	{0x4, "Terrain Type Deposition"},
	{0x200, "Terrain Chunk Deposition"},
	{0x10, "NoDepthTestable"},
	{0x100, "TerrainDistorted"},
};

// Bits 14-15 of the material's render flags: 0x4000 gives 1 and 0x8000 gives 2.
uint32_t MeshTerrainDistortionMode(uint32_t materialRenderFlags) { return materialRenderFlags >> 14 & 3; }

// Render states of the extra operations; fields not set keep the program's own.
RenderStateKey MeshDepthOnlyState()
{
	RenderStateKey state = NeutralRenderStateKey();
	state.depthWrite = 1;
	return state;
}
// The shadow maps (sun cascades, light atlas) are 16-bit depth targets.
RenderStateKey MeshShadowDepthState()
{
	RenderStateKey state = MeshDepthOnlyState();
	// The format is part of the pipeline state, so it has to match the target the shadow pass
	// binds.
	state.depthFormat = uint8_t(MOR::fmt_unorm16_c1);
	return state;
}
RenderStateKey MeshBackFaceState()
{
	// Used for the second operation of a two-sided material; the first keeps the program's own
	// culling.
	RenderStateKey state = NeutralRenderStateKey();
	state.cull = 2; // front faces culled
	return state;
}
RenderStateKey MeshContourInnerState()
{
	RenderStateKey state = NeutralRenderStateKey();
	state.depthWrite = 0;
	return state;
}
// Writes the contour id into the stencil; ids above 14 also keep the low bits.
RenderStateKey MeshContourOuterState(uint8_t id)
{
	RenderStateKey state = NeutralRenderStateKey();
	state.depthWrite = 0;
	state.stencilEnable = 1;
	// Example: id 5 puts 0x28 in the low byte with write mask 0x78, so only stencil bits 3-6 can
	// change. Id 15 puts 0x78 there and may write all eight bits.
	const uint32_t writeMask = id > 14 ? 0xFF : 0x78;
	state.frontStencil = (uint32_t(id) << 3) | 0xFFu << kStencilReadShift | writeMask << kStencilWriteShift;
	state.backStencil = state.frontStencil;
	return state;
}

void ReportMissingMaterialFeature(const Material& material, const char* feature, uint64_t requested,
								  uint64_t provided)
{
	char text[kMaterialFeatureWarningMax + 1];
	const std::string name = material.m_name.Text();
	const int n = std::snprintf(text, sizeof text, kMaterialFeatureWarning, name.c_str(), feature,
								static_cast<unsigned long long>(requested), static_cast<unsigned long long>(provided));
	// snprintf returns the length the full text would have had, or a negative value on error. A
	// 600-character message is therefore passed on as 511 characters, and an error as an empty
	// string, so the length stays inside the buffer.
	const size_t length = n < 0 ? 0 : std::min<size_t>(size_t(n), kMaterialFeatureWarningMax);
	VEX::LuaCallWriter(kGameTestsErrorGlobal).String("once", 4).String(text, length);
}

} // namespace

int32_t LiveMeshRenderOps() { return s_liveMeshOps.load(std::memory_order_relaxed); }

uint32_t RequestedMeshFeatures(uint32_t renderFlags)
{
	uint32_t requested = 0;
	for (const auto& source : kMeshFeatureSources)
		if (renderFlags & source.renderFlags)
			requested |= source.feature;
	return requested;
}

// Bits the material has no say in (0x2, 0x8, 0x10, 0x20, 0x40, 0x80) pass through unchanged.
// Example: 0x205 on a material that has only rfReceiveShadow and distortion mode 0 comes out as
// 0x1.
uint32_t MaterialAllowedFeatures(uint32_t requested, uint32_t materialRenderFlags)
{
	if (!(materialRenderFlags & rfReceiveShadow))
		requested &= ~0x1u;
	// Mode 0 forbids distortion and mode 1 forces it, so the result can hold a bit the object
	// never requested. Other modes leave the object's choice.
	switch (MeshTerrainDistortionMode(materialRenderFlags)) {
	case 0: requested &= ~0x100u; break;
	case 1: requested |= 0x100u; break;
	default: break;
	}
	if (!(materialRenderFlags & rfDeposition1))
		requested &= ~0x4u;
	if (!(materialRenderFlags & rfDeposition2))
		requested &= ~0x200u;
	return requested;
}

// The operation's owner and material must be set before the call; the part may be null, which
// leaves the vertex layout of the given state.
ProgramKey ResolveMeshProgramIn(ShaderCache* cache, BTRenderObj::RenderOp& op, const char* shader,
								uint64_t programKey, const RenderStateKey& state)
{
	// Read from the owner at the time of the call. BuildPartOps relies on this when it changes the
	// flags for a single operation.
	const uint32_t flags = op.owner->m_renderFlags;
	const Material& material = *op.material;
	const uint32_t requested = MaterialAllowedFeatures(RequestedMeshFeatures(flags), material.m_renderFlags);
	// The material's word carries the features it was made with in the same bits 52-61 where the
	// key later carries the requested ones.
	const uint32_t provided = uint32_t(programKey >> 52) & 0x3FF;
	// Example: requested 0x14 against provided 0x4 leaves 0x10, reported as "NoDepthTestable". The
	// operation is still resolved with the full request.
	if (const uint32_t missing = requested & ~provided & kReportedFeatures) {
		const char* feature = nullptr;
		for (const auto& named : kMeshFeatureNames)
			if (missing & named.feature)
				feature = named.name;
		// Bits 0x1 and 0x2 have no entry in the name table, so when only those are missing nothing
		// is reported.
		if (feature)
			ReportMissingMaterialFeature(material, feature, requested, provided);
	}

	ProgramKey key;
	key.name = MOR::StrID(shader);
	// The mask clears bits 52-61 first, so the request replaces the material's provided features
	// instead of being merged with them.
	key.flags[0] = (programKey & kMaterialKeyKept) | uint64_t(requested) << 52;
	// Has to follow the two assignments above: it edits the word in place according to the
	// effect's name, and the edited word is what the cache is asked for and what the drawing code
	// later reads from the handle.
	AdjustRenderStateForPass(key.flags[0], key.name);
	key.defines = GetDefaultProgramStates().data();

	RenderStateKey drawState = state;
	// The layout comes from the part so that the pipeline's vertex input agrees with the strides
	// GetGeometry reports.
	if (op.part)
		drawState.vertexLayout = op.part->m_layout;
	// Replaces only the low two bits and keeps the rest: 6 becomes 5. Mirroring reverses the
	// winding of the triangles on screen.
	if (flags & rofMirrored)
		drawState.windingConservative = uint8_t((drawState.windingConservative & ~3u) | 1u);
	// Without a cache the program stays null, and BeginDraw and both constant writers do nothing
	// for a null handle. The key is still returned.
	op.program = cache ? cache->GetProgram(key, drawState) : nullptr;
	return key;
}

void ResolveMeshProgram(BTRenderObj::RenderOp& op, const char* shader, uint64_t programKey,
						const RenderStateKey& state)
{
	// The acquire load makes the engine's contents visible to this thread once its pointer is
	// seen.
	const RenderEngine* engine = g_RenderEngine.load(std::memory_order_acquire);
	ResolveMeshProgramIn(engine ? engine->m_shaderCache.get() : nullptr, op, shader, programKey, state);
}

BTRenderObj::RenderOp::RenderOp() { s_liveMeshOps.fetch_add(1, std::memory_order_relaxed); }
BTRenderObj::RenderOp::~RenderOp() { s_liveMeshOps.fetch_sub(1, std::memory_order_relaxed); }

// --- Building ------------------------------------------------------------------------------

BTRenderObj::RenderOp* BTRenderObj::AddRenderOp(uint8_t kind, const char* shader, uint64_t programKey,
												const RenderStateKey& state)
{
	// Part, material and level come from m_cursor, so this may only be called while
	// RebuildRenderOps has it set. The returned pointer survives growth of the vector, because the
	// vector holds unique pointers, but not the next rebuild.
	auto op = std::make_unique<RenderOp>();
	op->owner = this;
	op->kind = kind;
	op->material = m_cursor.material;
	op->part = m_cursor.part;
	op->lod = m_cursor.lod;
	// Example: serial 5 and part id 3 give 0xA0003, so operations sorted by this key group by
	// material first. Serials wrap at 15 bits and part ids at 17.
	op->sortKey = uint32_t(m_cursor.material->m_serial & 0x7FFF) << 17 | uint32_t(m_cursor.part->m_id & 0x1FFFF);
	// Must come after owner, material and part are filled in, as the resolution reads all three.
	ResolveMeshProgram(*op, shader, programKey, state);
	m_renderOps.push_back(std::move(op));
	return m_renderOps.back().get();
}

int BTRenderObj::RebuildRenderOps()
{
	if (!m_stateData)
		return 1;
	// Without state data the old operations stay; with it they are all destroyed here, so a
	// pointer kept from AddRenderOp must not be used afterwards.
	m_renderOps.clear();
	// BuildSkinnedDecals only appends, so without this each rebuild would draw the decals once
	// more. The container itself is kept for reuse.
	if (m_skinnedDecals)
		m_skinnedDecals->ops.clear();
	for (size_t l = 0; l < m_stateData->m_lods.size(); ++l) {
		BTMesh* mesh = m_stateData->m_lods[l].m_mesh.Get();
		// A level whose mesh is absent, or a part whose material is, gets no operations until a
		// later rebuild finds them.
		if (!mesh)
			continue;
		for (int32_t i = 0; i < mesh->m_numSubMeshes; ++i) {
			SubMeshDev& part = mesh->m_subMeshes[i];
			Material* material = PartMaterial(*mesh, part);
			if (!material)
				continue;
			m_cursor = {uint8_t(l), &part, material};
			BuildPartOps(m_cursor);
		}
	}
	// Drops the part and material pointers, which are valid for the walk only.
	m_cursor = {};
	return 1;
}

// Adds a part's operations in a fixed order: depth pre-pass, main draw, back faces, shadow, inner
// contour, outer contour, marking. A part may end up with none of them.
void BTRenderObj::BuildPartOps(const BuildCursor& at)
{
	const Material& material = *at.material;
	const uint64_t word = material.m_shaderFlags[0];
	const uint64_t key = word;
	const uint32_t flags = m_renderFlags;
	// This initial value survives only in the skinned-decal case below; the other cases choose
	// their own effect.
	const char* shader = flags & rofWhiteColored ? kEffectDeferredMesh : nullptr;
	uint8_t kind = mpkNone;
	switch (material.m_specialType) {
	case stWater1:
	case stWater2:
		if (flags & rofUnderConstruction)
			shader = kEffectConstruction, kind = mpkTranslucent;
		else
			shader = kEffectWater, kind = mpkForward;
		break;
	case stDecal:
		shader = kEffectDecal;
		kind = word & kMatAfterLighting ? mpkPostLighting : mpkDecal;
		break;
	case stSkinnedDecal:
		BuildSkinnedDecals(at);
		// The receiver's own surface is drawn only when white coloured. Its shadow operation
		// further down does not depend on this kind.
		kind = flags & rofWhiteColored ? mpkDeferred : mpkNone;
		break;
	default:
		// The order of the tests is the priority: an after-lighting or forward material keeps its
		// effect even while the object is under construction.
		if (word & kMatAfterLighting)
			shader = kEffectForward, kind = mpkPostLighting;
		else if ((word & kMatForward) || material.m_blendType == btSkyObject)
			shader = kEffectForward, kind = mpkForward;
		else if (flags & rofUnderConstruction)
			shader = kEffectConstruction, kind = mpkTranslucent;
		else if (material.m_blendType == btNone)
			shader = kEffectDeferredMesh, kind = mpkDeferred;
		else
			shader = kEffectForward, kind = mpkTranslucent;
		break;
	}

	// Programs resolved for other passes see the render flags those passes
	// draw with.
	const auto addWithout = [&](uint32_t cleared, uint8_t opKind, const char* opShader, const RenderStateKey& state) {
		// The program is resolved from the owner's m_renderFlags, so they are reduced just for
		// this call and restored at once. Left reduced, they would change the operations that
		// follow and the object itself.
		m_renderFlags = flags & ~cleared;
		AddRenderOp(opKind, opShader, key, state);
		m_renderFlags = flags;
	};

	if (kind != mpkNone && shader) {
		// The depth pre-pass draws a copy of the deferred operation first.
		if ((flags & rofDepthPrepass) && kind == mpkDeferred)
			addWithout(rofTranslucent | rofClipPlane, mpkDepthPrepass, kEffectDepthOnly, MeshDepthOnlyState());
		AddRenderOp(kind, shader, key, NeutralRenderStateKey());
		// Additive materials get a single draw even when the two-sided bit is set.
		if ((kind == mpkForward || kind == mpkTranslucent) && (word & kMatTwoSidedSecondPass) &&
			material.m_blendType != btAdditive)
			AddRenderOp(kind, shader, key, MeshBackFaceState());
	}
	// Object and material must both allow shadows. For a solid shadow the translucent flag is
	// dropped, but feature 0x2 is still requested when the object has a clip plane, because either
	// flag raises it.
	if ((flags & rofCastShadows) && (material.m_renderFlags & rfCastShadow))
		addWithout(flags & rofSolidShadow ? rofTranslucent : 0, mpkShadow, kEffectDepthOnly, MeshShadowDepthState());
	// Decal parts take no part in contours or marking.
	if (material.m_specialType != stDecal && material.m_specialType != stSkinnedDecal) {
		if (flags & rofContourInner)
			AddRenderOp(mpkContourInner, kEffectDepthOnly, key, MeshContourInnerState());
		// The id is written into the pipeline state here, so a changed id needs a rebuild to reach
		// that state.
		if (m_contourOuterId)
			AddRenderOp(mpkContourOuter, kEffectDepthOnly, key, MeshContourOuterState(m_contourOuterId));
		if (flags & rofObjectMarking)
			AddRenderOp(mpkMarking, kEffectMarking, key, NeutralRenderStateKey());
	}
}

namespace {

struct MeshSphere {
	MOR::Pointf centre;
	float radius;
};

// The scale is the length of the matrix's first column, which is right for uniform scaling.
// Example: a first column of (0, 2, 0) turns radius 3 into 6.
MeshSphere TransformMeshSphere(const MOR::Matrix3x4& m, const float (&c)[3], float radius)
{
	MOR::Pointf out;
	// Relies on x, y and z lying next to each other in the point.
	float* o = &out.x;
	for (int row = 0; row < 3; ++row)
		o[row] = m.m[row][0] * c[0] + m.m[row][1] * c[1] + m.m[row][2] * c[2] + m.m[row][3];
	const float scale = std::sqrt(m.m[0][0] * m.m[0][0] + m.m[1][0] * m.m[1][0] + m.m[2][0] * m.m[2][0]);
	return {out, radius * scale};
}

bool MeshSpheresMeet(const MeshSphere& a, const MeshSphere& b)
{
	// A negative radius stands for missing bounds and meets nothing.
	if (a.radius < 0 || b.radius < 0)
		return false;
	const float r = a.radius + b.radius;
	// Comparing squares avoids a root; spheres that just touch count as meeting.
	return MOR::Len2(a.centre - b.centre) <= r * r;
}

template <class Fn>
void ForEachInAttachTree(VEX::GameObject* object, Fn& fn)
{
	// Parents are visited before their children, and the same callable is passed down by
	// reference.
	fn(object);
	object->ForEachChild([&](VEX::GameObject* child) { ForEachInAttachTree(child, fn); });
}

} // namespace

// Goes through the whole attachment tree and adds one operation for each suitable part that meets
// the receiver's sphere. These go into m_skinnedDecals, not m_renderOps. Each operation takes its
// geometry from the other object and its material from the receiver.
void BTRenderObj::BuildSkinnedDecals(const BuildCursor& at)
{
	VEX::GameObject* owner = GetOwner();
	if (!owner)
		return;
	// Created on first need and shared by all receiver parts of this object, whose operations
	// collect in one list.
	if (!m_skinnedDecals)
		m_skinnedDecals = std::make_unique<ROSkinnedDecalData>();
	m_skinnedDecals->receiverTransform = WorldMatrix();
	const MeshSphere receiver =
		TransformMeshSphere(m_skinnedDecals->receiverTransform, at.part->m_sphereCentre, at.part->m_sphereRadius);
	const Material& receiverMaterial = *at.material;
	// Starting from the topmost parent reaches ancestors and siblings too, not just the owner's
	// children.
	VEX::GameObject* root = owner;
	while (VEX::GameObject* parent = root->GetParent())
		root = parent;

	auto visit = [&](VEX::GameObject* object) {
		RenderObj* found = VEX::FindRenderObj(object);
		// The kind test is what makes the cast below valid, so it has to come first. The receiver
		// itself is skipped.
		if (!found || found->GetKind() > 1 || found == this)
			return;
		BTRenderObj* decal = static_cast<BTRenderObj*>(found);
		if (!decal->m_stateData)
			return;
		const MOR::Matrix3x4 transform = decal->WorldMatrix();
		// All levels of the other object get operations; their lod field holds that object's
		// level, not the receiver's.
		for (size_t j = 0; j < decal->m_stateData->m_lods.size(); ++j) {
			BTMesh* mesh = decal->m_stateData->m_lods[j].m_mesh.Get();
			if (!mesh || !MeshSpheresMeet(TransformMeshSphere(transform, mesh->m_sphereCentre, mesh->m_sphereRadius),
											receiver))
				continue;
			for (int32_t i = 0; i < mesh->m_numSubMeshes; ++i) {
				SubMeshDev& part = mesh->m_subMeshes[i];
				const Material* material = PartMaterial(*mesh, part);
				// Only plain opaque parts qualify, and their decal group may not exceed the
				// receiver's: a receiver of group 2 accepts groups 0 to 2 and refuses 3.
				if (!material || material->m_specialType != stNone || (material->m_shaderFlags[0] & kMatForward) ||
					material->m_blendType != btNone || material->m_decalGroup > receiverMaterial.m_decalGroup)
					continue;
				if (!MeshSpheresMeet(TransformMeshSphere(transform, part.m_sphereCentre, part.m_sphereRadius), receiver))
					continue;
				auto op = std::make_unique<RenderOp>();
				op->owner = this;
				op->kind = mpkDecal;
				op->material = at.material;
				op->part = &part;
				op->lod = uint8_t(j);
				// A plain pointer that does not keep the other object alive. The transform stored
				// below is the one WriteInstanceData uses for this operation.
				op->decalObject = decal;
				op->receiverPart = at.part;
				op->decalTransform = transform;
				op->sortKey = uint32_t(receiverMaterial.m_serial & 0x7FFF) << 17 | uint32_t(part.m_id & 0x1FFFF);
				// The receiver's key with the decal part's variant (bone count,
				// shadow bias, tangents).
				constexpr uint64_t kVariant = uint64_t(0x7F) << 45;
				// Bits 45-51 must describe the vertices really drawn, which are the other part's.
				// Example: a receiver with 0 bones and a part with 4 needs the 4-bone program.
				const uint64_t key = (receiverMaterial.m_shaderFlags[0] & ~kVariant) | (material->m_shaderFlags[0] & kVariant);
				ResolveMeshProgram(*op, kEffectSkinnedDecal, key, NeutralRenderStateKey());
				m_skinnedDecals->ops.push_back(std::move(op));
			}
		}
	};
	ForEachInAttachTree(root, visit);
}

// --- Drawing -------------------------------------------------------------------------------

int32_t BTRenderObj::RenderOp::TextureCount(uint64_t word)
{
	constexpr struct {
		uint64_t bits;
		int32_t count;
	} kCounts[] = {{0x440, 7}, {0x210, 6}, {0x120, 5}, {0x88, 4}, {0x2, 3}, {0x4, 2}, {0x1, 1}};
	// The first match wins and the counts fall from row to row, so the largest need decides.
	// Example: word 0x12 matches 0x210 and gives 6, although 0x2 alone would give 3.
	for (const auto& entry : kCounts)
		if (word & entry.bits)
			return entry.count;
	return 0;
}

uint8_t BTRenderObj::RenderOp::StencilReference(const ProgramHandle& handle) const
{
	// Group 4 is used only with a program that has the stencil variant; a group 2 material with
	// the variant is raised to 4, and a group 4 one without it in the program falls back to 2.
	uint32_t mode = material ? uint32_t(material->m_decalGroup) : 0;
	const bool programVariant = handle.key.flags[0] & kMatStencilVariant;
	if (mode == 2 && material && (material->m_shaderFlags[0] & kMatStencilVariant) && programVariant)
		mode = 4;
	else if (mode == 4 && !programVariant)
		mode = 2;
	const uint32_t c = handle.stateWord & 0x800 ? 1 : 0;
	// Bit 0 is taken from the state word, bits 1-3 hold the mode and bits 4-7 the contour id.
	// Example: mode 2, id 3 and a set state bit give (2 | 24) * 2 | 1 = 53.
	return uint8_t(((mode | uint32_t(owner ? owner->m_contourOuterId : 0) << 3) * 2) | c);
}

void BTRenderObj::RenderOp::BeginDraw(ProgramHandle* handle, TGraphicsPass* pass)
{
	if (!handle || !pass || !material)
		return;
	const uint64_t word = handle->key.flags[0];
	// The count follows the program's word rather than the material's, so a pass whose program
	// needs no textures binds no table.
	if (const int32_t count = TextureCount(word)) {
		TTextureViewDesc views[mapCount];
		if (owner && (owner->m_renderFlags & rofWhiteColored))
			material->GetTextureResourcesWhiteBase(views);
		else
			material->GetTextureResources(views);
		pass->SetTable(2, 2, pass->AddShaderResourceViews(views, uint32_t(count)));
	}
	const uint8_t reference = StencilReference(*handle);
	pass->SetStencilRef(reference, reference);
	if (word & kMatBlendMaterials) {
		TTextureViewDesc views[2 * mapCount];
		for (int i = 0; i < 2; ++i) {
			TTextureViewDesc set[mapCount];
			if (const Material* blend = material->m_blendMaterials[size_t(i)].m_material.Get())
				blend->GetTextureResources(set);
			// The second set starts at mapCount even when the first material is absent, so the
			// shader finds each set at a fixed place.
			std::copy(std::begin(set), std::end(set), views + i * mapCount);
		}
		pass->SetTable(2, 7, pass->AddShaderResourceViews(views, 2 * mapCount));
	}
}

void BTRenderObj::RenderOp::EndDraw(ProgramHandle* handle, TGraphicsPass* pass, TRenderQueue* queue)
{
	// Uses the same key bit as BeginDraw: only draws that replaced the table in slot 7 have the
	// pass set up again.
	if (handle && (handle->key.flags[0] & kMatBlendMaterials) && queue && queue->setupPass)
		queue->setupPass(pass, queue->scene, 128);
}

void BTRenderObj::RenderOp::GetGeometry(DrawGeometry& geometry)
{
	if (!part)
		return;
	uint32_t offset = 0;
	int32_t stream = 0;
	// The streams lie one after another in a single vertex buffer, and each block's size uses the
	// stride rounded up to 4 bytes. Example: 100 vertices with strides 12 and 6 put the second
	// stream at 1200 and a third at 2000. The stride handed out stays unrounded.
	if (const VertexLayout* layout = part->m_layout)
		for (; stream < int32_t(layout->m_strides.size()) && stream < DrawGeometry::kMaxStreams; ++stream) {
			const uint32_t stride = uint32_t(layout->m_strides[size_t(stream)]);
			geometry.vertexBuffers[stream] = part->m_vertexBuffer;
			geometry.vertexStrides[stream] = stride;
			geometry.vertexOffsets[stream] = offset;
			offset += (stride + 3) / 4 * 4 * uint32_t(part->m_numVertices);
		}
	// A null buffer ends the list when fewer than the maximum are used; a part without a layout
	// ends it at once.
	if (stream < DrawGeometry::kMaxStreams)
		geometry.vertexBuffers[stream] = nullptr;
	geometry.vertexCount = uint32_t(part->m_numVertices);
	geometry.indexBuffer = part->m_indexBuffer;
	geometry.startIndex = 0;
	geometry.baseVertex = 0;
	geometry.indexCount = uint32_t(part->m_numIndices);
}

uint16_t BTRenderObj::RenderOp::GetInstanceCount() const
{
	// 0 means an ordinary draw, which an instancing block with an empty list also gives.
	if (!owner || !owner->m_instancing)
		return 0;
	// Clamped before narrowing: 70000 copies become 65535, where a bare cast would leave 4464.
	return uint16_t(std::min<size_t>(owner->m_instancing->instances.size(), UINT16_MAX));
}

namespace {

// Appends the per-draw and per-instance constants as 4-byte words.
struct MeshConstantWriter {
	uint8_t* at;
	uint32_t bytes = 0;
	void Word(uint32_t value)
	{
		// Copying bytes puts no alignment demand on the destination, which must have room for the
		// whole record.
		std::memcpy(at + bytes, &value, 4);
		bytes += 4;
	}
	void Float(float value) { Word(std::bit_cast<uint32_t>(value)); }
	void Row(const float (&row)[4])
	{
		for (const float value : row)
			Float(value);
	}
	void Rows(const MOR::Matrix3x4& m)
	{
		for (const auto& row : m.m)
			Row(row);
	}
	// Rows whose values this object does not keep: they hold their place
	// in the record.
	void ZeroRow() { Row({0, 0, 0, 0}); }
};

// A x B of two 3 x 4 affine matrices (B applied first).
MOR::Matrix3x4 MeshAffineProduct(const MOR::Matrix3x4& a, const MOR::Matrix3x4& b)
{
	MOR::Matrix3x4 out{};
	for (int row = 0; row < 3; ++row)
		for (int col = 0; col < 4; ++col) {
			// The fourth column gets a's translation because the missing bottom row counts as 0,
			// 0, 0, 1. Example: translations of 5 and 2 along x, without rotation, combine to 7.
			float value = col == 3 ? a.m[row][3] : 0.0f;
			for (int k = 0; k < 3; ++k)
				value += a.m[row][k] * b.m[k][col];
			out.m[row][col] = value;
		}
	return out;
}

// The bones-per-vertex field of a program key (NUM_BONES).
constexpr uint64_t kMeshBoneBits = uint64_t(7) << 45;

// A requested feature of a program key (bit 52 + n).
bool MeshVariantBit(uint64_t key, int n) { return key >> (52 + n) & 1; }

} // namespace

uint32_t BTRenderObj::RenderOp::WriteObjectParams(ProgramHandle* handle, const TSceneDescr* scene, uint8_t* destination)
{
	(void)scene;
	if (!handle || !destination || !part || !material)
		return 0;
	MeshConstantWriter out{destination};
	// The handle's key has been adjusted for the pass, so it can differ from the material's word.
	// The record must follow the program that reads it.
	const uint64_t key = handle->key.flags[0];
	// The part's record: the quantisation frame its positions decode with.
	if (const BTMesh* mesh = part->m_mesh)
		out.Row({mesh->m_quantCentre[0], mesh->m_quantCentre[1], mesh->m_quantCentre[2], mesh->m_quantStep});
	else
		out.ZeroRow();
	const auto writeLikeWater = [&] {
		const RenderEngine* engine = g_RenderEngine.load(std::memory_order_acquire);
		// Without an engine or a known size the divisor is 1, which avoids dividing by zero.
		const float width = engine && engine->m_renderWidth > 0 ? float(engine->m_renderWidth) : 1.0f;
		const float height = engine && engine->m_renderHeight > 0 ? float(engine->m_renderHeight) : 1.0f;
		out.Float(1.0f / width);
		out.Float(1.0f / height);
	};
	switch (material->m_specialType) {
	case stNone:
		if ((key >> 39 & 0xF) == 6 || (key & (uint64_t(1) << 24)))
			writeLikeWater();
		break;
	case stWater1:
	case stWater2: writeLikeWater(); break;
	case stDecal:
	case stSkinnedDecal: {
		// In a skinned decal the operation's part belongs to another object, so the decal's own
		// extents come from the receiver's part. An ordinary decal has no receiver part and uses
		// its own.
		const SubMeshDev* source = receiverPart ? receiverPart : part;
		out.Row({source->m_extra[0], source->m_extra[1], source->m_extra[2], 0.0f});
		out.Row({material->m_uvOffset[0], material->m_uvOffset[1], material->m_uvSize[0], material->m_uvSize[1]});
		break;
	}
	default: break;
	}
	return out.bytes;
}

// Appends fields in a fixed order, many of them only when the key has their bit. Each omitted or
// added field moves everything after it, so the conditions must agree with the layout the program
// reads. Returns the bytes written, 0 when something needed is null.
uint32_t BTRenderObj::RenderOp::WriteInstanceData(ProgramHandle* handle, const TSceneDescr* scene, uint8_t* destination,
												  uint16_t instanceIndex)
{
	if (!handle || !destination || !owner || !material)
		return 0;
	const BTRenderObj& object = *owner;
	const uint64_t key = handle->key.flags[0];
	MeshConstantWriter out{destination};

	// Skinned decals draw the decal object's part where it stands.
	MOR::Matrix3x4 world = decalObject ? decalTransform : object.WorldMatrix();
	uint32_t color = object.m_color;
	// An index past the list falls back to the object's own placement and colour.
	if (object.m_instancing && instanceIndex < object.m_instancing->instances.size()) {
		const InstancingBlock::Instance& instance = object.m_instancing->instances[instanceIndex];
		// The copy's transform is in object space, so it is applied first and the object's world
		// matrix after it.
		world = MeshAffineProduct(world, instance.transform);
		color = instance.color;
	}
	out.Rows(world);
	// The number is the position of a bit in the requested features: 5 is rofMovedSinceLastFrame,
	// 3 motion vectors, 6 deposition, and 1 translucency or clip plane.
	if (MeshVariantBit(key, 5))
		out.Rows(object.m_prevToCurrent);
	const bool decal = material->m_specialType == stDecal || material->m_specialType == stSkinnedDecal;
	// This is the object's unchanged colour; the copy's colour, with its alpha possibly forced,
	// follows further down.
	out.Word(object.m_color);
	out.Word(object.m_colorExtra);
	out.Word(object.m_colorNeutral);
	out.Word(decal && (material->m_renderFlags & rfDoubleSidedDecal) ? 1u : 0u);
	if (key & 0x06040010)
		out.ZeroRow(); // state tint
	if (key & (uint64_t(1) << 13))
		out.ZeroRow(); // material colour parameters
	if (key & (uint64_t(1) << 18))
		out.ZeroRow(); // converted colour parameters
	if (MeshVariantBit(key, 1))
		out.Row(object.m_clipPlane);
	if (key & 0x06000000) {
		out.Word(uint32_t(object.m_frameAnimStart));
		for (const uint32_t value : object.m_frameAnimParams)
			out.Word(value);
	}
	if (MeshVariantBit(key, 6) && (key & (uint64_t(1) << 44)))
		out.ZeroRow(); // deformation point

	const bool shadowScene = scene && (scene->flags & (kSceneLightShadow | kSceneDepthOnly));
	const bool depthOnly = handle->key.name == MOR::StrID(kEffectDepthOnly);
	// Solid shadows and depth-only contours ignore opacity, so the alpha byte is forced to 255:
	// 0x40112233 becomes 0xFF112233.
	if ((shadowScene && (object.m_renderFlags & rofSolidShadow)) ||
		((kind == mpkContourInner || kind == mpkContourOuter) && depthOnly))
		color |= 0xFF000000u;
	out.Word(color);
	out.Float(object.m_percentParam);
	// Bits 16-20: the precise-selection index the main scene's gathering gave
	// the object this frame (kept in m_invScale while that follows no scale).
	uint32_t selectionIndex = 0;
	// Only 1 to 31 fit the five bits; anything else is written as 0, meaning no index.
	if (scene && (scene->flags & kScenePreciseSelection) && !(object.m_renderFlags & rofKeepInvScale) &&
		object.m_invScale >= 1 && object.m_invScale < 32)
		selectionIndex = uint32_t(object.m_invScale);
	// Example: contour id 2, priority 5 and selection index 7 pack to 0x70502.
	out.Word(uint32_t(object.m_contourOuterId) | uint32_t(object.m_sortPriority & 7) << 8 | selectionIndex << 16);
	uint32_t flags = 0;
	if (object.m_renderFlags & rofMirrored)
		flags |= 1;
	if (material->m_renderFlags & rfNoTwoSidedNormals)
		flags |= 2;
	if (material->m_renderFlags & rfTerrainDistortedBlendNormals)
		flags |= 4;
	out.Word(flags);

	if (key & (uint64_t(0x204) << 52))
		out.ZeroRow(); // deposition parameters
	if (MeshVariantBit(key, 6))
		out.ZeroRow(); // deformation extents
	// The previous palette is added only for programs with motion vectors. An object without bones
	// writes its offset of -65536 as 0xFFFF0000.
	if (key & kMeshBoneBits) {
		out.Word(uint32_t(object.m_bonePalettes[0]));
		if (MeshVariantBit(key, 3))
			out.Word(uint32_t(object.m_bonePalettes[1]));
	}
	// One step of the 16-bit shadow depth over the scene's depth range.
	float bias = 0;
	// Example: a depth range of 0 to 128 gives 128 / 65536, about 0.00195. Other draws write 0, so
	// the field is present in each record.
	if (shadowScene && depthOnly)
		bias = (scene->camera.m_far - scene->camera.m_near) / 65536.0f;
	out.Float(bias);
	if (key & kMatBlendMaterials) {
		out.Float(material->m_blendMaterials[0].m_weight);
		out.Float(material->m_blendMaterials[1].m_weight);
	}
	if (handle->key.name == MOR::StrID(kEffectMarking))
		out.Word(object.m_markingParams);
	// Maps the opacity to 0-1: 51 becomes 0.2.
	if (key & (uint64_t(1) << 17))
		out.Float(float(material->m_opacity) / 255.0f);
	if (key & (uint64_t(1) << 14))
		out.Float(material->m_depthSoftness);
	if (handle->key.name == MOR::StrID(kEffectConstruction))
		out.Float(0.0f); // construction value: not kept by this object
	return out.bytes;
}

bool BTRenderObj::RenderOp::CanBatchWith(const IRenderOp* other) const
{
	const auto* that = dynamic_cast<const RenderOp*>(other);
	if (!that || that->part != part || that->material != material || !owner || !that->owner)
		return false;
	// An instanced operation already draws its whole list in one call, so it is not joined with
	// others.
	if (GetInstanceCount() || that->GetInstanceCount())
		return false;
	// BeginDraw picks a different texture set for white-coloured objects, and one batch can bind
	// only one.
	if ((owner->m_renderFlags ^ that->owner->m_renderFlags) & rofWhiteColored)
		return false;
	// Outer contours carry their id in the stencil state, so objects with different ids need
	// separate draws.
	return kind != mpkContourOuter || owner->m_contourOuterId == that->owner->m_contourOuterId;
}

// --- GetEntityShaders ----------------------------------------------------------------------

namespace {

using MeshProgramSet = std::set<std::pair<uint32_t, uint64_t>>;

// Adds the programs of every feature combination the material allows.
void AddMeshFeaturePrograms(MeshProgramSet& out, const char* shader, uint64_t materialKey, const Material& material)
{
	const MOR::StrID name(shader);
	// Calls for the construction effect add nothing to the list.
	if (name == MOR::StrID(kEffectConstruction))
		return;
	const uint32_t features = material.m_renderFlags;
	// These four depend on the object alone, so both values are possible with any material. The
	// tests below add the bits the material permits, in line with MaterialAllowedFeatures.
	uint32_t free = 0x2 | 0x8 | 0x20 | 0x40;
	if (features & rfReceiveShadow)
		free |= 0x1;
	if (features & rfDeposition1)
		free |= 0x4;
	if (features & rfDeposition2)
		free |= 0x200;
	if (material.m_shaderFlags[0] & kMatStencilVariant)
		free |= 0x80;
	if (features & rfNoDepthTest)
		free |= 0x10;
	uint32_t fixed = 0;
	const uint32_t distortion = MeshTerrainDistortionMode(features);
	if (distortion == 2)
		free |= 0x100;
	else if (distortion == 1)
		fixed |= 0x100;
	// Every subset of the free bits.
	for (uint32_t subset = free;; subset = (subset - 1) & free) {
		// The loop counts down through the subsets: free bits 0x5 give 5, 4, 1, 0. Forced bits are
		// added to each one, and n free bits make 2 to the power n keys.
		uint64_t key = (materialKey & kMaterialKeyKept) | uint64_t(subset | fixed) << 52;
		AdjustRenderStateForPass(key, name);
		// The pass adjustment can turn several subsets into the same key; the set keeps one.
		out.insert({name.m_id, key});
		// The empty subset has to be handled before leaving; stepping on from 0 would start again
		// at the full set.
		if (subset == 0)
			break;
	}
}

void CollectMaterialPrograms(MeshProgramSet& out, const Material& material)
{
	const uint64_t key = material.m_shaderFlags[0];
	switch (material.m_specialType) {
	case stWater1:
	case stWater2:
		AddMeshFeaturePrograms(out, kEffectWater, key, material);
		AddMeshFeaturePrograms(out, kEffectConstruction, key, material);
		return;
	case stDecal: AddMeshFeaturePrograms(out, kEffectDecal, key, material); return;
	case stSkinnedDecal: {
		constexpr uint64_t kBaseVariants[] = {0, 1, 2, 3, 4, 64, 65, 66, 67, 68};
		// Keeps the middle three bits of the 7-bit variant from the material. The bone count and
		// the top bit are enumerated instead, because BuildSkinnedDecals takes them from whichever
		// part the decal is drawn over.
		const uint64_t materialVariant = key >> 45 & 0x7F & ~uint64_t(0x47);
		for (const uint64_t variant : kBaseVariants) {
			const uint64_t variantKey = (key & ~(uint64_t(0x7F) << 45)) | ((variant & 0x47) | materialVariant) << 45;
			AddMeshFeaturePrograms(out, kEffectSkinnedDecal, variantKey, material);
		}
		return;
	}
	default: break;
	}
	// Follows the choice BuildPartOps makes between the deferred and the forward effect, as far as
	// the material alone decides it.
	const bool forward = material.m_blendType != btNone || (key & (kMatAfterLighting | kMatForward));
	AddMeshFeaturePrograms(out, forward ? kEffectForward : kEffectDeferredMesh, key, material);
	AddMeshFeaturePrograms(out, kEffectConstruction, key, material);
	AddMeshFeaturePrograms(out, kEffectMarking, key, material);
	AddMeshFeaturePrograms(out, kEffectDepthOnly, key, material);
	if (material.m_blendType == btGlass) {
		AddMeshFeaturePrograms(out, kEffectForward, key, material);
		AddMeshFeaturePrograms(out, kEffectDepthOnly, key, material);
	}
}

// Covers the states the entity has, with all their levels. A state without data, a level without a
// mesh or a part without a material adds nothing.
void CollectEntityPrograms(MeshProgramSet& out, const VEX::Entity& entity)
{
	const int32_t stateCount = int32_t(VEX::GetEntityTables().m_stateNames.size());
	for (int32_t state = 0; state < stateCount; ++state) {
		if (!entity.HasStateIdx(state))
			continue;
		const StateRenderData* data = BuildStateRenderData(entity, state, false, true);
		if (!data)
			continue;
		for (const StateRenderData::LOD& lod : data->m_lods) {
			const BTMesh* mesh = lod.m_mesh.Get();
			if (!mesh)
				continue;
			for (int32_t i = 0; i < mesh->m_numSubMeshes; ++i)
				if (const Material* material = PartMaterial(*mesh, mesh->m_subMeshes[i]))
					CollectMaterialPrograms(out, *material);
		}
	}
}

} // namespace

// Returns an array of program descriptions. No argument or nil covers all entities; an unknown
// name, or a value that is neither string nor number, gives an empty table.
int l_GetEntityShaders(lua_State* L)
{
	MeshProgramSet programs;
	if (lua_gettop(L) >= 1 && lua_type(L, 1) != LUA_TNIL) {
		size_t length = 0;
		const char* text = lua_isstring(L, 1) ? lua_tolstring(L, 1, &length) : nullptr;
		if (text)
			if (const VEX::Entity* entity = VEX::FindEntity(MOR::StrID(std::string(text, length).c_str())))
				CollectEntityPrograms(programs, *entity);
	} else {
		VEX::EntityTables& tables = VEX::GetEntityTables();
		for (const MOR::StrID name : tables.m_entityNames)
			if (VEX::Entity** entity = tables.m_entities.Find(name); entity && *entity)
				CollectEntityPrograms(programs, **entity);
	}
	// Keys that select the same defines name one program.
	std::set<std::string> descriptions;
	for (const auto& [name, flags] : programs) {
		ProgramKey key;
		key.name = MOR::StrID(name);
		key.flags[0] = flags;
		key.defines = GetDefaultProgramStates().data();
		// The set also sorts the descriptions, so the script gets them in a stable order.
		descriptions.insert(GetShaderDescription(key));
	}
	lua_createtable(L, int(descriptions.size()), 0);
	lua_Integer index = 0;
	for (const std::string& description : descriptions) {
		lua_pushlstring(L, description.data(), description.size());
		// The table lies just below the pushed string, hence -2; the call pops the string.
		// Incrementing first makes the array start at 1, as Lua expects.
		lua_rawseti(L, -2, ++index);
	}
	return 1;
}

namespace {

void RegisterMeshRenderFunctions(lua_State* L)
{
	lua_pushcfunction(L, l_GetEntityShaders);
	lua_setglobal(L, "GetEntityShaders");
}

VEX::LuaModuleRegistration s_btMeshRenderObjRegistration("btMeshRenderObj", RegisterMeshRenderFunctions);

} // namespace

} // namespace BT
