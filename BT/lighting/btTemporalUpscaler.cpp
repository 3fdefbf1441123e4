/*
 * Finds, creates and drives a temporal upscaler. A registered type carries its support test and
 * factory as attributes; SelectTemporalUpscaler looks the type up by the configured name and
 * CreateTemporalUpscaler calls its factory. The base class then holds the sizes and input textures
 * between CreateContext and DestroyContext, and Execute hands them to a temporal pass for each
 * frame, or draws a debug view in its place. While a context exists its mip bias is added to the
 * global MipmapLodBias setting, so each path that ends or replaces a context has to take it off
 * again.
 */
#include "BT/lighting/btTemporalUpscaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "BT/shaders/btPipelineState.h"
#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderProgram.h"
#include "BT/shaders/btShaderRegistry.h"
#include "MOR/core/appRegistry.h"
#include "MOR/images/crDataFormat.h"
#include "MOR/streams/crTypeInfo.h"

namespace BT {

// 0 is off; 1 to 4 show modes 0 to 3, and higher values repeat them, so 5 shows mode 0 again.
VEX::LuaInt TemporalDebug("bt.TemporalDebug", 0);
// Divides the motion scale, so a larger value tones the motion view down.
VEX::LuaFloat TemporalDebugScale("bt.TemporalDebugScale", 10.0f);
VEX::LuaFloat TemporalAdjustReactivityScale("bt.TemporalAdjustReactivityScale", 0.9f);

namespace {

// Settings the scripts keep for their profiler display; nothing here reads them.
VEX::LuaInt s_tuProfilerHUD("bt.ProfilerHUD", 0);
VEX::LuaStr s_tuProfilerHUDFont("bt.ProfilerHUDFont", "droid, 10, bold");
VEX::LuaInt s_tuProfilerHUDBackgroundColor("bt.ProfilerHUDBackgroundColor", 0x80000000LL);
VEX::LuaInt s_tuProfilerHUDThreadBackgroundColor("bt.ProfilerHUDThreadBackgroundColor", 0xC0404040LL);
VEX::LuaInt s_tuProfilerHUDTextColor("bt.ProfilerHUDTextColor", 0xFFFFFFFFLL);
VEX::LuaInt s_tuProfilerHUDPadding("bt.ProfilerHUDPadding", 4);
VEX::LuaInt s_tuProfilerHUDScreenBorder("bt.ProfilerHUDScreenBorder", 8);
VEX::LuaInt s_tuProfilerHUDScreenTop("bt.ProfilerHUDScreenTop", 8);
VEX::LuaInt s_tuProfilerHUDRefreshInterval("bt.ProfilerHUDRefreshInterval", 1000);
VEX::LuaInt s_tuProfilerHUDThreadHeight("bt.ProfilerHUDThreadHeight", 40);
VEX::LuaInt s_tuProfilerHUDRulerHeight("bt.ProfilerHUDRulerHeight", 8);
VEX::LuaInt s_tuProfilerHUDRulerColor("bt.ProfilerHUDRulerColor", 0xC0808080LL);
VEX::LuaInt s_tuProfilerHUDRulerStep("bt.ProfilerHUDRulerStep", 500);
VEX::LuaInt s_tuProfilerHUDRulerStep2("bt.ProfilerHUDRulerStep2", 100);
VEX::LuaInt s_tuProfilerHUDForceCapture("bt.ProfilerHUDForceCapture", 0);
VEX::LuaInt s_tuProfilerHUDSaveCapture("bt.ProfilerHUDSaveCapture", 0);
VEX::LuaInt s_tuProfilerHUDAutoSaveCapture("bt.ProfilerHUDAutoSaveCapture", 0);
VEX::LuaInt s_tuProfilerHUDGpuGraph("bt.ProfilerHUDGpuGraph", 1);
VEX::LuaStr s_tuProfilerHUDDisplayGpuSection("bt.ProfilerHUDDisplayGpuSection", "");
VEX::LuaStr s_tuProfilerHUDImportant("bt.ProfilerHUDImportant", "");
VEX::LuaBool s_tuProfilerHUDStopRefreshOnImportant("bt.ProfilerHUDStopRefreshOnImportant", false);
VEX::LuaInt s_tuProfilerSaveCaptureThresholdCPU("bt.ProfilerSaveCaptureThresholdMS_CPU", 0);
VEX::LuaInt s_tuProfilerSaveCaptureThresholdGPU("bt.ProfilerSaveCaptureThresholdMS_GPU", 0);

// The rows follow EUpscaleDebugMode: each has its own value under the same mask 3, so the low two
// bits of a variant pick one define. A variant of 2, for example, selects TRANSPARENCY.
constexpr ShaderDefine kUpscaleDebugDefineTable[] = {
	{"MOTION_VECTORS", {0, 0}, {3, 0}, nullptr},
	{"REACTIVITY", {1, 0}, {3, 0}, nullptr},
	{"TRANSPARENCY", {2, 0}, {3, 0}, nullptr},
	{"ADJUST_REACTIVITY", {3, 0}, {3, 0}, nullptr},
	{nullptr, {0, 0}, {0, 0}, nullptr},
};

const ShaderSetProviderToken s_tuShaderSet = RegisterShaderSetProvider(
	[](ShaderRegistry& registry) { registry.Insert(MOR::StrID(kUpscaleDebugShader), kUpscaleDebugDefineTable); });

// UpscaleDebug.fx's constants.
struct UpscaleDebugConstants {
	int32_t width, height;
	float scaleX, scaleY, offsetX, offsetY;
};
static_assert(sizeof(UpscaleDebugConstants) == 24);

// Runs from the pre-main callback and again from each RegisterTemporalUpscalerType, in whichever
// order they come, so the base is added only while the list is empty.
void RegisterTemporalBaseType()
{
	MOR::TypeInfo* type = MOR::TypeOf<TemporalUpscaler>();
	if (type->m_bases.empty())
		MOR::TypeModifier(type).Base(MOR::TypeOf<MOR::AnyType>());
	MOR::RegisterType(type, "BT::TemporalUpscaler");
}

VEX::CallbackRegistration<VEX::VoidCallback> s_tuPreMain(VEX::PreMainCallbacks, "btTemporal", RegisterTemporalBaseType);

} // namespace

const ShaderDefine* UpscaleDebugDefines() { return kUpscaleDebugDefineTable; }

// --- Choosing and making one ----------------------------------------------------------

bool IsTemporalUpscalerSupported(const MOR::TypeInfo* type)
{
	// The kind is tested before the attributes, so a registered type of another family that
	// happens to be named in the setting is turned down.
	if (!type || !MOR::AnyType::IsKindOf(type, MOR::TypeOf<TemporalUpscaler>()))
		return false;
	// The attribute is a pointer to a stored function pointer. Either may be null, and both are
	// checked before the call.
	const auto* supported =
		MOR::GetAttribute<TemporalUpscalerSupportTest>(type, MOR::StrID(kUpscalerSupportAttribute));
	return supported && *supported && (*supported)();
}

const MOR::TypeInfo* SelectTemporalUpscaler()
{
	// An unknown name yields no type, which the support test below answers with false, so the
	// result is null.
	const MOR::TypeInfo* type = MOR::FindType(ResolutionUpscale.m_value.c_str());
	return IsTemporalUpscalerSupported(type) ? type : nullptr;
}

// Does not run the support test; pass it a type from SelectTemporalUpscaler to be sure of one the
// platform can run. Factories from RegisterUnavailableUpscaler return a plain new object, which
// the caller has to delete.
TemporalUpscaler* CreateTemporalUpscaler(const MOR::TypeInfo* type)
{
	if (!type)
		return nullptr;
	const auto* create = MOR::GetAttribute<TemporalUpscalerFactory>(type, MOR::StrID(kUpscalerFactoryAttribute));
	return create && *create ? (*create)() : nullptr;
}

bool IsVendorUpscalerName(const char* name)
{
	// The comparison is case-sensitive and needs a non-null name: "DLSS" gives false.
	return strcmp(name, "dlss") == 0 || strcmp(name, "fsr2") == 0 || strcmp(name, "xess") == 0;
}

void RegisterTemporalUpscalerType(MOR::TypeInfo* type, const char* name, TemporalUpscalerSupportTest supported,
								  TemporalUpscalerFactory create)
{
	// The base type has to be complete before a derived type names it, and this call may come
	// ahead of the pre-main callback.
	RegisterTemporalBaseType();
	if (type->m_bases.empty())
		MOR::TypeModifier(type).Base(MOR::TypeOf<TemporalUpscaler>());
	// The attributes end after main; a later start-up in the same process
	// gives them again.
	if (type->m_attributes.empty())
		MOR::TypeModifier(type)
			.Attribute(kUpscalerSupportAttribute, supported)
			.Attribute(kUpscalerFactoryAttribute, create);
	MOR::RegisterType(type, name);
}

MOR::RCPtr<GFXResource> CreateUpscalerTexture(uint32_t format, int32_t width, int32_t height)
{
	RenderDevice* device = g_RenderDevice.load();
	// Sizes are checked while still signed; a negative one would turn into a huge extent in the
	// casts below.
	if (!device || width <= 0 || height <= 0)
		return {};
	GFXResourceDesc desc;
	desc.Init(kResourceTexture2D);
	desc.m_flags = GFXResourceFlagUsageRTV | GFXResourceFlagUsageSRV | GFXResourceFlagUsageUAV;
	desc.m_format = EDataFormat(format);
	desc.m_extent[0] = uint32_t(width);
	desc.m_extent[1] = uint32_t(height);
	return device->CreateResource(desc);
}

void UnavailableUpscaler::CreateContext(int32_t renderWidth, int32_t renderHeight, int32_t outputWidth,
										int32_t outputHeight)
{
	// The base call takes off the previous bias and records the sizes. The motion vectors are made
	// at render size, not output size, and replace any earlier texture.
	TemporalUpscaler::CreateContext(renderWidth, renderHeight, outputWidth, outputHeight);
	m_motionVectors = CreateUpscalerTexture(MOR::fmt_float16_c2, renderWidth, renderHeight);
}

// --- The base class ---------------------------------------------------------------------

TemporalUpscaler::~TemporalUpscaler() { RemoveMipBias(); }

// Rendering below output size needs sharper mips, hence a negative bias taken from the axis that
// is scaled most. Rendering 1280 x 720 for 2560 x 1440 gives log2(0.5) - 1 = -2; equal sizes give
// -1.
float TemporalUpscaler::GetMipBias() const
{
	if (m_displayWidth <= 0 || m_displayHeight <= 0)
		return 0.0f;
	const float ratio = std::min(float(m_renderWidth) / float(m_displayWidth),
								 float(m_renderHeight) / float(m_displayHeight));
	return std::log2(ratio) - 1.0f;
}

void TemporalUpscaler::CreateContext(int32_t renderWidth, int32_t renderHeight, int32_t outputWidth,
									 int32_t outputHeight)
{
	// Takes off the bias of an earlier context first, so that repeated calls do not add up.
	RemoveMipBias();
	m_renderWidth = renderWidth;
	m_renderHeight = renderHeight;
	m_displayWidth = outputWidth;
	m_displayHeight = outputHeight;
	// A zero size has no finite bias.
	if (renderWidth <= 0 || renderHeight <= 0 || outputWidth <= 0 || outputHeight <= 0)
		return;
	// The setting counts in thousandths. A ratio of 2/3 gives -1.58496, cut to -1584; the whole
	// number is kept so that exactly the same amount can be subtracted later.
	m_appliedMipBias = int64_t(std::trunc(double(GetMipBias()) * 1000.0));
	if (m_appliedMipBias)
		MipmapLodBias.Set(MipmapLodBias.m_value + m_appliedMipBias);
}

// Subtracts its own share instead of restoring an old value, so a change made to the setting in
// the meantime survives. Zeroing the share makes further calls harmless, which lets both
// DestroyContext and the destructor call it.
void TemporalUpscaler::RemoveMipBias()
{
	if (m_appliedMipBias)
		MipmapLodBias.Set(MipmapLodBias.m_value - m_appliedMipBias);
	m_appliedMipBias = 0;
}

void TemporalUpscaler::DestroyContext()
{
	RemoveMipBias();
	// The next dispatch has to start without history, since the frames gathered so far belong to
	// the context being dropped.
	m_reset.store(1);
	m_frameCounter = 0;
	m_renderWidth = m_renderHeight = m_displayWidth = m_displayHeight = 0;
	m_motionVectors.reset();
	m_reactiveMask.reset();
	m_transparentMask.reset();
}

void TemporalUpscaler::PreDispatch(TSubmissionQueue&, const TSceneDescr*, GFXResource*, GFXResource*, GFXResource*) {}

void TemporalUpscaler::Execute(TSubmissionQueue& queue, const TSceneDescr* scene, GFXResource* colour,
							   GFXResource* depth, GFXResource* output)
{
	// Comes first so that motion vectors and masks prepared by an override are ready for the debug
	// view as well as for the upscaler.
	PreDispatch(queue, scene, colour, depth, output);
	// Leaves before the reset flag is cleared, so a reset requested while a debug view is shown
	// still reaches the first real dispatch.
	if (RunDebugView(queue, output))
		return;
	TemporalDispatchParams params;
	using P = TemporalDispatchParams;
	params.m_resources[P::kColour] = colour;
	params.m_resources[P::kDepth] = depth;
	params.m_resources[P::kMotionVectors] = m_motionVectors;
	params.m_resources[P::kReactiveMask] = m_reactiveMask;
	params.m_resources[P::kTransparencyMask] = m_transparentMask;
	params.m_resources[P::kOutput] = output;
	if (scene) {
		// Converts the jitter from a screen two units wide to render pixels: 0.001 at a width of
		// 1280 is 0.64 pixels. The vertical sign flips because pixel rows count downwards, so
		// 0.001 at a height of 720 is -0.36.
		params.m_jitterX = scene->camera.m_jitter[0] * 0.5f * float(m_renderWidth);
		params.m_jitterY = float(m_renderHeight) * (scene->camera.m_jitter[1] * -0.5f);
		params.m_nearPlane = scene->camera.m_near;
		params.m_farPlane = scene->camera.m_far;
		params.m_verticalFov = scene->camera.m_fovY;
	}
	params.m_renderWidth = m_renderWidth;
	params.m_renderHeight = m_renderHeight;
	if (const RenderEngine* engine = g_RenderEngine.load())
		params.m_frameTime = float(engine->m_animTimeStep);
	params.m_reset = m_reset.load();
	if (queue.m_graph) {
		MOR::RCPtr<TRenderPass> made(queue.m_graph->CreateTemporalPass(kQueueGraphics));
		if (auto* pass = static_cast<TTemporalPass*>(made.get())) {
			pass->m_params = std::move(params);
			queue.AddPass(std::move(made));
		}
	}
	// A reset holds for one dispatch; the parameters took their copy above.
	m_reset.store(0);
}

// The result says whether debugging is on, not whether something was drawn: with a mode set it is
// true even without an output or device, and Execute then skips the upscaler.
bool TemporalUpscaler::RunDebugView(TSubmissionQueue& queue, GFXResource* output)
{
	const int64_t value = TemporalDebug.m_value;
	if (value < 1 || !output)
		return value >= 1;
	const uint32_t mode = uint32_t(value - 1) & 3;
	MOR::RCPtr<GFXResource> target(output);
	// The compute pass writes through an unordered-access view. An output made without that flag
	// gets a temporary twin, which is copied back afterwards.
	const bool own = !(output->m_desc.m_flags & GFXResourceFlagUsageUAV);
	if (own) {
		RenderDevice* device = g_RenderDevice.load();
		if (!device)
			return true;
		GFXResourceDesc desc = output->m_desc;
		// The twin serves this one call, so it drops the persistent flag and otherwise keeps the
		// output's description.
		desc.m_flags = (desc.m_flags & ~uint32_t(GFXResourceFlagPersistent)) | GFXResourceFlagUsageUAV;
		target = device->CreateResource(desc);
		if (!target)
			return true;
	}
	RunUpscaleDebugPass(queue, target.get(), mode);
	// Queued after the debug pass, because the copy reads what that pass writes.
	if (own && queue.m_graph) {
		MOR::RCPtr<TRenderPass> made(queue.m_graph->CreateMemCopyPass(kQueueGraphics));
		auto* copy = static_cast<TMemCopyPass*>(made.get());
		copy->SetCopy(0, 0, 0, MOR::RCPtr<GFXResource>(output), 0, 0, 0, 0, target, 0, 0, 0, 0);
		queue.AddPass(std::move(made));
	}
	return true;
}

void TemporalUpscaler::RunUpscaleDebugPass(TSubmissionQueue& queue, GFXResource* target, uint32_t mode)
{
	mode &= 3;
	const float adjust = TemporalAdjustReactivityScale.m_value;
	// The adjust mode runs only for scales below 1, such as the default 0.9; from 1 upwards no
	// pass is added and the target stays as it is.
	if (mode == UpscaleDebugAdjustReactivity && adjust >= 1.0f)
		return;
	RenderDevice* device = g_RenderDevice.load();
	ShaderCache* cache = device ? device->m_shaderCache : nullptr;
	if (!cache || !queue.m_graph || !target)
		return;
	ProgramKey key;
	key.flags[0] = mode;
	key.defines = kUpscaleDebugDefineTable;
	key.name = MOR::StrID(kUpscaleDebugShader);
	ProgramHandle* program = cache->GetProgram(key, NeutralRenderStateKey());

	MOR::RCPtr<TRenderPass> made(queue.m_graph->CreateComputePass(kQueueGraphics));
	auto* pass = static_cast<TComputePass*>(made.get());
	pass->SetRootSignature(SlotsLayoutMiscCompute);
	pass->SetProgram(program);
	const TUAVViewDesc write{MOR::RCPtr<GFXResource>(target)};
	pass->SetTable(TableUnorderedAccess, 2, pass->AddUnorderedAccessViews(&write, 1));

	const RenderEngine* engine = g_RenderEngine.load();
	// The engine's render size comes first; the context's own size serves when there is no engine.
	// Scale 1 and offset 0 stay in place for the two mask views.
	UpscaleDebugConstants constants{engine ? engine->m_renderWidth : m_renderWidth,
									engine ? engine->m_renderHeight : m_renderHeight, 1, 1, 0, 0};
	GFXResource* source = nullptr;
	switch (mode) {
	case UpscaleDebugMotionVectors: {
		const float divisor = TemporalDebugScale.m_value;
		// With a width of 1280 and the default divisor 10, scaleX is 64. The offset of 0.5 puts
		// zero motion in the middle of the range, leaving room for both directions.
		constants.scaleX = float(constants.width) * 0.5f / divisor;
		constants.scaleY = float(constants.height) * 0.5f / divisor;
		constants.offsetX = constants.offsetY = 0.5f;
		source = m_motionVectors.get();
		break;
	}
	case UpscaleDebugReactivity: source = m_reactiveMask.get(); break;
	case UpscaleDebugTransparency: source = m_transparentMask.get(); break;
	// Adjusting reactivity has no source texture; the pass is bound to the target alone.
	default: constants.scaleX = constants.scaleY = adjust; break;
	}
	if (source) {
		const TTextureViewDesc read{MOR::RCPtr<GFXResource>(source)};
		pass->SetTable(TableShaderResources, 1, pass->AddShaderResourceViews(&read, 1));
	}
	pass->SetRootConstantBuffer(
		0, TSubresourceBinding(queue.UploadBuffer(&constants, sizeof constants, kQueueGraphics), 0, 0));
	// Rounds up so that a partly filled group still covers the last pixels: with groups of 16, a
	// 1920 x 1080 target takes 120 x 68. The 64-bit sizes keep the addition from overflowing.
	const uint64_t width = target->m_desc.m_extent[0], height = target->m_desc.m_extent[1];
	const uint32_t gx = ProgramGroupSize(program, 0), gy = ProgramGroupSize(program, 1);
	pass->Dispatch(uint32_t((width + gx - 1) / gx), uint32_t((height + gy - 1) / gy), 1);
	queue.AddPass(std::move(made));
}

} // namespace BT
