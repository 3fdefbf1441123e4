/*
 * Reads mesh geometry from a persist stream into CPU memory, checks it, and later moves it into
 * GPU buffers. Load runs Persist, which takes the sub-meshes in stream order while a 256-flag
 * table gathers the bone indices their vertices use, then reads the skeleton that table is checked
 * against. Load next derives the quantisation frame and finds the material. OnLoaded needs both:
 * it first writes the sub-meshes' traits into the material flags, since the choice of depth-only
 * layout reads them, then converts, splits and uploads the vertices. After the upload the CPU
 * copies are gone and m_layout describes the GPU streams.
 */
#include "BT/resources/reMesh.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/resources/crResourceRequest.h"
#include "BT/resources/reMeshResource.h"
#include "BT/resources/reVertexLayout.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderProgram.h"
#include "BT/shaders/reMaterial.h"
#include "BT/shaders/reShaderLib.h"
#include "VEX/entities/geEntity.h"

namespace BT {

namespace {

// Sub-mesh serial numbers; they need not be unique across threads.
std::atomic<int32_t> s_subMeshSerial{0};

// The least a sub-mesh record takes: five numbers, the smallest layout body
// (an empty name, two zero counts) and the two presence bytes.
constexpr uint64_t kMinSubMeshRecordBytes = 5 * 4 + 9 + 2;

// Takes one of the kMeshAttr values below. The table is built on the first call and then shared,
// so comparing names in a loop costs no new StrID.
const MOR::StrID& MeshAttrName(int which)
{
	static const MOR::StrID names[] = {MOR::StrID("bi"), MOR::StrID("tangent"), MOR::StrID("normal"),
									   MOR::StrID("binormal")};
	return names[which];
}
// These index the name table in MeshAttrName, so the two orders must agree.
enum { kMeshAttrBi, kMeshAttrTangent, kMeshAttrNormal, kMeshAttrBinormal };

// A null layout counts as having no attributes, so a sub-mesh without a layout gets its tangent
// flag cleared in ApplyToMaterials.
bool LayoutHasAttr(const VertexLayout* layout, MOR::StrID name)
{
	if (!layout)
		return false;
	for (const VertexAttr& a : layout->m_attrs)
		if (a.name == name)
			return true;
	return false;
}

// Before version 8, byte-packed normal-frame attributes and BGRA colours
// were stored with their first and third byte exchanged.
void SwapOldMeshRedBlue(SubMesh& sub, int32_t stride)
{
	// Works on a copy because the registry's layouts are shared: changing one in place would
	// change it for every mesh that uses it.
	VertexLayout fixed = *sub.m_layout;
	for (VertexAttr& a : fixed.m_attrs) {
		const bool named = a.name == MeshAttrName(kMeshAttrNormal) || a.name == MeshAttrName(kMeshAttrBinormal) ||
						   a.name == MeshAttrName(kMeshAttrTangent);
		if (!named && a.format != MOR::fmt_unorm8_bgra)
			continue;
		// An attribute with a negative offset has no place in the vertex, and one under three
		// bytes has no third byte to exchange.
		if (a.offset < 0 || VertexFormatBytes(a.format) < 3)
			continue;
		uint8_t* p = sub.m_vertices.get() + a.offset;
		for (int32_t v = 0; v < sub.m_numVertices; ++v, p += stride)
			std::swap(p[0], p[2]);
	}
	// Renaming the format waits until the bytes are exchanged, because the loop above picks its
	// colour attributes by the BGRA format. Afterwards the bytes and the registered layout agree
	// again.
	for (VertexAttr& a : fixed.m_attrs)
		if (a.format == MOR::fmt_unorm8_bgra)
			a.format = MOR::fmt_unorm8_c4;
	sub.m_layout = GetVertexLayoutRegistry().Register(fixed);
}

// Whether any index is limit or more; the lanes are 16 bits wide and the
// test has no branch, so that the loop vectorises.
bool AnyMeshIndexFrom(const uint16_t* indices, int32_t count, uint16_t limit)
{
	// Collects the comparisons as 0 or 1 and never leaves early. With limit 100, indices 5, 99 and
	// 100 give 0, 0 and 1, so the result is true.
	uint16_t over = 0;
	for (int32_t i = 0; i < count; ++i)
		over |= uint16_t(indices[i] >= limit);
	return over != 0;
}

// Bytes of vertices read at once while their bone indices are scanned: two
// of the stream's direct-read chunks, which stay in the core's cache.
constexpr uint32_t kMeshScanPieceBytes = 2 * MOR::kPersistDefaultPage;

} // namespace

MeshBytes AllocateMeshBytes(uint64_t n)
{
	// Where size_t is narrower than 64 bits, the cast below would cut a large n short and yield a
	// block smaller than asked for.
	if (n > SIZE_MAX)
		return nullptr;
	return MeshBytes(static_cast<uint8_t*>(::operator new[](n ? size_t(n) : 1, std::align_val_t(16), std::nothrow)));
}

// --- Sub-meshes --------------------------------------------------------------------------

const char* SubMesh::Persist(MOR::PersistReadStream& stream)
{
	return Persist(stream, nullptr);
}

// Reads the fields strictly in record order, since each read moves the stream on. A failure
// returns at once and leaves the fields read so far in place; BTMesh::Load clears the whole mesh
// after such an error.
const char* SubMesh::Persist(MOR::PersistReadStream& stream, uint8_t* boneBytesSeen)
{
	uint32_t flags = 0;
	if (const char* error = stream.Read(m_materialIndex))
		return error;
	if (const char* error = stream.Read(m_bonesPerVertex))
		return error;
	if (const char* error = stream.Read(flags))
		return error;
	if (const char* error = stream.Read(m_numVertices))
		return error;
	if (const char* error = stream.Read(m_numIndices))
		return error;
	// Both counts are widened to unsigned 64-bit below, where a negative one would turn into an
	// enormous size.
	if (m_numVertices < 0 || m_numIndices < 0)
		return kSubMeshPersistFailed;

	VertexLayout layout;
	if (const char* error = layout.Persist(stream))
		return error;
	// The vertex data holds stream 0 only.
	for (const VertexAttr& a : layout.m_attrs)
		if (a.stream != 0)
			return kSubMeshPersistFailed;
	// An empty layout becomes a null pointer and gives stride 0, so the vertex data of such a
	// record takes no bytes from the stream.
	m_layout = layout.m_attrs.empty() ? nullptr : GetVertexLayoutRegistry().Register(layout);
	m_id = s_subMeshSerial.fetch_add(1, std::memory_order_relaxed);
	const int32_t stride = m_layout ? m_layout->m_strides[0] : 0;
	if (stride < 0)
		return kSubMeshPersistFailed;

	uint8_t hasVertices = 0;
	if (const char* error = stream.Read(hasVertices))
		return error;
	if (hasVertices) {
		// Neither factor exceeds 2^31 - 1, so the 64-bit product cannot overflow. It is compared
		// with what the stream still holds before anything is allocated, so a damaged count cannot
		// ask for a huge block.
		const uint64_t bytes = uint64_t(m_numVertices) * uint64_t(stride);
		if (bytes > stream.Remaining() || !(m_vertices = AllocateMeshBytes(bytes)))
			return kSubMeshPersistFailed;
		if (const char* error = ReadVertices(stream, stride, boneBytesSeen))
			return error;
	} else {
		m_vertices.reset();
	}

	uint8_t hasIndices = 0;
	if (const char* error = stream.Read(hasIndices))
		return error;
	if (hasIndices) {
		const uint64_t bytes = uint64_t(m_numIndices) * 2;
		if (bytes > stream.Remaining() || !(m_indices = AllocateMeshBytes(bytes)))
			return kSubMeshPersistFailed;
		if (const char* error = stream.ReadBytes(m_indices.get(), bytes))
			return error;
		// The test runs only while the vertex count fits in 16 bits. From 65536 vertices on, every
		// u16 index is in range, and the cast would turn 65536 into a limit of 0 that refuses them
		// all. With no vertices the limit is rightly 0 and a single index fails the record.
		if (m_numVertices <= 0xFFFF && AnyMeshIndexFrom(Indices(), m_numIndices, uint16_t(m_numVertices)))
			return kSubMeshPersistFailed;
	} else {
		m_indices.reset();
	}

	if (flags & 0x10000)
		if (const char* error = stream.Read(m_extra))
			return error;
	// Before version 10 the record ends here, and the box and sphere keep the values they had; a
	// new sub-mesh has a zero box and radius -1.
	if (stream.m_version >= 10) {
		if (const char* error = stream.Read(m_boxMin))
			return error;
		if (const char* error = stream.Read(m_boxMax))
			return error;
		if (const char* error = stream.Read(m_sphereCentre))
			return error;
		if (const char* error = stream.Read(m_sphereRadius))
			return error;
	}
	return nullptr;
}

// Expects m_vertices to be allocated already for m_numVertices x stride bytes, with m_layout,
// m_bonesPerVertex and the counts set.
const char* SubMesh::ReadVertices(MOR::PersistReadStream& stream, int32_t stride, uint8_t* boneBytesSeen)
{
	// The bone indices the vertices use are noted as they are read; the
	// skeleton they index comes later in the file.
	const VertexAttr* bi = nullptr;
	if (boneBytesSeen && m_layout)
		for (const VertexAttr& a : m_layout->m_attrs)
			if (a.name == MeshAttrName(kMeshAttrBi)) {
				bi = &a;
				break;
			}
	if (bi && bi->offset < 0)
		bi = nullptr;
	// Stays 0 without a usable "bi" attribute. Otherwise it is capped by the bytes of the
	// attribute's format: a record that claims 8 influences over a four-byte format has 4 scanned.
	const int32_t influences = bi ? std::min<int32_t>(m_bonesPerVertex, int32_t(VertexFormatBytes(bi->format))) : 0;
	uint8_t seen[256] = {}; // local: the stores below cannot touch the vertices
	// Notes the bone bytes of count vertices from first on. It reads through bi, so it may run
	// only when influences is above 0.
	const auto scan = [&](int32_t first, int32_t count) {
		const uint8_t* p = m_vertices.get() + size_t(first) * size_t(stride) + bi->offset;
		if (influences == 4) {
			for (int32_t v = 0; v < count; ++v, p += stride) {
				// memcpy because the attribute need not be aligned for a 32-bit read. Byte order
				// does not matter, as all four bytes are marked alike.
				uint32_t w;
				memcpy(&w, p, 4);
				seen[w & 255] = seen[(w >> 8) & 255] = seen[(w >> 16) & 255] = seen[w >> 24] = 1;
			}
		} else {
			for (int32_t v = 0; v < count; ++v, p += stride)
				for (int32_t k = 0; k < influences; ++k)
					seen[p[k]] = 1;
		}
	};

	// The exchange walks the whole vertex block once per attribute, so an old mesh cannot be
	// scanned piece by piece. A stride of 0 must take this path too, since the piece size below
	// divides by it.
	const bool swapped = stream.m_version < 8 && m_layout;
	if (influences <= 0 || swapped || stride <= 0) {
		// Read whole: a large read goes from the file straight into place.
		if (const char* error = stream.ReadBytes(m_vertices.get(), size_t(m_numVertices) * size_t(stride)))
			return error;
		// Comes before the scan, so the bytes noted are the ones that stay in memory. The call
		// replaces m_layout while bi still points into the former layout, which therefore has to
		// outlive it.
		if (swapped)
			SwapOldMeshRedBlue(*this, stride);
		if (influences > 0)
			scan(0, m_numVertices);
	} else {
		// In pieces that the scan finds still in the cache, each large enough
		// to go from the file straight into place (the last one takes a
		// short rest with it).
		const int32_t piece = std::max<int32_t>(1, int32_t(kMeshScanPieceBytes / uint32_t(stride)));
		// With pieces of 1000 and 2300 vertices, the first read takes 1000; a second of 1000 would
		// leave 300, fewer than half a piece, so it takes 1300. The lower bound of one vertex per
		// piece keeps the loop moving when the stride exceeds the piece size.
		for (int32_t first = 0; first < m_numVertices;) {
			int32_t count = std::min(piece, m_numVertices - first);
			if (m_numVertices - first - count < piece / 2)
				count = m_numVertices - first;
			if (const char* error =
					stream.ReadBytes(m_vertices.get() + size_t(first) * size_t(stride), size_t(count) * size_t(stride)))
				return error;
			scan(first, count);
			first += count;
		}
	}
	for (int b = 0; b < 256; ++b)
		boneBytesSeen[b] |= seen[b];
	return nullptr;
}

SubMeshDev::~SubMeshDev()
{
	m_vertexBuffer = nullptr;
	m_indexBuffer = nullptr;
	m_extraResource.Release();
}

// --- The persisted mesh ------------------------------------------------------------------

template <class TSubMesh>
const char* BTMeshPersistBase<TSubMesh>::Persist(MOR::PersistReadStream& stream)
{
	if (const char* error = stream.Read(m_boxMin))
		return error;
	if (const char* error = stream.Read(m_boxMax))
		return error;
	// The sphere passes through the corners of the box: a box from (0, 0, 0) to (2, 4, 4) has
	// centre (1, 2, 2) and radius sqrt(1 + 4 + 4) = 3.
	float radius2 = 0;
	for (int i = 0; i < 3; ++i) {
		m_sphereCentre[i] = (m_boxMax[i] + m_boxMin[i]) * 0.5f;
		const float d = m_boxMax[i] - m_sphereCentre[i];
		radius2 += d * d;
	}
	m_sphereRadius = std::sqrt(radius2);

	uint32_t count = 0;
	if (const char* error = stream.Read(count))
		return error;
	// A record takes at least 31 bytes, so 100 remaining bytes can hold 3 at most. The bound keeps
	// a damaged count from allocating a vast array.
	if (count > uint32_t(INT32_MAX) || count > stream.Remaining() / kMinSubMeshRecordBytes)
		return kMeshPersistFailed;
	m_subMeshes.reset(count ? new (std::nothrow) TSubMesh[count] : nullptr);
	if (count && !m_subMeshes)
		return kMeshPersistFailed;
	m_numSubMeshes = int32_t(count);
	// Which of the 256 bone indices the vertices use.
	uint8_t boneBytesSeen[256] = {};
	for (uint32_t i = 0; i < count; ++i) {
		TSubMesh& sub = m_subMeshes[i];
		if (const char* error = sub.Persist(stream, boneBytesSeen))
			return error;
		// Sums of a damaged file may wrap; they are counts for statistics.
		m_numVertices = int32_t(uint32_t(m_numVertices) + uint32_t(sub.m_numVertices));
		m_numTriangles = int32_t(uint32_t(m_numTriangles) + uint32_t(sub.m_numIndices / 3));
	}

	uint8_t hasSkeleton = 0;
	if (const char* error = stream.Read(hasSkeleton))
		return error;
	// A rigid mesh ends here, and the bone indices noted go unused.
	if (!hasSkeleton)
		return nullptr;
	if (!m_skeleton) {
		m_skeleton.reset(new (std::nothrow) Skeleton);
		if (!m_skeleton)
			return kMeshSkeletonAllocFailed;
	}
	// The bones have to be read before the marking, which checks each noted index against their
	// number.
	if (const char* error = m_skeleton->Persist(stream))
		return error;
	return MarkUsedBones(boneBytesSeen);
}

template <class TSubMesh>
const char* BTMeshPersistBase<TSubMesh>::MarkUsedBones(const uint8_t* boneBytesSeen)
{
	Skeleton& skeleton = *m_skeleton;
	for (uint32_t b = 0; b < 256; ++b) {
		if (!boneBytesSeen[b])
			continue;
		// With 40 bones the valid indices are 0 to 39, so a vertex that uses 40 fails the whole
		// load.
		if (b >= skeleton.m_bones.size())
			return kMeshPersistFailed;
		skeleton.MarkUsed(b);
	}
	return nullptr;
}

// The box becomes zero here, not the inverted infinite box of a newly made mesh.
template <class TSubMesh>
void BTMeshPersistBase<TSubMesh>::Clear()
{
	m_skeleton.reset();
	m_subMeshes.reset();
	m_numSubMeshes = m_numVertices = m_numTriangles = 0;
	for (int i = 0; i < 3; ++i)
		m_boxMin[i] = m_boxMax[i] = m_sphereCentre[i] = m_quantCentre[i] = 0;
	m_sphereRadius = 0;
	m_quantStep = 0;
}

// Needs the box that Persist reads. One step serves all three axes, so it follows the widest one
// and quantising does not distort proportions.
template <class TSubMesh>
void BTMeshPersistBase<TSubMesh>::ComputeQuantization()
{
	float lo = 0, hi = 0;
	for (int i = 0; i < 3; ++i) {
		m_quantCentre[i] = (m_boxMax[i] - m_boxMin[i]) * 0.5f + m_boxMin[i];
		const float below = m_boxMin[i] - m_quantCentre[i], above = m_boxMax[i] - m_quantCentre[i];
		if (i == 0 || below < lo)
			lo = below;
		if (i == 0 || above > hi)
			hi = above;
	}
	// A box from -1.5 to 1.5 on its widest axis gives lo -1.5 and hi 1.5, rounded out to -2 and 2,
	// so the step is 2 / 32767. The corner at 1.5 then lies about 24575 steps from the centre,
	// inside the int16 range.
	m_quantStep = (std::ceil(hi) - std::floor(lo)) * 0.5f / 32767.0f;
}

template <class TSubMesh>
VertexQuantization BTMeshPersistBase<TSubMesh>::GetQuantization() const
{
	VertexQuantization q;
	const float scale = 1.0f / m_quantStep;
	for (int i = 0; i < 3; ++i) {
		q.scale[i] = scale;
		// Makes p x scale + offset equal to (p - centre) / step. With centre 10 and step 0.001,
		// scale is 1000 and offset -10000, so 10.5 becomes 500.
		q.offset[i] = -m_quantCentre[i] * scale;
	}
	return q;
}

// The member templates are defined in this source file, so other sources link only against the
// instantiation made here. Another sub-mesh type needs its own line.
template class BTMeshPersistBase<SubMeshDev>;

// --- The mesh resource -------------------------------------------------------------------

BTMesh::~BTMesh()
{
	m_material.Release();
	Clear();
}

const char* BTMesh::Load(const char* path)
{
	MOR::RCPtr<MOR::PersistReadStream> stream;
	if (const char* error = MOR::OpenPersistReadFile(stream, path, kMeshStreamTag, 0))
		return error;
	return Load(*stream, path);
}

const char* BTMesh::Load(MOR::PersistReadStream& stream, const char* path)
{
	if (const char* error = Persist(stream)) {
		Clear();
		return error;
	}
	ComputeQuantization();
	GetMeshMaterial(path, m_material);
	const MOR::ResourceEntry* entry = m_material.GetEntry();
	// An entry whose id is 0 counts as no material. This error, unlike a failed read, leaves the
	// geometry in place.
	return entry && entry->m_id ? nullptr : kMeshFailed;
}

// Sub-meshes that draw with the same material write the same flags, so the last one decides. When
// false is returned, the materials of earlier sub-meshes keep their changes.
bool BTMesh::ApplyToMaterials(Material& material)
{
	for (int32_t s = 0; s < m_numSubMeshes; ++s) {
		const SubMeshDev& sub = m_subMeshes[s];
		// An index equal to the count is valid, because 0 stands for the mesh's own material and
		// sub-materials count from 1.
		if (sub.m_materialIndex > material.m_subMaterialCount)
			return false;
		Material* target = material.GetSubMaterial(sub.m_materialIndex);
		if (!target || target->m_shader != MOR::StrID())
			continue;
		constexpr uint64_t kBones = uint64_t(7) << 45, kTangents = uint64_t(1) << 51;
		uint64_t& flags = target->m_shaderFlags[0];
		// The old count is cleared first, or its bits would mix with the new ones. Four bones are
		// binary 100 and set bit 47 alone.
		flags = (flags & ~kBones) | (uint64_t(uint32_t(sub.m_bonesPerVertex) & 7) << 45);
		if (LayoutHasAttr(sub.m_layout, MeshAttrName(kMeshAttrTangent)))
			flags |= kTangents;
		else
			flags &= ~kTangents;
	}
	return true;
}

bool BTMesh::ForEachDependency(MOR::ResourceDependencyVisitor visitor)
{
	// Nothing to visit counts as success.
	if (!m_material.Get())
		return true;
	return visitor(MOR::TResourceReference<>::FromEntry(m_material.GetEntry()), true);
}

MOR::IResourceTypeLoader* BTMesh::GetStaticTypeLoader()
{
	return g_MeshResourceLoader.load();
}

void GetMeshMaterial(const char* path, MOR::TResourceReference<Material>& out)
{
	// Finds the part after the last separator of either kind, so "a/b\c" gives "c". The path must
	// not be null.
	const char* name = path;
	for (const char* p = path; *p; ++p)
		if (*p == '/' || *p == '\\')
			name = p + 1;
	MOR::TResourceReference<Material> found;
	const std::string* material = VEX::FindMeshMaterial(name);
	// The error meshes' rows are keyed by their whole path.
	if (!material && name != path)
		material = VEX::FindMeshMaterial(path);
	IMaterialManager* manager = g_MaterialManager.load();
	if (material && !material->empty() && manager)
		manager->RequestMaterial(found, material->c_str(), MOR::TResourceObjRequest::Current() != nullptr);
	// Assigned even when nothing was found, so a reference that out held before does not survive.
	out = std::move(found);
}

// --- The GPU upload ----------------------------------------------------------------------

namespace {

// Base addresses of every stream of a layout over one block, each stream
// after the vertices of the streams before it.
struct MeshStreamBases {
	uint8_t* m_bases[kMaxVertexStreams] = {};

	MeshStreamBases(const VertexLayout& layout, uint8_t* block, uint32_t count)
	{
		uint64_t at = 0;
		// With strides 12 and 8 and 100 vertices, stream 0 starts at byte 0 and stream 1 at byte
		// 1200. Entries past the layout's streams stay null.
		for (uint32_t s = 0; s < layout.m_strides.size() && s < kMaxVertexStreams; ++s) {
			m_bases[s] = block + at;
			at += uint64_t(layout.m_strides[s]) * count;
		}
	}
};

uint64_t MeshLayoutBytes(const VertexLayout& layout, uint32_t count, bool rounded)
{
	uint64_t bytes = 0;
	for (int32_t stride : layout.m_strides)
		bytes += uint64_t(rounded ? (stride + 3) & ~3 : stride) * count;
	return bytes;
}

// The input layout of the depth-only program for the material's flags over
// a mesh layout; null when there is none.
const VertexLayout* DepthOnlyInputLayout(const Material& target, const VertexLayout* meshLayout)
{
	RenderDevice* device = g_RenderDevice.load();
	ShaderCache* cache = device ? device->m_shaderCache : nullptr;
	if (!cache)
		return nullptr;
	static const MOR::StrID depthOnly("MeshDepthOnly.fx");
	ProgramKey key;
	// The key takes the material's flags as they stand, so ApplyToMaterials must already have
	// written the bone count and the tangent bit; otherwise the layout of a different program
	// variant comes back.
	key.flags[0] = target.m_shaderFlags[0];
	AdjustRenderStateForPass(key.flags[0], depthOnly);
	key.defines = GetDefaultProgramStates().data();
	key.name = depthOnly;
	RenderStateKey state = NeutralRenderStateKey();
	state.vertexLayout = meshLayout;
	ProgramHandle* handle = cache->GetProgram(key, state);
	auto* program = static_cast<D3D12ShaderProgram*>(handle ? cache->ResolveProgram(handle) : nullptr);
	return program ? program->vertexLayout : nullptr;
}

} // namespace

void BTMesh::OnLoaded(MOR::ResourceEntry&)
{
	Material* material = m_material.Get();
	// Without a material, or with a sub-mesh index the material cannot serve, nothing is uploaded
	// and the geometry stays in CPU memory.
	if (!material || !ApplyToMaterials(*material))
		return;
	RenderDevice* device = g_RenderDevice.load();
	MeshResourceLoader* loader = g_MeshResourceLoader.load();
	// UploadSubMesh uses the device and its graph without testing them again, so this check has to
	// come first.
	if (!device || !device->m_graph || !loader)
		return;
	const VertexQuantization q = GetQuantization();
	std::vector<MOR::RCPtr<TRenderPass>> passes;
	passes.reserve(64);
	for (int32_t s = 0; s < m_numSubMeshes; ++s)
		UploadSubMesh(m_subMeshes[s], *material, q, passes);
	// The passes of all sub-meshes reach the loader together, after the last one has been
	// recorded.
	loader->AddUploadPasses(passes);
}

void BTMesh::UploadSubMesh(SubMeshDev& sub, Material& material, const VertexQuantization& q,
						   std::vector<MOR::RCPtr<TRenderPass>>& passes)
{
	sub.m_mesh = this;
	TSubmissionGraph& graph = *g_RenderDevice.load()->m_graph;
	VertexLayoutRegistry& layouts = GetVertexLayoutRegistry();
	const uint32_t count = uint32_t(sub.m_numVertices);

	if (sub.m_layout && sub.m_vertices) {
		// The packed form, positions quantised.
		const VertexLayout* packed = layouts.GetVariant(*sub.m_layout, kVertexPacked);
		// Comparing pointers is enough, since the registry keeps one canonical object per layout.
		// Equal means the vertices are already in packed form.
		if (packed != sub.m_layout) {
			MeshBytes converted = AllocateMeshBytes(MeshLayoutBytes(*packed, count, false));
			// Leaves the sub-mesh with its CPU vertices and indices and no GPU buffers.
			if (!converted)
				return;
			// A file's vertices hold stream 0 only, whatever strides it lists.
			uint8_t* src[kMaxVertexStreams] = {sub.m_vertices.get()};
			const MeshStreamBases dst(*packed, converted.get(), count);
			layouts.ConvertVertices(*sub.m_layout, src, *packed, dst.m_bases, count, q);
			// The old block is replaced only after the conversion, which reads from it. Vertices
			// and layout change together because each is meaningless without the other.
			sub.m_vertices = std::move(converted);
			sub.m_layout = packed;
		}

		// Stream 0 carries what the depth-only program reads, stream 1 the
		// rest; without that program (or a material that casts no shadow)
		// everything stays in stream 0.
		const Material* target = material.GetSubMaterial(sub.m_materialIndex);
		// Starting from the sub-mesh's own layout means every attribute is found in it, and so
		// everything lands in stream 0 unless a depth-only layout takes its place.
		const VertexLayout* reference = sub.m_layout;
		if (target && target->m_specialType != stDecal && target->m_specialType != stSkinnedDecal &&
			(target->m_renderFlags & rfCastShadow))
			if (const VertexLayout* input = DepthOnlyInputLayout(*target, sub.m_layout))
				reference = input;
		VertexLayout split = *sub.m_layout;
		for (uint32_t i = 0; i < split.m_attrs.size(); ++i) {
			// The name comes from the attribute that HeadOf gives, so attributes sharing a head go
			// to the same stream. If the depth-only layout lists "bi" but not "normal", "bi" goes
			// to stream 0 and "normal" to stream 1.
			const MOR::StrID name = sub.m_layout->m_attrs[sub.m_layout->HeadOf(i)].name;
			split.m_attrs[i].stream = LayoutHasAttr(reference, name) ? 0 : 1;
			// The old offsets belong to the undivided vertex and no longer hold once its
			// attributes are parted.
			split.m_attrs[i].offset = -1;
		}
		split.ComputeStrides();

		const uint64_t size = MeshLayoutBytes(split, count, true);
		// The buffer's extent is a 32-bit number, so a larger size would be cut short by the cast;
		// such a sub-mesh, like an empty one, gets no vertex buffer.
		if (size > 0 && size <= UINT32_MAX) {
			GFXResourceDesc desc;
			desc.Init(kResourceBuffer);
			desc.m_flags = GFXResourceFlagPersistent | GFXResourceFlagUsageVBV;
			desc.m_extent[0] = uint32_t(size);
			sub.m_vertexBuffer = g_RenderDevice.load()->CreateResource(desc);
			if (sub.m_vertexBuffer) {
				MOR::RCPtr<TRenderPass> pass(graph.CreateUploadPass(kQueueGraphics));
				auto* upload = static_cast<TUploadPass*>(pass.get());
				void* mapped = nullptr;
				if (upload->BeginBufferUpload(sub.m_vertexBuffer, 6, 0, uint32_t(size), &mapped) == S_OK &&
					mapped) {
					uint8_t* src[kMaxVertexStreams] = {sub.m_vertices.get()};
					const MeshStreamBases dst(split, static_cast<uint8_t*>(mapped), count);
					// Writes the split streams straight into the mapped upload memory, with no
					// further copy on the CPU side.
					layouts.ConvertVertices(*sub.m_layout, src, split, dst.m_bases, count, q);
					upload->EndUpload();
				}
				passes.push_back(std::move(pass));
			}
		}
		// From here m_layout describes the split streams and no longer the CPU vertices, which are
		// freed next.
		sub.m_layout = layouts.Register(split);
	}
	sub.m_vertices.reset();

	if (sub.m_indices && sub.m_numIndices > 0) {
		// The count is at most 2^31 - 1, so twice that is 2^32 - 2 at most and still fits in 32
		// bits.
		const uint32_t size = uint32_t(sub.m_numIndices) * 2;
		GFXResourceDesc desc;
		desc.Init(kResourceBuffer);
		desc.m_format = MOR::fmt_uint16_c1;
		desc.m_flags = GFXResourceFlagPersistent | GFXResourceFlagUsageIBV;
		desc.m_extent[0] = size;
		sub.m_indexBuffer = g_RenderDevice.load()->CreateResource(desc);
		if (sub.m_indexBuffer) {
			MOR::RCPtr<TRenderPass> pass(graph.CreateUploadPass(kQueueGraphics));
			auto* upload = static_cast<TUploadPass*>(pass.get());
			void* mapped = nullptr;
			if (upload->BeginBufferUpload(sub.m_indexBuffer, 6, 0, size, &mapped) == S_OK && mapped) {
				memcpy(mapped, sub.m_indices.get(), size);
				upload->EndUpload();
			}
			passes.push_back(std::move(pass));
		}
	}
	// Indices() returns null from now on, while m_numIndices keeps its value.
	sub.m_indices.reset();
}

} // namespace BT
