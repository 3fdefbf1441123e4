/*
 * Turns register, stage and pass definitions into a graph in which stages refer to registers by
 * index, and makes the textures behind those registers. DefinePass gives each pass its shader
 * variant, SetExternalRegister brings in resources owned elsewhere, and BuildGraph resolves names
 * to indices, fetches the programs and creates what is still missing. Changes to the inputs mostly
 * just raise m_rebuild, which the renderer polls through a hook before it builds again. Predicates
 * are named switches kept apart from the graph under their own lock; a stage carries them as a bit
 * mask. A static object at the end fills in the renderer's hooks, so nothing here has to be called
 * by name.
 */
#include "BT/lighting/btEnginePostproc.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <strings.h>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/lighting/btAutoExposure.h"
#include "BT/lighting/btColorGrading.h"
#include "BT/lighting/btContourOuter.h"
#include "BT/shaders/btPipelineState.h"
#include "BT/shaders/btShaderRegistry.h"
#include "MOR/core/appRegistry.h"
#include "MOR/core/crDebug.h"
#include "VEX/script/luaCall.h"

namespace BT {

VEX::LuaStr PostProcRAWOutputPath("bt.PostProcRAWOutputPath", "");
VEX::LuaInt ContourOuterQueue("bt.ContourOuterQueue", 2);

namespace PostProcess {

namespace {

// The define table of every post-process program; entry k is pass k's, the
// entry after the last stays all zero. Its names live in a deque, which never
// moves what it holds.
ShaderDefine s_ppDefines[kMaxPasses + 1] = {};
std::deque<std::string> s_ppDefineNames;

// Predicates: names and max-fps records behind one lock, the active word atomic.
struct PredicateRecord {
	// Zero or less means no limit; FilterPredicates then leaves the bit alone.
	int32_t m_maxFps = 0;
	// On the same clock as the now argument of FilterPredicates, in milliseconds. It can lag
	// behind the real last run, because it advances in whole periods.
	int32_t m_lastRun = 0;
};
std::mutex s_ppPredicateLock;
// A name's position here is its bit in the active word and in every stage mask, so names are only
// appended until ResetPredicates empties the list.
std::vector<std::string> s_ppPredicateNames;
PredicateRecord s_ppPredicateFps[kMaxPredicates] = {};
std::atomic<uint32_t> s_ppActivePredicates{0};

// The clear colour of a register definition's text.
void ParsePostprocClearColor(const std::string& text, bool depthStencil, float (&out)[4])
{
	// Zero is the fallback: empty text keeps it, and a tuple that stops early keeps it for the
	// parts sscanf did not reach.
	std::fill(std::begin(out), std::end(out), 0.0f);
	if (text.empty())
		return;
	if (text[0] == '(') {
		if (depthStencil) {
			float depth = 0;
			int stencil = 0;
			sscanf(text.c_str(), "(%f,%d)", &depth, &stencil);
			out[0] = depth;
			// The stencil value is stored as raw integer bits in the second float, not converted
			// to a float, so a reader must copy the bits back out. "(1.0,3)" gives out[0] = 1 and
			// a word of 3 in out[1].
			uint32_t word = uint32_t(stencil) & 0xFF;
			memcpy(&out[1], &word, 4);
		} else {
			sscanf(text.c_str(), "(%f,%f,%f,%f)", &out[0], &out[1], &out[2], &out[3]);
		}
		return;
	}
	// A plain number is a signed 32-bit decimal holding alpha, red, green and blue from the top
	// byte down. "-16777216" is 0xFF000000, which gives opaque black (0, 0, 0, 1). Values outside
	// the signed range are clamped, not wrapped: "4278190080" becomes 0x7FFFFFFF, not 0xFF000000.
	long long value = strtoll(text.c_str(), nullptr, 10);
	value = std::clamp<long long>(value, INT32_MIN, INT32_MAX);
	const uint32_t argb = uint32_t(int32_t(value));
	out[0] = float(argb >> 16 & 0xFF) / 255.0f;
	out[1] = float(argb >> 8 & 0xFF) / 255.0f;
	out[2] = float(argb & 0xFF) / 255.0f;
	out[3] = float(argb >> 24 & 0xFF) / 255.0f;
}

RenderDevice* PostprocDevice() { return g_RenderDevice.load(); }

// The largest side of a 2D texture the devices make.
constexpr uint32_t kMaxRegisterExtent = 16384;

// The screen size a register is measured against.
void PostprocScreenSize(const Register& reg, int32_t& width, int32_t& height)
{
	// Without an engine the size stays 0 by 0, which CreateRegisterResources raises to 1 by 1 for
	// registers measured against the screen.
	width = height = 0;
	RenderEngine* engine = g_RenderEngine.load();
	if (!engine)
		return;
	if (reg.m_registerFlags & rfBackbufferBaseSize) {
		width = engine->m_swapChain.m_width.load();
		height = engine->m_swapChain.m_height.load();
		// The real back buffer wins over the swap chain's stored size, which serves only while
		// there is no back buffer.
		if (engine->m_backBuffer) {
			uint32_t w, h;
			DescSize(engine->m_backBuffer->m_desc, w, h);
			width = int32_t(w), height = int32_t(h);
		}
		return;
	}
	width = engine->m_renderWidth;
	height = engine->m_renderHeight;
}

} // namespace

// --- The graph -----------------------------------------------------------------------

void DescSize(const GFXResourceDesc& desc, uint32_t& width, uint32_t& height)
{
	// A buffer counts as one row and a cube gives its edge for both sides. Kinds not listed come
	// out as 1 by 1, so callers can compare sizes without a special case.
	switch (desc.m_kind) {
	case kResourceBuffer: width = desc.m_extent[0], height = 1; break;
	case kResourceTexture1D:
	case kResourceTexture2D:
	case kResourceTexture3D: width = desc.m_extent[0], height = desc.m_extent[1]; break;
	case kResourceCube: width = height = desc.m_extent[0]; break;
	default: width = height = 1; break;
	}
}

Graph& GetGraph()
{
	// Built on first use, so static objects in other files can reach the graph during their own
	// construction, whatever the order.
	static Graph graph;
	return graph;
}

int32_t Graph::FindRegister(MOR::StrID name) const
{
	// Several names may lead to one index, as "#screen_ldr" and "#BackBuffer" do when the back
	// buffer has the render size.
	for (const auto& [key, index] : m_registerNames)
		if (key == name)
			return index;
	return -1;
}

// Points a name at a register, replacing an earlier mapping. The register it pointed to before
// stays in the list and keeps its index, though this name no longer finds it.
void Graph::MapRegister(MOR::StrID name, int32_t index)
{
	for (auto& entry : m_registerNames)
		if (entry.first == name) {
			entry.second = index;
			return;
		}
	m_registerNames.emplace_back(name, index);
}

// Fills the gap with the last register instead of shifting the rest, so one other index changes.
// With registers A, B, C at 0, 1, 2, removing 0 puts C at 0 and leaves B at 1. Indices held by
// stages are not corrected here: BuildGraph drops the stages after its removals, and
// SetExternalRegister asks for a rebuild.
void Graph::RemoveRegister(int32_t index)
{
	// The removed register's names must go before the last one's names are redirected to the same
	// index, or they would be erased along with them or end up pointing at the moved register.
	std::erase_if(m_registerNames, [&](const auto& entry) { return entry.second == index; });
	const int32_t last = int32_t(m_registers.size()) - 1;
	if (index != last) {
		m_registers[size_t(index)] = std::move(m_registers[size_t(last)]);
		for (auto& entry : m_registerNames)
			if (entry.second == last)
				entry.second = index;
	}
	m_registers.pop_back();
}

const PassDef* Graph::FindPass(const std::string& name) const
{
	for (const auto& [key, pass] : m_passes)
		if (key == name)
			return &pass;
	return nullptr;
}

const ShaderDefine* PostProcessDefines() { return s_ppDefines; }

// Registers a pass and gives it the next variant number. A name that already exists counts as
// success and keeps its first shader and dispatch size. Returns false only when the table is full.
bool DefinePass(const std::string& name, MOR::StrID shader, int32_t dispatchX, int32_t dispatchY)
{
	Graph& graph = GetGraph();
	if (graph.FindPass(name))
		return true;
	const size_t variant = graph.m_passes.size();
	// The table has one entry more than kMaxPasses. Refusing here keeps that last entry zero, and
	// it is what ends the table for readers.
	if (variant >= size_t(kMaxPasses)) {
		MOR::LogBTShader.PrintError("Post-process pass \"%s\" refused: more than %d passes", name.c_str(), kMaxPasses);
		return false;
	}
	// A pass called "Bloom" defines PASS_BLOOM. Names that differ only in case get separate
	// variants but the same define.
	std::string define = "PASS_" + name;
	for (char& c : define)
		c = char(toupper(static_cast<unsigned char>(c)));
	s_ppDefineNames.push_back(std::move(define));
	ShaderDefine& entry = s_ppDefines[variant];
	entry.match[0] = variant;
	entry.match[1] = 0;
	// With every bit in the mask, the entry fits exactly one key, so a program is compiled with
	// its own pass define and no other. PostprocProgram puts the same variant number in the key.
	entry.mask[0] = entry.mask[1] = ~uint64_t(0);
	entry.value = nullptr;
	// The name last: a reader stops at the first entry without one.
	std::atomic_ref<const char*>(entry.name).store(s_ppDefineNames.back().c_str(), std::memory_order_release);
	graph.m_passes.emplace_back(name, PassDef{shader, variant, dispatchX, dispatchY});
	return true;
}

void RequestRebuild() { GetGraph().m_rebuild.store(true); }

// --- Predicates -----------------------------------------------------------------------

int32_t FindOrCreatePredicate(const std::string& name)
{
	std::lock_guard lock(s_ppPredicateLock);
	for (size_t i = 0; i < s_ppPredicateNames.size(); ++i)
		if (s_ppPredicateNames[i] == name)
			return int32_t(i);
	if (s_ppPredicateNames.size() >= size_t(kMaxPredicates))
		return -1;
	s_ppPredicateNames.push_back(name);
	const int32_t index = int32_t(s_ppPredicateNames.size()) - 1;
	s_ppPredicateFps[index] = {};
	return index;
}

bool IsPredicateSet(const std::string& name)
{
	// Asking about an unknown name registers it, so even a query uses up one of the limited slots.
	const int32_t index = FindOrCreatePredicate(name);
	return index >= 0 && (s_ppActivePredicates.load() >> index & 1);
}

void SetPredicate(const std::string& name, bool value)
{
	const int32_t index = FindOrCreatePredicate(name);
	if (index < 0)
		return;
	if (value)
		s_ppActivePredicates.fetch_or(1u << index);
	else
		s_ppActivePredicates.fetch_and(~(1u << index));
}

int32_t GetPredicateMaxFps(const std::string& name)
{
	const int32_t index = FindOrCreatePredicate(name);
	if (index < 0)
		return 0;
	// Taken only after FindOrCreatePredicate has returned: that function locks the same mutex,
	// which a thread cannot lock twice.
	std::lock_guard lock(s_ppPredicateLock);
	return s_ppPredicateFps[index].m_maxFps;
}

void SetPredicateMaxFps(const std::string& name, int32_t fps)
{
	const int32_t index = FindOrCreatePredicate(name);
	if (index < 0)
		return;
	std::lock_guard lock(s_ppPredicateLock);
	s_ppPredicateFps[index].m_maxFps = fps;
}

void ResetPredicates()
{
	std::lock_guard lock(s_ppPredicateLock);
	// Names, records and active bits are emptied together because indices are handed out from 0
	// again; an index or mask kept from before could then mean another name.
	s_ppPredicateNames.clear();
	std::fill(std::begin(s_ppPredicateFps), std::end(s_ppPredicateFps), PredicateRecord{});
	s_ppActivePredicates.store(0);
}

// Removes from mask the predicates whose rate limit says it is too early to run, and books a run
// for the limited ones it keeps. Because of that booking it is not a plain query: a second call at
// the same time can drop a bit the first call kept.
uint32_t FilterPredicates(uint32_t mask, int32_t now)
{
	std::lock_guard lock(s_ppPredicateLock);
	for (int32_t i = 0; i < kMaxPredicates && (mask >> i) != 0; ++i) {
		PredicateRecord& record = s_ppPredicateFps[i];
		// Predicates absent from the mask are skipped without touching their record, so their time
		// is not used up while they are off.
		if (!(mask >> i & 1) || record.m_maxFps <= 0)
			continue;
		// Widened to 64 bits so that two distant 32-bit times cannot overflow the subtraction.
		const int64_t d = int64_t(now) - record.m_lastRun;
		// After a gap of more than a second, or a clock that jumped back as far, timing restarts
		// at now. Otherwise the record would lag far behind and let a burst of runs through to
		// catch up.
		if (d > 1000 || d < -1000)
			record.m_lastRun = now;
		else if (int64_t(record.m_maxFps) * d < 1000)
			mask &= ~(1u << i);
		else
			record.m_lastRun += 1000 / record.m_maxFps;
	}
	return mask;
}

uint32_t ActivePredicateWord() { return s_ppActivePredicates.load(); }

// --- External registers ----------------------------------------------------------------

void SetExternalRegister(MOR::StrID name, bool first, bool second, MOR::RCPtr<GFXResource> resource)
{
	Graph& graph = GetGraph();
	int32_t index = graph.FindRegister(name);
	if (!resource) {
		if (index >= 0) {
			graph.RemoveRegister(index);
			RequestRebuild();
		}
		return;
	}
	if (index < 0) {
		index = int32_t(graph.m_registers.size());
		graph.m_registers.emplace_back();
		graph.MapRegister(name, index);
		RequestRebuild();
	}
	Register& reg = graph.m_registers[size_t(index)];
	const GFXResourceDesc& desc = resource->m_desc;
	if (reg.m_flipResource) {
		uint32_t w0, h0, w1, h1;
		DescSize(desc, w0, h0);
		DescSize(reg.m_flipResource->m_desc, w1, h1);
		// CreateRegisterResources strips these two flags from the flip partner's request, so a
		// difference in them does not mean the pair has stopped matching.
		constexpr uint32_t kIgnored = GFXResourceFlagPersistent | GFXResourceFlagUsagePresent;
		if (w0 != w1 || h0 != h1 || uint32_t(desc.m_format) != reg.m_format ||
			(desc.m_flags & ~kIgnored) != (reg.m_flipResource->m_desc.m_flags & ~kIgnored)) {
			// The old partner is dropped here and the rebuild makes a new one, since
			// CreateRegisterResources only fills in a missing partner.
			reg.m_flipResource.reset();
			RequestRebuild();
		}
	}
	const uint32_t options = (first ? rfExternal : 0u) | (second ? rfExternalFinal : 0u);
	if (uint32_t(desc.m_format) != reg.m_format || desc.m_flags != reg.m_resourceFlags ||
		(reg.m_registerFlags & (rfExternal | rfExternalFinal)) != options)
		RequestRebuild();
	// With a rebuild pending, the flags start afresh and BuildGraph marks rfFlipworty again where
	// stages need it. Otherwise the existing stages stay in use and still rely on that mark, so
	// only the two external bits are replaced.
	if (graph.m_rebuild.load())
		reg.m_registerFlags = options;
	else
		reg.m_registerFlags = (reg.m_registerFlags & ~(rfExternal | rfExternalFinal)) | options;
	// desc refers into the resource itself, so it stays valid after the move: the register now
	// holds the object.
	reg.m_resource = std::move(resource);
	reg.m_format = uint32_t(desc.m_format);
	reg.m_resourceFlags = desc.m_flags;
	reg.m_name = name;
}

// --- Building -----------------------------------------------------------------------

namespace {

// The register index of a slot's name; unknown names (and "#none") leave it unbound.
int32_t PostprocSlotRegister(const Graph& graph, const std::string& name)
{
	if (strcasecmp(name.c_str(), "#none") == 0)
		return -1;
	return graph.FindRegister(MOR::StrID(name.c_str()));
}

// Fetches the program for a pass, with the pass's variant as the key and the shared define table.
// Returns null without a device or shader cache, so a stage can be built with no program.
ProgramHandle* PostprocProgram(const PassDef& pass)
{
	RenderDevice* device = PostprocDevice();
	if (!device || !device->m_shaderCache)
		return nullptr;
	ProgramKey key;
	key.flags[0] = pass.m_variant;
	key.defines = s_ppDefines;
	key.name = pass.m_shader;
	ProgramHandle* handle = device->m_shaderCache->GetProgram(key, NeutralRenderStateKey());
	if (handle) {
		std::unique_lock lock(device->m_shaderCache->lock);
		AttachPostShaderData(handle);
	}
	return handle;
}

} // namespace

// Rebuilds registers and stages from the definitions. The order matters: external registers are
// kept and renumbered first, then "#screen_ldr" and the defined registers are added, then stages
// look up their indices, and resources come last.
void BuildGraph()
{
	Graph& graph = GetGraph();
	std::lock_guard lock(graph.m_lock);
	// Cleared at the start, not the end, so a request that arrives during the build is kept for
	// the next one.
	graph.m_rebuild.store(false);
	// The path lasts for one build. CheckRebuildVariables drops the changed mark before it calls
	// the script, so a path still set without the mark has already been taken up and is emptied
	// here.
	if (!PostProcRAWOutputPath.m_changed && !PostProcRAWOutputPath.m_value.empty())
		PostProcRAWOutputPath.Set("");
	RenderDevice* device = PostprocDevice();
	graph.m_defaultFormat = device ? uint32_t(device->m_backBufferFormat) : 0u;

	// RemoveRegister moves the last register into slot i, so i advances only when the register is
	// kept; otherwise the moved one would go unchecked.
	for (int32_t i = 0; i < int32_t(graph.m_registers.size());) {
		if (graph.m_registers[size_t(i)].m_registerFlags & (rfExternal | rfExternalFinal))
			++i;
		else
			graph.RemoveRegister(i);
	}
	// The map is remade from each register's own name. This drops aliases from the previous build,
	// such as "#screen_ldr" on the back buffer, which may no longer apply.
	graph.m_registerNames.clear();
	for (size_t i = 0; i < graph.m_registers.size(); ++i)
		graph.m_registerNames.emplace_back(graph.m_registers[i].m_name, int32_t(i));
	graph.m_stages.clear();

	// "#screen_ldr": the back buffer itself when it has the render size.
	RenderEngine* engine = g_RenderEngine.load();
	const MOR::StrID screenLdr("#screen_ldr");
	const int32_t back = graph.FindRegister(MOR::StrID("#BackBuffer"));
	if (back >= 0 && engine) {
		const Register& backBuffer = graph.m_registers[size_t(back)];
		uint32_t bw = 0, bh = 0;
		if (backBuffer.m_resource)
			DescSize(backBuffer.m_resource->m_desc, bw, bh);
		// A back buffer without a resource measures 0 by 0, so it does not match a real render
		// size and "#screen_ldr" gets its own register.
		if (int32_t(bw) == engine->m_renderWidth && int32_t(bh) == engine->m_renderHeight) {
			graph.MapRegister(screenLdr, back);
		} else {
			Register ldr;
			ldr.m_name = screenLdr;
			// Divisor 1 without rfBackbufferBaseSize makes this texture exactly the render size.
			ldr.m_sizeDivisor = 1;
			ldr.m_format = backBuffer.m_format;
			ldr.m_resourceFlags = backBuffer.m_resourceFlags & ~uint32_t(GFXResourceFlagUsagePresent);
			graph.MapRegister(screenLdr, int32_t(graph.m_registers.size()));
			graph.m_registers.push_back(std::move(ldr));
		}
	}

	for (const RegisterDef& def : graph.m_registerDefs) {
		Register reg;
		reg.m_registerFlags = uint32_t(def.m_registerFlags);
		reg.m_resourceFlags = def.m_resourceFlags ? uint32_t(def.m_resourceFlags) : 0x14u;
		ParsePostprocClearColor(def.m_clearColor, (reg.m_resourceFlags & GFXResourceFlagUsageDSV) != 0, reg.m_clearColor);
		// A definition that gives no size in any of the three ways names a texture instead;
		// CreateRegisterResources makes nothing for it.
		if (def.m_size != 0 || def.m_sizeDivisor != 0 || !def.m_sizeMultiplier.empty()) {
			reg.m_size = def.m_size;
			reg.m_sizeDivisor = def.m_sizeDivisor;
			reg.m_sizeMultiplier = float(atof(def.m_sizeMultiplier.c_str()));
			reg.m_format = uint32_t(def.m_format);
		} else {
			reg.m_registerFlags |= rfTexture;
			reg.m_texture = def.m_texture;
		}
		reg.m_name = MOR::StrID(def.m_name.c_str());
		// Mapped before the push, so the current count is the index the new register will have. A
		// definition that reuses an earlier name, even an external one, takes that name over for
		// the stages.
		graph.MapRegister(reg.m_name, int32_t(graph.m_registers.size()));
		graph.m_registers.push_back(std::move(reg));
	}

	graph.m_stages.reserve(graph.m_stageDefs.size());
	for (const StageDef& def : graph.m_stageDefs) {
		Stage stage;
		size_t start = 0;
		const std::string& predicates = def.m_predicates;
		// Splits the comma-separated list. Empty pieces are skipped, so "A,,B" sets two bits, but
		// spaces are kept as part of a name: "A, B" refers to "A" and " B".
		while (start <= predicates.size()) {
			size_t end = predicates.find(',', start);
			if (end == std::string::npos)
				end = predicates.size();
			if (end > start) {
				const int32_t index = FindOrCreatePredicate(predicates.substr(start, end - start));
				if (index >= 0)
					stage.m_predicateMask |= 1u << index;
			}
			start = end + 1;
		}
		stage.m_flags = uint32_t(def.m_flags);
		stage.m_name = MOR::StrID(def.m_name.c_str());
		for (size_t k = 0; k < def.m_inputs.size() && k < size_t(kMaxStageInputs); ++k) {
			stage.m_inputs[k] = PostprocSlotRegister(graph, def.m_inputs[k].m_name);
			stage.m_inputFormats[k] = uint32_t(def.m_inputs[k].m_format);
		}
		if (!def.m_custom.empty()) {
			stage.m_custom = MOR::StrID(def.m_custom.c_str());
			stage.m_name = stage.m_custom;
		}
		// For this custom stage the output names are destination paths, so they are stored as text
		// and never looked up as registers.
		if (def.m_custom == "Export Register") {
			stage.m_customData = std::make_unique<ExportData>();
			stage.m_customData->m_custom = stage.m_custom;
			for (size_t k = 0; k < def.m_outputs.size() && k < size_t(kMaxStageInputs); ++k) {
				stage.m_customData->m_paths[k] = def.m_outputs[k].m_name;
				stage.m_outputFormats[k] = uint32_t(def.m_outputs[k].m_format);
			}
		} else {
			for (size_t k = 0; k < def.m_outputs.size() && k < size_t(kMaxStageOutputs); ++k) {
				const int32_t index = PostprocSlotRegister(graph, def.m_outputs[k].m_name);
				stage.m_outputs[k] = index;
				stage.m_outputFormats[k] = uint32_t(def.m_outputs[k].m_format);
				// A stage that reads and writes one register cannot use a single texture for both,
				// so the register is marked to get a flip partner. Bit k + 1 of the stage flags
				// records which output it was: output 0 sets 2, output 2 sets 8.
				if (index >= 0 && std::find(std::begin(stage.m_inputs), std::end(stage.m_inputs), index) !=
									  std::end(stage.m_inputs)) {
					graph.m_registers[size_t(index)].m_registerFlags |= rfFlipworty;
					stage.m_flags |= 1u << (k + 1);
				}
			}
		}
		if (!def.m_pass.empty()) {
			const PassDef* pass = graph.FindPass(def.m_pass);
			// A stage naming an undefined pass is left out of the graph. One with no pass name at
			// all is kept, without a program.
			if (!pass)
				continue;
			stage.m_program = PostprocProgram(*pass);
			stage.m_dispatchX = pass->m_dispatchX;
			stage.m_dispatchY = pass->m_dispatchY;
		}
		graph.m_stages.push_back(std::move(stage));
	}
	// Has to follow the stage loop, which decides which registers need a second texture.
	CreateRegisterResources();
	// Mode 2 makes the next ClearRegisters clear even the rfClearOnce registers, since their
	// textures may be new.
	graph.m_clearMode.store(2);
}

// Creates the missing textures of all registers and the flip partners of those marked for one.
// Resources already present are left alone, and without a device none are made.
void CreateRegisterResources()
{
	Graph& graph = GetGraph();
	RenderDevice* device = PostprocDevice();
	for (Register& reg : graph.m_registers) {
		if (reg.m_registerFlags & rfTexture)
			continue;
		GFXResourceDesc desc;
		// An existing resource, such as an external one, dictates kind and extent, so a flip
		// partner made from this description matches it.
		if (reg.m_resource) {
			desc.Init(reg.m_resource->m_desc.m_kind);
			for (int i = 0; i < 4; ++i)
				desc.m_extent[i] = reg.m_resource->m_desc.m_extent[i];
		} else {
			int32_t sw, sh;
			PostprocScreenSize(reg, sw, sh);
			double w, h;
			// A fixed size wins over a divisor, and a divisor over a multiplier.
			if (reg.m_size != 0) {
				w = h = reg.m_size;
			} else if (reg.m_sizeDivisor != 0) {
				// Rounds up so that the last partial pixel is covered: 1081 rows with divisor 2
				// give 541. The sum is done in 64 bits so a huge divisor cannot overflow it.
				w = double((int64_t(sw) + reg.m_sizeDivisor - 1) / reg.m_sizeDivisor);
				h = double((int64_t(sh) + reg.m_sizeDivisor - 1) / reg.m_sizeDivisor);
			} else {
				w = std::ceil(double(float(sw) * reg.m_sizeMultiplier));
				h = std::ceil(double(float(sh) * reg.m_sizeMultiplier));
			}
			// Scripts give the sizes: negative, huge or NaN ones end within
			// what a texture can be.
			const auto extent = [](double value) {
				// NaN fails the comparison and gives 1. The upper limit is applied while the value
				// is still a double, because converting one that does not fit in uint32_t is
				// undefined.
				return value >= 1 ? uint32_t(std::min(value, double(kMaxRegisterExtent))) : 1u;
			};
			desc.Init(kResourceTexture2D);
			desc.m_extent[0] = extent(w);
			desc.m_extent[1] = extent(h);
			desc.m_extent[3] = (reg.m_resourceFlags & GFXResourceFlagGenerateMips) ? 0u : 1u;
		}
		desc.m_format = EDataFormat(reg.m_format ? reg.m_format : graph.m_defaultFormat);
		memcpy(desc.m_clear.m_color, reg.m_clearColor, sizeof reg.m_clearColor);
		desc.m_flags = reg.m_resourceFlags;
		if (!device)
			continue;
		if (!reg.m_resource)
			reg.m_resource = device->CreateResource(desc);
		if ((reg.m_registerFlags & rfFlipworty) && !reg.m_flipResource) {
			desc.m_flags &= ~uint32_t(GFXResourceFlagPersistent | GFXResourceFlagUsagePresent);
			reg.m_flipResource = device->CreateResource(desc);
			// The device may hand back a persistent partner although the flag was not requested;
			// the register then takes on the flag as well.
			if (reg.m_flipResource && (reg.m_flipResource->m_desc.m_flags & GFXResourceFlagPersistent))
				reg.m_resourceFlags |= GFXResourceFlagPersistent;
		}
	}
}

void ClearRegisters(TSubmissionQueue& queue)
{
	Graph& graph = GetGraph();
	const int32_t mode = graph.m_clearMode.load();
	// Mode 0 means nothing has been built. Leaving early without a submission graph keeps mode 2
	// in place, so the first full clear is not lost.
	if (mode == 0 || !queue.m_graph)
		return;
	for (Register& reg : graph.m_registers) {
		// External contents come from outside the graph and textures hold loaded images, so
		// clearing either would destroy its input.
		if (reg.m_registerFlags & (rfExternal | rfExternalFinal | rfTexture))
			continue;
		if (mode != 2 && (reg.m_registerFlags & rfClearOnce))
			continue;
		if (!reg.m_resource)
			continue;
		const uint32_t mips = FullMipCount(reg.m_resource->m_desc);
		for (uint16_t mip = 0;; ++mip) {
			// Mip 0 is always cleared; smaller mips only for registers that generate mips and have
			// a fixed size. With m_size 4, mips 0, 1 and 2 get a pass, and 4 >> 3 = 0 ends the
			// loop.
			if (mip > 0 && !((reg.m_resourceFlags & GFXResourceFlagGenerateMips) && (reg.m_size >> mip) > 0 && mip < mips))
				break;
			MOR::RCPtr<TRenderPass> made = queue.CreateClearPass(reg.m_resource.get());
			auto* pass = static_cast<TClearPass*>(made.get());
			if (!pass)
				break;
			if (reg.m_resourceFlags & GFXResourceFlagUsageRTV) {
				TRenderTargetBinding target;
				target.m_resource = reg.m_resource;
				target.m_mip = mip;
				pass->SetRenderTarget(target);
			} else if (reg.m_resourceFlags & GFXResourceFlagUsageDSV) {
				TDepthStencilViewDesc target;
				target.m_resource = reg.m_resource;
				target.m_sliceCount = kAllSlices;
				pass->SetDepthStencilTarget(target);
			} else if (reg.m_resourceFlags & GFXResourceFlagUsageUAV) {
				pass->SetUnorderedAccessTarget(TUAVViewDesc(reg.m_resource, MOR::fmt_invalid, mip));
			} else {
				pass->m_clearKind = TClearPass::ClearNone;
			}
			queue.AddPass(std::move(made));
		}
	}
	// From now on rfClearOnce registers keep their contents until the next build.
	graph.m_clearMode.store(1);
}

// Drops what was built but keeps definitions and passes, so BuildGraph can start again from them.
// External registers go too and must be set again.
void ResetBuilt()
{
	Graph& graph = GetGraph();
	std::lock_guard lock(graph.m_lock);
	graph.m_registerNames.clear();
	graph.m_registers.clear();
	graph.m_stages.clear();
}

void ReleaseAll()
{
	Graph& graph = GetGraph();
	std::lock_guard lock(graph.m_lock);
	graph.m_stages.clear();
	graph.m_registerDefs.clear();
	graph.m_stageDefs.clear();
	graph.m_registerNames.clear();
	graph.m_registers.clear();
	graph.m_passes.clear();
	graph.m_shaderList.clear();
	graph.m_clearMode.store(0);
	graph.m_rebuild.store(false);
	graph.m_lastPresentedFrame = -1;
	graph.m_activeMask = 0;
	// The define table keeps its entries: handles made from it may outlive
	// this call, and the variants restart at 0 with the same define names
	// only when the scripts define the same passes again.
	for (ShaderDefine& entry : s_ppDefines)
		entry = ShaderDefine{};
	// Cleared after the entries, whose name pointers lead into these strings.
	s_ppDefineNames.clear();
}

// --- The rebuild watch ---------------------------------------------------------------

void CheckRebuildVariables(lua_State* L)
{
	VEX::LuaVar* watched[] = {&EnablePostProcAA,    &EnablePostProcBloom,       &EnablePostProcDOF,
							  &EnablePostProcDistanceBlur, &EnablePostProcRadialBlur, &EnablePostProcExposureSplit,
							  &EnablePostProcScreenBlur,   &ResolutionUpscale,        &ResolutionPercent,
							  &Sharpness,                  &EnableObjectMarking,      &EnableContourInner,
							  &PostProcRAWOutputPath,      &ContourOuterQueue};
	bool changed = false;
	// Collects every mark before acting, so several settings changed in one frame cause a single
	// rebuild call.
	for (VEX::LuaVar* var : watched)
		changed |= var->m_changed;
	if (!changed)
		return;
	// Marks are dropped before the script runs, so a setting that PP_Rebuild itself changes is
	// noticed on the next frame.
	for (VEX::LuaVar* var : watched)
		var->m_changed = false;
	VEX::LuaCallGlobal(L, "PP_Rebuild");
}

namespace {

// --- Registrations --------------------------------------------------------------------

void PostProcessSlotsLayout(uint32_t, TSlotList* lists)
{
	constexpr uint8_t V = SlotVisibilityVertex, P = SlotVisibilityPixel, A = SlotVisibilityAll;
	lists[SlotsLayoutPostProcess] = {
		{V, SlotRootCBV, 0, 1}, {P, SlotRootCBV, 0, 1},       {P, SlotSRVTable, 0, 7},
		{V, SlotCBVTable, 1, 2}, {P, SlotCBVTable, 1, 2}, {P, SlotStaticSamplers, 0, 6},
	};
	lists[SlotsLayoutPostProcessCompute] = {
		{A, SlotRootCBV, 0, 1},
		{A, SlotSRVTable, 0, 1},
		{A, SlotUAVTable, 0, 1},
		{A, SlotStaticSamplers, 0, 4},
	};
}
SlotsLayoutRegistration s_ppSlotsLayout("PostProcess", PostProcessSlotsLayout);

const ShaderSetProviderToken s_ppShaderSet = RegisterShaderSetProvider([](ShaderRegistry& registry) {
	Graph& graph = GetGraph();
	std::lock_guard lock(graph.m_lock);
	// Every listed shader shares the one define table. The list is then emptied, so a later call
	// inserts only shaders added since.
	for (MOR::StrID shader : graph.m_shaderList)
		registry.Insert(shader, s_ppDefines);
	graph.m_shaderList.clear();
});

VEX::CallbackRegistration<VEX::TickCallback> s_ppFrameCallback(VEX::FrameCallbacks, "btEnginePostproc",
																[](lua_State* L, int) { CheckRebuildVariables(L); });

// The renderer's hooks.
struct PostprocFeatures {
	PostprocFeatures()
	{
		FrameFeatures& f = g_FrameFeatures;
		f.m_resetPostProcessGraph = ResetBuilt;
		// The post-process state objects go with the graph.
		f.m_createPostProcessObjects = [](TSubmissionQueue& queue) {
			GetContourOuter().Init();
			CreateColorGrading(queue);
			CreateAutoExposure(queue);
		};
		f.m_releasePostProcess = [] {
			// Releases in the reverse of the creation order, with the graph last.
			DestroyAutoExposure();
			DestroyColorGrading();
			GetContourOuter().Release();
			ReleaseAll();
		};
		// The graph's contour stages follow the switch from the next frame on.
		f.m_setContourOuterEnabled = [](bool enabled) {
			const uint8_t value = enabled ? 1 : 0;
			// The exchange returns the old value, so setting the switch to what it already was
			// does not trigger a rebuild.
			if (GetContourOuter().m_enabled.exchange(value) != value)
				RequestRebuild();
		};
		f.m_setExternalRegister = [](const char* name, GFXResource* resource) {
			// The back buffer and the upscaler's targets must end the frame in
			// the bound resource; the others are plain inputs.
			const bool final = strcmp(name, "#BackBuffer") == 0 || strcmp(name, "#MotionVectors") == 0 ||
							   strcmp(name, "#ReactiveMask") == 0 || strcmp(name, "#TransparentMask") == 0;
			// Exactly one of the two flags is set for each name. A null resource passes through
			// and removes the register.
			SetExternalRegister(MOR::StrID(name), !final, final, MOR::RCPtr<GFXResource>(resource));
		};
		f.m_postProcessRebuildWanted = [] { return GetGraph().m_rebuild.load(); };
		f.m_buildPostProcess = BuildGraph;
		f.m_recordPostProcessClear = ClearRegisters;
		f.m_recordPostProcess = Record;
	}
};
// Constructed at program start, which is what installs the hooks.
PostprocFeatures s_ppFeatures;

} // namespace

} // namespace PostProcess
} // namespace BT
