/*
 * Runs a mesh blend as a threaded script operation and applies a separate material blend in a
 * deferred step. ReadParams turns entity names into MeshData records with normalised weights;
 * Execute then queues the read-backs, blends on its own thread and queues the upload; PushResults
 * hands back the error string, if there is one. The threads meet in the MeshData records: a
 * callback fills or consumes a record's vectors, then stores an atomic flag that WaitFor polls. A
 * flag says that a step has ended, not that it succeeded, so the results are checked after the
 * wait. SetMaterialBlendMaterials shares none of this state: it validates its arguments at once
 * and leaves the change to ApplyMaterialBlend.
 */
#include "VEX/entities/geMeshBlend.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "BT/device/reRenderDevice.h"
#include "BT/frame/btExecDelayed.h"
#include "BT/resources/reVertexFormat.h"
#include "MOR/core/appRegistry.h"
#include "MOR/core/appStartup.h"
#include "VEX/entities/geEntity.h"
#include "VEX/entities/geEntityRender.h"
#include "VEX/entities/luaEntity.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaExportsGeometry.h"
#include "VEX/script/luaState.h"

namespace VEX {

namespace {

// The order must match EAttr: SetUnpackedLayout stores the position of name a in m_attrIndex[a],
// and Blend reads it back through kPos to kTexCoord.
constexpr const char* kMeshBlendAttrNames[AsyncMeshBlend::kAttrCount] = {"pos", "normal", "tangent", "binormal",
																		  "tc1"};

// Stream s of a block follows the vertices of the streams before it, as the
// mesh upload lays them.
struct MeshBlendStreams {
	uint8_t* m_bases[BT::kMaxVertexStreams] = {};
	uint64_t m_bytes = 0;

	// With strides 12 and 8 and 100 vertices, stream 0 starts at byte 0, stream 1 at byte 1200,
	// and m_bytes ends at 2000. The constructor does not touch the block, so callers compare
	// m_bytes with the real buffer size before they use the bases.
	MeshBlendStreams(const BT::VertexLayout& layout, uint8_t* block, uint32_t count)
	{
		for (uint32_t s = 0; s < layout.m_strides.size() && s < BT::kMaxVertexStreams; ++s) {
			m_bases[s] = block + m_bytes;
			m_bytes += uint64_t(layout.m_strides[s]) * count;
		}
	}
};

// attr is a position in the unpacked layout, taken from m_attrIndex, not an EAttr value. It must
// not be -1, which the cast would turn into a huge index; ReadParams and Blend refuse layouts that
// lack an attribute before this is reached.
void MeshBlendReadFloats(const AsyncMeshBlend::MeshData& d, int32_t attr, uint32_t vertex, float* out, int count)
{
	std::memcpy(out, d.m_view.AttrBytes(uint32_t(attr), vertex), sizeof(float) * size_t(count));
}

// Leaves one value, false, on the stack and returns the count 1, so ReadParams can return the
// result directly. ReadParams itself returns 0 when the arguments are accepted.
int MeshBlendReject(lua_State* L, const char* message)
{
	LuaReportArgError(L, kMeshBlendParamsName, message, 1);
	lua_pushboolean(L, 0);
	return 1;
}

} // namespace

// --- Mesh records ---------------------------------------------------------------------

BT::SubMeshDev* AsyncMeshBlend::MeshData::SubMesh() const
{
	// The reference is resolved again on every call, so a mesh that was there in ReadParams can be
	// null in a later step. That is why the callbacks test the result anew.
	BT::BTMesh* mesh = m_meshRef.Get();
	if (!mesh || m_subMeshIndex < 0 || m_subMeshIndex >= mesh->m_numSubMeshes || !mesh->m_subMeshes)
		return nullptr;
	return &mesh->m_subMeshes[size_t(m_subMeshIndex)];
}

bool AsyncMeshBlend::MeshData::IsValid() const
{
	// The weight test also drops a record left at weight 0 and a NaN weight, since comparisons
	// with NaN are false. Accepted sources therefore have a positive sum, which ReadParams divides
	// by.
	return SubMesh() && m_materialRef.Get() && m_weight > 0.001f;
}

void AsyncMeshBlend::MeshData::SetUnpackedLayout(const BT::VertexLayout& packedLayout)
{
	// The view keeps a raw pointer into m_unpackedVertices, so the vector must have its final size
	// before this call; a later reallocation would leave the view pointing at freed memory. One
	// base is enough because the unpacked vertices are handled as a single stream.
	const BT::VertexLayout* unpacked = BT::GetVertexLayoutRegistry().GetVariant(packedLayout, BT::kVertexUnpacked);
	uint8_t* base[1] = {reinterpret_cast<uint8_t*>(m_unpackedVertices.data())};
	m_view = BT::VertexView(unpacked, base);
	for (int a = 0; a < kAttrCount; ++a) {
		// Stays -1 when the layout has no attribute of this name; the loop below stops at the
		// first match.
		m_attrIndex[a] = -1;
		const MOR::StrID name(kMeshBlendAttrNames[a]);
		for (uint32_t i = 0; i < unpacked->m_attrs.size() && m_attrIndex[a] < 0; ++i)
			if (unpacked->m_attrs[i].name == name)
				m_attrIndex[a] = int32_t(i);
	}
}

uint32_t AsyncMeshBlend::MeshData::UnpackedVertexCount() const
{
	// A record that was not filled has no layout in its view and counts 0 vertices, which is how
	// Execute recognises a failed read-back. Otherwise the count is bytes over stride: 1400 floats
	// at a stride of 56 bytes give 5600 / 56 = 100 vertices.
	if (!m_view.m_layout || m_view.m_layout->m_strides.empty() || m_view.m_layout->m_strides[0] <= 0)
		return 0;
	return uint32_t(m_unpackedVertices.size() * sizeof(float) / size_t(m_view.m_layout->m_strides[0]));
}

// The returned pointer is never null. When the entity, its state, the render data or the level is
// missing, the record keeps weight 0 and no mesh, and IsValid answers false, so callers test that
// instead of the pointer.
AsyncMeshBlend::MeshDataPtr AsyncMeshBlend::MakeMeshData(const char* entityName, float weight, int32_t lod)
{
	auto d = std::make_shared<MeshData>();
	const Entity* entity = entityName && *entityName ? FindEntity(MOR::StrID(entityName)) : nullptr;
	const Entity::State* state = entity ? entity->GetState(0, true) : nullptr;
	const auto* data = state ? static_cast<const BT::StateRenderData*>(state->m_renderData.Get()) : nullptr;
	if (!data || lod < 0 || size_t(lod) >= data->m_lods.size())
		return d;
	d->m_meshRef = data->m_lods[size_t(lod)].m_mesh;
	if (BT::BTMesh* mesh = d->m_meshRef.Get())
		d->m_materialRef = mesh->m_material;
	d->m_weight = weight;
	return d;
}

bool AsyncMeshBlend::LacksBlendAttributes(const BT::VertexLayout& layout)
{
	// The unpacked variant is tested because that is the form Blend reads.
	const BT::VertexLayout* unpacked = BT::GetVertexLayoutRegistry().GetVariant(layout, BT::kVertexUnpacked);
	for (const char* wanted : kMeshBlendAttrNames) {
		const MOR::StrID name(wanted);
		bool found = false;
		for (const BT::VertexAttr& a : unpacked->m_attrs)
			found = found || a.name == name;
		if (!found)
			return true;
	}
	return false;
}

// --- The operation ----------------------------------------------------------------------

int AsyncMeshBlend::ReadParams(lua_State* L)
{
	int n = lua_gettop(L);
	if (n < 5)
		return MeshBlendReject(L, ErrInvalidArgCount);
	// Trailing nils count as omitted arguments, but the count does not drop below the required
	// five.
	while (n > 5 && lua_isnil(L, n))
		--n;
	const char* dstName = nullptr;
	int32_t lod = 0;
	if (const char* error = LuaReadArg(L, 1, dstName))
		return MeshBlendReject(L, error);
	if (const char* error = LuaReadArg(L, 2, lod))
		return MeshBlendReject(L, error);
	const char* names[5] = {};
	float weights[5] = {};
	// Odd positions are names and even ones weights: 3 and 4 fill names[0] and weights[0], 11 and
	// 12 fill names[4] and weights[4]. Anything past 12 is ignored. A name without a weight keeps
	// weight 0 and is dropped as invalid below.
	for (int j = 3; j <= std::min(n, 12); ++j) {
		const char* error = (j & 1) ? LuaReadArg(L, j, names[(j - 3) / 2]) : LuaReadValue(L, j, weights[(j - 4) / 2]);
		if (error)
			return MeshBlendReject(L, error);
	}

	// Weight 1 satisfies the weight test in IsValid, so the check below depends on the
	// destination's mesh and material alone.
	m_dst = MakeMeshData(dstName, 1.0f, lod);
	if (!m_dst->IsValid())
		return MeshBlendReject(L, "m_dst->IsValid()");
	float sum = 0;
	uint64_t firstHash = 0;
	for (int p = 0; p < 5; ++p) {
		// Sources that are not valid are skipped without an error, and the remaining ones share
		// the full weight.
		MeshDataPtr s = MakeMeshData(names[p], weights[p], lod);
		if (!s->IsValid())
			continue;
		const BT::VertexLayout* layout = s->SubMesh()->m_layout;
		const uint64_t hash = layout ? layout->Hash() : 0;
		// The blend reads every blended attribute of every source.
		if (!layout || LacksBlendAttributes(*layout) || (!m_srcs.empty() && hash != firstHash)) {
			// A layout mismatch goes back to the script as a string and is not reported as an
			// argument error, unlike the other refusals here.
			lua_pushstring(L, kMeshBlendLayoutMismatch);
			return 1;
		}
		if (m_srcs.empty())
			firstHash = hash;
		sum += s->m_weight;
		m_srcs.push_back(std::move(s));
	}
	if (m_srcs.empty())
		return MeshBlendReject(L, "m_srcs.size() >= 1");
	// Scales the weights to a sum of 1, so any scale may be passed in: 50 and 150 become 0.25 and
	// 0.75.
	for (MeshDataPtr& s : m_srcs)
		s->m_weight /= sum;
	return 0;
}

// Polls every flag of every record about once a millisecond. The acquire load pairs with the
// release store in the callbacks, which makes the vectors they wrote visible to this thread.
// Quitting is looked at only while something is still pending, and the callbacks left behind keep
// their records alive through their own shared pointers.
bool AsyncMeshBlend::WaitFor(const std::vector<MeshData*>& records, std::atomic<bool> MeshData::*const* flags,
							 int flagCount)
{
	for (;;) {
		bool ready = true;
		for (const MeshData* d : records)
			for (int f = 0; f < flagCount && ready; ++f)
				ready = (d->*flags[f]).load(std::memory_order_acquire);
		if (ready)
			return true;
		if (g_Quit.load()) {
			m_error = kMeshBlendExiting;
			return false;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
}

void AsyncMeshBlend::Execute()
{
	// What the blend would otherwise read beyond: a further source without
	// vertices, a destination skeleton with bones the first source lacks.
	const BT::BTMesh* dstMesh = m_dst->m_meshRef.Get();
	const BT::BTMesh* firstMesh = m_srcs[0]->m_meshRef.Get();
	// A mesh without a skeleton counts as 0 bones. A destination with 40 bones and a first source
	// with 30 is refused, while a destination without bones passes with any first source.
	const uint32_t dstBones = dstMesh && dstMesh->GetSkeleton() ? dstMesh->GetSkeleton()->GetBoneCount() : 0;
	const uint32_t firstBones = firstMesh && firstMesh->GetSkeleton() ? firstMesh->GetSkeleton()->GetBoneCount() : 0;
	bool bad = dstBones > firstBones;
	for (size_t k = 1; k < m_srcs.size(); ++k) {
		const BT::SubMeshDev* sub = m_srcs[k]->SubMesh();
		bad = bad || !sub || sub->m_numVertices <= 0;
	}
	if (bad) {
		m_error = kMeshBlendInvalidMesh;
		return;
	}

	// Raw pointers suffice for the wait because m_srcs holds the records for as long as the
	// operation lives.
	std::vector<MeshData*> sources;
	for (const MeshDataPtr& s : m_srcs) {
		QueueReadback(s);
		sources.push_back(s.get());
	}
	static constexpr std::atomic<bool> MeshData::*kReadFlags[] = {&MeshData::m_verticesReady,
																	 &MeshData::m_indicesReady};
	if (!WaitFor(sources, kReadFlags, 2))
		return;
	// The ready flags are also set when a buffer was missing or too small, so empty data is the
	// sign of failure here.
	for (const MeshData* s : sources)
		if (s->UnpackedVertexCount() == 0 || s->m_indexData.empty()) {
			m_error = kMeshBlendInvalidMesh;
			return;
		}
	m_error = Blend(*m_dst, m_srcs);
	if (m_error)
		return;

	// The lambda captures the two records and not this, because the operation may end on quit
	// before the delayed call runs.
	const MeshDataPtr dst = m_dst, first = m_srcs[0];
	BT::ExecDelayed([dst, first](BT::TSubmissionQueue* queue) { UploadResult(dst, first, queue); });
	static constexpr std::atomic<bool> MeshData::*kUploadFlags[] = {
		&MeshData::m_verticesReady, &MeshData::m_indicesReady, &MeshData::m_meshUpdated};
	// The result needs no test: when quitting cuts the wait short, WaitFor has already stored the
	// error that PushResults returns.
	WaitFor({m_dst.get()}, kUploadFlags, 3);
}

int AsyncMeshBlend::PushResults(lua_State* L)
{
	if (!m_error)
		return 0;
	lua_pushstring(L, m_error);
	return 1;
}

// --- Read-back ------------------------------------------------------------------------

void AsyncMeshBlend::QueueReadback(const MeshDataPtr& d)
{
	// Each path through this method must end in both flags being set, at once or by a callback, or
	// Execute would wait until the program quits. A record that cannot be read is marked ready
	// with its data left empty.
	const BT::SubMeshDev* sub = d->SubMesh();
	if (!sub || !sub->m_vertexBuffer)
		d->m_verticesReady.store(true, std::memory_order_release);
	else
		BT::TLock(
			sub->m_vertexBuffer, 0, 0, d.get(), [d] { d->m_verticesReady.store(true, std::memory_order_release); },
			[d](void*, const void* source, uint32_t size) { ReadbackVertices(*d, source, size); })
			.Submit();

	// Indices are 16 bits wide, so 300 of them need 600 bytes. The size is compared in 64 bits, so
	// a large count cannot wrap around and pass the test.
	const int32_t indices = sub ? sub->m_numIndices : 0;
	if (!sub || !sub->m_indexBuffer || indices <= 0 ||
		uint64_t(indices) * 2 > sub->m_indexBuffer->m_desc.BufferSize()) {
		d->m_indicesReady.store(true, std::memory_order_release);
		return;
	}
	// Sized before the lock is queued, because the lock is given the address of this storage. The
	// vector must not be resized again until the copy is done.
	d->m_indexData.resize(size_t(indices));
	const uint32_t bytes = uint32_t(indices) * 2;
	BT::TLock(
		sub->m_indexBuffer, bytes, 0, d->m_indexData.data(),
		[d] { d->m_indicesReady.store(true, std::memory_order_release); },
		[d, bytes](void* destination, const void* source, uint32_t size) {
			std::memcpy(destination, source, std::min(size, bytes));
		})
		.Submit();
}

void AsyncMeshBlend::ReadbackVertices(MeshData& d, const void* bytes, uint32_t size)
{
	const BT::SubMeshDev* sub = d.SubMesh();
	const BT::BTMesh* mesh = d.m_meshRef.Get();
	if (!sub || !mesh || !sub->m_layout || sub->m_numVertices <= 0)
		return;
	const uint32_t count = uint32_t(sub->m_numVertices);
	// The cast only serves the constructor's parameter type; the bytes are used here as the source
	// of the conversion.
	const MeshBlendStreams packed(*sub->m_layout, static_cast<uint8_t*>(const_cast<void*>(bytes)), count);
	if (packed.m_bytes > size)
		return; // delivers nothing: the blend refuses the mesh
	BT::VertexLayoutRegistry& layouts = BT::GetVertexLayoutRegistry();
	const BT::VertexLayout* unpacked = layouts.GetVariant(*sub->m_layout, BT::kVertexUnpacked);
	// The stride is rounded up to whole floats: 56 bytes give 14 floats, so 100 vertices take
	// 1400. SetUnpackedLayout must follow this line, since it stores the vector's address.
	d.m_unpackedVertices.assign((size_t(unpacked->m_strides[0]) + 3) / 4 * count, 0.0f);
	d.SetUnpackedLayout(*sub->m_layout);
	uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(d.m_unpackedVertices.data())};
	layouts.ConvertVertices(*sub->m_layout, packed.m_bases, *unpacked, dst, count, mesh->GetQuantization());
}

// --- Blend ----------------------------------------------------------------------------

uint16_t AsyncMeshBlend::FindNearestVertexByUV(const MeshData& source, const float (&uv)[2])
{
	// A linear scan, run for every vertex of the first source and each further source, so the cost
	// grows with the product of the vertex counts. The count is capped at 65536 to fit the 16-bit
	// result, and on equal distances the lowest index wins. An empty source would give 0xFFFF;
	// Blend refuses those beforehand.
	uint16_t best = 0xFFFF;
	float bestDistance = std::numeric_limits<float>::infinity();
	const uint32_t count = std::min<uint32_t>(source.UnpackedVertexCount(), 0x10000);
	for (uint32_t v = 0; v < count; ++v) {
		float tc[2];
		MeshBlendReadFloats(source, source.m_attrIndex[kTexCoord], v, tc, 2);
		const float distance = (tc[0] - uv[0]) * (tc[0] - uv[0]) + (tc[1] - uv[1]) * (tc[1] - uv[1]);
		if (distance < bestDistance) {
			bestDistance = distance;
			best = uint16_t(v);
		}
	}
	return best;
}

const char* AsyncMeshBlend::Blend(MeshData& dst, const std::vector<MeshDataPtr>& srcs)
{
	const MeshData& first = *srcs[0];
	// The destination starts as a full copy of the first source, so the indices and every
	// attribute that is not blended, texture coordinates included, come from it. The view is set
	// after the copy so that it points at the destination's own storage.
	dst.m_unpackedVertices = first.m_unpackedVertices;
	dst.m_indexData = first.m_indexData;
	const BT::SubMeshDev* firstSub = first.SubMesh();
	if (!firstSub || !firstSub->m_layout)
		return kMeshBlendInvalidMesh;
	dst.SetUnpackedLayout(*firstSub->m_layout);
	for (int a = 0; a < kAttrCount; ++a)
		if (dst.m_attrIndex[a] < 0)
			return kMeshBlendLayoutMismatch;
	for (const MeshDataPtr& s : srcs)
		if (s->UnpackedVertexCount() == 0)
			return kMeshBlendInvalidMesh;

	// A negative vertex count becomes 0 before the cast to unsigned, and the loop stays within the
	// vertices that were read back.
	const uint32_t n = std::min<uint32_t>(uint32_t(std::max(firstSub->m_numVertices, 0)), first.UnpackedVertexCount());
	std::vector<uint32_t> corr(srcs.size());
	for (uint32_t i = 0; i < n; ++i) {
		// The first source corresponds to itself vertex by vertex; the others are matched by
		// texture coordinate once per vertex, and that match serves all four blended slots.
		corr[0] = i;
		float uv[2];
		MeshBlendReadFloats(first, first.m_attrIndex[kTexCoord], i, uv, 2);
		for (size_t k = 1; k < srcs.size(); ++k)
			corr[k] = FindNearestVertexByUV(*srcs[k], uv);
		// Relies on the EAttr order: kPos to kBinormal are the blended slots, and kTexCoord lies
		// after them. With weights 0.25 and 0.75, components 4 and 8 blend to 1 + 6 = 7.
		for (int slot = kPos; slot <= kBinormal; ++slot) {
			float x[3] = {0, 0, 0};
			for (size_t k = 0; k < srcs.size(); ++k) {
				float v[3];
				MeshBlendReadFloats(*srcs[k], srcs[k]->m_attrIndex[slot], corr[k], v, 3);
				for (int c = 0; c < 3; ++c)
					x[c] += srcs[k]->m_weight * v[c];
			}
			// Opposite directions can cancel out: (0, 0, 1) and (0, 0, -1) at 0.5 each give zero,
			// and dividing by that length would produce NaN. Such a vector is stored as it is.
			// Positions are not normalised, as their length carries meaning.
			const bool nearlyZero = std::fabs(x[0]) <= 0.0001f && std::fabs(x[1]) <= 0.0001f && std::fabs(x[2]) <= 0.0001f;
			if (slot != kPos && !nearlyZero) {
				const float length = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
				for (float& c : x)
					c /= length;
			}
			std::memcpy(dst.m_view.AttrBytes(uint32_t(dst.m_attrIndex[slot]), i), x, sizeof(x));
		}
	}
	return nullptr;
}

// --- Upload ---------------------------------------------------------------------------

void AsyncMeshBlend::PackVertices(MeshData& dst, void* bytes, uint32_t size)
{
	// Runs from the vertex lock that UploadResult queues. By then the destination carries the
	// first source's layout and quantisation frame, so the floats are packed the way that source
	// was.
	const BT::SubMeshDev* sub = dst.SubMesh();
	const BT::BTMesh* mesh = dst.m_meshRef.Get();
	if (!sub || !mesh || !sub->m_layout || !dst.m_view.m_layout || sub->m_numVertices <= 0)
		return;
	const uint32_t count = std::min<uint32_t>(uint32_t(sub->m_numVertices), dst.UnpackedVertexCount());
	const MeshBlendStreams packed(*sub->m_layout, static_cast<uint8_t*>(bytes), count);
	if (packed.m_bytes > size)
		return;
	uint8_t* src[1] = {reinterpret_cast<uint8_t*>(dst.m_unpackedVertices.data())};
	BT::GetVertexLayoutRegistry().ConvertVertices(*dst.m_view.m_layout, src, *sub->m_layout, packed.m_bases, count,
												  mesh->GetQuantization());
}

void AsyncMeshBlend::UploadResult(const MeshDataPtr& d, const MeshDataPtr& f, BT::TSubmissionQueue*)
{
	BT::SubMeshDev* ds = d->SubMesh();
	const BT::SubMeshDev* fs = f->SubMesh();
	BT::BTMesh* dm = d->m_meshRef.Get();
	const BT::BTMesh* fm = f->m_meshRef.Get();
	BT::RenderDevice* device = BT::g_RenderDevice.load();
	if (!ds || !fs || !dm || !fm || !device || !fs->m_vertexBuffer || !ds->m_vertexBuffer) {
		// Gone since the read-back (reloaded, or the device went): the
		// destination stays as it was.
		d->m_verticesReady.store(true, std::memory_order_release);
		// The flags are set although nothing was uploaded, because Execute waits for all three.
		d->m_indicesReady.store(true, std::memory_order_release);
		d->m_meshUpdated.store(true, std::memory_order_release);
		return;
	}
	// These fields must be in place before the vertex lock is submitted: PackVertices reads the
	// vertex count, the layout and the quantisation from the destination.
	ds->m_numVertices = fs->m_numVertices;
	ds->m_bonesPerVertex = fs->m_bonesPerVertex;
	ds->m_layout = fs->m_layout;
	ds->m_numIndices = int32_t(d->m_indexData.size());
	std::copy(std::begin(fm->m_quantCentre), std::end(fm->m_quantCentre), dm->m_quantCentre);
	dm->m_quantStep = fm->m_quantStep;
	std::copy(std::begin(fm->m_sphereCentre), std::end(fm->m_sphereCentre), dm->m_sphereCentre);
	dm->m_sphereRadius = fm->m_sphereRadius;
	std::copy(std::begin(fm->m_boxMin), std::end(fm->m_boxMin), dm->m_boxMin);
	std::copy(std::begin(fm->m_boxMax), std::end(fm->m_boxMax), dm->m_boxMax);
	dm->m_numTriangles = fm->m_numTriangles;
	dm->m_numVertices = fm->m_numVertices;
	if (BT::Skeleton* bones = dm->m_skeleton.get()) {
		// The op refused a first source with fewer bones.
		const BT::Skeleton* from = fm->GetSkeleton();
		for (uint32_t b = 0; from && b < bones->GetBoneCount() && b < from->GetBoneCount(); ++b) {
			bones->m_bones[b].m_parent = from->m_bones[b].m_parent;
			bones->m_bones[b].m_used = from->m_bones[b].m_used ? 1 : 0;
			if (b < bones->m_bindMatrices.size() && b < from->m_bindMatrices.size())
				bones->m_bindMatrices[b] = from->m_bindMatrices[b];
		}
	}

	// Gives the destination a buffer as large as the first source's and keeps the rest of its own
	// description. Equal sizes reuse the existing buffer. If creation fails the old buffer stays,
	// and the size checks in the copy callbacks keep the writes inside it.
	const auto resized = [device](MOR::RCPtr<BT::GFXResource>& buffer, const BT::GFXResource* like) {
		if (!like || (buffer && buffer->m_desc.BufferSize() == like->m_desc.BufferSize()))
			return;
		BT::GFXResourceDesc desc = buffer ? buffer->m_desc : like->m_desc;
		desc.m_extent[0] = like->m_desc.m_extent[0];
		if (MOR::RCPtr<BT::GFXResource> made = device->CreateResource(desc))
			buffer = std::move(made);
	};
	// Must come before the lock, which has to work on the new buffer if one was made.
	resized(ds->m_vertexBuffer, fs->m_vertexBuffer.get());
	BT::TLock(
		ds->m_vertexBuffer, 0, BT::kLockWrite, d.get(), [d] { d->m_verticesReady.store(true, std::memory_order_release); },
		[d](void* staging, const void*, uint32_t size) { PackVertices(*d, staging, size); })
		.Submit();

	resized(ds->m_indexBuffer, fs->m_indexBuffer.get());
	// Unlike the vertex buffers, the index buffer was not tested at the top, so it can be null
	// here; the flag is then set directly.
	if (ds->m_indexBuffer) {
		const uint32_t bytes = uint32_t(d->m_indexData.size() * 2);
		BT::TLock(
			ds->m_indexBuffer, 0, BT::kLockWrite, d->m_indexData.data(),
			[d] { d->m_indicesReady.store(true, std::memory_order_release); },
			[d, bytes](void* staging, const void* source, uint32_t size) {
				std::memcpy(staging, source, std::min(size, bytes));
			})
			.Submit();
	} else {
		d->m_indicesReady.store(true, std::memory_order_release);
	}
	if (BT::Material* material = d->m_materialRef.Get())
		dm->ApplyToMaterials(*material);
	// Covers only the fields changed in this function. The vertex and index flags come from their
	// own lock callbacks, so the three may be set in any order.
	d->m_meshUpdated.store(true, std::memory_order_release);
}

// --- Material blend -------------------------------------------------------------------

namespace {

void MaterialBlendLookUp(MOR::TResourceReference<BT::Material>& out, const char* name)
{
	// Without a manager the reference stays empty, and the caller handles that like a material
	// that was not found.
	if (BT::IMaterialManager* manager = BT::g_MaterialManager.load())
		manager->RequestMaterial(out, name, false);
}

// Takes two texts: the condition that failed goes to the error report, the readable sentence to
// the script.
int MaterialBlendRefuse(lua_State* L, const char* reported, const char* returned)
{
	LuaReportArgError(L, kSetMaterialBlendName, reported, 1);
	lua_pushstring(L, returned);
	return 1;
}

} // namespace

void ApplyMaterialBlend(const MOR::TResourceReference<BT::Material>& target,
						const MOR::TResourceReference<BT::Material> (&materials)[3], float weight1, float weight2)
{
	BT::Material* material = target.Get();
	if (!material)
		return;
	// Skipped when the target is its own base, as there is nothing to copy.
	if (const BT::Material* base = materials[0].Get(); base && base != material) {
		// Everything but identity, sub-materials and blend slots.
		const MOR::StrID name = material->m_name;
		// Saved first because the assignment below overwrites the whole MaterialData part, these
		// fields included.
		const int32_t subMaterials = material->m_subMaterialCount, serial = material->m_serial;
		static_cast<BT::MaterialData&>(*material) = *base;
		material->m_name = name;
		material->m_subMaterialCount = subMaterials;
		material->m_serial = serial;
	}
	const float weights[2] = {weight1, weight2};
	for (int a = 0; a < 2; ++a) {
		// Slot a takes materials[a + 1], since index 0 is the base. Percent becomes a fraction, 25
		// giving 0.25, and a slot without a material gets 0. The two weights are not scaled to a
		// common sum.
		material->m_blendMaterials[size_t(a)].m_material = materials[a + 1];
		material->m_blendMaterials[size_t(a)].m_weight = materials[a + 1].Get() ? weights[a] / 100 : 0;
	}
}

int l_SetMaterialBlendMaterials(lua_State* L)
{
	if (lua_gettop(L) != 6)
		return LuaFailFalse(L, kSetMaterialBlendName, ErrInvalidArgCount);
	const char* targetName = nullptr;
	const char* names[3] = {};
	float weights[3] = {0, 0, 0};
	// The first error is kept and the reads after it are skipped. Weights are stored at the index
	// of their material, so weights[0] stays unused for the base.
	const char* error = LuaReadArg(L, 1, targetName);
	error = error ? error : LuaReadArg(L, 2, names[0]);
	error = error ? error : LuaReadValue(L, 3, weights[1]);
	error = error ? error : LuaReadArg(L, 4, names[1]);
	error = error ? error : LuaReadValue(L, 5, weights[2]);
	error = error ? error : LuaReadArg(L, 6, names[2]);
	if (error)
		return LuaFailFalse(L, kSetMaterialBlendName, error);

	MOR::TResourceReference<BT::Material> target;
	MaterialBlendLookUp(target, targetName);
	MOR::TResourceReference<BT::Material> materials[3];
	// Round i looks up material i and then tests weight i + 1. A weight of -5 is thus refused even
	// if its material name is empty, because the test comes before the round that would set it to
	// 0. The negated comparison refuses NaN too.
	for (int i = 0; i < 3; ++i) {
		if (*names[i])
			MaterialBlendLookUp(materials[i], names[i]);
		if (i > 0 && !materials[i].Get())
			weights[i] = 0;
		// Each weight is tested before its own material is looked up.
		if (i < 2 && !(weights[i + 1] >= 0))
			return MaterialBlendRefuse(L, "blendWeight[i] >= 0", "Material weights must not be negative");
	}
	if (!target.Get())
		return MaterialBlendRefuse(L, "material", "Target material is invalid");
	// The flag test shifts a 64-bit one, as bit 34 does not fit in a 32-bit int.
	const BT::Material* base = materials[0].Get();
	if (!base || !(base->m_shaderFlags[0] & (uint64_t(1) << 34)))
		return MaterialBlendRefuse(L, "blendMaterials[0]->GetBlendMaterials()", "Target material is not a blend material");

	const float weight1 = weights[1], weight2 = weights[2];
	// The references are captured by value, since the locals are gone when the delayed call runs.
	// The array is rebuilt inside because ApplyMaterialBlend takes a reference to exactly three.
	// The script gets control back before the change is applied.
	BT::ExecDelayed([target, m0 = materials[0], m1 = materials[1], m2 = materials[2], weight1,
					 weight2](BT::TSubmissionQueue*) {
		const MOR::TResourceReference<BT::Material> held[3] = {m0, m1, m2};
		ApplyMaterialBlend(target, held, weight1, weight2);
	});
	return 0;
}

namespace {

void RegisterMeshBlend(lua_State* L)
{
	// The table stays on the stack while the function is stored in it, hence index -2, and is
	// popped afterwards to leave the stack balanced.
	LuaGetGlobalTable(L, "async");
	lua_pushcfunction(L, LuaStartAsyncOp<AsyncMeshBlend>);
	lua_setfield(L, -2, "AsyncMeshBlend");
	lua_pop(L, 1);
	lua_register(L, "SetMaterialBlendMaterials", l_SetMaterialBlendMaterials);
}

LuaModuleRegistration s_meshBlendRegistration("geMeshBlend", RegisterMeshBlend);

} // namespace

} // namespace VEX
