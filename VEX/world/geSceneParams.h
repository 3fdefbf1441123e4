// Scene parameters: the named rendering settings of a view (fog, sky, sun,
// weather, exposure, post-processing, script-defined shader constants), two
// environment cubemaps and a colour-grading table.
//
// Scripts write g_ScriptSceneParams on the game thread; once per tick a
// changed set is copied into g_RenderSceneParams under g_SceneParamsLock,
// and the frame builder moves that copy into the view it builds, so the
// renderer sees every change of one tick or none.
#pragma once
#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>

#include "BT/shaders/btShaderProgram.h"
#include "VEX/world/geParameters.h"

struct lua_State;

namespace VEX {

class SceneParams;

// Writes a parameter of set into a shader constant's bytes (dst) at time.
using SceneParamBinder = void (*)(MOR::StrID id, BT::ShaderProgram::ReflectedTypePtr type, const SceneParams& set,
								  int32_t time, std::span<uint8_t> dst);
using SceneParamBinderMap = std::unordered_map<uint32_t, SceneParamBinder>;

// A built-in parameter as the renderer reads it: the default that an absent
// parameter yields, and the interned name.
struct TSceneParamHandle {
	const char* name;
	EParamType type;
	uint32_t count;
	uint32_t defaults[4]; // raw 32-bit words in the type
	MOR::StrID id;
	uint64_t hash; // TParameterMap::HashOf(id): where a set's table holds it
};

// The built-in handles in their registration order (110 of them).
std::span<const TSceneParamHandle> GetBuiltinSceneParamHandles();
const TSceneParamHandle* FindBuiltinSceneParamHandle(const char* name);

inline constexpr int32_t kCubemapSlots = 2;
inline constexpr size_t kCubemapDiffuseBytes = 108; // 9 RGB float triples

class SceneParams {
public:
	SceneParams();

	// Component index (0 or more) as an Int; the other components keep the
	// old raw words. Errors: "Invalid Parameter" for an index out of range,
	// ErrParamAllocFailed.
	const char* SetComponent(MOR::StrID id, int32_t index, int32_t value, int32_t start, int32_t duration);
	// Component 0 as a Float, keeping the count and the other components.
	const char* SetFloat(MOR::StrID id, float value, int32_t start, int32_t duration);
	// The first four (three) components of each group of 4k (3k) as Floats.
	const char* SetColor4(MOR::StrID id, float r, float g, float b, float a, int32_t start, int32_t duration);
	const char* SetColor3(MOR::StrID id, float r, float g, float b, int32_t start, int32_t duration);

	// Scalars, names and lighting; source parameters inserted or
	// overwritten; binders replaced.
	void CopyFrom(const SceneParams& source);
	// The same scalars; this set's maps are replaced by the source's, which
	// is left with empty maps.
	void MoveFrom(SceneParams& source);

	// The handle's default when the set lacks the parameter. A float blend
	// under way, the value that animates, is read in place by the caller;
	// any other value out of line.
	float GetFloat(const TSceneParamHandle& handle, int32_t time) const
	{
		const TParameterSlot* slot = m_params.FindAtHome(handle.id, handle.hash);
		if (slot && slot->HoldsFloatBlend() && slot->HeldFloatBlend().Underway(time)) [[likely]]
			return slot->HeldFloatBlend().UnderwayFloatAt(0, time);
		return GetFloatOutOfLine(handle, time);
	}
	std::array<float, 4> GetVector(const TSceneParamHandle& handle, int32_t time) const;
	std::array<float, 3> GetVector3(const TSceneParamHandle& handle, int32_t time) const;
	int32_t GetParamComponent(const TSceneParamHandle& handle, uint32_t k, int32_t time) const;

	int32_t m_cubemapBlendDuration = 0;
	int32_t m_cubemapBlendStart = 0;
	std::string m_cubemapNames[kCubemapSlots];
	float m_cubemapDiffuse[kCubemapSlots][27] = {};
	int32_t m_gradingBlendDuration = 0;
	int32_t m_gradingBlendStart = 0;
	int32_t m_gradingTable = 0;
	TParameterMap m_params;
	SceneParamBinderMap m_binders;

private:
	// The cubemap and grading slots with their blends, shared by copy and move.
	void CopyBlendsFrom(const SceneParams& source);
	// GetFloat for every other case, through the full lookup.
	float GetFloatOutOfLine(const TSceneParamHandle& handle, int32_t time) const;
	template <size_t N>
	std::array<uint32_t, N> ReadWords(const TSceneParamHandle& handle, int32_t time) const;
	const char* SetColor(MOR::StrID id, const float* rgba, uint32_t width, int32_t start, int32_t duration);
};

extern const char* const ErrInvalidParameter; // "Invalid Parameter"

// The binder of every script-defined parameter: the value at time into dst,
// nothing when the set lacks it.
void DefaultSceneParamBinder(MOR::StrID id, BT::ShaderProgram::ReflectedTypePtr type, const SceneParams& set,
							 int32_t time, std::span<uint8_t> dst);

// The definitions: the built-ins and every script-defined parameter.
TParameterMap& GetSceneParamDefs();

extern SceneParamBinderMap g_SceneParamBinders;
extern std::unordered_map<std::string, EParamType> g_SceneParamTypes;
extern SceneParams g_ScriptSceneParams;
extern SceneParams g_RenderSceneParams;
extern bool g_SceneParamsDirty;
extern bool g_RenderSceneParamsPending;
extern std::mutex g_SceneParamsLock;

// The per-tick step ("geSceneParams"): a changed script set becomes the
// pending hand-over copy.
void SceneParamsTick(lua_State* L, int timeMs);
// The frame builder's hand-over: a pending copy moves into target; true when
// one was taken.
bool TakeRenderSceneParams(SceneParams& target);

// The scene-parameter script functions ("luaSceneParams").
void RegisterSceneParamsLua(lua_State* L);
// A descriptor table at index ({type, id, elements, scale}) and the value
// just above it into target, as a blend from start over duration.
void SetSceneParamFromLua(lua_State* L, int index, TParameterMap& target, int32_t start, int32_t duration);

} // namespace VEX
