/*
 * Turns the frame's UI stream into render operations and passes. StartUIFrame takes the published
 * stream, builds and uploads its vertices and returns a task; that task fills the constants, walks
 * the stream into operations and has the scene's queue process them. AddUIPasses then adds the
 * blur capture and the queue's passes to the submission. The steps share RenderStream, UIVertices
 * and the single UIRenderer, so they must run in that order, between InitUIRenderer and
 * ShutdownUIRenderer.
 */
#include "BT/ui/btUILRender.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reResourceViews.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btRenderObjCache.h"
#include "BT/lighting/btEnginePostproc.h"
#include "BT/shaders/btPipelineState.h"
#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderRegistry.h"
#include "BT/ui/btUILAtlas.h"
#include "BT/ui/btUILImageCache.h"
#include "BT/ui/btUILModifiers.h"
#include "BT/ui/btUILParticles.h"
#include "BT/ui/btUILTexture.h"
#include "BT/ui/btUILWalker.h"
#include "BT/ui/btVideoPlayer.h"
#include "BT/ui/luaUILDraw.h"
#include "MOR/core/appStartup.h"
#include "MOR/images/reDataFormat.h"

namespace BT::UIL {

// Lifts a shader flag into the upper half of the key's first word, where GetUILProgram puts
// shaderFlags; the render flags fill the lower half.
constexpr uint64_t kShaderFlag = uint64_t(1) << 32;

// Each row pairs a value with the mask it is compared under. For shaderFlags 34 (32 + 2), mask 33
// leaves 32 and picks PICKER_STRIP, mask 46 leaves 34 and picks PICKER_CHANNEL 1, and mask 48
// leaves 32, so PICKER_ALPHA stays out. The bit positions must match the key built in
// GetUILProgram, and the null row ends the table.
const ShaderDefine UILDefineTable[] = {
	{"KIND", {0, 0}, {7, 0}, "0"},
	{"KIND", {1, 0}, {7, 0}, "1"},
	{"KIND", {2, 0}, {7, 0}, "2"},
	{"KIND", {3, 0}, {7, 0}, "3"},
	{"KIND", {4, 0}, {7, 0}, "4"},
	{"KIND", {5, 0}, {7, 0}, "5"},
	{"KIND", {6, 0}, {7, 0}, "6"},
	{"KIND", {7, 0}, {7, 0}, "7"},
	{"BLEND_NORMAL", {8, 0}, {24, 0}, nullptr},
	{"BLEND_ADDITIVE", {16, 0}, {24, 0}, nullptr},
	{"COLOR_PICKER", {32 * kShaderFlag, 0}, {32 * kShaderFlag, 0}, nullptr},
	{"PICKER_STRIP", {32 * kShaderFlag, 0}, {33 * kShaderFlag, 0}, nullptr},
	{"PICKER_SQUARE", {33 * kShaderFlag, 0}, {33 * kShaderFlag, 0}, nullptr},
	{"PICKER_CHANNEL", {34 * kShaderFlag, 0}, {46 * kShaderFlag, 0}, "1"},
	{"PICKER_CHANNEL", {36 * kShaderFlag, 0}, {46 * kShaderFlag, 0}, "2"},
	{"PICKER_CHANNEL", {38 * kShaderFlag, 0}, {46 * kShaderFlag, 0}, "3"},
	{"PICKER_CHANNEL", {40 * kShaderFlag, 0}, {46 * kShaderFlag, 0}, "4"},
	{"PICKER_CHANNEL", {42 * kShaderFlag, 0}, {46 * kShaderFlag, 0}, "5"},
	{"PICKER_CHANNEL", {44 * kShaderFlag, 0}, {46 * kShaderFlag, 0}, "6"},
	{"PICKER_ALPHA", {48 * kShaderFlag, 0}, {48 * kShaderFlag, 0}, nullptr},
	{"IMAGE_COMP_ALPHA", {64 * kShaderFlag, 0}, {64 * kShaderFlag, 0}, nullptr},
	{"IGNORE_ALPHA", {128 * kShaderFlag, 0}, {128 * kShaderFlag, 0}, nullptr},
	{"UI_FX", {256 * kShaderFlag, 0}, {256 * kShaderFlag, 0}, nullptr},
	{"MASKED_FX", {512 * kShaderFlag, 0}, {512 * kShaderFlag, 0}, nullptr},
	{"FADEOUT_BOX_FX", {1024 * kShaderFlag, 0}, {1024 * kShaderFlag, 0}, nullptr},
	{nullptr, {0, 0}, {0, 0}, nullptr},
};

float UILightDir[3] = {0, 0, -1};

namespace {

constexpr char kUILShader[] = "UIL.fx";
constexpr uint32_t kUIVertexStride = sizeof(TUILVertex);
constexpr uint32_t kUIConstantRoot = 10, kUIConstantRootPixel = 11, kUIPassTextureRoot = 7, kUIOpTextureRoot = 2;

void UILShaderSetProvider(ShaderRegistry& registry)
{
	static const MOR::StrID s_name(kUILShader);
	registry.Insert(s_name, UILDefineTable);
}
const ShaderSetProviderToken s_uilShaderSet = RegisterShaderSetProvider(UILShaderSetProvider);

// Returned when there is nothing to build, so that StartUIFrame gives its caller a task on either
// path.
MOR::Task s_idleUITask;
BuildUILTask s_buildUITask;

void UILUpdateLayer(bool targetsChanged) { RecreateBlurTexture(targetsChanged); }

// The initialiser runs during static initialisation, so the frame code reaches the UI through
// these pointers without naming this module. The bool exists only to make the lambda run.
const bool s_uilRenderHooked = [] {
	g_FrameFeatures.m_initUIScene = InitUIRenderer;
	g_FrameFeatures.m_releaseUI = ShutdownUIRenderer;
	g_FrameFeatures.m_buildUISceneTask = StartUIFrame;
	g_FrameFeatures.m_recordUI = AddUIPasses;
	g_FrameFeatures.m_updateUILayer = UILUpdateLayer;
	return true;
}();

RenderDevice* UILDevice() { return g_RenderDevice.load(); }

// The back buffer of the frame: the engine's, or the swap chain's current.
MOR::RCPtr<GFXResource> UILBackBuffer()
{
	// The engine's own back buffer wins over the swap chain. An empty pointer comes back when
	// there is no engine, device, swap chain or current buffer, and callers test for that.
	RenderEngine* engine = g_RenderEngine.load();
	if (!engine)
		return {};
	if (engine->m_backBuffer)
		return engine->m_backBuffer;
	RenderDevice* device = UILDevice();
	ISwapchain* swapchain =
		device && engine->m_swapchain ? device->GetNativeResource(engine->m_swapchain.get()) : nullptr;
	TBackBuffer* buffer = swapchain ? swapchain->GetCurrentBuffer() : nullptr;
	return buffer ? buffer->m_resource : MOR::RCPtr<GFXResource>();
}

void UILBackBufferSize(int32_t& width, int32_t& height)
{
	// Without a back buffer both sizes are 0, which callers must expect before they divide by
	// them.
	const MOR::RCPtr<GFXResource> buffer = UILBackBuffer();
	width = buffer ? int32_t(buffer->m_desc.m_extent[0]) : 0;
	height = buffer ? int32_t(buffer->m_desc.m_extent[1]) : 0;
}

MOR::RCPtr<GFXResource> UILCreateBuffer(uint32_t bytes, uint32_t flags)
{
	RenderDevice* device = UILDevice();
	if (!device)
		return {};
	GFXResourceDesc desc;
	desc.Init(kResourceBuffer);
	desc.m_flags = flags;
	desc.m_extent[0] = bytes;
	return device->CreateResource(desc);
}

void UILUploadBytes(TSubmissionQueue& context, GFXResource* destination, const void* bytes, uint32_t size)
{
	// Missing graph, missing destination and zero size are all quietly skipped. UploadUIVertices
	// relies on this when no vertex buffer could be made.
	if (!context.m_graph || !destination || size == 0)
		return;
	MOR::RCPtr<TUploadPass> upload(static_cast<TUploadPass*>(context.m_graph->CreateUploadPass(kQueueGraphics)));
	if (!upload)
		return;
	upload->UploadBytes(destination, 0, 0, size, bytes);
	context.AddPass(MOR::RCPtr<TRenderPass>(upload.get()));
}

// A texture as the UI binds it: RGBA8 images in their sRGB view; data (a
// mask) as stored, an sRGB format through its linear twin.
TTextureViewDesc UILTextureView(const MOR::RCPtr<GFXResource>& texture, bool data = false)
{
	// The data case is tested first, so that an RGBA8 mask is not given the sRGB view that the
	// next test would choose for it.
	if (texture && data)
		return TTextureViewDesc(texture, MOR::EDataFormat(ToLinearDataFormat(texture->m_desc.m_format)));
	if (texture && texture->m_desc.m_kind == kResourceTexture2D && texture->m_desc.m_format == MOR::fmt_unorm8_c4)
		return TTextureViewDesc(texture, MOR::fmt_srgb8_c4);
	return TTextureViewDesc(texture);
}

bool UILInverted(const MOR::Box& rect)
{
	if (rect.min.x > rect.max.x || rect.min.y > rect.max.y)
		return true;
	// Depth counts only when both corners carry a valid z; a flat box is judged by x and y alone.
	return rect.min.z != MOR::nInvalidZ && rect.max.z != MOR::nInvalidZ && rect.min.z > rect.max.z;
}

// The UI scene's queue: items keep the stream's order.
uint8_t UILBucket(const RenderItem&) { return 0; }
// With one bucket and keys taken from a rising sequence, sorting gives back the order in which the
// walk queued the items, which is the order the UI must be painted in.
bool UILOrder(const RenderItem& a, const RenderItem& b) { return a.sortKey < b.sortKey; }

void UILSetupPass(TGraphicsPass* pass, const TSceneDescr*, uint32_t flags)
{
	UIRenderer& ui = GetUIRenderer();
	// All bits set asks for the full setup: target, viewport and root signature here, and then
	// every block below as well, since their bits are set too. Other values rebind only the tables
	// whose bits they carry.
	if (flags == 0xFFFFFFFF) {
		const MOR::RCPtr<GFXResource> back = UILBackBuffer();
		if (back) {
			TRenderTargetBinding target;
			target.m_resource = back;
			// The target is bound in the format's linear twin, so the hardware does no sRGB
			// encoding when the UI writes or blends.
			target.m_format = ToLinearDataFormat(back->m_desc.m_format);
			pass->SetTargets(0, pass->AddRenderTargets(&target, 1));
			pass->SetViewport({0, 0, 0, int32_t(back->m_desc.m_extent[0]), int32_t(back->m_desc.m_extent[1]), 1}, 0.0f,
							  1.0f);
		}
		pass->SetRootSignature(SlotsLayoutForwardObject);
	}
	if (flags == 0xFFFFFFFF || (flags & 0x80)) {
		// Only the last of the six slots is filled, with the dither texture; the others remain
		// default views so that the table keeps its full length.
		TTextureViewDesc views[6];
		if (RenderEngine* engine = g_RenderEngine.load())
			views[5] = TTextureViewDesc(engine->m_ditherTexture);
		pass->SetTable(TableShaderResources, kUIPassTextureRoot, pass->AddShaderResourceViews(views, 6));
	}
	if (flags & 0xC00) {
		// Both root slots share one table, with the UI constants first and the scene constants
		// second. A missing scene leaves the second binding empty.
		const TSubresourceBinding buffers[2] = {
			TSubresourceBinding(ui.uiConstantBuffer, 0, 0),
			TSubresourceBinding(ui.scene ? ui.scene->constantBuffer : MOR::RCPtr<GFXResource>(), 0, 0)};
		const uint64_t table = pass->AddConstantBuffers(buffers, 2);
		if (flags & 0x400)
			pass->SetTable(TableConstantBuffers, kUIConstantRoot, table);
		if (flags & 0x800)
			pass->SetTable(TableConstantBuffers, kUIConstantRootPixel, table);
	}
}

// --- Building the operations ------------------------------------------------------------------

struct UILOpBuilder {
	TSubmissionQueue& context;
	DrawStream& stream;
	UIRenderer& ui;
	DrawState state;
	RenderItemBatch& batch;
	// The operation queued last, whatever its kind. AppendOrMerge compares it with the end of
	// ui.ops to learn whether something else was queued in between.
	const UILRenderOp* lastQueued = nullptr;
	// Shared by all operations, particles included, so that their sort keys interleave in stream
	// order.
	uint64_t sequence = 0;
	// Read once when the builder is made, so one walk batches throughout or not at all, even if
	// the setting changes meanwhile.
	bool batching = UILEnableBatching.m_value != 0;

	void Queue(UILRenderOp* op)
	{
		RenderItem item{};
		// The queue keeps this raw pointer until the scene has run, so the lists that own the
		// operations must not move their elements when they grow.
		item.op = op;
		item.sortKey = sequence++;
		item.program = op->program;
		ui.scene->queue->Enqueue(batch, item);
		lastQueued = op;
	}

	// The candidate's fields that come from the draw state.
	UILRenderOp Candidate(ProgramHandle* program, MOR::RCPtr<GFXResource> texture, uint64_t first, uint64_t end)
	{
		UILRenderOp op;
		op.program = program;
		// Gamma is held in thousandths: a state value of 1000 becomes 1.0 here.
		op.constants[0] = float(state.gamma) / 1000.0f;
		op.shaderFlags = state.shaderFlags;
		op.dataOffset = state.shaderDataOffset;
		op.dataSize = state.shaderDataSize;
		std::memcpy(op.paramsA, state.shaderParamsA, 16);
		std::memcpy(op.paramsB, state.shaderParamsB, 16);
		op.textures[0] = std::move(texture);
		for (int i = 0; i < 3; ++i)
			if (const UILTexture* image = state.shaderTextures[i]) {
				op.textures[i + 1] = image->GetGPUTexture();
				// Slot 0 is the drawable's own texture, so shader texture i sits in slot i + 1 and
				// marks bit i + 1. For i = 2 the mark is 2 << 2 = 8, bit 3, which Record tests for
				// textures[3].
				if (image->m_samplingFlags & kUILSampleAsData)
					op.dataViews |= uint8_t(2u << i);
			}
		op.firstVertex = first;
		op.endVertex = end;
		return op;
	}

	void AppendOrMerge(UILRenderOp&& candidate)
	{
		// Merging is allowed only when the last operation in ui.ops was also the last one queued.
		// If a blur or particle operation came between, extending the earlier range would paint
		// the new vertices beneath it.
		if (!ui.ops.empty() && lastQueued == &ui.ops.back() && batching &&
			ui.ops.back().Mergeable(candidate, stream.Data())) {
			// Mergeable has established that the candidate starts where this operation ends, so
			// moving the end takes in all its vertices.
			ui.ops.back().endVertex = candidate.endVertex;
			return;
		}
		ui.ops.push_back(std::move(candidate));
		Queue(&ui.ops.back());
	}

	// The texture a drawable record draws from; empty: not drawn.
	MOR::RCPtr<GFXResource> RecordTexture(int32_t offset, uint16_t type, AtlasView* drawn = nullptr)
	{
		AtlasView local;
		AtlasView& view = drawn ? *drawn : local;
		// Solids look up entry 0 of the atlas and so can share a texture, and thus a batch, with
		// pictures held there. A type not handled here leaves the view empty and is not drawn.
		if (type == rtSolid)
			view = AtlasLookup(context, 0, 0);
		else if (type == rtPicture) {
			const Picture item = stream.Read<Picture>(offset);
			view = AtlasLookup(context, item.atlasEntry, item.mipLevel);
		} else if (type == rtMinimapObject)
			view = AtlasLookup(context, stream.Read<MinimapObject>(offset).atlasEntry, 0);
		return view.texture;
	}
	// The mask's part of the picture, given in the picture's own texture
	// coordinates, in those its vertices carry: the atlas's, or the block-
	// rounded texture's (as the walk maps a picture's source box).
	static void MapMaskedPart(UILRenderOp& op, const AtlasView& view)
	{
		// Without valid sizes there is nothing to map against, and the division below would fail;
		// the coordinates then stay as given.
		if (view.textureSize[0] <= 0 || view.textureSize[1] <= 0 || view.imageSize[0] <= 0 || view.imageSize[1] <= 0)
			return;
		float part[4];
		std::memcpy(part, op.paramsA, sizeof part);
		for (int axis = 0; axis < 2; ++axis) {
			const float size = float(view.textureSize[axis]);
			// The rectangle's far edge is inclusive, hence the + 1. For a texture 1024 wide and a
			// rectangle from 256 to 511, base is 0.25 and span is 512/1024 - 0.25 = 0.25, so a
			// part coordinate of 0.5 maps to 0.375.
			const float base = float(view.rect[axis]) / size, span = float(view.rect[axis + 2] + 1) / size - base;
			part[axis] = base + span * part[axis];
			part[axis + 2] = base + span * part[axis + 2];
		}
		std::memcpy(op.paramsA, part, sizeof part);
	}
	VertexRange RecordRange(int32_t offset) const { return stream.Read<VertexRange>(offset); }

	// Pictures, solids and minimap objects; with batching, the following
	// ones of the same texture join. The offset of the last one taken.
	int32_t DrawImages(int32_t offset, uint16_t type)
	{
		const VertexRange range = RecordRange(offset);
		AtlasView view;
		MOR::RCPtr<GFXResource> texture = RecordTexture(offset, type, &view);
		// Returning the record's own offset lets the walk step past a picture that has no vertices
		// or no texture yet.
		if (range.count == 0 || !texture)
			return offset;
		uint64_t end = range.first + range.count;
		int32_t last = offset;
		if (batching)
			for (int32_t next = stream.Next(offset); next < stream.Size(); next = stream.Next(next)) {
				// Any other record ends the run, because a modifier, blend or gamma change would
				// alter the state that the whole batch is drawn with.
				const uint16_t nextType = stream.Header(next).type;
				if (nextType != rtSolid && nextType != rtPicture && nextType != rtMinimapObject)
					break;
				const VertexRange r = RecordRange(next);
				// A record joins only if its vertices start exactly where the run ends and it
				// draws from the same texture, since one operation has one vertex range and one
				// set of textures.
				if (r.first == 0 || r.count == 0 || r.first != end || RecordTexture(next, nextType) != texture)
					break;
				end = r.first + r.count;
				last = next;
			}
		// The texture is moved from here, so this must stay after the loop that compares against
		// it.
		UILRenderOp candidate = Candidate(state.programs[0], std::move(texture), range.first, end);
		if (type == rtPicture && (state.shaderFlags & kUILMaskedShaderFlag))
			MapMaskedPart(candidate, view);
		AppendOrMerge(std::move(candidate));
		// The walk resumes after this record; returning the first offset instead would draw the
		// joined records twice.
		return last;
	}

	void DrawLine(int32_t offset, bool antialiased)
	{
		const VertexRange range = RecordRange(offset);
		if (range.count == 0)
			return;
		// Lines draw from the atlas texture, and neighbouring ones merge when they use the same
		// program and state.
		AppendOrMerge(Candidate(state.programs[antialiased ? 2 : 1], GetAtlasTexture(), range.first,
								range.first + range.count));
	}

	void DrawVideo(int32_t offset)
	{
		const Video item = stream.Read<Video>(offset);
		// StartUIFrame writes hookResult after updating the player, so a video whose player is
		// absent or whose update failed is not drawn.
		if (item.hookResult == 0 || item.range.count == 0)
			return;
		UILRenderOp op = Candidate(state.programs[3], nullptr, item.range.first, item.range.first + item.range.count);
		// Kind 5 makes Record bind the player's textures in place of the operation's own, and
		// keeps Mergeable from joining it to anything. The stream record is remembered by offset,
		// so RenderStream must stay unchanged until the passes are recorded.
		op.kind = 5;
		op.record = offset;
		op.shaderFlags = 0;
		op.dataSize = 0;
		for (auto& texture : op.textures)
			texture.reset();
		ui.ops.push_back(std::move(op));
		Queue(&ui.ops.back());
	}

	void DrawBlur(int32_t offset)
	{
		const UILBackBufferRect item = stream.Read<UILBackBufferRect>(offset);
		if (item.firstVertex < 0)
			return;
		int32_t w = 0, h = 0;
		UILBackBufferSize(w, h);
		ui.blurOps.emplace_back();
		UILBlurRenderOp& op = ui.blurOps.back();
		const int32_t savedFlags = state.renderFlags, savedShader = state.shaderFlags;
		op.program = GetUILProgram((state.renderFlags & ~7) | kKindBlurComposite, 0);
		op.kind = 20;
		op.constants[0] = float(state.gamma) / 1000.0f;
		op.texture = item.texture ? item.texture->GetGPUTexture() : nullptr;
		// The cap keeps the weights within the operation's fixed block. The capture in AddUIPasses
		// sizes its block to the tap count and needs no cap.
		const int32_t taps = std::min(BlurTapCount(item.margin, h), UILBlurRenderOp::kMaxTaps);
		op.block[0] = op.constants[0];
		// The count is stored as integer bits in a float slot; TapCount reads it back the same
		// way.
		std::memcpy(&op.block[1], &taps, 4);
		op.block[2] = op.texture ? 1.0f : 0.0f;
		if (op.texture && w > 0 && h > 0) {
			const float tw = float(op.texture->m_desc.m_extent[0]), th = float(op.texture->m_desc.m_extent[1]);
			const MOR::Box& s = item.screen;
			const MOR::Box& t = item.textureBox;
			const auto positive = [](float v) { return v < 0 ? 0.0f : v; };
			const float scaleX = (positive(float(t.max.x - t.min.x)) / tw) / (positive(float(s.max.x - s.min.x)) / float(w));
			const float scaleY = (positive(float(t.max.y - t.min.y)) / th) / (positive(float(s.max.y - s.min.y)) / float(h));
			// Offset and scale are chosen so that (u + offset) * scale takes a screen coordinate
			// to a panel texture coordinate. For a 1920-wide screen, a box from 480 to 960 and a
			// whole 256-wide texture, the scale is 1 / 0.25 = 4 and the offset -0.25: u = 0.25
			// gives 0 and u = 0.5 gives 1.
			op.block[4] = float(t.min.x) / tw / scaleX - float(s.min.x) / float(w);
			op.block[5] = float(t.min.y) / th / scaleY - float(s.min.y) / float(h);
			op.block[6] = scaleX;
			op.block[7] = scaleY;
		}
		// This half of the blur steps by one pixel of height; the capture pass has already blurred
		// with a step of one pixel of width.
		PostProcess::ResolveGaussianWeights(taps, h > 0 ? 1.0f / float(h) : 0.0f, op.block + 8);
		op.firstVertex = uint64_t(item.firstVertex);
		// The composite draws the first six vertices of the record; the capture pass draws the six
		// that follow them.
		op.endVertex = op.firstVertex + 6;
		state.renderFlags = savedFlags;
		state.shaderFlags = savedShader;
		SelectPrograms(state);
		Queue(&op);
	}

	void Walk()
	{
		for (int32_t offset = 0; offset < stream.Size(); offset = stream.Next(offset)) {
			const uint16_t type = stream.Header(offset).type;
			switch (type) {
			case rtVideo:
				DrawVideo(offset);
				break;
			case rtLine:
			case rtAALine:
				DrawLine(offset, type == rtAALine);
				break;
			case rtMinimapObject:
			case rtSolid:
			case rtPicture:
				// Batching may consume several records, so the offset moves to the last one taken
				// before the loop advances.
				offset = DrawImages(offset, type);
				break;
			case rtBackBufferRect:
				DrawBlur(offset);
				break;
			case rtParticles:
				// The UI particle systems' own operations; they never merge.
				lastQueued = nullptr;
				// Particle operations take their keys from the same sequence, so they are painted
				// between the records that surround them.
				ForEachUIParticleOp(stream.Read<UIParticles>(offset).system, [&](IRenderOp* op, ProgramHandle* program) {
					RenderItem item{};
					item.op = op;
					item.sortKey = sequence++;
					item.program = program;
					ui.scene->queue->Enqueue(batch, item);
				});
				break;
			case rtModifierPop:
				// A pop with no open modifier is ignored.
				if (state.modifierTop >= 0) {
					const int32_t top = state.modifierTop;
					const bool shader = stream.Header(top).type == rtShaderModifier;
					// The open modifiers form a chain through the stream: each record's first
					// field holds the offset of the one around it, and a negative offset ends the
					// chain. The effect is undone from the record before the top moves outward.
					PopModifier(state, stream, top);
					state.modifierTop = stream.ReadField<int32_t>(top, 0);
					if (shader)
						SelectPrograms(state);
				}
				break;
			case rtInterpolation:
			case rtDynamicPos:
				PushModifier(state, stream, offset);
				// The newest modifier becomes the top, so that the next pop finds it.
				state.modifierTop = offset;
				break;
			case rtBlendMode:
				state.SetBlendMode(stream.Read<UILBlendMode>(offset).mode);
				// Programs depend on the render and shader flags, so each change to those must
				// select them again before the next drawable.
				SelectPrograms(state);
				break;
			case rtShaderModifier:
				PushModifier(state, stream, offset);
				state.modifierTop = offset;
				SelectPrograms(state);
				break;
			case rtGamma:
				state.gamma = stream.Read<UILGamma>(offset).gamma;
				break;
			default:
				break;
			}
		}
	}
};

void UILStoreMatrix(uint8_t* out, const float (&diagonal)[4])
{
	float m[16] = {};
	for (int i = 0; i < 4; ++i)
		m[i * 5] = diagonal[i];
	std::memcpy(out, m, sizeof m);
}

void UILStoreFloat(uint8_t* block, size_t offset, float value) { std::memcpy(block + offset, &value, 4); }

} // namespace

UIRenderer& GetUIRenderer()
{
	static UIRenderer s_renderer;
	return s_renderer;
}

int32_t BlurTapCount(int32_t margin, int32_t extent)
{
	// The margin is limited to the extent and a negative one counts as 0; an odd value is then
	// rounded up to even before halving. A margin of 5 gives 3 taps, and 4 gives 2.
	const int32_t n = std::max(0, std::min(margin, extent));
	return (n + (n & 1)) / 2;
}

// --- Operations ----------------------------------------------------------------------------------

bool UILRenderOp::Mergeable(const UILRenderOp& next, const uint8_t* streamData) const
{
	// The vertex ranges must touch, because a merged operation draws one unbroken range. Program
	// and gamma must agree as well, and only kind 0 operations merge.
	if (endVertex != next.firstVertex || program != next.program || constants[0] != next.constants[0] || kind != 0 ||
		next.kind != 0)
		return false;
	for (int i = 0; i < 4; ++i)
		if (textures[i] != next.textures[i])
			return false;
	if (dataViews != next.dataViews)
		return false;
	const bool data = UsesShaderData(shaderFlags), nextData = UsesShaderData(next.shaderFlags);
	if (!data && !nextData)
		return true;
	// Parameters and payload matter only to shaders that use shader data, so differences in them
	// do not block the simple case above.
	if (data != nextData || dataSize != next.dataSize || std::memcmp(paramsA, next.paramsA, 16) != 0 ||
		std::memcmp(paramsB, next.paramsB, 16) != 0)
		return false;
	// Payloads are compared by content, not by offset: two separate modifiers with equal bytes can
	// still share a draw.
	return dataSize <= 0 || std::memcmp(streamData + dataOffset, streamData + next.dataOffset, size_t(dataSize)) == 0;
}

void UILRenderOp::Record(TGraphicsPass& pass)
{
	if (kind == 5) {
		const Video item = RenderStream.Read<Video>(record);
		if (item.player)
			static_cast<VideoPlayer*>(item.player)->BindTextures(pass, kUIOpTextureRoot);
		return;
	}
	TTextureViewDesc views[4];
	// Bit i of dataViews says that slot i holds data to be read as stored, as set in Candidate.
	for (int i = 0; i < 4; ++i)
		views[i] = UILTextureView(textures[i], (dataViews >> i & 1) != 0);
	pass.SetTable(TableShaderResources, kUIOpTextureRoot, pass.AddShaderResourceViews(views, 4));
}

void UILRenderOp::PrepareDraw(DrawGeometry& geometry) const
{
	geometry = DrawGeometry{};
	geometry.vertexBuffers[0] = GetUIRenderer().vertexBuffer;
	geometry.vertexStrides[0] = kUIVertexStride;
	geometry.baseVertex = uint32_t(firstVertex);
	geometry.vertexCount = uint32_t(endVertex - firstVertex);
}

uint32_t UILRenderOp::InstanceDataSize() const
{
	if (!UsesShaderData(shaderFlags))
		return 16;
	// The size covers 48 bytes of constants and parameters plus the payload, rounded up to 16. A
	// payload of 20 bytes gives 68, which becomes 80. WriteInstanceData returns this same size, so
	// the two must change together.
	return (48 + uint32_t(std::max(dataSize, 0)) + 15) & ~15u;
}

uint32_t UILRenderOp::WriteInstanceData(uint8_t* destination) const
{
	std::memcpy(destination, constants, 16);
	if (!UsesShaderData(shaderFlags))
		return 16;
	std::memcpy(destination + 16, paramsA, 16);
	std::memcpy(destination + 32, paramsB, 16);
	const uint32_t size = InstanceDataSize();
	// Cleared first, so that the padding, or the whole payload area when the range check below
	// fails, reads as zero and not as old memory.
	std::memset(destination + 48, 0, size - 48);
	if (dataSize > 0 && dataOffset >= 0 && dataOffset + dataSize <= RenderStream.Size())
		std::memcpy(destination + 48, RenderStream.Data() + dataOffset, size_t(dataSize));
	return size;
}

int32_t UILBlurRenderOp::TapCount() const
{
	int32_t taps;
	std::memcpy(&taps, &block[1], 4);
	return taps;
}

uint32_t UILBlurRenderOp::WriteInstanceData(uint8_t* destination) const
{
	// Two rows of four floats come before the weights, and taps + 1 rows follow. With 8 taps that
	// is 11 rows, or 176 bytes.
	const uint32_t size = uint32_t(TapCount() + 3) * 16;
	std::memcpy(destination, block, size);
	return size;
}

void UILBlurRenderOp::Record(TGraphicsPass& pass)
{
	// Without a panel texture the blur texture stands in: the program never
	// reads it then, but a view that names nothing may not be sampled.
	// Without a blur texture (none could be made) the atlas stands in.
	const MOR::RCPtr<GFXResource> blur = GetUIRenderer().blurTexture ? GetUIRenderer().blurTexture : GetAtlasTexture();
	const TTextureViewDesc views[2] = {TTextureViewDesc(blur), texture ? UILTextureView(texture) : TTextureViewDesc(blur)};
	pass.SetTable(TableShaderResources, kUIOpTextureRoot, pass.AddShaderResourceViews(views, 2));
}

// --- The scene -----------------------------------------------------------------------------------

TUILScene::TUILScene() : queue(std::make_unique<TRenderQueue>(this, UILBucket, UILOrder))
{
	queue->setupPass = UILSetupPass;
}

TUILScene::~TUILScene() = default;

void TUILScene::Run()
{
	// Processing starts work on the queue itself, so the wait is what lets a caller who waited for
	// the scene rely on finished passes.
	queue->Process();
	MOR::RenderTasks.Wait(queue.get());
}

// --- Programs ------------------------------------------------------------------------------------

ProgramHandle* GetUILProgram(int32_t renderFlags, int32_t shaderFlags, int32_t variant0, int32_t variant1)
{
	RenderEngine* engine = g_RenderEngine.load();
	ShaderCache* cache = engine ? engine->m_shaderCache.get() : nullptr;
	if (!cache)
		return nullptr;
	static const MOR::StrID s_name(kUILShader);
	ProgramKey key;
	// The casts to uint32_t come before the widening: a negative flag value would otherwise be
	// sign-extended and fill the other half of the word.
	key.flags[0] = uint64_t(uint32_t(renderFlags)) | uint64_t(uint32_t(shaderFlags)) << 32;
	key.flags[1] = uint64_t(uint32_t(variant0)) | uint64_t(uint32_t(variant1)) << 32;
	key.defines = UILDefineTable;
	key.name = s_name;
	return cache->GetProgram(key, NeutralRenderStateKey());
}

void SelectPrograms(DrawState& state)
{
	// Only this program follows the current state, with the kind bits cleared to 0. The line,
	// anti-aliased line and video programs have fixed keys; the 8 in one of them is the
	// BLEND_NORMAL bit of the table.
	state.programs[0] = GetUILProgram(state.renderFlags & ~7, state.shaderFlags, state.shaderVariant[0],
									  state.shaderVariant[1]);
	state.programs[1] = GetUILProgram(kKindLine, 0);
	state.programs[2] = GetUILProgram(8 | kKindAALine, 0);
	state.programs[3] = GetUILProgram(kKindVideo, 0);
}

// --- The frame -----------------------------------------------------------------------------------

void UploadUIVertices(TSubmissionQueue& context)
{
	UIRenderer& ui = GetUIRenderer();
	const size_t n = UIVertices.size();
	if (n == 0)
		return;
	if (n > ui.vertexCapacity && (!ui.vertexBuffer || UILDoGrow.m_value != 0)) {
		// Growth leaves room for 1024 vertices beyond the present need, so a slowly growing UI
		// does not make a new buffer every frame.
		const uint32_t capacity = uint32_t(std::max<int64_t>(UILNumVertices.m_value, int64_t(n) + 1024));
		// When a larger buffer cannot be made, the one there is stays.
		if (MOR::RCPtr<GFXResource> made = UILCreateBuffer(capacity * kUIVertexStride, GFXResourceFlagUsageVBV)) {
			ui.vertexBuffer = std::move(made);
			ui.vertexCapacity = capacity;
		}
	}
	// When the buffer could not grow, only the vertices that fit are uploaded. With no buffer at
	// all the capacity is 0 and nothing is.
	const uint32_t count = uint32_t(std::min<size_t>(ui.vertexCapacity, n));
	UILUploadBytes(context, ui.vertexBuffer.get(), UIVertices.data(), count * kUIVertexStride);
}

MOR::Task* StartUIFrame(TSubmissionQueue& context)
{
	RenderEngine* engine = g_RenderEngine.load();
	UIRenderer& ui = GetUIRenderer();
	// When the engine has several views, only the last one builds the UI; the others get the idle
	// task.
	if (!ui.initialised || (engine && engine->m_viewIndex != engine->m_lastViewIndex))
		return &s_idleUITask;
	// The stream must be taken first, since the vertices, the video updates and later the
	// operations all work from RenderStream.
	TakePublishedStream();
	AtlasPrepareFrame(context);
	BuildUIVertices(context, RenderStream);
	UploadUIVertices(context);
	for (int32_t offset = 0; offset < RenderStream.Size(); offset = RenderStream.Next(offset)) {
		if (RenderStream.Header(offset).type != rtVideo)
			continue;
		Video item = RenderStream.Read<Video>(offset);
		item.hookResult = item.player && static_cast<VideoPlayer*>(item.player)
												 ->Update(context, float(item.desaturation) / 255.0f)
							  ? 1
							  : 0;
		// The result goes back into the stream because DrawVideo, which runs later in the task,
		// reads it from there.
		RenderStream.Write(offset, item);
	}
	// The task keeps only a pointer, so the queue must outlive the task's run, which clears the
	// pointer when it ends.
	s_buildUITask.m_context = &context;
	return &s_buildUITask;
}

void FillUIConstants(int32_t width, int32_t height, uint8_t (&scene)[kSceneConstantBytes],
					 uint8_t (&ui)[TMainView::kViewConstantBytes])
{
	std::memset(scene, 0, sizeof scene);
	// At least 1 in each direction, so the projection stays finite when there is no back buffer.
	const float w = float(std::max(width, 1)), h = float(std::max(height, 1));
	UILStoreMatrix(scene + 0, {1, 1, 0, 1});
	UILStoreMatrix(scene + 64, {1, 1, 1, 1});
	UILStoreMatrix(scene + 128, {2 / w, 2 / h, 1, 1});
	UILStoreMatrix(scene + 192, {2 / w, 2 / h, 1, 1});
	UILStoreMatrix(scene + 256, {w / 2, h / 2, 1, 1});

	RenderEngine* engine = g_RenderEngine.load();
	// The UI starts from the main view's constants and overrides some of them below; without a
	// main view it starts from zeros.
	if (engine && engine->m_mainView)
		std::memcpy(ui, engine->m_mainView->viewConstants, sizeof ui);
	else
		std::memset(ui, 0, sizeof ui);
	int32_t viewTime;
	// Saved before offset 528 is overwritten with the UI's real time; the view's own value moves
	// to 532.
	std::memcpy(&viewTime, ui + 528, 4);
	std::memcpy(ui + 16, UILightDir, 12);
	for (size_t offset : {64, 68, 72, 124, 492})
		UILStoreFloat(ui, offset, 1.0f);
	std::memset(ui + 432, 0, 16);
	std::memset(ui + 456, 0, 4);
	const float tint[4] = {1, 1, 1, 1000};
	std::memcpy(ui + 512, tint, 16);
	// Read once, so that the integer at 528 and the seconds at 540 describe the same instant.
	const int32_t realTime = UIRealTime();
	std::memcpy(ui + 528, &realTime, 4);
	std::memcpy(ui + 532, &viewTime, 4);
	UILStoreFloat(ui, 536, float(UIGameTime()) / 1000.0f);
	UILStoreFloat(ui, 540, float(realTime) / 1000.0f);
}

void BuildUILTask::Run()
{
	TSubmissionQueue* context = m_context;
	UIRenderer& ui = GetUIRenderer();
	// On this path ui.built stays false, so AddUIPasses will not add passes left over from an
	// earlier frame.
	if (!context || RenderUIL.m_value == 0 || !ui.scene) {
		m_context = nullptr;
		return;
	}
	HandOverUIParticles();
	int32_t w = 0, h = 0;
	UILBackBufferSize(w, h);
	FillUIConstants(w, h, ui.scene->sceneConstants, ui.uiConstants);
	UILUploadBytes(*context, ui.uiConstantBuffer.get(), ui.uiConstants, sizeof ui.uiConstants);
	UILUploadBytes(*context, ui.scene->constantBuffer.get(), ui.scene->sceneConstants, sizeof ui.scene->sceneConstants);
	// Particle objects are placed before the walk in BuildRenderOps gathers their operations.
	if (RenderStream.m_hasUIParticles) {
		int32_t outW = 0, outH = 0;
		DynamicPosScreenSize(outW, outH);
		PlaceUIParticleObjects(RenderStream, outW, outH);
	}
	BuildRenderOps(*context);
	// Set last, once the passes are complete; AddUIPasses takes it as leave to add them.
	ui.built = true;
	m_context = nullptr;
}

void BuildRenderOps(TSubmissionQueue& context)
{
	UIRenderer& ui = GetUIRenderer();
	if (!ui.scene)
		return;
	ui.ops.clear();
	ui.blurOps.clear();
	ui.scene->Reset();
	ui.scene->queue->Clear();
	// Large: kept off the worker's stack; the frame serialises its use.
	static RenderItemBatch s_batch;
	// The builder writes into the shared UIRenderer and the static batch, so two builds must never
	// overlap.
	UILOpBuilder builder{context, RenderStream, ui, {}, s_batch};
	ResetDrawState(builder.state);
	for (auto& texture : builder.state.shaderTextures)
		texture = nullptr;
	SelectPrograms(builder.state);
	builder.Walk();
	// Items still held in the batch have to reach the queue before the scene runs, or the end of
	// the stream would go undrawn.
	builder.batch.FlushLocked();
	MOR::RenderTasks.Submit(ui.scene.get());
	// Waiting here makes the build synchronous: when this returns, the scene has processed its
	// queue and the operations may be read.
	MOR::RenderTasks.Wait(ui.scene.get());
}

void AddUIPasses(TSubmissionQueue& context)
{
	UIRenderer& ui = GetUIRenderer();
	if (RenderUIL.m_value == 0 || !ui.initialised)
		return;
	// Taking the flag resets it, so one build is added at most once.
	const bool built = std::exchange(ui.built, false);
	std::vector<int32_t> rects;
	for (int32_t offset = 0; offset < RenderStream.Size(); offset = RenderStream.Next(offset))
		if (RenderStream.Header(offset).type == rtBackBufferRect &&
			!UILInverted(RenderStream.Read<UILBackBufferRect>(offset).rect))
			rects.push_back(offset);
	int32_t outW = 0, outH = 0;
	DynamicPosScreenSize(outW, outH);
	const MOR::RCPtr<GFXResource> back = UILBackBuffer();
	// The capture is added ahead of the UI's passes, so it sees the back buffer before the UI is
	// painted over it, and the blur texture is ready when the composite operations sample it.
	if (built && ui.blurTexture && outW > 0 && outH > 0 && !rects.empty() && back && context.m_graph &&
		ui.vertexBuffer) {
		MOR::RCPtr<TRenderPass> made(context.m_graph->CreateGraphicsPass());
		if (auto* pass = static_cast<TGraphicsPass*>(made.get())) {
			pass->BeginMarker("UI back-buffer capture");
			pass->SetRootSignature(SlotsLayoutForwardObject);
			TRenderTargetBinding target;
			target.m_resource = ui.blurTexture;
			pass->SetTargets(0, pass->AddRenderTargets(&target, 1));
			pass->SetViewport({0, 0, 0, int32_t(ui.blurTexture->m_desc.m_extent[0]),
							   int32_t(ui.blurTexture->m_desc.m_extent[1]), 1},
							  0.0f, 1.0f);
			pass->SetProgram(GetUILProgram(8 | kKindBlurCapture, 0));
			pass->SetVertexBuffer(0, ui.vertexBuffer.get(), kUIVertexStride, 0);
			const TTextureViewDesc view(back);
			pass->SetTable(TableShaderResources, kUIOpTextureRoot, pass->AddShaderResourceViews(&view, 1));
			const int32_t backWidth = int32_t(back->m_desc.m_extent[0]);
			for (int32_t offset : rects) {
				const UILBackBufferRect item = RenderStream.Read<UILBackBufferRect>(offset);
				if (item.firstVertex < 0)
					continue;
				const int32_t taps = BlurTapCount(item.margin, outW);
				// The same layout as the composite's block: two rows of header, then the weights.
				// Here the second row holds the screen box as fractions of the output size.
				std::vector<float> block(size_t(taps + 3) * 4, 0.0f);
				block[0] = 1.0f;
				std::memcpy(&block[1], &taps, 4);
				block[4] = float(item.screen.min.x) / float(outW);
				block[5] = float(item.screen.min.y) / float(outH);
				block[6] = float(item.screen.max.x) / float(outW);
				block[7] = float(item.screen.max.y) / float(outH);
				PostProcess::ResolveGaussianWeights(taps, 1.0f / float(std::max(backWidth, 1)), block.data() + 8);
				const uint32_t bytes = uint32_t(block.size() * 4);
				MOR::RCPtr<GFXResource> constants = context.UploadBuffer(block.data(), bytes, kQueueGraphics);
				// A failed upload drops only this rectangle; the others are still captured.
				if (!constants)
					continue;
				const TSubresourceBinding binding(constants, bytes, 0);
				pass->SetRootConstantBuffer(0, binding);
				pass->SetRootConstantBuffer(1, binding);
				pass->Draw(6, uint32_t(item.firstVertex) + 6, 1, 0);
			}
			pass->EndMarker();
			context.AddPass(std::move(made));
		}
	}
	if (built && ui.scene)
		for (const MOR::RCPtr<TGraphicsPass>& pass : ui.scene->queue->passes)
			if (pass)
				context.AddPass(MOR::RCPtr<TRenderPass>(pass.get()));
	if (ui.objectCache)
		if (RenderEngine* engine = g_RenderEngine.load())
			ui.objectCache->EvictUnused(engine->m_frameStamp.load());
	g_VideoMarks.rendered.store(g_VideoMarks.taken.load());
}

void RecreateBlurTexture(bool force)
{
	static int64_t s_lastScale = -1;
	UIRenderer& ui = GetUIRenderer();
	const int64_t scale = UILBlurTextureScale.m_value;
	const bool changed = std::exchange(s_lastScale, scale) != scale;
	if (!changed && !force)
		return;
	int32_t w = 0, h = 0;
	UILBackBufferSize(w, h);
	if ((w == 0 && h == 0) || (w == ui.blurBackBufferSize[0] && h == ui.blurBackBufferSize[1]))
		return;
	ui.blurTexture.reset();
	RenderDevice* device = UILDevice();
	if (scale == 0 || !device)
		return;
	GFXResourceDesc desc;
	desc.Init(kResourceTexture2D);
	desc.m_flags = GFXResourceFlagUsageRTV | GFXResourceFlagUsageSRV;
	desc.m_format = device->m_backBufferFormat;
	// The scale is in thousandths: 500 makes a 1920-wide back buffer give a 960-wide texture.
	// Multiplying in 64 bits keeps the product from overflowing, and a very small scale can round
	// an extent down to 0, which is refused below.
	desc.m_extent[0] = uint32_t(int64_t(w) * scale / 1000);
	desc.m_extent[1] = uint32_t(int64_t(h) * scale / 1000);
	*desc.MipCount() = 1;
	if (desc.m_extent[0] == 0 || desc.m_extent[1] == 0)
		return;
	if (MOR::RCPtr<GFXResource> made = device->CreateResource(desc)) {
		ui.blurTexture = std::move(made);
		ui.blurBackBufferSize[0] = w;
		ui.blurBackBufferSize[1] = h;
	}
}

void InitUIRenderer(TSubmissionQueue& context)
{
	UIRenderer& ui = GetUIRenderer();
	// The cache is the global one and is not owned here; shutdown clears it and drops the pointer.
	ui.objectCache = &GlobalRenderObjCache();
	CreateAtlas(context);
	ui.scene = std::make_unique<TUILScene>();
	if (RenderEngine* engine = g_RenderEngine.load())
		ui.scene->view = engine->m_mainView.get();
	ui.scene->CreateConstantBuffer();
	std::memset(ui.scene->sceneConstants, 0, sizeof ui.scene->sceneConstants);
	ui.uiConstantBuffer = UILCreateBuffer(TMainView::kViewConstantBytes, GFXResourceFlagUsageCBV);
	UIVertices.reserve(8192);
	ResetDrawState(WriterState);
	ui.built = false;
	// Set last, because StartUIFrame and AddUIPasses do nothing until the atlas, scene and
	// constant buffer have been set up.
	ui.initialised = true;
}

void ShutdownUIRenderer()
{
	UIRenderer& ui = GetUIRenderer();
	// The scripts' renderers and the three streams hold images, whose GPU
	// textures must go before the device does.
	VEX::ReleaseScriptRenderers();
	{
		// Both locks are held, the game lock first, so that neither writing nor publishing can
		// touch a stream while it is emptied.
		std::lock_guard game(VEX::GameLock);
		std::lock_guard streams(StreamLock);
		ClearStream(BuildStream);
		ClearStream(PublishedStream);
		ClearStream(RenderStream);
	}
	FreeAllVideoPlayers();
	// Operations hold references to textures, so they go before the atlas and the image cache are
	// released.
	ui.ops.clear();
	ui.blurOps.clear();
	ui.scene.reset();
	ui.uiConstantBuffer.reset();
	if (ui.objectCache)
		ui.objectCache->Clear();
	ui.objectCache = nullptr;
	{
		std::lock_guard game(VEX::GameLock);
		ReleaseAllUIParticles();
	}
	FreeAtlas();
	ClearImageCache();
	ui.vertexBuffer.reset();
	ui.vertexCapacity = 0;
	ui.blurTexture.reset();
	// Zeroed sizes make the next RecreateBlurTexture see a change, so a renderer started again
	// gets a new blur texture.
	ui.blurBackBufferSize[0] = ui.blurBackBufferSize[1] = 0;
	ui.built = false;
	ui.initialised = false;
}

} // namespace BT::UIL
