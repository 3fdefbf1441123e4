/*
 * Lets scripts set outlines per contour id and records the GPU passes that draw them. Script calls
 * are only parsed on the script side; the parsed records travel through a delayed call to
 * ApplyIdParams, which changes the id table, refreshes the widest outline and uploads the table.
 * The flood takes its number of passes from that widest outline, and the apply pass reads the
 * flood result together with the uploaded table. A widest outline of 0 turns both recording
 * methods off, which is the state before the first script call and after a release.
 */
#include "BT/lighting/btContourOuter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btExecDelayed.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btRenderQueue.h"
#include "BT/frame/btScene.h"
#include "BT/shaders/btPipelineState.h"
#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderProgram.h"
#include "BT/shaders/btShaderRegistry.h"
#include "MOR/core/appRegistry.h"
#include "MOR/images/crDataFormat.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "lua.hpp"

namespace BT {

namespace {

// The entries share the mask 3, so the low two bits of the key select exactly one pass define. The
// values have to match EContourOuterPass, because Program puts that enum straight into the key.
// The null name ends the table.
constexpr ShaderDefine kContourOuterDefineTable[] = {
	{"PASS_INITIAL", {0, 0}, {3, 0}, nullptr},
	{"PASS_JUMP", {1, 0}, {3, 0}, nullptr},
	{"PASS_APPLY", {2, 0}, {3, 0}, nullptr},
	{"PASS_APPLY_MOTION", {3, 0}, {3, 0}, nullptr},
	{nullptr, {0, 0}, {0, 0}, nullptr},
};

const ShaderSetProviderToken s_coShaderSet = RegisterShaderSetProvider(
	[](ShaderRegistry& registry) { registry.Insert(MOR::StrID(kContourOuterShader), kContourOuterDefineTable); });

constexpr uint32_t kCoParamsBytes = sizeof(TContourOuter::IdRecord) * TContourOuter::kIdCount;
static_assert(kCoParamsBytes == 512);

TContourOuter s_contourOuter;

// A number as an integer, floats rounded down (as the script core converts);
// false for anything else.
bool CoInteger(lua_State* L, int index, int64_t& out)
{
	if (lua_type(L, index) != LUA_TNUMBER)
		return false;
	if (lua_isinteger(L, index)) {
		out = int64_t(lua_tointeger(L, index));
		return true;
	}
	const double floored = std::floor(double(lua_tonumber(L, index)));
	// The range test comes before the cast because converting a double outside int64_t is
	// undefined. The upper bound is exclusive: 2^63 exists as a double but not as an int64_t. NaN
	// fails both comparisons and gives 0.
	out = floored >= -9223372036854775808.0 && floored < 9223372036854775808.0 ? int64_t(floored) : 0;
	return true;
}

// The fields of one id's parameter table; missing or mistyped fields stay 0.
TContourOuter::IdRecord CoReadRecord(lua_State* L, int table)
{
	// The table index has to be absolute, since each lua_getfield below pushes one more value and
	// would shift a relative index. The five values stay on the stack until the single pop at the
	// end.
	TContourOuter::IdRecord record;
	int64_t value = 0;
	lua_getfield(L, table, "size");
	if (CoInteger(L, -1, value))
		record.size = uint32_t(value);
	lua_getfield(L, table, "color");
	if (CoInteger(L, -1, value))
		record.color = uint32_t(value);
	lua_getfield(L, table, "overlay");
	// Scripts may give the overlay as a boolean, stored as 1 or 0, or as a number, stored as it
	// is.
	if (lua_type(L, -1) == LUA_TBOOLEAN)
		record.overlay = lua_toboolean(L, -1) ? 1 : 0;
	else if (CoInteger(L, -1, value))
		record.overlay = uint32_t(value);
	lua_getfield(L, table, "period");
	// Period and curve power arrive in thousandths: 1500 becomes 1.5. The number is rounded down
	// before the scaling, so 1500.9 gives 1.5 as well.
	if (CoInteger(L, -1, value))
		record.period = float(value) * 0.001f;
	lua_getfield(L, table, "curvepow");
	if (CoInteger(L, -1, value))
		record.curvepow = float(value) * 0.001f;
	lua_pop(L, 5);
	return record;
}

} // namespace

void RegisterContourOuterLua(lua_State* L)
{
	lua_register(L, "SetContourOuterIDParams", TContourOuter::SetIDParams);
	// A missing or non-table "const" is replaced by a new table. The extra copy is needed because
	// lua_setglobal pops one, and the field below still has to find the table on the stack.
	if (lua_getglobal(L, "const") != LUA_TTABLE) {
		lua_pop(L, 1);
		lua_newtable(L);
		lua_pushvalue(L, -1);
		lua_setglobal(L, "const");
	}
	lua_pushinteger(L, TContourOuter::kMaxScriptIds);
	lua_setfield(L, -2, "MaxContourOuterIDs");
	lua_pop(L, 1);
}

namespace {
VEX::LuaModuleRegistration s_coLuaModule("btContourOuter", RegisterContourOuterLua);
} // namespace

const ShaderDefine* ContourOuterDefines() { return kContourOuterDefineTable; }

TContourOuter& GetContourOuter() { return s_contourOuter; }

// Looks the variant up once and keeps the handle. When there is no device or cache yet nothing is
// stored, so a later call tries again.
ProgramHandle* TContourOuter::Program(uint32_t pass)
{
	if (m_programs[pass])
		return m_programs[pass];
	RenderDevice* device = g_RenderDevice.load();
	ShaderCache* cache = device ? device->m_shaderCache : nullptr;
	if (!cache)
		return nullptr;
	ProgramKey key;
	key.flags[0] = pass;
	key.defines = kContourOuterDefineTable;
	key.name = MOR::StrID(kContourOuterShader);
	m_programs[pass] = cache->GetProgram(key, NeutralRenderStateKey());
	return m_programs[pass];
}

void TContourOuter::Init()
{
	if (RenderDevice* device = g_RenderDevice.load()) {
		GFXResourceDesc desc;
		desc.Init(kResourceBuffer);
		desc.m_flags = GFXResourceFlagPersistent | GFXResourceFlagUsageCBV;
		desc.m_extent[0] = kCoParamsBytes;
		m_paramsBuffer = device->CreateResource(desc);
	}
	// The programs are found on first use: most frames draw no contour, and
	// compiling them at start-up would hold up the first frames for nothing.
}

// Clearing the widest outline along with the records keeps both recording methods idle until new
// parameters arrive. The enabled flag is left alone, as it mirrors a setting.
void TContourOuter::Release()
{
	m_paramsBuffer.reset();
	std::fill(std::begin(m_programs), std::end(m_programs), nullptr);
	std::fill(std::begin(m_ids), std::end(m_ids), IdRecord{});
	m_maxSize = 0;
}

// Reads the id table and defers its use, so the shared records are not touched here. A wrong
// argument is reported and returns nil; success returns nothing.
int TContourOuter::SetIDParams(lua_State* L)
{
	static constexpr char kName[] = "BT::TContourOuter::SetIDParams";
	VEX::LuaTable table;
	const char* error = lua_gettop(L) != 1 ? VEX::ErrInvalidArgCount : VEX::LuaReadValue(L, 1, table);
	if (error) {
		VEX::LuaReportArgError(L, kName, error, 1);
		lua_pushnil(L);
		return 1;
	}
	std::vector<IdEntry> entries;
	lua_pushnil(L);
	while (lua_next(L, table.index)) {
		// A pair that is not number to table ends the reading, but the entries gathered before it
		// are still applied. Both key and value are popped, as no further lua_next will consume
		// the key.
		if (lua_type(L, -2) != LUA_TNUMBER || lua_type(L, -1) != LUA_TTABLE) {
			lua_pop(L, 2);
			break;
		}
		int64_t id = 0;
		CoInteger(L, -2, id);
		const IdRecord record = CoReadRecord(L, lua_gettop(L));
		// Only the value goes; lua_next needs the key to find the next pair.
		lua_pop(L, 1);
		// An id without a slot is ignored.
		if (id >= 0 && id < kIdCount)
			entries.push_back({int32_t(id), record});
	}
	// The closure holds its own copy of the entries, because the local vector is gone by the time
	// it runs.
	if (!entries.empty())
		ExecDelayed([entries](TSubmissionQueue* queue) { GetContourOuter().ApplyIdParams(entries, queue); });
	return 0;
}

// Replaces whole records: a field the script left out becomes 0 rather than keeping its former
// value, while ids that were not listed stay as they are.
void TContourOuter::ApplyIdParams(const std::vector<IdEntry>& entries, TSubmissionQueue* queue)
{
	for (const IdEntry& entry : entries)
		if (entry.id >= 0 && entry.id < kIdCount)
			m_ids[entry.id] = entry.record;
	// Taken over all slots again, so that the maximum can also shrink. With widths 8 and 3,
	// lowering the 8 to 1 gives 3.
	m_maxSize = 0;
	for (const IdRecord& record : m_ids)
		m_maxSize = std::max(m_maxSize, record.size);
	if (!queue || !queue->m_graph || !m_paramsBuffer)
		return;
	MOR::RCPtr<TRenderPass> made(queue->m_graph->CreateUploadPass(kQueueGraphics));
	static_cast<TUploadPass*>(made.get())->UploadBytes(m_paramsBuffer.get(), 0, 0, kCoParamsBytes, m_ids);
	queue->AddPass(std::move(made));
}

void TContourOuter::RecordJumpFlood(TSubmissionQueue& queue, TMainScene* scene, GFXResource* idTexture,
									GFXResource* result, GFXResource* scratch, uint8_t queueSelector)
{
	// Returning here also leaves out the scene's id passes below. It guarantees too that the width
	// is at least 1, so subtracting 1 for the step count cannot wrap.
	if (m_maxSize == 0 || m_enabled.load() == 0 || !queue.m_graph)
		return;
	if (scene)
		for (const MOR::RCPtr<TGraphicsPass>& pass : scene->queues[TMainScene::kContourOuterQueue]->passes)
			queue.AddPass(MOR::RCPtr<TRenderPass>(pass.get()));
	if (!idTexture || !result || !scratch)
		return;
	const uint64_t width = idTexture->m_desc.m_extent[0], height = idTexture->m_desc.m_extent[1];
	// Steps past 2^31 would not fit the constant; no screen is that wide.
	const int32_t steps = std::min(int32_t(std::bit_width(m_maxSize - 1)), 31);
	// The loop makes steps + 1 passes and swaps after each, so the first target is chosen to let
	// the last pass land in result. For a width of 5, steps is 3 and the passes use steps 8, 4, 2
	// and 1, writing scratch, result, scratch, result. For a width of 1 a single initial pass
	// writes result.
	GFXResource* targets[2] = {(steps & 1) ? scratch : result, (steps & 1) ? result : scratch};
	const TTextureViewDesc ids{MOR::RCPtr<GFXResource>(idTexture), EDataFormat(MOR::fmt_uint8_c1)};

	for (int32_t k = steps; k >= 0; --k) {
		const bool initial = k == steps;
		ProgramHandle* program = Program(initial ? ContourOuterPassInitial : ContourOuterPassJump);
		MOR::RCPtr<TRenderPass> made(queue.m_graph->CreateComputePass(queueSelector));
		auto* pass = static_cast<TComputePass*>(made.get());
		pass->SetRootSignature(SlotsLayoutMiscCompute);
		pass->SetProgram(program);
		const uint32_t step = 1u << k;
		pass->SetRootConstantBuffer(0, TSubresourceBinding(queue.UploadBuffer(&step, sizeof step, queueSelector), 0, 0));
		// The initial pass reads only the ids, since no flood output exists yet; the jump passes
		// also read what the pass before them wrote.
		if (initial) {
			pass->SetTable(TableShaderResources, 1, pass->AddShaderResourceViews(&ids, 1));
		} else {
			const TTextureViewDesc reads[2] = {ids, TTextureViewDesc(MOR::RCPtr<GFXResource>(targets[1]))};
			pass->SetTable(TableShaderResources, 1, pass->AddShaderResourceViews(reads, 2));
		}
		const TUAVViewDesc write{MOR::RCPtr<GFXResource>(targets[0])};
		pass->SetTable(TableUnorderedAccess, 2, pass->AddUnorderedAccessViews(&write, 1));
		const uint32_t gx = ProgramGroupSize(program, 0), gy = ProgramGroupSize(program, 1);
		// Rounds up so that a partial group still covers the edge: 1921 pixels in groups of 8 need
		// 241 groups, not 240.
		pass->Dispatch(uint32_t((width + gx - 1) / gx), uint32_t((height + gy - 1) / gy), 1);
		queue.AddPass(std::move(made));
		// The pass just written is what the next one reads.
		std::swap(targets[0], targets[1]);
	}
}

void TContourOuter::RecordApply(TSubmissionQueue& queue, TMainScene* scene, GFXResource* idTexture,
								GFXResource* floodResult, GFXResource* target, GFXResource* extraInput)
{
	// An empty item list means no object wrote an id this frame, so there is nothing to outline.
	if (m_maxSize == 0 || m_enabled.load() == 0 || !scene || !queue.m_graph ||
		scene->queues[TMainScene::kContourOuterQueue]->items.empty())
		return;
	const RenderEngine* engine = g_RenderEngine.load();
	const TemporalUpscaler* upscaler = engine ? engine->m_upscaler.get() : nullptr;
	MOR::RCPtr<TRenderPass> made(queue.m_graph->CreateGraphicsPass());
	auto* pass = static_cast<TGraphicsPass*>(made.get());
	pass->SetRootSignature(SlotsLayoutMiscGraphics);
	TRenderTargetBinding targets[3];
	targets[0].m_resource = MOR::RCPtr<GFXResource>(target);
	// The upscaler's two masks are extra outputs. Without an upscaler their bindings stay empty,
	// and the program choice below follows the same test so that shader and targets agree.
	if (upscaler) {
		targets[1].m_resource = upscaler->m_reactiveMask;
		targets[2].m_resource = upscaler->m_transparentMask;
	}
	pass->SetTargets(0, pass->AddRenderTargets(targets, 3));
	if (engine && engine->m_mainView && engine->m_mainView->viewConstantBuffer) {
		const TSubresourceBinding view(engine->m_mainView->viewConstantBuffer.get(), 0, 0);
		pass->SetTable(TableConstantBuffers, 9, pass->AddConstantBuffers(&view, 1));
	}
	if (m_paramsBuffer)
		pass->SetRootConstantBuffer(1, TSubresourceBinding(m_paramsBuffer.get(), 0, 0));
	const TTextureViewDesc reads[3] = {
		TTextureViewDesc(MOR::RCPtr<GFXResource>(floodResult)),
		TTextureViewDesc(MOR::RCPtr<GFXResource>(idTexture), EDataFormat(MOR::fmt_uint8_c1)),
		TTextureViewDesc(MOR::RCPtr<GFXResource>(extraInput)),
	};
	pass->SetTable(TableShaderResources, 3, pass->AddShaderResourceViews(reads, 3));
	pass->SetProgram(Program(upscaler ? ContourOuterPassApplyMotion : ContourOuterPassApply));
	// Three vertices without a vertex buffer: the shader makes the full-screen triangle itself.
	pass->Draw(3, 0, 1, 0);
	queue.AddPass(std::move(made));
}

} // namespace BT
