// The terrain's side of the scenes: the chunk parts walk into the render
// queues of the main and depth-only scenes, each part a render op that draws
// a shared grid mesh (or its hole index buffer) placed by its instance
// record, and the two GPU tables through which the terrain shader finds a
// cell's chunk and the sizes of a chunk's neighbours.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <numbers>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "BT/frame/btSceneInputs.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/terrain/btTerrainRender.h"

namespace BT {

namespace {

// Table positions of the terrain render layout.
constexpr uint32_t kRenderSamplerSlot = 4;
constexpr uint32_t kRenderHeightSlot = 5;
constexpr uint32_t kRenderChunkTexturesSlot = 6;
constexpr uint32_t kRenderFrameTexturesSlot = 7;
// The vertex table at this slot takes two buffers, the view's and the scene's. The pixel table at
// the next slot takes the same two followed by the chunk table and the neighbour table, so the
// order in BindQueueResources is part of the layout.
constexpr uint32_t kRenderVertexConstantsSlot = 10;
constexpr uint32_t kRenderPixelConstantsSlot = 11;

// The unpublished record's word.
constexpr uint32_t kUnpublishedWord = 255;

// Copies count floats to out and moves the caller's pointer past them, so that a run of calls
// packs the fields with no gaps. The distance moved in the end is the record's size in bytes.
void RenderOpAppend(uint8_t*& out, const float* values, size_t count)
{
	std::memcpy(out, values, count * sizeof(float));
	out += count * sizeof(float);
}

// a x b, both row-major.
MOR::Matrix4 RenderOpProduct(const MOR::Matrix4& a, const float (&b)[4][4])
{
	MOR::Matrix4 out{};
	for (int32_t r = 0; r < 4; ++r)
		for (int32_t c = 0; c < 4; ++c) {
			float sum = 0;
			for (int32_t k = 0; k < 4; ++k)
				sum += a.m[r][k] * b[k][c];
			out.m[r][c] = sum;
		}
	return out;
}

// Adds part i of chunk (0: the whole area) of node area, standing for the
// node whose height range and cone are given.
void RenderOpAddItem(TRenderQueue* queue, TerrainRenderOp& op, ProgramHandle* program, float distance)
{
	// A part without a program is skipped. SetupPart leaves program pointers null when there is no
	// renderer or no shader cache, and such a part adds nothing to the queue.
	if (!queue || !program)
		return;
	RenderItem item{};
	item.op = &op;
	item.program = program;
	item.depth = distance;
	queue->AddItem(item, 1);
}

// Distance from the eye to the centre of the area, in metres, used as the item's depth. A node at
// cell 64 of size 64 has its centre at cell 96 on that axis.
float RenderOpPartDistance(const TerrainRenderer& renderer, const TNode& node, const TNodeArea& area,
						   const MOR::Pointf& eye)
{
	const float m = renderer.m_metresPerCell;
	const float x = (float(area.x) + float(area.size) * 0.5f) * m, y = (float(area.y) + float(area.size) * 0.5f) * m;
	// Heights are stored in steps of 0.002 metres, as in the part's transform. Half the sum of the
	// two heights times 0.002 is the sum times 0.001: heights 1000 and 3000 give a middle of 4
	// metres.
	const float z = (float(node.m_minHeight) + float(node.m_maxHeight)) * 0.001f;
	const float dx = eye.x - x, dy = eye.y - y, dz = eye.z - z;
	return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The cone test of the depth walk: mode 1 keeps parts facing the view
// within a quarter turn beyond the cone, mode 2 those not wholly facing it.
bool RenderOpConeKeeps(const TNormalCone& cone, const MOR::Pointf& direction, int32_t mode)
{
	// Mode 0 turns the test off and keeps every part.
	if (mode == 0)
		return true;
	const float dot = cone.m_axis[0] * direction.x + cone.m_axis[1] * direction.y + cone.m_axis[2] * direction.z;
	// phi is the angle between the cone's axis and the reversed view direction: 0 for a surface
	// facing straight back at the view, pi for one turned fully away. The clamp keeps rounding
	// from pushing the dot product outside the range of acos, which would give a NaN and make both
	// comparisons below false.
	const float phi = std::acos(std::clamp(-dot, -1.0f, 1.0f));
	const float quarter = std::numbers::pi_v<float> * 0.5f;
	// With a half angle of 0.2 the limit is about 1.77 radians, so a cone at phi 1.7 stays and one
	// at 1.8 goes.
	if (mode == 1)
		return phi <= cone.m_halfAngle + quarter;
	// With a half angle of 0.2 the limit is about 1.37 radians: a cone at phi 1.3 faces the view
	// with all its normals and is dropped, while one at 1.4 may hold a normal turned away and
	// stays.
	return phi >= quarter - cone.m_halfAngle;
}

// Child masks of node a: all inside when the node's mask is.
void RenderOpChildMasks(const TerrainRenderer& renderer, const TRoot& root, const TFrustum& frustum, uint32_t a,
						const TNodeArea& area, uint32_t mask, uint32_t (&masks)[5])
{
	// The entries are numbered 1 to 4 like the children and the chunk's quadrant parts. Entry 0 is
	// not written, and callers must not read it.
	for (int32_t i = 1; i <= 4; ++i) {
		masks[i] = 0;
		// A zero mask means no frustum plane is left to test, so the children inherit it without
		// building their boxes. Otherwise each child is tested only against the planes in its
		// parent's mask.
		if (mask == 0)
			continue;
		float box[6];
		TerrainNodeBox(renderer, root.m_nodes[4 * a + uint32_t(i)], ChildArea(area, i), box);
		masks[i] = frustum.TestBox(box, mask);
	}
}

// The walk both scenes share for node a with chunk: the whole part when the
// chunk is below the threshold or no child has a chunk of its own; else the
// children not outside, descending into those with chunks and drawing the
// chunk's quadrant parts for the others.
template <class Draw, class Descend>
void RenderOpWalk(const TRoot& root, const TChunk& chunk, const TFrustum& frustum, uint32_t a, const TNodeArea& area,
				  uint32_t mask, Draw&& draw, Descend&& descend)
{
	const TerrainRenderer& renderer = *root.m_renderer;
	// The threshold is compared in the same way in BuildChunkTable, which publishes a chunk only
	// when its parent reaches it. The two tests have to stay alike, or the shader's table and the
	// drawn parts would disagree on which chunk covers a cell.
	if (chunk.m_priority < renderer.m_sizes.m_threshold || !root.HasChildren(a)) {
		// Part 0 is drawn without a frustum test here, because the caller has already tested this
		// node's box.
		draw(0);
		return;
	}
	bool anyChild = false;
	// The children of node a sit at 4a + 1 to 4a + 4, so node 0 has 1 to 4 and node 2 has 9 to 12.
	// HasChildren was asked first, as these entries are read without another check.
	for (int32_t i = 1; i <= 4; ++i)
		anyChild = anyChild || root.m_nodes[4 * a + uint32_t(i)].m_chunk != kNoChunk;
	if (!anyChild) {
		draw(0);
		return;
	}
	uint32_t masks[5];
	RenderOpChildMasks(renderer, root, frustum, a, area, mask, masks);
	for (int32_t i = 1; i <= 4; ++i) {
		// Only the outside value drops a child. A mask of 0 means wholly inside and must go on to
		// be drawn, so this cannot become a test for zero.
		if (masks[i] == kCullOutside)
			continue;
		const uint32_t child = 4 * a + uint32_t(i);
		// Each quadrant is either handed down or drawn from this chunk, never both, so the parts
		// cover the area without overlapping.
		if (root.m_nodes[child].m_chunk != kNoChunk)
			descend(child, ChildArea(area, i), masks[i]);
		else
			draw(i);
	}
}

} // namespace

// --- The render op ---------------------------------------------------------------

uint32_t TerrainRenderOp::ItemFlagsOf(const ProgramHandle* program)
{
	// Without a program the flags are 0, which selects the record with one matrix and with the
	// scales.
	if (!program)
		return 0;
	// The variant is one byte of the key's flags, found by the effect's byte position. Bit 0 marks
	// the depth-only programs and bit 2 those that need the previous frame's matrix. Variant 4
	// gives the motion flag alone, variant 1 the depth-only flag alone.
	const uint32_t variant = uint32_t(program->key.flags[0] >> (8 * TerrainShaderFlags.m_byte)) & 0xFF;
	return (variant & 1 ? kTerrainItemDepthOnly : 0) | (variant & 4 ? kTerrainItemMotion : 0);
}

// Writes the record whose layout depends on the item flags and returns its size. One matrix, the
// place and the scales take 64 + 12 + 8 = 84 bytes; motion adds 64 for 148, and a depth-only
// record leaves out the scales for 76. The field order has to match what the terrain shader's
// variant reads.
uint32_t TerrainRenderOp::WriteInstanceFields(uint32_t itemFlags, const MOR::Matrix4& viewProjection,
											  const MOR::Matrix4& previousViewProjection, uint8_t* destination) const
{
	uint8_t* out = destination;
	const MOR::Matrix4 current = RenderOpProduct(viewProjection, m_transform);
	RenderOpAppend(out, &current.m[0][0], 16);
	if (itemFlags & kTerrainItemMotion) {
		// The part itself does not move, so the previous position uses the same transform and
		// differs only by the camera's matrix.
		const MOR::Matrix4 previous = RenderOpProduct(previousViewProjection, m_transform);
		RenderOpAppend(out, &previous.m[0][0], 16);
	}
	const float place[3] = {m_origin[0], m_origin[1], m_cellsPerStep};
	RenderOpAppend(out, place, 3);
	if (!(itemFlags & kTerrainItemDepthOnly)) {
		const float scales[2] = {m_invN, m_invStepCount};
		RenderOpAppend(out, scales, 2);
	}
	return uint32_t(out - destination);
}

// Returns the bytes written, or 0 when there is no destination or scene. The flags come from the
// program of the item being drawn, since one op can be queued with several programs in a frame and
// each may want another record.
uint32_t TerrainRenderOp::WriteInstanceData(ProgramHandle* program, const TSceneDescr* scene, uint8_t* destination,
											uint16_t)
{
	if (!destination || !scene)
		return 0;
	MOR::Matrix4 viewProjection;
	MOR::Matrix4x4Product(viewProjection, scene->camera.m_projection, scene->camera.m_view);
	const TerrainRenderer* renderer = m_chunk && m_chunk->m_root ? m_chunk->m_root->m_renderer : nullptr;
	// Until a main view has been noted the current matrix stands in for the previous one, so both
	// positions agree and the motion comes out as zero.
	const MOR::Matrix4& previous =
		renderer && renderer->m_hasViewProjection ? renderer->m_previousViewProjection : viewProjection;
	return WriteInstanceFields(ItemFlagsOf(program), viewProjection, previous, destination);
}

void TerrainRenderOp::GetGeometry(DrawGeometry& geometry)
{
	// The geometry is cleared first, so a part without a renderer or with a level outside the grid
	// meshes gives an empty draw instead of keeping what the caller passed in.
	geometry = DrawGeometry{};
	const TerrainRenderer* renderer = m_chunk && m_chunk->m_root ? m_chunk->m_root->m_renderer : nullptr;
	if (!renderer || m_lod < 0 || m_lod >= kTerrainGridLods)
		return;
	geometry.vertexBuffers[0] = renderer->m_gridVertexBuffers[m_lod];
	geometry.vertexStrides[0] = 12;
	geometry.vertexCount = uint32_t(renderer->m_gridVertexCounts[m_lod]);
	// A hole buffer replaces only the indices. Its entries refer to the same vertices as the
	// shared grid of this level, so it must be built for m_lod.
	if (m_holeIndexBuffer) {
		geometry.indexBuffer = m_holeIndexBuffer;
		geometry.indexCount = uint32_t(m_holeIndexCount);
	} else {
		geometry.indexBuffer = renderer->m_gridIndexBuffers[m_lod];
		geometry.indexCount = uint32_t(m_indexCount);
	}
}

// --- Scene submission ---------------------------------------------------------------

void TRoot::SubmitMain(TMainScene& scene, uint32_t a, const TNodeArea& area, uint32_t mask, uint16_t stamp)
{
	TNode& node = m_nodes[a];
	// A node without a chunk, or with an index beyond the pool, adds nothing. The second test
	// guards the array access below.
	if (node.m_chunk == kNoChunk || node.m_chunk >= m_renderer->m_chunks.size())
		return;
	TChunk& chunk = m_renderer->m_chunks[node.m_chunk];
	// Marks the chunk as used in this main view frame. SubmitDepth does not stamp, so being drawn
	// into a shadow map alone leaves the stamp as it was.
	chunk.m_frameStamp = stamp;

	RenderEngine* engine = g_RenderEngine.load();
	const bool prepass = engine && engine->m_depthPrepass.m_on && engine->m_depthPrepass.m_terrain;
	const bool overlay = bool(m_renderer->m_overlayTexture);
	const MOR::Pointf eye = scene.camera.GetEye();
	// Part 0 takes the area, heights and op of the node itself; parts 1 to 4 take those of the
	// child they cover. The child has no chunk of its own in that case, so the op still comes from
	// this chunk.
	const auto draw = [&](int32_t part) {
		const TNodeArea partArea = part == 0 ? area : ChildArea(area, part);
		const TNode& partNode = part == 0 ? node : m_nodes[4 * a + uint32_t(part)];
		TerrainRenderOp& op = chunk.m_ops[part];
		const float distance = RenderOpPartDistance(*m_renderer, partNode, partArea, eye);
		// The indices follow the order in which SetupPart fills m_programs: 2 is the depth-only
		// variant, 3 the one used with an overlay texture and 0 the plain one. With the prepass
		// on, the same op sits in two queues.
		if (prepass)
			RenderOpAddItem(scene.queues[TMainScene::kTerrainDepthQueue], op, op.m_programs[2], distance);
		RenderOpAddItem(scene.queues[TMainScene::kTerrainQueue], op, overlay ? op.m_programs[3] : op.m_programs[0],
						distance);
	};

	RenderOpWalk(*this, chunk, scene.frustum, a, area, mask, draw,
				 [&](uint32_t child, const TNodeArea& childArea, uint32_t childMask) {
					 SubmitMain(scene, child, childArea, childMask, stamp);
				 });
}

// Walks like SubmitMain but queues only the shadow program, with the cone test added. The test
// uses the normals of the part drawn, so a quadrant can be dropped while its siblings stay.
void TRoot::SubmitDepth(TDepthOnlyScene& scene, uint32_t a, const TNodeArea& area, uint32_t mask, int32_t coneMode)
{
	const TNode& node = m_nodes[a];
	if (node.m_chunk == kNoChunk || node.m_chunk >= m_renderer->m_chunks.size())
		return;
	TChunk& chunk = m_renderer->m_chunks[node.m_chunk];
	const MOR::Pointf eye = scene.camera.GetEye();
	// One direction serves for all parts of the view, which suits a parallel projection such as
	// the sun's.
	const MOR::Pointf direction = scene.camera.GetAxis(2);
	const auto draw = [&](int32_t part) {
		const TNode& partNode = part == 0 ? node : m_nodes[4 * a + uint32_t(part)];
		if (!RenderOpConeKeeps(partNode.m_cone, direction, coneMode))
			return;
		const TNodeArea partArea = part == 0 ? area : ChildArea(area, part);
		TerrainRenderOp& op = chunk.m_ops[part];
		RenderOpAddItem(scene.queues[TDepthOnlyScene::kTerrainQueue], op, op.m_shadowProgram,
						RenderOpPartDistance(*m_renderer, partNode, partArea, eye));
	};

	RenderOpWalk(*this, chunk, scene.frustum, a, area, mask, draw,
				 [&](uint32_t child, const TNodeArea& childArea, uint32_t childMask) {
					 SubmitDepth(scene, child, childArea, childMask, coneMode);
				 });
}

// Keeps the main view's matrix of this frame and of the one before. It is called once for each
// root, so the stamp decides whether a new frame has begun: with two roots in frame 8, the first
// call moves frame 7's matrix to the previous one and the second must not, or previous and current
// would be equal.
void TerrainRenderer::NoteMainViewProjection(const MOR::Matrix4& viewProjection, uint16_t stamp)
{
	if (!m_hasViewProjection) {
		// The first call has no earlier frame, so the current matrix serves as the previous one.
		m_previousViewProjection = viewProjection;
		m_hasViewProjection = true;
	} else if (stamp != m_viewProjectionStamp) {
		m_previousViewProjection = m_mainViewProjection;
	}
	m_mainViewProjection = viewProjection;
	m_viewProjectionStamp = stamp;
}

// --- The chunk tables ---------------------------------------------------------------

void TerrainRenderer::BuildChunkTable(TChunkTable& table) const
{
	// The first 256 records are addressed by chunk index; the second half holds a copy of them
	// ordered by size. Clearing the table first gives the records with no chunk behind them a
	// defined content.
	table.fill(TChunkRecord{});
	for (const TChunk& chunk : m_chunks) {
		TChunkRecord& record = table[chunk.m_index];
		record = {0, 0, 0, kUnpublishedWord};
		const TNode* node = chunk.Node();
		if (!node)
			continue;
		// A root's chunk is published at once. Another chunk counts only when its parent's chunk
		// exists and reaches the threshold, the condition under which the walk descends to it. The
		// parent of node 9 or 12 is (n - 1) / 4 = 2.
		bool published = chunk.m_node == 0;
		if (!published) {
			const TNode& parent = chunk.m_root->m_nodes[(chunk.m_node - 1) / 4];
			published = parent.m_chunk != kNoChunk && parent.m_chunk < m_chunks.size() &&
						m_chunks[parent.m_chunk].m_priority >= m_sizes.m_threshold;
		}
		// The last word holds the chunk index in its low byte and the baked flag in bit 8: chunk
		// 17 gives 17 before its bake and 273 after it.
		if (published)
			record = {chunk.m_area.x, chunk.m_area.y, chunk.m_area.size,
					  uint32_t(chunk.m_index) + (chunk.m_flags & kChunkBaked ? 0x100u : 0u)};
	}
	const size_t count = std::min<size_t>(m_roots.size() + m_chunks.size(), 256);
	std::copy(table.begin(), table.begin() + ptrdiff_t(count), table.begin() + 256);
	// Larger areas come first, so a chunk stands behind the chunks that enclose it. Unpublished
	// records have size 0 and fall behind the published ones. The stable sort keeps equal sizes in
	// index order, so the result does not depend on the library.
	std::stable_sort(table.begin() + 256, table.begin() + 256 + ptrdiff_t(count),
					 [](const TChunkRecord& x, const TChunkRecord& y) { return x.size > y.size; });
}

void TerrainRenderer::BuildNeighbourTable(TNeighbourTable& table) const
{
	table.fill(0);
	for (const TChunk& chunk : m_chunks) {
		const TNodeArea& area = chunk.m_area;
		// One probe for each side, a cell just outside the area in line with its first corner. An
		// area at (64, 0) of size 64 probes (63, 0), (128, 0), (64, -1) and (64, 64).
		const int32_t probes[4][2] = {
			{area.x - 1, area.y}, {area.x + area.size, area.y}, {area.x, area.y - 1}, {area.x, area.y + area.size}};
		for (int32_t k = 0; k < 4; ++k) {
			int32_t smallest = INT_MAX;
			for (const TChunk& other : m_chunks) {
				if (&other == &chunk || !other.m_root)
					continue;
				const TNodeArea& o = other.m_area;
				// Chunks nest, so a probe can lie in a large chunk and in a smaller one inside it;
				// the smallest size is kept. The ends are exclusive, which puts a cell on a shared
				// edge in just one of two neighbours.
				if (probes[k][0] >= o.x && probes[k][0] < o.x + o.size && probes[k][1] >= o.y &&
					probes[k][1] < o.y + o.size)
					smallest = std::min(smallest, o.size);
			}
			// INT_MAX stays where no chunk covers the probe, as beyond the edge of the terrain.
			table[size_t(chunk.m_index) * 4 + size_t(k)] = smallest;
		}
	}
}

void TerrainRenderer::UpdateChunkIndexTexture(TSubmissionQueue& queue)
{
	TChunkTable table;
	BuildChunkTable(table);
	// The upload pass is queued before the compute pass below, which reads the table. In the other
	// order the fill would see the records of the last update.
	TerrainUploadBuffer(queue, m_chunkTable.get(), table.data(), sizeof table);
	if (!queue.m_graph || !m_chunkIndexTexture || !m_chunkTable)
		return;
	MOR::RCPtr<TRenderPass> made(queue.m_graph->CreateComputePass(kQueueGraphics));
	auto* pass = static_cast<TComputePass*>(made.get());
	if (!pass)
		return;
	pass->SetRootSignature(SlotsLayoutTerrainCompute);
	// The count is the same as the one BuildChunkTable sorts, so the shader goes over just the
	// ordered part of the table.
	const int32_t constants[4] = {m_n - 1, int32_t(std::min<size_t>(m_roots.size() + m_chunks.size(), 256)),
								  m_sizes.m_leafSize, 0};
	pass->SetRootConstantBuffer(0, TSubresourceBinding(queue.UploadBuffer(constants, sizeof constants, kQueueGraphics),
													   0, 0));
	const TSubresourceBinding records(m_chunkTable, 8192, 0);
	pass->SetTable(TableConstantBuffers, 3, pass->AddConstantBuffers(&records, 1));
	const TUAVViewDesc target(m_chunkIndexTexture);
	pass->SetTable(TableUnorderedAccess, 2, pass->AddUnorderedAccessViews(&target, 1));
	pass->SetProgram(m_fillIndexProgram);
	const uint32_t side = m_chunkIndexTexture->m_desc.m_extent[0];
	// Rounds up to whole groups of 8 texels: a side of 100 needs 13 groups, since 12 would leave
	// the last 4 texels unwritten.
	pass->Dispatch((side + 7) / 8, (side + 7) / 8, 1);
	queue.AddPass(std::move(made));
}

void TerrainRenderer::UpdateChunkNeighbours(TSubmissionQueue& queue)
{
	TNeighbourTable table;
	BuildNeighbourTable(table);
	TerrainUploadBuffer(queue, m_neighbourTable.get(), table.data(), sizeof table);
}

// --- Binding ----------------------------------------------------------------------------

void TerrainRenderer::BindResources(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags)
{
	// Each flag binds its own table and the others are left as they are, so a caller can bind in
	// several calls. The depth inputs hook comes here directly, without the root signature or the
	// targets, which its caller has to set.
	if (!pass)
		return;
	if (flags & kSceneInputSamplers) {
		TSamplerDesc samplers[2];
		MakeSharedSamplers(samplers);
		pass->SetTable(TableSamplers, kRenderSamplerSlot, pass->AddSamplers(samplers, 2));
	}
	if (flags & 0x20) {
		const TTextureViewDesc height(m_heightTexture);
		pass->SetTable(TableShaderResources, kRenderHeightSlot, pass->AddShaderResourceViews(&height, 1));
	}
	const auto sceneBuffers = [&](TSubresourceBinding* out) {
		GFXResource* view = scene && scene->view ? scene->view->viewConstantBuffer.get() : nullptr;
		// Constant buffer views come in multiples of 256 bytes, so the size is rounded up: 300
		// becomes 512. A missing view or scene gives an empty binding and keeps the table's
		// positions in order.
		out[0] = TSubresourceBinding(view, (TMainView::kViewConstantBytes + 255) & ~255u, 0);
		out[1] = TSubresourceBinding(scene ? scene->constantBuffer.get() : nullptr,
									 (kSceneConstantBytes + 255) & ~255u, 0);
	};
	if (flags & kSceneInputConstantsA) {
		TSubresourceBinding buffers[2];
		sceneBuffers(buffers);
		pass->SetTable(TableConstantBuffers, kRenderVertexConstantsSlot, pass->AddConstantBuffers(buffers, 2));
	}
}

void TerrainRenderer::BindQueueResources(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags)
{
	if (!pass)
		return;
	// The begin value is compared as a whole, not as a bit. The root signature has to be set
	// before the tables, as a change of signature drops the tables bound earlier.
	if (flags == kSceneInputBegin) {
		pass->SetRootSignature(SlotsLayoutTerrainRender);
		// The parts are surfaces of the G-buffer like the objects': the
		// deferred lighting lights them.
		SetGBufferTargets(pass, scene);
		if (scene && scene->view) {
			const int32_t* rect = scene->view->viewRect;
			TBox box;
			box.m_left = rect[0];
			box.m_top = rect[1];
			box.m_right = rect[3];
			box.m_bottom = rect[4];
			box.m_back = 1;
			pass->SetViewport(box, 0.0f, 1.0f);
		}
		// The frame textures: the G-buffer's four entries stay empty, as
		// this pass writes those targets and a target cannot be read and
		// written by one pass; then the overlay's texture.
		TTextureViewDesc frame[5];
		// The overlay stays at entry 4 even when no overlay is loaded; the one-texel default then
		// fills it, so the table has the same length either way.
		frame[4] = TTextureViewDesc(m_overlayTexture ? m_overlayTexture : m_overlayDefault);
		pass->SetTable(TableShaderResources, kRenderFrameTexturesSlot, pass->AddShaderResourceViews(frame, 5));
	}
	BindResources(pass, scene, flags & (kSceneInputSamplers | 0x20 | kSceneInputConstantsA));
	if (flags & kSceneInputConstantsB) {
		TSubresourceBinding buffers[4];
		GFXResource* view = scene && scene->view ? scene->view->viewConstantBuffer.get() : nullptr;
		buffers[0] = TSubresourceBinding(view, (TMainView::kViewConstantBytes + 255) & ~255u, 0);
		buffers[1] =
			TSubresourceBinding(scene ? scene->constantBuffer.get() : nullptr, (kSceneConstantBytes + 255) & ~255u, 0);
		buffers[2] = TSubresourceBinding(m_chunkTable, 8192, 0);
		buffers[3] = TSubresourceBinding(m_neighbourTable, 8192, 0);
		pass->SetTable(TableConstantBuffers, kRenderPixelConstantsSlot, pass->AddConstantBuffers(buffers, 4));
	}
	if (flags & kSceneInputFrameTable) {
		// The order is fixed: the chunk index texture, the normal map, then the five layer arrays
		// at entries 2 to 6.
		TTextureViewDesc views[7] = {TTextureViewDesc(m_chunkIndexTexture), TTextureViewDesc(m_normalMap)};
		for (int32_t i = 0; i < 5; ++i)
			views[2 + i] = TTextureViewDesc(m_chunkLayers[i].m_texture);
		pass->SetTable(TableShaderResources, kRenderChunkTexturesSlot, pass->AddShaderResourceViews(views, 7));
	}
}

// --- The scenes' source ------------------------------------------------------------------

namespace {

// Gives the scenes access to the global renderer's roots. It holds no state; the index i must be
// below RootCount, as the roots are read without a check.
class TerrainRootSource final : public ITerrainSceneSource {
public:
	bool IsReady() override { return g_TerrainRenderer.m_initialised; }
	int32_t RootCount() override { return int32_t(g_TerrainRenderer.m_roots.size()); }
	void RootBox(int32_t i, float (&box)[6]) override
	{
		const TRoot& root = *g_TerrainRenderer.m_roots[size_t(i)];
		TerrainNodeBox(g_TerrainRenderer, root.m_nodes[0], root.m_area, box);
	}
	void SubmitMain(TMainScene& scene, int32_t i, uint32_t planes, uint16_t frame) override
	{
		TRoot& root = *g_TerrainRenderer.m_roots[size_t(i)];
		MOR::Matrix4 viewProjection;
		MOR::Matrix4x4Product(viewProjection, scene.camera.m_projection, scene.camera.m_view);
		// The matrix is noted before the parts are queued, because WriteInstanceData later takes
		// the previous matrix from the renderer.
		g_TerrainRenderer.NoteMainViewProjection(viewProjection, frame);
		root.SubmitMain(scene, 0, root.m_area, planes, frame);
	}
	void SubmitDepth(TDepthOnlyScene& scene, int32_t i, uint32_t planes) override
	{
		TRoot& root = *g_TerrainRenderer.m_roots[size_t(i)];
		// The setting picks mode 2 of the cone test, which drops the parts wholly facing the view
		// and keeps those turned away; with it off no part is tested.
		root.SubmitDepth(scene, 0, root.m_area, planes, TR_BoundingConeCull.m_value != 0 ? 2 : 0);
	}
	void SetLastGatheredFrame(uint16_t frame) override { g_TerrainRenderer.SetLastMainSceneStamp(frame); }
};

// It has static storage because InstallTerrainSceneHooks hands out its address.
TerrainRootSource s_terrainRootSource;

} // namespace

void InstallTerrainSceneHooks()
{
	g_TerrainSceneSource = &s_terrainRootSource;
	// The lambdas capture nothing and reach the renderer through its global, so they stay valid
	// however long the scene inputs keep them.
	g_SceneInputs.m_terrainQueueSetup = [](TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags) {
		g_TerrainRenderer.BindQueueResources(pass, scene, flags);
	};
	g_SceneInputs.m_terrainDepthInputs = [](TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags) {
		g_TerrainRenderer.BindResources(pass, scene, flags);
	};
}

} // namespace BT
