/*
 * Holds named shader parameters as vectors of 32-bit words, set with a start time and a duration.
 * Static set-up interns the built-in names and registers their definitions. Setters first evaluate
 * the value a set already has at the start time, then replace the components they were given;
 * getters fall back to a handle's defaults when the set has no value. SceneParamsTick copies the
 * script set to the render set once g_SceneParamsDirty is raised, which the setters don't do
 * themselves, and TakeRenderSceneParams moves it on to its caller. Both ends of that hand-over
 * take g_SceneParamsLock.
 */
#include "VEX/world/geSceneParams.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "MOR/core/appRegistry.h"

namespace VEX {

const char* const ErrInvalidParameter = "Invalid Parameter";

namespace {

// The number is kept as its bit pattern, so -1 is stored as 0xFFFFFFFF and comes back as -1 when
// GetParamComponent casts it. The id and hash are filled later by BuiltinRegistration.
constexpr TSceneParamHandle Int(const char* name, int32_t value)
{
	return {name, EParamType::Int, 1, {uint32_t(value), 0, 0, 0}, {}, 0};
}

// Takes at most four values, the number of default words in a handle. Unused words stay zero:
// FogColor holds {1, 1, 1, 0}.
constexpr TSceneParamHandle Floats(const char* name, std::initializer_list<float> values)
{
	TSceneParamHandle handle{name, EParamType::Float, uint32_t(values.size()), {}, {}, 0};
	uint32_t i = 0;
	for (float v : values)
		handle.defaults[i++] = std::bit_cast<uint32_t>(v);
	return handle;
}

// In registration order; ids are interned at start-up.
TSceneParamHandle s_builtins[] = {
	Int("Shadow", 1000),
	Int("ShadowRange", 30000),
	Floats("FogColor", {1.0f, 1.0f, 1.0f}),
	Int("FogGlobalDensity", 20),
	Int("FogHeightFalloff", 1500),
	Int("FogStart", 50),
	Floats("MieCoefs", {1.0f, 1.0f, 1.0f}),
	Floats("RayCoefs", {1.0f, 1.0f, 1.0f}),
	Int("MieSH", 1200),
	Int("RaySH", 7994),
	Int("MieMC", 860),
	Int("SkyExp", 0),
	Int("SkySunAlt", -1),
	Int("SkySunAzi", -1),
	Floats("SunDiffuseColor", {1.0f, 1.0f, 1.0f}),
	Int("SunIntensity", 100),
	Int("SunAngularRadius", 27),
	Int("SunShadowHeight", 0),
	Int("GlobalExposure", 0),
	Int("EmissiveBoost", 100),
	Int("ExtEnvExposure", 0),
	Int("IntEnvExposure", 0),
	Int("ParticleExposure", 0),
	Int("StarsIntensity", 200),
	Int("StarsBlueTint", 30),
	Int("MilkyWayIntensity", 200),
	Int("MilkyWayBlueTint", 30),
	Int("StarsRotation", 0),
	Int("StarsPoleAlt", 0),
	Int("StarsPoleAzi", 0),
	Int("UseTimeOfDay", 0),
	Int("SunShadowMinAltitude", 600),
	Int("IceStrength", 0),
	Floats("IceColor", {1.0f, 1.0f, 1.0f}),
	Floats("SnowColor", {1.0f, 1.0f, 1.0f, 0.0f}),
	Int("SnowDirX", 0),
	Int("SnowDirY", 0),
	Int("SnowDirZ", 0),
	Int("SnowStr", 0),
	Floats("WaterColor", {1.0f, 1.0f, 1.0f}),
	Int("AbsorptionCoef", 0),
	Int("MinimumDepth", 0),
	Int("RainEnable", 0),
	Floats("RainColor", {1.0f, 1.0f, 1.0f, 1.0f}),
	Int("RainDropsCount", 0),
	Int("RainDropRadius", 0),
	Int("RainGroundWetness", 0),
	Int("CloudsStrength", 0),
	Int("CloudsCoverage", 0),
	Int("CloudsSmoothness", 0),
	Int("CloudsSpeed", 0),
	Int("CloudsPhase", 0),
	Int("CloudsDirectionSP", 0),
	Int("CloudsWindStrength", 0),
	Int("CloudsScale", 1000),
	Int("CloudsOsciPeriod", 1000),
	Int("CloudsOsciAmplitude", 0),
	Int("AutoExposureKeyBias", 0),
	Int("AutoExposureLumMin", 0),
	Int("AutoExposureLumMax", 200000),
	Int("AutoExposureAdaptSpeedBright", 200),
	Int("AutoExposureAdaptSpeedDark", 200),
	Int("AutoExposureBrightnessIgnorance", 5),
	Int("AutoExposureDarknessIgnorance", 20),
	Int("AutoExposureDisable", 0),
	Int("SunWidth", 0),
	Int("SunHeight", 70000),
	Floats("TranslucencySunDirDistort", {0.12f}),
	Floats("TranslucencySunFalloff", {30.0f}),
	Floats("TranslucencySunScale", {0.2f}),
	Floats("TranslucencyAmbientScale", {0.02f}),
	Floats("TranslucencyScale", {0.3f}),
	Floats("TranslucencyBaseLuminance", {1.33514f}),
	Floats("TranslucencyBaseK", {3600.0f}),
	Floats("TranslucencyReduceK", {1000.0f}),
	Floats("TranslucencyDesaturate", {0.3f}),
	Floats("Gamma", {0.5f, 0.5f, 0.5f}),
	Int("Desaturation", 0),
	Int("BaseColorDesat", 500),
	Int("LightShadows", 1000),
	Int("NearFocusDistance", 0),
	Int("FarFocusDistance", 0),
	Int("NearDefocusDistance", 0),
	Int("NearDefocusStrength", 0),
	Int("FarDefocusDistance", 0),
	Int("FarDefocusStrength", 0),
	Int("AOLowerLimit", 0),
	Int("SSAO", 0),
	Int("PostProc", 0),
	Int("Bloom", 0),
	Floats("BloomInnerTint", {0.5f, 0.5f, 0.5f, 1.0f}),
	Floats("BloomOuterTint", {0.5f, 0.5f, 0.5f, 1.0f}),
	Int("BloomRadii", 0),
	Floats("VignetteTintColor", {1.0f, 1.0f, 1.0f, 1.0f}),
	Floats("VignetteTintStart", {0.0f}),
	Floats("VignetteTintEnd", {0.0f}),
	Floats("VignetteDarkenOpacity", {0.0f}),
	Floats("VignetteDarkenStart", {0.0f}),
	Floats("VignetteDarkenEnd", {0.0f}),
	Floats("ChromaticAberrationIntensity", {0.0f}),
	Floats("ChromaticAberrationStart", {0.0f}),
	Floats("ChromaticAberrationEnd", {1.0f}),
	Floats("LightColor1", {1.0f, 1.0f, 1.0f, 1.0f}),
	Floats("LightColor2", {1.0f, 1.0f, 1.0f, 1.0f}),
	Floats("LightColor3", {1.0f, 1.0f, 1.0f, 1.0f}),
	Floats("LightColor4", {1.0f, 1.0f, 1.0f, 1.0f}),
	Int("GameSpecificData0", 0),
	Int("GameSpecificData1", 0),
	Int("GameSpecificData2", 0),
	Int("GameSpecificData3", 0),
};
static_assert(std::size(s_builtins) == 110);

std::span<uint8_t> Bytes(uint32_t* words, size_t count) { return {reinterpret_cast<uint8_t*>(words), 4 * count}; }

// Component words of a value evaluated at a time: inline for the short
// vectors every call uses, on the heap for long script-defined ones.
class Words {
public:
	// Both stores begin at zero, so a component that nothing fills reads as 0. Up to 16 words stay
	// inline and leave m_heap empty, which is how Data tells the two apart.
	explicit Words(size_t count) : m_count(count)
	{
		if (count > std::size(m_inline))
			m_heap.resize(count);
	}
	uint32_t* Data() { return m_heap.empty() ? m_inline : m_heap.data(); }
	size_t Size() const { return m_count; }
	std::span<uint8_t> Span() { return Bytes(Data(), m_count); }
	std::span<const uint8_t> ConstSpan() { return Bytes(Data(), m_count); }

private:
	size_t m_count;
	uint32_t m_inline[16] = {};
	std::vector<uint32_t> m_heap;
};

uint32_t ExistingCount(const TParameterSlot* slot) { return slot ? slot->Object()->Count() : 0; }

} // namespace

SceneParamBinderMap g_SceneParamBinders;
std::unordered_map<std::string, EParamType> g_SceneParamTypes = {
	{"float", EParamType::Float}, {"int", EParamType::Int}, {"uint", EParamType::UInt}};
SceneParams g_ScriptSceneParams;
SceneParams g_RenderSceneParams;
bool g_SceneParamsDirty = false;
bool g_RenderSceneParamsPending = false;
// Guards g_RenderSceneParams and g_RenderSceneParamsPending; g_SceneParamsDirty is tested and
// cleared outside it.
std::mutex g_SceneParamsLock;

TParameterMap& GetSceneParamDefs()
{
	// Built on the first call, so registrations made during static initialisation find it ready in
	// whatever order they run.
	static TParameterMap* defs = new TParameterMap(); // lives until exit, whatever the order of static teardown
	return *defs;
}

namespace {

// Runs during static initialisation, after s_builtins because that is defined earlier in the file.
// The handles have no usable id before this; each definition gets start 0 and duration 0.
struct BuiltinRegistration {
	BuiltinRegistration()
	{
		for (TSceneParamHandle& handle : s_builtins) {
			handle.id = MOR::StrID(handle.name);
			handle.hash = TParameterMap::HashOf(handle.id);
			GetSceneParamDefs().Set(handle.id, handle.type, Bytes(handle.defaults, handle.count), 0, 0);
		}
	}
} s_builtinRegistration;

CallbackRegistration<TickCallback> s_tickRegistration(TickCallbacks, "geSceneParams", SceneParamsTick);

} // namespace

std::span<const TSceneParamHandle> GetBuiltinSceneParamHandles() { return s_builtins; }

// Walks the table with a case-sensitive compare and returns null for an unknown name. The handles
// live in a static array, so a caller can keep the pointer and save the search.
const TSceneParamHandle* FindBuiltinSceneParamHandle(const char* name)
{
	for (const TSceneParamHandle& handle : s_builtins)
		if (strcmp(handle.name, name) == 0)
			return &handle;
	return nullptr;
}

// --- Sets ------------------------------------------------------------------------------------

SceneParams::SceneParams() : m_binders(g_SceneParamBinders) {}

const char* SceneParams::SetComponent(MOR::StrID id, int32_t index, int32_t value, int32_t start, int32_t duration)
{
	if (index < 0 || uint32_t(index) >= kParamMaxCount)
		return ErrInvalidParameter;
	const TParameterSlot* slot = m_params.Find(id);
	// Long enough for the index, and never shorter than the value already held. Index 2 on a
	// parameter the set doesn't hold gives {0, 0, value}: the gaps are zero, not the built-in
	// defaults.
	Words words(std::max<size_t>(size_t(index) + 1, ExistingCount(slot)));
	if (slot)
		slot->Get(EParamType::Int, words.Span(), start);
	words.Data()[index] = uint32_t(value);
	return m_params.Set(id, EParamType::Int, words.ConstSpan(), start, duration);
}

const char* SceneParams::SetFloat(MOR::StrID id, float value, int32_t start, int32_t duration)
{
	const TParameterSlot* slot = m_params.Find(id);
	Words words(std::max<size_t>(1, ExistingCount(slot)));
	if (slot)
		slot->Get(EParamType::Float, words.Span(), start);
	words.Data()[0] = std::bit_cast<uint32_t>(value);
	return m_params.Set(id, EParamType::Float, words.ConstSpan(), start, duration);
}

const char* SceneParams::SetColor(MOR::StrID id, const float* rgba, uint32_t width, int32_t start, int32_t duration)
{
	const TParameterSlot* slot = m_params.Find(id);
	// Keeps whole colours only. With width 4, eight components give 4 * 2 = 8 words and the second
	// colour survives, while six give 4 words and the last two go. Since width divides here, it
	// must not be 0.
	Words words(size_t(width) * std::max<uint32_t>(1, ExistingCount(slot) / width));
	if (slot)
		slot->Get(EParamType::Float, words.Span(), start);
	for (uint32_t i = 0; i < width; ++i)
		words.Data()[i] = std::bit_cast<uint32_t>(rgba[i]);
	return m_params.Set(id, EParamType::Float, words.ConstSpan(), start, duration);
}

const char* SceneParams::SetColor4(MOR::StrID id, float r, float g, float b, float a, int32_t start, int32_t duration)
{
	const float rgba[4] = {r, g, b, a};
	return SetColor(id, rgba, 4, start, duration);
}

const char* SceneParams::SetColor3(MOR::StrID id, float r, float g, float b, int32_t start, int32_t duration)
{
	const float rgb[3] = {r, g, b};
	// A four-component value becomes three long, as 4 / 3 leaves one whole colour.
	return SetColor(id, rgb, 3, start, duration);
}

// CopyFrom and MoveFrom both use this, so even a move leaves these fields in the source as they
// were.
void SceneParams::CopyBlendsFrom(const SceneParams& source)
{
	m_cubemapBlendDuration = source.m_cubemapBlendDuration;
	m_cubemapBlendStart = source.m_cubemapBlendStart;
	for (int32_t i = 0; i < kCubemapSlots; ++i)
		m_cubemapNames[i] = source.m_cubemapNames[i];
	memcpy(m_cubemapDiffuse, source.m_cubemapDiffuse, sizeof m_cubemapDiffuse);
	m_gradingBlendDuration = source.m_gradingBlendDuration;
	m_gradingBlendStart = source.m_gradingBlendStart;
	m_gradingTable = source.m_gradingTable;
}

void SceneParams::CopyFrom(const SceneParams& source)
{
	if (&source == this)
		return;
	CopyBlendsFrom(source);
	source.m_params.CopyTo(m_params);
	m_binders = source.m_binders;
}

void SceneParams::MoveFrom(SceneParams& source)
{
	// Without this test, a set moved onto itself would be emptied by the Clear below.
	if (&source == this)
		return;
	CopyBlendsFrom(source);
	// Clearing first and then swapping hands the values over without copying them, and leaves the
	// source with no parameters and no binders.
	m_params.Clear();
	m_binders.clear();
	m_params.Swap(source.m_params);
	m_binders.swap(source.m_binders);
}

// N is at most 4, the number of words in a handle's defaults. They go in first and are the result
// when the set has no value for the handle.
template <size_t N>
std::array<uint32_t, N> SceneParams::ReadWords(const TSceneParamHandle& handle, int32_t time) const
{
	std::array<uint32_t, N> words;
	memcpy(words.data(), handle.defaults, 4 * N);
	if (const TParameterSlot* slot = m_params.Find(handle.id))
		slot->Get(EParamType::Float, Bytes(words.data(), N), time);
	return words;
}

float SceneParams::GetFloatOutOfLine(const TSceneParamHandle& handle, int32_t time) const
{
	const TParameterSlot* slot = m_params.Find(handle.id);
	// The default is taken as raw float bits, so the handle must come from Floats: 1000 stored by
	// Int would come out as about 1.4e-42.
	if (!slot)
		return std::bit_cast<float>(handle.defaults[0]);
	if (slot->HoldsFloatBlend())
		return slot->HeldFloatBlend().FloatAt(0, time);
	uint32_t word = handle.defaults[0];
	slot->Get(EParamType::Float, Bytes(&word, 1), time);
	return std::bit_cast<float>(word);
}

std::array<float, 4> SceneParams::GetVector(const TSceneParamHandle& handle, int32_t time) const
{
	return std::bit_cast<std::array<float, 4>>(ReadWords<4>(handle, time));
}

std::array<float, 3> SceneParams::GetVector3(const TSceneParamHandle& handle, int32_t time) const
{
	return std::bit_cast<std::array<float, 3>>(ReadWords<3>(handle, time));
}

int32_t SceneParams::GetParamComponent(const TSceneParamHandle& handle, uint32_t k, int32_t time) const
{
	const TParameterSlot* slot = m_params.Find(handle.id);
	// The default word comes back as stored: 1000 for Shadow, but the bit pattern 1065353216 for a
	// float default of 1.0.
	if (!slot)
		return k < 4 ? int32_t(handle.defaults[k]) : 0;
	// Past the end of the held value the answer is 0, even where the defaults have a component.
	if (k >= slot->Object()->Count())
		return 0;
	Words words(size_t(k) + 1);
	slot->Get(EParamType::Int, words.Span(), time);
	return int32_t(words.Data()[k]);
}

void DefaultSceneParamBinder(MOR::StrID id, BT::ShaderProgram::ReflectedTypePtr, const SceneParams& set, int32_t time,
							 std::span<uint8_t> dst)
{
	// Passing the value's own type asks for no conversion to the type the shader reflects, and dst
	// isn't written when the set lacks the id.
	if (const TParameterSlot* slot = set.m_params.Find(id))
		slot->Get(slot->Object()->Type(), dst, time);
}

// --- Hand-over -------------------------------------------------------------------------------

void SceneParamsTick(lua_State*, int)
{
	if (!g_SceneParamsDirty)
		return;
	g_SceneParamsDirty = false;
	std::lock_guard<std::mutex> guard(g_SceneParamsLock);
	// Flag and values change under one lock, so TakeRenderSceneParams can't see one without the
	// other. The script set is copied, not moved, because later setters build on its values. Ticks
	// before a take replace each other's copy, so the taker gets only the newest state.
	g_RenderSceneParamsPending = true;
	g_RenderSceneParams.CopyFrom(g_ScriptSceneParams);
}

bool TakeRenderSceneParams(SceneParams& target)
{
	std::lock_guard<std::mutex> guard(g_SceneParamsLock);
	if (!g_RenderSceneParamsPending)
		return false;
	// The parameters target had are dropped, and the render set has none until SceneParamsTick
	// copies again. When nothing is pending, target is left alone.
	target.MoveFrom(g_RenderSceneParams);
	g_RenderSceneParamsPending = false;
	return true;
}

} // namespace VEX
