/*
 * Gathers vertices between Begin and End in a float array and records a finished batch as one draw
 * of a graphics pass that later batches share. Begin fixes the vertex layout and topology and
 * resolves the shader program from the packed state; End copies constants and vertices into mapped
 * upload chunks and points the draw at their byte offsets. A full chunk is retired and replaced by
 * a new one. FlushUploads closes the chunks still open, queues the uploads that fill them and
 * hands their buffers to the caller. Without a device, graph or mapped chunk, a batch is dropped.
 */
#include "BT/debug/btImmBuffer.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderRegistry.h"
#include "MOR/memory/crAlloc.h"

namespace BT {

VEX::LuaInt ImmDataChunkSize("bt.ImmDataChunkSize", 524288);

// Each row holds a name, a value, a mask and a definition, matched against VariantKey: a row
// applies when the key under the mask equals the value. Rows with value 0 therefore stand for a
// field left at zero, as COLOR_DIFF does for colour source 0. The null name ends the table. The
// positions must stay in step with the shifts in VariantKey.
const ShaderDefine ImmDefineTable[] = {
	{"SWIZZLE", {0x4, 0}, {0x7, 0}, "1"},
	{"SWIZZLE", {0x5, 0}, {0x7, 0}, "2"},
	{"SWIZZLE", {0x6, 0}, {0x7, 0}, "3"},
	{"SWIZZLE", {0x7, 0}, {0x7, 0}, "4"},
	{"PPSPACE", {0x8, 0}, {0x8, 0}, nullptr},
	{"DIFFUSE", {0x10, 0}, {0x10, 0}, nullptr},
	{"TEX0", {0x20, 0}, {0x20, 0}, nullptr},
	{"MOTION_VECTORS", {0x40, 0}, {0x40, 0}, nullptr},
	{"COLOR_DIFF", {0x0, 0}, {0xFFFF0000, 0}, nullptr},
	{"COLOR_TEX", {0x10000, 0}, {0xFFFF0000, 0}, nullptr},
	{"COLOR_MODULATE", {0x20000, 0}, {0xFFFF0000, 0}, nullptr},
	{"COLOR_OUTLINE", {0x30000, 0}, {0xFFFF0000, 0}, nullptr},
	{"COLOR_DEPTHTEX", {0x40000, 0}, {0xFFFF0000, 0}, nullptr},
	{"COLOR_SHADOWTEX", {0x50000, 0}, {0xFFFF0000, 0}, nullptr},
	{"COLOR_PACKEDMATERIAL", {0x60000, 0}, {0xFFFF0000, 0}, nullptr},
	{"COLOR_ENCODEDNORMAL", {0x70000, 0}, {0xFFFF0000, 0}, nullptr},
	{"ALPHA_DIFF", {0x0, 0}, {0xFFFF00000000, 0}, nullptr},
	{"ALPHA_TEX", {0x100000000, 0}, {0xFFFF00000000, 0}, nullptr},
	{"ALPHA_MODULATE", {0x200000000, 0}, {0xFFFF00000000, 0}, nullptr},
	{"CULL_MODE", {0x0, 0}, {0x3000000000000, 0}, "None"},
	{"CULL_MODE", {0x1000000000000, 0}, {0x3000000000000, 0}, "Back"},
	{"CULL_MODE", {0x2000000000000, 0}, {0x3000000000000, 0}, "Front"},
	{"TOPOLOGY_TYPE", {0x0, 0}, {0x1C000000000000, 0}, "TriangleList"},
	{"TOPOLOGY_TYPE", {0x4000000000000, 0}, {0x1C000000000000, 0}, "TriangleStrip"},
	{"TOPOLOGY_TYPE", {0x8000000000000, 0}, {0x1C000000000000, 0}, "LineList"},
	{"TOPOLOGY_TYPE", {0xC000000000000, 0}, {0x1C000000000000, 0}, "LineStrip"},
	{"TOPOLOGY_TYPE", {0x10000000000000, 0}, {0x1C000000000000, 0}, "PointList"},
	{"Z_ENABLE", {0x20000000000000, 0}, {0x20000000000000, 0}, nullptr},
	{"Z_WRITE", {0x40000000000000, 0}, {0x40000000000000, 0}, nullptr},
	// Only outside pixel space.
	{"Z_FIGHTING_BIAS", {0x80000000000000, 0}, {0x80000000000008, 0}, nullptr},
	{"ALPHA_BLEND", {0x100000000000000, 0}, {0x100000000000000, 0}, nullptr},
	{nullptr, {0, 0}, {0, 0}, nullptr},
};

namespace {

// The module's shaders, closed by the empty name.
const MOR::StrID s_immShaders[] = {MOR::StrID(kImmShader), MOR::StrID()};

// Registers during static initialisation. Objects of one source file are initialised in order of
// definition, so the name list and the define table above are ready by then.
const ShaderSetProviderToken s_immShaderSet = RegisterShaderSetProvider(ImmShaderSetProvider);

// The count is in floats, the unit of m_capacity, not in vertices or bytes.
float* AllocImmFloats(int32_t count)
{
	return static_cast<float*>(MOR::GetStdAllocator()->Alloc(size_t(count) * sizeof(float), 16));
}

TSubmissionGraph* ImmGraph()
{
	RenderDevice* device = g_RenderDevice.load();
	return device ? device->m_graph.get() : nullptr;
}

} // namespace

void ImmShaderSetProvider(ShaderRegistry& set)
{
	for (const MOR::StrID& name : s_immShaders) {
		if (name == MOR::StrID())
			break;
		// A name already in the set keeps its entry, so running the provider again adds nothing.
		if (!set.Find(name))
			set.Insert(name, ImmDefineTable);
	}
}

ImmBuffer::~ImmBuffer()
{
	if (m_vertices)
		MOR::GetStdAllocator()->Free(m_vertices);
}

void ImmBuffer::Begin(int32_t primitive, int32_t format)
{
	// A Begin inside an open batch is ignored: the outer batch keeps its topology, format and
	// vertices.
	if (m_inBatch)
		return;
	m_inBatch = 1;
	// Options, colour and texture coordinates start afresh with each batch. World matrix, texture,
	// and colour and alpha sources carry over until they are changed or ResetState runs.
	m_options = 0;
	m_color = 0xFFFFFFFF;
	m_u = m_v = 0;
	format = std::clamp(format, 0, 3);
	m_format = format;
	// Three floats of position, one more for bit 0 (colour), two more for bit 1 (texture
	// coordinates): formats 0 to 3 take 3, 4, 5 and 6 floats.
	m_floatsPerVertex = 3 + (format & 1) + 2 * (format >> 1 & 1);
	m_variantFlags = uint8_t(m_variantFlags & ~(kImmDiffuse | kImmTex0));
	if (format & kImmFormatColor)
		m_variantFlags |= kImmDiffuse;
	if (format & kImmFormatTexCoord)
		m_variantFlags |= kImmTex0;
	// A topology out of range stays inside its field: the depth and blend
	// bits beside it are the caller's.
	m_pipeline = uint16_t((m_pipeline & ~kImmTopologyMask) | (uint32_t(primitive) << 2 & kImmTopologyMask));
	// Must follow the format flags and the topology, because both are part of the program's key.
	ResolveProgram();
	if (!m_vertices) {
		// Room for 32 vertices of this format. The array outlives the batch, so a later format
		// fits a different number: 192 floats made for format 3 hold 64 vertices of format 0.
		m_capacity = m_floatsPerVertex * 32;
		m_vertices = AllocImmFloats(m_capacity);
		if (!m_vertices)
			m_capacity = 0;
	}
	m_count = 0;
}

// The order is colour, then texture coordinates. The colour's bits are copied unchanged into a
// float slot; an assignment would convert the integer to a float value.
void ImmBuffer::WriteVertexExtras(float* out) const
{
	if (m_format & kImmFormatColor)
		std::memcpy(out++, &m_color, sizeof m_color);
	if (m_format & kImmFormatTexCoord) {
		out[0] = m_u;
		out[1] = m_v;
	}
}

// Doubles the array and adds the vertex again through Vertex. The array starts with at least 96
// floats and a vertex takes at most 6, so one doubling makes enough room.
void ImmBuffer::GrowAndAddVertex(float x, float y, float z)
{
	if (!m_vertices || m_allocFailed)
		return;
	float* grown = AllocImmFloats(m_capacity * 2);
	if (!grown) {
		// The old array and its vertices stay valid, so End can still draw them; later calls
		// return at once instead of trying to allocate again.
		m_allocFailed = 1;
		return;
	}
	std::memcpy(grown, m_vertices, size_t(m_count) * size_t(m_floatsPerVertex) * sizeof(float));
	MOR::GetStdAllocator()->Free(m_vertices);
	m_vertices = grown;
	m_capacity *= 2;
	Vertex(x, y, z);
}

void ImmBuffer::SetColor(uint32_t argb)
{
	// Swaps red and blue: 0xFF112233 becomes 0xFF332211, which a little-endian machine stores as
	// the bytes 11 22 33 FF, red first.
	if (m_vertices && (m_format & kImmFormatColor))
		m_color = (argb & 0xFF00FF00) | (argb >> 16 & 0xFF) | (argb & 0xFF) << 16;
}

// Four 16-bit fields, from the lowest: variant flags, colour source, alpha source, pipeline bits.
// Primitive 2 sits in the pipeline field as 2 << 2 = 8, which lands at 0x8000000000000 in the key,
// the LineList row.
uint64_t ImmBuffer::VariantKey() const
{
	return uint64_t(m_variantFlags) | uint64_t(m_colorSource) << 16 | uint64_t(m_alphaSource) << 32 |
		   uint64_t(m_pipeline) << 48;
}

void ImmBuffer::ResolveProgram()
{
	// Both bits are derived afresh on each call, so a dropped request or a vanished upscaler also
	// changes the key.
	m_variantFlags = uint8_t(m_variantFlags & ~(kImmPixelSpace | kImmMotionVectors));
	if (m_options & kImmRequestPixelSpace)
		m_variantFlags |= kImmPixelSpace;
	if (g_TemporalUpscaler)
		m_variantFlags |= kImmMotionVectors;
	if (m_options & kImmCallerBinds)
		return;
	RenderEngine* engine = g_RenderEngine.load();
	ShaderCache* cache = engine ? engine->m_shaderCache.get() : nullptr;
	if (!cache) {
		m_program = nullptr;
		return;
	}
	static const MOR::StrID s_name(kImmShader);
	ProgramKey key;
	key.flags[0] = VariantKey();
	key.defines = ImmDefineTable;
	key.name = s_name;
	m_program = cache->GetProgram(key, NeutralRenderStateKey());
}

void ImmBuffer::End()
{
	if (!m_inBatch)
		return;
	m_inBatch = 0;
	if (!m_vertices || !m_count)
		return;
	// An empty batch has returned by now, so it creates no pass. The pass is kept for the batches
	// that follow.
	if (!m_pass) {
		TSubmissionGraph* graph = ImmGraph();
		if (!graph)
			return;
		m_pass = MOR::RCPtr<TRenderPass>(graph->CreateGraphicsPass());
		if (!m_pass)
			return;
	}
	auto* pass = static_cast<TGraphicsPass*>(m_pass.get());
	// The same layout as m_floatsPerVertex, in bytes: format 3 gives 12 + 4 + 8 = 24.
	const uint32_t stride = 12 + 4 * uint32_t(m_format & 1) + 8 * uint32_t(m_format >> 1 & 1);
	// With kImmCallerBinds, program, texture and constants are left to the caller; the vertex
	// buffer and the draw are still recorded here.
	if (!(m_options & kImmCallerBinds)) {
		alignas(16) uint8_t block[kImmConstantBlockBytes] = {};
		// The world transform applies first (column vectors).
		MOR::Matrix4 transform;
		MOR::Matrix4x4Product(transform, MainSceneViewProjection(), m_world);
		std::memcpy(block, &transform, sizeof transform);
		std::memcpy(block + 64, m_params, sizeof m_params);
		pass->SetProgram(m_program);
		if (m_texture) {
			const TTextureViewDesc view{m_texture};
			pass->SetTable(TableShaderResources, 3, pass->AddShaderResourceViews(&view, 1));
		}
		if (!AppendData(m_constChunk, kImmConstantBlockBytes, block))
			return;
		// m_used already counts the block just appended, so subtracting its size gives its start.
		// End appends whole blocks here, which keeps the offsets at multiples of the block size.
		const TSubresourceBinding constants(m_constChunk.m_buffer, kImmConstantBlockBytes,
											uint32_t(m_constChunk.m_used - kImmConstantBlockBytes));
		pass->SetRootConstantBuffer(0, constants);
		pass->SetRootConstantBuffer(1, constants);
	}
	const int32_t bytes = m_count * int32_t(stride);
	if (!AppendData(m_vertexChunk, bytes, m_vertices))
		return;
	pass->SetVertexBuffer(0, m_vertexChunk.m_buffer.get(), stride, uint32_t(m_vertexChunk.m_used - bytes));
	pass->Draw(uint32_t(m_count), 0, 1, 0);
}

void ImmBuffer::RetireChunk(ImmDataChunk& chunk)
{
	// The upload is ended before its pass moves to the retired list, from where FlushUploads
	// queues it. The list also holds on to the buffer, which draws already recorded refer to.
	if (chunk.m_uploadPass)
		static_cast<TUploadPass*>(chunk.m_uploadPass.get())->EndUpload();
	m_retired.push_back({std::move(chunk.m_buffer), std::move(chunk.m_uploadPass)});
	chunk.m_buffer.reset();
	chunk.m_uploadPass.reset();
	chunk.m_mapped = nullptr;
	chunk.m_used = 0;
}

bool ImmBuffer::AppendData(ImmDataChunk& chunk, int32_t size, const void* bytes)
{
	const int64_t limit = ImmDataChunkSize.m_value;
	// The sum is taken in 64 bits so that it cannot overflow. With a limit of 524288 and 524000
	// bytes used, 288 more still fit; 300 retire the chunk and open another.
	if (chunk.m_buffer && chunk.m_mapped && int64_t(chunk.m_used) + size <= limit) {
		std::memcpy(chunk.m_mapped + chunk.m_used, bytes, size_t(size));
		chunk.m_used += size;
		return true;
	}
	if (chunk.m_buffer)
		RetireChunk(chunk);
	RenderDevice* device = g_RenderDevice.load();
	TSubmissionGraph* graph = ImmGraph();
	if (!device || !graph)
		return false;
	GFXResourceDesc desc;
	desc.Init(kResourceBuffer);
	desc.m_flags = &chunk == &m_vertexChunk ? GFXResourceFlagUsageVBV : GFXResourceFlagUsageCBV;
	// A setting beyond the 32-bit extent still makes the chunk at least as
	// large as the bytes.
	desc.m_extent[0] = uint32_t(std::clamp<int64_t>(limit, size, INT32_MAX));
	chunk.m_buffer = device->CreateResource(desc);
	chunk.m_uploadPass = MOR::RCPtr<TRenderPass>(graph->CreateUploadPass(kQueueGraphics));
	chunk.m_used = 0;
	chunk.m_mapped = nullptr;
	void* mapped = nullptr;
	if (chunk.m_buffer && chunk.m_uploadPass)
		static_cast<TUploadPass*>(chunk.m_uploadPass.get())->BeginBufferUpload(chunk.m_buffer.get(), 0, 0, 0, &mapped);
	if (!mapped) {
		// Nothing can be written: the chunk stays empty and the draw is dropped.
		chunk.m_buffer.reset();
		chunk.m_uploadPass.reset();
		return false;
	}
	chunk.m_mapped = static_cast<uint8_t*>(mapped);
	std::memcpy(chunk.m_mapped, bytes, size_t(size));
	chunk.m_used = size;
	return true;
}

void ImmBuffer::ResetState()
{
	m_world = MOR::Matrix4::Identity();
	m_variantFlags = 0;
	m_colorSource = 0;
	m_alphaSource = 0;
	m_texture.reset();
}

std::vector<ImmBuffer::Retired> ImmBuffer::FlushUploads(TSubmissionQueue& queue)
{
	// Partly filled chunks are retired too, so their uploads are ended before they are queued. The
	// next append then starts a new chunk.
	for (ImmDataChunk* chunk : {&m_vertexChunk, &m_constChunk})
		if (chunk->m_buffer)
			RetireChunk(*chunk);
	std::vector<Retired> retired = std::move(m_retired);
	m_retired.clear();
	for (const Retired& r : retired)
		if (r.m_uploadPass)
			queue.AddPass(r.m_uploadPass);
	// The caller now holds these references to the buffers and upload passes. The draw pass is not
	// queued here.
	return retired;
}

// Projection times view, for column vectors. Without a main view or scene the result is the
// identity, so End transforms by the world matrix alone.
MOR::Matrix4 MainSceneViewProjection()
{
	const RenderEngine* engine = g_RenderEngine.load();
	if (!engine || !engine->m_mainView || !engine->m_mainView->scene)
		return MOR::Matrix4::Identity();
	const TCamera& camera = engine->m_mainView->scene->camera;
	MOR::Matrix4 out;
	MOR::Matrix4x4Product(out, camera.m_projection, camera.m_view);
	return out;
}

} // namespace BT
