/*
 * Owns the vertex and index buffers that particle systems draw from, and the queue of definitions
 * waiting to be deleted. The frame code reaches it through hooks installed at program start:
 * UpdateParticleBuffers remakes buffers when a config value moves, BeginParticleFrame points the
 * uploaders at them, and EndParticleFrame sends out what was written. The buffer state sits behind
 * one mutex, and the getters hand out counted references taken under it. The last part builds
 * shader texts from option bits and does not touch the buffers.
 */
#include "BT/particles/btParticleDrawing.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/particles/btParRenderOp.h"
#include "BT/particles/btParRenderer.h"
#include "BT/particles/btParticleVGrid.h"
#include "BT/particles/btParticleVertices.h"
#include "BT/particles/btParticles.h"
#include "BT/shaders/btProgramKey.h"
#include "VEX/script/luaState.h"

namespace BT {

namespace {

// The shared buffers and the capacities they were made for. Replaced only
// by the frame step, while no build runs; read by builds and draws.
struct ParticleBuffers {
	std::mutex lock;
	MOR::RCPtr<GFXResource> billboards, decals, indices;
	int32_t billboardCapacity = 0, decalCapacity = 0, indexCapacity = 0;
};

ParticleBuffers& Buffers()
{
	static ParticleBuffers buffers;
	return buffers;
}

// Retired definitions: the pending list is the registry's; the ring holds
// four frames of them.
struct RetiredRing {
	// lists[0] holds the newest arrivals and lists[3] the ones next to be deleted.
	std::vector<ParticleSystemDef*> lists[4];
};

RetiredRing& Ring()
{
	static RetiredRing ring;
	return ring;
}

MOR::RCPtr<GFXResource> MakeParticleBuffer(uint32_t bytes, uint32_t flags, EDataFormat format)
{
	RenderDevice* device = g_RenderDevice.load();
	if (!device)
		return nullptr;
	GFXResourceDesc desc;
	desc.m_flags = flags;
	desc.m_format = format;
	desc.Init(kResourceBuffer);
	desc.m_extent[0] = bytes;
	return device->CreateResource(desc);
}

// A capacity from a config variable: below 1 none, and never past what the
// buffer's 32-bit size holds.
int32_t CapacityOf(int64_t value, uint32_t bytesEach)
{
	// For 96-byte particles the ceiling is 2147483647 / 96 = 22369621, so the byte count computed
	// from the result cannot wrap.
	return int32_t(std::clamp<int64_t>(value, 0, int64_t(INT32_MAX) / bytesEach));
}

void DestroyDefs(std::vector<ParticleSystemDef*>& list)
{
	for (ParticleSystemDef* def : list)
		delete def;
	list.clear();
}

struct ParticleFrameFeatureInstaller {
	ParticleFrameFeatureInstaller()
	{
		g_FrameFeatures.m_particleFrameStep = UpdateParticleBuffers;
		g_FrameFeatures.m_prepareParticles = BeginParticleFrame;
		g_FrameFeatures.m_recordParticles = EndParticleFrame;
		g_FrameFeatures.m_releaseParticles = ReleaseParticleResources;
	}
} s_particleFrameFeatureInstaller;

} // namespace

int32_t GetBillboardCapacity()
{
	std::lock_guard lock(Buffers().lock);
	return Buffers().billboardCapacity;
}

int32_t GetDecalCapacity()
{
	std::lock_guard lock(Buffers().lock);
	return Buffers().decalCapacity;
}

int32_t GetQuadIndexCapacity()
{
	std::lock_guard lock(Buffers().lock);
	return Buffers().indexCapacity;
}

// The reference is copied while the lock is held, so a caller keeps its buffer alive even if the
// frame step replaces it a moment later.
MOR::RCPtr<GFXResource> GetBillboardBuffer()
{
	std::lock_guard lock(Buffers().lock);
	return Buffers().billboards;
}

MOR::RCPtr<GFXResource> GetDecalBuffer()
{
	std::lock_guard lock(Buffers().lock);
	return Buffers().decals;
}

MOR::RCPtr<GFXResource> GetQuadIndexBuffer()
{
	std::lock_guard lock(Buffers().lock);
	return Buffers().indices;
}

void UpdateParticleBuffers(TSubmissionQueue& queue)
{
	ParticleBuffers& b = Buffers();
	// The mutex is not recursive: the code below must use b directly, since calling one of the
	// getters here would deadlock.
	std::lock_guard lock(b.lock);
	const int32_t billboards = CapacityOf(MaxParticles.m_value, kBillboardParticleBytes);
	// A missing buffer is tried again on the next call, which covers a device that did not exist
	// yet or a creation that failed.
	if (billboards != b.billboardCapacity || !b.billboards) {
		b.billboardCapacity = billboards;
		b.billboards = billboards < 1 ? nullptr
									  : MakeParticleBuffer(uint32_t(billboards) * kBillboardParticleBytes,
														   GFXResourceFlagUsageVBV, MOR::fmt_invalid);
	}
	const int32_t decals = CapacityOf(MaxDecalParticles.m_value, kDecalParticleBytes);
	if (decals != b.decalCapacity || !b.decals) {
		b.decalCapacity = decals;
		b.decals = decals < 1 ? nullptr
							  : MakeParticleBuffer(uint32_t(decals) * kDecalParticleBytes, GFXResourceFlagUsageVBV,
												   MOR::fmt_invalid);
	}
	// One index buffer serves both kinds, so it is sized from the larger of the two capacities.
	const int32_t quads = std::min(std::max(b.billboardCapacity, b.decalCapacity), kMaxIndexQuads);
	if (quads == b.indexCapacity && b.indices)
		return;
	b.indexCapacity = quads;
	b.indices = nullptr;
	if (quads < 1)
		return;
	// Six 16-bit indices make 12 bytes per quad.
	b.indices = MakeParticleBuffer(uint32_t(quads) * 12, GFXResourceFlagPersistent | GFXResourceFlagUsageIBV,
								   MOR::fmt_uint16_c1);
	if (!b.indices || !queue.m_graph)
		return;
	std::vector<uint16_t> indices(size_t(quads) * 6);
	for (int32_t q = 0; q < quads; ++q) {
		const uint16_t v = uint16_t(q * 4);
		uint16_t* out = &indices[size_t(q) * 6];
		// Two triangles share the diagonal from the first to the third vertex: quad 2 starts at
		// vertex 8 and gives 8, 9, 10 and 8, 10, 11.
		out[0] = v, out[1] = uint16_t(v + 1), out[2] = uint16_t(v + 2);
		out[3] = v, out[4] = uint16_t(v + 2), out[5] = uint16_t(v + 3);
	}
	MOR::RCPtr<TUploadPass> upload(static_cast<TUploadPass*>(queue.m_graph->CreateUploadPass(kQueueGraphics)));
	void* pointer = nullptr;
	upload->BeginBufferUpload(b.indices.get(), 0, 0, uint32_t(quads) * 12, &pointer);
	if (pointer) {
		std::memcpy(pointer, indices.data(), indices.size() * sizeof indices[0]);
		upload->EndUpload();
	}
	queue.AddPass(MOR::RCPtr<TRenderPass>(upload.get()));
}

void BeginParticleFrame()
{
	GetBillboardUploader().Arm(GetBillboardBuffer());
	GetDecalUploader().Arm(GetDecalBuffer());
	RetiredRing& ring = Ring();
	// The order matters: the oldest list is emptied first, the rotation then brings that empty
	// list to the front, and the new arrivals go into it. A definition taken at frame 10 reaches
	// the last list at frame 13 and is deleted at frame 14.
	DestroyDefs(ring.lists[3]);
	std::rotate(std::begin(ring.lists), std::begin(ring.lists) + 3, std::end(ring.lists));
	TakeRetiredParticleSystemDefs(ring.lists[0]);
}

void EndParticleFrame(TSubmissionQueue& queue)
{
	GetBillboardUploader().Flush(queue);
	GetDecalUploader().Flush(queue);
	Particles::VGrid::Instance().FrameUpdate();
}

void ReleaseParticleResources()
{
	// The render objects are gone by now: every definition is retired and
	// destroyed with the ones retired before.
	ClearParticleSystemDefs();
	RetiredRing& ring = Ring();
	for (std::vector<ParticleSystemDef*>& list : ring.lists)
		DestroyDefs(list);
	std::vector<ParticleSystemDef*> pending;
	// ClearParticleSystemDefs may just have added to the pending list, so it is collected after
	// that call and skips the ring's wait.
	TakeRetiredParticleSystemDefs(pending);
	DestroyDefs(pending);
	GetBillboardUploader().Arm(nullptr);
	GetDecalUploader().Arm(nullptr);
	ParticleBuffers& b = Buffers();
	std::lock_guard lock(b.lock);
	b.billboards = b.decals = b.indices = nullptr;
	b.billboardCapacity = b.decalCapacity = b.indexCapacity = 0;
}

// --- Shader lists ----------------------------------------------------------------------------

std::string ParticleShaderText(uint64_t option0, uint64_t option1)
{
	ProgramKey key;
	key.flags[0] = option0;
	key.flags[1] = option1;
	key.defines = GetParticleShaderDefines();
	key.name = g_ParticleShaderName;
	return GetShaderDescription(key);
}

std::set<std::string> GetAllPossibleParticleShaderTexts()
{
	std::set<std::string> texts;
	// Tries 262144 combinations; the set folds those whose texts come out equal.
	for (uint64_t v = 0; v <= 0x3FFFF; ++v)
		texts.insert(ParticleShaderText(v, 0));
	return texts;
}

bool GetParticleShaderTextsOf(MOR::StrID id, std::set<std::string>& texts)
{
	// Held for the whole walk, because def and its behaviours are used until the return.
	std::lock_guard lock(GetParticleSystemDefsLock());
	const ParticleSystemDef* def = FindParticleSystemDef(id);
	if (!def)
		return false;
	for (const Particles::Behavior* behavior : def->m_behaviors) {
		const Particles::EmitterRenderSettings* settings = behavior->GetRenderSettings();
		if (!settings)
			continue;
		uint64_t options[2];
		GetParticleShaderVariant(*def, *settings, options);
		// The upscaler bit is cleared first and bit 17 then takes 0 and 1 in turn, so an emitter
		// adds at most two texts.
		for (uint64_t b = 0; b < 2; ++b)
			texts.insert(ParticleShaderText((options[0] & ~uint64_t(kParShaderUpscaler)) | b << 17, options[1]));
	}
	return true;
}

} // namespace BT
