/*
 * Keeps one 3D colour lookup table on the GPU and refreshes it as the view's grading request
 * changes. Per frame, the hook in g_FrameFeatures turns the current view's scene parameters into a
 * request with a serial, and Update loads the wanted LUT, works out the blend factor and records a
 * copy, a resample or a blend pass. The compute work goes through CgAddPass, with one program per
 * mode picked from a shared define table. Lua functions add delayed jobs that fill a temporary
 * table with the same programs and write it to disk. CreateColorGrading must run before the hooks
 * or the jobs have an effect, as they do nothing while s_colorGrading is empty.
 */
#include "BT/lighting/btColorGrading.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reResourceViews.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btFrameConstants.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btWriteTexture.h"
#include "BT/lighting/btEnginePostproc.h"
#include "BT/resources/crResourceRequest.h"
#include "BT/resources/reTexture.h"
#include "BT/shaders/btPipelineState.h"
#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderProgram.h"
#include "BT/shaders/btShaderRegistry.h"
#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "MOR/fs/fsPath.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaState.h"
#include "VEX/world/geSceneParams.h"
#include "VEX/world/geViews.h"
#include "lua.hpp"

namespace BT {

namespace {

// Read once, in Init, which clamps it to 2-256; a later change has no effect until the grading
// object is created again.
VEX::LuaInt s_cgLutSize("bt.ColorGradingLUTSize", 64);

// Each row gives a define, the flag bits that select it, the mask those bits are compared under,
// and its text. The mode sits in bits 0-1 of the first word, the colour space in bits 32-33, the
// gamma in bits 0-2 of the second word. Space 0 and gamma 0 have no row, so they add no define.
// The layout must stay in step with ColorGradingVariant.
constexpr ShaderDefine kColorGradingDefines[] = {
	{"UPDATE", {0, 0}, {3, 0}, nullptr},
	{"PROCESS", {1, 0}, {3, 0}, nullptr},
	{"GENERATE_IDENTITY", {2, 0}, {3, 0}, nullptr},
	{"EXPORT_TONE_MAPPING", {3, 0}, {3, 0}, nullptr},
	{"COLOR_SPACE", {uint64_t(1) << 32, 0}, {uint64_t(3) << 32, 0}, "1"},
	{"COLOR_SPACE", {uint64_t(2) << 32, 0}, {uint64_t(3) << 32, 0}, "2"},
	{"COLOR_SPACE", {uint64_t(3) << 32, 0}, {uint64_t(3) << 32, 0}, "3"},
	{"COLOR_GAMMA", {0, 1}, {0, 7}, "1"},
	{"COLOR_GAMMA", {0, 2}, {0, 7}, "2"},
	{"COLOR_GAMMA", {0, 3}, {0, 7}, "3"},
	{"COLOR_GAMMA", {0, 4}, {0, 7}, "4"},
	{nullptr, {0, 0}, {0, 0}, nullptr},
};

// Indexed by the ColorSpace constants; ColorSpaceName checks against ColorSpaceCount, so the table
// needs an entry for each value below that count.
constexpr const char* kColorSpaceNames[] = {"Rec.709", "Rec.2020", "DCIP3", "AdobeRGB"};
constexpr const char* kColorGammaNames[] = {"Linear", "ST.2084/PQ", "Rec.2100 HLG", "F-Log", "S-Log3"};

const ShaderSetProviderToken s_cgShaderSet = RegisterShaderSetProvider(
	[](ShaderRegistry& registry) { registry.Insert(MOR::StrID(kColorGradingShader), kColorGradingDefines); });

std::unique_ptr<ColorGrading> s_colorGrading;

// The request the frame last saw, so that each change gets a new serial.
struct CgFrameRequest {
	MOR::HResourceID id = 0;
	int32_t start = 0, duration = 0;
	int32_t serial = 0;
};
// Shared by successive calls of CgFrameRequestNow and cleared by DestroyColorGrading, so that
// serials start over together with a new grading object.
CgFrameRequest s_cgFrameRequest;

// One compute pass over the target's texels on the graphics queue.
void CgAddPass(TSubmissionQueue& queue, ProgramHandle* program, const MOR::RCPtr<GFXResource>& target,
			   const std::vector<TTextureViewDesc>& reads, const void* constants, uint32_t constantsSize)
{
	// Callers may pass a target whose creation failed; the pass is then dropped here.
	if (!queue.m_graph || !target)
		return;
	MOR::RCPtr<TRenderPass> made(queue.m_graph->CreateComputePass(kQueueGraphics));
	auto* pass = static_cast<TComputePass*>(made.get());
	pass->SetRootSignature(SlotsLayoutMiscCompute);
	pass->SetProgram(program);
	// The root slots are fixed: 0 holds the constants, 1 the read textures, 2 the written target.
	// Slots 0 and 1 stay unset for modes that have no constants or inputs, such as the identity.
	if (constantsSize)
		pass->SetRootConstantBuffer(0, TSubresourceBinding(queue.UploadBuffer(constants, constantsSize, kQueueGraphics),
														   0, 0));
	if (!reads.empty())
		pass->SetTable(TableShaderResources, 1, pass->AddShaderResourceViews(reads.data(), uint32_t(reads.size())));
	const TUAVViewDesc write(target);
	pass->SetTable(TableUnorderedAccess, 2, pass->AddUnorderedAccessViews(&write, 1));
	uint32_t groups[3];
	for (int axis = 0; axis < 3; ++axis) {
		const uint64_t extent = std::max(target->m_desc.m_extent[axis], 1u);
		const uint64_t size = ProgramGroupSize(program, axis);
		// Rounds up so that a partly filled group still covers the last texels: an extent of 33
		// with groups of 8 gives (33 + 7) / 8 = 5 groups. The extent was raised to at least 1
		// above, so no axis dispatches zero groups.
		groups[axis] = uint32_t((extent + size - 1) / size);
	}
	pass->Dispatch(groups[0], groups[1], groups[2]);
	queue.AddPass(std::move(made));
}

// Gives an empty reference when the resource is not loaded or is not a TTexture, because
// dynamic_cast yields null in both cases; callers test for that.
MOR::RCPtr<GFXResource> CgTextureOf(const MOR::TResourceReference<>& reference)
{
	const auto* texture = dynamic_cast<const TTexture*>(reference.Get());
	return texture ? texture->GetGPUTexture() : MOR::RCPtr<GFXResource>();
}

// The grading the current view's scene asks for.
ColorGradingRequest CgFrameRequestNow()
{
	// Without an engine or a view set the request keeps its default id and serial.
	ColorGradingRequest request;
	const RenderEngine* engine = g_RenderEngine.load();
	const VEX::ViewSet* views = VEX::g_ViewSet;
	if (engine)
		request.now = engine->m_presentedGameTime;
	if (views && engine) {
		// A negative view index means the default view, reduced to its low bit; others are capped
		// at 1, so index 3 reads view 1. Either way the result is 0 or 1.
		const int32_t index = engine->m_viewIndex < 0 ? (views->m_defaultView & 1) : std::min(engine->m_viewIndex, 1);
		const VEX::SceneParams& params = views->m_views[index].m_sceneParams;
		CgFrameRequest& seen = s_cgFrameRequest;
		const MOR::HResourceID id = MOR::HResourceID(uint32_t(params.m_gradingTable));
		// A changed start or duration counts as a new request even when the table stays the same,
		// so the same LUT can be asked for again with new timing.
		if (id != seen.id || params.m_gradingBlendStart != seen.start || params.m_gradingBlendDuration != seen.duration) {
			seen.id = id;
			seen.start = params.m_gradingBlendStart;
			seen.duration = params.m_gradingBlendDuration;
			++seen.serial;
		}
		request.id = seen.id;
		request.serial = seen.serial;
		request.start = seen.start;
		// A negative duration becomes 0, which Update treats as a blend that is already finished.
		request.duration = std::max(seen.duration, 0);
	}
	return request;
}

// The constructor installs both hooks during static initialisation, before any grading object
// exists, and nothing here removes them. Each lambda therefore tests s_colorGrading on every call.
struct CgFeatureHooks {
	CgFeatureHooks()
	{
		g_FrameFeatures.m_updateColorGrading = [](TSubmissionQueue& queue) {
			if (s_colorGrading)
				s_colorGrading->Update(queue, CgFrameRequestNow());
		};
		MOR::AddResourceReloadedCallback("btColorGrading", [](MOR::ResourceEntry& entry) {
			if (s_colorGrading)
				s_colorGrading->OnResourceReloaded(entry);
		});
	}
} const s_cgFeatureHooks;

// GetColorSpaceName(index) and GetColorGammaName(index): the name, nothing
// for an index outside the table.
template <const char* (*Name)(int64_t)>
int CgPushName(lua_State* L, const char* qualifiedName)
{
	int64_t index = 0;
	VEX::LuaArgsStatus status;
	VEX::LuaCheckArgs(status, L, index);
	if (!status.ok) {
		VEX::LuaReportArgs(L, qualifiedName, status);
		return 0;
	}
	const char* name = Name(index);
	if (!name)
		return 0;
	lua_pushstring(L, name);
	return 1;
}

int l_GetColorSpaceName(lua_State* L) { return CgPushName<ColorSpaceName>(L, "BT::l_GetColorSpaceName"); }
int l_GetColorGammaName(lua_State* L) { return CgPushName<ColorGammaName>(L, "BT::l_GetColorGammaName"); }

// Edge lengths of written LUTs; past these the device makes no 3D texture.
constexpr int64_t kCgMinWrittenSize = 2, kCgMaxWrittenSize = 256;

// The size and output path of an import or export; false, with the error
// reported, for a size the device cannot make or a path that leaves the
// mounts.
bool CgCheckWritten(lua_State* L, const char* qualifiedName, int64_t size, const std::string& path)
{
	// The size is tested first, so a call with both a bad size and a bad path reports only the
	// size. Edges 2 and 256 pass, 1 and 257 do not. The check also makes the callers' later cast
	// to uint32_t lossless.
	const char* error = size < kCgMinWrittenSize || size > kCgMaxWrittenSize ? "Invalid LUT Size"
																			 : FS::CheckContainedPath(path.c_str());
	if (error)
		VEX::LuaReportArgError(L, qualifiedName, error, 1);
	return !error;
}

// On a delayed-execution queue: an N x N x N texture filled by the program of
// mode, then written to path.
void CgWriteLUT(TSubmissionQueue* queue, uint32_t mode, uint32_t size, MOR::EDataFormat format,
				const std::string& path,
				const std::function<void(ColorGrading&, TSubmissionQueue&, const MOR::RCPtr<GFXResource>&)>& record)
{
	RenderDevice* device = g_RenderDevice.load();
	ColorGrading* grading = GetColorGrading();
	// A missing queue, device, grading object or program ends the job silently, with no file
	// written; the script call that queued it has already returned.
	if (!queue || !device || !grading || !grading->m_programs[mode])
		return;
	// Compiled here when no frame has used it yet; without a program the
	// texture would be written unfilled.
	if (!device->m_shaderCache || !device->m_shaderCache->ResolveProgram(grading->m_programs[mode]))
		return;
	GFXResourceDesc desc;
	desc.Init(kResourceTexture3D);
	desc.m_flags = GFXResourceFlagUsageUAV;
	desc.m_format = format;
	desc.m_extent[0] = desc.m_extent[1] = desc.m_extent[2] = size;
	desc.m_extent[3] = 1;
	const MOR::RCPtr<GFXResource> texture = device->CreateResource(desc);
	if (!texture)
		return;
	// The fill must be recorded before WriteTexture, which takes the texture's contents from the
	// same queue.
	record(*grading, *queue, texture);
	WriteTexture(queue, texture, path, EDataFormat(0));
}

// The delayed import.
struct CgImportLUT {
	uint32_t size;
	std::string output;
	MOR::TResourceReference<> source;

	void operator()(TSubmissionQueue* queue) const
	{
		const MOR::RCPtr<GFXResource> texture = CgTextureOf(source);
		if (!texture)
			return;
		CgWriteLUT(queue, ColorGradingProcess, size, MOR::fmt_unorm_r10g10b10a2, output,
				   [&](ColorGrading& grading, TSubmissionQueue& into, const MOR::RCPtr<GFXResource>& target) {
					   grading.RecordProcess(into, target, texture);
				   });
	}
};

// The delayed tone-mapping export.
struct CgExportToneMapping {
	uint32_t size;
	std::string output;

	void operator()(TSubmissionQueue* queue) const
	{
		CgWriteLUT(queue, ColorGradingExportToneMapping, size, MOR::fmt_float32_c4, output,
				   [](ColorGrading& grading, TSubmissionQueue& into, const MOR::RCPtr<GFXResource>& target) {
					   grading.RecordExportToneMapping(into, target);
				   });
	}
};

} // namespace

// ImportColorGradingLUT(size, outputPath, sourcePath): once the source
// texture has loaded, resamples it into an N^3 LUT and writes that.
int l_ImportColorGradingLUT(lua_State* L)
{
	constexpr char kName[] = "BT::l_ImportColorGradingLUT";
	int64_t size = 0;
	std::string output, source;
	VEX::LuaArgsStatus status;
	VEX::LuaCheckArgs(status, L, size, output, source);
	if (!status.ok) {
		VEX::LuaReportArgs(L, kName, status);
		return 0;
	}
	if (!CgCheckWritten(L, kName, size, output))
		return 0;
	// A path that gives no resource id ends the call here without an error report.
	const MOR::HResourceID id = MOR::ResourceIDForReference<TTexture>(source.c_str());
	if (!id)
		return 0;
	MOR::TResourceReference<> reference;
	MOR::RequestResource(id, reference,
						 std::function<void(const MOR::TResourceReference<>&)>(
							 [size = uint32_t(size), output](const MOR::TResourceReference<>& loaded) {
								 ExecDelayed(CgImportLUT{size, output, loaded});
							 }));
	return 0;
}

// ExportToneMappingLUT(size, outputPath): the tone-mapping curve as an N^3
// LUT of float texels.
int l_ExportToneMappingLUT(lua_State* L)
{
	constexpr char kName[] = "BT::l_ExportToneMappingLUT";
	int64_t size = 0;
	std::string output;
	VEX::LuaArgsStatus status;
	VEX::LuaCheckArgs(status, L, size, output);
	if (!status.ok) {
		VEX::LuaReportArgs(L, kName, status);
		return 0;
	}
	if (!CgCheckWritten(L, kName, size, output))
		return 0;
	ExecDelayed(CgExportToneMapping{uint32_t(size), output});
	return 0;
}

void RegisterColorGradingLua(lua_State* L)
{
	lua_register(L, "GetColorSpaceName", l_GetColorSpaceName);
	lua_register(L, "GetColorGammaName", l_GetColorGammaName);
	lua_register(L, "ImportColorGradingLUT", l_ImportColorGradingLUT);
	lua_register(L, "ExportToneMappingLUT", l_ExportToneMappingLUT);
	const std::pair<const char*, int> constants[] = {
		{"ColorSpaceRec709", ColorSpaceRec709}, {"ColorSpaceRec2020", ColorSpaceRec2020},
		{"ColorSpaceDCIP3", ColorSpaceDCIP3},   {"ColorSpaceAdobeRGB", ColorSpaceAdobeRGB},
		{"ColorSpaceCount", ColorSpaceCount},   {"ColorGammaLinear", ColorGammaLinear},
		{"ColorGammaPQ", ColorGammaPQ},         {"ColorGammaHLG", ColorGammaHLG},
		{"ColorGammaFLog", ColorGammaFLog},     {"ColorGammaSLog3", ColorGammaSLog3},
		{"ColorGammaCount", ColorGammaCount},
	};
	// The table stays on the Lua stack during the loop: each value is pushed above it, so the
	// table is at -2, and lua_setfield pops the value again. The final lua_pop removes the table
	// and leaves the stack balanced.
	VEX::LuaGetGlobalTable(L, "const");
	for (const auto& [name, value] : constants) {
		lua_pushinteger(L, value);
		lua_setfield(L, -2, name);
	}
	lua_pop(L, 1);
}

namespace {
VEX::LuaModuleRegistration s_cgLuaModule("btColorGrading", RegisterColorGradingLua);
} // namespace

const char* ColorSpaceName(int64_t index)
{
	return index >= 0 && index < ColorSpaceCount ? kColorSpaceNames[index] : nullptr;
}

const char* ColorGammaName(int64_t index)
{
	return index >= 0 && index < ColorGammaCount ? kColorGammaNames[index] : nullptr;
}

const ShaderDefine* ColorGradingDefines() { return kColorGradingDefines; }

// Packs a variant into the bits the define table tests. Mode 1, space 2 and gamma 3 give flags[0]
// = 0x200000001 and flags[1] = 3. Values are masked, not checked: space 4 turns into 0, and gammas
// 5 to 7 match no row and so add no COLOR_GAMMA define.
void ColorGradingVariant(uint32_t mode, int64_t space, int64_t gamma, uint64_t (&flags)[2])
{
	flags[0] = (mode & 3) | (uint64_t(space) & 3) << 32;
	flags[1] = uint64_t(gamma) & 7;
}

ColorGrading* GetColorGrading() { return s_colorGrading.get(); }

void DestroyColorGrading()
{
	s_colorGrading.reset();
	s_cgFrameRequest = {};
}

void CreateColorGrading(TSubmissionQueue& queue)
{
	s_colorGrading = std::make_unique<ColorGrading>();
	s_colorGrading->Init(queue);
}

void ColorGrading::Init(TSubmissionQueue& queue)
{
	RenderDevice* device = g_RenderDevice.load();
	ShaderCache* cache = device ? device->m_shaderCache : nullptr;
	// Without a shader cache the loop ends at once and requests no programs. Colour space and
	// gamma are read only here, so the programs keep these settings for the life of the object.
	for (uint32_t mode = 0; cache && mode < 4; ++mode) {
		ProgramKey key;
		ColorGradingVariant(mode, ColorGradingLUTColorSpace.m_value, ColorGradingLUTColorGamma.m_value, key.flags);
		key.defines = kColorGradingDefines;
		key.name = MOR::StrID(kColorGradingShader);
		m_programs[mode] = cache->GetProgram(key, NeutralRenderStateKey());
	}
	if (!device)
		return;
	// A size past the device's 3D limits would make no texture at all.
	const uint32_t size = uint32_t(std::clamp<int64_t>(s_cgLutSize.m_value, 2, 256));
	GFXResourceDesc desc;
	desc.Init(kResourceTexture3D);
	desc.m_flags = GFXResourceFlagPersistent | GFXResourceFlagUsageSRV | GFXResourceFlagUsageUAV;
	desc.m_format = MOR::fmt_unorm_r10g10b10a2;
	desc.m_extent[0] = desc.m_extent[1] = desc.m_extent[2] = size;
	desc.m_extent[3] = 1;
	m_lut = device->CreateResource(desc);
	// Filled with the identity before it is published as a register, so that shaders have a
	// neutral table until a grading LUT has loaded.
	RecordIdentity(queue, m_lut);
	PostProcess::SetExternalRegister(MOR::StrID("#ColorGradingLUT"), true, false, m_lut);
}

// Runs in two stages. A changed serial or id first reassigns the previous and current LUT
// references; then, once both are loaded, the blend factor for the current time decides what is
// recorded. While either is still loading it returns early, and m_lut keeps its last contents.
void ColorGrading::Update(TSubmissionQueue& queue, const ColorGradingRequest& request)
{
	const MOR::ResourceEntry* current = m_currentLUT.GetEntry();
	if (m_serial != request.serial || (current ? current->m_id : 0) != request.id) {
		if (current && !m_currentLUT.Get()) {
			// The id is copied first because current points at the entry held by m_currentLUT, the
			// reference the request is about to fill.
			const MOR::HResourceID id = current->m_id;
			MOR::RequestResource(id, m_currentLUT);
		}
		m_serial = request.serial;
		// The new blend starts from whichever LUT dominated the old one. At 0.7 the old current
		// LUT becomes the previous one; at 0.3, or at -1 when nothing has been recorded yet, the
		// previous LUT stays.
		if (m_blend.load() >= 0.5f)
			std::swap(m_previousLUT, m_currentLUT);
		m_currentLUT.Release();
		// Id 0 leaves the current LUT empty, so the test below returns and the table is not reset
		// to the identity.
		if (request.id != 0)
			MOR::RequestResource(request.id, m_currentLUT);
		// The very first LUT has nothing to blend from. Making it its own predecessor forces t to
		// 1 further down, so it appears at once.
		if (m_currentLUT && !m_previousLUT)
			m_previousLUT = m_currentLUT;
		// -1 lies outside the 0-1 range of t, so the next exchange is sure to see a difference and
		// the table is written again.
		m_blend.store(-1.0f);
	}
	if (!m_previousLUT.Get() || !m_currentLUT.Get())
		return;

	float t = 1.0f;
	if (request.duration != 0)
		t = std::clamp(float(int32_t(uint32_t(request.now) - uint32_t(request.start))) / float(request.duration), 0.0f,
					   1.0f);
	if (m_previousLUT.GetEntry() == m_currentLUT.GetEntry())
		t = 1.0f;
	// Stores the new factor and stops if it equals the last one, so a finished blend records no
	// pass in later frames.
	if (m_blend.exchange(t) == t)
		return;
	if (!queue.m_graph || !m_lut)
		return;

	// At either end only one LUT counts, so a plain copy replaces the blend pass when the layouts
	// match. A source of edge 32 going into a table of edge 64 takes the resampling path.
	if (t == 0.0f || t == 1.0f) {
		const MOR::RCPtr<GFXResource> source = CgTextureOf(t == 0.0f ? m_previousLUT : m_currentLUT);
		if (!source)
			return;
		const GFXResourceDesc& from = source->m_desc;
		const GFXResourceDesc& to = m_lut->m_desc;
		// A LUT of another size or format cannot be copied texel for texel:
		// it is resampled into the table instead.
		if (from.m_kind != to.m_kind || from.m_format != to.m_format || from.m_extent[0] != to.m_extent[0] ||
			from.m_extent[1] != to.m_extent[1] || from.m_extent[2] != to.m_extent[2]) {
			RecordProcess(queue, m_lut, source);
			return;
		}
		MOR::RCPtr<TRenderPass> made(queue.m_graph->CreateMemCopyPass(kQueueGraphics));
		static_cast<TMemCopyPass*>(made.get())->SetCopy(0, 0, 0, m_lut, 0, 0, 0, 0, source, 0, 0, 0, 0);
		queue.AddPass(std::move(made));
		return;
	}
	const MOR::RCPtr<GFXResource> from = CgTextureOf(m_previousLUT), to = CgTextureOf(m_currentLUT);
	if (!from || !to)
		return;
	// The order of the two views matters: the previous LUT comes first and the current one second,
	// with t as the only constant.
	CgAddPass(queue, m_programs[ColorGradingUpdate], m_lut, {TTextureViewDesc(from), TTextureViewDesc(to)}, &t,
			  sizeof t);
}

void ColorGrading::RecordIdentity(TSubmissionQueue& queue, const MOR::RCPtr<GFXResource>& target)
{
	CgAddPass(queue, m_programs[ColorGradingGenerateIdentity], target, {}, nullptr, 0);
}

void ColorGrading::RecordProcess(TSubmissionQueue& queue, const MOR::RCPtr<GFXResource>& target,
								 const MOR::RCPtr<GFXResource>& source)
{
	if (!source)
		return;
	CgAddPass(queue, m_programs[ColorGradingProcess], target, {TTextureViewDesc(source)}, nullptr, 0);
}

void ColorGrading::RecordExportToneMapping(TSubmissionQueue& queue, const MOR::RCPtr<GFXResource>& target)
{
	CgAddPass(queue, m_programs[ColorGradingExportToneMapping], target, {}, nullptr, 0);
}

// Reacts to any reloaded texture, not just the two LUTs in use, as long as one of them is loaded.
// Resetting the factor makes the next Update write the table from the current texture data, even
// after the blend has finished.
void ColorGrading::OnResourceReloaded(MOR::ResourceEntry& entry)
{
	const MOR::IResource* resource = entry.GetResource();
	const MOR::IResourceTypeLoader* loader = resource ? resource->GetTypeLoader() : nullptr;
	if (!loader || loader->GetTypeId() != MOR::StrID(kTextureResourceType))
		return;
	if (m_previousLUT.Get() || m_currentLUT.Get())
		m_blend.store(-1.0f);
}

} // namespace BT
