#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "BT/device/reCommandRecorder-d3d12.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/resources/reMeshResource.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/reMaterial.h"
#include "BT/terrain/btTerrainRender.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/entities/geEntity.h"
#include "VEX/entities/geEntityRender.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/script/luaThreads.h"
#include "tests/BT/terrain/terrainRendererTestSupport.h"
#include "tools/meshFileWriter.h"

namespace {

using namespace BT;

TEST(TerrainSplat, AOneCellRectangleSnapsToTheAlignmentAndCompressesWholeBlocks)
{
	auto renderer = std::make_unique<TerrainRenderer>();
	renderer->m_sizes.m_chunkSize = 512;
	renderer->m_sizes.m_mipCount = TerrainChunkMipCount(512);
	renderer->m_sizes.m_alignment = 4 << (renderer->m_sizes.m_mipCount - 1);
	renderer->m_sizes.m_splatMargin = 2;
	ASSERT_EQ(renderer->m_sizes.m_alignment, 32);
	TChunk chunk;
	chunk.m_area = {256, 512, 256};
	const struct {
		float in[4], snapped[4];
		int32_t texels[4];
	} cases[] = {
		// 16-cell steps from the origin, two texels a cell.
		{{300, 600, 301, 601}, {288, 592, 304, 608}, {64, 160, 96, 192}},
		// Past the chunk: the texels clip to [0, T].
		{{250, 700, 520, 800}, {240, 688, 528, 816}, {0, 352, 512, 512}},
	};
	for (const auto& c : cases) {
		float rect[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
		// Snapping widens the rectangle in place. An alignment of 32 texels, with 512 texels over
		// 256 cells, is 16 cells, so 300 to 301 with its margin grows to the multiples around it,
		// 288 to 304, and 600 to 601 grows to 592 to 608.
		renderer->SnapSplatRect(chunk, rect);
		for (int32_t i = 0; i < 4; ++i)
			EXPECT_EQ(rect[i], c.snapped[i]) << i;
		int32_t texels[4];
		// Texels count from the chunk's corner at two a cell: (288 - 256) x 2 = 64 and (608 - 512)
		// x 2 = 192. In the second case (240 - 256) x 2 = -32 is cut to 0 and (528 - 256) x 2 =
		// 544 to 512.
		renderer->CompressionRect(chunk, rect, texels);
		for (int32_t i = 0; i < 4; ++i)
			EXPECT_EQ(texels[i], c.texels[i]) << i;
		// Every edge stays on a whole block down to the last mip.
		for (int32_t v : texels)
			EXPECT_EQ(v % 32, 0);
	}
}

TEST(TerrainSplat, DecalsOfOneClassDrawInBatchesOfSixteenAndClassesStayTogether)
{
	std::vector<TDecalEntry> same;
	for (int32_t i = 0; i < 20; ++i)
		same.push_back({nullptr, 20 - i, 7});
	// The result lists exclusive end positions: 16 and 20 mean entries 0 to 15 and 16 to 19. The
	// list itself is sorted in place, and its heights went in as 20 down to 1.
	EXPECT_EQ(TerrainRenderer::DecalBatches(same), (std::vector<size_t>{16, 20}));
	EXPECT_EQ(same.front().m_z, 1) << "lowest first";

	std::vector<TDecalEntry> alternating;
	for (int32_t i = 0; i < 6; ++i)
		alternating.push_back({nullptr, i, uint64_t(i % 2 ? 9 : 3)});
	// The heights alternate between the two classes, so sorting by height alone would change class
	// at every entry and give six batches. Grouping by class gives two batches of three.
	EXPECT_EQ(TerrainRenderer::DecalBatches(alternating), (std::vector<size_t>{3, 6}));
	EXPECT_EQ(alternating[0].m_classHash, 3u);
	std::vector<TDecalEntry> none;
	EXPECT_TRUE(TerrainRenderer::DecalBatches(none).empty());
}

TEST(TerrainSplat, DecalInstancesComeFromTheCopiedStates)
{
	// The objects are only keys here: never read.
	auto* first = reinterpret_cast<VEX::GameObject*>(uintptr_t(0x1000));
	auto* second = reinterpret_cast<VEX::GameObject*>(uintptr_t(0x2000));
	TDecalState states[2];
	states[0].m_object = first;
	states[0].m_position = {1000, 2000, 300};
	states[0].m_axis = {0, 0, 4096};
	states[0].m_angle = 5400; // a quarter turn
	states[0].m_scale = 200;
	// The colour bytes are percentages: 0x32, 0x64 and 0x50 are 50, 100 and 80, which become 0.5,
	// 1.0 and 0.8. Opacity 50 becomes the fourth component, 0.5, and scale 200 becomes 2.0 in the
	// same way.
	states[0].m_colour = 0x326450;
	states[0].m_opacity = 50;
	states[1].m_object = second;
	// The batch lists the objects in the opposite order to the states, so instance 1 comes out
	// right only if each entry finds its state by the object pointer and not by its position.
	const TDecalEntry batch[2] = {{second, 0, 1}, {first, 300, 1}};
	TDecalBatchConstants block{};
	TerrainRenderer::FillDecalInstances(block, batch, states);
	const float colour[4] = {0.5f, 1.0f, 0.8f, 0.5f};
	for (int32_t c = 0; c < 4; ++c)
		EXPECT_FLOAT_EQ(block.m_colors[1][c], colour[c]) << c;
	EXPECT_FLOAT_EQ(block.m_scales[1], 2.0f);
	// T R S: x goes to y, scaled twice; the translation in metres, z dropped.
	const float world[12] = {0, -2, 0, 1, 2, 0, 0, 2, 0, 0, 2, 0};
	const float ts[12] = {2, 0, 0, 1, 0, 2, 0, 2, 0, 0, 2, 0};
	for (int32_t k = 0; k < 12; ++k) {
		EXPECT_NEAR(block.m_world[1][k], world[k], 1e-5f) << k;
		EXPECT_NEAR(block.m_translationScale[1][k], ts[k], 1e-5f) << k;
	}
	// The rotation alone holds -1 in row 0, column 1, where the full matrix holds -2: the scale is
	// kept out of it.
	EXPECT_NEAR(block.m_rotation[1][1], -1.0f, 1e-5f);
	EXPECT_FLOAT_EQ(block.m_scales[0], 1.0f) << "the second state's own scale";
}

TEST(TerrainSplat, AChunkKeepsFiveHundredDecalMaterialsAndRefusesTheNext)
{
	std::vector<Material> materials(501);
	TChunk chunk;
	const MOR::TResourceReference<Material> none;
	for (size_t i = 0; i < 500; ++i)
		ASSERT_TRUE(TerrainRenderer::AddChunkMaterial(chunk, &materials[i], none, false, uint16_t(i))) << i;
	// The list is full at 500. A new material is refused with false and the count stays, while the
	// calls below show that a material already listed is still accepted.
	EXPECT_FALSE(TerrainRenderer::AddChunkMaterial(chunk, &materials[500], none, false, 7));
	EXPECT_EQ(chunk.m_materialCount, 500);
	// A material already listed still raises its request; doubling for a
	// split node saturates.
	EXPECT_TRUE(TerrainRenderer::AddChunkMaterial(chunk, &materials[3], none, true, 40000));
	// 40000 doubled is 80000, more than 16 bits hold, so the request stops at 65535 instead of
	// wrapping round to 14464.
	EXPECT_EQ(chunk.m_materials[3].m_resolution, 65535);
	EXPECT_TRUE(TerrainRenderer::AddChunkMaterial(chunk, &materials[4], none, false, 2));
	// The loop requested each material with its own index, so this one stood at 4 before the
	// smaller request of 2 came in.
	EXPECT_EQ(chunk.m_materials[4].m_resolution, 4) << "never lowered";
	EXPECT_EQ(chunk.m_materials[4].m_lowestLevel, 0) << "no texture resident";
	EXPECT_EQ(chunk.m_materialCount, 500);
}

TEST(TerrainSplat, MirroringCountsAlongTheAttachChainAndAnEvenCountDrawsUnmirrored)
{
	// The object records and the parent offsets between them need the pool, so it is created
	// first. The call returns null on success.
	ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
	VEX::GameObject* parent = VEX::AllocateObjectRecord(1u << VEX::ComponentBit::Attach);
	VEX::GameObject* child = VEX::AllocateObjectRecord(1u << VEX::ComponentBit::Attach);
	ASSERT_TRUE(parent && child);
	parent->GetComponentAttach()->m_parent = 0;
	child->GetComponentAttach()->m_parent = VEX::ObjectArena::ToOffset(parent);
	const struct {
		bool parentMirrored, childMirrored, si;
		uint32_t variant;
	} cases[] = {
		{true, true, false, 4}, {true, false, false, 6}, {false, true, true, 7}, {false, false, true, 5},
	};
	for (const auto& c : cases) {
		parent->m_gameFlags = c.parentMirrored ? VEX::gofMirrored : 0;
		child->m_gameFlags = c.childMirrored ? VEX::gofMirrored : 0;
		// The variant is 4, plus 2 when an odd number of objects in the chain is mirrored, plus 1
		// for si. A mirrored child on a plain parent with si gives 4 + 2 + 1 = 7, while two
		// mirrored objects cancel out and leave 4.
		EXPECT_EQ(TerrainRenderer::DecalVariant(*child, c.si), c.variant) << c.parentMirrored << c.childMirrored;
	}
	child->GetComponentAttach()->m_parent = 0;
}

// Resolves every program and notes the handles in the order passes set them.
struct SplatProgramLog final : IProgramResolver {
	const TPipelineFields* ResolveProgram(ProgramHandle* handle, uint64_t) override
	{
		// The order of this list is what the tests compare. Every handle gets the same default
		// fields, so passes can be recorded without a compiled program.
		m_handles.push_back(handle);
		return &m_fields;
	}
	TPipelineFields m_fields;
	std::vector<ProgramHandle*> m_handles;
};

// A 256-cell terrain baked at T = 128 (two mips), with stand-in programs
// and four present types.
class TerrainSplatRecordTest : public test::TerrainRendererFixture {
protected:
	TerrainSplatRecordTest() : TerrainRendererFixture(256, 128) {}
	void SetUp() override
	{
		TerrainRendererFixture::SetUp();
		// A fatal assertion in the base SetUp only returns from that function, so it is looked for
		// here before the device is used.
		if (HasFatalFailure())
			return;
		m_saved = {TR_UseQualityCompression.m_value, TerrainSplatMaskCompute.m_value, TR_BakeTerrainDecals.m_value};
		TR_BakeTerrainDecals.m_value = 0;
		// The graph keeps a plain pointer to this member of the fixture, so TearDown clears it
		// before the base fixture and the members go away.
		static_cast<D3D12SubmissionGraph*>(m_device->m_graph.get())->m_programResolver = &m_log;
		for (TTerrainProgramTable* table : {&m_renderer.m_buildSplatPrograms, &m_renderer.m_splatPrograms,
											&m_renderer.m_compressionPrograms})
			table->m_entries.assign(16, nullptr);
		for (int32_t i = 0; i < 4; ++i)
			m_renderer.m_buildSplatPrograms.m_entries[size_t(i)] = &m_mask[i];
		// Combination 9 is the one splat entry filled. The others stay null, so a bake that picked
		// another combination would not log m_splat.
		m_renderer.m_splatPrograms.m_entries[9] = &m_splat;
		for (int32_t i = 0; i < 8; ++i)
			m_renderer.m_compressionPrograms.m_entries[size_t(i)] = &m_compress[i];
		m_renderer.m_maskRectProgram = &m_maskRect;
		for (TTypePresence& tile : m_renderer.m_typePresence)
			tile.m_bits[0] = 0x1E; // types 1-4
	}
	void TearDown() override
	{
		static_cast<D3D12SubmissionGraph*>(m_device->m_graph.get())->m_programResolver = nullptr;
		TR_UseQualityCompression.m_value = m_saved[0];
		TerrainSplatMaskCompute.m_value = m_saved[1];
		TR_BakeTerrainDecals.m_value = m_saved[2];
		// A test that starts a map ends its collision world, which would
		// otherwise follow the terrains of later tests.
		VEX::CollisionWorld::OnMapDone();
		TerrainRendererFixture::TearDown();
	}
	// Bakes the whole root chunk; the passes of the queue.
	std::vector<TRenderPass*> Bake()
	{
		// The old items and logged handles are dropped first, so both lists hold just this bake.
		// The pointers returned do not keep the passes alive; the references in m_queue.m_items
		// do.
		m_queue.m_items.clear();
		m_log.m_handles.clear();
		const TNodeArea& area = RootChunk().m_area;
		m_renderer.SplatChunk(m_queue, RootChunk(), float(area.x), float(area.y), float(area.x + area.size),
							  float(area.y + area.size));
		std::vector<TRenderPass*> passes;
		for (const QueueItem& item : m_queue.m_items)
			if (const auto* made = std::get_if<MOR::RCPtr<TRenderPass>>(&item))
				passes.push_back(made->get());
		return passes;
	}
	static int32_t Count(TRenderPass* pass, uint32_t kind)
	{
		// A pass that is neither graphics nor compute leaves this null and counts as 0.
		const D3D12CommandRecorder* commands = nullptr;
		if (auto* graphics = dynamic_cast<D3D12GraphicsPass*>(pass))
			commands = &graphics->m_commands;
		else if (auto* compute = dynamic_cast<D3D12ComputePass*>(pass))
			commands = &compute->m_commands;
		int32_t n = 0;
		if (commands)
			for (const TCommand& command : commands->m_commands)
				n += command.m_kind == kind;
		return n;
	}

	SplatProgramLog m_log;
	ProgramHandle m_mask[4], m_splat, m_compress[8], m_maskRect;
	std::vector<int64_t> m_saved;
};

// The bake's constant blocks share a few buffers filled at its start: every
// root constant buffer a pass binds was written by an earlier item. The
// passes that fill the splat targets' mips are the device's, with their
// own constants.
TEST_F(TerrainSplatRecordTest, EveryConstantBlockIsWrittenBeforeThePassThatReadsIt)
{
	for (int32_t way = 0; way < 2; ++way) {
		TerrainSplatMaskCompute.m_value = way;
		// Both sets start empty for each way, so a buffer written by the bake before cannot excuse
		// a missing upload in this one.
		std::set<const GFXResource*> written;
		std::set<const GFXResource*> buffers;
		int32_t bound = 0;
		for (TRenderPass* pass : Bake()) {
			// An upload adds its destination when the walk reaches it, so a pass that binds a
			// buffer filled later in the queue fails the check below.
			if (auto* upload = dynamic_cast<D3D12UploadPass*>(pass))
				written.insert(upload->m_destination.get());
			const D3D12CommandRecorder* commands = nullptr;
			if (auto* graphics = dynamic_cast<D3D12GraphicsPass*>(pass))
				commands = &graphics->m_commands;
			else if (auto* compute = dynamic_cast<D3D12ComputePass*>(pass))
				commands = &compute->m_commands;
			if (!commands || std::any_of(commands->m_commands.begin(), commands->m_commands.end(), [](const TCommand& c) {
					return c.m_kind == CommandSetRootSignature && (c.m_rootSignature.m_index == SlotsLayoutMiscGraphics ||
																   c.m_rootSignature.m_index == SlotsLayoutMiscCompute);
				}))
				continue;
			for (const TCommand& command : commands->m_commands)
				if (command.m_kind == CommandSetRootConstantBuffer) {
					++bound;
					buffers.insert(command.m_rootBuffer.m_resource);
					EXPECT_TRUE(written.count(command.m_rootBuffer.m_resource)) << "way " << way;
					// D3D12 requires constant buffer addresses in steps of 256 bytes, so blocks
					// that share a buffer have to start on such a step.
					EXPECT_EQ(command.m_rootBuffer.m_offset % 256, 0u);
				}
		}
		// The blocks of a bake are told apart by offset within a single buffer. More than four
		// bindings against one distinct buffer show that it really is shared.
		EXPECT_GT(bound, 4) << "way " << way;
		EXPECT_EQ(buffers.size(), 1u) << "way " << way;
	}
}

TEST_F(TerrainSplatRecordTest, LowQualityCompressionUsesVariantsFiveToSevenAtEveryMip)
{
	TR_UseQualityCompression.m_value = 0;
	Bake();
	std::vector<ProgramHandle*> compression;
	// The log mixes all programs of the bake, so the address range of m_compress picks out the
	// encoders and keeps their order.
	for (ProgramHandle* handle : m_log.m_handles)
		if (handle >= m_compress && handle < m_compress + 8)
			compression.push_back(handle);
	// Three encoders run for the first mip and then again for the second. Each low quality program
	// sits 4 above its quality counterpart, so 1, 2, 3 become 5, 6, 7.
	const std::vector<ProgramHandle*> expected = {&m_compress[5], &m_compress[6], &m_compress[7],
												  &m_compress[5], &m_compress[6], &m_compress[7]};
	EXPECT_EQ(compression, expected);

	TR_UseQualityCompression.m_value = 1;
	Bake();
	// Once for each of the two mips.
	EXPECT_EQ(std::count(m_log.m_handles.begin(), m_log.m_handles.end(), &m_compress[1]), 2);
	EXPECT_EQ(std::count(m_log.m_handles.begin(), m_log.m_handles.end(), &m_compress[5]), 0);
}

TEST_F(TerrainSplatRecordTest, TheGraphicsMaskWayDrawsAQuadPerThreeTypesThenFindsTheRectangles)
{
	TerrainSplatMaskCompute.m_value = 0;
	const std::vector<TRenderPass*> passes = Bake();
	std::vector<ProgramHandle*> masks;
	for (ProgramHandle* handle : m_log.m_handles)
		if ((handle >= m_mask && handle < m_mask + 4) || handle == &m_maskRect || handle == &m_splat)
			masks.push_back(handle);
	// Four types make two quads: one writes three types through program 3, the other writes the
	// remaining type through program 1. The rectangle program works from the finished masks and
	// the splat comes after it, so the order is part of what is checked.
	EXPECT_EQ(masks, (std::vector<ProgramHandle*>{&m_mask[3], &m_mask[1], &m_maskRect, &m_splat}));
	int32_t draws = 0, dispatches = 0;
	for (TRenderPass* pass : passes) {
		draws += Count(pass, CommandDrawIndexed);
		dispatches += Count(pass, CommandDispatch);
	}
	EXPECT_EQ(draws, 3) << "two mask quads and the splat";
	EXPECT_EQ(dispatches, 1 + 3 * 2) << "the rectangles, then three encoders a mip";

	// A device that can write the masks from compute shaders, and the switch on.
	TerrainSplatMaskCompute.m_value = 1;
	// Where the mask array lacks the UAV flag the switch has no effect and the graphics way runs
	// again, so the test expects a different result on each kind of device.
	const bool writable = m_renderer.m_materialMaskArray->m_desc.m_flags & GFXResourceFlagUsageUAV;
	Bake();
	// Combination 0 is the compute program for the masks. One run of it replaces the quads and the
	// separate rectangle program.
	EXPECT_EQ(std::count(m_log.m_handles.begin(), m_log.m_handles.end(), &m_mask[0]), writable ? 1 : 0);
	EXPECT_EQ(std::count(m_log.m_handles.begin(), m_log.m_handles.end(), &m_maskRect), writable ? 0 : 1);
}

TEST_F(TerrainSplatRecordTest, EachMipCopiesItsBlocksIntoTheChunksSliceOfEveryLayer)
{
	TChunk& child = GiveChild(4);
	m_queue.m_items.clear();
	m_renderer.SplatChunk(m_queue, child, 130, 130, 131, 131);
	std::vector<std::array<uint32_t, 6>> copies; // mip, x, width, slice, source x, source is the BC temp
	for (const QueueItem& item : m_queue.m_items) {
		const auto* made = std::get_if<MOR::RCPtr<TRenderPass>>(&item);
		auto* copy = made ? dynamic_cast<TMemCopyPass*>(made->get()) : nullptr;
		// Copies into the other layers are passed over, so the expected list has one entry for
		// each mip.
		if (!copy || copy->m_destination.m_resource != m_renderer.m_chunkLayers[0].m_texture)
			continue;
		copies.push_back({copy->m_destination.m_mip, copy->m_destination.m_x, copy->m_width, copy->m_destination.m_z,
						  copy->m_source.m_x,
						  copy->m_source.m_resource == m_renderer.m_bakeTemps[1].m_texture ? 1u : 0u});
	}
	// A 128-cell chunk at one texel a cell: the margin of 2 snaps the cell to
	// the 8-cell grid (A = 8 at two mips).
	const uint32_t slice = child.m_index;
	// Cells 130 to 131 with the margin snap to 128 to 136, eight texels at mip 0 and four at mip
	// 1. The destination starts at 0 because 128 is the child's own edge, and its z is the chunk's
	// slice of the array.
	EXPECT_EQ(copies, (std::vector<std::array<uint32_t, 6>>{{0, 0, 8, slice, 0, 1}, {1, 0, 4, slice, 0, 1}}));
	// A bake of one cell does not mark the chunk as baked, and with decal baking off no material
	// is listed.
	EXPECT_EQ(child.m_flags & kChunkBaked, 0);
	EXPECT_EQ(child.m_materialCount, 0);
}

// What a bake recorded, with every resource named by the order it first
// appears in: the items in order, each pass's kind, commands, usages,
// copies and uploads.
std::vector<std::string> RecordedBake(const std::vector<QueueItem>& items)
{
	// Addresses differ between bakes, so each resource gets a number when it first appears: the
	// first is 1, the next new one 2, and null is "-". Two bakes that use their resources in the
	// same pattern then give equal text.
	std::map<const void*, size_t> names;
	const auto name = [&](const void* resource) {
		return resource ? std::to_string(names.emplace(resource, names.size() + 1).first->second) : std::string("-");
	};
	std::vector<std::string> lines;
	for (const QueueItem& item : items) {
		const auto* made = std::get_if<MOR::RCPtr<TRenderPass>>(&item);
		if (!made) {
			// An item that is not a pass is noted by its variant index alone, which still fixes
			// its place in the order.
			lines.push_back("item " + std::to_string(item.index()));
			continue;
		}
		TRenderPass* pass = made->get();
		std::string line = "pass " + std::to_string(pass->GetKind()) + " queue " + std::to_string(pass->GetQueue());
		const D3D12CommandRecorder* commands = nullptr;
		if (auto* graphics = dynamic_cast<D3D12GraphicsPass*>(pass))
			commands = &graphics->m_commands;
		else if (auto* compute = dynamic_cast<D3D12ComputePass*>(pass))
			commands = &compute->m_commands;
		if (commands)
			for (TCommand command : commands->m_commands) {
				line += " | " + std::to_string(command.m_kind);
				std::string held;
				// The loop works on a copy of the command, so the pointer can be taken out of it.
				// name() notes which resource it was, and the null left behind keeps the address
				// out of the raw words written below.
				switch (command.m_kind) {
				case CommandSetRootConstantBuffer: held = name(std::exchange(command.m_rootBuffer.m_resource, nullptr)); break;
				case CommandSetVertexBuffer: held = name(std::exchange(command.m_vertexBuffer.m_resource, nullptr)); break;
				case CommandSetIndexBuffer: held = name(std::exchange(command.m_indexBuffer.m_resource, nullptr)); break;
				}
				uint32_t words[8];
				// The first 32 bytes go out as plain words for every kind of command, so a changed
				// count, offset or slot shows up without a case of its own.
				std::memcpy(words, &command, sizeof words);
				for (uint32_t word : words)
					line += " " + std::to_string(word);
				line += held.empty() ? "" : " @" + held;
			}
		if (commands) {
			// Named in the order the pass binds them: the usage table's own
			// order follows the resources' addresses.
			for (const auto& view : commands->m_shaderResources)
				line += " srv " + name(view.m_resource);
			for (const auto& view : commands->m_unorderedAccess)
				line += " uav " + name(view.m_resource);
			for (const auto& binding : commands->m_constantBuffers)
				line += " cbv " + name(binding.m_resource);
			for (const auto& binding : commands->m_renderTargets)
				line += " rtv " + name(binding.m_resource);
		}
		// An upload reports nothing, but asking it hands its staging memory
		// to the buffer it fills, as a frame's analysis does.
		std::vector<std::string> usages;
		if (pass->GetKind() != PassKindUpload)
			pass->ForEachResourceUsage(
				[&](GFXResource* r, ResourcePassUsage u) { usages.push_back(name(r) + ":" + std::to_string(u)); });
		std::sort(usages.begin(), usages.end());
		for (const std::string& usage : usages)
			line += " use " + usage;
		if (auto* copy = dynamic_cast<TMemCopyPass*>(pass))
			for (uint32_t v : {copy->m_width, copy->m_height, copy->m_depth, copy->m_destination.m_x,
							   copy->m_destination.m_y, copy->m_destination.m_z, copy->m_destination.m_mip,
							   copy->m_source.m_x, copy->m_source.m_y, copy->m_source.m_z, copy->m_source.m_mip})
				line += " " + std::to_string(v);
		if (auto* copy = dynamic_cast<TMemCopyPass*>(pass))
			line += " from " + name(copy->m_source.m_resource) + " to " + name(copy->m_destination.m_resource);
		if (auto* upload = dynamic_cast<D3D12UploadPass*>(pass)) {
			line += " upload " + name(upload->m_staging) + " into " + name(upload->m_destination) + " " +
					std::to_string(upload->m_region.m_x) + " " + std::to_string(upload->m_region.m_width);
			// The bytes it uploads.
			const GFXResource* staging = upload->m_staging;
			// A hash stands for the contents, which is enough to compare bakes within one run. It
			// covers m_width bytes from the start of the staging memory, and is left out when
			// there is no resource or mapping it fails.
			void* bytes = nullptr;
			if (staging && staging->m_deviceData && staging->m_deviceData->m_resource &&
				SUCCEEDED(staging->m_deviceData->m_resource->Map(0, nullptr, &bytes)) && bytes) {
				line += " " + std::to_string(std::hash<std::string_view>()(
								  std::string_view(static_cast<const char*>(bytes), upload->m_region.m_width)));
				staging->m_deviceData->m_resource->Unmap(0, nullptr);
			}
		}
		lines.push_back(line);
	}
	return lines;
}

// Passes and buffers kept between bakes carry nothing of the last one: a
// bake while the one before is still held (nothing of it can be taken
// again) and a bake after it was let go both record what the first did,
// with every constant block the same.
// The first item where two bakes differ, or "" when they agree.
std::string FirstDifference(const std::vector<std::string>& made, const std::vector<std::string>& expected)
{
	// Runs to the end of the longer list, so a missing or extra item counts as a difference too:
	// the shorter list reads "(none)" there.
	for (size_t i = 0; i < std::max(made.size(), expected.size()); ++i) {
		const std::string a = i < made.size() ? made[i] : "(none)", b = i < expected.size() ? expected[i] : "(none)";
		if (a != b)
			return "item " + std::to_string(i) + ":\n  " + a + "\nexpected\n  " + b;
	}
	return "";
}

TEST_F(TerrainSplatRecordTest, BakesInARowRecordTheSameWhetherOrNotTheLastWasLetGo)
{
	for (int32_t way = 0; way < 2; ++way) {
		SCOPED_TRACE(way);
		TerrainSplatMaskCompute.m_value = way;
		Bake();
		// Moving the items out keeps the first bake's passes, and the buffers they hold, alive
		// while the next bake records.
		std::vector<QueueItem> first = std::move(m_queue.m_items);
		const std::vector<std::string> expected = RecordedBake(first);
		// Two nearly empty recordings would agree without showing anything.
		ASSERT_GT(expected.size(), 10u);
		Bake();
		EXPECT_EQ(FirstDifference(RecordedBake(m_queue.m_items), expected), "") << "beside the first";
		// Nothing the first still holds was handed out again.
		const auto uploaded = [](const std::vector<QueueItem>& items) {
			std::set<const GFXResource*> buffers;
			for (const QueueItem& item : items)
				if (const auto* made = std::get_if<MOR::RCPtr<TRenderPass>>(&item))
					if (auto* upload = dynamic_cast<D3D12UploadPass*>(made->get()))
						buffers.insert({upload->m_staging.get(), upload->m_destination.get()});
			return buffers;
		};
		// Two uploads with a staging and a destination buffer each give four. The sets hold bare
		// addresses that are compared and not followed, so they may outlive the passes.
		const std::set<const GFXResource*> before = uploaded(first), now = uploaded(m_queue.m_items);
		EXPECT_EQ(before.size(), 4u);
		EXPECT_TRUE(std::none_of(now.begin(), now.end(), [&](const GFXResource* b) { return before.count(b); }));
		// Nothing of the first bake is held after this, and Bake() clears the second one's items
		// before it splats, so the buffers of both can be taken again. That is why either set is
		// accepted below.
		first.clear();
		for (int32_t again = 0; again < 2; ++again) {
			Bake();
			EXPECT_EQ(FirstDifference(RecordedBake(m_queue.m_items), expected), "") << "after the first was let go";
			// From the kept buffers.
			for (const GFXResource* buffer : uploaded(m_queue.m_items))
				EXPECT_TRUE(before.count(buffer) || now.count(buffer));
		}
	}
}

// A thread's gather keeps its decal query between bakes while the map's
// decal chains stay as they were. After every change of the map, and after
// moves within cells that carry decals across the edge of the box, it finds
// what a thread that keeps nothing finds, for a small chunk whose box cuts
// blocks and for the root chunk.
TEST_F(TerrainSplatRecordTest, AKeptDecalQueryFindsWhatAFreshOneFindsAfterEveryChange)
{
	TR_BakeTerrainDecals.m_value = 1;
	// No search margin: the small chunk's box lies well inside the map.
	const int64_t radius = std::exchange(TR_DecalSearchRadius.m_value, 0);
	// Positions are in thousandths of a metre, so the map has the same extent as the terrain.
	const int32_t side = int32_t(float(m_cells) * m_renderer.m_metresPerCell * 1000);
	VEX::MapInit({side, side, 0});
	constexpr uint32_t kFlags = VEX::efAlive | VEX::efBakedTerrainDecal | VEX::efBakedTerrainDecalLarge | VEX::efVisible;
	// A fixed seed gives the same sequence of coordinates in every run.
	std::mt19937 random(160);
	std::uniform_int_distribution<int32_t> coordinate(0, side - 1);
	std::vector<VEX::GameObject*> objects;
	const auto add = [&] {
		VEX::GameObject* object = VEX::AllocateObjectRecord(0);
		if (!object)
			return;
		// Flags and position are set before the insert. Later changes to either have to be
		// reported to the map, through MapUpdateObjectFlags and MapMoveObject.
		object->m_enumFlags = kFlags;
		object->SetStoredPos({coordinate(random), coordinate(random), 0});
		objects.push_back(object);
		EXPECT_TRUE(VEX::MapInsertObject(object));
	};
	for (int32_t i = 0; i < 300; ++i)
		add();
	TChunk small;
	// Sixteen cells around the middle of the terrain: 120 to 136 out of 256.
	small.m_area = {m_cells / 2 - 8, m_cells / 2 - 8, 16};
	const TChunk* chunks[2] = {&small, &RootChunk()};
	const int32_t now = VEX::GameTime();
	using Found = std::vector<std::pair<const VEX::GameObject*, int32_t>>;
	const auto gather = [&](const TChunk& chunk) {
		float rect[4] = {float(chunk.m_area.x), float(chunk.m_area.y), float(chunk.m_area.x + chunk.m_area.size),
						 float(chunk.m_area.y + chunk.m_area.size)};
		std::vector<TDecalState> states;
		m_renderer.GatherDecals(chunk, rect, now, states);
		// Each find pairs the object with its x, so a decal that moved but stayed in the list
		// still gives away an outdated position.
		Found found;
		for (const TDecalState& state : states)
			found.push_back({state.m_object, state.m_position.x});
		return found;
	};
	const auto fresh = [&](const TChunk& chunk) {
		Found found;
		// A new thread starts without a kept query, so it finds what the map holds now. join()
		// returns before found is read, so the two threads do not touch it at once.
		std::thread([&] { found = gather(chunk); }).join();
		return found;
	};
	// Moves each decal by dx where it stays in its map cell: no chain changes.
	const auto nudge = [&](int32_t dx) {
		// Only x changes, so comparing the x cell is enough. A decal that would leave its cell or
		// the map stays where it is. The step back by 4000 can therefore move decals that the
		// first step left alone, and the two steps do not simply cancel out.
		const MOR::Box& bounds = VEX::GetMapGrid().bounds;
		for (VEX::GameObject* object : objects) {
			const MOR::Point from = object->GetPos(), to{from.x + dx, from.y, 0};
			if ((int64_t(from.x) - bounds.min.x) / VEX::kMapCellSize == (int64_t(to.x) - bounds.min.x) / VEX::kMapCellSize &&
				to.x >= 0 && to.x < side) {
				VEX::MapMoveObject(object, from, to);
				object->SetStoredPos(to);
			}
		}
	};
	const std::pair<const char*, std::function<void()>> steps[] = {
		{"the same map", [] {}},
		{"a decal added", add},
		{"a decal removed",
		 [&] {
			 VEX::MapRemoveObject(objects.back());
			 VEX::FreeObjectRecord(objects.back());
			 objects.pop_back();
		 }},
		{"decal bits cleared and set",
		 [&] {
			 // Every third decal loses its bits and every sixth gets them back: 0, 6 and 12 end
			 // with the bits set, while 3, 9 and 15 stay without them.
			 for (size_t i = 0; i < objects.size(); i += 3) {
				 objects[i]->m_enumFlags &= ~VEX::kMapDecalBits;
				 VEX::MapUpdateObjectFlags(objects[i]);
			 }
			 for (size_t i = 0; i < objects.size(); i += 6) {
				 objects[i]->m_enumFlags = kFlags;
				 VEX::MapUpdateObjectFlags(objects[i]);
			 }
		 }},
		{"decals moved to other cells",
		 [&] {
			 for (size_t i = 0; i < objects.size(); i += 4) {
				 const MOR::Point from = objects[i]->GetPos(), to{coordinate(random), coordinate(random), 0};
				 VEX::MapMoveObject(objects[i], from, to);
				 objects[i]->SetStoredPos(to);
			 }
		 }},
		{"decals moved within their cells", [&] { nudge(4000); }},
		{"decals moved back within their cells", [&] { nudge(-4000); }},
	};
	bool movedAcross = false;
	for (const TChunk* chunk : chunks)
		for (const auto& [what, change] : steps) {
			SCOPED_TRACE(std::string(what) + (chunk == &small ? ", small chunk" : ", root chunk"));
			// This gather leaves the test's own thread with a query made before the change.
			// Without it the kept result would be as new as the one it is compared with.
			const Found before = gather(*chunk);
			const uint64_t version = VEX::MapDecalChainsVersion();
			change();
			const Found kept = gather(*chunk), expected = fresh(*chunk);
			EXPECT_EQ(kept, expected);
			// Two empty results would be equal without testing anything.
			EXPECT_FALSE(expected.empty());
			const auto objectsOf = [](const Found& found) {
				std::vector<const VEX::GameObject*> list;
				for (const auto& entry : found)
					list.push_back(entry.first);
				return list;
			};
			// Notes a step in which the small chunk found other decals although the chain version
			// stood still. A query that kept its final result by version alone would be wrong
			// there.
			if (chunk == &small && VEX::MapDecalChainsVersion() == version && objectsOf(before) != objectsOf(expected))
				movedAcross = true;
		}
	TR_DecalSearchRadius.m_value = radius;
	EXPECT_TRUE(movedAcross) << "some decal crossed the small chunk's box with no chain changed";
	// Each object leaves the map before its record is freed, so no chain is left pointing at a
	// freed record.
	for (VEX::GameObject* object : objects) {
		VEX::MapRemoveObject(object);
		VEX::FreeObjectRecord(object);
	}
	VEX::MapGridDone();
}

// A flat 6-metre square through a "Decal" material.
MeshFile SplatDecalSquare()
{
	MeshFile file;
	for (int32_t i = 0; i < 3; ++i) {
		file.boxMin[i] = i < 2 ? -3.0f : 0.0f;
		file.boxMax[i] = i < 2 ? 3.0f : 0.1f;
	}
	MeshFileSubMesh sub;
	sub.layout = MeshLayoutOf({{"pos", MOR::fmt_float32_c3}, {"tc1", MOR::fmt_float32_c2}});
	// Bit 0 of c picks x and bit 1 picks y, so corners 0 to 3 are (-3, -3), (3, -3), (-3, 3) and
	// (3, 3).
	for (int32_t c = 0; c < 4; ++c) {
		const float corner[3] = {c & 1 ? 3.0f : -3.0f, c & 2 ? 3.0f : -3.0f, 0};
		const float uv[2] = {float(c & 1), float(c >> 1)};
		// Values are appended in the order the layout names them, position and then texture
		// coordinate, 20 bytes a vertex.
		PutMeshValue(sub.vertices, corner);
		PutMeshValue(sub.vertices, uv);
	}
	// Both triangles share the edge from corner 0 to corner 3 and turn the same way. The test
	// below looks for draws of exactly this many indices.
	sub.indices = {0, 1, 3, 0, 3, 2};
	file.subMeshes.push_back(std::move(sub));
	return file;
}

// Forty decals of one entity, some moving, turning, fading or hanging on a
// parent: the bake's copy of each is what the object's getters give, and
// every decal is drawn.
TEST_F(TerrainSplatRecordTest, DecalCopiesAgreeWithTheGettersAndEveryDecalIsDrawn)
{
	TR_BakeTerrainDecals.m_value = 1;
	MeshResourceLoader loader;
	auto material = std::make_unique<Material>();
	material->m_specialType = stDecal;
	const MOR::TResourceReference<> materialRef =
		MOR::GetResourceManager().AddResource(MOR::StrID("TerrainSplatRecord/decal.mtl").m_id, std::move(material));
	auto mesh = std::make_unique<BTMesh>();
	const std::string bytes = WriteMeshFile(SplatDecalSquare());
	MOR::RCPtr<MOR::PersistReadStream> in = OpenMeshBytes(bytes);
	ASSERT_TRUE(in);
	ASSERT_EQ(mesh->Persist(*in), nullptr);
	mesh->ComputeQuantization();
	mesh->m_material = MOR::TResourceReference<Material>::FromEntry(materialRef.GetEntry());
	MOR::ResourceEntry uploaded(0);
	mesh->OnLoaded(uploaded);
	loader.OnFrame();
	const MOR::TResourceReference<> meshRef =
		MOR::GetResourceManager().AddResource(MOR::StrID("TerrainSplatRecord/decal.mesh").m_id, std::move(mesh));
	// In the object arena, where an object's entity offset reaches.
	auto release = [](VEX::Entity* it) {
		// The entity was built with placement new in pool memory, so it is taken down by hand: the
		// destructor first, then the memory back to the pool. A plain delete would give pool
		// memory to the heap.
		it->~Entity();
		MOR::ObjectPoolFree(it);
	};
	void* entityMemory = MOR::ObjectPoolAlloc(sizeof(VEX::Entity), alignof(VEX::Entity));
	ASSERT_NE(entityMemory, nullptr);
	std::unique_ptr<VEX::Entity, decltype(release)> entity(new (entityMemory) VEX::Entity, release);
	entity->m_states.resize(1);
	entity->m_numOwnStates = 1;
	entity->m_stateMapSize = 1;
	entity->m_stateMap = {1};
	entity->m_states[0].m_box = {{-3000, -3000, 0}, {3000, 3000, 100}};
	auto* data = new StateRenderData;
	data->m_lods.resize(1);
	data->m_lods[0].m_mesh = MOR::TResourceReference<BTMesh>::FromEntry(meshRef.GetEntry());
	entity->m_states[0].m_renderData.Reset(data);

	const int32_t side = int32_t(float(m_cells) * m_renderer.m_metresPerCell * 1000);
	VEX::MapInit({side, side, 0});
	const int32_t now = VEX::GameTime();
	using Interp = VEX::ComponentInterpolation;
	std::vector<VEX::GameObject*> objects;
	VEX::GameObject* parent = VEX::AllocateObjectRecord(1u << VEX::ComponentBit::Attach);
	ASSERT_NE(parent, nullptr);
	VEX::InitComponents(parent);
	// A mirrored parent adds one to the mirror count of the decals hanging on it, so those draw
	// with the other mirrored variant.
	parent->m_gameFlags = VEX::gofMirrored;
	parent->SetStoredPos({side / 2, side / 2, 0});
	objects.push_back(parent);
	for (int32_t i = 0; i < 40; ++i) {
		// Thirteen decals interpolate (1, 4, 7 and so on) and eight are attached (2, 7, 12 and so
		// on). Numbers 7, 22 and 37 do both, so the two are also tried together.
		const uint32_t mask = (i % 3 == 1 ? 1u << VEX::ComponentBit::Interpolation : 0) |
							  (i % 5 == 2 ? 1u << VEX::ComponentBit::Attach : 0);
		VEX::GameObject* decal = VEX::AllocateObjectRecord(mask);
		ASSERT_NE(decal, nullptr);
		VEX::InitComponents(decal);
		objects.push_back(decal);
		decal->m_enumFlags = VEX::efAlive | VEX::efBakedTerrainDecal | VEX::efVisible;
		decal->m_entity = VEX::ObjectArena::ToOffset(entity.get());
		decal->SetStateField(0);
		// The multipliers scatter the decals over the map by a fixed rule, and the height rises by
		// 10 each time, so no two share a height.
		decal->SetStoredPos({(i * 7919) % side, (i * 104729) % side, i * 10});
		decal->m_axis[0] = int16_t(i * 97 % 2048);
		decal->m_axis[2] = 4096;
		decal->m_angle = int16_t(i * 541 % 21600);
		decal->SetScaleField(uint32_t(50 + i * 3));
		// The top byte runs from 100 down to 61. The product below it stays under 2 to the power
		// of 24 even at i = 39, so the colour does not spill into that byte.
		decal->m_color = uint32_t(100 - i) << 24 | uint32_t(i * 0x030507);
		if (Interp* interp = decal->GetComponentInterpolation()) {
			interp->m_fromPos = {0, 0, 0};
			interp->m_fromAxis[2] = 4096;
			interp->m_fromAngle = 100;
			interp->m_fromColor = 0x20406080;
			for (int32_t channel = 0; channel < Interp::Channels; ++channel) {
				// Channels alternate by the parity of i + channel. One with a duration of 400 that
				// began 100 ago is a quarter of the way through at now, and its neighbour has no
				// duration.
				interp->m_start[channel] = now - 100;
				interp->m_duration[channel] = (i + channel) % 2 ? 400 : 0;
			}
		}
		if (VEX::ComponentAttach* attach = decal->GetComponentAttach()) {
			attach->m_parent = VEX::ObjectArena::ToOffset(parent);
			attach->m_spot = -1;
			attach->m_cachedScale = 150;
			attach->m_cacheTime = -1;
		}
		if (!VEX::MapInsertObject(decal))
			ADD_FAILURE() << i;
	}
	std::vector<TDecalState> states;
	const TNodeArea& area = RootChunk().m_area;
	float rect[4] = {float(area.x), float(area.y), float(area.x + area.size), float(area.y + area.size)};
	m_renderer.SnapSplatRect(RootChunk(), rect);
	// The copies are made before the loop below calls UpdateAttachTransform, so they cannot rest
	// on attach caches that the test itself brought up to date. Forty are expected because the
	// parent is not put on the map.
	m_renderer.GatherDecals(RootChunk(), rect, now, states);
	EXPECT_EQ(states.size(), 40u);
	for (const TDecalState& state : states) {
		auto& object = const_cast<VEX::GameObject&>(*state.m_object);
		MOR::Point axis = object.GetAxisAt(now);
		int32_t angle = object.GetAngleAt(now);
		if (const VEX::ComponentAttach* attach = object.GetComponentAttach(); attach && attach->m_parent) {
			// For a decal with a parent, the axis and angle to compare with are the cached ones,
			// and they are read after the update for the same time.
			object.UpdateAttachTransform(now, false);
			axis = {attach->m_cachedAxis[0], attach->m_cachedAxis[1], attach->m_cachedAxis[2]};
			angle = attach->m_cachedAngle;
		}
		const MOR::Point pos = object.GetVisualPos(now);
		EXPECT_TRUE(state.m_position == pos);
		EXPECT_TRUE(state.m_axis == axis);
		EXPECT_EQ(state.m_angle, angle);
		EXPECT_EQ(state.m_scale, object.GetAttachedOrOwnScale());
		EXPECT_EQ(state.m_colour, object.GetColorModifier(now));
		EXPECT_EQ(state.m_opacity, object.GetHierarchyOpacity(now));
		EXPECT_EQ(state.m_state, 0);
	}
	const std::vector<TRenderPass*> passes = Bake();
	// The draws are counted from recorded commands, so the objects can go before that. The decals
	// carry efAlive and were inserted, so they leave the map first; the parent was not inserted.
	for (VEX::GameObject* object : objects) {
		if (object->m_enumFlags & VEX::efAlive)
			VEX::MapRemoveObject(object);
		VEX::FreeObjectRecord(object);
	}
	VEX::MapGridDone();
	// Forty decals at no more than sixteen a batch need at least three draws, and more if they
	// fall into several classes. Adding up the instance counts gives 40 however the batches are
	// split.
	int32_t instances = 0;
	for (TRenderPass* pass : passes)
		if (auto* graphics = dynamic_cast<D3D12GraphicsPass*>(pass))
			for (const TCommand& command : graphics->m_commands.m_commands)
				if (command.m_kind == CommandDrawIndexed && command.m_values[0] == 6)
					instances += int32_t(command.m_values[3]);
	EXPECT_EQ(instances, 40) << "every decal drawn";
}

} // namespace
