// Two terrain-wide textures derived from the grids: the normal map, rendered
// on the GPU from the height texture for each changed area (in 15-cell
// blocks) with its mips 1-4 regenerated for the same area, and the shore
// field, a signed distance to the shore computed on the CPU from the water
// grid with two exact distance transforms.
#include <algorithm>
#include <cmath>
#include <vector>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/terrain/btTerrainRender.h"
#include "MOR/grids/crDistanceTransform.h"
#include "MOR/grids/crHierarchicalGrid.h"
#include "VEX/world/geTerrain.h"

namespace BT {

namespace {

constexpr int32_t kNormalBlockCells = 15;
constexpr int32_t kNormalBlockUnits = kNormalBlockCells * VEX::Terrain::kCellSize; // 9000

// Bindings of the normal-map passes in the terrain process layout.
constexpr uint32_t kNormalConstantSlots[2] = {0, 1};
constexpr uint32_t kNormalSourceSlot = 2;

// One quad into mip of target, reading source, with the constants.
void NormalMapQuad(TSubmissionQueue& queue, GFXResource* quadIndices, ProgramHandle* program, GFXResource* target,
				   uint16_t mip, const TTextureViewDesc& source, const void* constants, uint32_t size)
{
	// The viewport and scissor cover the whole mip, so the area to redraw reaches the program only
	// through the constants. If the graph makes no pass, the target stays as it was.
	MOR::RCPtr<TRenderPass> made(queue.m_graph->CreateGraphicsPass());
	auto* pass = static_cast<TGraphicsPass*>(made.get());
	if (!pass)
		return;
	pass->SetRootSignature(SlotsLayoutTerrainProcess);
	pass->SetIndexBuffer(quadIndices, MOR::fmt_uint16_c1);
	TRenderTargetBinding binding;
	binding.m_resource = MOR::RCPtr<GFXResource>(target);
	binding.m_mip = mip;
	pass->SetTargets(0, pass->AddRenderTargets(&binding, 1));
	TBox box;
	box.m_right = int32_t(std::max(1u, target->m_desc.m_extent[0] >> mip));
	box.m_bottom = int32_t(std::max(1u, target->m_desc.m_extent[1] >> mip));
	box.m_back = 1;
	pass->SetViewport(box, 0.0f, 1.0f);
	pass->SetScissor(box);
	pass->SetTable(TableShaderResources, kNormalSourceSlot, pass->AddShaderResourceViews(&source, 1));
	const MOR::RCPtr<GFXResource> buffer = queue.UploadBuffer(constants, size, kQueueGraphics);
	// Both slots get the same uploaded buffer, so one constants struct has to serve whatever reads
	// either slot.
	for (uint32_t slot : kNormalConstantSlots)
		pass->SetRootConstantBuffer(slot, TSubresourceBinding(buffer, 0, 0));
	pass->SetProgram(program);
	pass->DrawIndexed(4, 0, 0, 1, 0);
	queue.AddPass(std::move(made));
}

} // namespace

// Widens a world rectangle, inclusive at both ends, to whole blocks with an exclusive far end. For
// x from 10000 to 10000 the near cell is 10000 / 9000 * 15 = 15 and the far one (16 + 15) / 15 *
// 15 = 30, so a single point still yields a full block. The far end stops at n.
bool NormalMapCellRect(const int32_t (&world)[4], int32_t n, int32_t (&cells)[4])
{
	// An inverted rectangle counts as empty and leaves cells unset, so a caller must test the
	// result before using them.
	if (world[2] < world[0] || world[3] < world[1])
		return false;
	cells[0] = world[0] / kNormalBlockUnits * kNormalBlockCells;
	cells[1] = world[1] / kNormalBlockUnits * kNormalBlockCells;
	cells[2] =
		std::min((world[2] / VEX::Terrain::kCellSize + kNormalBlockCells) / kNormalBlockCells * kNormalBlockCells, n);
	cells[3] =
		std::min((world[3] / VEX::Terrain::kCellSize + kNormalBlockCells) / kNormalBlockCells * kNormalBlockCells, n);
	return true;
}

void TerrainRenderer::UpdateNormalMap(TSubmissionQueue& queue, const TCellRect* worldRects, int32_t count)
{
	if (!queue.m_graph || !m_normalMap || !m_heightTexture || !m_quadIndexBuffer)
		return;
	for (int32_t i = 0; i < count; ++i) {
		const int32_t world[4] = {worldRects[i].x0, worldRects[i].y0, worldRects[i].x1, worldRects[i].y1};
		int32_t cells[4];
		if (!NormalMapCellRect(world, m_n, cells))
			continue;
		const TNormalMapConstants constants{cells[0], cells[1], cells[2], cells[3], VEX::Terrain::kCellSize, m_n, 2};
		NormalMapQuad(queue, m_quadIndexBuffer.get(), m_normalMapProgram, m_normalMap.get(), 0,
					  TTextureViewDesc(m_heightTexture), &constants, sizeof constants);
		// Has to follow the draw of the base level, which the first mip pass reads.
		UpdateNormalMapMips(queue, cells);
	}
}

// Draws each mip from the one above, going through the temporaries so that no pass reads the
// texture it draws into. Step 0 draws mip 0 into temporary 0 and copies that to mip 1, and step 1
// draws mip 2 from temporary 0. Steps 2 and 3 do the same with temporary 1 for mips 3 and 4, so
// the passes must stay in this order.
void TerrainRenderer::UpdateNormalMapMips(TSubmissionQueue& queue, const int32_t (&cells)[4])
{
	if (!queue.m_graph || !m_normalMap || !m_normalTemps[0] || !m_normalTemps[1] || !m_quadIndexBuffer)
		return;
	const int32_t x0 = cells[0], y0 = cells[1], w = cells[2] - cells[0], h = cells[3] - cells[1];
	for (int32_t e = 0; e < 4; ++e) {
		const bool even = (e & 1) == 0;
		const TNormalMipConstants constants{cells[0], cells[1], cells[2], cells[3], m_n, even ? e : 0, e};
		GFXResource* intermediate = m_normalTemps[even ? e / 2 : (e - 1) / 2].get();
		if (even)
			NormalMapQuad(queue, m_quadIndexBuffer.get(), m_normalMipProgram, intermediate, 0,
						  TTextureViewDesc(m_normalMap), &constants, sizeof constants);
		else
			NormalMapQuad(queue, m_quadIndexBuffer.get(), m_normalMipProgram, m_normalMap.get(), uint16_t(e + 1),
						  TTextureViewDesc(MOR::RCPtr<GFXResource>(intermediate)), &constants, sizeof constants);
		if (!even)
			continue;
		// A zero extent would copy the whole mip: an area narrower than the
		// mip's texel copies nothing.
		const uint32_t cw = uint32_t(w >> (e + 1)), ch = uint32_t(h >> (e + 1));
		if (cw == 0 || ch == 0)
			continue;
		MOR::RCPtr<TRenderPass> made(queue.m_graph->CreateMemCopyPass(kQueueGraphics));
		auto* copy = static_cast<TMemCopyPass*>(made.get());
		// The temporary is as large as the mip, so the same x and y serve as source and
		// destination.
		const uint32_t x = uint32_t(x0 >> (e + 1)), y = uint32_t(y0 >> (e + 1));
		copy->SetCopy(cw, ch, 1, m_normalMap, uint32_t(e + 1), x, y, 0, MOR::RCPtr<GFXResource>(intermediate), 0, x, y,
					  0);
		queue.AddPass(std::move(made));
	}
}

// Writes one 16-bit value per sample: 256 where both sides are equally far, higher on the wet side
// and lower on the dry one.
void TerrainRenderer::ComputeShoreField(int32_t width, int32_t height, const VEX::Terrain& terrain,
										const TShoreFieldDesc& desc)
{
	if (width <= 0 || height <= 0 || !desc.m_data)
		return;
	const size_t cells = size_t(width) * size_t(height);
	std::vector<float> wet(cells), dry(cells);
	const MOR::Grid* water = terrain.m_water.get();
	for (int32_t i = 0; i < height; ++i)
		for (int32_t j = 0; j < width; ++j) {
			const int32_t x = j * desc.m_cellX + desc.m_cellX / 2, y = i * desc.m_cellY + desc.m_cellY / 2;
			const int32_t g = terrain.GetHeight(MOR::Point{x, y, 0});
			const int32_t wx = x / 1200, wy = y / 1200;
			const uint32_t v = !water ? 0 : water->IsInside(wx, wy) ? water->GetValue(wx, wy) : water->m_default;
			// Samples 0 to 2 and the last two of the desc's width and height count as wet whatever
			// the ground, so land that reaches the border still gets a shore.
			const bool isDry = j > 2 && j < desc.m_width - 2 && i > 2 && i < desc.m_height - 2 && v < 4 &&
							   int32_t(v & 0xFFFC) <= g;
			const size_t k = size_t(i) * size_t(width) + size_t(j);
			// Each sample is a seed in one grid and infinite in the other, so the transforms leave
			// squared distances to the nearest wet sample in one and to the nearest dry sample in
			// the other.
			wet[k] = isDry ? MOR::kDistanceInfinity : 1.0f;
			dry[k] = isDry ? 1.0f : MOR::kDistanceInfinity;
		}
	MOR::DistanceTransform2D(wet, width, height);
	MOR::DistanceTransform2D(dry, width, height);
	const float d = std::sqrt(float(width) * float(width) + float(height) * float(height));
	const float scale = float(desc.m_cellSize) / 1000.0f * 16.0f;
	for (int32_t i = 0; i < height; ++i) {
		// The pitch is in bytes and may exceed the row's own width, so rows are stepped through a
		// byte pointer.
		auto* row = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(desc.m_data) + size_t(i) * desc.m_rowPitch);
		for (int32_t j = 0; j < width; ++j) {
			const size_t k = size_t(i) * size_t(width) + size_t(j);
			// On a field that is all wet or all dry one transform has no seed. Capping at the
			// grid's diagonal keeps that side finite, so the difference below stays usable.
			const float a = std::clamp(std::sqrt(wet[k]), 0.0f, d), b = std::clamp(std::sqrt(dry[k]), 0.0f, d);
			// With a cell size of 1000 the scale is 16: a difference of 10 samples gives 416, and
			// a dry sample 16 or more samples inland ends at 0.
			row[j] = uint16_t(std::clamp((b - a) * scale + 256.0f, 0.0f, 65535.0f));
		}
	}
}

} // namespace BT
