/*
 * Lets scripts read entity states, levels and meshes, and set the renderer's cancel fields. The
 * functions that take arguments read them with LuaCheckArgs and answer through the Lua stack,
 * returning the number of values pushed. Level lookups run from entity to state record to level
 * record, with null standing for any missing step, and each function turns that null into its own
 * result. The three cancel functions share fields of the render engine and do nothing while there
 * is no engine. A static registration object carries RegisterBTEngine, which fills the script
 * tables from kGlobalFunctions and a short list of object functions.
 */
#include "BT/debug/luaBTEngine.h"

#include "BT/debug/luaDebugDraw.h"
#include "BT/debug/luaUnitLog.h"
#include "BT/frame/btFrameUtils.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btRenderObj.h"
#include "MOR/core/appRegistry.h"
#include "MOR/math/crSpline.h"
#include "VEX/entities/geEntity.h"
#include "VEX/entities/geEntityRender.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObjectFuncs.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaState.h"
#include "VEX/script/luaThreads.h"

namespace BT {

namespace {

// Reported by l_GetStateMaterial as the text of the condition that did not hold. The mesh and
// distance readers answer a missing level without a report.
constexpr char kLodBelowCount[] = "lod < pEntity->GetStateLODCount(state.value)";

// A level index: a number from -128 to 127 (found by the argument readers
// through its type).
struct LodIndex {
	// Stays 0, the first level, when a function's shorter form does not read a level.
	int32_t value = 0;
};
// Null means success and a text is the error to report; out is written only on success.
const char* LuaReadArg(lua_State* L, int index, LodIndex& out)
{
	lua_Integer number;
	if (!VEX::LuaToIntegerIfNumber(L, index, number))
		return VEX::ErrExpectedNumber;
	// The number is cut to its low 32 bits before the range test, so 200 is refused while
	// 4294967296 + 5 reads as 5.
	const int32_t value = int32_t(uint32_t(uint64_t(number)));
	if (value < -128 || value > 127)
		return "Expected 8 bit signed integer";
	out.value = value;
	return nullptr;
}

void BTEngineReport(lua_State* L, const char* qualifiedName, const char* message)
{
	VEX::LuaReportArgError(L, qualifiedName, message, 1);
}

// The level functions all look their state up here, so GetStateLODCount counts the same record
// whose levels the others index. The mesh count, error state and animation lookups call GetState
// with false instead.
const VEX::Entity::State* BTEngineOwnState(const VEX::Entity* entity, int32_t state) { return entity->GetState(state, true); }

// The level's field, or null when the state or the level is missing.
const VEX::Entity::State::LOD* BTEngineStateLod(const VEX::Entity::State* state, int32_t lod)
{
	// Valid levels run from 0 to size - 1: with three levels 2 is the last, and both 3 and -1 give
	// null. The null state is handled here so that callers can pass a lookup's result straight in.
	if (!state || lod < 0 || size_t(lod) >= state->m_lods.size())
		return nullptr;
	return &state->m_lods[size_t(lod)];
}

// The length is passed along, so a zero byte does not end the text, and Lua makes its own copy, so
// a temporary string is a valid argument.
void BTEnginePushString(lua_State* L, const std::string& text) { lua_pushlstring(L, text.data(), text.size()); }

// The first mesh of the object's current state's render data, when loaded.
const BTMesh* BTEngineStateMesh(const VEX::GameObject* object)
{
	const VEX::Entity* entity = object->GetEntity();
	const VEX::Entity::State* state = entity ? entity->GetState(object->GetStateIndex(), false) : nullptr;
	// The cast is unchecked: it relies on a state's m_renderData holding a StateRenderData
	// whenever it is set.
	const auto* data = state ? static_cast<const StateRenderData*>(state->m_renderData.Get()) : nullptr;
	return data && !data->m_lods.empty() ? data->m_lods[0].m_mesh.Get() : nullptr;
}

// GetNumVertices and GetNumTris: the render object's count, else the state
// mesh's, else 0.
int BTEngineMeshCount(lua_State* L, const char* qualifiedName, bool triangles)
{
	VEX::LuaArgsStatus status;
	VEX::GameObject* object = nullptr;
	VEX::LuaCheckArgs(status, L, object);
	int64_t count = 0;
	// The failed read is tested first because object can still be null then, and the other
	// branches dereference it. All branches meet at the one push below, so a bad call is reported
	// and still returns the number 0.
	if (!status.ok) {
		BTEngineReport(L, qualifiedName, status.Text());
	} else if (RenderObj* renderObj = VEX::ObjectArena::FromOffset<RenderObj>(object->GetRenderObject())) {
		count = triangles ? renderObj->GetTriangleCount() : renderObj->GetVertexCount();
	} else if (const BTMesh* mesh = BTEngineStateMesh(object)) {
		count = triangles ? mesh->GetNumTris() : mesh->GetNumVertices();
	}
	lua_pushinteger(L, count);
	return 1;
}

// The cancel functions' one optional integer; anything else counts as 0 and
// is never reported.
int32_t BTEngineOptionalCount(lua_State* L)
{
	VEX::LuaArgsStatus status;
	VEX::LuaOptInt count;
	VEX::LuaCheckArgs(status, 0, L, count);
	return count.value;
}

// Script names and their functions, in the order BTEngineGlobalFunctions hands them out. A name
// bound to l_EmptyFunction stays callable and returns nothing, where an absent name would raise
// Lua's error for calling a nil value. The assertion below fixes the count, so adding or removing
// an entry means changing it too.
constexpr luaL_Reg kGlobalFunctions[] = {
	{"LogUnit", l_LogUnit},
	{"LogUnitDraw", l_LogUnitDraw},
	{"IsErrorState", l_IsErrorState},
	{"DestroyAllRenderObjs", l_DestroyAllRenderObjs},
	{"IsParticleSystem", l_IsParticleSystem},
	{"ParticlesReload", l_ParticlesReload},
	{"ParticlesLoadFromStream", l_ParticlesLoadFromStream},
	{"ParticlesSaveToStream", l_ParticlesSaveToStream},
	{"ParticlesGetDynamicParams", l_ParticlesGetDynamicParams},
	{"ParticlesGetBehaviorFlags", l_ParticlesGetBehaviorFlags},
	{"ParticlesTestStream", l_ParticlesTestStream},
	{"DbgSetVectorOffset", l_DbgSetVectorOffset},
	{"DbgGetVectorOffset", l_DbgGetVectorOffset},
	{"DbgSetVectorZTest", l_DbgSetVectorZTest},
	{"DbgClearVectors", l_DbgClearVectors},
	{"DbgClearTexts", l_DbgClearTexts},
	{"DbgAddVector", l_DbgAddVector},
	{"DbgAddSegment", l_DbgAddSegment},
	{"DbgAddSpline", l_DbgAddSpline},
	{"DbgAddPoly", l_DbgAddPoly},
	{"DbgAddTerrainRect", l_DbgAddTerrainRect},
	{"DbgAddBox", l_DbgAddBox},
	{"DbgAddCircle", l_DbgAddCircle},
	{"DbgAddTriangle", l_DbgAddTriangle},
	{"DbgDrawCutCone", l_DbgDrawCutCone},
	{"DbgAddText", l_DbgAddText},
	{"DbgSetTerrainOverlay", l_EmptyFunction},
	{"DbgSetTerrainOverlay3D", l_EmptyFunction},
	{"DbgGetTerrainOverlay", l_EmptyFunction},
	{"DbgSuspendOverlayUpdates", l_EmptyFunction},
	{"ProfilerHUD_BeginEvent", l_ProfilerHUD_BeginEvent},
	{"ProfilerHUD_EndEvent", l_ProfilerHUD_EndEvent},
	{"ProfilerHUD_AssignColor", l_ProfilerHUD_AssignColor},
	{"GetStateMeshFile", l_GetStateMeshFile},
	{"GetStateAnimFile", l_GetStateAnimFile},
	{"GetEntityFile", l_GetEntityFile},
	{"GetStateLODCount", l_GetStateLODCount},
	{"GetStateLODDistance", l_GetStateLODDistance},
	{"GetStateMaterial", l_GetStateMaterial},
	{"GetMaterialProperties", l_GetMaterialProperties},
	{"SetMaterialProperties", l_SetMaterialProperties},
	{"GetNumSubMaterials", l_GetNumSubMaterials},
	{"IsMultiMaterial", l_IsMultiMaterial},
	{"SaveMaterials", l_SaveMaterials},
	{"CollectMtlReferencedTextures", l_CollectMtlReferencedTextures},
	{"ResaveMaterialsXML", l_ResaveMaterialsXML},
	{"PrintFpsOffenders", l_EmptyFunction},
	{"CancelRendering", l_CancelRendering},
	{"CancelRenderingSkipFrames", l_CancelRenderingSkipFrames},
	{"ResumeRendering", l_ResumeRendering},
	{"UpdateDustMaterial", l_EmptyFunction},
	{"UpdateDepositionMaterialLUT", l_UpdateDepositionMaterialLUT},
};
static_assert(std::size(kGlobalFunctions) == 52);

// Each of the three parts pushes a table, fills it and pops it, so the stack ends as it began.
// Once a value is pushed the table lies at -2; lua_setfield pops the value, which brings the table
// back to the top for the next entry.
void RegisterBTEngine(lua_State* L)
{
	VEX::LuaGetGlobalTable(L, nullptr);
	for (const luaL_Reg& entry : BTEngineGlobalFunctions()) {
		lua_pushcfunction(L, entry.func);
		lua_setfield(L, -2, entry.name);
	}
	lua_pop(L, 1);
	VEX::LuaGetGlobalTable(L, "g_CObjectFuncs");
	// Called with a colon, the mesh counters receive the object as their first argument, which is
	// the one they read.
	static constexpr luaL_Reg kObjectFunctions[] = {
		{"GetNumVertices", l_GetNumVertices}, {"GetNumTris", l_GetNumTris}, {"IsErrorState", l_IsErrorState}};
	for (const luaL_Reg& entry : kObjectFunctions) {
		lua_pushcfunction(L, entry.func);
		lua_setfield(L, -2, entry.name);
	}
	lua_pop(L, 1);
	VEX::LuaGetGlobalTable(L, "const");
	// Scripts get the engine's own constant, so a changed kSplineRange reaches them without an
	// edit.
	lua_pushinteger(L, MOR::kSplineRange);
	lua_setfield(L, -2, "SplineRange");
	lua_pop(L, 1);
}

// Constructing this static object is what hands RegisterBTEngine over; nothing in this file calls
// it directly.
VEX::LuaModuleRegistration s_btEngineModule("luaBTEngine", RegisterBTEngine);

// A destroyed object's unit log slot is freed for another.
VEX::CallbackRegistration<VEX::ObjectCallback> s_btEngineObjectDone(VEX::ObjectDoneCallbacks, "luaBTEngine",
																	UnitLogObjectDone);
} // namespace

// The span views a constant array of static lifetime, so callers may keep it.
std::span<const luaL_Reg> BTEngineGlobalFunctions() { return kGlobalFunctions; }

// --- Entity states ----------------------------------------------------------------------

int l_IsErrorState(lua_State* L)
{
	VEX::LuaArgsStatus status;
	VEX::Entity* entity = nullptr;
	VEX::StateIdx state;
	VEX::LuaCheckArgs(status, L, entity, state);
	if (!status.ok) {
		BTEngineReport(L, "BT::l_IsErrorState", status.Text());
		// A bad call answers true, so a script that tests only the result treats unreadable
		// arguments as an error state. A valid state without render data answers false below.
		lua_pushboolean(L, 1);
		return 1;
	}
	// HasStateIdx is asked first, so an index the entity lacks gives false without a GetState
	// lookup.
	const VEX::Entity::State* record = entity->HasStateIdx(state.value) ? entity->GetState(state.value, false) : nullptr;
	const auto* data = record ? static_cast<const StateRenderData*>(record->m_renderData.Get()) : nullptr;
	lua_pushboolean(L, data && data->m_isError);
	return 1;
}

int l_GetStateMeshFile(lua_State* L)
{
	constexpr char kName[] = "BT::l_GetStateMeshFile";
	VEX::LuaArgsStatus status;
	VEX::Entity* entity = nullptr;
	int32_t state = 0;
	LodIndex lod;
	// Only a call with exactly three arguments reads a level; any other count takes the
	// two-argument form, which answers for level 0.
	const bool withLod = lua_gettop(L) == 3;
	if (withLod)
		VEX::LuaCheckArgs(status, L, entity, state, lod);
	else
		VEX::LuaCheckArgs(status, L, entity, state);
	if (!status.ok) {
		BTEngineReport(L, kName, status.Text());
		// The failure result follows the argument count: a two-argument call gets nil, any other
		// gets no value at all. A missing state or level is not a failed call and gives nil in
		// both forms.
		if (lua_gettop(L) != 2)
			return 0;
		lua_pushnil(L);
		return 1;
	}
	if (const VEX::Entity::State::LOD* level = BTEngineStateLod(BTEngineOwnState(entity, state), lod.value))
		BTEnginePushString(L, level->m_mesh);
	else
		lua_pushnil(L);
	return 1;
}

int l_GetStateAnimFile(lua_State* L)
{
	VEX::LuaArgsStatus status;
	VEX::Entity* entity = nullptr;
	int32_t state = 0;
	VEX::LuaCheckArgs(status, L, entity, state);
	if (!status.ok) {
		BTEngineReport(L, "BT::l_GetStateAnimFile", status.Text());
		lua_pushnil(L);
		return 1;
	}
	const VEX::Entity::State* record = entity->GetState(state, false);
	// A missing state gives an empty text; nil is kept for a bad call.
	BTEnginePushString(L, record ? record->m_anim : std::string());
	return 1;
}

int l_GetEntityFile(lua_State* L)
{
	VEX::LuaArgsStatus status;
	VEX::Entity* entity = nullptr;
	VEX::LuaCheckArgs(status, L, entity);
	if (!status.ok) {
		BTEngineReport(L, "BT::l_GetEntityFile", status.Text());
		lua_pushliteral(L, "");
		return 1;
	}
	BTEnginePushString(L, entity->m_file);
	return 1;
}

int l_GetStateLODCount(lua_State* L)
{
	VEX::LuaArgsStatus status;
	VEX::Entity* entity = nullptr;
	int32_t state = 0;
	VEX::LuaCheckArgs(status, L, entity, state);
	if (!status.ok) {
		BTEngineReport(L, "BT::l_GetStateLODCount", status.Text());
		return 0;
	}
	const VEX::Entity::State* record = BTEngineOwnState(entity, state);
	// A missing state is a valid question with the answer 0; only a bad call returns no value.
	lua_pushinteger(L, record ? lua_Integer(record->m_lods.size()) : 0);
	return 1;
}

int l_GetStateLODDistance(lua_State* L)
{
	VEX::LuaArgsStatus status;
	VEX::Entity* entity = nullptr;
	int32_t state = 0;
	LodIndex lod;
	VEX::LuaCheckArgs(status, L, entity, state, lod);
	if (!status.ok) {
		BTEngineReport(L, "BT::l_GetStateLODDistance", status.Text());
		return 0;
	}
	const VEX::Entity::State::LOD* level = BTEngineStateLod(BTEngineOwnState(entity, state), lod.value);
	// A missing state or level returns no value and is not reported.
	if (!level)
		return 0;
	// Metres scaled by the percentage, truncated, then in millimetres.
	const int64_t scaled = int64_t(uint32_t(level->m_distance)) * LODDistanceModifier.m_value / 100;
	// With a distance of 25 and a modifier of 50, 25 * 50 / 100 gives 12 and the result is 12000,
	// not 12500, because the fraction is dropped before the step to millimetres.
	lua_pushinteger(L, scaled * 1000);
	return 1;
}

int l_GetStateMaterial(lua_State* L)
{
	constexpr char kName[] = "BT::l_GetStateMaterial";
	VEX::LuaArgsStatus status;
	VEX::Entity* entity = nullptr;
	VEX::StateIdx state;
	LodIndex lod;
	const bool withLod = lua_gettop(L) == 3;
	if (withLod)
		VEX::LuaCheckArgs(status, L, entity, state, lod);
	else
		VEX::LuaCheckArgs(status, L, entity, state);
	if (!status.ok) {
		BTEngineReport(L, kName, status.Text());
		return 0;
	}
	const VEX::Entity::State* record = BTEngineOwnState(entity, state.value);
	// With a level given, a missing state and a missing level both arrive as null and are
	// reported. Without one nothing is reported: a missing state gives an empty text and a state
	// without levels gives nil.
	if (withLod) {
		// A negative level fails like one past the list: neither exists.
		const VEX::Entity::State::LOD* level = BTEngineStateLod(record, lod.value);
		if (!level) {
			BTEngineReport(L, kName, kLodBelowCount);
			return 0;
		}
		BTEnginePushString(L, level->m_material);
		return 1;
	}
	if (!record) {
		lua_pushliteral(L, "");
		return 1;
	}
	if (record->m_lods.empty()) {
		lua_pushnil(L);
		return 1;
	}
	BTEnginePushString(L, record->m_lods[0].m_material);
	return 1;
}

// --- Meshes ------------------------------------------------------------------------------

int l_GetNumVertices(lua_State* L) { return BTEngineMeshCount(L, "BT::l_GetNumVertices", false); }

int l_GetNumTris(lua_State* L) { return BTEngineMeshCount(L, "BT::l_GetNumTris", true); }

int l_DestroyAllRenderObjs(lua_State*)
{
	if (g_RenderEngine.load())
		DestroyAllRenderObjs();
	return 0;
}

// --- Rendering cancel --------------------------------------------------------------------

int l_CancelRendering(lua_State* L)
{
	const int32_t duration = BTEngineOptionalCount(L);
	if (RenderEngine* engine = g_RenderEngine.load()) {
		// The sum is made unsigned so that passing the largest int32_t wraps round instead of
		// being a signed overflow. Without an argument the duration is 0 and the end lies at the
		// present game time.
		engine->m_cancelUntil = int32_t(uint32_t(VEX::GameTime()) + uint32_t(duration));
		engine->m_renderingCancelled = true;
	}
	return 0;
}

int l_CancelRenderingSkipFrames(lua_State* L)
{
	const int32_t frames = BTEngineOptionalCount(L);
	RenderEngine* engine = g_RenderEngine.load();
	// While rendering is cancelled only a larger count is taken, and it replaces the old one
	// instead of adding to it: with 5 stored, 3 is ignored and 8 is stored. While it is not
	// cancelled any positive count is taken. A missing or unreadable argument counts as 0 and
	// changes nothing.
	if (engine && frames > 0 && (!engine->m_renderingCancelled || engine->m_cancelSkipFrames < frames)) {
		engine->m_cancelSkipFrames = frames;
		engine->m_renderingCancelled = true;
	}
	return 0;
}

int l_ResumeRendering(lua_State* L)
{
	const int32_t frames = BTEngineOptionalCount(L);
	if (RenderEngine* engine = g_RenderEngine.load()) {
		// A positive count does not resume at once: it swaps the time limit for a skip of that
		// many frames and leaves the cancelled flag set. With 0 or less the flag is cleared.
		// Unlike CancelRenderingSkipFrames this overwrites the stored count, so it can shorten a
		// skip too.
		engine->m_cancelUntil = 0;
		engine->m_cancelSkipFrames = frames;
		engine->m_renderingCancelled = frames > 0;
	}
	return 0;
}

// --- The profiler's events and the empty entries -----------------------------------------

namespace {

// Reads the event name; the profiler's event hook does nothing with it.
int BTEngineProfilerEvent(lua_State* L, const char* qualifiedName)
{
	VEX::LuaArgsStatus status;
	VEX::LuaText name;
	VEX::LuaCheckArgs(status, L, name);
	// The name is read only to check the call: a good one returns no value, a bad one is reported
	// and returns nil.
	if (status.ok)
		return 0;
	BTEngineReport(L, qualifiedName, status.Text());
	lua_pushnil(L);
	return 1;
}

} // namespace

int l_ProfilerHUD_BeginEvent(lua_State* L) { return BTEngineProfilerEvent(L, "BT::l_ProfilerHUD_BeginEvent"); }

int l_ProfilerHUD_EndEvent(lua_State* L) { return BTEngineProfilerEvent(L, "BT::l_ProfilerHUD_EndEvent"); }

int l_ProfilerHUD_AssignColor(lua_State* L)
{
	VEX::LuaArgsStatus status;
	VEX::LuaText name;
	int64_t colour = 0;
	// The colour is read but not used; reading it is what gets a wrong second argument reported.
	VEX::LuaCheckArgs(status, L, name, colour);
	if (status.ok)
		return 0;
	BTEngineReport(L, "BT::l_ProfilerHUD_AssignColor", status.Text());
	lua_pushnil(L);
	return 1;
}

int l_EmptyFunction(lua_State*) { return 0; }


} // namespace BT
