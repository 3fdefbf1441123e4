// The physically based sky ("reSky"): each frame it renders the small sky
// lookup texture that the deferred lighting samples for the sky and the
// ambient light, draws the stars and the Milky Way over the lit image, and
// gives the frame the sun direction with a minimum altitude for shadows.
// Scripts choose the Milky Way texture and the star catalogue with SetSky.
//
// The engine makes the one sky after the render device (the frame hook
// m_createSky) and deletes it at shutdown; GetSky() is null before and after.
// At creation it gets the frame's sun model as its sun provider and the
// model's celestial pole as its celestial provider. The sky owns the sun: the
// frame constants read the lighting and shadow sun back from it
// (m_skySunDirection).
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "BT/device/reGFXResource.h"
#include "BT/resources/crResource.h"
#include "MOR/math/crPoint.h"

struct lua_State;

namespace MOR {
class IBlock;
}

namespace BT {

class ProgramHandle;
class TSceneDescr;
class TSubmissionQueue;
struct ShaderDefine;

inline constexpr char kSkyShader[] = "Sky.fx";
inline constexpr char kSkyStarsShader[] = "SkyStars.fx";
inline constexpr char kSkyMilkyWayShader[] = "SkyMilkyWay.fx";

// What SetSky reports.
inline constexpr char kSkyFunctionName[] = "BT::l_SetSky";

// The sky's defaults, and what the engine applies at creation.
inline constexpr int32_t kSkyDefaultStarCount = 9110;
inline constexpr uint64_t kSkyDefaultSeed = 0x123456789ABCDull;
inline constexpr char kSkyDefaultMilkyWay[] = "CommonAssets/System/milky_way.dds";
inline constexpr char kSkyDefaultStarsFile[] = "CommonAssets/System/stars.bin";

// A star catalogue file is a plain array of these records; a tail shorter
// than a record is ignored, and at most kSkyMaxStars are taken.
struct TSkyStar {
	int16_t x, y, z;     // unit direction x 32767, truncated
	uint16_t r, g, b;    // half floats: linear colour times brightness
};
static_assert(sizeof(TSkyStar) == 12);
inline constexpr uint32_t kSkyMaxStars = 1000000;

struct TSkySettings {
	std::string milkyWayTexture; // resource path
	std::string starsFile;       // file path; empty: generate the stars
	int32_t starCount = kSkyDefaultStarCount;
	uint64_t seed = kSkyDefaultSeed;
};

// The sun for a render time (ms): the direction from the sun toward the
// ground. The celestial pole for a render time: its direction (x, y, z, w)
// and the rotation angle about it.
using SkySunProvider = std::function<MOR::Pointf(int32_t renderTimeMs)>;
struct TCelestialPole {
	float pole[4];
	float angle;
};
using SkyCelestialProvider = std::function<TCelestialPole(int32_t renderTimeMs)>;

class ISky {
public:
	virtual ~ISky() = default;
	// Settings applied at the next RenderStars.
	virtual void SetSettings(const TSkySettings& settings) = 0;
	// The lookup texture's pass ("Sky.fx"); the frame runs it before the
	// deferred lighting.
	virtual void RenderLookup(TSubmissionQueue& queue, const TSceneDescr& scene) = 0;
	// The stars and the Milky Way over the lit image, after the lighting.
	virtual void RenderStars(TSubmissionQueue& queue, const TSceneDescr& scene) = 0;
	// The lookup texture: a 2D array of 1 x 256 texels, 2 layers,
	// fmt_float16_c4. The deferred lighting binds it at t17.
	virtual MOR::RCPtr<GFXResource> GetLookupTexture() const = 0;
	// The sun and shadow-sun directions (from the sun toward the ground) for
	// the scene's render time; the shadow one is raised to the scene
	// parameter "SunShadowMinAltitude" (minutes of arc). Returns sin of that
	// altitude when no raise was needed, else the length before normalising.
	virtual float GetSunDirection(const TSceneDescr& scene, MOR::Pointf& sunOut, MOR::Pointf& shadowSunOut) = 0;
	// An empty function removes the provider.
	virtual void SetSunProvider(SkySunProvider provider) = 0;
	virtual void SetCelestialProvider(SkyCelestialProvider provider) = 0;
	// "Sky.fx", looked up or created in the shader cache; null without one.
	virtual ProgramHandle* GetSkyProgram() = 0;
};

// The engine's sky, or null.
ISky* GetSky();
// The sky's lookup texture, or null without a sky: what the lighting binds.
MOR::RCPtr<GFXResource> GetSkyLookupTexture();

// The define table of the star and Milky Way programs ("BLINKING" flag bit 0,
// "MARK_CELESTIAL_POLE" flag bit 1), closed by an all-zero entry.
const ShaderDefine* SkyDefines();

// The star records of a catalogue file's bytes: size / 12 of them, at most
// kSkyMaxStars.
std::vector<TSkyStar> ParseSkyStars(std::span<const uint8_t> bytes);
// The star records of an open catalogue file: its whole records up to the
// cap; none when the file cannot be read.
std::vector<TSkyStar> ReadSkyStars(MOR::IBlock& file);
// count stars generated from seed.
std::vector<TSkyStar> GenerateSkyStars(int32_t count, uint64_t seed);
// The brightness class of a draw u in 1 .. 9100, and the brightness for the
// class's fraction draw (0 .. 2^31).
float SkyStarBrightness(uint32_t u, uint32_t fraction);

// The shadow-sun clamp of GetSunDirection for a sun direction d and a
// minimum altitude (minutes of arc).
float ClampSkyShadowSun(const MOR::Pointf& d, float minAltitudeMinutes, MOR::Pointf& shadowSunOut);

// What the engine applies at creation.
TSkySettings DefaultSkySettings();

// SetSky in the script table "bt" (module "reSky").
void RegisterSkyLua(lua_State* L);

} // namespace BT
