// The streak image database: names per quality row, the scripts' scale
// table, the scale buffer's selection, the load batch and the resource
// listing.
#include <cstdio>
#include <vector>

#include "BT/resources/crResource.h"
#include "BT/resources/crResourceLua.h"
#include "BT/resources/crResourceRequest.h"
#include "BT/resources/reTexture.h"
#include "BT/weather/reRainOcclusion.h"
#include "BT/weather/reRainRenderer.h"
#include "MOR/core/appRegistry.h"
#include "MOR/tasks/crTask.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaState.h"
#include "lua.hpp"

namespace BT {

namespace {

// Takes the scripts' nested scale table in SetRainStreaksScale, flattens it, and serves it through
// RainStreakScaleTable to RainSelectStreakScales, which thins it to a quality row. The same row
// drives RainForEachStreakImage, which names the images for both the resource report and the load
// batch. Image names, texture slices and scale entries use the same i, j, k, l indices, so a
// change to one ordering must be made in the others too. The load runs as one batch held in
// s_streakBatch, which must be cancelled or deleted through the functions at the end.
constexpr char kSetRainStreaksScaleName[] = "BT::l_SetRainStreaksScale";

MOR::TRequestsBatch* s_streakBatch = nullptr;

// Each image of the row in the order i, j, k, l.
template <class F>
void RainForEachStreakImage(const RainQualityLevel& q, F&& f)
{
	for (int32_t i = 0; i < q.viewSets; ++i)
		for (int32_t j = 0; j < 4 / q.verticalStep; ++j)
			for (int32_t k = 0; k < 9 / q.horizontalStep; ++k)
				for (int32_t l = 0; l < q.oscillations; ++l)
					f(i, j, k, l);
}

// The nested element t[key] of the table at the top, pushed; nil when t is
// not a table.
void RainPushElement(lua_State* L, lua_Integer key)
{
	// Exactly one value is pushed either way, so each push in the caller is matched by one
	// lua_pop, and a missing branch reads as nil all the way down.
	if (lua_istable(L, -1))
		lua_rawgeti(L, -1, key);
	else
		lua_pushnil(L);
}

int l_SetRainStreaksScale(lua_State* L)
{
	if (lua_gettop(L) != 1) {
		VEX::LuaReportArgError(L, kSetRainStreaksScaleName, VEX::ErrInvalidArgCount, 1);
		return 0;
	}
	if (!lua_istable(L, 1)) {
		VEX::LuaReportArgError(L, kSetRainStreaksScaleName, "Expected table", 1);
		return 0;
	}
	std::vector<float> table;
	table.reserve(kRainScaleTableSize);
	for (int32_t c = 0; c <= 80; c += 20) {
		RainPushElement(L, c);
		for (int32_t v = 10; v <= 70; v += 20) {
			RainPushElement(L, v);
			for (int32_t h = 10; h <= 170; h += 20) {
				RainPushElement(L, h);
				// Scripts count the last key from 1 while the flat table counts from 0:
				// t[20][30][50][3] lands at 360*1 + 90*1 + 10*2 + 2 = 472.
				for (int32_t o = 1; o <= 10; ++o) {
					RainPushElement(L, o);
					int isNumber = 0;
					const lua_Number n = lua_type(L, -1) == LUA_TBOOLEAN ? 0 : lua_tonumberx(L, -1, &isNumber);
					// Numeric strings convert too; anything else, a missing entry included, is
					// stored as 0 so that later entries keep their positions.
					table.push_back(isNumber ? float(n) : 0.0f);
					lua_pop(L, 1);
				}
				lua_pop(L, 1);
			}
			lua_pop(L, 1);
		}
		lua_pop(L, 1);
	}
	// Replaced as a whole and only after the argument checks, so a rejected call leaves the
	// previous table in place.
	RainStreakScaleTable() = std::move(table);
	return 0;
}

void LuaRegisterRainRenderer(lua_State* L)
{
	lua_pushcfunction(L, l_SetRainStreaksScale);
	lua_setglobal(L, "SetRainStreaksScale");
	VEX::LuaGetGlobalTable(L, "const");
	static constexpr struct {
		const char* name;
		int32_t value;
	} kConstants[] = {{"RainMaxDropsCount", 10},	{"RainMinDropRadius", 500}, {"RainMaxDropRadius", 8000},
					  {"RainQualityUltra", 0},		{"RainQualityHigh", 1},		{"RainQualityMedium", 2},
					  {"RainQualityLow", 3},		{"RainQualityVeryLow", 4}};
	for (const auto& constant : kConstants) {
		lua_pushinteger(L, constant.value);
		lua_setfield(L, -2, constant.name);
	}
	lua_pop(L, 1);
}

// Images without an entry (not in the mounts) have no id to report.
void ReportRainStreakImages(std::vector<uint32_t>& ids)
{
	// Different rows can name the same image, so an id can be pushed more than once.
	for (int32_t row = 0; row < 5; ++row)
		RainListStreakTextures(
			row,
			[&ids](uint32_t id, int32_t, int32_t, int32_t, int32_t) {
				if (id)
					ids.push_back(id);
			},
			true);
}

VEX::LuaModuleRegistration s_rainRendererRegistration("reRainRenderer", LuaRegisterRainRenderer);
struct RainStreakReporter {
	RainStreakReporter() { AddResourceReportCallback("reRainRenderer", ReportRainStreakImages); }
} s_rainStreakReporter;

} // namespace

std::vector<float>& RainStreakScaleTable()
{
	// Built on the first call and empty until a script fills it.
	static std::vector<float> table;
	return table;
}

std::string RainStreakTextureName(const RainQualityLevel& q, int32_t i, int32_t j, int32_t k, int32_t l)
{
	char name[96];
	// The numbers in the name are the table's own keys. With verticalStep 2 and horizontalStep 1,
	// the indices 1, 1, 2, 3 give dcam20/cv20_v50_h50_osc3.dds.
	std::snprintf(name, sizeof name, "CommonAssets/RainStreaks/dcam%02d/cv%d_v%d_h%d_osc%d.dds", 20 * i, 20 * i,
				  10 + 20 * q.verticalStep * j, 10 + 20 * q.horizontalStep * k, l);
	return name;
}

int32_t RainStreakSlice(const RainQualityLevel& q, int32_t j, int32_t k, int32_t l)
{
	// i is absent because each i has its own texture array. With horizontalStep 1 and 10
	// oscillations, j 1, k 2, l 3 is slice (9 + 2) * 10 + 3 = 113.
	return (j * (9 / q.horizontalStep) + k) * q.oscillations + l;
}

void RainListStreakTextures(int32_t quality,
							const std::function<void(uint32_t id, int32_t i, int32_t j, int32_t k, int32_t l)>& callback,
							bool quiet)
{
	const RainQualityLevel& q = RainQualityRow(quality);
	MOR::ResourceManager& manager = MOR::GetResourceManager();
	RainForEachStreakImage(q, [&](int32_t i, int32_t j, int32_t k, int32_t l) {
		callback(manager.GetResourceID(RainStreakTextureName(q, i, j, k, l).c_str(), quiet), i, j, k, l);
	});
}

std::vector<float> RainSelectStreakScales(const RainQualityLevel& q, const std::vector<float>& table)
{
	const int32_t J = 4 / q.verticalStep, K = 9 / q.horizontalStep;
	// All five camera blocks are produced whatever q.viewSets is; inside a block the order is that
	// of RainStreakSlice.
	std::vector<float> scales(size_t(5 * J * K * q.oscillations), 0.0f);
	for (int32_t b = 0; b < 5; ++b)
		for (int32_t j = 0; j < J; ++j)
			for (int32_t k = 0; k < K; ++k)
				for (int32_t l = 0; l < q.oscillations; ++l) {
					// The strides are those of the full table: 4 * 9 * 10, 9 * 10 and 10. With
					// steps 2 and 3 and 10 oscillations, b 1, j 1, k 2, l 4 reads entry 604 and
					// writes entry 114.
					const size_t from = size_t(360 * b + 90 * (j * q.verticalStep) + 10 * (k * q.horizontalStep) + l);
					// A short table reads zeros.
					scales[size_t(((b * J + j) * K + k) * q.oscillations + l)] =
						from < table.size() ? table[from] : 0.0f;
				}
	return scales;
}

void RainLoadStreakTextures()
{
	if (s_streakBatch)
		RainCancelStreakLoad();
	s_streakBatch = new MOR::TRequestsBatch();
	const int32_t quality = GetRainResources().applied.quality;
	// The quality is captured by value, so the fill keeps the one read here even if the applied
	// quality changes before it runs. The arrays are looked up when it runs.
	s_streakBatch->m_fill = [quality](MOR::TRequestsBatch* batch) {
		const RainQualityLevel& q = RainQualityRow(quality);
		MOR::ResourceManager& manager = MOR::GetResourceManager();
		RainListStreakTextures(quality, [&](uint32_t id, int32_t i, int32_t j, int32_t k, int32_t l) {
			const MOR::RCPtr<GFXResource>& array = GetRainResources().streakArrays[i];
			if (!id || !array)
				return;
			MOR::ResourceEntry* entry = manager.GetEntry(id, true);
			if (!entry)
				return;
			MOR::TTextureLoadParams params;
			params.m_dstSlice = int16_t(RainStreakSlice(q, j, k, l));
			params.m_levels = 4;
			MOR::RCPtr<MOR::IResourceManagerRequest> request =
				TTextureResourceLoader::CreateTextureDataRequest(*entry, array, params);
			if (!request)
				return;
			// Must precede the move below, which gives the request away.
			request->AddCompletionCallback(batch->CountCompletion());
			batch->m_requests.push_back(std::move(request));
		});
	};
	// Submitted last, once m_fill is set.
	MOR::IOTasks.Submit(s_streakBatch);
}

bool RainLoadBatchExists() { return s_streakBatch != nullptr; }
// False without a batch as well, so a caller that must tell "none" from "still loading" also needs
// RainLoadBatchExists.
bool RainLoadBatchFinished() { return s_streakBatch && s_streakBatch->IsFinished(); }

void RainCancelStreakLoad()
{
	if (!s_streakBatch)
		return;
	// Pending requests are cancelled before the batch that holds them is deleted.
	MOR::CancelPendingRequests();
	MOR::TRequestsBatch::Delete(s_streakBatch);
}

// Drops the batch without cancelling requests first, unlike RainCancelStreakLoad.
void RainDeleteStreakLoad()
{
	if (s_streakBatch)
		MOR::TRequestsBatch::Delete(s_streakBatch);
}

} // namespace BT
