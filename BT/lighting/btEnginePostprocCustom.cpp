// The built-in custom passes of the post-process graph: a stage that names
// one of them instead of a shader pass puts engine work at its place in the
// chain, with the stage's registers: a register copy, the main scene's late
// queues (post-lighting objects, marking, inner and outer contours), the
// temporal upscale, rain streaks and writing registers to files.
#include <algorithm>
#include <cstring>
#include <string>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btRenderQueue.h"
#include "BT/frame/btScene.h"
#include "BT/frame/btSceneInputs.h"
#include "BT/frame/btWriteTexture.h"
#include "BT/lighting/btContourOuter.h"
#include "BT/lighting/btEnginePostproc.h"
#include "MOR/core/crDebug.h"
#include "MOR/fs/fsPath.h"
#include "MOR/images/crImageSave.h"

namespace BT {
namespace PostProcess {

namespace {

// RecordCustomPass compares a stage's custom name with these ids and appends the matching work to
// the submission queue. Object queues go through RecordCustomQueue, which installs the callback
// built by CustomQueueSetup, records the queue and then replaces the callback. On the opening call
// the callback sets targets and root signature from the stage's registers; the shared binders then
// add scene inputs. Register export only queues work: CustomExportTexture hands the texture to a
// writer or a download pass, whose listener saves the file once the pixels are back. The engine
// pointer, g_SceneInputs and the upscaler's textures are global state read along the way.
const MOR::StrID kCustomMemoryCopy("Memory Copy");
const MOR::StrID kCustomObjectMarking("Object Marking");
const MOR::StrID kCustomPostLightingObjects("Post Lighting Objects");
const MOR::StrID kCustomEmpty("Empty");
const MOR::StrID kCustomExportRegister("Export Register");
const MOR::StrID kCustomTemporal("Temporal");
const MOR::StrID kCustomContourInnerObjects("Contour Inner Objects");
const MOR::StrID kCustomContourOuterObjects("Contour Outer Objects");
const MOR::StrID kCustomRainStreaks("Rain Streaks");

constexpr uint32_t kCustomForwardTableBit = kSceneInputForwardTable;  // 0x80: the table at root index 7
constexpr uint32_t kCustomConstantsBit = kSceneInputConstantsB;       // 0x800: the table at root index 11
constexpr uint32_t kCustomShaderTableSlot = 7;
constexpr uint32_t kCustomConstantTableSlot = 11;

// Returns a borrowed pointer, or null when there is no engine or no upscaler. Callers put the null
// straight into their target list, which keeps the targets after it at their usual index.
GFXResource* CustomUpscalerTexture(int which)
{
	const RenderEngine* engine = g_RenderEngine.load();
	const TemporalUpscaler* upscaler = engine ? engine->m_upscaler.get() : nullptr;
	if (!upscaler)
		return nullptr;
	return which == 0 ? upscaler->m_motionVectors.get()
		   : which == 1 ? upscaler->m_reactiveMask.get()
						: upscaler->m_transparentMask.get();
}

// The position in the list is the position in the table, so null entries are placeholders and must
// not be dropped: removing one would move the textures after it to other shader registers.
void CustomBindTextures(TGraphicsPass* pass, uint32_t slot, std::initializer_list<GFXResource*> resources)
{
	// Eleven is the longest list passed in this code. A longer list needs a larger array, since
	// the loop does not check the count.
	TTextureViewDesc views[11];
	uint32_t count = 0;
	for (GFXResource* resource : resources)
		views[count++] = TTextureViewDesc(MOR::RCPtr<GFXResource>(resource));
	pass->SetTable(TableShaderResources, slot, pass->AddShaderResourceViews(views, count));
}

// A missing depth or an empty colour list leaves its range at 0, which is how the depth-only
// contour queues bind no colour. The colour array has room for four targets, the number the
// marking and post-lighting queues use.
void CustomSetTargets(TGraphicsPass* pass, GFXResource* depth, bool readOnly, std::initializer_list<GFXResource*> colours)
{
	uint64_t depthRange = 0, colourRange = 0;
	if (depth) {
		TDepthStencilViewDesc view;
		view.m_resource = MOR::RCPtr<GFXResource>(depth);
		view.m_readOnly = readOnly ? 1 : 0;
		depthRange = pass->AddDepthStencil(view);
	}
	if (colours.size()) {
		TRenderTargetBinding targets[4];
		uint32_t count = 0;
		for (GFXResource* colour : colours)
			targets[count++].m_resource = MOR::RCPtr<GFXResource>(colour);
		colourRange = pass->AddRenderTargets(targets, count);
	}
	pass->SetTargets(depthRange, colourRange);
}

// Without an engine or a main view the result is a default-constructed box.
TBox CustomViewBox()
{
	TBox box;
	const RenderEngine* engine = g_RenderEngine.load();
	if (engine && engine->m_mainView) {
		const int32_t* rect = engine->m_mainView->viewRect;
		box = {rect[0], rect[1], rect[2], rect[3], rect[4], rect[5]};
	}
	return box;
}

// The object queues' common end: the scene inputs without the two bits the
// custom set-up bound itself.
void CustomBindObjectInputs(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags)
{
	BindForwardInputs(pass, scene, flags & ~(kCustomForwardTableBit | kCustomConstantsBit), CustomViewBox(),
					  scene ? scene->constantBuffer.get() : nullptr);
}

// True on the opening call, and on a later call that carries the bit for root index 7.
bool CustomWantsTable(uint32_t flags) { return flags == kSceneInputBegin || (flags & kCustomForwardTableBit); }

// --- Writing registers to files ---------------------------------------------------

// A path the export may write: no ".." step and no native absolute path,
// which would reach past the writable mounts through the native one.
bool CustomExportPathAllowed(const std::string& path)
{
	// A leading separator of either kind is refused, as is an empty name.
	if (path.empty() || path[0] == '/' || path[0] == '\\')
		return false;
	// This catches drive letters with or without a separator after them: both "C:/a.exr" and
	// "C:a.exr" are refused.
	if (path.size() >= 2 && path[1] == ':' && std::isalpha(uint8_t(path[0])))
		return false;
	size_t start = 0;
	// Checks the path step by step, split at both kinds of slash. For "a/..", the first step is
	// [0,1) "a"; start becomes 2 and the next step is [2,4), which equals ".." and fails. A name
	// that merely contains dots, such as "a..b", passes because the whole step must match. At the
	// last step end is the path's size, so start becomes size + 1 and the loop ends.
	while (start <= path.size()) {
		size_t end = path.find_first_of("/\\", start);
		if (end == std::string::npos)
			end = path.size();
		if (path.compare(start, end - start, "..") == 0)
			return false;
		start = end + 1;
	}
	return true;
}

// Gives the part after the last dot in lower case, so "shots/Frame.EXR" yields "exr"; without a
// dot the result is empty. The cast to uint8_t matters because tolower is undefined for negative
// char values.
std::string CustomExtension(const std::string& path)
{
	const size_t dot = path.rfind('.');
	std::string extension = dot == std::string::npos ? std::string() : path.substr(dot + 1);
	for (char& c : extension)
		c = char(std::tolower(uint8_t(c)));
	return extension;
}

// Writes the read-back texture when its download completes, then deletes itself.
class CustomExportListener final : public TDownloadPassListener {
public:
	CustomExportListener(std::string path, uint32_t format, const GFXResourceDesc& desc)
		: m_path(std::move(path)), m_format(format), m_desc(desc)
	{
	}
	// The error text starts as the read-back failure and is replaced by Write's result, which is
	// null on success. A region without a readback, or one that fails to map, therefore reports
	// the first text. Unmapping comes after Write because Write reads the mapped memory directly.
	void OnRegionDone(TDownloadPass* pass, TDownloadRegion* region) override
	{
		uint32_t rowPitch = 0, slicePitch = 0;
		const void* pixels = nullptr;
		const char* error = "Read back failed";
		if (region->m_readback && pass->MapRegion(region, &rowPitch, &slicePitch, &pixels) == S_OK && pixels) {
			error = Write(pixels, rowPitch);
			pass->UnmapRegion(region);
		}
		if (error && MOR::LogDebug.m_enabled)
			MOR::LogDebug.Print("Failed writing %s: %s", m_path.c_str(), error);
		// The listener owns itself: it must be created with new, serve a single region, and not be
		// touched after this call. CustomExportTexture makes one per region for that reason.
		delete this;
	}

private:
	// Returns null on success or an error text. The row pitch of the mapped memory is passed on,
	// as it may be larger than the width times the pixel size.
	const char* Write(const void* pixels, uint32_t rowPitch)
	{
		uint32_t width = 0, height = 0;
		DescSize(m_desc, width, height);
		const std::string extension = CustomExtension(m_path);
		// EXR output is written through an opened file, and Finish receives the saver's result so
		// that it can settle the file and give the final error. Other extensions go to SaveImage,
		// which takes the path itself.
		if (extension == "exr") {
			FS::SavingFile file;
			if (const char* error = file.Open(m_path.c_str(), FS::ofWrite))
				return error;
			return file.Finish(MOR::SaveImageEXR(file.File(), pixels, int32_t(width), int32_t(height),
												 int32_t(rowPitch), m_desc.m_format, m_format));
		}
		return MOR::SaveImage(m_path.c_str(), pixels, int32_t(width), int32_t(height), int32_t(rowPitch),
							  m_desc.m_format, m_format);
	}

	std::string m_path;
	uint32_t m_format;
	// Copied when the export is queued, so the size and source format are at hand when the
	// download completes.
	GFXResourceDesc m_desc;
};

// The path check comes first, so it covers both routes below: WriteTexture and the download with a
// listener. A refused path queues nothing, and the message appears only when debug logging is on.
void CustomExportTexture(TSubmissionQueue& queue, const MOR::RCPtr<GFXResource>& texture, const std::string& path,
						 uint32_t format)
{
	if (!CustomExportPathAllowed(path)) {
		if (MOR::LogDebug.m_enabled)
			MOR::LogDebug.Print("Failed writing %s: %s", path.c_str(), FS::kInvalidFileName);
		return;
	}
	// Texture files keep every slice and their own format: the texture writer's.
	const std::string extension = CustomExtension(path);
	if (extension == "dds" || extension == "cube") {
		WriteTexture(&queue, texture, path, EDataFormat(format));
		return;
	}
	MOR::RCPtr<TRenderPass> made(queue.m_graph->CreateDownloadPass(kQueueGraphics));
	auto* download = static_cast<TDownloadPass*>(made.get());
	TDownloadRegion region;
	region.m_resource = texture;
	// The listener receives its own copies of path and description because it runs after this
	// function has returned.
	region.m_listener = new CustomExportListener(path, format, texture->m_desc);
	download->AddRegion(region);
	queue.AddPass(std::move(made));
}

// --- The passes -----------------------------------------------------------------------

void CustomMemoryCopy(TSubmissionQueue& queue, const CustomPassViews& views)
{
	// A missing register or a difference in extent makes the copy a silent no-op. Formats are not
	// compared here.
	GFXResource* source = views.inputs[0].get();
	GFXResource* destination = views.outputs[0].get();
	if (!source || !destination)
		return;
	uint32_t a[3], b[3];
	CustomPassExtent(source->m_desc, a);
	CustomPassExtent(destination->m_desc, b);
	if (!std::equal(a, a + 3, b))
		return;
	MOR::RCPtr<TRenderPass> made(queue.m_graph->CreateMemCopyPass(kQueueGraphics));
	static_cast<TMemCopyPass*>(made.get())
		->SetCopy(0, 0, 0, views.outputs[0], 0, 0, 0, 0, views.inputs[0], 0, 0, 0, 0);
	queue.AddPass(std::move(made));
}

} // namespace

// Brings the resource kinds to one width, height, depth-or-slices form so that CustomMemoryCopy
// can compare them. A cube keeps its edge in e[0] and its count in e[1]: a cube with e = {256, 2}
// gives {256, 256, 2}, the same as a 2D texture with e = {256, 256, 2}. An unknown kind gives {1,
// 1, 1}.
void CustomPassExtent(const GFXResourceDesc& desc, uint32_t (&extent)[3])
{
	const uint32_t* e = desc.m_extent;
	switch (desc.m_kind) {
	case kResourceBuffer: extent[0] = e[0], extent[1] = 1, extent[2] = 1; break;
	case kResourceTexture1D: extent[0] = e[0], extent[1] = e[1], extent[2] = 1; break;
	case kResourceTexture2D:
	case kResourceTexture3D: extent[0] = e[0], extent[1] = e[1], extent[2] = e[2]; break;
	case kResourceCube: extent[0] = e[0], extent[1] = e[0], extent[2] = e[1]; break;
	default: extent[0] = extent[1] = extent[2] = 1; break;
	}
}

// Builds the callback that binds targets and inputs for one queue. The lambdas capture by value,
// so the counted pointers below keep the stage's textures alive for as long as the callback
// exists. The roles of the registers differ by queue: post-lighting has depth in out0 and colour
// in out1, marking has them the other way round.
RenderQueueSetup CustomQueueSetup(int32_t queueIndex, const CustomPassViews& views)
{
	const MOR::RCPtr<GFXResource> in0 = views.inputs[0], in1 = views.inputs[1], in2 = views.inputs[2];
	const MOR::RCPtr<GFXResource> out0 = views.outputs[0], out1 = views.outputs[1];
	switch (queueIndex) {
	case TMainScene::kPostLightingCodeQueue:
		return [=](TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags) {
			if (flags == kSceneInputBegin) {
				// Depth is writable here, unlike in the post-lighting queue below, and the motion
				// vectors are the second colour target.
				CustomSetTargets(pass, out0.get(), false, {out1.get(), CustomUpscalerTexture(0)});
				pass->SetRootSignature(SlotsLayoutForwardObject);
			}
			if (CustomWantsTable(flags)) {
				const SceneInputResources& in = g_SceneInputs;
				// In table positions: in2 is at 1, the three terrain textures at 2 to 4, in0 at 5
				// and in1 at 10. Position 0 stays null because out0, which the next queue puts
				// there, is bound for depth writes in this one.
				CustomBindTextures(pass, kCustomShaderTableSlot,
								   {nullptr, in2.get(), in.m_terrainSetA[0].get(), in.m_terrainSetA[1].get(),
									in.m_terrainSetA[2].get(), in0.get(), nullptr, nullptr, nullptr, nullptr, in1.get()});
			}
			CustomBindObjectInputs(pass, scene, flags);
		};
	case TMainScene::kPostLightingQueue:
		return [=](TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags) {
			if (flags == kSceneInputBegin) {
				// Depth is bound read-only because the same texture also sits at position 0 of the
				// shader table. Direct3D 12 does not allow a subresource to be written as depth
				// while a shader reads it.
				CustomSetTargets(pass, out0.get(), true,
								 {out1.get(), CustomUpscalerTexture(0), CustomUpscalerTexture(1), CustomUpscalerTexture(2)});
				pass->SetRootSignature(SlotsLayoutForwardObject);
			}
			if (CustomWantsTable(flags)) {
				const SceneInputResources& in = g_SceneInputs;
				CustomBindTextures(pass, kCustomShaderTableSlot,
								   {out0.get(), in2.get(), in.m_terrainSetA[0].get(), in.m_terrainSetA[1].get(),
									in.m_terrainSetA[2].get(), in0.get(), nullptr, nullptr, nullptr, nullptr, in1.get()});
			}
			CustomBindObjectInputs(pass, scene, flags);
		};
	case TMainScene::kMarkingQueue:
		return [=](TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags) {
			if (flags == kSceneInputBegin) {
				CustomSetTargets(pass, out1.get(), false,
								 {out0.get(), CustomUpscalerTexture(0), CustomUpscalerTexture(1), CustomUpscalerTexture(2)});
				pass->SetRootSignature(SlotsLayoutForwardObject);
			}
			// Marking needs just in0, kept at position 5 as in the post-lighting tables.
			if (CustomWantsTable(flags))
				CustomBindTextures(pass, kCustomShaderTableSlot, {nullptr, nullptr, nullptr, nullptr, nullptr, in0.get()});
			// The queue's recording makes only the first call, with every bit set.
			if (flags & kCustomConstantsBit) {
				const RenderEngine* engine = g_RenderEngine.load();
				// Null buffers still take their entry, so the order holds. The last entry, index
				// 4, is b5, which puts the frame constants at index 0 on b1.
				GFXResource* frame = engine && engine->m_mainView ? engine->m_mainView->viewConstantBuffer.get() : nullptr;
				// b5: the marking styles of SetObjectMarkingParams.
				const TSubresourceBinding buffers[5] = {
					TSubresourceBinding(frame, 0, 0),
					TSubresourceBinding(scene ? scene->constantBuffer.get() : nullptr, 0, 0),
					TSubresourceBinding(g_SceneInputs.m_frameBuffers[0].get(), 0, 0),
					TSubresourceBinding(g_SceneInputs.m_frameBuffers[1].get(), 0, 0),
					TSubresourceBinding(engine ? engine->m_objectMarkingParams.get() : nullptr, 0, 0),
				};
				pass->SetTable(TableConstantBuffers, kCustomConstantTableSlot, pass->AddConstantBuffers(buffers, 5));
			}
			CustomBindObjectInputs(pass, scene, flags);
		};
	// The contour queues draw depth only, into out0 and without colour targets. They prebind no
	// tables, so the flags go on unmasked.
	default:
		return [=](TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags) {
			if (flags == kSceneInputBegin) {
				CustomSetTargets(pass, out0.get(), false, {});
				pass->SetRootSignature(SlotsLayoutDepthOnlyObject);
			}
			BindSceneInputs(pass, scene, flags, scene ? scene->constantBuffer.get() : nullptr);
		};
	}
}

// Returns false when the scene, the queue or its items are missing, and callers use that as
// "nothing to draw". The callback must be installed before RecordAll, which runs it. With
// addPasses false the recorded passes stay in the render queue instead of being appended here.
static bool RecordCustomQueue(TSubmissionQueue& queue, TMainScene* scene, int32_t queueIndex, const CustomPassViews& views,
					   bool addPasses)
{
	TRenderQueue* renderQueue = scene ? scene->queues[queueIndex] : nullptr;
	if (!renderQueue || renderQueue->items.empty())
		return false;
	renderQueue->setupPass = CustomQueueSetup(queueIndex, views);
	renderQueue->RecordAll();
	// The stage's views are not kept past its recording.
	renderQueue->setupPass = [](TGraphicsPass*, const TSceneDescr*, uint32_t) {};
	if (addPasses)
		for (const MOR::RCPtr<TGraphicsPass>& pass : renderQueue->passes)
			queue.AddPass(MOR::RCPtr<TRenderPass>(pass.get()));
	return true;
}

// A true result means the name was recognised, not that a pass was added: a copy with differing
// extents or an empty object queue still returns true. Empty, an unknown name or a queue without a
// graph gives false. views.stage must not be null.
bool RecordCustomPass(TSubmissionQueue& queue, const CustomPassViews& views, TMainScene* scene)
{
	const Stage& stage = *views.stage;
	const MOR::StrID name = stage.m_custom;
	if (!queue.m_graph || name == kCustomEmpty)
		return false;
	if (name == kCustomMemoryCopy) {
		CustomMemoryCopy(queue, views);
	} else if (name == kCustomObjectMarking) {
		RecordCustomQueue(queue, scene, TMainScene::kMarkingQueue, views, true);
	} else if (name == kCustomPostLightingObjects) {
		// The order matters: the first queue may write depth, the second tests against that depth
		// read-only, and the outer contour is applied over the result of both.
		RecordCustomQueue(queue, scene, TMainScene::kPostLightingCodeQueue, views, true);
		RecordCustomQueue(queue, scene, TMainScene::kPostLightingQueue, views, true);
		GetContourOuter().RecordApply(queue, scene, views.outputs[0].get(), views.inputs[3].get(),
									  views.outputs[1].get(), views.inputs[0].get());
	} else if (name == kCustomTemporal) {
		const RenderEngine* engine = g_RenderEngine.load();
		if (TemporalUpscaler* upscaler = engine ? engine->m_upscaler.get() : nullptr)
			upscaler->Execute(queue, scene, views.inputs[0].get(), views.inputs[1].get(), views.outputs[0].get());
	} else if (name == kCustomContourInnerObjects) {
		// The predicate follows whether the queue had objects. Record has already fixed its active
		// mask by now, so the value cannot change which stages run in the current call.
		SetPredicate("contour_inner", RecordCustomQueue(queue, scene, TMainScene::kContourInnerQueue, views, true));
	} else if (name == kCustomContourOuterObjects) {
		// The passes are not appended here; RecordJumpFlood follows, and only when there were
		// objects. The shift moves the two low bits of the setting to the top of the byte: 1 gives
		// 0x40, 2 gives 0x80, 3 gives 0xC0, and higher bits are dropped.
		if (RecordCustomQueue(queue, scene, TMainScene::kContourOuterQueue, views, false))
			GetContourOuter().RecordJumpFlood(queue, scene, views.outputs[0].get(), views.outputs[1].get(),
											  views.outputs[2].get(), uint8_t((ContourOuterQueue.m_value & 3) << 6));
	} else if (name == kCustomRainStreaks) {
		// The callee takes plain pointer arrays; views holds the references during the call.
		GFXResource* outputs[kMaxStageOutputs];
		GFXResource* inputs[kMaxStageInputs];
		for (int32_t k = 0; k < kMaxStageOutputs; ++k)
			outputs[k] = views.outputs[k].get();
		for (int32_t k = 0; k < kMaxStageInputs; ++k)
			inputs[k] = views.inputs[k].get();
		g_FrameFeatures.m_drawRainStreaks(queue, scene, outputs, views.outputCount, inputs, views.inputCount);
	} else if (name == kCustomExportRegister) {
		// Input k is written to path k. Unbound inputs are skipped, and an empty path is refused
		// by CustomExportPathAllowed.
		if (stage.m_customData)
			for (uint32_t k = 0; k < views.inputCount && k < uint32_t(kMaxStageInputs); ++k)
				if (views.inputs[k])
					CustomExportTexture(queue, views.inputs[k], stage.m_customData->m_paths[k],
										stage.m_outputFormats[k]);
	} else {
		return false;
	}
	return true;
}

} // namespace PostProcess
} // namespace BT
