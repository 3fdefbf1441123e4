/*
 * Files screenshot requests from Lua, carries them out on the render queue and saves the picture
 * as jpg, png or tga once its read-back ends. The Lua functions fill s_ScreenshotRequest under its
 * lock and raise m_captureRequested; TakeScreenshot, hooked into the frame features, copies the
 * request, lowers that flag and draws from the back buffer. A plain capture goes straight to a
 * read-back, while samples gather in a float target kept on the engine until they are resolved or
 * discarded. OnRegionDone writes the file and lowers m_writePending. ScreenshotWritten polls the
 * flags without the lock, so the order in which they change matters.
 */
#include "BT/frame/luaScreenshot.h"

#include <strings.h>

#include <algorithm>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btWriteTexture.h"
#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/btRenderState.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderRegistry.h"
#include "MOR/core/appRegistry.h"
#include "MOR/core/appStartup.h"
#include "MOR/core/crDebug.h"
#include "MOR/fs/fsPath.h"
#include "MOR/images/crImageSave.h"
#include "MOR/images/reDataFormat.h"
#include "MOR/tasks/crTask.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "lua.hpp"

namespace BT {

// The one request slot, shared by the Lua functions, the render side and the read-back listener.
// Its plain fields are read and written under m_lock, its flags are atomics. A request filed
// before the previous one is taken replaces it.
TScreenshotRequest s_ScreenshotRequest;

namespace {

// Bits 0-1 of the variant choose the program; bit 2 encodes the 8-bit
// pictures to sRGB.
constexpr ShaderDefine kScreenshotDefines[] = {
	{"PROGRAM", {0, 0}, {3, 0}, "0"},
	{"PROGRAM", {1, 0}, {3, 0}, "1"},
	{"PROGRAM", {2, 0}, {3, 0}, "2"},
	{"SRGB_ENCODE", {0, 0}, {4, 0}, "0"},
	{"SRGB_ENCODE", {4, 0}, {4, 0}, "1"},
	{nullptr, {0, 0}, {0, 0}, nullptr},
};
// Must stay equal to the SRGB_ENCODE bit in the table above, since it is or-ed into the variant: 2
// | 4 = 6 selects program 2 with encoding.
constexpr uint64_t kScreenshotSrgbEncode = 4;

// Runs during static initialisation. The name and table given here are the same ones
// ScreenshotProgram puts in its key.
const ShaderSetProviderToken s_screenshotShaders = RegisterShaderSetProvider(
	[](ShaderRegistry& registry) { registry.Insert(MOR::StrID(kScreenshotShader), kScreenshotDefines); });

// Looks the variant up in the engine's shader cache; null while the engine has no cache.
ProgramHandle* ScreenshotProgram(RenderEngine& engine, uint64_t variant)
{
	if (!engine.m_shaderCache)
		return nullptr;
	ProgramKey key;
	key.flags[0] = variant;
	key.defines = kScreenshotDefines;
	key.name = MOR::StrID(kScreenshotShader);
	return engine.m_shaderCache->GetProgram(key, NeutralRenderStateKey());
}

// An sRGB format is recognised by its linear counterpart being a different format. The pictures
// are made in a linear or plain 8-bit format, which does no encoding on write, so the shader has
// to do it.
uint64_t ScreenshotEncodeBit(const GFXResource* backBuffer)
{
	return backBuffer && ToLinearDataFormat(uint32_t(backBuffer->m_desc.m_format)) !=
							 uint32_t(backBuffer->m_desc.m_format)
			   ? kScreenshotSrgbEncode
			   : 0;
}

// The size of a texture as the capture sees it.
void ScreenshotSourceSize(const GFXResourceDesc& desc, int32_t& width, int32_t& height)
{
	switch (desc.m_kind) {
	case kResourceTexture1D:
	case kResourceTexture2D:
	case kResourceTexture3D:
		width = int32_t(desc.m_extent[0]);
		height = desc.m_kind == kResourceTexture1D ? 1 : int32_t(desc.m_extent[1]);
		break;
	case kResourceCube: width = height = int32_t(desc.m_extent[0]); break;
	case kResourceBuffer:
		width = int32_t(desc.m_extent[0]);
		height = 1;
		break;
	default: width = height = 1; break;
	}
}

// Makes a 2D texture; the pointer is empty when there is no device, and callers test for that.
MOR::RCPtr<GFXResource> ScreenshotTexture(RenderDevice* device, EDataFormat format, uint32_t flags, int32_t width,
										  int32_t height)
{
	GFXResourceDesc desc;
	desc.Init(kResourceTexture2D);
	desc.m_flags = flags;
	desc.m_format = format;
	desc.m_extent[0] = uint32_t(width);
	desc.m_extent[1] = uint32_t(height);
	return device ? device->CreateResource(desc) : MOR::RCPtr<GFXResource>();
}

// The read-back of the picture, its listener the request; false when none
// could be queued.
bool ScreenshotReadback(TSubmissionQueue& queue, const MOR::RCPtr<GFXResource>& picture)
{
	MOR::RCPtr<TDownloadPass> pass(static_cast<TDownloadPass*>(queue.m_graph->CreateDownloadPass(kQueueGraphics)));
	if (!pass)
		return false;
	// The listener is notified through the IO tasks, which keeps the encoding and file write off
	// the render side.
	pass->m_listenerQueue = &MOR::IOTasks;
	TDownloadRegion region;
	region.m_resource = picture;
	// A plain pointer to a static object, so the listener outlives the pass.
	region.m_listener = &s_ScreenshotRequest;
	pass->AddRegion(region);
	// A second reference is made because the queue takes the base type; the pass stays alive after
	// the local pointer goes.
	queue.AddPass(MOR::RCPtr<TRenderPass>(pass.get()));
	return true;
}

// A full-screen triangle into target from the back buffer.
void ScreenshotDraw(TSubmissionQueue& queue, RenderEngine& engine, const MOR::RCPtr<GFXResource>& target,
					const void* constants, uint32_t constantBytes, uint64_t variant, const char* marker)
{
	MOR::RCPtr<TRenderPass> made(queue.m_graph->CreateGraphicsPass());
	// The raw pointer stays valid only while made holds the pass, so nothing may use it after the
	// move into the queue.
	auto* pass = static_cast<TGraphicsPass*>(made.get());
	if (!pass)
		return;
	pass->BeginMarker(marker);
	pass->SetRootSignature(SlotsLayoutMiscGraphics);
	const TRenderTargetBinding binding{target, 0, 0, 0};
	pass->SetTargets(0, pass->AddRenderTargets(&binding, 1));
	const TTextureViewDesc input{engine.m_backBuffer};
	pass->SetTable(TableShaderResources, 3, pass->AddShaderResourceViews(&input, 1));
	// Sample draws pass no constants and leave both root slots unset; a capture passes its scale
	// and crop rectangle.
	if (constants) {
		const MOR::RCPtr<GFXResource> buffer = queue.UploadBuffer(constants, constantBytes, kQueueGraphics);
		pass->SetRootConstantBuffer(0, TSubresourceBinding(buffer, 0, 0));
		pass->SetRootConstantBuffer(1, TSubresourceBinding(buffer, 0, 0));
	}
	pass->SetProgram(ScreenshotProgram(engine, variant));
	// Three vertices and one instance, with no vertex buffer bound.
	pass->Draw(3, 0, 1, 0);
	pass->EndMarker();
	queue.AddPass(std::move(made));
}

constexpr int32_t kScreenshotMaxSide = 16384;
// Shown to the script as the failed condition; its numbers have to follow kScreenshotMaxSide by
// hand.
constexpr char kScreenshotSizeRange[] = "width >= 0 && width <= 16384 && height >= 0 && height <= 16384";
constexpr char kScreenshotTypeUnknown[] = "the file type is jpg, jpeg, png or tga";

// Compares without regard to case, so "PNG" passes; a missing extension is refused. The list has
// to match the branches in OnRegionDone, or a request would be accepted and then leave no file.
bool ScreenshotTypeKnown(const char* extension)
{
	if (!extension)
		return false;
	for (const char* known : {"jpg", "jpeg", "png", "tga"})
		if (strcasecmp(extension, known) == 0)
			return true;
	return false;
}

// Whether a request may be filed: an engine, and a frame that renders the
// scene, or the interface when screenshots include it.
bool ScreenshotFilingAllowed()
{
	if (!g_RenderEngine.load())
		return false;
	const int32_t mode = VEX::g_RenderMode.load();
	return mode == 2 || (mode == 1 && InterfaceInScreenshot.m_value != 0);
}

// Accepts (path), (path, box) or (path, width, height[, box[, quality[, alpha]]]). Returns true
// once the request is filed, nil after a reported argument error, and false for a wrong argument
// count, a frame that allows no screenshot or a path outside the mounts. True means filed, not
// written; the script polls ScreenshotWritten for that.
int l_WriteScreenshot(lua_State* L)
{
	const int count = lua_gettop(L);
	if (count < 1 || count > 6) {
		lua_pushboolean(L, false);
		return 1;
	}
	std::string path;
	int32_t width = 0, height = 0, quality = 100;
	// Minimum equals maximum, which ScreenshotCrop reads as no crop, so leaving the box out
	// captures the whole source.
	MOR::Box box{{0, 0, MOR::nInvalidZ}, {0, 0, MOR::nInvalidZ}};
	bool alpha = false;
	const char* error = VEX::LuaReadArg(L, 1, path);
	// The second argument is a box only in the two-argument form; with three or more it is the
	// width. The first error stops the later reads and is the one reported.
	if (!error && count == 2)
		error = VEX::LuaReadArg(L, 2, box);
	if (!error && count >= 3)
		error = VEX::LuaReadArg(L, 2, width);
	if (!error && count >= 3)
		error = VEX::LuaReadArg(L, 3, height);
	if (!error && count >= 4)
		error = VEX::LuaReadArg(L, 4, box);
	if (!error && count >= 5)
		error = VEX::LuaReadArg(L, 5, quality);
	if (!error && count >= 6)
		error = VEX::LuaReadArg(L, 6, alpha);
	// A size is that of a texture the picture is drawn into (0: the source's);
	// only the types the writer knows can be written.
	if (!error && (width < 0 || height < 0 || width > kScreenshotMaxSide || height > kScreenshotMaxSide))
		error = kScreenshotSizeRange;
	if (!error && !ScreenshotTypeKnown(WrittenFileExtension(path)))
		error = kScreenshotTypeUnknown;
	if (error) {
		VEX::LuaReportArgError(L, "BT::l_WriteScreenshot", error, 1);
		lua_pushnil(L);
		return 1;
	}
	// The picture is written through the mounts and must stay inside them.
	if (!ScreenshotFilingAllowed() || FS::CheckContainedPath(path.c_str())) {
		lua_pushboolean(L, false);
		return 1;
	}
	TScreenshotRequest& request = s_ScreenshotRequest;
	{
		// The fields and the flag change under one lock, so TakeScreenshot, which copies them
		// under the same lock, cannot see half a request.
		std::lock_guard guard(request.m_lock);
		request.m_path = std::move(path);
		request.m_kind = 0;
		request.m_width = width;
		request.m_height = height;
		request.m_withInterface = InterfaceInScreenshot.m_value != 0;
		request.m_box = box;
		request.m_quality = quality;
		request.m_alpha = alpha;
		request.m_captureRequested.store(true, std::memory_order_release);
	}
	lua_pushboolean(L, true);
	return 1;
}

// Returns two values: whether no screenshot work is outstanding, and a constant false.
int l_ScreenshotWritten(lua_State* L)
{
	// The request flag has to be read before the pending flag. TakeScreenshot raises pending first
	// and lowers the request second, so a reader that finds the request gone also finds the
	// pending flag raised; reading them the other way round could miss both.
	const TScreenshotRequest& request = s_ScreenshotRequest;
	// Before the engine exists nothing can be in progress.
	const bool written = !g_RenderEngine.load() ||
						 (!request.m_captureRequested.load(std::memory_order_acquire) &&
						  !request.m_writePending.load(std::memory_order_acquire) &&
						  !request.m_accumulating.load(std::memory_order_acquire) &&
						  !request.m_discardAccumulation.load(std::memory_order_acquire));
	lua_pushboolean(L, written);
	lua_pushboolean(L, false);
	return 2;
}

// Stands behind two script names that need no work; it ignores its arguments and returns nothing.
int l_ScreenshotNothing(lua_State*) { return 0; }

// Files a request of kind 1, which adds one frame to the accumulation and writes no file. The
// path, size and box of an earlier request stay as they were.
int l_AddUpsampledScreenshotSample(lua_State* L)
{
	VEX::LuaArgsStatus status;
	int32_t x = 0, y = 0;
	VEX::LuaCheckArgs(status, L, x, y);
	if (!status.ok) {
		VEX::LuaReportArgs(L, "BT::l_AddUpsampledScreenshotSample", status);
		lua_pushnil(L);
		return 1;
	}
	TScreenshotRequest& request = s_ScreenshotRequest;
	std::lock_guard guard(request.m_lock);
	request.m_kind = 1;
	request.m_sampleX = x;
	request.m_sampleY = y;
	request.m_withInterface = InterfaceInScreenshot.m_value != 0;
	request.m_captureRequested.store(true, std::memory_order_release);
	return 0;
}

// Checks its arguments, then asks for the accumulation to be dropped. Only a flag is raised here:
// the target belongs to the render side, and TakeScreenshot releases it on its next call. Without
// an accumulation in progress nothing happens.
int l_EndUpsampledScreenshot(lua_State* L)
{
	VEX::LuaArgsStatus status;
	std::string path;
	int32_t a = 0, b = 0;
	if (!VEX::LuaReadArgRange<1>(L, status, 3, 1, path, a, b)) {
		VEX::LuaReportArgs(L, "BT::l_EndUpsampledScreenshot", status);
		lua_pushnil(L);
		return 1;
	}
	if (g_RenderEngine.load() && s_ScreenshotRequest.m_accumulating.load(std::memory_order_acquire))
		s_ScreenshotRequest.m_discardAccumulation.store(true, std::memory_order_release);
	return 0;
}

// Files a request of kind 2, which averages the gathered samples and writes them to path. The
// sample count becomes the divisor, so it should equal the number of samples added: 4 gives a
// scale of 0.25. A path outside the mounts is dropped without an error.
int l_EndAAMotionBlurScreenshot(lua_State* L)
{
	VEX::LuaArgsStatus status;
	std::string path;
	int32_t samples = 0;
	if (!VEX::LuaReadArgRange<1>(L, status, 2, 2, path, samples)) {
		VEX::LuaReportArgs(L, "BT::l_EndAAMotionBlurScreenshot", status);
		lua_pushnil(L);
		return 1;
	}
	if (FS::CheckContainedPath(path.c_str()))
		return 0;
	TScreenshotRequest& request = s_ScreenshotRequest;
	std::lock_guard guard(request.m_lock);
	request.m_kind = 2;
	request.m_path = std::move(path);
	request.m_sampleCount = samples;
	request.m_quality = 100;
	request.m_withInterface = InterfaceInScreenshot.m_value != 0;
	request.m_captureRequested.store(true, std::memory_order_release);
	return 0;
}

// Reads its two values and discards them.
int l_BeginAAMotionBlurMovie(lua_State* L)
{
	int32_t a = 0, b = 0;
	VEX::LuaReadValues(L, 1, a, b);
	return 0;
}

void RegisterScreenshot(lua_State* L)
{
	static const luaL_Reg kFunctions[] = {
		{"WriteScreenshot", l_WriteScreenshot},
		{"ScreenshotWritten", l_ScreenshotWritten},
		{"BeginUpsampledScreenshot", l_ScreenshotNothing},
		{"AddUpsampledScreenshotSample", l_AddUpsampledScreenshotSample},
		{"EndUpsampledScreenshot", l_EndUpsampledScreenshot},
		{"EndAAMotionBlurScreenshot", l_EndAAMotionBlurScreenshot},
		{"BeginAAMotionBlurMovie", l_BeginAAMotionBlurMovie},
		{"EndAAMotionBlurMovie", l_ScreenshotNothing},
	};
	// lua_register makes each function a global of the script state.
	for (const luaL_Reg& function : kFunctions)
		lua_register(L, function.name, function.func);
}

VEX::LuaModuleRegistration s_screenshotRegistration("luaScreenshot", RegisterScreenshot);

// The bool exists only so that the assignment runs during static initialisation; the frame code
// reaches TakeScreenshot through this hook.
const bool s_screenshotFeature = [] {
	g_FrameFeatures.m_takeScreenshot = TakeScreenshot;
	return true;
}();

} // namespace

// Turns a box into an origin and a size within the source. The maximum is exclusive and is cut to
// the source: (100, 50) to (3000, 900) on 1920x1080 gives origin 100, 50 and size 1820x850. A box
// empty in x or y means the whole source.
void ScreenshotCrop(const MOR::Box& box, int32_t width, int32_t height, int32_t (&origin)[2], int32_t (&size)[2])
{
	if (box.min.x < box.max.x && box.min.y < box.max.y) {
		origin[0] = box.min.x;
		origin[1] = box.min.y;
		// A box that starts beyond the far edge gives a size below 1, for example 1920 - 2000 =
		// -80; CaptureScreenshot refuses it.
		size[0] = int32_t(std::min<int64_t>(width, std::max(box.max.x, 0)) - box.min.x);
		size[1] = int32_t(std::min<int64_t>(height, std::max(box.max.y, 0)) - box.min.y);
		return;
	}
	origin[0] = origin[1] = 0;
	size[0] = width;
	size[1] = height;
}

// Draws the cropped back buffer into a new picture and queues its read-back. Returns false when
// nothing was queued, which tells TakeScreenshot to lower the pending flag itself.
bool CaptureScreenshot(TSubmissionQueue& queue, int32_t width, int32_t height, const MOR::Box& box)
{
	RenderEngine* engine = g_RenderEngine.load();
	if (!engine || !engine->m_backBuffer || !queue.m_graph)
		return false;
	int32_t sourceWidth, sourceHeight, origin[2], crop[2];
	ScreenshotSourceSize(engine->m_backBuffer->m_desc, sourceWidth, sourceHeight);
	ScreenshotCrop(box, sourceWidth, sourceHeight, origin, crop);
	if (crop[0] < 1 || crop[1] < 1)
		return false;
	// Zero takes that side from the crop, each side on its own: width 960 and height 0 with an
	// 1820x850 crop gives 960x850.
	const int32_t outWidth = width ? width : crop[0], outHeight = height ? height : crop[1];
	if (outWidth < 1 || outHeight < 1)
		return false;
	const EDataFormat format =
		EDataFormat(ToLinearDataFormat(uint32_t(engine->m_backBuffer->m_desc.m_format)));
	MOR::RCPtr<GFXResource> picture =
		ScreenshotTexture(g_RenderDevice.load(), format, GFXResourceFlagUsageRTV, outWidth, outHeight);
	if (!picture)
		return false;
	// The order is fixed by what the shader reads: one over the output size, then the crop origin,
	// then the crop size in source pixels.
	const float constants[6] = {1.0f / float(outWidth), 1.0f / float(outHeight), float(origin[0]),
								float(origin[1]),		float(crop[0]),			 float(crop[1])};
	ScreenshotDraw(queue, *engine, picture, constants, sizeof constants, 0 | ScreenshotEncodeBit(engine->m_backBuffer),
				   "Screenshot");
	{
		// Stored before the read-back is queued, because OnRegionDone needs the format to
		// interpret the pixels.
		std::lock_guard guard(s_ScreenshotRequest.m_lock);
		s_ScreenshotRequest.m_format = int32_t(format);
	}
	s_ScreenshotRequest.m_writePending.store(true, std::memory_order_release);
	return ScreenshotReadback(queue, picture);
}

// Draws the back buffer into the accumulation target. The first sample creates the target at the
// back buffer's size and clears it; later ones reuse it, which is why it is persistent.
void AddScreenshotSample(TSubmissionQueue& queue)
{
	RenderEngine* engine = g_RenderEngine.load();
	if (!engine || !engine->m_backBuffer || !queue.m_graph)
		return;
	if (!engine->m_screenshotAccum) {
		int32_t width, height;
		ScreenshotSourceSize(engine->m_backBuffer->m_desc, width, height);
		engine->m_screenshotAccum = ScreenshotTexture(
			g_RenderDevice.load(), MOR::fmt_float32_c4,
			GFXResourceFlagPersistent | GFXResourceFlagUsageRTV | GFXResourceFlagUsageSRV, width, height);
		if (!engine->m_screenshotAccum)
			return;
		// Keeps ScreenshotWritten false between samples, until the accumulation is resolved or
		// discarded.
		s_ScreenshotRequest.m_accumulating.store(true, std::memory_order_release);
		queue.AddPass(queue.CreateClearPass(engine->m_screenshotAccum.get()));
	}
	// Program 1 without the encode bit: the float target holds linear values, and encoding waits
	// until they are averaged.
	ScreenshotDraw(queue, *engine, engine->m_screenshotAccum, nullptr, 0, 1, "ScreenshotSample");
}

// Scales the accumulated samples into an 8-bit picture with a compute pass and queues its
// read-back. Returns false when no sample was gathered or the picture could not be made.
bool ResolveScreenshotSamples(TSubmissionQueue& queue, int32_t sampleCount)
{
	RenderEngine* engine = g_RenderEngine.load();
	if (!engine || !engine->m_screenshotAccum || !queue.m_graph)
		return false;
	int32_t width, height;
	// The size comes from the accumulation, not from the back buffer, so both textures of the pass
	// agree.
	ScreenshotSourceSize(engine->m_screenshotAccum->m_desc, width, height);
	MOR::RCPtr<GFXResource> picture =
		ScreenshotTexture(g_RenderDevice.load(), MOR::fmt_unorm8_c4, GFXResourceFlagUsageUAV, width, height);
	if (picture) {
		MOR::RCPtr<TRenderPass> made(queue.m_graph->CreateComputePass(kQueueGraphics));
		if (auto* pass = static_cast<TComputePass*>(made.get())) {
			pass->BeginMarker("ScreenshotResolve");
			pass->SetRootSignature(SlotsLayoutMiscCompute);
			const float scale = 1.0f / float(sampleCount);
			const MOR::RCPtr<GFXResource> buffer = queue.UploadBuffer(&scale, sizeof scale, kQueueGraphics);
			pass->SetRootConstantBuffer(0, TSubresourceBinding(buffer, 0, 0));
			const TTextureViewDesc input{engine->m_screenshotAccum};
			pass->SetTable(TableShaderResources, 1, pass->AddShaderResourceViews(&input, 1));
			const TUAVViewDesc output{picture, MOR::fmt_invalid, 0};
			pass->SetTable(TableUnorderedAccess, 2, pass->AddUnorderedAccessViews(&output, 1));
			pass->SetProgram(ScreenshotProgram(*engine, 2 | ScreenshotEncodeBit(engine->m_backBuffer)));
			// Rounds up to whole groups of 32 pixels so the right and bottom edges are covered:
			// 1920x1080 gives 60x34 groups, and 34 * 32 = 1088.
			pass->Dispatch(uint32_t(width + 31) / 32, uint32_t(height + 31) / 32, 1);
			pass->EndMarker();
			queue.AddPass(std::move(made));
		}
	}
	// Released even when the picture failed, so the next sample starts on a fresh, cleared target.
	engine->m_screenshotAccum.reset();
	s_ScreenshotRequest.m_accumulating.store(false, std::memory_order_release);
	if (!picture)
		return false;
	{
		std::lock_guard guard(s_ScreenshotRequest.m_lock);
		s_ScreenshotRequest.m_format = MOR::fmt_unorm8_c4;
	}
	s_ScreenshotRequest.m_writePending.store(true, std::memory_order_release);
	return ScreenshotReadback(queue, picture);
}

// Serves the filed request at the stage it was meant for: after the interface when that is to be
// included, otherwise at another stage.
void TakeScreenshot(EScreenshotStage stage, TSubmissionQueue& queue)
{
	RenderEngine* engine = g_RenderEngine.load();
	TScreenshotRequest& request = s_ScreenshotRequest;
	if (!engine)
		return;
	// Handled before the request, so a sample taken in this same call starts a new accumulation
	// instead of adding to the dropped one.
	if (request.m_discardAccumulation.load(std::memory_order_acquire)) {
		engine->m_screenshotAccum.reset();
		request.m_accumulating.store(false, std::memory_order_release);
		request.m_discardAccumulation.store(false, std::memory_order_release);
	}
	// A cheap test without the lock for the usual frame with nothing to do.
	if (!request.m_captureRequested.load(std::memory_order_acquire))
		return;
	int32_t kind, width, height, samples;
	MOR::Box box;
	{
		std::lock_guard guard(request.m_lock);
		// Tested again because the flag was first read outside the lock; relaxed is enough, as the
		// lock gives the ordering. On the wrong stage the request stays filed for a later call.
		if (!request.m_captureRequested.load(std::memory_order_relaxed) ||
			(request.m_withInterface != 0) != (stage == EScreenshotStage::AfterUI))
			return;
		kind = request.m_kind;
		width = request.m_width;
		height = request.m_height;
		box = request.m_box;
		samples = request.m_sampleCount;
		// The file settings are copied to separate fields, so a script filing its next request
		// does not change the path or quality of the picture being written. A sample writes no
		// file and leaves them alone.
		if (kind != 1) {
			request.m_writePath = request.m_path;
			request.m_writeQuality = request.m_quality;
			request.m_writeAlpha = request.m_alpha;
			// Pending before the request is taken: ScreenshotWritten must
			// never see neither while the picture is being made.
			request.m_writePending.store(true, std::memory_order_release);
		}
		request.m_captureRequested.store(false, std::memory_order_release);
	}
	// The lock is already released here: the capture and resolve functions take it themselves to
	// store the format.
	bool queued = false;
	switch (kind) {
	case 0: queued = CaptureScreenshot(queue, width, height, box); break;
	case 1: AddScreenshotSample(queue); break;
	case 2: queued = ResolveScreenshotSamples(queue, samples); break;
	default: break;
	}
	// With no read-back queued, OnRegionDone will not run to lower the flag, and ScreenshotWritten
	// would go on reporting false.
	if (kind != 1 && !queued)
		request.m_writePending.store(false, std::memory_order_release);
}

// Called when the read-back ends. It copies the settings under the lock and saves with the lock
// released, so scripts and rendering do not wait for encoding or disk.
void TScreenshotRequest::OnRegionDone(TDownloadPass* pass, TDownloadRegion* region)
{
	std::string path;
	uint32_t format;
	int32_t quality;
	bool alpha;
	{
		std::lock_guard guard(m_lock);
		path = m_writePath;
		format = uint32_t(m_format);
		quality = m_writeQuality;
		alpha = m_writeAlpha;
	}
	const char* extension = WrittenFileExtension(path);
	uint32_t rowPitch = 0, slicePitch = 0;
	const void* data = nullptr;
	// The tests run left to right: the region is mapped only when there is a file type to write
	// and a read-back to map.
	if (extension && region->m_readback && pass->MapRegion(region, &rowPitch, &slicePitch, &data) == S_OK && data) {
		const int32_t width = int32_t(region->m_width), height = int32_t(region->m_height);
		// Without alpha the file gets three channels, although the source pixels keep their own
		// format.
		const uint32_t code = alpha ? MOR::kImageCodeC4 : MOR::kImageCodeC3;
		const char* error = nullptr;
		// The row pitch goes along because mapped rows can be longer than width times pixel size.
		// Only JPG uses the quality.
		if (strcasecmp(extension, "jpg") == 0 || strcasecmp(extension, "jpeg") == 0)
			error = MOR::SaveImageJPG(path.c_str(), data, width, height, int32_t(rowPitch), format, code, quality);
		else if (strcasecmp(extension, "png") == 0)
			error = MOR::SaveImagePNG(path.c_str(), data, width, height, int32_t(rowPitch), format, code);
		else if (strcasecmp(extension, "tga") == 0)
			error = MOR::SaveImageTGA(path.c_str(), data, width, height, int32_t(rowPitch), format, code);
		pass->UnmapRegion(region);
		if (error && MOR::LogDebug.m_enabled)
			MOR::LogDebug.Print(kScreenshotSaveFailed, path.c_str());
	} else if (MOR::LogDebug.m_enabled) {
		MOR::LogDebug.Print(kScreenshotSaveFailed, path.c_str()); // nothing came back to write
	}
	// Lowered last and also after a failure: ScreenshotWritten then means the attempt is over, not
	// that a file exists.
	m_writePending.store(false, std::memory_order_release);
}

} // namespace BT
